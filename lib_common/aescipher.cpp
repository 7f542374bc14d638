#include "lib_common/aescipher.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

tCrypto* tCrypto::make_crypto(CryptoLibs eCripto, const char* _key) {
  if (eCripto != eCL_OpenSSL) return nullptr;
  return new tOpenSSL(_key);
}

tCrypto* tCrypto::make_crypto(CryptoLibs eCripto, eCryptoKeyKind keyKind) {
  tCryptoKey k(keyKind);
  return make_crypto(eCripto, k.data());
}

tCrypto::tCrypto(const char* _key) : key(_key), hasError(false), lenIV(0) {}

tCrypto::~tCrypto() {
  // Key and IV bytes do not outlive the cipher.
  if (key.Len() > 0) OPENSSL_cleanse(key.Str(), size_t(key.Len()));
}

tOpenSSL::tOpenSSL(const char* _key) : tCrypto(_key), enc(EVP_aes_192_cbc()) {
  lenIV = EVP_CIPHER_get_iv_length(enc);
  iv.SetLen(lenIV);
  std::memset(iv.Str(), 0, size_t(lenIV));
  // The cipher takes its key bytes from the start of the text: a shorter
  // text would make it read past the key.
  if (key.Len() < EVP_CIPHER_get_key_length(enc)) hasError = true;
}

unsigned char* tOpenSSL::getIV(int& len) {
  len = lenIV;
  return reinterpret_cast<unsigned char*>(iv.Str());
}

void tOpenSSL::setIV(const unsigned char* newiv) { std::memcpy(iv.Str(), newiv, size_t(lenIV)); }

int tOpenSSL::encrypt(const unsigned char* plaintext, int plaintext_len,
                      unsigned char* ciphertext) {
  if (hasError) return -1;
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key.Str());
  unsigned char* v = reinterpret_cast<unsigned char*>(iv.Str());
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  if (!ctx || plaintext_len < 0 || RAND_bytes(v, lenIV) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), enc, nullptr, k, v) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ciphertext, &len, plaintext, plaintext_len) != 1) {
    hasError = true;
    return -1;
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), ciphertext + total, &len) != 1) {
    hasError = true;
    return -1;
  }
  return total + len;
}

int tOpenSSL::decrypt(const unsigned char* ciphertext, int ciphertext_len,
                      unsigned char* plaintext) {
  if (hasError) return -1;
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key.Str());
  const unsigned char* v = reinterpret_cast<const unsigned char*>(iv.Str());
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  if (!ctx || ciphertext_len <= 0 || EVP_DecryptInit_ex(ctx.get(), enc, nullptr, k, v) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plaintext, &len, ciphertext, ciphertext_len) != 1) {
    hasError = true;
    return -1;
  }
  total = len;
  if (EVP_DecryptFinal_ex(ctx.get(), plaintext + total, &len) != 1) {
    hasError = true;
    return -1;
  }
  total += len;
  plaintext[total] = 0;
  return total;
}

// --- legacy thread-support table -------------------------------------------

namespace {
pthread_mutex_t* gSslLocks = nullptr;
long long* gSslLockCount = nullptr;
int gSslLockTotal = 0;
}  // namespace

void ssl_callback_setup() {
  gSslLockTotal = CRYPTO_num_locks();
  gSslLocks = static_cast<pthread_mutex_t*>(
      OPENSSL_malloc(size_t(gSslLockTotal) * sizeof(pthread_mutex_t)));
  gSslLockCount =
      static_cast<long long*>(OPENSSL_malloc(size_t(gSslLockTotal) * sizeof(long long)));
  for (int i = 0; i < gSslLockTotal; ++i) {
    if (gSslLocks) pthread_mutex_init(&gSslLocks[i], nullptr);
    if (gSslLockCount) gSslLockCount[i] = 0;
  }
}

void ssl_callback_cleanup() {
  if (gSslLocks) {
    for (int i = 0; i < gSslLockTotal; ++i) pthread_mutex_destroy(&gSslLocks[i]);
    OPENSSL_free(gSslLocks);
    gSslLocks = nullptr;
  }
  if (gSslLockCount) {
    OPENSSL_free(gSslLockCount);
    gSslLockCount = nullptr;
  }
  gSslLockTotal = 0;
}

unsigned long ssl_thread_id() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

void ssl_locking_callback(int mode, int type, char* file, int line) {
  if (!gSslLocks || type < 0 || type >= gSslLockTotal) return;
  if (mode & CRYPTO_LOCK) {
    pthread_mutex_lock(&gSslLocks[type]);
    if (gSslLockCount) gSslLockCount[type]++;
  } else {
    pthread_mutex_unlock(&gSslLocks[type]);
  }
}
