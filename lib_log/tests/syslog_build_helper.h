// Calls the record builder the way the server's console log does and copies
// the record out, as the builder's caller must.
#pragma once

#include <cstdarg>
#include <string>

#include "lib_log/syslog.h"

namespace logtest {

// Host id given at every call; only the process's first call fixes it.
inline const char* kHostId = "7890";

// The caller's copy of the builder's buffer address and size: the builder
// hands them out only when it makes or grows the buffer.
struct BufferRef {
  char* buffer = nullptr;
  unsigned long size = 0;
};
inline BufferRef& Buffer() {
  static BufferRef ref;
  return ref;
}

struct Built {
  int result = -1;
  std::string record;
};

inline Built vBuild(const char* app, unsigned char facility, unsigned char severity, int version, const char* msgid,
                    const char* sd, const char* format, va_list args) {
  BufferRef& buf = Buffer();
  unsigned start = 0;
  va_list copy;
  va_copy(copy, args);
  Built b;
  b.result = getSysLogMsg(&buf.buffer, &buf.size, &start, format, &copy, nullptr, 0, app, facility, severity, version, msgid,
                          sd, sd ? std::char_traits<char>::length(sd) : 0, kHostId);
  va_end(copy);
  if (b.result > 0) b.record.assign(buf.buffer + start, size_t(b.result));
  return b;
}

inline Built Build(const char* app, unsigned char facility, unsigned char severity, int version, const char* msgid,
                   const char* sd, const char* format, ...) __attribute__((format(printf, 7, 8)));
inline Built Build(const char* app, unsigned char facility, unsigned char severity, int version, const char* msgid,
                   const char* sd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Built b = vBuild(app, facility, severity, version, msgid, sd, format, args);
  va_end(args);
  return b;
}

// Text as raw bytes.
inline Built BuildBytes(const char* app, const char* data, unsigned long len) {
  BufferRef& buf = Buffer();
  unsigned start = 0;
  Built b;
  b.result = getSysLogMsg(&buf.buffer, &buf.size, &start, nullptr, nullptr, data, len, app, 16, 6, -1, nullptr, nullptr, 0,
                          kHostId);
  if (b.result > 0) b.record.assign(buf.buffer + start, size_t(b.result));
  return b;
}

// The record's fields split at the spaces of the header.
struct Fields {
  std::string len, pri, version, timestamp, host, app, procid, msgid, rest;
};

inline Fields Split(const std::string& record) {
  Fields f;
  size_t p = 0;
  auto next = [&](std::string& out) {
    size_t sp = record.find(' ', p);
    out = record.substr(p, sp == std::string::npos ? std::string::npos : sp - p);
    p = sp == std::string::npos ? record.size() : sp + 1;
  };
  next(f.len);
  std::string head;
  next(head);  // "<pri>version"
  size_t gt = head.find('>');
  f.pri = head.substr(1, gt - 1);
  f.version = head.substr(gt + 1);
  next(f.timestamp);
  next(f.host);
  next(f.app);
  next(f.procid);
  next(f.msgid);
  f.rest = record.substr(p);
  return f;
}

}  // namespace logtest
