// tSockServer: a thread that owns one listening TCP socket and supervises
// the worker threads (wthread.h) that accept on it. The listener never
// accepts itself: every 600 ms it lets the derived server check its worker
// pool (checkInstances) and about every 30 seconds do housekeeping
// (Refresh). On stop it marks the socket's end and wakes the workers still
// waiting in an accept, then deletes itself once no worker is attached.
//
// Locks: crSecWT guards the worker counters, crSecCheckCount the pool-check
// flag, csm_ConnEnabled the enable switch; none is held while another is
// taken.
#pragma once

#include "lib_base/critsec.h"
#include "lib_base/socket.h"
#include "lib_base/thread.h"
#include "lib_base/tstring.h"

class tSockServer : public tThread {
 public:
  // A thread of zixThreadList that deletes itself when its loop has ended.
  tSockServer();
  ~tSockServer() override;

  msuint Execute() override;
  bool DisableConn() override;
  bool EnableConn() override;
  bool GetConnStatus() override;
  // Only the first request counts (a later one does not raise the force flag).
  void Terminate(bool force) override;

  virtual tSocketBase* NewSocket(int family, unsigned address, unsigned short port, int type);
  virtual tSocketBase* NewSocket(int family, const char* host, unsigned short port, int type);
  virtual tSocketBase* NewSocket();
  // Create, bind (retried: 30 attempts a second apart, unless the process
  // is shutting down) and listen. Port 0 picks a free port (GetPort()).
  virtual bool ConnectToPort(unsigned short port);
  virtual bool ConnectToPort(unsigned short port, velmorix::tString& address);
  virtual void checkInstances() = 0;
  virtual void Refresh() {}
  virtual long OnCanAccept(char*) { return 1; }
  virtual void OnAcceptTimeOut() {}
  virtual msint OnStatus(const char*) { return 0; }
  virtual msint OnError(int code) { return code; }

  void AddWTCount();
  void SubWTCount();
  void AddWTUse();
  void SubWTUse();
  msint GetWTCount();
  msint GetWTUse();

  // The listening socket's AcceptWT: 0 waits until a connection arrives or
  // the listener ends, more waits that many seconds. Null when nothing came.
  tSocketBase* AcceptWT(int seconds);
  tSocketBase* ListenSocket() const { return m_sock; }

  // Runs checkInstances unless a check is already running.
  void callCheckInstances();

  msint SetPort(unsigned port);
  msint GetPort();
  void SetProtocol(int p) { m_nProtocol = p; }
  msint GetProtocol() const { return m_nProtocol; }
  // 1 .. 32,000: stored and returned; otherwise -1 and nothing stored.
  msint SetMaxConnections(int n);
  msint GetMaxConnections() const { return m_nMaxConnections; }
  msint GetNumConnections() const { return m_nNumConnections; }

 protected:
  bool BindAndListen(unsigned short port);

  msint m_nMaxConnections = 20;
  msint m_nNumConnections = 0;
  msint m_nProtocol = 0;
  msint m_nPort = -1;
  tSocketBase* m_sock = nullptr;
  tCriticalSection csm_ConnEnabled;
  bool m_ConnEnabled = true;
  tCriticalSection crSecWT;
  msint WTCount = 0;
  msint WTUse = 0;
  tCriticalSection crSecCheckCount;
  msint checkInstancesCount = 0;

  friend class tAutoCheck;
};

// As tSockServer, but its sockets are tSSLSocket (plain until a handshake).
class tSSLServer : public tSockServer {
 public:
  using tSockServer::NewSocket;
  tSocketBase* NewSocket(int family, unsigned address, unsigned short port, int type) override;
  tSocketBase* NewSocket(int family, const char* host, unsigned short port, int type) override;
  tSocketBase* NewSocket() override;
};

// Counts a worker attached to a server for a scope (null server: nothing).
class tWTAutoCount {
 public:
  explicit tWTAutoCount(tSockServer* server);
  ~tWTAutoCount();
  tWTAutoCount(const tWTAutoCount&) = delete;
  tWTAutoCount& operator=(const tWTAutoCount&) = delete;
  tSockServer* sockServer;
};

// Counts a worker busy with a connection for a scope (null server: nothing).
class tWTAutoUse {
 public:
  explicit tWTAutoUse(tSockServer* server);
  ~tWTAutoUse();
  tWTAutoUse(const tWTAutoUse&) = delete;
  tWTAutoUse& operator=(const tWTAutoUse&) = delete;
  tSockServer* sockServer;
};

// Guard of one pool check: getCount() claims the check, the destructor
// releases a claim it made.
class tAutoCheck {
 public:
  explicit tAutoCheck(tSockServer* server) : sockServer(server) {}
  ~tAutoCheck();
  tAutoCheck(const tAutoCheck&) = delete;
  tAutoCheck& operator=(const tAutoCheck&) = delete;
  bool getCount();

  tSockServer* sockServer;
  bool bSub = false;
};
