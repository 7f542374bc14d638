/*
 * Opens, registers, connects and closes the TCP sockets behind the handles, and hands their
 * finished events to the contexts. A listener or client socket is created, made non-blocking and
 * put on its manager's epoll pool; messages are then posted through SocketConnect, SocketReceive
 * and SocketSend, and ProcMessage moves the handle's state on when they complete. Two process-wide
 * family settings decide between IPv4 and IPv6 for new sockets. Each descriptor a handle owns is
 * counted with addSocket and must be given back once with subSocket, whichever path closes it.
 */
#include "libraries/kov/source/kov/linux/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/message.h"
#include "libraries/kov/source/kov/os.h"

// Plain globals without a lock, read whenever a socket is made: a change reaches later sockets
// only, and those already open keep their family.
int IPV_familyServer = AF_INET;
int IPV_familyClient = AF_INET;

namespace {

// Exact match on one character: "6" gives AF_INET6 and "A" gives AF_UNSPEC, while an unset
// variable or other text gives AF_INET.
int familyFromText(const char* v) {
  if (v && strcmp(v, "6") == 0) return AF_INET6;
  if (v && strcmp(v, "A") == 0) return AF_UNSPEC;
  return AF_INET;
}

// Read once when the program starts.
struct FamiliesAtStart {
  // Both family variables have constant initial values, set before this constructor runs, so what
  // it stores is not overwritten afterwards.
  FamiliesAtStart() { SocketReadFamiliesFromEnvironment(); }
} familiesAtStart;

}  // namespace

// "A" is accepted for the client only. With IPV_FAMILY_SERVER=A the server setter receives
// AF_UNSPEC, reports an error and leaves the server on IPv4.
void SocketReadFamiliesFromEnvironment() {
  SocketSetFamilyServer(familyFromText(getenv("IPV_FAMILY_SERVER")));
  SocketSetFamilyClient(familyFromText(getenv("IPV_FAMILY_CLIENT")));
}

// A refused family still changes the setting: it falls back to AF_INET and returns false, so the
// variable holds AF_INET or AF_INET6 after each call.
bool SocketSetFamilyServer(int family) {
  if (family == AF_INET) {
    IPV_familyServer = AF_INET;
    return true;
  }
  if (family == AF_INET6) {
    IPV_familyServer = AF_INET6;
    std::cout << "Server IPv6 Family " << std::endl;
    return true;
  }
  IPV_familyServer = AF_INET;
  std::cerr << "Server IPv Family error" << std::endl;
  return false;
}

// Unlike the server setting this one may be AF_UNSPEC, which makes SocketConnect try IPv6 first
// and then IPv4.
bool SocketSetFamilyClient(int family) {
  if (family == AF_INET) {
    IPV_familyClient = AF_INET;
    return true;
  }
  if (family == AF_UNSPEC) {
    IPV_familyClient = AF_UNSPEC;
    std::cout << "Client IPv 4 or 6 Family " << std::endl;
    return true;
  }
  if (family == AF_INET6) {
    IPV_familyClient = AF_INET6;
    std::cout << "Client IPv6 Family " << std::endl;
    return true;
  }
  IPV_familyClient = AF_INET;
  std::cerr << "IPv Family error" << std::endl;
  return false;
}

// Fills addr for bind in the server's family. The buffer is a sockaddr_in6 in both cases because
// it is the larger one; addrLen tells how much of it counts, 28 bytes for IPv6 and 16 for IPv4. A
// null or empty ipAddress means all interfaces. result is written only on failure.
bool SocketFamilyBind(sockaddr_in6* addr, unsigned int& addrLen, const char* ipAddress, int port, int& result) {
  memset(addr, 0, sizeof *addr);
  const bool v6 = IPV_familyServer == AF_INET6;
  addrLen = v6 ? 28 : 16;
  if (v6) {
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons((uint16_t)port);
    if (ipAddress && *ipAddress) {
      const int r = inet_pton(AF_INET6, ipAddress, &addr->sin6_addr);
      if (r != 1) {
        result = errno ? errno : -7;
        KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "inet_pton ip: " << ipAddress << " ret: " << r << " errno: " << errno
                                         << " result: " << result;
        return false;
      }
    } else {
      addr->sin6_addr = in6addr_any;
    }
    return true;
  }
  // The IPv4 form is laid over the start of the same buffer, which the memset above has zeroed,
  // padding included.
  auto* a4 = reinterpret_cast<sockaddr_in*>(addr);
  a4->sin_family = AF_INET;
  a4->sin_port = htons((uint16_t)port);
  if (ipAddress && *ipAddress) {
    const in_addr_t v = inet_addr(ipAddress);
    if (v == INADDR_NONE) {
      result = errno;
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "inet_addr ip: " << ipAddress << " result: " << result;
      return false;
    }
    a4->sin_addr.s_addr = v;
  } else {
    a4->sin_addr.s_addr = 0;
  }
  return true;
}

// Copies at most 28 bytes, the size of out, so a longer address is cut rather than written past
// the end. Bytes of out beyond outLen keep their old content.
void SocketFamilyAddrIn(const sockaddr* addr, unsigned int addrLen, sockaddr_in6* out, unsigned int& outLen) {
  if (addrLen > sizeof *out) addrLen = sizeof *out;
  memcpy(out, addr, addrLen);
  outLen = addrLen;
}

void SocketFamilyPrint_address(const sockaddr* addr, unsigned int) {
  char text[INET6_ADDRSTRLEN];
  if (addr->sa_family == AF_INET6) {
    if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text))
      KOV_LOG(LEVEL_NORMAL, 'N', "SKT") << "IPv6 Address: " << text;
    else
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "inet_ntop failed";
  } else if (addr->sa_family == AF_INET) {
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text))
      KOV_LOG(LEVEL_NORMAL, 'N', "SKT") << "IPv4 Address: " << text;
    else
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "inet_ntop failed";
  }
}

// ---------------------------------------------------------------------------
// Building blocks

int CloseSkt(SOCKET& s, bool bShutdn, bool bClose, bool bInvSocket) {
  // An invalid socket counts as closed already, so a second call through the same variable does
  // nothing and returns 0.
  if (s == -1) return 0;
  int err = 0;
  if (bShutdn && shutdown(s, SHUT_RDWR) != 0) err = errno;
  // close runs even when shutdown failed, as it does with ENOTCONN on an unconnected socket. If
  // both fail, the error of close is the one returned.
  if (bClose && close(s) != 0) err = errno;
  // s is a reference, so the caller's own variable, often a handle's socket field, becomes -1 and
  // can't name a descriptor number the kernel has since given to another socket.
  if (bInvSocket) s = -1;
  return err;
}

// On failure the socket is closed and the caller's variable set to -1, and the same holds for
// NonBlockSocket and BindSocket. A caller that had counted the descriptor must then call subSocket
// itself. Net_Error is left alone on success.
int ReuseSocket(SOCKET& s, int& Net_Error) {
  int one = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    Net_Error = errno;
    CloseSkt(s, true, true, true);
    return Net_Error;
  }
  return 0;
}

int NonBlockSocket(SOCKET& s, int& Net_Error) {
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and
  // O_NONBLOCK is added. Edge-triggered events need it: a handler reads until EAGAIN, and a
  // blocking descriptor would hold its worker there.
  const int fl = fcntl(s, F_GETFL, 0);
  if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
    Net_Error = errno;
    CloseSkt(s, true, true, true);
    return Net_Error;
  }
  return 0;
}

int BindSocket(SOCKET& s, int& Net_Error, sockaddr_in6* ai_addr, socklen_t ai_addrlen) {
  if (bind(s, reinterpret_cast<sockaddr*>(ai_addr), ai_addrlen) != 0) {
    Net_Error = errno;
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "BindSocket skt: " << s << " errno: " << Net_Error;
    CloseSkt(s, true, true, true);
    return Net_Error;
  }
  return 0;
}

int TimeoutSocket(SOCKET& s, int& Net_Error, int tRec, int tSend) {
  // Milliseconds are split into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero
  // means no timeout to the kernel. Unlike the helpers above, a failure here leaves the socket
  // open.
  timeval r{tRec / 1000, (tRec % 1000) * 1000}, w{tSend / 1000, (tSend % 1000) * 1000};
  if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) {
    Net_Error = errno;
    return Net_Error;
  }
  return 0;
}

// Resolves the address and returns the first socket that can be created, and bound when _bind is
// set, or -1. nFamily goes both ways: in, a value other than AF_INET or AF_INET6 is replaced by
// the client setting; out, it is the family of the socket, or 0 if there is none. ai_addr receives
// the address used, so a caller passing _bind false can set options first and bind later.
SOCKET CreateBindSocket(uint32_t port, int& Net_Error, sockaddr_in6& ai_addr, socklen_t& ai_addrlen, bool _bind,
                        const char* host_address, int& nFamily) {
  Net_Error = 0;
  ai_addrlen = 28;
  memset(&ai_addr, 0, sizeof ai_addr);
  char portText[16];
  snprintf(portText, sizeof portText, "%u", port);
  if (nFamily != AF_INET && nFamily != AF_INET6) nFamily = IPV_familyClient;
  addrinfo hints{};
  hints.ai_family = nFamily;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (nFamily == AF_INET)
    hints.ai_flags = AI_ALL | AI_V4MAPPED | (_bind ? AI_PASSIVE : 0);
  else
    hints.ai_flags = AI_ALL | AI_CANONNAME | AI_PASSIVE;
  // Without a host the wildcard address is used. For AF_UNSPEC that is "::", which resolves to
  // IPv6, so the choice below then settles on AF_INET6.
  const char* host = (host_address && *host_address) ? host_address : (nFamily == AF_INET ? "0.0.0.0" : "::");
  addrinfo* res = nullptr;
  if (getaddrinfo(host, portText, &hints, &res) != 0) {
    Net_Error = errno ? errno : EINVAL;
    return -1;
  }
  int use = nFamily;
  // With both families allowed, one IPv6 result is enough to choose IPv6 for the whole list; the
  // IPv4 entries are then passed over.
  if (use == AF_UNSPEC) {
    use = AF_INET;
    for (addrinfo* p = res; p; p = p->ai_next)
      if (p->ai_family == AF_INET6) use = AF_INET6;
  }
  SOCKET s = -1;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != use) continue;
    nFamily = p->ai_family;
    s = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (s < 0) {
      Net_Error = errno;
      s = -1;
      continue;
    }
    unsigned int len = 0;
    SocketFamilyAddrIn(p->ai_addr, p->ai_addrlen, &ai_addr, len);
    ai_addrlen = len;
    if (!_bind) break;
    // BindSocket closes a socket it can't bind, so the loop goes on to the next address without
    // leaking the descriptor.
    if (BindSocket(s, Net_Error, &ai_addr, ai_addrlen) == 0) break;
    s = -1;
  }
  freeaddrinfo(res);
  if (s == -1) nFamily = 0;
  return s;
}

// ---------------------------------------------------------------------------
// Listening

static int createSocket(int& result, int& nFamily) {
  const int s = ::socket(IPV_familyServer, SOCK_STREAM | SOCK_CLOEXEC, 0);
  nFamily = IPV_familyServer;
  if (s < 0) {
    result = errno;
    nFamily = 0;
    return -1;
  }
  return s;
}

// Binds in the server's family but leaves closing to the caller on failure. With port 0 the kernel
// picks the port and result returns it; with a fixed port result stays untouched on success.
static bool bindSocket(SOCKET s, const char* ipAddress, int port, int& result) {
  int one = 1;
  // SO_REUSEADDR has to be set before bind to have effect; it lets a restarted server take its
  // port again while old connections are in TIME_WAIT.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    result = errno;
    return false;
  }
  if (IPV_familyServer == AF_INET6) {
    int zero = 0;
    // Turning V6ONLY off lets the one IPv6 listener take IPv4 clients too, seen as mapped
    // addresses. It can't be changed after bind.
    if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) {
      perror("setsockopt failed");
      result = errno;
      return false;
    }
  }
  sockaddr_in6 addr;
  unsigned int len = 0;
  if (!SocketFamilyBind(&addr, len, ipAddress, port, result)) return false;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    result = errno;
    return false;
  }
  if (port == 0) {
    sockaddr_in6 got{};
    socklen_t gl = sizeof got;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&got), &gl) != 0) {
      result = errno;
      return false;
    }
    result = ntohs(got.sin6_port);  // sin_port sits at the same offset
  }
  return true;
}

// Takes the descriptor by value and closes it on failure, so the caller still holds the old number
// and must invalidate it itself.
static bool setNonBlocking(int fd, int& result) {
  const int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
    result = errno;
    close(fd);
    return false;
  }
  return true;
}

// Opens a manager's listener from nothing: handle, socket, bind, registration, listen, context,
// first accepts. result carries an error code on failure; on success it is the chosen port if port
// was 0. The handle becomes the manager's listener only after every step has worked.
bool SocketOpenAndListen(Context_Manager_t* cm, const char* ipAddress, int port, int& result, char ctxType,
                         Logical_Protocols_Parms* lpp) {
  Handle_t* h = cm->getHandleToUse(H_SOCKET_LISTEN, H_IS_SOCKET);
  if (!h) {
    result = -1;
    return false;
  }
  int family = 0;
  SOCKET s = createSocket(result, family);
  if (s < 0) {
    h->Close(false, true);
    return false;
  }
  h->setSocket(s, family);
  addSocket("SKT", __LINE__, cm->handlePool());
  if (!bindSocket(s, ipAddress, port, result)) {
    h->Close(false, true);
    return false;
  }
  // result is shared between the port and the error codes, so the port is kept aside here. Asked
  // for port 0 and given 40123, the function ends with result 40123.
  const int chosen = port == 0 ? result : 0;
  if (!setNonBlocking(s, result)) {
    // The descriptor is already closed, so the handle is made to forget it before Close runs, and
    // its count is given back here.
    h->setSocketInv();
    subSocket();
    h->Close(false, true);
    return false;
  }
  h->tp_io = CreateThreadpoolIo(s, nullptr, cm, glbThreadPoolEnv()->threadPoolCallBackEnviron);
  if (!h->tp_io) {
    result = errno;
    h->Close(false, true);
    return false;
  }
  bool ok = false;
  if (listen(s, 128) != 0) {
    result = errno;
  } else {
    h->logicalProtocolsParms(lpp);
    if (!cm->newContext(h, ctxType))
      result = ENGINE_OPEN_SOCKET;
    else if (kovStartListening(cm, h, false, ctxType) != 0)
      result = ENGINE_ADD_CLIENT;
    else
      ok = true;
  }
  if (!ok) {
    // Give back what was taken: the listener's context, registration and socket.
    if (Context_t* ctx = cm->findContext(h->Context_id)) ctx->Close();
    // The handle goes last, because its Context_id was needed to find the context.
    h->Close(false, true);
    return false;
  }
  if (port == 0) result = chosen;
  cm->setListener(h);
  return true;
}

// Prepares a handle in one of three ways, by hstate. H_SOCKET_LISTEN makes a new socket, binds it
// and listens. H_SOCKET_ACCEPTING and H_SOCKET_ACCEPT use the descriptor passed in skt: the first
// only borrows the listener's, the second owns an accepted connection. Other states make a client
// socket. A null handle is replaced by one taken from the manager, which the caller receives
// through the reference.
bool SocketOpenAndListenInt(Handle_t*& handle, Context_Manager_t* cm, const char* host_name, int port, int& err,
                            Handle_State_e hstate, SOCKET skt, int family, char ctxType, Logical_Protocols_Parms* lpp) {
  const bool listenMode = hstate == H_SOCKET_LISTEN;
  const bool accepting = hstate == H_SOCKET_ACCEPTING;
  const bool noNewSocket = accepting || hstate == H_SOCKET_ACCEPT;
  if (!handle) {
    handle = cm->getHandleToUse(hstate, H_IS_SOCKET);
    if (!handle) {
      err = -2;
      return false;
    }
  }
  Handle_t* h = handle;
  h->logicalProtocolsParms(lpp);
  sockaddr_in6 addr{};
  socklen_t addrLen = sizeof addr;
  if (noNewSocket) {
    h->setSocket(skt, family);
    // This mark makes SocketClose leave the descriptor open. A borrowed descriptor is not counted
    // either, as the listener has counted it already.
    h->sharesListenSocket = accepting;
    if (hstate == H_SOCKET_ACCEPT && skt != -1) addSocket("SKT", __LINE__, cm->handlePool());
  } else {
    KOV_LOG(LEVEL_NORMAL, 'N', "SKT") << "SERVER CLIENT AQUI 1X";
    int fam = family;
    // A listener is left unbound here, since SO_REUSEADDR must come before its bind; the address
    // is kept in addr for BindSocket further down.
    SOCKET s = CreateBindSocket((uint32_t)port, err, addr, addrLen, !listenMode, host_name, fam);
    h->setSocket(s, fam);
    KOV_LOG(LEVEL_NORMAL, 'N', "SKT") << "SERVER CLIENT AQUI 1X - CRIADO O HANDLE skt: " << s << " family: " << fam;
    if (s != -1) addSocket("SKT", __LINE__, cm->handlePool());
  }
  if (h->socket == -1) {
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << err << " in CreateBindSocket";
    printUsageSocket("SKT", __LINE__, cm->handlePool(), 100);
    if (hstate == H_SOCKET_ACCEPT) h->Close(false, true);
    return false;
  }
  // An acceptor's descriptor is the listener's and had these options set when it was opened. A
  // failing helper would also close it under the listener.
  if (!accepting) {
    if (ReuseSocket(h->socket, err) != 0) {
      h->setSocketInv();
      subSocket();
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << err << " in ReuseSocket";
      return false;
    }
    if (NonBlockSocket(h->socket, err) != 0) {
      h->setSocketInv();
      subSocket();
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << err << " in NonBlockSocket";
      return false;
    }
  }
  if (listenMode && BindSocket(h->socket, err, &addr, addrLen) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << err << " in BindSocket";
    return false;
  }
  // A handle that already has a registration keeps it and only points it at the new descriptor.
  if (!h->tp_io)
    h->tp_io = CreateThreadpoolIo(h->socket, nullptr, cm, glbThreadPoolEnv()->threadPoolCallBackEnviron);
  else
    h->tp_io->socket = h->socket;
  if (!h->tp_io) {
    err = errno;
    h->Close(false, true);
    return false;
  }
  // Connections and client sockets are finished here. An acceptor's registration is not started,
  // as it waits through its listener's instance.
  if (!listenMode) {
    if (!accepting) StartThreadpoolIo(h->tp_io);
    return true;
  }
  if (listen(h->socket, 128) != 0) {
    err = errno;
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << err << " in function listen";
    CancelThreadpoolIo(h->tp_io);
    h->Close(false, true);
    return false;
  }
  if (!cm->newContext(h, ctxType)) {
    pelum_errno = err = ENGINE_OPEN_SOCKET;
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error, in function newContext";
    h->Close(false, true);
    return false;
  }
  if (int r = kovStartListening(cm, h, false, ctxType)) {
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << r << " in function kovStartListening";
    CancelThreadpoolIo(h->tp_io);
    h->Close(false, true);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Client side

bool SocketCreateThreadPoolIO(Handle_t* handle, bool boundSocket, int& wsaError, void* callbackParam) {
  if (!handle || handle->type != H_IS_SOCKET || handle->socket == -1) return false;
  if (boundSocket) {
    if (ReuseSocket(handle->socket, wsaError) != 0) {
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << wsaError << " in ReuseSocket";
      return false;
    }
    if (NonBlockSocket(handle->socket, wsaError) != 0) {
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << wsaError << " in NonBlockSocket";
      return false;
    }
  }
  handle->tp_io = CreateThreadpoolIo(handle->socket, nullptr, callbackParam, glbThreadPoolEnv()->threadPoolCallBackEnviron);
  if (!handle->tp_io) wsaError = errno;
  return true;
}

// Gives the handle a new, counted and registered socket. nFamily is the wanted family going in and
// the family obtained coming out. A failure without an error code is returned as -1, so it can't
// pass for success.
int SocketCreate(Handle_t* handle, bool bind, const char* host_address, int portToBind, Context_Manager_t* cm,
                 int& nFamily) {
  int err = 0;
  sockaddr_in6 addr{};
  socklen_t len = sizeof addr;
  SOCKET s = CreateBindSocket((uint32_t)portToBind, err, addr, len, bind, host_address, nFamily);
  if (s == -1) {
    handle->Close(false, true);
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << err << " in CreateBindSocket";
    printUsageSocket("SKT", __LINE__, cm ? cm->handlePool() : nullptr, 100);
    return err ? err : -1;
  }
  handle->setSocket(s, nFamily);
  addSocket("SKT", __LINE__, cm ? cm->handlePool() : nullptr);
  if (!SocketCreateThreadPoolIO(handle, true, err, cm)) {
    // -1 here means an option helper closed the descriptor after it was counted above, so the
    // count is given back now.
    if (handle->socket == -1) subSocket();
    handle->Close(false, true);
    return err ? err : -1;
  }
  return err;
}

// Starts the connect described by the Socket_Connect_Param_t in m->data. The handle must already
// have a socket and a registration, but the socket is replaced when the resolved address is of
// another family.
int SocketConnect(Message_t* m) {
  Handle_t* h = m->Context_Manager ? m->Context_Manager->findHandle(m->Handle_id) : nullptr;
  if (!h || h->type != H_IS_SOCKET || h->socket == -1 || !h->tp_io) {
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "SocketConnect INV SKT HNDID: " << m->Handle_id << " SKT: " << (void*)h;
    return -1;
  }
  if (!m->data || m->data_size == 0) {
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "SocketConnect param NULL HNDID: " << m->Handle_id << " SKT: " << (void*)h
                                     << " skt: " << h->socket;
    return -1;
  }
  Socket_Connect_Param_t param;
  // Only the structure is copied: host_adress still points at the caller's string, which must live
  // until the name is resolved below.
  memcpy(&param, m->data, sizeof param);
  char portText[16];
  snprintf(portText, sizeof portText, "%d", param.tcp_port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = IPV_familyClient == AF_INET ? (AI_ALL | AI_V4MAPPED) : (AI_ALL | AI_CANONNAME | AI_PASSIVE);
  // -1 ends the list. A fixed family fills one place; AF_UNSPEC fills both, IPv6 before IPv4.
  int families[2] = {IPV_familyClient, -1};
  if (IPV_familyClient == AF_UNSPEC) {
    families[0] = AF_INET6;
    families[1] = AF_INET;
  } else if (IPV_familyClient != AF_INET && IPV_familyClient != AF_INET6) {
    KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "Invalid family " << IPV_familyClient;
  }
  int err = 0;
  for (int f : families) {
    if (f == -1) break;
    hints.ai_family = f;
    addrinfo* res = nullptr;
    const int g = getaddrinfo(param.host_adress ? param.host_adress : "", portText, &hints, &res);
    if (g != 0) {
      // glibc's resolver errors are negative, so subtracting moves them above the base:
      // EAI_NONAME, -2, becomes the base plus 2 and can't be mistaken for an errno value.
      err = KOV_RESULT_RESOLVER_BASE - g;
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "SocketConnect erro " << err << " em getaddrinfo family: " << f;
      return err;
    }
    bool anyOfFamily = false;
    err = 0;
    // The walk ends at the first connect that fails, because err is then no longer 0; entries of
    // another family are skipped without counting as a try.
    for (addrinfo* p = res; p && err == 0; p = p->ai_next) {
      if (p->ai_family != f) continue;
      anyOfFamily = true;
      // A socket can't change its family, so the old one is closed with its registration and
      // count, and a new one is bound to port 0, which lets the kernel choose the local port.
      if (h->socketFamily != p->ai_family) {
        SocketClose(h);
        int fam = p->ai_family;
        h->type = H_IS_SOCKET;
        err = SocketCreate(h, true, nullptr, 0, m->Context_Manager, fam);
        if (h->socket == -1) {
          KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "Fail to create socket. family: " << fam << " err: " << err;
          freeaddrinfo(res);
          h->Close(false, true);
          return err ? err : -1;
        }
        err = 0;
      }
      StartThreadpoolIo(h->tp_io);
      sockaddr_in6 addr{};
      unsigned int len = 0;
      SocketFamilyAddrIn(p->ai_addr, p->ai_addrlen, &addr, len);
      h->isConnecting = true;
      const int r = kovStartWatchingConnectEvent(m, h->tp_io, &addr, len, &param);
      h->isConnecting = false;
      if (r == 0) break;
      err = r;
    }
    freeaddrinfo(res);
    if (!anyOfFamily) continue;
    // With AF_UNSPEC an error on IPv6 goes on to the IPv4 round; with a fixed family the result is
    // final.
    if (err == 0 || IPV_familyClient != AF_UNSPEC) return err;
    KOV_LOG(LEVEL_NORMAL, 'N', "SKT") << "SocketConnect erro " << err << " family: " << f;
    KOV_LOG(LEVEL_DEBUG, 'D', "SKT") << "SocketConnect erro " << err << " family: " << f;
  }
  if (err) KOV_LOG(LEVEL_DEBUG, 'D', "SKT") << "SocketConnect erro " << err;
  return err;
}

// Finds the handle a read or write is posted on, with known passed along to the lookup. Null means
// the handle is gone or has no open, registered socket, and the callers then return -1 without
// touching any state.
static Handle_t* postedHandle(Message_t* m, Handle_t* known) {
  Handle_t* h = m->Context_Manager ? m->Context_Manager->findHandleAgain(m->Handle_id, known) : nullptr;
  if (!h || h->type != H_IS_SOCKET || h->socket == -1 || !h->tp_io) return nullptr;
  return h;
}

int SocketReceive(Message_t* m, Handle_t* known) {
  Handle_t* h = postedHandle(m, known);
  if (!h) return -1;
  // State and flag are set before the post, because the event may complete on a worker before the
  // call returns, and ProcMessage expects H_WORKING and clears the flag.
  h->state = H_WORKING;
  h->receiving = true;
  h->setAccess();
  const int r = restartWatchingReceiveEvent(m, h);
  if (r) KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "error " << r << " in function kovStartReceivingInt";
  return r;
}

int SocketSend(Message_t* m, Handle_t* known) {
  Handle_t* h = postedHandle(m, known);
  if (!h) return -1;
  h->state = H_WORKING;
  h->sending = true;
  h->setAccess();
  // A send asked for by a dispatch is tried by its own worker first.
  if (kovRunOnThisWorker(m, h->tp_io, EPOLLOUT)) return 0;
  return restartWatchingSendEvent(m, h->tp_io);
}

// Closes a handle's socket and drops its registration. A handle with no socket or no registration
// is left as it is, so calling it twice does no harm to the socket count.
void SocketClose(Handle_t* h) {
  if (!h || h->type != H_IS_SOCKET || !h->tp_io || h->socket == -1) return;
  if (h->sharesListenSocket) {
    // The listening descriptor belongs to the listener: forget it only.
    CloseThreadpoolIo(h->tp_io);
    h->tp_io = nullptr;
    h->setSocketInv();
    h->sharesListenSocket = false;
    return;
  }
  // Cancelled while the descriptor is still open: after close its number may belong to another
  // socket.
  CancelThreadpoolIo(h->tp_io);
  if (h->lingerTimeout) {
    // The value is in seconds: with 5, close may wait up to five seconds for unsent data. Zero
    // leaves the system's default behaviour.
    linger l{1, h->lingerTimeout};
    setsockopt(h->socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  h->tLastAccess = 0;
  CloseSkt(h->socket, true, true, true);
  CloseThreadpoolIo(h->tp_io);
  h->setSocketInv();
  subSocket();
  h->tp_io = nullptr;
}

// ---------------------------------------------------------------------------
// Completion

bool isValidEvent(Message_t* m, Context_Manager_t* cm, Context_t* ctx, Handle_t* h) {
  if (!ctx) return false;
  if (!m || !cm || !h || cm->isStopped()) {
    ctx->status = CS_IDLE;
    return false;
  }
  return ctx->status != CS_FREE;
}

// Advances the handle's state for a completed message and then lets the context evaluate it. An
// event that isValidEvent refuses ends here, without evaluation.
void ProcMessage(Message_t* m, Context_Manager_t* cm, Context_t* ctx, Handle_t* h) {
  if (!isValidEvent(m, cm, ctx, h)) return;
  switch (h->state) {
    case H_SOCKET_ACCEPTING:
      h->state = H_SOCKET_ACCEPT;
      h->allocateLogicalProtocols(ctx);
      // True marks the accepting side of the connection; the connecting side below passes false.
      h->setSideForLogicalProtocols(true);
      break;
    case H_SOCKET_CONNECTING:
      h->state = H_SOCKET_CONNECT;
      h->allocateLogicalProtocols(ctx);
      h->setSideForLogicalProtocols(false);
      break;
    case H_WORKING:
      if (m->type == M_READ) h->receiving = false;
      if (m->type == M_WRITE) h->sending = false;
      // A read and a write may be pending together. If the write completes first, sending is
      // cleared but receiving keeps the handle in H_WORKING, and it turns H_IDLE only when the
      // read completes too.
      if (!h->receiving && !h->sending) h->state = H_IDLE;
      break;
    default:
      KOV_LOG(LEVEL_ERROR, 'E', "SKT") << "ctx=" << (void*)ctx << ": handle_state " << (int)h->state << " unknown";
  }
  // Reached from the unknown state as well: that case is logged, and the message is still
  // evaluated.
  Context_Manager_t::verifyExecution(ctx, ctx->evaluate(m));
}
