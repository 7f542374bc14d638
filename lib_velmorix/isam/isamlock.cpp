// tISAMFile: record, multi-record and table locks. The locks live in the
// lock engine; the cursor keeps the list of what it holds (with timers), puts
// itself on a locked record, and can lock the row in the database as well.
#include <cstdlib>
#include <cstring>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {


// Whether a failed database-side lock was a dead lock: the dialect's rule
// on the connection's last error.
bool IsDeadLock(tDBConnection* conn) {
  tString text;
  const msint code = conn->LastErrorInfo(text);
  return conn->Dialect().isDeadLock(conn, code, conn->LastSQLState());
}

// Calls each(number) for every non-empty piece of a comma list, as the lock
// engine reads it; false as soon as each answers false.
template <class F>
bool EachListed(const char* list, F each) {
  for (const char* p = list; *p;) {
    const char* comma = std::strchr(p, ',');
    if (p != comma && !each(RecnoOfText(p))) return false;
    if (!comma) break;
    p = comma + 1;
  }
  return true;
}

}  // namespace

void tISAMFile::CountLocks(msint added, msint removed) {
  if (db_server) db_server->CountRecordLocks(added, removed);
}

void tISAMFile::HoldLock(msrecno recno) { HoldLock(recno, tMSTimer::Now()); }

void tISAMFile::HoldLock(msrecno recno, double since) {
  if (aIsamRecordLockedList->AddRecno(recno, since)) CountLocks(1, 0);
}

// The table-lock entry (0, first in the sorted list) was never counted.
void tISAMFile::DropHeldLock(msrecno recno) {
  const bool table = recno == 0 && aIsamRecordLockedList->Count() > 0 &&
                     aIsamRecordLockedList->Get(0) == 0;
  const msint removed = aIsamRecordLockedList->DelRecno(recno);
  CountLocks(0, table ? removed - 1 : removed);
}

msboolean tISAMFile::HoldsLock(msrecno recno) {
  return IsExclusive() || aIsamRecordLockedList->FindRecno(recno);
}

void tISAMFile::ForUpdateLockQuery(tString& query, msrecno recno) {
  query = "SELECT R_E_C_N_O_ FROM ";
  query << GetOwner() << TableName() << " WHERE R_E_C_N_O_ = " << _msxtoa(msint64(recno))
        << " FOR UPDATE";
}

msboolean tISAMFile::LockInDB(msrecno rrn) {
  tString query;
  if (!GetDBLockQuery(query, rrn)) {
    msvelmorixlog("tISAMFile::Lock][WARN", msTr("UseLockInDB not supported for %s\n"),
                  pDbConn->GetDbDatabase().Str());
    return true;
  }
  if (pIsamFileStmt->Execute(query.Str(), "tISAMFile::Lock", false, false)) {
    pIsamFileStmt->Close();
    return true;
  }
  const bool dead = IsDeadLock(pDbConn);
  tString holders;
  if (!dead && pDbConn->Dialect().lockHoldersQuery) {
    tString table(GetOwner());
    table << TableName();
    tString q;
    pDbConn->Dialect().lockHoldersQuery(q, table.Str());
    if (pIsamFileStmt->Execute(q.Str(), "tISAMFile::Lock", true, false)) {
      while (pIsamFileStmt->Fetch()) {
        holders << (holders.Len() ? " AND " : "TABLE HAS ") << "LOCK(S)"
                << pIsamFileStmt->FieldAsString(1) << " HELD BY SPID "
                << _msxtoa(msint64(pIsamFileStmt->FieldAsDouble(0)));
      }
    }
  }
  pIsamFileStmt->Close();
  sLastLockFailed = "";
  if (dead) {
    sLastLockFailed << "#ROLLBACK|";
    if (db_server) db_server->SetCriticalError(TRN_ROLLED_BACK);
    tString reason;
    pDbConn->LastErrorInfo(reason);
    pDbConn->Rollback();
    pDbConn->EndCmtCtl();
    DiscardTranDeletes();
    DbLogError(eDbLogError, reason.Str());
  }
  sLastLockFailed << "#LOCKFAILED|";
  if (holders.Len())
    sLastLockFailed << holders;
  else
    sLastLockFailed << msTr("LOCK OWNER INFO NOT AVAILABLE");
  return false;
}

msint16 tISAMFile::Lock(msboolean file_op, msrecno rrn) {
  tTableDefinition* def = TableDef();
  tRecordLockEngine* engine = LockEngine();
  if (!engine) return RECORD_LOCKED;
  if (file_op) {
    if (!engine->FLock(owner, def->Hash(), def->FullName(), 0)) return RECORD_LOCKED;
    aIsamRecordLockedList->AddRecno(0);
    // Only a current record can be read again; an empty table or a cursor
    // not yet positioned is locked all the same.
    if (RecNo() > 0 && !GetCurrentRecord(false, false)) {
      DropHeldLock(0);
      engine->FUnLock(owner, def->Hash(), def->FullName(), 0);
      return NO_RECORD_FOUND;
    }
    return 0;
  }
  if (IsExclusive()) {
    tString text;
    text.sprintf(msTr("Lock not required in exclusive opened table [%s] recno [%s]\n"),
                 def->FullName(), _msxtoa(msint64(rrn)));
    pDbConn->ShowWarning("tISAMFile::Lock", text.Str());
    return 0;
  }
  // Rows are numbered from 1. Number 0 is the table lock in the engine, and
  // giving it back on the failed read below would release every record lock
  // the cursor holds on the table.
  if (rrn < 1) return NO_RECORD_FOUND;
  const bool held = aIsamRecordLockedList->HasEntry(rrn);
  if (!engine->RLock(owner, def->Hash(), def->FullName(), rrn, 0)) return RECORD_LOCKED;
  // A failure below gives back only a lock taken now: one held from before
  // stays, else another session could take the record the cursor still
  // counts as its own.
  auto giveBack = [&] {
    if (held) return;
    DropHeldLock(rrn);
    engine->RUnLock(owner, def->Hash(), def->FullName(), rrn, 0);
  };
  if (pDbConn->bUseLockInDB && pDbConn->InTransaction() && !LockInDB(rrn)) {
    giveBack();
    return RECORD_LOCKED;
  }
  HoldLock(rrn);
  const msrecno was = eof ? 0 : RecNo();
  if (!Go(double(rrn), true)) {
    giveBack();
    if (was != 0 && was != rrn) Go(double(was), true);
    return NO_RECORD_FOUND;
  }
  if (rrn > iLastRecCount) engine->SetRecCount(def->Hash(), def->FullName(), rrn);
  return 0;
}

msint16 tISAMFile::MultLock(const char* recnos, tString& lock_owner) {
  tTableDefinition* def = TableDef();
  if (IsExclusive()) {
    tString text;
    text.sprintf(msTr("MultLock not required in exclusive opened table [%s]\n"), def->FullName());
    pDbConn->ShowWarning("tISAMFile::MultLock", text.Str());
    return 0;
  }
  tRecordLockEngine* engine = LockEngine();
  if (!engine || !recnos) return RECORD_LOCKED;
  // A piece that names no row would lock number 0, the table lock, in the
  // engine, unseen by the cursor: the whole list is refused before the engine.
  if (!EachListed(recnos, [](msrecno n) { return n >= 1; })) {
    tString text;
    text.sprintf(msTr("MultLock refused - the list [%s] holds a piece that is no record number."),
                 recnos);
    pDbConn->PushZixError(COMMAND_FAILED, "tISAMFile::MultLock", text.Str(), this, true);
    lock_owner = "Velmorix|";
    lock_owner << text;
    return COMMAND_FAILED;
  }
  if (!engine->RMultLock(owner, def->Hash(), def->FullName(), recnos, lock_owner, 0))
    return RECORD_LOCKED;
  EachListed(recnos, [this](msrecno n) {
    HoldLock(n);
    return true;
  });
  return 0;
}

namespace {
// A release the lock engine did not confirm: only a lock server reached over
// the lock-client connection (lost, or refusing) leaves one so. The lock may
// still be held there: the client is told so, never "not held".
msint16 UnlockRefused(tDBConnection* conn, const char* table, msrecno rrn) {
  tString text;
  text.sprintf(msTr("Lock server lost - the unlock of table %s record %s is not confirmed and "
                    "the lock may still be held.\n"),
               table, _msxtoa(msint64(rrn)));
  conn->PushZixError(LOCKCLIENT_FAILED, "tISAMFile::UnLock", text.Str(), nullptr, true);
  return LOCKCLIENT_FAILED;
}
}  // namespace

msint16 tISAMFile::UnLock(msboolean file_op, msrecno rrn) {
  tTableDefinition* def = TableDef();
  tRecordLockEngine* engine = LockEngine();
  if (!engine) return COMMAND_FAILED;
  if (file_op) {
    if (!engine->FUnLock(owner, def->Hash(), def->FullName(), 0))
      return UnlockRefused(pDbConn, TableName(), 0);
    // The engine released the record locks with the table lock: the list
    // follows, so nothing is later written on a lock no longer held.
    DropHeldLock(0);
    return 0;
  }
  if (!engine->RUnLock(owner, def->Hash(), def->FullName(), rrn, 0))
    return UnlockRefused(pDbConn, TableName(), rrn);
  if (pDbConn->dblMaxLockTimer > 0) {
    tString held;
    const bool table = rrn == 0 && aIsamRecordLockedList->Count() > 0 &&
                       aIsamRecordLockedList->Get(0) == 0;
    const msint removed =
        aIsamRecordLockedList->DelRecnoCheckTimer(rrn, pDbConn->dblMaxLockTimer, held);
    CountLocks(0, table ? removed - 1 : removed);
    if (held.Len()) {
      tString text;
      text.sprintf(msTr("LOCK WARNING - File %s HAD RECORD LOCKS HELD FOR A WHILE: \n%s"),
                   TableName(), held.Str());
      pDbConn->ZixErrorMsg(text, "tISAMFile::UnLock", nullptr, true);
    }
  } else {
    DropHeldLock(rrn);
  }
  return 0;
}

void tISAMFile::GetLockOwner(msrecno rrn, tString& lock_info) {
  if (sLastLockFailed.Len()) {
    lock_info = sLastLockFailed;
    sLastLockFailed = "";
    return;
  }
  lock_info = "";
  if (tRecordLockEngine* engine = LockEngine())
    engine->LockOwnerInfo(TableDef()->Hash(), TableDef()->FullName(), rrn, lock_info);
}
