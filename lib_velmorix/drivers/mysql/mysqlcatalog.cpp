// The MySQL catalogue: table and index description (with the record-number
// key made where it is missing), existence tests, object kinds and the
// highest record number.
#include <strings.h>

#include <cstring>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/mysqlconnection.h"
#include "lib_velmorix/drivers/mysql/mysqlstatement.h"

using velmorix::tString;

namespace {

// Turns MySQL's own listings into table definitions and answers existence questions about tables,
// indexes, routines and triggers. DescribeTable adds the fields to a definition, and
// DescribeIndexes looks its columns up among them, so it needs the same definition with the fields
// already filled in. When no index covers the record number alone, DescribeIndexes also has that
// key created. Names written into a statement as identifiers are checked first, while names
// compared as values are quoted.
bool Begins(const char* text, const char* word, size_t n) {
  // The length n must equal that of word, and callers count it by hand. Matching only the
  // beginning is intended: "long" takes in both longtext and longblob.
  return strncasecmp(text, word, n) == 0;
}

// Position of a result column by name, -1 when absent.
int ColumnPos(tStatement& st, const char* name) {
  for (int i = 0; i < st.FieldCount(); ++i)
    if (SameName(st.FieldList()[i].field_name, name)) return i;
  return -1;
}

// The letter X stands for a type the driver does not support, and its length is then 0.
struct TypeMap {
  char letter;
  msint len, dec;
};

// The field letter of a column type text ("varchar(20)", "bigint(20)", ...).
TypeMap MapType(const char* type, bool recno) {
  if (Begins(type, "text", 4) || Begins(type, "blob", 4) || Begins(type, "long", 4))
    return {'M', 4, 0};
  // The length is read after the bracket: "varchar(20)" gives 20, as atoi stops at the closing
  // bracket. A plain "char" or a length of 0 gives 1.
  if (Begins(type, "varchar", 7) || Begins(type, "char", 4)) {
    const char* open = std::strchr(type, '(');
    msint len = open ? msint(std::atoi(open + 1)) : 1;
    return {'C', len > 0 ? len : 1, 0};
  }
  // The same "bigint(20)" becomes R 15,0 for the record number and N 15,6 for another column.
  if (Begins(type, "double", 6) || Begins(type, "int", 3) || Begins(type, "smallint", 8) ||
      Begins(type, "bigint", 6))
    return recno ? TypeMap{'R', 15, 0} : TypeMap{'N', 15, 6};
  // The prefix also matches "datetime", so both become J.
  if (Begins(type, "date", 4)) return {'J', 8, 0};
  return {'X', 0, 0};
}

}  // namespace

msboolean tMySQLConnection::DescribeTable(tTableDefinition* def) {
  const char* routine = "tMySQLConnection::DescribeTable";
  const char* table = def->TableName();
  if (!CheckSqlName(table, routine)) return false;
  tString q("show columns from ");
  q << table;
  tMySQLStmt st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), routine, true, false)) return false;
  const int pField = ColumnPos(st, "field"), pType = ColumnPos(st, "type"),
            pExtra = ColumnPos(st, "extra"), pNull = ColumnPos(st, "null");
  // Name and type are indispensable. The other two are optional: without "extra" no column counts
  // as automatic, and without "null" none is marked as accepting nulls.
  if (pField < 0 || pType < 0) return false;
  const bool threadInfo = ReadIni(kThreadInfo);
  while (st.Fetch()) {
    tString name = st.FieldAsString(pField);
    name.Upper();
    tString type = st.FieldAsString(pType);
    const bool recno = SameName(name.Str(), "R_E_C_N_O_");
    // The record number and the two other control columns are added with this flag off; D_E_L_E_T_
    // keeps it on, like an ordinary field.
    bool reg = !recno && !SameName(name.Str(), "R_E_C_D_E_L_") && !SameName(name.Str(), "R_E_C_I_N_P_");
    TypeMap m = MapType(type.Str(), recno);
    if (m.letter == 'X') {
      msprintf("[WARN] ");
      msprintf(msTr("[WARNING] (tMySQLConnection::DescribeTable) Table [%s] unsupported field "
                    "[%s] type [%s].\n"),
               table, name.Str(), type.Str());
      // An unsupported column is still added to the definition, with the letter X and no length,
      // but with the flag off.
      reg = false;
    }
    // The rebuild relies on this: with the mark set, its backup table holds R_E_C_N_O_ as bigint
    // and not int.
    if (recno && Begins(type.Str(), "bigint", 6)) def->SetLargeRecno(true);
    tField* f = def->AddField(name.Str(), m.letter, m.len, m.dec, reg, true);
    const bool identity = pExtra >= 0 && st.FieldAsString(pExtra).Pos("auto_increment") >= 0;
    // AddField may give no field back, and the identity check below must run even then.
    if (f) {
      tString null = pNull >= 0 ? st.FieldAsString(pNull) : tString();
      f->SetAcceptNull(null.Len() > 0 && (null[0] == 'Y' || null[0] == 'y'));
      f->SetDBType(type.Str());
    }
    if (!identity) continue;
    // Only an automatic R_E_C_N_O_ makes the definition number its own rows; auto_increment on
    // another column is reported and otherwise ignored.
    if (!recno) {
      msprintf("[WARN] ");
      msprintf(msTr("[WARNING] (tMySQLConnection::DescribeTable) Table [%s] INVALID IDENTITY "
                    "field [%s].\n"),
               table, name.Str());
      continue;
    }
    def->SetAutoRecno(true);
    if (threadInfo)
      msprintf(msTr("[INFO] Table [%s] using IDENTITY field [%s].\n"), table, name.Str());
  }
  return true;
}

msboolean tMySQLConnection::DescribeIndexes(tTableDefinition* def) {
  const char* routine = "tMySQLConnection::Indexes";
  const char* table = def->TableName();
  if (!CheckSqlName(table, routine)) return false;
  tString q("show index from ");
  q << table;
  bool recnoKey = false;
  {
    // The inner block ends the statement, and with it its result, before the key is created on the
    // same connection further down.
    tMySQLStmt st(this);
    st.setInternalQuery(true);
    if (!st.Execute(q.Str(), routine, true, false)) return false;
    tIndexDefinition* current = nullptr;
    tString currentName;
    // Closes the index being gathered, if there is one. An index whose only field is the record
    // number is noted in recnoKey and deleted, as it is the table's key and not one of its listed
    // indexes; the others are handed to def.
    auto finish = [&]() {
      if (!current) return;
      if (current->Count() == 1 && def->RecnoPos() >= 0 &&
          current->GetElement(0) == def->RecnoPos()) {
        recnoKey = true;
        delete current;
      } else {
        def->AddIndex(current);
      }
      current = nullptr;
    };
    while (st.Fetch()) {
      // The listing has one row per index column, with the key name at position 2 and the column
      // name at 4. Rows of one index follow each other, so a change of name starts the next.
      tString key = st.FieldAsString(2), column = st.FieldAsString(4);
      key.Upper();
      column.Upper();
      if (!current || key != currentName) {
        finish();
        current = new tIndexDefinition(key.Str(), false);
        currentName = key;
      }
      // Leaving this column out means that an index on R_E_C_N_O_ and D_E_L_E_T_ ends up with one
      // field and also counts as the record-number key.
      if (SameName(column.Str(), "D_E_L_E_T_")) continue;
      msint16 no = def->FieldNo(column.Str());
      // A column the definition does not know is passed over.
      if (no >= 0) current->AddField(no);
    }
    // No further row announces the end of the last index, so it is closed here.
    finish();
  }
  // Describing a table can therefore change it, but not on a read-only connection, for a view or
  // for a table without a record number.
  if (!recnoKey && def->RecnoPos() >= 0 && !bReadOnlyConn && !def->isView()) {
    tString pk;
    GetRecnoIndex(table, pk, false);
    // Unified mode and automatic numbers make no key statement.
    if (pk.Len() > 0) Exec(pk.Str(), "tMySQLConnection::DescribeIndexes");
  }
  return true;
}

// Gathers every kind of object bearing the name in the connection's database, as one name can
// belong to a table and a trigger at once. Each part of the union gives the same three columns, so
// the filter on schema and name is written only once, outside. An index has a row for each of its
// columns in statistics, and distinct reduces them to one.
msboolean tMySQLConnection::GetObject(const char* name, tString& types) {
  tString q("select distinct(object_type) from ( ");
  q << "select table_type as object_type, table_name as object_name, table_schema as "
       "object_schema from information_schema.tables "
    << "union "
    << "select 'view' as object_type, table_name as object_name, table_schema as object_schema "
       "from information_schema.views "
    << "union "
    << "select constraint_type as object_type, constraint_name as object_name, table_schema as "
       "object_schema from information_schema.table_constraints "
    << "union "
    << "select routine_type as object_type, routine_name as object_name, routine_schema as "
       "object_schema from information_schema.routines "
    << "union "
    << "select 'trigger' as object_type, trigger_name as object_name, trigger_schema as "
       "object_schema from information_schema.triggers "
    << "union "
    << "select 'index' as object_type, index_name as object_name, index_schema as object_schema "
       "from information_schema.statistics "
    // Names compare in any case: a server on a case-sensitive file system
    // keeps them as created.
    << ") O where lower(object_schema) = lower(" << MySqlQuote(sODBCDBName.Str())
    << ") and lower(object_name) = lower(" << MySqlQuote(name) << ")";
  tMySQLStmt st(this);
  if (!st.Execute(q.Str(), "tMySQLConnection::GetObject", true, false)) return false;
  return CollectObjectKinds(st, types);
}

msboolean tMySQLConnection::CanOpen(const char* table, const char* index) {
  const char* routine = "tMySQLConnection::CanOpen";
  tString full = GetOwner();
  // A null table leaves the owner alone as the name to be checked.
  full << (table ? table : "");
  // A name that could not be a table is simply not there.
  if (!IsSqlIdentifier(full.Str())) return false;
  tMySQLStmt st(this);
  st.setInternalQuery(true);
  tString q(index && *index ? "show index from " : "show columns from ");
  q << full;
  if (!st.Execute(q.Str(), routine, false, false)) return false;
  // Without an index one column is proof enough that the table is there; with one, the key names
  // at position 2 are searched.
  if (!(index && *index)) return st.Fetch();
  while (st.Fetch())
    if (SameName(st.FieldAsString(2).Str(), index)) return true;
  return false;
}

msboolean tMySQLConnection::SPExist(const char* name) {
  tString q("SELECT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES WHERE ");
  q << "ROUTINE_SCHEMA=SCHEMA() AND " << "ROUTINE_NAME =" << MySqlQuote(name);
  // This raises the quoted name along with the keywords, so the comparison must not depend on
  // case. The trigger test below does the same.
  q.Upper();
  return One(q.Str(), "tMySQLConnection::SPExist").Len() > 0;
}

msboolean tMySQLConnection::isTrigger(const char* name) {
  tString q("SELECT TRIGGER_NAME FROM INFORMATION_SCHEMA.TRIGGERS WHERE ");
  q << "TRIGGER_SCHEMA=SCHEMA() AND " << "TRIGGER_NAME =" << MySqlQuote(name);
  q.Upper();
  return One(q.Str(), "tMySQLConnection::isTrigger").Len() > 0;
}

// The answer is the highest record number and not a count: with rows 1, 2 and 9 it is 9. The
// second argument is ignored, and -1 reports a refused name or a failed query.
msint64 tMySQLConnection::GetRecCount(const char* table, msboolean) {
  const char* routine = "tMySQLConnection::GetRecCount";
  tString full = GetOwner();
  full << (table ? table : "");
  if (!CheckSqlName(full.Str(), routine)) return -1;
  tString q("select max(R_E_C_N_O_) AS MAXIMO from ");
  q << full;
  tMySQLStmt st(this);
  if (!st.Execute(q.Str(), routine, true, false) || !st.Fetch()) return -1;
  // The number passes through a double, which holds whole numbers exactly up to 2^53.
  return msint64(st.FieldAsDouble(0));
}
