#include "lib_velmorix/core/lockhost.h"

#include <string>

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
  if (!server) return;
  server->Done();
  delete server;
}

tRecordLockEngine* LockEngineOf(tRecordLockServer* server) { return server; }

void SetLockServerContext(tRecordLockServer* server, const char* id) {
  if (server) server->SetLockContextID(id);
}
