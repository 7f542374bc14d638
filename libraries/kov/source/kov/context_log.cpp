// The context trace log: traffic, requests and notes of the contexts in one
// process-wide file, rotated at 100 MiB with ten previous files kept. Notes
// go to standard output while no trace file is open.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "libraries/kov/source/common/util/linux/lin_util.h"
#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/ipc_async_socket.h"
#include "libraries/kov/source/kov/ipc_execution.h"
#include "libraries/kov/source/kov/os.h"

// Builds trace entries and appends them to one process-wide file, or to standard output while none
// is open. Traffic, request and string entries call openLog first, which creates or rotates the
// file; notes do not, so they never open one. An entry is written with the state's lock held from
// the file check to the last byte, which keeps entries of different threads apart. The logMessage
// forms that take a message look up its handle and end in the one that formats and writes.
bool Super_Context::s_logContextMessage = false;
bool Super_Context::s_logLpMessage = false;
bool Super_Context::s_LpHttpForceKeepConnection = false;

namespace {

const size_t kMaxFileSize = 104857600;
const size_t kKeptFiles = 10;
// Indexed by message type, like the table below. typeName accepts 0 to 5, so both tables need
// exactly six entries in the same order, and a new type means changing all three.
const char* kMessageType[] = {"NULL", "Accept from", "Connect to", "Read from", "Write to", "HTTP_PAGE_REQUEST"};
const char* kRequestType[] = {"NULL", "Accept", "Connect", "Read", "Write", "HTTP_PAGE_REQUEST"};

// Everything here is guarded by lock. The helpers that use the state do not take it themselves;
// their callers must hold it. fileSequence survives closeLog, so numbering goes on when a file is
// opened again.
struct TraceState {
  FILE* file = nullptr;
  size_t fileSize = 0;
  size_t fileSequence = 0;
  std::string fileName;
  std::string filePath;
  Lock_t lock{true};
};
TraceState& S() {
  static auto* s = new TraceState();  // outlives static destruction
  return *s;
}

std::string separator() { return std::string(168, '-') + "\n"; }

// A type outside the tables is shown as "NULL" instead of reading past their end.
const char* typeName(const char* const* table, int t) { return (t >= 0 && t <= 5) ? table[t] : "NULL"; }

// The number is padded to ten digits so that names sort in order: 3 gives the base name followed
// by " 0000000003.log".
std::string fileNameFor(size_t seq) {
  char b[32];
  snprintf(b, sizeof b, " %010llu.log", (unsigned long long)seq);
  return S().fileName + b;
}

void write(const std::string& text) {
  TraceState& s = S();
  if (s.file) {
    fwrite(text.data(), 1, text.size(), s.file);
    // Flushed after each entry, so entries already written survive if the process dies.
    fflush(s.file);
  } else {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
  }
  // Text sent to standard output is counted too, but openLog sets the size anew when it opens a
  // file, so it does not use up that file's limit.
  s.fileSize += text.size();
}

// Formats in two passes: the first only measures, the second fills a string of that length plus
// one byte for the terminator, which is then cut off. "abc" measures 3, is written into 4 bytes
// and returned as 3. The flag lets a caller tell a format error from a text that is really empty.
std::string vformat(const char* format, va_list ap, bool* formatted = nullptr) {
  va_list cp;
  // The measuring pass uses up its argument list, so it gets a copy and the original stays fresh
  // for the second pass.
  va_copy(cp, ap);
  const int n = vsnprintf(nullptr, 0, format, cp);
  va_end(cp);
  if (formatted) *formatted = n >= 0;
  if (n < 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(out.data(), out.size(), format, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Entry heads: the time stamp, the calling thread and the caller's place.
enum HeadKind {
  HEAD_THREAD,  // "[Thread %d] " (traffic on sockets, requests, the empty message)
  HEAD_NUMBER,  // "[%05d] " (accept and connect, local connections, entries without a handle)
  HEAD_NOTE     // "[Thread %d], " (notes)
};

std::string head(HeadKind kind, const char* file, int line) {
  // Indexed by HeadKind, so the order must follow that enum.
  static const char* kFormats[] = {"%s, [Thread %d] [%s:%d], ", "%s, [%05d] [%s:%d], ", "%s, [Thread %d], [%s:%d], "};
  char ts[32];
  char b[256];
  // A head longer than 255 characters is cut, whatever the length of the source file name.
  snprintf(b, sizeof b, kFormats[kind], Super_Context::getTimestamp(ts), (int)pelumGetTID(),
           Super_Context::extractFileName(file ? file : ""), line);
  return b;
}

// Empty when the address has no port or an unknown family. IPv6 gets no brackets: ::1 with port 80
// reads "::1:80".
std::string endpoint(const sockaddr* a) {
  char host[64], port[16];
  if (Context_t::getHostAddress(a, host, sizeof host, port, sizeof port) != 0) return "";
  return std::string(host) + ":" + port;
}

// Copies by length, so the data needs no terminator and may contain zero bytes.
std::string dataBlock(unsigned long size, const char* data) {
  if (!size || !data) return std::string();
  return ">>>>>>>\n" + std::string(data, size) + "\n<<<<<<<\n";
}

}  // namespace

// Takes effect the next time a base name is made, not on the file already open. The path is put
// directly before the program name, so it needs its closing slash: "/logs/" and "broker" give
// "/logs/broker".
void Super_Context::setLogFilePath(const std::string& p) {
  Locker_t lk(&S().lock);
  S().filePath = p;
}

void Super_Context::setLpHttpForceKeepConnection(bool lKeep) {
  if (lKeep != s_LpHttpForceKeepConnection) log(__FILE__, __LINE__, "%s: %d\n", "LP HTTP Force Keep connection changed to", (int)lKeep);
  s_LpHttpForceKeepConnection = lKeep;
}

// Writes 23 characters and a terminator. If the precise clock fails, whole seconds are used and
// the milliseconds read 000. The time part uses hyphens, and makeBaseName puts this text into file
// names.
char* Super_Context::getTimestamp(char* dthr) {
  timespec ts{};
  const bool ok = clock_gettime(CLOCK_REALTIME, &ts) == 0;
  time_t now = ok ? ts.tv_sec : time(nullptr);
  tm t;
  localtime_r(&now, &t);
  // Fields held to their widths, so the text always fits the caller's 24 bytes.
  snprintf(dthr, 24, "%04u-%02u-%02u %02u-%02u-%02u.%03u", unsigned(t.tm_year + 1900) % 10000u,
           unsigned(t.tm_mon + 1) % 100u, unsigned(t.tm_mday) % 100u, unsigned(t.tm_hour) % 100u,
           unsigned(t.tm_min) % 100u, unsigned(t.tm_sec) % 100u, ok ? unsigned(ts.tv_nsec / 1000000) % 1000u : 0u);
  return dthr;
}

// The caller's buffer must hold 32 bytes, the limit given to snprintf. kDays starts with Sunday
// because tm_wday counts from 0 on Sunday.
char* Super_Context::getDateTime(char* dthr) {
  static const char* kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  snprintf(dthr, 32, "%04u-%02u-%02u %02u:%02u:%02u %s", unsigned(t.tm_year + 1900) % 10000u,
           unsigned(t.tm_mon + 1) % 100u, unsigned(t.tm_mday) % 100u, unsigned(t.tm_hour) % 100u,
           unsigned(t.tm_min) % 100u, unsigned(t.tm_sec) % 100u, kDays[unsigned(t.tm_wday) % 7u]);
  return dthr;
}

const char* Super_Context::extractFileName(const char* fileName) {
  if (!fileName || !*fileName) return fileName ? fileName : "";
  // The search starts at the second character, so a leading slash alone does not count: "/kov"
  // stays whole, while "/a/kov" gives "kov". The empty string has to be handled before this, as
  // skipping a character would step past its terminator.
  const char* p = strrchr(fileName + 1, '/');
  return p ? p + 1 : fileName;
}

// Takes the program's path, or "kov" if it cannot be read, and adds the current time. Without a
// configured path the files land beside the program; with one, only the program's file name is
// kept.
void Super_Context::makeBaseName() {
  TraceState& s = S();
  char self[1024] = {0};
  // readlink adds no terminator, so the length it returns sets the end of the name.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string exe = n > 0 ? std::string(self, (size_t)n) : std::string("kov");
  std::string base = s.filePath.empty() ? exe : s.filePath + extractFileName(exe.c_str());
  char ts[32];
  s.fileName = base + " " + getTimestamp(ts);
}

// Makes a file ready for the next entry; the caller holds the lock. A full file is replaced under
// the same base name with the next number, while a first or reopened file gets a new base name.
// The size is checked before an entry is written, so a file may end somewhat above the limit.
void Super_Context::openLog() {
  TraceState& s = S();
  if (s.file && s.fileSize < kMaxFileSize) return;
  if (s.file) {
    fclose(s.file);
    s.file = nullptr;
    ++s.fileSequence;
    // Drops the file that falls out of the kept range: when the sequence reaches 11, file 0 goes,
    // leaving 1 to 10 beside the new one.
    if (s.fileSequence > kKeptFiles) unlink(fileNameFor(s.fileSequence - kKeptFiles - 1).c_str());
  } else {
    makeBaseName();
  }
  const std::string name = fileNameFor(s.fileSequence);
  s.file = fopen(name.c_str(), "w");
  // The file stays null, so the waiting entry goes to standard output and the next call tries
  // again with a fresh base name.
  if (!s.file) {
    char ts[32];
    fprintf(stderr, "%s, [%s:%d], error on open file %s, error: %d\n", getTimestamp(ts), __FILE__, __LINE__,
            name.c_str(), errno);
    return;
  }
  const std::string first = "Broker\n" + separator();
  fwrite(first.data(), 1, first.size(), s.file);
  s.fileSize = first.size();
}

std::string Super_Context::currentLogFileName() {
  Locker_t lk(&S().lock);
  return S().file ? fileNameFor(S().fileSequence) : std::string();
}

// Does not end tracing: the next traffic or request entry opens a file again, and notes go to
// standard output until then.
void Super_Context::closeLog() {
  Locker_t lk(&S().lock);
  if (S().file) fclose(S().file);
  S().file = nullptr;
}

// Picks the entry's layout from the message type and the handle. The fixed buffer holds only the
// descriptive lines and cuts them at 1023 characters; the data is added to the string afterwards
// and is not cut.
void Super_Context::logMessage(const char* file, int line, Message_Type_e type, int IoResult, unsigned long size,
                               const char* data, unsigned long messageId, Handle_t* handle, unsigned long myId,
                               void*) {
  Locker_t lk(&S().lock);
  openLog();
  char b[1024];
  HeadKind kind = HEAD_THREAD;
  const std::string cid = "ctx:" + kovSmallId(static_cast<int32_t>(-static_cast<int64_t>(myId)));
  const unsigned long long hid = handle ? handle->id.load() : 0, ctx = myId, mid = messageId, bytes = size;
  // An entry without a message shows only the context and the handle, with handle 0 if there is
  // none.
  if (type == M_NULL) {
    snprintf(b, sizeof b, "context(%llu,%s), handle(%llu)\n", ctx, cid.c_str(), hid);
  } else if (handle) {
    const std::string peer = endpoint(&handle->remote_addr.sa), local = endpoint(&handle->local_addr.sa);
    const char* what = typeName(kMessageType, type);
    const bool opening = type == M_SOCKET_ACCEPT || type == M_SOCKET_CONNECT;
    if (handle->type == H_IS_IPC) {
      const IpcAsyncSocket* conn = handle->ipcAsyncSocket;
      // The connection object may be missing, and so may either of its names; an empty text keeps
      // a null pointer away from %s.
      const char* localName = conn && conn->localName() ? conn->localName() : "";
      const char* peerName = conn && conn->peerName() ? conn->peerName() : "";
      kind = HEAD_NUMBER;
      if (opening)
        snprintf(b, sizeof b,
                 "%s handle(%llu),\ncontext(%llu), message(%llu),\nsocket(%p), local(%s), peer(%s), IoResult: %d,\n"
                 "peerIP(%s), localIP(%s)\n",
                 what, hid, ctx, mid, static_cast<const void*>(conn), localName, peerName, IoResult, peer.c_str(),
                 local.c_str());
      else
        snprintf(b, sizeof b,
                 "%s handle(%llu),\ncontext(%llu), message(%llu), size: %llu, IoResult: %d,\nsocket(%p), local(%s), "
                 "peer(%s),\npeerIP(%s), localIP(%s)\n",
                 what, hid, ctx, mid, bytes, IoResult, static_cast<const void*>(conn), localName, peerName,
                 peer.c_str(), local.c_str());
    } else if (opening) {
      kind = HEAD_NUMBER;
      snprintf(b, sizeof b, "%s handle(%llu),\ncontext(%llu), message(%llu), IoResult: %d,\npeerIP(%s), localIP(%s)\n",
               what, hid, ctx, mid, IoResult, peer.c_str(), local.c_str());
    } else {
      snprintf(b, sizeof b,
               "%s handle(%llu),\ncontext(%llu,%s), message(%llu), size: %llu, IoResult: %d,\npeerIP(%s), localIP(%s)\n",
               what, hid, ctx, cid.c_str(), mid, bytes, IoResult, peer.c_str(), local.c_str());
    }
  } else {
    kind = HEAD_NUMBER;
    snprintf(b, sizeof b, "context(%llu), size: %llu\n", ctx, bytes);
  }
  std::string entry = head(kind, file, line) + b;
  // Accept and connect get no data block: the buffer of a connect carries the parameters stored by
  // SocketHandleConnect, not traffic.
  if (type != M_NULL && type != M_SOCKET_ACCEPT && type != M_SOCKET_CONNECT) entry += dataBlock(size, data);
  write(entry + separator());
}

void Super_Context::logMessage(const char* file, int line, Message_t* m) {
  if (!m) {
    logMessage(file, line, M_NULL, 0, 0, nullptr, 0, nullptr, m_id, this);
    return;
  }
  // The handle is looked up before the trace lock is taken. If the id is no longer known, the
  // entry takes the short form without a handle.
  Handle_t* h = m->Context_Manager ? m->Context_Manager->findHandleId(m->Handle_id) : nullptr;
  logMessage(file, line, m->type, m->IoResult, m->NumberOfBytesTransferred, m->data, m->m_id, h, m_id, this);
}

void Super_Context::logMessage(const char* file, int line, Message_t* m, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  // The text stands in for the message's data, so the size shown in the entry is the length of
  // this text after the cut, not the bytes transferred.
  if (text.size() > 2047) text.resize(2047);
  Handle_t* h = m && m->Context_Manager ? m->Context_Manager->findHandleId(m->Handle_id) : nullptr;
  logMessage(file, line, m ? m->type : M_NULL, m ? m->IoResult : 0, text.size(), text.data(), m ? m->m_id : 0, h,
             m_id, this);
}

// For callers without a context: the entry carries context id 0. Unlike the member form, it does
// not cut the text, and it reports a format that fails.
void Super_Context::logMessageStatic(const char* file, int line, Message_t* m, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool formatted = true;
  std::string text = vformat(format, ap, &formatted);
  va_end(ap);
  if (!formatted) {
    // Saved first, since taking the lock or writing may change errno.
    const int error = errno;
    Locker_t lk(&S().lock);
    if (S().file) {
      char b[64];
      snprintf(b, sizeof b, "LogFormat error: %d\n", error);
      write(head(HEAD_NOTE, file, line) + b + separator());
    }
    return;
  }
  Handle_t* h = m && m->Context_Manager ? m->Context_Manager->findHandleId(m->Handle_id) : nullptr;
  logMessage(file, line, m ? m->type : M_NULL, m ? m->IoResult : 0, text.size(), text.data(), m ? m->m_id : 0, h, 0,
             nullptr);
}

// Records a request at the moment it is made, with the result of the post. Reads pass null data
// and so get no data block; writes show the bytes handed over.
void Super_Context::logRequest(const char* file, int line, const char* cId, unsigned long handleId,
                               unsigned long messageId, int type, int IoResult, unsigned long size, const char* data) {
  Locker_t lk(&S().lock);
  openLog();
  char b[512];
  snprintf(b, sizeof b, "request %s, %s, handle(%llu),\ncontext(%llu,ctx:%s), message(%llu), IoResult: %d, size: %llu\n",
           typeName(kRequestType, type), cId ? cId : "", (unsigned long long)handleId, (unsigned long long)m_id,
           kovSmallId(static_cast<int32_t>(-static_cast<int64_t>(m_id))).c_str(), (unsigned long long)messageId,
           IoResult, (unsigned long long)size);
  std::string entry = head(HEAD_THREAD, file, line) + b;
  if (type != M_SOCKET_ACCEPT && type != M_SOCKET_CONNECT) entry += dataBlock(size, data);
  write(entry + separator());
}

// Formats before taking the lock, so other threads wait only for the write. As openLog is not
// called, a note can neither create nor rotate a file.
void Super_Context::log(const char* file, int line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  Locker_t lk(&S().lock);
  write(head(HEAD_NOTE, file, line) + text + "\n" + separator());
}

// Writes a single head and the raw bytes, with no separator line. Null data leaves the body empty,
// although the given length is still shown.
void Super_Context::logStr(const char* file, int line, unsigned long length, const char* data) {
  Locker_t lk(&S().lock);
  openLog();
  char ts[32];
  char b[256];
  snprintf(b, sizeof b, "%s [%05d][%s:%d] (%u)", getTimestamp(ts), (int)pelumGetTID(), extractFileName(file ? file : ""),
           line, (unsigned)length);
  write(b + std::string(data ? data : "", data ? length : 0) + "\n");
}

void Super_Context::printMessage(bool flush, const char* fileName, int line, int conCode, long retCode, void* rawData,
                                 unsigned long rawDataLen, const char* format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ExecutionInfo info;
  // The finished text is passed as an argument to "%s", so percent signs in it are not read as a
  // format a second time. It has already been cut to 4095 characters.
  info.logMessage(flush, fileName, line, conCode, retCode, rawData, rawDataLen, "%s", text);
}
