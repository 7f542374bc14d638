// The log-server client while its connection is being made: records posted
// from the first instant, before and while the connect completes, arrive
// whole and in order. Many short rounds, so the engine thread's connect and
// first writes meet the posting thread in as many interleavings as possible.
#include <gtest/gtest.h>
#include <poll.h>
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

// The next connection on the listener, or -1 after 10 seconds.
int AcceptWithin10s(int listenFd) {
  pollfd p{listenFd, POLLIN, 0};
  return poll(&p, 1, 10000) == 1 ? accept(listenFd, nullptr, nullptr) : -1;
}

// Reads from fd until want bytes are there, the peer closes, or 10 seconds pass.
std::string ReadUpTo(int fd, size_t want) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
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

// The log server ends the connection, by closing it or by sending data the
// client does not expect: the client lets it go, and the next record opens a
// new connection and arrives there.
TEST(LogClientConnect, NextRecordReconnectsAfterTheServerEndsTheConnection) {
  for (const bool sendsData : {false, true}) {
    SCOPED_TRACE(sendsData ? "server sends data" : "server closes");
    int port = 0;
    const int lfd = tlstest::listenLoopback(&port);
    ASSERT_GE(lfd, 0);
    CtxLogClientMng mng("127.0.0.1", (unsigned short)port, "", 0, 10000000UL, 100, "", "");
    const std::string first = "first record\n", second = "second record\n";
    mng.postMsgLog(first.data(), (unsigned long)first.size());
    const int fd1 = AcceptWithin10s(lfd);
    ASSERT_GE(fd1, 0);
    EXPECT_EQ(ReadUpTo(fd1, first.size()), first);
    if (sendsData)
      EXPECT_EQ(send(fd1, "?", 1, MSG_NOSIGNAL), 1);
    else
      close(fd1);
    for (int i = 0; i < 500 && mng.isConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(mng.isConnected());
    mng.postMsgLog(second.data(), (unsigned long)second.size());
    const int fd2 = AcceptWithin10s(lfd);
    EXPECT_GE(fd2, 0);
    if (fd2 >= 0) {
      EXPECT_EQ(ReadUpTo(fd2, second.size()), second);
      close(fd2);
    }
    if (sendsData) close(fd1);
    mng.stop();
    close(lfd);
  }
}

// A file posted while the connection is up goes out at once, as one record.
TEST(LogClientConnect, PostedFileIsSentOnTheOpenConnection) {
  int port = 0;
  const int lfd = tlstest::listenLoopback(&port);
  ASSERT_GE(lfd, 0);
  char name[] = "/tmp/kov-logfile-XXXXXX";
  const int tmp = mkstemp(name);
  ASSERT_GE(tmp, 0);
  const std::string first = "first record\n", content = "the file's lines\n";
  ASSERT_EQ(write(tmp, content.data(), content.size()), ssize_t(content.size()));
  close(tmp);
  CtxLogClientMng mng("127.0.0.1", (unsigned short)port, "", 0, 10000000UL, 100, "", "");
  mng.postMsgLog(first.data(), (unsigned long)first.size());
  const int fd = AcceptWithin10s(lfd);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(ReadUpTo(fd, first.size()), first);
    // Once the first write's completion is through, only the post can send.
    for (int i = 0; i < 500 && mng.getLogNumMessages() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mng.postFile(name, 0);
    EXPECT_EQ(ReadUpTo(fd, content.size()), content);
    close(fd);
  }
  mng.stop();
  close(lfd);
  unlink(name);
}

// A log server whose name does not resolve fails at once; the next attempt
// is made again (no attempt is left "starting" for ever) and records stay queued.
TEST(LogClientConnect, UnresolvableServerIsTriedAgainOnEachPost) {
  CtxLogClientMng mng("name.invalid", 514, "", 0, 10000000UL, 100, "", "");
  EXPECT_FALSE(mng.autoStart());
  EXPECT_FALSE(mng.autoStart());
  const std::string record = "kept\n";
  mng.postMsgLog(record.data(), (unsigned long)record.size());
  EXPECT_FALSE(mng.isConnected());
  EXPECT_EQ(mng.getLogNumMessages(), 1);
  mng.stop();
}

// An empty record has nothing to write: it is refused, and the records after
// it are not held up behind it.
TEST(LogClientConnect, AnEmptyRecordHoldsUpNothing) {
  int port = 0;
  const int lfd = tlstest::listenLoopback(&port);
  ASSERT_GE(lfd, 0);
  const std::string record = "after the empty one\n";
  std::string received;
  std::thread reader([&] { received = ReceiveAll(lfd, record.size()); });
  {
    CtxLogClientMng mng("127.0.0.1", (unsigned short)port, "", 0, 10000000UL, 100, "", "");
    ASSERT_TRUE(mng.autoStart());
    mng.postMsgLog("", 0);
    EXPECT_EQ(mng.getLogNumMessages(), 0);
    mng.postMsgLog(record.data(), (unsigned long)record.size());
    reader.join();
    mng.stop();
  }
  close(lfd);
  EXPECT_EQ(received, record);
}

}  // namespace

// Records posted from several threads far past the queue's bound while the
// connection writes: the trim drops records, never the one being written, so
// what arrives is whole records of the posters, each once and in its
// poster's order (a record freed under its write would come out as other
// bytes, or be reported by the address sanitizer).
TEST(LogClientConnect, TrimmingPastTheBoundNeverTakesTheRecordBeingWritten) {
  constexpr int kThreads = 3, kRecords = 20000;
  int port = 0;
  const int lfd = tlstest::listenLoopback(&port);
  ASSERT_GE(lfd, 0);
  std::string received;
  std::thread reader([&] {
    const int fd = AcceptWithin10s(lfd);
    if (fd < 0) return;
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) received.append(buf, size_t(n));
    close(fd);
  });
  {
    CtxLogClientMng mng("127.0.0.1", (unsigned short)port, "", 0, 600UL, 100, "", "");
    ASSERT_TRUE(mng.autoStart());
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
      posters.emplace_back([&mng, t] {
        for (int i = 0; i < kRecords; ++i) {
          char rec[64];
          const int n = snprintf(rec, sizeof rec, "poster %d record %05d ..........\n", t, i);
          mng.postMsgLog(rec, (unsigned long)n);
        }
      });
    for (std::thread& p : posters) p.join();
    reader.join();
    mng.stop();
  }
  close(lfd);
  ASSERT_FALSE(received.empty());
  int last[kThreads];
  for (int& l : last) l = -1;
  size_t count = 0;
  for (size_t at = 0; at < received.size();) {
    const size_t end = received.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "cut record at " << at;
    const std::string line = received.substr(at, end - at);
    int t = -1, i = -1, used = 0;
    ASSERT_EQ(sscanf(line.c_str(), "poster %d record %d ..........%n", &t, &i, &used), 2) << line;
    ASSERT_EQ(size_t(used), line.size()) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_GT(i, last[t]) << line;
    last[t] = i;
    ++count;
    at = end + 1;
  }
  EXPECT_LT(count, size_t(kThreads * kRecords));  // the bound dropped some
}
