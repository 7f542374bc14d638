// DB2 table creation: the column clauses and the tail of the shared CREATE
// TABLE outline (table spaces, compression, declared temporary tables), the
// record-number key, sequence and trigger made after creation, and the
// record-number answers of the cursor (duplicates, the number of the row
// just inserted, nullability), date conversions and temporary names.
#include <cstring>
#include <string>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/db2connection.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

// Appends the full column type to query and puts the bare name, without length, into typeName. An
// unknown type leaves both as they were and only prints a message.
void tDB2Connection::GetFieldType(tString& query, char type, msint len, msint, tString& typeName,
                                  msboolean largeRecno) {
  switch (type) {
    case 'C':
    case 'A':
      // The type comes from the StringType setting or its default: length 10 gives VARGRAPHIC(10)
      // with Unicode fields and VARCHAR(10) without.
      query << sStringType << "(" << DecimalText(len) << ")";
      typeName = sStringType;
      return;
    case 'D':
    case 'L':
      // These two types stay on the plain character type, whatever the string setting says.
      query << DefaultCharType() << "(" << DecimalText(len) << ")";
      typeName = DefaultCharType();
      return;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
      // Length and decimals are dropped: DOUBLE takes neither.
      query << "DOUBLE";
      typeName = "DOUBLE";
      return;
    case 'J':
      query << "DATE";
      typeName = "DATE";
      return;
    case 'M': {
      // A memo length of 11 is the mark that selects a text LOB; other lengths give a binary one.
      // The declared size stays 1024 below the program's string limit.
      const char* lob = len == 11 ? "CLOB" : "BLOB";
      query << lob << "(" << DecimalText(glbMaxStringSize - 1024) << ")";
      typeName = lob;
      return;
    }
    case 'R':
      // INTEGER ends at 2147483647, so tables with large record numbers need BIGINT.
      // AfterCreateTable chooses the sequence's type by the same flag.
      typeName = largeRecno ? "BIGINT" : "INTEGER";
      query << typeName;
      return;
    default: {
      tString t;
      t.sprintf(msTr("[tDB2Connection::GetFieldType] UNKNOWN FIELD TYPE %c\n"), type);
      msprintf("%s", t.Str());
    }
  }
}

void tDB2Connection::GetFieldDefValue(tString& query, char type, msint len) {
  AppendDefaultClause(query, type, len, bUseRTrim, nullptr, " DEFAULT ", 252);
}

// Writes the name, the type, then NOT NULL and a default where they apply. Nullable columns end
// after the type.
void tDB2Connection::GetCreateField(tString& query, const char* name, char type, msint len,
                                    msint dec, msboolean isTempTable, tString& typeName,
                                    msboolean largeRecno) {
  query << name << " ";
  GetFieldType(query, type, len, dec, typeName, largeRecno);
  // These control columns stay NOT NULL even when the connection lets ordinary fields accept
  // nulls.
  bool control = false;
  for (const char* c : {"R_E_C_N_O_", "R_E_C_D_E_L_", "D_E_L_E_T_", "R_E_C_I_N_P_"})
    if (std::strcmp(name, c) == 0) control = true;
  // Memo and date columns are nullable whatever the setting, so they get no default clause either.
  const bool nullable = type == 'M' || type == 'J' || (bFieldsAcceptNull && !control);
  if (nullable) return;
  query << " NOT NULL ";
  // The record number gets no default here, since its value is to come from elsewhere. A temporary
  // table needs the identity clause because AfterCreateTable makes no sequence or trigger for it;
  // a permanent one ends at NOT NULL.
  if (strcasecmp(name, "R_E_C_N_O_") == 0 &&
      (fDBUnified == eDBUnifiedEnabled || isUseAutoRecno() || isTempTable)) {
    if (isTempTable) query << " GENERATED ALWAYS AS IDENTITY ";
    if (CursorProcess().threadInfo)
      msprintf(msTr("[INFO] GetCreateField [%s] as IDENTITY.\n"), name);
    return;
  }
  GetFieldDefValue(query, type, len);
}

msboolean tDB2Connection::GetCreateColumn(tString& query, tField* field, tTableDefinition* def) {
  // Starting from the field's present type keeps it unchanged when GetFieldType does not know the
  // field's type letter.
  tString typeName(field->GetDBType());
  GetCreateField(query, field->Name(), field->Type(), field->Len(), field->Dec(),
                 def->isTempTable(), typeName, def->IsLargeRecno());
  field->SetDBType(typeName.Str());
  return true;
}

void tDB2Connection::GetTableSpace(tString& query) {
  if (table_space.Len() > 0) query << " IN " << table_space;
}

// DB2 accepts INDEX IN only beside an IN clause, so GetTableSpace must be called first on the same
// text. With an index space alone the clause is left out, a message is printed and creation goes
// on.
void tDB2Connection::GetIndexSpace(tString& query) {
  if (index_space.Len() == 0) return;
  if (table_space.Len() > 0) {
    query << " INDEX IN " << index_space;
    return;
  }
  tString t;
  t.sprintf(msTr("(tDB2Connection::GetIndexSpace) Tablespace key is not defined in %s\n"),
            "velmorix.ini");
  msprintf("[ERROR] %s", t.Str());
}

void tDB2Connection::GetCreateTableTail(tTableDefinition* def, tString& query) {
  GetPartKey(def->TableName(), query);
  if (def->isTempTable()) {
    // Without this clause DB2 empties a declared temporary table at each commit. The early return
    // keeps compression and the permanent table spaces out of its text.
    query << " ON COMMIT PRESERVE ROWS";
    return;
  }
  if (compression == 1) query << " COMPRESS YES";
  GetTableSpace(query);
  GetIndexSpace(query);
}

// Does half the work itself: it runs the CREATE UNIQUE INDEX and leaves the ALTER TABLE in query
// for the caller to run. An empty query means there is nothing to run, either for a temporary
// table or for a name that failed the check.
void tDB2Connection::GetRecnoIndex(const char* table, tString& query, msboolean isTemp) {
  query = "";
  if (isTemp) return;
  const char* routine = "tDB2Connection::GetRecnoIndex";
  tString full = owner;
  full << table;
  if (!CheckSqlName(full.Str(), routine)) return;
  tString q("CREATE UNIQUE INDEX ");
  // The index is made before the key so that DB2 adopts it for the primary key instead of building
  // one of its own without these options.
  q << table << "_PK ON " << table << "(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10";
  GetCreateIndexHint(q, table, "");
  Exec(q.Str(), routine);
  query = "ALTER TABLE ";
  query << full << " ADD PRIMARY KEY (R_E_C_N_O_)";
}

void tDB2Connection::GetCreateIndexHint(tString& query, const char*, const char*) {
  // Lets one index serve both directions, so reading backwards needs no second, descending index.
  query << " ALLOW REVERSE SCANS";
}

// Adds the primary key, then, for permanent tables with automatic record numbers, the sequence and
// the trigger that draws from it. Returns 0 on success, also when no sequence is needed.
msint16 tDB2Connection::AfterCreateTable(tTableDefinition* def) {
  const char* routine = "tDB2Connection::AfterCreateTable";
  const char* table = def->TableName();
  const bool temp = def->isTempTable();
  {
    tString pk;
    GetRecnoIndex(table, pk, temp);
    if (pk.Len() > 0) {
      tODBCStatement st(this);
      st.iBindType = Never_Bind;
      st.Execute(pk.Str(), "AfterCreateTable", true, false);
    }
  }
  if (!def->IsAutoRecno() || temp) return 0;
  if (!CheckSqlName((tString(table) << "_SEQ").Str(), routine)) return msint16(kCommandFailed);
  // Without the highest number the sequence would repeat numbers the table holds.
  const msint64 last = GetRecCount(table, false);
  // A negative answer stops the work before the drops below, so an existing sequence and trigger
  // stay in place.
  if (last < 0) return msint16(kCommandFailed);
  // Leftovers of an earlier table with this name would make the CREATE statements fail.
  DropRecnoSequence(table, routine);
  DropRecnoTrigger(table, routine);
  // A large record number needs a sequence of its width.
  tString q("CREATE SEQUENCE ");
  // If GetRecCount answers 1500 the sequence starts with 1501; for 0 it starts with 1.
  q << table << "_SEQ AS " << (def->IsLargeRecno() ? "BIGINT" : "INTEGER") << " START WITH "
    << DecimalText(last + 1) << " ORDER";
  if (!Exec(q.Str(), routine)) return msint16(kCommandFailed);
  q = "CREATE TRIGGER ";
  // The trigger names the sequence, so it is created second. It assigns the number on each insert
  // and replaces one the statement supplied; GetInsertedRecno reads it back through CURRVAL.
  q << table << "_BIR\nBEFORE INSERT ON " << table << "\nREFERENCING NEW AS NEWREC\n"
    << "FOR EACH ROW\nSET NEWREC.R_E_C_N_O_ = " << table << "_SEQ.NEXTVAL\n";
  return Exec(q.Str(), routine) ? 0 : msint16(kCommandFailed);
}

msboolean tDB2Connection::ClearTable(const char* table, msboolean isTemp) {
  const char* routine = "tDB2Connection::ClearTable";
  // A declared temporary table must be addressed through SESSION., or DB2 would look for a
  // permanent table in the user's schema.
  tString full = isTemp ? GetTempOwner() : owner;
  full << table;
  if (!CheckSqlName(full.Str(), routine)) return false;
  return Exec((tString("DELETE FROM ") << full).Str(), routine);
}

msboolean tDB2Connection::IsRecnoViolation(msint nativeError, const char*) {
  // DB2 reports this code for a duplicate in whichever unique index, so it does not yet prove that
  // the record number clashed; IsErrorOnRecno looks at the index.
  return nativeError == -803;
}

msboolean tDB2Connection::IsErrorOnRecno(tTableDefinition* def) {
  tString id;
  // The error text quotes the number of the violated index. Searching with the quotes keeps index
  // 1 from matching "12". The message must still be that of the failed insert.
  id.sprintf("\"%i\"", int(def->Db2RecnoIdx()));
  return sDbErrorMessage.Pos(id.Str()) >= 0;
}

msboolean tDB2Connection::RecnoAcceptNull(const char* table) {
  tString t(table ? table : "");
  // The catalogue holds ordinary names in upper case, and the bound comparison is exact.
  t.Upper();
  tAutoArray<tBindParam> p;
  p.Add(new tBindParam('C', t.Str(), t.Len()));
  p.Add(new tBindParam('C', sSchema.Str(), sSchema.Len()));
  tODBCStatement st(this);
  // A table or column that is not found counts as not accepting nulls, as does a failed query.
  bool ok = st.ExecuteWithParams("select nulls from sysibm.syscolumns  where tbname = ? and name "
                                 "= 'R_E_C_N_O_' and tbcreator = ?",
                                 p, "tDB2Connection::RecnoAcceptNull", true, false) &&
            st.Fetch() && strcasecmp(st.FieldAsString(0).Str(), "Y") == 0;
  st.Close();
  return ok;
}

// Both queries answer for the current session only, so this must run on the connection that made
// the insert, before it inserts another numbered row.
msint64 tDB2Connection::GetInsertedRecno(tStatement*, tTableDefinition* def) {
  const char* routine = "tDB2Connection::GetInsertedRecno";
  // For a definition with a master, the sequence carries the master's name.
  tString name(def->MasterName()[0] ? def->MasterName() : def->TableName());
  tString q;
  if (def->isTempTable() || def->IsIdentityRecno()) {
    q = "SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY";
  } else {
    if (!CheckSqlName(name.Str(), routine)) return -1;
    q = "SELECT ";
    q << name << "_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY";
  }
  msint64 recno = -1;
  {
    tODBCStatement st(this);
    if (st.Execute(q.Str(), routine, true, false) && st.Fetch())
      recno = msint64(st.FieldAsDouble(0));
    st.Close();
  }
  // Numbers begin at 1, so a lower value means that the query failed or no number was drawn. The
  // error is recorded and the value still returned.
  if (recno < 1) {
    tString t;
    t.sprintf(msTr("Failed to retrieve last inserted record number -- Unexpected value %s"),
              DecimalText(recno).Str());
    t << "\n" << q;
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  }
  return recno;
}

void tDB2Connection::ConvertDTOC(tString& query, const char* column) {
  // DIGITS pads an integer to ten places, so March is 0000000003 and its text from position 9 is
  // 03. The date 2024-03-05 thus becomes 20240305, and a null date becomes eight blanks.
  query << "coalesce(rtrim(char(year( " << column << " ))) || substr( digits (month( " << column
        << " )),9) ||  substr( digits (day( " << column << " )),9), '        ')";
}

void tDB2Connection::ConvertCTOD(tString& query, const char* value) {
  // Only a quoted eight-digit date becomes a date; anything else is no date.
  bool date = value && std::strlen(value) == 10 && value[0] == '\'' && value[9] == '\'';
  for (int i = 1; date && i < 9; ++i)
    if (value[i] < '0' || value[i] > '9') date = false;
  if (!date) {
    query << "NULL";
    return;
  }
  std::string v(value);
  // The later hyphen goes in first, so the earlier position stays valid: '20240305' becomes
  // '202403-05' and then '2024-03-05'.
  v.insert(7, 1, '-');
  v.insert(5, 1, '-');
  query << v.c_str();
}

msboolean tDB2Connection::GetTempSGDBTableName(tString& name) {
  // The name becomes part of statement texts: only an identifier passes.
  if (!IsSqlIdentifier(name.Str())) return false;
  // The caller's text is changed in place, so "sales" becomes "TMPSALES"; a refused name is left
  // untouched.
  name.Upper();
  name.Insert(0, "TMP");
  return true;
}
