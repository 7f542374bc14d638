// The OpenEdge rebuild, memo values row by row both ways, with each of its
// statements failing in turn: the answer is an error, the table goes only
// once the backup holds its rows, and the backup's index (its mark of a
// finished copy) is made only once every row and memo is back.
#include <memory>
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/changelist.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_velmorix/db/tests/rebuild_cells.h"
#include "lib_velmorix/drivers/openedge/tests/openedge_fixture.h"

namespace {

// T1 (A C(40), M memo) with 10 rows up to record number 5000; memo values
// in rows 1 and 4097. The backup is absent at the start and once made.
const char* const kBase =
    "once SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP'*\ncolumns T VARCHAR 32\n"
    "when SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP'*\ncolumns T VARCHAR 32\n"
    "row T1_BKP\n"
    "when SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1' *\ncolumns T VARCHAR 32\nrow T1\n"
    "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1*\ncolumns M INTEGER 10\nrow 5000\n"
    "when SELECT COUNT(*) AS TOTAL FROM DBUSER.T1*\ncolumns C INTEGER 10\nrow 10\n"
    "when SELECT R_E_C_N_O_ FROM DBUSER.T1* WHERE M IS NOT NULL*\n"
    "columns R_E_C_N_O_ INTEGER 10\nrow 1\nrow 4097\n"
    "when SELECT M FROM DBUSER.T1* WHERE R_E_C_N_O_ = *\ncolumns M LONGVARBINARY 0\nrow memo\n"
    "when SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS *\n"
    "columns COL VARCHAR 32, COLTYPE VARCHAR 32, WIDTH INTEGER 10, NULLFLAG CHAR 1\n"
    "row A|varchar|40|N\nrow M|lvarbinary|0|Y\nrow D_E_L_E_T_|varchar|1|N\n"
    "row R_E_C_N_O_|integer|4|N\n";
// The column list leaves out M, because memo values follow one row at a time through
// kMemoToBackup. The text stops at SELECT, so it names the copy without its range of rows.
const char* const kToBackup = "EXEC INSERT INTO DBUSER.T1_BKP(A,D_E_L_E_T_,R_E_C_N_O_) SELECT ";
// 4097 is the second of the two memo rows in kBase, so this step is reached only after the memo of
// row 1 has gone across.
const char* const kMemoToBackup = "PREPARE UPDATE DBUSER.T1_BKP SET M = ? WHERE R_E_C_N_O_ = 4097";
const char* const kDropTable = "EXEC DROP TABLE DBUSER.T1\n";
const char* const kDropBackup = "EXEC DROP TABLE DBUSER.T1_BKP\n";
const char* const kCreate = "EXEC CREATE TABLE DBUSER.T1(";
const char* const kBack = "EXEC INSERT INTO DBUSER.T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT ";
const char* const kMemoBack = "PREPARE UPDATE DBUSER.T1 SET M = ? WHERE R_E_C_N_O_ = 1\n";
const char* const kMark = "EXEC CREATE INDEX T1_BKPIDX ON DBUSER.T1_BKP(R_E_C_N_O_)";

// Runs one cell of the fault table. Each cell asks for the same change of T1 and differs only in
// the rules that answer ahead of kBase, the expected error text, and the statements that must or
// must not have been sent.
class OpenEdgeRebuildFaults : public OpenEdgeTest {
 protected:
  void Check(const tRebuildCell& c) {
    SCOPED_TRACE(c.name);
    std::string script = c.rules;
    // Columns without a row mean that the catalog knows no T1. The create cell needs this, since
    // kBase alone would go on reporting the table after it was dropped.
    if (c.tableMissing)
      script += "when SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1' *\ncolumns T VARCHAR 32\n";
    // The cell's rules must stand in front, because the earlier of two fitting rules answers.
    // Placed behind kBase, the injected error for MAX(R_E_C_N_O_) would be hidden by the rule that
    // answers 5000.
    Open(script + kBase);
    tAutoArray<tActionField> list;
    // The new length stands before the old one: A shrinks from 40 to 20. That is why the create
    // cell expects VARCHAR(20) first and VARCHAR(40) when the old table is made again.
    Changes(list, {{"A", 'C', 'C', 20, 40, 0, 0, ACT_CHGLEN}, {"M", 'M', 'M', 10, 10, 0, 0, 0}});
    auto old = std::make_unique<tTableDefinition>("T1", "E1");
    old->AddField("A", 'C', 40, 0, true, true);
    old->AddField("M", 'M', 10, 0, true, true);
    old->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    old->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tCapture cap;
    // Every cell must report failure, even create and mark, which end with all rows in the table.
    EXPECT_FALSE(conn->AlterTable("T1", list, old.get()));
    EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
    ExpectSteps(Statements(), c.ran, c.notRan);
  }
};

// Until the table is dropped it still holds every row, so a backup already made is removed again.
// After the drop the backup stays whatever fails. With 5000 as the highest record number the copy
// back needs two blocks, one above 0 and one above 4096, and the memo rows 1 and 4097 fall one
// into each.
TEST_F(OpenEdgeRebuildFaults, EachStepFailingLeavesEveryRowReachable) {
  // Paired with a once rule this refuses a statement a single time, so in the create cell the
  // second CREATE TABLE goes through.
  const std::string fail = "error HY000 -20000 injected\n";
  const tRebuildCell cells[] = {
      {"highest record number", "once SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\n" + fail, false,
       {}, {"CREATE TABLE", kDropTable}, "counting its rows; the table is unchanged"},
      {"copy into the backup", "once INSERT INTO DBUSER.T1_BKP*\n" + fail, false,
       {kToBackup, kDropBackup}, {kDropTable}, "setting the table aside; the table is unchanged"},
      {"memo into the backup", "once UPDATE DBUSER.T1_BKP SET M = ? WHERE R_E_C_N_O_ = 4097\n" + fail,
       false, {kToBackup, kMemoToBackup, kDropBackup}, {kDropTable}, "the table is unchanged"},
      {"drop of the table", "once DROP TABLE DBUSER.T1\n" + fail, false, {kDropTable, kDropBackup},
       {kCreate}, "dropping the table; the table is unchanged"},
      {"create", "once CREATE TABLE DBUSER.T1(*\n" + fail, true,
       {kDropTable, "EXEC CREATE TABLE DBUSER.T1(A VARCHAR(20)", "EXEC CREATE TABLE DBUSER.T1(A VARCHAR(40)",
        kBack, kMemoBack, kMark},
       {kDropBackup}, "the table was made again as it was, with every row"},
      {"first copy block", "once INSERT INTO DBUSER.T1(* WHERE R_E_C_N_O_ > 0 AND *\n" + fail,
       false, {kCreate, kBack}, {kMark, kDropBackup}, "rows the table lacks are kept in T1_BKP"},
      {"middle copy block", "once INSERT INTO DBUSER.T1(* WHERE R_E_C_N_O_ > 4096 AND *\n" + fail,
       false, {kCreate, kBack, kBack}, {kMark, kDropBackup}, "kept in T1_BKP"},
      {"memo copy back", "once UPDATE DBUSER.T1 SET M = ? WHERE R_E_C_N_O_ = 4097\n" + fail, false,
       {kBack, kMemoBack}, {kMark, kDropBackup}, "copying the memo values back"},
      {"mark", "once CREATE INDEX T1_BKPIDX*\n" + fail, false, {kBack, kMemoBack, kMark},
       {kDropBackup}, "marking the backup as copied back; every row is in the table"},
  };
  for (const tRebuildCell& c : cells) Check(c);
}

// An unfinished backup: the rows the table lacks come back and only the memo
// values still empty in the table are filled.
TEST_F(OpenEdgeRebuildFaults, RecoveryFillsOnlyMissingRowsAndEmptyMemos) {
  // These rules precede kBase so that the backup exists from the start and the first count of T1
  // gives 6. Other counts fall through to the 10 in kBase, so 10 - 6 = 4 rows are missing.
  Open("once SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\ncolumns C INTEGER 10\nrow 6\n"
       "when SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP'*\ncolumns T VARCHAR 32\n"
       "row T1_BKP\n" + std::string(kBase));
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 20, 40, 0, 0, ACT_CHGLEN}, {"M", 'M', 'M', 10, 10, 0, 0, 0}});
  tTableDefinition old("T1", "E1");
  tCapture cap;
  ASSERT_TRUE(conn->AlterTable("T1", list, &old)) << Error();
  // Recovery comes first: missing rows, empty memos, the mark, then the drop of the old backup.
  // The closing kToBackup shows that the requested change then starts with a fresh backup.
  ExpectSteps(Statements(),
              {"EXEC INSERT INTO DBUSER.T1(A,D_E_L_E_T_,R_E_C_N_O_)", "NOT EXISTS",
               "EXEC SELECT R_E_C_N_O_ FROM DBUSER.T1_BKP WHERE M IS NOT NULL AND R_E_C_N_O_ IN "
               "(SELECT R_E_C_N_O_ FROM DBUSER.T1 WHERE M IS NULL)",
               kMark, kDropBackup, kToBackup},
              {});
  EXPECT_TRUE(cap.LogHas("[RECOVER] Table T1: 4 row(s) copied back from T1_BKP")) << cap.AllLog();
}

}  // namespace
