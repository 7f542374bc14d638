// SQL Server views: the CREATE VIEW text (shared, db/viewtext.h) and the
// INSTEAD OF triggers that turn an insert, update or delete on the view
// into statements on each of its tables; the triggers walk the changed rows
// with a cursor and carry the master's record number (read back with
// SCOPE_IDENTITY() when the database assigns it) to the auxiliary tables.
// The outline (names checked, statements run in order) is db/dbviews.cpp.
#include <cstring>

#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/viewtext.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

namespace {

// Appends item after sep unless list is still empty.
void Join(tString& list, const char* sep, const tString& item) {
  if (list.Len()) list << sep;
  list << item;
}

const char* RecnoType(const tViewShape& v) {
  return v.masterDef->IsLargeRecno() ? "BIGINT" : "INT";
}

// The trigger's head, its variables and the cursor over the changed rows,
// up to the start of the row loop; cols and vars receive the column and
// variable lists the loop's FETCH reads into.
tString TriggerHead(tMSSQLConnection* conn, const tViewShape& v, const char* suffix,
                    const char* event, tString& vars) {
  tString t("CREATE TRIGGER ");
  t << v.view << suffix << " ON " << v.view << "\n" << "INSTEAD OF " << event << " AS\n"
    << "BEGIN\n";
  tString cols;
  vars = "";
  for (int i = 0; i < v.fields.Count(); ++i) {
    tField* f = v.fields.Get(i);
    tString type, typedb;
    conn->GetFieldType(type, f->Type(), f->Len(), f->Dec(), typedb, false);
    t << "  DECLARE @v" << f->Name() << " " << type << ";\n";
    Join(cols, ",", f->Name());
    Join(vars, ",", tString("@v") << f->Name());
  }
  auto control = [&](const char* name, const char* type) {
    t << "  DECLARE @v" << name << " " << type << ";\n";
    Join(cols, ",", name);
    Join(vars, ",", tString("@v") << name);
  };
  if (v.HasDel()) control("D_E_L_E_T_", "CHAR(1)");
  if (v.HasRecDel()) control("R_E_C_D_E_L_", RecnoType(v));
  control("R_E_C_N_O_", RecnoType(v));
  const tString c = tString(v.master) << "_CURSOR";
  t << "\n"
    << "  DECLARE " << c << " CURSOR FOR\n"
    << "  SELECT " << cols << "\n"
    << "  FROM INSERTED FOR READ ONLY;\n\n"
    << "  OPEN " << c << ";\n"
    << "  FETCH NEXT FROM " << c << " INTO " << vars << ";\n"
    << "  WHILE @@FETCH_STATUS = 0 BEGIN \n";
  return t;
}

void TriggerTail(const tViewShape& v, const tString& vars, tString& t) {
  const tString c = tString(v.master) << "_CURSOR";
  t << "    FETCH NEXT FROM " << c << " INTO " << vars << ";\n"
    << "  END;\n"
    << "  CLOSE " << c << ";\n"
    << "  DEALLOCATE  " << c << ";\n\n"
    << "END;\n";
}

// A view the database updates itself: one table whose record numbers the
// server assigns.
bool NeedsTriggers(const tViewShape& v) { return v.Auto() || v.joins.GetCount() > 1; }

}  // namespace

msboolean tMSSQLConnection::GetCreateViewTriggerINS(tStringList& queries, const tViewShape& v) {
  if (!NeedsTriggers(v)) return false;
  tString vars;
  tString t = TriggerHead(this, v, "_INS", "INSERT", vars);
  for (int k = 0; k < v.joins.GetCount(); ++k) {
    const char* table = v.joins.GetString(k);
    const bool master = k == 0;
    tString cols, vals;
    for (int i : v.Of(table)) {
      Join(cols, ",", v.names.GetString(i));
      const tString d = v.Default(i);
      tString val("@v");
      val << v.fields.Get(i)->Name();
      if (d.Len()) val = tString("COALESCE(") << val << "," << d << ")";
      Join(vals, ",\n      ", val);
    }
    if (master) {
      if (v.HasDel()) {
        Join(cols, ",", "D_E_L_E_T_");
        Join(vals, ",\n      ", "COALESCE(@vD_E_L_E_T_ ,' ')");
      }
      if (v.HasRecDel()) {
        Join(cols, ",", "R_E_C_D_E_L_");
        Join(vals, ",\n      ", "COALESCE(@vR_E_C_D_E_L_ ,0)");
      }
    }
    if (!master || !v.Auto()) {
      Join(cols, ",", "R_E_C_N_O_");
      Join(vals, ",\n      ", "@vR_E_C_N_O_");
    }
    t << "    INSERT INTO " << table << " ( " << cols << " )\n"
      << "      VALUES (" << vals << " );\n\n";
    // The auxiliary rows take the number the database gave the master's.
    if (master && v.Auto()) t << "    SET @vR_E_C_N_O_ = SCOPE_IDENTITY();\n";
  }
  TriggerTail(v, vars, t);
  queries.AddString(t.Str());
  return true;
}

msboolean tMSSQLConnection::GetCreateViewTriggerUPD(tStringList& queries, const tViewShape& v) {
  if (!NeedsTriggers(v)) return false;
  tString vars;
  tString t = TriggerHead(this, v, "_UPD", "UPDATE", vars);
  for (int k = 0; k < v.joins.GetCount(); ++k) {
    const char* table = v.joins.GetString(k);
    const bool master = k == 0;
    tString sets;
    for (int i : v.Of(table)) {
      const char* n = v.fields.Get(i)->Name();
      Join(sets, ",\n      ", tString(n) << " = @v" << n);
    }
    if (master && v.HasDel()) Join(sets, ",\n      ", "D_E_L_E_T_ = @vD_E_L_E_T_");
    if (master && v.HasRecDel()) Join(sets, ",\n      ", "R_E_C_D_E_L_ = @vR_E_C_D_E_L_");
    // A master that gives the view no column and has no deletion mark has
    // nothing to update.
    if (sets.Len() == 0) continue;
    t << "    UPDATE " << table << " SET " << sets << "\n"
      << "      WHERE " << table << ".R_E_C_N_O_ = @vR_E_C_N_O_;\n\n";
    if (master) continue;
    // An auxiliary row that does not exist yet is made.
    tString names, vals;
    for (int i : v.Of(table)) {
      Join(names, ",", v.names.GetString(i));
      Join(vals, ",", tString("@v") << v.fields.Get(i)->Name());
    }
    t << "    IF @@ROWCOUNT = 0 BEGIN\n"
      << "      INSERT INTO " << table << " ( " << names << ",R_E_C_N_O_ )\n"
      << "      VALUES ( " << vals << ",@vR_E_C_N_O_ );\n"
      << "    END\n";
  }
  TriggerTail(v, vars, t);
  queries.AddString(t.Str());
  return true;
}

msboolean tMSSQLConnection::GetCreateViewTriggerDEL(tStringList& queries, const tViewShape& v) {
  if (!NeedsTriggers(v)) return false;
  tString t("CREATE TRIGGER ");
  t << v.view << "_DEL ON " << v.view << "\n" << "INSTEAD OF DELETE AS\n" << "BEGIN\n";
  for (int k = 0; k < v.joins.GetCount(); ++k)
    t << "  DELETE FROM " << v.joins.GetString(k)
      << " WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM DELETED );\n";
  t << "END;\n";
  queries.AddString(t.Str());
  return true;
}

msboolean tMSSQLConnection::GetCreateView(tStringList& queries, const char* master,
                                          const char* view, tArray<tField>& fields,
                                          tTableDefinition* masterDef, tStringList& tables,
                                          tStringList& fieldnames, tStringList& joinTables) {
  const tViewShape v{master, view, fields, masterDef, tables, fieldnames, joinTables};
  queries.AddString(CreateViewText(v, sOwner.Str(), GetViewType(), false).Str());
  GetCreateViewTriggerINS(queries, v);
  GetCreateViewTriggerUPD(queries, v);
  GetCreateViewTriggerDEL(queries, v);
  return true;
}

msint16 tMSSQLConnection::ViewTest(const char* view) {
  const char* routine = "tMSSQLConnection::ViewTest";
  tString full = Owned(view);
  if (!CheckSqlName(full.Str(), routine)) return kCommandFailed;
  tString q("SELECT TOP 1 * FROM ");
  q << full << " ORDER BY " << "R_E_C_N_O_";
  tODBCStatement st(this);
  const bool ok = st.Execute(q.Str(), routine, true, false);
  st.Close();
  return ok ? 0 : kCommandFailed;
}

msboolean tMSSQLConnection::GetTriggerList(const char* table, tStringList& triggers) {
  tString full = Owned(table);
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', full.Str(), full.Len()));
  tODBCStatement st(this);
  tString q("SELECT name FROM sysobjects ");
  q << " WHERE parent_obj = OBJECT_ID(" << GetBindVar(0) << " ) " << " AND type = 'TR' ORDER BY 1";
  if (st.ExecuteWithParams(q.Str(), params, "tMSSQLConnection::GetTriggerList", true, false)) {
    while (st.Fetch()) {
      tString name = st.FieldAsString(0);
      name.RTrim();
      triggers.AddString(name.Str());
    }
    st.Close();
  }
  return triggers.GetCount() > 0;
}
