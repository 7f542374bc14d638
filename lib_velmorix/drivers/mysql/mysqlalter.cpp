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

msboolean tMySQLConnection::AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                                           tTableDefinition*) {
  const char* routine = "tMySQLConnection::AlterStructure";
  tString owner = GetOwner();
  tString full(owner), copy(table), fullCopy(owner);
  full << table;
  copy << "_BKP";
  fullCopy << copy;
  if (!CheckSqlName(full.Str(), routine) || !CheckSqlName(fullCopy.Str(), routine)) return false;
  for (int i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), routine)) return false;

  // 1. An earlier copy goes only when all it saved was copied back.
  if (!FreeBackupTable(copy.Str(), table, routine)) return false;

  // 2. Save the changing columns.
  int changing = 0;
  for (int i = 0; i < actions.Count(); ++i) changing += Changes(actions.Get(i));
  if (changing) {
    tString q("create table ");
    q << fullCopy << " (";
    tString cols;
    for (int i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if (!Changes(a)) continue;
      tString typeName;
      q << a->name << " ";
      GetFieldType(q, a->fromtype, a->fromlen, a->fromdec, typeName, false);
      q << ",";
      cols << a->name << ",";
    }
    q << "R_E_C_N_O_ int ) select " << cols << "R_E_C_N_O_ from " << full;
    if (!Exec(q.Str(), routine)) return false;
    tString idx("CREATE INDEX ");
    idx << copy << "IDX ON " << copy << "(R_E_C_N_O_)";
    Exec(idx.Str(), "tMYSQLConnection::AlterStructure", false);
  }

  // Indexes over a changing column would lose it with the column: they go
  // first and come back whole at the end.
  tStringList idxNames, idxTexts, idxColumns;
  if (!GetIndexStatements(table, idxNames, idxTexts, idxColumns)) return false;
  for (int x = 0; x < idxNames.GetCount(); ++x) {
    if (!KeyHasAction(idxColumns.GetString(x), actions, ACT_CHGTYPE | ACT_CHGLEN)) continue;
    tString drop;
    GetDropIndex(drop, table, idxNames.GetString(x));
    if (!Exec(drop.Str(), routine)) return false;
  }

  // 3. Drop the changing and removed columns.
  bool ran = false, last = false;
  for (int i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (!Changes(a) && !(a->action & ACT_DELFIELD)) continue;
    tString d("ALTER TABLE ");
    d << full << " DROP COLUMN " << a->name;
    ran = true;
    if (!(last = Exec(d.Str(), routine))) return false;
  }

  // 4. Add the new and changed columns.
  tString q("ALTER TABLE ");
  q << full << " ";
  int added = 0;
  for (int i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (!Changes(a) && !(a->action & ACT_ADDFIELD)) continue;
    q << (added++ ? ", " : "ADD (");
    GetAlterField(q, a);
    q << (a->type == 'J' ? " " : " NOT NULL ");
  }
  if (added) {
    q << ")";
    ran = true;
    if (!(last = Exec(q.Str(), routine))) return false;
  }

  // 5. Copy back.
  tString source(" FROM ");
  source << fullCopy << " where " << fullCopy << ".R_E_C_N_O_ = " << full << ".R_E_C_N_O_)";
  tString u("UPDATE ");
  u << full << " SET ";
  int assignments = 0;
  bool lost = false;  // a changed column whose old values stay only in the copy
  for (int i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    tString n;
    if (a->action & ACT_CHGTYPE) {
      if (a->fromtype != 'N' || a->type != 'C') {
        lost = true;
        continue;
      }
      n.sprintf("%d", int(a->len));
      u << (assignments++ ? ", " : "") << a->name << " = ( select substring(cast(" << a->name
        << " as char),1," << n << ")" << source;
    } else if (a->action & ACT_CHGLEN) {
      u << (assignments++ ? ", " : "") << a->name << " = ( select ";
      if (a->type == 'C' && a->len < a->fromlen) {
        n.sprintf("%d", int(a->len));
        u << "substring(" << a->name << ",1," << n << ")";
      } else {
        u << a->name;
      }
      u << source;
    }
  }
  if (assignments) {
    tString m("select max(R_E_C_N_O_) AS MAXIMO from ");
    m << fullCopy;
    tMySQLStmt st(this);
    if (!st.Execute(m.Str(), routine, true, false)) return false;
    msint64 max = st.Fetch() ? msint64(st.FieldAsDouble(0)) : 0;
    st.Close();
    if (!ExecInBlocks(u, routine, max, false, 0, nullptr)) return false;
  } else if (!ran) {
    return false;
  } else if (!last) {
    return false;
  }
  if (!RestoreIndexes(table, idxNames, idxTexts, idxColumns, actions, routine)) return false;
  if (changing && !lost) MarkBackupCopied(copy.Str(), routine);
  return true;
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
