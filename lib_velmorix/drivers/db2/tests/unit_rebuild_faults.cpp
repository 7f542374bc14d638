// The DB2 rebuild with each of its statements failing in turn: the answer
// is an error, the backup is never marked nor the rows' only copy dropped
// before the copy was counted, and the next change recovers what an
// unfinished rebuild left in the backup.
#include <memory>
#include <string>
#include <vector>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/changelist.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_velmorix/db/tests/rebuild_cells.h"
#include "lib_velmorix/drivers/db2/tests/db2_fixture.h"

namespace {

// T1 as the catalogue describes it, 10 rows up to record number 5000; the
// table exists, its backup not (each case's rules come first and win).
const char* const kBase =
    "when SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS*\n"
    "columns COLNAME VARCHAR 128, TYPENAME VARCHAR 128, LENGTH INTEGER 10, IDENTITY CHAR 1, "
    "NULLS CHAR 1\nrow A|VARCHAR|20|N|N\nrow D_E_L_E_T_|VARCHAR|1|N|N\n"
    "row R_E_C_N_O_|INTEGER|4|N|N\n"
    "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1*\ncolumns M INTEGER 10\nrow 5000\n"
    "when SELECT COUNT(*) AS TOTAL FROM DBUSER.T1*\ncolumns C INTEGER 10\nrow 10\n"
    "when SELECT INDNAME FROM SYSCAT.INDEXES *\ncolumns I VARCHAR 128\nrow T1_PK\n"
    "when SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\nparams 'T1'|'DBUSER'\n"
    "columns N VARCHAR 128\nrow T1\n";
// The backup of an earlier rebuild, without its mark.
const char* const kUnmarkedBackup =
    "when SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\nparams 'T1_BKP'|'DBUSER'\n"
    "columns N VARCHAR 128\nrow T1_BKP\n"
    "when SELECT REMARKS FROM SYSCAT.TABLES*\ncolumns R VARCHAR 254\nrow \\N\n";
// The catalogue's columns of the table the params name (every table's
// without), one "name|type|length|identity|nulls" a row.
std::string Columns(const char* params, const char* rows) {
  return std::string("when SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS*\n") +
         params + "columns COLNAME VARCHAR 128, TYPENAME VARCHAR 128, LENGTH INTEGER 10, "
         "IDENTITY CHAR 1, NULLS CHAR 1\n" + rows;
}
// The table gone (asked twice: before the backup, and when it is made again).
const std::string kTableGone =
    "once SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\nparams 'T1'|'DBUSER'\ncolumns N VARCHAR 128\n"
    "once SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\nparams 'T1'|'DBUSER'\ncolumns N VARCHAR 128\n";
// The table numbered by its sequence and trigger.
const std::string kNumbering =
    "when SELECT SEQNAME FROM SYSCAT.SEQUENCES*\ncolumns S VARCHAR 128\nrow T1_SEQ\n"
    "when SELECT TRIGNAME FROM SYSCAT.TRIGGERS*\ncolumns S VARCHAR 128\nrow T1_BIR\n";
const char* const kCopy = "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT ";
const char* const kRename = "EXEC RENAME TABLE DBUSER.T1 TO T1_BKP";
const char* const kMark = "EXEC COMMENT ON TABLE DBUSER.T1_BKP IS 'copied back'";
const char* const kDropBackup = "EXEC DROP TABLE DBUSER.T1_BKP";

class Db2RebuildFaults : public Db2Test {
 protected:
  std::unique_ptr<tTableDefinition> Old() {
    auto d = std::make_unique<tTableDefinition>("T1", "E1");
    d->AddField("A", 'C', 20, 0, true, true);
    d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    return d;
  }
  // The change of A from 20 to 10, on the table as Old() describes it.
  msboolean ChangeA() {
    tAutoArray<tActionField> list;
    Changes(list, {{"A", 'C', 'C', 10, 20, 0, 0, ACT_CHGLEN}});
    auto old = Old();
    return conn->AlterTable("T1", list, old.get());
  }
  void Check(const tRebuildCell& c) {
    SCOPED_TRACE(c.name);
    std::string script = c.rules;
    if (c.tableMissing)
      script += "when SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\nparams 'T1'|'DBUSER'\n"
                "columns N VARCHAR 128\n";
    Open(script + kBase);
    tAutoArray<tActionField> list;
    Changes(list, {{"A", 'C', 'C', 10, 20, 0, 0, ACT_CHGLEN}});
    auto old = Old();
    old->SetAutoRecno(c.autoNumbered);
    tCapture cap;
    EXPECT_FALSE(conn->AlterTable("T1", list, old.get()));
    EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
    ExpectSteps(Statements(), c.ran, c.notRan);
    conn.reset();
  }
};

TEST_F(Db2RebuildFaults, EachStepFailingLeavesEveryRowReachable) {
  const std::string fail = "error 40001 -911 injected\n";
  const tRebuildCell cells[] = {
      {"highest record number", "once SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\n" + fail, false,
       {}, {kRename, "CREATE TABLE"}, "failed while counting its rows; the table is unchanged"},
      {"row count", "once SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\n" + fail, false, {},
       {kRename}, "counting its rows"},
      {"index drop", "once DROP INDEX*\n" + fail, false, {}, {kRename}, "preparing the table"},
      // The numbering a rename would carry along goes first; a refusal stops there.
      {"sequence drop", kNumbering + "once DROP SEQUENCE T1_SEQ\n" + fail, false,
       {"EXEC DROP SEQUENCE T1_SEQ"}, {kRename}, "preparing the table", true},
      {"trigger drop", kNumbering + "once DROP TRIGGER T1_BIR\n" + fail, false,
       {"EXEC DROP TRIGGER T1_BIR"}, {kRename}, "preparing the table", true},
      {"rename", "once RENAME TABLE*\n" + fail, false, {kRename}, {"CREATE TABLE DBUSER.T1("},
       "setting the table aside; the table is unchanged"},
      // The table is gone and cannot be made anew: it comes back as it was.
      {"create", "once CREATE TABLE DBUSER.T1(*\n" + fail, true,
       {kRename, "EXEC CREATE TABLE DBUSER.T1(A VARCHAR(10)",
        "EXEC CREATE TABLE DBUSER.T1(A VARCHAR(20)",
        "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT A,D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP "
        "WHERE R_E_C_N_O_ > 0",
        kMark},
       {}, "the table was made again as it was, with every row"},
      {"first copy block", "once INSERT INTO T1* WHERE R_E_C_N_O_ > 0 AND *\n" + fail, false,
       {kRename, kCopy}, {kMark, kDropBackup}, "rows the table lacks are kept in T1_BKP"},
      {"middle copy block", "once INSERT INTO T1* WHERE R_E_C_N_O_ > 4096 AND *\n" + fail, false,
       {kRename, kCopy, kCopy}, {kMark, kDropBackup}, "kept in T1_BKP"},
      // The copy answered success but the table holds fewer rows.
      {"short copy",
       "once SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\ncolumns C INTEGER 10\nrow 10\n"
       "when SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\ncolumns C INTEGER 10\nrow 7\n",
       false, {kRename, kCopy}, {kMark, kDropBackup}, "checking the copy (7 of 10 rows"},
      {"mark", "once COMMENT ON TABLE*\n" + fail, false, {kRename, kCopy, kMark}, {kDropBackup},
       "marking the backup as copied back; every row is in the table"},
      {"numbering", "once CREATE SEQUENCE T1_SEQ AS INTEGER START WITH 5001*\n" + fail, false,
       {kCopy, kMark}, {kDropBackup}, "making the numbering and indexes; every row is in the table",
       true},
      // An earlier backup, finished, that cannot be dropped.
      {"drop of a finished backup",
       "once SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\nparams 'T1_BKP'|'DBUSER'\n"
       "columns N VARCHAR 128\nrow T1_BKP\n"
       "when SELECT REMARKS FROM SYSCAT.TABLES*\ncolumns R VARCHAR 254\nrow copied back\n"
       "once DROP TABLE DBUSER.T1_BKP\n" + fail,
       false, {kDropBackup}, {kRename}, "dropping the backup of an earlier change"},
      // An unfinished backup whose recovery fails is kept, the table untouched.
      {"recovery copy",
       std::string(kUnmarkedBackup) + "once INSERT INTO T1*NOT EXISTS*\n" + fail, false,
       {"NOT EXISTS"}, {kDropBackup, kRename}, "kept in T1_BKP"},
  };
  for (const tRebuildCell& c : cells) Check(c);
}

// The next change finds the unfinished backup: the rows the table lacks are
// copied back, counted, the backup marked and dropped, and the change runs.
TEST_F(Db2RebuildFaults, TheNextChangeRecoversAnUnfinishedBackup) {
  Open(std::string(kUnmarkedBackup) +
       "once SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\ncolumns C INTEGER 10\nrow 7\n" + kBase);
  tCapture cap;
  ASSERT_TRUE(ChangeA()) << Error();
  ExpectSteps(Statements(), {
      "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT A,D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP "
      "WHERE NOT EXISTS (SELECT 1 FROM T1 WHERE T1.R_E_C_N_O_ = T1_BKP.R_E_C_N_O_) AND "
      "R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n",
      kMark, kDropBackup, kRename, "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT left(A,10)",
      kMark}, {});
  EXPECT_TRUE(cap.LogHas("[RECOVER] Table T1: 3 row(s) copied back from T1_BKP")) << cap.AllLog();
}

// An unmarked backup whose rows the table holds whole (the server went down
// before the mark): nothing to report, the control columns both carry go
// with the rows, and the change runs.
TEST_F(Db2RebuildFaults, AnUnmarkedBackupTheTableHoldsWholeIsNoNews) {
  Open(std::string(kUnmarkedBackup) +
       Columns("", "row A|VARCHAR|20|N|N\nrow D_E_L_E_T_|VARCHAR|1|N|N\n"
                   "row R_E_C_N_O_|INTEGER|4|N|N\nrow R_E_C_D_E_L_|INTEGER|4|N|N\n") +
       kBase);
  tCapture cap;
  ASSERT_TRUE(ChangeA()) << Error();
  ExpectSteps(Statements(), {
      "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT A,D_E_L_E_T_,R_E_C_N_O_,"
      "R_E_C_D_E_L_ FROM T1_BKP WHERE NOT EXISTS", kMark, kDropBackup, kRename, kMark}, {});
  EXPECT_FALSE(cap.LogHas("[RECOVER]")) << cap.AllLog();
}

// The table itself is missing: it is made again in the backup's shape first.
TEST_F(Db2RebuildFaults, AMissingTableIsMadeAgainFromItsBackup) {
  Open(std::string(kUnmarkedBackup) + kTableGone + kBase);
  tCapture cap;
  ASSERT_TRUE(ChangeA()) << Error();
  ExpectSteps(Statements(), {"EXEC CREATE TABLE DBUSER.T1(A VARCHAR(20)",
                         "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT A,D_E_L_E_T_,"
                         "R_E_C_N_O_ FROM T1_BKP WHERE R_E_C_N_O_ > 0",
                         kMark, "EXEC CREATE UNIQUE INDEX T1_PK", kDropBackup, kRename}, {});
  EXPECT_TRUE(cap.LogHas("the table was made again in the backup's shape")) << cap.AllLog();
}

}  // namespace

namespace {

// A table's first description recovers an unfinished backup the same way,
// and keeps it (marked) for the next change; a finished one is left alone.
TEST_F(Db2RebuildFaults, TheFirstDescriptionRecoversAnUnfinishedBackup) {
  Open(std::string(kUnmarkedBackup) + kTableGone + kBase);
  ASSERT_TRUE(conn->RecoverRebuild("T1", "E1")) << Error();
  ExpectSteps(Statements(), {"EXEC CREATE TABLE DBUSER.T1(A VARCHAR(20)", "FROM T1_BKP", kMark},
              {kDropBackup, kRename, "CREATE SEQUENCE"});
  // A table the database numbered is numbered again (no definition says so
  // at a first description: the backup does).
  Open(std::string(kUnmarkedBackup) +
       kTableGone +
       Columns("params 'DBUSER'|'T1_BKP'\n", "row A|VARCHAR|20|N|N\n"
               "row D_E_L_E_T_|VARCHAR|1|N|N\nrow R_E_C_N_O_|INTEGER|4|Y|N\n") +
       kBase);
  ASSERT_TRUE(conn->RecoverRebuild("T1", "E1")) << Error();
  ExpectSteps(Statements(), {"EXEC CREATE TABLE DBUSER.T1(A VARCHAR(20)", "FROM T1_BKP", kMark,
                             "CREATE SEQUENCE T1_SEQ AS INTEGER START WITH 5001"},
              {kDropBackup, kRename});
  Open(std::string(kBase) + "when SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\nparams 'T1_BKP'|'DBUSER'\n"
       "columns N VARCHAR 128\nrow T1_BKP\n"
       "when SELECT REMARKS FROM SYSCAT.TABLES*\ncolumns R VARCHAR 254\nrow copied back\n");
  ASSERT_TRUE(conn->RecoverRebuild("T1", "E1")) << Error();
  ExpectSteps(Statements(), {}, {"INSERT", "CREATE", "DROP", "COMMENT"});
  // A table of the backup's name without record numbers is none of ours:
  // logged and left, and the table opens.
  Open(std::string(kUnmarkedBackup) +
       Columns("params 'DBUSER'|'T1_BKP'\n", "row X|VARCHAR|20|N|N\n") + kBase);
  tCapture cap;
  ASSERT_TRUE(conn->RecoverRebuild("T1", "E1")) << Error();
  ExpectSteps(Statements(), {}, {"INSERT", "CREATE", "DROP", "COMMENT"});
  EXPECT_TRUE(cap.LogHas("[WARN] Table T1: T1_BKP is no backup the server can read; it is left "
                         "as it is.")) << cap.AllLog();
}

}  // namespace
