/*
 * Runs one database connection over ODBC, from the environment and connection handles to
 * transactions, diagnostics and driver facts. Init loads the library and allocates the handles,
 * Connect needs them and logs in either by data source name or by a full connection text, and
 * FreeHandles disconnects before it gives them back. Driver calls go through function pointers,
 * with ODBC_30_Supported choosing between the newer handle calls and the older ones. rc keeps the
 * result of many of these calls, and bInTransaction mirrors whether autocommit is off. Failures
 * end in PushError, which turns the driver's diagnostic records into the last error, its state and
 * a log text.
 */
#include "lib_velmorix/odbc/odbcconnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

using velmorix::tString;

namespace {

bool StrStartsNoCase(const char* s, const char* prefix) {
  return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// Asks for one byte less than the buffer holds, so a cut name still ends in a NUL. The answer is
// empty when the system gives no name.
tString ComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return tString();
  return tString(buf);
}

// Value of one ODBC information type, "" when the driver gives none.
bool GetInfoText(SQLHDBC hdbc, SQLUSMALLINT type, tString& out) {
  // The driver is told 256 bytes, less than the buffer has. out keeps its old content when the
  // answer is false, also for an empty text.
  char buf[260] = {};
  SQLSMALLINT len = 0;
  if (!_SQLGetInfo || !hdbc) return false;
  SQLRETURN r = _SQLGetInfo(hdbc, type, buf, 256, &len);
  if (r == SQL_ERROR || len <= 0) return false;
  out = buf;
  return true;
}

// Keys a client's connection string may not carry: they pick the driver, a
// file or the server the connection goes to.
const char* const kTargetKeys[] = {"DRIVER",   "FILEDSN",  "SAVEFILE", "SERVER", "SERVERNAME",
                                   "HOST",     "HOSTNAME", "PORT",     "ADDRESS", "ADDR",
                                   "NETWORK",  "SOCKET",   "PROTOCOL", "SSLMODE", "ODBCINI"};

}  // namespace

// Goes through the text key by key and stops at the first one that is not accepted, which it
// leaves in refused, in upper case. For "UID=x;PWD={a;b};Server=h" the keys are UID, PWD and
// SERVER: the braces keep "a;b" in one value, and SERVER is refused. A null or empty text is
// accepted.
msboolean OdbcClientConnStrAllowed(const char* text, const char* configuredDsn,
                                   tString& refused) {
  refused = "";
  const char* p = text ? text : "";
  while (*p) {
    while (*p == ';' || std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    const char* k = p;
    while (*p && *p != '=' && *p != ';') ++p;
    // A key without '=' is still compared below, with an empty value.
    tString key(k, int(p - k) + 1);
    key.Trim();
    key.Upper();
    tString value;
    if (*p == '=') {
      ++p;
      while (*p == ' ') ++p;
      if (*p == '{') {
        // Braced value: ends at a '}' not doubled.
        ++p;
        // Doubled closing braces stand for one, so "{a}}b}" gives the value "a}b". A ';' inside
        // the braces does not end the value.
        for (; *p; ++p) {
          if (*p == '}') {
            if (p[1] == '}') {
              value << '}';
              ++p;
              continue;
            }
            ++p;
            break;
          }
          value << *p;
        }
        while (*p && *p != ';') ++p;
      } else {
        const char* v = p;
        while (*p && *p != ';') ++p;
        value = tString(v, int(p - v) + 1);
        value.Trim();
      }
    }
    for (const char* t : kTargetKeys) {
      if (key == t) {
        refused = key;
        return false;
      }
    }
    // The client may repeat the configured data source name, in any case, but not pick another.
    // With no configured name every DSN key is refused.
    if (key == "DSN" && (!configuredDsn || strcasecmp(value.Str(), configuredDsn) != 0)) {
      refused = key;
      return false;
    }
  }
  return true;
}

// No driver call is made here; the handles stay null until Init.
tODBCConnection::tODBCConnection(const char* db, const char* env, const char* user_name,
                                 const char* psw, tDBConnection* origin)
    : tDBConnection(db, env, user_name, psw, origin), hEnv(nullptr), hDbc(nullptr), rc(0) {
  std::memset(sOdbcDLLName, 0, sizeof sOdbcDLLName);
}

tODBCConnection::~tODBCConnection() {
  FreeHandles();
  // Comes after the handles are freed, because freeing them still calls into the driver.
  if (_SQLMySQLUnixThreadEnd) _SQLMySQLUnixThreadEnd();
}

// Leaves both handles null, so a second call does nothing more. Used by the destructor and by an
// Init that finds handles of an earlier one.
void tODBCConnection::FreeHandles() {
  Disconnect();
  if (ODBC_FuncLoaded) {
    if (ODBC_30_Supported) {
      // The connection handle belongs to the environment and has to go first.
      if (hDbc) _SQLFreeHandle(SQL_HANDLE_DBC, hDbc);
      if (hEnv) _SQLFreeHandle(SQL_HANDLE_ENV, hEnv);
    } else {
      if (hDbc) _SQLFreeConnect(hDbc);
      if (hEnv) _SQLFreeEnv(hEnv);
    }
  }
  hDbc = nullptr;
  hEnv = nullptr;
}

// Needs an allocated hDbc and returns the driver's result without reporting it; that is up to the
// caller.
SQLRETURN tODBCConnection::SetConnAttr(SQLINTEGER attr, SQLULEN value) {
  if (ODBC_30_Supported)
    return _SQLSetConnectAttr(hDbc, attr, reinterpret_cast<SQLPOINTER>(value), SQL_IS_INTEGER);
  return _SQLSetConnectOption(hDbc, SQLUSMALLINT(attr), value);
}

msboolean tODBCConnection::Init() {
  OpenOdbc(sDbDatabase.Str(), sDbEnvironment);
  if (!ODBC_FuncLoaded) return false;
  // A repeated Init replaces the handles of the earlier one.
  if (hDbc || hEnv) FreeHandles();
  SQLRETURN r;
  if (ODBC_30_Supported) {
    // Pooling is a setting of the whole process, made on the null environment, and it has to be in
    // place before the environment that should use it is allocated.
    if (ODBC_ConnectionPooling)
      _SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                     reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_HENV), SQL_IS_UINTEGER);
    r = _SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &hEnv);
  } else {
    r = _SQLAllocEnv(&hEnv);
  }
  rc = r;
  if (r == SQL_ERROR) {
    hEnv = nullptr;
    return false;
  }
  if (ODBC_30_Supported) {
    // The driver manager wants to know the ODBC version before it allocates a connection handle
    // from this environment.
    rc = _SQLSetEnvAttr(hEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                        SQL_IS_INTEGER);
    rc = _SQLAllocHandle(SQL_HANDLE_DBC, hEnv, &hDbc);
  } else {
    rc = _SQLAllocConnect(hEnv, &hDbc);
  }
  // The environment handle stays allocated after this failure; the next Init or the destructor
  // frees it.
  if (rc == SQL_ERROR) {
    hDbc = nullptr;
    return false;
  }
  // The cursor choice has to be made before connecting. Neither this result nor the one for
  // autocommit makes Init fail; rc ends up with the latter.
  if (Dialect().odbcDriverCursors) rc = SetConnAttr(SQL_ATTR_ODBC_CURSORS, SQL_CUR_USE_DRIVER);
  rc = SetConnAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  return true;
}

// Puts together the text for SQLDriverConnect and brings user, password and owner in line with it.
// In mode 1, with data source SALES and the configured text "Timeout=5", it gives
// "DSN=SALES;Timeout=5;" followed by the UID and PWD parts that are not empty. On false the mode
// and the login are unchanged.
msboolean tODBCConnection::BuildConnectText(tString& text) {
  text = "";
  tString conn = sConnectionString;
  msint mode = iConnectionMode;
  tString session = GetDBConnString();
  if (session.Len() > 0) {
    tString refused;
    if (!OdbcClientConnStrAllowed(session.Str(), sDbEnvironment.Str(), refused)) {
      tString msg;
      msg.sprintf(msTr("Connection string key [%s] is not accepted from the client."),
                  refused.Str());
      PushZixError(kCommandFailed, "tODBCConnection::Connect", msg.Str(), nullptr, true);
      return false;
    }
    // A text from the session makes this a full connection string, so the DSN part is not put in
    // front below. The session's keys follow the configured ones.
    mode = 2;
    if (conn.Len() > 0 && conn[conn.Len() - 1] != ';') conn << ";";
    conn << session;
  }
  if (mode == 1) text << "DSN=" << sDbEnvironment << ";";
  if (conn.Len() > 0) text << conn;
  if (text.Len() > 0 && text[text.Len() - 1] != ';') text << ";";

  // The keys are searched in an upper-case copy, but the values are cut from the original at the
  // same positions and so keep their case.
  tString up(text);
  up.Upper();
  int uid = up.Pos(";UID=");
  int pwd = up.Pos(";PWD=");
  // Both keys must be in the text for its login to count. If one is missing, the connection's own
  // user and password are added.
  if (uid <= 0 || pwd <= 0) {
    if (sDbUserName.Len() > 0) text << "UID=" << sDbUserName << ";";
    if (sDbUserPsw.Len() > 0) text << "PWD=" << sDbUserPsw << ";";
  } else {
    // Each value runs to the next ';' (either order of the two keys).
    auto valueAt = [&](int pos) {
      // The 5 steps over ";UID=" or ";PWD=". In "DSN=X;UID=joe;PWD=pw;" the user key is found at
      // 5, so its value runs from 10 up to the ';' at 13.
      int start = pos + 5;
      int end = text.Pos(';', start);
      if (end < 0) end = text.Len();
      return text.Copy(start, end - start);
    };
    // The login in the text replaces the stored one, so that the owner set below belongs to the
    // user who really connects.
    sDbUserName = valueAt(uid);
    sDbUserPsw = valueAt(pwd);
  }
  SetOwner(sDbUserName.Str());
  if (bReadOnlyConn && Dialect().readOnlyKeyDropped) {
    // The upper-case copy is made again in each round, since a removal shifts everything behind
    // it. The 10 is the length of "READONLY=1".
    for (;;) {
      tString u(text);
      u.Upper();
      int at = u.Pos("READONLY=1");
      if (at < 0) break;
      text.Remove(at, 10);
    }
  }
  iConnectionMode = mode;
  return true;
}

// Needs a successful Init. Mode 0 without a session text logs in by data source name; every other
// case goes through BuildConnectText. The driver facts at the end are read only once the login has
// worked, and a fact the driver does not give does not fail the connection.
msboolean tODBCConnection::Connect() {
  if (!ODBC_FuncLoaded || !hDbc) return false;
  SQLRETURN r;
  tString session = GetDBConnString();
  if (iConnectionMode == 0 && session.Len() == 0) {
    SetOwner(sDbUserName.Str());
    r = _SQLConnect(hDbc, (SQLCHAR*)sDbEnvironment.Str(), SQL_NTS, (SQLCHAR*)sDbUserName.Str(),
                    SQL_NTS, (SQLCHAR*)sDbUserPsw.Str(), SQL_NTS);
  } else {
    tString text;
    if (!BuildConnectText(text)) {
      bIsConnected = false;
      return false;
    }
    if (!_SQLDriverConnect) {
      PushZixError(kCommandFailed, "tODBCConnection::Connect",
                   msTr("The ODBC library offers no SQLDriverConnect."), nullptr, true);
      bIsConnected = false;
      return false;
    }
    SQLCHAR out[2048];
    // SQL_DRIVER_NOPROMPT makes an incomplete text fail instead of opening a dialog.
    r = _SQLDriverConnect(hDbc, nullptr, (SQLCHAR*)text.Str(), SQLSMALLINT(text.Len()), out,
                          sizeof out, nullptr, SQL_DRIVER_NOPROMPT);
    // The text holds the password: wipe our copy.
    if (text.Len() > 0) std::memset(text.Str(), 0, size_t(text.Len()));
    // The driver can hand back the completed text, password included.
    std::memset(out, 0, sizeof out);
  }
  rc = r;
  if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
    PushError(nullptr, "tODBCConnection::Connect", nullptr, r, true, nullptr);
    bIsConnected = false;
    return false;
  }
  bIsConnected = true;
  std::memset(sOdbcDLLName, 0, sizeof sOdbcDLLName);
  SQLSMALLINT len = 0;
  _SQLGetInfo(hDbc, SQL_DRIVER_NAME, sOdbcDLLName, 256, &len);
  sOdbcDLLName[255] = '\0';
  tString v;
  // Reads the leading number of the version text and stops at the second point: "10.05.0012" gives
  // 10.05.
  if (GetInfoText(hDbc, SQL_DBMS_VER, v)) SetDbVersion(std::strtod(v.Str(), nullptr));
  if (GetInfoText(hDbc, SQL_DATABASE_NAME, v)) sODBCDBName << v;
  if (GetInfoText(hDbc, SQL_SERVER_NAME, v)) {
    sODBCSrvName << v;
    // Some drivers add words behind the name; "db1 via TCP/IP" is cut to "db1".
    int blank = sODBCSrvName.Pos(' ');
    if (blank > 0) sODBCSrvName = sODBCSrvName.Copy(0, blank);
    // "localhost" would name a different machine for each reader, so this machine's name takes its
    // place when it is known.
    if (strcasecmp(sODBCSrvName.Str(), "localhost") == 0) {
      tString host = ComputerName();
      if (host.Len() > 0) sODBCSrvName = host;
    }
  }
  return bIsConnected;
}

// The older call takes the environment too, but as hDbc is given, the effect is limited to this
// connection.
SQLRETURN tODBCConnection::EndTran(SQLSMALLINT kind) {
  if (ODBC_30_Supported) return _SQLEndTran(SQL_HANDLE_DBC, hDbc, kind);
  return _SQLTransact(hEnv, hDbc, SQLUSMALLINT(kind));
}

void tODBCConnection::Disconnect() {
  // A statement has to be gone before its connection is closed, so this comes before the early
  // return and before the driver call.
  pingStmt.reset();
  if (!bIsConnected || !hDbc) return;
  SQLRETURN r = _SQLDisconnect(hDbc);
  // A driver refuses to disconnect while a transaction is open, so open work is rolled back and
  // the call made once more. If that fails too, both flags keep their values.
  if (r == SQL_ERROR) {
    EndTran(SQL_ROLLBACK);
    r = _SQLDisconnect(hDbc);
  }
  rc = r;
  if (r != SQL_ERROR) {
    bIsConnected = false;
    bInTransaction = false;
  }
}

// A refusal is logged and answered with false; the connection itself stays open.
msboolean tODBCConnection::SetReadOlnyConn() {
  if (!hDbc) return false;
  SQLRETURN r = _SQLSetConnectAttr(hDbc, SQL_ATTR_ACCESS_MODE,
                                   reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY),
                                   SQL_IS_UINTEGER);
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) return true;
  tString t;
  t.sprintf(msTr("[ERROR] %s - %s - Unable to set connection to read-only mode.\n"),
            sDbDatabase.Str(), sDbEnvironment.Str());
  DbLogError(eDbLogError, t.Str());
  return false;
}

// An unlisted level sets rc to 0 and changes nothing.
void tODBCConnection::SetIsolation(eConnIsolation level) {
  rc = 0;
  SQLULEN v = 0;
  switch (level) {
    case aIsolationReadUncommitted: v = SQL_TXN_READ_UNCOMMITTED; break;
    case aIsolationReadCommitted: v = SQL_TXN_READ_COMMITTED; break;
    case aIsolationRepeatableRead: v = SQL_TXN_REPEATABLE_READ; break;
    case aIsolationSerializable: v = SQL_TXN_SERIALIZABLE; break;
    default: return;
  }
  if (!hDbc) return;
  rc = SetConnAttr(SQL_ATTR_TXN_ISOLATION, v);
  // A success with information is not 0 either, so the driver's remark, such as a substituted
  // level, is passed on as well.
  if (rc != 0)
    PushError(nullptr, "tODBCConnection::SetIsolation",
              ODBC_30_Supported ? "_SQLSetConnectAttr" : "_SQLSetConnectOption", rc, true, nullptr);
}

msint16 tODBCConnection::SetAutoCommit(bool on, const char* routine) {
  // bInTransaction is true while autocommit is off, so the two are equal only when a change is
  // needed: on with a transaction open, or off with none.
  if (bInTransaction != on) return 0;  // already where asked
  rc = SetConnAttr(SQL_ATTR_AUTOCOMMIT, on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
  // The flag follows the driver and changes only when the call worked. The return value is 0
  // either way; a failure shows in rc and in the pushed error.
  if (rc == SQL_ERROR)
    PushError(nullptr, routine, nullptr, SQL_ERROR, true, nullptr);
  else
    bInTransaction = !on;
  return 0;
}

msint16 tODBCConnection::EndWork(SQLSMALLINT kind, const char* routine) {
  // Outside a transaction there is nothing to end, and that counts as success. Otherwise the flag
  // stays set afterwards: autocommit is still off, so the next statement begins new work until
  // EndCmtCtl.
  if (!bInTransaction) return 0;
  rc = EndTran(kind);
  if (rc == SQL_ERROR) {
    PushError(nullptr, routine, nullptr, SQL_ERROR, true, nullptr);
    return -13;
  }
  return 0;
}

msint16 tODBCConnection::StrCmtCtl() { return SetAutoCommit(false, "tODBCConnection::StrCmtCtl"); }
msint16 tODBCConnection::EndCmtCtl() { return SetAutoCommit(true, "tODBCConnection::EndCmtCtl"); }
msint16 tODBCConnection::Commit() { return EndWork(SQL_COMMIT, "tODBCConnection::Commit"); }
msint16 tODBCConnection::Rollback() { return EndWork(SQL_ROLLBACK, "tODBCConnection::Rollback"); }

// Reads diagnostic record n, counted from 1, trying the statement, then the connection, then the
// environment. state needs 6 bytes and msg 512; both start out empty so that a failed read leaves
// no old text.
SQLRETURN tODBCConnection::ReadDiag(tStatement* stmt, SQLSMALLINT n, bool forPush, SQLCHAR* state,
                                    SQLINTEGER* native, SQLCHAR* msg, SQLSMALLINT* msglen) {
  state[0] = 0;
  msg[0] = 0;
  *native = 0;
  *msglen = 0;
  SQLHANDLE hstmt = stmt ? SQLHANDLE(stmt->GetHandle()) : nullptr;
  if (ODBC_30_Supported) {
    // For PushError, "no more records" on a handle ends the search, so records of different
    // handles do not mix in one report. A single read goes on to the next handle instead.
    auto good = [&](SQLRETURN r) { return r == SQL_SUCCESS || (forPush && r == SQL_NO_DATA); };
    SQLRETURN r = SQL_ERROR;
    if (hstmt) {
      r = _SQLGetDiagRec(SQL_HANDLE_STMT, hstmt, n, state, native, msg, 512, msglen);
      if (good(r)) return r;
    }
    if (hDbc) {
      r = _SQLGetDiagRec(SQL_HANDLE_DBC, hDbc, n, state, native, msg, 512, msglen);
      if (good(r)) return r;
    }
    if (hEnv) r = _SQLGetDiagRec(SQL_HANDLE_ENV, hEnv, n, state, native, msg, 512, msglen);
    return r;
  }
  // The older call has no record number: each call takes the next record, so n is not passed on.
  return _SQLError(hEnv, hDbc, hstmt, state, native, msg, 511, msglen);
}

// Reads the records of the failed call, classes each one, and leaves the result in
// sDbErrorMessage, sDBSQLState and iLastError. arc is that call's return code and decides how
// unclassed records count. It must run before another call on the same handle, which would drop
// the records. The answer is the last error code, or 0 when the records could not be read.
msint64 tODBCConnection::PushError(tStatement* stmt, const char* Routine, const char* Query,
                                   msint arc, msboolean log, tString* params) {
  if (bShowAllErrors) log = true;
  SQLINTEGER isamError = 0;
  // Read apart from the records and kept for the end of the message. Any answer but plain success
  // counts as no such error.
  if (Dialect().isamErrorInDiag && stmt && ODBC_30_Supported && _SQLGetDiagField &&
      stmt->GetHandle()) {
    if (_SQLGetDiagField(SQL_HANDLE_STMT, stmt->GetHandle(), 1, 13, &isamError, SQL_IS_INTEGER,
                         nullptr) != SQL_SUCCESS)
      isamError = 0;
  }
  sDbErrorMessage = "";
  if (stmt) stmt->SetSQLState("");

  bool anyEntry = false, isError = false, recovery = false;
  SQLINTEGER lastNative = 0;
  bool anyRead = false;
  SQLRETURN r = SQL_SUCCESS;
  // A bound on the records read: a driver that never answers "no more" cannot loop us.
  for (SQLSMALLINT n = 1; n <= 256; ++n) {
    SQLCHAR state[6];
    SQLCHAR msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    r = ReadDiag(stmt, n, true, state, &native, msg, &len);
    if (r == SQL_NO_DATA) break;
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
      recovery = true;
      break;
    }
    state[5] = 0;
    msg[511] = 0;
    anyRead = true;
    lastNative = native;
    const char* st = reinterpret_cast<const char*>(state);
    if (bShowAllErrors)
      msprintf(msTr("[WARN] SQLError %d RC %d State %s Message %s\n"), int(r), int(arc), st,
               reinterpret_cast<const char*>(msg));
    // The statement keeps the first state that is not empty; later records do not change it.
    if (stmt && st[0] && !stmt->HasSQLState()) stmt->SetSQLState(st);

    // The order decides. A code the dialect calls a warning wins even over a state of class 08.
    // Then 01000 is a warning, 08 a lost connection, and the dialect's own list of losses follows.
    // What is left depends on arc: state 23000 is an error after SQL_ERROR, but a warning after
    // SQL_SUCCESS_WITH_INFO.
    enum { kWarning, kError, kLost } kind;
    const eDiagClass own = Dialect().diagClass(native, st);
    if (own == eDiagWarning)
      kind = kWarning;
    else if (strcasecmp(st, "01000") == 0)
      kind = kWarning;
    else if (StrStartsNoCase(st, "08"))
      kind = kLost;
    else if (own == eDiagLost)
      kind = kLost;
    else
      kind = arc == SQL_SUCCESS_WITH_INFO ? kWarning : kError;
    if (kind == kLost) bSGDBConnectionError = true;
    if (kind != kWarning) isError = true;

    if (kind != kWarning || bDBWarnings) {
      tString entry;
      entry.sprintf(kind == kWarning ? msTr("Warning : %i (%s) (RC=%i) - ")
                                     : msTr("Error : %i (%s) (RC=%i) - "),
                    int(native), st, int(arc));
      // The first entry sets code and state, and later ones add only their text. A native code of
      // 0 would read as no error, so -19 stands in for it and the state is left empty.
      if (!anyEntry) {
        if (native != 0) {
          sDBSQLState = st;
          iLastError = native;
        } else {
          sDBSQLState = "";
          iLastError = -19;
        }
      }
      anyEntry = true;
      sDbErrorMessage << entry << reinterpret_cast<const char*>(msg) << "\n";
    }
    if (r == SQL_SUCCESS_WITH_INFO) break;
  }

  auto addContext = [&]() {
    if (Routine) sDbErrorMessage << " ( From " << Routine << " )\n";
    GetUserDetails(sDbErrorMessage);
    if (Query) sDbErrorMessage << Query;
    if (params) sDbErrorMessage << *params;
    if (stmt) stmt->GetStmtInfoStr(sDbErrorMessage);
  };

  // Failing to read the diagnostics replaces the entries gathered so far with one text, which is
  // logged even when log is false.
  if (recovery) {
    sDbErrorMessage.sprintf(msTr("Recovery Error Code %i (RC=%i)"), int(r), int(arc));
    addContext();
    DbLogError(eDbLogError, sDbErrorMessage.Str());
    if (IsTraced()) TraceQuery(sDbErrorMessage.Str());
    return 0;
  }
  // A failed call may leave no entry, for instance when its records were all warnings and those
  // are switched off. The code then comes from the last record read, or is -19.
  if (arc != SQL_SUCCESS_WITH_INFO && !anyEntry) {
    iLastError = (anyRead && lastNative != 0) ? lastNative : -19;
    sDBSQLState = "";
  }
  if (isamError != 0) {
    tString t;
    t.sprintf("[ISAM Error %d]", int(isamError));
    sDbErrorMessage << t;
  }
  bool reportIsError = isError || arc != SQL_SUCCESS_WITH_INFO;
  // Pure warnings end here when they are switched off, with nothing logged.
  if (!reportIsError && !bDBWarnings) return iLastError;
  addContext();
  if (log) DbLogError(eDbLogError, sDbErrorMessage.Str());
  if (IsTraced()) TraceQuery(sDbErrorMessage.Str());
  // The call did succeed, so once logged its text is not left behind as an error.
  if (arc == SQL_SUCCESS_WITH_INFO) sDbErrorMessage = "";
  return iLastError;
}

// Reads just the first record, without logging or context. The answer is the native code, so 0
// stands both for a record without one and for a failed read; iLastError is -19 in the first case
// and unchanged in the second.
msint64 tODBCConnection::GetError(tStatement* stmt) {
  SQLCHAR state[6];
  SQLCHAR msg[512];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLRETURN r = ReadDiag(stmt, 1, false, state, &native, msg, &len);
  if (r != SQL_SUCCESS) {
    sDbErrorMessage.sprintf(msTr("Recovery Error Code %i (RC=%i)"), int(r), int(rc));
    return 0;
  }
  state[5] = 0;
  msg[511] = 0;
  sDbErrorMessage.sprintf(msTr("Error : %i (%s) - "), int(native),
                          reinterpret_cast<const char*>(state));
  sDbErrorMessage << reinterpret_cast<const char*>(msg);
  if (native != 0) {
    iLastError = native;
    sDBSQLState = reinterpret_cast<const char*>(state);
  } else {
    iLastError = -19;
    sDBSQLState = "";
  }
  return native;
}

// msg must have room for 512 bytes whatever size is passed, as the last argument is not used.
msboolean tODBCConnection::GetMessage(char* msg, tStatement* stmt, msint) {
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  msg[0] = 0;
  SQLRETURN r = ReadDiag(stmt, 1, false, state, &native, reinterpret_cast<SQLCHAR*>(msg), &len);
  if (r != SQL_SUCCESS) msg[0] = 0;
  msg[511] = 0;
  return msg[0] != 0;
}

// Takes a 'w' right before the first point as the mark of a wide-character driver:
// "libmyodbc8w.so" answers false, "libmyodbc8a.so" true. The check-up only prints a warning for
// it.
msboolean tODBCConnection::ODBCDriverSupport(tString sDrvName) {
  if (!Dialect().wideOdbcDriverWarned) return true;
  tString low(sDrvName);
  low.Lower();
  int dot = low.Pos('.');
  if (dot > 0 && low[dot - 1] == 'w') return false;
  return true;
}

// Adds its report to sCheckupInfo and then lets the base class go on with the same text. A fact
// the driver does not answer is left out, line and all.
msboolean tODBCConnection::InitialCheckUp(tString& sCheckupInfo) {
  if (!bIsConnected) {
    const char* t = msTr("[tODBCConnection::InitialCheckUp] ERROR - DATABASE NOT CONNECTED\n");
    msprintf("[ERROR] %s", t);
    sCheckupInfo << t;
    return false;
  }
  sCheckupInfo << "--------------- ODBC Connection Check-Up ------------------\n";
  sCheckupInfo << "ODBC Mapped Functions .....: " << (ODBC_30_Supported ? "3.0" : "1.0") << "\n";
  struct {
    SQLUSMALLINT type;
    const char* label;
  } const infos[] = {{SQL_DBMS_NAME, "ODBC DBMS Name.............: "},
                     {SQL_DBMS_VER, "ODBC DBMS Version..........: "},
                     {SQL_DATABASE_NAME, "ODBC DBMS Database Name....: "},
                     {SQL_DATA_SOURCE_NAME, "ODBC Data Source Name......: "},
                     {SQL_SERVER_NAME, "ODBC Server Name...........: "},
                     {SQL_DRIVER_NAME, "ODBC Driver Name...........: "},
                     {SQL_DRIVER_VER, "ODBC Driver Version .......: "},
                     {SQL_DRIVER_ODBC_VER, "ODBC Support ODBC Version..: "}};
  for (const auto& i : infos) {
    tString v;
    if (!GetInfoText(hDbc, i.type, v)) continue;
    sCheckupInfo << i.label << v;
    if (i.type == SQL_DRIVER_NAME && !ODBCDriverSupport(v))
      sCheckupInfo << " - WARNING: Unsupported ODBC driver! Please, use an ANSI Driver!";
    sCheckupInfo << "\n";
  }
  if (_SQLGetEnvAttr && hEnv) {
    char buf[260] = {};
    SQLINTEGER len = 0;
    SQLRETURN r = _SQLGetEnvAttr(hEnv, 65002, buf, 256, &len);
    if (r != SQL_ERROR && len > 0) sCheckupInfo << "UNIX ODBC Version..........: " << buf << "\n";
  }
  sCheckupInfo << "ODBC Connection Pooling ...: " << (ODBC_ConnectionPooling ? "ENABLED" : "DISABLED")
               << "\n";
  if (Dialect().checkUpPosixCtype) {
    const char* before = setlocale(LC_CTYPE, nullptr);
    // The old name is copied because the next setlocale may overwrite the text it points to. The
    // change applies to the whole process and is not undone here.
    tString was(before ? before : "");
    setlocale(LC_CTYPE, "POSIX");
    sCheckupInfo << "LC_CTYPE changed ..........: From: " << was << " - To: POSIX\n";
  }
  sCheckupInfo << "ODBC Connection Mode ......: ";
  switch (iConnectionMode) {
    case 0: sCheckupInfo << "DSN"; break;
    case 1: sCheckupInfo << "Connection String with DSN"; break;
    case 2: sCheckupInfo << "Full Connection String"; break;
    default: sCheckupInfo << "Unknown";
  }
  sCheckupInfo << "\n";
  sCheckupInfo << "-----------------------------------------------------------\n\n";
  return tDBConnection::InitialCheckUp(sCheckupInfo);
}

tString tODBCConnection::GetConnStrInfo() {
  tString s;
  if (sODBCDBName.Len() > 0) s << "DATABASE=" << sODBCDBName << "\n";
  if (sODBCSrvName.Len() > 0) {
    tString addr;
    addrinfo hints{};
    // IPv4 only, which is what allows the cast to sockaddr_in below. The first address is used; if
    // the name does not resolve, the name itself is shown.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(sODBCSrvName.Str(), nullptr, &hints, &res) == 0 && res) {
      char buf[INET_ADDRSTRLEN] = {};
      auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) addr = buf;
      freeaddrinfo(res);
    }
    s << "SERVER=" << (addr.Len() > 0 ? addr : sODBCSrvName) << "\n";
  }
  if (sDbUserName.Len() > 0) s << "UID=" << sDbUserName << "\n";
  // The password never leaves the connection.
  return s;
}

// The name is added behind what sDBAddr already holds, and the answer tests the whole text.
msboolean tODBCConnection::GetDBAddr(tString& sDBAddr) {
  tString v;
  if (GetInfoText(hDbc, SQL_SERVER_NAME, v)) sDBAddr << v;
  return sDBAddr.Len() > 0;
}

// sInfo is changed only by a non-empty answer, so it keeps its old text after an error. The return
// value is the driver's own code.
msint16 tODBCConnection::GetODBCInfo(msint16 nParamId, tString& sInfo) {
  char buf[260] = {};
  SQLSMALLINT len = 0;
  if (!hDbc) return SQL_INVALID_HANDLE;
  rc = _SQLGetInfo(hDbc, SQLUSMALLINT(nParamId), buf, 256, &len);
  if (rc == SQL_ERROR)
    GetError(nullptr);
  else if (len > 0)
    sInfo = buf;
  return msint16(rc);
}

// Needs the environment from Init but no connection. Each driver gives a line with its description
// and, when known, a line with its attributes.
void tODBCConnection::GetDrivers(tString& ret) {
  if (!_SQLDrivers) {
    ShowWarning("tODBCConnection::GetDrivers", "Function SQLDriver not loaded!");
    return;
  }
  if (!hEnv) {
    ShowWarning("tODBCConnection::GetDrivers", "ODBC HandleEnv not set!");
    return;
  }
  SQLCHAR desc[1025];
  SQLCHAR attr[1025];
  SQLSMALLINT dlen = 0, alen = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  // The bound ends the loop even if a driver manager never reports the end of its list.
  for (int guard = 0; guard < 4096; ++guard) {
    SQLRETURN r = _SQLDrivers(hEnv, dir, desc, 1025, &dlen, attr, 1025, &alen);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;
    dir = SQL_FETCH_NEXT;
    if (dlen == -1) continue;
    desc[1024] = 0;
    ret << reinterpret_cast<char*>(desc) << "\n";
    if (alen != -1) {
      int n = 0;
      // The attributes are separated by single NULs and closed by two. "A=1", NUL, "B=2", NUL, NUL
      // is written as the two parts with a tab between them. Stopping at 1024 keeps the look at
      // the next byte inside the array.
      while (n < 1024 && !(attr[n] == 0 && (n + 1 >= 1025 || attr[n + 1] == 0))) {
        ret << char(attr[n] == 0 ? '\t' : attr[n]);
        ++n;
      }
      ret << "\n";
    }
  }
}

