/*
 * Adapts zlib's one-call functions to 32-bit lengths: each wrapper hands with_widened a lambda
 * that makes the zlib call on the widened length.
 */
#include "lib_gzip/hvzlib.h"

#include <zlib.h>

namespace {

// zlib takes a uLongf, which may be wider than unsigned int, so a local copy is passed and stored
// back on failure too. It does not exceed the capacity given, so narrowing loses nothing.
template <class Fn>
int with_widened(unsigned int* destLen, Fn fn) {
  uLongf len = *destLen;
  int rc = fn(&len);
  *destLen = static_cast<unsigned int>(len);
  return rc;
}

}  // namespace

int hv_compress(char* dest, unsigned int* destLen, const char* source, unsigned int sourceLen) {
  return with_widened(destLen, [&](uLongf* len) {
    return compress(reinterpret_cast<Bytef*>(dest), len, reinterpret_cast<const Bytef*>(source), sourceLen);
  });
}

int hv_compress2(char* dest, unsigned int* destLen, const char* source, unsigned int sourceLen, int level) {
  return with_widened(destLen, [&](uLongf* len) {
    return compress2(reinterpret_cast<Bytef*>(dest), len, reinterpret_cast<const Bytef*>(source), sourceLen,
                     level);
  });
}

int hv_uncompress(char* dest, unsigned int* destLen, const char* source, unsigned int sourceLen) {
  return with_widened(destLen, [&](uLongf* len) {
    return uncompress(reinterpret_cast<Bytef*>(dest), len, reinterpret_cast<const Bytef*>(source), sourceLen);
  });
}
