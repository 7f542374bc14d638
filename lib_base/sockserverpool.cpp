/*
 * Keeps a listener supplied with worker threads and carries each accepted connection through its
 * life. The listener's pass calls checkInstances, which tops the pool up through StartWorkers;
 * each worker accepts one socket, has the pool make a connection object for it, runs that and
 * ends. A worker is counted in m_starting until it has attached itself, and the two counts
 * together keep the server alive while workers need it.
 */
#include "lib_base/sockserverpool.h"

#include <algorithm>

#include "lib_base/threadlist.h"
#include "lib_base/zixassert.h"

namespace {
const int kIdleAcceptSecs = 2;
}

tPoolSockServer::~tPoolSockServer() {
  while (m_starting.load() > 0) Sleep(10);
}

void tPoolSockServer::SetPoolLimits(int threadMin, int threadInc, int threadMax, int extraIdle) {
  tWaiting w(crLimits, __FILE__, __LINE__);
  m_threadMin = std::max(0, threadMin);
  m_threadInc = std::max(0, threadInc);
  m_threadMax = std::max(0, threadMax);
  m_extraIdle = std::max(0, extraIdle);
}

tWThreadBase* tPoolSockServer::NewWorker(int idleSeconds) {
  return new tPoolWThread(this, idleSeconds);
}

int tPoolSockServer::StartWorkers(int count, int idleSeconds) {
  int started = 0;
  for (int i = 0; i < count; ++i) {
    tWThreadBase* w = NewWorker(idleSeconds);
    // Counted before Resume, because the new thread may reach WorkerStarted, which subtracts it
    // again, before Resume returns.
    m_starting.fetch_add(1);
    if (!w->Resume(eResumeNoWait)) {
      m_starting.fetch_sub(1);
      delete w;
      break;
    }
    ++started;
  }
  return started;
}

void tPoolSockServer::checkInstances() {
  if (Terminated() || RegistryClearing()) return;
  int tmin, tinc, tmax, idle;
  {
    tWaiting w(crLimits, __FILE__, __LINE__);
    tmin = m_threadMin;
    tinc = m_threadInc;
    tmax = m_threadMax;
    idle = m_extraIdle;
  }
  // Read before the attached count: a worker moving from one to the other in between is then
  // counted twice rather than missed.
  const int starting = m_starting.load();
  int total = GetWTCount() + starting;
  auto room = [&](int want) {
    if (tmax > 0) want = std::min(want, tmax - total);
    return std::max(0, want);
  };
  total += StartWorkers(room(tmin - total), 0);
  const int freeWorkers = GetWTCount() - GetWTUse() + m_starting.load();
  // With tinc 5, tmax 12 and 10 workers attached, 7 of them busy, 3 are free, so a batch is due,
  // but room cuts it to 2.
  if (freeWorkers < tinc) StartWorkers(room(tinc), idle);
}

// ---------------------------------------------------------------------------

bool tPoolWThread::Stopping() {
  if (Terminated() || RegistryClearing() || pool->Terminated()) return true;
  tSocketBase* ls = pool->ListenSocket();
  return !ls || ls->GetSocketEnd();
}

tSocketBase* tPoolWThread::AcceptOne() {
  // An extra worker waits in slices from the start: a first wait without
  // limit would keep it beyond its idle limit.
  if (inactiveTimeOut == 0 && !Stopping()) {
    if (tSocketBase* s = pool->AcceptWT(0)) return s;
  }
  int idle = 0;
  while (!Stopping()) {
    if (tSocketBase* s = pool->AcceptWT(kIdleAcceptSecs)) return s;
    // Limits round up to whole waits: a limit of 5 seconds ends after three waits, at 6.
    idle += kIdleAcceptSecs;
    if (inactiveTimeOut > 0 && idle >= inactiveTimeOut) break;
  }
  return nullptr;
}

msuint tPoolWThread::Execute() {
  // Attaching before WorkerStarted leaves no moment when neither count holds this worker; the
  // server could otherwise be deleted under it.
  tWTAutoCount attached(pool);
  pool->WorkerStarted();
  tSocketBase* accepted = AcceptOne();
  if (!accepted) return 0;
  if (Stopping()) {
    delete accepted;
    return 0;
  }
  tWTAutoUse busy(pool);
  tSockConn* c = pool->CreateConnection(accepted);
  if (!c) {
    delete accepted;
    return 0;
  }
  c->Init(accepted, pool);
  c->ThreadID(ThreadID());
  c->Thread(this);
  c->Started(true);
  SetType(c->Type());
  SetMonitorEnabled(c->isMonitorEnabled());
  {
    tWaiting w(crSockConn, __FILE__, __LINE__);
    conn = c;
  }
  // The connection object is released on every way out, exceptions included.
  struct tRelease {
    tPoolWThread* self;
    ~tRelease() {
      tWaiting w(self->crSockConn, __FILE__, __LINE__);
      self->Terminate(false);
      self->conn->Done();
      delete self->conn;
      self->conn = nullptr;
    }
  } release{this};
  c->Execute();
  return 0;
}
