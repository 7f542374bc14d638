// Critical sections, scope guards, semaphores, the stopwatch and counters.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "lib_base/critsec.h"

std::string AssertText(const std::function<void()>& fn);

namespace {
// The section is recursive, so a try by the holding thread would succeed and prove nothing. A
// separate thread makes the try and also leaves the section again, since an entry belongs to the
// thread that made it. The join comes before got is read.
bool TryFromOtherThread(tCriticalSection& cs) {
  bool got = false;
  std::thread t([&] {
    got = cs.TryEnter();
    if (got) cs.Exit();
  });
  t.join();
  return got;
}
}  // namespace

TEST(CriticalSection, RecursiveEntryAndOwner) {
  tCriticalSection cs;
  EXPECT_EQ(cs.idThread, 0u);
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // already held: no wait
  {
    tWaiting w(cs, __FILE__, __LINE__);
    ZIXWAIT(&cs);
    // Enter, TryEnter and the two guards make four entries. The guards take theirs back at the end
    // of the block, which leaves two for the Exit calls below.
    EXPECT_EQ(cs.cr_count, 4);
  }
  EXPECT_EQ(cs.idThread, msuint64(pthread_self()));
  EXPECT_TRUE(cs.IsOwnedByMe());
  EXPECT_FALSE(TryFromOtherThread(cs));
  cs.Exit();
  EXPECT_FALSE(TryFromOtherThread(cs));  // one entry left
  cs.Exit();
  EXPECT_FALSE(cs.IsOwnedByMe());
  EXPECT_TRUE(TryFromOtherThread(cs));
  EXPECT_NE(cs.idThread, msuint64(pthread_self()));  // the last one in was the other thread
}

TEST(CriticalSection, GuardsSerialiseWriters) {
  tCriticalSection cs;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      // The guard is what makes the plain counter usable from three threads: 3 * 20000 increments
      // have to add up to 60000.
      tWaiting w(cs, __FILE__, __LINE__);
      ++counter;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);
}

// Contended, the lock puts its waiters to sleep and wakes them one by one:
// no increment is lost, and none enters while another holds it.
TEST(LightLock, ContendedHoldersExcludeAndWake) {
  tLightLock lock;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto work = [&] {
    for (int i = 0; i < 5000; ++i) {
      std::lock_guard<tLightLock> g(lock);
      // fetch_add returns the value before the addition, so anything but 0 means another thread is
      // inside at the same moment.
      if (inside.fetch_add(1) != 0) overlapped = true;
      // The increment is split into a read and a later store, with a yield between them now and
      // then, so that a second thread let in would overwrite a count and the total would fall
      // short of 4 * 5000.
      const long seen = counter;
      if (i % 64 == 0) std::this_thread::yield();  // others find it held and sleep
      counter = seen + 1;
      inside.fetch_sub(1);
    }
  };
  std::thread a(work), b(work), c(work), d(work);
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_EQ(counter, 20000);
  EXPECT_FALSE(overlapped.load());

  // A waiter sleeps through a long hold and enters once it is left.
  std::atomic<bool> entered{false};
  lock.lock();
  std::thread waiter([&] {
    std::lock_guard<tLightLock> g(lock);
    entered = true;
  });
  // The pause gives the waiter time to reach the lock. The unlock has to come before the join, or
  // the join would wait for a thread that can never enter.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

TEST(CriticalSection, TryWaitingAndNullSections) {
  tCriticalSection cs;
  {
    // The guard goes out of scope with inUse still null, so its destructor has no section to
    // leave.
    tTryWaiting none;
    EXPECT_FALSE(none.TryEnter(nullptr));
    EXPECT_EQ(none.inUse, nullptr);
  }
  cs.Enter();
  std::thread t([&] {
    tTryWaiting tw;
    EXPECT_FALSE(tw.TryEnter(&cs));
    EXPECT_EQ(tw.inUse, nullptr);  // its destructor releases nothing
  });
  t.join();
  cs.Exit();
  {
    tTryWaiting tw;
    EXPECT_TRUE(tw.TryEnter(&cs));
    EXPECT_FALSE(TryFromOtherThread(cs));
  }
  // Another thread can enter again, which shows that the destructor of tw left the section.
  EXPECT_TRUE(TryFromOtherThread(cs));
  // The cast selects the constructor that takes a pointer. A null section raises an assertion
  // whose text is empty.
  EXPECT_EQ(AssertText([] { tWaiting w(static_cast<tCriticalSection*>(nullptr), __FILE__, __LINE__); }),
            "");
}

TEST(Semaphore, TimedWaitsAndSignals) {
  tSemaphore s;
  EXPECT_EQ(s.Wait(3), eSemTimeOut);
  EXPECT_EQ(s.Wait(5), eSemTimeOut);
  s.Set();
  EXPECT_EQ(s.Wait(1), eSemEvent);
  s.Set();
  s.Set();
  // A wait of 0 has no time limit, so both posts must have been counted. If the second Set were
  // lost, the next wait would never return.
  EXPECT_EQ(s.Wait(0), eSemEvent);
  EXPECT_EQ(s.Wait(0), eSemEvent);
  s.Set();
  // Reset discards the pending post, so the wait that follows runs out.
  s.Reset();
  EXPECT_EQ(s.Wait(1), eSemTimeOut);

  std::atomic<bool> started{false};
  eSemRet got = eSemTimeOut;
  // The flag only shows that the thread is running, perhaps not yet waiting. That is enough,
  // because a post made early is kept for the wait. got is read after the join.
  std::thread waiter([&] {
    started = true;
    got = s.Wait(0);
  });
  while (!started) std::this_thread::yield();
  s.Set();
  waiter.join();
  EXPECT_EQ(got, eSemEvent);
}

namespace {
// The default action of SIGUSR1 ends the process. With a handler that does nothing, the signal
// merely interrupts the wait.
void NoopHandler(int) {}
}  // namespace

TEST(Semaphore, BlockingWaitSurvivesSignals) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = NoopHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: sem_wait returns EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  tSemaphore s;
  std::atomic<bool> done{false};
  eSemRet got = eSemTimeOut;
  std::thread waiter([&] {
    got = s.Wait(0);
    done = true;
  });
  // Twenty signals spread over some 40 ms make it likely that several arrive during the wait, even
  // if the first ones come before it.
  for (int i = 0; i < 20; ++i) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(done.load());  // interrupted, but still waiting
  s.Set();
  waiter.join();
  EXPECT_EQ(got, eSemEvent);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(Semaphore, FinishedMTSemaphoreNeverWaits) {
  tMTSemaphore m;
  // The post is made before the semaphore is finished, so the waits that time out are seen to
  // leave it in place.
  m.Set();
  m.SetFinished(true);
  EXPECT_EQ(m.Wait(0), eSemTimeOut);
  // With so large a limit the test would visibly stall if a finished semaphore waited at all.
  EXPECT_EQ(m.Wait(1000000), eSemTimeOut);
  m.SetFinished(false);
  EXPECT_EQ(m.Wait(5), eSemEvent);  // the post is still there
  EXPECT_EQ(m.Wait(5), eSemTimeOut);
}

// A post made while a timed wait polls is taken by that wait.
TEST(Semaphore, TimedWaitsSeeAPostMadeMeanwhile) {
  tSemaphore s;
  tMTSemaphore m;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.Set();
  });
  // The waits follow the order of the posts, m first and then s, and each post comes while its
  // wait is already likely to be polling.
  EXPECT_EQ(m.Wait(10000), eSemEvent);
  EXPECT_EQ(s.Wait(10000), eSemEvent);
  poster.join();
}

TEST(Timer, MidnightWrapAndBackToBackSpans) {
  tMSTimer t;
  EXPECT_EQ(t.GetStart(), 0.0);
  t.Start(86399.5);
  // The clock restarts at midnight: 0.5 - 86399.5 is negative, and adding the 86400 seconds of a
  // day gives 1.0.
  EXPECT_DOUBLE_EQ(t.ElapsedAt(0.5), 1.0);
  t.Start(100.0);
  // With true, the end of one span becomes the start of the next, so the second reading is 105.5 -
  // 102.0 = 3.5 and not 5.5.
  EXPECT_DOUBLE_EQ(t.ElapsedAt(102.0, true), 2.0);
  EXPECT_DOUBLE_EQ(t.ElapsedAt(105.5, true), 3.5);
  EXPECT_DOUBLE_EQ(t.GetStart(), 105.5);
  t.Start();
  double now = tMSTimer::Now();
  EXPECT_GE(now, 0.0);
  EXPECT_LT(now, 86400.0);
  EXPECT_GE(t.Elapsed(), 0.0);
}

namespace {
struct UnlockCall {
  int calls = 0;
  unsigned owner = 0;
  std::string name, env;
  int location = -1;
} gUnlock;

// The texts are copied into strings because the checks run after the guard, and the memory it
// passes, are gone.
bool RecordUnlock(tRecordLockEngine*, unsigned owner, const char* name, int location,
                  const char* env) {
  ++gUnlock.calls;
  gUnlock.owner = owner;
  gUnlock.name = name;
  gUnlock.env = env;
  gUnlock.location = location;
  return false;
}
}  // namespace

TEST(ScopeGuards, RunningCountAndVirtualUnlock) {
  tAutoRunningCount counter;
  {
    tAutoRunning a(&counter);
    tAutoRunning b(&counter);
    tAutoRunning none(nullptr);
    EXPECT_EQ(counter.GetRunningCount(), 2);
  }
  EXPECT_EQ(counter.GetRunningCount(), 0);

  gUnlock = {};  // a repeated run starts from no recorded call
  tVirtualUnlockFn prev = SetVirtualUnlockHook(RecordUnlock);
  // The address only has to be non-null, since the recorder ignores it and nothing here reads
  // through it.
  auto* engine = reinterpret_cast<tRecordLockEngine*>(0x1000);
  std::string name = "lockname";
  try {
    tAutoVUnlock guard(engine, 4242, name.c_str(), "env1");
    name.assign("changed");  // the guard keeps its own copy
    // Leaving by an exception shows that the release happens during unwinding too.
    throw 1;
  } catch (int) {
  }
  { tAutoVUnlock noEngine(nullptr, 1, "other", "env2"); }  // no engine: nothing to release
  // The former hook is put back so that later tests do not record into gUnlock.
  SetVirtualUnlockHook(prev);
  EXPECT_EQ(gUnlock.calls, 1);
  EXPECT_EQ(gUnlock.owner, 4242u);
  EXPECT_EQ(gUnlock.name, "lockname");
  EXPECT_EQ(gUnlock.env, "env1");
  EXPECT_EQ(gUnlock.location, 0);
}
