/*
 * Formats an error into one line of fixed layout, which is either kept in the singleton's buffer
 * for the caller to throw or printed at once. Both ways go through formatLine. A pointer from
 * errorMsg lasts until the next errorMsg call or release, so a catcher has to print it before
 * either.
 */
#include "velmorixcfg/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib_base/translate.h"

namespace {

Log* gInstance = nullptr;

// Message first, then the line around it; vsnprintf cuts both at the buffer.
void formatLine(char* out, const char* file, int line, const char* format, va_list args) {
  char message[Log::kBufferSize] = {};
  vsnprintf(message, sizeof message, format, args);
  snprintf(out, Log::kBufferSize, msTr("%s:%d\t ERROR( %s )"), file, line, message);
}

}  // namespace

Log::Log() : messageBuffer(new char[kBufferSize]()) {}

Log::~Log() { delete[] messageBuffer; }

Log* Log::getInstance() {
  if (!gInstance) gInstance = new Log;
  return gInstance;
}

void Log::release() {
  delete gInstance;
  gInstance = nullptr;
}

const char* Log::errorMsg(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatLine(messageBuffer, file, line, format, args);
  va_end(args);
  return messageBuffer;
}

void Log::log_error(const char* file, int line, const char* format, ...) {
  // A local buffer keeps a line returned earlier by errorMsg intact.
  char text[kBufferSize] = {};
  va_list args;
  va_start(args, format);
  formatLine(text, file, line, format, args);
  va_end(args);
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
}
