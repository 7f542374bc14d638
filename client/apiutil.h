// Helpers of the exported functions: the guard that keeps exceptions out of
// the host, the handle casts, and the hand-over of texts to the caller.
#pragma once

#include <cmath>
#include <cstring>
#include <exception>

#include "client/clientlog.h"
#include "client/skorv.h"
#include "client/zixclient.h"
#include "lib_base/console.h"
#include "lib_base/zixassert.h"
#include "lib_common/opcodes.h"

#define SKORV_EXPORT extern "C" __attribute__((visibility("default")))
// An export that a library linking the client code may define again (the
// in-process library makes its own data clients and shuts its server down).
#define SKORV_REPLACEABLE extern "C" __attribute__((visibility("default"), weak))

namespace skorvapi {

// Runs f; an assertion (or any other exception) is logged and answered with
// `fail`, so that nothing unwinds into the host.
template <class R, class F>
R Guard(const char* fn, R fail, F&& f) {
  try {
    return f();
  } catch (tAssertException* e) {
    msprintf("[ERROR] %s: internal failure [%s] at %s line %u\n", fn, e->extra ? e->extra : "", e->file,
             e->line);
    delete e;
  } catch (const std::exception& e) {
    msprintf("[ERROR] %s: internal failure [%s]\n", fn, e.what());
  } catch (...) {
    msprintf("[ERROR] %s: internal failure\n", fn);
  }
  return fail;
}

constexpr short kFail = SKORV_INTERNAL_FAILURE;

// The client of a handle. A handle may move between threads, and the string
// size is per thread: the caller's is raised to what the handle's server
// gave it before the call builds or reads any text.
inline tZIXClient* Zix(H_Zix h) {
  auto* c = static_cast<tZIXClient*>(static_cast<tBasicClient*>(h));
  c->UseServerStringSize();
  return c;
}
inline tBasicClient* Basic(H_Zix h) { return static_cast<tBasicClient*>(h); }

inline bool Trace() { return ZQApiTraceEnable(); }

inline msrecno FromDouble(double d) { return std::isfinite(d) && std::fabs(d) < 9.2e18 ? msrecno(d) : 0; }

// A text for the caller through char**, or nothing when it is empty.
inline void HandOut(const velmorix::tString& text, char** out) {
  if (!out || text.Len() == 0) return;
  char* p = static_cast<char*>(ZQ_Malloc(size_t(text.Len()) + 1));
  memcpy(p, text.Str(), size_t(text.Len()) + 1);
  *out = p;
}

inline void CopyCut(char* out, const char* text, size_t max) {
  if (!out) return;
  size_t n = strlen(text);
  if (n >= max) n = max - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

// A new service client as a handle, with its trace line ("%p": the handle).
template <class T>
H_Zix NewClient(const char* fn, short prefPort, const char* traceFormat) {
  H_Zix h = Guard(fn, static_cast<H_Zix>(nullptr),
                  [&] { return static_cast<H_Zix>(static_cast<tBasicClient*>(new T(prefPort))); });
  if (Trace()) msprintf(traceFormat, h);
  return h;
}

// Disconnects a service client when connected and destroys it, with its
// trace line between the two; -2 for a null handle.
inline short ReleaseClient(const char* fn, H_Zix who, const char* traceFormat) {
  if (!who) return NO_CONNECTION;
  return Guard(fn, kFail, [&] {
    tBasicClient* c = static_cast<tBasicClient*>(who);
    if (c->IsConnected()) c->Disconnect();
    c->CheckConnectionInUse(__FILE__, __LINE__);
    if (Trace()) msprintf(traceFormat, who);
    delete c;
    return short(0);
  });
}

}  // namespace skorvapi
