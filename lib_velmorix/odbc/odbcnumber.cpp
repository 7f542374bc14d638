#include "lib_velmorix/odbc/odbcnumber.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace {
constexpr uint64_t kSeventeenDigits = 100000000000000000ULL;  // 1e17
constexpr uint64_t kPow5[18] = {1ULL, 5ULL, 25ULL, 125ULL, 625ULL, 3125ULL, 15625ULL, 78125ULL,
                                390625ULL, 1953125ULL, 9765625ULL, 48828125ULL, 244140625ULL,
                                1220703125ULL, 6103515625ULL, 30517578125ULL, 152587890625ULL,
                                762939453125ULL};
}  // namespace

bool ShortDecimalText(double v, char* out, size_t& len) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const int biased = int((bits >> 52) & 0x7ff);
  uint64_t m = bits & ((1ULL << 52) - 1);
  if (biased == 0x7ff) return false;  // infinities and NaN
  char* p = out;
  if (bits >> 63) *p++ = '-';
  if (biased == 0 && m == 0) {  // "0", "-0"
    *p++ = '0';
    *p = '\0';
    len = size_t(p - out);
    return true;
  }
  if (biased == 0) return false;  // subnormal: printed with an exponent
  // v = m * 2^e with m odd: a decimal of k places exactly when e >= -k.
  m |= 1ULL << 52;
  int e = biased - 1075;
  const int zeros = std::countr_zero(m);
  m >>= zeros;
  e += zeros;
  uint64_t digits;  // v * 10^places, a whole number
  int places = 0;
  if (e >= 0) {
    if (std::bit_width(m) + e > 57) return false;  // 2^57 > 1e17
    digits = m << e;
  } else {
    places = -e;
    if (places > 17) return false;
    const unsigned __int128 x = static_cast<unsigned __int128>(m) * kPow5[places];
    if (x >= kSeventeenDigits) return false;
    digits = uint64_t(x);  // odd when places > 0: its last digit is not 0
  }
  if (digits >= kSeventeenDigits) return false;
  char text[24];
  const int n = int(std::to_chars(text, text + sizeof text, digits).ptr - text);
  // "%.17g" writes an exponent for a first digit below the fourth place.
  if (n - 1 - places < -4) return false;
  if (places == 0) {
    std::memcpy(p, text, size_t(n));
    p += n;
  } else if (n > places) {
    std::memcpy(p, text, size_t(n - places));
    p += n - places;
    *p++ = '.';
    std::memcpy(p, text + n - places, size_t(places));
    p += places;
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', size_t(places - n));
    p += places - n;
    std::memcpy(p, text, size_t(n));
    p += n;
  }
  *p = '\0';
  len = size_t(p - out);
  return true;
}
