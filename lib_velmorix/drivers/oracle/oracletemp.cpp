// Temporary tables of the Oracle driver: their names carry the database
// session id of the connection that made them, so a table whose session no
// longer exists is an orphan (a server that ended or a link that broke
// without dropping it). A job on its own thread and connection drops the
// orphans of an environment once per check interval; on a server with a
// lock server, the lock server decides which server cleans and when.
#include "lib_velmorix/drivers/oracle/oracletemp.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/critsec.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/db/sessionservices.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

using velmorix::tString;

namespace {
const char* kClean = "tOracleConnection::CleanOrphanTempTables";

// The stand-alone servers' list of environments and when each was cleaned.
// The interval is measured on a monotonic clock: a time-of-day timer never
// reaches a whole day, so an environment would be cleaned only once a run.
struct tOracleEnvTimer {
  std::string env;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  void ResetTimer() { start = std::chrono::steady_clock::now(); }
};

tCriticalSection& EnvTempTablesLock() {
  static tCriticalSection cs;
  return cs;
}

std::vector<tOracleEnvTimer>& EnvTempTables() {
  static std::vector<tOracleEnvTimer> list;
  return list;
}

bool ServerMode() { return CursorProcess().serverRole; }

tString TempName(const tString& name, const tString& session) {
  tString id(session);
  id.StrTran(",", "");
  tString t("T");
  t << name << "_" << id;
  t.Upper();
  return t;
}
}  // namespace

tRecordLockEngine* tOracleConnection::OraLockEngine() {
  if (tRecordLockEngine* e = LockEngine()) return e;
  return GetDBServer() ? GetDBServer()->GetRecordLockEngine() : nullptr;
}

msboolean tOracleConnection::GetTempSGDBTableName(tString& name) {
  name = TempName(name, ORAApplicationId);
  return true;
}

msboolean tOracleConnection::GetTempSGDBIndexName(tString& name) {
  tString n(name);
  if (isTempTableName(n)) n.Remove(0, 1);
  name = TempName(n, ORAApplicationId);
  return true;
}

msint tOracleConnection::CleanOrphanTempTables() {
  std::vector<std::string> tables;
  std::set<std::string> sessions;
  {
    std::unique_ptr<tStatement> st(GetNewStatement());
    if (!st->Execute("SELECT C.TABLE_NAME FROM USER_TAB_COLUMNS C "
                     " LEFT JOIN USER_TABLES A ON C.TABLE_NAME = A.TABLE_NAME "
                     " WHERE A.TEMPORARY = 'Y' AND C.TABLE_NAME LIKE 'T%' AND C.COLUMN_NAME = "
                     "'R_E_C_N_O_' ",
                     kClean, true, false))
      return 0;
    while (st->FieldCount() > 0 && st->Fetch()) {
      tString n(st->FieldAsPChar(0));
      n.Trim();
      tables.emplace_back(n.Str());
    }
    st->Close();
    if (!st->Execute("SELECT (G.SID || G.SERIAL# || G.INST_ID) AS ID FROM GV$SESSION G "
                     "WHERE G.USERNAME = SYS_CONTEXT('USERENV', 'SESSION_USER') ",
                     kClean, true, false))
      return 0;
    while (st->FieldCount() > 0 && st->Fetch()) {
      tString id(st->FieldAsPChar(0));
      id.Trim();
      sessions.insert(id.Str());
    }
  }
  const bool trace = ReadIni(kOraTraceTempTables);
  tString t;
  if (trace) {
    t.sprintf(msTr("Orphan Temporary Tables Cleanup Begin: %d Table(s) and %d Connection(s)"),
              int(tables.size()), int(sessions.size()));
    ShowInfo(kClean, t.Str());
  }
  msint count = 0;
  for (const std::string& table : tables) {
    const size_t bar = table.rfind('_');
    if (bar == std::string::npos || bar + 1 >= table.size()) continue;
    if (sessions.count(table.substr(bar + 1))) continue;
    if (trace) {
      t.sprintf(msTr("Cleaning up Orphan Temporary Table %s"), table.c_str());
      ShowInfo(kClean, t.Str());
    }
    if (DropTempTable(table.c_str(), kClean)) ++count;
    DropRecnoSequence(table.c_str(), kClean);
  }
  if (trace) {
    t.sprintf(msTr("Total of %d Orphan Temporary Tables Cleaned"), int(count));
    ShowInfo(kClean, t.Str());
  }
  return count;
}

msboolean tOracleConnection::CleanupDue() {
  if (iCheckTempInterval == 0) return false;
  ZIXWAIT(EnvTempTablesLock());
  if (ServerMode()) {
    tRecordLockEngine* engine = OraLockEngine();
    if (!engine) return false;
    const tString lock = engine->GetOraCleanLockName(sDbEnvironment.Str());
    const mshandleT owner = mshandleT(CurrentThreadID());
    tString info;
    if (!engine->VirtualLock(owner, lock.Str(), 0, sDbEnvironment.Str(), info)) return false;
    tString parm(sDbEnvironment), answer;
    parm << "," << tString().sprintf("%u", iCheckTempInterval);
    bool due = engine->LockCommand(10, parm.Str(), answer, 0) == 0 && answer == "1";
    if (due) {
      tString started;
      due = engine->LockCommand(11, sDbEnvironment.Str(), started, 0) == 0;
    }
    engine->VirtualUnLock(owner, lock.Str(), 0, sDbEnvironment.Str());
    return due;
  }
  for (tOracleEnvTimer& e : EnvTempTables()) {
    if (e.env != sDbEnvironment.Str()) continue;
    if (e.Elapsed() < double(iCheckTempInterval)) return false;
    e.ResetTimer();
    return true;
  }
  EnvTempTables().push_back(tOracleEnvTimer{sDbEnvironment.Str()});
  return true;
}

void tOracleConnection::StartCleanupIfDue() {
  // The job lives in the process's thread registry; without one (a tool,
  // a test) nothing is started.
  if (!zixThreadList || !CleanupDue()) return;
  auto* job = new tOracleCleanupJob(this);
  if (!job->Resume(eResumeWait)) delete job;
}

void ResetOracleCleanupTimers() {
  ZIXWAIT(EnvTempTablesLock());
  EnvTempTables().clear();
}

// ---- the job -------------------------------------------------------------------

tOracleCleanupJob::tOracleCleanupJob(tOracleConnection* source)
    : tThread(zixThreadList, true), bServerMode(ServerMode()), pEngine(source->OraLockEngine()) {
  sEnvironment = source->sDbEnvironment;
  tDBConnection* c = GetNewDBConnection(source->sDbDatabase.Str(), source->sDbEnvironment.Str(),
                                        source->sDbUserName.Str(), source->sDbUserPsw.Str(),
                                        source->GetUseSysTables(), false);
  pCleanupConn = dynamic_cast<tOracleConnection*>(c);
  if (!pCleanupConn) delete c;
}

tOracleCleanupJob::~tOracleCleanupJob() {
  if (pCleanupConn && pCleanupConn->Connected()) pCleanupConn->Disconnect();
  delete pCleanupConn;
}

msuint tOracleCleanupJob::Execute() {
  if (CursorProcess().threadStart) CursorProcess().threadStart();
  tString message;
  try {
    if (pCleanupConn && pCleanupConn->Connect()) {
      msint count = 0;
      if (!pCleanupConn->bReadOnlyConn && !pCleanupConn->bDataReadOnly)
        count = pCleanupConn->CleanOrphanTempTables();
      message.sprintf(msTr("[INFO][ORACLE] %d Orphan temporary tables cleaned.\n"), int(count));
    } else {
      message = msTr("[ERROR][ORACLE] Failed to execute orphan temporary tables cleanup.\n");
    }
  } catch (tAssertException* e) {
    msprintf("[tOracleCleanUp][tAssertException] %s in file %s at line %u\n",
             e->extra ? e->extra : msTr("assert failed"), e->file, e->line);
    delete e;
    message = msTr("[ERROR][ORACLE] Failed to execute orphan temporary tables cleanup.\n");
  } catch (...) {
    msprintf("%s", "*** [tOracleCleanUp] UNEXPECTED EXCEPTION FOUND ***\n");
    ReportEnd(message);
    throw;
  }
  ReportEnd(message);
  LogError(message.Str(), false, eSysMsgError, true);
  return 0;
}

// The lock server hears of the end whatever happened, so that the
// environment becomes due again after its interval.
void tOracleCleanupJob::ReportEnd(tString& message) {
  if (!bServerMode) return;
  tString answer;
  if (!pEngine || pEngine->LockCommand(12, sEnvironment.Str(), answer, 0) != 0)
    message << msTr("[ERROR][ORACLE] Error stopping orphan temporary tables cleanup.\n");
}
