// Online table alteration of the PostgreSQL driver: the new table is built
// beside the old one, log triggers record every row changed meanwhile, passes
// bring the logged rows over until the table can be taken exclusively, and
// the tables are swapped.
//
// A pass copies each logged row again whole (removed, then taken from the
// table as it is now), so deletion marks, stamps and rows deleted and written
// again arrive as they are. The passes have a deadline; when it passes, or
// any step fails, everything the alteration made is removed and the table
// stays as it was. The final pass and the swap run in one transaction under
// a table lock, so no change slips in between.
#include <strings.h>

#include <cstring>

#include "lib_base/thread.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/alterstatus.h"
#include "lib_velmorix/db/onlinechange.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/drivers/postgres/pgsettings.h"

using velmorix::tString;

namespace {

const char* const kOnline = "tPostgresConnection::AlterStructOnline";

tString Fmt(const char* format, const char* a, const char* b = "", const char* c = "") {
  tString t;
  t.sprintf(format, a, b, c);
  return t;
}

}  // namespace

msboolean tPostgresConnection::AlterStructOnline(const char* table,
                                                 tAutoArray<tActionField>& actions,
                                                 tTableDefinition* def, tTableDefinition* def_new,
                                                 tAlterStatus* status) {
  auto say = [&](const tString& s) {
    if (status) status->SetStatus(s.Str());
  };
  say("PREPARE");
  if (isTempTableName(table)) {
    PushZixError(kCommandFailed, kOnline, msTr("Unable to Alter Temporary Table Structure"),
                 nullptr, true);
    return false;
  }
  if (!CheckAlterNames(table, actions, kOnline)) return false;
  const tString T(table);
  tString fresh(T), log(T), pk(T);
  fresh << "_NEW";
  log << "_LOGOP";
  // The longest name made from the table's.
  tString longest(T);
  longest << "_new_r_e_c_n_o__seq";
  if (!CheckSqlName(longest.Str(), kOnline)) return false;

  // What a failure removes; the drops run the last first.
  tOnlineObjects made(this, kOnline);
  auto fail = [&]() {
    made.Remove();
    return msboolean(false);
  };

  // ---- preparation
  if (CanOpen(fresh.Str())) {
    if (!DropTable(fresh.Str(), kOnline)) return false;
    Commit();
  }
  made.Made(Fmt("DROP TABLE IF EXISTS %s", fresh.Str()));
  made.Made(Fmt("DROP TABLE IF EXISTS %s", log.Str()));
  made.Made(Fmt("DROP FUNCTION IF EXISTS %s_FLOG()", T.Str()));
  for (const char* f : {"DROP TRIGGER IF EXISTS %s_DLOG on %s", "DROP TRIGGER IF EXISTS %s_ULOG on %s",
                        "DROP TRIGGER IF EXISTS %s_ILOG on %s"})
    made.Made(Fmt(f, T.Str(), T.Str()));
  def_new->SetTableName(fresh.Str());
  tString create;
  GetCreateTable(def_new, create);
  def_new->SetTableName(T.Str());
  if (create.Len() == 0 || !Exec(create.Str(), kOnline)) return fail();
  for (const char* f : {"DROP TRIGGER IF EXISTS %s_ILOG on %s", "DROP TRIGGER IF EXISTS %s_ULOG on %s",
                        "DROP TRIGGER IF EXISTS %s_DLOG on %s"})
    Exec(Fmt(f, T.Str(), T.Str()).Str(), kOnline);
  Exec(Fmt("DROP FUNCTION IF EXISTS %s_FLOG()", T.Str()).Str(), kOnline);
  if (!Exec(Fmt("DROP TABLE IF EXISTS %s", log.Str()).Str(), kOnline)) return fail();
  if (!Exec(Fmt("create table %s ( recno bigint , op char(1), id serial )", log.Str()).Str(),
            kOnline))
    return fail();
  if (!Exec(Fmt("create or replace function %s_flog() returns trigger\nlanguage plpgsql\nas\n$$\n"
                "declare\nvrecno bigint;\nvop char(1);\nbegin\nvrecno = "
                "coalesce(new.r_e_c_n_o_,old.r_e_c_n_o_);\nif new.r_e_c_n_o_ is not null and "
                "old.r_e_c_n_o_ is not null then\nvop = 'U';\nelsif old.r_e_c_n_o_ is null "
                "then\nvop = 'I';\nelsif new.r_e_c_n_o_ is null then\nvop = 'D';\nend if;\ninsert "
                "into %s(recno,op) values(vrecno,vop);\nreturn null;end;\n$$;\n",
                T.Str(), log.Str())
                .Str(),
            kOnline))
    return fail();
  for (const char* f : {"CREATE TRIGGER %s_ILOG AFTER INSERT ON %s FOR EACH ROW EXECUTE PROCEDURE %s_FLOG()",
                        "CREATE TRIGGER %s_ULOG AFTER UPDATE ON %s FOR EACH ROW EXECUTE PROCEDURE %s_FLOG()",
                        "CREATE TRIGGER %s_DLOG AFTER DELETE ON %s FOR EACH ROW EXECUTE PROCEDURE %s_FLOG()"})
    if (!Exec(Fmt(f, T.Str(), T.Str(), T.Str()).Str(), kOnline)) return fail();

  // ---- statements
  tString targets, sources;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & (ACT_ADDFIELD | ACT_DELFIELD)) continue;
    if ((a->action & ACT_CHGTYPE) && !(a->type == 'C' && a->fromtype != 'M')) continue;
    if (targets.Len()) {
      targets << ",";
      sources << ",";
    }
    targets << a->name;
    if ((a->action & ACT_CHGTYPE) && a->fromtype == 'N') {
      sources << "to_char(" << a->name << ",'FM";
      for (int k = 0; k < a->len; ++k) sources << "9";
      sources << "')";
    } else if (a->type == 'C' && (a->action & ACT_CHGLEN) && a->len < a->fromlen) {
      tString n;
      n.sprintf("%d", int(a->len));
      sources << "substr(" << a->name << ",1," << n << ")";
    } else {
      sources << a->name;
    }
  }
  // Every control column both tables have travels with its row.
  tString control;
  for (const char* c : {"R_E_C_N_O_", "D_E_L_E_T_", "R_E_C_D_E_L_", "R_E_C_I_N_P_", "S_T_A_M_P_",
                        "I_N_S_D_T_"})
    if (def->FieldNo(c) >= 0 && def_new->FieldNo(c) >= 0) control << "," << c;
  if (targets.Len() == 0) control = control.Copy(1);
  tString copy("INSERT INTO ");
  copy << fresh << "(" << targets << control << ") select " << sources << control << " from "
       << T;
  const tString logged = Fmt(" WHERE R_E_C_N_O_ IN ( SELECT RECNO FROM %s WHERE ID <= ? )", log.Str());
  tString passRemove("DELETE FROM "), passCopy(copy), passDrain("DELETE FROM ");
  passRemove << fresh << logged;
  passCopy << logged;
  passDrain << log << " WHERE ID <= ? ";

  // One pass over the log up to the highest id read; retried once on a lock
  // that was not available.
  auto pass = [&](double upto) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      tPgWork work(this);
      bool ok = true, retry = false;
      for (const tString* q : {&passRemove, &passCopy, &passDrain}) {
        tAutoArray<tBindParam> params;
        params.Add(new tBindParam('N', &upto, 8, true));
        tPostgresStmt st(this);
        if (!st.ExecuteWithParams(q->Str(), params, kOnline, true, false)) {
          ok = false;
          retry = st.CanRetry();
          break;
        }
      }
      if (ok) return bool(work.Commit());
      if (!retry) return false;
    }
    return false;
  };
  auto readLog = [&](double& high, double& low) {
    tPostgresStmt st(this);
    if (!st.Execute(Fmt("SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM %s", log.Str()).Str(),
                    kOnline, true, false))
      return false;
    high = low = 0;
    if (st.Fetch()) {
      high = st.FieldAsDouble(0);
      low = st.FieldAsDouble(1);
    }
    return true;
  };

  // ---- first copy
  const msint64 last = GetRecCount(table, false);
  if (last < 0) return fail();
  if (status) status->SetOperation("COPYTABLE");
  tString firstCopy(copy);
  const msboolean copied = ExecInBlocks(firstCopy, kOnline, last, false, 0, status);
  if (status) status->SetOperation("");
  if (!copied) return fail();

  // ---- synchronisation passes
  tRecordLockEngine* engine = pLockEngine;
  const mshandleT owner = CurrentThreadID();
  bool exclusive = false;
  struct tRelease {
    tRecordLockEngine* e;
    mshandleT o;
    tTableDefinition* d;
    bool& held;
    ~tRelease() {
      if (held && e) e->SetClose(o, d->Hash(), d->FullName(), 0);
    }
  } release{engine, owner, def, exclusive};
  tOnlineDeadline deadline(this);
  for (;;) {
    double high = 0, low = 0;
    if (!readLog(high, low)) return fail();
    tString s;
    s.sprintf("LOGSYNC,%.0f,%.0f,%s", low, high, exclusive ? "EXCLUSIVE" : "SHARED");
    say(s);
    if (high > 0 && !pass(high)) return fail();
    if (high < 1 && exclusive) break;
    if (!exclusive)
      exclusive = !engine || engine->SetOpen(owner, def->Hash(), def->FullName(), true, 0);
    if (deadline.Passed(table, kOnline)) return fail();
    if (!exclusive || high > 0) Sleep(1000);
  }

  // ---- swap
  say("SWAPTABLE");
  auto swap = [&]() {
    tPgWork work(this);
    // Writers that are not sessions of this server wait here; what they
    // logged until now is brought over before the old table goes.
    bool ok = Exec(Fmt("LOCK TABLE %s IN EXCLUSIVE MODE", T.Str()).Str(), kOnline);
    double high = 0, low = 0;
    ok = ok && readLog(high, low);
    for (const tString* q : {&passRemove, &passCopy}) {
      if (!ok || high < 1) break;
      tAutoArray<tBindParam> params;
      params.Add(new tBindParam('N', &high, 8, true));
      tPostgresStmt st(this);
      ok = st.ExecuteWithParams(q->Str(), params, kOnline, true, false);
    }
    tStringList idxNames, idxTexts, idxColumns;
    ok = ok && GetIndexStatements(table, idxNames, idxTexts, idxColumns);
    const msint64 top = ok ? GetRecCount(table, false) : -1;
    ok = ok && top >= 0 && Exec(Fmt("DROP TABLE %s", T.Str()).Str(), kOnline);
    if (ok) {
      DropRecnoTrigger(table, kOnline);
      DropRecnoSequence(table, kOnline);
      DropStampTrigger(table, kOnline);
    }
    ok = ok && Exec(Fmt("ALTER TABLE %s rename to %s", fresh.Str(), T.Str()).Str(), kOnline);
    ok = ok && Exec(Fmt("ALTER INDEX %s_pk rename to %s_pk", fresh.Str(), T.Str()).Str(), kOnline);
    ok = ok && Exec(Fmt("DROP TABLE IF EXISTS %s", log.Str()).Str(), kOnline);
    ok = ok && Exec(Fmt("DROP FUNCTION IF EXISTS %s_FLOG()", T.Str()).Str(), kOnline);
    if (ok && def->IsAutoRecno()) {
      tString a("ALTER SEQUENCE "), seq(T);
      a << T << "_new_r_e_c_n_o__seq  rename to " << T << "_r_e_c_n_o__seq ";
      a.Lower();
      seq.Lower();
      tString r;
      r.sprintf("ALTER SEQUENCE %s_r_e_c_n_o__seq  RESTART WITH %lld", seq.Str(), (long long)(top + 1));
      ok = Exec(a.Str(), kOnline) && Exec(r.Str(), kOnline);
    }
    ok = ok && RestoreIndexes(table, idxNames, idxTexts, idxColumns, actions, kOnline);
    return ok && work.Commit();
  };
  if (!swap()) return fail();
  made.Keep();
  if (def->StampPos() >= 0 && def_new->FieldNo("S_T_A_M_P_") >= 0) CreateStampTrigger(table);
  return true;
}
