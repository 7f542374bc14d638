// DB2 table alteration: one ALTER TABLE in place (added and dropped columns,
// wider character columns) followed by the REORG a change may leave pending,
// or a rebuild through the backup table <table>_BKP: the table is renamed,
// created again, its rows copied back in blocks of record numbers with the
// changed columns converted, and its record-number key and numbering made
// again. A backup that may hold the only copy of rows is never dropped.
#include <cstdlib>
#include <memory>

#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/rebuild.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/db2connection.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/db2/db2settings.h"
#include "lib_velmorix/isam/cursorprocess.h"

using velmorix::tString;

namespace {
const char* const kAlter = "tDB2Connection::AlterTable";
const char* const kRebuild = "tDB2Connection::AlterStructure";

// Decides between ALTER TABLE and a rebuild for one action. A type change rebuilds; a length
// change rebuilds unless the column is numeric or a character column that grows. So 'C' from 10 to
// 20 stays in place, while 20 to 10 needs the rebuild.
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
  // The names are pasted into the statement unquoted, so the table and each column must pass
  // before any SQL is built.
  if (!CheckSqlName(full.Str(), kAlter)) return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), kAlter)) return false;
  // One action that needs the rebuild sends the whole list there, so a single call does not split
  // its changes between the two ways.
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
    // The test mirrors NeedsRebuild. A numeric length change gets past that function but writes no
    // clause here, so a list of only such changes leaves any false and succeeds without SQL.
    if ((a->action & ACT_CHGLEN) && a->type == 'C' && a->len > a->fromlen) {
      q << " ALTER " << a->name << " SET DATA TYPE " << sStringType << "(" << DecimalText(a->len)
        << ")";
      any = true;
    }
  }
  if (!any) return true;
  if (!Exec(q.Str(), kAlter)) {
    DbLogError(eDbLogError,
               msTr("[DB2] AlterTable FAILED !!! Automatic Recover Using AlterStructure."));
    // All changes went out as one statement, so its failure leaves none of them applied and the
    // rebuild can start from the full list.
    return AlterStructure(table, actions, def);
  }
  if (!ReadIni(kDb2CheckReorg)) return true;
  // A change may leave the table waiting for reorganisation.
  const tString schema = SqlQuote(sSchema.Str()), name = SqlQuote(table);
  tString check;
  tODBCStatement st(this);
  st.setInternalQuery(true);
  // Asks the catalogue whether the table function exists, to choose between it and the
  // administrative view below. A failed lookup counts as absent.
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
  // A failed query also counts as not pending: the columns are already altered, and the method
  // returns true without a REORG.
  const bool pending = st.Execute(check.Str(), kAlter, true, false) && st.Fetch();
  st.Close();
  if (!pending) return true;
  if (CursorProcess().threadInfo) {
    tString t;
    t.sprintf(msTr("[INFO] DB2 - %s - Running REORG on table %s.\n"), sDbEnvironment.Str(),
              table);
    DbLogError(eDbLogInfo, t.Str());
  }
  // The command is itself a literal: the checked name, its quotes doubled.
  tString command("REORG TABLE ");
  command << full;
  // An empty setting, or one that atoi reads as zero or less, leaves the compression dictionary
  // option out.
  const tString reset = ReadIni(kDb2ReorgResetDict);
  if (reset.Len() > 0 && std::atoi(reset.Str()) > 0) command << " RESETDICTIONARY";
  tString call("CALL SYSPROC.ADMIN_CMD (");
  call << SqlQuote(command.Str()) << ")";
  // The outcome of the REORG becomes the method's result, although the ALTER before it has already
  // succeeded.
  return Exec(call.Str(), kAlter);
}

namespace {
// The table itself becomes the backup: what a rename would carry along (its
// indexes, key, sequence and trigger) goes first.
class tDb2Rebuild : public tTableRebuild {
 public:
  tDb2Rebuild(tDB2Connection* c, const char* table, tAutoArray<tActionField>& actions,
              tTableDefinition* def)
      : tTableRebuild(c, table, actions, def, kRebuild), db2(c) {
    recnoLen = 15;
  }

 protected:
  bool RenamesAside() const override { return true; }
  // Works from a fresh description of the table in the catalogue, not from the caller's
  // definition, so that the drops name indexes that exist now. DescribeIndexes does not list the
  // index on the record number alone, which is why that one is handled separately below.
  bool Prepare() override {
    tTableDefinition now(table, db2->sDbEnvironment.Str());
    if (!db2->DescribeTable(&now) || !db2->DescribeIndexes(&now)) return false;
    for (msint i = 0; i < now.IndexCount(); ++i) {
      tString q;
      db2->GetDropIndex(q, table, now.GetIndexDef(i)->IndexName());
      if (!Exec(q.Str())) return false;
    }
    // The result is ignored because the table may have no primary key. If an index with the key's
    // name is still there afterwards, the CanOpen test finds it and it is dropped by name.
    Exec((tString("ALTER TABLE ") << db2->owner << table << " DROP PRIMARY KEY").Str());
    tString pk(table);
    pk << "_PK";
    if (db2->CanOpen(table, pk.Str()) && !Exec((tString("DROP INDEX ") << pk).Str())) return false;
    // The flag is also set for an identity column, which needs neither sequence nor trigger, so
    // each drop below first asks the catalogue.
    if (!now.IsAutoRecno()) return true;
    tString seq(now.TableName()), trigger(now.TableName());
    seq << "_SEQ";
    trigger << "_BIR";
    if (db2->isSequence(seq.Str()) && !Exec((tString("DROP SEQUENCE ") << seq).Upper().Str()))
      return false;
    if (db2->isTrigger(trigger.Str()) &&
        !Exec((tString("DROP TRIGGER ") << trigger).Upper().Str()))
      return false;
    return true;
  }
  bool SetAside(msint64) override {
    // After this statement the rows exist only under the backup's name, until CopyStatement's
    // inserts bring them back.
    if (!Exec((tString("RENAME TABLE ") << db2->owner << table << " TO " << backup).Str()))
      return false;
    tString pk;
    db2->GetRecnoIndex(backup.Str(), pk, false);
    // The result is ignored: the rename is done, and the backup's rows can be read without this
    // index.
    if (pk.Len() > 0) db2->Exec(pk.Str(), kRebuild, false);
    return true;
  }
  // The numbering comes after the copied rows, from Finish.
  bool Create(tTableDefinition& fresh) override {
    // The flag is off only during the base class's creation. It is put back even when that fails,
    // since Finish hands the definition on to AfterCreateTable.
    fresh.SetAutoRecno(false);
    const bool ok = tTableRebuild::Create(fresh);
    fresh.SetAutoRecno(autoRecno);
    return ok;
  }
  bool CopyExpression(const tActionField& a, tString& e) override {
    // False means the change cannot be converted: a new type is accepted only when it is 'C' and
    // the old one was not 'M'.
    if ((a.action & ACT_CHGTYPE) && !(a.type == 'C' && a.fromtype != 'M')) return false;
    // The cast comes before the length test because it already sets the new length. A numeric
    // column X of 10,2 going to 'C' 12 gives cast(decimal(X,10,2) as char(12)); a 'C' column cut
    // from 20 to 5 gives left(X,5).
    if ((a.action & ACT_CHGTYPE) && a.fromtype == 'N')
      e << "cast(decimal(" << a.name << "," << DecimalText(a.fromlen) << "," << DecimalText(a.fromdec)
        << ") as char(" << DecimalText(a.len) << "))";
    else if ((a.action & ACT_CHGLEN) && a.type == 'C' && a.len < a.fromlen)
      e << "left(" << a.name << "," << DecimalText(a.len) << ")";
    else if (a.type == 'M')
      e << "blob(" << a.name << ")";
    else
      e << a.name;
    return true;
  }
  tString CopyStatement(const tString& columns, const tString& values) override {
    tString q("INSERT INTO ");
    q << table << "(" << columns << ") SELECT " << values << " FROM " << backup;
    return q;
  }
  bool Finish(tTableDefinition& fresh, msint64) override {
    // AfterCreateTable reports success as 0, the rebuild as true.
    return db2->AfterCreateTable(&fresh) == 0;
  }

 private:
  tDB2Connection* db2;
};
}  // namespace

// The caller owns the returned object and runs it; AlterStructure builds the same class on the
// stack and runs it at once.
tTableRebuild* tDB2Connection::TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                                   tTableDefinition* def) {
  return new tDb2Rebuild(this, table, actions, def);
}

msboolean tDB2Connection::AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                                         tTableDefinition* def) {
  return tDb2Rebuild(this, table, actions, def).Run();
}
