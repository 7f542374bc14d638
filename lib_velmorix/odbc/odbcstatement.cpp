/*
 * Runs SQL text on one ODBC statement handle and delivers rows through the field list of the
 * statement. A run opens a handle or reuses one, binds the parameters and executes; CheckBindings
 * and BindCols then describe the columns and bind them to field memory, which Fetch fills row by
 * row. Large values stay unbound and are read by GetBlobData. The driver keeps addresses, not
 * copies, so parameter slots, indicators and the record buffer must stay in place as long as their
 * bindings are used. Close frees the handle and resets the flags that tell what may be reused.
 */
#include "lib_velmorix/odbc/odbcstatement.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/odbc/odbcnumber.h"

using velmorix::tString;

// Indicators are declared as msint64 and their addresses are cast to SQLLEN*. With another width,
// the driver would write a part of them or past their end.
static_assert(sizeof(SQLLEN) == sizeof(msint64), "length indicators are 64-bit");

namespace {
// SQL_SUCCESS_WITH_INFO and SQL_NO_DATA are no failures here; methods that are stricter test the
// code themselves.
inline bool Failed(SQLRETURN r) { return r == SQL_ERROR || r == SQL_INVALID_HANDLE; }
}  // namespace

tODBCStatement::tODBCStatement(tDBConnection* conn)
    : tStatement(conn), rc(0), hstmt(nullptr), bind_params(nullptr) {
  std::memset(stmt_recno, 0, sizeof stmt_recno);
}

tODBCStatement::~tODBCStatement() { Close(); }

SQLRETURN tODBCStatement::SetStmtAttr(SQLINTEGER attr, SQLULEN value) {
  if (ODBC_30_Supported)
    return _SQLSetStmtAttr(hstmt, attr, reinterpret_cast<SQLPOINTER>(value), SQL_IS_INTEGER);
  return _SQLSetStmtOption(hstmt, SQLUSMALLINT(attr), value);
}

// Must run before Close: the driver's diagnostics belong to the handle and are gone once it is
// freed. The native error number is kept in the statement and also returned.
msint64 tODBCStatement::Report(const char* Routine, const char* Query, msint r, msboolean log,
                               tString* params) {
  iStmtNativeError = msint(pDbConn->PushError(this, Routine, Query, r, log, params));
  return iStmtNativeError;
}

msboolean tODBCStatement::NoConnection(const char* Routine) {
  if (pDbConn)
    pDbConn->PushZixError(kNoDbConnection, Routine,
                          msTr("Invalid statement execute - NO DB CONNECTION."), nullptr, true);
  return false;
}

// True means refused. A single select passes; other text on a read-only connection is answered
// with an error that quotes it.
msboolean tODBCStatement::RefuseReadOnly(const char* Query, const char* Routine) {
  if (tDBConnection::IsSingleSelect(Query)) return false;
  tString t;
  t.sprintf(msTr("Invalid statement execute due READONLY connection. STMT (%s)"),
            Query ? Query : "");
  pDbConn->PushZixError(kCommandFailed, Routine, t.Str(), nullptr, true);
  return true;
}

// Starts from a clean state by closing an earlier handle first, which also clears the statement
// texts; callers therefore set sSQLStatement after this call. False comes without a message, and
// rc is 0 when the library or the connection is missing, so reporting is left to the caller.
msboolean tODBCStatement::Open(msboolean withScan) {
  if (hstmt) Close();
  rc = 0;
  if (!ODBC_FuncLoaded || !pDbConn || !pDbConn->GetHandle()) return false;
  SQLHANDLE h = nullptr;
  if (ODBC_30_Supported)
    rc = _SQLAllocHandle(SQL_HANDLE_STMT, pDbConn->GetHandle(), &h);
  else
    rc = _SQLAllocStmt(pDbConn->GetHandle(), &h);
  if (Failed(SQLRETURN(rc))) {
    hstmt = nullptr;
    return false;
  }
  hstmt = h;
  // Without the scan the driver passes braces in a text on as they are, instead of reading them as
  // ODBC escapes. Calls that use "{ call" open with the scan.
  if (!withScan) SetStmtAttr(SQL_ATTR_NOSCAN, SQL_NOSCAN_ON);
  if (iBindType == Never_Bind) SetStmtAttr(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF);
  // A kept handle is left out of the connection's count of open statements. Close tests the same
  // flag, so it has to be set before the first Open and stay the same, or the count drifts.
  if (!bKeepHandle) dbConn()->SetOpenedStmt();
  return true;
}

void tODBCStatement::Close() {
  if (hstmt) {
    // The connection forgets the statement before its handle is freed, because a cancel may come
    // from another thread and would use that handle.
    if (pDbConn) pDbConn->ForgetRunningStmt(this);
    if (ODBC_30_Supported)
      _SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    else
      _SQLFreeStmt(hstmt, SQL_DROP);
    hstmt = nullptr;
    // The bind type falls back to its default with the handle. Never_Bind must therefore be set
    // while no handle is open, as the Close inside the next Open would undo it.
    iBindType = Select_Bind;
    bBindCols = true;
    bOnFirstBind = true;
    if (pDbConn && !bKeepHandle) pDbConn->SetClosedStmt();
  }
  bPreparedStmt = false;
  bParamsPrepared = false;
  bCursorClosed = false;
  bColsKept = false;
  bNoResult = false;
  aParamSlots.clear();
  sPreparedStmt = "";
  sSQLStatement = "";
  // The statement owns the parameter list handed to SqlBind and frees it here.
  delete bind_params;
  bind_params = nullptr;
  SetBindInputSize(0);
}

// Ends the result but keeps the prepared text and its bindings for the next ExecuteWithParams. A
// handle that was not prepared there has nothing worth keeping and is closed fully. After this
// call Fetch is refused, as bCursorClosed is set.
void tODBCStatement::CloseCursor() {
  if (!hstmt || !bParamsPrepared) {
    Close();
    return;
  }
  _SQLFreeStmt(hstmt, SQL_CLOSE);
  bCursorClosed = true;
}

namespace {
// A statement text that begins with SELECT: one result of fixed columns
// (a procedure call may answer with other columns at another run).
bool PlainSelect(const char* q) {
  while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r') ++q;
  return strncasecmp(q, "SELECT", 6) == 0;
}
}  // namespace

msboolean tODBCStatement::Execute(const char* Query, const char* Routine, msboolean LogError,
                                  msboolean bFromDBServer) {
  if (!RequireConnection(Routine)) return false;
  msboolean ok = true;
  msboolean is_select = IsSelect(Query);
  msboolean tracing = pDbConn->IsTraced() || (pDbConn->IsDDLTraced() && IsDDL(Query));
  iStmtNativeError = 0;
  // A select may go to another connection than a change does, so the connection of this statement
  // can differ after the call.
  tDBConnection* target = is_select ? pDbConn->GetReadOnlyConn(Routine) : pDbConn->GetReadCommittedConn(Routine);
  // A kept handle runs its last direct text again: no handle to make or free.
  const bool again = bKeepHandle && hstmt && !bParamsPrepared && target == pDbConn &&
                     std::strcmp(sSQLStatement.Str(), Query) == 0;
  if (again) {
    // SQL_CLOSE drops the old result and leaves the column bindings in place, which is what lets a
    // repeated select skip BindCols.
    if (!bCursorClosed) _SQLFreeStmt(hstmt, SQL_CLOSE);
    bCursorClosed = false;
  } else {
    // The handle is closed while pDbConn still names the connection that opened it: Close does its
    // bookkeeping there, and swapping first would correct the wrong connection.
    if (hstmt) Close();
    pDbConn = target;
  }
  if (RefuseWrite(Query, Routine)) return false;
  if (tracing) pDbConn->StartTrace(Routine);
  if (!again && !Open(false)) {
    Report(Routine, Query, rc, LogError);
    return false;
  }
  tAutoRunningStmt running(this);
  sSQLStatement = Query;
  SetBindInputSize(msint(std::strlen(Query)));
  rc = _SQLExecDirect(hstmt, (SQLCHAR*)Query, SQL_NTS);
  if (Failed(SQLRETURN(rc))) {
    Report(Routine, Query, rc, LogError);
    Close();
    ok = false;
  }
  // The message is reported, but the run still counts as a success.
  if (ok && LogError && rc == SQL_SUCCESS_WITH_INFO) Report(Routine, Query, SQL_SUCCESS_WITH_INFO, true);
  rc = 0;
  if (ok && tracing) {
    if (bFromDBServer)
      pDbConn->TraceQueryDB(Query);
    else
      pDbConn->TraceQuery(Query);
  }
  if (ok && pDbConn->GetSkipResultSet() && _SQLMoreResults) {
    // The first result is to be skipped, so the columns below are those of the second. If there is
    // no second one, the execution is answered as failed.
    rc = _SQLMoreResults(hstmt);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) ok = false;
  }
  // The answer of CheckBindings is ignored, because it is also false for a statement without
  // result columns, such as an update that worked.
  if (ok && !(again && bColsKept)) {
    bColsClean = false;
    CheckBindings(true);
    // Columns may stay bound for the next run if the handle is kept, no column was removed or
    // warned about, and the text is a select, whose columns do not change between runs.
    bColsKept = bKeepHandle && bColsClean && bBindCols && PlainSelect(Query);
  }
  if (pDbConn->bStmtTraceVerbose) pDbConn->PushEchoStmt(Routine, Query);
  return ok;
}

// Inline into ExecuteWithParams, its only caller: every parameter of every
// run passes here.
[[gnu::always_inline]] inline SQLRETURN tODBCStatement::BindSlot(int i, SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size,
                                   const void* src, size_t bytes, SQLLEN buflen, SQLLEN ind, bool inPlace) {
  // The slot gives a value a place that outlives this call, because the driver reads it at
  // SQLExecute. If type, size and address match the last run, the new value is already where the
  // driver looks and no bind is needed.
  tParamSlot& s = aParamSlots[size_t(i)];
  void* at = const_cast<void*>(src);
  // Room grows in steps of 16 bytes: 0 bytes get 16, 20 bytes get 32. A shorter value reuses the
  // room, so its address and binding stay the same.
  if (!inPlace) {
    // A larger value moves the copy: the place changes, and so it is bound again.
    if (s.value.size() < bytes || s.value.empty()) s.value.resize((bytes + 16) & ~size_t(15));
    if (bytes) std::memcpy(s.value.data(), src, bytes);
    at = s.value.data();
  }
  // Set before the comparison: the driver holds the address of this indicator, so a change between
  // a value and NULL takes effect without a new bind.
  s.ind = ind;
  const tParamBinding wanted{ctype, sqltype, size, buflen, at};
  if (s.bound && s.binding == wanted) return SQL_SUCCESS;
  const SQLRETURN r =
      BindParameter(SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, ctype, sqltype, size, 0, at, buflen, &s.ind);
  // A failed bind is not remembered as bound, so a later attempt does not skip it.
  s.bound = r == SQL_SUCCESS;
  s.binding = wanted;
  return r;
}

namespace {
// Whether two strings hold the same text, told by their kept lengths.
bool SameText(const tString& a, const tString& b) {
  const int n = a.Len();
  return n == b.Len() && a.Str()[n] == '\0' && b.Str()[n] == '\0' &&
         std::memcmp(a.Str(), b.Str(), size_t(n)) == 0;
}
}  // namespace

// Prepares the text once and reruns it with new values while text and bind type stay the same.
// After a success the handle stays prepared; after a failed prepare, bind or execution it is
// closed, so the next call starts with a new prepare.
msboolean tODBCStatement::ExecuteWithParams(const char* Query, tAutoArray<tBindParam>& params,
                                            const char* Routine, msboolean LogError,
                                            msboolean bFromDBServer) {
  if (!RequireConnection(Routine)) return false;
  if (RefuseWrite(Query, Routine)) return false;
  msboolean ret = true;
  msboolean tracing = pDbConn->IsTraced();
  if (tracing) pDbConn->StartTrace(Routine);
  iStmtNativeError = 0;
  rc = 0;
  // The text prepared on this handle last time runs again with new values:
  // the database keeps its plan and the prepare round trip is saved.
  const bool reuse = hstmt && bParamsPrepared && iPreparedBindType == iBindType &&
                     sPreparedStmt.SameText(Query);
  const int n = params.Count();
  if (reuse) {
    // A new execution needs the old cursor closed. The call is saved when the cursor is closed
    // already or the last run was found to have no result.
    if (!bCursorClosed && !bNoResult) _SQLFreeStmt(hstmt, SQL_CLOSE);
    // The bindings stay for the same parameters; another count starts anew.
    if (aParamSlots.size() != size_t(n)) {
      // The driver must let go of the old addresses before the slots are cleared, because that
      // frees the memory they point to.
      _SQLFreeStmt(hstmt, SQL_RESET_PARAMS);
      bOnFirstBind = true;
      aParamSlots.clear();
    }
  } else if (!Open(false)) {
    Report(Routine, Query, rc, LogError);
    return false;
  }
  bCursorClosed = false;
  tAutoRunningStmt running(this);
  // A text run again is most often the statement's text already. Run
  // again, the text is the prepared one: both lengths are known, and a
  // false difference only copies the text again.
  if (!reuse || !SameText(sSQLStatement, sPreparedStmt)) sSQLStatement = Query;
  auto paramText = [&]() {
    tString t;
    BindParms2Str(params, t);
    return t;
  };

  if (!reuse) {
    rc = _SQLPrepare(hstmt, (SQLCHAR*)Query, SQL_NTS);
    // Stricter than PrepareStmt: a prepare that succeeds with a message is treated as failed too.
    if (rc != SQL_SUCCESS) {
      tString t = paramText();
      Report(Routine, Query, rc, LogError, &t);
      Close();
      ret = false;
    } else {
      bPreparedStmt = true;
      bParamsPrepared = true;
      iPreparedBindType = iBindType;
      // Stored after a successful prepare only, so a refused text cannot be taken for a prepared
      // one.
      sPreparedStmt = Query;
    }
  }
  if (ret) {
    // With an unchanged count this moves nothing, which is what keeps the bound indicator
    // addresses valid. A different count comes here with the slots empty and unbound.
    aParamSlots.resize(size_t(n));
    msint total = 0;
    for (int i = 0; i < n; ++i) {
      tBindParam* p = params.Get(i);
      const void* value = p->Content();
      const SQLLEN ind = SQLLEN(p->ilen);
      // The bytes the driver reads of a value: its length, up to its end
      // for SQL_NTS, none for a NULL.
      auto textBytes = [&]() -> size_t {
        if (!value || ind == SQL_NULL_DATA) return 0;
        if (ind == SQL_NTS) return std::strlen(static_cast<const char*>(value)) + 1;
        return ind > 0 ? size_t(ind) : 0;
      };
      // Numbers are passed as 8-byte doubles. A NULL copies nothing, and its indicator alone tells
      // the driver.
      const size_t fixed = value && ind != SQL_NULL_DATA ? 8 : 0;
      // No value, or an indicator of another kind: bound where it stands.
      const bool inPlace = !value || (ind < 0 && ind != SQL_NTS && ind != SQL_NULL_DATA);
      total += p->len;
      SQLRETURN r = SQL_SUCCESS;
      switch (p->tp) {
        case 'C':
        case 'D':
        case 'L':
          r = BindSlot(i, SQL_C_CHAR, SQL_CHAR, SQLULEN(p->len), value, textBytes(), 0, ind, inPlace);
          break;
        case 'J': {
          // The connection chooses the form of dates: 9 binds a date record, 11 a timestamp
          // record, other values the text itself. Content and bind type must agree, since the byte
          // count copied below follows the record type.
          msint bt = pDbConn->GetBindTypeDate();
          SQLSMALLINT t = bt == 9 ? SQL_DATE : bt == 11 ? SQL_TIMESTAMP : SQL_CHAR;
          SQLSMALLINT ct = bt == 9 ? SQL_C_DATE : bt == 11 ? SQL_C_TIMESTAMP : SQL_C_CHAR;
          // A date record is 10 characters wide as text, a timestamp 19.
          const SQLULEN size = bt == 9 ? 10 : bt == 11 ? 19 : SQLULEN(p->len);
          const size_t bytes = !value || ind == SQL_NULL_DATA ? 0
                               : bt == 9                      ? sizeof(SQL_DATE_STRUCT)
                               : bt == 11                     ? sizeof(SQL_TIMESTAMP_STRUCT)
                                                              : textBytes();
          r = BindSlot(i, ct, t, size, value, bytes, 0, ind, inPlace);
          break;
        }
        case 'M':
          // Memos may be large: bound where they stand.
          r = BindSlot(i, SQL_C_BINARY, SQL_LONGVARBINARY, SQLULEN(p->len ? p->len : 1), value, 0, p->len,
                       ind, true);
          break;
        case 'N': {
          char text[32];
          size_t textLen = 0;
          // Written with ten decimals as character data: 1.5 becomes "1.5000000000", 12
          // characters. BindSlot copies the text with its NUL, so the local buffer may end here.
          if (pDbConn->Dialect().numericParamAsText) {
            char buf[64];
            const double v = p->Number();
            const int len = std::snprintf(buf, sizeof buf, "%.10f", v);
            r = BindSlot(i, SQL_C_CHAR, SQL_CHAR, SQLULEN(len), buf, size_t(len) + 1, 0,
                         ind < 0 ? SQL_NULL_DATA : SQLLEN(len), false);
          } else if (pDbConn->Dialect().numbersAsDriverText && value && ind != SQL_NULL_DATA &&
                     ShortDecimalText(p->Number(), text, textLen)) {
            // The driver's own "%.17g" text of the double, without its printf.
            r = BindSlot(i, SQL_C_CHAR, SQL_DOUBLE, SQLULEN(p->len), text, textLen + 1, 0, SQL_NTS, false);
          } else {
            // The general way, also taken for NULL and for numbers that ShortDecimalText declines,
            // such as 0.1.
            r = BindSlot(i, SQL_C_DOUBLE, SQL_DOUBLE, SQLULEN(p->len), value, fixed, 0, ind, inPlace);
          }
          break;
        }
        case 'R':
          if (p->iSqlType == SQL_C_SBIGINT || (p->iSqlType == 0 && pDbConn->Dialect().numbersAsDriverText)) {
            // Record numbers are whole: the integer has the double's digits.
            const SQLBIGINT v = SQLBIGINT(p->Number());
            const bool large = p->iSqlType == SQL_C_SBIGINT;
            // The declared SQL type follows iSqlType, not the form in which the value is sent: the
            // digits of 42 can go out as text and still be declared as SQL_BIGINT or SQL_DOUBLE.
            const SQLSMALLINT sqltype = large ? SQL_BIGINT : SQL_DOUBLE;
            const SQLULEN size = large ? 8 : SQLULEN(p->len);
            if (pDbConn->Dialect().numbersAsDriverText) {
              // The driver would print the integer's digits itself: handed
              // them, it sends the same text without its own printf.
              char digits[24];
              char* end = std::to_chars(digits, digits + sizeof digits - 1, static_cast<long long>(v)).ptr;
              *end = '\0';
              r = BindSlot(i, SQL_C_CHAR, sqltype, size, digits, size_t(end - digits) + 1, 0,
                           ind < 0 ? SQL_NULL_DATA : SQL_NTS, false);
            } else {
              r = BindSlot(i, SQL_C_SBIGINT, sqltype, size, &v, 8, 0, ind < 0 ? SQL_NULL_DATA : 8, false);
            }
          } else {
            r = BindSlot(i, SQL_C_DOUBLE, SQL_DOUBLE, SQLULEN(p->len), value, fixed, 0, ind, inPlace);
          }
          break;
        default:
          msprintf(msTr("[tODBCStatement::ExecuteWithParams] Unknown Type %c\n"), p->tp);
          continue;
      }
      rc = r;
      if (r != SQL_SUCCESS) {
        tString t = paramText();
        Report(Routine, Query, rc, LogError, &t);
        // Close clears the slots, so the loop must end here; the next BindSlot would index an
        // empty vector.
        Close();
        ret = false;
        break;
      }
    }
    if (ret) SetBindInputSize(total);
  }
  if (ret) {
    rc = _SQLExecute(hstmt);
    // SQL_NO_DATA is what ODBC 3 returns for an update or delete that touches no row. It counts as
    // a success and leaves a warning.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) {
      if (rc == SQL_SUCCESS_WITH_INFO) {
        tString w(msTr("[WARNING] Statement returned additional information.\n"));
        char msg[512];
        if (OdbcConn()->GetMessage(msg, this, rc)) {
          w << msg << "\n" << Query << paramText();
          pDbConn->ShowWarning("tODBCStatement::ExecuteWithParams", w.Str());
        }
      } else if (rc == SQL_NO_DATA) {
        tString w(msTr("[WARNING] Statement does not affect any row.\n"));
        w << Query << paramText();
        pDbConn->ShowWarning("tODBCStatement::ExecuteWithParams", w.Str());
      }
      // A select prepared once has the same columns at every run: they stay
      // described and bound (closing the cursor does not unbind them).
      if (reuse && bNoResult) {
        rc = SQL_SUCCESS;  // what asking for the columns would have left
      } else if (!(reuse && bColsKept)) {
        bColsClean = false;
        // The mark -1 tells "not asked" from "no columns": under Never_Bind CheckBindings does not
        // ask, the value stays -1, and bNoResult below stays false.
        iResultCols = -1;
        CheckBindings(true);
        bColsKept = bColsClean && bBindCols && PlainSelect(Query);
        // Remembers that a change of rows returned no columns, so its next run skips both the
        // cursor close and the question for columns.
        bNoResult = iResultCols == 0 && rc == SQL_SUCCESS && tDBConnection::IsRowChangeText(Query);
      }
    } else {
      tString t = paramText();
      Report(Routine, Query, rc, LogError, &t);
      Close();
      ret = false;
    }
  }
  if (tracing || pDbConn->bStmtTraceVerbose) {
    tString t(Query);
    t << paramText();
    if (tracing) {
      if (bFromDBServer)
        pDbConn->TraceQueryDB(t.Str());
      else
        pDbConn->TraceQuery(t.Str());
    }
    if (pDbConn->bStmtTraceVerbose) pDbConn->PushEchoStmt(Routine, t.Str());
  }
  return ret;
}

// First half of a pair: SqlBind, ExecSqlStmt and ExecRecnoStmt run what is prepared here.
// bParamsPrepared stays false, so ExecuteWithParams does not take this handle for one of its own,
// and CloseCursor closes it fully.
msboolean tODBCStatement::PrepareStmt(const char* Query, const char* Routine) {
  if (!RequireConnection(Routine)) return false;
  if (RefuseWrite(Query, Routine)) return false;
  msboolean tracing = pDbConn->IsTraced();
  if (tracing) pDbConn->StartTrace(Routine);
  iStmtNativeError = 0;
  rc = 0;
  if (!Open(false)) {
    Report(Routine, Query, rc, true);
    return false;
  }
  // Set after Open, because the Close inside Open empties it.
  sSQLStatement = Query;
  rc = _SQLPrepare(hstmt, (SQLCHAR*)Query, SQL_NTS);
  if (Failed(SQLRETURN(rc))) {
    Report(Routine, Query, rc, true);
    Close();
    return false;
  }
  if (tracing) pDbConn->TraceQuery(Query);
  if (pDbConn->bStmtTraceVerbose) pDbConn->PushEchoStmt(Routine, Query);
  bPreparedStmt = true;
  sPreparedStmt = Query;
  bOnFirstBind = true;
  return true;
}

// The parameters must have been bound before, for example with BindParam. The list passed here
// just supplies the text for traces and errors and is not bound. Columns are not bound here
// either.
msboolean tODBCStatement::ExecSqlStmt(const char* Routine, tAutoArray<tBindParam>& aBindParms) {
  msboolean tracing = pDbConn && pDbConn->IsTraced();
  if (!RequireConnection(Routine)) return false;
  if (!bPreparedStmt || !hstmt) {
    msprintf("%s", msTr("tODBCStatement::ExecSqlStmt ERROR : Cannot execute non-prepared Statement\n"));
    return false;
  }
  if (tracing) pDbConn->StartTrace(Routine);
  iStmtNativeError = 0;
  rc = 0;
  tAutoRunningStmt running(this);
  rc = _SQLExecute(hstmt);
  tString text(sPreparedStmt);
  if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_INVALID_HANDLE) {
    tString t;
    BindParms2Str(aBindParms, t);
    // Reported first, as Close empties sPreparedStmt along with the handle.
    Report(Routine, sPreparedStmt.Str(), rc, true, &t);
    Close();
    return false;
  }
  if (tracing || pDbConn->bStmtTraceVerbose) {
    BindParms2Str(aBindParms, text);
    if (tracing) pDbConn->TraceQuery(text.Str());
    if (pDbConn->bStmtTraceVerbose) pDbConn->PushEchoStmt(Routine, text.Str());
  }
  return true;
}

// Prepares and runs a query with one record number, all in a single call. The number is sent as
// text, 1234567 as "1234567" with length 7, and is held in a member because the driver reads it at
// execution.
msboolean tODBCStatement::ExecRecno(const char* Query, double nRecno, const char* Routine) {
  if (!pDbConn) return false;
  msboolean tracing = pDbConn->IsTraced();
  std::snprintf(stmt_recno, sizeof stmt_recno, "%.0f", nRecno);
  if (RefuseWrite(Query, Routine)) return false;
  if (tracing) pDbConn->StartTrace(Routine);
  iStmtNativeError = 0;
  if (!Open(false)) {
    Report(Routine, Query, rc, true);
    return false;
  }
  tAutoRunningStmt running(this);
  sSQLStatement = Query;
  bool ok = true;
  iRecnoInd = SQLLEN(std::strlen(stmt_recno));
  rc = _SQLPrepare(hstmt, (SQLCHAR*)Query, SQL_NTS);
  if (rc == SQL_ERROR) {
    Report(Routine, Query, rc, true);
    Close();
    ok = false;
  } else {
    BindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, SQLULEN(iRecnoInd), 0,
                  stmt_recno, iRecnoInd, &iRecnoInd);
    rc = _SQLExecute(hstmt);
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
      Report(Routine, Query, rc, true);
      Close();
      ok = false;
    }
  }
  if (tracing) pDbConn->TraceQuery(Query, stmt_recno);
  if (pDbConn->bStmtTraceVerbose) pDbConn->PushEchoStmt(Routine, Query);
  if (!ok) return false;
  // False also when the query has no result columns, so this serves selects.
  return CheckBindings(true);
}

msboolean tODBCStatement::ExecRecnoStmt(const char* Query, msint64 nRecno, const char* Routine) {
  // Parameter 1 is about to be bound outside the slots. Without this, a slot could still believe
  // in its old binding and skip a bind that is needed.
  ForgetParamSlots();
  msboolean tracing = pDbConn && pDbConn->IsTraced();
  if (!RequireConnection(Routine)) return false;
  if (!bPreparedStmt || !hstmt) {
    msprintf("%s",
             msTr("tODBCStatement::ExecRecnoStmt ERROR : Cannot execute non-prepared Statement\n"));
    return false;
  }
  if (tracing) pDbConn->StartTrace(Routine);
  *std::to_chars(stmt_recno, stmt_recno + sizeof stmt_recno - 1, static_cast<long long>(nRecno)).ptr = '\0';
  tAutoRunningStmt running(this);
  iStmtNativeError = 0;
  rc = 0;
  // The indicator lives as long as the binding: a later run reads it.
  iRecnoInd = SQL_NTS;
  // Bound once per prepare: the driver reads the number where it stands at
  // each run, until a prepare, a close or another binding of the handle.
  if (bOnFirstBind) {
    rc = _SQLBindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 30, 0, stmt_recno, 30,
                           &iRecnoInd);
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
      Report(Routine, Query, rc, true);
      Close();
      return false;
    }
    // Cleared after a successful bind. Later runs overwrite stmt_recno, and the driver picks up
    // the new number from the same address.
    bOnFirstBind = false;
  }
  rc = _SQLExecute(hstmt);
  if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
    Report(Routine, Query, rc, true);
    Close();
    return false;
  }
  msboolean ok = true;
  // The columns are described at the first run and stay bound afterwards, since closing a cursor
  // does not unbind them. If that fails, the next run tries again.
  if (bBindCols) {
    ok = CheckBindings(true);
    if (ok) bBindCols = false;
  }
  if (tracing) pDbConn->TraceQuery(Query, double(nRecno));
  if (pDbConn->bStmtTraceVerbose) pDbConn->PushEchoStmt(Routine, Query);
  return ok;
}

// Ends the result between two runs of a prepared statement and keeps the text and bindings. Call
// it while a cursor is open: SQLCloseCursor reports an error when there is none, and the handle is
// then closed for good.
msboolean tODBCStatement::ReleasePreparedStmt() {
  if (!hstmt) return false;
  if (ODBC_30_Supported && _SQLCloseCursor)
    rc = _SQLCloseCursor(hstmt);
  else
    rc = _SQLFreeStmt(hstmt, SQL_CLOSE);
  if (Failed(SQLRETURN(rc))) {
    Report("ReleasePreparedStmt:SQL_CLOSE", nullptr, rc, true);
    Close();
    return false;
  }
  return true;
}

namespace {
// Common body of the three bind methods below, which differ in their types. Data and length
// indicator stay the caller's and must live until the statement has run. Parameter numbers start
// at 1. A failure is reported but leaves the handle open.
msboolean DirectBind(tODBCStatement* s, const char* routine, msint16 iIndex, SQLSMALLINT ctype,
                     SQLSMALLINT sqltype, void* bData, msuint64 len, SQLLEN* cbLen) {
  if (!s->hstmt) return false;
  s->ForgetParamSlots();
  s->rc = s->BindParameter(SQLUSMALLINT(iIndex), SQL_PARAM_INPUT, ctype, sqltype,
                           SQLULEN(len), 0, bData, SQLLEN(len), cbLen);
  if (s->rc == SQL_ERROR || s->rc == SQL_SUCCESS_WITH_INFO) {
    s->iStmtNativeError = msint(s->dbConn()->PushError(s, routine, "", s->rc, true, nullptr));
    return false;
  }
  return true;
}
}  // namespace

msboolean tODBCStatement::BindParam(msint16 iIndex, void* bData, msuint64 len, SQLLEN* cbLen) {
  return DirectBind(this, "tODBCStatement::BindParam", iIndex, SQL_C_CHAR, SQL_CHAR, bData, len,
                    cbLen);
}
msboolean tODBCStatement::BindBlobParam(msint16 iIndex, void* bData, msuint64 len, SQLLEN* cbLen) {
  return DirectBind(this, "tODBCStatement::BindBlobParam", iIndex, SQL_C_BINARY,
                    SQL_LONGVARBINARY, bData, len, cbLen);
}
msboolean tODBCStatement::BindClobParam(msint16 iIndex, void* bData, msuint64 len, SQLLEN* cbLen) {
  return DirectBind(this, "tODBCStatement::BindClobParam", iIndex, SQL_C_CHAR, SQL_LONGVARCHAR,
                    bData, len, cbLen);
}

// Zero can mean that no row changed, that no handle is open or that the entry point is absent.
// ODBC allows a driver to answer -1 when it does not know the count.
msint tODBCStatement::GetAffectedRows() {
  SQLLEN count = 0;
  if (!hstmt || !_SQLRowCount) return 0;
  rc = _SQLRowCount(hstmt, &count);
  if (rc != SQL_SUCCESS) Report("_SQLRowCount", nullptr, rc, true);
  return msint(count);
}

void tODBCStatement::SetRunning(msboolean bSet) {
  if (pDbConn) pDbConn->SetRunningStmt(bSet ? this : nullptr);
}

// Runs on another thread than the statement's own: it writes nothing the
// session reads (the return code, the connection's errors). A refusal is
// answered, and the caller ends the work in the database instead.
msboolean tODBCStatement::CancelStmt() {
  // With no handle there is nothing to stop, which counts as done; the same answer is given when
  // the entry point was not resolved.
  if (!hstmt || !_SQLCancel) return true;
  return !Failed(_SQLCancel(hstmt));
}

// ---- result columns ------------------------------------------------------

msboolean tODBCStatement::CheckBindings(msboolean) {
  // Asks for the columns of the result and binds them if bBindCols is set. A result without
  // columns gives false although the statement itself worked, so callers that also run changes
  // ignore the answer. Under Never_Bind the code of the last driver call decides.
  if (!hstmt) return false;
  if (iBindType > Never_Bind) {
    SQLSMALLINT count = 0;
    rc = _SQLNumResultCols(hstmt, &count);
    if (rc == SQL_ERROR) return false;
    iResultCols = count;
    if (count <= 0) return false;
    if (bBindCols) return BindCols(count);
  }
  return rc == 0;
}

// Works in two passes. The first describes the columns and gives the kept ones a letter, a length
// and an offset; the second binds them. They cannot be merged, because the address of the record
// buffer is known only once the total length is.
msboolean tODBCStatement::BindCols(msint16 cols) {
  bColsClean = false;
  aWholeCols.clear();
  bool warned = false;
  // Removed columns lower iStmtFieldCount, so a result that lost one is given a new list at the
  // next run. An equal count reuses the list, cleared of old values.
  if (iStmtFieldCount != cols) {
    FreeFieldList();
    NewFieldList(cols);
  } else if (pStmtFieldList) {
    std::memset(static_cast<void*>(pStmtFieldList), 0, sizeof(DATAField) * size_t(cols));
    std::memset(pStmtMappedFields, 0, size_t(cols));
  }
  if (cols <= 0) return false;
  const msint16 described = cols;
  std::vector<bool> whole(size_t(described) + 1, false);
  msint offset = 0, record_len = 0;
  bool bHasMemo = false;
  int next = 0;
  const tDialect& dialect = pDbConn->Dialect();
  auto warn = [&](const char* fmt, const char* name, int type, int prec) {
    warned = true;
    tString t;
    t.sprintf(msTr(fmt), name, type, prec);
    pDbConn->ShowWarning("tODBCStatement::BindCols", t.Str());
  };
  for (int n = 1; n <= described; ++n) {
    // A column is described into the next free field, not into field n. If the second of three is
    // removed, its field is cleared and the third one takes it: the map is then 1, 0, 1 over two
    // fields.
    DATAField& field = pStmtFieldList[next];
    SQLSMALLINT namelen = 0, type = 0, decimals = 0, nullable = 0;
    SQLULEN prec = 0;
    rc = _SQLDescribeCol(hstmt, SQLUSMALLINT(n), (SQLCHAR*)field.field_name, 64, &namelen, &type,
                         &prec, &decimals, &nullable);
    field.field_name[63] = 0;
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
      tString q;
      q.sprintf("Query Column : %s", field.field_name);
      Report("tODBCStatement::BindCols", q.Str(), rc, true);
      return false;
    }
    field.offset = offset;
    if (pDbConn->isAdjustColName()) {
      if (field.field_name[0] == 0) {
        std::snprintf(field.field_name, 64, "CFIELD%i", n);
      } else {
        for (char* c = field.field_name; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
        AdjustColName(field.field_name, n);
      }
    }
    long p = long(prec > 0x7fffffff ? 0x7fffffff : prec);
    char letter = 'X';
    msint len = 0;
    bool unsupported = false;
    // One byte more than the column size, for the NUL: 10 characters take 11.
    auto asChar = [&](long size) {
      letter = 'C';
      len = msint(size + 1);
    };
    // Memos take no room in the record buffer and are not bound; GetBlobData reads them afterwards
    // by column number.
    auto asMemo = [&]() {
      letter = 'M';
      len = 0;
      bHasMemo = true;
    };
    auto longText = [&]() {  // bounded text for the server's own queries
      if (bInternalQuery)
        asChar(std::min(p, 4096L));
      else
        unsupported = true;
    };
    // Sorts by size: up to 2047 the column is bound silently, up to 8200 with a warning, and above
    // that it is removed. A size of 0 can mean unlimited, so it becomes a memo where memos are
    // wanted and is removed otherwise.
    auto wideOrBit = [&](bool memoAtZero) {
      if (p == 0 && memoAtZero) {
        if (bBindLobFields) asMemo(); else letter = 'X';
      } else if (p <= 2047) {
        asChar(p);
      } else if (p <= 8200) {
        warn("Column [%s] type [%i] bind using (%i) bytes exceeded 2047 bytes. (from "
             "tODBCStatement::BindCols)\n",
             field.field_name, type, int(p));
        asChar(p);
      } else {
        warn("Column [%s] type [%i] IGNORED : Precision (%i) TOO BIG (from "
             "tODBCStatement::BindCols)\n",
             field.field_name, type, int(p));
        letter = 'X';
      }
    };
    switch (type) {
      case SQL_CHAR:
      case -95:
      case SQL_WCHAR:
        asChar(p);
        break;
      case SQL_WVARCHAR:
        if (p > 0) asChar(p); else asMemo();
        break;
      case SQL_VARCHAR:
      case -96:
        wideOrBit(true);
        break;
      case SQL_BIT:
        wideOrBit(false);
        break;
      case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT:
        // The field is still an 'N'. The flag only changes how the driver delivers it, as a 64-bit
        // integer that Fetch turns into a double.
        whole[size_t(n)] = dialect.wholeColumnsAsIntegers;
        [[fallthrough]];
      case SQL_NUMERIC: case SQL_DECIMAL: case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_BIGINT:
      case -114:
        letter = 'N';
        len = msint(p);
        break;
      case 9: case 10: case 11: case 91: case 92: case 93:
        letter = 'J';
        len = msint(p);
        break;
      case SQL_GUID:
        letter = 'C';
        // A GUID is 36 characters of text, plus the NUL.
        len = 37;
        break;
      case SQL_VARBINARY:
        if (dialect.binary16AsGuid && p == 16) {
          letter = 'C';
          // Sixteen bytes are 32 hexadecimal digits, plus the NUL.
          len = 33;
        } else if (bBindLobFields) {
          asMemo();
        } else {
          unsupported = true;
        }
        break;
      case -98:
      case -99:
        if (bBindLobFields) asMemo(); else unsupported = true;
        break;
      case SQL_LONGVARBINARY:
        if (bInternalQuery) asChar(std::min(p, 4096L));
        else if (bBindLobFields) asMemo();
        else unsupported = true;
        break;
      case SQL_LONGVARCHAR:
      case SQL_WLONGVARCHAR:
        // The order of the tests decides: memos win if both statement and dialect want them, then
        // comes the refusal of the dialect, then text cut to 4096, and last the rule for the
        // server's own queries.
        if (bBindLobFields && dialect.longTextAsMemo) {
          asMemo();
        } else if (dialect.longTextRead == eLongTextRefused) {
          unsupported = true;
        } else if (dialect.longTextRead == eLongTextAsChar) {
          asChar(std::min(p, 4096L));
        } else {
          longText();
        }
        break;
      default:
        unsupported = true;
    }
    if (unsupported) {
      letter = 'X';
      tString t;
      t.sprintf(msTr("Unsupported column type [%i] in field %s - Column removed from result set - "
                     "not supported in query - (tODBCStatement::BindCols)\n"),
                int(type), field.field_name);
      pDbConn->ShowWarning("tODBCStatement::BindCols", t.Str());
      warned = true;
    }
    // Drivers may refuse SQLGetData for a column that stands before a bound one, so memos have to
    // come last. If another column follows one, the whole binding starts again without memos. This
    // repeats once at most, because bBindLobFields is then false and the test cannot hold again.
    if (bBindLobFields && bHasMemo && letter != 'M') {
      tString t(msTr("Invalid Field Order in Query -- Memo fields REMOVED -- They must be grouped "
                     "at the end of the Query.\n"));
      t << "Query: " << sSQLStatement << "\n";
      pDbConn->ShowWarning("tODBCStatement::BindCols", t.Str());
      bBindLobFields = false;
      const msboolean bound = BindCols(described);
      bColsClean = false;
      return bound;
    }
    field.field_type = letter;
    field.field_len = msint16(len);
    field.field_prc = msint16(decimals);
    if (letter == 'C') {
      offset += len;
      record_len += len;
    }
    // The field is cleared because the next column is described into the same place, and the map
    // notes the gap for code that counts by described column.
    if (letter == 'X') {
      --iStmtFieldCount;
      std::memset(static_cast<void*>(&field), 0, sizeof field);
      pStmtMappedFields[n - 1] = 0;
    } else {
      if (prec == 0 && type != SQL_INTEGER && letter != 'M') {
        tString t;
        t.sprintf(msTr("Supported column type [%i] described in field [%s] with SIZE = 0.\n"),
                  int(type), field.field_name);
        pDbConn->ShowWarning("tODBCStatement::BindCols", t.Str());
        warned = true;
      }
      pStmtMappedFields[n - 1] = 1;
      ++next;
    }
  }
  // The buffer gets its final size before addresses into it are taken, since a later resize could
  // move it.
  if (record_len > 0) SetRecordBuffer(record_len);
  else nStmtRecordLength = 0;
  int k = 0;
  for (int n = 1; n <= described; ++n) {
    // Two counters run here: n is the column number the driver knows, k the index among the kept
    // fields.
    if (pStmtMappedFields[n - 1] <= 0) continue;
    DATAField& f = pStmtFieldList[k++];
    SQLRETURN r = SQL_SUCCESS;
    switch (f.field_type) {
      case 'C':
        f.content = cStmtRecordBuffer + f.offset;
        r = _SQLBindCol(hstmt, SQLUSMALLINT(n), dialect.charColumnsAsBinary ? SQL_C_BINARY : SQL_C_CHAR,
                        f.content, f.field_len, reinterpret_cast<SQLLEN*>(&f.read_len));
        break;
      case 'J':
        r = _SQLBindCol(hstmt, SQLUSMALLINT(n), SQL_C_TIMESTAMP, &f.dateval, 16,
                        reinterpret_cast<SQLLEN*>(&f.read_len));
        break;
      case 'N':
        if (whole[size_t(n)]) {
          // The integer is written into the 8 bytes of dblval, which hold no valid double until
          // Fetch has converted them. The field index is noted for that.
          r = _SQLBindCol(hstmt, SQLUSMALLINT(n), SQL_C_SBIGINT, &f.dblval, 8,
                          reinterpret_cast<SQLLEN*>(&f.read_len));
          aWholeCols.push_back(k - 1);
        } else {
          r = _SQLBindCol(hstmt, SQLUSMALLINT(n), SQL_C_DOUBLE, &f.dblval, 8,
                          reinterpret_cast<SQLLEN*>(&f.read_len));
        }
        break;
      default:
        break;
    }
    rc = r;
    if (r == SQL_ERROR || r == SQL_SUCCESS_WITH_INFO) {
      tString q;
      q.sprintf("Bind Column : %s Type %c", f.field_name, f.field_type);
      Report("tODBCStatement::BindCols", q.Str(), rc, true);
      return false;
    }
  }
  SetBindOutputSize(nStmtRecordLength);
  // Columns that caused a warning or were removed are not clean, so the next run describes them
  // again and the warning is repeated.
  bColsClean = !warned && iStmtFieldCount == described;
  return true;
}

msboolean tODBCStatement::Fetch() {
  // Reading on after CloseCursor or Close is answered with a warning and no row, and the driver is
  // not called.
  if (!hstmt || bCursorClosed) {
    if (pDbConn)
      pDbConn->ShowWarning("tODBCStatement::Fetch",
                           msTr("Statement NOT OPENED or ALREADY CLOSED for Fetch Operation"));
    return false;
  }
  rc = _SQLFetch(hstmt);
  if (pDbConn->bStmtTraceVerbose) {
    tString t;
    t.sprintf("Ret [%i]", int(rc));
    pDbConn->PushEchoMsg("tODBCStatement::Fetch", t.Str(), false);
  }
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    // Converts the integers in place, through memcpy because the same bytes change their type.
    // NULLs are skipped, as the driver wrote no value for them. The types bound this way have at
    // most 32 bits, so a double holds them exactly.
    for (int k : aWholeCols) {
      DATAField& f = pStmtFieldList[k];
      if (f.read_len <= 0) continue;
      SQLBIGINT v;
      std::memcpy(&v, &f.dblval, sizeof v);
      f.dblval = double(v);
    }
    return true;
  }
  // The end of the rows gives false without a report. A caller that has to tell it from an error
  // looks at rc.
  if (rc == SQL_NO_DATA) return false;
  Report("tODBCStatement::Fetch", sSQLStatement.Str(), rc, true);
  return false;
}

// ---- memo data -------------------------------------------------------------

msboolean tODBCStatement::GetBlobData(msint16 iCol, tString& sDataBuffer) {
  // Reads one column of the current row. The length of the buffer on entry sets the size of the
  // first read, at least 4096. The rest follows in one read if the driver told the total, or piece
  // by piece if it did not. NULL and an empty value both give an empty text and true.
  if (!hstmt || bCursorClosed) return false;
  if (sDataBuffer.Len() < 2) sDataBuffer.SetLen(4096);
  sDataBuffer.SetLen(sDataBuffer.Len());  // a private body of that length
  const msint bLen = sDataBuffer.Len() - 1;
  iStmtNativeError = 0;
  const msint64 limit = msint64(glbMaxStringSize) - 1024;
  auto tooBig = [&](msint64 got) {
    tString t;
    t.sprintf(msTr("FIELD CONTENT TOO BIG (%s bytes). Increase MAXSTRINGSIZE configuration. "
                   "(Current set = %s bytes)."),
              std::to_string(got).c_str(), std::to_string(limit).c_str());
    sDataBuffer = "";
    pDbConn->PushZixError(kCommandFailed, "tODBCStatement::GetBlobData", t.Str(), nullptr, true);
    return false;
  };

  char name[64];
  SQLSMALLINT namelen = 0, type = 0, decimals = 0, nullable = 0;
  SQLULEN prec = 0;
  rc = _SQLDescribeCol(hstmt, SQLUSMALLINT(iCol), (SQLCHAR*)name, 64, &namelen, &type, &prec,
                       &decimals, &nullable);
  if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
    Report("tODBCStatement::GetBlobData", "_SQLDescribeCol", rc, true);
    return false;
  }
  const bool asText = pDbConn->Dialect().lobReadAsChar;
  // Text is read as character data and binary as binary data: a driver's
  // binary conversion of text is not reliable across pieces.
  SQLSMALLINT ctype;
  if (type == SQL_VARBINARY || type == SQL_LONGVARBINARY || type == SQL_BINARY)
    ctype = SQL_C_BINARY;
  else if (type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARCHAR ||
           type == SQL_VARCHAR || type == SQL_CHAR || type == SQL_WCHAR || asText)
    ctype = SQL_C_CHAR;
  else
    ctype = SQL_C_BINARY;
  // Character reads end every piece with a NUL the driver adds.
  const msint term = ctype == SQL_C_CHAR ? 1 : 0;

  SQLLEN got = 0;
  rc = _SQLGetData(hstmt, SQLUSMALLINT(iCol), ctype, sDataBuffer.Str(), bLen, &got);
  if (rc == SQL_ERROR) {
    Report("tODBCStatement::GetBlobData", "_SQLGetData", rc, true);
    return false;
  }
  msint64 length;
  if (rc == SQL_NO_DATA || got == SQL_NULL_DATA) {
    length = 0;
  } else {
    // What the first read can hold without the driver's NUL: a buffer of 4096 offers 4095 bytes,
    // of which 4094 are text.
    msint64 firstPiece = bLen - term;
    if (got != SQL_NO_TOTAL && got >= limit) return tooBig(got);
    if (got != SQL_NO_TOTAL && got <= firstPiece) {
      length = got;
    } else if (got != SQL_NO_TOTAL) {
      // Known total: one more read for the rest.
      length = firstPiece;
      sDataBuffer.SetLen(msint(got + 1));
      SQLLEN got2 = 0;
      // The second read starts on the NUL of the first and overwrites it. For 10000 characters
      // after a first piece of 4094, room is 5907: the remaining 5906 and a NUL.
      SQLLEN room = SQLLEN(got + 1 - length);
      rc = _SQLGetData(hstmt, SQLUSMALLINT(iCol), ctype, sDataBuffer.Str() + length, room, &got2);
      if (rc == SQL_ERROR) {
        Report("tODBCStatement::GetBlobData", nullptr, rc, true);
        return false;
      }
          if (rc != SQL_NO_DATA && got2 > 0) length += std::min<msint64>(got2, room - term);
    } else {
      // No total from the driver: read on in pieces until the end of the value.
      length = firstPiece;
      for (;;) {
        msint64 size = sDataBuffer.Len();
        // The buffer doubles, but to no less than 1048576 and no more than the limit: 4096 goes
        // straight to 1048576. If the limit leaves no room for another byte, the value is refused,
        // not cut.
        if (length + 1 >= size) {
          msint64 grow = std::max<msint64>(size * 2, 1048576);
          if (grow >= limit) grow = limit;
          if (length + 1 >= grow) return tooBig(length + 1);
          sDataBuffer.SetLen(msint(grow));
          size = grow;
        }
        SQLLEN room = SQLLEN(size - length);
        SQLLEN got2 = 0;
        rc = _SQLGetData(hstmt, SQLUSMALLINT(iCol), ctype, sDataBuffer.Str() + length, room, &got2);
        if (rc == SQL_NO_DATA) break;
        if (rc == SQL_ERROR) {
          Report("tODBCStatement::GetBlobData", nullptr, rc, true);
          return false;
        }
        // The piece filled its room and more follows. The length advances without the NUL, so that
        // the next piece overwrites it.
        if (rc == SQL_SUCCESS_WITH_INFO && (got2 == SQL_NO_TOTAL || got2 > room - term)) {
          length += room - term;
          continue;
        }
        // The last piece: got2 is what was left of the value, limited to what the room can hold.
        if (got2 > 0) length += std::min<msint64>(got2, room - term);
        break;
      }
      if (length >= limit) return tooBig(length);
    }
  }
  if (length > 0) {
    // The length counts a closing NUL, always added: a value whose own last
    // byte is NUL stays distinguishable from its terminator.
    if (length + 1 > sDataBuffer.Len()) sDataBuffer.SetLen(msint(length + 1));
    sDataBuffer.Str()[length] = '\0';
    // A value of 5 bytes is returned with a length of 6. Callers have to take the closing NUL off
    // to get the size of the content.
    sDataBuffer.SetLen(msint(length + 1));
  } else {
    sDataBuffer = "";
  }
  return true;
}

// Runs a query and reads column 1 of its first row. The result is emptied on failure, so no
// remains of an earlier value are left. The statement stays open afterwards.
msboolean tODBCStatement::GetBlob(const char* Query, tString& sBlobData) {
  msboolean tracing = pDbConn->IsTraced();
  if (RefuseWrite(Query, "tODBCStatement::GetBlob")) {
    sBlobData = "";
    return false;
  }
  if (tracing) pDbConn->StartTrace("tODBCStatement::GetBlob");
  if (!Open(false)) {
    Report("tODBCStatement::GetBlob", Query, rc, true);
    sBlobData = "";
    return false;
  }
  tAutoRunningStmt running(this);
  sSQLStatement = Query;
  if (pDbConn->bStmtTraceVerbose) pDbConn->PushEchoStmt("tODBCStatement::GetBlob", Query);
  if (tracing) pDbConn->TraceQuery(Query);
  msboolean ok = false;
  rc = _SQLPrepare(hstmt, (SQLCHAR*)Query, SQL_NTS);
  if (rc != SQL_ERROR) rc = _SQLExecute(hstmt);
  if (rc != SQL_ERROR) {
    rc = _SQLFetch(hstmt);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      // Starts with 65536 bytes so that common sizes need a single read; a larger buffer brought
      // by the caller is used as it is.
      if (sBlobData.Len() <= 65535) sBlobData.SetLen(65536);
      ok = GetBlobData(1, sBlobData);
      if (!ok) sBlobData = "";
      return ok;
    }
    // A missing row gets its own error number, so that callers can tell it from a failure of the
    // database.
    if (rc == SQL_NO_DATA) {
      tString t(Query);
      t << " -- " << msTr("Failed to retrieve MEMO field (SQL_NO_DATA)");
      pDbConn->PushZixError(kNoRecordFound, "tODBCStatement::GetBlob", t.Str(), nullptr, true);
      sBlobData = "";
      return false;
    }
  }
  // Failures of prepare, execute and fetch meet here, with rc still holding the code of the step
  // that failed.
  Report("tODBCStatement::GetBlob", Query, rc, true);
  sBlobData = "";
  return false;
}

msboolean tODBCStatement::BlobBindTypes(msint16 kind, SQLSMALLINT& ctype, SQLSMALLINT& sqltype) {
  // Character content travels as character data with its length: a driver
  // may turn binary data for a text column into a hexadecimal literal.
  if (kind == 10) {
    ctype = SQL_C_BINARY;
    sqltype = SQL_LONGVARBINARY;
    return true;
  }
  if (kind == 11) {
    ctype = SQL_C_CHAR;
    sqltype = SQL_LONGVARCHAR;
    return true;
  }
  // For other kinds the two types are left as they were, so the caller must test the answer before
  // using them.
  return false;
}

// Runs a change whose single parameter is a large value, bound where it stands. The binding points
// to the local ind and is dead after the return; the statement is not marked as prepared, so the
// methods that rerun a prepared text refuse the handle.
msboolean tODBCStatement::BlobUpdate(const char* Query, const void* bData, msint len,
                                     msint16 sqltype) {
  iStmtNativeError = 0;
  msboolean tracing = pDbConn->IsTraced();
  if (tracing) pDbConn->StartTrace("tODBCStatement::ExecParam");
  // Closed before the connection is chosen, for the same reason as in Execute.
  if (hstmt) Close();
  pDbConn = IsSelect(Query) ? pDbConn->GetReadOnlyConn("tODBCStatement::ExecParam")
                            : pDbConn->GetReadCommittedConn("tODBCStatement::ExecParam");
  if (RefuseWrite(Query, "tODBCStatement::ExecParam")) return false;
  if (!Open(false)) {
    Report("tODBCStatement::ExecParam -- _SQLPrepare", Query, rc, true);
    return false;
  }
  tAutoRunningStmt running(this);
  sSQLStatement = Query;
  rc = _SQLPrepare(hstmt, (SQLCHAR*)Query, SQL_NTS);
  if (rc == SQL_ERROR) {
    Report("tODBCStatement::ExecParam -- _SQLPrepare", Query, rc, true);
    Close();
    return false;
  }
  SQLLEN ind = len;
  SQLSMALLINT ctype = 0, sqlt = 0;
  if (!BlobBindTypes(sqltype, ctype, sqlt)) {
    Close();
    ZIXFAIL("*** INVALID EXECPARAM TYPE ***");
  }
  // An empty value is declared with column size 1, while its indicator still says 0 bytes.
  rc = BindParameter(1, SQL_PARAM_INPUT, ctype, sqlt, SQLULEN(len ? len : 1), 0,
                     const_cast<void*>(bData), len, &ind);
  if (rc != SQL_SUCCESS) {
    Report("tODBCStatement::ExecParam -- _SQLBindParameter", Query, rc, true);
    Close();
    return false;
  }
  rc = _SQLExecute(hstmt);
  if (tracing) pDbConn->TraceQuery(Query);
  if (pDbConn->bStmtTraceVerbose) pDbConn->PushEchoStmt("tODBCStatement::ExecParam", Query);
  if (rc == SQL_SUCCESS) return true;
  Report("tODBCStatement::ExecParam -- _SQLExecute", Query, rc, true);
  // A message is reported, but the change has been made, so the answer is true.
  if (rc == SQL_SUCCESS_WITH_INFO) return true;
  Close();
  return false;
}

// Binds the parameter fields to the prepared text and runs it. A new list becomes the property of
// the statement and replaces the old one, which is deleted; a null list runs the previous one
// again with its present contents.
msboolean tODBCStatement::SqlBind(tAutoArray<tDATAField>* input) {
  ForgetParamSlots();
  if (bind_params && input && input != bind_params) {
    delete bind_params;
    bind_params = nullptr;
  }
  if (input) bind_params = input;
  // A failed execution closed the statement and its parameters: running it
  // again (a cursor read back to its top) is refused, not asserted.
  if (!bind_params || !bPreparedStmt || !hstmt) {
    const char* text = msTr("tODBCStatement::SqlBind ERROR : Cannot execute non-prepared Statement\n");
    msprintf("%s", text);
    if (pDbConn) pDbConn->PushZixError(kCommandFailed, "tODBCStatement::SqlBind", text, nullptr, false);
    return false;
  }
  tAutoRunningStmt running(this);
  tAutoArray<tDATAField>& list = *bind_params;
  // The text is built before Close, because Close deletes the list that this reference points to.
  auto fail = [&]() {
    tString t;
    BindParms2StrDt(list, t);
    Report("tODBCStatement::SqlBind", sPreparedStmt.Str(), rc, true, &t);
    Close();
    return false;
  };
  for (int i = 0; i < list.Count(); ++i) {
    tDATAField* f = list.Get(i);
    SQLUSMALLINT num = SQLUSMALLINT(i + 1);
    SQLLEN* ind = reinterpret_cast<SQLLEN*>(&f->indicator);
    SQLRETURN r = SQL_SUCCESS;
    bool bound = true;
    switch (f->Type()) {
      case 'A':
      case 'C':
        f->indicator = SQL_NTS;
        r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, SQLULEN(f->Len()),
                          0, f->ContentPtr(), 0, ind);
        break;
      case 'B':
        f->indicator = SQL_NTS;
        r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL,
                          SQLULEN(f->Len()), 0, f->ContentPtr(), 0, ind);
        break;
      case 'E':
        f->indicator = SQL_NTS;
        r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER,
                          SQLULEN(f->Len()), 0, f->ContentPtr(), 0, ind);
        break;
      // A double has a fixed size, so the indicator does not give a length here; it just says that
      // the value is not NULL.
      case 'N':
        f->indicator = SQL_NTS;
        r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE,
                          SQLULEN(f->Len()), 0, f->ContentPtr(), 0, ind);
        break;
      case 'D': {
        auto* d = dynamic_cast<tDateField*>(f);
        if (!d) {
          bound = false;
          break;
        }
        const char* t = d->Text();
        auto num2 = [&](int at, int n) {
          int v = 0;
          for (int k = 0; k < n && t[at + k] >= '0' && t[at + k] <= '9'; ++k) v = v * 10 + (t[at + k] - '0');
          return v;
        };
        // The text is read by position as day, month, year: "15/03/2024" gives 15, 3 and 2024.
        // Shorter fields keep the later parts as the fresh record has them. The record is held in
        // the field, so it is still there when the statement runs.
        d->date = tDbDate{};
        size_t tl = std::strlen(t);
        if (tl >= 2) d->date.day = msuint16(num2(0, 2));
        if (d->Len() > 3 && tl >= 5) d->date.month = msuint16(num2(3, 2));
        if (d->Len() > 6 && tl >= 10) d->date.year = msint16(num2(6, 4));
        f->indicator = SQL_NTS;
        r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 6, 6,
                          &d->date, 6, ind);
        break;
      }
      // In this list 'I' is binary content, not an integer as in tODBCParam. Without content it is
      // sent as NULL.
      case 'I':
        if (f->Len() < 1) {
          f->indicator = SQL_NULL_DATA;
          r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                            nullptr, 0, ind);
        } else {
          f->indicator = f->Len();
          r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                            SQLULEN(f->Len()), 0, f->ContentPtr(), f->Len(), ind);
        }
        break;
      // Carries no value but a typed NULL: the content "1" makes it a character NULL, "2" a
      // floating-point one. With other content nothing is bound.
      case 'X': {
        const char* c = static_cast<const char*>(f->ContentPtr());
        f->indicator = SQL_NULL_DATA;
        if (c && std::strcmp(c, "1") == 0)
          r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, 0, nullptr, 0,
                            ind);
        else if (c && std::strcmp(c, "2") == 0)
          r = BindParameter(num, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_DOUBLE, 0, 0, nullptr,
                            0, ind);
        else
          bound = false;
        break;
      }
      default:
        bound = false;
    }
    // A skipped field still uses up its number, so the fields after it keep their markers.
    if (!bound) continue;
    rc = r;
    if (r != SQL_SUCCESS) return fail();
  }
  if (pDbConn->bStmtTraceVerbose) {
    tString t;
    BindParms2StrDt(list, t);
    pDbConn->PushEchoStmt("tODBCStatement::SqlBind", t.Str());
  }
  rc = _SQLExecute(hstmt);
  // Only a plain success passes. A message or SQL_NO_DATA is reported as well and closes the
  // statement.
  if (rc != SQL_SUCCESS) return fail();
  // As in ExecRecnoStmt, the columns are bound at the first run and kept. For a statement without
  // result columns this gives false.
  if (bBindCols) {
    msboolean ok = CheckBindings(iBindType != Never_Bind);
    if (ok) bBindCols = false;
    return ok;
  }
  return true;
}
