/*
 * Tests the worker pool of kov::thread: the rule that decides how many workers to add, the running
 * of jobs, the sources of its settings, and the block/release pair. Settings go in through free
 * functions or environment variables and take effect when the pool is created, either by
 * createThreadPool or by the first run. A test that creates a pool therefore begins in a fresh
 * process, calls captureDebugLog, chooses its settings and only then creates the pool. Results are
 * read from job counters, from the thread count and from captured debug lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/common/util/linux/lin_thread.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "tests/support/fresh_process.h"

using kovtest::CapturedLog;
using kovtest::eventually;
namespace kt = kov::thread;

namespace {

// Clears the variables first, since an inherited one would override the setters. Tests that want a
// variable must set it after this call.
void captureDebugLog() {
  for (const char* v : {"KOV_THREAD_INIT_THREADS", "KOV_THREAD_MIN_THREADS", "KOV_THREAD_MAX_THREADS",
                        "KOV_THREAD_MAX_LOAD_FACTOR", "KOV_THREAD_GROWTH_FACTOR", "KOV_THREAD_MAX_IDLE_TIME"})
    unsetenv(v);
  log_kov::init(log_kov::LEVEL_ERROR | log_kov::LEVEL_WARNING | log_kov::LEVEL_DEBUG, false, &CapturedLog::writer, 0, 0);
}

TEST(KovThreadPool, LoadRule) {
  struct {
    unsigned n;
    // Goes below zero when more jobs wait than there are workers: n = 2 with -500 free is a load
    // of 502 * 100 / 2 = 25100 %.
    int nFree;
    unsigned nMax;
    int want;
  } cases[] = {
      {2, 0, 64, 1},    // load 100, 20 % of 2 is 0: one worker anyway
      {10, 2, 64, 2},   // load 80 reaches the factor
      {10, 3, 64, 0},   // load 70
      {60, 0, 64, 12},  // one step may pass the limit
      {64, 0, 64, 0},   // at the limit no step starts
      {64, 0, 0, 12},   // 0 = no limit
      {0, 0, 64, 1},    // no worker: nothing to divide by, start one
      {0, -3, 0, 1},
      {2, -500, 64, 1},  // queued jobs count as load
      {5, 5, 64, 0},
  };
  // 80 is the load in percent at which growth starts, 20 the step in percent of n: 60 busy workers
  // give 12, hence 72 despite the limit of 64.
  for (auto& c : cases) EXPECT_EQ(kt::growthFor(c.n, c.nFree, c.nMax, 80, 20), c.want) << c.n << "/" << c.nFree;
}

std::mutex gateMutex;
std::condition_variable gateCv;
bool gateOpen = false;
std::atomic<int> hits[10000];

void burstJob(void* p) {
  {
    // The predicate lets jobs that start after notify_all pass at once. The lock ends with the
    // block, so counting happens outside it.
    std::unique_lock<std::mutex> l(gateMutex);
    gateCv.wait(l, [] { return gateOpen; });
  }
  // The pointer carries the job's index, not an address.
  hits[reinterpret_cast<intptr_t>(p)]++;
}

TEST(KovThreadPool, BurstRunsEveryJobOnceThenShrinksBack) {
  IN_A_FRESH_PROCESS();
  captureDebugLog();
  kt::setInitThreads(2);
  kt::setMinThreads(3);
  kt::setMaxThreads(16);
  kt::setMaxThreadpoolIdleTime(1);
  // The gate is still shut, so run has to return without waiting for its job, and the waiting jobs
  // keep the load high.
  for (intptr_t i = 0; i < 10000; ++i) ASSERT_TRUE(kt::run(burstJob, reinterpret_cast<void*>(i)));
  EXPECT_TRUE(CapturedLog::contains("nInitThreads=2"));
  {
    // Changed under the mutex, so a worker about to sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> l(gateMutex);
    gateOpen = true;
  }
  gateCv.notify_all();
  ASSERT_TRUE(eventually(
      [] {
        for (auto& h : hits)
          if (h.load() == 0) return false;
        return true;
      },
      std::chrono::seconds(60)));
  // The wait above ends at one hit or more; this catches a job run twice.
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(hits[i].load(), 1) << "job " << i;

  // The burst grew the pool to its limit; idle workers end down to the minimum.
  ASSERT_TRUE(eventually([] { return CapturedLog::contains("matou thread t=3 "); }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // one more idle period
  // Going from at least 16 workers down to 3 takes at least 13 exits.
  EXPECT_GE(CapturedLog::count("matou thread t="), 13u);
  EXPECT_FALSE(CapturedLog::contains("matou thread t=2 "));
  // The optional minus sign lets a negative free count match and be reported instead of being
  // skipped.
  std::regex line(R"(matou thread t=3 f=(-?\d+)\n)");
  for (auto& l : CapturedLog::lines()) {
    std::smatch m;
    if (std::regex_search(l, m, line)) {
      EXPECT_EQ(m[1].str(), "3") << "free count drifted: " << l;
    }
  }

  // The pool still serves after shrinking.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(kt::run([](void* p) { static_cast<std::atomic<bool>*>(p)->store(true); }, &ran));
  EXPECT_TRUE(eventually([&] { return ran.load(); }, std::chrono::seconds(10)));
}

TEST(KovThreadPool, EnvironmentOverridesSettersAtCreation) {
  IN_A_FRESH_PROCESS();
  captureDebugLog();
  kt::setInitThreads(4);
  setenv("KOV_THREAD_INIT_THREADS", "3", 1);
  setenv("KOV_THREAD_MAX_IDLE_TIME", "10", 1);
  ASSERT_TRUE(kt::createThreadPool());
  ASSERT_TRUE(kt::createThreadPool());
  EXPECT_EQ(CapturedLog::count("nInitThreads=3"), 1u) << "created once";
  EXPECT_TRUE(CapturedLog::contains("maxThreadpoolIdleTime=10"));
  // Neither a setter nor a variable touched this one, so it shows the default.
  EXPECT_TRUE(CapturedLog::contains("nMinThreads=5"));
}

int threadsOfThisProcess() {
  // Linux lists one entry per thread here, and the iterator leaves out the dot entries.
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

TEST(KovThreadPool, StartsItsInitialWorkersAndGrowsOnlyUnderLoad) {
  IN_A_FRESH_PROCESS();
  captureDebugLog();
  kt::setInitThreads(4);
  // Equal to the initial count, so idle workers have no reason to end during the test.
  kt::setMinThreads(4);
  const int before = threadsOfThisProcess();
  ASSERT_TRUE(kt::createThreadPool());
  EXPECT_EQ(threadsOfThisProcess(), before + 4);
  // One job on four idle workers: a load of 25 %, no growth.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(kt::run([](void* p) { static_cast<std::atomic<bool>*>(p)->store(true); }, &ran));
  ASSERT_TRUE(eventually([&] { return ran.load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(threadsOfThisProcess(), before + 4);
}

TEST(KovThreadPool, EveryVariableReplacesItsSetting) {
  IN_A_FRESH_PROCESS();
  captureDebugLog();
  struct {
    const char* var;
    const char* value;
    const char* line;
  } vars[] = {{"KOV_THREAD_INIT_THREADS", "1", "nInitThreads=1"},   {"KOV_THREAD_MAX_THREADS", "40", "nMaxThreads=40"},
              {"KOV_THREAD_MIN_THREADS", "4", "nMinThreads=4"},     {"KOV_THREAD_MAX_LOAD_FACTOR", "70", "maxLoadFactor=70"},
              {"KOV_THREAD_GROWTH_FACTOR", "30", "growthFactor=30"}, {"KOV_THREAD_MAX_IDLE_TIME", "9", "maxThreadpoolIdleTime=9"}};
  kt::setMaxThreads(10);
  kt::setMinThreads(2);
  kt::setMaxLoadFactor(50);
  kt::setGrowthFactor(10);
  for (auto& v : vars) setenv(v.var, v.value, 1);
  ASSERT_TRUE(kt::createThreadPool());
  // The newline keeps a value such as 10 from passing for 1.
  for (auto& v : vars) EXPECT_TRUE(CapturedLog::contains(std::string(v.line) + "\n")) << v.var;
}

TEST(KovThreadPool, ConcurrentFirstJobsCreateOnePool) {
  IN_A_FRESH_PROCESS();
  captureDebugLog();
  std::atomic<int> done{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] { EXPECT_TRUE(kt::run([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &done)); });
  for (auto& t : ts) t.join();
  EXPECT_TRUE(eventually([&] { return done.load() == 8; }, std::chrono::seconds(10)));
  // Matches any value, so a second pool would show up whatever its settings.
  EXPECT_EQ(CapturedLog::count("nInitThreads="), 1u);
}

TEST(KovThreadPool, BlockWaitsForOneRelease) {
  void* slot = nullptr;
  std::atomic<bool> woke{false};
  std::thread t([&] {
    kt::block(&slot);
    woke = true;
  });
  // The slot stays null until block publishes what release needs; it is written by the other
  // thread, hence the atomic load.
  ASSERT_TRUE(eventually([&] { return __atomic_load_n(&slot, __ATOMIC_ACQUIRE) != nullptr; },
                         std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke.load()) << "block returned without a release";
  kt::release(__atomic_load_n(&slot, __ATOMIC_ACQUIRE));
  t.join();
  EXPECT_TRUE(woke.load());
}

}  // namespace
