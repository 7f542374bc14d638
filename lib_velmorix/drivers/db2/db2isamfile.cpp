/*
 * Makes the record cursors and query files of a DB2 connection and supplies the pieces of SQL in
 * which their statements follow DB2's own syntax. The connection's factory methods create the
 * objects, passing themselves as the connection to run on. CompleteWhere and GetOptimize extend
 * the cursor's shared query text, and the row limit has to follow the finished WHERE clause. The
 * filter methods instead fill strings handed in by the caller, leaving the work to shared helpers.
 */
#include "lib_velmorix/drivers/db2/db2isamfile.h"

#include <string>

#include "lib_base/msformat.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/db2connection.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/filtersql.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

tDB2ISAMFile::tDB2ISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                           mshandleT owner)
    : tISAMFile(conn, def, buffer, owner) {
  // The extra statement for reads by record number is made only when the connection uses prepared
  // statements.
  if (conn->bUsePrepared) pIsamRecnoStmt = conn->GetNewStatement();
}

tISAMFile* tDB2Connection::GetISAMFile(tCommBuffer* buffer, tTableDefinition* def,
                                       mshandleT owner) {
  return new tDB2ISAMFile(this, GetISAMTableDef(def), buffer, owner);
}

tQueryFile* tDB2Connection::GetQueryFile(tCommBuffer* buffer, mshandleT owner, tString& query,
                                         tAutoArray<tDATAField>* params) {
  return OpenQueryFile(this, buffer, owner, query.Str(), params, bQueryBindLobs,
                       "tDB2Connection::GetQueryFile");
}

tQueryFile* tDB2Connection::PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) {
  return PrepareQueryFile(this, buffer, owner, query, "tDB2Connection::PrepareStmt");
}

void tDB2ISAMFile::GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                                  msboolean first, msboolean last) {
  WriteChrJoined(output, ch, last_unprintable, first, last);
}

void tDB2ISAMFile::GetOptimize() {
  // A limit of 50 gives FETCH FIRST 50 ROWS ONLY OPTIMIZE FOR 50 ROWS, which caps the result and
  // also steers the plan towards few rows. A limit of 0 leaves both out.
  if (const msint n = GetRowCountLimit()) {
    const char* rows = _msxtoa(n);
    cIsamQuery << " FETCH FIRST " << rows << " ROWS ONLY OPTIMIZE FOR " << rows << " ROWS";
  }
  cIsamQuery << " FOR READ ONLY";
}

void tDB2ISAMFile::CompleteWhere(msint, tIndexDefinition* index, msint written, msboolean back) {
  // Once a key condition has been written, or without an index, there is nothing to complete.
  if (written > 0 || !index) return;
  tField* f = TableDef()->GetField(index->GetElement(0));
  if (!f) return;
  // The flag is shared with the rest of the statement's building and prevents a second WHERE.
  if (!bIsamHasWhere) {
    cIsamQuery << " WHERE ";
    bIsamHasWhere = true;
  }
  tString column;
  ColumnExpr(f, column);
  cIsamQuery << " " << column.Str();
  const bool text = f->Type() == 'C' || f->Type() == 'D' || f->Type() == 'L';
  // The bound lies at the far end of the range, so it names the index's first column without being
  // meant to narrow the result. Forward reading of a number asks for at least -999999999999999,
  // backward reading for at most 999999999999999.
  if (text)
    cIsamQuery << (back ? " <= chr(255)" : " >= chr(0)");
  else
    cIsamQuery << (back ? " <= 999999999999999" : " >= -999999999999999");
}

msboolean tDB2ISAMFile::GetSQLContains(tString& sql, tFilterElement* left, tFilterElement* right) {
  return FilterLocateExpr(sql, left, right, "LOCATE(");
}

msboolean tDB2ISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field, tFilterElement* start,
                                     tFilterElement* length) {
  return FilterSubStrExpr(sql, field, start, length, " SUBSTR(", ")");
}

msboolean tDB2ISAMFile::GetSQLFunctionCall(tString& name, tFilterElement* param,
                                           tString& replacement, tString& closing) {
  return FilterRenamedOrEmptyCall(*this, name, param, replacement, closing);
}
