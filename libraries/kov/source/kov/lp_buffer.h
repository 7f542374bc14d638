// Growable byte buffers of the protocol layers. The storage always holds
// one byte more than the capacity, so a terminating 0 fits after a full
// buffer; each subclass fixes how a requested size becomes a capacity.
// Not thread-safe: a buffer belongs to one layer within one pass through
// the stack.
#pragma once

#include <cstdint>
#include <string>

class Message_t;

class KOV_LP_BUFFER {
 public:
  explicit KOV_LP_BUFFER(uint64_t blockSize);
  virtual ~KOV_LP_BUFFER();
  KOV_LP_BUFFER(const KOV_LP_BUFFER&) = delete;
  KOV_LP_BUFFER& operator=(const KOV_LP_BUFFER&) = delete;

  virtual uint64_t calcBufferSize(uint64_t size) = 0;
  uint64_t calcUsingBlockSize(uint64_t size) const;
  uint64_t calcAllocated(uint64_t size);

  void freeBuffer();
  char* allocBuffer(uint64_t size);
  void resetBuffer() { allocBuffer(0); }
  void reset() { length = 0; }
  void verifySpace(uint64_t size);
  void expandSpace(uint64_t size);
  uint64_t expand(uint64_t size) {
    expandSpace(size);
    return allocated;
  }

  // Room for `total` bytes in all, grown by doubling so that a message
  // arriving in many reads is copied a few times only; false (the buffer
  // unchanged) when the memory cannot be had.
  bool tryReserve(uint64_t total);

  void append(const char* bytes, uint64_t len);
  void append(char* bytes, uint64_t len) { append(static_cast<const char*>(bytes), len); }
  void append(const unsigned char* bytes, uint64_t len) { append(reinterpret_cast<const char*>(bytes), len); }
  void append(const char* text);
  void append(const std::string& s) { append(s.data(), s.size()); }
  void append(const Message_t* m);
  // Throws the integer 2 when formatting fails.
  KOV_LP_BUFFER& appendFormatted(uint64_t estimatedSize, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void copy(const char* bytes, uint64_t len);
  // Throws the integer 1 when tailSize is greater than len.
  KOV_LP_BUFFER& copyTail(const char* bytes, uint64_t len, uint64_t tailSize);
  void shiftLeft(uint64_t bytes);
  void swapData(KOV_LP_BUFFER& other);

  uint64_t allocated;
  uint64_t length;
  char* data;
  uint64_t blockSize;

 private:
  void allocAndCopy(uint64_t size);
  bool inStorage(const char* p) const { return data && p >= data && p <= data + allocated; }
};

// The most a peer-announced length may reach: what this process could hold
// at all (physical memory, the address-space and data limits). Bytes are
// reserved only as they arrive; this only refuses the impossible at once.
uint64_t kovHoldableBytes();
// The largest read a layer asks for at once, whatever a peer announces.
constexpr uint64_t KOV_LP_MAX_READ = 1u << 20;

bool isEmpty(const KOV_LP_BUFFER& b);
int32_t sizeFreeSpace(const KOV_LP_BUFFER& b);
std::string to_string(const KOV_LP_BUFFER& b);

// Framing layer: frame being built or decoded, left-over bytes.
class KOV_WS_BUFFER : public KOV_LP_BUFFER {
 public:
  KOV_WS_BUFFER() : KOV_LP_BUFFER(20480) {}
  uint64_t calcBufferSize(uint64_t size) override { return size + 1 > 20480 ? size + 1 : 20480; }
};

// TLS layer: decrypted data, in whole 16 KB steps.
class KOV_SSL_BUFFER : public KOV_LP_BUFFER {
 public:
  KOV_SSL_BUFFER() : KOV_LP_BUFFER(16384) {}
  uint64_t calcBufferSize(uint64_t size) override { return size <= 16384 ? 16384 : size - size % 16384 + 16384; }
};

// TLS layer: encrypted bytes, exactly what is pending.
class KOV_BIO_BUFFER : public KOV_LP_BUFFER {
 public:
  KOV_BIO_BUFFER() : KOV_LP_BUFFER(20480) {}
  uint64_t calcBufferSize(uint64_t size) override { return size; }
};

// HTTP messages.
class KOV_HTTP_MESSAGE : public KOV_LP_BUFFER {
 public:
  KOV_HTTP_MESSAGE() : KOV_LP_BUFFER(20480) {}
  explicit KOV_HTTP_MESSAGE(uint64_t block) : KOV_LP_BUFFER(block) {}
  uint64_t calcBufferSize(uint64_t size) override { return calcUsingBlockSize(size); }
};

// URL of a parsed HTTP request (the HTTP parser names it as its own).
class KOV_HTTP_URL : public KOV_LP_BUFFER {
 public:
  KOV_HTTP_URL() : KOV_LP_BUFFER(512) {}
  uint64_t calcBufferSize(uint64_t size) override { return calcUsingBlockSize(size); }
};

// Body of a parsed HTTP request.
class LPHP_BODY : public KOV_LP_BUFFER {
 public:
  LPHP_BODY() : KOV_LP_BUFFER(20480) {}
  uint64_t calcBufferSize(uint64_t size) override { return size <= 20480 ? 20481 : size + size % 20480 + 1; }
};
