// Requests 6, 37, 26 and 25 on a whole table: drop (tables, views and the
// session's temporary tables), refresh of the definition or record count,
// clear, and pack of the rows marked deleted.
#include <strings.h>

#include <cstring>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/controltables.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/genericfile.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/requests/requestutil.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {
const char* const kDeleteRoutine = "tDBServer::ROP_DELETEFILE";
const char* const kRefreshRoutine = "tDBServer::ROP_REFRESHFILE";
}  // namespace

// The name of a table request: the server pastes it into statements of its own.
msboolean tDBServer::CheckTableName(const tString& name, const char* routine) {
  // The refusal is pushed as an error but no reply is written: the caller still has to answer with
  // a failure code.
  if (IsSqlIdentifier(name.Str())) return true;
  tString t;
  t.sprintf(msTr("[ERROR] Invalid table name [%s].\n"), name.Str());
  PushError(COMMAND_FAILED, routine, t.Str());
  return false;
}

// Returns the answer code and leaves the reply to the caller. The steps run in a fixed order: the
// name is converted and checked, open cursors are looked for, the definition is forgotten, and
// then the table is dropped or its drop is put off to the end of the transaction.
msint16 tDBServer::DropTempTable(const tString& name) {
  tString dbName = name.Copy(1);
  msint16 rc = 0;
  if (!pDbConnection->GetTempSGDBTableName(dbName)) {
    PushError(COMMAND_FAILED, kDeleteRoutine, msTr("[ERROR] Native Temporary file not supported.\n"));
    // The failure is kept in rc instead of returned at once, so that a traced session still logs
    // the attempt below. Every later step before the return tests rc.
    rc = COMMAND_FAILED;
  }
  if (IsTraceTempTables()) {
    tString t;
    t.sprintf(msTr("Deleting Temporary Table [%s] DBName [%s]\n"), name.Str(), dbName.Str());
    pDbConnection->ShowInfo(kDeleteRoutine, t.Str());
  }
  // The converted name is checked, not the client's, because it is the converted one that goes
  // into the statements.
  if (rc == 0 && !CheckTableName(dbName, kDeleteRoutine)) rc = COMMAND_FAILED;
  if (rc == 0) {
    for (int i = 0; i < Count(); ++i) {
      tGenericFile* f = Get(i);
      // A temporary table that one of this session's cursors still has open is not dropped. This
      // return comes before AutoCommitEnd, so there is no autocommit bracket to resume.
      if (f && f->IsTempFile() && std::strcmp(f->TableName(), dbName.Str()) == 0) {
        tString t;
        t.sprintf(msTr("TABLE STILL IN USE : FAILED TO DELETE Temporary Table %s"), dbName.Str());
        PushError(FILE_IN_USE, kDeleteRoutine, t.Str());
        return FILE_IN_USE;
      }
    }
  }
  if (rc != 0) return rc;
  DelTempCacheTableDef(dbName.Str());
  pDbConnection->AutoCommitEnd();
  pDbConnection->ClearError();
  // With global temporary tables the drop waits while the client's transaction is open: the name
  // is noted in aTempTablesInTran and the client is answered with 0. The definition has already
  // left the session, so the name is forgotten at once although the table still exists.
  if (pDbConnection->Dialect().globalTempTables && pDbConnection->InTransaction()) {
    aTempTablesInTran.AddString(dbName.Str());
    tString t;
    t.sprintf(msTr("Delete Temporary Table [%s] DBName [%s] INSIDE TRANSACTION POSTPONED TO END "
                   "TRANSACTION \n"),
              name.Str(), dbName.Str());
    pDbConnection->ShowWarning(kDeleteRoutine, t.Str());
    if (IsTraceTempTables()) pDbConnection->ShowInfo(kDeleteRoutine, t.Str());
  } else {
    tDBConnection* tmp = GetTmpDBConn();
    // A global temporary table is emptied through the main connection before the drop is tried on
    // the temporary one.
    if (pDbConnection->Dialect().globalTempTables)
      pDbConnection->ClearTable(dbName.Str(), true);
    if (!tmp->DropTempTable(dbName.Str(), kDeleteRoutine)) {
      rc = COMMAND_FAILED;
      // The error arose on the temporary connection, so it is copied to the main one unless both
      // are the same connection.
      if (tmp != pDbConnection) pDbConnection->SetErrorFromConn(tmp);
    } else {
      // The trigger and the sequence that number the records go only after the table itself has
      // been dropped; a failed drop leaves them in place.
      tmp->DropRecnoTrigger(dbName.Str(), kDeleteRoutine);
      tmp->DropTempRecnoSequence(dbName.Str(), kDeleteRoutine);
    }
  }
  pDbConnection->AutoCommitStart();
  return rc;
}

void tDBServer::ROP_DELETEFILE() {
  tAutoDDLTrace ddlTrace(this);
  tString name;
  ReadText(name);
  if (!RequestReady()) return;
  // Temporary names take their own path before the transaction check and the name lock, neither of
  // which applies to them.
  if (pDbConnection->isTempTableName(name)) {
    commbuffer->WriteRet(DropTempTable(name));
    return;
  }
  if (!CheckTableName(name, kDeleteRoutine) || !CheckTransaction(kDeleteRoutine, name.Str())) {
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  // Held until the method returns, so a create or a full refresh of the same name, which take the
  // same lock, cannot run between the drop and the removal of the cached definition.
  requests::tTableNameLock tableLock(sDbEnvironment.Str(), name.Str());
  msint16 rc = 0;
  tTableDefinition* def = pDbConnection->GetCacheTableDef(name.Str(), sDbEnvironment.Str(), true);
  tRecordLockEngine* engine = GetRecordLockEngine();
  msboolean registered = false;
  if (def && engine) {
    // Opening the table in the engine doubles as the test for use: it is refused while a cursor
    // holds the table. When it succeeds, the entry must be closed again below, whether or not the
    // drop works.
    registered = engine->SetOpen(DBSrvThreadID(), def->Hash(), def->FullName(), true, 0);
    if (!registered) {
      tString t;
      t.sprintf(msTr("DROP ERROR : TABLE %s STILL IN USE."), name.Str());
      PushError(COMMAND_FAILED, kDeleteRoutine, t.Str());
      rc = COMMAND_FAILED;
    }
  }
  // Without a definition the database itself is asked, since a view and a table are dropped by
  // different calls and only a table is tested for dependent views.
  const msboolean view = def ? def->isView() : pDbConnection->isView(name.Str());
  if (rc == 0 && !view) {
    tStringList views;
    if (pDbConnection->TableHasView(name.Str(), views)) {
      tString t;
      t.sprintf(msTr("DROP ERROR : TABLE %s STILL REFERENCED IN VIEW(s) "), name.Str());
      // The comma goes before each name but the first, so two views V1 and V2 read as V1,V2.
      for (int i = 0; i < views.GetCount(); ++i) t << (i ? "," : "") << views.GetString(i);
      PushError(COMMAND_FAILED, kDeleteRoutine, t.Str());
      rc = COMMAND_FAILED;
    }
  }
  // Once the database has dropped the object, everything kept beside it
  // goes as well, even when a later step fails and the reply is an error.
  msboolean gone = false;
  if (rc == 0) {
    pDbConnection->AutoCommitEnd();
    pDbConnection->ClearError();
    if (view) {
      gone = pDbConnection->DropView(name.Str());
      if (gone) pDbConnection->UnRegisterView(name.Str());
    } else {
      gone = pDbConnection->DropTable(name.Str(), kDeleteRoutine);
      // A failed Unregister turns the reply into an error but leaves gone true, so the clean-up
      // below and the removal from the cache still run for a table that no longer exists.
      if (gone && !pDbConnection->Unregister(name.Str(), false)) rc = COMMAND_FAILED;
    }
    if (!gone) {
      rc = COMMAND_FAILED;
    } else {
      // Its virtual indexes go once the table is gone: a refused drop keeps them.
      {
        tString env = ControlEnv(sDbEnvironment), table = name;
        // The query compares with UPPER(IDX_TABLE), so the bound name has to be in upper case too
        // or no row would match.
        table.Upper();
        tString q("DELETE FROM ");
        q << pDbConnection->GetOwner() << "ZIX_VIRTUALIDX WHERE IDX_ENV = ? AND UPPER(IDX_TABLE) = ?";
        tAutoArray<tBindParam> params;
        params.Add(new tBindParam('C', env.Str(), env.Len(), true));
        params.Add(new tBindParam('C', table.Str(), table.Len(), true));
        tAutoStatement st(pDbConnection->GetNewStatement());
        // The result is not tested: a failure here does not change the reply to the drop.
        if (st.get()) st->ExecuteWithParams(q.Str(), params, kDeleteRoutine, true, false);
      }
      pDbConnection->DropRecnoSequence(name.Str(), kDeleteRoutine);
      pDbConnection->DropRecnoTrigger(name.Str(), kDeleteRoutine);
      pDbConnection->DropStampTrigger(name.Str(), kDeleteRoutine);
    }
    // Pairs with AutoCommitEnd above and is reached whether the drop worked or not.
    pDbConnection->AutoCommitStart();
  }
  // registered is true only if both def and engine exist, so neither needs testing here. This
  // block reads def and therefore stands before the definition is taken out of the cache.
  if (registered) {
    engine->SetClose(DBSrvThreadID(), def->Hash(), def->FullName(), 0);
    if (gone) engine->SetRecCount(def->Hash(), def->FullName(), 0);
  }
  if (gone && def && !pDbConnection->DelCacheTableDef(name.Str(), sDbEnvironment.Str())) {
    tString t;
    t.sprintf(msTr("[ERROR] Table %s : Unable to delete cached structure.\n"), name.Str());
    PushError(COMMAND_FAILED, kDeleteRoutine, t.Str());
    rc = COMMAND_FAILED;
  }
  commbuffer->WriteRet(rc);
}

// Takes one of three paths: a temporary table gets its cursor's last record number renewed, a
// shared temporary table or a soft refresh gets the engine's count renewed, and any other table
// has its definition read again and exchanged in the cache.
void tDBServer::ROP_REFRESHFILE() {
  tString name;
  ReadText(name);
  if (!RequestReady()) return;
  const msboolean traced = IsTraced();
  // Name and code are both passed as text, so formats given to it need two %s. The name is
  // captured by reference: a temporary name converted below is traced in its converted form.
  auto trace = [&](const char* format, msint16 rc) {
    if (!traced) return;
    tString t, code;
    code.sprintf("%d", int(rc));
    t.sprintf(format, name.Str(), code.Str());
    sTraceMsg += t;
  };
  // A temporary table of this session: only its open cursor's last number.
  if (GetTempTableDef(name.Str()) || pDbConnection->isTempTableName(name)) {
    if (!GetTempTableDef(name.Str())) {
      tString converted = name.Copy(1);
      pDbConnection->GetTempSGDBTableName(converted);
      name = converted;
    }
    for (int i = 0; i < Count(); ++i) {
      tGenericFile* f = Get(i);
      if (!f || !f->IsTempFile() || strcasecmp(f->TableName(), name.Str()) != 0) continue;
      // This path does not go through CheckTableName, so the name is tested here; one that is no
      // identifier gives -1, which leaves the cursor's number as it was.
      const msint64 count =
          IsSqlIdentifier(name.Str()) ? f->dbConn()->GetRecCount(name.Str(), true) : -1;
      if (count >= 0) f->SetLastRec(count);
      break;
    }
    trace(msTr("-- Refresh File Definition - %s Return %s"), 0);
    // The answer is 0 even if no cursor has the table open, as there is then nothing to renew.
    commbuffer->WriteRet(0);
    return;
  }
  if (!CheckTableName(name, kRefreshRoutine)) {
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  tRecordLockEngine* engine = GetRecordLockEngine();
  const msboolean shared = tDBConnection::isSharedTempTable(name.Str());
  // Shared temporary tables come this way even when soft refresh is off, so their definition is
  // not read again from the database.
  if (isSoftRefresh || shared) {
    msint16 rc = 0;
    tTableDefinition* def = pDbConnection->FindCacheTableDef(name.Str(), sDbEnvironment.Str());
    if (def) {
      const msint64 count = pDbConnection->GetRecCount(name.Str(), false);
      // A negative count is a failed one and must not replace the engine's number.
      if (count >= 0 && engine) engine->SetRecCount(def->Hash(), def->FullName(), count);
      if (shared) {
        def->KeepAlive();
        pDbConnection->RefreshCacheTableDef(def, sDbEnvironment.Str());
      }
    } else {
      tString t;
      t.sprintf(msTr("File %s not found for ZQREFRESH"), name.Str());
      pDbConnection->ShowWarning(kRefreshRoutine, t.Str());
      rc = UNKNOWN_FILE;
    }
    trace(msTr("-- SOFT Refresh File Definition - %s Return %s"), rc);
    commbuffer->WriteRet(rc);
    return;
  }
  tString holder;
  // While another holder is altering the table its definition may be half changed, so the client
  // is told it is in use and the cached definition stays.
  if (engine && engine->IsVirtualLock(engine->GetAlterLockName(name.Str()).Str(), 0,
                                      sDbEnvironment.Str(), holder)) {
    if (traced) {
      tString t;
      t.sprintf(msTr("-- Unable to Refresh Definition of %s - File is being altered by %s"),
                name.Str(), holder.Str());
      sTraceMsg += t;
      pDbConnection->ShowWarning(kRefreshRoutine, t.Str());
    }
    commbuffer->WriteRet(FILE_IN_USE);
    return;
  }
  tString status;
  if (IsDDLTransaction(status)) {
    if (traced) {
      tString t, code;
      code.sprintf("%d", int(FILE_IN_USE));
      t.sprintf(msTr("-- Unable to Refresh File Definition of %s - DDL Transaction Active - "
                     "Return %s"),
                name.Str(), code.Str());
      sTraceMsg += t;
      pDbConnection->ShowWarning(kRefreshRoutine, t.Str());
    }
    commbuffer->WriteRet(FILE_IN_USE);
    return;
  }
  requests::tTableNameLock tableLock(sDbEnvironment.Str(), name.Str());
  // This is only a warning; the refresh goes on.
  if (name.Pos("_BKP") > 0) {
    tString t;
    t.sprintf(msTr("Table [%s] has reserved file suffix. Avoid use _BKP table name suffix.\n"),
              name.Str());
    pDbConnection->ShowWarning(kRefreshRoutine, t.Str());
  }
  tTableDefinition* cached = pDbConnection->FindCacheTableDef(name.Str(), sDbEnvironment.Str());
  tTableDefinition* fresh = pDbConnection->NewCacheTableDef(name.Str(), sDbEnvironment.Str());
  msint16 rc = 0;
  // With an entry already cached, fresh serves as the source for renewing it and is deleted here.
  // Without one, fresh itself goes into the cache and must not be deleted.
  if (fresh && cached) {
    pDbConnection->RefreshCacheTableDef(fresh, sDbEnvironment.Str());
    delete fresh;
  } else if (fresh) {
    pDbConnection->AddCacheTableDef(fresh, sDbEnvironment.Str());
  } else {
    // A table that can no longer be described loses its old entry as well, so later requests do
    // not work from an outdated definition.
    if (cached) pDbConnection->DelCacheTableDef(name.Str(), sDbEnvironment.Str());
    rc = COMMAND_FAILED;
  }
  trace(msTr("-- Refresh File Definition - %s Return %s"), rc);
  commbuffer->WriteRet(rc);
}

void tDBServer::ROP_CLEAR() {
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  pDbConnection->AutoCommitEnd();
  const msboolean ok = file->Zap();
  // Comes before the result is tested, so that a failed Zap also resumes autocommit.
  pDbConnection->AutoCommitStart();
  if (!ok) {
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  // The cursor is repositioned after the rows have gone and before its flags are sent, so that the
  // flags describe the emptied table.
  file->GoTop();
  tTableDefinition* def = file->TableDef();
  // A temporary table has no count in the engine; for other tables it restarts at 0.
  if (!file->IsTempFile() && def)
    if (tRecordLockEngine* engine = GetRecordLockEngine())
      engine->SetRecCount(def->Hash(), def->FullName(), 0);
  // The return code goes first and the cursor's flags follow it; a failed clear sends the code
  // alone.
  commbuffer->WriteRet(0);
  file->SendFlags(commbuffer);
}

void tDBServer::ROP_PACK() {
  const char* routine = "tDBServer::ROP_PACK";
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  msboolean ok = true;
  tTableDefinition* def = file->TableDef();
  // Without a deletion mark column, as in tables created in unified mode, no row can be marked
  // deleted: the request only warns and still answers 0.
  if (def && def->DeletePos() >= 0) {
    ok = file->Pack();
  } else {
    tString t;
    t.sprintf(msTr("Table [%s] does not need PACK."), file->TableName());
    pDbConnection->ShowWarning(routine, t.Str());
  }
  pDbConnection->AutoCommitTrans();
  commbuffer->WriteRet(ok ? 0 : COMMAND_FAILED);
}
