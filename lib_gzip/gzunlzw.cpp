// Reader of the compress program's LZW streams.
//
// Codes are packed least significant bit first, 9 bits wide at first and one
// bit wider each time the table passes the current maximum. The writer emits
// codes in groups of eight and pads the group on every width change or
// table clear, so the reader skips to the next group boundary then.
#include <cstring>

#include "lib_gzip/gzengine.h"

namespace velmorix::gz {

namespace {

constexpr int BITS = 16;
constexpr int INIT_BITS = 9;
constexpr unsigned CLEAR = 256;
constexpr unsigned FIRST = 257;
constexpr int BIT_MASK = 0x1f;
constexpr int BLOCK_MODE = 0x80;
constexpr int LZW_RESERVED = 0x60;

ush* const tab_prefix = prev;   // 65536 entries
uch* const tab_suffix = window;  // 65536 entries
uch de_stack[1 << BITS];

struct CodeReader {
  uint64_t bb = 0;
  unsigned bk = 0;
  unsigned in_group = 0;  // codes read in the current group of eight
  bool eof = false;

  // Next code of `n` bits, or -1 at the end of the input.
  long next(int n) {
    while (bk < static_cast<unsigned>(n)) {
      int c = try_byte();
      if (c < 0) {
        eof = true;
        return -1;
      }
      bb |= static_cast<uint64_t>(c) << bk;
      bk += 8;
    }
    long code = static_cast<long>(bb & ((1u << n) - 1));
    bb >>= n;
    bk -= n;
    in_group = (in_group + 1) & 7;
    return code;
  }
  // Skips the rest of the current group of codes of width n.
  void align(int n) {
    while (in_group != 0 && !eof) next(n);
    in_group = 0;
  }
};

}  // namespace

int unlzw(int in, int out) {
  ifd = in;
  ofd = out;
  maxbits = get_byte();
  int block_mode = maxbits & BLOCK_MODE;
  if ((maxbits & LZW_RESERVED) != 0) {
    if (!quiet) gz_console("\n%s: %s: warning, unknown flags 0x%x\n", progname, ifname, maxbits & LZW_RESERVED);
    set_warning();
  }
  maxbits &= BIT_MASK;
  if (maxbits > BITS) {
    fprintf(stderr, "\n%s: %s: compressed with %d bits, can only handle %d bits\n", progname, ifname, maxbits,
            BITS);
    exit_code = ERROR;
    return ERROR;
  }
  const long maxmaxcode = 1L << maxbits;
  int n_bits = INIT_BITS;
  long maxcode = (1L << n_bits) - 1;
  long free_ent = block_mode ? FIRST : 256;
  long oldcode = -1;
  int finchar = 0;
  CodeReader rd;
  outcnt = 0;
  for (unsigned c = 0; c < 256; c++) {
    tab_prefix[c] = 0;
    tab_suffix[c] = static_cast<uch>(c);
  }

  auto drain = [&]() {
    if (!test && outcnt > 0) write_buf(ofd, outbuf, outcnt);
    bytes_out += outcnt;
    outcnt = 0;
  };
  auto corrupt = [&]() {
    drain();
    error(to_stdout ? "corrupt input." : "corrupt input. Use zcat to recover some data.");
  };
  auto emit = [&](const uch* p, unsigned n) {
    while (n > 0) {
      unsigned room = OUTBUFSIZ - outcnt;
      unsigned k = n < room ? n : room;
      memcpy(outbuf + outcnt, p, k);
      outcnt += k;
      p += k;
      n -= k;
      if (outcnt >= OUTBUFSIZ) drain();
    }
  };

  for (;;) {
    if (free_ent > maxcode && n_bits < maxbits) {
      rd.align(n_bits);
      n_bits++;
      maxcode = n_bits == maxbits ? maxmaxcode : (1L << n_bits) - 1;
    }
    long code = rd.next(n_bits);
    if (code < 0) break;
    if (oldcode == -1) {
      if (code >= 256) error("corrupt input.");
      oldcode = code;
      finchar = static_cast<int>(code);
      uch b = static_cast<uch>(finchar);
      emit(&b, 1);
      continue;
    }
    if (code == CLEAR && block_mode) {
      rd.align(n_bits);
      free_ent = FIRST - 1;
      n_bits = INIT_BITS;
      maxcode = (1L << n_bits) - 1;
      continue;
    }
    long incode = code;
    unsigned sp = sizeof(de_stack);
    if (code >= free_ent) {
      // Only the entry about to be made may be named ahead; a table that
      // cannot grow (a width below 9) makes none, and its slots hold
      // whatever an earlier run left there.
      if (code > free_ent || free_ent >= maxmaxcode) corrupt();
      de_stack[--sp] = static_cast<uch>(finchar);
      code = oldcode;
    }
    while (code >= 256) {
      if (sp <= 1) corrupt();
      de_stack[--sp] = tab_suffix[code];
      code = tab_prefix[code];
    }
    finchar = tab_suffix[code];
    de_stack[--sp] = static_cast<uch>(finchar);
    emit(de_stack + sp, static_cast<unsigned>(sizeof(de_stack) - sp));
    if (free_ent < maxmaxcode) {
      tab_prefix[free_ent] = static_cast<ush>(oldcode);
      tab_suffix[free_ent] = static_cast<uch>(finchar);
      free_ent++;
    }
    oldcode = incode;
  }
  drain();
  return OK;
}

}  // namespace velmorix::gz
