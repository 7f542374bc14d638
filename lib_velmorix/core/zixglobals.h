// tZIXGlobals: the one process-wide object of the server. It reads the
// global configuration, knows the server mode, owns the process-wide service
// objects (configuration cache, lock server, named locks, running-operation
// registries, TLS context), starts and stops the listeners, counts the
// connected users and hands out unique session ids.
//
// The object is its own recursive lock (the globals lock): user counters,
// the connection switch, addresses and /proc readings. crUniqueID guards the
// unique ids, crEnvTrace the summary log. Flags read at construction or
// start-up are read without a lock afterwards.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "lib_base/critsec.h"
#include "lib_base/hostinfo.h"
#include "lib_base/tstring.h"
#include "lib_common/configcache.h"

class tRecordLockServer;
class tRecordLockEngine;
class tNamedLock;
class tRunningAlterTableList;
class tOracleCleanupList;
class tZIXSockServer;
class tMonitorSockServer;
class tSSLContext;
class tSingleClientAudit;
class tDBPools;
class tDBCommonEnv;
class tDBPulseBack;

enum eZixMode { eZixStandAlone = 0, eZixMaster = 1, eZixSlave = 2 };

// TLS settings of [sslconfigure]; the pass phrase is never printed.
struct SSLOptions {
  velmorix::tString passPhrase;
  velmorix::tString certFileName;
  velmorix::tString keyFileName;
  void* sslContext = nullptr;
};

// Seconds since the start of the current year, local time.
double GetStamp();

class tZIXGlobals : public tCriticalSection {
 public:
  explicit tZIXGlobals(const char* iniFile);
  // The resting object: no configuration file (every setting at its
  // default), stand-alone, no services, nothing logged.
  tZIXGlobals();
  ~tZIXGlobals() override;
  tZIXGlobals(const tZIXGlobals&) = delete;
  tZIXGlobals& operator=(const tZIXGlobals&) = delete;

  // ---- services ----
  bool StartServers(int to_port, int app_port);
  bool StartUp(int app_port);
  void StopServers();
  void Done();
  static void GetNewLockContextId(velmorix::tString& id);

  // ---- connection pools and the pulse thread ----
  // The pool of one database kind, environment, connection string and
  // read-only mode; an empty one is made (and then filled) when missing.
  tDBCommonEnv* GetCommonEnv(const char* environment, const char* database, const char* connstring = "",
                             bool readOnly = false);
  tDBPools* GetPools() { return db_pools; }
  // Null when no pulse thread runs.
  tDBPulseBack* GetPulseBackThread();

  // ---- TLS ----
  void readSSLConfiguration();
  void checkSSL();
  void CleanupSSL();
  bool IsUsingSSL() const { return isUsingSSL; }
  tSSLContext* SSLContext() const { return _sslCtx; }
  const SSLOptions& GetSSLOptions() const { return sslOptions; }

  // ---- users, connections, ids ----
  bool ConnectUser();
  void DisconnectUser(unsigned owner);
  void SetConnectionEnable(bool enabled);
  bool IsConnectionEnabled();
  int ConnectedUsers();
  int MaxConnectedUsers();
  unsigned GetNewUnqiueID();
  bool RemoveUniqueID(unsigned id);

  // ---- system figures ----
  void CheckMiscCapable();
  double GetUsedMemory();
  double GetVMAMemory() { return GetUsedMemory(); }
  double GetLoadAverage();
  // Parsers behind the two figures, on a given file text.
  static double ParseVmSize(const velmorix::tString& status);
  static double ParseLoadAverage(const velmorix::tString& loadavg);

  const char* GetZixModeStr();
  void ReadThreadsConfig();
  void PutSummaryLog(const char* text);

  // ---- accessors ----
  // Never null while the object lives (an empty one in the resting object).
  tConfigCache* GetConfigCache() { return config_cache; }
  int GetVelmorixPort() const { return iVelmorixPort; }
  int GetMonitorPort() const { return iMonitorPort; }
  tNamedLock* GetGlbLock() { return named_lock; }
  tRunningAlterTableList* GetAlterTableList() { return aTablesInAlter; }
  tOracleCleanupList* GetOracleCleanupList() { return aOraCleanTmpList; }
  tRecordLockEngine* GetGlobalRecordLockEngine();
  tRecordLockServer* GetGlobalRecordLockServer() { return lock_server; }
  tZIXSockServer* GetSockServer() { return zix_socket_server; }
  tMonitorSockServer* GetMonitorSockServer() { return monitor_sock_server; }
  eZixMode GetZixMode() const { return zixmode; }
  eMasterMode GetMasterMode() const { return mastermode; }
  // Set by the master/mirror pairing (start-up, conflict, take-over).
  void SetMasterMode(eMasterMode m) { mastermode = m; }
  bool IsFatClient();
  void SetFatClient();
  bool IsShowThreadInfo() const { return glb_threadinfo; }
  bool IsGlbProfiler() const { return glb_profiler; }
  bool IsLogSummary() const { return glb_summary; }
  bool IsCheckDeadLock() const { return bCheckDeadLock; }
  bool isPasswordStrongCypher() const { return bPasswodStrongCypher; }
  int GetSecurityLevel() const { return iSecurityLevel; }
  int GetGlbPulseInt() const { return glb_dbpulseint; }
  bool IsTestLargeRecno() const { return bTestLargeRECNO; }
  void SetSlaveIP(const char* text);
  void GetSlaveIP(velmorix::tString& text);
  void SetMirrorSlaveList(const char* text);
  void GetMirrorSlaveList(velmorix::tString& text);
  void GetOSInfo(velmorix::tString& text) { text += os_info; }
  bool GetMasterConfig(velmorix::tString& server, int& port);
  bool GetMirrorConfig(velmorix::tString& server, int& port);
  bool GetActiveMaster(velmorix::tString& server, int& port);
  void SetActiveMaster(const char* server, int port);
  void LockSrvIOInc();
  unsigned LockSrvIOCount();
  const velmorix::tString& StartLine() const { return sZixGlbs_msg; }
  // The audit connection shared by every auditing session (made and
  // connected on first use; later ports are ignored), with a reference added.
  tSingleClientAudit* GetGlobalAuditClient(int port);
  void ReleaseGlobalAuditClient();

 private:
  bool SettleMasterRole(int app_port);
  void ReadStartSettings(tConfigCache& c);
  void ReadSlaveSettings(tConfigCache& c);

  bool bHasDone = false;
  tZIXSockServer* zix_socket_server = nullptr;      // thread registry owns it
  tMonitorSockServer* monitor_sock_server = nullptr;  // thread registry owns it
  tRecordLockServer* lock_server = nullptr;
  tRunningAlterTableList* aTablesInAlter = nullptr;
  tOracleCleanupList* aOraCleanTmpList = nullptr;
  tConfigCache* config_cache = nullptr;
  eZixMode zixmode = eZixStandAlone;
  std::atomic<eMasterMode> mastermode{eModeStart};
  velmorix::tString sZixMode;
  int connected_users = 0;
  int max_connected_users = 0;
  unsigned lock_io_count = 0;
  double stamp = 0;
  bool bFatClient = false;
  bool bPasswodStrongCypher = false;
  bool connection_enabled = true;
  bool glb_threadinfo = false;
  bool glb_profiler = false;
  bool getmemory_capable = false;
  bool getloadavg_capable = false;
  bool bCheckDeadLock = false;
  bool bLockVerbose = false;
  int glb_dbpulseint = 0;
  tNamedLock* named_lock = nullptr;
  tDBPools* db_pools = nullptr;
  tDBPulseBack* pulse_thread = nullptr;
  bool glb_summary = false;
  velmorix::tString os_info;
  velmorix::tString slaveIP;
  int iVelmorixPort = 7890;
  int iMonitorPort = 0;
  velmorix::tString sMasterServer;
  int iMasterPort = 0;
  velmorix::tString sMirrorServer;
  int iMirrorPort = 0;
  velmorix::tString sMasterServerActive;
  int iMasterPortActive = 0;
  int iSecurityLevel = 0;
  FILE* fLogSummary = nullptr;
  tCriticalSection crEnvTrace;
  bool uniqueid_seed = true;
  tCriticalSection crUniqueID;
  std::set<unsigned> aUniqueID;
  bool bTestLargeRECNO = false;
  velmorix::tString sMirrorSlaveList;
  velmorix::tString sZixGlbs_msg;
  bool isUsingSSL = false;
  SSLOptions sslOptions;
  tSSLContext* _sslCtx = nullptr;
  tSingleClientAudit* global_audit_client = nullptr;
};

// Runs the lock-role step of the start-up: its result, or false, with its
// report, when an assertion or any other exception escapes it (a failed
// step fails the start instead of ending the process).
bool RunGuardedStartStep(const std::function<bool()>& step);

// Hooks of the lock server into the global object.
const char* GlobalsModeText(tZIXGlobals* owner);
bool GlobalsIsMirrorRole(tZIXGlobals* owner);

// The process's global object, there from process start and never null:
// the resting object until main, the in-process library or a test installs
// the configured one, and again after that one is withdrawn. Every
// accessor of the resting object answers what a process without a server
// would (empty configuration, stand-alone, no lock server, no pools), so
// code that runs without a server needs no test of its own.
class tZIXGlobalsHandle {
 public:
  tZIXGlobals* operator->() const { return &Get(); }
  tZIXGlobals& operator*() const { return Get(); }
  static tZIXGlobals& Get();
};
extern const tZIXGlobalsHandle theZIXGlobals;

// Makes `globals` the process's object (the caller keeps ownership);
// nullptr puts the resting object back.
void InstallGlobals(tZIXGlobals* globals);
// True while a configured object is installed (a server was started).
bool GlobalsInstalled();

// The server program's orderly shutdown, for the requests that ask for it;
// none in the library form, whose process is the host's.
void SetShutdownRequest(void (*fn)());
// Starts that shutdown; false when there is none.
bool RequestShutdown();
// Full name of the configuration file: server directory + "velmorix.ini".
extern char fIniFileName[256];
