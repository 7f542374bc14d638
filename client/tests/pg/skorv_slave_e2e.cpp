// Sessions on a slave live on their master's locks: a master process and a
// slave process, applications on the slave through libskorv.so, and the
// master killed and started again under them. (A master that stays away is
// waited for a minute: tests/pg/slow/; the -43 refusal of a new session is
// shown by the in-process library's tests.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/tests/pg/slavepair.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

TEST(SkorvSlave, SessionsEndWhenTheirMastersLocksMoved) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tSlavePair pair;
  tServerProcess& master = pair.master;
  tServerProcess& slave = pair.slave;
  ASSERT_TRUE(pair.Start()) << pair.Output();
  const std::string t = MakeTable("slave", 5);

  // A session on the slave holds its record lock at the master.
  tConn held(slave.port);
  ASSERT_EQ(held.rc, 0) << slave.Output() << master.Output();
  const H_File w = held.Open(t);
  ASSERT_GT(w, 0);
  ASSERT_EQ(v40ZQ_Lock(held.h, w, 1), 0) << slave.Output();

  // The master is killed and started again: its locks are gone, and the
  // slave's lock client, finding the link broken, comes back under a
  // location the new master gave. The session made before is told its locks
  // moved and ends.
  kill(master.pid, SIGKILL);
  waitpid(master.pid, nullptr, 0);
  master.pid = -1;
  ASSERT_TRUE(master.Start()) << master.Output();
  const char* moved = "LOCK LOCATION CHANGED FROM ";
  bool told = false;
  for (int i = 0; i < 40 && !told; ++i) {
    if (v40ZQ_Lock(held.h, w, 2) == 0) v40ZQ_UnLock(held.h, w, 2);
    told = Occurrences(slave.Output(), moved) > 0;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(told) << slave.Output();
  EXPECT_LT(v40ZQ_Lock(held.h, w, 3), 0) << "the session went on under another location";
  // A session made now works on the new master's locks, record 1 included.
  EXPECT_EQ(pair.LockInNewSession(t), 0) << pair.Output();
}

}  // namespace
}  // namespace velmorix::testing
