// The monitor service's session traces and reports through the
// administration functions of libskorv.so, against the real server program
// and PostgreSQL: a session's statements fetched while it works, a session
// that ends while traced, the diagnostic report, the trace-index switch, and
// the login that ./run.sh's ini writer sets up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/tests/pg/skorvpg.h"
#include "lib_common/storedpwd.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison or search in the caller.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An administration client logged in to the monitor service.
struct tManager {
  H_Zix m = nullptr;
  short rc = 1;
  // rc keeps the result of the last step tried: login is attempted only after a successful
  // connect, so a connect error is not overwritten. Tests check rc before they use the handle.
  tManager(int port, const char* user, const char* password) {
    m = ZQ_GetManager(short(port));
    rc = ZQ_ConnectManager(m, const_cast<char*>("127.0.0.1"));
    if (rc == 0) rc = ZQ_SetAuthentication(m, user, password);
  }
  // Tests rely on this to end a monitor connection at a chosen point, by closing the scope that
  // holds the object.
  ~tManager() {
    ZQ_DisconnectManager(m);
    ZQ_ReleaseManager(m);
  }
  // A copy would disconnect and release the same handle a second time.
  tManager(const tManager&) = delete;
  tManager& operator=(const tManager&) = delete;

  // Thread ids of the application sessions in the user list. A server task
  // listed while it runs (the shared temporary tables clean-up after an
  // environment's first connection) has no user and is left out.
  std::vector<std::string> Sessions() {
    std::vector<std::string> out;
    std::string info(786433, '\0');
    int count = 0;
    if (ZQ_InfoManager(m, &info[0], &count) != 0) return out;
    // The buffer is far larger than the answer. Cutting it at the first zero byte keeps the unused
    // tail from being read as part of the last record.
    info.resize(strlen(info.c_str()));
    size_t at = 0;
    while (at < info.size()) {
      // Records are separated by \x01 and their fields by \x02; the first field is the thread id
      // and the second the user. A record "12", \x02, "ana" yields "12", while "13", \x02, \x02
      // has an empty user and is left out.
      size_t end = info.find('\x01', at);
      if (end == std::string::npos) end = info.size();
      const std::string rec = info.substr(at, end - at);
      const size_t idEnd = rec.find('\x02');
      const bool hasUser = idEnd != std::string::npos && idEnd + 1 < rec.size() && rec[idEnd + 1] != '\x02';
      if (!rec.empty() && hasUser) out.push_back(rec.substr(0, idEnd));
      // When the last record has no separator, end is the text's size, so at moves one past it and
      // the loop stops.
      at = end + 1;
    }
    return out;
  }
  // The fields of one session's user-list record (empty when not listed).
  std::vector<std::string> Record(const std::string& id) {
    std::string info(786433, '\0');
    int count = 0;
    if (ZQ_InfoManager(m, &info[0], &count) != 0) return {};
    info.resize(strlen(info.c_str()));
    std::stringstream records(info);
    std::string rec;
    // getline keeps an empty field between two separators, so field positions stay fixed and a
    // caller can index the result, as the pool test does with field 7.
    while (std::getline(records, rec, '\x01')) {
      std::vector<std::string> fields;
      std::stringstream f(rec);
      std::string field;
      while (std::getline(f, field, '\x02')) fields.push_back(field);
      if (!fields.empty() && fields[0] == id) return fields;
    }
    return {};
  }
  // The waiting trace entries of a session, oldest first (their times too).
  std::vector<std::string> Drain(const std::string& id, std::vector<double>* times = nullptr) {
    // Reading removes entries from the session's queue, so a second call returns just what arrived
    // since. A failed read ends the loop and keeps what was already collected.
    std::vector<std::string> out;
    char* sid = const_cast<char*>(id.c_str());
    while (ZQ_GetTraceCount(m, sid) > 0) {
      // One byte more than the length asked for leaves room for the terminating zero.
      std::string buf(4097, '\0');
      // The start value differs from -1, which is the time carried by the last entry of a session
      // that ended while traced.
      double t = -2;
      if (ZQ_GetTrace(m, sid, &buf[0], 4096, &t) != 0) break;
      out.push_back(buf.c_str());
      if (times) times->push_back(t);
    }
    return out;
  }
};

bool Holds(const std::vector<std::string>& entries, const std::string& text) {
  for (const std::string& e : entries)
    if (e.find(text) != std::string::npos) return true;
  return false;
}

// One server with an admin login serves these tests, so sessions and traces of one test must be
// gone or told apart in the next. That is why tests note the listed sessions before they open
// their own.
class SkorvTrace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Db().ok) return;
    velmorix::tString stored;
    WriteEncryptedPassword(velmorix::tString("adm1n-pw"), stored);
    // The four backslashes in the literal put two in the ini, directly before the stored form of
    // the password.
    server = new tServerProcess(ServerIni(FixtureConnection(), "",
                                          "ThreadMin=6\nuser=admin\npassword=\\\\" + std::string(stored.Str()) + "\n"),
                                VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    // server is not null here: with a usable database the suite setup has created it, even if its
    // start failed.
    ASSERT_TRUE(started) << server->Output();
  }
  // The one session of `c` (the first one not in `others`).
  static std::string SessionOf(tManager& m, const std::vector<std::string>& others = {}) {
    // A new session may not be in the list at once, so this polls up to 50 times, 100 ms apart,
    // for about five seconds. It returns an empty string if no new session appears, which callers
    // need to check before using the id.
    for (int i = 0; i < 50; ++i) {
      for (const std::string& id : m.Sessions())
        if (std::find(others.begin(), others.end(), id) == others.end()) return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  static short Exec(tConn& c, const std::string& sql) { return v40ZQ_Execute(c.h, const_cast<char*>(sql.c_str()), 0); }

  static tServerProcess* server;
  static bool started;
};
tServerProcess* SkorvTrace::server = nullptr;
bool SkorvTrace::started = false;

TEST_F(SkorvTrace, StatementsAreFetchedOneByOneWhileTheSessionWorksThenStopped) {
  const std::string t = MakeTable("trlive", 3);
  tManager m(server->port, "admin", "adm1n-pw");
  ASSERT_EQ(m.rc, 0);
  // The list is taken before the connection is opened, so the session that appears afterwards is
  // the one belonging to it.
  const std::vector<std::string> before = m.Sessions();
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  const std::string id = SessionOf(m, before);
  ASSERT_FALSE(id.empty());
  // sid points into id's own storage, so id must stay alive and unchanged while sid is in use.
  char* sid = const_cast<char*>(id.c_str());
  ASSERT_EQ(ZQ_StartTraceManager(m.m, sid), 0);
  {
    // The inner scope also ends this second monitor's connection, and the reads that follow show
    // that the first monitor's trace survives it.
    tManager other(server->port, "admin", "adm1n-pw");
    EXPECT_NE(ZQ_StartTraceManager(other.m, sid), 0) << "one owner at a time";
    // The text starts as "x" so that an empty string afterwards proves the call wrote it. The stop
    // reports success even though this monitor does not own the trace; the empty summary is what
    // tells the two cases apart.
    char info[4006] = "x";
    EXPECT_EQ(ZQ_StopTraceManager(other.m, sid, info), 0);
    EXPECT_STREQ(info, "") << "another owner's stop changes nothing";
  }
  const std::vector<std::string> head = m.Drain(id);
  ASSERT_FALSE(head.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(head[0].rfind("(SetThreadTrace) -- Running at ", 0), 0u) << head[0];
  EXPECT_TRUE(Holds(head, "Thread ID [" + id + "]")) << head.size();
  EXPECT_TRUE(Holds(head, "ZQBuild [20240224")) << head.back();

  // Each statement is in the trace before the next one runs.
  for (int i = 0; i < 3; ++i) {
    // Each round writes its own mark, so an entry left over from an earlier round cannot satisfy
    // the check.
    const std::string mark = "step" + std::to_string(i);
    ASSERT_EQ(Exec(a, "UPDATE " + t + " SET name = '" + mark + "' WHERE r_e_c_n_o_ = 1"), 0);
    ASSERT_TRUE(WaitFor([&] { return ZQ_GetTraceCount(m.m, sid) > 0; }, 5000)) << mark;
    std::vector<double> times;
    const std::vector<std::string> got = m.Drain(id, &times);
    EXPECT_TRUE(Holds(got, "SET name = '" + mark + "'")) << mark << ": " << (got.empty() ? "" : got[0]);
    for (double s : times) EXPECT_GE(s, 0) << mark;
  }
  // Secrets in a statement do not reach the trace.
  ASSERT_EQ(Exec(a, "COMMENT ON TABLE " + t + " IS 'PWD=hunter2;'"), 0);
  ASSERT_TRUE(WaitFor([&] { return ZQ_GetTraceCount(m.m, sid) > 0; }, 5000));
  const std::vector<std::string> secret = m.Drain(id);
  // Both checks are needed: the masked form proves that the statement was traced at all, and the
  // second that its plain value is nowhere in the entries.
  EXPECT_TRUE(Holds(secret, "PWD=****")) << (secret.empty() ? "" : secret[0]);
  EXPECT_FALSE(Holds(secret, "hunter2"));

  // A long entry is cut to the length asked for.
  ASSERT_EQ(Exec(a, "UPDATE " + t + " SET name = 'cut' WHERE r_e_c_n_o_ = 2"), 0);
  ASSERT_TRUE(WaitFor([&] { return ZQ_GetTraceCount(m.m, sid) > 0; }, 5000));
  // Ten characters are asked for, and the eleventh byte holds the terminating zero.
  char cut[11];
  double elapsed = 0;
  ASSERT_EQ(ZQ_GetTrace(m.m, sid, cut, 10, &elapsed), 0);
  EXPECT_EQ(strlen(cut), 10u) << cut;
  m.Drain(id);

  char info[4006] = {};
  ASSERT_EQ(ZQ_StopTraceManager(m.m, sid, info), 0);
  const std::string summary = info;
  EXPECT_NE(summary.find("[INFO] Operation Calls :\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("OP_SQLEXEC"), std::string::npos) << summary;
  // The session's connect counts as its first call.
  EXPECT_NE(summary.find("OP_CONNSETUP"), std::string::npos) << summary;
  EXPECT_NE(summary.find("[INFO] Trace Total Timer ( "), std::string::npos) << summary;
  ASSERT_EQ(Exec(a, "UPDATE " + t + " SET name = 'after' WHERE r_e_c_n_o_ = 1"), 0);
  // The statement just run must leave nothing behind: the count is zero and a read fails instead
  // of returning an empty entry.
  EXPECT_EQ(ZQ_GetTraceCount(m.m, sid), 0);
  char none[64];
  EXPECT_NE(ZQ_GetTrace(m.m, sid, none, 63, &elapsed), 0);
  EXPECT_EQ(ZQ_StartTraceManager(m.m, sid), 0) << "a stopped trace can start again";
}

// A monitor connection that ends switches off the traces it started, and
// only those: whatever it asked of other sessions meanwhile (a count, a
// read, a start refused since another monitor traces that session).
TEST_F(SkorvTrace, AMonitorThatEndsSwitchesOffTheTracesItStartedAndOnlyThose) {
  tManager keeper(server->port, "admin", "adm1n-pw");
  ASSERT_EQ(keeper.rc, 0);
  const std::vector<std::string> before = keeper.Sessions();
  tConn a(server->port), b(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  std::vector<std::string> ids;
  for (int i = 0; i < 50 && ids.size() < 2; ++i) {
    // Each poll starts from an empty list, otherwise a session seen twice would count as two.
    ids.clear();
    for (const std::string& id : keeper.Sessions())
      if (std::find(before.begin(), before.end(), id) == before.end()) ids.push_back(id);
    if (ids.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ids.size(), 2u);
  // The order in the list decides which session is sa and which is sb; they need not match a and
  // b. The test works either way because it treats the two sessions alike.
  char* sa = const_cast<char*>(ids[0].c_str());
  char* sb = const_cast<char*>(ids[1].c_str());
  // In the first round the short-lived monitor only asks about sb, which nobody traces. In the
  // second the keeper already traces sb and the other monitor's start is refused. Neither request
  // may make sb count as its own when it ends.
  for (const bool otherHoldsB : {false, true}) {
    SCOPED_TRACE(otherHoldsB ? "a start refused on a session another monitor traces" : "a count and a read");
    if (otherHoldsB) {
      ASSERT_EQ(ZQ_StartTraceManager(keeper.m, sb), 0);
    }
    {
      tManager m(server->port, "admin", "adm1n-pw");
      ASSERT_EQ(m.rc, 0);
      ASSERT_EQ(ZQ_StartTraceManager(m.m, sa), 0);
      if (otherHoldsB) {
        EXPECT_NE(ZQ_StartTraceManager(m.m, sb), 0);
      } else {
        EXPECT_EQ(ZQ_GetTraceCount(m.m, sb), 0);
        char text[64];
        double elapsed = 0;
        EXPECT_NE(ZQ_GetTrace(m.m, sb, text, 63, &elapsed), 0);
      }
    }  // the monitor connection ends
    // The server notices the ended connection a little later, so the start is retried. The attempt
    // that succeeds makes the keeper the owner of sa, and the stop below then ends that trace
    // before the next round.
    ASSERT_TRUE(WaitFor([&] { return ZQ_StartTraceManager(keeper.m, sa) == 0; }, 5000))
        << "the ended monitor's trace still holds the session";
    char info[4006] = "";
    EXPECT_EQ(ZQ_StopTraceManager(keeper.m, sa, info), 0);
    EXPECT_NE(std::string(info).find("[INFO] Trace Total Timer ( "), std::string::npos) << info;
    if (otherHoldsB) {
      char stopped[4006] = "";
      EXPECT_EQ(ZQ_StopTraceManager(keeper.m, sb, stopped), 0);
      // A stop by a monitor that owns no trace gives an empty text, so the timer line proves that
      // the keeper's trace of sb was still running.
      EXPECT_NE(std::string(stopped).find("[INFO] Trace Total Timer ( "), std::string::npos)
          << "the other monitor's trace was switched off: " << stopped;
    }
  }
}

// A traced session that ends waits for the monitor to take what is left;
// one whose monitor never comes clears its trace after a few idle seconds.
TEST_F(SkorvTrace, SessionEndingWhileTracedWaitsForTheMonitor) {
  const std::string t = MakeTable("trend", 2);
  tManager m(server->port, "admin", "adm1n-pw");
  ASSERT_EQ(m.rc, 0);
  for (const bool fetched : {true, false}) {
    SCOPED_TRACE(fetched ? "fetched" : "never fetched");
    const std::vector<std::string> before = m.Sessions();
    // Held by pointer so that the session can be ended in the middle of the round, while the
    // monitor stays connected.
    auto a = std::make_unique<tConn>(server->port);
    ASSERT_EQ(a->rc, 0);
    const std::string id = SessionOf(m, before);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(ZQ_StartTraceManager(m.m, const_cast<char*>(id.c_str())), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Exec(*a, "UPDATE " + t + " SET name = 'end" + std::to_string(i) + "'"), 0);
    // The log covers both rounds. Remembering its length lets the later checks look only at what
    // this round added.
    const size_t outBefore = server->Output().size();
    a.reset();  // the session ends with its trace unread
    auto gone = [&] {
      for (const std::string& s : m.Sessions())
        if (s == id) return false;
      return true;
    };
    if (fetched) {
      // The drain waits for this message, which shows that the session has reached its end and is
      // holding its trace for the monitor.
      ASSERT_TRUE(server->WaitFor("[TRACE] Waiting for Monitor retrieve trace cache (", 5000)) << server->Output();
      std::vector<double> times;
      const std::vector<std::string> rest = m.Drain(id, &times);
      ASSERT_FALSE(rest.empty());
      EXPECT_TRUE(Holds(rest, "SET name = 'end2'"));
      EXPECT_NE(rest.back().find("-- Done Process."), std::string::npos) << rest.back();
      // The closing entry has no elapsed time and carries -1, whereas entries of a working session
      // have times of zero or more.
      EXPECT_EQ(times.back(), -1);
      EXPECT_TRUE(WaitFor(gone, 4000)) << "the session ends once its trace is taken";
      EXPECT_EQ(server->Output().find("Trace in progress EXIT without notify Tarnwicke", outBefore),
                std::string::npos);
    } else {
      // The first wait is expected to run out: the session must still be listed after two seconds.
      // The second then allows ten more for it to give up and clear its trace.
      EXPECT_FALSE(WaitFor(gone, 2000)) << "the session waits for its monitor";
      ASSERT_TRUE(WaitFor(gone, 10000)) << server->Output().substr(outBefore);
      const std::string out = server->Output().substr(outBefore);
      EXPECT_NE(out.find("[WARN] Trace in progress EXIT without notify Tarnwicke -- Remaining messages clear."),
                std::string::npos)
          << out;
      // The profile report of a traced session.
      EXPECT_NE(out.find(std::string(79, '-') + "\nThread ID [" + id + "]"), std::string::npos) << out;
      EXPECT_NE(out.find("[INFO] Operation Calls :"), std::string::npos) << out;
      EXPECT_EQ(ZQ_GetTraceCount(m.m, const_cast<char*>(id.c_str())), 0);
    }
  }
}

TEST_F(SkorvTrace, DiagnosticReportHoldsTheApplicationSummaryAndCallStatistics) {
  tManager m(server->port, "admin", "adm1n-pw");
  ASSERT_EQ(m.rc, 0);
  const std::vector<std::string> before = m.Sessions();
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  const std::string id = SessionOf(m, before);
  // The trace must start before the statement, since the report's count of traced connections and
  // its OP_SQLEXEC line are checked below.
  ASSERT_EQ(ZQ_StartTraceManager(m.m, const_cast<char*>(id.c_str())), 0);  // counts its calls
  ASSERT_EQ(Exec(a, "SELECT 1"), 0);
  std::string report(SKORV_LOG_TEXT, '\0');
  ASSERT_EQ(ZQ_DiagLog(m.m, &report[0]), 0);
  report.resize(strlen(report.c_str()));
  EXPECT_EQ(report.rfind("Server Type ..: ", 0), 0u);
  const size_t summary = report.find("\n--------------- Application Summary ----");
  ASSERT_NE(summary, std::string::npos) << report;
  // Searching from the summary's position keeps a match in an earlier part of the report from
  // passing the test.
  EXPECT_NE(report.find("Connections in Trace .........: 1\n", summary), std::string::npos) << report;
  EXPECT_NE(report.find("OP_SQLEXEC", summary), std::string::npos) << report;
  EXPECT_NE(report.find("TOTAL I/O COUNT", summary), std::string::npos) << report;
  EXPECT_NE(report.find(std::string(79, '-') + "\n\n", summary), std::string::npos);
}

// TraceIndex of "General" empties the table-definition cache: a column added
// outside the server shows at the next open. Other spellings only write.
TEST_F(SkorvTrace, TraceIndexFreesTheTableDefinitionCache) {
  const std::string t = MakeTable("trindex", 1);
  tManager m(server->port, "admin", "adm1n-pw");
  ASSERT_EQ(m.rc, 0);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  // Opens the table, reads its column count and closes it again, so each call asks the server for
  // the definition anew. A failed open gives -1, which the first check rejects.
  auto fields = [&] {
    const H_File w = a.Open(t);
    const short n = w > 0 ? v40ZQ_GetColCount(a.h, w) : -1;
    if (w > 0) v40ZQ_Close(a.h, w);
    return n;
  };
  const short n = fields();
  ASSERT_GT(n, 0);
  // The column is added by a separate database client, so the server has no way to learn of it
  // from its own statements.
  Psql("ALTER TABLE " + t + " ADD COLUMN extra char(3) NOT NULL DEFAULT ' '");
  ASSERT_EQ(fields(), n) << "the definition comes from the cache";
  ASSERT_EQ(ZQ_WriteIniInteger(m.m, const_cast<char*>("general"), const_cast<char*>("TraceIndex"), 1), 0);
  EXPECT_EQ(fields(), n) << "only \"General\" frees the cache";
  ASSERT_EQ(ZQ_WriteIniInteger(m.m, const_cast<char*>("General"), const_cast<char*>("TraceIndex"), 1), 0);
  EXPECT_EQ(fields(), n + 1);
  EXPECT_TRUE(server->WaitFor("[INFO] TraceIndex [ENABLED]", 2000));
  // The start value -1 and the default 5 both differ from the expected 1, so the check passes only
  // if the written value was read back.
  int value = -1;
  EXPECT_EQ(ZQ_ReadIniInteger(m.m, const_cast<char*>("General"), const_cast<char*>("TraceIndex"), 5, &value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(ZQ_WriteIniInteger(m.m, const_cast<char*>("General"), const_cast<char*>("TraceIndex"), 0), 0);
  EXPECT_TRUE(server->WaitFor("[INFO] TraceIndex [DISABLED]", 2000));
}

// A pooled connection goes back to the pool at the session's end, unless
// the end had to roll back the session's transaction: that one is closed.
TEST(SkorvPool, ConnectionRolledBackAtTheEndIsClosedNotPooled) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  velmorix::tString stored;
  WriteEncryptedPassword(velmorix::tString("pool-pw"), stored);
  // The pool is switched on by UseDBPool, so this test runs a server of its own instead of the one
  // shared by the suite above.
  tServerProcess server(ServerIni(FixtureConnection(), "UseDBPool=1\n",
                                  "ThreadMin=6\nuser=admin\npassword=\\\\" + std::string(stored.Str()) + "\n"),
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  const std::string t = MakeTable("pool", 2);
  tManager m(server.port, "admin", "pool-pw");
  ASSERT_EQ(m.rc, 0);
  // The database session of a new session, and how the session ends.
  auto session = [&](bool openTransaction) {
    const std::vector<std::string> before = m.Sessions();
    std::string backend;
    {
      tConn c(server.port);
      EXPECT_EQ(c.rc, 0);
      std::string id;
      for (int i = 0; i < 50 && id.empty(); ++i) {
        for (const std::string& s : m.Sessions())
          if (std::find(before.begin(), before.end(), s) == before.end()) id = s;
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // The list is rebuilt once a second: wait for the database session id.
      WaitFor([&] {
        const std::vector<std::string> rec = m.Record(id);
        backend = rec.size() > 7 ? rec[7] : "";
        // The field may hold no number at first; a digit in it means that the database session id
        // is known.
        return backend.find_first_of("0123456789") != std::string::npos;
      }, 10000);
      if (openTransaction) {
        // The transaction is opened and changed but never committed, so leaving the scope forces
        // the server to roll it back.
        EXPECT_EQ(v40ZQ_StrCmtCtl(c.h), 0);
        EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>(("UPDATE " + t + " SET name = 'open'").c_str()), 0), 0);
      }
    }
    // Waits for the list to shrink to its earlier size, so the fate of the connection is not
    // judged while the session is still ending.
    WaitFor([&] { return m.Sessions().size() == before.size(); }, 10000);
    return backend;
  };
  // "(ID 4270)": the backend's process id.
  auto alive = [&](const std::string& text) {
    // Takes the text from the first digit up to the bracket: in "(ID 4270)" the digit is at 4 and
    // the bracket at 8, which gives the four characters "4270". Callers first check that there is
    // a digit.
    const std::string pid = text.substr(text.find_first_of("0123456789"), text.find(')') - text.find_first_of("0123456789"));
    return Psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) == "1";
  };
  const std::string clean = session(false);
  ASSERT_NE(clean.find_first_of("0123456789"), std::string::npos) << clean;
  EXPECT_TRUE(alive(clean)) << "a clean session's connection waits in the pool";
  const std::string rolledBack = session(true);
  ASSERT_NE(rolledBack.find_first_of("0123456789"), std::string::npos) << rolledBack;
  // The backend may take a moment to disappear after the server closes its connection, hence the
  // wait instead of a single look.
  EXPECT_TRUE(WaitFor([&] { return !alive(rolledBack); }, 10000)) << "the rolled-back connection was pooled";
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE name = 'open'"), "0");
}

// ./run.sh's ini writer: one login of its own, kept owner-only beside the
// ini, written once; the monitor service admits it and nothing else.
TEST(RunIni, WritesOneLoginThatTheMonitorServiceAdmits) {
  char tmpl[] = "/tmp/runini-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The run directory does not exist yet, so the script has to create it.
  const std::string dir = std::string(tmpl) + "/run";
  const std::string cmd = "bash '" VELMORIX_SOURCE_DIR "/tools/run-ini.sh' '" + dir +
                          "' 7890 POSTGRES/VELMORIX dbrole '" VELMORIX_STOREDPW_BIN "' 2>&1";
  // Runs the script and returns what it printed, with error output merged in by 2>&1. The second
  // run is checked through this same text.
  auto run = [&] {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out;
  };
  const std::string first = run();
  const std::string ini = Slurp(dir + "/velmorix.ini"), cred = Slurp(dir + "/admin-credentials");
  ASSERT_NE(cred.find("user=admin\npassword="), std::string::npos) << first;
  // The 9 skips "password=" itself. The size check after it catches a file that ends before 24
  // characters.
  const std::string password = cred.substr(cred.find("password=") + 9, 24);
  ASSERT_EQ(password.size(), 24u);
  EXPECT_NE(first.find(dir + "/admin-credentials"), std::string::npos) << first;
  EXPECT_NE(first.find(password), std::string::npos) << "shown once, at the first start";
  EXPECT_EQ(ini.find(password), std::string::npos) << "the ini holds only the stored form";
  EXPECT_NE(ini.find("\nuser=admin\npassword=\\\\"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nAllowHosts=127.0.0.1,::1,::ffff:127.0.0.1\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nLockPeerClients=127.0.0.1 ::1\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[POSTGRES/VELMORIX]\nConnectionMode=2\nConnectionString=DSN=velmorix;UID=dbrole;PWD=\nuser=dbrole\n"),
            std::string::npos)
      << ini;
  for (const char* f : {"/velmorix.ini", "/admin-credentials"}) {
    // The mask drops the file type bits and leaves the permissions; 0600 means that only the owner
    // can read or write.
    struct stat st {};
    ASSERT_EQ(stat((dir + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  // An unchanged file matters as much as the silence: a new password on the second start would
  // lock out whoever noted the first one.
  EXPECT_EQ(run(), "") << "a second start writes and shows nothing";
  EXPECT_EQ(Slurp(dir + "/admin-credentials"), cred);
  EXPECT_EQ(Slurp(dir + "/velmorix.ini"), ini);

  // The server of the test listens on a port of its own.
  std::string testIni = ini;
  // The 10 is the length of "Port=7890" with its line break, so the whole line goes and the rest
  // of the written ini is tested as it stands.
  testIni.replace(testIni.find("Port=7890\n"), 10, "");
  tServerProcess server(testIni, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  {
    tManager ok(server.port, "admin", password.c_str());
    EXPECT_EQ(ok.rc, 0) << server.Output();
    // Starts at -1 so that the expected 0 must have come from the call.
    short mode = -1;
    EXPECT_EQ(ZQ_GetZixMode(ok.m, &mode), 0);
    EXPECT_EQ(mode, 0);
  }
  // One added character makes the password wrong while the user stays right, so the refusal can
  // only concern the password.
  tManager wrong(server.port, "admin", (password + "x").c_str());
  EXPECT_EQ(wrong.rc, -33);
  EXPECT_EQ(server.Output().find(password), std::string::npos) << "the password never reaches the log";
  (void)!system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

}  // namespace
}  // namespace velmorix::testing
