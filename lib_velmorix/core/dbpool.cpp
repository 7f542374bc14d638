/*
 * Keeps idle database connections ready in one stack per environment and runs the thread that
 * fills and trims them. A connection enters a stack through QueueDBPool, from a caller giving it
 * back or from AddConnection, and leaves through DequeueDBPool, which passes ownership to the
 * caller. The job thread runs Execute, which builds the listed pools once and then alternates
 * CheckPools with a wait that StopJob can cut short. Sessions and the job share each stack under
 * that pool's own lock, and the job must be joined before the pool list is cleared.
 */
#include "lib_velmorix/core/dbpool.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "lib_base/console.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/session/checkup.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

// The idle time counts from here, so each return to the pool starts it afresh.
tDBPoolConn::tDBPoolConn(tDBConnection* conn) : pConn(conn) { inactive_timer.Start(); }

tDBPoolConn::~tDBPoolConn() { delete pConn; }

tDBConnection* tDBPoolConn::GetDBConnection() {
  // Clearing pConn hands ownership over: the destructor then deletes null, which does nothing.
  tDBConnection* c = pConn;
  pConn = nullptr;
  return c;
}

// ---- one pool --------------------------------------------------------------------

tDBCommonEnv::tDBCommonEnv(const char* environment, const char* database, const char* connstring,
                           msboolean readOnly)
    : sEnvName(environment ? environment : ""),
      sEnvDB(database ? database : ""),
      sConnString(connstring ? connstring : ""),
      bReadOnly(readOnly) {
  // Upper-cased before db is taken, since db points into this string. The settings below are read
  // once, so a later configuration change does not reach an existing pool.
  sEnvDB.Upper();
  const char* db = sEnvDB.Str();
  const char* env = sEnvName.Str();
  sDbUserName = ReadDB(kDbUser, db, env);
  sDbUserPsw = ReadDB(kDbPassword, db, env);
  iMinimo = ReadDB(kDBPoolMin, db, env);
  iMaximo = ReadDB(kDBPoolMax, db, env);
  iInactiveTimeOut = ReadDB(kDBPoolTimeOut, db, env);
  bVerbose = ReadDB(kDBPoolInfo, db, env);
}

tDBCommonEnv::~tDBCommonEnv() {
  ZIXWAIT(this);
  aDBPoolConn.clear();
}

// Null counts as an empty string on the caller's side, as it does in the constructor. The
// environment and connection string must match exactly, while the database kind may differ in case
// because it is stored upper-cased.
msboolean tDBCommonEnv::Matches(const char* environment, const char* database, const char* connstring,
                                msboolean readOnly) const {
  return strcmp(sEnvName.Str(), environment ? environment : "") == 0 &&
         strcasecmp(sEnvDB.Str(), database ? database : "") == 0 &&
         strcmp(sConnString.Str(), connstring ? connstring : "") == 0 && bReadOnly == readOnly;
}

msint tDBCommonEnv::Stored() {
  ZIXWAIT(this);
  return msint(aDBPoolConn.size());
}

void tDBCommonEnv::QueueDBPool(tDBConnection* conn) {
  if (!conn) return;
  // The session may be gone before the connection is used again, so the link to it is cut first.
  conn->SetDBServer(nullptr);
  // Only a healthy connection outside any transaction may serve another session.
  const msboolean reusable = conn->Connected() && !conn->ConnError() && !conn->InTransaction();
  ZIXWAIT(this);
  if (reusable && msint(aDBPoolConn.size()) < iMaximo) {
    // Stored at the front, where DequeueDBPool takes from; the connections idle longest therefore
    // gather at the back, where CheckPool trims.
    aDBPoolConn.insert(aDBPoolConn.begin(), std::make_unique<tDBPoolConn>(conn));
    bChanged = true;
    if (bVerbose) {
      tString id;
      conn->DbConnId(id);
      msprintf("[DBPOOL] Pool [%s] Stored Connection [%s]\n", sEnvName.Str(), id.Str());
    }
    return;
  }
  delete conn;
}

tDBConnection* tDBCommonEnv::DequeueDBPool(tDBServer* session) {
  ZIXWAIT(this);
  // Set even when the pool turns out empty, so a verbose pool prints its summary on the next pass.
  bChanged = true;
  if (aDBPoolConn.empty()) return nullptr;
  // Taken out of its wrapper before the erase, which would otherwise delete the connection along
  // with the wrapper.
  tDBConnection* conn = aDBPoolConn.front()->GetDBConnection();
  aDBPoolConn.erase(aDBPoolConn.begin());
  // The last session's switches and error do not pass to the next one.
  conn->ClearError();
  conn->bStmtTraceVerbose = false;
  conn->SetSessionConnString("");
  conn->SetReadOnly(bReadOnly);
  conn->SetUp();
  conn->bPooledConn = true;
  conn->SetDBServer(session);
  if (bVerbose) {
    tString id;
    conn->DbConnId(id);
    msprintf("[DBPOOL] Pool [%s] Retrieve connection [%s]\n", sEnvName.Str(), id.Str());
  }
  return conn;
}

msboolean tDBCommonEnv::AddConnection() {
  const char* db = sEnvDB.Str();
  const char* env = sEnvName.Str();
  // An environment checked up under another kind serves no session of this
  // one, and a stored connection would let one past that rule. Said once.
  tString text;
  // Shared exit for both kind checks. The captured text is the one handed to the latest CheckedUp
  // call, and the false result makes CheckPool pause the refill.
  auto otherKind = [&] {
    if (!bOtherKindTold) msprintf("[DBPOOL] Pool [%s] not filled: %s\n", env, text.Str());
    bOtherKindTold = true;
    return msboolean(false);
  };
  if (CheckedUp(env, db, text) == 2) return otherKind();
  tNamedLock* locks = theZIXGlobals->GetGlbLock();
  // Held through a pointer because there may be no lock table; when there is one, the guard lasts
  // until the method returns and so covers the connect, the check-up and the storing.
  std::unique_ptr<tNamedLockGuard> guard;
  if (locks) guard = std::make_unique<tNamedLockGuard>(locks, db, "#CONNECT#");
  tDBConnection* conn =
      GetNewDBConnection(sEnvDB, sEnvName, sDbUserName, sDbUserPsw, sConnString.Len() > 0, bReadOnly);
  if (bVerbose) msprintf("[DBPOOL] Pool [%s] Creating new pool connection ...\n", env);
  if (!conn) {
    msprintf("[DBPOOL] CONNECT ERROR (%s/%s)\n", db, env);
    return false;
  }
  conn->SetSessionConnString(sConnString.Str());
  if (!conn->Connect()) {
    msprintf("[DBPOOL] CONNECT ERROR (%s/%s)\n", db, env);
    delete conn;
    return false;
  }
  // Asked again because another session may have recorded the environment during the wait for the
  // named lock or the connect. State 0 means this connection has to do the initial check-up
  // itself.
  int state = CheckedUp(env, db, text);
  if (state == 0) {
    tString report;
    const msboolean ok = conn->InitialCheckUp(report);
    // Printed before the result is tested, so a failed check-up still shows its report. The text
    // goes through "%s" because it may contain percent signs.
    msprintf("%s", report.Str());
    if (!ok) {
      delete conn;
      return false;
    }
    // A session of another kind may have recorded the environment meanwhile.
    if (!SetCheckedUp(env, db, report.Str())) state = CheckedUp(env, db, text);
  }
  if (state == 2) {
    delete conn;
    return otherKind();
  }
  // Ownership passes to the pool here; conn must not be touched afterwards, as another thread may
  // already have taken it.
  QueueDBPool(conn);
  return true;
}

void tDBCommonEnv::CheckPool(const std::atomic<bool>* stop) {
  // A minimum above the maximum fills to the maximum: a connection beyond it
  // would be closed as soon as it was stored, and made again without end.
  const msint target = std::min(iMinimo, iMaximo);
  for (;;) {
    {
      ZIXWAIT(this);
      if (msint(aDBPoolConn.size()) >= target) break;
      bChanged = true;
    }
    // The pool lock is free again at this point, so sessions can take and return connections while
    // one is being made; the count is therefore read anew on each round.
    if (RegistryClearing() || (stop && stop->load())) break;
    if (std::chrono::steady_clock::now() < next_refill) break;
    if (!AddConnection()) {
      // A failure at 10.0 s blocks refills until 12.0 s. A pass at 11 s skips the refill but still
      // trims the pool below.
      next_refill = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      break;
    }
    Sleep(100);
  }
  ZIXWAIT(this);
  // The first iMinimo entries are never examined. With a minimum of 2 and 4 stored, only indexes 2
  // and 3, the ones stored earliest, can be closed; a negative minimum counts as 0.
  for (size_t i = size_t(iMinimo > 0 ? iMinimo : 0); i < aDBPoolConn.size();) {
    const double idle = aDBPoolConn[i]->IdleSeconds();
    if (idle > iInactiveTimeOut) {
      if (bVerbose)
        msprintf("[DBPOOL] Disconnected [%s] due inactive timeout (%.0f s.)\n", sEnvName.Str(), idle);
      // The index stays put after an erase, because the next entry moves into this place.
      aDBPoolConn.erase(aDBPoolConn.begin() + long(i));
      bChanged = true;
    } else {
      ++i;
    }
  }
  if (bChanged && bVerbose) {
    msprintf("[DBPOOL] Pool [%s] Instances [%i] Min [%i] Max [%i] TimeOut [%i]\n", sEnvName.Str(),
             int(aDBPoolConn.size()), iMinimo, iMaximo, iInactiveTimeOut);
    bChanged = false;
  }
}

// ---- the pool list and its job ----------------------------------------------------

tDBPools::~tDBPools() {
  // Joined before the list lock is taken: the job needs that lock in Get and uses pool pointers
  // without it, so neither holding it here nor clearing first would work.
  StopJob();
  std::lock_guard<std::mutex> g(cr_CommonEnv);
  aCommonEnv.clear();
}

void tDBPools::StartPools(const char* list) {
  tStringList items;
  SplitCommaList(list ? list : "", items);
  for (int i = 0; i < items.GetCount(); ++i) {
    tString item(items.GetString(i));
    const int slash = item.Pos('/');
    // An item without a slash, or with either side blank, is skipped. From " kind / env " come
    // "KIND" and "ENV".
    if (slash < 0) continue;
    tString db = item.Copy(0, slash), env = item.Copy(slash + 1);
    db.Trim();
    env.Trim();
    db.Upper();
    env.Upper();
    if (db.Len() == 0 || env.Len() == 0) continue;
    std::lock_guard<std::mutex> g(cr_CommonEnv);
    aCommonEnv.push_back(std::make_unique<tDBCommonEnv>(env.Str(), db.Str()));
  }
}

tDBCommonEnv* tDBPools::GetCommonEnv(const char* environment, const char* database, const char* connstring,
                                     msboolean readOnly) {
  // Search and insertion share one hold of the lock, so two sessions asking for the same key at
  // once get the same pool. The returned pointer survives growth of the vector, which moves only
  // the owning pointers.
  std::lock_guard<std::mutex> g(cr_CommonEnv);
  for (auto& e : aCommonEnv)
    if (e->Matches(environment, database, connstring, readOnly)) return e.get();
  aCommonEnv.push_back(std::make_unique<tDBCommonEnv>(environment, database, connstring, readOnly));
  return aCommonEnv.back().get();
}

msint tDBPools::Count() {
  std::lock_guard<std::mutex> g(cr_CommonEnv);
  return msint(aCommonEnv.size());
}

tDBCommonEnv* tDBPools::Get(msint i) {
  std::lock_guard<std::mutex> g(cr_CommonEnv);
  // Null for an index out of range is what ends the loop in CheckPools.
  return i >= 0 && size_t(i) < aCommonEnv.size() ? aCommonEnv[size_t(i)].get() : nullptr;
}

void tDBPools::CheckPools() {
  // Pools are never removed, so an entry stays valid without the list lock.
  for (msint i = 0;; ++i) {
    tDBCommonEnv* e = Get(i);
    if (!e || stop.load()) break;
    e->CheckPool(&stop);
  }
}

bool tDBPools::StartJob(const char* list) {
  // A job not yet joined counts as started, and the new list is ignored.
  if (job.joinable()) return true;
  stop = false;
  try {
    // The thread gets its own copy of the list, so the caller's text need not outlive this call.
    job = std::thread([this, l = tString(list ? list : "")] { Execute(l); });
  } catch (const std::system_error&) {
    return false;  // no thread left for it: the server runs without pool upkeep
  }
  return true;
}

void tDBPools::StopJob() {
  {
    // Set under jobLock so that the change cannot fall between the job's test of stop and its
    // wait, where the notification would be lost.
    std::lock_guard<std::mutex> g(jobLock);
    stop = true;
  }
  jobCv.notify_all();
  if (job.joinable()) job.join();
}

void tDBPools::Execute(tString list) {
  RaiseThreadStringLimit();
  // The pools' per-database settings come from the server's configuration.
  SetDBConfigCache(theZIXGlobals->GetConfigCache());
  // Each pool's constructor reads its settings at once, so the configuration cache has to be set
  // by now.
  StartPools(list.Str());
  std::unique_lock<std::mutex> lk(jobLock);
  while (!stop && !RegistryClearing()) {
    // Released for the pass so that StopJob can set stop meanwhile; CheckPools sees it through the
    // atomic.
    lk.unlock();
    CheckPools();
    lk.lock();
    jobCv.wait_for(lk, std::chrono::milliseconds(1000), [this] { return stop.load(); });
  }
}
