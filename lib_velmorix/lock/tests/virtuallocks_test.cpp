/*
 * Checks the lock server's virtual locks and two generated lock names through the fixture's srv
 * object. The first test follows one name through refusal, repeat, release and query and ends with
 * the counters those calls left, so a call added there changes the expected totals. The second
 * checks the report's order and the release of a holder's locks in one go; the third runs a small
 * table of names.
 */
#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

TEST_F(LockTest, VirtualLockHolderAndEnvironments) {
  tString info("owner five");
  EXPECT_TRUE(srv->VirtualLock(5, "A", 0, "P01", info));
  tString other("owner six");
  EXPECT_FALSE(srv->VirtualLock(6, "A", 0, "P01", other));
  EXPECT_STREQ(other.Str(), "owner five");  // the holder's text comes back
  tString sameOwnerElsewhere("x");
  // A holder is the pair of owner and location, so owner 5 at location 2 is refused as well.
  EXPECT_FALSE(srv->VirtualLock(5, "A", 2, "P01", sameOwnerElsewhere));
  tString p02("six in P02");
  EXPECT_TRUE(srv->VirtualLock(6, "A", 0, "P02", p02));

  tString again("ignored");
  EXPECT_TRUE(srv->VirtualLock(5, "A", 0, "P01", again));  // no nesting
  EXPECT_TRUE(srv->VirtualUnLock(5, "A", 0, "P01"));
  // One release was enough although the lock was taken twice.
  EXPECT_FALSE(srv->VirtualUnLock(5, "A", 0, "P01"));
  EXPECT_FALSE(srv->VirtualUnLock(5, "A", 0, "P02"));  // held by 6

  tString probe("as before");
  EXPECT_FALSE(srv->IsVirtualLock("A", 0, "P01", probe));
  EXPECT_STREQ(probe.Str(), "as before");
  EXPECT_TRUE(srv->IsVirtualLock("A", 77, "P02", probe));  // location plays no part
  EXPECT_STREQ(probe.Str(), "six in P02");
  EXPECT_TRUE(srv->IsVirtualLock("P02|A", 0, probe));

  tString s;
  srv->LockStats(s, false);
  // The three grants include the repeated one by 5. The unlock figure counts calls, of which just
  // one succeeded.
  EXPECT_NE(std::string(s.Str()).find("Virtual Lock OK ..............: 3\nVirtual Lock Failed ..........: 2\n"
                                      "Virtual UnLock Op.............: 3\n"),
            std::string::npos)
      << s.Str();
}

TEST_F(LockTest, VirtualLocksListedByFullNameAndReleasedPerHolder) {
  tString info;
  for (const char* full : {"P01|B", "P01|A", "P00|Z"}) {
    std::string f(full);
    info = "i";
    // "P01|B" is split into name "B" and environment "P01".
    ASSERT_TRUE(srv->VirtualLock(5, f.substr(4).c_str(), 0, f.substr(0, 3).c_str(), info));
  }
  info = "at four";
  ASSERT_TRUE(srv->VirtualLock(5, "C", 4, "P01", info));
  std::string rep = Report();
  EXPECT_NE(rep.find("4 Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n5,0,P00|Z,i,0\n5,0,P01|A,i,0\n"
                     "5,0,P01|B,i,0\n5,4,P01|C,at four,0\n"),
            std::string::npos)
      << rep;
  // An empty name without an environment releases all locks of owner 5 at location 0; the one at
  // location 4 stays.
  EXPECT_TRUE(srv->VirtualUnLock(5, "", 0, nullptr));
  EXPECT_FALSE(srv->VirtualUnLock(5, nullptr, 0, nullptr));
  EXPECT_NE(Report().find("1 Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n5,4,P01|C,at four,0\n"),
            std::string::npos);
  EXPECT_TRUE(srv->VirtualUnLock(5, "C", 4, "P01"));
  EXPECT_FALSE(srv->VirtualUnLock(5, "C", 4, "P01"));  // empty list
}

TEST_F(LockTest, EngineLockNames) {
  const struct {
    tString (tRecordLockEngine::*fn)(mscpchar);
    const char* arg;
    const char* expect;
  } cases[] = {{&tRecordLockEngine::GetAlterLockName, "Orders", "#ALTERTABLE_Orders"},
               {&tRecordLockEngine::GetAlterLockName, "", "#ALTERTABLE_"},
               {&tRecordLockEngine::GetOraCleanLockName, "P01", "#ORACLEAN_P01"},
               {&tRecordLockEngine::GetOraCleanLockName, "", "#ORACLEAN_"}};
  for (const auto& c : cases) EXPECT_STREQ((srv.get()->*c.fn)(c.arg).Str(), c.expect);
}
