// Request 47: a table's structure changed from the client's old column list
// to its new one. The handler works out the action list, holds the alter
// lock (one alteration of a table at a time across everything sharing the
// lock server), takes the table exclusively for an offline change, and lets
// the connection change the table; the field registration and the cached
// definition follow the result.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/requests/requestutil.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/session/sessionsettings.h"

using velmorix::tString;

namespace {

const char* const kRoutine = "tDBServer::ROP_ALTERFILE";
const char* const kListRoutine = "tDBServer::AlterFile()";

struct tColumn {
  tString name;
  char type;
  msint16 len, dec;
};

// Records split at 0x01, parts at 0x02, runs of separators counting as
// one; false for a record of fewer than four parts. `clobMemo` gives every
// memo the large-object length 11, as the create request does.
bool ReadColumns(const tString& text, bool unified, bool clobMemo, std::vector<tColumn>& out) {
  const std::string all(text.Str(), size_t(text.Len()));
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\x01', at);
    if (end == std::string::npos) end = all.size();
    const std::string record = all.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> parts;
    size_t p = 0;
    while (p < record.size()) {
      size_t q = record.find('\x02', p);
      if (q == std::string::npos) q = record.size();
      if (q > p) parts.push_back(record.substr(p, q - p));
      p = q + 1;
    }
    if (parts.empty()) continue;
    if (parts.size() < 4) return false;
    tColumn c;
    c.name = parts[0].c_str();
    c.name.Trim();
    c.type = parts[1][0];
    if (c.type == 'D' && unified) c.type = 'J';
    c.len = msint16(std::atoi(parts[2].c_str()));
    c.dec = msint16(std::atoi(parts[3].c_str()));
    if (c.type == 'M' && clobMemo) c.len = 11;
    out.push_back(c);
  }
  return true;
}

// How many actions of each way of changing the table the list holds.
struct tActionCounts {
  int additions = 0, numeric = 0, others = 0;
};

// The action of each column: a column only in the old list is dropped, one
// only in the new list added, one in both changed where its type, length
// or decimals differ.
void ListActions(const std::vector<tColumn>& before, const std::vector<tColumn>& after,
                 tAutoArray<tActionField>& actions) {
  for (const tColumn& o : before) {
    const tColumn* n = nullptr;
    for (const tColumn& c : after)
      if (std::strcmp(c.name.Str(), o.name.Str()) == 0) n = &c;
    if (!n) {
      auto* a = new tActionField(o.name.Str(), o.type, o.len, o.dec);
      a->action = ACT_DELFIELD;
      actions.Add(a);
      continue;
    }
    auto* a = new tActionField(n->name.Str(), n->type, n->len, n->dec);
    if (n->type != o.type) {
      a->action |= ACT_CHGTYPE;
      a->fromtype = o.type;
      a->fromlen = o.len;
      a->fromdec = o.dec;
    }
    if (n->len != o.len && n->type != 'M') {
      a->action |= ACT_CHGLEN;
      a->fromlen = o.len;
    }
    if (n->dec != o.dec) {
      a->action |= ACT_CHGDEC;
      a->fromdec = o.dec;
    }
    actions.Add(a);
  }
  for (const tColumn& n : after) {
    bool known = false;
    for (const tColumn& o : before) known = known || std::strcmp(o.name.Str(), n.name.Str()) == 0;
    if (known) continue;
    auto* a = new tActionField(n.name.Str(), n.type, n.len, n.dec);
    a->action = ACT_ADDFIELD;
    actions.Add(a);
  }
}

// Additions alone and numeric resizes alone have online paths of their own.
tActionCounts CountActions(const tAutoArray<tActionField>& actions) {
  tActionCounts counts;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action == ACT_NONE) continue;
    if (a->action == ACT_ADDFIELD)
      ++counts.additions;
    else if (a->type == 'N' && (a->action & ~(ACT_CHGLEN | ACT_CHGDEC)) == 0)
      ++counts.numeric;
    else
      ++counts.others;
  }
  return counts;
}

// The steps of one alter request, over what they share: the session, its
// connection, the reply, the table and its current definition. A step that
// answers false has written the whole reply. The alter lock taken by a step
// is held until the request ends.
class tAlterSteps {
 public:
  tAlterSteps(tDBServer& session, tDBConnection* main, tCommBuffer* reply, const char* database,
              const char* environment, bool alterOnline)
      : srv(session), db(main), buffer(reply), dbName(database), env(environment),
        online(alterOnline) {}
  ~tAlterSteps() {
    // The running change leaves the list before the lock is released.
    status.reset();
    if (locked) engine->VirtualUnLock(lockHolder, lockName.Str(), 0, env);
  }
  tAlterSteps(const tAlterSteps&) = delete;
  tAlterSteps& operator=(const tAlterSteps&) = delete;

  tString table, oldText, newText;

  // The table's name and its old and new column lists.
  void ReadRequest() {
    ReadRequestText(*buffer, table);
    ReadRequestText(*buffer, oldText);
    ReadRequestText(*buffer, newText);
  }

  // No change inside a transaction, without ISAM support, on a read-only
  // connection, of a temporary table or of a table that is not there.
  bool Admitted() {
    table.Trim();
    table.Upper();
    if (!srv.CheckTransaction(kRoutine, table.Str())) return Refuse(kRoutine, nullptr);
    if (!db->bAcceptIsam)
      return Refuse(kRoutine, msTr("AlterFile only supported when ISAM support is ENABLED.\n"));
    if (db->bReadOnlyConn)
      return Refuse(kRoutine, msTr("AlterFile not supported on READONLY Connection.\n"));
    tString t;
    if (db->isTempTableName(table)) {
      t.sprintf(msTr("[ERROR] Alter Table [%s] - Invalid operation with temporary table.\n"),
                table.Str());
      return Refuse(kRoutine, t.Str());
    }
    if (!requests::IsColumnName(table.Str()) || !db->CanOpen(table.Str())) {
      t.sprintf(msTr("[ERROR] File [%s] does NOT exists.\n"), table.Str());
      return Refuse(kRoutine, t.Str());
    }
    return true;
  }

  // A private copy of the table's definition, whoever owns the one handed out.
  bool TakeDefinition() {
    tTableDefinition* cached = db->GetCacheTableDef(table.Str(), env, true);
    if (!cached) return Refuse(kRoutine, nullptr);
    current.emplace(*cached);
    if (!db->pDefOwner) delete cached;
    return true;
  }

  // One alteration of a table at a time across everything sharing the lock
  // server; the change is listed as running for the status requests.
  bool TakeAlterLock() {
    engine = srv.GetRecordLockEngine();
    lockName = engine ? engine->GetAlterLockName(table.Str()) : tString();
    tString owner;
    srv.BuildOwnerInfo(owner);
    lockHolder = srv.DBSrvThreadID();
    if (engine && !engine->VirtualLock(lockHolder, lockName.Str(), 0, env, owner)) {
      Log(msTr("Unable to Alter Table -- File %s already being altered by %s"), table.Str(),
          owner.Str());
      return Refuse(kRoutine, nullptr);
    }
    locked = engine != nullptr;
    tRunningAlterTableList* running = theZIXGlobals->GetAlterTableList();
    if (running) status = std::make_unique<tAlterStatus>(running, table.Str(), env);
    if (status) status->SetStatus("PREPARE");
    return true;
  }

  // A view's structure is not changed here, nor a table a view still uses.
  bool CheckNoView() {
    if (current->isView()) {
      Log(msTr("Unable to Alter View Structure %s using ZQ_ALTER."), table.Str());
      return Refuse(kRoutine, nullptr);
    }
    tStringList views;
    if (db->TableHasView(table.Str(), views)) {
      tString t;
      t.sprintf(msTr("Unable to ZQAlter : TABLE %s STILL REFERENCED IN VIEW(s) "), table.Str());
      for (int i = 0; i < views.GetCount(); ++i) t << (i ? "," : "") << views.GetString(i);
      return Refuse(kListRoutine, t.Str());
    }
    return true;
  }

  // Both column lists. Every name reaches DDL and every new type the table
  // model: a bad one changes nothing. A new memo is made as a large
  // character object where the session keeps memos so.
  bool ReadColumnLists(std::vector<tColumn>& before, std::vector<tColumn>& after) {
    const bool unified = Unified();
    if (!ReadColumns(oldText, unified, false, before) ||
        !ReadColumns(newText, unified, db->isMemoAsClob(), after))
      return Refuse(kListRoutine, msTr("Invalid column structure on ZQ_ALTER."));
    for (const auto* list : {&before, &after}) {
      for (const tColumn& c : *list) {
        const tString t =
            requests::ColumnRefusal(table.Str(), c.name.Str(), c.type, list == &after);
        if (t.Len()) return Refuse(kListRoutine, t.Str());
      }
    }
    return true;
  }

  // An offline change holds the table open exclusively: no cursor of any
  // session may have it open.
  bool TakeExclusive() {
    if (online || !engine) return true;
    if (!engine->SetOpen(srv.DBSrvThreadID(), current->Hash(), current->FullName(), true, 0)) {
      tString holders, t;
      engine->GetOpen(current->Hash(), current->FullName(), holders);
      t.sprintf(msTr("Table [%s] still in use by %s\n"), current->FullName(), holders.Str());
      db->PushZixError(FILE_IN_USE, kRoutine, t.Str(), nullptr, false);
      buffer->WriteRet(FILE_IN_USE);
      return false;
    }
    exclusive = true;
    return true;
  }

  // The definition after the change: the new columns, then the control
  // columns and switches the table has now.
  void NextDefinition(const std::vector<tColumn>& after, tTableDefinition& next) {
    next.SetAutoRecno(current->IsAutoRecno());
    next.SetLargeRecno(current->IsLargeRecno());
    for (const tColumn& c : after) next.AddField(c.name.Str(), c.type, c.len, c.dec, true, true);
    if (!Unified()) next.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    next.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    next.AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
    if (current->IsUseRowStamp()) next.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
    if (current->IsUseRowInsDt()) next.AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
    next.SetUseRowStamp(current->IsUseRowStamp());
    next.SetUseRowInsDt(current->IsUseRowInsDt());
  }

  // The change by the way that fits it: online additions alone, online
  // numeric resizes alone (both register their fields themselves), any
  // other online change, or the connection's offline change. The fields
  // are registered anew after the last two.
  msboolean Change(tAutoArray<tActionField>& actions, const tActionCounts& counts,
                   tTableDefinition& next) {
    msboolean ok;
    bool registerFields = true;
    if (online && counts.additions > 0 && counts.numeric == 0 && counts.others == 0) {
      ok = db->AlterTableAddFields(table.Str(), actions, &*current, &next, status.get());
      registerFields = false;
    } else if (online && counts.numeric > 0 && counts.additions == 0 && counts.others == 0) {
      ok = db->AlterTableAlterNumericFields(table.Str(), actions, &*current, &next);
      registerFields = false;
    } else if (online) {
      ok = db->AlterStructOnline(table.Str(), actions, &*current, &next, status.get());
    } else {
      ok = ChangeOffline(actions);
    }
    if (ok && registerFields) ok = db->RegisterFieldsAnew(table.Str(), next);
    return ok;
  }

  // The exclusive open ended, auto-commit resumed, the cached definition
  // dropped unless a DDL transaction keeps a made change; the answer.
  void Finish(msboolean ok) {
    if (exclusive && !engine->SetClose(srv.DBSrvThreadID(), current->Hash(), current->FullName(), 0)) {
      msprintf("[WARN] ");
      msprintf(msTr("[WARNING] Close Table [%s] Failed or Already Closed on AlterTable.\n"),
               current->FullName());
    }
    db->AutoCommitStart();
    tString ddl;
    if (!(ok && srv.IsDDLTransaction(ddl))) db->DelCacheTableDef(table.Str(), env);
    if (!ok)
      Log(msTr("ZQ_ALTER FAILED on file [%s]. Table DATA or STRUCTURE should be INVALID or "
               "CORRUPTED."),
          table.Str());
    buffer->WriteRet(ok ? 0 : COMMAND_FAILED);
  }

  bool Unified() const { return db->DBUnifiedMode() == eDBUnifiedEnabled; }

 private:
  // The connection's offline change. The stamp trigger is dropped, or
  // switched off, as StampAlterAction says, and is back afterwards.
  msboolean ChangeOffline(tAutoArray<tActionField>& actions) {
    tString trigger(table);
    trigger << "_STAMP";
    const bool stamped = current->IsUseRowStamp();
    const bool hadTrigger = stamped && db->isTrigger(trigger.Str());
    const msint action = ReadDB(kStampAlterAction, dbName, env);
    // A trigger that cannot be switched off goes for the change instead: left
    // working it would stamp every row the change copies.
    if (hadTrigger && action == 2 && !db->DisableTrigger(table.Str(), trigger.Str(), kRoutine)) {
      msprintf(msTr("[WARN] Trigger %s could not be disabled for the change of %s: it is dropped "
                    "and made again afterwards.\n"),
               trigger.Str(), table.Str());
      db->SetCanCreateStampTrigger(false);
      db->DropStampTrigger(table.Str(), kRoutine);
    } else if (hadTrigger && action == 1) {
      db->SetCanCreateStampTrigger(false);
      db->DropStampTrigger(table.Str(), kRoutine);
    }
    const msboolean ok = db->AlterTable(table.Str(), actions, &*current);
    if (stamped) {
      db->SetCanCreateStampTrigger(true);
      if (db->isTrigger(trigger.Str()))
        db->EnableTrigger(table.Str(), trigger.Str(), kRoutine);
      else
        db->CreateStampTrigger(table.Str());
    }
    return ok;
  }

  // A refusal; a null text answers without pushing a message.
  bool Refuse(const char* routine, const char* text) {
    if (text) db->PushZixError(COMMAND_FAILED, routine, text, nullptr, false);
    buffer->WriteRet(COMMAND_FAILED);
    return false;
  }

  void Log(const char* format, const char* a, const char* b = nullptr) {
    tString t;
    t.sprintf(format, a, b);
    db->ZixErrorMsg(t, kRoutine, nullptr, true);
  }

  tDBServer& srv;
  tDBConnection* db;
  tCommBuffer* buffer;
  const char* dbName;
  const char* env;
  const bool online;
  std::optional<tTableDefinition> current;
  tRecordLockEngine* engine = nullptr;
  tString lockName;
  mshandleT lockHolder = 0;
  bool locked = false;
  bool exclusive = false;
  std::unique_ptr<tAlterStatus> status;
};

}  // namespace

void tDBServer::ROP_ALTERFILE() {
  tAutoDDLTrace ddlTrace(this);
  tAlterSteps steps(*this, pDbConnection, commbuffer, sDbDatabase.Str(), sDbEnvironment.Str(),
                    bAlterOnline);
  steps.ReadRequest();
  if (RequestShort()) return;
  commbuffer->Reset();
  if (!steps.Admitted() || !steps.TakeDefinition() || !steps.TakeAlterLock() ||
      !steps.CheckNoView())
    return;
  std::vector<tColumn> before, after;
  if (!steps.ReadColumnLists(before, after)) return;
  tAutoArray<tActionField> actions;
  ListActions(before, after, actions);
  const tActionCounts counts = CountActions(actions);
  if (!steps.TakeExclusive()) return;

  pDbConnection->AutoCommitEnd();
  pDbConnection->ClearError();
  tTableDefinition next(steps.table.Str(), sDbEnvironment.Str());
  steps.NextDefinition(after, next);
  steps.Finish(steps.Change(actions, counts, next));
}
