// The socket interface of the system. Every network connection reads and
// writes through a tSocketBase: tDBSocket (dbsocket.h) over an IPv4 socket,
// tSSLSocket (sslsocket.h) switching to TLS once its handshake ran, and
// tSocketAPI (socketapi.h), a facade forwarding to another socket.
//
// Operations answer booleans, counts or null and keep the system error
// number as the socket's last error. A descriptor of 0 is a valid socket;
// only -1 means "none". A socket is used by one thread at a time, except a
// listening socket, which many workers may accept on at once.
#pragma once

#include <netinet/in.h>

#include <atomic>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

struct hostent;

typedef msint SOCKERR;    // system error number, 0 = none
typedef msuint16 PT_PORT;  // port in host byte order

// Result codes of the name and address operations.
enum {
  UTE_SUCCESS = 0,
  UTE_ERROR = 1,
  UTE_NAME_LOOKUP_FAILED = 7,
  UTE_BUFFER_TOO_SHORT = 35
};

class tSocketBase {
 public:
  tSocketBase() = default;
  virtual ~tSocketBase() = default;
  tSocketBase(const tSocketBase&) = delete;
  tSocketBase& operator=(const tSocketBase&) = delete;

  // Whether a TLS session runs on the socket (its reads go through it).
  virtual bool TlsStarted() const { return false; }

  // Threads currently inside AcceptWT on this socket.
  msint QtdAcceptWT();
  // Set by the owner of a listening socket when it shuts the listener down:
  // from then on AcceptWT drops what it accepts and returns null.
  void SetSocketEnd(msint v) { socketEnd.store(v); }
  msint GetSocketEnd() const { return socketEnd.load(); }

  virtual int Handle() = 0;
  virtual void SetHandle(int h) = 0;
  virtual SOCKERR Reset() = 0;
  virtual void SetLastError(SOCKERR err, const char* file, unsigned line) = 0;
  virtual SOCKERR GetLastError() = 0;
  virtual void GetLastErrorStr(velmorix::tString& errStr) = 0;
  virtual void SetBlocking(Bool onOff) = 0;
  virtual Bool ShutDown(int how) = 0;
  virtual Bool Close() = 0;
  virtual Bool Listen(unsigned maxQ) = 0;
  virtual Bool Bind() = 0;
  virtual Bool GetName() = 0;
  virtual void GetPeerIPStr(velmorix::tString& ret) = 0;
  virtual void GetLocalIPStr(velmorix::tString& ret) = 0;
  virtual Bool Connect() = 0;
  virtual Bool SetSockOpt(int level, int optname, const char* optval, int optlen) = 0;
  virtual Bool GetSockOpt(int level, int optname, char* optval, int* optlen) = 0;
  virtual Bool IOCtlSocket(long cmd, unsigned* argp) = 0;
  // The returned socket belongs to the caller.
  virtual tSocketBase* Accept() = 0;
  // tmo 0: waits until a connection arrives (or the listener ends); above 0:
  // waits up to tmo seconds. Null when nothing was accepted.
  virtual tSocketBase* AcceptWT(int tmo) = 0;
  virtual Bool IsConnected() = 0;
  virtual int SetBlockingMode(int mode) = 0;
  virtual hostent* GetHostByAddr(int type) = 0;
  virtual int Send(void* data, unsigned len, int flags) = 0;
  // timeOut in seconds; 0 or less does not wait before the single read.
  // Bytes read; 0 when the peer closed or the connection broke; -1 when the
  // read failed otherwise, with MSG_DONTWAIT and GetLastError() EAGAIN when
  // nothing was there yet.
  virtual int Receive(void* data, unsigned len, int flags, int timeOut) = 0;
  virtual int Receive(void* data, unsigned len) { return Receive(data, len, 0, 0); }
  virtual int ReceiveLine(char* data, int maxDataLen, int timeOut) = 0;
  virtual Bool WaitForReceive(long secs, long uSecs, bool* fatal) = 0;
  virtual Bool WaitForSend(long secs, long uSecs) = 0;
  virtual int SendTo(sockaddr_in* pSA, void* data, unsigned len) = 0;
  virtual int ReceiveFrom(sockaddr_in* pSA, void* data, unsigned len) = 0;
  virtual PT_PORT GetPort() = 0;
  virtual void GetIPStr(velmorix::tString& ret) = 0;
  virtual msboolean GetHostAddress(velmorix::tString& ret) = 0;
  virtual msboolean GetAddressFromName(const char* name, velmorix::tString& retAddr) = 0;
  virtual int GetType() = 0;
  virtual void Initialize(Bool) = 0;
  virtual msboolean isConnectionSecure() = 0;

 protected:
  tCriticalSection crSecWT;
  msint AcceptWTUse = 0;
  std::atomic<msint> socketEnd{0};

  friend class tAcceptWTCount;
};

// Reads a line through `sock`'s own Receive: up to maxDataLen - 1 bytes, a
// carriage return plus line feed ends it; the buffer is always terminated.
int ReceiveLineThrough(tSocketBase& sock, char* data, int maxDataLen, int timeOut);
