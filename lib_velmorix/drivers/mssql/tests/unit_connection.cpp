// The SQL Server session on the scripted ODBC library: the statements the
// connection sends (compared with the journal), the version and MARS gates,
// session parameters, session facts and the check-up report.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_base/stringlist.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/standins/odbc/standin_fixture.h"

using velmorix::tString;

namespace {

// A server of version `version` behind driver file `driver`, session 57.
std::string Server(const char* version, const char* driver) {
  // The replies stand in one text that ends in a newline, so a test can put its own rules before
  // or after it. The collation row carries a leading blank on purpose: the connection stores the
  // name without it, while the check-up report still shows it.
  return std::string("info 6 string ") + driver + "\ninfo 18 string " + version +
         "\ninfo 13 string 127.0.0.1\\INST1\ninfo 16 string SALES\n"
         "when SELECT @@SPID AS PARAM_SESSION\ncolumns PARAM_SESSION SMALLINT 5\nrow 57\n"
         "when select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO\n"
         "columns DB_INFO VARCHAR 128\nrow  Latin1_General_BIN\n";
}

// Each test installs a script first and connects afterwards, because the connect itself already
// needs answers from it: the session number and the collation. Settings that a test changes must
// likewise be in place before Connect.
class MSSQLSession : public ::testing::Test, public tStandinFiles {
 protected:
  MSSQLSession() : tStandinFiles("MSSQL") {}
  void TearDown() override { conn.reset(); }
  // The new connection is created before reset destroys the previous one, so both exist for a
  // moment, and a raw pointer kept from an earlier call dangles afterwards. The unchecked cast
  // relies on the factory returning a tMSSQLConnection for the name MSSQL.
  tMSSQLConnection* Make() {
    tDBConnection* c = GetNewDBConnection("MSSQL", "E1", "sa", "secret", false, false);
    conn.reset(static_cast<tMSSQLConnection*>(c));
    return conn.get();
  }
  // A null result from the factory ends here as false instead of being dereferenced. Each call
  // works on a fresh connection object, which is how a test can change settings and simply connect
  // again.
  bool Connect() { return Make() && conn->Connect(); }
  std::unique_ptr<tMSSQLConnection> conn;
};

TEST_F(MSSQLSession, ConnectSendsTheSessionStatementsInOrder) {
  // The setting counts seconds and the server counts milliseconds, so 30 here must appear as SET
  // LOCK_TIMEOUT 30000 in the statements below.
  SetDBIniValue("MSSQL", "LockTimeout", "30");
  Script(Server("15.00.2000", "libmsodbcsql-17.so"));
  tCapture cap;
  ASSERT_TRUE(Connect()) << cap.AllLog();
  EXPECT_TRUE(conn->isMARSInUse());
  EXPECT_EQ(std::string(conn->ApplicationId.Str()), "57");
  // The scripted row has a blank before the name, so this equality also shows that the connect
  // trims the value it stores.
  EXPECT_EQ(std::string(conn->sCurrentCollation.Str()), "Latin1_General_BIN");
  EXPECT_EQ(std::string(conn->sMemoType.Str()), "VARBINARY(MAX)");
  EXPECT_EQ(std::string(conn->clob_type.Str()), "VARCHAR(MAX)");
  std::string j = Journal();
  // The vendor attributes are asked for before the connect.
  EXPECT_NE(j.find("CONNATTR 1224 1\nCONNATTR 1220 0\n"), std::string::npos) << j;
  // Attribute 1224 asks for MARS and 1220 sets character translation. Both must reach the handle
  // ahead of the connect, so the position in the journal matters as well as the presence.
  EXPECT_LT(j.find("CONNATTR 1224 1"), j.find("CONNECT DSN=E1 UID=sa"));
  // The journal records the connect with the user name, and the password given to the factory must
  // not show up anywhere in it.
  EXPECT_EQ(j.find("secret"), std::string::npos);
  // The whole list is compared, so an additional, missing or reordered statement during the
  // connect fails here. A new session statement has to be added to this text.
  EXPECT_EQ(Statements(),
            "EXEC SELECT @@SPID AS PARAM_SESSION\n"
            "EXEC select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as "
            "DB_INFO\n"
            "EXEC SET LOCK_TIMEOUT 30000\n");
  // Isolation read uncommitted (1) on the handle.
  EXPECT_NE(j.find("CONNATTR 108 1\n"), std::string::npos) << j;
  EXPECT_FALSE(cap.LogHas("MARS"));

  // Clearing first leaves only what the disconnect sends. That delete finds its rows by @@SPID, so
  // it has to go out while the session is still open, and it touches no other session's
  // parameters.
  ClearJournal();
  conn->Disconnect();
  EXPECT_EQ(Statements(), "EXEC DELETE FROM ZIX_PARAM WHERE PARAM_SESSION = @@SPID\n");

  EXPECT_TRUE(conn->bOptRecompile);

  // Character translation and the seek's recompile as set.
  SetDBIniValue("MSSQL", "AutoTranslate", "1");
  // Both settings are changed before the second Connect, whose new connection object picks them
  // up: translation becomes 1 in the attribute call, and the recompile flag, true above without a
  // setting, becomes false.
  SetDBIniValue("MSSQL", "OptionRecompile", "0");
  ClearJournal();
  ASSERT_TRUE(Connect());
  EXPECT_NE(Journal().find("CONNATTR 1224 1\nCONNATTR 1220 1\n"), std::string::npos) << Journal();
  EXPECT_FALSE(conn->bOptRecompile);
  SetDBIniValue("MSSQL", "AutoTranslate", "");
  SetDBIniValue("MSSQL", "OptionRecompile", "");
}

// Ping(count): the mean milliseconds of count "SELECT 1", going on past a
// failed one; nothing for 0. Ping(): 0 for an answer, however long it took,
// else the error code.
TEST_F(MSSQLSession, PingTimesItsQueriesAndAnswersZeroOrTheErrorCode) {
  const std::string server = Server("15.00.2000", "libmsodbcsql-17.so");
  // Each once rule answers a single query, in the order written: the first SELECT 1 takes 90 ms,
  // the second fails, and the third finds no rule left for it but is still sent.
  Script(server + "once SELECT 1\nsleep 90\nonce SELECT 1\nerror 08S01 10054 reset\n");
  ASSERT_TRUE(Connect());
  ClearJournal();
  // The unsigned argument selects the form that returns a mean time. A count of 0 must give 0
  // without sending a query.
  EXPECT_EQ(conn->Ping(0u), 0u);
  EXPECT_EQ(Statements(), "");
  // The mean of 90 ms and two quick ones, whatever the clock's rounding.
  EXPECT_GE(conn->Ping(3u), 25u);
  EXPECT_EQ(Statements(), "EXEC SELECT 1\nEXEC SELECT 1\nEXEC SELECT 1\n");

  // The script is replaced under the open connection, with no new connect. The first query now
  // takes 30 ms and yet must give 0, which tells this form from the timing one; the second gives
  // the native code 10054 of the scripted error.
  Script(server + "once SELECT 1\nsleep 30\nonce SELECT 1\nerror 08S01 10054 reset\n");
  ClearJournal();
  EXPECT_EQ(conn->Ping(), 0);
  EXPECT_EQ(conn->Ping(), 10054);
  EXPECT_EQ(Statements(), "EXEC SELECT 1\nEXEC SELECT 1\n");
}

// Server version and driver file -> connect result, MARS, logged line.
TEST_F(MSSQLSession, VersionAndMarsGates) {
  // A null line means that no message about MARS may be logged. The upper-case driver name among
  // the rows shows that the driver file is recognised whatever its case, and the last row that an
  // unsuitable driver costs MARS but not the connection.
  struct {
    const char* version;
    const char* driver;
    bool connects;
    bool mars;
    const char* line;
  } cases[] = {
      {"06.50.0201", "libmsodbcsql-17.so", false, false, "[ERROR] MSSQL/E1 - VERSION 6 NOT SUPPORTED.\n"},
      {"08.00.2039", "libmsodbcsql-17.so", true, false, "[MSSQL] MARS not available for MSSQL Version 8.000000\n"},
      {"15.00.2000", "LIBMSODBCSQL-18.so", true, true, nullptr},
      {"15.00.2000", "SQLNCLI11.so", true, true, nullptr},
      {"15.00.2000", "libtdsodbc.so", true, false, "[ERROR][MSSQL] MARS not available with ODBC Driver libtdsodbc.so\n"},
  };
  for (auto& c : cases) {
    Script(Server(c.version, c.driver));
    tCapture cap;
    EXPECT_EQ(bool(Connect()), c.connects) << c.version << " " << c.driver;
    // MARS is looked at only after a successful connect; for the refused version 6 just the result
    // and the logged line count.
    if (c.connects) { EXPECT_EQ(bool(conn->isMARSInUse()), c.mars) << c.driver; }
    if (c.line)
      EXPECT_TRUE(cap.LogHas(c.line)) << c.driver << ": " << cap.AllLog();
    else
      EXPECT_FALSE(cap.LogHas("MARS")) << cap.AllLog();
    conn.reset();
  }
}

TEST_F(MSSQLSession, RefusedWithoutSessionIdOrCollation) {
  std::string noSpid = Server("15.00.2000", "libmsodbcsql-17.so");
  // Removing the row leaves a query that succeeds with an empty result, not one that fails. The 7
  // is the length of the row with its newline, and if Server's text changes so that find misses
  // it, replace throws std::out_of_range.
  noSpid.replace(noSpid.find("row 57\n"), 7, "");
  Script(noSpid);
  {
    tCapture cap;
    EXPECT_FALSE(Connect());
    EXPECT_TRUE(cap.LogHas("[ERROR] MSSQL - E1 - Unable to get @@SPID value.\n"));
  }
  std::string noColl = Server("15.00.2000", "libmsodbcsql-17.so");
  // The 24 characters are the word row, two blanks, the 18 letters of the name and the newline, so
  // the count has to follow any change of that row in Server.
  noColl.replace(noColl.find("row  Latin1_General_BIN\n"), 24, "");
  Script(noColl);
  tCapture cap;
  EXPECT_FALSE(Connect());
  EXPECT_TRUE(cap.LogHas("[ERROR] MSSQL - E1 - Unable to get Current DB Collation value.\n"))
      << cap.AllLog();
}

TEST_F(MSSQLSession, ReadSnapshotAsksTheDatabaseAndFallsBack) {
  SetDBIniValue("MSSQL", "ReadSnapshot", "1");
  // The database name is asked for first, because the snapshot query that follows names the
  // database as a literal: the answer SALES has to return in its WHERE clause.
  std::string base = Server("15.00.2000", "libmsodbcsql-17.so") +
                     "when SELECT DB_NAME()\ncolumns N VARCHAR 128\nrow SALES\n";
  Script(base +
         "when select is_read_committed_snapshot_on from sys.databases where name = 'SALES'\n"
         "columns S INTEGER 10\nrow 1\n");
  ASSERT_TRUE(Connect());
  EXPECT_NE(Journal().find("CONNATTR 108 2\n"), std::string::npos);  // read committed
  conn.reset();
  // Without a rule for the snapshot query there is no confirmation from the database. The connect
  // must still succeed, log the reason and set isolation 1, read uncommitted, in place of 2.
  Script(base);
  tCapture cap;
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(cap.LogHas("[INFO][MSSQL] VELMORIX Failed to set READ COMMITTED SNAPSHOT Isolation"));
  EXPECT_NE(Journal().rfind("CONNATTR 108 1\n"), std::string::npos);
}

TEST_F(MSSQLSession, SessionParametersInsertThenUpdate) {
  // SetParam looks for the name first and then chooses its statement. The once rule returns no
  // row, which leads to the INSERT; from the second look on, the when rule returns a row, which
  // leads to the UPDATE.
  Script(Server("15.00.2000", "libmsodbcsql-17.so") +
         "once SELECT 1 FROM ZIX_PARAM  WHERE*\ncolumns X INTEGER 10\n"
         "when SELECT 1 FROM ZIX_PARAM  WHERE*\ncolumns X INTEGER 10\nrow 1\n"
         "when SELECT PARAM_NAME,PARAM_VALUE FROM ZIX_PARAM WHERE PARAM_SESSION = @@SPID\n"
         "columns PARAM_NAME VARCHAR 50, PARAM_VALUE VARCHAR 50\nrow LANG  |pt  \n");
  ASSERT_TRUE(Connect());
  ClearJournal();
  tString name("LANG"), value("pt");
  ASSERT_TRUE(conn->SetParam(name, value));
  // A value with a quote must arrive in the journal unchanged, since it travels as a bound
  // parameter and needs no doubling. The bindings follow the question marks, so the UPDATE binds
  // the value before the name and the INSERT the name before the value.
  value = "it's";
  ASSERT_TRUE(conn->SetParam(name, value));
  EXPECT_EQ(Statements(),
            "PREPARE SELECT 1 FROM ZIX_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID\n"
            "PARAM 1 C=1 SQL=1 'LANG'\n"
            "PREPARE INSERT INTO ZIX_PARAM( PARAM_NAME, PARAM_VALUE, PARAM_SESSION )  VALUES( ? , "
            "? , @@SPID )\n"
            "PARAM 1 C=1 SQL=1 'LANG'\nPARAM 2 C=1 SQL=1 'pt'\n"
            "PREPARE SELECT 1 FROM ZIX_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID\n"
            "PARAM 1 C=1 SQL=1 'LANG'\n"
            "PREPARE UPDATE ZIX_PARAM  SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION "
            "= @@SPID\n"
            "PARAM 1 C=1 SQL=1 'it's'\nPARAM 2 C=1 SQL=1 'LANG'\n");
  tStringList list;
  ASSERT_TRUE(conn->GetParamList(list));
  ASSERT_EQ(list.GetCount(), 1);
  // The scripted row pads both columns with blanks, and both are trimmed before they are joined as
  // name=value.
  EXPECT_STREQ(list.GetString(0), "LANG=pt");
}

TEST_F(MSSQLSession, FactsAndNamesOfTheSession) {
  Script(Server("15.00.2000", "libmsodbcsql-17.so") +
         "when Select Local_TCP_Port from sys.dm_exec_connections Where Session_id = @@SPID\n"
         "columns P INTEGER 10\nrow 1433\n"
         "when Select local_net_address from sys.dm_exec_connections Where Session_id = @@SPID\n"
         "columns A VARCHAR 48\nrow 10.1.2.3\n");
  ASSERT_TRUE(Connect());
  std::string info = conn->GetConnStrInfo().Str();
  EXPECT_EQ(info, "DATABASE=SALES\nSERVER=127.0.0.1\nUID=sa\nPORT=1433\nINSTANCE=INST1\n");
  EXPECT_EQ(info.find("secret"), std::string::npos);
  // The stored server name was cut by the first call.
  EXPECT_EQ(std::string(conn->GetConnStrInfo().Str()).find("INSTANCE="), std::string::npos);
  tString addr;
  ASSERT_TRUE(conn->GetDBAddr(addr));
  EXPECT_STREQ(addr.Str(), "10.1.2.3");

  // The name is rewritten in place: upper case, with ##TMP in front and the session number behind,
  // so abc in session 57 becomes ##TMPABC_57. Tables with ## are visible to all sessions, and the
  // number keeps equal names of different sessions apart. An empty name or one with characters
  // outside an identifier is refused.
  struct {
    const char* in;
    bool ok;
    const char* out;
  } temps[] = {{"abc", true, "##TMPABC_57"}, {"t1_x", true, "##TMPT1_X_57"},
               {"a;drop table t", false, nullptr}, {"", false, nullptr}};
  for (auto& t : temps) {
    tString n(t.in);
    EXPECT_EQ(bool(conn->GetTempSGDBTableName(n)), t.ok) << t.in;
    if (t.ok) { EXPECT_STREQ(n.Str(), t.out); }
  }
  // The session id becomes part of the kill statement's text and is not bound, so anything but a
  // number has to be refused with kCommandFailed.
  tString bad("57; shutdown");
  EXPECT_EQ(conn->KillInDatabase(bad), kCommandFailed);
  ClearJournal();
  tString id("61");
  EXPECT_EQ(conn->KillInDatabase(id), 0);
  EXPECT_EQ(Statements(), "EXEC kill 61\n");

  struct {
    int native;
    bool recno, lock, constraint;
  } codes[] = {{2627, true, false, false}, {2601, true, false, false}, {1205, false, true, false},
               {1222, false, true, false}, {547, false, false, true},  {50000, false, false, true},
               {208, false, false, false}};
  // Every code is tried with the same two SQLSTATE values, so the native number alone has to
  // decide. For example, 547 comes with 23000 and is still no record-number violation, and 208
  // comes with 40001 and is still no lock error.
  for (auto& c : codes) {
    EXPECT_EQ(bool(conn->IsRecnoViolation(c.native, "23000")), c.recno) << c.native;
    EXPECT_EQ(bool(conn->IsLockError(c.native, "40001")), c.lock) << c.native;
    EXPECT_EQ(bool(conn->IsConstraintViolation(c.native)), c.constraint) << c.native;
  }
  // SET NOCOUNT ON keeps the insert's row count from coming ahead of the identity, and
  // SCOPE_IDENTITY has to run in the same batch to see the number this insert produced.
  EXPECT_STREQ(conn->BeforeInsertRecord("INSERT INTO dbo.T(A,B) VALUES ( 'xy  ',12.50)", false).Str(),
               "SET NOCOUNT ON;INSERT INTO dbo.T(A,B) VALUES ( 'xy  ',12.50); SELECT SCOPE_IDENTITY()");
  tString q;
  // The converters append to the string they are given, so the three results are compared as one
  // text. Style 112 is the yyyymmdd form; a NULL date reads back as eight blanks, and a blank date
  // is written as NULL.
  conn->ConvertDTOC(q, "D");
  conn->ConvertCTOD(q, "'20240131'");
  conn->ConvertCTOD(q, " ");
  EXPECT_STREQ(q.Str(), "ISNULL( convert( varchar(8) , D , 112 ) , '        ' )convert( datetime , "
                        "'20240131' , 112 ) NULL");
}

// An append to a table the database numbers reads the number back from
// the insert's own answer; an answer without it is an error, never 0.
TEST_F(MSSQLSession, InsertedRecordNumberIsTheInsertsAnswer) {
  const std::string insert = "INSERT INTO dbo.T(A) VALUES ('x')";
  // The rule matches the insert only in its wrapped form, so 4711 can come back only if
  // BeforeInsertRecord built exactly this text. The column is a DECIMAL of 38 digits because that
  // is the type SCOPE_IDENTITY returns.
  Script(Server("15.00.2000", "libmsodbcsql-17.so") + "when SET NOCOUNT ON;" + insert +
         "; SELECT SCOPE_IDENTITY()\ncolumns ID DECIMAL 38 0\nrow 4711\n");
  ASSERT_TRUE(Connect());
  tTableDefinition def("T", "E1");
  struct {
    std::string text;
    msint64 recno;
  } cases[] = {{conn->BeforeInsertRecord(insert.c_str(), false).Str(), 4711},
               {"SET NOCOUNT ON;" + insert, -1}};  // no identity answer
  for (auto& c : cases) {
    // The statement lives for one round and is still open when GetInsertedRecno is called, because
    // the number is read from its result and not by a further query.
    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.Execute(c.text.c_str(), "test", true, false)) << c.text;
    EXPECT_EQ(conn->GetInsertedRecno(&st, &def), c.recno) << c.text;
    // Both sides are truth values: the error text must be there when -1 is expected and must be
    // absent when the number was read.
    EXPECT_EQ(std::string(conn->LastErrorText().Str())
                      .find("Failed to retrieve last inserted record number") != std::string::npos,
              c.recno < 0)
        << conn->LastErrorText().Str();
  }
}

// The control table ZIX_PARAM: its creation, the type check of its session
// column, and the clean-up of vanished sessions (the rows deleted, or the
// native error of a failure).
TEST_F(MSSQLSession, ControlTableCreatedCheckedAndCleaned) {
  const std::string check =
      "SELECT systypes.name FROM syscolumns INNER JOIN sysobjects ON (syscolumns.id = "
      "sysobjects.id) INNER JOIN systypes ON (syscolumns.xtype = systypes.xtype) WHERE "
      "syscolumns.name='PARAM_SESSION' and sysobjects.name='ZIX_PARAM'";
  // Only rows with a session number above 0 that the server no longer lists are deleted; rows with
  // 0 or a negative number are left alone.
  const std::string clean =
      "DELETE FROM dbo.ZIX_PARAM WHERE PARAM_SESSION > 0 AND PARAM_SESSION NOT IN ( SELECT "
      "session_id FROM sys.dm_exec_sessions )";
  // The session column is created as int, the one type that the check accepts below; a change of
  // the type here has to be made in the check as well.
  const std::string create =
      "create table ZIX_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not null, "
      "PARAM_VALUE VarChar(50) not null)";
  // The once rules are used up in order, so the calls below must keep their sequence: the check
  // sees int, then bigint, then no row; the clean-up sees three rows, then error 229; the first
  // creation fails because the table exists, and the second meets no rule and succeeds.
  Script(Server("15.00.2000", "libmsodbcsql-17.so") + "once " + check +
         "\ncolumns NAME VARCHAR 128\nrow int\nonce " + check +
         "\ncolumns NAME VARCHAR 128\nrow bigint\nwhen " + check + "\ncolumns NAME VARCHAR 128\n" +
         "once " + clean + "\ncount 3\nonce " + clean + "\nerror 42000 229 permission denied\n" +
         "once " + create + "\nerror 42S01 2714 already an object named ZIX_PARAM\n");
  ASSERT_TRUE(Connect());
  ClearJournal();
  EXPECT_TRUE(conn->CheckZIXParam());
  EXPECT_FALSE(conn->CheckZIXParam());  // another type
  EXPECT_FALSE(conn->CheckZIXParam());  // no such column
  EXPECT_EQ(conn->CleanZixParam(), 3);
  EXPECT_EQ(conn->CleanZixParam(), 229);
  EXPECT_FALSE(conn->CreateZIXParam());
  EXPECT_TRUE(conn->CreateZIXParam());
  EXPECT_EQ(Statements(), "EXEC " + check + "\nEXEC " + check + "\nEXEC " + check + "\nEXEC " +
                              clean + "\nEXEC " + clean + "\nEXEC " + create + "\nEXEC " + create +
                              "\n");
}

// SchemaAsUser: the owner is the login's name followed by a point, in the
// statements too, and a pooled copy keeps it; without it the owner is dbo.
TEST_F(MSSQLSession, SchemaAsUserMakesTheLoginTheOwner) {
  struct {
    const char* setting;
    const char* owner;
    const char* schema;
  } cases[] = {{"1", "sa.", "sa"}, {"0", "dbo.", "dbo"}};
  for (auto& c : cases) {
    SetDBIniValue("MSSQL", "SchemaAsUser", c.setting);
    // The rule names the owner expected in this round, so the count of 7 comes back only if the
    // statement was built with that owner.
    Script(Server("15.00.2000", "libmsodbcsql-17.so") + "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM " +
           c.owner + "T\ncolumns MAX_RECNO INTEGER 10\nrow 7\n");
    ASSERT_TRUE(Connect());
    EXPECT_STREQ(conn->GetOwner().Str(), c.owner);
    EXPECT_STREQ(conn->GetSchema().Str(), c.schema);
    // The copy is local to the round and is destroyed before the next Connect replaces the
    // connection it was made from.
    tMSSQLConnection copy(conn.get(), conn->Pool());
    EXPECT_STREQ(copy.GetOwner().Str(), c.owner);
    ClearJournal();
    // The lower-case name is turned into T for the statement. The count is the highest record
    // number, not a number of rows.
    EXPECT_EQ(conn->GetRecCount("t"), 7);
    EXPECT_EQ(Statements(), std::string("EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM ") + c.owner + "T\n");
  }
}

// A vendor attribute the driver refuses is reported under its routine, and
// the connect goes on.
TEST_F(MSSQLSession, RefusedVendorAttributesAreReportedAndTheConnectGoesOn) {
  struct {
    const char* rule;
    const char* routine;
  } cases[] = {
      {"when CONNATTR 1224 1\nerror HY092 0 invalid attribute\n", "tMSSQLConnection::SetMars"},
      {"when CONNATTR 1220 0\nerror HY092 0 invalid attribute\n",
       "tMSSQLConnection::SetAutoTranslate"},
  };
  for (auto& c : cases) {
    // The refusal is placed ahead of Server's replies, and these must still be used afterwards:
    // the @@SPID query checked below shows that the connect went past the refused attribute.
    Script(std::string(c.rule) + Server("15.00.2000", "libmsodbcsql-17.so"));
    tCapture cap;
    ASSERT_TRUE(Connect()) << c.routine;
    EXPECT_TRUE(cap.LogHas(c.routine)) << cap.AllLog();
    EXPECT_TRUE(cap.LogHas("invalid attribute")) << cap.AllLog();
    EXPECT_NE(Statements().find("EXEC SELECT @@SPID AS PARAM_SESSION\n"), std::string::npos);
  }
}

// The check-up's version line and the session's isolation level by the
// number the server answers.
TEST_F(MSSQLSession, CheckUpReportsTheVersionAndTheIsolationLevel) {
  struct {
    const char* level;
    const char* line;
  } cases[] = {{"0", "Unspecified"},     {"1", "Read Uncommitted"}, {"2", "Read Committed"},
               {"3", "Repeatable Read"}, {"4", "Serializable"},     {"5", "Read Committed Snapshot"},
               {"6", "(UNKNOWN)"},       {nullptr, "(UNDETERMINED)"}};
  for (auto& c : cases) {
    std::string script = Server("15.00.2000", "libmsodbcsql-17.so") +
                         "when SELECT @@version as DB_INFO\ncolumns V VARCHAR 128\n"
                         "row Microsoft SQL Server 2019 (RTM)\n";
    // Level 6 and a missing level are different cases: a number without a name is reported as
    // (UNKNOWN), while a query for which the script has no answer gives (UNDETERMINED).
    if (c.level)
      script += std::string("when SELECT transaction_isolation_level FROM sys.dm_exec_sessions "
                            "where session_id = @@SPID\ncolumns L SMALLINT 5\nrow ") +
                c.level + "\n";
    Script(script);
    ASSERT_TRUE(Connect());
    tString report;
    conn->InitialCheckUp(report);
    const std::string r = report.Str();
    // The server name label follows the version text directly, because the report adds no line
    // break of its own after the version.
    EXPECT_NE(r.find("DB Version....: \n\tMicrosoft SQL Server 2019 (RTM)SQL ServerName: "),
              std::string::npos)
        << r;
    EXPECT_NE(r.find(std::string("MARS .........: ENABLED\nAUTO TRANSLATE: DISABLED\nDBMS Isolation: ") +
                     c.line + "\nSchema as User: NO\n"),
              std::string::npos)
        << r;
  }
}

TEST_F(MSSQLSession, CheckUpWithoutMarsFails) {
  // This driver allows a connection but no MARS, so the connect passes and only the check-up
  // fails. No rule answers the version query, which is why the report shows it as not available.
  Script(Server("15.00.2000", "libtdsodbc.so") +
         "when SELECT @@SERVERNAME as DB_INFO\ncolumns N VARCHAR 128\nrow SQL01\n");
  tCapture cap;
  ASSERT_TRUE(Connect());
  tString report;
  // The result is false, yet the report is filled up to the point of failure, so the facts
  // gathered before it can still be compared.
  EXPECT_FALSE(conn->InitialCheckUp(report));
  std::string r = report.Str();
  EXPECT_NE(r.find("Database......: MSSQL\nEnvironment...: E1\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Primary Key ..: CLUSTERED\nCompression ..: NONE\n"
                   "DB Collation..:  LATIN1_GENERAL_BIN\n"  // as the server gave it
                   "DB Version....: *** NOT AVAILABLE ***\nSQL ServerName: SQL01\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("MARS .........: DISABLED\n\n[ERROR][tMSSQLConnection.InitialCheckUp] - MARS "
                   "IS REQUIRED. Please, check ODBC Driver Version.\n"),
            std::string::npos)
      << r;
  EXPECT_TRUE(cap.LogHas("MARS IS REQUIRED"));
}

// The settings part of the check-up report, each setting away from its
// default (the spaces stay empty: the control tables the check-up makes
// would carry them), and the compression label by value.
TEST_F(MSSQLSession, CheckUpReportsTheSettings) {
  struct {
    const char* compression;
    const char* label;
  } cases[] = {{"0", "NONE"}, {"1", "ROW"}, {"2", "PAGE"}, {"3", ""}};
  // These four settings hold for all rounds, and only the compression changes inside the loop. The
  // value 3, outside the known ones, must give an empty label and not the label of a neighbour.
  SetDBIniValue("MSSQL", "NonClusteredPK", "1");
  SetDBIniValue("MSSQL", "SchemaAsUser", "1");
  SetDBIniValue("MSSQL", "OptionRecompile", "0");
  SetDBIniValue("MSSQL", "LockTimeout", "7");
  for (auto& c : cases) {
    SetDBIniValue("MSSQL", "Compression", c.compression);
    Script(Server("15.00.2000", "libmsodbcsql-17.so"));
    ASSERT_TRUE(Connect());
    tString report;
    conn->InitialCheckUp(report);
    const std::string r = report.Str();
    EXPECT_NE(r.find(std::string("\nTableSpace....: \nIndexSpace....: \n"
                                 "Memo Type.....: VARBINARY(MAX)\nClob Type.....: VARCHAR(MAX)\n"
                                 "Primary Key ..: NONCLUSTERED\nCompression ..: ") +
                     c.label + "\nDB Collation..: "),
              std::string::npos)
        << r;
    // The report shows the lock timeout in seconds as it was set, not in the milliseconds that are
    // sent to the server.
    EXPECT_NE(r.find("Schema as User: YES\nLock timeout..: 7\nOpt.Recompile.: NO\n"
                     "-----------------------------------------------------------\n\n"),
              std::string::npos)
        << r;
  }
  ClearDBIniValues();
}

// The grant check: the login's default schema must be dbo, or the login's
// own name with SchemaAsUser; a failed query or no row is no grant.
TEST_F(MSSQLSession, GrantsByTheDefaultSchema) {
  struct {
    const char* schemaAsUser;
    const char* schema;  // nullptr: no row
    bool ok;
  } cases[] = {{"0", "dbo", true}, {"0", "sa", false},      {"1", "sa", true},
               {"1", "dbo", false}, {"0", nullptr, false}};
  for (auto& c : cases) {
    SetDBIniValue("MSSQL", "SchemaAsUser", c.schemaAsUser);
    std::string rule = "when SELECT SCHEMA_NAME() AS USER_SCHEMA\ncolumns S VARCHAR 128\n";
    // Without a schema the rule keeps its column line, so the query succeeds with an empty result,
    // which must count as no grant.
    if (c.schema) rule += std::string("row ") + c.schema + "\n";
    Script(Server("15.00.2000", "libmsodbcsql-17.so") + rule);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(bool(conn->CheckGrants()), c.ok) << c.schemaAsUser << " " << (c.schema ? c.schema : "-");
  }
  ClearDBIniValues();
}

// The database collation, read in upper case, is a recommended one only
// when binary Latin1 or, under a 1251 locale, binary Cyrillic.
TEST_F(MSSQLSession, RecommendedCollations) {
  struct {
    const char* collation;
    bool ok;
    const char* logged;
  } cases[] = {{"Latin1_General_BIN", true, nullptr},
               {"SQL_Latin1_General_CP1_CI_AS", false, nullptr},
               {"Cyrillic_General_BIN", false,
                "is not compatible with collation CYRILLIC_GENERAL_BIN"}};
  for (auto& c : cases) {
    std::string script = Server("15.00.2000", "libmsodbcsql-17.so");
    // The 23 characters leave out the newline, which stays behind to end the new row.
    script.replace(script.find("row  Latin1_General_BIN"), 23, std::string("row ") + c.collation);
    Script(script);
    ASSERT_TRUE(Connect());
    // The collation is read before the check that judges it, and the capture starts only after
    // this call, so the logged text compared below comes from the check.
    ASSERT_TRUE(conn->GetDBCollation());
    tCapture cap;
    // The second name is Latin1 but not binary, and the Cyrillic one is binary but needs a 1251
    // locale, so both are turned down; only the Cyrillic case also has its message compared.
    EXPECT_EQ(bool(conn->CheckDBCollation()), c.ok) << c.collation;
    if (c.logged) { EXPECT_TRUE(cap.LogHas(c.logged)) << cap.AllLog(); }
  }
}

// The database collation is reported from version 8 on only.
TEST_F(MSSQLSession, CheckUpReportsTheCollationAfterVersion7) {
  for (const char* version : {"07.00.0623", "08.00.2039"}) {
    Script(Server(version, "libmsodbcsql-17.so"));
    ASSERT_TRUE(Connect()) << version;
    tString report;
    conn->InitialCheckUp(report);
    // The second character of the version text tells the two rounds apart: 8 requires the line in
    // the report, and 7 requires that it is missing.
    EXPECT_EQ(std::string(report.Str()).find("DB Collation..:") != std::string::npos,
              version[1] == '8')
        << report.Str();
  }
}

// A collation the server does not give at the check-up is reported as not
// available, never as an empty name.
TEST_F(MSSQLSession, CheckUpWithoutTheCollation) {
  const std::string collation =
      "select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO";
  // The connect itself is refused without a collation, so the first query has to be answered and
  // only the check-up's later one fails. Both rules stand before Server's own rule for the same
  // query so that they are used in its place.
  Script("once " + collation + "\ncolumns DB_INFO VARCHAR 128\nrow Latin1_General_BIN\nwhen " +
         collation + "\nerror 42000 229 permission denied\n" +
         Server("15.00.2000", "libmsodbcsql-17.so"));
  ASSERT_TRUE(Connect());
  tString report;
  conn->InitialCheckUp(report);
  EXPECT_NE(std::string(report.Str()).find("DB Collation..: *** NOT AVAILABLE ***\n"),
            std::string::npos)
      << report.Str();
}

}  // namespace
