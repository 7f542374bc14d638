// tManagerClient: the client of a server's monitor service (kind '1'). Here
// it connects, answers the challenge and records the server's build; the
// data client uses it to learn a server's build before its first connect.
#pragma once

#include "client/clientbase.h"
#include "lib_base/memstream.h"

class tManagerClient : public tBasicClient {
 public:
  explicit tManagerClient(msint16 port) : tBasicClient(port, false) {}
  ~tManagerClient() override;

  msint16 Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                  msint lockType) override;

  // Requests of the monitor service; -2 when not connected, -88 when the
  // exchange fails. Texts without a caller size are cut at the maxima below.
  msint16 GetUserInfo(char* info, msint& count);
  msint16 GetUserInfo2(char** info, msint& count);
  msint16 StartTrace(const char* id, const char* slave);
  msint16 StopTrace(const char* id, const char* slave, char* summary);
  msint16 TraceCount(const char* id, const char* slave);
  msint16 GetTrace(const char* id, const char* slave, char* buffer, msint buffLen, double* time);
  msint16 KillUser(const char* id);
  msint16 KillUser2(const char* id, const char* slave, msint slavePort);
  msint16 SetMonitorAll(msbyte flag);
  msint16 ErrorLog(char* buffer);
  msint16 GetDBServerMemory(char** text);
  msint16 ClearLog();
  msint16 ReadIniString(const char* section, const char* key, const char* def, char* buffer, msint buffLen);
  msint16 WriteIniString(const char* section, const char* key, const char* value);
  msint16 DelSection(const char* section, const char* key);
  msint16 ReadIniInteger(const char* section, const char* key, msint def, msint& value);
  msint16 WriteIniInteger(const char* section, const char* key, msint value);
  msint16 GetLockInfo(char* buffer, msint buffLen);
  msint16 SetConnectionEnable(msint16 state);
  msint16 IsConnectionEnabled(msbyte* state);
  msint16 GetZixMode(msint16* mode);
  msint16 DiagLog(char* buffer);
  msint16 DiagFile(const char* file, char* buffer);
  msint16 DiagMiscInfo(double* memory, double* load, msint* processors);

  void SetTargetBuild(const char* text) { sTargetBuild = text; }
  msboolean GetTargetBuild(velmorix::tString& out) const {
    out = sTargetBuild;
    return sTargetBuild.Len() > 0;
  }

  ZIX_CLASS_ALLOC(ZIX_Mem_tManagerClient)

 private:
  velmorix::tString sTargetBuild;
};

// Seconds the administration client waits for a reply to begin.
constexpr msint kManagerWait = 15;
// Largest user list the client accepts (a longer one answers -40).
constexpr msint kUserListMax = 786432;
// Largest log, diagnostic or lock text copied into a buffer without a size.
constexpr msint kLogTextMax = 1048576;
// A trace summary is cut to this many characters and "(...)" follows.
constexpr msint kTraceSummaryMax = 4000;
