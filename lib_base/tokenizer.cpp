/*
 * Splits text at the characters of a separator set and tidies line ends and spaces. tTokList cuts
 * up a private copy with msstrtok and keeps each token as a new tString, while the ParseString
 * family scans the caller's text and leaves it unchanged. The integer form and ParseStringFull
 * both build on the ParseString that copies into a buffer, which finds its piece with FindPiece.
 */
#include "lib_base/tokenizer.h"

#include <cstdlib>
#include <cstring>

using velmorix::tString;

tTokList::tTokList(const char* str, const char* tok) : pLast(nullptr) {
  if (!str || !*str) return;
  if (!tok) tok = "";
  size_t n = strlen(str) + 1;
  // msstrtok writes NULs into the text it splits, so it works on a copy; the tokens hold their own
  // characters and the copy can go afterwards.
  char* copy = new char[n];
  memcpy(copy, str, n);
  try {
    for (char* t = msstrtok(copy, tok, &pLast); t; t = msstrtok(nullptr, tok, &pLast))
      *this + new tString(t);
  } catch (...) {
    delete[] copy;
    throw;
  }
  delete[] copy;
}

tTokList::~tTokList() { Destroy(); }

namespace {

// Finds piece `index`: its start and length. The terminating NUL counts as
// a separator.
bool FindPiece(const char* s, const char* sep, int index, const char** start, size_t* len) {
  int number = 0;
  const char* open = nullptr;
  for (const char* p = s;; ++p) {
    bool isSep = *p == '\0' || strchr(sep, *p) != nullptr;
    if (!isSep) {
      if (!open) open = p;
    } else if (open) {
      // For "a,,b" with "," and index 1, the first comma closes piece 0, the second finds nothing
      // open, and the NUL closes "b" as piece 1 at offset 3.
      if (number == index) {
        *start = open;
        *len = size_t(p - open);
        return true;
      }
      ++number;
      open = nullptr;
    }
    if (*p == '\0') return false;
  }
}

}  // namespace

int tStrFuncs::ParseString(const char* string, const char* sepChars, int index, char* buf,
                           int buflen) {
  if (buf && buflen > 0) *buf = '\0';
  if (!string || !sepChars || !buf || index < 0) return 1;
  const char* start;
  size_t len;
  if (!FindPiece(string, sepChars, index, &start, &len)) return 1;
  if (buflen <= 0 || len >= size_t(buflen)) return 1;
  memcpy(buf, start, len);
  buf[len] = '\0';
  return 0;
}

int tStrFuncs::ParseString(const char* string, const char* sepChars, int index, int* value) {
  // A number piece of 60 or more characters is refused, not cut.
  char piece[60];
  if (ParseString(string, sepChars, index, piece, sizeof piece) != 0) return 1;
  if (value) *value = int(atol(piece));
  return 0;
}

int tStrFuncs::ParseStringFull(const char* string, const char* sepChars, int index, char* buf,
                               int buflen) {
  if (!buf || buflen <= 0) return 1;
  *buf = '\0';
  size_t used = 0;
  char* piece = new char[size_t(buflen)];
  int i = index;
  while (ParseString(string, sepChars, i, piece, buflen) == 0) {
    size_t plen = strlen(piece);
    // The space depends on the piece's number, not on what buf already holds: "a,b,c" from index 0
    // becomes "ab c", and from index 2 it becomes " c".
    size_t add = plen + (i >= 2 ? 1 : 0);
    if (used + add >= size_t(buflen)) {  // the joined text would not fit
      delete[] piece;
      *buf = '\0';
      return 1;
    }
    if (i >= 2) buf[used++] = ' ';
    memcpy(buf + used, piece, plen + 1);
    used += plen;
    ++i;
  }
  delete[] piece;
  // i is now the number of the piece that ended the loop. A text with a single piece, read from
  // index 0, ends at 1 and returns 1 although buf holds that piece.
  return (i == 0 || i == 1) ? 1 : 0;
}

int tStrFuncs::GetParseStringPieces(const char* string, const char* sepChars) {
  if (!string || !sepChars) return 0;
  int count = 0;
  bool open = false;
  for (const char* p = string;; ++p) {
    bool isSep = *p == '\0' || strchr(sepChars, *p) != nullptr;
    if (!isSep) {
      open = true;
    } else if (open) {
      ++count;
      open = false;
    }
    if (*p == '\0') return count;
  }
}

void tStrFuncs::RemoveCRLF(char* buf) {
  if (!buf) return;
  size_t n = strlen(buf);
  if (n >= 1 && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) buf[n - 1] = '\0';
  // n is still the old length, so both positions are tested independently of each other: "a\nb"
  // becomes "a".
  if (n >= 2 && (buf[n - 2] == '\r' || buf[n - 2] == '\n')) buf[n - 2] = '\0';
}

bool tStrFuncs::IsWithCRLF(const char* buf) {
  if (!buf || !*buf) return false;
  char c = buf[strlen(buf) - 1];
  return c == '\r' || c == '\n';
}

void tStrFuncs::RemoveSpaces(char* szString) {
  if (!szString) return;
  size_t n = strlen(szString);
  while (n > 0 && szString[n - 1] == ' ') szString[--n] = '\0';
  size_t lead = 0;
  while (szString[lead] == ' ') ++lead;
  // The count includes the NUL. A text of spaces alone is already empty after the first loop, so
  // lead stays 0.
  if (lead) memmove(szString, szString + lead, n - lead + 1);
}
