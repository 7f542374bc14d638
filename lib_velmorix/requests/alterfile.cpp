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
// one; false for a record of fewer than four parts.
bool ReadColumns(const tString& text, bool unified, std::vector<tColumn>& out) {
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
    out.push_back(c);
  }
  return true;
}

bool StorableType(char t) {
  return t == 'C' || t == 'D' || t == 'J' || t == 'L' || t == 'M' || t == 'N' || t == 'R';
}

}  // namespace

void tDBServer::ROP_ALTERFILE() {
  tAutoDDLTrace ddlTrace(this);
  tString table, oldText, newText;
  ReadText(table);
  ReadText(oldText);
  ReadText(newText);
  if (RequestShort()) return;
  commbuffer->Reset();
  table.Trim();
  table.Upper();
  tDBConnection* db = pDbConnection;
  auto refuse = [&](const char* routine, const char* text) {
    if (text) PushError(COMMAND_FAILED, routine, text);
    commbuffer->WriteRet(COMMAND_FAILED);
  };
  auto log = [&](const char* format, const char* a, const char* b = nullptr) {
    tString t;
    t.sprintf(format, a, b);
    db->ZixErrorMsg(t, kRoutine, nullptr, true);
  };
  if (!CheckTransaction(kRoutine, table.Str())) {
    refuse(kRoutine, nullptr);
    return;
  }
  if (!db->bAcceptIsam) {
    refuse(kRoutine, msTr("AlterFile only supported when ISAM support is ENABLED.\n"));
    return;
  }
  if (db->bReadOnlyConn) {
    refuse(kRoutine, msTr("AlterFile not supported on READONLY Connection.\n"));
    return;
  }
  if (db->isTempTableName(table)) {
    tString t;
    t.sprintf(msTr("[ERROR] Alter Table [%s] - Invalid operation with temporary table.\n"),
              table.Str());
    refuse(kRoutine, t.Str());
    return;
  }
  if (!requests::IsColumnName(table.Str()) || !db->CanOpen(table.Str())) {
    tString t;
    t.sprintf(msTr("[ERROR] File [%s] does NOT exists.\n"), table.Str());
    refuse(kRoutine, t.Str());
    return;
  }
  tTableDefinition* cached = db->GetCacheTableDef(table.Str(), sDbEnvironment.Str(), true);
  if (!cached) {
    refuse(kRoutine, nullptr);
    return;
  }
  // A private copy, whoever owns the one handed out.
  tTableDefinition current(*cached);
  if (!db->pDefOwner) delete cached;

  tRecordLockEngine* engine = GetRecordLockEngine();
  const tString lockName = engine ? engine->GetAlterLockName(table.Str()) : tString();
  tString owner;
  BuildOwnerInfo(owner);
  if (engine &&
      !engine->VirtualLock(DBSrvThreadID(), lockName.Str(), 0, sDbEnvironment.Str(), owner)) {
    log(msTr("Unable to Alter Table -- File %s already being altered by %s"), table.Str(),
        owner.Str());
    refuse(kRoutine, nullptr);
    return;
  }
  struct tUnlock {
    tRecordLockEngine* e;
    mshandleT id;
    const tString& name;
    const tString& env;
    ~tUnlock() {
      if (e) e->VirtualUnLock(id, name.Str(), 0, env.Str());
    }
  } unlock{engine, DBSrvThreadID(), lockName, sDbEnvironment};
  tRunningAlterTableList* running = theZIXGlobals->GetAlterTableList();
  std::unique_ptr<tAlterStatus> status(
      running ? new tAlterStatus(running, table.Str(), sDbEnvironment.Str()) : nullptr);
  if (status) status->SetStatus("PREPARE");

  if (current.isView()) {
    log(msTr("Unable to Alter View Structure %s using ZQ_ALTER."), table.Str());
    refuse(kRoutine, nullptr);
    return;
  }
  tStringList views;
  if (db->TableHasView(table.Str(), views)) {
    tString t;
    t.sprintf(msTr("Unable to ZQAlter : TABLE %s STILL REFERENCED IN VIEW(s) "), table.Str());
    for (int i = 0; i < views.GetCount(); ++i) t << (i ? "," : "") << views.GetString(i);
    refuse(kListRoutine, t.Str());
    return;
  }

  const bool unified = db->DBUnifiedMode() == eDBUnifiedEnabled;
  std::vector<tColumn> before, after;
  if (!ReadColumns(oldText, unified, before) || !ReadColumns(newText, unified, after)) {
    refuse(kListRoutine, msTr("Invalid column structure on ZQ_ALTER."));
    return;
  }
  // Every name reaches DDL and every type the table model: a bad one changes nothing.
  for (const auto* list : {&before, &after}) {
    for (const tColumn& c : *list) {
      tString t;
      if (!requests::IsColumnName(c.name.Str()))
        t.sprintf(msTr("[ERROR] Table %s : Invalid field name [%s].\n"), table.Str(), c.name.Str());
      else if (list == &after && !StorableType(c.type))
        t.sprintf(msTr("[ERROR] Table %s : Field %s has an unsupported type [%c].\n"), table.Str(),
                  c.name.Str(), std::isprint(static_cast<unsigned char>(c.type)) ? c.type : '?');
      if (t.Len()) {
        refuse(kListRoutine, t.Str());
        return;
      }
    }
  }

  tAutoArray<tActionField> actions;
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
  int additions = 0, numeric = 0, others = 0;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action == ACT_NONE) continue;
    if (a->action == ACT_ADDFIELD)
      ++additions;
    else if (a->type == 'N' && (a->action & ~(ACT_CHGLEN | ACT_CHGDEC)) == 0)
      ++numeric;
    else
      ++others;
  }

  const bool online = bAlterOnline;
  bool exclusive = false;
  if (!online && engine) {
    if (!engine->SetOpen(DBSrvThreadID(), current.Hash(), current.FullName(), true, 0)) {
      tString holders, t;
      engine->GetOpen(current.Hash(), current.FullName(), holders);
      t.sprintf(msTr("Table [%s] still in use by %s\n"), current.FullName(), holders.Str());
      PushError(FILE_IN_USE, kRoutine, t.Str());
      commbuffer->WriteRet(FILE_IN_USE);
      return;
    }
    exclusive = true;
  }

  db->AutoCommitEnd();
  db->ClearError();
  tTableDefinition next(table.Str(), sDbEnvironment.Str());
  next.SetAutoRecno(current.IsAutoRecno());
  next.SetLargeRecno(current.IsLargeRecno());
  for (const tColumn& c : after) next.AddField(c.name.Str(), c.type, c.len, c.dec, true, true);
  if (!unified) next.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  next.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
  next.AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
  if (current.IsUseRowStamp()) next.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  if (current.IsUseRowInsDt()) next.AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
  next.SetUseRowStamp(current.IsUseRowStamp());
  next.SetUseRowInsDt(current.IsUseRowInsDt());

  msboolean ok;
  bool registerFields = true;
  if (online && additions > 0 && numeric == 0 && others == 0) {
    ok = db->AlterTableAddFields(table.Str(), actions, &current, &next, status.get());
    registerFields = false;
  } else if (online && numeric > 0 && additions == 0 && others == 0) {
    ok = db->AlterTableAlterNumericFields(table.Str(), actions, &current, &next);
    registerFields = false;
  } else if (online) {
    ok = db->AlterStructOnline(table.Str(), actions, &current, &next, status.get());
  } else {
    tString trigger(table);
    trigger << "_STAMP";
    const bool stamped = current.IsUseRowStamp();
    const bool hadTrigger = stamped && db->isTrigger(trigger.Str());
    const msint action =
        ReadDB(kStampAlterAction, sDbDatabase.Str(), sDbEnvironment.Str());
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
    ok = db->AlterTable(table.Str(), actions, &current);
    if (stamped) {
      db->SetCanCreateStampTrigger(true);
      if (db->isTrigger(trigger.Str()))
        db->EnableTrigger(table.Str(), trigger.Str(), kRoutine);
      else
        db->CreateStampTrigger(table.Str());
    }
  }
  if (ok && registerFields) ok = db->Unregister(table.Str(), true) && db->RegisterFields(next);
  if (exclusive && !engine->SetClose(DBSrvThreadID(), current.Hash(), current.FullName(), 0)) {
    msprintf("[WARN] ");
    msprintf(msTr("[WARNING] Close Table [%s] Failed or Already Closed on AlterTable.\n"),
             current.FullName());
  }
  db->AutoCommitStart();
  tString ddl;
  if (!(ok && IsDDLTransaction(ddl))) db->DelCacheTableDef(table.Str(), sDbEnvironment.Str());
  if (!ok)
    log(msTr("ZQ_ALTER FAILED on file [%s]. Table DATA or STRUCTURE should be INVALID or "
             "CORRUPTED."),
        table.Str());
  commbuffer->WriteRet(ok ? 0 : COMMAND_FAILED);
}
