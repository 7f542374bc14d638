// The SQL Server rebuild through T_BKP with each of its statements failing
// in turn: the answer is an error, the table goes only once its rows were
// counted in the copy, the copy is marked only once they are back, and an
// unfinished copy gives its rows back at the next change.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/changelist.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_velmorix/db/tests/rebuild_cells.h"
#include "lib_velmorix/drivers/mssql/tests/mssql_fixture.h"

namespace {

const char* const kExists =
    "when SELECT name FROM sys.objects WHERE object_id = object_id(?) AND type = 'U'\n";
// T (NAME C(10)) with 10 rows up to record number 5000; its copy is absent
// at the start and once made.
const std::string kBase =
    std::string(kExists) + "params 'dbo.T'\ncolumns NAME VARCHAR 128\nrow T\n" +
    "once SELECT name FROM sys.objects WHERE object_id = object_id(?) AND type = 'U'\n"
    "params 'dbo.T_BKP'\ncolumns NAME VARCHAR 128\n" +
    kExists + "params 'dbo.T_BKP'\ncolumns NAME VARCHAR 128\nrow T_BKP\n" +
    "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T*\ncolumns M INTEGER 10\nrow 5000\n"
    "when SELECT COUNT(*) AS TOTAL FROM dbo.T*\ncolumns C INTEGER 10\nrow 10\n"
    "when SELECT c.name, t.type, c.length *\ncolumns NAME VARCHAR 128, TYPE INTEGER 10, "
    "LENGTH INTEGER 10, ISNULL INTEGER 10, CDEF INTEGER 10, STATUS INTEGER 10, PREC INTEGER 10, "
    "TNAME VARCHAR 128\nrow NAME|39|10|0|1|0|10|varchar\nrow D_E_L_E_T_|39|1|0|1|0|1|varchar\n"
    "row R_E_C_N_O_|56|4|0|0|0|10|int\n";
// The log writes each directly executed statement as a line starting with EXEC. A constant ending
// in \n pins the whole line, so kDropTable cannot be mistaken for kDropCopy; kCreate, kBack and
// kMark are open beginnings.
const char* const kCopyAside = "EXEC select * into T_BKP from T\n";
const char* const kDropTable = "EXEC DROP TABLE dbo.T\n";
const char* const kDropCopy = "EXEC DROP TABLE dbo.T_BKP\n";
const char* const kCreate = "EXEC CREATE TABLE dbo.T(";
const char* const kBack = "EXEC INSERT INTO T(NAME,D_E_L_E_T_,R_E_C_N_O_) select ";
const char* const kMark = "EXEC EXECUTE sp_addextendedproperty N'velmorix.backup', N'copied back'";

class MSSQLRebuildFaults : public tMSSQLTest {
 protected:
  // The settings must be in place before Open makes the connection, so they are set here and not
  // in the tests.
  void SetUp() override {
    ClearDBIniValues();
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("MSSQL", "ClientLibrary", VELMORIX_ODBC_STANDIN);
  }
  void TearDown() override {
    tMSSQLTest::TearDown();
    ClearDBIniValues();
  }
  // Shortens NAME from 10 to 5 on a fresh connection. In the change entry the new length comes
  // first, and def still describes the old layout with NAME at 10, which is what a failed CREATE
  // is made again from.
  bool Alter(const std::string& script) {
    // The caller's script goes ahead of kBase, otherwise the standing answers of kBase would hide
    // the injected ones.
    Open(script + kBase);
    tAutoArray<tActionField> list;
    Changes(list, {{"NAME", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN}});
    tTableDefinition def("T", "E1");
    def.AddField("NAME", 'C', 10, 0, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    return conn->AlterStructure("T", list, &def);
  }
  void Check(const tRebuildCell& c) {
    SCOPED_TRACE(c.name);
    std::string script = c.rules;
    // A standing answer without rows for dbo.T, placed before kBase, makes each lookup of the
    // table find nothing. Only the "create" cell asks for it, since there the table is already
    // dropped when the failure is handled.
    if (c.tableMissing) script += std::string(kExists) + "params 'dbo.T'\ncolumns NAME VARCHAR 128\n";
    tCapture cap;
    EXPECT_FALSE(Alter(script));
    const std::string error = conn->LastErrorText().Str();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    ExpectSteps(Statements(), c.ran, c.notRan);
    // The next cell brings another script, so the connection goes here, after the error text and
    // the statement log have been read from it.
    conn.reset();
  }
};

TEST_F(MSSQLRebuildFaults, EachStepFailingLeavesEveryRowReachable) {
  // Used under a "once" rule, so only the first matching statement fails. In the "create" cell the
  // CREATE with VARCHAR(5) fails and the second one, with the old VARCHAR(10), goes through.
  const std::string fail = "error 40001 1205 injected\n";
  // The cells follow the order of the rebuild. The highest record number is 5000 and a block spans
  // 4096 numbers, so the copy back takes two INSERTs, from > 0 and from > 4096; that is why the
  // "middle copy block" cell lists kBack twice. In "short copy back" the first count of T answers
  // 10 and later ones 3, which gives "3 of 10 rows".
  const tRebuildCell cells[] = {
      {"highest record number", "once SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\n" + fail, false,
       {}, {kCopyAside}, "counting its rows; the table is unchanged"},
      {"copy aside", "once select * into T_BKP from T\n" + fail, false, {kCopyAside}, {kDropTable},
       "setting the table aside; the table is unchanged"},
      {"short copy aside",
       "when SELECT COUNT(*) AS TOTAL FROM dbo.T_BKP\ncolumns C INTEGER 10\nrow 9\n", false,
       {kCopyAside, kDropCopy}, {kDropTable}, "checking the copy of its rows in the backup"},
      {"drop of the table", "once DROP TABLE dbo.T\n" + fail, false, {kDropTable, kDropCopy},
       {kCreate}, "dropping the table; the table is unchanged"},
      {"create", "once CREATE TABLE dbo.T(*\n" + fail, true,
       {kDropTable, "EXEC CREATE TABLE dbo.T(NAME VARCHAR(5)", "EXEC CREATE TABLE dbo.T(NAME VARCHAR(10)",
        "EXEC INSERT INTO T(NAME,D_E_L_E_T_,R_E_C_N_O_) select NAME,D_E_L_E_T_,R_E_C_N_O_ from T_BKP",
        kMark},
       {kDropCopy}, "the table was made again as it was, with every row"},
      {"first copy block", "once INSERT INTO T(* WHERE R_E_C_N_O_ > 0 AND *\n" + fail, false,
       {kCreate, kBack}, {kMark, kDropCopy}, "rows the table lacks are kept in T_BKP"},
      {"middle copy block", "once INSERT INTO T(* WHERE R_E_C_N_O_ > 4096 AND *\n" + fail, false,
       {kBack, kBack}, {kMark, kDropCopy}, "kept in T_BKP"},
      {"short copy back",
       "once SELECT COUNT(*) AS TOTAL FROM dbo.T\ncolumns C INTEGER 10\nrow 10\n"
       "when SELECT COUNT(*) AS TOTAL FROM dbo.T\ncolumns C INTEGER 10\nrow 3\n",
       false, {kBack}, {kMark, kDropCopy}, "checking the copy (3 of 10 rows"},
      {"mark", "once EXECUTE sp_addextendedproperty*\n" + fail, false, {kBack, kMark}, {kDropCopy},
       "marking the backup as copied back; every row is in the table"},
  };
  for (const tRebuildCell& c : cells) Check(c);
}

// A copy the earlier rebuild never marked: the rows the table lacks come
// back before it goes, and the log says so.
TEST_F(MSSQLRebuildFaults, TheNextChangeRecoversAnUnfinishedCopy) {
  tCapture cap;
  // T_BKP is found at the very first lookup, because this rule precedes the "once" rule of kBase
  // that reports it absent. The count rule has no trailing *, so it answers for T alone with 4,
  // while T_BKP still counts 10.
  ASSERT_TRUE(Alter(std::string(kExists) +
                    "params 'dbo.T_BKP'\ncolumns NAME VARCHAR 128\nrow T_BKP\n"
                    "once SELECT COUNT(*) AS TOTAL FROM dbo.T\ncolumns C INTEGER 10\nrow 4\n"))
      << conn->LastErrorText().Str();
  // NOT EXISTS keeps the rows T already has from being inserted twice. The old copy is marked and
  // dropped before the new rebuild starts, since select into needs the name T_BKP free.
  ExpectSteps(Statements(),
              {"EXEC INSERT INTO T(NAME,D_E_L_E_T_,R_E_C_N_O_) select NAME,D_E_L_E_T_,R_E_C_N_O_ "
               "from T_BKP  WHERE NOT EXISTS (SELECT 1 FROM T WHERE T.R_E_C_N_O_ = "
               "T_BKP.R_E_C_N_O_) AND R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n",
               kMark, kDropCopy, kCopyAside, kDropTable, kCreate,
               "select substring(NAME,1,5),D_E_L_E_T_,R_E_C_N_O_ from T_BKP", kMark},
              {});
  // The 6 is the 10 rows of the copy less the 4 the table held.
  EXPECT_TRUE(cap.LogHas("[RECOVER] Table T: 6 row(s) copied back from T_BKP")) << cap.AllLog();
}

// A column name that is no identifier, first in the list or after a sound
// one, stops the change before any statement.
TEST_F(MSSQLRebuildFaults, ANameThatIsNoIdentifierRunsNothing) {
  const tChange bad{"NAME,D_E_L_E_T_) select 1 --", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN};
  const tChange sound{"NAME", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN};
  // With the bad name second, a check made while statements are already being sent would let the
  // sound change through first.
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first" : "second");
    Open(kBase);
    tAutoArray<tActionField> list;
    if (first) Changes(list, {bad, sound});
    else Changes(list, {sound, bad});
    tTableDefinition def("T", "E1");
    tCapture cap;
    EXPECT_FALSE(conn->AlterStructure("T", list, &def));
    EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Invalid object name"), std::string::npos)
        << conn->LastErrorText().Str();
    // The bare word EXEC rules out every directly executed statement, not only those of the
    // rebuild.
    ExpectSteps(Statements(), {}, {"EXEC"});
    conn.reset();
  }
}

}  // namespace
