/*
 * Holds the server's process-wide state and drives its life from configuration to shutdown.
 * Callers reach it through theZIXGlobals, which yields the object given to InstallGlobals or,
 * without one, a default resting object. The configured constructor reads the settings, settles
 * the mode and makes the lock and pool services. StartServers then loads TLS, starts background
 * jobs and numbering, settles the master role and leaves the opening of the ports to StartUp. Done
 * takes the services down in a fixed order and does its work once per object.
 */
#include "lib_velmorix/core/zixglobals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/sslsocket.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/errorlog.h"
#include "lib_common/storedpwd.h"
#include "lib_common/syslog.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/dbpool.h"
#include "lib_velmorix/core/dbpulse.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/sockservers.h"
#include "lib_velmorix/core/syslimits.h"
#include "lib_velmorix/core/lockhost.h"
#include "lib_velmorix/monitor/monitorjob.h"
#include "lib_velmorix/monitor/monitorrelay.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/session/checkup.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/numbering/valuefile.h"

using velmorix::tString;

namespace {
// Null means that no orderly shutdown is available, and RequestShutdown then reports false.
std::atomic<void (*)()> gShutdownRequest{nullptr};
}  // namespace

void SetShutdownRequest(void (*fn)()) { gShutdownRequest.store(fn); }

// The pointer is loaded once into a local, so the test and the call use the same function even if
// SetShutdownRequest changes it in between.
bool RequestShutdown() {
  void (*fn)() = gShutdownRequest.load();
  if (!fn) return false;
  fn();
  return true;
}

namespace {
// Null stands for the resting object. The pointer does not own what it refers to.
std::atomic<tZIXGlobals*> gInstalled{nullptr};

// Never destroyed: code running at process exit may still reach it.
tZIXGlobals& Resting() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe, so static initialisers in other files may come through here too.
  static tZIXGlobals* resting = new tZIXGlobals;
  return *resting;
}
}  // namespace

// The handle has no state: each use looks the object up again, so a reference kept from an earlier
// use does not follow a later InstallGlobals.
const tZIXGlobalsHandle theZIXGlobals;

tZIXGlobals& tZIXGlobalsHandle::Get() {
  // The acquire pairs with the release store in InstallGlobals: a thread that sees the new pointer
  // also sees the fully built object behind it.
  tZIXGlobals* g = gInstalled.load(std::memory_order_acquire);
  return g ? *g : Resting();
}

namespace {
// The cursor hooks are plain function pointers without an object argument, so these small
// functions find the current globals themselves at each call.
void WriteSummaryLine(const char* line) { theZIXGlobals->PutSummaryLog(line); }

std::shared_ptr<void> HoldNamedLock(const char* environment, const char* name) {
  tNamedLock* locks = theZIXGlobals->GetGlbLock();
  if (!locks) return nullptr;
  // The guard travels as a shared_ptr<void>, which hides its type from the cursor code. The
  // deleter set by make_shared still runs the guard's destructor when the last copy goes. A null
  // result means that no named locks exist, as in the resting object.
  return std::make_shared<tNamedLockGuard>(locks, environment, name);
}

tConfigCache* Configuration() { return theZIXGlobals->GetConfigCache(); }
}  // namespace

void InstallGlobals(tZIXGlobals* globals) {
  // Stored before the cursor hooks are set, so a hook called right after SetCursorProcess already
  // resolves to the new object.
  gInstalled.store(globals, std::memory_order_release);
  // The cursors' switches follow the installed object.
  tCursorProcess cursors;
  // Withdrawn, these two answer from the resting object, as theZIXGlobals does.
  cursors.configuration = Configuration;
  cursors.threadStart = RaiseThreadStringLimit;
  // On withdrawal the fields below keep the defaults of tCursorProcess, so no summary or
  // named-lock hook of the departing object stays set.
  if (globals) {
    // These switches are copied once, at installation. The object must therefore be constructed,
    // with its settings read, before it is installed.
    cursors.threadInfo = globals->IsShowThreadInfo();
    cursors.logSummary = globals->IsLogSummary();
    cursors.testLargeRecno = globals->IsTestLargeRecno();
    // True for master and slave alike; stand-alone alone counts as no server role.
    cursors.serverRole = globals->GetZixMode() != eZixStandAlone;
    cursors.summaryLog = WriteSummaryLine;
    cursors.holdNamedLock = HoldNamedLock;
  }
  SetCursorProcess(cursors);
}

bool GlobalsInstalled() { return gInstalled.load(std::memory_order_acquire) != nullptr; }
char fIniFileName[256] = {0};


namespace {
// Any TCP port: the whole 1..65535 range (a 16-bit signed read lost 32768 and up).
bool ValidPort(int port) { return port >= 1 && port <= 65535; }
}  // namespace

namespace {
const char* kDisplayName = "Velmorix 4.2 Server";

void LogInfoShown(const char* text, eSysMsgType kind = eSysMsgInfo) { LogError(text, false, kind, true); }
}  // namespace

double GetStamp() {
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  // tm_yday counts from 0, so 2 January 00:01:05 gives 1 * 86400 + 65 = 86465. The value falls
  // back to 0 at New Year, so a difference between two stamps is meaningful only within one year.
  return double(t.tm_yday) * 86400.0 + t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec;
}

// Must run before the rest of the constructor, which chooses the mode, builds the lock server and
// opens the summary log from these members.
void tZIXGlobals::ReadStartSettings(tConfigCache& c) {
  // The settings the object reads once, at construction: section, key,
  // default and the member that holds the value from then on.
  static const struct {
    tSetting<int> setting;
    int tZIXGlobals::*to;
  } kInts[] = {
      {kPort, &tZIXGlobals::iVelmorixPort},
      {{"General", "MonitorPort", 0}, &tZIXGlobals::iMonitorPort},
      {kSecurityLevel, &tZIXGlobals::iSecurityLevel},
      {{"General", "DBPulse", 0}, &tZIXGlobals::glb_dbpulseint},
  };
  static const struct {
    tSetting<bool> setting;
    bool tZIXGlobals::*to;
  } kBools[] = {
      {{"General", "TestLargeRecno", false}, &tZIXGlobals::bTestLargeRECNO},
      {{"GENERAL", "CHECKDEADLOCK", false}, &tZIXGlobals::bCheckDeadLock},
      {kLockVerbose, &tZIXGlobals::bLockVerbose},
      {{"General", "ThreadInfo", false}, &tZIXGlobals::glb_threadinfo},
      {{"General", "GlbProfiler", false}, &tZIXGlobals::glb_profiler},
      {{"General", "LogSummary", false}, &tZIXGlobals::glb_summary},
  };
  static const tSetting<const char*> kMode{"General", "Mode", "STANDALONE"};
  // Only the low byte of SecurePassword counts.
  static const tSetting<int> kSecurePassword{"General", "SecurePassword", 0};
  // Each row names its target by pointer to member, so a new start setting needs just a row in the
  // table of its type.
  for (const auto& s : kInts) this->*s.to = Read(s.setting, c);
  for (const auto& s : kBools) this->*s.to = Read(s.setting, c);
  // Kept as written in the file; the constructor normalises it before comparing.
  sZixMode = Read(kMode, c);
  // For example 257 leaves 1 and turns the option on, while 256 leaves 0 and keeps it off.
  bPasswodStrongCypher = (Read(kSecurePassword, c) & 0xFF) != 0;
}

namespace {
// The master a slave follows, and the mirror partner of a master.
constexpr tSetting<const char*> kMasterServer{"General", "MasterServer", ""};
constexpr tSetting<int> kMasterPort{"General", "MasterPort", 0};
constexpr tSetting<const char*> kMirrorServer{"General", "MirrorServer", ""};
constexpr tSetting<int> kMirrorPort{"General", "MirrorPort", 0};
// TLS: certificate and key files, and the key's pass phrase (stored form
// behind two backslashes).
constexpr tSetting<const char*> kSslCertificateFile{"sslconfigure", "CertificateFile", ""};
constexpr tSetting<const char*> kSslKeyFile{"sslconfigure", "KeyFile", ""};
constexpr tSetting<const char*> kSslPassPhrase{"sslconfigure", "PassPhrase", ""};
// Console lines go to the system log too.
constexpr tSetting<bool> kUseSysLog{"GENERAL", "USESYSLOG", false};
// Environments whose connection pools are made at start.
constexpr tSetting<const char*> kPools{"GENERAL", "POOLS", ""};
}  // namespace

// Called for slaves during construction. A master reads its mirror address later, in
// SettleMasterRole, so until then its GetMirrorConfig answers false.
void tZIXGlobals::ReadSlaveSettings(tConfigCache& c) {
  sMasterServer = Read(kMasterServer, c);
  iMasterPort = Read(kMasterPort, c);
  sMirrorServer = Read(kMirrorServer, c);
  iMirrorPort = Read(kMirrorPort, c);
}

tZIXGlobals::tZIXGlobals(const char* iniFile) {
  config_cache = new tConfigCache(iniFile);
  ReadStartSettings(*config_cache);
  // Upper case and trimming come before the comparisons, so " master " in the file still selects
  // MASTER.
  sZixMode.Upper();
  sZixMode.Trim();
  if (strcmp(sZixMode, "STANDALONE") == 0)
    zixmode = eZixStandAlone;
  else if (strcmp(sZixMode, "MASTER") == 0)
    zixmode = eZixMaster;
  else if (strcmp(sZixMode, "SLAVE") == 0)
    zixmode = eZixSlave;
  else {
    char line[512];
    // No assignment to zixmode is needed in this branch: its member initialiser is already
    // stand-alone.
    snprintf(line, sizeof line, msTr("[tZIXGlobals] Invalid Mode [%s]. Using default STANDALONE MODE.\n"),
             sZixMode.Str());
    LogError(line, false, eSysMsgWarning, true);
  }
  if (bTestLargeRECNO)
    LogInfoShown(msTr("*** TestLargeRecno ENABLED *** R_E_C_N_O_ counter start at 3000000000 ***\n"));
  if (zixmode == eZixSlave) {
    ReadSlaveSettings(*config_cache);
    msvelmorixlog("tZIXGlobals", msTr("VELMORIX Master configured to %s:%d\n"), sMasterServer.Str(), iMasterPort);
    msvelmorixlog("tZIXGlobals", msTr("VELMORIX Mirror configured to %s:%d\n"), sMirrorServer.Str(), iMirrorPort);
    // A slave with an unusable master address is still constructed; it gets the warning and no
    // master link. Port 0, the default, is enough to end up here.
    if (sMasterServer.IsEmptyString() || !ValidPort(iMasterPort)) {
      char line[512];
      snprintf(line, sizeof line, msTr("[VELMORIX] Invalid Master Configuration (%s/%d)\n"), sMasterServer.Str(),
               iMasterPort);
      LogError(line, false, eSysMsgWarning, true);
    } else {
      // Kept open from here on: the round trip to the master is measured on it.
      OpenMasterLink(sMasterServer.Str(), iMasterPort, config_cache);
    }
  }
  named_lock = new tNamedLock;
  db_pools = new tDBPools;
  named_lock->Reserve(1024);
  // Takes the deadlock and verbose flags by value, so both must have been read by now.
  lock_server = NewGlobalLockServer(this, bCheckDeadLock, bLockVerbose);
  aTablesInAlter = new tRunningAlterTableList;
  aOraCleanTmpList = new tOracleCleanupList;
  stamp = GetStamp();
  if (glb_summary) {
    msprintf("%s", msTr("[VELMORIX] Database Summary Log ENABLED.\n"));
    // Append mode keeps the lines of earlier runs. If the file cannot be opened the pointer stays
    // null and PutSummaryLog quietly writes nothing.
    fLogSummary = fopen("dbsummary.log", "a");
  }
}

// Everything else keeps its member initialiser, so the service pointers are null and the accessors
// that hand them out return null.
tZIXGlobals::tZIXGlobals() : config_cache(new tConfigCache("")), sZixMode("STANDALONE") {}

// Harmless after an explicit Done, which returns at once the second time.
tZIXGlobals::~tZIXGlobals() { Done(); }

// ---- users, connections, ids ----------------------------------------------------

bool tZIXGlobals::ConnectUser() {
  ZIXWAIT(this);
  // The peak only rises: after 3 users connect, 2 leave and 1 returns, the count is 2 and the peak
  // is still 3. Both change under one lock, so the peak cannot miss a value.
  if (++connected_users > max_connected_users) max_connected_users = connected_users;
  return true;
}

// The owner argument plays no part in the count, so each successful ConnectUser must be matched by
// exactly one call here.
void tZIXGlobals::DisconnectUser(unsigned) {
  ZIXWAIT(this);
  --connected_users;
  stamp = GetStamp();
}

void tZIXGlobals::SetConnectionEnable(bool enabled) {
  ZIXWAIT(this);
  connection_enabled = enabled;
  if (enabled)
    msprintf("\n********************************\n%s********************************\n",
             msTr("*** Connections are enabled. *** \n"));
  else
    msprintf("\n***********************************\n%s***********************************\n",
             msTr("*** Connections are disabled!!! *** \n"));
}

bool tZIXGlobals::IsConnectionEnabled() {
  ZIXWAIT(this);
  return connection_enabled;
}

int tZIXGlobals::ConnectedUsers() {
  ZIXWAIT(this);
  return connected_users;
}

int tZIXGlobals::MaxConnectedUsers() {
  ZIXWAIT(this);
  return max_connected_users;
}

unsigned tZIXGlobals::GetNewUnqiueID() {
  ZIXWAIT(crUniqueID);
  // Seeded on the first request, under the same lock as the id set, so two threads cannot both
  // seed.
  if (uniqueid_seed) {
    srand(unsigned(time(nullptr)));
    uniqueid_seed = false;
  }
  for (;;) {
    unsigned id = unsigned(rand());
    // insert reports false when the id is already in use, and the loop draws again. An id stays
    // reserved until RemoveUniqueID gives it back, so callers must return theirs.
    if (aUniqueID.insert(id).second) return id;
  }
}

bool tZIXGlobals::RemoveUniqueID(unsigned id) {
  ZIXWAIT(crUniqueID);
  // False tells the caller that the id was not in use, for instance on a second removal.
  return aUniqueID.erase(id) > 0;
}

// ---- system figures ----------------------------------------------------------------

void tZIXGlobals::CheckMiscCapable() {
  tString t;
  // Probes each /proc file once. Until this has run both flags are false, and GetUsedMemory and
  // GetLoadAverage answer 0 without touching the files.
  getmemory_capable = GetLinuxInfo("/proc/self/status", t);
  t = "";
  getloadavg_capable = GetLinuxInfo("/proc/loadavg", t);
}

// Gives the size in kB, or 0 when the label, the unit or the number is missing. "VmSize:", a tab
// and "123456 kB" come out as 123456.
double tZIXGlobals::ParseVmSize(const tString& status) {
  tString t(status);
  int p = t.Pos("VmSize:");
  if (p <= 0) return 0;
  // Drops everything up to and including the seven characters of the label, so the "kB" found next
  // belongs to this line and not to an earlier one.
  t.Remove(0, p + 7);
  t.Replace('\t', ' ');
  int kb = t.Pos("kB");
  if (kb < 1) return 0;
  // Cuts at the blank before the unit. The check above keeps this length from going negative.
  t.SetLen(kb - 1);
  t.Trim();
  if (t.IsEmptyString()) return 0;
  return double(strtoul(t, nullptr, 10));
}

// Returns the one-minute load in hundredths, by taking the decimal point out: "0.42 0.30 ..." is
// cut to "0.42", becomes "042" and is read as 42; "1.05" gives 105. Base 10 is passed explicitly,
// so the leading zero does not make it octal.
double tZIXGlobals::ParseLoadAverage(const tString& loadavg) {
  tString t(loadavg);
  int b = t.Pos(' ');
  if (b < 1) return 0;
  t.SetLen(b);
  int dot = t.Pos('.');
  if (dot >= 0) t.Remove(dot, 1);
  if (t.IsEmptyString()) return 0;
  return double(strtoul(t, nullptr, 10));
}

double tZIXGlobals::GetUsedMemory() {
  ZIXWAIT(this);
  if (!getmemory_capable) return 0;
  tString t;
  if (!GetLinuxInfo("/proc/self/status", t)) return 0;
  return ParseVmSize(t);
}

double tZIXGlobals::GetLoadAverage() {
  ZIXWAIT(this);
  if (!getloadavg_capable) return 0;
  tString t;
  if (!GetLinuxInfo("/proc/loadavg", t)) return 0;
  return ParseLoadAverage(t);
}

const char* tZIXGlobals::GetZixModeStr() {
  switch (zixmode) {
    case eZixStandAlone:
      return "STANDALONE";
    case eZixSlave:
      return "SLAVE";
    case eZixMaster:
      // A master reports its pairing state instead of its configured mode, so the text can change
      // while the server runs.
      switch (mastermode) {
        case eModeMaster:
          return "MASTER";
        case eModeMirror:
          return "MIRROR";
        case eModeStart:
          return "START";
        case eModeRecovery:
          return "RECOVERY";
      }
  }
  return "UNKNOW";
}

void tZIXGlobals::ReadThreadsConfig() {
  // Does nothing when there is no client listener, as before StartUp or when the port is disabled.
  if (zix_socket_server) zix_socket_server->ReadThreadsConfig();
}

void tZIXGlobals::PutSummaryLog(const char* text) {
  if (!fLogSummary || !text) return;
  ZIXWAIT(crEnvTrace);
  char when[48];
  LogTimeText(when);
  // Overwrites the ninth character of the time text with a comma, which splits the stamp into two
  // fields of the comma-separated line. The text follows as given, so the caller supplies the line
  // end.
  when[8] = ',';
  fprintf(fLogSummary, "%s,%u,%s", when, CurrentThreadID(), text);
  // Flushed line by line, so what was logged survives an abrupt end of the process.
  fflush(fLogSummary);
}

// ---- accessors ----------------------------------------------------------------------

tRecordLockEngine* tZIXGlobals::GetGlobalRecordLockEngine() { return LockEngineOf(lock_server); }

const char* GlobalsModeText(tZIXGlobals* owner) { return owner->GetZixModeStr(); }
bool GlobalsIsMirrorRole(tZIXGlobals* owner) { return owner->GetMasterMode() == eModeMirror; }

bool tZIXGlobals::IsFatClient() {
  ZIXWAIT(this);
  return bFatClient;
}

void tZIXGlobals::SetFatClient() {
  ZIXWAIT(this);
  bFatClient = true;
}

void tZIXGlobals::SetSlaveIP(const char* text) {
  ZIXWAIT(this);
  // Null is stored as an empty text, so readers need no null case.
  slaveIP = text ? text : "";
}

void tZIXGlobals::GetSlaveIP(tString& text) {
  ZIXWAIT(this);
  text = slaveIP;
}

void tZIXGlobals::SetMirrorSlaveList(const char* text) {
  ZIXWAIT(this);
  sMirrorSlaveList = text ? text : "";
}

void tZIXGlobals::GetMirrorSlaveList(tString& text) {
  ZIXWAIT(this);
  text = sMirrorSlaveList;
}

namespace {
// Copies one configured address out; true when it is usable.
bool CopyAddress(const tString& fromServer, int fromPort, tString& server, int& port) {
  // The outputs are filled even when the result is false: a server with port 70000 is handed back
  // as it stands, and the caller must look at the result before using it.
  server = fromServer;
  port = fromPort;
  return !server.IsEmptyString() && ValidPort(port);
}
}  // namespace

bool tZIXGlobals::GetMasterConfig(tString& server, int& port) {
  ZIXWAIT(this);
  // Outside slave mode the master address is never read from the file, so the answer is false.
  return CopyAddress(sMasterServer, iMasterPort, server, port);
}

bool tZIXGlobals::GetMirrorConfig(tString& server, int& port) {
  ZIXWAIT(this);
  return CopyAddress(sMirrorServer, iMirrorPort, server, port);
}

bool tZIXGlobals::GetActiveMaster(tString& server, int& port) {
  ZIXWAIT(this);
  // Comes from SetActiveMaster and not from the file. Until that has been called the port is 0 and
  // the answer is false.
  return CopyAddress(sMasterServerActive, iMasterPortActive, server, port);
}

void tZIXGlobals::SetActiveMaster(const char* server, int port) {
  ZIXWAIT(this);
  sMasterServerActive = server ? server : "";
  iMasterPortActive = port;
}

void tZIXGlobals::LockSrvIOInc() {
  ZIXWAIT(this);
  ++lock_io_count;
}

unsigned tZIXGlobals::LockSrvIOCount() {
  ZIXWAIT(this);
  return lock_io_count;
}

// ---- TLS ------------------------------------------------------------------------------

void tZIXGlobals::readSSLConfiguration() {
  tConfigCache& c = *config_cache;
  // Starts as what the file asks for and is switched off again below, or in checkSSL, when TLS
  // cannot be set up.
  isUsingSSL = Read(kSslEnable, c);
  if (!isUsingSSL) {
    msprintf("%s", msTr("SSL: Not using secure connections\n"));
    return;
  }
  sslOptions.certFileName = Read(kSslCertificateFile, c);
  sslOptions.keyFileName = Read(kSslKeyFile, c);
  tString stored = Read(kSslPassPhrase, c);
  // A pass phrase behind two backslashes is in the stored-password form.
  if (stored.Len() >= 2 && stored[0] == '\\' && stored[1] == '\\') {
    tString clear;
    // Copy(2) passes on the text after the two backslashes. A phrase that cannot be decoded
    // becomes empty and is then handled like a missing one.
    if (ReadEncryptedPassword(stored.Copy(2), clear))
      sslOptions.passPhrase = clear;
    else
      sslOptions.passPhrase = "";
  } else {
    sslOptions.passPhrase = stored;
  }
  if (sslOptions.certFileName.IsEmptyString()) {
    msprintf("%s", msTr("SSL: Missing certificate file, disabling secure connections\n"));
    isUsingSSL = false;
    return;
  }
  if (sslOptions.keyFileName.IsEmptyString()) {
    msprintf("%s", msTr("SSL: Missing private key file, disabling secure connections\n"));
    isUsingSSL = false;
    return;
  }
  // Unlike the certificate and the key, a missing phrase is just reported, since a key file may be
  // unencrypted.
  if (sslOptions.passPhrase.IsEmptyString()) msprintf("%s", msTr("SSL: Missing passphrase configuration\n"));
  msprintf("%s", msTr("SSL: Configured secure connections\n"));
  msprintf(msTr("SSL: CertificateFile=%s\n"), sslOptions.certFileName.Str());
  msprintf(msTr("SSL: KeyFile=%s\n"), sslOptions.keyFileName.Str());
}

// On return isUsingSSL is true only if _sslCtx holds a context; StartUp depends on that pairing
// when it picks the listener.
void tZIXGlobals::checkSSL() {
  readSSLConfiguration();
  if (!isUsingSSL) return;
  tString error;
  // An empty phrase is passed as null, to tell "no phrase" from a phrase of length zero.
  const char* pass = sslOptions.passPhrase.IsEmptyString() ? nullptr : sslOptions.passPhrase.Str();
  _sslCtx = tSSLContext::NewServer(sslOptions.certFileName, sslOptions.keyFileName, pass, error);
  if (!_sslCtx) {
    // The failed step is worked out from the error text for the message: context creation and
    // certificate loading are recognised by their wording, and what remains is put down to the
    // private key.
    const char* step = "SSL_CTX_use_PrivateKey_file";
    if (error.Pos("SSL_CTX_new") >= 0)
      step = "SSL_CTX_new";
    else if (error.Pos("certificate") == 0)
      step = "SSL_CTX_use_certificate_file";
    msprintf(msTr("[ERROR][SSL] error %s in %s\n"), error.Str(), step);
    isUsingSSL = false;
    return;
  }
  msprintf("%s", msTr("SSL: Using secure connections from client\n"));
}

void tZIXGlobals::CleanupSSL() {
  // Deleting null is allowed, so this may run when TLS was never set up.
  delete _sslCtx;
  _sslCtx = nullptr;
  isUsingSSL = false;
}

// ---- start and stop ---------------------------------------------------------------------

void tZIXGlobals::GetNewLockContextId(tString& id) {
  // The id tells one lock state from another across processes: drawn from
  // the system's random source, not from a clock-seeded generator.
  static const char kHex[] = "0123456789ABCDEF";
  char buf[17];
  // Sixteen digits of four bits each; a remainder of 10, for example, gives 'A'.
  for (int i = 0; i < 16; ++i) buf[i] = kHex[ProcessRandom() % 16];
  buf[16] = 0;
  id = buf;
}

// Decides between master and mirror. False, which fails the start, comes only from a negative link
// result; without a usable partner address, or with a result of 0, the server carries on as
// master.
bool tZIXGlobals::SettleMasterRole(int) {
  tConfigCache& c = *config_cache;
  sMirrorServer = Read(kMirrorServer, c);
  iMirrorPort = Read(kMirrorPort, c);
  bool mirror = false;
  if (!sMirrorServer.IsEmptyString() && ValidPort(iMirrorPort)) {
    msvelmorixlog("tZIXGlobals", msTr("*** STARTING MIRROR CONNECTION TO %s:%d ***\n"), sMirrorServer.Str(),
                  iMirrorPort);
    // A partner that runs as master hands its state over: this one is mirror.
    const int rc = StartMirrorLink(this, lock_server, sMirrorServer.Str(), iMirrorPort);
    // Below 0 ends the start, 0 means no mirror role was taken, and above 0 this process is the
    // mirror.
    if (rc < 0) return false;
    mirror = rc > 0;
    if (!mirror) msvelmorixlog("tZIXGlobals", msTr("*** MIRROR CONNECTION FAILED - ERROR %d ***\n"), int(-44));
  }
  if (!mirror) {
    // Only a master draws a fresh context id. A mirror takes over its partner's lock state, and a
    // new id here would mark it as a different one.
    mastermode = eModeMaster;
    tString id;
    GetNewLockContextId(id);
    msvelmorixlog("tZIXGlobals", msTr("Master Lock Context ID .... %s\n"), id.Str());
    SetLockServerContext(lock_server, id);
  }
  msvelmorixlog("tZIXGlobals",
                msTr("\n********************************************************\n******** VELMORIX MASTER MODE = %s "
                     "********\n********************************************************\n"),
                GetMasterModeStr(mastermode));
  return true;
}

tDBCommonEnv* tZIXGlobals::GetCommonEnv(const char* environment, const char* database, const char* connstring,
                                        bool readOnly) {
  // Null when there are no pools, as in the resting object or after Done.
  return db_pools ? db_pools->GetCommonEnv(environment, database, connstring, readOnly) : nullptr;
}

tDBPulseBack* tZIXGlobals::GetPulseBackThread() {
  ZIXWAIT(this);
  return pulse_thread;
}

// The steps depend on each other: TLS is loaded and the role settled before StartUp opens the
// ports, so no client connects to a server whose role is still open. A false return does not undo
// earlier steps; Done stops the monitor job, the pools and the pulse thread.
bool tZIXGlobals::StartServers(int to_port, int app_port) {
  tConfigCache& c = *config_cache;
  glbUseSysLog = Read(kUseSysLog, c);
  // The file wins; to_port serves as the default when it names no port.
  iVelmorixPort = c.ReadInteger(kPort.section, kPort.key, to_port);
  iSecurityLevel = Read(kSecurityLevel, c);
  {
    char line[512];
    snprintf(line, sizeof line, msTr("%s Started - Build %s - %s"), msTr(kDisplayName), GetZIXBuild(),
             sZixMode.Str());
    sZixGlbs_msg = line;
    sZixGlbs_msg += "\n";
    sZixGlbs_msg += msTr("MultiDB Version");
    sZixGlbs_msg += " - ";
    sZixGlbs_msg += msTr("Linux");
    sZixGlbs_msg += " [DEBUG]";
    sZixGlbs_msg += " [X86_64]";
    sZixGlbs_msg += " - ";
    snprintf(line, sizeof line, msTr("Version %s"), GetZIXVersion());
    sZixGlbs_msg += line;
    LogInfoShown(sZixGlbs_msg);
  }
  CheckMiscCapable();
  msprintf(msTr("Main Application Thread .. [%ld] PID [%ld]\n"), long(CurrentThreadID()), long(getpid()));
  {
    tString mem;
    ZIXCheckMemory(mem);
    msprintf("%s", mem.Str());
    os_info = "";
    ZixCheckOS(os_info);
    msprintf("%s", os_info.Str());
  }
  int maxStr = Read(kMaxStringSize, c);
  // Out-of-range values are pulled to the nearer end and the start goes on: 20 becomes 50, 800
  // becomes 500.
  if (maxStr < 50 || maxStr > 500) {
    int use = maxStr < 50 ? 50 : 500;
    msprintf(msTr("*** INVALID STRING SIZE LIMIT (%i) - USING %i MB. ***\n"), maxStr, use);
    maxStr = use;
  }
  // At exactly 50 glbMaxStringSize is left as it was, so the override applies from 51 to 500.
  if (maxStr > 50) {
    msprintf(msTr("*** STARTING VELMORIX WITH STRING SIZE LIMIT SET TO %i MB. ***\n"), maxStr);
    glbMaxStringSize = int(StringLimitBytes(maxStr));
  }
  if (iSecurityLevel > 0) msprintf(msTr("*** STARTING VELMORIX WITH SECURITY LEVEL SET TO %i ***\n"), iSecurityLevel);
  if (zixmode != eZixSlave)
    msprintf(msTr("*** STARTING VELMORIX LOCK ENGINE WITH DEADLOCK CHECK %s ***\n"),
             bCheckDeadLock ? msTr("ENABLED") : msTr("DISABLED"));
  tString report;
  if (!ZixCheckInit(report)) {
    msprintf("%s", report.Str());
    LogError(report, false, eSysMsgCritical, false);
    return false;
  }
  msprintf("%s", report.Str());
  checkSSL();
  StartMonitorJob();
  // A master starts no pool thread. For the other modes a failure is reported but does not fail
  // the start.
  if (zixmode != eZixMaster) {
    const tString pools = Read(kPools, c);
    if (!db_pools->StartJob(pools.Str()))
      msprintf("%s", msTr("[VELMORIX] DBPOOL Control Thread failed to start.\n"));
  }
  if (glb_dbpulseint > 0 && !IsFatClient()) {
    // Taken for the assignment because GetPulseBackThread reads the pointer under the same lock.
    ZIXWAIT(this);
    pulse_thread = new tDBPulseBack(glb_dbpulseint);
  }
  // Slaves run no numbering engine of their own. In the other modes its failure ends the start.
  if (zixmode != eZixSlave && !StartGlobalNumbering(*config_cache, GetServerPath().Str())) {
    LogError(msTr("FAILED TO INIT VELMORIX NUMBERING ENGINE"), false, eSysMsgCritical, true);
    return false;
  }
  // The guard turns an exception from the pairing into a failed start.
  if (zixmode == eZixMaster && !RunGuardedStartStep([&] { return SettleMasterRole(app_port); })) return false;
  if (!StartUp(app_port)) return false;
  // A mirror asks its master to repeat its changes once it listens.
  return zixmode != eZixMaster || mastermode != eModeMirror || FinishMirrorLink(this, lock_server);
}

bool RunGuardedStartStep(const std::function<bool()>& step) {
  try {
    return step();
  } catch (tAssertException* e) {
    msprintf(msTr("[StartServers][tAssertException] %s in file %s at line %u\n"),
             e->extra ? e->extra : msTr("assert failed"), e->file, e->line);
    // The assertion is thrown as a pointer, so the handler that catches it has to free it.
    delete e;
  } catch (...) {
    msprintf("%s", "\n****************************************\n");
    msprintf("%s", msTr("*** Unexpected exception found *** \n"));
    msprintf("%s", "*** tZIXGlobals::StartServers() *** \n");
    msprintf("%s", "****************************************\n");
    msprintf("%s", msTr("Please, contact Technology Department.\n"));
  }
  return false;
}

// Opens the client port and then the monitor port. False means that a port wanted by the
// configuration could not be started.
bool tZIXGlobals::StartUp(int app_port) {
  bool ok = true;
  if (iVelmorixPort < 1) {
    msprintf("%s", msTr("[VELMORIX] Velmorix started without SOCKETs Interface.\n"));
    // No listener is made here; the member merely takes app_port, so GetVelmorixPort then returns
    // that value. The monitor port below can still open.
    iVelmorixPort = app_port;
  } else {
    // With TLS on and no usable context the port does not fall back to
    // plain TCP: clients that expect TLS would talk in the clear.
    bool wantTls = Read(kSslEnable, *config_cache);
    // The setting is read afresh because isUsingSSL alone cannot tell "not wanted" from "wanted
    // but failed": checkSSL clears it in both cases.
    if (wantTls && !isUsingSSL) {
      msprintf("[FATAL] %s", msTr("[VELMORIX] TLS is enabled in [sslconfigure] but no usable certificate, key "
                                   "or pass phrase was loaded. The client port is not started.\n"));
      return false;
    }
    if (isUsingSSL) {
      msprintf("%s", msTr("[VELMORIX] Starting Velmorix TCP/SSL Network Interface.\n"));
      zix_socket_server = new tSSLSockServer(zixmode);
    } else {
      msprintf("%s", msTr("[VELMORIX] Starting Velmorix TCP Network Interface.\n"));
      zix_socket_server = new tZIXSockServer(zixmode);
    }
    // The thread settings have to be loaded before Start.
    zix_socket_server->ReadThreadsConfig();
    ok = zix_socket_server->Start(iVelmorixPort);
    if (!ok) {
      // Once started, the thread registry owns the listener. After a failed Start this function
      // still does and must free it.
      delete zix_socket_server;  // never started
      zix_socket_server = nullptr;
    }
  }
  // Skipped when the client listener failed. If the monitor fails instead, the result is false
  // although the client port is already open.
  if (ok && iMonitorPort > 0) {
    monitor_sock_server = new tMonitorSockServer(zixmode);
    monitor_sock_server->ReadThreadsConfig();
    ok = monitor_sock_server->Start(iMonitorPort);
    if (!ok) {
      delete monitor_sock_server;
      monitor_sock_server = nullptr;
    }
  }
  return ok;
}

// Ends the database sessions and prints a memory and call report; the services themselves are
// released in Done.
void tZIXGlobals::StopServers() {
  char line[256];
  snprintf(line, sizeof line, msTr("[SHUTDOWN] %s...\n"), IsFatClient() ? "Velmorix Library" : kDisplayName);
  LogInfoShown(line);
  // Statements still running in the database are cancelled with their sessions.
  if (tDbServerInstanceList* sessions = GetDBServerThreads()) sessions->TerminateAll();
  tString mem;
  ZIXCheckMemory(mem);
  GetDBServerThreads()->GetCallInfoStr(mem, true, false);
  msprintf("%s", mem.Str());
}

void tZIXGlobals::Done() {
  {
    ZIXWAIT(this);
    // Tested and set under the lock, so of two concurrent callers just one does the work. The
    // other returns at once and does not wait for it to finish.
    if (bHasDone) return;
    bHasDone = true;
  }
  if (fLogSummary) {
    fclose(fLogSummary);
    // From here on PutSummaryLog returns without writing.
    fLogSummary = nullptr;
  }
  StopMonitorJob();
  CloseMonitorRelay();
  ReleaseGlobalAuditClient();
  {
    // The pointer is taken out under the lock, so GetPulseBackThread answers null from then on,
    // and the delete runs after the lock is released, leaving the lock free for other threads
    // meanwhile.
    tDBPulseBack* pulse;
    {
      ZIXWAIT(this);
      pulse = pulse_thread;
      pulse_thread = nullptr;
    }
    delete pulse;
  }
  // Stored connections close before the services they may still reach.
  delete db_pools;
  db_pools = nullptr;
  EndGlobalNumbering();  // the last save of the value files
  // Comes after the pools and the numbering engine have ended, so both can finish while the lock
  // server still exists.
  DeleteGlobalLockServer(lock_server);
  lock_server = nullptr;
  {
    tTableCache& cache = DbTableCache();
    if (IsShowThreadInfo())
      msprintf(msTr("[INFO] Cleaning Table Structure Cache (%i elements)...\n"), int(cache.Count()));
    cache.FreeCache();
  }
  // Late in the order, so the services ended above could still read settings while they closed.
  delete config_cache;
  config_cache = nullptr;
  if (named_lock) {
    named_lock->CleanUp();
    delete named_lock;
    named_lock = nullptr;
  }
  FreeDBServerThreads();
  delete aTablesInAlter;
  aTablesInAlter = nullptr;
  delete aOraCleanTmpList;
  aOraCleanTmpList = nullptr;
  // A server started again in this process checks its environments again.
  ClearCheckedUp();
  CleanupSSL();
  // Only forgotten, not deleted: started listeners belong to the thread registry, and a delete
  // here would free them twice.
  zix_socket_server = nullptr;
  monitor_sock_server = nullptr;
}
