// Timer threads: due times, periods, single runs and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libraries/kov/source/kov/linux/timer.h"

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
  } cases[] = {{"no delay", 0}, {"absolute time in the past", 116444736000000000LL}};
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
