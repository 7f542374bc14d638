/*
 * Runs SQL texts on an Oracle or Tibero connection through one OCI statement and turns fetched
 * rows into the shared layer's field records. An execution usually passes Preamble and, where
 * writes may be barred, RefusedOnReadOnly; it then parses, binds and executes, and CheckBindings
 * sets up the result columns that Fetch reads into the record buffer. Prepared work is split:
 * PrepareStmt parses once, ExecRecnoStmt, ExecSqlStmt or SqlBind execute, and bBindCols makes the
 * column binding happen on the first execution only. Close resets that state, so a statement must
 * be prepared again afterwards. Failures go through Report, which takes the error code from the
 * OCI statement and hands it to the connection.
 */
#include "lib_velmorix/drivers/oracle/oraclestmt.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/db/sessionservices.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

using velmorix::tString;

tOracleStmt::tOracleStmt(tOracleConnection* conn) : tStatement(conn), pOraConn(conn) {
  oci = conn->GetOCI();
  if (oci) ocistmt = oci->GetNewStmt(conn);
  // Comes after the OCI statement is made, because SetStmtPrefetch also passes the number on to
  // that statement when there is one.
  SetStmtPrefetch(ReadDB(kOraOCIPrefetch, nullptr, conn->GetEnvironment().Str()));
}

// The field list goes first: its 'M' records hold LOB locators, and FreeLobLocators can release
// them only while ocistmt still exists.
tOracleStmt::~tOracleStmt() {
  FreeFieldList();
  if (ocistmt) {
    ocistmt->Close();
    delete ocistmt;
  }
  // SqlBind takes over the parameter array it is given, so the last one is deleted here.
  if (bind_params) {
    delete bind_params;
  }
  delete[] pOciMappedFields;
}

msint tOracleStmt::GetAffectedRows() { return ocistmt ? ocistmt->GetAffectedRows() : 0; }

void tOracleStmt::SetStmtPrefetch(msint n) {
  tStatement::SetStmtPrefetch(n);
  if (ocistmt) ocistmt->SetStmtPrefetch(n);
}

void* tOracleStmt::GetHandle() { return ocistmt ? ocistmt->GetHandle() : nullptr; }

// The scan argument has no effect here. On failure the error is pushed at once, with -1 as the
// code when there is no OCI statement, so callers simply return false.
msboolean tOracleStmt::Open(msboolean) {
  if (ocistmt && ocistmt->Open()) return true;
  rc = ocistmt ? ocistmt->GetRc() : -1;
  pOraConn->PushError(this, "tOracleStmt::Open", nullptr, rc, true, nullptr);
  return false;
}

// Puts the prepared state back to its start: the next prepared execution binds its columns anew,
// and ExecRecnoStmt and ExecSqlStmt refuse to run until PrepareStmt has succeeded again. The field
// list stays until the next binding or FreeFieldList.
void tOracleStmt::Close() {
  if (ocistmt) ocistmt->Close();
  bBindCols = true;
  bPreparedStmt = false;
  SetBindInputSize(0);
}

// After a true result the callers use ocistmt without testing it again, so this has to be the
// first step of an execution.
msboolean tOracleStmt::Preamble(const char* Routine) {
  if (!ocistmt || !pOraConn->Connected()) {
    pOraConn->PushZixError(kNoDbConnection, Routine,
                           msTr("Invalid statement execute - NO DB CONNECTION."), nullptr, true);
    return false;
  }
  if (pOraConn->IsTraced()) pOraConn->StartTrace(Routine);
  iStmtNativeError = 0;
  // CheckBindings returns rc == 0 for a text without result columns, so a code left from an
  // earlier failure would make a good execution look failed.
  rc = 0;
  return true;
}

// PrepareStmt makes this test when it parses, which is why ExecRecnoStmt and ExecSqlStmt do not
// repeat it for the prepared text.
msboolean tOracleStmt::RefusedOnReadOnly(const char* Query, const char* Routine) {
  if (!pOraConn->bReadOnlyConn || IsSelect(Query)) return false;
  tString t;
  t.sprintf(msTr("Invalid statement execute due READONLY connection. STMT (%s)"), Query);
  pOraConn->PushZixError(kCommandFailed, Routine, t.Str(), nullptr, true);
  return true;
}

// Callers report before they call Close, so the code is read while the failed call is still the
// last one on the statement.
msint64 tOracleStmt::Report(const char* Routine, const char* Query, msboolean log,
                            tString* params) {
  rc = ocistmt ? ocistmt->GetRc() : -1;
  iStmtNativeError = msint(pOraConn->PushError(this, Routine, Query, rc, log, params));
  return iStmtNativeError;
}

void tOracleStmt::Trace(const char* text, msboolean fromServer) {
  if (!pOraConn->IsTraced()) return;
  if (fromServer)
    pOraConn->TraceQueryDB(text);
  else
    pOraConn->TraceQuery(text);
}

// Only ever switches LOB binding on. BindCols may switch it off for a query with badly placed memo
// columns, and the next Execute or ExecuteWithParams brings it back here if the session asks for
// it.
void tOracleStmt::BindLobSwitch() {
  tSessionServices* server = pOraConn->GetDBServer();
  if (server && server->isBindLobFields()) ocistmt->SetBindLobFields(true);
}

msboolean tOracleStmt::Execute(const char* Query, const char* Routine, msboolean LogError,
                               msboolean bFromDBServer) {
  if (!Preamble(Routine)) return false;
  msboolean isSelect = IsSelect(Query);
  if (RefusedOnReadOnly(Query, Routine)) return false;
  BindLobSwitch();
  SetBindInputSize(msint(strlen(Query)));
  msboolean ok;
  if (ocistmt->Execute(Query)) {
    // A text that is no SELECT also goes through CheckBindings, which then drops the field list of
    // the query before it.
    ok = CheckBindings(isSelect);
  } else {
    Report(Routine, Query, LogError);
    Close();
    ok = false;
  }
  if (ok) Trace(Query, bFromDBServer);
  if (ok && pOraConn->bStmtTraceVerbose) pOraConn->PushEchoStmt(Routine, Query);
  return ok;
}

msboolean tOracleStmt::ExecRecno(const char* Query, double nRecno, const char* Routine) {
  // The number is bound as text from a member buffer, which keeps it in place between the bind and
  // Exec. "%.0f" writes no fraction and no exponent: 1234567.0 becomes "1234567".
  snprintf(stmt_recno, sizeof(stmt_recno), "%.0f", nRecno);
  if (!Preamble(Routine) || RefusedOnReadOnly(Query, Routine) || !Open(false)) return false;
  if (!ocistmt->Parse(Query) || !ocistmt->BindStrParam(stmt_recno)) {
    Report(Routine, Query, true);
    return false;
  }
  if (!ocistmt->Exec()) {
    Report(Routine, Query, true);
    Close();
    return false;
  }
  msboolean ok = CheckBindings(IsSelect(Query));
  if (ok && pOraConn->IsTraced()) pOraConn->TraceQuery(Query, stmt_recno);
  if (ok && pOraConn->bStmtTraceVerbose) pOraConn->PushEchoStmt(Routine, Query);
  return ok;
}

msboolean tOracleStmt::PrepareStmt(const char* Query, const char* Routine) {
  if (!Preamble(Routine) || RefusedOnReadOnly(Query, Routine) || !Open(false)) return false;
  if (!ocistmt->Parse(Query)) {
    Report("tOracleStmt::Prepare", Query, true);
    return false;
  }
  Trace(Query, false);
  bPreparedStmt = true;
  // The text is kept because ExecSqlStmt and SqlBind get no query text of their own to show in
  // errors and traces.
  sPreparedStmt = Query;
  return true;
}

// Runs the prepared text again with another record number. Query serves only for error and trace
// texts; what runs is what PrepareStmt parsed. A failed bind, execution or column binding closes
// the statement, so the caller must prepare again before the next try.
msboolean tOracleStmt::ExecRecnoStmt(const char* Query, msint64 nRecno, const char* Routine) {
  if (!Preamble(Routine)) return false;
  if (!bPreparedStmt) {
    msprintf("tOracleStmt ERROR : Cannot execute non-prepared Statement\n");
    return false;
  }
  snprintf(stmt_recno, sizeof(stmt_recno), "%lld", static_cast<long long>(nRecno));
  msboolean ok = ocistmt->BindStrParam(stmt_recno) && ocistmt->Exec();
  if (!ok) Report(Routine, Query, true);
  // The columns are bound on the first execution after a Close and reused by the following ones,
  // which saves describing the same result for each record.
  if (ok && bBindCols) {
    ok = CheckBindings(true);
    if (ok) bBindCols = false;
  }
  if (!ok) {
    Close();
    return false;
  }
  if (pOraConn->IsTraced()) pOraConn->TraceQuery(Query, double(nRecno));
  if (pOraConn->bStmtTraceVerbose) {
    tString t(Query);
    t << " -- RECNO " << stmt_recno;
    pOraConn->PushEchoStmt(Routine, t.Str());
  }
  return true;
}

// Executes the prepared text as it stands. The parameters are only written out as text for the
// error report and the trace; nothing is bound from them here, and the result columns are not
// bound either.
msboolean tOracleStmt::ExecSqlStmt(const char* Routine, tAutoArray<tBindParam>& aBindParms) {
  if (!Preamble(Routine)) return false;
  if (!bPreparedStmt) {
    msprintf("tOracleStmt ERROR : Cannot execute non-prepared Statement\n");
    return false;
  }
  tString params;
  BindParms2Str(aBindParms, params);
  // A copy, since the parameter text is appended below and sPreparedStmt must stay unchanged for
  // the next execution.
  tString text = sPreparedStmt;
  if (!ocistmt->Exec()) {
    Report(Routine, text.Str(), true, &params);
    Close();
    return false;
  }
  text << params;
  Trace(text.Str(), false);
  if (pOraConn->bStmtTraceVerbose) pOraConn->PushEchoStmt(Routine, text.Str());
  return true;
}

msboolean tOracleStmt::ExecuteWithParams(const char* Query, tAutoArray<tBindParam>& params,
                                         const char* Routine, msboolean LogError,
                                         msboolean bFromDBServer) {
  if (!Preamble(Routine) || RefusedOnReadOnly(Query, Routine) || !Open(false)) return false;
  BindLobSwitch();
  tString paramText;
  BindParms2Str(params, paramText);
  // The shared layer writes "?" markers, which OCI does not take.
  tString text(Query);
  // Query is pointed at the adjusted text from here on, so errors and traces show the markers OCI
  // received, and text must outlive every later use of Query.
  pOraConn->AjustBindMark(text);
  Query = text.Str();
  if (!ocistmt->Parse(Query)) {
    Report(Routine, Query, LogError, &paramText);
    return false;
  }
  // Values made here live until the execution is over.
  std::vector<std::string> texts(size_t(params.Count()));
  // Both vectors get their full size before the loop. The binds take addresses inside them, and
  // growing them later would move values already bound.
  std::vector<OCIDate> dates(size_t(params.Count()));
  msint total = 0;
  msboolean bound = true;
  for (msint i = 0; i < params.Count() && bound; ++i) {
    tBindParam* p = params.Get(i);
    total += p->len;
    switch (p->tp) {
      case 'C':
        bound = ocistmt->BindStrInput(p->Content(), p->len, i);
        break;
      case 'D':
        // An ilen of -1 marks a NULL. Otherwise exactly eight characters are bound, the width of a
        // YYYYMMDD date.
        bound = p->ilen == -1 ? ocistmt->BindNullParam(i) : ocistmt->BindStrInput(p->Content(), 8, i);
        break;
      case 'J': {
        if (p->ilen == -1) {
          bound = ocistmt->BindNullParam(i);
          break;
        }
        const auto* ts = static_cast<const tDbTimestamp*>(p->Content());
        OCIDate& d = dates[size_t(i)];
        // All eight bytes are bound, the padding byte with the fields.
        std::memset(&d, 0, sizeof d);
        // OCIDate goes down to whole seconds, so nothing finer than that reaches the database by
        // this route.
        d.OCIDateYYYY = ts->year;
        d.OCIDateMM = ub1(ts->month);
        d.OCIDateDD = ub1(ts->day);
        d.OCIDateTime.OCITimeHH = ub1(ts->hour);
        d.OCIDateTime.OCITimeMI = ub1(ts->minute);
        d.OCIDateTime.OCITimeSS = ub1(ts->second);
        bound = ocistmt->BindDateTimeInput(&d, 8, i);
        break;
      }
      case 'L':
        bound = ocistmt->BindStrInput(p->Content(), 1, i);
        break;
      case 'N':
      case 'R':
        // Tibero gets numbers as text, 'R' without decimals and 'N' with ten: 12.5 as 'N' is sent
        // as "12.5000000000". The text is moved from buf to texts because buf is gone before the
        // execution. Oracle binds the double in place.
        if (pOraConn->IsTibero()) {
          char buf[64];
          const double v = p->Number();
          snprintf(buf, sizeof(buf), p->tp == 'R' ? "%.0f" : "%.10f", v);
          texts[size_t(i)] = buf;
          bound = ocistmt->BindStrInput(texts[size_t(i)].data(), msint(texts[size_t(i)].size()), i);
        } else {
          bound = ocistmt->BindDblInput(p->Content(), i);
        }
        break;
      default:
        msprintf("[tOracleStmt::ExecuteWithParams] Unknown Type %c\n", p->tp);
    }
  }
  SetBindInputSize(total);
  msboolean ok = false;
  if (!bound) {
    Report(Routine, Query, LogError, &paramText);
  } else if (ocistmt->Exec()) {
    ok = CheckBindings(IsSelect(Query));
  } else {
    Report(Routine, Query, LogError, &paramText);
    Close();
  }
  if (ok) {
    tString t(Query);
    t << paramText;
    Trace(t.Str(), bFromDBServer);
    if (pOraConn->bStmtTraceVerbose) pOraConn->PushEchoStmt(Routine, t.Str());
  }
  return ok;
}

// Called after a successful execution. With doIt set and at least one result column, BindCols
// decides the result; otherwise the old field list goes and the result is whether rc is still 0.
msboolean tOracleStmt::CheckBindings(msboolean doIt) {
  if (doIt) {
    msint16 n = ocistmt->GetNumCols();
    if (n > 0) return BindCols(n);
  }
  // No result columns: none of an earlier text's may remain to be read.
  FreeFieldList();
  // Reset only after FreeFieldList, which reads this count to find the records of removed columns.
  // At 0 it also makes the next BindCols build a new list.
  iOciMappedCount = 0;
  return rc == 0;
}

msboolean tOracleStmt::BindCols(msint16 cols) {
  // Every binding allocates fresh locators: the last execution's go first.
  FreeLobLocators();
  // Both counts must match before the list is reused. When columns were removed, iStmtFieldCount
  // is below iOciMappedCount, so such a list is rebuilt each time: with 5 columns selected and 4
  // kept, 4 differs from 5.
  if (iStmtFieldCount != cols || iOciMappedCount != cols) {
    FreeFieldList();
    NewFieldList(cols);
    delete[] pOciMappedFields;
    pOciMappedFields = new msint16[size_t(cols > 0 ? cols : 1)]();
    iOciMappedCount = cols;
  }
  ocistmt->AssignFields(cols, pStmtFieldList, nStmtRecordLength, pOciMappedFields);
  // Memo columns must come last while LOBs are bound: otherwise they go.
  if (ocistmt->BindLobFields()) {
    // Only the kept columns are checked, and their records stand at the front of the list. For
    // name, memo, number the memo sets memoSeen at index 1 and the number at index 2 triggers the
    // warning.
    msint kept = 0;
    for (msint i = 0; i < cols; ++i)
      if (pOciMappedFields[i] == kOCIColKept) ++kept;
    msboolean memoSeen = false;
    for (msint i = 0; i < kept; ++i) {
      if (pStmtFieldList[i].field_type == 'M') {
        memoSeen = true;
      } else if (memoSeen) {
        tString t(msTr("Invalid Field Order in Query -- Memo fields REMOVED -- They must be "
                       "grouped at the end of the Query.\n"));
        t << "Query: " << ocistmt->GetSQLStatement() << "\n";
        pOraConn->ShowWarning("tOracleStmt::BindCols", t.Str());
        // With the switch off, the second pass skips this order check, so the call repeats itself
        // only once. Only the OCI statement's switch changes, not the one the base class keeps.
        ocistmt->SetBindLobFields(false);
        return BindCols(cols);
      }
    }
  }
  // The buffer only grows, and a shorter record reuses it. The extra byte is zeroed at allocation
  // and lies beyond what Fetch clears, so it stays available as a terminator.
  if (nRecordBufferSize < nStmtRecordLength + 1) {
    delete[] cStmtRecordBuffer;
    cStmtRecordBuffer = new char[size_t(nStmtRecordLength) + 1]();
    nRecordBufferSize = nStmtRecordLength + 1;
  }
  SetBindOutputSize(nStmtRecordLength);
  msint count = iStmtFieldCount;
  msboolean ok = ocistmt->BindCols(cols, pStmtFieldList, count, cStmtRecordBuffer, pOciMappedFields);
  // Columns removed by the OCI layer lower the count, and from here on only the kept ones are
  // visible to readers of the field list.
  iStmtFieldCount = msint16(count);
  for (msint i = 0; i < cols && pStmtMappedFields; ++i)
    pStmtMappedFields[i] = static_cast<signed char>(pOciMappedFields[i]);
  return ok;
}

// Reads the next row and brings each column to one rule: read_len is -1 for NULL and positive for
// a value. False means that no row was delivered, whether at the end or on an error.
msboolean tOracleStmt::Fetch() {
  // Clearing the last row first keeps its characters from trailing behind a shorter text, whose
  // length is measured below by its first zero byte.
  if (nStmtRecordLength > 0 && cStmtRecordBuffer)
    memset(cStmtRecordBuffer, 0, size_t(nStmtRecordLength));
  msboolean row = ocistmt && ocistmt->Fetch();
  if (pOraConn->bStmtTraceVerbose)
    pOraConn->PushEchoMsg("tOracleStmt::Fetch", row ? "Fetch OK" : "Fetch FALSE", false);
  if (!row) return false;
  for (msint i = 0; i < iStmtFieldCount; ++i) {
    DATAField& f = pStmtFieldList[i];
    // Only the low 16 bits are written by a define; a NULL is -1 whatever they hold.
    msint64 len = f.read_len & 0xFFFF;
    if (f.null == -1) {
      f.read_len = -1;
    } else if (f.field_type == 'J') {
      f.read_len = len == 0 ? -1 : len;
      if (f.read_len > 0 && f.dateContent) {
        const auto* b = static_cast<const unsigned char*>(f.dateContent);
        f.dateval = {};
        // Oracle's seven-byte DATE stores century and year each with 100 added: bytes 120 and 124
        // give 20 * 100 + 24 = 2024.
        f.dateval.year = msint16((b[0] % 100) * 100 + (b[1] % 100));
        f.dateval.month = b[2];
        f.dateval.day = b[3];
        // Hour, minute and second are stored with 1 added, while month and day are plain: 14:05:00
        // arrives as 15, 6, 1.
        f.dateval.hour = msuint16(b[4] - 1);
        f.dateval.minute = msuint16(b[5] - 1);
        f.dateval.second = msuint16(b[6] - 1);
      }
    } else if (f.field_type == 'C') {
      // The text length comes from the content, bounded by field_len because a full field may have
      // no zero byte. An empty text counts as NULL, in line with Oracle, which does not tell the
      // two apart.
      f.read_len = f.content ? msint64(strnlen(f.content, size_t(f.field_len))) : 0;
      if (f.read_len == 0) f.read_len = -1;
    } else {
      // For the other types, memo columns included, the length only says that there is a value; it
      // is no byte count.
      f.read_len = 1;
    }
  }
  return true;
}

msboolean tOracleStmt::GetBlobData(msint16 iCol, tString& text) {
  // The column number comes from the client: only a kept LOB column holds a locator.
  if (!pStmtFieldList || iCol < 1 || iCol > iStmtFieldCount ||
      pStmtFieldList[iCol - 1].field_type != 'M') {
    text = "";
    tString t;
    t.sprintf(msTr("Invalid Blob Column %d in Query -- Not a LOB column of the result."),
              int(iCol));
    pOraConn->PushZixError(kCommandFailed, "tOracleStmt::GetBlobData", t.Str(), nullptr, true);
    return false;
  }
  // iCol counts from 1, unlike the field list, hence the - 1 in the list accesses.
  msboolean ok = ocistmt && ocistmt->GetData(iCol, text, pStmtFieldList);
  StripLongValueHeader(text);
  // The header is stripped before the closing NUL is added, so the final length covers the value
  // and its NUL alone. Columns with field_prc 1 get no further NUL here.
  if (ok && pStmtFieldList[iCol - 1].field_prc != 1) AddMemoTerminator(text);
  return ok;
}

// The memo readers above count a closing NUL in the length, as every
// driver's do; OCI adds one to CLOB values only, so binary values get theirs.
void tOracleStmt::AddMemoTerminator(tString& value) {
  // An empty value stays empty, so that length 0 still means there is no content. A value of 3
  // bytes becomes length 4 with the zero at index 3.
  if (value.Len() == 0) return;
  const msint n = value.Len();
  value.SetLen(n + 1);
  value.Str()[n] = 0;
}

msboolean tOracleStmt::GetBlob(const char* query, tString& content) {
  if (pOraConn->IsTraced()) pOraConn->StartTrace("tOracleStmt::GetBlob");
  if (!ocistmt || !ocistmt->GetBlob(query, content)) {
    // The OCI statement may refuse a query with a text of its own; that text is pushed as a failed
    // command. Only without such a text is the failure reported through the native error code.
    const char* refusal = ocistmt ? ocistmt->GetErrorInfo() : nullptr;
    if (refusal && *refusal)
      pOraConn->PushZixError(kCommandFailed, "tOracleStmt::GetBlob", refusal, nullptr, true);
    else
      Report("tOracleStmt::GetBlob", query, true);
    Close();
    return false;
  }
  if (ocistmt->LastLobType() != SQLT_CLOB) AddMemoTerminator(content);
  Trace(query, false);
  if (pOraConn->bStmtTraceVerbose) pOraConn->PushEchoStmt("tOracleStmt::GetBlob", query);
  return true;
}

// Writes one large value, with sqltype 10 bound as BLOB and 11 as CLOB. It does not go through
// Preamble, so it resets the error codes itself. Error reports show the query as the caller wrote
// it, not the text with the changed marker.
msboolean tOracleStmt::BlobUpdate(const char* query, const void* data, msint length,
                                  msint16 sqltype) {
  iStmtNativeError = 0;
  rc = 0;
  if (!Open(false)) return false;
  tString text(query);
  int q = text.Pos('?');
  if (q > 0) {
    tString t = text.Copy(0, q - 1);
    t << ":1" << text.Copy(q + 1, text.Len() - q - 1);
    text = t;
  }
  if (!ocistmt->Parse(text.Str())) {
    Report("tOracleStmt::ExecParam", query, true);
    return false;
  }
  // Declared outside the block that fills it, because value may point into it until Exec has run.
  std::vector<char> framed;
  const void* value = data;
  msint len = length;
  // Values above kLongValueLimit get a six-byte header: the two-byte signature, then the length of
  // the data without the header, both low byte first. A length of 70000 is written as the hex
  // bytes 70 11 01 00. GetBlobData calls StripLongValueHeader on what it reads.
  if ((sqltype == 10 || sqltype == 11) && length > kLongValueLimit) {
    framed.resize(size_t(length) + 6);
    framed[0] = char(kLongValueSignature & 0xFF);
    framed[1] = char(kLongValueSignature >> 8);
    for (int b = 0; b < 4; ++b) framed[size_t(2 + b)] = char((msuint(length) >> (8 * b)) & 0xFF);
    memcpy(framed.data() + 6, data, size_t(length));
    value = framed.data();
    len = length + 6;
  }
  msboolean bound;
  if (sqltype == 10)
    bound = ocistmt->BindBlobParam(value, len, 0);
  else if (sqltype == 11)
    bound = ocistmt->BindClobParam(value, len, 0);
  else {
    Close();
    ZIXFAIL("*** INVALID EXECPARAM TYPE ***");
  }
  if (!bound) {
    Report("tOracleStmt::ExecParam", query, true);
    return false;
  }
  if (!ocistmt->Exec()) {
    Report("tOracleStmt::ExecParam", query, true);
    Close();
    return false;
  }
  return true;
}

// Binds a parameter set to the text already parsed and executes it. The statement takes ownership
// of input; a null input executes again with the set from the last call, so the first call must
// bring one.
msboolean tOracleStmt::SqlBind(tAutoArray<tDATAField>* input) {
  // The comparison lets a caller pass the same array again without having it deleted just before
  // it is bound.
  if (bind_params && input && input != bind_params) {
    delete bind_params;
    bind_params = nullptr;
  }
  if (input) bind_params = input;
  ZIXASSERT(bind_params, "tOracleStmt::SqlBind without parameters");
  tString params;
  BindParms2StrDt(*bind_params, params);
  // NULL values bound as empty texts of their length + 1; they live until the execution.
  std::vector<std::string> empties(size_t(bind_params->Count()));
  for (msint i = 0; i < bind_params->Count(); ++i) {
    tDATAField* f = bind_params->Get(i);
    void* content = f->ContentPtr();
    msboolean ok;
    switch (f->Type()) {
      // SQLT_STR values are zero-terminated, so the length bound includes one byte for the
      // terminator.
      case 'A': ok = ocistmt->BindTyped(content, f->Len() + 1, SQLT_STR, i); break;
      case 'E': ok = ocistmt->BindTyped(content, 4, SQLT_INT, i); break;
      case 'I': ok = ocistmt->BindTyped(content, f->Len(), SQLT_BIN, i); break;
      case 'N': ok = ocistmt->BindTyped(content, 8, SQLT_FLT, i); break;
      case 'X':
        empties[size_t(i)].assign(size_t(f->Len() > 0 ? f->Len() : 0) + 1, '\0');
        ok = ocistmt->BindTyped(empties[size_t(i)].data(), f->Len() + 1, SQLT_STR, i);
        break;
      case 'R': {
        // The last result column of another open query of the session, at its row.
        tSessionServices* server = pOraConn->GetDBServer();
        // The parameter holds the id of the other query, as four bytes or two depending on the
        // field's length. The range is checked before the cast to msint16: 65537 would otherwise
        // be cut to 1 and pick a different query.
        const msint id = f->Len() >= 4 ? *static_cast<msint*>(content) : *static_cast<msint16*>(content);
        auto* query = server && id > 0 && id <= 32767
                          ? dynamic_cast<tQueryFile*>(server->GetTable(msint16(id)))
                          : nullptr;
        tStatement* other = query ? query->Stmt() : nullptr;
        msint n = other ? other->FieldCount() : 0;
        DATAField* last = n > 0 ? &other->FieldList()[n - 1] : nullptr;
        // The record number is taken from the last visible column, which has to be text or a
        // number. A missing query, or one without columns, ends here as well, with n reported as
        // 0.
        if (!last || (last->field_type != 'C' && last->field_type != 'N')) {
          tString t;
          t.sprintf(msTr("Wrong field count for Recno field: %d"), int(n));
          pOraConn->PushZixError(kCommandFailed, "tOracleStmt::SqlBind", t.Str(), nullptr, true);
          Close();
          return false;
        }
        // Bound straight from the other query's own field record, so that query must stay open and
        // on its row until Exec below.
        ok = last->field_type == 'N' ? ocistmt->BindTyped(&last->dblval, 8, SQLT_FLT, i)
                                     : ocistmt->BindTyped(last->content, last->field_len, SQLT_STR, i);
        break;
      }
      default: {
        // Texts sit in zeroed fields that may be longer (a date's 24 places):
        // the zeros would reach the database as part of the value.
        msint n = f->Len();
        if (auto* text = dynamic_cast<tCharField*>(f))
          n = msint(strnlen(text->Text(), size_t(n > 0 ? n : 0)));
        ok = ocistmt->BindTyped(content, n, SQLT_AFC, i);
      }
    }
    rc = ocistmt->GetRc();
    // Only the codes -1 and -2 stop here. After any other result the loop goes on, and Exec
    // decides whether the statement succeeds.
    if (!ok && (rc == -1 || rc == -2)) {
      Report("tOracleStmt::SqlBind", sPreparedStmt.Str(), true, &params);
      Close();
      return false;
    }
  }
  if (pOraConn->bStmtTraceVerbose) pOraConn->PushEchoStmt("tOracleStmt::SqlBind", params.Str());
  if (!ocistmt->Exec()) {
    Report("tOracleStmt::SqlBind", sPreparedStmt.Str(), true, &params);
    Close();
    return false;
  }
  if (bBindCols) {
    // With Never_Bind the call still runs, but it drops the old field list instead of binding
    // columns.
    if (!CheckBindings(iBindType != Never_Bind)) return false;
    bBindCols = false;
  }
  return true;
}

void tOracleStmt::SetBindLobFields(msboolean f) {
  if (ocistmt) ocistmt->SetBindLobFields(f);
  tStatement::SetBindLobFields(f);
}

void tOracleStmt::FreeLobLocators() {
  if (!pStmtFieldList || !ocistmt) return;
  for (msint i = 0; i < iStmtFieldCount; ++i) {
    if (pStmtFieldList[i].field_type != 'M') continue;
    ocistmt->FreeLobLocator(pStmtFieldList[i].content);
    // Cleared so that a later pass over the same records, such as FreeFieldList after BindCols,
    // does not hand over the same locator twice.
    pStmtFieldList[i].content = nullptr;
  }
}

void tOracleStmt::FreeFieldList() {
  // Runs while the count still covers only the visible columns. The count is then raised to the
  // number mapped, so the base class also releases the records of removed columns: with 5 mapped
  // and 4 visible it goes back to 5.
  FreeLobLocators();
  // Removed columns lowered the count; their records still hold buffers.
  if (pStmtFieldList && iOciMappedCount > iStmtFieldCount) iStmtFieldCount = msint16(iOciMappedCount);
  tStatement::FreeFieldList();
}

// On Tibero the connection runs the procedure itself, and owner is not passed on. On Oracle the
// OCI statement's code is returned unchanged after any error has been pushed.
msint16 tOracleStmt::SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                            tAutoArray<tDATAField>& output) {
  if (pOraConn->IsTibero()) return pOraConn->TiberoSPExec(name, input, output);
  // The name is pasted into the block that runs the procedure.
  if (!pOraConn->CheckSqlName(name, "tOracleStmt::SPExec")) return kCommandFailed;
  if (!ocistmt) return -21;
  msint16 r = ocistmt->SPExec(name, owner, input, output);
  // -41 comes with an explanation from the OCI statement, which is pushed as it is; -21 is
  // reported with the native error code.
  if (r == -41) {
    pOraConn->PushZixError(kCommandFailed, "tOracleStmt::SPExec", ocistmt->GetErrorInfo(),
                           nullptr, true);
  } else if (r == -21) {
    Report("tOracleStmt::SPExec", name, true);
  }
  return r;
}

msboolean tOracleStmt::GetOCIClientVersion(tString& sInfo) {
  if (!ocistmt) {
    sInfo << "*** OCI NOT PRESENT ***";
    return false;
  }
  return ocistmt->GetOCIVersion(sInfo);
}

msboolean tOracleStmt::ExecBlock(const char* block, const std::vector<tDATAField*>& fields,
                                 const char* Routine) {
  if (!Preamble(Routine) || !Open(false)) return false;
  msboolean ok = ocistmt->Parse(block);
  // Fields are bound by position, so their order must match the placeholders in the block. The
  // first failure stops the loop and skips Exec, which leaves one report for whichever step
  // failed.
  for (size_t i = 0; ok && i < fields.size(); ++i) {
    tDATAField* f = fields[i];
    ok = f->Type() == 'N' ? ocistmt->BindTyped(f->ContentPtr(), 8, SQLT_FLT, msint(i))
                          : ocistmt->BindTyped(f->ContentPtr(), f->Len() + 1, SQLT_STR, msint(i));
  }
  ok = ok && ocistmt->Exec();
  if (!ok) Report(Routine, block, true);
  else Trace(block, false);
  return ok;
}
