// Collects the console output of a test while it lives.
#pragma once

#include <string>

#include "lib_base/console.h"

// Swaps its own sink in on construction and the previous one back on destruction, so nested
// captures must end in reverse order.
struct tConsoleCapture {
  tConsoleCapture() { SetConsoleSink(&tConsoleCapture::Sink, this, &prev, &prevCtx); }
  ~tConsoleCapture() { SetConsoleSink(prev, prevCtx); }
  // The sink holds this object's address, which a copy would not take over.
  tConsoleCapture(const tConsoleCapture&) = delete;
  tConsoleCapture& operator=(const tConsoleCapture&) = delete;
  static void Sink(void* ctx, const char* t, size_t n) {
    static_cast<tConsoleCapture*>(ctx)->text.append(t, n);
  }
  std::string text;
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
};
