/*
 * Starts and stops one service and hands its callers contexts, handles and messages out of three
 * pools. The status flag gates nearly all of the lookups, which answer null unless it is
 * CMS_RUNNING, so stop() clears it before it waits for engine dispatches and queued jobs. The
 * context pool belongs to the manager and is made on the first start; the message and handle pools
 * are passed in and are not deleted here. Teardown goes in this order: status, dispatches, jobs,
 * local connections, listener, contexts, transfers.
 */
#include "libraries/kov/source/kov/context_manager.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/linux/socket.h"

uint64_t Context_Manager_t::uDeltaID_Ctx_Manager = 0;

namespace {
// Guards the id counters. The lock is allocated once and not freed, so a manager that lives into
// static destruction can still take it.
Lock_t& ctx_lastIdContextLock() {
  static Lock_t* l = new Lock_t(true);
  return *l;
}
}  // namespace

namespace kov {
// Replaces the weak definition of the notification unit.
bool contextManagerIsRunning(Context_Manager_t* manager) { return manager && !manager->isStopped(); }
}  // namespace kov

Context_Manager_t::Context_Manager_t(Message_Pool_t* mp, Handle_Pool_t* hp)
    : m_Context_Pool(nullptr),
      m_Handle_Pool(hp),
      m_Message_Pool(mp),
      m_listenPort(0),
      m_Logical_Protocols_Parms(nullptr),
      m_ipcServer(false),
      m_ipcInitialized(false),
      usingWorkerThread(true),
      hListener(nullptr),
      status(CMS_STOPPED),
      _verbose(false),
      lingerTimeout(0) {
  {
    Locker_t lk(&ctx_lastIdContextLock());
    // Ids count down from the top of the 64-bit range, and each manager starts 100000 below the
    // one before it. The first has delta 0 and starts at 2^64 - 1; the second has delta 100000 and
    // starts at 2^64 - 100001.
    uDeltaID = uDeltaID_Ctx_Manager;
    uDeltaID_Ctx_Manager += 100000;
    ctxmng_lastIdContext = ~uDeltaID;
  }
  if (Super_Context::isLogContextMessageOn())
    Super_Context::log(__FILE__, __LINE__, "CTX MNG: %16llu DELTA: %8u CTX: %16llu PORT: %5d (INIT)\n",
                       (unsigned long long)(uintptr_t)this, (unsigned)uDeltaID,
                       (unsigned long long)ctxmng_lastIdContext, (int)m_listenPort);
}

// The contexts are deleted between the two waits: a job may still be using one, so jobs must end
// first, while a transfer may end only once its context has closed the handle.
Context_Manager_t::~Context_Manager_t() {
  Context_Manager_t::stop();
  waitForJobs();
  delete m_Context_Pool;
  m_Context_Pool = nullptr;
  waitForTransfers();
}

// Returns 0 when running, also if it already was, -1 without a message pool, -2 without a handle
// pool and -3 when the context pool does not start. The status changes last, so no lookup succeeds
// before the pools are up. A context pool left from an earlier start is used again.
int Context_Manager_t::start() {
  if (status == CMS_RUNNING) return 0;
  if (!m_Message_Pool) return -1;
  m_Message_Pool->start();
  if (!m_Handle_Pool) return -2;
  if (!m_Context_Pool) m_Context_Pool = new Context_Pool_t(this);
  if (!m_Context_Pool->start()) {
    m_Context_Pool->stop();
    return -3;
  }
  kovOpenDispatch(this);  // a restart, or a new manager where an old one was
  status = CMS_RUNNING;
  return 0;
}

int Context_Manager_t::start(int listenPort, char contextType, Logical_Protocols_Parms* parms, const char* ipcName,
                             bool useFile) {
  return start(nullptr, listenPort, contextType, parms, ipcName, useFile);
}

// A local connection name takes precedence over the port. A listenPort of 0 runs the manager
// without a TCP listener, and a negative one, such as -1, is passed on as port 0 so that the
// system chooses.
int Context_Manager_t::start(const char* ipAddress, int listenPort, char contextType, Logical_Protocols_Parms* parms,
                             const char* ipcName, bool useFile) {
  m_Logical_Protocols_Parms = parms;
  int r = start();
  if (r != 0) return r;
  if (ipcName) return startIpc(ipcName, useFile, contextType, parms);
  m_ipcServer = false;
  if (listenPort == 0) return 0;
  return startTCPServer(ipAddress, listenPort < 0 ? 0 : listenPort, contextType, parms, false);
}

int Context_Manager_t::startTCPServer(const char* ipAddress, int port, char type, Logical_Protocols_Parms* parms,
                                      bool restart) {
  int result = 0;
  if (SocketOpenAndListen(this, ipAddress, port, result, type, parms)) {
    // When port 0 was asked for, the port really bound comes back in result; otherwise the
    // requested one is kept.
    m_listenPort = static_cast<uint16_t>(port ? port : result);
    if (Super_Context::isLogContextMessageOn())
      Super_Context::log(__FILE__, __LINE__, "CTX MNG: %16llu DELTA: %8u CTX: %16llu PORT: %5d (PORT)\n",
                         (unsigned long long)(uintptr_t)this, (unsigned)uDeltaID,
                         (unsigned long long)ctxmng_lastIdContext, (int)m_listenPort);
    return 0;
  }
  // A first start that cannot listen leaves the manager stopped. A failed restart only logs, so
  // the contexts already running go on and the caller may try again.
  if (!restart)
    status = CMS_STOPPED;
  else
    KOV_LOG(LEVEL_ERROR, 'E', "CMG") << "error:" << result << " on restart TCP server status: " << (int)status
                                     << " port: " << m_listenPort.load();
  return result ? result : -1;
}

// startIpc and stopIpc are defined with the local connections (ipc_async_socket.cpp).

void Context_Manager_t::stop() {
  // The exchange picks a single caller to do the shutdown, even if several threads stop the
  // manager at once. The others see CMS_STOPPED as the old value and only wait.
  if (status.exchange(CMS_STOPPED) == CMS_STOPPED) {
    // Stopped before, perhaps from one of its own dispatches or jobs, which
    // that stop could not wait for: the caller may tear the manager down
    // next, so wait for them now.
    kovCloseDispatch(this);
    waitForJobs();
    return;
  }
  // Engine threads still completing an event of this manager finish before
  // the caller may tear down its contexts, handles and messages.
  kovCloseDispatch(this);
  waitForJobs();
  stopIpc();
  if (hListener) {
    Locker_t lk(&hListener->m_lock);
    SocketClose(hListener);
  }
}

namespace {
// The manager whose job this thread runs, so that a stop from inside the job
// does not wait for itself.
thread_local Context_Manager_t* tlsJobOf = nullptr;
}  // namespace

void Context_Manager_t::runningJob() { tlsJobOf = this; }

// Must run on the thread that called runningJob(), since the mark is thread-local. Lowering the
// count comes last: from then on a waiting destructor may go ahead, so the manager must not be
// touched after it.
void Context_Manager_t::endJob() {
  if (tlsJobOf == this) tlsJobOf = nullptr;
  m_jobs.fetch_sub(1);
}

void Context_Manager_t::waitForJobs() {
  // A stop called from inside a job leaves that job out of the wait. With three jobs counted, one
  // of them the caller's, the loop ends when the count falls to 1; from another thread it ends at
  // 0.
  const int self = tlsJobOf == this ? 1 : 0;
  while (m_jobs.load() > self) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void Context_Manager_t::waitForTransfers() {
  // The closed handles end the transfers' waits; one whose handle stays open
  // (no context owned it) could wait for ever, so the wait is bounded.
  for (int i = 0; m_transfers.load() > 0; ++i) {
    // 50000 turns of at least 200 microseconds each give the transfers ten seconds or more.
    if (i == 50000) {
      KOV_LOG(LEVEL_ERROR, 'E', "CMG") << "error, " << m_transfers.load()
                                       << " local transfers still running when the manager ends";
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

Context_t* Context_Manager_t::newContext(Handle_t* h, char type) {
  if (status != CMS_RUNNING || !m_Context_Pool) return nullptr;
  uint64_t id;
  {
    Locker_t lk(&ctx_lastIdContextLock());
    // Id 0 is not handed out: a counter that has run down to it goes back near the top of the
    // range.
    if (ctxmng_lastIdContext == 0) ctxmng_lastIdContext = 0 - uDeltaID - 2;
    id = ctxmng_lastIdContext--;
  }
  return m_Context_Pool->getContext(id, m_Message_Pool, h, type);
}

Context_t* Context_Manager_t::findContext(unsigned long id) {
  return status == CMS_RUNNING && m_Context_Pool ? m_Context_Pool->findContext(id) : nullptr;
}

Context_t* Context_Manager_t::findRunningContext(unsigned long id) {
  if (status != CMS_RUNNING || !m_Context_Pool) return nullptr;
  Context_t* c = m_Context_Pool->findRunningContext(id);
  // The status is read again because a stop may have begun during the lookup; a context found in
  // that gap is not handed on.
  return status == CMS_RUNNING ? c : nullptr;
}

// Claims an idle context for the calling thread. On success the context comes back as CS_RUNNING
// with its lock still held, so the caller has to unlock it; on failure the lock is released and
// the result is null. For notifications these failures are expected and, apart from a missing
// pool, are not logged.
Context_t* Context_Manager_t::findContextToRun(unsigned long id, bool isNotification) {
  // The id is negated for the log, which turns the high, downward-counting ids into short numbers:
  // 2^64 - 5 becomes 5.
  const std::string sid = kovSmallId(static_cast<int32_t>(-static_cast<int64_t>(id)));
  if (!m_Context_Pool) {
    KOV_LOG(LEVEL_ERROR, 'E', "CMG") << "error, ctx:" << sid << " findContextToRun: context pool is NULL";
    return nullptr;
  }
  if (status != CMS_RUNNING) {
    if (!isNotification)
      KOV_LOG(LEVEL_ERROR, 'E', "CMG") << "error, ctx:" << sid << " findContextToRun: manager not running";
    return nullptr;
  }
  Context_t* c = m_Context_Pool->findContext(id);
  if (!c) {
    if (!isNotification)
      KOV_LOG(LEVEL_DEBUG, 'D', "CMG") << "error, ctx:" << sid << " findContextToRun: not in context pool";
    return nullptr;
  }
  c->lock();
  // The pool lookup happened before the lock was taken, so the context may since have been freed
  // or given another id. Both are checked again under the lock.
  if (c->status == CS_IDLE && c->id() == id) {
    c->status = CS_RUNNING;
    return c;
  }
  if (!isNotification) {
    if (c->status == CS_RUNNING)
      KOV_LOG(LEVEL_ERROR, 'E', "CMG") << "error, ctx:" << sid << " findContextToRun: invalid status "
                                       << c->strStatus();
    else
      KOV_LOG(LEVEL_DEBUG, 'D', "CMG") << "contexto ctx:" << sid << " findContextToRun: contexto esta' FREE";
  }
  c->unlock();
  return nullptr;
}

Handle_t* Context_Manager_t::findHandle(unsigned long id) {
  return status == CMS_RUNNING && m_Handle_Pool ? m_Handle_Pool->findHandle(id) : nullptr;
}
// The unnamed flag is ignored; it only selects this overload, which, like findHandleId, also
// answers while the manager is stopped.
Handle_t* Context_Manager_t::findHandle(unsigned long id, bool) {
  return m_Handle_Pool ? m_Handle_Pool->findHandle(id) : nullptr;
}
Handle_t* Context_Manager_t::findHandleId(unsigned long id) {
  return m_Handle_Pool ? m_Handle_Pool->findHandle(id) : nullptr;
}
Handle_t* Context_Manager_t::findHandleToUse(unsigned long id) {
  return status == CMS_RUNNING && m_Handle_Pool ? m_Handle_Pool->findHandleToUse(id) : nullptr;
}
Handle_t* Context_Manager_t::findHandleAgain(unsigned long id, Handle_t* known) {
  return status == CMS_RUNNING && m_Handle_Pool ? m_Handle_Pool->findHandleAgain(id, known) : nullptr;
}
Handle_t* Context_Manager_t::findHandleToUseAgain(unsigned long id, Handle_t* known) {
  return status == CMS_RUNNING && m_Handle_Pool ? m_Handle_Pool->findHandleToUseAgain(id, known) : nullptr;
}
Handle_t* Context_Manager_t::getHandleToUse(Handle_State_e st, Handle_Type_e t) {
  if (status != CMS_RUNNING || !m_Handle_Pool) return nullptr;
  Handle_t* h = m_Handle_Pool->getHandleToUse(st, t);
  if (h) h->lingerTimeout = lingerTimeout;
  return h;
}
Message_t* Context_Manager_t::getMessageLocked(unsigned long size) {
  return status == CMS_RUNNING && m_Message_Pool ? m_Message_Pool->getMessageLocked(size) : nullptr;
}
Message_t* Context_Manager_t::findMessage(unsigned long id) {
  return status == CMS_RUNNING && m_Message_Pool ? m_Message_Pool->findMessage(id) : nullptr;
}
Message_t* Context_Manager_t::findMessageHandled(unsigned long id) {
  return status == CMS_RUNNING && m_Message_Pool ? m_Message_Pool->findMessageHandled(id) : nullptr;
}

void Context_Manager_t::nContexts(int* total, int* free, int* idle, int* running, int* stale, int* closing) {
  if (m_Context_Pool)
    m_Context_Pool->nContexts(total, free, idle, running, stale, closing);
  else
    for (int* p : {total, free, idle, running, stale, closing})
      if (p) *p = 0;
}

void Context_Manager_t::info(std::string& out, bool json) {
  if (json) {
    out += "\"ContextManager\":{\"Status:\":";
    out += status == CMS_RUNNING ? "\"Running\", " : "\"Stopped\", ";
    bool first = true;
    // Puts a comma before each pool's part except the first one written, so an absent pool leaves
    // no stray comma.
    auto sep = [&] {
      if (!first) out += ",";
      first = false;
    };
    if (m_Context_Pool) sep(), m_Context_Pool->info(out, true);
    if (m_Handle_Pool) sep(), m_Handle_Pool->info(out, true);
    if (m_Message_Pool) sep(), m_Message_Pool->info(out, true);
    out += "}";
    return;
  }
  if (status == CMS_STOPPED) out += "\nContext Manager stopped.\n";
  if (m_Context_Pool) m_Context_Pool->info(out, false);
  if (m_Handle_Pool) m_Handle_Pool->info(out, false);
  if (m_Message_Pool) m_Message_Pool->info(out, false);
}
