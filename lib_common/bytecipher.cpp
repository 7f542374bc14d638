#include "lib_common/bytecipher.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

tCryptor::tCryptor(unsigned klen, const char* key) : KeyCrypt(nullptr), KeyLen(0) {
  setKey(klen, key);
  if (!key) makekey();
}

tCryptor::tCryptor(eCryptoKeyKind kind) : KeyCrypt(nullptr), KeyLen(0) {
  tCryptoKey k(kind);
  setKey(unsigned(k.len()), k.data());
}

tCryptor::~tCryptor() {
  OPENSSL_cleanse(KeyCrypt, size_t(KeyLen));
  delete[] KeyCrypt;
}

void tCryptor::setKey(unsigned klen, const char* key) {
  // A zero-length key would never wrap; one zero byte is the identity key.
  if (klen == 0) klen = 1;
  KeyLen = int(klen);
  KeyCrypt = new char[klen]();
  if (key) std::memcpy(KeyCrypt, key, klen);
}

void tCryptor::makekey() {
  // A key derived from the clock could be guessed; draw it from the CSPRNG
  // and fall back to the C generator only when that fails.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(KeyCrypt), KeyLen) == 1) return;
  std::memset(KeyCrypt, 0, size_t(KeyLen));
  std::srand(unsigned(std::time(nullptr)));
  for (int i = 0; i < KeyLen; ++i) KeyCrypt[i] = char((std::rand() + 1) % 256);
}

template <class Op>
static void applyKey(const char* key, int keyLen, const char* text, unsigned len, char* To, Op op) {
  int kpos = 0;
  for (unsigned i = 0; i < len; ++i) {
    To[i] = char(op(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(key[kpos])));
    if (++kpos == keyLen) kpos = 0;
  }
}

void tCryptor::crypt(char* text, unsigned len, char* To) {
  applyKey(KeyCrypt, KeyLen, text, len, To ? To : text, [](unsigned char p, unsigned char k) {
    return static_cast<unsigned char>((p + k) & 0xFF) ^ k;
  });
}

void tCryptor::uncrypt(char* text, unsigned len, char* To) {
  applyKey(KeyCrypt, KeyLen, text, len, To ? To : text, [](unsigned char c, unsigned char k) {
    return static_cast<unsigned char>((c ^ k) - k);
  });
}

void tCryptor::rotateKey(short times) {
  for (unsigned short n = static_cast<unsigned short>(times); n > 0; --n) {
    char first = KeyCrypt[0];
    std::memmove(KeyCrypt, KeyCrypt + 1, size_t(KeyLen - 1));
    KeyCrypt[KeyLen - 1] = first;
  }
}
