/*
 * Keeps a heap buffer together with its size and treats it as C text: an append finds the end with
 * strlen, checks the room against size, then copies. Storage comes from setSize, directly or
 * through the sizing constructor, and must exist before text goes in. Failed bounds checks go to
 * Overrun, which reports the file and line given at construction.
 */
#include "lib_base/charbuf.h"

#include <cstdio>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

tAutoChar::tAutoChar(const char* afile, unsigned int aline)
    : buf(nullptr), file(afile), line(aline), size(0) {}

tAutoChar::tAutoChar(int asize, const char* afile, unsigned int aline)
    : buf(nullptr), file(afile), line(aline), size(0) {
  setSize(unsigned(asize));
}

tAutoChar::~tAutoChar() { Clear(); }

void tAutoChar::Overrun(const char* text) const {
  DoAssert(file ? file : __FILE__, line, msTr(text), false);
}

void tAutoChar::setSize(unsigned int n) {
  if (n == 0) ZIXFAIL("invalid AutoChar size");
  if (n == size && buf) return;
  // The new block is obtained before the old one is released, so an allocation that throws leaves
  // buf and size as they were.
  char* nb = static_cast<char*>(_zixmalloc(n, ZIX_Mem_AutoChar_buffer, __FILE__, __LINE__));
  if (buf) {
    ::memcpy(nb, buf, size < n ? size : n);
    _zixfree(buf, ZIX_Mem_AutoChar_buffer, __FILE__, __LINE__);
  }
  buf = nb;
  size = n;
}

void tAutoChar::Clear() {
  if (buf) _zixfree(buf, ZIX_Mem_AutoChar_buffer, __FILE__, __LINE__);
  buf = nullptr;
  size = 0;  // a size without storage would let the checks pass on nothing
}

char& tAutoChar::operator[](int p) {
  // The cast turns a negative index into a large one, -1 into 4294967295, so one comparison covers
  // both ends.
  if (unsigned(p) >= size) Overrun("tAutoChar out of bounds");
  return buf[p];
}

void tAutoChar::fillChar(char c) {
  if (buf) ::memset(buf, c, size);
}

void tAutoChar::memset(int c, size_t n) { ::memset(buf, c, n); }

void tAutoChar::memcpy(const void* src, size_t n) { ::memcpy(buf, src, n); }

tAutoChar& tAutoChar::strcat(const char* src) {
  if (!src) return *this;
  size_t have = buf ? strlen(buf) : 0;
  size_t add = strlen(src);
  // Equality is refused too, as the terminator needs a byte: with size 8 and "abc" held, 4 more
  // characters fit, 5 do not.
  if (have + add >= size) Overrun("tAutoChar Overrun on strcat");
  ::memcpy(buf + have, src, add + 1);
  return *this;
}

tAutoChar& tAutoChar::operator<<(char c) {
  char one[2] = {c, '\0'};
  return strcat(one);
}

// Sets the new terminator first; the caller must then fill exactly n bytes from the returned
// place, the first of them over the old terminator.
char* tAutoChar::AppendPlace(size_t n) {
  size_t have = buf ? strlen(buf) : 0;
  if (have + n >= size) Overrun("tAutoChar Overrun on append");
  buf[have + n] = '\0';
  return buf + have;
}

tAutoChar& tAutoChar::append(const char* src, size_t n) {
  if (n > 0) ::memcpy(AppendPlace(n), src, n);
  return *this;
}

tAutoChar& tAutoChar::append(size_t n, char c) {
  if (n > 0) ::memset(AppendPlace(n), c, n);
  return *this;
}

tAutoChar& tAutoChar::operator<<(const tAutoChar& other) {
  return strcat(other.buf ? other.buf : "");
}

tAutoChar& tAutoChar::operator=(const char* src) {
  if (!src) src = "";
  size_t n = strlen(src);
  // Even an empty text needs one byte, so assigning to a buffer without storage ends here.
  if (n >= size) Overrun("tAutoChar Overrun on assignment");
  ::memmove(buf, src, n + 1);
  return *this;
}

void tAutoChar::strncpy(const char* src, size_t count) {
  size_t have = buf ? strlen(buf) : 0;
  if (have + count > size) Overrun("tAutoChar Overrun on strncpy");
  if (count == 0) return;
  ::strncpy(buf, src ? src : "", count);
}

char* strcat(tAutoChar& dst, const char* src) { return dst.strcat(src).buf; }

char* strncpy(tAutoChar& dst, const char* src, size_t count) {
  dst.strncpy(src, count);
  return dst.buf;
}

char* strcpy(tAutoChar& dst, const char* src) {
  if (!src) DoAssert(__FILE__, __LINE__, nullptr, false);
  return ::strcpy(dst.buf, src);
}

void* memset(tAutoChar& dst, int c, size_t n) {
  dst.memset(c, n);
  return dst.buf;
}

void* memcpy(tAutoChar& dst, const void* src, size_t n) {
  dst.memcpy(src, n);
  return dst.buf;
}
