#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "lib_base/zixassert.h"
#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

TEST(ZixHash, KnownValues) {
  const struct {
    const char* text;
    int hash;
  } cases[] = {{"", 0}, {"A", 65}, {"AB", 33}, {"ENV|TABLE", 447}, {"\xC9", 457}};
  for (const auto& c : cases) EXPECT_EQ(ZIX_hashfunc(c.text), c.hash) << c.text;
  EXPECT_EQ(ZIX_hashfunc(nullptr), 0);
}

TEST_F(LockTest, RecordLockBelongsToOwnerAndLocation) {
  EXPECT_TRUE(srv->RLock(10, H(kT1), kT1, 5, 0));
  EXPECT_TRUE(srv->RLock(10, H(kT1), kT1, 5, 0));   // re-lock by the holder
  EXPECT_FALSE(srv->RLock(11, H(kT1), kT1, 5, 0));  // another owner
  EXPECT_FALSE(srv->RLock(10, H(kT1), kT1, 5, 3));  // same owner elsewhere
  EXPECT_TRUE(srv->RLock(11, H(kT2), kT2, 5, 0));   // other table
  // Locks do not nest: one release frees it.
  EXPECT_TRUE(srv->RUnLock(10, H(kT1), kT1, 5, 0));
  EXPECT_TRUE(srv->RLock(11, H(kT1), kT1, 5, 0));
  // Releasing what one does not hold changes nothing and still answers true.
  EXPECT_TRUE(srv->RUnLock(10, H(kT1), kT1, 5, 0));
  EXPECT_FALSE(srv->RLock(10, H(kT1), kT1, 5, 0));

  tString info;
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 5, info), 11u);
}

TEST_F(LockTest, MultiLockIsAllOrNothing) {
  ASSERT_TRUE(srv->RLock(2, H(kT1), kT1, 7, 0));
  srv->SetOwnerInfo(2, "bob|batch(127.0.0.1:5000)", 0);
  tString holder("untouched");
  EXPECT_FALSE(srv->RMultLock(1, H(kT1), kT1, "5,7,9", holder, 0));
  EXPECT_STREQ(holder.Str(), "bob|batch(127.0.0.1:5000)");
  tString info;
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 5, info), 0u);
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 9, info), 0u);
  std::string inspect;
  {
    tString r;
    srv->InspectLocks(r, 0, 0);
    inspect = r.Str();
  }
  EXPECT_NE(inspect.find("Recno: 7\tOwn: bob|batch(127.0.0.1:5000)\tHeld: 0\tDeny: 1\n"), std::string::npos) << inspect;

  // Holder without owner text: "NULL|NULL".
  ASSERT_TRUE(srv->RLock(3, H(kT2), kT2, 4, 0));
  srv->SetOwnerInfo(3, "", 0);
  EXPECT_FALSE(srv->RMultLock(1, H(kT2), kT2, "4", holder, 0));
  EXPECT_STREQ(holder.Str(), "NULL|NULL");

  // Once 7 is free the same request takes all three; granted leaves the text.
  srv->RUnLock(2, H(kT1), kT1, 7, 0);
  holder = "kept";
  EXPECT_TRUE(srv->RMultLock(1, H(kT1), kT1, "5,7,9", holder, 0));
  EXPECT_STREQ(holder.Str(), "kept");
  for (msrecno r : {5, 7, 9}) EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, r, info), 1u);
  EXPECT_TRUE(srv->RMultLock(1, H(kT1), kT1, "9,5", holder, 0));  // already held
  EXPECT_TRUE(srv->RMultLock(1, H(kT1), kT1, "", holder, 0));
}

TEST_F(LockTest, MultiLockOnNewTableLocksEachNumberOnceInOrder) {
  tString holder;
  EXPECT_TRUE(srv->RMultLock(1, H(kT1), kT1, "9,,3,9,12.7,x", holder, 0));
  std::string rep = Report();
  // x reads as 0 (the table lock), 12.7 as 12.
  EXPECT_NE(rep.find("4 Active Locks -- Recno,Owner,Location\n0,1,0\n3,1,0\n9,1,0\n12,1,0\n"), std::string::npos)
      << rep;
}

TEST_F(LockTest, MultiLockNumbersBeyondTheRangeLockItsEnds) {
  // Numbers no record number can hold take the nearest end, "nan" is no
  // number: never a conversion out of range, and an unlock list of the same
  // text meets the same locks.
  tString holder;
  EXPECT_TRUE(srv->RMultLock(1, H(kT1), kT1, "1e400,-1e400,nan,1e19,-9.3e18,-inf", holder, 0));
  tString info;
  for (msrecno r : {std::numeric_limits<msrecno>::max(), std::numeric_limits<msrecno>::min(), msrecno(0)})
    EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, r, info), 1u) << r;
  EXPECT_NE(Report().find("3 Active Locks"), std::string::npos) << Report();
  EXPECT_FALSE(srv->RMultLock(2, H(kT1), kT1, "inf", holder, 0));
}

// The one reading of a client's record-number text, shared by the engine and
// the session that holds what the engine locked.
TEST(RecnoOfText, ReadsAsFarAsANumberAndKeepsToTheRange) {
  constexpr msrecno kMax = std::numeric_limits<msrecno>::max(), kMin = std::numeric_limits<msrecno>::min();
  const struct {
    const char* text;
    msrecno want;
  } cases[] = {{"5", 5},         {"5.9", 5},         {" 12,13", 12},     {"abc", 0},
               {"", 0},          {nullptr, 0},       {"nan", 0},         {"-nan", 0},
               {"inf", kMax},    {"-inf", kMin},     {"1e400", kMax},    {"9.3e18", kMax},
               {"-9.3e18", kMin}, {"9.2e18", msrecno(9.2e18)}, {"-5", -5}};
  for (const auto& c : cases) EXPECT_EQ(RecnoOfText(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST_F(LockTest, TableLock) {
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 4, 0));
  EXPECT_TRUE(srv->FLock(1, H(kT1), kT1, 0));  // only own record locks
  EXPECT_TRUE(srv->FLock(1, H(kT1), kT1, 0));  // holder again
  EXPECT_NE(Report().find("2 Active Locks"), std::string::npos) << "one table lock, not two";
  EXPECT_FALSE(srv->FLock(2, H(kT1), kT1, 0));
  // The table lock does not keep single-record locks out.
  EXPECT_TRUE(srv->RLock(2, H(kT1), kT1, 8, 0));
  // but it does keep out another holder's numbering.
  EXPECT_EQ(srv->GetNextRecno(2, H(kT1), kT1, 1, 0), LOCK_FILE_IN_USE);
  EXPECT_EQ(srv->RecCount(H(kT1), kT1), 0);
  EXPECT_EQ(srv->GetNextRecno(1, H(kT1), kT1, 1, 0), 1);

  // FUnLock of the table: table lock and all record locks of the holder.
  EXPECT_TRUE(srv->FUnLock(1, H(kT1), kT1, 0));
  tString info;
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 0, info), 0u);
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 4, info), 0u);
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 8, info), 2u);
  EXPECT_FALSE(srv->FLock(1, H(kT1), kT1, 0));  // 2 still holds 8
}

TEST_F(LockTest, FUnLockEverywhereForgetsOwner) {
  srv->SetOwnerInfo(1, "ann", 0);
  srv->SetOwnerInfo(1, "ann-elsewhere", 4);
  srv->RLock(1, H(kT1), kT1, 1, 0);
  srv->RLock(1, H(kT2), kT2, 2, 0);
  srv->RLock(1, H(kT2), kT2, 3, 4);
  EXPECT_TRUE(srv->FUnLock(1, 0, nullptr, 0));
  tString info;
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 1, info), 0u);
  EXPECT_EQ(srv->LockOwnerInfo(H(kT2), kT2, 2, info), 0u);
  EXPECT_EQ(srv->LockOwnerInfo(H(kT2), kT2, 3, info), 1u);
  EXPECT_STREQ(info.Str(), "ann-elsewhere");
  std::string rep = Report();
  EXPECT_NE(rep.find("1 Owner List Element(s) -- Owner,Location,InfoStr\n1,4,ann-elsewhere\n"), std::string::npos)
      << rep;
}

TEST_F(LockTest, ExclusiveOpenGrantsRecordsWithoutRecording) {
  ASSERT_TRUE(srv->SetOpen(1, H(kT1), kT1, true, 0));
  EXPECT_TRUE(srv->RLock(2, H(kT1), kT1, 5, 0));
  EXPECT_TRUE(srv->RLock(3, H(kT1), kT1, 5, 0));
  tString info;
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 5, info), 0u);
}

TEST_F(LockTest, NextRecordNumbers) {
  EXPECT_EQ(srv->GetNextRecno(1, H(kT1), kT1, 1, 0), 1);
  EXPECT_TRUE(log->ConsoleHas("[tLockServerNode][WARN][STANDALONE] [WARNING] tLockServerNode::GetNextRecno build "
                              "new tLockList on table [P01|CUSTOMERS].\n"));
  tString info;
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 1, info), 1u);  // first number locked
  EXPECT_EQ(srv->GetNextRecno(1, H(kT1), kT1, 10, 0), 2);
  EXPECT_EQ(srv->RecCount(H(kT1), kT1), 11);
  // chunk 0 reserves nothing: the next holder gets the same, locked, number.
  EXPECT_EQ(srv->GetNextRecno(1, H(kT1), kT1, 0, 0), 12);
  EXPECT_EQ(srv->GetNextRecno(2, H(kT1), kT1, 0, 0), LOCK_RECORD_LOCKED);

  const struct {
    msrecno set, expect;
  } counts[] = {{5, 11}, {40, 40}, {0, 0}, {3, 3}};
  for (const auto& c : counts) {
    srv->SetRecCount(H(kT1), kT1, c.set);
    EXPECT_EQ(srv->RecCount(H(kT1), kT1), c.expect) << c.set;
  }
  srv->SetRecCount(H(kT2), kT2, 77);
  EXPECT_EQ(srv->RecCount(H(kT2), kT2), 77);
  EXPECT_EQ(srv->RecCount(H("P01|NEW"), "P01|NEW"), 0);
}

TEST_F(LockTest, HashOutsideBucketsIsRefusedAndChangesNothing) {
  for (int bad : {-1, 512, 100000}) {
    try {
      srv->RLock(1, bad, kT1, 1, 0);
      ADD_FAILURE() << bad;
    } catch (tAssertException* e) {
      delete e;
    }
  }
  EXPECT_TRUE(srv->RLock(2, H(kT1), kT1, 1, 0));  // the server lock was released
  EXPECT_EQ(Report().find("Table .... P01|CUSTOMERS"), Report().rfind("Table .... "));
}

TEST_F(LockTest, ContentionBetweenOwnerThreads) {
  constexpr int kThreads = 4;
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      if (srv->RLock(static_cast<mshandleT>(100 + i), H(kT1), kT1, 42, 0)) ++granted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 1);
  tString s;
  srv->LockStats(s, false);
  EXPECT_NE(std::string(s.Str()).find("Record  Lock OK ..............: 1\nRecord  Lock Failed ..........: 3\n"),
            std::string::npos);
}

TEST_F(LockTest, FixedAnswersWithoutMirror) {
  EXPECT_TRUE(srv->IsConnected());
  EXPECT_FALSE(srv->HasMirror());
  EXPECT_FALSE(srv->IsMirrorOk());
  EXPECT_EQ(srv->GetMirrorClient(), nullptr);
  srv->SetLockUsersCount(5);
  srv->SetPortOrigin(7000);
  tString ret("x:");
  EXPECT_EQ(srv->LockCommand(27, "", ret, 0), LOCK_UNKNOW_OPERATION);
  EXPECT_STREQ(ret.Str(), "x:UNKNOW LOCKCOMMAND 27");
  EXPECT_EQ(Report(), "Record Lock Context ID ... \n0 Table(s) on LockServer\n"
                      "0 Owner List Element(s) -- Owner,Location,InfoStr\n"
                      "0 Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n");
}

// Names that share one bucket, some the start of another: each keeps its own
// locks whichever of them was looked up last.
TEST_F(LockTest, TablesSharingABucketKeepTheirOwnLocks) {
  constexpr int kBucket = 7;
  const char* names[] = {"E|T", "E|TT", "E|T2", "F|T", "E|TTT"};
  constexpr int kNames = sizeof names / sizeof names[0];
  for (int i = 0; i < kNames; ++i) EXPECT_TRUE(srv->RLock(mshandleT(1 + i), kBucket, names[i], 5, 0)) << names[i];
  for (int round = 0; round < 2; ++round)
    for (int i = kNames - 1; i >= 0; --i) {
      tString info;
      EXPECT_EQ(srv->LockOwnerInfo(kBucket, names[i], 5, info), mshandleT(1 + i)) << names[i];
      EXPECT_FALSE(srv->RLock(mshandleT(100), kBucket, names[i], 5, 0)) << names[i];
      EXPECT_TRUE(srv->RLock(mshandleT(1 + i), kBucket, names[i], 6, 0)) << names[i];
      srv->RUnLock(mshandleT(1 + i), kBucket, names[i], 6, 0);
    }
  tString none;
  EXPECT_EQ(srv->LockOwnerInfo(kBucket, "E|", 5, none), 0u);
  // Each release takes only its own table's lock.
  for (int i = 0; i < kNames; i += 2) srv->RUnLock(mshandleT(1 + i), kBucket, names[i], 5, 0);
  for (int i = 0; i < kNames; ++i) {
    tString info;
    EXPECT_EQ(srv->LockOwnerInfo(kBucket, names[i], 5, info), i % 2 ? mshandleT(1 + i) : 0u) << names[i];
  }
}

// Released lock nodes serve the next locks: a batch larger than the nodes
// kept, let go at once and taken again by another holder, carries nothing of
// its first holder.
TEST(TableLocks, ReleasedNodesServeLaterLocksAfresh) {
  tTableLocks t("P01|T");
  auto lockAll = [&](mshandleT owner, msint location) {
    for (msrecno r = 1; r <= 300; ++r) {
      int at;
      ASSERT_FALSE(t.FindLockNode(r, at)) << r;
      t.InsertLock(at, owner, r, location);
    }
  };
  lockAll(1, 0);
  t.Lock(5)->cnt_lock_failed = 3;
  EXPECT_EQ(t.ReleaseLocks(2, 0, 0), 0) << "another holder's release frees nothing";
  EXPECT_EQ(t.ReleaseLocks(1, 0, 0), 300);
  EXPECT_EQ(t.locks.Count(), 0);
  lockAll(2, 4);
  ASSERT_EQ(t.locks.Count(), 300);
  for (msrecno r = 1; r <= 300; ++r) {
    const tRecordLockNode* n = t.Lock(r);
    ASSERT_NE(n, nullptr) << r;
    EXPECT_TRUE(n->HeldBy(2, 4)) << r;
    EXPECT_EQ(n->recno, r);
    EXPECT_EQ(n->cnt_lock_failed, 0) << r;
  }
  EXPECT_EQ(t.ReleaseLocks(2, 4, 7), 1);
  EXPECT_EQ(t.Lock(7), nullptr);
  EXPECT_EQ(t.ReleaseLocks(2, 4, 0), 299);
}

// The table's lock is told from the list's first node; numbers below 0
// (which sort before it) still find it.
TEST(TableLocks, TableLockFoundWhereverItSorts) {
  const struct {
    std::vector<msrecno> held;
    bool table;
  } cases[] = {{{}, false},        {{3, 9}, false},     {{0}, true},          {{0, 3, 9}, true},
               {{-5, 3}, false},   {{-5, 0, 3}, true},  {{-9, -5, -1}, false}, {{-9, -5, 0}, true}};
  for (const auto& c : cases) {
    tTableLocks t("P01|T");
    for (msrecno r : c.held) {
      int at;
      ASSERT_FALSE(t.FindLockNode(r, at)) << r;
      t.InsertLock(at, 1, r, 0);
    }
    EXPECT_EQ(t.TableLock(), t.Lock(0)) << c.held.size();
    EXPECT_EQ(t.TableLock() != nullptr, c.table) << c.held.size();
  }
}
