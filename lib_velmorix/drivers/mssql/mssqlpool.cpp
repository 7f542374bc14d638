// The SQL Server session's pool of query connections: pooled copies of the
// main connection that query cursors run on, kept between queries so that a
// new query does not pay for a connect.
#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

tMSSQLConnection* tMSSQLConnection::NewPooledConn() {
  auto* copy = new tMSSQLConnection(this, aPoolConnectionList);
  copy->SetUp();
  copy->SetSessionConnString(GetDBConnString().Str());
  copy->SetDBServer(pDbServer);
  copy->SetLockEngine(LockEngine());
  if (!copy->Connect()) {
    // The client asks this session for the reason.
    SetErrorFromConn(copy);
    delete copy;
    return nullptr;
  }
  return copy;
}

void tMSSQLConnection::ForgetConnId(tDBConnection* conn) {
  if (!pDbServer) return;
  tString id;
  conn->DbConnId(id);
  if (id.Len() > 0) pDbServer->ForgetDbConnId(id.Str());
}

void tMSSQLConnection::DropPooled(tDBConnection* conn) {
  ForgetConnId(conn);
  if (conn->Connected()) conn->Disconnect();
  delete conn;
}

void tMSSQLConnection::RetirePooled(tDBConnection* conn) {
  tConnectionPool* pool = aPoolConnectionList;
  const int at = pool ? pool->IndexOf(conn) : -1;
  if (at >= 0) pool->Delete(at);
  if (conn->OpenedStmtCount() == 0) DropPooled(conn);
}

void tMSSQLConnection::AddToPool(tDBConnection* conn) {
  if (!conn || conn == this) return;
  tConnectionPool* pool = aPoolConnectionList;
  // The shared connection of multiple active result sets never left the
  // pool: it stays, whatever the pool's limit (deleting it would leave the
  // pool listing a deleted connection).
  if (!pool || pool->IndexOf(conn) >= 0) {
    if (!pool) DropPooled(conn);
    return;
  }
  auto* copy = dynamic_cast<tMSSQLConnection*>(conn);
  // A lost shared connection that left the pool: other cursors of the
  // session still hold it, the last of them ends it.
  if (bMarsInUse && LinkLost(conn) && conn->OpenedStmtCount() > 0) return;
  const bool full = iMaxPoolCnt > 0 && pool->Count() >= iMaxPoolCnt;
  if (full || !copy || copy->GetTraceQueryPlan() || bMarsInUse || !copy->bPooledConn ||
      LinkLost(copy)) {
    // Not kept: a full pool, a connection left in show-plan mode, one this
    // pool did not lend (with multiple active result sets only show-plan
    // connections leave it), or a lost one.
    DropPooled(conn);
    return;
  }
  ForgetConnId(conn);
  conn->SetDBServer(nullptr);
  pool->Add(conn);
}

void tMSSQLConnection::ReleasePool() {
  tConnectionPool* pool = aPoolConnectionList;
  if (!pool) return;
  while (pool->Count() > 0) {
    tDBConnection* conn = pool->Get(0);
    pool->Delete(0);
    tMSTimer sw;
    sw.Start();
    tString id;
    conn->DbConnId(id);
    tString t;
    t.sprintf("-- Disconnect from %s/%s (%s)", sDbDatabase.Str(), sDbEnvironment.Str(), id.Str());
    DropPooled(conn);
    if (pDbServer && IsTraced()) pDbServer->SendTrace("tDBServer", sw.Elapsed(), t.Str(), true);
  }
}

msboolean tMSSQLConnection::HasPooledConn() {
  return aPoolConnectionList && aPoolConnectionList->Count() > 0;
}

msboolean tMSSQLConnection::CanReleasePool() {
  tConnectionPool* pool = aPoolConnectionList;
  if (!pool) return true;
  for (int i = 0; i < pool->Count(); ++i) {
    tDBConnection* conn = pool->Get(i);
    tSessionServices* server = conn->GetDBServer();
    if (server && !server->FreeTableStatements()) return false;
    if (conn->InTransaction() || conn->OpenedStmtCount() > 0) return false;
  }
  return true;
}

void tMSSQLConnection::DbConnIdList(tString& list) {
  if (Connected()) DbConnId(list);
  tConnectionPool* pool = aPoolConnectionList;
  if (!pool) return;
  for (int i = 0; i < pool->Count(); ++i) {
    tDBConnection* conn = pool->Get(i);
    if (!conn->Connected()) continue;
    tString id;
    conn->DbConnId(id);
    if (id.Len() == 0) continue;
    if (list.Len() > 0) list << "|";
    list << id;
  }
}
