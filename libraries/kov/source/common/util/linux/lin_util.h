// Operating-system services of kov (namespace kov_util): unnamed semaphores,
// files and directories, the program's own path, memory use, the
// one-instance-per-machine lock, the system log, time formatting, small
// thread numbers, host names and readiness waits on a descriptor.
// Nothing here writes to the library log.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "libraries/kov/source/kov/lock.h"

typedef int32_t SOCKET;
typedef int32_t HANDLE;
typedef void* HSEMAF;

namespace kov_util {

constexpr int UUID_SIZE = 16;

// Semaphores (unnamed, value 0, not shared between processes).
HSEMAF createSemaf();
void destroySemaf(HSEMAF h);  // null does nothing
void requestSemaf(HSEMAF h);
bool tryRequestSemaf(HSEMAF h);
void releaseSemaf(HSEMAF h);

// Files, program, process.
int access(const char* name, int mode);
// Names in the mask's directory (default ".") of the pattern's length whose
// characters equal the pattern's or stand under a "?". Directory order.
void findFiles(const std::string& mask, std::vector<std::string>& files);
// Creates dir and its parents (mode 0700); failures are ignored.
void recursive_mkdir(const char* dir);
std::string get_selfpath();
std::string getProgramDirectory();
void gotoProgramDirectory();
int getProcMemSize();
int getHandleCount();
int getSystemError();
void formatSystemError(int err, char* buf, size_t size);
// Binds an abstract Unix-domain name for the life of the process: 1, or 0
// with errno and its text when another process holds the name.
int setUniqueInstance(const char* name, int* err, std::string* errString);
void systemLog(int id, const char* appName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void systemLog(int id, const std::string& appName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Time and threads.
void millisleep(unsigned long ms);
void guiMilliSleep(unsigned long ms);
void localtime(const time_t* t, struct tm* out);
char* formatDate(time_t t, char* buf);  // dd/mm/yyyy, 11 bytes
char* formatTime(time_t t, char* buf);  // hh:mm:ss, 9 bytes
// A small number for the calling thread: 1..64 in order of first call, the
// same on every call; 99 once 64 threads have numbers.
int getThisThreadId();
void showThreadId(bool show);
bool showThreadId();

class UniqueCounter {
 public:
  UniqueCounter() : counter(0), lock(true) {}
  int64_t getNext();
  int64_t getCurrent();

 private:
  int64_t counter;
  Lock_t lock;
};

// Host names.
void getThisHostName(char* buf, size_t size);
int getHostName(std::string& hostName, std::string& errorMsg);

// Readiness waits. Each thread waits on an epoll instance of its own, so two
// threads waiting at once never take each other's events.
class EpollM {
 public:
  EpollM();  // aborts the process when no instance can be made
  ~EpollM();
  EpollM(const EpollM&) = delete;
  EpollM& operator=(const EpollM&) = delete;
  int fd;
};

// s points to the caller's SOCKET. 0 time-out, 1 event in `event`,
// -1000 - errno when the descriptor cannot be added, -2000 - errno when the
// wait fails. ms below -1 counts as -1 (no limit).
int waitEpollEvent(void* s, int ms, epoll_event& event, uint32_t mask);
int waitSocketReadyForReading(void* s, int ms);  // -3001: event without EPOLLIN
int waitSocketReadyForWriting(void* s, int ms);  // -4001: event without EPOLLOUT
int _waitSocketReadyForRW(void* s, int ms, epoll_event& event);  // -5001
int waitSocketReadyForRW(void* s, int ms);  // 1 readable, 2 writable, 3 both
// After a non-blocking connect: writable only is connected (the wait's
// result); readable reads one byte: -6000 - errno, or -6000 when it succeeds.
int waitSocketConnectToServer(void* s, int ms);

}  // namespace kov_util
