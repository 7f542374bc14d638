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

// The process's one lock-client connection (a SLAVE to its master, a MASTER
// to its partner): made on first need, kept to the end of the process.
class tLockClientConnThread;
// Made for kind/host/port when there is none yet (later calls ignore them);
// status 0 when connected, else -44. Adds a reference.
tLockClientConnThread* GetGlobalLockConnClient(int kind, const char* host, int port, short& status);
void ReleaseGlobalLockConnClient();
// At shutdown: tells the thread to end and waits a bounded time.
void StopGlobalLockConnClient();
// On a SLAVE: true when the connection to the master is usable (waits for
// it as a lock call would).
bool SlaveLockClientReady();
// The process's lock-client thread, or null (no reference added).
tLockClientConnThread* CurrentGlobalLockConnClient();

// Start-up of a MASTER with a partner: 1 when the partner runs as master and
// its lock state was copied here (this server is now its mirror), 0 when no
// partner answered (this server is master), -1 when the copy failed.
int StartMirrorLink(tZIXGlobals* owner, tRecordLockServer* server, const char* host, int port);
// After the mirror's listeners started: the master repeats its changes here.
bool FinishMirrorLink(tZIXGlobals* owner, tRecordLockServer* server);
