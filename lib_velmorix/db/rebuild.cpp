// The table rebuild outline (db/rebuild.h): the order of the steps, the
// counts that must agree before the table or the backup's mark changes, and
// the recovery of a backup an earlier rebuild left unmarked.
#include "lib_velmorix/db/rebuild.h"

#include <strings.h>

#include <memory>

#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbmaint.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"

using velmorix::tString;

namespace {
const char* const kCopiedBack = "copied back";

bool IsControlColumn(const char* name) {
  for (const char* c : {"D_E_L_E_T_", "R_E_C_N_O_", "R_E_C_D_E_L_", "S_T_A_M_P_", "I_N_S_D_T_",
                        "R_E_C_I_N_P_"})
    if (strcasecmp(name, c) == 0) return true;
  return false;
}

tField* FindColumn(tTableDefinition& d, const char* name) {
  for (msint i = 0; i < d.FieldCount(); ++i)
    if (strcasecmp(d.GetField(i)->Name(), name) == 0) return d.GetField(i);
  return nullptr;
}
}  // namespace

tString BackupTableName(const char* table) {
  tString b(table ? table : "");
  b << "_BKP";
  return b;
}

tTableRebuild::tTableRebuild(tDBConnection* conn, const char* table,
                             tAutoArray<tActionField>& actions, tTableDefinition* def,
                             const char* routine)
    : conn(conn),
      table(table ? table : ""),
      backup(BackupTableName(table)),
      actions(actions),
      def(def),
      routine(routine) {
  unified = conn->fDBUnified == eDBUnifiedEnabled;
  if (def) {
    recdel = def->RecDelPos() >= 0;
    autoRecno = def->IsAutoRecno();
    largeRecno = def->IsLargeRecno();
  }
}

tString tTableRebuild::TableRef() const { return tString(table); }
tString tTableRebuild::BackupRef() const { return backup; }

bool tTableRebuild::Exec(const char* sql) {
  tAutoStatement st(conn->GetNewStatement());
  return st.get() && st->Execute(sql, routine, true, false);
}

bool tTableRebuild::RunCopy(tString& statement, msint64 last, bool hasWhere) {
  return conn->ExecInBlocks(statement, routine, last, hasWhere, 0, nullptr);
}

bool tTableRebuild::Create(tTableDefinition& fresh) {
  tString create;
  conn->GetCreateTable(&fresh, create);
  return create.Len() > 0 && Exec(create.Str());
}

tString tTableRebuild::ControlColumns() const {
  tString c(unified ? "" : "D_E_L_E_T_,");
  c << "R_E_C_N_O_";
  if (recdel) c << ",R_E_C_D_E_L_";
  if (stamp) c << ",S_T_A_M_P_";
  if (insdt) c << ",I_N_S_D_T_";
  return c;
}

// The error of a failed step, with where the rows are. The database's own
// text went to the log with the statement that failed.
bool tTableRebuild::Fail(const char* step, eRows where) {
  tString t;
  switch (where) {
    case eRows::kUnchanged:
      t.sprintf(msTr("Structure change of table %s failed while %s; the table is unchanged."),
                table, step);
      break;
    case eRows::kInTable:
      t.sprintf(msTr("Structure change of table %s failed while %s; every row is in the table."),
                table, step);
      break;
    case eRows::kInBackup:
      t.sprintf(msTr("Structure change of table %s failed while %s; rows the table lacks are kept "
                     "in %s and are copied back by the next change of the table."),
                table, step, backup.Str());
      break;
  }
  conn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  return false;
}

bool CountRows(tDBConnection* conn, const char* table, double& rows, msint64& last) {
  rows = conn->GetTableCount(table, "");
  last = rows < 0 ? -1 : conn->GetRecCount(table, false);
  if (rows == 0 && last < 0) last = 0;  // an empty table may answer no highest number
  return rows >= 0 && last >= 0;
}

bool tTableRebuild::Rows(const char* name, double& rows, msint64& last) {
  return CountRows(conn, name, rows, last);
}

bool tTableRebuild::IsMarked() {
  switch (Mark()) {
    case eMark::kComment: {
      tString comment;
      conn->GetTableComment(backup.Str(), comment);
      return comment == kCopiedBack;
    }
    case eMark::kIndex:
      return conn->CanOpen(backup.Str(), (tString(backup) << "IDX").Str());
  }
  return false;
}

bool tTableRebuild::MarkBackup() {
  switch (Mark()) {
    case eMark::kComment:
      return conn->SetTableComment(backup.Str(), kCopiedBack, routine);
    case eMark::kIndex: {
      tString q("CREATE INDEX ");
      q << backup << "IDX ON " << BackupRef() << "(R_E_C_N_O_)";
      conn->GetCreateIndexHint(q, backup.Str(), "");
      return Exec(q.Str());
    }
  }
  return false;
}

void tTableRebuild::BuildShape(tTableDefinition& d, tAutoArray<tActionField>& list,
                               bool before) {
  d.Capacity(list.Count() + 5);
  for (msint i = 0; i < list.Count(); ++i) {
    const tActionField* a = list.Get(i);
    if (before ? (a->action & ACT_ADDFIELD) : (a->action & ACT_DELFIELD)) continue;
    if (before)
      d.AddField(a->name.Str(), a->fromtype, a->fromlen, a->fromdec, true, true);
    else
      d.AddField(a->name.Str(), a->type, a->len, a->dec, true, true);
  }
  if (!unified) d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d.AddField("R_E_C_N_O_", 'R', recnoLen, 0, false, true);
  if (recdel) d.AddField("R_E_C_D_E_L_", 'R', recnoLen, 0, false, true);
  if (stamp) d.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  if (insdt) d.AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
  d.SetLargeRecno(largeRecno);
}

bool tTableRebuild::CopyBack(tAutoArray<tActionField>& list, tTableDefinition& fresh,
                             msint64 last, bool missingOnly) {
  tString columns, values;
  for (msint i = 0; i < list.Count(); ++i) {
    const tActionField* a = list.Get(i);
    if (a->action & (ACT_ADDFIELD | ACT_DELFIELD)) continue;
    tString e;
    if (!CopyExpression(*a, e)) continue;
    columns << a->name << ",";
    values << e << ",";
  }
  if (columns.Len() == 0) {
    // The records keep their numbers and marks; every field takes its default.
    tString t;
    t.sprintf(msTr("Structure too diferent. No data restored from [%s]\n"), backup.Str());
    conn->ShowWarning(routine, t.Str());
  }
  columns << ControlColumns();
  values << ControlColumns();
  tString q = CopyStatement(columns, values);
  if (missingOnly) {
    const tString t = TableRef(), b = BackupRef();
    q << " WHERE NOT EXISTS (SELECT 1 FROM " << t << " WHERE " << t << ".R_E_C_N_O_ = " << b
      << ".R_E_C_N_O_)";
  }
  if (!BeforeCopyBack(fresh)) return false;
  const bool ok = RunCopy(q, last, missingOnly);
  AfterCopyBack(fresh);
  return ok;
}

// Creates the table (unless it is there: then only the rows it lacks are
// copied), copies the rows back, checks the counts and marks the backup.
bool tTableRebuild::Restore(tAutoArray<tActionField>& list, msint64 last, bool tableThere) {
  tTableDefinition fresh(table, conn->sDbEnvironment.Str());
  BuildShape(fresh, list, false);
  fresh.SetAutoRecno(autoRecno);
  const bool create = !tableThere;
  if (create && !Create(fresh)) return Fail("creating the table anew", eRows::kInBackup);
  if (!CopyBack(list, fresh, last, tableThere))
    return Fail("copying the rows back", eRows::kInBackup);
  if (!CopyMemos(backup.Str(), table, last, list, tableThere))
    return Fail("copying the memo values back", eRows::kInBackup);
  double kept = 0, rows = 0;
  msint64 keptLast = 0, rowsLast = 0;
  if (!Rows(backup.Str(), kept, keptLast) || !Rows(table, rows, rowsLast))
    return Fail("counting the copied rows", eRows::kInBackup);
  if (rows < kept || rowsLast < keptLast) {
    tString t;
    t.sprintf(msTr("checking the copy (%.0f of %.0f rows, highest record number %lld of %lld)"),
              rows, kept, (long long)rowsLast, (long long)keptLast);
    return Fail(t.Str(), eRows::kInBackup);
  }
  if (!MarkBackup()) return Fail("marking the backup as copied back", eRows::kInTable);
  // Every row is back: a failure from here on loses none.
  if (create && !Finish(fresh, last)) return Fail("making the numbering and indexes", eRows::kInTable);
  return true;
}

// The columns the backup and the table both have, each read from the
// backup's type into the table's (the backup's own columns when the table
// is missing); the control columns both have travel with the rows.
bool tTableRebuild::DescribeBoth(tAutoArray<tActionField>& list, bool& present) {
  tTableDefinition kept(backup.Str(), conn->sDbEnvironment.Str());
  if (!conn->DescribeTable(&kept)) return Fail("reading the backup's columns", eRows::kInBackup);
  // A table of that name without record numbers is none of ours: it stays.
  if (!FindColumn(kept, "R_E_C_N_O_")) {
    tString t;
    t.sprintf(msTr("Structure change of table %s refused: the table %s is in the way and is no "
                   "backup of it (it has no record numbers)."),
              table, backup.Str());
    conn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    return false;
  }
  present = conn->CanOpen(table);
  tTableDefinition now(table, conn->sDbEnvironment.Str());
  if (present && !conn->DescribeTable(&now))
    return Fail("reading the table's columns", eRows::kInBackup);
  for (msint i = 0; i < kept.FieldCount(); ++i) {
    const tField* from = kept.GetField(i);
    if (IsControlColumn(from->Name())) continue;
    const tField* to = present ? FindColumn(now, from->Name()) : from;
    if (!to) {
      lacking << (lacking.Len() ? "," : "") << from->Name();
      continue;
    }
    auto* a = new tActionField(from->Name(), to->Type(), msint16(to->Len()), msint16(to->Dec()));
    a->fromtype = from->Type();
    a->fromlen = msint16(from->Len());
    a->fromdec = msint16(from->Dec());
    a->action = 0;
    if (a->type != a->fromtype) a->action |= ACT_CHGTYPE;
    if (a->len != a->fromlen) a->action |= ACT_CHGLEN;
    if (a->dec != a->fromdec) a->action |= ACT_CHGDEC;
    list.Add(a);
  }
  auto both = [&](const char* name) {
    return FindColumn(kept, name) != nullptr && (!present || FindColumn(now, name) != nullptr);
  };
  recdel = both("R_E_C_D_E_L_");
  // Without the caller's definition the tables say what they carry.
  stamp = (stamp || !def) && both("S_T_A_M_P_");
  insdt = (insdt || !def) && both("I_N_S_D_T_");
  if (!def) {
    autoRecno = present ? now.IsAutoRecno() : kept.IsAutoRecno();
    largeRecno = present ? now.IsLargeRecno() : kept.IsLargeRecno();
  }
  return true;
}

// The backup of an earlier rebuild that did not finish: the rows the table
// lacks go back into it, in the backup's shape when the table is missing.
bool tTableRebuild::Recover() {
  tAutoArray<tActionField> list;
  bool present = false;
  if (!DescribeBoth(list, present)) return false;
  double keptRows = 0, rowsBefore = 0;
  msint64 keptLast = 0, lastBefore = 0;
  if (!Rows(backup.Str(), keptRows, keptLast))
    return Fail("counting the backup's rows", eRows::kInBackup);
  if (KeepsTable()) {
    // The saved values go back again; the copy is the same whatever part
    // of it had run.
    if (!present) return Fail("finding the table", eRows::kInBackup);
    // Saved values of a column the table no longer has cannot go back.
    if (lacking.Len() > 0) {
      tString t;
      t.sprintf(msTr("copying the values back (the table lacks the column(s) %s)"), lacking.Str());
      return Fail(t.Str(), eRows::kInBackup);
    }
    if (!CopyValuesBack(list, keptLast)) return Fail("copying the values back", eRows::kInBackup);
    if (!MarkBackup()) return Fail("marking the backup as copied back", eRows::kInTable);
    tString t;
    t.sprintf(msTr("[RECOVER] Table %s: the values saved in %s by an earlier structure change "
                   "that did not finish were copied back.\n"),
              table, backup.Str());
    DbLogError(eDbLogWarning, t.Str());
    return true;
  }
  if (present && !Rows(table, rowsBefore, lastBefore))
    return Fail("counting the table's rows", eRows::kInBackup);
  if (!Restore(list, keptLast, present)) return false;
  double rowsAfter = 0;
  msint64 lastAfter = 0;
  Rows(table, rowsAfter, lastAfter);
  // A backup without a mark that the table holds whole is no news.
  if (present && rowsAfter <= rowsBefore) return true;
  tString t;
  t.sprintf(msTr("[RECOVER] Table %s: %.0f row(s) copied back from %s, left by an earlier "
                 "structure change that did not finish%s.\n"),
            table, rowsAfter - rowsBefore, backup.Str(),
            present ? "" : msTr("; the table was made again in the backup's shape"));
  DbLogError(eDbLogWarning, t.Str());
  return true;
}

msboolean tTableRebuild::RecoverUnfinished() {
  if (!conn->CanOpen(backup.Str()) || IsMarked()) return true;
  // A table of the name that is no backup of ours, or that the catalogue
  // cannot describe, is the next change's to report; the table opens.
  tTableDefinition kept(backup.Str(), conn->sDbEnvironment.Str());
  if (!conn->DescribeTable(&kept) || !FindColumn(kept, "R_E_C_N_O_")) {
    tString t;
    t.sprintf(msTr("[WARN] Table %s: %s is no backup the server can read; it is left as it is.\n"),
              table, backup.Str());
    DbLogError(eDbLogWarning, t.Str());
    return true;
  }
  return Recover();
}

msboolean tTableRebuild::Settle() {
  if (!conn->CanOpen(backup.Str())) return true;
  if (!IsMarked()) {
    // The recovery reads the control columns from the two tables.
    const bool rd = recdel, st = stamp, in = insdt;
    const bool ok = Recover();
    recdel = rd;
    stamp = st;
    insdt = in;
    if (!ok) return false;
  }
  if (!conn->DropTable(backup.Str(), routine))
    return Fail("dropping the backup of an earlier change", eRows::kUnchanged);
  return true;
}

msboolean tTableRebuild::Run() {
  if (!conn->CheckSqlName((tString(conn->GetOwner()) << table).Str(), routine) ||
      !conn->CheckSqlName((tString(conn->GetOwner()) << backup).Str(), routine))
    return false;
  for (msint i = 0; i < actions.Count(); ++i)
    if (!conn->CheckSqlName(actions.Get(i)->name.Str(), routine)) return false;
  if (!Settle()) return false;
  double rows = 0;
  msint64 last = 0;
  if (!Rows(table, rows, last)) return Fail("counting its rows", eRows::kUnchanged);
  if (!Prepare()) return Fail("preparing the table", eRows::kInTable);
  if (!SetAside(last)) {
    if (RenamesAside() && !conn->CanOpen(table)) return Fail("setting the table aside", eRows::kInBackup);
    // The table still holds every row: a partial copy goes.
    if (!RenamesAside() && conn->CanOpen(backup.Str())) conn->DropTable(backup.Str(), routine);
    return Fail("setting the table aside", eRows::kUnchanged);
  }
  // A copy aside must hold every row before the table changes; a short one goes.
  if (KeepsTable() || !RenamesAside()) {
    double kept = 0;
    msint64 keptLast = 0;
    if (!Rows(backup.Str(), kept, keptLast) || kept != rows || keptLast != last) {
      conn->DropTable(backup.Str(), routine);
      return Fail(KeepsTable() ? "checking the copy of its values in the backup"
                               : "checking the copy of its rows in the backup",
                  eRows::kUnchanged);
    }
  }
  if (KeepsTable()) {
    if (!Reshape()) return Fail("changing its columns", eRows::kInBackup);
    if (!CopyValuesBack(actions, last)) return Fail("copying the values back", eRows::kInBackup);
    if (!MarkBackup()) return Fail("marking the backup as copied back", eRows::kInTable);
    tTableDefinition now(table, conn->sDbEnvironment.Str());
    if (!Finish(now, last)) return Fail("making the indexes", eRows::kInTable);
    return true;
  }
  if (!RenamesAside()) {
    if (!conn->DropTable(table, routine)) {
      if (conn->CanOpen(table)) {
        conn->DropTable(backup.Str(), routine);
        return Fail("dropping the table", eRows::kUnchanged);
      }
      return Fail("dropping the table", eRows::kInBackup);
    }
  }
  // From here on the rows are in the backup. Where the new table could not
  // be made, the table comes back as it was, unless the database undoes the
  // steps itself.
  if (Restore(actions, last, false)) return true;
  if (Transactional() || conn->CanOpen(table)) return false;
  if (Recover()) {
    tString t;
    t.sprintf(msTr("Structure change of table %s failed; the table was made again as it was, "
                   "with every row."),
              table);
    conn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  }
  return false;
}
