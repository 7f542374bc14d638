/*
 * Formats log lines and sends them to a file, an external writer or standard output, with settings
 * and open file held in one process-wide state object. A direct line takes the log mutex when
 * constructed and streams its pieces; its destructor delivers non-file text or rotates a full
 * file, then unlocks. A buffered line gathers its text in a shared buffer under a semaphore, then
 * passes it on as one direct line. The file is opened when the first piece is written, so the
 * prefix must be set before that, and before init if old files under it are to be cleaned up.
 */
#include "libraries/kov/source/common/log/log.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <mutex>

#include "libraries/kov/source/common/util/linux/lin_util.h"
#include "libraries/kov/source/kov/lock.h"

namespace {

struct LogState {
  // The default 15 is 1 + 2 + 4 + 8: error, warning, normal and info lines pass, debug and HTTP
  // lines do not.
  unsigned int level = 15;
  bool active = true;
  bool writeToFile = true;
  void (*externalWriter)(const char*, unsigned int) = nullptr;
  unsigned int maxFiles = 0;
  unsigned int maxSize = 0;
  char logPrefix[256] = "log_";
  char logFileName[256] = "log_";
  bool usingMultipleLogFiles = true;
  bool logFileCreated = false;
  std::list<std::string> logFiles;  // newest first
  std::ofstream logFile;
  std::ostringstream logStream;
  std::string logString;
  Lock_t logMutex{true};
  pthread_t nLogThread{};
  // Kept beside the handle because pthread_t has no portable value meaning "no thread".
  bool hasLogThread = false;
  bool lLogRestore = true;
  char systemName[80] = "";
  char serverName[80] = "";
  unsigned int serverPort = 0;
  HSEMAF semaf = nullptr;
  std::once_flag semafOnce;
};

LogState& st() {
  static LogState* s = new LogState;  // never destroyed: threads may log at exit
  return *s;
}

// "YYMMDD_HHMMSS", 13 characters.
void dateTime(char* buf, size_t size) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char tmp[64];
  // tm_year counts from 1900, so 2025 arrives as 125 and prints as 25.
  snprintf(tmp, sizeof tmp, "%02d%02d%02d_%02d%02d%02d", (tm.tm_year - 100) % 100, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  snprintf(buf, size, "%.13s", tmp);
}

void createLogfileName() {
  LogState& s = st();
  if (s.logPrefix[0] == '*') {
    snprintf(s.logFileName, sizeof s.logFileName, "%s", s.logPrefix + 1);
    s.usingMultipleLogFiles = false;
  } else {
    char dt[16];
    dateTime(dt, sizeof dt);
    // 238 prefix characters + 13 for the time + 4 for ".txt" make 255, which with the terminator
    // fills the buffer exactly. A longer prefix is cut, never the time stamp.
    snprintf(s.logFileName, sizeof s.logFileName, "%.238s%.13s.txt", s.logPrefix, dt);
  }
}

void checkLogFileIsOpen() {
  LogState& s = st();
  if (s.logFileCreated) return;
  createLogfileName();
  // A fixed name may still hold an earlier run's log, and the open below truncates, so the old
  // file is first moved to ".bak".
  if (!s.usingMultipleLogFiles && ::access(s.logFileName, F_OK) == 0) {
    std::string bak = std::string(s.logFileName) + ".bak";
    remove(bak.c_str());
    rename(s.logFileName, bak.c_str());
  }
  s.logFile.open(s.logFileName, std::ios::out | std::ios::trunc);
  if (s.logFile.is_open()) {
    s.logFileCreated = true;
    // Only time-stamped names enter the list, since rotate deletes the files it finds there.
    if (s.usingMultipleLogFiles) s.logFiles.push_front(s.logFileName);
  } else {
    // Without a file, logging is switched off, so enabled() turns later direct lines away before
    // they are built.
    s.active = false;
  }
}

void collectLog() {
  LogState& s = st();
  if (s.logPrefix[0] == '*') return;
  std::vector<std::string> names;
  std::string mask = std::string(s.logPrefix) + "??????_??????.txt";
  kov_util::findFiles(mask, names);
  std::string dir;
  size_t slash = mask.rfind('/');
  if (slash != std::string::npos) dir = mask.substr(0, slash + 1);
  // Fixed-width date and time sort as text in time order, so descending order puts the oldest name
  // at the back.
  std::sort(names.begin(), names.end(), std::greater<std::string>());
  // One place is left for the file about to be opened: with maxFiles 5, four old files stay. With
  // maxFiles 0 the subtraction wraps to the largest unsigned value and nothing is removed.
  while (names.size() > static_cast<unsigned int>(s.maxFiles - 1)) {
    remove((dir + names.back()).c_str());
    names.pop_back();
  }
}

// Runs from ~LogImplKov with the log mutex held, so lines of other threads wait, through the pause
// too, and go to the new file.
void rotate() {
  LogState& s = st();
  // Copied first, because createLogfileName overwrites the buffer and the old name is still needed
  // for the continuation line.
  std::string old = s.logFileName;
  if (s.usingMultipleLogFiles) {
    kov_util::millisleep(2000);  // the next name must differ by its time
    createLogfileName();
    s.logFile << "{END LOG}" << '\n';
    s.logFile.close();
    s.logFile.open(s.logFileName, std::ios::out | std::ios::trunc);
    if (s.logFile.is_open()) {
      s.logFiles.push_front(s.logFileName);
      s.logFile << "*** continuando log do arquivo " << old << '\n';
      // The file just opened is never among those removed.
      while (s.logFiles.size() > s.maxFiles && s.logFiles.size() > 1) {
        std::string oldest = s.logFiles.back();
        remove(oldest.c_str());
        s.logFiles.pop_back();
        s.logFile << "*** removeu " << oldest << '\n';
      }
      s.logFile.flush();
    }
  } else {
    s.logFile << "{END LOG}" << '\n';
    s.logFile.close();
    std::string bak = old + ".bak";
    remove(bak.c_str());
    rename(old.c_str(), bak.c_str());
    s.logFile.open(old, std::ios::out | std::ios::trunc);
    if (s.logFile.is_open()) s.logFile << "*** continuando log do arquivo " << old << '\n' << std::flush;
  }
}

char letterOf(unsigned int ll) {
  switch (ll) {
    case log_kov::LEVEL_ERROR: return 'E';
    case log_kov::LEVEL_WARNING: return 'W';
    case log_kov::LEVEL_NORMAL: return 'N';
    case log_kov::LEVEL_INFO: return 'I';
    case log_kov::LEVEL_DEBUG: return 'D';
    case log_kov::LEVEL_HTTP_HEADERS: return 'H';
    case log_kov::LEVEL_HTTP_PARSE: return 'P';
    default: return 0;
  }
}

void writeFormatted(char letter, int line, const char* fmt, va_list args) {
  char text[512];
  // Text beyond 510 characters is cut.
  vsnprintf(text, 511, fmt, args);
  LogLineKov("LOG", line, letter) << text;
}

}  // namespace

// maxFiles must be stored before collectLog reads it. The writer is taken over only when lines do
// not go to a file.
void log_kov::init(unsigned int level, bool writeToFile, void (*externalWriter)(const char*, unsigned int),
                   unsigned int maxFiles, unsigned int maxSize) {
  LogState& s = st();
  s.writeToFile = writeToFile;
  s.maxFiles = maxFiles;
  s.maxSize = maxSize;
  if (writeToFile)
    collectLog();
  else
    s.externalWriter = externalWriter;
  s.level = level;
}

void log_kov::setSystemInfo(const char* systemName, unsigned short serverPort) {
  LogState& s = st();
  snprintf(s.systemName, sizeof s.systemName, "%s", systemName ? systemName : "");
  s.serverPort = serverPort;
  kov_util::getThisHostName(s.serverName, sizeof s.serverName);
}

void log_kov::setName(const char* prefix) {
  snprintf(st().logPrefix, sizeof st().logPrefix, "%s", prefix ? prefix : "");
}

// Points at the live buffer, whose content changes when a time-stamped file is opened or rotated.
const char* log_kov::getName() { return st().logFileName; }

bool log_kov::debug() { return (st().level & LEVEL_DEBUG) != 0; }

bool log_kov::is_open() { return !st().writeToFile || st().logFile.is_open(); }

bool log_kov::enabled(unsigned int levelBits) { return st().active && (st().level & levelBits) != 0; }

void log_kov::write(const char* fmt, ...) {
  if (!enabled(LEVEL_INFO)) return;
  va_list args;
  va_start(args, fmt);
  writeFormatted('I', __LINE__, fmt, args);
  va_end(args);
}

void log_kov::write(LogLevel ll, const char* fmt, ...) {
  char letter = letterOf(ll);
  // A value without a letter, such as LEVEL_MSG or a combination like 3, is tested and printed as
  // an info line.
  unsigned int bit = letter ? static_cast<unsigned int>(ll) : LEVEL_INFO;
  if (!letter) letter = 'I';
  if (!enabled(bit)) return;
  va_list args;
  va_start(args, fmt);
  writeFormatted(letter, __LINE__, fmt, args);
  va_end(args);
}

LogImplKov::LogImplKov() {
  st().logMutex.lock();
  if (!st().writeToFile) {
    st().logStream.str(std::string());
    st().logStream.clear();
  }
}

// Called for every piece of a line, with the mutex already held by the constructor. A null result
// means the file could not be opened, and callers then drop the piece.
std::ostream* LogImplKov::out() {
  LogState& s = st();
  if (!s.writeToFile) return &s.logStream;
  checkLogFileIsOpen();
  return s.logFile.is_open() ? &s.logFile : nullptr;
}

LogImplKov& LogImplKov::startSimple() {
  if (std::ostream* o = out()) {
    char dt[16];
    dateTime(dt, sizeof dt);
    *o << dt << ' ';
  }
  return *this;
}

LogImplKov& LogImplKov::start() {
  startSimple();
  if (std::ostream* o = out()) {
    char th[32];
    snprintf(th, sizeof th, "%08lX", static_cast<unsigned long>(pthread_self()));
    // A longer handle keeps its leading digits: 7F12AB34C700 becomes 7F12AB34.
    th[8] = '\0';
    *o << th << ' ';
  }
  return *this;
}

// The width covers just the number, so 57 prints as 0057 and 12345 in full. The '0' fill stays in
// force for the rest of the line unless changed.
LogImplKov& LogImplKov::line(const char* fileId, int line, char letter) {
  start();
  *this << fileId << log_width_kov(4) << log_fill_kov('0') << line << ' ' << letter << ' ';
  return *this;
}

LogImplKov& LogImplKov::operator<<(log_manip_kov m) {
  std::ostream* o = out();
  if (!o) return *this;
  bool file = st().writeToFile;
  switch (m) {
    case log_endl: *o << '\n' << std::flush; break;
    // In a file this only flushes; in the line stream it adds a line break instead.
    case log_flush:
      if (file)
        o->flush();
      else
        *o << '\n';
      break;
    case log_hex: *o << std::hex; break;
    case log_dec: *o << std::dec; break;
    case log_left: *o << std::left; break;
    case log_right: *o << std::right; break;
    case log_center: *o << std::internal; break;
  }
  return *this;
}

LogImplKov& LogImplKov::operator<<(log_width_kov w) {
  if (std::ostream* o = out()) o->width(w.width);
  return *this;
}

LogImplKov& LogImplKov::operator<<(log_fill_kov f) {
  if (std::ostream* o = out()) o->fill(f.fill);
  return *this;
}

// For a LogLineKov the derived destructor has already added the line end, so the text here is
// complete.
LogImplKov::~LogImplKov() {
  LogState& s = st();
  if (!s.writeToFile) {
    std::string text = s.logStream.str();
    s.logString.clear();
    // The unsigned type matters: isprint and isspace are undefined for negative values. Line
    // breaks and tabs stay, while a byte such as 7 becomes \x07.
    for (unsigned char c : text) {
      if (isprint(c) || isspace(c)) {
        s.logString += static_cast<char>(c);
      } else {
        char esc[8];
        snprintf(esc, sizeof esc, "\\x%02X", c);
        s.logString += esc;
      }
    }
    // The writer runs under the log mutex, and its text lasts only until the next line rebuilds
    // logString.
    if (s.externalWriter)
      s.externalWriter(s.logString.c_str(), static_cast<unsigned int>(s.logString.size()));
    else
      printf("[%lld] %s", static_cast<long long>(pthread_self()), s.logString.c_str());
  } else if (s.maxSize != 0 && s.logFile.is_open()) {
    // Size is checked after a whole line, so a line is never split between files: with maxSize
    // 1000, one ending at 1003 stays and the next starts the new file. tellp gives -1 on failure,
    // hence the sign test.
    std::streampos pos = s.logFile.tellp();
    if (pos >= 0 && static_cast<unsigned long long>(pos) >= s.maxSize) rotate();
  }
  // Manipulators act on one line only: the next line's prefix is decimal.
  for (std::ostream* o : {static_cast<std::ostream*>(&s.logFile), static_cast<std::ostream*>(&s.logStream)}) {
    o->flags(std::ios_base::dec | std::ios_base::skipws);
    o->fill(' ');
    o->width(0);
  }
  s.logMutex.unlock();
}

namespace kov::log {

std::ostringstream& _log::fmt = *new std::ostringstream;

// Pairs do not nest: a second stop_log saves "off", and restore_log then leaves logging off.
void stop_log() {
  st().lLogRestore = st().active;
  st().active = false;
}

void restore_log() { st().active = st().lLogRestore; }

void setLogThread() {
  st().nLogThread = pthread_self();
  st().hasLogThread = true;
}

void cleanLogThread() {
  st().nLogThread = pthread_t();
  st().hasLogThread = false;
}

unsigned long getLogThread() { return static_cast<unsigned long>(st().nLogThread); }

// With no thread registered everyone passes; once one is, that thread alone is refused. Direct
// lines do not ask this.
bool isLogThread() { return !(st().hasLogThread && pthread_equal(st().nLogThread, pthread_self())); }

// The enabled flag is fixed here for the object's life, so the destructor releases the semaphore
// exactly when this constructor took it.
_log::_log(char t, const char* id, int l) : type(t), enabled(st().active && isLogThread()), line(l), fileId(id) {
  if (!enabled) return;
  LogState& s = st();
  // Whichever thread comes first creates the semaphore, and its initial release is done before any
  // thread requests it.
  std::call_once(s.semafOnce, [&s] {
    s.semaf = kov_util::createSemaf();
    kov_util::releaseSemaf(s.semaf);
  });
  kov_util::requestSemaf(s.semaf);
  // The buffer is shared, so it may be emptied only once the semaphore is held.
  fmt.str(std::string());
  fmt.clear();
}

_log::~_log() {
  if (!enabled) return;
  // If logging was switched off meanwhile, the text is dropped but the semaphore is still
  // released. The temporary line ends with this statement, giving up the mutex before the
  // semaphore.
  if (st().active) LogLineKov(fileId, line, type) << fmt.str();
  kov_util::releaseSemaf(st().semaf);
}

}  // namespace kov::log
