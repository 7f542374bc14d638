// The Oracle record cursor on the stand-in: the hint forms and the rownum
// limit by setting in its window selects, the row-lock query with its wait,
// and characters that cannot stand inside a literal.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/oracleisamfile.h"
#include "lib_velmorix/drivers/oracle/tests/oracle_fixture.h"
#include "lib_velmorix/lock/lockserver.h"

using namespace ocitest;
using velmorix::tString;

namespace {
// T: A C(6), D_E_L_E_T_ C(1), R_E_C_N_O_, then B N(8,2), J, L; index T1
// (A, R_E_C_N_O_).
tTableDefinition* Table() {
  auto* d = new tTableDefinition("T", "DB1");
  d->AddField("A", 'C', 6, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  d->AddField("B", 'N', 8, 2, true, true);
  d->AddField("J", 'J', 8, 0, true, true);
  d->AddField("L", 'L', 1, 0, true, true);
  auto* i1 = new tIndexDefinition("T1", false);
  i1->AddField(0);
  i1->AddField(2);
  d->AddIndex(i1);
  return d;
}

// Appends one record of def on a session of kind (Oracle 19 or Tibero 7),
// the named fields holding the texts given, and answers the journal.
std::string AppendOne(const char* kind, tTableDefinition& def,
                      std::initializer_list<std::pair<const char*, const char*>> values) {
  tOraSession s(std::string("stmt ^INSERT\ntype 3\nrowcount 1\n") +
                    (std::string(kind) == "TIBERO" ? kTibero7 : kOracle19),
                kind);
  if (!s.Connect()) return "no connection";
  tCommBuffer buffer;
  std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, &def, 1));
  s.Clear();
  char* rec = file->InputRecordBuffer();
  std::memset(rec, 0, size_t(def.RecLen()));
  for (const auto& v : values) std::memcpy(rec + def.FindField(v.first)->OffSet(), v.second, std::strlen(v.second));
  msint rc = 0;
  file->WriteRecord(rc, false);  // the number's read-back is not scripted
  return s.Journal();
}
}  // namespace

TEST(OracleCursor, WindowSelectsCarryTheHintsBySetting) {
  struct {
    const char* useHint;      // ORACLE UseHint
    const char* tableHint;    // ORACLE/DB1_USEHINT T, or none
    const char* indexHint;    // ORACLE/DB1_INDEXHINT T, or none
    const char* expect;       // piece of the window select
  } cases[] = {
      {"1", nullptr, nullptr, "SELECT  /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T"},
      // The first-rows hint alone, without the index hint.
      {"1", nullptr, "0", "SELECT  /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T"},
      {"0", nullptr, "0", "SELECT R_E_C_N_O_ FROM T"},
      {"1", "0", "0", "SELECT R_E_C_N_O_ FROM T"},
      {"2", nullptr, "0", "SELECT * FROM ( SELECT R_E_C_N_O_ FROM T"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue("ORACLE", "UseHint", c.useHint);
      // The generic window select, where the hooks write their pieces.
      SetDBIniValue("ORACLE", "EnforceHint", "1");
      if (c.tableHint) SetDBIniValue("ORACLE/DB1_USEHINT", "T", c.tableHint);
      if (c.indexHint) SetDBIniValue("ORACLE/DB1_INDEXHINT", "T", c.indexHint);
      tOraSession s(kOracle19);
      ASSERT_TRUE(s.Connect());
      tCommBuffer buffer;
      std::unique_ptr<tTableDefinition> def(Table());
      std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
      s.Clear();
      EXPECT_FALSE(file->GoTop());  // no rows scripted
      std::string sqls = Prepared(s.Journal());
      auto* ora = dynamic_cast<tOracleISAMFile*>(file.get());
      ASSERT_NE(ora, nullptr);
      EXPECT_TRUE(Has(sqls, c.expect)) << sqls;
      if (std::string(c.useHint) == "2") { EXPECT_TRUE(Has(sqls, " ) WHERE rownum < 40")) << sqls; }
    });
  }
}

TEST(OracleCursor, RowLockQueryAndLiterals) {
  RunIsolated([] {
    tOraSession s(kOracle19);
    ASSERT_TRUE(s.Connect());
    tCommBuffer buffer;
    std::unique_ptr<tTableDefinition> def(Table());
    std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
    tString q;
    ASSERT_TRUE(file->GetDBLockQuery(q, 42));
    EXPECT_STREQ(q.Str(), "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_ = 42 FOR UPDATE");
    s.conn->iLockTimeOut = 5;
    ASSERT_TRUE(file->GetDBLockQuery(q, 42));
    EXPECT_STREQ(q.Str(), "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_ = 42 FOR UPDATE WAIT 5");

    struct {
      const char* value;
      const char* literal;
    } cases[] = {
        {"A'B", "'A' || CHR(39) || 'B   '"},
        {"'AB", " CHR(39) || 'AB   '"},
        {"AB\x01\x02", "'AB' || CHR(1) ||  CHR(2) || '  '"},
        {"plain", "'plain '"},
    };
    char* rec = file->InputRecordBuffer();
    tField* a = file->TableDef()->FindField("A");
    for (auto& c : cases) {
      std::memset(rec + a->OffSet(), 0, 6);
      std::memcpy(rec + a->OffSet(), c.value, std::strlen(c.value));
      tAutoChar out(256, __FILE__, __LINE__);
      file->GetFieldData(0, out, rec, true, true, true);
      EXPECT_EQ(std::string(out.buf), c.literal) << c.value;
    }

    auto* ora = static_cast<tOracleISAMFile*>(file.get());
    EXPECT_EQ(ora->GetTargetKey(file->TableDef()->GetIndexDef(0)), 0);
  });
}

// A literal insert trims from a trimmed field's value to the end of the
// text, over fields without the switch too; a blank value there keeps one
// blank, or the database would read it as NULL (D_E_L_E_T_ is NOT NULL).
TEST(OracleCursor, LiteralInsertKeepsABlankInEveryValueTheTrimEmpties) {
  struct {
    const char* a;  // A C(6), trimmed
    const char* expect;
  } cases[] = {
      {"x     ", "VALUES ( 'x',' ','it' || CHR(39) ||'s',' ')"},
      {"      ", "VALUES ( ' ',' ','it' || CHR(39) ||'s',' ')"},
  };
  for (const char* kind : {"ORACLE", "TIBERO"}) {
    for (auto& c : cases) {
      RunIsolated([&] {
        SetDBIniValue(kind, "UseBind", "0");
        tTableDefinition def("T", "DB1");
        def.AddField("A", 'C', 6, 0, true, true)->SetRTrim(true);
        def.AddField("B", 'C', 4, 0, true, true);
        def.AddField("Q", 'C', 6, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def.SetAutoRecno(true);
        const std::string sqls =
            Prepared(AppendOne(kind, def, {{"A", c.a}, {"B", "    "}, {"Q", "it's  "}, {"D_E_L_E_T_", " "}}));
        EXPECT_TRUE(Has(sqls, c.expect)) << kind << "\n" << sqls;
      });
    }
  }
}

TEST(OracleCursor, FirstAndLastRecordsThroughRowNumber) {
  RunIsolated([] {
    const std::string record =
        "stmt WHERE TBL.R_E_C_N_O_ = \ntype 1\ncol 1 6 1 A\ncol 1 1 1 D\ncol 2 22 1 R\n"
        "col 2 22 1 B\ncol 12 7 1 J\ncol 1 1 1 L\n";
    // The first window in ascending order, the last one in descending order.
    tOraSession s("stmt row_number\\(\\)\ntimes 1\ntype 1\ncol 2 22 1 R\nrow 0 3\nrow 0 5\n"
                  "stmt row_number\\(\\)\ntype 1\ncol 2 22 1 R\nrow 0 5\nrow 0 3\n" + record +
                  "times 1\nrow 0 abc| |3|1.5|\\N|T\n" + record + "row 0 xyz| |5|1.5|\\N|T\n" +
                  std::string(kOracle19));
    ASSERT_TRUE(s.Connect());
    tCommBuffer buffer;
    std::unique_ptr<tTableDefinition> def(Table());
    std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
    s.Clear();
    EXPECT_TRUE(file->GoTop());
    EXPECT_EQ(file->RecNo(), 3);
    std::string sqls = Prepared(s.Journal());
    EXPECT_TRUE(Has(sqls, "SELECT R_E_C_N_O_ FROM ( select  /*+ FIRST_ROWS(50) INDEX_ASC(T T_PK ) */ "
                          "R_E_C_N_O_, row_number() over (  ORDER BY R_E_C_N_O_ ) rn from T WHERE "
                          "R_E_C_N_O_ > 0  ) where rn between 1 and 50\n"))
        << sqls;
    // The window still holds the first records and the table did not grow.
    s.Clear();
    EXPECT_TRUE(file->GoTop());
    EXPECT_FALSE(Has(Prepared(s.Journal()), "row_number")) << s.Journal();
    auto* ora = static_cast<tOracleISAMFile*>(file.get());
    ora->ChangeIndex(1);
    s.Clear();
    // (Whether the stand-in's record read succeeds does not matter here.)
    file->GoBottom();
    sqls = Prepared(s.Journal());
    EXPECT_EQ(file->RecNo(), 5);
    EXPECT_TRUE(Has(sqls, "SELECT R_E_C_N_O_ FROM ( SELECT  /*+ FIRST_ROWS(50) INDEX_DESC(T T1) */ "
                          "R_E_C_N_O_, row_number() over (  ORDER BY "))
        << sqls;
    EXPECT_TRUE(Has(sqls, "ORDER BY A DESC ,R_E_C_N_O_ DESC  ) rn from T ) where rn between 1 and 50\n"))
        << sqls;
  });
  // Without prepared statements the record number is bound all the same.
  RunIsolated([] {
    SetDBIniValue("ORACLE", "PreparedStmt", "0");
    tOraSession s("stmt row_number\\(\\)\ntype 1\ncol 2 22 1 R\nrow 0 42\n" + std::string(kOracle19));
    ASSERT_TRUE(s.Connect());
    tCommBuffer buffer;
    std::unique_ptr<tTableDefinition> def(Table());
    std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
    s.Clear();
    file->GoTop();
    const std::string j = s.Journal();
    EXPECT_TRUE(Has(Prepared(j), "FROM T TBL WHERE TBL.R_E_C_N_O_ = :1\n")) << j;
    EXPECT_FALSE(Has(Prepared(j), "R_E_C_N_O_ = 42")) << j;
  });
  // An empty table: bof and eof, and the next GoTop asks again.
  RunIsolated([] {
    tOraSession s("stmt row_number\\(\\)\ntype 1\ncol 2 22 1 R\n" + std::string(kOracle19));
    ASSERT_TRUE(s.Connect());
    tCommBuffer buffer;
    std::unique_ptr<tTableDefinition> def(Table());
    std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
    s.Clear();
    EXPECT_FALSE(file->GoTop()) << s.Journal();
    EXPECT_TRUE(file->bof);
    EXPECT_TRUE(file->eof);
    EXPECT_FALSE(file->GoTop());
    EXPECT_EQ(Lines(Prepared(s.Journal())).size(), 2u);
  });
}

TEST(OracleCursor, FilterFunctionsAndKeyRanges) {
  struct {
    const char* filter;
    const char* where;
  } cases[] = {
      {"'UPPER(A) *EQ \"AB\"'", "UPPER(A) = 'AB'"},
      {"'LEFT(A, 2) *EQ \"AB\"'", "RPAD(A,2) = 'AB'"},
      {"'TRIM(A) *EQ \"AB\"'", "TRIM(A) = 'AB'"},
      {"'SPACE(2) *EQ A'", "RPAD(' ',2) = A"},
      {"'ASC(A) *EQ 65'", "ASCII(A) = 65"},
      {"'LEN(A) *EQ 2'", "LENGTH(A) = 2"},
      {"'STRTRAN(A, \"x\", \"y\") *EQ \"AB\"'", "REPLACE(A,'x','y') = 'AB'"},
      {"'EMPTY(A)'", "A = '      '"},
      {"'EMPTY(B)'", "ROUND(B,2) = 0.0 "},
      {"'EMPTY(J)'", "J IS NULL"},
      {"'EMPTY(L)'", "L = 'F'"},
      {"'A *CT \"B\"'", "INSTR(A,'B')>0"},
      {"'TRIM(A) *CT \"B\"'", "INSTR(TRIM(A),'B')>0 AND TRIM(A) IS NOT NULL"},
      {"'A *CT UPPER(A)'", "INSTR(A,UPPER(A))>0 AND UPPER(A) IS NOT NULL"},
      {"'TRIM(A) *CT UPPER(A)'",
       "INSTR(TRIM(A),UPPER(A))>0 AND TRIM(A) IS NOT NULL AND UPPER(A) IS NOT NULL"},
      {"'%SST(A 2 3) *EQ \"BC\"'", " SUBSTR(A,2,3) = 'BC'"},
      {"'%SST(A 2) *EQ \"BC\"'", " SUBSTR(A,2,4) = 'BC'"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(kOracle19);
      ASSERT_TRUE(s.Connect());
      tCommBuffer buffer;
      std::unique_ptr<tTableDefinition> def(Table());
      std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
      std::string f = c.filter;
      std::vector<char> text(f.begin(), f.end());
      text.push_back('\0');
      msboolean trusted = true;
      file->SetFilter(text.data(), trusted);
      s.Clear();
      file->GoTop();
      const std::string sqls = Prepared(s.Journal());
      EXPECT_TRUE(Has(sqls, c.where)) << c.filter << "\n" << sqls;
      // With a filter only the FIRST_ROWS hint is written.
      EXPECT_TRUE(Has(sqls, "/*+ FIRST_ROWS(")) << sqls;
      EXPECT_FALSE(Has(sqls, "INDEX_ASC(")) << sqls;
    });
  }
  // Range conditions on the leading key fields hold for every stored value.
  RunIsolated([] {
    tOraSession s(kOracle19);
    tCommBuffer buffer;
    std::unique_ptr<tTableDefinition> def(Table());
    auto* i2 = new tIndexDefinition("T2", false);
    i2->AddField(0);
    i2->AddField(3);
    def->AddIndex(i2);
    std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
    auto* ora = static_cast<tOracleISAMFile*>(file.get());
    tIndexDefinition* t1 = file->TableDef()->GetIndexDef(0);
    EXPECT_EQ(ora->GetTargetKey(t1), 1);
    file->Query() = "SELECT R_E_C_N_O_ FROM T";
    ora->CompleteWhere(0, t1, 0, false);
    EXPECT_STREQ(file->Query().buf, "SELECT R_E_C_N_O_ FROM T WHERE  A >= chr(0) AND R_E_C_N_O_ >= -9.99E125");
    file->Query() = "SELECT R_E_C_N_O_ FROM T WHERE X = 1";
    ora->CompleteWhere(0, t1, 1, true);
    EXPECT_STREQ(file->Query().buf,
                 "SELECT R_E_C_N_O_ FROM T WHERE X = 1 AND A <= RPAD(chr(255),6,chr(255)) AND "
                 "R_E_C_N_O_ <= 9.99E125");
  });
}

// Hints of the base cursor's own selects: the index in the direction read,
// none for the audit trail, and NULLS FIRST after the order in unified mode.
TEST(OracleCursor, SelectHintsFollowTheOrderAndTheTable) {
  struct {
    const char* table;
    bool unified;
    const char* expect;  // piece of the backward select, or null
    const char* absent;
  } cases[] = {
      {"T", false, "SELECT  /*+ FIRST_ROWS(50) INDEX_DESC(T T1) */ R_E_C_N_O_ FROM T", "NULLS FIRST"},
      {"AUDIT_TRAIL", false, "SELECT R_E_C_N_O_ FROM AUDIT_TRAIL", "/*+"},
      {"T", true, " DESC  NULLS FIRST", nullptr},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue("ORACLE", "UseHint", "1");
      SetDBIniValue("ORACLE", "IndexHint", "1");
      SetDBIniValue("ORACLE", "EnforceHint", "1");  // the base cursor's last window
      if (c.unified) SetDBIniValue("ORACLE", "DBUnified", "1");
      tOraSession s(kOracle19);
      ASSERT_TRUE(s.Connect());
      tCommBuffer buffer;
      std::unique_ptr<tTableDefinition> def(Table());
      def->SetTableName(c.table);
      std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
      auto* ora = static_cast<tOracleISAMFile*>(file.get());
      ora->ChangeIndex(1);
      s.Clear();
      file->GoBottom();
      const std::string sqls = Prepared(s.Journal());
      EXPECT_TRUE(Has(sqls, c.expect)) << c.table << "\n" << sqls;
      if (c.absent) { EXPECT_FALSE(Has(sqls, c.absent)) << c.table << "\n" << sqls; }
    });
  }
}

// Appended character values are trimmed by each field's own switch, whatever
// TrimRightSpace says, and one trimmed to nothing keeps a blank: the database
// would read the empty string as NULL. Bound and literal, on both kinds.
TEST(OracleCursor, AppendedValuesTrimByFieldAndKeepABlank) {
  struct {
    const char* kind;
    const char* bind;  // UseBind
    const char* expect;
  } cases[] = {
      {"ORACLE", "1", "INSERT INTO T(A,C,D_E_L_E_T_) VALUES ( :1,:2,:3)\n1 20\n2 61622020\n3 20\n"},
      {"TIBERO", "1", "INSERT INTO T(A,C,D_E_L_E_T_) VALUES ( :1,:2,:3)\n1 20\n2 61622020\n3 20\n"},
      {"ORACLE", "0", "INSERT INTO T(A,C,D_E_L_E_T_) VALUES ( ' ','ab',' ')\n"},
      {"TIBERO", "0", "INSERT INTO T(A,C,D_E_L_E_T_) VALUES ( ' ','ab',' ')\n"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue(c.kind, "UseBind", c.bind);
      SetDBIniValue(c.kind, "TrimRightSpace", "0");
      tTableDefinition def("T", "DB1");
      def.AddField("A", 'C', 6, 0, true, true)->SetRTrim(true);
      def.AddField("C", 'C', 4, 0, true, true);
      def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true)->SetRTrim(true);
      def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
      def.SetAutoRecno(true);
      const std::string j = AppendOne(c.kind, def, {{"A", "      "}, {"C", "ab  "}, {"D_E_L_E_T_", " "}});
      std::string got = Lines(Prepared(j)).at(0) + "\n";
      for (const auto& b : Lines(Only(j, "OCIBindByPos pos=")))
        got += b.substr(0, 1) + " " + b.substr(b.find("hex=") + 4) + "\n";
      EXPECT_EQ(got, c.expect) << c.kind << " " << c.bind << "\n" << j;
    });
  }
}

// An insert without binding whose record number collides is tried again
// with the next number; each failed attempt goes to the error log.
TEST(OracleCursor, LiteralInsertsLogEachCollisionAndTryTheNextNumber) {
  for (const char* kind : {"ORACLE", "TIBERO"}) {
    RunIsolated([&] {
      SetDBIniValue(kind, "UseBind", "0");
      tOraSession s(std::string("stmt ^INSERT\ntimes 1\nexec -1 1 ORA-00001: unique constraint "
                                "(SCOTT.T_PK) violated|\nstmt ^INSERT\ntype 3\nrowcount 1\n") +
                        (std::string(kind) == "TIBERO" ? kTibero7 : kOracle19),
                    kind);
      ASSERT_TRUE(s.Connect());
      tRecordLockServer locks;
      s.conn->SetLockEngine(&locks);
      tCommBuffer buffer;
      tTableDefinition def("T", "DB1");
      def.AddField("A", 'C', 6, 0, true, true);
      def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
      def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
      std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, &def, 1));
      s.Clear();
      char* rec = file->InputRecordBuffer();
      std::memset(rec, 0, size_t(def.RecLen()));
      std::memcpy(rec + def.FindField("A")->OffSet(), "abc   ", 6);
      msint rc = 0;
      EXPECT_TRUE(file->WriteRecord(rc, false)) << rc << " " << s.conn->LastErrorText().Str();
      std::string inserts;
      for (const auto& l : Lines(Prepared(s.Journal())))
        if (l.rfind("INSERT", 0) == 0) inserts += l + "\n";
      EXPECT_EQ(inserts, "INSERT INTO T(A,R_E_C_N_O_) VALUES ( 'abc   ',1)\n"
                         "INSERT INTO T(A,R_E_C_N_O_) VALUES ( 'abc   ',2)\n")
          << kind << "\n" << s.Journal();
      EXPECT_TRUE(Has(s.files.Log(), "ORA-00001")) << kind << "\n" << s.files.Log();
      file.reset();
      s.conn->SetLockEngine(nullptr);
    });
  }
}
