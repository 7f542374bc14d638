// Index trace rows in ZIX_IDXSTATS, the unique key of a table and the UUID
// column lists of a connection.
#include <sys/syscall.h>
#include <unistd.h>
#include <strings.h>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/controltables.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"

using velmorix::tString;

namespace {

// Column names of an index's key joined by ",".
tString KeyText(tTableDefinition* def, tIndexDefinition* idx) {
  tString k;
  for (int i = 0; i < idx->Count(); ++i) {
    if (i) k << ",";
    short col = idx->GetElement(i);
    // A position outside the table adds no name but keeps its comma, so a bad middle element gives
    // "A,,C". PrepareTraceIndex looks rows up by this text, so changing its form would make
    // existing rows look absent.
    if (col >= 0 && col < def->FieldCount()) k << def->GetField(col)->Name();
  }
  k.Upper();
  return k;
}

void AddText(tAutoArray<tBindParam>& p, const tString& v) {
  p.Add(new tBindParam('C', v.Str(), v.Len(), true));
}

// One trace row; its record number is reserved at the lock engine under the
// process-wide definition of ZIX_IDXSTATS.
void WriteTraceRow(tDBConnection* c, const char* table, const char* index, const tString& key,
                   int use, const char* routine) {
  tTableDefinition* trace = tDBConnection::IdxTraceDef();
  tRecordLockEngine* locks = c->LockEngine();
  // Tracing is optional: without the shared definition or a lock engine the row is silently left
  // out.
  if (!trace || !locks) return;
  // The thread id identifies the holder of the reservation; the release at the end has to pass the
  // same value.
  mshandleT owner = mshandleT(syscall(SYS_gettid));
  msrecno recno = locks->GetNextRecno(owner, trace->Hash(), trace->FullName(), 1, 0);
  if (recno <= 0) return;
  tString env(c->sDbEnvironment), tab(table), name(index);
  env.Upper();
  tab.Upper();
  name.Upper();
  tAutoArray<tBindParam> p;
  tString q("INSERT INTO ");
  q << c->GetOwner() << "ZIX_IDXSTATS (";
  // An empty environment leaves out both the column and its question mark. With one there are six
  // columns and six marks, without it five of each; parameters must be added in column order.
  if (env.Len()) {
    q << "IDX_ENV, ";
    AddText(p, env);
  }
  q << "IDX_TABLE, IDX_NAME, IDX_KEY, IDX_USE, R_E_C_N_O_) VALUES (" << (env.Len() ? "?, " : "")
    << "?, ?, ?, ?, ?)";
  AddText(p, tab);
  AddText(p, name);
  AddText(p, key);
  // Numbers are bound by address with a width of 8 bytes, so these locals have to live until the
  // statement has run.
  double u = use, r = double(recno);
  p.Add(new tBindParam('N', &u, 8, true));
  p.Add(new tBindParam('N', &r, 8, true));
  tAutoStatement st(c->GetNewStatement());
  if (st.get()) st->ExecuteWithParams(q.Str(), p, routine, true, false);
  // Runs whether or not the insert worked, so a failed trace does not leave the record number
  // locked.
  locks->RUnLock(owner, trace->Hash(), trace->FullName(), recno, 0);
}

}  // namespace

// Makes sure that each index of the table has a row for its present key, with a use value of 0. An
// index whose key has changed gets a new row, because the key text is part of the search.
void tDBConnection::PrepareTraceIndex(tTableDefinition* def) {
  if (!bIndexTraceActive) return;
  for (int i = 0; i < def->IndexCount(); ++i) {
    tIndexDefinition* idx = def->GetIndexDef(i);
    tString env = ControlEnv(sDbEnvironment), name(idx->IndexName()), key = KeyText(def, idx);
    name.Upper();
    tAutoArray<tBindParam> p;
    AddText(p, env);
    AddText(p, name);
    AddText(p, key);
    tString q("SELECT R_E_C_N_O_ FROM ");
    q << GetOwner() << "ZIX_IDXSTATS WHERE IDX_ENV = ? AND IDX_NAME = ? AND IDX_KEY = ?";
    bool listed;
    {
      tAutoStatement st(GetNewStatement());
      // If the lookup fails, the index is skipped, since writing anyway could add a second row for
      // the same key.
      if (!st.get() || !st->ExecuteWithParams(q.Str(), p, "tDBConnection::TraceIndex", true, false))
        continue;
      listed = st->Fetch() && st->FieldAsDouble(0) != 0;
    }
    if (!listed)
      WriteTraceRow(this, def->TableName(), idx->IndexName(), key, 0,
                    "tDBConnection::PrepareTraceIndex");
  }
}

// Adds a row with use value 1 on every call, without looking for an earlier one. The result is 0
// even when nothing is written, so tracing cannot make the caller's operation fail.
msint16 tDBConnection::TraceIndex(const char* table, tIndexDefinition* index) {
  if (!bIndexTraceActive || !index) return 0;
  tTableDefinition* def = GetCacheTableDef(table, sDbEnvironment.Str(), false);
  tString key = def ? KeyText(def, index) : tString();
  // The key is already held as text, so the definition can go before the row is written. Without a
  // definition the row is written with an empty key.
  if (def && !pDefOwner) delete def;
  WriteTraceRow(this, table, index->IndexName(), key, 1, "tDBConnection::TraceIndex");
  return 0;
}

void tDBConnection::GetDropIndex(tString& query, const char*, const char* index) {
  query = "DROP INDEX ";
  query << index;
}

void tDBConnection::GetDropTrigger(tString& query, const char*, const char* trigger) {
  query = "DROP TRIGGER ";
  query << GetOwner() << trigger;
}

msint16 tDBConnection::UniqueKey(const char* file, const char* indexkey) {
  const char* routine = "tDBConnection::UniqueKey";
  tString table(file ? file : "");
  table.Trim();
  table.Upper();
  tString key(indexkey ? indexkey : "");
  key.Upper();
  // Keys may be written as an expression: "a1_filial+a1_cod" becomes "A1_FILIAL,A1_COD", ready to
  // be split at the commas.
  key.Replace('+', ',');
  if (!CheckSqlName(table.Str(), routine)) return msint16(kCommandFailed);
  tTableDefinition* def = GetCacheTableDef(table.Str(), sDbEnvironment.Str(), false);
  if (!def) return -11;  // UNKNOWN_FILE
  // Without a request processor the copy is ours.
  struct tOwn {
    tDBConnection* c;
    tTableDefinition* d;
    ~tOwn() {
      if (!c->pDefOwner) delete d;
    }
  } own{this, def};
  if (def->isView()) {
    PushZixError(kCommandFailed, routine, msTr("Unable to create unique index over a VIEW"),
                 nullptr, true);
    return msint16(kCommandFailed);
  }
  // Every key item must be a column of the table (any case); the names used
  // below are the definition's own.
  tString columns;
  tStringList items;
  SplitCommaList(key.Str(), items);
  for (int k = 0; k < items.GetCount(); ++k) {
    tField* found = nullptr;
    for (int i = 0; i < def->FieldCount() && !found; ++i)
      if (strcasecmp(def->GetField(i)->Name(), items.GetString(k)) == 0) found = def->GetField(i);
    // The whole key is checked before anything is dropped, so a wrong column name leaves the
    // present index in place.
    if (!found) return msint16(kCommandFailed);
    // The trailing comma is intended: the control column is appended directly after it in the
    // CREATE statement.
    columns << found->Name() << ",";
  }
  tString index(table);
  index << "_UNQ";
  auto run = [&](const tString& q) {
    tAutoStatement st(GetNewStatement());
    return st.get() && st->Execute(q.Str(), routine, true, false);
  };
  // The index name is fixed per table, so a new key replaces the old index instead of adding
  // another.
  if (CanOpen(table.Str(), index.Str())) {
    tString drop;
    GetDropIndex(drop, table.Str(), index.Str());
    if (!run(drop)) return msint16(kCommandFailed);
  }
  // An empty key asks for removal only, and the old index is already gone at this point.
  if (key.Len() == 0) return 0;
  bool unified = fDBUnified == eDBUnifiedEnabled;
  // The control column closes the key so that deleted rows need not collide with live ones; which
  // column it is depends on whether the database is unified.
  const char* extra = unified ? "R_E_C_I_N_P_" : "R_E_C_D_E_L_";
  if ((unified ? def->RecInpPos() : def->RecDelPos()) < 0) {
    tAutoArray<tActionField> actions;
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      // Control columns are kept out of the list handed to AlterTable; it holds the table's
      // ordinary columns and the one being added.
      if (strncasecmp(f->Name(), "R_E_C_", 6) == 0 || strcasecmp(f->Name(), "D_E_L_E_T_") == 0)
        continue;
      actions.Add(new tActionField(f->Name(), f->Type(), msint16(f->Len()), msint16(f->Dec())));
    }
    auto* add = new tActionField(extra, 'R', 4, 0);
    add->action = tActionField::kAddColumn;
    actions.Add(add);
    if (!AlterTable(table.Str(), actions, def)) return msint16(kCommandFailed);
  }
  if (!unified) {
    // Gives each deleted row its own record number: two deleted rows with the same key and records
    // 7 and 9 then differ in the last column. This has to precede the CREATE, which would
    // otherwise fail on such duplicates.
    tString q("UPDATE ");
    q << GetOwner() << table
      << " SET R_E_C_D_E_L_ = R_E_C_N_O_ WHERE D_E_L_E_T_ = '*' AND R_E_C_D_E_L_ <> R_E_C_N_O_";
    if (!run(q)) return msint16(kCommandFailed);
  }
  tString create("CREATE UNIQUE INDEX ");
  create << index << " ON " << (Dialect().uniqueIndexOwned ? GetOwner() : tString()) << table
         << " (" << columns << extra << ")";
  GetCreateIndexHint(create, table.Str(), index.Str());
  if (!run(create)) {
    // A zero in the dialect means that it has no such error, so the failure is final. Otherwise
    // the index is created again as inactive, and the call still returns 0 with a warning logged.
    if (!Dialect().inactiveIndexError || LastError() != Dialect().inactiveIndexError) return msint16(kCommandFailed);
    tString inactive(create);
    inactive << " PRO_ACTIVE 'n'";
    if (!run(inactive)) return msint16(kCommandFailed);
    tString w;
    w.sprintf(msTr("[WARNING] Index %s created as INACTIVE index. This index should be activated "
                   "through OpenEdge IDXACTIVATE feature for PROUTIL App."),
              index.Str());
    DbLogError(eDbLogWarning, w.Str());
  }
  AfterCreateIndex(index.Str(), nullptr);
  return 0;
}

namespace {
// Appends to ret without clearing it, separating names by commas and marking those with isCDefault
// by a star, as in "*A,B". The fresh flag selects new UUID columns instead of the older kind.
msint16 ListFlagged(tDBConnection* c, const char* table, tString& ret, bool fresh) {
  tTableDefinition* def = c->GetCacheTableDef(table, c->sDbEnvironment.Str(), true);
  if (!def) return -11;  // UNKNOWN_FILE
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (!(fresh ? f->IsNewUUIDType() : f->IsUUIDType())) continue;
    if (ret.Len()) ret << ",";
    if (f->isCDefault()) ret << "*";
    ret << f->Name();
  }
  if (!c->pDefOwner) delete def;
  return 0;
}
}  // namespace

void tDBConnection::SetUUIDFields(const char* names) {
  SplitCommaList(names, aUUIDFieldNames);
}
void tDBConnection::SetUUIDFields_NC(const char* names) {
  SplitCommaList(names, aUUIDFieldNames_NC);
}
void tDBConnection::SetNewUUIDFieldsFK(const char* names) {
  SplitCommaList(names, aNewUUIDFieldNamesFK);
}

msint16 tDBConnection::ListUUIDFields(const char* table, tString& ret) {
  return ListFlagged(this, table, ret, false);
}

msint16 tDBConnection::ListNewUUIDFields(const char* table, tString& ret) {
  return ListFlagged(this, table, ret, true);
}

// Only reports: a missing index named table, field and "UUID", joined by underscores, prints a
// warning and nothing is created.
void tDBConnection::CheckUUIDIndex(tTableDefinition* def) {
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (!f->IsUUIDType()) continue;
    tString index(def->TableName());
    index << "_" << f->Name() << "_UUID";
    if (CanOpen(def->TableName(), index.Str())) continue;
    msprintf(msTr("[WARN] UUID Index %s on table %s field %s NOT FOUND. This can lead to "
                  "performance issues on UUID search operations;\n"),
             index.Str(), def->TableName(), f->Name());
  }
}
