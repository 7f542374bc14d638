// The Oracle table rebuild: a copy {table}_NEW with the new structure is
// filled in one statement (a direct-path insert) or one block (bulk fetches
// of BulkLimit rows), gets the table's indexes, and is swapped in for the
// table; the record-number sequence and triggers are made again for it.
// The table is dropped only once the copy holds as many rows up to the same
// highest record number; a failed step answers an error that names the
// table, the step and where the rows are.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/rebuild.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/drivers/oracle/oracletext.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

using velmorix::tString;
using namespace oratext;

namespace {
const char* kRebuild = "tOracleConnection::AlterStructure";

// FORALL reads fields of a collection of records only from Oracle 11 on.
constexpr msint kBulkRecordsVersion = 11;

// The step's error, with the database's own first line after it.
void Refuse(tOracleConnection* c, const char* table, const tString& step, const tString& rows,
            const char* routine) {
  tString cause(c->sDbErrorMessage);
  for (const char* end : {"\n", " ( From "}) {
    const msint at = cause.Pos(end);
    if (at >= 0) cause = cause.Copy(0, at);
  }
  cause.Trim();
  tString t;
  t.sprintf(msTr("Unable to ALTER STRUCTURE of %s - %s failed; %s"), table, step.Str(), rows.Str());
  if (cause.Len() > 0) t << " [" << cause << "]";
  c->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
}

// Where the rows are while the table still stands untouched.
tString Unchanged(const char* table, bool copyLeft) {
  tString t(table);
  t << " is unchanged";
  if (copyLeft) t << " and " << table << "_NEW is left";
  return t;
}
}  // namespace

msboolean tOracleConnection::SwapInCopy(const char* table, const char* routine,
                                        eSwapped* reached) {
  tString q;
  const tString copy = tString(table) << "_NEW";
  if (reached) *reached = eSwapped::kNothing;
  if (!Ddl(Upcased(q.sprintf("DROP TABLE %s", table)).Str(), routine)) {
    Refuse(this, table, "the drop of the old table", Unchanged(table, true), routine);
    return false;
  }
  // The triggers and the sequence belong to the table: while it still
  // stands they stay, or its inserts would no longer be numbered.
  DropRecnoTrigger(table, routine);
  DropRecnoSequence(table, routine);
  DropStampTrigger(table, routine);
  if (reached) *reached = eSwapped::kCopyOnly;
  // From here the rows are in the copy alone: its rename is tried once
  // more before the change gives up.
  const tString rename = Upcased(q.sprintf("ALTER TABLE %s RENAME TO %s", copy.Str(), table));
  if (!Ddl(rename.Str(), routine)) {
    msprintf(msTr("[WARN] ::AlterStructure() RENAME of %s to %s failed, tried once more\n"),
             copy.Str(), table);
    if (!Ddl(rename.Str(), routine)) {
      Refuse(this, table, tString("the rename of ") << copy,
             tString("its rows are in ") << copy << ": rename it to " << table, routine);
      return false;
    }
  }
  if (reached) *reached = eSwapped::kRenamed;
  if (!Ddl(Upcased(q.sprintf("ALTER INDEX %s_PK RENAME TO %s_PK", copy.Str(), table)).Str(),
           routine) ||
      !Ddl(Upcased(q.sprintf("ALTER TABLE %s RENAME CONSTRAINT %s_PK TO %s_PK", table, copy.Str(),
                             table))
               .Str(),
           routine)) {
    Refuse(this, table, "the rename of the primary key",
           tString(table) << " holds its rows; its primary key keeps the name " << copy << "_PK",
           routine);
    return false;
  }
  return true;
}

msboolean tOracleConnection::CopyHoldsAllRows(const char* table) {
  const tString copy = tString(table) << "_NEW";
  double rows = 0, copied = 0;
  msint64 last = 0, copiedLast = 0;
  if (!CountRows(this, table, rows, last) || !CountRows(this, copy.Str(), copied, copiedLast)) {
    Refuse(this, table, tString("the count of the rows in ") << copy, Unchanged(table, true),
           kRebuild);
    return false;
  }
  if (rows == copied && last == copiedLast) return true;
  // Nothing of the database failed: the text says what differs.
  sDbErrorMessage = "";
  tString step;
  step.sprintf(msTr("the check of the copy (%s holds %.0f rows up to number %lld, %s %.0f up to "
                    "%lld)"),
               copy.Str(), copied, (long long)copiedLast, table, rows, (long long)last);
  Refuse(this, table, step, Unchanged(table, true), kRebuild);
  return false;
}

msboolean tOracleConnection::CreateCopyIndexes(const char* table, tStringList& names,
                                               tStringList& exprs, const tString& unique,
                                               const char* routine) {
  const tString copy = tString(table) << "_NEW", uniqueName = tString(table) << "_UNQ";
  if (unique.Len() > 0) {
    tString q("CREATE UNIQUE INDEX ");
    q << uniqueName << "_NEW" << " ON " << copy << "(" << unique << ")";
    GetCreateIndexHint(q, table, uniqueName.Str());
    if (!Ddl(q.Str(), routine)) return false;
    AfterCreateIndex(uniqueName.Str(), (tString(uniqueName) << "_NEW").Str());
  }
  // An index that cannot be made is left out; the rebuild goes on.
  for (int x = 0; x < names.GetCount(); ++x) {
    const char* index = names.GetString(x);
    tString q("CREATE INDEX ");
    q << index << "_NEW" << " ON " << copy << "(" << exprs.GetString(x) << ")";
    GetCreateIndexHint(q, table, index);
    if (Ddl(q.Str(), routine)) AfterCreateIndex(index, (tString(index) << "_NEW").Str());
  }
  return true;
}

void tOracleConnection::RenameCopyIndexes(const char* table, tStringList& names,
                                          const tString& unique, const char* routine) {
  tString q;
  if (unique.Len() > 0)
    Ddl(Upcased(q.sprintf("ALTER INDEX %s_UNQ_NEW RENAME TO %s_UNQ", table, table)).Str(), routine);
  for (int x = 0; x < names.GetCount(); ++x) {
    const char* index = names.GetString(x);
    const tString made = tString(index) << "_NEW";
    if (CanOpen(table, made.Str()))
      Ddl(Upcased(q.sprintf("ALTER INDEX %s RENAME TO %s", made.Str(), index)).Str(), routine);
  }
}

void tOracleConnection::LogParallelState(const char* when) {
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!st->Execute("SELECT PDML_STATUS, PDDL_STATUS FROM v$session WHERE sid = "
                   "SYS_CONTEXT('USERENV', 'SID')",
                   kRebuild, true, false) ||
      st->FieldCount() < 2 || !st->Fetch())
    return;
  tString dml(st->FieldAsPChar(0)), ddl(st->FieldAsPChar(1));
  dml.Trim();
  ddl.Trim();
  msprintf(msTr("[INFO] ::AlterTable() %s PDML_STATUS is [%s]\n"), when, dml.Str());
  msprintf(msTr("[INFO] ::AlterTable() %s PDDL_STATUS is [%s]\n"), when, ddl.Str());
}

msboolean tOracleConnection::AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                                            tTableDefinition* def) {
  if (!CheckAlterNames(table, actions, kRebuild)) return false;
  const tString copy = tString(table) << "_NEW", backup = BackupTableName(table);
  if (!CheckSqlName(copy.Str(), kRebuild)) return false;
  const msint mode = ReadIni(kOraAlterAppendMode);
  if (mode != 1 && mode != 2) {
    tString t;
    t.sprintf(msTr("Unable to ALTER STRUCTURE - AlterAppendMode %d is not 1 or 2"), int(mode));
    PushZixError(kCommandFailed, kRebuild, t.Str(), nullptr, true);
    return false;
  }
  const msint version = bIsTibero ? 0 : GetVersion();
  if (mode == 2 && version > 0 && version < kBulkRecordsVersion) {
    tString t;
    t.sprintf(msTr("Unable to ALTER STRUCTURE - AlterAppendMode 2 needs Oracle %d or later, the "
                   "server is version %d; use AlterAppendMode 1"),
              int(kBulkRecordsVersion), int(version));
    PushZixError(kCommandFailed, kRebuild, t.Str(), nullptr, true);
    return false;
  }
  const bool stamp = def && def->StampPos() >= 0, insdt = def && def->InsDtPos() >= 0;
  const bool unified = DBUnifiedMode() == eDBUnifiedEnabled;
  // A backup left by an earlier change goes only once it holds nothing that
  // exists nowhere else.
  if (!FreeBackupTable(backup.Str(), table, kRebuild)) return false;
  if (CanOpen(copy.Str())) {
    tString t;
    t.sprintf(msTr("Unable to ALTER STRUCTURE - PREVIOUS TABLE %s ALREADY EXIST"), copy.Str());
    PushZixError(kCommandFailed, kRebuild, t.Str(), nullptr, true);
    return false;
  }
  tStringList idxNames, idxExprs;
  tString unique, pk;
  if (!GetAllIndexFromDB(table, idxNames, idxExprs, unique, pk)) return false;

  tTableDefinition fresh(copy.Str(), sDbEnvironment.Str());
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (!(a->action & ACT_DELFIELD)) fresh.AddField(a->name.Str(), a->type, a->len, a->dec, true, true);
  }
  if (!unified) fresh.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  fresh.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
  fresh.AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
  if (stamp) fresh.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  if (insdt) fresh.AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
  tString create;
  GetCreateTable(&fresh, create);
  if (create.Len() == 0 || !Ddl(create.Str(), kRebuild)) {
    Refuse(this, table, tString("the creation of ") << copy, Unchanged(table, false), kRebuild);
    return false;
  }
  if (!Ddl((tString("ALTER TABLE ") << copy << " NOLOGGING").Str(), kRebuild)) {
    Refuse(this, table, tString("NOLOGGING of ") << copy, Unchanged(table, true), kRebuild);
    return false;
  }

  const msint degree = ReadIni(kOraAlterParallelDegree);
  LogParallelState("Initial");
  if (degree > 0) {
    msprintf(msTr("[INFO] ::AlterStructure() using AlterParallelDegree=%d\n"), int(degree));
    Ddl("ALTER SESSION ENABLE PARALLEL DML", kRebuild);
    Ddl("ALTER SESSION ENABLE PARALLEL DDL", kRebuild);
    LogParallelState("Current");
  }

  // Copied columns and how each is read from the old table; new and renewed
  // columns take their defaults.
  std::vector<std::string> names, sources;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & (ACT_ADDFIELD | ACT_DELFIELD | ACT_RENEW)) continue;
    tString src;
    if (a->fromtype == 'N' && a->type == 'C') {
      src << "TO_CHAR( CAST ( " << a->name << " AS INTEGER ) )";
    } else if (a->fromtype == 'C' && a->type == 'M') {
      if (a->len == 11 || isMemoAsClob())
        src << " TO_CLOB( RTRIM( " << a->name << " ) || CHR(0) ) ";
      else
        src << " UTL_RAW.CAST_TO_RAW( RTRIM( " << a->name << " ) || CHR(0) ) ";
    } else if ((a->action & ACT_BKPCOL) && a->type == 'C') {
      if (a->len < a->fromlen)
        src << "SUBSTR(" << a->name << ",1," << Num(a->len) << ")";
      else
        src << "RPAD( " << a->name << " , " << Num(a->len) << ")";
    } else {
      src << a->name;
    }
    names.push_back(a->name.Str());
    sources.push_back(src.Str());
  }
  // Control columns: the deleted mark's record number is derived again.
  tString controls(unified ? "R_E_C_N_O_,R_E_C_D_E_L_" : "D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_");
  tString select("SELECT ");
  if (degree != 0) select << " /*+ PARALLEL(" << Num(degree) << ") */ ";
  for (auto& s : sources) select << s.c_str() << ",";
  if (unified)
    select << "R_E_C_N_O_,R_E_C_D_E_L_";
  else
    select << "D_E_L_E_T_,R_E_C_N_O_"
           << ",CASE D_E_L_E_T_ WHEN ' ' THEN 0 WHEN '*' THEN R_E_C_N_O_ END AS R_E_C_D_E_L";
  if (stamp) {
    select << ",S_T_A_M_P_";
    controls << ",S_T_A_M_P_";
  }
  if (insdt) {
    select << ",I_N_S_D_T_";
    controls << ",I_N_S_D_T_";
  }
  tString columns;
  for (auto& n : names) columns << n.c_str() << ",";
  columns << controls;
  tString run;
  if (mode == 1) {
    run << "INSERT /*+ APPEND ";
    if (degree != 0) run << " PARALLEL(" << Num(degree) << ")";
    run << " */ INTO " << copy << "(" << columns << ") " << select << " FROM " << table;
    run.Upper();
  } else {
    const msint limit = ReadIni(kOraBulkLimit);
    msprintf(msTr("[INFO] Using BULK COLLECT limited to %d Row(s).\n"), int(limit));
    tString values;
    {
      tStringList all;
      SplitCommaList(columns.Str(), all);
      for (int k = 0; k < all.GetCount(); ++k)
        values << (k ? "," : "") << "TABLE_IDS(IDX)." << all.GetString(k);
    }
    // The record holds what the cursor reads, which is what the copy takes:
    // its fields are typed from the copy (the old table may lack
    // R_E_C_D_E_L_, and its longer CHAR would pad a shortened value).
    run << "DECLARE\n"
        << "TYPE TABLE_REC IS RECORD\n"
        << "(\n";
    for (auto& n : names)
      run << "  " << n.c_str() << " " << copy << "." << n.c_str() << "%TYPE,\n";
    if (!unified) run << "  D_E_L_E_T_    " << copy << ".D_E_L_E_T_%TYPE,\n";
    run << "  R_E_C_N_O_    " << copy << ".R_E_C_N_O_%TYPE,\n"
        << "  R_E_C_D_E_L_  " << copy << ".R_E_C_D_E_L_%TYPE\n";
    if (stamp) run << ",S_T_A_M_P_  " << copy << ".S_T_A_M_P_%TYPE\n";
    if (insdt) run << ",I_N_S_D_T_  " << copy << ".I_N_S_D_T_%TYPE\n";
    run << ");\n"
        << "\n"
        << "CURSOR TABLE_CUR\n"
        << "IS\n"
        << Upcased(select) << "\n"
        << " FROM " << table << " ORDER BY R_E_C_N_O_;\n"
        << "\n"
        << "TYPE TABLE_INS IS TABLE OF TABLE_REC;\n"
        << "\n"
        << "TABLE_IDS TABLE_INS;\n"
        << "\n"
        << "BEGIN\n"
        << "\n"
        << "OPEN TABLE_CUR;\n"
        << "LOOP\n"
        << " FETCH TABLE_CUR BULK COLLECT INTO TABLE_IDS LIMIT " << Num(limit) << ";\n"
        << " EXIT WHEN TABLE_IDS.COUNT = 0;\n"
        << "FORALL IDX IN 1..TABLE_IDS.COUNT\n"
        << "  INSERT /*+ APPEND */ INTO " << copy << " (" << columns << ")"
        << "  VALUES (" << values << ");\n"
        << " COMMIT;\n"
        << "END LOOP;\n"
        << "CLOSE TABLE_CUR;\n"
        << "END;\n";
  }
  if (!Ddl(run.Str(), kRebuild)) {
    Refuse(this, table, tString("the copy of the rows into ") << copy, Unchanged(table, true),
           kRebuild);
    return false;
  }
  if (!CreateCopyIndexes(table, idxNames, idxExprs, unique, kRebuild)) {
    Refuse(this, table, tString("the unique index of ") << copy, Unchanged(table, true), kRebuild);
    return false;
  }
  if (!CopyHoldsAllRows(table)) return false;

  eSwapped reached = eSwapped::kNothing;
  const bool swapped = SwapInCopy(table, kRebuild, &reached);
  // A failed swap's error stays the answer whatever runs after it.
  const tString message = sDbErrorMessage, state = sDBSQLState;
  const msint code = iLastError;
  auto answer = [&](bool ok) {
    if (!swapped) {
      sDbErrorMessage = message;
      sDBSQLState = state;
      iLastError = code;
    }
    return ok;
  };
  RenameCopyIndexes(table, idxNames, unique, kRebuild);
  // The old table kept its numbering when it could not be dropped. Once the
  // copy bears the table's name, numbering and LOGGING follow also after a
  // failed rename of its key; not while the name is free: numbering made
  // for it would start again at 1.
  if (reached == eSwapped::kNothing) return answer(false);
  bool ok = swapped;
  if (reached == eSwapped::kCopyOnly) {
    Ddl((tString("ALTER TABLE ") << copy << " LOGGING").Str(), kRebuild);
  } else {
    const tString changed = tString(table) << " holds its rows in the new structure";
    fresh.SetAutoRecno(def && def->IsAutoRecno());
    fresh.SetTableName(table);
    if (AfterCreateTable(&fresh) < 0) {
      if (ok) Refuse(this, table, "the numbering of the rebuilt table", changed, kRebuild);
      ok = false;
    } else if (!Ddl((tString("ALTER TABLE ") << table << " LOGGING").Str(), kRebuild)) {
      if (ok) Refuse(this, table, "LOGGING of the rebuilt table", changed, kRebuild);
      ok = false;
    }
  }
  return answer(ok);
}
