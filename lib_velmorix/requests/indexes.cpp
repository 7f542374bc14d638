// Index requests: physical and virtual indexes of an open table, removal of
// one or all indexes of a table, the unique key, and the index answers the
// internal functions use.
#include <strings.h>

#include <cstring>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/genericfile.h"
#include "lib_velmorix/requests/requestutil.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/session/sessionsettings.h"

using velmorix::tString;

namespace {

// Deletes a definition copy at the end of a scope when nobody owns it.
struct tDefCopy {
  // The destructor reads this pointer, so the connection must outlive the holder.
  tDBConnection* conn;
  tTableDefinition* def;
  ~tDefCopy() {
    // With pDefOwner set, the definition belongs to that owner and deleting it here would leave
    // the owner with a dangling pointer. A null def, meaning the lookup found nothing, is skipped,
    // so callers can fill the struct first and test def afterwards.
    if (def && !conn->pDefOwner) delete def;
  }
};

// Returns false both when no statement can be had and when execution fails. A null params selects
// the plain Execute path; otherwise the values must stand in the list in the order of their bind
// marks in the SQL.
msboolean RunStatement(tDBConnection* conn, const tString& sql, tAutoArray<tBindParam>* params,
                       const char* routine) {
  tAutoStatement st(conn->GetNewStatement());
  if (!st.get()) return false;
  return params ? st->ExecuteWithParams(sql.Str(), *params, routine, true, false)
                : st->Execute(sql.Str(), routine, true, false);
}

// Removes the virtual-index rows of the table (and of one index when named).
msboolean DeleteVirtualRows(tDBConnection* conn, const char* table, const char* index,
                            const char* routine) {
  // A null index becomes an empty text, which later means "every index of the table". All three
  // values are upper-cased before they are compared, so the catalogue rows are expected to hold
  // upper-case names.
  tString env(conn->GetEnvironment()), t(table), n(index ? index : "");
  env.Upper();
  t.Upper();
  n.Upper();
  tString q("DELETE FROM ");
  q << conn->GetOwner() << "ZIX_VIRTUALIDX WHERE IDX_ENV = " << conn->GetBindVar(0)
    << " AND IDX_TABLE = " << conn->GetBindVar(1);
  tAutoArray<tBindParam> params;
  // The values are added in the order of bind marks 0, 1 and 2. For table "orders" and index
  // "ord1" the list is environment, ORDERS, ORD1; without an index it stops after ORDERS and the
  // statement has two marks.
  params.Add(new tBindParam('C', env.Str(), env.Len(), true));
  params.Add(new tBindParam('C', t.Str(), t.Len(), true));
  if (n.Len()) {
    q << " AND IDX_NAME = " << conn->GetBindVar(2);
    params.Add(new tBindParam('C', n.Str(), n.Len(), true));
  }
  return RunStatement(conn, q, &params, routine);
}

msboolean DropPhysicalIndex(tDBConnection* conn, const char* table, const char* index,
                            const char* routine) {
  // An index name cannot be a bound value in DDL, so it is checked before it becomes part of the
  // text. The table name is not checked here: both callers pass it through CheckSqlName first.
  if (!conn->CheckSqlName(index, routine)) return false;
  tString q;
  conn->GetDropIndex(q, table, index);
  return RunStatement(conn, q, nullptr, routine);
}

// Whether the table has a physical index of that name: asked of the
// database, or of its definition where the driver cannot say.
msboolean OwnsIndex(tDBConnection* conn, const char* table, const char* index, const char* env) {
  if (conn->CanOpen(table, index)) return true;
  tDefCopy def{conn, conn->GetCacheTableDef(table, env, true)};
  // The null test sits in the loop condition, so a table without a definition falls through to
  // false.
  for (msint i = 0; def.def && i < def.def->IndexCount(); ++i) {
    tIndexDefinition* d = def.def->GetIndexDef(i);
    // Virtual indexes are passed over because they exist as catalogue rows, and a DROP INDEX on
    // such a name would have nothing to remove.
    if (!d->isVirtual() && strcasecmp(d->IndexName(), index) == 0) return true;
  }
  return false;
}

}  // namespace

// Serves both create requests. It reads table id, index name and key expression, refuses bad input
// or a name already taken by the other kind of index, then lets the open file create the index. A
// success reply is code 0 followed by the index information.
void tDBServer::CreateIndexRequest(msboolean is_virtual) {
  tAutoDDLTrace ddlTrace(this);
  const char* routine = is_virtual ? "tDBServer::ROP_CREATEVINDEX" : "tDBServer::ROP_CREATEINDEX";
  msint16 id = 0;
  tString name, key;
  commbuffer->ReadInt16(id);
  ReadText(name);
  ReadText(key);
  // The request must be read completely before the Reset below, because the reply is written into
  // the same buffer.
  if (RequestShort()) return;
  commbuffer->Reset();
  tDBConnection* db = pDbConnection;
  auto refuse = [&](const char* text) {
    PushError(COMMAND_FAILED, routine, text);
    commbuffer->WriteRet(COMMAND_FAILED);
  };
  tGenericFile* file = GetTable(id);
  if (!file || file->IsQuery()) {
    commbuffer->WriteRet(INVALID_FILE);
    return;
  }
  // The name reaches DDL or the catalogue; a bad one creates nothing.
  if (!requests::IsColumnName(name.Str())) {
    tString t;
    t.sprintf(msTr("[ERROR] Invalid index name [%s].\n"), name.Str());
    refuse(t.Str());
    return;
  }
  tTableDefinition* def = file->TableDef();
  const msboolean view = def && def->isView();
  requests::tTableNameLock* lock = nullptr;
  // Holds a reference to the pointer, not a copy, so it sees the lock assigned further down and
  // frees it on every return path. When a physical index is requested the pointer stays null and
  // the delete does nothing.
  struct tLockEnd {
    requests::tTableNameLock*& l;
    ~tLockEnd() { delete l; }
  } lockEnd{lock};
  if (is_virtual) {
    lock = new requests::tTableNameLock(sDbEnvironment.Str(), def ? def->TableName() : "");
    // A name may not stand for a physical and a virtual index of one table at once; the other
    // branch makes the opposite check.
    if (db->CanOpen(file->TableName(), name.Str())) {
      refuse(msTr("Unable to create virtual index - Physical index already exists."));
      return;
    }
  } else {
    if (view) {
      tString t;
      t.sprintf(msTr("Index [%s] OVER VIEW [%s] CREATED AS VIRTUAL INDEX"), name.Str(),
                file->TableName());
      // This is a warning, not a refusal: the request goes on, and the view flag sends it to
      // CreateVIndex below.
      db->ShowWarning(routine, t.Str());
    }
    if (db->IsVirtualIndex(name.Str(), file->TableName())) {
      refuse(msTr("Unable to create index - Virtual index already exists."));
      return;
    }
  }
  // Paired with AutoCommitStart at the end of the method. There is no return between the two, and
  // a new early exit here would have to restart auto-commit itself.
  db->AutoCommitEnd();
  db->ClearError();
  msboolean ok;
  // A request for a physical index still ends as a virtual one when the table is a view or the
  // kVirtualIndex setting is on for this database and environment.
  if (is_virtual || view ||
      ReadDB(kVirtualIndex, sDbDatabase.Str(), sDbEnvironment.Str())) {
    ok = file->CreateVIndex(name.Str(), key.Str());
  } else {
    // A temporary file gets its index through the temporary connection where the dialect has
    // global temporary tables. In other cases null is passed and no alternative connection is
    // named.
    tDBConnection* alt = (file->IsTempFile() && db->Dialect().globalTempTables)
                             ? pDBTmpConnection
                             : nullptr;
    ok = file->CreateIndex(name.Str(), key.Str(), alt);
  }
  if (ok) {
    commbuffer->WriteRet(0);
    file->SendIndexInfo(commbuffer);
  } else {
    commbuffer->WriteRet(COMMAND_FAILED);
  }
  db->AutoCommitStart();
}

void tDBServer::ROP_CREATEINDEX() { CreateIndexRequest(false); }

void tDBServer::ROP_CREATEVINDEX() { CreateIndexRequest(true); }

// An empty index name asks for the removal of all indexes of the table; otherwise the one named is
// dropped.
void tDBServer::ROP_DELETEINDEX() {
  tAutoDDLTrace ddlTrace(this);
  tString table, index;
  ReadText(table);
  ReadText(index);
  if (RequestShort()) return;
  commbuffer->Reset();
  msboolean ok;
  if (index.Len()) {
    // Builds the single text that DropOneIndex splits again: "ORDERS" and "ORD1" become
    // "ORDERS|ORD1".
    tString text(table);
    text << "|" << index;
    ok = DropOneIndex(text.Str());
  } else {
    ok = DropAllIndexes(table.Str());
  }
  commbuffer->WriteRet(ok ? 0 : COMMAND_FAILED);
}

msboolean tDBServer::DropOneIndex(const char* text) {
  const char* routine = "tDBServer::DropOneIndex";
  if (!pDbConnection) return false;
  tDBConnection* db = pDbConnection;
  tString all(text ? text : "");
  const int bar = all.Pos('|');
  // For "ORDERS|ORD1" the bar is at position 6, so the table is the first 6 characters and the
  // index starts at 7. A text without a bar is refused rather than taken as "all indexes".
  if (bar < 0) {
    tString t;
    t.sprintf(msTr("Index not specified on DropIndex [%s]\n"), all.Str());
    PushError(COMMAND_FAILED, routine, t.Str());
    return false;
  }
  tString table = all.Copy(0, bar), index = all.Copy(bar + 1);
  if (!db->CheckSqlName(table.Str(), routine)) return false;
  requests::tTableNameLock lock(sDbEnvironment.Str(), table.Str());
  msboolean ok;
  // The kind decides the means: a virtual index loses its catalogue rows, a physical one needs DDL
  // and must first be shown to belong to this table.
  if (db->IsVirtualIndex(index.Str(), table.Str())) {
    ok = DeleteVirtualRows(db, table.Str(), index.Str(), routine);
  } else {
    // Most databases' DROP INDEX names no table: an index of that name on
    // another table must stay.
    if (!db->CheckSqlName(index.Str(), routine)) return false;
    if (!OwnsIndex(db, table.Str(), index.Str(), sDbEnvironment.Str())) {
      tString t;
      t.sprintf(msTr("Index [%s] not found on table [%s].\n"), index.Str(), table.Str());
      PushError(COMMAND_FAILED, routine, t.Str());
      return false;
    }
    ok = DropPhysicalIndex(db, table.Str(), index.Str(), routine);
  }
  if (!ok) return false;
  // The cached definition still lists the dropped index until it is refreshed. A failed refresh
  // also gives false, so false does not prove that the index is still there.
  return db->RefreshCacheTableDef(table.Str()) == 0;
}

msboolean tDBServer::DropAllIndexes(const char* table) {
  const char* routine = "tDBServer::DropAllIndexes";
  if (!pDbConnection) return false;
  tDBConnection* db = pDbConnection;
  if (!db->CheckSqlName(table, routine)) return false;
  requests::tTableNameLock lock(sDbEnvironment.Str(), table);
  tDefCopy def{db, db->GetCacheTableDef(table, sDbEnvironment.Str(), true)};
  if (!def.def) return false;
  DeleteVirtualRows(db, def.def->TableName(), nullptr, routine);
  msboolean ok = true;
  // The definition is read once before the loop and serves as the list of names while the indexes
  // go. The first failed drop ends the loop; indexes dropped before it stay dropped.
  for (msint i = 0; ok && i < def.def->IndexCount(); ++i) {
    tIndexDefinition* index = def.def->GetIndexDef(i);
    if (!index->isVirtual()) ok = DropPhysicalIndex(db, table, index->IndexName(), routine);
  }
  // Runs even after a failed drop, since some indexes may already be gone and the cache must
  // follow the database.
  if (db->RefreshCacheTableDef(table) != 0) ok = false;
  return ok;
}

// Appends entries of name, kind and columns, parted by semicolons, such as
// "ORD1,V,ID;ORD2,R,DAY,NAME", where V is virtual and R is not. Text already in the list is kept
// and gets a semicolon before the first new entry.
void tDBServer::ListAllIndexes(const char* table, tString& list) {
  if (!pDbConnection) return;
  tDefCopy def{pDbConnection, pDbConnection->GetCacheTableDef(table, sDbEnvironment.Str(), true)};
  if (!def.def) return;
  for (msint i = 0; i < def.def->IndexCount(); ++i) {
    tIndexDefinition* index = def.def->GetIndexDef(i);
    if (list.Len()) list << ";";
    list << index->IndexName() << (index->isVirtual() ? ",V" : ",R");
    for (msint k = 0; k < index->Count(); ++k)
      if (tField* f = def.def->GetField(index->GetElement(k))) list << "," << f->Name();
  }
}

msboolean tDBServer::IsIndexReverse(const char* text) {
  const char* routine = "tDBServer::IsIndexReverse";
  if (!pDbConnection) return false;
  tString all(text ? text : "");
  const int dot = all.Pos('.');
  if (dot < 0) {
    tString t;
    t.sprintf(msTr("Index not specified on IsIndexReverse [%s]\n"), all.Str());
    PushError(COMMAND_FAILED, routine, t.Str());
    return false;
  }
  // "ORDERS.ORD1" has its dot at 6, giving table ORDERS and index ORD1.
  tString table = all.Copy(0, dot), index = all.Copy(dot + 1);
  requests::tTableNameLock lock(sDbEnvironment.Str(), table.Str());
  tDefCopy def{pDbConnection,
               pDbConnection->GetCacheTableDef(table.Str(), sDbEnvironment.Str(), true)};
  // An empty index name must stop here: the comparison below covers as many characters as the name
  // has, and zero characters match any index.
  if (!def.def || index.Len() == 0) return false;
  for (msint i = 0; i < def.def->IndexCount(); ++i) {
    tIndexDefinition* d = def.def->GetIndexDef(i);
    if (strncasecmp(d->IndexName(), index.Str(), size_t(index.Len())) == 0) return d->isReverse();
  }
  return false;
}

void tDBServer::GetUniqueKey(const char* table, tString& key) {
  // Cleared first, so a missing connection, definition or index leaves the caller with an empty
  // key.
  key = "";
  if (!pDbConnection) return;
  requests::tTableNameLock lock(sDbEnvironment.Str(), table);
  tDefCopy def{pDbConnection, pDbConnection->GetCacheTableDef(table, sDbEnvironment.Str(), true)};
  if (!def.def) return;
  // The key is found by naming convention: for table "orders" the index "orders_unq" is sought,
  // ignoring case.
  tString unique(table);
  unique << "_unq";
  for (msint i = 0; i < def.def->IndexCount(); ++i) {
    tIndexDefinition* d = def.def->GetIndexDef(i);
    if (strcasecmp(d->IndexName(), unique.Str()) != 0) continue;
    // The last column of the index is left out. Columns A, B and C give "A+B", and an index of one
    // column gives an empty key.
    for (msint k = 0; k + 1 < d->Count(); ++k) {
      if (tField* f = def.def->GetField(d->GetElement(k))) {
        if (k) key << "+";
        key << f->Name();
      }
    }
    return;
  }
}

void tDBServer::ROP_UNIQUE() {
  const char* routine = "tDBServer::ROP_UNIQUE";
  tString table, key;
  ReadText(table);
  ReadText(key);
  if (RequestShort()) return;
  commbuffer->Reset();
  tDBConnection* db = pDbConnection;
  // Each format passed in must hold exactly one %s, which takes the table name; translations have
  // to keep it.
  auto refuse = [&](msint16 code, const char* format) {
    tString t;
    t.sprintf(format, table.Str());
    PushError(code, routine, t.Str());
    commbuffer->WriteRet(code);
  };
  requests::tTableNameLock lock(sDbEnvironment.Str(), table.Str());
  tDefCopy def{db, db->GetCacheTableDef(table.Str(), sDbEnvironment.Str(), false)};
  if (!def.def) {
    refuse(UNKNOWN_FILE, msTr("OP_UNIQUE - Table %s - Unknown File.\n"));
    return;
  }
  if (def.def->isView()) {
    refuse(COMMAND_FAILED, msTr("OP_UNIQUE - Invalid operation on VIEW %s\n"));
    return;
  }
  tGenericFile* open = nullptr;
  // Looks through the session's own slots, where entries can be null, and stops at the first
  // non-query file on this table. The name comes from the definition, not from the request.
  for (msint i = 0; i < Count() && !open; ++i) {
    tGenericFile* f = Get(i);
    if (f && !f->IsQuery() && strcasecmp(f->TableName(), def.def->TableName()) == 0) open = f;
  }
  if (!open) {
    refuse(NOT_OPENED, msTr("OP_UNIQUE - Table %s - File NOT OPENED.\n"));
    return;
  }
  if (db->bDDLExclusive && !open->IsExclusive()) {
    refuse(EXCLUSIVE_REQUIRED, msTr("OP_UNIQUE - Table %s - File is in use by another process.\n"));
    return;
  }
  msint16 rc = db->UniqueKey(def.def->TableName(), key.Str());
  // The refresh follows whatever UniqueKey returned, so the cached definition is renewed after a
  // failure as well.
  const msint16 refresh = db->RefreshCacheTableDef(def.def->TableName());
  // The first error wins: a refresh error is reported when UniqueKey gave 0, but never replaces an
  // error of UniqueKey itself. The mirror is reset after a successful refresh.
  if (refresh == 0)
    open->ResetMirror();
  else if (rc == 0)
    rc = refresh;
  commbuffer->WriteRet(rc);
}
