/*
 * Checks the number and text helpers against tables of inputs and exact expected results: picture
 * masks, rounding, conversions between numbers and text, size and time texts, wildcard matching
 * and accented lower case. Most tests loop over a local table with non-fatal checks, so one wrong
 * row does not hide the others. Several helpers write into a string or buffer passed by the
 * caller, and the tests fill it beforehand to show whether it is replaced, extended or left alone.
 * The _msxtoa results live in a buffer that later calls on the same thread reuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <string>
#include <thread>

#include "lib_base/msformat.h"
#include "lib_base/zixassert.h"

namespace {

// The result string starts as "old", so a conversion that appended instead of replacing would fail
// each comparison.
std::string Edt(const char* mask, double v, char dec = ',', bool large = false) {
  velmorix::tString r("old");
  edtCharDec(mask, v, dec, r, large);
  return r.Str();
}

}  // namespace

// A "Z" place before the first digit turns blank, along with the separators there, while a "9"
// place shows a zero. The sign takes the place just before the digits, and a number that does not
// fit gives stars over the whole mask width: 999.996 rounds to 1000,00, which needs four whole
// digits where "999,99" has three. In "ZZ9.99" with "," as separator there are no decimals, so
// 12.5 becomes 12 and fills the last two places.
TEST(PictureMask, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* mask;
    double value;
    char dec;
    const char* expected;
  } cases[] = {
      {"ZZZ.ZZ9,99", 1234.5, ',', "  1.234,50"},
      {"ZZZ.ZZ9,99", 12.5, ',', "     12,50"},
      {"ZZZ.ZZ9,99", -1234.5, ',', " -1.234,50"},
      {"999.999,99", 12.5, ',', "000.012,50"},
      {"ZZ9,99", 123456, ',', "******"},
      {"999,99", 999.996, ',', "******"},     // rounds up past the mask
      {"ZZ9", -5, ',', " -5"},
      {"999", -123, ',', "***"},              // no room for the sign
      {"ZZ9,99", 0.0, ',', "  0,00"},
      {"ZZ9,99", -0.0, ',', "  0,00"},
      {"ZZ9,99", 0.05, ',', "  0,05"},
      {"ZZ9,99", 2.675, ',', "  2,67"},       // stored just below 2.675
      {"ZZZ,ZZZ.Z9", 1234.5, '.', "  1,234.50"},
      {"ZZ9.99", 12.5, ',', "  0.12"},        // "." is a literal when "," separates
      {"ZZZ", 42, ',', " 42"},                // no "9": every unreached place is blank
      {"ZZ9,99", inf, ',', "******"},
      {"ZZ9,99", std::nan(""), ',', "******"},
      {"999", -5, ',', "-05"},                // sign kept even without a blank
      {"99", -5, ',', "-5"},                  // ... on the one place the digits left
      {",99", 0.5, ',', " 00"},               // a leading separator is a literal
      {"9,999999999", 1.5, ',', "1,50000000"}, // capped at 8 decimals
      {"9,99999999 kg", 1.5, ',', "1,50000000 kg"},  // eight decimals keep the rest
  };
  for (const auto& c : cases) EXPECT_EQ(Edt(c.mask, c.value, c.dec), c.expected) << c.mask << " " << c.value;
  // The last argument lifts the cap of eight decimals, so all nine places of the mask are filled.
  EXPECT_EQ(Edt("9,999999999", 1.5, ',', true), "1,500000000");
  velmorix::tString plain;
  edt("9,999999999", 1.5, plain);  // the short form keeps the cap
  EXPECT_STREQ(plain.Str(), "1,50000000");
}

// Numbers with more digits than the conversion keeps by default still show
// every digit the mask has room for.
TEST(PictureMask, WideMasksKeepEveryDigit) {
  // 1e32 has 33 digits, so 35 places leave two leading zeros. The odd tails in the expected texts
  // are the exact values of the nearest doubles, as neither 1e32 nor 1e24 can be stored exactly.
  const std::string nines(35, '9');
  struct Case {
    std::string mask;
    double value;
    bool large;
    std::string expected;
  } cases[] = {
      {nines, 1e32, false, "00100000000000000005366162204393472"},
      {std::string(25, 'Z') + ",99999999", 1e24, false, " 999999999999999983222784,00000000"},
      {std::string(27, 'Z') + ",9999999999", -1e20, true, "     -100000000000000000000,0000000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Edt(c.mask.c_str(), c.value, ',', c.large), c.expected) << c.mask << " " << c.value;
}


TEST(PictureMask, IntegersAndDigitTexts) {
  struct Case {
    const char* mask;
    int value;
    const char* expected;
  } cases[] = {{"ZZZ.ZZ9", 1234, "  1.234"}, {"ZZ9,99", 12, " 12,00"}, {"ZZZ9", -12, " -12"},
               {"ZZ9", 1234, "***"},         {"ZZ9,99", 123, "123,00"}, {"ZZ9,99", 1234, "******"}, {"999", 7, "007"},
               {"9,999999999", 1, "1,00000000"}};  // capped at 8 decimals
  for (const auto& c : cases) {
    velmorix::tString r;
    edt(c.mask, c.value, r);
    EXPECT_STREQ(r.Str(), c.expected) << c.mask << " " << c.value;
  }
  velmorix::tString r;
  // The type of the value picks the overload: here a text of digits, next a double. The same r is
  // used again to show that old content is replaced.
  edt("ZZZ.ZZ9", "12345", r);
  EXPECT_STREQ(r.Str(), " 12.345");
  edt("ZZ9,99", 12.5, r);
  EXPECT_STREQ(r.Str(), " 12,50");
  // The assertion is thrown as a pointer, so the handler has to catch a pointer and delete it.
  try {
    edt(nullptr, 1.0, r);
    FAIL() << "null mask accepted";
  } catch (tAssertException* e) {
    delete e;
  }
}

// The second argument of xbround is a scale, not a number of decimals: 1000 keeps three. Halves go
// away from zero, but 1.005 * 100 is stored just below 100.5 and so gives 1.0. The result of msmod
// takes the sign of the dividend.
TEST(Numbers, RoundingAndModulo) {
  EXPECT_EQ(xbround(2.5, 1), 3);
  EXPECT_EQ(xbround(-2.5, 1), -3);
  EXPECT_EQ(xbround(1.005, 100), 1.0);
  EXPECT_DOUBLE_EQ(xbround(1.2345, 1000), 1.235);
  EXPECT_EQ(msmod(10, 3), 1);
  EXPECT_EQ(msmod(-10, 3), -1);
  EXPECT_DOUBLE_EQ(msmod(5.5, 2), 1.5);
  EXPECT_TRUE(std::isnan(msmod(10, 0)));
  EXPECT_FALSE(std::signbit(xbround(0.0, 100)));  // never "-0" in a text

  // Room for 30 digits and the closing zero, which is why 1e40 with its 41 whole digits comes back
  // as 30. FCVT writes digits without a point and reports its position in dec: -12.344 with two
  // decimals gives "1234" and 2.
  char digits[31];
  int dec = 0, sign = 0;
  FCVT(-0.0, 2, &dec, &sign, digits, sizeof(digits));
  EXPECT_EQ(sign, 0);
  FCVT(-12.344, 2, &dec, &sign, digits, sizeof(digits));
  EXPECT_STREQ(digits, "1234");
  EXPECT_EQ(dec, 2);
  EXPECT_NE(sign, 0);
  FCVT(1e40, 2, &dec, &sign, digits, sizeof(digits));
  EXPECT_EQ(std::strlen(digits), 30u);
  char small[6];
  std::memset(small, 'x', sizeof(small));
  // A size of 4 leaves three digits and the closing zero; the "x" right after them shows that
  // nothing is written past the given size.
  FCVT(123456.0, 0, &dec, &sign, small, 4);  // the digits are cut to the buffer
  EXPECT_STREQ(small, "123");
  EXPECT_EQ(small[4], 'x');
}

TEST(Numbers, TextToNumberAndSplitting) {
  struct Conv {
    const char* text;
    double value;
  } conv[] = {{"12abc", 12}, {"abc", 0}, {"  -1.5e2x", -150}, {"3,5", 3}, {"", 0}};
  for (const auto& c : conv) EXPECT_EQ(msatof(c.text), c.value) << c.text;
  EXPECT_EQ(msatof(nullptr), 0);
  // The program's own locale does not change how numbers are read.
  struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The new locale owns the facet and deletes it. The old locale is put back before the check, so
  // later tests and any failure message do not see the comma.
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  const double read = msatof("1.5");
  std::locale::global(saved);
  EXPECT_EQ(read, 1.5);

  struct Split {
    const char* text;
    const char* integer;
    const char* decimals;
  } split[] = {{"-12.300", "12", "3"}, {"0.50", "", "5"}, {"007", "7", "untouched"},
               {"1.000", "1", ""},     {"+0", "", "untouched"}, {"", "", "untouched"}};
  for (const auto& c : split) {
    velmorix::tString in(c.text), i, d;
    // Without a point in the input the decimals string is not written, and the preset text proves
    // it. Otherwise sign, leading zeros and trailing zeros drop out: "-12.300" gives "12" and "3".
    if (std::strcmp(c.decimals, "untouched") == 0) d = "untouched";
    StrSplitIntDec(in, i, d);
    EXPECT_STREQ(i.Str(), c.integer) << c.text;
    EXPECT_STREQ(d.Str(), c.decimals) << c.text;
    EXPECT_STREQ(in.Str(), c.text);
  }
}

TEST(Numbers, HexDecodingAcceptsBothCases) {
  struct Case {
    const char* hex;
    std::string bytes;
  } cases[] = {{"0a1f", std::string("\x0a\x1f", 2)},
               {"0A1F", std::string("\x0a\x1f", 2)},
               {"FFfe00", std::string("\xff\xfe\x00", 3)},
               {"abc", std::string("\xab", 1)},  // a final odd digit is ignored
               {"", std::string()}};
  for (const auto& c : cases) {
    velmorix::tString hex(c.hex), bin("x");
    // The bytes are appended and the return value is the whole new length, so "FFfe00" after the
    // "x" gives 4. The next check builds its string from Str and Len because a decoded byte may be
    // zero.
    EXPECT_EQ(hex2bin(hex, bin), static_cast<msint>(1 + c.bytes.size())) << c.hex;
    EXPECT_EQ(std::string(bin.Str(), bin.Len()), "x" + c.bytes) << c.hex;
    EXPECT_EQ(bin.Str()[bin.Len()], '\0') << c.hex;
  }
}

TEST(Numbers, NumberTexts) {
  EXPECT_STREQ(_msxtoa(static_cast<msint>(-42)), "-42");
  EXPECT_STREQ(_msxtoa(static_cast<msdouble>(2.5)), "2");  // "%.0f" rounds to even
  EXPECT_STREQ(_msxtoa(static_cast<msint64>(-9000000000LL)), "-9000000000");
  EXPECT_STREQ(_msxtoa(static_cast<msuint64>(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_STREQ(_msxtoa(static_cast<mshandleT>(4294967295u)), "-1");
  EXPECT_STREQ(_msxtoa(static_cast<msint16>(-32768)), "-32768");
  // Written as a subtraction because 2147483648 does not fit an int, so the plain literal would
  // have a wider type.
  EXPECT_STREQ(_msxtoa(static_cast<msint>(-2147483647 - 1)), "-2147483648");
  EXPECT_STREQ(_msxtoa(static_cast<msint64>(INT64_MIN)), "-9223372036854775808");
  EXPECT_STREQ(_msxtoa(static_cast<msint>(0)), "0");
  EXPECT_STREQ(_msxtoa(static_cast<msint>(7)), "7") << "a short text after a long one ends where it should";
  // The buffer is per thread.
  char* mine = _msxtoa(static_cast<msint>(1));
  // Joined before the check, so the other thread has finished its write; with one shared buffer,
  // mine would now read "999".
  std::thread([] { _msxtoa(static_cast<msint>(999)); }).join();
  EXPECT_STREQ(mine, "1");

  // The unit changes at nine tenths of the next one: 0.9 * 1024 = 921.6, so 921 stays in bytes and
  // 922 becomes 0.90 Kb. The rows for Mb and Gb sit on either side of the same limit.
  struct Bytes {
    msuint64 value;
    const char* text;
  } bytes[] = {{921, "921 bytes."},          {922, "0.90 Kb."},
               {943718, "921.60 Kb."},       {943719, "0.90 Mb."},
               {966367641, "921.60 Mb."},    {966367642, "0.90 Gb."},
               {5368709120ULL, "5.00 Gb."}};
  char buf[32];
  for (const auto& b : bytes) EXPECT_STREQ(Bytes2Str(b.value, buf), b.text) << b.value;
  EXPECT_STREQ(convertMb(1572864, buf), "1.50 Mb.");

  // The leading unit has no padding and the ones after it have two digits: 3725 = 3600 + 2 * 60 +
  // 5 gives "1h02min05s". Fractions of a second are cut, not rounded.
  struct Hms {
    double secs;
    const char* text;
  } hms[] = {{3725, "1h02min05s"}, {65, "1min05s"}, {5, "5s"}, {59.9, "59s"}, {36000, "10h00min00s"}};
  for (const auto& h : hms) EXPECT_STREQ(Seconds2HMS(h.secs, buf), h.text) << h.secs;
}

TEST(Numbers, LargeDoubleTextsAreWhole) {
  EXPECT_STREQ(_msxtoa(static_cast<msdouble>(1e30)), "1000000000000000019884624838656");
  const std::string most = _msxtoa(static_cast<msdouble>(-std::numeric_limits<double>::max()));
  // The largest double has 309 whole digits, and the minus sign makes 310.
  EXPECT_EQ(most.size(), 310u);
  EXPECT_EQ(most.substr(0, 5), "-1797");
}

// Letter case is ignored and an empty pattern matches. "*" may stand for nothing but "?" needs one
// character, so "a*?" fails on "a". The pattern has to cover the whole source, as "abcd" against
// "abc" shows.
TEST(Text, WildcardMatch) {
  struct Case {
    const char* source;
    const char* pattern;
    bool match;
  } cases[] = {{"ABC.TXT", "*.txt", true},   {"ab", "ab?", false},     {"abc", "", true},
               {"abc", "a?c", true},          {"abc", "a*", true},      {"a", "a*", true},
               {"abc", "*b*", true},          {"abc", "*c", true},      {"abc", "*d", false},
               {"abcd", "abc", false},        {"192.168.0.10", "192.168.*", true},
               {"10.0.0.1", "192.168.*", false}, {"ab", "a*?", true},   {"a", "a*?", false},
               {"", "*", true},               {"", "?", false}};
  for (const auto& c : cases) EXPECT_EQ(Match(c.source, c.pattern), c.match) << c.source << " ~ " << c.pattern;
  int end = -1;
  // Matching starts at index 2 of the source and index 0 of the pattern; end receives the index
  // just past the match, 2 + 3 = 5.
  EXPECT_TRUE(Rmatch("xxabc", 2, "a?c", 0, &end));
  EXPECT_EQ(end, 5);
  end = -1;
  EXPECT_TRUE(Rmatch("xxabc", 2, "a*", 0, &end));  // a final "*" takes the rest
  EXPECT_EQ(end, 5);
}

// Works in place and returns its argument. Plain letters such as "O" and "AB" keep their case;
// just the listed accented bytes change, each to a single byte, so the length stays the same.
TEST(Text, AccentedLowerCase) {
  char text[] = "\xC7\xC3O \xC9\xD1 AB \xE7";
  EXPECT_EQ(toloweresp(text), text);
  EXPECT_STREQ(text, "\xE7\xE3O \xE9\xF1 AB \xE7");
  char all[] = "\xC7\xC3\xD5\xC1\xC9\xCD\xD3\xDA\xC0\xC8\xCC\xD2\xD9\xC2\xCA\xCE\xD4\xDB\xC4\xCB\xCF\xD6\xDC\xD1";
  toloweresp(all);
  // The capitals here lie from 0xC0 to 0xDC and their small forms 0x20 higher, so a byte below
  // 0xE0 was missed. The cast matters where char is signed.
  for (size_t i = 0; i < std::strlen(all); ++i)
    EXPECT_GE(static_cast<unsigned char>(all[i]), 0xE0u) << i;
  char other[] = "\xC5\xC6\xD0\xDD";  // not in the list
  toloweresp(other);
  EXPECT_STREQ(other, "\xC5\xC6\xD0\xDD");
  EXPECT_EQ(toloweresp(nullptr), nullptr);
}
