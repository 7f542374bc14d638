/*
 * Wraps Linux and glibc calls in small functions that mostly stand alone and report failure
 * through their result or an output argument. The state they share is little: a table that numbers
 * threads, guarded by its own mutex, a display flag, and one epoll instance per thread. The socket
 * waits are built in layers: waitEpollEvent() registers the descriptor for a single wait, the
 * reading, writing and combined waits check which event came, and waitSocketConnectToServer()
 * interprets the combined one.
 */
#include "libraries/kov/source/common/util/linux/lin_util.h"

#include <dirent.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kov_util {

// The caller owns the heap semaphore and hands it to destroySemaf() once, when no thread waits on
// it any more. As it starts at 0, the first requestSemaf() blocks until a releaseSemaf().
HSEMAF createSemaf() {
  sem_t* s = new sem_t;
  sem_init(s, 0, 0);
  return s;
}

void destroySemaf(HSEMAF h) {
  if (!h) return;
  sem_t* s = static_cast<sem_t*>(h);
  sem_destroy(s);
  delete s;
}

void requestSemaf(HSEMAF h) {
  while (sem_wait(static_cast<sem_t*>(h)) != 0 && errno == EINTR) {
  }
}

bool tryRequestSemaf(HSEMAF h) { return sem_trywait(static_cast<sem_t*>(h)) == 0; }

void releaseSemaf(HSEMAF h) { sem_post(static_cast<sem_t*>(h)); }

// The leading :: is needed: without it the name would find this function and call itself without
// end.
int access(const char* name, int mode) { return ::access(name, mode); }

// The mask "/log/a?.txt" searches "/log" for "a?.txt": "a1.txt" matches, "a12.txt" fails on its
// length. Names come back without their directory. A "*" is an ordinary character, and a directory
// that cannot be opened gives an empty list.
void findFiles(const std::string& mask, std::vector<std::string>& files) {
  files.clear();
  std::string dir = ".";
  std::string pattern = mask;
  size_t slash = mask.rfind('/');
  if (slash != std::string::npos) {
    dir = mask.substr(0, slash);
    if (dir.empty()) dir = "/";
    pattern = mask.substr(slash + 1);
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (strlen(name) != pattern.size()) continue;
    bool match = true;
    for (size_t i = 0; i < pattern.size() && match; ++i)
      match = pattern[i] == '?' || pattern[i] == name[i];
    if (match) files.emplace_back(name);
  }
  closedir(d);
}

void recursive_mkdir(const char* dir) {
  // The whole path, however long: a cut one would make some other directory.
  std::string tmp = dir ? dir : "";
  if (!tmp.empty() && tmp.back() == '/') tmp.pop_back();
  // For "/a/b/c" this makes "/a" and "/a/b", and the line after the loop makes the whole path.
  // Starting at 1 skips the root's slash. Parents that exist make mkdir() fail, which is ignored
  // so that the walk goes on.
  for (size_t i = 1; i < tmp.size(); ++i)
    if (tmp[i] == '/') mkdir(tmp.substr(0, i).c_str(), 0700);
  if (!tmp.empty()) mkdir(tmp.c_str(), 0700);
}

std::string get_selfpath() {
  char buf[1024];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink() adds no closing zero byte, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

std::string getProgramDirectory() {
  std::string p = get_selfpath();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return p.substr(0, slash);
}

void gotoProgramDirectory() {
  // chdir() moves the whole process, so relative paths change for every thread. On failure the old
  // directory stays.
  if (chdir(getProgramDirectory().c_str()) != 0) {
  }
}

int getProcMemSize() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  int n = fscanf(f, "%lu %lu", &size, &resident);
  fclose(f);
  if (n != 2) return 0;
  // The second field of statm counts resident pages. With pages of 4096 bytes, 5000 pages are
  // 20480000 bytes, returned as 20 (units of a million bytes).
  return static_cast<int>(static_cast<unsigned long long>(resident) * sysconf(_SC_PAGESIZE) / 1000000ULL);
}

int getHandleCount() { return 0; }

// Call it directly after the failed call, since any later library call may change errno.
int getSystemError() { return errno; }

void formatSystemError(int err, char* buf, size_t size) {
  if (!buf || size == 0) return;
  if (err == 0) {
    buf[0] = '\0';
    return;
  }
  char tmp[256];
  // This is the GNU form of strerror_r(), which may return a fixed text and leave tmp untouched,
  // so the returned pointer is the one to print.
  const char* text = strerror_r(err, tmp, sizeof tmp);
  snprintf(buf, size, "%s", text);
}

int setUniqueInstance(const char* name, int* err, std::string* errString) {
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Abstract name space: a zero byte, then the name. A name too long for it
  // is refused: cut, two names that share their start would be one.
  const size_t nameLen = strlen(name ? name : "");
  int s = -1;
  if (nameLen > sizeof addr.sun_path - 1) {
    errno = ENAMETOOLONG;
  } else {
    memcpy(addr.sun_path + 1, name ? name : "", nameLen);
    // Every byte within the length belongs to an abstract name, even zeros, so the length must end
    // with the name. For "kov" it is 2 + 1 + 3 = 6.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLen);
    s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is left open on purpose: the kernel frees the name when it is closed, which
    // happens at process end even after a crash. SOCK_CLOEXEC keeps a program started by exec from
    // holding the name on.
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&addr), len) == 0) return 1;
  }
  // Saved before close(), which may overwrite errno.
  int e = errno;
  if (s >= 0) close(s);
  if (err) *err = e;
  if (errString) {
    char text[128];
    formatSystemError(e, text, sizeof text);
    *errString = text;
  }
  return 0;
}

static void vSystemLog(int id, const char* appName, const char* format, va_list args) {
  char text[256];
  vsnprintf(text, sizeof text, format, args);
  // openlog() keeps the pointer to appName instead of copying the text, so the log is closed again
  // before the caller's string can go away.
  openlog(appName, LOG_PID, LOG_USER);
  syslog(LOG_INFO, "evento=%03d mensagem=\"%s\"", id, text);
  closelog();
}

void systemLog(int id, const char* appName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vSystemLog(id, appName, format, args);
  va_end(args);
}

void systemLog(int id, const std::string& appName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vSystemLog(id, appName.c_str(), format, args);
  va_end(args);
}

void millisleep(unsigned long ms) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  // tv_nsec must stay below one second: 2500 ms become 2 s and 500000000 ns. The sleep is not
  // resumed after a signal, so it can end early.
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

void guiMilliSleep(unsigned long ms) { millisleep(ms); }

void localtime(const time_t* t, struct tm* out) { localtime_r(t, out); }

char* formatDate(time_t t, char* buf) {
  struct tm tm;
  localtime_r(&t, &tm);
  char tmp[48];
  snprintf(tmp, sizeof tmp, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  // tmp has room for whatever the integers print, and exactly 10 bytes are copied, so a year of
  // more than four digits cannot overrun the caller's 11 bytes.
  memcpy(buf, tmp, 10);
  buf[10] = '\0';
  return buf;
}

char* formatTime(time_t t, char* buf) {
  struct tm tm;
  localtime_r(&t, &tm);
  char tmp[48];
  snprintf(tmp, sizeof tmp, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  memcpy(buf, tmp, 8);
  buf[8] = '\0';
  return buf;
}

namespace {
// Slot i belongs to the thread numbered i + 1. Entries are not removed, so an ended thread keeps
// its slot, and a later thread that gets the same pthread_t value also gets its number.
pthread_t threadTable[64];
uint16_t threadCount = 0;
std::mutex threadTableMutex;
bool showThreadIdFlag = false;
}  // namespace

int getThisThreadId() {
  pthread_t self = pthread_self();
  std::lock_guard<std::mutex> g(threadTableMutex);
  for (uint16_t i = 0; i < threadCount; ++i)
    if (pthread_equal(threadTable[i], self)) return i + 1;
  if (threadCount >= 64) return 99;
  threadTable[threadCount++] = self;
  return threadCount;
}

void showThreadId(bool show) { showThreadIdFlag = show; }
bool showThreadId() { return showThreadIdFlag; }

int64_t UniqueCounter::getNext() {
  // Held until the old value has been read and the counter raised, so two threads cannot get the
  // same number. A new counter gives 0 first.
  Locker_t l(&lock);
  return counter++;
}

int64_t UniqueCounter::getCurrent() {
  Locker_t l(&lock);
  return counter++;
}

// The resolver's official name and first IPv4 address of a host, through
// the reentrant call so that concurrent callers do not share its buffer.
static bool resolveHost(const char* name, std::string& official, std::string& ip, int& herr) {
  hostent he, *res = nullptr;
  char work[8192];
  herr = 0;
  // An unknown host can also show as a zero result with a null res, so both are tested.
  if (gethostbyname_r(name, &he, work, sizeof work, &res, &herr) != 0 || !res) return false;
  if (res->h_name) official = res->h_name;
  // With another address family ip keeps the caller's value, though the call still succeeds.
  if (res->h_addrtype == AF_INET && res->h_addr_list[0]) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, res->h_addr_list[0], text, sizeof text);
    ip = text;
  }
  return true;
}

void getThisHostName(char* buf, size_t size) {
  if (!buf || size == 0) return;
  memset(buf, 0, size);
  std::string official, ip;
  int herr;
  if (!resolveHost("localhost", official, ip, herr) || official.empty()) official = "unknown";
  strncpy(buf, official.c_str(), size - 1);
}

// Returns 0 even when the name does not resolve: hostName then lacks the address in brackets and
// errorMsg is set, so a caller that needs the address must look at errorMsg too.
int getHostName(std::string& hostName, std::string& errorMsg) {
  char buf[100];
  memset(buf, 0, sizeof buf);
  int rc = gethostname(buf, sizeof buf - 1);
  if (rc != 0) {
    errorMsg = "gethostname error: " + std::to_string(rc);
    return rc;
  }
  hostName = buf;
  std::string official, ip;
  int herr;
  if (resolveHost(buf, official, ip, herr))
    hostName += "(" + ip + ")";
  else
    errorMsg = "gethostbyname error: " + std::to_string(herr);
  return 0;
}

EpollM::EpollM() : fd(epoll_create(1)) {
  if (fd < 0) abort();
}

EpollM::~EpollM() { close(fd); }

static EpollM& threadEpoll() {
  // Made at the thread's first wait and closed by the destructor when the thread ends.
  thread_local EpollM instance;
  return instance;
}

// Look at event only when the result is 1: after a time-out it still holds the requested mask. An
// invalid descriptor (EBADF, 9) gives -1009.
int waitEpollEvent(void* s, int ms, epoll_event& event, uint32_t mask) {
  SOCKET fd = *static_cast<SOCKET*>(s);
  EpollM& ep = threadEpoll();
  event.events = mask;
  event.data.fd = fd;
  int result;
  if (epoll_ctl(ep.fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    result = -1000 - errno;
  } else {
    if (ms < -1) ms = -1;
    int n = epoll_wait(ep.fd, &event, 1, ms);
    result = n < 0 ? -2000 - errno : (n == 0 ? 0 : 1);
  }
  // Removed after every wait, or the next EPOLL_CTL_ADD of the same descriptor would fail with
  // EEXIST. The result is worked out before, as this call may change errno.
  epoll_ctl(ep.fd, EPOLL_CTL_DEL, fd, nullptr);
  return result;
}

int waitSocketReadyForReading(void* s, int ms) {
  epoll_event ev;
  int r = waitEpollEvent(s, ms, ev, EPOLLIN);
  // epoll reports EPOLLERR and EPOLLHUP even when they were not asked for, so an event alone does
  // not mean there is data.
  if (r > 0 && !(ev.events & EPOLLIN)) return -3001;
  return r;
}

int waitSocketReadyForWriting(void* s, int ms) {
  epoll_event ev;
  int r = waitEpollEvent(s, ms, ev, EPOLLOUT);
  if (r > 0 && !(ev.events & EPOLLOUT)) return -4001;
  return r;
}

int _waitSocketReadyForRW(void* s, int ms, epoll_event& event) {
  int r = waitEpollEvent(s, ms, event, EPOLLIN | EPOLLOUT);
  if (r > 0 && !(event.events & (EPOLLIN | EPOLLOUT))) return -5001;
  return r;
}

int waitSocketReadyForRW(void* s, int ms) {
  epoll_event ev;
  int r = _waitSocketReadyForRW(s, ms, ev);
  if (r <= 0) return r;
  return ((ev.events & EPOLLIN) ? 1 : 0) | ((ev.events & EPOLLOUT) ? 2 : 0);
}

int waitSocketConnectToServer(void* s, int ms) {
  epoll_event ev;
  int r = _waitSocketReadyForRW(s, ms, ev);
  if (r <= 0 || !(ev.events & EPOLLIN)) return r;
  char byte;
  // A failed connect also shows as readable, and read() then fetches the socket's pending error:
  // ECONNREFUSED (111) gives -6111.
  if (read(*static_cast<SOCKET*>(s), &byte, 1) < 0) return -6000 - errno;
  return -6000;
}

}  // namespace kov_util
