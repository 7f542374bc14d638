// Table hash shared by the table definitions and the lock engine: it picks
// one of the lock server's 512 buckets for a full table name.
#pragma once

#include <cstdint>

// h = h * 31 + b over the bytes up to the NUL, each byte taken as a signed
// 8-bit value; the low 9 bits are the bucket. Bytes must be read signed:
// 0xC9 alone gives 457, not the 201 an unsigned read would give.
inline int ZIX_hashfunc(const char* name) {
  uint32_t h = 0;
  if (name) {
    for (const char* p = name; *p; ++p)
      h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  }
  return static_cast<int>(h & 0x1FFu);
}
