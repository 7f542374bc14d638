// Sockets, text and process services of kov (namespace kov_util), and the
// asynchronous timed events of the second kind of notification (kov::util).
// Socket operations take an untyped pointer to the caller's SOCKET and read
// the descriptor through it. IPv4 only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libraries/kov/source/common/util/linux/lin_util.h"

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;  // the child's process id; -1 once it is gone
  HANDLE hThread;
  uint64_t dwProcessId;
  uint64_t dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION;

namespace kov_util {

// A new character array (delete[] by the caller) holding filename with its
// last extension replaced by newExt (added when it has none); null when the
// result is empty.
char* makepath(const char* filename, const char* newExt);

// Starts cmdLine (split at blanks, at most 50 words, first word a path; no
// shell, no PATH search) without waiting. workDir and noWait have no effect.
bool logExecuteCommand(const char* cmdLine, bool noWait, const char* workDir,
                       uint64_t* exitCode, PPROCESS_INFORMATION pi);
// SIGKILL to the process of pi; the response goes to *resp, else stderr.
bool logKillCommand(PPROCESS_INFORMATION pi, std::string* resp);

// Sockets.
void initSocketAPI();  // ignores SIGPIPE for the process
SOCKET createSocket(int type, bool nonBlocking, int* errCode, std::string* errMsg);
bool createSocketAddress(const char* name, int port, sockaddr_in* sin, bool isTCP);
int makeSocketNonBlocking(void* s);  // 1 done, 0 failed
void setSocketForAbortiveClose(void* s);
void shutdownSocketForSend(void* s);
void getLocalEndpoint(void* s, sockaddr_in* sin);
void getLocalEndpoint(void* s, void* sin);
void getRemoteEndpoint(void* s, sockaddr_in* sin);
void getRemoteEndpoint(void* s, void* sin);
char* formatTCPEndpoint(char* buf, const sockaddr_in* sin);  // "a.b.c.d:port"
std::string formatTCPEndpoint(const sockaddr_in* sin);
void formatLocalEndpoint(std::string& text, void* s);
void formatRemoteEndpoint(std::string& text, void* s);

// Text.
std::vector<std::string>& split(const std::string& s, char delim, std::vector<std::string>& elems,
                                bool compact);
std::vector<std::string> split(const std::string& s, char delim, bool compact);
std::string& ltrim(std::string& s);
std::string& rtrim(std::string& s);
std::string& trim(std::string& s);
std::string& compress_spaces(std::string& s);
std::string& expandLeft(std::string& s, size_t n, char pad);
std::string& expandRight(std::string& s, size_t n, char pad);
std::string toString(int n, size_t size = 0, char pad = ' ');
char* toString(int n, char* target, size_t size, char pad);
std::string toString(size_t n, size_t size, char pad);
std::string convToString(size_t n);
std::string toHexString(unsigned n, bool lower = false, size_t size = 0, char pad = '0');
char* toHexString(unsigned n, char* target, bool lower, size_t size, char pad);
std::string formatBinToHexString(const void* bytes, size_t count);
void c4_to_hex(std::string& dst, const void* bytes);
void uuidCreate(unsigned char* buf);
std::string uuidCreateAscii();
std::string uuidFormatted(const unsigned char* bytes);
std::string uuidFormatted(const std::string& text, bool flag);
// Printable bytes, newline, CR and tab as they are (a backslash doubled),
// any other byte as a backslash and three decimal digits.
std::string printMessageToRead(const void* data, size_t len);
int strCmpNoCase(const char* a, const char* b);
int strCmpNoCase(const std::string& a, const char* b);
int strCmpNoCase(const char* a, const std::string& b);
int strCmpNoCase(const std::string& a, const std::string& b);
int strnCmpNoCase(const char* a, const char* b, size_t n);
int snprintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The C library's splitting, continued per thread when s is null.
char* strtok(char* s, const char* delims);

}  // namespace kov_util

class Notification;

namespace kov::util {

// Timed events of notifications of the second kind: one process-wide table
// ordered by expiry, checked once a second by threadForAsyncEvents, which
// the owner runs on a thread of its own.
void setAsyncEvent(Notification* n, int timeout);
void cancelAsyncEvent(Notification* n);
void fireAsyncEvent(Notification* n);
void removeAsyncEvents(Notification* n);
void threadForAsyncEvents();

}  // namespace kov::util
