// The event loop: one-shot epoll readiness turned into completed operations.
#include "libraries/kov/source/kov/linux/engine.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/common/util/linux/lin_util.h"
#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/handle.h"
#include "libraries/kov/source/kov/linux/socket.h"
#include "libraries/kov/source/kov/message.h"
#include "libraries/kov/source/kov/os.h"

namespace kov {
void setFree(Message_t* m) { m->freeForUse(); }
bool isFree(Message_t* m) { return m->m_status == MST_FREE; }
bool isIdle(Context_t* c) { return c->status == CS_IDLE; }
void setIdle(Context_t* c) { c->status = CS_IDLE; }
bool isNull(Context_Manager_t* cm) { return cm == nullptr; }
bool isStopped(Context_Manager_t* cm) { return cm->isStopped(); }
}  // namespace kov

namespace {

int ctlWithFallback(int epfd, int firstOp, int fd, epoll_event* ev) {
  int r = epoll_ctl(epfd, firstOp, fd, ev);
  if (r == 0) return 0;
  if (firstOp == EPOLL_CTL_MOD && errno == ENOENT) return epoll_ctl(epfd, EPOLL_CTL_ADD, fd, ev);
  if (firstOp == EPOLL_CTL_ADD && errno == EEXIST) return epoll_ctl(epfd, EPOLL_CTL_MOD, fd, ev);
  return r;
}

// The listener an accept message waits for (its handle id is the message's data).
Handle_t* listenerOf(Message_t* m, Context_Manager_t* cm) {
  if (!m || !m->data || m->data_size < sizeof(uint64_t) || !cm) return nullptr;
  uint64_t id;
  memcpy(&id, m->data, sizeof id);
  Handle_t* l = cm->findHandleId(id);
  return (l && l->state == H_SOCKET_LISTEN && l->socket != -1) ? l : nullptr;
}

// Held by a worker for one event, from its lookup to the end of its dispatch.
struct DispatchGate {
  DispatchGate(ThreadPoolInt* p, bool want) : pool(p), held(want && kovEnterDispatch(p)) {}
  ~DispatchGate() { leave(); }
  void leave() {
    if (held) kovLeaveDispatch(pool);
    held = false;
  }
  ThreadPoolInt* pool;
  bool held;
};

}  // namespace

// ---------------------------------------------------------------------------
// Registrations

int startWaitingAcceptEvents(Message_t* event, PTP_IO pTP, bool again) {
  if (!pTP || !pTP->pTPI) {
    pelum_errno = ENGINE_ACCEPT;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** error, listener won't accept new connections because "
                                     << (pTP ? "pointer to thread pool interface" : "pointer to thread pool")
                                     << " is null!!!";
    return ENGINE_ACCEPT;
  }
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  ev.data.u64 = event->m_id;
  if (ctlWithFallback(pTP->accept_fd_r >= 0 ? pTP->accept_fd_r : pTP->epoll_fd_r, again ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, pTP->socket, &ev) != 0) {
    pelum_errno = ENGINE_ACCEPT;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** error " << errno << " in epoll_ctl, listener won't accept new connections!!!";
    return errno;
  }
  return 0;
}

int kovStartWatchingConnectEvent(Message_t* event, PTP_IO pTP, sockaddr_in6* addr, size_t addrlen,
                                 Socket_Connect_Param_t*) {
  if (!pTP || !pTP->pTPI) {
    pelum_errno = ENGINE_CONNECT;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, invalid threadpool in connect";
    return ENGINE_CONNECT;
  }
  if (connect(pTP->socket, reinterpret_cast<sockaddr*>(addr), (socklen_t)addrlen) != 0 && errno != EINPROGRESS &&
      errno != EALREADY) {
    const int e = errno;
    pelum_errno = ENGINE_CONNECT;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "erro " << e << " em connect";
    return e;
  }
  epoll_event ev{};
  ev.events = EPOLLOUT | EPOLLONESHOT | EPOLLET;
  ev.data.u64 = event->m_id;
  if (ctlWithFallback(pTP->epoll_fd_w, EPOLL_CTL_ADD, pTP->socket, &ev) != 0) {
    const int e = errno;
    pelum_errno = ENGINE_CONNECT_ADD;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << e << " in epoll_ctl for connect";
    return e;
  }
  return 0;
}

// The checks of a re-arm: a message and a registration on a pool.
static int watchable(Message_t* event, PTP_IO pTP, bool recv) {
  const int code = recv ? ENGINE_RECV : ENGINE_SEND;
  const char* fn = recv ? "restartWatchingReceiveEvent" : "restartWatchingSendEvent";
  if (!event) {
    pelum_errno = code;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, event message is null in " << fn;
    return code;
  }
  if (!pTP || !pTP->pTPI) {
    pelum_errno = code;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, threadpool is null in " << fn;
    return code;
  }
  return 0;
}

int restartWatchingSendEvent(Message_t* event, PTP_IO pTP) {
  if (int e = watchable(event, pTP, false)) return e;
  epoll_event ev{};
  ev.events = EPOLLOUT | EPOLLONESHOT | EPOLLET;
  ev.data.u64 = event->m_id;
  if (ctlWithFallback(pTP->epoll_fd_w, EPOLL_CTL_MOD, pTP->socket, &ev) != 0) {
    const int e = errno;
    pelum_errno = ENGINE_SEND;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << e << " in EPOLL_CTL_MOD for send";
    return e;
  }
  return 0;
}

int restartWatchingReceiveEvent(Message_t* event, Handle_t* h) {
  PTP_IO pTP = h ? h->tp_io : nullptr;
  if (int e = watchable(event, pTP, true)) return e;
  const uint64_t id = event->m_id;
  h->readPosted.store(id);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = kKovHandleEvent | h->id;
  int op = EPOLL_CTL_MOD;
  if (!pTP->readWatched) {
    // Registered once: the kernel reports bytes already there at once.
    h->readReady.store(false);
    op = EPOLL_CTL_ADD;
  } else if (!h->readReady.load()) {
    return 0;  // the next edge finds this read
  } else if (kovRunOnThisWorker(ev.data.u64, pTP, EPOLLIN)) {
    return 0;  // bytes may wait that no edge reports again: this worker tries them
  }
  // Elsewhere, a modification makes the kernel report what is ready.
  if (ctlWithFallback(pTP->epoll_fd_r, op, pTP->socket, &ev) != 0) {
    const int e = errno;
    uint64_t mine = id;
    h->readPosted.compare_exchange_strong(mine, 0);
    pelum_errno = ENGINE_RECV;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << e << " in EPOLL_CTL_MOD for receive";
    return e;
  }
  pTP->readWatched = true;
  return 0;
}

int startWatchingReceiveEvent(Message_t*, int fd, int epoll_fd_r, int skt_events) {
  int r = 0;
  if (!(skt_events & EPOLLOUT)) {
    pelum_errno = ENGINE_ONCONNECT;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << ENGINE_ONCONNECT << " in connect result";
    r = ENGINE_ONCONNECT;
  }
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  ev.data.u64 = 0;
  if (ctlWithFallback(epoll_fd_r, EPOLL_CTL_ADD, fd, &ev) != 0) {
    const int e = errno;
    pelum_errno = ENGINE_CONNECT_ADD;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << e << " in first epoll_ctl for receive, after connection";
    return e;
  }
  return r;
}

int kovRemoveFD(PTP_IO pTP) {
  if (!pTP) return 0;
  if (pTP->socket == -1) {
    KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "invalid fd " << pTP->socket << " in kovRemoveFD";
    return 0;
  }
  int kept = 0;
  if (pTP->pTPI) {
    if (epoll_ctl(pTP->epoll_fd_r, EPOLL_CTL_DEL, pTP->socket, nullptr) != 0 && errno != ENOENT) {
      kept = errno;
      pelum_errno = ENGINE_REMOVEFD;
      KOV_LOG(LEVEL_DEBUG, 'D', "ENG") << "erro " << kept << " ao remover fd=" << pTP->socket << " do epoll_fd_r=" << pTP->epoll_fd_r;
    }
    if (epoll_ctl(pTP->epoll_fd_w, EPOLL_CTL_DEL, pTP->socket, nullptr) != 0 && errno != ENOENT) {
      kept = errno;
      pelum_errno = ENGINE_REMOVEFD;
      KOV_LOG(LEVEL_DEBUG, 'D', "ENG") << "erro " << kept << " ao remover fd=" << pTP->socket << " do epoll_fd_w=" << pTP->epoll_fd_w;
    }
  }
  pTP->socket = -1;
  pTP->readWatched = false;
  return kept;
}

int kovStartListening(Context_Manager_t* cm, Handle_t* hListener, bool again, char ctxType) {
  if (!cm || !hListener) return ENGINE_ONACCEPT_CLIENT_EXAUSTED;
  Handle_t* acceptor = nullptr;
  int result = 0;
  if (!SocketOpenAndListenInt(acceptor, cm, nullptr, 0, result, H_SOCKET_ACCEPTING, hListener->socket,
                              hListener->socketFamily, ctxType, hListener->logical_protocols_parms)) {
    if (result == 0) result = ENGINE_ONACCEPT_CLIENT_EXAUSTED;
    pelum_errno = ENGINE_ONACCEPT_CLIENT_EXAUSTED;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** error " << result << ", stopping listening for new connections!!! (1)";
    return result;
  }
  Context_t* ctx = cm->newContext(acceptor, ctxType);
  if (!ctx) {
    pelum_errno = ENGINE_ONACCEPT_CLIENT_EXAUSTED;
    acceptor->Close(false, true);
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** error " << ENGINE_ONACCEPT_CLIENT_EXAUSTED
                                     << ", stopping listening for new connections!!! (2)";
    return ENGINE_ONACCEPT_CLIENT_EXAUSTED;
  }
  Message_t* m = cm->getMessageLocked(sizeof(uint64_t));
  if (!m) {
    pelum_errno = ENGINE_MESSAGE_INV;
    ctx->Close();
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** error " << ENGINE_MESSAGE_INV << ", stopping listening for new connections!!! (3)";
    return ENGINE_MESSAGE_INV;
  }
  kovAcceptThrough(acceptor->tp_io, hListener->tp_io);
  StartThreadpoolIo(acceptor->tp_io);
  m->type = M_SOCKET_ACCEPT;
  m->Handle_id = acceptor->id;
  m->IoResult = 0;
  m->NumberOfBytesTransferred = 0;
  const uint64_t lid = hListener->id;
  memcpy(m->data, &lid, sizeof lid);
  int r = ctx->MessageSend(m, acceptor);
  if (r != 0) {
    m->m_statusLock.unlock();
    pelum_errno = ENGINE_MESSAGE_INV;
    ctx->Close();
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** error " << r << ", stopping listening for new connections!!! (3)";
    return ENGINE_MESSAGE_INV;
  }
  r = startWaitingAcceptEvents(m, acceptor->tp_io, again);
  m->m_statusLock.unlock();
  if (r == 0) return 0;
  CancelThreadpoolIo(acceptor->tp_io);
  ctx->Close();
  KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "*** error " << r << ", stopping listening for new connections!!! (4)";
  return r;
}

// ---------------------------------------------------------------------------
// Completions

int acceptNewConnection(Message_t* event, Handle_t* acceptingHandle, Handle_t* listener, Context_Manager_t* cm,
                        char ctxType) {
  const char* missing = !event ? "event message" : !listener ? "listener" : !cm ? "context manager"
                        : !acceptingHandle ? "accepting handle" : nullptr;
  if (missing) {
    pelum_errno = ENGINE_ONACCEPT;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, " << missing << " is null when accepting new connection";
    return ENGINE_ONACCEPT;
  }
  sockaddr_in6 peer{};
  socklen_t len = sizeof peer;
  const int s = accept4(listener->socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (s >= 0) {
    int result = 0;
    acceptingHandle->sharesListenSocket = false;
    if (acceptingHandle->tp_io) acceptingHandle->tp_io->accept_fd_r = -1;
    SocketOpenAndListenInt(acceptingHandle, cm, nullptr, 0, result, H_SOCKET_ACCEPT, s, listener->socketFamily,
                           ctxType, listener->logical_protocols_parms);
    return result;
  }
  const int e = errno;
  pelum_errno = ENGINE_ONACCEPT;
  if (e == EAGAIN || e == EWOULDBLOCK) return EAGAIN;
  if (e == EMFILE) {
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "erro " << e << " no accept event=" << (void*)event << " eventt_type="
                                     << (int)event->type << " handle_id=" << event->Handle_id
                                     << " listener=" << (void*)listener << " listener_fd=" << listener->socket
                                     << " (too many open files)";
    kovRestartTCPServer(listener, cm, ctxType, true);
  } else {
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "erro " << e << " no accept event=" << (void*)event << " eventt_type="
                                     << (int)event->type << " handle_id=" << event->Handle_id
                                     << " listener=" << (void*)listener << " listener_fd=" << listener->socket;
  }
  return e;
}

int receiveMessage(Message_t* pMsg, Handle_t* pHnd, int evtMask, uint32_t& szReceived) {
  szReceived = 0;
  if (!(evtMask & EPOLLIN)) {
    pelum_errno = ENGINE_ONRECVNOIN;
    return ENGINE_ONRECVNOIN;
  }
  const ssize_t n = recv(pHnd->socket, pMsg->data, pMsg->data_size, 0);
  if (n == 0) {
    pelum_errno = ENGINE_ONRECVZERO;
    return 0;
  }
  if (n > 0) {
    szReceived = (uint32_t)n;
    return 0;
  }
  const int e = errno;
  pelum_errno = ENGINE_ONRECV;
  if (e != EAGAIN)
    KOV_LOG(LEVEL_DEBUG, 'D', "ENG") << "erro " << e << " em receive m_id=" << pMsg->m_id << " h_id=" << pHnd->id;
  return e == EWOULDBLOCK ? EAGAIN : e;
}

int sendMessage(Message_t* pMsg, Handle_t* pHnd, uint32_t evtMask, uint32_t& size) {
  size = 0;
  if (!(evtMask & EPOLLOUT)) {
    pelum_errno = ENGINE_ONSENDNOOUT;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, EPOLLOUT is zero in sendMessage";
    return ENGINE_ONSENDNOOUT;
  }
  const uint64_t total = pMsg->data_size;
  uint64_t sent = pMsg->enviado;
  while (total > sent) {
    const ssize_t n = send(pHnd->socket, pMsg->data + sent, total - sent, MSG_NOSIGNAL);
    if (n == 0) {
      pelum_errno = ENGINE_ONSENDZERO;
      KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, 0 bytes on send!!!";
      return ENGINE_ONSENDZERO;
    }
    if (n < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) pMsg->enviado = (uint32_t)sent;
      pelum_errno = ENGINE_ONSEND;
      return e == EWOULDBLOCK ? EAGAIN : e;
    }
    sent += (uint64_t)n;
  }
  size = (uint32_t)sent;
  return 0;
}

int getEndpoint(int skt, sockaddr* pAddr, bool lLocal) {
  socklen_t len = pAddr->sa_family == AF_INET ? 16 : 28;
  return lLocal ? getsockname(skt, pAddr, &len) : getpeername(skt, pAddr, &len);
}

int waitEpollEvents(int epoll_fd, int* ret, epoll_event* events, int maxEvents) {
  *ret = 0;
  epoll_event ev{};
  int n = epoll_wait(epoll_fd, &ev, 1, -1);
  if (n < 0) {
    *ret = errno;
    pelum_errno = ENGINE_WAIT_ERR;
    if (errno == EINTR) {
      KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "error " << errno << " epoll_wait master (EINTR)";
      threadSleepMS(100);
    } else {
      KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << errno << " epoll_wait master";
    }
    return 0;
  }
  if (n == 0) {
    pelum_errno = ENGINE_WAIT_TIMEOUT;
    KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "warning, timeout in epoll_wait master";
    return 0;
  }
  // Several ready events of the slave at once: one master wake-up and one
  // re-arm serve them all.
  const int slave = (int)ev.data.u64;
  n = epoll_wait(slave, events, maxEvents, 0);
  if (n < 0) {
    *ret = errno;
    pelum_errno = ENGINE_WAIT_ERR;
    if (errno == EINTR) {
      KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "error " << errno << " epoll_wait slave (EINTR)";
      threadSleepMS(100);
    } else {
      KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << errno << " epoll_wait slave";
    }
    n = 0;
  } else if (n == 0) {
    pelum_errno = ENGINE_WAIT_TIMEOUT;
  }
  epoll_event rearm{};
  rearm.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  rearm.data.u64 = (uint64_t)slave;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_MOD, slave, &rearm) != 0)
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << errno << " restarting watching of slave epoll by master epoll";
  return n;
}

size_t waitEpollEvent(int epoll_fd, int* ret, uint32_t& skt_events, kov_lnx_EvtInfo& evtInfo) {
  skt_events = 0;
  evtInfo.reset();
  epoll_event ev{};
  if (waitEpollEvents(epoll_fd, ret, &ev, 1) != 1) return 0;
  skt_events = ev.events;
  // The caller looks the event up once it holds its pool's dispatch gate.
  evtInfo.m_id = ev.data.u64;
  return (size_t)ev.data.u64;
}

void processTimeoutEvent(kov_lnx_EvtInfo& evtInfo) {
  Context_Manager_t* cm = evtInfo.cm;
  const uint64_t id = evtInfo.m_id & ~KOV_TIMEOUT_MASK;
  // A message or a handle already in evtInfo was claimed or found by the
  // caller for this event: they are not looked up again.
  if (!evtInfo.msg) evtInfo.msg = cm ? cm->findMessageHandled(id) : nullptr;
  if (!evtInfo.msg) {
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, event with invalid message id " << id;
    return;
  }
  Message_t* m = evtInfo.msg;
  evtInfo.hnd = cm->findHandleAgain(m->Handle_id, evtInfo.hnd);
  Handle_t* h = evtInfo.hnd;
  if (!h) {
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, invalid handle " << m->Handle_id << " in event " << id;
    return;
  }
  if (h->type != H_IS_SOCKET) {
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error, invalid handle type " << (int)h->type << " in handle " << h->id
                                     << " in event " << id;
    return;
  }
  if (m->type != M_READ) return;
  // Handled now: no edge may take it any more (one that did already left 0).
  uint64_t posted = id;
  h->readPosted.compare_exchange_strong(posted, 0);
}

// A time-out event cancels the read it names. Run with the context claimed
// and the handle checked: a close of the handle, which drops its
// registration (tp_io) with the socket, runs under the same lock (it ran
// meanwhile on another thread before that claim).
static void markReceiveTimeout(kov_lnx_EvtInfo& evtInfo, Message_t* m, Handle_t* h) {
  if (!(evtInfo.m_id & KOV_TIMEOUT_MASK) || m->type != M_READ || !h->recvTimeoutConfigured()) return;
  if (!h->tp_io || !h->tp_io->pTPI) return;
  evtInfo.timeout = true;
  m->IoResult = KOV_RESULT_CANCELLED;
  // The socket stays registered: with its read out of the posted slot,
  // later bytes only wait for the next read.
  KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "cancelling receive due to timeout: epoll_fd_r=" << h->tp_io->epoll_fd_r
                                     << " hnd_fd=" << h->socket;
}

// The receive timer of a read handed to its context leaves the instance it
// waits in (its handle's lane's, where its start put it), whichever lane's
// worker completed the read (one a dispatch queued on its own worker). A
// read that went back to waiting (tried and found nothing) keeps its timer.
static void dropReceiveTimer(Message_t* m, Handle_t* h) {
  if (m->type != M_READ || !h->recvTimeoutConfigured()) return;
  if (!h->tp_io || !h->tp_io->pTPI) return;
  if (!h->pRecvTimer->unwatch())
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << errno << " deregistering timer_fd m_id=" << m->m_id
                                     << " h_id=" << h->id << " timer_fd=" << h->pRecvTimer->getTimerFD();
}

Context_t* ctxFromEvt(kov_lnx_EvtInfo& evtInfo) { return ctxFromEvt(evtInfo, nullptr); }

Context_t* ctxFromEvt(kov_lnx_EvtInfo& evtInfo, Context_t* held) {
  if (evtInfo.m_id == 0 || !evtInfo.msg) return nullptr;
  Message_t* m = evtInfo.msg;
  if (m->m_status == MST_FREE) {
    KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "warning, ignoring event " << evtInfo.m_id << " because it's free!";
    return nullptr;
  }
  m->IoResult = evtInfo.timeout ? KOV_RESULT_CANCELLED : 0;
  Context_Manager_t* cm = m->Context_Manager;
  if (!cm || cm->isStopped()) {
    m->freeForUse();
    KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "warning, event " << evtInfo.m_id << " without context manager";
    return nullptr;
  }
  if (!evtInfo.hnd) {
    m->freeForUse();
    KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "warning, event " << evtInfo.m_id << " without handle";
    return nullptr;
  }
  const uint64_t ctxId = evtInfo.hnd->Context_id;
  // The context this worker runs already (its run lock held) needs no
  // lookup and no claim.
  Context_t* ctx = held ? held : cm->findContext(ctxId);
  if (!ctx) {
    m->freeForUse();
    KOV_LOG(LEVEL_WARNING, 'W', "ENG") << "warning, event " << evtInfo.m_id << " without context";
    return nullptr;
  }
  // A stop issued from this context's own dispatch waits for this thread
  // to leave the gate: never block on the run lock once the manager stops.
  // The holder is usually finishing a completion of the same context: yield
  // for a while before sleeping between tries.
  for (int tries = 0; !held && !ctx->tryLock(); ++tries) {
    if (cm->isStopped()) {
      m->freeForUse();
      return nullptr;
    }
    if (tries < 2000)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // While this worker waited, the connection may have ended and its context
  // and handle been handed to a new one: the event then belongs to neither,
  // and running it would end the newcomer (a fresh acceptor, for instance).
  if (ctx->status == CS_IDLE && ctx->id() == ctxId && evtInfo.hnd->id == m->Handle_id &&
      evtInfo.hnd->Context_id == ctxId) {
    ctx->status = CS_RUNNING;
    return ctx;
  }
  m->freeForUse();
  if (ctx != held) ctx->unlock();
  return nullptr;
}

namespace {

// Events a worker runs itself once its current dispatch is done: sends
// asked for by the context it dispatches go out from here, without waking
// another worker (a send that would block waits for the engine as before).
struct PendingEvent {
  uint64_t datum;
  uint32_t events;
  uint64_t handleId;  // a send's handle, 0 for a read
};
struct WorkerLocal {
  ThreadPoolInt* pool = nullptr;
  std::vector<PendingEvent> pending;
  size_t nextPending = 0;  // pending[0 .. nextPending) ran
  // Reads run here since the last wait's event: a context that reads on
  // and on (after its peer's end, say) goes back through the kernel past
  // kReadRunsPerEvent, so the lane's other sockets are served meanwhile.
  int readRuns = 0;
};
constexpr int kReadRunsPerEvent = 16;
thread_local WorkerLocal* tlsWorker = nullptr;

// Bytes may wait on h's socket that no edge will report: noted for the next
// read, and tried now when one was posted meanwhile (the poster notes its
// read before it looks at the note, this side the other way round, so one
// of the two always sees the other).
void noteWaitingBytes(Handle_t* h) {
  h->readReady.store(true);
  if (h->readPosted.load() == 0 || !tlsWorker) return;
  tlsWorker->pending.push_back(PendingEvent{kKovHandleEvent | h->id, EPOLLIN, 0});
}

// The read a socket's edge finds waiting, taken by this worker alone. Until
// its read settles, the worker owns the edge: a read that does not drain the
// socket, or none at all (the message or context gone), notes the bytes.
struct ReadClaim {
  ~ReadClaim() {
    if (h && !settled) noteWaitingBytes(h);
  }
  // False when the handle is gone or no read waits (the edge is then noted).
  bool take(Context_Manager_t* cm, uint64_t datum, uint32_t events) {
    Handle_t* found = cm ? cm->findHandle(datum & ~kKovHandleEvent) : nullptr;
    if (!found) return false;
    // The peer's end or an error stays readable, whatever a read drains.
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) found->readHangUp.store(true);
    found->readReady.store(true);
    id = found->readPosted.exchange(0);
    if (id == 0) return false;
    found->readReady.store(false);
    h = found;
    return true;
  }
  // After the receive: bytes read short of the buffer drained the socket.
  void received(int result, uint32_t bytes, uint64_t size) {
    if (!h) return;
    settled = true;
    if (result != 0 || bytes == 0 || bytes >= size || h->readHangUp.load()) noteWaitingBytes(h);
  }
  Handle_t* h = nullptr;
  uint64_t id = 0;
  bool settled = false;
};

void runOwnSends(ThreadPoolInt* pool, kov_lnx_EvtInfo& evt, Context_t* ctx, Handle_t* hnd);

// One ready event: claims its message and context, does the I/O and hands
// the completion to the context. With held, a send queued by the dispatch
// that holds held (its context's run lock and the gate), run inside it.
bool dispatchEvent(ThreadPoolInt* pool, kov_lnx_EvtInfo& evt, uint64_t datum, uint32_t events,
                   bool queuedSend = false, Context_t* held = nullptr) {
  evt.reset();
  evt.m_id = datum;
  uint32_t bytes = 0;
  // The manager's objects are touched only through the gate; a stopped
  // manager's events are dropped (its pools free what is still posted).
  DispatchGate gate(pool, datum != 0 && !held);
  if (!gate.held && !held) return false;
  if (queuedSend) {
    // A send whose handle closed meanwhile was freed by the close (and may
    // be in use again under another id).
    Message_t* m = evt.cm ? evt.cm->findMessage(datum) : nullptr;
    if (!m) return false;
    // Checked and claimed under the status lock the close frees it under,
    // so no close falls between the two; not looked up again below.
    Locker_t lk(&m->m_statusLock);
    if (m->m_id != datum || m->m_status != MST_POSTED) return false;
    m->m_status = MST_HANDLED;
    evt.msg = m;
  }
  ReadClaim claim;
  if (datum & kKovHandleEvent) {
    if (!claim.take(evt.cm, datum, events)) return true;
    evt.m_id = claim.id;
    evt.hnd = claim.h;  // the message's handle, unless it has another
  }
  processTimeoutEvent(evt);
  Context_t* ctx = ctxFromEvt(evt, held);
  if (!ctx) return false;
  // A held context stays held: its dispatch lets it go.
  auto release = [&] {
    if (ctx != held) ctx->unlock();
  };
  Handle_t* hnd = evt.hnd;
  Message_t* msg = evt.msg;
  markReceiveTimeout(evt, msg, hnd);
  Context_Manager_t* cm = msg->Context_Manager;
  int result = 0;
  bool dispatch = true;
  switch (hnd->state) {
    case H_CLOSED:
      msg->freeForUse();
      ctx->status = CS_IDLE;
      release();
      dispatch = false;
      break;
    case H_SOCKET_ACCEPTING: {
      Handle_t* listener = listenerOf(msg, cm);
      const char ctxType = ctx->type();
      result = acceptNewConnection(msg, hnd, listener, cm, ctxType);
      if (result == EAGAIN) {
        // Nothing to take after all: the same acceptor waits again.
        msg->setRollbackPosted();
        ctx->status = CS_IDLE;
        release();
        if (startWaitingAcceptEvents(msg, hnd->tp_io, true) != 0) msg->tryFreeForUse();
        dispatch = false;
        break;
      }
      if (result == 0) {
        getEndpoint(hnd->socket, &hnd->remote_addr.sa, false);
        getEndpoint(hnd->socket, &hnd->local_addr.sa, true);
      } else if (result == EMFILE || result == ENFILE) {
        // Out of descriptors: the pending connection stays queued; give
        // others a moment to leave before the next accept is armed.
        threadSleepMS(50);
      }
      if (listener) kovStartListening(cm, listener, true, ctxType);
      break;
    }
    case H_SOCKET_CONNECTING: {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(hnd->socket, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) {
        getEndpoint(hnd->socket, &hnd->remote_addr.sa, false);
        getEndpoint(hnd->socket, &hnd->local_addr.sa, true);
        result = startWatchingReceiveEvent(msg, hnd->socket, hnd->tp_io->epoll_fd_r, (int)events);
      } else {
        KOV_LOG(LEVEL_NORMAL, 'N', "ENG") << "hnd: " << hnd->id << " skt: " << hnd->socket << " family: "
                                          << hnd->socketFamily << " error " << err << " connect result";
        result = err;
        pelum_errno = ENGINE_ONCONNECT;
      }
      break;
    }
    case H_WORKING:
      if (msg->type == M_READ || msg->type == M_WRITE) {
        const bool isRead = msg->type == M_READ;
        if (isRead && msg->IoResult == KOV_RESULT_CANCELLED) {
          result = KOV_RESULT_CANCELLED;
          hnd->pRecvTimer->expired = true;
          break;
        }
        result = isRead ? receiveMessage(msg, hnd, (int)events, bytes) : sendMessage(msg, hnd, events, bytes);
        if (result == EAGAIN) {
          if (!msg->setRollbackPosted()) {
            result = ENGINE_ROLLBACK_MESSAGE;
            break;
          }
          if (isRead) claim.settled = true;  // posted again: the post looks at the note itself
          result = isRead ? restartWatchingReceiveEvent(msg, hnd) : restartWatchingSendEvent(msg, hnd->tp_io);
          if (result == 0) {
            ctx->status = CS_IDLE;
            release();
            dispatch = false;
          }
        }
      } else {
        KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error in event dispatching:" << " handle_state=working"
                                         << " message_type=" << (int)msg->type << " handle_recving="
                                         << hnd->receiving << " handle_sending=" << hnd->sending;
        result = 0;
      }
      break;
    default: result = 0; break;
  }
  if (!dispatch) return true;
  dropReceiveTimer(msg, hnd);
  // Before the context may post its next read, which looks at the note.
  if (msg->type == M_READ && claim.h == hnd) claim.received(result, bytes, msg->data_size);
  hnd->IoResult = result;
  msg->IoResult = result;
  msg->NumberOfBytesTransferred = bytes;
  ProcMessage(msg, msg->Context_Manager, ctx, hnd);
  msg->freeForUse(hnd);
  if (!held) runOwnSends(pool, evt, ctx, hnd);
  release();
  return true;
}

// The sends that come next among this worker's queued events and that the
// context it holds asked for on hnd run before it lets the context go: no
// second gate, lookup or claim of the context. Their order stays: the
// first event of another kind or handle ends the run, and the rest waits
// for runPending.
void runOwnSends(ThreadPoolInt* pool, kov_lnx_EvtInfo& evt, Context_t* ctx, Handle_t* hnd) {
  WorkerLocal* local = tlsWorker;
  if (!local || local->pool != pool) return;
  kov_lnx_EvtInfo inner;
  inner.epoll_fd_r = evt.epoll_fd_r;
  inner.cm = evt.cm;
  while (local->nextPending < local->pending.size()) {
    const PendingEvent e = local->pending[local->nextPending];
    if (e.handleId == 0 || e.handleId != hnd->id || hnd->Context_id != ctx->id() || ctx->status == CS_FREE) return;
    ++local->nextPending;
    dispatchEvent(pool, inner, e.datum, e.events, true, ctx);
  }
}

// Runs what the dispatches of this worker left for it, oldest first.
void runPending(WorkerLocal& local, kov_lnx_EvtInfo& evt) {
  while (local.nextPending < local.pending.size()) {
    const PendingEvent e = local.pending[local.nextPending++];
    // Looked at only through the gate: once this worker has left the
    // dispatch that queued it, the manager may be stopped and gone.
    dispatchEvent(local.pool, evt, e.datum, e.events, (e.datum & kKovHandleEvent) == 0);
  }
  local.pending.clear();
  local.nextPending = 0;
}

constexpr int kEventsPerWait = 16;

// The write instance's readiness as the read instance reports it.
constexpr uint64_t kWriteSlaveReady = KOV_TIMEOUT_MASK;

// The ready events of a lane's write instance, which is armed again at once.
int takeWrites(int fdR, int fdW, epoll_event* events, int maxEvents) {
  int n = epoll_wait(fdW, events, maxEvents, 0);
  if (n < 0) {
    if (errno != EINTR) KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << errno << " epoll_wait slave";
    n = 0;
  }
  epoll_event rearm{};
  rearm.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  rearm.data.u64 = kWriteSlaveReady;
  if (epoll_ctl(fdR, EPOLL_CTL_MOD, fdW, &rearm) != 0)
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << errno << " restarting watching of the write epoll";
  return n;
}

int waitReady(int epfd, int* ret, epoll_event* events, int maxEvents, int timeoutMs) {
  *ret = 0;
  const int n = epoll_wait(epfd, events, maxEvents, timeoutMs);
  if (n >= 0) return n;
  *ret = errno;
  pelum_errno = ENGINE_WAIT_ERR;
  if (errno != EINTR) KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "error " << errno << " epoll_wait";
  return 0;
}

// One thread serving one lane: a worker for the life of the process, or a
// helper lent while the lane's workers are held.
struct LaneServer {
  LaneServer(ThreadPoolInt* p, int lane, bool helper) : pool(p), fdR(p->laneFdR[lane]), fdW(p->laneFdW[lane]) {
    me.lane = lane;
    me.helper = helper;
    evt.epoll_fd_r = fdR;
    evt.cm = static_cast<Context_Manager_t*>(p->pv);
    local.pool = p;
    tlsWorker = &local;
    std::lock_guard<std::mutex> g(pool->laneMutex);
    pool->laneThreads.push_back(&me);
  }
  ~LaneServer() {
    tlsWorker = nullptr;
    std::lock_guard<std::mutex> g(pool->laneMutex);
    auto& v = pool->laneThreads;
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == &me) {
        v.erase(v.begin() + (long)i);
        break;
      }
    if (me.helper) --pool->nHelpers;
  }
  // Waits up to timeoutMs (-1: no limit) and runs what became ready; the
  // number of events, 0 on a time-out or an error (*ret: its errno).
  int serve(int timeoutMs, int* ret) {
    const int n = waitReady(fdR, ret, ready, kEventsPerWait, timeoutMs);
    if (n <= 0) return 0;
    me.seq.store(me.seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    for (int i = 0; i < n; ++i) {
      local.readRuns = 0;
      if (ready[i].data.u64 != kWriteSlaveReady) {
        dispatchEvent(pool, evt, ready[i].data.u64, ready[i].events);
        runPending(local, evt);
        continue;
      }
      const int nw = takeWrites(fdR, fdW, writes, kEventsPerWait);
      for (int w = 0; w < nw; ++w) {
        local.readRuns = 0;
        dispatchEvent(pool, evt, writes[w].data.u64, writes[w].events);
        runPending(local, evt);
      }
    }
    me.seq.store(me.seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return n;
  }
  ThreadPoolInt* pool;
  int fdR, fdW;
  KovLaneThread me;
  kov_lnx_EvtInfo evt;
  WorkerLocal local;
  epoll_event ready[kEventsPerWait];
  epoll_event writes[kEventsPerWait];
};

// True when another thread of the lane waits for its events.
bool laneHasAWaiter(ThreadPoolInt* pool, const KovLaneThread* self) {
  std::lock_guard<std::mutex> g(pool->laneMutex);
  for (KovLaneThread* t : pool->laneThreads)
    if (t != self && t->lane == self->lane && t->seq.load(std::memory_order_acquire) % 2 == 0) return true;
  return false;
}

struct HelperStart {
  ThreadPoolInt* pool;
  int lane;
};

void* laneHelperFunc(void* arg) {
  auto* start = static_cast<HelperStart*>(arg);
  ThreadPoolInt* pool = start->pool;
  const int lane = start->lane;
  delete start;
  LaneServer server(pool, lane, true);
  // Serves the lane while its other threads are held; leaves once one of
  // them waits again.
  for (;;) {
    int ret = 0;
    server.serve(20, &ret);
    if (laneHasAWaiter(pool, &server.me)) break;
  }
  return nullptr;
}

// A bound on helpers: a program whose every dispatch blocks gets no more
// threads than this.
constexpr int kMaxHelpers = 64;

}  // namespace

void* laneKeeperFunc(void* arg) {
  auto* pool = static_cast<ThreadPoolInt*>(arg);
  std::vector<int> waiting, present;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<int> stalled;
    {
      std::lock_guard<std::mutex> g(pool->laneMutex);
      const int lanes = pool->nLanes.load(std::memory_order_acquire);
      waiting.assign((size_t)kKovMaxLanes, 0);
      present.assign((size_t)kKovMaxLanes, 0);
      for (KovLaneThread* t : pool->laneThreads) {
        const uint64_t s = t->seq.load(std::memory_order_acquire);
        present[(size_t)t->lane] = 1;
        // Waiting, or moved on since the last look: not held.
        if (s % 2 == 0 || s != t->seen) waiting[(size_t)t->lane] = 1;
        t->seen = s;
      }
      for (int l = 0; l < lanes; ++l)
        if (present[(size_t)l] && !waiting[(size_t)l] && pool->nHelpers < kMaxHelpers) {
          ++pool->nHelpers;
          stalled.push_back(l);
        }
    }
    for (int l : stalled) {
      pthread_t tid;
      auto* start = new HelperStart{pool, l};
      if (createThread(&tid, laneHelperFunc, start) != 0) {
        delete start;
        std::lock_guard<std::mutex> g(pool->laneMutex);
        --pool->nHelpers;
      }
    }
  }
  return nullptr;
}

static bool runOnThisWorker(uint64_t datum, PTP_IO pTP, uint32_t events, uint64_t handleId) {
  WorkerLocal* w = tlsWorker;
  if (!w || !pTP || pTP->pTPI != w->pool) return false;
  if ((datum & kKovHandleEvent) && w->readRuns++ >= kReadRunsPerEvent) return false;
  w->pending.push_back(PendingEvent{datum, events, handleId});
  return true;
}

bool kovRunOnThisWorker(Message_t* m, PTP_IO pTP, uint32_t events) {
  // The poster holds the message: its handle is read as the post set it.
  return m && runOnThisWorker(m->m_id, pTP, events, m->Handle_id);
}

bool kovRunOnThisWorker(uint64_t datum, PTP_IO pTP, uint32_t events) {
  return runOnThisWorker(datum, pTP, events, 0);
}

void* epollThreadFunc(void* _thisThread) {
  auto* self = static_cast<ThreadParam*>(_thisThread);
  if (!self) {
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "epollThreadFunc with null parm!";
    return nullptr;
  }
  ThreadPoolInt* pool = self->pTPI;
  self->bStarted = true;
  if (kov_util::showThreadId())
    KOV_LOG(LEVEL_NORMAL, 'N', "ENG") << "starting thread tid=" << kov_util::getNativeThreadId() << " (epollThreadFunc)";
  ++pool->numThrEmUso;
  {
    LaneServer server(pool, self->lane, false);
    while (self->bIsRunning) {
      int ret = 0;
      pool->numThrEmUso--;
      self->isWaitingEvent = true;
      const int n = server.serve(-1, &ret);
      self->isWaitingEvent = false;
      ++pool->numThrEmUso;
      if (n <= 0 && ret && ret != EINTR) threadSleepMS(100);
    }
  }
  if (ThreadParam* r = pool->listThreads.remove(self))
    delete r;
  else
    threadSleepMS(60000);
  pool->numThrEmUso--;
  if (kov_util::showThreadId())
    KOV_LOG(LEVEL_NORMAL, 'N', "ENG") << "leaving thread tid=" << kov_util::getNativeThreadId() << " (epollThreadFunc)";
  return nullptr;
}
