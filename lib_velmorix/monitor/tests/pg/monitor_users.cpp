// The monitor's user list and kill against live application sessions on the
// PostgreSQL fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib_common/opcodes.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/monitor/tests/monitorclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

using namespace velmorix::testing;

namespace {

const DbFixture& Db() { return DbFixture::Get("pg"); }

// Thread ids of the application sessions in a user list (fields end in 0x02,
// records in 0x01). A server task listed while it runs (the shared temporary
// tables clean-up after an environment's first connection) has no user and
// is left out.
// The records of the application sessions, each as its fields.
std::vector<std::vector<std::string>> Records(const std::string& list) {
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\x01', at);
    if (end == std::string::npos) end = list.size();
    std::vector<std::string> fields;
    for (size_t f = at; f < end;) {
      size_t next = list.find('\x02', f);
      if (next == std::string::npos || next > end) next = end;
      fields.push_back(list.substr(f, next - f));
      f = next + 1;
    }
    if (fields.size() > 1 && !fields[1].empty()) out.push_back(fields);
    at = end + 1;
  }
  return out;
}

std::vector<std::string> Threads(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\x01', at);
    if (end == std::string::npos) end = list.size();
    const std::string rec = list.substr(at, end - at);
    const size_t idEnd = rec.find('\x02');
    const bool hasUser = idEnd != std::string::npos && idEnd + 1 < rec.size() && rec[idEnd + 1] != '\x02';
    if (!rec.empty() && hasUser) out.push_back(rec.substr(0, idEnd));
    at = end + 1;
  }
  return out;
}

// A server on the fixture whose monitor login is admin/pw; `general` adds
// lines to [General].
std::string ServerIni(const std::string& general = "") {
  velmorix::tString cipher;
  WriteEncryptedPassword(velmorix::tString("pw"), cipher);
  const DbFixture& db = Db();
  return "[General]\nThreadMin=4\nODBC30=1\nuser=admin\npassword=\\\\" + std::string(cipher.Str()) + "\n" + general +
         "[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\nConnectionMode=2\n"
         "ConnectionString=DSN=" +
         db.dsn + ";UID=" + db.user + ";PWD=" + db.password + "\n";
}

TEST(MonitorUsers, ListsLiveSessionsAndKillsOne) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tServerProcess server(ServerIni(), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  tProtoClient a, b;
  tProtoClient::tLogin l;
  l.environment = "POSTGRES/VMX";
  std::string text;
  ASSERT_TRUE(a.Open(server.port));
  ASSERT_EQ(a.Login(l, &text), 0) << text;
  ASSERT_TRUE(b.Open(server.port));
  ASSERT_EQ(b.Login(l, &text), 0) << text;

  tMonitorPeer m;
  ASSERT_EQ(m.Open(server.port, "20240224-20240301"), 0);
  ASSERT_EQ(m.Login("admin", "pw"), 0);
  std::string list;
  auto users = [&](msint& count) {
    m.c.Begin(64);
    EXPECT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
    m.c.buf.ReadInt(count);
    list = m.String();
    return Threads(list);
  };
  msint count = 0;
  std::vector<std::string> threads;
  // A session's environment and database session reach its record just after
  // its connect reply: both sessions are waited for with them.
  auto started = [&] {
    if (threads.size() < 2) return false;
    for (const auto& f : Records(list))
      if (f.size() < 8 || f[6].empty() || f[7].empty()) return false;
    return true;
  };
  for (int i = 0; i < 100 && !started(); ++i) {
    threads = users(count);
    if (!started()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(count, 2);
  // Each session shows its kind and environment and the database session
  // behind it, a live backend.
  for (const auto& f : Records(list)) {
    ASSERT_EQ(f.size(), 18u);
    EXPECT_EQ(f[6], "POSTGRES/VMX");
    const size_t blank = f[7].rfind(' ');
    ASSERT_TRUE(f[7].size() > 2 && f[7].front() == '(' && f[7].back() == ')' && blank != std::string::npos) << f[7];
    const std::string pid = f[7].substr(blank + 1, f[7].size() - blank - 2);
    int status = 0;
    EXPECT_EQ(Db().Query("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid, &status), "1") << f[7];
  }

  m.c.Begin(70).WriteString((" " + threads[0] + " ").c_str());
  ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
  msint rc = -1;
  m.c.buf.ReadInt(rc);
  EXPECT_EQ(rc, 0);
  // The killed session is closed; one of the two clients sees it.
  const bool aClosed = a.ClosedWithin(5000) || b.ClosedWithin(5000);
  EXPECT_TRUE(aClosed);
  for (int i = 0; i < 30 && threads.size() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    threads = users(count);
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(server.Output().find("KILLUSER - Thread (" + threads[0] + ") NOT FOUND"), std::string::npos);
  // A thread id nobody has still answers 0, and is logged.
  m.c.Begin(70).WriteString("999999999");
  ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
  m.c.buf.ReadInt(rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(server.WaitFor("KILLUSER - Thread (999999999) NOT FOUND OR TERMINATED.", 3000)) << server.Output();
}

}  // namespace

namespace {

// The application sessions the monitor lists, once `want` of them show.
std::vector<std::string> WaitForSessions(tMonitorPeer& m, size_t want, msint* count = nullptr) {
  std::vector<std::string> threads;
  for (int i = 0; i < 30; ++i) {
    m.c.Begin(64);
    EXPECT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
    msint n = -1;
    m.c.buf.ReadInt(n);
    if (count) *count = n;
    threads = Threads(m.String());
    if (threads.size() == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return threads;
}

msint16 SqlExec(tProtoClient& c, const std::string& sql) {
  auto& b = c.Begin(OP_SQLEXEC);
  b.WriteByte(0);  // not enciphered
  b.WriteString(sql.c_str());
  return c.Call();
}

// A trace request (66 to 69) for the session `thread`: its code (66 an
// int32, 67 and 69 an int16 before their fields), or the count of 68.
int Trace(tMonitorPeer& m, msint16 op, const std::string& thread, msint maxLen = -1, const std::string& slave = "") {
  m.c.Begin(op).WriteString(thread.c_str());
  if (op == 69) m.c.buf.WriteInt(maxLen);
  if (!slave.empty()) m.c.buf.WriteString(slave.c_str());
  if (!m.c.SendFrame() || !m.c.ReceiveFrame()) return 1;
  if (op == 66) {
    msint rc = 1;
    m.c.buf.ReadInt(rc);
    return rc;
  }
  msint16 rc = 1;
  m.c.buf.ReadInt16(rc);
  return rc;
}

// A server on the fixture with one application session `a`.
struct tOneSession {
  explicit tOneSession(const std::string& general = "")
      : server(ServerIni(general), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM) {
    login.environment = "POSTGRES/VMX";
  }
  // Starts the server, logs the session in and the monitors in as the
  // administrator; answers the session's thread id, "" when a step failed.
  std::string Start(std::initializer_list<tMonitorPeer*> monitors) {
    if (!server.Start()) {
      ADD_FAILURE() << server.Output();
      return "";
    }
    std::string text;
    if (!a.Open(server.port) || a.Login(login, &text) != 0) {
      ADD_FAILURE() << "session login: " << text;
      return "";
    }
    for (tMonitorPeer* m : monitors) {
      if (m->Open(server.port, "20240224-20240301") != 0 || m->Login("admin", "pw") != 0) {
        ADD_FAILURE() << "monitor login";
        return "";
      }
    }
    const std::vector<std::string> threads = WaitForSessions(**monitors.begin(), 1);
    if (threads.size() != 1) {
      ADD_FAILURE() << threads.size() << " sessions listed";
      return "";
    }
    return threads[0];
  }
  tServerProcess server;
  tProtoClient::tLogin login;
  tProtoClient a;
};

// A session's trace is its starter's alone: another monitor can neither
// take it over, read it nor switch it off; the count is capped; the starter's
// leaving switches it off.
TEST(MonitorUsers, TraceBelongsToTheMonitorThatStartedIt) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tOneSession s("MonitorMaxTraceCount=2\n");
  tMonitorPeer owner, other;
  const std::string t = s.Start({&owner, &other});
  ASSERT_NE(t, "");

  EXPECT_EQ(Trace(owner, 66, "999999999"), -19);  // no such session
  ASSERT_EQ(Trace(owner, 66, " " + t + " "), 0);
  EXPECT_EQ(Trace(other, 66, t), -19);
  EXPECT_EQ(Trace(other, 68, t), 0);  // the count alone
  EXPECT_EQ(Trace(other, 69, t, 100), -19);
  EXPECT_EQ(Trace(other, 67, t), 0);  // answered, but not the other's to stop
  EXPECT_EQ(other.String(), "");

  EXPECT_EQ(Trace(owner, 68, t), 2);  // the starting entries alone are more than the cap
  ASSERT_EQ(Trace(owner, 69, t, 10), 0);
  double elapsed = -1;
  owner.c.buf.ReadDouble(elapsed);
  EXPECT_EQ(owner.String(), "(SetThread");
  ASSERT_EQ(Trace(owner, 69, t), 0);  // no maximum: the whole entry
  owner.c.buf.ReadDouble(elapsed);
  EXPECT_GT(owner.String().size(), 10u);
  ASSERT_EQ(Trace(owner, 67, t), 0);
  EXPECT_NE(owner.String().find("Trace Total Timer"), std::string::npos);
  EXPECT_EQ(Trace(owner, 69, t, 10), -19);
  EXPECT_EQ(Trace(owner, 68, t), 0);

  // Traced again and left without a stop: the leaving switches it off.
  ASSERT_EQ(Trace(owner, 66, t), 0);
  owner.c.Begin(254);
  ASSERT_TRUE(owner.c.SendFrame());
  EXPECT_TRUE(owner.c.ClosedWithin(3000));
  int rc = -19;
  for (int i = 0; i < 30 && rc != 0; ++i) {
    rc = Trace(other, 66, t);
    if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(rc, 0);
}

// A thread id that is not exactly a session's number names no session: a
// kill or a trace of it reaches none, not a session whose number it starts
// with or wraps to.
TEST(MonitorUsers, AnIdThatIsNotASessionsNumberReachesNoSession) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tOneSession s;
  tMonitorPeer m;
  const std::string t = s.Start({&m});
  ASSERT_NE(t, "");
  tProtoClient& a = s.a;
  const std::string wrapped = std::to_string(std::stoull(t) + (1ull << 32));
  for (const std::string& id : {t + "x", t + " 1", wrapped, "+" + t, "-" + t, std::string("")}) {
    EXPECT_EQ(Trace(m, 66, id), -19) << id;
    m.c.Begin(70).WriteString(id.c_str());
    ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
    msint rc = -1;
    m.c.buf.ReadInt(rc);
    EXPECT_EQ(rc, 0) << id;  // answered as a session not found
    EXPECT_FALSE(a.ClosedWithin(1000)) << id;
  }
  EXPECT_EQ(WaitForSessions(m, 1).size(), 1u);
  EXPECT_EQ(SqlExec(a, "SELECT 1"), 0);
}

// Request 154 switches the user list to the slave list (none here) and
// back; request 82 stops and restarts new client connections.
TEST(MonitorUsers, ScopeAndConnectionSwitch) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tOneSession s;
  tMonitorPeer m;
  ASSERT_NE(s.Start({&m}), "");
  msint count = -1;
  ASSERT_EQ(WaitForSessions(m, 1, &count).size(), 1u);
  EXPECT_EQ(count, 1);
  for (msbyte all : {msbyte(0), msbyte(1)}) {
    m.c.Begin(154).WriteByte(all);
    ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
    EXPECT_EQ(m.c.buf.Length(), 4 + 4);  // an int32 answer
    msint rc = -1;
    m.c.buf.ReadInt(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(WaitForSessions(m, all ? 1 : 0, &count).size(), all ? 1u : 0u) << int(all);
    EXPECT_EQ(count, all ? 1 : 0) << int(all);
  }

  auto connections = [&]() {
    m.c.Begin(83);
    EXPECT_EQ(m.c.Call(), 0);
    msbyte on = 9;
    m.c.buf.ReadByte(on);
    return int(on);
  };
  for (msint16 state : {msint16(0), msint16(1)}) {
    m.c.Begin(82).WriteInt16(state);
    ASSERT_EQ(m.c.Call(), 0);
    EXPECT_EQ(connections(), state);
    tProtoClient b;
    std::string text;
    ASSERT_TRUE(b.Open(s.server.port));
    EXPECT_EQ(b.Login(s.login, &text) == 0, state == 1) << state << " " << text;
  }
}

// A master serves the trace and kill requests of a session on one of its
// slaves through its link to that slave; the master's monitor leaving
// switches the slave's trace off; a slave it does not know answers -19.
TEST(MonitorUsers, MasterRelaysTracesAndKillsToTheSlaveOfTheSession) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  velmorix::tString cipher;
  WriteEncryptedPassword(velmorix::tString("pw"), cipher);
  tServerProcess master("[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.1\nuser=admin\npassword=\\\\" +
                            std::string(cipher.Str()) + "\n",
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(master.Start()) << master.Output();
  tServerProcess slave(
      ServerIni("Mode=SLAVE\nMasterServer=127.0.0.1\nMasterPort=" + std::to_string(master.port) + "\n"),
      VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(slave.Start()) << slave.Output();
  ASSERT_TRUE(slave.WaitFor("[VELMORIX] Master Mode = MASTER", 10000)) << slave.Output();
  tProtoClient a;
  tProtoClient::tLogin l;
  l.environment = "POSTGRES/VMX";
  std::string text;
  ASSERT_TRUE(a.Open(slave.port));
  ASSERT_EQ(a.Login(l, &text), 0) << text;
  tMonitorPeer own, mm, other;
  ASSERT_EQ(own.Open(slave.port, "20240224-20240301"), 0);
  ASSERT_EQ(own.Login("admin", "pw"), 0);
  for (tMonitorPeer* m : {&mm, &other}) {
    ASSERT_EQ(m->Open(master.port, "20240224-20240301"), 0);
    ASSERT_EQ(m->Login("admin", "pw"), 0);
  }
  const std::vector<std::string> threads = WaitForSessions(own, 1);
  ASSERT_EQ(threads.size(), 1u);
  const std::string t = threads[0];
  const std::string name = "127.0.0.1:" + std::to_string(slave.port);

  ASSERT_EQ(Trace(mm, 66, t, -1, name), 0) << master.Output();
  EXPECT_EQ(Trace(own, 66, t), -19);  // the master's link holds it
  EXPECT_GT(Trace(mm, 68, t, -1, name), 0);
  ASSERT_EQ(Trace(mm, 69, t, 10, name), 0);
  double elapsed = -1;
  mm.c.buf.ReadDouble(elapsed);
  EXPECT_EQ(mm.String(), "(SetThread");
  ASSERT_EQ(Trace(mm, 67, t, -1, name), 0);
  ASSERT_EQ(Trace(own, 66, t), 0);  // stopped on the slave
  ASSERT_EQ(Trace(own, 67, t), 0);

  // A slave the master does not know.
  const std::string unknown = "127.0.0.1:" + std::to_string(master.port);
  for (msint16 op : {66, 67, 68, 69}) EXPECT_EQ(Trace(other, op, t, 10, unknown), -19) << op;
  EXPECT_FALSE(a.ClosedWithin(200));

  // Traced through the master and left without a stop.
  ASSERT_EQ(Trace(mm, 66, t, -1, name), 0);
  mm.c.Begin(254);
  ASSERT_TRUE(mm.c.SendFrame());
  EXPECT_TRUE(mm.c.ClosedWithin(3000));
  int rc = -19;
  for (int i = 0; i < 30 && rc != 0; ++i) {
    rc = Trace(own, 66, t);
    if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Trace(own, 67, t), 0);

  auto killOnSlave = [&](const std::string& id, int port) {
    other.c.Begin(153).WriteString(id.c_str());
    other.c.buf.WriteString("127.0.0.1");
    other.c.buf.WriteInt(port);
    EXPECT_TRUE(other.c.SendFrame() && other.c.ReceiveFrame());
    msint answer = 1;
    other.c.buf.ReadInt(answer);
    return answer;
  };
  EXPECT_EQ(killOnSlave(t, master.port), -19);  // not a slave
  EXPECT_FALSE(a.ClosedWithin(500));
  EXPECT_EQ(killOnSlave(t, slave.port), 0);
  EXPECT_TRUE(a.ClosedWithin(5000));
}

}  // namespace
