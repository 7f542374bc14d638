// Global allocation operators of the server program: every plain object and
// array comes from the accounted allocator as ZIX_Mem_Object, zero-filled;
// exhaustion arrives as a tAssertException*, never as a null pointer.
#include <cstddef>
#include <new>

#include "lib_base/zixassert.h"
#include "lib_base/zixmem.h"

void* operator new(std::size_t size) { return _zixmalloc(size, ZIX_Mem_Object, __FILE__, __LINE__); }
void* operator new[](std::size_t size) { return _zixmalloc(size, ZIX_Mem_Object, __FILE__, __LINE__); }

void operator delete(void* p) noexcept { _zixfree(p, ZIX_Mem_Object, __FILE__, __LINE__); }
void operator delete[](void* p) noexcept { _zixfree(p, ZIX_Mem_Object, __FILE__, __LINE__); }
void operator delete(void* p, std::size_t) noexcept { _zixfree(p, ZIX_Mem_Object, __FILE__, __LINE__); }
void operator delete[](void* p, std::size_t) noexcept { _zixfree(p, ZIX_Mem_Object, __FILE__, __LINE__); }

// The nothrow forms keep their promise: a failure gives null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return _zixmalloc(size, ZIX_Mem_Object, __FILE__, __LINE__);
  } catch (tAssertException* e) {
    delete e;
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return _zixmalloc(size, ZIX_Mem_Object, __FILE__, __LINE__);
  } catch (tAssertException* e) {
    delete e;
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { _zixfree(p, ZIX_Mem_Object, __FILE__, __LINE__); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { _zixfree(p, ZIX_Mem_Object, __FILE__, __LINE__); }
