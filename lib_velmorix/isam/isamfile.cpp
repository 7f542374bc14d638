// tISAMFile: construction, open, destruction and navigation over the window.
#include "lib_velmorix/isam/isamfile.h"

#include <cmath>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/msformat.h"
#include "lib_base/tokenizer.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/rawsql.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {

// A configured row limit outside the window is taken at the window's edge.
msint ClampRows(msint n) {
  if (n < 1) return 1;
  return n > tCache::kSlots ? tCache::kSlots : n;
}

}  // namespace

tISAMFile::tISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                     mshandleT aowner)
    : tGenericFile(conn, def, buffer, aowner),
      cIsamInputRecord(__FILE__, __LINE__),
      cIsamOutputRecord(__FILE__, __LINE__),
      cIsamInvertedRecord(__FILE__, __LINE__),
      cMappedFields(__FILE__, __LINE__),
      cIsamQuery(conn->GetQueryStrBuffer()),
      fielddata_asbuffer(9, __FILE__, __LINE__),
      fielddata_asnumber(60, __FILE__, __LINE__) {
  iLastRecAge.Start();
  pIsamCache = new tCache(this);
  pIsamFileStmt = conn->GetNewStatement();
  msint fields = def->FieldCount();
  // Buffers are given at least one byte, so a definition without fields or length still gets a
  // valid size. Init sizes them again when joins add fields.
  cMappedFields.setSize(fields > 0 ? fields : 1);
  cMappedFields.memset(1, fields);
  msint len = def->RecLen() > 0 ? def->RecLen() : 1;
  cIsamInputRecord.setSize(len);
  cIsamOutputRecord.setSize(len);
  bInverted = buffer && buffer->Inverted();
  if (bInverted) cIsamInvertedRecord.setSize(len);
  aIsamRecordLockedList = new tRecnoTimerList();
  aIsamInsertDeletedList = new tRecnoList();
  aDeleteInTranList = new tRecnoList();
  const char* db = conn->GetDbDatabase().Str();
  const char* env = conn->GetEnvironment().Str();
  // The limits must stay within the window. With a limit of 600 a full load would bring 500 rows,
  // and the test of rows against limit would take that for the end of the file.
  nRowCountDefault = ClampRows(ReadDB(kDefaultRowCount, db, env));
  nRowCountFiltered = ClampRows(ReadDB(kFilteredRowCount, db, env));
  SetRowCountDefault();
}

// Writes the summary line first, while connection and table name are still at hand, then closes
// each statement before deleting it. The spare parameters and the three lists belong to this
// object as well.
tISAMFile::~tISAMFile() {
  if (CursorProcess().logSummary &&
      dTotalRead + dTotalWrite + dTotalUpdate > 0) {
    tString line;
    line.sprintf("%s,ISAM,%s,%.0f,%.0f,%.0f\n", pDbConn->GetEnvironment().Str(), TableName(),
                 dTotalRead, dTotalWrite, dTotalUpdate);
    if (CursorProcess().summaryLog) CursorProcess().summaryLog(line.Str());
  }
  for (tBindParam* p : aSpareParams) delete p;
  delete pIsamCache;
  if (pIsamFileStmt) pIsamFileStmt->Close();
  delete pIsamFileStmt;
  if (pIsamRecnoStmt) pIsamRecnoStmt->Close();
  delete pIsamRecnoStmt;
  if (pIsamWriteStmt) pIsamWriteStmt->Close();
  delete pIsamWriteStmt;
  delete theIndex0;
  aIsamFilterList.Destroy();
  delete aIsamRecordLockedList;
  delete aIsamInsertDeletedList;
  delete aDeleteInTranList;
}

// ---- session services --------------------------------------------------------

tRecordLockEngine* tISAMFile::LockEngine() {
  // The session's engine comes before the connection's. The result can be null, so callers test
  // it.
  tRecordLockEngine* engine = db_server ? db_server->GetRecordLockEngine() : nullptr;
  return engine ? engine : pDbConn->LockEngine();
}

msboolean tISAMFile::SessionTraced() {
  return db_server ? db_server->IsTraced() : pDbConn->IsTraced();
}

void tISAMFile::Trace(const char* routine, double seconds, const char* text) {
  if (db_server)
    db_server->SendTrace(routine, seconds, text, true);
  else
    pDbConn->TraceQuery(text);
}

msboolean tISAMFile::CommLargeRecno(tCommBuffer* buffer) {
  if (db_server) return db_server->IsCommLargeRecno();
  return buffer->IsCommLargeRecno();
}

void tISAMFile::TraceLoad(const char* routine, msint rows, double seconds) {
  if (!SessionTraced()) return;
  tString text;
  text.sprintf(msTr("-- Load [%s] record(s) to IsamCache"), _msxtoa(rows));
  Trace(routine, seconds, text.Str());
}

// The count that GoTop and GoBottom compare with iLastRecCount to notice that a kept window is out
// of date. Temporary tables are counted by the connection, others by the lock engine, and without
// an engine the answer is 0.
msrecno tISAMFile::CurrentRecCount() {
  tTableDefinition* def = TableDef();
  if (IsTempFile()) return pDbConn->GetRecCount(def->TableName(), true);
  tRecordLockEngine* engine = LockEngine();
  return engine ? engine->RecCount(def->Hash(), def->FullName()) : 0;
}

msboolean tISAMFile::isAcceptNullFields() { return pDbConn->bFieldsAcceptNull; }

const char* tISAMFile::GetCoalesceFn() { return pDbConn->GetCoalesceFn(); }

void tISAMFile::ConvertDTOC(tString& out, const char* column) { pDbConn->ConvertDTOC(out, column); }

// ---- open ----------------------------------------------------------------------

// A join's names go into the record select as they are, its condition as
// raw SQL: names must be identifiers and the condition may not end the select.
msboolean tISAMFile::JoinAllowed(tJoinInfo* join) {
  if (!IsSqlIdentifier(join->GetJoinTable())) return false;
  if (*join->GetJoinPrefix() && !IsSqlIdentifier(join->GetJoinPrefix())) return false;
  if (!RawSqlAllowed(join->GetJoinExpr())) return false;
  // Cutting at both signs checks field names and aliases alike: "NAME|CLIENT,CODE" gives three
  // names to test.
  tTokList items(join->GetJoinFields(), ",|");
  tStrIterator it(&items);
  for (it.GoFirst(); !it.EOL(); it.GoNext())
    if (!IsSqlIdentifier(static_cast<tString*>(it.Current())->Str())) return false;
  return true;
}

// Takes the starting record count, then answers the client. Without joins the base class writes
// the reply. With joins, the joined fields first become part of this table's definition, the
// record buffers are sized to the longer record, and the reply is written here.
void tISAMFile::Init(tCommBuffer* buffer, msint16 id) {
  tTableDefinition* def = TableDef();
  if (!IsTempFile() && !IsView()) {
    tRecordLockEngine* engine = LockEngine();
    iLastRecCount = engine ? engine->RecCount(def->Hash(), def->FullName()) : 0;
    iLastRecAge.Start();
  } else {
    // A view's count is also handed to the lock engine, because CurrentRecCount asks the engine
    // for it later.
    iLastRecCount = pDbConn->GetRecCount(def->TableName(), IsTempFile());
    if (IsView())
      if (tRecordLockEngine* engine = LockEngine())
        engine->SetRecCount(def->Hash(), def->FullName(), iLastRecCount);
  }
  if (isFullLogDetail()) {
    pIsamFileStmt->SetStmtFile(this);
    if (pIsamRecnoStmt) pIsamRecnoStmt->SetStmtFile(this);
  }
  if (!aFileJoinList || aFileJoinList->Count() == 0) {
    tGenericFile::Init(buffer, id);
    SendIndexInfo(buffer);
    return;
  }
  const bool info = CursorProcess().threadInfo;
  for (int j = 0; j < aFileJoinList->Count(); ++j) {
    tJoinInfo* join = aFileJoinList->Get(j);
    if (!JoinAllowed(join)) {
      msprintf(msTr("[ERROR] Join on table [%s] refused: invalid name or condition.\n"),
               join->GetJoinTable());
      // Deleting moves the following entries down, so the index steps back: after removing entry 0
      // it becomes -1 and the loop continues at 0 with the next join. The join is freed last, as
      // the message still uses its name.
      aFileJoinList->Delete(j--);
      delete join;
      continue;
    }
    if (info)
      msprintf(msTr("[JOIN] Table [%s] Prefix [%s] Fields [%s] Join [%s]\n"), join->GetJoinTable(),
               join->GetJoinPrefix(), join->GetJoinFields(), join->GetJoinExpr());
    tTableDefinition* jdef =
        pDbConn->GetCacheTableDef(join->GetJoinTable(), pDbConn->GetEnvironment().Str(), true);
    if (!jdef) {
      // A table the client named that the database does not have.
      msprintf(msTr("[ERROR] Join on table [%s] refused: no such table.\n"), join->GetJoinTable());
      aFileJoinList->Delete(j--);
      delete join;
      continue;
    }
    tTokList items(join->GetJoinFields(), ",");
    tStrIterator it(&items);
    for (it.GoFirst(); !it.EOL(); it.GoNext()) {
      tString item = *static_cast<tString*>(it.Current());
      tString name = item, alias = item;
      // "NAME|CLIENT" reads field NAME and shows it as CLIENT; without a bar the field keeps its
      // own name.
      int bar = item.Pos('|');
      if (bar > 0) {
        name = item.Copy(0, bar);
        alias = item.Copy(bar + 1);
      }
      tField* jf = jdef->FindField(name.Str());
      if (!jf) {
        msprintf(msTr("** ERRO : Field %s fot found on Join Table %s\n"), name.Str(),
                 join->GetJoinTable());
        // An unknown field is left out, while the join and its other fields stay.
        continue;
      }
      if (info) msprintf(msTr("[JOIN] ADD Field %s AS %s ...\n"), name.Str(), alias.Str());
      def->AddField(alias.Str(), jf->Type(), jf->Len(), jf->Dec(), true, false);
    }
    // Without a definition owner on the connection this copy is freed here. The field pointers
    // above point into it and must not be used after this.
    if (!pDbConn->pDefOwner) delete jdef;
  }
  // The definition has grown since the constructor sized these buffers, so they follow the new
  // field count and record length.
  cMappedFields.setSize(def->FieldCount());
  cMappedFields.memset(1, def->FieldCount());
  cIsamInputRecord.setSize(def->RecLen());
  cIsamOutputRecord.setSize(def->RecLen());
  cIsamInputRecord.memset(0, def->RecLen());
  cIsamOutputRecord.memset(0, def->RecLen());
  if (bInverted) cIsamInvertedRecord.setSize(def->RecLen());
  SetTableId(id);
  buffer->WriteInt(def->RecLen());
  SendFields(buffer);
  SendFlags(buffer);
  SendIndexInfo(buffer);
}

const char* tISAMFile::TableName() { return TableDef()->TableName(); }

msrecno tISAMFile::RecNo() { return pIsamCache->RecNo(); }

void tISAMFile::ClearCache() { pIsamCache->Clear(true); }

// Orders count from 1, so order 2 is index 1 of the definition. Order 0 gives theIndex0, which may
// be null, and an order out of range gives null.
tIndexDefinition* tISAMFile::GetCurrentIndex() {
  if (iIsamCurrentOrder == 0) return theIndex0;
  tTableDefinition* def = TableDef();
  if (iIsamCurrentOrder < 0 || iIsamCurrentOrder > def->IndexCount()) return nullptr;
  return def->GetIndexDef(iIsamCurrentOrder - 1);
}

// ---- navigation ------------------------------------------------------------------

msboolean tISAMFile::GetSelectNext(msint upto) {
  // Only composes the text in cIsamQuery; the caller runs it. The values come from
  // cIsamOutputRecord, so the image must belong to the record to continue from. GoTop passes -1
  // for upto, having no such record.
  SetRowCountForFilter();
  StartSelect(true, true);
  GetWhereExpr(cIsamOutputRecord, upto, " > ", false, nullptr);
  GetDeletedExpr(nullptr);
  GetFilterExpr();
  GetOrderExpr(false);
  GetOptimize();
  SetQueryEnding(eIsamQueryNEXT);
  return true;
}

// The mirror of GetSelectNext: the order is reversed, so the rows nearest to the current record
// come first and LoadUp turns them round again. A negative upto selects from the end of the file.
msboolean tISAMFile::GetSelectPrior(msint upto) {
  SetRowCountForFilter();
  StartSelect(true, false);
  if (upto >= 0)
    GetWhereExpr(cIsamOutputRecord, upto, " < ", true, nullptr);
  else if (iIsamCurrentOrder != 0)
    CompleteWhere(0, GetCurrentIndex(), 0, true);
  GetDeletedExpr(nullptr);
  GetFilterExpr();
  GetOrderExpr(true);
  GetOptimize();
  SetQueryEnding(eIsamQueryPREV);
  return true;
}

msboolean tISAMFile::GoTop() {
  bof = eof = false;
  pIsamCache->Check(false);
  if (pIsamCache->HasTop()) {
    msrecno count = CurrentRecCount();
    // Any change of the count, up or down, drops the kept top window; at the bottom only growth
    // does.
    if (count != iLastRecCount) {
      pIsamCache->Clear(false);
      iLastRecCount = count;
      iLastRecAge.Start();
    }
  }
  if (pIsamCache->HasTop()) {
    pIsamCache->GoTop();
  } else {
    SetRowCountForFilter();
    // Clear empties slots only from a position that is not negative, so the position is set first.
    pIsamCache->SetPos(0);
    pIsamCache->Clear(false);
    GetSelectNext(-1);
    LoadFirstWindow("tISAMFile::GoTop");
  }
  return AtFirstWindow();
}

void tISAMFile::LoadFirstWindow(const char* routine) {
  if (pIsamFileStmt->Execute(cIsamQuery, routine, true, false)) {
    tMSTimer t;
    t.Start();
    msint n = pIsamCache->LoadDown(0);
    // Fewer rows than asked for means the file ends inside the window: 37 rows under a limit of
    // 100 set the end flag, and a later skip past them needs no select.
    if (n < GetRowCountLimit()) pIsamCache->SetEof(true);
    if (n == 0) {
      bof = eof = true;
      pIsamCache->SetBof(true);
      pIsamCache->SetEof(true);
    }
    if (n >= GetRowCountLimit()) pIsamCache->SetEof(false);
    TraceLoad(routine, n, t.Elapsed(false));
  }
  pIsamFileStmt->Close();
}

msboolean tISAMFile::AtFirstWindow() {
  // Set after the load, because HasTop relies on this flag to let the next GoTop reuse the window.
  pIsamCache->SetBof(true);
  if (pIsamCache->NotReaded()) {
    eof = true;
    return false;
  }
  bof = false;
  GetCurrentRecord(false, false);
  // The first numbers may belong to rows gone by now; the cursor then settles on the first one
  // still there, and if none is left both ends are reported.
  if (PassGoneRows(true)) return true;
  bof = eof = true;
  return false;
}

msboolean tISAMFile::GoBottom() {
  // Either the kept window already ends at the last record, or it has been emptied and positioned
  // for a load from the end.
  if (!KeepsLastWindow()) {
    if (!GetSelectPrior(-1)) {
      bof = true;
    } else {
      if (pIsamFileStmt->Execute(cIsamQuery, "tISAMFile::GoBottom", true, false)) {
        tMSTimer t;
        t.Start();
        msint n = pIsamCache->LoadUp(0);
        // A short load means the whole file fits in the window, so its start is known as well.
        pIsamCache->SetBof(n < GetRowCountLimit());
        TraceLoad("tISAMFile::GoBottom", n, t.Elapsed(false));
      }
      pIsamFileStmt->Close();
    }
  }
  return AtLastWindow();
}

void tISAMFile::KeepWindowWhileNotGrown(msboolean atEdge) {
  if (!atEdge) return;
  const msrecno count = CurrentRecCount();
  // Only appended rows can lie beyond the known last one; rows that went away are passed over when
  // reached. Clearing also resets the window's end flag, so the caller selects again.
  if (count > iLastRecCount) {
    pIsamCache->Clear(false);
    iLastRecCount = count;
    iLastRecAge.Start();
  }
}

msboolean tISAMFile::KeepsLastWindow() {
  bof = eof = false;
  pIsamCache->Check(false);
  KeepWindowWhileNotGrown(pIsamCache->Eof());
  if (pIsamCache->Eof()) {
    pIsamCache->GoBottom();
    return true;
  }
  SetRowCountForFilter();
  pIsamCache->Clear(false);
  // Has to follow Clear, which sets the position to 0. From the last slot, a short upward load
  // leaves the cursor on the last record.
  pIsamCache->SetPos(tCache::kSlots - 1);
  return false;
}

msboolean tISAMFile::AtLastWindow() {
  pIsamCache->SetEof(true);
  if (!pIsamCache->NotReaded()) {
    eof = false;
    GetCurrentRecord(false, false);
    if (PassGoneRows(false)) return true;
  }
  bof = eof = true;
  return false;
}

msboolean tISAMFile::PassGoneRows(msboolean forward) {
  // The window holds record numbers only: a row deleted by SQL since, or
  // an append rolled back that a read-uncommitted session saw, is found
  // missing when its number is reached. Answering the number with the image
  // read before would show one record as another.
  for (int passed = 0; dLastReadedRecord != pIsamCache->RecNo(); ++passed) {
    // Ends the search after 1000 moves, so a long run of gone rows cannot hold the call
    // indefinitely.
    if (passed == 2 * tCache::kSlots) return false;
    if (!(forward ? SkipDown(true, false) : SkipUp(true, false))) return false;
  }
  return true;
}

void tISAMFile::ReadContinuationBase(msboolean forward) {
  if (GetCurrentRecord(false, true)) return;
  // The image still holds the last row read, which a multi-record skip may
  // have left far behind: a select from its key would go back over rows
  // already passed. The rows between the stand-in and the gone row are gone
  // too, so what follows the stand-in follows the gone row.
  const msint from = pIsamCache->Position();
  // Looks against the direction of travel: going down from a gone row in slot 120 it tries slots
  // 119, 118 and so on. A hit leaves the position there, so the load that follows joins on behind
  // it.
  const msint back = forward ? -1 : 1;
  for (msint pos = from + back; pIsamCache->Readed(pos); pos += back) {
    pIsamCache->SetPos(pos);
    if (GetCurrentRecord(false, false)) return;
  }
  pIsamCache->SetPos(from);
}

// Walks from the full key to its first column and stops at the first level that brings rows: an
// index of three columns tries 3, then 2, then 1. Without an index there is a single level. The
// position stays on the old record; SkipDown and SkipUp move it afterwards.
msboolean tISAMFile::GetSelect(msboolean go_back, msboolean afterGoTo) {
  tIndexDefinition* index = GetCurrentIndex();
  msint level = (iIsamCurrentOrder != 0 || theIndex0) && index ? index->Count() : 1;
  double total = 0;
  msint rows = 0;
  while (rows == 0 && level >= 1) {
    bValueRefused = false;
    msboolean composed = go_back ? GetSelectPrior(level) : GetSelectNext(level);
    if (composed && bValueRefused) {
      // A stored key value that cannot stand as a literal ends the walk
      // with an error rather than with a select that finds nothing.
      bValueRefused = false;
      pDbConn->PushZixError(-19, "tISAMFile::GetSelect",
                            msTr("Key value does not fit its field type."), this, false);
      return false;
    }
    if (composed) {
      if (!pIsamFileStmt->Execute(cIsamQuery, "tISAMFile::GetSelect", true, false)) {
        pIsamFileStmt->Close();
        return false;
      }
      // Cleared only once the select has run, so a failed one leaves the window as it was.
      if (afterGoTo) {
        pIsamCache->Clear(false);
        afterGoTo = false;
      }
      tMSTimer t;
      t.Start();
      rows += go_back ? pIsamCache->LoadUp(rows) : pIsamCache->LoadDown(rows);
      pIsamFileStmt->Close();
      total += t.Elapsed(false);
    }
    --level;
  }
  // The level is lowered after each pass, so 0 means the broadest select has run and a short
  // result proves the edge. If rows came at level 2 of 3, level is 1 here and nothing is known
  // about the edge yet.
  if (level == 0 && rows < GetRowCountLimit()) {
    if (go_back)
      pIsamCache->SetBof(true);
    else
      pIsamCache->SetEof(true);
  }
  TraceLoad("tISAMFile::GetSelect", rows, total);
  if (rows == 0) return false;
  return GetCurrentRecord(false, false);
}

// Tries the cheapest way first: a known end, then a number already in the window, then a select.
// Intermediate steps pass readrecord as false, and such moves inside the window change only the
// position.
msboolean tISAMFile::SkipDown(msboolean readrecord, msboolean afterGoTo) {
  eof = false;
  // After a Go the window is cleared and filled from slot 0, so the next record is expected there
  // and not behind the current slot.
  msint target = afterGoTo ? 0 : pIsamCache->Position() + 1;
  if (pIsamCache->IsEof(target)) {
    eof = true;
    return false;
  }
  if (pIsamCache->Readed(target) && !afterGoTo) {
    pIsamCache->SetPos(target);
    if (readrecord) GetCurrentRecord(false, false);
    return true;
  }
  // The select starts from the key values in the image, which may be an older record's after steps
  // that did not read.
  ReadContinuationBase(true);
  if (GetSelect(false, afterGoTo)) {
    // The load may have moved the window; the current record's slot is
    // where the loads left it.
    pIsamCache->SetPos(afterGoTo ? 0 : pIsamCache->Position() + 1);
    GetCurrentRecord(false, false);
    return true;
  }
  eof = true;
  return false;
}

msboolean tISAMFile::SkipUp(msboolean readrecord, msboolean afterGoTo) {
  bof = false;
  // The end lies behind the last record, so one step back from it is the last record itself.
  if (eof) return GoBottom();
  // After a Go the slots around the current one are not consulted; the step goes straight to a
  // select.
  if (!afterGoTo) {
    msint prev = pIsamCache->Position() - 1;
    if (pIsamCache->Readed(prev)) {
      pIsamCache->SetPos(prev);
      if (readrecord) GetCurrentRecord(false, false);
      return true;
    }
    if (pIsamCache->Bof()) {
      bof = true;
      return false;
    }
  }
  ReadContinuationBase(false);
  // The flag is not passed on, so the window is not cleared: the current number stays in its slot
  // and LoadUp puts the earlier rows in front of it.
  if (GetSelect(true, false)) {
    pIsamCache->SetPos(pIsamCache->Position() - 1);
    GetCurrentRecord(false, false);
    return true;
  }
  bof = true;
  return false;
}

msboolean tISAMFile::Skip(msint count) {
  msint steps = count < 0 ? -count : count;
  msboolean result = true;
  if (bNeedFirstRecord) GoTop();
  if (eof && count < 0) {
    // With a filter set, dropping the window makes GoBottom select the last records again.
    if (HasFilter()) pIsamCache->Clear(false);
    return GoBottom();
  }
  // The selects take their key values from the image. It is read again when the order changed
  // while only part of the fields is mapped, or when a key field was changed.
  if (!bAllFieldsMapped && iIsamCurrentOrder != pIsamCache->Order())
    GetCurrentRecord(true, true);
  else if (bKeyFieldChanged)
    GetCurrentRecord(false, true);
  // Both values are taken before Check, which resets the flag and may drop the number. The number
  // is also the record to return to if the skip fails.
  msboolean afterGoTo = pIsamCache->IsAfterGoTo();
  msrecno lastValid = pIsamCache->RecNo();
  pIsamCache->Check(true);
  if (pIsamCache->NotReaded()) {
    if (!afterGoTo) {
      // With no current record there is nothing to step from, so a forward skip goes to the first
      // record and a backward one to the last, whatever the count.
      if (count > 0 && !pIsamCache->HasTop()) return GoTop();
      if (count < 0 && !pIsamCache->Eof()) return GoBottom();
    } else {
      // Check has emptied the window after the Go; the record goes back into the current slot as
      // the base for the first step.
      pIsamCache->SetRecno(lastValid);
    }
  }
  tTableDefinition* def = TableDef();
  msint16 delPos = def->DeletePos();
  tField* delField = delPos >= 0 ? def->GetField(delPos) : nullptr;
  while (result && steps > 0) {
    // Judged before the step, because it concerns the record being left. If that one is marked
    // deleted while deleted records are filtered, the window is cleared around the new position
    // after the step.
    msboolean clearAfter = bFilterDeletedRecords && delField && delField->RegisterField() &&
                           cIsamOutputRecord[delField->OffSet()] == '*';
    msboolean last = steps == 1;
    result = count > 0 ? SkipDown(last, afterGoTo) : SkipUp(last, afterGoTo);
    --steps;
    // Only the first step starts from the Go; later ones use the window it loaded.
    afterGoTo = false;
    if (clearAfter) pIsamCache->Clear(true);
  }
  // The step may have landed on a number whose row is gone; the search goes on in the direction of
  // the skip.
  if (result && count != 0) result = PassGoneRows(count > 0);
  if (result) {
    SetFlagsBofEof(false);
    return true;
  }
  if (lastValid > 0) {
    // Go resets both flags when it succeeds, so they are kept aside: the cursor returns to its
    // record but still reports the edge it ran into.
    msboolean keptBof = bof, keptEof = eof;
    if (Go(double(lastValid), false)) {
      // The steps may have read other rows: the image is the record's again.
      GetCurrentRecord(false, false);
      bof = keptBof;
      eof = keptEof;
    }
  }
  return false;
}

msboolean tISAMFile::Go(double drecno, msboolean refresh) {
  // The number may come from a client's request: one no record can have
  // (NaN, beyond 64 bits) is not converted, it finds nothing.
  if (!(drecno >= 1.0 && drecno < 9223372036854775807.0)) {
    bof = eof = true;
    return false;
  }
  msrecno recno = msrecno(drecno);
  if (recno <= 0) {
    bof = eof = true;
    return false;
  }
  BlobRefresh();
  msint pos = pIsamCache->FindRecnoPos(recno);
  // With a filter the next Check drops the window, so a skip from here selects its neighbours
  // anew.
  if (HasFilter()) pIsamCache->SetAfterGoTo(true);
  msboolean result;
  if (pos < 0) {
    msboolean never = pIsamCache->Position() < 0;
    pIsamCache->Clear(true);
    if (never) pIsamCache->SetPos(0);
    // Clear moved the old current number to slot 250; the wanted number replaces it there, with
    // room to load both ways.
    pIsamCache->SetRecno(recno);
    result = GetCurrentRecord(false, false);
  } else {
    pIsamCache->SetPos(pos);
    // A number found in the window is accepted without reading unless refresh is set, so the image
    // may still be another record's. Skip reads it explicitly for that reason.
    result = refresh ? GetCurrentRecord(true, false) : true;
  }
  if (result) {
    bof = eof = false;
  } else {
    // A record not found leaves the cursor at the end, and also at the start if the last known
    // count was 0. The window is dropped, as it holds a number that could not be read.
    bof = iLastRecCount < 1;
    eof = true;
    pIsamCache->Clear(false);
  }
  return result;
}
