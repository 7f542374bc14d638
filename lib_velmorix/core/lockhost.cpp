#include "lib_velmorix/core/lockhost.h"

#include <string>

#include "lib_base/console.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_velmorix/lock/lockclient.h"
#include "lib_velmorix/lock/lockproxy.h"

#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/lock/lockpeers.h"
#include "lib_velmorix/lock/lockserver.h"

// Declared here rather than through zixglobals.h (see lockhost.h).
const char* GlobalsModeText(tZIXGlobals* owner);
bool GlobalsIsMirrorRole(tZIXGlobals* owner);

tRecordLockServer* NewGlobalLockServer(tZIXGlobals* owner, bool checkDeadLock, bool verbose) {
  tLockServerSettings ls;
  ls.bCheckDeadLock = checkDeadLock;
  ls.bVerbose = verbose;
  ls.modeText = [owner] { return std::string(GlobalsModeText(owner)); };
  ls.isMirrorRole = [owner] { return GlobalsIsMirrorRole(owner); };
  ls.zixMode = [owner] { return int(owner->GetZixMode()); };
  ls.masterMode = [owner] { return int(owner->GetMasterMode()); };
  ls.slaveList = [](velmorix::tString& text) { LockPeers().GetSlaves(text); };
  ls.setMirrorSlaveList = [owner](const char* text) { owner->SetMirrorSlaveList(text); };
  ls.mirrorSlaveList = [owner](velmorix::tString& text) { owner->GetMirrorSlaveList(text); };
  ls.oracleCleanupList = [owner] { return owner->GetOracleCleanupList(); };
  auto* s = new tRecordLockServer(ls);
  s->SetVerbose(verbose);
  return s;
}

void DeleteGlobalLockServer(tRecordLockServer* server) {
  StopGlobalLockConnClient();
  if (!server) return;
  server->Done();
  delete server;
}

namespace {

tLockClientConnThread* global_lockconn_client = nullptr;  // never freed while the process runs
tRecordLockClient* slave_engine = nullptr;                // the SLAVE's engine over it

tLockClientHooks GlobalsHooks() {
  tLockClientHooks h;
  auto copy = [](bool (tZIXGlobals::*get)(velmorix::tString&, int&)) {
    return [get](std::string& host, int& port) {
      velmorix::tString t;
      if (!theZIXGlobals || !(theZIXGlobals->*get)(t, port)) return false;
      host = t.Str();
      return true;
    };
  };
  h.masterConfig = copy(&tZIXGlobals::GetMasterConfig);
  h.mirrorConfig = copy(&tZIXGlobals::GetMirrorConfig);
  h.setActiveMaster = [](const char* s, int p) {
    if (theZIXGlobals) theZIXGlobals->SetActiveMaster(s, p);
  };
  h.zixMode = [] { return theZIXGlobals ? int(theZIXGlobals->GetZixMode()) : 0; };
  h.masterMode = [] { return theZIXGlobals ? int(theZIXGlobals->GetMasterMode()) : int(eModeStart); };
  h.shuttingDown = [] { return RegistryClearing(); };
  h.hasLockData = [] {
    tRecordLockServer* s = theZIXGlobals ? theZIXGlobals->GetGlobalRecordLockServer() : nullptr;
    return s && s->HasLockContextData();
  };
  return h;
}

}  // namespace

tLockClientConnThread* GetGlobalLockConnClient(int kind, const char* host, int port, short& status) {
  ZIXWAIT(LockClientLock());
  if (!global_lockconn_client) {
    const int origin = theZIXGlobals ? theZIXGlobals->GetVelmorixPort() : 0;
    global_lockconn_client = new tLockClientConnThread(host ? host : "", port, origin, GlobalsHooks());
    global_lockconn_client->SetLockConnType(eLockEngineConnType(kind));
    global_lockconn_client->Start();
  }
  global_lockconn_client->AddRef();
  msprintf(msTr("tZIXGlobals::GetGlobalLockConnClient on thread %ld global_lockconn_client %p Ref(s) %i\n"),
           long(CurrentThreadID()), static_cast<void*>(global_lockconn_client), global_lockconn_client->CountRef());
  status = global_lockconn_client->GetStatus() == eLockStatusOk ? 0 : -44;
  return global_lockconn_client;
}

void ReleaseGlobalLockConnClient() {
  ZIXWAIT(LockClientLock());
  if (!global_lockconn_client) {
    msprintf(msTr("tZIXGlobals::ReleaseGlobalLockConnClient on thread %ld | Nothing to do.\n"),
             long(CurrentThreadID()));
    return;
  }
  global_lockconn_client->DelRef();
  msprintf(msTr("tZIXGlobals::ReleaseGlobalLockConnClient on thread %ld global_lockconn_client %p Ref(s) %i\n"),
           long(CurrentThreadID()), static_cast<void*>(global_lockconn_client), global_lockconn_client->CountRef());
}

void StopGlobalLockConnClient() {
  tLockClientConnThread* t = nullptr;
  {
    ZIXWAIT(LockClientLock());
    t = global_lockconn_client;
  }
  // Bounded: a thread that does not end in time is left to end on its own.
  if (t && t->Stop(3000)) t->ReleaseLockConn();
}

// The SLAVE's engine, made with the connection on first need.
tRecordLockClient* SlaveEngine() {
  ZIXWAIT(LockClientLock());  // recursive: GetGlobalLockConnClient takes it again
  if (!slave_engine) {
    velmorix::tString host;
    int port = 0;
    if (theZIXGlobals) theZIXGlobals->GetMasterConfig(host, port);
    short status = 0;
    slave_engine = new tRecordLockClient(GetGlobalLockConnClient(eConnTypeVelmorix, host.Str(), port, status));
    if (theZIXGlobals && theZIXGlobals->GetConfigCache())
      slave_engine->SetVerbose(theZIXGlobals->GetConfigCache()->ReadBool("GENERAL", "LOCKVERBOSE", false));
  }
  return slave_engine;
}

bool SlaveLockClientReady() {
  SlaveEngine();
  tLockClientConnThread* t = nullptr;
  {
    ZIXWAIT(LockClientLock());
    t = global_lockconn_client;
  }
  // The wait runs without the client lock: the thread needs it to connect.
  return t && t->GetInternalHandle() != nullptr;
}

tRecordLockEngine* LockEngineOf(tRecordLockServer* server) {
  // A SLAVE keeps no locks: its sessions reach the master through the proxy.
  if (theZIXGlobals && theZIXGlobals->GetZixMode() == eZixSlave) {
    return SlaveEngine();
  }
  return server;
}

void SetLockServerContext(tRecordLockServer* server, const char* id) {
  if (server) server->SetLockContextID(id);
}
