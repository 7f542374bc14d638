// The table DDL of the PostgreSQL driver: column types and defaults, CREATE
// TABLE, stamp trigger and its function, index statements, temporary names,
// emptying a table and the record number just inserted.
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"

using velmorix::tString;

// Writes the SQL text that describes columns, tables and indexes, and runs the statements that
// have to follow a CREATE TABLE. For a column, GetCreateColumn either writes a serial type itself
// or hands over to GetCreateField, which settles type, nullability and default. Once the table
// exists, AfterCreateTable adds the stamp trigger and the stamp and UUID indexes, treating an
// empty index text as nothing to run. ClearTable and GetInsertedRecno depend on the sequence that
// a serial record number brings with it.
msboolean tPostgresConnection::BinaryMemo() { return bMemoAsByte; }

void tPostgresConnection::GetFieldDefValue(tString& query, char type, msint len) {
  AppendDefaultClause(query, type, len, bUseRTrim, "tPostgresConnection::GetFieldDefValue");
}

// The first matching test decides the column's kind, so a memo is nullable whatever its name, and
// a stamp or UUID name wins over the general null setting. The flags set here then select one null
// and default clause further down. typeName receives the type that was written, for the caller to
// store in the field.
void tPostgresConnection::GetCreateField(tString& query, const char* name, char type, msint len,
                                         msint dec, msboolean isTempTable, tString& typeName,
                                         msboolean largeRecno, msboolean inAlterTable) {
  bool nullable = false, stamp = false, uuid = false, newUuid = false, generated = false;
  if (type == 'M') {
    nullable = true;
  } else if (SameName(name, "S_T_A_M_P_") || SameName(name, "I_N_S_D_T_")) {
    nullable = stamp = true;
  } else if (isUUIDField(name)) {
    nullable = uuid = generated = true;
  } else if (isUUIDField_NC(name)) {
    nullable = uuid = true;
  } else if (isNewUUIDFieldPK(name)) {
    newUuid = generated = true;
  } else if (isNewUUIDFieldFK(name)) {
    newUuid = true;
  } else if (type == 'J') {
    // Control columns stay not null even when the connection or a temporary table allows nulls
    // elsewhere.
    nullable = true;
  } else if ((bFieldsAcceptNull || isTempTable) && !IsControlColumn(name)) {
    nullable = true;
  }
  query << name << " ";
  if (uuid) {
    query << "uuid";
    typeName = "uuid";
  } else {
    GetFieldType(query, type, len, dec, typeName, largeRecno);
  }
  // This test comes before the stamp and uuid ones, so on a temporary table those columns get the
  // plain default of their type instead of now() or a generated value.
  if (nullable && isTempTable) {
    query << " null ";
    GetFieldDefValue(query, type, len);
  } else if (newUuid) {
    query << " not null ";
    // A UUID text has 36 characters; without its four hyphens 32 remain, and the first 16 are kept
    // in upper case. A foreign key column gets blanks instead, since a generated value would refer
    // to no row.
    if (generated)
      query << " default upper(left(replace(gen_random_uuid()::bpchar,'-',''),16)) ";
    else
      query << " default '                ' ";
  } else if (!nullable) {
    query << " not null ";
    GetFieldDefValue(query, type, len);
  } else if (stamp) {
    // A nullable column that matches neither this test nor the next gets no clause at all, which
    // PostgreSQL takes as nullable with a null default.
    query << " default timezone('utc', now()) ";
  } else if (uuid && generated && !inAlterTable) {
    query << " default uuid_generate_v4() ";
  }
}

msboolean tPostgresConnection::GetCreateColumn(tString& query, tField* f, tTableDefinition* def) {
  const bool temp = def->isTempTable();
  const bool large = def->IsLargeRecno();
  // Both the type and the name must match before the database numbers the rows. A serial column is
  // not null and draws its default from its own sequence, so GetCreateField is skipped and no
  // default is written.
  if (f->Type() == 'R' && SameName(f->Name(), "R_E_C_N_O_") &&
      (fDBUnified == eDBUnifiedEnabled || isUseAutoRecno() || def->IsAutoRecno() || temp)) {
    query << f->Name() << (large ? " bigserial" : " serial");
    f->SetDBType(large ? "bigserial" : "serial");
    return true;
  }
  tString typeName;
  GetCreateField(query, f->Name(), f->Type(), f->Len(), f->Dec(), temp, typeName, large, false);
  f->SetDBType(typeName.Str());
  return true;
}

// PostgreSQL's grammar wants TABLESPACE after the ON COMMIT clause, so it is appended last.
void tPostgresConnection::GetCreateTableTail(tTableDefinition* def, tString& query) {
  if (def->isTempTable())
    query << " ON COMMIT PRESERVE ROWS";
  else
    GetPartKey(def->TableName(), query);
  if (table_space.Len() > 0) query << " TABLESPACE " << table_space;
}

// Returns 0 or kCommandFailed. A stamp trigger or stamp index that fails is reported, and the UUID
// indexes are then not tried.
msint16 tPostgresConnection::AfterCreateTable(tTableDefinition* def) {
  const char* routine = "tPostgresConnection::AfterCreateTable";
  // A memo made as text is one of length 11, as the catalogue describes it
  // and as its writes must bind it; the new definition says so too.
  if (!bMemoAsByte)
    for (int i = 0; i < def->FieldCount(); ++i)
      if (def->GetField(i)->Type() == 'M') def->GetField(i)->SetLen(11);
  msint16 result = 0;
  bool temp = def->isTempTable();
  // The row stamp is set up only for a permanent table that has a record number column.
  if (def->IsUseRowStamp() && !temp && def->RecnoPos() >= 0) {
    result = CreateStampTrigger(def->TableName());
    if (result == 0) {
      tString idx;
      GetStampIndex(def->TableName(), idx);
      if (idx.Len() > 0 && !Exec(idx.Str(), routine)) result = kCommandFailed;
    }
  }
  if (result != 0 || temp) return result;
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (!f->IsUUIDType() && !f->IsNewUUIDType()) continue;
    tString idx;
    GetUUIDIndex(def->TableName(), f->Name(), idx);
    // The outcome is not passed on: a UUID index that cannot be made leaves the result at 0.
    if (idx.Len() > 0) Exec(idx.Str(), routine);
  }
  return result;
}

// For a table SA1010 this makes the function sa1010_fn_stamp and the trigger sa1010_stamp.
// Creation switched off counts as success, so AfterCreateTable still goes on to the stamp index.
msint16 tPostgresConnection::CreateStampTrigger(const char* table) {
  const char* routine = "tPostgresConnection::CreateStampTrigger";
  if (!canCreateStampTrigger()) {
    msprintf(msTr("[DEBUG] [tPostgresConnection::CreateStampTrigger] canCreateStampTrigger is OFF "
                  "- STAMP Trigger for %s not created now...\n"),
             table);
    return 0;
  }
  // The name goes into DDL and into the body of a plpgsql function.
  if (!CheckSqlName(table, routine)) return msint16(kCommandFailed);
  tString trigger(table), function(table);
  trigger << "_STAMP";
  function << "_FN_STAMP";
  // The text is taken by value, so lowering it leaves the caller's string alone.
  auto run = [&](tString q, msboolean log) {
    q.Lower();
    tPostgresStmt st(this);
    st.iBindType = Never_Bind;
    return st.Execute(q.Str(), routine, log, false);
  };
  // CREATE TRIGGER fails when the name is already taken on the table, so an earlier trigger goes
  // first. The function needs no such step because it is made with OR REPLACE.
  if (isTrigger(trigger.Str())) {
    tString q;
    q.sprintf("DROP TRIGGER %s ON %s", trigger.Str(), table);
    run(q, true);
  }
  tString fn("CREATE OR REPLACE FUNCTION ");
  fn << function
     << "() RETURNS trigger AS $$\nBEGIN\n   NEW.S_T_A_M_P_ = timezone('utc', now());    RETURN "
        "NEW;\nEND;\n$$ LANGUAGE plpgsql;";
  // The function has to exist before a trigger can name it.
  if (!run(fn, true)) return msint16(kCommandFailed);
  tString tr("CREATE TRIGGER ");
  // The trigger must fire BEFORE the update, because a change to NEW is stored only then. Inserted
  // rows are not covered here; they take their stamp from the column default.
  tr << trigger << " \n   BEFORE UPDATE ON " << table << "\n   FOR EACH ROW\n   EXECUTE PROCEDURE "
     << function << "();\n";
  return run(tr, true) ? 0 : msint16(kCommandFailed);
}

msboolean tPostgresConnection::DropStampTrigger(const char* table, const char* routine) {
  if (!CheckSqlName(table, routine)) return false;
  // The trigger goes first, since PostgreSQL refuses to drop a function that a trigger still uses.
  if (!tDBConnection::DropStampTrigger(table, routine)) return false;
  tString function(table);
  function << "_FN_STAMP";
  // A function that is already gone counts as success.
  if (!isFunction(function.Str())) return true;
  tString q("DROP FUNCTION ");
  q << GetOwner() << function << "()";
  q.Lower();
  std::unique_ptr<tStatement> st(GetNewStatement());
  return st->Execute(q.Str(), routine, true, false);
}

namespace {
// The keyword in how carries its own blanks on both sides, as it is joined directly between the
// two names. Both names are checked because they enter the statement as plain text.
msboolean SwitchTrigger(tPostgresConnection* c, const char* table, const char* trigger,
                        const char* how, const char* routine) {
  if (!c->CheckSqlName(table, routine) || !c->CheckSqlName(trigger, routine)) return false;
  tString q("ALTER TABLE ");
  q << table << how << trigger;
  std::unique_ptr<tStatement> st(c->GetNewStatement());
  return st->Execute(q.Str(), routine, true, false);
}
}  // namespace

msboolean tPostgresConnection::EnableTrigger(const char* table, const char* trigger,
                                             const char* routine) {
  return SwitchTrigger(this, table, trigger, " ENABLE TRIGGER ", routine);
}

msboolean tPostgresConnection::DisableTrigger(const char* table, const char* trigger,
                                              const char* routine) {
  return SwitchTrigger(this, table, trigger, " DISABLE TRIGGER ", routine);
}

// Leaves query empty when no primary key statement is to be run, which is also the outcome for a
// name that fails the check.
void tPostgresConnection::GetRecnoIndex(const char* table, tString& query, msboolean isTemp) {
  query = "";
  if (fDBUnified != eDBUnifiedDisabled || isUseAutoRecno() || isTemp) return;
  if (!CheckSqlName(table, "tPostgresConnection::GetRecnoIndex")) return;
  query << "ALTER TABLE " << table << " ADD PRIMARY KEY (R_E_C_N_O_)";
}

void tPostgresConnection::GetStampIndex(const char* table, tString& query) {
  StampIndexText(*this, table, query, "tPostgresConnection::GetStampIndex");
}

void tPostgresConnection::GetUUIDIndex(const char* table, const char* column, tString& query) {
  UUIDIndexText(*this, table, column, "", "", query, "tPostgresConnection::GetUUIDIndex");
}

void tPostgresConnection::GetCreateIndexHint(tString& query, const char*, const char* index) {
  GetPartIndex(index, query);
  if (index_space.Len() > 0) query << " TABLESPACE " << index_space;
}

msboolean tPostgresConnection::ClearTable(const char* table, msboolean) {
  const char* routine = "tPostgresConnection::ClearTable";
  tString name = GetOwner();
  name << table;
  if (!CheckSqlName(name.Str(), routine)) return false;
  tTableDefinition* def = GetCacheTableDef(table, sDbEnvironment.Str(), true);
  // Copies handed out without a definition owner are the caller's.
  bool autoRecno = def && def->IsAutoRecno();
  if (def && !pDefOwner) delete def;
  tString q("DELETE FROM ");
  q << name;
  if (!Exec(q.Str(), routine)) return false;
  if (!autoRecno) return true;
  // DELETE does not touch the sequence, so numbering would go on from the old value without this.
  // The name follows PostgreSQL's table_column_seq pattern; the column's own trailing underscore
  // makes it double, as in sa1010_r_e_c_n_o__seq.
  q = "ALTER SEQUENCE ";
  q << name << "_r_e_c_n_o__seq RESTART WITH 1";
  return Exec(q.Str(), routine);
}

// currval answers for the current session only, so this must run on the connection that did the
// insert, after it. A view has no serial column of its own, so its master table is asked when one
// is named.
msint64 tPostgresConnection::GetInsertedRecno(tStatement*, tTableDefinition* def) {
  const char* routine = "tPostgresConnection::GetInsertedRecno";
  const char* name = def->isView() && def->MasterName()[0] ? def->MasterName() : def->TableName();
  tString q("SELECT currval(pg_get_serial_sequence(");
  q << SqlQuote(name) << ", 'R_E_C_N_O_'))";
  // pg_get_serial_sequence takes the column name literally, without folding its case, so the
  // quoted text must be lower case too.
  q.Lower();
  msint64 recno = -1;
  tString value;
  {
    tPostgresStmt st(this);
    if (st.Execute(q.Str(), routine, true, false) && st.Fetch()) {
      value = st.FieldAsString(0);
      recno = msint64(st.FieldAsDouble(0));
    }
  }
  // A failed query leaves -1 here. The error is recorded and the value is still returned, so
  // callers must treat anything below 1 as failure.
  if (recno < 1) {
    tString t;
    t.sprintf(msTr("Failed to retrieve last inserted record number -- Unexpected value %s\n"),
              value.Len() ? value.Str() : "-1");
    t << q;
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  }
  return recno;
}

// SQLSTATE 23505 is PostgreSQL's unique violation, whichever unique index raised it.
msboolean tPostgresConnection::IsRecnoViolation(msint nativeError, const char* sqlState) {
  if (nativeError == -10102) return true;
  return sqlState && std::strcmp(sqlState, "23505") == 0;
}

// A date of 5 March 2024 becomes '20240305', and a null date becomes eight blanks, so the result
// is never null.
void tPostgresConnection::ConvertDTOC(tString& query, const char* column) {
  query << "cast( coalesce( to_char( " << column << " , 'YYYYMMDD' ), '        ' ) as char(8) )";
}

// A null pointer, an empty text, a leading blank or the word NULL gives an SQL NULL. Other text is
// appended as it stands, without quotes being added.
void tPostgresConnection::ConvertCTOD(tString& query, const char* value) {
  if (!value || !*value || value[0] == ' ' || std::strcmp(value, "NULL") == 0)
    query << "NULL";
  else
    query << value;
}

// With ApplicationId 77, abc becomes TMPABC_77. Without one, thread 4321 of process 4300 gives
// TMPABC_4321_4300, which keeps threads and processes apart.
msboolean tPostgresConnection::GetTempSGDBTableName(tString& name) {
  name.Upper();
  name.Insert(0, "TMP");
  name << "_";
  if (ApplicationId.Len() > 0) {
    name << ApplicationId;
  } else {
    tString tag;
    tag.sprintf("%ld_%d", long(syscall(SYS_gettid)), int(getpid()));
    name << tag;
  }
  return true;
}

msboolean tPostgresConnection::GetTempSGDBIndexName(tString& name) {
  name.Upper();
  if (isTempTableName(name)) name.Remove(0, 1);
  name.Insert(0, "TMP");
  return true;
}
