/*
 * Accepts connections with a pool of worker threads and turns each accepted socket into a session
 * of the kind its first packet names. A worker checks the signature, upgrades to TLS where
 * required, builds the session, runs it on its own thread and then ends, so checkInstances has to
 * keep supplying new workers. Buffer and socket belong to the worker until the session takes them
 * over; from then on TakeDown frees the session. The lock crSockConn guards the session pointer,
 * while cs_sockinstances guards the pool's numbers. Refresh reports on the locks and drops cached
 * settings and table definitions.
 */
#include "lib_velmorix/core/sockservers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>

#include "lib_base/console.h"
#include "lib_base/dbsocket.h"
#include "lib_base/sslsocket.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/lock/lockservice.h"
#include "lib_velmorix/monitor/sockmonitor.h"
#include "lib_velmorix/numbering/socknumbering.h"
#include "lib_velmorix/session/sockdbserver.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/monitor/monitorjob.h"

using velmorix::tString;

namespace {

const int kIdleAcceptSecs = 2;
const int kFirstPacketWaitSecs = 5;
const int kFirstPacketMax = 65536;
const int kTlsHandshakeSecs = 60;

// "[WARN] %s\n" with a translated format and its arguments.
template <class... A>
void Warn(const char* format, A... args) {
  char line[1024];
  if constexpr (sizeof...(A) == 0)
    snprintf(line, sizeof line, "%s", msTr(format));  // a text without arguments is no format
  else
    snprintf(line, sizeof line, msTr(format), args...);
  // The finished line goes in as an argument, so a percent sign in an error text is not read as a
  // format again.
  msprintf("[WARN] %s\n", line);
}

// Here the tag is itself the outer format and must hold one %s for the finished text, which is cut
// at 1,023 characters.
template <class... A>
void Tagged(const char* tag, const char* format, A... args) {
  char line[1024];
  snprintf(line, sizeof line, msTr(format), args...);
  msprintf(tag, line);
}

// Used in the exception reports. Kind '6', and a connection that failed before its kind was read,
// both show as UNKNOWN.
const char* KindWord(unsigned char kind) {
  switch (kind) {
    case '0':
      return "ZIXCLIENT";
    case '1':
      return "ZIXMONITOR";
    case '2':
      return "ZIXLOCKSERVER";
    default:
      return msTr("UNKNOWN");
  }
}

// Looks at the byte with the lowest address: for the value 1 it is 1 on a little-endian host and 0
// on a big-endian one.
bool HostLittleEndian() {
  const unsigned one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

// Frame limit of the services: the string limit of [GENERAL] MaxStringSize.
msuint ConfiguredFrameMax() {
  int mb = Read(kMaxStringSize);
  // A configured 10 counts as 50 and gives 52,429,824 bytes; the upper bound gives 524,289,024,
  // which still fits 32 bits. RaiseThreadStringLimit uses the configured size without these
  // bounds.
  if (mb < 50) mb = 50;
  if (mb > 500) mb = 500;
  return msuint(StringLimitBytes(mb));
}

}  // namespace

// ---- listeners ------------------------------------------------------------------

tZIXSockServer::tZIXSockServer(eZixMode mode) : zix_mode(mode) {}

void tZIXSockServer::ReadThreadsConfig() {
  tConfigCache* c = theZIXGlobals->GetConfigCache();
  // The same lock as in checkInstances, so that the pool is never sized from a mix of old and new
  // numbers.
  ZIXWAIT(cs_sockinstances);
  thread_min = Read(kListenerThreadMin, *c);
  thread_inc = Read(kListenerThreadInc, *c);
  thread_max = c ? Read(kListenerThreadMax, *c) : 0;
  // In checkInstances this number is both the count of free workers aimed at and the most that may
  // be starting at once, so the default of 5 becomes 100 for both.
  if (thread_inc < 100) thread_inc = 100;
  thread_info = theZIXGlobals->IsShowThreadInfo();
}

// The monitor listener uses fixed numbers, with no upper limit and without the floor of 100 that
// the other listener applies to its increment.
void tMonitorSockServer::ReadThreadsConfig() {
  ZIXWAIT(cs_sockinstances);
  thread_min = 10;
  thread_inc = 5;
  thread_max = 0;
  thread_info = theZIXGlobals->IsShowThreadInfo();
}

// The format okText takes the port and, when markDefault is set, a string after it; failText takes
// the port alone.
bool tZIXSockServer::StartListening(int port, const char* okText, const char* failText, bool markDefault) {
  if (!ConnectToPort((unsigned short)port)) {
    char line[256];
    snprintf(line, sizeof line, msTr(failText), port);
    LogError(line, false, eSysMsgFatal, true);
    return false;
  }
  if (markDefault) {
    Tagged("[INFO] %s", okText, port, port == 7890 ? msTr("(default)") : "");
  } else {
    Tagged("[INFO] %s", okText, port);
  }
  // The listener thread is resumed only after the port was obtained, so a port in use is reported
  // to the caller and no thread runs.
  return Resume(eResumeWait);
}

bool tZIXSockServer::Start(int port) {
  return StartListening(port, "[tZIXSockServer::Start] Listening port %d %s\n",
                        "\n*** Failed to connect to port %d - Unable to Start Service. ***\n", true);
}

bool tMonitorSockServer::Start(int port) {
  return StartListening(port, "[tMonitorSockServer::Start] Monitor Listening on port %d \n",
                        "\n*** tMonitorSockServer - Failed to connect to monitor port %d - Unable to Start "
                        "Service. ***\n",
                        false);
}

// Threads still starting are counted as present, so that a second call does not order the same
// workers again. The minimum is filled first, with workers that have no idle limit; spare workers
// come after that and leave when idle too long. With a minimum of 10 and an increment of 100, an
// empty pool gets 10 workers, and once these are up and free the next call adds 90.
void tZIXSockServer::checkInstances() {
  ZIXWAIT(cs_sockinstances);
  if (Terminated() || RegistryClearing()) return;
  const int count = GetWTCount();
  const int available = count - GetWTUse();
  const int starting = zixThreadList ? zixThreadList->OnStartCount() : 0;
  // Set whenever workers are added, so the figures are printed once after a change and not at
  // every call.
  if (check_instances && thread_info) {
    msprintf(msTr("[INFO] Connection Threads Info - Available (%i) Count (%i) Starting (%i)\n"), available, count,
             starting);
    check_instances = false;
  }
  if (starting > thread_inc) {
    if (thread_info)
      msprintf(msTr("[INFO] WAIT for Threads Starting - Available (%i) Count (%i) Starting (%i)\n"), available,
               count, starting);
    return;
  }
  if (thread_max > 0 && count >= thread_max) {
    Tagged("[FATAL] %s\n",
           "[tZIXSockServer::checkInstances] TOO MANY Connection Threads - Available (%i) Count (%i) Starting (%i)",
           available, count, starting);
    return;
  }
  int n = 0, idle = 0;
  const char* failText;
  const char* failTag;
  if (count + starting < thread_min) {
    check_instances = true;
    n = thread_min - count - starting;
    if (thread_info)
      Tagged("[INFO] %s",
             "[tZIXSockServer::checkInstances] Add %i Start Threads - Available (%i) Count (%i) Starting (%i)\n", n,
             available, count, starting);
    failText = "[tZIXSockServer::checkInstances] Start tWThread Resume FAILED...\n";
    failTag = "[FATAL] %s\n";
  } else if (available + starting < thread_inc) {
    check_instances = true;
    n = thread_inc - available - starting;
    // With 150 workers, 30 of them free, none starting and an increment of 100, n is 70; a maximum
    // of 200 cuts it to 50.
    if (thread_max > 0)
      while (n > 0 && count + starting + n > thread_max) --n;
    if (n <= 0) return;
    idle = kExtraWorkerIdle;
    if (thread_info)
      msprintf(msTr("[INFO] Add %i Extra Threads - Available (%i) Count (%i) Starting (%i)\n"), n, available, count,
               starting);
    failText = "[tZIXSockServer::checkInstances] Additional tWThread Resume FAILED...\n";
    failTag = "[FATAL] %s";
  } else {
    return;
  }
  for (int i = 0; i < n && !RegistryClearing(); ++i) {
    auto* w = new tWThread(this, idle);
    w->SetOnlyMonitor(IsMonitorOnly());
    if (!w->Resume(eResumeWait)) {
      msprintf(failTag, msTr(failText));
      // Only a worker that did not start is freed here; a started one is not touched again by this
      // loop.
      delete w;
    }
  }
}

void tZIXSockServer::Refresh() {
  // Only a started server's listener keeps the caches.
  if (RegistryClearing() || !GlobalsInstalled()) return;
  const eZixMode mode = theZIXGlobals->GetZixMode();
  tRecordLockServer* locks = theZIXGlobals->GetGlobalRecordLockServer();
  // A slave's locks live on its master, which reports them.
  if (mode != eZixSlave && thread_info && locks) {
    tString stats, dump;
    locks->LockStats(stats, true);
    msprintf("[INFO] \n%s\n", stats.Str());
    locks->GetLockInfoStr(dump);
    msprintf("\n******** CURRENT LOCK CONTEXT ********\n%s\n**************************************\n",
             dump.Str());
  }
  if (theZIXGlobals->IsGlbProfiler()) {
    tString text;
    GetDBServerThreads()->GetCallInfoStr(text, true, true);
    msprintf("%s", text.Str());
  }
  // Emptied ahead of the ReadThreadsConfig call below, so that settings read from here on come
  // from the file again.
  theZIXGlobals->GetConfigCache()->Release();
  // Definitions are read again from the database once nobody uses them, so a
  // table changed from outside is seen by the next session.
  if (mode == eZixMaster && theZIXGlobals->GetMasterMode() == eModeMaster) {
    // A master takes its user count from the monitor job and skips the cleaning when there is
    // none; a stand-alone server asks the global object.
    tMonitorJob* monitor = GetMonitorJob();
    if (monitor && monitor->GetUserCount() <= 0) {
      if (thread_info) msprintf("%s", msTr("[INFO] Cleaning Master Definition Table Cache...\n"));
      if (locks) locks->FreeTableStruct();
    }
  } else if (mode == eZixStandAlone && theZIXGlobals->ConnectedUsers() < 1) {
    if (thread_info) msprintf("%s", msTr("[INFO] Cleaning Local Table Definition Cache...\n"));
    DbTableCache().FreeCache();
    if (locks) locks->FreeTableStruct();
  }
  // Named locks are cleaned only while no session is registered (in-process
  // ones hold no worker); held ones stay.
  if (GetDBServerThreads()->GetCount() < 1)
    if (tNamedLock* nl = theZIXGlobals->GetGlbLock()) nl->CleanUp();
  theZIXGlobals->ReadThreadsConfig();
  RunDriverHousekeeping();
}

// The three overloads supply sockets that can be upgraded: the cast in
// upgradeServerConnectionToSSL needs this type. Traffic on them stays plain until the handshake
// there.
tSocketBase* tSSLSockServer::NewSocket(int family, unsigned address, unsigned short port, int type) {
  tSocketBase* s = new tSSLSocket(family, address, port, type);
  s->Initialize(1);
  return s;
}

tSocketBase* tSSLSockServer::NewSocket(int family, const char* host, unsigned short port, int type) {
  tSocketBase* s = new tSSLSocket(family, host, port, type);
  s->Initialize(1);
  return s;
}

tSocketBase* tSSLSockServer::NewSocket() {
  tSocketBase* s = new tSSLSocket();
  s->Initialize(1);
  return s;
}

// ---- workers ----------------------------------------------------------------------

tWThread::tWThread(tZIXSockServer* server, int idleLimit) : tWThreadBase(server, idleLimit), zixServer(server) {}

// A worker serves one connection at most and then returns. The object counted lives as long as the
// worker, busy from the accept to the end of the session.
msuint tWThread::Execute() {
  tWTAutoCount counted(zixServer);
  int idle = 0;
  for (;;) {
    if (Terminated() || RegistryClearing() || zixServer->Terminated()) return 0;
    if (inactiveTimeOut != 0 && idle >= inactiveTimeOut) return 0;
    tSocketBase* ls = zixServer->ListenSocket();
    if (!ls || ls->GetSocketEnd()) return 0;
    // Only a worker without idle limit blocks: an idle-limited one waits in
    // slices from the start, or it would outlive its limit.
    tSocketBase* s = zixServer->AcceptWT(idle == 0 && inactiveTimeOut == 0 ? 0 : kIdleAcceptSecs);
    if (!s) {
      // With a limit of 10, five empty waits of 2 seconds end the worker. An accept without a
      // socket also moves a worker without limit to sliced waits.
      idle += kIdleAcceptSecs;
      continue;
    }
    tWTAutoUse busy(zixServer);
    CreateInstance(s);
    return 0;
  }
}

void tWThread::showException(const char* a, double b, double c) {
  // TakeDown deletes the session under this lock, so the pointer is either null or a live session
  // here.
  ZIXWAIT(crSockConn);
  if (FSockConn) FSockConn->showException(a, b, c);
}

// Overwrites the received packet with the answer, so it suits refusals only. The result of the
// send is ignored because the callers delete the socket next.
void tWThread::Reply(tSocketBase* sock, tCommBuffer* buffer, msint16 code) {
  buffer->Reset();
  buffer->WriteRet(code);
  sock->Send(buffer->GetBuffer(), unsigned(buffer->Length()), 0);
}

bool tWThread::clientSignatureIsGood(tSocketBase* sock, tCommBuffer* buffer) {
  const char* frame = static_cast<const char*>(buffer->InternalBuffer(0));
  // The signature follows the four length bytes. Twelve bytes are required so that the order and
  // kind bytes at offsets 10 and 11 can be read afterwards.
  if (buffer->Length() >= 4 + 8 && memcmp(frame + 4, kClientSignature, sizeof kClientSignature) == 0) {
    buffer->SetIndexPos(4 + sizeof kClientSignature);
    return true;
  }
  Warn("[tWThread::clientSignatureIsGood] Invalid signature received from client.");
  return false;
}

// Returns false in every case, so the caller can log and refuse in one statement.
bool tWThread::unknownConnection(tSocketBase* sock) {
  tString peer;
  sock->GetPeerIPStr(peer);
  Warn("[tWThread::CreateInstance] Unknown Client Connection from [%s]. (CLOSED)\n", peer.Str());
  return false;
}

// Takes the first packet from a single receive, waiting at most 5 seconds. Order and kind are set
// only when it returns true, and the buffer then stands at offset 12, where the rest of the packet
// begins. On a TLS connection it runs a second time, after the handshake.
bool tWThread::processSignatureFromClient(tSocketBase* sock, tCommBuffer* buffer, unsigned char& order,
                                          unsigned char& kind) {
  {
    tString local;
    sock->GetLocalIPStr(local);
    theZIXGlobals->SetSlaveIP(local);
  }
  buffer->Reset();
  int n = sock->Receive(buffer->InternalBuffer(0), kFirstPacketMax, 0, kFirstPacketWaitSecs);
  if (n <= 0) {
    tString peer;
    sock->GetPeerIPStr(peer);
    Warn("[tWThread::CreateInstance] Client Connection Error %i ( From %s ) : Failed to Receive.\n", n, peer.Str());
    return false;
  }
  buffer->SetBufferSize(n);
  if (!clientSignatureIsGood(sock, buffer)) return unknownConnection(sock);
  // The signature and the two bytes behind it are plain bytes.
  const char* frame = static_cast<const char*>(buffer->InternalBuffer(0));
  order = static_cast<unsigned char>(frame[10]);
  kind = static_cast<unsigned char>(frame[11]);
  buffer->SetIndexPos(12);
  return true;
}

bool tWThread::upgradeServerConnectionToSSL(tSocketBase* sock, tCommBuffer* buffer) {
  tString peer;
  sock->GetPeerIPStr(peer);
  unsigned char marker[9];
  const msint len = 9;
  // The marker goes out unencrypted, ahead of the handshake: a length of 9 in host byte order,
  // which counts its own four bytes, then the marker text.
  memcpy(marker, &len, 4);
  memcpy(marker + 4, kTlsMarker, sizeof kTlsMarker);
  if (sock->Send(marker, sizeof marker, 0) < int(sizeof marker)) {
    Tagged("[WARN] %s", "[tWThread::CreateInstance] Error in send to client [%s]. (CLOSED)\n", peer.Str());
    return false;
  }
  auto* ssl = dynamic_cast<tSSLSocket*>(sock);
  tSSLContext* ctx = theZIXGlobals->SSLContext();
  // Either the listener made plain sockets or no TLS context is loaded; the connection is then
  // given up, not continued unencrypted.
  if (!ssl || !ctx) {
    Warn("[ERROR][SSL] error creating SSL object for client %s\n", peer.Str());
    return false;
  }
  tString error;
  tSSLContext::eFailure failure = tSSLContext::eFailure::None;
  if (ctx->StartServer(*ssl, kTlsHandshakeSecs, error, &failure)) return true;
  // The failure code only selects the message; each case ends in false, and the caller deletes the
  // socket.
  switch (failure) {
    case tSSLContext::eFailure::Object:
      Warn("[ERROR][SSL] error creating SSL object for client %s\n", peer.Str());
      break;
    case tSSLContext::eFailure::Bind:
      Warn("[ERROR][SSL] error, invalid association of socket to SSL object for client %s (%s)\n", peer.Str(),
           error.Str());
      break;
    case tSSLContext::eFailure::Broken:
      Warn("[tWThread::CreateInstance] error in communication when performing SSL handshake for client %s (%s)\n",
           peer.Str(), error.Str());
      break;
    default:
      Warn("[tWThread::CreateInstance] error, invalid SSL handshake for client %s (%s)\n", peer.Str(), error.Str());
      break;
  }
  return false;
}

// Done runs before the delete, and the pointer is cleared under the lock. A second call, as on the
// exception path, finds null and frees nothing twice.
void tWThread::TakeDown() {
  ZIXWAIT(crSockConn);
  Terminated(true);
  if (FSockConn) {
    FSockConn->Done();
    delete FSockConn;
    FSockConn = nullptr;
  }
}

// Owns the socket from the call on. Refusals delete buffer and socket on the spot; exceptions fall
// through to the end, where sessionStarted tells whether the loose buffer and socket or a whole
// session must be freed.
void tWThread::CreateInstance(tSocketBase* sock) {
  tCommBuffer* buffer = nullptr;
  bool sessionStarted = false;
  unsigned char kind = 0;
  try {
    tChangeThreadType changeType;
    {
      {
        ZIXWAIT(crSockConn);
        RaiseThreadStringLimit();
      }
      // The first packet and the TLS handshake are read without the lock,
      // so that a shutdown reaches the worker meanwhile.
      buffer = new tCommBuffer;
      buffer->SetMaxFrameSize(ConfiguredFrameMax());
      unsigned char order = 0;
      if (!processSignatureFromClient(sock, buffer, order, kind)) {
        delete buffer;
        delete sock;
        return;
      }
      // Linger switched on with zero seconds makes a close reset the connection at once instead of
      // waiting for unsent data.
      linger l{1, 0};
      int one = 1;
      sock->SetSockOpt(SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
      // Keep-alive finds peers that vanished silently on an idle connection; without delay, small
      // replies are not held back to be merged.
      sock->SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
      sock->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      // Only sessions of kind '0' are upgraded. The packet repeated over TLS sets order and kind
      // anew, and those values decide below.
      if (kind == '0' && theZIXGlobals->IsUsingSSL() && zixServer->IsTlsListener()) {
        if (!upgradeServerConnectionToSSL(sock, buffer) || !processSignatureFromClient(sock, buffer, order, kind)) {
          delete buffer;
          delete sock;
          return;
        }
      }
      // An order byte of '1' stands for a little-endian peer: on a little-endian host it leaves
      // the buffer alone, and another value inverts it. This must precede the session, which goes
      // on reading from the same buffer.
      if ((order == '1') != HostLittleEndian()) buffer->InvertEndian();
      tString peer;
      sock->GetPeerIPStr(peer);
      if (bOnlyMonitor && kind != '1') {
        msprintf("[FATAL] %s",
                 msTr("[tWThread::CreateInstance] Connection REFUSED -- Only ZIXMONITOR connections allowed.\n"));
        Reply(sock, buffer, INVALID_OPERATION);
        delete buffer;
        delete sock;
        return;
      }
      // Held to the end of the block, so that showException and TakeDown do not meet a session
      // that is only half set up.
      ZIXWAIT(crSockConn);
      tSockConn* conn = nullptr;
      switch (kind) {
        case '0':
          // Switching connections off refuses kind '0' alone; lock, numbering and monitor
          // connections are still admitted.
          if (!theZIXGlobals->IsConnectionEnabled()) {
            Reply(sock, buffer, NO_CONN_ALLOWED);
            time_t now = time(nullptr);
            tm t;
            localtime_r(&now, &t);
            char when[80];
            snprintf(when, sizeof when, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                     t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
            msprintf(msTr("[%s] Connection REFUSED from %s -- Connections are DISABLED\n"), when, peer.Str());
            delete buffer;
            delete sock;
            return;
          }
          conn = new tSockDBServer(buffer);
          break;
        case '2':
          conn = new tSockLockServer(buffer);
          break;
        case '6':
          conn = new tSockNumbering(buffer);
          break;
        case '1':
          conn = new tSockMonitor(buffer);
          break;
        default:
          Warn("[tWThread::CreateInstance] Invalid Client Connection Type [%i] from [%s]. (CLOSED)\n", int(kind),
               peer.Str());
          delete buffer;
          delete sock;
          return;
      }
      // Cleared at once, because the clean-up at the end would otherwise delete it again if a
      // later step threw.
      buffer = nullptr;  // the session owns it now
      conn->Init(sock, zixServer);
      sock = nullptr;  // and the socket
      conn->ThreadID(ThreadID());
      conn->Thread(this);
      conn->Started(true);
      changeType.Init(this, conn->Type(), conn->isMonitorEnabled());
      FSockConn = conn;
      sessionStarted = true;
    }
    // Runs outside the lock, since a session may last long and showException must be able to reach
    // it meanwhile.
    FSockConn->Execute();
    TakeDown();
  } catch (tAssertException* e) {
    tString block;
    block.sprintf(
        "\n****************************************\n***      ASSERT EXCEPTION FOUND      *** \n"
        "****************************************\n%s in file %s at line %u\nThread ID: %u\nComputer: %s\nUser: "
        "%s\nConnection: %s\n****************************************\n",
        e->extra ? e->extra : msTr("assert failed"), e->file, e->line, ThreadID(), ComputerName(), UserName(),
        KindWord(kind));
    msprintf("%s", block.Str());
    // This exception is thrown as a pointer, so the handler has to free it.
    delete e;
  } catch (...) {
    tString block;
    block.sprintf(
        "\n****************************************\n***    Unexpected exception found    *** \n"
        "****************************************\nThread ID: %u\nComputer: %s\nUser: %s\nConnection: "
        "%s\n****************************************\n",
        ThreadID(), ComputerName(), UserName(), KindWord(kind));
    msprintf("%s", block.Str());
  }
  if (!sessionStarted) {
    delete buffer;
    delete sock;
    return;
  }
  // After a normal end TakeDown has cleared the pointer; a session still present means that an
  // exception cut it short.
  if (FSockConn) {
    Tagged("[FATAL] %s", "Thread (%ld) CRITICAL ERROR ... DELETING...\n", long(ThreadID()));
    try {
      TakeDown();
    } catch (...) {
      Tagged("[FATAL] %s", "Thread (%ld) FAILED TO DELETE.\n", long(ThreadID()));
    }
  }
}

// ---- thread type of a session -------------------------------------------------------

void tChangeThreadType::Init(tWThreadBase* worker, eThreadType type, bool monitorEnabled) {
  // Called only once the session exists, because the type and the monitor flag are the session's
  // own.
  pThread = worker;
  Type = type;
  isMonitorEnabled = monitorEnabled;
  worker->SetType(type);
  worker->SetMonitorEnabled(monitorEnabled);
}

tChangeThreadType::~tChangeThreadType() {
  // Covers the exits of CreateInstance that leave before Init was called.
  if (!pThread) return;
  pThread->SetType(Type);
  pThread->SetMonitorEnabled(isMonitorEnabled);
}
