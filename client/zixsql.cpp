// SQL statements, queries and prepared statements of the data client. A
// query's result is a forward cursor on the server read through the work
// area's prefetch store, 100 rows an exchange.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/clientlog.h"
#include "client/skorv.h"
#include "client/zixclient.h"
#include "client/querycache.h"
#include "client/cacheenv.h"
#include "lib_base/console.h"
#include "lib_common/dbkinds.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {

// Builds after this one keep a prefetch store for query results.
constexpr msint kPrefetchBuild = 20150724;
constexpr msint kMaxOutputText = 999;
constexpr msint kMaxOutputTotal = 4096;

// The first n bytes of a caller's text (n 0: up to its NUL); never past the NUL.
tString TextOf(const char* cmd, msint n) {
  tString t;
  if (!cmd) return t;
  const size_t len = n > 0 ? strnlen(cmd, size_t(n)) : strlen(cmd);
  if (len > 0) t.Concat(cmd, int(len));
  return t;
}

// The decimal length of a descriptor, read from its third character.
msint DescriptorLength(const char* d, msint& digits) {
  digits = 0;
  msint v = 0;
  while (d[2 + digits] >= '0' && d[2 + digits] <= '9') {
    v = v * 10 + (d[2 + digits] - '0');
    ++digits;
  }
  return v;
}

// Characters a bind descriptor takes: 8, and for 'A', 'B', 'D' and 'I' one
// more for every digit of its length beyond 3.
msint DescriptorWidth(const char* d) {
  msint digits = 0;
  (void)DescriptorLength(d, digits);
  const bool wide = d[0] == 'A' || d[0] == 'B' || d[0] == 'D' || d[0] == 'I';
  return 8 + (wide && digits > 3 ? digits - 3 : 0);
}

// The descriptors lying wholly before the text's last character (its closing
// "*"). Counted by their widths, so that wide ones never make the walk run
// past the caller's text.
msint CountDescriptors(const char* d) {
  const size_t len = d ? strlen(d) : 0;
  msint n = 0;
  for (size_t at = 0; at + 8 < len;) {
    const size_t width = size_t(DescriptorWidth(d + at));
    if (at + width >= len) break;
    ++n;
    at += width;
  }
  return n;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

msint16 tZIXClient::RegisterWorkArea(msint16 id, msint len, msboolean prepared, const char* what) {
  if (id < 1 || id >= kFirstLocalHandle) return BadReply(what);
  auto wa = std::make_unique<tClientWorkArea>(id, len, commbuffer, prepared);
  if (!wa->Valid()) return BadReply(what);
  if (aClientWorkAreas.size() < size_t(id)) aClientWorkAreas.resize(size_t(id));
  // An id still in use names no new cursor: the reply does not fit this session.
  if (aClientWorkAreas[size_t(id - 1)]) return BadReply(what);
  aClientWorkAreas[size_t(id - 1)] = std::move(wa);
  return id;
}

// While the server answers -45 (the database is still working), the next
// frame comes unasked.
msint16 tZIXClient::ReadCodeWaiting(msint16& code, const char* what) {
  for (;;) {
    commbuffer->ReadInt16(code);
    if (commbuffer->ReadFailed()) return CheckReply(what);
    if (code != OP_STILL_RUNNING) return 0;
    if (!SendAndReceive(true, 0)) return ConnectionFailure(COMM_PROGRAM_ERROR);
  }
}

// Whole results are kept in the environment's query cache when this
// client's caches are on, or privately for a kind whose row asks it (DB2).
msboolean tZIXClient::UseQueryCache() const {
  if (!pClientEnvCache || i_velmorix_build <= 20150724) return false;
  if (bEnableClientCache) return true;
  const char* db = sDatabase.Str() ? sDatabase.Str() : "";
  const tDbKind* kind = FindDbKind(db);
  return kind && kind->clientCache && strcmp(kind->name, db) == 0;  // the kind's own spelling only
}

void tZIXClient::InvalidTempRecCounts() {
  for (auto& wa : aClientWorkAreas)
    if (wa && wa->IsTempFile()) wa->InvalidRecCount();
}

msint16 tZIXClient::SQLExec(const char* cmd, msint cmdLen, msboolean bExtended) {
  (void)bExtended;  // the request is the same either way
  msint16 rc = Begin(OP_SQLEXEC);
  if (rc) return rc;
  const auto start = std::chrono::steady_clock::now();
  const tString text = TextOf(cmd, cmdLen);
  SendEncryptedString(text);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SQLEXEC");
  iRowCount = 0;
  if (commbuffer->Remaining() >= 4) commbuffer->ReadInt(iRowCount);
  if (code == 0 && isReccount) InvalidTempRecCounts();
  ClientSQLReplay("tZIXClient::SQLExec", Seconds(start), text.Str(), "-");
  return code;
}

msint16 tZIXClient::SQLExec2(const char* cmd, msint cnt, const char* parms) {
  msint16 rc = Begin(OP_SQLEXEC2);
  if (rc) return rc;
  commbuffer->WriteString(cmd ? cmd : "");
  commbuffer->WriteInt(cnt);
  commbuffer->WriteString(parms ? parms : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SQLEXEC2");
  if (code == 0 && isReccount) InvalidTempRecCounts();
  return code;
}

msint16 tZIXClient::DBInsert(const char* table, const char* fieldlist, const char* data, msint size) {
  return DBInsert2(table, fieldlist, data, size, -1);
}

// option -1 is request 248, which has no option field.
msint16 tZIXClient::DBInsert2(const char* table, const char* fieldlist, const char* data, msint size, msint option) {
  msint16 rc = Begin(option < 0 ? OP_DBINSERT : OP_DBINSERT2);
  if (rc) return rc;
  commbuffer->WriteString(table ? table : "");
  commbuffer->WriteString(fieldlist ? fieldlist : "");
  commbuffer->WriteInt(data ? size : 0);
  if (data) commbuffer->WriteBuffer(data, size);
  if (option >= 0) commbuffer->WriteInt(option);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, option < 0 ? "OP_DBINSERT" : "OP_DBINSERT2");
  return code;
}

msint16 tZIXClient::Query(const char* qry, const char* parms) {
  msint16 rc = Begin(parms ? OP_QUERY2 : OP_QUERY);
  if (rc) return rc;
  const auto start = std::chrono::steady_clock::now();
  if (parms) {
    commbuffer->WriteString(qry ? qry : "");
    commbuffer->WriteString(parms);
  } else {
    SendEncryptedString(TextOf(qry, 0));
  }
  tQueryCache* qc = nullptr;
  if (UseQueryCache()) {
    tString key(qry ? qry : "");
    if (parms) key << "|" << parms;
    qc = pClientEnvCache->GetQueryFileCache(key.Str(), !bEnableClientCache);
    if (qc->Loaded()) {
      qc->QueryHit();
      ReplayLine("tZIXClient::Query", Seconds(start), "-- Query Cache [%s] OPENED", qc->GetHash());
      return OpenLocalWorkArea(qc);
    }
  }
  if ((rc = Exchange())) {
    delete qc;
    return rc;
  }
  msint16 code = 0;
  if ((rc = ReadCodeWaiting(code, "OP_QUERY")) || code < 0) {
    delete qc;
    return rc ? rc : code;
  }
  if (qc) {
    // The open reply as it came (its code included), for the local work areas.
    tString reply;
    const msint n = commbuffer->Remaining() + 2;
    reply.SetLen(n);
    memcpy(reply.Str(), commbuffer->InternalBuffer(4), size_t(n));
    qc->SetOpenReply(reply);
  }
  msint16 id = 0;
  msint len = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt(len);
  if (commbuffer->ReadFailed()) {
    delete qc;
    return BadReply("OP_QUERY");
  }
  const msint16 h = RegisterWorkArea(id, len, false, "OP_QUERY");
  if (h < 0) {
    delete qc;
    return h;
  }
  if (qc && aClientWorkAreas[size_t(h - 1)]->HasMemoFld() && i_velmorix_build <= 20200605) {
    delete qc;
    qc = nullptr;
  }
  if (qc) {
    qc->SetRecordLen(len);
    rc = LoadQueryCache(h, qc);
    if (rc < 0) {
      delete qc;
      // Neither the work area nor the server's cursor outlives the failure.
      if (isconnected)
        (void)Close(h);
      else
        aClientWorkAreas[size_t(h - 1)].reset();
      return rc;
    }
    ReplayLine("tZIXClient::QueryEx", Seconds(start), "-- Query Cache [%s] LOADED - %d record(s)", qc->GetHash(),
               int(qc->RecCount()));
    qc->SetQueryTimers(iQryCacheExpires, iQryCacheTimeout);
    Close(h);
    // A shared entry's one reference is the new work area's.
    if (!qc->isCacheExclusive()) pClientEnvCache->PutQueryFileCache(qc);
    ReplayLine("tZIXClient::Query", Seconds(start), "-- Query Cache [%s] OPENED", qc->GetHash());
    return OpenLocalWorkArea(qc);
  }
  if (i_velmorix_build > kPrefetchBuild) aClientWorkAreas[size_t(h - 1)]->SetPrefetch();
  ClientSQLReplay("tZIXClient::Query", Seconds(start), qry ? qry : "", "-");
  return h;
}

msint16 tZIXClient::ExecQueryToArray(const char* query, const char* parms, char** pStruct, char** pBuffer,
                                     msint* iBuffSize) {
  msint16 rc = Begin(OP_SQLTOARR);
  if (rc) return rc;
  commbuffer->WriteString(query ? query : "");
  commbuffer->WriteString(parms ? parms : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SQLTOARR");
  if (code != 0) return code;
  msint16 id = 0;
  msint len = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt(len);
  if (commbuffer->ReadFailed()) return BadReply("OP_SQLTOARR");
  tClientWorkArea wa(id, len, commbuffer, false);
  if (!wa.Valid()) return BadReply("OP_SQLTOARR");
  std::string structure;
  for (const auto& f : wa.GetFields()) {
    char line[64];
    snprintf(line, sizeof line, ",%c,%d,%d;", char(f->type), int(f->len), int(f->dec));
    structure.append(f->name.Str());
    structure.append(line);
  }
  std::string rows;
  rows.reserve(size_t(commbuffer->Remaining()));
  commbuffer->ReadInt16(code);
  msboolean cut = false;
  while (!commbuffer->ReadFailed() && code == 0) {
    // A row the frame ends inside is an error, not the end of the result.
    if (!wa.ReceiveRecord() || !wa.ReceiveBlobs()) {
      cut = true;
      break;
    }
    wa.AddToResultSet(rows);
    commbuffer->ReadInt16(code);
  }
  if (cut || commbuffer->ReadFailed()) code = BadReply("OP_SQLTOARR");
  if (code == NO_RECORD_FOUND) code = 0;
  auto handOut = [](const std::string& text, char** out) {
    if (!out) return;
    char* p = static_cast<char*>(ZQ_Malloc(text.size() + 1));
    memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    *out = p;
  };
  if (!structure.empty()) handOut(structure, pStruct);
  if (!rows.empty()) {
    if (iBuffSize) *iBuffSize = msint(rows.size());
    handOut(rows, pBuffer);
  }
  return code;
}

msint16 tZIXClient::SPExec(char* ioFields, char* ioData) {
  if (!ioFields || !ioData || strlen(ioFields) < 9) return INVALID_PARAMETERS;
  msint16 rc = Begin(OP_SPEXEC);
  if (rc) return rc;
  const msint n = msint((strlen(ioFields) - 1) / 8) - 1;
  msint digits = 0;
  const msint nameLen = DescriptorLength(ioFields, digits);
  const char* data = ioData;
  commbuffer->WriteBuffer(data, nameLen);
  commbuffer->WriteByte(0);
  data += nameLen;
  commbuffer->WriteInt16(msint16(n));
  for (msint i = 0; i < n; ++i) {
    const char* d = ioFields + 8 * (i + 1);
    const msint len = DescriptorLength(d, digits);
    commbuffer->WriteByte(msbyte(d[0]));
    switch (d[0]) {
      case 'A': case 'D':
        commbuffer->WriteBuffer(data, len);
        commbuffer->WriteByte(0);
        data += len;
        break;
      case 'F': {
        msdouble v = 0;
        memcpy(&v, data, 8);
        commbuffer->WriteDouble(v);
        data += 8;
        break;
      }
      case 'L':
        commbuffer->WriteByte(msbyte(*data));
        data += 1;
        break;
      default:
        break;
    }
  }
  if ((rc = Exchange())) return rc;
  msint16 code = 0;
  if ((rc = ReadCodeWaiting(code, "OP_SPEXEC"))) return rc;
  if (code <= 0) return code;
  char* fields = ioFields;
  char* out = ioData;
  msint total = 0;
  for (msint i = 0; i < code; ++i) {
    msbyte type = 0;
    commbuffer->ReadByte(type);
    if (commbuffer->ReadFailed()) return CheckReply("OP_SPEXEC");
    if (type == 'C') {
      tString text;
      if (!ReadText(commbuffer, text)) return BadReply("OP_SPEXEC");
      total += text.Len();
      if (text.Len() > kMaxOutputText) return -47;
      if (total > kMaxOutputTotal) return BUFFER_OVERFLOW;
      memcpy(out, text.Str(), size_t(text.Len()));
      out += text.Len();
      snprintf(fields, 9, "C/%03i/0/", int(text.Len()));
    } else {
      total += 8;
      if (total > kMaxOutputTotal) return BUFFER_OVERFLOW;
      msdouble v = 0;
      commbuffer->ReadDouble(v);
      if (commbuffer->ReadFailed()) return CheckReply("OP_SPEXEC");
      memcpy(out, &v, 8);
      out += 8;
      memcpy(fields, "F/008/0/", 8);
    }
    fields += 8;
  }
  fields[0] = '*';
  fields[1] = '\0';
  return code;
}

msint16 tZIXClient::SqlPrepare(const char* qry) {
  msint16 rc = Begin(OP_SQLPREPARE);
  if (rc) return rc;
  commbuffer->WriteString(qry ? qry : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SQLPREPARE");
  if (code < 0) return code;
  msint16 id = 0;
  msint len = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt(len);
  if (commbuffer->ReadFailed()) return BadReply("OP_SQLPREPARE");
  return RegisterWorkArea(id, len, true, "OP_SQLPREPARE");
}

void tZIXClient::SendParams(const char* descriptors, const char* data, msint n) {
  const char* d = descriptors;
  for (msint i = 0; i < n; ++i) {
    const char letter = d[0];
    msint digits = 0;
    const msint len = DescriptorLength(d, digits);
    commbuffer->WriteByte(msbyte(letter));
    switch (letter) {
      case 'A': case 'B': case 'D':
        commbuffer->WriteBuffer(data, len);
        commbuffer->WriteByte(0);
        data += len;
        break;
      case 'E': case 'R': {
        msint v = 0;
        memcpy(&v, data, 4);
        commbuffer->WriteInt(v);
        data += 4;
        break;
      }
      case 'F': case 'G': {
        msdouble v = 0;
        memcpy(&v, data, 8);
        commbuffer->WriteDouble(v);
        data += 8;
        break;
      }
      case 'I':
        commbuffer->WriteInt(len);
        commbuffer->WriteBuffer(data, len);
        data += len;
        break;
      case 'L':
        commbuffer->WriteByte(msbyte(*data));
        data += 1;
        break;
      case 'T': {
        commbuffer->WriteBuffer(data, len);
        commbuffer->WriteByte(0);
        data += len;
        msint from = 0, to = 0;
        memcpy(&from, data, 4);
        memcpy(&to, data + 4, 4);
        commbuffer->WriteInt(from);
        commbuffer->WriteInt(to);
        data += 8;
        break;
      }
      case 'X':
        commbuffer->WriteByte(msbyte(d[6]));
        data += 2;
        break;
      default:
        break;  // the server refuses a letter it does not know
    }
    d += DescriptorWidth(d);
  }
}

msint16 tZIXClient::SqlBind(msint16 h, const char* ioFields, const char* ioData) {
  if (!isconnected) return NO_CONNECTION;
  const msint n = CountDescriptors(ioFields);
  Begin(OP_SQLBIND);
  commbuffer->WriteInt16(h);
  commbuffer->WriteInt16(msint16(n));
  SendParams(ioFields ? ioFields : "", ioData ? ioData : "", n);
  msint16 rc = Exchange();
  if (rc) return rc;
  READ_CODE(code, "OP_SQLBIND");
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (local) return INVALID_OPERATION;
  if (!wa) return code;
  if (code == 0 && !wa->IsTableDefReceived()) {
    if (!wa->ReceiveTableDef() || !wa->ReceiveFlags()) return BadReply("OP_SQLBIND");
    wa->SetTableDefReceived();
  } else if (code == 0) {
    // The new execution stands before its first row, as the server's cursor
    // does: an end of file left by the last one must not answer the skips.
    wa->Updated();
  }
  return code;
}

msint16 tZIXClient::SqlFree(msint16 h) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (local) return INVALID_OPERATION;
  if (!wa) return UNKNOWN_FILE;
  Begin(OP_SQLFREE);
  commbuffer->WriteInt16(h);
  msint16 rc = Exchange();
  if (rc) return rc;
  READ_CODE(code, "OP_SQLFREE");
  // -15: the cursor is still open; -19: not a prepared statement (an open
  // table or query the server keeps). Either way the work area stays usable.
  if (code != FILE_IN_USE && code != COMMAND_FAILED) {
    ReleaseFileCache(wa);
    aClientWorkAreas[size_t(h - 1)].reset();
  }
  return code;
}
