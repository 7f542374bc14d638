// tISAMFile: indexes created in the database or as virtual indexes, the
// index description of the open reply, the current order and a fresh copy of
// the table definition.
#include <cctype>
#include <cstring>
#include <memory>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {

// Limit for one table in one environment. CreateVIndex refuses at a count of 64 or more, so with
// 63 stored one more is accepted.
constexpr int kMaxVirtualIndexes = 64;

// CreateIndex puts the name into its SQL as plain text, not as a bound value, so anything but
// letters, digits and underscores is refused. The cast is needed because isalnum is undefined for
// negative char values.
bool IsIndexName(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p)
    if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
  return true;
}

}  // namespace

// Splits the expression at each '+', looks up the field of every piece, and adds it to both index
// and columns. "A+B" gives the columns "A,B,"; the trailing comma is left for the callers, which
// append R_E_C_N_O_. On an unknown field both outputs stay partly filled, and the callers discard
// them.
msboolean tISAMFile::IndexFields(const char* index_expr, msboolean upper, tIndexDefinition* index,
                                 tString& columns, const char* routine) {
  tTableDefinition* def = TableDef();
  tString expr(index_expr ? index_expr : "");
  int start = 0;
  // The bound is inclusive, so an empty expression or a trailing '+' still gives a pass with an
  // empty name, which is looked up like any other.
  while (start <= expr.Len()) {
    int plus = expr.Pos('+', start);
    tString element = plus < 0 ? expr.Copy(start) : expr.Copy(start, plus - start);
    start = plus < 0 ? expr.Len() + 1 : plus + 1;
    tString name;
    GetKeyField(element.Str(), name);
    name.Trim();
    if (upper) name.Upper();
    msint16 no = def->FieldNo(name.Str());
    if (no < 0) {
      tString text;
      text.sprintf(msTr("Field [%s] not found for table [%s]."), name.Str(), TableName());
      pDbConn->PushZixError(COMMAND_FAILED, routine, text.Str(), this, true);
      return false;
    }
    columns << def->GetField(no)->Name() << ",";
    index->AddField(no);
  }
  return true;
}

// Creates the index in the database, on pAltConn if given, and then records it in the table
// definition. A malformed name returns false without an error being pushed. The unique_ptr frees
// the new definition on each early return.
msboolean tISAMFile::CreateIndex(const char* index_name, const char* index_expr,
                                 tDBConnection* pAltConn) {
  const char* routine = "tISAMFile::CreateIndex";
  if (!IsIndexName(index_name)) return false;
  tTableDefinition* def = TableDef();
  tDBConnection* conn = pAltConn ? pAltConn : pDbConn;
  auto index = std::make_unique<tIndexDefinition>(index_name, false);
  tString dbName(index_name);
  // For a temporary file the name used in the database is worked out separately, while the index
  // definition keeps the name the caller gave.
  if (IsTempFile()) {
    pDbConn->GetTempSGDBIndexName(dbName);
    if (pDbConn->Dialect().tempIndexOwned) dbName.Insert(0, GetOwner());
  }
  tString columns;
  if (!IndexFields(index_expr, true, index.get(), columns, routine)) return false;
  // The record number closes the list and tells equal keys apart. Fields A and B give
  // "A,B,R_E_C_N_O_", plus ",D_E_L_E_T_" unless the unified mode is enabled. The delete column
  // goes into the SQL but not into the index definition.
  columns << "R_E_C_N_O_";
  if (pDbConn->DBUnifiedMode() != eDBUnifiedEnabled) columns << ",D_E_L_E_T_";
  if (def->RecnoPos() >= 0) index->AddField(def->RecnoPos());
  cIsamQuery = "CREATE INDEX ";
  cIsamQuery << dbName.Str() << " ON " << GetOwner().Str() << TableName() << " (" << columns.Str()
             << ")";
  GetCreateIndexHint(dbName.Str());
  // The copy is taken after the hint call, so that whatever the call adds to cIsamQuery is part of
  // the executed text.
  tString text(cIsamQuery.buf);
  tAutoStatement st(conn->GetNewStatement());
  msboolean ok = st->Execute(text.Str(), routine, true, true);
  // A failure on the alternate connection is repeated on the file's own connection, so that it is
  // reported there too.
  if (!ok && conn != pDbConn)
    pDbConn->PushZixError(conn->LastError(), routine, conn->LastErrorText().Str(), this, false);
  // A dialect whose inactiveIndexError is 0 has no such fallback. Otherwise that one native error
  // leads to a second try that creates the index inactive, and a success is logged as a warning.
  if (!ok && pDbConn->Dialect().inactiveIndexError &&
      st->NativeError() == pDbConn->Dialect().inactiveIndexError) {
    text << " PRO_ACTIVE 'n'";
    ok = st->Execute(text.Str(), routine, true, true);
    if (ok) {
      tString w;
      w.sprintf(msTr("[WARNING] Index %s created as INACTIVE index. This index should be "
                     "activated through OpenEdge IDXACTIVATE feature for PROUTIL App."),
                index_name);
      DbLogError(eDbLogWarning, w.Str());
    }
  }
  st->Close();
  if (!def->isTempTable()) pDbConn->AfterCreateIndex(dbName.Str(), nullptr);
  if (!ok) return false;
  if (IsTempFile()) {
    if (tTableDefinition* temp = db_server ? db_server->GetTempTableDef(TableName()) : nullptr) {
      // The server's definition of the temporary table gets its own copy, because each definition
      // takes over the index added to it and the two must not share one object.
      auto* copy = new tIndexDefinition(index->IndexName(), index->isReverse());
      for (msint i = 0; i < index->Count(); ++i) copy->AddField(index->GetElement(i));
      temp->AddIndex(copy);
    }
    def->AddIndex(index.release());
  } else {
    def->AddIndex(index.release());
    pDbConn->RefreshCacheTableDef(TableName());
  }
  return true;
}

// Records an index as a row in ZIX_VIRTUALIDX and in the table definition; no CREATE INDEX is run.
// The row is written first, so a failed insert leaves the definition unchanged.
msboolean tISAMFile::CreateVIndex(const char* index_name, const char* index_expr) {
  const char* routine = "tISAMFile::CreateVIndex";
  if (IsTempFile()) {
    pDbConn->PushZixError(COMMAND_FAILED, routine,
                          msTr("Temporary file does ont support virtual indexes."), this, true);
    return false;
  }
  tTableDefinition* def = TableDef();
  tString env(pDbConn->GetEnvironment()), table(TableName()), name(index_name ? index_name : "");
  env.Upper();
  table.Upper();
  name.Upper();
  {
    tString q("SELECT COUNT(*) FROM ");
    q << GetOwner() << "ZIX_VIRTUALIDX WHERE IDX_ENV = " << pDbConn->GetBindVar(0)
      << " AND IDX_TABLE = " << pDbConn->GetBindVar(1);
    tAutoArray<tBindParam> params;
    params.Add(new tBindParam('C', env.Str(), env.Len(), true));
    params.Add(new tBindParam('C', table.Str(), table.Len(), true));
    if (pIsamFileStmt->ExecuteWithParams(q.Str(), params, routine, true, false) &&
        pIsamFileStmt->Fetch()) {
      // The count is read before Close, since the result belongs to the open statement.
      const double count = pIsamFileStmt->FieldAsDouble(0);
      pIsamFileStmt->Close();
      if (count >= kMaxVirtualIndexes) {
        tString text;
        text.sprintf(msTr("Failed to create VINDEX %s on Table %s : TOO MANY VIRTUAL INDEXES ( "
                          "CURRENT %.0f | LIMIT %d )."),
                     index_name, TableName(), count, kMaxVirtualIndexes);
        pDbConn->PushZixError(COMMAND_FAILED, routine, text.Str(), this, true);
        return false;
      }
    }
    pIsamFileStmt->Close();
  }
  auto index = std::make_unique<tIndexDefinition>(index_name, false);
  index->SetVirtual(true);
  tString key;
  if (!IndexFields(index_expr, false, index.get(), key, routine)) return false;
  key << "R_E_C_N_O_";
  key.Upper();
  if (def->RecnoPos() >= 0) index->AddField(def->RecnoPos());
  tString q("INSERT INTO ");
  q << GetOwner() << "ZIX_VIRTUALIDX (IDX_ENV,IDX_TABLE,IDX_NAME,IDX_KEY) VALUES ("
    << pDbConn->GetBindVar(0) << "," << pDbConn->GetBindVar(1) << "," << pDbConn->GetBindVar(2)
    << "," << pDbConn->GetBindVar(3) << ")";
  tAutoArray<tBindParam> params;
  // The order of this list must match the column list of the INSERT, because the values are bound
  // by position.
  for (tString* v : {&env, &table, &name, &key})
    params.Add(new tBindParam('C', v->Str(), v->Len(), true));
  const msboolean ok = pIsamFileStmt->ExecuteWithParams(q.Str(), params, routine, true, false);
  pIsamFileStmt->Close();
  if (!ok) return false;
  def->AddIndex(index.release());
  pDbConn->RefreshCacheTableDef(TableName());
  return true;
}

// Writes two strings: index names separated by commas, and keys with ';' between indexes and ','
// between fields. Two indexes on fields 1 and 2 and on field 3 give "001,002;003".
void tISAMFile::SendIndexInfo(tCommBuffer* cb) {
  tTableDefinition* def = TableDef();
  tString names, keys;
  const msint16 recno = def->RecnoPos();
  for (msint n = 0; n < def->IndexCount(); ++n) {
    tIndexDefinition* index = def->GetIndexDef(n);
    if (n) {
      names << ",";
      keys << ";";
    }
    names << index->IndexName();
    bool first = true;
    for (msint i = 0; i < index->Count(); ++i) {
      const msint16 no = index->GetElement(i);
      // The record number that ends the indexes built here is not sent. The comma therefore
      // depends on first and not on i, which also counts skipped elements.
      if (no == recno) continue;
      // Positions as the client counts its fields: without the control
      // columns that stand before the field.
      msint16 pos = no;
      if (recno >= 0 && recno < no) --pos;
      // With the delete column at 3, the record number at 8 and no other control column, field 5
      // drops to 4 and is sent one-based as "005".
      for (msint16 c : {def->RecDelPos(), def->StampPos(), def->InsDtPos()})
        if (c >= 1 && c <= no) --pos;
      char text[16];
      std::snprintf(text, sizeof text, "%03hd", msint16(pos + 1));
      if (!first) keys << ",";
      keys << text;
      first = false;
    }
  }
  cb->WriteString(names.Str());
  cb->WriteString(keys.Str());
}

// The upper bound is inclusive because 0 is a valid order of its own and the indexes count from 1.
// SrvMap works on a copy, so client_map itself is not touched by what it does to its argument.
msint16 tISAMFile::SetKey(msint16 new_order) {
  if (new_order < 0 || new_order > TableDef()->IndexCount()) return INVALID_KEY_NUM;
  ChangeIndex(new_order);
  tString map(client_map);
  SrvMap(map);
  return 0;
}

// Gives the cursor a fresh private copy of the cached table definition and marks all its fields as
// mapped. If there is no cached definition, nothing changes.
void tISAMFile::ResetMirror() {
  tTableDefinition* cached =
      pDbConn->GetCacheTableDef(TableName(), pDbConn->GetEnvironment().Str(), false);
  if (!cached) return;
  auto* copy = new tTableDefinition(*cached);
  // Without a pDefOwner the object returned above has to be freed here, which must wait until it
  // has been copied.
  if (!pDbConn->pDefOwner) delete cached;
  ReplaceTableDef(copy);
  const msint n = copy->FieldCount();
  cMappedFields.setSize(n > 0 ? n : 1);
  cMappedFields.memset(1, n);
  // Clears the stored query text, so that one built for the old definition is not used with the
  // new one.
  sIsamCurrentRecordQuery = "";
}
