/*
 * Writes the Oracle form of the queries behind an indexed file cursor and positions it at the
 * first or last record. The constructor settles the hint options, and the builders then append
 * their pieces to the shared cIsamQuery, so they must run in the order of the SQL clauses.
 * bIsamHasWhere tells a later piece whether to open with WHERE or AND. GoTop and GoBottom use the
 * cached window where they can and otherwise load it through WindowQuery. The filter methods
 * translate expressions into Oracle functions and return false where they cannot.
 */
#include "lib_velmorix/drivers/oracle/oracleisamfile.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "lib_base/msformat.h"
#include "lib_base/critsec.h"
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
  // The length is tested, not the value, so a table entry of "0" switches the hint off even if the
  // connection has it on.
  bOraHintFirst = first.Len() > 0 ? atoi(first.Str()) : conn->UseHintFirst();
  bOraHintIndex = tDBConnection::ReadDBIniSection(index.Str(), def->TableName(), conn->UseHintIndex());
  if (conn->bUsePrepared) pIsamRecnoStmt = conn->GetNewStatement();
}

// The cast holds because the constructor accepts nothing but a tOracleConnection.
tOracleConnection* tOracleISAMFile::OraConn() { return static_cast<tOracleConnection*>(pDbConn); }

tISAMFile* tOracleConnection::GetISAMFile(tCommBuffer* buffer, tTableDefinition* def,
                                          mshandleT owner) {
  return new tOracleISAMFile(this, GetISAMTableDef(def), buffer, owner);
}

// Joins a character to the quoted pieces around it as CHR(n). A preceding unprintable has already
// written its trailing ||, so the leading one is left out: 13 then 10, as the whole text, give
// CHR(13) || CHR(10).
void tOracleISAMFile::GetUnprintable(tAutoChar& output, unsigned char ch,
                                     msboolean last_unprintable, msboolean first, msboolean last) {
  if (!first && !last_unprintable) output << " ||";
  output << " CHR(" << _msxtoa(msint(ch)) << ")";
  if (!last) output << " || ";
}

void tOracleISAMFile::GetSelectHint(msboolean, msboolean ascending) {
  // First-rows mode 1 works through the hint here, mode 2 through the wrapper in SetQueryEnding.
  if (bOraHintFirst != 1 && !bOraHintIndex) return;
  if (strcasecmp(TableName(), "AUDIT_TRAIL") == 0) return;
  cIsamQuery << " /*+ ";
  if (!theIndex0) {
    // Asks for ten rows beyond the limit: a limit of 50 gives FIRST_ROWS(60).
    if (bOraHintFirst == 1) cIsamQuery << "FIRST_ROWS(" << _msxtoa(msint(GetRowCountLimit() + 10)) << ") ";
    tIndexDefinition* index = GetCurrentIndex();
    if (bOraHintIndex && !HasFilter() && index && Order() != 0)
      cIsamQuery << (ascending ? "INDEX_ASC(" : "INDEX_DESC(") << TableName() << " "
                 << index->IndexName() << ") ";
  }
  cIsamQuery << "*/ ";
}

void tOracleISAMFile::GetOptimize() {
  // Oracle sorts NULL last in ascending order by default; the unified mode asks for it first.
  if (pDbConn->DBUnifiedMode() == eDBUnifiedEnabled) cIsamQuery << " NULLS FIRST";
}

void tOracleISAMFile::SetQueryEnding(IsamQueryType) {
  if (bOraHintFirst != 2) return;
  // The finished query becomes a subquery because Oracle assigns rownum before sorting; limiting
  // it from outside makes the limit apply to the ordered rows.
  tString q("SELECT * FROM ( ");
  q << cIsamQuery.buf << " ) WHERE rownum < " << _msxtoa(msint(GetRowCountLimit()));
  cIsamQuery = q.Str();
}

void tOracleISAMFile::GetBindConstant() { cIsamQuery << " = :1"; }

msboolean tOracleISAMFile::GetVarRecno(double) {
  cIsamQuery << " = :1";
  return true;
}

msboolean tOracleISAMFile::GetSQLContains(tString& sql, tFilterElement* left, tFilterElement* right) {
  // An empty text is NULL here, so a function's result is tested for NULL.
  return FilterLocateExpr(sql, left, right, tFilterLocateForm{"INSTR(", true, "", " IS NOT NULL"});
}

msboolean tOracleISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field, tFilterElement* start,
                                        tFilterElement* length) {
  return FilterSubStrExpr(sql, field, start, length, " SUBSTR(", ")");
}

msboolean tOracleISAMFile::GetDBLockQuery(tString& query, msrecno recno) {
  ForUpdateLockQuery(query, recno);
  // A positive timeout limits the wait for a locked row, in seconds. With zero the text stays as
  // ForUpdateLockQuery wrote it.
  if (pDbConn->GetLockTimeOut() > 0) query << " WAIT " << _msxtoa(msint(pDbConn->GetLockTimeOut()));
  return true;
}

// Finds how many leading key fields tell this index from the others, as the highest position of a
// first difference. For A+B+C against A+B+D and A+X, the differences lie at 2 and 1, so the result
// is 2. An index that matches over the shorter length adds nothing.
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

msboolean tOracleISAMFile::GetSQLFunctionCall(tString& name, tFilterElement* param, tString& sql,
                                              tString&) {
  // For these names only the name is adjusted and sql stays empty-handed, leaving the argument
  // list to the caller. LEFT maps to RPAD because RPAD also cuts: RPAD('ABCDE',3) is 'ABC'.
  static const struct {
    const char* from;
    const char* to;  // null: unchanged
  } kRenamed[] = {{"LOWER", nullptr}, {"UPPER", nullptr},     {"CHR", nullptr},
                  {"LEFT", "RPAD"},   {"ASC", "ASCII"},       {"LEN", "LENGTH"},
                  {"STRTRAN", "REPLACE"}};
  for (const auto& k : kRenamed) {
    if (velmorix::_stricmp(name.Str(), k.from) != 0) continue;
    if (k.to) name = k.to;
    return true;
  }
  const bool space = velmorix::_stricmp(name.Str(), "SPACE") == 0;
  if (space || velmorix::_stricmp(name.Str(), "TRIM") == 0) {
    if (!param) return false;
    tString arg;
    param->GenerateSQL(arg);
    // The check follows GenerateSQL, and arg is a separate text, so a failed argument leaves sql
    // unchanged.
    if (!param->isFilterOk()) return false;
    sql << (space ? "RPAD(' '," : "TRIM(") << arg << ")";
    return true;
  }
  if (velmorix::_stricmp(name.Str(), "EMPTY") != 0) return false;
  tField* f = param ? param->GetField() : nullptr;
  if (!f) return false;
  const bool nullable = f->IsAcceptNull() && isAcceptNullFields();
  // The width to compare is one blank for trimmed fields that do not accept NULL, and the full
  // length otherwise. This fits the blank defaults that GetFieldDefValue writes.
  return EmptyFieldTest(f, (nullable || !f->GetRTrim()) ? f->Len() : 1, sql);
}

// Bounds that every stored value meets, so the optimizer gets a range on
// the leading key fields without losing a row: characters from CHR(0) up to
// the column's width of CHR(255), numbers over Oracle's whole range.
void tOracleISAMFile::CompleteWhere(msint from, tIndexDefinition* index, msint conditions,
                                    msboolean back) {
  if (!index) return;
  if (from < 0) from = 0;
  const msint target = GetTargetKey(index);
  if (!bIsamHasWhere) {
    cIsamQuery << " WHERE ";
    bIsamHasWhere = true;
  }
  tTableDefinition* def = TableDef();
  // conditions counts what already stands in the WHERE clause; above zero, the first bound here
  // needs an AND as well.
  bool first = conditions <= 0;
  for (msint i = from; i <= target && i < index->Count(); ++i) {
    tField* f = def->GetField(index->GetElement(i));
    // A timestamp can be compared with neither the character nor the number bounds, so it is
    // passed over.
    if (!f || f->Type() == 'J') continue;
    cIsamQuery << (first ? " " : " AND ");
    first = false;
    tString column;
    ColumnExpr(f, column);
    cIsamQuery << column.Str();
    const bool text = f->Type() == 'C' || f->Type() == 'D' || f->Type() == 'L';
    // Reading backwards needs an upper bound, forwards a lower one. A text field of length 10 read
    // backwards gets <= RPAD(chr(255),10,chr(255)).
    if (back)
      cIsamQuery << (text ? " <= RPAD(chr(255)," : " <= 9.99E125")
                 << (text ? (tString(_msxtoa(f->Len())) << ",chr(255))").Str() : "");
    else
      cIsamQuery << (text ? " >= chr(0)" : " >= -9.99E125");
  }
}

msboolean tOracleISAMFile::GoTop() {
  if (OraConn()->EnforceHint()) return tISAMFile::GoTop();
  bof = eof = false;
  pIsamCache->Check(false);
  KeepWindowWhileNotGrown(pIsamCache->HasTop());
  if (pIsamCache->HasTop()) {
    pIsamCache->GoTop();
  } else {
    // The row count is settled before WindowQuery, which writes the limit into its text, and the
    // cache is emptied before the new window is loaded.
    SetRowCountForFilter();
    pIsamCache->SetPos(0);
    pIsamCache->Clear(false);
    WindowQuery(false);
    LoadFirstWindow("tOracleISAMFile::GoTop");
  }
  return AtFirstWindow();
}

msboolean tOracleISAMFile::GoBottom() {
  if (OraConn()->EnforceHint()) return tISAMFile::GoBottom();
  if (!KeepsLastWindow()) {
    WindowQuery(true);
    if (pIsamFileStmt->Execute(cIsamQuery, "tOracleISAMFile::GoBottom", true, false)) {
      const msint n = pIsamCache->LoadUp(0);
      // Fewer rows than the limit means the window reaches back to the first record: 30 rows at a
      // limit of 50 mark the beginning of the file as cached.
      if (n < GetRowCountLimit()) pIsamCache->SetBof(true);
    }
    pIsamFileStmt->Close();
  }
  return AtLastWindow();
}

// The first or last records of the current order, numbered by row_number()
// and limited to the row limit plus 10.
void tOracleISAMFile::WindowQuery(msboolean last) {
  const tString limit = _msxtoa(msint(GetRowCountLimit() + 10));
  // Reset for the new text, so that the filter and deleted-row conditions added below do not take
  // over the state of the previous query.
  bIsamHasWhere = false;
  cIsamQuery = "SELECT R_E_C_N_O_";
  cIsamQuery << (last ? " FROM ( SELECT " : " FROM ( select ") << " /*+ FIRST_ROWS(" << limit.Str()
             << ") ";
  // The index hint is given only without a filter. Order 0 is the record number order and names
  // the primary key index, the table's name plus _PK.
  if (!theIndex0 && !HasFilter()) {
    tIndexDefinition* index = GetCurrentIndex();
    const char* dir = last ? "INDEX_DESC(" : "INDEX_ASC(";
    if (index && Order() != 0)
      cIsamQuery << dir << TableName() << " " << index->IndexName() << ")";
    else if (Order() == 0)
      cIsamQuery << dir << TableName() << " " << TableName() << "_PK )";
  }
  cIsamQuery << " */" << " R_E_C_N_O_, row_number() over ( ";
  GetOrderExpr(last);
  cIsamQuery << " ) rn from " << GetOwner().Str() << TableName();
  GetFilterExpr();
  GetDeletedExpr(nullptr);
  if (!last) cIsamQuery << (bIsamHasWhere ? " AND R_E_C_N_O_ > 0 " : " WHERE R_E_C_N_O_ > 0 ");
  // rn follows the requested order, so this keeps its first rows: with a limit of 50, numbers 1 to
  // 60. For the last window the order is reversed, and row 1 is the last record.
  cIsamQuery << " ) " << "where rn between 1 and " << limit.Str();
}
