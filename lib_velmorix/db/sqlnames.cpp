/*
 * Guards text on its way into generated SQL. Names are only accepted or refused, never altered,
 * while values are quoted and escaped; a separate helper cuts comma lists into trimmed items.
 */
#include "lib_velmorix/db/sqlnames.h"

#include <cctype>
#include <cstring>
#include <string>

using velmorix::tString;

namespace {
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
}  // namespace

msboolean IsSqlIdentifier(const char* name) {
  if (!name) return false;
  size_t n = std::strlen(name);
  if (n == 0 || n > size_t(kMaxSqlNameLen)) return false;
  const char* p = name;
  int hashes = 0;
  while (*p == '#' && hashes < 2) ++p, ++hashes;
  bool dot = false;
  bool partEmpty = true;
  for (; *p; ++p) {
    if (*p == '.') {
      // A second dot, an empty owner or an owner starting with "#" is refused: "a.b.c", ".T" and
      // "#a.T" all fail here.
      if (dot || partEmpty || hashes) return false;
      dot = true;
      partEmpty = true;
      // The temporary table of an owner ("dbo.##T").
      int ownedHashes = 0;
      while (p[1] == '#' && ownedHashes < 2) ++p, ++ownedHashes;
    } else if (IsWordChar(*p)) {
      partEmpty = false;
    } else {
      return false;
    }
  }
  // Still true after a trailing dot or bare hashes, so "dbo." and "##" are refused.
  return !partEmpty;
}

tString SqlQuote(const char* text, bool doubleBackslash) {
  tString q("'");
  // Null text yields the empty literal ''.
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\'' || (doubleBackslash && *p == '\\')) q << *p;
    q << *p;
  }
  q << '\'';
  return q;
}

void SplitCommaList(const char* text, tStringList& list) {
  list.ClearList();
  tString all(text ? text : "");
  if (all.Len() == 0) return;
  for (int start = 0;;) {
    int comma = all.Pos(',', start);
    tString item = comma < 0 ? all.Copy(start) : all.Copy(start, comma - start);
    item.Trim();
    list.AddString(item.Str());
    if (comma < 0) break;
    start = comma + 1;
  }
}
