// Catalogue, view and structure requests: can-open, is-view, views over a
// table, view creation, structure, materialisation and rename, and a
// table's columns with their database types.
#include <strings.h>

#include <cstring>
#include <string>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/requests/requestutil.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// One column of the structure reply.
struct DBColumn {
  tString sColName, sTypeName;
  msboolean bIsNull = false;
  // uSize starts as the field's length and is replaced for type M on ordinary tables; uPrecision
  // takes the field's Dec().
  msuint uSize = 0, uPrecision = 0;
  char sDurnicType = ' ';
};

const char* Found(bool b) { return b ? "TRUE" : "FALSE"; }

tString Code(msint16 rc) {
  tString t;
  t.sprintf("%d", int(rc));
  return t;
}

}  // namespace

// Answers 0 when the table, and the index if one is named, can be found, otherwise UNKNOWN_FILE.
// Both texts must be read before RequestReady, which resets the buffer they come from.
void tDBServer::ROP_CANOPEN() {
  tString table, index;
  ReadText(table);
  ReadText(index);
  if (!RequestReady()) return;
  const msboolean traced = IsTraced();
  if (traced) {
    sTraceMsg += "-- ROP_CANOPEN ";
    if (table.Len()) sTraceMsg << msTr("Table ") << table;
    if (index.Len()) sTraceMsg << msTr(" Index ") << index;
  }
  bool found = false;
  // A temporary name is looked up without its first character, and its definition is fetched only
  // if GetTempSGDBTableName accepts the rest. An empty index name asks about the table alone.
  if (pDbConnection->isTempTableName(table)) {
    tString name = table.Copy(1);
    tTableDefinition* def = pDbConnection->GetTempSGDBTableName(name) ? GetTempTableDef(name.Str()) : nullptr;
    if (def && index.Len() == 0) found = true;
    // The requested name has only to begin the stored one: ITEM matches an index stored as
    // ITEM_57. For ordinary tables, below, the whole name must match.
    for (int i = 0; def && index.Len() && !found && i < def->IndexCount(); ++i)
      found = strncasecmp(def->GetIndexDef(i)->IndexName(), index.Str(), size_t(index.Len())) == 0;
  } else if (IsSqlIdentifier(table.Str())) {
    // The lock lives to the end of this branch, so the cache look-up and the index checks that use
    // the definition run under it. A name that is no SQL identifier never gets here and is
    // answered as not found.
    requests::tTableNameLock tableLock(sDbEnvironment.Str(), table.Str());
    // With no cached definition, CanOpen decides on table and index together; with one, the table
    // is known to exist and just the index remains to be checked.
    tTableDefinition* def = pDbConnection->GetCacheTableDef(table.Str(), sDbEnvironment.Str(), false);
    if (!def)
      found = pDbConnection->CanOpen(table.Str(), index.Str());
    else if (index.Len() == 0)
      found = true;
    for (int i = 0; def && index.Len() && !found && i < def->IndexCount(); ++i)
      found = strcasecmp(def->GetIndexDef(i)->IndexName(), index.Str()) == 0;
    // A virtual index counts only for its own table.
    if (index.Len() && !found) found = pDbConnection->IsVirtualIndex(index.Str(), table.Str());
  }
  if (traced) sTraceMsg << msTr(" return ") << Found(found);
  commbuffer->WriteRet(found ? 0 : UNKNOWN_FILE);
}

// UNKNOWN_FILE here means that the name is not a view; an ordinary table gets the same answer as a
// name that does not exist.
void tDBServer::ROP_ISVIEW() {
  tString name;
  ReadText(name);
  if (!RequestReady()) return;
  const msboolean traced = IsTraced();
  if (traced) {
    sTraceMsg += "-- ROP_ISVIEW ";
    if (name.Len()) sTraceMsg << msTr("Object ") << name;
  }
  const bool view = pDbConnection->isView(name.Str());
  if (traced) sTraceMsg << msTr(" return ") << Found(view);
  commbuffer->WriteRet(view ? 0 : UNKNOWN_FILE);
}

// Unlike the requests that go through RequestReady and then use the connection directly, this one
// tests the connection itself, so without one the client still gets a complete reply: an empty
// list and 0.
void tDBServer::ROP_HASVIEW() {
  tString name;
  ReadText(name);
  if (RequestShort()) return;
  commbuffer->Reset();
  if (IsTraced()) sTraceMsg << "-- ROP_HASVIEW " << msTr("Table ") << name;
  tString list;
  msint16 has = 0;
  tStringList views;
  // The null test must come first, as the other two calls use the connection. A name that is
  // itself a view is reported as having none.
  if (pDbConnection && !pDbConnection->isView(name.Str()) &&
      pDbConnection->TableHasView(name.Str(), views)) {
    // The comma goes before each name but the first, so two views arrive as V1,V2.
    for (int i = 0; i < views.GetCount(); ++i) list << (i ? "," : "") << views.GetString(i);
    has = 1;
  }
  // The clients read the names before the code.
  commbuffer->WriteString(list);
  commbuffer->WriteInt16(has);
}

// Call this after the last ReadText: the reset prepares the same buffer for the reply and drops
// what was not yet read. On false the handler must return at once and write nothing.
msboolean tDBServer::RequestReady() {
  if (RequestShort()) return false;
  commbuffer->Reset();
  return true;
}

void tDBServer::ROP_VIEWONE() {
  tString view, table;
  ReadText(view);
  ReadText(table);
  if (!RequestReady()) return;
  const msboolean traced = IsTraced();
  if (traced) sTraceMsg << "-- ROP_VIEWONE " << msTr("View ") << view << msTr("Table ") << table;
  // The view is created between AutoCommitEnd and AutoCommitStart. A return added between them
  // would leave the second call out, so the result is kept in rc and reported afterwards.
  pDbConnection->AutoCommitEnd();
  pDbConnection->ClearError();
  const msint16 rc = pDbConnection->ViewOne(view.Str(), table.Str());
  pDbConnection->AutoCommitStart();
  if (traced) sTraceMsg << msTr(" return ") << Code(rc);
  commbuffer->WriteRet(rc);
}

void tDBServer::ROP_VIEWMULTI() {
  tString view, tables, fields;
  ReadText(view);
  ReadText(tables);
  ReadText(fields);
  if (!RequestReady()) return;
  const msboolean traced = IsTraced();
  if (traced)
    sTraceMsg << "-- ROP_VIEWMULTI " << msTr("View ") << view << msTr("Table ") << tables
              << msTr("Fields ") << fields;
  pDbConnection->AutoCommitEnd();
  pDbConnection->ClearError();
  // The table and field lists are handed on as the client sent them, one text each, without being
  // split here.
  const msint16 rc = pDbConnection->ViewMulti(view.Str(), tables.Str(), fields.Str());
  pDbConnection->AutoCommitStart();
  if (traced) sTraceMsg << msTr(" return ") << Code(rc);
  commbuffer->WriteRet(rc);
}

// Both texts follow the code even when ViewStruct fails, so the reply has one shape whatever the
// result. The code comes first here, whereas ROP_HASVIEW sends its text first.
void tDBServer::ROP_VIEWSTRUCT() {
  tString view;
  ReadText(view);
  if (!RequestReady()) return;
  const msboolean traced = IsTraced();
  if (traced) sTraceMsg << "-- ROP_VIEWSTRUCT " << msTr("View ") << view;
  tString tables, fields;
  const msint16 rc = pDbConnection->ViewStruct(view.Str(), tables, fields);
  if (traced) sTraceMsg << msTr(" return ") << Code(rc);
  commbuffer->WriteRet(rc);
  commbuffer->WriteString(tables);
  commbuffer->WriteString(fields);
}

void tDBServer::ROP_VIEW2DB() {
  tString view, table;
  ReadText(view);
  ReadText(table);
  if (!RequestReady()) return;
  const msboolean traced = IsTraced();
  if (traced) sTraceMsg << "-- ROP_VIEW2DB " << msTr("View ") << view << msTr("Table ") << table;
  const msint16 rc = pDbConnection->View2DB(view.Str(), table.Str());
  if (traced) sTraceMsg << msTr(" return ") << Code(rc);
  commbuffer->WriteRet(rc);
}

void tDBServer::ROP_VIEWRENAME() {
  tString view, renamed;
  ReadText(view);
  ReadText(renamed);
  if (!RequestReady()) return;
  const msboolean traced = IsTraced();
  if (traced)
    sTraceMsg << "-- ROP_VIEWRENAME " << msTr("View ") << view << msTr(" Rename To ") << renamed;
  // This value stands if CheckTransaction refuses, in which case ViewRename is not called and the
  // client gets COMMAND_FAILED.
  msint16 rc = COMMAND_FAILED;
  if (CheckTransaction("tDBServer::ROP_VIEWRENAME", view.Str()))
    rc = pDbConnection->ViewRename(view.Str(), renamed.Str());
  if (traced) sTraceMsg << msTr(" return ") << Code(rc);
  commbuffer->WriteRet(rc);
}

// The reply is a column count followed by the columns, with no return code. A table that cannot be
// found therefore shows up as a count of 0.
void tDBServer::ROP_STRUCT() {
  tString name;
  ReadText(name);
  if (RequestShort()) return;
  commbuffer->Reset();
  tTableDefinition* def = nullptr;
  bool temporary = false;
  if (pDbConnection && pDbConnection->isTempTableName(name)) {
    // Remembered because the size of an M field depends on it further down.
    temporary = true;
    tString converted = name.Copy(1);
    if (pDbConnection->GetTempSGDBTableName(converted)) def = GetTempTableDef(converted.Str());
  } else if (pDbConnection && IsSqlIdentifier(name.Str())) {
    def = pDbConnection->GetCacheTableDef(name.Str(), sDbEnvironment.Str(), true);
  }
  tAutoArray<DBColumn> columns;
  // The test of def comes first, so a missing definition leaves the array empty instead of being
  // dereferenced.
  for (int i = 0; def && i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    auto* c = new DBColumn;
    c->sColName = f->Name();
    c->sTypeName = f->GetDBType();
    c->bIsNull = f->IsAcceptNull();
    c->uSize = msuint(f->Len());
    // An M field of an ordinary table reports the string limit less 1024 instead of its own
    // length; in a temporary table it keeps the length from its definition.
    if (!temporary && f->Type() == 'M') c->uSize = msuint(glbMaxStringSize - 1024);
    c->uPrecision = msuint(f->Dec());
    // Type R goes out as N; the other types are sent unchanged.
    c->sDurnicType = f->Type() == 'R' ? 'N' : f->Type();
    columns.Add(c);
  }
  // The first eight characters are compared as text, which orders digit strings of equal length
  // like numbers. A build equal to the literal counts as old; it takes a greater one to get the
  // type byte.
  const bool typed = std::strncmp(sClientAPIBuild.Copy(0, 8).Str(), "20171117", 8) > 0;
  commbuffer->WriteUInt(msuint(columns.Count()));
  for (int i = 0; i < columns.Count(); ++i) {
    DBColumn* c = columns.Get(i);
    commbuffer->WriteString(c->sColName);
    commbuffer->WriteString(c->sTypeName);
    commbuffer->WriteByte(c->bIsNull ? 1 : 0);
    commbuffer->WriteUInt(c->uSize);
    commbuffer->WriteUInt(c->uPrecision);
    // A client that does not expect this byte would take it for the start of the next column's
    // name, so the order and number of these writes must match what each client build reads.
    if (typed) commbuffer->WriteByte(msbyte(c->sDurnicType));
  }
}
