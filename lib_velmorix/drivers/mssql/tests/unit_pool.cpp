// The SQL Server query connections on the scripted ODBC library: which
// connection a query runs on with and without multiple active result sets,
// what the pool keeps when a cursor hands its connection back, the session
// id list, the show-plan modes and the release of the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/sessionstub.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/standins/odbc/standin_fixture.h"

using velmorix::tString;

namespace {

// The main session is 57, each further connection the next number.
std::string Server(const char* driver) {
  std::string s = std::string("info 6 string ") + driver + "\ninfo 18 string 15.00.2000\n";
  for (int id = 57; id < 62; ++id)
    s += "once SELECT @@SPID AS PARAM_SESSION\ncolumns PARAM_SESSION SMALLINT 5\nrow " +
         std::to_string(id) + "\n";
  return s +
         "when select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO\n"
         "columns DB_INFO VARCHAR 128\nrow Latin1_General_BIN\n"
         "when SELECT CODE FROM dbo.CUST\ncolumns CODE VARCHAR 10\nrow A1\n";
}
constexpr const char* kMars = "libmsodbcsql-17.so";
constexpr const char* kNoMars = "libtdsodbc.so";

// The session's side of its query connections: the ids it lists while a
// cursor holds them, the traces it receives, whether its tables' statements
// may be freed.
struct tSessionRecorder : tSessionStub {
  std::map<std::string, std::string> ids;  // id -> prefix
  std::vector<std::string> traces;
  bool freeTables = true;
  void NoteDbConnId(const char* prefix, const char* id) override { ids[id] = prefix; }
  void ForgetDbConnId(const char* id) override { ids.erase(id); }
  bool FreeTableStatements() override { return freeTables; }
  msboolean IsTraced() override { return true; }
  void SendTrace(const char* routine, double, const char* text, msboolean) override {
    traces.push_back(std::string(routine) + ": " + text);
  }
};

class MSSQLPool : public ::testing::Test, public tStandinFiles {
 protected:
  MSSQLPool() : tStandinFiles("MSSQL") {}
  void TearDown() override {
    EndSession();
    ClearDBIniValues();
  }
  // Cursors still open hand their connections back, as at a session's end.
  void EndSession() {
    while (!files.empty()) Close(files.back().get());
    if (conn) conn->ReleasePool();
    conn.reset();
  }
  tMSSQLConnection* Connect(const char* driver, const std::string& more = "") {
    // A new text each time (across tests too): the library reads it again
    // and the one-time session ids start over.
    static int runs = 0;
    Script(more + Server(driver) + "# run " + std::to_string(++runs) + "\n");
    conn.reset(static_cast<tMSSQLConnection*>(
        GetNewDBConnection("MSSQL", "E1", "sa", "secret", false, false)));
    if (!conn || !conn->Connect()) return nullptr;
    return conn.get();
  }
  // Opens a query; the cursor is kept until Close.
  tQueryFile* Query(const char* text) {
    tString q(text);
    tQueryFile* qf = conn->GetQueryFile(nullptr, 0, q, nullptr);
    if (qf) files.emplace_back(qf);
    return qf;
  }
  // Closes a cursor as the request processor does: its connection, when
  // not the session's own, goes back to the pool.
  void Close(tQueryFile* qf) {
    tDBConnection* c = qf->dbConn();
    for (auto it = files.begin(); it != files.end(); ++it)
      if (it->get() == qf) {
        files.erase(it);
        break;
      }
    if (c != conn.get()) conn->AddToPool(c);
  }
  static std::string Id(tDBConnection* c) {
    tString id;
    c->DbConnId(id);
    return id.Str();
  }
  std::string IdList() {
    tString l;
    conn->DbConnIdList(l);
    return l.Str();
  }
  int Disconnects() const {
    std::string j = Journal();
    int n = 0;
    for (size_t p = 0; (p = j.find("DISCONNECT\n", p)) != std::string::npos; ++p) ++n;
    return n;
  }
  tSessionRecorder session;  // outlives the connections that point to it
  std::unique_ptr<tMSSQLConnection> conn;
  std::vector<std::unique_ptr<tQueryFile>> files;
};

TEST_F(MSSQLPool, WithoutMarsEachOpenCursorHasAConnectionOfItsOwn) {
  ASSERT_TRUE(Connect(kNoMars));
  ASSERT_FALSE(conn->isMARSInUse());
  tQueryFile* a = Query("SELECT CODE FROM dbo.CUST");
  tQueryFile* b = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Id(a->dbConn()), "58");
  EXPECT_EQ(Id(b->dbConn()), "59");
  // Lent connections are not in the pool.
  EXPECT_FALSE(conn->HasPooledConn());
  EXPECT_EQ(IdList(), "57");
  Close(a);
  EXPECT_EQ(IdList(), "57|58");
  // The third query reuses the first's connection: no new connect.
  ClearJournal();
  tQueryFile* c = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(c);
  EXPECT_EQ(Id(c->dbConn()), "58");
  EXPECT_EQ(Journal().find("CONNECT DSN="), std::string::npos);
  EXPECT_EQ(Statements(), "EXEC SELECT CODE FROM dbo.CUST\n");
  Close(b);
  Close(c);
  EXPECT_EQ(IdList(), "57|59|58");
}

// MAXPOOLCOUNT -> how many of three connections handed back stay pooled.
TEST_F(MSSQLPool, PoolKeepsAtMostMaxPoolCountConnections) {
  struct {
    const char* max;
    int kept;
  } cases[] = {{"0", 3}, {"2", 2}, {"1", 1}};
  for (auto& k : cases) {
    SetDBIniValue("MSSQL", "MAXPOOLCOUNT", k.max);
    ASSERT_TRUE(Connect(kNoMars)) << k.max;
    tQueryFile* q[3];
    for (auto& one : q) ASSERT_TRUE(one = Query("SELECT CODE FROM dbo.CUST"));
    ClearJournal();
    for (auto& one : q) Close(one);
    EXPECT_EQ(conn->Pool()->Count(), k.kept) << k.max;
    EXPECT_EQ(Disconnects(), 3 - k.kept) << k.max;
    files.clear();
    conn->ReleasePool();
    conn.reset();
  }
}

TEST_F(MSSQLPool, WithMarsCursorsShareOnePooledConnection) {
  SetDBIniValue("MSSQL", "MAXPOOLCOUNT", "1");
  ASSERT_TRUE(Connect(kMars));
  ASSERT_TRUE(conn->isMARSInUse());
  tQueryFile* a = Query("SELECT CODE FROM dbo.CUST");
  tQueryFile* b = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->dbConn(), b->dbConn());
  EXPECT_NE(a->dbConn(), conn.get());
  EXPECT_EQ(Id(a->dbConn()), "58");
  EXPECT_EQ(IdList(), "57|58");
  // Handed back while the pool is at its limit, the shared connection stays
  // listed and alive.
  ClearJournal();
  Close(a);
  EXPECT_EQ(conn->Pool()->Count(), 1);
  EXPECT_EQ(Disconnects(), 0);
  EXPECT_TRUE(b->dbConn()->Connected());
  Close(b);
  EXPECT_EQ(IdList(), "57|58");

  // Read committed inside a transaction: the query sees the session's own
  // uncommitted work, so it runs on the session's connection.
  conn->aConnIsolation = aIsolationReadCommitted;
  conn->bInTransaction = true;
  tQueryFile* c = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->dbConn(), conn.get());
  conn->bInTransaction = false;
}

// Show-plan prefix -> the option sent first on a new connection, and
// whether the first result is skipped.
TEST_F(MSSQLPool, ShowPlansRunOnAConnectionThatIsNeverReused) {
  struct {
    const char* query;
    const char* option;
    bool skip;
  } cases[] = {
      {"#PLAN1#SELECT CODE FROM dbo.CUST", "SET SHOWPLAN_TEXT ON", true},
      {"#PLAN2#SELECT CODE FROM dbo.CUST", "SET SHOWPLAN_ALL ON", false},
      {"#PLAN3#SELECT CODE FROM dbo.CUST", "SET SHOWPLAN_XML ON", false},
      {"#PLAN4#SELECT CODE FROM dbo.CUST", "SET STATISTICS PROFILE ON", true},
      {"#PLAN5#SELECT CODE FROM dbo.CUST", "SET STATISTICS XML ON", true},
  };
  const std::string plan =
      "when SELECT CODE FROM dbo.CUST\ncolumns CODE VARCHAR 10\nrow A1\nnext\n"
      "columns StmtText VARCHAR 200\nrow |--Clustered Index Scan\n";
  for (const char* driver : {kMars, kNoMars}) {
    for (auto& k : cases) {
      ASSERT_TRUE(Connect(driver, plan)) << driver;
      // A pooled connection that serves ordinary queries is there already.
      tQueryFile* plain = Query("SELECT CODE FROM dbo.CUST");
      ASSERT_TRUE(plain);
      Close(plain);
      ClearJournal();
      tQueryFile* qf = Query(k.query);
      ASSERT_TRUE(qf) << k.query << " " << conn->LastErrorText().Str();
      auto* pc = static_cast<tMSSQLConnection*>(qf->dbConn());
      EXPECT_NE(pc, conn.get());
      // With multiple active result sets the shared connection is left
      // alone and a new one is made; without them the idle one is taken.
      const bool mars = driver == kMars;
      EXPECT_EQ(Id(pc), mars ? "59" : "58") << k.query;
      EXPECT_TRUE(pc->GetTraceQueryPlan());
      EXPECT_EQ(bool(pc->GetSkipResultSet()), k.skip) << k.query;
      const std::string connect = mars ? "EXEC SELECT @@SPID AS PARAM_SESSION\n"
                                         "EXEC select CONVERT(varchar(128),DATABASEPROPERTYEX("
                                         "DB_NAME(),'Collation')) as DB_INFO\n"
                                       : "";
      EXPECT_EQ(Statements(),
                connect + "EXEC " + k.option + "\nEXEC SELECT CODE FROM dbo.CUST\n")
          << k.query;
      // The cursor shows the plan rows where the first result is skipped.
      ASSERT_TRUE(qf->GoTop());
      EXPECT_STREQ(qf->TableDef()->GetField(0)->Name(), k.skip ? "STMTTEXT" : "CODE");
      ClearJournal();
      Close(qf);
      EXPECT_EQ(Disconnects(), 1) << k.query;
      EXPECT_EQ(conn->Pool()->Count(), mars ? 1 : 0) << k.query;
      files.clear();
      conn->ReleasePool();
      conn.reset();
    }
  }
}

TEST_F(MSSQLPool, PlanAndQueryFailuresReleaseTheConnection) {
  ASSERT_TRUE(Connect(kNoMars,
                      "when SELECT NOPLAN FROM dbo.CUST\ncolumns CODE VARCHAR 10\nrow A1\n"
                      "when SET STATISTICS XML ON\nerror 42000 156 Incorrect syntax\n"
                      "when SELECT BAD FROM dbo.CUST\nerror 42S22 207 Invalid column name 'BAD'\n"));
  // No second result where a plan was asked for.
  EXPECT_EQ(Query("#PLAN1#SELECT NOPLAN FROM dbo.CUST"), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str())
                .find("Query does not return any execution plan info.\nQuery : SELECT NOPLAN FROM "
                      "dbo.CUST\n"),
            std::string::npos)
      << conn->LastErrorText().Str();
  EXPECT_FALSE(conn->HasPooledConn());
  // An option the server refuses: the query itself does not run.
  ClearJournal();
  EXPECT_EQ(Query("#PLAN5#SELECT CODE FROM dbo.CUST"), nullptr);
  EXPECT_EQ(Statements().find("EXEC SELECT CODE FROM dbo.CUST"), std::string::npos) << Statements();
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Incorrect syntax"), std::string::npos);
  EXPECT_FALSE(conn->HasPooledConn());
  // A failing ordinary query: the database's message on the session, the
  // connection (taken from the pool) back in the pool.
  Close(Query("SELECT CODE FROM dbo.CUST"));
  ASSERT_EQ(conn->Pool()->Count(), 1);
  EXPECT_EQ(Query("SELECT BAD FROM dbo.CUST"), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Invalid column name 'BAD'"),
            std::string::npos);
  EXPECT_EQ(conn->Pool()->Count(), 1);
  // A pooled copy that cannot connect: no cursor, the reason on the session.
  tQueryFile* held = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(held);
  Script(Server(kNoMars) + "connect-error 08001 17 Server does not exist\n");
  EXPECT_EQ(Query("SELECT CODE FROM dbo.CUST"), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Server does not exist"),
            std::string::npos)
      << conn->LastErrorText().Str();
}

// With multiple active result sets, a pooled copy that cannot connect: no
// cursor, the reason on the session, nothing left in the pool; the next
// query connects one.
TEST_F(MSSQLPool, WithMarsAPooledCopyThatCannotConnectLeavesNothingBehind) {
  ASSERT_TRUE(Connect(kMars));
  Script(Server(kMars) + "connect-error 08001 17 Server does not exist\n");
  EXPECT_EQ(Query("SELECT CODE FROM dbo.CUST"), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Server does not exist"),
            std::string::npos)
      << conn->LastErrorText().Str();
  EXPECT_FALSE(conn->HasPooledConn());
  Script(Server(kMars) + "# connects again\n");
  tQueryFile* q = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(q) << conn->LastErrorText().Str();
  EXPECT_NE(q->dbConn(), conn.get());
  EXPECT_EQ(conn->Pool()->Count(), 1);
}

// A prepared statement stays on the session's own connection, with an empty
// definition until it first runs; a text the server refuses gives no cursor.
TEST_F(MSSQLPool, PreparedStatementsRunOnTheSessionsConnection) {
  ASSERT_TRUE(Connect(kMars, "when PREPARE SELECT BAD FROM dbo.CUST WHERE CODE = ?\n"
                             "error 42S22 207 Invalid column name 'BAD'\n"));
  ClearJournal();
  std::unique_ptr<tQueryFile> q(
      conn->PrepareStmt(nullptr, 0, "SELECT CODE FROM dbo.CUST WHERE CODE = ?"));
  ASSERT_TRUE(q) << conn->LastErrorText().Str();
  EXPECT_EQ(q->dbConn(), conn.get());
  EXPECT_EQ(q->TableDef()->FieldCount(), 0);
  EXPECT_FALSE(conn->HasPooledConn());
  EXPECT_EQ(Journal().find("CONNECT DSN="), std::string::npos);
  EXPECT_EQ(Statements(), "PREPARE SELECT CODE FROM dbo.CUST WHERE CODE = ?\n");
  EXPECT_EQ(conn->PrepareStmt(nullptr, 0, "SELECT BAD FROM dbo.CUST WHERE CODE = ?"), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Invalid column name 'BAD'"),
            std::string::npos)
      << conn->LastErrorText().Str();
}

TEST_F(MSSQLPool, ReleaseWaitsForPooledWorkThenDisconnectsEveryConnection) {
  ASSERT_TRUE(Connect(kNoMars));
  tQueryFile* a = Query("SELECT CODE FROM dbo.CUST");
  tQueryFile* b = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(a && b);
  tDBConnection* ca = a->dbConn();
  Close(a);
  Close(b);
  ASSERT_EQ(conn->Pool()->Count(), 2);
  EXPECT_TRUE(conn->CanReleasePool());
  ca->bInTransaction = true;
  EXPECT_FALSE(conn->CanReleasePool());
  ca->bInTransaction = false;
  // A pooled connection that was lost adds no id.
  ca->bIsConnected = false;
  EXPECT_EQ(IdList(), "57|59");
  ca->bIsConnected = true;
  ClearJournal();
  conn->ReleasePool();
  EXPECT_FALSE(conn->HasPooledConn());
  EXPECT_EQ(Disconnects(), 2);
  EXPECT_EQ(IdList(), "57");
}

// A pooled connection found lost is not lent again: the query gets no
// cursor, and the connection leaves the pool instead of staying behind.
TEST_F(MSSQLPool, LostPooledConnectionIsNotLentAgain) {
  ASSERT_TRUE(Connect(kNoMars));
  Close(Query("SELECT CODE FROM dbo.CUST"));
  ASSERT_EQ(conn->Pool()->Count(), 1);
  conn->Pool()->Get(0)->bIsConnected = false;
  EXPECT_EQ(Query("SELECT CODE FROM dbo.CUST"), nullptr);
  EXPECT_FALSE(conn->HasPooledConn());
  // The next query connects a new one.
  tQueryFile* q = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(q);
  EXPECT_EQ(Id(q->dbConn()), "59");
}

// A pooled connection whose link is lost leaves the pool with its error
// text on the session, and the next query opens another: with multiple
// active result sets the shared one (ended by the last cursor still on it),
// without them one handed back.
TEST_F(MSSQLPool, LostPooledConnectionLeavesThePoolWithItsMessage) {
  const std::string lost =
      "when SELECT BAD FROM dbo.CUST\nerror 08S01 10054 Communication link failure\n";
  ASSERT_TRUE(Connect(kMars, lost));
  tQueryFile* a = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(a);
  tDBConnection* shared = a->dbConn();
  ClearJournal();
  EXPECT_EQ(Query("SELECT BAD FROM dbo.CUST"), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Communication link failure"),
            std::string::npos)
      << conn->LastErrorText().Str();
  EXPECT_FALSE(conn->ConnError());
  EXPECT_FALSE(conn->HasPooledConn());
  EXPECT_EQ(Disconnects(), 0);  // the open cursor still holds it
  tQueryFile* b = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(b) << conn->LastErrorText().Str();
  EXPECT_NE(b->dbConn(), shared);
  EXPECT_EQ(Id(b->dbConn()), "59");
  Close(a);
  EXPECT_EQ(Disconnects(), 1);
  EXPECT_EQ(IdList(), "57|59");
  // A shared connection found closed: no cursor, a message, and the next
  // query opens another.
  conn->Pool()->Get(0)->bIsConnected = false;
  Close(b);
  conn->ClearError();
  EXPECT_EQ(Query("SELECT CODE FROM dbo.CUST"), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("lost"), std::string::npos);
  EXPECT_FALSE(conn->HasPooledConn());
  tQueryFile* c = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(c);
  EXPECT_EQ(Id(c->dbConn()), "60");
  files.clear();
  conn->ReleasePool();
  conn.reset();

  // Without multiple active result sets a lost connection is not pooled again.
  ASSERT_TRUE(Connect(kNoMars, lost));
  Close(Query("SELECT CODE FROM dbo.CUST"));
  ASSERT_EQ(conn->Pool()->Count(), 1);
  EXPECT_EQ(Query("SELECT BAD FROM dbo.CUST"), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Communication link failure"),
            std::string::npos);
  EXPECT_FALSE(conn->HasPooledConn());
  tQueryFile* d = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(d);
  EXPECT_EQ(Id(d->dbConn()), "59");
}

// With multiple active result sets only a read-committed transaction keeps a
// query on the session's own connection; otherwise it runs on the shared one.
TEST_F(MSSQLPool, WithMarsOnlyAReadCommittedTransactionRunsOnTheSession) {
  struct {
    eConnIsolation isolation;
    bool inTransaction, onSession;
  } cases[] = {{aIsolationReadCommitted, true, true},
               {aIsolationReadCommitted, false, false},
               {aIsolationReadUncommitted, true, false}};
  ASSERT_TRUE(Connect(kMars));
  for (auto& c : cases) {
    conn->aConnIsolation = c.isolation;
    conn->bInTransaction = c.inTransaction;
    tQueryFile* q = Query("SELECT CODE FROM dbo.CUST");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->dbConn() == conn.get(), c.onSession) << c.isolation << " " << c.inTransaction;
    Close(q);
  }
  conn->bInTransaction = false;
}

// A shared connection whose link failed after it was lent (a statement of
// a cursor on it met the failure) is not lent again: no cursor, its message
// on the session, nothing runs on it, it leaves the pool and ends at once,
// or with the last cursor still on it; the next query connects another.
TEST_F(MSSQLPool, WithMarsASharedConnectionThatLostItsLinkIsNotLentAgain) {
  for (int open : {0, 1, 2}) {
    ASSERT_TRUE(Connect(kMars, "when SELECT BAD FROM dbo.CUST\n"
                               "error 08S01 10054 Communication link failure\n"));
    std::vector<tQueryFile*> held;
    for (int i = 0; i < std::max(open, 1); ++i) held.push_back(Query("SELECT CODE FROM dbo.CUST"));
    ASSERT_TRUE(held[0]);
    tDBConnection* shared = held[0]->dbConn();
    if (open == 0) Close(held[0]);
    {
      tODBCStatement st(shared);
      ASSERT_FALSE(st.Execute("SELECT BAD FROM dbo.CUST", "test", true, false));
    }
    ASSERT_TRUE(shared->ConnError());
    conn->ClearError();
    ClearJournal();
    EXPECT_EQ(Query("SELECT CODE FROM dbo.CUST"), nullptr);
    EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Communication link failure"),
              std::string::npos)
        << conn->LastErrorText().Str();
    EXPECT_EQ(Statements().find("SELECT CODE"), std::string::npos) << Statements();
    EXPECT_FALSE(conn->HasPooledConn());
    EXPECT_EQ(Disconnects(), open == 0 ? 1 : 0) << open;
    for (int i = 0; i < open; ++i) {
      Close(held[size_t(i)]);
      EXPECT_EQ(Disconnects(), i + 1 == open ? 1 : 0) << open << " cursors, closed " << i + 1;
    }
    tQueryFile* b = Query("SELECT CODE FROM dbo.CUST");
    ASSERT_TRUE(b) << conn->LastErrorText().Str();
    EXPECT_EQ(Id(b->dbConn()), "59");
    EndSession();
  }
}

// A show-plan query that fails, in its option or for want of a plan, gives
// no cursor and ends the connection it ran on; the connection of ordinary
// queries stays pooled with multiple active result sets.
TEST_F(MSSQLPool, FailedShowPlansEndTheirConnection) {
  struct {
    const char* query;
    const char* message;
  } cases[] = {{"#PLAN5#SELECT CODE FROM dbo.CUST", "Incorrect syntax"},
               {"#PLAN1#SELECT NOPLAN FROM dbo.CUST", "Query does not return any execution plan info."},
               {"#PLAN2#SELECT BAD FROM dbo.CUST", "Invalid column name 'BAD'"}};
  const std::string rules =
      "when SELECT NOPLAN FROM dbo.CUST\ncolumns CODE VARCHAR 10\nrow A1\n"
      "when SET STATISTICS XML ON\nerror 42000 156 Incorrect syntax\n"
      "when SELECT BAD FROM dbo.CUST\nerror 42S22 207 Invalid column name 'BAD'\n";
  for (const char* driver : {kMars, kNoMars}) {
    const bool mars = driver == kMars;
    for (auto& k : cases) {
      ASSERT_TRUE(Connect(driver, rules));
      Close(Query("SELECT CODE FROM dbo.CUST"));
      ClearJournal();
      tCapture cap;
      EXPECT_EQ(Query(k.query), nullptr) << k.query;
      EXPECT_TRUE(cap.LogHas(k.message)) << k.query << ": " << cap.AllLog();
      EXPECT_NE(std::string(conn->LastErrorText().Str()).find(k.message), std::string::npos)
          << k.query << ": " << conn->LastErrorText().Str();
      // The plan message only where the query ran and gave no plan.
      EXPECT_EQ(std::string(conn->LastErrorText().Str()).find("execution plan info") != std::string::npos,
                std::string(k.message).find("execution plan info") != std::string::npos)
          << k.query << ": " << conn->LastErrorText().Str();
      EXPECT_EQ(Disconnects(), 1) << driver << " " << k.query;
      EXPECT_EQ(conn->Pool()->Count(), mars ? 1 : 0) << driver << " " << k.query;
      tQueryFile* q = Query("SELECT CODE FROM dbo.CUST");
      ASSERT_TRUE(q) << conn->LastErrorText().Str();
      EXPECT_EQ(Id(q->dbConn()), mars ? "58" : "59") << driver << " " << k.query;
      EndSession();
    }
  }
}

// The session lists a query connection's id while a cursor holds it and
// forgets it when the connection goes back to the pool or ends; an idle
// pooled connection belongs to no session; releasing the pool traces each
// disconnect.
TEST_F(MSSQLPool, TheSessionListsTheConnectionsItsCursorsHold) {
  ASSERT_TRUE(Connect(kNoMars));
  conn->SetDBServer(&session);
  tQueryFile* a = Query("SELECT CODE FROM dbo.CUST");
  tQueryFile* b = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(a && b);
  tDBConnection* ca = a->dbConn();
  EXPECT_EQ(ca->GetDBServer(), &session);
  EXPECT_EQ(session.ids, (std::map<std::string, std::string>{{"58", "SPID"}, {"59", "SPID"}}));
  Close(a);
  EXPECT_EQ(session.ids, (std::map<std::string, std::string>{{"59", "SPID"}}));
  EXPECT_EQ(ca->GetDBServer(), nullptr);
  Close(b);
  EXPECT_TRUE(session.ids.empty());
  session.traces.clear();
  conn->ReleasePool();
  EXPECT_EQ(session.traces, (std::vector<std::string>{"tDBServer: -- Disconnect from MSSQL/E1 (58)",
                                                      "tDBServer: -- Disconnect from MSSQL/E1 (59)"}));
}

// With multiple active result sets the shared connection works for the
// session while pooled: the pool may go only when the session's tables
// free their statements and no cursor is open on it.
TEST_F(MSSQLPool, WithMarsThePoolWaitsForTheSessionsTables) {
  ASSERT_TRUE(Connect(kMars));
  conn->SetDBServer(&session);
  tQueryFile* q = Query("SELECT CODE FROM dbo.CUST");
  ASSERT_TRUE(q);
  // A cursor still open on the shared connection keeps the pool.
  EXPECT_FALSE(conn->CanReleasePool());
  Close(q);
  ASSERT_EQ(conn->Pool()->Count(), 1);
  EXPECT_EQ(session.ids, (std::map<std::string, std::string>{{"58", "SPID"}}));
  EXPECT_TRUE(conn->CanReleasePool());
  session.freeTables = false;
  EXPECT_FALSE(conn->CanReleasePool());
  conn->ReleasePool();
  EXPECT_TRUE(session.ids.empty());
}

// A large text column reaches the cursor when the session binds large
// objects; a show-plan query always binds them (an XML plan is one).
TEST_F(MSSQLPool, LargeTextColumnsByLobBinding) {
  struct {
    const char* query;
    bool sessionBindsLobs;
    bool column;
  } cases[] = {{"SELECT NOTE FROM dbo.CUST", false, false},
               {"SELECT NOTE FROM dbo.CUST", true, true},
               {"#PLAN1#SELECT NOTE FROM dbo.CUST", false, true},
               {"#PLAN3#SELECT NOTE FROM dbo.CUST", false, true}};
  for (auto& c : cases) {
    ASSERT_TRUE(Connect(kNoMars, "when SELECT NOTE FROM dbo.CUST\ncolumns NOTE WLONGVARCHAR 0\n"
                                 "row <ShowPlanXML/>\nnext\ncolumns StmtText WLONGVARCHAR 0\n"
                                 "row |--Clustered Index Scan\n"));
    conn->bQueryBindLobs = c.sessionBindsLobs;
    tQueryFile* q = Query(c.query);
    EXPECT_EQ(q != nullptr, c.column) << c.query << " " << c.sessionBindsLobs;
    if (q) {
      ASSERT_EQ(q->TableDef()->FieldCount(), 1);
      EXPECT_EQ(q->TableDef()->GetField(0)->Type(), 'M');
    }
    EndSession();
  }
}

// A connection the pool did not lend (another session's own) is never
// pooled: it ends.
TEST_F(MSSQLPool, AConnectionThePoolDidNotLendEnds) {
  ASSERT_TRUE(Connect(kNoMars));
  tDBConnection* other = GetNewDBConnection("MSSQL", "E1", "sa", "secret", false, false);
  ASSERT_TRUE(other && other->Connect());
  ClearJournal();
  conn->AddToPool(other);
  EXPECT_FALSE(conn->HasPooledConn());
  EXPECT_EQ(Disconnects(), 1);
}

// A "#PLAN" prefix other than #PLAN1# .. #PLAN5# is refused before anything
// runs.
TEST_F(MSSQLPool, InvalidShowPlanPrefixesAreRefused) {
  ASSERT_TRUE(Connect(kNoMars));
  for (const char* q : {"#PLAN0#SELECT CODE FROM dbo.CUST", "#PLAN6#SELECT CODE FROM dbo.CUST",
                        "#PLAN7#SELECT CODE FROM dbo.CUST", "#PLAN1XSELECT CODE FROM dbo.CUST",
                        "#PLAN1", "#PLAN"}) {
    conn->ClearError();
    ClearJournal();
    EXPECT_EQ(Query(q), nullptr) << q;
    EXPECT_NE(std::string(conn->LastErrorText().Str())
                  .find("Invalid Query Plan Mode -- Valid Ranges Between 1 and 5."),
              std::string::npos)
        << q << ": " << conn->LastErrorText().Str();
    EXPECT_EQ(Statements(), "") << q;
  }
}

// A query that fails on a connection made for it ends that connection; one
// taken from the pool goes back (see PlanAndQueryFailuresReleaseTheConnection).
TEST_F(MSSQLPool, AFailedQueryEndsTheConnectionMadeForIt) {
  ASSERT_TRUE(Connect(kNoMars, "when SELECT BAD FROM dbo.CUST\nerror 42S22 207 Invalid column name 'BAD'\n"));
  ClearJournal();
  EXPECT_EQ(Query("SELECT BAD FROM dbo.CUST"), nullptr);
  EXPECT_FALSE(conn->HasPooledConn());
  EXPECT_EQ(Disconnects(), 1);
}

// Handing back no connection, or the session's own, changes nothing.
TEST_F(MSSQLPool, HandingBackNothingOrTheSessionsOwnConnectionChangesNothing) {
  for (const char* driver : {kMars, kNoMars}) {
    ASSERT_TRUE(Connect(driver));
    ClearJournal();
    conn->AddToPool(nullptr);
    conn->AddToPool(conn.get());
    EXPECT_TRUE(conn->Connected()) << driver;
    EXPECT_FALSE(conn->HasPooledConn()) << driver;
    EXPECT_EQ(Disconnects(), 0) << driver;
    EndSession();
  }
}

}  // namespace
