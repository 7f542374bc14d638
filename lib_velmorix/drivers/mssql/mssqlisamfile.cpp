/*
 * Makes the SQL Server record cursor and writes the T-SQL pieces it needs. The connection creates
 * the cursor and passes itself in, and the overrides later read its settings. The row limit and
 * the recompile option are appended to the shared cIsamQuery, while the filter and lock pieces go
 * into strings the caller passes. Filter pieces and the lock query return false when they give no
 * usable SQL.
 */
#include "lib_velmorix/drivers/mssql/mssqlisamfile.h"

#include <string>
#include <utility>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/filtersql.h"

using velmorix::tString;

tMSSQLISAMFile::tMSSQLISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                               mshandleT owner)
    : tISAMFile(conn, def, buffer, owner) {
  if (conn->bUsePrepared) pIsamRecnoStmt = conn->GetNewStatement();
}

// The cast is unchecked; it holds because GetISAMFile passes a tMSSQLConnection as the cursor's
// connection.
tMSSQLConnection* tMSSQLISAMFile::MsConn() { return static_cast<tMSSQLConnection*>(pDbConn); }

tISAMFile* tMSSQLConnection::GetISAMFile(tCommBuffer* buffer, tTableDefinition* def,
                                         mshandleT owner) {
  return new tMSSQLISAMFile(this, GetISAMTableDef(def), buffer, owner);
}

void tMSSQLISAMFile::GetUnprintable(tAutoChar& output, unsigned char ch,
                                    msboolean last_unprintable, msboolean first, msboolean last) {
  WriteChrJoined(output, ch, last_unprintable, first, last, "CHAR(", "+");
}

void tMSSQLISAMFile::GetSelectHint(msboolean, msboolean) {
  // A limit of 10 gives " TOP 10 "; zero means no limit and adds nothing.
  if (GetRowCountLimit() != 0) cIsamQuery << " TOP " << _msxtoa(msint(GetRowCountLimit())) << " ";
}

void tMSSQLISAMFile::SetQueryEnding(IsamQueryType type) {
  // A filtered seek's plan depends on the bound values: planned each time.
  if (pDbConn->bSeekBindOp && type == eIsamQuerySEEK && HasFilter() && MsConn()->bOptRecompile)
    cIsamQuery << " OPTION (RECOMPILE)";
}

namespace {
// The operand's SQL, a character field longer than one converted to its
// full width; false when the operand cannot be translated.
bool ContainsOperand(tString& text, tFilterElement* e) {
  tField* f = e->GetField();
  tString sql;
  e->GenerateSQL(sql);
  // CHAR(n) pads with blanks, so a 10-character field is searched, or searched for, with its
  // trailing blanks.
  if (f && f->Type() == 'C' && f->Len() > 1) {
    text << "CONVERT(CHAR(" << _msxtoa(msint(f->Len())) << ")," << sql << ")";
    return true;
  }
  text << sql;
  return e->isFilterOk();
}
}  // namespace

msboolean tMSSQLISAMFile::GetSQLContains(tString& sql, tFilterElement* left, tFilterElement* right) {
  if (!left || !right) return false;
  // CHARINDEX takes the sought text first, so right is written before left. It answers a position
  // from 1, or 0 when absent. Building in a local leaves sql untouched if an operand fails.
  tString text("CHARINDEX(");
  if (!ContainsOperand(text, right)) return false;
  text << ",";
  if (!ContainsOperand(text, left)) return false;
  text << ")>0 ";
  sql << text;
  return true;
}

msboolean tMSSQLISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field, tFilterElement* start,
                                       tFilterElement* length) {
  return FilterSubStrExpr(sql, field, start, length, " SUBSTRING(", ")");
}

msboolean tMSSQLISAMFile::GetSQLFunctionCall(tString& name, tFilterElement* param, tString& sql,
                                            tString& suffix) {
  const char* n = name.Str();
  auto is = [n](const char* s) { return velmorix::_stricmp(n, s) == 0; };
  if (is("LOWER") || is("UPPER") || is("SPACE") || is("LEFT")) return true;
  // Trimmed values would compare their right ends short.
  if (is("RIGHT")) return !pDbConn->bUseRTrim;
  if (is("TRIM")) {
    // The name opens one bracket more than it closes; the suffix supplies the missing one, as in
    // RTRIM(LTRIM(x)).
    name = "RTRIM(LTRIM";
    suffix = ")";
    return true;
  }
  for (auto [from, to] : {std::pair{"CHR", "CHAR"}, {"ASC", "ASCII"}, {"STRTRAN", "REPLACE"}})
    if (is(from)) {
      // n was taken from the old name, so return before comparing again.
      name = to;
      return true;
    }
  if (!is("EMPTY")) return false;
  tField* f = param ? param->GetField() : nullptr;
  // The blank test depends on a field's type and length, so EMPTY of any other expression is
  // refused.
  if (!f) return false;
  return EmptyFieldTest(f, f->Len(), sql);
}

msboolean tMSSQLISAMFile::GetDBLockQuery(tString& query, msrecno recno) {
  if (pDbConn->bUseLockInDB && !MsConn()->isMARSInUse()) {
    std::string stars(74, '*');
    tString t("\n");
    t << stars.c_str() << "\n"
      << msTr("*** Unable to use LOCKINDB with MSSQL if MARS is not available or enabled.\n*** "
              "Check if your MSSQL DRIVER is MARS capable and/or MARS is enabled.\n*** LOCKINDB "
              "ARE DISABLED FOR THIS CONNECTION ***\n")
      << stars.c_str() << "\n";
    pDbConn->ShowWarning("tMSSQLISAMFile::GetDBLockQuery", t.Str());
    // Clearing the flag affects the whole connection, so later calls skip this warning and build
    // the query.
    pDbConn->bUseLockInDB = false;
    return false;
  }
  // UPDLOCK keeps the row's update lock until the transaction ends: a second such read waits,
  // while plain reads still pass.
  query = "SELECT R_E_C_N_O_ FROM ";
  query << GetOwner() << TableName() << " WITH (UPDLOCK)"
        << " WHERE R_E_C_N_O_ = " << _msxtoa(msint64(recno));
  return true;
}
