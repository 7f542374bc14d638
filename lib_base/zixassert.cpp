/*
 * Prints a failed assertion and throws it as a heap object. The exception copies both texts, so it
 * can outlive the caller's buffers, such as the stack array that AllocFailure passes in.
 */
#include "lib_base/zixassert.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "lib_base/console.h"

namespace {
// Owned copy of a text, allocated like every other object.
char* CopyText(const char* s) {
  size_t n = strlen(s) + 1;
  char* p = new char[n];
  memcpy(p, s, n);
  return p;
}
}  // namespace

tAssertException::tAssertException(const char* afile, unsigned aline, const char* aextra,
                                   msboolean acreateFullLog)
    : file(CopyText(afile ? afile : "")),
      extra(nullptr),
      line(aline),
      createFullLog(acreateFullLog) {
  if (aextra) {
    try {
      extra = CopyText(aextra);
    } catch (...) {
      // No destructor runs for an object whose constructor throws, so the first copy has to be
      // released here.
      delete[] file;
      throw;
    }
  }
}

tAssertException::~tAssertException() {
  delete[] file;
  delete[] extra;
}

void DoAssert(const char* file, unsigned line, const char* extra, msboolean bCreateFullLog) {
  char text[1024];
  // Cuts the printed line at 1,023 characters; the exception still carries the whole extra text.
  snprintf(text, sizeof text,
           msTr("[THROW] DoAssert() Called from [%s] line [%i] extra [%s] log [%i]\n"),
           file ? file : "(null)", int(line), extra ? extra : "(null)", int(bCreateFullLog));
  msprintf("[FATAL] %s", text);
  throw new tAssertException(file, line, extra, bCreateFullLog);
}

void msThrowException() { raise(SIGSEGV); }
