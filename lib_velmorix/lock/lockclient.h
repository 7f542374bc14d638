// tLockClientConnThread: the one lock-service connection of a process that
// keeps no lock state of its own (a SLAVE towards its master) or that pairs
// with another master (the mirror link). One thread keeps it connected,
// checks the peer's role, keeps its location, and reconnects at least two
// seconds apart, alternating between the master and the mirror address.
//
// Locking: LockClientLock() (one per process) is held around every use of
// the connection, never across a sleep or a wait; the thread's own lock
// guards references and the peer address. Callers take LockClientLock()
// after any lock of their own (a master repeats to its mirror under its
// lock server's lock); nothing that holds it takes the lock server's lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib_base/critsec.h"
#include "lib_base/hostinfo.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/lock/lockwire.h"

enum eLockClientStatus {
  eLockStatusOk = 0,
  eLockStatusInit = 1,
  eLockStatusConnect = 2,
  eLockStatusRecovery = 3,
  eLockStatusOFF = 4,
  eLockStatusInvalidBuild = 5
};
const char* GetLockClientStatusStr(eLockClientStatus s);

// The process-wide lock around every use of a lock-client connection.
tCriticalSection& LockClientLock();

// What the thread needs of the server core; tests fill in their own.
struct tLockClientHooks {
  // Configured master and mirror addresses (false: none).
  std::function<bool(std::string&, int&)> masterConfig, mirrorConfig;
  std::function<void(const char*, int)> setActiveMaster;
  // Server mode (0 STANDALONE, 1 MASTER, 2 SLAVE) and role of a MASTER.
  std::function<int()> zixMode, masterMode;
  std::function<bool()> shuttingDown;
  // Two masters met: this one yields when told so (peer pid, forced).
  std::function<void(long, bool)> setMasterAsMirror;
  std::function<bool()> hasLockData;
  std::function<std::string()> lockReport;
  // The peer's state is to be copied now (this server just became mirror);
  // false when the copy or the start of the repetition failed.
  std::function<bool()> mirrorSyncLocks;
  // The mirror lost its master and takes over.
  std::function<void()> setMirrorAsMaster;
  // A master's link to its mirror is up again: the mirror is given this
  // server's state (false: it was not, the link is dropped and tried again).
  std::function<bool()> mirrorLinkUp;
  // Run about every two seconds by the thread (location time-outs).
  std::function<void()> periodic;
};

class tLockClientConnThread {
 public:
  tLockClientConnThread(const std::string& host, int port, int originPort, tLockClientHooks hooks = {});
  ~tLockClientConnThread();
  tLockClientConnThread(const tLockClientConnThread&) = delete;
  tLockClientConnThread& operator=(const tLockClientConnThread&) = delete;

  void SetLockConnType(eLockEngineConnType t) { lck_conntype = t; }
  eLockEngineConnType GetLockConnType() const { return lck_conntype; }
  void Start();
  // Tells the thread to end and waits at most waitMs for it; false when it
  // did not end in time (it then ends on its own, the object stays alive).
  bool Stop(int waitMs);
  // How long the destructor waits before it logs and waits on (tests shorten it).
  void SetDestroyWait(int ms) { destroyWaitMs_ = ms; }

  eLockClientStatus GetStatus() const { return LockStatus.load(); }
  void SetStatus(eLockClientStatus s);
  const char* GetCurrentStatusStr() const { return GetLockClientStatusStr(GetStatus()); }
  const char* GetCurrentConnTypeStr() const;
  void AddRef();
  void DelRef();
  int CountRef();
  void GetLockContextID(velmorix::tString& id);
  int GetClientLocation() const { return client_location.load(); }
  void SetMaster(const std::string& server, int port);
  bool IsConnected();
  // The connection for a caller: at once when usable (or on the mirror
  // link), else after waiting for the thread up to maxWaitSecs; null when it
  // did not come back or the server is shutting down.
  tLockWire* GetInternalHandle(int maxWaitSecs = 60);
  // The connection as it is now; only under LockClientLock().
  tLockWire* Handle() { return wire_.get(); }
  bool ConnectLockServer();
  void ReleaseLockConn();

 private:
  void Execute();
  void Log(const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));
  msint16 Command(msint16 code, const char* args, std::string& answer);
  bool ShuttingDown() const { return stop_.load() || (hooks_.shuttingDown && hooks_.shuttingDown()); }
  int ZixMode() const { return hooks_.zixMode ? hooks_.zixMode() : 2; }
  int MasterMode() const { return hooks_.masterMode ? hooks_.masterMode() : int(eModeStart); }
  void SleepMs(int ms);
  msint16 CopyFromMaster();

  tLockClientHooks hooks_;
  std::unique_ptr<tLockWire> wire_;
  std::atomic<eLockClientStatus> LockStatus{eLockStatusInit};
  std::atomic<eLockEngineConnType> lck_conntype{eConnTypeVelmorix};
  velmorix::tString sClientLockContextId;
  bool bSetMaster = false;
  // A copy after yielding that failed: the next meeting with the master copies again.
  bool copyPending_ = false;
  int destroyWaitMs_ = 60000;
  std::atomic<int> client_location{0};
  int iRefCount = 0;
  std::atomic<bool> is_connected{false};
  std::string connect_server;
  int connect_port;
  int iOriginPort;
  tCriticalSection lock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};
