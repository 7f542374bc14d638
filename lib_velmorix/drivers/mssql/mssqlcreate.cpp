// The SQL Server DDL of new tables: column clauses with their types,
// defaults and named default constraints, the clustered or nonclustered
// record-number key, compression, the stamp trigger and index, and the
// UUID indexes made after creation.
#include <strings.h>

#include <cstring>
#include <string>

#include "lib_base/console.h"
#include "lib_base/msformat.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/drivers/mssql/mssqlsettings.h"

using velmorix::tString;

namespace {

// Appends the clauses of a new table to a query text that the caller assembles, then runs the
// statements that need the finished table. GetCreateField decides most, from the column's name,
// type and temporary state, and takes the parts from GetFieldType, GetDefConstraintName and
// GetFieldDefValue. The builders append, so call order is clause order; GetUUIDIndex alone starts
// its text afresh. AfterCreateTable must wait until the table exists. Compression values other
// than 1 and 2 add nothing.
void Compression(tString& query, msint16 compression) {
  if (compression == 1) query << " WITH( DATA_COMPRESSION = ROW ) ";
  if (compression == 2) query << " WITH( DATA_COMPRESSION = PAGE ) ";
}

}  // namespace

msboolean tMSSQLConnection::NonClusteredPK() {
  return ReadIni(kMsNonClusteredPK);
}

// query receives the full type and typedb the bare name in lower case: C with length 10 and
// NVARCHAR gives NVARCHAR(10) and nvarchar. An unknown type prints a message and appends nothing.
void tMSSQLConnection::GetFieldType(tString& query, char type, msint len, msint, tString& typedb,
                                    msboolean largeRecno) {
  tString t;
  switch (type) {
    case 'A': case 'C': t << sStringType << "(" << _msxtoa(len) << ")"; typedb = sStringType; break;
    case 'D': case 'L': t << DefaultCharType() << "(" << _msxtoa(len) << ")"; typedb = "VARCHAR"; break;
    case 'B': case 'F': case 'N': case 'P': case 'Z': t = "FLOAT"; typedb = t; break;
    case 'J': t = "DATETIME"; typedb = t; break;
    // Length 11 selects clob_type, any other length sMemoType. Both are filled in
    // AfterOdbcConnect, so the session must be connected first.
    case 'M': t = len == 11 ? clob_type : sMemoType; typedb = t; break;
    case 'R': t = largeRecno ? "BIGINT" : "INT"; typedb = t; break;
    default: msprintf("[tMSSQLConnection::GetFieldType] UNKNOWN FIELD TYPE %c\n", type); break;
  }
  typedb.Lower();
  query << t;
}

void tMSSQLConnection::GetFieldDefValue(tString& query, char type, msint len) {
  switch (type) {
    case 'B': case 'F': case 'N': case 'P': case 'R': case 'Z': query << " DEFAULT 0"; break;
    case 'A': case 'C': case 'D':
      // With bUseRTrim one blank is enough; otherwise the default fills the column, so length 3
      // gives three blanks. A negative length is held at 0 because size_t would turn it into a
      // huge count.
      if (bUseRTrim)
        query << " DEFAULT ' '";
      else
        query << " DEFAULT '" << std::string(size_t(len > 0 ? len : 0), ' ').c_str() << "'";
      break;
    case 'L': query << " DEFAULT 'F'"; break;
    default: msprintf("[tMSSQLConnection::GetFieldDefValue] Unknown field type %c\n", type); break;
  }
}

void tMSSQLConnection::GetDefConstraintName(tString& query, const char* table, const char* field) {
  while (*table == '#') ++table;
  // Leading # signs are dropped: ##TMPORD with CODE gives TMPORD_CODE_DF.
  query << table << "_" << field << "_DF";
}

void tMSSQLConnection::GetCreateField(tString& query, const char* table, const char* name,
                                      char type, msint len, msint dec, msboolean isTemp,
                                      tString& typedb, msboolean largeRecno, msboolean autoRecno) {
  bool nullable = false, stamp = false, uuid = false, uuidDefault = false, newUuid = false;
  // The order of these tests matters: type M wins over any name, and the special names come before
  // type J, so a stamp column of type J gets its UTC default instead of being merely nullable.
  if (type == 'M') {
    nullable = true;
  } else if (std::strcmp(name, "S_T_A_M_P_") == 0 || std::strcmp(name, "I_N_S_D_T_") == 0) {
    nullable = stamp = true;
  } else if (isUUIDField(name)) {
    nullable = uuid = uuidDefault = true;
  } else if (isUUIDField_NC(name)) {
    nullable = uuid = true;
  } else if (isNewUUIDFieldPK(name)) {
    newUuid = uuidDefault = true;
  } else if (isNewUUIDFieldFK(name)) {
    newUuid = true;
  } else if (type == 'J') {
    nullable = true;
  } else {
    // These four columns stay NOT NULL even where the setting or a temporary table lets other
    // columns be null.
    nullable = (bFieldsAcceptNull || isTemp) && std::strcmp(name, "R_E_C_N_O_") != 0 &&
               std::strcmp(name, "R_E_C_D_E_L_") != 0 && std::strcmp(name, "D_E_L_E_T_") != 0 &&
               std::strcmp(name, "R_E_C_I_N_P_") != 0;
  }
  query << name << " ";
  if (uuid) {
    query << "uniqueidentifier";
    typedb = "uniqueidentifier";
  } else {
    GetFieldType(query, type, len, dec, typedb, largeRecno);
  }
  // Temporary tables live in tempdb, whose collation may differ from the current database's;
  // without this clause, comparing their text with permanent tables could fail on a collation
  // conflict.
  if (isTemp && sCurrentCollation.Len() > 0 && (type == 'C' || type == 'D' || type == 'L'))
    query << " COLLATE " << sCurrentCollation;
  // Tested first, so a nullable column of a temporary table gets an unnamed default and none of
  // the generated ones below.
  if (nullable && isTemp) {
    query << " NULL ";
    GetFieldDefValue(query, type, len);
  } else if (newUuid) {
    // NEWID() has 36 characters, 32 without its hyphens, and LEFT keeps the first 16.
    query << " NOT NULL " << " CONSTRAINT " << table << "_" << name << "_DF "
          << (uuidDefault ? " DEFAULT LEFT(REPLACE(NEWID(),'-',''),16) "
                          : " DEFAULT '                ' ");
  } else if (nullable && stamp) {
    query << " NULL " << " CONSTRAINT " << table << "_" << name << "_DF "
          << " DEFAULT GETUTCDATE() ";
  } else if (nullable && uuidDefault) {
    query << " NULL " << " CONSTRAINT " << table << "_" << name << "_DF " << " DEFAULT NEWID() ";
  } else if (nullable) {
    query << " NULL ";
  } else {
    query << " NOT NULL ";
    // Any one of the four conditions makes the server number the rows. Otherwise the column falls
    // through to DEFAULT 0.
    if (strcasecmp(name, "R_E_C_N_O_") == 0 &&
        (fDBUnified == eDBUnifiedEnabled || isUseAutoRecno() || isTemp || autoRecno)) {
      // The server refuses a default on an identity column.
      query << " IDENTITY (1,1)";
      return;
    }
    if (!isTemp) {
      query << " CONSTRAINT ";
      GetDefConstraintName(query, table, name);
    }
    GetFieldDefValue(query, type, len);
  }
}

msboolean tMSSQLConnection::GetCreateColumn(tString& query, tField* field, tTableDefinition* def) {
  tString typedb;
  GetCreateField(query, def->TableName(), field->Name(), field->Type(), field->Len(), field->Dec(),
                 def->isTempTable(), typedb, def->IsLargeRecno(), def->IsAutoRecno());
  // Building the text also changes the definition: the field remembers its database type.
  field->SetDBType(typedb.Str());
  return true;
}

void tMSSQLConnection::GetCreatePrimaryKey(tTableDefinition* def, tString& query) {
  // The comma continues the column list, so at least one column must already be in the query.
  query << ", ";
  if (!def->isTempTable()) query << "CONSTRAINT " << def->TableName() << "_PK ";
  query << (NonClusteredPK() ? "PRIMARY KEY NONCLUSTERED (R_E_C_N_O_) "
                             : "PRIMARY KEY CLUSTERED (R_E_C_N_O_) ");
}

void tMSSQLConnection::GetCreateTableTail(tTableDefinition* def, tString& query) {
  if (!def->isTempTable()) {
    GetPartKey(def->TableName(), query);
    if (table_space.Len() > 0) query << " ON " << table_space;
  }
  // CREATE TABLE takes its WITH options after ON, CREATE INDEX before it, hence the opposite order
  // in GetCreateIndexHint.
  Compression(query, compression);
}

void tMSSQLConnection::GetCreateIndexHint(tString& query, const char*, const char* index) {
  Compression(query, compression);
  GetPartIndex(index, query);
  if (index_space.Len() > 0) query << " ON [" << index_space << "]";
}

void tMSSQLConnection::GetUUIDIndex(const char* table, const char* column, tString& query) {
  // Table ORD and column COD give the index name ORD_COD_UUID.
  tString index(table);
  index << "_" << column << "_UUID";
  query = "CREATE INDEX ";
  query << index << " ON " << table << "(" << column << ")";
  GetCreateIndexHint(query, table, index.Str());
}

msint16 tMSSQLConnection::AfterCreateTable(tTableDefinition* def) {
  const char* routine = "tMSSQLConnection::AfterCreateTable";
  const char* table = def->TableName();
  msint16 rc = 0;
  if (def->IsUseRowStamp() && !def->isTempTable() && def->RecnoPos() >= 0) {
    // The stamp index is made only when the trigger step returned 0. That step alone sets the
    // result; the index statements do not change it.
    rc = CreateStampTrigger(table);
    if (rc == 0) {
      tString idx;
      GetStampIndex(table, idx);
      if (idx.Len() > 0) Exec(idx.Str(), routine);
    }
  }
  // Temporary tables get no UUID indexes.
  if (def->isTempTable()) return rc;
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (!f->IsUUIDType() && !f->IsNewUUIDType()) continue;
    tString idx;
    GetUUIDIndex(table, f->Name(), idx);
    if (idx.Len() > 0) Exec(idx.Str(), routine);
  }
  return rc;
}
