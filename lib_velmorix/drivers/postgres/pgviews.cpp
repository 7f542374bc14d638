// PostgreSQL views of the connection layer: the CREATE VIEW text and, where
// the database cannot write through the view itself, INSTEAD OF triggers
// whose PL/pgSQL functions turn writes on the view into writes on its tables.
#include <strings.h>

#include <cctype>
#include <vector>

#include "lib_velmorix/db/viewtext.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"

using velmorix::tString;

namespace {

// Builds the SQL for a view over a master table and the tables joined to it by R_E_C_N_O_.
// GetCreateView writes the CREATE VIEW text and, when the database numbers the master's rows or
// other tables are joined, has three methods add a function and a trigger each for insert, update
// and delete. Statements enter queries in the order they depend on each other: the view first,
// then each function before the trigger that names it. fields, tables and fieldnames are parallel
// lists read with one index, and entry 0 of joinTables stands for the master. GetDropTrigger
// relies on the same naming of functions.
bool Same(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

tString Lower(tString s) {
  s.Lower();
  return s;
}

// Lower case for names only: a literal keeps its case (the default 'F' of a
// logical column is a value, not a name).
tString LowerNames(const tString& s) {
  // A doubled quote inside a literal toggles twice and leaves the state as it was. Double quotes
  // give no protection, so the quoted column names of the view text are lowered too.
  tString out;
  bool quoted = false;
  for (int i = 0; i < s.Len(); ++i) {
    char ch = s[i];
    if (ch == '\'') quoted = !quoted;
    out << (quoted ? ch : char(tolower(static_cast<unsigned char>(ch))));
  }
  return out;
}

// Opens the $$ body that kFunctionTail closes; the caller adds BEGIN, and any DECLARE before it.
// OR REPLACE lets the statement run again while the function exists.
tString FunctionHead(const tString& name) {
  tString f("CREATE OR REPLACE FUNCTION ");
  f << name << "() RETURNS trigger AS $$\n";
  return f;
}

const char* const kFunctionTail = "END;\n$$ LANGUAGE plpgsql;";

tString TriggerText(const char* view, const char* suffix, const char* event,
                    const tString& function) {
  tString t("CREATE TRIGGER ");
  t << view << suffix << " \n   INSTEAD OF " << event << " ON " << view
    << "\n   FOR EACH ROW\n   EXECUTE PROCEDURE " << function << "();\n";
  // The text holds no literal, so all of it can be lowered, without the care LowerNames takes.
  return Lower(t);
}

}  // namespace

msboolean tPostgresConnection::GetCreateView(tStringList& queries, const char* master,
                                             const char* view, tArray<tField>& fields,
                                             tTableDefinition* masterDef, tStringList& tables,
                                             tStringList& fieldnames, tStringList& joinTables) {
  const tString owner = GetOwner();
  const bool hasDel = masterDef->DeletePos() >= 0, hasRecDel = masterDef->RecDelPos() >= 0,
             hasRecno = masterDef->RecnoPos() >= 0;
  const bool inner = GetViewType() == 1;
  tString q("CREATE VIEW ");
  q << owner << view << " (";
  // PostgreSQL matches these names to the SELECT below by position, so the three control columns
  // must follow the fields in the same order and under the same conditions in both places.
  for (int i = 0; i < fields.Count(); ++i) q << (i ? "," : "") << fields.Get(i)->Name();
  if (hasDel) q << ",D_E_L_E_T_";
  if (hasRecDel) q << ",R_E_C_D_E_L_";
  if (hasRecno) q << ",R_E_C_N_O_";
  q << ")\n  AS ( SELECT \n";
  for (int i = 0; i < fields.Count(); ++i) {
    tField* f = fields.Get(i);
    const char* table = tables.GetString(i);
    const char* column = fieldnames.GetString(i);
    if (i) q << ",\n";
    tString def;
    f->GetDefaultExpr(def);
    // In a left outer join a joined table without a matching row yields NULL, and COALESCE puts
    // the field's default there. Master columns and inner joins have no such gap and are selected
    // as they are.
    if (!Same(table, master) && def.Len() && !inner) {
      const char t = f->Type();
      // The cast holds the result at the field's own length: a field of type C and length 10 ends
      // in "as char (10)".
      if (t == 'C' || t == 'D' || t == 'L')
        q << "  cast ( coalesce(" << table << ".\"" << column << "\"," << def << ") "
          << " as char (" << tString().sprintf("%d", int(f->Len())) << ")) ";
      else
        q << "  coalesce(" << table << ".\"" << column << "\"," << def << ")";
    } else {
      q << "  " << table << ".\"" << column << "\"";
    }
    q << " \"" << f->Name() << "\"";
  }
  if (hasDel) q << ",\n  " << master << ".D_E_L_E_T_";
  if (hasRecDel) q << ",\n  " << master << ".R_E_C_D_E_L_";
  if (hasRecno) q << ",\n  " << master << ".R_E_C_N_O_";
  q << "\n  FROM " << owner << master << "\n";
  // Starts at 1 because entry 0 is the master, already named in FROM.
  for (int k = 1; k < joinTables.GetCount(); ++k) {
    const char* t = joinTables.GetString(k);
    if (k > 1) q << "\n";
    q << (inner ? "  INNER JOIN " : "  LEFT OUTER JOIN ") << t << " ON " << master
      << ".R_E_C_N_O_ = " << t << ".R_E_C_N_O_";
  }
  q << " )\n";
  queries.AddString(LowerNames(q).Str());
  // A plain view over one table without database numbering is updatable as it is.
  if (!masterDef->IsAutoRecno() && joinTables.GetCount() <= 1) return true;
  GetCreateViewTriggerINS(queries, master, view, fields, masterDef, tables, fieldnames, joinTables);
  GetCreateViewTriggerUPD(queries, master, view, fields, masterDef, tables, fieldnames, joinTables);
  GetCreateViewTriggerDEL(queries, master, view, fields, masterDef, tables, fieldnames, joinTables);
  return true;
}

msboolean tPostgresConnection::GetCreateViewTriggerINS(tStringList& queries, const char* master,
                                                       const char* view, tArray<tField>& fields,
                                                       tTableDefinition* masterDef,
                                                       tStringList& tables,
                                                       tStringList& fieldnames,
                                                       tStringList& joinTables) {
  const bool autoRecno = masterDef->IsAutoRecno();
  tString name(view);
  name << "_FN_INS";
  tString f = FunctionHead(name);
  f << "DECLARE nRECNO integer;\nBEGIN\n";
  // The master has to be inserted first: with database numbering its new R_E_C_N_O_ exists only
  // after that INSERT, and the joined rows need it.
  for (int k = 0; k < joinTables.GetCount(); ++k) {
    const char* table = joinTables.GetString(k);
    const bool isMaster = k == 0;
    tString cols, vals;
    ViewInsertLists(table, fields, tables, fieldnames, "NEW.", cols, vals);
    // The separator depends on what the lists already hold, so they stay well formed when no view
    // field belongs to the table.
    auto more = [&](const char* col, const char* val) {
      cols << (cols.Len() ? "," : "") << col;
      vals << (vals.Len() ? ",\n    " : "") << val;
    };
    if (isMaster) {
      if (masterDef->DeletePos() >= 0) more("D_E_L_E_T_", "COALESCE(NEW.D_E_L_E_T_ ,' ')");
      if (masterDef->RecDelPos() >= 0) more("R_E_C_D_E_L_", "COALESCE(NEW.R_E_C_D_E_L_ ,0)");
      // With database numbering the column is left out, so that its sequence supplies the number.
      if (!autoRecno) more("R_E_C_N_O_", "NEW.R_E_C_N_O_");
    } else {
      more("R_E_C_N_O_", autoRecno ? "nRECNO" : "COALESCE(NEW.R_E_C_N_O_ ,0)");
    }
    f << "  INSERT INTO " << table << " ( " << cols << " )\n  VALUES (" << vals << " );\n";
    // currval returns the value this session last drew from the sequence, so it has to follow the
    // master's INSERT and precede the others.
    if (isMaster && autoRecno) {
      // Lowered although the names stand in quotes: pg_get_serial_sequence takes the column name
      // literally, and the unquoted column is stored in lower case.
      tString cur("    nRECNO := currval(pg_get_serial_sequence('");
      cur << master << "', 'R_E_C_N_O_'));\n";
      f << Lower(cur);
    }
  }
  // A row returned from an INSTEAD OF trigger tells PostgreSQL that the write was done; NULL would
  // leave it out of the affected-row count.
  f << "   RETURN NEW;\n" << kFunctionTail;
  queries.AddString(f.Str());
  queries.AddString(TriggerText(view, "_INS", "INSERT", name).Str());
  return true;
}

msboolean tPostgresConnection::GetCreateViewTriggerUPD(tStringList& queries, const char* master,
                                                       const char* view, tArray<tField>& fields,
                                                       tTableDefinition* masterDef,
                                                       tStringList& tables,
                                                       tStringList& fieldnames,
                                                       tStringList& joinTables) {
  tString name(view);
  name << "_FN_UPD";
  tString f = FunctionHead(name);
  f << "BEGIN\n  UPDATE " << master << " SET\n";
  // Shared by the loop and by control, so the comma is right even when no view field belongs to
  // the master.
  bool first = true;
  for (int i : ViewFieldsOf(master, tables)) {
    const char* column = fieldnames.GetString(i);
    f << (first ? "" : ",\n") << "   " << column << " = NEW." << column;
    first = false;
  }
  auto control = [&](const char* col) {
    f << (first ? "" : ",\n") << "   " << col << " = NEW." << col;
    first = false;
  };
  if (masterDef->DeletePos() >= 0) control("D_E_L_E_T_");
  if (masterDef->RecDelPos() >= 0) control("R_E_C_D_E_L_");
  f << " WHERE " << master << ".R_E_C_N_O_ = NEW.R_E_C_N_O_;\n";
  for (int k = 1; k < joinTables.GetCount(); ++k) {
    const char* table = joinTables.GetString(k);
    tString names, values, sets;
    for (int i : ViewFieldsOf(table, tables)) {
      const char* n = fields.Get(i)->Name();
      // The three lists grow together, so the length of one decides the comma for all.
      if (names.Len()) {
        names << ",";
        values << ",";
        sets << ",";
      }
      names << n;
      values << "NEW." << n;
      sets << n << " = NEW." << n;
    }
    // An outer-joined row may not exist yet: the UPDATE then matches nothing, and the INSERT
    // creates it under the master's number. FOUND reflects the latest statement, so the test must
    // directly follow the UPDATE.
    f << "\n   UPDATE " << table << " SET " << sets << "\n   WHERE " << table
      << ".R_E_C_N_O_ = NEW.R_E_C_N_O_;\n   IF NOT FOUND THEN\n     INSERT INTO " << table
      << " ( " << names << ",R_E_C_N_O_ )\n     VALUES ( " << values
      << ",NEW.R_E_C_N_O_ );\n   END IF;\n";
  }
  f << "   RETURN NEW;\n" << kFunctionTail;
  queries.AddString(f.Str());
  queries.AddString(TriggerText(view, "_UPD", "UPDATE", name).Str());
  return true;
}

msboolean tPostgresConnection::GetCreateViewTriggerDEL(tStringList& queries, const char* master,
                                                       const char* view, tArray<tField>& fields,
                                                       tTableDefinition* masterDef,
                                                       tStringList& tables,
                                                       tStringList& fieldnames,
                                                       tStringList& joinTables) {
  tString name(view);
  name << "_FN_DEL";
  tString f = FunctionHead(name);
  f << "BEGIN\n";
  // Entry 0 is included, so the master's row goes along with the joined ones. OLD supplies the
  // number, as a delete has no NEW row.
  for (int k = 0; k < joinTables.GetCount(); ++k)
    f << "   DELETE FROM " << joinTables.GetString(k) << "   WHERE R_E_C_N_O_ = OLD.R_E_C_N_O_;\n";
  f << "   RETURN OLD;\n" << kFunctionTail;
  queries.AddString(f.Str());
  queries.AddString(TriggerText(view, "_DEL", "DELETE", name).Str());
  return true;
}

msboolean tPostgresConnection::GetDropView(const char* view, tString& query) {
  // Appends to the text already in query and then lowers the whole string, whereas GetDropTrigger
  // clears it first.
  query << "DROP VIEW " << GetOwner() << view;
  query.Lower();
  return true;
}

void tPostgresConnection::GetDropTrigger(tString& query, const char* view, const char* trigger) {
  // The function of trigger V_INS is V_FN_INS; the trigger goes with the view.
  tString t(trigger ? trigger : "");
  // Cleared before the checks, so a name that is too short or a function that does not exist
  // leaves an empty query, meaning there is nothing to drop.
  query = "";
  if (t.Len() < 4) return;
  // The last four characters are the event suffix _INS, _UPD or _DEL, and _FN goes in before them:
  // for V_INS, Copy(0, 1) gives V and Copy(1) gives _INS.
  tString function = t.Copy(0, t.Len() - 4);
  function << "_FN" << t.Copy(t.Len() - 4);
  function.Lower();
  if (!isFunction(function.Str())) return;
  query << "DROP FUNCTION " << GetOwner() << function << "()";
  query.Lower();
}
