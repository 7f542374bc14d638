/*
 * Builds the MySQL form of the SQL that a table cursor runs. The connection's GetISAMFile creates
 * the cursor, which later asks that connection whether mscharindex exists. Row limits, lock
 * queries, filter functions and literals are shaped here, and the rest is left to tISAMFile. Field
 * values pass through GetFieldData, which hands plain ones to the base class and spells out the
 * others as a CONCAT; filter constants go through MySqlQuote instead.
 */
#include "lib_velmorix/drivers/mysql/mysqlisamfile.h"

#include <cstring>

#include "lib_base/msformat.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/mysqlconnection.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/filtersql.h"

using velmorix::tString;

tMySQLISAMFile::tMySQLISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                               mshandleT owner)
    : tISAMFile(conn, def, buffer, owner) {
  if (conn->bUsePrepared) pIsamRecnoStmt = conn->GetNewStatement();
}

// The cast is unchecked, so the cursor must be built on a tMySQLConnection, as GetISAMFile does,
// although the constructor accepts any tDBConnection.
tMySQLConnection* tMySQLISAMFile::MyConn() { return static_cast<tMySQLConnection*>(pDbConn); }

tISAMFile* tMySQLConnection::GetISAMFile(tCommBuffer* buffer, tTableDefinition* def,
                                         mshandleT owner) {
  return new tMySQLISAMFile(this, GetISAMTableDef(def), buffer, owner);
}

msboolean tMySQLISAMFile::IsUnprintable(mschar ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  // Quote (39) and backslash (92) count as unprintable, and so does everything below 32 or above
  // 125, including accented letters and the bytes of multi-byte characters.
  return !((c >= 32 && c <= 38) || (c >= 40 && c <= 91) || (c >= 93 && c <= 125));
}

msboolean tMySQLISAMFile::FindUnprintable(const char* text, msint len) {
  for (msint i = 0; i < len && text[i]; ++i)
    if (IsUnprintable(text[i])) return true;
  return false;
}

void tMySQLISAMFile::SetQueryEnding(IsamQueryType type) {
  // A limit of zero means no LIMIT clause. The clause is added before the base class appends its
  // own ending.
  if (GetRowCountLimit() != 0) cIsamQuery << " LIMIT " << _msxtoa(msint(GetRowCountLimit()));
  tISAMFile::SetQueryEnding(type);
}

msboolean tMySQLISAMFile::GetDBLockQuery(tString& query, msrecno recno) {
  ForUpdateLockQuery(query, recno);
  return true;
}

void tMySQLISAMFile::GetFieldData(msint16 fld, tAutoChar& output, const char* record,
                                  msboolean put_spaces, msboolean put_delim,
                                  msboolean convert_unprintable) {
  tTableDefinition* def = TableDef();
  // An index out of range, or a field type not listed below, adds nothing to the output.
  if (fld < 0 || fld >= def->FieldCount()) return;
  tField* f = def->GetField(fld);
  const char type = f->Type();
  if (type != 'C' && type != 'D' && type != 'J' && type != 'L' && type != 'N' && type != 'R')
    return;
  const char* value = record + f->OffSet();
  const msint len = f->Len();
  bool special = false;
  if (type == 'C' && value[0]) {
    if (convert_unprintable) {
      special = FindUnprintable(value, len);
    } else if (put_delim) {
      // A quote or a backslash never stands inside a literal, whatever the
      // caller asked for: either could end it. Without delimiters the value
      // is no literal (the audit trail's values) and stays as it is.
      for (msint i = 0; i < len && value[i] && !special; ++i)
        special = value[i] == '\'' || value[i] == '\\';
    }
  }
  if (!special) {
    tISAMFile::GetFieldData(fld, output, record, put_spaces, put_delim, convert_unprintable);
    return;
  }
  // Each special byte closes the open literal, adds its code and opens a new one, so the final
  // quote always has a partner. With a length of 5, the value A'B becomes
  // CONCAT('A',CHAR(39),'B','  '). Every byte that IsUnprintable reports is coded, even if only a
  // quote led here.
  output << "CONCAT(";
  msint n = 0;
  for (; n < len && value[n]; ++n) {
    unsigned char c = static_cast<unsigned char>(value[n]);
    if (IsUnprintable(char(c))) {
      if (n) output << "',";
      output << "CHAR(" << _msxtoa(msint(c)) << ")" << ",'";
    } else {
      if (n == 0) output << "'";
      output << char(c);
    }
  }
  // A value ended by a NUL before the field length is filled up with spaces in a literal of its
  // own.
  if (n < len) {
    output << "','";
    for (; n < len; ++n) output << ' ';
  }
  output << "')";
}

msboolean tMySQLISAMFile::GetSQLContains(tString& sql, tFilterElement* left,
                                         tFilterElement* right) {
  // The choice rests on the probe made at connect time, so a function installed later is noticed
  // only after a new connect.
  return FilterLocateExpr(sql, left, right, MyConn()->HasMsCharIndex() ? " mscharindex(" : " LOCATE(");
}

msboolean tMySQLISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field, tFilterElement* start,
                                       tFilterElement* length) {
  return FilterSubStrExpr(sql, field, start, length, " SUBSTRING(", ")");
}

void tMySQLISAMFile::GetSQLStringConstant(tString& out, const char* text) {
  out << MySqlQuote(text);
}
