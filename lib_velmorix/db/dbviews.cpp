// Views of a connection: a master table joined row by row on R_E_C_N_O_ with
// fields of auxiliary tables, created as a database view (the driver's
// statements) and kept in the catalogue ZIX_VIEW.
#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"

using velmorix::tString;

namespace {

// Routine labels passed along with errors and statements. kHasView serves both TableHasView and
// TableRefInView.
const char* const kViewOne = "tDBConnection::ViewOne";
const char* const kViewMulti = "tDBConnection::ViewMulti";
const char* const kViewStruct = "tDBConnection::ViewStruct";
const char* const kView2DB = "tDBConnection::View2DB";
const char* const kViewRename = "tDBConnection::ViewRename";
const char* const kCreateView = "tDBConnection::CreateView";
const char* const kHasView = "tDBConnection::TableHasView";

// Catalogue values are kept in upper case, so that a name matches however
// the client spells it.
tString Up(const char* s) {
  // Null is taken as empty text, here and in NoOwner.
  tString t(s ? s : "");
  t.Trim();
  t.Upper();
  return t;
}

// A table name without its owner prefix (a dot after the first character).
tString NoOwner(const char* s) {
  tString t(s ? s : "");
  t.Trim();
  const int dot = t.Pos('.');
  // With "own.T1" the dot is at 3, so four characters go and "T1" is left. A dot at position 0 is
  // kept as part of the name.
  if (dot > 0) t.Remove(0, dot + 1);
  return t;
}

// The comparison is exact and case-sensitive. AllFields uses it so that a whole-table selection
// does not list these columns as fields of the view.
bool IsControlColumn(const char* n) {
  return std::strcmp(n, "D_E_L_E_T_") == 0 || std::strcmp(n, "R_E_C_N_O_") == 0 ||
         std::strcmp(n, "R_E_C_D_E_L_") == 0 || std::strcmp(n, "R_E_C_I_N_P_") == 0;
}

// The array takes over the new parameter and must live until the statement has run.
void AddParam(tAutoArray<tBindParam>& params, const tString& v) {
  params.Add(new tBindParam('C', v.Str(), v.Len(), true));
}

// Runs one statement that returns no rows. False means either that no statement object was to be
// had or that execution failed; callers do not tell the two apart.
msboolean RunBound(tDBConnection* c, const tString& q, tAutoArray<tBindParam>& params,
                   const char* routine) {
  tAutoStatement st(c->GetNewStatement());
  return st.get() && st->ExecuteWithParams(q.Str(), params, routine, true, false);
}

// The counterpart of RunBound for text without parameters, mainly DDL. Table and view names stand
// in that text unbound, which is why callers pass them through CheckSqlName first.
msboolean RunText(tDBConnection* c, const char* q, const char* routine) {
  tAutoStatement st(c->GetNewStatement());
  return st.get() && st->Execute(q, routine, true, false);
}

}  // namespace

// The registered non-control fields of a table, in column order.
static msboolean AllFields(tDBConnection* c, const char* table, tStringList& tables,
                           tStringList& fields) {
  // Both lists grow in step: entry i of tables is the table of entry i of fields. If the
  // definition is not found, nothing is added.
  tTableDefinition* def = c->GetCacheTableDef(table, c->GetEnvironment().Str(), true);
  if (!def) return false;
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (!f->RegisterField() || IsControlColumn(f->Name())) continue;
    tables.AddString(table);
    fields.AddString(f->Name());
  }
  // Without pDefOwner the definition is a private copy and is deleted here; with it, the
  // definition belongs to the owner and must be left alone.
  if (!c->pDefOwner) delete def;
  return true;
}

// Makes a view of all registered fields of a single table. The checks and the field list come
// before tDbWork is opened, so a refusal there changes nothing in the database. Returns 0 or
// kCommandFailed.
msint16 tDBConnection::ViewOne(const char* view, const char* table) {
  auto fail = [&](const tString& text) {
    PushZixError(kCommandFailed, kViewOne, text.Str(), nullptr, true);
    return msint16(kCommandFailed);
  };
  if (isTempTableName(tString(view))) return fail(tString(msTr("Invalid View Name")));
  if (isTempTableName(tString(table))) return fail(tString(msTr("Invalid Table for ViewOne")));
  if (!CheckSqlName(view, kViewOne) || !CheckSqlName(table, kViewOne)) return kCommandFailed;
  tString t;
  if (CanOpen(view)) return fail(t.sprintf(msTr("ERROR: VIEW %s ALREADY EXIST"), view));
  tStringList tables, fields;
  if (!AllFields(this, table, tables, fields))
    return fail(t.sprintf(msTr("Table Definition [%s] NOT FOUND"), table));
  // Where DDL is transactional the view, its triggers and its rows are one unit.
  tDbWork work(this);
  // The order matters: the catalogue rows are written only for a view that was created, and Commit
  // is reached only when both steps succeeded. On failure the work goes out of scope uncommitted.
  if (!CreateView(view, table, tables, fields) || !RegisterView(view, table, tables, fields) ||
      !work.Commit())
    return kCommandFailed;
  return 0;
}

// The field list is flat text of table and field in turn, with * for all registered fields of a
// table. "T1,A,T2,*" gives the pair T1/A and then one pair for each field AllFields finds in T2.
// ViewStruct returns its list in this same form, which ViewRename relies on.
msint16 tDBConnection::ViewMulti(const char* view, const char* table, const char* fieldlist) {
  auto fail = [&](const tString& text) {
    PushZixError(kCommandFailed, kViewMulti, text.Str(), nullptr, true);
    return msint16(kCommandFailed);
  };
  if (isTempTableName(tString(view))) return fail(tString(msTr("Invalid View Name")));
  if (isTempTableName(tString(table)))
    return fail(tString(msTr("Invalid Master Table name for View")));
  if (!CheckSqlName(view, kViewMulti) || !CheckSqlName(table, kViewMulti)) return kCommandFailed;
  if (CanOpen(view)) return fail(tString(msTr("Object already exists")));
  // Pairs of table and field; an empty piece inside the text is a piece too.
  std::vector<tString> pieces;
  const char* s = fieldlist ? fieldlist : "";
  if (*s) {
    for (const char* p = s;; ++p) {
      // The closing zero counts as a separator, so the last piece is stored before the loop ends.
      // "A,,B" gives "A", "" and "B", and a trailing comma gives an empty last piece.
      if (*p == ',' || *p == '\0') {
        tString one(tString(s).Copy(0, int(p - s)));
        one.Trim();
        pieces.push_back(one);
        if (!*p) break;
        s = p + 1;
      }
    }
  }
  tStringList tables, fields;
  tString t;
  for (size_t i = 0; i < pieces.size(); i += 2) {
    const tString& tab = pieces[i];
    // An odd number of pieces leaves the last table without a field: "T1,A,T2" ends in the pair T2
    // and "", which is refused below.
    const tString fld = i + 1 < pieces.size() ? pieces[i + 1] : tString();
    if (tab.Len() == 0 || fld.Len() == 0)
      return fail(t.sprintf(msTr("Invalid table or field (%s:%s)"), tab.Str(), fld.Str()));
    if (!CheckSqlName(tab.Str(), kViewMulti)) return kCommandFailed;
    // The asterisk is handled before the field name check because it is a token of the list, not a
    // column name.
    if (fld == "*") {
      if (!AllFields(this, tab.Str(), tables, fields))
        return fail(t.sprintf(msTr("Table Definition %s NOT FOUND"), tab.Str()));
      continue;
    }
    if (!CheckSqlName(fld.Str(), kViewMulti)) return kCommandFailed;
    tables.AddString(tab.Str());
    fields.AddString(fld.Str());
  }
  // Where DDL is transactional the view, its triggers and its rows are one unit.
  tDbWork work(this);
  // As in ViewOne, a failure at any step leaves the work uncommitted.
  if (!CreateView(view, table, tables, fields) || !RegisterView(view, table, tables, fields) ||
      !work.Commit())
    return kCommandFailed;
  return 0;
}

// The lists must run in parallel, one table for each field. Everything is checked and all
// statements are built before the first one is run, so a refused view leaves the database
// untouched. Writing the catalogue rows is left to RegisterView.
msboolean tDBConnection::CreateView(const char* view, const char* master, tStringList& tables,
                                    tStringList& fields) {
  tString t;
  auto fail = [&](const tString& text) {
    PushZixError(kCommandFailed, kCreateView, text.Str(), nullptr, true);
    return false;
  };
  if (!CheckSqlName(view, kCreateView) || !CheckSqlName(master, kCreateView)) return false;
  const tString env = sDbEnvironment;
  // Definitions are private copies here; they go at the end of the scope.
  tAutoArray<tTableDefinition> owned;
  auto load = [&](const char* name) -> tTableDefinition* {
    tTableDefinition* d = GetCacheTableDef(name, env.Str(), true);
    // The found list below points at fields inside these definitions, so the copies must stay
    // alive until the driver's statements have been built.
    if (d && !pDefOwner) owned.Add(d);
    return d;
  };
  tTableDefinition* masterDef = load(master);
  if (!masterDef) return fail(t.sprintf(msTr("Master Table %s definition not found."), master));
  if (masterDef->isView())
    return fail(tString(msTr("Invalid Master Table - Cannot create a View over ANOTHER VIEW")));
  tArray<tField> found;
  for (int i = 0; i < fields.GetCount(); ++i) {
    const char* tab = tables.GetString(i);
    const char* fld = fields.GetString(i);
    if (!CheckSqlName(tab, kCreateView) || !CheckSqlName(fld, kCreateView)) return false;
    // Fields of the master use the definition already loaded, whatever the case of the name; other
    // tables are loaded for each of their fields.
    tTableDefinition* d = Up(tab) == Up(master) ? masterDef : load(tab);
    if (!d) return fail(t.sprintf(msTr("Table %s definition not found."), tab));
    // The upper-case name is tried first, then the client's spelling, for definitions that hold a
    // name in another case.
    tField* f = d->FindField(Up(fld).Str());
    if (!f) f = d->FindField(fld);
    if (!f) return fail(t.sprintf(msTr("Field %s.%s not found."), tab, fld));
    found.Add(f);
  }
  // The join list names each table once, with the master at index 0, which the loops below depend
  // on. Master T1 with tables T1, T2, t1, T2 gives T1, T2.
  tStringList join;
  join.AddString(master);
  for (int i = 0; i < tables.GetCount(); ++i) {
    bool seen = false;
    for (int k = 0; k < join.GetCount() && !seen; ++k) seen = Up(join.GetString(k)) == Up(tables.GetString(i));
    if (!seen) join.AddString(tables.GetString(i));
  }
  for (int k = 0; k < join.GetCount(); ++k) {
    const char* tab = join.GetString(k);
    tString ref, refMaster;
    // TableRefInView gives 1 for a master, 2 for an auxiliary table and 0 for neither. One table
    // may be master of several views, but it may not be master in one and auxiliary in another,
    // and an auxiliary table must keep the same master in all its views.
    const msint role = TableRefInView(tab, ref, refMaster);
    if (k == 0 && role == 2)
      return fail(t.sprintf(msTr("Table %s cannot be used as MASTER on View - Already referenced by "
                                 "%s view."),
                            tab, ref.Str()));
    if (k > 0 && role == 1)
      return fail(t.sprintf(
          msTr("Table %s already referenced to another view (%s) as MASTER table."), tab,
          ref.Str()));
    if (k > 0 && role == 2 && Up(refMaster.Str()) != Up(master))
      return fail(t.sprintf(msTr("Table %s already referenced as AUXILIARY table to view (%s) "
                                 "with different master table (%s)."),
                            tab, ref.Str(), refMaster.Str()));
  }
  tStringList queries;
  // A false result is reported as the database not supporting views.
  if (!GetCreateView(queries, master, view, found, masterDef, tables, fields, join))
    return fail(t.sprintf(msTr("CreateView not supported on %s."), sDbDatabase.Str()));
  if (GetViewType() == 1) {
    // Inner joins show only master rows that every auxiliary table holds.
    for (int k = 1; k < join.GetCount(); ++k) {
      // Only the record number is supplied. If the master holds records 1, 2 and 3 and the
      // auxiliary table 1 and 3, a row numbered 2 is added to the latter. These statements are
      // appended, so they run after the driver's own.
      tString q("INSERT INTO ");
      q << GetOwner() << join.GetString(k) << " (R_E_C_N_O_) SELECT R_E_C_N_O_ FROM " << GetOwner()
        << master << " WHERE R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM " << GetOwner()
        << join.GetString(k) << " )";
      queries.AddString(q.Str());
    }
  }
  // The first failure stops the run. Statements already executed are undone only by the caller's
  // tDbWork, where DDL is transactional.
  for (int i = 0; i < queries.GetCount(); ++i)
    if (!RunText(this, queries.GetString(i), kCreateView)) return false;
  return true;
}

// Writes one row for the master, without field name or order, then one row per field. The other
// methods find the master row by FLD_ORDER = 0, so the column has to come out as 0 when it is left
// out of the insert.
msboolean tDBConnection::RegisterView(const char* view, const char* master, tStringList& tables,
                                      tStringList& fields) {
  const char* routine = "RegisterView";
  tString owner = RegisteredOwner();
  {
    tAutoArray<tBindParam> params;
    AddParam(params, Up(view));
    AddParam(params, tString(owner) << Up(master));
    if (!RunBound(this, tString("INSERT INTO ZIX_VIEW (VIEW_NAME, TABLE_NAME) VALUES (?, ?)"),
                  params, routine))
      return false;
  }
  for (int i = 0; i < fields.GetCount(); ++i) {
    tString order;
    // Numbering starts at 1 because 0 marks the master row.
    order.sprintf("%d", i + 1);
    tString q("INSERT INTO ZIX_VIEW (VIEW_NAME, TABLE_NAME, FLD_NAME, FLD_ORDER) VALUES (?, ?, ?, ");
    q << order << ")";
    tAutoArray<tBindParam> params;
    AddParam(params, Up(view));
    // The prefix is copied for each row; appending to owner itself would pile up the table names
    // from one row to the next.
    AddParam(params, tString(owner) << Up(tables.GetString(i)));
    AddParam(params, Up(fields.GetString(i)));
    if (!RunBound(this, q, params, routine)) return false;
  }
  return true;
}

// Removes the master row and the field rows together, as they share the view name. A failure is
// not passed on to the caller.
void tDBConnection::UnRegisterView(const char* view) {
  tString q("DELETE FROM ");
  q << GetOwner() << "ZIX_VIEW WHERE VIEW_NAME = ?";
  tAutoArray<tBindParam> params;
  AddParam(params, Up(view));
  RunBound(this, q, params, "tDBConnection::UnRegisterView");
}

// Drops the view and its triggers in the database but leaves its rows in ZIX_VIEW; ViewRename
// calls UnRegisterView for those.
msboolean tDBConnection::DropView(const char* view) {
  const char* routine = "tDBConnection::DropView";
  if (!CheckSqlName(view, routine)) return false;
  tString q;
  GetDropView(view, q);
  if (!RunText(this, q.Str(), routine)) return false;
  for (const char* suffix : {"_INS", "_UPD", "_DEL"}) {
    tString trigger(view);
    trigger << suffix;
    // A trigger that is not found is skipped, unless the dialect wants the drop issued regardless.
    if (!isTrigger(trigger.Str()) && !Dialect().viewTriggersAlwaysDropped) continue;
    tString drop;
    GetDropTrigger(drop, view, trigger.Str());
    // Empty text means there is nothing to run. Once the view is gone, a failed trigger drop does
    // not change the result.
    if (drop.Len()) RunText(this, drop.Str(), routine);
  }
  return true;
}

msboolean tDBConnection::GetDropView(const char* view, tString& query) {
  // The text is appended, so the caller passes an empty string.
  query << "DROP VIEW " << GetOwner() << view;
  return true;
}

msboolean tDBConnection::TableHasView(const char* table, tStringList& views) {
  tString q("SELECT VIEW_NAME FROM ");
  // A table has a row for each of its fields in a view, and the grouping brings these down to one
  // row per view.
  q << GetOwner() << "ZIX_VIEW WHERE TABLE_NAME = ? GROUP BY VIEW_NAME ORDER BY VIEW_NAME";
  tAutoArray<tBindParam> params;
  AddParam(params, RegisteredOwner() << Up(table));
  tAutoStatement st(GetNewStatement());
  if (st.get() && st->ExecuteWithParams(q.Str(), params, kHasView, true, false)) {
    while (st->Fetch()) {
      tString v(st->FieldAsPChar(0));
      v.Trim();
      views.AddString(v.Str());
    }
    st->Close();
  }
  // The whole list is counted, including entries the caller had put in before, so it should come
  // in empty for the answer to concern this table.
  return views.GetCount() > 0;
}

// Tells how a table is used by registered views. T1 holds the rows of the table itself, T2 the
// master row of the same view. Only the first view fetched is reported, and a failed query gives 0
// just like a table no view uses.
msint tDBConnection::TableRefInView(const char* table, tString& view, tString& master) {
  tString q("SELECT T1.VIEW_NAME, T2.TABLE_NAME, MIN(T1.FLD_ORDER) FROM ");
  q << GetOwner() << "ZIX_VIEW T1, " << GetOwner()
    << "ZIX_VIEW T2 WHERE T1.TABLE_NAME = ? AND T2.VIEW_NAME = T1.VIEW_NAME AND T2.FLD_ORDER = 0 "
       "GROUP BY T1.VIEW_NAME, T2.TABLE_NAME";
  tAutoArray<tBindParam> params;
  AddParam(params, RegisteredOwner() << Up(table));
  tAutoStatement st(GetNewStatement());
  if (!st.get() || !st->ExecuteWithParams(q.Str(), params, kHasView, true, false)) return 0;
  if (!st->Fetch()) return 0;
  view = st->FieldAsPChar(0);
  view.Trim();
  master = NoOwner(st->FieldAsPChar(1));
  const double order = st->FieldAsDouble(2);
  st->Close();
  // The lowest order decides. A master that also supplies fields 1 and 2 has orders 0, 1, 2, so
  // the minimum is 0 and the result 1; an auxiliary table with fields 3 and 4 has minimum 3 and
  // gives 2.
  return order != 0 ? 2 : 1;
}

// Rebuilds from the catalogue the arguments ViewMulti takes. Rows of master T1, then T1/A and
// T2/B, give table "T1" and fieldlist "T1,A,T2,B". The list is appended to, so it must come in
// empty. A view made with * comes back with its fields named one by one.
msint16 tDBConnection::ViewStruct(const char* view, tString& table, tString& fieldlist) {
  tString q("SELECT TABLE_NAME, FLD_NAME, FLD_ORDER FROM ");
  q << GetOwner() << "ZIX_VIEW WHERE VIEW_NAME = ? ORDER BY FLD_ORDER";
  tAutoArray<tBindParam> params;
  AddParam(params, Up(view));
  tAutoStatement st(GetNewStatement());
  if (!st.get() || !st->ExecuteWithParams(q.Str(), params, "ViewStruct", true, false))
    return kCommandFailed;
  int rows = 0;
  while (st->Fetch()) {
    ++rows;
    tString tab = NoOwner(st->FieldAsPChar(0));
    tString fld(st->FieldAsPChar(1));
    fld.Trim();
    // Order 0 is the master row: it names the table and adds nothing to the field list.
    if (st->FieldAsDouble(2) == 0) {
      table = tab;
      continue;
    }
    if (fieldlist.Len()) fieldlist << ",";
    fieldlist << tab << "," << fld;
  }
  st->Close();
  // A view without catalogue rows is told apart from a failed query by its own code,
  // kNoRecordFound.
  if (rows == 0) {
    tString t;
    t.sprintf(msTr("Structure Definition NOT FOUND for View [%s]"), view);
    PushZixError(kNoRecordFound, kViewStruct, t.Str(), nullptr, true);
    return kNoRecordFound;
  }
  return 0;
}

// Copies the rows of a view into a new table built from the view's definition. The view itself
// stays as it is.
msint16 tDBConnection::View2DB(const char* view, const char* table) {
  tString t;
  auto fail = [&](const tString& text) {
    PushZixError(kCommandFailed, kView2DB, text.Str(), nullptr, true);
    return msint16(kCommandFailed);
  };
  if (!CheckSqlName(view, kView2DB) || !CheckSqlName(table, kView2DB)) return kCommandFailed;
  if (!CanOpen(view)) return fail(t.sprintf(msTr("Source View (%s) DOES NOT EXISTS"), view));
  if (CanOpen(table)) return fail(t.sprintf(msTr("Target Table (%s) ALREADY EXISTS"), table));
  tTableDefinition* def = NewCacheTableDef(view, sDbEnvironment.Str());
  if (!def) return fail(t.sprintf(msTr("Failed to obtain View (%s) Definition"), view));
  std::unique_ptr<tTableDefinition> holder(def);
  if (!def->isView()) return fail(t.sprintf(msTr("Source Object (%s) is NOT A VIEW"), view));
  // The definition is this method's own copy, so it can be turned from a view into the target
  // table; GetCreateTable and the registration below then work on the new name.
  def->SetView(false);
  def->SetTableName(table);
  tString create;
  GetCreateTable(def, create);
  if (!RunText(this, create.Str(), "View2DB")) return kCommandFailed;
  tString cols;
  // The same column list is used for the insert and for the select, so the values match by
  // position.
  for (int i = 0; i < def->FieldCount(); ++i) {
    if (i) cols << ",";
    cols << def->GetField(i)->Name();
  }
  // The record numbers are copied from the view, and an identity column refuses explicit values
  // until IDENTITY_INSERT is switched on for its table.
  const bool identity = Dialect().identityInsert && def->IsAutoRecno();
  if (identity) {
    tString on("SET IDENTITY_INSERT ");
    on << GetOwner() << table << " ON";
    if (!RunText(this, on.Str(), "View2DB")) return kCommandFailed;
  }
  tString copy("INSERT INTO ");
  copy << GetOwner() << table << " (" << cols << ") SELECT " << cols << " FROM " << GetOwner()
       << view << " ORDER BY R_E_C_N_O_";
  // The outcome is kept rather than acted on at once, so that the identity setting is switched off
  // again even when the copy failed.
  const msboolean copied = RunText(this, copy.Str(), "View2DB");
  if (identity) {
    tString off("SET IDENTITY_INSERT ");
    off << GetOwner() << table << " OFF";
    RunText(this, off.Str(), "View2DB");
  }
  if (!copied) return kCommandFailed;
  if (AfterCreateTable(def) != 0) return kCommandFailed;
  // This comes after the table is finished and before RegisterFields, so the record number is
  // registered with type N. A negative position means the definition has no such field.
  if (def->RecnoPos() >= 0) def->GetField(def->RecnoPos())->SetType('N');
  // Entries under the target name are cleared before the new ones are written.
  Unregister(table, false);
  RegisterFields(*def);
  return 0;
}

// The view is not renamed in place: its structure is read from the catalogue, the old view is
// dropped, and ViewMulti builds it again under the new name.
msint16 tDBConnection::ViewRename(const char* oldview, const char* newview) {
  tString t;
  auto fail = [&](const tString& text) {
    PushZixError(kCommandFailed, kViewRename, text.Str(), nullptr, true);
    return msint16(kCommandFailed);
  };
  if (isTempTableName(tString(oldview))) return fail(tString(msTr("Invalid Source View Name")));
  if (isTempTableName(tString(newview))) return fail(tString(msTr("Invalid Target View Name")));
  if (!CheckSqlName(oldview, kViewRename) || !CheckSqlName(newview, kViewRename))
    return kCommandFailed;
  if (!CanOpen(oldview))
    return fail(t.sprintf(msTr("Source View to Rename (%s) DOES NOT EXISTS"), oldview));
  if (CanOpen(newview))
    return fail(t.sprintf(msTr("Target View to Rename (%s) ALREADY EXISTS"), newview));
  tTableDefinition* def = NewCacheTableDef(oldview, sDbEnvironment.Str());
  if (!def) return fail(t.sprintf(msTr("Failed to obtain View (%s) Definition"), oldview));
  std::unique_ptr<tTableDefinition> holder(def);
  if (!def->isView()) return fail(t.sprintf(msTr("Source Object (%s) is NOT A VIEW"), oldview));
  tString master, description;
  // Where DDL is transactional a view made anew that fails leaves the old one.
  tDbWork work(this);
  // The structure must be read before the drop, since UnRegisterView deletes the very rows it
  // comes from.
  msint16 rc = ViewStruct(oldview, master, description);
  if (rc == 0) {
    if (!DropView(oldview))
      rc = kCommandFailed;
    else
      UnRegisterView(oldview);
  }
  // The cached definition of the old name is discarded whatever the outcome so far, so later
  // lookups do not use a stale one. The copy in holder is separate and still serves the lock
  // engine below.
  DelCacheTableDef(oldview, sDbEnvironment.Str());
  // ViewMulti repeats the name checks and opens a tDbWork of its own inside this one.
  if (rc == 0) rc = ViewMulti(newview, master.Str(), description.Str());
  if (rc == 0 && !work.Commit()) rc = kCommandFailed;
  // A rename rolled back leaves the old view as it was, its count with it.
  if (pLockEngine && (rc == 0 || !work.Atomic())) pLockEngine->SetRecCount(def->Hash(), def->FullName(), 0);
  return rc;
}

// Completes the definition of a view with what it takes from its master: the master's name and the
// way record numbers are made. Returns false, with the error pushed, if the master is not in the
// catalogue or has no definition.
msboolean tDBConnection::AdjustView(tTableDefinition* def) {
  const char* routine = "tDBConnection::AdjustView";
  tString q("SELECT V.TABLE_NAME FROM ");
  q << GetOwner() << "ZIX_VIEW V WHERE V.VIEW_NAME = ? AND V.FLD_ORDER = 0";
  tAutoArray<tBindParam> params;
  AddParam(params, Up(def->TableName()));
  tString master;
  {
    // The inner scope releases the statement before the master's definition is looked up.
    tAutoStatement st(GetNewStatement());
    if (st.get() && st->ExecuteWithParams(q.Str(), params, routine, true, false) && st->Fetch())
      master = NoOwner(st->FieldAsPChar(0));
    if (st.get()) st->Close();
  }
  tTableDefinition* m =
      master.Len() ? GetCacheTableDef(master.Str(), sDbEnvironment.Str(), true) : nullptr;
  if (!m) {
    tString t;
    t.sprintf(msTr("View [%s] Error - Master Definition [%s] empty or not found.\n"),
              def->TableName(), master.Str());
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    return false;
  }
  def->SetMasterName(master.Str());
  // The flags are only ever switched on here; one already set in the view's definition stays set.
  if (m->IsAutoRecno()) def->SetAutoRecno(true);
  if (m->IsIdentityRecno()) def->SetIdentityRecno(true);
  // As in AllFields, only a private copy is deleted.
  if (!pDefOwner) delete m;
  return true;
}
