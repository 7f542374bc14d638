// The DB2 catalogue: tables and views described from SYSCAT.COLUMNS and
// SYSCAT.INDEXES, existence tests, record counts, the ZIX_FILES query, the
// object types of a name and table comments. Names are looked up in the
// session's schema, upper-cased and bound; names pasted into a statement
// pass the identifier check.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/db2connection.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/db2/db2settings.h"
#include "lib_velmorix/isam/cursorprocess.h"

using velmorix::tString;

namespace {
const char* const kDescribe = "tDB2Connection::DescribeTable";

// Null becomes an empty string, so the lookups below can take a null name.
tString Up(const char* s) {
  tString t(s ? s : "");
  t.Upper();
  return t;
}

bool StartsWith(const tString& s, const char* prefix) {
  return std::strncmp(s.Str(), prefix, std::strlen(prefix)) == 0;
}

bool ThreadInfo() { return CursorProcess().threadInfo; }
}  // namespace

// Fills def from the catalogue in column order, giving each DB2 type a field letter, and then
// settles how record numbers are assigned. Returns false when the query fails or no usable column
// is left.
msboolean tDB2Connection::DescribeTable(tTableDefinition* def) {
  const msboolean adjust = ReadIni(kDb2MemoAdjustMaxSize);
  const tString table(def->TableName());
  const tString upper = Up(def->TableName());
  tAutoArray<tBindParam> p;
  // The parameters are bound by position: schema first, then table, as the question marks stand in
  // the text.
  p.Add(new tBindParam('C', sSchema.Str(), sSchema.Len()));
  p.Add(new tBindParam('C', upper.Str(), upper.Len()));
  tODBCStatement st(this);
  if (!st.ExecuteWithParams("SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS  "
                            "WHERE ( TABSCHEMA = ? AND TABNAME = ? ) ORDER BY COLNO FOR READ ONLY",
                            p, kDescribe, true, false))
    return false;
  tStringList adjustments;
  bool identity = false;
  const msint maxSize = glbMaxStringSize;
  while (st.Fetch()) {
    tString col = st.FieldAsString(0), type = st.FieldAsString(1);
    col.Trim();
    type.Trim();
    const double length = st.FieldAsDouble(2);
    tString ident = st.FieldAsString(3), nulls = st.FieldAsString(4);
    ident.Trim();
    nulls.Trim();
    nulls.Upper();
    // D_E_L_E_T_ is not in this set, so it is added with reg true like a data column.
    const bool control = col == "R_E_C_N_O_" || col == "R_E_C_D_E_L_" || col == "R_E_C_I_N_P_";
    const bool reg = !control;
    tField* f = nullptr;
    bool lob = false, clob = false;
    // LONG VARCHAR does not match here, since only the beginning of the type name is compared; it
    // has its own branch below.
    if (StartsWith(type, "VARCHAR") || StartsWith(type, "VARGRAP")) {
      // The length passes through a 16-bit integer, which is wide enough for DB2's longest
      // VARCHAR, 32672.
      f = def->AddField(col.Str(), 'C', msint(msint16(length)), 0, reg, true);
    } else if (StartsWith(type, "LONG VARCHAR")) {
      f = def->AddField(col.Str(), 'M', 10, 0, reg, true);
    } else if (StartsWith(type, "BLOB")) {
      f = def->AddField(col.Str(), 'M', 10, 0, reg, true);
      lob = true;
    } else if (StartsWith(type, "CLOB")) {
      f = def->AddField(col.Str(), 'M', 11, 0, reg, true);
      lob = clob = true;
    } else if (StartsWith(type, "DOUBLE")) {
      f = def->AddField(col.Str(), 'N', 15, 6, reg, true);
    } else if (StartsWith(type, "INTEGER")) {
      f = def->AddField(col.Str(), 'N', 15, 0, reg, true);
    } else if (StartsWith(type, "BIGINT") && col == "R_E_C_N_O_") {
      // This branch must stay ahead of the general BIGINT one, which would make the record number
      // an 'N' field and leave the large record numbers off.
      f = def->AddField(col.Str(), 'R', 15, 0, false, true);
      def->SetLargeRecno(true);
    } else if (StartsWith(type, "BIGINT")) {
      f = def->AddField(col.Str(), 'N', 15, 6, reg, true);
    } else if (StartsWith(type, "DATE")) {
      f = def->AddField(col.Str(), 'D', 8, 0, reg, true);
    } else {
      tString t;
      t.sprintf(msTr("Table [%s] unsupported field [%s] type [%s].\n"), table.Str(), col.Str(),
                type.Str());
      ShowWarning(kDescribe, t.Str());
      // An unsupported type does not stop the description: the column stays in the definition as
      // 'X' with length 0, after a warning.
      f = def->AddField(col.Str(), 'X', 0, 0, false, true);
    }
    // With a maxSize of 1000000 and a column of 500000, 998976 is greater, so the column is
    // reported and the statement asks for 998976. Once the column has that size the test is false,
    // so it is not adjusted again on the next description.
    if (lob && maxSize - 1024 > length) {
      tString t;
      t.sprintf(msTr(clob ? "[WARNING] DB2 - Env %s Table %s CLOB Field %s Max Size (%.0f) is "
                            "lower than MaxStringSize (%i).\n"
                          : "[WARNING] DB2 - Env %s Table %s MEMO Field %s Max Size (%.0f) is "
                            "lower than MaxStringSize (%i).\n"),
                sDbEnvironment.Str(), table.Str(), col.Str(), length, int(maxSize));
      t << msTr(adjust ? "-- Field size will be automatically adjusted --\n"
                       : "-- To allow Velmorix to change field size, enable  MEMOADJUSTMAXSIZE "
                         "configuration --\n");
      DbLogError(eDbLogWarning, t.Str());
      tString q;
      q.sprintf(clob ? "ALTER TABLE %s ALTER COLUMN %s SET DATA TYPE CLOB(%i)"
                     : "ALTER TABLE %s ALTER COLUMN %s SET DATA TYPE BLOB(%i)",
                table.Str(), col.Str(), int(maxSize - 1024));
      // Only queued here, because the cursor is still reading this table's catalogue rows. The
      // statements run after the loop when adjust is on, and their results do not change the
      // method's answer.
      adjustments.AddString(q.Str());
    }
    if (ident == "Y") {
      identity = true;
      def->SetAutoRecno(true);
      if (ThreadInfo())
        msprintf(msTr("[INFO] Table [%s] using IDENTITY field [%s].\n"), table.Str(), col.Str());
    }
    if (f) {
      f->SetAcceptNull(nulls == "Y");
      f->SetDBType(type.Str());
    }
  }
  st.Close();
  // A name without catalogue rows is no SQL error; it brings no fields and is turned away here.
  if (def->RecLen() <= 0) {
    tString t;
    t.sprintf(msTr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), table.Str());
    PushZixError(kCommandFailed, kDescribe, t.Str(), nullptr, true);
    return false;
  }
  // The sequence and trigger carry the master's name, so a view is tested under its master when it
  // has one.
  tString base(def->isView() && def->MasterName()[0] ? def->MasterName() : def->TableName());
  // Both must exist for the table to count as numbered this way; one of them alone is not enough.
  const bool numbered = isSequence((tString(base) << "_SEQ").Str()) &&
                        isTrigger((tString(base) << "_BIR").Str());
  if (numbered) def->SetAutoRecno(true);
  // An identity column numbers the rows unless the sequence and trigger do.
  const bool byIdentity = identity && !numbered;
  // A view keeps its master's mode, taken when the view was adjusted.
  if (!def->isView() || numbered) def->SetIdentityRecno(byIdentity);
  // The adjusted names come from the catalogue's own rows of this table.
  if (adjust && CheckSqlName(table.Str(), kDescribe))
    for (int i = 0; i < adjustments.GetCount(); ++i) Exec(adjustments.GetString(i), kDescribe);
  return true;
}

// Appends the index's columns in key order, joined by "+", as in "A+B". The caller passes an empty
// string, because the result only says whether columns holds anything at the end, not whether the
// query worked.
msboolean tDB2Connection::GetIndexCols(tString& columns, const char* index, const char* schema) {
  const tString s = Up(schema), i = Up(index);
  tAutoArray<tBindParam> p;
  p.Add(new tBindParam('C', s.Str(), s.Len()));
  p.Add(new tBindParam('C', i.Str(), i.Len()));
  tODBCStatement st(this);
  if (st.ExecuteWithParams("SELECT COLNAME FROM SYSCAT.INDEXCOLUSE  WHERE INDSCHEMA = ? AND "
                           "INDNAME = ? ORDER BY COLSEQ FOR READ ONLY",
                           p, "tDB2Connection::GetIndexCols", true, false)) {
    while (st.Fetch()) {
      tString c = st.FieldAsString(0);
      c.Trim();
      if (columns.Len() > 0) columns << "+";
      columns << c;
    }
  }
  st.Close();
  return columns.Len() > 0;
}

// Reads the index rows first, then splits each column list into fields of def. A view gets the
// indexes of its master.
msboolean tDB2Connection::DescribeIndexes(tTableDefinition* def) {
  const char* routine = "tDB2Connection::DescribeIndexes";
  const tString base =
      Up(def->isView() && def->MasterName()[0] ? def->MasterName() : def->TableName());
  const bool old = DbVersion() < 9.01;
  tString q("SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS");
  // The extra column goes last so that the positions of the other four stay the same for both
  // catalogue versions.
  if (old) q << ",COLNAMES";
  q << " FROM SYSCAT.INDEXES WHERE TABNAME = ? AND TABSCHEMA = ? FOR READ ONLY";
  tAutoArray<tBindParam> p;
  p.Add(new tBindParam('C', base.Str(), base.Len()));
  p.Add(new tBindParam('C', sSchema.Str(), sSchema.Len()));
  struct tRow {
    tString name, schema, reverse, colnames;
    msint16 iid;
  };
  // The rows are gathered and the statement closed before they are worked on, because GetIndexCols
  // runs a query of its own for each index.
  std::vector<tRow> rows;
  {
    tODBCStatement st(this);
      if (!st.ExecuteWithParams(q.Str(), p, routine, true, false)) return false;
    while (st.Fetch()) {
      // The members are filled in the order they are declared, not in select order: iid is
      // declared last, so result column 2 comes at the end.
      tRow r{st.FieldAsString(0), st.FieldAsString(1), st.FieldAsString(3),
             old ? st.FieldAsString(4) : tString(), msint16(st.FieldAsDouble(2))};
      r.name.Trim();
      r.schema.Trim();
      r.reverse.Trim();
      r.colnames.Trim();
      rows.push_back(r);
    }
    st.Close();
  }
  bool recnoIndex = false;
  for (tRow& r : rows) {
    tString cols;
    if (old) {
      // COLNAMES puts a sign before each name, so the first character is cut: "+A+B" becomes
      // "A+B", the form GetIndexCols gives.
      if (r.colnames.Len() > 0) cols = r.colnames.Copy(1, r.colnames.Len() - 1);
    } else {
      GetIndexCols(cols, r.name.Str(), r.schema.Str());
    }
    auto* index = new tIndexDefinition(r.name.Str(), r.reverse == "Y");
    tString piece;
    int keys = 0;
    bool onlyRecno = true, usable = true;
    // Runs one step past the end so that the last name, which no "+" follows, is handled too: in
    // "A+B" the step at position 3 handles B.
    for (msint k = 0; k <= cols.Len(); ++k) {
      if (k < cols.Len() && cols[k] != '+') {
        piece << cols[k];
        continue;
      }
      // The deletion mark is neither added nor counted. An index on "D_E_L_E_T_+R_E_C_N_O_"
      // therefore ends with one key and counts as the record-number index below.
      if (piece.Len() > 0 && piece != "D_E_L_E_T_") {
        // A descending column of an old catalogue ("-NAME") or an unknown
        // name names no field: the index is not offered.
        const msint16 n = def->FieldNo(piece.Str());
        if (n < 0) usable = false;
        else index->AddField(n);
        ++keys;
        if (piece != "R_E_C_N_O_") onlyRecno = false;
      }
      piece = "";
    }
    // The record-number index is kept only as its IID and not offered among the table's indexes.
    // An index that is not passed to AddIndex is deleted here.
    if (keys == 1 && onlyRecno) {
      def->SetDb2RecnoIdx(r.iid);
      recnoIndex = true;
      delete index;
    } else if (keys > 0 && usable) {
      def->AddIndex(index);
    } else {
      delete index;
    }
  }
  // Describing a table can thus change the database: a missing record-number index is created, but
  // not over a read-only connection or for a view. A failure here still lets the description
  // succeed.
  if (!recnoIndex && def->RecnoPos() >= 0 && !bReadOnlyConn && !def->isView()) {
    tString pk;
    GetRecnoIndex(def->TableName(), pk, def->isTempTable());
    if (pk.Len() > 0) Exec(pk.Str(), routine);
  }
  return true;
}

// With an index name, only that index is looked up in the schema and the table is ignored. Without
// one, the name is sought among the tables, and among the views when bViewEnabled is set.
msboolean tDB2Connection::CanOpen(const char* table, const char* index) {
  const char* routine = "tDB2Connection::CanOpen";
  if (index && *index)
    return QueryRow("SELECT INDNAME FROM SYSCAT.INDEXES  WHERE TABSCHEMA = ? AND INDNAME = ? FOR "
                    "READ ONLY",
                    {sSchema.Str(), Up(index).Str()}, routine);
  const tString t = Up(table);
  if (!bViewEnabled)
    return QueryRow("SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE ( TABNAME = ? AND TABSCHEMA "
                    "= ? ) FOR READ ONLY",
                    {t.Str(), sSchema.Str()}, routine);
  // Name comes before schema here, once for each half of the union, unlike the index query, which
  // takes the schema first.
  return QueryRow("SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE ( TABNAME = ? AND TABSCHEMA = "
                  "? ) UNION SELECT VIEWNAME FNAMF1 FROM SYSCAT.VIEWS  WHERE ( VIEWNAME = ? AND "
                  "VIEWSCHEMA = ? ) FOR READ ONLY",
                  {t.Str(), sSchema.Str(), t.Str(), sSchema.Str()}, routine);
}

msboolean tDB2Connection::SPExist(const char* name) {
  // The upper-cased temporary lives until the whole return expression ends, so its pointer is
  // valid during the call; it must not be kept in a variable beforehand.
  return QueryRow("SELECT ROUTINENAME FROM SYSIBM.SYSROUTINES  WHERE ROUTINESCHEMA = ? AND "
                  "ROUTINENAME = ? FOR READ ONLY",
                  {sSchema.Str(), Up(name).Str()}, "tDB2Connection::SPExist");
}

msboolean tDB2Connection::isView(const char* name) {
  return QueryRow("SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) "
                  "FOR READ ONLY",
                  {Up(name).Str(), sSchema.Str()}, "tDB2Connection::isView");
}

msboolean tDB2Connection::isSequence(const char* name) {
  return QueryRow("SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) "
                  "FOR READ ONLY",
                  {Up(name).Str(), sSchema.Str()}, "tDB2Connection::isSequence");
}

msboolean tDB2Connection::isTrigger(const char* name) {
  return QueryRow("SELECT TRIGNAME FROM SYSCAT.TRIGGERS  WHERE ( TRIGNAME = ? AND TRIGSCHEMA = ? "
                  ")  FOR READ ONLY",
                  {Up(name).Str(), sSchema.Str()}, "tDB2Connection::isTrigger");
}

// Tests a view by selecting from it. The ORDER BY makes the test fail too when the view has no
// R_E_C_N_O_ column. The result is 0 for success, not a boolean.
msint16 tDB2Connection::ViewTest(const char* view) {
  const char* routine = "tDB2Connection::ViewTest";
  tString name = owner;
  name << view;
  if (!CheckSqlName(name.Str(), routine)) return msint16(kCommandFailed);
  tString q("SELECT * FROM ");
  q << name << " ORDER BY R_E_C_N_O_ FETCH FIRST 1 ROWS ONLY";
  return Exec(q.Str(), routine) ? 0 : msint16(kCommandFailed);
}

// Returns the highest record number, not the number of rows: records 1, 2 and 9 give 9. A rejected
// name or a failed query gives -1.
msint64 tDB2Connection::GetRecCount(const char* table, msboolean temporary) {
  const char* routine = "tDB2Connection::GetRecCount";
  tString name = temporary ? GetTempOwner() : owner;
  name << table;
  if (!CheckSqlName(name.Str(), routine)) return -1;
  tString q("SELECT MAX(R_E_C_N_O_) FROM ");
  q << name;
  tODBCStatement st(this);
  st.setInternalQuery(true);
  msint64 n = -1;
  if (st.Execute(q.Str(), routine, true, false) && st.Fetch()) n = msint64(st.FieldAsDouble(0));
  st.Close();
  return n;
}

void tDB2Connection::GetCatalog(tString& query) {
  // The schema goes in as a quoted literal because the caller receives plain text, with no place
  // for bound parameters.
  const tString schema = SqlQuote(sSchema.Str());
  query = "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA = ";
  query << schema << " AND TABNAME NOT LIKE '%FK' ) ";
  if (bViewEnabled)
    query << "UNION SELECT VIEWNAME FNAMF1 FROM SYSCAT.VIEWS WHERE ( VIEWSCHEMA = " << schema
          << " ) ";
  query << "ORDER BY 1 FOR READ ONLY";
  // This covers the schema literal as well, so the query matches only a schema stored in upper
  // case.
  query.Upper();
}

msboolean tDB2Connection::GetObject(const char* name, tString& types) {
  tString q("SELECT DISTINCT(OBJECT_TYPE) FROM ( SELECT OBJECTNAME AS OBJECT_NAME, OBJECTTYPE AS "
            "OBJECT_TYPE, OBJECTSCHEMA AS OBJECT_SCHEMA FROM SYSIBMADM.OBJECTOWNERS ) O WHERE "
            "OBJECT_SCHEMA = CURRENT_SCHEMA AND OBJECT_NAME = ");
  // The name is compared as given, not upper-cased as in the existence tests, so its case matters.
  q << SqlQuote(name ? name : "");
  tODBCStatement st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), "tDB2Connection::GetObject", true, false)) return false;
  bool any = false;
  while (st.Fetch()) {
    tString t = st.FieldAsString(0);
    t.RTrim();
    // The first type replaces what the caller's string held, and later ones are appended if their
    // text is not in it yet: TABLE, then VIEW, gives "TABLE,VIEW". Without rows the string stays
    // as it was.
    if (!any) types = t;
    else if (types.Pos(t.Str()) < 0) types << "," << t;
    any = true;
  }
  st.Close();
  return any;
}

// The mark of a rebuild's backup table (db/dbalter.cpp) is the table's remark.
msboolean tDB2Connection::GetTableComment(const char* table, tString& comment) {
  // Cleared before the lookup so that text left from an earlier call is not taken for this table's
  // remark.
  comment = "";
  if (!QueryRow("SELECT REMARKS FROM SYSCAT.TABLES WHERE TABSCHEMA = ? AND TABNAME = ? FOR READ "
                "ONLY",
                {sSchema.Str(), Up(table).Str()}, "tDB2Connection::GetTableComment", &comment))
    return false;
  comment.Trim();
  return true;
}

msboolean tDB2Connection::SetTableComment(const char* table, const char* comment,
                                          const char* routine) {
  tString name = owner;
  name << table;
  if (!CheckSqlName(name.Str(), routine)) return false;
  // The statement is built as text, so the name relies on the check above and the remark on
  // SqlQuote. The caller passes its own routine name for Exec to use.
  tString q("COMMENT ON TABLE ");
  q << name << " IS " << SqlQuote(comment);
  return Exec(q.Str(), routine);
}
