// The filter language: its lexer (filterLexClass) and its parser
// (filterYaccClass), which builds the node tree of filterelement.h.
//
// Operator words begin with an asterisk ("*EQ", "*AND", "*CAT" ...) and are
// matched without regard to case, longest match first; "%SST" and
// "%NONNULL" are the two special forms. Precedence from loosest to tightest:
// *OR, *AND (both right-associative); the comparison words (one level,
// right-associative); + - *CAT (left); * / % ** ^ (one level, left); then
// the prefixes: a sign before a relation operand takes the whole following
// term, *NOT takes the following term and binds tighter than any operator
// between two operands.
//
// Errors are thrown as tFilterSyntaxError and never reach a client or a log:
// the engine catches them and reports the filter as not translated.
#pragma once

#include <string>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/isam/filter/filterelement.h"

struct tFilterSyntaxError {};

enum eFilterToken : int {
  ftEQ, ftNE, ftLT, ftLE, ftGT, ftGE, ftCT,
  ftAND, ftOR, ftNOT, ftCAT,
  ftNONNULL, ftSST, ftDTOS,
  ftLParen, ftRParen, ftComma, ftPlus, ftMinus, ftSlash, ftStar, ftPercent, ftPower,
  ftLBrace, ftRBrace, ftLBracket, ftRBracket,
  ftNumber, ftFract, ftIdent, ftString, ftNullStr,
  ftEof, ftError,
  ftTokenCount
};

class filterLexClass {
 public:
  explicit filterLexClass(const char* input) : text(input ? input : "") {}
  filterLexClass(const filterLexClass&) = delete;
  filterLexClass& operator=(const filterLexClass&) = delete;

  // The next token; its text (for numbers, literals and names) in Text().
  // Throws tFilterSyntaxError on a character that begins no token.
  eFilterToken Next();
  const std::string& Text() const { return tokenText; }

  // The name of a token ("*EQ", "identName", ...); "SSLexTokenNotFound"
  // for a number that names none.
  static const char* tokenToConstChar(int token);

 private:
  enum eMode { mMain, mSingle, mDouble };
  const char* text;
  size_t pos = 0;
  eMode mode = mMain;
  std::string tokenText;
};

class filterYaccClass {
 public:
  filterYaccClass(filterLexClass& lexer, tFilterHost* cursor) : lex(lexer), theFile(cursor) {}
  filterYaccClass(const filterYaccClass&) = delete;
  filterYaccClass& operator=(const filterYaccClass&) = delete;

  // Parses the whole input; the root is then in MainElement. Throws
  // tFilterSyntaxError on a syntax error (no partial tree is kept).
  void Parse();
  // Runs the range optimiser and the translation over the tree.
  void GenerateSQL(velmorix::tString& out);
  msboolean isFilterOk() const { return yaccfilterok; }
  void FilterOk(msboolean b) { yaccfilterok = b; }

  std::unique_ptr<tFLTMain> MainElement;

  // Deeper filters are refused as syntax errors so that neither the parse
  // nor the translation can exhaust a worker thread's stack.
  static constexpr int kMaxNesting = 64;
  static constexpr int kMaxTreeDepth = 1024;

 private:
  struct Built {
    tFilterElementPtr node;
    int depth;
  };
  void Advance();
  void Expect(eFilterToken t);
  Built Make(tFilterElement* node, int childDepth);
  template <class JoinT>
  Built ParseJoined(eFilterToken word, Built (filterYaccClass::*operand)());
  Built ParseExpression();
  Built ParseAnd();
  Built ParseRelation();
  Built ParseAdditive();
  Built ParsePrefix();
  Built ParseTerm();
  Built ParseFactor();
  Built ParseCall(const std::string& name);
  Built ParseArgument();
  Built ParseSign();

  filterLexClass& lex;
  tFilterHost* theFile;
  msboolean yaccfilterok = false;
  eFilterToken tok = ftEof;
  std::string tokText;
  int nesting = 0;
};
