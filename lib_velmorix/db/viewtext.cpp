/*
 * Turns the shape of a view, a master table plus auxiliary tables, into SQL text. The lists run in
 * parallel: one index gives a view column's definition, source table and source name.
 * CreateViewText writes the view's column list, then the select list, then the joins; the control
 * columns are tested in the same order in both lists, because SQL pairs them by position.
 * ViewInsertLists picks one table's columns through ViewFieldsOf and builds column and value lists
 * that pair up the same way.
 */
#include "lib_velmorix/db/viewtext.h"

#include <strings.h>

#include <cstring>

#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/tabledef.h"

using velmorix::tString;

bool tViewShape::HasDel() const { return masterDef->DeletePos() >= 0; }
bool tViewShape::HasRecDel() const { return masterDef->RecDelPos() >= 0; }
bool tViewShape::HasRecno() const { return masterDef->RecnoPos() >= 0; }
bool tViewShape::Auto() const { return masterDef->IsAutoRecno(); }

std::vector<int> tViewShape::Of(const char* table) const {
  std::vector<int> at;
  for (int i = 0; i < tables.GetCount(); ++i)
    if (std::strcmp(tables.GetString(i), table) == 0) at.push_back(i);
  return at;
}

tString tViewShape::Default(int i) const {
  tString d;
  fields.Get(i)->GetDefaultExpr(d);
  return d;
}

// A null name on either side compares as an empty string, so strcasecmp gets no null pointer.
std::vector<int> ViewFieldsOf(const char* table, tStringList& tables) {
  std::vector<int> at;
  for (int i = 0; i < tables.GetCount(); ++i)
    if (strcasecmp(tables.GetString(i) ? tables.GetString(i) : "", table ? table : "") == 0) at.push_back(i);
  return at;
}

void ViewInsertLists(const char* table, tArray<tField>& fields, tStringList& tables, tStringList& fieldnames,
                     const char* rowPrefix, tString& cols, tString& vals) {
  for (int i : ViewFieldsOf(table, tables)) {
    const char* column = fieldnames.GetString(i);
    // The comma in both lists hangs on cols alone, so the caller must pass the two strings both
    // empty or both filled.
    if (cols.Len()) {
      cols << ",";
      vals << ",\n    ";
    }
    cols << column;
    tString def;
    fields.Get(i)->GetDefaultExpr(def);
    if (def.Len())
      vals << "COALESCE(" << rowPrefix << column << "," << def << ")";
    else
      vals << rowPrefix << column;
  }
}

tString CreateViewText(const tViewShape& v, const char* owner, int join, bool lineBeforeClose) {
  tString q("CREATE VIEW ");
  q << owner << v.view << " (";
  for (int i = 0; i < v.fields.Count(); ++i) q << (i ? "," : "") << v.fields.Get(i)->Name();
  if (v.HasDel()) q << ",D_E_L_E_T_";
  if (v.HasRecDel()) q << ",R_E_C_D_E_L_";
  if (v.HasRecno()) q << ",R_E_C_N_O_";
  q << ")\n  AS ( SELECT \n";
  for (int i = 0; i < v.fields.Count(); ++i) {
    const char* table = v.tables.GetString(i);
    const char* name = v.names.GetString(i);
    const tString d = v.Default(i);
    if (i) q << ",\n";
    // An outer join gives nulls where a master row has no auxiliary row, so the default stands in:
    // U.B with default 0 becomes COALESCE(U.B,0). Inner joins drop such rows instead.
    if (std::strcmp(table, v.master) != 0 && d.Len() && join != 1)
      q << "  COALESCE(" << table << "." << name << "," << d << ")";
    else
      q << "  " << table << "." << name;
  }
  if (v.HasDel()) q << ",\n  " << v.master << ".D_E_L_E_T_";
  if (v.HasRecDel()) q << ",\n  " << v.master << ".R_E_C_D_E_L_";
  if (v.HasRecno()) q << ",\n  " << v.master << ".R_E_C_N_O_";
  q << "\n  FROM " << owner << v.master;
  for (int k = 1; k < v.joins.GetCount(); ++k) {
    const char* t = v.joins.GetString(k);
    q << "\n" << (join == 1 ? "  INNER JOIN " : "  LEFT OUTER JOIN ") << t << " ON " << v.master
      << ".R_E_C_N_O_ = " << t << ".R_E_C_N_O_";
  }
  if (v.joins.GetCount() <= 1 && lineBeforeClose) q << "\n";
  q << " )\n";
  return q;
}
