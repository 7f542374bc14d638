// tCryptor: the system's byte cipher with a repeating key.
//
// Each byte p becomes ((p + k) mod 256) XOR k, with k the next key byte; the
// key position starts at the first byte on every call. Zero stays zero and
// nothing else becomes zero, so an enciphered C text keeps its length.
// It guards legacy ini passwords and the connection handshake; it is not a
// strong cipher. One object per thread at a time.
#pragma once

#include "lib_common/cryptokeys.h"

class tCryptor {
 public:
  // Copies klen key bytes; a null key makes a random key of klen bytes.
  tCryptor(unsigned klen, const char* key);
  // Uses the process-wide key of that kind (see cryptokeys.h).
  explicit tCryptor(eCryptoKeyKind kind);
  virtual ~tCryptor();
  tCryptor(const tCryptor&) = delete;
  tCryptor& operator=(const tCryptor&) = delete;

  // Enciphers len bytes of text into To, or in place when To is null.
  void crypt(char* text, unsigned len, char* To = nullptr);
  // Reverses crypt with the same key.
  void uncrypt(char* text, unsigned len, char* To = nullptr);
  // Rotates the key left by one byte, times times (a 16-bit unsigned count).
  void rotateKey(short times);

  const char* getKey() const { return KeyCrypt; }
  int keyLen() const { return KeyLen; }

 private:
  void makekey();
  void setKey(unsigned klen, const char* key);

  char* KeyCrypt;
  int KeyLen;
};
