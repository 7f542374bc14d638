// tDBProperties: one connection's record in the connection registry, the
// outside view of a request processor (user, database, session ids, the
// operation running now, counters, transaction and trace state, the
// terminate flag). tDbServerInstanceList: the process-wide registry.
//
// Lock order: registry lock, then a record's lock. Accessors that skip the
// record lock touch members only the connection's own thread writes, or
// atomics: in_terminate, which only goes from false to true (atomic
// test-and-set), and the flags and counters every request reads or writes
// (trace, profile and replay switches, memory, held locks), each a value on
// its own, so a request does not take the record's lock for them.
//
// The request processor is handed over under server_lock (after the record's
// lock, never before): a terminate from another thread runs whole before the
// processor's Done takes itself off the record, or not at all.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/stringlist.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"
#include "lib_velmorix/session/sessiontrace.h"

class tCommBuffer;
class tDBServer;
class tConfigCache;

class tDBProperties : public tCriticalSection {
 public:
  tDBProperties();
  ~tDBProperties() override;
  ZIX_CLASS_ALLOC(ZIX_Mem_tDBProperties)

  void SetUser(const velmorix::tString& u);
  void User(velmorix::tString& out);
  void SetComment(const char* c);
  void GetComment(velmorix::tString& out);
  void SetDBEnvName(const char* s);
  void SetIpOrigin(const char* s);
  void IpOrigin(velmorix::tString& out);
  void SetPortOrigin(const char* s);
  void PortOrigin(velmorix::tString& out);
  void SetThreadID(msuint id);
  msuint ThreadID();
  void SetAppThreadID(msint id);
  void GetAppThreadID(msint& id);
  void SetThreadMem(msint m);
  msint GetThreadMem();
  void SetCommBuffer(tCommBuffer* b);
  // Waits for a terminate or a WithDBServer running on another thread.
  void SetDBServer(tDBServer* s);
  // Runs f on the record's processor unless it has begun its Done; false
  // when it did not run.
  msboolean WithDBServer(const std::function<void(tDBServer*)>& f);

  msint IOCount();
  msint IOCountPerSecond();
  void Recalc();
  void OpenTable();
  void CloseTable();
  msint GetTables();

  // Record locks held by the connection, counted by its open files.
  void IncLock(msint n);
  void DecLock(msint n);
  msint LockCount();

  // Database session ids.
  void sIdDbIdPrefix(velmorix::tString prefix);
  void SetDBThreadId(velmorix::tString id);
  void DBThreadId(velmorix::tString& out);
  void RemoveDBThreadId(velmorix::tString id);

  void setInProc(const char* name);
  msboolean IsInProc();
  void SetTrace(msboolean on);
  // Asked at every statement: inline.
  msboolean IsTraced() { return in_trace.load(std::memory_order_relaxed); }
  double GetTraceTimer();
  void SetTraceOwner(msuint owner);
  msuint TraceOwner();
  void SetProfile(msboolean on);
  msboolean IsProfile();
  void SetSqlReplay(msboolean on);
  msboolean IsSqlReplay() { return in_sqlreplay; }
  double GetSqlReplayTimer() { return timer_sqlreplay.Elapsed(); }
  void SetTransact(msboolean on);
  msboolean InTransact();
  double GetLastTransactionTime();

  // Operation start (text) and end (null). The pointer is kept, not the
  // text: a literal or a name of the operation table, alive for good.
  void SetOPInfo(const char* text);
  // The same with a clock reading (tMSTimer::Now) the caller's timers share.
  void SetOPInfo(const char* text, double now);
  void GetRunningCmd(velmorix::tString& out);
  double GetRunningTime();
  void SetStartInfo();
  void StartInfo(velmorix::tString& out);

  // Marks the record terminated; the first call also terminates the
  // request processor. True only for the call that marked it.
  msboolean SetTerminate();
  msboolean Terminated() const { return in_terminate.load(); }

  void GetUserInfo(velmorix::tString& out);
  void GetUserInfoStr(velmorix::tString& out);
  void GetUserInfoXml(velmorix::tString& out);

  // The monitor's trace buffer and the SQL-replay capture.
  tTraceServer* GetTraceServer() { return &trace_server; }
  tTraceServer* GetSqlReplayServer() { return &trace_sqlreplay; }
  // One served request, on this session's statistics and the registry's.
  void SetCall(msint16 op, double spent);
  // The header and the statistics, which then start again from zero.
  void CallInfoStr(velmorix::tString& out);
  tDBCallInfo& CallInfo() { return call_info; }

 private:
  // The running operation and its timers change at both ends of every
  // request: they sit under a lock of their own, held only for a copy of
  // these few fields (no call inside), so a request takes no mutex for them.
  // Lock order: the record's lock, then this one.
  struct tOpState {
    const char* op = nullptr;  // null or empty when idle
    double running_since = 0, idle_since = 0;
    msint io_count = 0;
    bool Running() const { return op && *op; }
  };
  tOpState OpState();

  velmorix::tString user, comment, dbenv, dbthreadid, origin_ip, origin_port;
  tStringList dbthreadid_list;
  velmorix::tString _sIdDbIdPrefix;
  char start_info[128];
  tMSTimer last_time;
  msuint db_thread = 0;
  msuint trace_owner = 0;
  msint table_count = 0, max_table_count = 0;
  velmorix::tString in_proc_name;
  msint last_io_count = 0, io_per_second = 0;
  std::atomic<msint> lock_count{0};
  msint iThreadIDOri = 0;
  std::atomic<bool> in_trace{false}, in_profile{false};
  msboolean in_transact = false;
  std::atomic<bool> in_terminate{false};
  tMSTimer timer_trace, timer_transact;
  double last_transaction = 0, max_timer_transact = 0;
  std::atomic<msint> currentmem{0};
  std::atomic<bool> in_sqlreplay{false};
  tMSTimer timer_sqlreplay;
  tCommBuffer* zq_commbuffer = nullptr;
  std::mutex server_lock;
  tDBServer* db_server = nullptr;
  std::atomic_flag op_lock;
  tOpState op_state;
  tTraceServer trace_server, trace_sqlreplay;
  tDBCallInfo call_info;
};

class tDbServerInstanceList : public tCriticalSection {
 public:
  explicit tDbServerInstanceList(tConfigCache* cfg);
  ~tDbServerInstanceList() override;

  tDBProperties* NewDBPropNode(tCommBuffer* buffer);
  void DelDBPropNode(tDBProperties* node);

  void GetUserInfo(velmorix::tString& info);
  msint16 GetThreadList(velmorix::tString& info);
  msint16 GetThreadObs(velmorix::tString& info);
  msboolean GetUserInfoStr(velmorix::tString& info, msuint thread);
  msint16 GetThreadXMLInfo(msuint thread, velmorix::tString& info);
  msint RunningThreads(velmorix::tString& ret, double seconds);

  // Kill: cancels the connection's running statement (or ends its database
  // sessions) when allowed, then marks it terminated. False when unknown.
  msboolean SetTerminate(msuint thread);
  // Whether a registered session has this id.
  msboolean HasThread(msuint thread);
  void TerminateAll();

  // The monitor's trace of one session, for one owner (a monitor connection)
  // at a time. On: false when the session is unknown or already traced; the
  // buffer starts with the session's description. Off: only for the owner;
  // appends the call statistics and the trace's total time to `traceinfo`.
  msboolean SetThreadTrace(msuint thread, msuint owner, msboolean set, velmorix::tString& traceinfo);
  // The trace buffer of the session traced by `owner`, or null. The record
  // may end at any time: use the buffer only while holding this registry's
  // lock.
  tTraceServer* GetTraceServer(msuint thread, msuint owner);

  tAutoArray<tDBProperties>* GetListDBProperties() { return dbprop_list; }
  msint GetCount();
  tDBCallInfo* GetGlbCallInfo() { return &glb_call_info; }
  // The application summary, with the process-wide call statistics when
  // asked (reset starts a new period).
  void GetCallInfoStr(velmorix::tString& info, msboolean bCallInfo, msboolean bReset);
  msboolean DropDBConn() const { return bDropDBConn; }

 private:
  tDBProperties* Find(msuint thread);

  tAutoArray<tDBProperties>* dbprop_list;
  msboolean bDropDBConn;
  tDBCallInfo glb_call_info;
  msint total_connections = 0;
};
