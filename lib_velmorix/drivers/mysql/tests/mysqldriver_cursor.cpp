// The record cursor the MySQL connection hands out, on a table the driver
// created: character values as SQL text, memos of every byte value, walks,
// filter pieces and the lock query, against the real server.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/mysqlisamfile.h"
#include "lib_velmorix/drivers/mysql/tests/mysqldriver_fixture.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

namespace {
// Upper-case hex of the bytes, as the server's HEX() writes them.
std::string Hex(const std::string& v) {
  // The bytes are read as unsigned, since a negative char would widen to eight digits: byte 200
  // must give C8.
  std::string h;
  for (unsigned char ch : v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", ch);
    h += b;
  }
  return h;
}
}  // namespace

// Each test gets a fresh cursor on table CUR with 60 rows. SetUp creates the table through the
// driver, fills it by plain SQL and reads its definition back from the server, and the cursor is
// made from that definition. The tests then compare what the cursor does with what direct SQL on
// the same table answers.
class MyIsam : public MyDriverTest {
 protected:
  void SetUp() override {
    MyDriverTest::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be asked for
    // here.
    if (IsSkipped()) return;
    c = Connect();
    ASSERT_TRUE(c);
    tTableDefinition made("CUR", "env");
    made.AddField("CODE", 'C', 6, 0, true, true);
    made.AddField("NAME", 'C', 12, 0, true, true);
    made.AddField("AMT", 'N', 10, 2, true, true);
    made.AddField("MEMO", 'M', 10, 0, true, true);
    made.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    made.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tString q;
    c->GetCreateTable(&made, q);
    ASSERT_TRUE(Run(c, q.Str())) << q.Str() << c->LastErrorText().Str();
    // elt counts from 1, hence the + 1. Row 3 gets code 000003 and name O'Brien, while row 7 gets
    // a blank code and xbz. MEMO is left out.
    Sql("INSERT INTO CUR (CODE, NAME, AMT, R_E_C_N_O_) WITH RECURSIVE s(r) AS (SELECT 1 UNION "
        "ALL SELECT r + 1 FROM s WHERE r < 60) SELECT CASE WHEN r % 7 = 0 THEN ' ' ELSE "
        "lpad(r % 5, 6, '0') END, elt(r % 5 + 1, 'abc', 'ABC', 'xbz', 'O''Brien', 'a\\\\b'), "
        "r % 13, r FROM s; CREATE INDEX CUR1 ON CUR (CODE, R_E_C_N_O_)");
    tTableDefinition def("CUR", "env");
    ASSERT_TRUE(c->DescribeTable(&def)) << c->LastErrorText().Str();
    // The index was created by SQL, so the definition learns of it here; ChangeIndex(1) relies on
    // that later.
    ASSERT_TRUE(c->DescribeIndexes(&def)) << c->LastErrorText().Str();
    c->SetLockEngine(&engine);
    // The rows were inserted by SQL and not through the cursor, so the lock engine is told their
    // number.
    engine.SetRecCount(def.Hash(), def.FullName(), 60);
    buffer.SetCommLargeRecno(true);
    file.reset(c->GetISAMFile(&buffer, &def, 3));
    ASSERT_TRUE(file);
    buffer.Reset();
    file->Init(&buffer, 1);
  }
  void TearDown() override {
    // The cursor came from the connection, so it is released before the base class tears down.
    file.reset();
    MyDriverTest::TearDown();
  }

  // Lists the record numbers in ascending walk order for both directions, so one expected text
  // serves forward and backward. A table without matching rows gives an empty text, and 1000 stops
  // a walk that never ends.
  std::string Walk(bool forward) {
    std::vector<msrecno> seen;
    if (forward ? file->GoTop() : file->GoBottom()) {
      do seen.push_back(file->RecNo());
      while (file->Skip(forward ? 1 : -1) && seen.size() < 1000);
    }
    if (!forward) std::reverse(seen.begin(), seen.end());
    std::string s;
    for (auto r : seen) s += (s.empty() ? "" : ",") + std::to_string(r);
    return s;
  }
  // group_concat over no rows is NULL; coalesce turns it into the empty text that Walk gives.
  std::string Expected(const std::string& where, const std::string& order = "R_E_C_N_O_") {
    return Sql("SELECT coalesce(group_concat(R_E_C_N_O_ ORDER BY " + order +
               " SEPARATOR ','), '') FROM CUR" + (where.empty() ? "" : " WHERE " + where));
  }
  // The SQL text the cursor writes for a C field holding value.
  std::string Literal(const char* field, const std::string& value, bool convert,
                      bool spaces = true) {
    // Builds a record of zero bytes with only this field filled, placed at the offset the
    // definition gives. Shorter values are thus followed by NULs, not blanks.
    tTableDefinition* def = file->TableDef();
    std::vector<char> record(size_t(def->RecLen()) + 1, 0);
    tField* f = def->FindField(field);
    std::copy(value.begin(), value.end(), record.begin() + f->OffSet());
    tAutoChar out(64, __FILE__, __LINE__);
    out = "";
    file->GetFieldData(def->FieldNo(field), out, record.data(), spaces, true, convert);
    return out.buf;
  }

  tMySQLConnection* c = nullptr;
  tRecordLockServer engine;
  tCommBuffer buffer;
  // Declared last and so destroyed first, before the buffer and the lock engine it was set up
  // with.
  std::unique_ptr<tISAMFile> file;
};

TEST_F(MyIsam, CharacterValuesRoundTripUnchangedWhateverTheConversionSwitch) {
  // The field is six wide and the value two, so four blanks are added. Byte 1 cannot stand inside
  // a literal and becomes CHAR(1).
  EXPECT_EQ(Literal("CODE", std::string("A\x01", 2), true, false), "CONCAT('A',CHAR(1),'','    ')");
  EXPECT_EQ(Literal("CODE", "abc", true), "'abc   '");
  const std::string tricky = "O'Neil\\x";
  struct Case {
    const char* field;
    std::string value;
    bool convert;
    int recno;
  } cases[] = {{"NAME", tricky, true, 1},
               {"NAME", tricky, false, 2},
               // A quote and backslashes up to the end of the field.
               {"CODE", "ab'\\\\'", false, 3},
               {"CODE", "ab'\\\\'", true, 4}};
  // Each case writes to a row of its own, so no result can hide another.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value + (k.convert ? " converted" : " as is"));
    std::string lit = Literal(k.field, k.value, k.convert);
    ASSERT_TRUE(Run(c, std::string("UPDATE CUR SET ") + k.field + " = " + lit +
                           " WHERE R_E_C_N_O_ = " + std::to_string(k.recno)))
        << lit;
    // HEX shows the stored bytes exactly, the padding included: the eight characters of the NAME
    // value are followed by four blanks.
    EXPECT_EQ(Sql(std::string("SELECT HEX(") + k.field + ") FROM CUR WHERE R_E_C_N_O_ = " +
                  std::to_string(k.recno)),
              Hex(k.value + std::string(file->TableDef()->FindField(k.field)->Len() -
                                              k.value.size(), ' ')))
        << lit;
  }
}

TEST_F(MyIsam, AMemoOfEveryByteValueRoundTripsThroughTheCursor) {
  std::string all;
  // Covers the NUL, the quote and the backslash, which would cut or break a value passed as text.
  for (int i = 0; i < 256; ++i) all += char(i);
  ASSERT_TRUE(file->Go(5, true));
  tISAMFile* f = file.get();
  // FieldNo counts from 0, while BlobWrite takes a number one higher.
  msint16 memo = msint16(f->TableDef()->FieldNo("MEMO") + 1);
  ASSERT_EQ(f->BlobWrite(memo, all.data(), msint(all.size())), 0);
  msint rc = 0;
  ASSERT_TRUE(f->WriteBlobs(rc)) << c->LastErrorText().Str();
  // Reads the row by plain SQL, so the write is checked apart from the driver's own way of reading
  // memos.
  EXPECT_EQ(Sql("SELECT HEX(MEMO) FROM CUR WHERE R_E_C_N_O_ = 5"), Hex(all));
  tString back;
  tMySQLStmt st(c);
  ASSERT_TRUE(st.GetBlob("SELECT MEMO FROM CUR WHERE R_E_C_N_O_ = 5", back));
  // The read counts one closing NUL.
  ASSERT_EQ(back.Len(), msint(all.size()) + 1);
  // The length is given explicitly because the very first byte is a NUL, and it also leaves out
  // the closing one.
  EXPECT_EQ(std::string(back.Str(), all.size()), all);
}

TEST_F(MyIsam, BulkInsertsCarryMemosAndEmptyMemosAreNull) {
  tArray<tField> fields;
  tField code("CODE", 'C', 6, 0), memo("MEMO", 'M', 10, 0), recno("R_E_C_N_O_", 'R', 15, 0);
  fields.Add(&code);
  fields.Add(&memo);
  fields.Add(&recno);
  // A NUL at position 7 of 3000 bytes shows that the memo goes by its length and does not end at
  // the first NUL.
  std::string big(3000, 'z');
  big[7] = '\0';
  big[8] = '\'';
  TMemoryStream data;
  const std::string rows[][2] = {{"r1", "x"}, {"r2", big}, {"r3", ""}};
  // The stream holds code and memo for each row, in the order of the fields. The record numbers
  // are not in it: the call is given 101, and the three rows become 101 to 103.
  for (const auto& r : rows) {
    data.WriteMSBin(r[0].data(), msint(r[0].size()));
    data.WriteMSBin(r[1].data(), msint(r[1].size()));
  }
  tMySQLStmt st(c);
  ASSERT_TRUE(st.ExecuteWithArrayParams("INSERT INTO CUR (CODE, MEMO, R_E_C_N_O_) VALUES (?,?,?)",
                                        "test", fields, data, 3, true, 101, 0))
      << c->LastErrorText().Str();
  // The memo of r3 is empty and arrives as NULL, so its length and its comparison are NULL too.
  EXPECT_EQ(Sql("SELECT R_E_C_N_O_, CODE, length(MEMO), MEMO IS NULL, md5(MEMO) = md5(unhex('" +
                Hex(big) +
                "')) FROM CUR WHERE R_E_C_N_O_ > 100 ORDER BY 1"),
            "101\tr1\t1\t0\t0\n102\tr2\t3000\t0\t1\n103\tr3\tNULL\t1\tNULL");
}

TEST_F(MyIsam, WalksFiltersAndTheLockQueryFollowTheDialect) {
  auto* my = dynamic_cast<tMySQLISAMFile*>(file.get());
  ASSERT_TRUE(my);
  tString lock;
  ASSERT_TRUE(my->GetDBLockQuery(lock, 17));
  EXPECT_EQ(std::string(lock.Str()), "SELECT R_E_C_N_O_ FROM CUR WHERE R_E_C_N_O_ = 17 FOR UPDATE");
  // The text is also run, which shows that the server accepts it and finds the row.
  EXPECT_EQ(One(c, lock.Str()), "17");
  EXPECT_EQ(Walk(true), Expected(""));
  EXPECT_EQ(Walk(false), Expected(""));
  // From here the walks follow CUR1, so the expected lists are ordered by code and then record
  // number.
  file->ChangeIndex(1);
  struct Case {
    const char* filter;
    const char* where;
  } cases[] = {
      {"'NAME *CT \"b\"'", "LOCATE('b', NAME) > 0"},
      {"'NAME *EQ \"O'Brien\"'", "NAME = 'O''Brien'"},
      {"'NAME *EQ \"a\\b\"'", "NAME = 'a\\\\b'"},
      {"'%SST(NAME 2 2) *EQ \"bc\"'", "substring(NAME, 2, 2) = 'bc'"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    std::string f = k.filter;
    // SetFilter takes a char pointer that is not const, so it gets a writable copy with its own
    // closing NUL.
    std::vector<char> text(f.begin(), f.end());
    text.push_back('\0');
    msboolean trusted = true;
    msint16 rc = file->SetFilter(text.data(), trusted);
    EXPECT_TRUE(rc == 0 || rc == -25) << rc << " " << c->LastErrorText().Str();
    EXPECT_TRUE(trusted);
    std::string want = Expected(k.where, "CODE, R_E_C_N_O_");
    // Without this, a filter that matches nothing on both sides would pass unnoticed.
    EXPECT_NE(want, "");
    EXPECT_EQ(Walk(true), want);
  }
}

// The bytes that never stand inside a literal, at the edges of each printable run.
TEST_F(MyIsam, UnprintableBytesAreTheControlsTheQuoteTheBackslashAndAbove125) {
  auto* my = dynamic_cast<tMySQLISAMFile*>(file.get());
  ASSERT_TRUE(my);
  const struct {
    int byte;
    bool unprintable;
  } bytes[] = {{0, true},    {31, true},  {32, false},  {38, false},  {39, true},
               {40, false},  {91, false}, {92, true},   {93, false},  {125, false},
               {126, true},  {127, true}, {200, true},  {255, true}};
  // Where char is signed, 200 and 255 arrive as negative values and must still count as above 125.
  for (const auto& b : bytes)
    EXPECT_EQ(bool(my->IsUnprintable(char(b.byte))), b.unprintable) << b.byte;
  // Only what lies before the NUL and within the length counts.
  EXPECT_FALSE(my->FindUnprintable("ab\x01", 2));
  // The control character is the third one, so a length of 3 reaches it where 2 did not.
  EXPECT_TRUE(my->FindUnprintable("ab\x01", 3));
  // Here the length covers the control character, but the NUL before it ends the search.
  EXPECT_FALSE(my->FindUnprintable(std::string("a\0\x01", 3).c_str(), 3));
}

// A value that fills its field ends where the field does: the next field's
// bytes change nothing of its text. Memos, unsupported columns and field
// numbers outside the table write nothing.
TEST_F(MyIsam, LiteralsEndWithTheirFieldAndOtherTypesWriteNothing) {
  tTableDefinition* def = file->TableDef();
  struct Case {
    std::string code, name;
    bool convert;
    const char* want;
  } cases[] = {{"abcdef", "'x", false, "'abcdef'"},
               {"abcdef", "\\x", false, "'abcdef'"},
               {"abcdef", "\x01x", true, "'abcdef'"},
               {"ab'cde", "x", true, "CONCAT('ab',CHAR(39),'cde')"},
               {"ab'cd\x01", "x", false, "CONCAT('ab',CHAR(39),'cd',CHAR(1),'')"}};
  // The last case has convert off, yet its control character still splits the value: the quote
  // becomes CHAR(39) as well, and an empty literal follows the final CHAR(1).
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code + " then " + k.name);
    std::vector<char> record(size_t(def->RecLen()) + 1, 0);
    std::copy(k.code.begin(), k.code.end(), record.begin() + def->FindField("CODE")->OffSet());
    std::copy(k.name.begin(), k.name.end(), record.begin() + def->FindField("NAME")->OffSet());
    tAutoChar out(64, __FILE__, __LINE__);
    out = "";
    file->GetFieldData(def->FieldNo("CODE"), out, record.data(), true, true, k.convert);
    EXPECT_EQ(std::string(out.buf), k.want);
  }
  // Every byte is an 'a', so a field written by mistake would leave visible text.
  std::vector<char> record(size_t(def->RecLen()) + 1, 'a');
  // Valid numbers run from 0 to FieldCount() - 1, so the first two lie just outside on either
  // side.
  for (msint16 fld : {msint16(-1), msint16(def->FieldCount()), def->FieldNo("MEMO")}) {
    tAutoChar out(64, __FILE__, __LINE__);
    out = "";
    file->GetFieldData(fld, out, record.data(), true, true, true);
    EXPECT_STREQ(out.buf, "") << fld;
  }
  Sql("CREATE TABLE CURX (CODE varchar(2) NOT NULL, X1 tinyint, D_E_L_E_T_ char(1) NOT NULL, "
      "R_E_C_N_O_ int NOT NULL PRIMARY KEY)");
  tCapture quiet;
  tTableDefinition xdef("CURX", "env");
  ASSERT_TRUE(c->DescribeTable(&xdef));
  // The server's tinyint is described as type X, the unsupported column this part needs.
  ASSERT_EQ(xdef.FindField("X1")->Type(), 'X');
  std::unique_ptr<tISAMFile> x(c->GetISAMFile(&buffer, &xdef, 4));
  tAutoChar out(64, __FILE__, __LINE__);
  out = "";
  x->GetFieldData(x->TableDef()->FieldNo("X1"), out, record.data(), true, true, true);
  EXPECT_STREQ(out.buf, "");
}

// The window's row count ends the select; none, no LIMIT at all.
TEST_F(MyIsam, TheRowWindowEndsTheSelectAsItsLimit) {
  auto* my = dynamic_cast<tMySQLISAMFile*>(file.get());
  ASSERT_TRUE(my);
  file->nRowCountDefault = 7;
  // The default takes effect only through this call, so it is repeated after each change of the
  // value.
  file->SetRowCountDefault();
  my->Query() = "SELECT R_E_C_N_O_ FROM CUR";
  // The ending is added to whatever text the query holds, which is why that text is set anew
  // before each call.
  my->SetQueryEnding(eIsamQueryNEXT);
  EXPECT_STREQ(my->Query().buf, "SELECT R_E_C_N_O_ FROM CUR LIMIT 7");
  // Sixty rows in windows of seven take at least nine selects, so this shows that the walk goes on
  // past each window without losing or repeating a row.
  EXPECT_EQ(Walk(true), Expected(""));
  EXPECT_EQ(Walk(false), Expected(""));
  file->nRowCountDefault = 0;
  file->SetRowCountDefault();
  my->Query() = "SELECT R_E_C_N_O_ FROM CUR";
  my->SetQueryEnding(eIsamQueryNEXT);
  EXPECT_STREQ(my->Query().buf, "SELECT R_E_C_N_O_ FROM CUR");
}

// Memos are bound as binary data, as character data only for text memos
// (length 11, or every memo with MemoAsBlob off).
TEST_F(MyIsam, MemosAreBoundAsBinaryUnlessTheyAreText) {
  const struct {
    msint16 len;
    bool blob;
    SQLSMALLINT ctype, sqltype;
  } cases[] = {{10, true, SQL_C_BINARY, SQL_LONGVARBINARY},
               {11, true, SQL_C_CHAR, SQL_LONGVARCHAR},
               {10, false, SQL_C_CHAR, SQL_LONGVARCHAR},
               {11, false, SQL_C_CHAR, SQL_LONGVARCHAR}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.len) + (k.blob ? " blob" : " text"));
    // The switch belongs to the connection and not to the statement, so it is put back to true
    // after the loop.
    c->bMemoAsBlob = k.blob;
    tMySQLStmt st(c);
    // Starting at 0 makes sure the values checked were set by the call.
    SQLSMALLINT ctype = 0, sqltype = 0;
    EXPECT_TRUE(st.BlobBindTypes(k.len, ctype, sqltype));
    EXPECT_EQ(ctype, k.ctype);
    EXPECT_EQ(sqltype, k.sqltype);
  }
  c->bMemoAsBlob = true;
}
