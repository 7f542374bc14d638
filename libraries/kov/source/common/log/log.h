// The kov library log: one text line per event,
//   YYMMDD_HHMMSS TTTTTTTT UIDLLLL X text
// (local time, the first 8 hex digits of the thread handle, the 3-letter unit
// id, the source line in 4 digits, the level letter). Process-wide: a level
// mask, an on/off switch and one destination, either a file made on the
// first line ("log_" + date-time + ".txt" in the working directory unless
// setName chose otherwise) or an external writer / standard output.
//
// Two ways to write:
//   KOV_LOG(LEVEL_ERROR, 'E', "KUT") << "text " << n;   // direct, mask tested
//   kov::log::_log('W', "KUT", __LINE__) << "text";      // buffered line
// Buffered lines are made one at a time across all threads (one shared text
// buffer); a thread must not open a second one while it holds one. Lock
// order: the buffered-line semaphore, then the log mutex.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>

class log_kov {
 public:
  enum LogLevel : unsigned {
    LEVEL_ERROR = 1,
    LEVEL_WARNING = 2,
    LEVEL_NORMAL = 4,
    LEVEL_INFO = 8,
    LEVEL_DEBUG = 16,
    LEVEL_HTTP_HEADERS = 32,
    LEVEL_HTTP_PARSE = 64,
    LEVEL_MSG = 128,
    LEVEL_UV = 256,
  };

  // writeToFile false: lines go to externalWriter, or to standard output
  // without one. maxSize 0 never rotates; maxFiles is the number of
  // time-stamped files kept.
  static void init(unsigned int level, bool writeToFile, void (*externalWriter)(const char*, unsigned int),
                   unsigned int maxFiles, unsigned int maxSize);
  static void setSystemInfo(const char* systemName, unsigned short serverPort);
  // A leading "*" names one fixed file (the rest of the prefix). Takes effect
  // when the file is opened, that is before the first line.
  static void setName(const char* prefix);
  static const char* getName();
  static bool debug();
  static bool is_open();
  // Whether a direct line of these level bits is written now.
  static bool enabled(unsigned int levelBits);
  static void write(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static void write(LogLevel ll, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

enum log_manip_kov { log_endl, log_flush, log_hex, log_dec, log_left, log_right, log_center };

struct log_width_kov {
  explicit log_width_kov(int w) : width(w) {}
  int width;
};

struct log_fill_kov {
  explicit log_fill_kov(char c) : fill(c) {}
  char fill;
};

// Writes one line; holds the log mutex for its whole life, so lines of
// different threads never mix.
class LogImplKov {
 public:
  LogImplKov();
  ~LogImplKov();
  LogImplKov(const LogImplKov&) = delete;
  LogImplKov& operator=(const LogImplKov&) = delete;

  LogImplKov& start();        // date-time, thread
  LogImplKov& startSimple();  // date-time only
  // start() and the unit id, line and level letter of a direct line.
  LogImplKov& line(const char* fileId, int line, char letter);

  LogImplKov& operator<<(int v) { return put(v); }
  LogImplKov& operator<<(long v) { return put(v); }
  LogImplKov& operator<<(long long v) { return put(v); }
  LogImplKov& operator<<(char v) { return put(v); }
  LogImplKov& operator<<(const char* v) { return put(v ? v : "(null)"); }
  LogImplKov& operator<<(void* v) { return put(v); }
  LogImplKov& operator<<(short v) { return put(v); }
  LogImplKov& operator<<(unsigned int v) { return put(v); }
  LogImplKov& operator<<(unsigned long v) { return put(v); }
  LogImplKov& operator<<(unsigned long long v) { return put(v); }
  LogImplKov& operator<<(float v) { return put(v); }
  LogImplKov& operator<<(double v) { return put(v); }
  LogImplKov& operator<<(const std::string& v) { return put(v); }
  LogImplKov& operator<<(log_manip_kov m);
  LogImplKov& operator<<(log_width_kov w);
  LogImplKov& operator<<(log_fill_kov f);

 private:
  template <typename T>
  LogImplKov& put(const T& v) {
    if (std::ostream* o = out()) *o << v;
    return *this;
  }
  std::ostream* out();  // the file (opened when needed) or the line stream
};

// One direct line: the prefix on construction, the end of line last.
class LogLineKov : public LogImplKov {
 public:
  LogLineKov(const char* fileId, int lineNo, char letter) { line(fileId, lineNo, letter); }
  ~LogLineKov() { *this << log_endl; }
};

// A loop of at most one pass, so that the macro nests in an unbraced if.
#define KOV_LOG(LEVEL, LETTER, FILE_ID)                                        \
  for (bool kov_log_on_ = log_kov::enabled(log_kov::LEVEL); kov_log_on_;       \
       kov_log_on_ = false)                                                    \
  LogLineKov(FILE_ID, __LINE__, LETTER)

namespace kov::log {

void stop_log();     // saves the on/off switch and switches logging off
void restore_log();  // puts the saved switch back
void setLogThread();
void cleanLogThread();
unsigned long getLogThread();
bool isLogThread();  // true when the calling thread may write buffered lines

class _log {
 public:
  _log(char type, const char* fileId, int line);
  ~_log();
  _log(const _log&) = delete;
  _log& operator=(const _log&) = delete;

  template <typename T>
  _log& operator<<(const T& v) {
    if (enabled) {
      if constexpr (std::is_enum_v<T>)
        fmt << static_cast<long long>(v);
      else
        fmt << v;
    }
    return *this;
  }
  explicit operator bool() const { return true; }

 private:
  char type;
  bool enabled;
  int line;
  const char* fileId;
  static std::ostringstream& fmt;  // never destroyed: lines may be made during exit
};

}  // namespace kov::log
