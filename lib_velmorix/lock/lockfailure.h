// Links of the lock server to the foundation's console and assertions.
#pragma once

#include <string>

#include "lib_base/tstring.h"

// Internal consistency failure (a bucket hash outside 0..511, a malformed
// lock-state stream): raised as the system's assertion exception.
[[noreturn]] void LockConsistencyFailure(const char* file, int line, const char* message);

// Default console sink: one line through the foundation's console.
void LockConsoleDefault(const std::string& line);

// printf into a string of any length.
velmorix::tString LockFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends to a report that grows line by line: room is doubled ahead of
// need (up to the string limit), so a long report is not copied per line.
void LockAppend(velmorix::tString& out, const char* text);

// A whole number in decimal, for texts built with tString.
velmorix::tString LockDecimal(long long value);
