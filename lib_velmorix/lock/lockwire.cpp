/*
 * Exchanges length-prefixed frames with a peer over a non-blocking TCP socket, using one buffer
 * for both directions. A caller fills the buffer after Begin, and Exchange or Call sends it and
 * replaces it with the reply, which must be read before the next Begin. Connect runs the same send
 * and receive steps for its handshake before any request can go out. A failed transfer closes the
 * socket, and later exchanges then return NO_CONNECTION until Connect succeeds again.
 */
#include "lib_velmorix/lock/lockwire.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "client/lockrequests.h"
#include "lib_common/challenge.h"
#include "lib_common/opcodes.h"

namespace {
// Applies to each address tried and again to the handshake replies, so a whole Connect can last
// longer than these 5 seconds.
constexpr int kConnectWaitMs = 5000;
// The lock-state stream is the largest reply; frames beyond this are refused.
constexpr msuint kMaxReplyFrame = 256u << 20;
}  // namespace

tLockWire::tLockWire() { buf_.SetMaxFrameSize(kMaxReplyFrame); }

tLockWire::~tLockWire() { Close(); }

void tLockWire::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

msint16 tLockWire::Connect(const std::string& host, int port, int originPort, int kind) {
  Close();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return NO_CONNECTION;
  // Addresses are tried in resolver order until one connects. If the handshake then fails on that
  // one, the remaining addresses are not tried.
  for (addrinfo* a = res; a && fd_ < 0; a = a->ai_next) {
    int s = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) continue;
    int rc = connect(s, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A socket also turns writable when its connect has failed, so SO_ERROR has to tell the
      // outcome; a poll that times out counts as a failure.
      rc = (poll(&p, 1, kConnectWaitMs) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
               ? 0
               : -1;
    }
    if (rc != 0) {
      close(s);
      continue;
    }
    int one = 1;
    // Without this, a small request could be held back until the peer acknowledges earlier data.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = s;
  }
  freeaddrinfo(res);
  if (fd_ < 0) return NO_CONNECTION;

  WriteLockFirstPacket(buf_, msint16(originPort), kind);
  if (!SendFrame() || !ReceiveFrame(kConnectWaitMs)) {
    Close();
    return NO_CONNECTION;
  }
  // The frame length alone tells a challenge from a final code: 4 bytes of length prefix plus the
  // challenge. After the answer, a second reply brings the code.
  if (buf_.Length() == 4 + kChallengeBytes) {
    char challenge[kChallengeBytes];
    char answer[kChallengeAnswerBytes];
    buf_.ReadBuffer(challenge, kChallengeBytes);
    AnswerChallenge(challenge, answer);
    buf_.Reset();
    buf_.WriteBuffer(answer, kChallengeAnswerBytes);
    if (!SendFrame() || !ReceiveFrame(kConnectWaitMs)) {
      Close();
      return NO_CONNECTION;
    }
  }
  msint16 code = 0;
  if (!ReadLockCode(buf_, code)) code = NO_CONNECTION;
  if (code != 0) Close();
  return code;
}

void tLockWire::Disconnect() {
  if (fd_ < 0) return;
  Begin(OP_DISCONNECT);
  SendFrame();
  Close();
}

tCommBuffer& tLockWire::Begin(msint16 op) {
  buf_.Reset();
  buf_.WriteInt16(op);
  return buf_;
}

msint16 tLockWire::Exchange(int waitMs) {
  if (fd_ < 0) return NO_CONNECTION;
  if (!SendFrame() || !ReceiveFrame(waitMs)) {
    // Closing keeps a late reply to this request from being read as the answer to the next one.
    Close();
    return COMM_PROGRAM_ERROR;
  }
  return 0;
}

// Transport errors and the peer's own code share the return value. A reply without a readable code
// gives COMM_PROGRAM_ERROR too, but leaves the connection open.
msint16 tLockWire::Call(int waitMs) {
  const msint16 rc = Exchange(waitMs);
  if (rc != 0) return rc;
  msint16 code = 0;
  return ReadLockCode(buf_, code) ? code : msint16(COMM_PROGRAM_ERROR);
}

bool tLockWire::SendFrame() {
  const char* p = static_cast<const char*>(buf_.GetBuffer());
  size_t left = size_t(buf_.Length());
  // The socket is non-blocking: send at once, wait for room only when there is none.
  while (left > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // could end the process.
    ssize_t n = send(fd_, p, left, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd pf{fd_, POLLOUT, 0};
        // The 30 seconds limit one wait for room, not the frame: a peer that reads slowly but
        // steadily starts a new wait each time.
        if (poll(&pf, 1, 30000) != 1) return false;
        continue;
      }
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  return true;
}

bool tLockWire::RecvExact(char* into, size_t n, int waitMs, bool waitFirst) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool wait = waitFirst;
  while (n > 0) {
    if (wait) {
      // The deadline is fixed on entry, so partial data does not extend it: after 3000 of 5000 ms,
      // the next poll gets at most 2000.
      const int left =
          int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, left) != 1) return false;
    }
    ssize_t got = recv(fd_, into, n, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      // Nothing there yet (the socket is non-blocking): wait for it.
      wait = got < 0 && errno == EAGAIN;
      if (wait) continue;
      return false;
    }
    into += got;
    n -= size_t(got);
    wait = false;
  }
  return true;
}

bool tLockWire::ReceiveFrame(int waitMs) {
  char head[4];
  if (!RecvExact(head, 4, waitMs, true)) return false;
  buf_.Reset();
  buf_.Prepare(4);
  memcpy(buf_.InternalBuffer(0), head, 4);
  buf_.SetBufferSize(4);
  const msuint total = buf_.BytesToRead();
  // The length counts its own 4 bytes: a total of 10 leaves 6 to read, and a total of 4 is a frame
  // without a body.
  if (total < 4) return false;
  buf_.Prepare(total);
  // The body gets a fresh waitMs, so a frame may take up to about twice that time.
  if (!RecvExact(static_cast<char*>(buf_.InternalBuffer(4)), total - 4, waitMs, false)) return false;
  buf_.SetBufferSize(msint(total));
  return true;
}
