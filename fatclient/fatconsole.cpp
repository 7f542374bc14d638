#include "fatclient/fatconsole.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "fatclient/fatclient.h"
#include "lib_base/console.h"
#include "lib_base/critsec.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_base/tstring.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"

using velmorix::tString;

namespace {

// The library reads ConsoleLog as a number, on when not 0 (the server
// program's own console reads it as a switch, core/settings.h).
constexpr tSetting<int> kFatConsoleLog{"GENERAL", "ConsoleLog", 1};

tCriticalSection crSecFATLogFile;
FILE* fFileLog = nullptr;
bool bLogConsole = true;
long maxLogSize = 10485760;
tString consoleName;

void OpenLocked() {
  tConfigCache* cfg = theZIXGlobals->GetConfigCache();
  getConsoleLogName(consoleName);
  bLogConsole = Read(kFatConsoleLog, *cfg) != 0;
  maxLogSize = Read(kConsoleMaxSize, *cfg);
  if (fFileLog || !bLogConsole) return;
  fFileLog = fopen(consoleName.Str(), "a");
}

void Rotate() {
  fclose(fFileLog);
  fFileLog = nullptr;
  tString backup;
  getBackupName(consoleName.Str(), backup);
  remove(backup.Str());
  rename(consoleName.Str(), backup.Str());
  // After a shutdown the globals are gone: the file then stays closed.
  if (GlobalsInstalled()) OpenLocked();
}

void FatSink(void*, const char* text, size_t len) {
  ZIXWAIT(crSecFATLogFile);
  fwrite(text, 1, len, stdout);
  fflush(stdout);
  if (!fFileLog) return;
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  fprintf(fFileLog, "%02d/%02d/%04d %02d:%02d:%02d : ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
          t.tm_min, t.tm_sec);
  fwrite(text, 1, len, fFileLog);
  if (ftell(fFileLog) > maxLogSize)
    Rotate();
  else
    fflush(fFileLog);
}

}  // namespace

void FatOpenConsoleLog() {
  // The sink goes in outside the file's lock: a message being written holds
  // the sink's lock and then takes the file's.
  SetConsoleSink(FatSink, nullptr);
  ZIXWAIT(crSecFATLogFile);
  OpenLocked();
}

void FatCloseConsoleLog() {
  char line[256];
  snprintf(line, sizeof line, msTr("[SHUTDOWN] %s Finished.\n"), "Velmorix 4.2 Server");
  msprintf("[INFO] %s", line);
  ZIXWAIT(crSecFATLogFile);
  if (fFileLog) fclose(fFileLog);
  fFileLog = nullptr;
}

void mainShutDown() {
  tFATServerHold hold;
  if (!GlobalsInstalled()) return;
  // Sessions of live clients end first: their processors refer to the
  // globals deleted below.
  tFATClient::EndAllSessions();
  theZIXGlobals->StopServers();
  if (zixThreadList) zixThreadList->clear();
  tZIXGlobals* globals = &*theZIXGlobals;
  globals->Done();
  delete globals;
  InstallGlobals(nullptr);
  delete zixThreadList;
  zixThreadList = nullptr;
  FatCloseConsoleLog();
}

const char* FATServerType() {
  static const tString type = [] {
    tString t(msTr("Linux"));
    t += msTr(" (x64)");
    return t;
  }();
  return type.Str();
}

void InfoSmartHeap(tString& text) { text += msTr("SmartHeap not used on VELMORIX_DLL"); }

void CompactSmartHeap() {}

// Inside a host there are no time-stamped log files of the server program's
// own: these replace its versions and write nothing.
int mslogprintf(FILE*, const char*, ...) { return 0; }
int mslogappend(FILE*, const char*) { return 0; }

// The library's global allocations are zero-filled; the version script keeps
// these operators inside the library.
void* operator new(size_t size) {
  void* p = calloc(1, size ? size : 1);
  if (!p) DoAssert(__FILE__, __LINE__, msTr("memory full"), false);
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
