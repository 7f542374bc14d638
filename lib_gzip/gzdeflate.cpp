// Writer of one gzip member: header, deflate data (hash-chain matching with
// greedy or lazy evaluation, stored/fixed/dynamic blocks) and trailer.
#include <algorithm>
#include <cstring>

#include "lib_gzip/gzengine.h"

namespace velmorix::gz {

namespace {

constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 258;
// 258 + 3 + 1 = 262 bytes: room for the longest match plus the string hashed after it. Both
// deflate loops refill below this mark until the input ends.
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
// 32768 - 262 = 32506. Matches reach back no further than this, a little less than the window half
// that fill_window keeps when it slides.
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;
constexpr unsigned WMASK = WSIZE - 1;
constexpr unsigned HASH_BITS = 15;
constexpr unsigned HASH_MASK = (1u << HASH_BITS) - 1;
constexpr unsigned H_SHIFT = 5;
constexpr unsigned TOO_FAR = 4096;
// Equals INBUFSIZ, because l_buf borrows inbuf as its storage.
constexpr unsigned LIT_BUFSIZE = 0x8000;

constexpr int LENGTH_CODES = 29;
constexpr int LITERALS = 256;
constexpr int END_BLOCK = 256;
constexpr int L_CODES = LITERALS + 1 + LENGTH_CODES;
constexpr int D_CODES = 30;
constexpr int BL_CODES = 19;
constexpr int MAX_BITS = 15;
constexpr int MAX_BL_BITS = 7;

const int extra_lbits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by length code and counted from length - 3. A match of 14 gives 11, which falls in code
// 9 (base 10, one extra bit), so the extra bit sent is 1.
const int base_length[LENGTH_CODES] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                       12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                       64, 80, 96, 112, 128, 160, 192, 224, 255};
const int extra_dbits[D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Counted from distance - 1, so distance 10 becomes 9, code 6 (base 8, two extra bits) with extra
// value 1.
const int base_dist[D_CODES] = {0,    1,    2,    3,    4,    6,     8,     12,    16,   24,
                                32,   48,   64,   96,   128,  192,   256,   384,   512,  768,
                                1024, 1536, 2048, 3072, 4096, 6144,  8192,  12288, 16384, 24576};
const int extra_blbits[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
const uch bl_order[BL_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Search effort for one level: `good` is the previous length from which the chain budget is
// quartered, `nice` the length that stops a search, `chain` the number of candidates tried. `lazy`
// has two uses: deflate_lazy skips the search once the previous match is that long, and
// deflate_fast hashes the inside of matches only up to that length.
struct Config {
  unsigned good, lazy, nice, chain;
};
// Indexed directly by level. zip refuses level 0, so row 0 only keeps the indices aligned.
const Config config_table[10] = {
    {0, 0, 0, 0},         {4, 4, 8, 4},         {4, 5, 16, 8},       {4, 6, 32, 32},
    {4, 4, 16, 16},       {8, 16, 32, 32},      {8, 16, 128, 128},   {8, 32, 128, 256},
    {32, 128, 258, 1024}, {32, 258, 258, 4096}};

// One symbol of a tree. `freq` is counted by ct_tally or scan_or_send, `len` is set by build_tree,
// and `code` is stored already bit-reversed so that send_bits can emit it as it is.
struct CtData {
  ush freq;
  ush code;
  uch len;
};

// Static code tables, built once.
struct Tables {
  uch length_code[256];
  uch dist_code[WSIZE];
  CtData static_ltree[L_CODES + 2];
  CtData static_dtree[D_CODES];
  Tables();
};

// Assigns canonical codes from the lengths alone, shorter codes first and by symbol within a
// length. Lengths {2, 1, 3, 3} give 10, 0, 110 and 111, stored reversed as 01, 0, 011 and 111.
void gen_codes(CtData* tree, int elems) {
  unsigned bl_count[MAX_BITS + 1] = {0};
  unsigned next_code[MAX_BITS + 2] = {0};
  for (int n = 0; n < elems; n++) bl_count[tree[n].len]++;
  // Symbols of length 0 have no code; counting them would shift the first code of every length.
  bl_count[0] = 0;
  unsigned code = 0;
  for (int bits = 1; bits <= MAX_BITS; bits++) {
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = code;
  }
  for (int n = 0; n < elems; n++) {
    int len = tree[n].len;
    if (len != 0) tree[n].code = static_cast<ush>(bit_reverse(next_code[len]++, len));
  }
}

Tables::Tables() {
  for (int code = 0; code < LENGTH_CODES - 1; code++)
    for (int n = 0; n < (1 << extra_lbits[code]); n++) length_code[base_length[code] + n] = static_cast<uch>(code);
  // The loop above gave index 255 to code 27, whose range is 224 to 255. Length 258 has its own
  // code 28 without extra bits, so the entry is overwritten.
  length_code[255] = LENGTH_CODES - 1;
  for (int code = 0; code < D_CODES; code++)
    for (int n = 0; n < (1 << extra_dbits[code]) && base_dist[code] + n < static_cast<int>(WSIZE); n++)
      dist_code[base_dist[code] + n] = static_cast<uch>(code);
  // Symbols 286 and 287 are never sent, but they must be counted: without them the first 9-bit
  // code would be 396 instead of 400 and literals 144 to 255 would be coded wrongly.
  for (int n = 0; n < L_CODES + 2; n++) {
    static_ltree[n].freq = 0;
    static_ltree[n].len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
  }
  gen_codes(static_ltree, L_CODES + 2);
  for (int n = 0; n < D_CODES; n++) {
    static_dtree[n].len = 5;
    static_dtree[n].code = static_cast<ush>(bit_reverse(n, 5));
  }
}

const Tables tables;

// Compressor state (one run at a time).
ush* const head = prev + WSIZE;
// strstart is the window position being coded and lookahead the number of input bytes from there
// on. match_start is set only when longest_match finds something better than prev_length.
unsigned ins_h, strstart, match_start, lookahead, prev_length;
// Signed because a slide of the window can move the start of a long block below zero; flush_block
// then cannot store it raw.
long block_start;
int eofile;
unsigned max_chain, good_match, max_lazy, nice_match;

CtData dyn_ltree[L_CODES + 2], dyn_dtree[D_CODES], bl_tree[BL_CODES];
// Shares memory with inbuf, so a compression run overwrites whatever input was buffered there.
uch* const l_buf = inbuf;  // literal or match length - 3, per symbol
ush* const dist_buf = d_buf;  // distance per symbol, 0 for a literal
unsigned last_lit, last_dist;

// Bit writer.
uint64_t bi_buf;
int bi_valid;

// Packs values from the lowest bit up. Fewer than 8 bits stay pending after each call, so the
// 64-bit buffer has ample room for the next value, which must have no bits set above `length`.
inline void send_bits(unsigned value, int length) {
  bi_buf |= static_cast<uint64_t>(value) << bi_valid;
  bi_valid += length;
  while (bi_valid >= 8) {
    put_byte(static_cast<uch>(bi_buf));
    bi_buf >>= 8;
    bi_valid -= 8;
  }
}

// Pads the last partial byte with zero bits, as needed before the raw bytes of a stored block and
// before the trailer.
void bi_windup() {
  if (bi_valid > 0) put_byte(static_cast<uch>(bi_buf));
  bi_buf = 0;
  bi_valid = 0;
}

// Each update shifts by 5 within 15 bits, so a byte is gone after three further updates and the
// hash depends on exactly the last three bytes.
inline void update_hash(unsigned& h, uch c) { h = ((h << H_SHIFT) ^ c) & HASH_MASK; }

// Puts position s at the head of its hash chain and returns the previous head. ins_h must already
// cover the two bytes at s, so positions have to be inserted one after the other or the hash
// seeded again. A result of 0 means an empty chain, which is why position 0 is never offered as a
// match.
inline unsigned insert_string(unsigned s) {
  update_hash(ins_h, window[s + MIN_MATCH - 1]);
  unsigned match_head = head[ins_h];
  prev[s & WMASK] = static_cast<ush>(match_head);
  head[ins_h] = static_cast<ush>(s);
  return match_head;
}

// Tops up the lookahead, first sliding the upper window half down when strstart is at 65274 or
// beyond. Below that point, and with less than MIN_LOOKAHEAD left, at least 2 bytes are free, so
// the callers' refill loops progress until eofile is set.
void fill_window() {
  unsigned more = 2 * WSIZE - lookahead - strstart;
  if (strstart >= WSIZE + MAX_DIST) {
    memcpy(window, window + WSIZE, WSIZE);
    match_start -= WSIZE;
    strstart -= WSIZE;
    block_start -= WSIZE;
    // Stored positions must move with the data. Those that fell out of the window become 0, which
    // ends a chain: 40000 becomes 7232, and 30000 becomes 0.
    for (unsigned n = 0; n < (1u << HASH_BITS); n++) head[n] = head[n] >= WSIZE ? head[n] - WSIZE : 0;
    for (unsigned n = 0; n < WSIZE; n++) prev[n] = prev[n] >= WSIZE ? prev[n] - WSIZE : 0;
    more += WSIZE;
  }
  if (!eofile && more > 0) {
    int n = read_buf(reinterpret_cast<char*>(window + strstart + lookahead), more);
    if (n <= 0)
      eofile = 1;
    else
      lookahead += static_cast<unsigned>(n);
  }
}

// Walks the hash chain from cur_match for a match longer than prev_length. On success it sets
// match_start and returns the new length; otherwise it returns prev_length and leaves match_start
// alone. The caller must have checked that cur_match is nonzero and within MAX_DIST.
unsigned longest_match(unsigned cur_match) {
  unsigned chain_length = max_chain;
  uch* scan = window + strstart;
  unsigned best_len = prev_length;
  unsigned max_len = std::min(MAX_MATCH, lookahead);
  unsigned nice = std::min(nice_match, max_len);
  unsigned limit = strstart > MAX_DIST ? strstart - MAX_DIST : 0;
  // Nothing longer can fit in the remaining input, and the comparisons below would look at bytes
  // behind it.
  if (best_len >= max_len) return best_len;
  // A good match is already in hand, so only a quarter of the candidates is tried for a better
  // one.
  if (prev_length >= good_match) chain_length >>= 2;
  do {
    uch* match = window + cur_match;
    // A longer match must agree at best_len and best_len - 1, so testing these first rejects most
    // candidates cheaply. `continue` still evaluates the loop condition, which steps to the next
    // chain entry and uses up budget.
    if (match[best_len] != scan[best_len] || match[best_len - 1] != scan[best_len - 1] || match[0] != scan[0] ||
        match[1] != scan[1])
      continue;
    unsigned len = 2;
    while (len < max_len && scan[len] == match[len]) len++;
    if (len > best_len) {
      match_start = cur_match;
      best_len = len;
      if (len >= nice) break;
    }
  } while ((cur_match = prev[cur_match & WMASK]) > limit && --chain_length != 0);
  return best_len;
}

void init_block() {
  for (auto& t : dyn_ltree) t.freq = 0;
  for (auto& t : dyn_dtree) t.freq = 0;
  for (auto& t : bl_tree) t.freq = 0;
  // compress_block ends each block with this symbol, so it always needs a code.
  dyn_ltree[END_BLOCK].freq = 1;
  last_lit = last_dist = 0;
}

// Takes distance - 1, not the distance itself.
inline int d_code(unsigned dist) { return tables.dist_code[dist]; }

// Records one symbol; true when the block should be closed now.
bool ct_tally(unsigned dist, unsigned lc) {
  // For a match, lc is the length minus 3 and dist the true distance; for a literal, dist is 0 and
  // lc the byte.
  l_buf[last_lit] = static_cast<uch>(lc);
  dist_buf[last_lit++] = static_cast<ush>(dist);
  if (dist == 0) {
    dyn_ltree[lc].freq++;
  } else {
    last_dist++;
    dist--;
    dyn_ltree[tables.length_code[lc] + LITERALS + 1].freq++;
    dyn_dtree[d_code(dist)].freq++;
  }
  // Every 4096 symbols, estimate whether closing the block early pays: 8 bits per symbol plus the
  // distance bits. With matches fewer than half of the symbols and an estimate under half of the
  // input, new trees are likely to serve the following data better.
  if (level > 2 && (last_lit & 0xfff) == 0) {
    unsigned long out_length = static_cast<unsigned long>(last_lit) * 8;
    unsigned long in_length = static_cast<unsigned long>(strstart - block_start);
    for (int dcode = 0; dcode < D_CODES; dcode++)
      out_length += static_cast<unsigned long>(dyn_dtree[dcode].freq) * (5 + extra_dbits[dcode]);
    out_length >>= 3;
    if (last_dist < last_lit / 2 && out_length < in_length / 2) return true;
  }
  // Closes the block one entry before l_buf is full, so the next block starts with an empty buffer
  // and no index runs past it.
  return last_lit == LIT_BUFSIZE - 1 || last_dist == DIST_BUFSIZE;
}

// Huffman code lengths of at most max_len bits for `elems` symbols. Every
// tree gets at least two codes so that the code is complete. Returns the
// largest symbol with a non-zero length.
int build_tree(CtData* tree, int elems, int max_len) {
  // Symbols that take part; leaf node i stands for syms[i] until the sort below reorders the
  // array.
  int syms[L_CODES + 2];
  int nsyms = 0;
  for (int n = 0; n < elems; n++) {
    tree[n].len = 0;
    if (tree[n].freq != 0) syms[nsyms++] = n;
  }
  // Reached with fewer than two used symbols, for example a block without matches, whose distance
  // tree then gets codes for symbols 0 and 1.
  for (int n = 0; nsyms < 2 && n < elems; n++)
    if (tree[n].freq == 0 && std::find(syms, syms + nsyms, n) == syms + nsyms) syms[nsyms++] = n;

  // Plain Huffman construction over node indices; leaves first.
  const int maxnodes = 2 * (L_CODES + 2);
  unsigned long weight[maxnodes];
  int parent[maxnodes];
  int depth_tie[maxnodes];
  int heap[maxnodes];
  int hn = 0;
  for (int i = 0; i < nsyms; i++) {
    weight[i] = tree[syms[i]].freq;
    depth_tie[i] = 0;
    heap[hn++] = i;
  }
  // Inverted comparison, since the std heap functions keep the largest element on top and the
  // lightest node is wanted. Equal weights prefer the shallower subtree, which keeps codes short.
  auto greater = [&](int a, int b) {
    return weight[a] != weight[b] ? weight[a] > weight[b] : depth_tie[a] > depth_tie[b];
  };
  std::make_heap(heap, heap + hn, greater);
  int next = nsyms;
  while (hn > 1) {
    std::pop_heap(heap, heap + hn, greater);
    int a = heap[--hn];
    std::pop_heap(heap, heap + hn, greater);
    int b = heap[--hn];
    weight[next] = weight[a] + weight[b];
    depth_tie[next] = std::max(depth_tie[a], depth_tie[b]) + 1;
    parent[a] = parent[b] = next;
    heap[hn++] = next;
    std::push_heap(heap, heap + hn, greater);
    next++;
  }
  int root = next - 1;
  int depth[maxnodes];
  depth[root] = 0;
  // A parent always has a higher index than its children, so one downward pass finds its depth
  // already known.
  for (int i = root - 1; i >= 0; i--) depth[i] = depth[parent[i]] + 1;

  // Clip to max_len and restore the Kraft equality.
  int bl_count[MAX_BITS + 2] = {0};
  for (int i = 0; i < nsyms; i++) bl_count[std::min(depth[i], max_len)]++;
  long kraft = 0;
  const long full = 1L << max_len;
  // Each code of length d takes 2^(max_len - d) of the 2^max_len slots. Depths 1, 2, 3, 4, 4
  // clipped to 3 need 4 + 2 + 3 = 9 of 8 slots, so the code must be loosened.
  for (int d = 1; d <= max_len; d++) kraft += static_cast<long>(bl_count[d]) << (max_len - d);
  // Lengthening one code by a bit frees half of its slots. In the example the code of length 2
  // becomes 3, leaving one code of length 1 and four of length 3, exactly 8 slots.
  while (kraft > full) {
    int d = max_len - 1;
    while (bl_count[d] == 0) d--;
    bl_count[d]--;
    bl_count[d + 1]++;
    kraft -= 1L << (max_len - d - 1);
  }
  // Lengthening a code much shorter than max_len can free too many slots; shortening the longest
  // codes takes them up again.
  while (kraft < full) {
    int d = max_len;
    while (d > 1 && bl_count[d] == 0) d--;
    if (d <= 1) break;
    bl_count[d]--;
    bl_count[d - 1]++;
    kraft += 1L << (max_len - d);
  }

  // Longest codes to the least frequent symbols.
  std::sort(syms, syms + nsyms, [&](int a, int b) {
    // Rarest first, and the higher symbol first among equals; the loop below hands out lengths
    // from max_len downwards.
    return tree[a].freq != tree[b].freq ? tree[a].freq < tree[b].freq : a > b;
  });
  int k = 0;
  for (int d = max_len; d >= 1; d--)
    for (int c = 0; c < bl_count[d]; c++) tree[syms[k++]].len = static_cast<uch>(d);
  gen_codes(tree, elems);
  int max_code = 0;
  for (int n = 0; n < elems; n++)
    if (tree[n].len) max_code = n;
  return max_code;
}

// Run-length coding of a code-length sequence into the bit-length alphabet.
// With `send` false only the frequencies of bl_tree are counted.
void scan_or_send(const CtData* tree, int count, bool send) {
  // Counting and sending share this one path, so the second pass emits exactly the symbols that
  // bl_tree was built for.
  auto emit = [&](int sym, int extra, int nbits) {
    if (send) {
      send_bits(bl_tree[sym].code, bl_tree[sym].len);
      if (nbits) send_bits(static_cast<unsigned>(extra), nbits);
    } else {
      bl_tree[sym].freq++;
    }
  };
  int i = 0;
  while (i < count) {
    int cur = tree[i].len;
    int run = 1;
    while (i + run < count && tree[i + run].len == cur) run++;
    i += run;
    if (cur == 0) {
      // Symbol 18 covers 11 to 138 zeros and 17 covers 3 to 10; one or two left over go out
      // singly. A run of 140 becomes one 18 with extra value 127, then two plain zeros.
      while (run >= 11) {
        int r = std::min(run, 138);
        emit(18, r - 11, 7);
        run -= r;
      }
      if (run >= 3) {
        emit(17, run - 3, 3);
        run = 0;
      }
      while (run-- > 0) emit(0, 0, 0);
    } else {
      // Symbol 16 repeats the previous length, so the length itself must be sent once first. Eight
      // equal lengths become the length, a 16 for six more, and the length again.
      emit(cur, 0, 0);
      run--;
      while (run >= 3) {
        int r = std::min(run, 6);
        emit(16, r - 3, 2);
        run -= r;
      }
      while (run-- > 0) emit(cur, 0, 0);
    }
  }
}

void compress_block(const CtData* ltree, const CtData* dtree) {
  for (unsigned i = 0; i < last_lit; i++) {
    unsigned lc = l_buf[i];
    unsigned dist = dist_buf[i];
    if (dist == 0) {
      send_bits(ltree[lc].code, ltree[lc].len);
    } else {
      int code = tables.length_code[lc];
      send_bits(ltree[code + LITERALS + 1].code, ltree[code + LITERALS + 1].len);
      if (extra_lbits[code]) send_bits(lc - base_length[code], extra_lbits[code]);
      dist--;
      code = d_code(dist);
      send_bits(dtree[code].code, dtree[code].len);
      if (extra_dbits[code]) send_bits(dist - base_dist[code], extra_dbits[code]);
    }
  }
  send_bits(ltree[END_BLOCK].code, ltree[END_BLOCK].len);
}

// Frequencies come from t and lengths from lens, so the same block can be priced with its own
// trees and with the static ones. Symbols from extra_base on also pay their extra bits.
unsigned long tree_cost(const CtData* t, const CtData* lens, int elems, const int* extra, int extra_base) {
  unsigned long bits = 0;
  for (int n = 0; n < elems; n++) {
    int x = n >= extra_base ? extra[n - extra_base] : 0;
    bits += static_cast<unsigned long>(t[n].freq) * (lens[n].len + x);
  }
  return bits;
}

// Splits the data into pieces of at most 65535 bytes, the limit of the 16-bit length field. The
// loop runs at least once, so zero bytes still produce a block that can carry the last-block bit.
void send_stored(const uch* buf, unsigned long stored_len, int eof) {
  do {
    unsigned len = static_cast<unsigned>(std::min<unsigned long>(stored_len, 0xffff));
    stored_len -= len;
    int last = eof && stored_len == 0;
    send_bits((STORED << 1) + last, 3);
    bi_windup();
    put_byte(static_cast<uch>(len & 0xff));
    put_byte(static_cast<uch>(len >> 8));
    // The complement of the length follows it, so that a decoder can check the pair.
    put_byte(static_cast<uch>(~len & 0xff));
    put_byte(static_cast<uch>((~len >> 8) & 0xff));
    for (unsigned i = 0; i < len; i++) put_byte(buf[i]);
    buf += len;
  } while (stored_len > 0);
}

// Chooses the cheapest of stored, static and dynamic coding for the symbols gathered since the
// last flush. The order is fixed: the two main trees give the code lengths, those are counted into
// bl_tree, and only then can bl_tree be built and the dynamic header priced.
void flush_block(int eof) {
  const uch* buf = block_start >= 0 ? window + block_start : nullptr;
  unsigned long stored_len = static_cast<unsigned long>(static_cast<long>(strstart) - block_start);

  int max_lcode = build_tree(dyn_ltree, L_CODES, MAX_BITS);
  int max_dcode = build_tree(dyn_dtree, D_CODES, MAX_BITS);
  int lcodes = std::max(max_lcode + 1, 257);
  int dcodes = std::max(max_dcode + 1, 1);
  scan_or_send(dyn_ltree, lcodes, false);
  scan_or_send(dyn_dtree, dcodes, false);
  build_tree(bl_tree, BL_CODES, MAX_BL_BITS);
  // Trailing zero lengths in bl_order need not be sent, but the 4-bit count field cannot express
  // fewer than 4.
  int blcodes = BL_CODES;
  while (blcodes > 4 && bl_tree[bl_order[blcodes - 1]].len == 0) blcodes--;

  unsigned long opt_len = tree_cost(dyn_ltree, dyn_ltree, L_CODES, extra_lbits, LITERALS + 1) +
                          tree_cost(dyn_dtree, dyn_dtree, D_CODES, extra_dbits, 0) + 5 + 5 + 4 +
                          3UL * blcodes + tree_cost(bl_tree, bl_tree, BL_CODES, extra_blbits, 0);
  unsigned long static_len = tree_cost(dyn_ltree, tables.static_ltree, L_CODES, extra_lbits, LITERALS + 1) +
                             tree_cost(dyn_dtree, tables.static_dtree, D_CODES, extra_dbits, 0);
  // Adds the 3 block header bits and rounds up to whole bytes.
  unsigned long opt_lenb = (opt_len + 3 + 7) >> 3;
  unsigned long static_lenb = (static_len + 3 + 7) >> 3;
  // On a tie the static trees win, since the branch below tests for equality.
  if (static_lenb <= opt_lenb) opt_lenb = static_lenb;

  // The 4 bytes are the length and its complement. Raw storage also needs the whole block to be
  // still in the window, hence the null test.
  if (stored_len + 4 <= opt_lenb && buf != nullptr) {
    send_stored(buf, stored_len, eof);
  } else if (static_lenb == opt_lenb) {
    send_bits((1 << 1) + eof, 3);
    compress_block(tables.static_ltree, tables.static_dtree);
  } else {
    send_bits((2 << 1) + eof, 3);
    send_bits(static_cast<unsigned>(lcodes - 257), 5);
    send_bits(static_cast<unsigned>(dcodes - 1), 5);
    send_bits(static_cast<unsigned>(blcodes - 4), 4);
    for (int r = 0; r < blcodes; r++) send_bits(bl_tree[bl_order[r]].len, 3);
    scan_or_send(dyn_ltree, lcodes, true);
    scan_or_send(dyn_dtree, dcodes, true);
    compress_block(dyn_ltree, dyn_dtree);
  }
  init_block();
  if (eof) bi_windup();
}

// Takes each match as soon as it is found. prev_length stays at 2 from zip, so longest_match
// accepts any match of 3 bytes or more.
void deflate_fast() {
  while (lookahead != 0) {
    unsigned hash_head = 0;
    unsigned match_length = 0;
    if (lookahead >= MIN_MATCH) hash_head = insert_string(strstart);
    if (hash_head != 0 && strstart - hash_head <= MAX_DIST) {
      match_length = longest_match(hash_head);
      if (match_length > lookahead) match_length = lookahead;
    }
    bool flush;
    if (match_length >= MIN_MATCH) {
      flush = ct_tally(strstart - match_start, match_length - MIN_MATCH);
      lookahead -= match_length;
      // Short matches hash every position inside them so that later data can refer to them; longer
      // ones skip this for speed.
      if (match_length <= max_lazy) {
        match_length--;
        do {
          strstart++;
          insert_string(strstart);
        } while (--match_length != 0);
        strstart++;
      } else {
        strstart += match_length;
        // After skipped positions the rolling hash is stale. Two bytes are enough, as
        // insert_string adds the third.
        ins_h = window[strstart];
        update_hash(ins_h, window[strstart + 1]);
      }
    } else {
      flush = ct_tally(0, window[strstart]);
      lookahead--;
      strstart++;
    }
    if (flush) {
      flush_block(0);
      block_start = strstart;
    }
    while (lookahead < MIN_LOOKAHEAD && !eofile) fill_window();
  }
  flush_block(1);
}

// Delays each match by one byte to see whether the next position offers a longer one. If a match
// of 4 at p is followed by one of 6 at p + 1, the byte at p goes out as a literal and the longer
// match becomes the candidate.
void deflate_lazy() {
  unsigned match_length = MIN_MATCH - 1;
  int match_available = 0;
  while (lookahead != 0) {
    unsigned hash_head = 0;
    if (lookahead >= MIN_MATCH) hash_head = insert_string(strstart);
    prev_length = match_length;
    unsigned prev_match = match_start;
    match_length = MIN_MATCH - 1;
    if (hash_head != 0 && prev_length < max_lazy && strstart - hash_head <= MAX_DIST) {
      match_length = longest_match(hash_head);
      if (match_length > lookahead) match_length = lookahead;
      // A match of only 3 bytes at a distance above 4096 is dropped, as its distance bits tend to
      // cost more than three literals.
      if (match_length == MIN_MATCH && strstart - match_start > TOO_FAR) match_length--;
    }
    // The match found one byte earlier is no worse, so it is used; it began at strstart - 1.
    if (prev_length >= MIN_MATCH && match_length <= prev_length) {
      bool flush = ct_tally(strstart - 1 - prev_match, prev_length - MIN_MATCH);
      lookahead -= prev_length - 1;
      // Its first two positions are already hashed. For length 5 the loop inserts three more, and
      // the increment after it leaves strstart just behind the match.
      prev_length -= 2;
      do {
        strstart++;
        insert_string(strstart);
      } while (--prev_length != 0);
      match_available = 0;
      match_length = MIN_MATCH - 1;
      strstart++;
      if (flush) {
        flush_block(0);
        block_start = strstart;
      }
    } else if (match_available) {
      // The new match is longer, or there was none before, so the previous byte goes out alone.
      // strstart has not moved yet and marks the end of a flushed block exactly.
      if (ct_tally(0, window[strstart - 1])) {
        flush_block(0);
        block_start = strstart;
      }
      strstart++;
      lookahead--;
    } else {
      match_available = 1;
      strstart++;
      lookahead--;
    }
    while (lookahead < MIN_LOOKAHEAD && !eofile) fill_window();
  }
  // The last byte may still be waiting for a comparison that never came.
  if (match_available) ct_tally(0, window[strstart - 1]);
  flush_block(1);
}

void put_long(ulg v) {
  put_byte(static_cast<uch>(v));
  put_byte(static_cast<uch>(v >> 8));
  put_byte(static_cast<uch>(v >> 16));
  put_byte(static_cast<uch>(v >> 24));
}

}  // namespace

// Writes the header, compresses `in` until read_buf gives no more, then adds CRC and input length.
// All compressor state is set again here, so nothing carries over from an earlier run. An empty
// input still yields one final block holding only END_BLOCK.
int zip(int in, int out) {
  if (level < 1 || level > 9) error("bad pack level");
  ifd = in;
  ofd = out;
  outcnt = 0;
  method = DEFLATED;
  read_buf = file_read;

  put_byte(0x1f);
  put_byte(0x8b);
  put_byte(DEFLATED);
  put_byte(save_orig_name ? 0x08 : 0);
  put_long(static_cast<ulg>(time_stamp));
  put_byte(level == 9 ? 2 : level == 1 ? 4 : 0);
  put_byte(3);
  if (save_orig_name) {
    // The loop also sends the terminating zero, which marks the end of the name.
    const char* p = msbasename(ifname);
    do {
      put_byte(static_cast<uch>(*p));
    } while (*p++);
  }
  // outcnt started at 0 and the header is far smaller than OUTBUFSIZ, so nothing was flushed and
  // it equals the header size.
  header_bytes = static_cast<long>(outcnt);

  crc_reset();
  bi_buf = 0;
  bi_valid = 0;
  const Config& cfg = config_table[level];
  good_match = cfg.good;
  max_lazy = cfg.lazy;
  nice_match = cfg.nice;
  max_chain = cfg.chain;
  // head lies directly behind prev in the same array, so one fill clears both.
  std::fill_n(prev, 2 * WSIZE, ush{0});  // chains and hash heads
  memset(window + 2 * WSIZE, 0, WINDOW_PAD);
  init_block();
  strstart = 0;
  block_start = 0;
  match_start = 0;
  prev_length = MIN_MATCH - 1;
  eofile = 0;
  lookahead = 0;
  int n = read_buf(reinterpret_cast<char*>(window), 2 * WSIZE);
  if (n <= 0) {
    eofile = 1;
  } else {
    lookahead = static_cast<unsigned>(n);
    while (lookahead < MIN_LOOKAHEAD && !eofile) fill_window();
  }
  ins_h = 0;
  // Preloads the first two bytes; the first insert_string adds the third.
  for (unsigned j = 0; j < MIN_MATCH - 1; j++) update_hash(ins_h, window[j]);
  if (level <= 3)
    deflate_fast();
  else
    deflate_lazy();

  // A count of 0 adds no data and just returns the running CRC.
  put_long(updcrc(window, 0));
  put_long(static_cast<ulg>(bytes_in));
  header_bytes += 16;
  flush_outbuf();
  return OK;
}

}  // namespace velmorix::gz
