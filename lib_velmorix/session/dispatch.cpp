// Request dispatch: one dense table from operation code to handler, and the
// small administration answers every service gives.
#include <cstring>

#include "lib_base/hostinfo.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

using tHandler = void (tDBServer::*)();
// Set indexes slot without a range check, so registering a code above 252 needs this raised first.
// ExecuteOP compares against the same constant before it looks a code up.
constexpr int kTableSize = 253;
// Codes without a name of their own.
constexpr int kOpSetConfig = 155;
constexpr int kOpGetInfo2 = 159;
constexpr int kOpSetAuthData = 250;
constexpr int kOpConfig = 251;
constexpr int kOpApiCache = 252;

// What a request needs before its handler runs.
enum : unsigned {
  kNeedsDb = 1,  // a database connection
  // Always paired with kNeedsDb in the table. The read-only test in Admitted skips a missing
  // connection, so this bit alone would let a request through with no connection at all.
  kWrites = 2,   // a connection that is not read-only
  kCursor = 4,   // the request's first field names an open table
};

// One slot of the table. A null handler marks a code nobody registered, and ExecuteOP answers it
// as unknown.
struct tRequestEntry {
  tHandler handler = nullptr;
  tDBServer::tRequestNeeds needs;
};

struct tDispatchTable {
  tRequestEntry slot[kTableSize] = {};
  // minLength counts the fixed bytes other than record numbers; recnos counts the record numbers,
  // whose width depends on the session. The routine and text are used only by the read-only
  // refusal, so they matter only together with kWrites. A second Set on the same code replaces the
  // first.
  void Set(int op, tHandler handler, unsigned needs = 0, int minLength = 0, int recnos = 0,
           const char* routine = nullptr, const char* readOnlyText = nullptr) {
    // The inner braces fill tRequestNeeds by position, so their order has to follow the order of
    // its fields.
    slot[op] = {handler,
                {(needs & kNeedsDb) != 0, (needs & kWrites) != 0, (needs & kCursor) != 0, minLength, recnos, routine,
                 readOnlyText}};
  }
  // A kCursor entry and its handler form a pair: Admitted has already consumed the table id and
  // set fCursor, so the handler reads on from the next field. Handlers without the flag read the
  // id themselves. Changing the flag here without changing the handler's reads shifts every field
  // by two bytes.
  tDispatchTable() {
    Set(OP_STRCMTCTL, &tDBServer::ROP_STRCMTCTL, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_STRCMTCTL",
        "Transaction Control not supported on READONLY Connection.\n");
    Set(OP_ENDCMTCTL, &tDBServer::ROP_ENDCMTCTL, kNeedsDb);
    Set(OP_COMMIT, &tDBServer::ROP_COMMIT, kNeedsDb);
    Set(OP_ROLLBACK, &tDBServer::ROP_ROLLBACK, kNeedsDb);
    Set(OP_OPEN, &tDBServer::ROP_OPEN, kNeedsDb);
    Set(OP_CLOSE, &tDBServer::ROP_CLOSE, kCursor, 2, 0);
    Set(OP_SETKEY, &tDBServer::ROP_SETKEY, kCursor, 4, 0);
    // Three fixed bytes and one record number: at least 7 bytes with 4-byte numbers, 11 with
    // 8-byte ones.
    Set(OP_LOCK, &tDBServer::ROP_LOCK, kCursor, 3, 1);
    Set(OP_UNLOCK, &tDBServer::ROP_UNLOCK, kCursor, 3, 1);
    Set(OP_WRITE, &tDBServer::ROP_WRITE);
    Set(OP_UPDATE, &tDBServer::ROP_UPDATE);
    Set(OP_DELETE, &tDBServer::ROP_DELETE, kCursor, 2, 1);
    Set(OP_RECALL, &tDBServer::ROP_RECALL, kCursor, 2, 1);
    Set(OP_SEEK, &tDBServer::ROP_SEEK);
    // No kCursor: ROP_GO reads the id itself, so the minimum still covers the id's two bytes plus
    // one record number.
    Set(OP_GO, &tDBServer::ROP_GO, 0, 2, 1);
    // Two bytes of table id and four of skip count.
    Set(OP_SKIP, &tDBServer::ROP_SKIP, kCursor, 6, 0);
    Set(OP_FIRST, &tDBServer::ROP_FIRST, kCursor, 2, 0);
    Set(OP_LAST, &tDBServer::ROP_LAST, kCursor, 2, 0);
    Set(OP_FILTER, &tDBServer::ROP_FILTER);
    Set(OP_SETFIELDMAP, &tDBServer::ROP_SETFIELDMAP);
    Set(OP_SETDUMMY, &tDBServer::ROP_SETDUMMY);
    Set(OP_GETERROR, &tDBServer::ROP_GETERROR);
    Set(OP_SETDELEON, &tDBServer::ROP_SETDELEON, kCursor, 3, 0);
    // Only the connection is demanded here. ROP_SETPARAM tests for read-only itself, because its
    // ISAM refusal comes first.
    Set(OP_SETPARAM, &tDBServer::ROP_SETPARAM, kNeedsDb);
    Set(OP_SOFTFLUSH, &tDBServer::ROP_SOFTFLUSH);
    Set(OP_JUSTCLOSE, &tDBServer::ROP_JUSTCLOSE, kCursor, 2, 0);
    Set(OP_FILTEREX, &tDBServer::ROP_FILTEREX);
    Set(OP_SOFTLOCK, &tDBServer::ROP_SOFTLOCK, 0, 10, 0);
    Set(OP_MULTLOCK, &tDBServer::ROP_MULTLOCK);
    Set(OP_GETLASTREC, &tDBServer::ROP_GETLASTREC, kCursor, 2, 0);
    Set(OP_WRITE2, &tDBServer::ROP_WRITE2);
    Set(OP_SKIPEX, &tDBServer::ROP_SKIPEX, kCursor, 6, 0);
    Set(OP_SETDELETED, &tDBServer::ROP_SETDELETED, 0, 1, 0);
    Set(OP_BUILD, &tDBServer::ROP_BUILD);
    Set(OP_BUILD2, &tDBServer::ROP_BUILD2);
    Set(OP_SEEK2, &tDBServer::ROP_SEEK2);
    Set(OP_VERSION, &tDBServer::ROP_VERSION);
    Set(OP_SQLEXEC, &tDBServer::ROP_SQLEXEC, kNeedsDb);
    Set(OP_SQLEXEC2, &tDBServer::ROP_SQLEXEC2, kNeedsDb);
    Set(OP_QUERY, &tDBServer::ROP_QUERY, kNeedsDb);
    Set(OP_QUERY2, &tDBServer::ROP_QUERY2, kNeedsDb);
    Set(OP_SQLTOARR, &tDBServer::ROP_SQLTOARR, kNeedsDb);
    Set(OP_SQLPREPARE, &tDBServer::ROP_SQLPREPARE, kNeedsDb);
    Set(OP_SQLBIND, &tDBServer::ROP_SQLBIND);
    Set(OP_SQLFREE, &tDBServer::ROP_SQLFREE, kCursor, 2, 0);
    Set(OP_CREATEFILE, &tDBServer::ROP_CREATEFILE, kNeedsDb);
    Set(OP_SQLREPLAY, &tDBServer::ROP_SQLREPLAY);
    Set(OP_DBINSERT, &tDBServer::ROP_DBINSERT, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_DBINSERT",
        "Insert not supported on READONLY Connection.");
    Set(OP_DBINSERT2, &tDBServer::ROP_DBINSERT2, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_DBINSERT2",
        "Insert not supported on READONLY Connection.");
    Set(OP_SPEXEC, &tDBServer::ROP_SPEXEC, kNeedsDb);
    Set(OP_SPEXIST, &tDBServer::ROP_SPEXIST, kNeedsDb);
    Set(OP_DELETEFILE, &tDBServer::ROP_DELETEFILE, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_DELETEFILE",
        "Drop Table not supported on READONLY Connection.\n");
    Set(OP_REFRESHFILE, &tDBServer::ROP_REFRESHFILE, kNeedsDb);
    Set(OP_CLEAR, &tDBServer::ROP_CLEAR, kNeedsDb | kWrites | kCursor, 2, 0, "tDBServer::ROP_CLEAR",
        "ZAP not supported on READONLY Connection.\n");
    Set(OP_PACK, &tDBServer::ROP_PACK, kNeedsDb | kWrites | kCursor, 2, 0, "tDBServer::ROP_PACK",
        "PACK not supported on READONLY Connection.\n");
    Set(OP_CANOPEN, &tDBServer::ROP_CANOPEN, kNeedsDb);
    Set(OP_ISVIEW, &tDBServer::ROP_ISVIEW, kNeedsDb);
    Set(OP_HASVIEW, &tDBServer::ROP_HASVIEW);
    Set(OP_VIEWONE, &tDBServer::ROP_VIEWONE, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_VIEWONE",
        "Create View not supported on READONLY Connection.\n");
    Set(OP_VIEWMULTI, &tDBServer::ROP_VIEWMULTI, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_VIEWMULTI",
        "Create View not supported on READONLY Connection.\n");
    Set(OP_VIEWSTRUCT, &tDBServer::ROP_VIEWSTRUCT, kNeedsDb);
    Set(OP_VIEW2DB, &tDBServer::ROP_VIEW2DB, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_VIEW2DB",
        "Materialize View not supported on READONLY Connection.\n");
    Set(OP_VIEWRENAME, &tDBServer::ROP_VIEWRENAME, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_VIEWRENAME",
        "Rename View not supported on READONLY Connection.\n");
    Set(OP_STRUCT, &tDBServer::ROP_STRUCT);
    Set(OP_CREATEINDEX, &tDBServer::ROP_CREATEINDEX, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_CREATEINDEX",
        "Create Index not supported on READONLY Connection.\n");
    Set(OP_CREATEVINDEX, &tDBServer::ROP_CREATEVINDEX, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_CREATEVINDEX",
        "Create Virtual Index not supported on READONLY Connection.\n");
    Set(OP_DELETEINDEX, &tDBServer::ROP_DELETEINDEX, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_DELETEINDEX",
        "Drop Index not supported on READONLY Connection.\n");
    Set(OP_UNIQUE, &tDBServer::ROP_UNIQUE, kNeedsDb | kWrites, 0, 0, "tDBServer::ROP_UNIQUE",
        "Create or Drop Unique Index not supported on READONLY Connection.\n");
    Set(OP_ALTERFILE, &tDBServer::ROP_ALTERFILE, kNeedsDb);
    Set(OP_BLOBREAD, &tDBServer::ROP_BLOBREAD);
    Set(OP_BLOBREAD2, &tDBServer::ROP_BLOBREAD2);
    Set(OP_BLOBWRITE, &tDBServer::ROP_BLOBWRITE);
    Set(OP_INTERNALF, &tDBServer::ROP_INTERNALF);
    Set(kOpConfig, &tDBServer::ROP_CONFIG);
    Set(kOpSetConfig, &tDBServer::ROP_SETCONFIG);
    Set(kOpApiCache, &tDBServer::ROP_APICACHE);
    Set(OP_GETINFO, &tDBServer::ROP_GETINFO, 0, 3, 0);
    Set(kOpGetInfo2, &tDBServer::ROP_GETINFO2);
    Set(OP_PING, &tDBServer::ROP_PING, 0, 4, 0);
    Set(OP_SETLOCATION, &tDBServer::ROP_SETLOCATION, 0, 4, 0);
    Set(OP_SETTHREADIDORI, &tDBServer::ROP_SETTHREADIDORI, 0, 4, 0);
    Set(OP_GETIO, &tDBServer::ROP_GETIO);
    Set(OP_CHECKUP, &tDBServer::ROP_CHECKUP);
    Set(OP_GETDRIVERS, &tDBServer::ROP_GETDRIVERS);
    Set(OP_GETOBJECT, &tDBServer::ROP_GETOBJECT);
    Set(OP_SECLEVEL, &tDBServer::ROP_SECLEVEL);
    Set(kOpSetAuthData, &tDBServer::ROP_SETAUTHDATA);
    Set(OP_GETSID, &tDBServer::ROP_GETSID);
    Set(OP_GETDBSID, &tDBServer::ROP_GETDBSID);
  }
};

// The table is built on the first call. Initialization of a local static runs once even when
// several threads arrive together, and the table is const afterwards, so sessions share it without
// a lock.
const tDispatchTable& Table() {
  static const tDispatchTable table;
  return table;
}

}  // namespace

// Checked in this order: the database connection, write access, the
// request's fixed-size fields, the open table its first field names. The answers are those the handlers gave when
// each checked for itself.
msboolean tDBServer::Admitted(const tRequestNeeds& needs) {
  // Each refusal below drops the request and writes the complete reply, so a false return means
  // the client is already answered and the handler must not run.
  if (needs.connection && !pDbConnection) {
    commbuffer->Reset();
    commbuffer->WriteRet(INVALID_OPERATION);
    return false;
  }
  if (needs.writes && pDbConnection && pDbConnection->bReadOnlyConn) {
    commbuffer->Reset();
    // The table holds the untranslated text; msTr is applied only when a refusal is really sent.
    PushError(COMMAND_FAILED, needs.routine, msTr(needs.readOnlyText));
    commbuffer->WriteRet(COMMAND_FAILED);
    return false;
  }
  // Remaining counts from the read position, which is already past the operation code. For
  // OP_UNLOCK, want is 3 + 1 * 4 = 7, or 11 with large record numbers. A want of 0 skips the test,
  // and those handlers have to detect a short request themselves.
  const msint want = needs.minLength + needs.recnos * (IsCommLargeRecno() ? 8 : 4);
  if (want > 0 && commbuffer->Remaining() < want) {
    commbuffer->Reset();
    commbuffer->WriteRet(COMM_PARAM_ERROR);
    return false;
  }
  // fCursor is set only for requests with this flag. Others leave the value of an earlier request
  // in place, so their handlers must not use it.
  if (needs.cursor) {
    // The id is taken here; the handler reads the fields after it.
    fCursorId = 0;
    commbuffer->ReadInt16(fCursorId);
    fCursor = GetTable(fCursorId);
    if (!fCursor) {
      commbuffer->Reset();
      commbuffer->WriteRet(INVALID_FILE);
      return false;
    }
  }
  return true;
}

// Reads iCurrentOP, so ExecuteOP has to set that first. The code is widened with its sign: -1 is
// logged as FFFFFFFF.
void tDBServer::WriteUnknownOp() {
  tString text;
  text.sprintf(msTr("[tDBServer::ExecuteOP] Unknow Operation 0x(%X) - Thread (%ld)\n"),
               unsigned(msint(iCurrentOP)), long(DBSrvThreadID()));
  LogError(text.Str(), false, eSysMsgWarning, true);
  commbuffer->Reset();
  commbuffer->WriteRet(UNKNOW_OPERATION);
}

void tDBServer::ROP_UNKNOWN() { WriteUnknownOp(); }

// For callers without a start time of their own: takes the clock here and drops the end time the
// other overload returns.
void tDBServer::ExecuteOP(msint16 op) { ExecuteOP(op, tMSTimer::Now()); }

namespace {

// The running operation's names as the registry shows them ("R" and the
// operation's name), made once: a request passes a pointer to its own.
struct tRunningNames {
  // Entries 0 to 255 belong to the codes of the same number; entry 256 is shared by all codes
  // outside that range.
  char names[257][64];
  tRunningNames() {
    for (int op = 0; op <= 256; ++op) {
      char* text = names[op];
      text[0] = 'R';
      text[1] = 0;
      // strncat adds its own terminating zero beyond the count: 1 for the R, up to 62 copied
      // characters and the zero make exactly 64. Longer names are cut.
      std::strncat(text, GetOperationStr(op < 256 ? msint16(op) : msint16(-1)), sizeof names[op] - 2);
    }
  }
  // Of(-1) and Of(300) both give entry 256, so the index stays inside the array for any code.
  const char* Of(msint16 op) const { return names[op >= 0 && op < 256 ? op : 256]; }
};

}  // namespace

// The names are static, so the pointer given to SetOPInfo remains valid after this call and after
// the session ends. Without a registry node there is nothing to mark.
void tDBServer::MarkRunning(msint16 op, double now) {
  if (!pDbProperties) return;
  static const tRunningNames running;
  pDbProperties->SetOPInfo(running.Of(op), now);
}

// Runs one request from lookup to trace. The reply is left in commbuffer, by the handler, by
// Admitted or by WriteUnknownOp, and the return value is the time at which the request ended.
double tDBServer::ExecuteOP(msint16 op, double started) {
  iCurrentOP = op;
  // A query left here by an earlier OP_SKIPEX must be forgotten before the handler runs, because
  // this request may close that very table.
  pReadAhead = nullptr;
  if (sTraceMsg.Len() > 0) sTraceMsg = "";
  tMSTimer local;
  local.Start(started);
  // op is signed, so both ends are tested before indexing: -1 and 253 give a null entry.
  const tRequestEntry* entry = (op >= 0 && op < kTableSize) ? &Table().slot[op] : nullptr;
  if (!entry || !entry->handler)
    WriteUnknownOp();
  else if (Admitted(entry->needs))
    (this->*entry->handler)();
  const double seconds = local.Elapsed();
  // Reached on all three paths above, so refused and unknown requests are counted in the profile
  // too.
  if (bProfilerInfo && pDbProperties) pDbProperties->SetCall(op, seconds);
  // Handlers only append to sTraceMsg. It is sent here, once the elapsed time is known, and
  // emptied for the next request.
  if (sTraceMsg.Len() > 0) {
    SendTrace("tDBServer", seconds, sTraceMsg.Str(), true);
    sTraceMsg = "";
  }
  // Handing the end time back saves the caller a second clock reading; ServeRequest passes it on
  // to SetOPInfo.
  return local.tEnd;
}

// Second half of OP_SKIPEX, to be called once the reply is out and before the next ExecuteOP,
// which would clear pReadAhead. The pointer is taken and cleared first, so one batch triggers at
// most one read-ahead.
void tDBServer::ReadAheadAfterReply(bool (*stop)(void*), void* ctx) {
  tQueryFile* query = pReadAhead;
  pReadAhead = nullptr;
  if (!query) return;
  // Tops up to the size of the last batch: with 40 rows sent and 15 already ahead, 25 are read.
  // Zero or less means enough rows are waiting.
  const msint want = iReadAheadRows - query->RowsAhead();
  if (want > 0) query->ReadAhead(want, stop, ctx);
}

// ---- administration answers -----------------------------------------------------

void tDBServer::ROP_BUILD() {
  // The reply is the bare string with no return code in front, as in the next two handlers.
  commbuffer->Reset();
  commbuffer->WriteString(ZIX_BUILD_STAMP);
}

void tDBServer::ROP_BUILD2() {
  commbuffer->Reset();
  commbuffer->WriteString(GetZIXBuild());
}

void tDBServer::ROP_VERSION() {
  commbuffer->Reset();
  commbuffer->WriteString(ZIX_VERSION);
}

// pDbConnection is used without a test because the table registers this operation with kNeedsDb.
// AutoCommitEnd has to be matched by AutoCommitStart on every way out, the early return included.
void tDBServer::ROP_SETPARAM() {
  pDbConnection->ClearError();
  pDbConnection->AutoCommitEnd();
  tString name, value;
  ReadText(name);
  ReadText(value);
  if (RequestShort()) {
    pDbConnection->AutoCommitStart();
    return;
  }
  commbuffer->Reset();
  // An empty value is passed on as a single blank.
  if (value.Len() == 0) value = " ";
  msint16 rc = 0;
  // The first condition that holds decides the answer: a connection without ISAM support that is
  // also read-only reports the ISAM message. A failing SetParam adds no message here, only the
  // code.
  if (!pDbConnection->bAcceptIsam) {
    PushError(COMMAND_FAILED, "tDBServer::ROP_SETPARAM",
              msTr("SetParam only supported when ISAM support is ENABLED.\n"));
    rc = COMMAND_FAILED;
  } else if (pDbConnection->bReadOnlyConn) {
    PushError(COMMAND_FAILED, "tDBServer::ROP_SETPARAM",
              msTr("SetParam not supported on READONLY Connection.\n"));
    rc = COMMAND_FAILED;
  } else if (!pDbConnection->SetParam(name, value)) {
    rc = COMMAND_FAILED;
  }
  commbuffer->WriteRet(rc);
  pDbConnection->AutoCommitStart();
}
