// The query cursor: rows fetched one at a time from its statement and mapped
// into the client record image of its result definition.
#include "lib_velmorix/isam/queryfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

// Takes over the statement, which the destructor deletes. A definition that has no fields yet
// gives a record length of 0 and leaves the record buffers unsized; AdjustBind sizes the output
// record once the columns are known.
tQueryFile::tQueryFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                       mshandleT aowner, tStatement* stmt, const char* query)
    : tGenericFile(conn, def, buffer, aowner), sCurrentQuery(query ? query : ""),
      pQueryFileStmt(stmt) {
  SetReadOnly(true);
  bof = eof = false;
  bInvertedClient = buffer && buffer->Inverted();
  const msint reclen = def ? def->RecLen() : 0;
  if (reclen > 0) {
    cQueryOutputRecord.setSize(msuint(reclen));
    if (bInvertedClient) cQueryInvertRecord.setSize(msuint(reclen));
  }
}

tQueryFile::~tQueryFile() {
  // The summary line carries the bytes of record image sent over the cursor's life, as added up by
  // SendRecord, not a number of rows.
  if (CursorProcess().logSummary) {
    tString line;
    line.sprintf("%s,QUERY,,%.0f,0,0\n", pDbConn ? pDbConn->GetEnvironment().Str() : "",
                 dTotalRead);
    if (CursorProcess().summaryLog) CursorProcess().summaryLog(line.Str());
  }
  delete pQueryFileStmt;
}

// Positions on the first row. A statement that has run but has not been fetched from is simply
// fetched; once rows were taken, the query has to run again, as the cursor cannot step back.
// Calling it again while still on the first row costs nothing.
msboolean tQueryFile::GoTop() {
  if (bQueryOnFirstRecord) return true;
  if (qry_readed) {
    // An empty result stays empty: no second execution for it.
    if (dQueryRecno == 1 && bof && eof) return false;
    // Rows read ahead belong to the execution about to be replaced, and NextRow would serve them
    // before any row of the new one.
    DropAhead();
    msboolean ran;
    if (preparedstmt) {
      pQueryFileStmt->ReleasePreparedStmt();
      ran = pQueryFileStmt->SqlBind(nullptr);
    } else {
      pQueryFileStmt->Close();
      ran = pQueryFileStmt->Execute(sCurrentQuery.Str(), "tQueryFile::GoTop", true, false);
    }
    if (!ran) {
      bof = eof = true;
      return false;
    }
  }
  // Set before the fetch, so an empty result ends with record number 1 and both bof and eof set,
  // the very state tested above to avoid running the query again.
  dQueryRecno = 1;
  qry_readed = true;
  if (!pQueryFileStmt->Fetch()) {
    bof = eof = true;
    return false;
  }
  bQueryOnFirstRecord = true;
  bof = eof = false;
  MapToClient();
  return true;
}

// Moves forward only: the sign of count is dropped. The rows passed over are fetched without being
// mapped, and just the last one reaches the output record.
msboolean tQueryFile::Skip(msint count) {
  bQueryOnFirstRecord = false;
  const msint n = std::abs(count);
  if (n == 0) {
    // Past rows read ahead the statement stands further on; the output
    // record holds the current row already.
    if (iAheadCount == 0 && !bAheadEnded) MapToClient();
    return true;
  }
  // From here on the statement no longer stands before its first row, so a GoTop has to run the
  // query again.
  qry_readed = true;
  msboolean mapped = false;
  for (msint i = 0; i < n; ++i) {
    // The step that runs off the end still counts, but only once: on row 3 of 3, Skip(1) gives
    // record number 4 and sets eof, and a further Skip leaves it at 4.
    if (!eof) ++dQueryRecno;
    if (!NextRow(mapped)) {
      eof = true;
      return false;
    }
  }
  eof = false;
  // A row taken from the read-ahead buffer was already copied into the output record. Mapping here
  // would overwrite it with the statement's current row, which may be a later one.
  if (!mapped) MapToClient();
  return true;
}

// Serves rows read ahead first, then the end of the result if ReadAhead met it, and only then
// fetches from the statement, so rows keep their order. The mapped flag tells Skip whether the
// output record is already filled.
msboolean tQueryFile::NextRow(msboolean& mapped) {
  if (iAheadPos < iAheadCount) {
    const msint reclen = TableDef()->RecLen();
    std::memcpy(cQueryOutputRecord.buf, cAheadRows.buf + size_t(iAheadPos) * size_t(reclen), size_t(reclen));
    // Once the last buffered row is used, both counters return to 0 and the next ReadAhead fills
    // the buffer from its start.
    if (++iAheadPos == iAheadCount) iAheadPos = iAheadCount = 0;
    mapped = true;
    return true;
  }
  mapped = false;
  if (bAheadEnded) {
    // The statement's own answer to this fetch was taken already; later
    // ones ask it again, as they always did.
    bAheadEnded = false;
    return false;
  }
  return pQueryFileStmt->Fetch();
}

// A memo is not part of the record image: BlobRead2 takes it from the statement's current row.
// Reading ahead would move the statement past that row, so one memo field rules it out.
msboolean tQueryFile::CanReadAhead() {
  tTableDefinition* def = TableDef();
  if (!def || def->RecLen() < 1 || !pDbConn || !pDbConn->Dialect().rowsReadAhead) return false;
  for (int i = 0; i < def->FieldCount(); ++i)
    if (def->GetField(i)->Type() == 'M') return false;
  return true;
}

// Maps up to the given number of further rows into a buffer of record images, leaving the output
// record and the record number on the current row. Returns the rows added by this call, not the
// total waiting.
msint tQueryFile::ReadAhead(msint rows, bool (*stop)(void*), void* ctx) {
  if (rows < 1 || eof || bAheadEnded || !qry_readed || !CanReadAhead()) return 0;
  const msint reclen = TableDef()->RecLen();
  // Moves the unread rows to the front: with position 3 and count 10, seven rows move and the
  // counters become 0 and 7. The ranges can overlap, hence memmove.
  if (iAheadPos > 0) {
    std::memmove(cAheadRows.buf, cAheadRows.buf + size_t(iAheadPos) * size_t(reclen),
                 size_t(iAheadCount - iAheadPos) * size_t(reclen));
    iAheadCount -= iAheadPos;
    iAheadPos = 0;
  }
  const msuint need = msuint(iAheadCount + rows) * msuint(reclen);
  if (cAheadRows.getSize() < need) cAheadRows.setSize(need);
  msint read = 0;
  while (read < rows) {
    // The callback is asked before the first row and then every 32 rows: for 100 rows, at 0, 32,
    // 64 and 96. It can therefore stop the call before anything is read.
    if (read % 32 == 0 && stop && stop(ctx)) break;
    if (!pQueryFileStmt->Fetch()) {
      // Remembered rather than reported, since the buffered rows come before the end; NextRow
      // reports it after the last of them.
      bAheadEnded = true;
      break;
    }
    MapRow(cAheadRows.buf + size_t(iAheadCount) * size_t(reclen));
    ++iAheadCount;
    ++read;
  }
  return read;
}

void tQueryFile::MapToClient() {
  tTableDefinition* def = TableDef();
  const msint reclen = def ? def->RecLen() : 0;
  if (reclen < 1) return;
  if (cQueryOutputRecord.getSize() < msuint(reclen)) cQueryOutputRecord.setSize(msuint(reclen));
  MapRow(cQueryOutputRecord.buf);
}

// The statement's current row into a record image at `rec`.
void tQueryFile::MapRow(char* rec) {
  tTableDefinition* def = TableDef();
  // Clearing first pads short text with NULs and leaves a field whose column gives no text all
  // zero. Text that fills its field has no closing NUL, so readers must stop at the field length.
  std::memset(rec, 0, size_t(def->RecLen()));
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    char* at = rec + f->OffSet();
    switch (f->Type()) {
      case 'C': {
        const char* text = pQueryFileStmt->FieldAsPChar(i);
        if (text) std::strncpy(at, text, size_t(f->Len()));
        break;
      }
      case 'D': {
        const char* text = pQueryFileStmt->FieldAsPChar(i);
        if (text) std::strncpy(at, text, 8);
        break;
      }
      case 'G':
      case 'J': {
        // Only the calendar day is kept: 5 March 2024, 14:30 is stored as 20240305. A value that
        // cannot be had as a date becomes eight blanks.
        tDbTimestamp ts{};
        if (!pQueryFileStmt->FieldAsDateTime(i, ts)) {
          std::memset(at, ' ', 8);
        } else {
          char date[16];
          std::snprintf(date, sizeof date, "%04hu%02hu%02hu", msuint16(ts.year), ts.month, ts.day);
          std::memcpy(at, date, 8);
        }
        break;
      }
      case 'L': {
        const char* text = pQueryFileStmt->FieldAsPChar(i);
        // Anything but exactly "T" counts as false, a missing value included.
        at[0] = (text && std::strcmp(text, "T") == 0) ? 'T' : 'F';
        break;
      }
      case 'N':
      case 'R': {
        const double d = pQueryFileStmt->FieldAsDouble(i);
        // Copied as raw bytes because a field's offset need not be aligned for a double.
        std::memcpy(at, &d, sizeof d);
        break;
      }
      case 'M':
        break;
      default: {
        tString t;
        t.sprintf(msTr("Ignored Field %s Type %c\n"), f->Name(), f->Type());
        if (pDbConn) pDbConn->ShowWarning("tQueryFile::MapToClient", t.Str());
      }
    }
  }
}

// Writes the record number as a double, then the record image; with a record length of 0 the
// number goes alone.
void tQueryFile::SendRecord(tCommBuffer* buffer) {
  tTableDefinition* def = TableDef();
  const msint reclen = def ? def->RecLen() : 0;
  if (db_server && db_server->IsTraced() && db_server->GetCurrentOp() != OP_SKIPEX && reclen > 0) {
    tString text, line;
    text.sprintf("-- Send Query Record [%lld]\n", static_cast<long long>(dQueryRecno));
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      const char* p = cQueryOutputRecord.buf + f->OffSet();
      tString value;
      switch (f->Type()) {
        case 'C': {
          msint n = 0;
          while (n < f->Len() && p[n]) ++n;
          value = tString(p, n + 1);
          value.SetLen(n);
          break;
        }
        case 'D': case 'G': case 'J':
          value = tString(p, 9);
          value.SetLen(8);
          break;
        case 'N': case 'R': {
          double d;
          std::memcpy(&d, p, sizeof d);
          value.sprintf("%f", d);
          break;
        }
        case 'L':
          value << p[0];
          break;
        default:
          break;
      }
      line.sprintf("#%d [%c] [%-15s] [%s]\n", i + 1, f->Type(), f->Name(), value.Str());
      text << line;
    }
    db_server->SendTrace("tQueryFile::SendRecord", 0, text.Str(), true);
  }
  buffer->WriteDouble(double(dQueryRecno));
  if (reclen <= 0) return;
  if (buffer->Inverted()) {
    if (cQueryInvertRecord.getSize() < msuint(reclen)) cQueryInvertRecord.setSize(msuint(reclen));
    // Bytes are swapped in a copy, so the output record keeps the server's own order for a later
    // send or trace.
    std::memcpy(cQueryInvertRecord.buf, cQueryOutputRecord.buf, size_t(reclen));
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      if (f->Type() == 'N') _ZQInvertBytes(cQueryInvertRecord.buf + f->OffSet(), 8);
    }
    buffer->WriteBuffer(cQueryInvertRecord.buf, reclen);
  } else {
    buffer->WriteBuffer(cQueryOutputRecord.buf, reclen);
  }
  if (CursorProcess().logSummary) dTotalRead += reclen;
}

void tQueryFile::SendFlags(tCommBuffer* buffer) {
  buffer->WriteByte(bof);
  buffer->WriteByte(eof);
  buffer->WriteByte(found);
  // The closing zero differs in width with the client's record number mode, so the reader must
  // expect the same mode or lose its place in the buffer.
  if (db_server && db_server->IsCommLargeRecno())
    buffer->WriteDouble(0);
  else
    buffer->WriteInt(0);
}

msint16 tQueryFile::SetFilterEx(msint16, char*, tString&) {
  if (pDbConn)
    pDbConn->PushZixError(INVALID_OPERATION, "tQueryFile::SetFilterEx",
                          msTr("Invalid Operation in Query."), this, true);
  return INVALID_OPERATION;
}

// Sends the length and then the data; on failure COMMAND_FAILED stands where the length would be
// and no data follows.
void tQueryFile::BlobRead2(tCommBuffer* buffer, msint16 id, msrecno) {
  tString data;
  data.SetSize(65536);
  if (pQueryFileStmt->GetBlobData(id, data)) {
    DropMemoTerminator(data);
    buffer->WriteInt(data.Len());
    buffer->WriteBuffer(data.Str(), data.Len());
  } else {
    buffer->WriteInt(COMMAND_FAILED);
  }
}

msboolean tQueryFile::SqlBind(tAutoArray<tDATAField>* input) {
  DropAhead();
  const msboolean ok = pQueryFileStmt->SqlBind(input);
  if (ok) {
    opened = true;
    // A new execution: the next GoTop reads its first row.
    dQueryRecno = 0;
    qry_readed = false;
    bQueryOnFirstRecord = false;
    AdjustBind();
  }
  return ok;
}

// Builds the definition from the statement's columns on the first successful bind; later binds
// find fields present and keep them.
msboolean tQueryFile::AdjustBind() {
  tTableDefinition* def = TableDef();
  if (!def) return false;
  if (def->FieldCount() > 0) return true;
  tStatement* st = pQueryFileStmt;
  if (st->FieldCount() <= 0) return false;
  def->Capacity(st->FieldCount());
  DATAField* cols = st->FieldList();
  for (int i = 0; i < st->FieldCount(); ++i) {
    const DATAField& c = cols[i];
    switch (c.field_type) {
      case 'B': case 'C': case 'E': case 'H': case 'Y':
        // The column length counts one place more than the text, so a length of 11 makes a field
        // of 10.
        if (FieldWidth(c.field_type) != -1 || c.field_type == 'C')
          def->AddField(c.field_name, c.field_type, c.field_len - 1, 0, true, true);
        break;
      case 'G': case 'J': case 'K':
        if (FieldWidth(c.field_type) >= 0)
          def->AddField(c.field_name, c.field_type, c.field_len, 0, true, true);
        break;
      case 'N': case 'R':
        def->AddField(c.field_name, c.field_type, 15, c.field_prc, true, true);
        break;
      default:
        break;
    }
  }
  cQueryOutputRecord.setSize(msuint(def->RecLen() > 0 ? def->RecLen() : 1));
  std::memset(cQueryOutputRecord.buf, 0, cQueryOutputRecord.getSize());
  cQueryNullFieldsMap.setSize(msuint(def->FieldCount() + 1));
  return true;
}

// A prepared query gives up its execution but keeps the statement, so it can be bound again. Any
// other query stays open, and the result says so.
msboolean tQueryFile::Close() {
  DropAhead();
  if (preparedstmt) {
    if (opened) pQueryFileStmt->ReleasePreparedStmt();
    opened = false;
    SetFlagsBofEof(true);
    found = false;
    qry_readed = false;
    bQueryOnFirstRecord = false;
  }
  return !opened;
}

void tQueryFile::GetFileInfoStr(tString& text) {
  text << "\n[QUERY FILE INFORMATION]\n";
  text << msTr("Query still on Begin .....: ") << msTr(bQueryOnFirstRecord ? "YES" : "NO") << "\n";
  text << msTr("Query Begin Read Op ......: ") << msTr(qry_readed ? "YES" : "NO") << "\n";
  tString n;
  n.sprintf("%lld", static_cast<long long>(dQueryRecno));
  text << msTr("Current Record ...........: ") << n << "\n";
  text << msTr("Query Statement ..........: ") << sCurrentQuery << "\n";
  tGenericFile::GetFileInfoStr(text);
}

// ---- the drivers' shared query road -------------------------------------------

namespace {

// One field per supported result column, in column order.
tTableDefinition* ResultDefinition(tDBConnection* conn, tStatement* st, const char* routine) {
  auto* def = new tTableDefinition("", conn->GetEnvironment().Str());
  def->Capacity(st->FieldCount());
  DATAField* cols = st->FieldList();
  for (int i = 0; i < st->FieldCount(); ++i) {
    const DATAField& c = cols[i];
    switch (c.field_type) {
      case 'C':
        def->AddField(c.field_name, 'C', c.field_len - 1, 0, true, true);
        continue;
      case 'J':
      case 'K':
        // Only letters the record image has a place for.
        if (FieldWidth(c.field_type) < 0) break;
        def->AddField(c.field_name, c.field_type, c.field_len, 0, true, true);
        continue;
      case 'M':
        def->AddField(c.field_name, 'M', 10, 0, true, true);
        continue;
      case 'N':
        def->AddField(c.field_name, 'N', 15, 8, true, true);
        continue;
      case 'R':
        def->AddField(c.field_name, 'R', 15, 0, true, true);
        continue;
      default:
        break;
    }
    tString t;
    t.sprintf(msTr("Column %i Unsupported field Type %c on field %s\n"), i, c.field_type,
              c.field_name);
    conn->ShowWarning(routine, t.Str());
  }
  return def;
}

}  // namespace

// Owns params from the call on: the list is freed when there is no connection or the prepare
// fails, and otherwise passes to the statement. The returned cursor owns the statement and has
// read no row yet, so its first GoTop fetches from this execution.
tQueryFile* OpenQueryFile(tDBConnection* conn, tCommBuffer* buffer, mshandleT owner,
                          const char* query, tAutoArray<tDATAField>* params,
                          msboolean bindLobs, const char* routine, msint* failedRc) {
  // Stays 0 unless the statement itself failed; a missing connection or a result without columns
  // also returns null, but with 0 here.
  if (failedRc) *failedRc = 0;
  if (!conn->Connected()) {
    delete params;
    return nullptr;
  }
  tStatement* st = conn->GetNewStatement();
  if (bindLobs) st->SetBindLobFields(true);
  msboolean ran;
  if (params) {
    ran = st->PrepareStmt(query, routine);
    if (ran)
      ran = st->SqlBind(params);  // the statement keeps the list
    else
      delete params;
  } else {
    ran = st->Execute(query, routine, true, true);
  }
  if (ran && st->FieldCount() > 0) {
    tTableDefinition* def = ResultDefinition(conn, st, routine);
    return new tQueryFile(conn, def, buffer, owner, st, query);
  }
  if (ran) {
    tString t;
    t.sprintf(msTr("Query does not return any supported column.\nQuery : %s\n"), query);
    conn->PushZixError(COMMAND_FAILED, routine, t.Str(), nullptr, true);
  } else if (failedRc) {
    *failedRc = st->GetRc();
  }
  delete st;
  return nullptr;
}

tQueryFile* PrepareQueryFile(tDBConnection* conn, tCommBuffer* buffer, mshandleT owner,
                             const char* query, const char* routine) {
  if (!conn->Connected()) return nullptr;
  tStatement* st = conn->GetNewStatement();
  if (!st->PrepareStmt(query, routine)) {
    delete st;
    return nullptr;
  }
  // Left empty because the columns are taken from the statement at the first SqlBind, through
  // AdjustBind.
  auto* def = new tTableDefinition("", conn->GetEnvironment().Str());
  return new tQueryFile(conn, def, buffer, owner, st, query);
}

// The answer for drivers without queries of their own. It frees params, as the caller has handed
// the list over here too.
tQueryFile* tDBConnection::GetQueryFile(tCommBuffer*, mshandleT, tString&,
                                        tAutoArray<tDATAField>* params) {
  delete params;
  PushZixError(COMMAND_FAILED, "tDBConnection::GetQueryFile",
               msTr("Queries are not supported by this database driver.\n"), nullptr, true);
  return nullptr;
}
