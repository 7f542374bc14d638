// Symmetric cipher with an initialisation vector.
//
// tCrypto is the interface; tOpenSSL does AES-192-CBC with PKCS#7 padding
// through OpenSSL's EVP layer. encrypt() draws a fresh random IV on every
// call (read it with getIV afterwards); decrypt() uses the IV last set or
// made. The first failure sets hasError for good: later calls answer -1 and
// the owner must make a new cipher. One thread at a time per object.
#pragma once

#include <openssl/evp.h>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_common/cryptokeys.h"

enum CryptoLibs { eCL_OpenSSL = 0, eCL_Total = 1 };

class tCrypto {
 public:
  // For eCL_OpenSSL a new tOpenSSL owned by the caller; null for anything else.
  static tCrypto* make_crypto(CryptoLibs eCripto, const char* _key);
  // The same with the process-wide key of the given kind.
  static tCrypto* make_crypto(CryptoLibs eCripto, eCryptoKeyKind keyKind);

  explicit tCrypto(const char* _key);
  virtual ~tCrypto();
  tCrypto(const tCrypto&) = delete;
  tCrypto& operator=(const tCrypto&) = delete;

  virtual unsigned char* getIV(int& len) = 0;
  virtual void setIV(const unsigned char* newiv) = 0;
  // Returns the cipher length, or -1; ciphertext holds plaintext_len + 16 bytes.
  virtual int encrypt(const unsigned char* plaintext, int plaintext_len,
                      unsigned char* ciphertext) = 0;
  // Returns the clear length and writes a NUL after it, or -1; plaintext
  // holds ciphertext_len + 16 bytes.
  virtual int decrypt(const unsigned char* ciphertext, int ciphertext_len,
                      unsigned char* plaintext) = 0;

  bool failed() const { return hasError; }
  int ivLength() const { return lenIV; }

 protected:
  velmorix::tString key;
  velmorix::tString iv;
  msboolean hasError;
  int lenIV;
};

class tOpenSSL : public tCrypto {
 public:
  // A key shorter than the cipher's 24 bytes leaves the object failed.
  explicit tOpenSSL(const char* _key);

  unsigned char* getIV(int& len) override;
  void setIV(const unsigned char* newiv) override;
  int encrypt(const unsigned char* plaintext, int plaintext_len,
              unsigned char* ciphertext) override;
  int decrypt(const unsigned char* ciphertext, int ciphertext_len,
              unsigned char* plaintext) override;

 private:
  const EVP_CIPHER* enc;
};

// Legacy OpenSSL thread-support table. OpenSSL 3 locks on its own and never
// calls these; they stay so that setup and cleanup remain valid calls.
void ssl_callback_setup();
void ssl_callback_cleanup();
unsigned long ssl_thread_id();
void ssl_locking_callback(int mode, int type, char* file, int line);
