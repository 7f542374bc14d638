#include "lib_velmorix/core/lockhost.h"

#include <string>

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
