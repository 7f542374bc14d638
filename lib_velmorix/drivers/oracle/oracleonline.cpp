// The Oracle online structure change: the table stays in use while a copy
// {table}_NEW with the new structure is filled in record-number blocks;
// row triggers log every change made meanwhile into {table}_LOGOP, and the
// log is replayed onto the copy pass by pass, the last passes with the table
// held exclusively in the lock engine, before the copy is swapped in.
#include <strings.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/thread.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/alterstatus.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/drivers/oracle/oracletext.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;
using namespace oratext;

namespace {
const char* kOnline = "tOracleConnection::AlterStructOnline";


// Runs a statement with text values bound; once more when it fails and its
// retry test allows it.
bool RunRetry(tOracleConnection* c, const tString& q, std::initializer_list<const char*> values) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<tStatement> st(c->GetNewStatement());
    st->iBindType = Never_Bind;
    tAutoArray<tBindParam> params;
    for (const char* v : values) params.Add(new tBindParam('C', v, msint(strlen(v)), true));
    if (st->ExecuteWithParams(q.Str(), params, kOnline, true, false)) return true;
    if (!st->CanRetry()) return false;
  }
  return false;
}
}  // namespace

msboolean tOracleConnection::AlterStructOnline(const char* table, tAutoArray<tActionField>& actions,
                                               tTableDefinition* def, tTableDefinition* def_new,
                                               tAlterStatus* status) {
  auto say = [&](const tString& s) {
    if (status) status->SetStatus(s.Str());
  };
  say("PREPARE");
  if (isTempTableName(tString(table))) {
    PushZixError(kCommandFailed, kOnline, msTr("Unable to Alter Temporary Table Structure"), nullptr,
                 true);
    return false;
  }
  if (!CheckAlterNames(table, actions, kOnline) || !def || !def_new) return false;
  const tString copy = tString(table) << "_NEW", log = tString(table) << "_LOGOP";
  if (!CheckSqlName(log.Str(), kOnline)) return false;
  if (CanOpen(copy.Str()) && !DropTable(copy.Str(), kOnline)) return false;
  tStringList idxNames, idxExprs;
  tString unique, pk;
  if (!GetAllIndexFromDB(table, idxNames, idxExprs, unique, pk)) return false;
  {
    const tString own(def_new->TableName());
    def_new->SetTableName(copy.Str());
    tString create;
    GetCreateTable(def_new, create);
    def_new->SetTableName(own.Str());
    if (create.Len() == 0 || !Ddl(create.Str(), kOnline)) return false;
  }
  tString q;
  for (const char* suffix : {"_ILOG", "_ULOG", "_DLOG"}) {
    const tString trigger = tString(table) << suffix;
    if (isTrigger(trigger.Str())) Ddl(Upcased(q.sprintf("DROP TRIGGER %s", trigger.Str())).Str(), kOnline);
  }
  if (CanOpen(log.Str())) Ddl(Upcased(q.sprintf("DROP TABLE %s", log.Str())).Str(), kOnline);
  // The log's ids come from a sequence and a trigger: identity columns
  // need Oracle 12.
  const tString logSeq = tString(table) << "_LOGSQ";
  if (isSequence(logSeq.Str()))
    Ddl(Upcased(q.sprintf("DROP SEQUENCE %s", logSeq.Str())).Str(), kOnline);
  if (!Ddl(Upcased(q.sprintf("CREATE TABLE %s ( RECNO NUMBER , OP CHAR(1) , ID NUMBER )",
                             log.Str()))
               .Str(),
           kOnline) ||
      !Ddl(Upcased(q.sprintf("CREATE SEQUENCE %s", logSeq.Str())).Str(), kOnline))
    return false;
  {
    tString text("CREATE OR REPLACE TRIGGER ");
    text << table << "_LOGID\n"
         << "BEFORE INSERT ON " << log << "\n"
         << "FOR EACH ROW\n"
         << "BEGIN\n"
         << "  SELECT " << logSeq << ".NEXTVAL INTO :new.ID FROM dual;\n"
         << "END;\n";
    if (!Ddl(Upcased(text).Str(), kOnline)) return false;
  }
  struct {
    const char *suffix, *when, *row, *op;
  } triggers[] = {{"_ILOG ", "AFTER INSERT ON ", ":new", "I"},
                  {"_ULOG ", "AFTER UPDATE ON ", ":new", "U"},
                  {"_DLOG ", "AFTER DELETE ON ", ":old", "D"}};
  for (auto& t : triggers) {
    tString text("CREATE OR REPLACE TRIGGER ");
    text << table << t.suffix << "\n"
         << t.when << table << "\n"
         << "FOR EACH ROW\n"
         << "BEGIN\n"
         << "  INSERT INTO " << log << "( RECNO , OP ) VALUES ( " << t.row << ".R_E_C_N_O_ , '"
         << t.op << "' );\n"
         << "END;\n";
    if (!Ddl(Upcased(text).Str(), kOnline)) return false;
  }

  // Copied columns; a changed type is copied only into a character column
  // from a non-memo one.
  tString targets, sources, replay;
  for (msint i = 0; i < actions.Count(); ++i) {
    const tActionField* a = actions.Get(i);
    if (a->action & (ACT_ADDFIELD | ACT_DELFIELD)) continue;
    if ((a->action & ACT_CHGTYPE) && !(a->type == 'C' && a->fromtype != 'M')) continue;
    tString src, old;
    if ((a->action & ACT_CHGTYPE) && a->fromtype == 'N') {
      src << "TO_CHAR(CAST( " << a->name << " AS INTEGER ))";
      old << "TO_CHAR(CAST( O." << a->name << " AS INTEGER ))";
    } else if ((a->action & ACT_CHGLEN) && a->type == 'C') {
      const char* fn = a->len < a->fromlen ? "substr(" : "rpad( ";
      const char* sep = a->len < a->fromlen ? ",1," : " , ";
      src << fn << a->name << sep << Num(a->len) << ")";
      old << fn << "O." << a->name << sep << Num(a->len) << ")";
    } else {
      src << a->name;
      old << "O." << a->name;
    }
    targets << (targets.Len() ? "," : "") << a->name;
    sources << (sources.Len() ? "," : "") << src;
    replay << (replay.Len() ? "," : "") << old;
  }
  // The insertion date travels with its row as the other control columns do.
  tString controls(",R_E_C_N_O_,D_E_L_E_T_");
  if (def->RecDelPos() >= 0) controls << ",R_E_C_D_E_L_";
  if (def->StampPos() >= 0) controls << ",S_T_A_M_P_";
  if (def->InsDtPos() >= 0) controls << ",I_N_S_D_T_";
  const tString cols = targets.Len() ? targets : tString(controls.Copy(1, controls.Len() - 1));
  const tString more = targets.Len() ? controls : tString();
  const tString srcs = sources.Len() ? sources : cols;
  // A deletion mark or recall sets R_E_C_D_E_L_ and the stamp trigger
  // S_T_A_M_P_: a replayed update carries both, or the copy keeps old ones.
  tString marks, oldMarks;
  if (def->RecDelPos() >= 0) {
    marks << ",R_E_C_D_E_L_";
    oldMarks << ",O.R_E_C_D_E_L_";
  }
  if (def->StampPos() >= 0) {
    marks << ",S_T_A_M_P_";
    oldMarks << ",O.S_T_A_M_P_";
  }
  tString insert("INSERT INTO ");
  insert << copy << "(" << cols << more << ") SELECT " << srcs << more << " FROM " << table;
  insert.Upper();
  tString update("UPDATE ");
  update << copy << " D SET " << "( " << targets << (targets.Len() ? "," : "") << "D_E_L_E_T_"
         << marks << " ) = "
         << "( SELECT " << replay << (replay.Len() ? "," : "") << "O.D_E_L_E_T_" << oldMarks << " "
         << " FROM "
         << table << " O  WHERE  O.R_E_C_N_O_  = " << GetBindVar(0) << ") "
         << " WHERE D.R_E_C_N_O_ = " << GetBindVar(1) << " AND EXISTS ( SELECT 1 FROM " << table
         << " WHERE R_E_C_N_O_ = " << GetBindVar(2) << ") ";

  const msint64 last = GetRecCount(table, false);
  if (last < 0) return false;
  if (status) status->SetOperation("COPYTABLE");
  tString blocks(insert);
  bool ok = ExecInBlocks(blocks, kOnline, last, false, 0, status);
  if (status) status->SetOperation("");
  if (!ok) return false;

  tRecordLockEngine* engine = OraLockEngine();
  const mshandleT owner = GetDBServer() ? GetDBServer()->DBSrvThreadID() : mshandleT(CurrentThreadID());
  bool exclusive = false;
  while (ok) {
    msint64 maxId = 0, minId = 0;
    {
      // Columns bound: over ODBC a statement that binds none reads an empty
      // log, and the logged changes would never be replayed.
      std::unique_ptr<tStatement> st(GetNewStatement());
      ok = st->Execute((tString("SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM ") << log).Str(),
                       kOnline, true, false);
      if (ok && st->FieldCount() > 1 && st->Fetch()) {
        maxId = msint64(st->FieldAsDouble(0));
        minId = msint64(st->FieldAsDouble(1));
      }
    }
    if (!ok) break;
    say(tString("LOGSYNC,") << Num(minId) << "," << Num(maxId)
                            << (exclusive ? ",EXCLUSIVE" : ",SHARED"));
    const tString top = Num(maxId);
    if (maxId > 0) {
      tString ins(insert);
      ins << " WHERE R_E_C_N_O_ IN ( SELECT RECNO FROM " << log << " WHERE OP = 'I' AND ID <= "
          << GetBindVar(0) << ")" << " AND R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM " << copy
          << " )";
      ok = RunRetry(this, Upcased(ins), {top.Str()});
      if (ok) {
        std::vector<std::string> updated;
        {
          std::unique_ptr<tStatement> st(GetNewStatement());
          st->iBindType = Allways_Bind;
          tAutoArray<tBindParam> params;
          params.Add(new tBindParam('C', top.Str(), top.Len(), true));
          tString sel("SELECT RECNO FROM ");
          sel << log << " WHERE OP = 'U' AND ID <= " << GetBindVar(0);
          ok = st->ExecuteWithParams(sel.Str(), params, kOnline, true, false);
          while (ok && st->FieldCount() > 0 && st->Fetch())
            updated.push_back(Num(msint64(st->FieldAsDouble(0))).Str());
        }
        // A logged update that cannot be replayed ends the change: the copy
        // would miss it.
        for (size_t u = 0; ok && u < updated.size(); ++u) {
          const char* r = updated[u].c_str();
          ok = RunRetry(this, update, {r, r, r});
        }
      }
      if (ok) {
        tString del("DELETE FROM ");
        del << copy << " WHERE R_E_C_N_O_ IN ( SELECT RECNO FROM " << log
            << " WHERE OP = 'D' AND ID <= " << GetBindVar(0) << " )";
        ok = RunRetry(this, Upcased(del), {top.Str()});
      }
      if (ok) {
        tString clean("DELETE FROM ");
        clean << log << " WHERE ID <= " << GetBindVar(0);
        ok = RunRetry(this, Upcased(clean), {top.Str()});
      }
      if (!ok) break;
    }
    if (maxId < 1 && exclusive) break;
    if (!exclusive)
      exclusive = !engine || engine->SetOpen(owner, def->Hash(), def->FullName(), true, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }

  // The new table gets the indexes, numbering and triggers of the old one
  // before it takes its place, so that inserts keep working after the swap.
  // Without its unique index the copy would take duplicate keys from then on.
  if (ok) ok = CreateCopyIndexes(table, idxNames, idxExprs, unique, kOnline);
  say("SWAPTABLE");
  if (ok) ok = SwapInCopy(table, kOnline);
  if (ok) {
    RenameCopyIndexes(table, idxNames, unique, kOnline);
    Ddl(Upcased(q.sprintf("DROP TABLE %s", log.Str())).Str(), kOnline);
    Ddl(Upcased(q.sprintf("DROP SEQUENCE %s", logSeq.Str())).Str(), kOnline);
    tTableDefinition made(*def_new);
    made.SetTableName(table);
    made.SetAutoRecno(def->IsAutoRecno());
    ok = AfterCreateTable(&made) == 0;
  }
  if (exclusive && engine) engine->SetClose(owner, def->Hash(), def->FullName(), 0);
  return ok;
}
