// The Oracle catalogue: table and index descriptions (with the columns and
// keys added on the way), existence tests, record numbers, error tests, lock
// holders and the query results built from a client's SQL. Names pass the
// identifier check before any statement is made; values travel bound.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {
// Builds text for the data dictionary, runs it through Query or Exists and turns the rows into
// definitions, flags or report text. DescribeTable comes first for a table: it fills the
// definition's fields, and DescribeIndexes then resolves index columns against them by field
// number. Both may also change the database, adding columns, a trigger or the record-number key
// they find lacking. The switch bOraUseSystables chooses between the SYS base tables and the USER
// views, so a change to one select usually needs its twin changed too. Methods that fill a query
// string just build the text and leave running it to their caller.
const char* kDescribe = "tOracleConnection::DescribeTable";

// Columns on this list still enter the definition, but DescribeTable clears their registered flag.
// D_E_L_E_T_ is not on it and stays an ordinary field.
bool Unregistered(const char* name) {
  for (const char* c : {"R_E_C_N_O_", "R_E_C_D_E_L_", "R_E_C_I_N_P_", "S_T_A_M_P_", "I_N_S_D_T_"})
    if (SameName(name, c)) return true;
  return false;
}

// Oracle stores unquoted identifiers in upper case, so a name bound for comparison has to be
// raised first. A null pointer gives an empty string.
tString Upper(const char* s) {
  tString t(s ? s : "");
  t.Upper();
  return t;
}

// A prefix test is needed because the dictionary reports some types with a precision, such as
// TIMESTAMP(6). It is case-sensitive and expects upper-case type names.
bool Begins(const tString& type, const char* prefix) {
  return strncmp(type.Str(), prefix, strlen(prefix)) == 0;
}

// The field a catalogue column becomes.
struct tMapped {
  // The letter R is given to a NUMBER column called R_E_C_N_O_ and makes DescribeTable switch on
  // large record numbers; X marks a type with no mapping.
  char letter;
  msint len, dec;
  // When false, the column is still added to the definition, but unregistered and with a printed
  // warning.
  bool supported;
};

// Decides by type name, and by column name for numbers alone. The length passed in matters just
// for the character and RAW types; the rest get fixed sizes. Types such as FLOAT, LONG or
// NVARCHAR2 match no prefix here and fall through to the unsupported X.
tMapped MapColumn(const tString& type, const char* name, msint len) {
  if (Begins(type, "CHAR") || type == "VARCHAR" || type == "VARCHAR2") return {'C', len, 0, true};
  // The declared precision and scale are not read by the catalogue query, so an ordinary number
  // becomes 15 with 6 decimals whatever its declaration.
  if (Begins(type, "NUMBER"))
    return SameName(name, "R_E_C_N_O_") ? tMapped{'R', 15, 0, true} : tMapped{'N', 15, 6, true};
  if (Begins(type, "LONG RAW") || Begins(type, "BLOB")) return {'M', 10, 0, true};
  // BLOB and CLOB share the letter M; the length, 10 against 11, is what tells binary from text.
  if (Begins(type, "CLOB")) return {'M', 11, 0, true};
  if (Begins(type, "DATE") || Begins(type, "TIMESTAMP")) return {'J', 8, 0, true};
  // A RAW byte is shown as two hexadecimal digits, so RAW(16) becomes a character field of length
  // 32.
  if (Begins(type, "RAW")) return {'C', 2 * len, 0, true};
  return {'X', 0, 0, false};
}
}  // namespace

// Runs a statement with up to two character values and hands the open statement to the caller, who
// must delete it; a failed execution gives null. The values fill the placeholders in order, v1 for
// GetBindVar(0) and v2 for GetBindVar(1), and a null value is left out, so the number of non-null
// values must equal the number of placeholders. Callers may pass the text of a temporary string,
// since it lives until the execution inside this call is over.
tStatement* tOracleConnection::Query(const char* query, const char* routine, const char* v1,
                                     const char* v2) {
  // Columns bound: over ODBC a statement that binds none reads no value.
  std::unique_ptr<tStatement> st(GetNewStatement());
  tAutoArray<tBindParam> params;
  for (const char* v : {v1, v2})
    if (v) params.Add(new tBindParam('C', v, msint(strlen(v)), true));
  if (!st->ExecuteWithParams(query, params, routine, true, false)) return nullptr;
  return st.release();
}

// True when a first row can be fetched. A statement that fails and a result without rows both give
// false, so the caller cannot tell a missing object from a failed query.
msboolean tOracleConnection::Exists(const char* query, const char* routine, const char* v1,
                                    const char* v2) {
  std::unique_ptr<tStatement> st(Query(query, routine, v1, v2));
  return st && st->FieldCount() > 0 && st->Fetch();
}

// A name refused by the check answers false, the same as a sequence that does not exist.
msboolean tOracleConnection::isSequence(const char* name) {
  if (!CheckSqlName(name, "tOracleConnection::isSequence")) return false;
  tString q("SELECT SEQUENCE_NAME FNAMF1 FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = ");
  q << GetBindVar(0);
  return Exists(q.Str(), "tOracleConnection::isSequence", Upper(name).Str());
}

msboolean tOracleConnection::isTrigger(const char* name) {
  if (!CheckSqlName(name, "tOracleConnection::isTrigger")) return false;
  tString q("SELECT TRIGGER_NAME FNAMF1 FROM USER_TRIGGERS  WHERE TRIGGER_NAME = ");
  q << GetBindVar(0);
  return Exists(q.Str(), "tOracleConnection::isTrigger", Upper(name).Str());
}

// Works in stages: read the columns, settle trimming for variable columns that refuse nulls,
// detect the record-number sequence and trigger, then add the stamp and insert-date columns where
// the settings ask for them. It returns false when no column row is found, and also when a later
// step such as an ALTER TABLE or the stamp trigger fails, although def has been filled by then.
msboolean tOracleConnection::DescribeTable(tTableDefinition* def) {
  const char* table = def->TableName();
  if (!CheckSqlName(table, kDescribe)) return false;
  tString q;
  // Both selects must deliver the same six leading columns in the same order, because the loop
  // reads them by position: name, type, length, character information, nullability and default
  // length. The fourth differs in meaning: here it is the character set form, in the other select
  // the declared character length.
  if (bOraUseSystables) {
    q << "SELECT C.NAME, DECODE( C.TYPE#, 1, 'VARCHAR2', "
      << "2, decode(c.scale, null, decode(c.precision#"
      << ", null, 'NUMBER', 'FLOAT'),'NUMBER'), "
      << "8, 'LONG', 9, 'VARCHAR', 12, 'DATE', 23, 'RAW', "
      << "24, 'LONG RAW', 69, 'ROWID', 96,'CHAR', 105, 'MLSLABEL', "
      << "106, 'MLSLABEL', 112, 'CLOB', 113 , 'BLOB' , 'UNDEFINED' ) DATA_TYPE, C.LENGTH "
      << ", c.charsetform , decode(sign(c.null$), -1, 'D', 0, 'Y', 'N') , C.DEFLENGTH "
      << "FROM SYS.COL$ C, SYS.OBJ$ O "
      << " WHERE O.OBJ# = C.OBJ# "
      << " AND O.NAME = " << GetBindVar(0)
      << " AND O.OWNER# = userenv('SCHEMAID') AND O.TYPE#"
      << " IN (2, 3, 4)"
      << " AND BITAND(C.PROPERTY, 65576) = 0"
      << " ORDER BY C.OBJ#, C.COL#";
  } else {
    // ORDER BY 7 refers to COLUMN_ID by position, so a column inserted before it would change the
    // sort and with it the field order.
    q << "SELECT COLUMN_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ) , DATA_LENGTH , "
      << "CHAR_COL_DECL_LENGTH , NULLABLE , DEFAULT_LENGTH , COLUMN_ID  FROM USER_TAB_COLUMNS "
      << " WHERE TABLE_NAME = " << GetBindVar(0) << " ORDER BY 7";
  }
  q.Upper();
  msboolean result = false;
  // Holds the variable columns that refuse nulls; whether they are trimmed depends on the length
  // of their default, which a second query settles below.
  tStringList trimmed;
  {
    // The enclosing block closes this statement before the later queries and ALTER statements run.
    std::unique_ptr<tStatement> st(Query(q.Str(), kDescribe, table));
    if (!st) return false;
    while (st->FieldCount() >= 6 && st->Fetch()) {
      // One row is enough to prove that the table exists, even if its type turns out to be
      // unsupported.
      result = true;
      tString name = st->FieldAsString(0), type = st->FieldAsString(1);
      name.Trim();
      type.Trim();
      msint len = msint(st->FieldAsDouble(2));
      msint third = msint(st->FieldAsDouble(3));
      tString nullable = st->FieldAsString(4);
      nullable.Trim();
      nullable.Upper();
      msboolean acceptNull = nullable == "Y";
      msboolean hasDefault = st->FieldAsDouble(5) > 0;
      msboolean isVarchar = type == "VARCHAR" || type == "VARCHAR2";
      if (bOraUseSystables) {
        // The base table gives the length in bytes, and a national character takes two, so a
        // length of 40 becomes 20 characters.
        if (third > 1) len /= 2;  // national character set
      } else if (third != 0 && third < len) {
        // A declared length of zero, or one not below the byte length, is ignored; a byte length
        // of 40 with a declared length of 20 gives 20.
        len = third;
      }
      msboolean reg = !Unregistered(name.Str());
      // Finding either bookkeeping column sets its flag on the definition, which keeps the later
      // steps from adding it again. Both are marked as accepting nulls whatever the dictionary
      // says.
      if (SameName(name.Str(), "S_T_A_M_P_")) {
        acceptNull = true;
        def->SetUseRowStamp(true);
      } else if (SameName(name.Str(), "I_N_S_D_T_")) {
        acceptNull = true;
        def->SetUseRowInsDt(true);
      }
      tMapped m = MapColumn(type, name.Str(), len);
      if (m.letter == 'R') def->SetLargeRecno(true);
      tField* f = def->AddField(name.Str(), m.letter, m.len, m.dec, m.supported && reg, true);
      // The row is dropped when no field was made, but the table still counts as found.
      if (!f) continue;
      // RAW also maps to C but holds hexadecimal digits, so it takes no part in trimming. A
      // nullable column takes the connection's setting at once; a variable one that refuses nulls
      // is put off to the second query, apart from D_E_L_E_T_. A CHAR column that refuses nulls
      // gets no trim setting here.
      if (m.letter == 'C' && !Begins(type, "RAW")) {
        if (acceptNull)
          f->SetRTrim(bUseRTrim);
        else if (isVarchar && !SameName(name.Str(), "D_E_L_E_T_"))
          trimmed.AddString(name.Str());
      } else if (Begins(type, "LONG RAW")) {
        // LONG RAW is a supported type, so this is advice only and the field stays in use.
        if (bShowWarnings) {
          tString t;
          t.sprintf(msTr("WARNING : Usage of LONG RAW field (%s) on table (%s) leads to high "
                         "memory usage. Use BLOB type instead.\n"),
                    name.Str(), table);
          ShowWarning(kDescribe, t.Str());
        }
      } else if (!m.supported) {
        tString t;
        t.sprintf(msTr("[WARNING] (tOracleConnection::DescribeTable) Table [%s] unsupported "
                       "field [%s] type [%s].\n"),
                  table, name.Str(), type.Str());
        msprintf("[WARN] %s", t.Str());
      }
      f->SetAcceptNull(acceptNull);
      f->SetDBType(type.Str());
      f->SetCDefault(hasDefault);
    }
  }
  // Needed only when some column was put off and trimming is switched on.
  if (result && trimmed.GetCount() > 0 && bUseRTrim) {
    // Variable columns with a default keep their blanks unless its length says otherwise.
    tString d;
    if (bOraUseSystables)
      d << "SELECT C.NAME, C.DEFLENGTH FROM SYS.COL$ C, SYS.OBJ$ O WHERE O.OBJ# = C.OBJ# AND "
           "O.NAME = " << GetBindVar(0) << " AND O.OWNER# = userenv('SCHEMAID') AND C.NAME IN (";
    else
      d << "SELECT COLUMN_NAME, DEFAULT_LENGTH FROM USER_TAB_COLUMNS WHERE TABLE_NAME = "
        << GetBindVar(0) << " AND COLUMN_NAME IN (";
    tAutoArray<tBindParam> params;
    // The table name takes placeholder 0, so the column at position i takes placeholder i + 1. The
    // values must be added in the same order as the placeholders are written.
    params.Add(new tBindParam('C', table, msint(strlen(table)), true));
    for (int i = 0; i < trimmed.GetCount(); ++i) {
      if (i) d << ",";
      d << GetBindVar(i + 1);
      params.Add(new tBindParam('C', trimmed.GetString(i), msint(strlen(trimmed.GetString(i))), true));
    }
    d << (bOraUseSystables ? ") ORDER BY C.COL#" : ") ORDER BY COLUMN_ID");
    std::unique_ptr<tStatement> st(GetNewStatement());
    if (st->ExecuteWithParams(d.Str(), params, kDescribe, true, false)) {
      while (st->FieldCount() >= 2 && st->Fetch()) {
        tString name = st->FieldAsString(0);
        name.Trim();
        msint n = def->FieldNo(name.Str());
        if (n < 0) continue;
        msint l = msint(st->FieldAsDouble(1));
        // The stored default length is reduced by 3 and compared with the field's length. A column
        // of length 10 with a default length of 13 gives 10, a match, so trimming is off. With a
        // default length of 0 nothing is subtracted, 0 differs from 10, and trimming is on.
        if (l > 0) l -= 3;
        tField* f = def->GetField(n);
        f->SetRTrim(l != f->Len());
      }
    }
  }
  if (!result) return false;
  tString up = Upper(table);
  // For a table CUSTOMER the names sought are CUSTOMER_SEQ and CUSTOMER_BIR. GetInsertedRecno
  // relies on the same _SEQ suffix.
  tString seq(up), bir(up);
  seq << "_SEQ";
  bir << "_BIR";
  msboolean hasSeq = isSequence(seq.Str());
  msboolean hasBir = isTrigger(bir.Str());
  if (hasSeq || hasBir) {
    def->SetAutoRecno(true);
    if (ReadDB(kGeneralThreadInfo))
      msprintf(msTr("[INFO] Table [%s] using AUTORECNO SEQUENCE .\n"), table);
    // The sequence and the trigger form a pair. When just one of them exists, AfterCreateTable is
    // called, and by then the definition already carries the auto-record-number flag.
    if (hasSeq != hasBir) AfterCreateTable(def);
  }
  // The later steps that alter the table depend on a record-number column, so tables without one
  // are left as they are.
  const bool hasRecno = def->FieldNo("R_E_C_N_O_") >= 0;
  // Adds one timestamp column to the table and mirrors it in the definition. False makes the whole
  // description fail.
  auto addColumn = [&](const char* column, const char* what, msboolean stampIndex) -> bool {
    tString t;
    // Oracle commits on any DDL, so an ALTER here would end the caller's transaction. The column
    // is left for a later description outside a transaction, and true is returned so that the
    // table can still be used.
    if (InTransaction()) {
      t.sprintf(msTr("WARNING - ORACLE - Env %s Table %s - Unable to ADD %s COLUMN WITHIN A "
                     "TRANSACION.\n"),
                sDbEnvironment.Str(), table, what);
      ShowWarning(kDescribe, t.Str());
      return true;
    }
    t.sprintf(msTr("[INFO] ORACLE - Env %s Table %s - Add %s Column.\n"), sDbEnvironment.Str(),
              table, what[0] == 'S' ? "STAMP" : "INSDT");
    LogError(t.Str(), false, eSysMsgInfo, true);
    tString a;
    // The column is added without a default and given one in a second statement. A default in the
    // ADD itself would give existing rows a value too; this way they stay null and just rows
    // inserted later get the UTC time.
    a.sprintf("ALTER TABLE %s ADD %s TIMESTAMP", table, column);
    a.Lower();
    bool ok = Exec(a.Str(), kDescribe);
    if (ok) {
      a.sprintf("ALTER TABLE %s MODIFY %s DEFAULT SYS_EXTRACT_UTC(SYSTIMESTAMP) ", table, column);
      a.Lower();
      ok = Exec(a.Str(), kDescribe);
    }
    if (!ok) return false;
    // Same letter, length and unregistered flag as the column loop gives a TIMESTAMP bookkeeping
    // column, so the definition matches what a fresh description would read.
    def->AddField(column, 'J', 8, 0, false, true);
    if (stampIndex) {
      def->SetUseRowStamp(true);
      tString ix;
      GetStampIndex(table, ix);
      if (ix.Len() > 0) ok = Exec(ix.Str(), kDescribe);
    } else {
      def->SetUseRowInsDt(true);
    }
    return ok;
  };
  if (bUseRowStamp && bAutoStamp && !def->IsUseRowStamp() && !def->isTempTable() && hasRecno)
    result = addColumn("S_T_A_M_P_", "STAMP", true);
  // Also covers tables that already had the column but lack the trigger. If addColumn merely
  // warned because of a transaction, it did not set the stamp flag, so no trigger is made for a
  // column that is not there.
  if (result && def->IsUseRowStamp() && hasRecno) {
    tString trig(table);
    trig << "_STAMP";
    if (!isTrigger(trig.Str())) result = CreateStampTrigger(table) == 0;
  }
  // The insert date needs no trigger step, since the column default fills it at insert time.
  if (result && bUseRowInsDt && bAutoInsDt && def->InsDtPos() < 0 && def->FieldNo("I_N_S_D_T_") < 0 &&
      !def->isTempTable() && hasRecno)
    result = addColumn("I_N_S_D_T_", "INSDT", false);
  // No result is taken from the UUID index check, so it has no say in whether the description
  // succeeds.
  if (result && !def->isTempTable() && hasRecno) CheckUUIDIndex(def);
  return result;
}

// Needs a definition whose fields are already filled. Rows arrive sorted by index name and then
// position, so a new name closes the index being built. The result says whether any index row was
// found, not whether an index was added to the definition.
msboolean tOracleConnection::DescribeIndexes(tTableDefinition* def) {
  const char* routine = "tOracleConnection::DescribeIndexes";
  const char* table = def->TableName();
  if (!CheckSqlName(table, routine)) return false;
  tString q;
  if (bOraUseSystables)
    q << "SELECT OBJI.NAME INDEX_NAME, COL.NAME COLUMN_NAME FROM SYS.OBJ$ OBJ, SYS.IND$ IND, "
         "SYS.OBJ$ OBJI, SYS.ICOL$ ICOL, SYS.COL$ COL "
      << " WHERE OBJ.name = " << GetBindVar(0)
      << " AND OBJ.OWNER# = USERENV('SCHEMAID') AND OBJ.OBJ# = IND.BO# AND IND.OBJ# = OBJI.OBJ# "
         "AND IND.OBJ# = ICOL.OBJ# AND OBJ.OBJ# = COL.OBJ#"
      << " AND ICOL.COL# = COL.COL# ORDER BY OBJI.NAME, ICOL.POS#";
  else
    q << "SELECT INDEX_NAME, CAST ( COLUMN_NAME AS VARCHAR(64) ) , COLUMN_POSITION "
      << " FROM USER_IND_COLUMNS "
      << " WHERE TABLE_NAME = " << GetBindVar(0) << " ORDER BY 1, 3";
  q.Upper();
  msboolean any = false, recnoIndex = false;
  {
    std::unique_ptr<tStatement> st(Query(q.Str(), routine, Upper(table).Str()));
    if (!st) return false;
    const msint recnoNo = def->FieldNo("R_E_C_N_O_");
    tIndexDefinition* index = nullptr;
    bool valid = true;
    // Closes the index under construction, which is either handed to the definition or deleted,
    // then resets the pointer and the valid flag for the next one. An index whose sole remaining
    // field is the record number is noted in recnoIndex and not listed. One with no fields or an
    // unknown column is reported and dropped.
    auto finish = [&]() {
      if (!index) return;
      if (index->Count() == 1 && recnoNo >= 0 && index->GetElement(0) == recnoNo) {
        recnoIndex = true;
        delete index;
      } else if (index->Count() > 0 && valid) {
        def->AddIndex(index);
      } else {
        msprintf("[ORACLE] Index Definition IGNORED / INVALID -- Index %s of table %s\n",
                 index->IndexName(), table);
        delete index;
      }
      index = nullptr;
      valid = true;
    };
    while (st->FieldCount() >= 2 && st->Fetch()) {
      any = true;
      tString iname = st->FieldAsString(0), column = st->FieldAsString(1);
      iname.Trim();
      column.Trim();
      if (!index || iname != index->IndexName()) {
        finish();
        index = new tIndexDefinition(iname.Str(), false);
      }
      // Skipped after the index was opened, so an index on D_E_L_E_T_ alone ends with no fields
      // and is dropped, while one on R_E_C_N_O_ and D_E_L_E_T_ counts as the record-number index.
      if (SameName(column.Str(), "D_E_L_E_T_")) continue;
      msint n = def->FieldNo(column.Str());
      // One unknown column rejects the whole index, because a key with a gap would describe a
      // different order. Expression indexes end up here too, as Oracle lists them under a
      // generated column name.
      if (n < 0) {
        msprintf("[ORACLE] Index Field %s IGNORED -- NOT FOUND on index %s of table %s\n",
                 column.Str(), iname.Str(), table);
        valid = false;
      } else {
        index->AddField(n);
      }
    }
    // No change of name follows the last index, so it has to be closed by hand.
    finish();
  }
  // Creates the missing primary key on the record number, except on read-only connections and
  // views. A table with no index rows at all is passed over, and a failing statement does not
  // alter the result.
  if (any && def->FieldNo("R_E_C_N_O_") >= 0 && !recnoIndex && !bReadOnlyConn && !def->isView()) {
    tString ix;
    GetRecnoIndex(table, ix, false);
    if (ix.Len() > 0) Exec(ix.Str(), routine);
  }
  return any;
}

// Several kinds of object can share a name, so the types are joined with commas, for example
// INDEX,TABLE. The output is cleared only once the query has run; a refused name or a failed query
// leaves it as it was.
msboolean tOracleConnection::GetObject(const char* name, tString& types) {
  const char* routine = "tOracleConnection::GetObject";
  if (!CheckSqlName(name, routine)) return false;
  tString q("SELECT DISTINCT OBJECT_TYPE FROM USER_OBJECTS WHERE OBJECT_NAME = ");
  q << GetBindVar(0);
  std::unique_ptr<tStatement> st(Query(q.Str(), routine, Upper(name).Str()));
  if (!st) return false;
  msboolean any = false;
  types = "";
  while (st->FieldCount() > 0 && st->Fetch()) {
    tString t = st->FieldAsString(0);
    t.RTrim();
    if (!any)
      types = t;
    else if (types.Pos(t.Str()) < 0)
      types << "," << t;
    any = true;
  }
  return any;
}

// With a non-empty index name just the index is looked up, and the table name is neither checked
// nor used.
msboolean tOracleConnection::CanOpen(const char* table, const char* index) {
  const char* routine = "tOracleConnection::CanOpen";
  const bool byIndex = index && *index;
  if (!CheckSqlName(byIndex ? index : table, routine)) return false;
  tString q;
  if (byIndex) {
    if (bOraUseSystables)
      q << "SELECT NAME FROM SYS.OBJ$ " << " WHERE NAME = " << GetBindVar(0)
        << " AND OWNER# = userenv('SCHEMAID') " << " AND TYPE# = 1";
    else
      q << "SELECT INDEX_NAME FROM USER_INDEXES " << " WHERE INDEX_NAME = " << GetBindVar(0);
    q.Upper();
    return Exists(q.Str(), routine, Upper(index).Str());
  }
  if (bOraUseSystables) {
    q << "SELECT NAME FROM SYS.OBJ$ " << " WHERE NAME = " << GetBindVar(0)
      << " AND OWNER# = userenv('SCHEMAID') " << " AND TYPE# IN (2,3,4)";
    q.Upper();
    return Exists(q.Str(), routine, Upper(table).Str());
  }
  q << "SELECT TABLE_NAME FNAMF1 FROM USER_TABLES " << " WHERE TABLE_NAME = " << GetBindVar(0);
  if (bViewEnabled) {
    q << " UNION SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS " << " WHERE VIEW_NAME = ";
    q << GetBindVar(1);
  }
  q.Upper();
  return Exists(q.Str(), routine, Upper(table).Str(), bViewEnabled ? table : nullptr);
}

msboolean tOracleConnection::SPExist(const char* name) {
  const char* routine = "tOracleConnection::SPExist";
  if (!CheckSqlName(name, routine)) return false;
  tString q;
  if (bOraUseSystables)
    q << "SELECT NAME FROM SYS.OBJ$ WHERE NAME = " << GetBindVar(0)
      << " AND OWNER# = userenv('SCHEMAID') AND TYPE# = 7";
  else
    q << "SELECT OBJECT_NAME FROM USER_OBJECTS WHERE OBJECT_NAME = " << GetBindVar(0)
      << " AND OBJECT_TYPE IN ('PROCEDURE','FUNCTION')";
  return Exists(q.Str(), routine, Upper(name).Str());
}

// Tables whose names end in FK are left out, and views appear only when they are enabled and
// listed in ZIX_VIEW. The final ORDER BY applies to the union as a whole.
void tOracleConnection::GetCatalog(tString& query) {
  query = "SELECT T.TABLE_NAME FNAMF1 FROM USER_TABLES T ";
  query << " WHERE T.TABLE_NAME NOT LIKE '%FK' ";
  if (bViewEnabled)
    query << " UNION SELECT V.VIEW_NAME FNAMF1 FROM USER_VIEWS V "
          << " WHERE CAST(V.VIEW_NAME AS CHAR(32)) IN ( SELECT TV.VIEW_NAME FROM ZIX_VIEW TV )";
  query << " ORDER BY 1";
  query.Upper();
}

// A refused name leaves the query empty, which DescribeIndexes tests before running it.
void tOracleConnection::GetRecnoIndex(const char* table, tString& query, msboolean isTemp) {
  query = "";
  if (!CheckSqlName(table, "tOracleConnection::GetRecnoIndex")) return;
  // The constraint name, table plus _PK, is what IsErrorOnRecno searches for in error messages;
  // the two must change together.
  query << "ALTER TABLE " << GetOwner() << table << " ADD CONSTRAINT " << table
        << "_PK PRIMARY KEY (R_E_C_N_O_)";
  // A tablespace cannot be bound and goes into the text, so it has to be a valid identifier.
  // Otherwise the clause is left out and the database chooses the tablespace.
  if (!isTemp && index_space.Len() > 0 && IsSqlIdentifier(index_space.Str()))
    query << " USING INDEX TABLESPACE " << index_space;
}

void tOracleConnection::GetStampIndex(const char* table, tString& query) {
  StampIndexText(*this, table, query, "tOracleConnection::GetStampIndex");
}

// A UUID is compared as the hexadecimal text of its bytes.
void tOracleConnection::GetUUIDIndex(const char* table, const char* column, tString& query) {
  UUIDIndexText(*this, table, column, "RAWTOHEX(", ")", query, "tOracleConnection::GetUUIDIndex");
}

// Indexes the bare column, where GetUUIDIndex wraps it in RAWTOHEX. Table ORDERS and column UID
// give the index name ORDERS_UID_UUID. The storage clause must follow the column list, so it is
// appended last.
void tOracleConnection::GetUUID64Index(const char* table, const char* column, tString& query) {
  query = "";
  const char* routine = "tOracleConnection::GetUUID64Index";
  if (!CheckSqlName(table, routine) || !CheckSqlName(column, routine)) return;
  tString name(table);
  name << "_" << column << "_UUID";
  query << "CREATE INDEX " << name << " ON " << table << "(" << column << ")";
  GetCreateIndexHint(query, table, name.Str());
}

// Returns the highest record number, not a count of rows, so gaps left by deleted rows are
// included. Failure gives -1.
msint64 tOracleConnection::GetRecCount(const char* table, msboolean) {
  const char* routine = "tOracleConnection::GetRecCount";
  if (!CheckSqlName(table, routine)) return -1;
  tString q("SELECT MAX(R_E_C_N_O_) FROM ");
  q << GetOwner() << table;
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!st->Execute(q.Str(), routine, true, false) || st->FieldCount() == 0 || !st->Fetch())
    return -1;
  return msint64(st->FieldAsDouble(0));
}

// Unlike GetRecCount, failure gives 0.
msint64 tOracleConnection::GetMinRecno(const char* table) {
  const char* routine = "tOracleConnection::GetMinRecno";
  if (!CheckSqlName(table, routine)) return 0;
  tString q("SELECT MIN(R_E_C_N_O_) FROM ");
  q << GetOwner() << table;
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!st->Execute(q.Str(), routine, true, false) || st->FieldCount() == 0 || !st->Fetch())
    return 0;
  return msint64(st->FieldAsDouble(0));
}

// CURRVAL belongs to the session and holds the last value that session drew, so this must run
// after the insert and on the same connection; inserts by other sessions do not disturb it. For a
// view with a master name the sequence of the master table is used.
msint64 tOracleConnection::GetInsertedRecno(tStatement* stmt, tTableDefinition* def) {
  const char* routine = "tOracleConnection::GetInsertedRecno";
  const char* table = def->isView() && *def->MasterName() ? def->MasterName() : def->TableName();
  if (!CheckSqlName(table, routine)) return -1;
  tString q("SELECT ");
  q << table << "_SEQ.CURRVAL\r\n" << "FROM dual";
  std::unique_ptr<tStatement> st(GetNewStatement());
  msint64 v = -1;
  if (st->Execute(q.Str(), routine, true, false) && st->FieldCount() > 0 && st->Fetch())
    v = msint64(st->FieldAsDouble(0));
  // A value below 1 is recorded as an error but still returned, so the caller sees -1 when the
  // query failed.
  if (v < 1) {
    tString t, n;
    n.sprintf("%lld", static_cast<long long>(v));
    t.sprintf(msTr("Failed to retrieve last inserted record number -- Unexpected value %s\n"),
              n.Str());
    t << q;
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  }
  return v;
}

msboolean tOracleConnection::ClearTable(const char* table, msboolean isTemp) {
  const char* routine = "tOracleConnection::ClearTable";
  // TRUNCATE commits and cannot be rolled back, so it is refused while a transaction is open.
  if (InTransaction()) {
    PushZixError(kCommandFailed, routine, msTr("Unable to TRUNCATE TABLE inside active transaction."),
                 nullptr, true);
    return false;
  }
  if (!CheckSqlName(table, routine)) return false;
  tString q("TRUNCATE TABLE ");
  q << (isTemp ? GetTempOwner() : tString()) << table;
  return Exec(q.Str(), routine);
}

// Judges by the native code alone. Which key was violated is a separate question, answered by
// IsErrorOnRecno from the message.
msboolean tOracleConnection::IsRecnoViolation(msint nativeError, const char*) {
  return nativeError == 1 || nativeError == 100;
}

msboolean tOracleConnection::IsLockError(msint nativeError, const char*) {
  return nativeError == 60 || nativeError == 30006;
}

// Reads the connection's last error message, so ask before another failure replaces it. The
// leading dot matches Oracle's OWNER.CONSTRAINT form: .ORDERS_PK is not found inside
// .OLDORDERS_PK, as a bare ORDERS_PK would be.
msboolean tOracleConnection::IsErrorOnRecno(tTableDefinition* def) {
  tString key(".");
  key << (def->isView() && *def->MasterName() ? def->MasterName() : def->TableName()) << "_PK";
  tString lower(key), upper(key);
  lower.Lower();
  upper.Upper();
  const tString& m = sDbErrorMessage;
  return m.Pos(lower.Str()) >= 0 || m.Pos(upper.Str()) >= 0 || m.Pos("_RECNO") >= 0 ||
         m.Pos("_recno") >= 0;
}

// Appends one entry ending in a semicolon for each lock holder and does not clear info first. True
// means that the query ran, even if nobody holds a lock. The sid part joins session, serial and
// instance, as in sid=12,345,1.
msboolean tOracleConnection::GetObjectLockInfo(const char* object, tString& info) {
  const char* routine = "tOracleConnection::GetObjectLockInfo";
  if (!CheckSqlName(object, routine)) return false;
  tString q("SELECT S.SID || ',' || S.SERIAL# || ',' || S.INST_ID, O.OWNER, O.OBJECT_NAME, "
            "O.OBJECT_TYPE, S.STATUS FROM GV$LOCKED_OBJECT L, GV$SESSION S, DBA_OBJECTS O "
            // A session number is unique within its instance only.
            "WHERE L.SESSION_ID = S.SID AND L.INST_ID = S.INST_ID AND L.OBJECT_ID = O.OBJECT_ID "
            "AND O.OBJECT_NAME = ");
  q << GetBindVar(0);
  std::unique_ptr<tStatement> st(Query(q.Str(), routine, Upper(object).Str()));
  if (!st) return false;
  while (st->FieldCount() >= 5 && st->Fetch()) {
    tString v[5];
    for (int i = 0; i < 5; ++i) {
      v[i] = st->FieldAsString(i);
      v[i].Trim();
    }
    info << "sid=" << v[0] << ",sowner=" << v[1] << ",sobjectname=" << v[2]
         << ",sobjecttype=" << v[3] << ",sstatus=" << v[4] << ";";
  }
  return true;
}

// Takes over params: the early exits delete it and the normal path passes it on, so the caller
// must not delete it. A prefix #PLAN1# to #PLAN3# asks for the execution plan of the statement
// instead of its rows.
tQueryFile* tOracleConnection::GetQueryFile(tCommBuffer* buffer, mshandleT owner, tString& query,
                                            tAutoArray<tDATAField>* params) {
  const char* routine = "tOracleConnection::GetQueryFile";
  if (!Connected()) {
    delete params;
    return nullptr;
  }
  tString text = query;
  if (strncmp(text.Str(), "#PLAN", 5) == 0) {
    const char* format = nullptr;
    if (strncmp(text.Str(), "#PLAN1#", 7) == 0) format = "BASIC";
    else if (strncmp(text.Str(), "#PLAN2#", 7) == 0) format = "TYPICAL";
    else if (strncmp(text.Str(), "#PLAN3#", 7) == 0) format = "ALL";
    if (!format) {
      PushZixError(kCommandFailed, routine,
                   msTr("Invalid Query Plan Mode -- Valid Ranges Between 1 and 3.\n"), nullptr, true);
      delete params;
      return nullptr;
    }
    // The prefix is seven characters long, so #PLAN2#SELECT leaves SELECT and the format TYPICAL.
    text = text.Copy(7, text.Len() - 7);
    static thread_local std::mt19937 gen(unsigned(time(nullptr)));
    char id[21] = {0};
    // Ten bytes become twenty hexadecimal digits. Each write has room for two digits and a
    // terminator, which the next one overwrites; the last terminator takes the 21st place.
    for (int i = 0; i < 10; ++i) snprintf(id + 2 * i, 3, "%02hhX", static_cast<unsigned char>(gen()));
    tString explain("EXPLAIN PLAN SET STATEMENT_ID = '");
    explain << id << "' FOR " << text;
    // EXPLAIN PLAN stores the plan under this identifier without running the client's statement.
    // It has to succeed first, since the select built below reads the plan back by the same
    // identifier.
    if (!Exec(explain.Str(), routine)) {
      delete params;
      return nullptr;
    }
    text = "SELECT * FROM table( DBMS_XPLAN.DISPLAY ";
    text << "(statement_id =>'" << id << "' , FORMAT=>'" << format << "') )";
  }
  // Without a server object, binding of large-object fields is off.
  tSessionServices* server = GetDBServer();
  return OpenQueryFile(this, buffer, owner, text.Str(), params,
                       server && server->isBindLobFields(), routine);
}

// The text is merely trimmed; a #PLAN prefix has no special meaning here.
tQueryFile* tOracleConnection::PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) {
  tString text(query);
  text.Trim();
  return PrepareQueryFile(this, buffer, owner, text.Str(), "tOracleConnection::PrepareStmt");
}
