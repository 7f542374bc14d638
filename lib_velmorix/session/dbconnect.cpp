// Database connect of a session: environment text, per-environment settings,
// the driver factory, the once-per-environment check-up and the connect reply.
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/dbpool.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/odbc/odbcconnection.h"
#include "lib_velmorix/session/checkup.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/session/sessionutil.h"
#include "lib_velmorix/session/sharedcleanup.h"
#include "lib_velmorix/session/sessionsettings.h"

using velmorix::tString;

namespace {

void WriteConnectReply(tCommBuffer* buf, msint code, const char* text) {
  buf->Reset();
  buf->WriteRet(static_cast<msint16>(code));
  if (text) buf->WriteString(msTr(text));
}

// Per-database settings come from the server's configuration cache: the
// current one, since a process may stop its server and start a new one.
void InstallDBSettings() {
  static std::mutex m;
  static tConfigCache* installed = nullptr;
  tConfigCache* cache = theZIXGlobals->GetConfigCache();
  std::lock_guard<std::mutex> g(m);
  if (cache && cache != installed) {
    SetDBConfigCache(cache);
    installed = cache;
  }
}

}  // namespace

// ---- session start ---------------------------------------------------------------
//
// Only the socket path runs, on purpose: reading the connect frame and the
// handshake, the environment check and message cipher, the outdated-client
// and AllowHosts refusals, the disabled-connections and master refusals,
// MaxPacketLen, ReleaseInactiveConn and the reply to the client. Those
// concern a remote peer and its frames; the in-process client is the host
// program itself, which calls the library directly. The socket path also
// lets the operation timer switch thread info on and takes the pulse
// interval: in process no pulse thread runs. The in-process client has no
// address of its own and counts as "127.0.0.1".

msboolean tDBServer::BeginSession(const tString& user, const char* peer) {
  const bool remote = !isFatServer();
  bThreadInfo = theZIXGlobals->IsShowThreadInfo() || (remote && OperationTimerLimit() > 0);
  bProfilerInfo = theZIXGlobals->IsGlbProfiler();
  dbpulseint = remote ? theZIXGlobals->GetGlbPulseInt() : 0;
  if (remote) pDbProperties->SetOPInfo("START");
  if (bProfilerInfo) pDbProperties->SetProfile(true);
  pDbProperties->SetThreadID(DBSrvThreadID());
  pDbProperties->SetUser(user);

  // The audit server's own connection is exempt from auditing, but only
  // when it really comes from the configured audit server.
  msboolean auditExempt = false;
  if (user == "AuditTrail") {
    tString server = Read(kAuditServer);
    int colon = server.Pos(':');
    if (colon >= 0) server = server.Copy(0, colon);
    server.Trim();
    auditExempt = server.Len() > 0 && server == peer;
    if (auditExempt) audit_log = audit_sqlexec = audit_procexec = audit_threadcomment = audit_erpuser = false;
  }
  return auditExempt;
}

msint tDBServer::ConnectSession(msboolean auditExempt) {
  CountConnectedUser();
  audit_log = !auditExempt && Read(kAuditLog);
  if (audit_log) {
    audit_sqlexec = Read(kAuditSqlExec);
    audit_procexec = Read(kAuditProcExec);
    audit_threadcomment = Read(kAuditThreadComment);
    audit_erpuser = Read(kAuditERPUserName);
    audit_port = static_cast<msint16>(Read(kAuditPort));
    audit_level = static_cast<msint16>(Read(kAuditLevel));
    audit_disconnectonerror = Read(kAuditDisconnectonError);
    TakeAuditClient();
  }
  pDbProperties->SetOPInfo("CONN");
  dbserver_timer.Start();
  return ConnectToDB(!auditExempt);
}

void tDBServer::SessionConnected() {
  tString id;
  pDbConnection->DbConnId(id);
  pDbProperties->sIdDbIdPrefix(pDbConnection->sdbIdprefix());
  pDbProperties->SetDBThreadId(id);
  tString dbenv(sDbDatabase);
  dbenv += "/";
  dbenv += sDbEnvironment;
  pDbProperties->SetDBEnvName(dbenv.Str());
  pDbProperties->SetComment("");
  pDbConnection->AutoCommitStart();
  // The connect's own line in the call statistics, timed from ConnectSession.
  pDbProperties->SetCall(OP_CONNSETUP, dbserver_timer.Elapsed());
}

msint tDBServer::ConnectToDB(msboolean check_audit) {
  if (pDbConnection) DoAssert("lib_velmorix/dbserver", __LINE__, nullptr, false);
  InstallDBSettings();

  tEnvironmentParts parts;
  if (!SplitEnvironment(sDbEnvironment.Str(), parts)) {
    WriteConnectReply(commbuffer, NO_DB_CONNECTION, "Invalid or Missing Connection data");
    return NO_DB_CONNECTION;
  }
  sDBConnString = parts.connstring;
  sDbEnvironment = parts.environment;
  sDbDatabase = parts.kind;
  const char* db = sDbDatabase.Str();
  const char* env = sDbEnvironment.Str();

  // A client-supplied connection string may not pick the driver, a file or
  // another server: the stored credentials would go where the client chose.
  if (sDBConnString.Len() > 0) {
    tString refused;
    if (!OdbcClientConnStrAllowed(sDBConnString.Str(), env, refused)) {
      msvelmorixlog("tDBServer::ConnectToDB][ERROR", "%s [%s] (%s/%s)\n",
                    msTr("Connection string key not allowed"), refused.Str(), db, env);
      tString text;
      text.sprintf(msTr("Connection string key [%s] not allowed."), refused.Str());
      commbuffer->Reset();
      commbuffer->WriteRet(NO_DB_CONNECTION);
      commbuffer->WriteString(text);
      return NO_DB_CONNECTION;
    }
  }

  if (sDbDatabase == "MSADO") {
    tString text;
    text.sprintf(msTr("*** MSADO CONNECTION (%s) NOT SUPPORTED ***\n"), env);
    text += msTr("*** CONFIGURE MSSQL CONNECTION VIA ODBC ***");
    LogError(text.Str(), false, eSysMsgCritical, true);
    WriteConnectReply(commbuffer, NO_DB_CONNECTION, "MSSQL ADO Conenction NOT SUPPORTED");
    return NO_DB_CONNECTION;
  }

  bDisable = ReadDB(kDisable, db, env);
  if (bDisable) {
    msprintf("[WARN] %s", msTr("Maintenance database"));
    WriteConnectReply(commbuffer, NO_CONN_ALLOWED, "Database connection disabled for maintenance");
    return NO_CONN_ALLOWED;
  }
  sDbUserName = ReadDB(kDbUser, db, env);
  sDbUserPsw = ReadDB(kDbPassword, db, env);
  log_action = ReadDB(kLogAction, db, env);
  use_tracelog = ReadDB(kUseTraceLog, db, env);
  use_ddltrace = ReadDB(kUseDDLTrace, db, env);
  tracelog_per_thread = ReadDB(kTraceLogPerThread, db, env);
  use_verboselog = ReadDB(kUseVerboseLog, db, env);
  fMaxTranTimer = ReadDB(kMaxTransactionTimer, db, env);
  tString opTimer = ReadDB(kMaxOperationTimer, db, env);
  if (opTimer.Len() > 0) fMaxOperationTimer = atof(opTimer.Str());
  bUseDBPool = ReadDB(kUseDBPool, db, env);
  bTraceRecord = ReadDB(kTraceRecord, db, env);
  bMemoInQuery = ReadDB(kMemoInQuery, db, env);
  bTraceTempTables = ReadDB(kTraceTempTables, db, env);
  iKeepAliveTimeout = ReadDB(kSharedTempKeepAlive, db, env);
  msint delay = ReadDB(kDBConnDelay, db, env);
  msboolean serialize = ReadDB(kDBConnSerialize, db, env);
  bFullLogDetail = false;
  bAllowInsertAutorecno = false;

  // A pooled connection comes connected and checked up; an empty pool
  // leaves the session to connect on its own.
  tDBCommonEnv* pool =
      bUseDBPool ? theZIXGlobals->GetCommonEnv(env, db, sDBConnString.Str(), parts.readOnly) : nullptr;
  pDbPool = pool;
  if (pool) pDbConnection = pool->DequeueDBPool(this);
  if (!pDbConnection)
    pDbConnection = GetNewDBConnection(sDbDatabase, sDbEnvironment, sDbUserName, sDbUserPsw,
                                       sDBConnString.Len() > 0, parts.readOnly);
  if (!pDbConnection) {
    WriteConnectReply(commbuffer, NO_DB_CONNECTION,
                      "Failed to obtain database connection. Check VELMORIX LOG for details.");
    return NO_DB_CONNECTION;
  }
  pDbConnection->bStmtTraceVerbose = use_verboselog;
  pDbConnection->SetDBServer(this);
  pDbConnection->SetSessionConnString(sDBConnString.Str());
  pDbConnection->SetTableDefOwner(DefOwner());
  pDbConnection->SetLockEngine(GetRecordLockEngine());

  // An environment serves one kind: a session of another is refused, as
  // the text from the check-up records says. A pooled connection skips the
  // connect, not this rule.
  auto otherKind = [&](const tString& text) -> msint {
    pDbConnection->PushZixError(COMMAND_FAILED, "tDBServer::ConnectToDB", text.Str(), nullptr, false);
    if (pDbConnection->Connected()) pDbConnection->Disconnect();
    WriteConnectReply(commbuffer, NO_DB_CONNECTION,
                      "DSN entry already in use for another DATABASE. Check VELMORIX LOG for details.");
    return NO_DB_CONNECTION;
  };
  tString checkText;
  if (CheckedUp(env, db, checkText) == 2) return otherKind(checkText);
  msint result = 0;
  if (!pDbConnection->Connected()) {
    while (delay > 0) {
      msvelmorixlog("tDBServer::ConnectToDB", "DELAY TEST ... (%d)\n", delay);
      --delay;
      usleep(1000 * 1000);
    }
    tNamedLock* locks = theZIXGlobals->GetGlbLock();
    msboolean ok;
    if (serialize && locks) {
      tNamedLockGuard guard(locks, db, "#CONNECT#");
      ok = pDbConnection->Connect();
    } else {
      ok = pDbConnection->Connect();
    }
    result = ok ? 0 : NO_DB_CONNECTION;
    if (pDbConnection->Connected() && result == 0) {
      // One check-up per environment: later sessions wait here and find it done.
      // Each kind waits on a lock of its own, so a session of another kind may
      // have recorded the environment since the look above: refused as there.
      bool taken = false;
      auto check = [&]() {
        const int state = CheckedUp(env, db, checkText);
        taken = state == 2;
        if (state != 0) return;
        tString report;
        report.SetSize(4096);
        report = "";
        if (pDbConnection->InitialCheckUp(report)) {
          if (!SetCheckedUp(env, db, report.Str())) {
            CheckedUp(env, db, checkText);
            taken = true;
            return;
          }
          // What the check-up tried and let fail (a function that exists)
          // is in its report, not an error of this session's.
          pDbConnection->ClearError();
        } else {
          pDbConnection->Disconnect();
          result = NO_DB_CONNECTION;
        }
        msvelmorixlog("tDBServer::ConnectToDB", "\n%s", report.Str());
      };
      if (locks) {
        tNamedLockGuard guard(locks, db, "#INITIALCHECKUP#");
        check();
      } else {
        static std::mutex checkLock;
        std::lock_guard<std::mutex> g(checkLock);
        check();
      }
      if (taken) return otherKind(checkText);
    } else {
      WriteConnectReply(commbuffer, NO_DB_CONNECTION,
                        "Unable to establish Database connection. Check VELMORIX LOG for details.");
      return NO_DB_CONNECTION;
    }
  }

  if (result == 0 && use_ddltrace) SetSessionInfo();
  if (result == 0 && check_audit && AuditClientConn && ConnectAuditLink() != 0) {
    pDbConnection->Disconnect();
    WriteConnectReply(commbuffer, NO_AUDIT_CONNECTION,
                      "Audit Trail connection error. Check VELMORIX LOG for details.");
    return NO_AUDIT_CONNECTION;
  }
  commbuffer->Reset();
  commbuffer->WriteRet(static_cast<msint16>(result));
  if (pDbConnection->Connected() && result == 0) {
    tString type(msTr("Linux"));
    type += msTr(" (x64)");
    commbuffer->WriteString(type);
    // Only a session that is served asks for the environment's clean-up turn:
    // one refused for its audit link must not use it up.
    tSharedCleanupJob::StartIfDue(pDbConnection, GetRecordLockEngine());
  } else {
    commbuffer->WriteString(
        msTr("Unable to establish Database connection. Check VELMORIX LOG for details."));
  }
  return result;
}
