// The global object's hold on its lock server, kept apart so that the lock
// engine's headers and the host-information header never meet in one unit.
#pragma once

class tRecordLockServer;
class tRecordLockEngine;
class tZIXGlobals;

tRecordLockServer* NewGlobalLockServer(tZIXGlobals* owner, bool checkDeadLock, bool verbose);
void DeleteGlobalLockServer(tRecordLockServer* server);  // runs its Done first
tRecordLockEngine* LockEngineOf(tRecordLockServer* server);
void SetLockServerContext(tRecordLockServer* server, const char* id);
