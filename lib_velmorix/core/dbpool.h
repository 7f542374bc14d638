// Connection pools: for the environments of [GENERAL] POOLS (and any other
// a session with UseDBPool asks for) the server keeps connected database
// connections. A session takes the one stored last when it connects and
// gives it back when it ends; the pool job refills every pool to its
// minimum once a second and closes connections idle too long above it.
//
// A pool is keyed by database kind, environment, connection string and
// read-only mode, so a connection is only ever handed to a session that
// would have built the same one. Each pool's lock guards its stack; the
// refill's database work runs outside it, under the kind's "#CONNECT#"
// named lock. The pool list's lock is held only while the list is read or
// grown, never during database work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tDBConnection;
class tDBServer;

// One stored idle connection; owns it until taken.
class tDBPoolConn {
 public:
  explicit tDBPoolConn(tDBConnection* conn);
  ~tDBPoolConn();
  tDBPoolConn(const tDBPoolConn&) = delete;
  tDBPoolConn& operator=(const tDBPoolConn&) = delete;
  tDBConnection* GetDBConnection();
  double IdleSeconds() { return inactive_timer.Elapsed(); }

 private:
  tDBConnection* pConn;
  tMSTimer inactive_timer;
};

class tDBCommonEnv : public tCriticalSection {
 public:
  tDBCommonEnv(const char* environment, const char* database, const char* connstring = "",
               msboolean readOnly = false);
  ~tDBCommonEnv() override;

  // Detaches the connection from its session and stores it on top, or
  // destroys it when the pool is full or the connection is not reusable.
  void QueueDBPool(tDBConnection* conn);
  // The connection stored last, bound to the session; null when empty.
  tDBConnection* DequeueDBPool(tDBServer* session);
  // Refill to the minimum, drop idle connections above it. A failed refill
  // is tried again after a pause, on a later pass: the other pools are
  // looked after meanwhile. `stop` ends a refill between connections.
  void CheckPool(const std::atomic<bool>* stop = nullptr);

  const velmorix::tString& EnvName() const { return sEnvName; }
  const velmorix::tString& EnvDB() const { return sEnvDB; }
  msboolean Matches(const char* environment, const char* database, const char* connstring,
                    msboolean readOnly) const;
  msint Stored();
  msint Minimum() const { return iMinimo; }

 private:
  // One refill attempt: true when a connection was stored.
  msboolean AddConnection();

  velmorix::tString sEnvName, sEnvDB, sConnString;
  msboolean bReadOnly;
  velmorix::tString sDbUserName, sDbUserPsw;
  std::vector<std::unique_ptr<tDBPoolConn>> aDBPoolConn;  // most recent first
  msint iMinimo, iMaximo, iInactiveTimeOut;
  msboolean bVerbose;
  msboolean bChanged = false;
  std::chrono::steady_clock::time_point next_refill{};  // after a failed refill
  msboolean bOtherKindTold = false;
};

// The process's pools and the pool job.
class tDBPools {
 public:
  tDBPools() = default;
  ~tDBPools();  // stops the job, closes every stored connection
  tDBPools(const tDBPools&) = delete;
  tDBPools& operator=(const tDBPools&) = delete;

  // Builds the pools of [GENERAL] POOLS ("KIND/ENV,KIND/ENV").
  void StartPools(const char* list);
  tDBCommonEnv* GetCommonEnv(const char* environment, const char* database, const char* connstring = "",
                             msboolean readOnly = false);
  void CheckPools();
  msint Count();
  tDBCommonEnv* Get(msint i);

  // The pool job: StartPools with `list`, then CheckPools every second.
  // False when its thread cannot be started (the pools then stay unfilled).
  bool StartJob(const char* list);
  void StopJob();

 private:
  void Execute(velmorix::tString list);

  std::mutex cr_CommonEnv;
  std::vector<std::unique_ptr<tDBCommonEnv>> aCommonEnv;
  std::mutex jobLock;
  std::condition_variable jobCv;
  std::atomic<bool> stop{false};
  std::thread job;
};
