/*
 * Gathers formatted messages with their codes in a list and turns that list into one text for the
 * log. logMessage appends to the list and keeps a running length, from which writeLog sizes the
 * text before it frees the messages. The program name in the heading is looked up once and shared
 * by all records of the process. The finished text stays in the record until it is replaced or
 * deleted.
 */
#include "libraries/kov/source/kov/ipc_execution.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "libraries/kov/source/common/log/log.h"

namespace {
char g_source[4096];
std::once_flag g_sourceOnce;
constexpr size_t kTextSize = 8157;

// Appends to buf at *len, bounded by size; the running length never passes size - 1.
void appendBounded(char* buf, unsigned long size, unsigned long* len, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void appendBounded(char* buf, unsigned long size, unsigned long* len, const char* fmt, ...) {
  if (*len + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf + *len, size - *len, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  *len += static_cast<unsigned long>(n);
  // vsnprintf returns the length the whole text would have had, so a cut text overshoots. With
  // size 10, *len 5 and 8 more characters the sum is 13 and goes back to 9, the place of the
  // terminator.
  if (*len >= size) *len = size - 1;
}
}  // namespace

// clock() counts processor time of the process, so time spent asleep or blocked does not show in
// the distances that writeLog prints.
ExecutionInfo::MESSAGE::MESSAGE() : clocks(clock()), data(new char[DATA_SIZE]()), rawData(nullptr), rawDataLen(0) {}

ExecutionInfo::MESSAGE::~MESSAGE() {
  delete[] data;
  delete[] rawData;
}

ExecutionInfo::ExecutionInfo()
    : m_conCode(CON_COD_OK), m_retCode(0), m_retMsgSize(0), m_retMsg(nullptr), m_messagesLength(0) {}

ExecutionInfo::~ExecutionInfo() {
  // Must come first: writeLog still needs the messages and builds its text in m_retMsg, which the
  // next call frees.
  writeLog();
  deleteRetMsg();
  for (auto* m : m_messages) delete m;
  m_messages.clear();
}

void ExecutionInfo::allocRetMsg(unsigned long size) {
  deleteRetMsg();
  // A size of 0 still gets one zeroed byte, so the result is an empty string and not a null
  // pointer.
  m_retMsg = new char[size ? size : 1]();
}

void ExecutionInfo::deleteRetMsg() {
  m_retMsgSize = 0;
  delete[] m_retMsg;
  m_retMsg = nullptr;
}

const char* ExecutionInfo::extractFileName(const char* path) {
  if (!path) return path;
  size_t n = strlen(path);
  // Scans back from the end, so "a/b.c" gives "b.c". Index 0 is not tested: "/abc", whose one
  // slash comes first, is returned whole.
  for (size_t i = n; i > 1; --i)
    if (path[i - 1] == '/') return path + i;
  return path;
}

char* ExecutionInfo::extractFileName(char* path) {
  return const_cast<char*>(extractFileName(static_cast<const char*>(path)));
}

void ExecutionInfo::getSource() {
  std::call_once(g_sourceOnce, [] {
    char link[4096];
    // readlink writes no terminator, so one byte is kept back for it. If the link can't be read
    // the name stays empty, and call_once does not try again.
    ssize_t n = readlink("/proc/self/exe", link, 4095);
    if (n <= 0) return;
    link[n] = 0;
    snprintf(g_source, sizeof g_source, "%s", extractFileName(link));
  });
}

const char* ExecutionInfo::source() {
  getSource();
  return g_source;
}

char* ExecutionInfo::formatDateAndTime(char* buffer, unsigned long size, long time) {
  static const char* const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  // A time of 0 stands for the present moment.
  time_t t = time ? static_cast<time_t>(time) : ::time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d, %s", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
           tmv.tm_hour, tmv.tm_min, tmv.tm_sec, kDays[tmv.tm_wday % 7]);
  return buffer;
}

void ExecutionInfo::logMessage(bool flush, const char* fileName, int line, int conCode, long retCode, void* rawData,
                               unsigned long rawDataLen, const char* format, ...) {
  char text[kTextSize] = {};
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);

  // The codes of the latest message replace the earlier ones, and the connection code left at the
  // end picks the log level in writeLog.
  m_conCode = conCode;
  m_retCode = retCode;
  getSource();

  auto* m = new MESSAGE();
  const char* base = extractFileName(fileName ? fileName : "");
  int n;
  if (conCode != 0 || retCode != 0)
    n = snprintf(m->data, MESSAGE::DATA_SIZE, "[%s:%d], conCode: %d, retCode: %lu, message: %s", base, line, conCode,
                 static_cast<unsigned long>(retCode), text);
  else
    n = snprintf(m->data, MESSAGE::DATA_SIZE, "[%s:%d], %s", base, line, text);
  if (n > 0) m_messagesLength += static_cast<unsigned long>(n) + 7;

  if (rawDataLen != 0) {
    m->rawDataLen = rawDataLen + 32;
    m->rawData = new char[m->rawDataLen]();
    int shown = 0;
    if (rawData) {
      const char* r = static_cast<const char*>(rawData);
      // The raw bytes are printed as text, so they end at the first zero byte or at rawDataLen,
      // while the full length is still given as the size.
      size_t len = strnlen(r, rawDataLen);
      shown = static_cast<int>(len > 0x7fffffff ? 0x7fffffff : len);
    }
    int w = snprintf(m->rawData, m->rawDataLen, ", rawdata: size: %llu, data: \"%.*s\"",
                     static_cast<unsigned long long>(rawDataLen), shown,
                     rawData ? static_cast<const char*>(rawData) : "");
    if (w > 0) {
      unsigned long written = static_cast<unsigned long>(w);
      m_messagesLength += written < m->rawDataLen ? written : m->rawDataLen - 1;
    }
  }
  m_messages.push_back(m);
  if (flush) writeLog();
}

void ExecutionInfo::writeLog() {
  if (m_messages.empty()) return;
  // The extra 100 per message makes room for the time prefix and line ends, the 256 for the
  // heading; appendBounded cuts what would still not fit.
  unsigned long size = m_messagesLength + 100 * m_messages.size() + 256;
  allocRetMsg(size);
  char when[64];
  formatDateAndTime(when, sizeof when, 0);
  unsigned long len = 0;
  appendBounded(m_retMsg, size, &len, "%s, %s(%li/%li),\n", when, g_source, static_cast<long>(getpid()),
                static_cast<long>(syscall(SYS_gettid)));
  m_messagesLength = 0;
  // Read before the loop, which deletes the front message in its first round.
  clock_t first = m_messages.front()->clocks;
  for (auto* m : m_messages) {
    // POSIX fixes the clock at 1,000,000 ticks a second, so a distance of 2,500,000 ticks prints
    // as 2500ms.
    appendBounded(m_retMsg, size, &len, "%8dms %s\n", static_cast<int>((m->clocks - first) / 1000), m->data);
    if (m->rawData) appendBounded(m_retMsg, size, &len, "%s\n", m->rawData);
    delete m;
  }
  m_messages.clear();
  m_retMsgSize = len;
  if (m_conCode != CON_COD_OK)
    KOV_LOG(LEVEL_ERROR, 'E', "LOG") << m_retMsg;
  else
    KOV_LOG(LEVEL_INFO, 'I', "LOG") << m_retMsg;
}
