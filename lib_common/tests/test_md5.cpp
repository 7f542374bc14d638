/*
 * Checks tMD5 against published digests and OpenSSL, with the input given whole, byte by byte or
 * in two very large pieces. The calls have a fixed order: update as often as needed, finalize
 * once, then hex_digest or raw_digest. Reading before finalize leaves the caller's buffer
 * untouched, and update or finalize after it changes nothing.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "lib_common/md5.h"

namespace {

std::string md5Hex(const std::string& text) {
  tMD5 md5;
  md5.update(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
  md5.finalize();
  // 32 hex digits and the terminating zero.
  char hex[33];
  md5.hex_digest(hex);
  return hex;
}

std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The high half of each byte comes first: 0x5a gives 5 and then a.
  for (size_t i = 0; i < n; ++i) (out += digits[bytes[i] >> 4]) += digits[bytes[i] & 15];
  return out;
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, PiecewiseUpdateMatchesOneCall) {
  // Lengths around the 56- and 64-byte block edges exercise padding and carry.
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    // Padding needs at least 1 byte plus 8 for the length: 55 + 9 = 64 just fills a block, while
    // 56 spills into a second one. 119 and 120 repeat this one block later.
    std::string text(len, '\0');
    // The pattern repeats only after 256 bytes, so neighbouring blocks differ and a swapped or
    // repeated one would change the digest.
    for (size_t i = 0; i < len; ++i) text[i] = char(i * 7 + 3);
    tMD5 bytewise;
    for (unsigned char c : text) bytewise.update(&c, 1);
    bytewise.finalize();
    unsigned char a[16], b[16];
    bytewise.raw_digest(a);
    tMD5 whole;
    whole.update(reinterpret_cast<const unsigned char*>(text.data()), unsigned(len));
    whole.finalize();
    whole.raw_digest(b);
    EXPECT_EQ(0, std::memcmp(a, b, 16)) << len;
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned wantLen = 0;
    ASSERT_EQ(1, EVP_Digest(text.data(), len, want, &wantLen, EVP_md5(), nullptr));
    EXPECT_EQ(hexOf(b, 16), hexOf(want, wantLen)) << len << " bytes, against OpenSSL";
  }
}

// Past 512 MiB the bit count needs its high word, whether one update brings
// it there or two whose low word wraps. The zero pages are mapped, never
// written, so the test costs no memory.
TEST(Md5, LengthsPast512MiBCountIntoTheHighWord) {
  // 2^29 bytes are 2^32 bits, so the 64 bytes more leave 1 in the high word and 512 in the low
  // one.
  const size_t len = (size_t(1) << 29) + 64;
  void* map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto* zeros = static_cast<const unsigned char*>(map);
  tMD5 one, two;
  one.update(zeros, unsigned(len));
  // This piece is 2^29 - 1 bytes, or 2^32 - 8 bits, which still fits the low word. The 65 bytes
  // that follow add 520 bits and wrap it to 512.
  two.update(zeros, unsigned(len - 65));
  two.update(zeros, 65);
  // The pages are gone before finalize runs, so update must have kept its own copy of any
  // unprocessed bytes.
  munmap(map, len);
  for (tMD5* md5 : {&one, &two}) {
    md5->finalize();
    char hex[33];
    md5->hex_digest(hex);
    EXPECT_STREQ(hex, "86d6d3e2fba02caee5d80c9d0246acf5") << "md5sum of as many zero bytes";
  }
}

TEST(Md5, FinalizedDigestIsFrozenAndUnfinishedWritesNothing) {
  tMD5 md5;
  const unsigned char abc[] = {'a', 'b', 'c'};
  md5.update(abc, 3);
  char hex[33];
  // Both buffers get a known filling, so that any write by an unfinished digest would show.
  std::memset(hex, 'x', sizeof hex);
  md5.hex_digest(hex);
  unsigned char raw[16];
  std::memset(raw, 0x5A, sizeof raw);
  md5.raw_digest(raw);
  EXPECT_EQ(std::string(hex, 33), std::string(33, 'x'));
  EXPECT_EQ(raw[0], 0x5A);

  md5.finalize();
  md5.update(abc, 3);  // ignored
  md5.finalize();      // ignored
  md5.hex_digest(hex);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  char wide[36];
  std::memset(wide, 'x', sizeof wide);
  md5.hex_digest(wide);
  EXPECT_EQ(std::string(wide + 33, 3), "xxx") << "33 bytes written, no more";
}
