// The OpenEdge catalogue on the scripted ODBC library: column types into
// fields, database-numbered tables, indexes and the record-number key,
// existence tests, counts, ZIX_FILES and object kinds.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/openedge/tests/openedge_fixture.h"

using velmorix::tString;

namespace {

// Builds the scripted answer to the column query of one table. The text stops after the "columns"
// line, so the caller appends "row" lines or an "error" line; with nothing appended the query
// succeeds with no rows. The table name must be given in upper case, since the driver sends it so,
// and the blanks must match the statement exactly, the two before WITH included.
std::string Columns(const char* table) {
  return std::string("when SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS "
                     "WHERE TBL = '") +
         table +
         "' AND OWNER = 'DBUSER' ORDER BY ID  WITH (NOLOCK)\n"
         "columns COL VARCHAR 32, COLTYPE VARCHAR 32, WIDTH INTEGER 10, NULLFLAG CHAR 1\n";
}

// Both texts serve twice: after "when" as the statement to answer, and after "EXEC" as the
// statement expected in the journal.
const char* const kSeqT1 =
    "SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'T1_DBUSER_SEQ'";
const char* const kTrigT1 =
    "SELECT TRIGGERNAME FROM SYSPROGRESS.SYSTRIGGER WHERE TRIGGERNAME = 'T1_BIR' AND "
    "OWNER='DBUSER'";

// One row per column type goes through DescribeTable, and the resulting fields are compared one by
// one with the table below.
TEST_F(OpenEdgeTest, ColumnTypesBecomeFields) {
  Open(Columns("T1") +
       "row A1|varchar|10|N\nrow M1|lvarchar|0|Y\nrow M2|lvarbinary|0|Y\nrow M3|clob|0|Y\n"
       "row FL|float|8|N\nrow IN|integer|4|N\nrow NU|numeric|10|N\nrow BI|bigint|8|N\n"
       "row DT|date|4|Y\nrow TS|timestamp|8|N\nrow D_E_L_E_T_|varchar|1|N\n"
       "row R_E_C_N_O_|bigint|8|N\n");
  // The name is given in lower case on purpose: the statement below must carry 'T1'.
  tTableDefinition def("t1", "E1");
  tCapture cap;
  ASSERT_TRUE(conn->DescribeTable(&def)) << Error();
  EXPECT_EQ(Statements(),
            "EXEC SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = "
            "'T1' AND OWNER = 'DBUSER' ORDER BY ID  WITH (NOLOCK)\n"
            "EXEC " + std::string(kSeqT1) + "\n");  // no sequence: the trigger is not asked
  // The catalogue width reaches the field only for varchar: A1 keeps 10, while the float of width
  // 8 and the numeric of width 10 both become N 15,6. A bigint gives N 15,0, but R_E_C_N_O_, also
  // a bigint, becomes type R because of its name. The three long types all give M 10.
  struct {
    const char* name;
    char type;
    int len, dec;
    bool nullable;
  } want[] = {{"A1", 'C', 10, 0, false}, {"M1", 'M', 10, 0, true}, {"M2", 'M', 10, 0, true},
              {"M3", 'M', 10, 0, true},  {"FL", 'N', 15, 6, false}, {"IN", 'N', 15, 6, false},
              {"NU", 'N', 15, 6, false}, {"BI", 'N', 15, 0, false}, {"DT", 'J', 8, 0, true},
              {"TS", 'X', 0, 0, false},  {"D_E_L_E_T_", 'C', 1, 0, false},
              {"R_E_C_N_O_", 'R', 15, 0, false}};
  // This has to stop the test on a mismatch, because the loops below index want with the field
  // number.
  ASSERT_EQ(def.FieldCount(), int(std::size(want)));
  for (int i = 0; i < def.FieldCount(); ++i) {
    tField* f = def.GetField(i);
    EXPECT_STREQ(f->Name(), want[i].name);
    EXPECT_EQ(f->Type(), want[i].type) << want[i].name;
    EXPECT_EQ(f->Len(), want[i].len) << want[i].name;
    EXPECT_EQ(f->Dec(), want[i].dec) << want[i].name;
    EXPECT_EQ(bool(f->IsAcceptNull()), want[i].nullable) << want[i].name;
  }
  EXPECT_STREQ(def.GetField(0)->GetDBType(), "varchar");
  // The timestamp column keeps its place in the field list as type X with length 0, so the fields
  // after it do not shift; it is only left out of the record.
  EXPECT_FALSE(def.GetField(9)->RegisterField());  // the unsupported column
  // Every supported column takes part in writes; the record number does not.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(def.GetField(i)->QueryField()) << want[i].name;
  // Field 11 is R_E_C_N_O_. Its bigint type is what makes the record number large, and the missing
  // sequence is what makes it not automatic.
  EXPECT_FALSE(def.GetField(11)->RegisterField());
  EXPECT_TRUE(def.IsLargeRecno());
  EXPECT_FALSE(def.IsAutoRecno());
  EXPECT_NE(cap.console.find("[WARN] [WARNING] (tOpenEdgeConnection::DescribeTable) Table [T1] "
                             "unsupported field [TS] type [timestamp]."),
            std::string::npos)
      << cap.console;

  // An integer record number is not large; no supported column is refused.
  Script(OpenEdgeServer() + Columns("T2") + "row R_E_C_N_O_|integer|4|N\nrow A|varchar|2|N\n");
  tTableDefinition small("t2", "E1");
  ASSERT_TRUE(conn->DescribeTable(&small));
  EXPECT_EQ(small.GetField(0)->Type(), 'R');
  EXPECT_FALSE(small.IsLargeRecno());
  // No rows follow the column list: the query itself succeeds, and the empty answer alone must
  // make DescribeTable fail with the message below.
  Script(OpenEdgeServer() + Columns("NOTHERE"));
  tTableDefinition none("nothere", "E1");
  EXPECT_FALSE(conn->DescribeTable(&none));
  EXPECT_NE(Error().find("Table [NOTHERE] DOES NOT HAVE ANY SUPPORTED COLUMN."), std::string::npos)
      << Error();
  // A table name cannot leave its literal.
  Script(OpenEdgeServer());
  ClearJournal();
  tTableDefinition evil("x' OR '1'='1", "E1");
  // The result is ignored because only the text sent matters: each quote of the name is doubled,
  // so x' OR '1'='1 stays one literal.
  conn->DescribeTable(&evil);
  EXPECT_NE(Statements().find("WHERE TBL = 'X'' OR ''1''=''1' AND OWNER"), std::string::npos)
      << Statements();
}

// DescribeTable marks a table as numbered by the database only when both the sequence
// T1_DBUSER_SEQ and the trigger T1_BIR are found; either one alone leaves IsAutoRecno false.
TEST_F(OpenEdgeTest, SequenceAndTriggerTogetherNumberTheRows) {
  const std::string cols = Columns("T1") + "row A|varchar|2|N\nrow R_E_C_N_O_|integer|4|N\n";
  const std::string seq = std::string("when ") + kSeqT1 + "\ncolumns S VARCHAR 32\nrow x\n";
  const std::string trig = std::string("when ") + kTrigT1 + "\ncolumns T VARCHAR 32\nrow x\n";
  struct {
    std::string script;
    bool auto_;
  } cases[] = {{seq + trig, true}, {seq, false}, {trig, false}};
  Open("");
  // Each case loads its own script and uses a new definition, so the flag found in one case cannot
  // carry over to the next.
  for (auto& c : cases) {
    Script(OpenEdgeServer() + cols + c.script);
    tTableDefinition def("T1", "E1");
    ASSERT_TRUE(conn->DescribeTable(&def));
    EXPECT_EQ(bool(def.IsAutoRecno()), c.auto_) << c.script;
  }
  // The journal runs on over all three cases. The trigger query comes from the first two, where
  // the sequence exists.
  EXPECT_NE(Statements().find(std::string("EXEC ") + kTrigT1 + "\n"), std::string::npos);
}

// DescribeIndexes turns the catalogue rows into index definitions and adds a primary key on
// R_E_C_N_O_ when the table has none. Field numbers follow the column rows: FILIAL 0, COD 1,
// D_E_L_E_T_ 2, R_E_C_N_O_ 3.
TEST_F(OpenEdgeTest, IndexesAndTheRecordNumberKey) {
  const std::string cols = Columns("T1") +
                           "row FILIAL|varchar|2|N\nrow COD|varchar|6|N\n"
                           "row D_E_L_E_T_|varchar|1|N\nrow R_E_C_N_O_|integer|4|N\n";
  // One row comes per index column, ordered by index name and then by position, so the columns of
  // one index are neighbours and keep their order.
  const std::string idx =
      "when SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T1' AND IDXOWNER = "
      "'DBUSER' AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)\n"
      "columns IDXNAME VARCHAR 32, COLNAME VARCHAR 32\n";
  const char* pk = "EXEC ALTER TABLE DBUSER.T1 ADD PRIMARY KEY (R_E_C_N_O_)\n";
  // T1_PK on the record number counts as the key and is not listed among the indexes. D_E_L_E_T_
  // is dropped from T11, which leaves "T11:0;". T12 starts with the record number but goes on with
  // COD, so it stays an ordinary index, "T12:3,1;", and the key is still added.
  struct {
    const char* rows;
    const char* keys;  // the definition's indexes, "name:field numbers;"
    bool makesKey;
  } cases[] = {
      {"row T1_PK|R_E_C_N_O_\n", "", false},
      {"row T11|FILIAL\nrow T11|D_E_L_E_T_\nrow T1_PK|R_E_C_N_O_\n", "T11:0;", false},
      {"row T12|R_E_C_N_O_\nrow T12|COD\n", "T12:3,1;", true},
      {"row T11|FILIAL\nrow T11|COD\nrow T13|COD\n", "T11:0,1;T13:1;", true},
  };
  Open("");
  for (auto& c : cases) {
    Script(OpenEdgeServer() + cols + idx + c.rows);
    tTableDefinition def("T1", "E1");
    ASSERT_TRUE(conn->DescribeTable(&def));
    // Drops the statements of DescribeTable, so that the search for the key looks at those of
    // DescribeIndexes alone.
    ClearJournal();
    EXPECT_TRUE(conn->DescribeIndexes(&def)) << c.rows;
    std::string got;
    for (int i = 0; i < def.IndexCount(); ++i) {
      tIndexDefinition* x = def.GetIndexDef(i);
      got += std::string(x->IndexName()) + ":";
      for (int k = 0; k < x->Count(); ++k)
        got += (k ? "," : "") + std::to_string(x->GetElement(k));
      got += ";";
    }
    EXPECT_EQ(got, c.keys) << c.rows;
    EXPECT_EQ(Statements().find(pk) != std::string::npos, c.makesKey) << c.rows;
  }
  // A read-only connection adds no key.
  conn->SetReadOnly(true);
  // The same situation as the last case above, an index but no key, which on a writable connection
  // sends the ALTER TABLE.
  Script(OpenEdgeServer() + cols + idx + "row T13|COD\n");
  tTableDefinition def("T1", "E1");
  ASSERT_TRUE(conn->DescribeTable(&def));
  ClearJournal();
  EXPECT_TRUE(conn->DescribeIndexes(&def));
  EXPECT_EQ(Statements().find("ALTER TABLE"), std::string::npos);
}

TEST_F(OpenEdgeTest, ExistenceTestsCountsAndTheTableList) {
  // The SYSTABLES answer ends in a star and so fits whatever follows. The index, procedure and
  // sequence queries get no answer here, which is why those tests come out false. The row \N is a
  // NULL maximum.
  Open("when SELECT TBL FROM SYSPROGRESS.SYSTABLES*\ncolumns TBL VARCHAR 32\nrow SA1010\n"
       "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.SA1010\ncolumns M INTEGER 10\nrow 42\n"
       "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.EMPTY\ncolumns M INTEGER 10\nrow \\N\n"
       "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.GONE\nerror 42S02 -20005 no table\n");
  EXPECT_TRUE(conn->CanOpen("sa1010"));
  // With an index name only SYSINDEXES is asked; the journal below shows no second query on
  // SYSTABLES.
  EXPECT_FALSE(conn->CanOpen("sa1010", "sa10101"));
  EXPECT_FALSE(conn->SPExist("proc1"));
  EXPECT_FALSE(conn->isSequence("S1"));
  // The count is the highest record number, not a number of rows. A NULL maximum, from an empty
  // table, gives 0, and a failed query gives -1, so callers can tell the two apart.
  EXPECT_EQ(conn->GetRecCount("SA1010"), 42);
  EXPECT_EQ(conn->GetRecCount("EMPTY"), 0);
  EXPECT_EQ(conn->GetRecCount("GONE"), -1);
  // Kept to prove that the refused name below adds nothing to the journal.
  const std::string before = Statements();
  EXPECT_EQ(conn->GetRecCount("A;DROP TABLE X"), -1);  // never sent
  EXPECT_EQ(Statements(), before);
  EXPECT_EQ(before,
            "EXEC SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'SA1010' AND TBLTYPE = 'T'  "
            "AND OWNER = 'DBUSER'  WITH (NOLOCK)\n"
            "EXEC SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = 'SA10101' AND TBL = "
            "'SA1010' AND IDXOWNER = 'DBUSER'  WITH (NOLOCK)\n"
            "EXEC SELECT PROC_NAME FROM SYSPROGRESS.SYSPROCEDURES WHERE OWNER = 'DBUSER' AND "
            "PROC_NAME = 'PROC1' WITH (NOLOCK)\n"
            "EXEC SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'S1'\n"
            "EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.SA1010\n"
            "EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.EMPTY\n"
            "EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.GONE\n");
  tString q;
  // GetCatalog only writes the query text. Tables whose names end in FK are left out, and the name
  // column is returned as FNAMF1.
  conn->GetCatalog(q);
  EXPECT_STREQ(q.Str(),
               "SELECT TBL FNAMF1 FROM SYSPROGRESS.SYSTABLES WHERE TBLTYPE = 'T' AND TBL NOT LIKE "
               "'%FK' AND OWNER = 'DBUSER' ORDER BY TBL WITH (NOLOCK)");
}

TEST_F(OpenEdgeTest, ObjectKindsOfAName) {
  // The rows hold a padded kind and a repeated one. The result must be trimmed, list each kind
  // once and keep the order of first appearance, hence "TABLE,INDEX".
  Open("when SELECT OBJECT, TYPE FROM (*O.OBJECT = 'SA1010'\ncolumns O VARCHAR 32, T VARCHAR 12\n"
       "row SA1010|TABLE    \nrow SA1010|INDEX\nrow SA1010|TABLE\n");
  tString kinds;
  ASSERT_TRUE(conn->GetObject("SA1010", kinds));
  EXPECT_STREQ(kinds.Str(), "TABLE,INDEX");
  const std::string s = Statements();
  EXPECT_NE(s.find("SELECT OBJECT, TYPE FROM ( SELECT STR.TRIGGERNAME AS OBJECT, 'TRIGGER' AS "
                   "TYPE FROM SYSPROGRESS.SYSTRIGGER STR UNION SELECT STB.TBL AS OBJECT,"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(" UNION SELECT SSE.\"SEQ-NAME\" AS OBJECT, 'SEQUENCE' AS TYPE FROM "
                   "SYSPROGRESS.SYSSEQUENCES SSE UNION"),
            std::string::npos)
      << s;
  tString none;
  // The scripted answer fits only SA1010, so this name finds no rows: the call returns false and
  // leaves the list empty.
  EXPECT_FALSE(conn->GetObject("NOPE", none));
  EXPECT_STREQ(none.Str(), "");
}

// A column query that fails describes nothing; padded catalogue names are
// trimmed; the record-number key needs a table name that is an identifier.
TEST_F(OpenEdgeTest, FailedDescriptionPaddedNamesAndTheKeyText) {
  Open(Columns("T1") + "error HY000 -20000 lock table full\n");
  tTableDefinition failed("T1", "E1");
  EXPECT_FALSE(conn->DescribeTable(&failed));
  // The blanks after A1, R_E_C_N_O_ and T21 are the point of this script: names are compared and
  // stored without them.
  Script(OpenEdgeServer() + Columns("T2") +
         "row A1   |varchar|2|N\nrow D_E_L_E_T_|varchar|1|N\nrow R_E_C_N_O_ |integer|4|N\n"
         "when SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES*\n"
         "columns IDXNAME VARCHAR 32, COLNAME VARCHAR 32\n"
         "row T21 |A1  \nrow T2_PK|R_E_C_N_O_  \n");
  tTableDefinition def("T2", "E1");
  ASSERT_TRUE(conn->DescribeTable(&def)) << Error();
  EXPECT_STREQ(def.GetField(0)->Name(), "A1");
  // The padded record-number column was still recognised as such; otherwise the definition would
  // have no position for it.
  EXPECT_GE(def.RecnoPos(), 0);
  ClearJournal();
  ASSERT_TRUE(conn->DescribeIndexes(&def)) << Error();
  ASSERT_EQ(def.IndexCount(), 1);
  EXPECT_STREQ(def.GetIndexDef(0)->IndexName(), "T21");
  EXPECT_EQ(def.GetIndexDef(0)->Count(), 1);
  // T2_PK must be recognised as the key although its column name is padded. If the blanks stayed,
  // the key would look absent and be added a second time.
  EXPECT_EQ(Statements().find("ALTER TABLE"), std::string::npos) << Statements();
  // Starts with text in it, so that the empty result shows GetRecnoIndex clearing the string for a
  // bad name instead of leaving it alone.
  tString q("x");
  conn->GetRecnoIndex("T1; DROP TABLE T2", q, false);
  EXPECT_STREQ(q.Str(), "");
}

}  // namespace
