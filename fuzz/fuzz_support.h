// What the fuzz programs share: splitting one input into several pieces
// (frames, reads, arguments), loading a piece into a protocol frame as if
// a peer had sent it, a client answered by such pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/console.h"
#include "lib_common/commbuffer.h"

namespace vfuzz {

// Pieces of an input: each a 16-bit little-endian length, then that many
// bytes (the last piece takes what is left when it is shorter). A length
// prefix keeps the mutations of one piece from moving the others.
inline std::vector<std::string> Split(const uint8_t* data, size_t size, size_t maxPieces = 64) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < size && out.size() < maxPieces) {
    size_t n = data[at];
    if (at + 1 < size) n |= size_t(data[at + 1]) << 8;
    at += 2;
    if (at > size) at = size;
    if (n > size - at) n = size - at;
    out.emplace_back(reinterpret_cast<const char*>(data) + at, n);
    at += n;
  }
  return out;
}

// The inverse of Split, for seed generators and tests.
inline std::string Join(const std::vector<std::string>& pieces) {
  std::string s;
  for (const std::string& p : pieces) {
    s += char(p.size() & 0xFF);
    s += char((p.size() >> 8) & 0xFF);
    s += p;
  }
  return s;
}

// Replaces the frame by a received one of the given payload, read cursor at
// its first byte.
inline void LoadFrame(tCommBuffer& b, const std::string& payload) {
  b.Reset();
  if (!payload.empty()) b.WriteBuffer(payload.data(), int(payload.size()));
  b.Rewind();
}

// A client of the library (tZIXClient, tManagerClient, ...) whose exchanges
// are answered, without a socket, by the given reply payloads, one per
// exchange; none left fails the exchange.
template <class Client>
class tScripted : public Client {
 public:
  template <class... Args>
  explicit tScripted(std::vector<std::string> r, Args&&... args)
      : Client(std::forward<Args>(args)...), replies(std::move(r)) {
    this->isconnected = true;
  }
  ~tScripted() override { this->isconnected = false; }
  msboolean SendAndReceive(msboolean, msint) override {
    if (next >= replies.size()) return false;
    LoadFrame(*this->commbuffer, replies[next++]);
    return true;
  }
  // A refused or failed request leaves the client unconnected: the next
  // request is still made while replies are left.
  bool More() {
    this->isconnected = next < replies.size();
    return this->isconnected;
  }
  std::vector<std::string> replies;
  size_t next = 0;
};

// Console lines of the code under test are dropped: millions of runs would
// otherwise bury the fuzzer's own report.
inline void QuietConsole() {
  static bool done = [] {
    SetConsoleSink([](void*, const char*, size_t) {}, nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace vfuzz
