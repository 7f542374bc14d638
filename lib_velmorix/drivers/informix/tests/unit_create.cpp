// Informix table creation on the scripted ODBC library: CREATE TABLE texts
// (types, defaults, SERIAL key, storage clauses), index dbspaces, the
// record-number key, emptying by server version, the number of an inserted
// row, date conversions, temporary names and field registry rows.
#include <memory>
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixstatement.h"
#include "lib_velmorix/drivers/informix/tests/informix_fixture.h"

using velmorix::tString;

namespace {

// C 10, N 12.2, M 10, D_E_L_E_T_ and R_E_C_N_O_.
std::unique_ptr<tTableDefinition> T1(const char* name = "T1") {
  // Field order matters to the tests: AddField numbers from zero, so R_E_C_N_O_ ends up as field
  // 4, the one read back after the CREATE TABLE text is built.
  auto d = std::make_unique<tTableDefinition>(name, "E1");
  d->AddField("A", 'C', 10, 0, true, true);
  d->AddField("B", 'N', 12, 2, true, true);
  d->AddField("M", 'M', 10, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  return d;
}

// One string receives each statement in turn and is compared whole, so GetCreateTable has to
// replace what the string held, not add to it.
TEST_F(InformixTest, CreateTableTexts) {
  Make();
  conn->SetUseAutoRecno(true);
  tString q;
  auto def = T1();
  conn->GetCreateTable(def.get(), q);
  EXPECT_STREQ(q.Str(),
               "CREATE TABLE dbuser.T1(A VARCHAR(10) DEFAULT '          ' NOT NULL, B FLOAT "
               "DEFAULT 0.0 NOT NULL, M BYTE, D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL, "
               "R_E_C_N_O_ SERIAL NOT NULL PRIMARY KEY CONSTRAINT T1_PK) LOCK MODE ROW");
  // Building the text also writes the chosen database type back into the definition, which is why
  // GetCreateTable needs a definition it may change.
  EXPECT_STREQ(def->GetField(4)->GetDBType(), "SERIAL");

  // Temporary: unqualified, a key without a name, no storage or lock clause.
  def->SetTempTable(true);
  conn->GetCreateTable(def.get(), q);
  EXPECT_STREQ(q.Str(),
               "CREATE TEMP TABLE T1(A VARCHAR(10) DEFAULT '          ' NOT NULL, B FLOAT "
               "DEFAULT 0.0 NOT NULL, M BYTE, D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL, "
               "R_E_C_N_O_ SERIAL NOT NULL PRIMARY KEY)");

  // Server numbering off: an INTEGER (or BIGINT) record number with its default;
  // accepted NULLs and right-trimming change the other columns.
  conn->SetUseAutoRecno(false);
  conn->bFieldsAcceptNull = true;
  conn->bUseRTrim = true;
  // A new definition is needed here, because the old one still carries the temporary flag and the
  // SERIAL type recorded by the earlier calls.
  def = T1();
  def->SetLargeRecno(true);
  conn->GetCreateTable(def.get(), q);
  // D_E_L_E_T_ and R_E_C_N_O_ keep their defaults and NOT NULL even when fields accept NULL; A and
  // B lose both.
  EXPECT_STREQ(q.Str(),
               "CREATE TABLE dbuser.T1(A VARCHAR(10), B FLOAT, M BYTE, D_E_L_E_T_ VARCHAR(1) "
               "DEFAULT ' ' NOT NULL, R_E_C_N_O_ BIGINT DEFAULT 0 NOT NULL PRIMARY KEY "
               "CONSTRAINT T1_PK) LOCK MODE ROW");
  // A name that is no identifier makes no statement.
  auto bad = T1("T1;DROP");
  // The string still holds the previous statement, so the empty result proves that a refused name
  // clears it. A caller that ignored the refusal would have nothing to run.
  conn->GetCreateTable(bad.get(), q);
  EXPECT_STREQ(q.Str(), "");
}

// Checks the column text and the reported type name for each field letter, with rows on both sides
// of the limits where the type changes.
TEST_F(InformixTest, ColumnTypesByLetter) {
  Make();
  struct Case {
    char type;
    int len;
    // The name matters as well as the letter: with the same R, length and settings, R_X becomes a
    // plain INTEGER with a default, while R_E_C_N_O_ becomes the SERIAL primary key.
    const char* name;
    bool memoAsByte, unified;
    std::string text;
    const char* typeName;
  };
  // A character field of 255 is still VARCHAR and one of 256 is LVARCHAR, each with a default of
  // as many blanks. A memo is BYTE just when its length is 10 and bMemoAsByte is set; length 11,
  // or the setting off, gives TEXT. The unknown letter Q adds no type, only the NOT NULL ending.
  const Case table[] = {
      {'C', 255, "A", true, false, "VARCHAR(255) DEFAULT '" + std::string(255, ' ') + "' NOT NULL",
       "VARCHAR"},
      {'C', 256, "A", true, false, "LVARCHAR(256) DEFAULT '" + std::string(256, ' ') + "' NOT NULL",
       "LVARCHAR"},
      {'D', 8, "D", true, false, "VARCHAR(8) DEFAULT '        ' NOT NULL", "VARCHAR"},
      {'L', 1, "L", true, false, "VARCHAR(1) DEFAULT 'F' NOT NULL", "VARCHAR"},
      {'J', 8, "J", true, false, "DATE", "DATE"},
      {'M', 11, "M", true, false, "TEXT", "TEXT"},
      {'M', 10, "M", false, false, "TEXT", "TEXT"},
      {'M', 10, "M", true, false, "BYTE", "BYTE"},
      {'P', 10, "P", true, false, "FLOAT DEFAULT 0.0 NOT NULL", "FLOAT"},
      {'R', 15, "R_X", true, true, "INTEGER DEFAULT 0 NOT NULL", "INTEGER"},
      {'R', 15, "R_E_C_N_O_", true, true, "SERIAL NOT NULL PRIMARY KEY CONSTRAINT T1_PK", "SERIAL"},
      {'Q', 1, "Q", true, false, " NOT NULL", "old"},
  };
  for (const Case& c : table) {
    conn->bMemoAsByte = c.memoAsByte;
    conn->fDBUnified = c.unified ? eDBUnifiedEnabled : eDBUnifiedDisabled;
    // The type name starts as "old" so that the row for the unknown letter can show that
    // GetCreateField leaves it untouched.
    tString q, typeName("old");
    conn->GetCreateField(q, c.type, c.len, 0, c.name, typeName, false, "T1", false);
    EXPECT_EQ(std::string(q.Str()), c.text) << c.type << c.len;
    EXPECT_STREQ(typeName.Str(), c.typeName) << c.type << c.len;
  }
}

// Checks where the storage settings end up: table dbspace and extent sizes in the tail of CREATE
// TABLE, index dbspace in the hint for CREATE INDEX.
TEST_F(InformixTest, StorageClausesFromTheSettings) {
  struct {
    // The items are extent size, next size, table dbspace and index dbspace. Zero sizes write no
    // clause, as "0,0" shows. In ",50" the empty first item does not hold its place, so 50 comes
    // out as the extent size and there is no next size.
    const char* list;
    const char* extent;
    const char* next;
    const char* tail;
    const char* index;
  } cases[] = {
      {"100,50,dbs1,dbs2", "", "", " IN dbs1 EXTENT SIZE 100 NEXT SIZE 50 LOCK MODE ROW", " IN dbs2"},
      {"0,0", "", "", " LOCK MODE ROW", ""},
      {",50", "", "", " EXTENT SIZE 50 LOCK MODE ROW", ""},
      {"", "200", "20", " EXTENT SIZE 200 NEXT SIZE 20 LOCK MODE ROW", " IN idxs"},
      // The smallest sizes and a one-letter dbspace still count; a list
      // without its fourth item leaves the index dbspace empty.
      {"1,1,d", "", "", " IN d EXTENT SIZE 1 NEXT SIZE 1 LOCK MODE ROW", ""},
  };
  for (auto& c : cases) {
    // Settings last from one case to the next, so each pass clears them and then gives the ODBC
    // library settings again before Make builds the connection.
    ClearDBIniValues();
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("INFORMIX", "ClientLibrary", VELMORIX_ODBC_STANDIN);
    // The list is looked up under the table's own name plus _def. ExtentSize and NextExtent apply
    // to the case whose list is empty: 200 and 20 then become the two sizes.
    SetDBIniValue("INFORMIX", "T1_def", c.list);
    SetDBIniValue("INFORMIX", "ExtentSize", c.extent);
    SetDBIniValue("INFORMIX", "NextExtent", c.next);
    Make();
    // This dbspace shows up only in the case with an empty list. Once a table has a list, its
    // fourth item decides, even when it is absent, so "0,0" gives an empty hint and not " IN
    // idxs".
    conn->index_space = "idxs";
    tString tail;
    auto def = T1();
    conn->GetCreateTableTail(def.get(), tail);
    EXPECT_STREQ(tail.Str(), c.tail) << c.list;
    tString hint;
    conn->GetCreateIndexHint(hint, "T1", "T1A");
    EXPECT_STREQ(hint.Str(), c.index) << c.list;
  }
  ClearDBIniValues();
}

// Checks the statement that adds the record-number key afterwards, and which server errors count
// as a duplicate record number.
TEST_F(InformixTest, RecordNumberKeyAndDuplicates) {
  Make();
  tString q;
  conn->GetRecnoIndex("T1", q, false);
  EXPECT_STREQ(q.Str(),
               "ALTER TABLE dbuser.T1 ADD CONSTRAINT PRIMARY KEY (R_E_C_N_O_) CONSTRAINT T1_PK");
  conn->GetRecnoIndex("T1", q, true);
  EXPECT_STREQ(q.Str(), "");
  // The name is pasted into the statement text, so one that carries further SQL after a space
  // gives an empty string.
  conn->GetRecnoIndex("T1 ADD x INT", q, false);
  EXPECT_STREQ(q.Str(), "");
  for (int code : {-239, -268}) EXPECT_TRUE(conn->IsRecnoViolation(code, "23000")) << code;
  // The SQLSTATE is the same 23000 as for the two accepted codes, so the native error code must
  // decide; the state alone is not enough.
  EXPECT_FALSE(conn->IsRecnoViolation(-206, "23000"));
}

// Checks how ClearTable empties a table and restarts its SERIAL numbering, which depends on the
// server version and on the record number's column type.
TEST_F(InformixTest, ClearTableByServerVersion) {
  const std::string columns =
      "when SELECT ncols from systables where tabtype = 'T' and tabname = 't1'\ncolumns N "
      "SMALLINT 5\nrow 2\nwhen select colname as colname*\ncolumns C VARCHAR 128, L INTEGER 10, "
      "T SMALLINT 5, N SMALLINT 5\nrow a|10|13|1\nrow d_e_l_e_t_|1|256|3\n";
  const std::string count = "when SELECT MAX(R_E_C_N_O_) FROM dbuser.T1\ncolumns M INTEGER 10\nrow 3\n";
  struct {
    const char* version;
    const char* recnoCode;  // 262 SERIAL, 258 INTEGER
    // On version 14 a row with 2147483647, the highest SERIAL value, is inserted before the
    // DELETE, so the next number wraps round to 1. On version 12 the column is turned into INTEGER
    // and back into SERIAL after the DELETE. An INTEGER record number has no counter, so the
    // DELETE is enough.
    const char* statements;
  } cases[] = {
      {"14", "262",
       "EXEC INSERT INTO dbuser.T1 (R_E_C_N_O_, D_E_L_E_T_) VALUES(2147483647, '*')\n"
       "EXEC DELETE FROM dbuser.T1\n"},
      {"12", "262",
       "EXEC DELETE FROM dbuser.T1\nEXEC ALTER TABLE dbuser.T1 MODIFY ( R_E_C_N_O_ INTEGER )\n"
       "EXEC ALTER TABLE dbuser.T1 MODIFY ( R_E_C_N_O_ SERIAL PRIMARY KEY )\n"},
      {"14", "258", "EXEC DELETE FROM dbuser.T1\n"},
  };
  for (auto& c : cases) {
    ClearJournal();
    // The record-number row must directly follow the shared text, because it continues the rows of
    // that text's last rule; the next "when" starts a new rule.
    Script(columns + "row r_e_c_n_o_|4|" + c.recnoCode +
           "|2\nwhen SELECT DBINFO('version', 'major') FROM systables WHERE tabid = 1\ncolumns V "
           "CHAR 4\nrow " + c.version + "\n" + count + IfxServer());
    ASSERT_TRUE(Make()->Connect());
    // Without this, a definition cached by an earlier case could be used and hide the
    // record-number type scripted for this one.
    conn->DelCacheTableDef("T1", "E1");
    ClearJournal();
    EXPECT_TRUE(conn->ClearTable("T1", false)) << Error();
    std::string s = Statements();
    const std::string version =
        "EXEC SELECT DBINFO('version', 'major') FROM systables WHERE tabid = 1\n";
    // This must stop the test when the version query is missing: npos plus the length would wrap
    // to a small offset, and the comparison below would then look at the wrong part of the
    // journal.
    ASSERT_NE(s.find(version), std::string::npos) << s;
    // Only what follows the version query is compared, so the catalog reads before it do not
    // matter here.
    EXPECT_EQ(s.substr(s.find(version) + version.size()), c.statements) << c.version << c.recnoCode;
  }
  // A failed DELETE stops before the SERIAL restart.
  Script(columns + "row r_e_c_n_o_|4|262|2\n" + count + "when DELETE FROM dbuser.T1\nerror 42000 -273 no "
                   "permission\n" + IfxServer());
  ASSERT_TRUE(Make()->Connect());
  conn->DelCacheTableDef("T1", "E1");
  ClearJournal();
  EXPECT_FALSE(conn->ClearTable("T1", false));
  // The DELETE has to appear in the journal, otherwise the missing MODIFY could merely mean that
  // ClearTable gave up earlier.
  EXPECT_NE(Statements().find("EXEC DELETE FROM dbuser.T1\n"), std::string::npos);
  EXPECT_EQ(Statements().find("MODIFY"), std::string::npos) << Statements();
  EXPECT_FALSE(conn->ClearTable("T1 x", false));
  // A temporary table the session has no definition of is not dropped: it
  // could not be made again.
  ClearJournal();
  EXPECT_FALSE(conn->ClearTable("TMPT1_57", true));
  EXPECT_EQ(Statements(), "");
}

// Checks that GetInsertedRecno takes the number from the statement that ran the INSERT, and tells
// a missing number (0, with an error) from having no statement to ask (-1).
TEST_F(InformixTest, InsertedRecordNumberFromTheStatement) {
  // The reply for T1 carries a statement attribute with the value 42; the one for T2 carries none.
  Open("when INSERT INTO dbuser.T1*\nstmtattr 1049 42\nwhen INSERT INTO dbuser.T2*\n");
  tInformixStmt st(conn.get());
  ASSERT_TRUE(st.Execute("INSERT INTO dbuser.T1 (A) VALUES ('x')", "t", true, false));
  EXPECT_EQ(conn->GetInsertedRecno(&st, nullptr), 42);
  // The same statement object runs again, so the 0 below also shows that the 42 of the first
  // INSERT does not linger.
  ASSERT_TRUE(st.Execute("INSERT INTO dbuser.T2 (A) VALUES ('x')", "t", true, false));
  EXPECT_EQ(conn->GetInsertedRecno(&st, nullptr), 0);
  EXPECT_NE(Error().find("Failed to retrieve last inserted record number -- Unexpected value 0"),
            std::string::npos)
      << Error();
  EXPECT_EQ(conn->GetInsertedRecno(nullptr, nullptr), -1);
  // A statement that never ran has no handle to ask.
  tInformixStmt idle(conn.get());
  // The error text is kept to show that asking an idle statement returns -1 without replacing the
  // last error.
  const std::string before = Error();
  EXPECT_EQ(conn->GetInsertedRecno(&idle, nullptr), -1);
  EXPECT_EQ(Error(), before);
}

TEST_F(InformixTest, DatesTemporaryNamesAndRegistryRows) {
  Open("");
  tString q;
  conn->ConvertDTOC(q, "J");
  // A NULL date becomes eight blanks, the same width as a yyyymmdd text.
  EXPECT_STREQ(q.Str(), " NVL( TO_CHAR( J , '%Y%m%d' ) , '        ' ) ");
  // A missing value, an empty one, one starting with a blank and the word NULL all give NULL. The
  // date arrives already quoted and goes into TO_DATE as it is.
  struct {
    const char* value;
    const char* text;
  } ctod[] = {{nullptr, "NULL"}, {"", "NULL"}, {" 2024", "NULL"}, {"NULL", "NULL"},
              {"'20240131'", " TO_DATE( '20240131' , '%Y%m%d' ) "}};
  for (auto& c : ctod) {
    // Emptied first so that text left by the previous conversion cannot mix with this result.
    q = "";
    conn->ConvertCTOD(q, c.value);
    EXPECT_STREQ(q.Str(), c.text) << (c.value ? c.value : "(none)");
  }
  // The name is rewritten in place: "t1" becomes TMPT1_57, and an index name loses its leading "#"
  // first. That happens before the name is checked, so the refused "#i;drop" comes back as
  // "i;drop", while a refused table name stays as it was.
  struct {
    const char* name;
    bool index;
    bool ok;
    const char* result;
  } temps[] = {{"t1", false, true, "TMPT1_57"},
               {"#idx1", true, true, "TMPIDX1_57"},
               {"idx2", true, true, "TMPIDX2_57"},
               {"t1;drop", false, false, "t1;drop"},
               {"#i;drop", true, false, "i;drop"}};
  for (auto& t : temps) {
    tString n(t.name);
    EXPECT_EQ(bool(t.index ? conn->GetTempSGDBIndexName(n) : conn->GetTempSGDBTableName(n)), t.ok)
        << t.name;
    EXPECT_STREQ(n.Str(), t.result);
  }

  // Registry: N as P, L, D and M; character fields and control columns not at all.
  tTableDefinition def("T1", "E1");
  def.AddField("A", 'C', 10, 0, true, true);
  def.AddField("B", 'N', 12, 2, true, true);
  def.AddField("O'K", 'L', 1, 0, true, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  ClearJournal();
  EXPECT_TRUE(conn->RegisterFields(def));
  // The table is stored in upper case with its owner, the quote in O'K is doubled, and one COMMIT
  // covers both rows.
  EXPECT_EQ(Statements(),
            "EXEC INSERT INTO ZIX_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
            "VALUES('DBUSER.T1','B','P','12','2')\n"
            "EXEC INSERT INTO ZIX_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
            "VALUES('DBUSER.T1','O''K','L','1','0')\nEXEC COMMIT WORK\n");

  // Unregistering takes the table's rows under every owner prefix; a "_" of
  // the name is itself, not any character; a failure is rolled back.
  struct {
    const char* table;
    // ESCAPE is added only when the name itself holds "_" or "%", so T1 goes without it and T1_BKP
    // gets it. Each doubled backslash in these literals is a single one in the statement sent.
    const char* sent;
  } unregister[] = {
      {"t1", "EXEC DELETE FROM ZIX_FIELD WHERE FIELD_TABLE LIKE '%.T1'\nEXEC COMMIT WORK\n"},
      {"t1_bkp",
       "EXEC DELETE FROM ZIX_FIELD WHERE FIELD_TABLE LIKE '%.T1\\_BKP' ESCAPE '\\'\n"
       "EXEC COMMIT WORK\n"},
      {"a%b",
       "EXEC DELETE FROM ZIX_FIELD WHERE FIELD_TABLE LIKE '%.A\\%B' ESCAPE '\\'\n"
       "EXEC COMMIT WORK\n"},
      {"GONE", "EXEC DELETE FROM ZIX_FIELD WHERE FIELD_TABLE LIKE '%.GONE'\nEXEC ROLLBACK WORK\n"},
  };
  // Only the DELETE for GONE is scripted to fail, so that case alone must return false and end in
  // ROLLBACK WORK instead of COMMIT WORK.
  Script("when DELETE FROM ZIX_FIELD WHERE FIELD_TABLE LIKE '%.GONE'\nerror 42000 -206 no table\n" +
         IfxServer());
  for (auto& u : unregister) {
    ClearJournal();
    EXPECT_EQ(bool(conn->Unregister(u.table, false)), std::string(u.table) != "GONE") << u.table;
    EXPECT_EQ(Statements(), u.sent) << u.table;
  }
}

}  // namespace
