/*
 * Keeps the connection handles: each ties a socket or local connection to its context and to the
 * messages in progress on it. A pool gives out closed handles again under new ids, so callers hold
 * ids and look the handle up, and a stale id finds nothing. Messages enter through addMessage, go
 * to the socket layer through Send_Message, and writes leave one at a time as writeDone starts the
 * next. Close undoes all this and may have to be repeated while messages are busy. The last part
 * counts sockets and rebuilds a TCP listener.
 */
#include "libraries/kov/source/kov/handle.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/common/util/util.h"
#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/ipc_async_socket.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/linux/socket.h"
#include "libraries/kov/source/kov/message.h"
#include "libraries/kov/source/kov/os.h"

namespace {

const char* kHndUnit = "libraries/kov/source/kov/handle";

struct last_handle_t {
  kov::__Atomic_Value_t<uint64_t> id;
};
last_handle_t* __lastHandle() {
  static last_handle_t* h = new last_handle_t();  // outlives static destruction
  return h;
}

// nHandle_t counts Handle_t objects, closed ones waiting in a pool included. nSocket goes up and
// down with the open sockets, nSocketAll only grows, and nSocketAllLastPrint is the value
// nSocketAll had at the last usage report.
kov::__Atomic_Value_t<long long> nHandle_t;
kov::__Atomic_Value_t<long long> nSocket;
kov::__Atomic_Value_t<long long> nSocketAll;
kov::__Atomic_Value_t<long long> nSocketAllLastPrint;
time_t tLastDetailPrint = 0;
Lock_t restartLock;
time_t tLastRestart = 0;

std::string endpointText(const sockaddr* a) {
  char host[64] = {0}, port[16] = {0};
  if (Context_t::getHostAddress(a, host, sizeof host, port, sizeof port) != 0) return "-";
  return std::string(host) + ":" + port;
}

// Looks the context up by id rather than through a pointer, so a context that is gone shows as
// "000". The timeout is the number of seconds since the last access, or 0 if none is recorded.
std::string handleDetails(const char* desc, Handle_t* h, Context_Manager_t* cm) {
  std::ostringstream os;
  Context_t* ctx = cm ? cm->findContext(h->Context_id) : nullptr;
  os << desc << " " << "hnd: " << h->id << " state: " << (int)h->state << " skt: " << h->socket
     << " use: " << h->bInUse << " hnd ctx: " << (ctx ? kovSmallId(ctx->smallId()) : std::string("000"))
     << " timeout: " << (h->tLastAccess ? time(nullptr) - h->tLastAccess : 0)
     << " remote: " << endpointText(&h->remote_addr.sa) << " local: " << endpointText(&h->local_addr.sa);
  return os.str();
}

}  // namespace

long long get_nHandle_t() { return nHandle_t; }
long long get_nSocket() { return nSocket; }
long long get_nSocketAll() { return nSocketAll; }
long long get_nSocketAllLastPrint() { return nSocketAllLastPrint; }

// ---------------------------------------------------------------------------
// Handle_t

Handle_t::Handle_t()
    : m_lock(true), m_poolLock(true), closeNotification(nullptr), tp_io(nullptr), state(H_CLOSED),
      isConnecting(false) {
  // init() reads isConnecting before it resets it, so the initializer list has to set that field
  // first. While it is false, the type, not yet set here, is not read.
  init(H_CLOSED);
  nHandle_t++;
  pRecvTimer = new kov::timeout::RecvTimer(this);
}

Handle_t::~Handle_t() {
  // The close has to come before the timer is deleted, because closing a socket handle stops that
  // timer.
  Close(false, true);
  nHandle_t--;
  delete pRecvTimer;
}

// Puts the fields back to those of an unused handle. The receive timer, the message lists and
// indexedId are left alone: the timer lives as long as the handle, closeAllMessages empties the
// lists, and the pool still needs indexedId to find the old index entry.
void Handle_t::init(Handle_State_e st) {
  if (isConnecting && type != H_IS_IPC)
    fprintf(stderr, "\n### [%s:%d] NAO DEVERIA ESTAR CONECTANDO AQUI\n", kHndUnit, __LINE__);
  socket = -1;
  socketFamily = 0;
  sharesListenSocket = false;
  tp_io = nullptr;
  type = H_IS_NOTHING;
  IoResult = 0;
  acceptSemaphore = -1;
  id = 0;
  Context_id = 0;
  closeNotification = nullptr;
  logical_protocols = nullptr;
  logical_protocols_parms = nullptr;
  tLastAccess = 0;
  bInUse = false;
  memset(&local_addr, 0, sizeof local_addr);
  memset(&remote_addr, 0, sizeof remote_addr);
  receiving = false;
  sending = false;
  isConnecting = false;
  isClient = false;
  lingerTimeout = 0;
  readPosted.store(0);
  readReady.store(false);
  readHangUp.store(false);
  state = st;
}

// Claims a closed handle under a new id. It only tries the lock, so a pool scan passes over a
// handle that is busy in another thread instead of waiting for it.
bool Handle_t::getForUse(unsigned long newId, Handle_State_e st, Handle_Type_e t) {
  TryLocker_t lk(&m_lock);
  if (!lk.isLocked() || state != H_CLOSED) return false;
  state = st;
  type = t;
  id = newId;
  socket = -1;
  setInUse(true);
  return true;
}

void Handle_t::setInUse(bool u) {
  bInUse = u;
  if (u) setAccess();
}

// Pass isLocked as true when the caller already holds m_lock. The result is false when messages
// are still busy; the state then stays open and the call must be repeated. The second call skips
// the socket part, since the type is by then H_IS_NOTHING, and only tries the messages again. On a
// closed handle it does nothing and returns true.
bool Handle_t::Close(bool isLocked, bool ignoreRunning) {
  if (!isLocked) m_lock.lock();
  bool ok = true;
  if (state != H_CLOSED) {
    // Notifications are waited for first, before the protocols and the socket they could be using
    // are taken away.
    waitNotifications();
    deallocateLogicalProtocols();
    if (type == H_IS_SOCKET) {
      tLastAccess = 0;
      // The handle serves other connections later: they set their own.
      pRecvTimer->stop();
      pRecvTimer->unconfigure();
      SocketClose(this);
      type = H_IS_NOTHING;
    }
    if (type == H_IS_IPC) IpcAsyncSocket::close(this);
    ok = closeAllMessages(ignoreRunning);
    if (ok) init(H_CLOSED);
  }
  if (!isLocked) m_lock.unlock();
  return ok;
}

// Frees the posted messages and reports whether the handle is rid of all of them. A message whose
// status lock is taken is not waited for but makes the result false, as does one in MST_HANDLED
// unless ignoreRunning is set. In that last case the message is only dropped from the list, not
// freed.
bool Handle_t::closeAllMessages(bool ignoreRunning) {
  if (type == H_IS_IPC) return true;
  Locker_t lk(&m_poolLock);
  bool ok = true;
  for (Message_t*& m : m_Message_Array) {
    if (!m) continue;
    TryLocker_t ml(&m->m_statusLock);
    if (!ml.isLocked()) {
      ok = false;
      continue;
    }
    if (m->Handle_id != id) {
      char text[128];
      snprintf(text, sizeof text, "### ERRO %10lu MSG_ST: %d HND %zu <> %zu (closeAllMessages)", pelumGetTID(),
               (int)m->m_status, (size_t)m->Handle_id, (size_t)id);
      OS_PrintError(0, kHndUnit, __LINE__, text);
    }
    if (m->m_status == MST_POSTED) {
      // Nothing else would free it: its registrations went with the socket,
      // and an event for it a worker already took claims it by id under
      // this lock, so it finds it free or taken again under another id.
      // Without its handle id, the free does not walk this list again.
      m->Handle_id = 0;
      m->freeForUse();
      // The slot is emptied, not erased, so that the loop stays valid; a repeated call skips it.
      m = nullptr;
    } else if (m->m_status == MST_HANDLED && !ignoreRunning) {
      ok = false;
    }
  }
  if (ok) m_Message_Array.clear();
  // Writes still queued are dropped even when the close is incomplete, so none of them is started
  // afterwards.
  m_Message_ArrayW.clear();
  return ok;
}

// Registers a message and starts it if it may go now. m_Message_Array holds all messages of the
// handle, m_Message_ArrayW only the writes in sending order, its front being the one in progress.
// A null message means that the front write is finished: it is removed and the next one is sent.
// Returns 0 also when the message merely waits its turn, and -1 if it belongs to another handle.
int Handle_t::addMessage(Message_t* m) {
  if (type == H_IS_IPC) return m ? Send_Message(m) : 0;
  Message_t* next = nullptr;
  {
    Locker_t lk(&m_poolLock);
    if (!m) {
      if (m_Message_ArrayW.empty()) return 0;
      m_Message_ArrayW.erase(m_Message_ArrayW.begin());
      if (m_Message_ArrayW.empty()) return 0;
      next = m_Message_ArrayW.front();
    } else {
      if (m->Handle_id != id) {
        char text[128];
        snprintf(text, sizeof text, "@@@ ERRO ADD MSG %10p hndid: %zu msghndid: %zu", (void*)m, (size_t)id,
                 (size_t)m->Handle_id);
        OS_PrintError(0, kHndUnit, __LINE__, text);
        return -1;
      }
      m_Message_Array.push_back(m);
      m->m_onHandle.store(true);
      if (m->type != M_WRITE) {
        next = m;
      } else {
        m_Message_ArrayW.push_back(m);
        // Only a write that finds the queue empty is sent at once. If A is in progress and B
        // arrives, the size is 2 and B stays queued until A is done.
        if (m_Message_ArrayW.size() != 1) return 0;
        next = m;
      }
    }
  }
  // The list lock is already released here, so the socket call does not run under it.
  return Send_Message(next);
}

static bool eraseFrom(std::vector<Message_t*>& v, Message_t* m) {
  for (auto it = v.begin(); it != v.end(); ++it)
    if (*it == m) {
      v.erase(it);
      return true;
    }
  return false;
}

// A wrong handle id is logged, but the message is still removed. The result tells whether it was
// in the main list; local connections keep no list here and answer true.
bool Handle_t::delMessage(Message_t* m) {
  if (type == H_IS_IPC) return true;
  Locker_t lk(&m_poolLock);
  if (m && m->Handle_id != id) {
    char text[128];
    snprintf(text, sizeof text, "@@@ ERRO DEL MSG %10p hndid: %zu msghndid: %zu", (void*)m, (size_t)id,
             (size_t)m->Handle_id);
    OS_PrintError(0, kHndUnit, __LINE__, text);
  }
  eraseFrom(m_Message_ArrayW, m);
  const bool found = eraseFrom(m_Message_Array, m);
  if (m) m->m_onHandle.store(false);
  return found;
}

// Ends a write and starts the one behind it. With A, B and C queued, finishing A leaves B and C
// and sends B. As in addMessage, the send happens after the list lock is released.
int Handle_t::writeDone(Message_t* m) {
  if (type == H_IS_IPC) return 0;
  Message_t* next = nullptr;
  {
    Locker_t lk(&m_poolLock);
    if (!m_Message_ArrayW.empty()) m_Message_ArrayW.erase(m_Message_ArrayW.begin());
    // Taken out of both lists here, in the lock that starts the next write,
    // so that the completion's free does not take it again.
    eraseFrom(m_Message_ArrayW, m);
    eraseFrom(m_Message_Array, m);
    m->m_onHandle.store(false);
    if (!m_Message_ArrayW.empty()) next = m_Message_ArrayW.front();
  }
  return next ? Send_Message(next) : 0;
}

bool Handle_t::delMessageW(Message_t* m) {
  if (type == H_IS_IPC) return true;
  Locker_t lk(&m_poolLock);
  return eraseFrom(m_Message_ArrayW, m);
}

// Passes a message to the function for its type. Accepts need nothing started here and give 0.
// Once Close has set the type to H_IS_NOTHING, other messages get -1, so nothing new starts on a
// handle that is half closed.
int Handle_t::Send_Message(Message_t* m) {
  if (!m) return -1;
  if (m->type == M_SOCKET_ACCEPT) return 0;
  if (type == H_IS_IPC) return IpcAsyncSocket::process(this, m);
  if (type != H_IS_SOCKET) return -1;
  switch (m->type) {
    case M_SOCKET_CONNECT: return SocketConnect(m);
    case M_WRITE: return SocketSend(m, this);
    case M_READ: {
      int r = SocketReceive(m, this);
      // The timer starts only after the receive was taken on, so a failed call leaves no timer
      // running for it.
      if (r == 0 && pRecvTimer->configured) pRecvTimer->start(m);
      return r;
    }
    default: return -1;
  }
}

// allocateLogicalProtocols, deallocateLogicalProtocols and setSideForLogicalProtocols
// are defined with the protocol stack (lp_stack.cpp).

// ---------------------------------------------------------------------------
// Handle_Pool_t

Handle_Pool_t::~Handle_Pool_t() {
  stop();
  Locker_t lk(&m_poolLock);
  for (Handle_t* h : m_pool) delete h;
  m_pool.clear();
}

bool Handle_Pool_t::start() {
  stop();
  return true;
}

// Tries again and again to close the handles, pausing between tries without the pool lock so that
// other threads can finish their messages. The first try has n = 0; if the try with n = 600, the
// 601st, also fails, it gives up and logs the handles that stayed open.
void Handle_Pool_t::stop() {
  size_t n = 0;
  for (; !closeAll(n); ++n) {
    if (n >= 600) {
      char text[96];
      snprintf(text, sizeof text, "### Nao conseguiu fechar todos Handle (tentativas: %zu)", n + 1);
      OS_PrintError(0, kHndUnit, __LINE__, text);
      break;
    }
    OS_Sleep(100);
  }
  Locker_t lk(&m_poolLock);
  for (Handle_t* h : m_pool)
    if (h->state != H_CLOSED) {
      char text[96];
      snprintf(text, sizeof text, "### Handle %10p ficou com state: %d", (void*)h, (int)h->state);
      OS_PrintError(0, kHndUnit, __LINE__, text);
    }
}

// Id 0 is refused because closed handles carry it. The handle is not locked, so it can change
// hands after the return; use findHandleToUse to check the state as well.
Handle_t* Handle_Pool_t::findHandle(unsigned long id) {
  if (id == 0) return nullptr;
  Handle_t* h = m_byId.find(id);
  // A handle taken for another use meanwhile answers another id.
  return h && h->id == id ? h : nullptr;
}

// Saves the index lookup when the known handle still has the id. Reading a stale pointer works
// because the pool keeps closed handles and deletes them only in its destructor, so known must
// come from this pool and not outlive it.
Handle_t* Handle_Pool_t::findHandleAgain(unsigned long id, Handle_t* known) {
  return known && id != 0 && known->id == id ? known : findHandle(id);
}

Handle_t* Handle_Pool_t::findHandleToUse(unsigned long id) { return findHandleToUseAgain(id, nullptr); }

Handle_t* Handle_Pool_t::findHandleToUseAgain(unsigned long id, Handle_t* known) {
  Handle_t* h = findHandleAgain(id, known);
  if (!h) return nullptr;
  Locker_t lk(&h->m_lock);
  // State and id are checked together under the handle's lock, so a close or reuse in progress is
  // seen whole. The lock is released on return and does not protect the caller any further.
  return (h->state != H_CLOSED && h->id == id) ? h : nullptr;
}

Handle_t* Handle_Pool_t::getHandleToUse(Handle_State_e st, Handle_Type_e t) {
  // The counter is shared by all pools, so two pools do not give out the same id. Zero means no
  // handle and is skipped if the counter wraps.
  uint64_t id = ++__lastHandle()->id;
  if (id == 0) id = ++__lastHandle()->id;
  Locker_t lk(&m_poolLock);
  for (Handle_t* h : m_pool)
    if (h->getForUse(id, st, t)) {
      // A reused handle is still indexed under its former id, which closing has wiped from the
      // handle itself; indexedId remembers it. If a handle indexed as 7 is now taken as 12, the
      // entry moves from 7 to 12.
      m_byId.rekey(h->indexedId, id, h);
      h->indexedId = id;
      return h;
    }
  Handle_t* h = new Handle_t();
  h->getForUse(id, st, t);
  m_pool.push_back(h);
  m_byId.put(id, h);
  h->indexedId = id;
  return h;
}

// Makes one pass and returns true when no handle is left open. A handle locked by another thread
// counts as open without waiting for it. The first try, nTry 0, logs nothing, since handles still
// busy then are normal.
bool Handle_Pool_t::closeAll(unsigned long nTry) {
  Locker_t lk(&m_poolLock);
  size_t open = 0;
  for (Handle_t* h : m_pool) {
    TryLocker_t hl(&h->m_lock);
    char text[128];
    if (hl.isLocked()) {
      if (!h->Close(true, false)) {
        ++open;
        if (nTry) {
          snprintf(text, sizeof text, "@@@ TRY: %zu Nao conseguiu fechar HND: %zu (abertos: %zu)", (size_t)nTry,
                   (size_t)h->id, open);
          OS_PrintError(0, kHndUnit, __LINE__, text);
        }
      }
    } else {
      ++open;
      if (nTry) {
        snprintf(text, sizeof text, "HND: %10p HNDID: %zu status: %d", (void*)h, (size_t)h->id, (int)h->state);
        OS_PrintError(0, kHndUnit, __LINE__, text);
      }
    }
  }
  return open == 0;
}

// Fills items[0] to items[7] with the handles per state, items[8] with those having an id and
// items[9] with those having a context. The result maps idle seconds to handle id: at time 1000, a
// last access at 940 gives 60. An access time ahead of the clock gives 0. Reading it backwards
// lists the longest idle first.
std::multimap<time_t, uint64_t> Handle_Pool_t::findLastUse(int items[10]) {
  for (int i = 0; i < 10; ++i) items[i] = 0;
  std::multimap<time_t, uint64_t> r;
  const time_t now = time(nullptr);
  Locker_t lk(&m_poolLock);
  for (Handle_t* h : m_pool) {
    if ((int)h->state >= 0 && (int)h->state <= 7) items[(int)h->state]++;
    if (h->id) {
      items[8]++;
      r.emplace(h->tLastAccess > now ? 0 : now - h->tLastAccess, h->id);
    }
    if (h->Context_id) items[9]++;
  }
  return r;
}

void Handle_Pool_t::info(std::string& out, bool json) {
  // The order of these names must match both text tables below, which are indexed by them.
  enum { LISTEN, ACCEPTING, ACCEPT, CONNECTING, CONNECT, READING, READ, WRITING, WRITE, WORKING, IDLE, OTHERS,
         NULLS, CLOSE, TOTAL, N };
  static const char* kText[N] = {"Listen     = ", "Accepting  = ", "Accept     = ", "Connecting = ",
                                 "Connect    = ", "Reading    = ", "Read       = ", "Writing    = ",
                                 "Write      = ", "Working    = ", "Idle       = ", "Others     = ",
                                 "Nulls      = ", "Close      = ", "Total      = "};
  static const char* kJson[N] = {"Listen", "Accepting", "Accept", "Connecting", "Connect", "Reading", "Read",
                                 "Writing", "Write", "Working", "Idle", "Others", "Nulls", "Close", "Total"};
  long long c[N] = {0};
  std::ostringstream hs;
  Locker_t lk(&m_poolLock);
  bool first = true;
  for (Handle_t* h : m_pool) {
    if (!h) {
      c[NULLS]++;
      continue;
    }
    switch (h->state) {
      case H_SOCKET_LISTEN: c[LISTEN]++; break;
      case H_SOCKET_ACCEPTING: c[ACCEPTING]++; break;
      case H_SOCKET_ACCEPT: c[ACCEPT]++; break;
      case H_SOCKET_CONNECTING: c[CONNECTING]++; break;
      case H_SOCKET_CONNECT: c[CONNECT]++; break;
      // Working and idle handles are split by direction, and receiving wins when both flags are
      // set: a working one that receives counts as Reading, an idle one as Read.
      case H_WORKING: c[h->receiving ? READING : h->sending ? WRITING : WORKING]++; break;
      case H_IDLE: c[h->receiving ? READ : h->sending ? WRITE : IDLE]++; break;
      case H_CLOSED: c[CLOSE]++; break;
      default: c[OTHERS]++; break;
    }
    if (json) {
      hs << (first ? "" : ",") << "{\"Id\":\"" << h->id << "\",\"ContextId\":\"" << h->Context_id
         << "\",\"InUse\":" << h->bInUse << ",\"Notifications\":" << h->m_notifications.qtd()
         << ",\"Receiving\":" << (int)h->receiving << ",\"Sending\":" << (int)h->sending
         << ",\"Type\":" << (int)h->type << ",\"Status\":" << (int)h->state << "}";
      first = false;
    }
  }
  c[TOTAL] = (long long)m_pool.size();
  std::ostringstream os;
  if (json) {
    os << "\"HandlePool\":{\"Handles\":[" << hs.str() << "]";
    for (int i = 0; i < N; ++i) os << ",\"" << kJson[i] << "\":" << c[i];
    os << "}";
  } else {
    os << "\n*** Handle Pool Info ***\n";
    for (int i = 0; i < N; ++i)
      if (c[i]) os << kText[i] << c[i] << "\n";
  }
  out += os.str();
}

size_t Handle_Pool_t::size() {
  Locker_t lk(&m_poolLock);
  return m_pool.size();
}

// ---------------------------------------------------------------------------
// Socket counters and recovery

void addSocket(const char* ID, int line, Handle_Pool_t* pool) {
  nSocket++;
  nSocketAll++;
  // Reports once per 10000 new sockets: after a report at 20000, the next comes when the total
  // reaches 30000.
  if ((long long)nSocketAll - (long long)nSocketAllLastPrint > 9999) printUsageSocket(ID, line, pool, 100);
}

void subSocket() { nSocket--; }

void printUsageSocket(const char* ID, int line, Handle_Pool_t* pool, int numMax) {
  nSocketAllLastPrint = (long long)nSocketAll;
  KOV_LOG(LEVEL_WARNING, 'W', "HND") << ID << line << " create socket num handle : " << (long long)nHandle_t
                                     << " HPool: " << (pool ? pool->size() : 0) << " socket : "
                                     << (long long)nSocket << " count : " << (long long)nSocketAll;
  const time_t now = time(nullptr);
  // The summary line above is written on every call, but the detailed list needs a pool and comes
  // at most once in 60 seconds.
  if (!pool || now - tLastDetailPrint < 60) return;
  tLastDetailPrint = now;
  int items[10];
  auto last = pool->findLastUse(items);
  for (int i = 0; i < 10; ++i)
    KOV_LOG(LEVEL_WARNING, 'W', "HND") << ID << line << " state[" << i << "]=" << items[i];
  KOV_LOG(LEVEL_WARNING, 'W', "HND") << ID << line << " lastuse size: " << last.size()
                                     << " print first: " << numMax;
  int rank = 0;
  for (auto it = last.rbegin(); it != last.rend(); ++it) {
    // A numMax of 0 or less lists all the handles.
    if (numMax > 0 && rank >= numMax) break;
    ++rank;
    KOV_LOG(LEVEL_WARNING, 'W', "HND") << ID << line << " " << rank << " > " << it->first << " -> " << it->second;
  }
}

// Closes a handle through its context if it has one, otherwise directly, without holding back for
// messages being handled. ctxType is written only when the context is found, so the caller's value
// stands otherwise.
bool kovHandleClose(const char* ID, const char* desc, Handle_t* h, Context_Manager_t* cm, char& ctxType) {
  if (!h) return true;
  // Taken before closing, because the close resets the fields that the log lines show.
  const std::string details = handleDetails(desc, h, cm);
  Context_t* ctx = cm ? cm->findContext(h->Context_id) : nullptr;
  if (ctx) {
    ctxType = ctx->type();
    KOV_LOG(LEVEL_WARNING, 'W', "HND") << ID << " close ctx " << details;
    ctx->Close();
    if (h->state != H_CLOSED) {
      KOV_LOG(LEVEL_WARNING, 'W', "HND") << ID << " close hnd " << details << " (remained open)";
      h->Close(false, true);
    }
  } else {
    if (h->Context_id) KOV_LOG(LEVEL_WARNING, 'W', "HND") << ID << " not found ctx " << details;
    KOV_LOG(LEVEL_WARNING, 'W', "HND") << ID << " close hnd " << details;
    h->Close(false, true);
  }
  return true;
}

// Closes the accepting handles and the listener, then listens again on the same port. A return of
// 0 can also mean that nothing was done, because of the time limit or lOnlyPrint. The lock is held
// throughout, pauses included, so a second caller waits and then usually finds a restart too
// recent to repeat.
int kovRestartTCPServer(Handle_t* listener, Context_Manager_t* cm, char ctxType, bool lOnlyPrint) {
  Locker_t lk(&restartLock);
  const time_t now = time(nullptr);
  // With the last restart at second 1000, a call at 1010 is turned away and one at 1011 goes
  // ahead.
  if (tLastRestart && now - tLastRestart <= 10) {
    KOV_LOG(LEVEL_WARNING, 'W', "HND") << "[RESTART] Not try restart " << (now - tLastRestart) << " < " << 10;
    return 0;
  }
  tLastRestart = now;
  if (!listener || !cm) return 0;
  const int port = cm->listenPort();
  // Saved now, since closing the listener sets this field to null, and the new server needs it.
  Logical_Protocols_Parms* lpp = listener->logical_protocols_parms;
  Handle_t* found = cm->findHandleId(listener->id);
  if (!found) {
    KOV_LOG(LEVEL_ERROR, 'E', "HND") << "[RESTART] listerner hnd not found: " << " timeout: "
                                     << listener->tLastAccess << " hnd: " << listener->id << " state: "
                                     << (int)listener->state << " skt: " << listener->socket
                                     << " ctxid: " << listener->Context_id << " (closed)";
  } else {
    int items[10];
    auto last = cm->handlePool()->findLastUse(items);
    KOV_LOG(LEVEL_NORMAL, 'N', "HND") << "[RESTART] cm: " << (void*)cm << " use size: " << last.size()
                                      << " num handle : " << (long long)nHandle_t
                                      << " HPool: " << cm->handlePool()->size() << " socket : "
                                      << (long long)nSocket << " count : " << (long long)nSocketAll;
    for (int i = 0; i < 10; ++i)
      if (items[i]) KOV_LOG(LEVEL_NORMAL, 'N', "HND") << "[RESTART] state[" << i << "]=" << items[i];
    for (auto it = last.rbegin(); it != last.rend(); ++it) {
      // Looked up afresh by id, because closing an earlier handle may have closed this one too.
      Handle_t* h = cm->findHandleId(it->second);
      if (!h || h->state != H_SOCKET_ACCEPTING) continue;
      if (lOnlyPrint)
        KOV_LOG(LEVEL_WARNING, 'W', "HND") << "[RESTART] close accepting hnd: " << " timeout: " << it->first
                                           << " hnd: " << h->id << " state: " << (int)h->state
                                           << " skt: " << h->socket << " ctxid: " << h->Context_id
                                           << " (print only)";
      else
        kovHandleClose("[RESTART]", "accepting", h, cm, ctxType);
    }
    if (lOnlyPrint)
      KOV_LOG(LEVEL_WARNING, 'W', "HND") << "[RESTART] close listener hnd: " << " timeout: "
                                         << (found->tLastAccess ? now - found->tLastAccess : 0)
                                         << " hnd: " << found->id << " state: " << (int)found->state
                                         << " skt: " << found->socket << " ctxid: " << found->Context_id
                                         << " (print only)";
    else
      kovHandleClose("[RESTART]", "listener", found, cm, ctxType);
  }
  KOV_LOG(LEVEL_WARNING, 'W', "HND") << "[RESTART] start TCP server: " << " ip: " << "-" << " port: " << port
                                     << " type: " << (int)ctxType << " lpp: " << (void*)lpp;
  if (lOnlyPrint) {
    KOV_LOG(LEVEL_WARNING, 'W', "HND") << "[RESTART] start TCP server: " << " (print only)";
    tLastRestart = time(nullptr);
    return 0;
  }
  int r = 0;
  for (int n = 1; n <= 10; ++n) {
    // The restart flag keeps the manager running if this try fails, so the next of the ten tries
    // can still succeed.
    r = cm->startTCPServer(nullptr, port, ctxType, lpp, true);
    KOV_LOG(LEVEL_WARNING, 'W', "HND") << "[RESTART] start TCP server: " << " try: " << n << " ret: " << r;
    if (r == 0) {
      tLastRestart = time(nullptr);
      return 0;
    }
    OS_Sleep(500);
  }
  // Clears the time limit, so the next call may try again at once.
  tLastRestart = 0;
  KOV_LOG(LEVEL_ERROR, 'E', "HND") << "[RESTART] start TCP server: " << " ret: " << r;
  KOV_LOG(LEVEL_ERROR, 'E', "HND") << "[RESTART] unable to start TCP server. Restart service";
  return r;
}
