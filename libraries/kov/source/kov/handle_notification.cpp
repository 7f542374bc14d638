// Handle notifications (work that must run in a context on another thread)
// and the per-handle receive timer.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/handle.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/lp_stack.h"
#include "libraries/kov/source/kov/os.h"

namespace {

enum { TOKEN_LEFT_OVER = 1, TOKEN_READ = 2, TOKEN_CLOSE = 3 };

// Notifications that may still be delivered. A callback looks its object up
// here before touching it, so one released (and deleted) meanwhile is skipped.
std::mutex& liveMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::unordered_set<const void*>& live() {
  static auto* s = new std::unordered_set<const void*>();
  return *s;
}

void writeLogForCallback(Handle_t::NOTIFICATION* n, const char* name, const char* msg) {
  if (Super_Context::isLogMessageOn())
    Super_Context::log(__FILE__, __LINE__, "writeLogForCallback, handle: id(%llu), context id(%llu) %s: msg=[%s]\n",
                       (unsigned long long)n->handleId, (unsigned long long)n->ctxId, name, msg);
}

// The manager's job a callback took over from its notification: the
// callback's thread is marked as running it (a stop from inside does not
// wait for itself), and it ends once the callback is done with the manager.
struct CallbackJob {
  CallbackJob() = default;
  CallbackJob(const CallbackJob&) = delete;
  CallbackJob& operator=(const CallbackJob&) = delete;
  ~CallbackJob() {
    if (of) of->endJob();
  }
  void take(Context_Manager_t* cm) {
    of = cm;
    if (of) of->runningJob();
  }
  Context_Manager_t* of = nullptr;
};

// What a callback takes over from its notification.
struct TakenNotification {
  bool take(void* p, const char* name);
  Context_Manager_t* cm = nullptr;
  uint64_t hndId = 0, ctxId = 0;
  void* parm = nullptr;
  CallbackJob job;
};

// Common start of every callback: true with the copies filled when the
// handle is still there; the notification is then removed and deleted.
// job receives the manager's job the notification was counted as, whatever
// the outcome.
bool TakenNotification::take(void* p, const char* name) {
  auto* n = static_cast<Handle_t::NOTIFICATION*>(static_cast<Notification*>(p));
  {
    std::lock_guard<std::mutex> g(liveMutex());
    if (!live().count(n)) return false;
    n->lock.lock();
    job.take(n->jobOf);
    n->jobOf = nullptr;
  }
  n->status = Handle_t::NOTIFICATION::EXECUTING;
  parm = n->parmPtr;
  n->parmPtr = nullptr;
  cm = n->contextManager;
  hndId = n->handleId;
  ctxId = n->ctxId;
  Handle_t* h = cm ? cm->findHandle(hndId) : nullptr;
  if (!h || h->state == H_CLOSED) {
    writeLogForCallback(n, name, h ? "error, handle is closed" : "error, handle not found");
    if (n->token == TOKEN_READ) delete static_cast<Message_t*>(parm);
    parm = nullptr;
    n->lock.unlock();
    // Nothing will run it now: a close of the handle (one of a stopped
    // manager, typically) must not wait for it.
    if (Handle_t* owner = cm ? cm->findHandleId(hndId) : nullptr; owner && owner->id == hndId)
      owner->m_notifications.remove(n);
    return false;
  }
  n->lock.unlock();
  h->m_notifications.remove(n);
  return true;
}

// Runs body with the context claimed, false when it cannot be (gone, or the
// manager stopped). The claim is tried, never waited for: a stop issued from
// a dispatch that holds the context waits for this callback's job.
template <class Body>
bool runClaimed(Context_Manager_t* cm, uint64_t ctxId, const char* name, Body body) {
  for (int tries = 0;; ++tries) {
    CONTEXT_TO_RUN run(cm, ctxId, Context_t::PELUM_SIDE, true, true, false);
    if (run.Ctx) {
      body(run);
      return true;
    }
    if (run.reason != CER_ALREADY_LOCKED || cm->isStopped()) return false;
    if (tries == 0 && Super_Context::isLogMessageOn())
      Super_Context::log(__FILE__, __LINE__, "%s, notification context(%llu) avoid deadlock try again", name,
                         (unsigned long long)ctxId);
    if (tries < 2000)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// The stack's held bytes, run only while the handle still carries the same
// stack for the same context.
void readLeftOverCallBack(void* p) {
  TakenNotification t;
  if (!t.take(p, "readLeftOverCallBack")) return;
  auto* lpi = static_cast<LP_Interface*>(t.parm);
  const bool claimed = runClaimed(t.cm, t.ctxId, "readLeftOverCallBack", [&](CONTEXT_TO_RUN& run) {
    bool same = false;
    if (Handle_t* h = t.cm->findHandle(t.hndId)) {
      Locker_t lk(&h->m_lock);
      same = h->state != H_CLOSED && h->id == t.hndId && h->Context_id == t.ctxId && h->logicalProtocols() &&
             h->logicalProtocols()->lpInterface() == lpi;
    }
    if (same) {
      if (Super_Context::isLogContextMessageOn() || Super_Context::isLogLpMessageOn())
        Super_Context::log(__FILE__, __LINE__, "readLeftOverCallBack, context(%llu), handle(%llu)",
                           (unsigned long long)t.ctxId, (unsigned long long)t.hndId);
      Logical_Protocols::readLeftOverCallBack(&run, lpi);
    }
    // Claimed but not run (the handle moved on): back to idle, or the
    // pool could never close the context.
    if (run.Ctx->status == CS_RUNNING) run.Ctx->status = CS_IDLE;
  });
  if (!claimed && Super_Context::isLogMessageOn())
    Super_Context::log(__FILE__, __LINE__,
                       "readLeftOverCallBack, notification context(%llu) not found, maybe it's already been closed",
                       (unsigned long long)t.ctxId);
}

void ReadNotificationCallBack(void* p) {
  TakenNotification t;
  if (!t.take(p, "ReadNotificationCallBack")) return;
  auto* m = static_cast<Message_t*>(t.parm);
  const bool ran = m && runClaimed(t.cm, t.ctxId, "ReadNotificationCallBack", [&](CONTEXT_TO_RUN& run) {
    if (Super_Context::isLogContextMessageOn()) run.Ctx->logMessage(__FILE__, __LINE__, m);
    run.verifyExecution(run.Ctx->execMessage(m));
  });
  if (!ran && Super_Context::isLogContextMessageOn()) {
    Super_Context::log(__FILE__, __LINE__, "ReadNotificationCallBack, notification context not found: id(%llu)",
                       (unsigned long long)t.ctxId);
    OS_PrintError(-1, __FILE__, __LINE__, "ReadNotificationCallBack, notification context not found");
  }
  delete m;
}

void CloseNotificationCallBack(void* p) {
  KOV_LOG(LEVEL_NORMAL, 'N', "HND") << "nnn close notification callback";
  TakenNotification t;
  if (!t.take(p, "CloseNotificationCallBack")) return;
  const bool claimed = runClaimed(t.cm, t.ctxId, "CloseNotificationCallBack", [&](CONTEXT_TO_RUN& run) {
    Message_t* m = run.Ctx->getMessageLocked(1);
    if (!m) return;
    m->type = M_READ;
    m->Context_Manager = t.cm;
    m->Handle_id = t.hndId;
    m->IoResult = 0;
    m->NumberOfBytesTransferred = 0;
    m->m_statusLock.unlock();
    if (Super_Context::isLogLpMessageOn()) run.Ctx->logMessage(__FILE__, __LINE__, m);
    run.execute(m);
    m->freeForUse();
  });
  if (!claimed && Super_Context::isLogContextMessageOn()) {
    Super_Context::log(__FILE__, __LINE__, "CloseNotificationCallBack, notification context not found: id(%llu)",
                       (unsigned long long)t.ctxId);
    OS_PrintError(-1, __FILE__, __LINE__, "CloseNotificationCallBack, notification context not found");
  }
}

// A new notification in the handle's list, naming the handle and the
// context, counted as a job of the context's manager from here until its
// callback ends or it is removed unrun, so that stop() and the manager's end
// wait for a callback that is running (or about to).
Handle_t::NOTIFICATION* queueNotification(Handle_t& h, Context_t* ctx, NotificationCallback cb, int token, void* parm) {
  Handle_t::NOTIFICATION* n = h.m_notifications.get(cb, token);
  n->contextManager = ctx->getContext_Manager();
  n->jobOf = n->contextManager;
  if (n->jobOf) n->jobOf->beginJob();
  n->ctxId = ctx->id();
  n->handleId = h.id;
  n->waiting = true;
  n->timedOut = false;
  n->parmPtr = parm;
  return n;
}

}  // namespace

void Handle_t::NOTIFICATION::release() {
  for (;;) {
    {
      Locker_t ls(&lockStatus);
      if (status == RELEASED) return;
      if (lock.tryLock()) {
        if (status == ON_THE_FLY) cancel();
        status = RELEASED;
        lock.unlock();
        return;
      }
    }
    OS_Sleep(10);
  }
}

Handle_t::NOTIFICATIONS::~NOTIFICATIONS() {
  Locker_t lk(&lock);
  while (!list.empty()) remove(list.front());
}

Handle_t::NOTIFICATION* Handle_t::NOTIFICATIONS::get(NotificationCallback cb, int token) {
  auto* n = new NOTIFICATION(cb, token);
  {
    std::lock_guard<std::mutex> g(liveMutex());
    live().insert(n);
  }
  Locker_t lk(&lock);
  list.push_back(n);
  return n;
}

bool Handle_t::NOTIFICATIONS::remove(NOTIFICATION* n) {
  Locker_t lk(&lock);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it != n) continue;
    list.erase(it);
    Context_Manager_t* job = nullptr;
    {
      std::lock_guard<std::mutex> g(liveMutex());
      live().erase(n);
      job = n->jobOf;
      n->jobOf = nullptr;
    }
    if (n->token == TOKEN_READ && n->parmPtr) delete static_cast<Message_t*>(n->parmPtr);
    n->parmPtr = nullptr;
    n->release();
    delete n;
    if (job) job->endJob();  // removed before its callback took it over
    return true;
  }
  return false;
}

size_t Handle_t::NOTIFICATIONS::qtd() {
  Locker_t lk(&lock);
  return list.size();
}

void Handle_t::fireReadLeftOverNotification(Context_t* ctx, LP_Interface* lpi) {
  if (state == H_CLOSED || !ctx || !lpi) return;
  NOTIFICATION* n = queueNotification(*this, ctx, readLeftOverCallBack, TOKEN_LEFT_OVER, lpi);
  n->set(10);
  if (Super_Context::isLogMessageOn())
    Super_Context::log(__FILE__, __LINE__, "fireReadLeftOverNotification, handle: id(%llu), context id(%llu)",
                       (unsigned long long)id, (unsigned long long)ctx->id());
  n->fire();
}

void Handle_t::fireReadNotification(Context_t* ctx, Message_t** message) {
  if (state == H_CLOSED || !ctx || !message) return;
  NOTIFICATION* n = queueNotification(*this, ctx, ReadNotificationCallBack, TOKEN_READ, *message);
  *message = nullptr;
  n->set(10);
  if (Super_Context::isLogMessageOn())
    Super_Context::log(__FILE__, __LINE__, "fireReadNotification, handle: id(%llu), context id(%llu)",
                       (unsigned long long)id, (unsigned long long)ctx->id());
  n->fire();
}

void Handle_t::fireCloseNotification(Context_t* ctx) {
  if (state == H_CLOSED || !ctx || lingerTimeout == 0) return;
  if (Super_Context::isLogMessageOn())
    Super_Context::log(__FILE__, __LINE__, "fireCloseNotification, handle: id(%llu), context id(%llu)",
                       (unsigned long long)id, (unsigned long long)ctx->id());
  if (closeNotification) {
    Super_Context::log(__FILE__, __LINE__,
                       "fireCloseNotification, request ignored there is already one in progress, handle: "
                       "id(%llu), context id(%llu)",
                       (unsigned long long)id, (unsigned long long)ctx->id());
    return;
  }
  KOV_LOG(LEVEL_NORMAL, 'N', "HND") << "nnn setting close notification";
  NOTIFICATION* n = queueNotification(*this, ctx, CloseNotificationCallBack, TOKEN_CLOSE, nullptr);
  closeNotification = n;
  n->set(lingerTimeout);
}

void Handle_t::waitNotifications() {
  int waited = 0;
  while (m_notifications.qtd() && waited < 50) {
    OS_Sleep(100);
    ++waited;
  }
  if (m_notifications.qtd()) {
    KOV_LOG(LEVEL_ERROR, 'E', "HND") << "error, closing handle but there are notifications still active "
                                     << waited / 10;
    // Those not run yet must never run against the reset handle.
    Locker_t lk(&m_notifications.lock);
    while (!m_notifications.list.empty()) m_notifications.remove(m_notifications.list.front());
  }
}

// ---------------------------------------------------------------------------
// Receive timer

namespace kov::timeout {

TimerEvent::TimerEvent(RecvTimer* owner)
    : timer_fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), epoll_fd_r(-1), seconds(0),
      pRecvTimer(owner) {}

TimerEvent::~TimerEvent() {
  if (timer_fd >= 0) close(timer_fd);
}

void TimerEvent::configure(int s) { seconds = s; }

void TimerEvent::start(unsigned long messageId) {
  if (timer_fd < 0 || epoll_fd_r < 0 || seconds <= 0) return;
  // Armed first: arming clears an expiry of the last read's timer (left armed
  // once that read completed), which the registration would otherwise report
  // at once under this read's id.
  itimerspec its{};
  its.it_value.tv_sec = seconds;
  if (timerfd_settime(timer_fd, 0, &its, nullptr) != 0)
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** erro em timerfd_settime";
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  ev.data.u64 = messageId | KOV_TIMEOUT_MASK;
  int r = epoll_ctl(epoll_fd_r, EPOLL_CTL_ADD, timer_fd, &ev);
  if (r != 0 && errno == EEXIST) r = epoll_ctl(epoll_fd_r, EPOLL_CTL_MOD, timer_fd, &ev);
  if (r != 0) KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** erro " << errno << " em add timerfd to epoll";
}

bool TimerEvent::unwatch() {
  if (timer_fd < 0 || epoll_fd_r < 0) return true;
  return epoll_ctl(epoll_fd_r, EPOLL_CTL_DEL, timer_fd, nullptr) == 0;
}

void TimerEvent::stop() {
  if (timer_fd < 0 || epoll_fd_r < 0) return;
  unwatch();
  itimerspec off{};
  timerfd_settime(timer_fd, 0, &off, nullptr);
}

RecvTimer::~RecvTimer() { delete pTimerEvent; }

void RecvTimer::configure(Context_t* ctx, int seconds) {
  if (!pTimerEvent) pTimerEvent = new TimerEvent(this);
  pTimerEvent->configure(seconds);
  if (pHandle && pHandle->tp_io && pHandle->tp_io->pTPI) pTimerEvent->epoll_fd_r = pHandle->tp_io->epoll_fd_r;
  expired = false;
  cancelled = false;
  pContext = ctx;
  configured = true;
}

void RecvTimer::start(Message_t* m) {
  expired = false;
  cancelled = false;
  pMessage = m;
  // The timer waits beside its socket: a socket made again since (a connect
  // to another family) may be on another lane.
  if (pTimerEvent && pHandle && pHandle->tp_io && pHandle->tp_io->epoll_fd_r != pTimerEvent->epoll_fd_r) {
    pTimerEvent->unwatch();
    pTimerEvent->epoll_fd_r = pHandle->tp_io->epoll_fd_r;
  }
  if (pTimerEvent && m) pTimerEvent->start(m->m_id);
}

}  // namespace kov::timeout
