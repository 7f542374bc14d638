// Table alteration of the MySQL driver: additions and removals in place,
// type and length changes through the backup table (save the changing
// columns, drop and re-add them, copy the values back in record-number
// blocks).
//
// A backup table is marked as copied back once every value it saved is back
// in the table; only a marked one is dropped by the next rebuild, so an
// unfinished rebuild never loses the only copy of its data.
#include <strings.h>

#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/db/rebuild.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/mysqlconnection.h"
#include "lib_velmorix/drivers/mysql/mysqlstatement.h"

using velmorix::tString;

namespace {

bool Changes(const tActionField* a) { return (a->action & (ACT_CHGTYPE | ACT_CHGLEN)) != 0; }
}  // namespace

void tMySQLConnection::GetAlterField(tString& query, const tActionField* a) {
  tString typeName;
  query << a->name << " ";
  GetFieldType(query, a->type, a->len, a->dec, typeName, false);
  switch (a->type) {
    case 'N':
    case 'R':
      query << " DEFAULT 0";
      break;
    case 'M':
    case 'J':
      // No blank default fits a date-time column; like at creation it
      // stays nullable.
      break;
    default: {
      query << " DEFAULT '";
      int n = bUseRTrim ? 1 : a->len;
      for (int i = 0; i < n; ++i) query << ' ';
      query << "'";
    }
  }
}

msboolean tMySQLConnection::AlterTable(const char* table, tAutoArray<tActionField>& actions,
                                       tTableDefinition* def) {
  const char* routine = "tMySQLConnection::AlterTable";
  for (int i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if ((a->action & ACT_CHGTYPE) || (a->type == 'C' && (a->action & ACT_CHGLEN)))
      return AlterStructure(table, actions, def);
  }
  if (actions.Count() == 0) return true;
  tString full = GetOwner();
  full << table;
  if (!CheckSqlName(full.Str(), routine)) return false;
  for (int i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), routine)) return false;
  bool ok = true;
  tString q("ALTER TABLE ");
  q << full << " ";
  int added = 0;
  for (int i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (!(a->action & ACT_ADDFIELD)) continue;
    q << (added++ ? ", " : "ADD (");
    GetAlterField(q, a);
    q << ((a->type == 'M' || a->type == 'J') ? " " : " NOT NULL ");
  }
  if (added) {
    q << ")";
    ok = Exec(q.Str(), routine);
  }
  for (int i = 0; ok && i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (!(a->action & ACT_DELFIELD)) continue;
    tString d("ALTER TABLE ");
    d << full << " DROP COLUMN " << a->name;
    ok = Exec(d.Str(), routine);
  }
  return ok ? true : AlterStructure(table, actions, def);
}

namespace {
// The table keeps its rows: the backup saves the changing columns, which are
// dropped and added again in their new form, and their values come back by
// record number. The backup's table comment marks it finished.
class tMySQLRebuild : public tTableRebuild {
 public:
  tMySQLRebuild(tMySQLConnection* c, const char* table, tAutoArray<tActionField>& actions,
                tTableDefinition* def)
      : tTableRebuild(c, table, actions, def, "tMySQLConnection::AlterStructure"), my(c) {}

 protected:
  bool RenamesAside() const override { return false; }
  bool KeepsTable() const override { return true; }
  tString TableRef() const override { return tString(my->GetOwner()) << table; }
  tString BackupRef() const override { return tString(my->GetOwner()) << backup; }
  bool SetAside(msint64) override {
    tString q("create table ");
    q << BackupRef() << " (";
    tString cols;
    for (int i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if (!Changes(a)) continue;
      tString typeName;
      q << a->name << " ";
      my->GetFieldType(q, a->fromtype, a->fromlen, a->fromdec, typeName, false);
      q << ",";
      cols << a->name << ",";
    }
    // Large record numbers keep their width: an int column refuses them (or
    // under a lax sql_mode cuts them, and their values miss their rows).
    q << (def && def->IsLargeRecno() ? "R_E_C_N_O_ bigint ) select " : "R_E_C_N_O_ int ) select ") << cols
      << "R_E_C_N_O_ from " << TableRef();
    if (!Exec(q.Str())) return false;
    tString idx("CREATE INDEX ");
    idx << backup << "IDX ON " << backup << "(R_E_C_N_O_)";
    my->Exec(idx.Str(), "tMYSQLConnection::AlterStructure", false);
    return true;
  }
  // Indexes over a changing column would lose it with the column: they go
  // first and come back whole at the end.
  bool Reshape() override {
    if (!my->GetIndexStatements(table, idxNames, idxTexts, idxColumns)) return false;
    for (int x = 0; x < idxNames.GetCount(); ++x) {
      if (!KeyHasAction(idxColumns.GetString(x), actions, ACT_CHGTYPE | ACT_CHGLEN)) continue;
      tString drop;
      my->GetDropIndex(drop, table, idxNames.GetString(x));
      if (!Exec(drop.Str())) return false;
    }
    for (int i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if (!Changes(a) && !(a->action & ACT_DELFIELD)) continue;
      if (!Exec((tString("ALTER TABLE ") << TableRef() << " DROP COLUMN " << a->name).Str()))
        return false;
    }
    tString q("ALTER TABLE ");
    q << TableRef() << " ";
    int added = 0;
    for (int i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if (!Changes(a) && !(a->action & ACT_ADDFIELD)) continue;
      q << (added++ ? ", " : "ADD (");
      my->GetAlterField(q, a);
      q << (a->type == 'J' ? " " : " NOT NULL ");
    }
    return added == 0 || Exec((q << ")").Str());
  }
  // A number that becomes text keeps its digits; other type changes take
  // the new column's default.
  bool CopyExpression(const tActionField& a, tString& e) override {
    tString n;
    n.sprintf("%d", int(a.len));
    if (a.action & ACT_CHGTYPE) {
      if (a.fromtype != 'N' || a.type != 'C') return false;
      e << "substring(cast(" << a.name << " as char),1," << n << ")";
    } else if ((a.action & ACT_CHGLEN) && a.type == 'C' && a.len < a.fromlen) {
      e << "substring(" << a.name << ",1," << n << ")";
    } else {
      e << a.name;
    }
    return true;
  }
  bool CopyValuesBack(tAutoArray<tActionField>& list, msint64 last) override {
    const tString t = TableRef(), b = BackupRef();
    tString source(" FROM ");
    source << b << " where " << b << ".R_E_C_N_O_ = " << t << ".R_E_C_N_O_)";
    tString u("UPDATE ");
    u << t << " SET ";
    int assignments = 0;
    for (int i = 0; i < list.Count(); ++i) {
      const tActionField* a = list.Get(i);
      if (a->action & (ACT_ADDFIELD | ACT_DELFIELD)) continue;
      tString e;
      if (!CopyExpression(*a, e)) continue;
      u << (assignments++ ? ", " : "") << a->name << " = ( select " << e << source;
    }
    return assignments == 0 || RunCopy(u, last, false);
  }
  // Rows never leave the table: no INSERT copies them.
  tString CopyStatement(const tString&, const tString&) override { return tString(); }
  bool Finish(tTableDefinition&, msint64) override {
    return my->RestoreIndexes(table, idxNames, idxTexts, idxColumns, actions, routine);
  }

 private:
  tMySQLConnection* my;
  tStringList idxNames, idxTexts, idxColumns;
};
}  // namespace

tTableRebuild* tMySQLConnection::TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                                   tTableDefinition* def) {
  return new tMySQLRebuild(this, table, actions, def);
}

msboolean tMySQLConnection::AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                                           tTableDefinition* def) {
  return tMySQLRebuild(this, table, actions, def).Run();
}

msboolean tMySQLConnection::GetIndexStatements(const char* table, tStringList& names,
                                               tStringList& statements, tStringList& columns) {
  const char* routine = "tMySQLConnection::GetIndexStatements";
  tString full = GetOwner();
  full << table;
  if (!CheckSqlName(full.Str(), routine)) return false;
  tString pk(table);
  pk << "_PK";
  tMySQLStmt st(this);
  st.setInternalQuery(true);
  if (!st.Execute((tString("show index from ") << full).Str(), routine, true, false)) return false;
  tString name, cols, unique;
  auto finish = [&]() {
    if (name.Len() && strcasecmp(name.Str(), "PRIMARY") != 0 &&
        strcasecmp(name.Str(), pk.Str()) != 0) {
      tString q("CREATE ");
      q << unique << "INDEX " << name << " ON " << full << " (" << cols << ")";
      names.AddString(name.Str());
      statements.AddString(q.Str());
      columns.AddString(cols.Str());
    }
    cols = "";
  };
  while (st.Fetch()) {
    tString key = st.FieldAsString(2), column = st.FieldAsString(4);
    if (key != name) {
      finish();
      name = key;
      unique = st.FieldAsDouble(1) == 0 ? "UNIQUE " : "";
    }
    if (cols.Len()) cols << ",";
    cols << column;
  }
  finish();
  return true;
}

msboolean tMySQLConnection::GetTableComment(const char* table, tString& comment) {
  tString q("select table_comment from information_schema.tables where table_schema = "
            "schema() and table_name = ");
  q << MySqlQuote(table);
  comment = One(q.Str(), "tMySQLConnection::GetTableComment");
  return true;
}

msboolean tMySQLConnection::SetTableComment(const char* table, const char* comment,
                                            const char* routine) {
  tString full = GetOwner();
  full << table;
  if (!CheckSqlName(full.Str(), routine)) return false;
  tString c("ALTER TABLE ");
  c << full << " COMMENT = " << MySqlQuote(comment);
  return Exec(c.Str(), routine);
}
