// Comparing a secret a peer typed with the stored one in time that depends
// neither on where they differ nor on their lengths: both are reduced to
// SHA-256 digests first, compared with CRYPTO_memcmp, and wiped.
#pragma once

#include <string>

// Whether a and b are equal.
bool SameSecret(const std::string& a, const std::string& b);
