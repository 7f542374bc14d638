// Record writes, deletes, recalls, the last error, and record and table
// locks. Every request is read whole before the reply is started.
#include <cstdlib>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/genericfile.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/session/sessionutil.h"

using velmorix::tString;

namespace {

// Turns a record number into whole digits for trace and warning text. "%.0f" prints neither
// decimals nor an exponent, so 1234567 shows as 1234567, and snprintf cuts the text rather than
// run past the 40 bytes.
tString Num(double v) {
  char text[40];
  snprintf(text, sizeof text, "%.0f", v);
  return tString(text);
}

}  // namespace

// ---- writes -------------------------------------------------------------------

void tDBServer::WriteRequest(msint16 id, msboolean deleted, const char* routine) {
  tGenericFile* file = GetTable(id);
  if (!file) {
    commbuffer->Reset();
    commbuffer->WriteRet(INVALID_FILE);
    return;
  }
  // ReceiveRecord takes the field values out of the request that still lies in commbuffer, so it
  // has to run before Reset. If the request ends early, RequestShort stops the handler here and
  // nothing is written to the table.
  file->ReceiveRecord(commbuffer);
  if (RequestShort()) return;
  // Carries the failure code out of WriteRecord. It is used below to choose the reply code and is
  // not itself sent to the client.
  msint rc = 0;
  const msboolean ok = file->WriteRecord(rc, deleted);
  // A commit or an audit record sent to a database may outlast the count's
  // age the append has just started: then the reply asks its age as others do.
  bool waited = ok && pDbConnection && pDbConnection->AutoCommitTrans();
  commbuffer->Reset();
  if (ok) {
    // AuditsChange is asked only when no commit was sent, because one wait is enough to make the
    // reply choose SendFlags over SendWrittenFlags.
    waited = waited || AuditsChange(file);
    // The audit comes after the append because it needs the new record's number, which RecNo gives
    // only then. A nonzero audit code replaces the success reply, and neither a number nor flags
    // follow it.
    const msint16 arc = AuditChange(file, "I", double(file->RecNo()),
                                    routine ? routine : "tDBServer:ROP_WRITE");
    if (arc != 0) {
      commbuffer->WriteRet(arc);
      return;
    }
    // A successful reply has a fixed order: return code 0, the new record number as a double, then
    // the flags.
    commbuffer->WriteRet(0);
    commbuffer->WriteDouble(double(file->RecNo()));
    if (waited)
      file->SendFlags(commbuffer);
    else
      file->SendWrittenFlags(commbuffer);
    return;
  }
  // A record or value refused before the database saw it keeps its own code.
  msint16 code = rc == COMMAND_FAILED ? COMMAND_FAILED : NO_WRITE_POSIBLE;
  // The driver tells its constraint errors (a foreign key on SQL Server, 547).
  if (pDbConnection && (pDbConnection->IsConstraintViolation(rc) || pDbConnection->IsRecnoViolation(rc, nullptr)))
    code = INTEGRITY_FAILURE;
  // The code is picked in steps. COMMAND_FAILED passes through, any other failure starts as
  // NO_WRITE_POSIBLE, and a constraint or record number violation overrides both. With rc 547 on
  // SQL Server the code is first NO_WRITE_POSIBLE and then becomes INTEGRITY_FAILURE.
  commbuffer->WriteRet(code);
}

// Reads only the table id and leaves the field values for WriteRequest. It passes no routine name,
// so the audit entry carries the default one.
void tDBServer::ROP_WRITE() {
  msint16 id = 0;
  commbuffer->ReadInt16(id);
  WriteRequest(id, false);
}

// Works as ROP_WRITE, but a byte between the id and the field values says whether the new record
// is appended as deleted. Any nonzero value counts as yes.
void tDBServer::ROP_WRITE2() {
  msint16 id = 0;
  msbyte deleted = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadByte(deleted);
  WriteRequest(id, deleted != 0, "tDBServer:ROP_WRITE2");
}

// First half shared by ROP_UPDATE and ROP_SOFTFLUSH. When it returns a cursor, the field values
// are in it and commbuffer is empty, ready for the caller's return code. When it returns null, the
// caller must leave without writing. Callers read the record number first, because the field
// values follow it in the request.
tGenericFile* tDBServer::UpdateFile(msint16 id) {
  tGenericFile* file = GetTable(id);
  if (!file) {
    commbuffer->Reset();
    commbuffer->WriteRet(INVALID_FILE);
    return nullptr;
  }
  if (file->IsQuery()) {
    commbuffer->Reset();
    // The query's own text is added to the pushed error so that the message shows which cursor was
    // refused. The reply says INVALID_FILE, while the pushed error carries COMMAND_FAILED.
    tString text(msTr("Invalid Operation - Update NOT ALLOWED on Query File.\n"));
    tString query;
    file->GetQueryStr(query);
    text += query;
    PushError(COMMAND_FAILED, "tDBServer::Update", text.Str());
    commbuffer->WriteRet(INVALID_FILE);
    return nullptr;
  }
  file->ReceiveRecord(commbuffer);
  if (RequestShort()) return nullptr;
  commbuffer->Reset();
  return file;
}

void tDBServer::ROP_UPDATE() {
  msint16 id = 0;
  commbuffer->ReadInt16(id);
  // Must be read before UpdateFile, which goes on reading the request from this point and then
  // resets the buffer.
  const msrecno recno = ReadRecno();
  tGenericFile* file = UpdateFile(id);
  if (!file) return;
  msint16 rc = file->UpdateRecord(recno);
  // Commit and audit follow only a successful update. After a failed one both tests are skipped
  // and the code from UpdateRecord goes out unchanged.
  if (rc == 0 && pDbConnection) pDbConnection->AutoCommitTrans();
  // Above level 1 the cursor audits each changed field itself.
  if (rc == 0 && audit_level <= 1)
    rc = AuditChange(file, "U", double(recno ? recno : file->RecNo()), "tDBServer:ROP_UPDATE");
  commbuffer->WriteRet(rc);
}

// Writes through UpdateSRecord instead of UpdateRecord and answers with the record read back from
// the table. On failure the reply holds the return code alone.
void tDBServer::ROP_SOFTFLUSH() {
  msint16 id = 0;
  msdouble d = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadDouble(d);
  const msrecno recno = RecnoFromDouble(d);
  tGenericFile* file = UpdateFile(id);
  if (!file) return;
  // Record number 0 writes the current record: the answer reads that one again.
  const msrecno at = recno ? recno : file->RecNo();
  const msint16 rc = file->UpdateSRecord(recno);
  commbuffer->WriteRet(rc);
  if (rc == 0) {
    if (pDbConnection) pDbConnection->AutoCommitTrans();
    // The record is read again after the commit, so the client gets what the table now holds
    // rather than an echo of its own values. The position was fixed before the write, so a cursor
    // moved by the write would not change which record is read.
    file->Go(double(at), true);
    file->SendRecord(commbuffer);
  }
}

// Asks the database for a fresh record count of the current cursor's table, stores it in the
// cursor and shares it through the lock engine.
void tDBServer::ROP_GETLASTREC() {
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  if (!file->TableDef()) {
    commbuffer->WriteRet(INVALID_FILE);
    return;
  }
  tTableDefinition* def = file->TableDef();
  tDBConnection* conn = file->dbConn() ? file->dbConn() : pDbConnection;
  // The cursor's own connection comes first, since it may differ from the session's. Without any
  // connection the count is -1, meaning unknown; 0 is a valid count and is stored for an empty
  // table.
  const msint64 count = conn ? conn->GetRecCount(def->TableName(), def->isTempTable()) : -1;
  if (count >= 0) {
    file->SetLastRec(count);
    // The count of a temporary table stays in the cursor and is not given to the lock engine.
    if (!file->IsTempFile())
      if (tRecordLockEngine* engine = GetRecordLockEngine())
        engine->SetRecCount(def->Hash(), def->FullName(), count);
  }
  if (IsTraced()) {
    tString t;
    t.sprintf("-- Refresh LastRec %s on Table %s", Num(double(file->GetLastRec())).Str(), file->TableName());
    sTraceMsg += t;
  }
  commbuffer->WriteRet(0);
  // The value is taken from the cursor, not from count. When the count came back negative, the
  // client therefore gets the last number the cursor knew, not -1.
  WriteRecnoField(file->GetLastRec());
}

// Deletes, commits and audits in that order, each step only if the one before left rc at 0. Record
// number 0 stands for the cursor's current record, so the audit entry takes its number from RecNo.
void tDBServer::ROP_DELETE() {
  const msrecno recno = ReadRecno();
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  msint16 rc = file->DeleteR(recno);
  if (rc == 0 && pDbConnection) pDbConnection->AutoCommitTrans();
  if (rc == 0) rc = AuditChange(file, "D", double(recno ? recno : file->RecNo()), "tDBServer:ROP_DELETE");
  commbuffer->WriteRet(rc);
}

// Follows the same path as ROP_DELETE, with RecallR as the change and "L" as the audit kind.
void tDBServer::ROP_RECALL() {
  const msrecno recno = ReadRecno();
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  msint16 rc = file->RecallR(recno);
  if (rc == 0 && pDbConnection) pDbConnection->AutoCommitTrans();
  if (rc == 0) rc = AuditChange(file, "L", double(recno ? recno : file->RecNo()), "tDBServer:ROP_RECALL");
  commbuffer->WriteRet(rc);
}

// Sets the deleted filter of the current cursor only and passes on the code from SetDeleOn.
// ROP_SETDELETED does the same for all open cursors.
void tDBServer::ROP_SETDELEON() {
  msbyte on = 0;
  commbuffer->ReadByte(on);
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  if (IsTraced()) {
    sTraceMsg += "-- Set Deleted Filter ";
    sTraceMsg += on ? "ON" : "OFF";
    sTraceMsg += " on Table ";
    sTraceMsg += file->TableName();
  }
  commbuffer->WriteRet(file->SetDeleOn(on != 0));
}

// Goes through every slot of the session. Slots may be empty, hence the null test, and the reply
// is 0 whatever the single cursors return.
void tDBServer::ROP_SETDELETED() {
  msbyte on = 0;
  commbuffer->ReadByte(on);
  commbuffer->Reset();
  for (int i = 0; i < Count(); ++i)
    if (FList[i]) FList[i]->SetDeleOn(on != 0);
  if (IsTraced()) {
    sTraceMsg += "-- Set Driver Deleted Filter ";
    sTraceMsg += on ? "ON" : "OFF";
  }
  commbuffer->WriteRet(0);
}

void tDBServer::ROP_GETERROR() {
  commbuffer->Reset();
  tString text;
  msint code = pDbConnection ? pDbConnection->LastErrorInfo(text) : 0;
  if (IsTraced()) {
    sTraceMsg += "-- Last Error Code ";
    sTraceMsg += itostrz(code);
    sTraceMsg += " Message [";
    sTraceMsg += text;
    sTraceMsg += "]";
  }
  // The sign is dropped only after the trace line is built. A driver code of -547 is traced as
  // -547 and sent as 547.
  if (code < 0) code = -code;
  // An empty message means there is no error to describe. The reply is then COMMAND_FAILED with no
  // string after it, so a client must check the code before it reads the text.
  if (text.Len() == 0) {
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  commbuffer->WriteRet(static_cast<msint16>(code));
  commbuffer->WriteString(text);
}

// ---- locks -------------------------------------------------------------------------

namespace {

// Start of an owner text that reports a deadlock instead of a lock holder. The lock handlers
// compare exactly its 10 characters, so the length in both strncmp calls must change with it.
constexpr const char kDeadlockTag[] = "#DEADLOCK|";

}  // namespace

// Locks a record, or the whole table when fileOp is set. The reply is the return code, then the
// record if the lock was granted, then the flags in either case, and last the owner text if it was
// refused.
void tDBServer::ROP_LOCK() {
  msbyte fileOp = 0;
  commbuffer->ReadByte(fileOp);
  const msrecno recno = ReadRecno();
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  const msboolean traced = IsTraced();
  tString line;
  if (traced) {
    line.sprintf("-- Lock %s Recno %s", file->TableName(), Num(double(recno)).Str());
    line += fileOp ? " [FILE_OP]" : " [RECORD_OP]";
  }
  msint16 rc;
  if (pDbConnection && pDbConnection->bReadOnlyConn) {
    rc = COMMAND_FAILED;
    const char* msg = msTr("Lock Operation not supported on READONLY Connection.");
    PushError(COMMAND_FAILED, "tDBServer::ROP_LOCK", msg);
    // The owner field also carries refusals that have no lock owner. The text "Velmorix|" stands
    // where an owner would, and the reason follows it, so the client reads both kinds of failure
    // from the same place.
    sCurrentRLockOwner = "Velmorix|";
    sCurrentRLockOwner += msg;
  } else if (file->IsReadOnly()) {
    rc = COMMAND_FAILED;
    tString msg;
    msg.sprintf(msTr("Lock Operation invalid - Table %s opened for READ ONLY."), file->TableName());
    PushError(COMMAND_FAILED, "tDBServer::ROP_LOCK", msg.Str());
    sCurrentRLockOwner = "Velmorix|";
    sCurrentRLockOwner += msg;
  } else {
    // Cleared before each attempt, or a failure that names no owner would report the one left by
    // an earlier request.
    sCurrentRLockOwner = "";
    ResyncOwnerInfo();
    rc = file->Lock(fileOp != 0, recno);
    if (rc == RECORD_LOCKED) file->GetLockOwner(recno, sCurrentRLockOwner);
  }
  commbuffer->WriteRet(rc);
  if (traced) {
    if (rc == RECORD_LOCKED) {
      line += " FAILED - OWNER ";
      line += sCurrentRLockOwner;
      // This warning reuses the trace line, so it appears only when the session is traced and the
      // connection also shows warnings.
      if (pDbConnection && pDbConnection->bShowWarnings) {
        tString warn(line);
        warn += "\n";
        if (pDbProperties) pDbProperties->GetUserInfoStr(warn);
        pDbConnection->ShowWarning("tDBServer::ROP_LOCK", warn.Str());
      }
    } else {
      line += " OK";
    }
    sTraceMsg += line;
  }
  if (rc == 0) file->SendRecord(commbuffer);
  file->SendFlags(commbuffer);
  if (rc != 0) {
    commbuffer->WriteString(sCurrentRLockOwner);
    // The error is marked critical only after the owner text is in the reply, and only if the
    // connection asks to exit on deadlocks.
    if (strncmp(sCurrentRLockOwner.Str(), kDeadlockTag, 10) == 0 && pDbConnection &&
        pDbConnection->bDeadLockExit)
      SetCriticalError(DEADLOCK_DETECTED);
  }
}

// Locks a list of records, sent as text, in one call. Unlike ROP_LOCK it answers with neither
// record nor flags: just the return code, and the owner text on failure.
void tDBServer::ROP_MULTLOCK() {
  msint16 id = 0;
  tString recnos;
  commbuffer->ReadInt16(id);
  ReadText(recnos);
  tGenericFile* file = RequestFile(id);
  if (!file) return;
  const msboolean traced = IsTraced();
  tString line;
  if (traced) line.sprintf("-- MultLock %s Recno(s) %s", file->TableName(), recnos.Str());
  msint16 rc;
  if (pDbConnection && pDbConnection->bReadOnlyConn) {
    rc = COMMAND_FAILED;
    const char* msg = msTr("MultLock Operation not supported on READONLY Connection.");
    PushError(COMMAND_FAILED, "tDBServer::ROP_LOCK", msg);
    sCurrentRLockOwner = "Velmorix|";
    sCurrentRLockOwner += msg;
  } else if (file->IsReadOnly()) {
    rc = COMMAND_FAILED;
    tString msg;
    msg.sprintf(msTr("MultLock Operation invalid - Table %s opened for READ ONLY."), file->TableName());
    PushError(COMMAND_FAILED, "tDBServer::ROP_LOCK", msg.Str());
    sCurrentRLockOwner = "Velmorix|";
    sCurrentRLockOwner += msg;
  } else {
    sCurrentRLockOwner = "";
    // MultLock fills in the owner itself, so no GetLockOwner call follows as in ROP_LOCK.
    rc = file->MultLock(recnos.Str(), sCurrentRLockOwner);
  }
  commbuffer->WriteRet(rc);
  if (traced) {
    if (rc == RECORD_LOCKED) {
      line += " FAILED - OWNER ";
      line += sCurrentRLockOwner;
    } else {
      line += " OK";
    }
    sTraceMsg += line;
  }
  if (rc != 0) {
    commbuffer->WriteString(sCurrentRLockOwner);
    if (strncmp(sCurrentRLockOwner.Str(), kDeadlockTag, 10) == 0 && pDbConnection &&
        pDbConnection->bDeadLockExit)
      SetCriticalError(DEADLOCK_DETECTED);
  }
}

// Releases a record lock or, with fileOp set, a table lock. The reply is the return code alone.
void tDBServer::ROP_UNLOCK() {
  msbyte fileOp = 0;
  commbuffer->ReadByte(fileOp);
  const msrecno recno = ReadRecno();
  tGenericFile* file = fCursor;
  const msint16 rc = file->UnLock(fileOp != 0, recno);
  commbuffer->Reset();
  commbuffer->WriteRet(rc);
  if (IsTraced()) {
    sTraceMsg += "-- Unlock ";
    sTraceMsg += file->TableName();
    if (fileOp) {
      sTraceMsg += " [FILE_OP]";
    } else {
      sTraceMsg += " Recno ";
      // Record number 0 means the current record, so the trace shows the real number instead of 0.
      sTraceMsg += Num(double(recno ? recno : file->RecNo()));
      sTraceMsg += " [RECORD_OP]";
    }
    sTraceMsg += " Ret ";
    sTraceMsg += itostrz(rc);
  }
}

// Takes no lock of its own: it moves the cursor to the record and sends it. ROP_SOFTFLUSH is the
// matching write.
void tDBServer::ROP_SOFTLOCK() {
  msint16 id = 0;
  msdouble d = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadDouble(d);
  commbuffer->Reset();
  // Drops the error of an earlier request, so that a later ROP_GETERROR does not report it as the
  // result of this one.
  if (pDbConnection) pDbConnection->ClearError();
  tGenericFile* file = GetTable(id);
  if (!file) {
    commbuffer->WriteRet(INVALID_FILE);
    return;
  }
  const msrecno recno = RecnoFromDouble(d);
  if (file->Go(double(recno), true)) {
    commbuffer->WriteRet(0);
    file->SendRecord(commbuffer);
    if (IsTraced()) {
      tString t;
      t.sprintf("-- SoftLock %s on Table %s [OK]", Num(double(recno)).Str(), file->TableName());
      sTraceMsg += t;
    }
    return;
  }
  if (pDbConnection && pDbConnection->bShowWarnings) {
    tString t;
    t.sprintf("-- SoftLock %s on Table %s [NO_RECORD_FOUND]", Num(double(recno)).Str(), file->TableName());
    pDbConnection->ShowWarning("tDBServer::ROP_SOFTLOCK", t.Str());
  }
  // Clears the buffer again after the failed Go, so the reply holds nothing but NO_RECORD_FOUND.
  commbuffer->Reset();
  commbuffer->WriteRet(NO_RECORD_FOUND);
}
