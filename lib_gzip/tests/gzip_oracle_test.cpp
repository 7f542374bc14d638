// The engine against the real gzip, compress and zip programs.
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gztest_util.h"

namespace {

using gztest::Quote;
using gztest::ReadFile;
using gztest::Sh;
using gztest::TempDir;
using gztest::Vzip;
using gztest::WriteFile;

TEST(GzipOracle, MembersWeWriteAreAcceptedByGzipAtEveryLevel) {
  TempDir dir;
  for (const auto& s : gztest::Corpus()) {
    WriteFile(dir / s.name, s.data);
    struct stat st;
    ASSERT_EQ(stat((dir / s.name).c_str(), &st), 0);
    for (int level = 1; level <= 9; level++) {
      // Every level on the samples with matches to find; the others at 1, 6, 9.
      if (s.name != "text" && s.name != "mixed" && level != 1 && level != 6 && level != 9) continue;
      std::string gz = s.name + ".l" + std::to_string(level);
      auto r = Sh(dir, Vzip() + " -" + std::to_string(level) + " -c " + s.name + " > " + gz +
                            " && gzip -t " + gz + " && gzip -dc " + gz + " | cmp - " + s.name + " && gzip -l " + gz);
      ASSERT_EQ(r.rc, 0) << s.name << " level " << level << ": " << r.err;
      EXPECT_NE(r.out.find(std::to_string(s.data.size())), std::string::npos) << r.out;

      // Header: magic, deflate, name flag, time stamp, extra flags, OS 3, name.
      std::string h = ReadFile(dir / gz);
      ASSERT_GE(h.size(), 10 + s.name.size() + 1 + 8);
      EXPECT_EQ(h.substr(0, 4), std::string("\x1f\x8b\x08\x08", 4));
      unsigned long stamp = static_cast<unsigned char>(h[4]) | static_cast<unsigned char>(h[5]) << 8 |
                            static_cast<unsigned char>(h[6]) << 16 |
                            static_cast<unsigned long>(static_cast<unsigned char>(h[7])) << 24;
      EXPECT_EQ(stamp, static_cast<unsigned long>(st.st_mtime));
      EXPECT_EQ(static_cast<int>(h[8]), level == 9 ? 2 : level == 1 ? 4 : 0);
      EXPECT_EQ(h[9], 3);
      EXPECT_EQ(h.substr(10, s.name.size() + 1), s.name + std::string(1, '\0'));
    }
  }
}

// The levels at which gzip cannot restore what we write of file `name`
// (gzip -d checks the CRC and the length); empty when every level works.
std::string LevelsGzipRefuses(const TempDir& dir, const std::string& name) {
  std::string f = Quote(name);
  return Sh(dir, "for l in 1 2 3 4 5 6 7 8 9; do " + Vzip() + " -$l -c " + f + " | gzip -dc | cmp -s - " + f +
                     " || echo \"level $l\"; done")
      .out;
}

// Skewed byte frequencies give Huffman trees deeper than a deflate code may
// be (15 bits for literals, 7 for the code-length code): the lengths must be
// cut down to a complete code that gzip still reads.
TEST(GzipOracle, DeepCodeTreesAreCutToValidLengths) {
  TempDir dir;
  struct Skew {
    const char* name;
    unsigned seed;
    size_t size;
    unsigned stay;  // percent chance of stepping to the next rarer byte
  } skews[] = {{"half", 1, 300000, 50}, {"steep", 5, 30000, 93}};
  for (const Skew& k : skews) {
    std::mt19937 rng(k.seed);
    std::string data(k.size, '\0');
    for (auto& ch : data) {
      int sym = 0;
      while (sym < 255 && rng() % 100 < k.stay) sym++;
      ch = static_cast<char>(sym * 37);
    }
    WriteFile(dir / k.name, data);
    EXPECT_EQ(LevelsGzipRefuses(dir, k.name), "") << k.name;
    // And gzip's own 15-bit codes restore.
    std::string f = Quote(k.name);
    auto r = Sh(dir, "for l in 1 6 9; do gzip -$l -c " + f + " | " + Vzip() + " -dc | cmp -s - " + f +
                         " || echo \"level $l\"; done");
    EXPECT_EQ(r.out, "") << k.name << ": " << r.err;
  }
}

// Code lengths go out run-length coded: byte values spaced 1, 2, ... 21
// apart leave runs of unused literals of every short count; sixteen letters
// used alike give a run of sixteen equal lengths and one of more than 138
// unused values.
TEST(GzipOracle, CodeLengthRunsOfEveryCount) {
  TempDir dir;
  std::vector<int> gaps, letters;
  for (int s = 0, gap = 1; s < 256; s += gap + 1, gap++) gaps.push_back(s);
  for (int c = 'A'; c <= 'P'; c++) letters.push_back(c);
  std::mt19937 rng(7);
  for (const auto& [name, syms] : {std::pair{"gaps", gaps}, std::pair{"letters", letters}}) {
    std::string data(20000, '\0');
    for (auto& ch : data) ch = static_cast<char>(syms[rng() % syms.size()]);
    WriteFile(dir / name, data);
    EXPECT_EQ(LevelsGzipRefuses(dir, name), "") << name;
  }
}

// Short inputs go out in fixed-code blocks: every byte value must have its
// fixed code (8 bits below 144, 9 from 144 on).
TEST(GzipOracle, FixedCodesCarryEveryByteValue) {
  TempDir dir;
  std::string all;
  for (int c = 0; c < 256; c++) all += static_cast<char>(c);
  const std::pair<const char*, std::string> samples[] = {
      {"all", all + all}, {"x90", "\x90"}, {"utf8", "Se\xc3\xb1or M\xc3\xbcller, \xc3\x90 \xe2\x82\xac\n"}};
  for (const auto& [name, data] : samples) {
    WriteFile(dir / name, data);
    EXPECT_EQ(LevelsGzipRefuses(dir, name), "") << name;
  }
}

TEST(GzipOracle, SizesStayCloseToGzip) {
  TempDir dir;
  for (const auto& s : gztest::Corpus()) {
    if (s.data.size() < 1000) continue;
    WriteFile(dir / "f", s.data);
    for (int level : {1, 6, 9}) {
      auto ours = Sh(dir, Vzip() + " -n -" + std::to_string(level) + " -c f | wc -c");
      auto theirs = Sh(dir, "gzip -n -" + std::to_string(level) + " -c f | wc -c");
      long a = std::stol(ours.out), b = std::stol(theirs.out);
      EXPECT_LE(a, b + b / 50 + 16) << s.name << " level " << level;
    }
    // Incompressible input goes out as stored blocks of 5 bytes overhead each.
    if (s.name == "random") {
      auto r = Sh(dir, Vzip() + " -n -c f | wc -c");
      long n = std::stol(r.out);
      EXPECT_LE(n, static_cast<long>(s.data.size()) + 18 + 5 * 4);
    }
  }
}

TEST(GzipOracle, RestoresWhatGzipWritesAtEveryLevel) {
  TempDir dir;
  for (const auto& s : gztest::Corpus()) {
    WriteFile(dir / s.name, s.data);
    for (int level = 1; level <= 9; level++) {
      auto r = Sh(dir, "gzip -" + std::to_string(level) + " -c " + s.name + " | " + Vzip() + " -dc");
      ASSERT_EQ(r.rc, 0) << r.err;
      EXPECT_TRUE(r.out == s.data) << s.name << " level " << level;
    }
  }
}

TEST(GzipOracle, RestoresInPlaceWithNameTimeAndMode) {
  TempDir dir;
  const std::string text = gztest::Corpus()[2].data;
  WriteFile(dir / "doc.txt", text);
  ASSERT_EQ(chmod((dir / "doc.txt").c_str(), 0640), 0);
  ASSERT_EQ(Sh(dir, "touch -d '2020-01-02 03:04:05' doc.txt").rc, 0);
  struct stat before;
  ASSERT_EQ(stat((dir / "doc.txt").c_str(), &before), 0);

  auto r = Sh(dir, Vzip() + " doc.txt");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_FALSE(gztest::Exists(dir / "doc.txt"));
  struct stat gzst;
  ASSERT_EQ(stat((dir / "doc.txt.gz").c_str(), &gzst), 0);
  EXPECT_EQ(gzst.st_mtime, before.st_mtime);
  EXPECT_EQ(gzst.st_mode & 07777, 0640u);

  // gzip restores our file under its stored name; we restore gzip's.
  ASSERT_EQ(Sh(dir, "gzip -dN doc.txt.gz").rc, 0);
  EXPECT_EQ(ReadFile(dir / "doc.txt"), text);
  ASSERT_EQ(Sh(dir, "gzip -9 doc.txt && " + Vzip() + " -d doc.txt.gz").rc, 0);
  EXPECT_EQ(ReadFile(dir / "doc.txt"), text);
  struct stat after;
  ASSERT_EQ(stat((dir / "doc.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // With -N the time comes from the member header, not from the .gz file.
  ASSERT_EQ(Sh(dir, "gzip doc.txt && touch -d '2021-05-06 07:08:09' doc.txt.gz && " + Vzip() + " -dN doc.txt.gz").rc, 0);
  ASSERT_EQ(stat((dir / "doc.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
}

TEST(GzipOracle, RestoresCompressOutputAtEveryWidth) {
  TempDir dir;
  for (const auto& s : gztest::Corpus()) {
    if (s.data.empty()) continue;
    WriteFile(dir / "f", s.data);
    // (compress -b9 writes streams that compress itself cannot read back.)
    for (int bits : {10, 12, 16}) {
      auto r = Sh(dir, "compress -b" + std::to_string(bits) + " -c f | " + Vzip() + " -dc");
      ASSERT_EQ(r.rc, 0) << s.name << " bits " << bits << ": " << r.err;
      EXPECT_TRUE(r.out == s.data) << s.name << " bits " << bits;
    }
  }
}

TEST(GzipOracle, RestoresAOneEntryZipAndRefusesMore) {
  TempDir dir;
  const std::string text = gztest::Corpus()[5].data;
  WriteFile(dir / "a", text);
  WriteFile(dir / "b", "second entry\n");
  // Written to a pipe, zip puts the CRC and sizes in a descriptor after the data.
  ASSERT_EQ(Sh(dir, "zip -q d.zip a && zip -q -0 s.zip a && zip -q two.zip a b && zip -q - a | cat > p.zip").rc, 0);
  for (const char* z : {"d.zip", "s.zip", "p.zip"}) {
    auto r = Sh(dir, Vzip() + " -dc " + z);
    ASSERT_EQ(r.rc, 0) << z << ": " << r.err;
    EXPECT_TRUE(r.out == text) << z;
  }
  ASSERT_EQ(Sh(dir, "zip -q -P pw e.zip a").rc, 0);
  auto e = Sh(dir, Vzip() + " -dc e.zip");
  EXPECT_EQ(e.rc, 1);
  EXPECT_NE(e.err.find("encrypted file -- use unzip"), std::string::npos) << e.err;
  EXPECT_EQ(e.out, "");
  // To standard output the first entry comes out with a warning.
  auto r = Sh(dir, Vzip() + " -dc two.zip");
  EXPECT_EQ(r.rc, 2);
  EXPECT_TRUE(r.out == text);
  EXPECT_NE(r.err.find("has more than one entry--rest ignored"), std::string::npos) << r.err;
  // To a file it is refused and nothing is left behind.
  ASSERT_EQ(Sh(dir, "cp two.zip t.zip").rc, 0);
  r = Sh(dir, Vzip() + " -d -S .zip t.zip");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("has more than one entry -- unchanged"), std::string::npos) << r.err;
  EXPECT_FALSE(gztest::Exists(dir / "t"));
  EXPECT_TRUE(gztest::Exists(dir / "t.zip"));
}

// A gzip member of stored blocks built with zlib, of exactly `total` bytes.
std::string StoredMember(size_t total, std::string* plain) {
  for (size_t n = total - 23; n > 0; n--) {
    std::string data(n, 'q');
    for (size_t i = 0; i < n; i++) data[i] = static_cast<char>('a' + (i * 7) % 26);
    z_stream zs = {};
    deflateInit2(&zs, 0, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(total * 2, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (out.size() == total) {
      *plain = data;
      return out;
    }
  }
  return "";
}

TEST(GzipOracle, ConcatenatedMembersRestoreWhole) {
  TempDir dir;
  WriteFile(dir / "a", "first part\n");
  WriteFile(dir / "b", gztest::Corpus()[2].data);
  ASSERT_EQ(Sh(dir, "gzip -c a > ab.gz && " + Vzip() + " -c b >> ab.gz").rc, 0);
  auto r = Sh(dir, Vzip() + " -dc ab.gz");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(r.out == "first part\n" + gztest::Corpus()[2].data);

  // A first member that ends exactly where the input buffer ends.
  std::string p1;
  std::string m1 = StoredMember(32768, &p1);
  ASSERT_EQ(m1.size(), 32768u);
  WriteFile(dir / "edge.gz", m1 + ReadFile(dir / "ab.gz"));
  r = Sh(dir, Vzip() + " -dc edge.gz");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(r.out == p1 + "first part\n" + gztest::Corpus()[2].data);
}


// Coded blocks end with bits the decoder read ahead of the end-of-block
// code; the whole bytes among them go back to the input for the trailer.
// With the member's end moved across the input buffer's edge byte by byte,
// what follows it (a member, or with -f data that is copied as it stands,
// whose first two bytes are read as a magic number and given back) starts
// on either side of a refill.
TEST(GzipOracle, CodedMembersEndingAtTheBufferEdgeRestore) {
  TempDir dir;
  std::mt19937 rng(7);
  std::string plain;
  std::string raw;
  // Text that codes to a little under one input buffer.
  while (raw.size() < 32600) {
    const int words = raw.size() < 31000 ? 400 : 20;
    for (int i = 0; i < words; i++) plain += "word" + std::to_string(rng() % 5000) + (rng() % 9 ? " " : "\n");
    z_stream zs = {};
    ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    raw.assign(plain.size() + 1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(plain.data());
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(raw.data());
    zs.avail_out = static_cast<uInt>(raw.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    raw.resize(zs.total_out);
    deflateEnd(&zs);
  }
  ASSERT_LT(raw.size(), 32700u);
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(plain.data()),
                          static_cast<uInt>(plain.size()));
  auto le32 = [](uLong v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; i++) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  WriteFile(dir / "a", "first part\n");
  ASSERT_EQ(Sh(dir, "gzip -c a > a.gz").rc, 0);
  const std::string second = ReadFile(dir / "a.gz");
  const std::string junk = "plain text after the member\n";
  // Member ends from 8 bytes before the edge to 4 after it, trailer included.
  for (size_t end = 32760; end <= 32772; end++) {
    // Magic, deflate, a stored name, no time, no extra flags, OS 3.
    const size_t name = end - 8 - raw.size() - 11;
    std::string member = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + std::string(name, 'n') + '\0';
    member += raw + le32(crc) + le32(static_cast<uLong>(plain.size()));
    ASSERT_EQ(member.size(), end);
    WriteFile(dir / "two.gz", member + second);
    WriteFile(dir / "junk.gz", member + junk);
    // The files are sound: gzip takes them as we expect.
    auto g = Sh(dir, "gzip -t two.gz && gzip -cdf junk.gz");
    ASSERT_EQ(g.rc, 0) << end << ": " << g.err;
    ASSERT_TRUE(g.out == plain + junk) << end;

    auto r = Sh(dir, Vzip() + " -dc two.gz");
    ASSERT_EQ(r.rc, 0) << "end at " << end << ": " << r.err;
    EXPECT_TRUE(r.out == plain + "first part\n") << "end at " << end;
    r = Sh(dir, Vzip() + " -cdf junk.gz");
    ASSERT_EQ(r.rc, 0) << "end at " << end << ": " << r.err;
    EXPECT_TRUE(r.out == g.out) << "end at " << end << ": " << r.out.size() << " bytes, gzip " << g.out.size();
  }
}

}  // namespace
