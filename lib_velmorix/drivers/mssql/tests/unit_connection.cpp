// The SQL Server session on the scripted ODBC library: the statements the
// connection sends (compared with the journal), the version and MARS gates,
// session parameters, session facts and the check-up report.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_base/stringlist.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/standins/odbc/standin_fixture.h"

using velmorix::tString;

namespace {

// A server of version `version` behind driver file `driver`, session 57.
std::string Server(const char* version, const char* driver) {
  return std::string("info 6 string ") + driver + "\ninfo 18 string " + version +
         "\ninfo 13 string 127.0.0.1\\INST1\ninfo 16 string SALES\n"
         "when SELECT @@SPID AS PARAM_SESSION\ncolumns PARAM_SESSION SMALLINT 5\nrow 57\n"
         "when select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO\n"
         "columns DB_INFO VARCHAR 128\nrow  Latin1_General_BIN\n";
}

class MSSQLSession : public ::testing::Test, public tStandinFiles {
 protected:
  MSSQLSession() : tStandinFiles("MSSQL") {}
  void TearDown() override { conn.reset(); }
  tMSSQLConnection* Make() {
    tDBConnection* c = GetNewDBConnection("MSSQL", "E1", "sa", "secret", false, false);
    conn.reset(static_cast<tMSSQLConnection*>(c));
    return conn.get();
  }
  bool Connect() { return Make() && conn->Connect(); }
  std::unique_ptr<tMSSQLConnection> conn;
};

TEST_F(MSSQLSession, ConnectSendsTheSessionStatementsInOrder) {
  SetDBIniValue("MSSQL", "LockTimeout", "30");
  Script(Server("15.00.2000", "libmsodbcsql-17.so"));
  tCapture cap;
  ASSERT_TRUE(Connect()) << cap.AllLog();
  EXPECT_TRUE(conn->isMARSInUse());
  EXPECT_EQ(std::string(conn->ApplicationId.Str()), "57");
  EXPECT_EQ(std::string(conn->sCurrentCollation.Str()), "Latin1_General_BIN");
  EXPECT_EQ(std::string(conn->sMemoType.Str()), "VARBINARY(MAX)");
  EXPECT_EQ(std::string(conn->clob_type.Str()), "VARCHAR(MAX)");
  std::string j = Journal();
  // The vendor attributes are asked for before the connect.
  EXPECT_NE(j.find("CONNATTR 1224 1\nCONNATTR 1220 0\n"), std::string::npos) << j;
  EXPECT_LT(j.find("CONNATTR 1224 1"), j.find("CONNECT DSN=E1 UID=sa"));
  EXPECT_EQ(j.find("secret"), std::string::npos);
  EXPECT_EQ(Statements(),
            "EXEC SELECT @@SPID AS PARAM_SESSION\n"
            "EXEC select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as "
            "DB_INFO\n"
            "EXEC SET LOCK_TIMEOUT 30000\n");
  // Isolation read uncommitted (1) on the handle.
  EXPECT_NE(j.find("CONNATTR 108 1\n"), std::string::npos) << j;
  EXPECT_FALSE(cap.LogHas("MARS"));

  ClearJournal();
  conn->Disconnect();
  EXPECT_EQ(Statements(), "EXEC DELETE FROM ZIX_PARAM WHERE PARAM_SESSION = @@SPID\n");
}

// Server version and driver file -> connect result, MARS, logged line.
TEST_F(MSSQLSession, VersionAndMarsGates) {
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
  noSpid.replace(noSpid.find("row 57\n"), 7, "");
  Script(noSpid);
  {
    tCapture cap;
    EXPECT_FALSE(Connect());
    EXPECT_TRUE(cap.LogHas("[ERROR] MSSQL - E1 - Unable to get @@SPID value.\n"));
  }
  std::string noColl = Server("15.00.2000", "libmsodbcsql-17.so");
  noColl.replace(noColl.find("row  Latin1_General_BIN\n"), 24, "");
  Script(noColl);
  tCapture cap;
  EXPECT_FALSE(Connect());
  EXPECT_TRUE(cap.LogHas("[ERROR] MSSQL - E1 - Unable to get Current DB Collation value.\n"))
      << cap.AllLog();
}

TEST_F(MSSQLSession, ReadSnapshotAsksTheDatabaseAndFallsBack) {
  SetDBIniValue("MSSQL", "ReadSnapshot", "1");
  std::string base = Server("15.00.2000", "libmsodbcsql-17.so") +
                     "when SELECT DB_NAME()\ncolumns N VARCHAR 128\nrow SALES\n";
  Script(base +
         "when select is_read_committed_snapshot_on from sys.databases where name = 'SALES'\n"
         "columns S INTEGER 10\nrow 1\n");
  ASSERT_TRUE(Connect());
  EXPECT_NE(Journal().find("CONNATTR 108 2\n"), std::string::npos);  // read committed
  conn.reset();
  Script(base);
  tCapture cap;
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(cap.LogHas("[INFO][MSSQL] VELMORIX Failed to set READ COMMITTED SNAPSHOT Isolation"));
  EXPECT_NE(Journal().rfind("CONNATTR 108 1\n"), std::string::npos);
}

TEST_F(MSSQLSession, SessionParametersInsertThenUpdate) {
  Script(Server("15.00.2000", "libmsodbcsql-17.so") +
         "once SELECT 1 FROM ZIX_PARAM  WHERE*\ncolumns X INTEGER 10\n"
         "when SELECT 1 FROM ZIX_PARAM  WHERE*\ncolumns X INTEGER 10\nrow 1\n"
         "when SELECT PARAM_NAME,PARAM_VALUE FROM ZIX_PARAM WHERE PARAM_SESSION = @@SPID\n"
         "columns PARAM_NAME VARCHAR 50, PARAM_VALUE VARCHAR 50\nrow LANG  |pt\n");
  ASSERT_TRUE(Connect());
  ClearJournal();
  tString name("LANG"), value("pt");
  ASSERT_TRUE(conn->SetParam(name, value));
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
  for (auto& c : codes) {
    EXPECT_EQ(bool(conn->IsRecnoViolation(c.native, "23000")), c.recno) << c.native;
    EXPECT_EQ(bool(conn->IsLockError(c.native, "40001")), c.lock) << c.native;
    EXPECT_EQ(bool(conn->IsConstraintViolation(c.native)), c.constraint) << c.native;
  }
  EXPECT_STREQ(conn->BeforeInsertRecord("INSERT INTO dbo.T(A,B) VALUES ( 'xy  ',12.50)", false).Str(),
               "SET NOCOUNT ON;INSERT INTO dbo.T(A,B) VALUES ( 'xy  ',12.50); SELECT SCOPE_IDENTITY()");
  tString q;
  conn->ConvertDTOC(q, "D");
  conn->ConvertCTOD(q, "'20240131'");
  conn->ConvertCTOD(q, " ");
  EXPECT_STREQ(q.Str(), "ISNULL( convert( varchar(8) , D , 112 ) , '        ' )convert( datetime , "
                        "'20240131' , 112 ) NULL");
}

TEST_F(MSSQLSession, CheckUpWithoutMarsFails) {
  Script(Server("15.00.2000", "libtdsodbc.so") +
         "when SELECT @@SERVERNAME as DB_INFO\ncolumns N VARCHAR 128\nrow SQL01\n");
  tCapture cap;
  ASSERT_TRUE(Connect());
  tString report;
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

}  // namespace
