/*
 * Joins two processes in a two-way connection made of two one-way channels, each owned by the side
 * that receives on it. A client sends its generated base name through the server's listener
 * channel; both sides then derive channel and semaphore names from it and exchange accepted
 * messages. A control thread on each side waits for the peer's closing signal or its death.
 * Teardown runs through closeConnection under m_connLock, except for closeListener. The send and
 * receive locks keep the channels alive while a transfer uses them, and m_status steers all of it.
 */
#include "libraries/kov/source/kov/ipc_socket.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "libraries/kov/source/common/util/linux/lin_thread.h"
#include "libraries/kov/source/kov/message.h"

#define COM(ei, ret, ...) IPC_LOG((ei), false, CON_COD_ERR_COM, (ret), __VA_ARGS__)
#define EXE(ei, ret, ...) IPC_LOG((ei), false, CON_COD_ERR_EXE, (ret), __VA_ARGS__)

// Shared by all sockets of the process, so two connects running at once draw different numbers for
// their base names.
IpcLockRW IpcSocket::s_sequenceLock;
uint64_t IpcSocket::s_sequence = 0;

namespace {
// Buffer size including the terminator: names hold at most 253 characters, and snprintf cuts
// longer ones.
constexpr size_t kNameSize = 254;
}

// startThLock is created with 0, so the starter's lock on it blocks until controlThread posts it.
// OK false means there is nothing to wait on and the thread must not be started.
IpcSocket::TH_CTRL_TH_PARM::TH_CTRL_TH_PARM(const char* name, IpcSocket* s, ExecutionInfo* ei)
    : OK(false), localName(name), socket(s), exInfo(ei) {
  OK = startThLock.create(ei, 0);
}

IpcSocket::TH_CTRL_TH_PARM::~TH_CTRL_TH_PARM() {
  if (startThLock.isOpen() && !startThLock.close(exInfo))
    COM(exInfo, 78986, "error closing connection control parm semaphore for %s", localName);
}

IpcSocket::IpcSocket()
    : m_localName(new char[kNameSize]()),
      m_peerName(new char[kNameSize]()),
      m_listener(nullptr),
      m_status(IPC::CLOSED),
      m_ioLocksHeld(false),
      m_size(0),
      m_useFile(false),
      m_isClient(false),
      m_localConn(nullptr),
      m_remoteConn(nullptr),
      m_baseName{} {}

IpcSocket::~IpcSocket() {
  ExecutionInfo ei;
  // Another thread may be in the middle of closing: the lock waits for it, and the status is read
  // again afterwards so that a finished teardown is not run twice.
  while (m_status.getValue() != IPC::CLOSED) {
    if (m_connLock.lock(&ei, IPC_INFINITE) != IPC_LOCK_OK) {
      COM(&ei, 78900, "IpcSocket destructor, close lock semaphore error on connection %s is %s, shutting down",
          m_localName, IPC::STR_CONNECTION_STATUS(m_status.getValue()));
      break;
    }
    if (m_status.getValue() != IPC::CLOSED) {
      m_status = IPC::SHUTTING_DOWN;
      COM(&ei, 78901, "IpcSocket destructor, the connection %s is %s, shutting down", m_localName,
          IPC::STR_CONNECTION_STATUS(m_status.getValue()));
      closeConnection(&ei, false, false);
    }
    m_connLock.unlock(&ei);
  }
  // A control thread that closed the connection itself still holds this lock after the status has
  // become CLOSED. Waiting here keeps the members alive until it has let go.
  m_thCtrlLock.lock(&ei, IPC_INFINITE);
  delete[] m_localName;
  delete[] m_peerName;
  m_localName = m_peerName = nullptr;
  m_thCtrlLock.unlock(&ei);
  // closeConnection leaves both I/O locks taken, and this is the only place that gives them back.
  if (m_ioLocksHeld) {
    m_sendSem.unlock(&ei);
    m_recvSem.unlock(&ei);
    m_ioLocksHeld = false;
  }
  delete m_listener;
  delete m_localConn;
  delete m_remoteConn;
}

void IpcSocket::localName(const char* name) { snprintf(m_localName, kNameSize, "%s", name ? name : ""); }

bool IpcSocket::TrySubmitThreadpoolCallback(void (*function)(void*), void* argument, void*) {
  return kov::thread::run(function, argument);
}

// Accepts exactly what connect builds: two decimal fields, 16 upper-case hex digits, then this
// server's name. For server "srv", "4211_7_00007F3A10C02B40_srv" passes; lower-case hex, a missing
// field or anything after "srv" fails.
bool IpcSocket::validBaseName(const char* name, const char* serverName) {
  if (!name || !serverName || !serverName[0]) return false;
  if (strnlen(name, kNameSize) >= kNameSize) return false;
  const char* p = name;
  for (int field = 0; field < 2; ++field) {
    const char* start = p;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    // 20 digits is the length of the largest 64-bit number, 18446744073709551615. An empty field
    // is refused too.
    if (p == start || p - start > 20 || *p != '_') return false;
    ++p;
  }
  // A name that ends early stops here, because the terminator is neither a digit nor A to F, so p
  // does not run past the string.
  for (int i = 0; i < 16; ++i, ++p)
    if (!isdigit(static_cast<unsigned char>(*p)) && !(*p >= 'A' && *p <= 'F')) return false;
  if (*p++ != '_') return false;
  return strcmp(p, serverName) == 0;
}

bool IpcSocket::bind(ExecutionInfo* ei, const char* serverName, bool useFile) {
  if (m_status.getValue() != IPC::CLOSED) {
    COM(ei, 78903, "bind error, the socket isn't closed");
    return false;
  }
  localName(serverName);
  m_status = IPC::BINDING;
  m_useFile = useFile;
  m_listener = new IpcSimplex();
  if (!m_listener->open(ei, true, serverName, LISTENER_SIZE, useFile, IPC::LISTENER)) {
    COM(ei, 78904, "bind error oppening listener");
    // The status is still BINDING, so shutDown does the full teardown, frees the listener and
    // returns the socket to CLOSED, ready for another bind.
    shutDown(ei, false);
    return false;
  }
  m_status = IPC::OPENNED;
  return true;
}

// Short way out for a socket that only listens: it has no control thread and no data channels, so
// closeConnection is not involved. Calling it without a listener just sets CLOSED.
void IpcSocket::closeListener(ExecutionInfo* ei) {
  if (m_listener) {
    m_listener->close(ei);
    delete m_listener;
    m_listener = nullptr;
  }
  m_status = IPC::CLOSED;
}

// Creates what this side owns: the channel it receives on and the semaphore that announces its
// closing. The client uses side 0 and the server side 1, so base "B" gives "B_0" and "B_1". On
// failure the partly built members stay for the caller's shutDown to free. It overwrites
// m_localName.
bool IpcSocket::createLocal(ExecutionInfo* ei, const char* base, int side) {
  char local[kNameSize];
  snprintf(local, sizeof local, "%s_%d", base, side);
  localName(local);
  m_localConn = new IpcSimplex();
  if (!m_localConn->open(ei, true, m_localName, m_size, m_useFile, IPC::DISPACH)) {
    COM(ei, 78913, "error creating local connection '%s'", m_localName);
    return false;
  }
  std::string ctrl = std::string("CTRL_") + m_localName;
  if (!m_locCtrlLocker.create(ei, ctrl.c_str(), 0, true)) {
    EXE(ei, 78914, "error creating local control connection semaphore for '%s'", m_localName);
    return false;
  }
  return true;
}

// Opens the objects the peer made in its own createLocal, so it may run only once the peer is
// known to have finished that: the server knows it from the request, the client from the accepted
// message.
bool IpcSocket::openRemote(ExecutionInfo* ei, const char* base, int side) {
  snprintf(m_peerName, kNameSize, "%s_%d", base, side);
  m_remoteConn = new IpcSimplex();
  if (!m_remoteConn->open(ei, false, m_peerName, m_size, m_useFile, IPC::DISPACH)) {
    COM(ei, 78910, "error open remote connection %s", m_peerName);
    return false;
  }
  std::string ctrl = std::string("CTRL_") + m_peerName;
  if (!m_remCtrlLocker.open(ei, ctrl.c_str(), true)) {
    EXE(ei, 78914, "error creating remote control connection semaphore for '%s'", m_peerName);
    return false;
  }
  return true;
}

bool IpcSocket::sendAccepted(ExecutionInfo* ei) {
  IPC::CONN_MESSAGE ok{};
  ok.size = m_size;
  ok.useFile = m_useFile ? '1' : '0';
  snprintf(ok.name, sizeof ok.name, "%s", m_localName);
  if (!m_remoteConn->send(ei, &ok, sizeof ok, HANDSHAKE_TIMEOUT, IPC::CONNECTION_ACCEPTED)) {
    COM(ei, 78918, "error sending remote connection OK message");
    return false;
  }
  return true;
}

bool IpcSocket::receiveAccepted(ExecutionInfo* ei) {
  IPC::CONN_MESSAGE ok{};
  size_sh len = sizeof ok;
  if (!m_localConn->receive(ei, &ok, len, HANDSHAKE_TIMEOUT)) {
    COM(ei, 78916, "error receiving remote connection OK message");
    return false;
  }
  // A message that arrives is not enough: any type other than CONNECTION_ACCEPTED fails the
  // handshake as well.
  if (m_localConn->header().type != IPC::CONNECTION_ACCEPTED) {
    COM(ei, 78917, "remote connection error");
    return false;
  }
  return true;
}

bool IpcSocket::connect(ExecutionInfo* ei, const char* serverName, size_sh size, bool useFile) {
  if (m_status.getValue() != IPC::CLOSED) {
    COM(ei, 78907, "connect handshaking error, the socket isn't closed");
    return false;
  }
  uint64_t seq;
  {
    IpcLocker l(ei, &s_sequenceLock, IPC_INFINITE);
    seq = s_sequence++;
  }
  // Process id, sequence number and object address together keep the name apart from other
  // connections to the same server. validBaseName checks this very format, so the two must change
  // together.
  snprintf(m_baseName, sizeof m_baseName, "%llu_%llu_%016llX_%s", static_cast<unsigned long long>(getpid()),
           static_cast<unsigned long long>(seq),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)), serverName ? serverName : "");
  m_status = IPC::CONNECTING;
  m_isClient = true;
  m_size = size;
  m_useFile = useFile;
  // The local channel must exist before the request goes out, since the server opens it as soon as
  // it has read the name.
  bool ok = createLocal(ei, m_baseName, 0);
  if (ok) {
    // Used for the one request only; all later traffic runs over the two channels of this
    // connection.
    IpcSimplex server;
    if (!server.open(ei, false, serverName, LISTENER_SIZE, useFile, IPC::LISTENER)) {
      COM(ei, 78910, "error, there isn't server %s listening", serverName ? serverName : "");
      server.shutDown(ei, false);
      ok = false;
    } else {
      IPC::CONN_MESSAGE req{};
      req.size = size;
      req.useFile = useFile ? '1' : '0';
      snprintf(req.name, sizeof req.name, "%s", m_baseName);
      if (!server.send(ei, &req, sizeof req, HANDSHAKE_TIMEOUT, IPC::CONNECTION_REQUEST)) {
        server.shutDown(ei, false);
        ok = false;
      } else {
        server.close(ei);
      }
    }
  }
  // The client waits first and answers second, the reverse of connectionHandShaking. If both sides
  // waited first, neither would send and both would run into HANDSHAKE_TIMEOUT. The first step
  // that fails skips the rest.
  ok = ok && receiveAccepted(ei) && openRemote(ei, m_baseName, 1) && sendAccepted(ei) &&
       startConnectionControlThread(ei);
  if (!ok) {
    COM(ei, 78908, "connect handshaking error for connection %s", m_baseName);
    shutDown(ei, false);
    return false;
  }
  m_status = IPC::OPENNED;
  return true;
}

// The server's half of the handshake. On entry m_localName must hold the server's name, because
// the request is checked against it before createLocal replaces it with the connection's own name.
bool IpcSocket::connectionHandShaking(ExecutionInfo* ei, IPC::CONN_MESSAGE& request) {
  if (m_status.getValue() != IPC::CLOSED) {
    COM(ei, 78905, "accept handshaking error, the socket isn't closed");
    return false;
  }
  // The precision bounds the copy even if the name has no terminator; such a request is then
  // refused by the memchr test. Sizes from 21, one byte more than the header, to 67108864 are
  // accepted. A refusal leaves the status CLOSED, so there is nothing to tear down.
  snprintf(m_baseName, sizeof m_baseName, "%.*s", static_cast<int>(sizeof request.name), request.name);
  // The request comes from another process: nothing is created for a name
  // this server's clients do not make, nor for a size beyond the cap.
  if (!validBaseName(m_baseName, m_localName) || memchr(request.name, 0, sizeof request.name) == nullptr ||
      (request.useFile != '0' && request.useFile != '1') || request.size <= IpcSimplex::HEADER_SIZE ||
      request.size > IpcSimplex::MAX_CHANNEL_SIZE) {
    COM(ei, 78906, "accept handshaking error for connection %s", m_baseName);
    return false;
  }
  m_isClient = false;
  m_status = IPC::ACCEPTING;
  m_size = request.size;
  m_useFile = request.useFile == '1';
  bool ok = createLocal(ei, m_baseName, 1) && openRemote(ei, m_baseName, 0) && sendAccepted(ei) &&
            receiveAccepted(ei) && startConnectionControlThread(ei);
  if (!ok) {
    COM(ei, 78906, "accept handshaking error for connection %s", m_baseName);
    shutDown(ei, false);
    return false;
  }
  m_status = IPC::OPENNED;
  return true;
}

bool IpcSocket::startConnectionControlThread(ExecutionInfo* ei) {
  // Lives on this stack while the new thread reads it, so the function must not return after a
  // successful start until the thread has posted startThLock.
  TH_CTRL_TH_PARM parm(m_localName, this, ei);
  if (!parm.OK) {
    EXE(ei, errno, "error creating start tcontrol thread semaphore for connect to %s", m_localName);
    return false;
  }
  if (!TrySubmitThreadpoolCallback(&IpcSocket::controlThread, &parm, nullptr)) {
    EXE(ei, errno, "error starting connection control thread for connect to %s", m_localName);
    return false;
  }
  if (parm.startThLock.lock(ei, IPC_INFINITE) != IPC_LOCK_OK) {
    EXE(ei, 78912, "error locking start control thread lock");
    return false;
  }
  return true;
}

void IpcSocket::controlThread(void* arg) {
  auto* parm = static_cast<TH_CTRL_TH_PARM*>(arg);
  IpcSocket* s = parm->socket;
  ExecutionInfo ei;
  // Taken before the starter is released and held until the thread ends. Once connect or
  // connectionHandShaking goes on, locking m_thCtrlLock therefore means waiting for this thread to
  // finish.
  if (s->m_thCtrlLock.lock(&ei, IPC_INFINITE) != IPC_LOCK_OK) {
    IPC_LOG(&ei, true, CON_COD_ERR_EXE, 78930, "control thread, error locking thread control lock for connection %s",
            parm->localName);
    parm->startThLock.unlock(&ei);
    s->shutDown(&ei, true);
    return;
  }
  if (!parm->startThLock.unlock(&ei)) {
    // The starter waits on that semaphore: without the post nothing else may follow.
    IPC_LOG(&ei, true, CON_COD_ERR_EXE, 78930,
            "control thread, error unlocking start thread control semaphore for connection '%s'", s->m_localName);
    s->shutDown(&ei, true);
    s->m_thCtrlLock.unlock(&ei);
    return;
  }
  // parm belongs to the starter from here on.
  while (s->m_status.getValue() < IPC::SHUTTING_DOWN) {
    // The peer's closeConnection posts this semaphore. The wait is limited so that the loop
    // regularly looks at the status again, which ends it after a local close, and at whether the
    // peer is still alive.
    IPCLOCK_RESULT r = s->m_remCtrlLocker.lock(&ei, 1000);
    if (r == IPC_LOCK_OK) {
      // Passing true matters: this thread holds m_thCtrlLock, and closeConnection would otherwise
      // wait for the very thread it runs on.
      s->close(&ei, true);
      break;
    }
    if (r != IPC_LOCK_TIMEOUT) {
      EXE(&ei, 78984, "error waiting control semaphore for remote connection %s shutdown with error", s->m_peerName);
      s->shutDown(&ei, true);
      break;
    }
    // A peer process that ended without closing never posts its semaphore;
    // it no longer holds its own channel either.
    if (s->m_remoteConn && s->m_status.getValue() == IPC::OPENNED && s->m_remoteConn->ownerGone()) {
      COM(&ei, 78985, "the peer of connection %s has ended without closing", s->m_localName);
      s->removePeerObjects(&ei);
      s->close(&ei, true);
      break;
    }
  }
  s->m_thCtrlLock.unlock(&ei);
}

// Removes names the dead peer can no longer remove itself. They must match those the peer's
// createLocal produced, including the CTRL_ prefix.
void IpcSocket::removePeerObjects(ExecutionInfo* ei) {
  std::string peer(m_peerName);
  IpcSharedMemory::unlink(ei, peer.c_str());
  IpcSemaphore::unlinkName(ei, (peer + "_SIMPLEX_RCV").c_str());
  IpcSemaphore::unlinkName(ei, (peer + "_SIMPLEX_SND").c_str());
  IpcSemaphore::unlinkName(ei, ("CTRL_" + peer).c_str());
}

// The two codes tell the log which test failed: the socket's own status or that of the sending
// channel. The bool is not used.
bool IpcSocket::openChecks(ExecutionInfo* ei, bool, int code1, int code2) {
  if (m_status.getValue() != IPC::OPENNED) {
    COM(ei, code1, "send error connection %s is %s", m_localName, IPC::STR_CONNECTION_STATUS(m_status.getValue()));
    return false;
  }
  if (!m_remoteConn || m_remoteConn->status() != IPC::OPENNED) {
    COM(ei, code2, "send error connection %s is %s", m_localName,
        IPC::STR_CONNECTION_STATUS(m_remoteConn ? m_remoteConn->status() : IPC::CLOSED));
    return false;
  }
  return true;
}

bool IpcSocket::send(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut) {
  bool ok = false;
  if (openChecks(ei, true, 78940, 78941)) {
    // A send that cannot get the lock fails instead of queueing. With the lock held the state is
    // checked again, because a close may have run in between; from then on closeConnection cannot
    // delete the channel, as it needs this lock first.
    IpcTryLocker l(ei, &m_sendSem);
    if (l.ilr != IPC_LOCK_OK) {
      COM(ei, 78942,
          "send error when locking send semaphore for connection %s, It can be caused by more than one read on queue "
          "request or shutdown",
          m_localName);
    } else if (openChecks(ei, true, 78943, 78944)) {
      ok = m_remoteConn->send(ei, msg, timeOut);
    }
  }
  // The caller finds the outcome in the message too: 0 bytes and the error code.
  if (!ok) {
    msg->NumberOfBytesTransferred = 0;
    msg->IoResult = static_cast<int32_t>(ei->retCode());
  }
  return ok;
}

// A connection that is not open is no error here: the result is true with 0 bytes and IoResult 0,
// which callers must read as closed. False means the lock was not obtained or the transfer failed.
bool IpcSocket::receive(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut) {
  msg->NumberOfBytesTransferred = 0;
  msg->IoResult = 0;
  auto open = [this] {
    return m_status.getValue() == IPC::OPENNED && m_localConn && m_localConn->status() == IPC::OPENNED;
  };
  // The channels may go with a closing: only the status is read before the lock.
  if (m_status.getValue() != IPC::OPENNED) return true;
  IpcTryLocker l(ei, &m_recvSem);
  if (l.ilr != IPC_LOCK_OK) {
    COM(ei, 78951,
        "receive error when locking receive semaphore for connection %s, It can be caused by more than one read on "
        "queue request or shutdown",
        m_localName);
    msg->IoResult = static_cast<int32_t>(ei->retCode());
    return false;
  }
  // Only now are the channel pointers stable, since closeConnection deletes them after taking
  // m_recvSem.
  if (!open()) return true;
  // A message received whole stands even when a close came meanwhile: it is
  // what the peer sent before it closed. A cut one already has 0 bytes.
  if (m_localConn->receive(ei, msg, timeOut)) return true;
  msg->IoResult = static_cast<int32_t>(ei->retCode());
  return false;
}

void IpcSocket::shutDown(ExecutionInfo* ei, bool fromThread) {
  IpcTryLocker l(ei, &m_connLock);
  if (l.ilr != IPC_LOCK_OK || m_status.getValue() >= IPC::SHUTTING_DOWN) return;
  // Must be read before the status is overwritten. It is true for BINDING to OPENING (0 to 3),
  // that is, for a connection that never got as far as OPENNED.
  bool onOpen = m_status.getValue() < IPC::OPENNED;
  COM(ei, 78998, "shutdown, the connection %s is %s", m_localName, IPC::STR_CONNECTION_STATUS(m_status.getValue()));
  m_status = IPC::SHUTTING_DOWN;
  closeConnection(ei, fromThread, onOpen);
}

void IpcSocket::close(ExecutionInfo* ei, bool fromThread) {
  IpcTryLocker l(ei, &m_connLock);
  if (l.ilr != IPC_LOCK_OK || m_status.getValue() >= IPC::SHUTTING_DOWN) return;
  // Only an established connection gets the orderly CLOSING, in which the channels are closed; one
  // still being set up is shut down instead.
  m_status = m_status.getValue() == IPC::OPENNED ? IPC::CLOSING : IPC::SHUTTING_DOWN;
  closeConnection(ei, fromThread, false);
}

// The caller holds m_connLock and has already set CLOSING or SHUTTING_DOWN, which picks the branch
// below and makes the control thread leave its loop. fromThread says that the caller is that
// thread.
void IpcSocket::closeConnection(ExecutionInfo* ei, bool fromThread, bool onOpen) {
  if (m_locCtrlLocker.isOpen()) {
    // Wakes the peer's control thread, which waits on this semaphore under its CTRL_ name, so the
    // post has to come before the close.
    if (!m_locCtrlLocker.unlock(ei)) COM(ei, 78981, "error unlocking local thread control mutex for connection %s", m_localName);
    if (!m_locCtrlLocker.close(ei)) COM(ei, 78982, "error closing connection control mutex for %s", m_localName);
  }
  if (!fromThread) {
    // Waits for the control thread to end. It may still be waiting on m_remCtrlLocker, so that
    // semaphore is closed only afterwards.
    if (m_thCtrlLock.lock(ei, IPC_INFINITE) != IPC_LOCK_OK)
      COM(ei, 78984, "error locking connection control thread semaphore");
    else
      m_thCtrlLock.unlock(ei);
  }
  if (m_remCtrlLocker.isOpen() && !m_remCtrlLocker.close(ei))
    COM(ei, 78983, "error closing remote connection control mutex for %s", m_localName);
  const char* st = IPC::STR_CONNECTION_STATUS(m_status.getValue());
  if (m_status.getValue() == IPC::CLOSING) {
    if (m_listener) m_listener->close(ei);
    if (m_localConn) m_localConn->close(ei);
    if (m_remoteConn) m_remoteConn->close(ei);
  } else {
    if (m_listener) {
      COM(ei, 78999, "shutdown, the connection %s is %s", m_listener->name(), st);
      m_listener->shutDown(ei, false);
    }
    if (m_localConn) {
      COM(ei, 78999, "shutdown, the local connection %s is %s", m_localConn->name(), st);
      m_localConn->shutDown(ei, onOpen);
    }
    if (m_remoteConn) {
      COM(ei, 78999, "shutdown, the remote connection %s is %s", m_remoteConn->name(), st);
      m_remoteConn->shutDown(ei, onOpen);
    }
  }
  // The channels are closed first so that running transfers can end and release these locks;
  // taking the locks earlier could wait on a receive without limit. They stay held until the
  // destructor, and the flag keeps a second teardown from blocking on them.
  if (!m_ioLocksHeld) {
    if (m_sendSem.lock(ei, IPC_INFINITE) != IPC_LOCK_OK)
      COM(ei, 78986, "error locking send semaphore when clearing connection %s", m_localName);
    if (m_recvSem.lock(ei, IPC_INFINITE) != IPC_LOCK_OK)
      COM(ei, 78988, "error locking receive semaphore when clearing connection %s", m_localName);
    m_ioLocksHeld = true;
  }
  delete m_listener;
  delete m_localConn;
  delete m_remoteConn;
  m_listener = m_localConn = m_remoteConn = nullptr;
  // Set last, because bind, connect and the destructor take CLOSED to mean that the channels are
  // gone.
  m_status = IPC::CLOSED;
}
