#include "fatclient/fatclient.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "fatclient/fatconsole.h"
#include "fatclient/fatserverapi.h"
#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/zixglobals.h"

using velmorix::tString;

namespace {

constexpr const char* kLibBuild = "20240224";
constexpr msint kLibBuildNumber = 20240224;
constexpr msint kLargeRecnoBuild = 20180221;
constexpr msint kConfigBuild = 20200606;

std::mutex& StartLock() {
  static std::mutex m;
  return m;
}

std::mutex& LiveLock() {
  static std::mutex m;
  return m;
}

std::set<tFATClient*>& Live() {
  static std::set<tFATClient*> s;
  return s;
}

// Shared by whatever starts, runs or ends an in-process session; the
// shutdown holds it alone from the sessions' end to the globals' deletion.
std::shared_mutex& SessionLifeLock() {
  static std::shared_mutex m;
  return m;
}

}  // namespace

void EnsureFatServer(msint16 prefPort) {
  std::lock_guard<std::mutex> g(StartLock());
  if (GlobalsInstalled()) return;
  const tString dir = GetServerPath();
  tString ini(dir);
  ini += "velmorix.ini";
  tString log(dir);
  log += "velmorix.log";
  // A name that does not fit the error log's buffer is refused, never cut:
  // the log then stays where it was.
  if (!SetLogFileName(log.Str()))
    msprintf("[WARN] %s %s\n", msTr("The error log name is too long:"), log.Str());
  if (!zixThreadList) zixThreadList = new tThreadList;
  InstallGlobals(new tZIXGlobals(ini.Str()));
  theZIXGlobals->SetFatClient();
  FatOpenConsoleLog();
  msprintf(msTr("\n***  VELMORIX  ***\n* %s - Build %s - %s %s\n* %s\n* Build Version: %s\n\n"), "Velmorix Library",
           kLibBuild, __DATE__, __TIME__, "Revision: " VELMORIX_REVISION, "24.1.1.0");
  msprintf(msTr("%s Using configuration file [%s]\n\n"), "Velmorix Library", ini.Str());
  (void)theZIXGlobals->StartServers(0, prefPort == 0 ? 7890 : prefPort);
}

tFATClient::tFATClient(msint16 port, msboolean sec) : tZIXClient(port, sec) {
  EnsureFatServer(prefPort);
  std::lock_guard<std::mutex> g(LiveLock());
  Live().insert(this);
}

tFATClient::~tFATClient() {
  // Ended while still listed: a shutdown on another thread waits for it.
  EndSession();
  std::lock_guard<std::mutex> g(LiveLock());
  Live().erase(this);
}

bool tFATClient::IsLocalServer(const char* server) {
  return server && (strcasecmp(server, "localhost") == 0 || strcmp(server, "127.0.0.1") == 0);
}

msint16 tFATClient::Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                            msint lockType) {
  if (!IsLocalServer(server)) {
    EndSession();
    bInProcess = false;
    return tZIXClient::Connect(server, environment, user, originPort, lockType);
  }
  tBasicClient::Disconnect();
  EndSession();
  return LocalConnect(server, environment, user);
}

msint16 tFATClient::LocalConnect(const char* server, const char* environment, const char* user) {
  bInProcess = true;
  i_velmorix_build = kLibBuildNumber;
  bHasBlobRead2 = true;
  // After a shutdown the same handle starts the server again, as a new one would.
  EnsureFatServer(prefPort);
  char osUser[256] = {0};
  char computer[256] = {0};
  msuint n = sizeof osUser - 1;
  MSGetUserName(osUser, &n);
  n = sizeof computer - 1;
  MSGetComputerName(computer, &n);
  msint16 lockPort = 0;
  {
    std::shared_lock<std::shared_mutex> life(SessionLifeLock());
    // A shutdown came between the start and here.
    if (!GlobalsInstalled()) return NO_CONNECTION;
    pFatServer = NewFatServer(commbuffer);
    // The processor owns the frame from here on.
    const msint16 rc = FatLocalConnect(pFatServer, environment, user, osUser, computer);
    if (rc != 0) {
      isconnected = false;
      FatEnd(pFatServer, false);
      pFatServer = nullptr;
      // The next call finds a fresh, empty frame and answers -2.
      commbuffer = new tCommBuffer;
      return rc;
    }
    isconnected = true;
    // The session's connect raised this thread's string size to the server's.
    SetServerStringSize(glbMaxStringSize);
    if (kLibBuildNumber > kLargeRecnoBuild) {
      commbuffer->SetCommLargeRecno(true);
      FatConnected(pFatServer, GetZIXBuild());
    }
    lockPort = msint16(theZIXGlobals->GetVelmorixPort());
  }
  const char* type = FATServerType();
  if (type && *type) server_type += type;
  if (kLibBuildNumber > kConfigBuild) {
    for (auto& o : aConfigs) {
      const msint16 r = SendConfig(msbyte(o.op), o.value.Str());
      if (r != 1) {
        tString text;
        text.sprintf(msTr("SendConfig op %u value %s failed: ret %i"), unsigned(o.op), o.value.Str(), int(r));
        msprintf("[WARN] %s\n", text.Str());
      }
    }
  }
  aConfigs.clear();
  // The client caches as over a socket: the lock service of this process
  // answers on the server's port (when it listens).
  SetEnvironment(environment);
  AcquireEnvCache(server, sEnvName.Str(), lockPort);
  return 0;
}

void tFATClient::EndSession() {
  std::shared_lock<std::shared_mutex> life(SessionLifeLock());
  EndSessionHeld();
}

void tFATClient::EndSessionHeld(bool keepFrame) {
  if (!pFatServer) return;
  isconnected = false;
  FatEnd(pFatServer, true, keepFrame);
  pFatServer = nullptr;
  if (!keepFrame) commbuffer = new tCommBuffer;
}

void tFATClient::Disconnect() {
  if (!bInProcess) {
    tBasicClient::Disconnect();
    return;
  }
  isconnected = false;
  EndSession();
}

msboolean tFATClient::IsConnected() {
  if (bInProcess) return isconnected && pFatServer;
  return tBasicClient::IsConnected();
}

msboolean tFATClient::SendAndReceive(msboolean bJustReceive, msint iTimeOut) {
  if (!bInProcess) return tBasicClient::SendAndReceive(bJustReceive, iTimeOut);
  // A request that runs finishes before a shutdown ends its session.
  std::shared_lock<std::shared_mutex> life(SessionLifeLock());
  if (!pFatServer) return false;
  tAutoRunning running(this);
  UseServerStringSize();
  FatExecute(pFatServer);
  return true;
}

tFATServerHold::tFATServerHold() : start(StartLock()), sessions(SessionLifeLock()) {}

void tFATClient::EndAllSessions() {
  std::lock_guard<std::mutex> g(LiveLock());
  // Each client's own thread may be writing its next request into its frame
  // meanwhile (outside the session lock): the frame stays where it is.
  for (tFATClient* c : Live()) c->EndSessionHeld(true);
}
