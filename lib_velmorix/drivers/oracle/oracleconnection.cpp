// The Oracle and Tibero session: settings, logon (environment or connection
// text), the session's ALTER SESSION settings and id, transactions, error
// records, the session facts and the session-parameter table.
#include "lib_velmorix/drivers/oracle/oracleconnection.h"

#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "lib_base/console.h"
#include "lib_base/dbsocket.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/masksecrets.h"
#include "lib_velmorix/drivers/oracle/oracledriver.h"
#include "lib_velmorix/drivers/oracle/oraclestmt.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

using velmorix::tString;

namespace {
// Held in SessionSetUp while a connection's read-only flag is lifted for its ALTER SESSION. One
// mutex serves the whole process, so connections go through that step one at a time.
std::mutex crReadOnly;

// Session ids of the connections of this process.
std::mutex gSessionsLock;
// A multiset, because the same id can be recorded more than once; an id recorded twice still
// counts as present after one removal.
std::multiset<std::string> gSessions;

// Adds or removes one entry under the lock. An empty id, which ReadSessionId leaves when no row
// came back, is ignored both ways, so add and remove stay paired.
void RecordSession(const tString& id, bool add) {
  if (id.Len() == 0) return;
  std::lock_guard<std::mutex> g(gSessionsLock);
  if (add) {
    gSessions.insert(id.Str());
  } else {
    auto it = gSessions.find(id.Str());
    // Erasing through the iterator drops a single entry; erasing by key would drop every
    // connection's entry for that id.
    if (it != gSessions.end()) gSessions.erase(it);
  }
}

// Codes after which the database link is gone.
bool IsLostLink(msint code) {
  for (msint c : {3113, 3114, 3135, 1089, 1012, 1034, 28, 12514})
    if (code == c) return true;
  return false;
}

// Run at session set-up and again before logoff. It filters on the server's own session id, so it
// touches the rows of the current session alone and has to run while that session is open.
const char* const kDeleteSessionParams =
    "delete from ZIX_PARAM where PARAM_SESSION = "
    " userenv('SESSIONID')";
}  // namespace

// A null id answers false; the test comes first so that no std::string is built from a null
// pointer.
msboolean OracleSessionRecorded(const char* id) {
  std::lock_guard<std::mutex> g(gSessionsLock);
  return id && gSessions.count(id) > 0;
}

tDBConnection* NewOracleConnection(const char* database, const char* env, const char* user,
                                   const char* psw) {
  return new tOracleConnection(database, env, user, psw,
                               ReadDB(kUseSysTables, database, env));
}

// Reads the settings and creates the OCI client, but does not log on; that waits for Connect. With
// OracleODBC on, pOraOCI stays null, which is why the methods test bOracleODBC or the pointer
// before using it.
tOracleConnection::tOracleConnection(const char* database, const char* env, const char* user,
                                     const char* psw, msboolean useSysTables)
    : tODBCConnection(database, env, user, psw, nullptr) {
  bOraUseSystables = useSysTables;
  // The owner prefix carries its dot, ready to stand before an object name: user "scott" gives
  // "SCOTT.".
  sOraOwner = user;
  sOraOwner << ".";
  sOraOwner.Upper();
  bViewEnabled = ReadIni(kViewEnabled);
  // DefaultStringType reads bUseRTrim and bUnicodeCharFields, so both must have their values by
  // this point. The result is trimmed and put in upper case further down, whichever source it came
  // from.
  sStringType = ReadIni(kStringType, DefaultStringType());
  msboolean share = ReadIni(kOraShareOCIEnv);
  tString codepage = ReadIni(kOraCodePage);
  bOracleODBC = ReadIni(kOraOracleODBC);
  if (!bOracleODBC) {
    msboolean trace = ReadIni(kOraOCITrace);
    pOraOCI = new tOCI8(share, codepage.Str(), database, env, this, trace);
  }
  sOraMemoType = ReadIni(kOraMemoAsBlob) ? "BLOB" : "LONG RAW";
  tString comp = ReadIni(kCompression);
  if (comp.Len() > 0) iOraUseCompression = msint16(atoi(comp.Str()));
  fDBUnified = ReadIni(kDBUnified) ? eDBUnifiedEnabled : eDBUnifiedDisabled;
  sStringType.Trim();
  sStringType.Upper();
  iCheckTempInterval = msuint(atol(ReadIni(kOraCheckTempInterval).Str()));
}

// The ping statement works through the OCI client, so it goes before the client is deleted.
// Disconnect drops it too, but is called only for a live session; the reset here covers the other
// case.
tOracleConnection::~tOracleConnection() {
  if (Connected()) Disconnect();
  pingStmt.reset();
  delete pOraOCI;
  pOraOCI = nullptr;
}

const char* tOracleConnection::DefaultStringType() {
  if (bUseRTrim) return bUnicodeCharFields ? "NVARCHAR2" : "VARCHAR2";
  return bUnicodeCharFields ? "NCHAR" : "CHAR";
}

tStatement* tOracleConnection::GetNewStatement() {
  if (bOracleODBC) return new tODBCStatement(this);
  return new tOracleStmt(this);
}

msboolean tOracleConnection::Connected() {
  if (bOracleODBC) return tDBConnection::Connected();
  return pOraOCI && pOraOCI->Connected();
}

// The pointer's type depends on the mode: the OCI client object over OCI, whatever the ODBC layer
// answers otherwise. A caller must check the mode before casting.
void* tOracleConnection::GetHandle() {
  if (bOracleODBC) return tODBCConnection::GetHandle();
  return pOraOCI;
}

// Clearing bIsOracle also makes WorksThroughOCI answer false, even when the Tibero session does
// run over the OCI client.
void tOracleConnection::SetTibero() {
  bOraUseSystables = false;
  bIsOracle = false;
  bIsTibero = true;
}

void tOracleConnection::TraceMessage(const char* text, double seconds) {
  tString t;
  t.sprintf("%s (%.3f s)", text, seconds);
  TraceQuery(t.Str());
}

// Builds the logon text, logs on by ODBC or OCI, then runs SessionSetUp; true means that both the
// logon and the set-up succeeded. Modes 0 and 1 log on with the environment name and stored
// credentials, while mode 2 takes the connection text apart first.
msboolean tOracleConnection::Connect() {
  const char* routine = "tOracleConnection::Connect";
  pingStmt.reset();
  const bool threadInfo = ReadDB(kGeneralThreadInfo);
  tString client = tDBConnection::GetDBConnString();
  // Mode 2 cuts credentials and prefix out of sConnectionString, so the untouched text is kept on
  // the first call and restored on each one. Without this a reconnect would append the client's
  // text to what the last logon left.
  if (!bOwnConnStringKept) {
    sOwnConnString = sConnectionString;
    bOwnConnStringKept = true;
  }
  sConnectionString = sOwnConnString;
  tString configured = sConnectionString;
  // Client text forces mode 2 whatever mode was configured, since that is the branch that parses
  // the text. The part before the append stays in configured for the comparison below.
  if (client.Len() > 0 && !bOracleODBC) {
    iConnectionMode = 2;
    sConnectionString << client;
  }
  msboolean result = false;
  msboolean refused = false;  // by this server, before any logon
  if (bOracleODBC) {
    if (!tODBCConnection::Init()) return false;
    result = tODBCConnection::Connect();
  } else {
    if (!pOraOCI || !pOraOCI->Loaded()) {
      PushZixError(kNoDbConnection, routine, msTr("Oracle OCI not loaded!"), nullptr, true);
      return false;
    }
    if (iConnectionMode == 0 || iConnectionMode == 1) {
      if (threadInfo) msprintf("[INFO] OCI connect to ENV [%s]\n", sDbEnvironment.Str());
      result = pOraOCI->Connect(sDbEnvironment.Str(), sDbUserName.Str(), sDbUserPsw.Str());
    } else if (iConnectionMode == 2) {
      // The upper-case copy serves only to find the markers in any case; the values are cut from
      // the original, so user name and password keep theirs.
      tString up(sConnectionString);
      up.Upper();
      int uid = up.Pos("/UID=");
      int pwd = up.Pos("/PWD=");
      if (uid > 0 && pwd > 0) {
        if (pwd < uid) {
          // The user-name part would end before it starts.
          PushZixError(kCommandFailed, routine,
                       msTr("Invalid connection string: /PWD= before /UID=."), nullptr, true);
          refused = true;
        } else {
          // For "ORCL/UID=bob/PWD=xyz", uid is 4 and pwd is 12: the user is 3 characters from 9,
          // the password 3 characters from 17, and "ORCL" remains. The password runs to the end of
          // the text, so nothing may follow it.
          sDbUserName = sConnectionString.Copy(uid + 5, pwd - uid - 5);
          sDbUserPsw = sConnectionString.Copy(pwd + 5, sConnectionString.Len() - pwd - 5);
          sConnectionString = sConnectionString.Copy(0, uid);
        }
      }
      // The prefix is 11 characters long, so "READONLY=1@ORCL" becomes "ORCL" and the session is
      // marked read-only before SessionSetUp looks at the flag.
      if (!refused && strncasecmp(sConnectionString.Str(), "READONLY=1@", 11) == 0) {
        sConnectionString = sConnectionString.Copy(11, sConnectionString.Len() - 11);
        bReadOnlyConn = true;
      }
      // An empty remainder means the environment name is used. With configured text "ORCL", a
      // client's "/UID=bob/PWD=xyz" leaves "ORCL" and passes the comparison below; a client's
      // ".TEST" makes "ORCL.TEST", which is refused unless it is the environment's name.
      tString logon = sConnectionString.Len() > 0 ? sConnectionString : sDbEnvironment;
      // A client's text may not send the logon to another database than the
      // environment's own: the stored credentials would go where it chose.
      if (!refused && client.Len() > 0 && sConnectionString.Len() > 0 &&
          strcasecmp(sConnectionString.Str(), sDbEnvironment.Str()) != 0 &&
          strcasecmp(sConnectionString.Str(), configured.Str()) != 0) {
        tString t;
        t.sprintf(msTr("Connect identifier [%s] is not accepted from the client."),
                  sConnectionString.Str());
        PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
        refused = true;
      }
      if (!refused) {
        if (threadInfo) {
          // A text with a password part but no user part is the logon text whole.
          tString shown(logon);
          MaskSecrets(shown);
          msprintf("[INFO] OCI connect to URL [%s]\n", shown.Str());
        }
        result = pOraOCI->Connect(logon.Str(), sDbUserName.Str(), sDbUserPsw.Str());
      }
    }
  }
  // Keeps the logon's own outcome, because result is about to take that of the set-up and the
  // clean-up decision below needs both.
  const msboolean logon = result;
  if (result) {
    result = SessionSetUp();
    // A session without its settings is not handed out: it would answer
    // Connected() and serve requests after this refusal.
    if (!result) {
      // Calls the lower layer directly: this class's Disconnect would also delete the session
      // parameters and take an id off the record that was not yet added.
      if (bOracleODBC)
        tODBCConnection::Disconnect();
      else
        pOraOCI->Disconnect();
    }
  } else if (!refused) {
    // A refusal has already pushed its own error, and the client library holds none for it, since
    // no logon was tried.
    PushError(nullptr, routine, nullptr, 0, true, nullptr);
  }
  if (result) RecordSession(ORAApplicationId, true);
  // Refused or connected, not after a failed session set-up.
  if (!logon || result) StartCleanupIfDue();
  return result;
}

// GetVersion must come first: it recognises Tibero, which decides whether ALTER SESSION runs and
// which query reads the session id. Only a failed ALTER SESSION or read-only switch makes this
// false; a failed parameter delete or id query does not stop the logon.
msboolean tOracleConnection::SessionSetUp() {
  const char* routine = "tOracleConnection::Connect";
  GetVersion();
  // Fixes language, number and date formats so that text from the server looks the same whatever
  // the locale; with '.,' the point is the decimal sign. The text is what follows ALTER SESSION,
  // so a configured replacement must begin with SET as well.
  tString text(" SET nls_language= 'AMERICAN'");
  text << " nls_territory = 'AMERICA'"
       << " nls_currency = '$'"
       << " nls_iso_currency = 'AMERICA'"
       << " nls_numeric_characters = '.,'";
  if (DBUnifiedMode() == eDBUnifiedEnabled || ReadIni(kOraAnsiDateFormat))
    text << " nls_date_format = 'YYYYMMDD'";
  else
    text << " nls_date_format = 'DD-MON-YY'";
  text << " nls_date_language = 'AMERICAN'"
       << " nls_sort = 'BINARY'"
       << " nls_calendar = 'GREGORIAN'";
  tString settings = ReadIni(kOraAlterSession, text.Str());
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!bIsTibero) {
    tString q("ALTER SESSION ");
    q << settings;
    msboolean ok;
    {
      // The flag is down for this one statement and put back before the result is looked at, so a
      // failure cannot leave a read-only connection writable.
      std::lock_guard<std::mutex> g(crReadOnly);
      msboolean ro = bReadOnlyConn;
      bReadOnlyConn = false;
      ok = st->Execute(q.Str(), routine, true, false);
      bReadOnlyConn = ro;
    }
    st->Close();
    if (!ok) return false;
    if (bReadOnlyConn && bOracleODBC && !SetReadOlnyConn()) return false;
  }
  // Clears rows already stored under this session id, so the session starts with no parameters.
  // The result is ignored, as ZIX_PARAM may not exist; a read-only connection skips it because it
  // writes.
  if (bAcceptIsam && !bReadOnlyConn) {
    st->Execute(kDeleteSessionParams, routine, false, false);
    st->Close();
  }
  ReadSessionId(st.get());
  st->Close();
  return true;
}

// Sets ORAApplicationId to "sid,serial#,instance", for example "123,4567,1". Each query form
// yields the id in its first column.
void tOracleConnection::ReadSessionId(tStatement* st) {
  const char* q;
  if (bIsTibero)
    q = "select cast ( sid || ',' || serial# || ',' || inst_id as varchar(64) ) CODE from gv$session "
        "where sid = userenv('tid') and audsid = "
        " userenv('SESSIONID')";
  else if (ReadIni(kOraDbmsSessionId))
    q = "SELECT TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID, 1, 4), 'XXXX') || ',' || "
        "TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID, 5, 4), 'XXXX') || ',' || "
        "TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID, 9, 4), 'XXXX') CODE FROM DUAL";
  else
    q = "select sid || ',' || serial# || ',' || inst_id CODE from gv$session "
        " where sid = ( SELECT SYS_CONTEXT('USERENV','SID') FROM DUAL ) "
        " and audsid = ( SELECT SYS_CONTEXT('USERENV','SESSIONID') FROM DUAL )";
  // Emptied first, so that a reconnect whose query fails does not keep the id of the previous
  // session.
  ORAApplicationId = "";
  msboolean any = false;
  if (st->Execute(q, "tOracleConnection::Connect", true, false)) {
    while (st->Fetch()) {
      tString v = st->FieldAsString(0);
      v.Trim();
      // The first row wins; further rows are only reported.
      if (!any) {
        ORAApplicationId = v;
        any = true;
      } else {
        msprintf("[ORACLE][Thread %u] SID return more than one record : %s\n",
                 unsigned(syscall(SYS_gettid)), v.Str());
      }
    }
  }
  if (!any) {
    // A missing id is logged and the session goes on with an empty one, which RecordSession then
    // leaves out.
    tString t;
    t.sprintf(msTr("[ERROR] ORACLE - %s - Unable to get SID value.\n"), sDbEnvironment.Str());
    LogError(t.Str(), false, eSysMsgError, true);
  }
}

// Only a value above 0 is cached, so after a failed query the next call asks again. The first call
// also settles whether the server is Tibero, through the column names of v$version.
msint tOracleConnection::GetVersion() {
  if (iOraServerVersion > 0) return iOraServerVersion;
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!st->Execute("select * from v$version", "tOracleConnection::GetVersion", true, false) ||
      st->FieldCount() == 0 || !st->Fetch())
    return iOraServerVersion;
  // A first column called NAME marks Tibero's name and value rows; otherwise the first column is
  // taken as the banner text.
  if (strcasecmp(st->FieldList()[0].field_name, "NAME") != 0) {
    tString banner = st->FieldAsString(0);
    int at = banner.Pos("Release");
    // Skips "Release " (8 characters) and lets atoi stop at the first dot: "Release 19.0.0.0.0"
    // gives 19. The min keeps the pointer inside a banner that ends right after the word. A banner
    // without the word gives 1, which counts as known and is not asked for again.
    iOraServerVersion = at < 0 ? 1 : atoi(banner.Str() + std::min(at + 8, banner.Len()));
  } else {
    SetTibero();
    // The condition above has already fetched the first row, so the loop reads before it fetches;
    // a plain while would skip that row.
    do {
      tString name = st->FieldAsString(0);
      name.Trim();
      if (name == "PRODUCT_MAJOR" && st->FieldCount() > 1) {
        iOraServerVersion = atoi(st->FieldAsString(1).Str());
        break;
      }
    } while (st->Fetch());
  }
  return iOraServerVersion;
}

void tOracleConnection::Disconnect() {
  // Also after a lost link: a session made again makes its own.
  pingStmt.reset();
  if (!Connected()) return;
  // Needs the live session, both to run the statement and for userenv('SESSIONID') to name the
  // right rows, so it comes before the logoff.
  if (bAcceptIsam && !bReadOnlyConn) {
    std::unique_ptr<tStatement> st(GetNewStatement());
    st->Execute(kDeleteSessionParams, "tOracleConnection::~tOracleConnection", false, false);
    st->Close();
  }
  RecordSession(ORAApplicationId, false);
  if (bOracleODBC)
    tODBCConnection::Disconnect();
  else
    pOraOCI->Disconnect();
}

// Over OCI the code and text come from the client library, through the statement's handle if there
// is one, and rc is not used. The code is returned and kept in iLastError; a lost-link code also
// sets bSGDBConnectionError.
msint64 tOracleConnection::PushError(tStatement* stmt, const char* Routine, const char* Query,
                                     msint rc, msboolean log, tString* params) {
  if (bOracleODBC) return tODBCConnection::PushError(stmt, Routine, Query, rc, log, params);
  char msg[4096] = {0};
  msint code = pOraOCI ? pOraOCI->GetError(stmt ? stmt->GetHandle() : nullptr, msg, sizeof(msg))
                       : 0;
  if (bShowAllErrors) log = true;
  if (IsLostLink(code)) bSGDBConnectionError = true;
  sDbErrorMessage.sprintf(msTr("Error : %i - %s"), code, msg);
  iLastError = code;
  if (Routine) sDbErrorMessage << msTr(" ( From ") << Routine << " )\n";
  GetUserDetails(sDbErrorMessage);
  if (Query) sDbErrorMessage << Query;
  if (params) sDbErrorMessage << *params;
  if (stmt) stmt->GetStmtInfoStr(sDbErrorMessage);
  if (log) LogError(sDbErrorMessage.Str(), false, eSysMsgError, true);
  // The trace gets the message even when logging was not asked for.
  if (IsTraced()) TraceQuery(sDbErrorMessage.Str());
  return code;
}

// Refreshes iLastError and the message as PushError does, but over OCI neither logs nor sets the
// lost-link flag.
msint64 tOracleConnection::GetError(tStatement* stmt) {
  if (bOracleODBC) return iLastError = msint(tODBCConnection::GetError(stmt));
  char msg[4096] = {0};
  iLastError = pOraOCI ? pOraOCI->GetError(stmt ? stmt->GetHandle() : nullptr, msg, sizeof(msg))
                       : 0;
  sDbErrorMessage.sprintf(msTr("Error : %i - %s"), iLastError, msg);
  return iLastError;
}

// Starting twice is harmless, as an open transaction returns at once. Over OCI the answer is 0
// even on failure; that shows in the error record and in bInTransaction staying false.
msint16 tOracleConnection::StrCmtCtl() {
  if (bOracleODBC) return tODBCConnection::StrCmtCtl();
  if (bInTransaction) return 0;
  if (pOraOCI->StrCmtCtl())
    bInTransaction = true;
  else
    PushError(nullptr, "tOracleConnection::StrCmtCtl", nullptr, 0, true, nullptr);
  return 0;
}

msint16 tOracleConnection::EndCmtCtl() {
  if (bOracleODBC) return tODBCConnection::EndCmtCtl();
  if (!bInTransaction) return 0;
  if (pOraOCI->EndCmtCtl())
    bInTransaction = false;
  else
    PushError(nullptr, "tOracleConnection::EndCmtCtl", nullptr, 0, true, nullptr);
  return 0;
}

// Without an open transaction there is nothing to send and the answer is 0. A commit leaves
// bInTransaction set, so work continues under transaction control until EndCmtCtl; Rollback
// follows the same pattern.
msint16 tOracleConnection::Commit() {
  if (bOracleODBC) return tODBCConnection::Commit();
  if (!bInTransaction) return 0;
  if (pOraOCI->Commit()) return 0;
  PushError(nullptr, "tOracleConnection::Commit", nullptr, 0, true, nullptr);
  return -13;
}

msint16 tOracleConnection::Rollback() {
  if (bOracleODBC) return tODBCConnection::Rollback();
  if (!bInTransaction) return 0;
  if (pOraOCI->Rollback()) return 0;
  PushError(nullptr, "tOracleConnection::Rollback", nullptr, 0, true, nullptr);
  return -13;
}

// Over OCI, does nothing inside an explicit transaction: bInAutoCommit is not set here, so the
// matching AutoCommitTrans and AutoCommitEnd do not commit the caller's work early.
void tOracleConnection::AutoCommitStart() {
  if (bOracleODBC || bInTransaction) {
    if (bOracleODBC) tDBConnection::AutoCommitStart();
    return;
  }
  tDBConnection::AutoCommitStart();
  bInAutoCommit = true;
  pOraOCI->StrCmtCtl();
}

// Commits the work so far and keeps the automatic scope open for more. True means the commit call
// went through this class's OCI client; over ODBC the answer is false.
bool tOracleConnection::AutoCommitTrans() {
  if (!bInAutoCommit) return false;
  tDBConnection::AutoCommitTrans();
  if (bOracleODBC) return false;
  pOraOCI->Commit();
  return true;
}

void tOracleConnection::AutoCommitEnd() {
  if (bOracleODBC) {
    tDBConnection::AutoCommitEnd();
    return;
  }
  if (bInAutoCommit) {
    pOraOCI->Commit();
    pOraOCI->EndCmtCtl();
  }
  bInAutoCommit = false;
}

// Each pass replaces the leftmost marker and searches again from the start, which ends because the
// inserted text holds no '?'. "a = ? and b = ?" becomes "a = :1 and b = ?", then "a = :1 and b =
// :2".
void tOracleConnection::AjustBindMark(tString& query) {
  msint n = 0;
  for (int q = query.Pos('?'); q > 0; q = query.Pos('?')) {
    tString t = query.Copy(0, q);
    t << GetBindVar(n++) << query.Copy(q + 1, query.Len() - q - 1);
    query = t;
  }
}

// Builds KEY=value lines. If the server query fails, DATABASE and SERVER are missing but the UID
// and PORT lines still follow.
tString tOracleConnection::GetConnStrInfo() {
  tString s;
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (st->Execute("SELECT SYS_CONTEXT('USERENV','INSTANCE_NAME') , "
                  "SYS_CONTEXT('USERENV','SERVER_HOST')  FROM DUAL",
                  "tOracleConnection::GetConnStrInfo", true, false) &&
      st->FieldCount() >= 2 && st->Fetch()) {
    tString instance = st->FieldAsString(0), host = st->FieldAsString(1), addr;
    instance.Trim();
    host.Trim();
    s << "DATABASE=" << instance << "\n";
    tDBSocket sock;
    // Falls back to the host name as the server gave it when it cannot be resolved to an address.
    if (host.Len() == 0 || !sock.GetAddressFromName(host.Str(), addr) || addr.Len() == 0)
      addr = host;
    s << "SERVER=" << addr << "\n";
  }
  st->Close();
  if (sDbUserName.Len() > 0) s << "UID=" << sDbUserName << "\n";
  // The password stays out: this text is shown and handed on.
  s << "PORT=0\n";
  return s;
}

// ---- session parameters ------------------------------------------------------

msboolean tOracleConnection::CreateZIXParam() {
  // Names and values are limited to 50 each by the columns; PARAM_SESSION takes
  // userenv('SESSIONID') and so ties each row to its session.
  return Exec("create table ZIX_PARAM(PARAM_NAME VarChar2(50) not null,PARAM_SESSION int not "
              "null, PARAM_VALUE VarChar2(50) not null)",
              "tOracleConnection::CreateZIXParam");
}

// Removes rows of sessions that have ended: audsid in gv$session is the same number SetParam
// stores from userenv('SESSIONID'). Answers the number of rows deleted, or iLastError when the
// statement fails.
msint tOracleConnection::CleanZixParam() {
  tString q("delete from ");
  q << GetOwner()
    << "ZIX_PARAM where param_session > 0 AND param_session not in ( select audsid from "
       "gv$session )";
  q.Upper();
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!st->Execute(q.Str(), "tOracleConnection::CleanZixParam", true, false)) return iLastError;
  return st->GetAffectedRows();
}

// Looks for the name in this session's rows, then updates or inserts. A failed lookup counts as
// not found and leads to the insert.
msboolean tOracleConnection::SetParam(tString& name, tString& value) {
  const char* routine = "tOracleConnection::SetParam";
  std::unique_ptr<tStatement> st(GetNewStatement());
  tAutoArray<tBindParam> key;
  key.Add(new tBindParam('C', name.Str(), name.Len()));
  tString q("SELECT PARAM_VALUE FROM ZIX_PARAM WHERE PARAM_NAME = ");
  q << GetBindVar(0) << " AND PARAM_SESSION = userenv('SESSIONID')";
  msboolean found = st->ExecuteWithParams(q.Str(), key, routine) && st->Fetch();
  // The same statement object runs the second command, so the lookup's cursor is closed first.
  st->Close();
  tAutoArray<tBindParam> p;
  if (found) {
    // Parameters are bound by position, so the order follows the SQL text: value before name for
    // the UPDATE, name before value for the INSERT below.
    p.Add(new tBindParam('C', value.Str(), value.Len()));
    p.Add(new tBindParam('C', name.Str(), name.Len()));
    q = "UPDATE ZIX_PARAM SET PARAM_VALUE = ";
    // The markers are appended in separate statements because the class has a single cBindVar
    // buffer for marker text.
    q << GetBindVar(0) << " WHERE PARAM_NAME = ";
    q << GetBindVar(1) << " AND PARAM_SESSION = userenv('SESSIONID')";
  } else {
    p.Add(new tBindParam('C', name.Str(), name.Len()));
    p.Add(new tBindParam('C', value.Str(), value.Len()));
    q = "INSERT INTO ZIX_PARAM (PARAM_NAME, PARAM_VALUE, PARAM_SESSION) VALUES (";
    q << GetBindVar(0) << ", ";
    q << GetBindVar(1) << ", userenv('SESSIONID'))";
  }
  return st->ExecuteWithParams(q.Str(), p, routine);
}

// Appends "NAME=value" entries without clearing the list. False means the query failed; a session
// with no parameters answers true and adds nothing.
msboolean tOracleConnection::GetParamList(tStringList& list) {
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!st->Execute("SELECT PARAM_NAME,PARAM_VALUE FROM ZIX_PARAM "
                   "WHERE PARAM_SESSION = userenv('SESSIONID')",
                   "tOracleConnection::GetParamList", true, false))
    return false;
  while (st->FieldCount() >= 2 && st->Fetch()) {
    tString n = st->FieldAsString(0), v = st->FieldAsString(1);
    n.Trim();
    v.Trim();
    tString e(n);
    e << "=" << v;
    list.AddString(e.Str());
  }
  return true;
}
