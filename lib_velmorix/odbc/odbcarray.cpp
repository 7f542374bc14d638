// Array parameter execution: one statement run once for many rows of values
// in a single ODBC call, with column-wise parameter arrays. The first row fixes
// the number of columns and their widths; every value is checked before
// anything is sent, so a refused array inserts nothing.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

// Values are handed out as addresses counted from DataBuffer, while the stream's own reads count
// from Buffer. header is the distance between the two, so that both ways reach the same byte.
// Stream values are not copied, so the stream's block must stay in place as long as a value taken
// from it is in use.
tArrayRowValues::tArrayRowValues(TMemoryStream& data, msboolean pushRecno, msint64 firstRecno)
    : stream(data),
      base(static_cast<const char*>(data.DataBuffer())),
      total(data.DataSize()),
      header(msuint(static_cast<const char*>(data.DataBuffer()) -
                    static_cast<const char*>(data.Buffer()))),
      push(pushRecno),
      recno(firstRecno) {}

// Walks the stream in one direction, so the caller has to ask for the values row by row and,
// within a row, column by column, leaving none out. On false, why holds the reason and the
// position has not moved. row and col serve only the message, where they count from 1.
bool tArrayRowValues::Next(tField* f, msint row, msint col, const char*& value, msint& length,
                           tString& why) {
  if (push && std::strcmp(f->Name(), "R_E_C_N_O_") == 0) {
    // A pushed record number takes nothing from the stream. Its text lives in recnoText, so the
    // pointer holds until the next pushed number and must be copied before that. With firstRecno
    // 100 and one such field, three rows get 100, 101 and 102.
    recnoText = std::to_string(static_cast<long long>(recno++));
    value = recnoText.c_str();
    length = msint(recnoText.size());
    return true;
  }
  // The -1 stands unless a length is read, so a stream that ends inside the length bytes is
  // refused by the same test as a negative length.
  msint n = -1;
  // The stream reads the length in its own byte order.
  if (pos + 4 <= total) n = stream.ReadMSInt(msint(header + pos));
  // The order of the tests matters: the subtraction is reached only when the four length bytes
  // fit, so it cannot go below zero. With total 10 and pos 0, a length of 6 passes and 7 is
  // refused.
  if (pos + 4 > total || n < 0 || msuint(n) > total - pos - 4) {
    why.sprintf(msTr("Invalid data buffer: value missing (Row %d Col %d)\n"), int(row + 1),
                int(col + 1));
    return false;
  }
  value = base + pos + 4;
  length = n;
  // A length of zero is a valid value and moves the position by its four length bytes alone.
  pos += 4 + msuint(n);
  return true;
}

namespace {

// Column-wise parameter storage of one call.
struct tArrayColumns {
  // One block per column. The driver keeps the block's address from the binding on, so a block
  // must not be replaced between its binding and the end of the execution.
  std::vector<std::vector<char>> buffers;
  // One entry per row and column: a byte count, SQL_NTS, SQL_NULL_DATA or a data-at-execution
  // code.
  std::vector<std::vector<SQLLEN>> indicators;
  std::vector<msint> widths;
  // Bytes from one row's value to the next: a memo column's rows are not
  // as wide as its width plus a NUL.
  std::vector<msint> strides;
  std::vector<char*> bufptrs;

  // Has to run before the first Allocate, which indexes these lists without checking their size.
  void Resize(size_t cols) {
    buffers.resize(cols);
    indicators.resize(cols);
    widths.assign(cols, 0);
    strides.assign(cols, 0);
  }
  // Gives a column zero-filled slots plus one spare byte at the end. Three rows of width 5 with
  // stride 6 take 19 bytes, and the last row starts at byte 12. A second call for the same column
  // replaces its block, so it must come before the column is bound.
  void Allocate(size_t c, msint rows, msint width, SQLLEN fill, msint stride) {
    widths[c] = width;
    strides[c] = stride;
    buffers[c].assign(size_t(rows) * size_t(stride) + 1, '\0');
    indicators[c].assign(size_t(rows), fill);
  }
  // The list is rebuilt on each call because Allocate may have replaced blocks since the last one.
  // The result is good until the next call or the end of the store.
  char** Pointers() {
    bufptrs.clear();
    for (auto& b : buffers) bufptrs.push_back(b.empty() ? nullptr : b.data());
    return bufptrs.data();
  }
};

// For refusals decided here rather than by the driver: there is no diagnostic record to read, so
// the text itself becomes the error.
void Record(tDBConnection* conn, const char* Routine, const tString& text) {
  conn->PushZixError(kCommandFailed, Routine, text.Str(), nullptr, true);
}

}  // namespace

// On failure the statement is left for the caller to close, unlike in ArrayStatus.
msboolean tODBCStatement::ArraySetup(const char* Routine, msint rows) {
  if (!_SQLSetStmtAttr) {
    pDbConn->PushZixError(kCommandFailed, Routine,
                          msTr("The ODBC library offers no parameter arrays."), nullptr, true);
    return false;
  }
  // With column-wise binding the driver finds a row's value at the bound address plus row times
  // the buffer length. That is why the bindings below pass the slot size, not the value's length,
  // as the buffer length.
  rc = _SQLSetStmtAttr(hstmt, SQL_ATTR_PARAM_BIND_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
    rc = _SQLSetStmtAttr(hstmt, SQL_ATTR_PARAMSET_SIZE,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), 0);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    Report(Routine, "_SQLSetStmtAttr", rc, true);
    return false;
  }
  return true;
}

// Points the driver at the row status array and the processed count.
msboolean tODBCStatement::ArrayStatus(const char* Routine, SQLUSMALLINT* status,
                                      SQLULEN* processed) {
  // The driver only stores these two addresses here and writes through them during the execution.
  // Both targets must therefore outlive it, and status needs at least one entry per row. A failure
  // closes the statement, so callers just return.
  rc = _SQLSetStmtAttr(hstmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
    rc = _SQLSetStmtAttr(hstmt, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return true;
  Report(Routine, "_SQLSetStmtAttr", rc, true);
  Close();
  return false;
}

// After the execution: closes on success, else reports the failed rows.
msboolean tODBCStatement::ArrayRun(const char* Query, const char* Routine, msint rows, msint cols,
                                   char** buffers, msint* strides, SQLUSMALLINT* status,
                                   SQLULEN& processed, SQLRETURN r) {
  // Plain success is the only result taken as good. SQL_SUCCESS_WITH_INFO can mean that some rows
  // of the array failed, so it goes through the report and is passed on as an error.
  if (r == SQL_SUCCESS) {
    Close();
    return true;
  }
  tString report;
  report << "\n" << "Rows Informed .... " << itostrz(rows) << "\n";
  report << "Rows Processed ... " << std::to_string(processed).c_str() << "\n";
  // The count comes from the driver while status is sized by the rows, hence the cap. With 100
  // rows and a count of 40, only the first 40 entries are looked at.
  SQLULEN shown = processed > SQLULEN(rows) ? SQLULEN(rows) : processed;
  for (SQLULEN i = 0; i < shown; ++i) {
    tString row = itostrz(int(i + 1));
    switch (status[i]) {
      case SQL_PARAM_DIAG_UNAVAILABLE:
        report << "Row " << row << " Execute Unknown Error\n";
        break;
      case SQL_PARAM_ERROR:
        report << "Row " << row << " Execute Error\n";
        // For a memo sent at execution the slot holds just its token, so the report shows the
        // column's number counted from 0 instead of the memo.
        for (msint j = 0; j < cols; ++j) {
          report << "#" << itostrz(j + 1) << " [";
          // A slot need not end with a NUL (a memo's bytes in place).
          if (buffers[j]) {
            const char* slot = buffers[j] + i * SQLULEN(strides[j]);
            report.Concat(slot, msint(strnlen(slot, size_t(strides[j]))));
          }
          report << "]\n";
        }
        break;
      case SQL_PARAM_UNUSED:
        report << "Row " << row << " Not Processed\n";
        break;
      default:
        break;
    }
  }
  Report(Routine, Query, r == SQL_SUCCESS_WITH_INFO ? SQL_ERROR : r, true, &report);
  return false;
}

// Takes the rows as one text and sends the values as character data. Past the connection check,
// sParms is emptied on every way out, so a caller that wants to try again needs its own copy.
msboolean tODBCStatement::ExecuteWithArrayParams(const char* query, const char* Routine,
                                                 tString& sParms) {
  if (!RequireConnection(Routine)) return false;
  if (RefuseWrite(query, Routine)) {
    sParms = "";
    return false;
  }
  // Rows split by 0x01, values by 0x02; empty pieces do not count.
  std::vector<std::vector<std::string_view>> rows;
  // The rows collected below are views into sParms, not copies. sParms may be emptied only after
  // the last value has been copied into its slot.
  std::string_view all(sParms.Str(), size_t(sParms.Len()));
  size_t start = 0;
  // The <= lets the piece behind the last separator through. When no separator is left, end
  // becomes the size and start steps past it, which ends the loop.
  while (start <= all.size()) {
    size_t end = all.find('\x01', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    std::vector<std::string_view> values;
    size_t vs = 0;
    while (vs <= line.size()) {
      size_t ve = line.find('\x02', vs);
      if (ve == std::string_view::npos) ve = line.size();
      // An empty piece does not hold its column's place: A, 0x02, 0x02, B gives two values, with B
      // in the second column.
      if (ve > vs) values.push_back(line.substr(vs, ve - vs));
      vs = ve + 1;
    }
    if (!values.empty()) rows.push_back(std::move(values));
    start = end + 1;
  }
  msint nrows = msint(rows.size());
  if (nrows == 0) {
    sParms = "";
    Record(pDbConn, Routine, tString(msTr("No parameter rows informed.\n")));
    return false;
  }
  if (!Open(false)) {
    Report(Routine, query, rc, true);
    sParms = "";
    return false;
  }
  tAutoRunningStmt running(this);
  msboolean tracing = pDbConn->IsTraced();
  tString trace;
  if (tracing) {
    pDbConn->StartTrace(Routine);
    trace << query << " -- ";
  }
  if (!ArraySetup(Routine, nrows)) {
    sParms = "";
    Close();
    return false;
  }
  sSQLStatement = query;
  const msint cols = msint(rows[0].size());
  tArrayColumns store;
  store.Resize(size_t(cols));
  tString problem;
  // A problem found in a row leaves the inner loop by break, and the test here then stops the
  // outer one.
  for (msint r = 0; r < nrows && problem.Len() == 0; ++r) {
    // Only a longer row is refused; a shorter one gets empty values in its missing columns. Rows
    // and columns in this method's messages count from 0.
    if (msint(rows[size_t(r)].size()) > cols) {
      problem.sprintf(msTr("Invalid bind parameter count %d - Expected %d (Row %d)\n"),
                      int(rows[size_t(r)].size()), int(cols), int(r));
      break;
    }
    for (msint c = 0; c < cols; ++c) {
      std::string_view v = c < msint(rows[size_t(r)].size()) ? rows[size_t(r)][size_t(c)]
                                                              : std::string_view();
      msint len = msint(v.size());
      if (len > 512) {
        problem.sprintf(msTr("Invalid bind parameter size %d - Limit is 512 (Row %d Col %d)\n"),
                        int(len), int(r), int(c));
        break;
      }
      // The first row allocates and binds each column. Binding before the other rows are filled
      // works because the driver reads the slots at the execution. With "ABC" in the first row the
      // width is 3 and a slot takes 4 bytes: a later "AB" fits, "ABCD" is refused.
      if (r == 0) {
        store.Allocate(size_t(c), nrows, len, SQL_NTS, len + 1);
        rc = BindParameter(SQLUSMALLINT(c + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR,
                           SQLULEN(len), 0, store.buffers[size_t(c)].data(), len + 1,
                           store.indicators[size_t(c)].data());
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
          Report(Routine, "_SQLBindParameter", rc, true);
          sParms = "";
          Close();
          return false;
        }
      }
      msint width = store.widths[size_t(c)];
      if (len > width) {
        problem.sprintf(msTr("Invalid bind parameter size %d - Expected %d (Row %d Col %d)\n"),
                        int(len), int(width), int(r), int(c));
        break;
      }
      char* slot = store.buffers[size_t(c)].data() + size_t(r) * size_t(width + 1);
      if (len > 0) std::memcpy(slot, v.data(), size_t(len));
      slot[len] = '\0';
    }
  }
  if (tracing) trace << itostrz(cols) << " Columns | " << itostrz(nrows) << " Rows";
  // The values are all in their slots by now; from here on the views in rows must not be read.
  sParms = "";
  if (problem.Len() > 0) {
    Record(pDbConn, Routine, problem);
    Close();
    return false;
  }
  std::vector<SQLUSMALLINT> status(size_t(nrows) + 1, 0);
  SQLULEN processed = 0;
  if (!ArrayStatus(Routine, status.data(), &processed)) return false;
  SQLRETURN r = _SQLExecDirect(hstmt, (SQLCHAR*)query, SQL_NTS);
  rc = r;
  if (tracing) pDbConn->TraceQuery(trace.Str());
  return ArrayRun(query, Routine, nrows, cols, store.Pointers(), store.strides.data(),
                  status.data(), processed, r);
}

// Takes the values from the stream in the order of aFields. nExtraOption rules over numbers with
// too many decimals: 1 rounds them, 2 skips the digit check, anything else refuses the array. The
// stream is emptied only on success, so after a failure the caller still has the rows.
msboolean tODBCStatement::ExecuteWithArrayParams(const char* cQuery, const char* Routine,
                                                 tArray<tField>& aFields,
                                                 TMemoryStream& oDataBuffer, msint iCntRows,
                                                 msboolean bPushRecno, msint64 iFirstRecno,
                                                 msint nExtraOption) {
  if (!RequireConnection(Routine)) return false;
  if (RefuseWrite(cQuery, Routine)) return false;
  const msint cols = aFields.Count();
  if (iCntRows <= 0 || cols <= 0) {
    Record(pDbConn, Routine, tString(msTr("No parameter rows informed.\n")));
    return false;
  }
  if (!Open(false)) {
    Report(Routine, cQuery, rc, true);
    return false;
  }
  tAutoRunningStmt running(this);
  msboolean tracing = pDbConn->IsTraced();
  tString trace;
  if (tracing) pDbConn->StartTrace(Routine);
  if (!ArraySetup(Routine, iCntRows)) {
    Close();
    return false;
  }
  sSQLStatement = cQuery;
  if (tracing)
    trace << cQuery << " -- " << itostrz(cols) << " Columns | " << itostrz(iCntRows) << " Rows";

  const tDialect& dialect = pDbConn->Dialect();
  // One memo that is not NULL. data points into oDataBuffer and turns null once the value has been
  // sent at execution. The nodes are added in row order, which the lookup during the execution
  // relies on.
  struct MemoNode {
    const char* data;
    msint size;
    msint col;
    msint row;
  };
  std::vector<MemoNode> memos;
  tArrayColumns store;
  store.Resize(size_t(cols));
  std::vector<char> isMemo(size_t(cols), 0);

  // Ends the call for a value refused after Open, when the statement has to be closed as well.
  auto fail = [&](const tString& text) {
    Record(pDbConn, Routine, text);
    Close();
    return false;
  };

  tArrayRowValues values(oDataBuffer, bPushRecno, iFirstRecno);
  for (msint r = 0; r < iCntRows; ++r) {
    for (msint c = 0; c < cols; ++c) {
      tField* f = aFields.Get(c);
      char type = f->Type();
      const char* value;
      msint vlen;
      bool isRecno = std::strcmp(f->Name(), "R_E_C_N_O_") == 0;
      tString missing;
      if (!values.Next(f, r, c, value, vlen, missing)) return fail(missing);
      msint width = 0;
      bool uuid = f->IsUUIDType() && type == 'C';
      switch (type) {
        case 'C':
          width = uuid ? dialect.uuidTextLen : f->Len();
          break;
        case 'N':
        case 'R':
          // Numbers travel as text. A pushed record number has at most 20 characters, so it fits
          // too.
          width = 32;
          break;
        case 'L':
          width = 1;
          break;
        case 'D':
          width = 8;
          break;
        case 'J':
          return fail(tString(msTr("Native Date not supported.")));
        case 'M':
          // The driver would end a text memo at its first NUL byte and
          // store the rest of the row as if whole.
          if (dialect.MemoCannotHold(f->Len(), value, vlen)) {
            tString t;
            t.sprintf(msTr("The memo (%s) holds a NUL byte, which a text memo cannot store. "
                           "(Row %d Col %d)\n"),
                      f->Name(), int(r + 1), int(c + 1));
            return fail(t);
          }
          // Width 0 marks a memo that goes as NULL. It gets no node, because the driver will not
          // ask for its value.
          width = (vlen > 0 || dialect.emptyMemoSentAsValue) ? 4 : 0;
          if (width) memos.push_back({value, vlen, c, r});
          break;
        default:
          // With width 0, only an empty value of such a type passes the length check below.
          width = 0;
      }
      if (r == 0) {
        if (type == 'M') {
          isMemo[size_t(c)] = 1;
          // Tokens 4 bytes apart; the last one's NUL takes the spare byte.
          store.Allocate(size_t(c), iCntRows, width, SQL_DATA_AT_EXEC, 4);
        } else {
          store.Allocate(size_t(c), iCntRows, width, 0, width + 1);
        }
      }
      std::vector<char>& buf = store.buffers[size_t(c)];
      std::vector<SQLLEN>& ind = store.indicators[size_t(c)];
      if (type == 'M') {
        // The token by which the driver asks for the value: the column number.
        std::snprintf(buf.data() + size_t(r) * 4, 5, "%d", int(c % 10000));
        // The indicator tells the driver how to get the memo: none for NULL, otherwise a request
        // at execution. Where the total length has to be announced it is coded into the indicator,
        // so 250 bytes become -350.
        if (vlen == 0 && !dialect.emptyMemoSentAsValue) ind[size_t(r)] = SQL_NULL_DATA;
        else if (vlen > 0 && dialect.memoDataAtExec) ind[size_t(r)] = SQL_LEN_DATA_AT_EXEC(vlen);
        else ind[size_t(r)] = SQL_DATA_AT_EXEC;
        continue;
      }
      msint colWidth = store.widths[size_t(c)];
      tString t;
      if (uuid) {
        // A value that starts with a blank passes with any length, since it is stored as NULL
        // below. An empty value is refused.
        if (vlen != 32 && vlen != 36 && !(vlen > 0 && value[0] == ' ')) {
          t.sprintf(msTr("Invalid UUID parameter size %d - Expected %d (Row %d Col %d)\n"),
                    int(vlen), int(colWidth), int(r + 1), int(c + 1));
          return fail(t);
        }
      } else if (vlen > colWidth) {
        t.sprintf(msTr("Invalid bind parameter size %d - Expected %d (Row %d Col %d)\n"),
                  int(vlen), int(colWidth), int(r + 1), int(c + 1));
        return fail(t);
      }
      // Declared outside the check because value may point into it until the slot is filled.
      std::string rounded;
      if (type == 'N' && !isRecno && nExtraOption != 2 && dialect.arrayNumberDigitsChecked) {
        tString content(value, vlen + 1), sInt, sDec;
        StrSplitIntDec(content, sInt, sDec);
        msint dec = f->Dec();
        // The decimal point takes one place of the field. Length 10 with 2 decimals leaves 7
        // integer digits; without decimals all 10 are left.
        msint allowed = dec > 0 ? f->Len() - (dec + 1) : f->Len();
        if (sDec.Len() > dec) {
          // Rounding can carry into the integer part, so the result is split again before that
          // part is checked: 9.999 with 2 decimals becomes 10.00, which has two integer digits
          // instead of one.
          if (nExtraOption == 1) {
            double v = xbround(msatof(content.Str()), std::pow(10.0, dec));
            char out[64];
            std::snprintf(out, sizeof out, "%.*f", int(dec), v);
            rounded = out;
            tString again(out), i2, d2;
            StrSplitIntDec(again, i2, d2);
            sInt = i2;
          } else {
            t.sprintf(msTr("The size (%d) of the decimal part of the number (%s) informed is "
                           "greater than the size (%d) supported by the field (%s). (Row %d Col "
                           "%d)\n"),
                      sDec.Len(), content.Str(), int(dec), f->Name(), int(r + 1), int(c + 1));
            return fail(t);
          }
        }
        if (sInt.Len() > allowed) {
          t.sprintf(msTr("The size (%d) of the integer part of the number (%s) informed is "
                         "greater than the size (%d) supported by the field (%s). (Row %d Col "
                         "%d)\n"),
                    sInt.Len(), content.Str(), int(allowed), f->Name(), int(r + 1), int(c + 1));
          return fail(t);
        }
      }
      char* slot = buf.data() + size_t(r) * size_t(colWidth + 1);
      if (!rounded.empty()) {
        value = rounded.c_str();
        vlen = msint(rounded.size());
        if (vlen > colWidth) vlen = colWidth;
      }
      ind[size_t(r)] = SQL_NTS;
      if (uuid) {
        if (vlen > 0 && value[0] == ' ') {
          ind[size_t(r)] = SQL_NULL_DATA;
        } else if (vlen == colWidth) {
          std::memcpy(slot, value, size_t(vlen));
          slot[vlen] = '\0';
        } else if (vlen == 32) {  // to the 8-4-4-4-12 form
          std::string s(value, 32);
          // The dashes go in from the back so that each insertion leaves the earlier places
          // unmoved. They end up at 8, 13, 18 and 23.
          s.insert(20, 1, '-');
          s.insert(16, 1, '-');
          s.insert(12, 1, '-');
          s.insert(8, 1, '-');
          std::memcpy(slot, s.data(), 36);
          slot[36] = '\0';
        } else {  // 36 to 32: drop the dashes
          std::string s;
          // A dash is dropped only at its four places in the 8-4-4-4-12 form. If other characters
          // stand there, the text stays longer than 32 and the cut below keeps it inside the slot.
          for (msint k = 0; k < 36; ++k)
            if (!(value[k] == '-' && (k == 8 || k == 13 || k == 18 || k == 23))) s += value[k];
          std::memcpy(slot, s.data(), std::min<size_t>(s.size(), 32));
          slot[std::min<size_t>(s.size(), 32)] = '\0';
        }
      } else {
        if (vlen > 0) std::memcpy(slot, value, size_t(vlen));
        slot[vlen] = '\0';
      }
    }
  }

  // Values at execution inside a parameter array crash the MySQL driver and are
  // dropped silently by the SQLite one: memo columns go in place, in rows as
  // wide as the column's longest value, except on the databases whose drivers
  // are known to ask for them (Oracle, Informix).
  const bool inlineMemo = dialect.memoArrayInline;
  if (inlineMemo) {
    // Puts the memos themselves where the tokens were, before any column is bound. Three rows of 5
    // bytes, NULL and 12 bytes get slots of 12 bytes and the indicators 5, SQL_NULL_DATA and 12.
    // The slots have no closing NUL; the indicator alone gives the length.
    for (msint c = 0; c < cols; ++c) {
      if (!isMemo[size_t(c)]) continue;
      // Starting at 1 keeps the slot size above zero when the column holds nothing but empty
      // memos.
      msint widest = 1;
      for (const MemoNode& m : memos)
        if (m.col == c && m.size > widest) widest = m.size;
      store.Allocate(size_t(c), iCntRows, widest, SQL_NULL_DATA, widest);
      for (const MemoNode& m : memos) {
        if (m.col != c) continue;
        if (m.size > 0)
          std::memcpy(store.buffers[size_t(c)].data() + size_t(m.row) * size_t(widest), m.data,
                      size_t(m.size));
        // An empty memo sent as a value gets 0 here, which keeps it apart from NULL, the fill of
        // the rows without a node.
        store.indicators[size_t(c)][size_t(m.row)] = m.size;
      }
    }
  }
  // Binding comes last in this method: the values are checked and the blocks have their final
  // addresses.
  for (msint c = 0; c < cols; ++c) {
    tField* f = aFields.Get(c);
    msint width = store.widths[size_t(c)];
    if (isMemo[size_t(c)] && inlineMemo) {
      bool clob = f->Len() == 11;
      rc = BindParameter(SQLUSMALLINT(c + 1), SQL_PARAM_INPUT,
                         clob ? SQL_C_CHAR : SQL_C_BINARY,
                         clob ? SQL_LONGVARCHAR : SQL_LONGVARBINARY, SQLULEN(width), 0,
                         store.buffers[size_t(c)].data(), width,
                         store.indicators[size_t(c)].data());
    } else if (isMemo[size_t(c)]) {
      bool clob = f->Len() == 11;
      rc = BindParameter(SQLUSMALLINT(c + 1), SQL_PARAM_INPUT,
                         clob ? SQL_C_CHAR : SQL_C_BINARY,
                         clob ? SQL_LONGVARCHAR : SQL_LONGVARBINARY,
                         SQLULEN(glbMaxStringSize), 0, store.buffers[size_t(c)].data(), width,
                         store.indicators[size_t(c)].data());
    } else {
      rc = BindParameter(SQLUSMALLINT(c + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR,
                         SQLULEN(width), 0, store.buffers[size_t(c)].data(), width + 1,
                         store.indicators[size_t(c)].data());
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      Report(Routine, "_SQLBindParameter", rc, true);
      Close();
      return false;
    }
  }
  std::vector<SQLUSMALLINT> status(size_t(iCntRows) + 1, 0);
  SQLULEN processed = 0;
  if (!ArrayStatus(Routine, status.data(), &processed)) return false;
  SQLRETURN r = _SQLExecDirect(hstmt, (SQLCHAR*)cQuery, SQL_NTS);
  // Index of the first memo not sent yet, where each search starts.
  size_t nextMemo = 0;
  while (r == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    if (!_SQLParamData || !_SQLPutData) break;
    // While values are missing, this gives back the address of a slot whose digits name the
    // column. Any other result is the outcome of the whole execution.
    r = _SQLParamData(hstmt, &token);
    if (r != SQL_NEED_DATA) break;
    // Without a token the column is -1, which matches no node, so pr stays SQL_ERROR and the call
    // fails.
    int col = token ? std::atoi(static_cast<const char*>(token)) : -1;
    // Values of a column are asked for in row order.
    size_t k = nextMemo;
    while (k < memos.size() && (memos[k].col != col || memos[k].data == nullptr)) ++k;
    SQLRETURN pr = SQL_ERROR;
    // With memo columns 1 and 3 and two rows, the nodes stand as 1, 3, 1, 3. Whether the driver
    // asks in that order or as 1, 1, 3, 3, the first unsent node of the column belongs to the
    // right row.
    if (k < memos.size()) {
      MemoNode& m = memos[k];
      // Exactly the value's bytes: nothing beyond the block is sent (a
      // closing zero byte comes from a copy).
      if (m.size > 0 && dialect.memoPutTerminator) {
        std::vector<char> copy(m.data, m.data + m.size);
        copy.push_back('\0');
        pr = _SQLPutData(hstmt, copy.data(), SQLLEN(copy.size()));
      } else {
        // An empty memo still needs its call, with length zero, as the driver is waiting for a
        // value.
        pr = m.size > 0 ? _SQLPutData(hstmt, const_cast<char*>(m.data), m.size)
                        : _SQLPutData(hstmt, nullptr, 0);
      }
      m.data = nullptr;
      while (nextMemo < memos.size() && memos[nextMemo].data == nullptr) ++nextMemo;
    }
    // A warning counts as a failure here, because part of the memo may not have been taken as
    // sent.
    if (pr != SQL_SUCCESS) {
      Report(Routine, cQuery, pr == SQL_SUCCESS_WITH_INFO ? SQL_ERROR : pr, true);
      Close();
      return false;
    }
  }
  rc = r;
  if (tracing) pDbConn->TraceQuery(trace.Str());
  if (r == SQL_SUCCESS) {
    // Emptied only now, since the memo nodes point into this buffer until the execution is over.
    oDataBuffer.Clear();
    Close();
    return true;
  }
  return ArrayRun(cQuery, Routine, iCntRows, cols, store.Pointers(), store.strides.data(),
                  status.data(), processed, r);
}
