// tISAMFile: record append. The INSERT names only the fields that carry a
// value; the record number comes from the lock engine (handed out locked,
// retried past collisions) or from the database's own numbering.
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/lock/lockengine.h"

using velmorix::tString;

namespace {

constexpr int kInsertAttempts = 100;
constexpr int kLockMismatchTries = 5;

const char* kWrite = "tISAMFile::Write";

// A UUID column whose value is empty or blank is left to its default.
bool EmptyUUID(tField* f, const char* record) {
  if (f->Type() != 'C' || !(f->IsUUIDType() || (f->IsNewUUIDType() && f->isCDefault())))
    return false;
  const char* v = record + f->OffSet();
  for (msint i = 0; i < f->CmpLen() && v[i]; ++i)
    if (v[i] != ' ') return false;
  return true;
}

tString RecnoText(msrecno n) { return tString(_msxtoa(msint64(n))); }

}  // namespace

msboolean tISAMFile::WriteRecord(msint& return_code, msboolean bInsertDeleted) {
  if (bReadOnlyFile) {
    return_code = NO_WRITE_POSIBLE;
    pDbConn->PushZixError(NO_WRITE_POSIBLE, "tISAMFile::WriteRecord",
                          msTr("Invalid Insert on READONLY Table"), this, true);
    return false;
  }
  msboolean ok = Write(return_code, bInsertDeleted);
  if (ok && blob_list.Count() > 0) {
    // Memos written since the last move go with the appended record: the
    // record that was current then is neither locked nor being written.
    for (int i = 0; i < blob_list.Count(); ++i)
      if (blob_list.Get(i)->mustsave) blob_list.Get(i)->recno = RecNo();
    ok = WriteBlobs(return_code);
  }
  return ok;
}


msboolean tISAMFile::Write(msint& return_code, msboolean bInsertDeleted) {
  tTableDefinition* def = TableDef();
  const msboolean bUseBind = pDbConn->bUseBindOp;
  const tDialect& dialect = pDbConn->Dialect();
  // Bound and numbered here, the parameters are kept with the text for the
  // next append of the same fields.
  std::optional<tAutoArray<tBindParam>> ownParams;
  tAutoArray<tBindParam>& params =
      bUseBind && !def->IsAutoRecno() ? aAppendParams : ownParams.emplace();
  msrecno recno = -1;
  msrecno prelocked = 0;
  tRecordLockEngine* engine = LockEngine();
  pLastWriteStmt = pIsamFileStmt;
  bValueRefused = false;
  iRefusedField = -1;

  // The fields the INSERT names, each checked once.
  aAppendedFields.clear();
  // Each field's definition is looked up once here; the parameters below
  // take it from aAppendedDefs.
  aAppendedDefs.clear();
  const msint16 fieldCount = def->FieldCount();
  for (msint16 i = 0; i < fieldCount; ++i) {
    tField* f = def->GetField(i);
    if (!f->RegisterField()) continue;
    const char type = f->Type();
    if (type == 'N') {
      double v;
      std::memcpy(&v, cIsamInputRecord + f->OffSet(), 8);
      v = Round(v, f->Dec());
      std::memcpy(cIsamInputRecord + f->OffSet(), &v, 8);
    }
    // Memos are written after the record; an empty value is left to the
    // column's default, a logical is always written.
    if (type == 'M' || (type != 'L' && f->IsNull(cIsamInputRecord))) continue;
    if (type == 'C' && EmptyUUID(f, cIsamInputRecord)) {
      msvelmorixlog(kWrite, msTr("Insert of UUID Field [%s] WITH EMPTY STRING IGNORED.\n"),
                    f->Name());
      continue;
    }
    if (!f->QueryField()) {
      tString text(msTr("Unsupported VALUE ASSIGN on VIRTUAL JOINED COLUMN "));
      text << f->Name();
      pDbConn->PushZixError(NO_WRITE_POSIBLE, kWrite, text.Str(), this, true);
      return_code = NO_WRITE_POSIBLE;
      return false;
    }
    // A record written with its mark set is appended as deleted; a blank
    // mark is a live record and keeps its deletion number 0.
    if (i == def->DeletePos() && cIsamInputRecord.buf[f->OffSet()] == '*') bInsertDeleted = true;
    aAppendedFields.push_back(i);
    aAppendedDefs.push_back(f);
  }
  const bool delNumber = bInsertDeleted && (def->RecDelPos() >= 0 || def->RecInpPos() >= 0);
  if (bInsertDeleted && def->DeletePos() < 0) {
    // Nothing in the row could say it is deleted.
    pDbConn->PushZixError(NO_WRITE_POSIBLE, kWrite,
                          msTr("Insert of a DELETED record on a table WITHOUT DELETION COLUMN"),
                          this, true);
    return_code = NO_WRITE_POSIBLE;
    return false;
  }
  // Without a written field the deletion number alone opens the list; its
  // value comes with the record number below.
  const bool values = !aAppendedFields.empty() || delNumber;
  const msint n = msint(aAppendedFields.size());

  // Bound and numbered here, the last append's text serves again while it
  // was made of the same.
  const tString& ownerName = GetOwner();
  const bool known = bUseBind && !def->IsAutoRecno() &&
                     aAppendText.Fits(TableDefGeneration(), bInsertDeleted, aAppendedFields, ownerName, TableName());
  msint slot = 0;
  if (known) {
    for (size_t k = 0; k < aAppendedDefs.size(); ++k, ++slot)
      MakeFieldParam(params, aAppendedFields[k], aAppendedDefs[k], cIsamInputRecord, slot);
  } else {
    // What is kept serves again only once it is whole.
    aAppendText.def = 0;
    params.Destroy();
    cIsamQuery = "INSERT INTO ";
    cIsamQuery << ownerName.Str() << TableName();
    msint columns = 0;
    for (msint16 i : aAppendedFields) cIsamQuery << (columns++ ? "," : "(") << def->GetField(i)->Name();
    if (bInsertDeleted) {
      if (def->RecDelPos() >= 0) cIsamQuery << (columns++ ? "," : "(") << "R_E_C_D_E_L_";
      if (def->RecInpPos() >= 0) cIsamQuery << (columns++ ? "," : "(") << "R_E_C_I_N_P_";
    }
    if (values) {
      cIsamQuery << (def->IsAutoRecno() ? ") " : ",R_E_C_N_O_) ") << "VALUES ( ";
      msint k = 0;
      for (msint16 i : aAppendedFields) {
        if (k++) cIsamQuery << ",";
        if (bUseBind)
          AddFieldParam(params, i, cIsamInputRecord);
        else
          AddFieldLiteral(i, cIsamInputRecord);
      }
    }
  }
  if (WriteRefused(kWrite)) {
    return_code = COMMAND_FAILED;
    return false;
  }

  double delValue = 0, recValue = 0;
  msboolean ok = false;
  if (def->IsAutoRecno()) {
    if (values) {
      if (delNumber) {
        if (n) cIsamQuery << ",";
        if (IsTempFile()) {
          prelocked = 0;
          delValue = double(iLastRecCount + 1);
        } else {
          msrecno got = engine ? engine->GetNextRecno(owner, def->Hash(), def->FullName(), 1, 0)
                               : msrecno(COMMAND_FAILED);
          if (got < 0) {
            return_code = msint(got);
            pDbConn->PushZixError(msint(got), kWrite, msTr("GetNextRecno FAILED."), this, true);
            return false;
          }
          prelocked = got;
          delValue = double(got);
        }
        if (bUseBind)
          AddRecnoParam(params, &delValue, true);
        else
          cIsamQuery << RecnoText(msrecno(delValue)).Str();
      }
      cIsamQuery << ")";
    } else {
      cIsamQuery << dialect.defaultRowInsert;
    }
    const bool withParams = bUseBind && values;
    if (values && !withParams) TrimLiteralText("VALUES ( ", "'", ",'", true);
    // Where the database's read-back could see another session's number,
    // the insert and its read-back are one step for this server.
    std::shared_ptr<void> serial;
    if (dialect.insertReadBackLocked && CursorProcess().holdNamedLock)
      serial = CursorProcess().holdNamedLock(pDbConn->GetEnvironment().Str(), TableName());
    tString text = pDbConn->BeforeInsertRecord(cIsamQuery.buf, withParams);
    ok = withParams ? ExecuteBound(text.Str(), params, kWrite, true, dialect.insertSelectsRecno)
                    : pIsamFileStmt->Execute(text.Str(), kWrite, true, true);
    if (ok) {
      recno = pDbConn->GetInsertedRecno(WriteStmt(), def);
      if (recno < 1) {
        return_code = COMMAND_FAILED;
        ok = false;
      } else if (engine && !IsTempFile()) {
        // A temporary table is counted by its database: an entry in the
        // engine would outlive its session.
        engine->SetRecCount(def->Hash(), def->FullName(), recno);
      }
    }
    serial.reset();
    if (!ok && prelocked > 0 && engine)
      engine->RUnLock(owner, def->Hash(), def->FullName(), prelocked, 0);
  } else {
    if (CursorProcess().testLargeRecno && def->IsLargeRecno() &&
        iLastRecCount <= 2999999999LL && engine)
      engine->SetRecCount(def->Hash(), def->FullName(), 3000000000LL);
    if (known) {
      if (delNumber) MakeRecnoParam(params, &delValue, true, slot++);
      MakeRecnoParam(params, &recValue, false, slot++);
    } else {
      if (!values)
        cIsamQuery << "(R_E_C_N_O_) VALUES ( ";
      else if (n)
        cIsamQuery << ",";
      if (bUseBind) {
        if (delNumber) {
          AddRecnoParam(params, &delValue, true);
          cIsamQuery << ",";
        }
        AddRecnoParam(params, &recValue, false);
        cIsamQuery << ")";
      } else if (values) {
        TrimLiteralText("VALUES ( ", "'", ",'", true);
      }
      // Kept across attempts (a collision's count reuses the query buffer)
      // and, bound, for the next append of the same fields.
      aAppendText.text = cIsamQuery.buf;
      if (bUseBind) aAppendText.Keep(TableDefGeneration(), bInsertDeleted, aAppendedFields, ownerName, TableName());
    }
    const std::string& fixed = aAppendText.text;
    const bool logLiteral = dialect.insertRetryLogged;
    if (!engine) {
      return_code = COMMAND_FAILED;
      pDbConn->PushZixError(COMMAND_FAILED, kWrite, msTr("GetNextRecno FAILED."), this, true);
      return false;
    }
    for (int attempt = 1; attempt <= kInsertAttempts; ++attempt) {
      msrecno got = engine->GetNextRecno(owner, def->Hash(), def->FullName(), 1, 0);
      if (got < 0) {
        return_code = msint(got);
        pDbConn->PushZixError(msint(got), kWrite, msTr("GetNextRecno FAILED."), this, true);
        return false;
      }
      recno = got;
      prelocked = got;
      if (bUseBind) {
        recValue = delValue = double(got);
        // Mostly the buffer holds the text already, from the last append.
        // The kept text's length is known: its end and bytes are compared
        // within the buffer's size.
        const size_t len = fixed.size();
        if (!cIsamQuery.buf || cIsamQuery.getSize() <= len || cIsamQuery.buf[len] != '\0' ||
            std::memcmp(cIsamQuery.buf, fixed.data(), len) != 0)
          cIsamQuery = fixed.c_str();
        ok = ExecuteBound(cIsamQuery.buf, params, kWrite, false);
      } else {
        tString tail = RecnoText(got);
        if (delNumber) tail << "," << RecnoText(got);
        tail << ")";
        std::snprintf(insert_recstr, sizeof insert_recstr, "%s", tail.Str());
        cIsamQuery = fixed.c_str();
        cIsamQuery << insert_recstr;
        ok = pIsamFileStmt->Execute(cIsamQuery.buf, kWrite, logLiteral, true);
      }
      if (ok) break;
      const bool collision =
          pDbConn->IsRecnoViolation(WriteStmt()->NativeError(), WriteStmt()->GetSQLState()) &&
          pDbConn->IsErrorOnRecno(def);
      engine->RUnLock(owner, def->Hash(), def->FullName(), got, 0);
      prelocked = 0;
      if (!collision || attempt == kInsertAttempts) {
        DbLogError(eDbLogError, pDbConn->LastErrorText().Str());
        break;
      }
      if (attempt == 1) {
        // Rows the counter does not know of: start again above the table's top.
        iLastRecCount = pDbConn->GetRecCount(TableName(), IsTempFile());
        if (!IsTempFile()) engine->SetRecCount(def->Hash(), def->FullName(), iLastRecCount);
        iLastRecAge.Start();
      }
    }
  }

  if (!ok) {
    if (return_code == 0) return_code = WriteStmt()->NativeError();
    return false;
  }

  bof = eof = false;
  std::memcpy(cIsamOutputRecord.buf, cIsamInputRecord.buf, size_t(def->RecLen()));
  pIsamCache->Clear(true);
  pIsamCache->SetRecno(recno);
  dLastReadedRecord = -1;
  iLastRecCount = recno;
  // The count's age and the new lock's start are the same instant.
  const double written = tMSTimer::Now();
  iLastRecAge.Start(written);
  if (!IsExclusive()) HoldLock(recno, written);
  if (prelocked > 0 && prelocked != recno && engine) {
    // The database numbered a deleted record otherwise than the engine did.
    engine->RUnLock(owner, def->Hash(), def->FullName(), prelocked, 0);
    tString warning, holder;
    bool locked = false;
    std::mt19937 rng{static_cast<unsigned>(recno)};
    for (int t = 1; t <= kLockMismatchTries && !locked; ++t) {
      warning.sprintf(msTr("WARNING - Lock Mismatch on %s Recno %.0f and %llu - Retry %d\n"),
                      def->FullName(), double(prelocked), static_cast<unsigned long long>(recno), t);
      pDbConn->ShowWarning(kWrite, warning.Str());
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 100));
      locked = engine->RLock(owner, def->Hash(), def->FullName(), recno, 0);
      if (!locked) GetLockOwner(recno, holder);
    }
    if (!locked) {
      DropHeldLock(recno);
      tString text;
      text.sprintf(msTr("Insert Lock Failed in Table [%s] Recno [%s]\n"), def->FullName(),
                   RecnoText(recno).Str());
      text << msTr("Lock owned by ") << holder << "\n" << warning << "\n";
      pDbConn->PushZixError(NO_WRITE_POSIBLE, kWrite, text.Str(), this, true);
    }
  }
  if (bInsertDeleted) aIsamInsertDeletedList->AddRecno(recno);
  if (CursorProcess().logSummary)
    dTotalWrite += WriteStmt()->GetBindInputSize();
  return true;
}

msboolean tISAMFile::GetInsertStmt(tString& sInsertStmt, double recno, msboolean bOnlyValues) {
  tTableDefinition* def = TableDef();
  if (bOnlyValues) {
    cIsamQuery = ",(";
  } else {
    cIsamQuery = "INSERT INTO ";
    cIsamQuery << GetOwner().Str() << TableName();
    msint n = 0;
    for (msint16 i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      if (!f->RegisterField() || f->Type() == 'M') continue;
      cIsamQuery << (n++ ? "," : "(") << f->Name();
    }
    cIsamQuery << (def->IsAutoRecno() ? ") " : ",R_E_C_N_O_) ") << "VALUES (";
  }
  msint n = 0;
  for (msint16 i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (!f->RegisterField() || f->Type() == 'M') continue;
    if (n++) cIsamQuery << ",";
    if (!f->IsNull(cIsamInputRecord)) {
      AddFieldLiteral(i, cIsamInputRecord);
    } else if (f->Type() == 'C') {
      cIsamQuery << "'";
      for (msint k = 0; k < f->Len(); ++k) cIsamQuery << ' ';
      cIsamQuery << "'";
    } else {
      cIsamQuery << (f->Type() == 'L' ? "'F'" : "DEFAULT");
    }
  }
  if (!def->IsAutoRecno()) cIsamQuery << "," << RecnoText(msrecno(recno)).Str();
  cIsamQuery << ")";
  sInsertStmt << cIsamQuery.buf;
  return true;
}
