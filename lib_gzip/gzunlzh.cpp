// Reader of LZH data, method -lh5-: an 8 KiB dictionary and blocks of
// symbols coded with three canonical Huffman codes (code lengths, characters
// and lengths, positions). Bits are read most significant first.
#include <cerrno>
#include <cstring>

#include "lib_gzip/gzengine.h"

namespace velmorix::gz {

namespace {

// Turns the coded stream back into bytes: unlzh asks decode_c for a symbol and either stores it as
// a literal or gets a position from decode_p and copies a match within window. At a block start
// decode_c rebuilds the tables in a fixed order, because read_c_len decodes with the code-length
// table in pt_table, which the position table then overwrites. Bits pass through peek16 and drop.
// Tables, bit buffer and window are shared globals, so one run must end before another begins.
constexpr int DICBIT = 13;
constexpr unsigned DICSIZ = 1u << DICBIT;
constexpr int MAXMATCH = 256;
constexpr int THRESHOLD = 3;
constexpr int NC = 255 + MAXMATCH + 2 - THRESHOLD;  // 510
constexpr int CBIT = 9;
constexpr int NP = DICBIT + 1;
constexpr int NT = 16 + 3;
constexpr int PBIT = 4;
constexpr int TBIT = 5;
constexpr int NPT = NT > NP ? NT : NP;
constexpr int CTBITS = 12;
constexpr int PTBITS = 8;
constexpr int MAX_PAD = 8;  // zero bytes allowed past the end while peeking

// Child links of the tree nodes for codes longer than the direct tables hold. Nodes are numbered
// from the table's symbol count up, so position nodes, from 14, stay below the character nodes,
// from 510.
ush left_[2 * NC - 1], right_[2 * NC - 1];
uch c_len[NC], pt_len[NPT];
ush c_table[1 << CTBITS], pt_table[1 << PTBITS];
unsigned blocksize;

uint64_t acc;  // bits, most significant first, in the low `nacc` bits
int nacc;
int pad;

[[noreturn]] void bad_table() { error("Bad table\n"); }

// The next 16 bits without consuming them.
inline unsigned peek16() {
  while (nacc < 16) {
    int c = try_byte();
    if (c < 0) {
      // The last codes may need fewer than 16 bits, so zeros stand in past the end. The ninth such
      // byte is an error, and errno 0 makes read_error report an unexpected end of file.
      if (++pad > MAX_PAD) {
        errno = 0;
        read_error();
      }
      c = 0;
    }
    acc = (acc << 8) | static_cast<unsigned>(c);
    nacc += 8;
  }
  return static_cast<unsigned>(acc >> (nacc - 16)) & 0xffff;
}
inline void drop(int n) {
  peek16();
  nacc -= n;
}
inline unsigned getbits(int n) {
  if (n == 0) return 0;
  unsigned v = peek16() >> (16 - n);
  drop(n);
  return v;
}

// A code of up to tablebits bits fills all slots that share its prefix: in a 12-bit table a 10-bit
// code takes 4. A longer one hangs a tree off its slot.
void make_table(int nchar, const uch* bitlen, int tablebits, ush* table) {
  unsigned count[17] = {0}, weight[17], start[18];
  for (int i = 0; i < nchar; i++) {
    if (bitlen[i] > 16) bad_table();
    count[bitlen[i]]++;
  }
  start[1] = 0;
  for (int i = 1; i <= 16; i++) start[i + 1] = start[i] + (count[i] << (16 - i));
  // The code must fill the 16-bit space exactly: lengths 1, 2, 2 give 32768 + 16384 + 16384 =
  // 65536. Any other sum is rejected.
  if (start[17] != (1u << 16)) bad_table();
  int jutbits = 16 - tablebits;
  for (int i = 1; i <= tablebits; i++) {
    start[i] >>= jutbits;
    weight[i] = 1u << (tablebits - i);
  }
  for (int i = tablebits + 1; i <= 16; i++) weight[i] = 1u << (16 - i);
  unsigned i = start[tablebits + 1] >> jutbits;
  if (i != (1u << tablebits)) {
    unsigned k = 1u << tablebits;
    while (i != k) table[i++] = 0;
  }
  unsigned avail = static_cast<unsigned>(nchar);
  unsigned mask = 1u << (15 - tablebits);
  for (int ch = 0; ch < nchar; ch++) {
    int len = bitlen[ch];
    if (len == 0) continue;
    unsigned nextcode = start[len] + weight[len];
    if (len <= tablebits) {
      if (nextcode > (1u << tablebits)) bad_table();
      for (unsigned j = start[len]; j < nextcode; j++) table[j] = static_cast<ush>(ch);
    } else {
      unsigned k = start[len];
      ush* p = &table[k >> jutbits];
      int n = len - tablebits;
      while (n-- != 0) {
        // Zero marks a link not yet made. New nodes get numbers from nchar up, which is how
        // decoding tells a node from a symbol.
        if (*p == 0) {
          if (avail >= 2 * NC - 1) bad_table();
          right_[avail] = left_[avail] = 0;
          *p = static_cast<ush>(avail++);
        }
        if (*p < nchar) bad_table();
        p = (k & mask) ? &right_[*p] : &left_[*p];
        k <<= 1;
      }
      *p = static_cast<ush>(ch);
    }
    start[len] = nextcode;
  }
}

// Reads a table's symbol count; a count of 0 is followed by the one symbol
// every code of the table stands for, which fills the table (true then).
template <size_t NL, size_t NT_>
bool single_symbol(int nn, int nbit, int* n, uch (&lens)[NL], ush (&table)[NT_]) {
  *n = static_cast<int>(getbits(nbit));
  if (*n == 0) {
    unsigned c = getbits(nbit);
    if (c >= static_cast<unsigned>(nn)) bad_table();
    memset(lens, 0, sizeof lens);
    for (auto& t : table) t = static_cast<ush>(c);
    return true;
  }
  if (*n > nn) bad_table();
  return false;
}

void read_pt_len(int nn, int nbit, int i_special) {
  int n;
  if (single_symbol(nn, nbit, &n, pt_len, pt_table)) return;
  int i = 0;
  while (i < n) {
    unsigned c = peek16() >> 13;
    if (c == 7) {
      unsigned mask = 1u << 12;
      while (mask & peek16()) {
        mask >>= 1;
        c++;
      }
      if (c > 16) bad_table();
    }
    // Lengths 0 to 6 take three bits. From 7 on, further ones raise the value and a zero ends it,
    // so 111110 is 9 and takes 6 bits.
    drop(c < 7 ? 3 : static_cast<int>(c) - 3);
    pt_len[i++] = static_cast<uch>(c);
    if (i == i_special) {
      int z = static_cast<int>(getbits(2));
      if (i + z > nn) bad_table();
      while (--z >= 0) pt_len[i++] = 0;
    }
  }
  while (i < nn) pt_len[i++] = 0;
  make_table(nn, pt_len, PTBITS, pt_table);
}

// Walks a second-level tree below `j` with the bits after the first `skip`.
inline unsigned walk(unsigned j, unsigned limit, int skip) {
  unsigned bits = peek16();
  unsigned mask = 1u << (15 - skip);
  int guard = 0;
  while (j >= limit) {
    j = (bits & mask) ? right_[j] : left_[j];
    mask >>= 1;
    if (++guard > 16) bad_table();
  }
  return j;
}

void read_c_len() {
  int n;
  if (single_symbol(NC, CBIT, &n, c_len, c_table)) return;
  int i = 0;
  while (i < n) {
    unsigned c = pt_table[peek16() >> (16 - PTBITS)];
    if (c >= NT) c = walk(c, NT, PTBITS);
    drop(pt_len[c]);
    // Symbols 0 to 2 are runs of zero lengths: one, 3 to 18, or 20 and more. A larger symbol is a
    // length plus 2.
    if (c <= 2) {
      int z;
      if (c == 0)
        z = 1;
      else if (c == 1)
        z = static_cast<int>(getbits(4)) + 3;
      else
        z = static_cast<int>(getbits(CBIT)) + 20;
      if (i + z > NC) bad_table();
      while (--z >= 0) c_len[i++] = 0;
    } else {
      c_len[i++] = static_cast<uch>(c - 2);
    }
  }
  while (i < NC) c_len[i++] = 0;
  make_table(NC, c_len, CTBITS, c_table);
}

// Next character/length symbol; NC at the end of the data.
unsigned decode_c() {
  if (blocksize == 0) {
    // The block header counts symbols, a whole match being one; a count of zero ends the data.
    blocksize = getbits(16);
    if (blocksize == 0) return NC;
    read_pt_len(NT, TBIT, 3);
    read_c_len();
    read_pt_len(NP, PBIT, -1);
  }
  blocksize--;
  unsigned j = c_table[peek16() >> (16 - CTBITS)];
  if (j >= NC) j = walk(j, NC, CTBITS);
  drop(c_len[j]);
  return j;
}

unsigned decode_p() {
  unsigned j = pt_table[peek16() >> (16 - PTBITS)];
  if (j >= NP) j = walk(j, NP, PTBITS);
  drop(pt_len[j]);
  // The symbol is the bit length of the position: 0 and 1 stand for themselves, 5 means 16 plus
  // the next four bits, and 13 reaches up to 8191.
  if (j != 0) j = (1u << (j - 1)) + getbits(static_cast<int>(j) - 1);
  return j;
}

}  // namespace

int unlzh(int in, int out) {
  ifd = in;
  ofd = out;
  acc = 0;
  nacc = 0;
  pad = 0;
  blocksize = 0;
  outcnt = 0;
  memset(pt_table, 0, sizeof pt_table);
  memset(c_table, 0, sizeof c_table);
  memset(c_len, 0, sizeof c_len);
  memset(pt_len, 0, sizeof pt_len);
  long restored = 0;
  for (;;) {
    unsigned c = decode_c();
    if (c == NC) break;
    if (c < 256) {
      window[outcnt++] = static_cast<uch>(c);
      restored++;
      if (outcnt == DICSIZ) flush_window();
      continue;
    }
    unsigned len = c - (256 - THRESHOLD);
    unsigned pos = decode_p();
    if (static_cast<long>(pos) + 1 > restored) error("invalid compressed data--format violated");
    // Position 0 is the byte just written. With outcnt 2 and pos 4 the index wraps round to 8189.
    unsigned i = (outcnt - pos - 1) & (DICSIZ - 1);
    restored += len;
    // Goes byte by byte because source and target may overlap: position 0 repeats one byte len
    // times.
    while (len--) {
      window[outcnt++] = window[i];
      i = (i + 1) & (DICSIZ - 1);
      if (outcnt == DICSIZ) flush_window();
    }
  }
  flush_window();
  // Whole bytes peeked beyond the data go back to the input.
  int whole = nacc / 8;
  // Padding was shifted in last, so it sits lowest in acc and is left out of what goes back.
  int keep = whole - pad;
  if (keep > 0) {
    uch back[8];
    for (int k = 0; k < keep; k++) back[k] = static_cast<uch>(acc >> (8 * (whole - 1 - k)));
    unget_bytes(back, static_cast<unsigned>(keep));
  }
  return OK;
}

}  // namespace velmorix::gz
