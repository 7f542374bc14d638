// Timer threads: due times, periods, single runs and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "libraries/kov/source/kov/linux/timer.h"
#include "libraries/kov/tests/kov_test_support.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> runs{0};
void countRun(PTP_CALLBACK_INSTANCE, PVOID, PTP_TIMER) { ++runs; }

TEST(EngineTimer, DueTimePeriodAndStop) {
  runs = 0;
  PTP_TIMER t = CreateThreadpoolTimer(countRun, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  FILETIME due{(DWORD_KOV)(-3000000LL), 0};  // 300 ms, relative
  SetThreadpoolTimer(t, &due, 200, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs.load(), 0) << "ran before its due time";
  std::this_thread::sleep_for(800ms);  // runs near 0.3, 0.5, 0.7, 0.9 s
  const int seen = runs.load();
  EXPECT_GE(seen, 3);
  EXPECT_LE(seen, 5);
  SetThreadpoolTimer(t, nullptr, 0, 0);  // at most one more run
  WaitForThreadpoolTimerCallbacks(t, true);
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(runs.load(), seen + 1);
  CloseThreadpoolTimer(t);
}

TEST(EngineTimer, SingleRunsAtOnce) {
  struct {
    const char* what;
    long long due;  // 100-ns units
  } cases[] = {{"no delay", 0},
               {"absolute time in the past", 116444736000000000LL},
               // a second ago, counted from 1601: the delay comes from the clock
               {"absolute time just past", (time(nullptr) - 1) * 10000000LL + 116444736000000000LL}};
  for (auto& c : cases) {
    runs = 0;
    PTP_TIMER t = CreateThreadpoolTimer(countRun, nullptr, nullptr);
    FILETIME due{(DWORD_KOV)c.due, 0};
    SetThreadpoolTimer(t, &due, 0, 0);  // no period: one run
    for (int i = 0; i < 100 && !t->bEnded; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(t->bEnded) << c.what;
    EXPECT_EQ(runs.load(), 1) << c.what;
    CloseThreadpoolTimer(t);
  }
}

std::atomic<int> queued{0};
bool untilThird(void*) { return ++queued < 3; }
bool once(void*) {
  ++queued;
  return true;
}

TEST(EngineTimer, QueueRepeatsUntilTheCallbackSaysStop) {
  queued = 0;
  TimerQueue_t q;
  ASSERT_TRUE(q.start(once, nullptr, 0));  // 0 seconds: one run at once
  for (int i = 0; i < 100 && queued.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(queued.load(), 1);
  queued = 0;
  ASSERT_TRUE(q.start(untilThird, nullptr, 1));
  // Runs at 1, 2, 3 s, then stops: wait for the third run however slow the
  // machine is, then make sure no fourth one follows.
  for (int i = 0; i < 200 && queued.load() < 3; ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(queued.load(), 3);
}

// A single run ends its timer from inside its own callback, perhaps before
// the thread that started it is back: nothing of the timer or its parameter
// may be touched by the starter after that (the sanitizer build sees it).
TEST(EngineTimer, SingleRunsThatEndThemselvesAtOnce) {
  queued = 0;
  TimerQueue_t q;
  const int n = 200;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(q.start(once, nullptr, 0)) << i;
  for (int i = 0; i < 500 && queued.load() < n; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(queued.load(), n);
}

// The owner closes single runs while their threads are leaving: each record
// is freed once, by whichever of the two comes last (a close that came just
// before the thread's end left the record to nobody; the sanitizer build
// sees a leak or a double free).
TEST(EngineTimer, ClosesMeetingTheThreadsEndFreeEachTimerOnce) {
  runs = 0;
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    PTP_TIMER t = CreateThreadpoolTimer(countRun, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    FILETIME due{0, 0};
    SetThreadpoolTimer(t, &due, 0, 0);
    while (t->execucoes.load() == 0) std::this_thread::yield();
    CloseThreadpoolTimer(t);
  }
  for (int i = 0; i < 300 && runs.load() < n; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs.load(), n);
}

std::atomic<bool> holding{false}, released{false};
// The first run waits until the test lets it go.
void heldFirstRun(PTP_CALLBACK_INSTANCE, PVOID, PTP_TIMER) {
  if (++runs > 1) return;
  holding = true;
  while (!released) std::this_thread::yield();
}

// A stop without a due time, and no cancelling wait after it, still ends the
// timer: no further run when a callback is running at the stop, at most one
// when the thread sleeps between runs.
TEST(EngineTimer, AStopWithoutDueTimeEndsTheTimerAfterAtMostOneMoreRun) {
  runs = 0;
  PTP_TIMER t = CreateThreadpoolTimer(heldFirstRun, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  FILETIME due{0, 0};
  SetThreadpoolTimer(t, &due, 100, 0);
  ASSERT_TRUE(kovtest::eventually([] { return holding.load(); }, 30s));
  SetThreadpoolTimer(t, nullptr, 0, 0);
  released = true;
  ASSERT_TRUE(kovtest::eventually([t] { return t->bEnded.load(); }, 30s)) << "stopped during a run";
  EXPECT_EQ(runs.load(), 1);
  CloseThreadpoolTimer(t);

  runs = 0;
  t = CreateThreadpoolTimer(countRun, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  SetThreadpoolTimer(t, &due, 100, 0);
  ASSERT_TRUE(kovtest::eventually([] { return runs.load() >= 2; }, 30s));
  const int seen = runs.load();
  SetThreadpoolTimer(t, nullptr, 0, 0);
  ASSERT_TRUE(kovtest::eventually([t] { return t->bEnded.load(); }, 30s)) << "stopped between runs";
  EXPECT_LE(runs.load(), seen + 1);
  CloseThreadpoolTimer(t);
}

// The run limit ends the thread right after the last run, not after
// sleeping one more (here long) period.
TEST(EngineTimer, TheLastRunEndsTheThreadWithoutAnotherPeriod) {
  runs = 0;
  ThreadTimerParam* t = kovCreateThreadTimer(countRun, nullptr, 1, 0, 0, 60, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(kovtest::eventually([t] { return t->bEnded.load(); }, 30s));
  EXPECT_EQ(runs.load(), 1);
  CloseThreadpoolTimer(t);
}

struct PoolRuns {
  std::atomic<int> n{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> afterStop{0};
};
bool countPoolRun(void* p) {
  auto* r = static_cast<PoolRuns*>(p);
  ++r->n;
  if (r->stopped) ++r->afterStop;
  return true;
}

// The first call comes after one period, a second start is refused, and
// after stop() has returned no call starts; a stopped timer starts again.
TEST(EngineTimer, PeriodicTimerObjectStartsOnceAndStopsForGood) {
  PoolRuns r;
  {
    TimerThreadPool_t timer(countPoolRun, &r, 1);
    ASSERT_TRUE(timer.start());
    EXPECT_FALSE(timer.start()) << "a second start while running";
    EXPECT_EQ(r.n.load(), 0) << "ran before its first period";
    ASSERT_TRUE(kovtest::eventually([&] { return r.n.load() >= 2; }, 30s));
    timer.stop();
    r.stopped = true;
    std::this_thread::sleep_for(2500ms);  // past two more periods
    EXPECT_EQ(r.afterStop.load(), 0);
    const int before = r.n.load();
    ASSERT_TRUE(timer.start()) << "a stopped timer starts again";
    r.stopped = false;
    ASSERT_TRUE(kovtest::eventually([&] { return r.n.load() > before; }, 30s));
  }  // the destructor stops it
  r.stopped = true;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(r.afterStop.load(), 0);
}

struct HeldRun {
  std::atomic<bool> inside{false}, letGo{false};
};
bool holdUntilLetGo(void* p) {
  auto* h = static_cast<HeldRun*>(p);
  h->inside = true;
  while (!h->letGo) std::this_thread::yield();
  return true;
}

// stop() returns only once a callback that is running has returned: after it
// the owner may free what the callback uses.
TEST(EngineTimer, PeriodicTimerObjectStopWaitsForTheRunningCallback) {
  HeldRun h;
  TimerThreadPool_t timer(holdUntilLetGo, &h, 1);
  ASSERT_TRUE(timer.start());
  ASSERT_TRUE(kovtest::eventually([&] { return h.inside.load(); }, 30s));
  auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "stop() left a callback running";
  h.letGo = true;
  stopped.get();
}

// A stopped timer's thread sleeps out its period before it leaves. A restart
// in that time must not start a second thread beside it (nor revive it); once
// the thread has ended, a restart runs the same record again.
TEST(EngineTimer, ARestartWhileTheStoppedThreadSleepsStartsNoSecondOne) {
  runs = 0;
  PTP_TIMER t = CreateThreadpoolTimer(countRun, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  FILETIME due{0, 0};
  SetThreadpoolTimer(t, &due, 3000, 0);  // at once, then every 3 s
  ASSERT_TRUE(kovtest::eventually([] { return runs.load() == 1; }, 30s));
  WaitForThreadpoolTimerCallbacks(t, true);
  SetThreadpoolTimer(t, &due, 3000, 0);
  ASSERT_TRUE(kovtest::eventually([t] { return t->bEnded.load(); }, 30s)) << "the stopped thread ran on";
  EXPECT_EQ(runs.load(), 1);
  SetThreadpoolTimer(t, &due, 0, 0);
  ASSERT_TRUE(kovtest::eventually([t] { return runs.load() == 2 && t->bEnded.load(); }, 30s));
  CloseThreadpoolTimer(t);
  EXPECT_EQ(runs.load(), 2);
}

// Cancelled before its thread first looked at it: the thread still ends the
// timer, so that the close frees it (nobody did before).
TEST(EngineTimer, ATimerCancelledBeforeItsThreadBeganStillEnds) {
  runs = 0;
  for (int i = 0; i < 20; ++i) {
    PTP_TIMER t = CreateThreadpoolTimer(countRun, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    FILETIME due{0, 0};
    SetThreadpoolTimer(t, &due, 0, 0);
    WaitForThreadpoolTimerCallbacks(t, true);
    ASSERT_TRUE(kovtest::eventually([t] { return t->bEnded.load(); }, 30s)) << i;
    CloseThreadpoolTimer(t);
  }
}

TEST(EngineTimer, TimeDifferenceNeverGoesNegative) {
  timespec a{5, 100}, b{4, 200}, r{};
  kovTimespecDif(&r, &a, &b);
  EXPECT_EQ(r.tv_sec, 0);
  EXPECT_EQ(r.tv_nsec, 999999900);
  kovTimespecDif(&r, &b, &a);
  EXPECT_EQ(r.tv_sec, 0);
  EXPECT_EQ(r.tv_nsec, 0);
}

}  // namespace
