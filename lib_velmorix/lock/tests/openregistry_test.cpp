/*
 * Drives the lock server's per-table open registry, the cache registrations kept beside it, and
 * the notice queues that tell cache locations a table was unlocked. Tests work through the
 * fixture's server and check return values, the open listing, the report text and the captured
 * console. An open adds to an owner's count and a close takes from it, releasing that owner's
 * records and a cache registration. An unlock queues a notice for each registered cache location,
 * but only a location that has fetched before has a queue, so tests fetch once before they expect
 * delivery.
 */
#include <chrono>
#include <future>
#include <thread>

#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

namespace {
// Drops GetOpen's result and starts from an empty string, because GetOpen appends to what it is
// given.
std::string Open(tRecordLockServer& s, const char* table) {
  tString r;
  s.GetOpen(ZIX_hashfunc(table), table, r);
  return r.Str();
}
}  // namespace

TEST_F(LockTest, ExclusiveOpenRefusedWhileOpenElsewhere) {
  const struct {
    mshandleT owner;
    bool exclusive, granted;
  } steps[] = {
      {1, false, true},   // shared
      {2, false, true},   // second shared
      {3, true, false},   // exclusive while in use
      {1, true, false},   // also for an owner that has it open
  };
  // The rows share one server, so order matters: owners 1 and 2 still have the table open when 3
  // and then 1 ask for it exclusively.
  for (const auto& s : steps) EXPECT_EQ(srv->SetOpen(s.owner, H(kT1), kT1, s.exclusive, 0), s.granted) << s.owner;
  ASSERT_TRUE(srv->RLock(2, H(kT1), kT1, 8, 0));
  EXPECT_TRUE(srv->SetClose(1, H(kT1), kT1, 0));
  // One owner's close leaves the table shared: others open it, and the
  // records the second owner holds stay its own.
  EXPECT_TRUE(srv->SetOpen(5, H(kT1), kT1, false, 0));
  EXPECT_FALSE(srv->RLock(5, H(kT1), kT1, 8, 0));
  EXPECT_TRUE(srv->SetClose(5, H(kT1), kT1, 0));
  EXPECT_TRUE(srv->SetClose(2, H(kT1), kT1, 0));
  // Owners 1, 2 and 5 have each closed once by now. The grant also shows that owner 1's refused
  // exclusive request added nothing to its count.
  EXPECT_TRUE(srv->SetOpen(3, H(kT1), kT1, true, 0));
  EXPECT_FALSE(srv->SetOpen(3, H(kT1), kT1, false, 0));  // any open of an exclusive table
  EXPECT_FALSE(srv->SetOpen(4, H(kT1), kT1, false, 9));
  EXPECT_TRUE(srv->SetClose(3, H(kT1), kT1, 0));
  EXPECT_TRUE(srv->SetOpen(4, H(kT1), kT1, false, 0));
}

TEST_F(LockTest, OpenCountsAndListing) {
  srv->SetOwnerInfo(1, "ann|app(127.0.0.1:4000)", 0);
  tString empty;
  EXPECT_FALSE(srv->GetOpen(H(kT1), kT1, empty));
  EXPECT_STREQ(empty.Str(), "");
  ASSERT_TRUE(srv->SetOpen(1, H(kT1), kT1, false, 0));
  ASSERT_TRUE(srv->SetOpen(1, H(kT1), kT1, false, 0));
  ASSERT_TRUE(srv->SetOpen(2, H(kT1), kT1, false, 5));
  // Each entry is owner, location, open count and owner text, ended by a semicolon. Owner 1 opened
  // twice, hence 1,0,2; owner 2 at location 5 never gave its text, so a placeholder naming (2,5)
  // stands in.
  EXPECT_EQ(Open(*srv, kT1), "1,0,2,ann|app(127.0.0.1:4000);2,5,1,Internal|Lock owner not found.(2,5);");
  tString appended("x;");
  EXPECT_TRUE(srv->GetOpen(H(kT1), kT1, appended));
  EXPECT_EQ(std::string(appended.Str()).rfind("x;1,0,2,", 0), 0u);
  // The first close takes the count from 2 to 1 and the entry stays; the second removes it, so the
  // listing then starts with owner 2.
  EXPECT_TRUE(srv->SetClose(1, H(kT1), kT1, 0));
  EXPECT_EQ(Open(*srv, kT1).substr(0, 6), "1,0,1,");
  EXPECT_TRUE(srv->SetClose(1, H(kT1), kT1, 0));
  EXPECT_EQ(Open(*srv, kT1).substr(0, 6), "2,5,1,");
  // A close too many, and a close of a table never seen.
  EXPECT_FALSE(srv->SetClose(1, H(kT1), kT1, 0));
  // The two failures log differently: here the table is known but the owner has no open on it,
  // while kT2 has no list at all.
  EXPECT_TRUE(log->ConsoleHas("[tTableLocks][WARN][STANDALONE] OCNode not found for Owner 1 Location 0"));
  EXPECT_FALSE(srv->SetClose(1, H(kT2), kT2, 0));
  EXPECT_TRUE(log->ConsoleHas("SetClose List NOT FOUND on table P01|ORDERS Owner 1 Location 0\n"));
}

TEST_F(LockTest, CloseReleasesTheOwnersLocksAndRegistration) {
  ASSERT_TRUE(srv->SetOpen(1, H(kT1), kT1, false, 0));
  ASSERT_TRUE(srv->SetOpen(2, H(kT1), kT1, false, 0));
  srv->SetCacheNotify(1, H(kT1), kT1, 7, 0);
  srv->SetCacheNotify(2, H(kT1), kT1, 7, 0);
  srv->RLock(1, H(kT1), kT1, 3, 0);
  std::string rep = Report();
  EXPECT_NE(rep.find("1 Client Cache(s) -- Location,CacheLocation,OwnerCount\n0,7\n2 Owner(s) Count -- "
                     "Owner,Refs\n1,1\n2,1\n"),
            std::string::npos)
      << rep;
  EXPECT_TRUE(srv->SetClose(1, H(kT1), kT1, 0));
  tString info;
  // Owner 0 means nobody holds record 3: the close released it without an RUnLock.
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 3, info), 0u);
  EXPECT_NE(Report().find("0,7\n1 Owner(s) Count -- Owner,Refs\n2,1\n"), std::string::npos);
  EXPECT_TRUE(srv->SetClose(2, H(kT1), kT1, 0));
  // With its last owner gone the cache entry itself disappears, not just its owner line.
  EXPECT_NE(Report().find("0 Client Cache(s)"), std::string::npos);
}

// A registration counts each owner's registrations, and a close takes only
// the closing owner's, wherever it stands in the list.
TEST_F(LockTest, ACloseTakesOnlyItsOwnersCacheRegistration) {
  ASSERT_TRUE(srv->SetOpen(1, H(kT1), kT1, false, 0));
  ASSERT_TRUE(srv->SetOpen(2, H(kT1), kT1, false, 0));
  ASSERT_TRUE(srv->SetOpen(3, H(kT1), kT1, false, 0));
  srv->SetCacheNotify(1, H(kT1), kT1, 7, 0);
  srv->SetCacheNotify(2, H(kT1), kT1, 7, 0);
  srv->SetCacheNotify(2, H(kT1), kT1, 7, 0);
  srv->SetCacheNotify(3, H(kT1), kT1, 7, 0);
  std::string rep = Report();
  EXPECT_NE(rep.find("0,7\n3 Owner(s) Count -- Owner,Refs\n1,1\n2,2\n3,1\n"), std::string::npos) << rep;
  // Owner 3 stands last in the list and goes entirely. Owner 2 registered twice, so its one close
  // takes 2,2 down to 2,1 and leaves owner 1 untouched.
  EXPECT_TRUE(srv->SetClose(3, H(kT1), kT1, 0));
  EXPECT_TRUE(srv->SetClose(2, H(kT1), kT1, 0));
  rep = Report();
  EXPECT_NE(rep.find("0,7\n2 Owner(s) Count -- Owner,Refs\n1,1\n2,1\n"), std::string::npos) << rep;
  // A second cache location of the table: its owner's close leaves the first.
  ASSERT_TRUE(srv->SetOpen(4, H(kT1), kT1, false, 0));
  srv->SetCacheNotify(4, H(kT1), kT1, 9, 0);
  EXPECT_NE(Report().find("2 Client Cache(s)"), std::string::npos);
  EXPECT_TRUE(srv->SetClose(4, H(kT1), kT1, 0));
  rep = Report();
  EXPECT_NE(rep.find("1 Client Cache(s) -- Location,CacheLocation,OwnerCount\n0,7\n"), std::string::npos) << rep;
}

TEST_F(LockTest, NoticesReachOnlyLocationsThatFetched) {
  srv->SetVerbose(true);
  srv->SetOpen(1, H(kT1), kT1, false, 0);
  srv->SetCacheNotify(1, H(kT1), kT1, 7, 0);
  srv->SetCacheNotify(1, H(kT1), kT1, 9, 0);
  tString got;
  srv->GetCacheNotifyCmd(got, 9);  // 9 now has a queue; 7 never fetched
  EXPECT_STREQ(got.Str(), "");

  srv->RLock(2, H(kT1), kT1, 4, 0);
  srv->RUnLock(2, H(kT1), kT1, 4, 0);
  EXPECT_TRUE(log->ConsoleHas("[tTableLocks][ERROR][STANDALONE] [tLockList::RUnLock] FAILED TO SEND Location [7] "
                              "Notify [FREETABLE|P01|CUSTOMERS]\n"));
  EXPECT_TRUE(log->ConsoleHas("[tTableLocks][STANDALONE] [tLockList::RUnLock] Sent Location [9] Notify "
                              "[FREETABLE|P01|CUSTOMERS]\n"));
  // The fetch returns the one notice queued by the unlock above, made of FREETABLE and the table
  // name.
  EXPECT_EQ(srv->GetCacheNotifyCmd(got, 9), 0);
  EXPECT_STREQ(got.Str(), "FREETABLE|P01|CUSTOMERS");
  srv->RUnLock(2, H(kT1), kT1, 4, 0);  // nothing released: no notice
  tString none;
  auto t0 = std::chrono::steady_clock::now();
  srv->GetCacheNotifyCmd(none, 9);  // only one notice was queued
  EXPECT_STREQ(none.Str(), "");
  // An empty fetch holds its caller until the notify wait runs out, so the elapsed time shows it
  // really waited. A fixture wait under 250 ms would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
}

TEST_F(LockTest, NoticesComeOldestFirstAndWakeAWaitingFetch) {
  tString got;
  srv->GetCacheNotifyCmd(got, 3);
  EXPECT_TRUE(srv->SendGLBCacheNotify(3, "FREETABLE|A|ONE"));
  EXPECT_TRUE(srv->SendGLBCacheNotify(3, "FREETABLE|A|TWO"));
  // Location 4 never fetched and has no queue, so the notice is refused rather than kept for
  // later. Fetches into the reused string replace its text, unlike GetOpen.
  EXPECT_FALSE(srv->SendGLBCacheNotify(4, "FREETABLE|A|LOST"));
  srv->GetCacheNotifyCmd(got, 3);
  EXPECT_STREQ(got.Str(), "FREETABLE|A|ONE");
  srv->GetCacheNotifyCmd(got, 3);
  EXPECT_STREQ(got.Str(), "FREETABLE|A|TWO");

  tLockServerSettings s = CapturingSettings(log);
  s.iNotifyWaitMs = 5000;
  Rebuild(s);
  auto t0 = std::chrono::steady_clock::now();
  // The fetch needs its own thread at once; a deferred one would run only at get(), after the loop
  // below had given up.
  auto fetch = std::async(std::launch::async, [&] {
    tString r;
    srv->GetCacheNotifyCmd(r, 3);  // creates the queue, then waits
    return std::string(r.Str());
  });
  // Sending fails until the fetch has created its queue, so it is retried for about a second and
  // stops at the first success, which leaves exactly one notice.
  for (int i = 0; i < 200 && !srv->SendGLBCacheNotify(3, "FREETABLE|A|NOW"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(fetch.get(), "FREETABLE|A|NOW");
  // A fetch that was not woken would last the full 5000 ms wait, so finishing under 4000 ms shows
  // the notice ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4000));
}

TEST_F(LockTest, ClearingALocationWhileItsFetchWaits) {
  tLockServerSettings s = CapturingSettings(log);
  s.iNotifyWaitMs = 1000;  // room for the clear to come while it waits
  Rebuild(s);
  auto fetch = std::async(std::launch::async, [&] {
    tString r;
    srv->GetCacheNotifyCmd(r, 5);
    return std::string(r.Str());
  });
  // Waits for the log line that shows the queue exists, so that the clear finds something to
  // remove. The tries add up to about 500 ms, inside the 1000 ms the fetch waits.
  for (int i = 0; i < 100 && !log->ConsoleHas("Create Notify node for location 5"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  srv->ClearLocation(5);
  EXPECT_EQ(fetch.get(), "");
  EXPECT_TRUE(log->ConsoleHas("Deleteting Notify Node to Cache Location 5\n"));
  EXPECT_TRUE(log->ConsoleHas("NODE STILL IN USE | tNotifyNode"));
  // The queue is gone after the clear, so location 5 is again one that never fetched.
  EXPECT_FALSE(srv->SendGLBCacheNotify(5, "FREETABLE|A|B"));
}

TEST_F(LockTest, MirrorRoleSendsNoNotices) {
  tLockServerSettings s = CapturingSettings(log);
  // The role must be in the settings before Rebuild. Registration, queue and unlock then follow as
  // on a master, so the role alone accounts for the missing notice.
  s.isMirrorRole = [] { return true; };
  Rebuild(s);
  srv->SetCacheNotify(1, H(kT1), kT1, 7, 0);
  tString got;
  srv->GetCacheNotifyCmd(got, 7);
  srv->RLock(1, H(kT1), kT1, 1, 0);
  srv->RUnLock(1, H(kT1), kT1, 1, 0);
  srv->GetCacheNotifyCmd(got, 7);
  EXPECT_STREQ(got.Str(), "");
  // No failure line either: the mirror does not even try to send.
  EXPECT_FALSE(log->ConsoleHas("FAILED TO SEND"));
}
