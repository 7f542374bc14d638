// A slave whose master goes away and stays away. A session's lock-engine
// access waits up to a minute for the lock client to come back (there is no
// setting for that wait), so these tests take a minute or more each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "client/tests/pg/slavepair.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(SkorvSlaveWait, SessionEndsAfterOneWaitWhenItsMasterStaysAway) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tSlavePair pair;
  tServerProcess& master = pair.master;
  tServerProcess& slave = pair.slave;
  ASSERT_TRUE(pair.Start()) << pair.Output();
  const std::string t = MakeTable("slavewait", 5);
  const std::string u = MakeTable("slavewait2", 3);

  // A session on the slave with two tables open and a record lock held.
  tConn held(slave.port);
  ASSERT_EQ(held.rc, 0) << slave.Output() << master.Output();
  const H_File w = held.Open(t);
  const H_File w2 = held.Open(u);
  ASSERT_GT(w, 0);
  ASSERT_GT(w2, 0);
  ASSERT_EQ(v40ZQ_Lock(held.h, w, 1), 0) << slave.Output();

  kill(master.pid, SIGKILL);
  waitpid(master.pid, nullptr, 0);
  master.pid = -1;

  // The next lock waits its minute for the lock client, is refused, and the
  // session ends: its lock release and its two closes do not wait again.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(v40ZQ_Lock(held.h, w, 2), 0);
  EXPECT_LT(SecondsSince(start), 100) << "the lock request waited more than once\n" << slave.Output();
  const auto next = std::chrono::steady_clock::now();
  EXPECT_NE(v40ZQ_Lock(held.h, w2, 1), 0) << "the session went on without its lock engine";
  EXPECT_LT(SecondsSince(next), 30) << "the ended session's closes waited\n" << slave.Output();
  const std::string log = slave.Output();
  EXPECT_EQ(Occurrences(log, "LOCK ENGINE NOT AVAILABLE ***"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "KILLED / TERMINATED"), 1u) << log;

  // The slave serves again once its master is back.
  ASSERT_TRUE(master.Start()) << master.Output();
  EXPECT_EQ(pair.LockInNewSession(t), 0) << pair.Output();
}

}  // namespace
}  // namespace velmorix::testing
