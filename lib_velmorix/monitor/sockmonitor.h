// tSockMonitor: one monitor connection (kind '1') on the worker thread that
// accepted it: the handshake (a challenge for clients of build 20180606 and
// later), then one reply per request until the peer leaves or sends 254.
// Until a login (request 250) succeeds only build, version, security level,
// login and end are served.
#pragma once

#include <string>

#include "lib_base/sockconn.h"
#include "lib_base/tstring.h"

class tCommBuffer;
class tRecordLockClient;

class tSockMonitor : public tSockConn {
 public:
  // Takes the frame that holds the first packet, read up to the kind.
  explicit tSockMonitor(tCommBuffer* buffer);
  ~tSockMonitor() override;

  eThreadType Type() override { return eMonitSockThread; }
  const char* clName() override { return "tSockMonitor"; }
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  const char* ComputerName() override { return "(unknown)"; }
  const char* UserName() override { return "(unknown)"; }
  bool Done() override;
  msuint Execute() override;
  bool Terminated() override { return tSockConn::Terminated() || (pTerminateFlag && *pTerminateFlag); }
  // The host's exit flag, for a socket the in-process library was handed.
  void SetTerminateFlag(bool* flag) { pTerminateFlag = flag; }

 private:
  static bool StopWaiting(void* self);
  bool Handshake(const velmorix::tString& peer);
  void ExecuteOP(msint16 code);
  void Login();
  void TraceRequest(msint16 code);
  void ReadLog();
  void ReadIni(msint16 code);
  void WriteIni(msint16 code);
  void ReadFullIni();
  void SaveFullIni();
  void DiagInfo();
  void DiagLog();
  void CloseFile();
  void LockInfo();

  tCommBuffer* commbuffer;
  bool* pTerminateFlag = nullptr;
  // On a slave: the lock report comes from the master, through a proxy on
  // the process's lock-client connection (one reference held while it lives).
  tRecordLockClient* client_lock_engine = nullptr;
  long monitor_threadid;
  bool bLoggedIn = false;
  bool bMonitorAll = true;
  bool bMonitorVmaMEM = false;
  bool bInTrace = false;
  msuint thread_trace = 0;
  msint nMaxMonitorTracecount = 1024;
  int hGetFile = -1;
  long long nSizeToRead = 0;
  velmorix::tString sInfo;
};
