// tISAMFile: records marked deleted or deleted for real, recalled, and
// tables emptied. Real deletes inside a transaction wait for the commit.
#include <cstring>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

// Resolves 0 to the current record and writes the number back through rrn, so the caller's later
// statement names a real record. Another number is reached with Go, which moves the cursor. On
// success rrn is above 0.
msint16 tISAMFile::ReachForWrite(msrecno& rrn, const char* what, const char* routine) {
  if (rrn == 0) rrn = RecNo();
  if (rrn <= 0 || (RecNo() != rrn && !Go(double(rrn), false))) {
    tString text;
    text.sprintf(msTr("%s failed to retrieve Record %s in Table [%s]\n"), what,
                 _msxtoa(msint64(rrn)), TableDef()->FullName());
    pDbConn->PushZixError(NO_RECORD_FOUND, routine, text.Str(), nullptr, true);
    return NO_RECORD_FOUND;
  }
  return 0;
}

// The statement ran and counted no row: the record is gone, unless the
// database counts only the rows whose values changed (MariaDB): a delete of
// a deleted record, a recall of a live one. Whether the row is still there
// is asked then, on this rare path only.
msboolean tISAMFile::ChangedOneRow(tStatement* ran, const char* what, msrecno rrn,
                                    const char* routine) {
  if (ran->GetAffectedRows() > 0) return true;
  // The probe runs on this same statement, so the affected count has to be read before this point.
  pIsamFileStmt->Close();
  tString probe("SELECT R_E_C_N_O_ FROM ");
  probe << GetOwner().Str() << TableName() << " WHERE R_E_C_N_O_ = " << _msxtoa(msint64(rrn));
  const msboolean there =
      pIsamFileStmt->Execute(probe.Str(), routine, true, true) && pIsamFileStmt->Fetch();
  pIsamFileStmt->Close();
  if (there) return true;
  tString text;
  text.sprintf(msTr("%s found no Record %s in Table [%s]\n"), what, _msxtoa(msint64(rrn)),
               TableDef()->FullName());
  pDbConn->PushZixError(NO_RECORD_FOUND, routine, text.Str(), nullptr, true);
  return false;
}

// Outside a transaction with real deletes on, the row is removed at once. Inside one it is marked
// with '*' and its number listed for RealDeleteList; with real deletes off it is only marked. An
// unreachable record gives DELETE_FAILED, a missing lock RECORD_LOCKED.
msint16 tISAMFile::DeleteR(msrecno rrn) {
  const char* routine = "tISAMFile::DeleteR";
  tTableDefinition* def = TableDef();
  msint16 rc = ReachForWrite(rrn, "Delete", routine);
  if (rc) return DELETE_FAILED;
  if (!CheckWriteLock(rrn, "Delete WITHOUT LOCK in Table [%s] Recno [%s]\n", routine))
    return RECORD_LOCKED;
  rc = DELETE_FAILED;
  bool listed = false;
  if (pDbConn->bUseRealDelete && !pDbConn->InTransaction()) {
    cIsamQuery = "DELETE FROM ";
    cIsamQuery << GetOwner().Str() << TableName() << " WHERE R_E_C_N_O_ = " << _msxtoa(msint64(rrn));
    if (pIsamFileStmt->Execute(cIsamQuery.buf, routine, true, true) &&
        ChangedOneRow(pIsamFileStmt, "Delete", rrn, routine))
      rc = 0;
    pIsamFileStmt->Close();
    return rc;
  }
  // True only if this call added the number. A failed update then takes back its own entry but
  // leaves one made by an earlier delete in the same transaction.
  if (pDbConn->bUseRealDelete) listed = aDeleteInTranList->AddRecno(rrn);
  cIsamQuery = "UPDATE ";
  cIsamQuery << GetOwner().Str() << TableName() << " SET D_E_L_E_T_ = '*' ";
  if (def->RecDelPos() >= 0) cIsamQuery << ",R_E_C_D_E_L_ = R_E_C_N_O_ ";
  cIsamQuery << "WHERE R_E_C_N_O_ = " << _msxtoa(msint64(rrn));
  if (pIsamFileStmt->Execute(cIsamQuery.buf, routine, true, true)) {
    if (ChangedOneRow(pIsamFileStmt, "Delete", rrn, routine)) {
      // The image gets the mark too, as Skip looks at this byte to decide whether the record being
      // left is deleted.
      if (def->DeletePos() >= 0) cIsamOutputRecord.buf[def->GetField(def->DeletePos())->OffSet()] = '*';
      // No record has number -1, so the image no longer passes for the current record's.
      dLastReadedRecord = -1;
      rc = 0;
    }
  } else {
    rc = RefusedCode(DELETE_FAILED);
  }
  pIsamFileStmt->Close();
  if (rc != 0 && listed) aDeleteInTranList->DelRecno(rrn);
  return rc;
}

// Works only on tables with a deletion column, since the mark is what it takes away. Like DeleteR
// it needs the record reachable and locked before it writes.
msint16 tISAMFile::RecallR(msrecno rrn) {
  const char* routine = "tISAMFile::RecallR";
  tTableDefinition* def = TableDef();
  if (def->DeletePos() < 0) {
    pDbConn->PushZixError(COMMAND_FAILED, routine, msTr("Invalid Recall on NON-LEGACY Table"), this,
                          true);
    return COMMAND_FAILED;
  }
  if (ReachForWrite(rrn, "Recall", routine)) return UPDATE_FAILED;
  if (!CheckWriteLock(rrn, "Recall WITHOUT LOCK in Table [%s] Recno [%s]\n", routine))
    return RECORD_LOCKED;
  cIsamQuery = "UPDATE ";
  cIsamQuery << GetOwner().Str() << TableName() << " SET D_E_L_E_T_ = ' ' ";
  // A live record holds 0 here, a marked one its own number, as DeleteR sets it.
  if (def->RecDelPos() >= 0) cIsamQuery << ",R_E_C_D_E_L_ = 0 ";
  cIsamQuery << "WHERE R_E_C_N_O_ = " << _msxtoa(msint64(rrn));
  msint16 rc = UPDATE_FAILED;
  if (pIsamFileStmt->Execute(cIsamQuery.buf, routine, true, true)) {
    if (ChangedOneRow(pIsamFileStmt, "Recall", rrn, routine)) {
      cIsamOutputRecord.buf[def->GetField(def->DeletePos())->OffSet()] = ' ';
      dLastReadedRecord = -1;
      rc = 0;
    }
  } else {
    rc = RefusedCode(UPDATE_FAILED);
  }
  pIsamFileStmt->Close();
  // A recalled record left in the list would still be removed by RealDeleteList. The number is
  // above 0 here; a 0 would empty the whole list.
  if (rc == 0) aDeleteInTranList->DelRecno(rrn);
  return rc;
}

msint16 tISAMFile::SetDeleOn(msboolean bSet) {
  if (bSet != bFilterDeletedRecords) {
    // The numbers in the window were selected under the other rule. The current record keeps its
    // place and its neighbours are selected anew.
    bFilterDeletedRecords = bSet;
    pIsamCache->Clear(true);
  }
  return 0;
}

// Turns the pending numbers into one statement: 3, 7 and 12 give "IN ( 3,7,12 )". The early return
// matters because an empty IN list is not valid SQL in general.
msint16 tISAMFile::RealDeleteList() {
  if (aDeleteInTranList->Count() == 0) return 0;
  cIsamQuery = "DELETE FROM ";
  cIsamQuery << GetOwner().Str() << TableName() << " WHERE R_E_C_N_O_ IN ( ";
  for (int i = 0; aDeleteInTranList->Count() > 0; ++i) {
    long long* first = aDeleteInTranList->Get(0);
    if (i) cIsamQuery << ",";
    cIsamQuery << _msxtoa(msint64(*first));
    // Each number is written before its entry is freed, and taking entry 0 every time empties the
    // list as the text grows. The list is thus empty before the statement runs, whatever its
    // result.
    aDeleteInTranList->DelRecno(*first);
  }
  cIsamQuery << " ) ";
  const msboolean ok = pIsamFileStmt->Execute(cIsamQuery.buf, "tISAMFile::RealDeleteList", true, true);
  pIsamFileStmt->Close();
  return ok ? 0 : COMMAND_FAILED;
}

// Forgets the pending real deletes without touching the table.
void tISAMFile::DiscardTranDeletes() {
  while (aDeleteInTranList->Count() > 0) aDeleteInTranList->DelRecno(*aDeleteInTranList->Get(0));
}

msboolean tISAMFile::Zap() {
  const msboolean cleared = pDbConn->ClearTable(TableName(), IsTempFile());
  // Window, image and count are reset whether or not the clear succeeded, so later moves read from
  // the database again.
  pIsamCache->Clear(false);
  dLastReadedRecord = -1;
  BlobRefresh();
  iLastRecCount = 0;
  iLastRecAge.Start();
  if (!cleared) return false;
  return pDbConn->AfterCreateTable(TableDef()) == 0;
}

// The window is dropped even when packing fails, so no number read before it is relied on.
msboolean tISAMFile::Pack() {
  const msboolean ok = pDbConn->PackTable(TableName());
  pIsamCache->Clear(false);
  return ok;
}

// Closes the statements but keeps the objects, which the destructor deletes. The null checks are
// needed because this can be called while some of them do not exist.
void tISAMFile::CloseStmtHandlers() {
  if (pIsamFileStmt) pIsamFileStmt->Close();
  if (pIsamRecnoStmt) pIsamRecnoStmt->Close();
  // The prepared write too: an open handle keeps an idle session from
  // handing its database connection back. The next write prepares anew.
  if (pIsamWriteStmt) pIsamWriteStmt->Close();
  // A release may follow: what the connection gave the kept text is asked again.
  aUpdateText.def = 0;
}
