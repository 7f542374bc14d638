// Links of the lock server to the foundation's console and assertions.
#pragma once

#include <string>

// Internal consistency failure (a bucket hash outside 0..511, a malformed
// lock-state stream): raised as the system's assertion exception.
[[noreturn]] void LockConsistencyFailure(const char* file, int line, const char* message);

// Default console sink: one line through the foundation's console.
void LockConsoleDefault(const std::string& line);

// printf into a std::string of any length.
std::string LockFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
