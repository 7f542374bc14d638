#include "lib_velmorix/lock/lockfailure.h"

#include <cstdarg>
#include <cstdio>

#include "lib_base/console.h"
#include "lib_base/zixassert.h"

void LockConsistencyFailure(const char* file, int line, const char* message) {
  DoAssert(file, static_cast<unsigned>(line), message, false);
}

void LockConsoleDefault(const std::string& line) { msprintf("%s", line.c_str()); }

std::string LockFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}
