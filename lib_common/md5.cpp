/*
 * Turns a byte stream into an MD5 digest block by block. Incoming bytes collect in a 64-byte
 * buffer, each full block is mixed into the four state words by transform, and finalize feeds its
 * padding and the length through update like ordinary data. The bit count doubles as the fill
 * level of the buffer. An object serves one message, since init runs only from the constructor.
 */
#include "lib_common/md5.h"

#include <cstdio>

namespace {

// Shift amounts of the four rounds.
constexpr uint32_t S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr uint32_t S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr uint32_t S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr uint32_t S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// A single 1 bit followed by zeros. 64 bytes are enough for the longest padding finalize asks for,
// at index 56.
const unsigned char kPadding[64] = {0x80};

}  // namespace

tMD5::tMD5() { init(); }

void tMD5::init() {
  finalized = 0;
  count[0] = count[1] = 0;
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  memset(buffer, 0, sizeof buffer);
  memset(digest, 0, sizeof digest);
}

void tMD5::update(const unsigned char* input, unsigned input_length) {
  if (finalized) return;
  // Whole bytes so far, modulo 64, give the fill level: after 70 bytes count[0] is 560, and 560 >>
  // 3 & 0x3F is 6.
  unsigned index = (count[0] >> 3) & 0x3F;
  // The bit count is 64 bits wide: carry into the high word.
  if ((count[0] += (input_length << 3)) < (input_length << 3)) count[1]++;
  // These are the three top bits that the shift by 3 pushed out of the low word. For 0x20000000
  // bytes the low word gains 0 and the high word 1.
  count[1] += (input_length >> 29);

  unsigned partLen = 64 - index;
  unsigned i = 0;
  // With index 60 and 100 new bytes, 4 complete the buffer, the next 64 are transformed straight
  // from the input, and the last 32 go to the start of the buffer.
  if (input_length >= partLen) {
    memcpy(buffer + index, input, partLen);
    transform(buffer);
    for (i = partLen; i + 63 < input_length; i += 64) transform(input + i);
    index = 0;
  }
  memcpy(buffer + index, input + i, input_length - i);
}

void tMD5::finalize() {
  if (finalized) return;
  unsigned char bits[8];
  // Must come before the padding, because update also counts the padding bytes.
  encode(bits, count, 8);
  unsigned index = (count[0] >> 3) & 0x3f;
  // Fills up to byte 56 of a block, leaving 8 for the length. Index 3 needs 53 bytes; index 60
  // needs 60, running into another block. At least one byte is added.
  unsigned padLen = (index < 56) ? (56 - index) : (120 - index);
  update(kPadding, padLen);
  // Completes the block exactly, so transform has run on it before the state is read.
  update(bits, 8);
  encode(digest, state, 16);
  memset(buffer, 0, sizeof buffer);
  // Set last: update returns at once when this is set and would drop the padding and the length.
  finalized = 1;
}

void tMD5::raw_digest(unsigned char* s) const {
  if (!finalized) return;
  for (int i = 0; i < 16; ++i) s[i] = digest[i];
}

void tMD5::hex_digest(char* s) const {
  if (!finalized) return;
  // Size 3 is two digits and a NUL, which the next pair overwrites; the last one lands on s[32].
  for (int i = 0; i < 16; ++i) std::snprintf(s + i * 2, 3, "%02x", digest[i]);
  s[32] = '\0';
}

// Changes only a; the sums wrap modulo 2^32, as MD5 requires. The shift amounts run from 4 to 23,
// so rotate_left never shifts by 32.
void tMD5::FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
              uint32_t ac) {
  a = rotate_left(a + F(b, c, d) + x + ac, s) + b;
}
void tMD5::GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
              uint32_t ac) {
  a = rotate_left(a + G(b, c, d) + x + ac, s) + b;
}
void tMD5::HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
              uint32_t ac) {
  a = rotate_left(a + H(b, c, d) + x + ac, s) + b;
}
void tMD5::II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
              uint32_t ac) {
  a = rotate_left(a + I(b, c, d) + x + ac, s) + b;
}

void tMD5::transform(const unsigned char block[64]) {
  // Works on copies, because the old state is added back at the end.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
  decode(x, block, 64);

  // Round 1
  FF(a, b, c, d, x[0], S11, 0xd76aa478);
  // The roles rotate by one word per step: the a just computed is now passed as b. Each step needs
  // the one before, so the order is fixed.
  FF(d, a, b, c, x[1], S12, 0xe8c7b756);
  FF(c, d, a, b, x[2], S13, 0x242070db);
  FF(b, c, d, a, x[3], S14, 0xc1bdceee);
  FF(a, b, c, d, x[4], S11, 0xf57c0faf);
  FF(d, a, b, c, x[5], S12, 0x4787c62a);
  FF(c, d, a, b, x[6], S13, 0xa8304613);
  FF(b, c, d, a, x[7], S14, 0xfd469501);
  FF(a, b, c, d, x[8], S11, 0x698098d8);
  FF(d, a, b, c, x[9], S12, 0x8b44f7af);
  FF(c, d, a, b, x[10], S13, 0xffff5bb1);
  FF(b, c, d, a, x[11], S14, 0x895cd7be);
  FF(a, b, c, d, x[12], S11, 0x6b901122);
  FF(d, a, b, c, x[13], S12, 0xfd987193);
  FF(c, d, a, b, x[14], S13, 0xa679438e);
  FF(b, c, d, a, x[15], S14, 0x49b40821);

  // Round 2
  GG(a, b, c, d, x[1], S21, 0xf61e2562);
  // This round takes the words in steps of 5 modulo 16: 1, 6, 11, 0 and so on.
  GG(d, a, b, c, x[6], S22, 0xc040b340);
  GG(c, d, a, b, x[11], S23, 0x265e5a51);
  GG(b, c, d, a, x[0], S24, 0xe9b6c7aa);
  GG(a, b, c, d, x[5], S21, 0xd62f105d);
  GG(d, a, b, c, x[10], S22, 0x02441453);
  GG(c, d, a, b, x[15], S23, 0xd8a1e681);
  GG(b, c, d, a, x[4], S24, 0xe7d3fbc8);
  GG(a, b, c, d, x[9], S21, 0x21e1cde6);
  GG(d, a, b, c, x[14], S22, 0xc33707d6);
  GG(c, d, a, b, x[3], S23, 0xf4d50d87);
  GG(b, c, d, a, x[8], S24, 0x455a14ed);
  GG(a, b, c, d, x[13], S21, 0xa9e3e905);
  GG(d, a, b, c, x[2], S22, 0xfcefa3f8);
  GG(c, d, a, b, x[7], S23, 0x676f02d9);
  GG(b, c, d, a, x[12], S24, 0x8d2a4c8a);

  // Round 3
  HH(a, b, c, d, x[5], S31, 0xfffa3942);
  // Here the step is 3: 5, 8, 11, 14, 1.
  HH(d, a, b, c, x[8], S32, 0x8771f681);
  HH(c, d, a, b, x[11], S33, 0x6d9d6122);
  HH(b, c, d, a, x[14], S34, 0xfde5380c);
  HH(a, b, c, d, x[1], S31, 0xa4beea44);
  HH(d, a, b, c, x[4], S32, 0x4bdecfa9);
  HH(c, d, a, b, x[7], S33, 0xf6bb4b60);
  HH(b, c, d, a, x[10], S34, 0xbebfbc70);
  HH(a, b, c, d, x[13], S31, 0x289b7ec6);
  HH(d, a, b, c, x[0], S32, 0xeaa127fa);
  HH(c, d, a, b, x[3], S33, 0xd4ef3085);
  HH(b, c, d, a, x[6], S34, 0x04881d05);
  HH(a, b, c, d, x[9], S31, 0xd9d4d039);
  HH(d, a, b, c, x[12], S32, 0xe6db99e5);
  HH(c, d, a, b, x[15], S33, 0x1fa27cf8);
  HH(b, c, d, a, x[2], S34, 0xc4ac5665);

  // Round 4
  II(a, b, c, d, x[0], S41, 0xf4292244);
  // Here the step is 7: 0, 7, 14, 5.
  II(d, a, b, c, x[7], S42, 0x432aff97);
  II(c, d, a, b, x[14], S43, 0xab9423a7);
  II(b, c, d, a, x[5], S44, 0xfc93a039);
  II(a, b, c, d, x[12], S41, 0x655b59c3);
  II(d, a, b, c, x[3], S42, 0x8f0ccc92);
  II(c, d, a, b, x[10], S43, 0xffeff47d);
  II(b, c, d, a, x[1], S44, 0x85845dd1);
  II(a, b, c, d, x[8], S41, 0x6fa87e4f);
  II(d, a, b, c, x[15], S42, 0xfe2ce6e0);
  II(c, d, a, b, x[6], S43, 0xa3014314);
  II(b, c, d, a, x[13], S44, 0x4e0811a1);
  II(a, b, c, d, x[4], S41, 0xf7537e82);
  II(d, a, b, c, x[11], S42, 0xbd3af235);
  II(c, d, a, b, x[2], S43, 0x2ad7d2bb);
  II(b, c, d, a, x[9], S44, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  // Clears the decoded copy of the message block.
  memset(reinterpret_cast<unsigned char*>(x), 0, sizeof x);
}

// Writes the low byte first on any host: 0x67452301 becomes 01 23 45 67. len counts bytes and must
// be a multiple of 4.
void tMD5::encode(unsigned char* output, const uint32_t* input, unsigned len) {
  for (unsigned i = 0, j = 0; j < len; i++, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xff);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
  }
}

void tMD5::decode(uint32_t* output, const unsigned char* input, unsigned len) {
  // Each byte is widened before shifting, so a high byte of 0x80 or more does not shift into the
  // sign bit of an int.
  for (unsigned i = 0, j = 0; j < len; i++, j += 4)
    output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) |
                (uint32_t(input[j + 2]) << 16) | (uint32_t(input[j + 3]) << 24);
}

// Hides the library function of the same name for unqualified calls inside the class.
void tMD5::memcpy(unsigned char* output, const unsigned char* input, unsigned len) {
  for (unsigned i = 0; i < len; i++) output[i] = input[i];
}

void tMD5::memset(unsigned char* output, unsigned char value, unsigned len) {
  for (unsigned i = 0; i < len; i++) output[i] = value;
}
