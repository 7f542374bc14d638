// A master, its mirror and two slaves as four server processes; applications
// on the slaves take numbers and hold record locks through libskorv.so while
// the master is killed. Numbers and locks are checked from the clients' own
// records and answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/pg/skorvpg.h"
#include "lib_common/storedpwd.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

std::string PairIni(const tServerProcess& self, int partnerPort) {
  return "[General]\nMode=MASTER\nThreadMin=6\nLockPeerServers=127.0.0.1\nMirrorServer=127.0.0.1\nMirrorPort=" +
         std::to_string(partnerPort) + "\n[NUMBERINGSERVER]\nDBNUMBERPATH=" + self.dir + "\n";
}

std::string SlaveIni(int master, int mirror, const std::string& extra = "") {
  return ServerIni(FixtureConnection(), extra,
                   "ThreadMin=6\nMode=SLAVE\nMasterServer=127.0.0.1\nMasterPort=" + std::to_string(master) +
                       "\nMirrorServer=127.0.0.1\nMirrorPort=" + std::to_string(mirror) + "\n");
}

// One numbering connection of an application.
struct tNumConn {
  H_Zix h;
  short rc;
  tNumConn(int port, short fromPort) : h(v40ZQ_GetNumberClient(short(port))) {
    rc = v40ZQ_ConnectNumberClient(h, const_cast<char*>("127.0.0.1"), fromPort, const_cast<char*>("DSN"), 77);
  }
  ~tNumConn() { v40ZQ_ReleaseNumberClient(h); }
  std::string Cmd(short cmd, const std::string& parm) {
    char* answer = nullptr;
    const short c = v40ZQ_NumberCommand(h, cmd, parm.c_str(), &answer);
    std::string s = answer ? answer : "";
    v40ZQ_FreeMem(answer);
    return c == 0 ? s : "rc " + std::to_string(c);
  }
  // Takes a number and confirms it: the value once both were answered 0.
  std::string TakeAndConfirm() {
    const std::string got = Cmd(15, "DSN|ORDERS");
    if (got.rfind("0,", 0) != 0) return "";
    const std::string v = got.substr(2);
    return Cmd(16, "DSN|ORDERS," + v) == "0" ? v : "";
  }
};

TEST(SkorvMirror, MasterKilledMirrorKeepsNumbersAndLocks) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tServerProcess a("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  tServerProcess b("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  tServerProcess s1("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  tServerProcess s2("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(a.dir + "velmorix.ini") << PairIni(a, b.port);
  std::ofstream(b.dir + "velmorix.ini") << PairIni(b, a.port);
  std::ofstream(s1.dir + "velmorix.ini") << SlaveIni(a.port, b.port);
  std::ofstream(s2.dir + "velmorix.ini") << SlaveIni(a.port, b.port);

  std::mutex mu;
  std::vector<std::string> confirmed;  // every value the applications were told is theirs
  ASSERT_TRUE(a.Start()) << a.Output();
  {
    // Numbers taken before the mirror exists reach it with its copy.
    tNumConn n(a.port, 900);
    ASSERT_EQ(n.rc, 0) << a.Output();
    ASSERT_EQ(n.Cmd(14, "DSN|ORDERS,00001"), "0");
    for (int i = 0; i < 3; ++i) confirmed.push_back(n.TakeAndConfirm());
    ASSERT_EQ(n.Cmd(15, "DSN|ORDERS"), "0,00004");
    ASSERT_EQ(n.Cmd(17, "DSN|ORDERS,00004"), "0");  // back to the free list
  }
  ASSERT_TRUE(b.Start()) << b.Output();
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET 0:RELEASELOCKSYNC OK", 25000)) << b.Output() << a.Output();
  EXPECT_NE(b.Output().find("*** NUMBERING CONTROL LOADED ***"), std::string::npos) << b.Output();
  ASSERT_TRUE(s1.Start()) << s1.Output();
  ASSERT_TRUE(s2.Start()) << s2.Output();

  // Record locks of sessions on both slaves.
  const std::string t = MakeTable("mirror", 5);
  tConn c1(s1.port), c2(s2.port);
  ASSERT_EQ(c1.rc, 0) << s1.Output() << a.Output();
  ASSERT_EQ(c2.rc, 0) << s2.Output();
  const H_File w1 = c1.Open(t), w2 = c2.Open(t);
  ASSERT_GT(w1, 0);
  ASSERT_GT(w2, 0);
  ASSERT_EQ(v40ZQ_Lock(c1.h, w1, 1), 0) << s1.Output();
  ASSERT_EQ(v40ZQ_Lock(c2.h, w2, 2), 0);
  EXPECT_EQ(v40ZQ_Lock(c2.h, w2, 1), -31);

  // Two applications per slave take and confirm numbers without pause.
  std::atomic<bool> killed{false}, stop{false};
  std::map<int, int> afterKill;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    const int port = i < 2 ? s1.port : s2.port;
    workers.emplace_back([&, i, port] {
      tNumConn n(port, short(1000 + i));
      if (n.rc != 0) return;
      while (!stop) {
        const bool late = killed;
        const std::string v = n.TakeAndConfirm();
        if (v.empty()) continue;
        std::lock_guard<std::mutex> g(mu);
        confirmed.push_back(v);
        if (late) ++afterKill[i];
      }
    });
  }
  auto countAll = [&](int atLeast) {
    std::lock_guard<std::mutex> g(mu);
    if (!killed) return int(confirmed.size()) >= atLeast;
    for (int i = 0; i < 4; ++i)
      if (afterKill[i] < atLeast) return false;
    return true;
  };
  ASSERT_TRUE(WaitFor([&] { return countAll(40); }, 30000)) << s1.Output();
  kill(a.pid, SIGKILL);
  killed = true;
  ASSERT_TRUE(b.WaitFor("MIRROR NOW ARE THE NEW MASTER", 30000)) << b.Output();
  // Every application goes on taking numbers from the new master.
  const bool goOn = WaitFor([&] { return countAll(10); }, 90000);
  stop = true;
  for (auto& w : workers) w.join();
  ASSERT_TRUE(goOn) << s1.Output() << b.Output();

  // Unique, and none of them held or free again on the new master.
  std::set<std::string> unique(confirmed.begin(), confirmed.end());
  EXPECT_EQ(unique.size(), confirmed.size()) << "a confirmed number was handed out twice";
  EXPECT_EQ(unique.count(""), 0u);
  {
    tNumConn n(b.port, 901);
    ASSERT_EQ(n.rc, 0);
    const std::string used = n.Cmd(18, "DSN");
    for (const std::string& v : unique) EXPECT_EQ(used.find("=" + v + "\n"), std::string::npos) << v << " came back";
    const std::string next = n.TakeAndConfirm();
    EXPECT_EQ(unique.count(next), 0u) << next;
  }

  // The locks the slaves' sessions held on the master are held on the mirror,
  // and those sessions go on.
  EXPECT_EQ(v40ZQ_Lock(c2.h, w2, 1), -31) << "MIRROR:\n" << b.Output() << "SLAVE 1:\n" << s1.Output();
  EXPECT_EQ(v40ZQ_Lock(c1.h, w1, 2), -31) << "SLAVE 2:\n" << s2.Output();
  EXPECT_EQ(v40ZQ_UnLock(c1.h, w1, 1), 0);
  EXPECT_EQ(v40ZQ_Lock(c2.h, w2, 1), 0);
  EXPECT_EQ(v40ZQ_Lock(c1.h, w1, 3), 0);
  v40ZQ_Close(c1.h, w1);
  v40ZQ_Close(c2.h, w2);
  Psql("DROP TABLE IF EXISTS " + t);
}

// An unlock on its way to the master when the master dies is carried to the
// mirror that takes over: the application is told it is unlocked, and it is.
TEST(SkorvMirror, UnlockUnderWayWhenTheMasterDiesReachesTheNewMaster) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tServerProcess a("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  tServerProcess b("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  tServerProcess s1("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(a.dir + "velmorix.ini") << PairIni(a, b.port);
  std::ofstream(b.dir + "velmorix.ini") << PairIni(b, a.port);
  std::ofstream(s1.dir + "velmorix.ini") << SlaveIni(a.port, b.port);
  ASSERT_TRUE(a.Start()) << a.Output();
  ASSERT_TRUE(b.Start()) << b.Output();
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET 0:RELEASELOCKSYNC OK", 25000)) << b.Output() << a.Output();
  ASSERT_TRUE(s1.Start()) << s1.Output();

  const std::string t = MakeTable("unlockdies", 3);
  tConn c1(s1.port), c2(s1.port);
  ASSERT_EQ(c1.rc, 0) << s1.Output();
  ASSERT_EQ(c2.rc, 0) << s1.Output();
  const H_File w1 = c1.Open(t), w2 = c2.Open(t);
  ASSERT_GT(w1, 0);
  ASSERT_GT(w2, 0);
  ASSERT_EQ(v40ZQ_Lock(c1.h, w1, 1), 0) << s1.Output();
  ASSERT_EQ(v40ZQ_Lock(c2.h, w2, 1), -31);

  // The master stops answering; the unlock waits for its reply, and the
  // master dies under it.
  ASSERT_EQ(kill(a.pid, SIGSTOP), 0);
  short unlocked = 1;
  std::thread unlock([&] { unlocked = v40ZQ_UnLock(c1.h, w1, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(a.pid, SIGKILL);
  ASSERT_TRUE(b.WaitFor("MIRROR NOW ARE THE NEW MASTER", 30000)) << b.Output();
  unlock.join();
  char error[2048] = "";
  v40ZQ_GetError(c1.h, error, short(sizeof error - 1));
  EXPECT_EQ(unlocked, 0) << error << "\nSLAVE:\n" << s1.Output();
  // Not held any more: the other session takes it.
  EXPECT_TRUE(WaitFor([&] { return v40ZQ_Lock(c2.h, w2, 1) == 0; }, 30000))
      << "MIRROR:\n" << b.Output() << "SLAVE:\n" << s1.Output();
  v40ZQ_Close(c1.h, w1);
  v40ZQ_Close(c2.h, w2);
  Psql("DROP TABLE IF EXISTS " + t);
}

// The master's monitor sees and reaches the sessions of its slaves.
TEST(SkorvMirror, MasterListsAndKillsSessionsOfItsSlave) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  velmorix::tString cipher;
  WriteEncryptedPassword(velmorix::tString("pw"), cipher);
  const std::string login = "user=admin\npassword=\\\\" + std::string(cipher.Str()) + "\n";
  tServerProcess a("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  tServerProcess s("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(a.dir + "velmorix.ini") << "[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.1\n" + login;
  std::ofstream(s.dir + "velmorix.ini")
      << ServerIni(FixtureConnection(), "",
                   "ThreadMin=6\nMode=SLAVE\nMasterServer=127.0.0.1\nMasterPort=" + std::to_string(a.port) + "\n" +
                       login);
  ASSERT_TRUE(a.Start()) << a.Output();
  ASSERT_TRUE(s.Start()) << s.Output();
  tConn c(s.port);
  ASSERT_EQ(c.rc, 0) << s.Output();

  H_Zix m = ZQ_GetManager(short(a.port));
  ASSERT_EQ(ZQ_ConnectManager(m, const_cast<char*>("127.0.0.1")), 0);
  ASSERT_EQ(ZQ_SetAuthentication(m, "admin", "pw"), 0);
  const std::string where = "127.0.0.1:" + std::to_string(s.port);
  // The session's record: its thread first, its user second (the slave's own
  // tasks are listed too), its slave in the seventeenth field.
  auto sessionThere = [&] {
    std::string thread;
    char* list = nullptr;
    int count = 0;
    if (ZQ_InfoManager2(m, &list, &count) != 0 || !list) return thread;
    const std::string all(list);
    v40ZQ_FreeMem(list);
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find('\x01', at);
      if (end == std::string::npos) end = all.size();
      std::vector<std::string> f;
      size_t p = at;
      for (size_t q; (q = all.find('\x02', p)) != std::string::npos && q < end; p = q + 1) f.push_back(all.substr(p, q - p));
      if (f.size() > 16 && f[1] == "tester" && f[16] == where && count >= 1) thread = f[0];
      at = end + 1;
    }
    return thread;
  };
  std::string thread;
  ASSERT_TRUE(WaitFor([&] { return !(thread = sessionThere()).empty(); }, 20000)) << a.Output();
  // The lock peers' own list names the slave and its monitor link.
  ASSERT_EQ(ZQ_SetMonitorAll(m, 0), 0);
  char* peers = nullptr;
  int n = 0;
  ASSERT_EQ(ZQ_InfoManager2(m, &peers, &n), 0);
  const std::string peerText = peers ? peers : "";
  v40ZQ_FreeMem(peers);
  EXPECT_NE(peerText.find("Velmorix Slave (Monitor Ok)"), std::string::npos) << peerText;
  EXPECT_NE(peerText.find(where), std::string::npos);

  // Information code 8: the slave's round trip to its master, over its own
  // monitor link to it.
  char ping[64] = "";
  EXPECT_GE(v40ZQ_GetInfo(c.h, 8, ping, 0, sizeof ping), 0);
  EXPECT_GE(atoi(ping), 0) << ping;
  EXPECT_TRUE(s.WaitFor("[VELMORIX] Master Mode = MASTER", 15000)) << s.Output();

  // A trace started through the master reaches the session on the slave; a
  // monitor client that leaves without stopping it leaves it switched off.
  {
    char* id = const_cast<char*>(thread.c_str());
    char* at = const_cast<char*>(where.c_str());
    H_Zix t = ZQ_GetManager(short(a.port));
    ASSERT_EQ(ZQ_ConnectManager(t, const_cast<char*>("127.0.0.1")), 0);
    ASSERT_EQ(ZQ_SetAuthentication(t, "admin", "pw"), 0);
    ASSERT_EQ(ZQ_StartTraceManager2(t, id, at), 0) << thread;
    EXPECT_NE(ZQ_StartTraceManager2(m, id, at), 0) << "one owner at a time";
    ASSERT_GT(ZQ_GetTraceCount2(t, id, at), 0);
    char entry[4096] = "";
    double elapsed = -1;
    ASSERT_EQ(ZQ_GetTrace2(t, id, at, entry, sizeof entry - 1, &elapsed), 0);
    EXPECT_EQ(std::string(entry).rfind("(SetThreadTrace) -- Running at ", 0), 0u) << entry;
    ZQ_DisconnectManager(t);
    ZQ_ReleaseManager(t);
    EXPECT_TRUE(WaitFor([&] { return ZQ_StartTraceManager2(m, id, at) == 0; }, 10000)) << a.Output();
    char info[4006] = "";
    EXPECT_EQ(ZQ_StopTraceManager2(m, id, at, info), 0);
  }

  // A kill sent to the master ends the session on the slave.
  EXPECT_EQ(ZQ_KillUser2(m, const_cast<char*>(thread.c_str()), const_cast<char*>("127.0.0.1"), s.port), 0);
  ASSERT_EQ(ZQ_SetMonitorAll(m, 1), 0);
  EXPECT_TRUE(WaitFor([&] { return sessionThere().empty(); }, 20000)) << s.Output();
  // A slave the master does not know is refused.
  EXPECT_EQ(ZQ_KillUser2(m, const_cast<char*>(thread.c_str()), const_cast<char*>("127.0.0.9"), s.port), -19);
  ZQ_DisconnectManager(m);
  ZQ_ReleaseManager(m);
}

}  // namespace
}  // namespace velmorix::testing
