// Requests 45 and 244: the application's own SQL statements, with the
// server's handling of soft deletes, table drops and PostgreSQL procedure drops.
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/masksecrets.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/auditclient.h"
#include "lib_velmorix/core/dbpulse.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/requests/requestutil.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;
using requests::StartsWithNoCase;

namespace {

// Runs SQL text sent by the client and answers with a result code, followed in the
// single-statement request by a row count. That request trims the text, lets a shared check answer
// it first, and then either hands a table or procedure drop to its own path or executes the text
// on the main or the temporary connection. The second request runs one statement over a list of
// values, inside a transaction of its own when the client has none open. Both end auto-commit
// before executing and start it again last, after the statement is closed.
const char* const kRoutine = "tDBServer::ROP_SQLEXEC";
const char* const kDropRoutine = "tDBServer::ROP_SQLEXEC(DROP)";

// The dialect's marker of a global temporary table at zero-based position
// 1 to 19: a statement on such a table.
bool OnGlobalTempTable(tDBConnection* conn, const tString& sql) {
  const char* marker = conn->Dialect().globalTempMarker;
  if (!marker) return false;
  // With a marker of "##", "SELECT * FROM ##T" has it at 14 and matches. A text that begins with
  // the marker (0), or has it beyond 19, stays on the main connection.
  const int at = sql.Pos(marker);
  return at >= 1 && at <= 19;
}

// A lock-engine identity for a table that may not be cached.
struct tTableIdentity {
  msint hash;
  tString full;
};

}  // namespace

void tDBServer::ROP_SQLEXEC() {
  tString sql;
  if (!ReceiveEncryptedString(sql)) return;
  sql.Trim();
  // The reply is already written when this returns true. Leaving before AutoCommitEnd means no
  // AutoCommitStart is owed.
  if (requests::StatementAnswered(pDbConnection, commbuffer, sql, kRoutine)) return;
  pDbConnection->AutoCommitEnd();
  pDbConnection->ClearError();
  tAutoStatement stmt(pDbConnection->GetNewStatement());
  // Points at the statement that really ran, so that the row count and the close below need not
  // know which connection was used.
  tStatement* ran = stmt.get();
  tAutoStatement tempStmt(nullptr);
  msint16 rc = 0;
  msint affected = 0;
  bool takenOver = false;
  const char* text = sql.Str();

  // 1. Soft delete first when foreign keys are in use; the name must be one.
  if (using_fk && StartsWithNoCase(text, "DELETE FROM") && sql.Len() > 12) {
    // "DELETE FROM" and one separator make 12 characters. "DELETE FROM T1 WHERE A = 1" yields the
    // table "T1" and, from the blank on, " WHERE A = 1", which is appended unchanged to the
    // UPDATE. Without a blank the rest is all name and every row is marked.
    const char* name = text + 12;
    const char* blank = std::strchr(name, ' ');
    const std::string table(name, blank ? size_t(blank - name) : std::strlen(name));
    if (IsSqlIdentifier(table.c_str())) {
      tString update("UPDATE ");
      update << table.c_str() << " SET D_E_L_E_T_ = '*'" << (blank ? blank : "");
      // The result is not tested: the client's own DELETE still runs in step 5 and decides the
      // reply.
      stmt->Execute(update.Str(), kRoutine, false, false);
    }
  }
  // 2. A direct commit still runs.
  if (sql.Len() == 6 && StartsWithNoCase(text, "COMMIT"))
    pDbConnection->ShowWarning(kRoutine, msTr("Direct COMMIT statement not recommended."));
  // 3. Table drop.
  if (StartsWithNoCase(text, "DROP TABLE ")) {
    // Keeps step 5 from executing the client's DROP text a second time.
    takenOver = true;
    rc = SqlDropTable(sql, stmt.get());
  } else if (StartsWithNoCase(text, "DROP PROCEDURE ") && pDbConnection->Dialect().dropProcedureBySignature) {
    // 4. Every visible overload of the name, dropped by its signature.
    takenOver = true;
    // "DROP PROCEDURE " is 15 characters long. "DROP PROCEDURE MyProc;" ends up as "myproc": the
    // trim comes last because the replacements leave blanks, and lower case is how PostgreSQL
    // stores unquoted names.
    tString name = sql.Copy(15);
    name.Replace(';', ' ');
    name.Replace('\n', ' ');
    name.Lower();
    name.Trim();
    stmt->setInternalQuery(true);
    tAutoArray<tBindParam> params;
    params.Add(new tBindParam('C', name.Str(), name.Len(), true));
    // Each row is a complete DROP FUNCTION statement, so a name with an integer and a text
    // overload gives two rows.
    const char* lookup =
        "SELECT cast ( format('DROP FUNCTION %s(%s)', oid::regproc, "
        "pg_get_function_identity_arguments(oid)) as varchar(4096) ) sqlstr "
        " FROM   pg_proc WHERE  proname = ?  AND    pg_function_is_visible(oid)";
    if (!stmt->ExecuteWithParams(lookup, params, kRoutine, true, false)) {
      rc = COMMAND_FAILED;
    } else {
      // The texts are collected before any is run, because the same statement object executes them
      // and must first be closed as a cursor.
      std::vector<std::string> drops;
      while (stmt->Fetch()) {
        tString one(stmt->FieldAsPChar(0));
        one.Trim();
        if (one.Len()) drops.emplace_back(one.Str());
      }
      stmt->Close();
      stmt->setInternalQuery(false);
      // The first failure ends the loop. When the lookup found nothing the loop does not run and
      // rc stays 0.
      for (const auto& d : drops) {
        if (!stmt->Execute(d.c_str(), kRoutine, true, true)) {
          rc = COMMAND_FAILED;
          break;
        }
      }
    }
  }
  if (!takenOver) {
    // 5. Global temporary tables of SQL Server live on the temporary connection.
    if (OnGlobalTempTable(pDbConnection, sql)) {
      tDBConnection* tmp = GetTmpDBConn();
      tmp->AutoCommitEnd();
      tmp->ClearError();
      tempStmt.stmt = tmp->GetNewStatement();
      ran = tempStmt.get();
    }
    msboolean ok;
    {
      // The inner braces end the pulse as soon as Execute returns, before errors are copied or
      // logs written.
      tDBAutoPulse pulse(PulseSession());
      ok = ran->Execute(text, kRoutine, true, true);
    }
    if (!ok) {
      rc = COMMAND_FAILED;
      // The client's error request reads the main connection.
      if (tempStmt.get()) {
        tDBConnection* tmp = GetTmpDBConn();
        if (tmp != pDbConnection) pDbConnection->SetErrorFromConn(tmp);
      }
    } else {
      affected = ran->GetAffectedRows();
      if (theZIXGlobals->IsLogSummary()) {
        tString line;
        // Logs the length of the statement, not its text. A negative count is logged as 0, while
        // the reply sends it as it is.
        line.sprintf("%s,EXEC,,0,%d,%d\n", sDbEnvironment.Str(), sql.Len(),
                     affected < 0 ? 0 : affected);
        theZIXGlobals->PutSummaryLog(line.Str());
      }
    }
  } else if (rc == 0) {
    affected = stmt->GetAffectedRows();
  }
  if (rc == 0 && audit_log && audit_level > 1 && audit_sqlexec && AuditClientConn) {
    // The trail keeps the statement, never a password written in it.
    tString shown(sql);
    MaskSecrets(shown);
    const tString user(audit_user);
    const msint16 arc = AuditClientConn->WriteAudit("X", "", 0, "", shown.Str(), GetAuditUserId(),
                                                   user.Str(), nullptr);
    // Outside a client transaction the statement is already committed, and the last argument tells
    // AuditFailure so. The code it returns replaces rc, and one other than 0 also turns the
    // replied count into 0.
    rc = AuditFailure(arc, "tDBServer:ROP_SQLEXEC", !pDbConnection->InTransaction());
  }
  commbuffer->WriteRet(rc);
  commbuffer->WriteInt(rc == 0 ? affected : 0);
  // Without a temporary statement ran is stmt itself, which is then closed twice.
  ran->Close();
  stmt->Close();
  pDbConnection->AutoCommitStart();
}

// The client's DROP TABLE: the table leaves the database, the open registry,
// the definition cache and its record-number objects. Only a plain table
// name is taken: the server names it again in statements of its own.
msint16 tDBServer::SqlDropTable(const tString& sql, tStatement* stmt) {
  // "DROP TABLE " is 11 characters long; whatever follows counts as the name and has to pass the
  // check below.
  tString name = sql.Copy(11);
  name.Trim();
  {
    tString t;
    t.sprintf(msTr("DIRECT TABLE DROP IS NOT RECOMMENDED. USE ZQ_DELFILE() INSTEAD - TABLE %s"),
              name.Str());
    pDbConnection->ShowWarning(kRoutine, t.Str());
  }
  name.Upper();
  // A temporary table of this session, by its client name or its own.
  tString tempName = name;
  if (pDbConnection->isTempTableName(tempName)) {
    // Skips the one-character prefix, so "#ADMOBJ" is looked up as "ADMOBJ". If the lookup fails,
    // tempName keeps the name as the client gave it.
    tString mapped = tempName.Copy(1);
    if (pDbConnection->GetTempSGDBTableName(mapped)) tempName = mapped;
  }
  if (!requests::IsDirectDropName(tempName.Str(), pDbConnection->Dialect().globalTempMarker)) {
    tString t;
    t.sprintf(msTr("[ERROR] Invalid table name for DROP TABLE [%s].\n"), name.Str());
    pDbConnection->PushZixError(COMMAND_FAILED, kDropRoutine, t.Str(), nullptr, true);
    return COMMAND_FAILED;
  }
  if (GetTempTableDef(tempName.Str())) {
    if (IsTraceTempTables()) {
      tString t;
      t.sprintf(msTr("Delete Temporary DBName [%s]\n"), tempName.Str());
      pDbConnection->ShowInfo(kDropRoutine, t.Str());
    }
    // The definition leaves the session's cache before the drop, so it is gone even when
    // DropTempTable fails.
    DelTempCacheTableDef(tempName.Str());
    tDBConnection* tmp = GetTmpDBConn();
    if (!tmp->DropTempTable(tempName.Str(), kDropRoutine)) return COMMAND_FAILED;
    tmp->DropTempRecnoSequence(tempName.Str(), kDropRoutine);
    tmp->DropRecnoTrigger(tempName.Str(), kDropRoutine);
    pDbConnection->DropStampTrigger(tempName.Str(), kDropRoutine);
    return 0;
  }

  // Stays in scope until the method returns, covering the open check, the drop and the cache
  // removal.
  requests::tTableNameLock tableLock(sDbEnvironment.Str(), name.Str());

  msint16 rc = 0;
  tTableDefinition* cached = pDbConnection->GetCacheTableDef(name.Str(), sDbEnvironment.Str(), false);
  // Whether cached or not, the table must not be open anywhere: the engine
  // knows every open by the table's full name.
  tTableDefinition identity(name.Str(), sDbEnvironment.Str());
  const msint hash = cached ? cached->Hash() : identity.Hash();
  tString full(cached ? cached->FullName() : identity.FullName());
  tRecordLockEngine* engine = GetRecordLockEngine();
  msboolean registered = false;
  if (engine) {
    // A refusal means the table is in use, and nothing is dropped. Without a lock engine this
    // check is left out.
    registered = engine->SetOpen(DBSrvThreadID(), hash, full.Str(), true, 0);
    if (!registered) {
      tString t;
      t.sprintf(msTr("TABLE STILL IN USE : Direct DROP ERROR on Table %s"), name.Str());
      pDbConnection->PushZixError(FILE_IN_USE, kDropRoutine, t.Str(), nullptr, true);
      rc = FILE_IN_USE;
    }
  }
  // Kept apart from rc: if only the cache removal fails, rc reports an error but the table is
  // gone, so its triggers and sequence must still go.
  msboolean dropped = false;
  if (rc == 0) {
    if (!stmt->Execute(sql.Str(), kDropRoutine, true, true))
      rc = COMMAND_FAILED;
    else if (!pDbConnection->Unregister(name.Str(), false))
      rc = COMMAND_FAILED;
    else
      dropped = true;
  }
  if (registered) {
    // Undoes SetOpen whether or not the drop worked; the record count is reset only after a
    // successful one.
    engine->SetClose(DBSrvThreadID(), hash, full.Str(), 0);
    if (rc == 0) engine->SetRecCount(hash, full.Str(), 0);
  }
  if (cached && rc == 0 && !pDbConnection->DelCacheTableDef(name.Str(), sDbEnvironment.Str())) {
    tString t;
    t.sprintf(msTr("[ERROR] Table %s : Unable to delete cached structure.\n"), name.Str());
    pDbConnection->PushZixError(COMMAND_FAILED, kDropRoutine, t.Str(), nullptr, true);
    rc = COMMAND_FAILED;
  }
  if (dropped) {
    pDbConnection->DropRecnoTrigger(name.Str(), kDropRoutine);
    pDbConnection->DropRecnoSequence(name.Str(), kDropRoutine);
    pDbConnection->DropStampTrigger(name.Str(), kDropRoutine);
  }
  return rc;
}

void tDBServer::ROP_SQLEXEC2() {
  const char* routine = "tDBServer::ROP_SQLEXEC2";
  tString sql, values;
  msint rows = 0;
  ReadText(sql);
  // Must be read although unused, since the values follow it in the request.
  commbuffer->ReadInt(rows);  // not used
  ReadText(values);
  if (RequestShort()) return;
  commbuffer->Reset();
  sql.Trim();
  if (requests::StatementAnswered(pDbConnection, commbuffer, sql, routine)) return;
  const bool tempMode = OnGlobalTempTable(pDbConnection, sql);
  tDBConnection* conn = tempMode ? GetTmpDBConn() : pDbConnection;
  // A client transaction is left for the client to end. Otherwise all the values are committed or
  // rolled back together here.
  const bool own = !pDbConnection->InTransaction() && !tempMode;
  if (own) {
    conn->StrCmtCtl();
    if (pDbProperties) pDbProperties->SetTransact(true);
  }
  conn->AutoCommitEnd();
  conn->ClearError();
  tAutoStatement stmt(conn->GetNewStatement());
  // Rewrites sql in place for the chosen connection, so it has to come before the execution.
  conn->AjustBindMark(sql);
  const msboolean ok = stmt->ExecuteWithArrayParams(sql.Str(), routine, values);
  commbuffer->WriteRet(ok ? 0 : COMMAND_FAILED);
  if (!ok && conn != pDbConnection) pDbConnection->SetErrorFromConn(conn);
  if (own) {
    if (ok)
      conn->Commit();
    else
      conn->Rollback();
    conn->EndCmtCtl();
    if (pDbProperties) pDbProperties->SetTransact(false);
  }
  stmt->Close();
  conn->AutoCommitStart();
}
