// End to end, against the real PostgreSQL fixture and the server program:
// connection pools, the pulse during long calls, per-session trace files,
// SQL replay, the summary report and the shared temporary-table clean-up.
// Each test runs a server of its own, with the settings it is about.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

const DbFixture& Db() { return DbFixture::Get("pg"); }

std::string Psql(const std::string& sql) {
  int status = 0;
  std::string out = Db().Query(sql, &status);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A server whose environment `env` carries the extra keys; clean-up jobs
// stay off unless a test asks for them.
std::unique_ptr<tServerProcess> Server(const std::string& general, const std::string& env,
                                       const std::string& keys, const std::string& extraConn = "") {
  const DbFixture& db = Db();
  std::string ini = "[General]\nThreadMin=4\nODBC30=1\n" + general + "[POSTGRES]\nClientLibrary=libodbc.so.2\n" +
                    "[POSTGRES/" + env + "]\nConnectionMode=2\nConnectionString=DSN=" + db.dsn + ";UID=" + db.user +
                    ";PWD=" + db.password + extraConn + "\n" + keys;
  if (keys.find("CheckSharedTempInterval") == std::string::npos) ini += "CheckSharedTempInterval=0\n";
  return std::make_unique<tServerProcess>(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
}

std::unique_ptr<tProtoClient> Session(tServerProcess& s, const std::string& env, bool big = false) {
  auto c = std::make_unique<tProtoClient>(big);
  EXPECT_TRUE(c->Open(s.port));
  tProtoClient::tLogin l;
  l.environment = "POSTGRES/" + env;
  std::string text;
  EXPECT_EQ(c->Login(l, &text), 0) << text << s.Output();
  return c;
}

void Disconnect(tProtoClient& c) {
  c.Begin(OP_DISCONNECT);
  c.SendFrame();
  EXPECT_TRUE(c.ClosedWithin(5000));
}

// Every first group of the pattern in the server's output, in order.
std::vector<std::string> Matches(tServerProcess& s, const std::string& pattern) {
  std::vector<std::string> out;
  const std::string text = s.Output();
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

bool WaitUntil(const std::function<bool()>& done, int ms = 15000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

class ServicesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
  }
};

TEST_F(ServicesE2E, PoolConnectsBeforeAnyClientAndHandsTheLastStoredOneBack) {
  auto s = Server("POOLS=postgres/vmxpool\n", "VMXPOOL", "UseDBPool=1\nDBPoolMin=2\nDBPoolInfo=1\n");
  ASSERT_TRUE(s->Start()) << s->Output();
  const std::string stored = R"(\[DBPOOL\] Pool \[VMXPOOL\] Stored Connection \[(\d+)\])";
  const std::string taken = R"(\[DBPOOL\] Pool \[VMXPOOL\] Retrieve connection \[(\d+)\])";
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 2; })) << s->Output();
  auto first = Matches(*s, stored);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + first[0] + "," + first[1] + ")"), "2");
  EXPECT_TRUE(WaitUntil(
      [&] { return s->Output().find("[DBPOOL] Pool [VMXPOOL] Instances [2] Min [2] Max [10] TimeOut [60]") !=
                   std::string::npos; }))
      << s->Output();

  // The session takes the connection stored last; the job refills behind it.
  auto a = Session(*s, "VMXPOOL");
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, taken).size() == 1; })) << s->Output();
  const std::string used = Matches(*s, taken)[0];
  EXPECT_EQ(used, first[1]);
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 3; })) << s->Output();
  Disconnect(*a);
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 4; })) << s->Output();
  EXPECT_EQ(Matches(*s, stored).back(), used) << "the session's connection went back to the pool";

  // The next session gets that same backend, so no connect and no check-up.
  auto b = Session(*s, "VMXPOOL");
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, taken).size() == 2; })) << s->Output();
  EXPECT_EQ(Matches(*s, taken)[1], used);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + used), "1");
  Disconnect(*b);
}

TEST_F(ServicesE2E, PoolClosesIdleConnectionsAboveItsMinimum) {
  auto s = Server("POOLS=POSTGRES/VMXIDLE\n", "VMXIDLE", "UseDBPool=1\nDBPoolMin=1\nDBPoolTimeOut=1\nDBPoolInfo=1\n");
  ASSERT_TRUE(s->Start()) << s->Output();
  const std::string stored = R"(\[DBPOOL\] Pool \[VMXIDLE\] Stored Connection \[(\d+)\])";
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 1; })) << s->Output();
  auto a = Session(*s, "VMXIDLE");
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 2; })) << s->Output();
  auto b = Session(*s, "VMXIDLE");
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 3; })) << s->Output();
  Disconnect(*a);
  Disconnect(*b);
  // Three stored; the two beyond the minimum go once idle, the newest stays.
  const std::string dropped = R"((\[DBPOOL\] Disconnected \[VMXIDLE\] due inactive timeout \(\d+ s\.\)))";
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, dropped).size() >= 2; })) << s->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Matches(*s, dropped).size(), 2u) << s->Output();
  EXPECT_NE(s->Output().find("[DBPOOL] Pool [VMXIDLE] Instances [1] Min [1] Max [10] TimeOut [1]"), std::string::npos);
}

// A minimum above the maximum fills the pool to the maximum only: beyond it
// each new connection would be closed as it was stored, and made again at
// once, without end and without the job reaching its other pools.
TEST_F(ServicesE2E, PoolWithItsMinimumAboveItsMaximumFillsToTheMaximum) {
  auto s = Server("POOLS=POSTGRES/VMXCAP\n", "VMXCAP", "DBPoolMin=3\nDBPoolMax=1\nDBPoolInfo=1\n");
  ASSERT_TRUE(s->Start()) << s->Output();
  const std::string summary = "[DBPOOL] Pool [VMXCAP] Instances [1] Min [3] Max [1] TimeOut [60]";
  ASSERT_TRUE(WaitUntil([&] { return s->Output().find(summary) != std::string::npos; }, 5000)) << s->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(Matches(*s, R"((\[DBPOOL\] Pool \[VMXCAP\] Creating new pool connection))").size(), 1u) << s->Output();
}

TEST_F(ServicesE2E, PoolOfAnUnreachableDatabaseKeepsRetrying) {
  // A port nobody listens on: every attempt fails at once.
  auto s = Server("POOLS=POSTGRES/VMXDOWN\n", "VMXDOWN", "DBPoolMin=1\n", ";Port=1");
  ASSERT_TRUE(s->Start()) << s->Output();
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, R"((\[DBPOOL\] CONNECT ERROR \(POSTGRES/VMXDOWN\)))").size() >= 2; }))
      << s->Output();
}

// The keys that reach the fixture's database, for a section of its own.
std::string FixtureConnection(const std::string& extraConn = "") {
  const DbFixture& db = Db();
  return "ConnectionMode=2\nConnectionString=DSN=" + db.dsn + ";UID=" + db.user + ";PWD=" + db.password +
         extraConn + "\nCheckSharedTempInterval=0\n";
}

int Login(tServerProcess& s, const std::string& environment, std::string* text) {
  tProtoClient c;
  EXPECT_TRUE(c.Open(s.port));
  tProtoClient::tLogin l;
  l.environment = environment;
  return c.Login(l, text);
}

TEST_F(ServicesE2E, PoolThatCannotConnectLeavesTheOtherPoolsLookedAfter) {
  tServerProcess s("[General]\nThreadMin=4\nODBC30=1\nPOOLS=POSTGRES/VMXDOWN,POSTGRES/VMXUP\n"
                   "[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMXDOWN]\n" +
                       FixtureConnection(";Port=1") + "DBPoolMin=1\n[POSTGRES/VMXUP]\n" + FixtureConnection() +
                       "DBPoolMin=1\nDBPoolInfo=1\n",
                   VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  EXPECT_TRUE(WaitUntil([&] { return !Matches(s, R"((\[DBPOOL\] Pool \[VMXUP\] Stored Connection))").empty(); }))
      << s.Output();
  EXPECT_TRUE(WaitUntil([&] { return Matches(s, R"((\[DBPOOL\] CONNECT ERROR \(POSTGRES/VMXDOWN\)))").size() >= 2; }))
      << "the failing pool still tries again\n"
      << s.Output();
}

// An environment serves one kind. The pool of another kind for it, made by
// that kind's refused session, stores no connection that would let the next
// session of that kind past the rule.
TEST_F(ServicesE2E, PoolOfAnotherKindServesNoSessionOfATakenEnvironment) {
  tServerProcess s("[General]\nThreadMin=4\nODBC30=1\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMXTWO]\n" +
                       FixtureConnection() + "[ODBC]\nClientLibrary=libodbc.so.2\n[ODBC/VMXTWO]\n" +
                       FixtureConnection() + "UseDBPool=1\nDBPoolMin=1\nDBPoolInfo=1\n",
                   VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  std::string text;
  ASSERT_EQ(Login(s, "POSTGRES/VMXTWO", &text), 0) << text << s.Output();
  EXPECT_EQ(Login(s, "ODBC/VMXTWO", &text), NO_DB_CONNECTION) << text;
  EXPECT_TRUE(WaitUntil([&] {
    return s.Output().find("[DBPOOL] Pool [VMXTWO] not filled: [ERROR] Unable to connect to ODBC/VMXTWO (This "
                           "connection name already used to POSTGRES database).") != std::string::npos;
  })) << s.Output();
  EXPECT_EQ(s.Output().find("[DBPOOL] Pool [VMXTWO] Stored Connection"), std::string::npos) << s.Output();
  EXPECT_EQ(Login(s, "ODBC/VMXTWO", &text), NO_DB_CONNECTION) << text << s.Output();
}

msint16 SqlExec(tProtoClient& c, const std::string& sql) {
  auto& b = c.Begin(OP_SQLEXEC);
  b.WriteByte(0);  // not enciphered
  b.WriteString(sql.c_str());
  return c.Call();
}

// One SQL-replay request with sub-code 'n' (or another); its text answer.
std::string Replay(tProtoClient& c, const std::string& text, msbyte sub = 'n', int len = -2) {
  auto& b = c.Begin(OP_SQLREPLAY);
  b.WriteByte(sub);
  b.WriteInt16(msint16(len == -2 ? int(text.size()) : len));
  b.WriteBuffer(text.data(), msint(text.size()));
  if (!c.SendFrame() || !c.ReceiveFrame()) return "<no reply>";
  if (c.buf.Remaining() == 0) return "<no text>";  // not even the text's NUL
  velmorix::tString answer;
  c.buf.ReadString(answer);
  if (c.buf.ReadFailed()) return "<no text>";
  return answer.Str();
}

TEST_F(ServicesE2E, LongQueryGetsPulseFramesBeforeItsReply) {
  auto s = Server("DBPulse=1\n", "VMXPULSE", "");
  ASSERT_TRUE(s->Start()) << s->Output();
  ASSERT_TRUE(s->WaitFor("[INFO] Start Pulse Thread - Interval 1 s.", 5000)) << s->Output();
  // Pulses come in each session's own byte order.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "other byte order" : "same byte order");
    auto c = Session(*s, "VMXPULSE", big);
    auto& b = c->Begin(OP_QUERY);
    b.WriteByte(0);
    b.WriteString("SELECT pg_sleep(5)");
    ASSERT_TRUE(c->SendFrame());
    int pulses = 0;
    msint16 code = 1;
    for (int frames = 0; frames < 20; ++frames) {
      ASSERT_TRUE(c->ReceiveFrame(15000)) << s->Output();
      c->buf.ReadInt16(code);
      if (code != OP_STILL_RUNNING) break;
      EXPECT_EQ(c->buf.Length(), 6);
      ++pulses;
    }
    EXPECT_EQ(code, 0) << "the real reply follows the pulses";
    EXPECT_GE(pulses, 2) << s->Output();
    // Quick requests after the call see no stray pulse.
    c->Begin(OP_BUILD);
    ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
    velmorix::tString build;
    c->buf.ReadString(build);
    EXPECT_GT(build.Len(), 0);
    // Nor does a session that is quiet for longer than a pass.
    EXPECT_FALSE(c->ReceiveFrame(2500)) << "a pulse after the answer";
  }
  EXPECT_NE(s->Output().find("[DBPULSE] Pulse DBServer "), std::string::npos);
  // The pulse thread ends with the server.
  kill(s->pid, SIGTERM);
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = waitpid(s->pid, nullptr, WNOHANG) == s->pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended) s->pid = -1;
  EXPECT_TRUE(ended) << "the server did not end\n" << s->Output();
}

TEST_F(ServicesE2E, TraceFileIsOwnerOnlyWithItsLinesAndNoPassword) {
  const std::string t = "sx_trace_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (code char(6) NOT NULL DEFAULT ' ')");
  auto s = Server("GlbProfiler=1\n", "VMXTRACE", "UseTraceLog=1\nMaxOperationTimer=0.05\n");
  ASSERT_TRUE(s->Start()) << s->Output();
  auto c = Session(*s, "VMXTRACE");
  EXPECT_EQ(SqlExec(*c, "UPDATE " + t + "\nSET code = code /* PWD=hunter2; */\nWHERE 1 = 0"), 0);
  // Slower than MaxOperationTimer: warned about in the error log.
  EXPECT_EQ(SqlExec(*c, "DO $$BEGIN PERFORM pg_sleep(0.2); END$$"), 0);
  Disconnect(*c);

  std::string name;
  if (DIR* d = opendir(s->dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::regex_match(e->d_name, std::regex(R"(DBTraceLog_\d{8}_\d{6}\.\d{3}_\d+\.log)"))) name = e->d_name;
    closedir(d);
  }
  ASSERT_FALSE(name.empty()) << s->Output();
  struct stat st;
  ASSERT_EQ(stat((s->dir + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string log = velmorix::testing::SlurpFile(s->dir + name);
  EXPECT_NE(log.find("-- Running at "), std::string::npos) << log;
  // The statement's three lines: one full line, two continuations.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[TRACELOG\]\[Thread \d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\]\[[^\]]*\]\[\d+\.\d{3}\] UPDATE )" + t + "\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[TRACELOG\]\[Thread \d+\]\[\.\.\.\]\[\.\.\.\] SET code = code)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[TRACELOG\]\[Thread \d+\]\[\.\.\.\]\[\.\.\.\] WHERE 1 = 0\n)"))) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find(Db().password), std::string::npos);
  std::string out = s->Output();
  EXPECT_NE(out.find("[DBTRACELOG] Thread "), std::string::npos);
  EXPECT_NE(out.find("stored in [" + s->dir + name + "]"), std::string::npos) << out;

  // The summary with the call statistics comes with the shutdown report.
  s->Stop();
  out = s->Output();
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[WARNING\] OP_SQLEXEC Time Exceeded -- Spent 0\.[2-9]\d s\.\nDO \$\$BEGIN)"))) << out;
  EXPECT_NE(out.find("--------------- Application Summary ----"), std::string::npos) << out;
  EXPECT_NE(out.find("Total Connections ............: 1\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(OP_SQLEXEC\.+: 2 +\( \d+\.\d{3} s\.\)\n)"))) << out;
  Psql("DROP TABLE " + t);
}

TEST_F(ServicesE2E, SqlReplayCapturesBetweenItsMarkers) {
  auto s = Server("", "VMXREPLAY", "");
  ASSERT_TRUE(s->Start()) << s->Output();
  auto c = Session(*s, "VMXREPLAY");
  struct Case {
    const char* text;
    msbyte sub;
    int len;
    const char* reply;
  } simple[] = {
      {"", 'n', -2, "SQLREPLAY"}, {"COUNT", 0, -2, ""},     {"nonsense", 'n', -2, ""},
      {"OFF", 'n', -2, "OFF"},    {"COUNT", 'n', -2, "0"},  {"GETBLOCK", 'n', -2, ""},
      {"COUNT", 'n', -1, ""},     {"COUNT", 'n', 900, ""},  {"CountXX", 'n', 5, "0"},
  };
  for (auto& k : simple) EXPECT_EQ(Replay(*c, k.text, k.sub, k.len), k.reply) << k.text << " " << k.len;

  EXPECT_EQ(Replay(*c, "on"), "ON");
  EXPECT_EQ(Replay(*c, "ON"), "ON");
  EXPECT_EQ(Replay(*c, "COUNT"), "1") << "a second ON adds no marker";
  EXPECT_EQ(SqlExec(*c, "SELECT set_config('application_name', 'vmxreplay', false)"), 0);
  EXPECT_EQ(Replay(*c, "Off"), "OFF");
  const std::string block = Replay(*c, "getblock");
  EXPECT_EQ(Replay(*c, "COUNT"), "0");
  std::vector<std::string> records;
  size_t from = 0;
  for (size_t ff; (ff = block.find('\f', from)) != std::string::npos; from = ff + 1)
    records.push_back(block.substr(from, ff - from));
  records.push_back(block.substr(from));
  ASSERT_GE(records.size(), 3u) << block;
  EXPECT_TRUE(std::regex_search(records.front(), std::regex(R"(^\d+\|\d*\|\d{8} \d\d:\d\d:\d\d\.\d{3}\|0\.000\|SET_ADVSQLREPLAY_ON\|-- Begin AdvSQLReplay at )")))
      << records.front();
  EXPECT_NE(records.back().find("|SET_ADVSQLREPLAY_OFF|-- EndSQLReplay at "), std::string::npos) << records.back();
  EXPECT_NE(records.back().find("[INFO] SQLReplay Trace Timer ( "), std::string::npos);
  EXPECT_NE(block.find("set_config('application_name', 'vmxreplay', false)"), std::string::npos) << block;
  EXPECT_EQ(Replay(*c, "CLEAR"), "CLEAR");
}

// The connection's description: its details one to a line, its call
// statistics, the timer only while capturing; the same text is kept as a
// record of its own.
TEST_F(ServicesE2E, SqlReplayDescribesTheConnection) {
  auto s = Server("", "VMXRPINFO", "");
  ASSERT_TRUE(s->Start()) << s->Output();
  auto c = Session(*s, "VMXRPINFO");
  const std::string idle = Replay(*c, "traceuserinfo");
  EXPECT_EQ(idle.rfind("-- Current connection running at Thread ID [", 0), 0u) << idle;
  EXPECT_EQ(idle.find('\t'), std::string::npos) << idle;
  EXPECT_NE(idle.find("\nSQLReplay [No]\n"), std::string::npos) << idle;
  EXPECT_NE(idle.find("\n\r\n[INFO] Operation Calls :\n"), std::string::npos) << idle;
  EXPECT_EQ(idle.substr(idle.size() - 2), "\r\n") << idle;
  EXPECT_EQ(idle.find("SQLReplay Trace Timer"), std::string::npos) << idle;
  EXPECT_EQ(Replay(*c, "COUNT"), "1");
  const std::string block = Replay(*c, "GETBLOCK");
  EXPECT_NE(block.find("|0.000|GET_ADVSQLREPLAY_INFO|" + idle), std::string::npos) << block;
  EXPECT_EQ(block.find('\f'), std::string::npos) << block;

  EXPECT_EQ(Replay(*c, "ON"), "ON");
  const std::string on = Replay(*c, "TRACEUSERINFO");
  EXPECT_NE(on.find("\nSQLReplay [Yes]\n"), std::string::npos) << on;
  EXPECT_TRUE(std::regex_search(on, std::regex(R"(\r\n\[INFO\] SQLReplay Trace Timer \( \d+\) s\.\r\n$)"))) << on;
  EXPECT_EQ(Replay(*c, "OFF"), "OFF");
  const std::string all = Replay(*c, "GETBLOCK");
  EXPECT_NE(all.find("|GET_ADVSQLREPLAY_INFO|" + on), std::string::npos) << all;
  EXPECT_EQ(Replay(*c, "COUNT"), "0");
  // Records dropped unread.
  Replay(*c, "TRACEUSERINFO");
  Replay(*c, "TRACEUSERINFO");
  EXPECT_EQ(Replay(*c, "COUNT"), "2");
  EXPECT_EQ(Replay(*c, "clear"), "CLEAR");
  EXPECT_EQ(Replay(*c, "COUNT"), "0");
  EXPECT_EQ(Replay(*c, "GETBLOCK"), "");
}

// While capturing, a request's trace line is kept too: each names the
// request's fields, an argument only when one was sent, an answer only when
// there is one.
TEST_F(ServicesE2E, SqlReplayKeepsTheTraceLinesOfRequests) {
  const std::string t = "sx_rptrace_" + std::to_string(getpid());
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
       " (code char(4) NOT NULL DEFAULT ' ', memo bytea, d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', "
       "r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, PRIMARY KEY (r_e_c_n_o_)); "
       "INSERT INTO " + t + " (code, memo, r_e_c_n_o_) VALUES ('A', 'abc'::bytea, 1)");
  auto s = Server("", "VMXRPTRC", "");
  ASSERT_TRUE(s->Start()) << s->Output();
  auto c = Session(*s, "VMXRPTRC");
  auto& o = c->Begin(OP_OPEN);
  o.WriteString(t.c_str());
  o.WriteByte(0);
  o.WriteByte(0);
  ASSERT_EQ(c->Call(), 0);
  msint16 id = 0;
  c->buf.ReadInt16(id);
  EXPECT_EQ(Replay(*c, "ON"), "ON");
  auto& r = c->Begin(OP_BLOBREAD);
  r.WriteInt16(id);
  r.WriteInt16(2);
  r.WriteDouble(1);
  r.WriteUInt(7);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  auto& r2 = c->Begin(OP_BLOBREAD2);
  r2.WriteInt16(id);
  r2.WriteInt16(2);
  r2.WriteDouble(1);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  auto& w = c->Begin(OP_BLOBWRITE);
  w.WriteInt16(id);
  w.WriteInt16(2);
  w.WriteInt(3);
  w.WriteBuffer("xyz", 3);
  EXPECT_EQ(c->Call(), 0);
  auto text = [&](msint16 op, int code, const char* arg, bool asString) {
    auto& b = c->Begin(op);
    b.WriteByte(msbyte(code));
    if (asString) {
      b.WriteString(arg);
    } else {
      b.WriteInt16(msint16(strlen(arg)));
      b.WriteBuffer(arg, msint(strlen(arg)));
    }
    velmorix::tString answer;
    if (c->SendFrame() && c->ReceiveFrame()) c->buf.ReadString(answer);
    return std::string(answer.Str());
  };
  EXPECT_EQ(text(OP_INTERNALF, 29, "x", false), "NOT CAPABLE");
  EXPECT_EQ(text(OP_INTERNALF, 200, "", false), "");
  EXPECT_EQ(text(OP_GETINFO, 18, "ab", false), "64");
  EXPECT_EQ(text(OP_GETINFO, 0, "", false), "");
  EXPECT_EQ(text(159, 19, "zz", true), "LINUX");
  EXPECT_EQ(text(159, 0, "", true), "");
  EXPECT_EQ(Replay(*c, "OFF"), "OFF");
  std::string block = Replay(*c, "GETBLOCK");
  for (char& ch : block) ch = char(tolower(ch));
  for (std::string line : std::vector<std::string>{"-- BLOB Read on " + t + " Id  2 Recno 1 Length 7", "-- BLOB Read2 on " + t + " Id 2 Recno 1",
                           "-- BLOB Write on " + t + " Id  2 Length 3", "-- Internal OP_29 [x] Return [NOT CAPABLE]",
                           "-- GetInfo OP_18 [ab] Return [64]", "-- GetInfo2 OP_19 [zz] Return [LINUX]"}) {
    for (char& ch : line) ch = char(tolower(ch));
    EXPECT_NE(block.find(line), std::string::npos) << line << "\n" << block;
  }
  for (const char* bare : {"-- internal op_200", "-- getinfo op_0", "-- getinfo2 op_0"}) {
    const size_t at = block.find(bare);
    ASSERT_NE(at, std::string::npos) << bare << "\n" << block;
    EXPECT_NE(block.substr(at + strlen(bare), 2), " [") << bare;
    EXPECT_NE(block.substr(at + strlen(bare), 2), " r") << bare;
  }
  Psql("DROP TABLE IF EXISTS " + t);
}

TEST_F(ServicesE2E, LeftOverSharedTempTableIsDroppedAtTheNextGrantedInterval) {
  const std::string tag = std::to_string(getpid());
  auto s = Server("", "VMXSH", "CheckSharedTempInterval=1\n");
  ASSERT_TRUE(s->Start()) << s->Output();
  for (const char* round : {"a", "b"}) {
    const std::string table = "sh__vmx" + tag + round;
    Psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (x int)");
    std::string upper = table;
    for (char& ch : upper) ch = char(toupper(ch));
    const std::string line = "[INFO] [POSTGRES/VMXSH] Cleanup Shared Temporary Table " + upper + " OK";
    auto c = Session(*s, "VMXSH");
    // The grant is the database's: a server of a test running beside this
    // one may take it and drop the table itself, and then says so in its own
    // log. Either way the left-over table must go.
    const std::string gone = "SELECT count(*) FROM pg_tables WHERE tablename = '" + table + "'";
    bool cleaned = false;
    for (int i = 0; i < 60 && !cleaned; ++i)
      cleaned = s->WaitFor(line, 500) || Psql(gone) == "0";
    EXPECT_TRUE(cleaned) << s->Output();
    EXPECT_EQ(Psql(gone), "0");
    Disconnect(*c);
    // The next grant comes only once the interval has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
}

}  // namespace

namespace {

// The trace file of a session whose only trace is the DDL trace.
std::string TraceFileOf(tServerProcess& s) {
  std::string text;
  if (DIR* d = opendir(s.dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("DBTraceLog_", 0) == 0) text += velmorix::testing::SlurpFile(s.dir + e->d_name);
    closedir(d);
  }
  return text;
}

msint16 CreateTable(tProtoClient& c, const std::string& table) {
  auto& b = c.Begin(OP_CREATEFILE);
  b.WriteString(table.c_str());
  b.WriteInt16(2);
  for (const char* name : {"CODE", "NAME"}) {
    b.WriteString(name);
    b.WriteByte('C');
    b.WriteInt16(6);
    b.WriteInt16(6);
    b.WriteInt16(0);
  }
  return c.Call();
}

// The field count of a table as an open answers it; -1 when refused.
int OpenFieldCount(tProtoClient& c, const std::string& table) {
  auto& b = c.Begin(OP_OPEN);
  b.WriteString(table.c_str());
  b.WriteByte(0);
  b.WriteByte(0);
  if (c.Call() != 0) return -1;
  msint16 id = 0, n = 0;
  msint reclen = 0;
  c.buf.ReadInt16(id);
  c.buf.ReadInt(reclen);
  c.buf.ReadInt16(n);
  c.Begin(OP_CLOSE).WriteInt16(id);
  EXPECT_EQ(c.Call(), 0);
  return n;
}

}  // namespace

// With the DDL trace alone, a structure request is traced whole (its
// registration statements too) and the rest of the session is not.
TEST_F(ServicesE2E, DdlTraceCoversStructureRequestsOnly) {
  const std::string t = "SX_DDL_" + std::to_string(getpid());  // the server names tables in capitals
  Psql("DROP TABLE IF EXISTS " + t);
  auto s = Server("", "VMXDDL", "UseDDLTrace=1\n");
  ASSERT_TRUE(s->Start()) << s->Output();
  auto c = Session(*s, "VMXDDL");
  ASSERT_EQ(CreateTable(*c, t), 0) << s->Output();
  EXPECT_EQ(SqlExec(*c, "UPDATE " + t + " SET name = 'plain' WHERE 1 = 0"), 0);
  EXPECT_EQ(SqlExec(*c, "CREATE INDEX " + t + "_x ON " + t + " (name)"), 0);
  Disconnect(*c);
  const std::string log = TraceFileOf(*s);
  EXPECT_NE(log.find("CREATE TABLE " + t), std::string::npos) << log;
  // Statements of the create request that change no structure.
  EXPECT_TRUE(std::regex_search(log, std::regex("\\] (INSERT|DELETE|SELECT)[^\n]*"))) << log;
  EXPECT_EQ(log.find("SET name = 'plain'"), std::string::npos) << log;
  EXPECT_NE(log.find("CREATE INDEX " + t + "_x"), std::string::npos) << log;  // DDL by SQL
  Psql("DROP TABLE IF EXISTS " + t);
}

// A DDL-traced session labels its database session with who it serves, and
// again when the client names its thread.
TEST_F(ServicesE2E, DdlTracedSessionIsLabelledInTheDatabase) {
  const std::string t = "sx_label_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (n int, info text)");
  auto s = Server("", "VMXLBL", "UseDDLTrace=1\n[POSTGRES/VMXNOLBL]\nConnectionMode=2\nConnectionString=DSN=" +
                                    Db().dsn + ";UID=" + Db().user + ";PWD=" + Db().password + "\n");
  ASSERT_TRUE(s->Start()) << s->Output();
  auto label = [&](tProtoClient& c, int n) {
    return SqlExec(c, "INSERT INTO " + t + " VALUES (" + std::to_string(n) +
                          ", current_setting('velmorix.info', true))");
  };
  auto c = Session(*s, "VMXLBL");
  EXPECT_EQ(label(*c, 1), 0);
  c->Begin(OP_SETTHREADIDORI).WriteInt(4242);
  EXPECT_EQ(c->Call(), 0);
  EXPECT_EQ(label(*c, 2), 0);
  auto plain = Session(*s, "VMXNOLBL");
  EXPECT_EQ(label(*plain, 3), 0);
  Disconnect(*c);
  Disconnect(*plain);
  const std::string first = Psql("SELECT info FROM " + t + " WHERE n = 1");
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(IP 127\.0\.0\.1 PORT \d+ THRD 0 USER \S* DSN VMXLBL STARTED .+ PID \d+ TID \d+)")))
      << first;
  EXPECT_NE(Psql("SELECT info FROM " + t + " WHERE n = 2").find(" THRD 4242 "), std::string::npos);
  EXPECT_EQ(Psql("SELECT coalesce(info, '') FROM " + t + " WHERE n = 3"), "");
  Psql("DROP TABLE IF EXISTS " + t);
}

// Once nobody is connected the listener's housekeeping reports the locks and
// empties the definition cache, so a table changed from outside is seen whole
// by the next session.
TEST_F(ServicesE2E, IdleServerForgetsTableDefinitions) {
  const std::string t = "sx_cache_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + t);
  auto s = Server("ThreadInfo=1\n", "VMXCACHE", "");
  ASSERT_TRUE(s->Start()) << s->Output();
  auto c = Session(*s, "VMXCACHE");
  ASSERT_EQ(CreateTable(*c, t), 0) << s->Output();
  const int before = OpenFieldCount(*c, t);
  ASSERT_GT(before, 0);
  Disconnect(*c);
  Psql("ALTER TABLE " + t + " ADD COLUMN extra char(4) NOT NULL DEFAULT ' '");
  const size_t seen = s->Output().size();
  // The housekeeping runs about every 30 s.
  ASSERT_TRUE(WaitUntil(
      [&] { return s->Output().find("[INFO] Cleaning Local Table Definition Cache...", seen) != std::string::npos; },
      75000))
      << s->Output();
  EXPECT_NE(s->Output().find("******** CURRENT LOCK CONTEXT ********"), std::string::npos);
  auto d = Session(*s, "VMXCACHE");
  EXPECT_EQ(OpenFieldCount(*d, t), before + 1);
  Disconnect(*d);
  Psql("DROP TABLE IF EXISTS " + t);
}
