#include "lib_velmorix/drivers/oracle/oracleisamfile.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "lib_base/msformat.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/filtersql.h"

using velmorix::tString;

tOracleISAMFile::tOracleISAMFile(tOracleConnection* conn, tTableDefinition* def,
                                 tCommBuffer* buffer, mshandleT owner)
    : tISAMFile(conn, def, buffer, owner) {
  // Per-table overrides: sections "ORACLE/<env>_USEHINT" and "_INDEXHINT", Tibero too.
  tString section("ORACLE/");
  section << conn->GetEnvironment();
  tString hint(section), index(section);
  hint << "_USEHINT";
  index << "_INDEXHINT";
  tString first = tDBConnection::ReadDBIniSection(hint.Str(), def->TableName(), "");
  bOraHintFirst = first.Len() > 0 ? atoi(first.Str()) : conn->UseHintFirst();
  bOraHintIndex = tDBConnection::ReadDBIniSection(index.Str(), def->TableName(), conn->UseHintIndex());
  if (conn->bUsePrepared) pIsamRecnoStmt = conn->GetNewStatement();
}

tOracleConnection* tOracleISAMFile::OraConn() { return static_cast<tOracleConnection*>(pDbConn); }

tISAMFile* tOracleConnection::GetISAMFile(tCommBuffer* buffer, tTableDefinition* def,
                                          mshandleT owner) {
  return new tOracleISAMFile(this, GetISAMTableDef(def), buffer, owner);
}

void tOracleISAMFile::GetUnprintable(tAutoChar& output, unsigned char ch,
                                     msboolean last_unprintable, msboolean first, msboolean last) {
  if (!first && !last_unprintable) output << " ||";
  output << " CHR(" << _msxtoa(msint(ch)) << ")";
  if (!last) output << " || ";
}

void tOracleISAMFile::GetSelectHint(msboolean, msboolean ascending) {
  if (bOraHintFirst != 1 && !bOraHintIndex) return;
  if (strcasecmp(TableName(), "AUDIT_TRAIL") == 0) return;
  cIsamQuery << " /*+ ";
  if (!theIndex0) {
    if (bOraHintFirst == 1) cIsamQuery << "FIRST_ROWS(" << _msxtoa(msint(GetRowCountLimit() + 10)) << ") ";
    tIndexDefinition* index = GetCurrentIndex();
    if (bOraHintIndex && !HasFilter() && index && Order() != 0)
      cIsamQuery << (ascending ? "INDEX_ASC(" : "INDEX_DESC(") << TableName() << " "
                 << index->IndexName() << ") ";
  }
  cIsamQuery << "*/ ";
}

void tOracleISAMFile::GetOptimize() {
  if (pDbConn->DBUnifiedMode() == eDBUnifiedEnabled) cIsamQuery << " NULLS FIRST";
}

void tOracleISAMFile::SetQueryEnding(IsamQueryType) {
  if (bOraHintFirst != 2) return;
  tString q("SELECT * FROM ( ");
  q << cIsamQuery.buf << " ) WHERE rownum < " << _msxtoa(msint(GetRowCountLimit()));
  cIsamQuery = q.Str();
}

void tOracleISAMFile::GetBindConstant() { cIsamQuery << " = :1"; }

msboolean tOracleISAMFile::GetSQLContains(tString& sql, tFilterElement* left, tFilterElement* right) {
  if (!left || !right) return false;
  tString r, l;
  right->GenerateSQL(r);
  if (!right->isFilterOk()) return false;
  left->GenerateSQL(l);
  if (!left->isFilterOk()) return false;
  sql << "INSTR(" << l << "," << r << ")>0";
  if (left->IsFunction()) sql << " AND " << l << " IS NOT NULL";
  if (right->IsFunction()) sql << " AND " << r << " IS NOT NULL";
  return true;
}

msboolean tOracleISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field, tFilterElement* start,
                                        tFilterElement* length) {
  return FilterSubStrExpr(sql, field, start, length, " SUBSTR(", ")");
}

msboolean tOracleISAMFile::GetDBLockQuery(tString& query, msrecno recno) {
  query = "SELECT R_E_C_N_O_ FROM ";
  query << GetOwner() << TableName() << " WHERE R_E_C_N_O_ = " << _msxtoa(msint64(recno))
        << " FOR UPDATE";
  if (pDbConn->GetLockTimeOut() > 0) query << " WAIT " << _msxtoa(msint(pDbConn->GetLockTimeOut()));
  return true;
}

msint tOracleISAMFile::GetTargetKey(tIndexDefinition* index) {
  tTableDefinition* def = TableDef();
  msint target = 0;
  for (msint i = 0; i < def->IndexCount(); ++i) {
    tIndexDefinition* other = def->GetIndexDef(i);
    if (other == index) continue;
    msint both = std::min(other->Count(), index->Count());
    for (msint k = 0; k < both; ++k)
      if (other->GetElement(k) != index->GetElement(k)) {
        if (k > target) target = k;
        break;
      }
  }
  return std::min(target, msint(index->Count()) - 1);
}
