/*
 * Builds short pieces of SQL and runs small catalogue and session-parameter statements on a
 * connection the caller passes in. The functions keep no state between calls: results go into the
 * caller's text or list, or come back as a return value. Object names and the session id are
 * written into the SQL as text, while parameter names and values are bound. The text builders run
 * nothing themselves, and the index builders signal "no index" with an empty text.
 */
#include "lib_velmorix/db/driversql.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/stringlist.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"

using velmorix::tString;

msboolean IsControlColumn(const char* name) {
  // Shorter than the list in rebuild.cpp, which also counts S_T_A_M_P_ and I_N_S_D_T_; here those
  // two are ordinary columns.
  for (const char* c : {"R_E_C_N_O_", "R_E_C_D_E_L_", "D_E_L_E_T_", "R_E_C_I_N_P_"})
    if (strcasecmp(name, c) == 0) return true;
  return false;
}

void AppendDefaultClause(tString& query, char type, msint len, msboolean rtrim, const char* who,
                         const char* keyword, msint maxBlanks) {
  switch (type) {
    case 'A': case 'C': case 'D': {
      // With maxBlanks 252, a length of 300 gives 252 blanks and a length of 10 gives 10; with -1
      // the 300 stays.
      const msint wide = maxBlanks >= 0 && len > maxBlanks ? maxBlanks : len;
      // Right-trimming wins over the length, so even length 0 gives one blank; otherwise a zero or
      // negative length gives ''.
      const int n = rtrim ? 1 : int(wide > 0 ? wide : 0);
      query << keyword << "'";
      for (int i = 0; i < n; ++i) query << ' ';
      query << "'";
      break;
    }
    case 'B': case 'F': case 'N': case 'P': case 'Z':
      query << keyword << "0.0";
      break;
    case 'R':
      query << keyword << "0";
      break;
    case 'L':
      query << keyword << "'F'";
      break;
    default:
      if (who) msprintf(msTr("[%s] Unknown field type %c\n"), who, type);
  }
}

msboolean CollectObjectKinds(tStatement& st, tString& kinds) {
  bool any = false;
  while (st.Fetch()) {
    tString kind = st.FieldAsString(0);
    kind.RTrim();
    // The first row replaces what the caller had in kinds; with no rows that text stays untouched.
    if (!any) {
      kinds = kind;
    } else {
      // Whole entries only: "TABLE" is not contained in "PARTITIONED TABLE".
      tString list(",");
      // Commas on both sides make the search match whole entries: ",TABLE," is not found in
      // ",PARTITIONED TABLE,", so TABLE is added.
      list << kinds << ",";
      tString item(",");
      item << kind << ",";
      if (list.Pos(item.Str()) < 0) kinds << "," << kind;
    }
    // Set apart from the text, so a row with an empty kind still counts as a row.
    any = true;
  }
  return any;
}

msboolean ColumnAcceptsNull(tDBConnection* conn, const char* table, const char* column,
                            const char* schema, const char* routine) {
  if (!table || !IsSqlIdentifier(table)) return false;
  // The name without its owner prefix, as the catalogue keeps it.
  const char* dot = std::strrchr(table, '.');
  tString name(dot ? dot + 1 : table), col(column);
  name.Upper();
  tString q("SELECT is_nullable FROM information_schema.columns WHERE upper(table_name) = ? AND "
            "upper(column_name) = ? AND table_schema = ");
  // Written in as SQL, not bound, because it is an expression the database must evaluate; bound,
  // it would be compared as plain text.
  q << schema;
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', name.Str(), name.Len()));
  params.Add(new tBindParam('C', col.Str(), col.Len()));
  tAutoStatement st(conn->GetNewStatement());
  if (!st.get() || !st->ExecuteWithParams(q.Str(), params, routine, true, false) || !st->Fetch())
    return false;
  tString v = st->FieldAsString(0);
  v.Upper();
  // Comparing three characters lets a blank-padded "YES" count too.
  return std::strncmp(v.Str(), "YES", 3) == 0;
}

msboolean StoreSessionParam(tDBConnection* conn, const char* table, const tString& name,
                            const tString& value, const tString& session, const char* routine) {
  // Bound, not quoted: a literal reads differently under the database's
  // settings (backslashes where standard_conforming_strings is off).
  auto run = [&](const tString& q, std::initializer_list<const tString*> values, bool* row) {
    // Parameters are added in list order, which must follow the order of the markers in the
    // statement.
    tAutoArray<tBindParam> params;
    for (const tString* v : values) params.Add(new tBindParam('C', v->Str(), v->Len()));
    tAutoStatement st(conn->GetNewStatement());
    if (!st.get() || !st->ExecuteWithParams(q.Str(), params, routine, true, false)) return false;
    if (row) *row = st->Fetch();
    return true;
  };
  tString q("select * from ");
  q << table << " where param_name = " << conn->GetBindVar(0) << " and param_session = " << session;
  bool exists = false;
  // A lookup that fails counts as no row, so the insert is tried and its result is what the caller
  // gets.
  if (!run(q, {&name}, &exists)) exists = false;
  if (exists) {
    q = "update ";
    q << table << " set param_value = " << conn->GetBindVar(0) << " where param_name = "
      << conn->GetBindVar(1) << " and param_session = " << session;
    // The value comes first because SET precedes WHERE; the insert below takes the name first.
    return run(q, {&value, &name}, nullptr);
  }
  q = "insert into ";
  q << table << "(param_name,param_value,param_session) values(" << conn->GetBindVar(0) << ","
    << conn->GetBindVar(1) << ", " << session << " )";
  return run(q, {&name, &value}, nullptr);
}

msboolean ListSessionParams(tDBConnection* conn, const char* table, const tString& session,
                            tStringList& list, const char* routine) {
  tString q("select param_name,param_value from ");
  q << table << " where param_session = " << session;
  tAutoStatement st(conn->GetNewStatement());
  if (!st.get() || !st->Execute(q.Str(), routine, true, false)) return false;
  std::vector<std::string> rows;
  while (st->Fetch()) {
    tString e = st->FieldAsString(0);
    // Trimmed before joining, so "LANG  " and "PT  " give "LANG=PT" with no blanks before the
    // equals sign.
    e.RTrim();
    tString v = st->FieldAsString(1);
    v.RTrim();
    e << "=" << v;
    rows.emplace_back(e.Str());
  }
  for (const std::string& r : rows) list.AddString(r.c_str());
  return true;
}

msboolean AllDigits(const char* s) {
  // Refusing empty text matters because an empty id would leave a comparison in the SQL without
  // its right side.
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

void StampIndexText(tDBConnection& conn, const char* table, tString& query, const char* routine) {
  // Cleared first, so every early return leaves an empty text.
  query = "";
  if (!conn.ReadIni(kStampIndex)) return;
  if (!conn.CheckSqlName(table, routine)) return;
  query << "CREATE INDEX " << table << "_ST ON " << table << "(S_T_A_M_P_)";
}

void UUIDIndexText(tDBConnection& conn, const char* table, const char* column, const char* open,
                   const char* close, tString& query, const char* routine) {
  query = "";
  if (!conn.CheckSqlName(table, routine) || !conn.CheckSqlName(column, routine)) return;
  // One name serves both the statement and the storage hint: table T1 and column UID give
  // T1_UID_UUID.
  tString name(table);
  name << "_" << column << "_UUID";
  query << "CREATE INDEX " << name << " ON " << table << "(" << open << column << close << ")";
  conn.GetCreateIndexHint(query, table, name.Str());
}

namespace {
// A name already as long as width gets no dots and is never cut.
tString DottedLabel(const char* name, int width) {
  tString label(name);
  while (label.Len() < width) label << ".";
  label << ": ";
  return label;
}
}  // namespace

void AppendCheckUpBanner(tString& report, const char* kind, const char* environment, int width) {
  report << msTr("--------------- Initial Connection Check-Up ---------------\n");
  // The padded label is what gets translated, so another width looks up a different text.
  report << msTr(DottedLabel("Database", width).Str()) << kind << "\n";
  report << msTr(DottedLabel("Environment", width).Str()) << environment;
}

tString DecimalText(long long n) {
  tString t;
  t.sprintf("%lld", n);
  return t;
}

// Both names must be non-null, as strcasecmp reads them directly.
msboolean SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
