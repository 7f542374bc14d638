/*
 * Turns the text of a filter expression into a node tree and has that tree write its SQL. The
 * parser pulls one token at a time from the lexer and descends by precedence: *OR binds loosest,
 * then *AND, comparisons, additive operators, a leading *NOT or sign, multiplicative operators,
 * and single factors. Each parse method expects tok to be the first token of its construct and
 * leaves it on the first token after it. Text that does not fit throws tFilterSyntaxError. Parse
 * has to succeed before GenerateSQL has a tree to work on.
 */
#include "lib_velmorix/isam/filter/filterlang.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Indexed directly by eFilterToken, so the order must follow the enum; one entry too few would
// still build and leave a null pointer at the end.
const char* const kTokenNames[ftTokenCount] = {
    "*EQ", "*NE", "*LT", "*LE", "*GT", "*GE", "*CT",
    "*AND", "*OR", "*NOT", "*CAT",
    "%NONNULL", "SST", "DTOS",
    "(", ")", ",", "+", "-", "/", "*", "%", "**",
    "{", "}", "[", "]",
    "number", "fract", "identName", "STRING", "NullStr",
    "eof", "%error"};

struct OperatorWord {
  const char* word;  // the letters after the asterisk
  eFilterToken token;
};
const OperatorWord kOperatorWords[] = {
    {"EQ", ftEQ}, {"NE", ftNE}, {"LT", ftLT}, {"LE", ftLE}, {"GT", ftGT}, {"GE", ftGE},
    {"CT", ftCT}, {"AND", ftAND}, {"OR", ftOR}, {"NOT", ftNOT}, {"CAT", ftCAT}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
char Up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Whether the text at p begins with word (upper case), regardless of case.
bool StartsWithNoCase(const char* p, const char* word) {
  // The terminating zero of the text never equals a letter of word, so a short text ends the loop
  // before p runs past its end.
  for (; *word; ++p, ++word)
    if (Up(*p) != *word) return false;
  return true;
}

}  // namespace

const char* filterLexClass::tokenToConstChar(int token) {
  if (token < 0 || token >= ftTokenCount) return "SSLexTokenNotFound";
  return kTokenNames[token];
}

// Returns the next token and advances pos past it. The token text is filled for numbers,
// fractions, identifiers and string literals and is empty for the others. At the end of the text
// pos stays put, so further calls keep answering ftEof.
eFilterToken filterLexClass::Next() {
  tokenText.clear();
  for (;;) {
    const char c = text[pos];
    // A literal takes more than one call: its text is returned while pos still stands on the
    // closing quote, and the following call consumes that quote. The mode therefore has to survive
    // between calls.
    if (mode != mMain) {
      const char quote = mode == mSingle ? '\'' : '"';
      if (c == '\0') return ftEof;  // the literal ends with the expression
      if (c == quote) {
        mode = mMain;
        ++pos;
        continue;
      }
      if (c == '\n') {  // dropped; what follows is a further literal
        ++pos;
        continue;
      }
      size_t end = pos;
      while (text[end] && text[end] != quote && text[end] != '\n') ++end;
      tokenText.assign(text + pos, end - pos);
      pos = end;
      return ftString;
    }

    switch (c) {
      case '\0':
        return ftEof;
      case ' ':
      case '\t':
      case '\r':
        ++pos;
        continue;
      case '\'':
      case '"':
        // Checked before entering literal mode, which has no token for an empty literal: it would
        // see the closing quote and go straight on to whatever follows.
        if (text[pos + 1] == c) {
          pos += 2;
          return ftNullStr;
        }
        mode = c == '\'' ? mSingle : mDouble;
        ++pos;
        continue;
      case '*': {
        if (text[pos + 1] == '*') {
          pos += 2;
          return ftPower;
        }
        // No blank is needed around an operator word, and it wins over multiplication: A*LEN reads
        // as A *LE N, while A*B falls through to ftStar.
        for (const OperatorWord& w : kOperatorWords) {
          // No word is a prefix of another, so the first match is the longest.
          if (StartsWithNoCase(text + pos + 1, w.word)) {
            pos += 1 + strlen(w.word);
            return w.token;
          }
        }
        ++pos;
        return ftStar;
      }
      case '%':
        if (StartsWithNoCase(text + pos, "%NONNULL")) {
          pos += 8;
          return ftNONNULL;
        }
        if (StartsWithNoCase(text + pos, "%SST")) {
          pos += 4;
          return ftSST;
        }
        ++pos;
        return ftPercent;
      case '^':
        ++pos;
        return ftPower;
      case '(': ++pos; return ftLParen;
      case ')': ++pos; return ftRParen;
      case ',': ++pos; return ftComma;
      case '+': ++pos; return ftPlus;
      case '-': ++pos; return ftMinus;
      case '/': ++pos; return ftSlash;
      case '{': ++pos; return ftLBrace;
      case '}': ++pos; return ftRBrace;
      case '[': ++pos; return ftLBracket;
      case ']': ++pos; return ftRBracket;
      case '.':
        // For .5 the token text is just 5; ParseFactor supplies the integer part 0. A point
        // without a digit after it is an error.
        if (IsDigit(text[pos + 1])) {
          size_t end = pos + 1;
          while (IsDigit(text[end])) ++end;
          tokenText.assign(text + pos + 1, end - pos - 1);  // the digits only
          pos = end;
          return ftFract;
        }
        throw tFilterSyntaxError{};
      default:
        break;
    }
    if (IsDigit(c)) {
      size_t end = pos;
      while (IsDigit(text[end])) ++end;
      // The point joins the number only when a digit follows: 12.5 is one token, whereas 12.
      // yields 12 and the next call throws at the point.
      if (text[end] == '.' && IsDigit(text[end + 1])) {
        ++end;
        while (IsDigit(text[end])) ++end;
      }
      tokenText.assign(text + pos, end - pos);
      pos = end;
      return ftNumber;
    }
    if (IsLetter(c)) {
      size_t end = pos;
      while (IsLetter(text[end]) || IsDigit(text[end])) ++end;
      tokenText.assign(text + pos, end - pos);
      pos = end;
      return ftIdent;
    }
    throw tFilterSyntaxError{};  // line feed, control characters, !=<>&|#$:;?@\`~, bytes above 127
  }
}

// ---- parser ------------------------------------------------------------------

void filterYaccClass::Advance() {
  tok = lex.Next();
  tokText = lex.Text();
}

void filterYaccClass::Expect(eFilterToken t) {
  if (tok != t) throw tFilterSyntaxError{};
  Advance();
}

// Takes ownership of node before the depth check, so a refused node is freed with everything below
// it. A leaf passes childDepth 0 and gets depth 1. The limit bounds the recursion of later tree
// walks and of destruction, which NestingGuard cannot do: a long chain such as A + B + C is parsed
// in a loop but still adds a tree level per operator.
filterYaccClass::Built filterYaccClass::Make(tFilterElement* node, int childDepth) {
  Built b{tFilterElementPtr(node), childDepth + 1};
  if (b.depth > kMaxTreeDepth) throw tFilterSyntaxError{};
  return b;
}

namespace {
// Guards one level of recursion of the parser.
class NestingGuard {
 public:
  explicit NestingGuard(int& n) : level(n) {
    // A constructor that throws gets no destructor call, so the count is taken back by hand here.
    if (++level > filterYaccClass::kMaxNesting) {
      --level;
      throw tFilterSyntaxError{};
    }
  }
  ~NestingGuard() { --level; }

 private:
  int& level;
};
}  // namespace

void filterYaccClass::Parse() {
  // Dropping the old tree first means a failed parse leaves none, and GenerateSQL then appends
  // nothing.
  MainElement.reset();
  Advance();
  Built e = ParseExpression();
  // A complete expression followed by anything else, as in A *EQ 1 ), is refused rather than cut
  // short.
  if (tok != ftEof) throw tFilterSyntaxError{};
  MainElement = std::make_unique<tFLTMain>(theFile, std::move(e.node));
}

// Operands joined by one operator word, grouped from the right.
template <class JoinT>
filterYaccClass::Built filterYaccClass::ParseJoined(eFilterToken word,
                                                    Built (filterYaccClass::*operand)()) {
  std::vector<Built> parts;
  parts.push_back((this->*operand)());
  while (tok == word) {
    Advance();
    parts.push_back((this->*operand)());
  }
  Built right = std::move(parts.back());
  // Builds from the last operand backwards: A, B, C first gives Join(B, C) with depth 2, then
  // Join(A, Join(B, C)) with depth 3. A single operand skips the loop and is returned without a
  // join node.
  for (size_t i = parts.size() - 1; i-- > 0;) {
    int d = std::max(parts[i].depth, right.depth);
    right = Make(new JoinT(theFile, std::move(parts[i].node), std::move(right.node)), d);
  }
  return right;
}

// expression: and-groups joined by *OR.
filterYaccClass::Built filterYaccClass::ParseExpression() {
  NestingGuard guard(nesting);
  return ParseJoined<tFLTOr>(ftOR, &filterYaccClass::ParseAnd);
}

// and-group: relations joined by *AND.
filterYaccClass::Built filterYaccClass::ParseAnd() {
  return ParseJoined<tFLTAnd>(ftAND, &filterYaccClass::ParseRelation);
}

namespace {
tFilterElement* NewRelop(eFilterToken t, tFilterHost* h) {
  switch (t) {
    case ftEQ: return new tFLTEQ(h);
    case ftNE: return new tFLTNE(h);
    case ftLT: return new tFLTLT(h);
    case ftLE: return new tFLTLE(h);
    case ftGT: return new tFLTGT(h);
    case ftGE: return new tFLTGE(h);
    case ftCT: return new tFLTCT(h);
    default: return nullptr;
  }
}
bool IsMulop(eFilterToken t) {
  return t == ftStar || t == ftSlash || t == ftPercent || t == ftPower;
}
bool IsAddop(eFilterToken t) { return t == ftPlus || t == ftCAT || t == ftMinus; }
}  // namespace

// relation: additive chains joined by comparison words, grouped from the right.
filterYaccClass::Built filterYaccClass::ParseRelation() {
  // Counted here as well as in ParseExpression, because the right side recurses. Each pair of
  // parentheses thus costs two levels: ((A)) reaches level 6.
  NestingGuard guard(nesting);
  Built left = ParseAdditive();
  tFilterElement* op = NewRelop(tok, theFile);
  if (!op) return left;
  // Owned before Advance, which can throw from the lexer.
  tFilterElementPtr opNode(op);
  Advance();
  Built right = ParseRelation();
  int d = std::max(left.depth, right.depth);
  return Make(new tFLTRelation(theFile, std::move(left.node), std::move(opNode),
                               std::move(right.node)),
              d);
}

filterYaccClass::Built filterYaccClass::ParseAdditive() {
  Built left = ParsePrefix();
  while (IsAddop(tok)) {
    Advance();
    tFilterElementPtr op(new tFLTDummy(theFile));
    // A term, not a prefix: only the first operand of the chain may carry a sign or *NOT, so A +
    // -B is a syntax error.
    Built right = ParseTerm();
    int d = std::max(left.depth, right.depth);
    left = Make(new tFLTMathOp(theFile, std::move(left.node), std::move(op), std::move(right.node)),
                d);
  }
  return left;
}

// The sign token at tok, as its node ("+" stands for nothing, "-" for minus).
filterYaccClass::Built filterYaccClass::ParseSign() {
  // Owned before the next token is read: a lexer error throws from Advance.
  tFilterElementPtr s(tok == ftMinus ? static_cast<tFilterElement*>(new tFLTSignMinus(theFile))
                                     : static_cast<tFilterElement*>(new tFLTDummy(theFile)));
  Advance();
  return Built{std::move(s), 1};
}

filterYaccClass::Built filterYaccClass::ParsePrefix() {
  // Binds tighter than a comparison: *NOT A *EQ B becomes a relation whose left side is the *NOT
  // node, and a relation with a condition as operand is not translated. Negating the comparison
  // takes parentheses, *NOT (A *EQ B).
  if (tok == ftNOT) {
    NestingGuard guard(nesting);
    Advance();
    Built operand = ParsePrefix();
    int d = operand.depth;
    return Make(new tFLTLogicalNot(theFile, std::move(operand.node)), d);
  }
  if (tok == ftPlus || tok == ftMinus) {
    Built sign = ParseSign();
    // The sign covers the whole term, so -A * B is the sign applied to A * B.
    Built t = ParseTerm();
    int d = t.depth;
    return Make(new tFLTSignOper(theFile, std::move(sign.node), std::move(t.node)), d);
  }
  return ParseTerm();
}

filterYaccClass::Built filterYaccClass::ParseTerm() {
  Built left = ParseFactor();
  while (IsMulop(tok)) {
    Advance();
    tFilterElementPtr op(new tFLTDummy(theFile));
    tFilterElementPtr sign;
    // Unlike the additive level, a sign is accepted after the operator, as in A * -B.
    if (tok == ftPlus || tok == ftMinus) sign = std::move(ParseSign().node);
    Built right = ParseFactor();
    // Operator and sign nodes are leaves of depth 1 and can never be deeper than an operand, so
    // they are left out of the depth.
    int d = std::max(left.depth, right.depth);
    left = Make(new tFLTMathOp(theFile, std::move(left.node), std::move(op), std::move(right.node),
                               std::move(sign)),
                d);
  }
  return left;
}

filterYaccClass::Built filterYaccClass::ParseFactor() {
  switch (tok) {
    case ftFract: {
      Built b = Make(new tFLTReal(theFile, "0", tokText.c_str()), 0);
      Advance();
      return b;
    }
    case ftNumber: {
      Built b = Make(new tFLTNumber(theFile, tokText.c_str()), 0);
      Advance();
      return b;
    }
    case ftString: {
      Built b = Make(new tFLTString(theFile, tokText.c_str()), 0);
      Advance();
      return b;
    }
    case ftNullStr:
      Advance();
      return Make(new tFLTString(theFile, ""), 0);
    case ftIdent: {
      // Copied because Advance overwrites tokText, and only the token after the name tells a call
      // from a field.
      std::string name = tokText;
      Advance();
      if (tok == ftLParen) return ParseCall(name);
      return Make(new tFLTIdent(theFile, name.c_str()), 0);
    }
    case ftNONNULL: {
      // %NONNULL("literal" factor) is the literal; the factor plays no part.
      NestingGuard guard(nesting);
      Advance();
      Expect(ftLParen);
      if (tok != ftString) throw tFilterSyntaxError{};
      std::string literal = tokText;
      Advance();
      // Parsed for its syntax and to move past it; the resulting node is freed at once.
      ParseFactor();
      Expect(ftRParen);
      return Make(new tFLTString(theFile, literal.c_str()), 0);
    }
    case ftSST: {
      // %SST(field start [length]): arguments apart by white space, each one factor.
      NestingGuard guard(nesting);
      Advance();
      Expect(ftLParen);
      Built field = ParseFactor();
      Built start = ParseFactor();
      Built len{nullptr, 0};
      if (tok != ftRParen) len = ParseFactor();
      Expect(ftRParen);
      int d = std::max({field.depth, start.depth, len.depth});
      return Make(new tFLTSubs(theFile, std::move(field.node), std::move(start.node),
                               std::move(len.node)),
                  d);
    }
    case ftLParen: {
      Advance();
      // Needs no guard of its own, since ParseExpression counts the level.
      Built e = ParseExpression();
      Expect(ftRParen);
      int d = e.depth;
      return Make(new tFLTNested(theFile, std::move(e.node)), d);
    }
    default:
      throw tFilterSyntaxError{};
  }
}

// After the name, at "(": F() has no argument list; otherwise the arguments
// are nested to the left, F(a, b) being Param(Param(a), b).
filterYaccClass::Built filterYaccClass::ParseCall(const std::string& name) {
  NestingGuard guard(nesting);
  Advance();
  if (tok == ftRParen) {
    Advance();
    return Make(new tFLTFunction(theFile, name.c_str(), nullptr), 0);
  }
  Built first = ParseArgument();
  int d0 = first.depth;
  // Even a single argument gets a tFLTParam, so a non-null argument list always starts from one.
  // For F(A, B) the depths are A 1, Param(A) 2, Param(Param(A), B) 3 and the call 4.
  Built list = Make(new tFLTParam(theFile, std::move(first.node), nullptr), d0);
  while (tok == ftComma) {
    Advance();
    Built arg = ParseArgument();
    int d = std::max(list.depth, arg.depth);
    list = Make(new tFLTParam(theFile, std::move(list.node), std::move(arg.node)), d);
  }
  Expect(ftRParen);
  int d = list.depth;
  return Make(new tFLTFunction(theFile, name.c_str(), std::move(list.node)), d);
}

filterYaccClass::Built filterYaccClass::ParseArgument() {
  // The comma or parenthesis is left unread for ParseCall. F(X,) gets here for its second
  // argument, but F() does not, as ParseCall handles it earlier.
  if (tok == ftComma || tok == ftRParen) return Make(new tFLTNoArgument(theFile), 0);
  return ParseExpression();
}

void filterYaccClass::GenerateSQL(velmorix::tString& out) {
  // Stays false if there is no tree or a node throws while writing.
  yaccfilterok = false;
  if (!MainElement) return;
  tRelationRef list;
  // Must precede the writing: *GE and *LE nodes choose between an equality and a range operator
  // from the mark they carry at that moment. The list only points into the tree, so it must not
  // outlive it.
  MainElement->Analyze(&list);
  MainElement->GenerateSQL(out);
  // Read last, because nodes clear their flags while they write.
  yaccfilterok = MainElement->isFilterOk();
}
