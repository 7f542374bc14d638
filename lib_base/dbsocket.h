// tDBSocket: the socket interface over an IPv4 BSD socket (TCP, and UDP
// through the datagram calls). Waits use poll(), so descriptors of any
// number can be waited on. A listening socket is kept non-blocking once it
// listens: the accepts of many workers wait with poll and a worker that
// loses the race for a connection simply sees none (EAGAIN), without the
// descriptor's mode ever being switched under the others.
//
// Ownership: a socket returned by Accept/AcceptWT belongs to the caller.
// Destruction closes abortively (linger 0: the peer sees a reset).
#pragma once

#include <netinet/in.h>
#include <sys/select.h>

#include <atomic>

#include "lib_base/socket.h"
#include "lib_base/zixmem.h"

class tSocketAPI;

class tDBSocket : public tSocketBase {
 public:
  ZIX_CLASS_ALLOC(ZIX_Mem_tDBSocket)

  // An empty stream socket (no descriptor); the receiving object of Accept.
  tDBSocket();
  // A new socket for `addr` (host byte order) and `port`.
  tDBSocket(int family, unsigned addr, PT_PORT port, int _iType, int _iProto = 0);
  // A new socket for `srv`: dotted text or a host name (empty: this host).
  // An unresolvable name leaves the address 255.255.255.255.
  tDBSocket(int family, const char* srv, PT_PORT port, int _iType, int _iProto = 0);
  ~tDBSocket() override;

  int Handle() override { return theSocket; }
  void SetHandle(int h) override {
    theSocket = h;
    urgentSeen = false;
  }
  SOCKERR Reset() override;
  void SetLastError(SOCKERR err, const char*, unsigned) override { fLastError = err; }
  SOCKERR GetLastError() override { return fLastError; }
  void GetLastErrorStr(velmorix::tString& errStr) override;
  void SetBlocking(Bool onOff) override;
  Bool ShutDown(int how) override;
  Bool Close() override;
  Bool Listen(unsigned maxQ) override;
  Bool Bind() override;
  Bool GetName() override;
  void GetPeerIPStr(velmorix::tString& ret) override;
  void GetLocalIPStr(velmorix::tString& ret) override;
  Bool Connect() override;
  Bool SetSockOpt(int level, int optname, const char* optval, int optlen) override;
  Bool GetSockOpt(int level, int optname, char* optval, int* optlen) override;
  Bool IOCtlSocket(long cmd, unsigned* argp) override;
  tSocketBase* Accept() override;
  tSocketBase* AcceptWT(int tmo) override;
  Bool IsConnected() override;
  int SetBlockingMode(int mode) override;
  hostent* GetHostByAddr(int) override { return nullptr; }
  int Send(void* data, unsigned len, int flags) override;
  int Receive(void* data, unsigned len, int flags, int timeOut) override;
  int Receive(void* data, unsigned len) override { return Receive(data, len, 0, 0); }
  int ReceiveLine(char* data, int maxDataLen, int timeOut) override;
  Bool WaitForReceive(long secs, long uSecs, bool* fatal) override;
  Bool WaitForSend(long secs, long uSecs) override;
  int SendTo(sockaddr_in* pSA, void* data, unsigned len) override;
  int ReceiveFrom(sockaddr_in* pSA, void* data, unsigned len) override;
  PT_PORT GetPort() override { return ntohs(S_Addr.sin_port); }
  void GetIPStr(velmorix::tString& ret) override;
  msboolean GetHostAddress(velmorix::tString& ret) override;
  msboolean GetAddressFromName(const char* name, velmorix::tString& retAddr) override;
  int GetType() override { return iType; }
  void Initialize(Bool) override {}
  msboolean isConnectionSecure() override { return false; }

  // Take over address, type, descriptor and error of `tmp`, leaving it
  // without a descriptor; Move then deletes `tmp`.
  void Move(tDBSocket* tmp);
  void Copy(tDBSocket* tmp);

  const sockaddr_in& Address() const { return S_Addr; }

  // Descriptor count and set size derived from the open-file limit (at
  // least 16,000), computed once per process.
  static msint iNumHandles;
  static msint nFDSize;

 protected:
  // The object that receives an accepted connection (a tSSLSocket for a
  // TLS listener).
  virtual tDBSocket* NewAcceptObject() { return new tDBSocket(); }
  // Waits up to `ms` milliseconds (-1: no limit) for readability.
  // 1 ready, 0 time-out, -1 failure (*fatal set). A descriptor the system
  // reports invalid marks the object closed and counts as ready; urgent data
  // marks it ended for Receive.
  int WaitReadable(int ms, bool* fatal);
  // One accept on the listening descriptor into `into`; errno semantics.
  int AcceptInto(tDBSocket* into);
  // Accepts with the given wait; null when nothing was accepted.
  tSocketBase* AcceptWait(int tmoSeconds, bool dropOnEnd);

  msint iType = SOCK_STREAM;
  std::atomic<SOCKERR> fLastError{0};
  int theSocket = -1;
  // A wait saw urgent data: the connection counts as ended from then on.
  bool urgentSeen = false;
  sockaddr_in S_Addr{};

 private:
  void InitCommon();
  void Create(int family, int _iType, int _iProto);
};

// Counts a thread inside AcceptWT of `sock` for a scope (null: nothing).
class tAcceptWTCount {
 public:
  explicit tAcceptWTCount(tSocketBase* sock);
  ~tAcceptWTCount();
  tAcceptWTCount(const tAcceptWTCount&) = delete;
  tAcceptWTCount& operator=(const tAcceptWTCount&) = delete;

 private:
  tSocketBase* sock;
};

// Process-wide lock of the host lookups.
extern tCriticalSection crgethostbyname;

// Standard descriptor sets, for callers that still use select(): a
// descriptor the standard set cannot hold (1,024 and more) is not set.
void Set_Fd_Zero(fd_set* fds);
void Set_Fd_Sock(tSocketAPI* sock, fd_set* fds);

// Hex dump of a buffer to the console, 16 bytes a line, then an empty line.
void DumpBuffer(const unsigned char* buff, int size);

// "%d.%d.%d.%d" of an address in network order.
void msinet_ntoa(in_addr in, velmorix::tString& ret);

// First IPv4 address of `name` appended as dotted text to sIp (pass it
// empty); true when sIp is not empty afterwards.
unsigned char msgethostipv4byname(const char* name, velmorix::tString& sIp);

// First IPv4 address of `name` (network order) or false.
bool ResolveIPv4(const char* name, in_addr* out);
