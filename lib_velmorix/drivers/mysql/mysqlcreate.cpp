// The table DDL of the MySQL driver: column types and defaults, CREATE
// TABLE with its record-number key, index statements, temporary names,
// emptying a table, the record number just inserted and date conversions.
#include <strings.h>

#include <cstring>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/mysqlconnection.h"
#include "lib_velmorix/drivers/mysql/mysqlstatement.h"

using velmorix::tString;

msboolean tMySQLConnection::BinaryMemo() { return bMemoAsBlob; }

void tMySQLConnection::GetFieldDefValue(tString& query, char type, msint len) {
  AppendDefaultClause(query, type, len, bUseRTrim, "tMySQLConnection::GetFieldDefValue");
}

// Appends one column clause in a fixed order: name, type, then not null with either auto_increment
// or a default. GetFieldType may change typeName, which GetCreateColumn stores back in the field.
void tMySQLConnection::GetCreateField(tString& query, const char* name, char type, msint len,
                                      msint dec, msboolean isTempTable, tString& typeName,
                                      msboolean largeRecno) {
  query << name << " ";
  GetFieldType(query, type, len, dec, typeName, largeRecno);
  // M and J columns end after the type and so stay nullable without a default; MySQL takes no
  // literal default on text and blob columns. With bFieldsAcceptNull on, other columns end here
  // too, except control columns, which remain not null.
  if (type == 'M' || type == 'J' || (bFieldsAcceptNull && !IsControlColumn(name))) return;
  query << " not null ";
  // MySQL allows no default on an auto_increment column, so it is one or the other. The three
  // conditions must match those in GetRecnoIndex: such a column has to be a key from its creation,
  // and no later ADD PRIMARY KEY is issued for it.
  if (type == 'R' && SameName(name, "R_E_C_N_O_") &&
      (fDBUnified == eDBUnifiedEnabled || isUseAutoRecno() || isTempTable))
    query << "auto_increment";
  else
    GetFieldDefValue(query, type, len);
}

msboolean tMySQLConnection::GetCreateColumn(tString& query, tField* f, tTableDefinition* def) {
  tString typeName(f->GetDBType());
  GetCreateField(query, f->Name(), f->Type(), f->Len(), f->Dec(), def->isTempTable(), typeName,
                 def->IsLargeRecno());
  f->SetDBType(typeName.Str());
  return true;
}

void tMySQLConnection::GetCreateTableTail(tTableDefinition* def, tString& query) {
  // Table options come before the partition clause: the server refuses
  // ENGINE after PARTITION BY.
  query << "  ENGINE=InnoDB";
  GetPartKey(def->TableName(), query);
}

void tMySQLConnection::GetRecnoIndex(const char* table, tString& query, msboolean isTemp) {
  // Cleared first, so that every early return hands back an empty query, meaning there is no index
  // statement to run.
  query = "";
  if (fDBUnified == eDBUnifiedEnabled || isUseAutoRecno() || isTemp) return;
  tString full = GetOwner();
  full << (table ? table : "");
  if (!CheckSqlName(full.Str(), "tMySQLConnection::GetRecnoIndex")) return;
  query << "ALTER TABLE " << full << " ADD PRIMARY KEY (R_E_C_N_O_)";
}

void tMySQLConnection::GetDropIndex(tString& query, const char* table, const char* index) {
  query = "";
  const char* routine = "tMySQLConnection::GetDropIndex";
  // Both names go into the statement unquoted, so each is checked before use. If either is
  // refused, the query stays empty.
  if (!CheckSqlName(table, routine) || !CheckSqlName(index, routine)) return;
  query << "DROP INDEX " << index << " ON " << table;
}

// 1062 is MySQL's duplicate entry error and is raised for any unique key. IsErrorOnRecno narrows
// it down to the primary key.
msboolean tMySQLConnection::IsRecnoViolation(msint nativeError, const char*) {
  return nativeError == 1062;
}

// Works on the text in sDbErrorMessage, so it has to be asked before another error replaces it.
// Servers name the key either by number or as PRIMARY, hence the two patterns.
msboolean tMySQLConnection::IsErrorOnRecno(tTableDefinition*) {
  return sDbErrorMessage.Pos("for key 1") >= 0 || sDbErrorMessage.Pos("for key 'PRIMARY'") >= 0;
}

msboolean tMySQLConnection::GetTempSGDBTableName(tString& name) {
  name.Upper();
  name.Insert(0, "TMP");
  return true;
}

msboolean tMySQLConnection::GetTempSGDBIndexName(tString& name) {
  name.Upper();
  // The test sees the name already in upper case. A name it accepts as temporary loses its first
  // character before TMP goes in front.
  if (isTempTableName(name)) name.Remove(0, 1);
  name.Insert(0, "TMP");
  return true;
}

msboolean tMySQLConnection::ClearTable(const char* table, msboolean) {
  const char* routine = "tMySQLConnection::ClearTable";
  if (!CheckSqlName(table, routine)) return false;
  // Unlike DELETE, TRUNCATE in MySQL commits the open transaction and restarts the auto_increment
  // counter.
  tString q("TRUNCATE TABLE ");
  q << table;
  return Exec(q.Str(), routine);
}

// LAST_INSERT_ID is kept per connection, so a second statement on this connection sees the right
// value and inserts of other sessions do not affect it. It must run before the next insert here. A
// failed query leaves -1 and an insert that generated no number gives 0; both push an error and
// are still returned.
msint64 tMySQLConnection::GetInsertedRecno(tStatement*, tTableDefinition*) {
  const char* routine = "tMySQLConnection::GetInsertedRecno";
  const char* query = "SELECT LAST_INSERT_ID() AS LASTID";
  msint64 recno = -1;
  {
    tMySQLStmt st(this);
    if (st.Execute(query, routine, true, false) && st.Fetch()) recno = msint64(st.FieldAsDouble(0));
    st.Close();
  }
  if (recno < 1) {
    tString t;
    t.sprintf(msTr("Failed to retrieve last inserted record number -- Unexpected value %lld\n"),
              (long long)recno);
    t << query;
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  }
  return recno;
}

void tMySQLConnection::ConvertDTOC(tString& query, const char* column) {
  // A null date becomes eight spaces, the same width as a real one: 5 March 2024 gives 20240305.
  query << "COALESCE( DATE_FORMAT( " << column << " , '%Y%m%d' ), '        ' )";
}

void tMySQLConnection::ConvertCTOD(tString& query, const char* value) {
  // The value is spliced in as it stands, so it must already be valid SQL, such as a quoted
  // literal. Null, empty text, a leading space or the word NULL all write NULL.
  if (value && *value && *value != ' ' && std::strcmp(value, "NULL") != 0)
    query << "STR_TO_DATE( " << value << " , '%Y%m%d' ) ";
  else
    query << "NULL";
}
