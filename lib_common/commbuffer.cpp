#include "lib_common/commbuffer.h"

#include <cstring>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/opcodes.h"

tCommBuffer::tCommBuffer()
    : Buffer(nullptr),
      bLen(0),
      bIndex(4),
      toRead(0),
      bCommLargeRecno(false),
      invertEndian(false),
      internal_buffer(nullptr),
      internal_size(kInitialSize),
      bytesrecv(0),
      bytessend(0),
      bReadFailed(false),
      received(-1),
      maxFrameSize(kDefaultMaxFrameSize) {
  internal_buffer = static_cast<char*>(ZIXMALLOC(internal_size, ZIX_Mem_CommInternalBuffer));
  Buffer = internal_buffer;
}

tCommBuffer::~tCommBuffer() { ZIXFREE(internal_buffer, ZIX_Mem_CommInternalBuffer); }

void tCommBuffer::Reset() {
  bLen = 0;
  bIndex = 4;
  toRead = 0;
  bReadFailed = false;
  received = -1;
}

void tCommBuffer::SetLen() {
  msint len = Length();
  if (invertEndian) _ZQInvertBytes(&len, sizeof(len));
  std::memcpy(Buffer, &len, sizeof(len));
}

void* tCommBuffer::GetBuffer() {
  SetLen();
  return Buffer;
}

void* tCommBuffer::InternalBuffer(msint offset) {
  ZIXASSERT(offset >= 0 && static_cast<msuint>(offset) <= internal_size,
            "tCommBuffer offset out of bounds");
  return internal_buffer + offset;
}

void tCommBuffer::SetBufferSize(msint n) {
  Reset();
  if (n < 0) n = 0;
  if (static_cast<msuint>(n) > internal_size) {
    bReadFailed = true;
    n = static_cast<msint>(internal_size);
  }
  received = n;
  if (n < 4) return;  // the length prefix itself is still incomplete
  bLen = n - 4;
  toRead = n - 4;
}

void tCommBuffer::AdoptPayload(const char* data, msint n) {
  if (n < 0) n = 0;
  Reset();
  Prepare(static_cast<msuint>(n));
  if (n > 0) std::memcpy(internal_buffer + 4, data, static_cast<size_t>(n));
  SetBufferSize(n + 4);
}

msuint tCommBuffer::BytesToRead() {
  if (received >= 0 && received < 4) return 4;
  msint len;
  std::memcpy(&len, Buffer, sizeof(len));
  if (invertEndian) _ZQInvertBytes(&len, sizeof(len));
  if (len < 4 || static_cast<msuint>(len) > maxFrameSize) {
    bReadFailed = true;
    return 0;
  }
  return static_cast<msuint>(len);
}

void tCommBuffer::Prepare(msuint n) {
  const msuint64 need = static_cast<msuint64>(Length()) + n;
  if (internal_size < need) {
    const msuint64 grown = static_cast<msuint64>(internal_size) + n + kInitialSize;
    ZIXASSERT(grown <= 0x7FFFFFFFu, "tCommBuffer frame too large");
    internal_buffer = static_cast<char*>(
        ZIXREALLOC(internal_buffer, static_cast<size_t>(grown), ZIX_Mem_CommInternalBuffer));
    internal_size = static_cast<msuint>(grown);
  } else if (internal_size > kInitialSize && need <= kInitialSize - 1) {
    internal_buffer =
        static_cast<char*>(ZIXREALLOC(internal_buffer, kInitialSize, ZIX_Mem_CommInternalBuffer));
    internal_size = kInitialSize;
  }
  Buffer = internal_buffer;
}

void tCommBuffer::Rewind() {
  bIndex = 4;
  toRead = bLen;
  bReadFailed = false;
  SetLen();
}

// ---- writers ----------------------------------------------------------

char* tCommBuffer::AppendSlow(msuint width) {
  Prepare(width);
  if (bIndex > 4) Reset();
  char* at = Buffer + PayloadEnd();
  bLen += static_cast<msint>(width);
  toRead += static_cast<msint>(width);
  Count(bytessend, width);
  return at;
}

void tCommBuffer::PutIntAt(msint offset, msint v) {
  ZIXASSERT(offset >= 0 && offset <= bLen - 4, "tCommBuffer::PutIntAt outside the payload");
  if (invertEndian) _ZQInvertBytes(&v, sizeof(v));
  std::memcpy(Buffer + 4 + offset, &v, sizeof(v));
}

void tCommBuffer::WriteRet(msint16 code) {
  if (code == NO_CONNECTION || code == COMM_PROGRAM_ERROR) {
    msprintf(msTr("[WARNING] INVALID RETURN ERROR CODE %i CHANGED TO %i\n"), code, COMM_PARAM_ERROR);
    code = COMM_PARAM_ERROR;
  }
  WriteInt16(code);
}

void tCommBuffer::WriteString(const char* s) {
  if (bIndex > 4) Reset();
  if (s == nullptr) s = "";
  const msuint n = static_cast<msuint>(std::strlen(s)) + 1;
  std::memcpy(Append(n), s, n);
}

void tCommBuffer::WriteString(const velmorix::tString& s) {
  const msuint n = static_cast<msuint>(s.Len()) + 1;
  std::memcpy(Append(n), s.Str(), n);
}

void tCommBuffer::WriteBuffer(const char* data, msint n) {
  if (n <= 0) return;
  std::memcpy(Append(static_cast<msuint>(n)), data, static_cast<size_t>(n));
}

// ---- readers ----------------------------------------------------------

const char* tCommBuffer::TakeFailed(msuint width) {
  toRead -= static_cast<msint>(width);
  bReadFailed = true;
  bIndex = PayloadEnd();
  return nullptr;
}

void tCommBuffer::FailRest() {
  const msuint end = PayloadEnd();
  if (bIndex < end) toRead -= static_cast<msint>(end - bIndex);
  bIndex = end;
  bReadFailed = true;
}

msint tCommBuffer::StringLengthAtCursor() const {
  const msuint end = PayloadEnd();
  if (bIndex >= end || end > internal_size) return -1;
  const void* nul = std::memchr(Buffer + bIndex, 0, end - bIndex);
  return nul ? static_cast<msint>(static_cast<const char*>(nul) - (Buffer + bIndex)) : -1;
}

void tCommBuffer::ReadString(velmorix::tString& s) {
  s = "";
  if (toRead <= 0) return;
  const msint len = StringLengthAtCursor();
  if (len < 0) {  // no terminator inside the payload
    FailRest();
    return;
  }
  const char* at = Take(static_cast<msuint>(len) + 1);
  if (len > 0) s.Concat(at, len);
}

void tCommBuffer::ReadString(char* buf, msint size) {
  if (buf != nullptr && size > 0) buf[0] = 0;
  if (toRead <= 0) return;
  const msint len = StringLengthAtCursor();
  if (len < 0) {
    FailRest();
    return;
  }
  const char* at = Take(static_cast<msuint>(len) + 1);
  if (buf == nullptr || size <= 0) {
    bReadFailed = true;
    return;
  }
  msint n = len;
  if (n > size - 1) {
    n = size - 1;
    bReadFailed = true;
  }
  std::memcpy(buf, at, static_cast<size_t>(n));
  buf[n] = 0;
}

msint tCommBuffer::ReadStringLenght() {
  if (toRead <= 0) return 0;
  const msint len = StringLengthAtCursor();
  if (len >= 0) return len;
  const msuint end = PayloadEnd();
  return bIndex < end ? static_cast<msint>(end - bIndex) : 0;
}

void tCommBuffer::ReadBuffer(char* dest, msint n) {
  if (n <= 0) return;
  const char* at = Take(static_cast<msuint>(n));
  if (at)
    std::memcpy(dest, at, static_cast<size_t>(n));
  else
    std::memset(dest, 0, static_cast<size_t>(n));
}

void tCommBuffer::ReadBuffer(tAutoChar& dest, msint n) {
  if (n <= 0) return;
  const char* at = Take(static_cast<msuint>(n));
  if (at == nullptr) return;
  if (static_cast<msuint>(n) > dest.getSize()) {
    bReadFailed = true;
    return;
  }
  dest.memcpy(at, static_cast<size_t>(n));
}
