#include <chrono>
#include <thread>

#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

namespace {
// A and B each hold a record the other wants and keep retrying.
class DeadLockTest : public LockTest {
 protected:
  void Build(bool check) {
    tLockServerSettings s = CapturingSettings(log);
    s.bCheckDeadLock = check;
    s.dDeadLockMinWait = 0.2;
    Rebuild(s);
    srv->SetOwnerInfo(kA, "ann", 0);
    srv->SetOwnerInfo(kB, "bob", 0);
    ASSERT_TRUE(srv->RLock(kA, H(kT1), kT1, 1, 0));
    ASSERT_TRUE(srv->RLock(kB, H(kT1), kT1, 2, 0));
  }
  // Both retry every 50 ms for a bounded time; true when A is told. Both
  // start waiting, then wait past the least wait, so that the first round
  // finds the cycle at A's retry: a wait crossing the least wait between
  // A's retry and B's (the clock is coarse) would report it at B's first.
  bool RetryUntilReported(int rounds = 40) {
    srv->RLock(kA, H(kT1), kT1, 2, 0);
    srv->RLock(kB, H(kT1), kT1, 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < rounds; ++i) {
      srv->RLock(kA, H(kT1), kT1, 2, 0);
      srv->RLock(kB, H(kT1), kT1, 1, 0);
      tString who;
      srv->LockOwnerInfo(H(kT1), kT1, 2, who);
      if (std::string(who.Str()).rfind("#DEADLOCK|", 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static constexpr mshandleT kA = 7, kB = 8;
};
}  // namespace

TEST_F(DeadLockTest, CycleIsReportedToTheWaitingOwner) {
  Build(true);
  ASSERT_TRUE(RetryUntilReported());
  tString who;
  srv->LockOwnerInfo(H(kT1), kT1, 2, who);
  EXPECT_STREQ(who.Str(),
               "#DEADLOCK|DEADLOCK FOUND BETWEEN PROCESSES (7) [ann] [TABLE P01|CUSTOMERS RECORD 2] AND (8) [bob] "
               "[TABLE P01|CUSTOMERS RECORD 1]");
  ASSERT_EQ(log->errors.size(), 1u);
  EXPECT_EQ(log->errors[0], who.Str());
  // B is granted what it waited for once A lets go: its text goes.
  srv->RUnLock(kA, H(kT1), kT1, 1, 0);
  EXPECT_TRUE(srv->RLock(kB, H(kT1), kT1, 1, 0));
  srv->LockOwnerInfo(H(kT1), kT1, 2, who);
  EXPECT_STREQ(who.Str(), "bob");
}

TEST_F(DeadLockTest, MultiLockFormOfTheText) {
  Build(true);
  tString holder;
  for (int i = 0; i < 40 && std::string(holder.Str()).rfind("#DEADLOCK|", 0) != 0; ++i) {
    srv->RMultLock(kA, H(kT1), kT1, "2", holder, 0);
    srv->RLock(kB, H(kT1), kT1, 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Refused again after detection: the holder's text is the dead-lock text.
  srv->RMultLock(kA, H(kT1), kT1, "2", holder, 0);
  EXPECT_STREQ(holder.Str(),
               "#DEADLOCK|DEADLOCK FOUND BETWEEN PROCESSES  (7) [ann] [TABLEP01|CUSTOMERS RECORD 2] AND (8) [bob] "
               "[TABLE P01|CUSTOMERS RECORD 1]");
}

TEST_F(DeadLockTest, OffRecordsNothing) {
  Build(false);
  EXPECT_FALSE(RetryUntilReported(10));  // twice the wait that finds a cycle
  EXPECT_TRUE(log->errors.empty());
}

TEST_F(DeadLockTest, MissingHolderNodeEndsTheCheck) {
  Build(true);
  ASSERT_TRUE(srv->RLock(99, H(kT2), kT2, 1, 0));  // 99 has no owner node
  EXPECT_FALSE(srv->RLock(kA, H(kT2), kT2, 1, 0));
  EXPECT_TRUE(log->ConsoleHas("[WARN] [tLockServerNode::DeadLockCheck] Owner Node [99] Location [0] NOT FOUND.\n"));
  EXPECT_TRUE(log->errors.empty()) << "a holder nobody knows is no dead lock";
}
