// Fixed-width aliases used by every interface of the foundation library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

typedef int32_t msint;
typedef uint32_t msuint;
typedef int16_t msint16;
typedef uint16_t msuint16;
typedef int64_t msint64;
typedef uint64_t msuint64;
typedef uint32_t mshandleT;
// One byte, 0 or 1.
typedef bool msboolean;
typedef bool Bool;
typedef char mschar;
typedef char* mspchar;
typedef const char* mscpchar;
typedef double msdouble;
// Day number since 1899-12-30; the fraction is the time of day.
typedef double msdatetime;
// Seconds since 1970 as the operating system keeps them.
typedef time_t MSFILETIME;

static_assert(sizeof(msboolean) == 1, "msboolean must be one byte");
