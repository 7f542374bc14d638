// Navigation and seek: thin handlers over the cursor's moves, answering the
// record image and the position flags.
#include <cstring>
#include <string>
#include <utility>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/isam/genericfile.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// Prints without decimals, so 1234567 gives "1234567". Callers may use Str() on the result inside
// a sprintf call, since the temporary lives until that full expression ends.
tString Num(double v) {
  char text[40];
  snprintf(text, sizeof text, "%.0f", v);
  return tString(text);
}

// The reply of a move: the record on success, the position flags always;
// blobs follow only where the request carries them.
void SendMove(tCommBuffer* buf, tGenericFile* file, msboolean ok, msboolean blobs) {
  // Appends without resetting the buffer, unlike SendSeek. ROP_SKIPEX depends on this to place
  // many moves in one reply; other callers reset first.
  buf->WriteRet(ok ? msint16(0) : msint16(NO_RECORD_FOUND));
  if (ok) file->SendRecord(buf);
  file->SendFlags(buf);
  if (ok && blobs) file->SendBlobs(buf);
}

// A failed move is logged without a record number.
void TraceMove(tString& trace, const char* what, tGenericFile* file, msboolean ok) {
  tString t;
  if (ok)
    t.sprintf("-- %s Recno %s on Table %s [OK]", what, Num(double(file->RecNo())).Str(), file->TableName());
  else
    t.sprintf("-- %s Recno  on Table %s [NO_RECORD_FOUND]", what, file->TableName());
  trace += t;
  file->GetFlagsStr(trace);
}

// The reply of a seek: the record when one was found, the flags always.
void SendSeek(tCommBuffer* buf, tString* trace, tGenericFile* file, msint16 rc) {
  buf->Reset();
  buf->WriteRet(rc);
  // Both codes mean the cursor rests on a record, so the client must expect an image after either.
  // Any other code is followed by the flags alone.
  if (rc == 0 || rc == NO_RECORD_EQUAL) file->SendRecord(buf);
  file->SendFlags(buf);
  if (trace) {
    tString t;
    t.sprintf(" Return %d Recno %s", int(rc), Num(double(file->RecNo())).Str());
    *trace += t;
    file->GetFlagsStr(*trace);
  }
}

}  // namespace

// fCursor was looked up by Admitted and is not null here. Among the single moves, only this one
// sends the blobs with the record; ROP_LAST, ROP_GO and ROP_SKIP leave them out.
void tDBServer::ROP_FIRST() {
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  const msboolean ok = file->GoTop();
  SendMove(commbuffer, file, ok, true);
  if (IsTraced()) TraceMove(sTraceMsg, "First", file, ok);
}

void tDBServer::ROP_LAST() {
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  const msboolean ok = file->GoBottom();
  SendMove(commbuffer, file, ok, false);
  if (IsTraced()) TraceMove(sTraceMsg, "Last", file, ok);
}

// Looks the table up itself, so the connection's last error is cleared even when the id turns out
// to be invalid.
void tDBServer::ROP_GO() {
  msint16 id = 0;
  commbuffer->ReadInt16(id);
  // Both fields must be read before Reset, which discards the request to make room for the reply.
  const msrecno recno = ReadRecno();
  commbuffer->Reset();
  if (pDbConnection) pDbConnection->ClearError();
  tGenericFile* file = GetTable(id);
  if (!file) {
    commbuffer->WriteRet(INVALID_FILE);
    return;
  }
  const msboolean ok = file->Go(double(recno), true);
  SendMove(commbuffer, file, ok, false);
  // Only a hit is traced. A miss goes out as a warning instead, and only when the connection shows
  // warnings.
  if (ok && IsTraced()) {
    tString t;
    t.sprintf("-- Goto %s on Table %s [OK]", Num(double(recno)).Str(), file->TableName());
    sTraceMsg += t;
    file->GetFlagsStr(sTraceMsg);
  }
  if (!ok && pDbConnection && pDbConnection->bShowWarnings) {
    tString t;
    t.sprintf("-- Goto %s on Table %s [NO_RECORD_FOUND]", Num(double(recno)).Str(), file->TableName());
    file->GetFlagsStr(t);
    pDbConnection->ShowWarning("tDBServer::ROP_GO", t.Str());
  }
}

void tDBServer::ROP_SKIP() {
  const msint16 id = fCursorId;
  msint count = 0;
  commbuffer->ReadInt(count);
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  // Taken before the move: it serves the trace and the stall test after Skip.
  const msrecno before = file->RecNo();
  const msboolean traced = IsTraced();
  if (traced) {
    tString t;
    t.sprintf("-- Skip %s%s ID %d Count %d From Record %s", file->IsQuery() ? "Query" : "File ",
              file->TableName(), int(id), count, Num(double(before)).Str());
    sTraceMsg += t;
    if (!file->IsQuery()) {
      sTraceMsg += " Order ";
      sTraceMsg += itostrz(file->Order());
    }
    file->GetFlagsStr(sTraceMsg);
  }
  const msboolean ok = file->Skip(count);
  // The test is limited to forward skips because Skip(0) may rightly stay where it is. Example: a
  // count of 1 from record 57 that reports success but is still on 57 ends here.
  if (ok && count > 0 && file->RecNo() == before) {
    // A forward skip that stays put means the cursor lost its place: the
    // connection is not trusted any more.
    commbuffer->WriteRet(COMMAND_FAILED);
    // The failure reply has the same shape as a missed move, a code and then the flags, without a
    // record.
    file->SendFlags(commbuffer);
    tString t;
    t.sprintf(msTr("!!! SKIP INTERNAL FAILURE - TABLE %s RECORD %s Order %d !!!"), file->TableName(),
              Num(double(before)).Str(), file->Order());
    if (pDbConnection) {
      pDbConnection->PushZixError(COMMAND_FAILED, "tDBServer:ROP_SKIP", t.Str(), file, false);
      pDbConnection->bSGDBConnectionError = true;
    }
    return;
  }
  SendMove(commbuffer, file, ok, false);
  if (traced) {
    if (ok) {
      sTraceMsg += " to ";
      sTraceMsg += Num(double(file->RecNo()));
    } else {
      sTraceMsg += " [NO_RECORD_FOUND]";
    }
    file->GetFlagsStr(sTraceMsg);
  }
}

// Sends a batch of forward moves in one reply. Each entry is a length followed by a complete
// SendMove reply with blobs, so the client can replay them as single skips.
void tDBServer::ROP_SKIPEX() {
  const msint16 id = fCursorId;
  msint unused = 0;
  // Read but not used: the batch is limited by bytes, not by a count from the client.
  commbuffer->ReadInt(unused);
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  if (IsTraced()) {
    tString t;
    t.sprintf("-- SkipEX %s%s ID %d prefetch from Record %s", file->IsQuery() ? "Query" : "File ",
              file->TableName(), int(id), Num(double(file->RecNo())).Str());
    sTraceMsg += t;
    if (!file->IsQuery()) {
      sTraceMsg += " Order ";
      sTraceMsg += itostrz(file->Order());
    }
    file->GetFlagsStr(sTraceMsg);
  }
  // The entries go straight into the reply: each one's length, and the
  // count and size in front of them, are filled in once known.
  const msint head = commbuffer->bLen;
  // Twelve bytes of header: the entry count at head, the data size at head + 4, and a third number
  // that stays 0.
  commbuffer->WriteInt(0);
  commbuffer->WriteInt(0);
  commbuffer->WriteInt(0);
  const msint dataStart = commbuffer->bLen;
  msint entries = 0;
  msboolean ok = false;
  for (;;) {
    const msint at = commbuffer->bLen;
    commbuffer->WriteInt(0);
    ok = file->Skip(1);
    // A failing move is written and counted as well, so the last entry carries NO_RECORD_FOUND and
    // the flags when the cursor runs out.
    SendMove(commbuffer, file, ok, true);
    // The length leaves out its own four bytes: an entry starting at 100 with the buffer now at
    // 354 gets 250.
    commbuffer->PutIntAt(at, commbuffer->bLen - at - 4);
    ++entries;
    // Tested after the entry is complete, so a batch has at least one entry and may pass the limit
    // by part of the last one. With entries of 250 bytes including the length, 262 make 65500 and
    // the loop goes on; the 263rd makes 65750 and ends it.
    if (!ok || commbuffer->bLen - dataStart > 65534) break;
  }
  commbuffer->PutIntAt(head, entries);
  // Counts the entries with their length fields, but not the twelve header bytes.
  commbuffer->PutIntAt(head + 4, commbuffer->bLen - dataStart);
  // The client works through these rows before it asks again: the session
  // reads the next batch meanwhile, once the reply is out.
  if (ok && file->IsQuery()) {
    // Needs the concrete type for ReadAhead; a query file of another class gives null and simply
    // gets no read-ahead.
    auto* query = dynamic_cast<tQueryFile*>(file);
    if (query && query->CanReadAhead()) {
      pReadAhead = query;
      // The size of this batch becomes the target for ReadAheadAfterReply. After a failed move
      // there is no next batch, so nothing is scheduled.
      iReadAheadRows = entries;
    }
  }
  if (IsTraced()) {
    tString t;
    t.sprintf(" sent %d record(s)", entries);
    sTraceMsg += t;
  }
}

void tDBServer::ROP_SETKEY() {
  msint16 order = 0;
  commbuffer->ReadInt16(order);
  commbuffer->Reset();
  tGenericFile* file = fCursor;
  if (IsTraced()) {
    tString t;
    t.sprintf("-- Set Order to %d on Table %s", int(order), file->TableName());
    sTraceMsg += t;
  }
  // The reply is this code alone; the client gets neither a record nor flags.
  commbuffer->WriteRet(file->SetKey(order));
}

void tDBServer::ROP_FILTER() {
  msint16 id = 0;
  tString text;
  commbuffer->ReadInt16(id);
  ReadText(text);
  // Comes after the last field is read, because the reply is written straight after it. A null
  // result ends the handler with nothing more to write.
  tGenericFile* file = RequestFile(id);
  if (!file) return;
  if (IsTraced()) {
    tString t;
    if (text.Len() > 0)
      t.sprintf("-- Set Filter to [%s] on Table %s", text.Str(), file->TableName());
    else
      t.sprintf("-- Clear Filter on Table %s", file->TableName());
    sTraceMsg += t;
  }
  // Handed to SetFilter and sent as the last byte of the reply, 1 or 0. It follows the flags on
  // failure too, so only the record is optional in this reply.
  msboolean trusted = true;
  const msint16 rc = file->SetFilter(text.Str(), trusted);
  commbuffer->WriteRet(rc);
  if (rc == 0) file->SendRecord(commbuffer);
  file->SendFlags(commbuffer);
  commbuffer->WriteByte(trusted ? 1 : 0);
}

void tDBServer::ROP_FILTEREX() {
  msint16 id = 0, level = 0;
  tString text;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt16(level);
  ReadText(text);
  tGenericFile* file = RequestFile(id);
  if (!file) return;
  if (IsTraced()) {
    tString t;
    t.sprintf("-- Set Filter Extended to %s Expression [%s] Level %d", file->TableName(), text.Str(),
              int(level));
    sTraceMsg += t;
  }
  // Emptied first, so that text from an earlier filter cannot remain if the call below leaves it
  // alone.
  sLastFilterEx = "";
  commbuffer->WriteRet(file->SetFilterEx(level, text.Str(), sLastFilterEx));
}

void tDBServer::ROP_SEEK() {
  msint16 id = 0, keys = 0, keyLen = 0;
  msbyte lock = 0, soft = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt16(keys);
  commbuffer->ReadInt16(keyLen);
  commbuffer->ReadByte(lock);
  commbuffer->ReadByte(soft);
  // The table is needed before the request is fully read, since the key values arrive as a record
  // image that the file itself takes from the buffer. An unknown id is therefore answered before a
  // short request.
  tGenericFile* file = GetTable(id);
  if (!file) {
    commbuffer->Reset();
    commbuffer->WriteRet(INVALID_FILE);
    return;
  }
  file->ReceiveRecord(commbuffer);
  // One test covers the fixed fields and the record image; the dispatch table sets no minimum
  // length for this operation.
  if (RequestShort()) return;
  commbuffer->Reset();
  const msboolean traced = IsTraced();
  if (traced) {
    tString t;
    t.sprintf("-- Seek Table %s Order %d Keys %d Length %d", file->TableName(), file->Order(), int(keys),
              int(keyLen));
    sTraceMsg += t;
    if (lock) sTraceMsg += " [LOCK]";
    if (soft) sTraceMsg += " [SOFT]";
  }
  msint16 rc = file->Seek(keys, keyLen, soft != 0);
  // The lock waits for the seek, because only then is the record number known. A seek that found
  // nothing locks nothing.
  if ((rc == 0 || rc == NO_RECORD_EQUAL) && lock) {
    // When the lock is refused the client gets RECORD_LOCKED and the flags, without the record,
    // although the cursor has already moved to it.
    if (file->Lock(false, file->RecNo()) != 0) {
      commbuffer->Reset();
      commbuffer->WriteRet(RECORD_LOCKED);
      file->SendFlags(commbuffer);
      return;
    }
  }
  SendSeek(commbuffer, traced ? &sTraceMsg : nullptr, file, rc);
}

void tDBServer::ROP_SEEK2() {
  msint16 id = 0;
  tString key;
  msbyte soft = 0;
  commbuffer->ReadInt16(id);
  ReadText(key);
  commbuffer->ReadByte(soft);
  tGenericFile* file = RequestFile(id);
  if (!file) return;
  const msboolean traced = IsTraced();
  if (traced) {
    tString t;
    t.sprintf("-- Seek Table %s Order %d Expr [%s] ", file->TableName(), file->Order(), key.Str());
    sTraceMsg += t;
    if (soft) sTraceMsg += " [SOFT]";
  }
  // The length is an int16 below: a longer text stays longer than any key.
  const msint16 rc = file->Seek2(key.Str(), key.Len() > 32767 ? msint16(32767) : msint16(key.Len()), soft != 0);
  // This request has no lock byte, so the result goes out directly, in the same form as for
  // ROP_SEEK.
  SendSeek(commbuffer, traced ? &sTraceMsg : nullptr, file, rc);
}

void tDBServer::ROP_SETFIELDMAP() {
  msint16 id = 0;
  tString fields;
  commbuffer->ReadInt16(id);
  ReadText(fields);
  tGenericFile* file = RequestFile(id);
  if (!file) return;
  if (IsTraced()) {
    tString t;
    // An empty field list switches the mapping off; the list is passed to SrvMap either way, and
    // its code is the whole reply.
    if (fields.Len() > 0)
      t.sprintf("-- Set Mapper Fields %s on Table ", fields.Str());
    else
      t = "-- Set Mapper [OFF] on Table ";
    t += file->TableName();
    sTraceMsg += t;
  }
  commbuffer->WriteRet(file->SrvMap(fields));
}
