// Exported SQL, query, transaction, structure and information functions.
// Each checks its handle, drives one operation of the data client and writes
// its trace line when the trace switch is on.
#include <cstring>
#include <string>
#include <vector>

#include "client/apiutil.h"
#include "lib_base/dbsocket.h"
#include "lib_base/translate.h"
#include "lib_common/opcodes.h"

using velmorix::tString;
using namespace skorvapi;

namespace {
// The trace formats print with %s, so a null text is swapped for the word NULL there; the
// operation itself still receives the original pointer.
const char* OrNull(const char* s) { return s ? s : "NULL"; }

// Passes the text on as unsigned bytes with an int length, so n has to fit an int. ZQ_Struct,
// ZQ_Drivers and ZQ_Drivers2 use it to trace their reply texts.
void Dump(const char* text, size_t n) {
  DumpBuffer(reinterpret_cast<const unsigned char*>(text), int(n));
}

// The information and administration calls answer -2 for a client that is
// not connected before they touch any argument.
bool Unconnected(H_Zix h) { return !h || !Basic(h)->IsConnected(); }

// A reply's length (the text's length + 1) as the 16-bit result: held at
// 32767, so that a long answer never comes back as a negative code.
short LengthResult(msint16 rc, msint result) { return short(rc != 0 ? rc : (result > 32767 ? 32767 : result)); }

// A text argument stripped of leading and trailing blanks.
tString Stripped(const char* s) {
  // A null becomes the empty string, so callers can use Str() without a test of their own. "
  // ORDERS " gives "ORDERS", while null and a run of blanks both give "".
  tString t(s ? s : "");
  t.Trim();
  return t;
}
}  // namespace

// ---- SQL, queries and prepared statements ----

SKORV_EXPORT H_File v40ZQ_Query(H_Zix h, char* select) {
  // The IN line goes out before the handle check, so a call with a null handle leaves an IN line
  // with no OUT line after it.
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_Query - %s\n", OrNull(select));
  if (!h) return NO_CONNECTION;
  // Passes null for the parameters, where ZQ_Query2 passes an empty string for a missing list, so
  // Query can tell the two entry points apart.
  const short rc = Guard("ZQ_Query", kFail, [&] { return short(Zix(h)->Query(select, nullptr)); });
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_Query - RET %i\n", int(rc));
  return rc;
}

SKORV_EXPORT H_File v40ZQ_Query2(H_Zix h, char* select, char* parameters) {
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_Query2 - %s\n", OrNull(select));
  if (!h) return NO_CONNECTION;
  // A null parameters pointer becomes "" because null is what ZQ_Query sends; handing null through
  // would make this call the same as that one.
  const short rc =
      Guard("ZQ_Query2", kFail, [&] { return short(Zix(h)->Query(select, parameters ? parameters : "")); });
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_Query2 - RET %i\n", int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_SqlToArr(H_Zix h, const char* query, const char* parameters, char** structure,
                                  char** rows, int* rowsSize) {
  // Only the handle is checked here. The texts and the three output pointers are handed on
  // untouched to ExecQueryToArray, and no trace line is written.
  if (!h) return NO_CONNECTION;
  return Guard("ZQ_SqlToArr", kFail,
               [&] { return short(Zix(h)->ExecQueryToArray(query, parameters, structure, rows, rowsSize)); });
}

SKORV_EXPORT short v40ZQ_RowCount(H_Zix h, int* count) {
  if (!h) return NO_CONNECTION;
  // The count comes back through the pointer, while the function result tells only whether there
  // was a handle: 0 means the call was made, not that there are zero rows. A null count is
  // accepted and leaves just the trace line.
  const int n = Zix(h)->RowCount();
  if (count) *count = n;
  if (Trace()) msprintf("[ZIXAPI] ZQ_RowCount (%i)\n", n);
  return 0;
}

SKORV_EXPORT short v40ZQ_Execute(H_Zix h, char* command, int length) {
  if (!h) return NO_CONNECTION;
  // The length is passed on as given, but the trace prints the command up to its terminator, so
  // with tracing on the command must be NUL-terminated whatever length says.
  const short rc = Guard("ZQ_Execute", kFail, [&] { return short(Zix(h)->SQLExec(command, length, false)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_Execute [%s] RET %i\n", OrNull(command), int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_Execute2(H_Zix h, char* command, int count, char* parameters) {
  if (!h) return NO_CONNECTION;
  // Traced after the call with the command and the result; the count and the parameters do not
  // appear in the line.
  const short rc = Guard("ZQ_Execute2", kFail, [&] { return short(Zix(h)->SQLExec2(command, count, parameters)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_Execute2 [%s] RET %i\n", OrNull(command), int(rc));
  return rc;
}

namespace {
// Shared body of ZQ_DBInsert and ZQ_DBInsert2. The sign of option picks the request: a negative
// value leads to DBInsert, 0 or more to DBInsert2 with that option. The label names the calling
// entry point in the trace and in the error text.
short Insert(H_Zix h, const char* label, char* table, char* fields, char* data, int size, int option) {
  if (!h) return NO_CONNECTION;
  return Guard(label, kFail, [&] {
    Basic(h)->UseServerStringSize();  // before the check against it
    // Sizes below 1 and sizes above the limit take the same branch and get the same message. With
    // glbMaxStringSize at 1000, sizes 1 and 1000 pass while 0 and 1001 are refused.
    if (size < 1 || size > glbMaxStringSize) {
      tString text;
      text.sprintf("[ZIXAPI] %s - Data length greater than the MaxStringSize configuration.\n", label);
      const char* message = msTr(text.Str());
      if (Trace()) msprintf("%s", message);
      // The refusal is recorded as the client's local error and returned as COMMAND_FAILED before
      // either insert is called, so the row data is not sent.
      Zix(h)->SetLocalError(COMMAND_FAILED, message);
      return short(COMMAND_FAILED);
    }
    const short rc = short(option < 0 ? Zix(h)->DBInsert(table, fields, data, size)
                                      : Zix(h)->DBInsert2(table, fields, data, size, option));
    // Written inside the lambda, where this rc lives. A refused size has already left with its own
    // message and does not reach this line.
    if (Trace()) msprintf("[ZIXAPI] %s Table %s FieldList %s RET %i\n", label, OrNull(table), OrNull(fields), int(rc));
    return rc;
  });
}
}  // namespace

SKORV_EXPORT short v40ZQ_DBInsert(H_Zix h, char* table, char* fields, char* data, int size) {
  // The -1 is the marker that selects DBInsert; a value of 0 or more here would turn the call into
  // a DBInsert2 request.
  return Insert(h, "ZQ_DBInsert", table, fields, data, size, -1);
}
SKORV_EXPORT short v40ZQ_DBInsert2(H_Zix h, char* table, char* fields, char* data, int size, int option) {
  // A negative option is raised to 0, because Insert reads a negative one as a request for the
  // plain DBInsert. An option of -5 therefore goes out through DBInsert2 as 0.
  return Insert(h, "ZQ_DBInsert2", table, fields, data, size, option < 0 ? 0 : option);
}

SKORV_EXPORT short v40ZQ_ProcExec(H_Zix h, char* fields, char* data, short) {
  if (!h) return NO_CONNECTION;
  // The unnamed short at the end of the signature is not used: SPExec gets only the fields and
  // data texts.
  const short rc = Guard("ZQ_ProcExec", kFail, [&] { return short(Zix(h)->SPExec(fields, data)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_ProcExec  RET %i\n", int(rc));
  return rc;
}

SKORV_EXPORT H_File v40ZQ_SqlPrepare(H_Zix h, char* command) {
  if (!h) return NO_CONNECTION;
  // The result is an H_File, the type ZQ_SqlBind and ZQ_SqlFree take as w, so the caller keeps it
  // for those calls. Failure codes arrive through the same value and have to be sorted out first.
  const short rc = Guard("ZQ_SqlPrepare", kFail, [&] { return short(Zix(h)->SqlPrepare(command)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_SqlPrepare %s RET %i\n", OrNull(command), int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_SqlBind(H_Zix h, H_File w, char* fields, char* data) {
  if (!h) return NO_CONNECTION;
  // The trace records the result code only, neither the fields nor the bound data.
  const short rc = Guard("ZQ_SqlBind", kFail, [&] { return short(Zix(h)->SqlBind(w, fields, data)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_SqlBind RET %i\n", int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_SqlFree(H_Zix h, H_File w) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_SqlFree", kFail, [&] { return short(Zix(h)->SqlFree(w)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_SqlFree File %i RET %i\n", int(w), int(rc));
  return rc;
}

// ---- transactions ----

#define PLAIN_CALL(fn, label, expr)                                    \
  SKORV_EXPORT short fn(H_Zix h) {                                     \
    if (!h) return NO_CONNECTION;                                      \
    const short rc = Guard(label, kFail, [&] { return short(expr); }); \
    if (Trace()) msprintf("[ZIXAPI] " label "  RET %i\n", int(rc));    \
    return rc;                                                         \
  }

// In ZQ_Rollbk the outer parentheses make the two calls one macro argument; without them the comma
// would split it. The soft-lock nodes are freed first, the outcome of that is dropped, and the
// code of Rollback is what the caller gets.
PLAIN_CALL(v40ZQ_StrCmtCtl, "ZQ_StrCmtCtl", Zix(h)->StrCmtCtl())
PLAIN_CALL(v40ZQ_EndCmtCtl, "ZQ_EndCmtCtl", Zix(h)->EndCmtCtl())
PLAIN_CALL(v40ZQ_Rollbk, "ZQ_Rollbk", (Zix(h)->FreeAllSoftLockNodes(), Zix(h)->Rollback()))

SKORV_EXPORT short v40ZQ_Commit(H_Zix h, char* description) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_Commit", kFail, [&] {
    // The flush has to come before the commit. If it returns a nonzero code, Commit is not called
    // and that code is the result, so the caller still has an uncommitted transaction to deal
    // with. After a flush of 0 the result is Commit's own code.
    const msint16 flush = Zix(h)->FlushAllSoftLockNodes();
    return short(flush != 0 ? flush : Zix(h)->Commit());
  });
  // The description is used in this line alone; it is not passed to Commit.
  if (Trace()) msprintf("[ZIXAPI] ZQ_Commit  Desc %s RET %i\n", OrNull(description), int(rc));
  return rc;
}

// ---- structure, views and indexes ----

#define NAMED_CALL(fn, params, label, expr, traceFormat, ...)          \
  SKORV_EXPORT short fn params {                                       \
    if (!h) return NO_CONNECTION;                                      \
    const short rc = Guard(label, kFail, [&] { return short(expr); }); \
    if (Trace()) msprintf(traceFormat, __VA_ARGS__);                   \
    return rc;                                                         \
  }

// The same without a trace line.
#define QUIET_CALL(fn, params, label, expr)                                  \
  SKORV_EXPORT short fn params {                                             \
    if (!h) return NO_CONNECTION;                                            \
    return Guard(label, kFail, [&] { return short(expr); });                 \
  }

// The macro bodies use the names h and rc, so each parameter list must call its handle h, and the
// trace arguments may mention rc. Results come in two kinds. CanOpen, SPExist, IsView and the
// ViewOne, ViewMulti, View2DB and ViewRename calls turn the server's code 0 into 1 and other codes
// into 0, while DeleteFile, DeleteIndex, Refresh, AlterFile, SetParam, Unique and the index
// creations hand the code back as it came. Errors in sending the request pass through unchanged in
// both kinds.
NAMED_CALL(v40ZQ_DeleteFile, (H_Zix h, const char* table), "ZQ_DeleteFile", Zix(h)->DeleteFile(table),
           "[ZIXAPI] ZQ_DeleteFile  File %s RET %i\n", OrNull(table), int(rc))
NAMED_CALL(v40ZQ_DeleteIndex, (H_Zix h, const char* table, const char* index), "ZQ_DeleteIndex",
           Zix(h)->DeleteIndex(table, index), "[ZIXAPI] ZQ_DeleteIndex  File %s Index %s RET %i\n", OrNull(table),
           OrNull(index), int(rc))
NAMED_CALL(v40ZQ_CanOpen, (H_Zix h, const char* table, const char* index), "ZQ_CanOpen",
           Zix(h)->CanOpen(table, index), "[ZIXAPI] ZQ_CanOpen  File %s Index %s RET %i\n", OrNull(table),
           OrNull(index), int(rc))
QUIET_CALL(v40ZQ_IsView, (H_Zix h, const char* name), "ZQ_IsView", Zix(h)->IsView(name))
QUIET_CALL(v40ZQ_ViewOne, (H_Zix h, const char* view, const char* table), "ZQ_ViewOne",
           Zix(h)->ViewOne(view, table))
QUIET_CALL(v40ZQ_ViewMulti, (H_Zix h, const char* view, const char* table, const char* fields), "ZQ_ViewMulti",
           Zix(h)->ViewMulti(view, table, fields))
QUIET_CALL(v40ZQ_View2DB, (H_Zix h, const char* view, const char* table), "ZQ_View2DB",
           Zix(h)->View2DB(view, table))
QUIET_CALL(v40ZQ_ViewRename, (H_Zix h, const char* oldName, const char* newName), "ZQ_ViewRename",
           Zix(h)->ViewRename(oldName, newName))
NAMED_CALL(v40ZQ_SPExist, (H_Zix h, const char* procedure), "ZQ_SPExist", Zix(h)->SPExist(procedure),
           "[ZIXAPI] ZQ_SPExist Proc [%s] RET %i\n", OrNull(procedure), int(rc))
NAMED_CALL(v40ZQ_Refresh, (H_Zix h, const char* table), "ZQ_Refresh", Zix(h)->RefreshFile(table),
           "[ZIXAPI] ZQ_Refresh File %s RET %i\n", OrNull(table), int(rc))
NAMED_CALL(v40ZQ_AlterFile, (H_Zix h, const char* table, const char* oldStructure, const char* newStructure),
           "ZQ_AlterFile", Zix(h)->AlterFile(table, oldStructure, newStructure), "[ZIXAPI] ZQ_AlterFile  RET %i\n",
           int(rc))
NAMED_CALL(v40ZQ_SetParam, (H_Zix h, const char* name, const char* value), "ZQ_SetParam",
           Zix(h)->SetParam(name, value), "[ZIXAPI] ZQ_SetParam (%s,%s) RET %i\n", OrNull(name), OrNull(value),
           int(rc))
NAMED_CALL(v40ZQ_Unique, (H_Zix h, const char* table, const char* key), "ZQ_Unique", Zix(h)->UniqueKey(table, key),
           "[ZIXAPI] ZQ_Unique File %s Expr %s RET %i\n", OrNull(table), OrNull(key), int(rc))
NAMED_CALL(v40ZQ_CreateIndex, (H_Zix h, H_File w, char* name, char* expression), "ZQ_CreateIndex",
           Zix(h)->CreateIndex(w, name, expression), "[ZIXAPI] ZQ_CreateIndex File %i Index %s Expr %s RET %i\n",
           int(w), OrNull(name), OrNull(expression), int(rc))
NAMED_CALL(v40ZQ_CreateVIndex, (H_Zix h, H_File w, char* name, char* expression), "ZQ_CreateVIndex",
           Zix(h)->CreateVIndex(w, name, expression), "[ZIXAPI] ZQ_CreateVIndex File %i Index %s Expr %s RET %i\n",
           int(w), OrNull(name), OrNull(expression), int(rc))
QUIET_CALL(v40ZQ_SetThreadID, (H_Zix h, int appThread), "ZQ_SetThreadID", Zix(h)->SetThreadIDOri(appThread))

SKORV_EXPORT short v40ZQ_HasView(H_Zix h, const char* table, char* list) {
  // Tests for a null handle only; a missing connection has to come back as the code of the request
  // itself.
  if (!h) return NO_CONNECTION;
  return Guard("ZQ_HasView", kFail, [&] {
    tString views;
    const short rc = short(Zix(h)->TableHasView(table, views));
    // The caller passes no size, so the copy is limited by the fixed SKORV_KEYS_TEXT and list must
    // have room for that much. The copy does not depend on rc.
    CopyCut(list, views.Str(), SKORV_KEYS_TEXT);
    return rc;
  });
}

SKORV_EXPORT short v40ZQ_ViewStruct(H_Zix h, const char* view, char* table, char* fields) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_ViewStruct", kFail, [&] {
    // Both texts are collected in locals first, so the caller's buffers are written only after the
    // request has ended, each with the same fixed limit.
    tString first, second;
    const short r = short(Zix(h)->ViewStruct(view, first, second));
    CopyCut(table, first.Str(), SKORV_KEYS_TEXT);
    CopyCut(fields, second.Str(), SKORV_KEYS_TEXT);
    return r;
  });
  // Runs after the copies, so the line shows the texts returned in table and fields, not what the
  // buffers held on entry.
  if (Trace())
    msprintf("[ZIXAPI] ZQ_ViewStruct View %s MFile %s Flds %s RET %i\n", OrNull(view), OrNull(table), OrNull(fields),
             int(rc));
  return rc;
}

// ---- information and administration ----

SKORV_EXPORT short v40ZQ_APICache(H_Zix h, const char* command, char** reply) {
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_APICache - PARM %s\n", OrNull(command));
  // A handle that exists but is not connected also gets NO_CONNECTION here, whereas the SQL calls
  // above test only for null.
  if (Unconnected(h)) return NO_CONNECTION;
  const short rc = Guard("ZQ_APICache", kFail, [&] { return short(Zix(h)->APICache(command, reply)); });
  // The reply is a pointer to a pointer, so both levels are tested before the text is printed.
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_APICache - RET %i (%s)\n", int(rc), reply && *reply ? *reply : "NULL");
  return rc;
}

SKORV_EXPORT short v40ZQ_InternalF(H_Zix h, short op, char* text, short lenIn, short lenOut) {
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_InternalF - OP  %i (%s)\n", int(op), OrNull(text));
  if (Unconnected(h)) return NO_CONNECTION;
  const short rc = Guard("ZQ_InternalF", kFail, [&] {
    msint result = 0;
    // Only the low byte of op is passed on: 0x0141 reaches the client as 0x41.
    const msint16 r = Zix(h)->InternalF(msbyte(op & 0xFF), text, lenIn, lenOut, result);
    // A nonzero r wins over the length. With r at 0, a result of 6 for a five-character text is
    // returned as 6, and a result of 40000 as 32767.
    return LengthResult(r, result);
  });
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_InternalF - RET %i (%s)\n", int(rc), OrNull(text));
  return rc;
}

SKORV_EXPORT short v40ZQ_Config(H_Zix h, const char* value, char* reply, short replySize) {
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_Config - PARM %s\n", OrNull(value));
  if (Unconnected(h)) return NO_CONNECTION;
  // Config leaves the reply buffer alone when the server sends no answer text, yet the trace below
  // prints it either way, so it should hold a terminated string on entry.
  const short rc = Guard("ZQ_Config", kFail, [&] { return short(Zix(h)->Config(value, reply, replySize)); });
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_Config - RET %i (%s)\n", int(rc), OrNull(reply));
  return rc;
}

// The location is taken by reference but goes to SetLocation by value, so the caller's variable is
// not changed.
__attribute__((visibility("default"))) short ZQ_SkorvSetLocation(H_Zix h, int& location) {
  if (Unconnected(h)) return NO_CONNECTION;
  return Guard("ZQ_SkorvSetLocation", kFail, [&] { return short(Zix(h)->SetLocation(location)); });
}

SKORV_EXPORT int v40ZQ_GetSID(H_Zix h) {
  if (!h) return NO_CONNECTION;
  // Kept as int all the way, so a session id above 32767 is not cut to 16 bits as a short result
  // would be.
  const int rc = Guard("ZQ_GetSID", int(kFail), [&] { return int(Zix(h)->GetSID()); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetSID  RET %i\n", rc);
  return rc;
}

SKORV_EXPORT int v40ZQ_GetDBSID(H_Zix h, char* buf, short lenOut) {
  if (!h) return NO_CONNECTION;
  const int rc = Guard("ZQ_GetDBSID", int(kFail), [&] { return int(Zix(h)->GetDBSID(buf, lenOut)); });
  // GetDBSID returns the text's length plus 1, so 1 stands for an empty text with buf left
  // unwritten. The test rc > 1 keeps such a buffer out of the trace.
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetDBSID [%s] RET %i\n", buf && rc > 1 ? buf : "", rc);
  return rc;
}

SKORV_EXPORT short v40ZQ_GetInfo(H_Zix h, short op, char* text, short lenIn, short lenOut) {
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_GetInfo - OP %i\n", int(op));
  if (Unconnected(h)) return NO_CONNECTION;
  const short rc = Guard("ZQ_GetInfo", kFail, [&] {
    msint result = 0;
    // The same buffer carries the request in and the reply out, so the request text is
    // overwritten. It is sent by its length lenIn and need not be terminated on the way in.
    const msint16 r = Zix(h)->GetInfo(msbyte(op & 0xFF), text, lenIn, lenOut, result);
    return LengthResult(r, result);
  });
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_GetInfo - OP %i RET %s (%i)\n", int(op), OrNull(text), int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_GetInfo2(H_Zix h, short op, char* text, char** reply) {
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_GetInfo2 - OP %i\n", int(op));
  if (Unconnected(h)) return NO_CONNECTION;
  // GetInfo2 sets *reply to newly allocated memory, owned by the caller, only when the answer is
  // not empty. An empty answer returns 1 and leaves *reply as it was.
  const short rc = Guard("ZQ_GetInfo2", kFail, [&] { return short(Zix(h)->GetInfo2(msbyte(op & 0xFF), text, reply)); });
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_GetInfo2 - OP %i RET (%i)\n", int(op), int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_Ping(H_Zix h, unsigned short count, unsigned int* milliseconds) {
  if (Unconnected(h)) return NO_CONNECTION;
  // Starts at 0 so that the trace line prints a defined value after a failed ping.
  msuint ms = 0;
  const short rc = Guard("ZQ_Ping", kFail, [&] { return short(Zix(h)->Ping(ms, count)); });
  // Ping reports success as 1, not 0; with another result the caller's variable keeps its old
  // value.
  if (milliseconds && rc == 1) *milliseconds = ms;
  if (Trace()) msprintf("[ZIXAPI] ZQ_Ping PTR %p CNT %i MS %i RET %i\n", h, int(count), int(ms), int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_GetIO(H_Zix h, char* text, short threshold) {
  if (Unconnected(h)) return NO_CONNECTION;
  // GetIO appends its lines to what text already holds, so a caller that reuses the buffer must
  // empty it first.
  const short rc = Guard("ZQ_GetIO", kFail, [&] { return short(Zix(h)->GetIO(text, threshold)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetIO  IO %s threshold %i RET %i\n", OrNull(text), int(threshold), int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_Checkup(H_Zix h, char* message, short lenOut) {
  if (Unconnected(h)) return NO_CONNECTION;
  const short rc = Guard("ZQ_Checkup", kFail, [&] { return short(Zix(h)->Checkup(message, lenOut)); });
  // The result is the number of characters copied, so the message is printed only if something was
  // written; otherwise the buffer may never have been filled.
  if (Trace()) msprintf("[ZIXAPI] ZQ_Checkup  Msg %s LenOut %i RET %i\n", rc > 0 ? message : "", int(lenOut), int(rc));
  return rc;
}

// Six lines a column: name, type name, null flag, size, precision, type letter code.
SKORV_EXPORT short v40ZQ_Struct(H_Zix h, const char* table, char* data) {
  if (Unconnected(h)) return NO_CONNECTION;
  // Declared outside the lambda because the trace needs it too. A null or blank table becomes "",
  // which GetStruct refuses with INVALID_PARAMETERS.
  const tString name = Stripped(table);
  const short rc = Guard("ZQ_Struct", kFail, [&] {
    msuint n = 0;
    std::vector<DBColumn> columns;
    const short r = short(Zix(h)->GetStruct(name.Str(), n, columns));
    // Without columns data is not touched. The code r is not tested: if a reply breaks off after
    // three complete columns, those three are still written out and the error code is returned
    // beside them.
    if (n == 0 || columns.empty() || !data) return r;
    std::string text;
    // Four numbers of at most ten digits, each with its newline, make 44 characters, 45 with the
    // terminator. The names have no such bound and go straight into the string.
    char line[64];
    for (const DBColumn& c : columns) {
      // A column ID of type INTEGER with null flag 0, size 4, precision 0 and type letter N adds
      // the lines ID, INTEGER, 0, 4, 0 and 78, the letter being printed as its number.
      text.append(c.sColName.Str()).append("\n").append(c.sTypeName.Str()).append("\n");
      snprintf(line, sizeof line, "%u\n%u\n%u\n%u\n", unsigned(c.bIsNull ? 1 : 0), unsigned(c.uSize),
               unsigned(c.uPrecision), unsigned(c.sDurnicType));
      text.append(line);
    }
    // The block goes after any text already in data, so data must hold a terminated string on
    // entry, an empty one for the first table.
    const size_t at = strlen(data);
    memcpy(data + at, text.c_str(), text.size() + 1);
    return r;
  });
  if (Trace()) {
    msprintf("[ZIXAPI] ZQ_Struct - Table %s RET %i\n", name.Str(), int(rc));
    if (data) Dump(data, strlen(data));
  }
  return rc;
}

SKORV_EXPORT short v40ZQ_Drivers(H_Zix h, char** data) {
  if (Unconnected(h)) return NO_CONNECTION;
  tString text;
  const short rc = Guard("ZQ_Drivers", kFail, [&] {
    const short r = short(Zix(h)->GetDrivers(text));
    if (data) {
      // The copy is made whatever r says, so after a failed request the caller still owns an
      // allocated text that has to be released.
      char* p = static_cast<char*>(ZQ_Malloc(size_t(text.Len()) + 1));
      memcpy(p, text.Str(), size_t(text.Len()) + 1);
      *data = p;
    }
    return r;
  });
  if (Trace()) {
    msprintf("[ZIXAPI] ZQ_Drivers RET %i\n", int(rc));
    Dump(text.Str(), size_t(text.Len()));
  }
  return rc;
}

SKORV_EXPORT short v40ZQ_Drivers2(H_Zix h, char* data) {
  if (Unconnected(h)) return NO_CONNECTION;
  tString text;
  const short rc = Guard("ZQ_Drivers2", kFail, [&] {
    const short r = short(Zix(h)->GetDrivers(text));
    // The call takes no buffer size, so the limit is the fixed 8192. ZQ_Drivers has no such limit
    // because it allocates to fit.
    CopyCut(data, text.Str(), 8192);
    return r;
  });
  if (Trace()) {
    msprintf("[ZIXAPI] ZQ_Drivers2 RET %i\n", int(rc));
    // Dumps the whole text as received, which can be longer than the copy in data.
    Dump(text.Str(), size_t(text.Len()));
  }
  return rc;
}

SKORV_EXPORT short v40ZQ_Object(H_Zix h, const char* name, bool* exists, char* type) {
  if (Unconnected(h)) return NO_CONNECTION;
  return Guard("ZQ_Object", kFail, [&] {
    tString kind;
    msboolean found = false;
    // A null exists is passed on as a null pointer, which GetDBObject refuses with
    // INVALID_PARAMETERS, so the type cannot be asked for alone.
    const short rc = short(Zix(h)->GetDBObject(Stripped(name).Str(), exists ? &found : nullptr, kind));
    // Both outputs are written for code 0 only; after an error they keep what the caller put
    // there.
    if (exists && rc == 0) *exists = found;
    if (type && rc == 0) CopyCut(type, kind.Str(), SKORV_SERVER_TEXT);
    return rc;
  });
}

SKORV_EXPORT short v40ZQ_SqlReplay(H_Zix h, short op, char* text, short lenIn, short lenOut) {
  if (Unconnected(h)) return NO_CONNECTION;
  const short rc = Guard("ZQ_SqlReplay", kFail, [&] {
    msint result = 0;
    // The control words are compared by exact length, so lenIn must not count a terminator: "ON"
    // goes with 2. The reply is written over the same text.
    const msint16 r = Zix(h)->SqlReplay(msbyte(op & 0xFF), text, lenIn, lenOut, result);
    return LengthResult(r, result);
  });
  if (Trace()) msprintf("[ZIXAPI] ZQ_SqlReplay  OP %i RET %i\n", int(op), int(rc));
  return rc;
}

// ---- obsolete entry points ----

SKORV_EXPORT short v40ZQ_SyncFiles(H_Zix, short) {
  // Printed whether or not tracing is on, and the handle is not looked at. Going through "%s"
  // keeps a percent sign in a translated text from being read as a format.
  msprintf("%s", msTr("[ZIXAPI] ZQ_SyncFiles is OBSOLETE.\n"));
  return 0;
}
SKORV_EXPORT short v40ZQ_SetAutoScan(H_Zix, unsigned short) {
  msprintf("%s", msTr("[ZIXAPI] ZQ_SetAutoScan is OBSOLETE.\n"));
  return 0;
}
SKORV_EXPORT short v40ZQ_SetFields(H_Zix, H_File, unsigned short, unsigned short) {
  msprintf("%s", msTr("[ZIXAPI] ZQ_SetFields is OBSOLETE.\n"));
  return 0;
}
// Answers NO_CONNECTION for every handle, unlike the three calls above, which return 0.
SKORV_EXPORT short v40ZQ_FieldCount(H_Zix, H_File) { return NO_CONNECTION; }
SKORV_EXPORT void v40ZQ_InitCache(short) {}
