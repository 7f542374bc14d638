// Table alteration of the Oracle driver: in place with ALTER TABLE (changed
// columns renamed to scratch columns TMPC<i>, added again and filled with
// UPDATE), through a rebuilt copy swapped in for the table, and added
// columns while the table stays in use; the catalogue tests and trigger
// switches used around a structure change.
//
// Oracle commits every DDL statement by itself, so nothing here can be
// rolled back: a change that fails half-way renames its scratch columns back
// and creates the indexes it dropped again, so the table keeps its data and
// its keys.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/db/alterstatus.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/drivers/oracle/oracletext.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

using velmorix::tString;
using namespace oratext;

namespace {
const char* kAlter0 = "tOracleConnection::AlterTable(0)";
const char* kAlterX = "tOracleConnection::AlterTable(x)";
const char* kAlter5 = "tOracleConnection::AlterTable(5)";
const char* kParallel = "tOracleConnection::AlterStructure";

// The format must take the table, field and action names, then type, length and decimals twice:
// first the old ones, then the new.
void LogAct(const char* what, const char* table, const tActionField* a, msuint16 action) {
  tString name;
  GetActString(action, name);
  msprintf(what, table, a->name.Str(), name.Str(), a->fromtype, int(a->fromlen), int(a->fromdec),
           a->type, int(a->len), int(a->dec));
}

// An index that must go before the change and come back after it.
struct tRebuildIndex {
  std::string name, columns;
  // The actions of all changing columns the index covers, combined; an ACT_DELFIELD bit among them
  // keeps the index from being created again.
  msuint16 action = 0;
};
}  // namespace

// Oracle takes no bind variables for identifiers, so names are pasted into the DDL text. All of
// them are checked before the first statement runs, so a bad one cannot stop a change half-way.
msboolean tOracleConnection::CheckAlterNames(const char* table, tAutoArray<tActionField>& actions,
                                             const char* routine) {
  if (!CheckSqlName(table, routine)) return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!CheckSqlName(actions.Get(i)->name.Str(), routine)) return false;
  return true;
}

// ---- catalogue steps ---------------------------------------------------------

void tOracleConnection::GetPKIndexName(const char* table, tString& pkName) {
  // Stays empty both for a table without a primary key and for a query that failed.
  pkName = "";
  std::unique_ptr<tStatement> st(
      Query("SELECT INDEX_NAME FROM USER_CONSTRAINTS WHERE TABLE_NAME = :1 AND CONSTRAINT_TYPE = 'P'",
            "tOracleConnection::GetPKIndexName", Up(table).Str()));
  if (st && st->FieldCount() > 0 && st->Fetch()) pkName = Up(st->FieldAsPChar(0));
}

void tOracleConnection::GetIndexFldExpr(const char* index, const char* /*column*/, msint position,
                                        tString& expr) {
  // The column argument is not read. That matters because GetAllIndexFromDB passes one string both
  // as column and as result, and this line clears it. MSGETIDXEXPR must exist in the database;
  // without an answer the expression stays empty.
  expr = "";
  std::unique_ptr<tStatement> st(Query("SELECT MSGETIDXEXPR(:1, :2) FROM DUAL",
                                       "tOracleConnection::GetIndexFldExpr", Up(index).Str(),
                                       Num(position).Str()));
  if (st && st->FieldCount() > 0 && st->Fetch()) expr = Up(st->FieldAsPChar(0));
}

msboolean tOracleConnection::GetAllIndexFromDB(const char* table, tStringList& names,
                                               tStringList& exprs, tString& uniqueExpr,
                                               tString& pkName) {
  // names and exprs grow in step, entry by entry. The primary key's index appears in neither, and
  // a unique index is returned only through uniqueExpr.
  uniqueExpr = "";
  GetPKIndexName(table, pkName);
  // One row per index column, joined here: LISTAGG needs Oracle 11.2.
  std::unique_ptr<tStatement> st(
      Query("SELECT INDEX_NAME, COLUMN_NAME FROM USER_IND_COLUMNS WHERE TABLE_NAME = :1 "
            "ORDER BY INDEX_NAME, COLUMN_POSITION",
            "tOracleConnection::GetAllIndexFromDB", Up(table).Str()));
  if (!st) return false;
  std::vector<std::pair<std::string, std::vector<std::string>>> found;
  while (st->FieldCount() > 1 && st->Fetch()) {
    tString name = Up(st->FieldAsPChar(0)), col = Up(st->FieldAsPChar(1));
    name.Trim();
    col.Trim();
    // Rows come sorted by index name, so comparing with the last entry is enough: (I1,A), (I1,B),
    // (I2,C) end as I1 with "A,B" and I2 with "C".
    if (found.empty() || found.back().first != name.Str()) found.push_back({name.Str(), {}});
    found.back().second.push_back(col.Str());
  }
  // The cursor is released before GetIndexFldExpr opens queries of its own.
  st.reset();
  for (auto& [name, cols] : found) {
    // Left out of the lists, so AlterTable neither drops nor creates the primary key's index.
    if (name == pkName.Str()) continue;
    // Uniqueness is read from the index name, not from the catalogue.
    const bool isUnique = tString(name.c_str()).Pos("_UNQ") > 0;
    tString list;
    for (size_t p = 0; p < cols.size(); ++p) {
      tString c(cols[p].c_str());
      // A hidden column of a function-based index stands for its expression.
      if (!isUnique && strncmp(c.Str(), "SYS_NC", 6) == 0)
        GetIndexFldExpr(name.c_str(), c.Str(), msint(p + 1), c);
      list << (p ? "," : "") << c;
    }
    if (isUnique) {
      uniqueExpr = list;
      continue;
    }
    names.AddString(name.c_str());
    exprs.AddString(list.Str());
  }
  return true;
}

msboolean tOracleConnection::FieldIsEmpty(const char* table, const char* condition) {
  // The condition must start with the column name and a blank, since the name is cut from it: "F1
  // != '  '" gives F1.
  const char* blank = condition ? strchr(condition, ' ') : nullptr;
  ZIXASSERT(blank && blank != condition, "Invalid condition on FieldIsEmpty");
  const tString column = tString(condition).Copy(0, msint(blank - condition));
  tString name(table);
  name << "_" << column;
  // The setting is looked up as table_column. 1 answers empty and 2 or more not empty, both
  // without a query; other values let the table decide. An answer of empty lets AlterTable drop
  // the column and add it again without copying its values.
  const msint configured = ReadIni(tDBSettingOf(kFieldEmpty, name.Str()));
  if (configured == 1) {
    msprintf(msTr("[INFO] *** TABLE %s FIELD %s CONFIGURED AS EMPTY.\n"), table, column.Str());
    return true;
  }
  if (configured >= 2) {
    msprintf(msTr("[INFO] *** TABLE %s FIELD %s CONFIGURED AS NOT EMPTY.\n"), table, column.Str());
    return false;
  }
  const msint degree = ReadIni(kOraAlterParallelDegree);
  // One matching row settles the question, so the search asks for the first row only.
  tString q("SELECT /*+ ");
  if (degree > 0) q << " PARALLEL(" << Num(degree) << ")";
  q << " FIRST_ROWS(1) */ " << column << " FROM " << table << " WHERE " << condition
    << " AND ROWNUM = 1";
  // Columns bound: over ODBC a statement that binds none finds no row, and
  // every column would count as empty.
  std::unique_ptr<tStatement> st(GetNewStatement());
  // A failed query counts as not empty, so the caller converts the column rather than giving up
  // its values.
  if (!st->Execute(q.Str(), "tOracleConnection::AlterTable(sChkCond)", true, false)) return false;
  if (st->FieldCount() > 0 && st->Fetch()) {
    msprintf(msTr("[INFO] *** ONE OR MORE RECORDS FOUND ON TABLE %s WHERE %s\n"), table, condition);
    return false;
  }
  msprintf(msTr("[INFO] *** NO RECORDS FOUND ON TABLE %s WHERE %s\n"), table, condition);
  return true;
}

// ---- in place ------------------------------------------------------------------

msboolean tOracleConnection::AlterTable(const char* table, tAutoArray<tActionField>& actions,
                                        tTableDefinition* def) {
  // Works in a fixed order: settle each action, drop the indexes in the way, rename columns to
  // scratch names, drop and add columns, copy the values, clean up, and create the indexes again.
  // Settled actions are written back into the caller's list.
  if (!CheckAlterNames(table, actions, "tOracleConnection::AlterTable")) return false;
  // Negative is a failure; 0 means there are no values to keep, which simplifies the actions
  // below.
  const msint64 last = GetRecCount(table, false);
  if (last < 0) return false;
  bool needIndexes = false;
  int count = 0;
  for (msint i = 0; i < actions.Count(); ++i) {
    tActionField* a = actions.Get(i);
    tString field(table);
    field << "_" << a->name;
    // A setting can switch off the change of a single field; the action is cleared so that no
    // later step sees it.
    if (a->action != ACT_NONE && ReadIni(tDBSettingOf(kOraFieldIgnore, field.Str()))) {
      LogAct(msTr("[INFO] [ZQALTER] Table %s Field %s : IGNORED ACTION [%s] From Type [%c] Size [%d] "
                  "Dec [%d] TO Type [%c] Size [%d] Dec [%d]\n"),
             table, a, a->action);
      a->action = ACT_NONE;
    }
    if (a->action & ACT_CHGTYPE) {
      needIndexes = true;
      // Values are carried over only into 'C' from types other than 'M', and from 'C' into 'M'.
      // Any other change, such as 'C' to 'N', drops the column and adds it empty.
      a->action = ((a->type == 'C' && a->fromtype != 'M') || (a->type == 'M' && a->fromtype == 'C'))
                      ? ACT_BKPCOL
                      : ACT_RENEW;
    } else if (a->action & (ACT_CHGLEN | ACT_CHGDEC)) {
      tField* f = def ? def->FindField(a->name.Str()) : nullptr;
      if (f && f->IsUUIDType()) {
        msprintf(msTr("[WARN] [ZQALTER] Ignore Change UUID on Table %s Field %s Size from %d to %d "
                      "byte(s).\n"),
                 table, a->name.Str(), int(a->fromlen), int(a->len));
        a->action = ACT_NONE;
      } else if (a->type == 'C') {
        needIndexes = true;
        a->action = ACT_BKPCOL;
        tString cond(a->name);
        // Compares with blanks of the old length: a field of 3 is tested against three blanks.
        cond << " != '" << Blanks(a->fromlen) << "'";
        // A column that grows and holds only blanks needs no copy, so it is dropped and added. One
        // that shrinks always goes through the copy, and the length test comes first to spare it
        // the query.
        if (a->fromlen < a->len && FieldIsEmpty(table, cond.Str())) a->action = ACT_RENEW;
      } else if (a->type == 'N') {
        // A number that changes only its length or decimals needs no DDL.
        a->action = ACT_NONE;
      }
    } else if (a->action & ACT_DELFIELD) {
      needIndexes = true;
    }
    // Without rows there is nothing to convert, so dropping and adding replaces the copy.
    if (last == 0 && (a->action & (ACT_BKPCOL | ACT_ADJCOL))) a->action = ACT_RENEW;
    if (a->action != ACT_NONE) {
      ++count;
      LogAct(msTr("[INFO] [ZQALTER] Table %s Field %s : RUN ACTION [%s] From Type [%c] Size [%d] "
                  "Dec [%d] TO Type [%c] Size [%d] Dec [%d]\n"),
             table, a, a->action);
    }
  }
  if (count == 0) {
    msprintf(msTr("[INFO] [ZQALTER] File %s : Nothing to do.\n"), table);
    return true;
  }
  bool converts = false;
  for (msint i = 0; i < actions.Count(); ++i)
    converts = converts || (actions.Get(i)->action & (ACT_BKPCOL | ACT_ADJCOL));
  // The table's own setting wins over the general one. The switch to a rebuilt copy has to come
  // here, before the first DDL statement.
  if (converts &&
      ReadIni(tDBSettingOf(kOraAlterTableBackupOf, table), ReadIni(kOraAlterTableBackup)))
    return AlterStructure(table, actions, def);

  // Indexes over a changing column go first and come back at the end; one
  // over a removed column stays away.
  std::vector<tRebuildIndex> rebuild;
  if (needIndexes) {
    tStringList names, exprs;
    tString unique, pk;
    if (!GetAllIndexFromDB(table, names, exprs, unique, pk)) return false;
    const msuint16 touching = ACT_CHGTYPE | ACT_DELFIELD | ACT_RENEW | ACT_ADJCOL | ACT_MODIFY |
                              ACT_BKPCOL;
    for (msint i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      if (!(a->action & touching) && !((a->action & ACT_CHGLEN) && a->type == 'C')) continue;
      for (int x = 0; x < names.GetCount(); ++x) {
        tStringList cols;
        SplitCommaList(exprs.GetString(x), cols);
        bool has = false;
        for (int c = 0; c < cols.GetCount() && !has; ++c)
          has = Up(cols.GetString(c)) == Up(a->name.Str());
        if (!has) continue;
        // An index over two changing columns is entered once with both actions. If column A is
        // converted and B removed, an index on A,B is dropped and stays away.
        tRebuildIndex* e = nullptr;
        for (auto& r : rebuild)
          if (r.name == names.GetString(x)) e = &r;
        if (!e) {
          rebuild.push_back({names.GetString(x), exprs.GetString(x), 0});
          // Taken again after push_back, which may move the entries.
          e = &rebuild.back();
        }
        e->action |= a->action;
      }
    }
  }
  std::vector<std::string> pre;
  tStringList idxNames, idxStatements, idxColumns;
  for (auto& r : rebuild) {
    tString drop;
    GetDropIndex(drop, table, r.name.c_str());
    pre.push_back(drop.Str());
    // The CREATE text is prepared now from the columns read earlier, because the catalogue forgets
    // them once the index is dropped.
    if (r.action & ACT_DELFIELD) continue;
    tString create("CREATE INDEX ");
    create << r.name.c_str() << " ON " << table << "(" << r.columns.c_str() << ")";
    GetCreateIndexHint(create, table, r.name.c_str());
    idxNames.AddString(r.name.c_str());
    idxStatements.AddString(create.Str());
    idxColumns.AddString(r.columns.c_str());
  }

  const msint degree = ReadIni(kOraAlterIndexParallelDegree);
  if (degree > 0) {
    msprintf(msTr("[INFO] ::AlterTable() using AlterParallelDegree=%d\n"), int(degree));
    // The results are not checked: without parallel execution the same statements simply run
    // serially.
    Ddl("ALTER SESSION ENABLE PARALLEL DML", kParallel);
    Ddl("ALTER SESSION ENABLE PARALLEL DDL", kParallel);
  }
  // Nothing is put between owner and table, so GetOwner must bring its own separator or be empty.
  const tString full = tString(GetOwner()) << table;
  std::vector<msint> renames;  // positions whose column went to TMPC<i>
  tString drops, adds;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    // A converted column is renamed and added, a renewed one dropped and added, a removed one only
    // dropped. With A converted, B renewed and C removed, renames holds 0, drops is "B,C" and adds
    // defines A and B.
    if (a->action & ACT_BKPCOL) renames.push_back(i);
    if (a->action & (ACT_DELFIELD | ACT_RENEW)) drops << (drops.Len() ? "," : "") << a->name;
    if (a->action & (ACT_ADDFIELD | ACT_BKPCOL | ACT_RENEW)) {
      tString typedb;
      if (adds.Len()) adds << ",";
      GetCreateField(adds, table, a->name.Str(), a->type, a->len, a->dec, typedb, true, false);
    }
  }

  bool ok = true;
  size_t ranPre = 0;
  for (; ok && ranPre < pre.size(); ++ranPre) ok = Ddl(pre[ranPre].c_str(), kAlter0);
  size_t renamed = 0;
  for (; ok && renamed < renames.size(); ++renamed) {
    tString q("ALTER TABLE ");
    q << full << " RENAME COLUMN " << actions.Get(renames[renamed])->name << " TO TMPC"
      << Num(renames[renamed]);
    ok = Ddl(q.Str(), kAlter0);
    // Leaves before the counter moves, so renamed is the number of renames that succeeded; the way
    // back below relies on it.
    if (!ok) break;
  }
  // Tells the way back whether new columns already occupy the old names. SET UNUSED runs before
  // ADD because it frees a name at once, without rewriting the rows; Oracle cannot undo it, so
  // dropped and renewed columns do not return after a later failure.
  bool added = false;
  if (ok && drops.Len())
    ok = Ddl((tString("ALTER TABLE ") << full << " SET UNUSED ( " << drops << " )").Str(),
             "tOracleConnection::AlterTable(1)");
  if (ok && adds.Len())
    ok = added = Ddl((tString("ALTER TABLE ") << full << " ADD ( " << adds << " )").Str(),
                     "tOracleConnection::AlterTable(2a)");

  if (ok) {
    const tString hint = degree > 0 ? (tString(" /*+ PARALLEL(") << Num(degree) << ") */ ") : tString();
    for (msint i = 0; ok && i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      // The scratch name comes from the position in actions, so the list must keep its order from
      // the rename to the clean-up.
      const tString tmp = tString("TMPC") << Num(i);
      tString set;
      if ((a->action & ACT_BKPCOL) && a->type == 'C' && a->fromtype == 'N') {
        // The cast rounds to a whole number: 12.7 becomes the text 13.
        set << a->name << " = " << "TO_CHAR( CAST ( " << tmp << " AS INTEGER ) )";
      } else if ((a->action & ACT_BKPCOL) && a->type == 'M' && a->fromtype == 'C') {
        // Trailing blanks are cut and a zero byte closes the text. Oracle treats the NULL left by
        // trimming an all-blank value as an empty string when joining, so such a value becomes a
        // single zero byte.
        set << a->name << " = ";
        if (a->len == 11 || isMemoAsClob())
          set << " TO_CLOB( RTRIM( " << tmp << " ) || CHR(0) ) ";
        else
          set << " UTL_RAW.CAST_TO_RAW( RTRIM( " << tmp << " ) || CHR(0) ) ";
      } else if (a->action & ACT_ADJCOL) {
        // Cuts the text in the column itself, with no scratch column; the MODIFY below could not
        // shorten the column while longer values remain.
        set << a->name << " = " << " substr(" << a->name << ",1," << Num(a->len) << ")";
      } else if ((a->action & ACT_BKPCOL) && a->type == 'C') {
        // A shorter field keeps its first a->len characters. Otherwise the value is padded: from 3
        // to 5, 'AB ' gets two more blanks. All-blank rows are skipped there and keep what ADD
        // gave them.
        if (a->len < a->fromlen)
          set << a->name << " = " << "substr(" << tmp << ",1," << Num(a->len) << ")";
        else
          set << a->name << " = " << "rpad(" << tmp << " , " << Num(a->len) << ")"
              << " WHERE " << tmp << " != '" << Blanks(a->fromlen) << "'";
      } else {
        continue;
      }
      Ddl((tString("ALTER TABLE ") << table << " NOLOGGING").Str(), kAlterX);
      ok = Ddl((tString(" UPDATE ") << hint << full << " SET " << set).Str(), kAlterX);
      // Runs whatever the UPDATE gave, so that a failed copy does not leave the table in
      // NOLOGGING.
      Ddl((tString("ALTER TABLE ") << table << " LOGGING").Str(), kAlterX);
    }
  }
  if (!ok && renamed > 0) {
    // The values are still in the scratch columns: they go back under their
    // names (after the new columns of those names, when added, are dropped).
    tString names, left;
    for (size_t r = 0; r < renamed; ++r) names << (r ? "," : "") << actions.Get(renames[r])->name;
    // If ADD did not succeed the old names are already free. If it did, the new columns must go
    // first; when that fails no rename is tried, and each scratch column is listed in the message.
    const bool free = !added || Ddl((tString("ALTER TABLE ") << full << " DROP ( " << names << " )").Str(), kAlterX);
    for (size_t r = 0; r < renamed; ++r) {
      const msint i = renames[r];
      tString q("ALTER TABLE ");
      q << full << " RENAME COLUMN TMPC" << Num(i) << " TO " << actions.Get(i)->name;
      if (!free || !Ddl(q.Str(), kAlterX))
        left << (left.Len() ? ", " : "") << "TMPC" << Num(i) << " (" << actions.Get(i)->name << ")";
    }
    if (left.Len()) {
      tString t;
      t.sprintf(msTr("Alter of table %s failed; the old values stay in the columns %s."), table,
                left.Str());
      // Tells the user which scratch column holds the values of which field, since they must now
      // be moved back by hand.
      PushZixError(kCommandFailed, "tOracleConnection::AlterTable", t.Str(), nullptr, true);
    }
  }

  std::vector<std::string> post;
  // From here on nothing is renamed back: the copies are complete, and the scratch columns are
  // about to be given up.
  if (ok) {
    tString cleans, modifies;
    int modifyCount = 0;
    for (msint i = 0; i < actions.Count(); ++i) {
      const tActionField* a = actions.Get(i);
      const char* name = a->name.Str();
      if (a->action & ACT_BKPCOL) cleans << (cleans.Len() ? "," : "") << " TMPC" << Num(i);
      // These columns stayed in place, so their new type and default are set by MODIFY; added and
      // renewed ones got theirs with ADD.
      if (a->action & (ACT_ADJCOL | ACT_MODIFY)) {
        tString typedb;
        if (modifies.Len()) modifies << ",";
        ++modifyCount;
        modifies << name << " ";
        GetFieldType(modifies, a->type, a->len, a->dec, typedb);
        GetFieldDefValue(modifies, a->type, a->len);
      }
      if (!(a->action & ACT_ADDFIELD)) continue;
      tString idx;
      // Two of the four kinds of key field get a generated default and an index, the other two
      // only the index.
      if (isUUIDField(name)) {
        modifies << (modifies.Len() ? "," : "") << name << " DEFAULT SYS_GUID()";
        ++modifyCount;
        GetUUIDIndex(table, name, idx);
      } else if (isUUIDField_NC(name)) {
        GetUUIDIndex(table, name, idx);
      } else if (isNewUUIDFieldPK(name)) {
        // SYS_GUID turns into 32 hexadecimal digits as text, of which the first 16 are kept.
        modifies << (modifies.Len() ? "," : "") << name << " DEFAULT SUBSTR(SYS_GUID(),1,16) ";
        ++modifyCount;
        GetUUID64Index(table, name, idx);
      } else if (isNewUUIDFieldFK(name)) {
        GetUUID64Index(table, name, idx);
      }
      // Kept back until the columns have their final form; these statements run last.
      if (idx.Len()) post.push_back(idx.Str());
    }
    if (cleans.Len())
      ok = Ddl((tString("ALTER TABLE ") << full << " SET UNUSED ( " << cleans << " )").Str(),
               "tOracleConnection::AlterTable(3)");
    if (ok && modifies.Len()) {
      tString q("ALTER TABLE ");
      q << full << " " << "MODIFY ";
      // modifyCount must grow with each item put into modifies, since several items need
      // parentheses around them.
      if (modifyCount == 1)
        q << modifies;
      else
        q << " ( " << modifies << " )";
      ok = Ddl(q.Str(), "tOracleConnection::AlterTable(4)");
    }
  }
  // The dropped indexes come back whatever happened; each on its own.
  for (int x = 0; x < idxNames.GetCount(); ++x) {
    tStringList n, s, c;
    n.AddString(idxNames.GetString(x));
    s.AddString(idxStatements.GetString(x));
    c.AddString(idxColumns.GetString(x));
    if (RestoreIndexes(table, n, s, c, actions, kAlter5)) AfterCreateIndex(idxNames.GetString(x), nullptr);
  }
  // A failure here does not change the result, which speaks only for the columns.
  for (const auto& q : post) Ddl(q.c_str(), kAlter5);
  return ok;
}

// ---- columns added while the table is in use ---------------------------------------

msboolean tOracleConnection::AlterTableAddFields(const char* table, tAutoArray<tActionField>& actions,
                                                 tTableDefinition*, tTableDefinition* def_new,
                                                 tAlterStatus* status) {
  // Splits the work so that no step holds the table for long: columns are added first, then given
  // their defaults, and the existing rows are filled in blocks at the end. status, which may be
  // null, is told of each stage.
  const char* routine = "tOracleConnection::AlterTableAddFields";
  if (!CheckAlterNames(table, actions, routine)) return false;
  auto say = [&](const char* s) {
    if (status) status->SetStatus(s);
  };
  say("PREPARE");
  const tString full = tString(GetOwner()) << table;
  const msboolean acceptNull = bFieldsAcceptNull;
  // Set only while the column texts are built, and put back before the first return that follows,
  // so the connection's setting survives each way out.
  bFieldsAcceptNull = true;
  tString adds, modifies, sets, where;
  bool typed = false;
  int modified = 0;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (!(a->action & ACT_ADDFIELD)) continue;
    tString typedb;
    if (adds.Len()) adds << " , ";
    GetCreateField(adds, table, a->name.Str(), a->type, a->len, a->dec, typedb, true, false);
    typed = typed || a->type == 'D' || a->type == 'N' || a->type == 'L';
  }
  bFieldsAcceptNull = acceptNull;
  // Without a field to add there is nothing to do, and that counts as success.
  if (adds.Len() == 0) return true;
  say("ADDCOLUMNS");
  if (!Ddl((tString("ALTER TABLE ") << full << " ADD ( " << adds << " )").Str(), routine))
    return false;
  if (typed && def_new && !RegisterFieldsAnew(table, *def_new)) return false;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    // 'J' and 'M' columns get neither default nor filling, so existing rows keep NULL in them.
    if (!(a->action & ACT_ADDFIELD) || a->type == 'J' || a->type == 'M') continue;
    tString typedb;
    if (modifies.Len()) modifies << ",";
    modifies << a->name << " ";
    GetFieldType(modifies, a->type, a->len, a->dec, typedb);
    GetFieldDefValue(modifies, a->type, a->len);
    ++modified;
    tString value;
    // The value given to existing rows: blanks over the full length for text and also for 'D', so
    // a 'C' of 3 gets three blanks.
    switch (a->type) {
      case 'A': case 'C': case 'D': value << "'" << Blanks(a->len) << "'"; break;
      case 'L': value = "'F'"; break;
      default: value = "0.0";
    }
    if (sets.Len()) sets << " , ";
    // The tests are joined with AND, so the UPDATE takes only rows in which each of these new
    // columns is still NULL.
    sets << a->name << " = " << value;
    where << (where.Len() ? " AND " : " WHERE ") << a->name << " IS NULL ";
  }
  if (modified == 0) return true;
  say("ADDCONSTRAINTS");
  tString m("ALTER TABLE ");
  m << full << " " << "MODIFY ";
  if (modified == 1)
    m << modifies;
  else
    m << " ( " << modifies << " )";
  // The defaults must be in force before the filling starts. They apply only to rows inserted
  // afterwards, so what is left to fill are the rows that were there before.
  if (!Ddl(m.Str(), routine)) return false;
  // Read after the defaults are set, so rows inserted later than this need no filling.
  const msint64 last = GetRecCount(table, false);
  if (last < 0) return false;
  tString u("UPDATE ");
  u << full << " SET " << sets << where;
  if (status) status->SetOperation("ADJUSTDEFAULT");
  const msboolean ok = ExecInBlocks(u, routine, last, true, 0, status);
  // Cleared after a failure too, so the status does not go on showing a finished operation.
  if (status) status->SetOperation("");
  return ok;
}

// ---- catalogue tests and switches -----------------------------------------------------

msboolean tOracleConnection::isView(const char* name) {
  if (!CheckSqlName(name, "tOracleConnection::isView")) return false;
  // USER_VIEWS lists only the connected user's own views, with names in upper case unless they
  // were created quoted.
  tString q("SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = ");
  q << GetBindVar(0);
  return Exists(q.Str(), "tOracleConnection::isView", Up(name).Str());
}

// Trigger names are unique within a schema, so the table argument is not needed.
msboolean tOracleConnection::EnableTrigger(const char*, const char* trigger, const char* routine) {
  if (!CheckSqlName(trigger, routine)) return false;
  return Ddl((tString("ALTER TRIGGER ") << trigger << " ENABLE").Str(), routine);
}

msboolean tOracleConnection::DisableTrigger(const char*, const char* trigger, const char* routine) {
  if (!CheckSqlName(trigger, routine)) return false;
  return Ddl((tString("ALTER TRIGGER ") << trigger << " DISABLE").Str(), routine);
}

msint16 tOracleConnection::ViewTest(const char* view) {
  const char* routine = "tOracleConnection::ViewTest";
  tString full = tString(GetOwner()) << view;
  if (!CheckSqlName(full.Str(), routine)) return msint16(kCommandFailed);
  tString q("SELECT * FROM ");
  // Only whether the query executes is of interest, so it goes through Ddl and no row is read.
  // Running it makes Oracle compile an invalid view again, and it fails when the view lacks the
  // R_E_C_N_O_ column.
  q << full << " WHERE ROWNUM <= 1 " << " ORDER BY " << "R_E_C_N_O_";
  return Ddl(q.Str(), routine) ? 0 : msint16(kCommandFailed);
}

msboolean tOracleConnection::RecnoAcceptNull(const char* table) {
  std::unique_ptr<tStatement> st(
      Query("SELECT NULLABLE FROM USER_TAB_COLUMNS WHERE TABLE_NAME = :1 AND COLUMN_NAME = "
            "'R_E_C_N_O_'",
            "tOracleConnection::RecnoAcceptNull", Up(table).Str()));
  // False can also mean that the query failed or that the table has no such column.
  return st && st->FieldCount() > 0 && st->Fetch() && Up(st->FieldAsPChar(0)) == "Y";
}

msboolean tOracleConnection::LogAction(const char* user, const char* action) {
  // User "U1" with action "LOAD" gives "U1 : LOAD"; a null on either side counts as empty.
  tString text(user ? user : "");
  text << " : " << (action ? action : "");
  std::unique_ptr<tStatement> st(Query("BEGIN DBMS_APPLICATION_INFO.SET_ACTION(:1); END;",
                                       "tOracleConnection::LogAction", text.Str()));
  return st != nullptr;
}

msboolean tOracleConnection::GetTableComment(const char* table, tString& comment) {
  comment = "";
  std::unique_ptr<tStatement> st(Query("SELECT COMMENTS FROM USER_TAB_COMMENTS WHERE TABLE_NAME = :1",
                                       "tOracleConnection::GetTableComment", Up(table).Str()));
  // Only a failed query gives false; a table without a comment gives true and an empty text.
  if (!st) return false;
  if (st->FieldCount() > 0 && st->Fetch()) comment = st->FieldAsPChar(0);
  comment.Trim();
  return true;
}

msboolean tOracleConnection::SetTableComment(const char* table, const char* comment,
                                             const char* routine) {
  tString full = tString(GetOwner()) << table;
  if (!CheckSqlName(full.Str(), routine)) return false;
  // COMMENT ON takes no bind variable, so the text goes in as a quoted literal. An empty one
  // removes the comment.
  return Ddl((tString("COMMENT ON TABLE ") << full << " IS " << SqlQuote(comment)).Str(), routine);
}
