// The Informix statement: blank-padded character columns, procedure calls
// described from the catalogue, and memo parameter arrays run row by row.
#include "lib_velmorix/drivers/informix/informixstatement.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/odbc/odbcproc.h"

using velmorix::tString;

namespace {
bool Ok(SQLRETURN r) { return r == SQL_SUCCESS; }
}  // namespace

tStatement* tInformixConnection::GetNewStatement() { return new tInformixStmt(this); }

tQueryFile* tInformixConnection::GetQueryFile(tCommBuffer* buffer, mshandleT owner,
                                              tString& query, tAutoArray<tDATAField>* params) {
  return OpenQueryFile(this, buffer, owner, query.Str(), params, bQueryBindLobs,
                       "tInformixConnection::GetQueryFile");
}

tQueryFile* tInformixConnection::PrepareStmt(tCommBuffer* buffer, mshandleT owner,
                                             const char* query) {
  return PrepareQueryFile(this, buffer, owner, query, "tInformixConnection::PrepareStmt");
}

msboolean tInformixStmt::Fetch() {
  if (!tODBCStatement::Fetch()) return false;
  // Character columns are bound as bytes: the driver writes what it has and
  // no closing zero. Each holds exactly its width, right-padded with blanks.
  for (msint i = 0; i < iStmtFieldCount; ++i) {
    DATAField& f = pStmtFieldList[i];
    if (f.field_type != 'C' || f.field_len <= 0 || !f.content) continue;
    // A negative length, as for NULL, counts as 0, so the column reads as all blanks.
    msint64 read = f.read_len < 0 ? 0 : f.read_len;
    // field_len includes the closing zero. With field_len 11 and 4 bytes read, bytes 0 to 3 stay,
    // 4 to 9 become blanks and byte 10 is the zero.
    if (read > f.field_len - 1) read = f.field_len - 1;
    if (f.field_len - read > 1) std::memset(f.content + read, ' ', size_t(f.field_len - 1 - read));
    f.content[f.field_len - 1] = '\0';
  }
  return true;
}

// Runs three steps on this one statement: it reads the parameters from the catalogue, makes the
// call, and turns the first row of the answer into output fields. Further rows are not read. The
// result 0 is success, with nothing added to output if there is no row.
msint16 tInformixStmt::SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                              tAutoArray<tDATAField>& output) {
  const char* routine = "tInformixStmt::SPExec";
  // Procedures are named unqualified: the owner plays no part in the call.
  (void)owner;
  if (!SPCallAllowed(name, nullptr, routine)) return kQueryFailed;
  tString lookup(
      "select paramname, paramattr, paramtype, paramlen from sysproccolumns where procid == "
      "(select sysprocedures.procid from sysprocedures where upper(sysprocedures.procname) == "
      "upper(\"");
  // The name stands inside a double-quoted literal, so a double quote in it is doubled to keep the
  // literal from ending early.
  for (const char* p = name; *p; ++p) {
    if (*p == '"') lookup << '"';
    lookup << *p;
  }
  // The order matters because the collected parameters belong to the call by position.
  lookup << "\")) order by paramid asc";
  std::vector<std::unique_ptr<tODBCParam>> params;
  {
    setInternalQuery(true);
    const bool ran = Execute(lookup.Str(), "tInformixStmt::SPExec (_SQLProcedureColumns)", true,
                             false);
    // Cleared before the result is tested, so a failed lookup does not leave the statement marked
    // as internal.
    setInternalQuery(false);
    if (!ran) return kQueryFailed;
    while (Fetch())
      params.emplace_back(GetSPParam(
          FieldAsString(0).Trim().Str(), FieldAsDouble(1),
          double(tInformixConnection::getODBCTypeCode(msint16(FieldAsDouble(2)))),
          FieldAsDouble(3)));
    // The lookup's cursor has to be closed before the same statement can run the procedure.
    Close();
  }
  // Any answer but plain success fails the call.
  if (const msint16 code = CallReturningRow(name, params, input, routine, true)) return code;
  if (!Fetch()) {
    Close();
    return 0;
  }
  for (msint i = 0; i < iStmtFieldCount; ++i) {
    DATAField& f = pStmtFieldList[i];
    switch (f.field_type) {
      case 'C': {
        // field_len counts the closing zero written by Fetch, so the field is one shorter: 11
        // gives a text of 10, blanks included.
        auto* c = new tCharField(f.field_name, 'C', f.field_len - 1);
        std::memcpy(c->Text(), f.content, size_t(f.field_len - 1));
        output.Add(c);
        break;
      }
      case 'I':
        output.Add(new tIntegerField(f.field_name, 'I', 4, msint(f.dblval)));
        break;
      case 'N':
        output.Add(new tNumericField(f.field_name, 'N', 15, 8, f.dblval));
        break;
      default:
        break;
    }
  }
  Close();
  return 0;
}

msboolean tInformixStmt::ExecuteWithArrayParams(const char* cQuery, const char* Routine,
                                                tArray<tField>& aFields,
                                                TMemoryStream& oDataBuffer, msint iCntRows,
                                                msboolean bPushRecno, msint64 iFirstRecno,
                                                msint nExtraOption) {
  bool memo = false;
  for (msint i = 0; i < aFields.Count(); ++i)
    if (aFields.Get(i)->Type() == 'M') memo = true;
  // One memo column is enough to leave the array execution of the base class. nExtraOption plays
  // no part in the row-by-row way.
  if (!memo)
    return tODBCStatement::ExecuteWithArrayParams(cQuery, Routine, aFields, oDataBuffer,
                                                  iCntRows, bPushRecno, iFirstRecno,
                                                  nExtraOption);
  return ExecuteRowByRow(cQuery, Routine, aFields, oDataBuffer, iCntRows, bPushRecno,
                         iFirstRecno);
}

// Prepares the text once and executes it for each row from the same set of buffers. A failure
// stops at that row and does not undo the rows already executed, so false can mean that some of
// them went in.
msboolean tInformixStmt::ExecuteRowByRow(const char* text, const char* routine,
                                         tArray<tField>& fields, TMemoryStream& data, msint rows,
                                         msboolean pushRecno, msint64 firstRecno) {
  const msint cols = fields.Count();
  const bool tracing = pDbConn->IsTraced();
  tString trace;
  if (tracing) {
    pDbConn->StartTrace(routine);
    trace << text << " -- " << tString().sprintf("%d", int(cols)) << " Columns | "
          << tString().sprintf("%d", int(rows)) << " Rows";
  }
  if (!PrepareStmt(text, routine)) return false;
  auto fail = [&](const tString& why) {
    pDbConn->PushZixError(kCommandFailed, routine, why.Str(), nullptr, true);
    return false;
  };
  // One buffer and one indicator per column for all rows; a column is bound
  // again only when a value needs a larger buffer than it has.
  std::vector<std::vector<char>> buffers(static_cast<size_t>(cols));
  // Both vectors get their full size at once: the driver keeps the addresses of buffers and
  // indicators until execution, so the vectors must not grow afterwards.
  std::vector<SQLLEN> indicators(static_cast<size_t>(cols), 0);
  tArrayRowValues values(data, pushRecno, firstRecno);
  for (msint r = 0; r < rows; ++r) {
    for (msint c = 0; c < cols; ++c) {
      tField* f = fields.Get(c);
      const char* value;
      msint vlen;
      tString missing;
      if (!values.Next(f, r, c, value, vlen, missing)) return fail(missing);
      msint width;
      switch (f->Type()) {
        case 'C': width = f->Len(); break;
        case 'N':
        case 'R': width = 32; break;
        case 'L': width = 1; break;
        case 'D': width = 8; break;
        case 'M': width = vlen; break;
        case 'J': return fail(tString(msTr("Native Date not supported.")));
        default: width = f->Len(); break;
      }
      // The buffer holds width bytes and a zero, so a longer value would overrun it. A memo takes
      // its width from the value and cannot exceed it.
      if (f->Type() != 'M' && vlen > width) {
        tString t;
        t.sprintf(msTr("Invalid bind parameter size %d - Expected %d (Row %d Col %d)\n"),
                  int(vlen), int(width), int(r + 1), int(c + 1));
        return fail(t);
      }
      std::vector<char>& buf = buffers[size_t(c)];
      // With memo values of 10, 5 and 40 bytes, row one binds a buffer of 11, row two reuses it,
      // and row three needs 41, which may move the buffer, so it is bound again.
      const bool rebind = r == 0 || size_t(width) + 1 > buf.size();
      if (rebind) buf.assign(size_t(width) + 1, '\0');
      else std::fill(buf.begin(), buf.end(), '\0');
      // The buffer has just been zeroed, so the copied text ends in a zero, as SQL_NTS requires,
      // and nothing of a longer earlier value remains.
      if (vlen > 0) std::memcpy(buf.data(), value, size_t(vlen));
      SQLLEN& ind = indicators[size_t(c)];
      // An empty memo goes in as NULL, while other empty values go in as empty text. The indicator
      // is set for each row, before the rebind test, because the driver reads it again at each
      // execution.
      if (f->Type() == 'M') ind = vlen > 0 ? SQLLEN(vlen) : SQL_NULL_DATA;
      else ind = SQL_NTS;
      if (!rebind) continue;
      if (f->Type() == 'M') {
        const bool text = f->Len() == 11;
        rc = BindParameter(SQLUSMALLINT(c + 1), SQL_PARAM_INPUT,
                           text ? SQL_C_CHAR : SQL_C_BINARY,
                           text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY, SQLULEN(vlen + 1), 0,
                           buf.data(), SQLLEN(vlen + 1), &ind);
      } else {
        rc = BindParameter(SQLUSMALLINT(c + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR,
                           SQLULEN(width), 0, buf.data(), SQLLEN(vlen + 1), &ind);
      }
      if (!Ok(SQLRETURN(rc)) && rc != SQL_SUCCESS_WITH_INFO) {
        Report(routine, "_SQLBindParameter", rc, true);
        return false;
      }
    }
    {
      tAutoRunningStmt running(this);
      rc = _SQLExecute(hstmt);
    }
    // A warning counts as a failure here, unlike at binding.
    if (!Ok(SQLRETURN(rc))) {
      Report(routine, text, rc, true);
      return false;
    }
  }
  if (tracing) pDbConn->TraceQuery(trace.Str());
  // The row data is emptied once all rows have gone in; after a failure it is not cleared here.
  data.Clear();
  Close();
  return true;
}
