// The Informix record cursor on the scripted ODBC library: FIRST n windows
// (UseHint), ordered selects with their key columns, the bound record read,
// character literals with doubled quotes and the filter pieces.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixisamfile.h"
#include "lib_velmorix/drivers/informix/tests/informix_fixture.h"
#include "lib_velmorix/isam/filter/filterengine.h"

using velmorix::tString;

namespace {

// A C 10, B N 5.2, F C 1, G C 4, D_E_L_E_T_, J, L, R_E_C_N_O_; index TA on
// (A, D_E_L_E_T_, R_E_C_N_O_).
tTableDefinition* Def() {
  auto* d = new tTableDefinition("T", "E1");
  d->AddField("A", 'C', 10, 0, true, true);
  d->AddField("B", 'N', 5, 2, true, true);
  d->AddField("F", 'C', 1, 0, true, true);
  d->AddField("G", 'C', 4, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("J", 'J', 8, 0, true, true);
  d->AddField("L", 'L', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  auto* i = new tIndexDefinition("TA", false);
  i->AddField(0);
  i->AddField(4);
  i->AddField(7);
  d->AddIndex(i);
  return d;
}

class InformixCursor : public InformixTest {
 protected:
  void OpenFile(const std::string& script) {
    file.reset();  // a cursor never outlives its connection
    Open(script);
    def.reset(Def());
    file.reset(static_cast<tInformixISAMFile*>(conn->GetISAMFile(&buffer, def.get(), 1)));
    ClearJournal();
  }
  std::string Sql(const char* filter) {
    std::vector<char> buf(filter, filter + std::strlen(filter) + 1);
    tFilterEngine engine(file.get(), buf.data());
    tString out;
    engine.GenerateSQL(out);
    return out.Str();
  }
  void TearDown() override {
    file.reset();
    InformixTest::TearDown();
  }
  tCommBuffer buffer;
  std::unique_ptr<tTableDefinition> def;
  std::unique_ptr<tInformixISAMFile> file;
};

TEST_F(InformixCursor, WindowsAndOrderedSelects) {
  const std::string script =
      "when SELECT*R_E_C_N_O_ FROM dbuser.T*\ncolumns R_E_C_N_O_ INTEGER 10\nrow 1\n"
      "when SELECT A,B,*FROM dbuser.T TBL WHERE*\ncolumns A CHAR 10, R_E_C_N_O_ INTEGER 10\n"
      "row ab|1\n";
  SetDBIniValue("INFORMIX", "UseHint", "1");
  OpenFile(script);
  ASSERT_TRUE(file->GoTop()) << Error();
  std::string s = Statements();
  EXPECT_NE(s.find("EXEC SELECT  FIRST 40 R_E_C_N_O_ FROM dbuser.T"), std::string::npos) << s;
  // The record read binds its number.
  EXPECT_NE(s.find("FROM dbuser.T TBL WHERE TBL.R_E_C_N_O_ = ?\n"), std::string::npos) << s;
  SetDBIniValue("INFORMIX", "UseHint", "0");
  OpenFile(script);
  ASSERT_TRUE(file->GoTop()) << Error();
  s = Statements();
  EXPECT_NE(s.find("EXEC SELECT R_E_C_N_O_ FROM dbuser.T"), std::string::npos) << s;

  // Ordered by TA: the key columns follow the record number, control columns not.
  struct {
    int order;
    int from;
    const char* text;
  } orders[] = {{1, 0, "SELECT R_E_C_N_O_ ,A FROM dbuser.T"},
                {1, 1, "SELECT R_E_C_N_O_ FROM dbuser.T"},
                {0, 0, "SELECT R_E_C_N_O_ FROM dbuser.T"}};
  for (auto& o : orders) {
    file->iIsamCurrentOrder = o.order;
    file->Query() = "SELECT R_E_C_N_O_";
    file->CompleteOrder(o.from);
    file->Query() << " FROM dbuser.T";
    EXPECT_STREQ(file->Query().buf, o.text) << o.order << o.from;
  }
  file->iRowCountLimit = 0;
  file->bUseHintFirst = true;
  file->Query() = "";
  file->GetSelectHint(true, true);
  EXPECT_STREQ(file->Query().buf, "");
}

TEST_F(InformixCursor, LiteralsKeepEveryCharacterWithQuotesDoubled) {
  OpenFile("");
  struct {
    const char* value;
    const char* literal;
  } cases[] = {{"O'HARA", "'O''HARA    '"}, {"a\x01" "b", "'a\x01" "b       '"},
               {"''", "'''''        '"}};
  for (auto& c : cases) {
    std::string record(size_t(def->RecLen() + 1), ' ');
    std::memcpy(&record[size_t(file->TableDef()->GetField(0)->OffSet())], c.value,
                std::strlen(c.value));
    record[size_t(file->TableDef()->GetField(0)->OffSet()) + std::strlen(c.value)] = '\0';
    tAutoChar out(4096, __FILE__, __LINE__);
    file->GetFieldData(0, out, record.data(), true, true, true);
    EXPECT_STREQ(out.buf, c.literal) << c.value;
  }
  // A value as wide as its field ends there, whatever the next field holds.
  std::string record(size_t(def->RecLen() + 1), 'x');
  std::memcpy(&record[size_t(file->TableDef()->GetField(0)->OffSet())], "ABCDEFGH'J", 10);
  tAutoChar out(4096, __FILE__, __LINE__);
  file->GetFieldData(0, out, record.data(), true, true, true);
  EXPECT_STREQ(out.buf, "'ABCDEFGH''J'");
}

TEST_F(InformixCursor, FilterPiecesInInformixSql) {
  OpenFile("");
  struct {
    const char* filter;
    const char* sql;
  } cases[] = {
      {"'A *CT \"x\"'", " CHARINDEX('x',A,1)>0 "},
      {"'A *CT G'", " CHARINDEX(CAST( G AS CHAR(4) ),A,1)>0 "},
      {"'A *CT F'", " CHARINDEX(F,A,1)>0 "},
      {"'%SST(A 3) *EQ \"ab\"'", " SUBSTR(A,3,7) = 'ab'"},
      {"'UPPER(A) *EQ \"X\"'", "UPPER(A) = 'X'"},
      {"'TRIM(A) *EQ \"x\"'", "TRIM(A) = 'x'"},
      {"'LEN(A) *EQ 2'", "LENGTH(A) = 2"},
      {"'STRTRAN(A,\"a\",\"b\") *EQ \"b\"'", "REPLACE(A,'a','b') = 'b'"},
      {"'EMPTY(A)'", "A = '          '"},
      {"'EMPTY(B)'", "ROUND(B,2) = 0.0 "},
      {"'EMPTY(J)'", "J IS NULL"},
      {"'EMPTY(L)'", "L = 'F'"},
      {"'VAL(A) *EQ \"1\"'", "1=1"},
      // Operands it cannot translate leave the whole test to the server.
      {"'VAL(A) *CT \"x\"'", "1=1"},
      {"'\"x\" *CT VAL(A)'", "1=1"},
      {"'EMPTY(\"x\")'", "1=1"},
  };
  for (auto& c : cases) EXPECT_EQ(Sql(c.filter), c.sql) << c.filter;

  // NULL-accepting fields compare through NVL; right-trimming leaves LEN out.
  def.reset(Def());
  for (int i : {0, 1, 6}) def->GetField(i)->SetAcceptNull(true);
  conn->bFieldsAcceptNull = true;
  conn->bUseRTrim = true;
  SetDBIniValue("INFORMIX", "MSCharIndex", "1");
  file.reset(static_cast<tInformixISAMFile*>(conn->GetISAMFile(&buffer, def.get(), 1)));
  EXPECT_EQ(Sql("'EMPTY(A)'"), "NVL(A,'          ') = '          '");
  EXPECT_EQ(Sql("'EMPTY(B)'"), "ROUND(NVL(B, 0.0 ),2) = 0.0 ");
  EXPECT_EQ(Sql("'EMPTY(L)'"), "NVL(L,'F') = 'F'");
  EXPECT_EQ(Sql("'LEN(A) *EQ 2'"), "1=1");
  EXPECT_EQ(Sql("'F *CT \"x\"'"), " MSCHARINDEX('x',F,1)>0 ");
  SetDBIniValue("INFORMIX", "MSCharIndex", "0");
}

}  // namespace

namespace {

// A record with nothing written into a serial-numbered table inserts only
// the number column, as the zero that makes the database number the row.
TEST_F(InformixTest, ARecordOfDefaultsInsertsASerialZero) {
  Open("when INSERT INTO dbuser.T*\nstmtattr 1049 42\n");
  tTableDefinition d("T", "E1");
  d.AddField("A", 'C', 10, 0, true, true);
  d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  d.SetAutoRecno(true);
  tCommBuffer buffer;
  std::unique_ptr<tISAMFile> f(conn->GetISAMFile(&buffer, &d, 1));
  ClearJournal();
  std::memset(f->InputRecordBuffer(), 0, size_t(d.RecLen()));
  msint rc = 0;
  ASSERT_TRUE(f->WriteRecord(rc, false)) << rc << " " << Error();
  EXPECT_EQ(f->RecNo(), 42);
  EXPECT_EQ(Statements(), "EXEC INSERT INTO dbuser.T (R_E_C_N_O_) VALUES (0) \n");
}

}  // namespace
