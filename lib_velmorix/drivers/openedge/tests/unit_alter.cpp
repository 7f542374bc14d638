// OpenEdge table alteration on the scripted ODBC library: added columns in
// place, every other change through <table>_BKP with both block copies and
// memo values copied row by row, the unified layout, the record-number width
// and numbering kept, and a backup that may hold the only rows.
#include <memory>
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/changelist.h"
#include "lib_velmorix/drivers/openedge/tests/openedge_fixture.h"

using velmorix::tString;

namespace {

std::unique_ptr<tTableDefinition> OldDef(bool recdel = false) {
  auto d = std::make_unique<tTableDefinition>("T1", "E1");
  d->AddField("A", 'C', 40, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  if (recdel) d->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
  return d;
}

// The table and its backup both hold rows up to number 3.
const char* const kMax3 = "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1*\ncolumns M INTEGER 10\nrow 3\n";
// What the catalogue says of a backup: A C(40) and the control columns.
const char* const kDescribe =
    "when SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS *\n"
    "columns COL VARCHAR 32, COLTYPE VARCHAR 32, WIDTH INTEGER 10, NULLFLAG CHAR 1\n"
    "row A|varchar|40|N\nrow D_E_L_E_T_|varchar|1|N\nrow R_E_C_N_O_|integer|4|N\n";
const char* const kBackupDone =
    "when SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = 'T1_BKPIDX'*\n"
    "columns I VARCHAR 32\nrow T1_BKPIDX\n";
const char* const kBackupExists =
    "when SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP'*\ncolumns T VARCHAR 32\n"
    "row T1_BKP\n";
const char* const kTableExists =
    "when SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1' *\ncolumns T VARCHAR 32\nrow T1\n";

std::string Count(const char* table, int n) {
  return std::string("when SELECT COUNT(*) AS TOTAL FROM DBUSER.") + table +
         "\ncolumns TOTAL INTEGER 10\nrow " + std::to_string(n) + "\n";
}

TEST_F(OpenEdgeTest, AddedColumnsOnlyGoInOneStatement) {
  Open("");
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 40, 40, 0, 0, 0},
                 {"A1_X", 'C', 'C', 2, 2, 0, 0, ACT_ADDFIELD},
                 {"A1_Y", 'N', 'N', 12, 12, 2, 2, ACT_ADDFIELD}});
  auto old = OldDef();
  ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
  EXPECT_EQ(Statements(), "EXEC ALTER TABLE DBUSER.T1 ADD (A1_X VARCHAR(2) NOT NULL  DEFAULT '  ', "
                          "A1_Y FLOAT NOT NULL  DEFAULT 0.0)\n");
  // A refused statement is the answer.
  Script(OpenEdgeServer() + "when ALTER TABLE*\nerror HY000 -20000 area full\n");
  EXPECT_FALSE(conn->AlterTable("T1", list, old.get()));
  // A name that is no identifier sends nothing.
  tAutoArray<tActionField> bad;
  Changes(bad, {{"X VARCHAR(1)); DROP TABLE T1 --", 'C', 'C', 1, 1, 0, 0, ACT_ADDFIELD}});
  ClearJournal();
  EXPECT_FALSE(conn->AlterTable("T1", bad, old.get()));
  EXPECT_FALSE(conn->AlterTable("T1; DROP TABLE T2", list, old.get()));
  EXPECT_EQ(Statements(), "");
}

TEST_F(OpenEdgeTest, AnyOtherChangeOrNoneRebuilds) {
  std::initializer_list<tChange> lists[] = {
      {{"A1_X", 'C', 'C', 2, 2, 0, 0, ACT_ADDFIELD}, {"A", 'C', 'C', 50, 40, 0, 0, ACT_CHGLEN}},
      {{"A", 'C', 'C', 40, 40, 0, 0, 0}},
      {}};
  for (auto& changes : lists) {
    Open(kMax3);
    tAutoArray<tActionField> list;
    Changes(list, changes);
    auto old = OldDef();
    ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
    const std::string s = Statements();
    EXPECT_EQ(s.find("ALTER TABLE"), std::string::npos) << s;
    EXPECT_NE(s.find("EXEC CREATE TABLE DBUSER.T1_BKP("), std::string::npos) << s;
    EXPECT_NE(s.find("EXEC DROP TABLE DBUSER.T1\n"), std::string::npos) << s;
  }
}

// The whole road of a rebuild: a shortened column, a number that becomes a
// character, a character that becomes a number, a memo that stays, a memo
// removed and a column added.
TEST_F(OpenEdgeTest, RebuildCopiesInBlocksAndMemosRowByRowBothWays) {
  Open(std::string(kMax3) +
       "when SELECT R_E_C_N_O_ FROM DBUSER.T1 WHERE M1 IS NOT NULL\n"
       "columns R_E_C_N_O_ INTEGER 10\nrow 1\nrow 3\n"
       "when SELECT R_E_C_N_O_ FROM DBUSER.T1 WHERE M2 IS NOT NULL\n"
       "columns R_E_C_N_O_ INTEGER 10\nrow 2\n"
       "when SELECT R_E_C_N_O_ FROM DBUSER.T1_BKP WHERE M1 IS NOT NULL\n"
       "columns R_E_C_N_O_ INTEGER 10\nrow 1\nrow 3\n"
       "when SELECT M1 FROM DBUSER.T1* WHERE R_E_C_N_O_ = 1 WITH (NOLOCK)\n"
       "columns M1 LONGVARBINARY 0\nrow one\n"
       "when SELECT M1 FROM DBUSER.T1* WHERE R_E_C_N_O_ = 3 WITH (NOLOCK)\n"
       "columns M1 LONGVARBINARY 0\nrow three\n"
       "when SELECT M2 FROM DBUSER.T1 WHERE R_E_C_N_O_ = 2 WITH (NOLOCK)\n"
       "columns M2 LONGVARBINARY 0\nrow two\n");
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 20, 40, 0, 0, ACT_CHGLEN},
                 {"N1", 'C', 'N', 12, 8, 0, 2, ACT_CHGTYPE},
                 {"C1", 'N', 'C', 8, 4, 0, 0, ACT_CHGTYPE},
                 {"M1", 'M', 'M', 10, 10, 0, 0, 0},
                 {"M2", 'M', 'M', 10, 10, 0, 0, ACT_DELFIELD},
                 {"X", 'C', 'C', 2, 2, 0, 0, ACT_ADDFIELD}});
  auto old = OldDef();
  ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
  const std::string block = " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n";
  EXPECT_EQ(
      Statements(),
      "EXEC SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP' AND TBLTYPE = 'T'  AND "
      "OWNER = 'DBUSER'  WITH (NOLOCK)\n"
      "EXEC SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\n"
      "EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\n"
      // The backup holds the old columns, the removed memo too.
      "EXEC CREATE TABLE DBUSER.T1_BKP(A VARCHAR(40) NOT NULL  DEFAULT '" + std::string(40, ' ') +
          "',N1 FLOAT NOT NULL  DEFAULT 0.0,C1 VARCHAR(4) NOT NULL  DEFAULT '    ',M1 "
          "LVARBINARY(" + std::to_string(glbMaxStringSize - 1024) + "),M2 LVARBINARY(" +
          std::to_string(glbMaxStringSize - 1024) +
          "),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0, "
          "CONSTRAINT T1_BKP_PK PRIMARY KEY (R_E_C_N_O_) )\n"
          "EXEC INSERT INTO DBUSER.T1_BKP(A,N1,C1,D_E_L_E_T_,R_E_C_N_O_) SELECT "
          "A,N1,C1,D_E_L_E_T_,R_E_C_N_O_ FROM DBUSER.T1" + block +
          // Memos into the backup, row by row, the removed one included.
          "EXEC SELECT R_E_C_N_O_ FROM DBUSER.T1 WHERE M1 IS NOT NULL\n"
          "PREPARE SELECT M1 FROM DBUSER.T1 WHERE R_E_C_N_O_ = 1 WITH (NOLOCK)\n"
          "PREPARE UPDATE DBUSER.T1_BKP SET M1 = ? WHERE R_E_C_N_O_ = 1\n"
          "PARAM 1 C=-2 SQL=-4 0x6F6E65\n"
          "PREPARE SELECT M1 FROM DBUSER.T1 WHERE R_E_C_N_O_ = 3 WITH (NOLOCK)\n"
          "PREPARE UPDATE DBUSER.T1_BKP SET M1 = ? WHERE R_E_C_N_O_ = 3\n"
          "PARAM 1 C=-2 SQL=-4 0x7468726565\n"
          "EXEC SELECT R_E_C_N_O_ FROM DBUSER.T1 WHERE M2 IS NOT NULL\n"
          "PREPARE SELECT M2 FROM DBUSER.T1 WHERE R_E_C_N_O_ = 2 WITH (NOLOCK)\n"
          "PREPARE UPDATE DBUSER.T1_BKP SET M2 = ? WHERE R_E_C_N_O_ = 2\n"
          "PARAM 1 C=-2 SQL=-4 0x74776F\n"
          // Every row is in the backup before the table goes.
          "EXEC SELECT COUNT(*) AS TOTAL FROM DBUSER.T1_BKP\n"
          "EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1_BKP\n"
          "EXEC DROP TABLE DBUSER.T1\n"
          // The new table: changed columns in their new form, the added one.
          "EXEC CREATE TABLE DBUSER.T1(A VARCHAR(20) NOT NULL  DEFAULT '" + std::string(20, ' ') +
          "',N1 VARCHAR(12) NOT NULL  DEFAULT '" + std::string(12, ' ') +
          "',C1 FLOAT NOT NULL  DEFAULT 0.0,M1 LVARBINARY(" +
          std::to_string(glbMaxStringSize - 1024) +
          "),X VARCHAR(2) NOT NULL  DEFAULT '  ',D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',"
          "R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) )\n"
          // A number becomes a character, a character that becomes a number
          // keeps its default, the shortened column is cut.
          "EXEC INSERT INTO DBUSER.T1(A,N1,D_E_L_E_T_,R_E_C_N_O_) SELECT "
          "substr(A,1,20),N1,D_E_L_E_T_,R_E_C_N_O_ FROM DBUSER.T1_BKP " + block +
          // The memo that stays comes back; the removed one does not.
          "EXEC SELECT R_E_C_N_O_ FROM DBUSER.T1_BKP WHERE M1 IS NOT NULL\n"
          "PREPARE SELECT M1 FROM DBUSER.T1_BKP WHERE R_E_C_N_O_ = 1 WITH (NOLOCK)\n"
          "PREPARE UPDATE DBUSER.T1 SET M1 = ? WHERE R_E_C_N_O_ = 1\n"
          "PARAM 1 C=-2 SQL=-4 0x6F6E65\n"
          "PREPARE SELECT M1 FROM DBUSER.T1_BKP WHERE R_E_C_N_O_ = 3 WITH (NOLOCK)\n"
          "PREPARE UPDATE DBUSER.T1 SET M1 = ? WHERE R_E_C_N_O_ = 3\n"
          "PARAM 1 C=-2 SQL=-4 0x7468726565\n"
          // Counted back, the backup gets its index: the mark of a finished copy.
          "EXEC SELECT COUNT(*) AS TOTAL FROM DBUSER.T1_BKP\n"
          "EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1_BKP\n"
          "EXEC SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\n"
          "EXEC SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\n"
          "EXEC CREATE INDEX T1_BKPIDX ON DBUSER.T1_BKP(R_E_C_N_O_)\n");

  // A failed memo read or write stops the rebuild before the table is dropped.
  for (const char* refusal : {"when SELECT M1 FROM DBUSER.T1 WHERE R_E_C_N_O_ = 3*\n"
                              "error HY000 -20000 read failed\n",
                              "when UPDATE DBUSER.T1_BKP SET M1 = ? WHERE R_E_C_N_O_ = 1\n"
                              "error HY000 -20000 write failed\n"}) {
    Script(OpenEdgeServer() + refusal + kMax3 +
           "when SELECT R_E_C_N_O_ FROM DBUSER.T1 WHERE M1 IS NOT NULL\n"
           "columns R_E_C_N_O_ INTEGER 10\nrow 1\nrow 3\n"
           "when SELECT M1 FROM*\ncolumns M1 LONGVARBINARY 0\nrow v\n");
    ClearJournal();
    EXPECT_FALSE(conn->AlterTable("T1", list, old.get())) << refusal;
    EXPECT_EQ(Statements().find("DROP TABLE DBUSER.T1\n"), std::string::npos) << refusal;
  }
}

// The unified layout has no deletion mark; a deleted-record number column
// travels with the rows; large record numbers keep their width and a
// database-numbered table numbers on after the copied rows.
TEST_F(OpenEdgeTest, RebuildKeepsControlColumnsWidthAndNumbering) {
  SetDBIniValue("OPENEDGE", "DBUnified", "1");
  Open(kMax3);
  SetDBIniValue("OPENEDGE", "DBUnified", "0");
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 40, 40, 0, 0, 0}});
  auto old = OldDef(true);
  old->SetLargeRecno(true);
  old->SetAutoRecno(true);
  ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
  const std::string j = Journal();
  for (const std::string& part :
       {std::string("EXEC INSERT INTO DBUSER.T1_BKP(A,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                    "A,R_E_C_N_O_,R_E_C_D_E_L_ FROM DBUSER.T1 WHERE"),
        std::string("EXEC INSERT INTO DBUSER.T1(A,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                    "A,R_E_C_N_O_,R_E_C_D_E_L_ FROM DBUSER.T1_BKP  WHERE"),
        std::string(",R_E_C_N_O_ BIGINT NOT NULL  DEFAULT 0,R_E_C_D_E_L_ BIGINT NOT NULL  DEFAULT "
                    "0, CONSTRAINT T1_BKP_PK"),
        std::string(",R_E_C_N_O_ BIGINT NOT NULL  DEFAULT 0,R_E_C_D_E_L_ BIGINT NOT NULL  DEFAULT "
                    "0, CONSTRAINT T1_PK"),
        std::string("EXEC CREATE SEQUENCE PUB.T1_DBUSER_SEQ\r\n START WITH 4,"),
        std::string("Long next_id = (long)next_id_query.getValue(1,BIGINT);\r\n"),
        std::string("NEWROW.setValue(2, next_id);")})
    EXPECT_NE(j.find(part), std::string::npos) << part << "\n--- in ---\n" << j;
  EXPECT_EQ(j.find("D_E_L_E_T_"), std::string::npos) << j;
}

// A backup left by an earlier rebuild is dropped first, unless it may hold
// rows the table lacks.
// A finished backup (its index made) goes first; an unfinished one gives
// back the rows the table lacks, or the whole table when it is gone, then
// goes; one that cannot do so stays and nothing changes.
TEST_F(OpenEdgeTest, RebuildSettlesAnOldBackupFirst) {
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 20, 40, 0, 0, ACT_CHGLEN}});
  auto old = OldDef();
  const char* const recover =
      "EXEC INSERT INTO DBUSER.T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT A,D_E_L_E_T_,R_E_C_N_O_ FROM "
      "DBUSER.T1_BKP  WHERE NOT EXISTS (SELECT 1 FROM DBUSER.T1 WHERE DBUSER.T1.R_E_C_N_O_ = "
      "DBUSER.T1_BKP.R_E_C_N_O_) AND R_E_C_N_O_ > 0";
  const char* const remake = "EXEC CREATE TABLE DBUSER.T1(A VARCHAR(40)";
  struct {
    std::string script;
    bool ok, dropped;  // dropped: the drop of the backup was sent
    const char* ran;   // a statement that must have run (or not, with !ok)
  } cases[] = {
      {std::string(kBackupExists) + kBackupDone + kTableExists, true, true, nullptr},
      // An earlier rebuild stopped with rows only in the backup.
      {"once SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\ncolumns TOTAL INTEGER 10\nrow 2\n" +
           std::string(kBackupExists) + kTableExists + Count("T1*", 5),
       true, true, recover},
      // ... or after the table was dropped.
      {std::string(kBackupExists) + "once SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1' "
                                    "*\ncolumns T VARCHAR 32\n" + kTableExists + Count("T1*", 5),
       true, true, remake},
      {std::string("when INSERT INTO DBUSER.T1(*NOT EXISTS*\nerror HY000 -20000 lock table full\n") +
           "once SELECT COUNT(*) AS TOTAL FROM DBUSER.T1\ncolumns TOTAL INTEGER 10\nrow 2\n" +
           kBackupExists + kTableExists + Count("T1*", 5),
       false, false, recover},
      {std::string(kBackupExists) + kBackupDone + kTableExists +
           "when DROP TABLE DBUSER.T1_BKP\nerror HY000 -20000 in use\n",
       false, true, nullptr},
  };
  for (auto& c : cases) {
    Open(kMax3 + c.script + kDescribe);
    EXPECT_EQ(bool(conn->AlterTable("T1", list, old.get())), c.ok) << c.script << Error();
    const std::string s = Statements();
    if (c.ran) {
      EXPECT_NE(s.find(c.ran), std::string::npos) << s;
    }
    EXPECT_EQ(s.find("EXEC CREATE TABLE DBUSER.T1_BKP(") != std::string::npos, c.ok) << s;
    EXPECT_EQ(s.find("EXEC DROP TABLE DBUSER.T1_BKP\n") != std::string::npos, c.dropped) << s;
    if (!c.ok) { EXPECT_EQ(s.find("EXEC DROP TABLE DBUSER.T1\n"), std::string::npos) << s; }
  }
  // Without the highest record number the copies would take nothing: the
  // table is left as it is.
  Open("when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\nerror HY000 -20000 lock table full\n" +
       Count("T1", 5));
  EXPECT_FALSE(conn->AlterTable("T1", list, old.get()));
  EXPECT_EQ(Statements().find("CREATE TABLE"), std::string::npos) << Statements();
  EXPECT_EQ(Statements().find("DROP TABLE"), std::string::npos) << Statements();
  EXPECT_NE(Error().find("Structure change of table T1 failed while counting its rows; the table "
                         "is unchanged."),
            std::string::npos)
      << Error();
}

// Only a number that becomes a character is copied across a type change;
// a memo whose type changes is not copied row by row either way.
TEST_F(OpenEdgeTest, RebuildCopiesNoOtherTypeChange) {
  Open(std::string(kMax3) +
       "when SELECT R_E_C_N_O_ FROM *\ncolumns R_E_C_N_O_ INTEGER 10\nrow 1\n"
       "when SELECT * FROM DBUSER.T1* WHERE R_E_C_N_O_ = 1 WITH (NOLOCK)\n"
       "columns V LONGVARBINARY 0\nrow v\n");
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 40, 40, 0, 0, 0},
                 {"D1", 'C', 'D', 8, 8, 0, 0, ACT_CHGTYPE},
                 {"L1", 'C', 'L', 1, 1, 0, 0, ACT_CHGTYPE},
                 {"N1", 'D', 'N', 8, 8, 0, 0, ACT_CHGTYPE},
                 {"M1", 'C', 'M', 10, 10, 0, 0, ACT_CHGTYPE},
                 {"C1", 'M', 'C', 10, 10, 0, 0, ACT_CHGTYPE}});
  auto old = OldDef();
  ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
  const std::string s = Statements();
  EXPECT_NE(s.find("EXEC INSERT INTO DBUSER.T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT "
                   "A,D_E_L_E_T_,R_E_C_N_O_ FROM DBUSER.T1_BKP  WHERE"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("IS NOT NULL"), std::string::npos) << s;
  EXPECT_EQ(s.find("UPDATE"), std::string::npos) << s;
}

}  // namespace
