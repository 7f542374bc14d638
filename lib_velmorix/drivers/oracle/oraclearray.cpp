// Array execution: one prepared text run once for many rows, each parameter
// bound once as a column-wise array (text rows, or typed rows from a record
// stream), and a single execution with the row count as iteration count.
// Every value is checked before the execution, so refused data sends nothing.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/drivers/oracle/oraclestmt.h"

using velmorix::tString;

namespace {
// The refusal message spells out 512 in its text, so a change here has to be made there too.
constexpr msint kTextValueLimit = 512;

// Pieces of text between separators; empty pieces do not count.
std::vector<std::string_view> Pieces(std::string_view all, char sep) {
  // The result holds views into the caller's text, so that text must outlive it. With ',' as
  // separator, "a,,b" gives two pieces, "a" and "b", and an empty text gives none.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(sep, start);
    if (end == std::string_view::npos) end = all.size();
    if (end > start) out.push_back(all.substr(start, end - start));
    // After the last piece this becomes size + 1, which is what ends the loop.
    start = end + 1;
  }
  return out;
}
}  // namespace

// Takes the rows as one text: \x01 separates rows and \x02 separates the values in a row. The
// first row decides the number of columns and the width of each. sParms is emptied on every way
// out, whether the call succeeds or not.
msboolean tOracleStmt::ExecuteWithArrayParams(const char* query, const char* Routine,
                                              tString& sParms) {
  // The prepare refuses a write on a read-only connection.
  if (!PrepareStmt(query, Routine)) {
    sParms = "";
    return false;
  }
  std::vector<std::vector<std::string_view>> rows;
  // A private copy is needed because the views in rows point into it and sParms is emptied before
  // the execution.
  std::string all(sParms.Str(), size_t(sParms.Len()));
  for (std::string_view line : Pieces(all, '\x01')) rows.push_back(Pieces(line, '\x02'));
  const msint nrows = msint(rows.size());
  const msint cols = nrows ? msint(rows[0].size()) : 0;
  msboolean tracing = pOraConn->IsTraced();
  tString trace;
  if (tracing) {
    pOraConn->StartTrace(Routine);
    trace << query << " -- ";
  }
  // The outer vector gets its final size here and each inner one is sized once, at row 0, so the
  // addresses handed to the binds stay valid until the execution reads them.
  std::vector<std::vector<char>> buffers(static_cast<size_t>(cols));
  std::vector<msint> widths(size_t(cols), 0);
  msboolean ok = true, refused = false;
  msint walked = 0;
  for (msint r = 0; r < nrows && ok; ++r, ++walked) {
    tString problem;
    // Only a longer row is refused. A shorter one is accepted, and its missing columns keep the
    // zero bytes their buffers were filled with.
    if (msint(rows[size_t(r)].size()) > cols) {
      // More values than the first row fixed columns for.
      problem.sprintf(msTr("Invalid bind parameter count %d - Expected %d (Row %d)\n"),
                      int(rows[size_t(r)].size()), int(cols), int(r));
    }
    for (msint c = 0; c < msint(rows[size_t(r)].size()) && ok && problem.Len() == 0; ++c) {
      std::string_view v = rows[size_t(r)][size_t(c)];
      msint len = msint(v.size());
      if (len > kTextValueLimit) {
        problem.sprintf(msTr("Invalid bind parameter size %d - Limit is 512 (Row %d Col %d)\n"),
                        int(len), int(r), int(c));
        break;
      }
      // Row 0 sets each column's width and binds its buffer before any value is copied in. With
      // three rows and a first value of "abc", the column gets 9 bytes, 3 for each row, and a
      // later "abcd" is refused.
      if (r == 0) {
        widths[size_t(c)] = len;
        buffers[size_t(c)].assign(size_t(nrows) * size_t(len), 0);
        if (!ocistmt->BindStrInput(buffers[size_t(c)].data(), len, c)) {
          iStmtNativeError = msint(pOraConn->PushError(this, Routine, "BindStrInput",
                                                       ocistmt->GetRc(), true, nullptr));
          ok = false;
          break;
        }
      }
      msint width = widths[size_t(c)];
      if (len > width) {
        problem.sprintf(msTr("Invalid bind parameter size %d - Expected %d (Row %d Col %d)\n"),
                        int(len), int(width), int(r), int(c));
        break;
      }
      // Rows lie back to back: at width 3, row 2 starts at byte 6. A value shorter than the width
      // leaves zero bytes at the end of its slot.
      memcpy(buffers[size_t(c)].data() + size_t(r) * size_t(width), v.data(), size_t(len));
    }
    if (problem.Len() > 0) {
      pOraConn->PushZixError(kCommandFailed, Routine, problem.Str(), nullptr, true);
      // Kept apart from ok so that the end of the method can tell refused data from a failed bind
      // or execution; only the latter two go to Report.
      refused = true;
      ok = false;
    }
  }
  if (tracing) trace << itostrz(cols) << " Columns | " << itostrz(walked) << " Rows";
  sParms = "";
  if (ok) {
    ok = ocistmt->ExecArray(nrows);
    if (ok && tracing) pOraConn->TraceQuery(trace.Str());
  }
  // A refusal keeps its own error: the client library has none to add.
  if (!ok && !refused) Report(Routine, query, true);
  Close();
  return ok;
}

// Reads the values from oDataBuffer row by row, in the order of aFields, each as a 4-byte length
// followed by that many bytes. Each value is checked and copied into its column's buffer, and the
// execution comes after the last row.
msboolean tOracleStmt::ExecuteWithArrayParams(const char* cQuery, const char* Routine,
                                              tArray<tField>& aFields, TMemoryStream& oDataBuffer,
                                              msint iCntRows, msboolean bPushRecno,
                                              msint64 iFirstRecno, msint nExtraOption) {
  if (!PrepareStmt(cQuery, Routine)) return false;  // a read-only connection's refusal too
  const msint cols = aFields.Count();
  msint64 recno = iFirstRecno;
  msboolean tracing = pOraConn->IsTraced();
  tString trace;
  if (tracing) {
    pOraConn->StartTrace(Routine);
    trace << cQuery << " -- " << itostrz(cols) << " Columns | " << itostrz(iCntRows) << " Rows";
  }
  // Refusals that end the call at once, with nothing sent.
  auto refuse = [&](const tString& text) {
    pOraConn->PushZixError(kCommandFailed, Routine, text.Str(), nullptr, true);
    oDataBuffer.Clear();
    Close();
    return false;
  };
  // A value wider than its slot would reach the table cut, as another value.
  auto tooWide = [&](const std::string& value, msint width, msint r, msint c) {
    tString t;
    t.sprintf(msTr("Invalid bind parameter size %d - Expected %d (Row %d Col %d)\n"),
              int(value.size()), int(width), int(r + 1), int(c + 1));
    return refuse(t);
  };
  std::vector<std::vector<char>> buffers(static_cast<size_t>(cols));
  std::vector<msint> widths(size_t(cols), 0);
  const char* base = static_cast<const char*>(oDataBuffer.DataBuffer());
  const msuint total = oDataBuffer.DataSize();
  // pos counts from the start of the data; this distance turns it into the offset that ReadMSInt
  // is given.
  const msuint header = msuint(base - static_cast<const char*>(oDataBuffer.Buffer()));
  msuint pos = 0;
  // With no rows or no columns both loops and the execution are skipped, and the call ends through
  // Report with false.
  msboolean ok = iCntRows > 0 && cols > 0;
  for (msint r = 0; r < iCntRows && ok; ++r) {
    for (msint c = 0; c < cols && ok; ++c) {
      tField* f = aFields.Get(c);
      const char type = f->Type();
      const bool isRecno = strcmp(f->Name(), "R_E_C_N_O_") == 0;
      std::string value;
      // Generated record numbers take nothing from the stream, so the stream must not contain that
      // column when bPushRecno is set. Starting from 1000, the rows get 1000, 1001, 1002.
      if (bPushRecno && isRecno) {
        value = std::to_string(static_cast<long long>(recno++));
      } else {
        // The -1 stands for a length that does not fit in the remaining data. Testing n < 0 first
        // also keeps the unsigned subtraction from wrapping, since a length is read only when pos
        // + 4 <= total. With 10 bytes in total and pos 0, a length of 6 passes and 7 is refused.
        msint n = pos + 4 <= total ? oDataBuffer.ReadMSInt(msint(header + pos)) : -1;
        if (n < 0 || msuint(n) > total - pos - 4) {
          tString t;
          t.sprintf(msTr("Invalid data buffer: value missing (Row %d Col %d)\n"), int(r + 1),
                    int(c + 1));
          return refuse(t);
        }
        value.assign(base + pos + 4, size_t(n));
        pos += 4 + msuint(n);
      }
      const bool uuid = type == 'C' && f->IsUUIDType();
      msint width = 0;
      switch (type) {
        // A UUID slot holds 32 characters and the zero byte that ends an SQLT_STR value.
        case 'C': width = uuid ? 33 : f->Len(); break;
        case 'N': case 'R': width = 32; break;
        case 'L': width = 1; break;
        case 'D': width = 8; break;
        case 'M': break;
        case 'J': return refuse(tString(msTr("Native Date not supported.")));
        default: {
          tString t;
          t.sprintf(msTr("Unsupported field type %c (Col %d)\n"), type, int(c + 1));
          return refuse(t);
        }
      }
      if (r == 0) {
        msboolean bound;
        // A LOB column gets no slot buffer; its values are written one by one through
        // WriteBlobElement, which therefore needs this bind from row 0 first.
        if (type == 'M') {
          bound = ocistmt->BindLobArray(iCntRows, c, f->Len() == 10 ? SQLT_BLOB : SQLT_CLOB);
        } else {
          widths[size_t(c)] = width;
          buffers[size_t(c)].assign(size_t(iCntRows) * size_t(width), 0);
          bound = uuid ? ocistmt->BindSQLTSTRInput(buffers[size_t(c)].data(), width, c)
                       : ocistmt->BindStrInput(buffers[size_t(c)].data(), width, c);
        }
        if (!bound) {
          iStmtNativeError = msint(pOraConn->PushError(
              this, Routine, uuid ? "BindSQLTSTRInput" : "BindStrInput", ocistmt->GetRc(), true,
              nullptr));
          ok = false;
          break;
        }
      }
      if (type == 'M') {
        // The value and one zero byte.
        std::string v = value;
        v.push_back('\0');
        ok = ocistmt->WriteBlobElement(v.data(), msint(v.size()), c, r);
        continue;
      }
      char* slot = buffers[size_t(c)].data() + size_t(r) * size_t(width);
      if (uuid) {
        // The slot stays all zero, an empty string, which Oracle takes as NULL.
        if (!value.empty() && value[0] == ' ') continue;  // NULL
        if (value.size() != 32 && value.size() != 36) {
          tString t;
          t.sprintf(msTr("Invalid UUID parameter size %d - Expected %d (Row %d Col %d)\n"),
                    int(value.size()), 33, int(r), int(c));
          return refuse(t);
        }
        // The 36-character form loses its hyphens at positions 8, 13, 18 and 23, which leaves 32
        // characters. The copy stops at 32 so that the last byte of the slot stays zero.
        std::string hex;
        for (size_t k = 0; k < value.size(); ++k)
          if (!(value.size() == 36 && value[k] == '-' && (k == 8 || k == 13 || k == 18 || k == 23)))
            hex += value[k];
        memcpy(slot, hex.data(), std::min<size_t>(hex.size(), 32));
        continue;
      }
      if (type == 'N' || type == 'R') {
        // Digits are checked against the field for type 'N' only. Record numbers and type 'R' skip
        // this, and so does every number when nExtraOption is 2; the 32-character limit below
        // still applies to them.
        if (type == 'N' && !isRecno && nExtraOption != 2) {
          tString content(value.c_str()), sInt, sDec;
          StrSplitIntDec(content, sInt, sDec);
          const msint dec = f->Dec();
          // The field length includes the decimal point: length 12 with 2 decimals leaves 9
          // integer digits, while length 12 without decimals allows all 12.
          const msint allowed = dec > 0 ? f->Len() - 1 - dec : f->Len();
          tString t;
          if (sInt.Len() > allowed) {
            t.sprintf(msTr("The size (%d) of the integer part of the number (%s) informed is "
                           "greater than the size (%d) supported by the field (%s). (Row %d Col "
                           "%d)\n"),
                      sInt.Len(), value.c_str(), int(allowed), f->Name(), int(r + 1), int(c + 1));
            return refuse(t);
          }
          if (sDec.Len() > dec) {
            // Surplus decimals refuse the whole call unless nExtraOption is 1, which rounds them:
            // 1.25 in a field with one decimal is sent as 1.3.
            if (nExtraOption != 1) {
              t.sprintf(msTr("The size (%d) of the decimal part of the number (%s) informed is "
                             "greater than the size (%d) supported by the field (%s). (Row %d "
                             "Col %d)\n"),
                        sDec.Len(), value.c_str(), int(dec), f->Name(), int(r + 1), int(c + 1));
              return refuse(t);
            }
            // Rounded half away from zero to the field's decimals.
            double v = xbround(msatof(value.c_str()), std::pow(10.0, dec));
            char out[64];
            snprintf(out, sizeof(out), "%.*f", int(dec), v);
            value = out;
          }
        }
        if (value.size() > 32) return tooWide(value, width, r, c);
        // Pads with blanks to the full slot, so "12.5" is followed by 28 of them. The 32 here must
        // match the width chosen for 'N' and 'R' above.
        value.resize(32, ' ');
        memcpy(slot, value.data(), 32);
        continue;
      }
      if (value.size() > size_t(width)) return tooWide(value, width, r, c);
      if (type == 'L') {
        // An empty logical leaves the zero byte in place.
        if (!value.empty()) slot[0] = value[0];
        continue;
      }
      // 'C' and 'D': blank-filled.
      memset(slot, ' ', size_t(width));
      memcpy(slot, value.data(), value.size());
    }
  }
  if (ok) {
    ok = ocistmt->ExecArray(iCntRows);
    if (ok && tracing) pOraConn->TraceQuery(trace.Str());
  }
  if (!ok) Report(Routine, cQuery, true);
  // base points into this stream, so it is cleared only once every value has been copied out.
  oDataBuffer.Clear();
  Close();
  return ok;
}
