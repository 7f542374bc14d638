/*
 * Tests the Base64 coder with known vectors, against the base64 command line tool, and on input
 * that is cut, broken into lines or outside the alphabet. Decoding has no error result here, so
 * the lenient cases pin down which bytes come out of such input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "lib_common/base64.h"
#include "test_storedpwd_tools.h"

using cipher_test::bytes;
using cipher_test::str;
using velmorix::tString;

namespace {

std::string encode(const std::string& in) {
  tString out;
  tBase64().Encode64(bytes(in), out);
  EXPECT_EQ(std::strlen(out.Str()), size_t(out.Len())) << "the text ends where its length does";
  return str(out);
}

std::string decode(const std::string& in) {
  tString out;
  tBase64().Decode64(bytes(in), out);
  return str(out);
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* clear;
    const char* text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.clear), c.text);
    EXPECT_EQ(decode(c.text), c.clear);
  }
}

TEST(Base64, MatchesTheBase64ToolOnBinaryData) {
  std::mt19937 rng(42);
  // The fixed seed repeats the same data on every run. 57 bytes make exactly 76 characters, a
  // usual line length, and 58 go past it; -w0 keeps the tool from breaking its output there.
  for (size_t len : {1u, 2u, 3u, 57u, 58u, 1000u}) {
    std::string data(len, '\0');
    for (auto& c : data) c = char(rng());
    std::string path = cipher_test::tempPath(".bin");
    cipher_test::writeFile(path, data);
    FILE* p = popen(("base64 -w0 " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string tool;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) tool.append(buf, n);
    pclose(p);
    std::remove(path.c_str());
    EXPECT_EQ(encode(data), tool) << len;
    EXPECT_EQ(decode(tool), data) << len;  // NUL bytes survive
  }
}

TEST(Base64, LineBreaksOnlyDecodeWithTheSkippingForm) {
  std::string broken = "Zm9v\r\nYmFy\nZm8=";
  tString out;
  tBase64().Decode64SkipCRLF(bytes(broken), out);
  EXPECT_EQ(str(out), "foobarfo");
  // The plain form takes CR and LF as characters of the text, which shifts the groups behind them.
  EXPECT_NE(decode(broken), "foobarfo");
}

TEST(Base64, LenientDecoding) {
  tBase64 b;
  EXPECT_EQ(b.FindBase64Val('A'), 0);
  EXPECT_EQ(b.FindBase64Val('/'), 63);
  EXPECT_EQ(b.FindBase64Val('='), 255);
  EXPECT_EQ(b.FindBase64Val('\0'), 255);
  EXPECT_EQ(b.FindBase64Val('*'), 255);
  // Outside the alphabet counts as 63: "////" and "*?*?" decode alike.
  EXPECT_EQ(decode("*?*?"), decode("////"));
  // A short last group gives only the bytes its characters carry.
  EXPECT_EQ(decode("Zm9vYg"), "foob");
  EXPECT_EQ(decode("Zm9vYmE"), "fooba");
  // The lone fifth character carries 6 bits, less than a byte, so it adds nothing to "foo".
  EXPECT_EQ(decode("Zm9vY"), "foo");
  EXPECT_EQ(decode("Zg="), "f");  // a cut padded group
}

TEST(Base64, CTextForm) {
  tBase64 b;
  // The array needs its size at compile time. Eight characters carry at most 6 bytes, here 4, and
  // the string comparison below needs a NUL behind them.
  char out[tBase64::DecodedRoom(8)];
  int len = -1;
  b.Decode64("Zm9vYg==", out, len);
  EXPECT_EQ(len, 4);
  EXPECT_STREQ(out, "foob");
  tString text;
  // The length is passed along, so the zero byte in the middle is encoded like the others.
  b.Encode64("a\0b", 3, text);
  EXPECT_EQ(str(text), "YQBi");
  // Only the given bytes count, never the ones after them.
  b.Encode64("foo", 1, text);
  EXPECT_EQ(str(text), "Zg==");
  b.Encode64("foo", 2, text);
  EXPECT_EQ(str(text), "Zm8=");
  // The C form reads line breaks as characters, as Decode64 does.
  char broken[tBase64::DecodedRoom(10)];
  b.Decode64("Zm9v\r\nYmFy", broken, len);
  EXPECT_NE(std::string(broken, size_t(len)), "foobar");
}
