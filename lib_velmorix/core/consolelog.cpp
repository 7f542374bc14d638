/*
 * Sends each console line to standard output, the log file and, if configured, the log server.
 * openConsoleLog installs ConsoleSink, reads the settings and opens the file; closeConsoleLog
 * takes all of it down and resets the flags, so that a later open starts afresh. Rotation happens
 * inside the sink and calls openConsoleLog with the file's lock already held, so that lock must be
 * re-entrant. Where locks nest, the order is the sink's, the file's, then the log server's.
 */
#include "lib_velmorix/core/consolelog.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "lib_base/console.h"
#include "lib_base/diskmanlocal.h"
#include "lib_base/fileerror.h"
#include "lib_base/hostinfo.h"
#include "lib_base/thread.h"
#include "lib_base/translate.h"
#include "lib_log/log_client.h"
#include "lib_log/syslog.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"

using velmorix::tString;

bool bDaemon = false;
tCriticalSection crSecZIXLogFile;

namespace {

const int kDefaultConsoleMax = kConsoleMaxSize.def;

FILE* fFileLog = nullptr;
int maxLogSize = kDefaultConsoleMax;
bool bLogEnable = true;
bool bLogConsole = true;
int lInit_openConsoleLog = 0;
int msprintf_init = 0;
int in_mslogmsg_init = 0;
std::atomic<bool> sinkInstalled{false};
tCriticalSection crSecLogMsg_LogServer;
tCriticalSection crLogPrintf;

void RotateConsoleLog();
void PostToLogServer(const char* text, size_t len);

// The console sink: echo, then file (lib_base serialises the calls; the
// rotation and openConsoleLog also hold crSecZIXLogFile).
void ConsoleSink(void*, const char* text, size_t len) {
  // Comes before the file's lock: set-up takes the log server's lock while holding the file's, and
  // the opposite nesting here could deadlock.
  PostToLogServer(text, len);
  ZIXWAIT(crSecZIXLogFile);
  const unsigned long tid = CurrentThreadID();
  // A daemon echoes only while it has no log file, so its lines are not written twice.
  if (bLogConsole && (!fFileLog || !bDaemon)) {
    fprintf(stdout, "[Thread %05lu]", tid);
    fwrite(text, 1, len, stdout);
    fflush(stdout);
  }
  if (fFileLog) {
    char when[48];
    LogTimeText(when);
    fprintf(fFileLog, "[%s][Thread %05lu]", when, tid);
    fwrite(text, 1, len, fFileLog);
    // Measured after the write, so the file may pass the limit by one line. Rotation closes the
    // file, which flushes it; the other branch has to flush by itself.
    if (ftell(fFileLog) > maxLogSize)
      RotateConsoleLog();
    else
      fflush(fFileLog);
  }
}

void RotateConsoleLog() {
  fclose(fFileLog);
  // Cleared at once, or openConsoleLog would close the same handle a second time.
  fFileLog = nullptr;
  tString name, backup;
  getConsoleLogName(name);
  getBackupName(name, backup);
  // One backup is kept; the previous one is dropped here.
  unlink(backup);
  rename(name, backup);  // on failure the file is reopened and keeps growing
  openConsoleLog();
}

// [LogClient]: with a port, every console line also goes to the log server
// as one syslog record (facility 16, severity 6).
char* logSrvBuffer = nullptr;
unsigned long logSrvBufferSize = 0;
char logSrvHostId[16] = "";

// Runs once until closeConsoleLog resets the flags. The second check, under the lock, stops a
// thread that waited while another did the set-up.
void LogClientSetUp(tConfigCache* cfg) {
  if (msprintf_init || in_mslogmsg_init || !cfg) return;
  ZIXWAIT(crSecLogMsg_LogServer);
  if (msprintf_init) return;
  // While this is set PostToLogServer drops its lines, so nothing logged during set-up reaches a
  // half-built client.
  in_mslogmsg_init = 1;
  int maxSize = Read(kLogClientMaxLogSize, *cfg);
  tString server = Read(kLogClientServer, *cfg);
  // "server=" names no host: the records would never leave the queue.
  if (server.IsEmptyString()) server = kLogClientServer.def;
  const int port = Read(kLogClientPort, *cfg);
  tString global = Read(kLogClientGlobalSysLog, *cfg);
  snprintf(logSrvHostId, sizeof logSrvHostId, "%d", Read(kPort, *cfg));
  // A port outside 1 to 65535 leaves the log server off.
  if (port >= 1 && port <= 65535 && !log_CtxMng) {
    tString sd;
    if (!global.IsEmptyString()) {
      // A setting of a="1" becomes the element [global a="1"].
      sd = "[global ";
      sd += global;
      sd += "]";
    }
    // A size limit of zero or less is replaced by 209715200, that is 200 * 1024 * 1024. A failed
    // start only warns; the client stays and is still given lines.
    log_CtxMng = new CtxLogClientMng(server, (unsigned short)port, "", 0,
                                     maxSize > 0 ? (unsigned long)maxSize : 209715200UL, 0, "", sd);
    if (!log_CtxMng->autoStart())
      fprintf(stderr, "[%s:%d][thr:%u][val: %lld] (Warn: Initial Start Fail)\n", "consolelog", __LINE__,
              CurrentThreadID(), 0LL);
  } else if (!log_CtxMng) {
    fprintf(stderr, "[%s:%d][thr:%u][val: %lld] (Log Client not configured)\n", "consolelog", __LINE__,
            CurrentThreadID(), 0LL);
  }
  if (log_CtxMng) {
    fprintf(stdout, msTr("QUVAR: Writing logs to Log Server. To disable:\nRemove session: [%s]\n"), "LogClient");
    fflush(stdout);
  }
  in_mslogmsg_init = 0;
  // Also set when no client was made, so rotations do not repeat the attempt.
  msprintf_init = 1;
}

// One record per console line; the builder's buffer is shared, so the build
// and the copy into the client's queue run under one lock.
void PostToLogServer(const char* text, size_t len) {
  if (!log_CtxMng || in_mslogmsg_init) return;
  ZIXWAIT(crSecLogMsg_LogServer);
  // Read again under the lock, because closeConsoleLog deletes the client under the same lock.
  CtxLogClientMng* mng = log_CtxMng;
  if (!mng) return;
  unsigned int start = 0;
  // The buffer and its size go in by address and are reused from line to line; the record begins
  // at start, not necessarily at the front.
  const int n = getSysLogMsg(&logSrvBuffer, &logSrvBufferSize, &start, nullptr, nullptr, text, (unsigned long)len,
                             "VELMORIX (msprintf)", 16, 6, -1, nullptr, mng->getGlobalSysLog(),
                             mng->getGlobalSysLogLen(), logSrvHostId);
  if (n > 0)
    mng->postMsgLog(logSrvBuffer + start, (unsigned long)n);
  else
    fprintf(stderr, "[%s:%d][thr:%u][val: %lld] (Fail do write log)\n", "consolelog", __LINE__, CurrentThreadID(),
            (long long)n);
}

}  // namespace

// Microseconds are cut, not rounded: 7,999 prints as ".007".
void LogTimeText(char out[48]) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm t;
  localtime_r(&tv.tv_sec, &t);
  snprintf(out, 48, "%04d%02d%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec, int(tv.tv_usec / 1000));
}

void getConsoleLogName(tString& name) {
  tString def = GetServerPath();
  def += "dbconsole.log";
  theZIXGlobals->GetConfigCache()->ReadString(kConsoleFile.section, kConsoleFile.key, def, name);
  // Covers a key that is present but empty.
  if (name.IsEmptyString()) name = def;
}

// The extension is replaced, not extended: dbconsole.log becomes dbconsole.bak in the same
// directory.
void getBackupName(const char* fileName, tString& backup) {
  char drive[3] = {0}, dir[256] = {0}, fname[260] = {0}, ext[256] = {0};
  SplitPath(fileName, drive, dir, fname, ext, true, true);
  backup = drive;
  backup += dir;
  backup += fname;
  backup += ".bak";
}

void openConsoleLog() {
  // The sink goes in outside the log file's lock: a message being written
  // holds the sink's lock and then takes the file's.
  if (!sinkInstalled.exchange(true)) SetConsoleSink(ConsoleSink, nullptr);
  ZIXWAIT(crSecZIXLogFile);
  tConfigCache* cfg = theZIXGlobals->GetConfigCache();
  if (!cfg) return;
  tString name;
  getConsoleLogName(name);
  // Ahead of the bLogEnable check, so the log server gets its lines even when the file is switched
  // off.
  LogClientSetUp(cfg);
  // Read on the first open only, so rotation neither changes the echo nor repeats the hint.
  if (!lInit_openConsoleLog) {
    bLogConsole = cfg->ReadBool(kEchoConsoleLog.section, kEchoConsoleLog.key, bLogConsole);
    lInit_openConsoleLog = 1;
    if (!bLogConsole) {
      fputs("QUVAR: Not printing logs to console. To enable:\n[GENERAL]\nEchoConsoleLog=1\n\n", stdout);
      fflush(stdout);
    }
  }
  bLogEnable = Read(kConsoleLog, *cfg);
  maxLogSize = Read(kConsoleMaxSize, *cfg);
  // A limit below 1 would rotate the file after every line.
  if (maxLogSize < 1) maxLogSize = kDefaultConsoleMax;
  if (!bLogEnable) return;
  if (fFileLog) {
    fclose(fFileLog);
    fFileLog = nullptr;
  }
  fFileLog = fopen(name, "a");
  // With no file the sink falls back to standard output, even in a daemon.
  if (!fFileLog) {
    fprintf(stderr, "[Thread %u] Open Console File Error: %d", CurrentThreadID(),
            tDiskManLocalAbs_hostToFE(errno, __FILE__, __LINE__));
    fflush(stderr);
  }
}

void closeConsoleLog() {
  // Out first, outside the file's lock (see openConsoleLog): what other
  // threads write from here on goes to standard output.
  if (sinkInstalled.exchange(false)) SetConsoleSink(nullptr, nullptr);
  ZIXWAIT(crSecZIXLogFile);
  if (fFileLog) {
    fclose(fFileLog);
    fFileLog = nullptr;
  }
  {
    ZIXWAIT(crSecLogMsg_LogServer);
    if (log_CtxMng) {
      // Stopped before deletion, and under the lock that posting takes, so no line is being queued
      // meanwhile.
      log_CtxMng->stop();
      delete log_CtxMng;
      log_CtxMng = nullptr;
    }
  }
  lInit_openConsoleLog = 0;
  in_mslogmsg_init = 0;
  msprintf_init = 0;
  bLogConsole = true;
}


static int LogPrefixed(FILE* file, const char* text) {
  // Keeps the prefix and its text together when several threads write.
  ZIXWAIT(crLogPrintf);
  char when[48];
  LogTimeText(when);
  fprintf(file, "[%s][Thread %05u]", when, CurrentThreadID());
  fputs(text, file);
  fflush(file);
  return errno;
}

// Weak: the in-process library has its own (it writes no such files).
__attribute__((weak)) int mslogprintf(FILE* file, const char* format, ...) {
  if (!file || !format) return EINVAL;
  va_list ap;
  va_start(ap, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, ap);
  va_end(ap);
  // After a failure the contents of text are undefined, so it is not freed.
  if (n < 0) return errno;
  int rc = LogPrefixed(file, text);
  free(text);
  return rc;
}

// The text is written as it is, so percent signs in it are not taken as a format.
__attribute__((weak)) int mslogappend(FILE* file, const char* text) {
  if (!file || !text) return EINVAL;
  return LogPrefixed(file, text);
}
