// Per-environment table switches of a connection and the field adjustment
// from ZIX_FIELD applied to a freshly described definition.
#include <cstdlib>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/db/controltables.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"

using velmorix::tString;

// Loads the switches of a connection from its settings, adds virtual indexes to a table definition
// and corrects the types and sizes of described columns from ZIX_FIELD. The later half writes the
// rows that the correction reads: RegisteredLetter picks the columns that need a row,
// GetRegisterField and GetUnregister build the statements, and AllOrNone runs them as one unit.
// The switches are read in a set order, because some serve as the default of a later one.
// AdjustFields changes the definition in place, so it has to run after the columns are described
// and before their types are relied on.
void tDBConnection::SetUpTableSwitches() {
  table_space = ReadIni(kTableSpace);
  index_space = ReadIni(kIndexSpace);
  lob_space = ReadIni(kLobSpace);
  bIndexTraceActive = ReadIni(kTraceIndex);
  if (IsamIsSupported()) bAcceptIsam = ReadIni(kIsamConnection);
  bDDLExclusive = ReadIni(kDDLExclusive);
  // A read-only connection forces this switch on without consulting the setting, so no
  // configuration can make its data writable.
  bDataReadOnly = bReadOnlyConn ? msboolean(true) : ReadIni(kDataReadOnly);
  bUseBindOp = ReadIni(kUseBind, Dialect().bindByDefault);
  // The default is the bind switch just read, so this line has to stay below it.
  bSeekBindOp = ReadIni(kSeekBind, bUseBindOp);
  bUseRealDelete = ReadIni(kRealDelete);
  iViewType = ReadIni(kViewType);
  dblMaxLockTimer = ReadIni(kMaxLockTimer);
  bUseLargeRecno = ReadIni(kUseLargeRecno);
  bUseLockInDB = ReadIni(kUseLockInDB);
  bDeadLockExit = ReadIni(kDeadLockExit);
  bUseConcat = ReadIni(kConcat);
  bUseRowStamp = ReadIni(kUseRowStamp);
  bUseRowInsDt = ReadIni(kUseRowInsDt);
  // The default wait depends on the lock switch read above: 5 when locking in the database is
  // asked for, otherwise 0. A configured value overrides either.
  iLockTimeOut = ReadIni(kLockTimeout, msint(bUseLockInDB ? 5 : 0));
  if (bUseLockInDB && !CanLockInDb()) {
    bUseLockInDB = false;
    ShowWarning("tDBConnection::SetUp",
                msTr("UseLockInDB=1 IGNORED -- Not supported/available on this SGDB."));
  }
}

// The flag makes repeated calls harmless: only the call that turns auto-commit on advances the
// transaction id.
void tDBConnection::AutoCommitStart() {
  if (!bInAutoCommit) {
    ++iTransactionId;
    bInAutoCommit = true;
  }
}

// Advances the transaction id when auto-commit is on and no explicit transaction is open; inside
// an open transaction the id stays, so its statements share one. The result is false in either
// case and does not signal a failure.
bool tDBConnection::AutoCommitTrans() {
  if (bInAutoCommit && !bInTransaction) ++iTransactionId;
  return false;
}

// Returns false only when the query cannot be run. A table without rows, or with rows that are
// discarded below, still gives true.
msboolean tDBConnection::LoadVirtualIndex(tTableDefinition* def) {
  const char* routine = "tDBConnection::LoadVirtualIndex";
  tString env = ControlEnv(sDbEnvironment);
  tString table(def->TableName());
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', env.Str(), env.Len(), true));
  params.Add(new tBindParam('C', table.Str(), table.Len(), true));
  tString q("SELECT IDX_NAME, IDX_KEY FROM ");
  q << GetOwner() << "ZIX_VIRTUALIDX WHERE IDX_ENV = ? AND IDX_TABLE = ? ORDER BY IDX_NAME";
  tAutoStatement st(GetNewStatement());
  if (!st.get() || !st->ExecuteWithParams(q.Str(), params, routine, true, false)) return false;
  int rows = 0;
  while (st->Fetch()) {
    // Counts fetched rows, including those dropped later as unusable. The 65th row raises the
    // warning and ends the loading; the indexes added before it stay.
    if (++rows > 64) {
      tString w;
      w.sprintf(msTr("Table %s on DSN %s EXCEEDED Virtual Index Limit (Over 64)\n"),
                def->TableName(), sDbEnvironment.Str());
      ShowWarning(routine, w.Str());
      break;
    }
    tString name = st->FieldAsString(0);
    name.Trim();
    tString key = st->FieldAsString(1);
    auto* idx = new tIndexDefinition(name.Str(), false);
    tString missing;
    bool onlyRecno = true;
    tStringList items;
    SplitCommaList(key.Str(), items);
    for (int k = 0; k < items.GetCount(); ++k) {
      tString item(items.GetString(k));
      // Empty items and the deletion mark are passed over before the test below, so a key made up
      // of nothing else still counts as having no real column.
      if (item.Len() == 0 || item == "D_E_L_E_T_") continue;
      // One other column is enough to keep the index: "A1_COD,R_E_C_N_O_" clears the flag, while
      // "R_E_C_N_O_" alone leaves it set and the index is dropped without a message.
      if (!(item == "R_E_C_N_O_")) onlyRecno = false;
      msint16 no = def->FieldNo(item.Str());
      if (no >= 0)
        idx->AddField(no);
      else
        missing.sprintf(msTr("Missing virtual index field [%s] on index [%s]"), item.Str(),
                        name.Str());
    }
    if (onlyRecno) {
      delete idx;
    } else if (missing.Len()) {
      // A single unknown column discards the whole index, since a shortened key would describe a
      // different order. Loading goes on with the next row.
      DbLogError(eDbLogError, missing.Str());
      delete idx;
    } else {
      idx->SetVirtual(true);
      // From here the definition holds the index, so it is not deleted here; the two branches
      // above delete theirs because it was never added.
      def->AddIndex(idx);
    }
  }
  return true;
}

// Answers whether the catalogue lists the index for this environment. The index name is compared
// in upper case with the stored text as it is, while the stored table name is folded by UPPER. A
// failed query also gives false.
msboolean tDBConnection::IsVirtualIndex(const char* index, const char* table) {
  tString env = ControlEnv(sDbEnvironment);
  tString name(index ? index : ""), owner(table ? table : "");
  name.Upper();
  owner.Upper();
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', env.Str(), env.Len(), true));
  params.Add(new tBindParam('C', name.Str(), name.Len(), true));
  tString q("SELECT IDX_NAME FROM ");
  q << GetOwner() << "ZIX_VIRTUALIDX WHERE IDX_ENV = ? AND IDX_NAME = ?";
  // A null table means that the index may belong to any table. The extra parameter must be added
  // last, to match the position of its question mark.
  if (table) {
    params.Add(new tBindParam('C', owner.Str(), owner.Len(), true));
    q << " AND UPPER(IDX_TABLE) = ?";
  }
  tAutoStatement st(GetNewStatement());
  return st.get() &&
         st->ExecuteWithParams(q.Str(), params, "tDBConnection::IsVirtualIndex", true, false) &&
         st->Fetch();
}

namespace {
const char* kAdjustRoutine = "tDBConnection::AdjustFields";
}

// Returns false when the catalogue cannot be queried, or when rows are missing or do not fit and
// the kAdjustError setting is on. Fields already changed by then keep their new type or size.
msboolean tDBConnection::AdjustFields(tTableDefinition* def) {
  msboolean adjustError = ReadDB(kAdjustError);
  tAutoStatement st(GetNewStatement());
  if (!st.get()) return false;
  tString owner = GetOwner();
  tString query;
  tString key;
  tAutoArray<tBindParam> params;
  // For a view, ZIX_VIEW leads to the underlying table and column, whose ZIX_FIELD rows are then
  // used. Both queries return the same five columns in the same order, so the loop below serves
  // either.
  if (def->isView()) {
    query << "SELECT T.FIELD_TABLE, T.FIELD_NAME, T.FIELD_TYPE, T.FIELD_PREC, T.FIELD_DEC FROM "
          << owner << "ZIX_FIELD T, " << owner
          << "ZIX_VIEW V WHERE V.VIEW_NAME = ? AND UPPER(T.FIELD_TABLE) = V.TABLE_NAME AND "
             "UPPER(T.FIELD_NAME) = V.FLD_NAME ORDER BY 1, 2";
    // The view catalogue keeps its names in upper case.
    key = def->TableName();
    key.Upper();
  } else {
    query << "SELECT FIELD_TABLE, FIELD_NAME, FIELD_TYPE, FIELD_PREC, FIELD_DEC FROM " << owner
          << "ZIX_FIELD WHERE FIELD_TABLE = ? ORDER BY 1, 2";
    key << owner << def->TableName();
  }
  params.Add(new tBindParam('C', key.Str(), key.Len(), true));
  if (!st->ExecuteWithParams(query.Str(), params, kAdjustRoutine, true, false)) return false;

  msint numeric = 0;
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    // Counts the numeric columns that should have a row; the total is compared with those really
    // adjusted after the loop.
    if (f->RegisterField() && f->Type() == 'N') ++numeric;
  }
  msint adjusted = 0;
  bool usable = true;
  tString errors;
  while (st->Fetch()) {
    tString name = st->FieldAsString(1);
    name.Trim();
    tField* f = def->FindField(name.Str());
    // A row for a column that the definition does not have is skipped and is not an error.
    if (!f) continue;
    tString type = st->FieldAsString(2);
    type.Trim();
    char reg = type.Len() ? type[0] : ' ';
    char cur = f->Type();
    msint len = f->Len();
    tString line;
    auto longForm = [&]() {
      line.sprintf(msTr("Table %s ZIX_Field %s invalid conversion from [%c / %i] to [%s].\n"),
                   def->TableName(), f->Name(), cur, int(len), type.Str());
    };
    auto shortForm = [&]() {
      line.sprintf(msTr("Table %s ZIX_Field %s invalid conversion from [%c] to [%s].\n"),
                   def->TableName(), f->Name(), cur, type.Str());
    };
    // Equal types need no change, except for numbers, which still have to take their length and
    // decimals from the row.
    if (reg == cur && reg != 'N') continue;
    switch (reg) {
      case 'D':
        // A date is held in eight characters, so only a 'C' column of length 8 is turned into 'D'.
        // A 'J' column of length 8 is accepted unchanged; anything else is reported.
        if (cur == 'C' && len == 8) {
          f->SetType('D');
        } else if (!(cur == 'J' && len == 8)) {
          longForm();
        }
        break;
      case 'L':
        if (cur == 'C' && len == 1)
          f->SetType('L');
        else
          shortForm();
        break;
      case 'M':
        shortForm();  // equal types were passed over above
        break;
      case 'U':
        if (cur == 'C' && len == 16)
          f->SetNewUUIDType(true);
        else
          longForm();
        break;
      case 'B': case 'F': case 'N': case 'P': case 'R': case 'Z':
        if (cur == 'N') {
          // The size is stored as text: a row with "15" and "2" gives length 15 and 2 decimals.
          // RegisteredLetter stores numeric columns as 'P', so those rows arrive at this case too.
          f->SetLen(std::atoi(st->FieldAsString(3).Str()));
          f->SetDec(std::atoi(st->FieldAsString(4).Str()));
          // Applies the same test as the count before the loop; otherwise a column that needs no
          // row could hide one whose row is missing.
          if (f->RegisterField()) ++adjusted;
        } else {
          shortForm();
        }
        break;
      default:
        line.sprintf(msTr("Table %s ZIX_Field %s invalid type [%s].\n"), def->TableName(),
                     f->Name(), type.Str());
    }
    if (line.Len()) {
      usable = false;
      errors << line;
    }
  }
  // Catches numeric columns without a usable row, which leave no error line of their own: with 3
  // numeric columns and 2 adjusted, the definition is unusable even if errors is empty.
  if (adjusted < numeric) {
    tString w;
    w.sprintf(msTr("Table %s has %i numeric fields on DBMS, but %i was adjusted using ZIX_FIELD.\n"),
              def->TableName(), int(numeric), int(adjusted));
    ShowWarning(kAdjustRoutine, w.Str());
    usable = false;
  }
  msboolean result = true;
  if (!usable) {
    // With the setting off the mismatches are still logged, but the result stays true and the
    // table can be used.
    if (adjustError) {
      tString l;
      l.sprintf(msTr("[ERROR] INCOMPLETE OR INVALID ZIX_FIELD DEFINITION : Table [%s] Env ( %s/%s ).\n"),
                def->TableName(), sDbDatabase.Str(), sDbEnvironment.Str());
      errors << l;
      result = false;
    }
    if (errors.Len()) DbLogError(eDbLogError, errors.Str());
  }
  return result;
}

// ---- Field registration ------------------------------------------------------

namespace {
// Whether a column needs a ZIX_FIELD row, and the letter it is stored with.
char RegisteredLetter(tField* f) {
  // Tested before RegisterField, so a column marked as new UUID gets the letter 'U' whatever
  // RegisterField answers.
  if (f->IsNewUUIDType()) return 'U';
  if (!f->RegisterField()) return 0;
  switch (f->Type()) {
    case 'N': return 'P';
    case 'L': case 'D': case 'M': return f->Type();
    default: return 0;
  }
}

// Runs the statements of fn inside one transaction: all or none. Inside a
// transaction already open they are part of it: a commit here would end the
// caller's unit half-way, and its rollback would no longer take them back.
template <class F>
msboolean AllOrNone(tDBConnection* c, F fn) {
  if (c->InTransaction()) return fn();
  c->StrCmtCtl();
  msboolean ok = fn();
  if (ok)
    c->Commit();
  else
    c->Rollback();
  c->EndCmtCtl();
  return ok;
}

// Failing to obtain a statement counts as a failed run, so AllOrNone rolls back in that case too.
msboolean RunStmt(tDBConnection* c, const tString& q, const char* routine) {
  tAutoStatement st(c->GetNewStatement());
  return st.get() && st->Execute(q.Str(), routine, true, false);
}
}  // namespace

void tDBConnection::GetRegisterField(tString& query, const char* table, tField* field) {
  tString key = RegisteredOwner();
  key << table;
  char letter = RegisteredLetter(field);
  // A column that needs no row falls back to its own type letter, so the INSERT is complete even
  // when the caller has not filtered the columns. A numeric column of 15,2 gives 'P', '15' and
  // '2'.
  char type[2] = {letter ? letter : field->Type(), '\0'};
  tString len, dec;
  len.sprintf("%d", int(field->Len()));
  dec.sprintf("%d", int(field->Dec()));
  query = "INSERT INTO ";
  query << GetOwner() << "ZIX_FIELD (FIELD_TABLE, FIELD_NAME, FIELD_TYPE, FIELD_PREC, FIELD_DEC) "
        << "VALUES (" << SqlQuote(key.Str()) << ", " << SqlQuote(field->Name()) << ", "
        << SqlQuote(type) << ", " << SqlQuote(len.Str()) << ", " << SqlQuote(dec.Str()) << ")";
}

// Only inserts, and stops at the first failure. To replace existing rows use RegisterFieldsAnew,
// which removes them first.
msboolean tDBConnection::RegisterFields(tTableDefinition& table) {
  return AllOrNone(this, [&]() -> msboolean {
    for (int i = 0; i < table.FieldCount(); ++i) {
      tField* f = table.GetField(i);
      if (!RegisteredLetter(f)) continue;
      tString q;
      GetRegisterField(q, table.TableName(), f);
      if (!RunStmt(this, q, "tDBConnection::RegisterFields")) return false;
    }
    return true;
  });
}

void tDBConnection::GetUnregister(tString& query, const char* table) {
  tString key = RegisteredOwner();
  tString name(table ? table : "");
  name.Upper();
  key << name;
  query = "DELETE FROM ";
  query << GetOwner() << "ZIX_FIELD WHERE FIELD_TABLE = " << SqlQuote(key.Str());
}

msboolean tDBConnection::Unregister(const char* table, msboolean /*is_altertable*/) {
  tString q;
  GetUnregister(q, table);
  return AllOrNone(this, [&]() { return RunStmt(this, q, "tDBConnection::Unregister"); });
}

// The outer AllOrNone opens the transaction, and the two calls inside join it as long as
// InTransaction reports it open. A failed insert therefore also takes back the delete, and the old
// rows remain.
msboolean tDBConnection::RegisterFieldsAnew(const char* table, tTableDefinition& def) {
  return AllOrNone(this, [&]() { return Unregister(table, true) && RegisterFields(def); });
}

// Writes the new length and decimals of changed numeric columns to their rows; other types and
// actions are passed over. It opens no transaction, so after a failure the updates already made
// are left for the caller to commit or roll back.
msboolean tDBConnection::AlterTableAlterNumericFields(const char* file,
                                                      tAutoArray<tActionField>& structure,
                                                      tTableDefinition*, tTableDefinition*) {
  tString key = RegisteredOwner();
  key << file;
  for (int i = 0; i < structure.Count(); ++i) {
    tActionField* a = structure.Get(i);
    if (a->type != 'N' || (a->action != 16 && a->action != 32 && a->action != 48)) continue;
    tString len, dec;
    len.sprintf("%d", int(a->len));
    dec.sprintf("%d", int(a->dec));
    tString q("UPDATE ");
    q << GetOwner() << "ZIX_FIELD SET FIELD_PREC = " << SqlQuote(len.Str())
      << ", FIELD_DEC = " << SqlQuote(dec.Str()) << " WHERE FIELD_TABLE = " << SqlQuote(key.Str())
      << " AND FIELD_NAME = " << SqlQuote(a->name.Str());
    if (!RunStmt(this, q, "tDBConnection::AlterTableAlterNumericFields")) return false;
  }
  return true;
}

msboolean tDBConnection::IsErrorOnRecno(tTableDefinition* def) {
  // For a view the key belongs to the master table, so its name is used when there is one. Only
  // the all-upper and all-lower spellings are searched: for SA1010, "SA1010_PK" and "sa1010_pk".
  tString name(def->isView() && def->MasterName()[0] ? def->MasterName() : def->TableName());
  name << "_PK";
  tString upper(name), lower(name);
  upper.Upper();
  lower.Lower();
  const tString& e = sDbErrorMessage;
  return e.Pos(upper.Str()) >= 0 || e.Pos(lower.Str()) >= 0 || e.Pos("_RECNO") >= 0 ||
         e.Pos("_recno") >= 0;
}
