// The PostgreSQL catalogue: table and index description with the repairs
// made on the way, the table list, existence tests, object kinds and counts.
//
// Unqualified names resolve in the session's current schema; every catalogue
// lookup is limited to it, so a table of the same name in another schema is
// never mixed in.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/drivers/postgres/pgsettings.h"

using velmorix::tString;

namespace {

// Reads PostgreSQL's system catalogues into table and index definitions and answers questions
// about tables, views and other objects. DescribeTable goes from the record-number sequence to the
// columns, the trim flags and then the repairs, which alter the database and bring the definition
// into line with it. DescribeIndexes resolves key columns through the fields of the definition, so
// the columns must have been described before. Most existence tests go through the helper Exists,
// which passes names as parameters. GetRecCount yields the highest record number, which the
// sequence adjustment relies on.
const char* kDescribe = "tPostgresConnection::DescribeTable";


// Control columns that are no part of the record image.
bool Unregistered(const char* name) {
  // D_E_L_E_T_ is not in this list and so stays registered as part of the record image.
  for (const char* c : {"R_E_C_N_O_", "R_E_C_D_E_L_", "R_E_C_I_N_P_", "S_T_A_M_P_", "I_N_S_D_T_"})
    if (SameName(name, c)) return true;
  return false;
}

// Runs a query (lower-cased unless told) with text parameters; true when a
// row came back.
bool Exists(tPostgresConnection* conn, tString query, const char* routine,
            std::vector<tString> values, bool lower = true) {
  // Lowers the text of the query but not the values, which the callers pass in the case they want
  // compared.
  if (lower) query.Lower();
  tAutoArray<tBindParam> params;
  for (auto& v : values) params.Add(new tBindParam('C', v.Str(), v.Len(), true));
  tPostgresStmt st(conn);
  st.iBindType = Never_Bind;
  // A query that fails gives false just like one without a row, so callers cannot tell the two
  // apart.
  return st.ExecuteWithParams(query.Str(), params, routine, true, false) && st.Fetch();
}

tString Lowered(const char* s) {
  // A null name becomes an empty one, so a test given null looks for an empty name.
  tString t(s ? s : "");
  t.Lower();
  return t;
}

}  // namespace

// Returns 1 when the column was added, 0 when it was left out because a transaction is open, and
// -1 when a statement failed. DescribeTable extends its definition for 1 and fails for -1.
int tPostgresConnection::AddTimeColumn(const char* table, const char* column, const char* what) {
  tString t;
  if (InTransaction()) {
    t.sprintf(msTr("WARNING - POSTGRES - Env %s Table %s - Unable to ADD %s COLUMN WITHIN A "
                   "TRANSACION.\n"),
              sDbEnvironment.Str(), table, what);
    ShowWarning(kDescribe, t.Str());
    return 0;
  }
  t.sprintf(msTr("[INFO] POSTGRES - Env %s Table %s - Add %s Column.\n"), sDbEnvironment.Str(),
            table, what);
  DbLogError(eDbLogInfo, t.Str());
  tString q;
  q.sprintf("ALTER TABLE %s ADD %s TIMESTAMP ", table, column);
  q.Lower();
  if (!Exec(q.Str(), kDescribe)) return -1;
  // With the default in a second statement, rows already there keep null and later inserts get the
  // UTC time. A default inside ADD COLUMN would have filled the old rows too.
  q.sprintf("ALTER TABLE %s ALTER COLUMN %s SET DEFAULT timezone('utc', now()) ", table, column);
  q.Lower();
  return Exec(q.Str(), kDescribe) ? 1 : -1;
}

msboolean tPostgresConnection::DescribeTable(tTableDefinition* def) {
  if (!CheckSqlName(def->TableName(), kDescribe)) return false;
  msboolean memoAdjust = ReadIni(kPgMemoAdjustType);
  msboolean seqAdjust = ReadIni(kPgAutoAdjustSequence);
  tString table(def->TableName());
  // For a view that names a master table, the sequence and the highest record number are taken
  // from that table. The columns further down are still read from the view itself.
  tString base(def->isView() && def->MasterName()[0] ? def->MasterName() : def->TableName());
  if (!CheckSqlName(base.Str(), kDescribe)) return false;
  tString seq(base);
  seq << "_r_e_c_n_o__seq";

  // 1. Record-number sequence.
  tString q("SELECT 1 FROM information_schema.sequences WHERE sequence_catalog = "
            "current_database() AND sequence_schema = current_schema() AND sequence_name = ");
  q << SqlQuote(seq.Str()) << " ";
  // This lowers the quoted name too, which the comparison needs because the catalogue keeps
  // unquoted names in lower case.
  q.Lower();
  bool hasSeq;
  {
    tPostgresStmt st(this);
    // A failed query counts as no sequence. The braces end the statement before the next query
    // starts.
    hasSeq = st.Execute(q.Str(), kDescribe, true, false) && st.Fetch();
  }
  if (hasSeq) {
    def->SetAutoRecno(true);
    if (ReadIni(kThreadInfo))
      msprintf(msTr("[INFO] Table [%s] using AUTORECNO SEQUENCE .\n"), table.Str());
    if (seqAdjust && !bReadOnlyConn) {
      msint64 count = GetRecCount(base.Str(), false);
      q = "select last_value from ";
      q << seq;
      q.Lower();
      tPostgresStmt st(this);
      if (count >= 0 && st.Execute(q.Str(), kDescribe, true, false) && st.Fetch()) {
        msint64 last = msint64(st.FieldAsDouble(0));
        st.Close();
        // With 120 as the highest record number and a last_value of 100, the sequence restarts at
        // 121, so the next insert does not meet an existing number. A sequence that has reached
        // the highest number is left alone, and after a failed count, -1, this point is not
        // reached.
        if (last < count) {
          msprintf(msTr("[WARN] Table [%s] Adjusting SEQUENCE from %lld to %lld.\n"), table.Str(),
                   (long long)last, (long long)(count + 1));
          tString alter;
          alter.sprintf("ALTER SEQUENCE %s%s RESTART WITH %lld", GetOwner().Str(), seq.Str(),
                        (long long)(count + 1));
          if (!Exec(alter.Str(), kDescribe)) return false;
        }
      }
    }
  }

  // 2. Columns.
  q = "select b.attname, b.atttypid, b.attlen, b.atttypmod, cast(b.attnotnull as char(1)), "
      "c.typname, cast(b.atthasdef as char(1))  from pg_type a, pg_attribute b, pg_type c"
      " where b.attrelid=a.typrelid and a.typname = ";
  // PostgreSQL keeps a row type named after a table or view, so one query serves both. Positive
  // attnum values leave out the system columns, and dropped columns have to be filtered because
  // they remain in pg_attribute.
  q << SqlQuote(table.Str())
    << " and a.typnamespace = current_schema()::regnamespace"
       " and b.atttypid = c.oid and b.attnum > 0 and not b.attisdropped order by b.attnum";
  q.Lower();
  msboolean ok = false;
  std::vector<tString> noted;      // not-null C columns whose default decides the trim
  std::vector<tString> memoFixes;  // text memos turned into bytea
  {
    tPostgresStmt st(this);
    if (st.Execute(q.Str(), kDescribe, true, false)) {
      while (st.Fetch()) {
        // Set by the first column row. A table that is not there yields none, and the method then
        // returns false.
        ok = true;
        tString name = st.FieldAsString(0);
        name.Upper();
        int typid = int(st.FieldAsDouble(1));
        // The type modifier of a sized character column is its length plus 4: varchar(20) has 24,
        // which gives 20. Without a declared size it is -1, which gives -5, and the field keeps
        // the letter X.
        int len = int(st.FieldAsDouble(3)) - 4;
        tString notnull = st.FieldAsString(4);
        notnull.Upper();
        // The cast turns the boolean into t or f; f says that the column has no not-null
        // constraint.
        bool nullable = notnull == "F";
        tString typname = st.FieldAsString(5);
        tString hasdef = st.FieldAsString(6);
        hasdef.Upper();
        bool stamp = SameName(name.Str(), "S_T_A_M_P_") || SameName(name.Str(), "I_N_S_D_T_");
        // AddTimeColumn leaves null in the rows that were there before, so these two columns count
        // as nullable whatever the catalogue says.
        if (stamp) nullable = true;
        bool reg = !Unregistered(name.Str());
        char letter = 'X';
        int flen = 0, fdec = 0;
        // The cases are PostgreSQL's type OIDs, such as 25 for text and 17 for bytea. A type
        // without a case keeps the letter X.
        switch (typid) {
          case 1042: case 1043: case 1024:
            if (len > 0) {
              letter = 'C';
              flen = len;
            }
            break;
          case 2950: letter = 'C'; flen = 36; break;
          case 17: letter = 'M'; flen = 10; break;
          case 25: letter = 'M'; flen = 11; break;
          case 701: case 21: case 23: case 20:
            // The record number gets a letter of its own. Stored as OID 20, a bigint, it also
            // marks the definition as one with large record numbers.
            if (SameName(name.Str(), "R_E_C_N_O_")) {
              letter = 'R';
              flen = 15;
              if (typid == 20) def->SetLargeRecno(true);
            } else {
              letter = 'N';
              flen = 15;
              fdec = 6;
            }
            break;
          case 1082: case 1114: letter = 'J'; flen = 8; break;
          default: break;
        }
        if (letter == 'X') {
          // A character column without a declared size has no place in the
          // record image either.
          reg = false;
          msprintf("[WARN] ");
          msprintf(msTr("[WARNING] (tPostgresConnection::DescribeTable) Table [%s] unsupported "
                        "field [%s] type [%.0f].\n"),
                   table.Str(), name.Str(), double(typid));
        }
        // An unsupported column is added as well, unregistered and with length 0, so the
        // definition still knows its name.
        tField* f = def->AddField(name.Str(), letter, flen, fdec, reg, true);
        if (letter == 'C') {
          // A nullable column takes the connection's setting at once. For a not-null one the
          // default decides in step 3, from which D_E_L_E_T_ is left out.
          if (nullable)
            f->SetRTrim(bUseRTrim);
          else if (!SameName(name.Str(), "D_E_L_E_T_"))
            noted.push_back(name);
        }
        if (typid == 25 && letter == 'M' && bMemoAsByte && memoAdjust && !bReadOnlyConn) {
          tString w;
          w.sprintf(msTr("[WARNING] Postgres - Env %s Table %s MEMO Field %s using TEXT type.\n"),
                    sDbEnvironment.Str(), table.Str(), name.Str());
          w << msTr("-- Field type will be automatically adjusted to BYTEA --\n");
          DbLogError(eDbLogWarning, w.Str());
          tString a;
          // convert_to keeps a backslash in the memo a byte of it.
          a.sprintf("ALTER TABLE %s ALTER COLUMN \"%s\" TYPE bytea USING ( convert_to( %s, "
                    "pg_client_encoding() ) )",
                    table.Str(), name.Str(), name.Str());
          a.Lower();
          // Collected here and run after the loop, because this statement is still delivering the
          // column rows.
          memoFixes.push_back(a);
        }
        f->SetAcceptNull(nullable);
        f->SetDBType(typname.Str());
        f->SetCDefault(hasdef == "T");
      }
    }
  }

  // 3. Right-trim of not-null character columns, from their defaults.
  if (ok && !noted.empty() && bUseRTrim) {
    // Measures the literal in the default expression. For a default of three blanks, the part
    // before the :: has 5 characters with its quotes, and taking off 2 leaves 3.
    q = "select pat.attname, length( substring( pg_get_expr( pad.adbin, pad.adrelid ) for "
        "position( '::' in pg_get_expr( pad.adbin, pad.adrelid ) ) - 1 ) ) - 2 as len "
        "from pg_attrdef pad, pg_attribute pat, pg_class pc where pc.relname = ";
    q << SqlQuote(table.Str())
      << " and pc.relnamespace = current_schema()::regnamespace"
         " and pc.oid = pat.attrelid and pat.attname in ( ";
    for (size_t i = 0; i < noted.size(); ++i) q << (i ? ", " : "") << SqlQuote(noted[i].Str());
    q << " ) and pat.attrelid = pad.adrelid and pat.attnum = pad.adnum";
    q.Lower();
    tPostgresStmt st(this);
    if (st.Execute(q.Str(), kDescribe, true, false)) {
      while (st.Fetch()) {
        tString name = st.FieldAsString(0);
        name.Upper();
        tField* f = def->FindField(name.Str());
        // A default as long as the column, such as 3 blanks for length 3, switches trimming off; a
        // single blank for length 3 switches it on. A column without a default yields no row here
        // and keeps its flag as it was.
        if (f) f->SetRTrim(int(st.FieldAsDouble(1)) != f->Len());
      }
    }
  }

  // 4. Text memos become bytea; this definition keeps M 11.
  for (auto& a : memoFixes) Exec(a.Str(), kDescribe);

  // Steps 5 to 7 alter the table, so they are held back for read-only connections, temporary
  // tables and definitions without a record-number column.
  bool repairs = !bReadOnlyConn && !def->isTempTable() && def->RecnoPos() >= 0;
  // 5. Stamp column.
  if (ok && repairs && bUseRowStamp && !def->IsUseRowStamp() && bAutoStamp) {
    // With 0, inside a transaction, the definition stays without the field and the description
    // still succeeds; a later call outside a transaction can add the column.
    int added = AddTimeColumn(table.Str(), "S_T_A_M_P_", "STAMP");
    ok = added >= 0;
    if (added > 0) {
      // The column rows were read before this column existed, so the field is added by hand, with
      // the letter and length that step 2 gives a timestamp.
      def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true)->SetAcceptNull(true);
      def->SetUseRowStamp(true);
      tString idx;
      GetStampIndex(table.Str(), idx);
      if (idx.Len() > 0) ok = Exec(idx.Str(), kDescribe);
    }
  }
  // 6. Stamp trigger.
  if (ok && repairs && def->IsUseRowStamp()) {
    tString trig(table);
    trig << "_STAMP";
    // A stamp column added a moment ago is covered too, since step 5 sets the flag tested here.
    // CreateStampTrigger reports success as 0.
    if (!isTrigger(trig.Str())) ok = CreateStampTrigger(table.Str()) == 0;
  }
  // 7. Insertion-date column.
  if (ok && repairs && bUseRowInsDt && !def->IsUseRowInsDt() && bAutoInsDt) {
    int added = AddTimeColumn(table.Str(), "I_N_S_D_T_", "INSDT");
    ok = added >= 0;
    if (added > 0) {
      def->AddField("I_N_S_D_T_", 'J', 8, 0, false, true)->SetAcceptNull(true);
      def->SetUseRowInsDt(true);
    }
  }
  // 8. UUID indexes.
  if (ok && !def->isTempTable() && def->RecnoPos() >= 0) CheckUUIDIndex(def);
  // False here means that no column was found or that one of the steps 5 to 7 failed.
  return ok;
}

msboolean tPostgresConnection::DescribeIndexes(tTableDefinition* def) {
  const char* routine = "tPostgresConnection::DescribeIndexes";
  tString table(def->TableName());
  if (!CheckSqlName(table.Str(), routine)) return false;
  tString q(" select indexname, cast (indexdef as varchar(2047)) from pg_indexes where "
            "schemaname = current_schema() and tablename = ");
  q << SqlQuote(table.Str());
  q.Lower();
  tPostgresStmt st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), routine, true, false)) return false;
  bool recnoKey = false;
  while (st.Fetch()) {
    tString name = st.FieldAsString(0);
    name.Upper();
    tString text = st.FieldAsString(1);
    int open = text.Pos('(');
    // The object belongs to this loop until it is handed to AddIndex; both paths that skip an
    // index must delete it.
    auto* idx = new tIndexDefinition(name.Str(), false);
    bool invalid = open < 0;
    if (!invalid) {
      tString keys = text.Copy(open + 1);
      int close = keys.RPos(')');
      if (close >= 0) keys.SetLen(close);
      keys.Trim();
      keys.Upper();
      keys.StrTran(", ", ",");
      std::string all(keys.Str());
      size_t from = 0;
      // The <= lets the last piece through: for A,B the pieces start at 0 and 2, and then from
      // becomes 4, which is past the size of 3 and ends the loop.
      while (from <= all.size()) {
        size_t comma = all.find(',', from);
        if (comma == std::string::npos) comma = all.size();
        tString piece(all.substr(from, comma - from).c_str());
        from = comma + 1;
        piece.Trim();
        if (piece.Len() >= 2 && piece[0] == '"' && piece[piece.Len() - 1] == '"') {
          piece = piece.Copy(1, piece.Len() - 2);
        }
        if (piece.Len() == 0) continue;
        // Not counted as a key field, so an index on A_COD,D_E_L_E_T_ is described as one on
        // A_COD.
        if (SameName(piece.Str(), "D_E_L_E_T_")) continue;
        msint16 no = def->FieldNo(piece.Str());
        // One unknown piece discards the whole index, since a shorter key would describe a
        // different one. The loop goes on, so further unknown pieces are reported too. A piece
        // with a sort word, such as A_COD DESC, is looked up as it stands.
        if (no < 0) {
          msprintf(msTr("[POSTGRES] Index Field %s IGNORED / NOT FOUND on index %s of table %s\n"),
                   piece.Str(), name.Str(), table.Str());
          invalid = true;
        } else {
          idx->AddField(no);
        }
      }
    }
    // An index on the record number alone is noted but not listed in the definition; finding it
    // spares the creation after the loop.
    if (!invalid && idx->Count() == 1 && def->RecnoPos() >= 0 &&
        idx->GetElement(0) == def->RecnoPos()) {
      recnoKey = true;
      delete idx;
      continue;
    }
    if (invalid || idx->Count() == 0) {
      msprintf(msTr("[POSTGRES] Index Definition IGNORED / INVALID -- Index %s of table %s\n"),
               name.Str(), table.Str());
      delete idx;
      continue;
    }
    def->AddIndex(idx);
  }
  // Creates the record-number index when the loop met none. The result is not tested, so a failure
  // here leaves the description successful.
  if (!recnoKey && def->RecnoPos() >= 0 && !bReadOnlyConn && !def->isView()) {
    tString pk;
    GetRecnoIndex(table.Str(), pk, false);
    if (pk.Len() > 0) Exec(pk.Str(), routine);
  }
  return true;
}

void tPostgresConnection::GetCatalog(tString& query) {
  static const char* const kControl[] = {"zix_field", "zix_param", "zix_idxstats",
                                         "zix_virtualidx", "zix_sp", "zix_view"};
  query = " select TABLENAME FNAMF1 from pg_tables where schemaname = current_schema()";
  for (const char* t : kControl) query << " and TABLENAME <> '" << t << "'";
  // The order clause sorts the whole union, so the names come sorted only when views are included.
  if (bViewEnabled)
    query << "  union select viewname FNAMF1 from pg_views where schemaname = current_schema() "
             " order by 1";
}

// With an index name, the test is for that index on that table. Without one it is for the table,
// or for a table or view when views are enabled; the name is then passed twice, once for each half
// of the union.
msboolean tPostgresConnection::CanOpen(const char* table, const char* index) {
  const char* routine = "tPostgresConnection::CanOpen";
  tString t = Lowered(table);
  if (index && *index)
    return Exists(this,
                  "select indexname from pg_indexes  where schemaname = current_schema() and "
                  "tablename = ? and indexname = ?",
                  routine, {t, Lowered(index)});
  if (bViewEnabled)
    return Exists(this,
                  "select tablename fnamf1 from pg_tables  where schemaname = current_schema() "
                  "and tablename = ? union select viewname fnamf1 from pg_views  where "
                  "schemaname = current_schema() and viewname = ?",
                  routine, {t, t});
  return Exists(this,
                "select tablename from pg_tables  where schemaname = current_schema() and "
                "tablename = ?",
                routine, {t});
}

// Limited by owner and not by schema: a function of the current user counts in whichever schema it
// is. isFunction is the test by schema.
msboolean tPostgresConnection::SPExist(const char* name) {
  return Exists(this,
                "SELECT proname FROM pg_proc  WHERE proname = ? AND proowner = (SELECT OID FROM "
                "pg_roles WHERE rolname = CURRENT_USER)",
                "tPostgresConnection::SPExist", {Lowered(name)});
}

msboolean tPostgresConnection::isView(const char* name) {
  return Exists(this,
                "select viewname from pg_views where schemaname = current_schema() and "
                "viewname = ?",
                "tPostgresConnection::isView", {Lowered(name)});
}

// The false at the end keeps the query as written. Lowering it would turn relkind 'S' into 's',
// which matches no sequence.
msboolean tPostgresConnection::isSequence(const char* name) {
  // The name is compared as given: an unquoted sequence is stored in lower case.
  return Exists(this,
                "SELECT relname FROM pg_class WHERE ( relname = ? AND relkind = 'S' AND "
                "relnamespace = current_schema()::regnamespace )",
                "tPostgresConnection::isSequence", {tString(name ? name : "")}, false);
}

// PostgreSQL keeps trigger names per table, so this finds the name on whichever table of the
// schema has it. DescribeTable can still ask for one table's trigger because the name it looks for
// contains the table's.
msboolean tPostgresConnection::isTrigger(const char* name) {
  return Exists(this,
                "SELECT tgname FROM pg_trigger  WHERE tgname = ? AND tgrelid IN ( SELECT oid FROM "
                "pg_class WHERE relnamespace = current_schema()::regnamespace )",
                "tPostgresConnection::isTrigger", {Lowered(name)});
}

msboolean tPostgresConnection::isFunction(const char* name) {
  return Exists(this,
                "SELECT proname FROM pg_proc  WHERE proname = ? AND pronamespace = "
                "current_schema()::regnamespace",
                "tPostgresConnection::isFunction", {Lowered(name)});
}

// Gathers the kinds under which a name exists in the schema. The distinct folds overloaded
// functions into one FUNCTION row, and a relation kind without a text of its own comes back as its
// letter in upper case, m as M.
msboolean tPostgresConnection::GetObject(const char* name, tString& types) {
  tString q(
      "select distinct(cast(object_type as varchar(50))) from ( select cls.relname as "
      "object_name, case cls.relkind when 'r' then 'TABLE' when 'i' then 'INDEX' when 'S' then "
      "'SEQUENCE' when 'v' then 'VIEW' when 'c' then 'TYPE' else upper(cls.relkind::text) end as "
      "object_type, nsp.nspname as object_namespace from pg_class cls, pg_namespace nsp where "
      "nsp.oid = cls.relnamespace and nsp.nspname not like 'pg_toast%' union select proc.proname "
      "as name, 'FUNCTION' as object_type, nsp.nspname as object_namespace from pg_proc proc, "
      "pg_namespace nsp where nsp.oid = proc.pronamespace ) O where object_namespace = "
      "current_schema() and object_name = lower(");
  q << SqlQuote(name) << ")";
  tPostgresStmt st(this);
  if (!st.Execute(q.Str(), "tPostgresConnection::GetObject", true, false)) return false;
  return CollectObjectKinds(st, types);
}

// Runs the view without fetching its rows. The ORDER BY makes a view without R_E_C_N_O_ fail the
// test, and the limit keeps the result small.
msint16 tPostgresConnection::ViewTest(const char* view) {
  const char* routine = "tPostgresConnection::ViewTest";
  if (!CheckSqlName(view, routine)) return kCommandFailed;
  tString q("SELECT * FROM ");
  q << GetOwner() << view << " ORDER BY R_E_C_N_O_ limit 10";
  q.Lower();
  return Exec(q.Str(), routine) ? 0 : kCommandFailed;
}

// Returns the highest record number and not a count: rows 1, 2 and 900 give 900. An empty table
// gives 0, while a refused name or a failed query gives -1, which callers must rule out before
// using the value as an upper bound.
msint64 tPostgresConnection::GetRecCount(const char* table, msboolean) {
  const char* routine = "tPostgresConnection::GetRecCount";
  if (!CheckSqlName(table, routine)) return -1;
  tString q("SELECT R_E_C_N_O_ FROM ");
  q << GetOwner() << table << " ORDER BY R_E_C_N_O_ DESC LIMIT 1";
  tPostgresStmt st(this);
  if (!st.Execute(q.Str(), routine, true, false)) return -1;
  if (!st.Fetch()) return 0;
  return msint64(st.FieldAsDouble(0));
}
