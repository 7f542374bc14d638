/*
 * Holds what each session shows of itself to others, and the registry through which other threads
 * list, trace or terminate sessions. A session's thread updates its own record; the registry's
 * methods walk the list under the list's lock and then take each record's lock, so the order is
 * list first, record second. The running operation sits under a small lock of its own, and a few
 * counters are atomic, so that the work done on every request avoids the record's lock. The
 * pointer to the live server object has a separate mutex, held while a callback uses it.
 */
#include "lib_velmorix/session/dbproperties.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_common/configcache.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/session/sessionsettings.h"

using velmorix::tString;

// A record idles from its making until its first request, not from the
// clock's zero.
tDBProperties::tDBProperties() {
  // Makes the start text an empty string until SetStartInfo fills it.
  start_info[0] = 0;
  op_state.idle_since = tMSTimer::Now();
}

tDBProperties::~tDBProperties() = default;

void tDBProperties::SetUser(const tString& u) {
  ZIXWAIT(this);
  user = u;
}

// Appends to out, where the other getters replace it, so a caller wanting the name alone must pass
// an empty string.
void tDBProperties::User(tString& out) {
  ZIXWAIT(this);
  if (user.Len() > 0) out += user;
}

void tDBProperties::SetComment(const char* c) {
  ZIXWAIT(this);
  comment = c ? c : "";
}

void tDBProperties::GetComment(tString& out) {
  ZIXWAIT(this);
  out = comment;
}

void tDBProperties::SetDBEnvName(const char* s) {
  ZIXWAIT(this);
  dbenv = s ? s : "";
}

void tDBProperties::SetIpOrigin(const char* s) {
  ZIXWAIT(this);
  origin_ip = s ? s : "";
}

void tDBProperties::IpOrigin(tString& out) {
  ZIXWAIT(this);
  out = origin_ip;
}

void tDBProperties::SetPortOrigin(const char* s) {
  ZIXWAIT(this);
  origin_port = s ? s : "";
}

void tDBProperties::PortOrigin(tString& out) {
  ZIXWAIT(this);
  out = origin_port;
}

void tDBProperties::SetThreadID(msuint id) {
  ZIXWAIT(this);
  db_thread = id;
}

msuint tDBProperties::ThreadID() {
  ZIXWAIT(this);
  return db_thread;
}

void tDBProperties::SetAppThreadID(msint id) {
  ZIXWAIT(this);
  iThreadIDOri = id;
}

void tDBProperties::GetAppThreadID(msint& id) {
  ZIXWAIT(this);
  id = iThreadIDOri;
}

// Relaxed order is enough here: the figure stands alone and no other data is published through it.
void tDBProperties::SetThreadMem(msint m) {
  // Every request ends here: a store only where the figure moved.
  if (currentmem.load(std::memory_order_relaxed) != m) currentmem.store(m, std::memory_order_relaxed);
}

msint tDBProperties::GetThreadMem() { return currentmem.load(std::memory_order_relaxed); }

void tDBProperties::SetCommBuffer(tCommBuffer* b) {
  ZIXWAIT(this);
  zq_commbuffer = b;
}

msint tDBProperties::IOCount() { return OpState().io_count; }

msint tDBProperties::IOCountPerSecond() {
  ZIXWAIT(this);
  return io_per_second;
}

// Works out the rate since the previous call: 150 requests now against 100 then, 20 seconds apart,
// gives 50 / 20 = 2.5, stored as 2. The registry's GetUserInfo calls this after printing a record,
// so a listing shows the rate period ending at the listing before it.
void tDBProperties::Recalc() {
  ZIXWAIT(this);
  const msint io_count = OpState().io_count;
  msint diff = io_count - last_io_count;
  // A count lower than the last one gives a rate of 0, not a negative one.
  if (diff < 0) diff = 0;
  double secs = last_time.Elapsed();
  // Two calls within one clock step would otherwise divide by zero.
  if (secs <= 0) secs = 1;
  io_per_second = static_cast<msint>(diff / secs);
  last_time.Start();
  last_io_count = io_count;
}

void tDBProperties::OpenTable() {
  ZIXWAIT(this);
  // The peak moves only when an opening passes it; CloseTable leaves it alone.
  if (++table_count > max_table_count) max_table_count = table_count;
}

void tDBProperties::CloseTable() {
  ZIXWAIT(this);
  --table_count;
}

msint tDBProperties::GetTables() {
  ZIXWAIT(this);
  return table_count;
}

// Locks are counted without the record's lock; LockCount may therefore be a moment old, but no
// step is lost.
void tDBProperties::IncLock(msint n) { lock_count.fetch_add(n, std::memory_order_relaxed); }

void tDBProperties::DecLock(msint n) { lock_count.fetch_sub(n, std::memory_order_relaxed); }

msint tDBProperties::LockCount() { return lock_count.load(std::memory_order_relaxed); }

void tDBProperties::sIdDbIdPrefix(tString prefix) {
  ZIXWAIT(this);
  _sIdDbIdPrefix = prefix;
}

// Adds an id to the list and to the display text. With prefix P, id 12 gives (P 12), and then 15
// gives (P 12,15). An id already listed changes nothing. The prefix is copied into the text with
// the first id, so sIdDbIdPrefix has to come first, as in SessionConnected.
void tDBProperties::SetDBThreadId(tString id) {
  ZIXWAIT(this);
  if (dbthreadid_list.Exists(id.Str())) return;
  dbthreadid_list.AddString(id.Str());
  if (dbthreadid_list.GetCount() == 1) {
    dbthreadid = "(";
    dbthreadid += _sIdDbIdPrefix;
    dbthreadid += " ";
    dbthreadid += id;
    dbthreadid += ")";
  } else {
    tString text(dbthreadid);
    // Takes the closing bracket off so that the new id goes inside it.
    if (text.Len() > 0 && text[text.Len() - 1] == ')') text.SetLen(text.Len() - 1);
    text += ",";
    text += id;
    text += ")";
    dbthreadid = text;
  }
}

void tDBProperties::DBThreadId(tString& out) {
  ZIXWAIT(this);
  out = dbthreadid;
}

// Rebuilds the whole text from the ids that remain: taking 12 from (P 12,15) leaves (P 15), and
// taking 15 as well leaves (P). An unknown id removes nothing, but the text is still rebuilt.
void tDBProperties::RemoveDBThreadId(tString id) {
  ZIXWAIT(this);
  for (int i = 0; i < dbthreadid_list.GetCount(); ++i) {
    if (strcmp(dbthreadid_list.GetString(i), id.Str()) == 0) {
      dbthreadid_list.DeleteString(i);
      // SetDBThreadId lets no id in twice, so the first match is the only one.
      break;
    }
  }
  tString text("(");
  text += _sIdDbIdPrefix;
  if (dbthreadid_list.GetCount() > 0) {
    text += " ";
    for (int i = 0; i < dbthreadid_list.GetCount(); ++i) {
      text += dbthreadid_list.GetString(i);
      text += ",";
    }
    // Drops the comma after the last id; the count test above ensures there is one.
    text.SetLen(text.Len() - 1);
  }
  text += ")";
  dbthreadid = text;
}

void tDBProperties::setInProc(const char* name) {
  ZIXWAIT(this);
  in_proc_name = name ? name : "";
}

msboolean tDBProperties::IsInProc() {
  ZIXWAIT(this);
  return in_proc_name.Len() > 0;
}

// Switching off leaves the timer's start as it was, so GetTraceTimer can still be read afterwards.
void tDBProperties::SetTrace(msboolean on) {
  ZIXWAIT(this);
  in_trace = on;
  if (on) timer_trace.Start();
}

double tDBProperties::GetTraceTimer() {
  ZIXWAIT(this);
  return timer_trace.Elapsed();
}

void tDBProperties::SetTraceOwner(msuint owner) {
  ZIXWAIT(this);
  trace_owner = owner;
}

msuint tDBProperties::TraceOwner() {
  ZIXWAIT(this);
  return trace_owner;
}

void tDBProperties::SetProfile(msboolean on) {
  ZIXWAIT(this);
  in_profile = on;
}

// Reads two atomics without the record's lock. An SQL replay counts as profiling even when
// SetProfile was never called.
msboolean tDBProperties::IsProfile() {
  return in_profile.load(std::memory_order_relaxed) || in_sqlreplay.load(std::memory_order_relaxed);
}

void tDBProperties::SetSqlReplay(msboolean on) {
  in_sqlreplay = on;
  timer_sqlreplay.Start();
}

// Each call is counted twice: in this session's own figures and in the process-wide ones that
// GetCallInfoStr prints.
void tDBProperties::SetCall(msint16 op, double spent) {
  call_info.AddCallCount(op, spent);
  GetDBServerThreads()->GetGlbCallInfo()->AddCallCount(op, spent);
}

void tDBProperties::CallInfoStr(tString& out) {
  out += msTr("[INFO] Operation Calls :\n");
  call_info.GetCallInfo(out, true);
}

// Start and end of a transaction. Only a change from on to off updates the figures, so a commit or
// rollback with none open keeps them. After transactions of 2, 5 and 3 seconds the last is 3 and
// the longest 5. Switching on again while on restarts the timer.
void tDBProperties::SetTransact(msboolean on) {
  ZIXWAIT(this);
  if (on) {
    timer_transact.Start();
  } else if (in_transact) {
    last_transaction = timer_transact.Elapsed();
    if (last_transaction > max_timer_transact) max_timer_transact = last_transaction;
  }
  in_transact = on;
}

msboolean tDBProperties::InTransact() {
  ZIXWAIT(this);
  return in_transact;
}

double tDBProperties::GetLastTransactionTime() {
  ZIXWAIT(this);
  return last_transaction;
}

void tDBProperties::SetOPInfo(const char* text) { SetOPInfo(text, tMSTimer::Now()); }

namespace {

// Held for a few loads or stores: a waiter gives its processor up rather
// than spin against a holder that lost its own.
struct tOpHold {
  std::atomic_flag& flag;
  explicit tOpHold(std::atomic_flag& f) : flag(f) {
    while (flag.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~tOpHold() { flag.clear(std::memory_order_release); }
};

// Gives the timer a start in the past, a value from tMSTimer::Now, and reads how long ago that
// was.
double SecondsSince(double start) {
  tMSTimer t;
  t.Start(start);
  return t.Elapsed();
}

}  // namespace

// A text starts an operation and a null ends it. Only the pointer is kept, and OpState hands it on
// to other threads, so the text must outlive the operation and its readers; string literals do.
void tDBProperties::SetOPInfo(const char* text, double now) {
  tOpHold hold(op_lock);
  if (text) {
    ++op_state.io_count;
    op_state.op = text;
    op_state.running_since = now;
  } else if (op_state.Running()) {
    op_state.idle_since = now;
    op_state.op = nullptr;
  }
}

// Copies the whole state under the lock, so that the operation, its count and its times belong
// together. Readers should take one copy and use it throughout instead of calling this for each
// value.
tDBProperties::tOpState tDBProperties::OpState() {
  tOpHold hold(op_lock);
  return op_state;
}

void tDBProperties::GetRunningCmd(tString& out) {
  const tOpState s = OpState();
  out = s.op ? s.op : "";
}

// Means something only while an operation runs: running_since keeps its value after the end.
// RunningThreads looks at the command first for this reason.
double tDBProperties::GetRunningTime() { return SecondsSince(OpState().running_since); }

void tDBProperties::SetStartInfo() {
  ZIXWAIT(this);
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  // Day comes before month; tm_mon counts from 0 and tm_year from 1900, hence the additions.
  snprintf(start_info, sizeof start_info, "%02d/%02d/%04d %02d:%02d:%02d", lt.tm_mday,
           lt.tm_mon + 1, lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

void tDBProperties::StartInfo(tString& out) {
  ZIXWAIT(this);
  out = start_info;
}

// Waits for a callback running in WithDBServer. An owner that sets null here before destroying the
// server thus keeps callbacks off a dead object.
void tDBProperties::SetDBServer(tDBServer* s) {
  std::lock_guard<std::mutex> hold(server_lock);
  db_server = s;
}

// Runs f with server_lock held, so the server cannot be unset meanwhile. The mutex is not
// recursive: f must not reach SetDBServer or this method again on the same record. False means
// that f was not run, because there is no server or it is already done.
msboolean tDBProperties::WithDBServer(const std::function<void(tDBServer*)>& f) {
  std::lock_guard<std::mutex> hold(server_lock);
  if (!db_server || db_server->InDone()) return false;
  f(db_server);
  return true;
}

// The exchange lets one caller through; others get false. True means that the flag was set here,
// even when no server was there to be told.
msboolean tDBProperties::SetTerminate() {
  bool expected = false;
  if (!in_terminate.compare_exchange_strong(expected, true)) return false;
  // The processor's own call to this (from its Terminate) fails the
  // exchange above and so never takes server_lock twice.
  WithDBServer([](tDBServer* server) { server->Terminate(true); });
  return true;
}

namespace {

// Rounds to whole seconds: 2.6 becomes 3.
tString Secs(double v) {
  char text[40];
  snprintf(text, sizeof text, "%.0f", v);
  return tString(text);
}

// The \x02 closes a field, so an empty value still keeps its place.
void Field(tString& out, const char* value) {
  out += value ? value : "";
  out += '\x02';
}

// The label brings its own opening bracket: "User [" with ana gives "User [ana]" and a tab.
void Labelled(tString& out, const char* label, const char* value) {
  out += label;
  out += value ? value : "";
  out += "]\t";
}

// Only the value goes through ConcatXml; the tag is written as it stands and must be a valid
// element name.
void XmlElement(tString& out, const char* tag, const char* value) {
  out += "<";
  out += tag;
  out += ">";
  out.ConcatXml(value ? value : "");
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace

// Appends one record of 18 fields, each closed by \x02, and ends it with \x01. The fields carry no
// names, so their order is the format: a field moved or left out shifts all that follow. The
// record's lock is held throughout, with the operation's lock taken briefly inside it.
void tDBProperties::GetUserInfo(tString& out) {
  ZIXWAIT(this);
  const tOpState op = OpState();
  const bool running = op.Running();
  tString source(origin_ip);
  if (origin_port.Len() > 0) {
    source += ":";
    source += origin_port;
  }
  tString server;
  // Before the globals are installed the server field stays empty.
  if (GlobalsInstalled()) {
    theZIXGlobals->GetSlaveIP(server);
    server += ":";
    server += itostrz(theZIXGlobals->GetVelmorixPort());
  }
  Field(out, itostrz(msint(db_thread)).Str());
  Field(out, user.Str());
  Field(out, itostrz(op.io_count).Str());
  Field(out, itostrz(table_count).Str());
  Field(out, comment.Str());
  Field(out, in_proc_name.Len() > 0 ? in_proc_name.Str() : " ");
  Field(out, dbenv.Str());
  Field(out, dbthreadid.Str());
  Field(out, start_info);
  Field(out, source.Str());
  // Idle time and operation come from the same copy, so just one of the two is a dash: this one
  // while running, the operation's while idle.
  Field(out, running ? "-" : Secs(SecondsSince(op.idle_since)).Str());
  Field(out, in_transact ? Secs(timer_transact.Elapsed()).Str() : "-");
  Field(out, itostrz(currentmem).Str());
  Field(out, running ? op.op : "-");
  Field(out, itostrz(lock_count).Str());
  Field(out, "1");
  Field(out, server.Str());
  Field(out, itostrz(iThreadIDOri).Str());
  out += '\x01';
}

// The readable form: labelled items, each followed by a tab, with no line feed at the end.
// SetThreadTrace relies on the tabs to put each item on a line of its own.
void tDBProperties::GetUserInfoStr(tString& out) {
  ZIXWAIT(this);
  const tOpState op = OpState();
  const bool running = op.Running();
  tString source(origin_ip);
  if (origin_port.Len() > 0) {
    source += ":";
    source += origin_port;
  }
  Labelled(out, "Thread ID [", itostrz(msint(db_thread)).Str());
  Labelled(out, "User [", user.Str());
  Labelled(out, "IO [", itostrz(op.io_count).Str());
  Labelled(out, "Tables [", itostrz(table_count).Str());
  Labelled(out, "MaxTables [", itostrz(max_table_count).Str());
  Labelled(out, "Comment [", comment.Str());
  Labelled(out, "SP [", in_proc_name.Len() > 0 ? in_proc_name.Str() : " ");
  out += in_trace ? "Traced [Yes]\t" : "Traced [No]\t";
  out += in_sqlreplay ? "SQLReplay [Yes]\t" : "SQLReplay [No]\t";
  out += in_transact ? "InTran [Yes]\t" : "InTran [No]\t";
  Labelled(out, "DBEnv [", dbenv.Str());
  Labelled(out, "DBThread [", dbthreadid.Str());
  Labelled(out, "Started [", start_info);
  Labelled(out, "IP [", source.Str());
  if (!running)
    Labelled(out, "IDLE [", (Secs(SecondsSince(op.idle_since)) + " s.").Str());
  else
    out += "IDLE [ ]\t";
  if (in_transact)
    Labelled(out, "InTransact [", (Secs(timer_transact.Elapsed()) + " s.").Str());
  else
    out += "InTransact [ ]\t";
  Labelled(out, "Memory [", itostrz(currentmem).Str());
  // Gives for example "Running [START for 3 s.]", or empty brackets when idle.
  tString run(op.op ? op.op : "");
  if (running) {
    run += " for ";
    run += Secs(SecondsSince(op.running_since));
    run += " s.";
  }
  Labelled(out, "Running [", run.Str());
  // A record without a communication buffer reports 0 bytes both ways.
  Labelled(out, "RCV [", itostrz(zq_commbuffer ? msint(zq_commbuffer->BytesRecv()) : 0).Str());
  Labelled(out, "SND [", itostrz(zq_commbuffer ? msint(zq_commbuffer->BytesSend()) : 0).Str());
}

// The XML form, with one threadinfo element per call and the session's call statistics inside its
// profiler element. Unlike the two text forms it gives transaction times to a tenth of a second,
// and 0.0 when no transaction is open.
void tDBProperties::GetUserInfoXml(tString& out) {
  ZIXWAIT(this);
  tString source(origin_ip);
  if (origin_port.Len() > 0) {
    source += ":";
    source += origin_port;
  }
  char num[40];
  out += "<threadinfo v=\"1.120705\">\n";
  XmlElement(out, "id", itostrz(msint(db_thread)).Str());
  XmlElement(out, "username", user.Str());
  const tOpState op = OpState();
  XmlElement(out, "iocount", itostrz(op.io_count).Str());
  XmlElement(out, "currentopentables", itostrz(table_count).Str());
  XmlElement(out, "maxopentables", itostrz(max_table_count).Str());
  XmlElement(out, "comment", comment.Str());
  XmlElement(out, "currentop", op.op ? op.op : "");
  XmlElement(out, "inprocedure", in_proc_name.Str());
  XmlElement(out, "intrace", in_trace ? "1" : "0");
  XmlElement(out, "intransaction", in_transact ? "1" : "0");
  if (in_transact)
    snprintf(num, sizeof num, "%.1f", timer_transact.Elapsed());
  else
    snprintf(num, sizeof num, "0.0");
  XmlElement(out, "currenttransactiontime", num);
  snprintf(num, sizeof num, "%.1f", max_timer_transact);
  XmlElement(out, "maxtransactiontime", num);
  XmlElement(out, "inprofile", in_profile ? "1" : "0");
  XmlElement(out, "dbenv", dbenv.Str());
  XmlElement(out, "dbthreadid", dbthreadid.Str());
  XmlElement(out, "start", start_info);
  XmlElement(out, "sourceip", source.Str());
  XmlElement(out, "commbytesreceived", itostrz(zq_commbuffer ? msint(zq_commbuffer->BytesRecv()) : 0).Str());
  XmlElement(out, "commbytessend", itostrz(zq_commbuffer ? msint(zq_commbuffer->BytesSend()) : 0).Str());
  out += "<profiler>\n";
  call_info.GetCallInfoXml(out);
  out += "</profiler>\n";
  out += "</threadinfo>\n";
}

// ---- registry ---------------------------------------------------------------

tDbServerInstanceList::tDbServerInstanceList(tConfigCache* cfg)
    : dbprop_list(new tAutoArray<tDBProperties>()), bDropDBConn(true) {
  dbprop_list->Capacity(512);
  // Without a configuration the setting stays true, and SetTerminate may then open a connection to
  // end database work.
  if (cfg) bDropDBConn = Read(kDropDatabaseConnection, *cfg) != 0;
}

tDbServerInstanceList::~tDbServerInstanceList() { delete dbprop_list; }

// The list owns the node; the session gives it back through DelDBPropNode and must not delete it.
// total_connections only grows here, so it counts connections ever made, while the list's Count
// gives the present ones.
tDBProperties* tDbServerInstanceList::NewDBPropNode(tCommBuffer* buffer) {
  ZIXWAIT(this);
  tDBProperties* node = new tDBProperties();
  node->SetCommBuffer(buffer);
  dbprop_list->Add(node);
  ++total_connections;
  return node;
}

// Frees the node, so the caller's pointer is dead afterwards. Removal and deletion happen under
// the list's lock, which keeps a walk in another thread from meeting a freed node.
void tDbServerInstanceList::DelDBPropNode(tDBProperties* node) {
  ZIXWAIT(this);
  int i = dbprop_list->IndexOf(node);
  if (i < 0) DoAssert(__FILE__, __LINE__, nullptr, false);
  dbprop_list->Delete(i);
  delete node;
}

// Takes no list lock: the caller must hold it, and must go on holding it while using the node, or
// the session's end could delete it.
tDBProperties* tDbServerInstanceList::Find(msuint thread) {
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* node = dbprop_list->Get(i);
    if (node && node->ThreadID() == thread) return node;
  }
  return nullptr;
}

namespace {

void NullNode(const char* routine, int index) {
  tString text;
  // Callers that pass -1 get the message without a node number.
  if (index >= 0)
    text.sprintf("[tDbServerInstanceList::%s] Unexpected NULL node in tDbServerList::%s - Node %i\n", routine,
                 routine, index);
  else
    text.sprintf("[tDbServerInstanceList::%s] Unexpected NULL node in tDbServerList::%s\n", routine, routine);
  msprintf("[ERROR] %s", text.Str());
}

}  // namespace

void tDbServerInstanceList::GetUserInfo(tString& info) {
  ZIXWAIT(this);
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* node = dbprop_list->Get(i);
    if (!node) {
      NullNode("GetUserInfo", -1);
      continue;
    }
    node->GetUserInfo(info);
    // Comes after the output, so the new rate is ready for the next reader.
    node->Recalc();
  }
}

// Appends the ids as 7,12,15 and returns how many were added. Text already in info is kept and
// gets a comma after it.
msint16 tDbServerInstanceList::GetThreadList(tString& info) {
  ZIXWAIT(this);
  msint16 n = 0;
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* node = dbprop_list->Get(i);
    if (!node) {
      NullNode("GetThreadList", -1);
      continue;
    }
    if (info.Len() > 0) info += ",";
    info += itostrz(msint(node->ThreadID()));
    ++n;
  }
  return n;
}

// Appends one line per session in the form 12|comment, and returns the number of lines.
msint16 tDbServerInstanceList::GetThreadObs(tString& info) {
  ZIXWAIT(this);
  msint16 n = 0;
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* node = dbprop_list->Get(i);
    if (!node) {
      NullNode("GetThreadObs", -1);
      continue;
    }
    tString comment;
    node->GetComment(comment);
    info += itostrz(msint(node->ThreadID()));
    info += "|";
    info += comment;
    info += "\n";
    ++n;
  }
  return n;
}

msboolean tDbServerInstanceList::GetUserInfoStr(tString& info, msuint thread) {
  ZIXWAIT(this);
  tDBProperties* node = Find(thread);
  if (!node) return false;
  node->GetUserInfoStr(info);
  return true;
}

// Goes on after a match, unlike Find, so every record with this thread id is written and counted;
// 0 means there was none.
msint16 tDbServerInstanceList::GetThreadXMLInfo(msuint thread, tString& info) {
  ZIXWAIT(this);
  msint16 n = 0;
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* node = dbprop_list->Get(i);
    if (!node) {
      NullNode("GetThreadXMLInfo", i);
      continue;
    }
    if (node->ThreadID() != thread) continue;
    node->GetUserInfoXml(info);
    ++n;
  }
  return n;
}

// Lists sessions with an operation running for at least the given seconds: with 30, one at 12
// seconds is passed over. With 0 or less, all running ones are listed.
msint tDbServerInstanceList::RunningThreads(tString& ret, double seconds) {
  ZIXWAIT(this);
  msint n = 0;
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* node = dbprop_list->Get(i);
    if (!node) continue;
    tString op;
    node->GetRunningCmd(op);
    if (op.Len() == 0) continue;
    if (seconds > 0 && node->GetRunningTime() < seconds) continue;
    if (ret.Len() > 0) ret += ",";
    ret += itostrz(msint(node->ThreadID()));
    ++n;
  }
  return n;
}

msboolean tDbServerInstanceList::HasThread(msuint thread) {
  ZIXWAIT(this);
  return Find(thread) != nullptr;
}

// Ends a session in up to two stages. If it is running something and bDropDBConn is on, its
// statement is cancelled, or failing that its database connections are killed from a new
// connection. Then the record is told to terminate in either case. The list's lock is held
// throughout, so the node stays alive, but other users of the registry wait meanwhile. False means
// an unknown thread.
msboolean tDbServerInstanceList::SetTerminate(msuint thread) {
  ZIXWAIT(this);
  tDBProperties* node = Find(thread);
  if (!node) return false;
  tString op;
  node->GetRunningCmd(op);
  if (bDropDBConn && op.Len() > 0) {
    // Starts as true so that a session without a live server, whose callback does not run, skips
    // the kill.
    msboolean cancelled = true;
    tString ids, db, env, user, password, connstring;
    node->WithDBServer([&](tDBServer* server) {
      ZIXWAIT(server);
      cancelled = server->CancelRunningStmt();
      if (!cancelled) {
        // Copies the ids and the login out, so that the slow connect and kill run after
        // server_lock and the server's lock are released.
        server->GetDbConnIdList(ids);
        server->GetDBConnInfo(db, env, user, password, connstring);
      }
    });
    if (!cancelled && ids.Len() > 0) {
      // A connection of its own ends the session's database work.
      if (tDBConnection* killer = GetNewDBConnection(db, env, user, password, connstring.Len() > 0, false)) {
        if (killer->Connect()) {
          char* save = nullptr;
          // The ids come separated by bars: 12|15 gives two kills, 12 and then 15.
          for (char* id = msstrtok(ids.Str(), "|", &save); id; id = msstrtok(nullptr, "|", &save)) {
            tString one(id);
            killer->KillInDatabase(one);
          }
        }
        // Also reached when Connect failed; nothing was killed then, and the session is still told
        // to terminate below.
        killer->Disconnect();
        delete killer;
      }
    }
  }
  // Takes server_lock itself, so it must stay outside the callback above.
  node->SetTerminate();
  return true;
}

// Starts or stops the trace of a session on behalf of an owner. A session has one tracer at a
// time: starting fails if it is already traced, and only the owner that started the trace can stop
// it. traceinfo is filled only on stopping, with the call statistics and the total time.
msboolean tDbServerInstanceList::SetThreadTrace(msuint thread, msuint owner, msboolean set, tString& traceinfo) {
  ZIXWAIT(this);
  tDBProperties* node = Find(thread);
  if (!node) return false;
  if (set) {
    if (node->IsTraced()) return false;
    node->SetTrace(true);
    node->SetTraceOwner(owner);
    // Empties what an earlier trace may have left, before the first line of this one is sent.
    node->GetTraceServer()->Clear();
    node->SetProfile(true);
    tString first(msTr("-- Running at "));
    node->GetUserInfoStr(first);
    first += "ZQBuild [";
    first += GetZIXBuild();
    first += "]\t";
    // Works on a copy, in which the tabs of GetUserInfoStr become line feeds.
    std::string s(first.Str());
    for (char& c : s)
      if (c == '\t') c = '\n';
    node->GetTraceServer()->SendTrace("SetThreadTrace", 0, s.c_str());
    return true;
  }
  if (!node->IsTraced() || node->TraceOwner() != owner) return false;
  const double seconds = node->GetTraceTimer();
  node->SetTrace(false);
  node->SetTraceOwner(0);
  node->GetTraceServer()->Clear();
  node->SetProfile(false);
  node->CallInfoStr(traceinfo);
  char secs[64];
  snprintf(secs, sizeof secs, "%.3f", seconds);
  tString total;
  total.sprintf(msTr("[INFO] Trace Total Timer ( %s) s.\n"), secs);
  traceinfo += total;
  return true;
}

// The owner has to match as well as the thread, so another tracer gets null just as for a session
// not traced.
tTraceServer* tDbServerInstanceList::GetTraceServer(msuint thread, msuint owner) {
  ZIXWAIT(this);
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* node = dbprop_list->Get(i);
    if (node && node->ThreadID() == thread && node->IsTraced() && node->TraceOwner() == owner)
      return node->GetTraceServer();
  }
  return nullptr;
}

// SetTerminate takes the list's lock again on this thread, so this relies on ZIXWAIT allowing a
// holder to enter twice.
void tDbServerInstanceList::TerminateAll() {
  ZIXWAIT(this);
  for (int i = 0; i < dbprop_list->Count(); ++i)
    if (tDBProperties* node = dbprop_list->Get(i)) SetTerminate(node->ThreadID());
}

msint tDbServerInstanceList::GetCount() {
  ZIXWAIT(this);  // the list grows and shrinks under it on the sessions' threads
  return dbprop_list->Count();
}

// Appends the process summary, then the global call statistics if bCallInfo is set; bReset has no
// effect without it. Each session is read under its own lock in turn, so the totals are close to,
// but not exactly, one moment's state.
void tDbServerInstanceList::GetCallInfoStr(tString& info, msboolean bCallInfo, msboolean bReset) {
  // Counted before the list's lock: the thread list's node locks come before
  // a worker's connection lock, under which a session's end takes this one.
  const long threads = zixThreadList ? long(zixThreadList->ThreadCount()) : 0;
  ZIXWAIT(this);
  msint tables = 0, inProc = 0, traced = 0, replay = 0, inTran = 0;
  // A double, so that the sum over many sessions is not bound by the range of msint.
  double memory = 0;
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* p = dbprop_list->Get(i);
    if (!p) continue;
    tables += p->GetTables();
    if (p->IsInProc()) ++inProc;
    if (p->IsTraced()) ++traced;
    if (p->IsSqlReplay()) ++replay;
    if (p->InTransact()) ++inTran;
    memory += double(p->GetThreadMem());
  }
  auto line = [&info](const char* label, long value) {
    info += msTr(label);
    info += itostrz(msint(value));
    info += "\n";
  };
  info += msTr("\n--------------- Application Summary -------------------------------------------\n");
  line("Total Connections ............: ", total_connections);
  line("Active connections ...........: ", dbprop_list->Count());
  line("User connections .............: ", theZIXGlobals->ConnectedUsers());
  line("Maximum connections (Peak)....: ", theZIXGlobals->MaxConnectedUsers());
  line("Total Application Threads ....: ", threads);
  // The line is left out when no session has reported memory.
  if (memory > 0) {
    char mb[64];
    // Bytes to megabytes: 3145728 / 1048576 prints as 3.00.
    snprintf(mb, sizeof mb, "%.2f", memory / 1048576.0);
    info += msTr("Total Threads Memory .........: ");
    info += mb;
    info += " MB.\n";
  }
  info += msTr("Connection Status ............: ");
  info += theZIXGlobals->IsConnectionEnabled() ? msTr("ENABLED") : msTr("DISABLED");
  info += "\n";
  line("Current open tables ..........: ", tables);
  tNamedLock* locks = theZIXGlobals->GetGlbLock();
  line("Global Named Locks ...........: ", locks ? locks->Count() : 0);
  line("Connections in Procedure .....: ", inProc);
  line("Connections in Trace .........: ", traced);
  line("Connections in SQLReplay .....: ", replay);
  line("Connections in Transaction ...: ", inTran);
  info += "\n";
  if (bCallInfo) {
    info += "\n";
    glb_call_info.GetCallInfo(info, bReset);
  }
  info += "-------------------------------------------------------------------------------\n\n";
}
