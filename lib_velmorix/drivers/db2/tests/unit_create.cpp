// DB2 table creation on the scripted ODBC library: CREATE TABLE and the
// declared temporary table, column clauses by type and switch, the
// record-number key, sequence and trigger, duplicate record numbers, date
// conversions and temporary names.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/tests/db2_fixture.h"

using velmorix::tString;

namespace {

// The definition is allocated here and the caller owns it; each test puts it straight into a
// unique_ptr. With temp set, the same three fields describe a declared temporary table.
tTableDefinition* T1(bool temp = false) {
  auto* d = new tTableDefinition("T1", "E1");
  d->AddField("A1", 'C', 3, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  d->SetTempTable(temp);
  return d;
}

// One connection and one output string serve all the statements, so each call has to replace what
// q held before. The settings changed between the calls accumulate: compression stays on until it
// is set again.
TEST_F(Db2Test, CreateTableWithSpacesAndDeclaredTemporaryTable) {
  // Both keys are set before Open, so the connection has them from its start.
  SetDBIniValue("DB2", "TableSpace", "TS1");
  SetDBIniValue("DB2", "IndexSpace", "TSI");
  Open("");
  std::unique_ptr<tTableDefinition> def(T1());
  tString q;
  conn->GetCreateTable(def.get(), q);
  EXPECT_STREQ(q.Str(), "CREATE TABLE DBUSER.T1(A1 VARCHAR(3) NOT NULL  DEFAULT '   ',D_E_L_E_T_ "
                        "VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0) "
                        "IN TS1 INDEX IN TSI");
  // Writing the statement also records in each field the column type it received, without the
  // size: VARCHAR(3) is kept as VARCHAR.
  EXPECT_STREQ(def->GetField(0)->GetDBType(), "VARCHAR");
  EXPECT_STREQ(def->GetField(2)->GetDBType(), "INTEGER");

  // The compression clause belongs between the column list and the table space clause, so the
  // search text spans all three.
  conn->compression = 1;
  conn->GetCreateTable(def.get(), q);
  EXPECT_NE(std::string(q.Str()).find("DEFAULT 0) COMPRESS YES IN TS1 INDEX IN TSI"),
            std::string::npos)
      << q.Str();
  // Compression and both spaces are still set, yet none of them shows up for a temporary table. It
  // lives in the SESSION schema, and its record number is an identity column instead of one with a
  // default.
  std::unique_ptr<tTableDefinition> temp(T1(true));
  conn->GetCreateTable(temp.get(), q);
  EXPECT_STREQ(q.Str(), "DECLARE GLOBAL TEMPORARY TABLE SESSION.T1(A1 VARCHAR(3) NOT NULL  DEFAULT "
                        "'   ',D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT "
                        "NULL  GENERATED ALWAYS AS IDENTITY ) ON COMMIT PRESERVE ROWS");
  // An index space without a table space gives neither clause.
  conn->compression = 2;
  // Only the table space is emptied; the index space is still TSI. The statement must end with the
  // column list, so its last ten characters, "DEFAULT 0)", are compared. That also shows that
  // compression 2 adds no clause there.
  conn->table_space = "";
  // The capture has to exist before the call, or the console message would be missed.
  tCapture cap;
  conn->GetCreateTable(def.get(), q);
  EXPECT_EQ(std::string(q.Str()).substr(q.Len() - 10), "DEFAULT 0)");
  EXPECT_NE(cap.console.find("[ERROR] (tDB2Connection::GetIndexSpace) Tablespace key is not "
                             "defined in velmorix.ini\n"),
            std::string::npos)
      << cap.console;
  // A name that is no identifier gives no statement.
  tTableDefinition bad("T1 (X INT); DROP TABLE Y --", "E1");
  bad.AddField("A", 'C', 1, 0, true, true);
  // q still holds the previous statement here, so the empty result proves that a refused name
  // clears the output.
  conn->GetCreateTable(&bad, q);
  EXPECT_STREQ(q.Str(), "");
  // The expectations above do not leave the test when they fail, so the two keys are emptied again
  // in that case too.
  SetDBIniValue("DB2", "TableSpace", "");
  SetDBIniValue("DB2", "IndexSpace", "");
}

// One column clause per type and switch.
TEST_F(Db2Test, ColumnClauses) {
  Open("");
  // The limit is a global, so its value is kept and put back at the end. The test uses no ASSERT,
  // which could return before that.
  const int saved = glbMaxStringSize;
  // The CLOB and BLOB clauses come out 1024 below this limit: 52429824 - 1024 = 52428800, which is
  // 50 * 1024 * 1024.
  glbMaxStringSize = 50 * 1024 * 1024 + 1024;
  // A default is as many spaces as the column is wide, but stops at 252: the 300-wide column gets
  // 252. With bUseRTrim one space is enough for any of these widths.
  const std::string b10(10, ' '), b252(252, ' ');
  // With acceptNull a plain column loses both NOT NULL and its default, while D_E_L_E_T_ and
  // R_E_C_D_E_L_ keep them. For type M the length picks the column type: 11 gives CLOB and 10
  // gives BLOB.
  struct {
    const char* name;
    char type;
    int len, dec;
    bool rtrim, acceptNull, autoRecno, temp;
    std::string clause;
  } cases[] = {
      {"A", 'C', 10, 0, false, false, false, false, "A VARCHAR(10) NOT NULL  DEFAULT '" + b10 + "'"},
      {"A", 'C', 10, 0, true, false, false, false, "A VARCHAR(10) NOT NULL  DEFAULT ' '"},
      {"A", 'C', 300, 0, false, false, false, false,
       "A VARCHAR(300) NOT NULL  DEFAULT '" + b252 + "'"},
      {"M", 'M', 11, 0, false, false, false, false, "M CLOB(52428800)"},
      {"M", 'M', 10, 0, false, false, false, false, "M BLOB(52428800)"},
      {"N", 'N', 12, 4, false, false, false, false, "N DOUBLE NOT NULL  DEFAULT 0.0"},
      {"L", 'L', 1, 0, false, false, false, false, "L VARCHAR(1) NOT NULL  DEFAULT 'F'"},
      {"D", 'D', 8, 0, false, false, false, false, "D VARCHAR(8) NOT NULL  DEFAULT '        '"},
      {"J", 'J', 8, 0, false, false, false, false, "J DATE"},
      {"A", 'C', 2, 0, false, true, false, false, "A VARCHAR(2)"},
      {"D_E_L_E_T_", 'C', 1, 0, false, true, false, false,
       "D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' '"},
      {"R_E_C_D_E_L_", 'R', 15, 0, false, true, false, false,
       "R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0"},
      {"r_e_c_n_o_", 'R', 15, 0, false, true, false, false, "r_e_c_n_o_ INTEGER"},
      {"R_E_C_N_O_", 'R', 15, 0, false, false, true, false, "R_E_C_N_O_ INTEGER NOT NULL "},
      {"R_E_C_N_O_", 'R', 15, 0, false, false, false, true,
       "R_E_C_N_O_ INTEGER NOT NULL  GENERATED ALWAYS AS IDENTITY "},
  };
  // Every case sets all three switches, so none inherits a value from the case before it.
  for (auto& c : cases) {
    conn->bUseRTrim = c.rtrim;
    conn->bFieldsAcceptNull = c.acceptNull;
    conn->SetUseAutoRecno(c.autoRecno);
    tString q, typeName;
    conn->GetCreateField(q, c.name, c.type, c.len, c.dec, c.temp, typeName, false);
    EXPECT_EQ(std::string(q.Str()), c.clause) << c.name << " " << c.type;
  }
  tString q, typeName;
  // The last argument asks for the wide record number: the same type R that gave INTEGER above now
  // gives BIGINT.
  conn->GetCreateField(q, "R", 'R', 15, 0, false, typeName, true);
  EXPECT_STREQ(typeName.Str(), "BIGINT");
  // Each field records its column type without the size; an unknown letter
  // writes no type and keeps the recorded one.
  struct {
    char type;
    int len;
    const char* typeName;
  } names[] = {{'C', 10, "VARCHAR"}, {'D', 8, "VARCHAR"}, {'N', 12, "DOUBLE"}, {'J', 8, "DATE"},
               {'M', 11, "CLOB"},    {'M', 10, "BLOB"},   {'R', 15, "INTEGER"}, {'X', 4, "OLD"}};
  for (auto& n : names) {
    // The recorded type starts as "OLD", so the unknown letter X can be told apart from a type
    // that was written.
    tString clause, recorded("OLD");
    conn->GetFieldType(clause, n.type, n.len, 0, recorded, false);
    EXPECT_STREQ(recorded.Str(), n.typeName) << n.type;
  }
  glbMaxStringSize = saved;
}

TEST_F(Db2Test, RecordNumberKeySequenceAndTrigger) {
  // The script answers 41 as the highest record number, so the sequence must start at 42. It also
  // reports an existing T1_SEQ, which has to be dropped before it is created again, but it has no
  // rule for a trigger.
  Open("when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\ncolumns M INTEGER 10\nrow 41\n"
       "when SELECT SEQNAME FROM SYSCAT.SEQUENCES*\ncolumns S VARCHAR 128\nrow T1_SEQ\n");
  std::unique_ptr<tTableDefinition> def(T1());
  def->SetAutoRecno(true);
  ASSERT_EQ(conn->AfterCreateTable(def.get()), 0) << Error();
  const std::string s = Journal();
  // The loop checks that each statement was sent, not the order in which they were sent.
  for (const char* part :
       {"EXEC CREATE UNIQUE INDEX T1_PK ON T1(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW "
        "REVERSE SCANS\n",
        "EXEC ALTER TABLE DBUSER.T1 ADD PRIMARY KEY (R_E_C_N_O_)\n",
        "EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\n", "EXEC DROP SEQUENCE T1_SEQ\n",
        "EXEC CREATE SEQUENCE T1_SEQ AS INTEGER START WITH 42 ORDER\n",
        "EXEC CREATE TRIGGER T1_BIR\nBEFORE INSERT ON T1\nREFERENCING NEW AS NEWREC\n"
        "FOR EACH ROW\nSET NEWREC.R_E_C_N_O_ = T1_SEQ.NEXTVAL\n"})
    EXPECT_NE(s.find(part), std::string::npos) << part << "\n--- in ---\n" << s;
  // Only the trigger that exists is dropped.
  EXPECT_EQ(s.find("DROP TRIGGER"), std::string::npos) << s;

  // A large record number gets a sequence of its width.
  def->SetLargeRecno(true);
  // The journal is emptied before each further run, so that statements of an earlier run cannot
  // satisfy a later check.
  ClearJournal();
  ASSERT_EQ(conn->AfterCreateTable(def.get()), 0);
  EXPECT_NE(Statements().find("CREATE SEQUENCE T1_SEQ AS BIGINT START WITH 42 ORDER"),
            std::string::npos);
  // Without numbering only the key; a temporary table gets nothing.
  def->SetAutoRecno(false);
  ClearJournal();
  ASSERT_EQ(conn->AfterCreateTable(def.get()), 0);
  // Comparing the whole text also rules out any sequence or trigger statement.
  EXPECT_EQ(Statements(),
            "EXEC CREATE UNIQUE INDEX T1_PK ON T1(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW "
            "REVERSE SCANS\nEXEC ALTER TABLE DBUSER.T1 ADD PRIMARY KEY (R_E_C_N_O_)\n");
  std::unique_ptr<tTableDefinition> temp(T1(true));
  // Numbering is switched on here on purpose: being temporary must win over it.
  temp->SetAutoRecno(true);
  ClearJournal();
  ASSERT_EQ(conn->AfterCreateTable(temp.get()), 0);
  EXPECT_EQ(Statements(), "");
  // A refused sequence fails the creation.
  Script(Db2Server() + "when CREATE SEQUENCE*\nerror 42710 -601 exists\n");
  // Numbering was switched off above and has to come back on, or the refused CREATE SEQUENCE would
  // never be sent. The large record number stays set, hence BIGINT below.
  def->SetAutoRecno(true);
  EXPECT_EQ(conn->AfterCreateTable(def.get()), -19);
  // An empty table starts at 1.
  Script(Db2Server() + "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\ncolumns M INTEGER 10\nrow \\N\n");
  // The new script replaces the rule that refused the sequence. MAX over no rows is NULL, written
  // \N, and counts as 0, so the sequence starts at 1.
  ClearJournal();
  EXPECT_EQ(conn->AfterCreateTable(def.get()), 0) << Error();
  EXPECT_NE(Statements().find("EXEC CREATE SEQUENCE T1_SEQ AS BIGINT START WITH 1 ORDER\n"),
            std::string::npos)
      << Statements();
  // Without the highest record number a sequence would hand out numbers the
  // table holds: the old numbering stays and the creation fails.
  Script(Db2Server() + "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\nerror 40001 -911 deadlock\n"
                       "when SELECT SEQNAME FROM SYSCAT.SEQUENCES*\ncolumns S VARCHAR 128\nrow T1_SEQ\n");
  ClearJournal();
  EXPECT_EQ(conn->AfterCreateTable(def.get()), -19);
  const std::string failed = Statements();
  // The search text leaves out the verb, so it catches both DROP SEQUENCE and CREATE SEQUENCE.
  EXPECT_EQ(failed.find("SEQUENCE T1_SEQ"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("TRIGGER"), std::string::npos) << failed;
  // A name that is no identifier gets no key.
  ClearJournal();
  // The key starts with leftover text to show that a refused name clears it.
  tString key("left over");
  conn->GetRecnoIndex("T1(X); DROP TABLE T2 --", key, false);
  EXPECT_STREQ(key.Str(), "");
  EXPECT_EQ(Statements(), "");
}

TEST_F(Db2Test, DuplicateRecordNumbersDatesAndTemporaryNames) {
  Open("");
  EXPECT_TRUE(conn->IsRecnoViolation(-803, "23505"));
  // The state is the same as above, so the state alone does not make a violation; the native code
  // has to fit as well.
  EXPECT_FALSE(conn->IsRecnoViolation(-911, "23505"));
  tTableDefinition def("T1", "E1");
  // The index number is matched together with its quotes. With 3 stored, "13" does not match
  // although it ends in 3, and neither does a bare 3.
  def.SetDb2RecnoIdx(3);
  struct {
    const char* error;
    bool onRecno;
  } errors[] = {{"SQL0803N ... index identified by \"3\" constrains", true},
                {"SQL0803N ... index identified by \"13\" constrains", false},
                {"SQL0803N ... 3 ...", false}};
  for (auto& e : errors) {
    // The message is put in directly, so no statement has to fail first.
    conn->sDbErrorMessage = e.error;
    EXPECT_EQ(bool(conn->IsErrorOnRecno(&def)), e.onRecno) << e.error;
  }

  // Only eight digits between quotes become a date: '20240224' turns into '2024-02-24'. Seven
  // digits, a letter O among the digits, an empty string and a null pointer all give NULL.
  struct {
    const char* value;
    const char* sql;
  } dates[] = {{"'20240224'", "'2024-02-24'"}, {"", "NULL"},         {" 2024", "NULL"},
               {"NULL", "NULL"},               {nullptr, "NULL"},    {"'2024022'", "NULL"},
               {"'2024O224'", "NULL"}};
  for (auto& d : dates) {
    tString q;
    conn->ConvertCTOD(q, d.value);
    EXPECT_STREQ(q.Str(), d.sql) << (d.value ? d.value : "null");
  }
  tString dtoc;
  // DIGITS of an integer is ten characters wide, so the substring from position 9 keeps the last
  // two: month 2 is 0000000002 and gives 02. A NULL date becomes eight spaces.
  conn->ConvertDTOC(dtoc, "J");
  EXPECT_STREQ(dtoc.Str(), "coalesce(rtrim(char(year( J ))) || substr( digits (month( J )),9) ||  "
                           "substr( digits (day( J )),9), '        ')");

  // The name is changed in place: upper case, with TMP in front.
  tString name("sc1");
  EXPECT_TRUE(conn->GetTempSGDBTableName(name));
  EXPECT_STREQ(name.Str(), "TMPSC1");
  tString bad("x;drop");
  EXPECT_FALSE(conn->GetTempSGDBTableName(bad));

  ClearJournal();
  EXPECT_TRUE(conn->ClearTable("T1", false));
  // The second argument selects the schema, SESSION for a temporary table and DBUSER otherwise.
  EXPECT_TRUE(conn->ClearTable("TMPSC1", true));
  EXPECT_EQ(Statements(), "EXEC DELETE FROM DBUSER.T1\nEXEC DELETE FROM SESSION.TMPSC1\n");
  // A name that is no identifier empties nothing and says so.
  ClearJournal();
  EXPECT_FALSE(conn->ClearTable("T1; DROP TABLE T2", false));
  EXPECT_FALSE(conn->ClearTable("T1 --", true));
  EXPECT_EQ(Statements(), "");

  // The catalogue's answer is given in lower case here and must still count as yes.
  Script(Db2Server() + "when select nulls from sysibm.syscolumns*\ncolumns N CHAR 1\nrow y\n");
  EXPECT_TRUE(conn->RecnoAcceptNull("t1"));
  Script(Db2Server() + "when select nulls from sysibm.syscolumns*\ncolumns N CHAR 1\nrow N\n");
  EXPECT_FALSE(conn->RecnoAcceptNull("t1"));
  // A refused catalogue query answers false and logs the database's reason.
  Script(Db2Server() + "when select nulls from sysibm.syscolumns*\nerror 42501 -551 not authorized\n");
  tCapture cap;
  EXPECT_FALSE(conn->RecnoAcceptNull("t1"));
  EXPECT_TRUE(cap.LogHas("not authorized")) << cap.AllLog();
}

}  // namespace
