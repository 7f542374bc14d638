// Eight owner threads lock and unlock random records of a few tables; after
// every grant a shadow table checks that the record has one owner only.
#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib_velmorix/lock/tests/lockfixture.h"

TEST_F(LockTest, StressNoRecordHasTwoOwners) {
  constexpr int kThreads = 8, kRounds = 20000, kTables = 3, kRecords = 64;
  const std::array<const char*, kTables> tables{"S|ONE", "S|TWO", "S|THREE"};
  std::vector<std::atomic<mshandleT>> shadow(kTables * kRecords);
  for (auto& s : shadow) s = 0;
  std::atomic<int> doubleOwners{0}, wrongHolder{0}, grants{0};

  auto worker = [&](mshandleT me) {
    std::mt19937 rng(me);
    std::vector<std::pair<int, int>> held;  // (table, record)
    for (int round = 0; round < kRounds; ++round) {
      int t = static_cast<int>(rng() % kTables);
      int r = 1 + static_cast<int>(rng() % kRecords);
      const char* name = tables[static_cast<size_t>(t)];
      bool mine = false;
      for (auto& h : held) mine = mine || (h.first == t && h.second == r);
      if (!mine && srv->RLock(me, ZIX_hashfunc(name), name, r, static_cast<msint>(me % 2))) {
        ++grants;
        mshandleT expected = 0;
        if (!shadow[static_cast<size_t>(t * kRecords + r - 1)].compare_exchange_strong(expected, me)) ++doubleOwners;
        velmorix::tString info;
        if (srv->LockOwnerInfo(ZIX_hashfunc(name), name, r, info) != me) ++wrongHolder;
        held.emplace_back(t, r);
      }
      if (held.size() > 4 || (!held.empty() && rng() % 3 == 0)) {
        auto [ht, hr] = held.front();
        held.erase(held.begin());
        shadow[static_cast<size_t>(ht * kRecords + hr - 1)] = 0;
        const char* hn = tables[static_cast<size_t>(ht)];
        srv->RUnLock(me, ZIX_hashfunc(hn), hn, hr, static_cast<msint>(me % 2));
      }
    }
    for (auto [ht, hr] : held) shadow[static_cast<size_t>(ht * kRecords + hr - 1)] = 0;
    srv->FUnLock(me, 0, nullptr, static_cast<msint>(me % 2));
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, static_cast<mshandleT>(1000 + i));
  for (auto& t : threads) t.join();

  EXPECT_EQ(doubleOwners.load(), 0);
  EXPECT_EQ(wrongHolder.load(), 0);
  EXPECT_GT(grants.load(), kThreads * 100);
  EXPECT_FALSE(srv->HasLockContextData());  // everyone let go of everything
}

// Record lock pairs on the fast path while another thread keeps entering the
// whole state (statistics, reports): no pair is lost or half seen, and the
// counters the statistics fold in add up exactly.
TEST_F(LockTest, FastPathsAndWholeStateEntriesCountEveryPair) {
  constexpr int kThreads = 6, kRounds = 20000;
  const struct {
    const char* what;
    bool ownTable;  // each thread its own table, else all on one
  } cases[] = {{"one table", false}, {"own tables", true}};
  for (const auto& c : cases) {
    SetUp();
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::vector<std::string> names;
    for (int i = 0; i < kThreads; ++i) names.push_back(c.ownTable ? "W|T" + std::to_string(i) : "W|ONE");
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        const mshandleT me = mshandleT(500 + i);
        const char* name = names[size_t(i)].c_str();
        for (int round = 0; round < kRounds; ++round) {
          const msrecno rec = 1 + i * kRounds + round % 64;
          if (!srv->RLock(me, ZIX_hashfunc(name), name, rec, 0)) ++refused;
          srv->RUnLock(me, ZIX_hashfunc(name), name, rec, 0);
        }
      });
    std::thread whole([&] {
      while (!done) {
        velmorix::tString s, r;
        srv->LockStats(s, false);
        srv->GetLockInfoStr(r);
      }
    });
    for (auto& t : threads) t.join();
    done = true;
    whole.join();
    velmorix::tString s;
    srv->LockStats(s, false);
    const std::string total = std::to_string(kThreads * kRounds) + "\n";
    EXPECT_NE(std::string(s.Str()).find("Record  Lock OK ..............: " + total), std::string::npos) << c.what;
    EXPECT_NE(std::string(s.Str()).find("Record  UnLock Op.............: " + total), std::string::npos) << c.what;
    EXPECT_EQ(refused.load(), 0) << c.what;
    EXPECT_FALSE(srv->HasLockContextData()) << c.what;
  }
}

// Appends on one table from several threads take their numbers beside a
// thread that keeps entering the whole state (statistics, a table count
// below the counter): every number is handed out once, locked by the owner
// it went to, and the statistics count every call.
TEST_F(LockTest, ConcurrentAppendsTakeEachNumberOnce) {
  constexpr int kThreads = 6, kRounds = 5000;
  const char* name = "N|ONE";
  const msint hash = ZIX_hashfunc(name);
  std::vector<std::vector<msrecno>> got(kThreads);
  std::atomic<int> wrongHolder{0};
  std::atomic<bool> done{false};
  srv->SetRecCount(hash, name, 1);  // numbers from 2; the thread below sets 1 again, which changes nothing
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const mshandleT me = mshandleT(700 + i);
      for (int round = 0; round < kRounds; ++round) {
        const msrecno n = srv->GetNextRecno(me, hash, name, 1, 0);
        velmorix::tString info;
        if (n <= 0 || srv->LockOwnerInfo(hash, name, n, info) != me) ++wrongHolder;
        got[size_t(i)].push_back(n);
        srv->RUnLock(me, hash, name, n, 0);
      }
    });
  std::thread whole([&] {
    while (!done) {
      velmorix::tString s;
      srv->LockStats(s, false);
      srv->SetRecCount(hash, name, 1);
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  whole.join();

  std::vector<msrecno> all;
  for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t(kThreads * kRounds));
  for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k], msrecno(k + 2)) << "at " << k;
  EXPECT_EQ(wrongHolder.load(), 0);
  velmorix::tString s;
  srv->LockStats(s, false);
  EXPECT_NE(std::string(s.Str()).find("Next Record Op Count .........: " + std::to_string(kThreads * kRounds) + "\n"),
            std::string::npos)
      << s.Str();
  EXPECT_FALSE(srv->HasLockContextData());
}
