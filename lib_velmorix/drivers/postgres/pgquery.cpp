// PostgreSQL query files: the rewriting of a client's query before it runs,
// the plan modes, and the prepared statements.
#include "lib_velmorix/drivers/postgres/pgquery.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

namespace pgquery {

namespace {

// Turns a client's query into the text PostgreSQL is to run and opens it. GetQueryFile takes off a
// plan prefix, flattens line comments and line breaks, then calls RewriteQuery, which casts
// function results and passes the select lists it finds through GetAsFields to RewriteItem.
// AdjustConcat follows when bUseConcat is set, and EXPLAIN goes in front last. The passes lean on
// copies of equal length: toSpecialUpper and QuotedMap give an upper-case text and a quote map
// whose positions match the query, so a position found in one can cut another. An edit that moves
// text makes both stale.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Inside-literal map of a text: true for the bytes of single-quoted literals
// (opening quote included) and of double-quoted identifiers.
std::string QuotedMap(const std::string& s) {
  // The closing quote stays 0: a'bc'd gives 0 1 1 1 0 0. Callers for which both quotes matter must
  // test for the quote character as well.
  std::string map(s.size(), 0);
  char open = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (open) {
      if (c == open) {
        open = 0;
        for (size_t k = start; k < i; ++k) map[k] = 1;
      }
    } else if (c == '\'' || c == '"') {
      open = c;
      start = i;
    }
  }
  return map;  // an unclosed quote opens nothing
}

// Earliest occurrence at or after `from` of one of the names outside quotes,
// at the start of a word; npos when none. `which` gets the name's index.
size_t FindFunction(const std::string& upper, const std::string& map, size_t from,
                    const char* const* names, size_t count, size_t& which) {
  size_t best = std::string::npos;
  for (size_t n = 0; n < count; ++n) {
    size_t p = from;
    // A hit in quotes or in the middle of a word moves the search on by one byte, so TRIM( does
    // not match inside RTRIM(.
    while ((p = upper.find(names[n], p)) != std::string::npos) {
      if (!map[p] && (p == 0 || !IsWordChar(upper[p - 1]))) break;
      ++p;
    }
    if (p != std::string::npos && p < best) {
      best = p;
      which = n;
    }
  }
  return best;
}

// Position of the parenthesis that closes the one before `from`; npos when
// the text ends first.
size_t MatchingClose(const std::string& s, const std::string& map, size_t from) {
  int depth = 1;
  for (size_t i = from; i < s.size(); ++i) {
    if (map[i]) continue;
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
  }
  return std::string::npos;
}

// One function rewriting pass: name upper-cased, argument from `argFrom`
// (the text itself or its upper-case copy), then the suffix.
std::string RewriteFunctions(const std::string& text, bool argUpper, const char* const* names,
                             size_t count, const char* suffix) {
  const std::string upper = toSpecialUpper(text);
  const std::string map = QuotedMap(text);
  std::string out;
  size_t pos = 0, which = 0;
  for (;;) {
    const size_t at = FindFunction(upper, map, pos, names, count, which);
    if (at == std::string::npos) break;
    const size_t len = std::strlen(names[which]);
    out.append(text, pos, at - pos);
    out.append(names[which]);
    const size_t close = MatchingClose(text, map, at + len);
    if (close == std::string::npos) {
      // The text ends inside the call: the rest stays as written.
      out.append(text, at + len, std::string::npos);
      return out;
    }
    out.append(argUpper ? upper : text, at + len, close - (at + len));
    out.append(suffix);
    // The search goes on after the closing parenthesis, so a call nested in the argument gets no
    // cast of its own: upper(trim(a)) becomes UPPER(trim(a))::bpchar plus a blank, which keeps a
    // following word apart from the type name.
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The names are upper case because the search runs on the upper-case copy, and they include the
// parenthesis, so SUBSTR( cannot match SUBSTRING(. RewriteQuery passes the lengths 2 and 9 as
// plain numbers: a name added here needs its count raised there.
const char* const kIntFuncs[] = {"SUM(", "COUNT("};
const char* const kCharFuncs[] = {"SUBSTRING(", "SUBSTR(", "LEFT(", "RIGHT(", "UPPER(",
                                  "LOWER(", "CHR(", "REPLACE(", "TRIM("};

// End of a select list starting at `from`: the first " FROM " outside quotes
// and parentheses, the parenthesis that closes a subquery around the list,
// or the end of the text.
size_t SelectListEnd(const std::string& upper, const std::string& map, size_t from) {
  // A FROM at depth 1 or more belongs to a subquery in the list and is passed over. The position
  // returned is that of the blank before FROM, so the text copied on from there keeps its
  // separator.
  int depth = 0;
  for (size_t i = from; i < upper.size(); ++i) {
    if (map[i]) continue;
    const char c = upper[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return i;
      --depth;
    } else if (depth == 0 && upper.compare(i, 6, " FROM ") == 0) {
      return i;
    }
  }
  return upper.size();
}

// Words that end an expression rather than name it.
bool IsKeyword(const std::string& word) {
  static const char* const kWords[] = {"END", "NULL", "TRUE", "FALSE", "ASC", "DESC",
                                       "AND", "OR", "NOT", "IS", "ELSE", "THEN"};
  for (const char* w : kWords)
    if (strcasecmp(word.c_str(), w) == 0) return true;
  return false;
}

bool IsIdentifierTail(const std::string& s) {
  if (s.empty()) return false;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return true;
  for (char c : s)
    if (!IsWordChar(c)) return false;
  return true;
}

// One item of a select list (no surrounding comma).
bool RewriteItem(const std::string& item, std::string& out) {
  // The checks that return false come before the first write to out, so a refused item adds
  // nothing.
  const std::string map = QuotedMap(item);
  // Unclosed literal or unbalanced parentheses.
  size_t quotes = 0;
  int depth = 0;
  for (size_t i = 0; i < item.size(); ++i) {
    if (item[i] == '\'') ++quotes;
    if (map[i] || item[i] == '\'') continue;
    if (item[i] == '(') ++depth;
    if (item[i] == ')' && --depth < 0) return false;
  }
  if (quotes % 2 != 0 || depth != 0) return false;

  size_t lead = 0;
  while (lead < item.size() && IsBlank(item[lead])) ++lead;
  size_t last = item.size();
  while (last > lead && IsBlank(item[last - 1])) --last;
  if (last == lead) {
    out += item;
    return true;
  }
  --last;  // index of the last non-blank character
  // Finds the separator before the last word: in A+B TOTAL stop is 3, the blank, and after becomes
  // TOTAL. When the item ends in a parenthesis or a quote, stop equals last and after is empty.
  size_t stop = last;
  while (stop > lead && !(IsBlank(item[stop]) || item[stop] == ')' || item[stop] == '\'' ||
                          item[stop] == '|'))
    --stop;
  size_t k = stop;
  while (k > lead && IsBlank(item[k])) --k;
  const char before = item[k];
  if (before == '|') {  // a concatenation without alias
    out += item;
    return true;
  }
  // k has already skipped the blanks after AS, so several are accepted. The blank required before
  // it keeps a column named GAS from being read as AS.
  const bool aliasedAs = (before == 'S' || before == 's') && k >= lead + 2 &&
                         (item[k - 1] == 'A' || item[k - 1] == 'a') && IsBlank(item[k - 2]);
  const std::string after = item.substr(stop + 1, last - stop);
  out.append(item, 0, lead);
  if (item[lead] == '\'') {
    // A literal item, alone or with an alias word: a CHAR column of its length.
    size_t q = stop;
    while (q > lead && item[q] != '\'') --q;
    const bool alone = item[stop] == '\'' && stop == last;
    const bool aliased = IsBlank(item[stop]) && IsIdentifierTail(after) &&
                         item.find_first_not_of(" \tASas", q + 1) >= stop;
    if (q > lead && map[lead] && (alone || aliased)) {
      // The width is the number of bytes between the quotes, padded to four places: 'ABC' X
      // becomes cast('ABC' as CHAR(3   ))  as X. An empty literal takes width 1, because
      // PostgreSQL refuses CHAR(0).
      size_t n = q - lead - 1;
      if (n == 0) n = 1;
      char width[24];
      std::snprintf(width, sizeof width, "%-4zu", n);
      out += "cast(";
      out.append(item, lead, q - lead + 1);
      out += " as CHAR(";
      out += width;
      out += ")) ";
      if (aliased) {
        out += " as ";
        out += after;
      }
      out.append(item, last + 1, std::string::npos);
      return true;
    }
    out.append(item, lead, std::string::npos);
    return true;
  }
  // An expression followed by a bare alias word gets " as " between them;
  // everything else (plain columns, casts, AS aliases, literals, a last
  // operand after an operator, a closing keyword) stays.
  const bool threeAs = stop >= 3 && (item.compare(stop - 3, 3, " AS") == 0 ||
                                     item.compare(stop - 3, 3, " as") == 0);
  const bool endsOperand = IsWordChar(before) || before == ')' || before == '\'' || before == '"';
  // The blank at stop is copied again after the inserted word, so A+B TOTAL gives A+B as  TOTAL
  // with two blanks. In A + B the character before the last word is a plus sign, so B stays an
  // operand.
  if (stop > lead && IsBlank(item[stop]) && !aliasedAs && !threeAs && endsOperand &&
      IsIdentifierTail(after) && !IsKeyword(after)) {
    out.append(item, lead, stop - lead);
    out += " as ";
    out.append(item, stop, std::string::npos);
    return true;
  }
  out.append(item, lead, std::string::npos);
  return true;
}

}  // namespace

std::string toSpecialUpper(const std::string& text) {
  std::string out(text);
  char open = 0;
  for (char& c : out) {
    if (open) {
      if (c == open) open = 0;
    } else if (c == '\'' || c == '"') {
      open = c;
    } else {
      c = char(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// Rescans from the start on each call and toggles at single quotes only. AdjustConcat relies on
// the rescan: its text changes between calls, and a stored map would go stale.
bool isValue(size_t pos, const std::string& text) {
  bool inside = false;
  size_t open = 0;
  for (size_t i = 0; i < text.size() && i <= pos; ++i) {
    if (text[i] != '\'') continue;
    if (!inside) {
      if (text.find('\'', i + 1) == std::string::npos) return false;  // never closed
      inside = true;
      open = i;
    } else {
      inside = false;
    }
    if (i == pos) return inside;
  }
  (void)open;
  return inside;
}

void adjustParentheses(std::string& text) {
  const std::string map = QuotedMap(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(' && !map[i])
      while (!out.empty() && IsBlank(out.back())) out.pop_back();
    out += text[i];
  }
  text.swap(out);
}

bool GetAsFields(const std::string& list, std::string& out) {
  const std::string map = QuotedMap(list);
  size_t start = 0;
  int depth = 0;
  bool first = true;
  // i runs one past the last byte so that the final item takes the same branch; end is tested
  // first, which keeps that position from being read. A comma in parentheses does not split:
  // F(A,B),C is two items.
  for (size_t i = 0; i <= list.size(); ++i) {
    const bool end = i == list.size();
    if (!end && !map[i] && list[i] != '\'') {
      if (list[i] == '(') ++depth;
      if (list[i] == ')') --depth;
    }
    if (end || (list[i] == ',' && depth == 0 && !map[i])) {
      if (!first) out += ",";
      first = false;
      // On failure out already holds the items before the bad one. RewriteQuery therefore builds
      // its result in a local string and leaves the query as it was.
      if (!RewriteItem(list.substr(start, i - start), out)) return false;
      start = i + 1;
    }
  }
  return true;
}

void AdjustConcat(std::string& text) {
  std::string s(text);
  // Blanks before parentheses go first, or the left scan would stop between the name and the
  // argument of TRIM (A)||B. Only the copy is changed, so the early return below leaves the
  // caller's text alone.
  adjustParentheses(s);
  size_t resume = s.find("||");
  if (resume == std::string::npos) return;
  const size_t bound = (s.size() > 6 && strncasecmp(s.c_str(), "select", 6) == 0) ? 6 : 0;
  for (;;) {
    const size_t p = s.find("||", resume);
    if (p == std::string::npos || p == 0) break;
    if (isValue(p, s)) {
      resume = p + 2;
      continue;
    }
    s[p] = ',';
    s[p + 1] = ' ';
    // The left operand.
    long i = long(p) - 1;
    while (i > long(bound) && IsBlank(s[size_t(i)])) --i;
    int closes = 0;
    long stop = -1;
    // Walks back over one operand: literals are jumped whole, closing parentheses are counted, and
    // an unmatched opening one, a comparison sign, or a blank or comma outside parentheses ends
    // it. In X=A||B stop is 1, giving X=CONCAT(A, B).
    while (i > long(bound)) {
      const char c = s[size_t(i)];
      if (c == '\'') {
        long j = i - 1;
        while (j > long(bound) && s[size_t(j)] != '\'') --j;
        i = j - 1;
        continue;
      }
      if (c == ')') {
        ++closes;
      } else if (c == '(') {
        if (closes == 0) {
          stop = i;
          break;
        }
        --closes;
      } else if ((IsBlank(c) || c == ',') && closes == 0) {
        stop = i;
        break;
      } else if (c == '<' || c == '=' || c == '>') {
        stop = i;
        break;
      }
      --i;
    }
    size_t insertAt;
    if (stop >= 0)
      insertAt = size_t(stop) + 1;
    else
      insertAt = bound > 0 ? bound + 1 : 0;
    // Without a leading SELECT the scan never reads index 0. A separator there has to stay outside
    // the call, so (A||B) becomes (CONCAT(A, B)).
    if (bound == 0 && stop < 0 && (IsBlank(s[0]) || s[0] == '(' || s[0] == ',')) insertAt = 1;
    s.insert(insertAt, "CONCAT(");
    // The 7 is the length of CONCAT(, inserted to the left of the operator: in select a||b the
    // operator is at 8 and op starts at 17.
    size_t op = p + 7 + 2;  // after the ", " that replaced the operator
    size_t firstInner = std::string::npos;
    size_t e;
    for (;;) {
      while (op < s.size() && IsBlank(s[op])) ++op;
      int depth = 0;
      e = op;
      while (e < s.size()) {
        const char c = s[e];
        if (c == '\'') {
          const size_t q = s.find('\'', e + 1);
          e = q == std::string::npos ? s.size() : q + 1;
          continue;
        }
        if (depth == 0 && (IsBlank(c) || c == ',')) break;
        if (s.compare(e, 2, "||") == 0) {
          if (depth == 0) break;
          // An operator inside the operand's parentheses is left for a later round. Noting the
          // first is enough, as the search restarts there, and the closing parenthesis inserted
          // below falls after it and does not move it.
          if (firstInner == std::string::npos) firstInner = e;
          e += 2;
          continue;
        }
        if (c == '<' || c == '=' || c == '>' || c == '!') break;
        if (c == '(') ++depth;
        if (c == ')') {
          if (depth == 0) break;
          if (--depth == 0) {
            ++e;
            // The cast that RewriteFunctions puts behind a character function belongs to the
            // operand. Case is ignored because RewriteQuery copies select lists in upper case.
            if (strncasecmp(s.c_str() + e, "::bpchar", 8) == 0) e += 8;
            break;
          }
        }
        ++e;
      }
      size_t next = e;
      while (next < s.size() && IsBlank(s[next])) ++next;
      // A further operator joins the same call, so A||B||C becomes CONCAT(A, B, C) without
      // nesting.
      if (next < s.size() && s.compare(next, 2, "||") == 0 && !isValue(next, s)) {
        s[next] = ',';
        s[next + 1] = ' ';
        op = next + 2;
        continue;
      }
      break;
    }
    s.insert(e, ")");
    resume = firstInner != std::string::npos ? firstInner : p + 7;
  }
  text.swap(s);
}

bool RewriteQuery(std::string& query) {
  std::string q = query;
  // A query that already casts to float8 keeps its aggregates as written, so they do not get a
  // second cast.
  if (toSpecialUpper(q).find("::FLOAT8") == std::string::npos)
    q = RewriteFunctions(q, true, kIntFuncs, 2, ")::float8");
  q = RewriteFunctions(q, false, kCharFuncs, 9, ")::bpchar ");
  const std::string upper = toSpecialUpper(q);
  const std::string map = QuotedMap(q);
  std::string out;
  size_t pos = 0, copied = 0;
  for (;;) {
    size_t at = upper.find("SELECT ", pos);
    while (at != std::string::npos && (map[at] || (at > 0 && IsWordChar(upper[at - 1]))))
      at = upper.find("SELECT ", at + 1);
    if (at == std::string::npos) break;
    size_t list = at + 7;
    while (list < upper.size() && IsBlank(upper[list])) ++list;
    // DISTINCT must stay out of the list: RewriteItem would read DISTINCT A as an expression with
    // the alias A and put "as" between them.
    if (upper.compare(list, 9, "DISTINCT ") == 0) {
      list += 9;
      while (list < upper.size() && IsBlank(upper[list])) ++list;
    }
    const size_t end = SelectListEnd(upper, map, list);
    out.append(q, copied, list - copied);
    // The list comes from the upper-case copy, the text around it from q: select a from t becomes
    // select A from t.
    if (!GetAsFields(upper.substr(list, end - list), out)) return false;
    // The search resumes behind the list, so a subquery within the list is not visited by itself,
    // while one in a FROM or WHERE clause is found by a later round.
    copied = pos = end;
    if (end >= upper.size()) break;
  }
  out.append(q, copied, std::string::npos);
  query.swap(out);
  return true;
}

}  // namespace pgquery

namespace {

// Line comments end at their line feed; once line feeds become blanks they
// would swallow the rest of the query, so they go first.
std::string Flatten(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char open = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (open) {
      if (c == open) open = 0;
      out += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      open = c;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
      // The inner loop stops on the line feed and the outer step passes it, so comment and line
      // feed together become one blank.
      out += ' ';
      continue;
    } else if (c == '\t' || c == '\r' || c == '\n') {
      c = ' ';
    }
    out += c;
  }
  return out;
}

}  // namespace

tQueryFile* tPostgresConnection::GetQueryFile(tCommBuffer* buffer, mshandleT owner, tString& query,
                                              tAutoArray<tDATAField>* params) {
  const char* routine = "tPostgresConnection::GetQueryFile";
  // params is owned here: the early returns delete it, and otherwise it goes on to OpenQueryFile.
  if (!Connected()) {
    delete params;
    return nullptr;
  }
  std::string q = query.Str();
  int mode = 0;
  if (q.compare(0, 7, "#PLAN1#") == 0) {
    mode = 1;
  } else if (q.compare(0, 7, "#PLAN2#") == 0) {
    mode = 2;
  } else if (q.compare(0, 5, "#PLAN") == 0) {
    delete params;
    PushZixError(-19, routine, msTr("Invalid Query Plan Mode -- Valid Ranges Between 1 and 2.\n"),
                 nullptr, true);
    return nullptr;
  }
  if (mode) q.erase(0, 7);
  // Has to run before RewriteQuery, which looks for SELECT and FROM with blanks, not line feeds,
  // beside them.
  q = Flatten(q);
  if (!pgquery::RewriteQuery(q)) {
    delete params;
    tString t;
    t.sprintf(msTr("Invalid Query Fields ( Syntax Error ).\nQuery : %s\n"), query.Str());
    PushZixError(-19, routine, t.Str(), nullptr, true);
    return nullptr;
  }
  if (bUseConcat) pgquery::AdjustConcat(q);
  // EXPLAIN goes in last because AdjustConcat looks for SELECT at the very start of the text. Mode
  // 1 only plans the query; the EXPLAIN ANALYZE of mode 2 also executes it.
  if (mode == 1) q.insert(0, "EXPLAIN ");
  if (mode == 2) q.insert(0, "EXPLAIN ANALYZE ");
  query = q.c_str();
  return OpenQueryFile(this, buffer, owner, query.Str(), params, bQueryBindLobs, routine);
}

tQueryFile* tPostgresConnection::PrepareStmt(tCommBuffer* buffer, mshandleT owner,
                                             const char* query) {
  // The text goes on as given: this method applies neither the rewriting nor the plan prefixes of
  // GetQueryFile.
  return PrepareQueryFile(this, buffer, owner, query, "tPostgresConnection::PrepareStmt");
}

void tPostgresConnection::adjustConcat(char* buffer) {
  // The callers' buffers hold 65536 bytes: a rewriting that would not fit
  // leaves the text as it was.
  constexpr size_t kBufferSize = 65536;
  std::string s(buffer);
  pgquery::AdjustConcat(s);
  // Equality counts as too long because the final NUL needs a byte: 65535 characters is the
  // longest text that fits.
  if (s.size() >= kBufferSize) {
    ShowWarning("tPostgresConnection::adjustConcat",
                msTr("Concatenation not rewritten: the text would not fit its buffer.\n"));
    return;
  }
  std::memcpy(buffer, s.c_str(), s.size() + 1);
}
