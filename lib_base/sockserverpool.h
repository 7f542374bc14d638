// The worker pool of a listener: tPoolSockServer keeps pre-started workers
// accepting on its listening socket, tPoolWThread is such a worker.
//
// Pool rule (checked on every pass of the listener, about every 600 ms):
// - at least `threadMin` workers exist (started without an idle limit);
// - while fewer than `threadInc` workers are free (attached and not serving,
//   or still starting), a batch of `threadInc` more is started with the
//   idle limit `extraIdle` seconds;
// - never more than `threadMax` workers in all (0: no limit).
// Each worker serves exactly one connection and then ends. A worker without
// an idle limit first waits in an accept until a connection arrives; the
// others accept in 2-second waits and end once those add up to their limit.
//
// The derived server decides what a connection is (CreateConnection) and
// where the limits come from (SetPoolLimits).
#pragma once

#include <atomic>

#include "lib_base/sockconn.h"
#include "lib_base/sockserver.h"
#include "lib_base/wthread.h"

class tPoolSockServer : public tSockServer {
 public:
  tPoolSockServer() = default;
  // Waits until every worker it started has attached (the base then waits
  // until they have all detached).
  ~tPoolSockServer() override;

  void SetPoolLimits(int threadMin, int threadInc, int threadMax, int extraIdle);
  void checkInstances() override;

  // The connection object for an accepted socket, made on the worker's
  // thread; it takes the socket over in Init. Null drops the connection
  // (the worker then deletes the socket).
  virtual tSockConn* CreateConnection(tSocketBase* accepted) = 0;
  // A new, not yet started worker; by default a tPoolWThread.
  virtual tWThreadBase* NewWorker(int idleSeconds);

  // Starts up to `count` workers with the idle limit; the number started.
  int StartWorkers(int count, int idleSeconds);

  // Workers made by the pool that have not begun their run yet.
  msint StartingWorkers() const { return m_starting.load(); }
  // Called by a worker when its run begins.
  void WorkerStarted() { m_starting.fetch_sub(1); }

 private:
  tCriticalSection crLimits;
  int m_threadMin = 10;
  int m_threadInc = 5;
  int m_threadMax = 0;
  int m_extraIdle = 180;
  std::atomic<msint> m_starting{0};
};

class tPoolWThread : public tWThreadBase {
 public:
  tPoolWThread(tPoolSockServer* server, int idleSeconds)
      : tWThreadBase(server, idleSeconds), pool(server) {}

  msuint Execute() override;
  tThreadBase* GetSockApp() override { return conn; }

 private:
  // Waits for a connection under the idle rule; null when the worker ends.
  tSocketBase* AcceptOne();
  bool Stopping();

  tPoolSockServer* pool;
  tSockConn* conn = nullptr;  // guarded by crSockConn
};
