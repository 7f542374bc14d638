/*
 * Carries the client's requests and replies over one socket, one exchange at a time. A request
 * runs through Begin, the writing of its arguments, Exchange, the reading of the results and
 * CheckReply. The same commbuffer holds the request and then its reply, so results must be read
 * before the next Begin. A failed exchange closes the socket and clears isconnected, after which
 * Begin answers NO_CONNECTION; a reply that arrives whole but cannot be parsed leaves the
 * connection open. Connecting takes OpenSocket, a first packet and SendFirstPacket, which also
 * answers a challenge if the server sends one.
 */
#include "client/clientbase.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "client/clientlog.h"
#include "lib_base/console.h"
#include "lib_base/socket.h"
#include "lib_base/sslsocket.h"
#include "lib_base/zixassert.h"
#include "lib_common/challenge.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {
// Upper limit of a single read, and the room prepared in the frame before each one.
constexpr msint kReadPiece = 8192;
constexpr msint kLaterReadWait = 10;

// A read without time limit on a plain socket goes straight to the kernel:
// the socket's own liveness probe would cost two more system calls per
// reply, and a closed peer shows as 0 from recv just as well.
msint ReceiveSome(tSocketBase* s, void* into, msint n, msint seconds) {
  // TLS data has to pass through the socket object, as a bare recv would return the encrypted
  // bytes.
  if (seconds > 0 || s->TlsStarted()) return s->Receive(into, unsigned(n), 0, seconds);
  for (;;) {
    const ssize_t r = recv(s->Handle(), into, size_t(n), 0);
    if (r >= 0 || errno != EINTR) return msint(r);
  }
}

// The rest of a reply mostly came with its start: read at once, and wait
// (up to `seconds`) only when nothing is there yet.
msint ReceiveRest(tSocketBase* s, void* into, msint n, msint seconds) {
  const msint now = s->Receive(into, unsigned(n), MSG_DONTWAIT, 0);
  if (now >= 0) return now;
  const SOCKERR err = s->GetLastError();
  // Only "nothing there yet" leads to the wait; a closed peer (0) or another error goes back to
  // the caller at once.
  if (err != EAGAIN && err != EWOULDBLOCK) return now;
  return ReceiveSome(s, into, n, seconds);
}
}  // namespace

// Port 0 selects 7890.
tBasicClient::tBasicClient(msint16 port, msboolean sec)
    : prefPort(port == 0 ? 7890 : port), secure(sec), commbuffer(new tCommBuffer) {}

tBasicClient::~tBasicClient() { delete commbuffer; }

// Unlike Disconnect, sends no OP_DISCONNECT and does not check whether an exchange is running.
void tBasicClient::CloseSocketQuietly() {
  delete connection;
  connection = nullptr;
  isconnected = false;
}

// Leaves isconnected alone; callers clear it themselves.
void tBasicClient::DropSocket() {
  if (!connection) return;
  CheckConnectionInUse(__FILE__, __LINE__);
  delete connection;
  connection = nullptr;
}

// The farewell is best effort: its send result is ignored and no reply is awaited.
void tBasicClient::Disconnect() {
  if (!isconnected) return;
  // Checked before the frame is touched: another thread inside an exchange
  // is reading into it.
  if (connection) CheckConnectionInUse(__FILE__, __LINE__);
  commbuffer->Reset();
  commbuffer->WriteInt16(OP_DISCONNECT);
  if (connection) {
    const msint len = commbuffer->Length();
    (void)connection->Send(commbuffer->GetBuffer(), unsigned(len), 0);
  }
  DropSocket();
  isconnected = false;
}

msboolean tBasicClient::IsConnected() { return isconnected && connection && connection->IsConnected(); }

// Hands the code back so that callers can close and return in one statement. Callers reach it
// after SendAndReceive has returned, when that call's tAutoRunning is already gone.
msint16 tBasicClient::ConnectionFailure(msint16 code) {
  if (ClientLogEnable())
    skorvlog("tBasicClient][ERROR", "ConnectionFailure - Return Code %d, Message (%s)\n", int(code),
             GetZixErrorStr(code));
  DropSocket();
  isconnected = false;
  return code;
}

// file and line name the place that wanted to close the socket; they go into the message text.
void tBasicClient::CheckConnectionInUse(const char* file, unsigned line) {
  const msint cnt = GetRunningCount();
  if (cnt < 1) return;
  tString text;
  text.sprintf("CheckConnectionInUse Error - Count %d - Thread %lu at file %s line %u", int(cnt),
               static_cast<unsigned long>(syscall(SYS_gettid)), file, line);
  DoAssert(__FILE__, __LINE__, text.Str(), false);
}

// Returns false on failure without closing the socket, which is left to the caller. The frame must
// not be empty even with bJustReceive, since the length check comes first. iTimeOut limits only
// the wait for the first bytes, and later reads use kLaterReadWait.
msboolean tBasicClient::SendAndReceive(msboolean bJustReceive, msint iTimeOut) {
  if (commbuffer->Length() <= 0) DoAssert(__FILE__, __LINE__, "SendAndReceive on an empty frame", false);
  if (!connection) DoAssert(__FILE__, __LINE__, "SendAndReceive without a socket", false);
  tAutoRunning running(this);
  UseServerStringSize();
  if (!bJustReceive) {
    const msint len = commbuffer->Length();
    // A short send counts as failure, since the server would be left with part of a frame.
    if (connection->Send(commbuffer->GetBuffer(), unsigned(len), 0) < len) return false;
  }
  commbuffer->Reset();
  commbuffer->Prepare(kReadPiece);
  msint got = ReceiveSome(connection, commbuffer->InternalBuffer(0), kReadPiece, iTimeOut);
  if (got <= 0) return false;
  commbuffer->SetBufferSize(got);
  for (;;) {
    // Fewer than four bytes announce 4, so the loop reads on until the
    // length is known; a refused length (0) fails the exchange.
    const msuint total = commbuffer->BytesToRead();
    if (total == 0) return false;
    if (msuint(got) >= total) {
      // Bytes beyond the announced frame belong to no request: dropped.
      if (msuint(got) > total) commbuffer->SetBufferSize(msint(total));
      break;
    }
    // Capped at what is still missing, so only the first read can overshoot. For a frame of 20000
    // bytes read in full pieces, the reads bring 8192, 8192 and 3616.
    const msuint want = total - msuint(got) < msuint(kReadPiece) ? total - msuint(got) : msuint(kReadPiece);
    commbuffer->Prepare(kReadPiece);
    const msint n = ReceiveRest(connection, commbuffer->InternalBuffer(got), msint(want), kLaterReadWait);
    if (n <= 0) return false;
    got += n;
    commbuffer->SetBufferSize(got);
  }
  return true;
}

msint16 tBasicClient::Begin(msint16 op) {
  if (!isconnected) return NO_CONNECTION;
  commbuffer->Reset();
  commbuffer->WriteInt16(op);
  return 0;
}

// The connection is given up on failure because a late reply could otherwise be taken for the
// answer to the next request.
msint16 tBasicClient::Exchange(msint iTimeOut) {
  if (!SendAndReceive(false, iTimeOut)) return ConnectionFailure(COMM_PROGRAM_ERROR);
  return 0;
}

// Call it after reading and before using the values.
msint16 tBasicClient::CheckReply(const char* what) {
  if (!commbuffer->ReadFailed()) return 0;
  return BadReply(what);
}

msint16 tBasicClient::BadReply(const char* what) {
  msprintf("[ERROR] Malformed reply to %s (%d bytes)\n", what, int(commbuffer->Length()));
  return COMM_PARAM_ERROR;
}

// out may be null; otherwise it needs room for kShortTextMax bytes. It is written only on success.
msint16 tBasicClient::ReadTextReply(msint16 op, char* out) {
  msint16 rc = Begin(op);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  char text[kShortTextMax];
  commbuffer->ReadString(text, kShortTextMax);
  // A text cut to the documented size is still a valid answer.
  const bool cut = commbuffer->ReadFailed() && text[0] != '\0';
  if (!cut && (rc = CheckReply(GetOperationStr(op)))) return rc;
  if (out) memcpy(out, text, strlen(text) + 1);
  return 0;
}

msint16 tBasicClient::GetBuild(char* build) { return ReadTextReply(OP_BUILD, build); }
msint16 tBasicClient::GetBuild2(char* build) { return ReadTextReply(OP_BUILD2, build); }
msint16 tBasicClient::GetBuildVersion(char* version) { return ReadTextReply(OP_VERSION, version); }

// level changes only once the reply has been checked. The trailing byte is optional, and without
// it strongpass keeps its value.
msint16 tBasicClient::GetSecurityLevel(msint& level) {
  msint16 rc = Begin(OP_SECLEVEL);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  msint v = 0;
  commbuffer->ReadInt(v);
  if ((rc = CheckReply("OP_SECLEVEL"))) return rc;
  level = v;
  if (commbuffer->Available()) {
    msbyte b = 0;
    commbuffer->ReadByte(b);
    strongpass = b != 0;
  }
  return 0;
}

// The result is either a local or transport error or the code the server put in its reply.
msint16 tBasicClient::SetAuthentication(const char* user, const char* password) {
  msint16 rc = Begin(250);
  if (rc) return rc;
  commbuffer->WriteString(user);
  commbuffer->WriteString(password);
  if ((rc = Exchange())) return rc;
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if ((rc = CheckReply("SetAuthentication"))) return rc;
  return code;
}

// Any earlier socket is dropped first, and isconnected stays false even when the connect succeeds.
msint16 tBasicClient::OpenSocket(const char* server) {
  DropSocket();
  isconnected = false;
  connection = new tSSLSocket(AF_INET, server ? server : "", PT_PORT(prefPort), SOCK_STREAM, 0);
  if (!connection->Connect()) return ConnectionFailure(NO_CONNECTION);
  return 0;
}

// A challenge is recognised by its frame size alone. Any other reply stays unread for the caller;
// after a challenge, the reply to the answer replaces it in commbuffer, so the caller reads the
// same place either way.
msboolean tBasicClient::AnswerConnectChallenge(msint iTimeOut) {
  if (commbuffer->BytesToRead() != 4 + kChallengeBytes) return true;
  char challenge[kChallengeBytes];
  char answer[kChallengeAnswerBytes];
  commbuffer->ReadBuffer(challenge, kChallengeBytes);
  AnswerChallenge(challenge, answer);
  commbuffer->Reset();
  commbuffer->WriteBuffer(answer, kChallengeAnswerBytes);
  return SendAndReceive(false, iTimeOut);
}

msint16 tBasicClient::SendFirstPacket(msint iTimeOut) {
  if (!SendAndReceive(false, iTimeOut) || !AnswerConnectChallenge(iTimeOut)) return ConnectionFailure(NO_CONNECTION);
  return 0;
}

// Has no opcode, unlike Begin. The flag is written as the character '1' or '0', not as a binary
// value.
void WriteFirstPacketStart(tCommBuffer* frame, const char* tag, char kind) {
  frame->Reset();
  frame->WriteString(tag);
  frame->WriteByte(BytesInverted() ? '1' : '0');
  frame->WriteByte(msbyte(kind));
}

// Takes the leading digits only: "131227A" gives 131227, while null or text without a leading
// digit gives 0. The limit is tested after each digit, so long input returns 0x7FFFFFFF before v
// can overflow.
msint BuildNumber(const char* build) {
  if (!build) return 0;
  long long v = 0;
  for (const char* p = build; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return msint(v);
}
