// The SQL Server catalogue on the scripted ODBC library: catalogue rows
// into table definitions (letters, lengths, control columns, warnings),
// index rows into index definitions with the record-number key made when
// missing, the stamp column and trigger added to older tables, and the
// statements of the existence tests, counts and emptying.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "lib_velmorix/drivers/mssql/tests/mssql_fixture.h"

using velmorix::tString;

namespace {

const char* kColumnsQuery =
    "SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name "
    "from syscolumns c , systypes t WHERE c.id = object_id(?) AND c.xusertype = t.xusertype "
    "ORDER BY colid ASC";

const char* kIndexQuery =
    "SELECT x.name as indexname, c.name as fieldname FROM sysindexes x, syscolumns c , "
    "sysindexkeys k WHERE x.id = object_id(?) AND c.id = x.id AND k.id = x.id AND c.colid = "
    "k.colid AND k.indid = x.indid  AND x.indid > 0 AND SUBSTRING(x.name,1,1) != '_' AND "
    "INDEXPROPERTY(x.id, x.name, 'IsStatistics') = 0 AND INDEXPROPERTY(x.id, x.name, "
    "'IsAutoStatistics') = 0 AND k.keyno > 0  ORDER BY x.indid, k.keyno";

// Catalogue rows: name|type|length|isnullable|cdefault|status|prec|type name.
std::string Columns(const std::string& rows) {
  return std::string("when ") + kColumnsQuery +
         "\ncolumns NAME VARCHAR 128, TYPE INTEGER 10, LENGTH INTEGER 10, ISNULL INTEGER 10, "
         "CDEF INTEGER 10, STATUS INTEGER 10, PREC INTEGER 10, TNAME VARCHAR 128\n" +
         rows;
}

const char* kBaseRows =
    "row R_E_C_N_O_|56|4|0|1|0|10|int\n"
    "row D_E_L_E_T_|47|1|0|1|0|1|char\n"
    "row A_NAME|47|10|0|1|0|10|char\n";

std::string Indexes(const std::string& rows) {
  return std::string("when ") + kIndexQuery +
         "\ncolumns INDEXNAME VARCHAR 128, FIELDNAME VARCHAR 128\n" + rows;
}

class MSSQLCatalogue : public tMSSQLTest {
 protected:
  void Open(const std::string& script) {
    tMSSQLTest::Open(script);
    conn->bShowWarnings = true;
    def = std::make_unique<tTableDefinition>("T", "E1");
  }
  std::unique_ptr<tTableDefinition> def;
};

// One catalogue column -> the field it becomes and the warning it logs.
TEST_F(MSSQLCatalogue, ColumnsBecomeFields) {
  struct {
    const char* row;  // the column's catalogue row
    char letter;
    msint len, dec;
    bool registered;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"B_TEXT|39|-1|1|0|0|0|varchar", 'M', 11, 0, true, nullptr},           // varchar(max)
      {"B_BIN|165|-1|1|0|0|0|varbinary", 'X', 0, 0, false, "UNSUPPORTED FIELD [B_BIN] type [ 165]"},
      {"B_IMG|34|16|1|0|0|0|image", 'M', 10, 0, true, nullptr},
      {"B_VB|37|-1|1|0|0|0|varbinary", 'M', 10, 0, true, nullptr},
      {"B_NVC|39|40|0|1|0|20|nvarchar", 'C', 20, 0, true, nullptr},          // nvarchar(20)
      {"B_NC|47|20|0|1|0|10|nchar", 'C', 20, 0, true, nullptr},              // nchar(10)
      {"B_NUM|63|9|0|1|0|15|numeric", 'N', 15, 6, true, nullptr},
      {"B_DEC|55|9|0|1|0|15|decimal", 'X', 0, 0, false, "UNSUPPORTED FIELD [B_DEC] type [  55]"},
      {"B_DATE|0|3|1|0|0|10|date", 'X', 0, 0, false, "UNSUPPORTED FIELD [B_DATE] type [   0]"},
      {"B_DT|61|8|1|0|0|23|datetime", 'J', 8, 0, true, nullptr},
      {"B_UID|36|16|0|1|0|0|uniqueidentifier", 'C', 36, 0, true, nullptr},
      {"B_NUL|47|5|1|1|0|5|char", 'C', 5, 0, true, "ACCEPT NULL found in table [T] field [B_NUL]"},
      {"B_NODEF|47|5|0|0|0|5|char", 'C', 5, 0, true,
       "DEFAULT CONSTRAINT UNDEFINED in table [T] field [B_NODEF]"},
      {"B_ID|56|4|0|0|128|10|int", 'N', 15, 6, true, "INVALID IDENTITY field [B_ID]"},
  };
  for (auto& c : cases) {
    Open(Columns(std::string(kBaseRows) + "row " + c.row + "\n") + Indexes("row T_PK|R_E_C_N_O_\n"));
    tCapture cap;
    ASSERT_TRUE(conn->DescribeTable(def.get())) << c.row << cap.AllLog();
    tField* f = def->GetField(def->FieldCount() - 1);
    EXPECT_EQ(f->Type(), c.letter) << c.row;
    EXPECT_EQ(f->Len(), c.len) << c.row;
    EXPECT_EQ(f->Dec(), c.dec) << c.row;
    EXPECT_EQ(bool(f->RegisterField()), c.registered) << c.row;
    if (c.warning)
      EXPECT_NE(cap.console.find(c.warning), std::string::npos) << c.row << ": " << cap.console;
    else
      EXPECT_EQ(cap.console.find("field ["), std::string::npos) << c.row << ": " << cap.console;
  }
  // The name travels as a bound value.
  EXPECT_NE(Statements().find(std::string("PREPARE ") + kColumnsQuery + "\nPARAM 1 C=1 SQL=1 'dbo.T'\n"),
            std::string::npos)
      << Statements();
}

// The record-number column: its type decides large numbers, identity the
// database's numbering; no rows or no supported column fail the description.
TEST_F(MSSQLCatalogue, RecordNumberColumnAndFailures) {
  Open(Columns("row R_E_C_N_O_|63|8|0|0|128|19|bigint\nrow D_E_L_E_T_|47|1|0|1|0|1|char\n"));
  ASSERT_TRUE(conn->DescribeTable(def.get()));
  EXPECT_TRUE(def->IsLargeRecno());
  EXPECT_TRUE(def->IsAutoRecno());
  EXPECT_FALSE(def->GetField(0)->RegisterField());

  Open(Columns("row R_E_C_N_O_|62|8|0|1|0|53|float\nrow D_E_L_E_T_|47|1|0|1|0|1|char\n"));
  {
    tCapture cap;
    ASSERT_TRUE(conn->DescribeTable(def.get()));
    EXPECT_NE(cap.console.find("EXPECTED INTEGER field on table [T] field [R_E_C_N_O_] type [  62]"),
              std::string::npos)
        << cap.console;
  }
  Open(Columns(""));
  {
    tCapture cap;
    EXPECT_FALSE(conn->DescribeTable(def.get()));
    EXPECT_NE(cap.console.find("Table [T] NOT FOUND IN DATABASE."), std::string::npos)
        << cap.console;
  }
  Open(Columns("row B_DEC|55|9|0|1|0|15|decimal\n"));
  EXPECT_FALSE(conn->DescribeTable(def.get()));
  EXPECT_NE(std::string(conn->sDbErrorMessage.Str()).find("DOES NOT HAVE ANY SUPPORTED COLUMN"),
            std::string::npos)
      << conn->sDbErrorMessage.Str();
}

// Index rows -> index definitions; the record-number key is made only
// where it is missing, never on a read-only connection.
TEST_F(MSSQLCatalogue, IndexesAndTheRecordNumberKey) {
  const std::string pk =
      "EXEC ALTER TABLE dbo.T ADD CONSTRAINT T_PK PRIMARY KEY CLUSTERED (R_E_C_N_O_)\n";
  struct {
    const char* rows;
    bool readOnly;
    const char* indexes;  // names and key columns
    std::string extra;    // statements after the index query
  } cases[] = {
      {"row T_PK|R_E_C_N_O_\nrow T_PK|D_E_L_E_T_\nrow T1|A_NAME\nrow T1|D_E_L_E_T_\n", false,
       "T1(2)", ""},
      {"row T1|A_NAME\nrow T1|R_E_C_N_O_\n", false, "T1(2,0)", pk},
      {"", false, "", pk},
      {"", true, "", ""},
      {"row T9|D_E_L_E_T_\n", false, "", pk},  // a key of the deletion mark alone is ignored
      // The record number first and another column: an index of the table.
      {"row T2|R_E_C_N_O_\nrow T2|A_NAME\n", false, "T2(0,2)", pk},
  };
  for (auto& c : cases) {
    Open(Columns(kBaseRows) + Indexes(c.rows));
    conn->bReadOnlyConn = c.readOnly;
    ASSERT_TRUE(conn->DescribeTable(def.get()));
    ClearJournal();
    tCapture cap;
    ASSERT_TRUE(conn->DescribeIndexes(def.get())) << c.rows;
    std::string got;
    for (msint i = 0; i < def->IndexCount(); ++i) {
      tIndexDefinition* x = def->GetIndexDef(i);
      got += std::string(got.empty() ? "" : " ") + x->IndexName() + "(";
      for (msint k = 0; k < x->Count(); ++k)
        got += (k ? "," : "") + std::to_string(x->GetElement(k));
      got += ")";
    }
    EXPECT_EQ(got, c.indexes) << c.rows;
    EXPECT_EQ(Statements(), std::string("PREPARE ") + kIndexQuery + "\nPARAM 1 C=1 SQL=1 'dbo.T'\n" +
                                c.extra)
        << c.rows;
  }
  // An index query that fails is no table without indexes: no key is made.
  Open(Columns(kBaseRows) + "when " + kIndexQuery + "\nerror 08S01 10054 link lost\n");
  ASSERT_TRUE(conn->DescribeTable(def.get()));
  ClearJournal();
  EXPECT_FALSE(conn->DescribeIndexes(def.get()));
  EXPECT_EQ(Statements().find("ALTER TABLE"), std::string::npos) << Statements();
}

// A table name that is no identifier gets no repair and no key: the name
// would be pasted into DDL.
TEST_F(MSSQLCatalogue, NoRepairOnANameThatIsNoIdentifier) {
  for (int stamp = 0; stamp < 2; ++stamp) {
    Open(Columns(kBaseRows) + Indexes(""));
    def = std::make_unique<tTableDefinition>("T X", "E1");
    conn->bUseRowStamp = conn->bAutoStamp = stamp == 1;
    conn->bUseRowInsDt = conn->bAutoInsDt = stamp == 0;
    EXPECT_FALSE(conn->DescribeTable(def.get())) << stamp;
    EXPECT_FALSE(conn->DescribeIndexes(def.get())) << stamp;
    const std::string s = Statements();
    for (const char* ddl : {"ALTER ", "CREATE "})
      EXPECT_EQ(s.find(ddl), std::string::npos) << stamp << ": " << s;
    EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Invalid object name [T X]"),
              std::string::npos);
  }
}

// An older table gains the stamp column, its index and its trigger; the
// trigger is dropped first when one exists.
TEST_F(MSSQLCatalogue, StampColumnIndexAndTriggerAreAdded) {
  const std::string trigger =
      "EXEC CREATE TRIGGER T_STAMP\n ON T FOR UPDATE AS \nBEGIN\n  SET NOCOUNT ON;\n"
      "  IF TRIGGER_NESTLEVEL() > 1\n    RETURN\n  UPDATE T SET S_T_A_M_P_ = GETUTCDATE()  "
      "WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM INSERTED );\nEND\n";
  Open(Columns(kBaseRows) +
       "when SELECT OBJECT_ID(?,'TR') AS OBJID\ncolumns OBJID INTEGER 10\nrow \\N\n");
  conn->bUseRowStamp = conn->bAutoStamp = true;
  ASSERT_TRUE(conn->DescribeTable(def.get()));
  EXPECT_TRUE(def->IsUseRowStamp());
  EXPECT_GE(def->StampPos(), 0);
  // The trigger text spans lines: its whole text is compared in the journal.
  EXPECT_NE(Journal().find(trigger), std::string::npos) << Journal();
  std::string s = Statements();
  const std::string expected =
      "EXEC ALTER TABLE T ADD S_T_A_M_P_ DATETIME NULL CONSTRAINT T_S_T_A_M_P__DF DEFAULT "
      "GETUTCDATE()\n"
      "EXEC CREATE INDEX T_ST ON T(S_T_A_M_P_)\n"
      "PREPARE SELECT OBJECT_ID(?,'TR') AS OBJID\nPARAM 1 C=1 SQL=1 'dbo.T_STAMP'\n"
      "PREPARE SELECT OBJECT_ID(?,'TR') AS OBJID\nPARAM 1 C=1 SQL=1 'dbo.T_STAMP'\n"
      "EXEC CREATE TRIGGER T_STAMP\n";
  EXPECT_NE(s.find(expected), std::string::npos) << s;

  // A table that has the column: only the trigger, an old one dropped (the
  // description's look finds none, the trigger's own look finds one).
  Open(Columns(std::string(kBaseRows) + "row S_T_A_M_P_|61|8|1|1|0|23|datetime\n") +
       "once SELECT OBJECT_ID(?,'TR') AS OBJID\ncolumns OBJID INTEGER 10\nrow 0\n"
       "when SELECT OBJECT_ID(?,'TR') AS OBJID\ncolumns OBJID INTEGER 10\nrow 1771\n");
  conn->bUseRowStamp = true;
  ASSERT_TRUE(conn->DescribeTable(def.get()));
  s = Statements();
  EXPECT_EQ(s.find("ALTER TABLE"), std::string::npos) << s;
  EXPECT_NE(s.find("EXEC DROP TRIGGER dbo.T_STAMP\nEXEC CREATE TRIGGER T_STAMP\n"), std::string::npos)
      << s;
  EXPECT_NE(Journal().find(trigger), std::string::npos);

  // Inside a transaction nothing is added, only warned of.
  Open(Columns(kBaseRows));
  conn->bUseRowStamp = conn->bAutoStamp = true;
  ASSERT_EQ(conn->StrCmtCtl(), 0);
  tCapture cap;
  ASSERT_TRUE(conn->DescribeTable(def.get()));
  EXPECT_FALSE(def->IsUseRowStamp());
  EXPECT_NE(cap.console.find("Unable to ADD STAMP COLUMN WITHIN A TRANSACION"), std::string::npos)
      << cap.console;
  EXPECT_EQ(Statements().find("ALTER TABLE"), std::string::npos);
}

// Existence tests, the table list, counts and emptying: their texts and
// bound values.
TEST_F(MSSQLCatalogue, LookupStatements) {
  Open("when SELECT name FROM sys.objects WHERE*\ncolumns NAME VARCHAR 128\nrow T\n"
       "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\ncolumns M INTEGER 10\nrow 41\n"
       "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.EMPTY\ncolumns M INTEGER 10\nrow \\N\n"
       "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.GONE\nerror 42S02 208 Invalid object name\n");
  tString kinds;
  struct {
    std::function<bool()> call;
    const char* statements;
  } cases[] = {
      {[&] { return conn->CanOpen("T"); },
       "PREPARE SELECT name FROM sys.objects WHERE object_id = object_id(?) AND type = 'U'\n"
       "PARAM 1 C=1 SQL=1 'dbo.T'\n"},
      {[&] { return !conn->CanOpen("T", "T1"); },
       "PREPARE SELECT name FROM sys.indexes WHERE name = ? AND object_id = object_id( ?) AND "
       "index_id > 0 \nPARAM 1 C=1 SQL=1 'T1'\nPARAM 2 C=1 SQL=1 'dbo.T'\n"},
      {[&] { return !conn->SPExist("proc1"); },
       "PREPARE SELECT name FROM sysobjects  WHERE id = object_id(?)  AND type = 'P'\n"
       "PARAM 1 C=1 SQL=1 'dbo.PROC1'\n"},
      {[&] { return conn->GetRecCount("t") == 41; },
       "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\n"},
      {[&] { return conn->GetRecCount("EMPTY") == 0; },
       "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.EMPTY\n"},
      {[&] { return conn->GetRecCount("GONE") == -1; },
       "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.GONE\n"},
      // A name that is no identifier reaches no statement.
      {[&] { return conn->GetRecCount("T; DROP TABLE X") == -1; }, ""},
      {[&] { return conn->ClearTable("T", false); }, "EXEC TRUNCATE TABLE dbo.T\n"},
      {[&] { return !conn->ClearTable("T--", false); }, ""},
      {[&] { return !conn->GetObject("T", kinds); },
       "PREPARE SELECT DISTINCT KIND FROM ( SELECT o.name AS NAME, o.type_desc AS KIND, "
       "SCHEMA_NAME(o.schema_id) AS SCH FROM sys.objects o WHERE SCHEMA_NAME(o.schema_id) = ? AND "
       "o.name = ? UNION SELECT i.name, i.type_desc + ' INDEX', SCHEMA_NAME(o.schema_id) FROM "
       "sys.indexes i JOIN sys.objects o ON i.object_id = o.object_id WHERE "
       "SCHEMA_NAME(o.schema_id) = ? AND i.name = ? UNION SELECT t.name, t.type_desc, "
       "SCHEMA_NAME(o.schema_id) FROM sys.triggers t JOIN sys.objects o ON t.parent_id = "
       "o.object_id WHERE SCHEMA_NAME(o.schema_id) = ? AND t.name = ?) K\n"
       "PARAM 1 C=1 SQL=1 'dbo'\nPARAM 2 C=1 SQL=1 'T'\nPARAM 3 C=1 SQL=1 'dbo'\n"
       "PARAM 4 C=1 SQL=1 'T'\nPARAM 5 C=1 SQL=1 'dbo'\nPARAM 6 C=1 SQL=1 'T'\n"},
  };
  int i = 0;
  for (auto& c : cases) {
    ClearJournal();
    EXPECT_TRUE(c.call()) << "case " << i;
    EXPECT_EQ(Statements(), c.statements) << "case " << i;
    ++i;
  }
  tString q;
  conn->GetCatalog(q);
  EXPECT_STREQ(q.Str(), "SELECT name FNAMF1 FROM sysobjects WHERE sysstat & 0xf in (3) and name "
                        "not like '#%' and name not like '%FK' ORDER BY name");
}

// Kinds of a name: each whole kind once.
TEST_F(MSSQLCatalogue, ObjectKindsOfAName) {
  Open("when SELECT DISTINCT KIND FROM (*\ncolumns KIND VARCHAR 60\n"
       "row USER_TABLE  \nrow NONCLUSTERED INDEX\nrow USER_TABLE\n");
  tString kinds;
  ASSERT_TRUE(conn->GetObject("T", kinds));
  EXPECT_STREQ(kinds.Str(), "USER_TABLE,NONCLUSTERED INDEX");
}

// Lowest record number, locks on an object, temporary drops with their lock
// wait and the session context: call -> result and statements.
TEST_F(MSSQLCatalogue, LocksTemporaryDropsAndSessionContext) {
  const char* locks =
      "columns SID INTEGER 10, RT VARCHAR 60, RM VARCHAR 60, RQ VARCHAR 60, RS VARCHAR 60\n";
  Open(std::string("when SELECT MIN(R_E_C_N_O_) FROM dbo.T\ncolumns M INTEGER 10\nrow 3\n"
                   "when SELECT MIN(R_E_C_N_O_) FROM dbo.GONE\nerror 42S02 208 Invalid object\n"
                   "when SELECT request_session_id*\nparams 'dbo.T'\n") +
       locks + "row 61|OBJECT|X|LOCK|GRANT\nrow 62|OBJECT|IX|LOCK|WAIT\n" +
       "when SELECT request_session_id*\nparams 'tempdb..##TMPB_57'\n" + locks +
       "row 63|OBJECT|S|LOCK|GRANT\n"
       "when SELECT SESSION_CONTEXT(N'velmorix.info')\ncolumns V VARCHAR 200\nrow host a\n");
  const std::string lockQuery =
      "PREPARE SELECT request_session_id, resource_type, request_mode, request_type, "
      "request_status FROM sys.dm_tran_locks WHERE resource_associated_entity_id = OBJECT_ID(?)\n";
  tString info, value("it's"), back;
  struct {
    std::function<bool()> call;
    std::string statements;
  } cases[] = {
      {[&] { return conn->GetMinRecno("t") == 3; }, "EXEC SELECT MIN(R_E_C_N_O_) FROM dbo.T\n"},
      {[&] { return conn->GetMinRecno("GONE") == 0; },
       "EXEC SELECT MIN(R_E_C_N_O_) FROM dbo.GONE\n"},
      {[&] { return conn->GetMinRecno("T;--") == 0; }, ""},
      {[&] {
         return conn->GetObjectLockInfo("dbo.T", info) &&
                std::string(info.Str()) ==
                    "spid=61,restype=OBJECT,reqmode=X,reqtype=LOCK,reqstat=GRANT;"
                    "spid=62,restype=OBJECT,reqmode=IX,reqtype=LOCK,reqstat=WAIT;";
       },
       lockQuery + "PARAM 1 C=1 SQL=1 'dbo.T'\n"},
      // The drop waits at most DropTempTimeOut seconds, then the session's
      // own wait (none set: for ever) comes back.
      {[&] { return conn->DropTempTable("##TMPA_57", "tDBServer::FreeTempTables"); },
       "EXEC SET LOCK_TIMEOUT 5000\nEXEC DROP TABLE ##TMPA_57\nEXEC SET LOCK_TIMEOUT -1\n"},
      {[&] {
         SetDBIniValue("MSSQL", "DropTempTimeOut", "2");
         SetDBIniValue("MSSQL", "DropTempCheck", "1");
         conn->iLockTimeOut = 30;
         return conn->DropTempTable("##TMPA_57", "tDBServer::FreeTempTables");
       },
       lockQuery + "PARAM 1 C=1 SQL=1 'tempdb..##TMPA_57'\nEXEC SET LOCK_TIMEOUT 2000\n"
                   "EXEC DROP TABLE ##TMPA_57\nEXEC SET LOCK_TIMEOUT 30000\n"},
      // A session's wait of one second comes back as one second.
      {[&] {
         conn->iLockTimeOut = 1;
         return conn->DropTempTable("##TMPA_57", "tDBServer::FreeTempTables");
       },
       lockQuery + "PARAM 1 C=1 SQL=1 'tempdb..##TMPA_57'\nEXEC SET LOCK_TIMEOUT 2000\n"
                   "EXEC DROP TABLE ##TMPA_57\nEXEC SET LOCK_TIMEOUT 1000\n"},
      // Still held by another session: refused before any drop.
      {[&] {
         return !conn->DropTempTable("##TMPB_57", "tDBServer::FreeTempTables") &&
                conn->LastError() == -15 &&
                std::string(conn->LastErrorText().Str())
                        .find("*** UNABLE TO DELETE TEMPORARY TABLE [##TMPB_57] *** OBJECT STILL "
                              "IN USE BY SID [63] Resource [OBJECT] Mode [S] Type [LOCK] Status "
                              "[GRANT]") != std::string::npos;
       },
       lockQuery + "PARAM 1 C=1 SQL=1 'tempdb..##TMPB_57'\n"},
      // The quote is doubled in the statement only.
      {[&] {
         return conn->SetSession("velmorix.info", value) && std::string(value.Str()) == "it's";
       },
       "EXEC EXECUTE sp_set_session_context  'velmorix.info', 'it''s'\n"},
      {[&] {
         return conn->GetSession("velmorix.info", back) && std::string(back.Str()) == "host a";
       },
       "EXEC SELECT SESSION_CONTEXT(N'velmorix.info')\n"},
      {[&] {
         tString none("kept");
         return !conn->GetSession("velmorix.other", none) && std::string(none.Str()) == "kept";
       },
       "EXEC SELECT SESSION_CONTEXT(N'velmorix.other')\n"},
  };
  int i = 0;
  for (auto& c : cases) {
    ClearJournal();
    EXPECT_TRUE(c.call()) << "case " << i << ": " << conn->LastErrorText().Str();
    EXPECT_EQ(Statements(), c.statements) << "case " << i;
    ++i;
  }
  ClearDBIniValues();
}

}  // namespace
