// Session, server and structure requests of the data client: transactions,
// table creation and removal, views, indexes, information texts, ping and
// load figures, the check-up, column descriptions and the SQL-replay capture.
// Most are one request and one code; the few with logic are commented.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/clientlog.h"
#include "client/createdesc.h"
#include "client/zixclient.h"
#include "lib_base/console.h"
#include "lib_base/msdate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/masksecrets.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {
// Requests without a name in the operation table.
constexpr msint16 kOpGetInfo2 = 159;
// Goes out as the request code, so it has to match the server's number. Config still reports reply
// errors under the name OP_CONFIG.
constexpr msint16 kOpConfig = 251;
}  // namespace

// Null texts are stored as empty strings. The date and time are taken when the entry is built, and
// by then the elapsed time is already known, so the stamp marks the end of the measured work and
// not its start.
tClientTrace::tClientTrace(const char* o, msdouble elapsed, const char* q, const char* dbsid)
    : time(elapsed), query(q ? q : ""), origin(o ? o : ""), sDBSID(dbsid ? dbsid : "") {
  MSGetCurrentDateTimeStr(call);
}

// Adds one entry to the capture that SqlReplay hands out on GETBLOCK. Entries pile up until they
// are read; switching the capture off stops new ones but keeps those already stored.
void tZIXClient::ClientSQLReplay(const char* routine, msdouble elapsed, const char* text, const char* dbconnid) {
  if (!inSqlReplay) return;
  tString masked(text ? text : "");
  // Masks the local text before the entry is made, so what GETBLOCK later returns is the masked
  // form and the caller's text stays as it was.
  MaskSecrets(masked);
  aClientSQLReplay.push_back(std::make_unique<tClientTrace>(routine, elapsed, masked.Str(), dbconnid));
}

// The switch is tested here as well as in ClientSQLReplay, which saves formatting the line when
// nothing is being captured.
void tZIXClient::ReplayLine(const char* routine, msdouble elapsed, const char* format, ...) {
  if (!inSqlReplay) return;
  // A longer line is cut to 2047 characters plus the terminator by vsnprintf.
  char line[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  ClientSQLReplay(routine, elapsed, line, "-");
}

// Common path of the requests that send texts and get one code back. The texts go out in list
// order with null sent as "", so the order in each caller is part of the protocol; an empty list
// sends the operation alone.
msint16 tZIXClient::TextRequest(msint16 op, std::initializer_list<const char*> texts, const char* what,
                                msboolean oneWhenZero) {
  msint16 rc = Begin(op);
  if (rc) return rc;
  for (const char* t : texts) commbuffer->WriteString(t ? t : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, what);
  // With oneWhenZero the server's 0 becomes 1 and other codes become 0, giving a yes or no answer.
  // Codes from Begin and Exchange have returned earlier and are not converted.
  return oneWhenZero ? msint16(code == 0 ? 1 : 0) : code;
}

// ---- transactions ----

msint16 tZIXClient::StrCmtCtl() { return TextRequest(OP_STRCMTCTL, {}, "OP_STRCMTCTL"); }
msint16 tZIXClient::EndCmtCtl() { return TextRequest(OP_ENDCMTCTL, {}, "OP_ENDCMTCTL"); }
msint16 tZIXClient::Commit() { return TextRequest(OP_COMMIT, {}, "OP_COMMIT"); }
msint16 tZIXClient::Rollback() { return TextRequest(OP_ROLLBACK, {}, "OP_ROLLBACK"); }

// ---- tables, views, indexes ----

msint16 tZIXClient::CreateFile(const char* name, msint16 nfields, Field_Desc* fields, void* descriptor) {
  msint16 rc = Begin(OP_CREATEFILE);
  if (rc) return rc;
  commbuffer->WriteString(name ? name : "");
  // Keeps the count sent in step with the descriptions that follow: without an array, 0 is sent
  // and the loop does not run.
  if (!fields) nfields = 0;
  commbuffer->WriteInt16(nfields);
  for (msint16 i = 0; i < nfields; ++i) {
    const Field_Desc& f = fields[i];
    // One byte longer than the field and zeroed, because a name that fills the whole array has no
    // terminator of its own. WriteString needs one.
    char fname[sizeof f.Name + 1] = {};
    memcpy(fname, f.Name, sizeof f.Name);
    commbuffer->WriteString(fname);
    commbuffer->WriteByte(msbyte(f.Type));
    commbuffer->WriteInt16(f.Len);
    commbuffer->WriteInt16(f.Prc);
    commbuffer->WriteInt16(f.Dec);
  }
  // A failed exchange leaves the descriptor to the caller, who may send it again.
  if ((rc = Exchange())) return rc;
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if (commbuffer->ReadFailed()) code = CheckReply("OP_CREATEFILE");
  // Once a reply has arrived the descriptor is released, whatever the code, so the caller must not
  // use it again after a server error either. It is cast without a check and must really be a
  // CreateFStruct.
  FreeCreateStruct(static_cast<CreateFStruct*>(descriptor));
  return code;
}

msint16 tZIXClient::DeleteFile(const char* name) { return TextRequest(OP_DELETEFILE, {name}, "OP_DELETEFILE"); }
msint16 tZIXClient::CanOpen(const char* name, const char* index) {
  return TextRequest(OP_CANOPEN, {name, index}, "OP_CANOPEN", true);
}
msint16 tZIXClient::RefreshFile(const char* name) { return TextRequest(OP_REFRESHFILE, {name}, "OP_REFRESHFILE"); }
msint16 tZIXClient::SPExist(const char* name) { return TextRequest(OP_SPEXIST, {name}, "OP_SPEXIST", true); }
msint16 tZIXClient::DeleteIndex(const char* table, const char* index) {
  return TextRequest(OP_DELETEINDEX, {table, index}, "OP_DELETEINDEX");
}
msint16 tZIXClient::IsView(const char* name) { return TextRequest(OP_ISVIEW, {name}, "OP_ISVIEW", true); }
msint16 tZIXClient::ViewOne(const char* view, const char* table) {
  return TextRequest(OP_VIEWONE, {view, table}, "OP_VIEWONE", true);
}
msint16 tZIXClient::ViewMulti(const char* view, const char* tables, const char* fields) {
  return TextRequest(OP_VIEWMULTI, {view, tables, fields}, "OP_VIEWMULTI", true);
}
msint16 tZIXClient::View2DB(const char* view, const char* table) {
  return TextRequest(OP_VIEW2DB, {view, table}, "OP_VIEW2DB", true);
}
msint16 tZIXClient::ViewRename(const char* oldName, const char* newName) {
  return TextRequest(OP_VIEWRENAME, {oldName, newName}, "OP_VIEWRENAME", true);
}
msint16 tZIXClient::AlterFile(const char* table, const char* oldStructure, const char* newStructure) {
  return TextRequest(OP_ALTERFILE, {table, oldStructure, newStructure}, "OP_ALTERFILE");
}
msint16 tZIXClient::SetParam(const char* name, const char* value) {
  return TextRequest(OP_SETPARAM, {name, value}, "OP_SETPARAM");
}
msint16 tZIXClient::UniqueKey(const char* table, const char* key) {
  return TextRequest(OP_UNIQUE, {table, key}, "OP_UNIQUE");
}

msint16 tZIXClient::ViewStruct(const char* view, tString& first, tString& second) {
  msint16 rc = Begin(OP_VIEWSTRUCT);
  if (rc) return rc;
  commbuffer->WriteString(view ? view : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_VIEWSTRUCT");
  // The two texts are optional: a reply may end after the code, and then first and second stay as
  // the caller passed them. If anything follows, both must be readable.
  if (commbuffer->Available() && (!ReadText(commbuffer, first) || !ReadText(commbuffer, second)))
    return BadReply("OP_VIEWSTRUCT");
  return msint16(code == 0 ? 1 : 0);
}

msint16 tZIXClient::TableHasView(const char* table, tString& list) {
  msint16 rc = Begin(OP_HASVIEW);
  if (rc) return rc;
  commbuffer->WriteString(table ? table : "");
  if ((rc = Exchange())) return rc;
  // Here the text comes before the code, the reverse of ViewStruct; swapping the two reads would
  // misread the reply.
  if (!ReadText(commbuffer, list)) return BadReply("OP_HASVIEW");
  READ_CODE(code, "OP_HASVIEW");
  return msint16(code == 0 ? 1 : 0);
}

// Index requests on an open table: on success the index list is read again.
msint16 tZIXClient::IndexRequest(msint16 op, msint16 h, const char* name, const char* expression,
                                 const char* what) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(op, h, wa);
  if (rc) return rc;
  commbuffer->WriteString(name ? name : "");
  commbuffer->WriteString(expression ? expression : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, what);
  // The index list is read only after code 0. If that reading fails, the result is a bad reply
  // even though the server has accepted the index.
  if (code == 0 && !wa->ReceiveIndexInfo()) return BadReply(what);
  return code;
}
msint16 tZIXClient::CreateIndex(msint16 h, const char* name, const char* expression) {
  return IndexRequest(OP_CREATEINDEX, h, name, expression, "OP_CREATEINDEX");
}
msint16 tZIXClient::CreateVIndex(msint16 h, const char* name, const char* expression) {
  return IndexRequest(OP_CREATEVINDEX, h, name, expression, "OP_CREATEVINDEX");
}

msint16 tZIXClient::GetStruct(const char* table, msuint& n, std::vector<DBColumn>& columns) {
  // Cleared before the first return, so n is 0 after every early failure. New columns are added to
  // the vector without clearing it, so callers pass an empty one.
  n = 0;
  if (!isconnected) return NO_CONNECTION;
  // The name is checked before Begin, so an empty one starts no request.
  if (!table || !table[0]) return INVALID_PARAMETERS;
  Begin(OP_STRUCT);
  commbuffer->WriteString(table);
  msint16 rc = Exchange();
  if (rc) return rc;
  msuint count = 0;
  commbuffer->ReadUInt(count);
  if (commbuffer->ReadFailed()) return CheckReply("OP_STRUCT");
  // No columns is not an error: the result is 0 and the caller tells the case by n.
  if (count == 0) return 0;
  if (ClientLogEnable()) skorvlog("tZIXClient", "[GetStruct] Table %s\n", table);
  for (msuint i = 0; i < count; ++i) {
    DBColumn c;
    msbyte isNull = 0;
    if (!ReadText(commbuffer, c.sColName) || !ReadText(commbuffer, c.sTypeName)) return BadReply("OP_STRUCT");
    commbuffer->ReadByte(isNull);
    commbuffer->ReadUInt(c.uSize);
    commbuffer->ReadUInt(c.uPrecision);
    commbuffer->ReadByte(c.sDurnicType);
    if (commbuffer->ReadFailed()) return CheckReply("OP_STRUCT");
    c.bIsNull = isNull != 0;
    if (ClientLogEnable())
      skorvlog("tZIXClient", "[GetStruct] Field %i Name %s Type %s\n", int(i), c.sColName.Str(), c.sTypeName.Str());
    columns.push_back(std::move(c));
    // Raised only after the column has been read completely and stored, so when a later column
    // fails, n still counts the whole ones.
    n = i + 1;
  }
  return 0;
}

// ---- information and configuration ----

msint tZIXClient::GetSID() {
  msint16 rc = Begin(OP_GETSID);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  msint sid = 0;
  commbuffer->ReadInt(sid);
  // The id and the error codes share the return value. The check comes before the id is used, so a
  // reply that is too short is not taken for session 0.
  if ((rc = CheckReply("OP_GETSID"))) return rc;
  return sid;
}

msint tZIXClient::GetDBSID(char* buffer, msint16 outLen) {
  msint16 rc = Begin(OP_GETDBSID);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  tString text;
  if (!ReadText(commbuffer, text)) return BadReply("OP_GETDBSID");
  if (text.Len() > 0 && buffer && outLen > 0) {
    // Leaves one byte for the terminator. With a text of 20 characters and outLen 10, nine are
    // copied, yet the result is 21, which tells the caller how much room the full text needs.
    const msint n = text.Len() < outLen - 1 ? text.Len() : outLen - 1;
    memcpy(buffer, text.Str(), size_t(n));
    buffer[n] = '\0';
  }
  return text.Len() + 1;
}

msint16 tZIXClient::GetInfo(msbyte letter, char* value, msint16 inLen, msint16 outLen, msint& result) {
  result = 0;
  // A negative length counts as 0. For a null value 0 is sent too, so the length written matches
  // the bytes that follow it.
  if (inLen < 0) inLen = 0;
  msint16 rc = Begin(OP_GETINFO);
  if (rc) return rc;
  commbuffer->WriteByte(letter);
  commbuffer->WriteInt16(value ? inLen : 0);
  if (value && inLen > 0) commbuffer->WriteBuffer(value, inLen);
  if ((rc = Exchange())) return rc;
  tString text;
  if (!ReadText(commbuffer, text)) return BadReply("OP_GETINFO");
  // Set only when the whole exchange has worked; on the error paths result stays 0.
  result = CopyReply(text, value, outLen);
  return 0;
}

msint tZIXClient::GetInfo2(msbyte letter, const char* argument, char** out) {
  msint16 rc = Begin(kOpGetInfo2);
  if (rc) return rc;
  commbuffer->WriteByte(letter);
  commbuffer->WriteString(argument ? argument : "");
  if ((rc = Exchange())) return rc;
  tString text;
  if (!ReadText(commbuffer, text)) return BadReply("OP_GETINFO2");
  if (text.Len() > 0 && out) {
    // The memory passes to the caller. For an empty answer nothing is allocated and *out is left
    // unset, while the return value is 1.
    char* p = static_cast<char*>(ZQ_Malloc(size_t(text.Len()) + 1));
    memcpy(p, text.Str(), size_t(text.Len()) + 1);
    *out = p;
  }
  return text.Len() + 1;
}

msint16 tZIXClient::Ping(msuint& value, msuint16 count) {
  msint16 rc = Begin(OP_PING);
  if (rc) return rc;
  commbuffer->WriteUInt(count);
  if ((rc = Exchange())) return rc;
  msuint v = 0;
  commbuffer->ReadUInt(v);
  if ((rc = CheckReply("OP_PING"))) return rc;
  // Assigned after the check, so a failed reply leaves the caller's value alone. Success is 1,
  // which ZQ_Ping relies on.
  value = v;
  return 1;
}

msint16 tZIXClient::GetIO(char* text, msint16 threshold) {
  msint16 rc = Begin(OP_GETIO);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  msint16 n = 0;
  commbuffer->ReadInt16(n);
  if ((rc = CheckReply("OP_GETIO"))) return rc;
  if (n < 1) return 0;
  // Lines are added behind the text already present, so the buffer must be terminated on entry.
  size_t at = text ? strlen(text) : 0;
  for (msint16 i = 0; i < n; ++i) {
    msint16 thread = 0, perSecond = 0;
    commbuffer->ReadInt16(thread);
    commbuffer->ReadInt16(perSecond);
    if ((rc = CheckReply("OP_GETIO"))) return rc;
    // Tested after both numbers have been read, so that a skipped entry does not put the next one
    // out of step. With threshold 100 a figure of 99 is dropped and 100 is kept.
    if (perSecond < threshold || !text) continue;
    // Two 16-bit numbers need at most six characters each; with tab, newline and terminator that
    // is 15, so the limit of 16 cuts nothing and the return value is the true length to advance
    // by.
    at += size_t(snprintf(text + at, 16, "%d\t%d\n", int(thread), int(perSecond)));
  }
  return 1;
}

msint16 tZIXClient::GetDBObject(const char* name, msboolean* found, tString& type) {
  if (!isconnected) return NO_CONNECTION;
  // A place for the answer is required, so a null found is refused here before anything is sent.
  if (!name || !name[0] || !found) return INVALID_PARAMETERS;
  Begin(OP_GETOBJECT);
  commbuffer->WriteString(name);
  msint16 rc = Exchange();
  if (rc) return rc;
  msbyte f = 0;
  commbuffer->ReadByte(f);
  if ((rc = CheckReply("OP_GETOBJECT"))) return rc;
  // Read before found is assigned, so an incomplete reply does not set the flag.
  if (!ReadText(commbuffer, type)) return BadReply("OP_GETOBJECT");
  *found = f != 0;
  return 0;
}

msint16 tZIXClient::Checkup(char* text, msint16 outLen) {
  msint16 rc = Begin(OP_CHECKUP);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  msint16 len = 0;
  tString message;
  commbuffer->ReadInt16(len);
  if ((rc = CheckReply("OP_CHECKUP"))) return rc;
  if (!ReadText(commbuffer, message)) return BadReply("OP_CHECKUP");
  // The smallest of three lengths is used: the one the server announces, the caller's and that of
  // the text received. With 40 announced, outLen 100 and 30 characters received, count is 30.
  msint count = len < outLen ? len : outLen;
  // Never more than the text holds.
  if (count > message.Len()) count = message.Len();
  if (count <= 0 || !text) return 0;
  memcpy(text, message.Str(), size_t(count));
  text[count] = '\0';
  return msint16(count);
}

msint16 tZIXClient::GetDrivers(tString& text) {
  msint16 rc = Begin(OP_GETDRIVERS);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  if (!ReadText(commbuffer, text)) return BadReply("OP_GETDRIVERS");
  return 0;
}

msint16 tZIXClient::SetLocation(msint n) {
  msint16 rc = Begin(OP_SETLOCATION);
  if (rc) return rc;
  commbuffer->WriteInt(n);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SETLOCATION");
  return code;
}

msint16 tZIXClient::SetThreadIDOri(msint id) {
  msint16 rc = Begin(OP_SETTHREADIDORI);
  if (rc) return rc;
  commbuffer->WriteInt(id);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SETTHREADIDORI");
  return code;
}

msint16 tZIXClient::Config(const char* text, char* out, msint16 outSize) {
  msint16 rc = Begin(kOpConfig);
  if (rc) return rc;
  commbuffer->WriteString(text ? text : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_CONFIG");
  // The answer text is optional. Without one, out is not written, and the code alone is the
  // result.
  if (commbuffer->Available()) {
    tString answer;
    if (!ReadText(commbuffer, answer)) return BadReply("OP_CONFIG");
    if (out && outSize >= 0) {
      const msint n = answer.Len() < outSize ? answer.Len() : outSize;
      memcpy(out, answer.Str(), size_t(n));
      out[n] = '\0';
    }
  }
  return code;
}

// SQL replay: "GETBLOCK" reads out the client's own capture; "ON" and "OFF"
// switch it before the exchange, whatever the exchange's outcome.
msint16 tZIXClient::SqlReplay(msbyte letter, char* value, msint16 inLen, msint16 outLen, msint& result) {
  result = 0;
  if (!isconnected) return NO_CONNECTION;
  if (inLen < 0) inLen = 0;
  auto is = [&](const char* word) {
    const size_t n = strlen(word);
    // Compares by exact length and case, so the caller's text needs no terminator: "ON" with inLen
    // 2 matches, with inLen 3 it does not.
    return value && size_t(inLen) == n && memcmp(value, word, n) == 0;
  };
  // With an empty capture GETBLOCK falls through and is sent to the server like other requests.
  if (letter == 'n' && is("GETBLOCK") && !aClientSQLReplay.empty()) {
    tString block;
    const long tid = long(syscall(SYS_gettid));
    bool first = true;
    // Entries are taken out oldest first as they are read, so the capture is empty afterwards and
    // a second GETBLOCK does not return them again.
    while (!aClientSQLReplay.empty()) {
      std::unique_ptr<tClientTrace> e = std::move(aClientSQLReplay.front());
      aClientSQLReplay.erase(aClientSQLReplay.begin());
      // A form feed stands between entries and not after the last: three entries have two.
      if (!first) block << '\x0C';
      first = false;
      tString line;
      // The thread id is that of the thread reading the block, not of the one that ran the
      // statement. The query follows the fifth bar, at the end, so bars inside it do not shift the
      // fields before it.
      line.sprintf("%ld|%s|%s|%.3f|%s|", tid, "-", e->Call(), e->Time(), e->Origin());
      block << line << e->Query();
    }
    if (block.Len() > 0) {
      result = CopyReply(block, value, outLen);
      return 0;
    }
  }
  // The switch is set on the client first, and the same word then goes to the server below, so the
  // local capture changes even if the exchange fails.
  if (letter == 'n' && is("ON")) inSqlReplay = true;
  if (letter == 'n' && is("OFF")) inSqlReplay = false;
  Begin(OP_SQLREPLAY);
  commbuffer->WriteByte(letter);
  commbuffer->WriteInt16(value ? inLen : 0);
  if (value && inLen > 0) commbuffer->WriteBuffer(value, inLen);
  msint16 rc = Exchange();
  if (rc) return rc;
  tString text;
  if (!ReadText(commbuffer, text)) return BadReply("OP_SQLREPLAY");
  result = CopyReply(text, value, outLen);
  return 0;
}
