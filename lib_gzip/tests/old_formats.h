// Writers of the old formats the engine restores and no tool here writes:
// pack and LZH (-lh5-) streams, and compress streams of chosen codes. gzip
// itself reads them all, so a stream from here can be checked against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace gztest {

// MSB-first bit writer.
struct MsbBits {
  std::string bytes;
  unsigned acc = 0;
  int n = 0;
  void put(unsigned v, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 8) {
        bytes += static_cast<char>(acc);
        acc = 0;
        n = 0;
      }
    }
  }
  std::string finish() {
    if (n) put(0, 8 - n);
    return bytes;
  }
};

// Huffman code lengths of `freq` (0 for an unused symbol), at most `limit`
// bits; one used symbol gets length 1.
inline std::vector<int> HuffmanLengths(std::vector<long> freq, int limit) {
  for (;;) {
    std::vector<int> len(freq.size(), 0);
    using Node = std::pair<long, std::vector<size_t>>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
    for (size_t i = 0; i < freq.size(); i++)
      if (freq[i] > 0) q.push({freq[i], {i}});
    if (q.size() == 1) len[q.top().second[0]] = 1;
    while (q.size() > 1) {
      Node a = q.top();
      q.pop();
      Node b = q.top();
      q.pop();
      for (size_t i : a.second) len[i]++;
      for (size_t i : b.second) len[i]++;
      a.second.insert(a.second.end(), b.second.begin(), b.second.end());
      q.push({a.first + b.first, a.second});
    }
    if (*std::max_element(len.begin(), len.end()) <= limit) return len;
    for (auto& f : freq)
      if (f > 0) f = (f + 1) / 2;
  }
}

// A pack stream of `text`: a complete code with every distinct byte and the
// end code, at one or two lengths, or with `spread`, at the lengths (up to
// 24 bits) of frequencies drawn from 1 to 2^spread, or at the lengths
// `given` (one per distinct byte in order, then the end code's).
inline std::string PackOf(const std::string& text, int spread = 0, std::vector<int> given = {}) {
  std::vector<int> syms;
  for (int c = 0; c < 256; c++)
    if (text.find(static_cast<char>(c)) != std::string::npos) syms.push_back(c);
  const int n = static_cast<int>(syms.size()) + 1;  // with the end code, last
  std::vector<int> lens(n);
  if (!given.empty()) {
    lens = given;
  } else if (spread == 0) {
    int L = 1;
    while ((1 << L) < n) L++;
    for (int i = 0; i < n; i++) lens[i] = i < (1 << L) - n ? L - 1 : L;
  } else {
    std::mt19937 rng(99);
    std::vector<long> f(n);
    for (auto& x : f) x = 1L << (rng() % spread);
    lens = HuffmanLengths(f, 24);
    // The end code is the last code of the longest length.
    auto deepest = std::max_element(lens.begin(), lens.end());
    std::iter_swap(deepest, lens.end() - 1);
  }
  const int L = lens[n - 1];
  int leaves[26] = {0};
  std::vector<int> byLen[26];
  for (int i = 0; i < n; i++) {
    leaves[lens[i]]++;
    if (i < n - 1) byLen[lens[i]].push_back(syms[i]);
  }
  long parents[26] = {0};
  long nodes = 0;
  for (int len = L; len >= 1; len--) {
    nodes >>= 1;
    parents[len] = nodes;
    nodes += leaves[len];
  }
  std::string out = {'\x1f', '\x1e'};
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((text.size() >> s) & 0xff);
  out += static_cast<char>(L);
  for (int len = 1; len <= L; len++) out += static_cast<char>(len == L ? leaves[len] - 2 : leaves[len]);
  for (int len = 1; len <= L; len++)
    for (int s : byLen[len]) out += static_cast<char>(s);
  MsbBits bits;
  for (unsigned char c : text) {
    for (int len = 1; len <= L; len++) {
      auto& v = byLen[len];
      for (size_t k = 0; k < v.size(); k++)
        if (v[k] == c) bits.put(static_cast<unsigned>(parents[len] + static_cast<long>(k)), len);
    }
  }
  bits.put(static_cast<unsigned>(parents[L] + leaves[L] - 1), L);  // end code
  return out + bits.finish();
}

// An LZH stream of blocks that each hold one symbol with single-code tables:
// a literal, or a copy of `len` bytes one back.
inline std::string LzhOf(const std::vector<std::pair<bool, int>>& symbols) {
  MsbBits b;
  for (const auto& [isCopy, v] : symbols) {
    b.put(1, 16);  // one symbol
    b.put(0, 5);   // code-length code: single symbol 0
    b.put(0, 5);
    b.put(0, 9);  // character/length code: single symbol
    b.put(isCopy ? static_cast<unsigned>(v + 253) : static_cast<unsigned>(v), 9);
    b.put(0, 4);  // position code: single symbol 0 (one back)
    b.put(0, 4);
  }
  b.put(0, 16);
  return std::string("\x1f\xa0", 2) + b.finish();
}

// LSB-first packing of 9-bit codes behind a compress header.
inline std::string Lzw9(const std::vector<int>& codes, int flags = 0x90) {
  std::string out = {'\x1f', '\x9d', static_cast<char>(flags)};
  unsigned long acc = 0;
  int nb = 0;
  for (int c : codes) {
    acc |= static_cast<unsigned long>(c) << nb;
    nb += 9;
    while (nb >= 8) {
      out += static_cast<char>(acc & 0xff);
      acc >>= 8;
      nb -= 8;
    }
  }
  if (nb > 0) out += static_cast<char>(acc & 0xff);
  return out;
}

// One LZH symbol: a literal (len 0) or a copy of 3..256 bytes from 1..8192
// back.
struct LzhSym {
  int len;
  int dist;
  unsigned char byte;
};

// Canonical codes of `len`: shorter codes first, symbols in order within
// one length.
inline std::vector<unsigned> CanonicalCodes(const std::vector<int>& len) {
  std::vector<unsigned> code(len.size(), 0);
  unsigned next = 0;
  for (int l = 1; l <= 16; l++, next <<= 1)
    for (size_t s = 0; s < len.size(); s++)
      if (len[s] == l) code[s] = next++;
  return code;
}

// Greedy LZ77 parse of `data` with the dictionary of 8 KiB.
inline std::vector<LzhSym> LzhParse(const std::string& data) {
  std::vector<LzhSym> out;
  std::map<std::string, std::vector<size_t>> seen;
  auto note = [&](size_t at) {
    if (at + 3 <= data.size()) seen[data.substr(at, 3)].push_back(at);
  };
  size_t i = 0;
  while (i < data.size()) {
    int best = 0, bestDist = 0;
    if (i + 3 <= data.size()) {
      auto it = seen.find(data.substr(i, 3));
      if (it != seen.end()) {
        const auto& v = it->second;
        for (size_t k = v.size(), tries = 0; k-- > 0 && tries < 8; tries++) {
          size_t d = i - v[k];
          if (d > 8192) break;
          int l = 0;
          while (l < 256 && i + l < data.size() && data[v[k] + l] == data[i + l]) l++;
          if (l > best) best = l, bestDist = static_cast<int>(d);
        }
      }
    }
    if (best >= 3) {
      out.push_back({best, bestDist, 0});
      for (int k = 0; k < best; k++) note(i + k);
      i += best;
    } else {
      out.push_back({0, 0, static_cast<unsigned char>(data[i])});
      note(i);
      i++;
    }
  }
  return out;
}

// Code lengths a block uses instead of the Huffman lengths of its own
// symbols; an empty vector keeps the computed ones.
struct LzhCodes {
  std::vector<int> c;  // 510 character/length codes
  std::vector<int> t;  // 19 codes of the code lengths
  std::vector<int> p;  // 14 position codes
};

// An LZH stream of `blocks`, each with its own tables (`codes[i]` for block
// i where given), ending with the empty block unless `end` is false.
inline std::string LzhStream(const std::vector<std::vector<LzhSym>>& blocks, const std::vector<LzhCodes>& codes = {},
                             bool end = true) {
  constexpr int NC = 510, NT = 19, NP = 14;
  MsbBits b;
  auto posCode = [](int pos) {
    int j = 0;
    while ((pos >> j) != 0) j++;
    return j;
  };
  auto used = [](const std::vector<int>& l) { return std::count_if(l.begin(), l.end(), [](int x) { return x; }); };
  // Lengths of a small table: 3 bits, 7 and more as 7 followed by ones and a zero;
  // with `special`, a 2-bit count of zeros follows that many lengths.
  auto putLengths = [&](const std::vector<int>& l, int nbit, int special) {
    int n = static_cast<int>(l.size());
    while (n > 0 && l[n - 1] == 0) n--;
    b.put(static_cast<unsigned>(n), nbit);
    for (int i = 0; i < n;) {
      int c = l[i++];
      if (c < 7)
        b.put(static_cast<unsigned>(c), 3);
      else
        b.put((1u << (c - 3)) - 2, c - 3);
      if (i == special) {
        int z = 0;
        while (z < 3 && i + z < n && l[i + z] == 0) z++;
        b.put(static_cast<unsigned>(z), 2);
        i += z;
      }
    }
  };
  for (size_t bi = 0; bi < blocks.size(); bi++) {
    const auto& syms = blocks[bi];
    const LzhCodes forced = bi < codes.size() ? codes[bi] : LzhCodes{};
    std::vector<long> cf(NC, 0), pf(NP, 0);
    for (const auto& s : syms) {
      if (s.len == 0) {
        cf[s.byte]++;
      } else {
        cf[s.len + 253]++;
        pf[posCode(s.dist - 1)]++;
      }
    }
    std::vector<int> c = forced.c.empty() ? HuffmanLengths(cf, 16) : forced.c;
    std::vector<int> p = !forced.p.empty()                   ? forced.p
                         : std::count(pf.begin(), pf.end(), 0) == NP ? std::vector<int>(NP, 0)
                                                                     : HuffmanLengths(pf, 16);
    b.put(static_cast<unsigned>(syms.size()), 16);
    // The character/length lengths as symbols of the code-length code:
    // 0 one zero, 1 3..18 zeros, 2 20..531 zeros, l + 2 the length l.
    struct Run {
      int sym, extra, bits;
    };
    std::vector<Run> runs;
    int n = NC;
    while (n > 0 && c[n - 1] == 0) n--;
    for (int i = 0; i < n;) {
      if (c[i] != 0) {
        runs.push_back({c[i] + 2, 0, 0});
        i++;
        continue;
      }
      int z = 0;
      while (i + z < n && c[i + z] == 0) z++;
      z = std::min(z, 531);
      if (z <= 2)
        for (int k = 0; k < z; k++) runs.push_back({0, 0, 0});
      else if (z <= 18)
        runs.push_back({1, z - 3, 4});
      else if (z == 19)
        runs.push_back({0, 0, 0}), runs.push_back({1, 15, 4});
      else
        runs.push_back({2, z - 20, 9});
      i += z;
    }
    const bool singleC = forced.c.empty() && used(c) == 1;
    std::vector<int> t;
    if (singleC) {
      b.put(0, 5), b.put(0, 5);
      b.put(0, 9), b.put(static_cast<unsigned>(std::find(c.begin(), c.end(), 1) - c.begin()), 9);
    } else {
      std::vector<long> tf(NT, 0);
      for (const auto& r : runs) tf[r.sym]++;
      t = forced.t.empty() ? HuffmanLengths(tf, 16) : forced.t;
      std::vector<unsigned> tc = CanonicalCodes(t);
      const bool singleT = used(t) == 1;
      if (singleT)
        b.put(0, 5), b.put(static_cast<unsigned>(runs[0].sym), 5);
      else
        putLengths(t, 5, 3);
      b.put(static_cast<unsigned>(n), 9);
      for (const auto& r : runs) {
        if (!singleT) b.put(tc[r.sym], t[r.sym]);
        if (r.bits) b.put(static_cast<unsigned>(r.extra), r.bits);
      }
    }
    const bool singleP = used(p) <= 1;
    if (singleP) {
      b.put(0, 4);
      b.put(static_cast<unsigned>(used(p) ? std::find(p.begin(), p.end(), 1) - p.begin() : 0), 4);
    } else {
      putLengths(p, 4, -1);
    }
    std::vector<unsigned> cc = CanonicalCodes(c), pc = CanonicalCodes(p);
    for (const auto& s : syms) {
      int sym = s.len == 0 ? s.byte : s.len + 253;
      if (!singleC) b.put(cc[sym], c[sym]);
      if (s.len == 0) continue;
      int pos = s.dist - 1, j = posCode(pos);
      if (!singleP) b.put(pc[j], p[j]);
      if (j > 1) b.put(static_cast<unsigned>(pos - (1 << (j - 1))), j - 1);
    }
  }
  if (end) b.put(0, 16);
  return std::string("\x1f\xa0", 2) + b.finish();
}

// What `syms` restore to.
inline std::string LzhPlain(const std::vector<std::vector<LzhSym>>& blocks) {
  std::string out;
  for (const auto& syms : blocks)
    for (const auto& s : syms) {
      if (s.len == 0) out += static_cast<char>(s.byte);
      for (int k = 0; k < s.len; k++) out += out[out.size() - s.dist];
    }
  return out;
}

}  // namespace gztest
