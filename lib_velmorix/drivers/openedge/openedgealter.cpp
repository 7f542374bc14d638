// OpenEdge table alteration: added columns in one ALTER TABLE ... ADD, every
// other change by a rebuild through <table>_BKP (rows copied into the
// backup in blocks of record numbers, the table created again, rows copied
// back). Large-object columns cannot travel through INSERT ... SELECT: memo
// values are copied row by row. A backup that may hold the only copy of
// rows is never dropped.
#include <memory>
#include <vector>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/openedge/openedgeconnection.h"
#include "lib_velmorix/drivers/openedge/openedgeisamfile.h"

using velmorix::tString;

namespace {
const char* const kAlter = "tOpenEdgeConnection::AlterTable";
const char* const kRebuild = "tOpenEdgeConnection::AlterStructure";

bool IsMemo(char type) { return type == 'M'; }
}  // namespace

msboolean tOpenEdgeConnection::AlterTable(const char* table, tAutoArray<tActionField>& actions,
                                          tTableDefinition* def) {
  tString full(owner);
  full << (table ? table : "");
  if (!CheckSqlName(full.Str(), kAlter)) return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), kAlter)) return false;
  tString columns;
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    if (a->action == 0) continue;
    if (!(a->action & ACT_ADDFIELD)) return AlterStructure(table, actions, def);
    tString typeName;
    if (columns.Len()) columns << ", ";
    GetCreateField(columns, a->name.Str(), a->type, a->len, a->dec, typeName, false);
  }
  // Nothing to add: the rebuild writes the table as the list describes it.
  if (columns.Len() == 0) return AlterStructure(table, actions, def);
  tString q("ALTER TABLE ");
  q << full << " ADD (" << columns << ")";
  tOpenEdgeStmt st(this);
  return st.Execute(q.Str(), kAlter, true, false);
}

msboolean tOpenEdgeConnection::AlterStructure(const char* table,
                                              tAutoArray<tActionField>& actions,
                                              tTableDefinition* def) {
  tString backup(table ? table : "");
  backup << "_BKP";
  for (const tString& n : {tString(owner) << table, tString(owner) << backup})
    if (!CheckSqlName(n.Str(), kRebuild)) return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), kRebuild)) return false;
  const bool hasRecDel = def && def->RecDelPos() >= 0;
  const bool large = def && def->IsLargeRecno();
  const bool unified = fDBUnified == eDBUnifiedEnabled;

  // 1. An earlier rebuild's backup goes, unless it may hold rows the table
  // lacks (the table missing, or fewer rows than the backup).
  if (CanOpen(backup.Str())) {
    const double rows = CanOpen(table) ? GetTableCount(table, "") : -1;
    const double kept = GetTableCount(backup.Str(), "");
    if (rows < 0 || kept < 0 || rows < kept) {
      tString t;
      t.sprintf(msTr("Backup table %s may hold the only copy of rows of %s; it is kept and the "
                     "table is not changed."),
                backup.Str(), table);
      PushZixError(kCommandFailed, kRebuild, t.Str(), nullptr, true);
      return false;
    }
    if (!DropTable(backup.Str(), kRebuild)) return false;
  }
  // 2. The copies run up to the highest record number.
  const msint64 last = GetRecCount(table);
  if (last < 0) return false;

  auto addControl = [&](tTableDefinition& d) {
    if (!unified) d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    if (hasRecDel) d.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    // Record numbers keep their width through both copies.
    d.SetLargeRecno(large);
  };
  auto create = [&](tTableDefinition& d) {
    tString q;
    GetCreateTable(&d, q);
    return q.Len() > 0 && Exec(q.Str(), kRebuild);
  };
  tString control(unified ? "R_E_C_N_O_" : "D_E_L_E_T_,R_E_C_N_O_");
  if (hasRecDel) control << ",R_E_C_D_E_L_";

  // 3. The backup: the old columns, removed ones included.
  bool memo = false;
  {
    tTableDefinition b(backup.Str(), sDbEnvironment.Str());
    b.Capacity(actions.Count() + 3);
    for (msint i = 0; i < actions.Count(); ++i) {
      tActionField* a = actions.Get(i);
      if (a->action & ACT_ADDFIELD) continue;
      b.AddField(a->name.Str(), a->fromtype, a->fromlen, a->fromdec, true, true);
      if (IsMemo(a->fromtype)) memo = true;
    }
    addControl(b);
    if (!create(b)) return false;
  }
  // 4. Its record-number index; the copy does not depend on it.
  {
    tString q("CREATE INDEX ");
    q << backup << "IDX ON " << owner << backup << "(R_E_C_N_O_)";
    GetCreateIndexHint(q, backup.Str(), "");
    Exec(q.Str(), kRebuild, false);
  }
  // 5. First copy, memo columns aside.
  {
    tString list;
    for (msint i = 0; i < actions.Count(); ++i) {
      tActionField* a = actions.Get(i);
      if (!(a->action & ACT_ADDFIELD) && !IsMemo(a->fromtype)) list << a->name << ",";
    }
    list << control;
    tString q("INSERT INTO ");
    q << owner << table << "_BKP(" << list << ") SELECT " << list << " FROM " << owner << table;
    if (!ExecInBlocks(q, kRebuild, last, false, 0, nullptr)) return false;
  }
  // 6.
  if (memo && !CopyMemoFields(table, backup.Str(), last, actions)) return false;
  // 7. From here on the rows are only in the backup.
  if (!DropTable(table, kRebuild)) return false;
  // 8. The table as the list describes it.
  auto fresh = std::make_unique<tTableDefinition>(table, sDbEnvironment.Str());
  fresh->Capacity(actions.Count() + 3);
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    if (!(a->action & ACT_DELFIELD))
      fresh->AddField(a->name.Str(), a->type, a->len, a->dec, true, true);
  }
  addControl(*fresh);
  fresh->SetAutoRecno(def && def->IsAutoRecno());
  if (!create(*fresh)) return false;
  // 9. Second copy: changed types stay at their default, but for numbers
  // that become characters; a shortened character column is cut.
  {
    tString columns, values;
    for (msint i = 0; i < actions.Count(); ++i) {
      tActionField* a = actions.Get(i);
      if (a->action & (ACT_ADDFIELD | ACT_DELFIELD)) continue;
      if (IsMemo(a->type) || IsMemo(a->fromtype)) continue;
      if ((a->action & ACT_CHGTYPE) && !(a->fromtype == 'N' && a->type == 'C')) continue;
      columns << a->name << ",";
      if ((a->action & ACT_CHGLEN) && a->type == 'C' && a->len < a->fromlen)
        values << "substr(" << a->name << ",1," << _msxtoa(msint64(a->len)) << "),";
      else
        values << a->name << ",";
    }
    columns << control;
    values << control;
    tString q("INSERT INTO ");
    q << owner << table << "(" << columns << ") SELECT " << values << " FROM " << owner << table
      << "_BKP ";
    if (!ExecInBlocks(q, kRebuild, last, false, 0, nullptr)) return false;
  }
  // 10.
  if (memo && !CopyMemoFields(backup.Str(), table, last, actions)) return false;
  // 11. Numbering continues after the copied rows.
  return AfterCreateTable(fresh.get()) == 0;
}

msboolean tOpenEdgeConnection::CopyMemoFields(const char* from, const char* to, msint64 lastRecno,
                                              tAutoArray<tActionField>& actions) {
  // Into the rebuilt table the removed columns do not come back.
  const bool intoBackup = tString(to) == (tString(from) << "_BKP");
  for (const char* n : {from, to})
    if (!CheckSqlName((tString(owner) << n).Str(), kRebuild)) return false;
  tOpenEdgeStmt st(this);
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    if (a->action & ACT_ADDFIELD) continue;
    if (!IsMemo(a->fromtype) || !IsMemo(a->type)) continue;
    if (!intoBackup && (a->action & ACT_DELFIELD)) continue;
    if (!CheckSqlName(a->name.Str(), kRebuild)) return false;
    std::vector<msint64> recnos;
    recnos.reserve(size_t(lastRecno > 0 && lastRecno < 1000000 ? lastRecno : 0));
    {
      tString q("SELECT R_E_C_N_O_ FROM ");
      q << owner << from << " WHERE " << a->name << " IS NOT NULL";
      if (!st.Execute(q.Str(), kRebuild, true, false)) return false;
      while (st.Fetch()) recnos.push_back(msint64(st.FieldAsDouble(0)));
      st.Close();
    }
    for (const msint64 r : recnos) {
      tString q("SELECT ");
      q << a->name << " FROM " << owner << from << " WHERE R_E_C_N_O_ = "
        << _msxtoa(msint64(r)) << " WITH (NOLOCK)";
      tString value;
      if (!st.GetBlob(q.Str(), value)) return false;
      st.Close();
      // The value's length counts the closing zero the read adds.
      const msint len = value.Len() > 0 ? value.Len() - 1 : 0;
      q = "UPDATE ";
      q << owner << to << " SET " << a->name << " = ? WHERE R_E_C_N_O_ = " << _msxtoa(msint64(r));
      if (!st.BlobUpdate(q.Str(), value.Str(), len, 10)) return false;
      st.Close();
    }
  }
  return true;
}
