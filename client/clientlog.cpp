/*
 * Collects the diagnostic lines of the client library and decides where they go. skorvlog formats
 * a tagged message and passes it to msprintf; once InstallClientSink has registered ClientSink,
 * the text arrives there and goes to standard output, to skorv.log, to both or to neither, as two
 * switches say. ReadSwitch takes the switches from the configuration cache on first use and keeps
 * the result. Separate locks guard the cache, the echo and the log file.
 */
#include "client/clientlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

#include "client/cacheenv.h"
#include "lib_base/console.h"
#include "lib_base/msdate.h"
#include "lib_base/translate.h"
#include "lib_base/tstring.h"
#include "lib_common/configcache.h"

namespace {

// Process-wide objects that must outlive static destruction: lines may be
// written by threads of the host while the process exits.
template <class T>
T& Immortal() {
  // Placement new into static storage registers no destructor, so a thread that logs during
  // process exit still finds a live mutex.
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* p = new (storage) T;
  return *p;
}
std::mutex& IniLock() { return Immortal<std::mutex>(); }
std::mutex& EchoLock() { return Immortal<std::mutex>(); }
std::recursive_mutex& FileLock() { return Immortal<std::recursive_mutex>(); }

tConfigCache* gCfgCache = nullptr;
FILE* gLogFile = nullptr;

// A negative value means not read yet. If skorv.ini is absent at the first query, the switch is
// stored as 0, so a file created later does not turn it on.
int ReadSwitch(int& value, const char* key) {
  int v = __atomic_load_n(&value, __ATOMIC_ACQUIRE);
  if (v >= 0) return v;
  v = 0;
  if (tConfigCache* c = GetClientConfigCache()) v = c->ReadInteger("GENERAL", key, 0) != 0 ? 1 : 0;
  __atomic_store_n(&value, v, __ATOMIC_RELEASE);
  return v;
}
int iClientLogEnable = -1, iClientEchoEnable = -1, iZQApiTraceEnable = -1, iCacheTraceEnable = -1,
    iZQApiMemProfilerEnable = -1;

void ClientSink(void*, const char* text, size_t len) {
  const unsigned long tid = static_cast<unsigned long>(gettid());
  if (ClientEchoEnable()) {
    std::lock_guard<std::mutex> g(EchoLock());
    fprintf(stdout, msTr("[Thread %ui][SKORV]"), unsigned(tid));
    fwrite(text, 1, len, stdout);
    fflush(stdout);
  }
  if (ClientLogEnable()) {
    std::lock_guard<std::recursive_mutex> g(FileLock());
    // Opened for appending by the first line that needs it; if fopen fails, the line is left out
    // of the file and the next one tries again.
    if (!gLogFile) gLogFile = fopen("skorv.log", "a");
    if (gLogFile) {
      velmorix::tString when;
      MSGetCurrentDateTimeStr(when);
      fprintf(gLogFile, msTr("[%s][Thread %ui]"), when.Str(), unsigned(tid));
      fwrite(text, 1, len, gLogFile);
      fflush(gLogFile);
    }
  }
}

}  // namespace

void InstallClientSink() { SetConsoleSink(ClientSink, nullptr); }

tConfigCache* GetClientConfigCache() {
  std::lock_guard<std::mutex> g(IniLock());
  if (!gCfgCache) {
    // The name is given with a backslash in the system's own form; the
    // file layer turns it into "./skorv.ini".
    struct stat st;
    if (stat("./skorv.ini", &st) == 0) gCfgCache = new tConfigCache("./skorv.ini");
  }
  return gCfgCache;
}

bool ClientLogEnable() { return ReadSwitch(iClientLogEnable, "ClientLog") == 1; }
bool ClientEchoEnable() { return ReadSwitch(iClientEchoEnable, "ClientEcho") == 1; }
bool ZQApiTraceEnable() { return ReadSwitch(iZQApiTraceEnable, "ZQAPITrace") == 1; }
bool CacheTraceEnable() { return ReadSwitch(iCacheTraceEnable, "CacheTrace") == 1; }
// The first query that finds the switch on also starts the cache time-out
// job (it starts once, whoever asks first).
bool ZQApiMemProfilerEnable() {
  // Sampled before ReadSwitch, which replaces the -1; sampled afterwards it would be false and the
  // job would not be started here.
  const bool first = __atomic_load_n(&iZQApiMemProfilerEnable, __ATOMIC_ACQUIRE) < 0;
  const bool on = ReadSwitch(iZQApiMemProfilerEnable, "ZQMemProfiler") == 1;
  if (first && on) CheckTimeOutCacheJob();
  return on;
}

int skorvlog(const char* tag, const char* format, ...) {
  char message[10224];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  return msprintf("[%s] %s", tag, message);
}

void CloseClientLog() {
  std::lock_guard<std::recursive_mutex> g(FileLock());
  if (gLogFile) {
    fflush(gLogFile);
    fclose(gLogFile);
    // ClientSink opens the file only when this is null, so without the reset it would write to a
    // closed stream.
    gLogFile = nullptr;
  }
}
