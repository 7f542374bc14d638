// The CREATE TABLE outline every driver shares; the driver supplies the
// column clause and what follows the column list.
#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"

using velmorix::tString;

// Builds a CREATE TABLE statement and maps one-letter field types to column types, both steered by
// the connection's dialect. The statement grows in a local string and is copied out only at the
// end, so a rejected name or failed column leaves the output empty. Table and field names are
// checked before the statement is started.
void tDBConnection::GetCreateTable(tTableDefinition* def, tString& query) {
  query = "";
  tString routine(Dialect().routineClass);
  routine << "::GetCreateTable";
  const tDialect& d = Dialect();
  tString full = def->isTempTable() && d.tempTableOwned ? GetTempOwner() : GetOwner();
  full << def->TableName();
  if (!CheckSqlName(full.Str(), routine.Str())) return;
  for (int i = 0; i < def->FieldCount(); ++i)
    if (!CheckSqlName(def->GetField(i)->Name(), routine.Str())) return;
  tString q(def->isTempTable() ? d.tempTableCreate : "CREATE TABLE ");
  q << full << "(";
  bool recno = false;
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (i) q << d.columnSeparator;
    if (!GetCreateColumn(q, f, def)) return;
    if (f->Type() == 'R') recno = true;
  }
  // The key clause opens with its own comma, so it must follow the columns and precede the closing
  // parenthesis.
  if (recno && d.recnoKeyInline) GetCreatePrimaryKey(def, q);
  q << ")";
  GetCreateTableTail(def, q);
  query = q;
}

void tDriverCatalogue::GetCreatePrimaryKey(tTableDefinition* def, tString& query) {
  // The constraint name leaves out the owner: table ABC gives ABC_PK.
  query << ", CONSTRAINT " << def->TableName() << "_PK PRIMARY KEY (R_E_C_N_O_) ";
}

// Appends to query and sets typeName without the length: C with length 10 and sStringType VARCHAR
// appends VARCHAR(10) but reports VARCHAR. An unmapped type leaves both untouched.
void tDBConnection::GetFieldType(tString& query, char type, msint len, msint, tString& typeName,
                                 msboolean largeRecno) {
  const tDialect& d = Dialect();
  const char* name = nullptr;
  tString n;
  switch (type) {
    case 'C': case 'A':
      n.sprintf("%s(%d)", sStringType.Str(), int(len));
      query << n;
      typeName = sStringType;
      return;
    case 'D': case 'L':
      n.sprintf("CHAR(%d)", int(len));
      query << n;
      typeName = "char";
      return;
    case 'B': case 'F': case 'N': case 'P': case 'Z':
      name = d.numberType;
      break;
    case 'J':
      if (d.dateTimeType) {
        query << d.dateTimeType;
        typeName = d.dateTimeTypeName ? d.dateTimeTypeName : d.dateTimeType;
        return;
      }
      break;
    case 'M':
      // Length 11 stays text even when BinaryMemo() is true; length 10 would then become
      // binaryMemoType.
      name = (len != 11 && BinaryMemo()) ? d.binaryMemoType : "text";
      break;
    case 'R':
      name = largeRecno ? d.largeRecnoType : d.recnoType;
      break;
    default:
      break;
  }
  if (name) {
    query << name;
    typeName = name;
    return;
  }
  tString t;
  t.sprintf(msTr("[%s::GetFieldType] UNKNOWN FIELD TYPE %c\n"), d.routineClass, type);
  msprintf("%s", t.Str());
}
