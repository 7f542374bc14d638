// Informix table alteration: in place with ALTER TABLE (a column changed
// from number to text is set aside as TMPC<i>, converted by UPDATE in blocks
// of record numbers and dropped; shortened text is cut first), or, with
// ForceAlterTable off, a copy of the whole table through <table>_BKP. Every
// DDL statement of an in-place alteration holds one lock shared by all
// Informix connections of the process; the data conversions run outside it.
#include <memory>
#include <string>

#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/drivers/informix/informixsettings.h"

using velmorix::tString;

namespace {
const char* const kRebuild = "tInformixConnection::AlterStructure";

tCriticalSection& InformixAlterLock() {
  static tCriticalSection informix_alter;
  return informix_alter;
}

tString Decimal(long long n) {
  tString t;
  t.sprintf("%lld", n);
  return t;
}

tString Blanks(msint n) { return tString(std::string(size_t(n > 0 ? n : 0), ' ').c_str()); }

void AppendListed(tString& list, const tString& item) {
  if (list.Len() > 0) list << ",";
  list << item;
}
}  // namespace

msboolean tInformixConnection::ExecAlterDDL(const char* query, const char* routine) {
  ZIXWAIT(InformixAlterLock());
  return Exec(query, routine);
}

tString tInformixConnection::AlterColumn(const tActionField& a) {
  tString text(a.name);
  tString typeName;
  text << " ";
  GetCreateField(text, a.type, a.len, a.dec, a.name.Str(), typeName, false, "", false);
  return text;
}

msboolean tInformixConnection::AlterTable(const char* table, tAutoArray<tActionField>& actions,
                                          tTableDefinition* def) {
  tString full = owner;
  full << (table ? table : "");
  if (!CheckSqlName(full.Str(), "tInformixConnection::AlterTable")) return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), "tInformixConnection::AlterTable")) return false;
  const bool force = ReadIni(kIfxForceAlterTable);
  const bool clean = ReadIni(kIfxCleanAddFields);
  const msint64 last = GetRecCount(table, false);
  if (!force) {
    for (msint i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if ((a->action & (ACT_ADDFIELD | ACT_CHGTYPE)) || (a->type == 'C' && (a->action & ACT_CHGLEN)))
        return AlterStructure(table, actions, def);
    }
  }
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    if (a->action & ACT_CHGTYPE) {
      a->action = (a->type == 'C' && a->fromtype == 'N' && last > 0) ? ACT_BKPCOL : ACT_RENEW;
    } else if (a->action & (ACT_CHGLEN | ACT_CHGDEC)) {
      // Numbers are FLOAT here: their length and decimals change nothing.
      if (a->type == 'C') a->action = a->len < a->fromlen ? ACT_ADJCOL : ACT_MODIFY;
      else if (a->type == 'N') a->action = ACT_NONE;
    }
  }
  tString drops, adds;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & ACT_BKPCOL) {
      tString q("RENAME COLUMN ");
      q << full << "." << a->name << " TO TMPC" << Decimal(i);
      if (!ExecAlterDDL(q.Str(), "tInformixConnection::AlterTable(1)")) return false;
    }
    if (a->action & (ACT_DELFIELD | ACT_RENEW)) AppendListed(drops, a->name);
    if (a->action & (ACT_ADDFIELD | ACT_BKPCOL | ACT_RENEW)) AppendListed(adds, AlterColumn(*a));
  }
  if (drops.Len() > 0 || adds.Len() > 0) {
    tString q("ALTER TABLE ");
    q << full;
    if (drops.Len() > 0) q << " DROP ( " << drops << ")";
    if (drops.Len() > 0 && adds.Len() > 0) q << " , ";
    if (adds.Len() > 0) q << " ADD ( " << adds << ")";
    if (!ExecAlterDDL(q.Str(), "tInformixConnection::AlterTable(2)")) return false;
  }
  tString sets;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    tString s;
    if (a->action & ACT_BKPCOL) {
      s << a->name << " = cast(round( TMPC" << Decimal(i) << "," << Decimal(a->fromdec) << ") as "
        << sStringType << "(" << Decimal(a->len) << "))";
    } else if (a->action & ACT_ADJCOL) {
      s << a->name << " = nvl( substr(" << a->name << ",1," << Decimal(a->len) << ") , '"
        << Blanks(a->len) << "' ) ";
    } else if (clean && (a->action & (ACT_ADDFIELD | ACT_RENEW)) &&
               (a->type == 'C' || a->type == 'D')) {
      s << a->name << " = '" << Blanks(a->len) << "'";
    }
    if (s.Len() > 0) AppendListed(sets, s);
  }
  if (sets.Len() > 0) {
    tString q("UPDATE ");
    q << full << " SET " << sets;
    if (!ExecInBlocks(q, "tInformixConnection::AlterTable(3)", last, false, 0, nullptr))
      return false;
  }
  tString scratch, modify;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & ACT_BKPCOL) {
      if (scratch.Len() > 0) scratch << ",";
      scratch << " TMPC" << Decimal(i);
    }
    if (a->action & (ACT_ADJCOL | ACT_MODIFY)) AppendListed(modify, AlterColumn(*a));
  }
  if (scratch.Len() > 0 || modify.Len() > 0) {
    tString q("ALTER TABLE ");
    q << full;
    if (scratch.Len() > 0) q << " DROP (" << scratch << ")";
    if (scratch.Len() > 0 && modify.Len() > 0) q << " , ";
    if (modify.Len() > 0) q << " MODIFY (" << modify << ")";
    if (!ExecAlterDDL(q.Str(), "tInformixConnection::AlterTable(4)")) return false;
  }
  return true;
}

msboolean tInformixConnection::AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                                              tTableDefinition* def) {
  tString backup(table ? table : "");
  backup << "_BKP";
  if (!CheckSqlName((tString(owner) << backup).Str(), kRebuild)) return false;
  const bool hasRecDel = def && def->RecDelPos() >= 0;
  if (!FreeBackup(backup.Str(), table)) return false;
  const msint64 last = GetRecCount(table, false);
  const bool unified = fDBUnified == eDBUnifiedEnabled;
  auto build = [&](const char* name, bool newShape) {
    auto d = std::make_unique<tTableDefinition>(name, sDbEnvironment.Str());
    d->Capacity(actions.Count() + 3);
    for (msint i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if (newShape) {
        if (a->action & ACT_DELFIELD) continue;
        d->AddField(a->name.Str(), a->type, a->len, a->dec, true, true);
      } else {
        if (a->action & ACT_ADDFIELD) continue;
        d->AddField(a->name.Str(), a->fromtype, a->fromlen, a->fromdec, true, true);
      }
    }
    if (!unified) d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    d->AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    if (hasRecDel) d->AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
    // The table keeps its kind of record number through the copy.
    if (def) d->SetLargeRecno(def->IsLargeRecno());
    return d;
  };
  tString control(unified ? "R_E_C_N_O_" : "D_E_L_E_T_,R_E_C_N_O_");
  if (hasRecDel) control << ",R_E_C_D_E_L_";
  {
    auto copy = build(backup.Str(), false);
    tString create;
    GetCreateTable(copy.get(), create);
    if (create.Len() == 0 || !Exec(create.Str(), kRebuild)) return false;
    tString columns;
    for (msint i = 0; i < actions.Count(); ++i)
      if (!(actions.Get(i)->action & ACT_ADDFIELD)) columns << actions.Get(i)->name << ",";
    columns << control;
    tString q("INSERT INTO ");
    q << backup << "(" << columns << ") SELECT " << columns << " FROM " << table;
    if (!ExecInBlocks(q, kRebuild, last, false, 0, nullptr)) return false;
  }
  if (!DropTable(table, kRebuild)) return false;
  auto fresh = build(table, true);
  tString create;
  GetCreateTable(fresh.get(), create);
  if (create.Len() == 0 || !Exec(create.Str(), kRebuild)) return false;
  tString columns, values;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & (ACT_ADDFIELD | ACT_DELFIELD)) continue;
    if ((a->action & ACT_CHGTYPE) && (a->fromtype == 'M' || !(a->fromtype == 'N' && a->type == 'C')))
      continue;
    columns << a->name << ",";
    if ((a->action & ACT_CHGLEN) && a->type == 'C' && a->len < a->fromlen)
      values << " nvl( substr(" << a->name << ",1," << Decimal(a->len) << ") , '" << Blanks(a->len)
             << "' ) ,";
    else
      values << a->name << ",";
  }
  columns << control;
  values << control;
  tString q("INSERT INTO ");
  q << table << "(" << columns << ") SELECT " << values << " FROM " << backup << " ";
  return ExecInBlocks(q, kRebuild, last, false, 0, nullptr);
}

msboolean tInformixConnection::FreeBackup(const char* backup, const char* table) {
  if (!CanOpen(backup, nullptr)) return true;
  // Tables carry no remark here to mark a finished copy: a backup may hold
  // the only rows of an earlier copy that failed when the table is gone or
  // holds fewer rows than it.
  const double kept = GetTableCount(backup, "");
  const double now = CanOpen(table, nullptr) ? GetTableCount(table, "") : -1;
  if (kept < 0 || now < kept) {
    tString t;
    t.sprintf(msTr("Backup table %s holds the only copy of data of an earlier change of %s; "
                   "it is kept and the table is not changed."),
              backup, table);
    PushZixError(kCommandFailed, kRebuild, t.Str(), nullptr, true);
    return false;
  }
  return DropTable(backup, kRebuild);
}
