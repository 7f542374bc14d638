// The I/O requests of a context: create and connect a client handle, read,
// write, close, addresses and receive time-outs.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/ipc_async_socket.h"
#include "libraries/kov/source/kov/lp_stack.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/linux/socket.h"
#include "libraries/kov/source/kov/os.h"

// Turns a context's requests into messages and posts them to handles. A client handle is first
// created with its transport and protocol stack, which yields its id or 0 on failure, and is then
// connected by that id. Reads and writes go through the handle's logical protocols if it has them,
// otherwise straight to the execute methods, which fill a message and pass it to MessageSend.
// Messages arrive with their status lock held, and the requester releases it after the send.
// HandleClose ends a handle at once or parks its id while a stack is running.
unsigned long Context_t::SocketHandleCreate(Logical_Protocols_Parms* parms, Handle_Type_e t) {
  Handle_t* h = m_Context_Manager ? m_Context_Manager->getHandleToUse(H_SOCKET_CONNECTING, t) : nullptr;
  if (!h) {
    OS_PrintError(-1, __FILE__, __LINE__, nullptr);
    return 0;
  }
  h->isClient = true;
  h->logicalProtocolsParms(parms);
  if (t == H_IS_SOCKET) {
    // With no family configured the client socket is created as IPv6.
    int family = IPV_familyClient == AF_UNSPEC ? AF_INET6 : IPV_familyClient;
    int err = SocketCreate(h, true, nullptr, 0, m_Context_Manager, family);
    if (h->socket == -1) {
      OS_PrintError(err, __FILE__, __LINE__, nullptr);
      h->Close(false, true);
      return 0;
    }
  } else if (t == H_IS_IPC && m_Context_Manager->startIpc()) {
    h->ipcAsyncSocket = new IpcAsyncSocket();
  } else {
    // Reached both for a handle type that is neither socket nor IPC and for an IPC service that
    // did not start.
    OS_PrintError(-9999, __FILE__, __LINE__, "impossible to create a new IpcAsyncSocket class");
    h->Close(false, true);
    return 0;
  }
  // The stack is built last, once the parameters are stored on the handle and the transport
  // exists, so the failure paths above have no stack to undo.
  h->allocateLogicalProtocols(this);
  return h->id;
}

// Returns 0 once the connect is posted, -10 for id 0, -20 without a manager or message, -21 for an
// unknown handle, or else the result of the post. After each failure except -10 the handle has
// been passed to HandleClose, so the caller must not go on using the id. portOrSize is a port for
// sockets and a size for IPC.
int Context_t::SocketHandleConnect(unsigned long handleId, const char* host, unsigned long portOrSize,
                                   bool useFile) {
  if (handleId == 0) return -10;
  Message_t* m = m_Context_Manager ? m_Context_Manager->getMessageLocked(DEFAULT_BUFFER_SIZE) : nullptr;
  if (!m) {
    HandleClose(handleId, false);
    return -20;
  }
  Handle_t* h = m_Context_Manager->findHandle(handleId);
  if (!h) {
    m->m_statusLock.unlock();
    m->freeForUse();
    HandleClose(handleId, false);
    return -21;
  }
  // The first handle connected becomes the context's own. A handle still marked with another
  // context's id is only reported; its mark is then overwritten.
  if (!contextHandleId) {
    contextHandleId = handleId;
    if (h->Context_id && h->Context_id != m_id) {
      char text[160];
      snprintf(text, sizeof text, "CTX %10p HND: %10p tinha ctxid %llu != %llu", (void*)this, (void*)h,
               (unsigned long long)h->Context_id, (unsigned long long)m_id);
      OS_PrintError(0, __FILE__, __LINE__, text);
    }
    h->Context_id = m_id;
  }
  m->type = M_SOCKET_CONNECT;
  m->Handle_id = handleId;
  m->IoResult = 0;
  m->NumberOfBytesTransferred = 0;
  if (h->type == H_IS_SOCKET) {
    Socket_Connect_Param_t p{host, static_cast<int32_t>(portOrSize)};
    memcpy(m->data, &p, sizeof p);
    if (isLogMessageOn())
      log(__FILE__, __LINE__, "TCP connection request to (%s:%d), handle(%llu)", host ? host : "",
          (int)portOrSize, (unsigned long long)handleId);
  } else {
    // Layout of the IPC request: bytes 0 to 7 hold the size, raised to at least
    // DEFAULT_BUFFER_SIZE, byte 8 holds '1' or '0' for useFile, and the zero-terminated name
    // starts at byte 9. A name longer than DEFAULT_BUFFER_SIZE - 10 characters is cut.
    uint64_t size = portOrSize < DEFAULT_BUFFER_SIZE ? DEFAULT_BUFFER_SIZE : portOrSize;
    memcpy(m->data, &size, 8);
    m->data[8] = useFile ? '1' : '0';
    snprintf(m->data + 9, DEFAULT_BUFFER_SIZE - 9, "%s", host ? host : "");
    if (isLogMessageOn())
      log(__FILE__, __LINE__, "IPC connection request to (%s), handle(%llu)", host ? host : "",
          (unsigned long long)handleId);
  }
  h->setSideForLogicalProtocols(false);
  int r = MessageSend(m, h);
  // After a failed send the message has already been given back by MessageSend, so only the lock
  // is left to release here; freeing it again would return it twice.
  m->m_statusLock.unlock();
  if (r != 0) HandleClose(handleId, false);
  return r;
}

// A handle that is not found has no stack to ask, so the null pointer goes on to
// HandleExecuteRead, which turns it into an error code.
int Context_t::HandleRead(unsigned long handleId, unsigned long size) {
  Handle_t* h = lookHandle(handleId, true);
  if (h && h->logicalProtocols()) return h->logicalProtocols()->HandleRead(size, nullptr);
  return HandleExecuteRead(h, size);
}

int Context_t::HandleWrite(unsigned long handleId, const char* data, unsigned long size) {
  Handle_t* h = lookHandle(handleId, true);
  if (h && h->logicalProtocols()) return h->logicalProtocols()->HandleWrite(data, size, nullptr);
  return HandleExecuteWrite(h, data, size);
}

int Context_t::HandleExecuteRead(Handle_t* h, unsigned long size) {
  unsigned long id = 0;
  return HandleExecuteRead(h, &id, size);
}

int Context_t::HandleExecuteWrite(Handle_t* h, const char* data, unsigned long size) {
  unsigned long id = 0;
  return HandleExecuteWrite(h, &id, data, size);
}

// Returns -1 without a pool, -2 without a handle, -3 without a message, and otherwise the result
// of the send. The message is taken with room for size bytes.
int Context_t::HandleExecuteRead(Handle_t* h, unsigned long* messageId, unsigned long size) {
  if (!m_MessagePool) return -1;
  if (!h) return -2;
  Message_t* m = m_MessagePool->getMessageLocked(size);
  if (!m) return -3;
  m->verbose(m_Context_Manager && m_Context_Manager->verbose());
  if (messageId) *messageId = m->m_id;
  m->type = M_READ;
  m->Handle_id = h->id;
  m->IoResult = 0;
  m->NumberOfBytesTransferred = 0;
  const int r = MessageSend(m, h);
  if (isLogMessageOn())
    logRequest(__FILE__, __LINE__, "Read", h->id, m->m_id, M_READ, r, size, nullptr);
  m->m_statusLock.unlock();
  return r;
}

int Context_t::HandleExecuteWrite(Handle_t* h, unsigned long* messageId, const char* data, unsigned long size) {
  if (!m_MessagePool) return -1;
  if (!h) return -2;
  // An id of 0 marks a handle that is not in use, so nothing may be written to it.
  if (h->id == 0) return -22;
  // Null data is accepted only together with size 0.
  if (size && !data) return -23;
  Message_t* m = m_MessagePool->getMessageLocked(size);
  if (!m) return -3;
  // A message taken again for no bytes keeps its last buffer and size, which
  // the send would put on the wire.
  if (size == 0) m->freeDataBuffer();
  if (messageId) *messageId = m->m_id;
  m->type = M_WRITE;
  m->Handle_id = h->id;
  m->IoResult = 0;
  m->NumberOfBytesTransferred = 0;
  // The bytes are copied into the message, so the caller may reuse its buffer as soon as this
  // method returns.
  if (size) memcpy(m->data, data, size);
  // Kept before the send, because a failed send gives the message back and the trace entry still
  // needs this id.
  const unsigned long long mid = m->m_id;
  const int r = MessageSend(m, h);
  if (isLogMessageOn()) logRequest(__FILE__, __LINE__, "Write", h->id, mid, M_WRITE, r, size, data);
  m->m_statusLock.unlock();
  return r;
}

// Marks the handle with this context and posts the message. On 0 the message is left to the
// handle; on any other result it has been given back here, and the caller must not free it. A null
// handle gives -11. The status lock is not touched and stays with the caller.
int Context_t::MessageSend(Message_t* m, Handle_t* h) {
  int r = -11;
  if (h) {
    h->Context_id = m_id;
    m->Context_Manager = m_Context_Manager;
    r = h->Post_Message(m);
    if (r == 0) return 0;
  }
  m->freeForUse();
  return r;
}

Message_t* Context_t::getMessageLocked(unsigned long size) {
  return m_MessagePool ? m_MessagePool->getMessageLocked(size) : nullptr;
}

// Returns true when the id was the context's own handle, which it then forgets. That answer does
// not depend on the close itself: with m_stackDepth at 1 and a handle that has protocols, the id
// is only queued, yet contextHandleId is already 0 and the result is true.
bool Context_t::HandleClose(unsigned long handleId, bool onExit) {
  Handle_t* h = m_Context_Manager ? m_Context_Manager->findHandleId(handleId) : nullptr;
  if (h) {
    // Only a stack that is running on this context must not lose its handle under it.
    if (onExit || !h->logicalProtocols() || m_stackDepth == 0) {
      if (isLogContextMessageOn()) log(__FILE__, __LINE__, "Close handle(%llu)", (unsigned long long)handleId);
      h->Close(false, true);
    } else {
      m_handlesToClose.push_back(handleId);
    }
  }
  // Without the test for 0, closing id 0 on a context that has no handle would match and report
  // true.
  if (handleId && handleId == contextHandleId) {
    contextHandleId = 0;
    return true;
  }
  return false;
}

int Context_t::getHostAddress(const sockaddr* addr, char* host, unsigned long sizeHost, char* port,
                              unsigned long sizePort) {
  if (host && sizeHost) host[0] = 0;
  if (port && sizePort) port[0] = 0;
  if (!addr) return -1;
  int p = 0;
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(addr);
    p = ntohs(a->sin_port);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(addr);
    p = ntohs(a->sin6_port);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
  }
  // Covers an address that was never filled in as well as a family other than IPv4 and IPv6, since
  // p then keeps its 0.
  if (p == 0) return -1;
  if (host && sizeHost) snprintf(host, sizeHost, "%s", text);
  if (port && sizePort) snprintf(port, sizePort, "%d", p);
  return 0;
}

int Context_t::getLocalHostAddress(unsigned long handleId, char* host, unsigned long sizeHost, char* port,
                                   unsigned long sizePort) {
  // Emptied here as well, because an unknown handle returns before getHostAddress could do it.
  if (host && sizeHost) host[0] = 0;
  if (port && sizePort) port[0] = 0;
  Handle_t* h = m_Context_Manager ? m_Context_Manager->findHandle(handleId) : nullptr;
  if (!h) return -1;
  return getHostAddress(&h->local_addr.sa, host, sizeHost, port, sizePort);
}

int Context_t::getRemoteHostAddress(unsigned long handleId, char* host, unsigned long sizeHost, char* port,
                                    unsigned long sizePort) {
  if (host && sizeHost) host[0] = 0;
  if (port && sizePort) port[0] = 0;
  Handle_t* h = m_Context_Manager ? m_Context_Manager->findHandle(handleId) : nullptr;
  if (!h) return -1;
  return getHostAddress(&h->remote_addr.sa, host, sizeHost, port, sizePort);
}

// The handle is checked before the value, so an unknown handle with a negative time reports the
// handle error. Zero seconds is passed on as a legal value.
int Context_t::HandleSetReceiveTimeout(unsigned long handleId, int seconds) {
  Handle_t* h = m_Context_Manager ? m_Context_Manager->findHandleToUse(handleId) : nullptr;
  if (!h) return KOV_ERR_INV_HANDLE;
  if (seconds < 0) return KOV_ERR_INV_TIMEOUT;
  h->setReceiveTimeout(this, seconds);
  return 0;
}
