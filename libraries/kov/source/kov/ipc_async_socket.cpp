/*
 * Runs local IPC connections for context managers on worker threads. A listener thread turns each
 * connection request into an accept task, which does the handshake, binds a handle and a context,
 * and delivers an accept message. Later connects, reads and writes enter through process, run on a
 * worker in threadProcess, and reach the handle's context through runContext, which frees the
 * message. Process-wide semaphores, made by the first manager to start and dropped by the last to
 * stop, bound how many accepts and transfers run at once. Closing and stopping first mark the
 * object, then wait on its lock until the running threads have let go, and then delete it.
 */
#include "libraries/kov/source/kov/ipc_async_socket.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/lp_stack.h"
#include "libraries/kov/source/kov/message.h"
#include "libraries/kov/source/kov/os.h"

#define IPCL(ei, flush, cc, ret, ...) IPC_LOG((ei), (flush), (cc), (ret), __VA_ARGS__)

namespace {

// Process-wide state; g_mutex guards the pointers, the maps and the limits.
std::mutex& g_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// True while a limit is to be computed from the processor count; setting a limit by hand clears
// its flag until the last manager stops.
bool s_calcMaxParalelAccepts = true, s_calcMaxParalelProcs = true;
// A limit of 0 means no semaphore is made, and that kind of work then runs unbounded.
RLSEM s_maxParalelAccepts = 0, s_maxParalelProcs = 0;
// Shared with the transfers and accepts that hold them (under g_mutex);
// never destroyed at exit, like the mutex, for threads still ending then.
std::shared_ptr<IpcSemaphore>& s_acceptSem = *new std::shared_ptr<IpcSemaphore>;
std::shared_ptr<IpcSemaphore>& s_procSem = *new std::shared_ptr<IpcSemaphore>;
// Filled by the listener threads once their channels are open, and deleted by stopListener when
// the last entry goes; null means no listener is registered.
std::map<Context_Manager_t*, IpcAsyncSocket::LISTENER_PARMS*>* s_lpm = nullptr;
// The managers started and not yet stopped; the semaphores live until this set becomes empty.
std::set<Context_Manager_t*>* s_cmm = nullptr;
constexpr TIMEOUT kCloseRequestTimeout = 7000;

// The mutex is released on return, so the pointer holds good just until stopListener for the same
// manager deletes the record.
IpcAsyncSocket::LISTENER_PARMS* findListener(Context_Manager_t* cm) {
  std::lock_guard<std::mutex> g(g_mutex());
  if (!s_lpm) return nullptr;
  auto it = s_lpm->find(cm);
  return it == s_lpm->end() ? nullptr : it->second;
}

// Ends a transfer counted by the manager once its message is handed back.
struct TransferDone {
  ~TransferDone() {
    if (cm) cm->endTransfer();
  }
  Context_Manager_t* cm;
};

}  // namespace

// ------------------------------------------------------------ the manager's IPC

bool Context_Manager_t::startIpc() {
  // A failed start leaves the flag false, so a later call tries again; after a success further
  // calls do nothing.
  if (!m_ipcInitialized) m_ipcInitialized = IpcAsyncSocket::start(this);
  return m_ipcInitialized;
}

void Context_Manager_t::stopIpc() {
  if (!m_ipcInitialized) return;
  IpcAsyncSocket::stop(this);
  m_ipcInitialized = false;
}

// Returns 0 once the listener is registered, and -2 whether the start or the listener failed.
int Context_Manager_t::startIpc(const char* ipcName, bool useFile, char type, Logical_Protocols_Parms* parms) {
  m_ipcServer = true;
  if (!startIpc()) return -2;
  return IpcAsyncSocket::startListener(this, ipcName, useFile, type, parms) ? 0 : -2;
}

// ------------------------------------------------------------------ records

IpcAsyncSocket::LISTENER_PARMS::LISTENER_PARMS(Context_Manager_t* m, const char* name, bool uf, char type,
                                               Logical_Protocols_Parms* p)
    : cm(m), serverName{}, useFile(uf), defaultContextType(type), lpp(p) {
  // A null name becomes an empty one, and a name longer than 253 characters is cut to leave room
  // for the terminator.
  snprintf(serverName, sizeof serverName, "%s", name ? name : "");
}

// Runs on the listener thread and waits there for an accept permit, so at the limit no further
// requests are taken from the channel until an accept ends.
IpcAsyncSocket::ASYNC_ACCEPT::ASYNC_ACCEPT(LISTENER_PARMS* lp, const IPC::CONN_MESSAGE& request) : lParms(lp) {
  connMsg.size = request.size;
  connMsg.useFile = request.useFile;
  // The precision bounds the read to the array, since a name received from another process may
  // come without a terminator.
  snprintf(connMsg.name, sizeof connMsg.name, "%.*s", static_cast<int>(sizeof request.name), request.name);
  {
    std::lock_guard<std::mutex> g(g_mutex());
    // Just the pointer is copied under the mutex; the wait for a permit comes after it is
    // released, so a full semaphore does not block starts, stops or listener lookups.
    sem = s_acceptSem;
  }
  if (sem) ilrSemaphore = sem->lock(&exInfo, IPC_INFINITE);
}

IpcAsyncSocket::ASYNC_ACCEPT::~ASYNC_ACCEPT() {
  // Gives a permit back only when one was really taken; a failed lock or an absent semaphore
  // leaves nothing to return.
  if (sem && ilrSemaphore == IPC_LOCK_OK) sem->unlock(&exInfo);
}

// Marks the handle busy in the message's direction, then waits for a transfer permit. Any type
// other than read or write counts as a connect. This runs on the thread that calls process, so at
// the limit the poster itself waits.
IpcAsyncSocket::ASYNC_PROCESS_PARAMETER::ASYNC_PROCESS_PARAMETER(Message_t* m, Handle_t* h) : Message(m), handle(h) {
  if (m->type == M_READ) {
    h->receiving = true;
    h->state = H_WORKING;
  } else if (m->type == M_WRITE) {
    h->sending = true;
    h->state = H_WORKING;
  } else {
    h->isConnecting = true;
    h->state = H_SOCKET_CONNECTING;
  }
  {
    std::lock_guard<std::mutex> g(g_mutex());
    sem = s_procSem;
  }
  if (sem) ilr = sem->lock(&exInfo, IPC_INFINITE);
}

IpcAsyncSocket::ASYNC_PROCESS_PARAMETER::~ASYNC_PROCESS_PARAMETER() {
  // threadProcess sets handle to null when the handle may already serve another connection, so
  // that its flags are left alone. Message->type is read here, so this object must be deleted
  // before the message is freed.
  if (handle && Message) {
    if (Message->type == M_READ)
      handle->receiving = false;
    else if (Message->type == M_WRITE)
      handle->sending = false;
    else
      handle->isConnecting = false;
    handle->state = H_IDLE;
  }
  if (sem && ilr == IPC_LOCK_OK) sem->unlock(&exInfo);
}

// ---------------------------------------------------------------- lifecycle

void IpcAsyncSocket::maxParalelAccepts(RLSEM n) {
  std::lock_guard<std::mutex> g(g_mutex());
  s_maxParalelAccepts = n;
  s_calcMaxParalelAccepts = false;
}

void IpcAsyncSocket::maxParalelProcs(RLSEM n) {
  std::lock_guard<std::mutex> g(g_mutex());
  s_maxParalelProcs = n;
  s_calcMaxParalelProcs = false;
}

bool IpcAsyncSocket::start(Context_Manager_t* cm) {
  std::lock_guard<std::mutex> g(g_mutex());
  if (!s_cmm) s_cmm = new std::set<Context_Manager_t*>;
  s_cmm->insert(cm);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) n = 1;
  // With 8 processors online this gives 8 accepts and, below, 24 transfers; if the count can't be
  // read, 1 and 3.
  if (s_calcMaxParalelAccepts) s_maxParalelAccepts = static_cast<RLSEM>(n);
  if (s_calcMaxParalelProcs) s_maxParalelProcs = static_cast<RLSEM>(3 * n);
  ExecutionInfo ei;
  if (!s_acceptSem && s_maxParalelAccepts) {
    s_acceptSem = std::make_shared<IpcSemaphore>();
    if (!s_acceptSem->create(&ei, s_maxParalelAccepts)) {
      IPCL(&ei, true, CON_COD_OK, 21000, "error, creating accept semaphore");
      s_acceptSem.reset();
      return false;
    }
  }
  if (!s_procSem && s_maxParalelProcs) {
    s_procSem = std::make_shared<IpcSemaphore>();
    if (!s_procSem->create(&ei, s_maxParalelProcs)) {
      IPCL(&ei, true, CON_COD_OK, 21000, "error, creating process semaphore");
      s_procSem.reset();
      return false;
    }
  }
  return true;
}

void IpcAsyncSocket::stop(Context_Manager_t* cm) {
  ExecutionInfo ei;
  // Must run before the mutex is taken here, because stopListener locks the same non-recursive
  // mutex itself.
  stopListener(&ei, cm);
  if (!ei.conCodeOk()) IPCL(&ei, false, CON_COD_ERR_EXE, 21010, "error, stopping listener");
  std::lock_guard<std::mutex> g(g_mutex());
  if (s_cmm) {
    s_cmm->erase(cm);
    // Other managers still share the semaphores, so they stay.
    if (!s_cmm->empty()) return;
    delete s_cmm;
    s_cmm = nullptr;
  }
  // A transfer or accept still running keeps the one it took.
  s_acceptSem.reset();
  s_procSem.reset();
  // Limits set by hand end with the last manager; the next start computes them anew unless they
  // are set again.
  s_calcMaxParalelAccepts = s_calcMaxParalelProcs = true;
}

bool IpcAsyncSocket::startListener(Context_Manager_t* cm, const char* serverName, bool useFile, char type,
                                   Logical_Protocols_Parms* lpp) {
  ExecutionInfo ei;
  if (!serverName || !*serverName) {
    IPCL(&ei, true, CON_COD_OK, 21002, "error, the server name must be informed");
    return false;
  }
  // An existing shared name counts as a running server; unlink removes one left behind.
  if (IpcSharedMemory::exists(serverName)) {
    IPCL(&ei, true, CON_COD_OK, 21003, "error, there is already a server named '%s'", serverName);
    return false;
  }
  auto* parms = new LISTENER_PARMS(cm, serverName, useFile, type, lpp);
  // Once submitted, parms belongs to the listener thread, which deletes it if the channel can't be
  // opened; after that stopListener does. Here it is deleted only when no thread took it.
  if (!TrySubmitThreadpoolCallback(&IpcAsyncSocket::listen, parms, nullptr)) {
    delete parms;
    IPCL(&ei, true, CON_COD_OK, 21004, "error starting listener thread for server '%s'", serverName);
    return false;
  }
  // The listener is usable once its channel exists; the thread makes it.
  for (int i = 0; i < 500 && !findListener(cm); ++i) OS_Sleep(10);
  // False when the listener has not registered within the 500 rounds, as when opening its channel
  // failed.
  return findListener(cm) != nullptr;
}

void IpcAsyncSocket::listen(void* arg) {
  auto* parms = static_cast<LISTENER_PARMS*>(arg);
  ExecutionInfo ei;
  if (!parms->listener.open(&ei, true, parms->serverName, IpcSocket::LISTENER_SIZE, parms->useFile, IPC::LISTENER)) {
    IPCL(&ei, true, CON_COD_ERR_COM, 78904, "bind error oppening listener");
    parms->listener.shutDown(&ei, false);
    delete parms;
    return;
  }
  if (s_listenerOpened) s_listenerOpened(parms->cm);
  {
    // Made here: another manager's last stop may have deleted the map since
    // this listener was asked for.
    std::lock_guard<std::mutex> g(g_mutex());
    if (!s_lpm) s_lpm = new std::map<Context_Manager_t*, LISTENER_PARMS*>;
    (*s_lpm)[parms->cm] = parms;
  }
  IPCL(&ei, true, CON_COD_OK, 0, "Start execution, IPC server '%s' is listening", parms->serverName);
  {
    // Held for the whole loop, so the write lock in stopListener is not granted until this thread
    // has closed the channel.
    IpcReadLocker hold(&ei, &parms->lockRW);
    // The flag is looked at only between requests. As receive waits without limit, stopListener
    // also sends a CLOSE_REQUEST to bring the loop here or out.
    while (parms->enabled) {
      ExecutionInfo rx;
      IPC::CONN_MESSAGE req{};
      size_sh len = sizeof req;
      if (!parms->listener.receive(&rx, &req, len, IPC_INFINITE)) {
        // A failed receive ends the loop only when the channel is no longer open; with an open
        // channel the next request is awaited.
        if (parms->listener.status() != IPC::OPENNED) break;
        continue;
      }
      if (parms->listener.header().type == IPC::CLOSE_REQUEST) break;
      auto* aa = new ASYNC_ACCEPT(parms, req);
      if (!TrySubmitThreadpoolCallback(&IpcAsyncSocket::accept, aa, nullptr)) {
        // The destructor gives the accept permit back; without it each failed submission would
        // lower the limit by one.
        delete aa;
        IPCL(&ei, true, CON_COD_ERR_EXE, errno, "error starting accept thread on server %s for connection %.254s",
             parms->serverName, req.name);
      }
    }
    parms->listener.close(&ei);
    // Written while the parameters are still held: stopListener deletes them once this thread lets go.
    IPCL(&ei, true, CON_COD_OK, 0, "IPC server '%s' stopped", parms->serverName);
  }
}

// Owns the accept record. Each way out deletes it, which returns the permit, and from the moment a
// handle carries the socket a failure also closes that handle.
void IpcAsyncSocket::accept(void* arg) {
  auto* aa = static_cast<ASYNC_ACCEPT*>(arg);
  ExecutionInfo* ei = &aa->exInfo;
  LISTENER_PARMS* lp = aa->lParms;
  Context_Manager_t* cm = lp->cm;
  IpcReadTryLocker hold(ei, &lp->lockRW);
  if (hold.ilr != IPC_LOCK_OK) {
    IPCL(ei, true, CON_COD_ERR_EXE, 23002, "error on read lock on accept thread for server '%s'", lp->serverName);
    delete aa;
    return;
  }
  Handle_t* h = nullptr;
  // Up to 11 tries, sleeping after each failure, give other connections time to release a handle;
  // once the manager is stopped the sleeps are skipped.
  for (int i = 0; i < 11 && !h; ++i) {
    h = cm->getHandleToUse(H_SOCKET_ACCEPTING, H_IS_IPC);
    if (!h && !cm->isStopped()) OS_Sleep(100);
  }
  if (!h) {
    IPCL(ei, false, CON_COD_ERR_EXE, 21003, "error acquiring handle to manage accepted connection on server '%s'",
         lp->serverName);
    delete aa;
    return;
  }
  auto* sock = new IpcAsyncSocket();
  // From here the handle owns the socket, so later failures close the handle and don't delete sock
  // directly.
  h->ipcAsyncSocket = sock;
  h->logicalProtocolsParms(lp->lpp);
  h->acceptSemaphore = -1;
  sock->localName(lp->serverName);
  if (!sock->connectionHandShaking(ei, aa->connMsg)) {
    IPCL(ei, false, CON_COD_ERR_EXE, 21005, "connection handshaking error on server '%s'", lp->serverName);
    h->Close(false, true);
    delete aa;
    return;
  }
  // The handshake may have taken a while, so a stop is looked for again before a context is
  // claimed.
  if (cm->isStopped()) {
    h->Close(false, true);
    delete aa;
    return;
  }
  Context_t* ctx = nullptr;
  for (int i = 0; i < 11 && !ctx && !cm->isStopped(); ++i) {
    ctx = cm->newContext(h, lp->defaultContextType);
    if (!ctx) OS_Sleep(1000);
  }
  if (!ctx) {
    IPCL(ei, false, CON_COD_ERR_EXE, 21006, "error acquiring context to execute accepted connection on server '%s'",
         lp->serverName);
    h->Close(false, true);
    delete aa;
    return;
  }
  Message_t* m = cm->getMessageLocked(254);
  if (!m) {
    IPCL(ei, false, CON_COD_ERR_EXE, 21006, "error acquiring message to inform accepted connection of server '%s'",
         lp->serverName);
    ctx->status = CS_IDLE;
    h->Close(false, true);
    delete aa;
    return;
  }
  // Builds by hand the completion of an accept, so that the context receives it through the same
  // path as connects, reads and writes.
  m->type = M_SOCKET_ACCEPT;
  m->Context_Manager = cm;
  m->Handle_id = h->id;
  m->IoResult = static_cast<int32_t>(ei->retCode());
  m->NumberOfBytesTransferred = 0;
  m->data[0] = 0;
  ctx->MessageSend(m, h);
  // The message came with its status lock held, and it is let go only after it has been filled in
  // and sent to the context.
  m->m_statusLock.unlock();
  h->allocateLogicalProtocols(ctx);
  h->setSideForLogicalProtocols(true);
  ctx->status = CS_IDLE;  // runContext claims it like any completion
  // Counted before the listener's lock goes: a stop waits for that lock,
  // the manager's end for the count.
  cm->beginTransfer();
  TransferDone done{cm};
  lp->lockRW.readUnlock(ei);  // released early: the parameters may go once the accept is handed on
  // The lock was given back by hand just above, so hold must no longer count as locked when it
  // goes out of scope.
  hold.ilr = IPC_LOCK_ERROR;
  // Returns the accept permit before the context runs, so a long-running context does not hold up
  // other accepts.
  delete aa;
  runContext(h, m);
}

// Returns 0 once a worker has the message, which is then freed there. A negative result means
// nothing was started and the message stays with the caller: -1 no handle, -2 no message, -3 no
// socket, -4 socket lock refused, -5 connect on an open socket, -6 write on one not open, -7 no
// worker.
int IpcAsyncSocket::process(Handle_t* h, Message_t* m) {
  if (!h) return -1;
  if (!m) return -2;
  {
    // The handle's lock keeps a close from deleting the socket between
    // reading the pointer and taking the socket's lock.
    Locker_t hold(&h->m_lock);
    IpcAsyncSocket* sock = h->ipcAsyncSocket;
    if (!sock) return -3;
    ExecutionInfo ei;
    // Held just for these checks. The socket may close before the worker runs, so threadProcess
    // looks it up and locks it again.
    IpcReadTryLocker check(&ei, &sock->m_locker);
    if (check.ilr != IPC_LOCK_OK) return -4;
    if (m->type == M_SOCKET_CONNECT && sock->status() == IPC::OPENNED) return -5;
    if (m->type == M_WRITE && sock->status() != IPC::OPENNED) return -6;
  }
  Context_Manager_t* cm = m->Context_Manager;
  // Counted before the submission, so a manager that ends cannot miss a queued transfer. The
  // matching endTransfer is TransferDone's in threadProcess, or the one below when no worker
  // starts.
  if (cm) cm->beginTransfer();
  auto* app = new ASYNC_PROCESS_PARAMETER(m, h);
  if (!TrySubmitThreadpoolCallback(&IpcAsyncSocket::threadProcess, app, nullptr)) {
    IPCL(&app->exInfo, true, CON_COD_ERR_EXE, errno, "error starting thread to process message");
    delete app;
    if (cm) cm->endTransfer();
    return -7;
  }
  return 0;
}


void IpcAsyncSocket::threadProcess(void* arg) {
  auto* app = static_cast<ASYNC_PROCESS_PARAMETER*>(arg);
  ExecutionInfo* ei = &app->exInfo;
  Message_t* m = app->Message;
  if (!m) {
    IPCL(ei, false, CON_COD_ERR_COM, 21010, "error, there isn't message to process");
    delete app;
    return;
  }
  Context_Manager_t* cm = m->Context_Manager;
  // Declared at function level, so the count drops after runContext has finished with the message.
  TransferDone done{cm};
  // The handle is looked up again by id, because it may have been closed while this task waited
  // for a worker; a different pointer means the request is out of date.
  Handle_t* h = cm ? cm->findHandle(m->Handle_id) : nullptr;
  const bool ours = h && h == app->handle;
  bool disabled;
  {
    // A close deletes the socket under the handle's lock once no transfer
    // holds the socket's: both are taken together here, and a handle closed
    // and given to another connection meanwhile carries another id.
    IpcAsyncSocket* sock = nullptr;
    if (ours) {
      h->m_lock.lock();
      if (h->id == m->Handle_id) sock = h->ipcAsyncSocket;
      if (sock && s_transferHeld) s_transferHeld(m);
    }
    IpcReadTryLocker transfer(ei, sock ? &sock->m_locker : nullptr);
    // Released only after the socket's lock was tried, so there is no gap in which a close could
    // delete the socket between the two.
    if (ours) h->m_lock.unlock();
    if (!sock) {
      if (!h)
        IPCL(ei, false, CON_COD_ERR_COM, 21011, "error, there isn't handle to process");
      else if (!ours)
        IPCL(ei, false, CON_COD_ERR_COM, 21011, "error, the message handle is different from request handle");
      else
        IPCL(ei, false, CON_COD_ERR_COM, 21012, "error, there isn't socket");
      // The handle may be gone or serve another connection, so the destructor must not reset its
      // flags.
      app->handle = nullptr;
      delete app;
      m->freeForUse();
      return;
    }
    if (transfer.ilr != IPC_LOCK_OK) {
      IPCL(ei, false, CON_COD_ERR_COM, 21013, "error, locking async socket");
      m->NumberOfBytesTransferred = 0;
      m->IoResult = static_cast<int32_t>(ei->retCode());
      // Only a socket being closed refuses the lock: it is disabled already.
      disabled = sock->isDisabled();
    } else if (sock->isDisabled()) {
      disabled = true;
    } else {
      switch (m->type) {
        case M_SOCKET_CONNECT: {
          IPC::CONN_MESSAGE req{};
          // A connect request travels as a raw CONN_MESSAGE in the message data; useFile is the
          // character '1', not a number. The last byte of the name is then forced to 0 to end the
          // text.
          memcpy(&req, m->data, sizeof req);
          req.name[sizeof req.name - 1] = 0;
          if (!sock->connect(ei, req.name, req.size, req.useFile == '1'))
            IPCL(ei, false, CON_COD_ERR_COM, 21016, "error connecting to %s", req.name);
          m->NumberOfBytesTransferred = 0;
          // A failed connect is not dropped here: the code goes with the message, and the context
          // learns of the failure from it.
          m->IoResult = static_cast<int32_t>(ei->retCode());
          break;
        }
        case M_READ: {
          // Reads and writes have separate turns, so a read waiting for data does not hold back a
          // write on the same connection.
          std::lock_guard<std::mutex> turn(sock->m_recvTurn);
          if (!sock->receive(ei, m, IPC_INFINITE)) IPCL(ei, false, CON_COD_ERR_COM, 21014, "error receiving message");
          break;
        }
        case M_WRITE: {
          std::lock_guard<std::mutex> turn(sock->m_sendTurn);
          if (!sock->send(ei, m, IPC_INFINITE)) IPCL(ei, false, CON_COD_ERR_COM, 21015, "error sending message");
          break;
        }
        default:
          IPCL(ei, false, CON_COD_ERR_COM, 21017, "error, invalid message type: %d", static_cast<int>(m->type));
          m->IoResult = 21017;
      }
      // Read while the transfer still holds the socket: close may delete it right after.
      disabled = sock->isDisabled();
    }
  }
  // The connection was closed during the transfer, so the message is freed without running the
  // context and the handle is left untouched.
  if (disabled) {
    app->handle = nullptr;
    delete app;
    m->freeForUse();
    return;
  }
  // Must come before runContext: it clears the busy flags and returns the permit, so the context
  // can post its next transfer, and it reads the message type, which runContext's freeForUse would
  // make invalid.
  delete app;
  runContext(h, m);
}

// Takes over the message and frees it on every path, even when the manager is stopped or the
// context is gone.
void IpcAsyncSocket::runContext(Handle_t* h, Message_t* m) {
  Context_Manager_t* cm = m->Context_Manager;
  if (cm && !cm->isStopped()) {
    if (m->type == M_SOCKET_CONNECT) {
      // Set after the transfer record's destructor has put the handle to H_IDLE, so the connected
      // state is the one that remains.
      if (m->IoResult == 0) h->state = H_SOCKET_CONNECT;
      CONTEXT_TO_RUN run(cm, h->Context_id, Context_t::PELUM_SIDE, false, false, false);
      if (run.Ctx && run.Ctx->status != CS_FREE) {
        h->allocateLogicalProtocols(run.Ctx);
        // False marks the connecting side; accept passes true for the accepting side.
        h->setSideForLogicalProtocols(false);
        run.execute(m);
      }
    } else {
      CONTEXT_TO_RUN run(cm, h->Context_id, Context_t::PELUM_SIDE, false, false, false);
      if (run.Ctx && run.Ctx->status != CS_FREE) run.execute(m);
    }
  }
  m->freeForUse();
}

void IpcAsyncSocket::close(Handle_t* h) {
  // Takes the pointer out of the handle, so a second close finds null and returns, and new
  // transfers find no socket.
  IpcAsyncSocket* sock = h->getAndResetIpcAsyncSocket();
  if (!sock) return;
  // Set before the channel is closed, so a transfer that ends because of the close already sees
  // the flag and drops its message.
  sock->disable();
  ExecutionInfo ei;
  sock->IpcSocket::close(&ei, false);
  // Taken just to wait: each transfer holds this lock for reading, so getting it for writing means
  // all have left the socket and it can be deleted.
  if (sock->m_locker.lock(&ei, IPC_INFINITE) != IPC_LOCK_OK) {
    IPCL(&ei, true, CON_COD_ERR_EXE, 21041, "close error locking async socket");
    sock->shutDown(&ei, false);
  } else {
    sock->m_locker.unlock(&ei);
  }
  delete sock;
}

// Having no listener counts as success, which lets stop call this for managers that never served a
// name.
bool IpcAsyncSocket::stopListener(ExecutionInfo* ei, Context_Manager_t* cm) {
  LISTENER_PARMS* parms = findListener(cm);
  if (!parms) return true;
  parms->enabled = false;
  IPCL(ei, true, CON_COD_OK, 0, "stopping listener '%s'", parms->serverName);
  bool sent = false;
  {
    IpcSimplex tmp;
    // Connects to the listener's own channel as a client would, since a message is what wakes its
    // unlimited receive.
    if (tmp.open(ei, false, parms->serverName, IpcSocket::LISTENER_SIZE, parms->useFile, IPC::LISTENER)) {
      sent = tmp.send(ei, nullptr, 0, kCloseRequestTimeout, IPC::CLOSE_REQUEST);
      if (!sent) IPCL(ei, false, CON_COD_ERR_EXE, 21007, "error sending close request to listener");
      tmp.close(ei);
    } else {
      tmp.shutDown(ei, false);
    }
  }
  // If the request could not be delivered, the channel itself is shut down so that the listener's
  // receive does not go on waiting.
  if (!sent) parms->listener.shutDown(ei, false);
  {
    std::lock_guard<std::mutex> g(g_mutex());
    // Taken off the map before the wait, so findListener no longer hands out a record about to be
    // deleted.
    s_lpm->erase(cm);
  }
  IPCL(ei, true, CON_COD_OK, 0, "listener '%s' removed from list", parms->serverName);
  // Taken once the listener and its accept threads have let go of it.
  if (parms->lockRW.lock(ei, IPC_INFINITE) == IPC_LOCK_OK) {
    IPCL(ei, true, CON_COD_OK, 0, "all accepts for listener '%s' was executed", parms->serverName);
    parms->lockRW.unlock(ei);
  }
  delete parms;
  std::lock_guard<std::mutex> g(g_mutex());
  // Tested again because the mutex was free during the wait, and another manager's stop may have
  // deleted the map meanwhile.
  if (s_lpm && s_lpm->empty()) {
    delete s_lpm;
    s_lpm = nullptr;
  }
  return true;
}

bool IpcAsyncSocket::unlink(const char* serverName) {
  ExecutionInfo ei;
  if (!serverName || !*serverName) {
    IPCL(&ei, true, CON_COD_OK, 21000, "error, the server name must be informed");
    return false;
  }
  // A name that does not exist is a success, so this can be called before a start without knowing
  // whether an earlier run left one.
  if (IpcSharedMemory::exists(serverName) && !IpcSharedMemory::unlink(&ei, serverName)) {
    IPCL(&ei, true, CON_COD_OK, 21001, "error unlinking shared name '%s'", serverName);
    return false;
  }
  return true;
}
