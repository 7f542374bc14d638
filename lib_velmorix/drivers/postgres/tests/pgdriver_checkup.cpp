// The initial check-up of a PostgreSQL environment and lock waits, against
// the real server.
#include <cstdlib>
#include <string>
#include <thread>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

// Runs InitialCheckUp against a live server and judges it by three things: the report text, the
// captured driver log, and what the server holds or logged afterwards. The tests work in a schema
// that SetUp has just created empty, so table counts there start from zero. Settings for the memo
// type and the lock time-out are written before Connect in the tests that change them. The code
// page test asks an unconnected object instead, and the lock test has a second session hold a row
// so that the driver's own lock statement runs into the time-out.
class PgCheckUp : public PgDriverTest {
 protected:
  // A plain substring search: an expected line ending in a line break pins the whole value, while
  // one without it, such as "Server Version.......: 15", accepts whatever follows.
  static bool Has(const tString& report, const std::string& line) {
    return std::string(report.Str()).find(line) != std::string::npos;
  }
  // The count comes back as psql text, so callers compare it with "0".
  std::string Scratch() {
    // Only this test's schema: check-ups of tests running beside it make their own.
    return Sql("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND "
               "tablename LIKE 'zixtemp%'");
  }
};

TEST_F(PgCheckUp, AnEmptyDatabasePassesAndIsReported) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCapture cap;
  tString report;
  ASSERT_TRUE(c->InitialCheckUp(report)) << report.Str() << c->LastErrorText().Str();
  const std::string lines[] = {
       "--------------- Initial Connection Check-Up ---------------\n",
        "Database.............: POSTGRES\n", "Environment..........: " + fx->dsn + "\n",
        "Memo Field ..........: BYTEA\n", "Using Concat.........: YES\n",
        "UseServerSidePrepare.: Enabled ( Must be Enabled ) \n",
        "UnknownSizes.........: Don't Know ( Must be Longest ) \n",
        "Server Encoding......: UTF8\n", "Client Encoding......: UTF8\n",
        "Collation ...........: C.UTF-8\n", "DBMS Isolation ......: read committed\n",
        "Lock timeout ........: 0\n", "SQL_LONGVARBINARY ...: bytea\n",
        "Has Minimal Grants ........: YES\n",
        "Using Recommended Collation: NO - WARNING: Environment POSTGRES/" + fx->dsn,
        "--------------- ODBC Connection Check-Up ------------------\n"};
  for (const auto& line : lines)
    EXPECT_TRUE(Has(report, line)) << line << "\n" << report.Str();
  EXPECT_TRUE(Has(report, "Server Version.......: 15"));
  EXPECT_TRUE(Has(report, "Config File..........: "));  // the fixture's user is a superuser
  EXPECT_FALSE(cap.LogHas("does not match with server encoding")) << cap.AllLog();
  // The scratch value came back as written, and no step logged a failure.
  EXPECT_FALSE(Has(report, "different behavior")) << report.Str();
  EXPECT_FALSE(cap.LogHas("Initial Checkup Error")) << cap.AllLog();
  // Exactly the six control tables remain; a scratch table left behind would show up as a seventh
  // name.
  EXPECT_EQ(Sql("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE "
                "schemaname = current_schema()"),
            "zix_field,zix_idxstats,zix_param,zix_sp,zix_view,zix_virtualidx");
  EXPECT_EQ(Scratch(), "0");
  // The extensions are database-wide (other tests drop theirs): look at what was sent.
  const std::string pid = c->ApplicationId.Str();
  // The log has to catch up before Logged counts anything, or a statement already sent could be
  // missed.
  FlushLog(c, pid);
  EXPECT_EQ(Logged(pid, "CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\";"), 1);
  EXPECT_EQ(Logged(pid, "CREATE EXTENSION IF NOT EXISTS \"pgcrypto\";"), 1);
  // Logged only counts lines tagged with this backend's pid, so the scratch query of a test
  // running alongside does not add to the 1.
  EXPECT_EQ(Logged(pid, "as CPOMAX from zixtemp_"), 1);
  // PostgreSQL's own two-argument round takes numeric, not float8, so this answer needs a float8
  // version on the search path.
  EXPECT_EQ(One(c, "SELECT round(2.345::float8, 2)"), "2.35");

  // Once more on the same environment: everything is there already.
  tString again;
  EXPECT_TRUE(c->InitialCheckUp(again)) << again.Str();
  EXPECT_EQ(Scratch(), "0");
}

TEST_F(PgCheckUp, ASecondEnvironmentWithItsOwnSettings) {
  auto* first = Connect();
  ASSERT_TRUE(first);
  tString one;
  ASSERT_TRUE(first->InitialCheckUp(one));
  // The environment's own section: text memos, a lock time-out, another schema.
  const std::string section = "POSTGRES/" + fx->dsn;
  SetDBIniValue(section.c_str(), "MemoAsByte", "0");
  SetDBIniValue(section.c_str(), "UseLockInDB", "1");
  SetDBIniValue(section.c_str(), "LockTimeout", "5");
  const std::string mine = schema;
  // Connect and Sql both take the search path from this member, so it must change before the
  // second connection is opened.
  schema += "_2";
  Sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
  auto* second = Connect();
  ASSERT_TRUE(second);
  tString report;
  EXPECT_TRUE(second->InitialCheckUp(report)) << report.Str();
  EXPECT_TRUE(Has(report, "Memo Field ..........: TEXT\n"));
  EXPECT_TRUE(Has(report, "Lock timeout ........: 5\n"));
  // The setting 5 reaches the server as seconds, not as milliseconds, PostgreSQL's default unit
  // for this parameter.
  EXPECT_EQ(One(second, "SHOW lock_timeout"), "5s");
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"), "6");
  // This destroys both connections, so first and second must not be used from here on. The extra
  // schema goes afterwards, the order TearDown follows too.
  conns.clear();
  Sql("DROP SCHEMA " + schema + " CASCADE");
  // TearDown drops only the schema named here, so the original name has to be back by then.
  schema = mine;
}

TEST_F(PgCheckUp, AFailingStepFailsTheCheckUp) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tString first;
  ASSERT_TRUE(c->InitialCheckUp(first));
  // The control tables exist now; the scratch table cannot be created.
  c->sStringType = "nosuchtype";
  // The capture starts after the passing check-up, so the log checks below see only the failing
  // one.
  tCapture cap;
  tString report;
  EXPECT_FALSE(c->InitialCheckUp(report));
  EXPECT_TRUE(cap.LogHas("[POSTGRES] Initial Checkup Error : Failed to create table."))
      << cap.AllLog();
  EXPECT_FALSE(cap.LogHas("Failed to delete table."));  // nothing was created
  EXPECT_FALSE(cap.LogHas("Failed to insert data."));   // nor tried after the failure
  EXPECT_EQ(Scratch(), "0");
}

TEST_F(PgCheckUp, ReadOnlyConnectionsSendNothing) {
  auto* c = Connect(true);
  ASSERT_TRUE(c);
  const std::string pid = c->ApplicationId.Str();
  tString report;
  EXPECT_TRUE(c->InitialCheckUp(report)) << report.Str();
  // A count of zero means something only once the marker is in the log; before that, the lines
  // might merely be late.
  FlushLog(c, pid);
  EXPECT_EQ(Logged(pid, "CREATE"), 0);
  EXPECT_EQ(Logged(pid, "zixtemp"), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"), "0");
}

// A user who is no superuser and may not create in the schema: no
// configuration file in the report, and the grants answered no.
TEST_F(PgCheckUp, APlainUserWithoutCreateGrants) {
  // Roles belong to the whole server, so the name is built from the test's schema. That schema has
  // at most 43 characters (4 + 30 + 1 + 8), and the suffix makes 45, below the limit of 63.
  const std::string role = schema + "_u", password = "pw-" + role;
  Sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'; GRANT USAGE ON SCHEMA " +
      schema + " TO " + role);
  {
    // Held in this block and not in conns, so the role's session is over before the role is
    // dropped.
    std::unique_ptr<tDBConnection> c(GetNewDBConnection(
        "POSTGRES", fx->dsn.c_str(), role.c_str(), password.c_str(), false, true));
    ASSERT_TRUE(c && c->Connect()) << (c ? c->LastErrorText().Str() : "");
    // The read-only flag is lowered just for the SET, as the fixture's Connect does, and raised
    // again before the check-up.
    c->bReadOnlyConn = false;
    ASSERT_TRUE(Run(c.get(), "SET search_path TO " + schema));
    c->bReadOnlyConn = true;
    EXPECT_FALSE(c->CheckGrants());
    tCapture quiet;
    tString report;
    c->InitialCheckUp(report);
    EXPECT_TRUE(Has(report, "Has Minimal Grants ........: NO")) << report.Str();
    EXPECT_TRUE(Has(report, "Server Version.......: ")) << report.Str();
    EXPECT_FALSE(Has(report, "Config File")) << report.Str();
  }
  // DROP ROLE fails while the role still has privileges, so DROP OWNED first takes away the USAGE
  // granted on the schema.
  Sql("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST_F(PgCheckUp, CodePagesAndServerEncodings) {
  struct {
    const char* server;
    const char* codepage;
    bool recommended, warned;
  } const cases[] = {{"UTF8", "UTF8", false, false},
                     {"WIN1252", "win1252", true, false},
                     {"WIN1251", "", true, false},
                     {"WIN1252", "LATIN1", true, true}};
  // The two answers are independent: WIN1252 with LATIN1 is recommended and still logs the
  // mismatch, while "win1252" matches in spite of its case.
  for (const auto& k : cases) {
    tPostgresConnection c("POSTGRES", "env", "u", "p");
    c.sCollation = k.server;
    c.sCodePage = k.codepage;
    tCapture cap;
    EXPECT_EQ(bool(c.CheckDBCollation()), k.recommended) << k.server << "/" << k.codepage;
    EXPECT_EQ(cap.LogHas("does not match with server encoding"), k.warned)
        << k.server << "/" << k.codepage;
  }
}

class PgLockWait : public PgDriverTest {};

TEST_F(PgLockWait, ARowHeldElsewhereGivesUpAtTheTimeOut) {
  SetDBIniValue("POSTGRES", "UseLockInDB", "1");
  // One second is far below the holder's 20, so the time-out ends the wait and not the holder's
  // commit.
  SetDBIniValue("POSTGRES", "LockTimeout", "1");
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE TABLE held (r_e_c_n_o_ int PRIMARY KEY); INSERT INTO held VALUES (15)");
  // psql holds the row until it is told to stop (a bounded sleep).
  std::thread holder([&] {
    fx->Query("SET search_path TO " + schema + "; BEGIN; SELECT r_e_c_n_o_ FROM held WHERE "
              "r_e_c_n_o_ = 15 FOR UPDATE; SELECT pg_sleep(20) WHERE NOT EXISTS (SELECT 1 FROM "
              "pg_class WHERE relname = 'never'); COMMIT");
  });
  std::string waiting;
  // Up to 200 rounds with 50 ms pauses, about 10 seconds plus query time. The pid condition leaves
  // out the polling query, whose own text contains the pattern too.
  for (int i = 0; i < 200; ++i) {
    waiting = Sql("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(20)%' AND "
                  "state = 'active' AND pid <> pg_backend_pid()");
    if (waiting == "1") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(waiting, "1");
  // The cursor's own lock statement for record 15.
  tTableDefinition def("HELD", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&def));
  tCommBuffer buffer;
  std::unique_ptr<tISAMFile> cursor(c->GetISAMFile(&buffer, &def, 0));
  ASSERT_TRUE(cursor);
  tString lock;
  ASSERT_TRUE(cursor->GetDBLockQuery(lock, 15));
  ASSERT_EQ(c->StrCmtCtl(), 0);
  tPostgresStmt st(c);
  EXPECT_FALSE(st.Execute(lock.Str(), "test::Lock")) << lock.Str();
  // 55P03 is PostgreSQL's lock_not_available, and IsLockError must recognise it together with the
  // native error.
  EXPECT_STREQ(c->LastSQLState(), "55P03");
  EXPECT_TRUE(c->IsLockError(st.NativeError(), c->LastSQLState()));
  c->Rollback();
  c->EndCmtCtl();
  // Ending the holder's session lets the join return now instead of after the rest of the sleep.
  Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(20)%' "
      "AND pid <> pg_backend_pid()");
  holder.join();
}
