/*
 * Drops the shared temporary tables that a catalog query finds and whose definition is no longer
 * kept alive. StartIfDue runs on the caller's thread: it reads the interval, asks the lock engine
 * for the grant and then builds and resumes the job. The constructor prepares a connection without
 * connecting it; Execute connects on the job's own thread. For the length of the run a dummy
 * server is attached to that connection, and it must be detached before it is destroyed.
 */
#include "lib_velmorix/session/sharedcleanup.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/session/dummydbserver.h"
#include "lib_velmorix/session/sessionsettings.h"

using velmorix::tString;

namespace {
constexpr const char* kRoutine = "tSharedCleanupJob::Execute()";
}

tSharedCleanupJob::tSharedCleanupJob(tDBConnection* source) : tThread(zixThreadList, true) {
  sDbDatabase = source->sDbDatabase;
  sDbEnvironment = source->sDbEnvironment;
  pCleanupConn = GetNewDBConnection(sDbDatabase, sDbEnvironment, source->sDbUserName, source->sDbUserPsw,
                                    false, false);
}

tSharedCleanupJob::~tSharedCleanupJob() {
  // The job owns its connection. It may be unconnected here, when the start or the connect failed.
  if (pCleanupConn && pCleanupConn->Connected()) pCleanupConn->Disconnect();
  delete pCleanupConn;
}

void tSharedCleanupJob::StartIfDue(tDBConnection* source, tRecordLockEngine* engine) {
  if (!source || !engine) return;
  const tString text =
      ReadDB(kCheckSharedTempInterval, source->sDbDatabase.Str(), source->sDbEnvironment.Str());
  const long interval = atol(text.Str());
  // atol gives 0 for a text that is not a number, so such a setting switches the cleanup off just
  // as 0 does.
  if (interval <= 0) return;
  // Environment and interval travel as one text, for example "PROD,28800".
  tString parm(source->sDbEnvironment);
  parm += ",";
  parm += std::to_string(interval).c_str();
  tString answer;
  if (engine->LockCommand(13, parm.Str(), answer, 0) != 0 || !(answer == "OK")) return;
  auto* job = new tSharedCleanupJob(source);
  // Until the thread has been resumed the job belongs to this function, so a failed start deletes
  // it here. After a successful one the pointer is not used again.
  if (!job->pCleanupConn || !job->Resume(eResumeWait)) delete job;
}

msuint tSharedCleanupJob::Execute() {
  RaiseThreadStringLimit();
  auto* server = new tDummyDBServer(new tCommBuffer());
  if (tDBProperties* p = server->GetDBProperties()) p->SetComment(msTr("Shared Temporary Tables Clean-Up Task"));
  bool ended = false;
  try {
    pCleanupConn->SetDBServer(server);
    if (!pCleanupConn->Connect()) {
      LogError(msTr("[ERROR] Failed to execute shared temporary tables cleanup.\n"), false, eSysMsgError, true);
    } else {
      // The names are gathered and the statement closed before the first drop, so this query is
      // not still reading the catalog while tables vanish from it.
      std::vector<std::string> names;
      tString sql;
      pCleanupConn->GetCatalog(sql);
      if (sql.Len() > 0) {
        tStatement* stmt = pCleanupConn->GetNewStatement();
        if (stmt && stmt->Execute(sql.Str(), kRoutine, true, false)) {
          while (stmt->Fetch()) {
            tString name(stmt->FieldAsPChar(0));
            name.Trim();
            name.Upper();
            if (tDBConnection::isSharedTempTable(name.Str())) names.emplace_back(name.Str());
          }
          stmt->Close();
        }
        delete stmt;
      }
      tNamedLock* locks = theZIXGlobals->GetGlbLock();
      for (const std::string& name : names) {
        // The guard lives until the end of this pass of the loop, so the keep-alive test and the
        // drop happen under one hold of the name's lock.
        std::unique_ptr<tNamedLockGuard> guard;
        if (locks) guard = std::make_unique<tNamedLockGuard>(locks, sDbEnvironment.Str(), name.c_str());
        tTableDefinition* def = pCleanupConn->GetCacheTableDef(name.c_str(), sDbEnvironment.Str(), false);
        // A table whose definition cannot be found counts as not kept alive and is dropped as
        // well.
        const msboolean alive = def && def->IsKeepAlive();
        delete def;  // the lookup hands out a private copy
        if (alive) continue;
        const msboolean ok = pCleanupConn->DropTable(name.c_str(), kRoutine);
        msprintf("[INFO] [%s/%s] Cleanup Shared Temporary Table %s %s\n", sDbDatabase.Str(), sDbEnvironment.Str(),
                 name.c_str(), ok ? "OK" : "***FAILED***");
        // A table that could not be dropped keeps its sequence and trigger.
        if (ok) {
          pCleanupConn->DropRecnoSequence(name.c_str(), kRoutine);
          pCleanupConn->DropRecnoTrigger(name.c_str(), kRoutine);
        }
      }
    }
  } catch (tAssertException* e) {
    msprintf("[tSharedCleanupJob][tAssertException] %s in file %s at line %u\n",
             e->extra ? e->extra : msTr("assert failed"), e->file, e->line);
    // The assertion is thrown by pointer, so the handler has to delete it. The run then goes on to
    // the common ending below.
    delete e;
  } catch (...) {
    msprintf("%s", "*** [tSharedCleanupJob] UNEXPECTED EXCEPTION FOUND ***\n");
    // The rethrow leaves the function before the common ending, so the same release is done here
    // first.
    ended = true;
    pCleanupConn->SetDBServer(nullptr);
    server->Done();
    delete server;
    throw;
  }
  if (!ended) {
    // The connection outlives this function and is disconnected by the destructor, so it must not
    // keep a pointer to the server deleted here.
    pCleanupConn->SetDBServer(nullptr);
    server->Done();
    delete server;
  }
  return 0;
}
