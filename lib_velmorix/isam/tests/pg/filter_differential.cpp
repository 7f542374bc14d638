// Random filters over a table of random rows: the rows PostgreSQL selects
// with the translated condition are exactly the rows the filter selects
// (evaluated here from the generated expression), or a superset of them when
// the translation says it is not exact. Values and literals hold quotes,
// double quotes, backslashes and blanks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib_velmorix/isam/filter/filterengine.h"
#include "lib_velmorix/isam/tests/filter_test_host.h"
#include "tests/support/odbc_fixture.h"

namespace {

const char kAlphabet[] = "abZ'\\\" %_";

struct Row {
  int id;
  std::string a, b;  // b empty when NULL (compared through coalesce)
  bool bNull;
  long n, k;  // hundredths; k 0 when NULL
  bool kNull;
  std::string l;
  std::string j;  // YYYYMMDD, empty when NULL
};

std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string SqlText(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Cents(long c) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%ld.%02ld", c < 0 ? "-" : "", labs(c) / 100, labs(c) % 100);
  return buf;
}

// The generated expression: rendered as filter text and evaluated per row.
struct Node {
  // kValue: a constant or a field standing where a condition belongs.
  enum Kind { kAnd, kOr, kNot, kParen, kCmp, kContains, kArith, kValue } kind;
  std::unique_ptr<Node> l, r;
  // comparisons
  char field = 'A';
  int op = 0;  // 0 EQ 1 NE 2 LT 3 LE 4 GT 5 GE
  bool reversed = false;  // literal on the left
  std::string text;       // string literal
  long num = 0;           // numeric literal (hundredths)
  std::string numText;    // as written, sign included
  long addend = 0;        // arithmetic: field + addend
  std::string addText;
};

const char* kOps[] = {"*EQ", "*NE", "*LT", "*LE", "*GT", "*GE"};

bool IsNumeric(char f) { return f == 'N' || f == 'K'; }

template <class T>
bool Compare(const T& x, int op, const T& y) {
  switch (op) {
    case 0: return x == y;
    case 1: return x != y;
    case 2: return x < y;
    case 3: return x <= y;
    case 4: return x > y;
    default: return x >= y;
  }
}
int Mirror(int op) { return op == 2 ? 4 : op == 3 ? 5 : op == 4 ? 2 : op == 5 ? 3 : op; }

std::string StrValue(const Row& row, char f) {
  switch (f) {
    case 'A': return RTrim(row.a);
    case 'B': return RTrim(row.b);
    case 'L': return row.l;
    default: return row.j;
  }
}
long NumValue(const Row& row, char f) { return f == 'N' ? row.n : row.k; }

bool Eval(const Node& n, const Row& row) {
  switch (n.kind) {
    case Node::kAnd: return Eval(*n.l, row) && Eval(*n.r, row);
    case Node::kOr: return Eval(*n.l, row) || Eval(*n.r, row);
    case Node::kNot: return !Eval(*n.l, row);
    case Node::kParen: return Eval(*n.l, row);
    case Node::kContains: return StrValue(row, n.field).find(n.text) != std::string::npos;
    case Node::kArith: return Compare(NumValue(row, n.field) + n.addend, n.op, n.num);
    // No truth value: the translation must leave it to the client, so any
    // value keeps the superset check sound.
    case Node::kValue: return true;
    case Node::kCmp: {
      int op = n.reversed ? Mirror(n.op) : n.op;
      if (IsNumeric(n.field)) return Compare(NumValue(row, n.field), op, n.num);
      return Compare(StrValue(row, n.field), op, RTrim(n.text));
    }
  }
  return false;
}

std::string Literal(const std::string& s) {
  // Single quotes inside a literal need the double-quoted form.
  if (s.find('\'') != std::string::npos) return "\"" + s + "\"";
  return "'" + s + "'";
}

std::string Render(const Node& n) {
  switch (n.kind) {
    case Node::kAnd: {
      // *AND binds tighter than *OR: an *OR operand needs its parentheses.
      auto side = [](const Node& s) {
        return s.kind == Node::kOr ? "(" + Render(s) + ")" : Render(s);
      };
      return side(*n.l) + " *AND " + side(*n.r);
    }
    case Node::kOr: return Render(*n.l) + " *or " + Render(*n.r);
    case Node::kNot: return "*NOT (" + Render(*n.l) + ")";
    case Node::kParen: return "(" + Render(*n.l) + ")";
    case Node::kContains: return std::string(1, n.field) + " *CT " + Literal(n.text);
    case Node::kArith:
      return std::string(1, n.field) + " + " + n.addText + " " + kOps[n.op] + " " + n.numText;
    case Node::kValue: return n.text.empty() ? std::string(1, n.field) : Literal(n.text);
    case Node::kCmp: {
      std::string lit = IsNumeric(n.field) ? n.numText : Literal(n.text);
      std::string f(1, n.field);
      return n.reversed ? lit + " " + kOps[n.op] + " " + f : f + " " + kOps[n.op] + " " + lit;
    }
  }
  return "";
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng(seed) {}
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  std::string RandomText(int maxLen, bool noDoubleQuoteWithQuote = true) {
    std::string s;
    int len = Pick(maxLen + 1);
    for (int i = 0; i < len; ++i) s += kAlphabet[Pick(int(sizeof kAlphabet) - 1)];
    // A literal cannot hold both kinds of quote.
    if (noDoubleQuoteWithQuote && s.find('\'') != std::string::npos) {
      std::string t;
      for (char c : s)
        if (c != '"') t += c;
      s = t;
    }
    return s;
  }
  std::string RandomDate() {
    char buf[32];
    snprintf(buf, sizeof buf, "202401%02d", 1 + Pick(20));
    return buf;
  }
  long RandomCents() { return Pick(1001) - 500; }
  // Writes a numeric literal in one of the language's forms.
  std::string NumText(long c) {
    std::string sign = c < 0 ? "- " : "";
    long a = labs(c);
    if (a % 100 == 0 && Pick(2)) return sign + (Pick(3) ? "" : "00") + std::to_string(a / 100);
    if (a < 100 && Pick(2)) {
      char buf[32];
      snprintf(buf, sizeof buf, ".%02ld", a);
      return sign + buf;
    }
    return sign + Cents(a);
  }

  Row RandomRow(int id) {
    Row r;
    r.id = id;
    r.a = RandomText(6, false);
    r.bNull = Pick(3) == 0;
    r.b = r.bNull ? "" : RandomText(6, false);
    r.n = RandomCents();
    r.kNull = Pick(3) == 0;
    r.k = r.kNull ? 0 : RandomCents();
    r.l = Pick(2) ? "T" : "F";
    r.j = Pick(3) == 0 ? "" : RandomDate();
    return r;
  }

  std::unique_ptr<Node> Atom() {
    auto n = std::make_unique<Node>();
    const char fields[] = "ABNKLJ";
    n->field = fields[Pick(6)];
    n->op = Pick(6);
    int what = Pick(10);
    if (what == 0 && (n->field == 'A' || n->field == 'B')) {
      n->kind = Node::kContains;
      do n->text = RandomText(2); while (n->text.empty() || n->text.find(' ') != std::string::npos);
      return n;
    }
    if (what == 1 && IsNumeric(n->field)) {
      n->kind = Node::kArith;
      n->addend = Pick(500);
      n->addText = Cents(n->addend);
      n->num = RandomCents();
      n->numText = NumText(n->num);
      return n;
    }
    if (what == 3 && Pick(3) == 0) {
      // A quote-bearing constant, or a bare field, as a condition of its own.
      n->kind = Node::kValue;
      if (Pick(3)) {
        // A literal cannot hold both kinds of quote.
        for (char c : "'" + RandomText(3))
          if (c != '"') n->text += c;
      }
      return n;
    }
    if (what == 2) {  // equal bounds: written as two equalities
      char f = n->field;
      auto ge = Atom();
      while (ge->kind != Node::kCmp || ge->field != f) ge = Atom();
      ge->op = 5;
      ge->reversed = false;
      auto le = CopyCmp(*ge);
      le->op = 3;
      auto a = std::make_unique<Node>();
      a->kind = Node::kAnd;
      a->l = std::move(ge);
      a->r = std::move(le);
      return a;
    }
    n->kind = Node::kCmp;
    n->reversed = Pick(4) == 0 && !IsNumeric(n->field);
    if (IsNumeric(n->field)) {
      n->num = RandomCents();
      n->numText = NumText(n->num);
    } else if (n->field == 'L') {
      n->text = Pick(2) ? "T" : "F";
    } else if (n->field == 'J') {
      n->text = Pick(5) ? RandomDate() : "";
    } else {
      n->text = RandomText(4);
    }
    return n;
  }
  static std::unique_ptr<Node> CopyCmp(const Node& c) {
    auto n = std::make_unique<Node>();
    n->kind = c.kind;
    n->field = c.field;
    n->op = c.op;
    n->reversed = c.reversed;
    n->text = c.text;
    n->num = c.num;
    n->numText = c.numText;
    return n;
  }

  std::unique_ptr<Node> Condition(int depth) {
    int what = depth >= 3 ? 0 : Pick(6);
    if (what <= 1) return Atom();
    auto n = std::make_unique<Node>();
    if (what == 2 || what == 3) {
      n->kind = what == 2 ? Node::kAnd : Node::kOr;
      n->l = Condition(depth + 1);
      n->r = Condition(depth + 1);
    } else {
      n->kind = what == 4 ? Node::kNot : Node::kParen;
      n->l = Condition(depth + 1);
    }
    return n;
  }

  std::mt19937 rng;
};

class tPgFilterHost : public tTestFilterHost {
 public:
  tPgFilterHost() {
    def.AddField("ID", 'N', 10, 0, true, true);
    def.AddField("A", 'C', 6, 0, true, true);
    def.AddField("B", 'C', 6, 0, true, true)->SetAcceptNull(true);
    def.AddField("N", 'N', 8, 2, true, true);
    def.AddField("K", 'N', 8, 2, true, true)->SetAcceptNull(true);
    def.AddField("L", 'L', 1, 0, true, true);
    def.AddField("J", 'J', 8, 0, true, true)->SetAcceptNull(true);
  }
};

std::string IdList(const std::set<int>& ids) {
  std::string s;
  for (int id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

TEST(FilterOnPostgres, RandomFiltersSelectTheRowsTheyDescribe) {
  VELMORIX_NEED_DB("pg");
  const unsigned seed = 20240224u + unsigned(getpid());
  Generator gen(seed);
  const std::string table = "flt_diff_" + std::to_string(getpid());

  std::vector<Row> rows;
  std::ostringstream setup;
  setup << "SET client_min_messages = warning;\n"
        << "DROP TABLE IF EXISTS " << table << ";\n"
        << "CREATE TABLE " << table
        << " (id integer PRIMARY KEY, a char(6) NOT NULL, b char(6), n numeric(8,2) NOT NULL, "
           "k numeric(8,2), l char(1) NOT NULL, j timestamp);\n";
  for (int id = 1; id <= 300; ++id) {
    Row r = gen.RandomRow(id);
    rows.push_back(r);
    std::string j = r.j.empty() ? "NULL"
                                : "'" + r.j.substr(0, 4) + "-" + r.j.substr(4, 2) + "-" +
                                      r.j.substr(6, 2) + " " + std::to_string(gen.Pick(24)) +
                                      ":17:05'";
    setup << "INSERT INTO " << table << " VALUES (" << id << "," << SqlText(r.a) << ","
          << (r.bNull ? "NULL" : SqlText(r.b)) << "," << Cents(r.n) << ","
          << (r.kNull ? "NULL" : Cents(r.k)) << ",'" << r.l << "'," << j << ");\n";
  }
  int status = 0;
  std::string out = db_.Query(setup.str() + "SELECT count(*) FROM " + table, &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(out, "300");

  struct Probe {
    std::string filter, sql;
    bool trusted;
    std::set<int> expected;
  };
  std::vector<Probe> probes;
  std::ostringstream queries;
  tPgFilterHost host;
  int trusted = 0, widened = 0;
  // At least 400 filters, and more until both kinds are well represented: how many
  // untrusted ones 400 random filters hold depends on the seed.
  for (int i = 0; i < 2000 && (i < 400 || trusted <= 100 || widened <= 20); ++i) {
    auto cond = gen.Condition(0);
    Probe p;
    p.filter = "'" + Render(*cond) + "'";
    std::string buf = p.filter;
    tFilterEngine engine(&host, buf.data());
    velmorix::tString sql;
    engine.GenerateSQL(sql);
    p.sql = sql.Str();
    p.trusted = engine.isFilterOk();
    ASSERT_FALSE(p.sql.empty()) << "not translated: " << p.filter;
    for (const Row& r : rows)
      if (Eval(*cond, r)) p.expected.insert(r.id);
    (p.trusted ? trusted : widened)++;
    // Each answer starts with "r:", so an empty result is a line of its own, also at the end.
    queries << "SELECT 'r:' || coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM " << table
            << " WHERE (" << p.sql << ");\n";
    probes.push_back(std::move(p));
  }
  out = db_.Query(queries.str() + "DROP TABLE " + table, &status);
  ASSERT_EQ(status, 0) << "seed " << seed << ": the database refused a translated filter:\n"
                       << out;
  std::istringstream lines(out);
  for (const Probe& p : probes) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "seed " << seed;
    std::set<int> got;
    ASSERT_EQ(line.rfind("r:", 0), 0u) << "seed " << seed << ": " << line;
    std::istringstream ids(line.substr(2));
    for (std::string id; std::getline(ids, id, ',');) got.insert(std::stoi(id));
    if (p.trusted) {
      EXPECT_EQ(IdList(got), IdList(p.expected))
          << "seed " << seed << "\nfilter: " << p.filter << "\nsql: " << p.sql;
    } else {
      for (int id : p.expected)
        EXPECT_TRUE(got.count(id)) << "seed " << seed << ": widened filter lost row " << id
                                   << "\nfilter: " << p.filter << "\nsql: " << p.sql;
    }
  }
  // Both kinds of filter were exercised.
  EXPECT_GT(trusted, 100);
  EXPECT_GT(widened, 20);
}

}  // namespace
