// The Informix record cursor.
#include "lib_velmorix/drivers/informix/informixisamfile.h"

#include "lib_base/msformat.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/filtersql.h"
#include "lib_velmorix/drivers/informix/informixsettings.h"

using velmorix::tString;

// The settings are read once here, so a change to them reaches cursors opened later, not this one.
tInformixISAMFile::tInformixISAMFile(tDBConnection* conn, tTableDefinition* def,
                                     tCommBuffer* buffer, mshandleT owner)
    : tISAMFile(conn, def, buffer, owner) {
  if (conn->bUsePrepared) pIsamRecnoStmt = conn->GetNewStatement();
  bUseHintFirst = conn->ReadIni(kIfxUseHint);
  bMsCharIndex = conn->ReadIni(kIfxMSCharIndex);
}

tISAMFile* tInformixConnection::GetISAMFile(tCommBuffer* buffer, tTableDefinition* def,
                                            mshandleT owner) {
  return new tInformixISAMFile(this, GetISAMTableDef(def), buffer, owner);
}

// Copies up to len characters or the first zero, doubling each quote. position advances by
// characters read, not written: "it's" adds 4 to position and 5 characters to output.
msboolean tInformixISAMFile::CheckUnprintable(tAutoChar& output, const char* content, msint16 len,
                                              msint16& position) {
  for (msint16 i = 0; i < len && content[i]; ++i) {
    if (content[i] == '\'') output << '\'';
    output << content[i];
    ++position;
  }
  return true;
}

void tInformixISAMFile::GetSelectHint(msboolean, msboolean) {
  // FIRST 0 would answer no row at all: without a limit there is no hint.
  if (!bUseHintFirst) return;
  if (const msint n = GetRowCountLimit(); n > 0) cIsamQuery << " FIRST " << _msxtoa(n) << " ";
}

// Appends the names of the index columns, starting at position from, to the select list. Each goes
// in behind a comma, so the query must already name at least one column.
void tInformixISAMFile::CompleteOrder(msint from) {
  if (iIsamCurrentOrder == 0 && !theIndex0) return;
  tIndexDefinition* index = GetCurrentIndex();
  if (!index) return;
  tTableDefinition* def = TableDef();
  for (msint i = from; i < index->Count(); ++i) {
    const msint col = index->GetElement(i);
    if (col < 0 || col >= def->FieldCount()) continue;
    const tString name(def->GetField(col)->Name());
    if (name == "R_E_C_N_O_" || name == "D_E_L_E_T_" || name == "R_E_C_D_E_L_") continue;
    cIsamQuery << " ," << name.Str();
  }
}

// The number itself is not put into the text: with a marker the statement reads the same for each
// record, and the value is bound separately.
msboolean tInformixISAMFile::GetVarRecno(double) {
  cIsamQuery << " = ?";
  GetOptimize();
  return true;
}

// The pieces are gathered in a local text and added to sql at the end, so a refused operand leaves
// sql untouched. The test asks for the position of right inside left; positions count from 1, so a
// result above 0 means found.
msboolean tInformixISAMFile::GetSQLContains(tString& sql, tFilterElement* left,
                                            tFilterElement* right) {
  if (!left || !right) return false;
  tString text(bMsCharIndex ? " MSCHARINDEX(" : " CHARINDEX(");
  tField* f = right->GetField();
  if (f && f->Type() == 'C' && f->Len() > 1) {
    text << "CAST( ";
    right->GenerateSQL(text);
    text << " AS CHAR(" << _msxtoa(f->Len()) << ") )";
  } else {
    right->GenerateSQL(text);
    if (!right->isFilterOk()) return false;
  }
  text << ",";
  left->GenerateSQL(text);
  if (!left->isFilterOk()) return false;
  text << ",1)>0 ";
  sql << text;
  return true;
}

msboolean tInformixISAMFile::GetSQLSubStr(tString& sql, tFilterElement* field,
                                          tFilterElement* start, tFilterElement* length) {
  return FilterSubStrExpr(sql, field, start, length, " SUBSTR(", ")");
}

// True means the call has an SQL form: the name is kept, renamed in place, or for EMPTY answered
// by a whole test in replacement. False means this dialect offers no form for it.
msboolean tInformixISAMFile::GetSQLFunctionCall(tString& name, tFilterElement* param,
                                                tString& replacement, tString&) {
  const char* n = name.Str();
  if (!velmorix::_stricmp(n, "LOWER") || !velmorix::_stricmp(n, "UPPER") ||
      !velmorix::_stricmp(n, "TRIM"))
    return true;
  if (!velmorix::_stricmp(n, "LEN")) {
    // Right-trimmed values would count differently from the stored ones.
    if (pDbConn->bUseRTrim) return false;
    name = "LENGTH";
    return true;
  }
  if (!velmorix::_stricmp(n, "STRTRAN")) {
    name = "REPLACE";
    return true;
  }
  if (velmorix::_stricmp(n, "EMPTY") != 0) return false;
  // The emptiness test depends on a field's type and length, so a parameter that is no plain field
  // is refused.
  tField* f = param ? param->GetField() : nullptr;
  if (!f) return false;
  return EmptyFieldTest(f, f->Len(), replacement);
}
