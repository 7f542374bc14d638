// The Informix catalogue: whether tables, indexes, procedures and views
// exist, and a table's highest record number. Names go in as quoted
// literals (quotes doubled), table names in statements through the
// identifier check.
#include <cstdlib>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/drivers/informix/informixstatement.h"
#include "lib_velmorix/isam/cursorprocess.h"

using velmorix::tString;

namespace {
const char* const kDescribe = "tInformixConnection::DescribeTable";
// Catalogue type codes: the low byte is the type, 256 marks NOT NULL.
int BaseType(int code) { return code >= 256 ? code - 256 : code; }
}  // namespace

// Accepts a code with or without the NOT NULL mark: 258 and 2 both give INTEGER. An unlisted code
// gives a fixed text, never null.
const char* tInformixConnection::coltype(msint16 code) {
  switch (BaseType(code)) {
    case 0: return "CHARACTER";
    case 1: return "SMALLINT";
    case 2: return "INTEGER";
    case 3: return "FLOAT";
    case 4: return "SMALLFLOAT";
    case 5: return "DECIMAL";
    case 6: return "SERIAL";
    case 7: return "DATE";
    case 8: return "MONEY";
    case 10: return "DATETIME";
    case 11: return "BYTE";
    case 12: return "TEXT";
    case 13: return "CHARACTER VARYING";
    case 14: return "INTERVAL";
    case 15: return "NCHAR";
    case 16: return "NVCHAR";
    case 17: return "INTEGER8";
    case 18: return "SERIAL8";
    case 19: return "SET";
    case 20: return "MULTISET";
    case 21: return "LIST";
    case 22: return "ROW";
    case 23: return "COLLECTION";
    case 24: return "ROWREF";
    case 40: return "OPAQUE VARIABLE";
    case 41: return "OPAQUE FIXED";
    case 42: return "REFSERIAL8";
    case 52: return "BIGINT";
    case 53: return "BIGSERIAL";
    default: return "UNKNOWN DATA TYPE";
  }
}

// Types without a numeric precision give 0.
msint tInformixConnection::colnumprec(msint16 code, msint length) {
  switch (BaseType(code)) {
    case 1: return 5;
    case 2:
    case 6: return 10;
    case 3: return 64;
    case 4: return 32;
    case 5:
    // DECIMAL and MONEY pack precision and scale into one number, precision in the high byte:
    // DECIMAL(10,2) is stored as 2562, and 2562 / 256 gives 10.
    case 8: return length / 256;
    case 17:
    case 18:
    case 52:
    case 53: return 19;
    default: return 0;
  }
}

// CHARACTER holds its length as it is. The varying types pack two sizes: a maximum of 50 with 20
// reserved is 20 * 256 + 50 = 5170, and the low byte gives back 50.
msint tInformixConnection::colmaxlen(msint16 code, msint length) {
  switch (BaseType(code)) {
    case 0: return length;
    case 13:
    case 16: return length & 0xFF;
    default: return 0;
  }
}

// Answers with ODBC's SQL type numbers. The NOT NULL mark is not taken off here, so the code must
// come in bare: 2 gives 4, while 258 would fall through to -1.
msint16 tInformixConnection::getODBCTypeCode(msint16 code) {
  switch (code) {
    case 0: return 1;
    case 1: return 5;
    case 2:
    case 6: return 4;
    case 3: return 8;
    case 4: return 7;
    case 5:
    case 8: return 3;
    case 7: return 9;
    case 10: return 11;
    case 11: return -4;
    case 13:
    case 43: return 12;
    case 17:
    case 18: return -5;
    case 45: return -7;
    default: return -1;
  }
}

// The first query settles whether an ordinary table of that name exists, the second turns its
// columns into fields. A temporary or absent table returns false without pushing an error here; a
// table with no usable column pushes one.
msboolean tInformixConnection::DescribeTable(tTableDefinition* def) {
  if (def->isTempTable()) return false;
  tString table(def->TableName());
  tString lower(table);
  lower.Lower();
  tString q("SELECT ncols from systables where tabtype = 'T' and tabname = ");
  q << SqlQuote(lower.Str());
  tString ncols;
  if (!QueryRow(q.Str(), kDescribe, &ncols) || std::atof(ncols.Str()) == 0) return false;
  q = "SELECT colname as colname, collength, coltype, colno from systables a, syscolumns b WHERE "
      "a.tabname = ";
  // The colno order matters: DescribeIndexes turns the catalogue's column numbers into field
  // positions by subtracting 1.
  q << SqlQuote(table.Str()) << " and a.tabid = b.tabid ORDER BY colno ASC";
  // Lowers the quoted table name along with the keywords, since the catalogue is searched by
  // lower-case names.
  q.Lower();
  tInformixStmt st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), kDescribe, true, false)) return false;
  const bool threadInfo = CursorProcess().threadInfo;
  while (st.Fetch()) {
    tString col = st.FieldAsString(0);
    // Upper case and trimming must come before the comparisons with the control column names
    // below.
    col.Upper();
    col.Trim();
    const msint length = msint(st.FieldAsDouble(1));
    const msint16 code = msint16(msint(st.FieldAsDouble(2)));
    // The record number, deletion mark and insertion stamp columns are added as fields, but not as
    // regular ones.
    const bool reg = !(col == "R_E_C_N_O_" || col == "R_E_C_D_E_L_" || col == "R_E_C_I_N_P_");
    // A coltype of 258 is 256 + 2: the NOT NULL bit is set and the low byte says INTEGER.
    const bool notNull = (code & 256) != 0;
    const int type = code & 0xFF;
    tField* f = nullptr;
    switch (type) {
      case 0:
      case 40: f = def->AddField(col.Str(), 'C', length, 0, reg, true); break;
      // A VARCHAR's length holds its reserved minimum in the high byte.
      case 13: f = def->AddField(col.Str(), 'C', colmaxlen(13, length), 0, reg, true); break;
      case 11:
      case 12: f = def->AddField(col.Str(), 'M', 10, 0, reg, true); break;
      case 2:
      case 3: f = def->AddField(col.Str(), 'N', 15, 6, reg, true); break;
      // Any SERIAL column, whatever its name, marks the table as numbering its records by itself.
      case 6:
        f = def->AddField(col.Str(), 'N', 15, 6, reg, true);
        def->SetAutoRecno(true);
        if (threadInfo)
          msprintf(msTr("[INFO] Table [%s] using SERIAL field [%s].\n"), table.Str(), col.Str());
        break;
      case 52:
        // Only the record number column turns a BIGINT into type 'R' and marks the table as having
        // large record numbers; other BIGINT columns are plain numbers without decimals.
        if (col == "R_E_C_N_O_") {
          f = def->AddField(col.Str(), 'R', 15, 0, reg, true);
          def->SetLargeRecno(true);
        } else {
          f = def->AddField(col.Str(), 'N', 15, 0, reg, true);
        }
        break;
      case 7: f = def->AddField(col.Str(), 'J', 8, 0, reg, true); break;
      default: {
        tString t;
        t.sprintf(msTr("[WARNING] (tInformixConnection::DescribeTable) Table [%s] unsupported "
                       "field [%s] type [%d].\n"),
                  table.Str(), col.Str(), type);
        ShowWarning(kDescribe, t.Str());
        // An unsupported column still gets a field, of type 'X' and length 0, so that the
        // positions after it keep matching colno.
        f = def->AddField(col.Str(), 'X', 0, 0, false, true);
      }
    }
    if (f) {
      f->SetAcceptNull(!notNull);
      f->SetDBType(coltype(msint16(type)));
    }
  }
  st.Close();
  // Reached with columns listed; a record length of 0 means none of them can hold data for the
  // caller.
  if (def->RecLen() > 0) return true;
  tString t;
  t.sprintf(msTr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), table.Str());
  PushZixError(kCommandFailed, kDescribe, t.Str(), nullptr, true);
  return false;
}

void tInformixConnection::GetCatalog(tString& query) {
  // Informix numbers its own catalogue tables below 100, so tabid > 99 leaves user tables; names
  // ending in "fk" are left out too.
  query = "SELECT tabname FNAMF1 FROM systables WHERE tabtype = 'T' and tabname not like '%fk' "
          "and tabid > 99 ORDER BY tabname";
}

// With an index name given, only the index is looked up and the table name is ignored. A null
// table name becomes an empty literal.
msboolean tInformixConnection::CanOpen(const char* table, const char* index) {
  tString q;
  if (index && *index)
    q << "SELECT idxname FROM sysindexes WHERE idxname = " << SqlQuote(index);
  else
    q << "SELECT tabname FROM systables WHERE tabname = " << SqlQuote(table ? table : "");
  q.Lower();
  return QueryRow(q.Str(), "tInformixConnection::CanOpen");
}

msboolean tInformixConnection::SPExist(const char* name) {
  tString q("SELECT procname FROM sysprocedures WHERE UPPER(procname) = ");
  q << SqlQuote(name ? name : "");
  // Raises the literal together with the keywords, to match UPPER(procname); the case of the name
  // passed in therefore makes no difference.
  q.Upper();
  return QueryRow(q.Str(), "tInformixConnection::SPExist");
}

msboolean tInformixConnection::isView(const char* name) {
  tString n(name ? name : "");
  n.Lower();
  tString q("select count(tabname) from systables where tabname = ");
  // A count answers with a row even when no view matches, so the number itself has to be tested as
  // well as the query's success.
  q << SqlQuote(n.Str()) << " and tabtype = 'V'";
  tString count;
  return QueryRow(q.Str(), "tInformixConnection::hasView", &count) && atof(count.Str()) > 0;
}

// The name travels as a parameter, which lowering the query text does not reach, so it is lowered
// on its own first.
msboolean tInformixConnection::isTrigger(const char* name) {
  tString n(name ? name : "");
  n.Lower();
  tString q("SELECT TRIGNAME FROM SYSTRIGGERS  WHERE TRIGNAME = ");
  q << GetBindVar(0) << " FOR READ ONLY";
  q.Lower();
  tAutoArray<tBindParam> p;
  p.Add(new tBindParam('C', n.Str(), n.Len()));
  tInformixStmt st(this);
  st.iBindType = Never_Bind;
  st.setInternalQuery(true);
  const bool ok =
      st.ExecuteWithParams(q.Str(), p, "tInformixConnection::isTrigger", true, false) && st.Fetch();
  st.Close();
  return ok;
}

// One name can belong to several kinds of object, so the kinds found are joined with commas, such
// as "TABLE,TRIGGER". When nothing is found the result is false and types keeps its old content.
msboolean tInformixConnection::GetObject(const char* name, tString& types) {
  tString q(
      "select distinct(object_type) from ( select tabname as object_name, case tabtype when 'T' "
      "then 'TABLE' when 'E' then 'EXTERNAL TABLE' when 'V' then 'VIEW' when 'Q' then 'SEQUENCE' "
      "when 'P' then 'PRIVATE SYNONYM' when 'S' then 'PUBLIC SYNONYM' else upper(tabtype) end as "
      "object_type from systables where tabtype <> '' union select name as object_name, case "
      "objtype when 'C' then 'CONSTRAINT' when 'I' then 'INDEX' when 'T' then 'TRIGGER' else "
      "upper(objtype) end as object_type from sysobjstate union select procname as object_name, "
      "case isproc when 't' then 'PROCEDURE' when 'f' then 'FUNCTION' end as object_ytpe from "
      "sysprocedures ) O where object_name = lower(");
  // The lower( opened in the query text is closed here, so the server lowers the name.
  q << SqlQuote(name ? name : "") << ")";
  tInformixStmt st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), "tInformixConnection::GetObject", true, false)) return false;
  bool any = false;
  while (st.Fetch()) {
    tString v = st.FieldAsString(0);
    v.RTrim();
    if (!any) types = v;
    else if (!strstr(types.Str(), v.Str())) types << "," << v;
    any = true;
  }
  st.Close();
  return any;
}

// Answers the highest record number, or -1 for a refused name or a failed query, which AlterTable
// must tell apart from 0. The second parameter is not used.
msint64 tInformixConnection::GetRecCount(const char* table, msboolean) {
  const char* routine = "tInformixConnection::GetRecCount";
  tString name = GetOwner();
  name << (table ? table : "");
  if (!CheckSqlName(name.Str(), routine)) return -1;
  tString q("SELECT MAX(R_E_C_N_O_) FROM ");
  q << name;
  tString max;
  if (!QueryRow(q.Str(), routine, &max)) return -1;
  // Text without a number gives 0. The value passes through a double, which is exact up to 2^53.
  return msint64(atof(max.Str()));
}

// Needs the fields from DescribeTable in place, as it uses their positions. It adds the usable
// indexes to def and creates the record number index if none was found. A table without indexes is
// a success.
msboolean tInformixConnection::DescribeIndexes(tTableDefinition* def) {
  const tString table(def->TableName());
  tString lower(table);
  lower.Lower();
  tString q("SELECT nindexes from systables where tabtype = 'T' and tabname = ");
  q << SqlQuote(lower.Str());
  const char* routine = "tInformixConnection::DescribeIndexes";
  double count = 0;
  bool ok;
  {
    // The inner scope ends this statement before the next one is opened.
    tInformixStmt st(this);
    st.setInternalQuery(true);
    ok = st.Execute(q.Str(), "tInformixConnection::Indexes", true, false);
    if (ok && st.Fetch()) count = st.FieldAsDouble(0);
    st.Close();
  }
  bool recnoIndex = false;
  if (ok && count != 0) {
    q = "SELECT B.idxname, B.owner, B.tabid, B.part1, B.part2, B.part3, B.part4, B.part5, "
        "B.part6, B.part7, B.part8, B.part9, B.part10, B.part11, B.part12, B.part13, B.part14, "
        "B.part15, B.part16 from informix.systables A, informix.sysindexes B WHERE A.tabname = ";
    q << SqlQuote(table.Str()) << " and B.tabid=A.tabid";
    q.Lower();
    tInformixStmt st(this);
    st.setInternalQuery(true);
    ok = st.Execute(q.Str(), routine, true, false);
    while (ok && st.Fetch()) {
      tString name = st.FieldAsString(0);
      name.Upper();
      name.Trim();
      auto* index = new tIndexDefinition(name.Str(), false);
      // Result columns 3 to 18 hold part1 to part16, and the first 0 ends the key.
      for (msint part = 3; part <= 18 && part < st.FieldCount(); ++part) {
        const msint column = msint(st.FieldAsDouble(part));
        if (column == 0) break;
        // Catalogue parts count columns from 1 (negative for descending keys).
        const msint pos = (column < 0 ? -column : column) - 1;
        // The deletion mark is left out wherever it stands in the key, and the remaining columns
        // close up.
        if (pos == def->DeletePos()) continue;
        index->AddField(pos);
      }
      // A key of the deletion mark alone orders nothing the cursor can use.
      if (index->Count() == 0) {
        delete index;
        continue;
      }
      // An index on the record number alone is only noted as present, not listed in def. It was
      // never handed over, so it is deleted here.
      if (index->Count() == 1 && def->RecnoPos() >= 0 && index->GetElement(0) == def->RecnoPos()) {
        recnoIndex = true;
        delete index;
        continue;
      }
      def->AddIndex(index);
    }
    st.Close();
  }
  if (!recnoIndex && ok && def->RecnoPos() >= 0 && !bReadOnlyConn && !def->isView()) {
    // A read-only database user cannot add the key; the table works without it.
    tString key;
    GetRecnoIndex(table.Str(), key, false);
    // The result is not tested: a refused CREATE leaves the description successful.
    if (key.Len() > 0) Exec(key.Str(), routine);
  }
  return ok;
}
