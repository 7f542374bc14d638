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
#include "lib_velmorix/db/rebuild.h"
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

namespace {
// The backup is a copy in the old shape, memo values row by row both ways.
// Tables carry no remark here: the backup's record-number index, made once
// every row is back, marks it finished.
class tOpenEdgeRebuild : public tTableRebuild {
 public:
  tOpenEdgeRebuild(tOpenEdgeConnection* c, const char* table, tAutoArray<tActionField>& actions,
                   tTableDefinition* def)
      : tTableRebuild(c, table, actions, def, kRebuild), oe(c) {
    recnoLen = 15;
  }

 protected:
  bool RenamesAside() const override { return false; }
  eMark Mark() const override { return eMark::kIndex; }
  tString TableRef() const override { return tString(oe->owner) << table; }
  tString BackupRef() const override { return tString(oe->owner) << backup; }
  bool SetAside(msint64 last) override {
    tTableDefinition b(backup.Str(), oe->sDbEnvironment.Str());
    BuildShape(b, actions, true);
    if (!Create(b)) return false;
    tString list;
    for (msint i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if (!(a->action & ACT_ADDFIELD) && !IsMemo(a->fromtype)) list << a->name << ",";
    }
    list << ControlColumns();
    tString q("INSERT INTO ");
    q << BackupRef() << "(" << list << ") SELECT " << list << " FROM " << TableRef();
    return RunCopy(q, last, false) && CopyMemos(table, backup.Str(), last, actions, false);
  }
  // Changed types stay at their default, but for numbers that become
  // characters; a shortened character column is cut; memos go row by row.
  bool CopyExpression(const tActionField& a, tString& e) override {
    if (IsMemo(a.type) || IsMemo(a.fromtype)) return false;
    if ((a.action & ACT_CHGTYPE) && !(a.fromtype == 'N' && a.type == 'C')) return false;
    if ((a.action & ACT_CHGLEN) && a.type == 'C' && a.len < a.fromlen)
      e << "substr(" << a.name << ",1," << _msxtoa(msint64(a.len)) << ")";
    else
      e << a.name;
    return true;
  }
  tString CopyStatement(const tString& columns, const tString& values) override {
    tString q("INSERT INTO ");
    q << TableRef() << "(" << columns << ") SELECT " << values << " FROM " << BackupRef() << " ";
    return q;
  }
  bool CopyMemos(const char* from, const char* to, msint64 last, tAutoArray<tActionField>& list,
                 bool onlyEmpty) override {
    return oe->CopyMemoFields(from, to, last, list, onlyEmpty);
  }
  // Numbering continues after the copied rows.
  bool Finish(tTableDefinition& fresh, msint64) override {
    return oe->AfterCreateTable(&fresh) == 0;
  }

 private:
  tOpenEdgeConnection* oe;
};
}  // namespace

tTableRebuild* tOpenEdgeConnection::TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                                   tTableDefinition* def) {
  return new tOpenEdgeRebuild(this, table, actions, def);
}

msboolean tOpenEdgeConnection::AlterStructure(const char* table,
                                              tAutoArray<tActionField>& actions,
                                              tTableDefinition* def) {
  return tOpenEdgeRebuild(this, table, actions, def).Run();
}

msboolean tOpenEdgeConnection::CopyMemoFields(const char* from, const char* to, msint64 lastRecno,
                                              tAutoArray<tActionField>& actions,
                                              bool onlyEmpty) {
  // Into the rebuilt table the removed columns do not come back.
  const bool intoBackup = tString(to) == BackupTableName(from);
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
      // A recovery fills only the values the copy had not reached.
      if (onlyEmpty)
        q << " AND R_E_C_N_O_ IN (SELECT R_E_C_N_O_ FROM " << owner << to << " WHERE " << a->name
          << " IS NULL)";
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
