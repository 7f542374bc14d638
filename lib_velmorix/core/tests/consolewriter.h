// Opens and closes a console log 500 times on one thread while another
// thread keeps writing to the console (a start or an end with threads left
// to end on their own). When the rounds stop the two threads hold each
// other's lock: the test fails and the process ends, there is no clean end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib_base/console.h"

template <class Open, class Close>
void OpenAndCloseWhileAnotherThreadWrites(Open open, Close close) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) msprintf("line from the other thread\n");
  });
  std::atomic<int> rounds{0};
  std::thread opener([&] {
    for (int i = 0; i < 500; ++i, ++rounds) {
      open();
      close();
    }
  });
  for (int waited = 0; rounds < 500 && waited < 200; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool finished = rounds == 500;
  stop = true;
  if (!finished) {
    ADD_FAILURE() << "open and close stuck after " << rounds << " rounds";
    std::_Exit(1);
  }
  opener.join();
  writer.join();
}
