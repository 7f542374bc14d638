/*
 * Keeps a growable run of bytes, an optional header followed by data, with one position counted
 * from the end of the header. Typed values, blocks, strings and embedded streams are built on Read
 * and Write, where an offset of -1 means the position and moves it, while other offsets count from
 * the start of the header and leave it alone. Growth goes through BufferSize and Unlink, which
 * replaces the body, so a pointer into it lasts only until the stream next grows. The remaining
 * routines turn the body into hexadecimal text and back, or reverse, XOR and reorder plain byte
 * arrays.
 */
#include "lib_base/memstream.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <limits>
#include <vector>

#include "lib_base/zixassert.h"

// Swaps from both ends towards the middle, so the middle byte of an odd length stays put.
void _ZQInvertBytes(void* data, msuint length) {
  unsigned char* p = static_cast<unsigned char*>(data);
  for (msuint i = 0; i < length / 2; ++i) {
    const unsigned char t = p[i];
    p[i] = p[length - 1 - i];
    p[length - 1 - i] = t;
  }
}

// A negative length must stop here, as the unsigned cast would make it huge.
void __Hv5InvertBytes(msint length, void* data) {
  if (length > 0) _ZQInvertBytes(data, static_cast<msuint>(length));
}

// ---- body -------------------------------------------------------------

tBuffer::tBuffer(msint asize, msint alen, const void* src, msint srcLen) : size(asize), len(alen) {
  if (src != nullptr) {
    const msint n = alen < srcLen ? alen : srcLen;
    if (n > 0) std::memcpy(Buffer(), src, static_cast<size_t>(n));
  }
  // A full body has len equal to its capacity, so this NUL lands in the spare byte that operator
  // new adds.
  Buffer()[len] = 0;
}

// One spare byte past the capacity keeps the NUL after a full body.
void* tBuffer::operator new(size_t n, msint capacity) {
  return _zixmalloc(n + static_cast<size_t>(capacity) + 1, ZIX_Mem_tBuffer, __FILE__, __LINE__);
}
void tBuffer::operator delete(void* p) { _zixfree(p, ZIX_Mem_tBuffer, __FILE__, __LINE__); }
// Pairs with the operator new that takes a capacity: the language calls this form if the
// constructor throws, while a plain delete uses the one above.
void tBuffer::operator delete(void* p, msint) { _zixfree(p, ZIX_Mem_tBuffer, __FILE__, __LINE__); }

// ---- construction and size --------------------------------------------

TMemoryStream::TMemoryStream() : TMemoryStream(0) {}

TMemoryStream::TMemoryStream(msuint headerSize)
    : fPosition(0), fHeaderSize(headerSize), fBuff(nullptr), fIsInverted(false) {
  // Clear looks at the current body's capacity, so a minimal body has to exist first.
  fBuff = new (1) tBuffer(1, 0, nullptr, 0);
  Clear();
}

TMemoryStream::~TMemoryStream() { delete fBuff; }

void TMemoryStream::Clear() {
  BufferSize(fHeaderSize);
  fPosition = 0;
}

msuint TMemoryStream::DataSize() { return static_cast<msuint>(fBuff->len) - fHeaderSize; }
void TMemoryStream::DataSize(msuint n) { BufferSize(n + fHeaderSize); }
msuint TMemoryStream::BufferSize() { return static_cast<msuint>(fBuff->len); }
msuint TMemoryStream::TamBuffer() { return static_cast<msuint>(fBuff->size); }
void* TMemoryStream::Buffer() { return fBuff->Buffer(); }
void* TMemoryStream::DataBuffer() { return fBuff->Buffer() + fHeaderSize; }
// Gives the length field and the bytes behind it as one block of SizedBufferSz bytes, which relies
// on the body following the four length bytes directly. The length is in the machine's own byte
// order, whatever fIsInverted says.
void* TMemoryStream::SizedBuffer() { return &fBuff->len; }
msint TMemoryStream::SizedBufferSz() { return fBuff->len + 4; }

void TMemoryStream::BufferSize(msuint n) {
  // Half the signed maximum leaves room for the extra space that Unlink adds without overflowing
  // msint.
  ZIXASSERT(n <= static_cast<msuint>(std::numeric_limits<msint>::max() / 2),
            "TMemoryStream size overflow");
  if (n > static_cast<msuint>(fBuff->size)) Unlink(static_cast<msint>(n));
  fBuff->len = static_cast<msint>(n);
  fBuff->Buffer()[n] = 0;
  // Shrinking may leave the position past the end; pulling it back keeps it within the data.
  if (fPosition > DataSize()) fPosition = DataSize();
}

// Makes room for n bytes, rounding up to a further 512-byte step and adding half again: 600 gives
// 1024, then 1536. The used length and content carry over, and the old body is freed only after
// the copy.
void TMemoryStream::Unlink(msint n) {
  if (n <= fBuff->size) return;
  msint c = (n / 512 + 1) * 512;
  c += c / 2;
  tBuffer* body = new (c) tBuffer(c, fBuff->len, fBuff->Buffer(), fBuff->len);
  delete fBuff;
  fBuff = body;
}

// Compares addresses as integers because p may belong to an unrelated object, for which pointer
// ordering is not defined.
bool TMemoryStream::InBody(const void* p) const {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto first = reinterpret_cast<std::uintptr_t>(fBuff->Buffer());
  return at >= first && at <= first + static_cast<std::uintptr_t>(fBuff->size);
}

// ---- position ---------------------------------------------------------

msuint TMemoryStream::Position() { return fPosition; }
void TMemoryStream::Position(msuint n) { SeekFromBeginning(static_cast<msint>(n)); }

// A negative n turns into a huge unsigned number and so ends at the end of the data, not at its
// start.
msuint TMemoryStream::SeekFromBeginning(msint n) {
  const msuint p = static_cast<msuint>(n);
  fPosition = p > DataSize() ? DataSize() : p;
  return fPosition;
}

// Unsigned wrap-around makes backward steps work: from 10, -4 gives 6. Stepping back past the
// start, as with -12, wraps to a huge number and lands at the end.
msuint TMemoryStream::SeekFromCurrent(msint n) {
  return SeekFromBeginning(static_cast<msint>(fPosition + static_cast<msuint>(n)));
}

msuint TMemoryStream::SeekFromEnd(msint n) {
  return SeekFromBeginning(static_cast<msint>(DataSize() + static_cast<msuint>(n)));
}

void TMemoryStream::Rewind() { fPosition = 0; }

msuint TMemoryStream::Remain() {
  const msuint pos = Position();
  return pos < DataSize() ? DataSize() - pos : 0;
}

// ---- raw transfer -----------------------------------------------------

msuint TMemoryStream::Read(void* dest, msuint count, msint offset) {
  if (count == 0) return 0;
  if (offset != -1 && offset < 0) return 0;
  // With an 8-byte header, position 0 and offset 8 name the same byte.
  const msuint start = offset == -1 ? fHeaderSize + fPosition : static_cast<msuint>(offset);
  const msuint used = BufferSize();
  if (start >= used) return 0;
  // Compares with the bytes left instead of adding start and count, which could overflow; a read
  // near the end is cut short.
  const msuint n = count < used - start ? count : used - start;
  std::memcpy(dest, fBuff->Buffer() + start, n);
  if (offset == -1) fPosition += n;
  return n;
}

msuint TMemoryStream::Write(const void* src, msuint count, msint offset) {
  if (count == 0) return 0;
  if (offset != -1 && offset < 0) return 0;
  const msuint start = offset == -1 ? fHeaderSize + fPosition : static_cast<msuint>(offset);
  ZIXASSERT(count <= static_cast<msuint>(std::numeric_limits<msint>::max()) - start,
            "TMemoryStream size overflow");
  const msuint end = start + count;
  if (end > BufferSize()) {
    // Growing frees the old body, which may hold the source itself.
    const bool own = InBody(src);
    const size_t at = own ? static_cast<size_t>(static_cast<const char*>(src) - fBuff->Buffer()) : 0;
    BufferSize(end);
    if (own) src = fBuff->Buffer() + at;
  }
  // The source may lie in this body and overlap the target, which memcpy does not allow.
  std::memmove(fBuff->Buffer() + start, src, count);
  if (offset == -1) fPosition += count;
  return count;
}

// ---- typed values -----------------------------------------------------

template <class T>
T TMemoryStream::ReadTyped(msint offset, const char* shortText) {
  // Only reads at the position insist on a full value. With an explicit offset, bytes past the end
  // stay zero from the initialisation below.
  if (offset == -1 && Remain() < sizeof(T)) DoAssert(__FILE__, __LINE__, msTr(shortText), false);
  unsigned char bytes[sizeof(T)] = {};
  Read(bytes, sizeof(T), offset);
  if (fIsInverted && sizeof(T) > 1) __Hv5InvertBytes(sizeof(T), bytes);
  // A peer's byte other than 0 or 1 is no valid bool: any non-zero is true.
  if constexpr (std::is_same_v<T, bool>) return bytes[0] != 0;
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <class T>
void TMemoryStream::WriteTyped(T value, msint offset) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  // Reverses the local copy, so the caller's value keeps its order; single bytes have none to
  // reverse.
  if (fIsInverted && sizeof(T) > 1) __Hv5InvertBytes(sizeof(T), bytes);
  Write(bytes, sizeof(T), offset);
}

// Each entry of the TMS_TYPED_VALUES list becomes one reader and one writer; Text is the message
// for a read that runs out of data.
#define TMS_DEFINE(Name, Type, Text)                                                       \
  Type TMemoryStream::ReadMS##Name(msint offset) { return ReadTyped<Type>(offset, Text); } \
  void TMemoryStream::WriteMS##Name(Type value, msint offset) { WriteTyped<Type>(value, offset); }
TMS_TYPED_VALUES(TMS_DEFINE)
#undef TMS_DEFINE

// ---- blocks -----------------------------------------------------------

msint TMemoryStream::ReadMSBinSize(msint offset) {
  const msint n = ReadMSInt(offset);
  // Steps back over the four length bytes, so that a following ReadMSBin finds the block whole.
  if (offset == -1) Position(Position() - 4);
  return n;
}

// dest must have room for the stored length, which ReadMSBinSize tells beforehand. The result is
// the bytes actually copied, fewer than that length if the body ends early.
msint TMemoryStream::ReadMSBin(void* dest, msint offset) {
  const msint n = ReadMSInt(offset);
  if (n <= 0) return 0;
  return static_cast<msint>(Read(dest, static_cast<msuint>(n), offset == -1 ? -1 : offset + 4));
}

msint TMemoryStream::ReadMSBin(void* dest, msint destSize, msint offset) {
  const msint n = ReadMSInt(offset);
  if (n <= 0) return 0;
  if (n > destSize) {
    // Passes over the refused block so that the next read starts behind it; with an explicit
    // offset the position was never moved.
    if (offset == -1) SeekFromCurrent(n);
    return -1;
  }
  return static_cast<msint>(Read(dest, static_cast<msuint>(n), offset == -1 ? -1 : offset + 4));
}

void TMemoryStream::WriteMSBin(const void* data, msint size, msint offset) {
  ZIXASSERT(size >= 0, "Invalid WriteMSBin");
  // The length is written first and may move the body under bytes of our own.
  std::vector<char> copy;
  if (size > 0 && InBody(data)) {
    copy.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    data = copy.data();
  }
  WriteMSInt(size, offset);
  if (size > 0) Write(data, static_cast<msuint>(size), offset == -1 ? -1 : offset + 4);
}

// ---- strings ----------------------------------------------------------

msint TMemoryStream::FindChar(char c, msint offset) {
  if (offset != -1 && offset < 0) return -1;
  const msuint start = offset == -1 ? fHeaderSize + Position() : static_cast<msuint>(offset);
  const msuint used = BufferSize();
  if (start >= used) return -1;
  const void* hit = std::memchr(fBuff->Buffer() + start, c, used - start);
  // The result is a distance from the starting point, not a position: searching "ab" and its NUL
  // from the "a" gives 2.
  return hit ? static_cast<msint>(static_cast<const char*>(hit) - (fBuff->Buffer() + start)) : -1;
}

// The result refers to fTmpStr, which the next call overwrites, so copy it to keep it. Without a
// NUL before the end, the text is empty and the position stays.
velmorix::tString& TMemoryStream::ReadMSString(msint offset) {
  if (Remain() == 0) ZIXFAIL("Invalid TMemoryStream::ReadMSString");
  const msint d = FindChar(0, offset);
  fTmpStr = "";
  if (d < 0) return fTmpStr;
  if (static_cast<msuint>(d) > Remain()) ZIXFAIL("Invalid String Len TMemoryStream::ReadMSString");
  if (d > 0) {
    fTmpStr.SetLen(d);
    Read(fTmpStr.Str(), static_cast<msuint>(d), offset);
  }
  if (offset == -1) fPosition += 1;  // past the NUL
  return fTmpStr;
}

void TMemoryStream::WriteMSString(const velmorix::tString& s, msint offset) {
  Write(s.Str(), static_cast<msuint>(s.Len()) + 1, offset);
}

void TMemoryStream::WriteMSString(const char* s, msint offset) {
  if (s == nullptr) s = "";
  Write(s, static_cast<msuint>(std::strlen(s)) + 1, offset);
}

// ---- embedded streams and copies --------------------------------------

void TMemoryStream::WriteStream(TMemoryStream* other) {
  if (other == nullptr) {
    WriteMSUint(0, -1);
    return;
  }
  // The length covers the other stream's header too, as its whole body follows.
  WriteMSUint(other->BufferSize(), -1);
  Write(other->Buffer(), other->BufferSize(), -1);
}

void TMemoryStream::ReadStream(TMemoryStream* other) {
  const msuint n = ReadMSUint(-1);
  // Without a target only the length is consumed, and the position rests on the first embedded
  // byte.
  if (other == nullptr) return;
  // A truncated embedded stream gets only the bytes that are really there.
  const msuint avail = n < Remain() ? n : Remain();
  other->Write(fBuff->Buffer() + fHeaderSize + Position(), avail, 0);
  // Write can only lengthen the target, so a longer earlier body is cut here.
  other->BufferSize(avail);
  SeekFromCurrent(static_cast<msint>(avail));
}

// Copies the data without origin's header, so the two header sizes may differ. origin must be
// another stream, because Clear drops this one's data first.
void TMemoryStream::CopyData(TMemoryStream& origin) {
  Clear();
  Write(origin.DataBuffer(), origin.DataSize(), -1);
  Rewind();
}

// ---- hexadecimal image ------------------------------------------------

velmorix::tString TMemoryStream::toHexString() {
  static const char kDigits[] = "0123456789ABCDEF";
  velmorix::tString hex;
  const msuint n = BufferSize();
  if (n == 0) return hex;
  hex.SetLen(static_cast<int>(n * 2));
  char* out = hex.Str();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(fBuff->Buffer());
  for (msuint i = 0; i < n; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
  return hex;
}

// Reverses toHexString for a stream without a header. The caller's text is itself trimmed and
// upper-cased, and the old data is gone before the digits are checked.
void TMemoryStream::fromHexString(velmorix::tString& hex) {
  static const char kDigits[] = "0123456789ABCDEF";
  Clear();
  hex.Trim();
  hex.Upper();
  const int len = hex.Len();
  if (len % 2 != 0) ZIXFAIL("string index out of bounds");
  std::vector<unsigned char> bytes(static_cast<size_t>(len / 2));
  for (int i = 0; i < len; i += 2) {
    // strchr also matches the terminator of kDigits, so a NUL character is ruled out first. "4F"
    // gives 4 * 16 + 15 = 79.
    const char* hi = hex.Str()[i] ? std::strchr(kDigits, hex.Str()[i]) : nullptr;
    const char* lo = hex.Str()[i + 1] ? std::strchr(kDigits, hex.Str()[i + 1]) : nullptr;
    if (hi == nullptr || lo == nullptr) DoAssert(__FILE__, __LINE__, nullptr, false);
    bytes[static_cast<size_t>(i / 2)] = static_cast<unsigned char>((hi - kDigits) * 16 + (lo - kDigits));
  }
  Write(bytes.data(), static_cast<msuint>(bytes.size()), -1);
}

// ---- scrambling -------------------------------------------------------

void TMemoryStream::doCrp(const char* key, msint keyLength, char* data, msint length) {
  if (keyLength <= 0 || key == nullptr || data == nullptr) return;
  msint i = 0;
  // A 3-byte key over 8 bytes changes positions 0 to 2 and 4 to 6 and leaves 3 and 7. XOR undoes
  // itself, so a second run with the same key restores the data.
  while (i < length) {
    for (msint k = 0; k < keyLength && i < length; ++k, ++i) data[i] ^= key[k];
    ++i;  // one byte left as it is
  }
}

// Kind 0 gathers the even positions before the odd ones; kind 1 deals them
// back. Each runs two passes.
void mixbytes(char* data, msint length, msint kind) {
  if (data == nullptr || length <= 0 || (kind != 0 && kind != 1)) return;
  const size_t n = static_cast<size_t>(length);
  const size_t half = (n + 1) / 2;
  std::vector<char> in(data, data + n), out(n);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < n; ++i) {
      // For five bytes half is 3, so "abcde" becomes "acebd" after one pass and "aedcb" after two.
      // Kind 1 uses the same mapping in the other direction, so its two passes undo those of kind
      // 0.
      const size_t gathered = i % 2 == 0 ? i / 2 : half + i / 2;
      if (kind == 0)
        out[gathered] = in[i];
      else
        out[i] = in[gathered];
    }
    in.swap(out);
  }
  std::memcpy(data, in.data(), n);
}
