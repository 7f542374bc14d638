// The Oracle catalogue on the stand-in: table and index descriptions from
// scripted catalogue rows, the identifier check before any call, existence
// tests, record numbers; procedures (OCI describe and Tibero's catalogue),
// ping and session kill.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/drivers/oracle/tests/oracle_fixture.h"
#include "tests/standins/odbc/standin_fixture.h"

using namespace ocitest;
using velmorix::tString;

namespace {
// USER_TAB_COLUMNS rows: name, type, length, declared char length, nullable, default length.
const char* kColumns =
    "stmt FROM USER_TAB_COLUMNS\ntype 1\n"
    "col 1 64 1 COLUMN_NAME\ncol 1 64 1 DATA_TYPE\ncol 2 22 1 DATA_LENGTH\ncol 2 22 1 CL\n"
    "col 1 1 1 NULLABLE\ncol 2 22 1 DEFAULT_LENGTH\ncol 2 22 1 COLUMN_ID\n"
    "row 0 A|CHAR|10|10|N|0|1\nrow 0 B|NUMBER|22|0|N|0|2\nrow 0 C|DATE|7|0|Y|0|3\n"
    "row 0 D|BLOB|4000|0|Y|0|4\nrow 0 E|RAW|16|0|N|0|5\nrow 0 F|CLOB|4000|0|Y|0|6\n"
    "row 0 G|TIMESTAMP(6)|11|0|Y|0|7\nrow 0 H|NVARCHAR2|40|20|Y|0|8\n"
    "row 0 D_E_L_E_T_|CHAR|1|1|N|0|9\nrow 0 R_E_C_N_O_|NUMBER|22|0|N|0|10\n"
    "stmt FROM USER_IND_COLUMNS\ntype 1\ncol 1 64 1 INDEX_NAME\ncol 1 64 1 COLUMN_NAME\n"
    "col 2 22 1 POS\n"
    "row 0 T1|A|1\nrow 0 T1|D_E_L_E_T_|2\nrow 0 T1|R_E_C_N_O_|3\n"
    "row 0 T2|R_E_C_N_O_|1\nrow 0 T2|D_E_L_E_T_|2\n"
    "row 0 T3|ZZ|1\n";

// Input fields named A of the type letters given ('N' holds 3).
void Inputs(tAutoArray<tDATAField>& in, const std::vector<char>& letters) {
  // The letters stand in the order of the procedure's inputs. Each letter but 'N' gives a
  // character field of length 5 with no value set. Since both kinds of field are named A, a test
  // cannot tell inputs apart by name; type and place have to do it.
  for (char t : letters) {
    if (t == 'N')
      in.Add(new tNumericField("A", 'N', 8, 0, 3));
    else
      in.Add(new tCharField("A", 'C', 5));
  }
}

// Renders a definition as text, one line per field: name, type letter, length, decimals, and a
// closing " -" where RegisterField() is false. A record-number line, "R_E_C_N_O_ R 15 0 -" with
// its line break, is 20 characters long, and StampAndInsertionColumnsAddedOnOpen cuts the text by
// that number, so a change of format here must be followed there.
std::string Fields(tTableDefinition& def) {
  std::string out;
  for (int i = 0; i < def.FieldCount(); ++i) {
    tField* f = def.GetField(i);
    // The name is made a std::string first so that the + operators join text; the type letter is a
    // single character and is appended as such.
    out += std::string(f->Name()) + " " + f->Type() + " " + std::to_string(f->Len()) + " " +
           std::to_string(f->Dec()) + (f->RegisterField() ? "" : " -") + "\n";
  }
  return out;
}
}  // namespace

TEST(OracleCatalogue, DescribedFromTheCatalogueRows) {
  RunIsolated([] {
    tOraSession s(std::string(kColumns) + kOracle19);
    ASSERT_TRUE(s.Connect());
    // Drops what connecting wrote to the journal, so the statements checked below come from the
    // description alone.
    s.Clear();
    tTableDefinition def("T", "DB1");
    {
      // The inner block ends this capture before the index part of the test starts its own.
      tConsoleCapture described;
      ASSERT_TRUE(s.conn->DescribeTable(&def)) << s.files.Log();
      // Only the column of a type without a field is named.
      EXPECT_EQ(Count(described.text, "unsupported field"), 1u) << described.text;
      EXPECT_TRUE(Has(described.text, "[WARN] [WARNING] (tOracleConnection::DescribeTable) Table [T] "
                                      "unsupported field [H] type [NVARCHAR2]."))
          << described.text;
    }
    // The catalogue lengths are not copied blindly. CHAR(10) stays 10, NUMBER becomes 15 with 6
    // decimals, DATE and TIMESTAMP(6) become J of 8, and the 16 bytes of the RAW column become 32
    // characters, two for each byte. The unsupported H keeps its place as type X with length 0 and
    // is not registered, so the fields after it keep their numbers.
    EXPECT_EQ(Fields(def),
              "A C 10 0\nB N 15 6\nC J 8 0\nD M 10 0\nE C 32 0\nF M 11 0\nG J 8 0\nH X 0 0 -\n"
              "D_E_L_E_T_ C 1 0\nR_E_C_N_O_ R 15 0 -\n");
    EXPECT_TRUE(def.IsLargeRecno());
    EXPECT_STREQ(def.GetField(0)->GetDBType(), "CHAR");
    // kColumns scripts neither a sequence nor a trigger for T, so the table counts as not numbered
    // by the database. One of the two would be enough to change that, as
    // TrimFlagsFromDefaultsAndHalfMadeNumbering shows.
    EXPECT_FALSE(def.IsAutoRecno());
    std::string j = s.Journal();
    EXPECT_TRUE(Has(Prepared(j), "SELECT COLUMN_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ) , DATA_LENGTH , "
                                 "CHAR_COL_DECL_LENGTH , NULLABLE , DEFAULT_LENGTH , COLUMN_ID  FROM "
                                 "USER_TAB_COLUMNS  WHERE TABLE_NAME = :1 ORDER BY 7\n"));
    // The table name travels as a bound value and not in the SQL text: one byte, hex 54, which is
    // "T".
    EXPECT_TRUE(Has(j, "OCIBindByPos pos=1 dty=96 size=1 maxarr=0 null=no mode=0 hex=54"));
    // The sequence and trigger of database numbering were looked for.
    EXPECT_TRUE(Has(Prepared(j), "WHERE SEQUENCE_NAME = :1\n"));
    EXPECT_TRUE(Has(Prepared(j), "WHERE TRIGGER_NAME = :1\n"));

    // Indexes: D_E_L_E_T_ never keys, R_E_C_N_O_ alone is the record-number
    // index, a key on a missing column is left out.
    s.Clear();
    tConsoleCapture console;
    // Needs the fields DescribeTable has just put into def, because key columns are resolved to
    // field numbers of that definition.
    ASSERT_TRUE(s.conn->DescribeIndexes(&def));
    // Three indexes are scripted and one remains. T2 is left with R_E_C_N_O_ alone once D_E_L_E_T_
    // is dropped, so it is not listed, and T3 has no key left after ZZ.
    ASSERT_EQ(def.IndexCount(), 1);
    tIndexDefinition* t1 = def.GetIndexDef(0);
    EXPECT_STREQ(t1->IndexName(), "T1");
    // T1 has three catalogue rows, A, D_E_L_E_T_ and R_E_C_N_O_. The deletion mark is skipped, and
    // the record number stays as a key because it is not alone.
    ASSERT_EQ(t1->Count(), 2);
    EXPECT_EQ(t1->GetElement(0), def.FieldNo("A"));
    EXPECT_EQ(t1->GetElement(1), def.FieldNo("R_E_C_N_O_"));
    // Two messages for T3: the first for the column that has no field, the second for the index
    // that is left without keys.
    EXPECT_TRUE(Has(console.text, "[ORACLE] Index Field ZZ IGNORED -- NOT FOUND on index T3 of table T"));
    EXPECT_TRUE(Has(console.text, "[ORACLE] Index Definition IGNORED / INVALID -- Index T3 of table T"));
    // T2 counted as the record-number index: no primary key is added.
    EXPECT_FALSE(Has(Prepared(s.Journal()), "PRIMARY KEY"));
  });
}

// A described RAW column holds UUIDs: a table with record numbers that is
// not temporary is checked for the column's index, and its absence warned.
TEST(OracleCatalogue, UUIDColumnIndexLookedFor) {
  // The index name is built from table, field and the ending UUID: T and E give T_E_UUID.
  const std::string warning =
      "[WARN] UUID Index T_E_UUID on table T field E NOT FOUND. This can lead to performance "
      "issues on UUID search operations;\n";
  const char* lookup = "SELECT INDEX_NAME FROM USER_INDEXES  WHERE INDEX_NAME = :1\n";
  // looked says whether the index lookup is sent, warned whether the console names the index as
  // missing. A warning needs a lookup that finds nothing, so the temporary table and the table
  // without record numbers stay silent although they have no such index either.
  struct {
    const char* what;
    bool indexExists, temp, recno;
    bool looked, warned;
  } cases[] = {
      {"index there", true, false, true, true, false},
      {"index missing", false, false, true, true, true},
      {"temporary table", false, true, true, false, false},
      {"no record numbers", false, false, false, false, false},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      std::string columns = kColumns;
      // Cuts the whole catalogue row of R_E_C_N_O_, which is 36 characters with its line break.
      // The number has to follow any change of that row in kColumns. The index rows further down
      // begin with their index name and are not hit by the search.
      if (!c.recno) columns.replace(columns.find("row 0 R_E_C_N_O_"), 36, "");
      // The answer for USER_INDEXES is scripted just for the case where the index exists; in the
      // others these rows offer nothing for the lookup.
      tOraSession s(std::string(c.indexExists ? "stmt FROM USER_INDEXES\ntype 1\ncol 1 30 1 I\n"
                                                "row 0 T_E_UUID\n"
                                              : "") +
                    columns + kOracle19);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      tTableDefinition def("T", "DB1");
      // Has to be set before the description, since the index check is part of DescribeTable and
      // depends on it.
      def.SetTempTable(c.temp);
      tConsoleCapture console;
      ASSERT_TRUE(s.conn->DescribeTable(&def)) << c.what << s.files.Log();
      // This and the next check guard the case itself: if the row had not been cut, or E were not
      // taken for a UUID, a lookup that is not sent would prove nothing.
      ASSERT_EQ(def.FieldNo("R_E_C_N_O_") >= 0, c.recno) << c.what;
      ASSERT_TRUE(def.GetField(def.FieldNo("E"))->IsUUIDType()) << c.what;
      const std::string j = s.Journal();
      EXPECT_EQ(Has(Prepared(j), lookup), c.looked) << c.what << "\n" << Prepared(j);
      // The index name travels bound.
      EXPECT_EQ(Has(j, "hex=545F455F55554944\n"), c.looked) << c.what;
      // The description succeeds in all four cases; a missing index is reported but does not fail
      // the table.
      EXPECT_EQ(Has(console.text, warning), c.warned) << c.what << "\n" << console.text;
    });
  }
}

// The scripted index T1 has A as its key, so nothing covers the record number and DescribeIndexes
// adds the primary key T_PK itself. A view or a read-only connection leaves the database as it is.
TEST(OracleCatalogue, RecordNumberKeyAddedWhereNoneExists) {
  struct {
    bool view;
    bool readOnly;
    bool added;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(std::string("stmt FROM USER_IND_COLUMNS\ntype 1\ncol 1 64 1 I\ncol 1 64 1 C\n"
                                "row 0 T1|A\nstmt ^ALTER TABLE\ntype 8\n") + kOracle19);
      ASSERT_TRUE(s.Connect());
      // The index space ends up in the USING INDEX TABLESPACE clause of the expected statement.
      s.conn->index_space = "IDX";
      s.conn->SetReadOnly(c.readOnly);
      s.Clear();
      // The definition is filled by hand instead of by DescribeTable, so the journal holds what
      // DescribeIndexes sends and nothing of a table description.
      tTableDefinition def("T", "DB1");
      def.AddField("A", 'C', 2, 0, true, true);
      def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
      def.SetView(c.view);
      // True is expected in the cases without a key as well: leaving the key out is not a failure.
      ASSERT_TRUE(s.conn->DescribeIndexes(&def));
      EXPECT_EQ(Has(Prepared(s.Journal()),
                    "ALTER TABLE T ADD CONSTRAINT T_PK PRIMARY KEY (R_E_C_N_O_) USING INDEX TABLESPACE IDX\n"),
                c.added);
    });
  }
}

// Every call gets a name with a character that does not belong in an identifier, such as a
// semicolon, a blank or a quote, and must refuse it in its own way: false, -1 or an empty text.
// The journal is not cleared between the calls, so one look at the end covers them all.
TEST(OracleCatalogue, NamesAreCheckedBeforeAnyCall) {
  RunIsolated([] {
    tOraSession s(std::string(kColumns) + kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    tTableDefinition def("T;X", "DB1");
    EXPECT_FALSE(s.conn->DescribeTable(&def));
    EXPECT_FALSE(s.conn->DescribeIndexes(&def));
    EXPECT_FALSE(s.conn->CanOpen("T;X"));
    // The table name is valid here and the index name is not, which shows that the second argument
    // is checked too.
    EXPECT_FALSE(s.conn->CanOpen("T", "I' OR '1'='1"));
    EXPECT_FALSE(s.conn->SPExist("P;DROP"));
    // A refused name answers -1, which keeps it apart from the 0 of an empty table.
    EXPECT_EQ(s.conn->GetRecCount("T X"), -1);
    EXPECT_FALSE(s.conn->ClearTable("T;X", false));
    tString types, info, q;
    EXPECT_FALSE(s.conn->GetObject("a b", types));
    EXPECT_FALSE(s.conn->GetObjectLockInfo("T;X", info));
    EXPECT_FALSE(s.conn->isSequence("T;X_SEQ"));
    EXPECT_FALSE(s.conn->isTrigger("T;X_BIR"));
    // Builds index text into q and has no result to look at, so a refusal shows as an empty q and
    // in the last error.
    s.conn->GetRecnoIndex("T;X", q, false);
    EXPECT_STREQ(q.Str(), "");
    EXPECT_EQ(s.Journal(), "");
    EXPECT_EQ(s.conn->LastError(), -19);
    // The bracketed name fits the GetRecnoIndex call just above. The sequence and trigger names
    // before it end in _SEQ and _BIR and would not give this text.
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "Invalid object name [T;X]"));
  });
}

TEST(OracleCatalogue, ExistenceRecordNumbersAndErrorTests) {
  RunIsolated([] {
    // "\N" in a scripted row stands for NULL, here the maximum of a table without rows.
    tOraSession s(std::string("stmt FROM USER_TABLES\ntype 1\ncol 1 30 1 FNAMF1\nrow 0 T\n"
                              "stmt ^SELECT MAX\ntype 1\ncol 2 22 1 M\nrow 0 \\N\n"
                              "stmt CURRVAL\ntype 1\ncol 2 22 1 V\nrow 0 41\n"
                              "stmt ^TRUNCATE\ntype 8\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    // Set before the lookups: the SQL expected from CanOpen and from GetCatalog below joins the
    // tables with USER_VIEWS.
    s.conn->bViewEnabled = true;
    s.Clear();
    EXPECT_TRUE(s.conn->CanOpen("t"));
    EXPECT_EQ(Prepared(s.Journal()),
              "SELECT TABLE_NAME FNAMF1 FROM USER_TABLES  WHERE TABLE_NAME = :1 UNION SELECT VIEW_NAME "
              "FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = :2\n");
    // The table name upper-cased, the view name as given.
    EXPECT_EQ(Only(s.Journal(), "OCIBindByPos "),
              "pos=1 dty=96 size=1 maxarr=0 null=no mode=0 hex=54\n"
              "pos=2 dty=96 size=1 maxarr=0 null=no mode=0 hex=74\n");
    // The answer comes from a SELECT MAX and not from counting rows, so it is the highest record
    // number. NULL is turned into 0.
    EXPECT_EQ(s.conn->GetRecCount("T"), 0);  // an empty table's maximum is NULL
    tTableDefinition view("V", "DB1");
    view.SetView(true);
    // A record inserted through a view is numbered by the sequence of its master table. That is
    // why the statement below reads M_SEQ and not V_SEQ.
    view.SetMasterName("M");
    s.Clear();
    EXPECT_EQ(s.conn->GetInsertedRecno(nullptr, &view), 41);
    EXPECT_TRUE(Has(s.Journal(), "sql=SELECT M_SEQ.CURRVAL\r\nFROM dual\n"));
    EXPECT_TRUE(s.conn->ClearTable("T", false));
    // Opens a transaction. Oracle commits implicitly when it truncates, which would end the
    // caller's transaction, so ClearTable refuses with an error of its own although the script
    // would accept the statement.
    s.conn->StrCmtCtl();
    EXPECT_FALSE(s.conn->ClearTable("T", false));
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "Unable to TRUNCATE TABLE inside active transaction."));
    // Ends the transaction again, so the remaining checks do not run inside it.
    s.conn->EndCmtCtl();

    // Code 1 is ORA-00001, a violated unique constraint, and 942 is ORA-00942, a missing table,
    // which belongs to neither group. No code in the table counts as both a record-number
    // violation and a lock error, so a caller can tell the two apart.
    struct {
      int code;
      bool recno, lock;
    } codes[] = {{1, true, false}, {100, true, false}, {60, false, true}, {30006, false, true}, {942, false, false}};
    for (auto& c : codes) {
      EXPECT_EQ(bool(s.conn->IsRecnoViolation(c.code, "")), c.recno) << c.code;
      EXPECT_EQ(bool(s.conn->IsLockError(c.code, "")), c.lock) << c.code;
    }
    tString q;
    // Builds the query text and leaves running it to the caller. Tables ending in FK are left out,
    // and a view is listed when ZIX_VIEW has it.
    s.conn->GetCatalog(q);
    EXPECT_STREQ(q.Str(),
                 "SELECT T.TABLE_NAME FNAMF1 FROM USER_TABLES T  WHERE T.TABLE_NAME NOT LIKE '%FK'  UNION "
                 "SELECT V.VIEW_NAME FNAMF1 FROM USER_VIEWS V  WHERE CAST(V.VIEW_NAME AS CHAR(32)) IN ( "
                 "SELECT TV.VIEW_NAME FROM ZIX_VIEW TV ) ORDER BY 1");
    // The index is on the expression RAWTOHEX(U) and not on the raw column, because Oracle uses
    // such an index for conditions written with the same expression. GetUUID64Index, tested
    // further down, indexes the plain column. No TABLESPACE clause appears, as this test sets no
    // index_space.
    s.conn->GetUUIDIndex("T", "U", q);
    EXPECT_STREQ(q.Str(), "CREATE INDEX T_U_UUID ON T(RAWTOHEX(U))");
    s.conn->GetStampIndex("T", q);
    EXPECT_STREQ(q.Str(), "CREATE INDEX T_ST ON T(S_T_A_M_P_)");
  });
}

// On Oracle the arguments of a procedure come from OCIDescribeAny. SPExec matches the caller's
// inputs against them, creates a field for the output and then prepares a block with a placeholder
// for each argument.
TEST(OracleProcedures, OracleBlockFromTheDescribeCall) {
  // The result codes tell how far the call came: 0 for a block that ran, -41 for inputs that do
  // not fit the described arguments, -21 for a describe call that failed, -19 for a name refused
  // at once. In "(C - N)" the type given comes first, the type wanted second.
  struct {
    const char* name;
    std::vector<char> inputs;  // type letters of the input fields
    int rc;
    const char* block;  // the prepared block, or the error text
  } cases[] = {
      {"P", {'N'}, 0, "begin P(:1,:2); end;"},
      {"P", {'C'}, -41, "Invalid parameter type (C - N)"},
      {"P", {}, -41, "Insufficient number of parameters (0)."},
      {"Q", {}, 0, "begin Q(); end;"},
      {"NOPE", {}, -21, "ORA-04043"},
      // Refused before the describe call: the name goes into the block.
      {"P(:1); DELETE FROM T; --", {'N'}, -19, "Invalid object name [P(:1); DELETE FROM T; --]"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      // P has a numeric input A and a text output B; Q has no arguments. The "out 2 done" line
      // makes the block deliver "done" at the second place.
      tOraSession s(std::string("proc P\narg A 2 0\narg B 1 1\nproc Q\n"
                                "stmt ^begin P\ntype 8\nout 2 done\n"
                                "stmt ^begin Q\ntype 8\n") + kOracle19);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      tAutoArray<tDATAField> in, out;
      Inputs(in, c.inputs);
      EXPECT_EQ(s.conn->SPExec(c.name, in, out), c.rc) << c.name;
      if (c.rc == 0) {
        // Equality and not a search: the block is the one statement prepared, as the describe call
        // needs no SQL.
        EXPECT_EQ(Prepared(s.Journal()), std::string(c.block) + "\n");
        EXPECT_TRUE(Has(s.Journal(), "OCIDescribeAny name=" + std::string(c.name) + " otype=1 ptype=3"));
        // Q has no inputs and no outputs, so the output checks apply to P alone.
        if (c.inputs.size()) {
          ASSERT_EQ(out.Count(), 1);
          EXPECT_EQ(out.Get(0)->Type(), 'C');
          EXPECT_EQ(out.Get(0)->Len(), 255);
          EXPECT_STREQ(out.Get(0)->AsText().Str(), "done");
          EXPECT_STREQ(out.Get(0)->Name(), "B") << "named after its argument";
          // The buffer is one byte larger than the field's 255 characters, as the input of 5
          // characters in the Tibero test is bound with 6.
          EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=2 dty=5 size=256"));
        }
      } else {
        EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), c.block)) << s.conn->LastErrorText().Str();
        // NOPE must reach the describe call, because its error comes from there; the same holds
        // for the inputs that do not fit. Just the refused name stops before it.
        EXPECT_EQ(Has(s.Journal(), "OCIDescribeAny"), c.rc != -19) << s.Journal();
      }
    });
  }
}

// For Tibero the arguments are read with SQL in two steps: USER_PROCEDURES says whether the
// procedure exists, USER_ARGUMENTS gives name, type and direction by position. Inputs and types
// are checked before a block is prepared.
TEST(OracleProcedures, TiberoBlockFromTheArgumentCatalogue) {
  // The cases change one thing at a time against the first, which runs: the input's type, the
  // number of inputs, the type of either argument, or whether the procedure is known. DATE is
  // refused for an input as well as for an output.
  struct {
    bool known;           // USER_PROCEDURES has P
    std::vector<char> inputs;
    const char* inType;   // type of the IN argument A
    const char* argType;  // type of the OUT argument B
    int rc;
    const char* expect;
  } cases[] = {
      {true, {'C'}, "VARCHAR2", "NUMBER", 0, "begin P(:1,:2); end;"},
      {true, {'N'}, "VARCHAR2", "NUMBER", -41, "Invalid parameter type (N - C)"},
      {true, {}, "VARCHAR2", "NUMBER", -41, "Insufficient number of parameters (0)."},
      {true, {'C'}, "VARCHAR2", "DATE", -41, "Unsupported Output Param (B) as (DATE)."},
      {true, {'C'}, "DATE", "NUMBER", -41, "Unsupported Input Param (A) as (DATE)."},
      {false, {'C'}, "VARCHAR2", "NUMBER", -19, "Stored Procedure p not found."},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      // An unknown procedure is scripted as a query that answers no rows, not as an error. The
      // types of A and B are put into the argument rows case by case.
      tOraSession s(std::string("stmt FROM USER_PROCEDURES\ntype 1\ncol 1 30 1 N\n") +
                        (c.known ? "row 0 P\n" : "") +
                        "stmt FROM USER_ARGUMENTS\ntype 1\ncol 1 30 1 A\ncol 1 64 1 T\ncol 1 9 1 IO\n"
                        "row 0 A|" + c.inType + "|IN\nrow 0 B|" + c.argType +
                        "|OUT\nstmt ^begin\ntype 8\nout 2 7\n" + kTibero7,
                    "TIBERO");
      ASSERT_TRUE(s.Connect());
      s.Clear();
      tAutoArray<tDATAField> in, out;
      Inputs(in, c.inputs);
      // The name is given in lower case on purpose. The lookup binds it as "P", while the block
      // and the "not found" message keep "p" as the caller wrote it.
      EXPECT_EQ(s.conn->SPExec("p", in, out), c.rc);
      const std::string sqls = Prepared(s.Journal());
      // The name is looked up upper-cased and bound.
      EXPECT_TRUE(Has(sqls, "SELECT OBJECT_NAME FROM USER_PROCEDURES WHERE OBJECT_NAME = :1\n")) << sqls;
      EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=1 dty=96 size=1 maxarr=0 null=no mode=0 hex=50\n"));
      // The arguments are asked for only once the procedure has been found.
      EXPECT_EQ(Has(sqls, "FROM USER_ARGUMENTS WHERE OBJECT_NAME = :1 ORDER BY POSITION"), c.known) << sqls;
      EXPECT_EQ(Has(sqls, "begin "), c.rc == 0) << "a refusal runs no block";
      if (c.rc == 0) {
        EXPECT_TRUE(Has(sqls, "begin p(:1,:2); end;\n")) << s.Journal();
        // The input as text, the new output over its own number.
        const std::string binds = Only(s.Journal(), "OCIBindByPos ");
        // The journal shows the buffers as they are when bound. The character input has no value,
        // so its six bytes are zero, and the new numeric output is still zero because the scripted
        // 7 arrives with the execution.
        EXPECT_TRUE(Has(binds, "pos=1 dty=5 size=6 maxarr=0 null=no mode=0 hex=000000000000\n"
                               "pos=2 dty=4 size=8 maxarr=0 null=no mode=0 hex=0000000000000000\n"))
            << binds;
        ASSERT_EQ(out.Count(), 1);
        EXPECT_STREQ(out.Get(0)->Name(), "B");
        EXPECT_EQ(out.Get(0)->Type(), 'N');
      } else {
        // LastError is -19 in every refused case, also where SPExec itself returned -41. The two
        // codes are separate, and the text tells the reason.
        EXPECT_EQ(s.conn->LastError(), -19);
        EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), c.expect)) << s.conn->LastErrorText().Str();
      }
    });
  }
}

// With OracleODBC a Tibero procedure's block runs on an ODBC statement: the
// input bound as a value, each output of the argument catalogue as an
// output parameter over its new field.
TEST(OracleProcedures, TiberoBlockOverODBCBindsTheOutputs) {
  RunIsolated([] {
    tStandinFiles odbc("ORACLE");
    // Stored before the connection is created, so that the connection starts out with the setting.
    SetDBIniValue("ORACLE", "OracleODBC", "1");
    // The answer to the version query names Tibero as the product, which leads to the argument
    // catalogue instead of the describe call. The four arguments mix the directions: A in, B out,
    // C in/out and D in.
    odbc.Script(
        "when select * from v$version\ncolumns NAME VARCHAR 64, VALUE VARCHAR 64\n"
        "row PRODUCT_NAME|Tibero\nrow PRODUCT_MAJOR|7\n"
        "when select cast ( sid*\ncolumns CODE VARCHAR 64\nrow 11,7,1\n"
        "when SELECT OBJECT_NAME FROM USER_PROCEDURES*\ncolumns N VARCHAR 30\nrow P\n"
        "when SELECT ARGUMENT_NAME*\ncolumns A VARCHAR 30, T VARCHAR 64, IO VARCHAR 9\n"
        "row A|VARCHAR2|IN\nrow B|NUMBER|OUT\nrow C|VARCHAR2|IN/OUT\nrow D|NUMBER|IN\n");
    // The factory returns the general connection type; the cast relies on the name ORACLE giving a
    // tOracleConnection. The unique_ptr owns the connection and deletes it at the end of the test.
    std::unique_ptr<tOracleConnection> conn(static_cast<tOracleConnection*>(
        GetNewDBConnection("ORACLE", "DB1", "scott", "tiger", false, false)));
    ASSERT_TRUE(conn->Connect()) << conn->LastErrorText().Str();
    tAutoArray<tDATAField> in, out;
    // Two inputs for four arguments: they serve A and D, the ones marked IN. C is IN/OUT but takes
    // no input from the caller and is handled as an output.
    Inputs(in, {'C', 'N'});
    odbc.ClearJournal();
    EXPECT_EQ(conn->SPExec("p", in, out), 0) << conn->LastErrorText().Str();
    const std::string j = odbc.Journal();
    // The places follow the argument catalogue and not the caller's list: 1 is A, 2 is B, 3 is C
    // and 4 is D.
    EXPECT_TRUE(Has(j, "PREPARE begin p(:1,:2,:3,:4); end;")) << j;
    EXPECT_TRUE(Has(j, "BIND 1 IO=1 C=1 SQL=12 SIZE=5 ")) << j;
    EXPECT_TRUE(Has(j, "BIND 2 IO=4 C=8 SQL=8 SIZE=8 ")) << j;
    EXPECT_TRUE(Has(j, "BIND 3 IO=4 C=1 SQL=12 SIZE=255 ")) << j;
    // The second input takes the fourth place, with its value.
    EXPECT_TRUE(Has(j, "BIND 4 IO=1 C=8 SQL=8 SIZE=8 ")) << j;
    // The 3 is the value Inputs gives its numeric field, so the second input has not been mixed up
    // with an output on its way to place 4.
    EXPECT_TRUE(Has(j, "PARAM 4 C=8 SQL=8 3\n")) << j;
    EXPECT_TRUE(Has(j, "EXECUTE")) << j;
    // The outputs come back in catalogue order, B before C, with the inputs left out.
    ASSERT_EQ(out.Count(), 2);
    EXPECT_STREQ(out.Get(0)->Name(), "B");
    EXPECT_EQ(out.Get(0)->Type(), 'N');
    EXPECT_STREQ(out.Get(1)->Name(), "C");
    EXPECT_EQ(out.Get(1)->Type(), 'C');
  });
}

TEST(OracleSession, PingAndKillOnlyRecordedSessions) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^ALTER SYSTEM\ntype 52\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    // The unsigned argument picks the form of Ping that takes a count. With 0 it sends nothing and
    // answers 0; with 2, below, it runs the statement twice. The form without an argument returns
    // the error code instead.
    EXPECT_EQ(s.conn->Ping(0u), 0u);
    EXPECT_EQ(s.Journal(), "");
    s.conn->Ping(2u);
    EXPECT_EQ(Prepared(s.Journal()), "SELECT 1 FROM DUAL\nSELECT 1 FROM DUAL\n");

    s.Clear();
    // The id has three parts, but the statement carries the first two, '35,102'.
    tString recorded("35,102,2");
    EXPECT_EQ(s.conn->KillInDatabase(recorded), 0);
    EXPECT_EQ(Prepared(s.Journal()), "ALTER SYSTEM DISCONNECT SESSION '35,102' IMMEDIATE\n");
    EXPECT_TRUE(Has(s.files.Log(), "[INFO] [tOracleConnection::KillInDatabase] Dropping Database Connection 35,102"));
    // The third id begins with the recorded one and goes on with more text, so comparing the
    // beginning would not be enough: the whole id has to match. Each refusal returns -19 and sends
    // no statement.
    for (const char* id : {"", "36,1,1", "35,102,2' IMMEDIATE --", "99"}) {
      s.Clear();
      tString t(id);
      EXPECT_EQ(s.conn->KillInDatabase(t), -19) << id;
      EXPECT_EQ(s.Journal(), "") << id;
    }
  });
}

// Pings run on one statement handle between them; a failed ping answers its
// error and frees the handle, the next makes a new one, and the session's
// end frees it before the logoff.
TEST(OracleSession, PingsKeepOneStatementHandle) {
  RunIsolated([] {
    // The first answer serves three pings and the second fails once. After that both are used up
    // and the next ping is answered by the rest of the script.
    tOraSession s(std::string("stmt ^SELECT 1 FROM DUAL$\ntimes 3\n"
                              "stmt ^SELECT 1 FROM DUAL$\ntimes 1\nexec -1 1722 ORA-01722: invalid number|\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    // Compares whole journal lines and adds 1 for each match, so a line that merely contains the
    // text is not counted.
    auto count = [&](const std::string& journal, const std::string& what) {
      int n = 0;
      for (const auto& l : Lines(journal)) n += l == what;
      return n;
    };
    // Two pings here and one below use up the three good answers. All three share a single
    // allocated handle, which is still held afterwards.
    s.conn->Ping(2u);
    EXPECT_EQ(s.conn->Ping(), 0);
    std::string j = s.Journal();
    EXPECT_EQ(Prepared(j), "SELECT 1 FROM DUAL\nSELECT 1 FROM DUAL\nSELECT 1 FROM DUAL\n");
    EXPECT_EQ(count(j, "OCIHandleAlloc type=4"), 1) << j;
    EXPECT_EQ(count(j, "OCIHandleFree type=4"), 0) << j;

    s.Clear();
    EXPECT_EQ(s.conn->Ping(), 1722) << "the failure's code, not 0";
    EXPECT_EQ(s.conn->Ping(), 0);
    j = s.Journal();
    // One release and one allocation over the two pings: the failed one gives its handle back, the
    // good one takes a new handle.
    EXPECT_EQ(count(j, "OCIHandleFree type=4"), 1) << j;
    EXPECT_EQ(count(j, "OCIHandleAlloc type=4"), 1) << "a new handle after the failed one: " << j;

    s.Clear();
    s.conn->Disconnect();
    j = s.Journal();
    const auto freed = j.find("OCIHandleFree type=4");
    ASSERT_NE(freed, std::string::npos) << j;
    const auto logoff = j.find("OCILogoff");
    // Needed before the comparison: a logoff that is not found gives npos, the largest value, and
    // the order check would then pass without any logoff.
    ASSERT_NE(logoff, std::string::npos) << j;
    EXPECT_LT(freed, logoff) << j;
  });
}

// Variable columns without nulls keep their blanks unless the default's
// length says otherwise; a numbering half made is made whole again.
TEST(OracleCatalogue, TrimFlagsFromDefaultsAndHalfMadeNumbering) {
  RunIsolated([] {
    // The connection's own setting asks for trimming. N, which may be null, follows it, while V
    // shows that a column without nulls can depart from it.
    SetDBIniValue("ORACLE", "TrimRightSpace", "1");
    // The query for the default lengths also contains "FROM USER_TAB_COLUMNS", so its narrower
    // pattern stands ahead of the general one. W's default of length 5 leaves 2 blanks after the
    // same 3 characters are taken off, fewer than the column's 8.
    tOraSession s(std::string("stmt DEFAULT_LENGTH FROM USER_TAB_COLUMNS WHERE\ntype 1\ncol 1 30 1 N\ncol 2 22 1 L\n"
                              // V's default is 8 blanks plus quotes and a blank (11): as long as V.
                              "row 0 V|11\nrow 0 W|5\n"
                              "stmt FROM USER_TAB_COLUMNS\ntype 1\n"
                              "col 1 64 1 COLUMN_NAME\ncol 1 64 1 DATA_TYPE\ncol 2 22 1 DATA_LENGTH\ncol 2 22 1 CL\n"
                              "col 1 1 1 NULLABLE\ncol 2 22 1 DEFAULT_LENGTH\ncol 2 22 1 COLUMN_ID\n"
                              "row 0 V|VARCHAR2|8|8|N|11|1\nrow 0 W|VARCHAR2|8|8|N|5|2\nrow 0 N|VARCHAR2|8|8|Y|0|3\n"
                              "row 0 D_E_L_E_T_|CHAR|1|1|N|0|4\nrow 0 R_E_C_N_O_|NUMBER|22|0|N|0|5\n"
                              "stmt USER_SEQUENCES\ntype 1\ncol 1 30 1 S\nrow 0 T_SEQ\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    tTableDefinition def("T", "DB1");
    ASSERT_TRUE(s.conn->DescribeTable(&def)) << s.files.Log();
    const std::string sqls = Prepared(s.Journal());
    // The second query asks for V and W alone: N is nullable, and the deletion mark and the record
    // number are not VARCHAR2.
    EXPECT_TRUE(Has(sqls, "SELECT COLUMN_NAME, DEFAULT_LENGTH FROM USER_TAB_COLUMNS WHERE TABLE_NAME = :1 AND "
                          "COLUMN_NAME IN (:2,:3) ORDER BY COLUMN_ID\n"))
        << sqls;
    // Place 1 belongs to the table name, so the column names start at place 2; hex 56 is "V".
    EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=2 dty=96 size=1 maxarr=0 null=no mode=0 hex=56\n"));
    EXPECT_FALSE(def.GetField(def.FieldNo("V"))->GetRTrim()) << "default as long as the column";
    EXPECT_TRUE(def.GetField(def.FieldNo("W"))->GetRTrim());
    EXPECT_TRUE(def.GetField(def.FieldNo("N"))->GetRTrim()) << "nullable: the connection's setting";
    // The sequence exists and the trigger does not: both are made again.
    EXPECT_TRUE(def.IsAutoRecno());
    EXPECT_TRUE(Has(sqls, "CREATE OR REPLACE TRIGGER T_BIR")) << sqls;
  });
}

// The lowest record number, the 64-bit UUID index, which errors are about
// the record number, and who holds a table locked.
TEST(OracleCatalogue, RecordNumbersLockHoldersAndErrors) {
  RunIsolated([] {
    // The patterns are regular expressions, hence the escaped parentheses and dollar signs. The
    // "$" after T ends the match there, so the first answer does not serve other tables whose
    // names begin with T.
    tOraSession s(std::string("stmt ^SELECT MIN\\(R_E_C_N_O_\\) FROM T$\ntype 1\ncol 2 22 1 M\nrow 0 7\n"
                              "stmt ^SELECT MIN\\(R_E_C_N_O_\\) FROM GONE\ntype 1\nexec -1 942 ORA-00942: no|\n"
                              "stmt GV\\$LOCKED_OBJECT\ntype 1\ncol 1 30 1 ID\ncol 1 30 1 O\ncol 1 30 1 N\n"
                              "col 1 30 1 T\ncol 1 30 1 S\nrow 0 35,102,2|SCOTT|T|TABLE|ACTIVE\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.conn->GetMinRecno("T"), 7);
    // A failed query gives 0 and not a negative number, so a caller cannot tell it from the result
    // alone.
    EXPECT_EQ(s.conn->GetMinRecno("GONE"), 0);
    s.conn->index_space = "IDX";
    tString q;
    // The plain column is indexed here, without RAWTOHEX, and the index space set above is
    // appended.
    s.conn->GetUUID64Index("T", "ID", q);
    EXPECT_STREQ(q.Str(), "CREATE INDEX T_ID_UUID ON T(ID) TABLESPACE IDX");

    tTableDefinition def("T", "DB1");
    // The error is judged by the constraint's name in the message: the table's name with _PK or
    // _RECNO counts, in either case of letters, while the ordinary index T1 does not.
    struct {
      const char* message;
      bool onRecno;
    } errors[] = {{"ORA-00001: unique constraint (SCOTT.T_PK) violated", true},
                  {"ORA-00001: unique constraint (scott.t_pk) violated", true},
                  {"ORA-00001: unique constraint (SCOTT.T_RECNO) violated", true},
                  {"ORA-00001: unique constraint (SCOTT.T1) violated", false}};
    for (auto& e : errors) {
      // The message is put straight into the connection, so no failing statement has to be
      // scripted.
      s.conn->sDbErrorMessage = e.message;
      EXPECT_EQ(bool(s.conn->IsErrorOnRecno(&def)), e.onRecno) << e.message;
    }

    s.Clear();
    tString info;
    ASSERT_TRUE(s.conn->GetObjectLockInfo("t", info));
    // The sid value contains commas itself, so the text cannot simply be split at each comma:
    // "35,102,2" is one value. A semicolon closes the entry.
    EXPECT_STREQ(info.Str(), "sid=35,102,2,sowner=SCOTT,sobjectname=T,sobjecttype=TABLE,sstatus=ACTIVE;");
    EXPECT_EQ(Prepared(s.Journal()),
              "SELECT S.SID || ',' || S.SERIAL# || ',' || S.INST_ID, O.OWNER, O.OBJECT_NAME, O.OBJECT_TYPE, "
              "S.STATUS FROM GV$LOCKED_OBJECT L, GV$SESSION S, DBA_OBJECTS O WHERE L.SESSION_ID = S.SID AND "
              "L.INST_ID = S.INST_ID AND L.OBJECT_ID = O.OBJECT_ID AND O.OBJECT_NAME = :1\n");
    EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=1 dty=96 size=1 maxarr=0 null=no mode=0 hex=54\n"));
  });
}

// Opening a table on a connection that keeps row stamps and insertion times
// adds the missing columns (with the stamp's index and trigger), outside a
// transaction only; a refused ALTER fails the description.
TEST(OracleCatalogue, StampAndInsertionColumnsAddedOnOpen) {
  // The column is added first and gets its default in a second statement. In Oracle such a later
  // default applies to new rows, so rows already in the table keep NULL.
  const char* stampDdl =
      "alter table t add s_t_a_m_p_ timestamp\n"
      "alter table t modify s_t_a_m_p_ default sys_extract_utc(systimestamp) \n"
      "CREATE INDEX T_ST ON T(S_T_A_M_P_)\n";
  // The insertion time gets no index and no trigger, unlike the stamp.
  const char* insDdl =
      "alter table t add i_n_s_d_t_ timestamp\n"
      "alter table t modify i_n_s_d_t_ default sys_extract_utc(systimestamp) \n";
  // ok is the result expected of DescribeTable. An open transaction sends no DDL and still
  // succeeds, while a refused statement ends the work: after "stamp refused" the insertion time is
  // not tried. In "index refused" the column already exists by then, so the definition shows it
  // although the call fails.
  struct {
    const char* name;
    bool stamp, insdt, inTransaction, hasStamp;
    const char* failing;  // the DDL the database refuses, or none
    bool ok;
    std::string ddl;      // ALTER, CREATE INDEX and CREATE TRIGGER texts, in order
    std::string fields;   // the columns added to the definition
  } cases[] = {
      {"both", true, true, false, false, nullptr, true,
       std::string(stampDdl) + "CREATE OR REPLACE TRIGGER T_STAMP\n" + insDdl,
       "S_T_A_M_P_ J 8 0 -\nI_N_S_D_T_ J 8 0 -\n"},
      {"stamp there, trigger missing", true, false, false, true, nullptr, true,
       "CREATE OR REPLACE TRIGGER T_STAMP\n", ""},
      {"in a transaction", true, true, true, false, nullptr, true, "", ""},
      {"stamp refused", true, true, false, false, "add s_t_a_m_p_", false,
       "alter table t add s_t_a_m_p_ timestamp\n", ""},
      {"default refused", true, false, false, false, "modify s_t_a_m_p_", false,
       "alter table t add s_t_a_m_p_ timestamp\n"
       "alter table t modify s_t_a_m_p_ default sys_extract_utc(systimestamp) \n", ""},
      {"index refused", true, false, false, false, "CREATE INDEX T_ST", false, stampDdl,
       "S_T_A_M_P_ J 8 0 -\n"},
      {"insertion time refused", false, true, false, false, "add i_n_s_d_t_", false,
       "alter table t add i_n_s_d_t_ timestamp\n", ""},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      // The refusal stands at the head of the script because the general answers for "alter table"
      // and "CREATE" at its end would fit the same statement.
      std::string script = c.failing ? std::string("stmt ") + c.failing +
                                           "\ntype 8\nexec -1 1430 ORA-01430: column being added already exists|\n"
                                     : std::string();
      script += "stmt FROM USER_TAB_COLUMNS\ntype 1\n"
                "col 1 64 1 COLUMN_NAME\ncol 1 64 1 DATA_TYPE\ncol 2 22 1 DATA_LENGTH\ncol 2 22 1 CL\n"
                "col 1 1 1 NULLABLE\ncol 2 22 1 DEFAULT_LENGTH\ncol 2 22 1 COLUMN_ID\n"
                "row 0 A|CHAR|2|2|N|0|1\nrow 0 D_E_L_E_T_|CHAR|1|1|N|0|2\n"
                "row 0 R_E_C_N_O_|NUMBER|22|0|N|0|3\n";
      // The fourth row makes the stamp column exist already. What is missing then is the trigger,
      // and that alone is created.
      if (c.hasStamp) script += "row 0 S_T_A_M_P_|TIMESTAMP(6)|11|0|Y|0|4\n";
      script += "stmt ^alter table\ntype 8\nstmt ^CREATE\ntype 8\n";
      tOraSession s(script + kOracle19);
      ASSERT_TRUE(s.Connect());
      s.conn->bUseRowStamp = s.conn->bAutoStamp = c.stamp;
      s.conn->bUseRowInsDt = s.conn->bAutoInsDt = c.insdt;
      // The transaction is opened before the description and stays open during it, which is what
      // keeps the columns from being added.
      if (c.inTransaction) s.conn->StrCmtCtl();
      s.conn->bShowWarnings = true;
      tConsoleCapture console;
      s.Clear();
      tTableDefinition def("T", "DB1");
      EXPECT_EQ(bool(s.conn->DescribeTable(&def)), c.ok) << c.name;
      std::string ddl;
      // rfind(..., 0) == 0 tests whether a line begins with the word. Lines cuts the statements at
      // line breaks, so of the trigger just its opening line is compared and not its body.
      for (auto& l : Lines(Prepared(s.Journal())))
        if (l.rfind("alter", 0) == 0 || l.rfind("CREATE", 0) == 0) ddl += l + "\n";
      EXPECT_EQ(ddl, c.ddl) << c.name;
      std::string added = Fields(def);
      // Skips everything up to and including the record-number line, whose length is the 20. What
      // remains are the fields that follow it.
      added = added.substr(added.find("R_E_C_N_O_ R 15 0 -\n") + 20);
      // A stamp that came from the catalogue is the first field of the rest. It is cut off too, so
      // that c.fields lists just the columns added by this call.
      if (c.hasStamp) added = added.substr(added.find('\n') + 1);
      EXPECT_EQ(added, c.fields) << c.name;
      // The flag is expected whenever the column ends up in the definition, found or added, even
      // if a later step such as the index failed.
      EXPECT_EQ(bool(def.IsUseRowStamp()), c.hasStamp || c.fields.find("S_T_A_M_P_") == 0) << c.name;
      EXPECT_EQ(bool(def.IsUseRowInsDt()), c.fields.find("I_N_S_D_T_") != std::string::npos) << c.name;
      // Success alone would hide that the columns are missing, so the warning for each of the two
      // is checked as well.
      if (c.inTransaction) {
        EXPECT_TRUE(Has(console.text, "WARNING - ORACLE - Env DB1 Table T - Unable to ADD STAMP COLUMN "
                                      "WITHIN A TRANSACION."))
            << console.text;
        EXPECT_TRUE(Has(console.text, "Unable to ADD INSDT COLUMN WITHIN A TRANSACION.")) << console.text;
      }
    });
  }
}

// With UseSysTables the catalogue is read from the dictionary tables of the
// user's schema: columns (a national column's length halved), indexes, and
// the existence of indexes, tables and procedures.
TEST(OracleCatalogue, DictionaryTablesWithUseSysTables) {
  RunIsolated([] {
    // The index query also contains "FROM SYS.OBJ$", so the narrower SYS.ICOL pattern has to come
    // before the general one that serves the existence tests.
    tOraSession s(std::string("stmt FROM SYS.COL\\$ C, SYS.OBJ\\$ O\ntype 1\n"
                              "col 1 64 1 NAME\ncol 1 64 1 DATA_TYPE\ncol 2 22 1 LENGTH\ncol 2 22 1 FORM\n"
                              "col 1 1 1 N\ncol 2 22 1 DEFLENGTH\n"
                              "row 0 A|CHAR|10|1|N|1\nrow 0 H|VARCHAR2|40|2|Y|0\n"
                              "row 0 R_E_C_N_O_|NUMBER|22|0|N|0\n"
                              "stmt SYS.ICOL\ntype 1\ncol 1 64 1 INDEX_NAME\ncol 1 64 1 COLUMN_NAME\n"
                              // Names as a CHAR column of the catalogue gives them, blank-padded.
                              "row 0 T1  |A  \nrow 0 T1  |R_E_C_N_O_ \nrow 0 T_PK |R_E_C_N_O_\n"
                              "stmt FROM SYS.OBJ\\$\ntype 1\ncol 1 30 1 NAME\nrow 0 T\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    // Switched on after connecting, so the lookups from here on use the dictionary tables.
    s.conn->bOraUseSystables = true;
    s.Clear();
    tTableDefinition def("T", "DB1");
    ASSERT_TRUE(s.conn->DescribeTable(&def)) << s.files.Log();
    // H has length 40 with character form 2 and gives 20 characters. It arrives as VARCHAR2 and
    // becomes an ordinary C field, whereas USER_TAB_COLUMNS names such a column NVARCHAR2, which
    // the first test finds unsupported.
    EXPECT_EQ(Fields(def), "A C 10 0\nH C 20 0\nR_E_C_N_O_ R 15 0 -\n");
    EXPECT_TRUE(def.GetField(0)->isCDefault()) << "a default of one character";
    EXPECT_FALSE(def.GetField(1)->isCDefault());
    // Compares the first statement alone; the later ones of the description are not looked at
    // here.
    EXPECT_EQ(Lines(Prepared(s.Journal()))[0],
              "SELECT C.NAME, DECODE( C.TYPE#, 1, 'VARCHAR2', 2, DECODE(C.SCALE, NULL, DECODE(C.PRECISION#, "
              "NULL, 'NUMBER', 'FLOAT'),'NUMBER'), 8, 'LONG', 9, 'VARCHAR', 12, 'DATE', 23, 'RAW', 24, "
              "'LONG RAW', 69, 'ROWID', 96,'CHAR', 105, 'MLSLABEL', 106, 'MLSLABEL', 112, 'CLOB', 113 , "
              "'BLOB' , 'UNDEFINED' ) DATA_TYPE, C.LENGTH , C.CHARSETFORM , DECODE(SIGN(C.NULL$), -1, 'D', "
              "0, 'Y', 'N') , C.DEFLENGTH FROM SYS.COL$ C, SYS.OBJ$ O  WHERE O.OBJ# = C.OBJ#  AND O.NAME = "
              ":1 AND O.OWNER# = USERENV('SCHEMAID') AND O.TYPE# IN (2, 3, 4) AND BITAND(C.PROPERTY, "
              "65576) = 0 ORDER BY C.OBJ#, C.COL#");
    s.Clear();
    ASSERT_TRUE(s.conn->DescribeIndexes(&def));
    ASSERT_EQ(def.IndexCount(), 1);
    // The names arrive as "T1  " and "A  ". Both keys are found, so the blanks are taken off
    // before the columns are matched to fields. T_PK has the record number as its sole key and is
    // therefore not listed.
    EXPECT_EQ(def.GetIndexDef(0)->Count(), 2);
    EXPECT_EQ(Prepared(s.Journal()),
              "SELECT OBJI.NAME INDEX_NAME, COL.NAME COLUMN_NAME FROM SYS.OBJ$ OBJ, SYS.IND$ IND, SYS.OBJ$ "
              "OBJI, SYS.ICOL$ ICOL, SYS.COL$ COL  WHERE OBJ.NAME = :1 AND OBJ.OWNER# = USERENV('SCHEMAID') "
              "AND OBJ.OBJ# = IND.BO# AND IND.OBJ# = OBJI.OBJ# AND IND.OBJ# = ICOL.OBJ# AND OBJ.OBJ# = "
              "COL.OBJ# AND ICOL.COL# = COL.COL# ORDER BY OBJI.NAME, ICOL.POS#\n")
        << "the key T_PK is there: none added";
    // std::function gives the three lambdas one type, so they can share an array. They refer to s
    // and are called while it still exists. For CanOpen with an index, the index name is looked up
    // and bound, hex 5431 for "T1", and the table name is not part of the query.
    struct {
      std::function<bool()> call;
      const char* sql;
      const char* bound;  // hex of the bound name
    } exists[] = {
        {[&] { return bool(s.conn->CanOpen("t")); },
         "SELECT NAME FROM SYS.OBJ$  WHERE NAME = :1 AND OWNER# = USERENV('SCHEMAID')  AND TYPE# IN (2,3,4)\n",
         "54"},
        {[&] { return bool(s.conn->CanOpen("t", "t1")); },
         "SELECT NAME FROM SYS.OBJ$  WHERE NAME = :1 AND OWNER# = USERENV('SCHEMAID')  AND TYPE# = 1\n",
         "5431"},
        {[&] { return bool(s.conn->SPExist("p")); },
         "SELECT NAME FROM SYS.OBJ$ WHERE NAME = :1 AND OWNER# = userenv('SCHEMAID') AND TYPE# = 7\n", "50"},
    };
    for (auto& e : exists) {
      // Needed in each round, since the journal is compared as a whole with a single statement.
      s.Clear();
      EXPECT_TRUE(e.call()) << e.sql;
      EXPECT_EQ(Prepared(s.Journal()), e.sql);
      EXPECT_TRUE(Has(s.Journal(), std::string("null=no mode=0 hex=") + e.bound + "\n")) << e.sql;
    }
  });
}

// A client's query becomes a query result; "#PLAN1#" to "#PLAN3#" ask for
// the plan of the rest in the formats BASIC, TYPICAL and ALL under one fresh
// statement id; any other plan mode, and a refused EXPLAIN, give none.
TEST(OracleCatalogue, QueryResultsAndTheirPlans) {
  struct {
    const char* query;
    const char* format;  // of the plan, or none
    bool ok;
  } cases[] = {
      {"SELECT A FROM T", nullptr, true},
      {"#PLAN1#SELECT A FROM T", "BASIC", true},
      {"#PLAN2#SELECT A FROM T", "TYPICAL", true},
      {"#PLAN3#SELECT A FROM T", "ALL", true},
      {"#PLAN4#SELECT A FROM T", nullptr, false},
      {"#PLAN#SELECT A FROM T", nullptr, false},
      {"#PLAN1#SELECT A FROM GONE", "BASIC", false},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      // The refusal for GONE comes first, because the general EXPLAIN PLAN answer would accept
      // that statement as well.
      tOraSession s(std::string("stmt FOR SELECT A FROM GONE\ntype 8\n"
                                "exec -1 942 ORA-00942: table or view does not exist|\n"
                                "stmt ^EXPLAIN PLAN\ntype 8\n"
                                "stmt DBMS_XPLAN\ntype 1\ncol 1 80 1 PLAN_TABLE_OUTPUT\nrow 0 | Id |\n"
                                "stmt ^SELECT A\ntype 1\ncol 1 4 1 A\nrow 0 xy\n") +
                    kOracle19);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      tString q(c.query);
      // The caller owns the returned file; the unique_ptr deletes it, and an empty one means that
      // no result was given.
      std::unique_ptr<tQueryFile> file(s.conn->GetQueryFile(nullptr, 1, q, nullptr));
      EXPECT_EQ(file != nullptr, c.ok) << c.query;
      const std::vector<std::string> sqls = Lines(Prepared(s.Journal()));
      if (!c.format) {
        // Without a plan prefix the query goes to the database unchanged, as the one statement.
        if (c.ok) EXPECT_EQ(sqls, std::vector<std::string>{"SELECT A FROM T"});
        if (!c.ok) {
          // A mode out of range, "4", and a missing digit are both refused before anything is
          // sent.
          EXPECT_TRUE(sqls.empty()) << c.query;
          EXPECT_EQ(s.conn->LastError(), -19);
          EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "Invalid Query Plan Mode -- Valid Ranges Between 1 and 3."));
        }
        // Leaves the lambda and so ends this case; the loop goes on with the next one.
        return;
      }
      // A plan takes two statements, the EXPLAIN and the query that displays it. After a refused
      // EXPLAIN the second is not sent. The count is asserted because the lines below index into
      // the list.
      ASSERT_EQ(sqls.size(), c.ok ? 2u : 1u) << s.Journal();
      const std::string head = "EXPLAIN PLAN SET STATEMENT_ID = '";
      ASSERT_EQ(sqls[0].rfind(head, 0), 0u) << sqls[0];
      // The statement id is 20 characters long and made of upper-case hex digits. It is taken from
      // the text because the test cannot know it beforehand.
      const std::string id = sqls[0].substr(head.size(), 20);
      EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
      // c.query + 7 steps over the prefix: "#PLAN1#" has 7 characters, so "SELECT A FROM T" is
      // left. The rest of the statement must be exactly that query.
      EXPECT_EQ(sqls[0].substr(head.size() + 20), std::string("' FOR ") + (c.query + 7));
      if (!c.ok) return;
      // The display query must carry the same id as the EXPLAIN, since that is how it finds the
      // rows of this plan.
      EXPECT_EQ(sqls[1], "SELECT * FROM table( DBMS_XPLAN.DISPLAY (statement_id =>'" + id +
                             "' , FORMAT=>'" + c.format + "') )");
    });
  }
}
