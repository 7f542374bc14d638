/*
 * Drives IPv4 sockets through one descriptor per object, theSocket, where -1 means closed.
 * Constructors put the address into S_Addr and open the descriptor; Bind or Connect then use that
 * address, and a stream server calls Listen before it accepts. Waiting for data or connections
 * goes through WaitReadable, which can also mark the object closed or its connection ended, and
 * Receive honours both marks. AcceptWait waits in short slices so that a worker notices socketEnd,
 * and hands out a new object for a connection. Free functions around the class cover lookups,
 * address text and hex dumps.
 */
#include "lib_base/dbsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "lib_base/console.h"
#include "lib_base/socketapi.h"
#include "lib_base/thread.h"
#include "lib_base/translate.h"

using velmorix::tString;

msint tDBSocket::iNumHandles = -1;
msint tDBSocket::nFDSize = -1;
tCriticalSection crgethostbyname;

namespace {

const int kAcceptSliceMs = 500;  // accept waits re-check the listener's end this often

// Deadlines use the steady clock, so a change of the system time neither stretches nor cuts a
// wait.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void FormatIPv4(const in_addr& a, char* buf, size_t n) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
  snprintf(buf, n, "%i.%i.%i.%i", b[0], b[1], b[2], b[3]);
}

void LocalHostName(char* buf, size_t n) {
  if (gethostname(buf, n) != 0) snprintf(buf, n, "%s", "localhost");
  buf[n - 1] = 0;
}

// The address text of getpeername/getsockname; empty when the query fails.
void SocketAddressText(int fd, int (*query)(int, sockaddr*, socklen_t*), tString& ret) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (query(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ret = "";
    return;
  }
  msinet_ntoa(a.sin_addr, ret);
}

}  // namespace

bool ResolveIPv4(const char* name, in_addr* out) {
  if (!name || !*name) return false;
  // The lock is held for the whole lookup, so one slow answer delays the other threads that
  // resolve names here.
  tWaiting w(crgethostbyname, __FILE__, __LINE__);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  bool found = false;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr) {
      *out = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(res);
  return found;
}

// ---------------------------------------------------------------------------

void tDBSocket::InitCommon() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit rl{};
    msint n = -1;
    // An unlimited or very large limit is clamped to 0x7fffffff, and a failed query falls through
    // to the minimum. With 16000 handles nFDSize becomes 16000 / 8 + 1 = 2001.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) n = rl.rlim_cur > 0x7fffffff ? 0x7fffffff : (msint)rl.rlim_cur;
    if (n < 16000) n = 16000;
    iNumHandles = n;
    nFDSize = n / 8 + 1;
  });
  memset(&S_Addr, 0, sizeof S_Addr);
}

// A constructor cannot return an error, so a failed open shows as a handle of -1 with the cause in
// fLastError.
void tDBSocket::Create(int family, int _iType, int _iProto) {
  iType = _iType;
  urgentSeen = false;
  theSocket = socket(family, _iType, _iProto);
  if (theSocket < 0) {
    fLastError = errno;
    theSocket = -1;
    Reset();
  } else {
    fLastError = 0;
  }
}

tDBSocket::tDBSocket() { InitCommon(); }

tDBSocket::tDBSocket(int family, unsigned addr, PT_PORT port, int _iType, int _iProto) {
  InitCommon();
  S_Addr.sin_family = family;
  S_Addr.sin_addr.s_addr = htonl(addr);
  S_Addr.sin_port = htons(port);
  Create(family, _iType, _iProto);
}

tDBSocket::tDBSocket(int family, const char* srv, PT_PORT port, int _iType, int _iProto) {
  InitCommon();
  S_Addr.sin_family = family;
  S_Addr.sin_port = htons(port);
  S_Addr.sin_addr.s_addr = INADDR_NONE;
  in_addr a{};
  if (srv && *srv && inet_aton(srv, &a)) {
    S_Addr.sin_addr = a;
  } else {
    char host[1024];
    if (srv && *srv)
      snprintf(host, sizeof host, "%s", srv);
    else
      LocalHostName(host, sizeof host);
    if (ResolveIPv4(host, &a)) S_Addr.sin_addr = a;
  }
  Create(family, _iType, _iProto);
}

tDBSocket::~tDBSocket() {
  Reset();
  Close();
  // Threads counted in AcceptWT still use this object, so they get at most 1000 rounds of
  // Sleep(10) to leave. Closing comes first because the next WaitReadable then finds -1 and
  // AcceptWait returns null.
  for (int i = 0; i < 1000 && QtdAcceptWT() > 0; ++i) Sleep(10);
}

SOCKERR tDBSocket::Reset() {
  if (theSocket == -1) return 0;
  // Zero linger time makes close discard unsent data instead of delivering it in the background.
  // The shutdown before it wakes threads blocked on this descriptor, which close alone need not
  // do.
  linger l{1, 0};
  setsockopt(theSocket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  shutdown(theSocket, SHUT_RDWR);
  const int r = close(theSocket);
  theSocket = -1;
  urgentSeen = false;
  return r;
}

void tDBSocket::GetLastErrorStr(tString& errStr) {
  char buf[256];
  snprintf(buf, sizeof buf, msTr("Error : %i"), (int)fLastError.load());
  errStr = buf;
}

void tDBSocket::SetBlocking(Bool onOff) {
  // FIONBIO switches non-blocking mode on, hence the inversion; SetBlockingMode takes the opposite
  // sense, with 1 for non-blocking.
  int nb = onOff ? 0 : 1;
  ioctl(theSocket, FIONBIO, &nb);
}

Bool tDBSocket::ShutDown(int how) { return shutdown(theSocket, how) == 0; }

Bool tDBSocket::Close() {
  if (theSocket == -1) return false;
  const int r = close(theSocket);
  theSocket = -1;
  urgentSeen = false;
  return r == 0;
}

Bool tDBSocket::Listen(unsigned maxQ) {
  if (iType != SOCK_STREAM) return true;
  if (listen(theSocket, maxQ) != 0) {
    fLastError = errno;
    return false;
  }
  // Accepts wait with poll; the descriptor stays non-blocking for good so
  // that no worker ever switches it under another.
  const int fl = fcntl(theSocket, F_GETFL);
  if (fl != -1) fcntl(theSocket, F_SETFL, fl | O_NONBLOCK);
  return true;
}

Bool tDBSocket::Bind() {
  // Lets a restarted server take its port again while old connections sit in TIME_WAIT. The bind
  // goes ahead even if the option cannot be set.
  int one = 1;
  SetSockOpt(SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  if (bind(theSocket, reinterpret_cast<sockaddr*>(&S_Addr), sizeof S_Addr) != 0) {
    fLastError = errno;
    return false;
  }
  // Port 0 asks the system for a free port; reading the name back puts the chosen one into S_Addr,
  // so GetPort reports it.
  if (S_Addr.sin_port == 0) return GetName();
  return true;
}

Bool tDBSocket::GetName() {
  socklen_t len = sizeof S_Addr;
  if (getsockname(theSocket, reinterpret_cast<sockaddr*>(&S_Addr), &len) != 0) {
    fLastError = errno;
    return false;
  }
  return true;
}

void tDBSocket::GetPeerIPStr(tString& ret) { SocketAddressText(Handle(), getpeername, ret); }

void tDBSocket::GetLocalIPStr(tString& ret) { SocketAddressText(Handle(), getsockname, ret); }

Bool tDBSocket::Connect() {
  if (connect(theSocket, reinterpret_cast<sockaddr*>(&S_Addr), sizeof S_Addr) != 0) {
    if (errno != EINTR) {
      fLastError = errno;
      return false;
    }
    // An interrupted connect goes on in the background: wait for its end.
    pollfd p{theSocket, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    // Writability only says that the connect has ended; SO_ERROR tells how, with 0 for success.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(theSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      fLastError = err;
      return false;
    }
  }
  SetBlockingMode(0);
  return true;
}

Bool tDBSocket::SetSockOpt(int level, int optname, const char* optval, int optlen) {
  if (setsockopt(theSocket, level, optname, optval, optlen) != 0) {
    fLastError = errno;
    return false;
  }
  return true;
}

Bool tDBSocket::GetSockOpt(int level, int optname, char* optval, int* optlen) {
  socklen_t len = optlen ? *optlen : 0;
  const int r = getsockopt(theSocket, level, optname, optval, &len);
  if (optlen) *optlen = (int)len;
  if (r != 0) {
    fLastError = errno;
    return false;
  }
  return true;
}

Bool tDBSocket::IOCtlSocket(long cmd, unsigned* argp) { return ioctl(theSocket, cmd, argp) == 0; }

int tDBSocket::SetBlockingMode(int mode) {
  unsigned m = mode ? 1u : 0u;
  return IOCtlSocket(FIONBIO, &m) ? 0 : GetLastError();
}

int tDBSocket::WaitReadable(int ms, bool* fatal) {
  if (fatal) *fatal = false;
  if (theSocket == -1) {
    if (fatal) *fatal = true;
    return -1;
  }
  // The deadline is needed only for restarts after a signal: with ms = 5000 and a signal after
  // 2000, the next poll gets 3000. A negative ms leaves wait negative, which poll takes as no
  // limit.
  const long long deadline = ms >= 0 ? NowMs() + ms : 0;
  int wait = ms;
  for (;;) {
    pollfd p{theSocket, POLLIN | POLLPRI, 0};
    const int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) {
        if (ms >= 0) {
          const long long left = deadline - NowMs();
          wait = left > 0 ? (int)left : 0;
        }
        continue;
      }
      if (fatal) *fatal = true;
      return -1;
    }
    if (r == 0) return 0;
    if (p.revents & POLLPRI) urgentSeen = true;
    if (p.revents & POLLNVAL) {
      // The descriptor is gone: the caller's following read reports the
      // closed connection.
      theSocket = -1;
    }
    // Hang-up and error events also land here, as poll reports them unasked; the following read or
    // accept finds out which it was.
    return 1;
  }
}

Bool tDBSocket::WaitForReceive(long secs, long uSecs, bool* fatal) {
  // Part milliseconds are cut off, so 1 s and 500999 us wait 1500 ms, and 999 us only polls.
  // Clamping negatives to 0 keeps them from meaning an endless wait in WaitReadable.
  long long ms = (long long)secs * 1000 + uSecs / 1000;
  if (ms < 0) ms = 0;
  if (ms > 0x7fffffff) ms = 0x7fffffff;
  return WaitReadable((int)ms, fatal) == 1;
}

Bool tDBSocket::WaitForSend(long secs, long uSecs) {
  if (theSocket == -1) return false;
  long long ms = (long long)secs * 1000 + uSecs / 1000;
  if (ms < 0) ms = 0;
  pollfd p{theSocket, POLLOUT, 0};
  const int r = poll(&p, 1, (int)(ms > 0x7fffffff ? 0x7fffffff : ms));
  return r == 1 && (p.revents & POLLOUT);
}

Bool tDBSocket::IsConnected() {
  if (theSocket == -1) return false;
  pollfd p{theSocket, POLLIN | POLLPRI, 0};
  const int r = poll(&p, 1, 0);
  if (r > 0 && (p.revents & (POLLNVAL | POLLPRI))) return false;
  if (r < 0) fLastError = errno;
  // Separates the two cases in which n ends up 0. An idle connection polls no events and peeks
  // EAGAIN, so readable is false and it counts as connected; a closed peer polls readable and
  // peeks 0 bytes, which ends it.
  const bool readable = r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
  // A non-blocking peek that leaves the descriptor's mode alone.
  char c;
  ssize_t n = recv(theSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) {
    switch (errno) {
      case EINTR:
      case EINPROGRESS:
        return true;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        n = 0;
        break;
      default:
        fLastError = errno;
        return false;
    }
  }
  if (n == 0 && readable) {
    fLastError = errno;
    return false;
  }
  return true;
}

int tDBSocket::Receive(void* data, unsigned len, int flags, int timeOut) {
  // A time-out, in seconds, returns 0 like a closed connection and leaves fLastError unchanged.
  // With timeOut 0 the descriptor's mode and the flags decide whether recv waits.
  if (timeOut > 0 && !WaitForReceive(timeOut, 0, nullptr)) return 0;
  // The read itself tells a close (0) and a broken connection (an error)
  // apart from data: no probe before it. Urgent data seen by a wait ends the
  // connection, as IsConnected does.
  if (theSocket == -1 || urgentSeen) return 0;
  for (;;) {
    const ssize_t n = recv(theSocket, data, len, flags);
    if (n > 0) return (int)n;
    if (n == 0) {
      // Clearing the error lets a caller tell an orderly close from a broken connection, which
      // also returns 0 but leaves its errno in fLastError.
      fLastError = 0;
      return 0;
    }
    if (errno == EINTR) continue;
    fLastError = errno;
    // Nothing there on a read that must not wait: -1 with EAGAIN. A broken
    // connection reads as closed.
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
  }
}

// May send less than len: it returns after the first successful send, and the rest is up to the
// caller.
int tDBSocket::Send(void* data, unsigned len, int flags) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a signal
    // that ends the process.
    const ssize_t n = send(theSocket, data, len, flags | MSG_NOSIGNAL);
    if (n > 0) return (int)n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fLastError = errno;
    return (int)n;
  }
}

int tDBSocket::ReceiveLine(char* data, int maxDataLen, int timeOut) {
  return ReceiveLineThrough(*this, data, maxDataLen, timeOut);
}

int tDBSocket::SendTo(sockaddr_in* pSA, void* data, unsigned len) {
  const ssize_t n = sendto(theSocket, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(pSA),
                           sizeof(sockaddr_in));
  if (n < 1) fLastError = errno;
  return (int)n;
}

int tDBSocket::ReceiveFrom(sockaddr_in* pSA, void* data, unsigned len) {
  socklen_t alen = sizeof(sockaddr_in);
  const ssize_t n = recvfrom(theSocket, data, len, 0, reinterpret_cast<sockaddr*>(pSA), &alen);
  if (n <= 0) fLastError = errno;
  return (int)n;
}

int tDBSocket::AcceptInto(tDBSocket* into) {
  if (iType != SOCK_STREAM) return -1;
  socklen_t len = sizeof into->S_Addr;
  const int fd = accept(theSocket, reinterpret_cast<sockaddr*>(&into->S_Addr), &len);
  const int err = fd < 0 ? errno : 0;
  fLastError = err;
  into->theSocket = fd < 0 ? -1 : fd;
  into->urgentSeen = false;
  // AcceptWait reads errno after this returns, so the value from accept is put back in case the
  // assignments between changed it.
  errno = err;
  return fd;
}

// A tmoSeconds of 0 or less waits without limit. A time-out of 1 runs as about two slices of 500
// ms, after which left reaches 0 and null is returned. With dropOnEnd, socketEnd is checked before
// each slice.
tSocketBase* tDBSocket::AcceptWait(int tmoSeconds, bool dropOnEnd) {
  const long long deadline = tmoSeconds > 0 ? NowMs() + (long long)tmoSeconds * 1000 : 0;
  for (;;) {
    if (dropOnEnd && socketEnd.load()) return nullptr;
    int wait = kAcceptSliceMs;
    if (tmoSeconds > 0) {
      const long long left = deadline - NowMs();
      if (left <= 0) return nullptr;
      if (left < wait) wait = (int)left;
    }
    bool fatal = false;
    const int r = WaitReadable(wait, &fatal);
    if (r < 0) return nullptr;
    if (r == 0) continue;
    // WaitReadable reports an invalid descriptor as ready but clears theSocket, so there is
    // nothing to accept from.
    if (theSocket == -1) return nullptr;
    tDBSocket* conn = NewAcceptObject();
    if (AcceptInto(conn) < 0) {
      const int err = errno;
      delete conn;
      if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EINTR) {
        // Another worker took the connection: a timed accept reports
        // nothing at once, a waiting accept goes on waiting.
        if (tmoSeconds > 0) return nullptr;
        continue;
      }
      return nullptr;
    }
    // Whether an accepted descriptor inherits the listener's non-blocking mode depends on the
    // platform, so blocking mode is set explicitly.
    conn->SetBlockingMode(0);
    // The end may have been flagged while the accept ran; deleting conn then closes the fresh
    // connection instead of handing it to a stopping worker.
    if (dropOnEnd && socketEnd.load()) {
      delete conn;
      return nullptr;
    }
    return conn;
  }
}

tSocketBase* tDBSocket::Accept() { return AcceptWait(0, false); }

tSocketBase* tDBSocket::AcceptWT(int tmo) {
  tAcceptWTCount count(this);
  return AcceptWait(tmo, true);
}

void tDBSocket::GetIPStr(tString& ret) { msinet_ntoa(S_Addr.sin_addr, ret); }

msboolean tDBSocket::GetHostAddress(tString& ret) {
  char host[1024];
  if (gethostname(host, sizeof host) != 0) return false;
  host[sizeof host - 1] = 0;
  return GetAddressFromName(host, ret);
}

msboolean tDBSocket::GetAddressFromName(const char* name, tString& retAddr) {
  retAddr = "0.0.0.0";
  in_addr a{};
  if (!ResolveIPv4(name, &a)) return false;
  char buf[32];
  FormatIPv4(a, buf, sizeof buf);
  retAddr = buf;
  return true;
}

void tDBSocket::Copy(tDBSocket* tmp) {
  S_Addr = tmp->S_Addr;
  iType = tmp->iType;
  theSocket = tmp->theSocket;
  fLastError = tmp->fLastError.load();
  urgentSeen = tmp->urgentSeen;
  // The descriptor must have one owner, or the destructor of tmp would close the connection just
  // taken over. This object's previous descriptor is overwritten, not closed, so it should hold
  // none when Copy is called.
  tmp->theSocket = -1;
}

void tDBSocket::Move(tDBSocket* tmp) {
  Copy(tmp);
  delete tmp;
}

// ---------------------------------------------------------------------------

tAcceptWTCount::tAcceptWTCount(tSocketBase* s) : sock(s) {
  if (!sock) return;
  // The count is shared by the workers of the socket, so it changes only under crSecWT.
  tWaiting w(sock->crSecWT, __FILE__, __LINE__);
  ++sock->AcceptWTUse;
}

tAcceptWTCount::~tAcceptWTCount() {
  if (!sock) return;
  tWaiting w(sock->crSecWT, __FILE__, __LINE__);
  --sock->AcceptWTUse;
}

void Set_Fd_Zero(fd_set* fds) { FD_ZERO(fds); }

void Set_Fd_Sock(tSocketAPI* sock, fd_set* fds) {
  const int h = sock->Handle();
  if (h >= 0 && h < FD_SETSIZE) FD_SET(h, fds);
}

void DumpBuffer(const unsigned char* buff, int size) {
  char hex[16 * 3 + 1];
  char chars[16 + 1];
  int n = 0;
  for (int i = 0; i < size; ++i) {
    snprintf(hex + n * 3, 4, "%02X ", buff[i]);
    chars[n] = buff[i] >= 0x20 ? (char)buff[i] : '_';
    if (++n == 16) {
      chars[16] = 0;
      msprintf("%s[%s]\n", hex, chars);
      n = 0;
    }
  }
  if (n > 0) {
    // Pads the hex column so the text column lines up. With n = 3 the blanks start at offset 9,
    // over the old terminator; the fourth byte copied is a new one, and the last, at offset 48,
    // just fits the 49 bytes.
    for (int i = n; i < 16; ++i) memcpy(hex + i * 3, "   ", 4);
    chars[n] = 0;
    msprintf("%s[%s]\n", hex, chars);
  }
  msprintf("\n");
}

void msinet_ntoa(in_addr in, tString& ret) {
  char buf[32];
  FormatIPv4(in, buf, sizeof buf);
  ret = buf;
}

unsigned char msgethostipv4byname(const char* name, tString& sIp) {
  in_addr a{};
  if (ResolveIPv4(name, &a)) {
    char buf[32];
    FormatIPv4(a, buf, sizeof buf);
    sIp << buf;
  }
  return sIp.Len() > 0;
}
