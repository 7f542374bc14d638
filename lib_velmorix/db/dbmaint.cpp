// Maintenance helpers of a connection: drops of tables and their companion
// objects, pack, counts, block-wise mass changes and the table flag string.
#include "lib_velmorix/db/dbmaint.h"

#include <atomic>
#include <cstring>
#include <vector>
#include <string>

#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/joininfo.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {
// Builds maintenance SQL for a connection and runs it through a helper that takes a new statement
// for each command. Object names to be dropped, packed or counted go through CheckSqlName first,
// because a name cannot be bound as a parameter. PackTable hands its DELETE to ExecInBlocks, which
// covers the table by ranges of record numbers and stops retrying once the shutdown flag is set.
// Join descriptions gather on the connection until they are taken or freed. The rest answers small
// questions about temporary names, views and table features.
std::atomic<bool> gShutdown{false};

msboolean Run(tDBConnection* c, const tString& text, const char* routine) {
  tAutoStatement st(c->GetNewStatement());
  return st.get() && st->Execute(text.Str(), routine, true, false);
}
}  // namespace

// The flag is process-wide and atomic, so one thread can set it while another is inside
// ExecInBlocks.
void SetDbShutdownRequested(bool on) { gShutdown = on; }
bool DbShutdownRequested() { return gShutdown; }

msboolean tDBConnection::RecnoAcceptNull(const char* table) { return false; }

// Reads groups of three pieces separated by semicolons. ret becomes "0" on success, "1" when a
// group lacks its second piece and "2" when it lacks its third. For "SA1|P;X;Y;SB1" the first
// group is stored with prefix P, and SB1 alone gives "1". Groups before the broken one stay in the
// list.
void tDBConnection::SetJoinInfo(const char* joininfo, tString& ret) {
  ret = "0";
  std::vector<std::string> pieces;
  std::string text(joininfo ? joininfo : "");
  size_t from = 0;
  while (from <= text.size()) {
    size_t at = text.find(';', from);
    if (at == std::string::npos) at = text.size();
    // Empty pieces are dropped, not kept as blanks: "a;;b" gives two pieces, and whatever follows
    // moves up one place.
    if (at > from) pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  for (size_t i = 0; i < pieces.size(); i += 3) {
    std::string table = pieces[i], prefix;
    const size_t bar = table.find('|');
    // A bar in first position is not a separator, since the table name would be empty; the text is
    // then kept whole.
    if (bar != std::string::npos && bar > 0) {
      prefix = table.substr(bar + 1);
      table.resize(bar);
    }
    if (i + 1 >= pieces.size()) {
      ret = "1";
      break;
    }
    if (i + 2 >= pieces.size()) {
      ret = "2";
      break;
    }
    // The list is created on first need and grows over several calls until TakeJoinList or
    // FreeJoinList empties it.
    if (!aDbJoinList) aDbJoinList = new tAutoArray<tJoinInfo>();
    aDbJoinList->Add(new tJoinInfo(table.c_str(), pieces[i + 1].c_str(), pieces[i + 2].c_str(),
                                   prefix.c_str()));
  }
  if (pDbServer && pDbServer->IsTraced()) {
    tString t;
    t.sprintf(msTr("-- Set IsamFile Join Fields [%s] RET [%s]"), joininfo ? joininfo : "",
              ret.Str());
    pDbServer->SendTrace("tDBConnection::SetJoinInfo", 0, t.Str(), false);
  }
}

// Ownership passes to the caller, who must delete the list; the result is null when no join was
// set. Clearing the member keeps FreeJoinList from deleting the same list later.
tAutoArray<tJoinInfo>* tDBConnection::TakeJoinList() {
  tAutoArray<tJoinInfo>* list = aDbJoinList;
  aDbJoinList = nullptr;
  return list;
}

void tDBConnection::FreeJoinList() {
  delete aDbJoinList;
  aDbJoinList = nullptr;
}

// Pushes the error itself, so callers only have to return their failure value.
msboolean tDBConnection::CheckSqlName(const char* name, const char* routine) {
  if (IsSqlIdentifier(name)) return true;
  tString t;
  t << msTr("Invalid object name [") << (name ? name : "") << "]\n";
  PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
  return false;
}

msboolean tDBConnection::DropTrigger(const char* trigger) {
  const char* routine = "tDBConnection::DropTrigger";
  if (bReadOnlyConn) {
    PushZixError(kCommandFailed, routine, msTr("Drop Trigger not supported on READONLY Connection\n"),
                 nullptr, true);
    return false;
  }
  if (!CheckSqlName(trigger, routine)) return false;
  tString q("DROP TRIGGER ");
  q << trigger;
  return Run(this, q, routine);
}

msboolean tDBConnection::DropTable(const char* table, const char* routine) {
  tString name = GetOwner();
  // The owner is joined before the check, so the text that is checked is exactly the text that is
  // run.
  name << table;
  if (!CheckSqlName(name.Str(), routine)) return false;
  return Run(this, tString("DROP TABLE ") << name, routine);
}

namespace {
// The record-number sequence beside a table.
tString SequenceName(tDBConnection* c, const char* table) {
  tString n(table);
  // With a sequence per user, table SA1010 and user "app" give SA1010_APP_SEQ; otherwise the name
  // is SA1010_SEQ. Dropping works only while this matches the name used at creation.
  if (c->Dialect().sequencePerUser) {
    tString user(c->sDbUserName);
    user.Upper();
    n << "_" << user;
  }
  n << "_SEQ";
  return n;
}

msboolean DropSequence(tDBConnection* c, const tString& name, const char* routine) {
  if (!c->CheckSqlName(name.Str(), routine)) return false;
  // A sequence that does not exist gives false, the same answer as a failed drop, but no error is
  // pushed here.
  if (!c->isSequence(name.Str())) return false;
  tString q("DROP SEQUENCE ");
  // The dialect's prefix goes into the statement only; the check and the existence test above use
  // the name without it.
  q << c->Dialect().sequenceDropOwner;
  q << name;
  return Run(c, q, routine);
}

// missing: the answer when the trigger does not exist.
msboolean DropTableTrigger(tDBConnection* c, const char* table, const char* suffix,
                           msboolean missing, const char* routine) {
  tString name(table);
  name << suffix;
  if (!c->CheckSqlName(name.Str(), routine)) return false;
  if (!c->isTrigger(name.Str())) return missing;
  tString q("DROP TRIGGER ");
  q << name;
  // Some databases name triggers per table and require the table in the DROP statement.
  if (c->Dialect().dropTriggerOnTable) q << " ON " << table;
  return Run(c, q, routine);
}
}  // namespace

msboolean tDBConnection::DropRecnoSequence(const char* table, const char* routine) {
  return DropSequence(this, SequenceName(this, table), routine);
}

// A missing trigger answers false here, whereas DropStampTrigger answers true.
msboolean tDBConnection::DropRecnoTrigger(const char* table, const char* routine) {
  return DropTableTrigger(this, table, "_BIR", false, routine);
}

// A missing stamp trigger counts as success, so a table that never had one does not look like a
// failure.
msboolean tDBConnection::DropStampTrigger(const char* table, const char* routine) {
  return DropTableTrigger(this, table, "_STAMP", true, routine);
}

msboolean tDBConnection::DropTempTable(const char* table, const char* routine) {
  tString name = GetTempOwner();
  name << table;
  if (!CheckSqlName(name.Str(), routine)) return false;
  return Run(this, tString("DROP TABLE ") << name, routine);
}

msboolean tDBConnection::DropTempRecnoSequence(const char* table, const char* routine) {
  tString name;
  if (Dialect().tempSequenceOwned) name = GetTempOwner();
  name << SequenceName(this, table);
  return DropSequence(this, name, routine);
}

// Physically removes the rows marked as deleted with '*'. Blocks that have already run are not
// restored by this method when a later one fails.
msboolean tDBConnection::PackTable(const char* name) {
  const char* routine = "tDBConnection::PackTable";
  tString full = GetOwner();
  full << name;
  if (!CheckSqlName(full.Str(), routine)) return false;
  tTableDefinition* def = GetCacheTableDef(name, sDbEnvironment.Str(), true);
  if (!def) return false;
  // Has to be worked out before the definition is deleted below.
  msboolean large = !def->IsAutoRecno() && def->IsLargeRecno() &&
                    ReadDB(kTestLargeRecno);
  // Without a request processor the copy is ours.
  if (!pDefOwner) delete def;
  msint64 last = GetRecCount(name, false);
  // A negative count means that it could not be determined. With zero no block is run and the
  // result is true.
  if (last < 0) return false;
  tString q("DELETE FROM ");
  q << full << " WHERE D_E_L_E_T_ = '*'";
  // The first true says that the text already has a WHERE, so each range is added with AND. In the
  // large case the blocks begin above record 3000000000 and lower records are not visited.
  return ExecInBlocks(q, routine, last, true, large ? 3000000000LL : 0, nullptr);
}

// Returns -1 when the name is refused or the query fails, and 0 when no row comes back, so callers
// must test for a negative value. The condition is given without the word WHERE.
double tDBConnection::GetTableCount(const char* table, const char* condition) {
  const char* routine = "tDBConnection::GetTableCount";
  tString full = GetOwner();
  full << table;
  if (!CheckSqlName(full.Str(), routine)) return -1;
  tString q("SELECT COUNT(*) AS TOTAL FROM ");
  q << full;
  if (condition && *condition) q << " WHERE " << condition;
  tAutoStatement st(GetNewStatement());
  if (!st.get() || !st->Execute(q.Str(), routine, true, false)) return -1;
  if (!st->Fetch()) return 0;
  return st->FieldAsDouble(0);
}

// Runs the query once per range, each open below and closed above, so no record falls in two
// blocks. If kRecnoBlock were 1000, a lastrecno of 2500 would give 1 to 1000, 1001 to 2000 and
// 2001 to 3000. The query must end where a condition can be added, and bHasWhere must tell whether
// it already has one.
msboolean tDBConnection::ExecInBlocks(tString& query, const char* routine, msint64 lastrecno,
                                      msboolean bHasWhere, msint64 initial_recno,
                                      tStatusAbs* status) {
  msint64 done = initial_recno;
  msboolean ok = true;
  while (ok && done < lastrecno) {
    // Each block starts from the unchanged query; otherwise the ranges would pile up in one text.
    tString block(query);
    tString range;
    range.sprintf("%s R_E_C_N_O_ > %lld AND R_E_C_N_O_ <= %lld", bHasWhere ? " AND" : " WHERE",
                  (long long)done, (long long)(done + kRecnoBlock));
    block << range;
    // Moved forward before the block runs, so the status shows the end of the block in progress;
    // the failure path below takes the step back.
    done += kRecnoBlock;
    if (status) {
      tString s;
      s.sprintf("EXECINBLOCKS,%lld,%lld", (long long)done, (long long)lastrecno);
      status->SetStatus(s.Str());
    }
    // A lock-wait time-out is worth another try, but not without end and
    // not once the server is going down.
    for (int attempt = 0;; ++attempt) {
      // Every attempt gets a new statement. After the first try up to kBlockRetryLimit more
      // follow, and only while CanRetry allows it.
      tAutoStatement st(GetNewStatement());
      ok = st.get() && st->Execute(block.Str(), routine, true, false);
      if (ok || !st.get() || !st->CanRetry() || attempt >= kBlockRetryLimit ||
          DbShutdownRequested())
        break;
    }
  }
  if (!ok) {
    done -= kRecnoBlock;
    tString t;
    t.sprintf(msTr("ExecInBlocks operation FAILED. Processed %lld of %lld record(s)."),
              (long long)done, (long long)lastrecno);
    ZixErrorMsg(t, routine, nullptr, true);
  }
  return ok;
}

namespace {
// " value " of the object's own setting, else of the general one.
void AppendPartClause(tDBConnection* c, const tDBSettingFamily<const char*>& own,
                      const tDBSetting<const char*>& general, const char* name, tString& query) {
  tString v = c->ReadIni(tDBSettingOf(own, name));
  // The general setting counts only when the object has none of its own; if both are empty the
  // query is left as it is.
  if (v.Len() == 0) v = c->ReadIni(general);
  if (v.Len()) query << " " << v << " ";
}
}  // namespace

void tDBConnection::GetPartKey(const char* table, tString& query) {
  AppendPartClause(this, kPartKeyOf, kPartKey, table, query);
}

void tDBConnection::GetPartIndex(const char* index, tString& query) {
  AppendPartClause(this, kPartIndexOf, kPartIndex, index, query);
}

tTableDefinition* tDBConnection::GetISAMTableDef(tTableDefinition* def) {
  // The caller gets a new copy and has to delete it.
  return new tTableDefinition(*def);
}

msboolean tDBConnection::isTempTableName(const tString& name) const {
  return name.Len() > 0 && name[0] == cTempTablePrefix;
}

msboolean tDBConnection::isSharedTempTable(const char* table) {
  return table && std::strncmp(table, "SH__", 4) == 0;
}

// Gives the table of the first row found, or an empty string when the query fails or the view is
// not listed. The name is compared as passed, with no change of case.
tString tDBConnection::GetViewTable(const tString& view) {
  tString q("SELECT TABLE_NAME FROM ");
  q << GetOwner() << "ZIX_VIEW WHERE VIEW_NAME = ?";
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', view.Str(), view.Len(), true));
  tAutoStatement st(GetNewStatement());
  tString result;
  if (!st.get() || !st->ExecuteWithParams(q.Str(), params, "GetViewTable", true, false))
    return result;
  if (st->Fetch()) {
    result = st->FieldAsString(0);
    result.Trim();
  }
  return result;
}

// Appends to flags: "*" for no name, "N" for no definition, otherwise nine letters. A permanent
// table with automatic record numbers, a deletion mark and a date-time field, but no other control
// column, gives "SSSNNSPNN". Readers go by position, so a new flag belongs at the end.
msboolean tDBConnection::TableFlags(const char* table, tString& flags) {
  if (!table || !*table) {
    flags << "*";
    return false;
  }
  tString name(table);
  tTableDefinition* def = nullptr;
  bool temp = isTempTableName(name);
  if (temp) {
    // Temporary definitions belong to the session; the session keeps them.
    name.Remove(0, 1);
    // The session can only be asked once the temporary name is resolved and a server object is
    // present; otherwise the answer is "N".
    if (GetTempSGDBTableName(name) && pDbServer) def = pDbServer->GetTempTableDef(name.Str());
  } else {
    def = GetCacheTableDef(table, sDbEnvironment.Str(), true);
  }
  if (!def) {
    flags << "N";
    return false;
  }
  auto sn = [](bool b) { return b ? "S" : "N"; };
  flags << "S" << sn(def->IsAutoRecno()) << sn(def->DeletePos() != -1)
        << sn(def->RecDelPos() != -1) << sn(def->RecInpPos() != -1)
        << sn(def->DBUsedDateTimeField()) << (temp || def->isTempTable() ? "T" : "P")
        << sn(def->StampPos() != -1) << sn(def->InsDtPos() != -1);
  // A temporary definition still belongs to the session, so only a private copy of a permanent one
  // is deleted.
  if (!temp && !pDefOwner) delete def;
  return true;
}

void tDBConnection::SetTableOwner(const char* owner) {
  // A null owner clears the stored one.
  sTableOwner = owner ? owner : "";
  sTableOwner.Upper();
}
