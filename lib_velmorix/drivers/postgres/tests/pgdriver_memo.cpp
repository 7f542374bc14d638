// Memos through the PostgreSQL statement: every byte value through bytea,
// text memos as written, and stored-procedure calls.
#include <string>

#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"

using velmorix::tString;

// Sql() checks stored values from outside the driver's connection, so a fault in writing and a
// fault in reading cannot cancel each other out.
class PgMemo : public PgDriverTest {};

TEST_F(PgMemo, EveryByteValueRoundTripsThroughBytea) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  // The row exists beforehand with NULL columns, because BlobUpdate fills a column of an existing
  // row through an UPDATE.
  Sql("CREATE TABLE memo (r_e_c_n_o_ int, b bytea, t text); INSERT INTO memo VALUES (1, NULL, NULL)");
  std::string bytes;
  // The first byte is NUL, so from here on the length must come from size(); anything that stops
  // at a terminator would see an empty value.
  for (int i = 0; i < 256; ++i) bytes += char(i);
  bytes += bytes;  // a value that begins with "\x" must not be taken for hex output either
  std::string prefixed = std::string("\\x41") + bytes;
  struct {
    const char* name;
    std::string value;
  } const cases[] = {{"all", bytes},
                     {"prefixed", prefixed},
                     {"one", "\\"},
                     {"two", "\\x"},
                     {"hexlike", "\\x4142"}};
  for (const auto& k : cases) {
    tPostgresStmt w(c);
    ASSERT_TRUE(w.BlobUpdate("UPDATE memo SET b = ? WHERE r_e_c_n_o_ = 1", k.value.data(),
                             msint(k.value.size()), 10))
        << k.name << c->LastErrorText().Str();
    // The expected hex is built here and compared with the server's own encode(), which checks the
    // write before GetBlob is tried.
    std::string hex;
    // The bytes must be unsigned: 0x80 as a signed char would widen to ffffff80, and the
    // three-byte buffer would keep "ff" instead of "80".
    for (unsigned char ch : k.value) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", ch);
      hex += h;
    }
    EXPECT_EQ(Sql("SELECT encode(b, 'hex') FROM memo"), hex) << k.name;
    tPostgresStmt r(c);
    tString got;
    ASSERT_TRUE(r.GetBlob("SELECT b FROM memo WHERE r_e_c_n_o_ = 1", got)) << k.name;
    // The length counts one closing NUL.
    ASSERT_EQ(got.Len(), int(k.value.size()) + 1) << k.name;
    // The length is passed explicitly because the value holds NUL bytes; building the string from
    // the pointer alone would cut it at the first one.
    EXPECT_EQ(std::string(got.Str(), k.value.size()), k.value) << k.name;
  }
}

TEST_F(PgMemo, TextMemosReadBackAsWritten) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE TABLE memo (r_e_c_n_o_ int, t text); INSERT INTO memo VALUES (1, NULL)");
  // The first value looks like bytea hex output but is plain text, so it must come back as six
  // characters and not as "AB".
  for (std::string v : {std::string("\\x4142"), std::string("O'Brien \\ back"),
                        std::string(70000, 'z')}) {
    tPostgresStmt w(c);
    ASSERT_TRUE(w.BlobUpdate("UPDATE memo SET t = ? WHERE r_e_c_n_o_ = 1", v.data(),
                             msint(v.size()), 11));
    // The server compares the column with a quoted literal, so length and content are both judged
    // there; for the last value the answer is "70000", a tab and "t" for true.
    EXPECT_EQ(Sql("SELECT length(t), t = " + std::string(SqlQuote(v.c_str()).Str()) +
                  " FROM memo"),
              std::to_string(v.size()) + "\tt");
    tPostgresStmt r(c);
    tString got;
    ASSERT_TRUE(r.GetBlob("SELECT t FROM memo", got));
    // Len() counts the closing NUL, so one is taken off; the test for zero keeps an empty result
    // from asking for -1 characters.
    EXPECT_EQ(std::string(got.Str(), got.Len() ? got.Len() - 1 : 0), v);
  }
}

// AdjustOctet rewrites the buffer it is given and reports the new length with the closing NUL:
// "\101\102" shrinks from eight characters to "AB" and gives 3, and an empty text gives 1. A
// backslash that starts neither a doubled backslash nor three octal digits stays as it is.
TEST_F(PgMemo, EscapeFormIsDecodedInPlace) {
  struct {
    std::string in, out;
  } const cases[] = {{"abc", "abc"},
                     {"a\\\\b", "a\\b"},
                     {"\\101\\102", "AB"},
                     {"\\377x", "\xff" "x"},
                     {"\\9", "\\9"},
                     {"\\012", "\n"},
                     {"\\100", "@"},
                     // Only three octal digits make a byte.
                     {"\\12x", "\\12x"},
                     {"\\8000", "\\8000"},
                     {"", ""}};
  for (const auto& k : cases) {
    // The call receives no input length, so the buffer has to carry its own terminator.
    std::string buf = k.in + '\0';
    msint len = 0;
    tPostgresStmt::AdjustOctet(buf.data(), len);
    EXPECT_EQ(std::string(buf.c_str()), k.out) << k.in;
    EXPECT_EQ(len, msint(k.out.size()) + 1) << k.in;
  }
}

TEST_F(PgMemo, ProceduresGetAMarkerForEveryInputAndInputOutputParameter) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE FUNCTION pgd_add(a integer, INOUT b integer) AS $$ SELECT a + b $$ LANGUAGE sql;"
      "CREATE FUNCTION pgd_hello(who varchar) RETURNS varchar AS $$ SELECT 'hello ' || who $$ "
      "LANGUAGE sql;");
  {
    tAutoArray<tDATAField> in, out;
    // The two inputs are 40 and 2, so the function's a + b has to come back as 42.
    in.Add(new tNumericField("a", 'N', 8, 0, 40));
    in.Add(new tIntegerField("b", 'I', 4, 2));
    tPostgresStmt st(c);
    ASSERT_EQ(st.SPExec("pgd_add", nullptr, in, out), 0) << c->LastErrorText().Str();
    // The INOUT parameter b gets one marker, not two, although its value travels both ways.
    EXPECT_EQ(std::string(st.SQLStatement().Str()), "{ call pgd_add(?,?)}");
    // Only b is returned, since a is a plain input.
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out.Get(0)->AsText(), tString("42"));
  }
  {
    tAutoArray<tDATAField> in, out;
    auto* who = new tCharField("who", 'C', 10);
    // The quote belongs to the value; had it been pasted into the statement unescaped, it would
    // have ended the literal early.
    who->SetText("O'Brien");
    in.Add(who);
    tPostgresStmt st(c);
    ASSERT_EQ(st.SPExec("pgd_hello", nullptr, in, out), 0) << c->LastErrorText().Str();
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(std::string(out.Get(0)->AsText().Str()), "hello O'Brien");
  }
  {
    tAutoArray<tDATAField> in, out;  // one input short
    // pgd_add takes two inputs, so a single field must be refused with -21 and an error text.
    in.Add(new tNumericField("a", 'N', 8, 0, 1));
    tPostgresStmt st(c);
    EXPECT_EQ(st.SPExec("pgd_add", nullptr, in, out), -21);
    EXPECT_NE(std::string(c->LastErrorText().Str()).find("Insufficient number of parameters."),
              std::string::npos);
    // A name with a semicolon in it is refused as a name, with the same return code but a
    // different message.
    tPostgresStmt bad(c);
    EXPECT_EQ(bad.SPExec("pgd_add;drop", nullptr, in, out), -21);
    EXPECT_NE(std::string(c->LastErrorText().Str()).find("Invalid stored procedure name"),
              std::string::npos);
  }
}

TEST_F(PgMemo, AReadOnlyConnectionRunsNoProcedure) {
  // The function inserts a row, so the table shows whether it ran, whatever the driver reports.
  Sql("CREATE TABLE ran (n int);"
      "CREATE FUNCTION pgd_write(v integer) RETURNS integer AS $$ INSERT INTO ran VALUES (v) "
      "RETURNING n $$ LANGUAGE sql;");
  auto* c = Connect(true);
  ASSERT_TRUE(c);
  tAutoArray<tDATAField> in, out;
  in.Add(new tNumericField("v", 'N', 8, 0, 7));
  tPostgresStmt st(c);
  EXPECT_EQ(st.SPExec("pgd_write", nullptr, in, out), -21);
  EXPECT_NE(std::string(c->LastErrorText().Str()).find("READONLY"), std::string::npos)
      << c->LastErrorText().Str();
  EXPECT_EQ(out.Count(), 0);
  // The error code alone would not prove that the call was held back; the empty table does.
  EXPECT_EQ(Sql("SELECT count(*) FROM ran"), "0");
}
