// tCommBuffer: the protocol frame of every client/server conversation.
//
// Wire form: a signed 32-bit total length that counts its own 4 bytes, then
// the fields in the order written (16/32-bit integers, 32-bit unsigned,
// 8-byte doubles, bytes, NUL-terminated strings, raw blocks without a
// length), with no tags and no padding. Numbers and the length travel in the
// client's byte order: the client never inverts a frame; the server marks a
// connection's frame inverted when the peer's byte order differs from its own
// and then reverses every number it reads and writes.
//
// One frame object serves a whole connection. After Reset() writes append;
// reads read back what was written; the first write after reading starts a
// new frame (the reply).
//
// Reads are bounded by the bytes actually received or written: a read past
// the payload yields zero (or an empty string), moves the cursor to the end
// and sets ReadFailed(). A length prefix below 4 or above MaxFrameSize() is
// refused by BytesToRead() (0, and ReadFailed()). Nothing a peer sends can
// make a read leave the buffer.
//
// No lock: one thread at a time uses a frame.
#pragma once

#include <atomic>
#include <cstring>

#include "lib_base/charbuf.h"
#include "lib_base/memstream.h"
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

class tCommBuffer {
 public:
  static constexpr msuint kInitialSize = 65536;
  static constexpr msuint kDefaultMaxFrameSize = 256u * 1024 * 1024;

  tCommBuffer();
  virtual ~tCommBuffer();
  tCommBuffer(const tCommBuffer&) = delete;
  tCommBuffer& operator=(const tCommBuffer&) = delete;

  ZIX_CLASS_ALLOC(ZIX_Mem_tCommBuffer)

  // ---- frame control ----
  // New frame: payload 0, read cursor 4, nothing unread, no read failure.
  void Reset();
  msint Length() const { return bLen + 4; }
  // Stores Length() in bytes 0..3 (reversed when inverted).
  void SetLen();
  // SetLen(), then the first byte of the frame; send Length() bytes from it.
  void* GetBuffer();
  // Address `offset` bytes into the internal buffer, for receiving into it.
  void* InternalBuffer(msint offset);
  // Adopts the first n received bytes (length prefix included) as the frame;
  // n is clamped to the internal buffer.
  void SetBufferSize(msint n);
  // The n bytes at data become the payload of a new frame, as if received:
  // a stored reply read again.
  void AdoptPayload(const char* data, msint n);
  // Total length announced in bytes 0..3; 0 when it is below 4 or above
  // MaxFrameSize() (the frame is then refused and ReadFailed() is set).
  // While fewer than 4 bytes have been adopted it answers 4, so receivers
  // ask again after each chunk.
  msuint BytesToRead();
  // Room for n more bytes: grows to size + n + 65,536, shrinks back to
  // 65,536 once a small frame follows a large one.
  void Prepare(msuint n);
  // Makes the current frame readable again from its first payload byte.
  void Rewind();
  void SetIndexPos(msuint pos) { bIndex = pos; }
  msboolean Available() const { return toRead > 0; }
  msint Remaining() const { return toRead; }
  void InvertEndian() { invertEndian = true; }
  msboolean Inverted() const { return invertEndian; }
  void SetCommLargeRecno(msboolean on) { bCommLargeRecno = on; }
  msboolean IsCommLargeRecno() const { return bCommLargeRecno; }
  // Counted by the frame's own thread; a session list or a shutdown on
  // another thread reads them, hence atomics (relaxed: figures only).
  msuint BytesSend() const { return bytessend.load(std::memory_order_relaxed); }
  msuint BytesRecv() const { return bytesrecv.load(std::memory_order_relaxed); }
  msuint InternalSize() const { return internal_size; }

  // True when a read since the last Reset() went past the payload or the
  // announced length was refused.
  msboolean ReadFailed() const { return bReadFailed; }
  msuint MaxFrameSize() const { return maxFrameSize; }
  void SetMaxFrameSize(msuint n) { maxFrameSize = n < 4 ? 4 : n; }

  // ---- writers ----
  // The fixed-width writers and readers are inline: a record's reply is a
  // few dozen of them, and the common case is a bounds check and a copy.
  void WriteInt16(msint16 v) { WriteNumber(v); }
  // Return code of a reply; -2 and -88 never travel and become -86.
  void WriteRet(msint16 code);
  void WriteInt(msint v) { WriteNumber(v); }
  void WriteUInt(msuint v) { WriteNumber(v); }
  void WriteDouble(msdouble v) { WriteNumber(v); }
  void WriteByte(msbyte v) { *Append(1) = static_cast<char>(v); }
  // N bytes in a row, with one room check for them all.
  template <size_t N>
  void WriteBytes(const msbyte (&v)[N]) {
    std::memcpy(Append(N), v, N);
  }
  void WriteString(const char* s);  // null writes one NUL
  void WriteString(const velmorix::tString& s);
  void WriteBuffer(const char* data, msint n);
  // Stores v over the four payload bytes at `offset` (bLen when they were
  // written), in the frame's byte order: a count or a length known only
  // once what follows it is written.
  void PutIntAt(msint offset, msint v);

  // ---- readers ----
  void ReadInt16(msint16& v) { ReadNumber(v); }
  void ReadInt(msint& v) { ReadNumber(v); }
  void ReadUInt(msuint& v) { ReadNumber(v); }
  void ReadDouble(msdouble& v) { ReadNumber(v); }
  void ReadByte(msbyte& v) {
    const char* at = Take(1);
    v = at ? static_cast<msbyte>(*at) : 0;
  }
  // The text up to the next NUL; empty when nothing is unread.
  void ReadString(velmorix::tString& s);
  // Copies at most size - 1 bytes and a NUL into buf; a longer text is cut
  // (ReadFailed() is set) but consumed whole, so later fields stay in place.
  void ReadString(char* buf, msint size);
  // Length of the text at the cursor; 0 when nothing is unread.
  msint ReadStringLenght();
  // n raw bytes; past the payload the destination gets zeros.
  void ReadBuffer(char* dest, msint n);
  // n raw bytes into a character buffer the caller sized for them; a buffer
  // that is too small receives nothing and the bytes are skipped.
  void ReadBuffer(tAutoChar& dest, msint n);

  char* Buffer;
  msint bLen;
  msuint bIndex;
  msint toRead;
  msboolean bCommLargeRecno;
  msboolean invertEndian;
  char* internal_buffer;
  msuint internal_size;
  std::atomic<msuint> bytesrecv;
  std::atomic<msuint> bytessend;

 private:
  template <class T>
  void WriteNumber(T v) {
    if (invertEndian) _ZQInvertBytes(&v, sizeof(v));
    std::memcpy(Append(sizeof(v)), &v, sizeof(v));
  }
  template <class T>
  void ReadNumber(T& v) {
    const char* at = Take(sizeof(T));
    if (at == nullptr) {
      v = 0;
      return;
    }
    std::memcpy(&v, at, sizeof(T));
    if (invertEndian) _ZQInvertBytes(&v, sizeof(v));
  }
  // Room for `width` more payload bytes at the frame's end. In place while
  // a frame is being written, it fits and no shrink is due; otherwise
  // AppendSlow grows or shrinks the buffer (Prepare) or starts a new frame.
  char* Append(msuint width) {
    const msuint64 need = static_cast<msuint64>(PayloadEnd()) + width;
    if (bIndex > 4 || need > internal_size || (internal_size > kInitialSize && need < kInitialSize))
      return AppendSlow(width);
    char* at = Buffer + PayloadEnd();
    bLen += static_cast<msint>(width);
    toRead += static_cast<msint>(width);
    Count(bytessend, width);
    return at;
  }
  char* AppendSlow(msuint width);
  // One writer: a plain load and store, no locked instruction.
  static void Count(std::atomic<msuint>& n, msuint width) {
    n.store(n.load(std::memory_order_relaxed) + width, std::memory_order_relaxed);
  }
  // Start of `width` payload bytes at the cursor, or null (and the failure
  // recorded) when they are not all there.
  const char* Take(msuint width) {
    const msuint end = PayloadEnd();
    if (bIndex > end || end - bIndex < width || end > internal_size) return TakeFailed(width);
    toRead -= static_cast<msint>(width);
    const char* at = Buffer + bIndex;
    bIndex += width;
    Count(bytesrecv, width);
    return at;
  }
  const char* TakeFailed(msuint width);
  // Consumes what is left of the payload as a failed read.
  void FailRest();
  // Bytes of the string at the cursor before its NUL, or -1 without a NUL.
  msint StringLengthAtCursor() const;
  msuint PayloadEnd() const { return static_cast<msuint>(bLen) + 4; }

  msboolean bReadFailed;
  msint received;  // bytes adopted by SetBufferSize, -1 for a frame being written
  msuint maxFrameSize;
};
