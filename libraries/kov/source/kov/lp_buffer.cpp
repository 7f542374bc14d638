/*
 * Keeps bytes in one heap block of allocated + 1 chars and replaces that block when it must grow.
 * Appends go through verifySpace, which counts from length, while expandSpace and tryReserve take
 * a total; all three reach allocAndCopy, where the subclass's calcBufferSize, raised to at least
 * blockSize, sets the capacity. Growth moves the storage, so a pointer taken from data earlier
 * must be read again afterwards.
 */
#include "libraries/kov/source/kov/lp_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/resource.h>
#include <unistd.h>

#include "libraries/kov/source/kov/message.h"

KOV_LP_BUFFER::KOV_LP_BUFFER(uint64_t block)
    : allocated(block ? block : 1), length(0), data(nullptr), blockSize(block ? block : 1) {
  data = new char[allocated + 1];
}

KOV_LP_BUFFER::~KOV_LP_BUFFER() { freeBuffer(); }

// Rounds up to whole blocks: with a blockSize of 512, 512 stays 512 and 513 becomes 1024.
uint64_t KOV_LP_BUFFER::calcUsingBlockSize(uint64_t size) const {
  if (size <= blockSize) return blockSize;
  return (size + blockSize - 1) / blockSize * blockSize;
}

uint64_t KOV_LP_BUFFER::calcAllocated(uint64_t size) {
  uint64_t c = calcBufferSize(size);
  return c > blockSize ? c : blockSize;
}

void KOV_LP_BUFFER::freeBuffer() {
  delete[] data;
  data = nullptr;
}

// Drops the contents and reuses the block only if the capacity would be the same, so resetBuffer,
// which asks for 0, also shrinks a buffer that had grown.
char* KOV_LP_BUFFER::allocBuffer(uint64_t size) {
  uint64_t c = calcAllocated(size);
  if (c != allocated || !data) {
    delete[] data;
    allocated = c;
    data = new char[allocated + 1];
  }
  length = 0;
  data[0] = 0;
  return data;
}

void KOV_LP_BUFFER::allocAndCopy(uint64_t size) {
  uint64_t c = calcAllocated(size);
  // The new block exists before the old one is freed: when new throws, the buffer is unchanged,
  // which tryReserve relies on.
  char* n = new char[c + 1];
  if (data && length) memcpy(n, data, length);
  delete[] data;
  data = n;
  allocated = c;
}

void KOV_LP_BUFFER::verifySpace(uint64_t size) {
  if (!data || length + size >= allocated) {
    allocAndCopy(length + size);
    data[length + size] = 0;
  }
}

void KOV_LP_BUFFER::expandSpace(uint64_t size) {
  if (!data || size >= allocated) {
    allocAndCopy(size);
    data[length] = 0;
  }
}

bool KOV_LP_BUFFER::tryReserve(uint64_t total) {
  if (data && total < allocated) return true;
  // With 20480 allocated and a total of 30000 this asks for 40960. The quarter limit keeps the
  // doubling from overflowing.
  uint64_t want = allocated > UINT64_MAX / 4 ? total : allocated * 2;
  if (want < total) want = total;
  try {
    allocAndCopy(want);
  } catch (const std::bad_alloc&) {
    // The request was already the bare total, so a second try would ask for the same again.
    if (want == total) return false;
    try {
      allocAndCopy(total);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  data[length] = 0;
  return true;
}

// Takes the smallest of physical memory and the two soft limits; a value the system does not
// report is left out, and with none the result is UINT64_MAX.
uint64_t kovHoldableBytes() {
  uint64_t r = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) r = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  for (int which : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit l{};
    if (getrlimit(which, &l) == 0 && l.rlim_cur != RLIM_INFINITY && l.rlim_cur < r) r = l.rlim_cur;
  }
  return r;
}

void KOV_LP_BUFFER::append(const char* bytes, uint64_t len) {
  if (!bytes || len == 0) return;
  if (inStorage(bytes)) {
    // Growth would free the bytes being appended: take a copy first.
    std::string keep(bytes, len);
    append(keep.data(), keep.size());
    return;
  }
  verifySpace(len);
  memmove(data + length, bytes, len);
  length += len;
  data[length] = 0;
}

void KOV_LP_BUFFER::append(const char* text) {
  if (text) append(text, strlen(text));
}

void KOV_LP_BUFFER::append(const Message_t* m) {
  if (m) append(m->data, m->NumberOfBytesTransferred);
}

KOV_LP_BUFFER& KOV_LP_BUFFER::appendFormatted(uint64_t estimatedSize, const char* format, ...) {
  verifySpace(estimatedSize);
  va_list ap;
  va_start(ap, format);
  va_list again;
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(again, ap);
  // Counts the extra byte: with 512 allocated and length 500, room is 13, which holds 12
  // characters and the 0.
  uint64_t room = allocated - length + 1;
  int n = vsnprintf(data + length, room, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    data[length] = 0;
    throw 2;
  }
  if (static_cast<uint64_t>(n) >= room) {
    // Longer than estimated: make room for all of it and format again.
    verifySpace(static_cast<uint64_t>(n) + 1);
    vsnprintf(data + length, allocated - length + 1, format, again);
  }
  va_end(again);
  length += static_cast<uint64_t>(n);
  return *this;
}

void KOV_LP_BUFFER::copy(const char* bytes, uint64_t len) {
  if (inStorage(bytes)) {
    // Bytes of this buffer always fit in it: move them without growing.
    memmove(data, bytes, len);
    length = len;
    return;
  }
  // Set first, so that growth does not carry the old bytes along.
  length = 0;
  verifySpace(len);
  if (len) memmove(data, bytes, len);
  length = len;
}

// For len 10 and tailSize 3 the buffer ends up holding bytes 7 to 9.
KOV_LP_BUFFER& KOV_LP_BUFFER::copyTail(const char* bytes, uint64_t len, uint64_t tailSize) {
  if (tailSize > len) throw 1;
  if (tailSize == 0) {
    length = 0;
    return *this;
  }
  copy(bytes + (len - tailSize), tailSize);
  return *this;
}

void KOV_LP_BUFFER::shiftLeft(uint64_t bytes) {
  if (bytes == 0) return;
  if (bytes < length) {
    memmove(data, data + bytes, length - bytes);
    length -= bytes;
  } else {
    length = 0;
  }
}

// blockSize is not exchanged: each buffer keeps its own growth rule for the storage it receives.
void KOV_LP_BUFFER::swapData(KOV_LP_BUFFER& o) {
  std::swap(data, o.data);
  std::swap(length, o.length);
  std::swap(allocated, o.allocated);
}

bool isEmpty(const KOV_LP_BUFFER& b) { return b.length == 0; }

int32_t sizeFreeSpace(const KOV_LP_BUFFER& b) {
  return static_cast<int32_t>(static_cast<int64_t>(b.allocated) - static_cast<int64_t>(b.length));
}

std::string to_string(const KOV_LP_BUFFER& b) {
  return "{ size=" + std::to_string(b.length) + ", capacity=" + std::to_string(b.allocated) + " }";
}
