// Translation of filter texts to SQL conditions: the SQL written and whether
// the filter counts as exactly translated.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "lib_base/zixassert.h"
#include "lib_velmorix/isam/filter/filterengine.h"
#include "lib_velmorix/isam/filtersql.h"
#include "lib_velmorix/isam/tests/filter_test_host.h"

namespace {

class FilterTranslate : public ::testing::Test {
 protected:
  void SetUp() override {
    host.def.AddField("A", 'C', 10, 0, true, true);
    host.def.AddField("B", 'C', 10, 0, true, true)->SetAcceptNull(true);
    host.def.AddField("N", 'N', 10, 2, true, true);
    host.def.AddField("K", 'N', 10, 2, true, true)->SetAcceptNull(true);
    host.def.AddField("D", 'D', 8, 0, true, true);
    host.def.AddField("J", 'J', 8, 0, true, true);
    host.def.AddField("L", 'L', 1, 0, true, true);
    host.def.AddField("M", 'M', 10, 0, true, true);
  }

  struct Result {
    std::string sql;
    bool trusted;
    std::string rest;  // the caller's text after translation
  };
  Result Translate(const std::string& filter, tFilterHost* h = nullptr) {
    std::vector<char> buf(filter.begin(), filter.end());
    buf.push_back('\0');
    tFilterEngine engine(h ? h : &host, buf.data());
    velmorix::tString out;
    engine.GenerateSQL(out);
    return {out.Str(), engine.isFilterOk() != 0, buf.data()};
  }

  tTestFilterHost host;
};

struct Case {
  const char* filter;
  const char* sql;
  bool trusted;
};

TEST_F(FilterTranslate, WritesConditionsAndTrust) {
  const Case cases[] = {
      {"'A *EQ \"X\"'", "A = 'X'", true},
      {"'A *ne 1 *and N *gt 2.5'", "A <> 1 AND N > 2.5", true},
      {"'N *LT .5 *OR N *GE 007'", "N < 0.5 OR N >= 007", true},
      // nullable fields go through the coalesce function and their default
      {"'B *EQ \"X\"'", "coalesce(B,'          ') = 'X'", true},
      {"'K *LE 3'", "coalesce(K,0) <= 3", true},
      {"'J *GE \"20240101\"'",
       "cast( coalesce( to_char( J , 'YYYYMMDD' ), '        ' ) as char(8) ) >= '20240101'", true},
      {"'L *EQ \"T\" *AND D *EQ \"20240101\"'", "L = 'T' AND D = '20240101'", true},
      // equal bounds of one variable joined by *AND become two equalities
      {"'A *GE 5 *AND A *LE 5'", "A = 5 AND A = 5", true},
      {"'A *LE 5 *AND (A *GE 5)'", "A = 5 AND ( A = 5 )", true},
      {"'A *GE 5 *OR A *LE 5'", "A >= 5 OR A <= 5", true},
      {"'A *GE 5 *AND A *LE 6'", "A >= 5 AND A <= 6", true},
      {"'A *GE 5 *AND N *LE 5'", "A >= 5 AND N <= 5", true},
      {"'UPPER(A) *GE \"X\" *AND UPPER(A) *LE \"X\"'",
       "UPPER(A)::bpchar  >= 'X' AND UPPER(A)::bpchar  <= 'X'", true},
      {"'A *GE UPPER(A) *AND A *LE LOWER(A)'",
       "A >= UPPER(A)::bpchar  AND A <= LOWER(A)::bpchar ", true},
      // a bound inside a comparison left to the client pairs with nothing:
      // A = 5 would leave out the rows with A above 5 that the client keeps
      {"'A *GE 5 *AND L *EQ (A *LE 5)'", "A >= 5 AND 1=1", false},
      {"'A *LE 5 *AND L *EQ A *GE 5'", "A <= 5 AND 1=1", false},
      {"'*NOT (A *GE 5) *AND A *LE 5'", " NOT ( ( A >= 5 ) ) AND A <= 5", true},
      // grouping: parentheses only where the filter has them
      {"'*NOT (A *EQ 1)'", " NOT ( ( A = 1 ) )", true},
      {"'(A *EQ 1 *OR A *EQ 2) *AND N *EQ 3'", "( A = 1 OR A = 2 ) AND N = 3", true},
      {"'- N *LT 5'", " - N < 5", true},
      {"'N *EQ - 5'", "N =  - 5", true},
      // literals never end early
      {"'A *EQ \"O'Brien\"'", "A = 'O''Brien'", true},
      {"'A *EQ \"''\"'", "A = ''''''", true},
      {"'A *EQ \"a\\\"'", "A = 'a\\'", true},
      {"'A *EQ %NONNULL(\"X\" B)'", "A = 'X'", true},
      {"'A *EQ \"\"'", "A = ''", true},
      // dialect hooks
      {"'A *CT \"x\"'", "position('x' in A)>0", true},
      {"'%SST(A 1 3) *EQ \"abc\"'", " substring(A,1,3) = 'abc'", true},
      {"'%SST(A 2) *EQ \"abc\"'", "1=1", false},
      {"'STRTRAN(A, \"a\", \"b\") *EQ \"x\"'", "REPLACE(A,'a','b') = 'x'", true},
      {"'EMPTY(A)'", "A = ''", true},
      {"'EMPTY(\"x\")'", "1=1", false},
      {"'RIGHT(A, 2) *EQ \"x\"'", "1=1", false},
      {"'UPPER() *EQ \"x\"'", "1=1", false},
      {"'UPPER(A, ) *EQ \"x\"'", "1=1", false},
      {"'UPPER(, A) *EQ \"x\"'", "1=1", false},
      {"'UPPER(Z) *EQ \"x\"'", "1=1", false},
      // what cannot be expressed widens to 1=1
      {"'A *EQ N + 1'", "1=1", false},
      {"'A *CAT B *EQ \"x\"'", "1=1", false},
      {"'M *EQ \"x\"'", "1=1", false},
      {"'Z *EQ 1'", "1=1", false},
      // an operand without SQL on the right, or under a sign, is no half comparison
      {"'A *EQ Z'", "1=1", false},
      {"'N *LT M'", "1=1", false},
      {"'- Z *LT 5'", "1=1", false},
      {"'N *LT - Z'", "1=1", false},
      {"'A *EQ 1 *OR Z *EQ 2'", "A = 1 OR 1=1", false},
      {"'A *EQ 1 *AND Z *EQ 2'", "A = 1 AND 1=1", false},
      {"'*NOT (Z *EQ 1)'", "1=1", false},
      {"'*NOT (A *EQ 1 *OR Z *EQ 1)'", "1=1", false},
      {"'(A *EQ 1 *OR Z *EQ 1)'", "( A = 1 OR 1=1 )", false},
      // a comparison whose operand is itself a condition is not sent
      {"'A *EQ B *NE \"x\"'", "1=1", false},
      {"'(A *EQ \"x\") *EQ B'", "1=1", false},
      {"'*NOT A *EQ \"x\"'", "1=1", false},
      {"'A *EQ (B *EQ \"x\" *OR N *EQ 1)'", "1=1", false},
      {"'A *EQ (\"x\")'", "A = ( 'x' )", true},
      // nothing to translate
      {"A *EQ 1", "", false},
      {"'A *EQ'", "", false},
      {"'A *EQ 1\n'", "", false},
      {"''", "", false},
      {"'A *EQ 1", "A = 1", true},
  };
  for (const Case& c : cases) {
    Result r = Translate(c.filter);
    EXPECT_EQ(r.sql, c.sql) << "filter: " << c.filter;
    EXPECT_EQ(r.trusted, c.trusted) << "filter: " << c.filter;
  }
}

// Where SQL wants a truth value, a constant, a field or a call is left to the
// client: the database would refuse it as a condition.
TEST_F(FilterTranslate, ValuesStandingAsConditionsAreLeftToTheClient) {
  const Case cases[] = {
      {"'A *CT \"'\" *AND \"T\"'", "position('''' in A)>0 AND 1=1", false},
      {"'\"'\"'", "1=1", false},
      {"'A'", "1=1", false},
      {"'L *OR A *EQ \"x\"'", "1=1 OR A = 'x'", false},
      {"'*NOT \"x\"'", "1=1", false},
      {"'(\"x'\") *AND N *EQ 1'", "1=1 AND N = 1", false},
      {"'UPPER(A)'", "1=1", false},
      {"'N + 1'", "1=1", false},
      {"'EMPTY(A) *AND N *EQ 1'", "A = '' AND N = 1", true},
      {"'EMPTY(A) *EQ \"x\"'", "1=1", false},
      {"'(A *EQ 1) *AND (N *EQ 2)'", "( A = 1 ) AND ( N = 2 )", true},
  };
  for (const Case& c : cases) {
    Result r = Translate(c.filter);
    EXPECT_EQ(r.sql, c.sql) << "filter: " << c.filter;
    EXPECT_EQ(r.trusted, c.trusted) << "filter: " << c.filter;
  }
}

TEST_F(FilterTranslate, NullableFieldsArePlainWhenTheConnectionRefusesNulls) {
  host.acceptNull = false;
  EXPECT_EQ(Translate("'B *EQ \"X\" *AND K *EQ 1'").sql, "B = 'X' AND K = 1");
}

TEST_F(FilterTranslate, WithoutDialectHooksContainsSubstringAndCallsWiden) {
  host.withHooks = false;
  const Case cases[] = {
      {"'A *CT \"x\"'", "1=1", false},
      {"'%SST(A 1 3) *EQ \"abc\"'", "1=1", false},
      {"'UPPER(A) *EQ \"X\" *AND N *EQ 1'", "1=1 AND N = 1", false},
  };
  for (const Case& c : cases) {
    Result r = Translate(c.filter);
    EXPECT_EQ(r.sql, c.sql) << "filter: " << c.filter;
    EXPECT_EQ(r.trusted, c.trusted) << "filter: " << c.filter;
  }
}

TEST_F(FilterTranslate, CutsTheCallersTextAtTheLastQuote) {
  Result r = Translate("KEYFLD(A) 'A *EQ 1' tail");
  EXPECT_EQ(r.sql, "A = 1");
  EXPECT_EQ(r.rest, "KEYFLD(A) 'A *EQ 1");
  r = Translate("no quotes at all");
  EXPECT_EQ(r.rest, "no quotes at all");
  EXPECT_EQ(r.sql, "");
  EXPECT_FALSE(r.trusted);
  // No text at all: nothing appended, not trusted.
  tFilterEngine none(&host, nullptr);
  velmorix::tString out("x");
  none.GenerateSQL(out);
  EXPECT_STREQ(out.Str(), "x");
  EXPECT_FALSE(none.isFilterOk());
}

// A date-time field on a connection without a date conversion cannot be
// compared, and is not written as a comparison with nothing on its left.
TEST_F(FilterTranslate, DateTimeWithoutConversionWidens) {
  struct NoDtoc : tTestFilterHost {
    void ConvertDTOC(velmorix::tString&, const char*) override {}
  } h;
  h.def.AddField("J", 'J', 8, 0, true, true);
  Result r = Translate("'J *EQ \"20240101\"'", &h);
  EXPECT_EQ(r.sql, "1=1");
  EXPECT_FALSE(r.trusted);
}

// The database cursors' substring without a length runs to the field's end,
// whatever count of digits the start has; a start past the end takes nothing
// (the databases refuse a negative length), also past the int range (one past
// the range of a double reads as no number).
TEST_F(FilterTranslate, CursorSubstringWithoutLengthRunsToTheFieldsEnd) {
  tTestFilterHost h;
  h.cursorSubStr = true;
  h.def.AddField("A", 'C', 10, 0, true, true);
  const std::string longStart = "'%SST(A " + std::string(400, '9') + ") *EQ \"a\"'";
  const Case cases[] = {
      {"'%SST(A 2) *EQ \"abc\"'", " SUBSTR(A,2,8) = 'abc'", true},
      {"'%SST(A 2.9) *EQ \"abc\"'", " SUBSTR(A,2.9,8) = 'abc'", true},
      {"'%SST(A 2 3) *EQ \"abc\"'", " SUBSTR(A,2,3) = 'abc'", true},
      {"'%SST(A 12) *EQ \"\"'", " SUBSTR(A,12,0) = ''", true},
      {"'%SST(A 2147483648) *EQ \"a\"'", " SUBSTR(A,2147483648,0) = 'a'", true},
      {"'%SST(A 99999999999999) *EQ \"a\"'", " SUBSTR(A,99999999999999,0) = 'a'", true},
      {longStart.c_str(), nullptr, true},
      // an operand without SQL, or no field to measure, widens
      {"'%SST(Z 2) *EQ \"a\"'", "1=1", false},
      {"'%SST(Z 2 3) *EQ \"a\"'", "1=1", false},
      {"'%SST(A Z) *EQ \"a\"'", "1=1", false},
      {"'%SST(A 2 Z) *EQ \"a\"'", "1=1", false},
      {"'%SST(UPPER(A) 2) *EQ \"a\"'", "1=1", false},
  };
  for (const Case& c : cases) {
    Result r = Translate(c.filter, &h);
    if (c.sql) EXPECT_EQ(r.sql, c.sql) << "filter: " << c.filter;
    else EXPECT_EQ(r.sql.rfind(") = 'a'"), r.sql.size() - 7) << r.sql;
    EXPECT_EQ(r.trusted, c.trusted) << "filter: " << c.filter;
  }
}

// A hook that fails by assertion leaves no half-written condition behind.
TEST_F(FilterTranslate, FailureInAHookAppendsNothing) {
  struct Throwing : tTestFilterHost {
    msboolean GetSQLContains(velmorix::tString& out, tFilterElement*, tFilterElement*) override {
      out << "position(";
      DoAssert(__FILE__, __LINE__, "hook failed");
    }
  } h;
  h.def.AddField("A", 'C', 10, 0, true, true);
  Result r = Translate("'A *EQ 1 *AND A *CT \"x\"'", &h);
  EXPECT_EQ(r.sql, "");
  EXPECT_FALSE(r.trusted);
}

// Runs fn on a thread with the stack the server gives its workers.
void OnWorkerStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 0x60000);
  pthread_t t;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Long lists translate; filters nested too deeply for a worker's stack are
// left to the client instead of crashing the server.
TEST_F(FilterTranslate, DeepFiltersStayWithinAWorkersStack) {
  std::string alternatives = "A *EQ 0", sql = "A = 0";
  for (int i = 1; i < 1000; ++i) {
    alternatives += " *OR A *EQ " + std::to_string(i);
    sql += " OR A = " + std::to_string(i);
  }
  std::string args = "UPPER(A" + Repeat(",A", 999) + ")";
  struct Deep {
    std::string filter;
    bool translated;
  };
  const std::vector<Deep> cases = {
      {alternatives, true},
      {Repeat("A *EQ 1 *AND ", 1000) + "A *EQ 1", true},
      {args + " *EQ 1", true},
      {Repeat("(", 30) + "A *EQ 1" + Repeat(")", 30), true},
      {Repeat("*NOT (", 15) + "A *EQ 1" + Repeat(")", 15), true},
      {Repeat("(", 20000) + "A *EQ 1" + Repeat(")", 20000), false},
      {Repeat("*NOT ", 20000) + "A", false},
      {Repeat("A *EQ ", 20000) + "A", false},
      {"F(" + Repeat("F(", 20000) + Repeat(")", 20001), false},
      {"A" + Repeat(" + A", 20000) + " *EQ 1", false},
      {Repeat("A *OR ", 20000) + "A", false},
  };
  for (const Deep& c : cases) {
    Result r;
    OnWorkerStack([&] { r = Translate("'" + c.filter + "'"); });
    EXPECT_EQ(!r.sql.empty(), c.translated) << c.filter.substr(0, 60);
  }
  OnWorkerStack([&] {
    Result r = Translate("'" + alternatives + "'");
    EXPECT_EQ(r.sql, sql);
    EXPECT_TRUE(r.trusted);
  });
}

}  // namespace
