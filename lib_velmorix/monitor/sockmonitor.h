// tSockMonitor: one monitor connection (kind '1') on the worker thread that
// accepted it: the handshake (a challenge for clients of build 20180606 and
// later), then one reply per request until the peer leaves or sends 254.
// Until a login (request 250) succeeds only build, version, security level,
// login and end are served; the login's role (administrator or monitoring
// user) decides what the connection may change.
#pragma once

#include <set>
#include <string>
#include <utility>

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
  // The frame layer's wait callback: waits while the connection and the
  // process go on.
  static bool KeepWaiting(void* self, bool inFrame);
  bool Handshake(const velmorix::tString& peer);
  // Who logged in on this connection; a refused login keeps the last role.
  enum eRole { eNobody, eAdministrator, eMonitoringUser };
  // Serves one request from the request table; before a login only the
  // entries marked for it.
  void ExecuteOP(msint16 code);
  // The request handlers: each is handed its request's code, reads its
  // fields and leaves the reply in commbuffer.
  void UserList(msint16 code);
  void Memory(msint16 code);
  void TraceRequest(msint16 code);
  void KillUser(msint16 code);
  void KillOnSlave(msint16 code);
  void ReadLog(msint16 code);
  void ClearLog(msint16 code);
  void ReadIni(msint16 code);
  void WriteIni(msint16 code);
  void ReadFullIni(msint16 code);
  void SaveFullIni(msint16 code);
  void LockInfo(msint16 code);
  void SetConnections(msint16 code);
  void Connections(msint16 code);
  void DiagInfo(msint16 code);
  void DiagLog(msint16 code);
  void Load(msint16 code);
  void Mode(msint16 code);
  void Scope(msint16 code);
  void BuildDate(msint16 code);
  void Build(msint16 code);
  void Version(msint16 code);
  void Security(msint16 code);
  void Login(msint16 code);
  void CloseFile();
  // Whether this connection's user may end sessions ([General] GuestCanKill
  // read at each request, so a change applies at once).
  bool MayKill() const;
  // The wait before a refused login is answered.
  void PauseAfterRefusal();

  tCommBuffer* commbuffer;
  bool* pTerminateFlag = nullptr;
  // On a slave: the lock report comes from the master, through a proxy on
  // the process's lock-client connection (one reference held while it lives).
  tRecordLockClient* client_lock_engine = nullptr;
  long monitor_threadid;
  eRole role = eNobody;
  bool bMonitorAll = true;
  bool bMonitorVmaMEM = false;
  // Sessions of this server this connection traces, switched off in Done()
  // unless stopped first.
  std::set<msuint> localTraces;
  // Sessions on slaves this connection traces through their slave, by slave
  // ("address:port") and thread.
  std::set<std::pair<std::string, msuint>> relayedTraces;
  msint nMaxMonitorTracecount = 1024;
  int hGetFile = -1;
  long long nSizeToRead = 0;
  velmorix::tString sInfo;
};
