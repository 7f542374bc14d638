/*
 * Hands out contexts by id and runs messages on them, one user at a time. getContext puts a free
 * or new context under an id; FIND_LOCK_CONTEXT finds it by that id, locks it and marks it
 * running; execute passes a message through evaluate, and verifyExecution turns the result into
 * idle or closed. The pool's lock guards the list of contexts, and getContext and closeAll, while
 * holding it, only try a context's own lock. A context too busy to close passes to a timed
 * notification that retries.
 */
#include "libraries/kov/source/kov/context.h"

#include <cstdio>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/lp_stack.h"
#include "libraries/kov/source/kov/os.h"

std::string kovSmallId(int smallId) {
  char b[24];
  snprintf(b, sizeof b, "%03d", smallId);
  return b;
}

// ---------------------------------------------------------------------------
// Context_t

Context_t::Context_t(Context_Manager_t* cm)
    : m_MessagePool(nullptr),
      m_Context_Manager(cm),
      kovRunningContext(true),
      usingKovLock(true),
      status(CS_FREE),
      eLastEvaluate(Pelum::CONTEXT_CONTINUE),
      _isLocked(0),
      contextHandleId(0),
      threadId(0),
      threadSide(PELUM_SIDE) {}

Context_t::~Context_t() { Context_t::Close(); }

// Returns false and changes nothing unless the context is free. With a handle the two are linked
// both ways, and Close uses that link to end the handle too.
bool Context_t::setInUse(unsigned long newId, Message_Pool_t* pool, Handle_t* h) {
  if (status != CS_FREE) return false;
  __atomic_store_n(&m_id, newId, __ATOMIC_RELEASE);  // findContext reads it without the pool's lock
  contextHandleId = 0;
  status = CS_IDLE;
  m_MessagePool = pool;
  if (h) {
    h->Context_id = newId;
    contextHandleId = h->id.load();
  }
  return true;
}

void Context_t::CallInit(bool reused) {
  eLastEvaluate = Pelum::CONTEXT_CONTINUE;
  Init(reused);
}

// verifyExecution calls this while its thread already holds the context's lock, so that lock must
// allow the same thread to take it again. A second Close finds the context free and returns.
void Context_t::Close() {
  Locker_t lk(&kovRunningContext);
  if (status == CS_FREE) return;
  // At a depth above 0 the waiting handles are left for leaveStack, as protocol layers are still
  // on the call stack.
  if (m_stackDepth == 0) closeDeferredHandles();
  if (!m_Context_Manager) {
    KOV_LOG(LEVEL_WARNING, 'W', "CTX") << "warning, ctx:" << kovSmallId(smallId()) << " with ctx mng NULL";
    return;
  }
  if (contextHandleId) {
    if (Handle_t* h = m_Context_Manager->findHandleId(contextHandleId)) {
      if (isLogContextMessageOn())
        log(__FILE__, __LINE__, "context(%llu), Close handle(%llu)", (unsigned long long)m_id,
            (unsigned long long)contextHandleId);
      // The handle may by now belong to another context; it is closed only while it still names
      // this one.
      if (h->Context_id == m_id) h->Close(false, true);
    }
  }
  contextHandleId = 0;
  // Once the id is cleared below, findContext no longer returns this context, although the pool's
  // index still has it under the old id.
  status = CS_FREE;
  __atomic_store_n(&m_id, 0, __ATOMIC_RELEASE);
}

void Context_t::lock() {
  _isLocked = 1;
  kovRunningContext.lock();
  threadId = pelumGetTID();
}

void Context_t::unlock() {
  // Cleared before the release; afterwards the next holder may have stored its own thread id here.
  threadId = 0;
  _isLocked = 0;
  kovRunningContext.unlock();
}

bool Context_t::tryLock() {
  if (!kovRunningContext.tryLock()) return false;
  _isLocked = 1;
  threadId = pelumGetTID();
  return true;
}

Handle_t* Context_t::lookHandle(unsigned long id, bool toUse) {
  if (!m_Context_Manager) return nullptr;
  Handle_t* known = m_knownHandle.load(std::memory_order_relaxed);
  Handle_t* h = toUse ? m_Context_Manager->findHandleToUseAgain(id, known) : m_Context_Manager->findHandleAgain(id, known);
  if (h && h != known) m_knownHandle.store(h, std::memory_order_relaxed);
  return h;
}

// Settles the message's result before delivery. When the handle is gone the message still goes on,
// with IoResult telling so. A null message returns CONTEXT_QUIT_OK, which makes execute close the
// context.
Pelum::Context_Evaluate_e Context_t::evaluate(Message_t* m) {
  if (!m) return Pelum::CONTEXT_QUIT_OK;
  Handle_t* h = lookHandle(m->Handle_id, false);
  if (!h)
    m->IoResult = KOV_RESULT_HANDLE_GONE;
  else if (h->type == H_IS_SOCKET && m->type == M_READ)
    checkRecvTimeout(h, m);
  if (h && m->type == M_WRITE) h->writeDone(m);
  // A handle with protocol layers hands its completions to them; they reach execMessage from the top layer.
  if (h && h->logicalProtocols()) {
    enterStack();
    const Pelum::Context_Evaluate_e r = h->logicalProtocols()->execMessage(m);
    leaveStack();
    return r;
  }
  if (isLogContextMessageOn()) logMessage(__FILE__, __LINE__, m);
  return execMessage(m);
}

void Context_t::leaveStack() {
  // With nested entries the outermost one does the closing: going from depth 2 to 1 does nothing,
  // from 1 to 0 closes.
  if (--m_stackDepth <= 0) closeDeferredHandles();
}

void Context_t::closeDeferredHandles() {
  m_stackDepth = 0;
  // A close may ask for another; take the list each round.
  while (!m_handlesToClose.empty()) {
    std::vector<uint64_t> ids;
    ids.swap(m_handlesToClose);
    for (uint64_t id : ids) HandleClose((unsigned long)id, true);
  }
}

// A read that ended before its limit stops the timer; one cancelled after the limit expired
// reports a timeout; one that expired but finished with another result keeps it. This must run
// before delivery, or the receiver would see a plain cancellation.
void Context_t::checkRecvTimeout(Handle_t* h, Message_t* m) {
  if (!h->recvTimeoutConfigured()) return;
  if (!h->recvTimeoutExpired())
    h->cancelRecvTimeout();
  else if (m->IoResult == KOV_RESULT_CANCELLED)
    m->IoResult = KOV_RESULT_RECV_TIMEOUT;
}

const char* Context_t::getThreadSide() const {
  switch (threadSide) {
    case PELUM_SIDE: return "Pelum";
    case REST_SIDE: return "Corvane HTTPSERVER";
    default: return "unknown";
  }
}

const char* Context_t::strStatus() const {
  switch (status) {
    case CS_FREE: return "free";
    case CS_IDLE: return "idle";
    case CS_RUNNING: return "running";
    default: return "unknown";
  }
}

void Context_t::fireCloseNotification(unsigned long handleId) {
  if (!m_Context_Manager) return;
  if (Handle_t* h = m_Context_Manager->findHandle(handleId)) h->fireCloseNotification(this);
}

// ---------------------------------------------------------------------------
// Context_Manager_t::verifyExecution

void Context_Manager_t::verifyExecution(Context_t* ctx, Pelum::Context_Evaluate_e r) {
  if (!ctx) {
    KOV_LOG(LEVEL_WARNING, 'W', "CTX") << "warning, ctx NULL returned";
    return;
  }
  ctx->eLastEvaluate = r;
  switch (r) {
    case Pelum::CONTEXT_CONTINUE:
      // The context may have closed itself while executing. Making it idle then would bring back a
      // free context whose id is 0.
      if (ctx->status != CS_FREE) ctx->status = CS_IDLE;
      return;
    case Pelum::CONTEXT_QUIT_OK:
    case Pelum::CONTEXT_QUIT_WITH_ERROR:
      // Leaving the running state first keeps ~FIND_LOCK_CONTEXT from reporting the context as
      // still running when Close returns early for want of a manager.
      ctx->status = CS_IDLE;
      ctx->Close();
      return;
    default:
      KOV_LOG(LEVEL_ERROR, 'E', "CTX") << "error, ctx:" << kovSmallId(ctx->smallId()) << " returned invalid result "
                                       << (int)r;
      if (Super_Context::isLogContextMessageOn())
        Super_Context::log(__FILE__, __LINE__, "context execution result is invalid, context(%llu), return code(%d)",
                           (unsigned long long)ctx->id(), (int)r);
      ctx->status = CS_IDLE;
      ctx->Close();
  }
}

// ---------------------------------------------------------------------------
// FIND_LOCK_CONTEXT

FIND_LOCK_CONTEXT::FIND_LOCK_CONTEXT(Context_Manager_t* manager, unsigned long id, Context_t::THREAD_SIDE side,
                                     bool notification, bool useTryLock, bool lAvoidDeadLockNotification)
    : isNotification(notification) {
  const bool trace = Super_Context::isLogContextMessageOn();
  // The id is negated for the short form: an id of 2^64 - 7 shows as 007, while 7 shows as -07.
  const std::string sid = kovSmallId(static_cast<int32_t>(-static_cast<int64_t>(id)));
  // Each failure below sets reason and returns without setting Ctx; execute, verifyExecution and
  // the destructor then do nothing. isNotification silences the ordinary log, not the trace.
  if (!manager) {
    reason = CER_NO_CONTEXT_MANAGER;
    if (trace) Super_Context::log(__FILE__, __LINE__, "FIND_LOCK_CONTEXT, context(%llu), context manager is NULL", (unsigned long long)id);
    if (!isNotification) KOV_LOG(LEVEL_ERROR, 'E', "CTX") << "error, context:" << sid << " manager is NULL ";
    return;
  }
  if (manager->isStopped()) {
    reason = CER_CONTEXT_MANAGER_STOPPED;
    if (trace) Super_Context::log(__FILE__, __LINE__, "FIND_LOCK_CONTEXT, context(%llu), context manager not running", (unsigned long long)id);
    if (!isNotification) KOV_LOG(LEVEL_ERROR, 'E', "CTX") << "error, context:" << sid << " manager not running";
    return;
  }
  Context_t* ctx = manager->m_Context_Pool ? manager->m_Context_Pool->findContext(id) : nullptr;
  if (!ctx) {
    reason = CER_NOT_FOUND;
    if (trace) Super_Context::log(__FILE__, __LINE__, "FIND_LOCK_CONTEXT, context(%llu) not found", (unsigned long long)id);
    if (!isNotification) KOV_LOG(LEVEL_DEBUG, 'D', "CTX") << "error, context:" << sid << " not found";
    return;
  }
  // With either flag the constructor does not wait for the lock; they differ in the reason given,
  // and useTryLock decides when both are set.
  if (useTryLock || lAvoidDeadLockNotification) {
    if (!ctx->tryLock()) {
      reason = useTryLock ? CER_ALREADY_LOCKED : CER_ALREADY_LOCKED_TRYAGAIN;
      if (trace)
        Super_Context::log(__FILE__, __LINE__, useTryLock ? "FIND_LOCK_CONTEXT, context(%llu) tryLock could not obtain lock to %s"
                                        : "FIND_LOCK_CONTEXT, context(%llu) tryLock could not obtain lock to %s (avoid deadlock)",
            (unsigned long long)id, ctx->getThreadSide());
      return;
    }
  } else {
    ctx->lock();
  }
  ctx->threadSide = side;
  if (trace) Super_Context::log(__FILE__, __LINE__, "FIND_LOCK_CONTEXT, context(%llu) locked to %s", (unsigned long long)id, ctx->getThreadSide());
  // The context was looked up without its lock, so it may have been closed or reused before the
  // lock was obtained. Status and id are therefore compared now. On success the lock is kept until
  // the destructor.
  if (ctx->status == CS_IDLE && ctx->id() == id) {
    ctx->status = CS_RUNNING;
    cm = manager;
    Ctx = ctx;
    return;
  }
  // Holding the lock does not rule this out: findRunningContext sets the status without taking the
  // context's lock.
  if (ctx->status == CS_RUNNING) {
    reason = CER_RUNNING;
    if (trace) Super_Context::log(__FILE__, __LINE__, "FIND_LOCK_CONTEXT, context(%llu) is running (%d)", (unsigned long long)id, (int)ctx->status);
    if (!isNotification) KOV_LOG(LEVEL_ERROR, 'E', "CTX") << "FIND_LOCK_CONTEXT, context(" << sid << "), ) is running";
  } else {
    reason = CER_FREE;
    if (trace)
      Super_Context::log(__FILE__, __LINE__, "FIND_LOCK_CONTEXT, context(%llu) was previously released, is in free state (%d)",
          (unsigned long long)id, (int)ctx->status);
  }
  ctx->unlock();
}

// Releases the lock but leaves the status alone. execute or verifyExecution must have settled it
// before; a context still marked running is reported here and refused by later lookups.
FIND_LOCK_CONTEXT::~FIND_LOCK_CONTEXT() {
  if (!Ctx) return;
  if (Ctx->status == CS_RUNNING)
    KOV_LOG(LEVEL_ERROR, 'E', "CTX") << "error, ctx:" << kovSmallId(Ctx->smallId())
                                     << " CONTEXT_TO_RUN: unlocked but still running!";
  if (Super_Context::isLogContextMessageOn())
    Super_Context::log(__FILE__, __LINE__, "FIND_LOCK_CONTEXT, context(%llu) unlocked from %s", (unsigned long long)Ctx->id(),
        Ctx->getThreadSide());
  Ctx->unlock();
  Ctx = nullptr;
}

// Evaluation and the status change that follows both happen under the lock. Without a context the
// message is not touched.
void FIND_LOCK_CONTEXT::execute(Message_t* m) {
  if (Ctx) Context_Manager_t::verifyExecution(Ctx, Ctx->evaluate(m));
}

void FIND_LOCK_CONTEXT::verifyExecution(Pelum::Context_Evaluate_e r) {
  if (Ctx) Context_Manager_t::verifyExecution(Ctx, r);
}

// ---------------------------------------------------------------------------
// Context_Pool_t

namespace {

// Contexts a close notification retries, with the pool that handed them
// over (and the notification, which only the kernel's epoll would hold
// otherwise); a pool destroyed meanwhile is replaced by null, so the retry
// never reaches it. Recursive: a retry that fails queues the next one.
struct PendingClose {
  Context_Pool_t* pool;
  Notification* notification;
};
std::recursive_mutex& closingMutex() {
  static auto* m = new std::recursive_mutex();
  return *m;
}
std::unordered_map<CLOSE_NOTIFICATION*, PendingClose>& closing() {
  static auto* c = new std::unordered_map<CLOSE_NOTIFICATION*, PendingClose>();
  return *c;
}

// A context busy on another thread (a notification's callback, mostly) at
// the pool's end: wait for it, then close and delete it. One still held
// after the wait is left alone rather than deleted under its holder.
void closeWhenFree(Context_t* c) {
  for (int waited = 0;; ++waited) {
    if (c->tryLock()) {
      // 500 rounds of 10 ms make about five seconds. After that a context whose lock is free is
      // closed even if still marked running.
      if (c->status != CS_RUNNING || waited >= 500) {
        c->Close(true);
        c->unlock();
        delete c;
        return;
      }
      c->unlock();
    } else if (waited >= 500) {
      KOV_LOG(LEVEL_ERROR, 'E', "CTX") << "error, ctx:" << kovSmallId(c->smallId())
                                       << " still held by another thread when its pool ends";
      return;
    }
    OS_Sleep(10);
  }
}

}  // namespace

Context_Pool_t::~Context_Pool_t() {
  // Busy contexts leave m_pool for the closing table, so what remains in the list can be deleted
  // directly. Their slots are null, which delete ignores.
  closeAll();
  // Deleted outside the pool's lock: a context's close takes the context's
  // own lock, and a thread holding that one may be waiting for the pool's
  // (a new context made from a running one). A context's lock comes first.
  std::vector<Context_t*> ended;
  {
    Locker_t lk(&m_poolLock);
    ended.swap(m_pool);
    m_byId.clear();
  }
  for (Context_t* c : ended) delete c;
  // The busy ones closeAll handed to close notifications are this pool's
  // to finish: the notifications, when they come, find no pool.
  std::vector<Context_t*> busy;
  {
    // This waits for a retry in progress. If that retry failed, it has already queued a new
    // record, which the loop finds.
    std::lock_guard<std::recursive_mutex> g(closingMutex());
    for (auto& [record, pending] : closing())
      if (pending.pool == this) {
        pending.pool = nullptr;
        busy.push_back(record->context);
        record->context = nullptr;
      }
  }
  for (Context_t* c : busy) closeWhenFree(c);
}

// Prefers a free context of the same type and makes a new one when none can be taken. Id 0 is
// refused because it marks a closed context.
Context_t* Context_Pool_t::getContext(unsigned long newId, Message_Pool_t* pool, Handle_t* h, char type) {
  if (newId == 0) {
    KOV_LOG(LEVEL_ERROR, 'E', "CTX") << "error, new context id is 0";
    return nullptr;
  }
  {
    Locker_t lk(&m_poolLock);
    for (Context_t* c : m_pool) {
      if (!c || c->status != CS_FREE || c->type() != type) continue;
      // Waiting here could deadlock: the holder of the context may itself be waiting for the
      // pool's lock, which this thread has.
      if (!c->tryLock()) continue;
      const bool taken = c->setInUse(newId, pool, h);
      if (taken) {
        // Close clears the context's id but not its index entry, so the entry moves from the old
        // key, kept in indexedId, to the new one.
        m_byId.rekey(c->indexedId, newId, c);
        c->indexedId = newId;
        c->CallInit(true);
      }
      c->unlock();
      if (taken) return c;
    }
  }
  // Made outside the pool's lock. No lookup by id can find the context until the put below, so it
  // is set up without taking its own lock.
  Context_t* c = m_Context_Manager ? m_Context_Manager->allocNewContext(type) : nullptr;
  if (!c) return nullptr;
  c->setInUse(newId, pool, h);
  c->CallInit(false);
  Locker_t lk(&m_poolLock);
  m_pool.push_back(c);
  m_byId.put(newId, c);
  c->indexedId = newId;
  return c;
}

// The context comes back unlocked, so the answer can be outdated at once; FIND_LOCK_CONTEXT
// repeats the id check after locking.
Context_t* Context_Pool_t::findContext(unsigned long id) {
  if (id == 0) return nullptr;
  Context_t* c = m_byId.find(id);
  // A context taken for another use meanwhile answers another id.
  return c && __atomic_load_n(&c->m_id, __ATOMIC_ACQUIRE) == id ? c : nullptr;
}

// Marks the context running itself, whether it was idle or running before. Id and status are
// checked again because it may have been closed after the lookup.
Context_t* Context_Pool_t::findRunningContext(unsigned long id) {
  Context_t* c = findContext(id);
  if (!c) return nullptr;
  Locker_t lk(&m_poolLock);
  if (c->id() != id || c->status == CS_FREE) return nullptr;
  c->status = CS_RUNNING;
  return c;
}

// True means the context is closed or was already free, false that it is busy and a retry has been
// queued. attempts is passed on and printed, but sets no limit.
bool Context_Pool_t::close(Context_t* ctx, unsigned long attempts) {
  if (!ctx) return true;
  const bool trace = Super_Context::isLogContextMessageOn();
  if (!ctx->tryLock()) {
    if (trace)
      Super_Context::log(__FILE__, __LINE__, "close, context locked by another thread, Id(%llu), attempts (%llu)",
                         (unsigned long long)ctx->id(), (unsigned long long)attempts);
    printf("\nContext_Pool_t::close context is locked by another thread, Id:(%d), status:(%d) attempts:(%lu)",
           ctx->smallId(), (int)ctx->status, attempts);
    fflush(stdout);
    fireClosePoolNotification(ctx, attempts);
    return false;
  }
  if (ctx->status == CS_RUNNING) {
    if (trace)
      Super_Context::log(__FILE__, __LINE__,
                         "closeCallBack, context is in running state impossible to close, id(%llu), attempts (%llu)",
                         (unsigned long long)ctx->id(), (unsigned long long)attempts);
    fireClosePoolNotification(ctx, attempts);
    ctx->unlock();
    return false;
  }
  if (ctx->status == CS_IDLE) {
    // Saved first, because Close sets the id to 0 before the trace line is written.
    const unsigned long long id = ctx->id();
    ctx->Close(true);
    if (trace)
      Super_Context::log(__FILE__, __LINE__, "close, context closed, id(%llu), attempts (%llu)", id,
                         (unsigned long long)attempts);
  }
  ctx->unlock();
  return true;
}

// Closed contexts stay in the list as free ones for getContext to reuse. Busy ones are left to the
// retry; their slot becomes null rather than being erased, which keeps the loop's iteration valid.
bool Context_Pool_t::closeAll() {
  Locker_t lk(&m_poolLock);
  for (Context_t*& c : m_pool)
    if (c && !close(c, 1)) {
      // Without this, findContext could still reach a context that the retry has deleted.
      m_byId.erase(c->indexedId);
      c = nullptr;
    }
  return true;
}

bool Context_Pool_t::start() {
  if (size()) closeAll();
  return true;
}

// Queues a retry in 60 seconds. Nothing here calls fire, so the time limit triggers the callback,
// which frees the notification and the record. The table entry is made before set, since the
// callback looks it up.
void Context_Pool_t::fireClosePoolNotification(Context_t* ctx, uint64_t attempts) {
  auto* n = new Notification(closeCallBack, 0);
  n->contextManager = m_Context_Manager;
  n->ctxId = ctx->id();
  auto* p = new CLOSE_NOTIFICATION{attempts, ctx};
  {
    std::lock_guard<std::recursive_mutex> g(closingMutex());
    closing()[p] = PendingClose{this, n};
  }
  n->parmPtr = p;
  n->parmSize = sizeof *p;
  n->waiting = true;
  if (Super_Context::isLogContextMessageOn())
    Super_Context::log(__FILE__, __LINE__, "%s, context id(%zu)", "fireCloseNotification", (size_t)ctx->id());
  n->set(60);
}

// Makes one retry, or just frees the record when its pool has ended. A context closed now is
// deleted, as closeAll has dropped it from the list; a failed close has queued a fresh record with
// attempts one higher: 1, then 2, then 3.
void Context_Pool_t::closeCallBack(void* notification) {
  auto* n = static_cast<Notification*>(notification);
  auto* p = static_cast<CLOSE_NOTIFICATION*>(n->parmPtr);
  {
    // Under the table's lock, so the pool cannot end during the retry.
    std::lock_guard<std::recursive_mutex> g(closingMutex());
    auto it = p ? closing().find(p) : closing().end();
    Context_Pool_t* pool = it != closing().end() ? it->second.pool : nullptr;
    if (it != closing().end()) closing().erase(it);
    // The retry itself queues the next attempt when the context is still busy.
    if (pool && p->context && pool->close(p->context, p->attempts + 1)) delete p->context;
  }
  delete p;
  delete n;
}

// Appends to out; the JSON form is a bare "ContextPool" member that the caller places inside an
// object. Null slots count in the total but in no state: five slots with one handed to a retry
// give four counted contexts and a Size of 5.
void Context_Pool_t::info(std::string& out, bool json) {
  Locker_t lk(&m_poolLock);
  int nFree = 0, nIdle = 0, nRunning = 0;
  std::ostringstream cs;
  bool first = true;
  for (Context_t* c : m_pool) {
    if (!c) continue;
    if (c->status == CS_FREE) ++nFree;
    else if (c->status == CS_IDLE) ++nIdle;
    else if (c->status == CS_RUNNING) ++nRunning;
    if (json) {
      cs << (first ? "" : ",") << "{\"Id\":\"" << c->id() << "\",\"CtxMgr\":\"0x" << std::hex
         << (uintptr_t)m_Context_Manager << std::dec << "\",\"ThreadId\":" << c->threadId
         << ",\"ThreadSide\":" << (int)c->threadSide << ",\"LastEvaluate\":" << (int)c->eLastEvaluate
         << ",\"Status\":" << (int)c->status << "}";
      first = false;
    }
  }
  std::ostringstream os;
  if (json)
    os << "\"ContextPool\":{\"Contexts\":[" << cs.str() << "],\"Free\":" << nFree << ",\"Closing\":0,\"Idle\":"
       << nIdle << ",\"Staled\":0,\"Running\":" << nRunning << ",\"Size\":" << m_pool.size() << "}";
  else
    os << "\n * **Context Pool Info * **" << "\nFree    = " << nFree << "\nClosing = " << 0 << "\nIdle    = " << nIdle
       << "\nStaled  = " << 0 << "\nRunning = " << nRunning << "\nTotal   = " << m_pool.size();
  out += os.str();
}

// Any pointer may be null. stale and closing are set to 0 and not counted, and total includes null
// slots, so it can exceed the sum of the others.
void Context_Pool_t::nContexts(int* total, int* free, int* idle, int* running, int* stale, int* closing) {
  for (int* p : {total, free, idle, running, stale, closing})
    if (p) *p = 0;
  Locker_t lk(&m_poolLock);
  for (Context_t* c : m_pool) {
    if (!c) continue;
    if (c->status == CS_FREE && free) ++*free;
    if (c->status == CS_IDLE && idle) ++*idle;
    if (c->status == CS_RUNNING && running) ++*running;
  }
  if (total) *total = (int)m_pool.size();
}

size_t Context_Pool_t::size() {
  Locker_t lk(&m_poolLock);
  return m_pool.size();
}
