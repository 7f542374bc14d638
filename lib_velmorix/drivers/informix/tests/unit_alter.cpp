// Informix alteration on the scripted ODBC library: in-place ALTER TABLE
// texts per kind of change, conversions in blocks of record numbers, the
// copy through the backup table, and DDL of concurrent alterations never
// running at the same time.
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_velmorix/drivers/informix/tests/informix_fixture.h"

using velmorix::tString;

namespace {

// One column change in plain literals, the new value ahead of the former one in each pair. {"B",
// 'C', 'N', 12, 5, 0, 2, ACT_CHGTYPE} reads: B becomes text of 12 characters and was a number of
// length 5 with 2 decimals.
struct tAction {
  const char* name;
  char type, fromtype;
  int len, fromlen, dec, fromdec;
  msuint16 action;
};

// The constructor takes only the new shape, so the former type, length and decimals are set on the
// object afterwards. List order matters: the scratch column of a conversion is numbered by the
// action's position, TMPC1 for the second entry and TMPC0 for the first.
void Fill(tAutoArray<tActionField>& list, std::initializer_list<tAction> actions) {
  for (const tAction& a : actions) {
    auto* f = new tActionField(a.name, a.type, msint16(a.len), msint16(a.dec));
    f->fromtype = a.fromtype;
    f->fromlen = msint16(a.fromlen);
    f->fromdec = msint16(a.fromdec);
    f->action = a.action;
    list.Add(f);
  }
}

// Scripts the highest record number, from which an alteration learns whether there are rows to
// convert and how many blocks they take. A value of \N answers null, as an empty table does.
std::string MaxRecno(const char* table, const char* value) {
  return std::string("when SELECT MAX(R_E_C_N_O_) FROM dbuser.") + table +
         "\ncolumns M INTEGER 10\nrow " + value + "\n";
}

// Statements after the record count.
std::string After(const std::string& s) {
  // The closing line feed keeps the same question about T1_BKP from matching. Only the first count
  // is cut off, so later ones of a rebuild stay in the result. When no count was asked the whole
  // text comes back and a failed comparison shows everything that ran.
  const std::string count = "EXEC SELECT MAX(R_E_C_N_O_) FROM dbuser.T1\n";
  const size_t at = s.find(count);
  return at == std::string::npos ? s : s.substr(at + count.size());
}

// A text column defaults to blanks over its full width, so the expected statements need exactly as
// many blanks as the column is long.
const std::string kBlank10(10, ' ');
// Both tables hold the same rows: the counts of a rebuild agree.
const char* const kCounts = "when SELECT COUNT(*) AS TOTAL FROM dbuser.T1*\ncolumns N INTEGER 10\nrow 4\n";
// The counting of the backup, then of the table.
const std::string kCountBoth[2] = {
    "EXEC SELECT COUNT(*) AS TOTAL FROM dbuser.T1_BKP\nEXEC SELECT MAX(R_E_C_N_O_) FROM dbuser.T1_BKP\n",
    "EXEC SELECT COUNT(*) AS TOTAL FROM dbuser.T1\nEXEC SELECT MAX(R_E_C_N_O_) FROM dbuser.T1\n"};
const std::string kBlank12(12, ' ');

// The statements are compared as one exact text, so their order is tested along with their
// wording: values must be converted before the column shrinks or the scratch column goes.
TEST_F(InformixTest, InPlaceAlterations) {
  struct {
    const char* what;
    const char* max;
    std::initializer_list<tAction> actions;
    std::string statements;
  } cases[] = {
      {"add and drop", "5000",
       {{"X", 'C', 'C', 10, 0, 0, 0, ACT_ADDFIELD}, {"B", 'N', 'N', 5, 5, 0, 0, ACT_DELFIELD}},
       "EXEC ALTER TABLE dbuser.T1 DROP ( B) ,  ADD ( X VARCHAR(10) DEFAULT '" + kBlank10 +
           "' NOT NULL)\n"},
      {"number to text with rows", "5000",
       {{"A", 'C', 'C', 10, 10, 0, 0, ACT_NONE}, {"B", 'C', 'N', 12, 5, 0, 2, ACT_CHGTYPE}},
       "EXEC RENAME COLUMN dbuser.T1.B TO TMPC1\n"
       "EXEC ALTER TABLE dbuser.T1 ADD ( B VARCHAR(12) DEFAULT '" + kBlank12 + "' NOT NULL)\n"
       "EXEC UPDATE dbuser.T1 SET B = cast(round( TMPC1,2) as VARCHAR(12)) WHERE R_E_C_N_O_ > 0 "
       "AND R_E_C_N_O_ <= 4096\n"
       "EXEC UPDATE dbuser.T1 SET B = cast(round( TMPC1,2) as VARCHAR(12)) WHERE R_E_C_N_O_ > "
       "4096 AND R_E_C_N_O_ <= 8192\n"
       "EXEC ALTER TABLE dbuser.T1 DROP ( TMPC1)\n"},
      {"number to text, empty table", "\\N",
       {{"B", 'C', 'N', 12, 5, 0, 2, ACT_CHGTYPE}},
       "EXEC ALTER TABLE dbuser.T1 DROP ( B) ,  ADD ( B VARCHAR(12) DEFAULT '" + kBlank12 +
           "' NOT NULL)\n"},
      {"shorter text", "100",
       {{"A", 'C', 'C', 10, 20, 0, 0, ACT_CHGLEN}},
       "EXEC UPDATE dbuser.T1 SET A = nvl( substr(A,1,10) , '" + kBlank10 +
           "' )  WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n"
           "EXEC ALTER TABLE dbuser.T1 MODIFY (A VARCHAR(10) DEFAULT '" + kBlank10 +
           "' NOT NULL)\n"},
      {"longer text", "100",
       {{"A", 'C', 'C', 30, 20, 0, 0, ACT_CHGLEN}},
       "EXEC ALTER TABLE dbuser.T1 MODIFY (A VARCHAR(30) DEFAULT '" + std::string(30, ' ') +
           "' NOT NULL)\n"},
      {"text cut to one character", "100",
       {{"A", 'C', 'C', 1, 20, 0, 0, ACT_CHGLEN}},
       "EXEC UPDATE dbuser.T1 SET A = nvl( substr(A,1,1) , ' ' )  WHERE R_E_C_N_O_ > 0 AND "
       "R_E_C_N_O_ <= 4096\nEXEC ALTER TABLE dbuser.T1 MODIFY (A VARCHAR(1) DEFAULT ' ' NOT NULL)\n"},
      {"number length and decimals", "100",
       {{"B", 'N', 'N', 10, 5, 4, 2, ACT_CHGLEN | ACT_CHGDEC}}, ""},
  };
  // Blocks are 4096 record numbers wide and run until the maximum is covered: 5000 needs 0 to 4096
  // and 4096 to 8192, while 100 needs only the first. Longer text needs no UPDATE because every
  // old value fits, and a number's new length or decimals run nothing at all.
  for (auto& c : cases) {
    // Each case connects anew, so neither an earlier script nor earlier journal lines reach it.
    Open(MaxRecno("T1", c.max));
    tAutoArray<tActionField> actions;
    Fill(actions, c.actions);
    EXPECT_TRUE(conn->AlterTable("T1", actions, nullptr)) << c.what << Error();
    EXPECT_EQ(After(Statements()), c.statements) << c.what;
  }
  // A failing step stops the alteration; what ran stays.
  Open(MaxRecno("T1", "10") + "when ALTER TABLE*\nerror 42000 -217 Column not found\n");
  // The RENAME does not match the failing rule and succeeds; the ADD is then refused. The refused
  // statement is still journaled, so the expected text ends with it, and the absence of an UPDATE
  // shows that nothing ran afterwards.
  tAutoArray<tActionField> actions;
  Fill(actions, {{"B", 'C', 'N', 12, 5, 0, 2, ACT_CHGTYPE}});
  EXPECT_FALSE(conn->AlterTable("T1", actions, nullptr));
  EXPECT_EQ(After(Statements()), "EXEC RENAME COLUMN dbuser.T1.B TO TMPC0\n"
                                 "EXEC ALTER TABLE dbuser.T1 ADD ( B VARCHAR(12) DEFAULT '" +
                                     kBlank12 + "' NOT NULL)\n");
  // A conversion that fails keeps the old values in their scratch column.
  Open(MaxRecno("T1", "10") + "when UPDATE dbuser.T1 SET*\nerror 40001 -244 injected\n");
  // Here RENAME and ADD succeed and the first block's UPDATE is refused, so the old numbers exist
  // only in TMPC0.
  tAutoArray<tActionField> convert;
  Fill(convert, {{"B", 'C', 'N', 12, 5, 0, 2, ACT_CHGTYPE}});
  EXPECT_FALSE(conn->AlterTable("T1", convert, nullptr));
  EXPECT_NE(Statements().find("EXEC UPDATE dbuser.T1 SET B = cast("), std::string::npos)
      << Statements();
  // The closing parenthesis tells the removal from the conversion: the UPDATE writes "round(
  // TMPC0,2)" with a comma, and only "DROP ( TMPC0)" would match.
  EXPECT_EQ(Statements().find("TMPC0)"), std::string::npos) << Statements();
  // Names that are no identifiers run nothing.
  tAutoArray<tActionField> bad;
  Fill(bad, {{"B; DROP TABLE X", 'C', 'C', 1, 1, 0, 0, ACT_ADDFIELD}});
  // The previous connection is still in use. Clearing its journal makes the empty text below mean
  // that not even the record count was asked.
  ClearJournal();
  EXPECT_FALSE(conn->AlterTable("T1", bad, nullptr));
  EXPECT_EQ(Statements(), "");
}

// With CleanAddFields on, an added column is also written block by block after the ADD, although
// its default already holds the same blanks. The date column is stored as VARCHAR(8), hence eight
// of them.
TEST_F(InformixTest, CleanAddedFieldsAndCopiesThroughTheBackup) {
  SetDBIniValue("INFORMIX", "CleanAddFields", "1");
  Open(MaxRecno("T1", "10"));
  tAutoArray<tActionField> actions;
  Fill(actions, {{"D", 'D', 'D', 8, 0, 0, 0, ACT_ADDFIELD}});
  EXPECT_TRUE(conn->AlterTable("T1", actions, nullptr));
  EXPECT_EQ(After(Statements()),
            "EXEC ALTER TABLE dbuser.T1 ADD ( D VARCHAR(8) DEFAULT '        ' NOT NULL)\n"
            "EXEC UPDATE dbuser.T1 SET D = '        ' WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= "
            "4096\n");
  SetDBIniValue("INFORMIX", "CleanAddFields", "0");

  // In-place alteration off: a removal alone is still in place, an addition copies.
  SetDBIniValue("INFORMIX", "ForceAlterTable", "0");
  Open(MaxRecno("T1", "10"));
  tAutoArray<tActionField> drop;
  // A is listed with ACT_NONE and leaves no trace in the statement.
  Fill(drop, {{"A", 'C', 'C', 10, 10, 0, 0, ACT_NONE}, {"B", 'N', 'N', 5, 5, 2, 2, ACT_DELFIELD}});
  EXPECT_TRUE(conn->AlterTable("T1", drop, nullptr));
  EXPECT_EQ(After(Statements()), "EXEC ALTER TABLE dbuser.T1 DROP ( B)\n");

  // A rebuild compares row count and highest record number of both tables, so both need answers.
  // The trailing star in kCounts lets one rule serve T1 and T1_BKP: 4 rows and maximum 10 on
  // either side.
  Open(MaxRecno("T1", "10") + MaxRecno("T1_BKP", "10") + kCounts);
  tAutoArray<tActionField> copy;
  // One action of each kind, to tell the two shapes apart: the backup takes the old one (A with 10
  // characters, and B), the new table has A with 5 and X. B is lost on the way back, and X is left
  // out of the INSERT so that it gets its default.
  Fill(copy, {{"A", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN},
              {"B", 'N', 'N', 5, 5, 2, 2, ACT_DELFIELD},
              {"X", 'C', 'C', 3, 0, 0, 0, ACT_ADDFIELD}});
  // Only name and environment are given. The columns expected in both CREATE statements follow
  // from the action list, with D_E_L_E_T_ and R_E_C_N_O_ appended.
  tTableDefinition now("T1", "E1");
  EXPECT_TRUE(conn->AlterTable("T1", copy, &now)) << Error();
  // The order protects the rows: T1 is dropped only after the backup has been counted against it,
  // and the refilled T1 is counted against the backup again. The backup is not dropped at the end
  // but gets an index on its record number.
  EXPECT_EQ(After(Statements()),
            "EXEC select tabname from systables where tabname = 't1_bkp'\n"
            "EXEC SELECT COUNT(*) AS TOTAL FROM dbuser.T1\n"
            "EXEC SELECT MAX(R_E_C_N_O_) FROM dbuser.T1\n"
            "EXEC CREATE TABLE dbuser.T1_BKP(A VARCHAR(10) DEFAULT '" + kBlank10 +
                "' NOT NULL, B FLOAT DEFAULT 0.0 NOT NULL, D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT "
                "NULL, R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL PRIMARY KEY CONSTRAINT T1_BKP_PK) "
                "LOCK MODE ROW\n"
                "EXEC INSERT INTO T1_BKP(A,B,D_E_L_E_T_,R_E_C_N_O_) SELECT A,B,D_E_L_E_T_,"
                "R_E_C_N_O_ FROM T1 WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n" +
                kCountBoth[0] +
                "EXEC DROP TABLE dbuser.T1\n"
                "EXEC CREATE TABLE dbuser.T1(A VARCHAR(5) DEFAULT '     ' NOT NULL, X VARCHAR(3) "
                "DEFAULT '   ' NOT NULL, D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ "
                "INTEGER DEFAULT 0 NOT NULL PRIMARY KEY CONSTRAINT T1_PK) LOCK MODE ROW\n"
                "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT  nvl( substr(A,1,5) , '     "
                "' ) ,D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP  WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= "
                "4096\n" + kCountBoth[0] + kCountBoth[1] +
                "EXEC CREATE INDEX T1_BKPIDX ON T1_BKP(R_E_C_N_O_)\n");

  // Type changes through the copy: a number becoming text takes its values
  // along; text becoming a number, and a memo becoming text, start anew; a
  // number's new length changes nothing.
  Open(MaxRecno("T1", "10") + MaxRecno("T1_BKP", "10") + kCounts);
  tAutoArray<tActionField> retype;
  // B is selected bare, without the round and cast of the in-place path, so the INSERT itself
  // converts it. N and M are missing from both column lists and take the new table's defaults.
  Fill(retype, {{"A", 'C', 'C', 10, 10, 0, 0, ACT_NONE},
                {"B", 'C', 'N', 12, 5, 0, 2, ACT_CHGTYPE},
                {"N", 'N', 'C', 5, 5, 0, 0, ACT_CHGTYPE},
                {"M", 'C', 'M', 10, 10, 0, 0, ACT_CHGTYPE},
                {"P", 'N', 'N', 10, 5, 2, 2, ACT_CHGLEN}});
  EXPECT_TRUE(conn->AlterTable("T1", retype, &now)) << Error();
  EXPECT_NE(Statements().find("EXEC INSERT INTO T1(A,B,P,D_E_L_E_T_,R_E_C_N_O_) SELECT A,B,P,"
                              "D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP  WHERE R_E_C_N_O_ > 0 AND "
                              "R_E_C_N_O_ <= 4096\n"),
            std::string::npos)
      << Statements();

  // A backup left by an earlier copy: the rows the table lacks go back
  // first, then it goes; when they cannot, it stays and nothing changes.
  const std::string describe =
      "when SELECT ncols from systables where tabtype = 'T' and tabname = *\n"
      "columns N INTEGER 10\nrow 3\n"
      "when select colname as colname*\ncolumns C VARCHAR 128, L INTEGER 10, T INTEGER 10, "
      "N INTEGER 10\nrow a|10|256|1\nrow d_e_l_e_t_|1|256|2\nrow r_e_c_n_o_|4|258|3\n";
  // The match by record number copies only missing rows, so repeating the recovery cannot double a
  // row. The column list is the one the scripted catalogue describes for T1.
  const std::string recovery =
      "EXEC INSERT INTO T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT A,D_E_L_E_T_,R_E_C_N_O_ FROM T1_BKP  "
      "WHERE NOT EXISTS (SELECT 1 FROM T1 WHERE T1.R_E_C_N_O_ = T1_BKP.R_E_C_N_O_) AND "
      "R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n";
  // The case's own rules stand ahead of the general answers. In the second case the first count of
  // T1 gives 3 and later ones 5, so 2 rows are reported as copied back.
  struct {
    const char* rules;
    bool ok;
    const char* log;
  } backups[] = {
      {"", true, nullptr},
      {"once SELECT COUNT(*) AS TOTAL FROM dbuser.T1\ncolumns N INTEGER 10\nrow 3\n", true,
       "[RECOVER] Table T1: 2 row(s) copied back from T1_BKP"},
      {"once INSERT INTO T1*NOT EXISTS*\nerror 40001 -244 injected\n", false, nullptr},
  };
  for (auto& b : backups) {
    Open(std::string(b.rules) + MaxRecno("T1", "10") + MaxRecno("T1_BKP", "10") +
         "when select tabname from systables where tabname = 't1_bkp'\ncolumns T VARCHAR 128\n"
         "row t1_bkp\nwhen select tabname from systables where tabname = 't1'\ncolumns T VARCHAR "
         "128\nrow t1\nwhen SELECT COUNT(*) AS TOTAL FROM dbuser.T1*\ncolumns N INTEGER "
         "10\nrow 5\n" + describe);
    tAutoArray<tActionField> again;
    Fill(again, {{"X", 'C', 'C', 3, 0, 0, 0, ACT_ADDFIELD}});
    // The capture has to exist before the call whose log line it is to hold.
    tCapture cap;
    EXPECT_EQ(bool(conn->AlterTable("T1", again, &now)), b.ok) << b.rules << Error();
    const std::string s = Statements();
    EXPECT_NE(s.find(recovery), std::string::npos) << s;
    // A failed recovery leaves T1_BKP as the only holder of the missing rows, so its removal must
    // appear exactly when the alteration succeeds.
    EXPECT_EQ(s.find("EXEC DROP TABLE dbuser.T1_BKP\n") != std::string::npos, b.ok) << s;
    if (b.log) {
      EXPECT_TRUE(cap.LogHas(b.log)) << cap.AllLog();
    }
    if (!b.ok) {
      // Without any CREATE the new copy never began, so T1 keeps its shape.
      EXPECT_EQ(s.find("CREATE"), std::string::npos) << s;
      EXPECT_NE(Error().find("rows the table lacks are kept in T1_BKP"), std::string::npos)
          << Error();
    }
  }
  // Settings outlast the connection; the next test expects in-place statements again.
  SetDBIniValue("INFORMIX", "ForceAlterTable", "1");
}

// Two sessions alter two tables at once: no DDL statement of one starts
// while one of the other runs.
TEST_F(InformixTest, ConcurrentAlterationsNeverOverlapTheirDDL) {
  // The sleeps stretch each RENAME and ALTER, so that without mutual exclusion the other session's
  // DDL would start within that time and show in the journal.
  Script(MaxRecno("T1", "10") + MaxRecno("T2", "10") +
         "when RENAME COLUMN *\nsleep 150\nwhen ALTER TABLE *\nsleep 150\n" + IfxServer());
  // Each thread needs a connection of its own. The outcome goes out through the pointer and is
  // checked after the join, which also keeps a failed connect from being used.
  auto run = [](const char* table, bool* ok) {
    std::unique_ptr<tDBConnection> c(
        GetNewDBConnection("INFORMIX", "E1", "dbuser", "secret", false, false));
    *ok = c && c->Connect();
    if (!*ok) return;
    tAutoArray<tActionField> actions;
    Fill(actions, {{"B", 'C', 'N', 12, 5, 0, 2, ACT_CHGTYPE}, {"X", 'C', 'C', 4, 0, 0, 0, ACT_ADDFIELD}});
    *ok = c->AlterTable(table, actions, nullptr);
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(run, "T1", &ok1), t2(run, "T2", &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  // Each DDL line is followed by its own end before any other statement starts.
  std::stringstream in(Journal());
  std::string line, open;
  int ddl = 0;
  // open holds the DDL statement still running and is emptied by the SLEPT line that ends it.
  // Another RENAME or ALTER before that line is an overlap; other statements, such as the UPDATE
  // of the other session, may fall in between.
  while (std::getline(in, line)) {
    const bool isDdl = line.rfind("EXEC RENAME", 0) == 0 || line.rfind("EXEC ALTER", 0) == 0;
    if (!open.empty() && isDdl) {
      ADD_FAILURE() << line << " started while " << open << " ran";
    }
    if (isDdl) {
      open = line;
      ++ddl;
    }
    if (line.rfind("SLEPT", 0) == 0) open.clear();
  }
  // Three per session: the RENAME of B, one ALTER adding B and X together, and one dropping the
  // scratch column. The total also proves that the loop had something to judge.
  EXPECT_EQ(ddl, 6);
}

}  // namespace
