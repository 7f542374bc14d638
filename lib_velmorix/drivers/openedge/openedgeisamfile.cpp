// The OpenEdge record cursor, statements, query files and prepared
// statements.
#include "lib_velmorix/drivers/openedge/openedgeisamfile.h"

#include <cstring>

#include "lib_base/msformat.h"
#include "lib_velmorix/drivers/openedge/openedgeconnection.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/filtersql.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

// Supplies the SQL fragments in which OpenEdge differs for the shared record cursor, and the
// objects a connection hands out. The connection's methods here create cursors, query files and
// statements; because GetNewStatement returns a tOpenEdgeStmt, long values read through such a
// statement get its hexadecimal decoding. The cursor's overrides either append to the query being
// built in cIsamQuery or pass OpenEdge function names to shared filter helpers.
tOpenEdgeISAMFile::tOpenEdgeISAMFile(tDBConnection* conn, tTableDefinition* def,
                                     tCommBuffer* buffer, mshandleT owner)
    : tISAMFile(conn, def, buffer, owner) {
  // The record-number statement is created here only when the connection uses prepared statements,
  // so code relying on it must respect the same flag.
  if (conn->bUsePrepared) pIsamRecnoStmt = conn->GetNewStatement();
}

tStatement* tOpenEdgeConnection::GetNewStatement() { return new tOpenEdgeStmt(this); }

// The cursor is allocated anew on each call and the caller must delete it.
tISAMFile* tOpenEdgeConnection::GetISAMFile(tCommBuffer* buffer, tTableDefinition* def,
                                            mshandleT owner) {
  return new tOpenEdgeISAMFile(this, GetISAMTableDef(def), buffer, owner);
}

tQueryFile* tOpenEdgeConnection::GetQueryFile(tCommBuffer* buffer, mshandleT owner,
                                              tString& query, tAutoArray<tDATAField>* params) {
  return OpenQueryFile(this, buffer, owner, query.Str(), params, bQueryBindLobs,
                       "tOpenEdgeConnection::GetQueryFile");
}

tQueryFile* tOpenEdgeConnection::PrepareStmt(tCommBuffer* buffer, mshandleT owner,
                                             const char* query) {
  return PrepareQueryFile(this, buffer, owner, query, "tOpenEdgeConnection::PrepareStmt");
}

void tOpenEdgeISAMFile::GetUnprintable(tAutoChar& output, unsigned char ch,
                                       msboolean last_unprintable, msboolean first,
                                       msboolean last) {
  WriteChrJoined(output, ch, last_unprintable, first, last);
}

void tOpenEdgeISAMFile::GetSelectHint(msboolean, msboolean) {
  // A limit of 0 writes no TOP, leaving the row count open; a limit of 50 gives " TOP 50 ". Both
  // arguments are ignored.
  if (const msint n = GetRowCountLimit()) cIsamQuery << " TOP " << _msxtoa(n) << " ";
}

void tOpenEdgeISAMFile::GetOptimize() { cIsamQuery << " WITH (NOLOCK)"; }

msboolean tOpenEdgeISAMFile::GetSQLContains(tString& sql, tFilterElement* left,
                                            tFilterElement* right) {
  return FilterLocateExpr(sql, left, right, "LOCATE(");
}

msboolean tOpenEdgeISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field,
                                          tFilterElement* start, tFilterElement* length) {
  return FilterSubStrExpr(sql, field, start, length, " SUBSTR(", ")");
}

msboolean tOpenEdgeISAMFile::GetSQLFunctionCall(tString& name, tFilterElement* param,
                                                tString& replacement, tString& closing) {
  return FilterRenamedOrEmptyCall(*this, name, param, replacement, closing);
}

msboolean tOpenEdgeStmt::GetBlobData(msint16 iCol, tString& sDataBuffer) {
  if (!tODBCStatement::GetBlobData(iCol, sDataBuffer)) return false;
  // The value's length counts its closing zero.
  const msint len = sDataBuffer.Len() - 1;
  // Empty values, a bare \x and text without the prefix are returned unchanged, still
  // successfully.
  if (len <= 2 || std::strncmp(sDataBuffer.Str(), "\\x", 2) != 0) return true;
  tString hex;
  hex.SetLen(len - 2);
  std::memcpy(hex.Str(), sDataBuffer.Str() + 2, size_t(len - 2));
  tString bytes;
  hex2bin(hex, bytes);
  const msint n = bytes.Len();
  // The closing zero is put back because callers count it in the length: \x6F6E65 has 6 digits,
  // becomes the 3 bytes "one", and leaves with length 4.
  bytes.SetLen(n + 1);
  bytes.Str()[n] = '\0';
  sDataBuffer = bytes;
  return true;
}
