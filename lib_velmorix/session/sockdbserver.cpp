/*
 * Runs one client's session over a socket, from the connect request to the closing line. Execute
 * calls ConnectPhase, which reads the request, serves the handshake, applies the admission checks
 * and connects to the database; then it loops, receiving a frame, dispatching its operation code
 * and sending the reply. Requests and replies share one commbuffer, so input has to be read out
 * before the buffer is reset for the answer. While the session waits, the frame layer calls back
 * into it, and there kills, a broken database connection and due idle work are noticed.
 */
#include "lib_velmorix/session/sockdbserver.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/msformat.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_base/zixmem.h"
#include "lib_common/aescipher.h"
#include "lib_common/bytecipher.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/md5.h"
#include "lib_common/opcodes.h"
#include "lib_common/serviceframe.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/lockhost.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/genericfile.h"
#include "lib_velmorix/lock/lockclient.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_common/servechallenge.h"
#include "lib_velmorix/session/sessionsettings.h"
#include "lib_velmorix/session/sessionutil.h"

using velmorix::tString;

namespace {

// These limits are exclusive: a client is treated as newer when its build is greater, so a build
// equal to kChallengeBuild still gets no challenge.
constexpr msint kLargeRecnoBuild = 20180221;
constexpr msint kChallengeBuild = 20180605;
constexpr msint kCipherBuild = 20180808;
constexpr msint kStoredEnvBuild = 20200606;

// Refusal reply: code, then the text when there is one.
void WriteRefusal(tCommBuffer* buf, msint16 code, const char* text) {
  // The reset discards what is left of the request, so anything still needed from it must have
  // been copied before.
  buf->Reset();
  buf->WriteRet(code);
  if (text) buf->WriteString(text);
}

}  // namespace

tSockDBServer::tSockDBServer(tCommBuffer* buffer) : tSockConn(), tDBServer(buffer) {}

tSockDBServer::~tSockDBServer() = default;

void tSockDBServer::Terminate(bool force) {
  // Both base classes have a Terminate of their own, so the call has to be passed on to each.
  tDBServer::Terminate(force);
  tSockConn::Terminate(force);
}

msboolean tSockDBServer::SendFrame() { return ::SendFrame(*this, *commbuffer); }

// The session's closing line: I/O count, bytes received and sent, and a
// warning when a transaction was still open.
void tSockDBServer::EndLine(const char* format, tString& out) {
  char rcv[32], snd[32];
  Bytes2Str(commbuffer->BytesRecv(), rcv);
  Bytes2Str(commbuffer->BytesSend(), snd);
  tString ios = itostrz(pDbProperties ? pDbProperties->IOCount() : 0);
  // The warning is taken from the connection's state at this moment, so the line must be built
  // before anything ends the transaction.
  const char* tran = (pDbConnection && pDbConnection->InTransaction())
                         ? msTr("[WARNING] Exit with active transaction.")
                         : "";
  // Each format passed in must take one long and then four strings, in this order.
  out.sprintf(msTr(format), long(DBSrvThreadID()), ios.Str(), rcv, snd, tran);
}

// atoi reads the leading digits. A missing build gives 0, which lies below every limit, so such a
// client is treated as the oldest kind.
msint tDBServer::ClientBuild() const { return atoi(sClientAPIBuild.Str()); }

msint tDBServer::ValidateEnvironment() { return ValidateEnvironmentText(sDbEnvironment.Str()); }

// On false the error code is already in commbuffer and the caller adds nothing to it. On true the
// buffer has been reset and is ready for the reply.
msboolean tDBServer::ReceiveEncryptedString(tString& text) {
  msbyte flag = 0;
  // The flag byte is read when the client's build is above kCipherBuild and this is not a fat
  // server. For the others it stays 0, because reading it would take the first byte of the text
  // itself.
  if (ClientBuild() > kCipherBuild && !isFatServer()) commbuffer->ReadByte(flag);
  if (flag == 0) {
    commbuffer->ReadString(text);
    // The read status is saved before the reset hands the buffer over to the reply.
    const msboolean shortRequest = commbuffer->ReadFailed();
    commbuffer->Reset();
    // With message ciphering on, texts must come enciphered.
    if (cryptMeth || shortRequest) {
      if (cryptMeth && pDbConnection)
        pDbConnection->ShowWarning("tDBServer::ROP_SQLEXEC",
                                   msTr("Plain string received where an encrypted one is required!"));
      text = "";
      // A request that is too short is reported as a parameter error even when ciphering is on and
      // the plain text would be refused anyway.
      commbuffer->WriteRet(shortRequest ? COMM_PARAM_ERROR : COMMAND_FAILED);
      return false;
    }
    return true;
  }
  msint ivLen = 0, cipherLen = 0;
  commbuffer->ReadInt(ivLen);
  // The order is IV length, IV, cipher length, cipher text. Each length is compared with what
  // remains in the frame before it is used, so a wrong one can neither overrun the 16 bytes of iv
  // nor cause a huge allocation. Once sane is false, the later reads are skipped.
  msboolean sane = ivLen == 16 && ivLen <= commbuffer->Remaining();
  unsigned char iv[16] = {};
  if (sane) commbuffer->ReadBuffer(reinterpret_cast<char*>(iv), ivLen);
  if (sane) commbuffer->ReadInt(cipherLen);
  sane = sane && cipherLen > 0 && cipherLen <= commbuffer->Remaining() && !commbuffer->ReadFailed();
  std::vector<char> cipher;
  std::vector<unsigned char> plain;
  if (sane) {
    cipher.resize(size_t(cipherLen));
    commbuffer->ReadBuffer(cipher.data(), cipherLen);
    // The output buffer is larger than the cipher text, which leaves room for the closing NUL: 48
    // cipher bytes get 81.
    plain.resize(size_t(cipherLen) + 33);
  }
  // IV and cipher text are in local memory by now, so the buffer can be reused for the reply.
  commbuffer->Reset();
  if (!cryptMeth) {
    if (pDbConnection)
      pDbConnection->ShowWarning("tDBServer::ROP_SQLEXEC",
                                 msTr("Encrypted string received, but there is no encryption method enabled!"));
    commbuffer->WriteRet(COMMAND_FAILED);
    return false;
  }
  // n stays 0 for a malformed frame, so it gets the same reply as a failed decryption.
  int n = 0;
  if (sane) {
    // The IV came with this message and must be set before the message is decrypted.
    cryptMeth->setIV(iv);
    n = cryptMeth->decrypt(reinterpret_cast<unsigned char*>(cipher.data()), cipherLen, plain.data());
  }
  if (n <= 0) {
    if (pDbConnection) pDbConnection->ShowWarning("tDBServer::ROP_SQLEXEC", msTr("Error decrypting string"));
    commbuffer->WriteRet(COMMAND_FAILED);
    text = "";
    return false;
  }
  // The cap keeps the NUL written next inside the buffer.
  if (size_t(n) >= plain.size()) n = int(plain.size()) - 1;
  plain[size_t(n)] = 0;
  // The text ends at its first NUL.
  text = reinterpret_cast<const char*>(plain.data());
  return true;
}

// Challenge and answer: proves that the peer holds the client library's keys.
msint tSockDBServer::Handshake(msint build, const tString& peer) {
  // A client without the challenge is let in at security level 0 and refused at any higher level.
  // The result 0 means go on; any other value ends the connect phase.
  if (build <= kChallengeBuild) {
    if (theZIXGlobals->GetSecurityLevel() > 0) {
      connection_failed = true;
      msvelmorixlog("tSockDBServer][ERROR",
                    "ZixClient Thread (%ld) -- Connection Refused -- Handshake required -- IP (%s).\n",
                    long(DBSrvThreadID()), peer.Str());
      WriteRefusal(commbuffer, NO_USER_SECURITY,
                   msTr("Handshake Security Check REQUIRED and not supported. Invalid SKORV Build, please update."));
      SendFrame();
      return NO_USER_SECURITY;
    }
    return 0;
  }
  const eChallengeResult proof = ServeChallenge(*this, *commbuffer);
  // A lost connection and a bad frame end the session without a refusal text; a wrong answer gets
  // one.
  if (proof == eChallengeResult::eChallengeLost) return NO_CONNECTION;
  if (proof == eChallengeResult::eChallengeBadFrame) return NO_USER_SECURITY;
  const bool same = proof == eChallengeResult::eChallengeOk;
  if (!same) {
    connection_failed = true;
    WriteRefusal(commbuffer, NO_USER_SECURITY, msTr("Handshake Security Check failed"));
    SendFrame();
    return NO_USER_SECURITY;
  }
  return 0;
}

// Four strings are read unconditionally. The byte, the build and the origin port follow, each if
// data remains, so a shorter request leaves build and port empty and the numeric build 0.
bool ReadConnectRequest(tCommBuffer& frame, tConnectRequest& out) {
  frame.ReadString(out.environment);
  frame.ReadString(out.user);
  frame.ReadString(out.userName);
  frame.ReadString(out.computerName);
  if (frame.Available()) {
    msbyte ignored;
    // The byte is read just to move on to the build that follows it.
    frame.ReadByte(ignored);
  }
  if (frame.Available()) frame.ReadString(out.clientBuild);
  if (frame.Available()) frame.ReadString(out.originPort);
  out.build = atoi(out.clientBuild.Str());
  out.largeRecno = out.build > kLargeRecnoBuild;
  // Up to this build the environment is plain text and is taken as it came. Above it the text is
  // stored in encrypted form and has to be decoded.
  if (out.build <= kStoredEnvBuild) return true;
  tString stored(out.environment);
  // A leading pair of backslashes is not part of the encrypted text and is taken off before
  // decoding.
  if (stored.Len() >= 2 && stored[0] == '\\' && stored[1] == '\\') stored = stored.Copy(2);
  tString clear;
  const bool ok = ReadEncryptedPassword(stored, clear);
  // A text that cannot be decoded is replaced by an empty one, so the raw form is neither used nor
  // logged later.
  out.environment = ok ? clear : tString();
  return ok;
}

// Returns 0 when the session is ready for requests; Execute returns any other value as the
// thread's result. The order of the steps matters, because the handshake and the refusals reuse
// the buffer the request arrived in.
msint tSockDBServer::ConnectPhase() {
  tConnectRequest request;
  // The result is kept and judged after the handshake, so a client whose environment cannot be
  // decoded has to pass the challenge first.
  const bool readable = ReadConnectRequest(*commbuffer, request);
  tString user(request.user), originPort(request.originPort);
  userName = request.userName;
  computerName = request.computerName;
  sClientAPIBuild = request.clientBuild;
  const msint build = ClientBuild();
  if (request.largeRecno) {
    SetCommLargeRecno(true);
    commbuffer->SetCommLargeRecno(true);
  }
  sDbEnvironment = request.environment;
  commbuffer->Reset();
  tString peer;
  GetPeerIPStr(peer);
  sClientPeer = peer;

  // The handshake comes before the registry record is made, so a peer that fails it leaves no
  // session behind in the registry.
  msint rc = Handshake(build, peer);
  if (rc != 0) return rc;

  if (user.Len() == 0) user = "Unknown";

  // The later checks read from this record and write to it, so it has to exist before them.
  pDbProperties = GetDBServerThreads()->NewDBPropNode(commbuffer);
  pDbProperties->SetDBServer(this);
  BuildClientUID();
  pDbProperties->SetIpOrigin(peer.Str());
  if (originPort.Len() > 0) pDbProperties->SetPortOrigin(originPort.Str());
  const msboolean auditExempt = BeginSession(user, peer.Str());

  const tString display = EnvironmentDisplayName(sDbEnvironment.Str());
  if (!readable || ValidateEnvironment() <= 0) {
    WriteRefusal(commbuffer, NO_DB_CONNECTION, nullptr);
    SendFrame();
    // Only the kind and environment are shown: the rest may hold credentials.
    msprintf(msTr("Invalid environment received: [%s] !\n"), display.Str());
    msprintf(msTr("Exit ZixClient Thread (%ld) [NO_DB_CONNECTION]\n"), long(DBSrvThreadID()));
    return NO_DB_CONNECTION;
  }

  const msint level = theZIXGlobals->GetSecurityLevel();
  // Without a cipher object the session works with plain messages, and ReceiveEncryptedString then
  // refuses enciphered ones.
  if (level != 0 && build > kCipherBuild) {
    cryptMeth = tCrypto::make_crypto(eCL_OpenSSL, eKeyMessage);
    if (!cryptMeth) {
      msvelmorixlog("tSockDBServer][ERROR", "Wrong configuration for key \"SecurityLevel\": %d\n", level);
      return COMM_PARAM_ERROR;
    }
  }

  msvelmorixlog("tSockDBServer", "Begin ZixClient Thread (%ld,%s:%s,%s,%s,%s,%s,Skorv %s%s)\n",
                long(DBSrvThreadID()), peer.Str(), originPort.Str(), display.Str(), user.Str(),
                userName.Str(), computerName.Str(), sClientAPIBuild.Str(),
                cryptMeth ? msTr(", encrypting messages") : "");

  if (!Read(kConnectAcceptsOutdatedSkorv)) {
    // The first eight characters are compared as numbers, so builds that differ only after them
    // count as equal.
    const msint client = atoi(sClientAPIBuild.Copy(0, 8).Str());
    const msint own = atoi(tString(GetZIXBuild()).Copy(0, 8).Str());
    if (client < own) {
      tString text;
      text.sprintf(msTr("Connection blocked. The SKORV [%s] used on the application server is out of date.\n"),
                   sClientAPIBuild.Str());
      msvelmorixlog("tSockDBServer][ERROR", "%s", text.Str());
      WriteRefusal(commbuffer, SKORV_OUTDATED, text.Str());
      SendFrame();
      return SKORV_OUTDATED;
    }
  }

  const tString allow = Read(kConnectAllowHosts);
  tString origin;
  pDbProperties->IpOrigin(origin);
  // The address tested is the one in the registry record, which was set from the socket's peer and
  // not from anything the client sent.
  if (!HostAllowed(origin.Str(), allow.Str())) {
    tString text;
    text.sprintf(msTr("Connection refused. Unauthorized host [%s] connection.\n"), origin.Str());
    msvelmorixlog("tSockDBServer][ERROR", "%s", text.Str());
    WriteRefusal(commbuffer, CONNECTION_REFUSED, text.Str());
    SendFrame();
    return CONNECTION_REFUSED;
  }

  pDbProperties->SetStartInfo();
  record_lock_dbserver = theZIXGlobals->GetGlobalRecordLockEngine();

  if (!theZIXGlobals->IsConnectionEnabled()) {
    connection_failed = true;
    WriteRefusal(commbuffer, NO_CONN_ALLOWED, msTr("Unable to connect. New connections are DISABLED."));
    SendFrame();
    msvelmorixlog("tSockDBServer", "Exit ZixClient Thread (%ld) [NO_CONN_ALLOWED]\n", long(DBSrvThreadID()));
    return NO_CONN_ALLOWED;
  }
  // A master refuses database sessions unless this is a fat server.
  if (theZIXGlobals->GetZixMode() == eZixMaster && !isFatServer()) {
    connection_failed = true;
    WriteRefusal(commbuffer, NO_DB_CONNECTION, msTr("Velmorix MASTER does not accept Database connection"));
    SendFrame();
    msprintf("%s", msTr("Invalid ZixClient Connection on VELMORIX MASTER\n"));
    msprintf(msTr("Exit ZixClient Thread (%ld) [NO_DB_CONNECTION]\n"), long(DBSrvThreadID()));
    return NO_DB_CONNECTION;
  }
  const char* refusal = nullptr;
  const char* tag = nullptr;
  // When the answer is false, both pointers must have been filled: they are used without a test.
  if (!AdmitOnSlave(refusal, tag)) {
    connection_failed = true;
    WriteRefusal(commbuffer, DBSERVER_INITERROR, msTr(refusal));
    SendFrame();
    msvelmorixlog(tag, "Exit ZixClient Thread (%ld) [DBSERVER_INITERROR]\n", long(DBSrvThreadID()));
    return DBSERVER_INITERROR;
  }

  max_packet_size = Read(kMaxPacketLen);
  if (max_packet_size < 64) max_packet_size = 64;
  rc = ConnectSession(auditExempt);
  // One send serves both outcomes, so the client also hears of a failed connect. The connect's own
  // error is returned ahead of a failed send, which becomes NO_CONNECTION.
  const bool sent = SendFrame();
  commbuffer->Reset();
  if (rc != 0) {
    msvelmorixlog("tSockDBServer][ERROR", "[] Exit ZixClient Thread (%ld) [ERROR %i]\n",
                  long(DBSrvThreadID()), rc);
    return rc;
  }
  return sent ? 0 : NO_CONNECTION;
}

// The frame layer takes a plain function and a context pointer, so this static method leads back
// to the session object.
bool tSockDBServer::WaitSlice(void* self, bool inFrame) {
  return static_cast<tSockDBServer*>(self)->OnWaitSlice(inFrame);
}

// Between slices: inside a frame only a kill ends the wait; before one the
// session also leaves on a broken database connection and does its idle work.
bool tSockDBServer::OnWaitSlice(bool inFrame) {
  if (inFrame) return !Terminated();
  // The timer restarts before the work, so a session that stays idle repeats it once per interval
  // and not at every slice.
  if (idleTimer.Elapsed() >= idleWait) {
    idleTimer.Start();
    ReleaseIdle();
  }
  iCurrentOP = OP_NULL;
  pDbProperties->SetThreadMem(static_cast<msint>(msgetusedmem()));
  if (!SessionGoesOn()) return false;
  pDbProperties->SetOPInfo(nullptr);
  return true;
}

bool tSockDBServer::SessionGoesOn() {
  // A kill is tested first, so a session that is both killed and cut off from its database ends as
  // killed. Execute reads fWaitEnd to choose how to close.
  if (pDbProperties->Terminated() || Terminated() || RegistryClearing()) {
    fWaitEnd = eWaitEnd::Killed;
    return false;
  }
  if (pDbConnection->ConnError()) {
    fWaitEnd = eWaitEnd::DbBroken;
    return false;
  }
  return true;
}

// Idle work: prepared statements are forgotten and, with
// ReleaseInactiveConn, the database connection is given back when nothing
// holds it.
void tSockDBServer::ReleaseIdle() {
  // Prepared statements are forgotten at every idle interval, even when the release of connections
  // is switched off.
  if (pDbConnection->bUsePrepared)
    for (int i = 0; i < Count(); ++i)
      if (FList[i]) FList[i]->InvalidateStmtCache();
  if (releaseAfter <= 0 || !pDbConnection->Connected()) return;
  // Statement handles of files that are not queries are closed first, so they do not count as open
  // statements in the test below.
  for (int i = 0; i < Count(); ++i)
    if (FList[i] && !FList[i]->IsQuery()) FList[i]->CloseStmtHandlers();
  // Temporary tables, an open transaction or an open statement would not survive the disconnect,
  // so any of them keeps the connection.
  const msboolean keep = HasTempTables() || pDbConnection->InTransaction() || pDbConnection->OpenedStmtCount() > 0 ||
                         !pDbConnection->CanReleasePool();
  if (keep) return;
  tMSTimer sw;
  sw.Start();
  tString id;
  // The id is read while the connection still exists; the trace line and the registry need it.
  pDbConnection->DbConnId(id);
  tString t;
  t.sprintf("-- Disconnect from %s/%s (%s)", sDbDatabase.Str(), sDbEnvironment.Str(), id.Str());
  pDbProperties->RemoveDBThreadId(id);
  // The list is emptied before it is filled, and Execute sets these parameters again on the new
  // connection. Without that step the session would come back from an idle pause with its
  // parameters lost.
  savedParams.ClearList();
  pDbConnection->GetParamList(savedParams);
  pDbConnection->Disconnect();
  pDbConnection->ReleasePool();
  if (IsTraced()) SendTrace("tDBServer", sw.Elapsed(), t.Str(), true);
}

bool tSockDBServer::RequestWaiting(void* self) {
  auto* session = static_cast<tSockDBServer*>(self);
  // A terminated session answers true as well, without looking at the socket.
  return session->Terminated() || session->WaitForReceive(0, 0, nullptr);
}

bool tSockDBServer::ReceiveBlock() {
  const msint packet = max_packet_size > 0 ? max_packet_size : 8192;
  // The wait slices set this and Execute reads it afterwards, so a value from an earlier wait must
  // not remain.
  fWaitEnd = eWaitEnd::None;
  const tFrameRead r = ReceiveFrame(*this, *commbuffer, unsigned(packet), &tSockDBServer::WaitSlice, this);
  if (r.status == eFrameStatus::Ok) return true;
  const long tid = long(DBSrvThreadID());
  tString t;
  // Nothing is logged when the session itself ended a wait between frames: the status is then none
  // of those below and the text stays empty.
  if (!r.inFrame) {
    if (r.status == eFrameStatus::Gone)
      t.sprintf(msTr("Thread (%ld) communication failure! (WAITFORRECEIVE)"), tid);
    else if (r.status == eFrameStatus::Closed && r.last < 0)
      t.sprintf(msTr("Thread (%ld) disconnected prematurely! (RECEIVEBLOCK)"), tid);
    else if (r.status == eFrameStatus::Closed)
      t.sprintf(msTr("Thread (%ld) communication failure! (RECEIVEBLOCK)."), tid);
  } else if (r.status == eFrameStatus::Closed && r.last < 0) {
    t.sprintf(msTr("Thread (%ld) disconnected prematurely! (RECEIVENEXTBLOCK)"), tid);
  } else if (r.status != eFrameStatus::BadLength) {
    // For a frame cut short the state of the socket and of the session decide the wording. A lost
    // connection goes before a kill, and what is neither is reported as a timeout.
    const bool gone = r.status == eFrameStatus::Gone || (r.status == eFrameStatus::Closed && !IsConnected());
    const bool killed = r.status == eFrameStatus::Stopped || (r.status == eFrameStatus::Closed && Terminated());
    const char* format =
        gone     ? "Thread (%ld) communication failure! (RECEIVENEXTBLOCK) -- Received %d Remain %d Loop %d"
        : killed ? "Thread (%ld) Terminated / Killed! (RECEIVENEXTBLOCK) -- Received %d Remain %d Loop %d"
                 : "Thread (%ld) receive timeout! (RECEIVENEXTBLOCK) -- Received %d Remain %d Loop %d";
    t.sprintf(msTr(format), tid, r.received, int(r.missing), 1);
  }
  if (t.Len() > 0) LogError(t.Str(), false, eSysMsgError, true);
  return false;
}

// The loop has three ways out: a broken database connection or a failed reconnect returns
// directly, OP_DISCONNECT returns after its closing line, and everything else breaks to the common
// exit at the end.
msuint tSockDBServer::Execute() {
  msint rc = ConnectPhase();
  if (rc != 0) return msuint(rc);

  SessionConnected();
  releaseAfter =
      atoi(ReadDB(kReleaseInactiveConn, sDbDatabase.Str(), sDbEnvironment.Str()).Str());
  // A setting of 600 makes 600 the interval. With release switched off it is 30, and ReleaseIdle
  // then does no more than forget prepared statements.
  idleWait = releaseAfter > 0 ? releaseAfter : 30;
  idleTimer.Start();
  double ended = 0;  // the last request's end, read by its dispatch

  for (;;) {
    fWaitEnd = eWaitEnd::None;
    // Slices of the frame layer up to the idle interval, so that kills and
    // shutdowns are seen at once; the interval still drives idle release.
    bool arrived = SessionGoesOn();
    if (arrived) {
      // Idle from the last request's end: no clock read of its own.
      if (ended > 0)
        pDbProperties->SetOPInfo(nullptr, ended);
      else
        pDbProperties->SetOPInfo(nullptr);
      arrived = ReceiveBlock();
    }
    if (!arrived) {
      // A database failure gets a closing line of its own below. A kill or a lost client leaves
      // the loop for the common exit.
      if (fWaitEnd != eWaitEnd::DbBroken) break;
      pDbProperties->SetOPInfo("CLOSED");
      tString line;
      EndLine("DBMS Disconnect ZixClient Thread (%ld) (IOs %s / RCV %s / SND %s ) %s\n", line);
      msvelmorixlog("tSockDBServer][ERROR", "%s", line.Str());
      return 1;
    }
    const double received = tMSTimer::Now();
    // The idle interval is counted from the arrival of the request, with the clock value already
    // read.
    idleTimer.Start(received);
    // A trace switched on while the session waited counts this request.
    bProfilerInfo = pDbProperties->IsProfile();
    commbuffer->ReadInt16(iCurrentOP);
    double started = received;
    // ReleaseIdle may have given the connection back, so it is opened again before the request is
    // dispatched. A disconnect request is spared this, since it would connect just to leave.
    if (releaseAfter > 0 && !pDbConnection->Connected() && iCurrentOP != OP_DISCONNECT) {
      tMSTimer sw;
      sw.Start();
      if (!pDbConnection->Connect()) {
        msvelmorixlog("tSockDBServer][ERROR", "EXIT ZixClient Thread (%ld) (Reconnect) [ERROR %i]\n",
                      long(DBSrvThreadID()), int(NO_DB_CONNECTION));
        return msuint(NO_DB_CONNECTION);
      }
      tString id;
      pDbConnection->DbConnId(id);
      // The new connection can have another database session id, and the old one was removed at
      // the release, so the registry is told again.
      pDbProperties->sIdDbIdPrefix(pDbConnection->sdbIdprefix());
      pDbProperties->SetDBThreadId(id);
      if (IsTraced()) {
        tString t;
        t.sprintf("-- Reconnect to (%s/%s) ID [%s]", sDbDatabase.Str(), sDbEnvironment.Str(), id.Str());
        SendTrace("tSockDBServer", sw.Elapsed(), t.Str(), true);
      }
      for (int i = 0; i < savedParams.GetCount(); ++i) {
        tString entry(savedParams.GetString(i));
        // Entries have the form name=value and are split at the equals sign; one without it is
        // skipped.
        int eq = entry.Pos('=');
        if (eq < 0) continue;
        tString name = entry.Copy(0, eq);
        tString value = entry.Copy(eq + 1);
        pDbConnection->SetParam(name, value);
      }
      savedParams.ClearList();
      // A connection is not released inside a transaction, so the session can resume in
      // auto-commit.
      pDbConnection->AutoCommitStart();
      // The request's own time starts after the reconnect.
      started = tMSTimer::Now();
    }
    MarkRunning(iCurrentOP, started);
    // The client gets no reply to a disconnect; the session writes its closing line and ends.
    if (iCurrentOP == OP_DISCONNECT) {
      pDbProperties->SetOPInfo("END");
      tString line;
      EndLine("[tSockDBServer] End ZixClient Thread (%ld) (IOs %s / RCV %s / SND %s ) %s\n", line);
      msprintf("%s", line.Str());
      if (IsTraced()) SendTrace("tSockDBServer", 0, (tString("-- ") + line.Str()).Str(), true);
      return 1;
    }
    // With a critical error pending the request is not executed. Its reply carries the error code,
    // and the session closes after sending it.
    if (const msint16 critical = GetCriticalError()) {
      commbuffer->Reset();
      commbuffer->WriteRet(critical);
      SendFrame();
      tString t;
      t.sprintf(msTr("THREAD (%ld) CLOSED DUE CRITICAL ERROR %d (%s).\n"), long(DBSrvThreadID()), int(critical),
                GetZixErrorStr(critical));
      pDbConnection->PushZixError(critical, "tDBServer", t.Str(), nullptr, false);
      break;
    }
    ended = ExecuteOP(iCurrentOP, started);
    int sent = 0;
    // The count of bytes sent is passed along so that the log can show how far a failed reply got.
    if (!::SendFrame(*this, *commbuffer, &sent)) {
      tString t;
      t.sprintf(msTr("Thread (%ld) communication failure! (SEND %i of %i)"), long(DBSrvThreadID()), sent,
                commbuffer->Length());
      LogError(t.Str(), false, eSysMsgError, true);
      break;
    }
    // The reply is already on its way, so the client does not wait for the reading ahead. The
    // callback tells it whether the next request has come in.
    ReadAheadAfterReply(&tSockDBServer::RequestWaiting, this);
    FreeMasterTableDefs();
    // Between requests no operation is current, so the code of the finished one must not linger.
    iCurrentOP = OP_NULL;
    pDbProperties->SetThreadMem(static_cast<msint>(msgetusedmem()));
  }

  // A kill, a lost client, a failed send and a critical error all end up here. The result is 1,
  // the same as after a regular disconnect.
  pDbProperties->SetOPInfo("EXIT");
  tString line;
  EndLine("Exit ZixClient Thread (%ld) [TERMINATED] (IOs %s / RCV %s / SND %s ) %s\n", line);
  msprintf("%s", line.Str());
  if (IsTraced()) SendTrace("tSockDBServer", 0, (tString("-- ") + line.Str()).Str(), true);
  return 1;
}
