// The DB2 record cursor on the scripted ODBC library: window and record
// selects in the journal, the bound that completes an empty key condition,
// CHR() literals and the filter pieces.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/db2isamfile.h"
#include "lib_velmorix/drivers/db2/tests/db2_fixture.h"
#include "lib_velmorix/isam/filter/filterengine.h"
#include "lib_velmorix/isam/tests/isam_fixture.h"

using velmorix::tString;

namespace {

// These are the columns of a full record read, in the order in which a scripted row lists its
// values.
const char* const kRecord =
    "columns A VARCHAR 6, B DOUBLE 15, D_E_L_E_T_ VARCHAR 1, J DATE 10, R_E_C_N_O_ INTEGER 10, "
    "D VARCHAR 8, L VARCHAR 1\n";

class Db2Cursor : public Db2Test {
 protected:
  // The journal is cleared last, so a test sees only the statements sent after the file was
  // opened. The file receives pointers to buffer and def, which is why both are members of the
  // fixture and not locals here.
  void OpenFile(const std::string& script) {
    Open(script);
    def.reset(MakeDef());
    file.reset(conn->GetISAMFile(&buffer, def.get(), 1));
    ClearJournal();
  }
  void TearDown() override {
    // The file was made by the connection, so it is released before the base class takes its own
    // things down.
    file.reset();
    Db2Test::TearDown();
  }
  tCommBuffer buffer;
  std::unique_ptr<tTableDefinition> def;
  std::unique_ptr<tISAMFile> file;
};

// GoTop works in two steps: a window select fetches record numbers only, then a second select
// reads the record of the first number. The two rules of the script answer one step each, and the
// window's first row makes RecNo 1.
TEST_F(Db2Cursor, WindowsFetchFirstRowsOptimizedAndReadOnly) {
  OpenFile(std::string("when SELECT*R_E_C_N_O_ FROM DBUSER.T WHERE*\ncolumns R_E_C_N_O_ INTEGER "
                       "10\nrow 1\nrow 2\n"
                       "when SELECT A,B,*FROM DBUSER.T TBL WHERE*\n") +
           kRecord + "row xy|2.5| |\\N|1|20240101|T\n");
  ASSERT_TRUE(file->GoTop()) << Error();
  EXPECT_EQ(file->RecNo(), 1);
  const std::string s = Statements();
  EXPECT_NE(s.find(" ORDER BY R_E_C_N_O_ FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS FOR READ "
                   "ONLY\n"),
            std::string::npos)
      << s;
  // The record read binds its number.
  EXPECT_NE(s.find("TBL.R_E_C_N_O_ = ?"), std::string::npos) << s;

  // No row limit: only read-only.
  auto* f = static_cast<tDB2ISAMFile*>(file.get());
  // With a limit of 0 both FETCH FIRST and OPTIMIZE FOR are left out.
  f->iRowCountLimit = 0;
  // The query is emptied so that the comparison sees only what this call writes.
  f->Query() = "";
  f->GetOptimize();
  EXPECT_STREQ(f->Query().buf, " FOR READ ONLY");
}

// An empty key condition is completed by the first key field's whole range.
TEST_F(Db2Cursor, EmptyKeyConditionGetsTheWholeRange) {
  OpenFile("");
  auto* f = static_cast<tDB2ISAMFile*>(file.get());
  tIndexDefinition* byA = def->GetIndexDef(0);  // A, B, R_E_C_N_O_
  tIndexDefinition* byJ = def->GetIndexDef(1);  // J, R_E_C_N_O_
  // This definition is not part of the table's own, so the test has to free it, unlike byA and
  // byJ. AddField takes the field's position counted from 0: 1 is B, and below 5 is D and 6 is L.
  auto* byB = new tIndexDefinition("TB", false);
  byB->AddField(1);
  std::unique_ptr<tIndexDefinition> keepB(byB);
  // Text dates and logicals are characters too.
  auto* byD = new tIndexDefinition("TD", false);
  byD->AddField(5);
  std::unique_ptr<tIndexDefinition> keepD(byD);
  auto* byL = new tIndexDefinition("TL", false);
  byL->AddField(6);
  std::unique_ptr<tIndexDefinition> keepL(byL);
  // Reading forward needs a lower bound and reading backward an upper one. WHERE is written only
  // if the query has none yet, and a condition with key fields already written (2 in the last
  // case) gets no text.
  struct {
    tIndexDefinition* index;
    int written;
    bool back;
    bool hasWhere;
    const char* text;
  } cases[] = {{byA, 0, false, false, " WHERE  A >= chr(0)"},
               {byA, 0, true, true, " A <= chr(255)"},
               {byB, 0, false, true, " B >= -999999999999999"},
               {byB, 0, true, true, " B <= 999999999999999"},
               {byJ, 0, false, true, " J >= -999999999999999"},
               {byD, 0, false, true, " D >= chr(0)"},
               {byL, 0, true, true, " L <= chr(255)"},
               {byA, 2, false, true, ""}};
  for (auto& c : cases) {
    f->Query() = "";
    f->bIsamHasWhere = c.hasWhere;
    f->CompleteWhere(1, c.index, c.written, c.back);
    EXPECT_STREQ(f->Query().buf, c.text);
    // The flag must be true afterwards in every case, also when the call itself has just written
    // the WHERE.
    EXPECT_TRUE(f->bIsamHasWhere);
  }
  // A nullable key field on a connection accepting NULL contents.
  def.reset(MakeDef());
  def->GetField(0)->SetAcceptNull(true);
  conn->bFieldsAcceptNull = true;
  file.reset(conn->GetISAMFile(&buffer, def.get(), 1));
  // The old pointer went with the file that was just replaced, so it is fetched again.
  f = static_cast<tDB2ISAMFile*>(file.get());
  f->Query() = "";
  f->bIsamHasWhere = true;
  f->CompleteWhere(1, f->TableDef()->GetIndexDef(0), 0, false);
  EXPECT_STREQ(f->Query().buf, " coalesce(A,'      ') >= chr(0)");
}

TEST_F(Db2Cursor, UnprintableCharactersAsChr) {
  OpenFile("");
  // A four-character field: the literal holds the value exactly.
  def.reset(new tTableDefinition("T", "ENV"));
  def->AddField("A", 'C', 4, 0, true, true);
  def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  file.reset(conn->GetISAMFile(&buffer, def.get(), 1));
  auto* f = static_cast<tDB2ISAMFile*>(file.get());
  // The apostrophe is cut out as CHR(39) just like a control character. A value starting with such
  // a character has no opening quoted part and begins with a space instead. "C" is a separate
  // literal because \x01C would be read as one escape.
  struct {
    const char* value;
    const char* literal;
  } cases[] = {{"AB\x01" "C", "'AB' || CHR(1) || 'C'"},
               {"O'Ne", "'O' || CHR(39) || 'Ne'"},
               {"\x09xyz", " CHR(9) || 'xyz'"},
               {"ab", "'ab  '"}};
  for (auto& c : cases) {
    std::string record(size_t(def->RecLen() + 1), ' ');
    tField* a = f->TableDef()->GetField(0);
    // Only the value's own characters are copied, without the terminator, so the rest of the field
    // stays spaces: "ab" in four characters gives 'ab  '.
    std::memcpy(&record[size_t(a->OffSet())], c.value, std::strlen(c.value));
    tAutoChar out(4096, __FILE__, __LINE__);
    f->GetFieldData(0, out, record.data(), false, true, true);
    EXPECT_STREQ(out.buf, c.literal) << c.value;
  }
  // A one-character field holding one unprintable character.
  tAutoChar one(64, __FILE__, __LINE__);
  f->GetUnprintable(one, 1, false, true, true);
  EXPECT_STREQ(one.buf, " CHR(1)");
}

}  // namespace

namespace {

// Filter pieces: containment, substrings, function names, EMPTY by type.
TEST_F(Db2Cursor, FilterPiecesInDb2Sql) {
  OpenFile("");
  // A piece that cannot be put into SQL becomes 1=1, which lets more rows through instead of
  // losing some; the other side of an *AND keeps its condition. LOCATE finds an empty string at
  // position 1, so a computed search text also needs the LENGTH check.
  struct {
    const char* filter;
    const char* sql;
  } cases[] = {
      {"'A *CT \"x\"'", "LOCATE('x',A)>0"},
      {"'A *CT UPPER(A)'", "LOCATE(UCASE(A),A)>0 AND LENGTH(UCASE(A))>0"},
      {"'UPPER(A) *CT \"x\"'", "LOCATE('x',UCASE(A))>0 AND LENGTH(UCASE(A))>0"},
      {"'%SST(A 2) *EQ \"ab\"'", " SUBSTR(A,2,4) = 'ab'"},
      {"'%SST(A 2 3) *EQ \"abc\"'", " SUBSTR(A,2,3) = 'abc'"},
      {"'UPPER(A) *EQ \"X\"'", "UCASE(A) = 'X'"},
      {"'LOWER(A) *EQ \"x\"'", "LCASE(A) = 'x'"},
      {"'TRIM(A) *EQ \"x\"'", "RTRIM(LTRIM(A)) = 'x'"},
      {"'EMPTY(A)'", "A = '      '"},
      {"'EMPTY(D)'", "D = '        '"},
      {"'EMPTY(L)'", "L = 'F'"},
      {"'EMPTY(J)'", "J IS NULL"},
      {"'EMPTY(B)'", "ROUND(B,2) = 0.0 "},
      {"'VAL(A) *EQ \"1\"'", "1=1"}, {"'CHR(A) *EQ \"1\"'", "1=1"},
      // an operand without SQL, or EMPTY of no field, widens
      {"'A *CT Z *AND B *EQ 1'", "1=1 AND B = 1"},
      {"'Z *CT \"x\"'", "1=1"},
      {"'EMPTY(\"x\")'", "1=1"},
      {"'EMPTY(UPPER(A))'", "1=1"},
  };
  for (auto& c : cases) {
    // The engine takes a writable buffer, so each literal is copied, with the + 1 bringing its
    // terminator along. The copy is declared before the engine and therefore outlives it.
    std::vector<char> buf(c.filter, c.filter + std::strlen(c.filter) + 1);
    tFilterEngine engine(file.get(), buf.data());
    tString out;
    engine.GenerateSQL(out);
    EXPECT_STREQ(out.Str(), c.sql) << c.filter;
  }
}

}  // namespace
