// Assertions: internal consistency failures and exhausted resources. DoAssert
// prints a "[FATAL]" line through msprintf and throws a new tAssertException
// by pointer; whoever catches the pointer owns it and deletes it.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/translate.h"

class tAssertException {
 public:
  tAssertException(const char* afile, unsigned aline, const char* aextra,
                   msboolean acreateFullLog);
  virtual ~tAssertException();
  tAssertException(const tAssertException&) = delete;
  tAssertException& operator=(const tAssertException&) = delete;

  char* file;   // owned copy of the source file name (never null)
  char* extra;  // owned copy of the extra text, null when none was given
  msuint line;
  msboolean createFullLog;
};

// Never returns. `extra` may be null.
[[noreturn]] void DoAssert(const char* file, unsigned line, const char* extra,
                           msboolean bCreateFullLog = false);

// Raises SIGSEGV in the calling process.
void msThrowException();

// Checks `cond`; on failure asserts with the translated `text` (may be null).
#define ZIXASSERT(cond, text)                                                 \
  do {                                                                        \
    if (!(cond)) DoAssert(__FILE__, __LINE__, msTr(text), false);             \
  } while (0)

// Unconditional assertion with the translated `text` (may be null).
#define ZIXFAIL(text) DoAssert(__FILE__, __LINE__, msTr(text), false)
