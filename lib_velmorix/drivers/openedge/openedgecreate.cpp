// OpenEdge table creation: column types and defaults, the tail of the shared
// CREATE TABLE outline (partition text, table area), database numbering by
// a sequence and a Java before-insert trigger, the number of the row just
// inserted, index texts, emptying a table, temporary names and the date
// conversions.
#include <unistd.h>

#include <cstring>

#include "lib_base/console.h"
#include "lib_base/msformat.h"
#include "lib_base/thread.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/openedge/openedgeconnection.h"
#include "lib_velmorix/drivers/openedge/openedgeisamfile.h"

using velmorix::tString;

namespace {
const char* const kAfterCreate = "tOpenEdgeConnection::AfterCreateTable";

// An area name stands in double quotes: any text but a quote or a control
// character (an area may be named with blanks, as "Schema Area").
bool AreaName(const tString& name) {
  // An empty name is the normal case of no area configured; false then simply means that no clause
  // is written.
  if (name.Len() == 0 || name.Len() > kMaxSqlNameLen) return false;
  // The cast keeps bytes above 127 from turning negative where char is signed; accented letters
  // would otherwise count as control characters.
  for (const char* p = name.Str(); *p; ++p)
    if (*p == '"' || static_cast<unsigned char>(*p) < ' ') return false;
  return true;
}
}  // namespace

// Appends the type with its size to query and returns the bare name in lower case, the form
// DescribeTable stores too: 'C' with length 20 appends VARCHAR(20) and returns varchar. An unknown
// type is reported and leaves both texts untouched.
void tOpenEdgeConnection::GetFieldType(tString& query, char type, msint len, msint dec,
                                       tString& typeName, msboolean largeRecno) {
  const char* name = nullptr;
  tString size;
  switch (type) {
    case 'A': case 'C':
      name = sStringType.Str();
      size << "(" << _msxtoa(msint64(len)) << ")";
      break;
    // Dates of type 'D' and logicals are kept as characters and ignore the configured string type;
    // only 'J' uses the database's DATE.
    case 'D': case 'L':
      name = DefaultCharType();
      size << "(" << _msxtoa(msint64(len)) << ")";
      break;
    case 'B': case 'F': case 'N': case 'P': case 'Z':
      name = bUseDecimal ? "NUMERIC" : "FLOAT";
      // NUMERIC carries length and decimals, as in NUMERIC(15,2); FLOAT takes no size.
      if (bUseDecimal)
        size << "(" << _msxtoa(msint64(len)) << "," << _msxtoa(msint64(dec)) << ")";
      break;
    case 'J':
      name = "DATE";
      break;
    case 'M':
      // Length 11 is the only one that selects CLOB; every other memo length becomes LVARBINARY.
      name = len == 11 ? "CLOB" : "LVARBINARY";
      size << "(" << _msxtoa(msint64(glbMaxStringSize - 1024)) << ")";
      break;
    case 'R':
      name = largeRecno ? "BIGINT" : "INTEGER";
      break;
    default: {
      tString t;
      t.sprintf(msTr("[tOpenEdgeConnection::GetFieldType] UNKNOWN FIELD TYPE %c\n"), type);
      msprintf("%s", t.Str());
      return;
    }
  }
  query << name << size;
  typeName = name;
  typeName.Lower();
}

void tOpenEdgeConnection::GetFieldDefValue(tString& query, char type, msint len) {
  // As many blanks as the column is wide; J, M and others have no default.
  AppendDefaultClause(query, type, len, bUseRTrim, nullptr, " DEFAULT ", -1);
}

// Writes one column for both CREATE TABLE and ALTER TABLE ... ADD. When the column is NOT NULL,
// its default gives a value to rows that do not supply one.
void tOpenEdgeConnection::GetCreateField(tString& query, const char* name, char type, msint len,
                                         msint dec, tString& typeName, msboolean largeRecno) {
  query << name << " ";
  GetFieldType(query, type, len, dec, typeName, largeRecno);
  // Memos and native dates have no default and must therefore accept null. Control columns stay
  // NOT NULL even when the settings let ordinary fields be null.
  if (type == 'M' || type == 'J' || (bFieldsAcceptNull && !IsControlColumn(name))) return;
  query << " NOT NULL ";
  GetFieldDefValue(query, type, len);
}

msboolean tOpenEdgeConnection::GetCreateColumn(tString& query, tField* field,
                                               tTableDefinition* def) {
  tString typeName(field->GetDBType());
  GetCreateField(query, field->Name(), field->Type(), field->Len(), field->Dec(), typeName,
                 def->IsLargeRecno());
  // Records the type actually written, so the definition matches the new table without being read
  // back from the catalogue.
  field->SetDBType(typeName.Str());
  return true;
}

void tOpenEdgeConnection::GetCreateTableTail(tTableDefinition* def, tString& query) {
  GetPartKey(def->TableName(), query);
  GetTableSpace(query);
}

void tOpenEdgeConnection::GetTableSpace(tString& query) {
  // A name that fails the check leaves the clause out rather than failing the statement. Schema
  // Area gives AREA "Schema Area", quotes included.
  if (AreaName(table_space)) query << " AREA \"" << table_space << "\"";
}

void tOpenEdgeConnection::GetIndexSpace(tString& query) {
  if (AreaName(index_space)) query << " AREA \"" << index_space << "\"";
}

// Creation, the trigger and GetInsertedRecno must all agree on this name, so it is built here:
// table clients of user sales gives CLIENTS_SALES_SEQ.
tString tOpenEdgeConnection::RecnoSequence(const char* table) const {
  tString s(table ? table : "");
  s << "_" << UserUpper() << "_SEQ";
  s.Upper();
  return s;
}

// Gives a table its numbering: finds the highest stored number, recreates the sequence just above
// it, then recreates the trigger that draws from it. Tables without database numbering return 0 at
// once. The rebuild calls it too, as its Finish step, and rows must be in place by then: the
// trigger overwrites the record number of each row inserted after it exists.
msint16 tOpenEdgeConnection::AfterCreateTable(tTableDefinition* def) {
  if (!def->IsAutoRecno()) return 0;
  const char* table = def->TableName();
  const tString seq = RecnoSequence(table);
  tString trigger(owner);
  trigger << table << "_BIR";
  // Every name below goes into DDL, the trigger's Java text included.
  if (!CheckSqlName(table, kAfterCreate) || !CheckSqlName(seq.Str(), kAfterCreate) ||
      !CheckSqlName(trigger.Str(), kAfterCreate))
    return msint16(kCommandFailed);
  // A highest number that cannot be read stops the work; starting from a guess could hand out
  // numbers already in use.
  const msint64 highest = GetRecCount(table, def->isTempTable());
  if (highest < 0) return msint16(kCommandFailed);
  // RecnoPos counts from 0 and the trigger's setValue from 1: position 3 becomes 4.
  const msint16 position = msint16(def->RecnoPos() + 1);
  tOpenEdgeStmt st(this);
  st.iBindType = Never_Bind;
  auto run = [&](const tString& q, bool log) {
    return st.Execute(q.Str(), kAfterCreate, log, false);
  };
  // An old sequence would go on from its own last number, so it is dropped first. Since it is
  // known to exist, a failed drop is an error.
  if (isSequence(seq.Str()) && !run(tString("DROP SEQUENCE PUB.") << seq, false))
    return msint16(kCommandFailed);
  // The first number handed out follows the highest one stored.
  tString q("CREATE SEQUENCE PUB.");
  // With 120 as the highest stored number the sequence starts at 121.
  q << seq << "\r\n START WITH " << _msxtoa(msint64(highest + 1))
    << ",\r\n INCREMENT BY 1,\r\n NOCYCLE";
  if (!run(q, true)) return msint16(kCommandFailed);
  // The trigger may well not exist, so this drop is neither logged nor checked; one that really
  // remains makes the CREATE below fail.
  run(tString("DROP TRIGGER ") << trigger, false);
  q = "CREATE TRIGGER ";
  // The Java type and the SQL type constant are chosen together from IsLargeRecno, the same flag
  // that makes the column BIGINT or INTEGER in GetFieldType; they must change together.
  q << trigger << "\r\nBEFORE INSERT ON " << table << "\r\nREFERENCING NEWROW\r\nFOR EACH ROW\r\n"
    << "IMPORT\r\nimport java.sql.*;\r\nBEGIN\r\n"
    << "SQLCursor next_id_query = new SQLCursor(\"SELECT TOP 1 PUB." << seq
    << ".NEXTVAL FROM SYSPROGRESS.SYSCALCTABLE\");\r\n"
    << "next_id_query.open();\r\nnext_id_query.fetch();\r\n"
    << (def->IsLargeRecno() ? "Long next_id = (long)next_id_query.getValue(1,BIGINT);\r\n"
                            : "Integer next_id = (Integer)next_id_query.getValue(1,INTEGER);\r\n")
    << "next_id_query.close();\r\n"
    << "NEWROW.setValue(" << _msxtoa(msint64(position)) << ", next_id);\r\nEND\r\n";
  return run(q, true) ? 0 : msint16(kCommandFailed);
}

// Asks the table's sequence for its current value, so it only makes sense right after an insert
// whose trigger drew a number.
msint64 tOpenEdgeConnection::GetInsertedRecno(tStatement*, tTableDefinition* def) {
  const char* routine = "tOpenEdgeConnection::GetInsertedRecno";
  const tString seq = RecnoSequence(def->TableName());
  if (!CheckSqlName(seq.Str(), routine)) return -1;
  tString q("SELECT PUB.");
  q << seq << ".CURRVAL\r\nFROM SYSPROGRESS.SYSCALCTABLE";
  msint64 recno = -1;
  {
    tOpenEdgeStmt st(this);
    if (st.Execute(q.Str(), routine, true, false) && st.Fetch())
      recno = msint64(st.FieldAsDouble(0));
    st.Close();
  }
  // The sequence starts at 1 or higher, so a smaller value cannot be a record number. This also
  // catches the -1 left by a failed query; the error is pushed and the value still returned.
  if (recno < 1) {
    tString t;
    t.sprintf(msTr("Failed to retrieve last inserted record number -- Unexpected value %s\n"),
              _msxtoa(msint64(recno)));
    t << q;
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  }
  return recno;
}

// Works on the text of the last database error, so it must be asked before another statement can
// replace that message.
msboolean tOpenEdgeConnection::IsErrorOnRecno(tTableDefinition*) {
  // Every uniqueness violation counts: the insert tries another number.
  return sDbErrorMessage.Pos("uniqueness constraint violation") >= 0;
}

// A refused name leaves the query empty. The owner prefix goes on the table only, not on the
// index.
void tOpenEdgeConnection::GetDropIndex(tString& query, const char* table, const char* index) {
  query = "";
  const char* routine = "tOpenEdgeConnection::GetDropIndex";
  tString full(owner);
  full << (table ? table : "");
  if (!CheckSqlName(index, routine) || !CheckSqlName(full.Str(), routine)) return;
  query << "DROP INDEX " << index << " ON " << full;
}

// Deletes the rows and keeps the table with its indexes, trigger and sequence, so database
// numbering goes on from where it was.
msboolean tOpenEdgeConnection::ClearTable(const char* table, msboolean) {
  const char* routine = "tOpenEdgeConnection::ClearTable";
  tString full(owner);
  full << (table ? table : "");
  if (!CheckSqlName(full.Str(), routine)) return false;
  return Exec((tString("DELETE FROM ") << full).Str(), routine);
}

msboolean tOpenEdgeConnection::GetTempSGDBTableName(tString& name) {
  // The name becomes part of statement texts: only an identifier passes.
  if (!IsSqlIdentifier(name.Str()) || name.Pos(".") >= 0) return false;
  name.Upper();
  name.Insert(0, "TMP");
  // Thread and process numbers keep equal names of different sessions apart: abc in thread 71 of
  // process 4200 becomes TMPABC_71_4200. The same name asked twice in one thread gives the same
  // result.
  name << "_" << _msxtoa(msint64(CurrentThreadID())) << "_" << _msxtoa(msint64(getpid()));
  return true;
}

void tOpenEdgeConnection::ConvertDTOC(tString& query, const char* column) {
  // A null date becomes eight blanks, the same width as a formatted date, so the result has one
  // length throughout.
  query << "COALESCE( TO_CHAR( " << column << " , 'YYYYmmdd') , '        ')";
}

void tOpenEdgeConnection::ConvertCTOD(tString& query, const char* value) {
  // No value, a leading blank or the word NULL all mean an empty date and become a database null,
  // which TO_DATE could not produce from blanks.
  if (!value || !*value || *value == ' ' || std::strcmp(value, "NULL") == 0) {
    query << "NULL";
    return;
  }
  // The value is pasted as it comes, so it must already be a complete SQL expression, with its
  // quotes if it is a literal.
  query << " TO_DATE( " << value << " , 'YYYYmmdd' ) ";
}
