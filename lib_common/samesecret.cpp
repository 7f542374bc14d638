/*
 * Hashes both strings first, so the comparison works on two 32-byte arrays whatever the input
 * lengths.
 */
#include "lib_common/samesecret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace {
std::array<unsigned char, 32> Digest(const std::string& s) {
  std::array<unsigned char, 32> d{};
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}
}  // namespace

bool SameSecret(const std::string& a, const std::string& b) {
  std::array<unsigned char, 32> x = Digest(a), y = Digest(b);
  const bool same = CRYPTO_memcmp(x.data(), y.data(), x.size()) == 0;
  // The result is already saved in same; OPENSSL_cleanse is used because a plain memset could be
  // optimized away.
  OPENSSL_cleanse(x.data(), x.size());
  OPENSSL_cleanse(y.data(), y.size());
  return same;
}
