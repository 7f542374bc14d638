// tISAMFile: record update. A full update writes the fields that differ from
// the current record; a sparse update the fields the client marked. Both need
// the record lock and keep the deletion numbers in step with the mark.
#include <cstring>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {

const char* kUpdate = "tISAMFile::Update";

bool BlankOrEmpty(const char* v, msint len) {
  for (msint i = 0; i < len && v[i]; ++i)
    if (v[i] != ' ') return false;
  return true;
}

void RoundInput(tField* f, char* record) {
  if (!f->RegisterField() || f->Type() != 'N') return;
  double v;
  std::memcpy(&v, record + f->OffSet(), 8);
  v = Round(v, f->Dec());
  std::memcpy(record + f->OffSet(), &v, 8);
}

}  // namespace

// The read-only check, the update, then the memo fields.
msint16 tISAMFile::UpdateWithMemos(msrecno rrn, msboolean sparse) {
  if (bReadOnlyFile) {
    pDbConn->PushZixError(UPDATE_FAILED, kUpdate, msTr("Invalid Update on READONLY Table."), this,
                          true);
    return UPDATE_FAILED;
  }
  msint16 rc = sparse ? SUpdate(rrn) : Update(rrn);
  msint memo_rc = 0;
  if (rc == 0 && blob_list.Count() > 0 && !WriteBlobs(memo_rc)) rc = COMMAND_FAILED;
  return rc;
}

msint16 tISAMFile::UpdateRecord(msrecno rrn) { return UpdateWithMemos(rrn, false); }

msint16 tISAMFile::UpdateSRecord(msrecno rrn) { return UpdateWithMemos(rrn, true); }

msboolean tISAMFile::CheckWriteLock(msrecno rrn, const char* format, const char* routine) {
  if (HoldsLock(rrn)) return true;
  tString text;
  text.sprintf(msTr(format), TableDef()->FullName(), _msxtoa(msint64(rrn)));
  pDbConn->PushZixError(RECORD_LOCKED, routine, text.Str(), nullptr, true);
  return false;
}

void tISAMFile::AddDeletionNumbers(msboolean deleted, msrecno rrn) {
  tTableDefinition* def = TableDef();
  // An assignment of the mark always precedes; the same value the bound
  // form writes.
  const char* number = deleted ? _msxtoa(msint64(rrn)) : "0";
  if (def->RecDelPos() >= 0) cIsamQuery << ",R_E_C_D_E_L_ = " << number;
  if (def->RecInpPos() >= 0) cIsamQuery << ",R_E_C_I_N_P_ = " << number << " ";
}

// What a bound UPDATE's text is made of: the owner and table names, the
// definition (a reopen or an alter replaces it, with a new generation), the
// fields written in their order and whether the deletion numbers follow a
// changed mark. The markers are the connection's, the cursor's for its
// life; a reconnect may change the owner, which is compared, and the
// statements given up before a release forget the text (CloseStmtHandlers).
const std::string& tISAMFile::BoundUpdate(msboolean mark, double* values) {
  tTableDefinition* def = TableDef();
  tAutoArray<tBindParam>& params = aUpdateParams;
  const bool recdel = mark && def->RecDelPos() >= 0, recinp = mark && def->RecInpPos() >= 0;
  if (recdel) MakeRecnoParam(params, &values[1], false);
  if (recinp) MakeRecnoParam(params, &values[1], false);
  MakeRecnoParam(params, &values[2], true);
  const tString& owner = GetOwner();
  tKeptWriteText& kept = aUpdateText;
  if (kept.Fits(TableDefGeneration(), mark, aUpdatedFields, owner, TableName())) return kept.text;
  // What is kept serves again only once it is whole.
  kept.def = 0;
  std::string& q = kept.text;
  msint n = 0;
  q.assign("UPDATE ").append(owner.Str()).append(TableName()).append(" SET ");
  for (msint16 i : aUpdatedFields) {
    if (n) q += ',';
    q.append(def->GetField(i)->Name()).append(" = ");
    q.append(pDbConn->GetBindVar(n++));
  }
  if (recdel) q.append(",R_E_C_D_E_L_ = ").append(pDbConn->GetBindVar(n++));
  if (recinp) q.append(",R_E_C_I_N_P_ = ").append(pDbConn->GetBindVar(n++));
  q.append(" WHERE R_E_C_N_O_ = ").append(pDbConn->GetBindVar(n));
  kept.Keep(TableDefGeneration(), mark, aUpdatedFields, owner, TableName());
  return q;
}

msboolean tISAMFile::FieldsAudited() {
  tSessionServices* server = DBServer();
  return server && server->AuditsFields() && TableDef()->IsAuditable();
}

msboolean tISAMFile::AuditField(msint16 i, msrecno rrn) {
  tSessionServices* server = DBServer();
  tTableDefinition* def = TableDef();
  if (i == def->DeletePos()) return true;
  const int room = def->GetField(i)->Len() * 2 + 256;  // quotes and escapes included
  tAutoChar before(room, __FILE__, __LINE__), after(room, __FILE__, __LINE__);
  GetFieldData(i, before, cIsamOutputRecord.buf, false, false, false);
  GetFieldData(i, after, cIsamInputRecord.buf, false, false, false);
  const msint16 rc = server->AuditFieldChange(TableName(), double(rrn), def->GetField(i)->Name(), before.buf, after.buf);
  if (rc == 0) return true;
  if (server->AuditStopsOnError()) {
    pDbConn->PushZixError(rc, "tISAMFile:Update", server->AuditFailedMessage(), nullptr, true);
    return false;
  }
  pDbConn->PushEchoMsg("tISAMFile:Update", server->AuditFailedMessage(), true);
  return true;
}

msint16 tISAMFile::RunUpdate(const std::string* bound, msrecno rrn, msboolean key_change) {
  dLastReadedRecord = -1;
  pLastWriteStmt = pIsamFileStmt;
  msboolean ok;
  if (bound) {
    ok = ExecuteBound(bound->c_str(), aUpdateParams, kUpdate, true);
  } else {
    cIsamQuery << " WHERE R_E_C_N_O_ = " << _msxtoa(msint64(rrn));
    TrimLiteralText(" SET ", " = '", " = '", false);
    ok = pIsamFileStmt->Execute(cIsamQuery.buf, kUpdate, true, true);
  }
  msint16 rc = 0;
  // A row deleted since it was locked would take the change nowhere.
  if (ok && !ChangedOneRow(WriteStmt(), "Update", rrn, kUpdate)) {
    rc = UPDATE_FAILED;
  } else if (ok) {
    if (key_change) {
      pIsamCache->Clear(true);
      bKeyFieldChanged = true;
    }
    if (CursorProcess().logSummary)
      dTotalUpdate += WriteStmt()->GetBindInputSize();
  } else {
    rc = RefusedCode(UPDATE_FAILED);
  }
  pIsamFileStmt->Close();
  return rc;
}

msint16 tISAMFile::Update(msrecno rrn) {
  tTableDefinition* def = TableDef();
  const msboolean bUseBind = pDbConn->bUseBindOp;
  tAutoArray<tBindParam>& params = aUpdateParams;
  RecycleParams(params);
  aUpdatedFields.clear();
  if (rrn == 0) rrn = RecNo();
  if (RecNo() != rrn && !Go(double(rrn), false)) {
    tString text;
    text.sprintf(msTr("Update failed to retrieve / GO  %s Record %s"), TableName(),
                 _msxtoa(msint64(rrn)));
    pDbConn->PushZixError(UPDATE_FAILED, kUpdate, text.Str(), nullptr, true);
    return UPDATE_FAILED;
  }
  if (!CheckWriteLock(rrn, "Update WITHOUT LOCK in Table [%s] Recno [%s]\n", kUpdate))
    return RECORD_LOCKED;
  bValueRefused = false;
  iRefusedField = -1;
  // A literal text is built as it goes; a bound one once its fields are known.
  if (!bUseBind) {
    cIsamQuery = "UPDATE ";
    cIsamQuery << GetOwner().Str() << TableName() << " SET ";
  }
  bool markChanged = false, keyChanged = false;
  const bool audited = FieldsAudited();
  msint written = 0;
  for (msint16 i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    RoundInput(f, cIsamInputRecord);
    if (!f->RegisterField() || f->Type() == 'M') continue;
    const char* in = cIsamInputRecord.buf + f->OffSet();
    const char* out = cIsamOutputRecord.buf + f->OffSet();
    if (std::memcmp(in, out, size_t(f->CmpLen())) == 0) continue;
    if (f->Type() == 'C' && (f->IsUUIDType() || f->IsNewUUIDType())) {
      if (BlankOrEmpty(in, f->CmpLen())) {
        msvelmorixlog(kUpdate, msTr("Update of UUID Field [%s] WITH EMPTY STRING IGNORED.\n"),
                      f->Name());
        // The row keeps its value, and so does the image made from this one
        // (else a later change would pass for the first value of a blank).
        std::memcpy(cIsamInputRecord.buf + f->OffSet(), out, size_t(f->Len()));
        continue;
      }
      if (!BlankOrEmpty(out, f->CmpLen()) && f->isCDefault()) {
        tString text(msTr("Unsupported CHANGE VALUE OF BASE UUID COLUMN "));
        text << f->Name();
        pDbConn->PushZixError(UPDATE_FAILED, kUpdate, text.Str(), this, true);
        return UPDATE_FAILED;
      }
    }
    if (!f->QueryField()) {
      tString text(msTr("Unsupported VALUE ASSIGN on VIRTUAL JOINED COLUMN "));
      text << f->Name();
      pDbConn->PushZixError(UPDATE_FAILED, kUpdate, text.Str(), this, true);
      return UPDATE_FAILED;
    }
    if (i == def->DeletePos()) markChanged = true;
    if (FieldInKey(i)) keyChanged = true;
    if (bUseBind) {
      aUpdatedFields.push_back(i);
      MakeFieldParam(params, i, cIsamInputRecord);
    } else {
      if (written) cIsamQuery << ",";
      cIsamQuery << f->Name() << " = ";
      AddFieldLiteral(i, cIsamInputRecord);
    }
    ++written;
    // Nothing of a refused change reaches the audit trail.
    if (bValueRefused) break;
    if (audited && !AuditField(i, rrn)) return UPDATE_FAILED;
  }
  if (WriteRefused(kUpdate)) return COMMAND_FAILED;
  if (written == 0) return 0;
  const bool deleted =
      markChanged && cIsamInputRecord.buf[def->GetField(def->DeletePos())->OffSet()] == '*';
  double numbers[3] = {double(rrn), deleted ? double(rrn) : 0, double(rrn)};
  const std::string* bound = nullptr;
  if (bUseBind)
    bound = &BoundUpdate(markChanged, numbers);
  else if (markChanged)
    AddDeletionNumbers(deleted, rrn);
  msint16 rc = RunUpdate(bound, rrn, keyChanged);
  if (rc == 0) {
    std::memcpy(cIsamOutputRecord.buf, cIsamInputRecord.buf, size_t(def->RecLen()));
    // A record appended as deleted leaves that list once its mark changed.
    if (markChanged && (def->RecDelPos() >= 0 || def->RecInpPos() >= 0) &&
        aIsamInsertDeletedList->FindRecno(rrn))
      aIsamInsertDeletedList->DelRecno(rrn);
  }
  return rc;
}

msint16 tISAMFile::SUpdate(msrecno rrn) {
  tTableDefinition* def = TableDef();
  tAutoArray<tBindParam>& params = aUpdateParams;
  RecycleParams(params);
  aUpdatedFields.clear();
  if (rrn == 0) rrn = RecNo();
  if (!CheckWriteLock(rrn, "SUpdate WITHOUT LOCK in Table [%s] Recno [%s]\n",
                      "tISAMFile::SUpdate"))
    return RECORD_LOCKED;
  bValueRefused = false;
  iRefusedField = -1;
  bool markChanged = false, keyChanged = false;
  const bool audited = FieldsAudited();
  for (msint16 i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    RoundInput(f, cIsamInputRecord);
    if (!f->RegisterField() || f->Type() == 'M') continue;
    if (cIsamInputRecord.buf[f->OffSet()] == 0) continue;
    if (i == def->DeletePos()) markChanged = true;
    if (FieldInKey(i)) keyChanged = true;
    aUpdatedFields.push_back(i);
    MakeFieldParam(params, i, cIsamInputRecord);
    // Nothing of a refused change reaches the audit trail.
    if (bValueRefused) break;
    if (audited && !AuditField(i, rrn)) return UPDATE_FAILED;
  }
  if (WriteRefused(kUpdate)) return COMMAND_FAILED;
  if (aUpdatedFields.empty()) return 0;
  const bool deleted =
      markChanged && cIsamInputRecord.buf[def->GetField(def->DeletePos())->OffSet()] == '*';
  double numbers[3] = {double(rrn), deleted ? double(rrn) : 0, double(rrn)};
  return RunUpdate(&BoundUpdate(markChanged, numbers), rrn, keyChanged);
}
