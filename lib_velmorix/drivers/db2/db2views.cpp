// DB2 views of the connection layer: the CREATE VIEW text, its grant, and
// the INSTEAD OF triggers that turn writes on a view into writes on its
// tables (the master's new record number carried to the auxiliary rows).
// The outline (names checked, statements run in order) is db/dbviews.cpp.
#include <cstring>
#include <vector>

#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/viewtext.h"
#include "lib_velmorix/drivers/db2/db2connection.h"

using velmorix::tString;

namespace {

// Takes a copy because Upper changes the text in place.
tString Upper(tString s) {
  s.Upper();
  return s;
}

// Builds one INSERT for each joined table. The master is first in the list and has to be written
// first, since with automatic numbering the other rows need the number it receives.
tString InsertTrigger(tViewShape& v) {
  const bool a = v.Auto();
  tString t("CREATE TRIGGER ");
  t << v.view << "_INS INSTEAD OF INSERT ON " << v.view << "\nREFERENCING NEW AS NEWREC\n"
    << "FOR EACH ROW\nBEGIN\n";
  if (a) t << "DECLARE\n   NRECNO INTEGER;\n";
  for (int k = 0; k < v.joins.GetCount(); ++k) {
    const char* table = v.joins.GetString(k);
    const bool isMaster = k == 0;
    tString cols, vals;
    for (int i : v.Of(table)) {
      cols << (cols.Len() ? "," : "") << v.names.GetString(i);
      const tString d = v.Default(i);
      if (vals.Len()) vals << ",\n    ";
      // A column the caller left out of the insert reaches the trigger as null, and COALESCE puts
      // the field's default in its place.
      if (d.Len()) vals << "COALESCE(NEWREC." << v.names.GetString(i) << "," << d << ")";
      else vals << "NEWREC." << v.names.GetString(i);
    }
    // Auxiliary rows take the master's record number; the update and delete triggers find them by
    // it.
    if (!isMaster) {
      cols << ",R_E_C_N_O_";
      vals << (a ? ",\n    NRECNO" : ",\n    NEWREC.R_E_C_N_O_");
    } else {
      if (v.HasDel()) {
        cols << ",D_E_L_E_T_";
        vals << ",\n    COALESCE(NEWREC.D_E_L_E_T_ ,' ')";
      }
      if (v.HasRecDel()) {
        cols << ",R_E_C_D_E_L_";
        vals << ",\n    COALESCE(NEWREC.R_E_C_D_E_L_ ,0)";
      }
      // With automatic numbering the column is left out of the master's insert, so the table
      // assigns the number itself.
      if (!a) {
        cols << ",R_E_C_N_O_";
        vals << ",\n    NEWREC.R_E_C_N_O_";
      }
    }
    tString ins("  INSERT INTO ");
    ins << table << " ( " << cols << " )\n  VALUES ( " << vals << ")";
    // Selecting from NEW TABLE returns the row as stored, including a number set by the table's
    // own BEFORE INSERT trigger, and keeps it in NRECNO for the inserts that follow.
    if (isMaster && a)
      t << "SELECT R_E_C_N_O_ INTO NRECNO FROM NEW TABLE (\n" << ins << " );\n";
    else
      t << ins << ";\n";
  }
  t << "END\n";
  return Upper(t);
}

tString UpdateTrigger(tViewShape& v) {
  tString t("CREATE TRIGGER ");
  t << v.view << "_UPD INSTEAD OF UPDATE ON " << v.view << "\nREFERENCING NEW AS NEWREC\n"
    << "FOR EACH ROW\nBEGIN\n";
  // The variables serve only the auxiliary tables' row counts, and DB2 wants declarations ahead of
  // the statements in a block.
  if (v.joins.GetCount() > 1) t << "  DECLARE SQLSTATE CHAR(5);\n  DECLARE rcount INTEGER;\n";
  t << "  UPDATE " << v.master << " SET\n";
  bool first = true;
  for (int i : v.Of(v.master)) {
    t << (first ? "" : ",\n") << "   " << v.names.GetString(i) << " = NEWREC."
      << v.names.GetString(i);
    first = false;
  }
  // The leading comma relies on at least one master column having been written before it.
  if (v.HasDel()) t << ",\n   D_E_L_E_T_ = NEWREC.D_E_L_E_T_";
  if (v.HasRecDel()) t << ",\n   R_E_C_D_E_L_ = NEWREC.R_E_C_D_E_L_";
  // The row is found by the new record number, so an update through the view must leave that
  // number as it was.
  t << " WHERE " << v.master << ".R_E_C_N_O_ = NEWREC.R_E_C_N_O_;\n";
  for (int k = 1; k < v.joins.GetCount(); ++k) {
    const char* table = v.joins.GetString(k);
    tString sets, names, vals;
    for (int i : v.Of(table)) {
      const char* n = v.fields.Get(i)->Name();
      if (sets.Len()) {
        sets << ",";
        names << ",";
        vals << ",";
      }
      sets << n << " = NEWREC." << n;
      names << n;
      vals << "NEWREC." << n;
    }
    // An auxiliary row may not exist yet: when the update touches no row, the same values are
    // inserted under the master's number. The row count must be read directly after the UPDATE,
    // before another statement replaces it.
    t << "\n   UPDATE " << table << " SET " << sets << "\n"
      << "   WHERE " << table << ".R_E_C_N_O_ = NEWREC.R_E_C_N_O_;\n"
      << "   GET DIAGNOSTICS rcount = ROW_COUNT;\n   IF rcount < 1 THEN\n"
      << "     INSERT INTO " << table << " ( " << names << ",R_E_C_N_O_ )\n"
      << "     VALUES ( " << vals << ",NEWREC.R_E_C_N_O_ );\n   END IF;\n";
  }
  t << "END\n";
  return Upper(t);
}

tString DeleteTrigger(tViewShape& v) {
  tString t("CREATE TRIGGER ");
  t << v.view << "_DEL INSTEAD OF DELETE ON " << v.view << "\nREFERENCING OLD AS OLDREC\n"
    << "FOR EACH ROW\nBEGIN\n";
  // The list includes the master, so one delete on the view removes the record from each joined
  // table. A delete offers only the old row, hence OLDREC.
  for (int k = 0; k < v.joins.GetCount(); ++k)
    t << "  DELETE FROM " << v.joins.GetString(k) << " WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\n";
  t << "END\n";
  return t;
}

}  // namespace

msboolean tDB2Connection::GetCreateView(tStringList& queries, const char* master,
                                        const char* view, tArray<tField>& fields,
                                        tTableDefinition* masterDef, tStringList& tables,
                                        tStringList& fieldnames, tStringList& joinTables) {
  tViewShape v{master, view, fields, masterDef, tables, fieldnames, joinTables};
  // Only the two join types exist: any other value joins as type 0.
  const msint join = GetViewType() == 1 ? 1 : 0;
  // The user name becomes part of the GRANT text. Checking it first leaves the list untouched when
  // the name is refused.
  if (!CheckSqlName(sDbUserName.Str(), "tDB2Connection::GetCreateView")) return false;
  // The order matters, as the grant and the triggers refer to the view and can only run once it
  // exists.
  queries.AddString(CreateViewText(v, owner.Str(), join, true).Str());
  queries.AddString((tString("GRANT ALL ON ") << view << " TO " << sDbUserName).Str());
  // DB2 can write through a plain view on one table by itself, so triggers are added only for
  // several tables or an automatic record number.
  if (!masterDef->IsAutoRecno() && joinTables.GetCount() <= 1) return true;
  queries.AddString(InsertTrigger(v).Str());
  queries.AddString(UpdateTrigger(v).Str());
  queries.AddString(DeleteTrigger(v).Str());
  return true;
}
