/*
 * Forwards socket operations to the wrapped socket FSockBase, so that a derived class can act as a
 * socket and override single operations. Calls reach it through Base(), which catches a facade
 * that has no socket yet. Two methods differ: ReceiveLine reads through the facade itself, and
 * isConnectionSecure accepts a missing socket. Results and error numbers come back unchanged from
 * the wrapped socket.
 */
#include "lib_base/socketapi.h"

#include "lib_base/zixassert.h"

// FDelSock decides ownership: when it is false, the wrapped socket outlives the facade and someone
// else must delete it. Derived destructors run before this one, so they can still use the socket.
tSocketAPI::~tSocketAPI() {
  if (FDelSock) delete FSockBase;
  FSockBase = nullptr;
}

tSocketBase* tSocketAPI::Base() {
  // The one check for a missing socket, which spares each forwarder its own null test.
  if (!FSockBase) ZIXFAIL("socket facade used without a socket");
  return FSockBase;
}

int tSocketAPI::Handle() { return Base()->Handle(); }
void tSocketAPI::SetHandle(int h) { Base()->SetHandle(h); }
SOCKERR tSocketAPI::Reset() { return Base()->Reset(); }
void tSocketAPI::SetLastError(SOCKERR err, const char* file, unsigned line) { Base()->SetLastError(err, file, line); }
SOCKERR tSocketAPI::GetLastError() { return Base()->GetLastError(); }
void tSocketAPI::GetLastErrorStr(velmorix::tString& errStr) { Base()->GetLastErrorStr(errStr); }
void tSocketAPI::SetBlocking(Bool onOff) { Base()->SetBlocking(onOff); }
Bool tSocketAPI::ShutDown(int how) { return Base()->ShutDown(how); }
Bool tSocketAPI::Close() { return Base()->Close(); }
Bool tSocketAPI::Listen(unsigned maxQ) { return Base()->Listen(maxQ); }
Bool tSocketAPI::Bind() { return Base()->Bind(); }
Bool tSocketAPI::GetName() { return Base()->GetName(); }
void tSocketAPI::GetPeerIPStr(velmorix::tString& ret) { Base()->GetPeerIPStr(ret); }
void tSocketAPI::GetLocalIPStr(velmorix::tString& ret) { Base()->GetLocalIPStr(ret); }
Bool tSocketAPI::Connect() { return Base()->Connect(); }
Bool tSocketAPI::SetSockOpt(int level, int optname, const char* optval, int optlen) { return Base()->SetSockOpt(level, optname, optval, optlen); }
Bool tSocketAPI::GetSockOpt(int level, int optname, char* optval, int* optlen) { return Base()->GetSockOpt(level, optname, optval, optlen); }
Bool tSocketAPI::IOCtlSocket(long cmd, unsigned* argp) { return Base()->IOCtlSocket(cmd, argp); }
// The accepted socket goes straight to the caller; the facade neither keeps nor wraps it.
tSocketBase* tSocketAPI::Accept() { return Base()->Accept(); }
tSocketBase* tSocketAPI::AcceptWT(int tmo) { return Base()->AcceptWT(tmo); }
Bool tSocketAPI::IsConnected() { return Base()->IsConnected(); }
int tSocketAPI::SetBlockingMode(int mode) { return Base()->SetBlockingMode(mode); }
hostent* tSocketAPI::GetHostByAddr(int type) { return Base()->GetHostByAddr(type); }
int tSocketAPI::Send(void* data, unsigned len, int flags) { return Base()->Send(data, len, flags); }
int tSocketAPI::Receive(void* data, unsigned len, int flags, int timeOut) { return Base()->Receive(data, len, flags, timeOut); }
Bool tSocketAPI::WaitForReceive(long secs, long uSecs, bool* fatal) { return Base()->WaitForReceive(secs, uSecs, fatal); }
Bool tSocketAPI::WaitForSend(long secs, long uSecs) { return Base()->WaitForSend(secs, uSecs); }
int tSocketAPI::SendTo(sockaddr_in* pSA, void* data, unsigned len) { return Base()->SendTo(pSA, data, len); }
int tSocketAPI::ReceiveFrom(sockaddr_in* pSA, void* data, unsigned len) { return Base()->ReceiveFrom(pSA, data, len); }
PT_PORT tSocketAPI::GetPort() { return Base()->GetPort(); }
void tSocketAPI::GetIPStr(velmorix::tString& ret) { Base()->GetIPStr(ret); }
msboolean tSocketAPI::GetHostAddress(velmorix::tString& ret) { return Base()->GetHostAddress(ret); }
msboolean tSocketAPI::GetAddressFromName(const char* name, velmorix::tString& retAddr) { return Base()->GetAddressFromName(name, retAddr); }
int tSocketAPI::GetType() { return Base()->GetType(); }
void tSocketAPI::Initialize(Bool on) { Base()->Initialize(on); }

int tSocketAPI::ReceiveLine(char* data, int maxDataLen, int timeOut) {
  // Passing *this rather than the wrapped socket sends each byte through the facade's own virtual
  // Receive, so an override there also sees line reads. timeOut applies to single bytes, not to
  // the whole line, so a slow peer can take longer in total.
  return ReceiveLineThrough(*this, data, maxDataLen, timeOut);
}

// Tests FSockBase directly, so the question can be asked before a socket is set; the answer is
// then false.
msboolean tSocketAPI::isConnectionSecure() { return FSockBase && FSockBase->isConnectionSecure(); }
