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
  if (const msint n = GetRowCountLimit()) {
    const char* rows = _msxtoa(n);
    cIsamQuery << " FETCH FIRST " << rows << " ROWS ONLY OPTIMIZE FOR " << rows << " ROWS";
  }
  cIsamQuery << " FOR READ ONLY";
}

void tDB2ISAMFile::GetBindConstant() { cIsamQuery << " = ?"; }

void tDB2ISAMFile::CompleteWhere(msint, tIndexDefinition* index, msint written, msboolean back) {
  if (written > 0 || !index) return;
  tField* f = TableDef()->GetField(index->GetElement(0));
  if (!f) return;
  if (!bIsamHasWhere) {
    cIsamQuery << " WHERE ";
    bIsamHasWhere = true;
  }
  tString column;
  ColumnExpr(f, column);
  cIsamQuery << " " << column.Str();
  const bool text = f->Type() == 'C' || f->Type() == 'D' || f->Type() == 'L';
  if (text)
    cIsamQuery << (back ? " <= chr(255)" : " >= chr(0)");
  else
    cIsamQuery << (back ? " <= 999999999999999" : " >= -999999999999999");
}

msboolean tDB2ISAMFile::GetSQLContains(tString& sql, tFilterElement* left, tFilterElement* right) {
  if (!left || !right) return false;
  tString r, l;
  right->GenerateSQL(r);
  if (!right->isFilterOk()) return false;
  left->GenerateSQL(l);
  if (!left->isFilterOk()) return false;
  sql << "LOCATE(" << r << "," << l << ")>0";
  // An empty function result is found everywhere: it matches nothing here.
  if (right->IsFunction()) sql << " AND LENGTH(" << r << ")>0";
  if (left->IsFunction()) sql << " AND LENGTH(" << l << ")>0";
  return true;
}

msboolean tDB2ISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field, tFilterElement* start,
                                     tFilterElement* length) {
  return FilterSubStrExpr(sql, field, start, length, " SUBSTR(", ")");
}

msboolean tDB2ISAMFile::GetSQLFunctionCall(tString& name, tFilterElement* param,
                                           tString& replacement, tString& closing) {
  static const struct {
    const char* from;
    const char* to;  // null: unchanged
    const char* closing;
  } kRenamed[] = {{"LOWER", "LCASE", nullptr}, {"UPPER", "UCASE", nullptr},
                  {"SPACE", nullptr, nullptr}, {"LEFT", nullptr, nullptr},
                  {"RIGHT", nullptr, nullptr}, {"TRIM", "RTRIM(LTRIM", ")"},
                  {"ASC", "ASCII", nullptr},   {"STRTRAN", "REPLACE", nullptr},
                  {"LEN", "LENGTH", nullptr}};
  for (const auto& k : kRenamed) {
    if (velmorix::_stricmp(name.Str(), k.from) != 0) continue;
    if (k.to) name = k.to;
    if (k.closing) closing = k.closing;
    return true;
  }
  if (velmorix::_stricmp(name.Str(), "EMPTY") != 0) return false;
  tField* f = param ? param->GetField() : nullptr;
  if (!f) return false;
  return EmptyFieldTest(f, f->Len(), replacement);
}
