// OpenEdge table creation on the scripted ODBC library: CREATE TABLE with its
// key, partition text and area, column clauses by type and switch, the
// numbering sequence and Java trigger, the number of the row just inserted,
// index texts, emptying, temporary names and date conversions.
#include <unistd.h>

#include <memory>
#include <string>

#include "lib_base/thread.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/openedge/tests/openedge_fixture.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// A1 C 6, N1 N 12,2, then the control columns: R_E_C_N_O_ is the fourth.
std::unique_ptr<tTableDefinition> T1(bool recno = true) {
  auto d = std::make_unique<tTableDefinition>("T1", "E1");
  d->AddField("A1", 'C', 6, 0, true, true);
  d->AddField("N1", 'N', 12, 2, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  if (recno) d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  return d;
}

const char* const kMaxT1 = "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\ncolumns M INTEGER 10\n";
const char* const kSeqT1 =
    "SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'T1_DBUSER_SEQ'";

// The journal without the statement attribute lines: the statements whole,
// texts over several lines included.
std::string Sent(const std::string& journal) {
  std::string out;
  size_t at = 0;
  while (at < journal.size()) {
    size_t end = journal.find("\nSTMTATTR ", at);
    if (journal.compare(at, 9, "STMTATTR ") == 0) {
      at = journal.find('\n', at);
      at = at == std::string::npos ? journal.size() : at + 1;
      continue;
    }
    end = end == std::string::npos ? journal.size() : end + 1;
    out += journal.substr(at, end - at);
    at = end;
  }
  return out;
}

std::string Trigger(const char* position, bool large) {
  return std::string("CREATE TRIGGER DBUSER.T1_BIR\r\nBEFORE INSERT ON T1\r\nREFERENCING NEWROW\r\n"
                     "FOR EACH ROW\r\nIMPORT\r\nimport java.sql.*;\r\nBEGIN\r\n"
                     "SQLCursor next_id_query = new SQLCursor(\"SELECT TOP 1 "
                     "PUB.T1_DBUSER_SEQ.NEXTVAL FROM SYSPROGRESS.SYSCALCTABLE\");\r\n"
                     "next_id_query.open();\r\nnext_id_query.fetch();\r\n") +
         (large ? "Long next_id = (long)next_id_query.getValue(1,BIGINT);\r\n"
                : "Integer next_id = (Integer)next_id_query.getValue(1,INTEGER);\r\n") +
         "next_id_query.close();\r\nNEWROW.setValue(" + position + ", next_id);\r\nEND\r\n";
}

TEST_F(OpenEdgeTest, CreateTableWithKeyPartitionAndArea) {
  SetDBIniValue("OPENEDGE", "TableSpace", "Data Area");
  Open("");
  SetDBIniValue("OPENEDGE", "TableSpace", "");
  auto def = T1();
  tString q;
  conn->GetCreateTable(def.get(), q);
  EXPECT_STREQ(q.Str(),
               "CREATE TABLE DBUSER.T1(A1 VARCHAR(6) NOT NULL  DEFAULT '      ',N1 FLOAT NOT NULL "
               " DEFAULT 0.0,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT "
               "NULL  DEFAULT 0, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) ) AREA \"Data Area\"");
  EXPECT_STREQ(def->GetField(0)->GetDBType(), "varchar");
  EXPECT_STREQ(def->GetField(1)->GetDBType(), "float");
  EXPECT_STREQ(def->GetField(3)->GetDBType(), "integer");

  // The partition text comes before the area; a table without a record
  // number has no key; a temporary table is an ordinary table.
  SetDBIniValue("OPENEDGE", "PartKey_T1", "PARTITION BY X");
  conn->GetCreateTable(def.get(), q);
  SetDBIniValue("OPENEDGE", "PartKey_T1", "");
  EXPECT_NE(std::string(q.Str()).find("(R_E_C_N_O_) ) PARTITION BY X  AREA \"Data Area\""),
            std::string::npos)
      << q.Str();
  auto plain = T1(false);
  plain->SetTempTable(true);
  conn->GetCreateTable(plain.get(), q);
  EXPECT_STREQ(q.Str(), "CREATE TABLE DBUSER.T1(A1 VARCHAR(6) NOT NULL  DEFAULT '      ',N1 FLOAT "
                        "NOT NULL  DEFAULT 0.0,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ') AREA "
                        "\"Data Area\"");

  // An area name cannot leave its quotes; a table or column name that is no
  // identifier gives no statement.
  conn->table_space = "X\" DROP TABLE Y";
  conn->GetCreateTable(plain.get(), q);
  EXPECT_EQ(std::string(q.Str()).find("AREA"), std::string::npos) << q.Str();
  tTableDefinition bad("T1(X INT); DROP TABLE Y --", "E1");
  bad.AddField("A", 'C', 1, 0, true, true);
  conn->GetCreateTable(&bad, q);
  EXPECT_STREQ(q.Str(), "");
  tTableDefinition badColumn("T2", "E1");
  badColumn.AddField("A INT, B", 'C', 1, 0, true, true);
  conn->GetCreateTable(&badColumn, q);
  EXPECT_STREQ(q.Str(), "");
  EXPECT_EQ(Statements(), "");
}

// One column clause per type and switch.
TEST_F(OpenEdgeTest, ColumnClauses) {
  Open("");
  const int saved = glbMaxStringSize;
  glbMaxStringSize = 50 * 1024 * 1024 + 1024;
  const std::string b8(8, ' '), b300(300, ' ');
  struct {
    const char* name;
    char type;
    int len, dec;
    bool decimal, rtrim, acceptNull, large;
    std::string clause, dbType;
  } cases[] = {
      {"A", 'C', 2, 0, false, false, false, false, "A VARCHAR(2) NOT NULL  DEFAULT '  '", "varchar"},
      {"A", 'C', 300, 0, false, false, false, false,
       "A VARCHAR(300) NOT NULL  DEFAULT '" + b300 + "'", "varchar"},
      {"N", 'N', 12, 2, false, false, false, false, "N FLOAT NOT NULL  DEFAULT 0.0", "float"},
      {"N", 'N', 12, 2, true, false, false, false, "N NUMERIC(12,2) NOT NULL  DEFAULT 0.0",
       "numeric"},
      {"D", 'D', 8, 0, false, false, false, false, "D VARCHAR(8) NOT NULL  DEFAULT '" + b8 + "'",
       "varchar"},
      {"D", 'D', 8, 0, false, true, false, false, "D VARCHAR(8) NOT NULL  DEFAULT ' '", "varchar"},
      {"L", 'L', 1, 0, false, false, false, false, "L VARCHAR(1) NOT NULL  DEFAULT 'F'", "varchar"},
      {"J", 'J', 8, 0, false, false, false, false, "J DATE", "date"},
      {"M", 'M', 11, 0, false, false, false, false, "M CLOB(52428800)", "clob"},
      {"M", 'M', 10, 0, false, false, false, false, "M LVARBINARY(52428800)", "lvarbinary"},
      {"R_E_C_N_O_", 'R', 15, 0, false, false, false, false, "R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0",
       "integer"},
      {"R_E_C_N_O_", 'R', 15, 0, false, false, false, true, "R_E_C_N_O_ BIGINT NOT NULL  DEFAULT 0",
       "bigint"},
      // Accepting NULL leaves the control columns not null.
      {"A", 'C', 2, 0, false, false, true, false, "A VARCHAR(2)", "varchar"},
      {"N", 'N', 4, 0, false, false, true, false, "N FLOAT", "float"},
      {"D_E_L_E_T_", 'C', 1, 0, false, false, true, false, "D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' '",
       "varchar"},
      {"R_E_C_N_O_", 'R', 15, 0, false, false, true, false, "R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0",
       "integer"},
      {"R_E_C_D_E_L_", 'R', 15, 0, false, false, true, false,
       "R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0", "integer"},
      {"R_E_C_I_N_P_", 'R', 15, 0, false, false, true, false,
       "R_E_C_I_N_P_ INTEGER NOT NULL  DEFAULT 0", "integer"},
  };
  for (auto& c : cases) {
    conn->bUseDecimal = c.decimal;
    conn->bUseRTrim = c.rtrim;
    conn->bFieldsAcceptNull = c.acceptNull;
    tString q, typeName;
    conn->GetCreateField(q, c.name, c.type, c.len, c.dec, typeName, c.large);
    EXPECT_EQ(std::string(q.Str()), c.clause) << c.name << " " << c.type;
    EXPECT_EQ(std::string(typeName.Str()), c.dbType) << c.name << " " << c.type;
  }
  glbMaxStringSize = saved;
  // The string type setting names character columns.
  conn->sStringType = "CHAR";
  conn->bFieldsAcceptNull = false;
  tString q, typeName("kept");
  conn->GetCreateField(q, "A", 'C', 3, 0, typeName, false);
  EXPECT_STREQ(q.Str(), "A CHAR(3) NOT NULL  DEFAULT '   '");
  EXPECT_STREQ(typeName.Str(), "char");
  // An unknown letter gets no type and is logged; the type name stays.
  tCapture cap;
  q = "";
  typeName = "kept";
  conn->GetFieldType(q, 'X', 3, 0, typeName, false);
  EXPECT_STREQ(q.Str(), "");
  EXPECT_STREQ(typeName.Str(), "kept");
  EXPECT_NE(cap.console.find("[tOpenEdgeConnection::GetFieldType] UNKNOWN FIELD TYPE X\n"),
            std::string::npos)
      << cap.console;
}

TEST_F(OpenEdgeTest, NumberingSequenceAndJavaTrigger) {
  // Rows up to 500 and a sequence left behind: the sequence is made again
  // after the highest number, the trigger names the record number's place.
  Open(std::string(kMaxT1) + "row 500\nwhen " + kSeqT1 + "\ncolumns S VARCHAR 32\nrow x\n");
  auto def = T1();
  def->SetAutoRecno(true);
  ASSERT_EQ(conn->AfterCreateTable(def.get()), 0) << Error();
  const std::string want = std::string("EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\nEXEC ") + kSeqT1 +
                           "\nEXEC DROP SEQUENCE PUB.T1_DBUSER_SEQ\n"
                           "EXEC CREATE SEQUENCE PUB.T1_DBUSER_SEQ\r\n START WITH 501,\r\n "
                           "INCREMENT BY 1,\r\n NOCYCLE\n"
                           "EXEC DROP TRIGGER DBUSER.T1_BIR\n"
                           "EXEC " + Trigger("4", false) + "\n";
  std::string j = Sent(Journal());
  EXPECT_EQ(j, want);

  // An empty table numbers from 1; a large record number is read as a long.
  Script(OpenEdgeServer() + kMaxT1 + "row \\N\n");
  def->SetLargeRecno(true);
  ClearJournal();
  ASSERT_EQ(conn->AfterCreateTable(def.get()), 0) << Error();
  j = Sent(Journal());
  EXPECT_NE(j.find(" START WITH 1,\r\n"), std::string::npos) << j;
  EXPECT_EQ(j.find("DROP SEQUENCE"), std::string::npos) << j;
  EXPECT_NE(j.find("EXEC " + Trigger("4", true)), std::string::npos) << j;

  // Without database numbering nothing is made.
  def->SetAutoRecno(false);
  ClearJournal();
  EXPECT_EQ(conn->AfterCreateTable(def.get()), 0);
  EXPECT_EQ(Sent(Journal()), "");

  // Each refusal that matters fails the creation; a refused trigger drop does not.
  def->SetAutoRecno(true);
  struct {
    std::string script;
    short result;
  } cases[] = {
      {std::string("when ") + kSeqT1 + "\ncolumns S VARCHAR 32\nrow x\nwhen DROP SEQUENCE*\n"
                                       "error HY000 -20000 in use\n",
       -19},
      {"when CREATE SEQUENCE*\nerror HY000 -20116 exists\n", -19},
      {"when CREATE TRIGGER*\nerror HY000 -20000 bad\n", -19},
      {"when DROP TRIGGER*\nerror HY000 -20000 no such trigger\n", 0},
      {"when SELECT MAX(R_E_C_N_O_)*\nerror 42S02 -20005 no table\n", -19},
  };
  for (auto& c : cases) {
    Script(OpenEdgeServer() + c.script + kMaxT1 + "row 0\n");
    EXPECT_EQ(conn->AfterCreateTable(def.get()), c.result) << c.script;
  }
}

TEST_F(OpenEdgeTest, InsertedNumberAndRecordNumberConflicts) {
  const char* currval = "SELECT PUB.T1_DBUSER_SEQ.CURRVAL\r\nFROM SYSPROGRESS.SYSCALCTABLE";
  Open(std::string("when SELECT PUB.T1_DBUSER_SEQ.CURRVAL*\ncolumns C INTEGER 10\nrow 42\n"));
  auto def = T1();
  EXPECT_EQ(conn->GetInsertedRecno(nullptr, def.get()), 42);
  EXPECT_EQ(Sent(Journal()), std::string("EXEC ") + currval + "\n");
  struct {
    const char* answer;
    const char* value;
  } cases[] = {{"columns C INTEGER 10\n", "-1"},
               {"columns C INTEGER 10\nrow 0\n", "0"},
               {"error HY000 -20000 no current value\n", "-1"}};
  for (auto& c : cases) {
    Script(OpenEdgeServer() + "when SELECT PUB.T1_DBUSER_SEQ.CURRVAL*\n" + c.answer);
    EXPECT_LT(conn->GetInsertedRecno(nullptr, def.get()), 1) << c.answer;
    EXPECT_NE(Error().find(std::string("Failed to retrieve last inserted record number -- "
                                       "Unexpected value ") +
                           c.value + "\n" + currval),
              std::string::npos)
        << Error();
  }
  // Only -10102 is a duplicate; every uniqueness violation counts as one of
  // the record number.
  EXPECT_TRUE(conn->IsRecnoViolation(-10102, ""));
  EXPECT_FALSE(conn->IsRecnoViolation(-20000, "23000"));
  conn->sDbErrorMessage = "Error : -10102 (23000) (RC=-1) - Unique index T1A: uniqueness "
                          "constraint violation";
  EXPECT_TRUE(conn->IsErrorOnRecno(def.get()));
  conn->sDbErrorMessage = "Error : -20000 (HY000) (RC=-1) - lock table full";
  EXPECT_FALSE(conn->IsErrorOnRecno(def.get()));
  EXPECT_FALSE(conn->RecnoAcceptNull("T1"));
}

TEST_F(OpenEdgeTest, IndexTextsEmptyingTemporaryNamesAndDates) {
  SetDBIniValue("OPENEDGE", "IndexSpace", "Index Area");
  Open("");
  SetDBIniValue("OPENEDGE", "IndexSpace", "");
  tString q;
  conn->GetDropIndex(q, "T1", "T1A");
  EXPECT_STREQ(q.Str(), "DROP INDEX T1A ON DBUSER.T1");
  conn->GetDropIndex(q, "T1", "T1A; DROP TABLE T1");
  EXPECT_STREQ(q.Str(), "");
  q = "CREATE INDEX T1A ON DBUSER.T1(A1)";
  conn->GetCreateIndexHint(q, "T1", "T1A");
  EXPECT_STREQ(q.Str(), "CREATE INDEX T1A ON DBUSER.T1(A1) AREA \"Index Area\"");
  conn->GetRecnoIndex("T1", q, false);
  EXPECT_STREQ(q.Str(), "ALTER TABLE DBUSER.T1 ADD PRIMARY KEY (R_E_C_N_O_)");

  ASSERT_TRUE(conn->ClearTable("T1", true));
  EXPECT_FALSE(conn->ClearTable("T1 WHERE 1=1; DROP TABLE T2", false));
  EXPECT_EQ(Statements(), "EXEC DELETE FROM DBUSER.T1\n");

  tString name("sc1");
  ASSERT_TRUE(conn->GetTempSGDBTableName(name));
  EXPECT_EQ(std::string(name.Str()), "TMPSC1_" + std::to_string(CurrentThreadID()) + "_" +
                                         std::to_string(getpid()));
  name = "sc1; DROP TABLE X";
  EXPECT_FALSE(conn->GetTempSGDBTableName(name));

  q = "";
  conn->ConvertDTOC(q, "J1");
  EXPECT_STREQ(q.Str(), "COALESCE( TO_CHAR( J1 , 'YYYYmmdd') , '        ')");
  struct {
    const char* value;
    const char* text;
  } dates[] = {{"'20240131'", " TO_DATE( '20240131' , 'YYYYmmdd' ) "},
               {"NULL", "NULL"},
               {"", "NULL"},
               {nullptr, "NULL"},
               {" '20240131'", "NULL"}};
  for (auto& d : dates) {
    q = "";
    conn->ConvertCTOD(q, d.value);
    EXPECT_STREQ(q.Str(), d.text) << (d.value ? d.value : "(none)");
  }
}

// Numbering of a table whose sequence name would pass the identifier limit
// is refused before any statement; the first number, 1, is no failure.
TEST_F(OpenEdgeTest, NumberingNamesAndTheFirstNumber) {
  Open(std::string(kMaxT1) + "row 0\n");
  const std::string name(120, 'T');  // the name itself is short enough
  tTableDefinition def(name.c_str(), "E1");
  def.AddField("A", 'C', 2, 0, true, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  def.SetAutoRecno(true);
  tCapture cap;
  EXPECT_EQ(conn->AfterCreateTable(&def), -19);
  EXPECT_EQ(Sent(Journal()), "");

  Script(OpenEdgeServer() + "when SELECT PUB.T1_DBUSER_SEQ.CURRVAL*\ncolumns C INTEGER 10\nrow 1\n");
  conn->sDbErrorMessage = "";
  auto t1 = T1();
  EXPECT_EQ(conn->GetInsertedRecno(nullptr, t1.get()), 1);
  EXPECT_EQ(Error().find("Failed to retrieve"), std::string::npos) << Error();
}

}  // namespace

namespace {

// A table's record-number sequence and a temporary table's are named by the
// user and dropped under PUB.; the temporary one carries no owner of its own.
TEST_F(OpenEdgeTest, RecordNumberSequencesAreDroppedByTheUsersName) {
  Open(std::string("when ") + kSeqT1 + "\ncolumns S VARCHAR 32\nrow x\n");
  const std::string want =
      std::string("EXEC ") + kSeqT1 + "\nEXEC DROP SEQUENCE PUB.T1_DBUSER_SEQ\n";
  EXPECT_TRUE(conn->DropRecnoSequence("T1", "t"));
  EXPECT_EQ(Statements(), want);
  ClearJournal();
  EXPECT_TRUE(conn->DropTempRecnoSequence("T1", "t"));
  EXPECT_EQ(Statements(), want);
  // No such sequence: nothing is dropped.
  ClearJournal();
  EXPECT_FALSE(conn->DropRecnoSequence("T2", "t"));
  EXPECT_EQ(Statements().find("DROP"), std::string::npos) << Statements();
}

}  // namespace

namespace {

// The unique key's index names its table with the owner.
TEST_F(OpenEdgeTest, UniqueKeyIndexNamesTheOwnersTable) {
  Open(std::string("when SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE "
                   "TBL = 'UQ1' AND OWNER = 'DBUSER' ORDER BY ID  WITH (NOLOCK)\n"
                   "columns COL VARCHAR 32, COLTYPE VARCHAR 32, WIDTH INTEGER 10, NULLFLAG CHAR 1\n"
                   "row A1|varchar|6|N\nrow D_E_L_E_T_|varchar|1|N\nrow R_E_C_N_O_|integer|4|N\n"
                   "row R_E_C_D_E_L_|integer|4|N\nrow R_E_C_I_N_P_|integer|4|N\n"
                   "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.UQ1\ncolumns M INTEGER 10\nrow 3\n"));
  delete conn->GetCacheTableDef("UQ1", "E1", true);  // the definition the key is checked on
  ClearJournal();
  EXPECT_EQ(conn->UniqueKey("uq1", "a1"), 0) << Error();
  EXPECT_EQ(Statements(),
            "EXEC SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = 'UQ1_UNQ' AND TBL = "
            "'UQ1' AND IDXOWNER = 'DBUSER'  WITH (NOLOCK)\n"
            "EXEC UPDATE DBUSER.UQ1 SET R_E_C_D_E_L_ = R_E_C_N_O_ WHERE D_E_L_E_T_ = '*' AND "
            "R_E_C_D_E_L_ <> R_E_C_N_O_\n"
            "EXEC CREATE UNIQUE INDEX UQ1_UNQ ON DBUSER.UQ1 (A1,R_E_C_D_E_L_)\n");
  conn->DelCacheTableDef("UQ1", "E1");
}

}  // namespace

namespace {

// A request processor on the test's connection.
class tOnConnection : public tDBServer {
 public:
  explicit tOnConnection(tDBConnection* c) : tDBServer(nullptr) {
    pDbConnection = c;
    sDbEnvironment = "E1";
  }
  ~tOnConnection() override { pDbConnection = nullptr; }  // the test's own
  // The request written into Request(op), then run: its return code.
  tCommBuffer& Request(msint16 op) {
    tCommBuffer* b = CommBuffer();
    b->Reset();
    b->WriteInt16(op);
    return *b;
  }
  msint16 Run() {
    tCommBuffer* b = CommBuffer();
    b->Rewind();
    msint16 code = 0;
    b->ReadInt16(code);
    iCurrentOP = code;
    ExecuteOP(code);
    b->Rewind();
    b->ReadInt16(code);
    return code;
  }
};

// OpenEdge creates a table inside the session's open transaction: the
// request is not refused for it.
TEST_F(OpenEdgeTest, CreateFileRunsInsideAnOpenTransaction) {
  Open("");
  conn->bInTransaction = true;
  tOnConnection server(conn.get());
  tCommBuffer& b = server.Request(OP_CREATEFILE);
  b.WriteString("NEWT");
  b.WriteInt16(1);
  b.WriteString("A1");
  b.WriteByte(msbyte('C'));
  b.WriteInt16(6);
  b.WriteInt16(0);
  b.WriteInt16(0);
  EXPECT_EQ(server.Run(), 0) << Error();
  EXPECT_EQ(Error().find("Invalid operation with active transaction"), std::string::npos) << Error();
  EXPECT_NE(Statements().find("EXEC CREATE TABLE DBUSER.NEWT"), std::string::npos) << Statements();
  conn->bInTransaction = false;
  conn->DelCacheTableDef("NEWT", "E1");
}

}  // namespace
