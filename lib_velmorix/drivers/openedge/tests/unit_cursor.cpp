// The OpenEdge record cursor and statements on the scripted ODBC library:
// TOP n windows read WITH (NOLOCK), the bound record read, CHR() literals,
// the filter pieces, and long values read in pieces.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/openedge/openedgeisamfile.h"
#include "lib_velmorix/drivers/openedge/tests/openedge_fixture.h"
#include "lib_velmorix/isam/filter/filterengine.h"
#include "lib_velmorix/isam/tests/isam_fixture.h"

using velmorix::tString;

namespace {

// The result columns of a full record read. The rows scripted under it must give their values in
// this order: A, B, the deletion mark, J, the record number, D, L.
const char* const kRecord =
    "columns A VARCHAR 6, B DOUBLE 15, D_E_L_E_T_ VARCHAR 1, J DATE 10, R_E_C_N_O_ INTEGER 10, "
    "D VARCHAR 8, L VARCHAR 1\n";

// Fixture with one open cursor on the table of MakeDef. The cursor works on the definition and the
// buffer held here, so both must outlive it.
class OpenEdgeCursor : public OpenEdgeTest {
 protected:
  void OpenFile(const std::string& script) {
    Open(script);
    def.reset(MakeDef());
    file.reset(conn->GetISAMFile(&buffer, def.get(), 1));
    // Statements sent while opening are dropped; a test sees only what its own cursor calls send.
    ClearJournal();
  }
  tOpenEdgeISAMFile* File() { return static_cast<tOpenEdgeISAMFile*>(file.get()); }
  void TearDown() override {
    // The cursor came from the connection, so it is released before the base class takes its own
    // things down.
    file.reset();
    OpenEdgeTest::TearDown();
  }
  // Members are destroyed in reverse order, so file, declared last, goes before def and buffer.
  tCommBuffer buffer;
  std::unique_ptr<tTableDefinition> def;
  std::unique_ptr<tISAMFile> file;
};

// GoTop sends two statements: one reads a window of record numbers, the other reads the record of
// the first of them. The script answers each with its own "when".
TEST_F(OpenEdgeCursor, WindowsAreTopNWithNoLock) {
  OpenFile(std::string("when SELECT*R_E_C_N_O_ FROM DBUSER.T WHERE*\ncolumns R_E_C_N_O_ INTEGER "
                       "10\nrow 1\nrow 2\n"
                       "when SELECT A,B,*FROM DBUSER.T TBL WHERE*\n") +
           kRecord + "row xy|2.5| |\\N|1|20240101|T\n");
  ASSERT_TRUE(file->GoTop()) << Error();
  EXPECT_EQ(file->RecNo(), 1);
  std::string s = Statements();
  // Searching backwards from position 0 finds the text only at the very start, so the window query
  // must also be the first statement sent.
  EXPECT_EQ(s.rfind("EXEC SELECT  TOP 40 R_E_C_N_O_ FROM DBUSER.T WHERE", 0), 0u) << s;
  EXPECT_NE(s.find(" ORDER BY R_E_C_N_O_ WITH (NOLOCK)\n"), std::string::npos) << s;
  // The record read binds its number.
  EXPECT_NE(s.find("TBL.R_E_C_N_O_ = ?"), std::string::npos) << s;

  // No row limit: no TOP, still without locks.
  File()->iRowCountLimit = 0;
  // The query text is emptied before each call, so the comparison shows only what that call adds:
  // nothing for a limit of 0, " TOP 7 " for 7.
  File()->Query() = "";
  File()->GetSelectHint(true, true);
  EXPECT_STREQ(File()->Query().buf, "");
  File()->GetOptimize();
  EXPECT_STREQ(File()->Query().buf, " WITH (NOLOCK)");
  File()->iRowCountLimit = 7;
  File()->Query() = "";
  File()->GetSelectHint(false, false);
  EXPECT_STREQ(File()->Query().buf, " TOP 7 ");
}

TEST_F(OpenEdgeCursor, UnprintableCharactersAsChr) {
  OpenFile("");
  def.reset(new tTableDefinition("T", "ENV"));
  def->AddField("A", 'C', 4, 0, true, true);
  def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  file.reset(conn->GetISAMFile(&buffer, def.get(), 1));
  // The literal is cut at each character that cannot stand in quotes, and the pieces are joined
  // with ||. A quote counts as one of them and becomes CHR(39). In the first value the string is
  // split before C, because C is a hexadecimal digit and would be taken into the \x escape.
  struct {
    const char* value;
    const char* literal;
  } cases[] = {{"AB\x01" "C", "'AB' || CHR(1) || 'C'"},
               {"A'B ", "'A' || CHR(39) || 'B '"},
               {"\x01\x02xy", " CHR(1) ||  CHR(2) || 'xy'"},
               {"ab", "'ab  '"}};
  for (auto& c : cases) {
    // The record starts as blanks and the value is copied without its closing zero, so "ab" in a
    // field of 4 reads as 'ab  '.
    std::string record(size_t(def->RecLen() + 1), ' ');
    tField* a = File()->TableDef()->GetField(0);
    std::memcpy(&record[size_t(a->OffSet())], c.value, std::strlen(c.value));
    tAutoChar out(4096, __FILE__, __LINE__);
    File()->GetFieldData(0, out, record.data(), false, true, true);
    EXPECT_STREQ(out.buf, c.literal) << c.value;
  }
  tAutoChar one(64, __FILE__, __LINE__);
  // Called directly, it gives the bare CHR piece with its leading blank; the || signs come from
  // GetFieldData.
  File()->GetUnprintable(one, 1, false, true, true);
  EXPECT_STREQ(one.buf, " CHR(1)");
}

TEST_F(OpenEdgeCursor, FilterPiecesInOpenEdgeSql) {
  OpenFile("");
  // Searching for an expression adds a length test, so an empty search text does not count as
  // contained. Empty means blanks to the full width for A, 'F' for L, NULL for J and zero after
  // rounding for B. VAL and CHR become 1=1, which leaves the rows unrestricted in SQL.
  struct {
    const char* filter;
    const char* sql;
  } cases[] = {
      {"'A *CT \"x\"'", "LOCATE('x',A)>0"},
      {"'A *CT UPPER(A)'", "LOCATE(UCASE(A),A)>0 AND LENGTH(UCASE(A))>0"},
      {"'%SST(A 2) *EQ \"ab\"'", " SUBSTR(A,2,4) = 'ab'"},
      {"'%SST(A 2 3) *EQ \"abc\"'", " SUBSTR(A,2,3) = 'abc'"},
      {"'UPPER(A) *EQ \"X\"'", "UCASE(A) = 'X'"},
      {"'LOWER(A) *EQ \"x\"'", "LCASE(A) = 'x'"},
      {"'TRIM(A) *EQ \"x\"'", "RTRIM(LTRIM(A)) = 'x'"},
      {"'LEN(A) *EQ 2'", "LENGTH(A) = 2"},
      {"'EMPTY(A)'", "A = '      '"},
      {"'EMPTY(L)'", "L = 'F'"},
      {"'EMPTY(J)'", "J IS NULL"},
      {"'EMPTY(B)'", "ROUND(B,2) = 0.0 "},
      {"'VAL(A) *EQ \"1\"'", "1=1"},
      {"'CHR(A) *EQ \"1\"'", "1=1"},
  };
  for (auto& c : cases) {
    // The engine takes a writable buffer, so the constant text is copied, closing zero included.
    std::vector<char> buf(c.filter, c.filter + std::strlen(c.filter) + 1);
    tFilterEngine engine(file.get(), buf.data());
    tString out;
    engine.GenerateSQL(out);
    EXPECT_STREQ(out.Str(), c.sql) << c.filter;
  }
  // A nullable field on a connection accepting NULL contents.
  def.reset(MakeDef());
  // With NULL allowed, a NULL must count as empty too, so the field is wrapped in coalesce with
  // its blanks.
  def->GetField(0)->SetAcceptNull(true);
  conn->bFieldsAcceptNull = true;
  file.reset(conn->GetISAMFile(&buffer, def.get(), 1));
  char f[] = "'EMPTY(A)'";
  tFilterEngine engine(file.get(), f);
  tString out;
  engine.GenerateSQL(out);
  EXPECT_STREQ(out.Str(), "coalesce(A,'      ') = '      '");
}

// Long values: pieces without a total come whole and in order; \x and
// hexadecimal digits come as their bytes.
TEST_F(OpenEdgeTest, LongValuesReadWholeAndInOrder) {
  // 40 letters do not fit the first read of 15 bytes, so several pieces are needed, and the
  // running alphabet shows a lost or swapped piece.
  std::string text;
  for (int i = 0; i < 40; ++i) text += char('a' + i % 26);
  std::string bin = "0123456789ABCDEFGHIJ0123456789abcdefghij!";
  // The cases of 14 and 15 bytes stand on either side of the point where the first read is full.
  // Digits are decoded only after \x: \x414243 gives ABC, while bin, without the prefix, comes
  // back unchanged, and so does \x with nothing after it.
  struct {
    const char* type;
    std::string value;
    bool noTotal;
    std::string want;
  } cases[] = {{"LONGVARCHAR", text, true, text},
               {"LONGVARCHAR", text, false, text},
               {"LONGVARCHAR", text.substr(0, 14), true, text.substr(0, 14)},  // room - 1
               {"LONGVARCHAR", text.substr(0, 15), true, text.substr(0, 15)},  // one more read
               {"LONGVARBINARY", bin, true, bin},
               {"LONGVARBINARY", bin, false, bin},
               {"LONGVARCHAR", "\\\\x414243", true, "ABC"},  // the script escapes the backslash
               {"LONGVARCHAR", "\\\\x", true, "\\x"},
               {"LONGVARCHAR", "", true, ""}};
  Open("");
  for (auto& c : cases) {
    Script(OpenEdgeServer() + "when SELECT M FROM DBUSER.T\ncolumns M " + c.type + " 0\n" +
           (c.noTotal ? "no-total\n" : "") + "row " + c.value + "\n");
    std::unique_ptr<tStatement> st(conn->GetNewStatement());
    ASSERT_NE(dynamic_cast<tOpenEdgeStmt*>(st.get()), nullptr);
    // Set before Execute, so that the column is not bound and GetBlobData has to fetch the value
    // itself.
    st->iBindType = Never_Bind;
    ASSERT_TRUE(st->Execute("SELECT M FROM DBUSER.T", "t", true, false) && st->Fetch());
    tString v;
    v.SetLen(16);  // room for 15 bytes in the first read
    ASSERT_TRUE(st->GetBlobData(1, v)) << c.value;
    // The length counts a closing zero.
    const std::string got = v.Len() ? std::string(v.Str(), size_t(v.Len() - 1)) : "";
    EXPECT_EQ(got, c.want) << c.type << " " << c.value << " no-total " << c.noTotal;
  }
}

}  // namespace
