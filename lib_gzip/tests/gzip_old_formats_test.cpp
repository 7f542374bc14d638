// The readers of the old formats (LZH, compress, pack) on streams written
// here, with gzip itself restoring the same bytes for comparison; their
// checks on damaged tables and codes; and the state one run leaves for the
// next.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gztest_util.h"
#include "old_formats.h"

namespace {

using gztest::Decode;
using gztest::LzhCodes;
using gztest::LzhSym;
using gztest::MsbBits;
using gztest::Outcome;
using gztest::ReadFile;
using gztest::Sh;
using gztest::TempDir;
using gztest::WriteFile;

std::vector<std::vector<LzhSym>> Blocks(const std::vector<LzhSym>& syms, size_t per) {
  std::vector<std::vector<LzhSym>> b;
  for (size_t i = 0; i < syms.size(); i += per)
    b.emplace_back(syms.begin() + static_cast<long>(i), syms.begin() + static_cast<long>(std::min(i + per, syms.size())));
  return b;
}

// Random symbols, and per block code lengths from steeply skewed
// frequencies over every symbol of each table: codes of up to 16 bits for
// characters/lengths and code lengths, up to 13 for positions.
void DeepBlocks(std::vector<std::vector<LzhSym>>* blocks, std::vector<LzhCodes>* codes) {
  std::mt19937 rng(4711);
  long made = 0;
  for (int b = 0; b < 3; b++) {
    std::vector<LzhSym> syms;
    for (int i = 0; i < 1500; i++) {
      if (made > 0 && rng() % 2) {
        static const int far[] = {1, 2, 3, 5, 9, 17, 33, 65, 129, 257, 513, 1025, 2049, 4097, 8192};
        int d = static_cast<int>(std::min<long>(far[rng() % 15], made));
        int len = 3 + static_cast<int>(rng() % 254);
        syms.push_back({len, d, 0});
        made += len;
      } else {
        syms.push_back({0, 0, static_cast<unsigned char>(rng())});
        made++;
      }
    }
    auto skewed = [&](size_t n, int spread) {
      std::vector<long> f(n);
      for (auto& x : f) x = 1L << (rng() % spread);
      return gztest::HuffmanLengths(f, 16);
    };
    blocks->push_back(syms);
    codes->push_back({skewed(510, 24), skewed(19, 18), skewed(14, 16)});
  }
  // Code lengths up to 16 for the code-length code too: 7 and 9 more 1 bits.
  (*codes)[0].t = {2, 2, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16};
}

TEST(GzipOldFormats, LzhStreamsRestoreAsGzipRestoresThem) {
  TempDir dir;
  const std::string text = gztest::Corpus()[2].data.substr(0, 30000);
  const std::string rnd = gztest::Corpus()[3].data.substr(0, 20000);
  std::vector<LzhSym> lit;
  for (unsigned char c : rnd) lit.push_back({0, 0, c});
  std::vector<std::vector<LzhSym>> deep;
  std::vector<LzhCodes> deepCodes;
  DeepBlocks(&deep, &deepCodes);
  int longest = 0;
  for (const auto& c : deepCodes) longest = std::max(longest, *std::max_element(c.c.begin(), c.c.end()));
  ASSERT_EQ(longest, 16);  // past the 12-bit lookup table
  // Copies 256 long from the far end of the dictionary and from one back.
  std::vector<LzhSym> far(lit.begin(), lit.begin() + 8192);
  far.push_back({256, 8192, 0});
  far.push_back({256, 1, 0});
  far.push_back({3, 8000, 0});
  // Blocks of literals only (a shorter character/length table), of one
  // character symbol, of one copy symbol and position: every length of the
  // block before must be gone.
  std::vector<LzhSym> literals;
  for (char c : std::string("abcde")) literals.push_back({0, 0, static_cast<unsigned char>(c)});
  const std::vector<LzhSym> ees(300, LzhSym{0, 0, 'e'}), copies(200, LzhSym{5, 1, 0});
  struct Case {
    const char* name;
    std::vector<std::vector<LzhSym>> blocks;
    std::vector<LzhCodes> codes;
    bool end;
  };
  const Case cases[] = {
      {"text in blocks", Blocks(gztest::LzhParse(text), 2500), {}, true},
      {"text without the end block", Blocks(gztest::LzhParse(text), 2500), {}, false},
      {"literals only, past the dictionary", {lit}, {}, true},
      {"deep codes", deep, deepCodes, true},
      {"far and long copies", {far}, {}, true},
      {"fewer symbols, then single-symbol tables, after whole ones",
       {gztest::LzhParse(text.substr(0, 3000)), literals, ees, copies}, {}, true},
  };
  for (const auto& c : cases) {
    const std::string plain = gztest::LzhPlain(c.blocks);
    const std::string lzh = gztest::LzhStream(c.blocks, c.codes, c.end);
    WriteFile(dir / "s", lzh);
    auto g = Sh(dir, "gzip -dc < s");
    ASSERT_EQ(g.rc, 0) << c.name << ": " << g.err;
    ASSERT_TRUE(g.out == plain) << c.name;
    Outcome o = Decode(dir, lzh);
    EXPECT_EQ(o.code, 0) << c.name << ": " << o.text;
    EXPECT_TRUE(o.out == plain) << c.name;
  }
}

// Every table's symbol count, single symbol, lengths and zero runs are
// checked before use; the stream stops with "Bad table" and nothing out.
TEST(GzipOldFormats, DamagedLzhTablesAreRefused) {
  using Bits = std::vector<std::pair<unsigned, int>>;
  // A block of one symbol whose character/length code is two codes of
  // length 1 (every code length is the single code-length symbol 3).
  const Bits twoChars = {{1, 16}, {0, 5}, {3, 5}, {2, 9}};
  // The lengths of a code-length code of two codes of length 1: symbol 2
  // (a run of 20 or more zeros) and symbol 3 (the length 1).
  const Bits twoLens = {{0, 3}, {0, 3}, {1, 3}, {0, 2}, {1, 3}};
  // A position code of one symbol, one character 0, the end.
  const Bits onePosition = {{0, 4}, {0, 4}, {0, 1}, {0, 16}};
  auto with = [](Bits head, const Bits& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    Bits bits;
  };
  const Case cases[] = {
      {"code-length count 20", {{1, 16}, {20, 5}}},
      {"code-length single symbol 19", {{1, 16}, {0, 5}, {19, 5}}},
      {"code length 17", {{1, 16}, {3, 5}, {0x1ffe, 13}}},
      {"character count 511", {{1, 16}, {0, 5}, {3, 5}, {511, 9}}},
      {"character single symbol 510", {{1, 16}, {0, 5}, {3, 5}, {0, 9}, {510, 9}}},
      {"character zeros past the end", {{1, 16}, {0, 5}, {2, 5}, {510, 9}, {511, 9}}},
      // Two lengths of 1, then a run of zeros past the last symbol: the
      // lengths so far would make a whole code.
      {"character zeros past the end after two codes",
       {{1, 16}, {4, 5}, {0, 3}, {0, 3}, {1, 3}, {0, 2}, {1, 3}, {510, 9}, {1, 1}, {1, 1}, {0, 1}, {511, 9},
        {0, 4}, {0, 4}, {0, 1}, {0, 16}}},
      {"characters oversubscribed", {{1, 16}, {0, 5}, {3, 5}, {3, 9}}},
      {"characters incomplete", {{1, 16}, {0, 5}, {4, 5}, {3, 9}}},
      {"position count 15", with(twoChars, {{15, 4}})},
      // Counts past the table whose lengths would make a whole code.
      {"code-length count 20, a whole code",
       with(with(with({{1, 16}, {20, 5}}, twoLens), Bits(16, {0, 3})), with({{2, 9}, {1, 1}, {1, 1}}, onePosition))},
      {"character count 511, a whole code",
       with(with({{1, 16}, {4, 5}}, twoLens), with({{511, 9}, {1, 1}, {1, 1}, {0, 1}, {488, 9}, {1, 1}}, onePosition))},
      {"position count 15, a whole code",
       with(with(twoChars, {{15, 4}, {1, 3}, {1, 3}}), with(Bits(13, {0, 3}), {{0, 1}, {0, 16}}))},
      {"position single symbol 14", with(twoChars, {{0, 4}, {14, 4}})},
      {"positions oversubscribed", with(twoChars, {{3, 4}, {1, 3}, {1, 3}, {1, 3}})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    MsbBits b;
    for (const auto& [v, n] : c.bits) b.put(v, n);
    Outcome o = Decode(dir, std::string("\x1f\xa0", 2) + b.finish() + std::string(4, '\0'));
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_NE(o.text.find("Bad table"), std::string::npos) << c.name << ": " << o.text;
    EXPECT_EQ(o.out, "") << c.name;
  }
  // Valid blocks of the same kind restore their one byte, as with gzip.
  const Case valid[] = {
      {"the two-character block", with(twoChars, onePosition)},
      {"a zero run up to the last symbol",
       with(with({{1, 16}, {4, 5}}, twoLens), with({{510, 9}, {1, 1}, {1, 1}, {0, 1}, {488, 9}}, onePosition))},
  };
  for (const auto& c : valid) {
    MsbBits b;
    for (const auto& [v, n] : c.bits) b.put(v, n);
    WriteFile(dir / "s", std::string("\x1f\xa0", 2) + b.finish());
    auto g = Sh(dir, "gzip -dc < s");
    EXPECT_EQ(g.rc, 0) << c.name << ": " << g.err;
    EXPECT_EQ(g.out, std::string(1, '\0')) << c.name;
    Outcome o = Decode(dir, ReadFile(dir / "s"));
    EXPECT_EQ(o.code, 0) << c.name << ": " << o.text;
    EXPECT_EQ(o.out, std::string(1, '\0')) << c.name;
  }
}

// LZH data has no check of its own: input that ends inside a block, where
// the zeros a peek may run into cannot stand for the symbols still due,
// ends with "unexpected end of file" and only what was restored before.
TEST(GzipOldFormats, LzhStreamsEndingInsideABlockAreRefused) {
  TempDir dir;
  const std::string plain = gztest::Corpus()[2].data.substr(0, 30000);
  const std::string lzh = gztest::LzhStream({gztest::LzhParse(plain)});
  for (int k = 1; k <= 4; k++) {
    Outcome o = Decode(dir, lzh.substr(0, lzh.size() * k / 5));
    EXPECT_EQ(o.code, 1) << k;
    EXPECT_NE(o.text.find("unexpected end of file"), std::string::npos) << k << ": " << o.text;
    EXPECT_TRUE(o.out.size() < plain.size() && plain.compare(0, o.out.size(), o.out) == 0) << k;
  }
}


TEST(GzipOldFormats, PackStreamsRestoreAsGzipRestoresThem) {
  TempDir dir;
  std::string every;
  for (int k = 0; k < 4; k++)
    for (int c = 0; c < 256; c++) every += static_cast<char>(c);
  // 25 byte values at lengths 1 to 25, the end code at 25: the longest
  // codes there are.
  std::string chain;
  std::vector<int> chainLens;
  for (int k = 0; k < 25; k++) {
    chain += std::string(25 - k, static_cast<char>('a' + k));
    chainLens.push_back(k + 1);
  }
  chainLens.push_back(25);
  const std::string mixed = gztest::Corpus()[5].data;
  struct Case {
    const char* name;
    std::string plain;
    int spread;
    std::vector<int> lens;
  };
  const Case cases[] = {
      {"one byte value", std::string(1000, 'a'), 0, {}},
      {"every byte value, codes up to 24 bits", every + gztest::Corpus()[2].data.substr(0, 5000), 24, {}},
      {"codes of 25 bits", chain, 0, chainLens},
      {"longer than the window", mixed.substr(0, 70000), 12, {}},
      {"many windows long", mixed + mixed + mixed, 12, {}},
  };
  for (const auto& c : cases) {
    const std::string pack = gztest::PackOf(c.plain, c.spread, c.lens);
    WriteFile(dir / "s", pack);
    auto g = Sh(dir, "gzip -dc < s");
    ASSERT_EQ(g.rc, 0) << c.name << ": " << g.err;
    ASSERT_TRUE(g.out == c.plain) << c.name;
    Outcome o = Decode(dir, pack);
    EXPECT_EQ(o.code, 0) << c.name << ": " << o.text;
    EXPECT_TRUE(o.out == c.plain) << c.name;
  }
}

// A pack header whose code cannot be a whole binary tree is refused before
// any data is read.
TEST(GzipOldFormats, PackHeadersOfNoTreeAreRefused) {
  TempDir dir;
  // After the magic and the length: the longest length, the leaf counts per
  // length (the last one stored two short), the byte values.
  struct Case {
    const char* name;
    std::string header;
    const char* text;
  };
  const std::string values(256, 'v');
  const Case cases[] = {
      {"longest length 0", std::string("\0", 1), "invalid compressed data--format violated"},
      {"three codes of length 1", std::string("\x01\x01", 2) + "ab", "invalid compressed data--format violated"},
      {"two leaves at length 1 and more below", std::string("\x02\x02\x00", 3) + "ab", "invalid compressed data--format violated"},
      {"one leaf at length 2 only", std::string("\x02\x00\x00", 3) + "a", "invalid compressed data--format violated"},
      {"257 byte values", std::string("\x08\0\0\0\0\0\0\x01\xff", 9) + values, "too many leaves in Huffman tree"},
      {"258 codes over two lengths", std::string("\x02\x80\x80", 3) + values, "too many leaves in Huffman tree"},
  };
  for (const auto& c : cases) {
    Outcome o = Decode(dir, std::string("\x1f\x1e\0\0\0\x05", 6) + c.header + std::string(8, '\0'));
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_NE(o.text.find(c.text), std::string::npos) << c.name << ": " << o.text;
    EXPECT_EQ(o.out, "") << c.name;
  }
}

// Codes that name no entry of the table are corrupt: the output so far
// stays, and nothing an earlier run left in the shared tables shows in it.
TEST(GzipOldFormats, CompressCodesOutsideTheTableAreCorrupt) {
  TempDir dir;
  using gztest::Lzw9;
  struct Case {
    const char* name;
    std::string stream;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {"first code a clear", Lzw9({256}), 1, ""},
      {"width 8: a code past the table", Lzw9({'a', 257, 257}, 0x88), 1, "a"},
      {"width 8, no block mode: a code past the table", Lzw9({'a', 256, 256}, 0x08), 1, "a"},
      {"width 8: literals", Lzw9({'a', 'b', 0}, 0x88), 0, std::string("ab\0", 3)},
      {"a clear as the last code", Lzw9({'a', 'b', 256}), 0, "ab"},
      {"no block mode: 256 is a string", Lzw9({'a', 'b', 256}, 0x10), 0, "abab"},
  };
  WriteFile(dir / "secret", gztest::Corpus()[3].data);
  const std::string earlier = Sh(dir, "gzip -c secret").out;
  for (const auto& c : cases) {
    ASSERT_EQ(Decode(dir, earlier).code, 0);
    Outcome o = Decode(dir, c.stream);
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.text;
    EXPECT_EQ(o.out, c.out) << c.name;
    if (c.code == 1) {
      EXPECT_NE(o.text.find("corrupt input."), std::string::npos) << c.name << ": " << o.text;
    }
  }
}

// Without block mode the first entry is 256, so the table passes 511 after
// 257 codes, inside a group of eight: the rest of that group is padding, and
// the codes go on 10 bits wide.
TEST(GzipOldFormats, CompressWithoutBlockModeWidensAtTheNextGroup) {
  TempDir dir;
  std::vector<std::pair<int, int>> codes;  // value, width
  std::string plain;
  for (int i = 0; i < 257; i++) {
    codes.push_back({'a' + i % 26, 9});
    plain += static_cast<char>('a' + i % 26);
  }
  for (int i = 0; i < 7; i++) codes.push_back({0x1ff, 9});
  codes.push_back({'Z', 10});
  codes.push_back({256 + 44, 10});  // the 45th and 46th byte
  plain += "Z" + plain.substr(44, 2);
  std::string stream = {'\x1f', '\x9d', '\x10'};
  unsigned long acc = 0;
  int nb = 0;
  for (const auto& [v, w] : codes) {
    acc |= static_cast<unsigned long>(v) << nb;
    for (nb += w; nb >= 8; nb -= 8, acc >>= 8) stream += static_cast<char>(acc & 0xff);
  }
  if (nb > 0) stream += static_cast<char>(acc & 0xff);
  WriteFile(dir / "s", stream);
  auto g = Sh(dir, "gzip -dc < s");
  EXPECT_EQ(g.rc, 0) << g.err;
  EXPECT_EQ(g.out, plain);
  Outcome o = Decode(dir, stream);
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.out, plain);
}

// Random data fills the table at every width before compress clears it:
// the table then stays as it is until the clear.
TEST(GzipOldFormats, CompressStreamsWithAFullTableRestore) {
  TempDir dir;
  std::mt19937 rng(7);
  std::string plain(300000, '\0');
  for (auto& c : plain) c = static_cast<char>(rng() % 64);
  WriteFile(dir / "f", plain);
  for (int bits : {12, 16}) {
    Outcome o = Decode(dir, Sh(dir, "compress -b" + std::to_string(bits) + " -c f").out);
    EXPECT_EQ(o.code, 0) << bits << ": " << o.text;
    EXPECT_TRUE(o.out == plain) << bits;
  }
}

// A run that restored other data, or failed half-way, leaves nothing that
// the next run of an old format picks up.
TEST(GzipOldFormats, EachRunStartsAfresh) {
  TempDir dir;
  std::string plain = gztest::Corpus()[3].data.substr(0, 3000) + gztest::Corpus()[2].data.substr(0, 20000);
  WriteFile(dir / "p", plain);
  WriteFile(dir / "secret", gztest::Corpus()[5].data);
  const std::string earlier = Sh(dir, "gzip -c secret").out;
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"lzh", gztest::LzhStream(Blocks(gztest::LzhParse(plain), 3000))},
      {"compress", Sh(dir, "compress -c p").out},
      {"pack", gztest::PackOf(plain)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Decode(dir, earlier).code, 0) << c.name;
    Decode(dir, c.stream.substr(0, c.stream.size() / 2));  // (compress data has no end to miss)
    Outcome o = Decode(dir, c.stream);
    EXPECT_EQ(o.code, 0) << c.name << ": " << o.text;
    EXPECT_TRUE(o.out == plain) << c.name;
  }
}

}  // namespace
