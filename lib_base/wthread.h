// tWThreadBase: a worker thread of a socket server. Workers accept on the
// server's shared listening socket; each serves one connection object
// (sockconn.h) on its own thread and then ends. The base keeps the link to
// the server, the idle limit and the kind the worker reports, and forwards
// the thread-level operations (kill, user message, names) to the connection
// object it serves, under crSockConn.
#pragma once

#include <atomic>

#include "lib_base/critsec.h"
#include "lib_base/thread.h"

class tSockServer;

class tWThreadBase : public tThread {
 public:
  // A thread of zixThreadList, freed on terminate; idle limit in seconds
  // (0: none).
  tWThreadBase(tSockServer* server, int inactiveTimeOut);

  eThreadType Type() override { return FType.load(); }
  msuint Execute() override { return 0; }
  const char* clName() override;
  bool isMonitorEnabled() override { return FMonitorEnabled.load(); }
  void SendUserMsg(velmorix::tString& message) override;
  void DoAppKill() override;
  void DoKill() override;
  const char* ComputerName() override;
  const char* UserName() override;
  // Passes the request on to the connection object, then asks the worker
  // itself to end. A worker already terminated is left as it is.
  void Terminate(bool force) override;
  void DoShowException() override;
  bool Done() override;
  void DoNotifications() override {}

  // The connection object being served, or null.
  virtual tThreadBase* GetSockApp() { return nullptr; }
  virtual void SetType(eThreadType type) { FType.store(type); }
  virtual void SetMonitorEnabled(bool on) { FMonitorEnabled.store(on); }
  virtual void CreateInstance() {}

  tSockServer* SockServer() const { return sockServer; }
  int InactiveTimeOut() const { return inactiveTimeOut; }

 protected:
  tSockServer* sockServer;
  tCriticalSection crSockConn;
  int inactiveTimeOut;
  std::atomic<eThreadType> FType{eWThread};
  std::atomic<bool> FMonitorEnabled{false};
};
