/*
 * Serves one monitor client per tSockMonitor: Execute() does the handshake, then receives a frame,
 * lets ExecuteOP() choose a handler by code and access right, and sends what the handler left in
 * commbuffer. Requests and replies share that buffer, so a handler reads its fields first, calls
 * Reset() and then writes its answer. The role from Login(), the scope, the open file of DiagLog()
 * and the traces started carry over from one request to the next. Done() and the destructor give
 * back the traces, the file and the lock connection.
 */
#include "lib_velmorix/monitor/sockmonitor.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "lib_base/hostinfo.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_common/bytecipher.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/samesecret.h"
#include "lib_common/serviceframe.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/lockhost.h"
#include "lib_velmorix/core/syslimits.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/lockproxy.h"
#include "lib_velmorix/monitor/monitorjob.h"
#include "lib_velmorix/monitor/monitorrelay.h"
#include "lib_velmorix/monitor/monitorsettings.h"
#include "lib_velmorix/session/checkup.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_common/servechallenge.h"

using velmorix::tString;

namespace {

constexpr msint16 kNoUserSecurity = -4;
constexpr msint16 kCommandFailed = -19;
constexpr msint16 kNotOpened = -24;
constexpr msint16 kNoAuthorization = -33;
constexpr msint16 kUnknownOp = -52;
constexpr int kChallengeBuild = 20180606;
// The most bytes of log text that ReadLog() sends, and the most of a file that DiagLog() sends in
// one reply.
constexpr long long kPiece = 1000000;

// The monitor's requests (ExecuteOP's table says who serves each).
enum : msint16 {
  // These numbers travel on the wire. A code needs a row in ExecuteOP's table to be served, apart
  // from kMonEnd, which Execute() handles itself before the table is asked.
  kMonUserList = 64,
  kMonMemory = 65,
  kMonTraceStart = 66,
  kMonTraceStop = 67,
  kMonTraceCount = 68,
  kMonTraceRead = 69,
  kMonKillUser = 70,
  kMonReadLog = 71,
  kMonClearLog = 72,
  kMonReadKey = 73,
  kMonWriteKey = 74,
  kMonDeleteKey = 77,
  kMonReadNumber = 78,
  kMonWriteNumber = 79,
  kMonLockInfo = 81,
  kMonSetConnections = 82,
  kMonConnections = 83,
  kMonDiagInfo = 128,
  kMonDiagLog = 129,
  kMonLoad = 130,
  kMonReadConfig = 131,
  kMonSaveConfig = 132,
  kMonMode = 133,
  kMonKillOnSlave = 153,
  kMonScope = 154,
  kMonBuildDate = 240,
  kMonBuild = 241,
  kMonVersion = 246,
  kMonSecurity = 249,
  kMonLogin = 250,
  kMonEnd = 254,
};

std::string Trimmed(const char* s) {
  // Null counts as empty, and text of nothing but blanks gives an empty result. For "  a b" the
  // first kept position is 2 and the last 4, so 3 characters remain.
  std::string t = s ? s : "";
  const size_t a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool SameNoCase(const std::string& a, const char* b) { return Upper(a) == Upper(b); }

// Keys whose values are passwords: they never travel in clear.
bool IsPasswordKey(const std::string& key) {
  // Tests the ending, so "GuestPassword" and "DbPassword" match while "PasswordHint" does not. The
  // size test also keeps size() - 8 from wrapping for short keys.
  const std::string k = Upper(Trimmed(key.c_str()));
  return k.size() >= 8 && k.compare(k.size() - 8, 8, "PASSWORD") == 0;
}

// The key that chooses which client library the server loads.
bool IsLibraryKey(const std::string& key) { return SameNoCase(Trimmed(key.c_str()), "ClientLibrary"); }

// The keys whose values the configuration reader deciphers.
bool IsCipheredKey(const std::string& key) {
  // Narrower than IsPasswordKey(): "DbPassword" is a password key but not one of these, so Shown()
  // masks its value.
  const std::string k = Upper(Trimmed(key.c_str()));
  return k == "PASSWORD" || k == "GUESTPASSWORD";
}

// A password value as it may leave the server: enciphered as stored, or
// masked where the file holds it in another form.
std::string Shown(const std::string& key, const std::string& stored) {
  if (stored.empty() || IsCipheredKey(key)) return stored;
  return "********";
}

// A password value written by the monitor: a stored form is kept as it is,
// a clear one gets the legacy cipher the configuration reader decodes.
std::string Enciphered(const std::string& value) {
  // The literal is two backslash characters, the mark of a stored form. Other text is enciphered
  // in place and keeps its length.
  if (value.empty() || value.compare(0, 2, "\\\\") == 0) return value;
  std::string v = value;
  tCryptor(eKeyLegacyPassword).crypt(&v[0], int(v.size()));
  return v;
}

// One kept line of a configuration text. text holds the whole trimmed line, so that ValueOf() can
// take the value from it and other lines can be written back unchanged.
struct tIniLine {
  std::string section, key, text;  // key empty for section headers and others
};

// The lines of a configuration text as requests 131 and 132 pass them:
// trimmed, without blank and comment lines.
std::vector<tIniLine> IniLines(const std::string& text) {
  std::vector<tIniLine> out;
  std::string section;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = Trimmed(raw.c_str());
    if (line.empty() || line[0] == ';') continue;
    tIniLine l;
    if (line[0] == '[') {
      // In "[General]" the closing bracket is at 8, so 7 characters are taken; without one the
      // rest of the line is the section. Lines before the first header get an empty section.
      section = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
    } else if (line.find('=') != std::string::npos) {
      l.key = Trimmed(line.substr(0, line.find('=')).c_str());
    }
    l.section = section;
    l.text = line;
    out.push_back(l);
  }
  return out;
}

// Splits at the first '=', so "a=b=c" gives "b=c".
std::string ValueOf(const tIniLine& l) { return Trimmed(l.text.substr(l.text.find('=') + 1).c_str()); }

// Every ClientLibrary setting of a text, by section.
std::vector<std::string> Libraries(const std::vector<tIniLine>& lines) {
  std::vector<std::string> out;
  for (const tIniLine& l : lines)
    if (IsLibraryKey(l.key)) out.push_back(Upper(l.section) + "=" + ValueOf(l));
  // Sorted, so that two texts still compare equal when only the order of their sections differs.
  std::sort(out.begin(), out.end());
  return out;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

// A session's number, or 0 (no session has it) for anything but plain
// digits that fit: "12x" or a number past 32 bits must not reach session 12.
msuint ReadThreadId(tCommBuffer& b) {
  tString s;
  b.ReadString(s);
  const std::string t = Trimmed(s.Str());
  // Ten digits are enough for 4294967295 and too few to overflow stoull, which would throw;
  // 4294967296 passes this test and becomes 0 below.
  if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long long n = std::stoull(t);
  return n > 0xFFFFFFFFull ? 0 : msuint(n);
}

// 1 when the two values are equal, 0 otherwise, in time independent of them.
unsigned SameValue(const std::string& a, const std::string& b) { return SameSecret(a, b) ? 1u : 0u; }

// 1 when the typed user (trimmed, upper case) and password (trimmed) are the
// configured pair; a pair with an empty user or password admits nobody.
unsigned MatchesLogin(const std::string& user, const std::string& password, const tSetting<const char*>& userKey,
                      const tSetting<const char*>& passwordKey, tConfigCache& cfg) {
  // The configured user gets the same trimming and upper case that Login() gives the typed one, so
  // users match in any case. Passwords keep their case and lose only outer blanks.
  const std::string cu = Upper(Trimmed(Read(userKey, cfg).Str()));
  tString clear;
  DecipherStoredPassword(Read(passwordKey, cfg), clear);
  std::string cp = Trimmed(clear.Str());
  OPENSSL_cleanse(clear.Str(), size_t(clear.Len()));
  const unsigned configured = !cu.empty() && !cp.empty() ? 1u : 0u;
  // The single & evaluates both comparisons; && would skip the password when the user differs, and
  // the time taken would show it.
  const unsigned same = SameValue(user, cu) & SameValue(password, cp) & configured;
  OPENSSL_cleanse(cp.data(), cp.size());
  return same;
}

// How long a refused login waits before its answer, so that passwords
// cannot be tried at network speed.
constexpr auto kRefusalPause = std::chrono::seconds(1);

}  // namespace

// Takes ownership of buffer, which the destructor deletes. The memory setting is read once here,
// so a change reaches new connections only.
tSockMonitor::tSockMonitor(tCommBuffer* buffer) : commbuffer(buffer), monitor_threadid(long(CurrentThreadID())) {
  bMonitorVmaMEM = Read(kMonitorVMAMemory);
}

tSockMonitor::~tSockMonitor() {
  CloseFile();
  // The engine is deleted before the connection it was built on is released. The release is due
  // only when LockInfo() obtained that connection.
  if (client_lock_engine) {
    delete client_lock_engine;
    ReleaseGlobalLockConnClient();
  }
  delete commbuffer;
}

// Switches off the traces this connection started and did not stop, here and on slaves. Both sets
// are emptied and CloseFile() may be repeated, so a second call finds nothing left to do.
bool tSockMonitor::Done() {
  for (const msuint thread : localTraces) {
    tString info;
    if (tDbServerInstanceList* list = GetDBServerThreads())
      list->SetThreadTrace(thread, msuint(monitor_threadid), false, info);
    msvelmorixlog("tMonitor", "Trace Operation Finished\n%s\n", info.Str());
  }
  localTraces.clear();
  // Traces of sessions on slaves: their slave switches each one off.
  for (const auto& [slave, thread] : relayedTraces) {
    tCommBuffer reply;
    const std::string id = std::to_string(thread);
    RelayMonitorRequest(slave.c_str(), kMonTraceStop, [&](tCommBuffer& f) { f.WriteString(id.c_str()); }, reply);
  }
  relayedTraces.clear();
  CloseFile();
  return true;
}

void tSockMonitor::CloseFile() {
  // Back to -1 and 0, the state in which DiagLog() takes its next request as the start of a new
  // file.
  if (hGetFile >= 0) close(hGetFile);
  hGetFile = -1;
  nSizeToRead = 0;
}

void tSockMonitor::PauseAfterRefusal() {
  // Only this connection's thread waits, holding no lock; a shutdown or the
  // connection's end cuts the wait short.
  const auto until = std::chrono::steady_clock::now() + kRefusalPause;
  // Sleeps in steps of 50 ms, so that a shutdown is noticed within about that time.
  while (std::chrono::steady_clock::now() < until && !Terminated() && !RegistryClearing())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool tSockMonitor::Handshake(const tString& peer) {
  msint build = 0;
  // A client that sends no build number counts as build 0, as does text that atoi cannot read, and
  // both take the branch for old clients.
  if (commbuffer->Available()) {
    tString b;
    commbuffer->ReadString(b);
    build = atoi(b.Str());
  }
  if (build < kChallengeBuild) {
    if (Read(kMonitorSecurityLevel) > 0) {
      msvelmorixlog("tMonitor", "Tarnwicke Thread (%ld) -- Connection Refused -- Handshake required -- IP (%s).\n",
                    monitor_threadid, peer.Str());
      commbuffer->Reset();
      commbuffer->WriteRet(kNoUserSecurity);
      SendFrame(*this, *commbuffer);
      return false;
    }
  } else {
    switch (ServeChallenge(*this, *commbuffer)) {
      case eChallengeResult::eChallengeOk:
        break;
      case eChallengeResult::eChallengeWrongAnswer:
        commbuffer->Reset();
        commbuffer->WriteRet(kNoUserSecurity);
        SendFrame(*this, *commbuffer);
        return false;
      default:
        return false;  // no answer, or one of the wrong size: no reply
    }
  }
  {
    const tString cap = Read(kMonitorMaxTraceCount);
    const std::string t = Trimmed(cap.Str());
    // Text that is not a number gives 0, and TraceRequest() then answers its local counts with 0.
    if (!t.empty()) nMaxMonitorTracecount = atoi(t.c_str());
  }
  tString os;
  theZIXGlobals->GetOSInfo(os);
  // The greeting is 0, the server type and the operating system. The buffer is emptied again after
  // it is sent, so that the request loop starts with nothing left over.
  commbuffer->Reset();
  commbuffer->WriteRet(0);
  commbuffer->WriteString(ZIXServerType());
  commbuffer->WriteString(os);
  const bool sent = SendFrame(*this, *commbuffer);
  commbuffer->Reset();
  return sent;
}

// Callback for ReceiveFrameLogged(), which gets this object as self. Answering false ends the wait
// for a silent client, so a shutdown does not depend on the client sending something.
bool tSockMonitor::KeepWaiting(void* self, bool) {
  return !static_cast<tSockMonitor*>(self)->Terminated() && !RegistryClearing();
}

// The body of the connection's thread: one frame in, one frame out, until the client ends, the
// connection breaks or a stop is asked for. The end request gets no reply.
msuint tSockMonitor::Execute() {
  tString peer;
  GetPeerIPStr(peer);
  msvelmorixlog("tMonitor", "Begin Tarnwicke Thread (%ld,%s,%s)\n", monitor_threadid, peer.Str(),
                ZIXServerType().Str());
  if (!Handshake(peer)) return 0;
  for (;;) {
    if (Terminated()) {
      msvelmorixlog("tMonitor", "Exit Tarnwicke Thread (%ld) [TERMINATED]\n", monitor_threadid);
      break;
    }
    const bool got = ReceiveFrameLogged(
        *this, *commbuffer, monitor_threadid, "[tMonitor] Thread (%ld) communication failure (ISCONNECTED).",
        "Manager Thread (%ld) disconnected prematurely.", &tSockMonitor::KeepWaiting, this);
    if (!got) {
      msvelmorixlog("tMonitor", "Exit Tarnwicke Thread (%ld) [TERMINATED]\n", monitor_threadid);
      break;
    }
    msint16 code = 0;
    commbuffer->ReadInt16(code);
    if (code == kMonEnd) {
      msvelmorixlog("tMonitor", "End Tarnwicke Thread (%ld)\n", monitor_threadid);
      break;
    }
    ExecuteOP(code);
    const int len = commbuffer->Length();
    int sent = 0;
    if (!SendFrame(*this, *commbuffer, &sent)) {
      tString t;
      t.sprintf(msTr("Thread (%ld) communication failure. ( snd : %i, buffer size : %i )"), monitor_threadid, sent,
                len);
      LogError(t.Str(), false, eSysMsgError, true);
      break;
    }
  }
  return 0;
}

namespace {
// Who may send a request: anyone (what a client needs to log in), either
// user, only the administrator, or whoever may end sessions.
enum class eAccess { eBeforeLogin, eAnyUser, eAdministrator, eKill };

// One row of ExecuteOP's table. The handler is given the code as well, since TraceRequest(),
// ReadIni() and WriteIni() each serve several.
struct tMonitorEntry {
  msint16 code;
  void (tSockMonitor::*handler)(msint16 code);
  eAccess access;
};

}  // namespace

// The setting is read at each call, so a change of GuestCanKill also applies to connections
// already logged in.
bool tSockMonitor::MayKill() const {
  return role == eAdministrator || (role == eMonitoringUser && Read(kMonitorGuestCanKill) > 0);
}

void tSockMonitor::ExecuteOP(msint16 code) {
  tCommBuffer& b = *commbuffer;
  using M = tSockMonitor;
  using A = eAccess;
  static constexpr tMonitorEntry kMonitorRequests[] = {
      {kMonUserList, &M::UserList, A::eAnyUser},
      {kMonMemory, &M::Memory, A::eAnyUser},
      {kMonTraceStart, &M::TraceRequest, A::eAnyUser},
      {kMonTraceStop, &M::TraceRequest, A::eAnyUser},
      {kMonTraceCount, &M::TraceRequest, A::eAnyUser},
      {kMonTraceRead, &M::TraceRequest, A::eAnyUser},
      {kMonKillUser, &M::KillUser, A::eKill},
      {kMonKillOnSlave, &M::KillOnSlave, A::eKill},
      {kMonReadLog, &M::ReadLog, A::eAnyUser},
      {kMonClearLog, &M::ClearLog, A::eAdministrator},
      {kMonReadKey, &M::ReadIni, A::eAnyUser},
      {kMonReadNumber, &M::ReadIni, A::eAnyUser},
      {kMonWriteKey, &M::WriteIni, A::eAdministrator},
      {kMonDeleteKey, &M::WriteIni, A::eAdministrator},
      {kMonWriteNumber, &M::WriteIni, A::eAdministrator},
      {kMonReadConfig, &M::ReadFullIni, A::eAnyUser},
      {kMonSaveConfig, &M::SaveFullIni, A::eAdministrator},
      {kMonLockInfo, &M::LockInfo, A::eAnyUser},
      {kMonSetConnections, &M::SetConnections, A::eAdministrator},
      {kMonConnections, &M::Connections, A::eAnyUser},
      {kMonDiagInfo, &M::DiagInfo, A::eAnyUser},
      {kMonDiagLog, &M::DiagLog, A::eAnyUser},
      {kMonLoad, &M::Load, A::eAnyUser},
      {kMonMode, &M::Mode, A::eAnyUser},
      {kMonScope, &M::Scope, A::eAnyUser},
      {kMonBuildDate, &M::BuildDate, A::eBeforeLogin},
      {kMonBuild, &M::Build, A::eBeforeLogin},
      {kMonVersion, &M::Version, A::eBeforeLogin},
      {kMonSecurity, &M::Security, A::eBeforeLogin},
      {kMonLogin, &M::Login, A::eBeforeLogin},
  };

  const tMonitorEntry* entry = nullptr;
  for (const tMonitorEntry& e : kMonitorRequests)
    if (e.code == code) entry = &e;
  // An unknown code needs a login too: before it the answer is -33, afterwards -52.
  const A access = entry ? entry->access : A::eAnyUser;
  bool allowed = true;
  switch (access) {
    case A::eBeforeLogin: break;
    case A::eAnyUser: allowed = role != eNobody; break;
    case A::eAdministrator: allowed = role == eAdministrator; break;
    case A::eKill: allowed = MayKill(); break;
  }
  if (!allowed) {
    if (role == eMonitoringUser)
      msvelmorixlog("tMonitor][WARN", "Tarnwicke Thread (%ld) -- Request %d refused to the monitoring user.\n",
                    monitor_threadid, int(code));
    b.Reset();
    b.WriteRet(kNoAuthorization);
    return;
  }
  if (entry) {
    (this->*entry->handler)(code);
    return;
  }
  tString t;
  t.sprintf(msTr("[tMonitor::ExecuteOP] Unknow Operation 0x(%X) - Thread (%ld)\n"), unsigned(code), monitor_threadid);
  LogError(t.Str(), false, eSysMsgWarning, true);
  b.Reset();
  b.WriteRet(kUnknownOp);
}

void tSockMonitor::UserList(msint16) {
  tCommBuffer& b = *commbuffer;
  b.Reset();
  sInfo = "";
  if (RegistryClearing()) {
    // A failure has the same form as the list, an int and a text, with -19 in the place of the
    // count.
    b.WriteInt(kCommandFailed);
    b.WriteString("Service is Shutting Down...\n");
    return;
  }
  tMonitorJob* job = GetMonitorJob();
  if (!job) {
    b.WriteInt(kCommandFailed);
    b.WriteString("*** INTERNAL ERROR - tMonitorJob NOT FOUND ***");
    return;
  }
  // Scope() sets bMonitorAll. The slaves' text is empty unless this server is a master, because
  // the job fills it in that mode only.
  const msint n = bMonitorAll ? job->GetUserInfo(sInfo) : job->GetSlavesInfo(sInfo);
  b.WriteInt(n);
  b.WriteString(sInfo);
}

void tSockMonitor::Memory(msint16) {
  commbuffer->Reset();
  tString mem;
  ZIXCheckMemory(mem);
  commbuffer->WriteString(mem);
}

void tSockMonitor::KillUser(msint16) {
  tCommBuffer& b = *commbuffer;
  const msuint thread = ReadThreadId(b);
  b.Reset();
  tDbServerInstanceList* list = GetDBServerThreads();
  // A session that is not found is only logged, and the client gets 0 either way. A number that
  // could not be read arrives here as 0.
  if (!list || !list->SetTerminate(thread))
    msvelmorixlog("tMonitor][WARN", "[] KILLUSER - Thread (%ld) NOT FOUND OR TERMINATED.\n", long(thread));
  b.WriteInt(0);
}

// A kill of a session on one of this master's slaves.
void tSockMonitor::KillOnSlave(msint16) {
  tCommBuffer& b = *commbuffer;
  const msuint thread = ReadThreadId(b);
  tString slave;
  msint port = 0;
  b.ReadString(slave);
  b.ReadInt(port);
  b.Reset();
  tString target;
  // The cast restores a port that arrives as a negative 16-bit number: -25536 becomes 40000. The
  // result must equal the slave's name in RelaySlaves(), or the relay finds no slave.
  target.sprintf("%s:%d", slave.Str(), int(msuint16(port)));
  const std::string id = std::to_string(thread);
  // On success b already holds the slave's own reply, which goes back as it is.
  if (RelayMonitorRequest(
          target.Str(), kMonKillUser, [&](tCommBuffer& f) { f.WriteString(id.c_str()); }, b) != 0) {
    msvelmorixlog("tMonitor][WARN", "[tMonitor::ROP_KILLUSER2] Thread (%ld) NOT FOUND OR TERMINATED.\n", long(thread));
    b.Reset();
    b.WriteInt(kCommandFailed);
  }
}

void tSockMonitor::ClearLog(msint16) {
  commbuffer->Reset();
  LogError(msTr("Log file cleared.\n"), true, eSysMsgInfo, false);
  commbuffer->WriteRet(0);
}

void tSockMonitor::SetConnections(msint16) {
  tCommBuffer& b = *commbuffer;
  msint16 state = 0;
  b.ReadInt16(state);
  b.Reset();
  // Acts on the whole server and not just on this connection; any value but 0 means enabled.
  theZIXGlobals->SetConnectionEnable(state != 0);
  tString t;
  t.sprintf(msTr("[ZIXINFO] Tarnwicke Thread (%ld) Connections are %s"), monitor_threadid,
            state ? "ENABLED" : "DISABLED");
  LogError(t.Str(), false, eSysMsgInfo, true);
  b.WriteRet(0);
}

void tSockMonitor::Connections(msint16) {
  commbuffer->Reset();
  commbuffer->WriteRet(0);
  commbuffer->WriteByte(theZIXGlobals->IsConnectionEnabled() ? 1 : 0);
}

void tSockMonitor::Load(msint16) {
  tCommBuffer& b = *commbuffer;
  b.Reset();
  b.WriteRet(0);
  const double mem = bMonitorVmaMEM ? theZIXGlobals->GetVMAMemory() : theZIXGlobals->GetUsedMemory();
  const double load = theZIXGlobals->GetLoadAverage();
  b.WriteDouble(mem);
  b.WriteDouble(load);
  // sysconf gives -1 when it cannot tell the number, which the max turns into 1.
  b.WriteInt(std::max<msint>(1, msint(sysconf(_SC_NPROCESSORS_ONLN))));
}

void tSockMonitor::Mode(msint16) {
  commbuffer->Reset();
  commbuffer->WriteRet(0);
  commbuffer->WriteInt16(msint16(theZIXGlobals->GetZixMode()));
}

void tSockMonitor::Scope(msint16) {
  msbyte flag = 1;
  commbuffer->ReadByte(flag);
  commbuffer->Reset();
  // Stays in force for this connection until the next such request and decides which text
  // UserList() sends.
  bMonitorAll = flag != 0;
  commbuffer->WriteInt(0);
}

void tSockMonitor::BuildDate(msint16) {
  commbuffer->Reset();
  commbuffer->WriteString("20240224");
}

void tSockMonitor::Build(msint16) {
  commbuffer->Reset();
  commbuffer->WriteString(GetZIXBuild());
}

void tSockMonitor::Version(msint16) {
  commbuffer->Reset();
  commbuffer->WriteString("24.1.1.0");
}

void tSockMonitor::Security(msint16) {
  commbuffer->Reset();
  commbuffer->WriteInt(theZIXGlobals->GetSecurityLevel());
  commbuffer->WriteByte(theZIXGlobals->isPasswordStrongCypher() ? 1 : 0);
}

void tSockMonitor::Login(msint16) {
  tCommBuffer& b = *commbuffer;
  tString user, password;
  b.ReadString(user);
  b.ReadString(password);
  b.Reset();
  // Only the user is put in upper case. The received password is wiped at once, its trimmed copy
  // after the comparisons.
  const std::string u = Upper(Trimmed(user.Str()));
  std::string p = Trimmed(password.Str());
  OPENSSL_cleanse(password.Str(), size_t(password.Len()));
  // Both pairs are always compared, so the answer's time tells neither
  // which pair nor where a value differs.
  unsigned admin = 0, guest = 0;
  // Without a configuration both results stay 0 and the login is refused.
  if (tConfigCache* cfg = theZIXGlobals->GetConfigCache()) {
    admin = MatchesLogin(u, p, kMonitorUser, kMonitorPassword, *cfg);
    guest = MatchesLogin(u, p, kMonitorGuestUser, kMonitorGuestPassword, *cfg);
  }
  OPENSSL_cleanse(p.data(), p.size());
  // The administrator is tested first and so wins if both configured pairs are alike. The answer,
  // 0 or 1, tells the client which role it got.
  if (admin) {
    role = eAdministrator;
    b.WriteRet(0);
    return;
  }
  if (guest) {
    role = eMonitoringUser;
    b.WriteRet(1);
    return;
  }
  tString peer;
  GetPeerIPStr(peer);
  msvelmorixlog("tMonitor][WARN", "Tarnwicke Thread (%ld) -- Login refused -- IP (%s).\n", monitor_threadid,
                peer.Str());
  // role is left as it was, so a failed login does not end an earlier successful one on the same
  // connection.
  PauseAfterRefusal();
  b.WriteRet(kNoAuthorization);
}

// Serves the four trace codes for a session here or, when a slave's name follows, on that slave.
// The fields come as thread, length (for a read only) and slave; they must be read in this order,
// or the later ones are misread.
void tSockMonitor::TraceRequest(msint16 code) {
  tCommBuffer& b = *commbuffer;
  const msuint thread = ReadThreadId(b);
  msint maxLen = 0;
  if (code == kMonTraceRead) b.ReadInt(maxLen);
  tString slave;
  if (b.Available()) b.ReadString(slave);
  b.Reset();
  if (slave.Len() > 0) {
    // The session lives on a slave: the slave serves the request as its own.
    const std::string id = std::to_string(thread);
    const msint16 rc = RelayMonitorRequest(slave.Str(), code, [&](tCommBuffer& f) {
      f.WriteString(id.c_str());
      if (code == kMonTraceRead) f.WriteInt(maxLen);
    }, b);
    const std::pair<std::string, msuint> traced(slave.Str(), thread);
    // Forgotten whatever the relay answered, so that Done() does not send another stop.
    if (code == kMonTraceStop) relayedTraces.erase(traced);
    if (rc != 0) {
      b.Reset();
      // Each failure is written in the same type as in the local branch below: an int for a start,
      // 16 bits for a count, a return code for the others.
      if (code == kMonTraceStart)
        b.WriteInt(kCommandFailed);
      else if (code == kMonTraceCount)
        b.WriteInt16(kCommandFailed);
      else
        b.WriteRet(kCommandFailed);
    } else if (code == kMonTraceStart) {
      // A result of 0 from the relay says just that a reply came back; whether the trace started
      // is in its first int. A reply under 4 bytes leaves the preset failure, and nothing is
      // recorded.
      msint answer = kCommandFailed;
      b.Rewind();
      if (b.Remaining() >= 4) b.ReadInt(answer);
      if (answer == 0) relayedTraces.insert(traced);  // switched off in Done() unless stopped first
    }
    return;
  }
  tDbServerInstanceList* list = GetDBServerThreads();
  const msuint me = msuint(monitor_threadid);
  switch (code) {
    case kMonTraceStart: {
      tString info;
      // Only a trace this connection started is its own to switch off: not
      // one another monitor holds, nor the session a count or read named.
      const bool started = list && list->SetThreadTrace(thread, me, true, info);
      if (started) localTraces.insert(thread);
      b.WriteInt(started ? 0 : kCommandFailed);
      return;
    }
    case kMonTraceStop: {
      tString info;
      if (list) list->SetThreadTrace(thread, me, false, info);
      // Erased so that Done() leaves this session alone.
      localTraces.erase(thread);
      b.WriteRet(0);
      b.WriteString(info);
      return;
    }
    case kMonTraceCount: {
      msint count = 0;
      if (list) {
        ZIXWAIT(list);  // the buffer lives as long as its record
        if (tTraceServer* t = list->GetTraceServer(thread, me)) count = t->GetCount();
      }
      // The answer has to fit 16 signed bits. With 50000 entries a setting of 1024 gives 1024, one
      // of 100000 gives 32767 and one of -5 gives 0.
      b.WriteInt16(msint16(std::min(count, std::max<msint>(0, std::min<msint>(nMaxMonitorTracecount, 32767)))));
      return;
    }
    default: {
      // Reached for kMonTraceRead. The text is fetched inside the ZIXWAIT block, so the trace
      // buffer is no longer needed when the reply is written.
      double elapsed = 0;
      tString text;
      bool got = false;
      if (list) {
        ZIXWAIT(list);
        if (tTraceServer* t = list->GetTraceServer(thread, me)) got = t->GetTrace(elapsed, text);
      }
      if (!got) {
        b.WriteRet(kCommandFailed);
        return;
      }
      // With maxLen 100 a text of 250 is cut to 100; a negative maxLen sets no limit.
      if (maxLen >= 0 && text.Len() > maxLen) text = text.Copy(0, maxLen);
      b.WriteRet(0);
      b.WriteDouble(elapsed);
      b.WriteString(text);
      return;
    }
  }
}

void tSockMonitor::LockInfo(msint16) {
  tCommBuffer& b = *commbuffer;
  b.Reset();
  tString report;
  // A slave asks through a lock client connected to its master; other modes inspect the local
  // engine. The client is made on the first request and kept until the destructor. Without an
  // engine the answer is still 0, with an empty report.
  if (theZIXGlobals->GetZixMode() == eZixSlave) {
    if (!client_lock_engine) {
      tString host;
      int port = 0;
      theZIXGlobals->GetMasterConfig(host, port);
      short status = 0;
      if (tLockClientConnThread* t = GetGlobalLockConnClient(eConnTypeVelmorix, host.Str(), port, status))
        client_lock_engine = new tRecordLockClient(t);
    }
    if (client_lock_engine) client_lock_engine->InspectLocks(report, 0.0, 0);
  } else {
    if (tRecordLockEngine* e = theZIXGlobals->GetGlobalRecordLockEngine()) e->InspectLocks(report, 0.0, 0);
  }
  b.WriteRet(0);
  b.WriteString(report);
}

void tSockMonitor::ReadLog(msint16) {
  tCommBuffer& b = *commbuffer;
  b.Reset();
  std::string text;
  if (!ReadFile(fLogFileName, text) || text.empty()) {
    b.WriteRet(kCommandFailed);
    return;
  }
  // Keeps the beginning of a longer log, not its newest lines.
  if (text.size() > size_t(kPiece)) text.resize(size_t(kPiece));
  b.WriteRet(0);
  b.WriteString(text.c_str());
}

void tSockMonitor::ReadIni(msint16 code) {
  tCommBuffer& b = *commbuffer;
  tString section, key;
  b.ReadString(section);
  b.ReadString(key);
  b.Reset();
  tConfigCache* cfg = theZIXGlobals->GetConfigCache();
  // The code is 0 even for a key that does not exist; the client then sees the default, 0 or an
  // empty text.
  b.WriteRet(0);
  if (code == kMonReadNumber) {
    b.WriteInt(cfg ? cfg->ReadInteger(section.Str(), key.Str(), 0) : 0);
    return;
  }
  tString value;
  if (cfg) cfg->ReadString(section.Str(), key.Str(), "", value);
  if (IsPasswordKey(key.Str()))
    b.WriteString(Shown(key.Str(), value.Str()).c_str());
  else
    b.WriteString(value);
}

void tSockMonitor::WriteIni(msint16 code) {
  tCommBuffer& b = *commbuffer;
  tString section, key, text;
  msint number = 0;
  b.ReadString(section);
  b.ReadString(key);
  // Only the field that belongs to the code is read, as a delete carries neither.
  if (code == kMonWriteKey) b.ReadString(text);
  if (code == kMonWriteNumber) b.ReadInt(number);
  b.Reset();
  tConfigCache* cfg = theZIXGlobals->GetConfigCache();
  // Which client library is loaded is not changed from the network.
  bool refused = IsLibraryKey(key.Str());
  // A delete without a key erases the whole section. That would remove its ClientLibrary too, so
  // it is refused when the section has one set.
  if (code == kMonDeleteKey && key.Len() == 0 && cfg) {
    tString lib;
    cfg->ReadString(section.Str(), "ClientLibrary", "", lib);
    refused = lib.Len() > 0;
  }
  if (refused || !cfg) {
    msvelmorixlog("tMonitor][WARN", "Tarnwicke Thread (%ld) -- configuration change of [%s] %s refused.\n",
                  monitor_threadid, section.Str(), key.Str());
    b.WriteRet(kCommandFailed);
    return;
  }
  bool written;
  if (code == kMonWriteKey) {
    written = cfg->WriteString(section.Str(), key.Str(), text.Str());
  } else if (code == kMonDeleteKey) {
    written = key.Len() > 0 ? cfg->DeleteKey(section.Str(), key.Str()) : cfg->EraseSection(section.Str());
  } else {
    written = cfg->WriteInteger(section.Str(), key.Str(), number);
    // The caches are emptied only after a successful write, so that definitions read again find
    // the new value.
    if (written && strcmp(section.Str(), "General") == 0 && strcmp(key.Str(), "TraceIndex") == 0) {
      ClearCheckedUp();
      DbTableCache().FreeCache();  // definitions are read again with the new setting
      tString t;
      t.sprintf(msTr("[INFO] TraceIndex [%s]\n"), number ? "ENABLED" : "DISABLED");
      LogError(t.Str(), false, eSysMsgInfo, true);
    }
  }
  // The ini file refuses text that would not read back (a line break, '='
  // in a key) and reports a file it could not rewrite.
  b.WriteRet(written ? 0 : kCommandFailed);
}

void tSockMonitor::ReadFullIni(msint16) {
  tCommBuffer& b = *commbuffer;
  b.Reset();
  tConfigCache* cfg = theZIXGlobals->GetConfigCache();
  std::string text;
  // Reads the file itself and not the values held by cfg, which gives the client the lines in file
  // order. IniLines() leaves out comments and blank lines.
  if (!cfg || !ReadFile(cfg->FileName(), text) || text.empty()) {
    b.WriteRet(kCommandFailed);
    return;
  }
  std::string out;
  for (const tIniLine& l : IniLines(text)) {
    if (IsPasswordKey(l.key))
      out += l.key + "=" + Shown(l.key, ValueOf(l)) + "\n";
    else
      out += l.text + "\n";
  }
  b.WriteRet(0);
  b.WriteString(out.c_str());
}

// Replaces the whole configuration file by the client's text. Passwords that come back as
// ReadFullIni() showed them get their stored values again. Comments and blank lines of the old
// file are not kept, as the new one is built from IniLines().
void tSockMonitor::SaveFullIni(msint16) {
  tCommBuffer& b = *commbuffer;
  tString incoming;
  b.ReadString(incoming);
  b.Reset();
  tConfigCache* cfg = theZIXGlobals->GetConfigCache();
  std::string old;
  if (cfg) ReadFile(cfg->FileName(), old);
  const std::vector<tIniLine> lines = IniLines(incoming.Str());
  std::map<std::string, std::string> current;  // password values of the file now
  // The 0x01 keeps section and key apart: without it "A" with "BPASSWORD" and "AB" with "PASSWORD"
  // would share one entry.
  for (const tIniLine& l : IniLines(old))
    if (IsPasswordKey(l.key)) current[Upper(l.section) + "\x01" + Upper(l.key)] = ValueOf(l);
  std::string out;
  for (const tIniLine& l : lines) {
    if (!IsPasswordKey(l.key)) {
      out += l.text + "\n";
      continue;
    }
    const std::string value = ValueOf(l);
    auto cur = current.find(Upper(l.section) + "\x01" + Upper(l.key));
    // A stored DbPassword=abc, for example, was shown as "********"; the same mask coming back
    // keeps abc, while another text counts as a new value.
    if (cur != current.end() && value == Shown(l.key, cur->second))
      out += l.key + "=" + cur->second + "\n";  // sent back as it was shown: unchanged
    else if (IsCipheredKey(l.key))
      out += l.key + "=" + Enciphered(value) + "\n";
    else
      out += l.key + "=" + value + "\n";
  }
  // An empty result would wipe the settings. The library entries must be the same in section and
  // value as in the file now.
  if (!cfg || out.empty() || Libraries(lines) != Libraries(IniLines(old))) {
    b.WriteRet(kCommandFailed);
    return;
  }
  // A reader never sees half a file.
  const std::string name = cfg->FileName(), tmp = name + ".tmp";
  // The temporary file lies beside the real one because rename can replace a file in one step only
  // within one file system. Mode 0600 keeps its passwords private until the old file's mode is
  // copied.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    struct stat st;
    if (stat(name.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    // A short write counts as a failure. fsync comes before the rename, so that a crash does not
    // leave the real name on data that never reached the disk.
    ok = write(fd, out.data(), out.size()) == ssize_t(out.size()) && fsync(fd) == 0;
    close(fd);
  }
  ok = ok && rename(tmp.c_str(), name.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    b.WriteRet(kCommandFailed);
    return;
  }
  LogError(msTr("Configuration file updated."), false, eSysMsgInfo, true);
  b.WriteRet(0);
}

void tSockMonitor::DiagInfo(msint16) {
  tCommBuffer& b = *commbuffer;
  b.Reset();
  msvelmorixlog("tMonitor", "Run Tarnwicke Thread (%ld) - GetDiagInfo Start \n", monitor_threadid);
  // sInfo is a member that UserList() fills too, so it is emptied first; the parts below append to
  // it.
  sInfo = "";
  sInfo += "Server Type ..: ";
  sInfo += ZIXServerType();
  sInfo += "\nBuild ........: ";
  sInfo += GetZIXBuild();
  sInfo += "\n\n";
  ZixCheckOS(sInfo);
  ZIXCheckMemory(sInfo);
  if (tDbServerInstanceList* list = GetDBServerThreads()) list->GetCallInfoStr(sInfo, true, false);
  ListCheckedUp(sInfo);
  ZixDiagServer(sInfo);
  b.WriteRet(0);
  b.WriteString(sInfo);
  msvelmorixlog("tMonitor", "Run Tarnwicke Thread (%ld) - GetDiagInfo End \n", monitor_threadid);
}

// Sends a file in pieces, one per request, with hGetFile and nSizeToRead keeping the position. For
// 2500000 bytes the replies carry 1000000, 1000000 and 500000, and a fourth request gets -24 and
// closes the file. While a file is open the name sent is only logged, so a client has to reach
// that end before it can ask for another.
void tSockMonitor::DiagLog(msint16) {
  tCommBuffer& b = *commbuffer;
  tString name;
  b.ReadString(name);
  b.Reset();
  msvelmorixlog("tMonitor", "Run Tarnwicke Thread (%ld) - GetDiagLog File [%s] \n", monitor_threadid, name.Str());
  std::string info;
  msint16 code = 0;
  if (hGetFile < 0) {
    info = "\n[=== File " + std::string(name.Str()) + " ===]\n\n";
    const std::string n = name.Str();
    // Only a plain name of a file in the server's own folder.
    const bool plain = !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
    const std::string path = GetServerPath().Str() + n;
    struct stat st;
    // stat turns away folders and devices before anything is opened. It follows symbolic links,
    // but the open then fails for one because of O_NOFOLLOW.
    if (!plain || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      code = kCommandFailed;
      info += msTr("File NOT FOUND.\n");
    } else if ((hGetFile = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) < 0) {
      code = kCommandFailed;
      info += std::string("Open File Error - ") + strerror(errno) + "\n";
    } else {
      // The size is fixed at the opening, so text added to a growing file afterwards is not sent.
      nSizeToRead = st.st_size;
    }
  } else if (nSizeToRead <= 0) {
    code = kNotOpened;
    CloseFile();
  }
  if (code == 0 && hGetFile >= 0) {
    std::string piece(size_t(std::min(nSizeToRead, kPiece)), '\0');
    size_t got = 0;
    // read may return less than was asked for, so it is repeated; the end of the file or an error
    // stops the loop with what has been read.
    while (got < piece.size()) {
      const ssize_t r = read(hGetFile, &piece[got], piece.size() - got);
      if (r <= 0) break;
      got += size_t(r);
    }
    piece.resize(got);
    nSizeToRead -= (long long)got;
    // An empty file ends here as well: no byte is asked for, none is read, and the client gets the
    // failure at once.
    if (got == 0) {
      code = kCommandFailed;
      info += msTr("Unable to READ file.\n");
      CloseFile();
    } else {
      info += piece;
      // The file stays open with 0 left, which lets the next request report the end.
      if (nSizeToRead <= 0) nSizeToRead = 0;
    }
  }
  b.WriteRet(code);
  b.WriteString(info.c_str());
}
