#include "lib_base/console.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

void StdoutSink(void*, const char* text, size_t len) {
  fwrite(text, 1, len, stdout);
  fflush(stdout);
}

// Recursive: a sink that fails may itself print (through an assertion).
// Never destroyed: messages may still come while static objects are torn down.
std::recursive_mutex& SinkLock() {
  alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
  static std::recursive_mutex* m = new (storage) std::recursive_mutex;
  return *m;
}
tConsoleSink gSink = StdoutSink;
void* gCtx = nullptr;

}  // namespace

int vmsprintf(const char* format, va_list args) {
  if (!format) return 0;
  char local[1024];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(local, sizeof local, format, copy);
  va_end(copy);
  if (n < 0) return 0;
  char* text = local;
  char* heap = nullptr;
  if (size_t(n) >= sizeof local) {
    // The console is not accounted memory: plain malloc keeps it usable
    // while the allocator itself reports a failure.
    heap = static_cast<char*>(malloc(size_t(n) + 1));
    if (!heap) return 0;
    vsnprintf(heap, size_t(n) + 1, format, args);
    text = heap;
  }
  {
    std::lock_guard<std::recursive_mutex> g(SinkLock());
    gSink(gCtx, text, size_t(n));
  }
  free(heap);
  return n;
}

int msprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vmsprintf(format, ap);
  va_end(ap);
  return n;
}

void SetConsoleSink(tConsoleSink sink, void* ctx, tConsoleSink* prevSink, void** prevCtx) {
  std::lock_guard<std::recursive_mutex> g(SinkLock());
  if (prevSink) *prevSink = gSink == StdoutSink ? nullptr : gSink;
  if (prevCtx) *prevCtx = gCtx;
  gSink = sink ? sink : StdoutSink;
  gCtx = sink ? ctx : nullptr;
}

int msvelmorixlog(const char* module, const char* format, ...) {
  char text[10240];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return msprintf("[%s] %s", module ? module : "", text);
}
