// The Informix copy through T1_BKP with each of its statements failing in
// turn: the answer is an error, the table is dropped only after its rows
// were counted in the backup, and a table that could not be made anew comes
// back from the backup as it was.
#include <memory>
#include <string>
#include <vector>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/changelist.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_velmorix/db/tests/rebuild_cells.h"
#include "lib_velmorix/drivers/informix/tests/informix_fixture.h"

namespace {

// T1 with 10 rows up to record number 5000, described as A C(10); the
// backup is not there at the start, and is once made.
const char* const kBase =
    "once select tabname from systables where tabname = 't1_bkp'\ncolumns T VARCHAR 128\n"
    "when select tabname from systables where tabname = 't1_bkp'\ncolumns T VARCHAR 128\n"
    "row t1_bkp\n"
    "when select tabname from systables where tabname = 't1'\ncolumns T VARCHAR 128\nrow t1\n"
    "when SELECT MAX(R_E_C_N_O_) FROM dbuser.T1*\ncolumns M INTEGER 10\nrow 5000\n"
    "when SELECT COUNT(*) AS TOTAL FROM dbuser.T1*\ncolumns N INTEGER 10\nrow 10\n"
    "when SELECT ncols from systables where tabtype = 'T' and tabname = *\n"
    "columns N INTEGER 10\nrow 3\n"
    "when select colname as colname*\ncolumns C VARCHAR 128, L INTEGER 10, T INTEGER 10, "
    "N INTEGER 10\nrow a|10|256|1\nrow d_e_l_e_t_|1|256|2\nrow r_e_c_n_o_|4|258|3\n";
const char* const kToBackup = "EXEC INSERT INTO T1_BKP(A,D_E_L_E_T_,R_E_C_N_O_) SELECT ";
const char* const kDropTable = "EXEC DROP TABLE dbuser.T1\n";
const char* const kDropBackup = "EXEC DROP TABLE dbuser.T1_BKP\n";
const char* const kCreate = "EXEC CREATE TABLE dbuser.T1(";
const char* const kBack = "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT ";
const char* const kMark = "EXEC CREATE INDEX T1_BKPIDX ON T1_BKP(R_E_C_N_O_)";

class InformixRebuildFaults : public InformixTest {
 protected:
  void Check(const tRebuildCell& c) {
    SCOPED_TRACE(c.name);
    SetDBIniValue("INFORMIX", "ForceAlterTable", "0");
    std::string script = c.rules;
    if (c.tableMissing)
      script += "when select tabname from systables where tabname = 't1'\ncolumns T VARCHAR 128\n";
    Open(script + kBase);
    tAutoArray<tActionField> list;
    Changes(list, {{"A", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN}});
    tTableDefinition now("T1", "E1");
    tCapture cap;
    EXPECT_FALSE(conn->AlterTable("T1", list, &now));
    EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
    ExpectSteps(Statements(), c.ran, c.notRan);
    SetDBIniValue("INFORMIX", "ForceAlterTable", "1");
  }
};

TEST_F(InformixRebuildFaults, EachStepFailingLeavesEveryRowReachable) {
  const std::string fail = "error 40001 -244 injected\n";
  const tRebuildCell cells[] = {
      {"highest record number", "once SELECT MAX(R_E_C_N_O_) FROM dbuser.T1\n" + fail, false,
       {}, {"CREATE TABLE", kDropTable}, "counting its rows; the table is unchanged"},
      {"backup creation", "once CREATE TABLE dbuser.T1_BKP*\n" + fail, false, {},
       {kToBackup, kDropTable}, "setting the table aside; the table is unchanged"},
      // A partial backup goes; the table keeps every row.
      {"copy into the backup", "once INSERT INTO T1_BKP* WHERE R_E_C_N_O_ > 4096 AND *\n" + fail,
       false, {kToBackup, kToBackup, kDropBackup}, {kDropTable}, "the table is unchanged"},
      {"short backup",
       "when SELECT COUNT(*) AS TOTAL FROM dbuser.T1_BKP\ncolumns N INTEGER 10\nrow 9\n", false,
       {kToBackup, kDropBackup}, {kDropTable},
       "checking the copy of its rows in the backup; the table is unchanged"},
      {"drop of the table", "once DROP TABLE dbuser.T1\n" + fail, false,
       {kDropTable, kDropBackup}, {kCreate}, "dropping the table; the table is unchanged"},
      // The new table cannot be made: the table comes back as it was.
      {"create", "once CREATE TABLE dbuser.T1(*\n" + fail, true,
       {kDropTable, "EXEC CREATE TABLE dbuser.T1(A VARCHAR(5)", "EXEC CREATE TABLE dbuser.T1(A VARCHAR(10)",
        "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT A,D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP  "
        "WHERE R_E_C_N_O_ > 0"},
       {kDropBackup}, "the table was made again as it was, with every row"},
      {"first copy block", "once INSERT INTO T1(* WHERE R_E_C_N_O_ > 0 AND *\n" + fail, false,
       {kDropTable, kCreate, kBack}, {kDropBackup}, "rows the table lacks are kept in T1_BKP"},
      {"middle copy block", "once INSERT INTO T1(* WHERE R_E_C_N_O_ > 4096 AND *\n" + fail, false,
       {kCreate, kBack, kBack}, {kDropBackup}, "kept in T1_BKP"},
      {"short copy",
       "once SELECT COUNT(*) AS TOTAL FROM dbuser.T1\ncolumns N INTEGER 10\nrow 10\n"
       "when SELECT COUNT(*) AS TOTAL FROM dbuser.T1\ncolumns N INTEGER 10\nrow 4\n",
       false, {kCreate, kBack}, {kDropBackup}, "checking the copy (4 of 10 rows"},
  };
  for (const tRebuildCell& c : cells) Check(c);
}

// A finished copy marks its backup with the backup's record-number index
// once every row is back. A marked backup gives nothing back later (rows
// packed away since stay away); an unmarked one gives back what the table
// lacks, at the next change and at the table's first description.
TEST_F(InformixRebuildFaults, OnlyAnUnmarkedBackupGivesRowsBack) {
  SetDBIniValue("INFORMIX", "ForceAlterTable", "0");
  auto change = [&] {
    tAutoArray<tActionField> list;
    Changes(list, {{"A", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN}});
    tTableDefinition now("T1", "E1");
    return conn->AlterTable("T1", list, &now);
  };
  Open(kBase);
  ASSERT_TRUE(change()) << Error();
  ExpectSteps(Statements(), {kToBackup, kDropTable, kCreate, kBack, kMark}, {kDropBackup});
  const std::string there =
      "when select tabname from systables where tabname = 't1_bkp'\ncolumns T VARCHAR 128\n"
      "row t1_bkp\n";
  const std::string markQuery =
      "when select idxname from sysindexes where idxname = 't1_bkpidx'\ncolumns I VARCHAR 128\n";
  const std::string marked = markQuery + "row t1_bkpidx\n";
  const char* const recovery = "WHERE NOT EXISTS (SELECT 1 FROM T1 WHERE";
  struct {
    const char* name;
    bool marked;
    bool change;  // the next change, else the first description
    int held;     // the table's rows at first, unmarked (the backup holds 10)
    std::vector<const char*> ran, notRan;
  } cases[] = {
      {"marked, next change", true, true, 0, {kDropBackup, kToBackup, kMark}, {recovery}},
      {"marked, first description", true, false, 0, {}, {"INSERT", "CREATE", "DROP"}},
      {"unmarked, next change", false, true, 8,
       {recovery, kMark, kDropBackup, kToBackup, kMark}, {}},
      {"unmarked, first description", false, false, 7, {recovery, kMark}, {"DROP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string held = "once SELECT COUNT(*) AS TOTAL FROM dbuser.T1\ncolumns N INTEGER "
                             "10\nrow " + std::to_string(c.held) + "\n";
    Open(there + (c.marked ? marked : markQuery + held) + kBase);
    tCapture cap;
    if (c.change) {
      ASSERT_TRUE(change()) << Error();
    } else {
      ASSERT_TRUE(conn->RecoverRebuild("T1", "E1")) << Error();
    }
    ExpectSteps(Statements(), c.ran, c.notRan);
    EXPECT_EQ(cap.LogHas("[RECOVER] Table T1: " + std::to_string(10 - c.held) +
                         " row(s) copied back from T1_BKP"),
              !c.marked)
        << cap.AllLog();
  }
  SetDBIniValue("INFORMIX", "ForceAlterTable", "1");
}

}  // namespace
