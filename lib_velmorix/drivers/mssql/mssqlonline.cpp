// SQL Server structure change while other sessions keep using the table.
// Added columns go in as plain NULL columns without defaults, their named
// defaults follow, and the rows (also those other sessions inserted in
// between) are filled block by block where every added column is still NULL.
// Any other change builds <table>_NEW beside the table, copies the rows in
// blocks while three triggers log every change of the old table into
// <table>_LOGOP, replays the log in rounds until the table is held
// exclusively with an empty log, and renames the new table into place:
// the old table steps aside first and is dropped only once the new one has
// its name, so a failed step leaves the rows in a table. The rounds have a
// deadline; when it passes, or any step fails, the triggers, the log and
// the new table are removed and the table stays as it was.
#include <cstring>

#include "lib_base/msformat.h"
#include "lib_base/thread.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/alterstatus.h"
#include "lib_velmorix/db/dbmaint.h"
#include "lib_velmorix/db/onlinechange.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

namespace {
msboolean SwitchTrigger(tMSSQLConnection* c, const char* how, const char* table,
                        const char* trigger, const char* routine) {
  if (!c->CheckSqlName(table, routine) || !c->CheckSqlName(trigger, routine)) return false;
  tString q(how);
  q << trigger << " ON " << table;
  return c->Exec(q.Str(), routine);
}
}  // namespace

// The stamp trigger is switched off around an alteration's value copy, which
// would otherwise stamp every row it converts.
msboolean tMSSQLConnection::EnableTrigger(const char* table, const char* trigger,
                                          const char* routine) {
  return SwitchTrigger(this, "ENABLE TRIGGER ", table, trigger, routine);
}

msboolean tMSSQLConnection::DisableTrigger(const char* table, const char* trigger,
                                           const char* routine) {
  return SwitchTrigger(this, "DISABLE TRIGGER ", table, trigger, routine);
}

msboolean tMSSQLConnection::AddedWithOwnDefault(const char* name) {
  return std::strcmp(name, "S_T_A_M_P_") == 0 || std::strcmp(name, "I_N_S_D_T_") == 0 ||
         isUUIDField(name) || isUUIDField_NC(name) || isNewUUIDFieldPK(name) ||
         isNewUUIDFieldFK(name);
}

msboolean tMSSQLConnection::AlterTableAddFields(const char* file,
                                                tAutoArray<tActionField>& structure,
                                                tTableDefinition*, tTableDefinition* pNewDef,
                                                tAlterStatus* status) {
  const char* routine = "tMSSQLConnection::AlterTableAddFields";
  if (!CheckSqlName(Owned(file).Str(), routine)) return false;
  for (msint i = 0; i < structure.Count(); ++i)
    if (!CheckSqlName(structure.Get(i)->name.Str(), routine)) return false;
  auto say = [&](const char* s) {
    if (status) status->SetStatus(s);
  };
  say("PREPARE");
  const msboolean acceptNull = bFieldsAcceptNull;
  bFieldsAcceptNull = true;
  tString defs;
  bool typed = false;
  for (msint i = 0; i < structure.Count(); ++i) {
    const tActionField* a = structure.Get(i);
    if (!(a->action & ACT_ADDFIELD)) continue;
    tString typedb;
    if (defs.Len()) defs << ",";
    GetCreateField(defs, file, a->name.Str(), a->type, a->len, a->dec, false, typedb, false, false);
    typed = typed || a->type == 'D' || a->type == 'N' || a->type == 'L';
  }
  bFieldsAcceptNull = acceptNull;
  if (defs.Len() == 0) return true;
  const tString table = tString(sOwner) << file;
  say("ADDCOLUMNS");
  if (!Exec((tString("ALTER TABLE ") << table << " ADD " << defs).Str(), routine)) return false;
  // Dates, logicals and numbers are told apart only by the field registry:
  // without their rows the next description would report other types.
  if (typed && pNewDef && !RegisterFieldsAnew(file, *pNewDef)) return false;
  tStringList constraints;
  tString sets, where;
  for (msint i = 0; i < structure.Count(); ++i) {
    const tActionField* a = structure.Get(i);
    if (!(a->action & ACT_ADDFIELD) || a->type == 'J' || a->type == 'M') continue;
    // Its definition already named its default (or it holds UUIDs, which no
    // blank fits): a second constraint of that name would be refused.
    if (AddedWithOwnDefault(a->name.Str())) continue;
    tString c("ALTER TABLE ");
    c << table << " ADD CONSTRAINT ";
    GetDefConstraintName(c, file, a->name.Str());
    GetFieldDefValue(c, a->type, a->len);
    c << " FOR " << a->name;
    constraints.AddString(c.Str());
    tString value;
    switch (a->type) {
      case 'A': case 'C': case 'D':
        value << "'" << tString().sprintf("%*s", int(a->len > 0 ? a->len : 0), "") << "'";
        break;
      case 'L': value = "'F'"; break;
      default: value = "0"; break;
    }
    if (sets.Len()) sets << " , ";
    sets << a->name << " = " << value;
    where << (where.Len() ? " AND " : " WHERE ") << a->name << " IS NULL ";
  }
  say("ADDCONSTRAINTS");
  for (int i = 0; i < constraints.GetCount(); ++i)
    if (!Exec(constraints.GetString(i), routine)) return false;
  if (sets.Len() == 0) return true;
  const msint64 last = GetRecCount(file);
  if (last < 0) return false;
  tString update("UPDATE ");
  update << table << " SET " << sets << where;
  if (status) status->SetOperation("ADJUSTDEFAULT");
  const msboolean ok = ExecInBlocks(update, routine, last, true, 0, status);
  if (status) status->SetOperation("");
  return ok;
}

// ---- any change: a new table filled while triggers log the old one's changes

msboolean tMSSQLConnection::AlterStructOnline(const char* file,
                                              tAutoArray<tActionField>& structure,
                                              tTableDefinition* pDef, tTableDefinition* table_new,
                                              tAlterStatus* status) {
  const char* routine = "tMSSQLConnection::AlterStructOnline";
  auto say = [&](const tString& s) {
    if (status) status->SetStatus(s.Str());
  };
  const bool recdel = pDef && pDef->RecDelPos() >= 0;
  const bool stamp = pDef && pDef->FindField("S_T_A_M_P_");
  const bool insdt = pDef && pDef->FindField("I_N_S_D_T_");
  const bool autoRecno = pDef && pDef->IsAutoRecno();
  const bool large = pDef && pDef->IsLargeRecno();
  say("PREPARE");
  if (isTempTableName(file)) {
    PushZixError(kCommandFailed, routine, msTr("Unable to Alter Temporary Table Structure"),
                 nullptr, true);
    return false;
  }
  const tString T(file);
  const tString fresh = tString(T) << "_NEW", log = tString(T) << "_LOGOP",
                aside = tString(T) << "_OLD";
  // Every name made from the table's, and every column, reaches the texts.
  const tString longest = tString(T) << "_LOGOP";
  if (!CheckSqlName(Owned(T.Str()).Str(), routine) ||
      !CheckSqlName(Owned(longest.Str()).Str(), routine))
    return false;
  for (msint i = 0; i < structure.Count(); ++i)
    if (!CheckSqlName(structure.Get(i)->name.Str(), routine)) return false;
  if (!pDef || !table_new) return false;
  if (GetRecCount(file) < 0) return false;
  if (!NumbersFitText(file, structure, routine)) return false;
  // The swap needs the name the old table steps aside to.
  if (CanOpen(aside.Str())) {
    tString t;
    t.sprintf(msTr("Table %s exists: the online alteration of table %s needs that name. The "
                   "table is unchanged."),
              aside.Str(), T.Str());
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    return false;
  }
  if (CanOpen(fresh.Str()) && !DropTable(fresh.Str(), routine)) return false;
  const char* schema = sSchema.Str();
  // From here every way out but success removes what was made.
  tOnlineObjects made(this, routine);
  int freshMade = -1;
  {
    table_new->SetTableName(fresh.Str());
    tString create;
    GetCreateTable(table_new, create);
    table_new->SetTableName(T.Str());
    if (create.Len() == 0 || !Exec(create.Str(), routine)) return false;
    freshMade = made.Made(tString().sprintf("DROP TABLE %s.%s", schema, fresh.Str()));
  }
  for (const char* suffix : {"_ILOG", "_ULOG", "_DLOG"}) {
    const tString trigger = tString(T) << suffix;
    if (isTrigger(trigger.Str()))
      Exec(tString().sprintf("DROP TRIGGER %s.%s", schema, trigger.Str()).Str(), routine);
  }
  if (CanOpen(log.Str()))
    Exec(tString().sprintf("DROP TABLE %s.%s", schema, log.Str()).Str(), routine);
  tString logTable;
  logTable.sprintf("CREATE TABLE %s.%s ( RECNO %s , OP CHAR(1) , ID INT IDENTITY (1,1) )", schema,
                   log.Str(), large ? "BIGINT" : "INT");
  if (!Exec(logTable.Str(), routine)) return false;
  made.Made(tString().sprintf("DROP TABLE %s.%s", schema, log.Str()));
  int triggersMade[3] = {-1, -1, -1}, nTriggers = 0;
  struct {
    const char* suffix;
    const char* event;
    char op;
    const char* rows;
  } triggers[] = {{"_ILOG", " AFTER INSERT AS BEGIN\n", 'I', "INSERTED"},
                  {"_ULOG", " AFTER UPDATE AS BEGIN\n", 'U', "INSERTED"},
                  {"_DLOG", " AFTER DELETE AS BEGIN\n", 'D', "DELETED"}};
  for (auto& t : triggers) {
    tString q("CREATE TRIGGER ");
    q << schema << "." << T << t.suffix << " ON " << T << t.event << "INSERT INTO " << schema
      << "." << log << "( RECNO , OP ) SELECT R_E_C_N_O_ , '" << t.op << "' FROM " << t.rows
      << ";\n"
      << "END;\n";
    if (!Exec(q.Str(), routine)) return false;
    triggersMade[nTriggers++] =
        made.Made(tString().sprintf("DROP TRIGGER %s.%s%s", schema, T.Str(), t.suffix));
  }

  // Column lists of the copy and of the replay.
  tString targets, sources, sets;
  for (msint i = 0; i < structure.Count(); ++i) {
    const tActionField* a = structure.Get(i);
    if (a->action & (ACT_ADDFIELD | ACT_DELFIELD)) continue;
    if ((a->action & ACT_CHGTYPE) && (a->type != 'C' || a->fromtype == 'M')) continue;
    const char* name = a->name.Str();
    tString src, old;
    if ((a->action & ACT_CHGTYPE) && a->fromtype == 'N') {
      src << "cast( cast( " << name << " as int ) as char( " << _msxtoa(msint(a->len)) << " ) )";
      old << "cast( cast( O." << name << " as int ) as char( " << _msxtoa(msint(a->len)) << " ) )";
    } else if ((a->action & ACT_CHGLEN) && a->type == 'C' && a->len < a->fromlen) {
      src << "left(" << name << "," << _msxtoa(msint(a->len)) << ")";
      old << "left(O." << name << "," << _msxtoa(msint(a->len)) << ")";
    } else if ((a->action & ACT_CHGLEN) && a->type == 'C') {
      src << "left( " << name << " + space(" << _msxtoa(msint(a->len)) << ")" << " , "
          << _msxtoa(msint(a->len)) << ")";
      old << "left( O." << name << " + space(" << _msxtoa(msint(a->len)) << ")" << " , "
          << _msxtoa(msint(a->len)) << ")";
    } else {
      src << name;
      old << "O." << name;
    }
    if (targets.Len()) {
      targets << ",";
      sources << ",";
    }
    targets << name;
    sources << src;
    sets << name << "=" << old << ",";
  }
  tString control(",R_E_C_N_O_,D_E_L_E_T_");
  if (recdel) control << ",R_E_C_D_E_L_";
  if (stamp) control << ",S_T_A_M_P_";
  if (insdt) control << ",I_N_S_D_T_";
  tString copy("INSERT INTO ");
  copy << fresh << "(" << targets << control << ") SELECT " << sources << control << " FROM " << T;
  tString replay("UPDATE ");
  replay << fresh << " SET " << sets << "D_E_L_E_T_ = O.D_E_L_E_T_";
  if (recdel) replay << ",R_E_C_D_E_L_ = O.R_E_C_D_E_L_";
  replay << " FROM " << fresh << " AS D " << " INNER JOIN " << T
         << " AS O ON D.R_E_C_N_O_ = O.R_E_C_N_O_ ";

  if (!Exec("set transaction isolation level read committed", routine)) return false;
  if (autoRecno && !Exec((tString("SET IDENTITY_INSERT ") << fresh << " ON").Str(), routine))
    return false;
  {
    const msint64 last = GetRecCount(file);
    if (last < 0) return false;
    if (status) status->SetOperation("COPYTABLE");
    const msboolean copied = ExecInBlocks(copy, routine, last, false, 0, status);
    if (status) status->SetOperation("");
    if (!copied) return false;
  }

  const tString replays[] = {
      tString(copy) << " WHERE R_E_C_N_O_ IN ( SELECT RECNO from " << log
                    << " WHERE OP = 'I' AND ID <= ? )" << " AND R_E_C_N_O_ NOT IN ( SELECT "
                    << "R_E_C_N_O_ FROM " << fresh << " )",
      tString(replay) << " WHERE D.R_E_C_N_O_ IN ( SELECT RECNO from " << log
                      << " WHERE OP = 'U' AND ID <= ? )",
      tString("DELETE FROM ") << fresh << " WHERE R_E_C_N_O_ IN ( SELECT RECNO from " << log
                              << " WHERE OP = 'D' AND ID <= ? )",
      tString("DELETE FROM ") << log << " WHERE ID <= ? ",
  };
  auto runReplay = [&](const tString& q, double high) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      tAutoArray<tBindParam> params;
      params.Add(new tBindParam('N', &high, 8));
      tODBCStatement st(this);
      st.iBindType = Never_Bind;
      if (st.ExecuteWithParams(q.Str(), params, routine, true, false)) return true;
      if (!st.CanRetry()) return false;
    }
    return false;
  };

  tRecordLockEngine* engine = pLockEngine;
  const mshandleT owner = CurrentThreadID();
  bool exclusive = false;
  bool ok = true;
  double high = 0, low = 0;
  tOnlineDeadline deadline(this);
  while (ok) {
    {
      // A log that cannot be read is not an empty one: swapping then would
      // drop the changes it holds with the old table.
      tODBCStatement st(this);
      if (!st.Execute((tString("SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM ") << log).Str(),
                      routine, true, false)) {
        ok = false;
        break;
      }
      if (st.Fetch()) {
        high = st.FieldAsDouble(0);
        low = st.FieldAsDouble(1);
        tString s;
        s.sprintf("LOGSYNC,%.0f,%.0f,%s", low, high, exclusive ? "EXCLUSIVE" : "SHARED");
        say(s);
      }
      st.Close();
    }
    if (high > 0)
      for (const tString& q : replays)
        if (!(ok = runReplay(q, high))) break;
    if (!ok) break;
    if (high < 1 && exclusive) break;
    if (!exclusive)
      exclusive = !engine || engine->SetOpen(owner, pDef->Hash(), pDef->FullName(), true, 0);
    // A server going down does not wait for the other sessions.
    if (DbShutdownRequested()) {
      ok = false;
      break;
    }
    if (deadline.Passed(file, routine)) {
      ok = false;
      break;
    }
    Sleep(1000);
  }

  if (ok) {
    say("SWAPTABLE");
    if (autoRecno) ok = Exec((tString("SET IDENTITY_INSERT ") << fresh << " OFF").Str(), routine);
    tString rename;
    auto renameTable = [&](const tString& from, const tString& to) {
      return Exec(rename.sprintf("sp_rename '%s.%s','%s'", schema, from.Str(), to.Str()).Str(),
                  routine);
    };
    if (ok) ok = renameTable(T, aside);
    if (ok) {
      ok = renameTable(fresh, T);
      if (ok) {
        made.Forget(freshMade);  // it is the table now
      } else if (!renameTable(aside, T)) {
        // Neither table has the name: both stay, with every row.
        made.Forget(freshMade);
        tString t;
        t.sprintf(msTr("Online alteration of table %s failed in the swap: the table is named %s "
                       "and the altered copy %s; rename %s back by hand."),
                  T.Str(), aside.Str(), fresh.Str(), aside.Str());
        PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
      }
    }
    if (ok) {
      ok = Exec((tString("DROP TABLE ") << aside).Str(), routine);
      DropStampTrigger(T.Str(), routine);
      // The log triggers went with the old table.
      if (ok)
        for (int trigger : triggersMade) made.Forget(trigger);
    }
    if (ok)
      ok = Exec(rename.sprintf("sp_rename '%s_PK','%s_PK','OBJECT'", fresh.Str(), T.Str()).Str(),
                routine);
    if (ok) {
      tStringList defaults;
      tODBCStatement st(this);
      ok = st.Execute(tString().sprintf("SELECT name FROM sysobjects WHERE type ='D' AND "
                          "parent_obj=OBJECT_ID('%s.%s')",
                          schema, T.Str())
                          .Str(),
                      routine, true, false);
      while (ok && st.Fetch()) {
        tString n = st.FieldAsString(0);
        n.RTrim();
        defaults.AddString(n.Str());
      }
      st.Close();
      for (int i = 0; ok && i < defaults.GetCount(); ++i) {
        const tString old(defaults.GetString(i));
        tString renamed(T);
        renamed << old.Copy(fresh.Len());
        ok = Exec(rename.sprintf("sp_rename '%s','%s','OBJECT'", old.Str(), renamed.Str()).Str(),
                  routine);
      }
    }
    if (ok) ok = Exec((tString("DROP TABLE ") << log).Str(), routine);
  }
  if (exclusive && engine) engine->SetClose(owner, pDef->Hash(), pDef->FullName(), 0);
  if (ok) made.Keep();
  return ok;
}
