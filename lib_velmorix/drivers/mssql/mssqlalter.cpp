// SQL Server table alteration in place: the change list is planned into
// column renames (a kept column set aside as TMPC<n>), drops, adds, a value
// copy (in record-number blocks, as one statement or as a batch loop in the
// server, by AlterInBlocks) and in-place ALTER COLUMN changes, after the
// indexes and statistics on changed columns were dropped. The small
// catalogue pieces it needs are here too.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib_base/zixassert.h"
#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/rebuild.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/mssql/mssqlsettings.h"

using velmorix::tString;

namespace {

// The separator goes in only when the list already holds text, so callers can start from an empty
// string: A, then A,B.
void Join(tString& list, const char* sep, const tString& item) {
  if (list.Len()) list << sep;
  list << item;
}

// Runs the texts in order, each removed once it ran; false at the first
// failure (the rest is left for the caller to discard).
bool RunWorkList(tMSSQLConnection* c, tStringList& work, const char* label) {
  // A text leaves the list before it runs, so a failing one is gone as well and only those after
  // it remain.
  while (work.GetCount() > 0) {
    tString q(work.GetString(0));
    work.DeleteString(0);
    if (!c->Exec(q.Str(), label)) return false;
  }
  return true;
}

// Appends the first column of every row; false only when the query failed.
bool Names(tMSSQLConnection* c, const char* query, const char* routine, tStringList& names) {
  // Names are added to what the list already holds, with trailing blanks cut because they are
  // pasted into statements later. No rows is a success with nothing added.
  tODBCStatement st(c);
  if (!st.Execute(query, routine, true, false)) return false;
  while (st.Fetch()) {
    tString n = st.FieldAsString(0);
    n.RTrim();
    names.AddString(n.Str());
  }
  st.Close();
  return true;
}

// An index over two changed columns is found once for each of them; queued twice, its second DROP
// would fail and stop the work list.
bool AddUnique(tStringList& list, const char* name) {
  if (list.Exists(name)) return false;
  list.AddString(name);
  return true;
}

}  // namespace

// ---- catalogue pieces ----------------------------------------------------------

void tMSSQLConnection::GetDropIndex(tString& query, const char* table, const char* index) {
  query = "DROP INDEX ";
  query << table << "." << index;
}

// Both names are checked identifiers by the time they reach these texts.
msboolean tMSSQLConnection::GetIndexesByColumn(const char* table, const char* column,
                                               tStringList& names) {
  tString q("SELECT i.name AS IDXNAME ");
  // The join goes through the index's columns, so an index is found whatever place the column has
  // in it. A table that OBJECT_ID does not know gives no rows, which is a success with no names.
  q << " FROM sys.indexes AS i "
    << " INNER JOIN sys.index_columns ic ON i.object_id = ic.object_id "
    << "   AND i.index_id = ic.index_id "
    << " WHERE i.object_id = OBJECT_ID('" << table << "') "
    << "   AND COL_NAME(ic.object_id, ic.column_id) = '" << column << "'; ";
  return Names(this, q.Str(), "tMSSQLConnection::GetIndexesByColumn", names);
}

msboolean tMSSQLConnection::GetStatisticsByColumn(const char* table, const char* column,
                                                  tStringList& names) {
  // Only statistics made with CREATE STATISTICS are wanted. Those belonging to an index go away
  // with it and cannot be removed by DROP STATISTICS.
  tString q("select st.name from sys.stats_columns sc");
  q << " inner join sys.stats st on sc.stats_id = st.stats_id and sc.object_id = st.object_id"
    << " inner join sys.syscolumns c on sc.object_id = c.id and sc.column_id = c.colid"
    << " where sc.object_id = OBJECT_ID('" << table << "')"
    << " and c.name = '" << column << "'"
    << " and st.user_created = 1";
  return Names(this, q.Str(), "tMSSQLConnection::GetStatisticsByColumn", names);
}

msboolean tMSSQLConnection::DropColumnConstraints(const char* table, const char* column,
                                                  tStringList& todo) {
  tString q("select oo.name from sysobjects o, syscolumns c, sysobjects oo ");
  q << "where o.id = object_id('" << sOwner << table << "') and o.id = c.id and c.name = '"
    << column << "' and c.cdefault = oo.id and oo.parent_obj = o.id";
  tStringList names;
  if (!Names(this, q.Str(), "tMSSQLConnection::DropColumnConstraints", names)) return false;
  for (int i = 0; i < names.GetCount(); ++i) {
    tString drop("ALTER TABLE ");
    drop << sOwner << table << " DROP CONSTRAINT " << names.GetString(i);
    todo.AddString(drop.Str());
  }
  return true;
}

msboolean tMSSQLConnection::FieldIsEmpty(const char* file, const char* cond) {
  // The condition must start with the column name followed by a blank, since the name is cut out
  // of it: NAME != '   ' gives NAME. A condition without a blank, or starting with one, is a
  // programming error.
  const char* blank = std::strchr(cond, ' ');
  if (!blank || blank == cond) DoAssert(__FILE__, __LINE__, "Invalid condition on FieldIsEmpty", false);
  const tString column = tString(cond).Copy(0, int(blank - cond));
  tString name(file);
  name << "_" << column;
  // The setting is looked up by table and column, such as T1_NAME. A value of 1 answers empty and
  // a larger one not empty, both without reading the table; 0 or less leaves it to the query.
  const msint fixed = ReadIni(tDBSettingOf(kFieldEmpty, name.Str()));
  if (fixed == 1) {
    msprintf(msTr("[INFO] *** TABLE %s FIELD %s CONFIGURED AS EMPTY.\n"), file, column.Str());
    return true;
  }
  if (fixed > 1) {
    msprintf(msTr("[INFO] *** TABLE %s FIELD %s CONFIGURED AS NOT EMPTY.\n"), file, column.Str());
    return false;
  }
  tString q("SELECT TOP 1 ");
  q << column << " FROM " << file << " WHERE " << cond;
  tODBCStatement st(this);
  // A failed query counts as not empty, so AlterTable then takes the way that keeps the values
  // instead of renewing the column.
  if (!st.Execute(q.Str(), "tMSSQLConnection::FieldIsEmpty", true, false)) return false;
  // One matching row settles the question, hence TOP 1. The condition describes rows with content,
  // so finding none means empty.
  const bool any = st.Fetch();
  st.Close();
  msprintf(any ? msTr("[INFO] *** ONE OR MORE RECORDS FOUND ON TABLE %s WHERE %s\n")
               : msTr("[INFO] *** NO RECORDS FOUND ON TABLE %s WHERE %s\n"),
           file, cond);
  return !any;
}

msboolean tMSSQLConnection::RecnoAcceptNull(const char* table) {
  tString q("SELECT isnullable FROM syscolumns ");
  // The table name is bound as a parameter here, not pasted into the text as in the queries above.
  q << " WHERE name = 'R_E_C_N_O_' " << " AND id = object_id(" << GetBindVar(0) << ")";
  const tString full = Owned(table);
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', full.Str(), full.Len()));
  tODBCStatement st(this);
  if (!st.ExecuteWithParams(q.Str(), params, "tMSSQLConnection::RecnoAcceptNull", true, false))
    return false;
  // An unknown table or column gives no row and answers false, the same as a failed query does.
  const bool accepts = st.Fetch() && st.FieldAsDouble(0) > 0;
  st.Close();
  return accepts;
}

msboolean tMSSQLConnection::NumbersFitText(const char* file, tAutoArray<tActionField>& structure,
                                          const char* routine) {
  for (msint i = 0; i < structure.Count(); ++i) {
    const tActionField* a = structure.Get(i);
    // Only a number turned into text is checked; other type changes pass through here untested.
    if (!(a->action & ACT_CHGTYPE) || a->type != 'C' || a->fromtype != 'N') continue;
    // The copy casts to int first: beyond its range is refused as well.
    long long power = 1;  // 10^(len-1), enough to pass the int range
    // The loop stops at 10^10, so even a very wide column cannot overflow the product below.
    for (int d = 1; d < a->len && power < 10000000000LL; ++d) power *= 10;
    // The first value too large and, below, the first too small. For length 3 power is 100, so
    // 1000 and up or -100 and down are refused, the minus sign taking one place. For length 11 the
    // int limits apply instead. A length below 1 makes both limits 0, so each number is refused.
    const long long above = a->len < 1 ? 0 : std::min(power * 10, 2147483648LL);
    const long long below = a->len < 1 ? 0 : std::max(-power, -2147483649LL);
    tString q("SELECT TOP 1 R_E_C_N_O_ FROM ");
    q << Owned(file) << " WHERE " << a->name << " >= " << DecimalText(above) << " OR "
      << a->name << " <= " << DecimalText(below);
    tODBCStatement st(this);
    if (!st.Execute(q.Str(), routine, true, false)) return false;
    // One offending record is enough to refuse the whole change. Its record number goes into the
    // message so that the value can be found.
    if (st.Fetch()) {
      tString t;
      t.sprintf(msTr("Table %s column %s holds a number that does not fit %d characters (record "
                     "%.0f): the table is unchanged."),
                file, a->name.Str(), int(a->len), st.FieldAsDouble(0));
      st.Close();
      PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
      return false;
    }
    st.Close();
  }
  return true;
}

// ---- AlterTable ----------------------------------------------------------------

msboolean tMSSQLConnection::AlterTable(const char* file, tAutoArray<tActionField>& structure,
                                       tTableDefinition* def) {
  const char* routine = "tMSSQLConnection::AlterTable";
  // Every name below is pasted into statement texts and literals.
  if (!CheckSqlName(Owned(file).Str(), routine)) return false;
  for (msint i = 0; i < structure.Count(); ++i)
    if (!CheckSqlName(structure.Get(i)->name.Str(), routine)) return false;

  // With this setting on, type changes and shortened texts are done in place too, instead of going
  // to the rebuild by copy.
  const bool force = ReadIni(kMsForceAlterTable);
  const msint64 last = GetRecCount(file);
  // Without the highest record number the value copy would cover no row
  // while the old columns are still dropped.
  if (last < 0) return false;
  // This comes before the choice between the two ways, because both cast numbers to int and then
  // to char. An empty table has nothing to check.
  if (last > 0 && !NumbersFitText(file, structure, routine)) return false;

  // This must come before the plan: the rebuild reads the change flags as the caller set them, and
  // the plan overwrites them. One type change or shortened text sends the whole list to the
  // rebuild; a lengthened text stays in place.
  if (!force)
    for (msint i = 0; i < structure.Count(); ++i) {
      const tActionField* a = structure.Get(i);
      if ((a->action & ACT_CHGTYPE) ||
          (a->type == 'C' && (a->action & ACT_CHGLEN) && a->len < a->fromlen))
        return AlterStructure(file, structure, def);
    }

  // Plan.
  bool needDefs = false;
  // Each action is replaced in the caller's own list by a single step, and the later loops go by
  // that. Number to text and text to memo keep their values through a set-aside column; other type
  // changes drop the column and add it anew without its values.
  for (msint i = 0; i < structure.Count(); ++i) {
    tActionField* a = structure.Get(i);
    if (a->action & ACT_CHGTYPE) {
      a->action = ((a->type == 'C' && a->fromtype == 'N') || (a->type == 'M' && a->fromtype == 'C'))
                      ? ACT_BKPCOL
                      : ACT_RENEW;
      needDefs = true;
    } else if ((a->action & (ACT_CHGLEN | ACT_CHGDEC)) && a->type == 'C') {
      needDefs = true;
      if (a->len < a->fromlen) {
        // A shortened text is first assumed to need its values cut. The condition compares with
        // fromlen blanks, so a column that is blank in all rows can be renewed instead, which
        // spares the copy.
        a->action = ACT_ADJCOL;
        tString cond(a->name);
        cond << " != '" << tString().sprintf("%*s", int(a->fromlen), "") << "'";
        if (FieldIsEmpty(file, cond.Str())) a->action = ACT_RENEW;
      } else {
        a->action = ACT_MODIFY;
      }
    } else if ((a->action & (ACT_CHGLEN | ACT_CHGDEC)) && a->type == 'N') {
      a->action = ACT_NONE;  // numeric columns are FLOAT whatever their length
    } else if (a->action & ACT_DELFIELD) {
      needDefs = true;
    }
    // With no records there are no values to keep, so dropping and adding is enough. From here on,
    // a step that copies values implies last > 0.
    if (last == 0 && (a->action & (ACT_BKPCOL | ACT_ADJCOL))) a->action = ACT_RENEW;
  }

  // How the value copy runs; an unknown way is refused before anything
  // changes (skipping the copy would drop the kept columns' values).
  const msint blocks = ReadIni(kMsAlterInBlocks);
  bool copies = false;
  for (msint i = 0; i < structure.Count(); ++i)
    if (structure.Get(i)->action & (ACT_BKPCOL | ACT_ADJCOL)) copies = true;
  // A bad setting matters only when values must be copied; a change without a copy goes ahead
  // whatever it says.
  if (copies && (blocks < 1 || blocks > 3)) {
    tString t;
    t.sprintf(msTr("Invalid AlterInBlocks value %d -- Valid Values Between 1 and 3. Table %s "
                   "not changed.\n"),
              int(blocks), file);
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    return false;
  }

  tStringList work;
  bool ok = true;
  if (needDefs) {
    tStringList indexes, stats;
    // Columns that are only added, and numbers whose length changed, are not in this mask and keep
    // their indexes.
    const msuint16 touched = ACT_CHGTYPE | ACT_DELFIELD | ACT_RENEW | ACT_ADJCOL | ACT_MODIFY |
                             ACT_BKPCOL;
    for (msint i = 0; ok && i < structure.Count(); ++i) {
      const tActionField* a = structure.Get(i);
      if (!((a->action & touched) || (a->type == 'C' && (a->action & ACT_CHGLEN)))) continue;
      tStringList found, foundStats;
      ok = GetIndexesByColumn(file, a->name.Str(), found) &&
           GetStatisticsByColumn(file, a->name.Str(), foundStats);
      for (int k = 0; k < found.GetCount(); ++k) AddUnique(indexes, found.GetString(k));
      for (int k = 0; k < foundStats.GetCount(); ++k) AddUnique(stats, foundStats.GetString(k));
    }
    // These go to the front of the work list, because SQL Server will not drop a column while an
    // index or statistics still use it. AlterTable does not create them again.
    for (int k = 0; k < indexes.GetCount(); ++k) {
      tString q;
      GetDropIndex(q, file, indexes.GetString(k));
      work.AddString(q.Str());
    }
    for (int k = 0; k < stats.GetCount(); ++k)
      work.AddString((tString("DROP STATISTICS ") << file << "." << stats.GetString(k)).Str());
  }

  tString drops, adds;
  for (msint i = 0; ok && i < structure.Count(); ++i) {
    const tActionField* a = structure.Get(i);
    const char* name = a->name.Str();
    // The number in TMPC is the position in structure. The value copy and the final drop build the
    // same name again from it, so the list must keep its order and size until the end.
    if (a->action & ACT_BKPCOL) {
      ok = DropColumnConstraints(file, name, work);
      // For a column VAL at position 2, the old VAL becomes TMPC2, a new VAL is added, filled from
      // TMPC2, and TMPC2 is dropped at the end.
      work.AddString((tString("sp_rename '") << file << "." << name << "', 'TMPC" << DecimalText(i) << "'")
                         .Str());
    } else if (a->action & (ACT_DELFIELD | ACT_RENEW)) {
      ok = DropColumnConstraints(file, name, work);
      Join(drops, ",", name);
    }
    // A set-aside or renewed column is added again under its own name, so it can stand in both
    // drops and adds or have been renamed first.
    if (a->action & (ACT_ADDFIELD | ACT_BKPCOL | ACT_RENEW)) {
      tString col, typedb;
      GetCreateField(col, file, name, a->type, a->len, a->dec, false, typedb, false, false);
      Join(adds, ",", col);
    }
  }

  // The order is fixed: indexes, statistics and defaults go first, then the columns, and only then
  // the adds. An ADD run earlier would meet the old column of the same name.
  if (ok) ok = RunWorkList(this, work, "tMSSQLConnectionAlterTable_0");
  const tString table = tString(sOwner) << file;
  if (ok && drops.Len())
    ok = Exec((tString("ALTER TABLE ") << table << " DROP COLUMN " << drops).Str(),
              "tMSSQLConnectionAlterTable_1");
  if (ok && adds.Len()) {
    const tString add = tString("ALTER TABLE ") << table << " ADD " << adds;
    tODBCStatement st(this);
    ok = st.Execute(add.Str(), "tMSSQLConnectionAlterTable_2a", true, false);
    st.Close();
    // Only native error 511 gets a second attempt: the table's indexes are rebuilt and the same
    // ADD text runs once more. Other errors, or a failed rebuild, leave ok false and the value
    // copy is skipped.
    if (!ok && st.NativeError() == 511) {
      DbLogError(eDbLogError, msTr("[RECOVER] Last ADD Column(s) operation FAILED. Automatic "
                                   "recover using Rebuild Indexes feature."));
      if (Exec((tString("DBCC DBREINDEX('") << table << "')").Str(),
               "tMSSQLConnectionAlterTable_2b")) {
        DbLogError(eDbLogError, msTr("[RECOVER] Rebuild Indexes SQL feature completed Ok."));
        ok = Exec(add.Str(), "tMSSQLConnectionAlterTable_2c");
      }
    }
  }

  // Value copy.
  if (ok) {
    tString sets, cond;
    int assignments = 0;
    for (msint i = 0; i < structure.Count(); ++i) {
      const tActionField* a = structure.Get(i);
      const char* name = a->name.Str();
      tString value;
      if ((a->action & ACT_BKPCOL) && a->type == 'C' && a->fromtype == 'N') {
        // The cast to int drops decimals and char pads with blanks: 42.7 into a column of 5
        // becomes "42   ". NumbersFitText has already refused what would not fit.
        value << "cast( cast( TMPC" << DecimalText(i) << " as int ) as char( " << DecimalText(a->len) << ") )";
      } else if ((a->action & ACT_BKPCOL) && a->type == 'M') {
        // The text loses its trailing blanks and gets a zero byte at its end. Whether the memo is
        // a character or a binary column must match the type that the ADD gave it.
        value << ((a->len == 11 || isMemoAsClob()) ? "convert( varchar(max) , "
                                                   : "convert( varbinary(max) , ")
              << "RTRIM(TMPC" << DecimalText(i) << ")" << " + char(0) )";
      } else if (a->action & ACT_ADJCOL) {
        // The value is cut in its own column, ahead of the ALTER COLUMN that narrows it. From 5 to
        // 3, "abcde" becomes "abc", while "ab" is not longer than 3 and does not meet the
        // condition.
        value << " substring(" << name << ",1," << DecimalText(a->len) << ")";
        Join(cond, " AND ", tString("len(rtrim(") << name << ")) > " << DecimalText(a->len));
      } else {
        continue;
      }
      Join(sets, ",", tString(name) << " = " << value);
      ++assignments;
    }
    if (assignments > 0) {
      tString update("UPDATE ");
      update << table << " SET " << sets;
      // The condition is usable only for a single shortened column. With two, the AND would skip a
      // row where just one is too long, and a set-aside column needs its value copied in each row.
      const bool where = cond.Len() > 0 && assignments == 1;
      const char* label = "tMSSQLConnectionAlterTable_2d";
      if (blocks == 3) {
        // Both ends of a block are included, so it spans 4097 record numbers and the next starts
        // one further. From 1 to 5000 the blocks are 1 to 4097 and 4098 to 8194; then 8195 is past
        // the maximum and the loop ends.
        tString batch("DECLARE @BatchSize INT, @MinRecno BIGINT, @MaxRecno BIGINT;\n");
        batch << "SET @BatchSize = 4096;\n"
              << "select @MinRecno = min(R_E_C_N_O_) from " << file << ";\n"
              << "select @MaxRecno = max(R_E_C_N_O_) from " << file << ";\n"
              << "WHILE(@MinRecno <= @MaxRecno)\n"
              << "BEGIN\n"
              << update << " WHERE R_E_C_N_O_ >= @MinRecno AND R_E_C_N_O_ <= @MinRecno + @BatchSize;\n"
              << "SET @MinRecno = @MinRecno + @BatchSize + 1;\n"
              << "END;\n";
        ok = Exec(batch.Str(), label);
      } else {
        if (where) update << " WHERE " << cond;
        if (blocks == 1)
          ok = ExecInBlocks(update, label, last, where, GetMinRecno(file) - 1, nullptr);
        else
          ok = Exec(update.Str(), label);
      }
    }
  }

  // Finishing: the set-aside columns go, the in-place changes and their
  // defaults, the UUID indexes of added columns.
  if (ok) {
    // Reached only after the copy succeeded, since from here on the set-aside columns, and with
    // them the old values, are gone.
    tString clean;
    for (msint i = 0; ok && i < structure.Count(); ++i) {
      const tActionField* a = structure.Get(i);
      const char* name = a->name.Str();
      if (a->action & ACT_BKPCOL) {
        Join(clean, ",", tString(" TMPC") << DecimalText(i));
      } else if (a->action & (ACT_ADJCOL | ACT_MODIFY)) {
        // Three texts are queued for each column in this order: drop the default, change the type,
        // add the default again. The work list is empty at this point, as the first run used it
        // up.
        ok = DropColumnConstraints(file, name, work);
        tString type, typedb;
        GetFieldType(type, a->type, a->len, a->dec, typedb, false);
        work.AddString(
            (tString("ALTER TABLE ") << table << " " << "ALTER COLUMN " << name << " " << type
                                     << " NOT NULL")
                .Str());
        tString c("ALTER TABLE ");
        c << table << " ADD CONSTRAINT ";
        GetDefConstraintName(c, file, name);
        GetFieldDefValue(c, a->type, a->len);
        c << " FOR " << name;
        work.AddString(c.Str());
      } else if ((a->action & ACT_ADDFIELD) && (isUUIDField(name) || isUUIDField_NC(name) ||
                                                isNewUUIDFieldPK(name) || isNewUUIDFieldFK(name))) {
        tString idx;
        GetUUIDIndex(file, name, idx);
        // Not every such column needs an index: an empty text from GetUUIDIndex queues nothing.
        if (idx.Len()) work.AddString(idx.Str());
      }
    }
    if (ok && clean.Len())
      ok = Exec((tString("ALTER TABLE ") << table << " DROP COLUMN " << clean).Str(),
                "tMSSQLConnectionAlterTable_3");
    if (ok) ok = RunWorkList(this, work, "tMSSQLConnectionAlterTable_4");
  }
  // After a failure the list may still hold texts that did not run; they are discarded, not tried
  // again.
  work.ClearList();
  return ok;
}

// ---- the rebuild by copy -----------------------------------------------------------

// The backup mark of a rebuild is an extended property of the copy table.
msboolean tMSSQLConnection::GetTableComment(const char* table, tString& comment) {
  const tString full = Owned(table);
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', full.Str(), full.Len()));
  tODBCStatement st(this);
  // Cleared first, so a true answer with an empty comment means that the table has no mark, while
  // false means that the query failed.
  comment = "";
  if (!st.ExecuteWithParams("SELECT CONVERT(varchar(128), value) FROM sys.extended_properties "
                            "WHERE major_id = OBJECT_ID(?) AND minor_id = 0 AND name = "
                            "'velmorix.backup'",
                            params, "tMSSQLConnection::GetTableComment", true, false))
    return false;
  if (st.Fetch()) {
    comment = st.FieldAsString(0);
    comment.RTrim();
  }
  st.Close();
  return true;
}

msboolean tMSSQLConnection::SetTableComment(const char* table, const char* comment,
                                            const char* routine) {
  // The name is checked with its owner, but the procedure takes schema and table as separate
  // quoted arguments. It only adds: a table that already has this property makes it fail.
  if (!CheckSqlName(Owned(table).Str(), routine)) return false;
  tString q("EXECUTE sp_addextendedproperty N'velmorix.backup', ");
  q << "N" << SqlQuote(comment) << ", N'SCHEMA', N" << SqlQuote(sSchema.Str())
    << ", N'TABLE', N" << SqlQuote(table);
  return Exec(q.Str(), routine);
}

namespace {
// The backup is a copy made by SELECT INTO; its extended property marks it
// finished. Record numbers the database assigns are copied as they were.
class tMSSQLRebuild : public tTableRebuild {
 public:
  tMSSQLRebuild(tMSSQLConnection* c, const char* table, tAutoArray<tActionField>& actions,
                tTableDefinition* def)
      : tTableRebuild(c, table, actions, def, "tMSSQLConnection::AlterStructure"), ms(c) {
    // Without a definition both flags are false.
    stamp = def && def->FindField("S_T_A_M_P_");
    insdt = def && def->FindField("I_N_S_D_T_");
  }

 protected:
  bool RenamesAside() const override { return false; }
  bool SetAside(msint64) override {
    // SELECT INTO creates the backup and fills it, and the original table stays under its name. If
    // it fails, nothing more is done.
    if (!Exec((tString("select * into ") << backup << " from " << table).Str())) return false;
    tString idx("CREATE INDEX ");
    // SELECT INTO copies no indexes, so one on the record number is made here. Its result is not
    // tested, because the backup is complete without it.
    idx << backup << "IDX ON " << backup << "(R_E_C_N_O_)";
    ms->GetCreateIndexHint(idx, "", "");
    ms->Exec(idx.Str(), routine, false);
    return true;
  }
  bool CopyExpression(const tActionField& a, tString& e) override {
    // False leaves the column without an expression. That is the case for a type change to
    // anything but text, and for a memo turned into text.
    if ((a.action & ACT_CHGTYPE) && (a.type != 'C' || a.fromtype == 'M')) return false;
    if ((a.action & ACT_CHGTYPE) && a.fromtype == 'N')
      e << "cast( cast( " << a.name << " as int ) as char( " << DecimalText(a.len) << " ) )";
    else if (!(a.action & ACT_CHGTYPE) && (a.action & ACT_CHGLEN) && a.type == 'C' &&
             a.len < a.fromlen)
      e << "substring(" << a.name << ",1," << DecimalText(a.len) << ")";
    else
      e << a.name;
    return true;
  }
  tString CopyStatement(const tString& columns, const tString& values) override {
    tString q("INSERT INTO ");
    q << table << "(" << columns << ") select " << values << " from " << backup << " ";
    return q;
  }
  bool BeforeCopyBack(tTableDefinition&) override {
    // SQL Server takes explicit values for an identity column only while this is on. Where the
    // database does not assign record numbers, there is nothing to switch.
    return !autoRecno || Exec((tString("SET IDENTITY_INSERT ") << table << " ON").Str());
  }
  void AfterCopyBack(tTableDefinition&) override {
    // A session can have this on for only one table at a time, so it is switched off again after
    // the copy.
    if (autoRecno) Exec((tString("SET IDENTITY_INSERT ") << table << " OFF").Str());
  }
  bool Finish(tTableDefinition&, msint64) override { return true; }

 private:
  tMSSQLConnection* ms;
};
}  // namespace

tTableRebuild* tMSSQLConnection::TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                                   tTableDefinition* def) {
  // The object comes from new and passes to the caller, who has to delete it; AlterStructure below
  // uses a temporary one instead.
  return new tMSSQLRebuild(this, table, actions, def);
}

msboolean tMSSQLConnection::AlterStructure(const char* file, tAutoArray<tActionField>& structure,
                                           tTableDefinition* def) {
  return tMSSQLRebuild(this, file, structure, def).Run();
}
