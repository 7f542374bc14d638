// tAutoChar: a heap character buffer of a run-time size that frees itself.
// It remembers the source position of the code that created it and names
// that position when a checked operation finds an overrun. The storage is
// zero-filled when allocated, so a new buffer holds the empty C text; a
// buffer of size n holds at most n - 1 characters and the NUL. Not copyable.
// Checked failures are assertions and leave the buffer unchanged; memset,
// memcpy and the strcpy overload are unchecked (the caller keeps within size).
#pragma once

#include <cstddef>

#include "lib_base/mstypes.h"
#include "lib_base/zixmem.h"

class tAutoChar {
 public:
  tAutoChar(const char* afile, unsigned int aline);
  tAutoChar(int asize, const char* afile, unsigned int aline);
  ~tAutoChar();
  tAutoChar(const tAutoChar&) = delete;
  tAutoChar& operator=(const tAutoChar&) = delete;

  // New zero-filled storage of n bytes keeping the first min(old, n) bytes.
  void setSize(unsigned int n);
  // Frees the storage; the buffer is then empty with size 0.
  void Clear();
  unsigned int getSize() const { return size; }

  operator char*() { return buf; }
  operator void*() { return buf; }
  char& operator[](int p);

  void fillChar(char c);
  void memset(int c, size_t n);
  void memcpy(const void* src, size_t n);
  void Check(const char* /*afile*/, unsigned int /*aline*/) {}

  tAutoChar& strcat(const char* src);
  tAutoChar& operator<<(const char* src) { return strcat(src); }
  tAutoChar& operator<<(char c);
  tAutoChar& operator<<(const tAutoChar& other);
  // n characters of src (which need no terminator), or n copies of c: the
  // text is measured once, not once a character.
  tAutoChar& append(const char* src, size_t n);
  tAutoChar& append(size_t n, char c);
  tAutoChar& operator=(const char* src);
  void strncpy(const char* src, size_t count);

  ZIX_CLASS_ALLOC(ZIX_Mem_tAutoChar)

  char* buf;
  const char* file;
  msuint line;
  msuint size;

 private:
  [[noreturn]] void Overrun(const char* text) const;
  // The terminated place for n more characters at the end of the text.
  char* AppendPlace(size_t n);
};

char* strcat(tAutoChar& dst, const char* src);
char* strncpy(tAutoChar& dst, const char* src, size_t count);
// Unchecked: the caller guarantees the text fits. A null source asserts.
char* strcpy(tAutoChar& dst, const char* src);
void* memset(tAutoChar& dst, int c, size_t n);
void* memcpy(tAutoChar& dst, const void* src, size_t n);

// A buffer named `name` of `n` bytes created at this source position.
#define AUTOCHAR(name, n) tAutoChar name((n), __FILE__, __LINE__)
