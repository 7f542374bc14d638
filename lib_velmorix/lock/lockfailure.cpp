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

velmorix::tString LockFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  velmorix::tString out;
  if (n > 0) {
    out.SetSize(n + 1);
    vsnprintf(out.Str(), static_cast<size_t>(n) + 1, fmt, again);
    out.SetLen(n);
  }
  va_end(again);
  return out;
}

void LockAppend(velmorix::tString& out, const char* text) {
  long long need = static_cast<long long>(out.Len()) + static_cast<long long>(std::strlen(text)) + 1;
  if (need > out.Size()) {
    long long room = 2LL * out.Size();
    if (room > glbMaxStringSize) room = glbMaxStringSize;
    out.SetSize(static_cast<int>(room > need ? room : need));
  }
  out << text;
}

velmorix::tString LockDecimal(long long value) {
  char buf[24];
  snprintf(buf, sizeof buf, "%lld", value);
  return velmorix::tString(buf);
}
