// The SQL Server catalogue: existence tests, the table list, object kinds,
// table and index description (with the stamp column, stamp trigger and
// record-number key added where missing), counts and emptying.
//
// Names the catalogue is asked about travel as bound values; a name that
// is pasted into DDL passes the identifier check first.
#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/mssql/mssqlsettings.h"

using velmorix::tString;

namespace {

// Reads what the server's catalogue says about tables, indexes, views, triggers, procedures and
// locks, and turns it into answers or into a tTableDefinition. DescribeTable fills the definition
// from the columns, then brings an older table up to the settings through AddTimeColumn,
// GetStampIndex and CreateStampTrigger. DescribeIndexes works on that filled definition, since it
// needs the field numbers and the position of the record number, and adds a primary key when it
// finds none. The owner prefix, the schema and the settings on the connection are shared state.
const char* kDescribe = "tMSSQLConnection::DescribeTable";

// Control columns that are no part of the record image (exact spelling).
bool Registered(const char* name) {
  // The comparison is case sensitive, while DescribeTable recognises the two time columns in any
  // case and clears the flag itself.
  for (const char* c : {"R_E_C_N_O_", "R_E_C_D_E_L_", "R_E_C_I_N_P_", "S_T_A_M_P_", "I_N_S_D_T_"})
    if (std::strcmp(name, c) == 0) return false;
  return true;
}

// The default letter X marks a column type with no field form; DescribeTable counts those to tell
// whether the table is usable at all.
struct tColumnKind {
  char letter;
  msint len, dec;
};

// The field a catalogue column becomes: type number, byte length,
// precision, type name and whether it is the record number.
tColumnKind ColumnKind(int type, int len, int prec, const char* typeName, bool memo, bool recno) {
  if (strcasecmp(typeName, "uniqueidentifier") == 0 && !memo) return {'C', 36, 0};
  switch (type) {
    case 34: case 37: return {'M', 10, 0};
    case 35: return {'M', 11, 0};
    // The shorter of length and precision wins when a precision is given: length 40 with precision
    // 20 gives a field of 20. A precision of 0 leaves the length as it is.
    case 39: return {'C', (prec != 0 && len > prec) ? prec : len, 0};
    case 47: return {'C', len, 0};
    // These numeric types share one shape, 15 with 6 decimals; only the record number gets letter
    // R and no decimals.
    case 48: case 52: case 56: case 62: case 63:
      return recno ? tColumnKind{'R', 15, 0} : tColumnKind{'N', 15, 6};
    case 61: return {'J', len, 0};
    default: return {'X', 0, 0};
  }
}

}  // namespace

// Nothing is put between the two parts, so sOwner has to bring its own separator. A null name
// yields the bare prefix.
tString tMSSQLConnection::Owned(const char* name) const {
  tString full(sOwner);
  full << (name ? name : "");
  return full;
}

// Answers only whether a first row exists; a failed query and an empty result both come back as
// false. The values fill the question marks in the order given, and none may be null because
// strlen is taken of each.
msboolean tMSSQLConnection::Found(const char* query, const char* routine,
                                  std::initializer_list<const char*> values) {
  tAutoArray<tBindParam> params;
  for (const char* v : values) params.Add(new tBindParam('C', v, msint(std::strlen(v))));
  tODBCStatement st(this);
  st.iBindType = Never_Bind;
  return st.ExecuteWithParams(query, params, routine, true, false) && st.Fetch();
}

msboolean tMSSQLConnection::CanOpen(const char* table, const char* index) {
  const char* routine = "tMSSQLConnection::CanOpen";
  tString full = Owned(table);
  // The setting chooses between the sys.* views and the older sysobjects and sysindexes tables;
  // both forms take the same values in the same order.
  const bool v2 = ReadIni(kMsCanOpenV2);
  // With an index name the test is for that index on that table; a null or empty one asks about
  // the table itself. Index id 0 is the heap, a table without clustered index, and is no index,
  // hence the test above 0.
  if (index && *index)
    return Found(v2 ? "SELECT name FROM sys.indexes WHERE name = ? AND object_id = object_id( ?) "
                      "AND index_id > 0 "
                    : "SELECT name FROM sysindexes WHERE name = ? AND id = object_id( ?) AND "
                      "indid > 0 ",
                 routine, {index, full.Str()});
  tString q;
  if (v2)
    q << "SELECT name FROM sys.objects WHERE object_id = object_id(?)"
      << (bViewEnabled ? " AND type IN('U','V')" : " AND type = 'U'");
  else
    q << "SELECT name FROM sysobjects "
      << (bViewEnabled ? "WHERE sysstat & 0xf IN (2,3) AND id = " : "WHERE sysstat & 0xf IN (3) AND id = ")
      << "object_id(?)";
  return Found(q.Str(), routine, {full.Str()});
}

// The name is put in upper case before the lookup, so on a case-sensitive collation only
// procedures stored in upper case are found.
msboolean tMSSQLConnection::SPExist(const char* name) {
  tString proc(name ? name : "");
  proc.Upper();
  tString full = Owned(proc.Str());
  return Found("SELECT name FROM sysobjects  WHERE id = object_id(?)  AND type = 'P'",
               "tMSSQLConnection::SPExist", {full.Str()});
}

msboolean tMSSQLConnection::isView(const char* name) {
  return ObjectIdAbove0(name, "V", "MSSQLConnection::isView");
}

msboolean tMSSQLConnection::isTrigger(const char* name) {
  return ObjectIdAbove0(name, "TR", "MSSQLConnection::isTrigger");
}

// A SELECT of OBJECT_ID returns one row even when nothing exists, with NULL in it, so the value
// must be tested and not just the fetch. The kind is pasted in as a literal and has to be a fixed
// code such as V or TR.
msboolean tMSSQLConnection::ObjectIdAbove0(const char* name, const char* kind,
                                           const char* routine) {
  tString full = Owned(name);
  tString q("SELECT OBJECT_ID(");
  q << GetBindVar(0) << ",'" << kind << "') AS OBJID";
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', full.Str(), full.Len()));
  tODBCStatement st(this);
  return st.ExecuteWithParams(q.Str(), params, routine, true, false) && st.Fetch() &&
         st.FieldAsDouble(0) > 0;
}

// Only builds the text; running it is left to the caller. Names that begin with # or end in FK are
// left out, and views are listed only when bViewEnabled is set.
void tMSSQLConnection::GetCatalog(tString& query) {
  query = "SELECT name FNAMF1 FROM sysobjects ";
  query << (bViewEnabled ? "WHERE sysstat & 0xf in (2,3) " : "WHERE sysstat & 0xf in (3) ")
        << "and name not like '#%' and name not like '%FK' ORDER BY name";
}

msboolean tMSSQLConnection::GetObject(const char* name, tString& types) {
  tAutoArray<tBindParam> params;
  const char* n = name ? name : "";
  // The query has three parts, each with a schema and a name placeholder, so the same pair is
  // added three times: six values for six question marks. A fourth part in the UNION needs a
  // fourth round here.
  for (int i = 0; i < 3; ++i) {
    params.Add(new tBindParam('C', sSchema.Str(), sSchema.Len()));
    params.Add(new tBindParam('C', n, msint(std::strlen(n))));
  }
  tODBCStatement st(this);
  // One name can be an object, an index and a trigger at once, so several kinds may come back.
  // Index kinds get a suffix to tell them apart, as in CLUSTERED INDEX.
  if (!st.ExecuteWithParams(
          "SELECT DISTINCT KIND FROM ("
          " SELECT o.name AS NAME, o.type_desc AS KIND, SCHEMA_NAME(o.schema_id) AS SCH"
          " FROM sys.objects o WHERE SCHEMA_NAME(o.schema_id) = ? AND o.name = ?"
          " UNION SELECT i.name, i.type_desc + ' INDEX', SCHEMA_NAME(o.schema_id)"
          " FROM sys.indexes i JOIN sys.objects o ON i.object_id = o.object_id"
          " WHERE SCHEMA_NAME(o.schema_id) = ? AND i.name = ?"
          " UNION SELECT t.name, t.type_desc, SCHEMA_NAME(o.schema_id)"
          " FROM sys.triggers t JOIN sys.objects o ON t.parent_id = o.object_id"
          " WHERE SCHEMA_NAME(o.schema_id) = ? AND t.name = ?) K",
          params, "tMSSQLConnection::GetObject", true, false))
    return false;
  return CollectObjectKinds(st, types);
}

// True does not prove that the column exists: inside a transaction it only warns and returns true.
// Callers read InTransaction() beforehand to tell the two cases apart. The table name goes into
// the DDL unchecked here, so the caller checks it first.
msboolean tMSSQLConnection::AddTimeColumn(tTableDefinition* def, const char* column,
                                          const char* what) {
  const char* table = def->TableName();
  tString t;
  if (InTransaction()) {
    t.sprintf(msTr("WARNING - MSSQL - Env %s Table %s - Unable to ADD %s COLUMN WITHIN A "
                   "TRANSACION.\n"),
              sDbEnvironment.Str(), table, what);
    ShowWarning(kDescribe, t.Str());
    return true;
  }
  t.sprintf(msTr("[INFO] MSSQL - Env %s Table %s - Add %s Column.\n"), sDbEnvironment.Str(), table,
            what);
  DbLogError(eDbLogInfo, t.Str());
  // Rows already in the table keep NULL, since a default on a nullable new column applies to later
  // inserts only. For table T1 and S_T_A_M_P_ the constraint is named T1_S_T_A_M_P__DF.
  tString q;
  q.sprintf("ALTER TABLE %s ADD %s DATETIME NULL CONSTRAINT %s_%s_DF DEFAULT GETUTCDATE()", table,
            column, table, column);
  if (!Exec(q.Str(), kDescribe)) return false;
  // The definition follows the table only once the ALTER has worked, so the two stay in step.
  def->AddField(column, 'J', 8, 0, false, true)->SetAcceptNull(true);
  return true;
}

// Works in two stages: each catalogue row becomes a field, then missing stamp parts are added.
// Oddities in single columns only raise warnings; false means that the query failed, that no
// usable column was found, or that a repair failed.
msboolean tMSSQLConnection::DescribeTable(tTableDefinition* def) {
  const char* table = def->TableName();
  tString full = Owned(table);
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', full.Str(), full.Len()));
  // The loop reads these columns by position, 0 for the name up to 7 for the type name, so a
  // change in the list must be matched there. Ordering by colid gives the fields the table's own
  // column order.
  tString q("SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status ");
  q << ", c.prec, t.name "
    << "from syscolumns c , systypes t"
    << " WHERE c.id = object_id(" << GetBindVar(0) << ")"
    << " AND c.xusertype = t.xusertype ORDER BY colid ASC";
  int rows = 0, unsupported = 0;
  {
    // The inner block ends the life of the statement before the repairs below send DDL over the
    // same connection.
    tODBCStatement st(this);
    if (!st.ExecuteWithParams(q.Str(), params, kDescribe, true, false)) return false;
    const bool threadInfo = ReadIni(kThreadInfo);
    while (st.Fetch()) {
      ++rows;
      tString name = st.FieldAsString(0);
      name.RTrim();
      int type = int(st.FieldAsDouble(1));
      const int len = int(st.FieldAsDouble(2));
      const bool acceptsNull = st.FieldAsDouble(3) > 0;
      const bool hasDefault = st.FieldAsDouble(4) > 0;
      // Bit 128 of the status marks an identity column; a status of 136, for example, has it set.
      const bool identity = (int(st.FieldAsDouble(5)) & 128) != 0;
      const int prec = int(st.FieldAsDouble(6));
      tString typeName = st.FieldAsString(7);
      typeName.RTrim();
      const char* n = name.Str();
      const bool recno = std::strcmp(n, "R_E_C_N_O_") == 0;
      bool reg = Registered(n);
      bool nullableByNature = false;
      // The time columns stay outside the record image and may hold NULL without a warning. Their
      // flags on the definition later decide whether the repairs still have to add them.
      if (strcasecmp(n, "S_T_A_M_P_") == 0) {
        def->SetUseRowStamp(true);
        nullableByNature = true;
        reg = false;
      } else if (strcasecmp(n, "I_N_S_D_T_") == 0) {
        def->SetUseRowInsDt(true);
        nullableByNature = true;
        reg = false;
      }
      // Length -1 is how the catalogue shows a varchar(max), which is a memo in spite of its type
      // 39.
      const bool memo = type == 34 || type == 35 || type == 37 || (type == 39 && len == -1);
      // Recast as 35, such a column leaves ColumnKind as M with length 11 instead of C with length
      // -1; later warnings print 35 too.
      if (memo && type == 39) type = 35;
      tColumnKind k = ColumnKind(type, len, prec, typeName.Str(), memo, recno);
      if (recno && strcasecmp(typeName.Str(), "bigint") == 0) def->SetLargeRecno(true);
      tString w;
      // An unsupported column is still added, with letter X and no length, but kept out of the
      // record image.
      if (k.letter == 'X') {
        reg = false;
        ++unsupported;
        w.sprintf(msTr("Table [%s] UNSUPPORTED FIELD [%s] type [%4.0f] - IGNORED.\n"), table, n,
                  double(type));
        ShowWarning(kDescribe, w.Str());
      }
      tField* f = def->AddField(n, k.letter, k.len, k.dec, reg, true);
      if (f) {
        f->SetAcceptNull(acceptsNull);
        f->SetDBType(typeName.Str());
        f->SetCDefault(hasDefault);
      }
      // Memo and date fields are expected to be nullable and without default, so both checks below
      // pass over them.
      if (k.letter == 'M' || k.letter == 'J') nullableByNature = true;
      if (identity) {
        // Identity is accepted on the record number alone, where it tells the definition that the
        // server hands out the numbers.
        if (recno) {
          def->SetAutoRecno(true);
          if (threadInfo) msprintf(msTr("[INFO] Table [%s] using IDENTITY field [%s].\n"), table, n);
        } else {
          w.sprintf(msTr("Table [%s] INVALID IDENTITY field [%s].\n"), table, n);
          ShowWarning(kDescribe, w.Str());
        }
      }
      if (!nullableByNature && acceptsNull) {
        w.sprintf(msTr("ACCEPT NULL found in table [%s] field [%s] type [%4.0f].\n"), table, n,
                  double(type));
        ShowWarning(kDescribe, w.Str());
      }
      // An identity column is exempt because the server supplies its value.
      if (!nullableByNature && !hasDefault && !identity) {
        w.sprintf(msTr("DEFAULT CONSTRAINT UNDEFINED in table [%s] field [%s] type [%4.0f].\n"),
                  table, n, double(type));
        ShowWarning(kDescribe, w.Str());
      }
      if (strcasecmp(n, "R_E_C_N_O_") == 0 && type != 56 && type != 63) {
        w.sprintf(msTr("EXPECTED INTEGER field on table [%s] field [%s] type [%4.0f].\n"), table,
                  n, double(type));
        ShowWarning(kDescribe, w.Str());
      }
    }
  }
  tString t;
  // object_id gives NULL for an unknown name, which matches no row, so a missing table shows up as
  // zero rows and not as a failed query.
  if (rows == 0) {
    t.sprintf(msTr("Table [%s] NOT FOUND IN DATABASE.\n"), table);
    ShowWarning(kDescribe, t.Str());
    return false;
  }
  // Three columns that are all of letter X give 3 == 3 and end here; so does a table whose record
  // has no length.
  if (unsupported == rows || def->RecLen() < 1) {
    t.sprintf(msTr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), table);
    PushZixError(kCommandFailed, kDescribe, t.Str(), nullptr, true);
    return false;
  }
  // Older tables get the stamp columns, trigger and index of the settings;
  // their names go into DDL.
  const bool repairs = !def->isTempTable() && def->RecnoPos() >= 0;
  // The stamp column and its index paste the bare name, so it is checked before either is built.
  // CreateStampTrigger makes the same check for itself.
  if (repairs && (bUseRowStamp || bUseRowInsDt) && !CheckSqlName(table, kDescribe)) return false;
  msboolean ok = true;
  if (repairs && bUseRowStamp && bAutoStamp && !def->IsUseRowStamp()) {
    // Taken before the call, because AddTimeColumn also reports true when an open transaction made
    // it skip the ALTER. Without this the flag would be set, and an index asked for, on a column
    // that is not there.
    const bool inTrans = InTransaction();
    ok = AddTimeColumn(def, "S_T_A_M_P_", "STAMP");
    if (ok && !inTrans) {
      def->SetUseRowStamp(true);
      tString idx;
      GetStampIndex(table, idx);
      // An empty text means that the settings want no stamp index, which is no failure.
      if (idx.Len() > 0) ok = Exec(idx.Str(), kDescribe);
    }
  }
  // Stands apart from the step above so that it covers both a column just added and one that was
  // there before. An existing trigger is kept as it is.
  if (ok && repairs && def->IsUseRowStamp()) {
    tString trigger(table);
    trigger << "_STAMP";
    if (!isTrigger(trigger.Str())) ok = CreateStampTrigger(table) == 0;
  }
  // The insert time needs neither index nor trigger: the column's default fills it when a row is
  // inserted.
  if (ok && repairs && bUseRowInsDt && bAutoInsDt && !def->IsUseRowInsDt()) {
    const bool inTrans = InTransaction();
    ok = AddTimeColumn(def, "I_N_S_D_T_", "INSDT");
    if (ok && !inTrans) def->SetUseRowInsDt(true);
  }
  if (ok && repairs) CheckUUIDIndex(def);
  return ok;
}

// Needs a definition already filled by DescribeTable, as index columns are turned into field
// numbers through it. The record-number key is recognised but not added to the definition's
// indexes.
msboolean tMSSQLConnection::DescribeIndexes(tTableDefinition* def) {
  const char* routine = "tMSSQLConnection::DescribeIndexes";
  const char* table = def->TableName();
  tString full = Owned(table);
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', full.Str(), full.Len()));
  // The order by index id and key position keeps the columns of one index together and in key
  // order; the grouping in the loop relies on it. Names that begin with an underscore and
  // statistics entries are left out.
  tString q("SELECT x.name as indexname, c.name as fieldname");
  q << " FROM sysindexes x, syscolumns c , sysindexkeys k"
    << " WHERE x.id = object_id(" << GetBindVar(0) << ")"
    << " AND c.id = x.id AND k.id = x.id AND c.colid = k.colid AND k.indid = x.indid "
    << " AND x.indid > 0"
    << " AND SUBSTRING(x.name,1,1) != '_'"
    << " AND INDEXPROPERTY(x.id, x.name, 'IsStatistics') = 0"
    << " AND INDEXPROPERTY(x.id, x.name, 'IsAutoStatistics') = 0"
    << " AND k.keyno > 0 "
    << " ORDER BY x.indid, k.keyno";
  bool recnoKey = false;
  {
    tODBCStatement st(this);
    if (!st.ExecuteWithParams(q.Str(), params, routine, true, false)) return false;
    tIndexDefinition* current = nullptr;
    // Closes the index being collected and settles who owns it: it is either deleted here or
    // handed to the definition. Clearing the pointer afterwards keeps a second call from touching
    // it again.
    auto finish = [&]() {
      if (!current) return;
      const msint n = current->Count();
      const msint16 recno = def->RecnoPos();
      // The key is the record number alone, or the record number followed by the RecDelPos()
      // field. With any other second field it counts as an ordinary index.
      if (recno >= 0 && n >= 1 && current->GetElement(0) == recno &&
          (n == 1 || (n == 2 && current->GetElement(1) == def->RecDelPos()))) {
        recnoKey = true;
        delete current;
      } else if (n == 0) {
        msprintf(msTr("[MSSQL] Index Definition IGNORED -- Index %s of table %s\n"),
                 current->IndexName(), table);
        delete current;
      } else {
        def->AddIndex(current);
      }
      current = nullptr;
    };
    while (st.Fetch()) {
      tString index = st.FieldAsString(0), column = st.FieldAsString(1);
      index.RTrim();
      column.RTrim();
      // A change of name marks the next index, so the one before it is finished first.
      if (!current || index != current->index_name) {
        finish();
        current = new tIndexDefinition(index.Str(), false);
      }
      // This column is dropped from the description: an index on D_E_L_E_T_ and X is described as
      // X alone, and one on D_E_L_E_T_ alone ends up with no fields and is ignored.
      if (std::strcmp(column.Str(), "D_E_L_E_T_") == 0) continue;
      msint16 no = def->FieldNo(column.Str());
      if (no >= 0) current->AddField(no);
    }
    // The last index has no following row to close it.
    finish();
  }
  // The key is created only for a table that has a record number, on a connection that may write,
  // and never for a view.
  if (!recnoKey && def->RecnoPos() >= 0 && !bReadOnlyConn && !def->isView()) {
    if (!CheckSqlName(table, routine)) return false;
    tString pk;
    GetRecnoIndex(table, pk, false);
    return Exec(pk.Str(), routine);
  }
  return true;
}

// The answer is the highest record number, not a count of rows: a table holding records 1, 2 and 9
// gives 9. Any failure gives -1. The second argument is not used.
msint64 tMSSQLConnection::GetRecCount(const char* table, msboolean) {
  const char* routine = "tMSSQLConnection::GetRecCount";
  tString name(table ? table : "");
  name.Upper();
  tString full = Owned(name.Str());
  if (!CheckSqlName(full.Str(), routine)) return -1;
  tString q("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM ");
  q << full;
  tODBCStatement st(this);
  if (!st.Execute(q.Str(), routine, true, false) || !st.Fetch()) return -1;
  return msint64(st.FieldAsDouble(0));
}

msboolean tMSSQLConnection::ClearTable(const char* table, msboolean) {
  const char* routine = "tMSSQLConnection::ClearTable";
  tString full = Owned(table);
  if (!CheckSqlName(full.Str(), routine)) return false;
  // TRUNCATE removes all rows without firing delete triggers and sets an identity back to its
  // seed; the server refuses it on a table that a foreign key refers to.
  tString q("TRUNCATE TABLE ");
  q << full;
  return Exec(q.Str(), routine);
}

// Here a failure gives 0, unlike the -1 of GetRecCount.
msint64 tMSSQLConnection::GetMinRecno(const char* table) {
  const char* routine = "tMSSQLConnection::GetMinRecno";
  tString name(table ? table : "");
  name.Upper();
  tString full = Owned(name.Str());
  if (!CheckSqlName(full.Str(), routine)) return 0;
  tString q("SELECT MIN(R_E_C_N_O_) FROM ");
  q << full;
  tODBCStatement st(this);
  if (!st.Execute(q.Str(), routine, true, false) || !st.Fetch()) return 0;
  return msint64(st.FieldAsDouble(0));
}

namespace {
// The locks held on an object, the object's name bound: session id,
// resource type, mode, request type and status.
bool QueryLocks(tODBCStatement& st, const char* object, const char* routine) {
  // The caller owns the statement and fetches the rows from it. OBJECT_ID looks in the current
  // database unless the name says otherwise, which is why DropTempTable puts tempdb.. in front.
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', object, msint(std::strlen(object))));
  return st.ExecuteWithParams("SELECT request_session_id, resource_type, request_mode, "
                              "request_type, request_status FROM sys.dm_tran_locks WHERE "
                              "resource_associated_entity_id = OBJECT_ID(?)",
                              params, routine, true, false);
}
}  // namespace

msboolean tMSSQLConnection::GetObjectLockInfo(const char* object, tString& info) {
  tODBCStatement st(this);
  if (!QueryLocks(st, object ? object : "", "tMSSQLConnection::GetObjectLockInfo")) return false;
  // Each lock adds one entry to whatever info already holds, such as
  // spid=57,restype=OBJECT,reqmode=X,reqtype=LOCK,reqstat=GRANT; with no locks info is unchanged
  // and the result is still true.
  while (st.Fetch()) {
    tString row;
    row.sprintf("spid=%.0f", st.FieldAsDouble(0));
    row << ",restype=" << st.FieldAsString(1) << ",reqmode=" << st.FieldAsString(2)
        << ",reqtype=" << st.FieldAsString(3) << ",reqstat=" << st.FieldAsString(4) << ";";
    info << row;
  }
  st.Close();
  return true;
}

msboolean tMSSQLConnection::DropTempTable(const char* table, const char* routine) {
  if (ReadIni(kMsDropTempCheck)) {
    tString object("tempdb..");
    object << table;
    tODBCStatement st(this);
    if (!QueryLocks(st, object.Str(), routine)) return false;
    // One lock is enough to refuse the drop, and the first row supplies the details of the
    // message.
    if (st.Fetch()) {
      tString t;
      t.sprintf(msTr("*** UNABLE TO DELETE TEMPORARY TABLE [%s] *** OBJECT STILL IN USE BY SID "
                     "[%.0f] Resource [%s] Mode [%s] Type [%s] Status [%s]"),
                table, st.FieldAsDouble(0), st.FieldAsString(1).Str(), st.FieldAsString(2).Str(),
                st.FieldAsString(3).Str(), st.FieldAsString(4).Str());
      st.Close();
      PushZixError(FILE_IN_USE, routine, t.Str(), nullptr, true);
      return false;
    }
    st.Close();
  }
  tString wait;
  // The setting is in seconds and the server wants milliseconds, so 10 becomes 10000. The limit
  // keeps the drop from waiting without end on a lock.
  wait.sprintf("SET LOCK_TIMEOUT %d", int(ReadIni(kMsDropTempTimeOut) * 1000));
  Exec(wait.Str(), routine);
  // The result is kept aside, since the session's lock wait must be put back whether or not the
  // drop worked.
  const msboolean ok = tODBCConnection::DropTempTable(table, routine);
  // The session's own lock wait again (-1: wait for ever).
  tString back("SET LOCK_TIMEOUT ");
  // An iLockTimeOut of 5 gives 5000; 0 or less gives -1.
  if (iLockTimeOut < 1)
    back << "-1";
  else
    back << tString().sprintf("%d", int(iLockTimeOut * 1000));
  Exec(back.Str(), routine);
  return ok;
}

// ---- the keys, index and trigger the description adds -----------------------

void tMSSQLConnection::GetRecnoIndex(const char* table, tString& query, msboolean isTemp) {
  // A temporary table gets an unnamed key, because constraint names must be unique in tempdb and
  // two sessions could otherwise clash; the server then picks the name. For a normal table T1 the
  // constraint is T1_PK. The name is pasted in, so callers check it.
  query = "ALTER TABLE ";
  query << sOwner << table << " ADD ";
  if (!isTemp) query << "CONSTRAINT " << table << "_PK ";
  query << (NonClusteredPK() ? "PRIMARY KEY NONCLUSTERED (R_E_C_N_O_)"
                             : "PRIMARY KEY CLUSTERED (R_E_C_N_O_)");
}

void tMSSQLConnection::GetStampIndex(const char* table, tString& query) {
  // The empty text is the signal to DescribeTable to run nothing. Otherwise table T1 gets an index
  // named T1_ST.
  if (!ReadIni(kStampIndex)) {
    query = "";
    return;
  }
  query = "CREATE INDEX ";
  query << table << "_ST ON " << table << "(S_T_A_M_P_)";
}

// Returns 0 on success and also when creation is switched off, so 0 does not prove that the
// trigger exists.
msint16 tMSSQLConnection::CreateStampTrigger(const char* table) {
  const char* routine = "tMSSQLConnection::CreateStampTrigger";
  if (!canCreateStampTrigger()) {
    msprintf("[DEBUG] [tMSSQLConnection::CreateStampTrigger] canCreateStampTrigger is OFF - "
             "STAMP Trigger for %s not created now...\n",
             table);
    return 0;
  }
  if (!CheckSqlName(table, routine)) return kCommandFailed;
  tString trigger(table);
  trigger << "_STAMP";
  // CREATE TRIGGER fails on a name already taken, so an old one is dropped first. The result of
  // the drop is not looked at; if it fails, the CREATE below fails and reports it.
  if (isTrigger(trigger.Str())) {
    tString drop;
    drop.sprintf("DROP TRIGGER %s.%s", sSchema.Str(), trigger.Str());
    Exec(drop.Str(), routine);
  }
  // The trigger's own UPDATE could fire it again, so nested firings return at once. NOCOUNT keeps
  // its row count from mixing with that of the caller's statement. The IN over INSERTED stamps
  // every row of a multi-row update.
  tString q("CREATE TRIGGER ");
  q << trigger << "\n"
    << " ON " << table << " FOR UPDATE AS " << "\n"
    << "BEGIN" << "\n"
    << "  SET NOCOUNT ON;" << "\n"
    << "  IF TRIGGER_NESTLEVEL() > 1" << "\n"
    << "    RETURN" << "\n"
    << "  UPDATE " << table << " SET S_T_A_M_P_ = GETUTCDATE() " << " WHERE " << "R_E_C_N_O_"
    << " IN ( SELECT " << "R_E_C_N_O_" << " FROM INSERTED );" << "\n"
    << "END" << "\n";
  return Exec(q.Str(), routine) ? 0 : kCommandFailed;
}
