// The log-server client while its connection is being made: records posted
// from the first instant, before and while the connect completes, arrive
// whole and in order. Many short rounds, so the engine thread's connect and
// first writes meet the posting thread in as many interleavings as possible.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib_log/log_client.h"
#include "libraries/kov/tests/tls_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts one connection and keeps what arrives until the peer closes or
// `want` bytes are there.
std::string ReceiveAll(int listenFd, size_t want) {
  std::string got;
  int fd = accept(listenFd, nullptr, nullptr);
  if (fd < 0) return got;
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[65536];
  while (got.size() < want) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  close(fd);
  return got;
}

TEST(LogClientConnect, RecordsPostedWhileTheConnectCompletesArriveInOrder) {
  constexpr int kRounds = 10, kRecords = 3000;
  for (int round = 0; round < kRounds; ++round) {
    int port = 0;
    const int lfd = tlstest::listenLoopback(&port);
    ASSERT_GE(lfd, 0);
    std::vector<std::string> records;
    std::string expected;
    for (int i = 0; i < kRecords; ++i) {
      char rec[48];
      snprintf(rec, sizeof rec, "round %02d record %05d\n", round, i);
      records.emplace_back(rec);
      expected += rec;
    }
    std::string received;
    std::thread reader([&] { received = ReceiveAll(lfd, expected.size()); });
    {
      CtxLogClientMng mng("127.0.0.1", (unsigned short)port, "", 0, 10000000UL, 100, "", "");
      ASSERT_TRUE(mng.autoStart());
      for (const std::string& r : records) mng.postMsgLog(r.data(), (unsigned long)r.size());
      reader.join();
      mng.stop();
    }
    close(lfd);
    ASSERT_EQ(received, expected) << "round " << round;
  }
}

}  // namespace
