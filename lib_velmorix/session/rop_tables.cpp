// Table open and close: table ids, open registration with the lock engine,
// the driver's cursor made through the connection's factory.
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/stringlist.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// Attaches a new cursor to its slot and writes the success reply.
void PlaceCursor(tDBServer* server, tCommBuffer* buf, tGenericFile* file, msint16 id,
                 msboolean readOnly, msboolean exclusive) {
  // The server is set before Init runs. Init gets the buffer only after the return code and the id
  // are in it, so whatever it adds to the reply comes behind them.
  file->SetDBServer(server);
  buf->Reset();
  buf->WriteRet(0);
  buf->WriteInt16(id);
  file->Init(buf, id);
  file->SetReadOnly(readOnly);
  // Only ISAM cursors know the exclusive mode; for other cursor types the cast gives null and the
  // flag is dropped.
  if (auto* isam = dynamic_cast<tISAMFile*>(file)) isam->SetExclusive(exclusive);
  if (server->GetDBProperties()) server->GetDBProperties()->OpenTable();
  // Table ids count from 1 and slots from 0, so id 3 lies in slot 2. An id of 0 or less must never
  // get here.
  server->Put(id - 1, file);
}

}  // namespace

// Opens a table in stages: catalog name, temporary table, then ordinary table. An ordinary table
// has its definition checked, is registered with the lock engine, gets an id and a cursor, and is
// placed in its slot. Each failure replies with a code and returns before a slot is filled.
void tDBServer::ROP_OPEN() {
  if (pDbConnection) pDbConnection->ClearError();
  tString name;
  msbyte readOnlyByte = 0, exclusiveByte = 0;
  ReadText(name);
  commbuffer->ReadByte(readOnlyByte);
  commbuffer->ReadByte(exclusiveByte);
  if (RequestShort()) return;
  commbuffer->Reset();
  msboolean readOnly = readOnlyByte != 0;
  const msboolean exclusive = exclusiveByte != 0;
  const msboolean traced = IsTraced();
  if (traced) {
    sTraceMsg += "-- Open File ";
    sTraceMsg += sDbEnvironment;
    sTraceMsg += "|";
    sTraceMsg += name;
    if (readOnly) sTraceMsg += " [READONLY]";
    sTraceMsg += exclusive ? " [EXCLUSIVE]" : " [SHARED]";
  }
  // ZIX_FILES is no real table: the name opens the list of tables as a query cursor. Joins
  // announced for this open are dropped, or the next open would take them over.
  if (name == "ZIX_FILES") {
    Catalog();
    pDbConnection->FreeJoinList();
    return;
  }
  if (!pDbConnection->bAcceptIsam) {
    pDbConnection->FreeJoinList();
    PushError(COMMAND_FAILED, "tDBServer::ROP_OPEN",
              msTr("OpenFile only supported when ISAM support is ENABLED.\n"));
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  ResyncOwnerInfo();

  if (pDbConnection->isTempTableName(name)) {
    if (traced) sTraceMsg += " [TEMP]";
    tString tempName = name.Copy(1);
    if (!pDbConnection->GetTempSGDBTableName(tempName)) {
      PushError(COMMAND_FAILED, "tDBServer::ROP_OPEN", msTr("[ERROR] Native Temporary file not supported.\n"));
      commbuffer->WriteRet(COMMAND_FAILED);
      return;
    }
    tTableDefinition* def = GetTempTableDef(tempName.Str());
    if (!def) {
      tString text;
      text.sprintf(msTr("[ERROR] Temporary file definition [%s] not found.\n"), tempName.Str());
      PushError(COMMAND_FAILED, "tDBServer::ROP_OPEN", text.Str());
      commbuffer->WriteRet(COMMAND_FAILED);
      return;
    }
    const msint16 id = GetTableId();
    // A database with global temporary tables can reach them from the session's main connection.
    // For others the cursor must use the separate temporary connection.
    tDBConnection* conn =
        pDbConnection->Dialect().globalTempTables ? pDbConnection : GetTmpDBConn();
    // Without a free id no cursor is made, so there is nothing to delete on the failure path.
    tGenericFile* file = id > 0 ? conn->GetISAMFile(commbuffer, def, dbserver_threadid) : nullptr;
    if (!file) {
      PushError(COMMAND_FAILED, "tDBServer::ROP_OPEN", msTr("No free table id or no table cursor.\n"));
      commbuffer->WriteRet(COMMAND_FAILED);
      return;
    }
    // A temporary table opens as exclusive whatever the client asked for. It also skips the named
    // lock, the view checks and the lock engine registration below.
    PlaceCursor(this, commbuffer, file, id, readOnly, true);
    return;
  }

  // Overrides the client's wish. It must come before the view check, which lets read-only opens
  // pass.
  if (pDbConnection->bDataReadOnly) {
    readOnly = true;
    if (traced) sTraceMsg += " [FORCED_READONLY]";
  }
  // Holds a lock on environment and table name while the definition is fetched and the table
  // registered. guardEnd releases it on every return below; without a lock object the guard is
  // null, and deleting null does nothing.
  tNamedLock* locks = theZIXGlobals->GetGlbLock();
  tNamedLockGuard* guard = locks ? new tNamedLockGuard(locks, sDbEnvironment.Str(), name.Str()) : nullptr;
  struct tGuardEnd {
    tNamedLockGuard* g;
    ~tGuardEnd() { delete g; }
  } guardEnd{guard};

  if (name.Pos("_BKP") > 0) {
    tString text;
    text.sprintf(msTr("Table [%s] has reserved file suffix. Avoid use _BKP table name suffix.\n"), name.Str());
    pDbConnection->ShowWarning("tDBServer::ROP_OPEN", text.Str());
  }
  const msboolean sharedTemp = tDBConnection::isSharedTempTable(name.Str());
  tTableDefinition* def = pDbConnection->GetCacheTableDef(name.Str(), sDbEnvironment.Str(), !sharedTemp);
  if (!def) {
    tString text;
    text.sprintf(msTr("Failed to obtain Table Definition for table %s"), name.Str());
    pDbConnection->FreeJoinList();
    PushError(COMMAND_FAILED, "tDBServer::ROP_OPEN", text.Str());
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  // A view has to pass ViewTest, and its nonzero code goes to the client as it is. The check for
  // dependent views applies only to a real table opened for writing.
  if (def->isView()) {
    const msint16 rc = pDbConnection->ViewTest(name.Str());
    if (rc != 0) {
      commbuffer->WriteRet(rc);
      return;
    }
  } else if (!readOnly) {
    // A table that views read opens for reading only.
    tStringList views;
    if (pDbConnection->TableHasView(name.Str(), views)) {
      tString text;
      text.sprintf(msTr("OPEN ERROR : TABLE %s REFERENCED IN VIEW(s) "), name.Str());
      // Only names after the first get a comma in front, so views V1 and V2 give "V1,V2".
      for (int i = 0; i < views.GetCount(); ++i) text << (i ? "," : "") << views.GetString(i);
      PushError(COMMAND_FAILED, "tDBServer::ROP_OPEN", text.Str());
      commbuffer->WriteRet(COMMAND_FAILED);
      return;
    }
  }
  tRecordLockEngine* engine = GetRecordLockEngine();
  // The engine refuses when this open conflicts with the ones it already holds, and the client
  // gets FILE_IN_USE. Nothing was registered then, so withdraw is not needed yet.
  if (engine && !engine->SetOpen(dbserver_threadid, def->Hash(), def->FullName(), exclusive, 0)) {
    pDbConnection->FreeJoinList();
    commbuffer->WriteRet(FILE_IN_USE);
    return;
  }
  // A failed cache notification only prints a warning; the open goes on without it.
  if (engine && bDBClientCache && iCacheLocation > 0 &&
      !engine->SetCacheNotify(dbserver_threadid, def->Hash(), def->FullName(), iCacheLocation, 0)) {
    tString text;
    text.sprintf(msTr("Failed to Set Cache Notify to [%s] Location [%i]\n"), def->FullName(), iCacheLocation);
    msprintf("[WARN] %s", text.Str());
  }
  // From here on a failure withdraws the open registration at once.
  auto withdraw = [&](msint16 code) {
    if (engine) engine->SetClose(dbserver_threadid, def->Hash(), def->FullName(), 0);
    // The buffer was handed to GetISAMFile and may hold something by now, so it is emptied before
    // the failure code is written.
    commbuffer->Reset();
    commbuffer->WriteRet(code);
  };
  const msint16 id = GetTableId();
  if (id <= 0) {
    PushError(COMMAND_FAILED, "tDBServer::ROP_OPEN", msTr("All table ids of the session are in use.\n"));
    withdraw(COMMAND_FAILED);
    return;
  }
  tDBConnection* conn = pDbConnection;
  // A shared temporary table takes its definition from the main connection, but its cursor works
  // on the temporary one, which has to exist before GetTmpDBConn is used.
  if (sharedTemp) {
    const msint16 rc = CreateTempDBConn();
    if (rc != 0) {
      withdraw(rc);
      return;
    }
    conn = GetTmpDBConn();
  }
  tGenericFile* file = conn->GetISAMFile(commbuffer, def, dbserver_threadid);
  if (!file) {
    PushError(COMMAND_FAILED, "tDBServer::ROP_OPEN", msTr("The database driver has no table cursor.\n"));
    withdraw(COMMAND_FAILED);
    return;
  }
  // The joins announced for this open go with its cursor.
  if (tAutoArray<tJoinInfo>* joins = pDbConnection->TakeJoinList()) file->SetJoinList(joins);
  // From here the cursor belongs to its slot, and it is ended through ROP_CLOSE.
  PlaceCursor(this, commbuffer, file, id, readOnly, exclusive);
}

// Runs the driver's catalog query and gives its result a table id, so the client reads the list of
// tables like an opened table. An empty query text means that the driver offers no catalog.
void tDBServer::Catalog() {
  tString query;
  pDbConnection->GetCatalog(query);
  commbuffer->Reset();
  if (query.Len() == 0) {
    PushError(COMMAND_FAILED, "tDBServer::Catalog", msTr("Catalog not supported"));
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  tQueryFile* file = pDbConnection->GetQueryFile(commbuffer, dbserver_threadid, query, nullptr);
  if (!file) {
    commbuffer->Reset();
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  file->SetDBServer(this);
  const msint16 id = GetTableId();
  if (id <= 0) {
    // The cursor is not in a slot yet, so no one else would free it.
    delete file;
    PushError(COMMAND_FAILED, "tDBServer::Catalog", msTr("All table ids of the session are in use.\n"));
    commbuffer->Reset();
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  // Whatever the database calls it, the table name is the column FNAMF1.
  if (file->TableDef() && file->TableDef()->FieldCount() > 0)
    file->TableDef()->GetField(0)->SetName("FNAMF1");
  // The buffer went through GetQueryFile, so it is emptied before the reply starts. As in
  // PlaceCursor, the return code and id must precede whatever Init adds.
  commbuffer->Reset();
  commbuffer->WriteRet(0);
  commbuffer->WriteInt16(id);
  file->Init(commbuffer, id);
  Put(id - 1, file);
  if (pDbProperties) pDbProperties->OpenTable();
}

void tDBServer::ROP_CLOSE() {
  const msint16 id = fCursorId;
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  if (IsTraced()) {
    if (file->IsQuery()) {
      sTraceMsg += file->IsPrepared() ? "-- Close Prepared Query File ID " : "-- Close Query File ID ";
      sTraceMsg += itostrz(id);
    } else {
      sTraceMsg += "-- Close File ";
      sTraceMsg += file->TableDef() ? file->TableDef()->FullName() : file->TableName();
      sTraceMsg += " ID  ";
      sTraceMsg += itostrz(id);
    }
  }
  // A prepared query is closed but keeps its slot and id, so it can be run again under the same
  // id. Other cursors give up their slot through CloseSlot, and the id becomes free.
  if (file->IsQuery() && file->IsPrepared()) {
    file->Close();
    commbuffer->WriteRet(0);
    return;
  }
  CloseSlot(id - 1, true);
  if (pDbProperties) pDbProperties->CloseTable();
  commbuffer->WriteRet(0);
}

// Closes a prepared query and leaves its slot filled. For any other cursor it changes nothing and
// still answers 0, so ROP_CLOSE is needed to end those.
void tDBServer::ROP_JUSTCLOSE() {
  const msint16 id = fCursorId;
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  if (IsTraced()) {
    sTraceMsg += "-- Close Prepared Query File ID ";
    sTraceMsg += itostrz(id);
  }
  if (file->IsQuery() && file->IsPrepared()) {
    file->Close();
    if (pDbProperties) pDbProperties->CloseTable();
  }
  commbuffer->WriteRet(0);
}

// The text is read and thrown away to keep to the request's form, and the answer is always 0.
void tDBServer::ROP_SETDUMMY() {
  tString ignored;
  ReadText(ignored);
  commbuffer->Reset();
  if (IsTraced()) sTraceMsg += "-- Set Dummy Mode OBSOLETE and IGNORED";
  commbuffer->WriteRet(0);
}
