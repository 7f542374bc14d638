/*
 * Holds one OCI session: the constructor obtains the environment and error handle, Connect logs
 * on, and the remaining methods handle statements, transactions and error text. The environment is
 * either private or the process-wide glbenvhp, which is chosen under zixOCI8Library and outlives
 * the sessions. A constructor that fails leaves null handles behind, and Connect then returns
 * false. With tracing on, pOCICallback receives the owning connection as context, or a permanent
 * forwarding object when the environment is shared.
 */
#include "lib_velmorix/drivers/oracle/ocisession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_velmorix/drivers/oracle/ocistatement.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/db/dbsettings.h"
#include "lib_velmorix/isam/cursorprocess.h"

OCIEnv* glbenvhp = nullptr;
// Character set id for new environments: 65535 until decided, 0 to follow NLS_LANG, otherwise the
// id OCI returned for the requested name.
ub2 glbenvcp = 65535;

namespace {

constexpr ub2 kCharsetUndecided = 65535;
constexpr ub4 kTracedCodes = 80;  // function codes 0..79

const OraText* Ora(const char* s) { return reinterpret_cast<const OraText*>(s ? s : ""); }
ub4 Len(const char* s) { return s ? static_cast<ub4>(strlen(s)) : 0; }

// The trace context of the shared environment. The environment outlives
// every connection, so OCI keeps this process-wide object as context and it
// passes each call on to the traced connection that registered last and is
// still alive; with none left the calls go untraced.
class tSharedEnvTrace : public tOCITraceTarget {
 public:
  void Add(tOCITraceTarget* t) {
    std::lock_guard<std::recursive_mutex> g(lock);
    targets.push_back(t);
  }
  // Drops every entry of t, after which the previously registered connection receives the calls.
  // It must run before t is destroyed.
  void Remove(tOCITraceTarget* t) {
    std::lock_guard<std::recursive_mutex> g(lock);
    targets.erase(std::remove(targets.begin(), targets.end(), t), targets.end());
  }
  bool IsTraced() override {
    std::lock_guard<std::recursive_mutex> g(lock);
    return !targets.empty() && targets.back()->IsTraced();
  }
  void StartOCITraceTimer() override {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!targets.empty()) targets.back()->StartOCITraceTimer();
  }
  double OCITraceElapsed() override {
    std::lock_guard<std::recursive_mutex> g(lock);
    return targets.empty() ? 0 : targets.back()->OCITraceElapsed();
  }
  void TraceMessage(const char* text, double seconds) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!targets.empty()) targets.back()->TraceMessage(text, seconds);
  }

 private:
  // Recursive because a target is called with the lock held, and a traced OCI call made from there
  // would enter this object again on the same thread.
  std::recursive_mutex lock;
  std::vector<tOCITraceTarget*> targets;
};

tSharedEnvTrace& SharedEnvTrace() {
  // Never deleted, since OCI keeps its address for as long as the shared environment lives, even
  // during process exit.
  static tSharedEnvTrace* trace = new tSharedEnvTrace;  // lives as long as the environment
  return *trace;
}

}  // namespace

tOCI8::tOCI8(bool bShareOCIEnv, const char* cpstr, const char* cpdatabase,
             const char* cpenvironment, tOCITraceTarget* owner, bool bOCITrace)
    : pOraConn(owner), sDatabase(cpdatabase ? cpdatabase : ""),
      sEnvironment(cpenvironment ? cpenvironment : "") {
  loaded = OpenOCI8(cpdatabase, cpenvironment);
  if (!loaded) return;
  tConfigCache* cfg = ProcessConfiguration();
  // The configuration's own cascade, under the connection layer's declaration.
  bAdjustColName = cfg ? cfg->ReadDBIni(cpdatabase ? cpdatabase : "",
                                        cpenvironment ? cpenvironment : "", kAdjustColName.key,
                                        bool(kAdjustColName.def))
                       : kAdjustColName.def;
  {
    // The character set and the shared environment are decided once per process.
    tWaiting lock(zixOCI8Library, __FILE__, __LINE__);
    if (bShareOCIEnv && glbenvhp) {
      envhp = glbenvhp;
    } else if (!CreateEnvironment(cpstr)) {
      // The error handle is still null here, and that is what makes Connect refuse later.
      return;
    }
    if (bShareOCIEnv) {
      // Tells the destructor to leave the environment alone, as other sessions may be using it.
      oci_globalenv = true;
      if (!glbenvhp) glbenvhp = envhp;
    }
  }
  if (_OCIHandleAlloc(envhp, reinterpret_cast<void**>(&errhp), OCI_HTYPE_ERROR, 0, nullptr) != 0)
    errhp = nullptr;
  if (bOCITrace) {
    if (_OCIUserCallbackRegister) {
      void* context = pOraConn;
      // Callbacks on a shared environment stay registered after this session ends, so their
      // context can't be the owner itself.
      if (oci_globalenv && pOraConn) {
        SharedEnvTrace().Add(pOraConn);
        bSharedTrace = true;
        context = &SharedEnvTrace();
      }
      // Both entry and exit are needed for each code: the first starts the timer and the second
      // reads it.
      for (ub4 code = 0; code < kTracedCodes; ++code) {
        _OCIUserCallbackRegister(envhp, OCI_HTYPE_ENV, errhp, pOCICallback, context, code,
                                 OCI_UCBTYPE_ENTRY, nullptr);
        _OCIUserCallbackRegister(envhp, OCI_HTYPE_ENV, errhp, pOCICallback, context, code,
                                 OCI_UCBTYPE_EXIT, nullptr);
      }
    } else {
      LogError(msTr("Failed to SET OCITRACE -- API Function OCIUserCallbackRegister NOT FOUND on OCI."),
               false, eSysMsgWarning, true);
    }
  }
}

// Expects the caller to hold zixOCI8Library, because it reads and sets glbenvcp.
bool tOCI8::CreateEnvironment(const char* cpstr) {
  OCIMallocFn m = glbOraDebugMem ? oMalloc : nullptr;
  OCIReallocFn r = glbOraDebugMem ? oRealloc : nullptr;
  OCIFreeFn f = glbOraDebugMem ? oFree : nullptr;
  if (glbenvcp == kCharsetUndecided) {
    if (!cpstr || !*cpstr) {
      glbenvcp = 0;
    } else {
      // Looking up a character set name takes an environment handle, so a temporary one is made
      // just for that and freed. The outcome is kept, and a different cpstr from a later session
      // has no effect.
      OCIEnv* probe = nullptr;
      if (_OCIEnvCreate(&probe, OCI_THREADED, nullptr, m, r, f, 0, nullptr) != 0) {
        msprintf("%s", msTr("[ORACLE] OCIEnvCreate FAILED.\n"));
        return false;
      }
      glbenvcp = _OCINlsCharSetNameToId ? _OCINlsCharSetNameToId(probe, Ora(cpstr)) : 0;
      if (glbenvcp == 0)
        msprintf(msTr("[ORACLE] CodePage %s NOT RECOGNIZED. Using NLS_LANG instead.\n"), cpstr);
      _OCIHandleFree(probe, OCI_HTYPE_ENV);
    }
  }
  // The same id serves as both the database and the national character set.
  if (!_OCIEnvNlsCreate ||
      _OCIEnvNlsCreate(&envhp, OCI_THREADED, nullptr, m, r, f, 0, nullptr, glbenvcp, glbenvcp) !=
          0) {
    envhp = nullptr;
    msprintf("%s", msTr("[ORACLE] OCIEnvNlsCreate FAILED.\n"));
    return false;
  }
  return true;
}

tOCI8::~tOCI8() {
  // Comes first, so that no traced call reaches the owner while it is going away.
  if (bSharedTrace) SharedEnvTrace().Remove(pOraConn);
  if (loaded) {
    // Freed before the environment, because freeing an environment also frees the handles
    // allocated from it.
    if (errhp) _OCIHandleFree(errhp, OCI_HTYPE_ERROR);
    if (envhp && !oci_globalenv) _OCIHandleFree(envhp, OCI_HTYPE_ENV);
  }
  CloseOCI8();
}

bool tOCI8::Connect(const char* environment, const char* user, const char* password) {
  if (connected) return true;
  // Without an environment or error handle there is nothing to log on with.
  if (!loaded || !envhp || !errhp || !_OCILogon) return false;
  sword rc = _OCILogon(envhp, errhp, &ctxhp, Ora(user), Len(user), Ora(password), Len(password),
                       Ora(environment), Len(environment));
  // Success with info still means logged on; the server has merely attached a message, such as a
  // password about to expire, which is logged below.
  connected = rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO;
  if (rc == OCI_SUCCESS_WITH_INFO) {
    char msg[4096];
    msint code = GetError(nullptr, msg, sizeof(msg));
    char text[4200];
    snprintf(text, sizeof(text), msTr("Warning : %i ( From tOCI8::Connect ) - %s"), code, msg);
    LogError(text, false, eSysMsgWarning, true);
  }
  return connected;
}

void tOCI8::Disconnect() {
  if (!connected) return;
  _OCILogoff(ctxhp, errhp);
  ctxhp = nullptr;
  connected = false;
}

// Joins the OCI error records into msg, one per line, and returns the code of the last one. Text
// that doesn't fit is cut, but the loop still runs through all records.
msint tOCI8::GetError(void* /*stmt*/, char* msg, msint msg_len) {
  if (!msg || msg_len <= 0) return 0;
  msg[0] = 0;
  if (!errhp || !_OCIErrorGet) return 0;
  size_t used = 0;
  // One byte is kept back for the terminator.
  size_t cap = static_cast<size_t>(msg_len) - 1;
  sb4 code = 0;
  for (ub4 record = 1;; ++record) {
    OraText buf[2048];
    sb4 rcode = 0;
    buf[0] = 0;
    if (_OCIErrorGet(errhp, record, nullptr, &rcode, buf, sizeof(buf), OCI_HTYPE_ERROR) != 0)
      break;
    code = rcode;
    const char* parts[2] = {record > 1 ? "\n" : "", reinterpret_cast<const char*>(buf)};
    for (const char* p : parts) {
      size_t n = strlen(p);
      // With room for 9 bytes and 7 used, a 5-byte part is cut to 2.
      if (n > cap - used) n = cap - used;
      memcpy(msg + used, p, n);
      used += n;
    }
    msg[used] = 0;
  }
  // Oracle's no-data code 100 is reported to callers as 1.
  return code == 100 ? 1 : code;
}

bool tOCI8::StrCmtCtl() {
  // No OCI call is needed, as Oracle starts a transaction with the first change.
  oci_transaction = true;
  return true;
}

bool tOCI8::EndCmtCtl() {
  // Cleared before the commit, so the flag is down even when the commit fails.
  oci_transaction = false;
  return Commit();
}

bool tOCI8::Commit() {
  // Before logon or after Disconnect the context is null and the answer is false.
  return ctxhp && _OCITransCommit && _OCITransCommit(ctxhp, errhp, 0) == OCI_SUCCESS;
}

bool tOCI8::Rollback() {
  return ctxhp && _OCITransRollback && _OCITransRollback(ctxhp, errhp, 0) == OCI_SUCCESS;
}

tOCIStmt* tOCI8::GetNewStmt(tDBConnection* conn) {
  // The caller owns the statement. It works through this session's handles, so the session must
  // outlive it.
  return new tOCI8Stmt(this, conn, sDatabase.Str(), sEnvironment.Str());
}
