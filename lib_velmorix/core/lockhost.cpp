#include "lib_velmorix/core/lockhost.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib_base/console.h"
#include "lib_base/memstream.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_velmorix/lock/lockclient.h"
#include "lib_velmorix/lock/lockproxy.h"

#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/lock/lockpeers.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/lock/lockservice.h"

namespace {
tLockClientConnThread* global_lockconn_client = nullptr;  // never freed while the process runs
tRecordLockClient* slave_engine = nullptr;                // the SLAVE's engine over it
}  // namespace

// Declared here rather than through zixglobals.h (see lockhost.h).
const char* GlobalsModeText(tZIXGlobals* owner);
bool GlobalsIsMirrorRole(tZIXGlobals* owner);

namespace {
// The lock service's view of the process, read from whichever global
// object is installed when it asks.
tLockServiceHost LockServiceHost() {
  tLockServiceHost h;
  h.modeText = [] { return std::string(theZIXGlobals->GetZixModeStr()); };
  h.lockServer = []() -> tRecordLockServer* {
    if (theZIXGlobals->GetZixMode() == eZixSlave) return nullptr;
    return theZIXGlobals->GetGlobalRecordLockServer();
  };
  // The master and mirror of this server, [General] LockPeerServers (slave
  // servers) and LockPeerClients (client libraries).
  h.peerPolicy = [] {
    tLockPeerPolicy p;
    velmorix::tString host;
    int port = 0;
    if (theZIXGlobals->GetMasterConfig(host, port)) AddResolvedPeers(host.Str(), p.servers);
    if (theZIXGlobals->GetMirrorConfig(host, port)) AddResolvedPeers(host.Str(), p.servers);
    tConfigCache* c = theZIXGlobals->GetConfigCache();
    AddResolvedPeers(Read(kLockPeerServers, *c).Str(), p.servers);
    AddResolvedPeers(Read(kLockPeerClients, *c).Str(), p.clients);
    return p;
  };
  h.verbose = [] { return Read(kLockVerbose); };
  h.countRequest = [] { theZIXGlobals->LockSrvIOInc(); };
  return h;
}
}  // namespace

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
  ls.enableMirrorSync = [](velmorix::tString& answer) -> msint16 {
    tRecordLockServer* s = theZIXGlobals->GetGlobalRecordLockServer();
    tLockClientConnThread* t = nullptr;
    {
      ZIXWAIT(LockClientLock());
      t = global_lockconn_client;
    }
    if (!t || !s) {
      answer += "ENABLEMIRRORSYNC FAILED - MIRROR SYNC CONNECTION NOT FOUND";
      return -19;
    }
    if (!s->HasMirror()) {
      short status = 0;
      GetGlobalLockConnClient(eConnTypeSync, "", 0, status);  // the mirror engine's reference
      auto proxy = std::make_unique<tRecordLockClient>(t);
      proxy->SetVerbose(s->IsVerbose());
      s->SetMirrorClient(std::move(proxy));
    }
    answer << "ENABLEMIRRORSYNC STATUS " << t->GetCurrentStatusStr();
    return 0;
  };
  auto* s = new tRecordLockServer(ls);
  s->SetVerbose(verbose);
  SetLockServiceHost(LockServiceHost());
  return s;
}

void DeleteGlobalLockServer(tRecordLockServer* server) {
  StopGlobalLockConnClient();
  if (!server) return;
  server->Done();
  delete server;
}

namespace {


void LogCommand(const char* label, msint16 rc, const velmorix::tString& answer) {
  msvelmorixlog("tZIXGlobals", msTr("LockCommand %s RET %d:%s\n"), label, int(rc), answer.Str());
}

// Holds the master, copies its lock state here and takes its slave list.
// A state that does not load whole changes nothing and fails the copy.
bool CopyMasterState(tZIXGlobals* owner, tRecordLockServer* server, tRecordLockClient& proxy, bool printContext) {
  msvelmorixlog("tZIXGlobals", "%s", msTr("*** CONNECTED TO MASTER - BEGIN MIRROR MODE ***\n"));
  msvelmorixlog("tZIXGlobals", "%s", msTr("*** LOADING MASTER LOCKS ***\n"));
  velmorix::tString answer;
  msint16 rc = proxy.LockCommand(1, "", answer, 0);
  LogCommand("GETLOCKSYNC", rc, answer);
  TMemoryStream m;
  proxy.SaveLocks(m);
  std::string why;
  if (rc != 0 || m.DataSize() == 0 || !server->TryLoadLocks(m, why)) {
    msprintf("[FATAL] %s", msTr("*** UNABLE TO LOAD MASTER LOCKS ***\n"));
    if (!why.empty()) msvelmorixlog("tZIXGlobals][ERROR", "%s\n", why.c_str());
    answer = "";
    proxy.LockCommand(2, "", answer, 0);
    return false;
  }
  msvelmorixlog("tZIXGlobals", "%s", msTr("*** MASTER LOCKS LOADED ***\n"));
  if (!printContext) {
    // At start-up the numbering comes too: a mirror without it would hand
    // out the master's numbers again after a take-over.
    // A master's numbering stream holds its key count at least: an empty
    // one did not arrive.
    TMemoryStream n;
    proxy.SaveNumberStream(n);
    n.Position(0);
    if (n.DataSize() == 0 || !server->LoadNumberStream(n)) {
      msprintf("[FATAL] %s", msTr("*** UNABLE TO LOAD MASTER NUMBERING CONTROL ***\n"));
      answer = "";
      proxy.LockCommand(2, "", answer, 0);
      return false;
    }
    msvelmorixlog("tZIXGlobals", "%s", msTr("*** NUMBERING CONTROL LOADED ***\n"));
  }
  if (printContext || server->IsVerbose()) {
    velmorix::tString report;
    server->GetLockInfoStr(report);
    msprintf("\n******** CURRENT LOCK CONTEXT ********\n%s\n**************************************\n",
             report.Str());
  }
  answer = "";
  rc = proxy.LockCommand(3, "", answer, 0);
  LogCommand("LOCKOP_GETSLAVELIST", rc, answer);
  if (rc != 0) {
    // Without the list a take-over would keep no slave's location.
    msprintf("[FATAL] %s", msTr("*** UNABLE TO LOAD MASTER SLAVE LIST ***\n"));
    answer = "";
    proxy.LockCommand(2, "", answer, 0);
    return false;
  }
  owner->SetMirrorSlaveList(answer.Str());
  return true;
}

// Commands 4 and 2: the master repeats its changes here and lets go.
bool EnableMirrorRepeat(tRecordLockServer* server, tRecordLockClient& proxy) {
  velmorix::tString enable, release;
  const msint16 enableRc = proxy.LockCommand(4, "", enable, 0);
  LogCommand("ENABLEMIRRORSYNC", enableRc, enable);
  const msint16 rc = proxy.LockCommand(2, "", release, 0);
  LogCommand("RELEASELOCKSYNC", rc, release);
  velmorix::tString id;
  server->GetLockContextID(id);
  msvelmorixlog("tZIXGlobals", msTr("Master Lock Context ID .... %s\n"), id.Str());
  // A command 4 that was not carried leaves the master without a mirror
  // proxy: nothing would be repeated here.
  const char* failed = strstr(enable.Str(), "FAILED");
  if (enableRc != 0 || (failed && failed != enable.Str())) {
    msprintf("[FATAL] %s", msTr("*** UNABLE TO START --- FAILED TO ENABLE MIRROR SYNC MODE ***\n"));
    return false;
  }
  return true;
}

// The master's link to its mirror is back after a loss: what changed
// meanwhile never reached the mirror, so it takes this server's state again
// under this server's hold, as at its first meeting. Not while a mirror
// holds this server to copy it itself: every change after that hold reaches it.
bool CopyStateToMirror(tRecordLockServer* server, tLockClientConnThread* link) {
  if (!server->HasMirror() || server->OnMirrorSync()) return true;
  msvelmorixlog("tZIXGlobals", "%s", msTr("*** MIRROR LINK BACK - COPYING LOCKS TO MIRROR ***\n"));
  tRecordLockClient proxy(link);
  proxy.SetVerbose(server->IsVerbose());
  velmorix::tString answer;
  server->LockCommand(1, "", answer, 0);
  TMemoryStream locks, numbers;
  server->SaveLocks(locks);
  bool ok = proxy.TryLoadLocks(locks);
  if (ok) {
    server->SaveNumberStream(numbers);
    ok = numbers.DataSize() == 0 || proxy.LoadNumberStream(numbers);
  }
  answer = "";
  server->LockCommand(2, "", answer, 0);
  if (!ok) {
    msvelmorixlog("tZIXGlobals][ERROR", "%s", msTr("*** UNABLE TO COPY LOCKS TO MIRROR ***\n"));
    return false;
  }
  LockPeers().Hit(nullptr, server);  // outside the hold: the registry lock comes first
  msvelmorixlog("tZIXGlobals", "%s", msTr("*** MIRROR LOCKS COPIED ***\n"));
  return true;
}

tLockClientHooks GlobalsHooks() {
  tLockClientHooks h;
  auto copy = [](bool (tZIXGlobals::*get)(velmorix::tString&, int&)) {
    return [get](std::string& host, int& port) {
      velmorix::tString t;
      if (!((*theZIXGlobals).*get)(t, port)) return false;
      host = t.Str();
      return true;
    };
  };
  h.masterConfig = copy(&tZIXGlobals::GetMasterConfig);
  h.mirrorConfig = copy(&tZIXGlobals::GetMirrorConfig);
  h.setActiveMaster = [](const char* s, int p) { theZIXGlobals->SetActiveMaster(s, p); };
  h.zixMode = [] { return int(theZIXGlobals->GetZixMode()); };
  h.masterMode = [] { return int(theZIXGlobals->GetMasterMode()); };
  h.shuttingDown = [] { return RegistryClearing(); };
  h.hasLockData = [] {
    tRecordLockServer* s = theZIXGlobals->GetGlobalRecordLockServer();
    return s && s->HasLockContextData();
  };
  h.lockReport = [] {
    velmorix::tString r;
    if (tRecordLockServer* s = theZIXGlobals->GetGlobalRecordLockServer())
      s->GetLockInfoStr(r);
    return std::string(r.Str());
  };
  h.setMasterAsMirror = [](long peerPid, bool forced) {
    if (forced || long(getpid()) < peerPid) {
      msvelmorixlog("tZIXGlobals", "%s",
                    forced ? msTr("\n**********************************************\n******* MASTER MODE RECOVERY "
                                  "CONFLICT ********\n********** CHANGING MODE TO MIRROR "
                                  "***********\n**********************************************\n")
                           : msTr("\n**********************************************\n******** MASTER MODE STARTUP "
                                  "CONFLICT ********\n********** CHANGING MODE TO MIRROR "
                                  "***********\n**********************************************\n"));
      theZIXGlobals->SetMasterMode(eModeMirror);
    }
  };
  h.mirrorSyncLocks = [] {
    tRecordLockServer* s = theZIXGlobals->GetGlobalRecordLockServer();
    if (!s || !global_lockconn_client) return true;
    tRecordLockClient proxy(global_lockconn_client);
    proxy.SetVerbose(s->IsVerbose());
    return CopyMasterState(&*theZIXGlobals, s, proxy, true) && EnableMirrorRepeat(s, proxy);
  };
  h.mirrorLinkUp = [] {
    tRecordLockServer* s = theZIXGlobals->GetGlobalRecordLockServer();
    return !s || !global_lockconn_client || CopyStateToMirror(s, global_lockconn_client);
  };
  h.setMirrorAsMaster = [] {
    tRecordLockServer* s = theZIXGlobals->GetGlobalRecordLockServer();
    if (!s) return;
    velmorix::tString list;
    theZIXGlobals->GetMirrorSlaveList(list);
    s->SetLocationTimeOut(list.Str());
    theZIXGlobals->SetMasterMode(eModeMaster);
  };
  h.periodic = [] {
    if (theZIXGlobals->GetZixMode() != eZixMaster || theZIXGlobals->GetMasterMode() != eModeMaster)
      return;
    if (tRecordLockServer* s = theZIXGlobals->GetGlobalRecordLockServer()) s->CheckLocationTimeOut();
  };
  return h;
}

}  // namespace

tLockClientConnThread* GetGlobalLockConnClient(int kind, const char* host, int port, short& status) {
  ZIXWAIT(LockClientLock());
  if (!global_lockconn_client) {
    const int origin = theZIXGlobals->GetVelmorixPort();
    global_lockconn_client = new tLockClientConnThread(host ? host : "", port, origin, GlobalsHooks());
    global_lockconn_client->SetLockConnType(eLockEngineConnType(kind));
    global_lockconn_client->Start();
    // Gives the thread its first connect before the caller looks at its state.
    usleep(250000);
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
    theZIXGlobals->GetMasterConfig(host, port);
    short status = 0;
    slave_engine = new tRecordLockClient(GetGlobalLockConnClient(eConnTypeVelmorix, host.Str(), port, status));
    slave_engine->SetVerbose(Read(kLockVerbose));
  }
  return slave_engine;
}

tLockClientConnThread* CurrentGlobalLockConnClient() {
  ZIXWAIT(LockClientLock());
  return global_lockconn_client;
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

int StartMirrorLink(tZIXGlobals* owner, tRecordLockServer* server, const char* host, int port) {
  short status = 0;
  tLockClientConnThread* t = GetGlobalLockConnClient(eConnTypeSync, host, port, status);
  for (int i = 0; i < 10 && t->GetStatus() != eLockStatusOk; ++i) usleep(200000);
  if (t->GetStatus() != eLockStatusOk) return 0;
  tRecordLockClient proxy(t);
  proxy.SetVerbose(server->IsVerbose());
  for (;;) {
    velmorix::tString answer;
    const msint16 rc = proxy.LockCommand(7, "", answer, 0);
    LogCommand("GETMASTERMODE", rc, answer);
    if (rc != 0) {
      // The partner answered the handshake, so it runs: taking the master
      // role beside it would make two masters.
      msprintf("[FATAL] %s", msTr("*** UNABLE TO START --- NO ANSWER FROM THE MIRROR PARTNER ***\n"));
      return -1;
    }
    if (atoi(answer.Str()) != eModeMirror) break;
    msvelmorixlog("tZIXGlobals", "%s", msTr("*** WAITING FOR MIRROR BECAME MASTER ***\n"));
    if (RegistryClearing()) return -1;
    sleep(1);
  }
  if (!CopyMasterState(owner, server, proxy, false)) return -1;
  owner->SetMasterMode(eModeMirror);
  return 1;
}

bool FinishMirrorLink(tZIXGlobals*, tRecordLockServer* server) {
  tLockClientConnThread* t = nullptr;
  {
    ZIXWAIT(LockClientLock());
    t = global_lockconn_client;
  }
  if (!t) return false;
  tRecordLockClient proxy(t);
  proxy.SetVerbose(server->IsVerbose());
  return EnableMirrorRepeat(server, proxy);
}

tRecordLockEngine* LockEngineOf(tRecordLockServer* server) {
  // A SLAVE keeps no locks: its sessions reach the master through the proxy.
  if (theZIXGlobals->GetZixMode() == eZixSlave) {
    return SlaveEngine();
  }
  return server;
}

void SetLockServerContext(tRecordLockServer* server, const char* id) {
  if (server) server->SetLockContextID(id);
}
