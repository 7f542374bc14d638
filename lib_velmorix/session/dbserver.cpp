#include "lib_velmorix/session/dbserver.h"

#include <cstring>
#include <ctime>

#include "lib_base/console.h"
#include "lib_base/thread.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#if __has_include("lib_velmorix/isam/isamfile.h")
#include "lib_velmorix/isam/isamfile.h"
#define VELMORIX_HAVE_GENERIC_FILE 1
#endif

using velmorix::tString;

tDBServer::tDBServer(tCommBuffer* buffer)
    : commbuffer(buffer ? buffer : new tCommBuffer()),
      dbserver_threadid(CurrentThreadID()) {
  if (theZIXGlobals) uUniqueID = theZIXGlobals->GetNewUnqiueID();
}

tDBServer::~tDBServer() {
  ZIXWAIT(this);
#ifdef VELMORIX_HAVE_GENERIC_FILE
  tAutoArray<tGenericFile>::Destroy();
#endif
  delete pDBTmpConnection;
  pDBTmpConnection = nullptr;
  delete pDbConnection;
  pDbConnection = nullptr;
  if (pTraceLogFile) fclose(pTraceLogFile);
  pTraceLogFile = nullptr;
  if (theZIXGlobals && uUniqueID) theZIXGlobals->RemoveUniqueID(uUniqueID);
  delete commbuffer;
  commbuffer = nullptr;
}

msboolean tDBServer::HasTempTables() { return aTempTableDefList.Count() > 0; }

void tDBServer::FreeTempTables() { aTempTableDefList.Destroy(); }

void tDBServer::Terminate(msboolean bTerminate) {
  bHasTerminated = bTerminate;
  if (pTerminateFlag) *pTerminateFlag = bTerminate;
}

tGenericFile* tDBServer::GetTable(msint16 id) {
  if (id < 1 || id > Count()) return nullptr;
  return FList[id - 1];
}

msint16 tDBServer::GetTableId() {
  for (msint i = 0; i < Count(); ++i)
    if (!FList[i]) return static_cast<msint16>(i + 1);
  return static_cast<msint16>(Count() + 1);
}

msboolean tDBServer::CheckTransaction(const char* routine, const char* table) {
  if (!pDbConnection || !pDbConnection->InTransaction()) return true;
  char text[512];
  snprintf(text, sizeof text, "[ERROR] (from %s - table %s) Invalid operation with active transaction.\n",
           routine ? routine : "", table ? table : "");
  pDbConnection->PushZixError(kCommandFailed, routine, text, nullptr, false);
  return false;
}

void tDBServer::AddMasterTableDef(tTableDefinition* def) { aMasterTableDefs.Add(def); }

tRecordLockEngine* tDBServer::GetRecordLockEngine() { return record_lock_dbserver; }

void tDBServer::BuildOwnerInfo(tString& info) {
  if (!pDbProperties) return;
  tString user, comment, ip, port;
  pDbProperties->User(user);
  pDbProperties->GetComment(comment);
  pDbProperties->IpOrigin(ip);
  pDbProperties->PortOrigin(port);
  user.Trim();
  info = user;
  info += "|";
  info += comment;
  info.Trim();
  info += " (";
  info += ip;
  info += ":";
  info += port;
  info += ")";
}

void tDBServer::ResyncOwnerInfo() {
  if (!bResyncOwnerInfo) return;
  tString info;
  BuildOwnerInfo(info);
  if (tRecordLockEngine* engine = GetRecordLockEngine())
    engine->SetOwnerInfo(dbserver_threadid, info.Str(), 0);
  bResyncOwnerInfo = false;
}

void tDBServer::BuildClientUID() {
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char text[64];
  snprintf(text, sizeof text, "%04i%02i%02i%02i%02i%02i%012u", lt.tm_year + 1900, lt.tm_mon + 1,
           lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, dbserver_threadid);
  sClientUID += text;
}

mspchar tDBServer::GetAuditUserId() {
  msuint tran = pDbConnection ? pDbConnection->GetTransactionId() : 0;
  snprintf(cAuditUserId, sizeof cAuditUserId, "%s%09u", sClientUID.Str(), tran);
  return cAuditUserId;
}

msboolean tDBServer::CancelRunningStmt() {
  if (pDbConnection && pDbConnection->Connected()) return pDbConnection->CancelRunningStmt();
  return true;
}

void tDBServer::GetDbConnIdList(tString& list) {}

void tDBServer::GetDBConnInfo(tString& db, tString& env, tString& user, tString& password,
                              tString& connstring) {
  db = sDbDatabase;
  env = sDbEnvironment;
  user = sDbUserName;
  password = sDbUserPsw;
  connstring = sDBConnString;
}

msboolean tDBServer::HasLockedControls() { return false; }

tTableDefinition* tDBServer::GetTempTableDef(const char* name) { return nullptr; }

msboolean tDBServer::IsTraced() {
  return use_tracelog || use_ddltrace || fMaxOperationTimer > 0 ||
         (pDbProperties && (pDbProperties->IsTraced() || pDbProperties->IsSqlReplay()));
}

void tDBServer::SendTrace(const char* routine, double seconds, const char* text,
                          msboolean from_server) {}
