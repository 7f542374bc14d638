// A host allocator that counts the blocks it handed out and has not taken
// back, installed for a test's scope: the test sees what a class gives back.
#pragma once

#include <cstdlib>

#include "lib_base/zixmem.h"

namespace counted_heap {
inline int& Blocks() {
  static int n = 0;
  return n;
}
inline void* Malloc(size_t n) {
  ++Blocks();
  return malloc(n);
}
inline void Free(void* p) {
  --Blocks();
  free(p);
}
}  // namespace counted_heap

class tCountedHeap {
 public:
  tCountedHeap() {
    counted_heap::Blocks() = 0;
    SetMemoryMgmtFn(counted_heap::Malloc, nullptr, counted_heap::Free, nullptr);
  }
  ~tCountedHeap() { SetMemoryMgmtFn(nullptr, nullptr, nullptr, nullptr); }
  tCountedHeap(const tCountedHeap&) = delete;
  tCountedHeap& operator=(const tCountedHeap&) = delete;
  int Blocks() const { return counted_heap::Blocks(); }
};
