// DB2 table alteration: one ALTER TABLE in place (added and dropped columns,
// wider character columns) followed by the REORG a change may leave pending,
// or a rebuild through the backup table <table>_BKP: the table is renamed,
// created again, its rows copied back in blocks of record numbers with the
// changed columns converted, and its record-number key and numbering made
// again. A backup that may hold the only copy of rows is never dropped.
#include <cstdlib>
#include <memory>

#include "lib_base/translate.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/db2connection.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/db2/db2settings.h"

using velmorix::tString;

namespace {
const char* const kAlter = "tDB2Connection::AlterTable";
const char* const kRebuild = "tDB2Connection::AlterStructure";

tString Decimal(long long n) {
  tString t;
  t.sprintf("%lld", n);
  return t;
}

bool NeedsRebuild(const tActionField& a) {
  if (a.action & ACT_CHGTYPE) return true;
  if (!(a.action & ACT_CHGLEN)) return false;
  return !(a.type == 'N' || (a.type == 'C' && a.len > a.fromlen));
}
}  // namespace

msboolean tDB2Connection::AlterTable(const char* table, tAutoArray<tActionField>& actions,
                                     tTableDefinition* def) {
  tString full = owner;
  full << table;
  if (!CheckSqlName(full.Str(), kAlter)) return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), kAlter)) return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (NeedsRebuild(*actions.Get(i))) return AlterStructure(table, actions, def);
  tString q("ALTER TABLE ");
  q << full;
  bool any = false;
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    if (a->action & ACT_ADDFIELD) {
      tString typeName;
      q << " ADD ";
      GetCreateField(q, a->name.Str(), a->type, a->len, a->dec, false, typeName, false);
      any = true;
    }
    if (a->action & ACT_DELFIELD) {
      q << " DROP COLUMN " << a->name;
      any = true;
    }
    if ((a->action & ACT_CHGLEN) && a->type == 'C' && a->len > a->fromlen) {
      q << " ALTER " << a->name << " SET DATA TYPE " << sStringType << "(" << Decimal(a->len)
        << ")";
      any = true;
    }
  }
  if (!any) return true;
  if (!Exec(q.Str(), kAlter)) {
    DbLogError(eDbLogError,
               msTr("[DB2] AlterTable FAILED !!! Automatic Recover Using AlterStructure."));
    return AlterStructure(table, actions, def);
  }
  if (!ReadIni(kDb2CheckReorg)) return true;
  // A change may leave the table waiting for reorganisation.
  const tString schema = SqlQuote(sSchema.Str()), name = SqlQuote(table);
  tString check;
  tODBCStatement st(this);
  st.setInternalQuery(true);
  const bool function = st.Execute("SELECT 1 FROM SYSCAT.FUNCTIONS WHERE FUNCSCHEMA='SYSPROC' AND "
                                   "FUNCNAME='ADMIN_GET_TAB_INFO'",
                                   kAlter, true, false) &&
                        st.Fetch();
  st.Close();
  if (function)
    check << "SELECT 1 AS REORG FROM TABLE (SYSPROC.ADMIN_GET_TAB_INFO(" << schema << "," << name
          << ")) WHERE REORG_PENDING='Y'";
  else
    check << "SELECT 1 AS REORG FROM SYSIBMADM.ADMINTABINFO WHERE TABSCHEMA = " << schema
          << " AND TABNAME = " << name << " AND REORG_PENDING = 'Y'";
  const bool pending = st.Execute(check.Str(), kAlter, true, false) && st.Fetch();
  st.Close();
  if (!pending) return true;
  if (theZIXGlobals->IsShowThreadInfo()) {
    tString t;
    t.sprintf(msTr("[INFO] DB2 - %s - Running REORG on table %s.\n"), sDbEnvironment.Str(),
              table);
    DbLogError(eDbLogInfo, t.Str());
  }
  // The command is itself a literal: the checked name, its quotes doubled.
  tString command("REORG TABLE ");
  command << full;
  const tString reset = ReadIni(kDb2ReorgResetDict);
  if (reset.Len() > 0 && std::atoi(reset.Str()) > 0) command << " RESETDICTIONARY";
  tString call("CALL SYSPROC.ADMIN_CMD (");
  call << SqlQuote(command.Str()) << ")";
  return Exec(call.Str(), kAlter);
}

msboolean tDB2Connection::AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                                         tTableDefinition* def) {
  tString backup(table);
  backup << "_BKP";
  tString full = owner;
  full << table;
  if (!CheckSqlName(full.Str(), kRebuild) || !CheckSqlName((tString(owner) << backup).Str(), kRebuild))
    return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), kRebuild)) return false;
  const bool hasRecDel = def && def->RecDelPos() >= 0;
  const bool autoRecno = def && def->IsAutoRecno();
  // An earlier rebuild's backup goes only once its rows were copied back.
  if (!FreeBackupTable(backup.Str(), table, kRebuild)) return false;
  const msint64 lastRecno = GetRecCount(table, false);
  {
    tTableDefinition now(table, sDbEnvironment.Str());
    bool ok = DescribeTable(&now) && DescribeIndexes(&now);
    for (msint i = 0; ok && i < now.IndexCount(); ++i) {
      tString q;
      GetDropIndex(q, table, now.GetIndexDef(i)->IndexName());
      ok = Exec(q.Str(), kRebuild);
    }
    if (ok) {
      Exec((tString("ALTER TABLE ") << full << " DROP PRIMARY KEY").Str(), kRebuild);
      tString pk(table);
      pk << "_PK";
      if (CanOpen(table, pk.Str())) ok = Exec((tString("DROP INDEX ") << pk).Str(), kRebuild);
    }
    if (ok && now.IsAutoRecno()) {
      tString seq(now.TableName());
      seq << "_SEQ";
      if (isSequence(seq.Str())) {
        tString q("DROP SEQUENCE ");
        q << seq;
        q.Upper();
        ok = Exec(q.Str(), kRebuild);
      }
    }
    if (ok && now.IsAutoRecno()) {
      tString trg(now.TableName());
      trg << "_BIR";
      if (isTrigger(trg.Str())) {
        tString q("DROP TRIGGER ");
        q << trg;
        q.Upper();
        ok = Exec(q.Str(), kRebuild);
      }
    }
    if (!ok) return false;
  }
  if (!Exec((tString("RENAME TABLE ") << full << " TO " << backup).Str(), kRebuild)) return false;
  {
    tString pk;
    GetRecnoIndex(backup.Str(), pk, false);
    if (pk.Len() > 0) Exec(pk.Str(), kRebuild, false);
  }
  const bool unified = fDBUnified == eDBUnifiedEnabled;
  auto fresh = std::make_unique<tTableDefinition>(table, sDbEnvironment.Str());
  fresh->Capacity(actions.Count() + 3);
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    if (a->action & ACT_DELFIELD) continue;
    fresh->AddField(a->name.Str(), a->type, a->len, a->dec, true, true);
  }
  if (!unified) fresh->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  fresh->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  if (hasRecDel) fresh->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
  if (def) fresh->SetLargeRecno(def->IsLargeRecno());
  tString create;
  GetCreateTable(fresh.get(), create);
  const bool created = create.Len() > 0 && Exec(create.Str(), kRebuild);
  fresh->SetAutoRecno(autoRecno);
  if (!created) return false;
  tString names, exprs;
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    if (a->action & (ACT_ADDFIELD | ACT_DELFIELD)) continue;
    if ((a->action & ACT_CHGTYPE) && !(a->type == 'C' && a->fromtype != 'M')) continue;
    tString e;
    if ((a->action & ACT_CHGTYPE) && a->fromtype == 'N')
      e << "cast(decimal(" << a->name << "," << Decimal(a->fromlen) << "," << Decimal(a->fromdec)
        << ") as char(" << Decimal(a->len) << "))";
    else if ((a->action & ACT_CHGLEN) && a->type == 'C' && a->len < a->fromlen)
      e << "left(" << a->name << "," << Decimal(a->len) << ")";
    else if (a->type == 'M')
      e << "blob(" << a->name << ")";
    else
      e << a->name;
    names << (names.Len() ? "," : "") << a->name;
    exprs << (exprs.Len() ? "," : "") << e;
  }
  bool ok = true;
  if (names.Len() > 0) {
    // A unified table has no deletion mark to carry over.
    tString control(unified ? ",R_E_C_N_O_" : ",D_E_L_E_T_,R_E_C_N_O_");
    if (hasRecDel) control << ",R_E_C_D_E_L_";
    tString copy("INSERT INTO ");
    copy << table << "(" << names << control << ") SELECT " << exprs << control << " FROM "
         << backup;
    ok = ExecInBlocks(copy, kRebuild, lastRecno, false, 0, nullptr);
    if (ok) MarkBackupCopied(backup.Str(), kRebuild);
  } else {
    tString t;
    t.sprintf(msTr("Structure too diferent. No data restored from [%s]\n"), backup.Str());
    ShowWarning(kRebuild, t.Str());
  }
  AfterCreateTable(fresh.get());
  return ok;
}
