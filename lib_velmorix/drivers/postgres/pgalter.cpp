// Table alteration of the PostgreSQL driver: in place with ALTER TABLE,
// through a rebuild beside a backup table, and added columns while the table
// stays in use.
//
// PostgreSQL runs DDL inside a transaction, so an in-place change and a
// rebuild are one unit of work: a failure half-way rolls everything back and
// the table keeps its rows and structure. The secondary indexes the change
// took with it are created again inside the same unit.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_velmorix/db/alterstatus.h"
#include "lib_velmorix/db/dbmaint.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/rebuild.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/drivers/postgres/pgsettings.h"

using velmorix::tString;

// Changes the structure of a table by one of three routes. AlterTable turns the wanted actions
// into column steps (rename aside, drop, add, copy, retype) and hands over to AlterStructure when
// forcing is off and a type or character length changes. AlterStructure runs tPgRebuild, whose
// overrides supply the SQL for the backup, the copy and the finish. Both read the index statements
// before touching the table, since the catalogue forgets them with the index. AlterTableAddFields
// opens no unit of work of its own: it adds nullable columns, sets defaults and then fills old
// rows in blocks.
msboolean tPostgresConnection::CheckAlterNames(const char* table, tAutoArray<tActionField>& actions,
                                               const char* routine) {
  tString full = GetOwner();
  full << table;
  if (!CheckSqlName(full.Str(), routine)) return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), routine)) return false;
  return true;
}

// Fills three lists that run in step: entry i of each belongs to the same index, and an index
// without a key list in parentheses is left out of all three. The lookup uses lower case because
// PostgreSQL stores unquoted names that way. The index named after the table with _pk is left out,
// so the callers do not handle it.
msboolean tPostgresConnection::GetIndexStatements(const char* table, tStringList& names,
                                                  tStringList& statements, tStringList& columns) {
  const char* routine = "tPostgresConnection::GetIndexStatements";
  if (!CheckSqlName(table, routine)) return false;
  tString t(table), pk(table);
  t.Lower();
  pk.Lower();
  pk << "_pk";
  tString q("select indexname, cast(indexdef as varchar(4000)) from pg_indexes where schemaname "
            "= current_schema() and tablename = ");
  q << SqlQuote(t.Str()) << " and indexname <> " << SqlQuote(pk.Str()) << " order by indexname";
  tPostgresStmt st(this);
  st.setInternalQuery(true);
  if (!st.Execute(q.Str(), routine, true, false)) return false;
  while (st.Fetch()) {
    tString name = st.FieldAsString(0), text = st.FieldAsString(1);
    name.Trim();
    text.Trim();
    const int open = text.Pos('('), close = text.RPos(')');
    if (open < 0 || close < open) continue;
    tString keys = text.Copy(open + 1, close - open - 1), list;
    tStringList parts;
    SplitCommaList(keys.Str(), parts);
    for (int i = 0; i < parts.GetCount(); ++i) {
      tString p(parts.GetString(i));
      p.Trim();
      // Cuts what follows the column name, such as a sort word, and then the quotes: a_cod DESC,
      // "b_loja" becomes a_cod,b_loja, the plain list that AlterTable passes to KeyHasAction.
      const int blank = p.Pos(' ');
      if (blank > 0) p.SetLen(blank);
      p.StrTran("\"", "");
      if (list.Len()) list << ",";
      list << p;
    }
    names.AddString(name.Str());
    statements.AddString(text.Str());
    columns.AddString(list.Str());
  }
  return true;
}

// A table without a comment, or one not found, gives an empty text and true; false means that the
// query failed. The text is emptied before the query, so no old value is left after a failure.
msboolean tPostgresConnection::GetTableComment(const char* table, tString& comment) {
  tString t(table);
  t.Lower();
  tString q("select coalesce(obj_description(c.oid, 'pg_class'), '') from pg_class c join "
            "pg_namespace n on n.oid = c.relnamespace where n.nspname = current_schema() and "
            "c.relname = ");
  q << SqlQuote(t.Str());
  tPostgresStmt st(this);
  st.setInternalQuery(true);
  comment = "";
  if (!st.Execute(q.Str(), "tPostgresConnection::GetTableComment", true, false)) return false;
  if (st.Fetch()) comment = st.FieldAsString(0);
  comment.Trim();
  return true;
}

msboolean tPostgresConnection::SetTableComment(const char* table, const char* comment,
                                               const char* routine) {
  tString full = GetOwner();
  full << table;
  // The table name goes into the statement as it is and must pass this check first; the comment is
  // a literal and goes through SqlQuote.
  if (!CheckSqlName(full.Str(), routine)) return false;
  tString q("COMMENT ON TABLE ");
  q << full << " IS " << SqlQuote(comment);
  return Exec(q.Str(), routine);
}

msboolean tPostgresConnection::AlterTable(const char* table, tAutoArray<tActionField>& actions,
                                          tTableDefinition* def) {
  const char* routine = "tPostgresConnection::AlterTable";
  if (!CheckAlterNames(table, actions, routine)) return false;
  const msboolean force = ReadIni(kPgForceAlterTable);
  // This is the highest record number, not the number of rows: 0 stands for an empty table and a
  // negative value for a failed query. It later bounds the UPDATE that runs in blocks.
  const msint64 last = GetRecCount(table, false);
  if (last < 0) return false;
  // The hand-over comes before tPgWork is created below, so AlterStructure opens its own unit and
  // the two do not nest.
  if (!force) {
    for (msint i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if ((a->action & ACT_CHGTYPE) || (a->type == 'C' && (a->action & ACT_CHGLEN)))
        return AlterStructure(table, actions, def);
    }
  }
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    // Replaces the caller's flags by the way the change is carried out. To C from a type other
    // than M, or to M from C, the values are kept through a renamed column; other type changes
    // drop the column and add it anew, which loses its values.
    if (a->action & ACT_CHGTYPE) {
      a->action = ((a->type == 'C' && a->fromtype != 'M') || (a->type == 'M' && a->fromtype == 'C'))
                      ? ACT_BKPCOL
                      : ACT_RENEW;
    } else if (a->action & (ACT_CHGLEN | ACT_CHGDEC)) {
      // From 20 to 10 characters the column takes the renamed route, so that values can be cut;
      // from 10 to 20 it is retyped in place. A numeric size change needs no DDL and becomes
      // ACT_NONE.
      if (a->type == 'C')
        a->action = a->fromlen > a->len ? ACT_BKPCOL : ACT_MODIFY;
      else if (a->type == 'N')
        a->action = ACT_NONE;
    }
    // Without rows there is nothing to copy or cut, so a plain drop and add is enough.
    if (last == 0 && (a->action & (ACT_BKPCOL | ACT_ADJCOL))) a->action = ACT_RENEW;
  }

  tStringList idxNames, idxTexts, idxColumns;
  if (!GetIndexStatements(table, idxNames, idxTexts, idxColumns)) return false;
  tString full = GetOwner();
  full << table;
  // Indexes over a changing column go first; they come back at the end.
  std::vector<std::string> queue;
  const msuint16 touching = ACT_DELFIELD | ACT_RENEW | ACT_ADJCOL | ACT_MODIFY | ACT_BKPCOL;
  for (int x = 0; x < idxNames.GetCount(); ++x) {
    // Tests the actions as rewritten above. An index whose columns are not touched stays in place
    // and is not dropped.
    if (!KeyHasAction(idxColumns.GetString(x), actions, touching)) continue;
    tString drop;
    GetDropIndex(drop, table, idxNames.GetString(x));
    queue.push_back(drop.Str());
  }
  tString drops, adds;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & ACT_BKPCOL) {
      tString q("ALTER TABLE ");
      // The position of the action makes the temporary name: action 2 gives TMPC2. The UPDATE and
      // the final DROP COLUMN build the same name again, so the array must keep its order until
      // then.
      q << full << " RENAME COLUMN " << a->name << " TO TMPC" << DecimalText(i);
      queue.push_back(q.Str());
    }
    // A renewed column is in both lists. The drops run as a statement of their own before the
    // adds, which frees the name.
    if (a->action & (ACT_DELFIELD | ACT_RENEW)) {
      if (drops.Len()) drops << " ,";
      drops << " DROP COLUMN " << a->name;
    }
    if (a->action & (ACT_ADDFIELD | ACT_BKPCOL | ACT_RENEW)) {
      tString typeName;
      if (adds.Len()) adds << " , ";
      adds << " ADD COLUMN ";
      GetCreateField(adds, a->name.Str(), a->type, a->len, a->dec, false, typeName, false, true);
    }
  }
  // Up to here the changes were only collected as text; from here on they run. A return before
  // Commit abandons the unit with whatever steps it has done.
  tPgWork work(this);
  for (const auto& q : queue)
    if (!Exec(q.c_str(), "tPostgresConnection::AlterTable(0)")) return false;
  if (drops.Len() && !Exec((tString("ALTER TABLE ") << full << drops).Str(),
                           "tPostgresConnection::AlterTable(1)"))
    return false;
  if (adds.Len() && !Exec((tString("ALTER TABLE ") << full << adds).Str(),
                          "tPostgresConnection::AlterTable(2a)"))
    return false;

  tString sets;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    tString n;
    if (a->action & ACT_BKPCOL) {
      if (sets.Len()) sets << ",";
      if (a->type == 'N') {
        sets << a->name << " = cast(TMPC" << DecimalText(i) << " as float8)";
      } else if (a->type == 'M') {
        // Length 11 marks a text memo, as DescribeTable sets it. The other branch appends one zero
        // byte: the C++ literal yields E'\\000', the escape string makes \000 of it, and bytea
        // input reads that as a single byte of value 0.
        if (a->len == 11 || !bMemoAsByte)
          sets << a->name << " =  RTRIM( TMPC" << DecimalText(i) << " )::text";
        else
          // The characters' bytes, never the text read as bytea input (a
          // value with a backslash would be decoded or refused).
          sets << a->name << " =  convert_to( RTRIM( TMPC" << DecimalText(i)
               << " ), pg_client_encoding() ) || E'\\\\000'::bytea ";
      } else {
        // An explicit cast to a sized character type cuts a longer value in PostgreSQL, where a
        // plain assignment would fail: ABCDEF cast to length 4 gives ABCD.
        sets << a->name << " = cast(TMPC" << DecimalText(i) << " as " << sStringType << "("
             << DecimalText(a->len) << "))";
      }
    } else if (a->action & ACT_ADJCOL) {
      if (sets.Len()) sets << ",";
      // Cuts the values in place before ALTER COLUMN TYPE below sets the new length, which would
      // refuse longer ones.
      sets << a->name << " =  substr(" << a->name << ",1," << DecimalText(a->len) << ")";
    }
  }
  // Has to run between the ADD COLUMN and the last DROP COLUMN, while both the old TMPC column and
  // its new namesake exist.
  if (sets.Len()) {
    const bool large = !def->IsAutoRecno() && def->IsLargeRecno() &&
                       ReadDB(kTestLargeRecno);
    tString u("UPDATE ");
    u << full << " SET " << sets;
    if (!ExecInBlocks(u, "tPostgresConnection::AlterTable(4)", last, false,
                      large ? 3000000000LL : 0, nullptr))
      return false;
  }
  tString cleans, modifies;
  std::vector<std::string> uuidIndexes;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & ACT_BKPCOL) {
      if (cleans.Len()) cleans << " , ";
      cleans << " DROP COLUMN  TMPC" << DecimalText(i);
    }
    if (a->action & (ACT_ADJCOL | ACT_MODIFY)) {
      tString typeName;
      if (modifies.Len()) modifies << " , ";
      // The default is removed before the type changes and set again after it, because it depends
      // on the length. DescribeTable compares the length of the default with that of the column to
      // decide on right-trimming, so a default kept from the old length would change that answer.
      modifies << " ALTER COLUMN " << a->name << " DROP DEFAULT  ,  ALTER COLUMN " << a->name
               << " TYPE ";
      GetFieldType(modifies, a->type, a->len, a->dec, typeName, false);
      modifies << " ,  ALTER COLUMN " << a->name << " SET ";
      GetFieldDefValue(modifies, a->type, a->len);
    }
    if (a->action & ACT_ADDFIELD) {
      const char* name = a->name.Str();
      const char* fill = nullptr;
      // Set after ADD COLUMN, the default serves later inserts and does not fill the rows already
      // there. The second form takes the 4 hyphens out of the 36 characters of a UUID and keeps
      // the first 16 of the 32 hex digits, in upper case.
      if (isUUIDField(name))
        fill = " SET DEFAULT uuid_generate_v4()";
      else if (isNewUUIDFieldPK(name))
        fill = " SET DEFAULT upper(left(replace(gen_random_uuid()::bpchar,'-',''),16))";
      if (fill) {
        if (modifies.Len()) modifies << ",";
        modifies << " ALTER COLUMN " << name << fill;
      }
      // A field without a generated default may want an index too. The statements wait until after
      // the commit, because one error inside a PostgreSQL transaction would spoil the whole unit.
      if (fill || isUUIDField_NC(name) || isNewUUIDFieldFK(name)) {
        tString q;
        GetUUIDIndex(table, name, q);
        if (q.Len()) uuidIndexes.push_back(q.Str());
      }
    }
  }
  if (cleans.Len() && !Exec((tString("ALTER TABLE ") << full << cleans).Str(),
                            "tPostgresConnection::AlterTable(3)"))
    return false;
  if (modifies.Len() && !Exec((tString("ALTER TABLE ") << full << " " << modifies).Str(),
                              "tPostgresConnection::AlterTable(4)"))
    return false;
  // Works from the lists read before the first drop, as the catalogue no longer has the statements
  // of the dropped indexes. Inside the unit, a failing index undoes the alteration too.
  if (!RestoreIndexes(table, idxNames, idxTexts, idxColumns, actions, routine)) return false;
  if (!work.Commit()) return false;
  // Each UUID index runs on its own: a failure is logged and the change stands.
  for (const auto& q : uuidIndexes) Exec(q.c_str(), "tPostgresConnection::AlterTable(5)");
  return true;
}

namespace {
// The backup is a copy made by CREATE TABLE ... AS; the whole rebuild is one
// transaction, so a failed step leaves the table as it was.
class tPgRebuild : public tTableRebuild {
 public:
  tPgRebuild(tPostgresConnection* c, const char* table, tAutoArray<tActionField>& actions,
             tTableDefinition* def)
      : tTableRebuild(c, table, actions, def, "tPostgresConnection::AlterStructure"), pg(c) {
    stamp = def && def->StampPos() >= 0;
    insdt = def && def->InsDtPos() >= 0;
    // The numbering kind is the catalogue's, not the caller's copy's.
    autoRecno = false;
    if (tTableDefinition* cached = c->GetCacheTableDef(table, c->sDbEnvironment.Str(), false)) {
      // The definition is needed for this one flag. When the connection has no definition owner,
      // the object belongs to this code and is deleted right after.
      autoRecno = cached->IsAutoRecno();
      if (!c->HasDefOwner()) delete cached;
    }
  }

 protected:
  // SetAside copies the table and does not rename it; this answer to the base class has to match
  // that.
  bool RenamesAside() const override { return false; }
  bool Transactional() const override { return true; }
  tString TableRef() const override { return tString(pg->GetOwner()) << table; }
  tString BackupRef() const override { return tString(pg->GetOwner()) << backup; }
  // SetAside creates an index named after the backup with IDX added, so that name is checked
  // before anything changes. The index statements must be read now, while the original still has
  // its indexes; Finish uses them.
  bool Prepare() override {
    const tString index = tString(backup) << "IDX";
    return pg->CheckSqlName(index.Str(), routine) &&
           pg->GetIndexStatements(table, idxNames, idxTexts, idxColumns);
  }
  // CREATE TABLE AS copies columns and rows but no indexes, so the one on R_E_C_N_O_ is made
  // separately; RunCopy selects ranges of that column from the backup.
  bool SetAside(msint64) override {
    return Exec((tString("create table ") << BackupRef() << " as select * from " << TableRef())
                    .Str()) &&
           Exec((tString("CREATE INDEX ") << backup << "IDX ON " << BackupRef() << "(R_E_C_N_O_)")
                    .Str());
  }
  // Writes the source expression of one column. It returns false, with nothing written, for type
  // changes other than to C from a type other than M.
  bool CopyExpression(const tActionField& a, tString& e) override {
    if ((a.action & ACT_CHGTYPE) && !(a.type == 'C' && a.fromtype != 'M')) return false;
    // For length 5 the mask is FM99999, which writes the number 42 as 42; without FM, to_char
    // would put blanks in front.
    if ((a.action & ACT_CHGTYPE) && a.fromtype == 'N')
      e << "to_char(" << a.name << ",'FM" << tString(std::string(size_t(a.len), '9').c_str())
        << "')";
    else if (a.type == 'C' && (a.action & ACT_CHGLEN) && a.len < a.fromlen)
      e << "substr(" << a.name << ",1," << DecimalText(a.len) << ")";
    else
      e << a.name;
    return true;
  }
  // The stamps of the rows are theirs: they travel with the rows.
  tString CopyStatement(const tString& columns, const tString& values) override {
    tString q("INSERT INTO ");
    // The blank at the end is needed, because RunCopy appends its where directly to this text.
    q << TableRef() << "(" << columns << ") select " << values << " from " << BackupRef() << " ";
    return q;
  }
  bool RunCopy(tString& statement, msint64 last, bool hasWhere) override {
    // The ranges are open below and closed above, so neighbouring blocks share no row. If the
    // block were 1000 and last 2500, they would cover 1 to 1000, 1001 to 2000 and 2001 to 3000.
    // With last 0 no statement runs.
    for (msint64 from = 0; from < last; from += kRecnoBlock) {
      tString block(statement);
      block << (hasWhere ? " and " : "where ") << "R_E_C_N_O_ > " << DecimalText(from)
            << " and R_E_C_N_O_ <= " << DecimalText(from + kRecnoBlock);
      if (!Exec(block.Str())) return false;
    }
    return true;
  }
  bool Finish(tTableDefinition&, msint64 last) override {
    // Rows inserted with their own numbers do not advance a sequence. With 2500 as the highest
    // number it restarts at 2501, so the next automatic number does not collide with a copied row.
    if (autoRecno) {
      tString seq(table);
      seq.Lower();
      tString q("ALTER SEQUENCE ");
      q << seq << "_r_e_c_n_o__seq  RESTART WITH " << DecimalText(last + 1);
      if (!Exec(q.Str())) return false;
    }
    return pg->RestoreIndexes(table, idxNames, idxTexts, idxColumns, actions, routine);
  }

 private:
  tPostgresConnection* pg;
  tStringList idxNames, idxTexts, idxColumns;
};
}  // namespace

// The caller owns the returned object. No unit of work is opened here, unlike in AlterStructure.
tTableRebuild* tPostgresConnection::TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                                   tTableDefinition* def) {
  return new tPgRebuild(this, table, actions, def);
}

msboolean tPostgresConnection::AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                                              tTableDefinition* def) {
  tPgWork work(this);
  // Commit runs only when Run succeeded; otherwise the unit ends uncommitted.
  return tPgRebuild(this, table, actions, def).Run() && work.Commit();
}

msboolean tPostgresConnection::AlterTableAddFields(const char* table,
                                                   tAutoArray<tActionField>& actions,
                                                   tTableDefinition*, tTableDefinition* def_new,
                                                   tAlterStatus* status) {
  const char* routine = "tPostgresConnection::AlterTableAddFields";
  if (!CheckAlterNames(table, actions, routine)) return false;
  auto say = [&](const char* s) {
    if (status) status->SetStatus(s);
  };
  say("PREPARE");
  tString full = GetOwner();
  full << table;
  const msboolean acceptNull = bFieldsAcceptNull;
  // The flag belongs to the connection and is changed only while the column texts are built. The
  // loop has no return, so the old value comes back right after it; keep it that way when changing
  // the loop.
  bFieldsAcceptNull = true;
  tString adds, defaults, fills, where;
  bool typed = false;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (!(a->action & ACT_ADDFIELD)) continue;
    tString typeName;
    if (adds.Len()) adds << " , ";
    adds << " ADD COLUMN ";
    GetCreateField(adds, a->name.Str(), a->type, a->len, a->dec, false, typeName, false, true);
    // The catalogue alone cannot give these types back: DescribeTable yields no D or L letter and
    // reads an N as 15 with 6 decimals. Such fields are therefore registered anew once the columns
    // exist.
    typed = typed || a->type == 'D' || a->type == 'N' || a->type == 'L';
    // J and M fields get neither a default nor a fill value and stay null in the old rows.
    if (a->type == 'J' || a->type == 'M') continue;
    if (defaults.Len()) defaults << " , ";
    defaults << " ALTER COLUMN " << a->name << " SET ";
    GetFieldDefValue(defaults, a->type, a->len);
    tString value;
    switch (a->type) {
      case 'A': case 'C': case 'D':
        value << "'" << tString(std::string(size_t(a->len > 0 ? a->len : 0), ' ').c_str()) << "'";
        break;
      case 'R': value = "0"; break;
      case 'L': value = "'F'"; break;
      default: value = "0.0";
    }
    if (fills.Len()) fills << " , ";
    // The conditions are joined by AND, so a row is filled while all the new columns are null.
    // Rows inserted after the defaults were set have values and are passed over.
    fills << a->name << " = " << value;
    where << (where.Len() ? " AND " : " WHERE ") << a->name << " IS NULL ";
  }
  bFieldsAcceptNull = acceptNull;
  if (adds.Len() == 0) return true;
  say("ADDCOLUMNS");
  if (!Exec((tString("ALTER TABLE ") << full << adds).Str(), routine)) return false;
  if (typed && def_new && !RegisterFieldsAnew(table, *def_new)) return false;
  if (defaults.Len()) {
    say("ADDCONSTRAINTS");
    if (!Exec((tString("ALTER TABLE ") << full << defaults).Str(), routine)) return false;
  }
  if (fills.Len()) {
    // Read after the defaults are in force: a row inserted later already has its values, so the
    // blocks need to reach no further than this number.
    const msint64 last = GetRecCount(table, false);
    if (last < 0) return false;
    tString u("UPDATE ");
    u << full << " SET " << fills << where;
    if (!ExecInBlocks(u, routine, last, true, 0, status)) return false;
  }
  return true;
}
