/*
 * Implements a reference-counted byte string that copies its text when it is about to change;
 * header and characters share one allocated block. Copying a tString just adds a holder to the
 * body. Methods that change the text first call Unlink(n), which leaves this string with a private
 * body of at least n bytes, and fetch the body pointer after that, since the body may have moved.
 * Default-made and cleared strings share the static nullref body, which is neither counted nor
 * freed. Lengths leave out the terminating NUL, capacities include it.
 */
#include "lib_base/tstring.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib_base/charbuf.h"
#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

// Each thread has its own limit, so raising it in one thread leaves the others as they were.
thread_local int glbMaxStringSize = kDefaultMaxStringSize;

void RaiseMaxStringSize(int mib) {
  // Computed in 64 bits because the product can exceed int: 2 gives 2098176, while 2048 gives
  // 2147484672 and is cut to INT_MAX. A value below the present limit changes nothing.
  long long v = (long long)mib * 1048576LL + 1024;
  if (v > INT_MAX) v = INT_MAX;
  if (v > glbMaxStringSize) glbMaxStringSize = int(v);
}

namespace velmorix {

namespace {

struct NullBody {
  tStrRef hdr;
  char zero[4];
};
// Constant-initialised, so it exists before any static constructor runs.
constinit NullBody gNullBody = {{1, 0, 1}, {0, 0, 0, 0}};

// Capacity that an operation needing n bytes gets: n rounded up to 16
// (16 for n = 0), checked against this thread's limit.
int CheckedCapacity(long long n) {
  // Division truncates toward zero, so n = 0 gives (-1)/16 + 1 = 1 block; 16 stays 16 and 17
  // becomes 32. A negative n becomes -1 so that the next test refuses it. The limit applies to the
  // rounded value.
  long long c = n < 0 ? -1 : ((n - 1) / 16 + 1) * 16;
  if (c < 0 || c > INT_MAX || c > glbMaxStringSize) ZIXFAIL("String size overflow!");
  return int(c);
}

// The same rounding without the thread's limit, for bodies made by FromBytes and by the
// constructor that merely reserves room. n must be such that the result fits an int.
int RawCapacity(long long n) { return int(((n - 1) / 16 + 1) * 16); }

}  // namespace

tStrRef& tStrRef::nullref = gNullBody.hdr;

// size is the room for text and NUL, so alen must stay below it; the header comes on top. The new
// body starts with a count of one that belongs to the caller, who stores the pointer directly
// instead of through Bind(), which would count it twice.
tStrRef* tStrRef::Alloc(int size, int alen, const char* apstr) {
  void* block = _zixmalloc(sizeof(tStrRef) + size_t(size), ZIX_Mem_StringBuffer, __FILE__, __LINE__);
  tStrRef* r = new (block) tStrRef;
  r->Init(alen, size, apstr);
  return r;
}

void tStrRef::Init(int alen, int asize, const char* apstr) {
  nrefs.store(1, std::memory_order_relaxed);
  len = alen;
  size = asize;
  if (apstr && alen > 0) memcpy(Body(), apstr, size_t(alen));
  Body()[alen] = '\0';
}

void tStrRef::FreeRef(tStrRef* r) { _zixfree(r, ZIX_Mem_StringBuffer, __FILE__, __LINE__); }

// ---- construction and release ----

tString::tString() : ref(&tStrRef::nullref), isConstant(false) {}

tString::tString(int asize, char ch) : ref(&tStrRef::nullref), isConstant(false) {
  if (asize <= 0) return;
  // asize counts the NUL, so (5, 'x') makes "xxxx". The rounding works on asize + 1: 14 gives 16
  // bytes, 15 already gives 32. With ch = 0 the room is reserved and the text stays empty.
  ref = tStrRef::Alloc(((asize + 1) / 16 + 1) * 16, 0, nullptr);
  if (ch) {
    memset(ref->Body(), ch, size_t(asize - 1));
    ref->len = asize - 1;
    ref->Body()[ref->len] = '\0';
  }
}

tString::tString(const char* apstr) : ref(&tStrRef::nullref), isConstant(false) {
  if (!apstr) return;
  size_t n = strlen(apstr);
  // n / 16 + 1 blocks leave at least one byte for the NUL: 15 characters take 16 bytes, 16 take
  // 32.
  long long c = ((long long)n / 16 + 1) * 16;
  if (c > INT_MAX || (size_t)c <= n) DoAssert(__FILE__, __LINE__, nullptr, false);
  ref = tStrRef::Alloc(int(c), int(n), apstr);
}

tString::tString(const char* apstr, int asize) : ref(&tStrRef::nullref), isConstant(false) {
  if (apstr) {
    size_t n = strlen(apstr);
    long long c = ((long long)n / 16 + 1) * 16;
    if (c > INT_MAX) DoAssert(__FILE__, __LINE__, nullptr, false);
    // asize includes the NUL: ("hello", 3) keeps "he". The capacity still follows the full text,
    // and apstr must be NUL-terminated even when asize is small, because strlen runs first.
    long long keep = (long long)asize - 1;
    if (keep > (long long)n) keep = (long long)n;
    if (keep < 0) keep = 0;
    ref = tStrRef::Alloc(int(c), int(keep), apstr);
  } else if (asize > 0) {
    ref = tStrRef::Alloc(RawCapacity(asize), 0, nullptr);
  }
}

tString::tString(const tString& other) : ref(&tStrRef::nullref), isConstant(false) {
  Bind(other.ref);
}

tString::~tString() {
  if (ref) Release();
  ref = nullptr;
}

// Overwrites ref without releasing what it held, so the old body must be the null body or already
// released.
void tString::Bind(tStrRef* r) {
  ref = r;
  if (r != &tStrRef::nullref) r->nrefs.fetch_add(1, std::memory_order_relaxed);
}

// The last holder frees the body, after every other holder's last read of
// it (release, then acquire). A count of one is this string's alone: no
// other string can take the body from it meanwhile.
void tString::Release() {
  if (ref == &tStrRef::nullref) return;
  if (ref->nrefs.load(std::memory_order_acquire) == 1 || ref->nrefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    tStrRef::FreeRef(ref);
}

tString& tString::operator=(const tString& other) { return createCopy(other); }

tString& tString::createCopy(const tString& other) {
  if (this == &other) return *this;
  tStrRef* r = other.ref;
  // The new body gets its holder before the old one is let go, so when both strings already share
  // a body its count ends where it began.
  if (r != &tStrRef::nullref) r->nrefs.fetch_add(1, std::memory_order_relaxed);
  Release();
  ref = r;
  return *this;
}

tString& tString::operator=(const char* astr) {
  if (!astr || !*astr) {
    Unlink(tStrRef::nullref);
    return *this;
  }
  size_t n = strlen(astr);
  if (n >= size_t(INT_MAX)) ZIXFAIL("String size overflow!");
  // astr may lie inside our own body: a shared body survives Unlink (its
  // other holder keeps it), a private one is large enough and stays put.
  Unlink(int(n) + 1);
  // Source and target can overlap, as in s = s.Str() + 2, which memcpy would not allow.
  memmove(ref->Body(), astr, n + 1);
  ref->len = int(n);
  return *this;
}

void tString::Unlink(tStrRef& astrz) {
  if (isConstant) ZIXFAIL("Cannot update a constant string");
  // Without this return, a body held by this string alone would be freed by Release() and then
  // bound again.
  if (&astrz == ref) return;
  Release();
  Bind(&astrz);
}

void tString::mpCleanUp() {
  // A null ref cannot go through Unlink(), whose Release() would read the count behind it.
  if (!ref)
    ref = &tStrRef::nullref;
  else
    Unlink(tStrRef::nullref);
}

// Makes the body private with room for n bytes. A private body that is large enough stays where it
// is; in the other cases pointers into the old body must not be used for this string any more.
void tString::Unlink(int n) {
  if (ref == &tStrRef::nullref) {
    ref = tStrRef::Alloc(CheckedCapacity(n), 0, nullptr);
  } else if (ref->nrefs.load(std::memory_order_acquire) >= 2) {
    int c = CheckedCapacity(n);
    // A shared text longer than the new room is cut: 40 characters with n = 10 give a 16-byte body
    // holding 15. Callers that need the whole text therefore pass at least the present length + 1,
    // even when they are about to shorten it.
    int keep = ref->len < c - 1 ? ref->len : c - 1;
    tStrRef* nr = tStrRef::Alloc(c, keep, ref->Body());
    Release();  // the other holders may have let go meanwhile
    ref = nr;
  } else if (ref->size < n) {
    int c = CheckedCapacity(n);
    tStrRef* nr = tStrRef::Alloc(c, ref->len, ref->Body());
    tStrRef::FreeRef(ref);
    ref = nr;
  }
}

// ---- room and length ----

int tString::SetSize(int asize) {
  Unlink(asize);
  return ref->size;
}

int tString::SetLen(int alen) {
  if (alen < 0) DoAssert(__FILE__, __LINE__, nullptr, false);
  // One byte more for the NUL. When the text grows, the added characters are whatever the body
  // holds there, so the caller has to fill them.
  Unlink(alen + 1);
  _SetLen(alen);
  return alen;
}

// Checks neither room nor sharing: the body must already be private and hold alen + 1 bytes.
void tString::_SetLen(int alen) {
  if (ref == &tStrRef::nullref) return;  // the shared empty body is never written
  ref->len = alen;
  ref->Body()[alen] = '\0';
}

// For use after the characters were written through Str(): the length is taken anew from the first
// NUL.
int tString::AdjLen() { return SetLen(int(strlen(Str()))); }

char& tString::operator[](int i) {
  if (i < 0 || i >= ref->len) ZIXFAIL("string index out of bounds");
  return ref->Body()[i];
}

char tString::operator[](int i) const {
  // i equal to the length is refused too, so the terminating NUL cannot be read by index.
  if (i < 0 || i >= ref->len) ZIXFAIL("string index out of bounds");
  return ref->Body()[i];
}

// ---- appending ----

namespace {
// Compares addresses as integers, because ordering pointers into unrelated objects is unspecified.
// The range is the whole capacity, not just the text.
bool PointsInto(const tStrRef* r, const char* p) {
  uintptr_t b = reinterpret_cast<uintptr_t>(r->Body());
  uintptr_t q = reinterpret_cast<uintptr_t>(p);
  return q >= b && q < b + uintptr_t(r->size);
}
}  // namespace

tString& tString::ConcatRaw(const char* bytes, int n) {
  bool inside = PointsInto(ref, bytes);
  // Taken before Unlink(), which may free the body. Appending a 12-character string to itself in a
  // 16-byte body needs 25 bytes: the text moves to a 32-byte body, and bytes is set again from the
  // offset.
  ptrdiff_t off = bytes - ref->Body();
  long long need = (long long)ref->len + n + 1;
  if (need > INT_MAX) ZIXFAIL("String size overflow!");
  Unlink(int(need));
  if (inside) bytes = ref->Body() + off;  // our own text, possibly moved
  memmove(ref->Body() + ref->len, bytes, size_t(n));
  ref->len += n;
  ref->Body()[ref->len] = '\0';
  return *this;
}

tString& tString::Concat(const char* ains, int alen) {
  if (!ains) return *this;
  // Zero means "up to the NUL". A positive alen is trusted without looking for a NUL, so ains must
  // have that many bytes; a negative one appends nothing.
  if (alen == 0) alen = int(strlen(ains));
  if (alen <= 0) return *this;
  return ConcatRaw(ains, alen);
}

tString& tString::Concat(const tString& other) {
  if (other.Len() == 0) return *this;
  return ConcatRaw(other.Str(), other.Len());
}

tString& tString::operator<<(const char* s) { return Concat(s); }
tString& tString::operator<<(const tString& s) { return Concat(s); }
tString& tString::operator+=(const char* s) { return Concat(s); }
tString& tString::operator+=(const tString& s) { return Concat(s); }
tString& tString::operator+=(char c) { return *this << c; }

tString& tString::operator<<(char c) {
  // A private body with room for the character and the NUL is written directly. In 16 bytes,
  // length 14 still fits; length 15 asks for 17 and gets 32. Growth goes to the next multiple of
  // 16 rather than doubling, so SetSize() beforehand saves copying in long loops.
  if (ref == &tStrRef::nullref || ref->nrefs.load(std::memory_order_acquire) > 1 || ref->len + 1 >= ref->size) {
    if (ref->len >= INT_MAX - 2) ZIXFAIL("String size overflow!");
    Unlink(ref->len + 2);
  }
  ref->Body()[ref->len++] = c;
  ref->Body()[ref->len] = '\0';
  return *this;
}

namespace {
const char* XmlEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    default: return nullptr;
  }
}

// Escaped copy of n bytes, made before anything is appended so that a string
// may be appended to itself.
tString XmlEscaped(const char* s, int n) {
  // The first pass measures and the second writes, so one allocation is enough: "a<b" needs 1 + 4
  // + 1 = 6 bytes plus the NUL.
  long long need = 0;
  for (int i = 0; i < n; ++i) {
    const char* e = XmlEntity(s[i]);
    need += e ? (long long)strlen(e) : 1;
  }
  tString out;
  if (need == 0) return out;
  if (need >= INT_MAX) ZIXFAIL("String size overflow!");
  out.SetSize(int(need) + 1);
  char* d = out.Str();
  for (int i = 0; i < n; ++i) {
    if (const char* e = XmlEntity(s[i])) {
      size_t el = strlen(e);
      memcpy(d, e, el);
      d += el;
    } else {
      *d++ = s[i];
    }
  }
  // The characters were written behind the string's back; this sets the length and the NUL to
  // match.
  out._SetLen(int(need));
  return out;
}
}  // namespace

tString& tString::ConcatXml(const tString& s) { return Concat(XmlEscaped(s.Str(), s.Len())); }

tString& tString::ConcatXml(const char* s, int) {
  if (!s) return *this;
  return Concat(XmlEscaped(s, int(strlen(s))));
}

tString& tString::FillWith_S(char chr, int howLong) {
  if (howLong <= 0) return *this;
  // Equality already means there is no room for the NUL. With length 10 in 16 bytes, 5 more fit; 6
  // asks for 22 bytes and gets 32.
  if (howLong >= ref->size - ref->len) {
    if ((long long)howLong + ref->size > INT_MAX) ZIXFAIL("String size overflow!");
    SetSize(howLong + ref->size);
  } else {
    Unlink(ref->len + howLong + 1);
  }
  return FillWith(chr, howLong);
}

// Checks nothing: the body must be private and have room for howLong more characters and the NUL,
// as FillWith_S arranges.
tString& tString::FillWith(char chr, int howLong) {
  char* b = ref->Body();
  b[ref->len + howLong] = '\0';
  for (int i = 0; i < howLong; ++i) b[ref->len++] = chr;
  return *this;
}

// ---- searching ----

int tString::Pos(char ch, int astart) const {
  if (astart < 0) astart = 0;
  if (astart > ref->len) return -1;
  // Searches by length and so looks past an embedded NUL; the text search below uses strstr and
  // stops at the first one.
  const void* p = memchr(ref->Body() + astart, (unsigned char)ch, size_t(ref->len - astart));
  return p ? int(static_cast<const char*>(p) - ref->Body()) : -1;
}

int tString::Pos(const char* str, int astart) const {
  if (!str) return -1;
  if (astart < 0) astart = 0;
  if (astart >= ref->len) return -1;
  const char* p = strstr(ref->Body() + astart, str);
  return p ? int(p - ref->Body()) : -1;
}

int tString::RPos(char ch) const {
  for (int i = ref->len - 1; i >= 0; --i)
    if (ref->Body()[i] == ch) return i;
  return -1;
}

namespace {
// A new string of n bytes in a body of its own.
tString FromBytes(const char* bytes, int n) {
  tString s;
  // The fresh string holds the uncounted null body, so ref can be replaced without a release.
  s.ref = tStrRef::Alloc(RawCapacity((long long)n + 1), n, bytes);
  return s;
}
}  // namespace

tString tString::Copy(int apos) const {
  if (apos < 0) ZIXFAIL("invalid apos on tString::Copy()");
  if (apos > ref->len) ZIXFAIL("invalid nb on tString::Copy()");
  return FromBytes(ref->Body() + apos, ref->len - apos);
}

tString tString::Copy(int apos, int alen) const {
  if (apos < 0) ZIXFAIL("invalid apos on tString::Copy()");
  // A length past the end is shortened: "hello" from 3 with 10 gives "lo". A position beyond the
  // end makes alen negative here and fails in the next test.
  if (alen > ref->len - apos) alen = ref->len - apos;
  if (alen < 0) ZIXFAIL("invalid len on tString::Copy()");
  return FromBytes(ref->Body() + apos, alen);
}

tString& tString::GetSubStr(const tString& astr, int apos, int alen) {
  if (apos < 0) ZIXFAIL("invalid pos on tString::GetSubStr()");
  if (alen > astr.Len() - apos) alen = astr.Len() - apos;
  if (alen < 0) ZIXFAIL("invalid len on tString::GetSubStr()");
  // Taken before our body changes: astr may be this string or share its body.
  tString part = FromBytes(astr.Str() + apos, alen);
  // Both strings share the new body until part is destroyed, which leaves it to this string alone.
  return createCopy(part);
}

// A text of spaces counts as empty; tabs and other blanks do not.
bool tString::IsEmptyString() const {
  for (int i = 0; i < ref->len; ++i)
    if (ref->Body()[i] != ' ') return false;
  return true;
}

// ---- changing in place ----

tString& tString::Remove(int apos, int alen) {
  if (apos < 0 || apos > ref->len) return *this;
  // Zero means "to the end of the text", not "nothing".
  if (alen == 0) alen = ref->len - apos;
  if (alen <= 0) return *this;
  Unlink(ref->len + 1);
  char* b = ref->Body();
  if (apos + (long long)alen < ref->len) {
    // The extra byte carries the NUL along: removing 2 at 1 from "abcdef" moves 4 bytes, "def" and
    // the NUL, and leaves "adef".
    memmove(b + apos, b + apos + alen, size_t(ref->len - apos - alen + 1));
    ref->len -= alen;
  } else {
    ref->len = apos;
    b[apos] = '\0';
  }
  return *this;
}

// Relies on its callers for apos between 0 and the length and for n above 0.
tString& tString::InsertRaw(int apos, const char* bytes, int n) {
  tString keep;
  if (PointsInto(ref, bytes)) {  // inserting our own text: take it as it is now
    keep = FromBytes(bytes, n);
    bytes = keep.Str();
  }
  long long need = (long long)ref->len + n + 1;
  if (need > INT_MAX) ZIXFAIL("String size overflow!");
  Unlink(int(need));
  char* b = ref->Body();
  // Opens the gap from the end, NUL included: "abcd" with "XY" at 1 moves 4 bytes from 1 to 3 and
  // becomes "aXYbcd".
  memmove(b + apos + n, b + apos, size_t(ref->len - apos + 1));
  memcpy(b + apos, bytes, size_t(n));
  ref->len += n;
  return *this;
}

tString& tString::Insert(int apos, const char* ains, int alen) {
  if (!ains) return *this;
  if (alen == 0) alen = int(strlen(ains));
  if (alen <= 0 || apos < 0 || apos > ref->len) return *this;
  return InsertRaw(apos, ains, alen);
}

tString& tString::Insert(int apos, const tString& ains) {
  if (ains.Len() == 0 || apos < 0 || apos > ref->len) return *this;
  return InsertRaw(apos, ains.Str(), ains.Len());
}

tString& tString::Move(int apos, const char* ains, int alen) {
  if (!ains || apos < 0 || apos >= ref->size) return *this;
  if (alen == 0) alen = int(strlen(ains));
  // Overwrites in place and never grows: what would pass the capacity, less one byte for the NUL,
  // is dropped. "abcdef" with "XY" at 2 becomes "abXYef".
  if (alen > ref->size - 1 - apos) alen = ref->size - 1 - apos;
  if (alen <= 0) return *this;
  Unlink(ref->size);
  memmove(ref->Body() + apos, ains, size_t(alen));
  ref->Body()[ref->len] = '\0';  // the text keeps its length and terminator
  return *this;
}

tString& tString::FillChar(char ach, int alen) {
  // Zero fills the whole capacity but the last byte, so a 16-byte body gets 15 characters. A count
  // that leaves no room for the NUL changes nothing.
  if (alen == 0) alen = ref->size - 1;
  if (alen <= 0 || alen >= ref->size) return *this;
  Unlink(ref->size);
  memset(ref->Body(), ach, size_t(alen));
  ref->len = ach ? alen : 0;
  ref->Body()[ref->len] = '\0';
  return *this;
}

tString& tString::StrTran(const char* cSearch, const char* cReplace) {
  if (!cSearch || !cReplace) return *this;
  tString s1, s2;  // arguments inside our own body would move under us
  if (PointsInto(ref, cSearch)) cSearch = (s1 = cSearch).Str();
  if (PointsInto(ref, cReplace)) cReplace = (s2 = cReplace).Str();
  int sl = int(strlen(cSearch));
  int rl = int(strlen(cReplace));
  int start = 0;
  int q;
  while ((q = Pos(cSearch, start)) >= 0) {
    Remove(q, sl);
    Insert(q, cReplace, 0);
    // Resumes behind the inserted text, so replacing "a" by "aa" does not match its own output and
    // loop forever.
    start = q + rl;
  }
  return *this;
}

void tString::Replace(const char* findStr, const char* replaceStr) {
  if (!findStr || !replaceStr) return;
  size_t fl = strlen(findStr);
  if (fl == 0) {
    msprintf("[FATAL] %s", msTr("Invalid find string size"));
    return;
  }
  tString s1, s2;  // arguments inside our own body would move under us
  if (PointsInto(ref, findStr)) findStr = (s1 = findStr).Str();
  if (PointsInto(ref, replaceStr)) replaceStr = (s2 = replaceStr).Str();
  size_t rl = strlen(replaceStr);
  long long g = (long long)rl - (long long)fl;
  // When the text does not grow, its present length is room enough. Looking for a match first lets
  // a string without one keep sharing its body.
  if (g < 1) {
    if (!strstr(ref->Body(), findStr)) return;
    Unlink(ref->len + 1);
  } else {
    long long count = 0;
    for (const char* p = ref->Body(); (p = strstr(p, findStr)) != nullptr; p += fl) ++count;
    if (count == 0) return;
    // Reserves for all matches at once, so b stays valid through the loop below. "a-b-c" with "-"
    // to "--" has 2 matches and g = 1: 5 + 2 + 1 = 8 bytes.
    long long need = ref->len + count * g + 1;
    if (need > INT_MAX) ZIXFAIL("String size overflow!");
    Unlink(int(need));
  }
  char* b = ref->Body();
  size_t p = 0;
  const char* q;
  while ((q = strstr(b + p, findStr)) != nullptr) {
    size_t qi = size_t(q - b);
    if (g != 0) {
      // Shifts the tail with its NUL, since the next strstr needs a terminated text. In that
      // example the first match moves "b-c" and the NUL, 4 bytes, from 2 to 3.
      memmove(b + qi + rl, b + qi + fl, size_t(ref->len) - qi - fl + 1);
      ref->len += int(g);
    }
    memcpy(b + qi, replaceStr, rl);
    p = qi + rl;
  }
  if (g != 0) b[ref->len] = '\0';
}

void tString::Replace(tString findStr, tString replaceStr) {
  Replace(findStr.Str(), replaceStr.Str());
}

void tString::Replace(char findChar, char replaceChar) {
  if (ref->len == 0) return;
  Unlink(ref->len + 1);
  char* b = ref->Body();
  for (int i = 0; i < ref->len; ++i)
    if (b[i] == findChar) b[i] = replaceChar;
}

namespace {
// Every byte through the C library's toupper or tolower (process locale).
void MapBytes(tStrRef* r, int (*fn)(int)) {
  char* b = r->Body();
  // The cast matters: toupper and tolower are undefined for negative values other than EOF, which
  // bytes from 0x80 up can be as plain char.
  for (int i = 0; i < r->len; ++i) b[i] = char(fn((unsigned char)b[i]));
}
}  // namespace

tString& tString::Upper() {
  if (ref->len == 0) return *this;
  Unlink(ref->len + 1);
  MapBytes(ref, toupper);
  return *this;
}

tString& tString::Lower() {
  if (ref->len == 0) return *this;
  Unlink(ref->len + 1);
  MapBytes(ref, tolower);
  return *this;
}

tString& tString::RTrim() {
  int n = ref->len;
  while (n > 0 && ref->Body()[n - 1] == ' ') --n;
  if (n < ref->len) {
    // Asks for the old length, not n, and does so after counting, so a string with nothing to trim
    // is not copied.
    Unlink(ref->len + 1);
    _SetLen(n);
  }
  return *this;
}

tString& tString::LTrim() {
  int n = 0;
  while (n < ref->len && ref->Body()[n] == ' ') ++n;
  if (n > 0) Remove(0, n);
  return *this;
}

tString& tString::Trim() {
  // Trimming the right end first leaves fewer bytes for LTrim() to move.
  RTrim();
  return LTrim();
}

tString& tString::sprintf(const char* format, ...) {
  constexpr int kWork = 10240;
  tAutoChar work(kWork, __FILE__, __LINE__);
  va_list ap;
  va_start(ap, format);
  // Formats into a separate buffer, so an argument may be this string's own text, as in
  // s.sprintf("%s!", s.Str()).
  int r = vsnprintf(work, kWork, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs, so 10240 or more means it was cut; that
  // fails instead of storing a shortened text.
  if (r < 0 || r > kWork - 1) ZIXFAIL("Insufficient Buffer on tString::sprintf()");
  return *this = static_cast<char*>(work);
}

tString tString::operator+(const char* astr) const {
  // Copy(0) makes a body of its own, so the append leaves this string alone.
  tString r = Copy(0);
  r << astr;
  return r;
}

// ---- free functions ----

int scmp(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a ? a : "");
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b ? b : "");
  while (*x == *y && *y) {
    ++x;
    ++y;
  }
  // Null compares as an empty text and bytes compare unsigned, so 0x80 and above sort after ASCII.
  // "ab" against "abc" gives 0 - 99 = -99.
  return int(*x) - int(*y);
}

int _stricmp(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    // Bytes as signed chars: 0x80..0xFF order before ASCII here.
    signed char ca = (signed char)tolower((signed char)*a);
    signed char cb = (signed char)tolower((signed char)*b);
    // When the bytes are equal and b has ended, a has ended too, and the difference is 0.
    if (ca != cb || *b == '\0') return int(ca) - int(cb);
  }
}

char* _strupr(char* s) {
  if (s)
    for (char* p = s; *p; ++p) *p = char(toupper((unsigned char)*p));
  return s;
}

char* _strlwr(char* s) {
  if (s)
    for (char* p = s; *p; ++p) *p = char(tolower((unsigned char)*p));
  return s;
}

// All these operators compare up to the first NUL and ignore the stored length, so texts that
// differ only behind an embedded NUL are equal.
bool operator==(const tString& a, const char* b) { return scmp(a.Str(), b) == 0; }
bool operator==(const tString& a, const tString& b) { return scmp(a.Str(), b.Str()) == 0; }
bool operator!=(const tString& a, const char* b) { return scmp(a.Str(), b) != 0; }
bool operator!=(const tString& a, const tString& b) { return scmp(a.Str(), b.Str()) != 0; }
bool operator<(const tString& a, const tString& b) { return scmp(a.Str(), b.Str()) < 0; }
bool operator==(const char* a, const tString& b) { return scmp(a, b.Str()) == 0; }
bool operator!=(const char* a, const tString& b) { return scmp(a, b.Str()) != 0; }

tString operator+(const char* astr, const tString& astrz) {
  tString r(astr);
  r << astrz;
  return r;
}

}  // namespace velmorix

velmorix::tString itostrz(int i) {
  // The longest 32-bit value, -2147483648, takes 11 characters and the NUL.
  char buf[16];
  snprintf(buf, sizeof buf, "%d", i);
  return velmorix::tString(buf);
}

char* msstrtok(char* strToken, const char* strDelimit, char** last) {
  // The position is kept in *last rather than in the library, so several texts can be split at the
  // same time. The first call passes the text, later ones null, and the text itself is changed.
  return strtok_r(strToken, strDelimit, last);
}
