// Oracle alteration on the stand-in: the statements an in-place change
// runs for each kind of action, the undo of a failed change, columns added
// while the table is in use, the rebuild by copy with its backup rule and
// both copy methods, and the online change driven through its passes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/tests/oracle_fixture.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/lock/lockserver.h"
#include "tests/standins/odbc/standin_fixture.h"

using namespace ocitest;
using velmorix::tString;

namespace {
// The statements that change something (lookups left out), one a line.
std::string Changes(const std::string& journal) {
  std::string out;
  for (const auto& l : Lines(Prepared(journal)))
    if (l.rfind("SELECT", 0) != 0) out += l + "\n";
  return out;
}

struct tAct {
  const char* name;
  char fromtype, type;
  int fromlen, len;
  msuint16 action;
};

void Fill(tAutoArray<tActionField>& list, std::initializer_list<tAct> acts) {
  for (const tAct& a : acts) {
    auto* f = new tActionField(a.name, a.type, msint16(a.len), 0);
    f->fromtype = a.fromtype;
    f->fromlen = msint16(a.fromlen);
    f->action = a.action;
    list.Add(f);
  }
}

// T: A C, B C, N N, D_E_L_E_T_, R_E_C_N_O_; indexes T1 (A, R_E_C_N_O_) and T2
// (B), one catalogue row per index column; more index rows may follow.
std::string TableScript(const char* maxRecno, bool valuesPresent, const char* moreIndexRows = "") {
  std::string s = std::string("stmt MAX\\(R_E_C_N_O_\\) FROM T$\ntype 1\ncol 2 22 1 M\nrow 0 ") +
                  maxRecno +
                  "\n"
                  "stmt CONSTRAINT_TYPE = 'P'\ntype 1\ncol 1 30 1 I\nrow 0 T_PK\n"
                  "stmt COLUMN_NAME FROM USER_IND_COLUMNS WHERE TABLE_NAME = :1 ORDER BY "
                  "INDEX_NAME, COLUMN_POSITION$\ntype 1\ncol 1 30 1 I\ncol 1 30 1 C\n"
                  "row 0 T1|A\nrow 0 T1|R_E_C_N_O_\nrow 0 T2|B\nrow 0 T_PK|R_E_C_N_O_\n" +
                  moreIndexRows +
                  "stmt WHERE A != '     ' AND ROWNUM = 1$\ntype 1\ncol 1 10 1 A\n";
  if (valuesPresent) s += "row 0 abc\n";
  s += "stmt FROM USER_INDEXES\ntype 1\ncol 1 30 1 I\n";
  return s + kOracle19;
}

tTableDefinition* TableT() {
  auto* d = new tTableDefinition("T", "DB1");
  d->AddField("A", 'C', 5, 0, true, true);
  d->AddField("B", 'C', 5, 0, true, true);
  d->AddField("N", 'N', 10, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  return d;
}

const char* kPar = "ALTER SESSION ENABLE PARALLEL DML\nALTER SESSION ENABLE PARALLEL DDL\n";
}  // namespace

TEST(OracleAlter, StatementsByAction) {
  struct {
    const char* what;
    const char* settings;  // key=value in ORACLE
    const char* maxRecno;
    bool valuesPresent;
    std::initializer_list<tAct> acts;
    bool ok;
    std::string ddl;
  } cases[] = {
      {"ignored by key", "T_A_IGNORE=1", "100", true, {{"A", 'C', 'C', 5, 10, ACT_CHGLEN}}, true, ""},
      {"numeric size", "", "100", true, {{"N", 'N', 'N', 10, 12, ACT_CHGLEN}}, true, ""},
      {"grow an all-blank column", "", "100", false, {{"A", 'C', 'C', 5, 10, ACT_CHGLEN}}, true,
       std::string(kPar) +
           "DROP INDEX T1\nALTER TABLE T SET UNUSED ( A )\n"
           "ALTER TABLE T ADD ( A CHAR(10) DEFAULT '          ' NOT NULL )\n"
           "CREATE INDEX T1 ON T(A,R_E_C_N_O_)\n"},
      {"grow, configured not empty", "T_A_EMPTY=2", "100", false,
       {{"A", 'C', 'C', 5, 10, ACT_CHGLEN}}, true,
       std::string(kPar) +
           "DROP INDEX T1\nALTER TABLE T RENAME COLUMN A TO TMPC0\n"
           "ALTER TABLE T ADD ( A CHAR(10) DEFAULT '          ' NOT NULL )\n"
           "ALTER TABLE T NOLOGGING\n"
           " UPDATE  /*+ PARALLEL(2) */ T SET A = rpad(TMPC0 , 10) WHERE TMPC0 != '     '\n"
           "ALTER TABLE T LOGGING\nALTER TABLE T SET UNUSED (  TMPC0 )\n"
           "CREATE INDEX T1 ON T(A,R_E_C_N_O_)\n"},
      {"shrink, no parallel", "AlterParallelDegree=0", "100", true,
       {{"N", 'N', 'N', 10, 10, ACT_NONE}, {"A", 'C', 'C', 10, 5, ACT_CHGLEN}}, true,
       "DROP INDEX T1\nALTER TABLE T RENAME COLUMN A TO TMPC1\n"
       "ALTER TABLE T ADD ( A CHAR(5) DEFAULT '     ' NOT NULL )\n"
       "ALTER TABLE T NOLOGGING\n UPDATE T SET A = substr(TMPC1,1,5)\nALTER TABLE T LOGGING\n"
       "ALTER TABLE T SET UNUSED (  TMPC1 )\nCREATE INDEX T1 ON T(A,R_E_C_N_O_)\n"},
      {"shrink on an empty table renews", "AlterParallelDegree=0", "\\N", true,
       {{"A", 'C', 'C', 10, 5, ACT_CHGLEN}}, true,
       "DROP INDEX T1\nALTER TABLE T SET UNUSED ( A )\n"
       "ALTER TABLE T ADD ( A CHAR(5) DEFAULT '     ' NOT NULL )\n"
       "CREATE INDEX T1 ON T(A,R_E_C_N_O_)\n"},
      {"numbers to text", "AlterParallelDegree=0", "100", true,
       {{"N", 'N', 'C', 10, 10, ACT_CHGTYPE}}, true,
       "ALTER TABLE T RENAME COLUMN N TO TMPC0\n"
       "ALTER TABLE T ADD ( N CHAR(10) DEFAULT '          ' NOT NULL )\n"
       "ALTER TABLE T NOLOGGING\n UPDATE T SET N = TO_CHAR( CAST ( TMPC0 AS INTEGER ) )\n"
       "ALTER TABLE T LOGGING\nALTER TABLE T SET UNUSED (  TMPC0 )\n"},
      {"text to numbers loses the values", "AlterParallelDegree=0", "100", true,
       {{"B", 'C', 'N', 5, 10, ACT_CHGTYPE}}, true,
       "DROP INDEX T2\nALTER TABLE T SET UNUSED ( B )\n"
       "ALTER TABLE T ADD ( B NUMBER DEFAULT 0.0 NOT NULL )\nCREATE INDEX T2 ON T(B)\n"},
      {"text to memo", "AlterParallelDegree=0", "100", true, {{"B", 'C', 'M', 5, 11, ACT_CHGTYPE}},
       true,
       "DROP INDEX T2\nALTER TABLE T RENAME COLUMN B TO TMPC0\nALTER TABLE T ADD ( B CLOB )\n"
       "ALTER TABLE T NOLOGGING\n UPDATE T SET B =  TO_CLOB( RTRIM( TMPC0 ) || CHR(0) ) \n"
       "ALTER TABLE T LOGGING\nALTER TABLE T SET UNUSED (  TMPC0 )\n"
       "CREATE INDEX T2 ON T(B)\n"},
      {"removed and added", "AlterParallelDegree=0", "100", true,
       {{"B", 'C', 'C', 5, 5, ACT_DELFIELD}, {"L", 'L', 'L', 1, 1, ACT_ADDFIELD}}, true,
       "DROP INDEX T2\nALTER TABLE T SET UNUSED ( B )\n"
       "ALTER TABLE T ADD ( L CHAR(1) DEFAULT 'F' NOT NULL )\n"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetOracleSettings(c.settings);
      tOraSession s(TableScript(c.maxRecno, c.valuesPresent));
      ASSERT_TRUE(s.Connect());
      std::unique_ptr<tTableDefinition> def(TableT());
      tAutoArray<tActionField> acts;
      Fill(acts, c.acts);
      s.Clear();
      EXPECT_EQ(bool(s.conn->AlterTable("T", acts, def.get())), c.ok) << c.what;
      EXPECT_EQ(Changes(s.Journal()), c.ddl) << c.what;
    });
  }
}

// The rules beyond the scratch-column copy: a UUID column keeps its size,
// added UUID columns get their defaults and indexes after the change, the
// cut-and-modify and modify-only actions, and an index over an expression
// (a hidden SYS_NC column) made again with its expression.
TEST(OracleAlter, UUIDsModifiesAndExpressionIndexes) {
  // T3 is (B, UPPER("A")): its second column is hidden and read back.
  const char* exprIndex =
      "row 0 T3|B\nrow 0 T3|SYS_NC00006$\n";
  const char* exprScript =
      "stmt ^SELECT MSGETIDXEXPR\\(:1, :2\\) FROM DUAL$\ntype 1\ncol 1 64 1 E\nrow 0  upper(\"A\") \n";
  struct {
    const char* what;
    const char* maxRecno;
    std::initializer_list<tAct> acts;
    std::string ddl;
    const char* console;  // a line the change prints, or ""
  } cases[] = {
      {"UUID size kept", "100", {{"U", 'C', 'C', 36, 32, ACT_CHGLEN}}, "",
       "[WARN] [ZQALTER] Ignore Change UUID on Table T Field U Size from 36 to 32 byte(s).\n"},
      {"UUID columns added", "100",
       {{"UID1", 'C', 'C', 36, 36, ACT_ADDFIELD},
        {"UID2", 'C', 'C', 36, 36, ACT_ADDFIELD},
        {"NID", 'C', 'C', 16, 16, ACT_ADDFIELD},
        {"NFK", 'C', 'C', 16, 16, ACT_ADDFIELD}},
       std::string(kPar) +
       "ALTER TABLE T ADD ( UID1 RAW(16),UID2 RAW(16),NID CHAR(16) DEFAULT '                ' NOT "
       "NULL,NFK CHAR(16) DEFAULT '                ' NOT NULL )\n"
       "ALTER TABLE T MODIFY  ( UID1 DEFAULT SYS_GUID(),NID DEFAULT SUBSTR(SYS_GUID(),1,16)  )\n"
       "CREATE INDEX T_UID1_UUID ON T(RAWTOHEX(UID1))\n"
       "CREATE INDEX T_UID2_UUID ON T(RAWTOHEX(UID2))\n"
       "CREATE INDEX T_NID_UUID ON T(NID)\nCREATE INDEX T_NFK_UUID ON T(NFK)\n",
       ""},
      {"one UUID column, one modify", "100", {{"UID1", 'C', 'C', 36, 36, ACT_ADDFIELD}},
       std::string(kPar) + "ALTER TABLE T ADD ( UID1 RAW(16) )\nALTER TABLE T MODIFY UID1 DEFAULT SYS_GUID()\n"
       "CREATE INDEX T_UID1_UUID ON T(RAWTOHEX(UID1))\n",
       ""},
      // Cut in place, no scratch column; the index over A comes back.
      {"cut and modify", "100",
       {{"A", 'C', 'C', 5, 3, ACT_ADJCOL}, {"N", 'N', 'N', 10, 10, ACT_NONE},
        {"X", 'C', 'C', 5, 5, ACT_DELFIELD}},
       std::string(kPar) +
           "DROP INDEX T1\nALTER TABLE T SET UNUSED ( X )\nALTER TABLE T NOLOGGING\n"
           " UPDATE  /*+ PARALLEL(2) */ T SET A =  substr(A,1,3)\nALTER TABLE T LOGGING\n"
           "ALTER TABLE T MODIFY A CHAR(3) DEFAULT '   '\n"
           "CREATE INDEX T1 ON T(A,R_E_C_N_O_)\n",
       ""},
      {"cut on an empty table renews", "\\N", {{"A", 'C', 'C', 5, 3, ACT_ADJCOL}},
       std::string(kPar) +
           "ALTER TABLE T SET UNUSED ( A )\nALTER TABLE T ADD ( A CHAR(3) DEFAULT '   ' NOT NULL )\n",
       ""},
      {"modify two", "100",
       {{"A", 'C', 'C', 5, 5, ACT_MODIFY}, {"N", 'N', 'N', 10, 10, ACT_MODIFY}},
       std::string(kPar) + "ALTER TABLE T MODIFY  ( A CHAR(5) DEFAULT '     ',N NUMBER DEFAULT 0.0 )\n",
       ""},
      // The hidden column stands for its expression in the index made again.
      {"expression index", "100", {{"B", 'C', 'C', 5, 8, ACT_CHGLEN}},
       std::string(kPar) +
           "DROP INDEX T2\nDROP INDEX T3\nALTER TABLE T SET UNUSED ( B )\n"
           "ALTER TABLE T ADD ( B CHAR(8) DEFAULT '        ' NOT NULL )\n"
           "CREATE INDEX T2 ON T(B)\nCREATE INDEX T3 ON T(B,UPPER(\"A\"))\n",
       ""},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(std::string(exprScript) + TableScript(c.maxRecno, false, exprIndex));
      ASSERT_TRUE(s.Connect());
      s.conn->SetUUIDFields("UID1");
      s.conn->SetUUIDFields_NC("UID2");
      s.conn->SetNewUUIDFieldsPK("NID");
      s.conn->SetNewUUIDFieldsFK("NFK");
      std::unique_ptr<tTableDefinition> def(TableT());
      def->AddField("U", 'C', 36, 0, true, true);
      def->FindField("U")->SetUUIDType(true);
      tAutoArray<tActionField> acts;
      Fill(acts, c.acts);
      s.Clear();
      tConsoleCapture console;
      EXPECT_TRUE(s.conn->AlterTable("T", acts, def.get())) << c.what;
      EXPECT_EQ(Changes(s.Journal()), c.ddl) << c.what;
      if (*c.console) { EXPECT_TRUE(Has(console.text, c.console)) << c.what << "\n" << console.text; }
      if (std::string(c.what) == "expression index") {
        // Index name and the column's position travel bound.
        EXPECT_TRUE(Has(s.Journal(), "sql=SELECT MSGETIDXEXPR(:1, :2) FROM DUAL\n")) << s.Journal();
        EXPECT_TRUE(Has(Only(s.Journal(), "OCIBindByPos "), "hex=5433\n")) << s.Journal();
      }
    });
  }
}

// With OracleODBC the lookups and checks read their rows as over OCI: a
// view is found, a column holding values is not taken for empty (a grown
// column keeps its values through a scratch column), and the online change
// replays the changes its log holds.
TEST(OracleAlter, ReadsOverODBCSeeTheirRows) {
  RunIsolated([] {
    tStandinFiles odbc("ORACLE");
    SetDBIniValue("ORACLE", "OracleODBC", "1");
    SetDBIniValue("ORACLE", "AlterParallelDegree", "0");
    odbc.Script(
        "when select * from v$version\ncolumns BANNER VARCHAR 80\n"
        "row Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production\n"
        "when SELECT TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID*\ncolumns CODE VARCHAR 64\n"
        "row 35,102,2\n"
        "when SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = :1\ncolumns V VARCHAR 30\n"
        "row V1\n"
        "when SELECT MAX(R_E_C_N_O_) FROM T\ncolumns M INTEGER 10\nrow 100\n"
        "when SELECT /*+  FIRST_ROWS(1) */ A FROM T WHERE A != '     ' AND ROWNUM = 1\n"
        "columns A VARCHAR 10\nrow abc\n"
        "once SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n"
        "columns MAXID INTEGER 10, MINID INTEGER 10\nrow 3|1\n"
        "when SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n"
        "columns MAXID INTEGER 10, MINID INTEGER 10\nrow \\N|\\N\n");
    std::unique_ptr<tOracleConnection> conn(static_cast<tOracleConnection*>(
        GetNewDBConnection("ORACLE", "DB1", "scott", "tiger", false, false)));
    ASSERT_TRUE(conn->Connect()) << conn->LastErrorText().Str();
    EXPECT_TRUE(conn->isView("v1"));
    EXPECT_FALSE(conn->FieldIsEmpty("T", "A != '     '"));
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 10, ACT_CHGLEN}});
    odbc.ClearJournal();
    EXPECT_TRUE(conn->AlterTable("T", acts, def.get())) << conn->LastErrorText().Str();
    std::string s = odbc.Statements();
    EXPECT_TRUE(Has(s, "EXEC ALTER TABLE T RENAME COLUMN A TO TMPC0\n")) << s;
    EXPECT_FALSE(Has(s, "SET UNUSED ( A )")) << s;

    std::unique_ptr<tTableDefinition> fresh(TableT());
    tAutoArray<tActionField> online;
    Fill(online, {{"A", 'C', 'C', 5, 5, ACT_NONE}});
    odbc.ClearJournal();
    conn->AlterStructOnline("T", online, def.get(), fresh.get(), nullptr);
    s = odbc.Statements();
    EXPECT_TRUE(Has(s, "OP = 'I' AND ID <= :1) AND R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM T_NEW )\n"
                       "PARAM 1 C=1 SQL=1 '3'\n"))
        << s;
  });
}

TEST(OracleAlter, FailedCopyPutsTheValuesBackAndTheIndexes) {
  RunIsolated([] {
    SetDBIniValue("ORACLE", "AlterParallelDegree", "0");
    SetDBIniValue("ORACLE", "AfterCreateIndex", "NOLOGGING");
    tOraSession s("stmt ^ UPDATE\nexec -1 1722 ORA-01722: invalid number|\n" + TableScript("100", true));
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 10, 5, ACT_CHGLEN}});
    s.Clear();
    EXPECT_FALSE(s.conn->AlterTable("T", acts, def.get()));
    EXPECT_EQ(Changes(s.Journal()),
              "DROP INDEX T1\nALTER TABLE T RENAME COLUMN A TO TMPC0\n"
              "ALTER TABLE T ADD ( A CHAR(5) DEFAULT '     ' NOT NULL )\n"
              "ALTER TABLE T NOLOGGING\n UPDATE T SET A = substr(TMPC0,1,5)\nALTER TABLE T LOGGING\n"
              "ALTER TABLE T DROP ( A )\nALTER TABLE T RENAME COLUMN TMPC0 TO A\n"
              "CREATE INDEX T1 ON T(A,R_E_C_N_O_)\nALTER INDEX T1 NOLOGGING\n");
  });
  // Names are checked before anything runs.
  RunIsolated([] {
    tOraSession s(TableScript("100", true));
    ASSERT_TRUE(s.Connect());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A;DROP", 'C', 'C', 10, 5, ACT_CHGLEN}});
    s.Clear();
    EXPECT_FALSE(s.conn->AlterTable("T", acts, nullptr));
    EXPECT_FALSE(s.conn->AlterStructure("T", acts, nullptr));
    EXPECT_FALSE(s.conn->AlterTable("T X", acts, nullptr));
    EXPECT_EQ(s.Journal(), "");
  });
}

namespace {
// T's columns after an in-place change, by the statements that ran: each
// column holds a text for its values ("a" for A's, "a'" once converted).
// The injected blocks fail the executions they match; every other
// statement does what it says, and one a real Oracle would refuse (a name
// taken, a column missing) is counted.
struct tColumnsAfter {
  std::map<std::string, std::string> cols{{"A", "a"}, {"B", "b"}, {"N", "n"}, {"X", "x"}};
  int refused = 0;
};

std::vector<std::string> NameList(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    std::stringstream words(piece);
    std::string first;
    words >> first;
    out.push_back(first);
  }
  return out;
}

tColumnsAfter ReplayColumns(const std::string& journal, const std::vector<std::string>& failing) {
  tColumnsAfter r;
  auto& c = r.cols;
  static const std::regex rename("^ALTER TABLE T RENAME COLUMN (\\w+) TO (\\w+)$"),
      drop("^ALTER TABLE T (SET UNUSED|DROP) \\( (.*) \\)$"), add("^ALTER TABLE T ADD \\( (.*) \\)$"),
      update("^ UPDATE T SET (\\w+) = .*(TMPC\\d+)");
  for (const auto& l : Lines(journal)) {
    if (l.rfind("OCIStmtExecute ", 0) != 0) continue;
    const std::string sql = l.substr(l.find(" sql=") + 5);
    bool fails = false;
    for (const auto& f : failing)
      fails = fails || std::regex_search(sql, std::regex(f, std::regex::ECMAScript | std::regex::icase));
    if (fails) continue;
    std::smatch m;
    if (std::regex_search(sql, m, rename)) {
      if (!c.count(m[1]) || c.count(m[2])) { ++r.refused; continue; }
      c[m[2]] = c[m[1]];
      c.erase(m[1]);
    } else if (std::regex_search(sql, m, drop)) {
      for (const auto& n : NameList(m[2])) r.refused += c.erase(n) ? 0 : 1;
    } else if (std::regex_search(sql, m, add)) {
      for (const auto& n : NameList(m[1])) {
        if (c.count(n)) ++r.refused;
        c[n] = "";
      }
    } else if (std::regex_search(sql, m, update)) {
      if (!c.count(m[1]) || !c.count(m[2])) { ++r.refused; continue; }
      c[m[1]] = c[m[2]] + "'";
    }
  }
  return r;
}

// Script blocks that make the statements matching each regex fail.
std::string Busy(const std::vector<std::string>& failing) {
  std::string s;
  for (const auto& f : failing)
    if (!f.empty()) s += "stmt " + f + "\nexec -1 54 ORA-00054: resource busy and acquire with NOWAIT|\n";
  return s;
}

std::string Describe(const std::map<std::string, std::string>& cols) {
  std::string out;
  for (const auto& [n, v] : cols) out += n + "=" + v + " ";
  return out;
}
}  // namespace

// Each statement of an in-place change in turn fails (and, after a failed
// copy, each statement of the undo): never success after a step that
// counts, no statement a real Oracle would refuse, and the old values of
// every kept column stay under its own name or under a column the error
// names.
TEST(OracleAlter, EveryStepFailingKeepsTheValues) {
  using tCols = std::map<std::string, std::string>;
  const tCols before{{"A", "a"}, {"B", "b"}, {"N", "n"}, {"X", "x"}};
  const tCols undone{{"A", "a"}, {"B", "b"}, {"N", "n"}, {"Y", ""}};
  const tCols changed{{"A", "a'"}, {"B", "b'"}, {"N", "n"}, {"Y", ""}};
  struct {
    const char* what;
    std::vector<std::string> failing;  // regexes of the failing statements
    bool ok;
    tCols after;
    const char* error;  // in the answer's text, or ""
  } cases[] = {
      {"nothing fails", {}, true, changed, ""},
      {"highest record number", {"MAX\\(R_E_C_N_O_\\) FROM T$"}, false, before, ""},
      {"index list", {"FROM USER_IND_COLUMNS"}, false, before, ""},
      {"first index drop", {"^DROP INDEX T1$"}, false, before, ""},
      {"second index drop", {"^DROP INDEX T2$"}, false, before, ""},
      {"first rename", {"RENAME COLUMN A TO TMPC0$"}, false, before, ""},
      {"second rename", {"RENAME COLUMN B TO TMPC1$"}, false, before, ""},
      {"removal", {"SET UNUSED \\( X \\)$"}, false, before, ""},
      {"add", {"^ALTER TABLE T ADD"}, false, {{"A", "a"}, {"B", "b"}, {"N", "n"}}, ""},
      {"first copy", {"^ UPDATE T SET A"}, false, undone, ""},
      {"second copy", {"^ UPDATE T SET B"}, false, undone, ""},
      {"NOLOGGING is a hint", {"NOLOGGING$"}, true, changed, ""},
      {"LOGGING is a hint", {"^ALTER TABLE T LOGGING$"}, true, changed, ""},
      {"clean-up of the scratch columns", {"SET UNUSED \\(  TMPC0"}, false,
       {{"A", "a'"}, {"B", "b'"}, {"N", "n"}, {"Y", ""}, {"TMPC0", "a"}, {"TMPC1", "b"}}, ""},
      {"an index made again", {"^CREATE INDEX T1 "}, true, changed, ""},
      {"copy, then the drop of the new columns", {"^ UPDATE T SET A", "^ALTER TABLE T DROP \\("},
       false, {{"A", ""}, {"B", ""}, {"N", "n"}, {"Y", ""}, {"TMPC0", "a"}, {"TMPC1", "b"}},
       "the old values stay in the columns TMPC0 (A), TMPC1 (B)"},
      {"copy, then one rename back", {"^ UPDATE T SET B", "RENAME COLUMN TMPC1 TO B$"}, false,
       {{"A", "a"}, {"N", "n"}, {"Y", ""}, {"TMPC1", "b"}},
       "the old values stay in the columns TMPC1 (B)."},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetOracleSettings("AlterParallelDegree=0;T_B_EMPTY=2");
      tOraSession s(Busy(c.failing) + TableScript("100", true));
      ASSERT_TRUE(s.Connect());
      std::unique_ptr<tTableDefinition> def(TableT());
      tAutoArray<tActionField> acts;
      Fill(acts, {{"A", 'C', 'C', 10, 5, ACT_CHGLEN}, {"B", 'C', 'C', 5, 8, ACT_CHGLEN},
                  {"N", 'N', 'N', 10, 10, ACT_NONE}, {"X", 'C', 'C', 5, 5, ACT_DELFIELD},
                  {"Y", 'L', 'L', 1, 1, ACT_ADDFIELD}});
      s.Clear();
      EXPECT_EQ(bool(s.conn->AlterTable("T", acts, def.get())), c.ok) << c.what;
      const std::string j = s.Journal(), why = s.conn->sDbErrorMessage.Str();
      const tColumnsAfter r = ReplayColumns(j, c.failing);
      EXPECT_EQ(r.refused, 0) << c.what << "\n" << Changes(j);
      EXPECT_EQ(Describe(r.cols), Describe(c.after)) << c.what << "\n" << Changes(j);
      if (*c.error) { EXPECT_TRUE(Has(why, c.error)) << c.what << "\n" << why; }
      // The dropped indexes come back whatever happened.
      if (Has(Changes(j), "DROP INDEX T1\n")) {
        EXPECT_TRUE(Has(Changes(j), "CREATE INDEX T1 ON T(A,R_E_C_N_O_)\nCREATE INDEX T2 ON T(B)\n"))
            << c.what << "\n" << Changes(j);
      }
    });
  }
}

namespace {
// The running-alter status as the monitor reads it, every text kept.
struct tRecordedStatus : tAlterStatus {
  std::vector<std::string> texts;
  explicit tRecordedStatus(tRunningAlterTableList* reg) : tAlterStatus(reg, "T", "DB1") {}
  void SetStatus(const char* text) override {
    texts.emplace_back(text ? text : "");
    tAlterStatus::SetStatus(text);
  }
};
}  // namespace

TEST(OracleAlter, ColumnsAddedWhileInUse) {
  RunIsolated([] {
    tOraSession s(std::string("stmt MAX\\(R_E_C_N_O_\\) FROM T$\ntype 1\ncol 2 22 1 M\nrow 0 5000\n"
                              "stmt FROM ZIX_FIELD\ntype 1\ncol 1 30 1 F\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    std::unique_ptr<tTableDefinition> fresh(TableT());
    fresh->AddField("L", 'L', 1, 0, true, true);
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 5, ACT_NONE}, {"L", 'L', 'L', 1, 1, ACT_ADDFIELD}});
    tRunningAlterTableList running;
    tRecordedStatus status(&running);
    s.Clear();
    EXPECT_TRUE(s.conn->AlterTableAddFields("T", acts, def.get(), fresh.get(), &status));
    const std::string ddl = Changes(s.Journal());
    // Added nullable, the field registry written again for the new letter,
    // then the default.
    EXPECT_TRUE(Has(ddl, "ALTER TABLE T ADD ( L CHAR(1) )\nDELETE FROM ZIX_FIELD")) << ddl;
    EXPECT_TRUE(Has(ddl, "'L', 'L', '1', '0')\nALTER TABLE T MODIFY L CHAR(1) DEFAULT 'F'\n")) << ddl;
    // Existing rows get the default in blocks of 4096 record numbers.
    EXPECT_TRUE(Has(ddl, "UPDATE T SET L = 'F' WHERE L IS NULL  AND R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n"))
        << ddl;
    EXPECT_TRUE(Has(ddl, "AND R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192\n")) << ddl;
    // The states the monitor shows; the default's blocks under their operation.
    std::string seen;
    for (auto& t : status.texts) seen += t + "\n";
    EXPECT_EQ(seen, "PREPARE\nADDCOLUMNS\nADDCONSTRAINTS\nEXECINBLOCKS,4096,5000\nEXECINBLOCKS,8192,5000\n");
    EXPECT_TRUE(Has(running.GetEnvStatus("DB1").Str(), "T,ADJUSTDEFAULT,EXECINBLOCKS,8192,5000;"))
        << running.GetEnvStatus("DB1").Str();
  });
}

// Columns added while the table is in use: the field registry is written
// again only for an added date, number or logical column, and a failed
// step ends the change with false before the steps after it.
TEST(OracleAlter, ColumnsAddedWhileInUseByTypeAndFailedStep) {
  struct {
    const char* what;
    char type;
    std::string failing;  // regex of the failing statement, or ""
    bool ok;
    bool registry;        // the field registry written again
    const char* last;     // the last change statement that runs
    const char* highest = "5000";  // the table's highest record number
  } cases[] = {
      {"text", 'C', "", true, false, "UPDATE T SET F = '     ' WHERE F IS NULL  AND R_E_C_N_O_ > 4096"},
      {"number", 'N', "", true, true, "UPDATE T SET F = 0.0 WHERE F IS NULL  AND R_E_C_N_O_ > 4096"},
      {"date", 'D', "", true, true, "UPDATE T SET F = '     ' WHERE F IS NULL  AND R_E_C_N_O_ > 4096"},
      {"memo: no default to give", 'M', "", true, false, "ALTER TABLE T ADD ( F "},
      {"empty table", 'C', "", true, false, "ALTER TABLE T MODIFY F CHAR(5)", "\\N"},
      {"add", 'N', "^ALTER TABLE T ADD", false, false, "ALTER TABLE T ADD ( F NUMBER )"},
      {"default", 'C', "^ALTER TABLE T MODIFY", false, false, "ALTER TABLE T MODIFY F CHAR(5)"},
      {"highest record number", 'C', "MAX\\(R_E_C_N_O_\\) FROM T$", false, false,
       "ALTER TABLE T MODIFY F CHAR(5)"},
      {"first block", 'C', "^UPDATE T SET F", false, false,
       "UPDATE T SET F = '     ' WHERE F IS NULL  AND R_E_C_N_O_ > 0 AND"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(Busy({c.failing}) + "stmt MAX\\(R_E_C_N_O_\\) FROM T$\ntype 1\ncol 2 22 1 M\nrow 0 " +
                    c.highest + "\nstmt FROM ZIX_FIELD\ntype 1\ncol 1 30 1 F\n" + kOracle19);
      ASSERT_TRUE(s.Connect());
      std::unique_ptr<tTableDefinition> def(TableT());
      std::unique_ptr<tTableDefinition> fresh(TableT());
      fresh->AddField("F", c.type, 5, 0, true, true);
      tAutoArray<tActionField> acts;
      Fill(acts, {{"A", 'C', 'C', 5, 5, ACT_NONE}, {"F", c.type, c.type, 5, 5, ACT_ADDFIELD}});
      s.Clear();
      EXPECT_EQ(bool(s.conn->AlterTableAddFields("T", acts, def.get(), fresh.get(), nullptr)), c.ok)
          << c.what;
      const std::string ddl = Changes(s.Journal());
      EXPECT_EQ(Has(ddl, "DELETE FROM ZIX_FIELD"), c.registry) << c.what << "\n" << ddl;
      const auto lines = Lines(ddl);
      ASSERT_FALSE(lines.empty()) << c.what;
      EXPECT_EQ(lines.back().rfind(c.last, 0), 0u) << c.what << "\n" << ddl;
    });
  }
  // Two columns: one ADD, one MODIFY and one UPDATE for both.
  RunIsolated([] {
    tOraSession s("stmt MAX\\(R_E_C_N_O_\\) FROM T$\ntype 1\ncol 2 22 1 M\nrow 0 10\n"
                  "stmt FROM ZIX_FIELD\ntype 1\ncol 1 30 1 F\n" + std::string(kOracle19));
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"F", 'C', 'C', 2, 2, ACT_ADDFIELD}, {"G", 'N', 'N', 4, 4, ACT_ADDFIELD}});
    s.Clear();
    EXPECT_TRUE(s.conn->AlterTableAddFields("T", acts, def.get(), nullptr, nullptr));
    EXPECT_EQ(Changes(s.Journal()),
              "ALTER TABLE T ADD ( F CHAR(2) , G NUMBER )\n"
              "ALTER TABLE T MODIFY  ( F CHAR(2) DEFAULT '  ',G NUMBER DEFAULT 0.0 )\n"
              "UPDATE T SET F = '  ' , G = 0.0 WHERE F IS NULL  AND G IS NULL  AND R_E_C_N_O_ > 0 AND "
              "R_E_C_N_O_ <= 4096\n");
  });
  // Nothing to add sends nothing; a name that is no identifier is refused
  // before anything runs.
  RunIsolated([] {
    tOraSession s(kOracle19);
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> none, bad;
    Fill(none, {{"A", 'C', 'C', 5, 5, ACT_NONE}});
    Fill(bad, {{"F;DROP", 'C', 'C', 5, 5, ACT_ADDFIELD}});
    s.Clear();
    EXPECT_TRUE(s.conn->AlterTableAddFields("T", none, def.get(), def.get(), nullptr));
    EXPECT_FALSE(s.conn->AlterTableAddFields("T", bad, def.get(), def.get(), nullptr));
    EXPECT_FALSE(s.conn->AlterTableAddFields("T X", none, def.get(), def.get(), nullptr));
    EXPECT_EQ(Changes(s.Journal()), "");
  });
}

namespace {
// The copy's count and highest number as the check before the swap reads
// them; T holds 100 rows up to number 100.
std::string CopyCounts(const char* rows, const char* last) {
  return std::string("stmt COUNT\\(\\*\\) AS TOTAL FROM T_NEW$\ntype 1\ncol 2 22 1 C\nrow 0 ") +
         rows +
         "\nstmt MAX\\(R_E_C_N_O_\\) FROM T_NEW$\ntype 1\ncol 2 22 1 M\nrow 0 " + last +
         "\nstmt COUNT\\(\\*\\) AS TOTAL FROM T$\ntype 1\ncol 2 22 1 C\nrow 0 100\n";
}

std::string RebuildScript(const char* tablesRow, const char* comment,
                          const char* moreIndexRows = "") {
  std::string s = TableScript("100", true, moreIndexRows);
  s = std::string("stmt FROM USER_TABLES\ntype 1\ncol 1 30 1 T\n") + tablesRow +
      "stmt FROM USER_TAB_COMMENTS\ntype 1\ncol 1 30 1 C\nrow 0 " + comment + "\n" +
      "stmt PDML_STATUS\ntype 1\ncol 1 10 1 A\ncol 1 10 1 B\nrow 0 DISABLED|ENABLED\n" +
      CopyCounts("100", "100") + s;
  return s;
}
}  // namespace

// A change that converts data goes to the rebuild by copy when the table's
// key or the general one asks for it; other changes stay in place.
TEST(OracleAlter, ConvertingChangeHandedToTheRebuild) {
  struct {
    const char* settings;
    msuint16 action;
    bool rebuilt;
  } cases[] = {
      {"AlterTableBackup=1", ACT_CHGLEN, true},
      {"AlterTableBackup_T=1", ACT_CHGLEN, true},
      {"AlterTableBackup=1;AlterTableBackup_T=0", ACT_CHGLEN, false},
      {"AlterTableBackup_U=1", ACT_CHGLEN, false},
      {"AlterTableBackup=1", ACT_ADJCOL, true},
      {"AlterTableBackup=1", ACT_DELFIELD, false},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetOracleSettings(c.settings);
      SetDBIniValue("ORACLE", "AlterParallelDegree", "0");
      tOraSession s(RebuildScript("", ""));
      ASSERT_TRUE(s.Connect());
      std::unique_ptr<tTableDefinition> def(TableT());
      tAutoArray<tActionField> acts;
      Fill(acts, {{"A", 'C', 'C', 5, 3, c.action}, {"B", 'C', 'C', 5, 5, ACT_NONE},
                  {"N", 'N', 'N', 10, 10, ACT_NONE}});
      s.Clear();
      EXPECT_TRUE(s.conn->AlterTable("T", acts, def.get())) << c.settings;
      const std::string ddl = Changes(s.Journal());
      EXPECT_EQ(Has(ddl, "CREATE TABLE T_NEW(A CHAR(3) DEFAULT '   ' NOT NULL, B CHAR(5)"), c.rebuilt)
          << c.settings << "\n" << ddl;
      EXPECT_EQ(Has(ddl, "ALTER TABLE T_NEW RENAME TO T\n"), c.rebuilt) << c.settings;
      EXPECT_EQ(Has(ddl, "ALTER TABLE T SET UNUSED") || Has(ddl, "RENAME COLUMN"), !c.rebuilt)
          << c.settings << "\n" << ddl;
    });
  }
}

TEST(OracleRebuild, CopyStatementsByMode) {
  struct {
    const char* what;
    const char* mode;
    const char* degree;
    std::string copy;
  } cases[] = {
      {"direct-path insert", "1", "0",
       "INSERT /*+ APPEND  */ INTO T_NEW(A,B,N,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,S_T_A_M_P_) SELECT "
       "SUBSTR(A,1,3),B,N,D_E_L_E_T_,R_E_C_N_O_,CASE D_E_L_E_T_ WHEN ' ' THEN 0 WHEN '*' THEN "
       "R_E_C_N_O_ END AS R_E_C_D_E_L,S_T_A_M_P_ FROM T\n"},
      {"parallel insert", "1", "4",
       "INSERT /*+ APPEND  PARALLEL(4) */ INTO T_NEW(A,B,N,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,"
       "S_T_A_M_P_) SELECT  /*+ PARALLEL(4) */ SUBSTR(A,1,3),B,N,D_E_L_E_T_,R_E_C_N_O_,CASE "
       "D_E_L_E_T_ WHEN ' ' THEN 0 WHEN '*' THEN R_E_C_N_O_ END AS R_E_C_D_E_L,S_T_A_M_P_ FROM T\n"},
      // The record is typed from the copy: T has no R_E_C_D_E_L_, and its
      // CHAR(5) A would pad the shortened value beyond T_NEW's CHAR(3).
      {"bulk collect", "2", "0",
       "DECLARE\nTYPE TABLE_REC IS RECORD\n(\n  A T_NEW.A%TYPE,\n  B T_NEW.B%TYPE,\n"
       "  N T_NEW.N%TYPE,\n  D_E_L_E_T_    T_NEW.D_E_L_E_T_%TYPE,\n"
       "  R_E_C_N_O_    T_NEW.R_E_C_N_O_%TYPE,\n  R_E_C_D_E_L_  T_NEW.R_E_C_D_E_L_%TYPE\n"
       ",S_T_A_M_P_  T_NEW.S_T_A_M_P_%TYPE\n);\n\n"
       "CURSOR TABLE_CUR\nIS\nSELECT SUBSTR(A,1,3),B,N,D_E_L_E_T_,R_E_C_N_O_,CASE D_E_L_E_T_ WHEN ' ' "
       "THEN 0 WHEN '*' THEN R_E_C_N_O_ END AS R_E_C_D_E_L,S_T_A_M_P_\n FROM T ORDER BY R_E_C_N_O_;\n\n"
       "TYPE TABLE_INS IS TABLE OF TABLE_REC;\n\nTABLE_IDS TABLE_INS;\n\nBEGIN\n\nOPEN TABLE_CUR;\nLOOP\n"
       " FETCH TABLE_CUR BULK COLLECT INTO TABLE_IDS LIMIT 256;\n EXIT WHEN TABLE_IDS.COUNT = 0;\n"
       "FORALL IDX IN 1..TABLE_IDS.COUNT\n  INSERT /*+ APPEND */ INTO T_NEW "
       "(A,B,N,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,S_T_A_M_P_)  VALUES (TABLE_IDS(IDX).A,"
       "TABLE_IDS(IDX).B,TABLE_IDS(IDX).N,TABLE_IDS(IDX).D_E_L_E_T_,TABLE_IDS(IDX).R_E_C_N_O_,"
       "TABLE_IDS(IDX).R_E_C_D_E_L_,TABLE_IDS(IDX).S_T_A_M_P_);\n COMMIT;\nEND LOOP;\n"
       "CLOSE TABLE_CUR;\nEND;\n"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue("ORACLE", "AlterAppendMode", c.mode);
      SetDBIniValue("ORACLE", "AlterParallelDegree", c.degree);
      tOraSession s(RebuildScript("", ""));
      ASSERT_TRUE(s.Connect());
      std::unique_ptr<tTableDefinition> def(TableT());
      def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
      def->SetAutoRecno(true);
      tAutoArray<tActionField> acts;
      Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL},
                  {"B", 'C', 'C', 5, 5, ACT_NONE},
                  {"N", 'N', 'N', 10, 10, ACT_NONE},
                  {"X", 'C', 'C', 5, 5, ACT_DELFIELD},
                  {"Y", 'C', 'C', 5, 5, ACT_ADDFIELD}});
      s.Clear();
      EXPECT_TRUE(s.conn->AlterStructure("T", acts, def.get())) << c.what;
      const std::string j = s.Journal();
      const std::string ddl = Changes(j);
      EXPECT_TRUE(Has(ddl, "CREATE TABLE T_NEW(A CHAR(3) DEFAULT '   ' NOT NULL, B CHAR(5) DEFAULT "
                           "'     ' NOT NULL, N NUMBER DEFAULT 0.0 NOT NULL, Y CHAR(5) DEFAULT '     ' "
                           "NOT NULL, D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ NUMBER "
                           "DEFAULT 0.0 NOT NULL, R_E_C_D_E_L_ NUMBER DEFAULT 0.0 NOT NULL, "
                           "S_T_A_M_P_ TIMESTAMP DEFAULT SYS_EXTRACT_UTC(SYSTIMESTAMP) , CONSTRAINT "
                           "T_NEW_PK PRIMARY KEY (R_E_C_N_O_) )\nALTER TABLE T_NEW NOLOGGING\n"))
          << ddl;
      EXPECT_TRUE(Has(j, "sql=" + c.copy)) << j;
      EXPECT_TRUE(Has(ddl, "CREATE INDEX T1_NEW ON T_NEW(A,R_E_C_N_O_)\n"
                           "CREATE INDEX T2_NEW ON T_NEW(B)\n"
                           "DROP TABLE T\n"))
          << ddl;
      EXPECT_TRUE(Has(ddl, "ALTER TABLE T_NEW RENAME TO T\nALTER INDEX T_NEW_PK RENAME TO T_PK\n"
                           "ALTER TABLE T RENAME CONSTRAINT T_NEW_PK TO T_PK\n"))
          << ddl;
      EXPECT_TRUE(Has(ddl, "CREATE SEQUENCE T_SEQ START WITH 101\n")) << ddl;
      EXPECT_TRUE(Has(ddl, "ALTER TABLE T LOGGING\n")) << ddl;
      if (std::string(c.degree) == "4") {
        EXPECT_TRUE(Has(s.Journal(), "sql=ALTER SESSION ENABLE PARALLEL DML")) << ddl;
      }
    });
  }
}

TEST(OracleRebuild, LeftoversAndAFailedDrop) {
  struct {
    const char* what;
    const char* comment;     // of the leftover T_BKP
    const char* drop;        // script for DROP TABLE T
    bool ok;
    std::vector<std::string> present, absent;
  } cases[] = {
      // USER_TABLES answers for T_BKP and T_NEW alike on the stand-in.
      {"marked backup, leftover copy", "copied back", "", false, {"DROP TABLE T_BKP\n"},
       {"CREATE TABLE T_NEW"}},
      {"unmarked backup is kept", "", "", false, {}, {"DROP TABLE T_BKP", "CREATE TABLE T_NEW"}},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(RebuildScript("row 0 X\n", c.comment));
      ASSERT_TRUE(s.Connect());
      std::unique_ptr<tTableDefinition> def(TableT());
      tAutoArray<tActionField> acts;
      Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL}});
      s.Clear();
      EXPECT_EQ(bool(s.conn->AlterStructure("T", acts, def.get())), c.ok) << c.what;
      const std::string ddl = Changes(s.Journal());
      for (auto& p : c.present) EXPECT_TRUE(Has(ddl, p)) << c.what << "\n" << ddl;
      for (auto& a : c.absent) EXPECT_FALSE(Has(ddl, a)) << c.what << "\n" << ddl;
      const std::string why = s.conn->sDbErrorMessage.Str();
      EXPECT_TRUE(Has(why, std::string(c.comment).empty() ? "holds the only copy"
                                                          : "PREVIOUS TABLE T_NEW ALREADY EXIST"))
          << why;
    });
  }
  // A refused drop of the old table keeps its numbering and stamp triggers.
  RunIsolated([] {
    tOraSession s("stmt ^DROP TABLE T$\nexec -1 54 ORA-00054: resource busy|\n"
                  "stmt FROM USER_TRIGGERS\ntype 1\ncol 1 30 1 N\nrow 0 T_BIR\n"
                  "stmt FROM USER_SEQUENCES\ntype 1\ncol 1 30 1 N\nrow 0 T_SEQ\n" +
                  RebuildScript("", ""));
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL}});
    s.Clear();
    EXPECT_FALSE(s.conn->AlterStructure("T", acts, def.get()));
    const std::string ddl = Changes(s.Journal());
    EXPECT_TRUE(Has(ddl, "DROP TABLE T\n")) << ddl;
    EXPECT_FALSE(Has(ddl, "DROP TRIGGER")) << ddl;
    EXPECT_FALSE(Has(ddl, "DROP SEQUENCE")) << ddl;
    EXPECT_FALSE(Has(ddl, "RENAME TO T\n")) << ddl;
  });
}

namespace {
// Where T's 100 rows are after a rebuild, by the statements that ran: the
// injected block fails the executions it matches (at most `times` of them,
// all when times is 0), every other statement does what it says.
struct tRowsAfter {
  int table = 100, copy = -1;  // rows in T and in T_NEW; -1: no such table
  bool droppedUnchecked = false;
};

tRowsAfter Replay(const std::string& journal, const std::string& failing, int times, int copied) {
  tRowsAfter r;
  const std::regex fails(failing, std::regex::ECMAScript | std::regex::icase);
  bool countedCopy = false, maxOfCopy = false;
  int failed = 0;
  const std::string exec = "OCIStmtExecute ";
  for (const auto& l : Lines(journal)) {
    if (l.rfind(exec, 0) != 0) continue;
    const size_t at = l.find(" sql=");
    const std::string sql = l.substr(at + 5);
    if (!failing.empty() && std::regex_search(sql, fails) && (times == 0 || failed < times)) {
      ++failed;
      continue;
    }
    if (sql.rfind("CREATE TABLE T_NEW", 0) == 0) r.copy = 0;
    if (sql.rfind("INSERT /*+ APPEND", 0) == 0 || sql.rfind("DECLARE", 0) == 0) r.copy = copied;
    if (sql == "SELECT COUNT(*) AS TOTAL FROM T_NEW") countedCopy = true;
    if (sql == "SELECT MAX(R_E_C_N_O_) FROM T_NEW") maxOfCopy = true;
    if (sql == "DROP TABLE T") {
      r.droppedUnchecked = !(countedCopy && maxOfCopy);
      r.table = -1;
    }
    if (sql == "ALTER TABLE T_NEW RENAME TO T") {
      r.table = r.copy;
      r.copy = -1;
    }
  }
  return r;
}
}  // namespace

// Each statement of the rebuild in turn fails (or the copy comes up short):
// the answer is an error naming T and the step, never success, the table
// is never dropped before the copy was counted, and T's rows stay whole in
// T or, once T is gone, in T_NEW.
TEST(OracleRebuild, EveryStepFailingLosesNoRow) {
  struct {
    const char* what;
    const char* mode;
    std::string failing;  // regex of the failing statement; empty: none
    int times;            // failing executions, 0 all
    const char* copyRows; // what the copy holds and its count answers
    const char* copyLast;
    bool ok;
    const char* error;    // in the answer's text
    const char* rowsIn;   // "T" or "T_NEW"
    std::vector<std::string> present, absent;  // statements after it
    const char* alsoFails = "";  // regex of a statement the database refuses anyway
  } cases[] = {
      {"creation of the copy", "1", "^CREATE TABLE T_NEW", 0, "100", "100", false,
       "of T - the creation of T_NEW failed; T is unchanged [Error : 4021 - ORA-04021: timeout "
       "occurred while waiting to lock object]", "T", {}, {"DROP TABLE T\n"}},
      {"NOLOGGING", "1", "^ALTER TABLE T_NEW NOLOGGING", 0, "100", "100", false,
       "NOLOGGING of T_NEW failed; T is unchanged and T_NEW is left", "T", {},
       {"INSERT", "DROP TABLE T\n"}},
      {"direct-path insert", "1", "^INSERT /\\*\\+ APPEND", 0, "100", "100", false,
       "the copy of the rows into T_NEW failed; T is unchanged and T_NEW is left", "T", {},
       {"CREATE INDEX", "DROP TABLE T\n"}},
      {"bulk-collect block", "2", "^DECLARE", 0, "100", "100", false,
       "the copy of the rows into T_NEW failed", "T", {}, {"DROP TABLE T\n"}},
      {"unique index", "1", "^CREATE UNIQUE INDEX T_UNQ_NEW", 0, "100", "100", false,
       "the unique index of T_NEW failed", "T", {}, {"DROP TABLE T\n"}},
      {"an ordinary index is left out", "1", "^CREATE INDEX T1_NEW", 0, "100", "100", true, "",
       "T", {"CREATE INDEX T2_NEW", "ALTER TABLE T LOGGING\n"}, {}},
      {"count of the copy", "1", "COUNT\\(\\*\\) AS TOTAL FROM T_NEW$", 0, "100", "100", false,
       "the count of the rows in T_NEW failed", "T", {}, {"DROP TABLE T\n"}},
      {"highest number of the copy", "1", "MAX\\(R_E_C_N_O_\\) FROM T_NEW$", 0, "100", "100",
       false, "the count of the rows in T_NEW failed", "T", {}, {"DROP TABLE T\n"}},
      {"copy short of a row", "1", "", 0, "99", "100", false,
       "the check of the copy (T_NEW holds 99 rows up to number 100, T 100 up to 100) failed; T "
       "is unchanged and T_NEW is left",
       "T", {}, {"DROP TABLE T\n"}},
      {"copy short of the last number", "1", "", 0, "100", "99", false,
       "T_NEW holds 100 rows up to number 99", "T", {}, {"DROP TABLE T\n"}},
      // The old table keeps its unique index's name: renaming the copy's
      // to it fails too, and the drop's error stays the answer.
      {"drop of the table", "1", "^DROP TABLE T$", 0, "100", "100", false,
       "the drop of the old table failed; T is unchanged and T_NEW is left", "T", {},
       {"RENAME TO T\n", "DROP TRIGGER", "CREATE SEQUENCE"}, "^ALTER INDEX T_UNQ_NEW RENAME"},
      {"rename of the copy, twice", "1", "^ALTER TABLE T_NEW RENAME TO T$", 0, "100", "100", false,
       "the rename of T_NEW failed; its rows are in T_NEW: rename it to T", "T_NEW",
       {"ALTER TABLE T_NEW LOGGING\n"}, {"CREATE SEQUENCE", "ALTER TABLE T LOGGING"}},
      {"rename of the copy, once", "1", "^ALTER TABLE T_NEW RENAME TO T$", 1, "100", "100", true,
       "", "T", {"ALTER INDEX T_NEW_PK RENAME TO T_PK\n", "CREATE SEQUENCE T_SEQ START WITH 101\n"},
       {}},
      {"rename of the key's index", "1", "^ALTER INDEX T_NEW_PK RENAME", 0, "100", "100", false,
       "the rename of the primary key failed; T holds its rows; its primary key keeps the name "
       "T_NEW_PK",
       "T", {"CREATE SEQUENCE T_SEQ START WITH 101\n", "ALTER TABLE T LOGGING\n"},
       {"RENAME CONSTRAINT"}},
      {"rename of the key", "1", "RENAME CONSTRAINT T_NEW_PK", 0, "100", "100", false,
       "the rename of the primary key failed", "T",
       {"CREATE SEQUENCE T_SEQ START WITH 101\n", "ALTER TABLE T LOGGING\n"}, {}},
      {"numbering sequence", "1", "^CREATE SEQUENCE T_SEQ", 0, "100", "100", false,
       "the numbering of the rebuilt table failed; T holds its rows in the new structure", "T", {},
       {"ALTER TABLE T LOGGING"}},
      {"numbering trigger", "1", "^CREATE OR REPLACE TRIGGER T_BIR", 0, "100", "100", false,
       "the numbering of the rebuilt table failed", "T", {}, {}},
      {"LOGGING", "1", "^ALTER TABLE T LOGGING$", 0, "100", "100", false,
       "LOGGING of the rebuilt table failed; T holds its rows", "T", {}, {}},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue("ORACLE", "AlterAppendMode", c.mode);
      std::string inject;
      if (!c.failing.empty()) {
        inject = "stmt " + c.failing + "\n";
        if (c.times) inject += "times " + std::to_string(c.times) + "\n";
        inject += "exec -1 4021 ORA-04021: timeout occurred while waiting to lock object|\n";
      }
      if (*c.alsoFails)
        inject += std::string("stmt ") + c.alsoFails + "\nexec -1 955 ORA-00955: name is already "
                  "used by an existing object|\n";
      tOraSession s(inject + CopyCounts(c.copyRows, c.copyLast) +
                    RebuildScript("", "", "row 0 T_UNQ|A\n"));
      ASSERT_TRUE(s.Connect());
      std::unique_ptr<tTableDefinition> def(TableT());
      def->SetAutoRecno(true);
      tAutoArray<tActionField> acts;
      Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL}, {"B", 'C', 'C', 5, 5, ACT_NONE},
                  {"N", 'N', 'N', 10, 10, ACT_NONE}});
      s.Clear();
      EXPECT_EQ(bool(s.conn->AlterStructure("T", acts, def.get())), c.ok) << c.what;
      const std::string j = s.Journal(), why = s.conn->sDbErrorMessage.Str();
      if (!c.ok) { EXPECT_TRUE(Has(why, c.error)) << c.what << "\n" << why; }
      const tRowsAfter r = Replay(j, c.failing, c.times, atoi(c.copyRows));
      EXPECT_FALSE(r.droppedUnchecked) << c.what;
      EXPECT_EQ(std::string(c.rowsIn) == "T" ? r.table : r.copy, 100) << c.what;
      // The statements after the failing one.
      std::string ddl;
      const std::regex fails(c.failing.empty() ? "^$" : c.failing,
                             std::regex::ECMAScript | std::regex::icase);
      bool after = c.failing.empty();
      for (const auto& l : Lines(Changes(j))) {
        if (after) ddl += l + "\n";
        after = after || std::regex_search(l, fails);
      }
      if (!after) ddl = Changes(j);  // a failing lookup: all of them
      for (auto& p : c.present) EXPECT_TRUE(Has(ddl, p)) << c.what << ": " << p << "\n" << ddl;
      for (auto& a : c.absent) EXPECT_FALSE(Has(ddl, a)) << c.what << ": " << a << "\n" << ddl;
    });
  }
}

namespace {
// The names a text lists between open and close, split at commas, each
// trimmed and without the prefix.
std::vector<std::string> Listed(const std::string& text, const std::string& open,
                                const std::string& close, const std::string& prefix = "") {
  std::vector<std::string> out;
  const size_t from = text.find(open);
  if (from == std::string::npos) return out;
  const size_t start = from + open.size(), end = text.find(close, start);
  std::stringstream in(text.substr(start, end - start));
  for (std::string n; std::getline(in, n, ',');) {
    n.erase(0, n.find_first_not_of(" \n"));
    n.erase(n.find_last_not_of(" \n") + 1);
    if (n.rfind(prefix, 0) == 0) n.erase(0, prefix.size());
    out.push_back(n.substr(0, n.find_first_of(" \n")));
  }
  return out;
}
}  // namespace

// How each changed column is read from the old table (a renewed one is
// not read), the parallel session, the old table's numbering dropped once
// it is gone, and the copy's indexes renamed to the table's.
TEST(OracleRebuild, ConvertedColumnsNumberingAndIndexNames) {
  RunIsolated([] {
    SetDBIniValue("ORACLE", "AlterAppendMode", "1");
    SetDBIniValue("ORACLE", "AlterParallelDegree", "4");
    tOraSession s("stmt FROM USER_TRIGGERS\ntype 1\ncol 1 30 1 N\nrow 0 T_BIR\n"
                  "stmt FROM USER_SEQUENCES\ntype 1\ncol 1 30 1 N\nrow 0 T_SEQ\n"
                  "stmt FROM USER_INDEXES\ntype 1\ncol 1 30 1 I\nrow 0 T1_NEW\n" +
                  RebuildScript("", "", "row 0 T_UNQ|A\n"));
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"N", 'N', 'C', 10, 10, ACT_BKPCOL}, {"B", 'C', 'M', 5, 11, ACT_BKPCOL},
                {"M", 'C', 'M', 5, 10, ACT_BKPCOL}, {"A", 'C', 'C', 5, 8, ACT_BKPCOL},
                {"R", 'N', 'C', 5, 5, ACT_RENEW}});
    s.Clear();
    tConsoleCapture console;
    EXPECT_TRUE(s.conn->AlterStructure("T", acts, def.get())) << s.conn->sDbErrorMessage.Str();
    const std::string ddl = Changes(s.Journal());
    EXPECT_TRUE(Has(ddl, "INSERT /*+ APPEND  PARALLEL(4) */ INTO T_NEW(N,B,M,A,D_E_L_E_T_,R_E_C_N_O_,"
                         "R_E_C_D_E_L_) SELECT  /*+ PARALLEL(4) */ TO_CHAR( CAST ( N AS INTEGER ) ), "
                         "TO_CLOB( RTRIM( B ) || CHR(0) ) , UTL_RAW.CAST_TO_RAW( RTRIM( M ) || CHR(0) ) "
                         ",RPAD( A , 8),D_E_L_E_T_,R_E_C_N_O_,CASE D_E_L_E_T_ WHEN ' ' THEN 0 WHEN '*' "
                         "THEN R_E_C_N_O_ END AS R_E_C_D_E_L FROM T\n"))
        << ddl;
    // The copy's indexes take the table's index names.
    EXPECT_TRUE(Has(ddl, "ALTER INDEX T_UNQ_NEW RENAME TO T_UNQ\nALTER INDEX T1_NEW RENAME TO T1\n"))
        << ddl;
    EXPECT_TRUE(Has(console.text, "[INFO] ::AlterTable() Initial PDML_STATUS is [DISABLED]\n"
                                  "[INFO] ::AlterTable() Initial PDDL_STATUS is [ENABLED]\n"))
        << console.text;
    EXPECT_TRUE(Has(console.text, "[INFO] ::AlterTable() Current PDML_STATUS is [DISABLED]\n"))
        << console.text;
    // Parallel DML and DDL for the session; the old table's numbering goes
    // once the table is gone, before the copy takes its name.
    EXPECT_TRUE(Has(ddl, "ALTER SESSION ENABLE PARALLEL DML\nALTER SESSION ENABLE PARALLEL DDL\n"))
        << ddl;
    const size_t drop = ddl.find("DROP TABLE T\n"), rename = ddl.find("ALTER TABLE T_NEW RENAME TO T\n");
    for (const char* gone : {"DROP TRIGGER T_BIR\n", "DROP SEQUENCE T_SEQ\n"}) {
      const size_t at = ddl.find(gone);
      EXPECT_TRUE(at != std::string::npos && drop < at && at < rename) << gone << "\n" << ddl;
    }
  });
}

// Tibero reads fields of records in FORALL whatever its version.
TEST(OracleRebuild, TiberoTakesTheBulkCollectBlock) {
  RunIsolated([] {
    SetDBIniValue("ORACLE", "AlterAppendMode", "2");
    SetDBIniValue("TIBERO", "AlterAppendMode", "2");
    tOraSession s(std::string(kTibero7) + RebuildScript("", ""), "TIBERO");
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL}});
    s.Clear();
    EXPECT_TRUE(s.conn->AlterStructure("T", acts, def.get())) << s.conn->sDbErrorMessage.Str();
    EXPECT_TRUE(Has(s.Journal(), "sql=DECLARE\n")) << s.Journal();
  });
}

// In the bulk-collect block, with and without the stamp and insertion-date
// columns, the copy's columns, the record's fields, the columns inserted and
// the values given are the same names in the same order.
TEST(OracleRebuild, BlockRecordMatchesItsInsert) {
  for (bool stamp : {false, true})
    for (bool insdt : {false, true})
      RunIsolated([&] {
        SCOPED_TRACE(std::string(stamp ? "stamp " : "") + (insdt ? "insertion date" : ""));
        SetDBIniValue("ORACLE", "AlterAppendMode", "2");
        tOraSession s(RebuildScript("", ""));
        ASSERT_TRUE(s.Connect());
        std::unique_ptr<tTableDefinition> def(TableT());
        if (stamp) def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
        if (insdt) def->AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
        tAutoArray<tActionField> acts;
        Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL}, {"B", 'C', 'C', 5, 5, ACT_NONE}});
        s.Clear();
        EXPECT_TRUE(s.conn->AlterStructure("T", acts, def.get()));
        const std::string j = s.Journal();
        const size_t at = j.find("sql=DECLARE\n");
        ASSERT_NE(at, std::string::npos) << j;
        const std::string block = j.substr(at, j.find("END;\n", at) - at);
        const size_t open = block.find("RECORD\n(\n") + 9;
        std::vector<std::string> fields;
        for (const auto& l : Lines(block.substr(open, block.find(");", open) - open))) {
          std::stringstream words(l[0] == ',' ? l.substr(1) : l);
          std::string w;
          if (words >> w) fields.push_back(w);
        }
        std::vector<std::string> want{"A", "B", "D_E_L_E_T_", "R_E_C_N_O_", "R_E_C_D_E_L_"};
        if (stamp) want.push_back("S_T_A_M_P_");
        if (insdt) want.push_back("I_N_S_D_T_");
        EXPECT_EQ(fields, want) << block;
        const std::string ddl = Changes(j);
        const size_t made = ddl.find("CREATE TABLE T_NEW(");
        ASSERT_NE(made, std::string::npos) << ddl;
        const std::string create = ddl.substr(made, ddl.find('\n', made) - made);
        for (const auto& w : want) { EXPECT_TRUE(Has(create, w + " ")) << w << "\n" << create; }
        EXPECT_EQ(Listed(block, "INTO T_NEW (", ")"), want) << block;
        EXPECT_EQ(Listed(block, "VALUES (", ");", "TABLE_IDS(IDX)."), want) << block;
        EXPECT_FALSE(Has(ddl, "T_UNQ")) << "no unique index\n" << ddl;
      });
}

// A table whose copy's name would be no identifier is refused before
// anything runs.
TEST(OracleRebuild, CopyNameThatIsNoIdentifier) {
  RunIsolated([] {
    tOraSession s(RebuildScript("", ""));
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL}});
    const std::string longest(126, 'T');
    s.Clear();
    EXPECT_FALSE(s.conn->AlterStructure(longest.c_str(), acts, def.get()));
    EXPECT_TRUE(Has(s.conn->sDbErrorMessage.Str(), "Invalid object name [" + longest + "_NEW]"))
        << s.conn->sDbErrorMessage.Str();
    EXPECT_EQ(Changes(s.Journal()), "");
  });
}

// A copy short of a row after an index was left out: the answer says what
// differs and cites no database error, the index's included.
TEST(OracleRebuild, ShortCopyCitesNoEarlierError) {
  RunIsolated([] {
    tOraSession s("stmt ^CREATE INDEX T1_NEW\nexec -1 1652 ORA-01652: unable to extend temp segment|\n" +
                  CopyCounts("99", "100") + RebuildScript("", ""));
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL}});
    s.Clear();
    EXPECT_FALSE(s.conn->AlterStructure("T", acts, def.get()));
    const std::string why = s.conn->sDbErrorMessage.Str();
    EXPECT_TRUE(Has(why, "T_NEW holds 99 rows up to number 100")) << why;
    EXPECT_FALSE(Has(why, "ORA-01652")) << why;
  });
}

// The bulk-collect block reads fields of records in FORALL, which Oracle
// 10 refuses: there the rebuild is refused before anything is made.
TEST(OracleRebuild, BulkCollectNeedsOracle11) {
  RunIsolated([] {
    SetDBIniValue("ORACLE", "AlterAppendMode", "2");
    tOraSession s("stmt ^select \\* from v\\$version\ntype 1\ncol 1 80 1 BANNER\n"
                  "row 0 Oracle Database 10g Enterprise Edition Release 10.2.0.1.0 - Prod\n" +
                  RebuildScript("", ""));
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> def(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_BKPCOL}});
    s.Clear();
    EXPECT_FALSE(s.conn->AlterStructure("T", acts, def.get()));
    EXPECT_TRUE(Has(s.conn->sDbErrorMessage.Str(), "AlterAppendMode 2 needs Oracle 11 or later, "
                                                   "the server is version 10"))
        << s.conn->sDbErrorMessage.Str();
    EXPECT_EQ(Changes(s.Journal()), "");
  });
}

namespace {
// The log holds three changes on the first pass, none afterwards.
std::string OnlineScript(const char* replayExec, const char* moreIndexRows = "") {
  return std::string("stmt MAX\\(ID\\)\ntimes 1\ntype 1\ncol 2 22 1 X\ncol 2 22 1 N\nrow 0 3|1\n"
                     "stmt MAX\\(ID\\)\ntype 1\ncol 2 22 1 X\ncol 2 22 1 N\nrow 0 \\N|\\N\n"
                     "stmt OP = 'U'\ntype 1\ncol 2 22 1 R\nrow 0 7\n"
                     "stmt ^UPDATE T_NEW D SET\n") +
         replayExec + "\n" + TableScript("5000", true, moreIndexRows);
}
}  // namespace

TEST(OracleOnline, PassesReplayTheLogAndSwap) {
  RunIsolated([] {
    tOraSession s(OnlineScript("exec 0"));
    ASSERT_TRUE(s.Connect());
    tRecordLockServer engine;
    s.conn->SetLockEngine(&engine);
    std::unique_ptr<tTableDefinition> def(TableT());
    def->AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
    std::unique_ptr<tTableDefinition> fresh(TableT());
    fresh->GetField(0)->SetLen(3);
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 3, ACT_CHGLEN}, {"B", 'C', 'N', 5, 10, ACT_CHGTYPE},
                {"N", 'N', 'C', 10, 10, ACT_CHGTYPE}});
    s.Clear();
    EXPECT_TRUE(s.conn->AlterStructOnline("T", acts, def.get(), fresh.get(), nullptr));
    const std::string j = s.Journal();
    const std::string ddl = Changes(j);
    // Log ids from a sequence and a trigger, which every admitted version has.
    EXPECT_TRUE(Has(ddl, "CREATE TABLE T_LOGOP ( RECNO NUMBER , OP CHAR(1) , ID NUMBER )\n"
                         "CREATE SEQUENCE T_LOGSQ\nCREATE OR REPLACE TRIGGER T_LOGID\n"))
        << ddl;
    EXPECT_TRUE(Has(j, "sql=CREATE OR REPLACE TRIGGER T_LOGID\nBEFORE INSERT ON T_LOGOP\n"
                       "FOR EACH ROW\nBEGIN\n  SELECT T_LOGSQ.NEXTVAL INTO :NEW.ID FROM DUAL;\n"
                       "END;\n"))
        << j;
    EXPECT_TRUE(Has(ddl, "DROP TABLE T_LOGOP\nDROP SEQUENCE T_LOGSQ\n")) << ddl;
    EXPECT_TRUE(Has(j, "sql=CREATE OR REPLACE TRIGGER T_ILOG \nAFTER INSERT ON T\nFOR EACH ROW\nBEGIN\n"
                       "  INSERT INTO T_LOGOP( RECNO , OP ) VALUES ( :NEW.R_E_C_N_O_ , 'I' );\nEND;\n"))
        << j;
    EXPECT_TRUE(Has(j, "AFTER DELETE ON T\nFOR EACH ROW\nBEGIN\n"
                       "  INSERT INTO T_LOGOP( RECNO , OP ) VALUES ( :OLD.R_E_C_N_O_ , 'D' );\n"))
        << j;
    const std::string copy =
        "INSERT INTO T_NEW(A,N,R_E_C_N_O_,D_E_L_E_T_,I_N_S_D_T_) SELECT SUBSTR(A,1,3),TO_CHAR(CAST( N "
        "AS INTEGER )),R_E_C_N_O_,D_E_L_E_T_,I_N_S_D_T_ FROM T";
    EXPECT_TRUE(Has(ddl, copy + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n")) << ddl;
    EXPECT_TRUE(Has(ddl, copy + " WHERE R_E_C_N_O_ IN ( SELECT RECNO FROM T_LOGOP WHERE OP = 'I' "
                                "AND ID <= :1) AND R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM T_NEW )\n"))
        << ddl;
    EXPECT_TRUE(Has(ddl, "UPDATE T_NEW D SET ( A,N,D_E_L_E_T_ ) = ( SELECT substr(O.A,1,3),"
                         "TO_CHAR(CAST( O.N AS INTEGER )),O.D_E_L_E_T_  FROM T O  WHERE  "
                         "O.R_E_C_N_O_  = :1)  WHERE D.R_E_C_N_O_ = :2 AND EXISTS ( SELECT 1 FROM T "
                         "WHERE R_E_C_N_O_ = :3) \n"))
        << ddl;
    // The record number of the logged update is bound three times.
    EXPECT_TRUE(Has(j, "  row=0 pos=3 hex=37")) << j;
    EXPECT_TRUE(Has(ddl, "DELETE FROM T_NEW WHERE R_E_C_N_O_ IN ( SELECT RECNO FROM T_LOGOP WHERE OP "
                         "= 'D' AND ID <= :1 )\nDELETE FROM T_LOGOP WHERE ID <= :1\n"))
        << ddl;
    EXPECT_TRUE(Has(ddl, "CREATE INDEX T1_NEW ON T_NEW(A,R_E_C_N_O_)\n")) << ddl;
    EXPECT_TRUE(Has(ddl, "DROP TABLE T\n")) << ddl;
    EXPECT_TRUE(Has(ddl, "ALTER TABLE T_NEW RENAME TO T\nALTER INDEX T_NEW_PK RENAME TO T_PK\n"
                         "ALTER TABLE T RENAME CONSTRAINT T_NEW_PK TO T_PK\n"))
        << ddl;
    EXPECT_TRUE(Has(ddl, "DROP TABLE T_LOGOP\n")) << ddl;
    // The exclusive open was taken and given back.
    EXPECT_TRUE(engine.SetOpen(mshandleT(99), def->Hash(), def->FullName(), true, 0));
  });
}

TEST(OracleOnline, RefusalsAndAFailedReplay) {
  RunIsolated([] {
    tOraSession s(OnlineScript("exec -1 1 ORA-00001: unique constraint violated|"));
    ASSERT_TRUE(s.Connect());
    tRecordLockServer engine;
    s.conn->SetLockEngine(&engine);
    std::unique_ptr<tTableDefinition> def(TableT());
    std::unique_ptr<tTableDefinition> fresh(TableT());
    tAutoArray<tActionField> acts;
    Fill(acts, {{"A", 'C', 'C', 5, 5, ACT_NONE}});
    s.Clear();
    EXPECT_FALSE(s.conn->AlterStructOnline("T", acts, def.get(), fresh.get(), nullptr));
    const std::string ddl = Changes(s.Journal());
    EXPECT_TRUE(Has(ddl, "UPDATE T_NEW D SET")) << ddl;
    EXPECT_FALSE(Has(ddl, "DROP TABLE T\n")) << ddl;
    EXPECT_FALSE(Has(ddl, "RENAME")) << ddl;
    // A temporary table is refused before anything runs.
    s.Clear();
    EXPECT_FALSE(s.conn->AlterStructOnline("#TMP1", acts, def.get(), fresh.get(), nullptr));
    EXPECT_TRUE(Has(s.conn->sDbErrorMessage.Str(), "Unable to Alter Temporary Table Structure"));
    EXPECT_EQ(s.Journal(), "");
  });
}

namespace {
struct tOnlineRun {
  bool ok = false;
  std::string ddl, error;  // the statements that change something; the answer's text
  bool released = false;   // the exclusive open was given back
};

// The online change of T keeping A, on a session of script with a lock engine.
tOnlineRun RunOnline(const std::string& script, tTableDefinition* def) {
  tOnlineRun r;
  tOraSession s(script);
  if (!s.Connect()) {
    ADD_FAILURE() << "no session";
    return r;
  }
  tRecordLockServer engine;
  s.conn->SetLockEngine(&engine);
  std::unique_ptr<tTableDefinition> fresh(new tTableDefinition(*def));
  tAutoArray<tActionField> acts;
  Fill(acts, {{"A", 'C', 'C', 5, 5, ACT_NONE}});
  s.Clear();
  r.ok = s.conn->AlterStructOnline("T", acts, def, fresh.get(), nullptr);
  r.error = s.conn->sDbErrorMessage.Str();
  r.ddl = Changes(s.Journal());
  r.released = engine.SetOpen(mshandleT(99), def->Hash(), def->FullName(), true, 0);
  return r;
}
}  // namespace

// A row marked deleted, recalled or stamped during the copy: the replayed
// update brings its R_E_C_D_E_L_ and S_T_A_M_P_ with its values, as the copy
// insert does.
TEST(OracleOnline, ReplayedUpdateCarriesTheDeletionMarkAndStamp) {
  RunIsolated([] {
    std::unique_ptr<tTableDefinition> def(TableT());
    def->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
    const tOnlineRun r = RunOnline(OnlineScript("exec 0"), def.get());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(Has(r.ddl, "INSERT INTO T_NEW(A,R_E_C_N_O_,D_E_L_E_T_,R_E_C_D_E_L_,S_T_A_M_P_) SELECT "
                           "A,R_E_C_N_O_,D_E_L_E_T_,R_E_C_D_E_L_,S_T_A_M_P_ FROM T WHERE"))
        << r.ddl;
    EXPECT_TRUE(Has(r.ddl, "UPDATE T_NEW D SET ( A,D_E_L_E_T_,R_E_C_D_E_L_,S_T_A_M_P_ ) = ( SELECT "
                           "O.A,O.D_E_L_E_T_,O.R_E_C_D_E_L_,O.S_T_A_M_P_  FROM T O  WHERE  "
                           "O.R_E_C_N_O_  = :1)  WHERE D.R_E_C_N_O_ = :2"))
        << r.ddl;
  });
}

// Each step of the online change failing in turn: the answer is false with
// the database's error, never success; the swap starts (the old table's
// drop) only once everything before it succeeded, and the exclusive open is
// given back.
TEST(OracleOnline, EveryStepFailingEndsTheChange) {
  struct {
    const char* what;
    const char* failing;  // regex of the failing statement
    bool swap;            // the swap began: DROP TABLE T was sent
    const char* error;
  } cases[] = {
      {"copy table", "^CREATE TABLE T_NEW", false, "ORA-04021"},
      {"log table", "^CREATE TABLE T_LOGOP", false, "ORA-04021"},
      {"log sequence", "^CREATE SEQUENCE T_LOGSQ", false, "ORA-04021"},
      {"log id trigger", "^CREATE OR REPLACE TRIGGER T_LOGID", false, "ORA-04021"},
      {"insert trigger", "^CREATE OR REPLACE TRIGGER T_ILOG", false, "ORA-04021"},
      {"delete trigger", "^CREATE OR REPLACE TRIGGER T_DLOG", false, "ORA-04021"},
      {"block copy", "^INSERT INTO T_NEW.* WHERE R_E_C_N_O_ > 0", false, "ORA-04021"},
      {"log read", "MAX\\(ID\\)", false, "ORA-04021"},
      {"logged inserts", "OP = 'I'", false, "ORA-04021"},
      {"logged updates read", "OP = 'U'", false, "ORA-04021"},
      {"logged deletes", "^DELETE FROM T_NEW", false, "ORA-04021"},
      {"log clean-up", "^DELETE FROM T_LOGOP", false, "ORA-04021"},
      // Without its unique index the copy would take duplicate keys.
      {"unique index", "^CREATE UNIQUE INDEX T_UNQ_NEW", false, "ORA-04021"},
      {"drop of the table", "^DROP TABLE T$", true, "the drop of the old table failed"},
      {"rename of the copy", "^ALTER TABLE T_NEW RENAME TO T$", true, "its rows are in T_NEW"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      std::unique_ptr<tTableDefinition> def(TableT());
      const tOnlineRun r = RunOnline(
          std::string("stmt ") + c.failing +
              "\nexec -1 4021 ORA-04021: timeout occurred while waiting to lock object|\n" +
              OnlineScript("exec 0", "row 0 T_UNQ|A\n"),
          def.get());
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_TRUE(Has(r.error, c.error)) << c.what << "\n" << r.error;
      EXPECT_EQ(Has(r.ddl, "DROP TABLE T\n"), c.swap) << c.what << "\n" << r.ddl;
      if (!c.swap) { EXPECT_FALSE(Has(r.ddl, "RENAME")) << c.what << "\n" << r.ddl; }
      EXPECT_TRUE(r.released) << c.what;
    });
  }
}

// The states an online change shows, and the one more run a logged update
// gets when it met a lock-wait time-out.
TEST(OracleOnline, StatusTextsAndOneRetry) {
  const char* busy = "exec -1 30006 ORA-30006: resource busy; acquire with WAIT timeout expired|";
  struct {
    std::string replay;
    bool ok;
    size_t updates;  // executions of the replay update
  } cases[] = {
      {std::string("times 1\n") + busy + "\nstmt ^UPDATE T_NEW D SET\nexec 0", true, 2},
      {busy, false, 2},
      {"exec -1 1 ORA-00001: unique constraint violated|", false, 1},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(OnlineScript(c.replay.c_str()));
      ASSERT_TRUE(s.Connect());
      tRecordLockServer engine;
      s.conn->SetLockEngine(&engine);
      std::unique_ptr<tTableDefinition> def(TableT());
      std::unique_ptr<tTableDefinition> fresh(TableT());
      tAutoArray<tActionField> acts;
      Fill(acts, {{"A", 'C', 'C', 5, 5, ACT_NONE}});
      tRunningAlterTableList running;
      tRecordedStatus status(&running);
      s.Clear();
      EXPECT_EQ(bool(s.conn->AlterStructOnline("T", acts, def.get(), fresh.get(), &status)), c.ok);
      size_t updates = 0;
      for (auto& l : Lines(s.Journal()))
        if (l.rfind("OCIStmtExecute ", 0) == 0 && Has(l, "sql=UPDATE T_NEW D SET")) ++updates;
      EXPECT_EQ(updates, c.updates) << s.Journal();
      std::string seen;
      for (auto& t : status.texts) seen += t + "\n";
      // The copy's blocks report under the COPYTABLE operation.
      EXPECT_TRUE(Has(seen, "PREPARE\n")) << seen;
      EXPECT_TRUE(Has(seen, "EXECINBLOCKS,")) << seen;
      EXPECT_TRUE(Has(seen, "LOGSYNC,1,3,SHARED\n")) << seen;
      EXPECT_EQ(Has(seen, "LOGSYNC,0,0,EXCLUSIVE\n"), c.ok) << seen;
      EXPECT_TRUE(Has(seen, "SWAPTABLE\n")) << seen;
      EXPECT_EQ(seen.rfind("SWAPTABLE\n") + 10, seen.size()) << "the last state";
    });
  }
}

// The small services of alteration: trigger switches, the view test, the
// record-number column's null rule, the session's action label, views by
// name; every name checked before a statement is made.
TEST(OracleAlter, TriggersViewsAndSessionAction) {
  RunIsolated([] {
    tOraSession s(std::string("stmt NULLABLE FROM USER_TAB_COLUMNS\ntype 1\ncol 1 1 1 N\nrow 0 y\n"
                              "stmt FROM USER_VIEWS\ntype 1\ncol 1 30 1 V\nrow 0 V1\n"
                              "stmt ^SELECT \\* FROM V9\ntype 1\nexec -1 942 ORA-00942: table or view does not exist|\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    struct {
      const char* what;
      std::function<bool()> call;
      bool ok;
      const char* sql;  // the statement sent, or "" for none
    } cases[] = {
        {"enable", [&] { return bool(s.conn->EnableTrigger("T", "T_BIR", "r")); }, true, "ALTER TRIGGER T_BIR ENABLE\n"},
        {"disable", [&] { return bool(s.conn->DisableTrigger("T", "T_BIR", "r")); }, true, "ALTER TRIGGER T_BIR DISABLE\n"},
        {"bad trigger", [&] { return bool(s.conn->DisableTrigger("T", "T_BIR;--", "r")); }, false, ""},
        {"view", [&] { return s.conn->ViewTest("V1") == 0; }, true,
         "SELECT * FROM V1 WHERE ROWNUM <= 1  ORDER BY R_E_C_N_O_\n"},
        {"broken view", [&] { return s.conn->ViewTest("V9") == 0; }, false,
         "SELECT * FROM V9 WHERE ROWNUM <= 1  ORDER BY R_E_C_N_O_\n"},
        {"recno null", [&] { return bool(s.conn->RecnoAcceptNull("t")); }, true,
         "SELECT NULLABLE FROM USER_TAB_COLUMNS WHERE TABLE_NAME = :1 AND COLUMN_NAME = 'R_E_C_N_O_'\n"},
        {"action", [&] { return bool(s.conn->LogAction("tester", "ALTER T")); }, true,
         "BEGIN DBMS_APPLICATION_INFO.SET_ACTION(:1); END;\n"},
        {"is view", [&] { return bool(s.conn->isView("v1")); }, true,
         "SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = :1\n"},
        {"bad view name", [&] { return bool(s.conn->isView("v1 x")); }, false, ""},
    };
    for (auto& c : cases) {
      s.Clear();
      EXPECT_EQ(c.call(), c.ok) << c.what;
      EXPECT_EQ(Prepared(s.Journal()), c.sql) << c.what;
    }
    // Values travel bound: the label and the upper-cased names.
    s.Clear();
    s.conn->LogAction("tester", "ALTER T");
    EXPECT_TRUE(Has(s.Journal(), "hex=746573746572203A20414C5445522054\n")) << s.Journal();
    s.Clear();
    s.conn->RecnoAcceptNull("t");
    EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=1 dty=96 size=1 maxarr=0 null=no mode=0 hex=54\n"));
  });
}

