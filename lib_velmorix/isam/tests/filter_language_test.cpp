// The filter language: tokens, precedence, grouping and the nodes built,
// checked through a compact dump of the parsed tree.
#include <gtest/gtest.h>

#include <string>

#include "lib_velmorix/isam/filter/filterlang.h"
#include "lib_velmorix/isam/tests/filter_test_host.h"

namespace {

// Turns filter texts into short strings that show the shape of the parsed tree and compares them
// with the strings expected. Parse runs the lexer and the parser over a text and hands the
// finished root to Dump, which walks down the nodes and asks Op for the operator of a comparison
// or sign. A refused text gives "ERROR" in place of a tree, so one table can hold both outcomes.
// Further tests check the printed token names and how deep a filter may nest.
std::string Dump(tFilterElement* e);

// A null pointer fails each cast and ends as "?", so a comparison without its operator shows up in
// the dump instead of crashing the test.
std::string Op(tFilterElement* e) {
  if (dynamic_cast<tFLTEQ*>(e)) return "EQ";
  if (dynamic_cast<tFLTNE*>(e)) return "NE";
  if (dynamic_cast<tFLTLT*>(e)) return "LT";
  if (dynamic_cast<tFLTLE*>(e)) return "LE";
  if (dynamic_cast<tFLTGT*>(e)) return "GT";
  if (dynamic_cast<tFLTGE*>(e)) return "GE";
  if (dynamic_cast<tFLTCT*>(e)) return "CT";
  if (dynamic_cast<tFLTSignMinus*>(e)) return "-";
  if (dynamic_cast<tFLTDummy*>(e)) return "op";
  return "?";
}

// The first cast that fits decides, so a class derived from another one tested here has to be
// asked for before its base. A null child prints as "none", which lets a half-built node still be
// dumped.
std::string Dump(tFilterElement* e) {
  if (!e) return "none";
  if (auto* n = dynamic_cast<tFLTMain*>(e)) return Dump(n->expression.get());
  if (auto* n = dynamic_cast<tFLTOr*>(e))
    return "or(" + Dump(n->left.get()) + "," + Dump(n->right.get()) + ")";
  if (auto* n = dynamic_cast<tFLTAnd*>(e))
    return "and(" + Dump(n->left.get()) + "," + Dump(n->right.get()) + ")";
  if (auto* n = dynamic_cast<tFLTRelation*>(e))
    return "rel(" + Dump(n->left.get()) + " " + Op(n->relation.get()) + " " +
           Dump(n->right.get()) + ")";
  if (auto* n = dynamic_cast<tFLTLogicalNot*>(e)) return "not(" + Dump(n->expression.get()) + ")";
  if (auto* n = dynamic_cast<tFLTSignOper*>(e))
    return "sign(" + Op(n->sign.get()) + "," + Dump(n->expression.get()) + ")";
  // The operator between the operands is not printed: "A + B" and "A * B" both give
  // math(id:A,id:B), so these dumps prove grouping only. A sign before the right operand is kept
  // in this node, hence math(id:A,-id:B) for "A * - B".
  if (auto* n = dynamic_cast<tFLTMathOp*>(e))
    return "math(" + Dump(n->left.get()) + "," + (n->sign ? Op(n->sign.get()) : "") +
           Dump(n->right.get()) + ")";
  if (auto* n = dynamic_cast<tFLTReal*>(e))
    return "r:" + std::string(n->integer.Str()) + "." + n->fract.Str();
  if (auto* n = dynamic_cast<tFLTNumber*>(e)) return "n:" + std::string(n->number.Str());
  if (auto* n = dynamic_cast<tFLTString*>(e)) return "s:" + std::string(n->string.Str());
  if (auto* n = dynamic_cast<tFLTIdent*>(e)) return "id:" + std::string(n->identifier.Str());
  // Parentheses of the filter stay visible as a node of their own, which is why "*NOT ( A *EQ B )"
  // dumps with a double pair after not.
  if (auto* n = dynamic_cast<tFLTNested*>(e)) return "(" + Dump(n->expression.get()) + ")";
  if (auto* n = dynamic_cast<tFLTSubs*>(e))
    return "sst(" + Dump(n->field.get()) + "," + Dump(n->start.get()) +
           (n->len ? "," + Dump(n->len.get()) : "") + ")";
  if (auto* n = dynamic_cast<tFLTFunction*>(e))
    return "f:" + std::string(n->name.Str()) + "[" + (n->param ? Dump(n->param.get()) : "") +
           "]";
  // The list grows to the left: param holds the arguments so far and next the one after them. F(A,
  // B) is p(p(id:A),id:B), and a single argument has no next.
  if (auto* n = dynamic_cast<tFLTParam*>(e))
    return "p(" + Dump(n->param.get()) + (n->next ? "," + Dump(n->next.get()) : "") + ")";
  // An argument left out keeps its place in the list, so "F(, X)" gives p(p(_),id:X) and differs
  // from "F(X)".
  if (dynamic_cast<tFLTNoArgument*>(e)) return "_";
  return "?";
}

// The dumped tree of an expression, or "ERROR" when it does not lex or parse.
std::string Parse(const std::string& text) {
  // Declared before the parser, which is given its address, so that it is destroyed after it.
  tTestFilterHost host;
  filterLexClass lex(text.c_str());
  filterYaccClass parser(lex, &host);
  try {
    parser.Parse();
  } catch (tFilterSyntaxError&) {
    // Only the syntax error counts as a refusal; another exception leaves Parse and fails the test
    // that called it.
    return "ERROR";
  }
  // The tree belongs to the parser, so it is turned into a string while the parser still exists.
  return Dump(parser.MainElement.get());
}

struct Case {
  const char* text;
  const char* tree;
};

TEST(FilterLanguage, ParsesToTheExpectedTree) {
  // Chains of *AND, *OR and comparisons nest to the right, chains of arithmetic to the left. A
  // leading minus or *NOT takes in a whole product but stops before a plus, and *NOT also stops
  // before a comparison: "*NOT A *EQ B" compares not(id:A) with B.
  const Case cases[] = {
      // operator words: any case, no separator needed, longest match
      {"A *EQ 1", "rel(id:A EQ n:1)"},
      {"a *eq 1", "rel(id:a EQ n:1)"},
      {"A *Ne B", "rel(id:A NE id:B)"},
      {"X *EQUAL", "rel(id:X EQ id:UAL)"},
      {"size *eq z_9", "rel(id:size EQ id:z_9)"},
      {"A*EQB", "rel(id:A EQ id:B)"},
      {"A*B", "math(id:A,id:B)"},
      {"A * EQ B", "ERROR"},
      {"*NOTX", "not(id:X)"},
      {"A *CT 'x'", "rel(id:A CT s:x)"},
      {"A ^ 2", "math(id:A,n:2)"},
      {"A ** 2", "math(id:A,n:2)"},
      {"A *CAT B", "math(id:A,id:B)"},
      // grouping and associativity
      {"A *EQ 1 *AND B *EQ 2 *OR C *EQ 3",
       "or(and(rel(id:A EQ n:1),rel(id:B EQ n:2)),rel(id:C EQ n:3))"},
      {"A *OR B *AND C", "or(id:A,and(id:B,id:C))"},
      {"A *OR B *OR C", "or(id:A,or(id:B,id:C))"},
      {"A *AND B *AND C", "and(id:A,and(id:B,id:C))"},
      {"A *EQ B *NE C", "rel(id:A EQ rel(id:B NE id:C))"},
      {"A + B - C", "math(math(id:A,id:B),id:C)"},
      {"A * B / C", "math(math(id:A,id:B),id:C)"},
      {"A ** B ** C", "math(math(id:A,id:B),id:C)"},
      {"A + B * C", "math(id:A,math(id:B,id:C))"},
      {"A + B *EQ C * D", "rel(math(id:A,id:B) EQ math(id:C,id:D))"},
      // prefixes
      {"- A * B", "sign(-,math(id:A,id:B))"},
      {"+ A", "sign(op,id:A)"},
      {"- A + B", "math(sign(-,id:A),id:B)"},
      {"A * - B", "math(id:A,-id:B)"},
      {"A + - B", "ERROR"},
      {"- - A", "ERROR"},
      {"A *EQ - 1", "rel(id:A EQ sign(-,n:1))"},
      {"*NOT A *EQ B", "rel(not(id:A) EQ id:B)"},
      {"*NOT A * B", "not(math(id:A,id:B))"},
      {"*NOT A + B", "math(not(id:A),id:B)"},
      {"*NOT ( A *EQ B )", "not((rel(id:A EQ id:B)))"},
      {"*NOT *NOT A", "not(not(id:A))"},
      {"*NOT - A", "not(sign(-,id:A))"},
      {"A *EQ *NOT B *EQ C", "rel(id:A EQ rel(not(id:B) EQ id:C))"},
      // literals
      {".5", "r:0.5"},
      {"12.5", "n:12.5"},
      {"007", "n:007"},
      {"12. ", "ERROR"},
      {"\"it's\"", "s:it's"},
      {"'say \"x\"'", "s:say \"x\""},
      {"''", "s:"},
      {"\"\"", "s:"},
      {"'a''b'", "ERROR"},
      {"'abc", "s:abc"},
      {"A *EQ 'x\ny'", "ERROR"},
      {"%SST('x\ny' 1)", "sst(s:x,s:y,n:1)"},
      // special forms and calls
      {"%SST(NAME 1 3)", "sst(id:NAME,n:1,n:3)"},
      {"%sst(NAME 1)", "sst(id:NAME,n:1)"},
      {"%SST(NAME,1,3)", "ERROR"},
      {"%SST(A(1) 2)", "sst(f:A[p(n:1)],n:2)"},
      {"%SST(A -1)", "ERROR"},
      {"%NONNULL('X' FLD)", "s:X"},
      {"%nonnull(\"X\" F(1))", "s:X"},
      {"%NONNULL(FLD 'X')", "ERROR"},
      {"A % B", "math(id:A,id:B)"},
      {"F()", "f:F[]"},
      {"F(A)", "f:F[p(id:A)]"},
      {"F(A, B, C)", "f:F[p(p(p(id:A),id:B),id:C)]"},
      {"F(, X)", "f:F[p(p(_),id:X)]"},
      {"F(X, )", "f:F[p(p(id:X),_)]"},
      {"F(A *EQ 1 *OR B)", "f:F[p(or(rel(id:A EQ n:1),id:B))]"},
      {"DTOS(D)", "f:DTOS[p(id:D)]"},
      // white space and characters that begin no token
      {"A *EQ 1\r\t*AND B *EQ 2", "and(rel(id:A EQ n:1),rel(id:B EQ n:2))"},
      {"A *EQ 1\n*AND B *EQ 2", "ERROR"},
      {"A = 1", "ERROR"},
      {"A *EQ 1;", "ERROR"},
      {"A *EQ @B", "ERROR"},
      {"A *EQ \xC3\xA9", "ERROR"},
      {"", "ERROR"},
      {"   ", "ERROR"},
      {"{A}", "ERROR"},
      {"[A]", "ERROR"},
      {"(A", "ERROR"},
      {"A)", "ERROR"},
      {"A B", "ERROR"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the printed input
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << "input: " << c.text;
}

TEST(FilterLanguage, NamesTokens) {
  EXPECT_STREQ(filterLexClass::tokenToConstChar(ftEQ), "*EQ");
  EXPECT_STREQ(filterLexClass::tokenToConstChar(ftSST), "SST");
  EXPECT_STREQ(filterLexClass::tokenToConstChar(ftNONNULL), "%NONNULL");
  EXPECT_STREQ(filterLexClass::tokenToConstChar(ftPower), "**");
  EXPECT_STREQ(filterLexClass::tokenToConstChar(ftIdent), "identName");
  EXPECT_STREQ(filterLexClass::tokenToConstChar(ftNullStr), "NullStr");
  EXPECT_STREQ(filterLexClass::tokenToConstChar(ftError), "%error");
  // The count and -1 lie just outside the token range on either side; both must give the fallback
  // name.
  EXPECT_STREQ(filterLexClass::tokenToConstChar(ftTokenCount), "SSLexTokenNotFound");
  EXPECT_STREQ(filterLexClass::tokenToConstChar(-1), "SSLexTokenNotFound");
}

// Deep nesting is refused instead of running the worker thread out of stack;
// long flat chains, as clients write them for lists of values, still parse.
TEST(FilterLanguage, BoundsNestingButNotChains) {
  // The parentheses balance, so depth is the only reason left to refuse this text.
  std::string deep(20000, '(');
  deep += "A" + std::string(20000, ')');
  EXPECT_EQ(Parse(deep), "ERROR");
  std::string nots;
  // Prefixes nest without any parenthesis, so the bound has to hold on this path too.
  for (int i = 0; i < 20000; ++i) nots += "*NOT ";
  EXPECT_EQ(Parse(nots + "A"), "ERROR");

  // At the limits: 31 parentheses are 64 levels of the parser, 1024
  // alternatives a tree 1024 deep.
  auto parens = [](int n) { return std::string(n, '(') + "A" + std::string(n, ')'); };
  EXPECT_NE(Parse(parens(31)), "ERROR");
  EXPECT_EQ(Parse(parens(32)), "ERROR");
  // Gives n operands joined by n - 1 *OR. As *OR nests to the right, three operands become
  // or(id:A,or(id:A,id:A)), and each further one makes the tree a level deeper.
  auto alternatives = [](int n) {
    std::string s = "A";
    for (int i = 1; i < n; ++i) s += " *OR A";
    return s;
  };
  EXPECT_NE(Parse(alternatives(1024)), "ERROR");
  EXPECT_EQ(Parse(alternatives(1025)), "ERROR");

  std::string chain = "A *EQ 0";
  // 800 comparisons in all, counting the one with 0, which stays below the 1024 alternatives
  // accepted above.
  for (int i = 1; i < 800; ++i) chain += " *OR A *EQ " + std::to_string(i);
  EXPECT_NE(Parse(chain), "ERROR");
  std::string sum = "A";
  // A sum nests to the left, so this covers the depth on the other side of the tree from the *OR
  // chain.
  for (int i = 0; i < 800; ++i) sum += " + A";
  EXPECT_NE(Parse(sum), "ERROR");
}

}  // namespace
