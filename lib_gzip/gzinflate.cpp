// Restoring deflate members of gzip files and of single-entry zip files.
//
// The decoder never trusts the input: code tables are checked for
// over-subscription, every table lookup stays inside its table, and a
// distance may not reach before the first byte restored in this member (so
// nothing left in the window by an earlier run can leak into the output).
#include <cstring>

#include "lib_gzip/gzengine.h"

namespace velmorix::gz {

int pkzip = 0;
int ext_header = 0;

namespace {

// Zip local header fields.
constexpr unsigned LOCSIG = 0x04034b50;
constexpr unsigned LOCFLG = 6;
constexpr unsigned LOCHOW = 8;
constexpr unsigned LOCCRC = 14;
constexpr unsigned LOCSIZ = 18;
constexpr unsigned LOCLEN = 22;
constexpr unsigned LOCFIL = 26;
constexpr unsigned LOCEXT = 28;
constexpr unsigned LOCHDR = 30;
constexpr unsigned EXTHDR = 16;

// Expected CRC and sizes, kept by check_zipfile for the unzip call that follows.
ulg zip_crc, zip_len, zip_csize;

inline unsigned get_le16(const uch* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }

// ---- lookup tables -------------------------------------------------------

struct HEnt {
  ush val;   // symbol, or first entry of the second-level table
  uch bits;  // bits the entry consumes, or width of the second-level table
  uch kind;  // 0 symbol, 1 link, 2 invalid
};

constexpr int LROOT = 9;
constexpr int DROOT = 6;
constexpr int MAXBITS = 15;
// Worst case: the root table plus a full second-level table of 64 entries for each symbol.
constexpr int LCAP = (1 << LROOT) + 288 * (1 << (MAXBITS - LROOT));
constexpr int DCAP = (1 << DROOT) + 32 * (1 << (MAXBITS - DROOT));

HEnt ltab[LCAP];
HEnt dtab[DCAP];
HEnt fixed_ltab[LCAP];
HEnt fixed_dtab[DCAP];
// The fixed tables depend on no input, so they are built on first use and kept for later members.
bool fixed_built = false;

enum BuildResult { BUILD_OK = 0, BUILD_INCOMPLETE = 1, BUILD_OVERSUB = -1 };

// Canonical code tables from code lengths; *ncodes receives the number of
// symbols with a code.
int build_table(const uch* lens, int n, int root, HEnt* tab, int cap, int* ncodes) {
  int count[MAXBITS + 1] = {0};
  for (int i = 0; i < n; i++) count[lens[i]]++;
  count[0] = 0;
  int codes = 0;
  // Codes still free at the current length: it doubles with each extra bit and loses those in use.
  // Two codes of length 1 leave 0, a complete set; a third would make it negative, which is
  // refused before any table entry is written.
  int left = 1;
  for (int len = 1; len <= MAXBITS; len++) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return BUILD_OVERSUB;
    codes += count[len];
  }
  *ncodes = codes;
  int offs[MAXBITS + 2];
  offs[1] = 0;
  // Start of each length's group in sorted[], which ends up ordered by length and then by symbol,
  // the order in which canonical codes are assigned.
  for (int len = 1; len < MAXBITS; len++) offs[len + 1] = offs[len] + count[len];
  int sorted[320];
  for (int i = 0; i < n; i++)
    if (lens[i]) sorted[offs[lens[i]]++] = i;

  const int size = 1 << root;
  // Entries that no code fills stay invalid, so decode rejects bit patterns outside an incomplete
  // set.
  for (int i = 0; i < size; i++) tab[i] = HEnt{0, 0, 2};
  int next = size;
  int remaining[MAXBITS + 1];
  for (int len = 0; len <= MAXBITS; len++) remaining[len] = count[len];
  unsigned code = 0;
  int k = 0;
  // Codes sharing their first `root` bits come one after another, so only one second-level table
  // is open at a time.
  int cur_prefix = -1, sub_base = 0, sub_bits = 0;
  for (int len = 1; len <= MAXBITS; len++) {
    for (int c = 0; c < count[len]; c++, code++) {
      int sym = sorted[k++];
      if (len <= root) {
        // Input bits arrive with the code in the low positions, so every index ending in the
        // reversed code gets the entry. A 7-bit code in the 9-bit table fills 4 entries.
        for (unsigned i = bit_reverse(code, len); i < static_cast<unsigned>(size); i += 1u << len)
          tab[i] = HEnt{static_cast<ush>(sym), static_cast<uch>(len), 0};
      } else {
        int prefix = static_cast<int>(bit_reverse(code >> (len - root), root));
        if (prefix != cur_prefix) {
          int curr = len - root;
          int l = 1 << curr;
          // Widens the new table until the codes not yet placed would fill it. `remaining` is
          // lowered after each placed code, so earlier ones do not count.
          while (curr + root < MAXBITS) {
            l -= remaining[curr + root];
            if (l <= 0) break;
            curr++;
            l <<= 1;
          }
          if (next + (1 << curr) > cap) return BUILD_OVERSUB;
          cur_prefix = prefix;
          sub_base = next;
          sub_bits = curr;
          next += 1 << curr;
          for (int i = 0; i < (1 << curr); i++) tab[sub_base + i] = HEnt{0, 0, 2};
          tab[prefix] = HEnt{static_cast<ush>(sub_base), static_cast<uch>(sub_bits), 1};
        }
        // Only the bits after the root are stored as the entry's length, because decode has
        // already consumed the root bits.
        int drop = len - root;
        unsigned low = code & ((1u << drop) - 1);
        for (unsigned i = bit_reverse(low, drop); i < (1u << sub_bits); i += 1u << drop)
          tab[sub_base + i] = HEnt{static_cast<ush>(sym), static_cast<uch>(drop), 0};
      }
      remaining[len]--;
    }
    code <<= 1;
  }
  return left > 0 ? BUILD_INCOMPLETE : BUILD_OK;
}

// ---- bit input -----------------------------------------------------------

uint64_t bb;  // bit buffer, least significant bit first
unsigned bk;  // bits in bb

// Reads whole bytes until n bits are there, so up to 7 bits more than requested may be held.
// Callers ask for at most 16, far below the 64-bit capacity.
inline void need_bits(unsigned n) {
  while (bk < n) {
    bb |= static_cast<uint64_t>(static_cast<uch>(get_byte())) << bk;
    bk += 8;
  }
}
// With n = 0 it reads nothing and returns 0, which codes without extra bits rely on.
inline unsigned get_bits(unsigned n) {
  need_bits(n);
  unsigned v = static_cast<unsigned>(bb & ((1ull << n) - 1));
  bb >>= n;
  bk -= n;
  return v;
}

constexpr int DECODE_BAD = -1;

// Looks up `root` bits at once, although the code may be shorter, and consumes only the code's own
// length. A link entry leads to a second lookup with the following bits. What was read too far
// stays in bb, and inflate returns whole bytes at the end.
inline int decode(const HEnt* tab, int root) {
  need_bits(root);
  HEnt e = tab[bb & ((1u << root) - 1)];
  if (e.kind == 1) {
    bb >>= root;
    bk -= root;
    need_bits(e.bits);
    e = tab[e.val + (bb & ((1u << e.bits) - 1))];
  }
  if (e.kind != 0) return DECODE_BAD;
  bb >>= e.bits;
  bk -= e.bits;
  return e.val;
}

const unsigned short len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned char len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned short dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                      33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned char dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Output through the window, flushed every WSIZE bytes.
inline void out_byte(uch c) {
  // While inflating, outcnt is the position in window, not in outbuf.
  window[outcnt++] = c;
  if (outcnt == WSIZE) flush_window();
}

long member_out;  // bytes restored so far in this member (for distance checks)

// Decodes symbols until the end-of-block code and returns 0, or 2 for an invalid code, length or
// distance.
int inflate_codes(const HEnt* lt, const HEnt* dt) {
  for (;;) {
    int sym = decode(lt, LROOT);
    if (sym < 0) return 2;
    if (sym < 256) {
      out_byte(static_cast<uch>(sym));
      member_out++;
      continue;
    }
    if (sym == 256) return 0;
    sym -= 257;
    // The fixed code also assigns codes to symbols 286 and 287, which have no entry in len_base.
    if (sym >= 29) return 2;
    unsigned len = len_base[sym] + get_bits(len_extra[sym]);
    int dsym = decode(dt, DROOT);
    if (dsym < 0 || dsym >= 30) return 2;
    unsigned dist = dist_base[dsym] + get_bits(dist_extra[dsym]);
    if (static_cast<long>(dist) > member_out) return 2;
    // The window is used as a ring: with outcnt 5 and distance 10 the copy starts at 32763, in
    // data from before the last wrap.
    unsigned src = (outcnt - dist) & (WSIZE - 1);
    member_out += len;
    // Copying byte by byte matters when the distance is shorter than the length: distance 1
    // repeats the last byte len times, reading bytes this loop has just written.
    while (len--) {
      uch c = window[src];
      src = (src + 1) & (WSIZE - 1);
      out_byte(c);
    }
  }
}

int inflate_stored() {
  // Stored data starts on a byte boundary, so the rest of the current byte is dropped. Whole bytes
  // already in bb belong to the block and are taken from there by get_bits.
  unsigned skip = bk & 7;
  bb >>= skip;
  bk -= skip;
  unsigned n = get_bits(16);
  unsigned nc = get_bits(16);
  // The second field must be the complement of the length; a mismatch means damaged data.
  if (n != (~nc & 0xffff)) return 1;
  member_out += n;
  while (n--) out_byte(static_cast<uch>(get_bits(8)));
  return 0;
}

int inflate_fixed() {
  if (!fixed_built) {
    uch l[288];
    int i = 0, nc;
    for (; i < 144; i++) l[i] = 8;
    for (; i < 256; i++) l[i] = 9;
    for (; i < 280; i++) l[i] = 7;
    for (; i < 288; i++) l[i] = 8;
    build_table(l, 288, LROOT, fixed_ltab, LCAP, &nc);
    // Only 30 of the 32 possible 5-bit codes are used, so this set is incomplete. The return value
    // is ignored for that reason, and the two spare patterns stay invalid.
    for (i = 0; i < 30; i++) l[i] = 5;
    build_table(l, 30, DROOT, fixed_dtab, DCAP, &nc);
    fixed_built = true;
  }
  return inflate_codes(fixed_ltab, fixed_dtab);
}

int inflate_dynamic() {
  static const uch order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  unsigned nl = 257 + get_bits(5);
  unsigned nd = 1 + get_bits(5);
  unsigned nb = 4 + get_bits(4);
  // The 5-bit fields could ask for up to 288 and 32, more than there are symbols and more than
  // lens can hold.
  if (nl > 286 || nd > 30) return 1;
  uch lens[286 + 30];
  uch bl[19] = {0};
  for (unsigned j = 0; j < nb; j++) bl[order[j]] = static_cast<uch>(get_bits(3));
  int nc;
  // ltab holds the code-length code for now and is rebuilt for literals below. Lengths are 3-bit
  // values, at most 7, so a 7-bit root needs no second level.
  if (build_table(bl, 19, 7, ltab, LCAP, &nc) != BUILD_OK) return 1;
  // Literal and distance lengths form one sequence, and a repeat may run from the first set into
  // the second.
  unsigned n = nl + nd, i = 0;
  unsigned last = 0;
  while (i < n) {
    int sym = decode(ltab, 7);
    if (sym < 0) return 1;
    unsigned rep;
    uch val;
    if (sym < 16) {
      lens[i++] = static_cast<uch>(sym);
      last = static_cast<unsigned>(sym);
      continue;
    } else if (sym == 16) {
      // A repeat needs a length before it.
      if (i == 0) return 1;
      rep = 3 + get_bits(2);
      val = static_cast<uch>(last);
    } else if (sym == 17) {
      rep = 3 + get_bits(3);
      val = 0;
    } else {
      rep = 11 + get_bits(7);
      val = 0;
    }
    // Checked before writing, since a repeat could otherwise run past the announced count.
    if (i + rep > n) return 1;
    while (rep--) lens[i++] = val;
    // After a run of zeros, a following symbol 16 repeats zero.
    last = val;
  }
  // Without a code for end-of-block the block could never finish. nl is at least 257, so this
  // entry is always a literal length.
  if (lens[256] == 0) return 1;
  int r = build_table(lens, static_cast<int>(nl), LROOT, ltab, LCAP, &nc);
  if (r == BUILD_INCOMPLETE) fprintf(stderr, " incomplete literal tree\n");
  if (r != BUILD_OK) return 1;
  r = build_table(lens + nl, static_cast<int>(nd), DROOT, dtab, DCAP, &nc);
  // One distance code, or none for an all-literal block, is a valid
  // incomplete set; anything else incomplete is refused.
  if (r == BUILD_INCOMPLETE && nc > 1) fprintf(stderr, " incomplete distance tree\n");
  if (r == BUILD_OVERSUB || (r == BUILD_INCOMPLETE && nc > 1)) return 1;
  return inflate_codes(ltab, dtab);
}

// Restores blocks until the one with the last bit set. Any nonzero result means bad data, and
// output already flushed stays written.
int inflate() {
  bb = 0;
  bk = 0;
  member_out = 0;
  outcnt = 0;
  int last;
  do {
    last = static_cast<int>(get_bits(1));
    unsigned type = get_bits(2);
    int r;
    if (type == 0)
      r = inflate_stored();
    else if (type == 1)
      r = inflate_fixed();
    else if (type == 2)
      r = inflate_dynamic();
    else
      r = 2;
    if (r != 0) return r;
  } while (!last);
  // Whole bytes read ahead go back to the input for the trailer.
  unsigned skip = bk & 7;
  // Drops the padding behind the final code. With 19 bits left, 3 are dropped and two bytes go
  // back.
  bb >>= skip;
  bk -= skip;
  uch back[8];
  unsigned nback = 0;
  while (bk >= 8) {
    // The lowest byte was read first, so back[] is in stream order as unget_bytes requires.
    back[nback++] = static_cast<uch>(bb);
    bb >>= 8;
    bk -= 8;
  }
  if (nback) unget_bytes(back, nback);
  flush_window();
  return 0;
}

}  // namespace

// Expects the entry's header at the very start of inbuf, with name and extra field fully buffered.
// On success it leaves inptr at the compressed data and the expected values for unzip.
int check_zipfile(int in) {
  const uch* h = inbuf;
  ifd = in;
  // The size test comes first, so the field reads after it stay within the bytes present.
  if (insize < LOCHDR || get_le32(h) != LOCSIG ||
      LOCHDR + get_le16(h + LOCFIL) + get_le16(h + LOCEXT) > insize) {
    fprintf(stderr, "\n%s: %s: not a valid zip file\n", progname, ifname);
    exit_code = ERROR;
    return ERROR;
  }
  inptr = LOCHDR + get_le16(h + LOCFIL) + get_le16(h + LOCEXT);
  method = static_cast<int>(get_le16(h + LOCHOW));
  if (method != STORED && method != DEFLATED) {
    fprintf(stderr, "\n%s: %s: first entry not deflated or stored -- use unzip\n", progname, ifname);
    exit_code = ERROR;
    return ERROR;
  }
  unsigned flags = get_le16(h + LOCFLG);
  if (flags & 1) {
    fprintf(stderr, "\n%s: %s: encrypted file -- use unzip\n", progname, ifname);
    exit_code = ERROR;
    return ERROR;
  }
  // With this flag set, CRC and sizes follow the data in a descriptor, and unzip takes them from
  // there.
  ext_header = (flags & 8) != 0;
  zip_crc = get_le32(h + LOCCRC);
  zip_csize = get_le32(h + LOCSIZ);
  zip_len = get_le32(h + LOCLEN);
  // Set only after every check has passed, so a refused file does not switch unzip to zip
  // handling.
  pkzip = 1;
  return OK;
}

// Restores one member, then compares CRC and length with the stored values. Output is written
// before these checks, so a failure thrown by error can leave a partial or wrong file behind for
// the caller to handle.
int unzip(int in, int out) {
  ulg orig_crc = 0, orig_len = 0;
  ifd = in;
  ofd = out;
  crc_reset();
  if (pkzip && !ext_header) {
    orig_crc = zip_crc;
    orig_len = zip_len;
  }
  if (method == DEFLATED) {
    int res = inflate();
    if (res == 3) error("out of memory");
    if (res != 0) error("invalid compressed data--format violated");
  } else if (pkzip && method == STORED) {
    ulg n = zip_len;
    // Stored data is not compressed, so both sizes must agree.
    if (n != zip_csize) {
      fprintf(stderr, "len %ld, siz %ld\n", static_cast<long>(n), static_cast<long>(zip_csize));
      error("invalid compressed data--length mismatch");
    }
    outcnt = 0;
    while (n--) out_byte(static_cast<uch>(get_byte()));
    flush_window();
  } else {
    error("internal error, invalid method");
  }

  uch buf[EXTHDR];
  if (!pkzip) {
    // The gzip trailer holds the CRC and then the length, each 4 bytes with the lowest byte first.
    for (int n = 0; n < 8; n++) buf[n] = static_cast<uch>(get_byte());
    orig_crc = get_le32(buf);
    orig_len = get_le32(buf + 4);
  } else if (ext_header) {
    for (unsigned n = 0; n < EXTHDR; n++) buf[n] = static_cast<uch>(get_byte());
    // The first 4 bytes are skipped as the descriptor's signature; the compressed size at offset 8
    // is not compared.
    orig_crc = get_le32(buf + 4);
    orig_len = get_le32(buf + 12);
  }
  // A count of 0 only fetches the running CRC. The pointer has to be non-null, because null would
  // reset it.
  if (orig_crc != updcrc(outbuf, 0)) error("invalid compressed data--crc error");
  // The stored length has 32 bits, so only the low 32 bits of bytes_out are compared.
  if (orig_len != static_cast<ulg>(bytes_out)) error("invalid compressed data--length error");

  int result = OK;
  // Looks for another entry only in bytes already buffered. On stdout the rest is ignored with a
  // warning; for a file it is an error, because the other entries would be lost.
  if (pkzip && inptr + 4 <= insize && get_le32(inbuf + inptr) == LOCSIG) {
    if (to_stdout) {
      if (!quiet) gz_console("%s: %s has more than one entry--rest ignored\n", progname, ifname);
      set_warning();
    } else {
      fprintf(stderr, "%s: %s has more than one entry -- unchanged\n", progname, ifname);
      exit_code = ERROR;
      result = ERROR;
    }
  }
  ext_header = pkzip = 0;
  return result;
}

}  // namespace velmorix::gz
