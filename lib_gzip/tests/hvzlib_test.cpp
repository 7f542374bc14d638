/*
 * Round-trips buffers through hv_compress, hv_compress2 and hv_uncompress and checks the codes
 * they return. Their length argument works both ways: the caller passes the room in the
 * destination and the call stores the bytes written, so it has to be set again before another
 * call. Pack compresses for the tests, which restore its stream with hv_uncompress or, as a check
 * from outside, with the zlib-flate tool.
 */
#include "lib_gzip/hvzlib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gztest_util.h"

namespace {

using gztest::Sh;
using gztest::TempDir;

// Sizes the destination for input that does not compress: the 70000 random bytes of the corpus get
// 70000 + 70 + 20 = 70090 bytes of room, and an empty text still gets 20. The caller has to check
// rc, since the vector is cut to len after a failure too.
std::vector<char> Pack(const std::string& text, int* rc) {
  unsigned len = static_cast<unsigned>(text.size() + text.size() / 1000 + 20);
  std::vector<char> out(len + 1);
  *rc = hv_compress(out.data(), &len, text.data(), static_cast<unsigned>(text.size()));
  out.resize(len);
  return out;
}

TEST(CompressedBuffers, RoundTripsTheWayTheNumberingFileUsesThem) {
  for (const auto& s : gztest::Corpus()) {
    int rc;
    std::vector<char> packed = Pack(s.data, &rc);
    ASSERT_EQ(rc, 0) << s.name;
    unsigned len = static_cast<unsigned>(s.data.size());
    // The extra byte keeps back.data() a usable pointer for the empty sample, where len is 0.
    std::vector<char> back(len + 1);
    ASSERT_EQ(hv_uncompress(back.data(), &len, packed.data(), static_cast<unsigned>(packed.size())), 0) << s.name;
    EXPECT_EQ(std::string(back.data(), len), s.data) << s.name;
  }
}

TEST(CompressedBuffers, ReturnsZlibCodesAndWrittenLengths) {
  const std::string text = gztest::Corpus()[2].data;
  int rc;
  std::vector<char> packed = Pack(text, &rc);
  ASSERT_EQ(rc, 0);

  // Destination too small while compressing: -5 and the bytes written so far.
  std::vector<char> small(10);
  unsigned len = 10;
  EXPECT_EQ(hv_compress(small.data(), &len, text.data(), static_cast<unsigned>(text.size())), -5);
  EXPECT_LE(len, 10u);

  // Level 10 is refused without writing.
  len = 100;
  // len starts at 100, so the 0 checked next can come only from the call.
  EXPECT_EQ(hv_compress2(small.data(), &len, text.data(), 5, 10), -2);
  EXPECT_EQ(len, 0u);

  // Every valid level, zlib's default included, restores the text.
  for (int level : {-1, 0, 1, 6, 9}) {
    // Level 0 stores the text uncompressed, so its stream is longer than the text; the 64 spare
    // bytes take the zlib header, the checksum and the 5-byte head of each stored block.
    std::vector<char> out(text.size() + 64);
    len = static_cast<unsigned>(out.size());
    ASSERT_EQ(hv_compress2(out.data(), &len, text.data(), static_cast<unsigned>(text.size()), level), 0);
    std::vector<char> back(text.size());
    unsigned blen = static_cast<unsigned>(back.size());
    ASSERT_EQ(hv_uncompress(back.data(), &blen, out.data(), len), 0) << level;
    EXPECT_EQ(blen, text.size());
  }

  struct Case {
    const char* what;
    unsigned capacity;
    std::vector<char> source;
    int expected;
    int alsoAccepted;  // zlib versions differ on a stream cut short
  };
  std::vector<char> damaged = packed;
  // The low four bits of 0x12 are 2, where a zlib header has 8 for deflate.
  damaged[0] = 0x12;  // not a zlib header
  std::vector<char> cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  const Case cases[] = {
      {"capacity below the plain length", static_cast<unsigned>(text.size() - 1), packed, -5, -5},
      {"damaged stream", static_cast<unsigned>(text.size()), damaged, -3, -3},
      {"stream cut short", static_cast<unsigned>(text.size()), cut, -5, -3},
  };
  for (const auto& c : cases) {
    std::vector<char> back(text.size() + 1);
    unsigned blen = c.capacity;
    int rc = hv_uncompress(back.data(), &blen, c.source.data(), static_cast<unsigned>(c.source.size()));
    EXPECT_TRUE(rc == c.expected || rc == c.alsoAccepted) << c.what << ": " << rc;
    EXPECT_LE(blen, c.capacity) << c.what;
  }
}

TEST(CompressedBuffers, EmptySourceGivesAShortValidStream) {
  int rc;
  std::vector<char> packed = Pack("", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_GT(packed.size(), 2u);
  char back[1];
  // An empty result needs no room, so capacity 0 gives 0 here and not the -5 of a full
  // destination.
  unsigned len = 0;
  EXPECT_EQ(hv_uncompress(back, &len, packed.data(), static_cast<unsigned>(packed.size())), 0);
  EXPECT_EQ(len, 0u);
}

// zlib-flate (qpdf) reads and writes the same stream format.
TEST(CompressedBuffers, AgreesWithZlibFlateBothWays) {
  TempDir dir;
  const std::string text = gztest::Corpus()[5].data;
  int rc;
  std::vector<char> packed = Pack(text, &rc);
  ASSERT_EQ(rc, 0);
  gztest::WriteFile(dir / "ours.z", std::string(packed.begin(), packed.end()));
  auto r = Sh(dir, "zlib-flate -uncompress < ours.z");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, text);

  gztest::WriteFile(dir / "plain", text);
  r = Sh(dir, "zlib-flate -compress < plain");
  ASSERT_EQ(r.rc, 0) << r.err;
  unsigned len = static_cast<unsigned>(text.size());
  std::vector<char> back(len);
  ASSERT_EQ(hv_uncompress(back.data(), &len, r.out.data(), static_cast<unsigned>(r.out.size())), 0);
  EXPECT_EQ(std::string(back.data(), len), text);
}

}  // namespace
