/*
 * Checks the recursive, read-write and scoped locks, the atomic value wrapper, and the functions
 * that render system errors. Whether a lock is free is judged from a second thread, since the
 * owner of a recursive lock can take it again. The error tests use codes on both sides of each
 * range edge, so a shifted range or a changed message shows up here. Output is captured where
 * silence or the shape of a line is part of what callers rely on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "libraries/kov/source/kov/atomic_value.h"
#include "libraries/kov/source/kov/lock.h"
#include "libraries/kov/source/kov/os.h"

namespace {

// The holder of a recursive lock would succeed in trying it again, so the probe runs on its own
// thread. A successful try is undone, which leaves the lock as it was found, and the join must
// come before got is read.
bool triedFromOtherThread(Lock_t& l) {
  bool got = false;
  std::thread t([&] {
    got = l.tryLock();
    if (got) l.unlock();
  });
  t.join();
  return got;
}

TEST(KovLock, RecursiveHoldIsFreeOnlyAfterAsManyReleases) {
  Lock_t l(true);
  testing::internal::CaptureStdout();
  l.lock();
  {
    // Holds count up from the 1 taken above: again makes 2, tryLock 3, unlock 2, tl 3. Leaving the
    // block releases both holders and goes back to 1, so one plain unlock then frees the lock.
    Locker_t again(&l);
    EXPECT_TRUE(l.tryLock());
    l.unlock();
    TryLocker_t tl(&l);
    EXPECT_TRUE(tl.isLocked());
  }
  EXPECT_FALSE(triedFromOtherThread(l));
  l.unlock();
  EXPECT_TRUE(triedFromOtherThread(l));
  // A stranger's unlock is refused quietly; busy try-locks print nothing.
  std::thread([&] { l.unlock(); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(KovLock, NullHoldersDoNothing) {
  { Locker_t a(nullptr); RLocker_t b(nullptr); TryLocker_t c(nullptr); EXPECT_FALSE(c.isLocked()); }
  { SRW__Locker_t w(nullptr); SWR__RLocker_t r(nullptr); }
  SRW__Lock_t rw;
  {
    SWR__RLocker_t r1(&rw);
    SWR__RLocker_t r2(&rw);  // readers share
  }
  // The readers' block must have ended by here: a writer waits for readers to leave, and a hold
  // left on this same thread would hang the test.
  SRW__Locker_t w(&rw);
}

TEST(KovLockDeathTest, RefusedLockStopsTheProcessWithItsMessage) {
  // This style runs the test binary again for the child instead of going on from a bare fork,
  // which matters when earlier tests have started threads.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  Lock_t l(true);
  l.mutex.__data.__kind = 0x7f;  // a kind the C library refuses with EINVAL
  // The message goes to standard output; send it where the check reads.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        l.lock();
        exit(0);
      },
      testing::KilledBySignal(SIGABRT), "VLH0054 erro 22 em mutex lock, count=");
}

TEST(KovAtomicValue, NarrowValuesWrapInTheirOwnWidth) {
  static_assert(sizeof(kov::__Atomic_Value_t<int>) == 64);
  static_assert(sizeof(kov::__Atomic_Value_t<unsigned long>) == 64);
  kov::__Atomic_Value_t<unsigned int> u;
  u = 0xFFFFFFFFu;
  // In 32 bits 0xFFFFFFFF plus 1 is 0; a result computed in a wider type would be 4294967296.
  EXPECT_EQ(++u, 0u);
  EXPECT_EQ(static_cast<unsigned int>(u), 0u);
  kov::__Atomic_Value_t<int> i;
  i.init(-1);
  EXPECT_EQ(i++, -1);
  EXPECT_EQ(i.getValue(), 0);
  i = -5;
  EXPECT_EQ(i--, -5);
  EXPECT_EQ(static_cast<int>(i), -6);
}

TEST(KovAtomicValue, ConcurrentIncrementsAreNotLost) {
  kov::__Atomic_Value_t<long long> c;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int k = 0; k < 100000; ++k) c++;
    });
  for (auto& t : ts) t.join();
  // 4 threads times 100000 steps. If reading and writing back were not one atomic step, some
  // increments would be lost and the sum would be lower.
  EXPECT_EQ(c.getValue(), 400000);
}

TEST(KovOsError, RendersEngineResolverAndSystemCodes) {
  char unknown[128];
  // 100038 still has an engine message and 100039 has none, so its text falls back to strerror
  // with the whole code.
  snprintf(unknown, sizeof unknown, "(ERROR = 100039) %s", strerror(100039));
  // A resolver error is carried as 200000 minus its negative value: EAI_NONAME is -2 in glibc,
  // which gives 200002.
  std::string resolver = std::string("(ERROR = 200002) ") + gai_strerror(EAI_NONAME);
  struct {
    unsigned long code;
    std::string want;
  } cases[] = {
      {100001, "(ERROR = 100001) Erro na criacao do epoll"},
      {100007, "(ERROR = 100007) Erro no accept"},
      {100038, "(ERROR = 100038) Erro devolver a mensagem para posted"},
      {100039, unknown},
      {ENOENT, std::string("(ERROR = 2) ") + strerror(ENOENT)},
      {200000 - EAI_NONAME, resolver},
      // The resolver's range ends at both of its edges.
      {200001, std::string("(ERROR = 200001) ") + gai_strerror(-1)},
      {200209, std::string("(ERROR = 200209) ") + gai_strerror(-209)},
      {200000, std::string("(ERROR = 200000) ") + strerror(200000)},
      {200210, std::string("(ERROR = 200210) ") + strerror(200210)},
  };
  for (auto& c : cases) {
    char buf[512];
    OS_GetLastErrorMessage(c.code, buf, sizeof buf);
    EXPECT_EQ(buf, c.want) << c.code;
  }
}

TEST(KovOsError, ShortBufferIsCutAndTerminated) {
  // The prefix with its closing space is 17 characters long. Size 1 leaves only the terminator, 17
  // cuts that space, 18 holds exactly the prefix, and the larger sizes cut inside the message.
  for (unsigned long size : {1ul, 5ul, 17ul, 18ul, 20ul, 25ul}) {
    char buf[64];
    memset(buf, 'x', sizeof buf);
    OS_GetLastErrorMessage(100001, buf, size);
    EXPECT_EQ(std::string(buf), std::string("(ERROR = 100001) Erro na criacao do epoll").substr(0, size - 1));
    // The bytes after the given size must keep their filler, which shows that the terminator went
    // inside the limit.
    EXPECT_EQ(std::string(buf + size, sizeof buf - size), std::string(sizeof buf - size, 'x'))
        << "wrote past a buffer of " << size;
  }
  // No room, or no buffer: nothing is written.
  char none[8];
  memset(none, 'x', sizeof none);
  OS_GetLastErrorMessage(100001, none, 0);
  EXPECT_EQ(std::string(none, sizeof none), std::string(sizeof none, 'x'));
  OS_GetLastErrorMessage(ENOENT, nullptr, 64);
  char sys[22];
  OS_GetLastErrorMessage(ENOENT, sys, sizeof sys);
  // The full ENOENT line is longer than 21 characters, so the system's text is cut like the
  // engine's own.
  EXPECT_EQ(strlen(sys), sizeof sys - 1);
}

TEST(KovOsError, PrintErrorLineShape) {
  testing::internal::CaptureStderr();
  OS_PrintError(100007, "libraries/kov/source/kov/handle", 42, "peer 7");
  OS_PrintError(0, "f", 1, nullptr);
  std::string out = testing::internal::GetCapturedStderr();
  // Each line starts with the ctime text, its newline cut.
  const std::regex line(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}, \(ERROR = )");
  EXPECT_TRUE(std::regex_search(out, line, std::regex_constants::match_continuous)) << out;
  // The second call's line begins right after the first newline; match_continuous then ties the
  // pattern to that point instead of finding it further on.
  const size_t second = out.find('\n') + 1;
  EXPECT_TRUE(std::regex_search(out.substr(second), line, std::regex_constants::match_continuous)) << out;
  EXPECT_NE(out.find(", (ERROR = 100007) Erro no accept. peer 7; [libraries/kov/source/kov/handle:42]\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find(", (ERROR = 0) "), std::string::npos) << out;
  EXPECT_NE(out.find(" [f:1]\n"), std::string::npos) << out;
  EXPECT_EQ(OS_Sleep(0), 0);
}

}  // namespace
