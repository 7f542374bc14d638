// Query files and prepared statements of the SQL Server driver. Queries run
// on a connection of the pool (mssqlpool.cpp); a "#PLANn#" prefix asks for
// the execution plan or statistics on a connection of its own, which is
// never reused. Prepared statements run on the session's connection.
#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {
// The session option of each show-plan mode, and whether its first result
// (the query's own rows or the plan text) is skipped.
struct tPlanMode {
  const char* statement;
  bool skipFirst;
};
constexpr tPlanMode kPlanModes[] = {
    {"SET SHOWPLAN_TEXT ON", true},      {"SET SHOWPLAN_ALL ON", false},
    {"SET SHOWPLAN_XML ON", false},      {"SET STATISTICS PROFILE ON", true},
    {"SET STATISTICS XML ON", true},
};
constexpr msint kNoData = 100;
}  // namespace

tQueryFile* tMSSQLConnection::GetQueryFile(tCommBuffer* buffer, mshandleT owner, tString& query,
                                           tAutoArray<tDATAField>* params) {
  const char* routine = "tMSSQLConnection::GetQueryFile";
  int mode = 0;
  if (std::strncmp(query.Str(), "#PLAN", 5) == 0) {
    const char m = query.Len() >= 7 ? query[5] : 0;
    if (m < '1' || m > '5' || query[6] != '#') {
      delete params;
      PushZixError(kCommandFailed, routine,
                   msTr("Invalid Query Plan Mode -- Valid Ranges Between 1 and 5.\n"), nullptr,
                   true);
      return nullptr;
    }
    mode = m - '0';
    query = query.Copy(7);
  }

  // The connection that runs the query.
  tConnectionPool* pool = aPoolConnectionList;
  tMSSQLConnection* chosen = nullptr;
  bool fromPool = false;
  if (bMarsInUse) {
    if (pool->Count() == 0 || mode > 0) {
      tMSSQLConnection* copy = NewPooledConn();
      if (!copy) {
        delete params;
        return nullptr;
      }
      copy->SetDBServer(nullptr);
      pool->Add(copy);
    }
    if (mode == 0) {
      if (aConnIsolation == aIsolationReadCommitted && InTransaction()) {
        chosen = this;
      } else {
        chosen = static_cast<tMSSQLConnection*>(pool->Get(0));
        chosen->SetDBServer(pDbServer);
        fromPool = true;
      }
    } else {
      chosen = static_cast<tMSSQLConnection*>(pool->Last());
      pool->Delete(pool->Count() - 1);
      chosen->SetDBServer(pDbServer);
    }
  } else if (pool->Count() > 0) {
    chosen = static_cast<tMSSQLConnection*>(pool->Get(0));
    pool->Delete(0);
    chosen->SetDBServer(pDbServer);
    fromPool = true;
  } else {
    chosen = NewPooledConn();
    if (!chosen) {
      delete params;
      return nullptr;
    }
  }
  // A connection that leaves the session no cursor: back to the pool when it
  // came from there and may be kept, else it ends. The shared connection of
  // multiple active result sets stays where it is unless its link is lost.
  auto release = [&]() {
    if (chosen == this) return;
    if (bMarsInUse) {
      if (mode > 0)
        DropPooled(chosen);
      else if (LinkLost(chosen))
        RetirePooled(chosen);
    } else if (fromPool) {
      AddToPool(chosen);
    } else {
      DropPooled(chosen);
    }
  };

  if (!chosen->Connected() || (chosen != this && chosen->ConnError())) {
    delete params;
    // The client is told why; a lost pooled connection is not lent again
    // (the next query takes or opens another).
    if (chosen != this) {
      SetErrorFromConn(chosen);
      RetirePooled(chosen);
    }
    if (LastErrorText().Len() == 0)
      PushZixError(kCommandFailed, routine, msTr("The connection to the database was lost."),
                   nullptr, true);
    return nullptr;
  }
  if (chosen != this && pDbServer) {
    tString id;
    chosen->DbConnId(id);
    pDbServer->NoteDbConnId(sdbIdprefix(), id.Str());
  }

  if (mode > 0) {
    const tPlanMode& pm = kPlanModes[mode - 1];
    chosen->SetTraceQueryPlan(true);
    if (!chosen->Exec(pm.statement, routine, true)) {
      // Without the option the query itself would run (and change data
      // where it writes): nothing runs.
      delete params;
      SetErrorFromConn(chosen);
      release();
      return nullptr;
    }
    if (pm.skipFirst) chosen->SetSkipResultSet(true);
  }

  msint failedRc = 0;
  tQueryFile* qf = OpenQueryFile(chosen, buffer, owner, query.Str(), params,
                                 bQueryBindLobs || mode > 0, routine, &failedRc);
  if (qf) return qf;
  if (mode > 0 && failedRc == kNoData) {
    tString t;
    t.sprintf(msTr("Query does not return any execution plan info.\nQuery : %s\n"), query.Str());
    chosen->PushZixError(kCommandFailed, "tMSSQLConnection::GetExecutionPlan", t.Str(), nullptr,
                         true);
  }
  if (chosen != this) SetErrorFromConn(chosen);
  release();
  return nullptr;
}

tQueryFile* tMSSQLConnection::PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) {
  return PrepareQueryFile(this, buffer, owner, query, "tMSSQLConnection::PrepareStmt");
}
