/*
 * Supplies the PostgreSQL wording for the SQL that the shared record cursor builds. GetISAMFile on
 * the connection creates the cursor, and the overrides then add the row limit, the locking query,
 * string literals and translated filter functions. The filter methods report through their return
 * value whether they produced SQL, and GetSQLContains writes to its output only once both operands
 * have succeeded.
 */
#include "lib_velmorix/drivers/postgres/pgisamfile.h"

#include <cstring>

#include "lib_base/msformat.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/filtersql.h"

using velmorix::tString;

tPostgresISAMFile::tPostgresISAMFile(tDBConnection* conn, tTableDefinition* def,
                                     tCommBuffer* buffer, mshandleT owner)
    : tISAMFile(conn, def, buffer, owner) {
  // The separate statement for reading by record number exists only when the connection uses
  // prepared statements.
  if (conn->bUsePrepared) pIsamRecnoStmt = conn->GetNewStatement();
}

tPostgresConnection* tPostgresISAMFile::PgConn() {
  // The cast is unchecked, so the cursor must have been built on a PostgreSQL connection, as
  // GetISAMFile does.
  return static_cast<tPostgresConnection*>(pDbConn);
}

tISAMFile* tPostgresConnection::GetISAMFile(tCommBuffer* buffer, tTableDefinition* def,
                                            mshandleT owner) {
  // The caller receives a newly allocated cursor.
  return new tPostgresISAMFile(this, GetISAMTableDef(def), buffer, owner);
}

msboolean tPostgresISAMFile::IsUnprintable(mschar ch) { return ch == '\'' || ch == '\\'; }

void tPostgresISAMFile::GetUnprintable(tAutoChar& output, unsigned char ch,
                                       msboolean last_unprintable, msboolean first,
                                       msboolean last) {
  WriteChrJoined(output, ch, last_unprintable, first, last);
}

void tPostgresISAMFile::SetQueryEnding(IsamQueryType) {
  cIsamQuery << " LIMIT " << _msxtoa(msint(GetRowCountLimit()));
}

msboolean tPostgresISAMFile::GetDBLockQuery(tString& query, msrecno recno) {
  ForUpdateLockQuery(query, recno);
  return true;
}

// AB'C becomes ('AB' || CHR(39) || 'C'), and an empty text becomes (''). The outer parentheses
// keep the joined pieces one operand in a larger expression. The text must not be null.
void tPostgresISAMFile::GetSQLStringConstant(tString& out, const char* text) {
  // Quotes and backslashes never stand inside the literal, whatever the
  // server's string settings are.
  out << "(";
  bool open = false, any = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '\'' || *p == '\\') {
      if (open) out << "'";
      out << (any ? " || " : "") << "CHR(" << _msxtoa(msint(static_cast<unsigned char>(*p))) << ")";
      open = false;
      any = true;
      continue;
    }
    // A literal is opened only when an ordinary character arrives, so neighbouring special
    // characters leave no empty literals between them.
    if (!open) {
      out << (any ? " || '" : "'");
      open = true;
      any = true;
    }
    out << *p;
  }
  if (open) out << "'";
  if (!any) out << "''";
  out << ")";
}

// Looks for second inside first.
msboolean tPostgresISAMFile::GetSQLContains(tString& sql, tFilterElement* first,
                                            tFilterElement* second) {
  if (!first || !second) return false;
  tString inner, outer;
  tField* f = second->GetField();
  if (f && f->Type() == 'C') {
    // Padding to the declared length makes trailing blanks count: a field of length 6 holding AB
    // is sought as AB plus four blanks.
    inner << " rpad ( ";
    ColumnExpr(f, inner);
    inner << "," << _msxtoa(msint(f->Len())) << ") ";
  } else {
    second->GenerateSQL(inner);
    if (!second->isFilterOk()) return false;
  }
  first->GenerateSQL(outer);
  if (!first->isFilterOk()) return false;
  sql << "position(" << inner << " in " << outer << ")>0";
  return true;
}

msboolean tPostgresISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field,
                                          tFilterElement* start, tFilterElement* length) {
  // The cast to bpchar makes comparisons with the result ignore trailing blanks, as for a char
  // column.
  return FilterSubStrExpr(sql, field, start, length, " substring(", ")::bpchar");
}

// On true the caller uses the changed name with its complement or, for EMPTY, the replacement
// text. False means the function was not translated here.
msboolean tPostgresISAMFile::GetSQLFunctionCall(tString& name, tFilterElement* param,
                                                tString& replacement, tString& complement) {
  const char* n = name.Str();
  auto is = [n](const char* s) { return velmorix::_stricmp(n, s) == 0; };
  if (is("LOWER") || is("UPPER") || is("TRIM") || is("LEFT")) {
    // These functions return text, where trailing blanks matter in a comparison; the cast restores
    // the char rules.
    complement = "::bpchar ";
    return true;
  }
  if (is("STRTRAN")) {
    name = "REPLACE";
    complement = "::bpchar ";
    return true;
  }
  if (is("ASC")) {
    name = "ASCII";
    return true;
  }
  if (!is("EMPTY")) return false;
  tField* f = param ? param->GetField() : nullptr;
  if (!f) return false;
  msint blanks = f->Len();
  // A field of length 300 is tested with 252 blanks, or with a single one if it is right-trimmed.
  // A field that accepts nulls keeps its full length.
  if (!f->IsAcceptNull()) {
    if (blanks > 252) blanks = 252;
    if (f->GetRTrim()) blanks = 1;
  }
  return EmptyFieldTest(f, blanks, replacement);
}
