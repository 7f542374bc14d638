// DB2 table alteration on the scripted ODBC library: changes in place with
// the reorganisation check, the rebuild through <table>_BKP (also as the
// recovery of a refused ALTER TABLE), the copy expressions, and a backup
// that may hold the only rows.
#include <memory>
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/changelist.h"
#include "lib_velmorix/drivers/db2/tests/db2_fixture.h"

using velmorix::tString;

namespace {

// Runs AlterTable on scripted DB2 sessions with a list of column changes and checks the statements
// left in the journal. A longer text column and added or dropped columns become one ALTER TABLE,
// with the reorganisation check behind it. A refused ALTER, a shorter column or a changed type
// goes through the rename to T1_BKP, a new T1 and a copy in record-number ranges. Open clears the
// journal after the connect, so the statements compared start with the alteration. OldDef gives
// the tests the same old table: A of 10 characters, the deletion mark and the record number.
std::unique_ptr<tTableDefinition> OldDef() {
  auto d = std::make_unique<tTableDefinition>("T1", "E1");
  d->AddField("A", 'C', 10, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  return d;
}

// The first answer says that the table function exists, the second returns a row, which means that
// a reorganisation of T1 is pending. Both rows matter: with none for the function an
// administrative view is asked, and with none for the pending state no REORG follows.
const char* const kReorgPending =
    "when SELECT 1 FROM SYSCAT.FUNCTIONS WHERE FUNCSCHEMA='SYSPROC' AND "
    "FUNCNAME='ADMIN_GET_TAB_INFO'\ncolumns X INTEGER 10\nrow 1\n"
    "when SELECT 1 AS REORG FROM TABLE (SYSPROC.ADMIN_GET_TAB_INFO('DBUSER','T1')) WHERE "
    "REORG_PENDING='Y'\ncolumns REORG INTEGER 10\nrow 1\n";

// The same alteration runs under five values of ReorgResetDict. 1 and 2 put RESETDICTIONARY at the
// end of the REORG command; 0, an empty value and a text that is no number leave it out.
TEST_F(Db2Test, InPlaceChangesThenTheReorganisation) {
  struct {
    const char* resetDict;
    bool reset;
  } cases[] = {{"1", true}, {"2", true}, {"0", false}, {"", false}, {"x", false}};
  for (auto& c : cases) {
    SetDBIniValue("DB2", "ReorgResetDict", c.resetDict);
    Open(kReorgPending);
    tAutoArray<tActionField> list;
    // An entry reads name, new type, old type, new length, old length, new decimals, old decimals,
    // action. Here A grows from 10 to 20, which gives VARCHAR(20) in place, without a rebuild.
    Changes(list, {{"A", 'C', 'C', 20, 10, 0, 0, ACT_CHGLEN}});
    auto old = OldDef();
    ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
    // The whole text is compared, so the order counts: the change, the look for the table
    // function, the question for a pending state, then the REORG. DB2 restricts access to a table
    // in that state until it is reorganised.
    EXPECT_EQ(Statements(),
              std::string("EXEC ALTER TABLE DBUSER.T1 ALTER A SET DATA TYPE VARCHAR(20)\n"
                          "EXEC SELECT 1 FROM SYSCAT.FUNCTIONS WHERE FUNCSCHEMA='SYSPROC' AND "
                          "FUNCNAME='ADMIN_GET_TAB_INFO'\n"
                          "EXEC SELECT 1 AS REORG FROM TABLE (SYSPROC.ADMIN_GET_TAB_INFO('DBUSER',"
                          "'T1')) WHERE REORG_PENDING='Y'\n"
                          "EXEC CALL SYSPROC.ADMIN_CMD ('REORG TABLE DBUSER.T1") +
                  (c.reset ? " RESETDICTIONARY" : "") + "')\n")
        << c.resetDict;
    // Make creates the new connection before it releases the old one, so this reset ends the old
    // one before the next round writes its script.
    conn.reset();
  }
  SetDBIniValue("DB2", "ReorgResetDict", "0");

  // Without the table function the administrative view is asked.
  Open("");
  tAutoArray<tActionField> two;
  // B and C share one ALTER TABLE. A number becomes DOUBLE with default 0.0, a text of 4 gets four
  // blanks as its default, and A, whose action is 0, adds no clause.
  Changes(two, {{"B", 'N', 'N', 12, 0, 2, 0, ACT_ADDFIELD}, {"C", 'C', 'C', 4, 0, 0, 0, ACT_ADDFIELD},
                {"A", 'C', 'C', 10, 10, 0, 0, 0}});
  auto old = OldDef();
  ASSERT_TRUE(conn->AlterTable("T1", two, old.get()));
  // The empty script returns no row for the function, which leads to the view, and no row for the
  // view either, so no REORG is sent.
  EXPECT_EQ(Statements(),
            "EXEC ALTER TABLE DBUSER.T1 ADD B DOUBLE NOT NULL  DEFAULT 0.0 ADD C VARCHAR(4) NOT "
            "NULL  DEFAULT '    '\n"
            "EXEC SELECT 1 FROM SYSCAT.FUNCTIONS WHERE FUNCSCHEMA='SYSPROC' AND "
            "FUNCNAME='ADMIN_GET_TAB_INFO'\n"
            "EXEC SELECT 1 AS REORG FROM SYSIBMADM.ADMINTABINFO WHERE TABSCHEMA = 'DBUSER' AND "
            "TABNAME = 'T1' AND REORG_PENDING = 'Y'\n");

  // Decimals and numeric lengths change nothing; CheckReorg off asks nothing.
  ClearJournal();
  tAutoArray<tActionField> decs;
  // B goes from 12 with 2 decimals to 14 with 4. The column is a DOUBLE, which carries neither
  // figure, so the call succeeds without a statement.
  Changes(decs, {{"B", 'N', 'N', 14, 12, 4, 2, ACT_CHGDEC | ACT_CHGLEN}});
  ASSERT_TRUE(conn->AlterTable("T1", decs, old.get()));
  EXPECT_EQ(Statements(), "");
  // The connection stays open here, so AlterTable has to see the new value of CheckReorg without a
  // reconnect.
  SetDBIniValue("DB2", "CheckReorg", "0");
  tAutoArray<tActionField> drop;
  Changes(drop, {{"B", 'N', 'N', 12, 12, 2, 2, ACT_DELFIELD}});
  ASSERT_TRUE(conn->AlterTable("T1", drop, old.get()));
  EXPECT_EQ(Statements(), "EXEC ALTER TABLE DBUSER.T1 DROP COLUMN B\n");
  SetDBIniValue("DB2", "CheckReorg", "1");

  // Names reach the statements only as identifiers.
  ClearJournal();
  tAutoArray<tActionField> evil;
  Changes(evil, {{"X INT; DROP TABLE T2 --", 'C', 'C', 2, 0, 0, 0, ACT_ADDFIELD}});
  EXPECT_FALSE(conn->AlterTable("T1", evil, old.get()));
  // The change list is the drop that has just succeeded, so the table name alone causes this
  // refusal. Its quote would end the literal in which the reorganisation query carries the name.
  EXPECT_FALSE(conn->AlterTable("T1')--", drop, old.get()));
  EXPECT_EQ(Statements(), "");
}

// Answers for a rebuild: the columns as the catalogue has them, 5000 as the highest record number,
// and the index T1_PK. The 5000 decides how many ranges the copy takes and where a new sequence
// starts.
const char* const kDescribeT1 =
    "when SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS*\n"
    "columns COLNAME VARCHAR 128, TYPENAME VARCHAR 128, LENGTH INTEGER 10, IDENTITY CHAR 1, "
    "NULLS CHAR 1\nrow A|VARCHAR|20|N|N\nrow N|DOUBLE|8|N|N\nrow D_E_L_E_T_|VARCHAR|1|N|N\n"
    "row R_E_C_N_O_|INTEGER|4|N|N\n"
    "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1\ncolumns M INTEGER 10\nrow 5000\n"
    "when SELECT INDNAME FROM SYSCAT.INDEXES *\ncolumns I VARCHAR 128\nrow T1_PK\n";

// The error on the ALTER does not reach the caller: AlterTable logs it, rebuilds the table and
// returns true.
TEST_F(Db2Test, RefusedAlterRecoversThroughTheBackupTable) {
  Open(std::string("when ALTER TABLE DBUSER.T1 DROP COLUMN ZZ\nerror 42703 -205 no such column\n") +
       kDescribeT1);
  tAutoArray<tActionField> list;
  // A rebuild needs the full column list, not just the changes. A and N have action 0 and still
  // become columns of the new T1, ZZ is left out because it is deleted, and the deletion mark and
  // record number are added though the list does not name them.
  Changes(list, {{"A", 'C', 'C', 20, 20, 0, 0, 0},
                 {"N", 'N', 'N', 12, 12, 2, 2, 0},
                 {"ZZ", 'C', 'C', 2, 2, 0, 0, ACT_DELFIELD}});
  auto old = OldDef();
  tCapture cap;
  ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
  EXPECT_TRUE(cap.LogHas("[DB2] AlterTable FAILED !!! Automatic Recover Using AlterStructure."))
      << cap.AllLog();
  const std::string s = Statements();
  // Key and index go first, because the new T1 takes the name T1_PK again. The backup gets its own
  // key on the record number before the copy reads it by ranges of 4096: with 5000 as the highest
  // number, 1 to 4096 and 4097 to 8192. The mark on the backup follows the last range, so it
  // stands only once the rows are back.
  const char* steps[] = {
      "EXEC ALTER TABLE DBUSER.T1 DROP COLUMN ZZ\n",
      "EXEC ALTER TABLE DBUSER.T1 DROP PRIMARY KEY\n",
      "EXEC DROP INDEX T1_PK\n",
      "EXEC RENAME TABLE DBUSER.T1 TO T1_BKP\n",
      "EXEC CREATE UNIQUE INDEX T1_BKP_PK ON T1_BKP(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW "
      "REVERSE SCANS\nEXEC ALTER TABLE DBUSER.T1_BKP ADD PRIMARY KEY (R_E_C_N_O_)\n",
      "EXEC CREATE TABLE DBUSER.T1(A VARCHAR(20) NOT NULL  DEFAULT '                    ',N DOUBLE "
      "NOT NULL  DEFAULT 0.0,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT "
      "NULL  DEFAULT 0)\n",
      "EXEC INSERT INTO T1(A,N,D_E_L_E_T_,R_E_C_N_O_) SELECT A,N,D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP "
      "WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n"
      "EXEC INSERT INTO T1(A,N,D_E_L_E_T_,R_E_C_N_O_) SELECT A,N,D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP "
      "WHERE R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192\n",
      "EXEC COMMENT ON TABLE DBUSER.T1_BKP IS 'copied back'\n",
      "EXEC CREATE UNIQUE INDEX T1_PK ON T1(R_E_C_N_O_ ASC)"};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = s.find(step, at);
    EXPECT_NE(found, std::string::npos) << step << "\n--- after " << at << " in ---\n" << s;
    // The next search starts at this match, so a step found only earlier in the journal counts as
    // missing. After a missing step the position stays, and the remaining steps are still checked.
    if (found != std::string::npos) at = found;
  }
}

// Old and new column -> the copy expression of a rebuild (none: not copied).
TEST_F(Db2Test, RebuildCopyExpressions) {
  // In an entry the new type and length come before the old ones. A cut from 20 to 10 is copied
  // with left, equal lengths as the plain column, and a number of 12 with 2 decimals through
  // decimal(A,12,2) into char(15). For memos 10 is the binary and 11 the character kind, so 11 to
  // 10 needs blob.
  struct {
    tChange change;
    const char* expression;
  } cases[] = {
      {{"A", 'C', 'C', 10, 20, 0, 0, ACT_CHGLEN}, "left(A,10)"},
      {{"A", 'C', 'C', 10, 10, 0, 0, ACT_CHGLEN}, "A"},
      {{"A", 'C', 'N', 15, 12, 0, 2, ACT_CHGTYPE}, "cast(decimal(A,12,2) as char(15))"},
      {{"A", 'N', 'C', 12, 10, 2, 0, ACT_CHGTYPE}, nullptr},
      {{"A", 'C', 'M', 10, 10, 0, 0, ACT_CHGTYPE}, nullptr},
      {{"A", 'M', 'M', 10, 11, 0, 0, ACT_CHGLEN}, "blob(A)"},
      {{"A", 'D', 'D', 10, 8, 0, 0, ACT_CHGLEN}, "A"},
  };
  for (auto& c : cases) {
    Open(kDescribeT1);
    tAutoArray<tActionField> list;
    Changes(list, {c.change});
    auto old = OldDef();
    // Warnings are turned on because the cases without an expression look for their message on the
    // console.
    conn->bShowWarnings = true;
    tCapture cap;
    ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
    const std::string s = Statements();
    // None of these changes is tried in place first as the growth from 10 to 20 is; even equal
    // lengths of 10 under ACT_CHGLEN lead to the rename.
    EXPECT_NE(s.find("RENAME TABLE DBUSER.T1 TO T1_BKP"), std::string::npos) << s;
    if (c.expression) {
      // The expression stands in the place of A while the target list keeps the plain name. N is
      // in the catalogue but not in the change list, so the copy does not name it.
      EXPECT_NE(s.find(std::string("EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT ") +
                       c.expression + ",D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP WHERE"),
                std::string::npos)
          << s;
    } else {
      // Text to number and memo to text have no copy expression, so A drops out of both column
      // lists of the INSERT.
      EXPECT_NE(cap.console.find("Structure too diferent. No data restored from [T1_BKP]"),
                std::string::npos)
          << cap.console;
      // The records still come back with their numbers and marks, their
      // fields at the defaults; then the backup is finished.
      EXPECT_NE(s.find("EXEC INSERT INTO T1(D_E_L_E_T_,R_E_C_N_O_) SELECT D_E_L_E_T_,R_E_C_N_O_ "
                       "FROM T1_BKP WHERE"),
                std::string::npos)
          << s;
      // The mark is set here too, although the values of A stay only in the backup. A later
      // rebuild may then drop that backup.
      EXPECT_NE(s.find("COMMENT ON TABLE DBUSER.T1_BKP IS 'copied back'"), std::string::npos) << s;
    }
    conn.reset();
  }
}

// An auto-numbered table gets its sequence after the copied rows.
TEST_F(Db2Test, RebuildOfAnAutoNumberedTable) {
  // The two added answers make the sequence T1_SEQ and the trigger T1_BIR exist, so the rebuild
  // has something to drop.
  Open(std::string(kDescribeT1) +
       "when SELECT SEQNAME FROM SYSCAT.SEQUENCES*\ncolumns S VARCHAR 128\nrow T1_SEQ\n"
       "when SELECT TRIGNAME FROM SYSCAT.TRIGGERS*\ncolumns S VARCHAR 128\nrow T1_BIR\n");
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 10, 20, 0, 0, ACT_CHGLEN}});
  auto old = OldDef();
  old->SetAutoRecno(true);
  ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
  const std::string s = Statements();
  // A DROP that was never sent gives npos, the largest size_t, and fails the comparison just as a
  // late one does. The name T1_SEQ must be free again for the CREATE SEQUENCE below.
  EXPECT_LT(s.find("EXEC DROP SEQUENCE T1_SEQ\n"), s.find("RENAME TABLE"));
  EXPECT_LT(s.find("EXEC DROP TRIGGER T1_BIR\n"), s.find("RENAME TABLE"));
  // 5001 is the highest record number, 5000, plus one, so new rows cannot repeat a copied number.
  EXPECT_NE(s.find("CREATE SEQUENCE T1_SEQ AS INTEGER START WITH 5001 ORDER"), std::string::npos)
      << s;
}

// The table's own indexes go before the rename; a refused drop stops there.
TEST_F(Db2Test, RebuildDropsTheTablesIndexesFirst) {
  // The once answers are used up in order: the first key-column query is for T1_PK and gets the
  // record number, the second is for T1A and gets A and the record number.
  const std::string indexes =
      "when SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES WHERE TABNAME = ? AND "
      "TABSCHEMA = ? FOR READ ONLY\ncolumns INDNAME VARCHAR 128, INDSCHEMA VARCHAR 128, IID "
      "SMALLINT 5, REVERSE_SCANS CHAR 1\nrow T1_PK|DBUSER  |3|Y\nrow T1A|DBUSER  |4|N\n"
      "once SELECT COLNAME FROM SYSCAT.INDEXCOLUSE*\ncolumns COLNAME VARCHAR 128\nrow R_E_C_N_O_\n"
      "once SELECT COLNAME FROM SYSCAT.INDEXCOLUSE*\ncolumns COLNAME VARCHAR 128\n"
      "row A\nrow R_E_C_N_O_\n";
  for (bool refused : {true, false}) {
    // The error comes before the other answers and refuses the drop of T1A in the first round; the
    // second round has no such answer, so the drop succeeds.
    Open((refused ? "once DROP INDEX T1A\nerror 42501 -551 not allowed\n" : "") + indexes +
         kDescribeT1);
    tAutoArray<tActionField> list;
    Changes(list, {{"A", 'C', 'C', 10, 20, 0, 0, ACT_CHGLEN}});
    auto old = OldDef();
    EXPECT_EQ(bool(conn->AlterTable("T1", list, old.get())), !refused) << Error();
    const std::string s = Statements();
    ASSERT_NE(s.find("EXEC DROP INDEX T1A\n"), std::string::npos) << s;
    // The attempt is in the journal in both rounds, refused or not. After a refusal T1 must still
    // have its own name and AlterTable returns false.
    if (refused)
      EXPECT_EQ(s.find("RENAME TABLE"), std::string::npos) << s;
    else
      EXPECT_LT(s.find("EXEC DROP INDEX T1A\n"), s.find("RENAME TABLE DBUSER.T1 TO T1_BKP")) << s;
    conn.reset();
  }
}

// A backup marked as copied back goes before the rename.
TEST_F(Db2Test, RebuildDropsAFinishedBackupFirst) {
  // The table query finds T1_BKP once and not again, as after a real drop. The remark is the text
  // that a rebuild writes when its copy is complete.
  Open(std::string(kDescribeT1) + "once SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\n"
       "columns N VARCHAR 128\nrow T1_BKP\n"
       "when SELECT REMARKS FROM SYSCAT.TABLES*\ncolumns R VARCHAR 254\nrow copied back\n");
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 10, 20, 0, 0, ACT_CHGLEN}});
  auto old = OldDef();
  ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
  const std::string s = Statements();
  // The old backup has to go first, since a table cannot be renamed to a name that is in use.
  EXPECT_LT(s.find("EXEC DROP TABLE DBUSER.T1_BKP\n"), s.find("RENAME TABLE DBUSER.T1 TO T1_BKP"))
      << s;
}

// A unified table has no deletion mark: its copy does not name one.
TEST_F(Db2Test, RebuildOfAUnifiedTable) {
  // The setting is on only while the connection is opened. AlterTable runs after it is off again
  // and still builds a unified table, so the connection keeps the mode it started with.
  SetDBIniValue("DB2", "DBUnified", "1");
  Open(kDescribeT1);
  SetDBIniValue("DB2", "DBUnified", "0");
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 10, 20, 0, 0, ACT_CHGLEN}});
  auto old = OldDef();
  ASSERT_TRUE(conn->AlterTable("T1", list, old.get())) << Error();
  const std::string s = Statements();
  // The catalogue answer and the old definition both name D_E_L_E_T_, yet the new table leaves it
  // out. The record number has no default here, unlike in the other rebuilds.
  EXPECT_NE(s.find("EXEC CREATE TABLE DBUSER.T1(A VARCHAR(10) NOT NULL  DEFAULT '          ',"
                   "R_E_C_N_O_ INTEGER NOT NULL )\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("EXEC INSERT INTO T1(A,R_E_C_N_O_) SELECT left(A,10),R_E_C_N_O_ FROM T1_BKP "
                   "WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n"),
            std::string::npos)
      << s;
}

}  // namespace
