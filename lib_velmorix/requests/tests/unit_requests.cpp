// The query-request helpers and the PostgreSQL query rewriting, without a
// database: the texts the server would send are compared as written.
#include <gtest/gtest.h>

#include <string>

#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/drivers/postgres/pgquery.h"
#include "lib_velmorix/requests/requestutil.h"

namespace {

// A statement counts as a query when its first word is SELECT, WITH or SHOW and no INTO follows as
// a word of its own. Leading blanks, an opening parenthesis and the #PLAN1# prefix are passed
// over. Whole words matter: SELECTED is no SELECT, the column intox is no INTO, and 'into' inside
// a literal is plain text.
TEST(QueryStatement, FirstWordAndIntoDecide) {
  struct {
    const char* text;
    bool query;
  } cases[] = {
      {"SELECT * FROM t", true},
      {"  ( select a from t)", true},
      {"WITH x AS (SELECT 1) SELECT * FROM x", true},
      {"show tables", true},
      {"#PLAN1#SELECT 1", true},
      {"select * from T1 into X", false},
      {"SELECT a INTO b FROM t", false},
      {"SELECT 'into' FROM t", true},
      {"SELECT intox FROM t", true},
      {"UPDATE t SET a = 1", false},
      {"SELECTED FROM t", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(requests::IsQueryStatement(c.text), c.query) << c.text;
}

TEST(QueryParams, SeparatorRunsCountAsOne) {
  // Empty text gives a null pointer, not an empty array, so a caller must test the result before
  // it counts. The caller owns the array, hence the unique_ptr.
  std::unique_ptr<tAutoArray<tDATAField>> none(requests::ParamsFromText(velmorix::tString("")));
  EXPECT_EQ(none, nullptr);
  // The doubled separator yields no empty parameter between its neighbours, and the trailing one
  // adds none at the end. The hex escape stops before the l of long because l is no hex digit; a
  // value starting with a to f would be swallowed into the escape.
  std::unique_ptr<tAutoArray<tDATAField>> two(
      requests::ParamsFromText(velmorix::tString("a\x02\x02long value\x02")));
  // ASSERT ends the test here, since the lines below dereference the pointer.
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(two->Count(), 2);
  EXPECT_EQ(two->Get(0)->Type(), 'C');
  EXPECT_EQ(std::string(two->Get(0)->AsText().Str()), "a");
  EXPECT_EQ(std::string(two->Get(1)->AsText().Str()), "long value");
  EXPECT_EQ(two->Get(1)->Len(), 10);
}

// Without a marker just an unqualified identifier is taken. With one, a name that starts with the
// marker, whatever its case, is taken too: DBO.##TMP_57 matches dbo.##, while DBO.ITEMS has the
// schema but not the ## and is refused.
TEST(CreateNames, ADirectDropTakesABareNameOrTheDialectsGlobalTemporaryOne) {
  const struct {
    const char* name;
    const char* marker;
    bool taken;
  } cases[] = {{"ITEMS", nullptr, true},          {"PUBLIC.ITEMS", nullptr, false},
               {"PUBLIC.##ITEMS", nullptr, false}, {"DBO.##TMP_57", "dbo.##", true},
               {"OTHER.##TMP_57", "dbo.##", false}, {"DBO.ITEMS", "dbo.##", false},
               {"x;drop", nullptr, false},        {"", "dbo.##", false}};
  for (const auto& k : cases)
    EXPECT_EQ(requests::IsDirectDropName(k.name, k.marker), k.taken) << k.name << " " << (k.marker ? k.marker : "-");
}

// A column name has to be a single plain identifier: a qualifier as in o.col, a leading #, a
// blank, a quote or an empty text is refused.
TEST(CreateNames, ColumnNamesAreBareIdentifiers) {
  EXPECT_TRUE(requests::IsColumnName("CODE_1"));
  for (const char* bad : {"", "a b", "x;drop", "o.col", "#tmp", "a'--"})
    EXPECT_FALSE(requests::IsColumnName(bad)) << bad;
}

// The expected texts fix the spacing too. A literal that is a whole item is cast to its own
// length, padded to four places, so 'AB' gives CHAR(2   ) and the empty literal gets length 1; a
// literal within a longer expression stays uncast. A subselect inside the list is upper-cased
// whole, its FROM included, whereas one in WHERE has just its own list changed.
TEST(PgRewrite, SelectListsAggregatesAndCharacterFunctions) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT sum(x) FROM t", "SELECT SUM(X)::FLOAT8 FROM t"},  // select lists come out upper-cased
      {"SELECT a FROM t HAVING sum(x) > 1", "SELECT A FROM t HAVING SUM(X)::float8 > 1"},
      {"SELECT count(*) n FROM t", "SELECT COUNT(*)::FLOAT8 as  N FROM t"},
      {"SELECT sum(x)::float8 FROM t", "SELECT SUM(X)::FLOAT8 FROM t"},
      {"SELECT upper(name) FROM t", "SELECT UPPER(NAME)::BPCHAR  FROM t"},
      {"SELECT DISTINCT a b FROM t", "SELECT DISTINCT A as  B FROM t"},
      {"SELECT a AS b, c FROM t", "SELECT A AS B, C FROM t"},
      {"SELECT 'AB' FROM t", "SELECT cast('AB' as CHAR(2   ))  FROM t"},
      {"SELECT '' FROM t", "SELECT cast('' as CHAR(1   ))  FROM t"},
      {"SELECT a, (SELECT max(b) FROM u) c FROM t", "SELECT A, (SELECT MAX(B) FROM U) as  C FROM t"},
      {"WITH x AS (SELECT 1 one) SELECT one FROM x", "WITH x AS (SELECT 1 as  ONE) SELECT ONE FROM x"},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u)", "SELECT A FROM t WHERE b IN (SELECT C FROM u)"},
      {"SELECT (SELECT 1) one", "SELECT (SELECT 1) as  ONE"},
      // A last operand or a closing keyword is no alias.
      {"SELECT a + b FROM t", "SELECT A + B FROM t"},
      {"SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END FROM t",
       "SELECT CASE WHEN A = 1 THEN 'x' ELSE 'y' END FROM t"},
      {"SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END flag FROM t",
       "SELECT CASE WHEN A = 1 THEN 'x' ELSE 'y' END as  FLAG FROM t"},
      {"SELECT a + b total FROM t", "SELECT A + B as  TOTAL FROM t"},
      // Text in literals and quoted names stays exactly as written.
      {"SELECT a FROM t WHERE b = 'sum(x) upper(y)'", "SELECT A FROM t WHERE b = 'sum(x) upper(y)'"},
      {"SELECT \"MixedCase\" FROM t", "SELECT \"MixedCase\" FROM t"},
      // An item that ends in a literal has no alias to mark.
      {"SELECT a || 'x' FROM t", "SELECT A || 'x' FROM t"},
      {"SELECT substring(a from 1 for 2) s FROM t",
       "SELECT SUBSTRING(A FROM 1 FOR 2)::BPCHAR  as  S FROM t"},
      // Every call of a list is rewritten, and the text between them kept once.
      {"SELECT sum(a), sum(b) FROM t", "SELECT SUM(A)::FLOAT8, SUM(B)::FLOAT8 FROM t"},
      {"SELECT upper(a), lower(b) FROM t", "SELECT UPPER(A)::BPCHAR , LOWER(B)::BPCHAR  FROM t"},
      // A literal keeps its alias; a parenthesis inside it is text.
      {"SELECT 'AB' code FROM t", "SELECT cast('AB' as CHAR(2   ))  as CODE FROM t"},
      {"SELECT 'a(' x, b FROM t", "SELECT cast('a(' as CHAR(2   ))  as X, B FROM t"},
      // An operand ending in S is no AS.
      {"SELECT a + bs total FROM t", "SELECT A + BS as  TOTAL FROM t"},
  };
  for (const auto& c : cases) {
    std::string q = c.in;
    // RewriteQuery changes its argument in place, so the row is copied into q first. A row that is
    // refused ends the test, as its text would say nothing.
    ASSERT_TRUE(pgquery::RewriteQuery(q)) << c.in;
    EXPECT_EQ(q, c.out) << c.in;
  }
}

// With the quote left open, FROM belongs to the literal and the list has no end, so the rewrite
// reports failure. GetAsFields does the same for a parenthesis that is not closed.
TEST(PgRewrite, UnclosedLiteralFailsTheSelectList) {
  std::string q = "SELECT 'abc FROM t";
  EXPECT_FALSE(pgquery::RewriteQuery(q));
  std::string out;
  EXPECT_FALSE(pgquery::GetAsFields("a, (b", out));
}

// A chain becomes one flat CONCAT, not nested calls: x || 'y' || z gives three arguments. The
// operator turns into a comma and a blank while the blanks around it stay, hence a ,  b. A comma,
// a comparison, a closing parenthesis or a keyword such as FROM ends the chain. In PostgreSQL
// CONCAT skips a null operand, where || would make the whole result null.
TEST(PgRewrite, ConcatenationChains) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a || b", "CONCAT(a ,  b)"},
      {"select x || 'y' || z from t", "select CONCAT(x ,  'y' ,  z) from t"},
      {"f(a || b)", "f(CONCAT(a ,  b))"},
      {"a || upper(b)::bpchar", "CONCAT(a ,  upper(b)::bpchar)"},
      {"'a||b'", "'a||b'"},
      {"x = 'p || q' AND a || b = c", "x = 'p || q' AND CONCAT(a ,  b) = c"},
      {"no operator  (here)", "no operator  (here)"},
      {"select a || b, c || d from t", "select CONCAT(a ,  b), CONCAT(c ,  d) from t"},
      {"a || upper(b) = c", "CONCAT(a ,  upper(b)) = c"},
      // A call written with a blank before its parenthesis is one operand.
      {"upper (b) || c", "CONCAT(upper(b) ,  c)"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    pgquery::AdjustConcat(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(PgRewrite, LiteralPositions) {
  // Counted from 0, the quotes stand at 2, 4 and 8. A position belongs to a literal from its
  // opening quote up to, but not including, the closing one; the d at 9 does not count because no
  // quote closes after it.
  const std::string t = "a 'b' c 'd";
  EXPECT_FALSE(pgquery::isValue(0, t));
  EXPECT_TRUE(pgquery::isValue(2, t));   // the opening quote
  EXPECT_TRUE(pgquery::isValue(3, t));
  EXPECT_FALSE(pgquery::isValue(4, t));  // the closing quote
  EXPECT_FALSE(pgquery::isValue(9, t));  // an unclosed quote opens nothing
  // Text in single or double quotes keeps its case, as PostgreSQL treats "Id" and "ID" as
  // different names.
  EXPECT_EQ(pgquery::toSpecialUpper("select 'abc' \"Id\" x"), "SELECT 'abc' \"Id\" X");
}

}  // namespace
