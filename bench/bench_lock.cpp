// In-process lock engine: record lock/unlock pairs per second with 1, 4 and
// 16 owner threads, all on one table or each on its own table, and the cost
// of one GetNextRecno. Reference: BM_BareMutexVector, the same pair on a
// bare mutex and sorted vector, the floor any engine of this shape has.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/lock/zixhash.h"

namespace {
tRecordLockServer& Server() {
  static tRecordLockServer* srv = [] {
    tLockServerSettings s;
    s.console = [](const std::string&) {};  // the first GetNextRecno logs
    return new tRecordLockServer(s);
  }();
  return *srv;
}

std::string TableOf(int thread, bool many) { return many ? "BENCH|T" + std::to_string(thread) : "BENCH|ONE"; }

void LockUnlock(benchmark::State& state, bool many) {
  tRecordLockServer& srv = Server();
  const std::string table = TableOf(state.thread_index(), many);
  const int hash = ZIX_hashfunc(table.c_str());
  const mshandleT owner = 1000 + static_cast<mshandleT>(state.thread_index());
  // Each owner cycles its own record numbers, so every pair is a grant.
  msrecno base = 1 + static_cast<msrecno>(state.thread_index()) * 1000000, r = 0;
  for (auto _ : state) {
    msrecno rec = base + (r++ & 1023);
    if (!srv.RLock(owner, hash, table.c_str(), rec, 0)) state.SkipWithError("lock refused");
    srv.RUnLock(owner, hash, table.c_str(), rec, 0);
  }
  state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void BM_LockUnlockOneTable(benchmark::State& state) { LockUnlock(state, false); }
void BM_LockUnlockManyTables(benchmark::State& state) { LockUnlock(state, true); }

BENCHMARK(BM_LockUnlockOneTable)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_LockUnlockManyTables)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Locks held already: the engine's insert among 1,000 or 50,000 other locks
// of the table (an appender that has not let its new records go yet), for
// comparison with the empty-table case above.
void BM_LockUnlockBusyTable(benchmark::State& state) {
  tRecordLockServer& srv = Server();
  const char* table = "BENCH|BUSY";
  const int hash = ZIX_hashfunc(table);
  const msrecno held = state.range(0);
  for (msrecno i = 1; i <= held; ++i) srv.RLock(1, hash, table, i * 2, 0);
  msrecno r = 0;
  for (auto _ : state) {
    msrecno rec = 1 + 2 * (r++ % held);
    srv.RLock(2, hash, table, rec, 0);
    srv.RUnLock(2, hash, table, rec, 0);
  }
  srv.FUnLock(1, hash, table, 0);
  state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LockUnlockBusyTable)->Arg(1000)->Arg(50000);

void BM_GetNextRecno(benchmark::State& state) {
  tRecordLockServer& srv = Server();
  const char* table = "BENCH|NUMBERS";
  const int hash = ZIX_hashfunc(table);
  long long n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(srv.GetNextRecno(7, hash, table, 1, 0));
    // Each call locks the number it hands out; let them go now and then,
    // outside the timing, as an appender would after its insert.
    if ((++n & 1023) == 0) {
      state.PauseTiming();
      srv.FUnLock(7, hash, table, 0);
      state.ResumeTiming();
    }
  }
  srv.FUnLock(7, hash, table, 0);
}
BENCHMARK(BM_GetNextRecno);

// The floor: one mutex and a sorted vector, no names, owners or counters.
void BM_BareMutexVector(benchmark::State& state) {
  static std::mutex mtx;
  static std::vector<long long> held;
  long long r = 0;
  for (auto _ : state) {
    long long rec = 1 + (r++ & 1023);
    {
      std::lock_guard<std::mutex> g(mtx);
      held.insert(std::lower_bound(held.begin(), held.end(), rec), rec);
    }
    {
      std::lock_guard<std::mutex> g(mtx);
      held.erase(std::lower_bound(held.begin(), held.end(), rec));
    }
  }
  state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareMutexVector);
}  // namespace
