#include "lib_velmorix/session/dbproperties.h"

#include <cstring>

#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

tDBProperties::tDBProperties() { start_info[0] = 0; }

tDBProperties::~tDBProperties() = default;

void tDBProperties::SetUser(const tString& u) {
  ZIXWAIT(this);
  user = u;
}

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

void tDBProperties::SetThreadMem(msint m) {
  ZIXWAIT(this);
  currentmem = m;
}

msint tDBProperties::GetThreadMem() {
  ZIXWAIT(this);
  return currentmem;
}

void tDBProperties::SetCommBuffer(tCommBuffer* b) {
  ZIXWAIT(this);
  zq_commbuffer = b;
}

msint tDBProperties::IOCount() {
  ZIXWAIT(this);
  return io_count;
}

msint tDBProperties::IOCountPerSecond() {
  ZIXWAIT(this);
  return io_per_second;
}

void tDBProperties::Recalc() {
  ZIXWAIT(this);
  msint diff = io_count - last_io_count;
  if (diff < 0) diff = 0;
  double secs = last_time.Elapsed();
  if (secs <= 0) secs = 1;
  io_per_second = static_cast<msint>(diff / secs);
  last_time.Start();
  last_io_count = io_count;
}

void tDBProperties::OpenTable() {
  ZIXWAIT(this);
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

void tDBProperties::IncLock(msint n) {
  ZIXWAIT(this);
  lock_count += n;
}

void tDBProperties::DecLock(msuint16 n) {
  ZIXWAIT(this);
  lock_count -= n;
}

msint tDBProperties::LockCount() {
  ZIXWAIT(this);
  return lock_count;
}

void tDBProperties::sIdDbIdPrefix(tString prefix) {
  ZIXWAIT(this);
  _sIdDbIdPrefix = prefix;
}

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

void tDBProperties::RemoveDBThreadId(tString id) {
  ZIXWAIT(this);
  for (int i = 0; i < dbthreadid_list.GetCount(); ++i) {
    if (strcmp(dbthreadid_list.GetString(i), id.Str()) == 0) {
      dbthreadid_list.DeleteString(i);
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

void tDBProperties::SetTrace(msboolean on) {
  ZIXWAIT(this);
  in_trace = on;
  if (on) timer_trace.Start();
}

msboolean tDBProperties::IsTraced() {
  ZIXWAIT(this);
  return in_trace;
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

msboolean tDBProperties::IsProfile() {
  ZIXWAIT(this);
  return in_profile || in_sqlreplay;
}

void tDBProperties::SetSqlReplay(msboolean on) {
  in_sqlreplay = on;
  timer_sqlreplay.Start();
}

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

void tDBProperties::SetOPInfo(const char* text) {
  ZIXWAIT(this);
  if (text) {
    ++io_count;
    op_current = text;
    running_timer.Start();
  } else if (op_current.Len() > 0) {
    idle_timer.Start();
    op_current = "";
  }
}

void tDBProperties::GetRunningCmd(tString& out) {
  ZIXWAIT(this);
  out = op_current;
}

double tDBProperties::GetRunningTime() {
  ZIXWAIT(this);
  return running_timer.Elapsed();
}

void tDBProperties::SetStartInfo() {
  ZIXWAIT(this);
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  snprintf(start_info, sizeof start_info, "%02d/%02d/%04d %02d:%02d:%02d", lt.tm_mday,
           lt.tm_mon + 1, lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

void tDBProperties::StartInfo(tString& out) {
  ZIXWAIT(this);
  out = start_info;
}

msboolean tDBProperties::SetTerminate() {
  bool expected = false;
  if (!in_terminate.compare_exchange_strong(expected, true)) return false;
  tDBServer* server = db_server;
  if (server && !server->InDone()) server->Terminate(true);
  return true;
}

double tDBProperties::IdleSeconds() { return idle_timer.Elapsed(); }

void tDBProperties::GetUserInfo(tString& out) {}
void tDBProperties::GetUserInfoStr(tString& out) {}
void tDBProperties::GetUserInfoXml(tString& out) {}

// ---- registry ---------------------------------------------------------------

tDbServerInstanceList::tDbServerInstanceList(tConfigCache* cfg)
    : dbprop_list(new tAutoArray<tDBProperties>()), bDropDBConn(true) {
  dbprop_list->Capacity(512);
}

tDbServerInstanceList::~tDbServerInstanceList() { delete dbprop_list; }

tDBProperties* tDbServerInstanceList::NewDBPropNode(tCommBuffer* buffer) {
  ZIXWAIT(this);
  tDBProperties* node = new tDBProperties();
  node->SetCommBuffer(buffer);
  dbprop_list->Add(node);
  return node;
}

void tDbServerInstanceList::DelDBPropNode(tDBProperties* node) {
  ZIXWAIT(this);
  int i = dbprop_list->IndexOf(node);
  if (i < 0) DoAssert(__FILE__, __LINE__, nullptr, false);
  dbprop_list->Delete(i);
  delete node;
}

tDBProperties* tDbServerInstanceList::Find(msuint thread) {
  for (int i = 0; i < dbprop_list->Count(); ++i) {
    tDBProperties* node = dbprop_list->Get(i);
    if (node && node->ThreadID() == thread) return node;
  }
  return nullptr;
}

void tDbServerInstanceList::GetUserInfo(tString& info) {}
msint16 tDbServerInstanceList::GetThreadList(tString& info) { return 0; }
msint16 tDbServerInstanceList::GetThreadObs(tString& info) { return 0; }
msboolean tDbServerInstanceList::GetUserInfoStr(tString& info, msuint thread) { return false; }
msint16 tDbServerInstanceList::GetThreadXMLInfo(msuint thread, tString& info) { return 0; }
msint tDbServerInstanceList::RunningThreads(tString& ret, double seconds) { return 0; }

msboolean tDbServerInstanceList::SetTerminate(msuint thread) {
  ZIXWAIT(this);
  tDBProperties* node = Find(thread);
  if (!node) return false;
  node->SetTerminate();
  return true;
}

void tDbServerInstanceList::TerminateAll() {
  ZIXWAIT(this);
  for (int i = 0; i < dbprop_list->Count(); ++i)
    if (tDBProperties* node = dbprop_list->Get(i)) SetTerminate(node->ThreadID());
}

msint tDbServerInstanceList::GetCount() { return dbprop_list->Count(); }
