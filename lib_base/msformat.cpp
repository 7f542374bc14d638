/*
 * Formats numbers as text and handles small text jobs: masks, rounding, hexadecimal, sizes,
 * durations, wildcards and accents. A mask goes through ScanMask, which counts its places;
 * edtCharDec or EdtDigits then builds a digit string without separator and hands it to FillMask,
 * or to Overflow when the mask has too few places. FixedDigits converts doubles for both
 * edtCharDec and FCVT, and msmod rests on xbround. The _msxtoa functions write to one buffer per
 * thread, so two of their results cannot be held at once.
 */
#include "lib_base/msformat.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

namespace {

constexpr int kMaxDecimals = 8;

struct tMaskInfo {
  int len = 0;
  int digitPlaces = 0;
  int decPlaces = 0;
  int firstNine = 0;
  int cutPos = -1;  // text ends here when decimals are capped
};

bool IsDigitPlace(char c) { return c == '9' || c == 'Z'; }

tMaskInfo ScanMask(const char* mask, char decSep, bool allowLargeDec) {
  ZIXASSERT(mask != nullptr, nullptr);
  tMaskInfo m;
  m.len = static_cast<int>(std::strlen(mask));
  // The mask's length stands for "no 9 found", which makes FillMask blank every place left of the
  // number.
  m.firstNine = m.len;
  bool inDecimals = false;
  int eighth = -1;
  for (int i = 0; i < m.len; ++i) {
    const char c = mask[i];
    if (IsDigitPlace(c)) {
      ++m.digitPlaces;
      if (inDecimals && ++m.decPlaces == kMaxDecimals) eighth = i;
      if (c == '9' && m.firstNine == m.len) m.firstNine = i;
    } else if (c == decSep && i > 0 && !inDecimals) {
      inDecimals = true;
    }
  }
  // "9,9999999999" has 10 decimal places with the eighth at index 9, so its text ends at 10.
  if (m.decPlaces > kMaxDecimals && !allowLargeDec) m.cutPos = eighth + 1;
  return m;
}

// Fills the mask from the right with the needed digits; the places left of
// them show "0" from the first "9" on and blanks before it. A negative
// number's sign takes the rightmost blank (or the leftmost leading place when
// there is no blank); with no place left the result overflows.
void FillMask(const char* mask, const tMaskInfo& m, const std::string& needed, bool negative,
              velmorix::tString& result) {
  std::string out(static_cast<size_t>(m.len), ' ');
  int k = static_cast<int>(needed.size()) - 1;
  int i = m.len - 1;
  // Literals use up no digit, so separators fall into place. Afterwards i is the rightmost free
  // place, or -1 when the mask is full.
  for (; i >= 0 && k >= 0; --i) out[i] = IsDigitPlace(mask[i]) ? needed[k--] : mask[i];
  int signPos = -1;
  // "ZZZ9,99" with the digits 1234 and a minus leaves i at 1; indexes 1 and 0 become blanks and
  // the sign takes index 1, giving " -12,34".
  for (int p = i; p >= 0; --p) {
    if (p < m.firstNine) {
      out[p] = ' ';
      if (signPos < 0) signPos = p;
    } else {
      out[p] = IsDigitPlace(mask[p]) ? '0' : mask[p];
    }
  }
  if (negative) {
    // "9999" with the digit 5 has no blank, so the sign replaces the first filler zero: "-005".
    if (signPos < 0) signPos = i >= 0 ? 0 : -1;
    if (signPos < 0) {
      result = std::string(static_cast<size_t>(m.len), '*').c_str();
      return;
    }
    out[signPos] = '-';
  }
  if (m.cutPos >= 0) out.resize(static_cast<size_t>(m.cutPos));
  result = out.c_str();
}

// The stars cover the mask's whole length; cutPos is not applied here.
void Overflow(const tMaskInfo& m, velmorix::tString& result) {
  result = std::string(static_cast<size_t>(m.len), '*').c_str();
}

// Integer and digit-text masks: digits, then the decimal places as "0".
void EdtDigits(const char* Masc, const char* digits, velmorix::tString& result) {
  const tMaskInfo m = ScanMask(Masc, ',', false);
  // "12" in "ZZ9,99" becomes 1200 and prints as " 12,00". A null text adds no digits, so it shows
  // as zero.
  std::string needed = digits ? digits : "";
  needed.append(static_cast<size_t>(m.decPlaces), '0');
  if (static_cast<int>(needed.size()) > m.digitPlaces) return Overflow(m, result);
  FillMask(Masc, m, needed, false, result);
}

// Room for the longest "%.0f" of a double: a sign and 309 digits.
thread_local char tlsNumber[320];

// Every digit of the fixed-point form; fcvt_r needs room for all of them.
std::string FixedDigits(double value, int count, int* dec, int* sign) {
  if (value == 0) value = 0;  // also turns -0 into +0
  std::vector<char> digits(static_cast<size_t>(std::max(count, 0)) + 330);
  *dec = 0;
  *sign = 0;
  if (fcvt_r(value, count, dec, sign, digits.data(), digits.size()) != 0) return std::string();
  return digits.data();
}

}  // namespace

void edtCharDec(const char* Masc, const double& Num, char CharDec, velmorix::tString& result,
                msboolean allowLargeDec) {
  const tMaskInfo m = ScanMask(Masc, CharDec, allowLargeDec);
  if (!std::isfinite(Num)) return Overflow(m, result);
  // 1.5 in "9,9999999999" converts with 8 decimals to 150000000 and dec 1. needed is 1 + 10 = 11,
  // so two zeros are appended to line up with the mask, and FillMask cuts the text to
  // "1,50000000".
  const int ndec = allowLargeDec ? m.decPlaces : std::min(m.decPlaces, kMaxDecimals);
  int dec = 0, sign = 0;
  // Not FCVT: its 30-digit cut would shift a wide number's digits.
  std::string text = FixedDigits(Num, ndec, &dec, &sign);
  const int needed = dec + m.decPlaces;
  // A minus needs a place of its own: -12.34 has 4 digits, so it overflows "99,99" but fits
  // "Z99,99".
  if (needed > m.digitPlaces || (sign != 0 && needed == m.digitPlaces)) return Overflow(m, result);
  text.append(static_cast<size_t>(m.decPlaces - ndec), '0');
  // dec is negative for small values: 0.05 with two decimals gives the digit 5 and dec -1, so one
  // digit is needed and the mask supplies the zeros.
  if (needed <= 0)
    text.clear();
  else if (static_cast<int>(text.size()) > needed)
    text.erase(0, text.size() - static_cast<size_t>(needed));
  FillMask(Masc, m, text, sign != 0, result);
}

void edt(const char* Masc, const double& Num, velmorix::tString& result) {
  edtCharDec(Masc, Num, ',', result, false);
}

void edt(const char* Masc, const int& Num, velmorix::tString& result) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%d", Num);
  EdtDigits(Masc, digits, result);
}

void edt(const char* Masc, const char* Num, velmorix::tString& result) { EdtDigits(Masc, Num, result); }

void FCVT(double value, int count, int* dec, int* sign, char* ret, int retSize) {
  std::memset(ret, 0, static_cast<size_t>(retSize));
  // Converted in full first, so that large values keep their leading digits.
  const std::string digits = FixedDigits(value, count, dec, sign);
  // The cut drops digits on the right while *dec keeps the full magnitude: 1e40 without decimals
  // gives *dec 41 but 30 digits.
  const size_t keep = std::min<size_t>(digits.size(), std::min(retSize - 1, 30));
  std::memcpy(ret, digits.data(), keep);
}

// Works on the absolute value so that both signs round alike: 0.125 at prec 100 is 12.5, becomes
// 13 and gives 0.13; -0.125 gives -0.13. prec must not be 0.
double xbround(double nro, double prec) {
  double m = std::fabs(nro) * prec;
  if (m - std::floor(m) >= 0.5) m += 1;
  m = std::floor(m);
  if (nro < 0) m = -m;
  return m / prec;
}

// The quotient is rounded to four decimals before truncation because binary division can fall just
// short: 0.3 / 0.1 comes out slightly under 3, and truncating that would leave 0.1 instead of 0. A
// divisor that rounds to 0 at six decimals gives NaN.
double msmod(double Dividend, double Divisor) {
  const double a = xbround(Dividend, 1000000);
  const double b = xbround(Divisor, 1000000);
  const double q = std::trunc(xbround(a / b, 10000));
  return xbround(a - xbround(q * b, 1000000), 1000000);
}

double msatof(const char* pField) {
  if (pField == nullptr) return 0;
  std::istringstream in(pField);
  // Keeps "." as the decimal point whatever global locale is set. Reading stops after the number,
  // so "12.5 kg" gives 12.5.
  in.imbue(std::locale::classic());
  double v = 0;
  if (!(in >> v)) return 0;
  return v;
}

// "-007.2500" becomes "7.2500", then "7" and "25". "0.5" leaves the integer text empty, as its
// zero counts as leading.
void StrSplitIntDec(velmorix::tString& sContent, velmorix::tString& sContentInt,
                    velmorix::tString& sContentDec) {
  sContentInt = sContent;
  if (sContentInt.Len() > 0 && (sContentInt[0] == '-' || sContentInt[0] == '+')) sContentInt.Remove(0, 1);
  int zeros = 0;
  while (zeros < sContentInt.Len() && sContentInt.Str()[zeros] == '0') ++zeros;
  if (zeros > 0) sContentInt.Remove(0, zeros);
  const int dot = sContentInt.Pos('.');
  if (dot < 0) return;
  // Must run before sContentInt is cut at the dot, since the decimals are read from it.
  sContentDec.Insert(0, sContentInt.Str() + dot + 1, sContentInt.Len() - dot - 1);
  int n = sContentDec.Len();
  while (n > 0 && sContentDec.Str()[n - 1] == '0') --n;
  if (n != sContentDec.Len()) sContentDec.SetLen(n);
  sContentInt.SetLen(dot);
}

namespace {

int HexDigit(unsigned char c) {
  // Capitals are tested first because they also lie below '`', where the digit rule would take
  // them. Other characters are not rejected.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c <= '`') return c - '0';
  return c - 'a' + 10;
}

}  // namespace

// s is taken before sBinary is resized, so the arguments must be different strings. "4a4B7"
// appends 4 * 16 + 10 = 74, then 75, and drops the 7.
msint hex2bin(velmorix::tString& sHex, velmorix::tString& sBinary) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(sHex.Str());
  const int pairs = sHex.Len() / 2;
  if (pairs > 0) {
    const int start = sBinary.Len();
    sBinary.SetLen(start + pairs);
    char* out = sBinary.Str() + start;
    for (int i = 0; i < pairs; ++i)
      out[i] = static_cast<char>(HexDigit(s[2 * i]) * 16 + HexDigit(s[2 * i + 1]));
  }
  return sBinary.Len();
}

namespace {
// An integer's decimal text in the thread's buffer: what "%d" gives, without
// the format parse (the record numbers of many statements pass here).
template <class T>
char* IntegerText(T number) {
  const auto r = std::to_chars(tlsNumber, tlsNumber + sizeof(tlsNumber) - 1, number);
  *r.ptr = '\0';
  return tlsNumber;
}
}  // namespace

char* _msxtoa(msint number) { return IntegerText(number); }
char* _msxtoa(msdouble number) {
  // Exact halves go to the even neighbour: 2.5 gives "2", while xbround at prec 1 gives 3.
  std::snprintf(tlsNumber, sizeof(tlsNumber), "%.0f", number);
  return tlsNumber;
}
char* _msxtoa(msint64 number) { return IntegerText(static_cast<long long>(number)); }
char* _msxtoa(msuint64 number) { return IntegerText(static_cast<unsigned long long>(number)); }
// A handle reads as the int it was stored from.
char* _msxtoa(mshandleT number) { return IntegerText(static_cast<int>(number)); }
char* _msxtoa(msint16 number) { return IntegerText(static_cast<int>(number)); }

char* Bytes2Str(msuint64 iValue, char* buffer) {
  // The limits are 0.9 of a unit, rounded up: 0.9 * 1,024 = 921.6, hence 922. msTr's text serves
  // as the format, so a translation must keep the same conversion.
  if (iValue >= 966367642ull)
    std::snprintf(buffer, 32, msTr("%.2f Gb."), iValue / 1073741824.0);
  else if (iValue >= 943719ull)
    std::snprintf(buffer, 32, msTr("%.2f Mb."), iValue / 1048576.0);
  else if (iValue >= 922ull)
    std::snprintf(buffer, 32, msTr("%.2f Kb."), iValue / 1024.0);
  else
    std::snprintf(buffer, 32, msTr("%ld bytes."), static_cast<long>(iValue));
  return buffer;
}

char* convertMb(msuint64 iValue, char* buffer) {
  std::snprintf(buffer, 32, msTr("%.2f Mb."), iValue / 1048576.0);
  return buffer;
}

char* Seconds2HMS(double secs, char* buffer) {
  // Fractions are dropped, not rounded: 3725.9 leaves 125.9 after the hour and gives "1h02min05s".
  const long long total = static_cast<long long>(secs);
  const long long hours = total / 3600;
  const double rest = secs - static_cast<double>(hours) * 3600;
  const int minutes = static_cast<int>(rest / 60);
  const int s = static_cast<int>(rest - minutes * 60);
  if (hours > 0)
    std::snprintf(buffer, 32, "%lldh%02dmin%02ds", hours, minutes, s);
  else if (minutes > 0)
    std::snprintf(buffer, 32, "%dmin%02ds", minutes, s);
  else
    std::snprintf(buffer, 32, "%ds", s);
  return buffer;
}

Bool Rmatch(const char* s, int i, const char* p, int j, int* pos) {
  for (;;) {
    if (p[j] == 0) {
      // Pattern and text must end together, so on success *pos is the length of s; on failure it
      // is not written.
      if (s[i] != 0) return false;
      if (pos) *pos = i;
      return true;
    }
    if (p[j] == '*') {
      if (p[j + 1] == 0) {
        if (pos) *pos = static_cast<int>(std::strlen(s));
        return true;
      }
      // Tries the rest of the pattern at each position from i on: "ab*d" against "ABCD" fails at C
      // and matches at D. Several "*" nest these searches, so long texts can become slow.
      for (int k = i; s[k] != 0; ++k)
        if (Rmatch(s, k, p, j + 1, pos)) return true;
      return false;
    }
    if (s[i] == 0) return false;
    if (p[j] != '?' && std::toupper(static_cast<unsigned char>(s[i])) !=
                           std::toupper(static_cast<unsigned char>(p[j])))
      return false;
    ++i;
    ++j;
  }
}

Bool Match(const char* Source, const char* Pattern) {
  // Rmatch alone would let an empty pattern match just an empty text.
  if (Pattern == nullptr || *Pattern == 0) return true;
  return Rmatch(Source ? Source : "", 0, Pattern, 0, nullptr);
}

char* toloweresp(char* str) {
  // Ç Ã Õ Á É Í Ó Ú À È Ì Ò Ù Â Ê Î Ô Û Ä Ë Ï Ö Ü Ñ in ISO 8859-1.
  static const unsigned char kCapitals[] = {0xC7, 0xC3, 0xD5, 0xC1, 0xC9, 0xCD, 0xD3, 0xDA,
                                            0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xC2, 0xCA, 0xCE,
                                            0xD4, 0xDB, 0xC4, 0xCB, 0xCF, 0xD6, 0xDC, 0xD1};
  if (str == nullptr) return str;
  // The text must be single-byte: in UTF-8, 0xC3 is the first byte of many letters and would be
  // altered.
  for (unsigned char* p = reinterpret_cast<unsigned char*>(str); *p; ++p)
    if (std::memchr(kCapitals, *p, sizeof(kCapitals))) *p = static_cast<unsigned char>(*p + 0x20);
  return str;
}
