// The session's side of the audit trail: the link made at connect and the
// audit records of changes and transactions.
#include <mutex>

#include "lib_base/translate.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/auditclient.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {
std::mutex auditLock;  // the process-wide audit lock around taking the link
}  // namespace

// audit_port must be read before this call, as ConnectSession does. With audit_log off nothing is
// taken, and a null AuditClientConn then makes ConnectAuditLink and AuditRecord return 0.
void tDBServer::TakeAuditClient() {
  if (!audit_log) return;
  std::lock_guard<std::mutex> g(auditLock);
  AuditClientConn = theZIXGlobals->GetGlobalAuditClient(audit_port);
}

msint16 tDBServer::ConnectAuditLink() {
  if (!AuditClientConn) return 0;
  const tString server = Read(kAuditServer);
  tString user;
  if (pDbProperties) pDbProperties->User(user);
  audit_user = user;
  // User ana on computer PC7 is audited as ana\PC7.
  audit_user << "\\" << computerName;
  // An empty server name skips the attempt and ends in NO_AUDIT_CONNECTION, just as a failed
  // connect does.
  if (server.Len() > 0 && AuditClientConn->ConnectAudit(server.Str(), audit_user.Str()) == 0) return 0;
  return NO_AUDIT_CONNECTION;
}

// Clearing the pointer makes a second call do nothing and later AuditRecord calls return 0.
void tDBServer::DropAuditClient() {
  if (AuditClientConn) AuditClientConn->DelRef();
  AuditClientConn = nullptr;
}

msint16 tDBServer::AuditRecord(const char* op, const char* table, double recno, const char* routine,
                               msboolean committed) {
  if (!audit_log || !AuditClientConn) return 0;
  const tString user(audit_user);
  const msint16 rc =
      AuditClientConn->WriteAudit(op, table, recno, "", "", GetAuditUserId(), user.Str(), nullptr);
  return AuditFailure(rc, routine, committed);
}

// Callers must have a non-null AuditClientConn, as it is not tested here. The raw result comes
// back, without passing through AuditFailure.
msint16 tDBServer::AuditFieldChange(const char* table, double rrn, const char* field, const char* before,
                                    const char* after) {
  const tString user(audit_user);
  return AuditClientConn->WriteAudit("U", table, rrn, field, before, GetAuditUserId(), user.Str(), after);
}

const char* tDBServer::AuditFailedMessage() const { return AuditFailedText(); }

// A result of 0 lets the caller carry on. Without audit_disconnectonerror a failure is only
// echoed; with it the error is pushed and the connection flagged, and rc comes back only for a
// change not yet committed.
msint16 tDBServer::AuditFailure(msint16 rc, const char* routine, msboolean committed) {
  if (rc == 0 || !pDbConnection) return 0;
  if (!audit_disconnectonerror) {
    pDbConnection->PushEchoMsg(routine, AuditFailedText(), true);
    return 0;
  }
  pDbConnection->PushZixError(rc, routine, AuditFailedText(), nullptr, true);
  pDbConnection->SetConnErrorFlag();
  // The session ends after this reply; a change already committed is still
  // answered as done, so that the client does not repeat it.
  return committed ? msint16(0) : rc;
}

msint16 tDBServer::AuditChange(tGenericFile* file, const char* op, double recno, const char* routine) {
  if (!AuditsChange(file)) return 0;
  // Outside a transaction the change counts as committed, so a failed audit is not returned as a
  // failed change.
  const msboolean committed = !(pDbConnection && pDbConnection->InTransaction());
  return AuditRecord(op, file->TableName(), recno, routine, committed);
}

msint16 tDBServer::AuditTransaction(const char* op, const char* routine, msboolean committed) {
  // Levels up to 2 record no transactions; 3 is the first that does.
  if (audit_level <= 2) return 0;
  return AuditRecord(op, "", 0, routine, committed);
}
