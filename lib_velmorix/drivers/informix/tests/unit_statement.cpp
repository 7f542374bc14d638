// The Informix statement on the scripted ODBC library: blank-padded
// character columns, procedure calls described from sysproccolumns, memo
// bulk inserts row by row on one prepared statement, and query files.
#include <memory>
#include <string>

#include "lib_base/memstream.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixstatement.h"
#include "lib_velmorix/drivers/informix/tests/informix_fixture.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

namespace {

const char* const kParams =
    "when select paramname, paramattr, paramtype, paramlen from sysproccolumns where procid == "
    "(select sysprocedures.procid from sysprocedures where upper(sysprocedures.procname) == "
    "upper(\"";

std::string Procedure(const char* name, const std::string& rows) {
  return std::string(kParams) + name + "\")) order by paramid asc\ncolumns PARAMNAME VARCHAR 128, "
         "PARAMATTR SMALLINT 5, PARAMTYPE SMALLINT 5, PARAMLEN INTEGER 10\n" + rows;
}

void Put(TMemoryStream& s, const std::string& v) { s.WriteMSBin(v.data(), msint(v.size())); }

TEST_F(InformixTest, CharacterColumnsArePaddedToTheirWidth) {
  Open("when SELECT C FROM T\ncolumns C CHAR 5, V VARCHAR 4\nrow abcde|abcd\nrow ab|x\nrow \\N|\\N\n");
  tInformixStmt st(conn.get());
  ASSERT_TRUE(st.Execute("SELECT C FROM T", "t", true, false)) << Error();
  for (const char* want : {"abcde|abcd", "ab   |x   ", "     |    "}) {
    ASSERT_TRUE(st.Fetch()) << want;
    EXPECT_EQ(std::string(st.FieldList()[0].content) + "|" + st.FieldList()[1].content, want);
  }
  EXPECT_FALSE(st.Fetch());
}

TEST_F(InformixTest, ProcedureCallsAndTheirResultRow) {
  Open(Procedure("P1", "row in_a|1|0|10\nrow ret|5|13|20\n") +
       "when { call P1(?)}\ncolumns RESULT VARCHAR 6, N INTEGER 10\nrow done|7\n" +
       Procedure("P2", "row a|1|0|10\nrow b|2|2|4\nrow c|4|0|10\n") +
       "when { call P2(?,?)}\ncolumns R INTEGER 10\nrow 1\n" +
       Procedure("P3", "row c|4|0|10\n") + Procedure("P4", "") +
       "when { call P4}\ncolumns R INTEGER 10\n" +
       Procedure("P5", "row d|1|7|10\n") + "when { call P5(?)}\ncolumns R INTEGER 10\nrow 1\n" +
       Procedure("P6", "") + "when { call P6}\nwarning 01004 0 data truncated\n"
       "columns R INTEGER 10\nrow 1\n");
  tInformixStmt st(conn.get());
  tAutoArray<tDATAField> in, out;
  auto* a = new tCharField("A", 'C', 10);
  a->SetText("x");
  in.Add(a);
  ASSERT_EQ(st.SPExec("P1", "dbuser.", in, out), 0) << Error();
  EXPECT_NE(Journal().find("EXEC { call P1(?)}\n"), std::string::npos) << Journal();
  EXPECT_NE(Journal().find("PARAM 1 C=1 SQL=1 'x'"), std::string::npos) << Journal();
  ASSERT_EQ(out.Count(), 2);
  EXPECT_STREQ(out.Get(0)->Name(), "RESULT");
  EXPECT_EQ(out.Get(0)->AsText(), tString("done  "));
  EXPECT_EQ(out.Get(0)->Len(), 6);
  EXPECT_EQ(out.Get(1)->Type(), 'N');
  EXPECT_EQ(*static_cast<double*>(out.Get(1)->ContentPtr()), 7.0);

  // The call texts: an input-output parameter has its marker like an input;
  // outputs have none; no parameters at all, no parentheses.
  // A call without a result row answers 0 and no outputs; one without any
  // result columns fails, and so does one answered with a warning.
  struct {
    const char* name;
    int inputs;
    const char* call;
    int code;
  } calls[] = {{"P2", 2, "EXEC { call P2(?,?)}\n", 0}, {"P6", 0, "EXEC { call P6}\n", -21},
               {"P3", 0, "EXEC { call P3()}\n", -21}, {"P4", 0, "EXEC { call P4}\n", 0}};
  for (auto& c : calls) {
    tAutoArray<tDATAField> inputs, outputs;
    auto* x = new tCharField("X", 'C', 10);
    x->SetText("x");
    inputs.Add(x);
    if (c.inputs > 1) inputs.Add(new tIntegerField("Y", 'I', 4, 4));
    ClearJournal();
    EXPECT_EQ(st.SPExec(c.name, nullptr, inputs, outputs), c.code) << c.name;
    EXPECT_NE(Journal().find(c.call), std::string::npos) << Journal();
  }
  EXPECT_NE(Error().find("Failed to retrieve _SQLNumResultCols"), std::string::npos) << Error();

  // A date parameter given its text is bound as that day at midnight.
  tAutoArray<tDATAField> date, none;
  auto* d = new tCharField("D", 'C', 8);
  d->SetText("20240131");
  date.Add(d);
  ClearJournal();
  EXPECT_EQ(st.SPExec("P5", nullptr, date, none), 0) << Error();
  EXPECT_NE(Journal().find(" 2024-01-31 00:00:00\n"), std::string::npos) << Journal();
  ASSERT_EQ(date.Get(0)->Type(), 'J');
  auto* ts = static_cast<tDbTimestamp*>(date.Get(0)->ContentPtr());
  EXPECT_EQ(ts->year, 2024);
  EXPECT_EQ(ts->month, 1);
  EXPECT_EQ(ts->day, 31);
  EXPECT_EQ(ts->hour + ts->minute + ts->second, 0);

  // Too few inputs; a name that is no identifier runs nothing.
  tAutoArray<tDATAField> empty, out2;
  EXPECT_EQ(st.SPExec("P1", nullptr, empty, out2), -21);
  EXPECT_NE(Error().find("Insufficient number of parameters."), std::string::npos) << Error();
  ClearJournal();
  EXPECT_EQ(st.SPExec("P1\")) or 1=1 --", nullptr, empty, out2), -21);
  EXPECT_EQ(Statements(), "");
}

// A failed statement's message carries the database's ISAM code when it
// gives one.
TEST_F(InformixTest, FailuresNameTheirIsamError) {
  Open("when SELECT A FROM T1\nerror S0002 -206 no such table\nisam -111\n"
       "when SELECT A FROM T2\nerror S0002 -206 no such table\n");
  tInformixStmt st(conn.get());
  EXPECT_FALSE(st.Execute("SELECT A FROM T1", "t", true, false));
  EXPECT_NE(Error().find("no such table"), std::string::npos) << Error();
  EXPECT_NE(Error().find("[ISAM Error -111]"), std::string::npos) << Error();
  EXPECT_FALSE(st.Execute("SELECT A FROM T2", "t", true, false));
  EXPECT_NE(Error().find("no such table"), std::string::npos) << Error();
  EXPECT_EQ(Error().find("ISAM Error"), std::string::npos) << Error();
}

TEST_F(InformixTest, MemoBulkInsertsRunRowByRow) {
  Open("");
  tField a("A", 'C', 3, 0), m("M", 'M', 10, 0), r("R_E_C_N_O_", 'R', 15, 0);
  tArray<tField> fields;
  fields.Add(&a);
  fields.Add(&m);
  fields.Add(&r);
  TMemoryStream data;
  for (const char* v : {"one", "first memo", "two", "", "six", "a longer third memo"}) Put(data, v);
  tInformixStmt st(conn.get());
  ASSERT_TRUE(st.ExecuteWithArrayParams("INSERT INTO T1 (A,M,R_E_C_N_O_) VALUES (?,?,?)", "t",
                                        fields, data, 3, true, 100, 0))
      << Error();
  const std::string j = Journal();
  EXPECT_EQ(Statements(),
            "PREPARE INSERT INTO T1 (A,M,R_E_C_N_O_) VALUES (?,?,?)\n"
            "PARAM 1 C=1 SQL=1 'one'\nPARAM 2 C=-2 SQL=-4 0x6669727374206D656D6F\n"
            "PARAM 3 C=1 SQL=1 '100'\n"
            "PARAM 1 C=1 SQL=1 'two'\nPARAM 2 C=-2 SQL=-4 NULL\nPARAM 3 C=1 SQL=1 '101'\n"
            "PARAM 1 C=1 SQL=1 'six'\n"
            "PARAM 2 C=-2 SQL=-4 0x61206C6F6E676572207468697264206D656D6F\n"
            "PARAM 3 C=1 SQL=1 '102'\n")
      << j;
  // Bound once per column, the memo again only when a value outgrew its buffer.
  size_t binds = 0;
  for (size_t p = j.find("BIND "); p != std::string::npos; p = j.find("BIND ", p + 1)) ++binds;
  EXPECT_EQ(binds, 4u) << j;
  EXPECT_EQ(data.DataSize(), 0u);

  // Without a memo the rows go as one parameter array.
  tArray<tField> plainFields;
  plainFields.Add(&a);
  plainFields.Add(&r);
  TMemoryStream plain;
  for (const char* v : {"one", "two"}) Put(plain, v);
  ClearJournal();
  ASSERT_TRUE(st.ExecuteWithArrayParams("INSERT INTO T1 (A,R_E_C_N_O_) VALUES (?,?)", "t",
                                        plainFields, plain, 2, true, 1, 0));
  EXPECT_NE(Journal().find("STMTATTR 22 2\n"), std::string::npos) << Journal();

  // A refused row: too long, or a native date.
  plainFields.Add(&m);
  TMemoryStream bad;
  for (const char* v : {"four", "m"}) Put(bad, v);
  EXPECT_FALSE(st.ExecuteWithArrayParams("INSERT INTO T1 (A,R_E_C_N_O_,M) VALUES (?,?,?)", "t",
                                         plainFields, bad, 1, true, 1, 0));
  EXPECT_NE(Error().find("Invalid bind parameter size 4 - Expected 3 (Row 1 Col 1)"),
            std::string::npos)
      << Error();

  // A text the database will not prepare, or a row it refuses, fails the
  // insert; the rows before the refused one stay inserted.
  struct {
    const char* rule;
    const char* error;
    size_t executed;
  } refusals[] = {
      {"when PREPARE INSERT INTO T2*\nerror 42S02 -206 no table T2\n", "no table T2", 0},
      {"when INSERT INTO T2*\nparams 'two'|NULL|'101'\nerror 23000 -268 duplicate\n",
       "duplicate", 2},
  };
  for (auto& r : refusals) {
    Script(r.rule + IfxServer());
    ClearJournal();
    TMemoryStream rows;
    for (const char* v : {"one", "first memo", "two", "", "six", "third"}) Put(rows, v);
    EXPECT_FALSE(st.ExecuteWithArrayParams("INSERT INTO T2 (A,M,R_E_C_N_O_) VALUES (?,?,?)", "t",
                                           fields, rows, 3, true, 100, 0))
        << r.rule;
    EXPECT_NE(Error().find(r.error), std::string::npos) << Error();
    const std::string j = Journal();
    size_t executed = 0;
    for (size_t p = j.find("EXECUTE"); p != std::string::npos; p = j.find("EXECUTE", p + 1))
      ++executed;
    EXPECT_EQ(executed, r.executed) << j;
  }

  // Only an empty memo is NULL: one byte is a value.
  Script(IfxServer());
  ClearJournal();
  TMemoryStream one;
  for (const char* v : {"one", "x"}) Put(one, v);
  ASSERT_TRUE(st.ExecuteWithArrayParams("INSERT INTO T1 (A,M,R_E_C_N_O_) VALUES (?,?,?)", "t",
                                        fields, one, 1, true, 7, 0))
      << Error();
  EXPECT_NE(Statements().find("PARAM 2 C=-2 SQL=-4 0x78\n"), std::string::npos) << Statements();
}

// A long text column is a memo of a result whose memos are bound, and left
// out of one whose are not.
TEST_F(InformixTest, LongTextColumnsAreMemosWhenBound) {
  Open("when SELECT A, T FROM T1\ncolumns A CHAR 4, T LONGVARCHAR 200\nrow ab|a long text\n");
  for (bool lobs : {true, false}) {
    tInformixStmt st(conn.get());
    st.SetBindLobFields(lobs);
    ASSERT_TRUE(st.Execute("SELECT A, T FROM T1", "t", true, false)) << Error();
    ASSERT_EQ(st.FieldCount(), lobs ? 2 : 1) << lobs;
    EXPECT_EQ(st.FieldList()[0].field_type, 'C');
    if (lobs) {
      EXPECT_EQ(st.FieldList()[1].field_type, 'M');
    }
  }
}

TEST_F(InformixTest, QueryFilesOverTheResultColumns) {
  Open("when SELECT A, N FROM T1\ncolumns A CHAR 4, N DOUBLE 15\nrow ab|1.5\n"
       "when UPDATE T1 SET A = 'x'\ncount 1\n");
  tCommBuffer buffer;
  tString q("SELECT A, N FROM T1");
  std::unique_ptr<tQueryFile> f(conn->GetQueryFile(&buffer, 1, q, nullptr));
  ASSERT_TRUE(f) << Error();
  tTableDefinition* def = f->TableDef();
  ASSERT_EQ(def->FieldCount(), 2);
  EXPECT_EQ(def->GetField(0)->Type(), 'C');
  EXPECT_EQ(def->GetField(0)->Len(), 4);
  EXPECT_EQ(def->GetField(1)->Type(), 'N');
  tString w("UPDATE T1 SET A = 'x'");
  EXPECT_FALSE(conn->GetQueryFile(&buffer, 1, w, nullptr));
  EXPECT_NE(Error().find("Query does not return any supported column."), std::string::npos)
      << Error();
  std::unique_ptr<tQueryFile> p(conn->PrepareStmt(&buffer, 1, "SELECT A, N FROM T1"));
  EXPECT_TRUE(p);
  EXPECT_NE(Journal().find("PREPARE SELECT A, N FROM T1\n"), std::string::npos);
}

}  // namespace
