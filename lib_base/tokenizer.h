// Splitting texts: tTokList (a list of tString tokens, walked with
// tIterator<tString>) and the static helpers of tStrFuncs. A piece or token
// is a maximal run of characters outside the separator set: runs of
// separators and separators at the ends never make empty pieces.
#pragma once

#include "lib_base/linkedlist.h"
#include "lib_base/tstring.h"

class tTokList : public tList<velmorix::tString> {
 public:
  // Splits a copy of str at every character of tok. Null texts give an empty list.
  tTokList(const char* str, const char* tok);
  ~tTokList() override;

  char* pLast;  // tokenizer position while the list is built
};

typedef tIterator<velmorix::tString> tStrIterator;

class tStrFuncs {
 public:
  // Copies piece `index` (from 0) into buf; 0 when found and it fits with its
  // NUL in buflen bytes, else 1. buf is emptied first when buflen > 0.
  static int ParseString(const char* string, const char* sepChars, int index, char* buf,
                         int buflen);
  // atol of the piece into *value (untouched on failure).
  static int ParseString(const char* string, const char* sepChars, int index, int* value);
  // Joins pieces index, index+1, ... into buf, one space before every piece
  // numbered 2 or more. Returns 1 when the first piece not found is number 0
  // or 1, else 0. A joined text that would not fit in buflen bytes is refused:
  // buf is left empty and the result is 1.
  static int ParseStringFull(const char* string, const char* sepChars, int index, char* buf,
                             int buflen);
  // Number of pieces; 0 for null texts.
  static int GetParseStringPieces(const char* string, const char* sepChars);
  // Turns a CR or LF in the last and in the second-last position into NUL.
  static void RemoveCRLF(char* buf);
  static bool IsWithCRLF(const char* buf);
  // Removes spaces (32 only) from both ends in place.
  static void RemoveSpaces(char* szString);
};
