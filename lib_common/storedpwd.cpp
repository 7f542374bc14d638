/*
 * Turns clear passwords into stored text and back. Writing enciphers the password, lays IV and
 * cipher text out as a record under a checksum, and encodes that in Base64. Reading goes the other
 * way and checks the checksum and both lengths before it deciphers. For ini values, the leading
 * backslashes decide between that reader and the legacy cipher.
 */
#include "lib_common/storedpwd.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/aescipher.h"
#include "lib_common/base64.h"
#include "lib_common/bytecipher.h"

namespace {

const char kEmptyText[] = "*** Empty Password Error ***\n";
const char kEncryptText[] = "*** Password Encryption Error ***\n";
const char kCrcText[] = "*** Password CRC Error ***\n";
const char kDecryptText[] = "*** Password Decryption Error ***\n";

constexpr int kIvField = 2;
constexpr int kHeader = 2 + 4;  // checksum + IV length

void reportError(const char* text) { msprintf("[ERROR] %s", msTr(text)); }

void putLE32(unsigned char* p, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// A length with its top bit set comes back negative, FF FF FF FF as -1, so range checks on the
// result must look below zero too.
int32_t getLE32(const unsigned char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
  return int32_t(u);
}

// The byte at index 0 has weight 0 and does not count. Bytes from 0x80 up subtract: 01 FF gives
// 0*1 + 1*(-1) = -1, and % keeps that sign, so the record code masks with 0xFFFF and gets 65535.
int checksum(const unsigned char* p, int len) {
  uint32_t sum = 0;  // 32-bit arithmetic, wrapping like the original
  for (int i = 0; i < len; ++i)
    sum += uint32_t(i) * uint32_t(int32_t(static_cast<signed char>(p[i])));
  return int32_t(sum) % 65536;
}

// Wipes a scratch buffer of clear text when it goes away.
struct Scratch {
  explicit Scratch(size_t n) : bytes(new unsigned char[n]()), size(n) {}
  // Runs before the array is freed; unlike a plain memset, OPENSSL_cleanse is not dropped by the
  // optimizer.
  ~Scratch() { OPENSSL_cleanse(bytes.get(), size); }
  std::unique_ptr<unsigned char[]> bytes;
  size_t size;
};

}  // namespace

int BasicStringCheckSum(const velmorix::tString& sData) {
  return checksum(reinterpret_cast<const unsigned char*>(sData.Str()), sData.Len());
}

int WriteEncryptedPassword(const velmorix::tString& sPassword, velmorix::tString& sCypherText) {
  if (sPassword.Len() == 0) {
    reportError(kEmptyText);
    sCypherText = "";
    return 1;
  }
  // Refuse what the reader could not take back.
  if (sPassword.Len() > kMaxStoredPassword) {
    // Padding adds at least one byte: 2047 bytes become 2048, the most the reader accepts, while
    // 2048 would become 2064.
    reportError(kEncryptText);
    return 0;
  }
  std::unique_ptr<tCrypto> cipher(tCrypto::make_crypto(eCL_OpenSSL, eKeyStoredPassword));
  unsigned char cipherText[kMaxStoredCipher + 16];
  int n = cipher->encrypt(reinterpret_cast<const unsigned char*>(sPassword.Str()), sPassword.Len(),
                          cipherText);
  if (n <= 0) {
    reportError(kEncryptText);
    return 0;
  }
  int ivLen = 0;
  // Fetched after encrypt, which makes a new IV on every call; an earlier one would not fit this
  // cipher text.
  const unsigned char* iv = cipher->getIV(ivLen);

  velmorix::tString record;
  record.SetLen(kHeader + ivLen + 4 + n);
  unsigned char* r = reinterpret_cast<unsigned char*>(record.Str());
  putLE32(r + kIvField, ivLen);
  std::memcpy(r + kHeader, iv, size_t(ivLen));
  putLE32(r + kHeader + ivLen, n);
  std::memcpy(r + kHeader + ivLen + 4, cipherText, size_t(n));
  // Comes last because it covers both lengths, the IV and the cipher text; the two checksum bytes
  // themselves are left out.
  unsigned sum = unsigned(checksum(r + 2, record.Len() - 2)) & 0xFFFF;
  r[0] = static_cast<unsigned char>(sum & 0xFF);
  r[1] = static_cast<unsigned char>(sum >> 8);

  tBase64().Encode64(record, sCypherText);
  return 1;
}

int ReadEncryptedPassword(const velmorix::tString& sCypherText, velmorix::tString& sPassword) {
  if (sCypherText.Len() == 0) {
    reportError(kEmptyText);
    sPassword = "";
    return 1;
  }
  velmorix::tString record;
  tBase64().Decode64(sCypherText, record);
  const unsigned char* r = reinterpret_cast<const unsigned char*>(record.Str());
  const int len = record.Len();

  // For a record under two bytes, 0x10000 is a value no 16-bit sum can equal, and r is not read.
  unsigned stored = len >= 2 ? unsigned(r[0]) | (unsigned(r[1]) << 8) : 0x10000;
  if (len < 2 || stored != (unsigned(checksum(r + 2, len - 2)) & 0xFFFF)) {
    reportError(kCrcText);
    return 0;
  }

  std::unique_ptr<tCrypto> cipher(tCrypto::make_crypto(eCL_OpenSSL, eKeyStoredPassword));
  // Lengths come from outside: check each against the record and the
  // buffers before anything is copied.
  int pos = kIvField;
  // Two zero bytes alone pass the checksum, as an empty range sums to 0; the -1 then makes the
  // next check refuse them.
  int ivLen = len - pos >= 4 ? getLE32(r + pos) : -1;
  pos += 4;
  if (ivLen != cipher->ivLength() || ivLen > len - pos) {
    reportError(kDecryptText);
    return 0;
  }
  const unsigned char* iv = r + pos;
  pos += ivLen;
  int n = len - pos >= 4 ? getLE32(r + pos) : -1;
  pos += 4;
  if (n <= 0 || n > kMaxStoredCipher || n > len - pos) {
    reportError(kDecryptText);
    return 0;
  }
  cipher->setIV(iv);
  Scratch clear(size_t(kMaxStoredCipher) + 16 + 1);
  int got = cipher->decrypt(r + pos, n, clear.bytes.get());
  if (got <= 0) {
    reportError(kDecryptText);
    return 0;
  }
  sPassword = reinterpret_cast<const char*>(clear.bytes.get());
  return 1;
}

void DecipherStoredPassword(const velmorix::tString& stored, velmorix::tString& clear) {
  if (stored.Len() >= 2 && stored.Str()[0] == '\\' && stored.Str()[1] == '\\') {
    velmorix::tString record = stored.Copy(2);
    clear = "";
    // Two backslashes with nothing behind them mean an empty password and skip the reader, which
    // would print an error for empty text.
    if (record.Len() > 0 && !ReadEncryptedPassword(record, clear)) clear = "";
    return;
  }
  velmorix::tString value;
  value.SetLen(stored.Len());
  std::memcpy(value.Str(), stored.Str(), size_t(stored.Len()));
  tCryptor(eKeyLegacyPassword).uncrypt(value.Str(), unsigned(value.Len()));
  clear = value;
}

// Null gives an empty text, and a text with fewer than two slashes comes back whole.
velmorix::tString EnvironmentDisplayName(const char* env) {
  if (!env) return velmorix::tString();
  const char* slash = strchr(env, '/');
  if (!slash) return velmorix::tString(env);
  const char* second = strchr(slash + 1, '/');
  if (!second) return velmorix::tString(env);
  return velmorix::tString(env, int(second - env) + 1);
}
