// The statement base without a database: the text of bound parameter lists
// in traces and error texts, and result columns read when they are NULL or
// asked for out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "lib_base/zixassert.h"
#include "lib_velmorix/db/statement.h"

using velmorix::tString;

TEST(ParameterLists, EachKindAsTheTraceShowsIt) {
  double amount = 1234.5, recno = 42.0;
  char date[] = "20240229", stamp[] = "20231231", flag[] = "T", code[] = "ab  ";
  std::string memo(100, 'm');
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', code, 4));
  params.Add(new tBindParam('N', &amount, 8));
  params.Add(new tBindParam('R', &recno, 8));
  params.Add(new tBindParam('D', date, 8));
  params.Add(new tBindParam('J', stamp, 8));
  params.Add(new tBindParam('L', flag, 1));
  params.Add(new tBindParam('M', memo.data(), msint(memo.size())));
  params.Add(new tBindParam('C', nullptr, 0));
  tString text("UPDATE T SET A = ?");
  BindParms2Str(params, text);
  EXPECT_EQ(std::string(text.Str()),
            "UPDATE T SET A = ?\n-- Binded Parameters List --\n"
            "#1 [C] [ab  ]\n#2 [N] [1234.500000]\n#3 [R] [42]\n#4 [D] [20240229]\n"
            "#5 [J] [20231231]\n#6 [L] [T]\n#7 [M] [" +
                std::string(80, 'm') + "... (Total Size = 100 bytes)]\n#8 [C] [#NULL#]\n");

  // A statement without parameters gets no list at all.
  tAutoArray<tBindParam> none;
  tString plain("SELECT 1");
  BindParms2Str(none, plain);
  EXPECT_STREQ(plain.Str(), "SELECT 1");
  tAutoArray<tDATAField> noFields;
  BindParms2StrDt(noFields, plain);
  EXPECT_STREQ(plain.Str(), "SELECT 1");

  tAutoArray<tDATAField> fields;
  fields.Add(new tNumericField("P1", 'N', 8, 2, 7.25));
  auto* name = new tCharField("P2", 'C', 5);
  name->SetText("xy");
  fields.Add(name);
  auto* missing = new tCharField("P3", 'C', 5);
  missing->indicator = -1;
  fields.Add(missing);
  auto* eight = new tCharField("P4", 'C', 8);  // as wide as a number, still a text
  eight->SetText("abcdefgh");
  fields.Add(eight);
  tString typed;
  BindParms2StrDt(fields, typed);
  EXPECT_STREQ(typed.Str(),
               "\n-- Binded Parameters List --\n#1 [N] [7.250000]\n#2 [C] [xy]\n#3 [C] [#NULL#]\n"
               "#4 [C] [abcdefgh]\n");
}

TEST(ResultColumns, NullValuesReadEmptyAndBadColumnsFailTheRequest) {
  tStatement st(nullptr);
  st.NewFieldList(3);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  DATAField* f = st.FieldList();
  f[0].field_type = 'C';
  f[0].field_len = 6;
  f[0].content = buffer;
  f[0].read_len = -1;  // NULL
  f[1].field_type = 'N';
  f[1].dblval = 99.5;
  f[1].read_len = -1;
  f[2].field_type = 'C';
  f[2].field_len = 4;  // a character column without its place in the record

  EXPECT_STREQ(st.FieldAsPChar(0), "");
  EXPECT_EQ(std::string(buffer, 6), std::string(6, '\0'));  // zeroed over the column length
  EXPECT_EQ(buffer[6], 'x');
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_STREQ(st.FieldAsString(0).Str(), "");
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(st.FieldAsDouble(1), 0.0);
  EXPECT_EQ(f[1].dblval, 0.0);  // the NULL leaves 0 in the column

  struct {
    const char* what;
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {"PChar", [&] { st.FieldAsPChar(3); }, "Invalid FieldNo on tStatement::FieldAsPChar"},
      {"String", [&] { st.FieldAsString(-1); }, "Invalid FieldNo on tStatement::FieldAsString"},
      {"Double", [&] { st.FieldAsDouble(7); }, "Invalid FieldNo on tStatement::FieldAsDouble"},
      {"DateTime", [&] { tDbTimestamp ts; st.FieldAsDateTime(3, ts); },
       "Invalid FieldNo on tStatement::FieldAsDateTime"},
      {"no content", [&] { st.FieldAsPChar(2); }, "Invalid Null ContentPrt on FieldAsPChar(2)"},
      {"no content text", [&] { st.FieldAsString(2); }, "Invalid Null ContentPrt on FieldAsString(2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string caught;
    try {
      c.call();
    } catch (tAssertException* e) {
      caught = e->extra ? e->extra : "";
      delete e;
    }
    EXPECT_EQ(caught, c.text);
  }
}

// A value of one character is a value: read as text and as a number.
TEST(ResultColumns, AOneCharacterValueReadsWhole) {
  tStatement st(nullptr);
  st.NewFieldList(1);
  char buffer[4] = {'7', '\0', '\0', '\0'};
  DATAField* f = st.FieldList();
  f[0].field_type = 'C';
  f[0].field_len = 2;
  f[0].content = buffer;
  f[0].read_len = 1;
  EXPECT_STREQ(st.FieldAsString(0).Str(), "7");
  EXPECT_EQ(st.FieldAsDouble(0), 7.0);
  EXPECT_STREQ(st.FieldAsPChar(0), "7");
}
