// The OpenEdge catalogue: tables described from the SYSPROGRESS system
// tables, existence tests, the highest record number, the ZIX_FILES query
// and the object kinds of a name. Rows are the connected user's; every name
// goes into its query as a quoted literal, and a name pasted into a
// statement as an identifier passes the identifier check first.
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/openedge/openedgeconnection.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

namespace {
const char* const kDescribe = "tOpenEdgeConnection::DescribeTable";

tString Up(const char* s) {
  tString t(s ? s : "");
  t.Upper();
  return t;
}

// A null name becomes the empty literal, so a lookup gets a complete statement even when the
// caller has no name to give.
tString Lit(const char* s) { return SqlQuote(s ? s : ""); }
}  // namespace

tString tOpenEdgeConnection::UserUpper() const { return Up(sDbUserName.Str()); }

// Columns are read in ID order and mapped from database type to field type. The mapping is not the
// reverse of GetFieldType: 'C', 'D' and 'L' columns are all varchar in the default setting and
// come back as 'C'.
msboolean tOpenEdgeConnection::DescribeTable(tTableDefinition* def) {
  const tString table(def->TableName());
  tString q("SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = ");
  q << Lit(table.Str()) << " AND OWNER = " << Lit(UserUpper().Str()) << " ORDER BY ID "
    << " WITH (NOLOCK)";
  // Upper-cases the whole statement, quoted literals included, so a table name given in lower case
  // is looked up in capitals.
  q.Upper();
  {
    tODBCStatement st(this);
    st.setInternalQuery(true);
    // A failed query is no failure for a definition that already holds fields; only an empty one
    // answers false.
    if (!st.Execute(q.Str(), kDescribe, true, false)) return def->FieldCount() > 0;
    while (st.Fetch()) {
      tString col = st.FieldAsString(0), type = st.FieldAsString(1), nulls = st.FieldAsString(3);
      col.Trim();
      type.Trim();
      type.Lower();
      const msint width = msint(msint16(st.FieldAsDouble(2)));
      const bool reg = col != "R_E_C_N_O_" && col != "R_E_C_D_E_L_" && col != "R_E_C_I_N_P_";
      tField* f;
      if (type == "varchar") {
        f = def->AddField(col.Str(), 'C', width, 0, reg, true);
      } else if (type == "lvarbinary" || type == "lvarchar" || type == "clob") {
        // The three large-object types become one memo type with a fixed length of 10; the WIDTH
        // read above is not used for them.
        f = def->AddField(col.Str(), 'M', 10, 0, reg, true);
      } else if (type == "float" || type == "integer" || type == "numeric") {
        // FLOAT columns are created without a size, so there is no precision to read back: every
        // number gets 15 digits and 6 decimals, NUMERIC ones too.
        f = def->AddField(col.Str(), 'N', 15, 6, reg, true);
      } else if (type == "bigint" && col == "R_E_C_N_O_") {
        // A BIGINT record number marks the whole definition as large, and creation from this
        // definition then writes BIGINT again instead of INTEGER.
        f = def->AddField(col.Str(), 'R', 15, 0, reg, true);
        def->SetLargeRecno(true);
      } else if (type == "bigint") {
        f = def->AddField(col.Str(), 'N', 15, 0, reg, true);
      } else if (type == "date") {
        f = def->AddField(col.Str(), 'J', 8, 0, reg, true);
      } else {
        tString t;
        t.sprintf(msTr("[WARNING] (tOpenEdgeConnection::DescribeTable) Table [%s] unsupported "
                       "field [%s] type [%s].\n"),
                  table.Str(), col.Str(), type.Str());
        msprintf("[WARN] %s", t.Str());
        // An unsupported column is reported but still entered, as type 'X' with length 0, so the
        // description does not silently lose it.
        f = def->AddField(col.Str(), 'X', 0, 0, false, true);
      }
      if (f) {
        f->SetAcceptNull(nulls.Str()[0] == 'Y');
        f->SetDBType(type.Str());
      }
    }
    st.Close();
  }
  // Database-numbered rows: the table's sequence and its trigger.
  tString seq(table);
  // The sequence and trigger names must follow the pattern AfterCreateTable uses, or a numbered
  // table is not recognised. Table CLIENTS of user sales gives CLIENTS_SALES_SEQ and CLIENTS_BIR.
  seq << "_" << UserUpper() << "_SEQ";
  tString trig("SELECT TRIGGERNAME FROM SYSPROGRESS.SYSTRIGGER WHERE TRIGGERNAME = ");
  trig << Lit((tString(table) << "_BIR").Str()) << " AND OWNER=" << Lit(UserUpper().Str());
  // Both must exist: a sequence without its trigger hands no number to an insert, so the table
  // does not count as database-numbered.
  if (isSequence(seq.Str()) && QueryRow(trig.Str(), kDescribe)) {
    def->SetAutoRecno(true);
    if (CursorProcess().threadInfo)
      msprintf(msTr("[INFO] Table [%s] using AUTORECNO SEQUENCE .\n"), table.Str());
  }
  if (def->RecLen() > 0) return def->FieldCount() > 0;
  tString t;
  t.sprintf(msTr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), table.Str());
  PushZixError(kCommandFailed, kDescribe, t.Str(), nullptr, true);
  return false;
}

// Turns the catalogue's one row per index column into index definitions, cutting a new one each
// time the name changes; this depends on the ORDER BY. It needs the fields described first,
// because columns are matched through FieldNo and RecnoPos. On a writing connection it can also
// change the table, by adding a missing record-number key.
msboolean tOpenEdgeConnection::DescribeIndexes(tTableDefinition* def) {
  const char* routine = "tOpenEdgeConnection::DescribeIndexes";
  tString q("SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = ");
  q << Lit(def->TableName()) << " AND IDXOWNER = " << Lit(UserUpper().Str())
    << " AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)";
  tODBCStatement st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), routine, true, false)) return false;
  const msint recno = def->RecnoPos();
  bool recnoKey = false;
  tIndexDefinition* index = nullptr;
  tString current;
  int keys = 0, recnoKeys = 0;
  // Ends the index being collected: it is either handed to def or deleted here, and the pointer is
  // cleared so that neither happens twice.
  auto close = [&] {
    if (!index) return;
    // Only a key of R_E_C_N_O_ alone is the record-number key.
    if (keys == 1 && recnoKeys == 1) {
      // Example: rows D_E_L_E_T_ and R_E_C_N_O_ under one name leave keys = 1 and recnoKeys = 1,
      // so the index is dropped from the list and only noted as present. With one more known
      // column keys is 2 and it stays an ordinary index.
      recnoKey = true;
      delete index;
    } else {
      def->AddIndex(index);
    }
    index = nullptr;
  };
  while (st.Fetch()) {
    tString name = st.FieldAsString(0), col = st.FieldAsString(1);
    name.Trim();
    col.Trim();
    // The null test covers the first row, when no index is open yet.
    if (!index || name != current) {
      close();
      current = name;
      index = new tIndexDefinition(name.Str(), false);
      keys = recnoKeys = 0;
    }
    // Skipped before the counting, so the deletion mark neither appears among the index fields nor
    // hides a record-number key.
    if (col == "D_E_L_E_T_") continue;
    const msint16 n = def->FieldNo(col.Str());
    if (n < 0) continue;
    index->AddField(n);
    ++keys;
    if (recno >= 0 && n == recno) ++recnoKeys;
  }
  // The last index has no following row to end it, so it is closed here.
  close();
  st.Close();
  // Reached only when the table has a record-number column but no key on it alone. A read-only
  // connection leaves the table as it is and still succeeds.
  if (!recnoKey && recno >= 0 && !bReadOnlyConn) {
    tString pk;
    GetRecnoIndex(def->TableName(), pk, def->isTempTable());
    // An empty text means GetRecnoIndex refused the table name; the description then fails without
    // sending anything.
    return pk.Len() > 0 && Exec(pk.Str(), routine);
  }
  return true;
}

// The name cannot be quoted as a literal here, so one that is no identifier leaves the query
// empty; callers must test for that.
void tOpenEdgeConnection::GetRecnoIndex(const char* table, tString& query, msboolean) {
  query = "";
  if (!table || !IsSqlIdentifier(table)) return;
  query << "ALTER TABLE " << owner << table << " ADD PRIMARY KEY (R_E_C_N_O_)";
}

// With an index name the test is for that index on that table; without one it is for a table of
// type 'T'. Views and other kinds therefore do not count as openable.
msboolean tOpenEdgeConnection::CanOpen(const char* file, const char* index) {
  tString q;
  if (index && *index) {
    q << "SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = " << Lit(index)
      << " AND TBL = " << Lit(file) << " AND IDXOWNER = " << Lit(sDbUserName.Str()) << " "
      << " WITH (NOLOCK)";
  } else {
    q << "SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = " << Lit(file)
      << " AND TBLTYPE = 'T'  AND OWNER = " << Lit(sDbUserName.Str()) << "  WITH (NOLOCK)";
  }
  q.Upper();
  return QueryRow(q.Str(), "tOpenEdgeConnection::CanOpen");
}

msboolean tOpenEdgeConnection::SPExist(const char* name) {
  tString q("SELECT PROC_NAME FROM SYSPROGRESS.SYSPROCEDURES WHERE OWNER = ");
  q << Lit(sDbUserName.Str()) << " and PROC_NAME = " << Lit(name) << " WITH (NOLOCK)";
  q.Upper();
  return QueryRow(q.Str(), "tOpenEdgeConnection::SPExist");
}

// The name is sent as given, without upper-casing, and without an owner condition; the user name
// inside the names RecnoSequence builds tells schemas apart.
msboolean tOpenEdgeConnection::isSequence(const char* name) {
  tString q("SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = ");
  q << Lit(name);
  return QueryRow(q.Str(), "tOpenEdgeConnection::isSequence");
}

// Collects the distinct kinds of objects bearing the name, whoever owns them. types is written
// only when a row is found.
msboolean tOpenEdgeConnection::GetObject(const char* name, tString& types) {
  tString q(
      "SELECT OBJECT, TYPE FROM ( SELECT STR.TRIGGERNAME AS OBJECT, 'TRIGGER' AS TYPE FROM "
      "SYSPROGRESS.SYSTRIGGER STR UNION SELECT STB.TBL AS OBJECT, 'TABLE' AS TYPE FROM "
      "SYSPROGRESS.SYSTABLES STB UNION SELECT SID.IDXNAME AS OBJECT, 'INDEX' AS TYPE FROM "
      "SYSPROGRESS.SYSINDEXES SID UNION SELECT SSE.\"SEQ-NAME\" AS OBJECT, 'SEQUENCE' AS TYPE "
      "FROM SYSPROGRESS.SYSSEQUENCES SSE UNION SELECT SDT.DHTYPENAME AS OBJECT, 'TYPE' AS TYPE "
      "FROM SYSPROGRESS.SYSDATATYPES SDT UNION SELECT SPR.PROC_NAME AS OBJECT, 'PROCEDURE' AS "
      "TYPE FROM SYSPROGRESS.SYSPROCEDURES SPR ) O WHERE O.OBJECT = ");
  q << Lit(name);
  tODBCStatement st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), "tOpenEdgeConnection::GetObject", true, false)) return false;
  bool any = false;
  while (st.Fetch()) {
    tString kind = st.FieldAsString(1);
    kind.RTrim();
    if (!any) {
      // The first kind replaces the caller's old text and later ones are appended: TABLE, TRIGGER,
      // TABLE gives "TABLE,TRIGGER". The substring test is enough because no kind name in the
      // query contains another.
      types = kind;
    } else if (!std::strstr(types.Str(), kind.Str())) {
      types << "," << kind;
    }
    any = true;
  }
  st.Close();
  return any;
}

void tOpenEdgeConnection::GetCatalog(tString& query) {
  query = "SELECT TBL FNAMF1 FROM SYSPROGRESS.SYSTABLES WHERE TBLTYPE = 'T' AND TBL NOT LIKE "
          "'%FK' AND OWNER = ";
  query << Lit(sDbUserName.Str()) << " ORDER BY TBL WITH (NOLOCK)";
  query.Upper();
}

// Gives the highest record number, not the number of rows: records 1, 2 and 7 give 7. A refused
// name or a failed query gives -1, which AfterCreateTable takes as a reason to stop.
msint64 tOpenEdgeConnection::GetRecCount(const char* table, msboolean) {
  if (!table || !IsSqlIdentifier(table)) return -1;
  tString q("SELECT MAX(R_E_C_N_O_) FROM ");
  q << owner << table;
  tODBCStatement st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), "tOpenEdgeConnection::GetRecCount", true, false) || !st.Fetch())
    return -1;
  const msint64 n = msint64(st.FieldAsDouble(0));
  st.Close();
  return n;
}
