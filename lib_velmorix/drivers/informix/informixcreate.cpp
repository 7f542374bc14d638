// Informix table creation: column types, defaults and nullability, the
// SERIAL record number with its primary key, storage clauses (extents and
// dbspaces from the settings), emptying with the SERIAL restart, the number
// of the row just inserted, date conversions, temporary names and field
// registry rows.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/console.h"
#include "lib_base/tokenizer.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/drivers/informix/informixstatement.h"
#include "lib_velmorix/db/sessionservices.h"
#include "lib_velmorix/drivers/informix/informixsettings.h"

using velmorix::tString;

namespace {
bool IsRecnoName(const char* name) { return name && std::strcmp(name, "R_E_C_N_O_") == 0; }

// Item `index` (from 0) of a comma list whose empty items are dropped.
tString ListItem(const tString& list, int index) {
  char buf[256];
  if (tStrFuncs::ParseString(list.Str(), ",", index, buf, int(sizeof buf)) != 0) return tString();
  tString item(buf);
  item.Trim();
  return item;
}
}  // namespace

// GetFieldType and GetFieldDefValue both ask here, so the column typed SERIAL is the same one that
// gets no DEFAULT clause. The name match is exact and case-sensitive, and one of the three session
// or table conditions is enough.
msboolean tInformixConnection::IsSerialRecno(const char* name, char type, msboolean temporary) {
  return type == 'R' && IsRecnoName(name) &&
         (fDBUnified == eDBUnifiedEnabled || isUseAutoRecno() || temporary);
}

tString tInformixConnection::TableStorage(const char* table) {
  return ReadIni(tDBSettingOf(kIfxTableStorage, table));
}

// Appends the SQL type to the query and hands back in typeName the bare name without its length.
// For an unknown type both stay as they were and a message is printed.
void tInformixConnection::GetFieldType(tString& query, msboolean temporary, const char* name,
                                       char type, msint len, msint, tString& typeName,
                                       msboolean large) {
  switch (type) {
    case 'A':
    case 'C':
      // 255 is the last length that fits the ordinary string type: 255 gives sStringType(255), 256
      // gives LVARCHAR(256).
      if (len > 255) {
        query << "LVARCHAR(" << DecimalText(len) << ")";
        typeName = "LVARCHAR";
      } else {
        query << sStringType << "(" << DecimalText(len) << ")";
        typeName = sStringType;
      }
      return;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
      query << "FLOAT";
      typeName = "FLOAT";
      return;
    case 'D':
    case 'L':
      query << DefaultCharType() << "(" << DecimalText(len) << ")";
      typeName = DefaultCharType();
      return;
    case 'J':
      query << "DATE";
      typeName = "DATE";
      return;
    case 'M':
      // Length 11 marks a memo kept as TEXT even while bMemoAsByte is set. ExecuteRowByRow makes
      // the same test when it binds memo values, so both must change together.
      typeName = (len != 11 && bMemoAsByte) ? "BYTE" : "TEXT";
      query << typeName;
      return;
    case 'R':
      // SERIAL is tested first, so it wins over the large flag; BIGINT and INTEGER are for 'R'
      // columns the database does not number itself.
      typeName = IsSerialRecno(name, type, temporary) ? "SERIAL" : large ? "BIGINT" : "INTEGER";
      query << typeName;
      return;
    default:
      msprintf(msTr("[tInformixConnection::GetFieldType] Unknown field type %c\n"), type);
  }
}

void tInformixConnection::GetFieldDefValue(tString& query, msboolean temporary, const char* name,
                                           char type, msint len) {
  // A SERIAL record number is numbered by the database: no default.
  if (IsSerialRecno(name, type, temporary)) return;
  AppendDefaultClause(query, type, len, bUseRTrim, "tInformixConnection::GetFieldDefValue", " DEFAULT ", -1);
}

// Builds the definition that follows the column name in the order type, default, NOT NULL, key.
// For a SERIAL R_E_C_N_O_ in a permanent table T1 the result is "SERIAL NOT NULL PRIMARY KEY
// CONSTRAINT T1_PK".
void tInformixConnection::GetCreateField(tString& query, char type, msint len, msint dec,
                                         const char* name, tString& typeName, msboolean temporary,
                                         const char* table, msboolean large) {
  GetFieldType(query, temporary, name, type, len, dec, typeName, large);
  bool control = false;
  for (const char* c : {"R_E_C_N_O_", "R_E_C_D_E_L_", "D_E_L_E_T_", "R_E_C_I_N_P_"})
    if (name && std::strcmp(name, c) == 0) control = true;
  // Memos and native dates accept NULL whatever the setting. The four control columns of other
  // types refuse it even when bFieldsAcceptNull opens the remaining columns.
  const bool nullable = type == 'M' || type == 'J' || (bFieldsAcceptNull && !control);
  if (!nullable) {
    GetFieldDefValue(query, temporary, name, type, len);
    query << " NOT NULL";
  }
  if (type == 'R' && IsRecnoName(name)) {
    // The constraint of a temporary table stays unnamed; a permanent one gets the same <table>_PK
    // name that GetRecnoIndex uses.
    query << " PRIMARY KEY";
    if (!temporary) query << " CONSTRAINT " << (table ? table : "") << "_PK";
  }
}

msboolean tInformixConnection::GetCreateColumn(tString& query, tField* field,
                                               tTableDefinition* def) {
  tString typeName(field->GetDBType());
  query << field->Name() << " ";
  GetCreateField(query, field->Type(), field->Len(), field->Dec(), field->Name(), typeName,
                 def->isTempTable(), def->TableName(), def->IsLargeRecno());
  field->SetDBType(typeName.Str());
  return true;
}

void tInformixConnection::GetCreateTableTail(tTableDefinition* def, tString& query) {
  GetPartKey(def->TableName(), query);
  const tString storage = TableStorage(def->TableName());
  tString extent, next;
  // A table's own list replaces the general extent settings as a whole: with a list of one item,
  // next stays empty and NextExtent is not consulted.
  if (storage.Len() > 0) {
    extent = ListItem(storage, 0);
    next = ListItem(storage, 1);
    const tString space = ListItem(storage, 2);
    if (space.Len() > 0) table_space = space;
  } else {
    extent = ReadIni(kIfxExtentSize);
    next = ReadIni(kIfxNextExtent);
  }
  if (def->isTempTable()) return;
  if (table_space.Len() > 0) query << " IN " << table_space;
  if (extent.Len() > 0 && std::atoi(extent.Str()) > 0)
    query << " EXTENT SIZE " << DecimalText(std::atoi(extent.Str()));
  if (next.Len() > 0 && std::atoi(next.Str()) > 0)
    query << " NEXT SIZE " << DecimalText(std::atoi(next.Str()));
  // Without this clause the table would take the server's default lock mode, commonly by page,
  // which would block neighbouring rows too.
  query << " LOCK MODE ROW";
}

void tInformixConnection::GetCreateIndexHint(tString& query, const char* table, const char*) {
  tString space = index_space;
  if (table && *table) {
    const tString storage = TableStorage(table);
    // Once the table has a list, its fourth item alone decides: with three items the result is
    // empty and no IN clause is written, even if index_space is set.
    if (storage.Len() > 0) space = ListItem(storage, 3);
  }
  if (space.Len() > 0) query << " IN " << space;
}

// An empty query is the answer for a temporary table or a name that fails the check, so a caller
// has to test for it before executing the text.
void tInformixConnection::GetRecnoIndex(const char* table, tString& query, msboolean isTemp) {
  query = "";
  if (isTemp) return;
  tString full = owner;
  full << (table ? table : "");
  if (!CheckSqlName(full.Str(), "tInformixConnection::GetRecnoIndex")) return;
  query << "ALTER TABLE " << full << " ADD CONSTRAINT PRIMARY KEY (R_E_C_N_O_) CONSTRAINT "
        << table << "_PK";
}

msboolean tInformixConnection::IsRecnoViolation(msint nativeError, const char*) {
  // A duplicate value in a unique index, a violated unique constraint.
  return nativeError == -239 || nativeError == -268;
}

msboolean tInformixConnection::ClearTable(const char* table, msboolean isTemp) {
  const char* routine = "tInformixConnection::ClearTable";
  tString full = owner;
  full << (table ? table : "");
  if (!CheckSqlName(full.Str(), routine)) return false;
  if (isTemp) {
    // The definition is fetched before the DROP, since the table is built again from it; a table
    // without one is left untouched.
    tTableDefinition* def = pDbServer ? pDbServer->GetTempTableDef(table) : nullptr;
    if (!def) return false;
    if (!Exec((tString("DROP TABLE ") << full).Str(), routine)) return false;
    tString create;
    GetCreateTable(def, create);
    return create.Len() > 0 && Exec(create.Str(), routine);
  }
  tTableDefinition* def = GetCacheTableDef(table, sDbEnvironment.Str(), true);
  if (!def) return false;
  // Copies handed out without a definition owner are the caller's.
  const bool serial = def->IsAutoRecno();
  // The serial flag was copied out first because the definition may be freed here.
  if (!pDefOwner) delete def;
  tString version;
  QueryRow("SELECT DBINFO('version', 'major') FROM systables WHERE tabid = 1", routine, &version);
  version.Trim();
  if (version == "14" && serial) {
    // Version 14 restarts a SERIAL after its highest value has been used.
    if (!Exec((tString("INSERT INTO ") << full
                                      << " (R_E_C_N_O_, D_E_L_E_T_) VALUES(2147483647, '*')")
                  .Str(),
              routine))
      return false;
    // This also removes the row inserted just before, which serves to push the counter to the
    // largest 32-bit value.
    return Exec((tString("DELETE FROM ") << full).Str(), routine);
  }
  if (!Exec((tString("DELETE FROM ") << full).Str(), routine)) return false;
  if (!serial) return true;
  // A change to INTEGER and back gives the column a fresh SERIAL counter. The rows must be gone by
  // then, or the numbering could continue after the existing values.
  if (!Exec((tString("ALTER TABLE ") << full << " MODIFY ( R_E_C_N_O_ INTEGER )").Str(), routine))
    return false;
  // PRIMARY KEY is stated again because MODIFY drops column attributes that are not repeated.
  return Exec((tString("ALTER TABLE ") << full << " MODIFY ( R_E_C_N_O_ SERIAL PRIMARY KEY )").Str(),
              routine);
}

msint64 tInformixConnection::GetInsertedRecno(tStatement* stmt, tTableDefinition*) {
  const char* routine = "tInformixConnection::GetInsertedRecno";
  if (!stmt || !stmt->GetHandle() || !_SQLGetStmtAttr) return -1;
  // The driver answers the last SERIAL of the statement in 32 bits; the
  // buffer is wider so that a driver writing a whole SQLLEN stays inside it.
  union {
    SQLINTEGER serial;
    SQLLEN wide;
  } value{};
  SQLRETURN r = _SQLGetStmtAttr(stmt->GetHandle(), 1049, &value, SQL_IS_INTEGER, nullptr);
  rc = r;
  if (r != SQL_SUCCESS) PushError(stmt, routine, "SQLGetStmtAttr", r, true, nullptr);
  const msint64 recno = value.serial;
  // The zeroed buffer reads as 0 if the driver wrote nothing, so such a failed call is reported
  // here as well. The value is still returned, and the caller has to treat anything below 1 as no
  // number.
  if (recno < 1) {
    tString t;
    t.sprintf(msTr("Failed to retrieve last inserted record number -- Unexpected value %s\n"),
              DecimalText(recno).Str());
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  }
  return recno;
}

// A NULL date becomes eight blanks, the same width as the yyyymmdd text, so the result has one
// length for dates and for gaps.
void tInformixConnection::ConvertDTOC(tString& query, const char* column) {
  query << " NVL( TO_CHAR( " << column << " , '%Y%m%d' ) , '        ' ) ";
}

void tInformixConnection::ConvertCTOD(tString& query, const char* value) {
  if (!value || !*value || value[0] == ' ' || std::strcmp(value, "NULL") == 0) {
    query << "NULL";
    return;
  }
  query << " TO_DATE( " << value << " , '%Y%m%d' ) ";
}

msboolean tInformixConnection::GetTempSGDBTableName(tString& name) {
  // The name becomes part of statement texts: only an identifier passes.
  if (!IsSqlIdentifier(name.Str())) return false;
  // "sales" with an ApplicationId of 7 becomes TMPSALES_7. The name is changed in place after the
  // check, so a refused name comes back unaltered.
  name.Upper();
  name.Insert(0, "TMP");
  name << "_" << ApplicationId;
  return true;
}

msboolean tInformixConnection::GetTempSGDBIndexName(tString& name) {
  if (isTempTableName(name)) name = tString(name.Str() + 1);
  if (!IsSqlIdentifier(name.Str())) return false;
  name.Upper();
  name.Insert(0, "TMP");
  name << "_" << ApplicationId;
  return true;
}

void tInformixConnection::GetRegisterField(tString& query, const char* table, tField* field) {
  tString key = reg_owner;
  key << (table ? table : "");
  // Type 'N' is registered as 'P'; other types keep their letter.
  const char type[2] = {field->Type() == 'N' ? 'P' : field->Type(), '\0'};
  query = "INSERT INTO ZIX_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) VALUES(";
  query << SqlQuote(key.Str()) << "," << SqlQuote(field->Name()) << "," << SqlQuote(type) << ","
        << SqlQuote(DecimalText(field->Len()).Str()) << "," << SqlQuote(DecimalText(field->Dec()).Str())
        << ")";
}

void tInformixConnection::GetUnregister(tString& query, const char* table) {
  // A "_" or "%" of the name is matched as itself, not as a wildcard that
  // would take another table's rows too.
  tString pattern("%.");
  bool escaped = false;
  for (const char* p = table ? table : ""; *p; ++p) {
    if (*p == '_' || *p == '%' || *p == '\\') {
      pattern << "\\";
      escaped = true;
    }
    // For "sa_1" the finished pattern is %.SA\_1. The cast keeps toupper defined for characters
    // above 127.
    const char c[2] = {char(std::toupper(static_cast<unsigned char>(*p))), '\0'};
    pattern << c;
  }
  query = "DELETE FROM ZIX_FIELD WHERE FIELD_TABLE LIKE ";
  query << SqlQuote(pattern.Str());
  if (escaped) query << " ESCAPE '\\'";
}
