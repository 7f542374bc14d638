// MD5 message digest (RFC 1321).
//
// tMD5 follows the reference structure of the RFC: four chaining words, a
// 64-bit bit count and a 64-byte block buffer. Add data with update(), close
// with finalize(), then read the digest raw or as 32 lower-case hex digits.
// An object is used by one thread at a time; it holds no shared state.
#pragma once

#include <cstdint>

#include "lib_base/tstring.h"

class tMD5 {
 public:
  tMD5();

  // Adds bytes to the message; ignored once finalized.
  void update(const unsigned char* input, unsigned input_length);
  // Pads, appends the length and stores the digest; a second call does nothing.
  void finalize();
  // Copies the 16 digest bytes into s; leaves s untouched before finalize().
  void raw_digest(unsigned char* s) const;
  // Writes 32 hex digits and a NUL into s (33 bytes); untouched before finalize().
  void hex_digest(char* s) const;

 private:
  void init();
  void transform(const unsigned char block[64]);
  static void encode(unsigned char* output, const uint32_t* input, unsigned len);
  static void decode(uint32_t* output, const unsigned char* input, unsigned len);
  static void memcpy(unsigned char* output, const unsigned char* input, unsigned len);
  static void memset(unsigned char* output, unsigned char value, unsigned len);

  static uint32_t rotate_left(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }
  static uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
  static uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
  static uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
  static uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
  static void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                 uint32_t ac);
  static void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                 uint32_t ac);
  static void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                 uint32_t ac);
  static void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s,
                 uint32_t ac);

  uint32_t state[4];
  uint32_t count[2];  // bits so far, low word first
  unsigned char buffer[64];
  unsigned char digest[16];
  unsigned char finalized;
};

// Hex MD5 of a file, looked up first in the server directory, then as given.
// Returns 1 and fills result, or 0 (with a console warning) when it cannot be
// opened.
unsigned char CalcFileMD5(const char* fileName, velmorix::tString& result);
