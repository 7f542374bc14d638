/*
 * Carries lock-server messages to the console or an assertion, and builds strings that stay within
 * the thread's size limit. Formatting cuts a long text at StringRoom(), while LockAppend refuses
 * it whole. tLockReportLines relies on that refusal to end a report cleanly.
 */
#include "lib_velmorix/lock/lockfailure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/zixassert.h"

void LockConsistencyFailure(const char* file, int line, const char* message) {
  DoAssert(file, static_cast<unsigned>(line), message, false);
}

void LockConsoleDefault(const std::string& line) { msprintf("%s", line.c_str()); }

namespace {

// The largest capacity a string of this thread can have.
long long StringRoom() { return glbMaxStringSize / 16 * 16; }

// Whether `out` can grow by `more` characters (and its NUL).
bool Fits(const velmorix::tString& out, long long more) {
  // With room for 64, a 40-character text takes 23 more (40 + 23 + 1 = 64), but not 24.
  return static_cast<long long>(out.Len()) + more + 1 <= StringRoom();
}

}  // namespace

velmorix::tString LockFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The measuring pass uses up ap, so the writing pass needs its own copy.
  va_copy(again, ap);
  long long n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  velmorix::tString out;
  if (n > 0) {
    if (n >= StringRoom()) n = StringRoom() - 1;
    out.SetSize(static_cast<int>(n + 1));
    vsnprintf(out.Str(), static_cast<size_t>(n) + 1, fmt, again);
    out.SetLen(static_cast<int>(n));
  }
  va_end(again);
  return out;
}

bool LockAppend(velmorix::tString& out, const char* text) {
  const long long more = static_cast<long long>(std::strlen(text));
  if (!Fits(out, more)) return false;
  const long long need = static_cast<long long>(out.Len()) + more + 1;
  if (need > out.Size()) {
    // From size 100, a need of 120 gives 200, and a need of 350 gives 350.
    long long room = 2LL * out.Size();
    if (room > StringRoom()) room = StringRoom();
    out.SetSize(static_cast<int>(room > need ? room : need));
  }
  out << text;
  return true;
}

void tLockReportLines::Add(const char* line) {
  // Once cut, shorter lines are refused too, so the report has no gap in its middle.
  if (cut_) return;
  // Each line must leave space for the closing line, which End() then appends.
  cut_ = !Fits(out_, static_cast<long long>(std::strlen(line) + std::strlen(kLockReportCut))) ||
         !LockAppend(out_, line);
}

void tLockReportLines::End() {
  if (cut_) LockAppend(out_, kLockReportCut);
}

velmorix::tString LockDecimal(long long value) {
  char buf[24];
  snprintf(buf, sizeof buf, "%lld", value);
  return velmorix::tString(buf);
}
