/*
 * Implements one client session from admission to teardown. The session owns its request buffer,
 * its open files in numbered slots, a main database connection, an optional second connection for
 * temporary tables, and a link to a lock engine. Request helpers read fields and write the error
 * reply themselves, while tracing fans one statement out to the monitor, the replay capture, the
 * error log and the trace log. Another thread may terminate a session at any moment, so the lock
 * link and the user count are given back in a way that can run twice. Done then tears everything
 * down in a fixed order: transaction, locks, files, connections, last traces, registry record.
 */
#include "lib_velmorix/session/dbserver.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/thread.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/aescipher.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/dbpool.h"
#include "lib_velmorix/core/lockhost.h"
#include "lib_velmorix/core/syslimits.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/genericfile.h"
#include "lib_velmorix/lock/lockclient.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/lockproxy.h"
#include "lib_velmorix/session/auditfields.h"
#include "lib_velmorix/session/sessionutil.h"
#include "lib_velmorix/session/sessionsettings.h"

using velmorix::tString;

tTableCache& DbTableCache();

// Hands the definition copies of one request back to the session.
class tSessionDefOwner : public tTableDefOwner {
 public:
  explicit tSessionDefOwner(tDBServer* s) : server(s) {}
  void AddMasterTableDef(tTableDefinition* def) override { server->AddMasterTableDef(def); }

 private:
  // Not owned: the session creates this adapter in its constructor and deletes it at the end of
  // its destructor, so the pointer stays valid for the adapter's whole life.
  tDBServer* server;
};

namespace {
// Serialises creation and deletion of the registry. The fast path of GetDBServerThreads does not
// take it, which is why the pointer below is atomic as well.
std::mutex gRegistryLock;
std::atomic<tDbServerInstanceList*> gRegistry{nullptr};
}  // namespace

// Creates the registry on first use. The first load avoids the mutex once the registry exists; the
// second, under the mutex, stops two threads that both saw null from building one each. After
// FreeDBServerThreads, the next call builds a new, empty registry.
tDbServerInstanceList* GetDBServerThreads() {
  if (tDbServerInstanceList* r = gRegistry.load(std::memory_order_acquire)) return r;
  std::lock_guard<std::mutex> g(gRegistryLock);
  tDbServerInstanceList* r = gRegistry.load(std::memory_order_relaxed);
  if (!r) {
    // Before the globals are installed there is no configuration to read, so the registry is built
    // with a null cache pointer.
    r = new tDbServerInstanceList(GlobalsInstalled() ? theZIXGlobals->GetConfigCache() : nullptr);
    // The release store pairs with the acquire load above: a thread that sees the pointer without
    // taking the mutex also sees the finished object behind it.
    gRegistry.store(r, std::memory_order_release);
  }
  return r;
}

// Pointers obtained earlier from GetDBServerThreads dangle after this, so sessions and monitor
// calls must be finished first. Calling it with no registry does nothing, as deleting null is
// allowed.
void FreeDBServerThreads() {
  std::lock_guard<std::mutex> g(gRegistryLock);
  delete gRegistry.exchange(nullptr, std::memory_order_acq_rel);
}

// Takes over the buffer passed in, or makes one; the destructor deletes it in both cases. The id
// of the constructing thread becomes the session's identity: it is the owner under which locks are
// taken and released later.
tDBServer::tDBServer(tCommBuffer* buffer)
    : dbserver_threadid(CurrentThreadID()),
      commbuffer(buffer ? buffer : new tCommBuffer()),
      pDefOwner(new tSessionDefOwner(this)) {
  uUniqueID = theZIXGlobals->GetNewUnqiueID();
}

// Files go before the connections they may run on, and the definition owner goes last because the
// temporary-table connection was given a pointer to it.
tDBServer::~tDBServer() {
  ZIXWAIT(this);
  delete auditcustomfieldlist;
  // Cleanup at the end of the session normally empties this list. What is left here is only named
  // in the log before its definitions are destroyed; no drop is sent to the database from this
  // place.
  if (aTempTableDefList.Count() > 0) {
    tString text("*** MISSED TEMPORARY TABLES ***\n");
    for (int i = 0; i < aTempTableDefList.Count(); ++i) {
      if (tTableDefinition* def = aTempTableDefList.Get(i)) {
        text += def->TableName();
        text += "\n";
      }
    }
    msprintf("[FATAL] %s", text.Str());
  }
  tAutoArray<tGenericFile>::Destroy();
  aMasterTableDefs.Destroy();
  aTempTableDefList.Destroy();
  delete pDBTmpConnection;
  pDBTmpConnection = nullptr;
  delete pDbConnection;
  pDbConnection = nullptr;
  if (pTraceLogFile) fclose(pTraceLogFile);
  pTraceLogFile = nullptr;
  delete cryptMeth;
  cryptMeth = nullptr;
  if (uUniqueID) theZIXGlobals->RemoveUniqueID(uUniqueID);
  delete commbuffer;
  commbuffer = nullptr;
  delete pDefOwner;
}

// ---- shared operations --------------------------------------------------------

tGenericFile* tDBServer::GetTable(msint16 id) {
  // Ids start at one: id 1 is FList[0], and the last valid id equals Count(). A slot that was
  // closed yields null just like an id out of range, so callers need a single check.
  if (id < 1 || id > Count()) return nullptr;
  return FList[id - 1];
}

// Gives out the lowest free slot before growing the array. With slots {file, empty, file} the
// answer is 2; with three files it adds a slot and answers 4. The slot stays empty until the
// caller stores a file, so a second call before that returns the same id. Zero means none, and
// GetTable rejects zero.
msint16 tDBServer::GetTableId() {
  for (msint i = 0; i < Count(); ++i)
    if (!FList[i]) return static_cast<msint16>(i + 1);
  // Ids travel as int16: past 32767 there is no id to give.
  if (Count() >= 32767) return 0;
  Add(nullptr);
  return static_cast<msint16>(Count());
}

// Errors are kept on the main connection, so without one the message is dropped.
void tDBServer::PushError(msint code, const char* routine, const char* text) {
  if (pDbConnection) pDbConnection->PushZixError(code, routine, text, nullptr, false);
}

// True means the caller may go on, which includes having no connection at all. On false the error
// has already been pushed, and the caller only has to give up the operation.
msboolean tDBServer::CheckTransaction(const char* routine, const char* table) {
  if (!pDbConnection || !pDbConnection->InTransaction()) return true;
  tString text;
  text.sprintf(msTr("[ERROR] (from %s - table %s) Invalid operation with active transaction.\n"),
               routine ? routine : "", table ? table : "");
  PushError(COMMAND_FAILED, routine, text.Str());
  return false;
}

void tDBServer::AddMasterTableDef(tTableDefinition* def) {
  if (!def) return;
  if (def->isShared()) DoAssert("lib_velmorix/dbserver", __LINE__, nullptr, false);
  aMasterTableDefs.Add(def);
}

void tDBServer::FreeMasterTableDefs() {
  if (aMasterTableDefs.Count() > 0) aMasterTableDefs.Destroy();
}

// Each use of locks goes through here, so a lost master is noticed at the next lock call. The
// result is a plain pointer, owned elsewhere, and may be null once Done has cleared it. On a fault
// the caller still gets an engine to call, while the session is marked terminated.
tRecordLockEngine* tDBServer::GetRecordLockEngine() {
  // Read once: a kill on another thread may drop the link meanwhile.
  tLockClientConnThread* conn = LockClientConn.load();
  if (conn && theZIXGlobals->GetZixMode() == eZixStandAlone) {
    tString text;
    text.sprintf(msTr("*** DBSERVER (Thread %ld) UNEXPECTED LOCKCLIENTCONN POINTER IN STANDALONE MODE : IGNORED ***\n"),
                 long(dbserver_threadid));
    msprintf("[FATAL] %s", text.Str());
    LockClientConn = nullptr;
    conn = nullptr;
  }
  if (!conn) return record_lock_dbserver;
  // A slave's session lives on its master's locks: without them, or with
  // them under another location (its locks gone after a take-over), it ends.
  // The handle waits out a reconnect, as a lock call would. A kill's check
  // waits for a running one and finds its outcome rather than waiting a
  // minute of its own.
  tString text;
  tRecordLockEngine* engine = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_engine_lock);
    // The loss is final for this session: once the replacement engine exists, later calls return
    // it at once without checking the link, logging or terminating again.
    if (lost_lock_engine) return record_lock_dbserver;
    const char* fault = nullptr;
    if (!conn->GetInternalHandle()) {
      fault = "*** DBSERVER (Thread %ld) LOCK ENGINE NOT AVAILABLE ***\n";
    } else if (conn->GetStatus() != eLockStatusOk) {
      fault = "*** DBSERVER (Thread %ld) LOCK ENGINE NOT READY ***\n";
    }
    if (fault) {
      text.sprintf(msTr(fault), long(dbserver_threadid));
      // The minute is waited once: what the ending session still asks (its
      // release, the request's own call, its closes) is tried without a wait
      // each, else the answer to the client would take minutes.
      auto once = std::make_unique<tRecordLockClient>(conn, 0);
      // The shared engine need not be a lock client, hence the checked cast; when it is one, its
      // verbosity carries over to the replacement.
      if (auto* shared = dynamic_cast<tRecordLockClient*>(record_lock_dbserver)) once->SetVerbose(shared->IsVerbose());
      lost_lock_engine = std::move(once);
      // record_lock_dbserver only borrows this pointer, and lost_lock_engine keeps the object
      // alive. The two have to be cleared together, as Done does.
      record_lock_dbserver = lost_lock_engine.get();
    } else if (dblock_location > 0 && dblock_location != conn->GetClientLocation() && !in_done) {
      text.sprintf(msTr("*** DBSERVER (Thread %ld) LOCK LOCATION CHANGED FROM %d to %d ***\n"),
                   long(dbserver_threadid), int(dblock_location), conn->GetClientLocation());
    }
    // Copied while the lock is still held, so the pointer returned matches the state just checked
    // even if another thread swaps the engine right after.
    engine = record_lock_dbserver;
  }
  // Outside the lock: the terminate checks again on this thread.
  if (!text.IsEmptyString()) {
    msprintf("[ERROR] %s", text.Str());
    if (pDbProperties) pDbProperties->SetTerminate();
  }
  return engine;
}

// Modes other than slave are admitted at once. The two output texts are set only when the answer
// is false; on true they keep whatever the caller put there.
bool tDBServer::AdmitOnSlave(const char*& refusal, const char*& tag) {
  if (theZIXGlobals->GetZixMode() != eZixSlave) return true;
  // A SLAVE keeps no locks: without its master it serves no session.
  tString host;
  int port = 0;
  if (!theZIXGlobals->GetMasterConfig(host, port)) {
    tString text;
    text.sprintf(msTr("Invalid Velmorix Master Config (%s:%i)\n"), host.Str(), port);
    LogError(text.Str(), false, eSysMsgFatal, true);
    refusal = "Velmorix SLAVE configuration error. Check VELMORIX log for details";
    tag = "tSockDBServer][WARN";
    return false;
  }
  tLockClientConnThread* conn = SlaveLockClientReady() ? CurrentGlobalLockConnClient() : nullptr;
  if (!conn) {
    tLockClientConnThread* t = CurrentGlobalLockConnClient();
    tString text;
    text.sprintf(msTr("Lock Client not available - Status %s"),
                 t ? t->GetCurrentStatusStr() : GetLockClientStatusStr(eLockStatusOFF));
    LogError(text.Str(), false, eSysMsgError, true);
    refusal = "Velmorix SLAVE Lock Client error. Check VELMORIX log for details";
    tag = "tSockDBServer][ERROR";
    return false;
  }
  // The session keeps the lock state and location it started under: a later
  // change means its locks are no longer where it left them.
  LockClientConn = conn;
  conn->GetLockContextID(sLockContextId);
  dblock_location = conn->GetClientLocation();
  return true;
}

void tDBServer::CountConnectedUser() {
  theZIXGlobals->ConnectUser();
  // This flag is what allows the count to be given back: GiveBackUserAndLocks swaps it to false
  // and lowers the count only if it was true.
  bUserHasConnected = true;
  // The master keeps the count of its slaves' users.
  if (LockClientConn && record_lock_dbserver) record_lock_dbserver->SetLockUsersCount(theZIXGlobals->ConnectedUsers());
}

// Builds "user|comment (ip:port)", the text lock holders are shown by. Without a registry record
// the pieces are empty and the result is "| (:)".
void tDBServer::BuildOwnerInfo(tString& info) {
  tString user, comment, ip, port;
  if (pDbProperties) {
    pDbProperties->User(user);
    pDbProperties->GetComment(comment);
    pDbProperties->IpOrigin(ip);
    pDbProperties->PortOrigin(port);
  }
  user.Trim();
  info = user;
  info += "|";
  info += comment;
  info.Trim();
  info += " (";
  info += ip;
  info += ":";
  info += port;
  info += ")";
}

// Does its work only while bResyncOwnerInfo is set, so it can be called often at the cost of one
// test.
void tDBServer::ResyncOwnerInfo() {
  if (!bResyncOwnerInfo) return;
  tString info;
  BuildOwnerInfo(info);
  if (tRecordLockEngine* engine = GetRecordLockEngine())
    engine->SetOwnerInfo(dbserver_threadid, info.Str(), 0);
  bResyncOwnerInfo = false;
}

// Appends to what sClientUID already holds, so a second call would lengthen the id instead of
// renewing it.
void tDBServer::BuildClientUID() {
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  sClientUID += FormatClientUID(lt, dbserver_threadid).Str();
}

// The transaction number is padded to nine digits: transaction 42 adds "000000042", and no
// connection adds nine zeros. The result points into a member buffer, so the next call overwrites
// it; copy it to keep it.
mspchar tDBServer::GetAuditUserId() {
  msuint tran = pDbConnection ? pDbConnection->GetTransactionId() : 0;
  snprintf(cAuditUserId, sizeof cAuditUserId, "%s%09u", sClientUID.Str(), tran);
  return cAuditUserId;
}

// Having nothing to cancel counts as success, so a kill can go on to end a session that is idle or
// not yet connected.
msboolean tDBServer::CancelRunningStmt() {
  if (pDbConnection && pDbConnection->Connected()) return pDbConnection->CancelRunningStmt();
  return true;
}

void tDBServer::GetDbConnIdList(tString& list) {
  list = "";
  if (pDbConnection) pDbConnection->DbConnIdList(list);
  if (pDBTmpConnection && pDBTmpConnection->Connected()) {
    tString id;
    pDBTmpConnection->DbConnId(id);
    if (id.Len() > 0) {
      if (list.Len() > 0) list += "|";
      list += id;
    }
  }
}

void tDBServer::GetDBConnInfo(tString& db, tString& env, tString& user, tString& password,
                              tString& connstring) {
  db = sDbDatabase;
  env = sDbEnvironment;
  user = sDbUserName;
  password = sDbUserPsw;
  connstring = sDBConnString;
}

// Looks at open tables, not at locks actually held: one slot with a file that is neither a query
// nor a temporary file is enough.
msboolean tDBServer::HasLockedControls() {
  for (int i = 0; i < Count(); ++i) {
    tGenericFile* f = FList[i];
    if (f && !f->IsQuery() && !f->IsTempFile()) return true;
  }
  return false;
}

msint16 tDBServer::GetZixThreadList(tString& info) { return GetDBServerThreads()->GetThreadList(info); }

msint16 tDBServer::GetZixThreadInfo(tString& info) { return GetDBServerThreads()->GetThreadObs(info); }

msint16 tDBServer::GetOneThreadXMLInfo(const char* text, tString& info) {
  // Null or non-numeric text becomes thread 0, as strtoul returns zero when it finds no digits.
  const msuint thread = static_cast<msuint>(strtoul(text ? text : "0", nullptr, 10));
  return GetDBServerThreads()->GetThreadXMLInfo(thread, info);
}

msint16 tDBServer::GetZixMiscInfo(tString& info) {
  theZIXGlobals->GetOSInfo(info);
  ZIXCheckMemory(info);
  return 0;
}

msint16 tDBServer::GetZixAvgInfo(tString& info) {
  if (tDbServerInstanceList* list = GetDBServerThreads()) list->GetCallInfoStr(info, false, false);
  return 0;
}

void tDBServer::CountRecordLocks(int added, int removed) {
  if (!pDbProperties) return;
  if (added > 0) pDbProperties->IncLock(added);
  if (removed > 0) pDbProperties->DecLock(removed);
}

bool tDBServer::SessionUserInfo(tString& text) {
  if (!pDbProperties) return false;
  pDbProperties->GetUserInfoStr(text);
  return true;
}

void tDBServer::NoteDbConnId(const char* prefix, const char* id) {
  if (!pDbProperties) return;
  pDbProperties->sIdDbIdPrefix(prefix ? prefix : "");
  pDbProperties->SetDBThreadId(id ? id : "");
}

void tDBServer::ForgetDbConnId(const char* id) {
  if (pDbProperties) pDbProperties->RemoveDBThreadId(id ? id : "");
}

// False means nothing was touched, because the session still has temporary tables. Otherwise the
// statements of the open tables are closed while the files keep their slots and ids; query files
// are left alone.
bool tDBServer::FreeTableStatements() {
  if (HasTempTables()) return false;
  for (int f = 0; f < Count(); ++f) {
    tGenericFile* file = Get(f);
    if (file && !file->IsQuery()) file->CloseStmtHandlers();
  }
  return true;
}

msboolean tDBServer::ReadBool(const char* section, const char* key, msboolean def) {
  return theZIXGlobals->GetConfigCache()->ReadBool(section, key, def);
}

// ---- request fields -------------------------------------------------------------

msrecno tDBServer::ReadRecno() {
  // The client's mode decides how a record number travels: as a double, which holds whole numbers
  // exactly up to 2^53, or as an int. WriteRecnoField makes the same choice, and the two must
  // change together or the fields after it are misread.
  if (IsCommLargeRecno()) {
    msdouble d = 0;
    commbuffer->ReadDouble(d);
    return RecnoFromDouble(d);
  }
  msint v = 0;
  commbuffer->ReadInt(v);
  return v;
}

// The failed read is recorded in the buffer and not returned, so a handler can read all its fields
// in a row and ask RequestShort once at the end.
void ReadRequestText(tCommBuffer& buffer, tString& text) {
  if (!buffer.Available()) {
    msbyte none;
    buffer.ReadByte(none);  // records the missing field
    text = "";
    return;
  }
  buffer.ReadString(text);
}

void tDBServer::ReadText(tString& text) { ReadRequestText(*commbuffer, text); }

void tDBServer::WriteRecnoField(msrecno recno) {
  if (IsCommLargeRecno())
    commbuffer->WriteDouble(static_cast<msdouble>(recno));
  else
    commbuffer->WriteInt(static_cast<msint>(recno));
}

// Call it after the last field is read and before acting on the values. True means the buffer
// already holds the error reply, so the handler just returns.
msboolean tDBServer::RequestShort() {
  if (!commbuffer->ReadFailed()) return false;
  commbuffer->Reset();
  commbuffer->WriteRet(COMM_PARAM_ERROR);
  return true;
}

tGenericFile* tDBServer::RequestFile(msint16 id) {
  if (RequestShort()) return nullptr;
  // From here the buffer is the reply, and unread request fields are gone; handlers must read all
  // of them before asking for the file. A null result means the error code is already written.
  commbuffer->Reset();
  tGenericFile* file = GetTable(id);
  if (!file) commbuffer->WriteRet(INVALID_FILE);
  return file;
}

// ---- trace --------------------------------------------------------------------

msboolean tDBServer::IsTraced() {
  // A time limit alone makes this true, because SendTrace is also where slow statements are
  // reported. Callers that skip SendTrace on false therefore lose no warning.
  return use_tracelog || in_ddltrace || fMaxOperationTimer > 0 ||
         (pDbProperties && (pDbProperties->IsTraced() || pDbProperties->IsSqlReplay()));
}

msboolean tDBServer::IsDDLTraced() { return use_ddltrace; }

void tDBServer::SetSessionInfo() {
  // Only databases that support session information get the text, and it is built from the
  // registry record, so a session without a record sends nothing.
  if (!pDbConnection || !pDbConnection->isSessionSupported() || !pDbProperties) return;
  tString ip, port, user, started;
  msint appThread = 0;
  pDbProperties->IpOrigin(ip);
  pDbProperties->PortOrigin(port);
  pDbProperties->GetAppThreadID(appThread);
  pDbProperties->User(user);
  pDbProperties->StartInfo(started);
  tString thread, ids;
  thread.sprintf("%d", int(appThread));
  ids.sprintf(" PID %ld TID %lu", long(getpid()), static_cast<unsigned long>(pDbProperties->ThreadID()));
  tString info;
  info << "IP " << ip << " PORT " << port << " THRD " << thread << " USER " << user << " DSN "
       << sDbEnvironment << " STARTED " << started << ids;
  pDbConnection->SetSession("velmorix.info", info);
}

namespace {

void NowParts(struct tm& lt, int& ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  localtime_r(&ts.tv_sec, &lt);
  // Nanoseconds are cut, not rounded, to milliseconds: 123456789 gives 123, and the result stays
  // between 0 and 999, which the three-digit stamp relies on.
  ms = int(ts.tv_nsec / 1000000);
}

tString TabsToLines(const char* text) {
  std::string s(text ? text : "");
  for (char& c : s)
    if (c == '\t') c = '\n';
  return tString(s.c_str());
}

}  // namespace

// The trace log of the session, owner-only: it holds the session's SQL.
FILE* tDBServer::OpenTraceLog() {
  struct tm lt;
  int ms;
  NowParts(lt, ms);
  char stamp[40];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           lt.tm_hour, lt.tm_min, lt.tm_sec, ms);
  tString path(GetServerPath());
  tString name;
  name.sprintf("DBTraceLog_%s_%ld.log", stamp, long(dbserver_threadid));
  path += name;
  // Opened by descriptor because fopen cannot set the mode: 0600 applies from the moment the file
  // is created. O_APPEND makes each write land at the end, and O_CLOEXEC keeps the file out of
  // programs the process starts.
  const int fd = open(path.Str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (!f) {
    // Saved before close, which may change errno and hide the real reason.
    const int err = errno;
    if (fd >= 0) close(fd);
    tString t;
    t.sprintf(msTr("[DBTRACELOG] Thread %ld OS Error %d -- failed to create TraceLog [%s]\n"),
              long(dbserver_threadid), err, path.Str());
    msprintf("[ERROR] %s", t.Str());
    return nullptr;
  }
  tString t;
  t.sprintf(msTr("[DBTRACELOG] Thread %ld stored in [%s]\n"), long(dbserver_threadid), path.Str());
  msprintf("[INFO] %s", t.Str());
  tString user;
  if (pDbProperties) pDbProperties->GetUserInfoStr(user);
  tString head(msTr("-- Running at "));
  head += TabsToLines(user.Str());
  fprintf(f, "%s\n", head.Str());
  fflush(f);
  return f;
}

// One statement can go to several places, each with its own condition: the monitor and replay
// buffers, the error log when it was too slow, and the trace log. The query is masked on a copy
// for each of them, so a new destination needs its own masking too. Callers may pass 0 or -1
// seconds for entries that are not timed statements.
void tDBServer::SendTrace(const char* routine, double seconds, const char* text, msboolean) {
  const char* query = text ? text : "";
  const char* opName = GetOperationStr(iCurrentOP);
  tDBProperties* props = pDbProperties;
  const msboolean toMonitor = props && props->IsTraced();
  const msboolean toReplay = props && props->IsSqlReplay();
  if (toMonitor || toReplay) {
    tString origin(opName);
    if (routine && *routine) {
      origin += " [";
      origin += routine;
      origin += "]";
    }
    if (toMonitor) {
      tString masked(query);
      MaskSecrets(masked);
      props->GetTraceServer()->SendTrace(origin.Str(), seconds, masked.Str());
    }
    if (toReplay) {
      tString sid;
      props->DBThreadId(sid);
      tString masked(query);
      MaskSecrets(masked);
      props->GetSqlReplayServer()->SendSQLReplay(origin.Str(), seconds, masked.Str(), sid.Str());
    }
  }
  // The limit itself counts as exceeded: with a limit of 2, a statement of exactly 2 seconds is
  // reported. A limit of 0 switches the check off, and an entry with negative time never passes
  // it.
  if (fMaxOperationTimer > 0 && seconds >= fMaxOperationTimer) {
    tString line;
    line.sprintf(msTr("[WARNING] %s Time Exceeded -- Spent %.2f s.\n"), opName, seconds);
    line += query;
    line += "\n";
    tString user;
    if (props) props->GetUserInfoStr(user);
    line += user;
    line += "\n";
    MaskSecrets(line);
    LogError(line.Str(), false, eSysMsgWarning, true);
  }
  if (!use_tracelog && !use_ddltrace) return;
  // The file is opened at the first entry that needs it. If that fails the pointer stays null,
  // this entry goes to the console, and the next entry tries again.
  if (tracelog_per_thread && !pTraceLogFile) pTraceLogFile = OpenTraceLog();
  tString body = TabsToLines(query);
  // Masked as a whole before it is split, so that the masking sees a statement running over
  // several lines in one piece.
  MaskSecrets(body);
  struct tm lt;
  int ms;
  NowParts(lt, ms);
  char when[40];
  snprintf(when, sizeof when, "%02d/%02d/%04d %02d:%02d:%02d", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900,
           lt.tm_hour, lt.tm_min, lt.tm_sec);
  tString first, more;
  first.sprintf(msTr("[TRACELOG][Thread %ld][%s][%s][%.3f] "), long(dbserver_threadid), when,
                routine ? routine : "", seconds);
  more.sprintf(msTr("[TRACELOG][Thread %ld][...][...] "), long(dbserver_threadid));
  const char* p = body.Str();
  bool isFirst = true;
  for (;;) {
    const char* nl = strchr(p, '\n');
    const int n = nl ? int(nl - p) : int(strlen(p));
    // Stops after a final line break without writing an empty line: "A\nB\n" gives two lines. An
    // empty text still gives one line with its prefix, and blank lines in the middle are kept.
    if (!nl && n == 0 && !isFirst) break;
    tString line(isFirst ? first : more);
    line += tString(p, n + 1);  // the size counts the end of the text
    line += "\n";
    if (pTraceLogFile)
      fputs(line.Str(), pTraceLogFile);
    else
      msprintf("%s", line.Str());
    isFirst = false;
    if (!nl) break;
    p = nl + 1;
  }
  if (pTraceLogFile) fflush(pTraceLogFile);
}

// ---- temporary tables ---------------------------------------------------------

void tDBServer::AddTempTableDef(tTableDefinition* def) {
  if (!def || !def->isTempTable())
    DoAssert("lib_velmorix/dbserver", __LINE__, msTr("Internal Operation Failed - AddTempTableDef"),
             false);
  aTempTableDefList.Add(def);
}

// The name must match exactly, including case. The definition stays on the session's list, so the
// pointer holds only until DelTempCacheTableDef or FreeTempTables deletes it.
tTableDefinition* tDBServer::GetTempTableDef(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < aTempTableDefList.Count(); ++i) {
    tTableDefinition* def = aTempTableDefList.Get(i);
    if (def && strcmp(def->TableName(), name) == 0) {
      def->SetTempTable(true);
      return def;
    }
  }
  return nullptr;
}

// Forgets the first definition with this name and deletes it; the table in the database is not
// dropped here.
msboolean tDBServer::DelTempCacheTableDef(const char* name) {
  for (int i = 0; i < aTempTableDefList.Count(); ++i) {
    tTableDefinition* def = aTempTableDefList.Get(i);
    if (def && name && strcmp(def->TableName(), name) == 0) {
      aTempTableDefList.Delete(i);
      delete def;
      return true;
    }
  }
  return false;
}

msboolean tDBServer::HasTempTables() { return aTempTableDefList.Count() > 0; }

msint16 tDBServer::CreateTempDBConn() {
  if (!pDbConnection) return COMMAND_FAILED;
  // A second connection is wanted for any of three reasons: the configuration asks for it, the
  // dialect always needs it, or the dialect needs it inside a transaction, its setting (on by
  // default) agrees, and one is open now. Not wanted and already present both return 0, so 0 does
  // not promise that a second connection exists.
  msboolean wanted = ReadDB(kTempTableConn, sDbDatabase.Str(), sDbEnvironment.Str()) ||
                     pDbConnection->Dialect().tempConnAlways ||
                     (pDbConnection->Dialect().tempConnInTransSetting &&
                      tDBConnection::ReadDBIni(sDbDatabase.Str(), sDbEnvironment.Str(),
                                               pDbConnection->Dialect().tempConnInTransSetting,
                                               true) &&
                      pDbConnection->InTransaction());
  if (!wanted || pDBTmpConnection) return 0;
  tDBConnection* conn = GetNewDBConnection(sDbDatabase, sDbEnvironment, sDbUserName, sDbUserPsw,
                                           sDBConnString.Len() > 0, false);
  if (!conn) return COMMAND_FAILED;
  // The connection gets its session, definition owner and lock engine before Connect, and becomes
  // a member only after Connect succeeds, so the rest of the session does not see one that failed
  // to open.
  conn->SetSessionConnString(sDBConnString.Str());
  conn->SetDBServer(this);
  conn->SetTableDefOwner(DefOwner());
  conn->SetLockEngine(GetRecordLockEngine());
  if (!conn->Connect()) {
    delete conn;
    return COMMAND_FAILED;
  }
  pDBTmpConnection = conn;
  if (pDbProperties) {
    tString id;
    conn->DbConnId(id);
    pDbProperties->sIdDbIdPrefix(conn->sdbIdprefix());
    pDbProperties->SetDBThreadId(id);
  }
  return 0;
}

void tDBServer::FreeTempTables() {
  tDBConnection* conn = GetTmpDBConn();
  if (!conn) return;
  if (!conn->Connected()) {
    conn->PushZixError(NOT_OPENED, "tDBServer::FreeTempTables",
                       msTr("Unable to Run FreeTempTables -- No Database Connection\n"), nullptr,
                       false);
    return;
  }
  conn->ClearError();
  while (aTempTableDefList.Count() > 0) {
    tTableDefinition* def = aTempTableDefList.Get(0);
    // Taken off the list before the drops, so the loop ends even when a drop fails or the entry is
    // null.
    aTempTableDefList.Delete(0);
    if (!def) continue;
    if (bTraceTempTables) {
      tString text;
      text.sprintf(msTr("Cleaning up Temporary Table [%s]\n"), def->TableName());
      conn->ShowInfo("tDBServer::FreeTempTables", text.Str());
    }
    conn->DropTempTable(def->TableName(), "tDBServer::FreeTempTables");
    conn->DropTempRecnoSequence(def->TableName(), "tDBServer::FreeTempTables");
    delete def;
  }
}

msboolean tDBServer::FreeTRNTempTables(const char* routine) {
  tDBConnection* conn = GetTmpDBConn();
  // Names leave the list even when there is no connection to drop them on, so the list is empty
  // afterwards in each case and a later transaction does not meet old names.
  while (aTempTablesInTran.GetCount() > 0) {
    tString name(aTempTablesInTran.GetString(0));
    aTempTablesInTran.DeleteString(0);
    if (!conn) continue;
    if (bTraceTempTables) {
      tString text;
      text.sprintf(msTr("Cleaning up Temporary Table [%s]\n"), name.Str());
      conn->ShowInfo("tDBServer::FreeTRNTempTables", text.Str());
    }
    // With global temporary tables the content is cleared through the main connection first, and
    // the drop follows on the temporary-table connection. This is why Done calls this method
    // before it releases the main connection.
    if (conn->Dialect().globalTempTables && pDbConnection)
      pDbConnection->ClearTable(name.Str(), true);
    conn->DropTempTable(name.Str(), routine);
    conn->DropTempRecnoSequence(name.Str(), routine);
    conn->DropRecnoTrigger(name.Str(), routine);
  }
  return false;
}

// ---- end of session ---------------------------------------------------------------

namespace {

// Covers both kinds of lock: record locks through FUnLock, and the named locks of an environment,
// such as the DDL marker, through VirtualUnLock.
void ReleaseSessionLocks(tRecordLockEngine* engine, mshandleT owner, const char* environment) {
  if (!engine) return;
  engine->FUnLock(owner, 0, nullptr, 0);
  engine->VirtualUnLock(owner, nullptr, 0, environment);
}

}  // namespace

void tDBServer::GiveBackUserAndLocks() {
  // This method may run for a kill and again for Done, even on two threads. The atomic swap lets
  // only one of them see true, so the user is counted out once.
  if (bUserHasConnected.exchange(false)) theZIXGlobals->DisconnectUser(dbserver_threadid);
  // The engine is fetched while the link is still set, so its state is checked one last time.
  // After the link is cleared below, GetRecordLockEngine returns the engine without checking.
  if (!connection_failed) ReleaseSessionLocks(GetRecordLockEngine(), dbserver_threadid, sDbEnvironment.Str());
  if (LockClientConn) {
    // The master keeps the count of its slaves' users.
    if (record_lock_dbserver) record_lock_dbserver->SetLockUsersCount(theZIXGlobals->ConnectedUsers());
    LockClientConn = nullptr;
  }
}

// Ends the session's claims on shared things, its user count and locks, but closes no file or
// connection: those stay until Done. The description is read first because both log messages need
// it.
void tDBServer::Terminate(msboolean) {
  tString info;
  if (pDbProperties) pDbProperties->GetUserInfoStr(info);
  if (bHasTerminated) {
    tString text;
    text.sprintf(msTr("WARNING : Thread (%ld) HAS ALREADY TERMINATED - "), long(dbserver_threadid));
    text += info;
    msvelmorixlog("tDBServer::Terminate][WARN", "%s\n", text.Str());
    return;
  }
  if (pDbProperties) {
    tString text;
    text.sprintf(msTr("Thread (%ld) KILLED / TERMINATED - "), long(dbserver_threadid));
    text += info;
    msvelmorixlog("tDBServer::Terminate", "%s\n", text.Str());
    pDbProperties->SetOPInfo("TERM");
    if (IsTraced()) SendTrace("tDBServer", 0, "-- Killed / Terminated Process.", true);
    pDbProperties->SetTerminate();
  }
  GiveBackUserAndLocks();
  // The terminate flag belongs to the host and serves every embedded
  // connection: ending one session must not end the others.
  bHasTerminated = true;
}

void tDBServer::CloseSlot(msint index, msboolean release_locks) {
  tGenericFile* f = FList[index];
  // The slot is emptied before the file is deleted, so nothing finds a half-closed file by its id,
  // and the id is free for GetTableId again.
  FList[index] = nullptr;
  if (!f) return;
  // Connection and definition are read now because both are needed around the delete, and the file
  // cannot be asked for its connection afterwards.
  tDBConnection* conn = f->dbConn();
  tTableDefinition* def = f->TableDef();
  if (def && !f->IsQuery() && !f->IsTempFile()) {
    if (release_locks) f->UnLock(f->IsExclusive(), 0);
    if (tRecordLockEngine* engine = GetRecordLockEngine()) {
      // The close is announced in both cases, but a refusal is worth a warning only when this call
      // also releases the locks. Done passes false: it has already given all locks back, so a
      // refusal is expected there.
      if (!engine->SetClose(dbserver_threadid, def->Hash(), def->FullName(), 0) && release_locks) {
        tString text;
        text.sprintf(msTr("[WARNING] Close Table [%s] Failed or Already Closed (CloseFile).\n"),
                     def->FullName());
        msprintf("[WARN] %s", text.Str());
      }
    }
  }
  delete f;
  // A cursor on a connection of its own gives it back to the main
  // connection's pool (without a pool it ends there).
  if (conn && conn != pDbConnection && conn != pDBTmpConnection) {
    if (pDbConnection)
      pDbConnection->AddToPool(conn);
    else
      delete conn;
  }
}

// The session's connection goes back to its pool when the session was
// pooled and the connection is still sound; otherwise it ends here. One whose
// transaction had to be rolled back at the end is not trusted to a next
// session.
void tDBServer::ReleaseMainConnection(msboolean reusable) {
  tDBConnection* conn = pDbConnection;
  // Both members are cleared before the connection is handed on, so the session cannot use it once
  // another session may hold it.
  pDbConnection = nullptr;
  if (!conn) return;
  tDBCommonEnv* pool = pDbPool;
  pDbPool = nullptr;
  if (pool && reusable && conn->Connected()) {
    // The database session id leaves this record first; once the connection is queued, the same id
    // may belong to the next session.
    if (pDbProperties) {
      tString id;
      conn->DbConnId(id);
      pDbProperties->RemoveDBThreadId(id);
    }
    // The next session starts without this one's secondary connections.
    conn->ReleasePool();
    pool->QueueDBPool(conn);
  } else {
    delete conn;
  }
}

msboolean tDBServer::Done() {
  // Switches off the lock-location check in GetRecordLockEngine for the rest of the teardown,
  // which still fetches the engine to release locks and close tables.
  in_done = true;
  // Kept in a local because the member is cleared further down, while the record itself is still
  // needed to hand it to the registry.
  tDBProperties* props = pDbProperties;
  if (props) {
    props->SetOPInfo("DONE");
    // Waits for a terminate from another thread to end; none starts after.
    props->SetDBServer(nullptr);
  }
  // The open transaction goes before the locks do: the next holder of a
  // record must not read this session's change (a read-uncommitted
  // database shows it) and write it back for good.
  msboolean rolledBack = false;
  if (pDbConnection && pDbConnection->Connected() && pDbConnection->InTransaction()) {
    rolledBack = true;
    pDbConnection->Rollback();
    pDbConnection->EndCmtCtl();
    if (props) props->SetTransact(false);
    AuditTransaction("R", "tDBServer:Done", true);
  }
  // After a kill too: a kill that came while the session still connected
  // left the user's count to the end, and the request the session was
  // running may have taken locks after the kill's release.
  GiveBackUserAndLocks();
  for (int i = 0; i < Count(); ++i) CloseSlot(i, false);
  // The loop above has emptied the slots, so only the array itself is left to free.
  tArray<tGenericFile>::Destroy();
  // Without a second connection the temporary tables have to go now, before the main connection is
  // released. With one, their definitions can wait until the block below, just before that
  // connection is deleted.
  if (aTempTableDefList.Count() > 0 && !pDBTmpConnection) FreeTempTables();
  FreeTRNTempTables("tDBServer::Done()");
  ReleaseMainConnection(!rolledBack);
  if (pDBTmpConnection) {
    if (aTempTableDefList.Count() > 0) FreeTempTables();
    delete pDBTmpConnection;
    pDBTmpConnection = nullptr;
  }
  DropAuditClient();
  if (props) {
    if (props->IsTraced()) {
      SendTrace("tDBServer", -1, "-- Done Process.", true);
      WaitForTraceFetch(props);
    }
    // Runs before the trace log is closed, since the report is written there when the file is
    // open.
    if (props->IsProfile()) ProfileReport(props);
    if (pTraceLogFile) {
      fclose(pTraceLogFile);
      pTraceLogFile = nullptr;
    }
    // Cleared before the record is given up, so nothing called later through this session can
    // reach a deleted record.
    pDbProperties = nullptr;
    GetDBServerThreads()->DelDBPropNode(props);
  }
  record_lock_dbserver = nullptr;
  lost_lock_engine.reset();
  return true;
}

// The monitor that traces the session gets its last entries: the session
// waits while the count keeps falling, at most five idle seconds in a row.
void tDBServer::WaitForTraceFetch(tDBProperties* props) {
  tTraceServer* buffer = props->GetTraceServer();
  int lowest = buffer->GetCount();
  int tries = 5;
  while (tries > 0 && props->IsTraced()) {
    const int count = buffer->GetCount();
    if (count <= 0) break;
    // Compared with the lowest count seen, so only real progress renews the five tries. A buffer
    // that holds 8, falls to 3 after a second and then stays at 3 ends the wait after six sleeps.
    if (count < lowest) {
      lowest = count;
      tries = 5;
    }
    msvelmorixlog("tDBServer:Execute()", "[TRACE] Waiting for Monitor retrieve trace cache (%u messages) ...\n",
                  unsigned(count));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    --tries;
  }
  if (buffer->GetCount() > 0) {
    msprintf("[WARN] %s", msTr("Trace in progress EXIT without notify Tarnwicke -- Remaining messages clear.\n"));
    buffer->Clear();
  }
}

void tDBServer::ProfileReport(tDBProperties* props) {
  const std::string dashes(79, '-');
  tString report(dashes.c_str());
  report += "\n";
  props->GetUserInfoStr(report);
  report += "\n";
  props->CallInfoStr(report);
  report += "\n";
  report += dashes.c_str();
  report += "\n";
  if (pTraceLogFile) {
    fputs(TabsToLines(report.Str()).Str(), pTraceLogFile);
    fflush(pTraceLogFile);
  } else {
    msprintf("%s", report.Str());
  }
}

// ---- DDL transaction marker ----------------------------------------------------

msboolean tDBServer::BeginDDLTransaction(tString& status) {
  tRecordLockEngine* engine = GetRecordLockEngine();
  if (!engine) return false;
  tString info;
  BuildOwnerInfo(info);
  // The marker is a named lock per environment, so two environments can change their tables at the
  // same time. `info` goes in describing this session; when the lock is refused it becomes the
  // status text. EndDDLTransaction must use the same name and environment.
  if (engine->VirtualLock(dbserver_threadid, "#DDLTRANSACTION#", 0, sDbEnvironment.Str(), info)) {
    status = "OK";
    return true;
  }
  status = info;
  return false;
}

msboolean tDBServer::EndDDLTransaction(tString& status) {
  tRecordLockEngine* engine = GetRecordLockEngine();
  if (engine && engine->VirtualUnLock(dbserver_threadid, "#DDLTRANSACTION#", 0, sDbEnvironment.Str())) {
    // Table structures may have changed during the DDL, so the cached definitions here and the
    // structures kept by the lock engine are both dropped and will be read again. This happens
    // only when the marker was really released.
    DbTableCache().FreeCache();
    engine->FreeTableStruct();
    status = "OK";
    return true;
  }
  status = "FAILED";
  return false;
}

// The answer comes twice: as the return value, and in front of the engine's own text as "YES|" or
// "NO|", so a client that receives only the text can still tell. Without an engine the marker
// counts as not held.
msboolean tDBServer::IsDDLTransaction(tString& status) {
  tRecordLockEngine* engine = GetRecordLockEngine();
  msboolean held =
      engine && engine->IsVirtualLock("#DDLTRANSACTION#", 0, sDbEnvironment.Str(), status);
  tString text(held ? "YES|" : "NO|");
  text += status;
  status = text;
  return held;
}

tTableDefOwner* tDBServer::DefOwner() { return pDefOwner; }
