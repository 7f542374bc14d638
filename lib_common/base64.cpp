#include "lib_common/base64.h"

#include <cstring>

tBase64::tBase64()
    : m_szBase64Table("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") {}

void tBase64::EncodeBase64Bytes(const unsigned char* in, unsigned char* out, int count) const {
  unsigned char b0 = in[0];
  unsigned char b1 = count > 1 ? in[1] : 0;
  unsigned char b2 = count > 2 ? in[2] : 0;
  out[0] = m_szBase64Table[b0 >> 2];
  out[1] = m_szBase64Table[((b0 & 3) << 4) | (b1 >> 4)];
  out[2] = count > 1 ? m_szBase64Table[((b1 & 15) << 2) | (b2 >> 6)] : '=';
  out[3] = count > 2 ? m_szBase64Table[b2 & 63] : '=';
}

unsigned char tBase64::FindBase64Val(char character) const {
  if (character == '\0') return 255;
  const char* at = std::strchr(m_szBase64Table, character);
  return at ? static_cast<unsigned char>(at - m_szBase64Table) : 255;
}

int tBase64::DecodeBase64Bytes(const unsigned char* in, unsigned char* out) const {
  unsigned s[4];
  for (int i = 0; i < 4; ++i) s[i] = FindBase64Val(char(in[i])) & 63;
  out[0] = static_cast<unsigned char>((s[0] << 2) | (s[1] >> 4));
  out[1] = static_cast<unsigned char>((s[1] << 4) | (s[2] >> 2));
  out[2] = static_cast<unsigned char>((s[2] << 6) | s[3]);
  if (in[2] == '=') return 1;
  if (in[3] == '=') return 2;
  return 3;
}

int tBase64::decode(const char* in, int len, unsigned char* out, bool skipCRLF) const {
  int pos = 0, written = 0;
  while (pos < len) {
    if (skipCRLF && (in[pos] == '\r' || in[pos] == '\n')) {
      ++pos;
      continue;
    }
    unsigned char group[4] = {0, 0, 0, 0};
    int have = len - pos < 4 ? len - pos : 4;
    std::memcpy(group, in + pos, size_t(have));
    pos += have;
    int n = DecodeBase64Bytes(group, out + written);
    // A short last group carries one byte fewer than it has characters.
    if (have < 4 && n > have - 1) n = have - 1;
    written += n;
  }
  return written;
}

void tBase64::Encode64(const velmorix::tString& in, velmorix::tString& out) const {
  Encode64(in.Str(), in.Len(), out);
}

void tBase64::Encode64(const char* in, int len, velmorix::tString& out) const {
  if (len <= 0) {
    out = "";
    return;
  }
  int groups = (len + 2) / 3;
  velmorix::tString text;
  text.SetLen(groups * 4);
  unsigned char* dst = reinterpret_cast<unsigned char*>(text.Str());
  const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
  for (int i = 0; i < groups; ++i) {
    int count = len - i * 3 < 3 ? len - i * 3 : 3;
    EncodeBase64Bytes(src + i * 3, dst + i * 4, count);
  }
  out = text;
}

void tBase64::decodeString(const velmorix::tString& in, velmorix::tString& out,
                           bool skipCRLF) const {
  velmorix::tString bytes;  // in and out may be one string
  bytes.SetLen(DecodedRoom(in.Len()));
  bytes.SetLen(decode(in.Str(), in.Len(), reinterpret_cast<unsigned char*>(bytes.Str()), skipCRLF));
  out = bytes;
}

void tBase64::Decode64(const velmorix::tString& in, velmorix::tString& out) const {
  decodeString(in, out, false);
}

void tBase64::Decode64SkipCRLF(const velmorix::tString& in, velmorix::tString& out) const {
  decodeString(in, out, true);
}

void tBase64::Decode64(const char* in, char* out, int& len) const {
  len = decode(in, int(std::strlen(in)), reinterpret_cast<unsigned char*>(out), false);
  out[len] = '\0';
}
