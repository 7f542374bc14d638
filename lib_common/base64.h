// tBase64: Base64 with the standard alphabet and "=" padding, no line breaks
// in its output (RFC 4648, section 4).
//
// The decoder is lenient: it does not validate its input. A character outside
// the alphabet counts as the value 63; a group yields 1 byte when its third
// character is "=", 2 when its fourth is, else 3; a short last group yields
// only the bytes its characters carry. Stateless: safe on any thread.
#pragma once

#include "lib_base/tstring.h"

class tBase64 {
 public:
  tBase64();

  // One group of count (1 to 3) bytes into 4 characters.
  void EncodeBase64Bytes(const unsigned char* in, unsigned char* out, int count) const;
  // Alphabet position of character, 255 for any other character.
  unsigned char FindBase64Val(char character) const;
  // One group of 4 characters into 3 bytes; returns how many of them count.
  int DecodeBase64Bytes(const unsigned char* in, unsigned char* out) const;

  void Encode64(const velmorix::tString& in, velmorix::tString& out) const;
  void Encode64(const char* in, int len, velmorix::tString& out) const;
  // out holds the decoded bytes (they may contain NUL bytes).
  void Decode64(const velmorix::tString& in, velmorix::tString& out) const;
  // As Decode64, skipping line breaks where a group would begin.
  void Decode64SkipCRLF(const velmorix::tString& in, velmorix::tString& out) const;
  // Decodes the C text in into out, NUL-terminates it and sets len to the
  // byte count; out must hold 3 bytes per 4 characters plus the terminator.
  void Decode64(const char* in, char* out, int& len) const;

  // Room a decode of textLen characters needs, terminator included.
  static int DecodedRoom(int textLen) { return (textLen / 4 + 1) * 3 + 1; }

 private:
  int decode(const char* in, int len, unsigned char* out, bool skipCRLF) const;
  void decodeString(const velmorix::tString& in, velmorix::tString& out, bool skipCRLF) const;

  const char* m_szBase64Table;
};
