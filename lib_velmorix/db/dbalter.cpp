// What every driver's table alteration shares besides the rebuild outline
// (db/rebuild.cpp): a backup table is dropped only once marked as copied
// back, the secondary indexes a change took with it are created again, and
// an online change's objects beside the table go when it fails.
#include <strings.h>

#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/onlinechange.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"

using velmorix::tString;

namespace {
// FreeBackupTable compares a backup's table comment with this exact text, so whatever marks a
// backup as copied back must write the same words.
const char* const kCopiedBack = "copied back";
}  // namespace

// True as soon as one column of the comma list has an action with one of the bits, whatever the
// letter case. With "COD,LOJA" and ACT_DELFIELD set on "loja" the result is true; an empty list
// gives false.
msboolean KeyHasAction(const char* columns, tAutoArray<tActionField>& actions, msuint16 bits) {
  tStringList keys;
  SplitCommaList(columns, keys);
  for (int k = 0; k < keys.GetCount(); ++k)
    for (msint a = 0; a < actions.Count(); ++a)
      if ((actions.Get(a)->action & bits) &&
          strcasecmp(actions.Get(a)->name.Str(), keys.GetString(k)) == 0)
        return true;
  return false;
}

// True means that the backup's name is free: there was no such table, or it has been dropped.
msboolean tDBConnection::FreeBackupTable(const char* backup, const char* table,
                                         const char* routine) {
  if (!CanOpen(backup)) return true;
  tString comment;
  GetTableComment(backup, comment);
  // A comment that stays empty also differs from the mark, so in doubt the backup is kept and the
  // change refused.
  if (comment != kCopiedBack) {
    tString t;
    t.sprintf(msTr("Backup table %s holds the only copy of data of an earlier change of %s; "
                   "it is kept and the table is not changed."),
              backup, table);
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    return false;
  }
  return DropTable(backup, routine);
}

// The names, statements and columns lists run in parallel: position i describes one index in all
// three. The first statement that fails ends the work, and the indexes after it are not tried.
msboolean tDBConnection::RestoreIndexes(const char* table, tStringList& names,
                                        tStringList& statements, tStringList& columns,
                                        tAutoArray<tActionField>& actions, const char* routine) {
  for (int i = 0; i < names.GetCount(); ++i) {
    const bool dropped = KeyHasAction(columns.GetString(i), actions, ACT_DELFIELD);
    if (dropped) {
      tString t;
      t.sprintf(msTr("Index %s of table %s is not created again: it names a dropped column."),
                names.GetString(i), table);
      ShowWarning(routine, t.Str());
      continue;
    }
    // An index that is already there is skipped, so a second call after a failure takes up only
    // what is still absent.
    if (CanOpen(table, names.GetString(i))) continue;
    tAutoStatement st(GetNewStatement());
    if (!st.get() || !st->Execute(statements.GetString(i), routine, true, false)) return false;
  }
  return true;
}

int tOnlineObjects::Made(const tString& drop) {
  drops.emplace_back(drop.Str());
  return int(drops.size()) - 1;
}

void tOnlineObjects::Forget(int object) {
  // The text is emptied, not erased, so the numbers Made gave for the other objects stay valid.
  if (object >= 0 && size_t(object) < drops.size()) drops[size_t(object)].clear();
}

void tOnlineObjects::Remove() {
  if (drops.empty()) return;
  // The drops below may overwrite the connection's error fields; they are put back at the end so
  // that the caller still sees the failure that led here.
  const tString message = conn->sDbErrorMessage, state = conn->sDBSQLState;
  const msint code = conn->iLastError;
  // Newest first, because a later object may depend on an earlier one. One drop that fails does
  // not stop the others.
  for (auto it = drops.rbegin(); it != drops.rend(); ++it) {
    if (it->empty()) continue;
    tAutoStatement st(conn->GetNewStatement());
    if (st.get()) st->Execute(it->c_str(), routine, true, false);
  }
  drops.clear();
  conn->sDbErrorMessage = message;
  conn->sDBSQLState = state;
  conn->iLastError = code;
}

tOnlineDeadline::tOnlineDeadline(tDBConnection* conn)
    : conn(conn), limit(conn->ReadIni(kAlterOnlineTimeout)) {
  clock.Start();
}

bool tOnlineDeadline::Passed(const char* table, const char* routine) {
  // The limit is in seconds, as the message prints it. With a limit of 0 the first call already
  // reports the time as passed.
  if (clock.Elapsed(false) < limit) return false;
  tString t;
  t.sprintf(msTr("Online alteration of table %s stopped after %d seconds: the table stayed "
                 "in use. The table is unchanged."),
            table, int(limit));
  conn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  return true;
}
