/*
 * Runs a TCP listener on a thread of its own and counts the workers that accept from it.
 * ConnectToPort makes the listening socket through the virtual NewSocket, so a derived server
 * decides its class, and BindAndListen puts it to work. Execute then supervises in passes until a
 * stop, when it marks the socket's end, wakes the waiting workers and closes, in that order.
 * Workers share m_sock through AcceptWT, and the scope counters at the end of the file hold back
 * the destructor while any worker is attached.
 */
#include "lib_base/sockserver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>

#include "lib_base/console.h"
#include "lib_base/dbsocket.h"
#include "lib_base/sslsocket.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"

namespace {

const int kBindAttempts = 30;
const int kBindRetryMs = 1000;
// The kernel's own bound (net.core.somaxconn): with a handful, a burst of
// clients connecting at once overflows the queue and the dropped ones wait
// through SYN retries until their connect or first answer gives up.
const int kListenBacklog = SOMAXCONN;
const int kPassMs = 600;
const int kPassesPerRefresh = 50;

// Sleeps up to `ms`, returning early once the process starts shutting down.
void SleepUnlessClearing(int ms) {
  // Sleeping in 50 ms slices bounds how long a shutdown goes unnoticed; a 1000 ms pause is 20 of
  // them.
  for (int slept = 0; slept < ms && !RegistryClearing(); slept += 50) Sleep(50);
}

void ReportPortError(const char* text, unsigned short port, int err) {
  char line[256];
  snprintf(line, sizeof line, msTr(text), (long)port, err);
  msprintf("[ERROR] %s", line);
}

// Every socket the server makes is announced through Initialize(true).
template <class S, class... Args>
tSocketBase* MakeSocket(Args... args) {
  tSocketBase* s = new S(args...);
  s->Initialize(true);
  return s;
}

}  // namespace

tSockServer::tSockServer() : tThread(zixThreadList, true) {}

// Attached workers accept on m_sock, so the wait for their count to reach zero has to come before
// the delete.
tSockServer::~tSockServer() {
  while (GetWTCount() >= 1) Sleep(10);
  if (m_sock) {
    m_sock->Reset();
    m_sock->Close();
    delete m_sock;
    m_sock = nullptr;
  }
}

msuint tSockServer::Execute() {
  // Starting at 1 puts the first Refresh after 50 passes (50 x 600 ms = 30 s); later ones take 51,
  // because the count restarts at 0.
  int pass = 1;
  while (!Terminated() && !RegistryClearing()) {
    if (m_sock) callCheckInstances();
    OnAcceptTimeOut();
    Sleep(kPassMs);
    if (++pass > kPassesPerRefresh) {
      pass = 0;
      Refresh();
    }
  }
  // The loop also ends when the registry is clearing, without any Terminate so far. This marks the
  // thread as terminated in that case too, and the qualified call bypasses the override's test for
  // a repeated request.
  tThread::Terminate(true);
  if (m_sock) {
    // The mark must precede the wake-ups: a pool worker returning from accept checks it and drops
    // the wake connection instead of serving it.
    m_sock->SetSocketEnd(1);
    // Each connection to our own port wakes one worker waiting in accept.
    while (m_sock->QtdAcceptWT() > 0) {
      tDBSocket wake(AF_INET, "127.0.0.1", GetPort(), SOCK_STREAM);
      wake.Connect();
      Sleep(50);
    }
    m_sock->Close();
  }
  return 0;
}

bool tSockServer::DisableConn() {
  tWaiting w(csm_ConnEnabled, __FILE__, __LINE__);
  m_ConnEnabled = false;
  return m_ConnEnabled;
}

bool tSockServer::EnableConn() {
  tWaiting w(csm_ConnEnabled, __FILE__, __LINE__);
  m_ConnEnabled = true;
  return m_ConnEnabled;
}

bool tSockServer::GetConnStatus() {
  tWaiting w(csm_ConnEnabled, __FILE__, __LINE__);
  return m_ConnEnabled;
}

void tSockServer::Terminate(bool force) {
  if (!Terminated()) tThread::Terminate(force);
}

tSocketBase* tSockServer::NewSocket(int family, unsigned address, unsigned short port, int type) {
  return MakeSocket<tDBSocket>(family, address, port, type);
}

tSocketBase* tSockServer::NewSocket(int family, const char* host, unsigned short port, int type) {
  return MakeSocket<tDBSocket>(family, host, port, type);
}

tSocketBase* tSockServer::NewSocket() { return MakeSocket<tDBSocket>(); }

// Expects a fresh m_sock from ConnectToPort. When no bind succeeds, m_sock is deleted and left
// null, so the destructor and a later ConnectToPort have nothing to free.
bool tSockServer::BindAndListen(unsigned short port) {
  int failed = 0;
  bool bound = false;
  while (failed < kBindAttempts && !RegistryClearing()) {
    if (m_sock->Bind()) {
      bound = true;
      break;
    }
    ReportPortError("[tSockServer::ConnectToPort] Trying connect to port %ld - bind error #%d\n",
                    port, m_sock->GetLastError());
    ++failed;
    SleepUnlessClearing(kBindRetryMs);
  }
  if (!bound) {
    delete m_sock;
    m_sock = nullptr;
    return false;
  }
  if (!m_sock->Listen(kListenBacklog)) {
    ReportPortError("[tSockServer::ConnectToPort] Trying connect to port %ld - listen error #%d\n",
                    port, m_sock->GetLastError());
    return false;
  }
  m_nPort = port;
  // Linux hands these options on to sockets accepted from the listener, so new connections start
  // out with them.
  linger l{1, 0};
  int one = 1;
  m_sock->SetSockOpt(SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  m_sock->SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
  m_sock->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return true;
}

// A repeated call deletes the previous listening socket at once, so no worker may be using it by
// then.
bool tSockServer::ConnectToPort(unsigned short port) {
  delete m_sock;
  m_sock = NewSocket(AF_INET, (unsigned)INADDR_ANY, port, SOCK_STREAM);
  return BindAndListen(port);
}

bool tSockServer::ConnectToPort(unsigned short port, velmorix::tString& address) {
  delete m_sock;
  m_sock = NewSocket(AF_INET, address.Str(), port, SOCK_STREAM);
  return BindAndListen(port);
}

void tSockServer::AddWTCount() {
  tWaiting w(crSecWT, __FILE__, __LINE__);
  ++WTCount;
}

void tSockServer::SubWTCount() {
  tWaiting w(crSecWT, __FILE__, __LINE__);
  --WTCount;
}

void tSockServer::AddWTUse() {
  tWaiting w(crSecWT, __FILE__, __LINE__);
  ++WTUse;
}

void tSockServer::SubWTUse() {
  tWaiting w(crSecWT, __FILE__, __LINE__);
  --WTUse;
}

msint tSockServer::GetWTCount() {
  tWaiting w(crSecWT, __FILE__, __LINE__);
  return WTCount;
}

msint tSockServer::GetWTUse() {
  tWaiting w(crSecWT, __FILE__, __LINE__);
  return WTUse;
}

tSocketBase* tSockServer::AcceptWT(int seconds) {
  tSocketBase* s = m_sock;
  return s ? s->AcceptWT(seconds) : nullptr;
}

// The guard lives until checkInstances has returned, so a second call in the meantime returns
// without checking.
void tSockServer::callCheckInstances() {
  tAutoCheck check(this);
  if (check.getCount()) checkInstances();
}

msint tSockServer::SetPort(unsigned port) {
  m_nPort = (msint)port;
  return OnError(0);
}

// A stored 0 means the system picked the port, so the socket is asked for it. Before ConnectToPort
// or SetPort has stored a number, the initial -1 is returned.
msint tSockServer::GetPort() {
  if (m_nPort != 0) return m_nPort;
  return m_sock ? m_sock->GetPort() : 0;
}

msint tSockServer::SetMaxConnections(int n) {
  if (n < 1 || n > 32000) return -1;
  m_nMaxConnections = n;
  return n;
}

// ---------------------------------------------------------------------------

tSocketBase* tSSLServer::NewSocket(int family, unsigned address, unsigned short port, int type) {
  return MakeSocket<tSSLSocket>(family, address, port, type);
}

tSocketBase* tSSLServer::NewSocket(int family, const char* host, unsigned short port, int type) {
  return MakeSocket<tSSLSocket>(family, host, port, type);
}

tSocketBase* tSSLServer::NewSocket() { return MakeSocket<tSSLSocket>(); }

// ---------------------------------------------------------------------------

tWTAutoCount::tWTAutoCount(tSockServer* server) : sockServer(server) {
  if (sockServer) sockServer->AddWTCount();
}
// This decrement can release the server's destructor, so the worker must not touch the server
// afterwards.
tWTAutoCount::~tWTAutoCount() {
  if (sockServer) sockServer->SubWTCount();
}

tWTAutoUse::tWTAutoUse(tSockServer* server) : sockServer(server) {
  if (sockServer) sockServer->AddWTUse();
}
tWTAutoUse::~tWTAutoUse() {
  if (sockServer) sockServer->SubWTUse();
}

// Test and claim share one lock, so of two threads arriving together just one gets true.
bool tAutoCheck::getCount() {
  tWaiting w(sockServer->crSecCheckCount, __FILE__, __LINE__);
  if (sockServer->checkInstancesCount != 0) return false;
  sockServer->checkInstancesCount = 1;
  bSub = true;
  return true;
}

tAutoCheck::~tAutoCheck() {
  // A guard that lost the claim must leave the count alone, or it would release the winner's.
  if (!bSub) return;
  tWaiting w(sockServer->crSecCheckCount, __FILE__, __LINE__);
  --sockServer->checkInstancesCount;
}
