// Locks and unlocks on separate tables run side by side; the mirror must end
// with exactly the master's state, and whole-state work (reports, streams)
// running meanwhile must see no half-done change.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_velmorix/lock/tests/lockfixture.h"

namespace {
std::string ReportText(tRecordLockServer& s) {
  velmorix::tString r;
  s.GetLockInfoStr(r);
  return r.Str();
}
}  // namespace

TEST_F(LockTest, ConcurrentTablesKeepTheMirrorInStep) {
  auto mirror = std::make_unique<tRecordLockServer>(CapturingSettings(log));
  tRecordLockServer* m = mirror.get();
  srv->SetMirrorClient(std::move(mirror));
  constexpr int kThreads = 8, kRounds = 4000;
  std::atomic<bool> done{false};
  std::atomic<int> badLoads{0};
  // Whole-state readers: every stream saved meanwhile loads whole.
  std::thread reader([&] {
    while (!done) {
      TMemoryStream s;
      srv->SaveLocks(s);
      s.Position(0);
      tRecordLockServer copy(CapturingSettings(log));
      std::string why;
      if (!copy.TryLoadLocks(s, why)) ++badLoads;
    }
  });
  auto worker = [&](int me) {
    std::mt19937 rng{unsigned(me)};
    const std::string own = "M|T" + std::to_string(me);
    const char* shared = "M|SHARED";
    for (int i = 0; i < kRounds; ++i) {
      const bool onShared = rng() % 4 == 0;
      const char* table = onShared ? shared : own.c_str();
      const msrecno rec = 1 + msrecno(rng() % 32);
      if (rng() % 2)
        srv->RLock(mshandleT(100 + me), ZIX_hashfunc(table), table, rec, 0);
      else
        srv->RUnLock(mshandleT(100 + me), ZIX_hashfunc(table), table, rec, 0);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(badLoads.load(), 0);
  EXPECT_EQ(ReportText(*m), Report());
  EXPECT_TRUE(srv->HasLockContextData());
}
