// The table DDL of the Oracle driver: column types, column clauses and their
// defaults, the date-time expressions of the cursor, CREATE TABLE with its
// storage clauses, the record-number sequence and insert trigger, the stamp
// trigger, the statement after a new index, views with the INSTEAD OF
// triggers that spread a change over the joined tables, and temporary
// tables.
#include <strings.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/viewtext.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/drivers/oracle/oracletext.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

using velmorix::tString;
using namespace oratext;

namespace {
const char* kAfterCreate = "tOracleConnection::AfterCreateTable";
}  // namespace

// Runs one DDL text on a statement of its own, which is freed on return. Never_Bind is set before
// Execute because the trigger bodies sent through here contain :new., which is part of the PL/SQL
// text and not a bind variable.
msboolean tOracleConnection::Ddl(const char* query, const char* routine, msboolean log) {
  std::unique_ptr<tStatement> st(GetNewStatement());
  st->iBindType = Never_Bind;
  return st->Execute(query, routine, log, false);
}

// ---- column types and clauses ----------------------------------------------

void tOracleConnection::GetFieldType(tString& query, char type, msint len, msint,
                                     tString& typedb) {
  // query receives the full type, typedb the bare type name without the length: with sStringType
  // "CHAR", a 'C' field of length 10 adds CHAR(10) to query and sets typedb to CHAR. Numeric types
  // drop their length and decimals, so a plain NUMBER holds them all.
  switch (type) {
    case 'A': case 'C':
      query << sStringType << "(" << Num(len) << ")";
      typedb = sStringType;
      return;
    case 'D': case 'L':
      query << DefaultCharType() << "(" << Num(len) << ")";
      typedb = DefaultCharType();
      return;
    case 'B': case 'F': case 'N': case 'P': case 'R': case 'Z':
      query << "NUMBER";
      typedb = "NUMBER";
      return;
    case 'J':
      query << "TIMESTAMP";
      typedb = "TIMESTAMP";
      return;
    case 'M': {
      // A memo of length 11 is a CLOB whatever the connection's memo setting; any other length
      // takes ORAMemoType().
      const char* memo = len == 11 ? "CLOB" : ORAMemoType();
      query << memo;
      typedb = memo;
      return;
    }
    // An unknown type is reported but does not stop the caller: query gets no type and typedb
    // keeps its former value.
    default:
      msprintf(msTr("[tOracleConnection::GetFieldType] UNKNOWN FIELD TYPE %c\n"), type);
  }
}

// Text defaults hold at least one blank because Oracle treats '' as NULL, which a NOT NULL column
// would refuse. With bUseRTrim one blank is enough; otherwise the default fills the column, so a
// length of 5 gives five blanks. Types 'M' and 'J' get no default.
void tOracleConnection::GetFieldDefValue(tString& query, char type, msint len) {
  switch (type) {
    case 'B': case 'F': case 'N': case 'P': case 'R': case 'Z':
      query << " DEFAULT 0.0";
      break;
    case 'A': case 'C': case 'D':
      query << " DEFAULT '" << Blanks(bUseRTrim ? 1 : len) << "'";
      break;
    case 'L':
      query << " DEFAULT 'F'";
      break;
    default:
      break;
  }
}

// Writes one column clause as name, type, default and null rule. The uuid tests on the name come
// before the type letter, so such a column becomes RAW(16) whatever its declared type and length.
void tOracleConnection::GetCreateField(tString& query, const char* /*table*/, const char* name,
                                       char type, msint len, msint dec, tString& typedb,
                                       msboolean inAlterTable, msboolean tempTable) {
  query << name << " ";
  const bool uuid = isUUIDField(name), uuidNc = isUUIDField_NC(name);
  if (uuid || uuidNc) {
    query << "RAW(16)";
    typedb = "RAW";
  } else {
    GetFieldType(query, type, len, dec, typedb);
  }
  // The first matching test below decides the null rule and the kind of default, so the order
  // matters: a memo is nullable whatever its name, and the name tests come before the test for
  // type 'J'.
  bool nullable = false, time = false, uuidDefault = false, newUuidDefault = false;
  if (type == 'M') {
    nullable = true;
  } else if (SameName(name, "S_T_A_M_P_") || SameName(name, "I_N_S_D_T_")) {
    nullable = time = true;
  } else if (uuid) {
    nullable = uuidDefault = true;
  } else if (uuidNc) {
    nullable = true;
  } else if (isNewUUIDFieldPK(name)) {
    newUuidDefault = true;
  } else if (isNewUUIDFieldFK(name)) {
  } else if (type == 'J') {
    nullable = true;
  } else {
    // Ordinary columns follow the connection's setting, or are nullable in a temporary table.
    // Control columns stay NOT NULL in both cases.
    nullable = (bFieldsAcceptNull || tempTable) && !IsControlColumn(name);
  }
  // This test comes first, so in a temporary table a nullable stamp or uuid column gets the plain
  // default of its type letter instead of the time or SYS_GUID() expression further down.
  if (nullable && tempTable) {
    GetFieldDefValue(query, type, len);
    query << " NULL";
  } else if (newUuidDefault && !inAlterTable) {
    // SYS_GUID() returns 16 raw bytes, which SUBSTR sees as 32 hexadecimal characters; the first
    // 16 become the key. In ALTER TABLE this test fails and the column falls through to the NOT
    // NULL branch with its type's default.
    query << " DEFAULT SUBSTR(SYS_GUID(),1,16) ";
  } else if (!nullable) {
    // The default has to precede NOT NULL in Oracle's syntax. It also matters for ALTER TABLE,
    // since Oracle adds a NOT NULL column to a table with rows only if a default can fill them.
    GetFieldDefValue(query, type, len);
    query << " NOT NULL";
  } else if (time) {
    query << " DEFAULT SYS_EXTRACT_UTC(SYSTIMESTAMP) ";
  } else if (uuidDefault && !inAlterTable) {
    // In ALTER TABLE the column is added without a default and stays nullable, so rows already
    // there hold NULL in it.
    query << " DEFAULT SYS_GUID() ";
  }
}

// Used for CREATE TABLE, hence inAlterTable is false. The type chosen by GetCreateField is stored
// back into the field, so the definition knows the database type of its column.
msboolean tOracleConnection::GetCreateColumn(tString& query, tField* field, tTableDefinition* def) {
  tString typedb;
  GetCreateField(query, def->TableName(), field->Name(), field->Type(), field->Len(), field->Dec(),
                 typedb, false, def->isTempTable());
  field->SetDBType(typedb.Str());
  return true;
}

void tOracleConnection::ConvertDTOC(tString& query, const char* field) {
  // The cast pads a shorter value to eight characters and NVL turns NULL into eight blanks, so the
  // expression yields eight characters in either case.
  query << " NVL( CAST ( " << field << " AS CHAR(8) ) , '        ' ) ";
}

void tOracleConnection::ConvertCTOD(tString& query, const char* value) {
  // Null, empty, the word NULL and any value that starts with a blank become NULL, so a blank date
  // of eight spaces is stored as NULL. Anything else is copied as it stands; the caller must pass
  // a complete SQL expression.
  if (!value || !*value || *value == ' ' || strcmp(value, "NULL") == 0) {
    query << "NULL";
    return;
  }
  query << value;
}

// ---- CREATE TABLE -----------------------------------------------------------

void tOracleConnection::GetCreateTableTail(tTableDefinition* def, tString& query) {
  // Oracle empties a global temporary table at commit unless told otherwise. The storage clauses
  // below are left out for such a table.
  if (def->isTempTable()) {
    query << " ON COMMIT PRESERVE ROWS";
    return;
  }
  // The large-object clause names the memo columns; secure files take it
  // always, basic files only where the large objects have a tablespace.
  const bool secure = ReadIni(kOraUseSecureFiles);
  const bool basic = !secure && lob_space.Len() > 0;
  tString lob;
  for (int i = 0; (secure || basic) && i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (f->Type() != 'M') continue;
    // The first memo opens the clause and later ones add a comma: M1 and M2 give " LOB(M1, M2". An
    // empty lob afterwards means that there is no memo column or that neither storage form
    // applies.
    lob << (lob.Len() ? ", " : " LOB(") << f->Name();
  }
  GetPartKey(def->TableName(), query);
  // Values outside 1 to 5 add no compression clause.
  switch (iOraUseCompression) {
    case 1: query << " COMPRESS "; break;
    case 2: query << " COMPRESS FOR DIRECT_LOAD OPERATIONS"; break;
    case 3: query << " COMPRESS FOR ALL OPERATIONS"; break;
    case 4: query << " COMPRESS BASIC"; break;
    case 5: query << " COMPRESS FOR OLTP"; break;
    default: break;
  }
  if (table_space.Len() > 0) query << " TABLESPACE " << table_space;
  if (lob.Len() == 0) return;
  lob << (secure ? ") STORE AS SECUREFILE" : ") STORE AS BASICFILE");
  // The large objects go to their own tablespace, or else to the table's. The second case arises
  // only with secure files, because basic files reach this point only when lob_space is set. With
  // neither name, the clause ends after SECUREFILE.
  if (lob_space.Len() > 0)
    lob << " (TABLESPACE " << lob_space << ")";
  else if (table_space.Len() > 0)
    lob << " (TABLESPACE " << table_space << ")";
  query << lob;
}

// Adds what the table needs beyond CREATE TABLE: sequence and insert trigger for automatic record
// numbers, then the stamp trigger with its index, then the uuid indexes. Returns 0 or
// kCommandFailed. A failure on the way leaves the objects already created in place.
msint16 tOracleConnection::AfterCreateTable(tTableDefinition* def) {
  const char* table = def->TableName();
  if (!CheckSqlName(table, kAfterCreate)) return msint16(kCommandFailed);
  const bool temp = def->isTempTable();
  if (def->IsAutoRecno()) {
    // The sequence must start above the records already present: a result of 120 gives START WITH
    // 121, and a negative one counts as 0 and gives 1. The old sequence is dropped after this is
    // read, since CREATE SEQUENCE fails on an existing name.
    const msint64 last = GetRecCount(table, temp);
    DropRecnoSequence(table, kAfterCreate);
    tString seq("CREATE SEQUENCE ");
    seq << table << "_SEQ" << " START WITH " << Num((last < 0 ? 0 : last) + 1);
    if (!Ddl(seq.Str(), kAfterCreate)) return msint16(kCommandFailed);
    DropRecnoTrigger(table, kAfterCreate);
    // The stamp trigger is dropped here as well; the block further down may create it again, if
    // the table uses row stamps, is not temporary and has a record number.
    DropStampTrigger(table, kAfterCreate);
    // The trigger overwrites R_E_C_N_O_ on each insert, so a number supplied by the caller is
    // lost. The INSERT trigger of the views relies on this and reads the number back from the
    // sequence.
    tString tr("CREATE OR REPLACE TRIGGER ");
    tr << table << "_BIR\n"
       << "BEFORE INSERT ON " << table << "\n"
       << "FOR EACH ROW\n"
       << "BEGIN\n"
       << "    SELECT " << table << "_SEQ" << ".NEXTVAL\n"
       << "    INTO :new.R_E_C_N_O_\n"
       << "    FROM dual;\n"
       << "END;\n";
    if (!Ddl(tr.Str(), kAfterCreate)) return msint16(kCommandFailed);
  }
  bool ok = true;
  if (def->IsUseRowStamp() && !temp && def->RecnoPos() >= 0) {
    ok = CreateStampTrigger(table) == 0;
    if (ok) {
      tString idx;
      GetStampIndex(table, idx);
      tString st(table);
      st << "_ST";
      // The index is created only where CanOpen does not find it under the table's name plus _ST,
      // so repeating the call does not create it twice.
      if (idx.Len() > 0 && !CanOpen(table, st.Str())) ok = Ddl(idx.Str(), kAfterCreate);
    }
  }
  if (ok && !temp) {
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      tString idx;
      if (f->IsUUIDType())
        GetUUIDIndex(table, f->Name(), idx);
      else if (f->IsNewUUIDType())
        GetUUID64Index(table, f->Name(), idx);
      // Unlike the stamp index, the outcome of a uuid index does not enter the result: the method
      // can return 0 although one of them was not created.
      if (idx.Len() > 0) Ddl(idx.Str(), kAfterCreate);
    }
  }
  return ok ? 0 : msint16(kCommandFailed);
}

// Creates the trigger that renews S_T_A_M_P_ on update. When canCreateStampTrigger() is off, the
// method reports success without creating it, so AfterCreateTable still goes on to the stamp
// index.
msint16 tOracleConnection::CreateStampTrigger(const char* table) {
  if (!canCreateStampTrigger()) {
    msprintf(msTr("[DEBUG] [tOracleConnection::CreateStampTrigger] canCreateStampTrigger is OFF - "
                  "STAMP Trigger for %s not created now...\n"),
             table);
    return 0;
  }
  if (!CheckSqlName(table, kAfterCreate)) return msint16(kCommandFailed);
  // The trigger runs before the update because :new can be assigned only then. It uses the same
  // UTC expression as the column default in GetCreateField, so inserted and updated rows carry
  // comparable stamps.
  tString tr("CREATE OR REPLACE TRIGGER ");
  tr << table << "_STAMP\n"
     << "BEFORE UPDATE ON " << table << "\n"
     << "FOR EACH ROW\n"
     << "BEGIN\n"
     << "    SELECT SYS_EXTRACT_UTC(SYSTIMESTAMP) \n"
     << "    INTO :new.S_T_A_M_P_\n"
     << "    FROM dual;\n"
     << "END;\n";
  tr.Upper();
  return Ddl(tr.Str(), kAfterCreate) ? 0 : msint16(kCommandFailed);
}

// A setting for this index wins over the general one. The setting is looked up by the logical
// name, while the statement uses the database name when there is one. With no clause query stays
// untouched, which AfterCreateIndex takes as nothing to do.
void tOracleConnection::GetAfterCreateIndex(tString& query, const char* index, const char* dbIndex) {
  tString clause = ReadIni(tDBSettingOf(kOraAfterCreateIndexOf, index));
  if (clause.Len() == 0) clause = ReadIni(kOraAfterCreateIndex);
  if (clause.Len() == 0) return;
  query = "ALTER INDEX ";
  query << (dbIndex && *dbIndex ? dbIndex : index) << " " << clause;
}

// The effective name is checked before it is pasted into the ALTER INDEX text. Having no clause
// configured counts as success.
msboolean tOracleConnection::AfterCreateIndex(const char* index, const char* dbIndex) {
  const char* routine = "tOracleConnection::AfterCreateIndex";
  const char* name = dbIndex && *dbIndex ? dbIndex : index;
  if (!CheckSqlName(name, routine)) return false;
  tString q;
  GetAfterCreateIndex(q, index, name);
  if (q.Len() == 0) return true;
  return Ddl(q.Str(), routine);
}

// ---- views -------------------------------------------------------------------

msboolean tOracleConnection::GetCreateView(tStringList& queries, const char* master,
                                           const char* view, tArray<tField>& fields,
                                           tTableDefinition* masterDef, tStringList& tables,
                                           tStringList& fieldnames, tStringList& joinTables) {
  // fields, tables and fieldnames run in parallel: entry i gives the view's column name, its
  // source table and its source column. Entry 0 of joinTables is taken to be the master, so the
  // join loop starts at 1.
  const tString owner = GetOwner();
  const msint viewType = GetViewType();
  tString q("CREATE VIEW ");
  q << owner << view << " (";
  for (int i = 0; i < fields.Count(); ++i) q << (i ? "," : "") << fields.Get(i)->Name();
  const char* control[] = {"D_E_L_E_T_", "R_E_C_D_E_L_", "R_E_C_N_O_"};
  // The same flags steer the view's column list and its SELECT list, which must match in number
  // and order.
  const bool has[] = {masterDef->DeletePos() >= 0, masterDef->RecDelPos() >= 0,
                      masterDef->RecnoPos() >= 0};
  for (int c = 0; c < 3; ++c)
    if (has[c]) q << "," << control[c];
  q << ")\n  AS ( SELECT \n";
  for (int i = 0; i < fields.Count(); ++i) {
    const char* table = tables.GetString(i);
    const char* column = fieldnames.GetString(i);
    if (i) q << ",\n";
    tString def;
    fields.Get(i)->GetDefaultExpr(def);
    // In a left join a missing partner row yields NULL, so the columns of joined tables fall back
    // to their field default. The master's own columns and inner joins need no such fallback.
    if (!SameName(table, master) && def.Len() && viewType == 0)
      q << "  COALESCE(" << table << "." << column << "," << def << ")";
    else
      q << "  " << table << "." << column;
  }
  for (int c = 0; c < 3; ++c)
    if (has[c]) q << ",\n  " << master << "." << control[c];
  q << "\n  FROM " << owner << master << "\n";
  // The tables are tied together by equal record numbers, which the triggers below maintain. View
  // type 0 keeps master rows without a partner; type 1 drops them.
  for (int k = 1; k < joinTables.GetCount(); ++k) {
    const char* t = joinTables.GetString(k);
    if (k > 1) q << "\n";
    q << (viewType == 0 ? "  LEFT OUTER JOIN " : viewType == 1 ? "  INNER JOIN " : "") << t
      << " ON " << master << ".R_E_C_N_O_" << " = " << t << ".R_E_C_N_O_";
  }
  q << " )\n";
  // The view goes into the list ahead of its triggers, since they can be created only once it
  // exists. A trigger builder returning false has merely added no trigger, so its result is not
  // checked.
  queries.AddString(q.Str());
  GetCreateViewTriggerINS(queries, master, view, fields, masterDef, tables, fieldnames, joinTables);
  GetCreateViewTriggerUPD(queries, master, view, fields, masterDef, tables, fieldnames, joinTables);
  GetCreateViewTriggerDEL(queries, master, view, fields, masterDef, tables, fieldnames, joinTables);
  return true;
}

msboolean tOracleConnection::GetCreateViewTriggerINS(tStringList& queries, const char* master,
                                                     const char* view, tArray<tField>& fields,
                                                     tTableDefinition* masterDef,
                                                     tStringList& tables, tStringList& fieldnames,
                                                     tStringList& joinTables) {
  const bool autoRecno = masterDef->IsAutoRecno();
  // With one table and no automatic record number, no trigger is written and an insert into the
  // view is left to Oracle itself.
  if (!autoRecno && joinTables.GetCount() <= 1) return false;
  tString t("CREATE TRIGGER ");
  t << view << "_INS " << "INSTEAD OF INSERT ON " << view << "\n"
    << "REFERENCING NEW AS N\n" << "FOR EACH ROW\n";
  if (autoRecno) t << "DECLARE\n" << "   nRecno number;\n";
  t << "BEGIN\n";
  for (int k = 0; k < joinTables.GetCount(); ++k) {
    const char* table = joinTables.GetString(k);
    const bool isMaster = k == 0;
    tString cols, vals;
    ViewInsertLists(table, fields, tables, fieldnames, ":N.", cols, vals);
    // Each joined row must carry the master's record number or the view's join will not find it.
    // It comes from nRecno when the sequence numbers the master, otherwise from the inserted row,
    // with 0 in place of NULL.
    if (!isMaster) {
      cols << ",R_E_C_N_O_";
      vals << (autoRecno ? ",\n    nRecno" : ",\n    COALESCE(:N.R_E_C_N_O_ ,0)");
    } else {
      if (masterDef->DeletePos() >= 0) {
        cols << ",D_E_L_E_T_";
        vals << ",\n    COALESCE(:N.D_E_L_E_T_ ,' ')";
      }
      if (masterDef->RecDelPos() >= 0) {
        cols << ",R_E_C_D_E_L_";
        vals << ",\n    COALESCE(:N.R_E_C_D_E_L_ ,0)";
      }
      // With automatic numbers the column is left out here, because the master's own insert
      // trigger fills it.
      if (!autoRecno) {
        cols << ",R_E_C_N_O_";
        vals << ",\n    :N.R_E_C_N_O_";
      }
    }
    t << "  INSERT INTO " << table << " ( " << cols << " )\n"
      << "  VALUES ( " << vals << ");\n";
    // This has to stand between the master's insert and the joined ones: CURRVAL is defined only
    // after NEXTVAL has run in the session. It returns that session's own number, so inserts by
    // others do not disturb it.
    if (isMaster && autoRecno) t << "SELECT " << master << "_SEQ.CURRVAL INTO nRecno FROM dual;\n";
  }
  t << "END;\n";
  t.Upper();
  queries.AddString(t.Str());
  return true;
}

msboolean tOracleConnection::GetCreateViewTriggerUPD(tStringList& queries, const char* master,
                                                     const char* view, tArray<tField>& fields,
                                                     tTableDefinition* masterDef,
                                                     tStringList& tables, tStringList& fieldnames,
                                                     tStringList& joinTables) {
  if (!masterDef->IsAutoRecno() && joinTables.GetCount() <= 1) return false;
  tString t("CREATE TRIGGER ");
  t << view << "_UPD " << "INSTEAD OF UPDATE ON " << view << "\n"
    << "REFERENCING NEW AS N\n" << "FOR EACH ROW\n" << "BEGIN\n";
  t << "  UPDATE " << master << " SET\n";
  bool first = true;
  // Only fields whose source is the master are set here; those of the joined tables follow in
  // statements of their own.
  for (int i : ViewFieldsOf(master, tables)) {
    const char* column = fieldnames.GetString(i);
    if (!first) t << ",\n";
    first = false;
    t << "   " << column << " = :N." << column;
  }
  if (masterDef->DeletePos() >= 0) t << ",\n   D_E_L_E_T_ = :N.D_E_L_E_T_";
  if (masterDef->RecDelPos() >= 0) t << ",\n   R_E_C_D_E_L_ = :N.R_E_C_D_E_L_";
  t << " WHERE " << master << ".R_E_C_N_O_ = :N.R_E_C_N_O_;\n";
  for (int k = 1; k < joinTables.GetCount(); ++k) {
    const char* table = joinTables.GetString(k);
    tString pairs, names, values;
    for (int i : ViewFieldsOf(table, tables)) {
      const char* v = fields.Get(i)->Name();
      if (pairs.Len()) {
        pairs << ",";
        names << ",";
        values << ",";
      }
      pairs << v << " = :N." << v;
      names << v;
      values << ":N." << v;
    }
    // A left join can show a master row that has no partner row yet. The UPDATE then touches no
    // row, SQL%ROWCOUNT is 0, and the INSERT creates the partner under the same record number.
    t << "\n" << "   UPDATE " << table << " SET " << pairs << "\n"
      << "   WHERE " << table << ".R_E_C_N_O_ = :N.R_E_C_N_O_;\n"
      << "   IF SQL%ROWCOUNT < 1 THEN\n"
      << "     INSERT INTO " << table << " ( " << names << ",R_E_C_N_O_ )\n"
      << "     VALUES ( " << values << ",:N.R_E_C_N_O_ );\n"
      << "   END IF;\n";
  }
  t << "END;\n";
  t.Upper();
  queries.AddString(t.Str());
  return true;
}

msboolean tOracleConnection::GetCreateViewTriggerDEL(tStringList& queries, const char* /*master*/,
                                                     const char* view, tArray<tField>& /*fields*/,
                                                     tTableDefinition* masterDef,
                                                     tStringList& /*tables*/,
                                                     tStringList& /*fieldnames*/,
                                                     tStringList& joinTables) {
  if (!masterDef->IsAutoRecno() && joinTables.GetCount() <= 1) return false;
  tString t("CREATE TRIGGER ");
  t << view << "_DEL " << "INSTEAD OF DELETE ON " << view << "\n"
    << "REFERENCING OLD AS O\n" << "FOR EACH ROW\n" << "BEGIN\n";
  // Starts at 0, so the master's row goes too, followed by the joined rows. They are found through
  // the old record number because :NEW is NULL in a delete.
  for (int k = 0; k < joinTables.GetCount(); ++k)
    t << "  DELETE FROM " << joinTables.GetString(k) << " WHERE R_E_C_N_O_ = :O.R_E_C_N_O_;\n";
  t << "END;\n";
  queries.AddString(t.Str());
  return true;
}

// ---- temporary tables ---------------------------------------------------------

msboolean tOracleConnection::DropTempTable(const char* table, const char* routine) {
  // Oracle refuses to drop a global temporary table while a session still holds rows in it, and ON
  // COMMIT PRESERVE ROWS keeps them past a commit, so the table is cleared first. Inside a
  // transaction this step is skipped.
  if (!InTransaction()) ClearTable(table, true);
  return tDBConnection::DropTempTable(table, routine);
}
