// The global object's hold on its lock server, kept apart so that the lock
// engine's headers stay out of everything that includes the global object.
#pragma once

class tRecordLockServer;
class tRecordLockEngine;
class tZIXGlobals;

tRecordLockServer* NewGlobalLockServer(tZIXGlobals* owner, bool checkDeadLock, bool verbose);
void DeleteGlobalLockServer(tRecordLockServer* server);  // runs its Done first
tRecordLockEngine* LockEngineOf(tRecordLockServer* server);
void SetLockServerContext(tRecordLockServer* server, const char* id);
