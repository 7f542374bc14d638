// Transactions: begin, commit, rollback and end, with the registry record's
// transaction state and the drops that waited for the end.
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

void tDBServer::ROP_STRCMTCTL() {
  commbuffer->Reset();
  pDbConnection->AutoCommitEnd();
  msint16 rc = pDbConnection->StrCmtCtl();
  if (rc == 0 && pDbProperties) pDbProperties->SetTransact(true);
  if (rc == 0) rc = AuditTransaction("B", "tDBServer:ROP_STRCMTCTL", false);
  commbuffer->WriteRet(rc);
  if (IsTraced()) {
    sTraceMsg += "-- Begin Transaction ";
    sTraceMsg += rc == 0 ? "OK" : "FAILED";
  }
}

void tDBServer::ROP_COMMIT() {
  commbuffer->Reset();
  // Real deletes collected in the transaction run before it commits; a
  // failure of theirs does not stop the commit.
  for (int i = 0; i < Count(); ++i) {
    tGenericFile* f = FList[i];
    if (f && !f->IsQuery())
      if (auto* isam = dynamic_cast<tISAMFile*>(f)) isam->RealDeleteList();
  }
  msint16 rc = pDbConnection->Commit();
  if (rc == 0) rc = AuditTransaction("C", "tDBServer:ROP_COMMMIT", true);
  commbuffer->WriteRet(rc);
  if (IsTraced()) {
    sTraceMsg += "-- Commit Transaction ";
    sTraceMsg += rc == 0 ? "OK" : "FAILED";
  }
}

void tDBServer::ROP_ROLLBACK() {
  commbuffer->Reset();
  msint16 rc = pDbConnection->Rollback();
  // Rows changed inside the transaction are read again; real deletes it
  // collected are forgotten with it.
  for (int i = 0; i < Count(); ++i) {
    tGenericFile* f = FList[i];
    auto* isam = f && !f->IsQuery() ? dynamic_cast<tISAMFile*>(f) : nullptr;
    if (!isam) continue;
    isam->DiscardTranDeletes();
    if (!f->IsTempFile()) isam->ClearCache();
  }
  if (rc == 0) rc = AuditTransaction("R", "tDBServer:ROP_ROLLBACK", false);
  commbuffer->WriteRet(rc);
  if (IsTraced()) {
    sTraceMsg += "-- ROLLBACK Transaction ";
    sTraceMsg += rc == 0 ? "OK" : "FAILED";
  }
}

void tDBServer::ROP_ENDCMTCTL() {
  commbuffer->Reset();
  const msint16 rc = pDbConnection->EndCmtCtl();
  pDbConnection->AutoCommitStart();
  tString spent;
  double seconds = 0;
  if (rc == 0 && pDbProperties) {
    pDbProperties->SetTransact(false);
    seconds = pDbProperties->GetLastTransactionTime();
    spent.sprintf(" ( Spent %.3f s.)", seconds);
  }
  commbuffer->WriteRet(rc);
  if (IsTraced()) {
    sTraceMsg += "-- End Transaction ";
    sTraceMsg += rc == 0 ? "OK" : "FAILED";
    sTraceMsg += spent;
  }
  if (TransactionTimerLimit() != 0 && TransactionTimerLimit() < seconds) {
    tString text;
    text.sprintf(msTr("[WARNING] Transaction too long -- Active for %.0f second(s).\n"), seconds);
    pDbConnection->ZixErrorMsg(text, "tDBServer::ROP_ENDCMTCTL", nullptr, true);
  }
  FreeTRNTempTables("tDBServer::ROP_ENDCMTCTL");
}
