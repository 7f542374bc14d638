// tODBCConnection: a database connection over ODBC, base of every ODBC-based
// driver connection. It owns one environment and one connection handle,
// loads the process's ODBC library on Init, connects with a data source name
// or a connection string, runs transactions and turns ODBC diagnostics into
// the connection's error record (detecting a lost database connection).
// Drivers supply the statement class and the database-specific answers.
#pragma once

#include <initializer_list>
#include <memory>

#include "lib_base/zixassert.h"
#include "lib_base/zixmem.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/odbc/odbclib.h"

class tODBCConnection : public tDBConnection {
 public:
  tODBCConnection(const char* db, const char* env, const char* user_name, const char* psw,
                  tDBConnection* origin = nullptr);
  ~tODBCConnection() override;

  ZIX_CLASS_ALLOC(ZIX_Mem_ODBCConn)

  const char* sdbIdprefix() override { return "ID"; }
  msboolean Init() override;
  msboolean Connect() override;
  void Disconnect() override;
  void* GetHandle() override { return hDbc; }
  void* GetEnvHandle() const { return hEnv; }

  msboolean SetReadOlnyConn();
  virtual void SetIsolation(eConnIsolation level);

  msint16 StrCmtCtl() override;
  msint16 EndCmtCtl() override;
  msint16 Commit() override;
  msint16 Rollback() override;

  msint64 PushError(tStatement* stmt, const char* Routine, const char* Query, msint rc,
                    msboolean log, velmorix::tString* params) override;
  msint64 GetError(tStatement* stmt) override;
  msboolean GetMessage(char* msg, tStatement* stmt, msint rc) override;

  msboolean InitialCheckUp(velmorix::tString& sCheckupInfo) override;
  virtual msboolean ODBCDriverSupport(velmorix::tString sDrvName);
  velmorix::tString GetConnStrInfo() override;
  msboolean GetDBAddr(velmorix::tString& sDBAddr) override;
  msint16 GetODBCInfo(msint16 nParamId, velmorix::tString& sInfo) override;
  void GetDrivers(velmorix::tString& ret) override;
  msboolean ODBCGetDriverName(velmorix::tString& sDrvName) { return sDrvName.Len() > 0; }

  // ---- the session outline (odbcsession.cpp) -------------------------------
  // The connect sequence of a driver whose sessions have an id, in this
  // order: BeforeSessionConnect, Init, the ODBC connect, AfterOdbcConnect,
  // the isolation level, the lock-wait time-out when the dialect sets it
  // early, PrepareSession, the session id (the dialect's query; a missing one
  // is logged with the dialect's line and fails the connect), AfterSessionId,
  // the time-out when set late, SessionIdRead. False at the first step that
  // fails, the ODBC connection closed again when it was open.
  msboolean ConnectSession();
  // Deletes the session's rows of the parameter table (a writing connection
  // with an id only).
  void EndSession();
  // Steps a driver may add to the sequence; the defaults do nothing. The
  // boolean ones answer false to fail the connect.
  virtual void BeforeSessionConnect() {}
  virtual msboolean AfterOdbcConnect(const char* routine) { return true; }
  virtual msboolean PrepareSession(const char* routine) { return true; }
  // Set-up that follows the session id (a database that reads its session
  // facts in that order).
  virtual msboolean AfterSessionId(const char* routine) { return true; }
  virtual void SessionIdRead() {}
  // The parameter table of the system (the dialect's control-table suffix).
  msboolean CreateZIXParam() override;
  // Stores a parameter of the session (false without a session id).
  msboolean SetParam(velmorix::tString& name, velmorix::tString& value) override;
  // The session's parameters, so that an idle release can set them again
  // after the reconnect (false without a session id).
  msboolean GetParamList(tStringList& list) override;
  void DbConnId(velmorix::tString& id) override { id = ApplicationId; }
  // The routine label of the driver's shared outlines: "<class>::<name>".
  velmorix::tString Routine(const char* name) const;
  // Runs one statement on a fresh statement of the driver.
  msboolean Exec(const char* query, const char* routine, msboolean log = true);
  // Runs the trivial query count times (routine "<class>::Ping"): the mean
  // milliseconds per statement, 0 for a count of 0 (nothing runs). Pings
  // run on one statement handle the connection keeps between them (see
  // pingStmt).
  msuint PingWith(const char* query, msuint count);
  // Runs the trivial query once: 0 when the database answered, else the
  // error code of the failure (never 0).
  msint PingOnce(const char* query);
  // Runs an internal query, with character parameters when given; true with
  // a fetched row, whose first column goes to first (when given). Without
  // first nothing is bound, as an existence test reads no value.
  msboolean QueryRow(const char* query, std::initializer_list<const char*> params, const char* routine,
                     velmorix::tString* first = nullptr);
  msboolean QueryRow(const char* query, const char* routine, velmorix::tString* first = nullptr) {
    return QueryRow(query, {}, routine, first);
  }
  // The id of this session (decimal, or a text where the dialect says so);
  // empty while unconnected or without ids.
  velmorix::tString ApplicationId;

  // The connection text Connect hands to the driver (never logged).
  // False, with the error recorded, when a client-supplied part is refused.
  msboolean BuildConnectText(velmorix::tString& text);

  SQLHENV hEnv;
  SQLHDBC hDbc;
  msint rc;
  velmorix::tString sODBCDBName;
  velmorix::tString sODBCSrvName;
  velmorix::tString sODBCDRvName;
  char sOdbcDLLName[256];

 private:
  // Reads diagnostic record n; result of the retrieval.
  SQLRETURN ReadDiag(tStatement* stmt, SQLSMALLINT n, bool forPush, SQLCHAR* state,
                     SQLINTEGER* native, SQLCHAR* msg, SQLSMALLINT* msglen);
  // The pings' statement: making and freeing a handle for every ping costs
  // the driver more than the query itself. It is not counted as an open
  // statement (an idle release still gives the connection back), its
  // result ends with each ping (a connection that serves one result at a
  // time stays free), a failed ping frees its handle, and Disconnect drops
  // it before the connection closes, so a connection made again makes a new
  // one.
  std::unique_ptr<tStatement> pingStmt;
  msboolean PingRun(const char* query, const char* routine);
  SQLRETURN SetConnAttr(SQLINTEGER attr, SQLULEN value);
  SQLRETURN EndTran(SQLSMALLINT kind);
  void FreeHandles();
  msint16 SetAutoCommit(bool on, const char* routine);
  msint16 EndWork(SQLSMALLINT kind, const char* routine);
};

// Marks a statement as the connection's running statement while it lives.
// Inline: every execution makes one.
class tAutoRunningStmt {
 public:
  explicit tAutoRunningStmt(tStatement* stmt) : pStmt(stmt) {
    ZIXASSERT(stmt != nullptr, "tAutoRunningStmt without statement");
    pStmt->SetRunning(true);
  }
  ~tAutoRunningStmt() { pStmt->SetRunning(false); }
  tAutoRunningStmt(const tAutoRunningStmt&) = delete;
  tAutoRunningStmt& operator=(const tAutoRunningStmt&) = delete;
  tStatement* pStmt;
};

// Checks a connection string that came from a client: keys that pick a
// driver, a file or another server may not come from there (the server's
// stored credentials could otherwise go to a target the client chose).
// Answers the first refused key in `refused`, empty when all are allowed.
msboolean OdbcClientConnStrAllowed(const char* text, const char* configuredDsn,
                                   velmorix::tString& refused);
