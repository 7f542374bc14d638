// velmorix::tString, the text value of the whole system.
//
// A reference-counted string with copy-on-write: copies share one heap body
// (tStrRef); every operation of the class that changes the text first gives
// the string a private body with enough room (Unlink(int)). Lengths count
// bytes, NUL bytes inside the text included, and a NUL always follows the
// last byte. Capacities are multiples of 16 and grow only to what an
// operation needs. The counts are atomic, as a shared pointer's: strings
// that share a body may be copied, changed and dropped on different threads
// at once (getters hand out copies under a lock that their callers drop
// outside it). One string object used from two threads still needs a lock.
//
// Str() and operator[] give direct access to a possibly shared body: write
// through them only after SetSize/SetLen made the body private with room.
//
// Failures (index out of range, size over this thread's glbMaxStringSize,
// ...) are assertions: a tAssertException* is thrown and the string is left
// unchanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include "lib_base/mstypes.h"
#include "lib_base/zixmem.h"

// Largest capacity a body may get on this thread while a string grows.
// Every thread starts with 1 MiB + 1024.
extern thread_local int glbMaxStringSize;
constexpr int kDefaultMaxStringSize = 1048576 + 1024;
// Raises this thread's limit to mib * 1 MiB + 1024 when that is larger.
void RaiseMaxStringSize(int mib);

namespace velmorix {

// Body: header and characters in one block of the accounted allocator.
struct tStrRef {
  msint size;   // capacity in bytes (text + NUL)
  msint len;    // text length in bytes
  std::atomic<msint> nrefs;  // strings using this body

  char* Body() { return reinterpret_cast<char*>(this + 1); }
  const char* Body() const { return reinterpret_cast<const char*>(this + 1); }

  static tStrRef* Alloc(int size, int alen, const char* apstr);
  static void FreeRef(tStrRef* ref);
  void Init(int alen, int asize, const char* apstr);

  // The one shared empty body: size 1, len 0, never counted, freed or written.
  static tStrRef& nullref;
};

class tString {
 public:
  tString();
  // asize <= 0: empty. Else a body for asize bytes; with a fill character the
  // text is asize - 1 copies of it.
  explicit tString(int asize, char ch = '\0');
  tString(const char* apstr);
  tString(const char* apstr, int asize);
  tString(const tString& other);
  virtual ~tString();

  tString& operator=(const tString& other);
  tString& createCopy(const tString& other);
  tString& operator=(const char* astr);

  // Rebinds the string to `astrz`, releasing its own body.
  void Unlink(tStrRef& astrz);
  void mpCleanUp();
  // Makes the body private with room for `_size` bytes (text + NUL).
  void Unlink(int _size);

  int SetSize(int asize);
  int SetLen(int alen);
  void _SetLen(int alen);
  int AdjLen();
  int Len() const { return ref->len; }
  int Size() const { return ref->size; }
  char* Str() { return ref->Body(); }
  const char* Str() const { return ref->Body(); }
  operator const char*() const { return ref->Body(); }
  char& operator[](int i);
  char operator[](int i) const;

  tString& Concat(const char* ains, int alen = 0);
  tString& Concat(const tString& other);
  tString& operator<<(const char* s);
  tString& operator<<(const tString& s);
  tString& operator<<(char c);
  tString& operator+=(const char* s);
  tString& operator+=(const tString& s);
  tString& operator+=(char c);
  tString& ConcatXml(const tString& s);
  tString& ConcatXml(const char* s, int alen = 0);
  tString& FillWith_S(char chr, int howLong);
  tString& FillWith(char chr, int howLong);

  int Pos(char ch, int astart = 0) const;
  int Pos(const char* str, int astart = 0) const;
  int RPos(char ch) const;
  tString Copy(int apos) const;
  tString Copy(int apos, int alen) const;
  tString operator()(int apos) const { return Copy(apos); }
  tString operator()(int apos, int alen) const { return Copy(apos, alen); }
  tString& GetSubStr(const tString& astr, int apos, int alen);
  bool IsEmptyString() const;
  // Whether s is this text, byte for byte (a NUL inside this text never
  // matches), by its kept length: strlen and memcmp cost the same wherever
  // the two lie, strcmp costs several times more when either lies near the
  // end of a page.
  bool SameText(const char* s) const {
    const size_t n = size_t(Len());
    return std::strlen(s) == n && std::memcmp(Str(), s, n) == 0;
  }

  tString& Remove(int apos, int alen = 0);
  tString& Insert(int apos, const char* ains, int alen = 0);
  tString& Insert(int apos, const tString& ains);
  tString& Move(int apos, const char* ains, int alen = 0);
  tString& FillChar(char ach, int alen = 0);
  tString& StrTran(const char* cSearch, const char* cReplace);
  void Replace(const char* findStr, const char* replaceStr);
  void Replace(tString findStr, tString replaceStr);
  void Replace(char findChar, char replaceChar);
  tString& Upper();
  tString& Lower();
  tString& RTrim();
  tString& LTrim();
  tString& Trim();
  // Replaces the text by the formatted output (at most 10,239 characters).
  tString& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // New string: a private copy of this text with astr appended.
  tString operator+(const char* astr) const;

  ZIX_CLASS_ALLOC(ZIX_Mem_tString)

  tStrRef* ref;
  msboolean isConstant;

 private:
  void Release();
  void Bind(tStrRef* r);
  tString& ConcatRaw(const char* bytes, int n);
  tString& InsertRaw(int apos, const char* bytes, int n);
};

int scmp(const char* a, const char* b);
int _stricmp(const char* a, const char* b);
char* _strupr(char* s);
char* _strlwr(char* s);

bool operator==(const tString& a, const char* b);
bool operator==(const tString& a, const tString& b);
bool operator!=(const tString& a, const char* b);
bool operator!=(const tString& a, const tString& b);
bool operator<(const tString& a, const tString& b);
bool operator==(const char* a, const tString& b);
bool operator!=(const char* a, const tString& b);
tString operator+(const char* astr, const tString& astrz);

}  // namespace velmorix

velmorix::tString itostrz(int i);
// strtok_r semantics.
char* msstrtok(char* strToken, const char* strDelimit, char** last);
