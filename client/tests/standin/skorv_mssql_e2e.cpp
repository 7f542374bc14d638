// A SQL Server environment end to end: the server program with an
// environment MSSQL/E2E on the scripted ODBC library, reached through
// libskorv.so. The script plays the database; the replies must be those
// its answers imply, and the journal must hold the statements sent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "client/skorv.h"
#include "client/tests/skorv_conn.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace {

using velmorix::testing::SlurpFile;
using velmorix::testing::tConn;
using velmorix::testing::tServerProcess;

const char* kScript =
    "info 6 string libmsodbcsql-17.so\ninfo 18 string 15.00.2000\ninfo 16 string SALES\n"
    "when SELECT @@SPID AS PARAM_SESSION\ncolumns PARAM_SESSION SMALLINT 5\nrow 57\n"
    "when select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO\n"
    "columns DB_INFO VARCHAR 128\nrow Latin1_General_BIN\n"
    // Table NEWT does not exist yet; the control tables and their indexes
    // do, ZIX_PARAM as created.
    "when SELECT name FROM sys.objects WHERE*\nparams 'dbo.NEWT'\ncolumns NAME VARCHAR 128\n"
    // No table has a backup of a rebuild beside it.
    "when SELECT name FROM sys.objects WHERE*\nparams 'dbo.CUST_BKP'\ncolumns NAME VARCHAR 128\n"
    "when SELECT name FROM sys.objects WHERE*\nparams 'dbo.STMP_BKP'\ncolumns NAME VARCHAR 128\n"
    "when SELECT name FROM sys.objects WHERE*\nparams 'dbo.IDT_BKP'\ncolumns NAME VARCHAR 128\n"
    "when SELECT name FROM sys.objects WHERE*\nparams 'dbo.ORD_BKP'\ncolumns NAME VARCHAR 128\n"
    "when SELECT name FROM sys.objects WHERE*\ncolumns NAME VARCHAR 128\nrow X\n"
    "when SELECT name FROM sys.indexes WHERE*\ncolumns NAME VARCHAR 128\nrow X\n"
    "when SELECT systypes.name FROM syscolumns*\ncolumns NAME VARCHAR 128\nrow int\n"
    "when SELECT SCHEMA_NAME() AS USER_SCHEMA\ncolumns S VARCHAR 128\nrow dbo\n"
    // Table IDT: the database numbers its rows (an IDENTITY column); the
    // insert's own select answers the number given.
    "when SELECT c.name, t.type, c.length*\nparams 'dbo.IDT'\n"
    "columns NAME VARCHAR 128, TYPE INTEGER 10, LENGTH INTEGER 10, ISNULL INTEGER 10, "
    "CDEF INTEGER 10, STATUS INTEGER 10, PREC INTEGER 10, TNAME VARCHAR 128\n"
    "row CODE|47|6|0|1|0|6|char\nrow D_E_L_E_T_|47|1|0|1|0|1|char\n"
    "row R_E_C_N_O_|56|4|0|0|128|10|int\n"
    "when SET NOCOUNT ON;INSERT INTO dbo.IDT(*'NONE*\ncolumns ID DECIMAL 38 0\n"
    "when SET NOCOUNT ON;INSERT INTO dbo.IDT(*\nparams 'NONE'\ncolumns ID DECIMAL 38 0\n"
    "when SET NOCOUNT ON;INSERT INTO dbo.IDT(*\ncolumns ID DECIMAL 38 0\nnextval IDT\ncurrval IDT\n"
    // Table ORD: every insert is refused by a foreign key.
    "when INSERT INTO dbo.ORD(*\nerror 23000 547 The INSERT statement conflicted with the FOREIGN KEY "
    "constraint \"FK_ORD_CUST\".\n"
    // Table CUST: its columns and indexes.
    "when SELECT c.name, t.type, c.length*\n"
    "columns NAME VARCHAR 128, TYPE INTEGER 10, LENGTH INTEGER 10, ISNULL INTEGER 10, "
    "CDEF INTEGER 10, STATUS INTEGER 10, PREC INTEGER 10, TNAME VARCHAR 128\n"
    "row CODE|47|6|0|1|0|6|char\nrow NAME|39|20|0|1|0|20|varchar\n"
    "row AMT|63|9|0|1|0|15|numeric\nrow D_E_L_E_T_|47|1|0|1|0|1|char\n"
    "row R_E_C_N_O_|56|4|0|1|0|10|int\n"
    "when SELECT x.name as indexname*\ncolumns INDEXNAME VARCHAR 128, FIELDNAME VARCHAR 128\n"
    "row CUST_PK|R_E_C_N_O_\nrow CUST1|CODE\nrow CUST1|D_E_L_E_T_\n"
    "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.CUST\ncolumns M INTEGER 10\nrow 3\n"
    "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.*\ncolumns M INTEGER 10\nrow 0\n"
    // Its rows: the window of record numbers, then each record by its number.
    "when SELECT  TOP 40 R_E_C_N_O_ FROM dbo.CUST WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_\n"
    "columns R_E_C_N_O_ INTEGER 10\nrow 1\nrow 2\nrow 3\n"
    "when SELECT CODE,NAME,AMT,TBL.D_E_L_E_T_ FROM dbo.CUST TBL WHERE TBL.R_E_C_N_O_ = ?\n"
    "params '1'\ncolumns CODE CHAR 6, NAME VARCHAR 20, AMT DOUBLE 15, D_E_L_E_T_ CHAR 1\n"
    "row A01|Alice|10.5| \n"
    "when SELECT CODE,NAME,AMT,TBL.D_E_L_E_T_ FROM dbo.CUST TBL WHERE TBL.R_E_C_N_O_ = ?\n"
    "params '2'\ncolumns CODE CHAR 6, NAME VARCHAR 20, AMT DOUBLE 15, D_E_L_E_T_ CHAR 1\n"
    "row B02|Bob|20| \n"
    "when SELECT CODE,NAME,AMT,TBL.D_E_L_E_T_ FROM dbo.CUST TBL WHERE TBL.R_E_C_N_O_ = ?\n"
    "params '3'\ncolumns CODE CHAR 6, NAME VARCHAR 20, AMT DOUBLE 15, D_E_L_E_T_ CHAR 1\n"
    "row C03|Carol|30| \n"
    "when SELECT  TOP 40 R_E_C_N_O_, D_E_L_E_T_, CODE FROM dbo.CUST WHERE  CODE  = ? ORDER BY CODE\n"
    "params 'C03'\ncolumns R_E_C_N_O_ INTEGER 10, D_E_L_E_T_ CHAR 1, CODE CHAR 6\nrow 3| |C03\n"
    "when INSERT INTO dbo.CUST(*\ncount 1\n"
    "when UPDATE dbo.CUST SET *\ncount 1\n"
    // The row lock in the database: record 3 is held by another session.
    "when SELECT R_E_C_N_O_ FROM dbo.CUST WITH (UPDLOCK) WHERE R_E_C_N_O_ = 3\n"
    "error HYT00 1222 Lock request time out period exceeded.\n"
    "when SELECT R_E_C_N_O_ FROM dbo.CUST WITH (UPDLOCK) WHERE R_E_C_N_O_ = 1\n"
    "error 40001 1205 Transaction (Process ID 57) was deadlocked on lock resources.\n"
    "when SELECT request_session_id,request_mode FROM sys.dm_tran_locks *\n"
    "columns S INTEGER 10, M VARCHAR 60\nrow 61|U\n"
    "when SELECT R_E_C_N_O_ FROM dbo.CUST WITH (UPDLOCK) WHERE R_E_C_N_O_ = *\n"
    "columns R_E_C_N_O_ INTEGER 10\nrow 2\n"
    "when SELECT CODE, NAME FROM dbo.CUST ORDER BY CODE\n"
    "columns CODE CHAR 6, NAME VARCHAR 20\nrow A01|Alice\nrow B02|Robert\nrow D04|O'Neil\n"
    // A prepared select, and a query of every kind of result column.
    "when SELECT CODE, NAME FROM dbo.CUST WHERE R_E_C_N_O_ = ?\n"
    "columns CODE CHAR 6, NAME VARCHAR 20\nrow B02|Robert\n"
    "when SELECT CODE, AMT, SEEN, NOTE, QTY FROM dbo.CUST ORDER BY CODE\n"
    "columns CODE CHAR 6, AMT DOUBLE 15, SEEN TIMESTAMP 23, NOTE LONGVARCHAR 100, QTY INTEGER 10\n"
    "row A01|10.5|2024-01-31 00:00:00|note|3\n"
    // The link of the query connection breaks under this query.
    "when SELECT CODE FROM dbo.LOST\nerror 08S01 10054 Communication link failure\n";


// The statement lines of a journal (EXEC, PREPARE, PARAM).
std::string Statements(const std::string& journal) {
  std::stringstream in(journal);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("EXEC ", 0) == 0 || line.rfind("PREPARE ", 0) == 0 || line.rfind("PARAM ", 0) == 0)
      out += line + "\n";
  return out;
}

class SkorvMSSQL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/mssqle2eXXXXXX";
    dir = mkdtemp(tmpl);
    setenv("VELMORIX_ODBC_SCRIPT", (dir + "/script").c_str(), 1);
    setenv("VELMORIX_ODBC_JOURNAL", (dir + "/journal").c_str(), 1);
    setenv("VELMORIX_ODBC_KIND", "MSSQL", 1);
    std::ofstream(dir + "/script") << kScript;
    server = new tServerProcess(std::string("[General]\nThreadMin=4\nODBC30=1\n[MSSQL]\nClientLibrary=") +
                                    VELMORIX_ODBC_STANDIN +
                                    // No clean-up session of its own beside the client's: the
                                    // journal holds the client's statements alone.
                                    "\nCheckSharedTempInterval=0\n[MSSQL/E2E]\nUseLockInDB=0\n"
                                    "StampAlterAction=2\n"
                                    "[MSSQL/LCK]\nUseLockInDB=1\n[MSSQL/NOPREP]\nUseLockInDB=0\n"
                                    "PreparedStmt=0\n[MSSQL/LIT]\nUseLockInDB=0\nUseBind=0\n",
                                VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
  static std::string Journal() { return SlurpFile(dir + "/journal"); }
  static std::string dir;
  static tServerProcess* server;
  static bool started;
};
std::string SkorvMSSQL::dir;
tServerProcess* SkorvMSSQL::server = nullptr;
bool SkorvMSSQL::started = false;

// Open, top, skip, seek, append, update under a lock, delete and a query,
// each with the statements it sends and the reply the script implies.
TEST_F(SkorvMSSQL, TableRoadAndQuery) {
  ASSERT_TRUE(started) << server->Output();
  tConn c(server->port, "MSSQL/E2E");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  H_File w = v40ZQ_Open(c.h, const_cast<char*>("CUST"), false, false);
  ASSERT_GT(w, 0) << c.Error() << server->Output();
  // The description from the catalogue rows: the client's columns and the deletion mark.
  ASSERT_EQ(v40ZQ_GetColCount(c.h, w), 4);
  char name[64] = "", type[4] = "";
  short len = 0, prc = 0, dec = 0;
  ASSERT_EQ(v40ZQ_GetFieldDesc(c.h, w, 1, name, type, &len, &prc, &dec), 0);
  EXPECT_STREQ(name, "NAME");
  EXPECT_EQ(type[0], 'C');
  EXPECT_EQ(len, 20);

  struct {
    const char* step;
    std::function<short()> call;
    short rc;
    int recno;           // the current record after the step (0: not checked)
    const char* code;    // its CODE (nullptr: not checked)
    const char* sent;    // the statements of the step (nullptr: not compared)
  } steps[] = {
      {"top", [&] { return v40ZQ_First(c.h, w, nullptr, 0); }, 0, 1, "A01",
       "EXEC SELECT  TOP 40 R_E_C_N_O_ FROM dbo.CUST WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_\n"
       "PREPARE SELECT CODE,NAME,AMT,TBL.D_E_L_E_T_ FROM dbo.CUST TBL WHERE TBL.R_E_C_N_O_ = ?\n"
       "PARAM 1 C=1 SQL=1 '1'\n"},
      // The window is known: only the record is read.
      {"skip", [&] { return v40ZQ_Skip(c.h, w, nullptr, 1, 0); }, 0, 2, "B02",
       "PARAM 1 C=1 SQL=1 '2'\n"},
      {"seek",
       [&] { return c.SeekText(w, 2, "CODE", "C03", 6); },
       0, 3, "C03",
       "PREPARE SELECT  TOP 40 R_E_C_N_O_, D_E_L_E_T_, CODE FROM dbo.CUST WHERE  CODE  = ? ORDER BY "
       "CODE\nPARAM 1 C=1 SQL=1 'C03'\n"
       "PREPARE SELECT CODE,NAME,AMT,TBL.D_E_L_E_T_ FROM dbo.CUST TBL WHERE TBL.R_E_C_N_O_ = ?\n"
       "PARAM 1 C=1 SQL=1 '3'\n"},
      // A quote in a value stays a bound value; the lock engine numbers the row.
      {"append",
       [&] {
         v40ZQ_InitRecord(c.h, w, nullptr);
         c.Set(w, "CODE", "D04");
         c.Set(w, "NAME", "O'Neil");
         return v40ZQ_Write(c.h, w, nullptr);
       },
       0, 4, nullptr,
       "PREPARE INSERT INTO dbo.CUST(CODE,NAME,R_E_C_N_O_) VALUES ( ?,?,?)\n"
       "PARAM 1 C=1 SQL=1 'D04'\nPARAM 2 C=1 SQL=1 'O'Neil'\nPARAM 3 C=8 SQL=8 4\n"},
      // Refused by the server itself: the record is read, nothing is written.
      {"update without a lock", [&] { return v40ZQ_UpdateR(c.h, w, nullptr, 2); }, -31, 0, nullptr,
       "PARAM 1 C=1 SQL=1 '2'\n"},
      // The record read again under the lock.
      {"lock", [&] { return v40ZQ_Lock(c.h, w, 2); }, 0, 2, "B02", "PARAM 1 C=1 SQL=1 '2'\n"},
      {"update",
       [&] {
         c.Set(w, "NAME", "Robert");
         return v40ZQ_UpdateR(c.h, w, nullptr, 2);
       },
       0, 0, nullptr,
       "PREPARE UPDATE dbo.CUST SET NAME = ? WHERE R_E_C_N_O_ = ?\n"
       "PARAM 1 C=1 SQL=1 'Robert'\nPARAM 2 C=8 SQL=8 2\n"},
      {"unlock", [&] { return v40ZQ_UnLock(c.h, w, 2); }, 0, 0, nullptr, ""},
      {"delete",
       [&] {
         short r = v40ZQ_Lock(c.h, w, 3);
         return r ? r : v40ZQ_DeleteR(c.h, w, 3);
       },
       0, 0, nullptr,
       "PARAM 1 C=1 SQL=1 '3'\nEXEC UPDATE dbo.CUST SET D_E_L_E_T_ = '*' WHERE R_E_C_N_O_ = 3\n"},
  };
  for (auto& s : steps) {
    std::ofstream(dir + "/journal", std::ios::trunc);
    EXPECT_EQ(s.call(), s.rc) << s.step << ": " << c.Error();
    if (s.recno) { EXPECT_EQ(v40ZQ_RecNo(c.h, w), s.recno) << s.step; }
    if (s.code) { EXPECT_EQ(c.Field(w, "CODE", 6), s.code) << s.step; }
    if (s.sent) { EXPECT_EQ(Statements(Journal()), s.sent) << s.step; }
  }
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);

  H_File q = v40ZQ_Query(c.h, const_cast<char*>("SELECT CODE, NAME FROM dbo.CUST ORDER BY CODE"));
  ASSERT_GT(q, 0) << c.Error();
  EXPECT_EQ(v40ZQ_GetColCount(c.h, q), 2);
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0);
  EXPECT_EQ(c.Field(q, "CODE", 6), "A01");
  ASSERT_EQ(v40ZQ_Skip(c.h, q, nullptr, 2, 0), 0);
  EXPECT_EQ(c.Field(q, "NAME", 20), "O'Neil");
  EXPECT_EQ(v40ZQ_Skip(c.h, q, nullptr, 1, 0), -25);
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);
  // A show-plan prefix out of range is refused before anything runs.
  EXPECT_LE(v40ZQ_Query(c.h, const_cast<char*>("#PLAN7#SELECT CODE FROM dbo.CUST")), 0);
  EXPECT_NE(c.Error().find("Invalid Query Plan Mode"), std::string::npos) << c.Error();
  // A show plan runs on a connection of its own, which ends with its cursor.
  std::ofstream(dir + "/journal", std::ios::trunc);
  H_File p = v40ZQ_Query(c.h, const_cast<char*>("#PLAN2#SELECT CODE, NAME FROM dbo.CUST ORDER BY CODE"));
  ASSERT_GT(p, 0) << c.Error();
  const std::string opened = Journal();
  EXPECT_NE(opened.find("CONNECT DSN="), std::string::npos) << opened;
  EXPECT_NE(Statements(opened).find("EXEC SET SHOWPLAN_ALL ON\n"
                                    "EXEC SELECT CODE, NAME FROM dbo.CUST ORDER BY CODE\n"),
            std::string::npos)
      << opened;
  EXPECT_EQ(v40ZQ_GetColCount(c.h, p), 2);
  EXPECT_EQ(v40ZQ_Close(c.h, p), 0);
  EXPECT_NE(Journal().find("DISCONNECT\n", opened.size()), std::string::npos) << Journal();
}

// A query whose connection's link breaks fails with the link's message;
// the session goes on and its next query runs on a new connection.
TEST_F(SkorvMSSQL, LostQueryConnectionIsReplaced) {
  ASSERT_TRUE(started) << server->Output();
  tConn c(server->port, "MSSQL/E2E");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  const char* good = "SELECT CODE, NAME FROM dbo.CUST ORDER BY CODE";
  H_File q = v40ZQ_Query(c.h, const_cast<char*>(good));
  ASSERT_GT(q, 0) << c.Error();
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);
  EXPECT_LE(v40ZQ_Query(c.h, const_cast<char*>("SELECT CODE FROM dbo.LOST")), 0);
  EXPECT_NE(c.Error().find("Communication link failure"), std::string::npos) << c.Error();
  std::ofstream(dir + "/journal", std::ios::trunc);
  q = v40ZQ_Query(c.h, const_cast<char*>(good));
  ASSERT_GT(q, 0) << c.Error() << server->Output();
  const std::string j = Journal();
  EXPECT_NE(j.find("CONNECT DSN="), std::string::npos) << j;
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(q, "CODE", 6), "A01");
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);
}

// A prepared statement runs on the session's own connection with the
// client's bound value; a query's result columns take their letters from
// their bound types.
TEST_F(SkorvMSSQL, PreparedStatementAndQueryColumnKinds) {
  ASSERT_TRUE(started) << server->Output();
  tConn c(server->port, "MSSQL/E2E");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  std::ofstream(dir + "/journal", std::ios::trunc);
  const H_File w =
      v40ZQ_SqlPrepare(c.h, const_cast<char*>("SELECT CODE, NAME FROM dbo.CUST WHERE R_E_C_N_O_ = ?"));
  ASSERT_GT(w, 0) << c.Error();
  char fields[] = "E/004/0/*";
  const int recno = 2;
  char data[4];
  memcpy(data, &recno, 4);
  ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, data), 0) << c.Error();
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(w, "CODE", 6), "B02");
  const std::string j = Journal();
  EXPECT_EQ(j.find("CONNECT DSN="), std::string::npos) << j;
  EXPECT_EQ(Statements(j), "PREPARE SELECT CODE, NAME FROM dbo.CUST WHERE R_E_C_N_O_ = ?\n"
                           "PARAM 1 C=4 SQL=4 2\n");
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), 0);

  const H_File q = v40ZQ_Query(
      c.h, const_cast<char*>("SELECT CODE, AMT, SEEN, NOTE, QTY FROM dbo.CUST ORDER BY CODE"));
  ASSERT_GT(q, 0) << c.Error();
  struct {
    const char* name;
    char type;
    short len, dec;
  } columns[] = {// as the client sees them: N as a double, J as a date of the bound width
                 {"CODE", 'C', 6, 0}, {"AMT", 'F', 8, 8}, {"SEEN", 'D', 23, 0}, {"QTY", 'F', 8, 8}};
  // The memo column is not bound where the session binds no large objects:
  // it is left out.
  ASSERT_EQ(v40ZQ_GetColCount(c.h, q), 4);
  for (short i = 0; i < 4; ++i) {
    char name[64] = "", type[4] = "";
    short len = 0, prc = 0, dec = 0;
    ASSERT_EQ(v40ZQ_GetFieldDesc(c.h, q, i, name, type, &len, &prc, &dec), 0);
    EXPECT_STREQ(name, columns[i].name);
    EXPECT_EQ(type[0], columns[i].type) << name;
    EXPECT_EQ(len, columns[i].len) << name;
    EXPECT_EQ(dec, columns[i].dec) << name;
  }
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);
}

// With record locks in the database, a lock inside a transaction is a
// WITH (UPDLOCK) read; a lock time-out (1222) there refuses the lock and
// names the sessions holding locks on the table, a dead lock (1205) refuses
// it too.
TEST_F(SkorvMSSQL, RecordLocksInTheDatabase) {
  // After the other test: this one's session ends with the dead lock.
  ASSERT_TRUE(started) << server->Output();
  tConn c(server->port, "MSSQL/LCK");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  H_File w = v40ZQ_Open(c.h, const_cast<char*>("CUST"), false, false);
  ASSERT_GT(w, 0) << c.Error();
  ASSERT_EQ(v40ZQ_StrCmtCtl(c.h), 0) << c.Error();
  struct {
    int recno;
    bool locked;
    const char* error;  // in the reply's error text (nullptr: none)
  } cases[] = {{2, true, nullptr},
               {3, false, "1222 (HYT00) (RC=-1) - Lock request time out period exceeded."},
               {1, false, nullptr}};
  for (auto& k : cases) {
    std::ofstream(dir + "/journal", std::ios::trunc);
    const short rc = v40ZQ_Lock(c.h, w, k.recno);
    EXPECT_EQ(rc, k.locked ? 0 : -31) << k.recno;
    EXPECT_NE(Statements(Journal()).find(
                  "EXEC SELECT R_E_C_N_O_ FROM dbo.CUST WITH (UPDLOCK) WHERE R_E_C_N_O_ = " +
                  std::to_string(k.recno) + "\n"),
              std::string::npos)
        << Journal();
    if (k.error) {
      EXPECT_NE(c.Error().find(k.error), std::string::npos) << k.recno << ": " << c.Error();
    }
  }
  // The dead lock rolled the transaction back and ends the session: the
  // next request is answered with TRN_ROLLED_BACK.
  EXPECT_EQ(v40ZQ_Rollbk(c.h), -54);
  // The session is over: nothing answers any more.
  EXPECT_LT(v40ZQ_StrCmtCtl(c.h), 0);
  EXPECT_NE(server->Output().find("Transaction (Process ID 57) was deadlocked"), std::string::npos);
}

// Appends the database answers: on a table it numbers (IDENTITY) the
// record number is the one the insert's select gave, under every way of
// sending values; an insert whose select gives nothing fails with its text
// and the session goes on; a foreign-key refusal is an integrity failure.
TEST_F(SkorvMSSQL, AppendsNumberedOrRefusedByTheDatabase) {
  ASSERT_TRUE(started) << server->Output();
  int given = 0;  // the stand-in's sequence, shared by the environments
  for (const char* env : {"MSSQL/E2E", "MSSQL/NOPREP", "MSSQL/LIT"}) {
    SCOPED_TRACE(env);
    tConn c(server->port, env);
    ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
    H_File w = c.Open("IDT");
    ASSERT_GT(w, 0) << c.Error() << server->Output();
    auto append = [&](const char* code) {
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", code);
      return v40ZQ_Write(c.h, w, nullptr);
    };
    for (const char* code : {"I01", "I02"}) {
      ASSERT_EQ(append(code), 0) << code << ": " << c.Error() << server->Output();
      EXPECT_EQ(v40ZQ_RecNo(c.h, w), ++given) << code;
    }
    EXPECT_EQ(append("NONE"), -19);
    EXPECT_NE(c.Error().find("Failed to retrieve last inserted record number -- Unexpected value -1 on "
                             "table IDT"),
              std::string::npos)
        << c.Error();
    // The session goes on.
    ASSERT_EQ(append("I03"), 0) << c.Error() << server->Output();
    EXPECT_EQ(v40ZQ_RecNo(c.h, w), ++given);

    H_File o = c.Open("ORD");
    ASSERT_GT(o, 0) << c.Error();
    v40ZQ_InitRecord(c.h, o, nullptr);
    c.Set(o, "CODE", "X01");
    EXPECT_EQ(v40ZQ_Write(c.h, o, nullptr), -37);
    EXPECT_NE(c.Error().find("FK_ORD_CUST"), std::string::npos) << c.Error();
  }
  EXPECT_TRUE(server->Alive());
}

// Table STMP with a row stamp and its trigger STMP_STAMP: a change of QTY
// from number to text copies the values with an UPDATE, which the trigger
// would answer by stamping every row anew. With StampAlterAction=2 the
// trigger is off from before the copy until after it, a failed one too.
const char* kStamped =
    "when SELECT c.name, t.type, c.length*\nparams 'dbo.STMP'\n"
    "columns NAME VARCHAR 128, TYPE INTEGER 10, LENGTH INTEGER 10, ISNULL INTEGER 10, "
    "CDEF INTEGER 10, STATUS INTEGER 10, PREC INTEGER 10, TNAME VARCHAR 128\n"
    "row CODE|47|6|0|1|0|6|char\nrow QTY|63|9|0|1|0|15|numeric\n"
    "row D_E_L_E_T_|47|1|0|1|0|1|char\nrow R_E_C_N_O_|56|4|0|1|0|10|int\n"
    "row S_T_A_M_P_|61|8|1|1|0|23|datetime\n"
    "when SELECT OBJECT_ID(?,'TR') AS OBJID\nparams 'dbo.STMP_STAMP'\ncolumns OBJID INTEGER 10\n"
    "row 901\n"
    "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.STMP\ncolumns M INTEGER 10\nrow 3\n";

TEST_F(SkorvMSSQL, StampTriggerIsOffDuringTheValueCopy) {
  ASSERT_TRUE(started) << server->Output();
  tConn c(server->port, "MSSQL/E2E");
  ASSERT_EQ(c.rc, 0) << c.Error();
  const std::string before = "CODE\x02" "C\x02" "6\x02" "0\x01" "QTY\x02" "N\x02" "15\x02" "0\x01";
  const std::string after = "CODE\x02" "C\x02" "6\x02" "0\x01" "QTY\x02" "C\x02" "8\x02" "0\x01";
  const std::string copy =
      "EXEC UPDATE dbo.STMP SET QTY = cast( cast( TMPC1 as int ) as char( 8) )\n";
  for (bool copyFails : {false, true}) {
    std::ofstream(dir + "/script")
        << (copyFails ? "when UPDATE dbo.STMP SET *\nerror 22018 245 Conversion failed\n" : "")
        << kStamped << kScript;
    std::ofstream(dir + "/journal", std::ios::trunc);
    const int rc = v40ZQ_AlterFile(c.h, "STMP", before.c_str(), after.c_str());
    EXPECT_EQ(rc == 0, !copyFails) << rc << " " << c.Error() << server->Output();
    const std::string s = Statements(Journal());
    const size_t off = s.find("EXEC DISABLE TRIGGER STMP_STAMP ON STMP\n");
    const size_t at = s.find(copy);
    const size_t on = s.find("EXEC ENABLE TRIGGER STMP_STAMP ON STMP\n");
    ASSERT_NE(at, std::string::npos) << s;
    EXPECT_LT(off, at) << copyFails << "\n" << s;
    EXPECT_NE(on, std::string::npos) << copyFails << "\n" << s;
    EXPECT_GT(on, at) << copyFails << "\n" << s;
    // Neither dropped nor made again: the trigger stays as it was.
    EXPECT_EQ(s.find("DROP TRIGGER"), std::string::npos) << s;
    EXPECT_EQ(s.find("CREATE TRIGGER"), std::string::npos) << s;
  }
  // A trigger that cannot be disabled is dropped for the change and made
  // again after it: left working it would stamp every copied row.
  std::ofstream(dir + "/script")
      << "when DISABLE TRIGGER *\nerror 42000 8197 The object does not exist\n"
      // It exists for the description, the request and the drop, then no more.
      << "once SELECT OBJECT_ID(?,'TR') AS OBJID\nparams 'dbo.STMP_STAMP'\n"
         "columns OBJID INTEGER 10\nrow 901\n"
      << "once SELECT OBJECT_ID(?,'TR') AS OBJID\nparams 'dbo.STMP_STAMP'\n"
         "columns OBJID INTEGER 10\nrow 901\n"
      << "once SELECT OBJECT_ID(?,'TR') AS OBJID\nparams 'dbo.STMP_STAMP'\n"
         "columns OBJID INTEGER 10\nrow 901\n"
      << "when SELECT OBJECT_ID(?,'TR') AS OBJID\nparams 'dbo.STMP_STAMP'\n"
         "columns OBJID INTEGER 10\nrow \\N\n"
      << kStamped << kScript;
  std::ofstream(dir + "/journal", std::ios::trunc);
  EXPECT_EQ(v40ZQ_AlterFile(c.h, "STMP", before.c_str(), after.c_str()), 0) << c.Error();
  const std::string s = Statements(Journal());
  const size_t drop = s.find("EXEC DROP TRIGGER STMP_STAMP"), at = s.find(copy),
               made = s.find("EXEC CREATE TRIGGER STMP_STAMP\n");
  EXPECT_LT(drop, at) << s;
  EXPECT_NE(made, std::string::npos) << s;
  EXPECT_GT(made, at) << s;
  EXPECT_EQ(s.find("ENABLE TRIGGER"), std::string::npos) << s;
  EXPECT_NE(server->Output().find("[WARN] Trigger STMP_STAMP could not be disabled for the change of STMP: it "
                                  "is dropped and made again afterwards.\n"),
            std::string::npos)
      << server->Output();
  std::ofstream(dir + "/script") << kScript;
}

// A table created through the client: the CREATE TABLE text of the
// driver's column clauses and key.
TEST_F(SkorvMSSQL, CreateTable) {
  ASSERT_TRUE(started) << server->Output();
  tConn c(server->port, "MSSQL/E2E");
  ASSERT_EQ(c.rc, 0) << c.Error();
  std::ofstream(dir + "/journal", std::ios::trunc);
  ASSERT_EQ(c.Create("NEWT", {{"CODE", 'C', 6, 0, 0}, {"AMT", 'N', 8, 8, 2}}), 0) << c.Error();
  const std::string s = Statements(Journal());
  EXPECT_EQ(s.substr(0, s.find('\n') + 1),
            "EXEC CREATE TABLE dbo.NEWT(CODE VARCHAR(6) NOT NULL  CONSTRAINT NEWT_CODE_DF DEFAULT "
            "'      ',AMT FLOAT NOT NULL  CONSTRAINT NEWT_AMT_DF DEFAULT 0,D_E_L_E_T_ VARCHAR(1) NOT "
            "NULL  CONSTRAINT NEWT_D_E_L_E_T__DF DEFAULT ' ',R_E_C_N_O_ BIGINT NOT NULL  CONSTRAINT "
            "NEWT_R_E_C_N_O__DF DEFAULT 0,R_E_C_D_E_L_ BIGINT NOT NULL  CONSTRAINT "
            "NEWT_R_E_C_D_E_L__DF DEFAULT 0, CONSTRAINT NEWT_PK PRIMARY KEY CLUSTERED (R_E_C_N_O_) )\n")
      << s;
}

// A statement on a global temporary table runs on the temporary-table
// connection; when it fails, the client's error request still tells why.
TEST_F(SkorvMSSQL, FailedGlobalTemporaryStatementLeavesItsError) {
  ASSERT_TRUE(started) << server->Output();
  tConn c(server->port, "MSSQL/E2E");
  ASSERT_EQ(c.rc, 0) << c.Error();
  // A temporary table of the session opens its temporary-table connection.
  ASSERT_EQ(c.Create("#GTONE", {{"A", 'C', 2, 0, 0}}), 0) << c.Error() << server->Output();
  std::ofstream(dir + "/script", std::ios::app)
      << "when INSERT INTO dbo.##GTFAIL*\nerror 42S02 208 Invalid object name 'dbo.##GTFAIL'.\n";
  std::ofstream(dir + "/journal", std::ios::trunc);
  std::string sql = "INSERT INTO dbo.##GTFAIL (A) VALUES ('x')";
  EXPECT_EQ(v40ZQ_Execute(c.h, &sql[0], int(sql.size())), -19);
  EXPECT_NE(c.Error().find("Invalid object name 'dbo.##GTFAIL'"), std::string::npos) << c.Error();
  EXPECT_NE(Statements(Journal()).find("EXEC " + sql + "\n"), std::string::npos) << Journal();
  std::string array = "INSERT INTO dbo.##GTFAIL (A) VALUES (?)";
  EXPECT_EQ(v40ZQ_Execute2(c.h, &array[0], 1, const_cast<char*>("y")), -19);
  EXPECT_NE(c.Error().find("Invalid object name 'dbo.##GTFAIL'"), std::string::npos) << c.Error();
}

}  // namespace
