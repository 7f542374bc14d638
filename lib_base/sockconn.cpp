/*
 * Serves one accepted connection: time-outs, buffer sizes, sending of texts and lines, draining of
 * input, and name or address look-ups. Init comes first, because it hands over the socket that the
 * other socket calls go through. Text passes from SendAsLine to the text form of Send and on to
 * the raw form. Look-up results leave through CopyOut and the virtual OnError, where a derived
 * class can replace the code. BoundReads remembers its answer until Init or SetBlockingMode resets
 * it.
 */
#include "lib_base/sockconn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "lib_base/dbsocket.h"
#include "lib_base/zixmem.h"

namespace {

const int kDrainChunk = 10240;

// Reverse look-up of a dotted IPv4 address; false when no name is known.
bool NameOfAddress(const char* address, char* host, size_t n) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (!address || !inet_aton(address, &sa.sin_addr)) return false;
  // Without NI_NAMEREQD an unknown host would come back as its numeric address and pass for a
  // name.
  return getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, n, nullptr, 0,
                     NI_NAMEREQD) == 0;
}

}  // namespace

void tSockConn::Init(tSocketBase* accepted, tSockServer* server) {
  SetBaseSock(accepted, true);
  m_readsBound = 0;  // a new socket is asked again
  m_winsockclass_this = server;
  SetSendTimeOut(30000);
  SetReceiveTimeOut(30000);
  m_maxSend = GetMaxSend();
}

msuint tSockConn::Execute() {
  OnConnect();
  return 0;
}

void tSockConn::OnConnect() { Send("Connect Successful ... Now Disconnecting.", -1, 0); }

void tSockConn::OnMaxConnect() {
  char buf[kDrainChunk];
  // A peer whose connection closes or fails before it sends anything gets no reply.
  if (Receive(buf, sizeof buf, 0, 0) > 0) Send("Too Many Connections, Please Try Later.", -1, 0);
}

void tSockConn::Terminate(bool force) {
  if (!Terminated()) tThreadBase::Terminate(force);
}

int tSockConn::Send(void* data, unsigned len, int flags) { return tSocketAPI::Send(data, len, flags); }

int tSockConn::Send(const char* text, int length, int flags) {
  if (!text) return 0;
  const unsigned len = length < 0 ? (unsigned)strlen(text) : (unsigned)length;
  // The cast to void* selects the raw overload; a const char* would call this method again.
  return Send(static_cast<void*>(const_cast<char*>(text)), len, flags);
}

// Each piece adds two bytes to the result: 25 characters at lineLength 10 go out as 12 + 12 + 7 =
// 31 when fully sent. Unlike in Send, a length of 0 means the whole text. The text must hold no
// zero bytes, as each piece is measured up to its terminator.
long tSockConn::SendAsLine(const char* text, long length, int lineLength) {
  if (!text || lineLength < 1) return 0;
  const long total = length < 1 ? (long)strlen(text) : length;
  char* buf = static_cast<char*>(ZIXMALLOC(lineLength + 5, ZIX_Mem_Buffer));
  long sent = 0;
  for (long pos = 0; pos < total; pos += lineLength) {
    const long piece = total - pos < lineLength ? total - pos : lineLength;
    memcpy(buf, text + pos, piece);
    // The third byte is the terminating zero that Send needs for its length of -1.
    memcpy(buf + piece, "\r\n", 3);
    const int r = Send(buf, -1, 0);
    if (r <= 0) {
      sent = r;
      break;
    }
    sent += r;
  }
  ZIXFREE(buf, ZIX_Mem_Buffer);
  return sent;
}

int tSockConn::SetBlockingMode(int mode) {
  m_bBlockingMode = mode != 0;
  m_readsBound = 0;
  return tSocketAPI::SetBlockingMode(mode);
}

bool tSockConn::BoundReads(long seconds) {
  tSocketBase* s = sockBase();
  // A new socket could get the address of an old one, so the pointer comparison relies on Init
  // resetting m_readsBound.
  if (m_readsBound != 0 && m_readsBoundSeconds == seconds && m_readsBoundOn == s) return m_readsBound == 1;
  // Recorded as "not" first, so that each early return below leaves a remembered refusal.
  m_readsBound = 2;
  m_readsBoundSeconds = seconds;
  m_readsBoundOn = s;
  if (!s || s->isConnectionSecure()) return false;
  const int fd = s->Handle();
  const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || (flags & O_NONBLOCK)) return false;
  // For SO_RCVTIMEO 0 seconds means no limit, so a real bound needs at least 1.
  timeval tv{seconds, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  m_readsBound = 1;
  return true;
}

long tSockConn::SetReceiveTimeOut(long ms) {
  if (ms < 0) return OnError(EINVAL);
  m_lReceiveTimeOut = ms;
  return 0;
}

long tSockConn::SetSendTimeOut(long ms) {
  if (ms < 0) return OnError(EINVAL);
  // 1500 ms becomes 1 second and 500,000 microseconds. The field changes after the socket has
  // accepted the value.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (!SetSockOpt(SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&tv), sizeof tv))
    return GetLastError();
  m_lSendTimeOut = ms;
  return 0;
}

int tSockConn::GetMaxSend() {
  int v = 0;
  int len = sizeof v;
  return GetSockOpt(SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&v), &len) ? v : 0;
}

int tSockConn::GetMaxReceive() {
  int v = 0;
  int len = sizeof v;
  return GetSockOpt(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&v), &len) ? v : 0;
}

int tSockConn::SetMaxSend(int n) {
  // Changes the figure MaxSend() reports; GetMaxSend still asks the socket for its real buffer
  // size.
  m_maxSend = (msuint)n;
  return 0;
}

int tSockConn::SetMaxReceive(int n) {
  return SetSockOpt(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&n), sizeof n)
             ? 0
             : GetLastError();
}

bool tSockConn::IsDataWaiting() {
  unsigned n = 0;
  return IOCtlSocket(FIONREAD, &n) && n > 0;
}

int tSockConn::ClearReceiveBuffer() {
  char buf[kDrainChunk];
  // Asking before each read keeps a blocking socket from waiting once the input is empty; a failed
  // read ends the loop.
  while (IsDataWaiting())
    if (Receive(buf, sizeof buf, 0, 0) <= 0) break;
  return 0;
}

int tSockConn::CopyOut(const char* text, char* out, int maxLength, int emptyCode) {
  if (!text || !*text) return OnError(emptyCode);
  if ((int)strlen(text) >= maxLength) return OnError(UTE_BUFFER_TOO_SHORT);
  strcpy(out, text);
  // Success passes through OnError as well, so an override must expect UTE_SUCCESS.
  return OnError(UTE_SUCCESS);
}

int tSockConn::GetClientName(char* name, int maxLength) {
  velmorix::tString ip;
  GetPeerIPStr(ip);
  char host[NI_MAXHOST];
  if (!NameOfAddress(ip.Str(), host, sizeof host)) return OnError(UTE_NAME_LOOKUP_FAILED);
  return CopyOut(host, name, maxLength, UTE_NAME_LOOKUP_FAILED);
}

int tSockConn::GetClientAddress(char* address, int maxLength) {
  velmorix::tString ip;
  GetIPStr(ip);
  return CopyOut(ip.Str(), address, maxLength, UTE_NAME_LOOKUP_FAILED);
}

void tSockConn::GetClientAddress(velmorix::tString& address) { GetIPStr(address); }

int tSockConn::GetNameFromAddress(char* address, char* name, int maxLength) {
  char host[NI_MAXHOST];
  if (!NameOfAddress(address, host, sizeof host)) return OnError(UTE_ERROR);
  return CopyOut(host, name, maxLength, UTE_ERROR);
}

int tSockConn::GetAddressFromName(char* name, char* address, int maxLength) {
  if (!name || !*name) return OnError(UTE_NAME_LOOKUP_FAILED);
  // "user@host": only the host part is looked up.
  const char* host = name;
  const char* at = strrchr(name, '@');
  // A leading "@" has no user part before it, so such a name is looked up whole.
  if (at && at > name) host = at + 1;
  in_addr a{};
  if (!ResolveIPv4(host, &a)) return OnError(UTE_NAME_LOOKUP_FAILED);
  velmorix::tString text;
  msinet_ntoa(a, text);
  return CopyOut(text.Str(), address, maxLength, UTE_NAME_LOOKUP_FAILED);
}
