// Listeners of the server and their workers.
//
// tZIXSockServer listens on the client port (plain TCP), tSSLSockServer on
// the client port when TLS is on (its sockets can be upgraded after the TLS
// marker), tMonitorSockServer on [General] MonitorPort (monitor connections
// only). A listener never accepts: every 600 ms its pool check starts
// workers (tWThread) that wait in accept on the shared listening socket.
// A worker serves exactly one connection: it reads the first packet
// (signature, byte order, kind), upgrades kind '0' to TLS on the TLS
// listener, builds the connection object of that kind and runs it on its
// own thread, then ends.
//
// Locks: cs_sockinstances is held for a whole pool check; a worker's
// crSockConn guards its connection object (held while the object is made
// and taken down, never while it runs).
#pragma once

#include "lib_base/sockconn.h"
#include "lib_base/sockserver.h"
#include "lib_base/wthread.h"
#include "lib_velmorix/core/zixglobals.h"

class tCommBuffer;

// Bytes of the first packet and of the TLS marker.
inline constexpr unsigned char kClientSignature[6] = {0xAE, 'Z', 'I', 'X', 0xAE, 0};
inline constexpr unsigned char kTlsMarker[5] = {0xAE, 'S', 'S', 'L', 0xAE};
// Idle limit of the extra workers, seconds.
inline constexpr int kExtraWorkerIdle = 180;

class tZIXSockServer : public tSockServer {
 public:
  explicit tZIXSockServer(eZixMode mode);

  eThreadType Type() override { return eSockServer; }
  const char* clName() override { return "tZIXSockServer"; }
  const char* UserName() override { return "SockServer"; }
  const char* ComputerName() override { return "THIS"; }
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  void checkInstances() override;
  void Refresh() override;

  virtual bool IsMonitorOnly() { return false; }
  virtual bool IsTlsListener() { return false; }
  virtual bool Start(int port);
  virtual void ReadThreadsConfig();

  int ThreadMin() const { return thread_min; }
  int ThreadInc() const { return thread_inc; }
  int ThreadMax() const { return thread_max; }

 protected:
  bool StartListening(int port, const char* okText, const char* failText, bool markDefault);

  bool thread_info = false;
  bool check_instances = false;
  tCriticalSection cs_sockinstances;
  int thread_min = 0;
  int thread_inc = 0;
  int thread_max = 0;
  eZixMode zix_mode;
};

class tSSLSockServer : public tZIXSockServer {
 public:
  explicit tSSLSockServer(eZixMode mode) : tZIXSockServer(mode) {}
  eThreadType Type() override { return eSecureSockServer; }
  const char* clName() override { return "tSSLSockServer"; }
  const char* UserName() override { return "SSLSockServer"; }
  bool IsTlsListener() override { return true; }
  using tZIXSockServer::NewSocket;
  tSocketBase* NewSocket(int family, unsigned address, unsigned short port, int type) override;
  tSocketBase* NewSocket(int family, const char* host, unsigned short port, int type) override;
  tSocketBase* NewSocket() override;
};

class tMonitorSockServer : public tZIXSockServer {
 public:
  explicit tMonitorSockServer(eZixMode mode) : tZIXSockServer(mode) {}
  eThreadType Type() override { return eMonitorSockServer; }
  const char* clName() override { return "tMonitorSockServer"; }
  bool IsMonitorOnly() override { return true; }
  bool Start(int port) override;
  void ReadThreadsConfig() override;
  void Refresh() override {}
};

class tWThread : public tWThreadBase {
 public:
  tWThread(tZIXSockServer* server, int idleLimit);

  const char* clName() override { return "TWThread"; }
  msuint Execute() override;
  tThreadBase* GetSockApp() override { return FSockConn; }
  void showException(const char* a, double b, double c) override;

  void SetOnlyMonitor(bool on) { bOnlyMonitor = on; }
  bool isOnlyMonitor() const { return bOnlyMonitor; }
  using tWThreadBase::CreateInstance;  // the base's stays; this one takes the socket

 private:
  void CreateInstance(tSocketBase* sock);
  bool processSignatureFromClient(tSocketBase* sock, tCommBuffer* buffer, unsigned char& order, unsigned char& kind);
  bool clientSignatureIsGood(tSocketBase* sock, tCommBuffer* buffer);
  bool unknownConnection(tSocketBase* sock);
  bool upgradeServerConnectionToSSL(tSocketBase* sock, tCommBuffer* buffer);
  void Reply(tSocketBase* sock, tCommBuffer* buffer, msint16 code);
  void TakeDown();

  tZIXSockServer* zixServer;
  tSockConn* FSockConn = nullptr;  // guarded by crSockConn
  bool bOnlyMonitor = false;
};

// Applies a session's thread type and monitor flag to its worker.
class tChangeThreadType {
 public:
  tChangeThreadType() = default;
  ~tChangeThreadType();
  void Init(tWThreadBase* worker, eThreadType type, bool monitorEnabled);

 private:
  tWThreadBase* pThread = nullptr;
  eThreadType Type = eWThread;
  bool isMonitorEnabled = false;
};
