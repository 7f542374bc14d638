// Links of the lock server to the foundation's console and assertions.
#pragma once

#include <string>

#include "lib_base/tstring.h"

// Internal consistency failure (a bucket hash outside 0..511, a malformed
// lock-state stream): raised as the system's assertion exception.
[[noreturn]] void LockConsistencyFailure(const char* file, int line, const char* message);

// Default console sink: one line through the foundation's console.
void LockConsoleDefault(const std::string& line);

// printf into a string of any length up to the string limit; a longer text
// is cut there.
velmorix::tString LockFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends to a report that grows line by line: room is doubled ahead of
// need (up to the string limit), so a long report is not copied per line.
// A text that would take the report past this thread's string limit (no
// longer string can be made) is left out: false, the report as it was.
bool LockAppend(velmorix::tString& out, const char* text);

// A report that takes lines until one would not fit with room left for
// kLockReportCut; it then takes no more, and End() closes it with that line
// so that a reader knows lines are missing.
inline constexpr char kLockReportCut[] = "*** REPORT CUT: TOO LONG ***\n";
class tLockReportLines {
 public:
  explicit tLockReportLines(velmorix::tString& out) : out_(out) {}
  void Add(const char* line);
  bool Cut() const { return cut_; }
  void End();

 private:
  velmorix::tString& out_;
  bool cut_ = false;
};

// A whole number in decimal, for texts built with tString.
velmorix::tString LockDecimal(long long value);
