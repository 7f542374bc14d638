// TMemoryStream: growable in-memory serialisation buffer with a position.
//
// Typed values are written and read back at fixed widths; values wider than
// one byte are stored in the writing host's byte order and byte-reversed when
// the stream is inverted (set by the owner when the bytes come from or go to
// a host of the other byte order). Strings are their bytes and a NUL; blocks
// are an msint length and that many bytes.
//
// The body may start with a fixed header (fHeaderSize bytes). The position,
// Remain() and the seek operations count within the data that follows the
// header; an offset of -1 reads or writes at the position and moves it, any
// other offset is absolute from the first byte of the body and leaves the
// position alone.
//
// A typed read at the position with fewer bytes left than its width is an
// assertion (tAssertException); contents and position are then unchanged.
// A stream has no lock: one thread at a time.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

typedef uint16_t mshandleC;
typedef int32_t mshandleF;
typedef uint32_t mshandleW;
typedef uint16_t msmsg;
typedef int32_t mscolor;
typedef char msdbgact;
typedef char msdbgenv;
typedef int16_t mscoords;
typedef uint8_t msbyte;
typedef int16_t mskeycode;
typedef uint16_t msword;

// X(Name, type, short-read text) for every typed value of the stream.
#define TMS_TYPED_VALUES(X)                                  \
  X(HandleC, mshandleC, "Invalid ReadMSHandleC")             \
  X(HandleF, mshandleF, "Invalid ReadMSHandleF")             \
  X(HandleT, mshandleT, "Invalid ReadMSHandleT")             \
  X(HandleW, mshandleW, "Invalid ReadMSHandleW")             \
  X(Msg, msmsg, "Invalid ReadMSMsg")                         \
  X(Int, msint, "Invalid ReadMSInt")                         \
  X(Int64, msint64, "Invalid ReadMSInt64")                   \
  X(Uint, msuint, "Invalid ReadMSUint")                      \
  X(Uint16, msuint16, "Invalid ReadMSUint16")                \
  X(Color, mscolor, "Invalid ReadMSColor")                   \
  X(Char, mschar, "Invalid ReadMSChar")                      \
  X(Boolean, msboolean, "Invalid ReadMSBoolean")             \
  X(Datetime, msdatetime, "Invalid ReadMSDatetime")          \
  X(Double, msdouble, "Invalid ReadMSDouble")                \
  X(Dbgact, msdbgact, "Invalid ReadMSDbgact")                \
  X(Dbgenv, msdbgenv, "Invalid ReadMSDbgenv")                \
  X(Coords, mscoords, "Invalid ReadMSCoords")                \
  X(Byte, msbyte, "Invalid ReadMSByte")                      \
  X(KeyCode, mskeycode, "Invalid ReadMSkeyCode")             \
  X(Word, msword, "Invalid ReadMsWord")                      \
  X(FileTime, MSFILETIME, "Invalid ReadMsFileTime")

// Reverses `length` bytes in place (frame and record transfer).
void _ZQInvertBytes(void* data, msuint length);
// The same with the arguments the other way round (typed stream values).
void __Hv5InvertBytes(msint length, void* data);

#pragma pack(push, 1)
// Stream body: capacity, used length, then the bytes (always NUL-terminated
// at the used length). The used length sits right before the bytes so that
// length and bytes form one contiguous image.
struct tBuffer {
  msint size;
  msint len;

  tBuffer(msint asize, msint alen, const void* src, msint srcLen);
  char* Buffer() { return reinterpret_cast<char*>(this + 1); }

  static void* operator new(size_t n, msint capacity);
  static void operator delete(void* p);
  static void operator delete(void* p, msint capacity);
};
#pragma pack(pop)

class TMemoryStream {
 public:
  TMemoryStream();
  explicit TMemoryStream(msuint headerSize);
  virtual ~TMemoryStream();
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  ZIX_CLASS_ALLOC(ZIX_Mem_TMemoryStream)

  // Data size 0 (header bytes kept), position 0.
  void Clear();
  msuint DataSize();
  void DataSize(msuint n);
  msuint BufferSize();
  msuint TamBuffer();
  void* Buffer();
  void* DataBuffer();
  // Host-order 32-bit used length followed by every used byte.
  void* SizedBuffer();
  msint SizedBufferSz();
  msboolean isInverted() const { return fIsInverted; }
  void setInverted(msboolean inverted) { fIsInverted = inverted; }

  virtual msuint Position();
  virtual void Position(msuint n);
  msuint SeekFromBeginning(msint n);
  msuint SeekFromCurrent(msint n);
  msuint SeekFromEnd(msint n);
  void Rewind();
  msuint Remain();

  // Raw transfer; see the offset convention above. Read returns the bytes
  // copied (never more than the used bytes hold), Write returns count. The
  // source of a write may lie in this stream's own body.
  virtual msuint Read(void* dest, msuint count, msint offset = -1);
  virtual msuint Write(const void* src, msuint count, msint offset = -1);

#define TMS_DECLARE(Name, Type, Text)                \
  virtual Type ReadMS##Name(msint offset = -1);      \
  virtual void WriteMS##Name(Type value, msint offset = -1);
  TMS_TYPED_VALUES(TMS_DECLARE)
#undef TMS_DECLARE

  // Length of the block at the start point; at offset -1 the position stays.
  virtual msint ReadMSBinSize(msint offset = -1);
  // Copies the block into dest (sized with ReadMSBinSize); returns the bytes copied.
  virtual msint ReadMSBin(void* dest, msint offset = -1);
  // Bounded form: copies at most destSize bytes; a larger block is skipped
  // whole at the position and nothing is copied (returns -1).
  msint ReadMSBin(void* dest, msint destSize, msint offset);
  virtual void WriteMSBin(const void* data, msint size, msint offset = -1);

  // The string up to the next NUL, in a buffer that the next ReadMSString of
  // this stream overwrites.
  virtual velmorix::tString& ReadMSString(msint offset = -1);
  virtual void WriteMSString(const velmorix::tString& s, msint offset = -1);
  virtual void WriteMSString(const char* s, msint offset = -1);

  // Another stream's whole used body (header included) behind a msuint length.
  void WriteStream(TMemoryStream* other);
  void ReadStream(TMemoryStream* other);
  // This stream's data becomes a copy of origin's data (without its header).
  void CopyData(TMemoryStream& origin);

  // Every used byte as two upper-case hex digits.
  velmorix::tString toHexString();
  // Clears, then writes the bytes of the hex text (trimmed and upper-cased in
  // place). A bad digit or an odd count is an assertion.
  void fromHexString(velmorix::tString& hex);

  // XORs runs of keyLength bytes with the key, leaving one byte after each run
  // unchanged; applying it twice restores the data.
  static void doCrp(const char* key, msint keyLength, char* data, msint length);

 protected:
  void BufferSize(msuint n);
  virtual void Unlink(msint n);
  msint FindChar(char c, msint offset);

  msuint fPosition;
  msuint fHeaderSize;
  velmorix::tString fTmpStr;
  tBuffer* fBuff;
  msboolean fIsInverted;

 private:
  // True when p points into the current body (bytes or the spare NUL).
  bool InBody(const void* p) const;
  template <class T>
  T ReadTyped(msint offset, const char* shortText);
  template <class T>
  void WriteTyped(T value, msint offset);
};

// Fixed byte permutation of two kinds (0 and 1, each the other's inverse);
// other kinds leave the data unchanged.
void mixbytes(char* data, msint length, msint kind);
