// Reader of the pack format: a length, a canonical Huffman code given by its
// leaf counts per length, then the coded bytes; the last code of the longest
// length ends the data.
#include "lib_gzip/gzengine.h"

namespace velmorix::gz {

namespace {
constexpr int MAX_BITLEN = 25;
constexpr int LITERALS = 256;
}  // namespace

int unpack(int in, int out) {
  ifd = in;
  ofd = out;
  outcnt = 0;
  ulg orig_len = 0;
  for (int n = 1; n <= 4; n++) orig_len = (orig_len << 8) | static_cast<ulg>(get_byte());
  int max_len = get_byte();
  if (max_len > MAX_BITLEN) error("invalid compressed data -- Huffman code > 32 bits");
  if (max_len < 1) error("invalid compressed data--format violated");

  int leaves[MAX_BITLEN + 1] = {0};
  int lit_base[MAX_BITLEN + 1] = {0};
  long parents[MAX_BITLEN + 1] = {0};
  uch literal[LITERALS];
  int max_leaves = LITERALS;
  for (int len = 1; len <= max_len; len++) {
    leaves[len] = get_byte();
    if (max_leaves - (len == max_len) < leaves[len]) error("too many leaves in Huffman tree");
    max_leaves -= leaves[len];
  }
  leaves[max_len]++;  // the stored count for the longest length is one short of its values
  int base = 0;
  for (int len = 1; len <= max_len; len++) {
    lit_base[len] = base;
    for (int n = leaves[len]; n > 0; n--) literal[base++] = static_cast<uch>(get_byte());
  }
  leaves[max_len]++;  // now with the end-of-data code

  // Codes of each length: internal nodes first, then the leaves in order.
  long nodes = 0;
  for (int len = max_len; len >= 1; len--) {
    nodes >>= 1;
    parents[len] = nodes;
    nodes += leaves[len];
  }
  if (nodes != 2 && !(nodes == 1 && max_len == 1)) error("invalid compressed data--format violated");
  const long eob = leaves[max_len] - 1;

  long restored = 0;
  unsigned bitbuf = 0;
  int valid = 0;
  long code = 0;
  int len = 0;
  for (;;) {
    if (valid == 0) {
      bitbuf = static_cast<unsigned>(get_byte());
      valid = 8;
    }
    code = (code << 1) | ((bitbuf >> --valid) & 1);
    len++;
    if (code < parents[len]) {
      if (len >= max_len) error("invalid compressed data--format violated");
      continue;
    }
    long leaf = code - parents[len];
    if (len == max_len && leaf == eob) break;
    if (leaf >= leaves[len] || lit_base[len] + leaf >= base) error("invalid compressed data--format violated");
    window[outcnt++] = literal[lit_base[len] + leaf];
    if (outcnt == WSIZE) flush_window();
    restored++;
    code = 0;
    len = 0;
  }
  flush_window();
  if (static_cast<ulg>(restored) != orig_len) error("invalid compressed data--length error");
  return OK;
}

}  // namespace velmorix::gz
