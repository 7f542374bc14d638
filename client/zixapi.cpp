// The exported C interface: each function checks its handle, drives one
// operation of the data client, writes its trace line when the trace switch
// is on and hands the result back as a plain value. No exception leaves it.
#include <cmath>
#include <cstring>
#include <exception>

#include "client/apiutil.h"
#include "client/clientlog.h"
#include "client/manager.h"
#include "client/skorv.h"
#include "client/zixclient.h"
#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/zixassert.h"
#include "lib_base/zixmem.h"
#include "lib_common/opcodes.h"

using velmorix::tString;
using namespace skorvapi;

// Puts a flat C interface over the client classes, with the opaque H_Zix as a tBasicClient pointer
// in disguise. Bodies turn the handle back through Basic for connection work, Zix for table work
// and Mgr for administration work, then run the client method inside Guard. A typical session gets
// a handle, connects it, opens a table, passes the returned H_File with the handle to the record,
// key and lock calls, and finally closes, disconnects and releases. Apart from the exit flag
// pointer, state lives in the client object, so two handles share nothing at this level.
bool* pZixAPIExitFlag = nullptr;

// ---- memory ----

__attribute__((visibility("default"))) void* ZQ_Malloc(size_t size) {
  // Guard's second argument is the value the caller gets when the lambda throws, so a failed
  // allocation shows up as null. The block is booked under ZIX_Mem_ClientBuffer, and ZQ_Free must
  // name the same category when it gives the block back.
  return Guard("ZQ_Malloc", static_cast<void*>(nullptr),
               [&] { return ZIXMALLOC(size, ZIX_Mem_ClientBuffer); });
}
// Null is accepted and ignored. Anything else must be a block booked as ZIX_Mem_ClientBuffer, such
// as one from ZQ_Malloc.
__attribute__((visibility("default"))) void ZQ_Free(void* p) {
  if (p) ZIXFREE(p, ZIX_Mem_ClientBuffer);
}

SKORV_EXPORT short v40ZQ_FreeMem(void* p) {
  // The trace line comes before the free, while the pointer still names a live block.
  if (Trace()) msprintf("[ZIXAPI] ZQ_FreeMem [%p]\n", p);
  ZQ_Free(p);
  return 0;
}

// The four callbacks are passed on in the order malloc, realloc, free, size query. They must work
// together as one family, since a block obtained from the first will be resized, released and
// measured by the others.
SKORV_EXPORT void v40ZQ_SetMemoryMgmtFn2(void* (*fnMalloc)(size_t), void* (*fnRealloc)(void*, size_t),
                                         void (*fnFree)(void*), size_t (*fnMsize)(void*)) {
  SetMemoryMgmtFn(fnMalloc, fnRealloc, fnFree, fnMsize);
}

// The handle is not looked at, so the call also works with a null handle and before any
// connection. The caller's buffer has to hold SKORV_SHORT_TEXT bytes, because no size is passed
// in.
SKORV_EXPORT short v40ZQ_GetApiBuild(H_Zix, char* build) {
  CopyCut(build, GetZIXBuild(), SKORV_SHORT_TEXT);
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetApiBuild [%s]\n", build ? build : "NULL");
  return 0;
}
// Answers with a constant of this library, so it tells nothing about the server; v40ZQ_Version
// asks the client object instead.
SKORV_EXPORT short v40ZQ_GetApiVersion(H_Zix, char* version) {
  CopyCut(version, "24.1.1.0", SKORV_SHORT_TEXT);
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetApiVersion [%s]\n", version ? version : "NULL");
  return 0;
}
// The answer is 1 whether or not tracing is switched on; it does not report the state of the trace
// switch.
SKORV_EXPORT short v40ZQ_GetApiDebug(void) {
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetApiDebug [TRUE]\n");
  return 1;
}
// Keeps the address, not the current value, so the caller's flag must stay alive for as long as
// the pointer may be read.
SKORV_REPLACEABLE void v40ZQ_SetExitFlag(bool* flag) { pZixAPIExitFlag = flag; }
SKORV_REPLACEABLE void v40ZQ_Shutdown(void) {
  // Guard needs a result type, hence the dummy 0 from a function that returns nothing.
  Guard("ZQ_Shutdown", 0, [] {
    ZixClientShutDown();
    return 0;
  });
}

// ---- client objects and connection ----

SKORV_REPLACEABLE H_Zix v40ZQ_GetZixConn(short type, short prefPort) {
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_GetZixConn Type %d PrefPort %d\n", int(type), int(prefPort));
  H_Zix h = Guard("ZQ_GetZixConn", static_cast<H_Zix>(nullptr), [&] {
    // The pointer is converted to tBasicClient before its type is erased, because Basic(h) later
    // restores exactly that type. Erasing the tZIXClient pointer directly could give a different
    // address if the base does not sit at the start of the object. A constructor that throws
    // leaves the caller with a null handle.
    return static_cast<H_Zix>(static_cast<tBasicClient*>(new tZIXClient(prefPort, false)));
  });
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_GetZixConn %p\n", h);
  return h;
}

SKORV_EXPORT void v40ZQ_SetAppPort(int port) { SetAppPort(port); }

SKORV_EXPORT short v40ZQ_Release(H_Zix h) {
  if (Trace()) msprintf("[ZIXAPI][INOUT] ZQ_Release %p\n", h);
  // Releasing a null handle counts as success, unlike most calls here, which answer NO_CONNECTION.
  if (!h) return 0;
  return Guard("ZQ_Release", kFail, [&] {
    // The in-use check runs before the delete; if it throws, Guard answers kFail and the object
    // still exists. After a result of 0 the handle is dangling and the caller must drop its copy,
    // since nothing here can clear it.
    Basic(h)->CheckConnectionInUse(__FILE__, __LINE__);
    // Deletes through the base pointer, which relies on tBasicClient having a virtual destructor.
    delete Basic(h);
    return short(0);
  });
}

SKORV_EXPORT short v40ZQ_Connect(H_Zix h, char* server, char* environment, char* user) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_Connect", kFail, [&] { return short(Basic(h)->Connect(server, environment, user, 0, 0)); });
  // The trace line carries the result alone and leaves out server, environment and user.
  if (Trace()) msprintf("[ZIXAPI] ZQ_Connect  RET %i\n", int(rc));
  return rc;
}

// Ends the connection but keeps the client object, which still needs v40ZQ_Release. Disconnect's
// own outcome is not looked at, so 0 means that it returned without throwing.
SKORV_EXPORT short v40ZQ_DisConnect(H_Zix h) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_DisConnect", kFail, [&] {
    Basic(h)->Disconnect();
    return short(0);
  });
  if (Trace()) msprintf("[ZIXAPI] ZQ_DisConnect \n");
  return rc;
}

// Answers 0 for a null handle and for an exception as well, so callers can use the result as a
// plain yes or no.
SKORV_EXPORT short v40ZQ_IsConnected(H_Zix h) {
  if (!h) return 0;
  return Guard("ZQ_IsConnected", short(0), [&] { return short(Basic(h)->IsConnected() ? 1 : 0); });
}

namespace {
// Common body of the two exports below; info chooses between them. It has no Guard of its own and
// must be called inside one. Without a connection a given buffer is emptied, so the caller does
// not go on to read stale text. On success the buffer must have room for SKORV_SERVER_TEXT bytes.
short ServerText(H_Zix h, char* buf, bool info) {
  if (!h || !buf || !Basic(h)->IsConnected()) {
    if (buf) buf[0] = '\0';
    return NO_CONNECTION;
  }
  CopyCut(buf, info ? Basic(h)->GetServerInfo() : Basic(h)->GetServerType(), SKORV_SERVER_TEXT);
  return 0;
}
}  // namespace

SKORV_EXPORT short v40ZQ_GetServerType(H_Zix h, char* buf) {
  return Guard("ZQ_GetServerType", kFail, [&] { return ServerText(h, buf, false); });
}
SKORV_EXPORT short v40ZQ_GetServerInfo(H_Zix h, char* buf) {
  return Guard("ZQ_GetServerInfo", kFail, [&] { return ServerText(h, buf, true); });
}

SKORV_EXPORT short v40ZQ_AddConfig(H_Zix h, unsigned char option, char* value) {
  // Written before the handle check, so a call with a null handle leaves an IN line with no OUT
  // line after it.
  if (Trace()) msprintf("[ZIXAPI][IN] ZQ_AddConfig - OP  %i (%s)\n", int(option), value ? value : "NULL");
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_AddConfig", kFail, [&] { return short(Zix(h)->AddConfig(option, value)); });
  if (Trace()) msprintf("[ZIXAPI][OUT] ZQ_AddConfig - RET %i\n", int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_GetSecurityLevel(H_Zix h, int* level) {
  if (!h || !Basic(h)->IsConnected()) return NO_CONNECTION;
  int v = 0;
  const short rc = Guard("ZQ_GetSecurityLevel", kFail, [&] { return short(Basic(h)->GetSecurityLevel(v)); });
  // Written whatever rc says: if the query fails before it sets a level, the caller receives the
  // initial 0, so rc has to be checked first. Without a connection the function has already
  // returned and *level keeps its old value.
  if (level) *level = v;
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetSecurityLevel [%d] RET %i\n", v, int(rc));
  return rc;
}

SKORV_EXPORT short ZQ_SetAuthentication(H_Zix h, const char* user, const char* password) {
  if (!h || !Basic(h)->IsConnected()) return NO_CONNECTION;
  const short rc =
      Guard("ZQ_SetAuthentication", kFail, [&] { return short(Basic(h)->SetAuthentication(user, password)); });
  // The user goes into the trace line and the password is deliberately absent; keep it that way
  // when changing the format.
  if (Trace()) msprintf("[ZIXAPI] ZQ_SetAuthentication [%s] RET %i\n", user ? user : "NULL", int(rc));
  return rc;
}

// Generates one export per text query. label must be a string literal, because it is joined to the
// neighbouring literals at compile time to form the trace format. The buffer is printed when rc is
// 0 and replaced by an empty text otherwise, as a failed call may have left it without a
// terminator.
#define BUILD_TEXT(fn, method, label)                                                           \
  SKORV_EXPORT short fn(H_Zix h, char* buf) {                                                   \
    if (!h) return NO_CONNECTION;                                                               \
    const short rc = Guard(label, kFail, [&] { return short(Basic(h)->method(buf)); });         \
    if (Trace()) msprintf("[ZIXAPI] " label " [%s] RET %i\n", buf && rc == 0 ? buf : "", int(rc)); \
    return rc;                                                                                  \
  }
BUILD_TEXT(v40ZQ_GetBuild, GetBuild, "ZQ_GetBuild")
BUILD_TEXT(v40ZQ_GetBuild2, GetBuild2, "ZQ_GetBuild2")
BUILD_TEXT(v40ZQ_Version, GetBuildVersion, "ZQ_Version")

// ---- tables and navigation ----

SKORV_EXPORT H_File v40ZQ_Open(H_Zix h, char* table, bool readOnly, bool exclusive) {
  // The return value serves both as file number and as error code, so the caller must rule out
  // NO_CONNECTION and the other error codes before using it as w in later calls.
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_Open", kFail, [&] { return short(Zix(h)->OpenFile(table, readOnly, exclusive)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_Open File %s RET %i\n", table ? table : "NULL", int(rc));
  return rc;
}

// One line after the call: "[ZIXAPI] <name> File %i RET %i\n".
#define FILE_CALL(fn, label, expr)                                             \
  SKORV_EXPORT short fn {                                                      \
    if (!h) return NO_CONNECTION;                                              \
    const short rc = Guard(label, kFail, [&] { return short(expr); });         \
    if (Trace()) msprintf("[ZIXAPI] " label " File %i RET %i\n", int(w), int(rc)); \
    return rc;                                                                 \
  }

// In each use, fn is the export's name with its parameter list, and the handle and file parameters
// must be called h and w because the macro body uses those names. Unnamed parameters, such as the
// record buffers, are accepted and ignored: the record stays in the client's work area. The Dbl
// forms run the same client method as their int partners, but take the record number as a double,
// which can carry values above 2147483647.
FILE_CALL(v40ZQ_JustClose(H_Zix h, H_File w), "ZQ_JustClose", Zix(h)->JustClose(w))
FILE_CALL(v40ZQ_Close(H_Zix h, H_File w), "ZQ_Close", Zix(h)->Close(w))
FILE_CALL(v40ZQ_Clear(H_Zix h, H_File w), "ZQ_Clear", Zix(h)->Clear(w))
FILE_CALL(v40ZQ_Pack(H_Zix h, H_File w), "ZQ_Pack", Zix(h)->Pack(w))
FILE_CALL(v40ZQ_First(H_Zix h, H_File w, char*, short), "ZQ_First", Zix(h)->GoTop(w))
FILE_CALL(v40ZQ_Last(H_Zix h, H_File w, char*, short), "ZQ_Last", Zix(h)->GoBottom(w))
FILE_CALL(v40ZQ_ChainR(H_Zix h, H_File w, char*, int recno, short), "ZQ_ChainR", Zix(h)->GoTo(w, recno, false))
FILE_CALL(v40ZQ_ChainRDbl(H_Zix h, H_File w, char*, double recno, short), "ZQ_ChainRDbl",
          Zix(h)->GoTo(w, FromDouble(recno), false))
FILE_CALL(v40ZQ_SetDeleted(H_Zix h, H_File w, short onOff), "ZQ_SetDeleted", Zix(h)->SetDeleOn(w, onOff != 0))
FILE_CALL(v40ZQ_InitRecord(H_Zix h, H_File w, char*), "ZQ_InitRecord", Zix(h)->InitRecord(w))
FILE_CALL(v40ZQ_Write(H_Zix h, H_File w, char*), "ZQ_Write", Zix(h)->Write(w))
FILE_CALL(v40ZQ_Write2(H_Zix h, H_File w, char*, bool insertDeleted), "ZQ_Write2", Zix(h)->Write2(w, insertDeleted))
FILE_CALL(v40ZQ_UpdateR(H_Zix h, H_File w, char*, int recno), "ZQ_UpdateR", Zix(h)->Update(w, recno))
FILE_CALL(v40ZQ_UpdateRDbl(H_Zix h, H_File w, char*, double recno), "ZQ_UpdateRDbl",
          Zix(h)->Update(w, FromDouble(recno)))
FILE_CALL(v40ZQ_DeleteR(H_Zix h, H_File w, int recno), "ZQ_DeleteR", Zix(h)->DeleteR(w, recno))
FILE_CALL(v40ZQ_DeleteRDbl(H_Zix h, H_File w, double recno), "ZQ_DeleteRDbl", Zix(h)->DeleteR(w, FromDouble(recno)))
FILE_CALL(v40ZQ_RecallR(H_Zix h, H_File w, int recno, char*), "ZQ_RecallR", Zix(h)->RecallR(w, recno))
FILE_CALL(v40ZQ_RecallRDbl(H_Zix h, H_File w, double recno, char*), "ZQ_RecallRDbl",
          Zix(h)->RecallR(w, FromDouble(recno)))
FILE_CALL(v40ZQ_Seek(H_Zix h, H_File w, char*, short keys, short lock, short soft, short keyLen, short),
          "ZQ_Seek", Zix(h)->Seek(w, keys, msbyte(lock & 0xFF), msbyte(soft & 0xFF), keyLen))
FILE_CALL(v40ZQ_ChgQuery(H_Zix h, H_File w, const char* filter), "ZQ_ChgQuery", Zix(h)->SetFilter(w, filter, nullptr))
FILE_CALL(v40ZQ_FilterEx(H_Zix h, H_File w, short level, const char* filter), "ZQ_FilterEx",
          Zix(h)->SetFilterEx(w, level, filter))
FILE_CALL(v40ZQ_FUnLock(H_Zix h, H_File w), "ZQ_FUnLock", Zix(h)->FUnLock(w))

SKORV_EXPORT short v40ZQ_ChgQueryEx(H_Zix h, H_File w, const char* filter, short* trusted) {
  // Preset before the handle check, so the caller reads a defined value even when the handle is
  // null or the client call throws before setting one.
  if (trusted) *trusted = 2;
  // A null handle gives 0 here, whereas v40ZQ_ChgQuery gives NO_CONNECTION.
  if (!h) return 0;
  const short rc = Guard("ZQ_ChgQueryEx", kFail, [&] { return short(Zix(h)->SetFilter(w, filter, trusted)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_ChgQueryEx File %i RET %i\n", int(w), int(rc));
  return rc;
}

// An int holds counts up to 2147483647; for larger tables use the Dbl form below, where a double
// stays exact up to 9007199254740992 (2 to the power 53).
SKORV_EXPORT int v40ZQ_GetTotalRecs(H_Zix h, H_File w) {
  if (!h) return NO_CONNECTION;
  const int rc = Guard("ZQ_GetTotalRecs", int(kFail), [&] { return int(Zix(h)->RecCount(w)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetTotalRecs File %i RET %i\n", int(w), rc);
  return rc;
}

SKORV_EXPORT double v40ZQ_GetTotalRecsDbl(H_Zix h, H_File w) {
  if (!h) return -2.0;
  const double rc = Guard("ZQ_GetTotalRecsDbl", double(kFail), [&] { return double(Zix(h)->RecCount(w)); });
  // The number is formatted with %.0f into a temporary tString, which lives until the end of this
  // statement, so the pointer from Str() is valid while msprintf runs.
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetTotalRecsDbl File %i Ret %s\n", int(w), tString().sprintf("%.0f", rc).Str());
  return rc;
}

SKORV_EXPORT short v40ZQ_Skip(H_Zix h, H_File w, char*, int count, short) {
  if (!h) return NO_CONNECTION;
  // The switch is read once, so the position before the move and the trace line after it belong
  // together even if tracing is toggled during the call.
  const bool trace = Trace();
  long long from = 0;
  // The extra RecNo calls are made for the trace alone. Each has its own Guard, so an exception in
  // one prints as position 0 and leaves the result of Skip untouched.
  if (trace) from = Guard("ZQ_Skip", 0LL, [&] { return (long long)Zix(h)->RecNo(w); });
  const short rc = Guard("ZQ_Skip", kFail, [&] { return short(Zix(h)->Skip(w, count)); });
  if (trace) {
    const long long to = Guard("ZQ_Skip", 0LL, [&] { return (long long)Zix(h)->RecNo(w); });
    msprintf("[ZIXAPI] ZQ_Skip File %i Count %i From %lld to %lld RET %i\n", int(w), count, from, to, int(rc));
  }
  return rc;
}

// Same range split as for the record counts: this form is for numbers that fit an int,
// v40ZQ_RecNoDbl for larger ones.
SKORV_EXPORT int v40ZQ_RecNo(H_Zix h, H_File w) {
  if (!h) return NO_CONNECTION;
  const int rc = Guard("ZQ_RecNo", int(kFail), [&] { return int(Zix(h)->RecNo(w)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_RecNo File %i RET %i\n", int(w), rc);
  return rc;
}

SKORV_EXPORT double v40ZQ_RecNoDbl(H_Zix h, H_File w) {
  if (!h) return -2.0;
  const double rc = Guard("ZQ_RecNoDbl", double(kFail), [&] { return double(Zix(h)->RecNo(w)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_RecNoDbl File %i RET %s\n", int(w), tString().sprintf("%.0f", rc).Str());
  return rc;
}

// An error code can come back in place of the flag, here and in v40ZQ_Eof, so a caller that tests
// for nonzero alone would take a failure for "at the edge".
SKORV_EXPORT short v40ZQ_Bof(H_Zix h, H_File w) {
  if (!h) return NO_CONNECTION;
  return Guard("ZQ_Bof", kFail, [&] { return short(Zix(h)->Bof(w)); });
}
SKORV_EXPORT short v40ZQ_Eof(H_Zix h, H_File w) {
  if (!h) return NO_CONNECTION;
  return Guard("ZQ_Eof", kFail, [&] { return short(Zix(h)->Eof(w)); });
}

// Takes no file number: it sets the filter through the client as a whole, while v40ZQ_SetDeleted
// addresses one table. Any nonzero value means on, so 1 and -1 act alike.
SKORV_EXPORT short v40ZQ_DrvSetDeleted(H_Zix h, short onOff) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_DrvSetDeleted", kFail, [&] { return short(Zix(h)->SetDeletedFilter(onOff != 0)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_DrvSetDeleted  RET %i\n", int(rc));
  return rc;
}

// ---- records and fields ----

SKORV_EXPORT char* v40ZQ_GetInternalRec(H_Zix h, H_File w) {
  if (!h) return nullptr;
  char* p = Guard("ZQ_GetInternalRec", static_cast<char*>(nullptr), [&] { return Zix(h)->GetInternalRec(w); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetInternalRec File %i RET [%p]\n", int(w), static_cast<void*>(p));
  return p;
}
SKORV_EXPORT char* v40ZQ_GetInternalFld(H_Zix h, H_File w, const char* field) {
  if (!h) return nullptr;
  char* p = Guard("ZQ_GetInternalFld", static_cast<char*>(nullptr), [&] { return Zix(h)->GetField(w, field); });
  if (Trace())
    msprintf("[ZIXAPI] ZQ_GetInternalFld File %i field %s RET [%p]\n", int(w), field ? field : "NULL",
             static_cast<void*>(p));
  return p;
}
// The field number goes through unchanged, unlike the key numbers in v40ZQ_GetKeys and
// v40ZQ_SetKey, which are shifted before use.
SKORV_EXPORT char* v40ZQ_GetInternalFldN(H_Zix h, H_File w, short field) {
  if (!h) return nullptr;
  char* p = Guard("ZQ_GetInternalFldN", static_cast<char*>(nullptr), [&] { return Zix(h)->GetFieldN(w, field); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetInternalFldN File %i Field %i RET [%p]\n", int(w), int(field), static_cast<void*>(p));
  return p;
}
SKORV_EXPORT short v40ZQ_SetInternalFld(H_Zix h, H_File w, const char* field, const char* value) {
  // This setter and the numbered one below answer 0 for a null handle and for an exception, where
  // most short calls use NO_CONNECTION and kFail.
  if (!h) return 0;
  const short rc = Guard("ZQ_SetInternalFld", short(0), [&] { return short(Zix(h)->SetField(w, field, value)); });
  if (Trace())
    msprintf("[ZIXAPI] ZQ_SetInternalFld File %i Field %s Buff [%s] RET %i\n", int(w), field ? field : "NULL",
             value ? value : "NULL", int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_SetInternalFldN(H_Zix h, H_File w, short field, const char* value) {
  if (!h) return 0;
  const short rc = Guard("ZQ_SetInternalFldN", short(0), [&] { return short(Zix(h)->SetFieldN(w, field, value)); });
  // Prints the address of the value, not its text, unlike the by-name setter above.
  if (Trace())
    msprintf("[ZIXAPI] ZQ_SetInternalFldN File %i field %i BUFF [%p] RET %i\n", int(w), int(field),
             static_cast<const void*>(value), int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_GetColCount(H_Zix h, H_File w) {
  if (!h) return 0;
  // The cast to short fits the work area's limit: kMaxFieldCount is 32767, the largest value a
  // short can hold. A null handle answers 0 columns, an exception kFail.
  const short rc = Guard("ZQ_GetColCount", kFail, [&] { return short(Zix(h)->GetColCount(w)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetColCount File %i RET %i\n", int(w), int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_GetFieldDesc(H_Zix h, H_File w, short i, char* name, char* type, short* len, short* prc,
                                      short* dec) {
  if (!h) return 0;
  // The last argument is what separates this export from v40ZQ_GetFieldDesc2. The work area copies
  // at most 30 bytes of the name for the short form and 128 for the long one, so a buffer sized
  // for this call is too small for the other.
  const short rc = Guard("ZQ_GetFieldDesc", kFail,
                         [&] { return short(Zix(h)->GetFieldDesc(w, i, name, type, len, prc, dec, false)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetFieldDesc File %i RET %i\n", int(w), int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_GetFieldDesc2(H_Zix h, H_File w, short i, char* name, char* type, short* len, short* prc,
                                       short* dec) {
  if (!h) return 0;
  const short rc = Guard("ZQ_GetFieldDesc2", kFail,
                         [&] { return short(Zix(h)->GetFieldDesc(w, i, name, type, len, prc, dec, true)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetFieldDesc2 File %i RET %i\n", int(w), int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_SrvMap(H_Zix h, H_File w, char* map) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_SrvMap", kFail, [&] { return short(Zix(h)->SrvMap(w, map)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_SrvMap File %i MAP %s RET %i\n", int(w), map ? map : "NULL", int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_GetError(H_Zix h, char* text, short length) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_GetError", kFail, [&] { return short(Zix(h)->GetError(text, length)); });
  // With a length of 0 or less there is no room for a terminated text, so the trace prints an
  // empty one instead of reading the buffer.
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetError [%s] Len %i RET %i\n", text && length > 0 ? text : "", int(length), int(rc));
  return rc;
}

// ---- keys, seek and filters ----

SKORV_EXPORT short v40ZQ_GetKeys(H_Zix h, H_File w, char* keys, short key) {
  if (!h) return NO_CONNECTION;
  // The caller's key number is shifted down by 2: key 2 asks the client for 0, key 3 for 1, and
  // key 1 becomes -1. v40ZQ_SetKey shifts by 1, so the same number does not mean the same thing in
  // both calls. The keys buffer must hold SKORV_KEYS_TEXT bytes.
  const short rc =
      Guard("ZQ_GetKeys", kFail, [&] { return short(Zix(h)->GetKeys(w, keys, SKORV_KEYS_TEXT, msint(key) - 2)); });
  if (Trace())
    msprintf("[ZIXAPI] ZQ_GetKeys File %i cKeys %s iKey %i RET %i\n", int(w), keys && rc == 0 ? keys : "", int(key),
             int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_GetKeyNames(H_Zix h, H_File w, char* keys) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_GetKeyNames", kFail, [&] { return short(Zix(h)->GetKeyNames(w, keys, SKORV_KEYS_TEXT)); });
  // The result is a count of names, so 3 is as good as 0 and the buffer is printed for any rc that
  // is not negative; v40ZQ_GetKeys prints it for 0 alone.
  if (Trace()) msprintf("[ZIXAPI] ZQ_GetKeyNames File %i cKeys %s RET %i\n", int(w), keys && rc >= 0 ? keys : "", int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_SetKey(H_Zix h, H_File w, short key) {
  if (!h) return NO_CONNECTION;
  // Shifted down by 1: key 1 selects order 0 in the client and key 0 becomes -1.
  const short rc = Guard("ZQ_SetKey", kFail, [&] { return short(Zix(h)->SetKey(w, msint(key) - 1)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_SetKey File %i iKey %i RET %i\n", int(w), int(key), int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_SetKeyC(H_Zix h, H_File w, const char* name) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_SetKeyC", kFail, [&] { return short(Zix(h)->SetKeyC(w, name)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_SetKeyC File %i cKey %s RET %i\n", int(w), name ? name : "NULL", int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_Seek2(H_Zix h, H_File w, char* key, short len, short soft) {
  if (!h) return NO_CONNECTION;
  // Keeps the low byte of soft: 1 stays 1, -1 becomes 255 and 256 becomes 0. v40ZQ_Seek treats its
  // lock and soft arguments the same way.
  const short rc = Guard("ZQ_Seek2", kFail, [&] { return short(Zix(h)->Seek2(w, key, len, msbyte(soft & 0xFF))); });
  if (Trace())
    msprintf("[ZIXAPI] ZQ_Seek2 File %i Key [%s] Len %i Soft %i RET %i\n", int(w), key ? key : "NULL", int(len),
             int(soft), int(rc));
  return rc;
}

// ---- locks and soft locks ----

SKORV_EXPORT short v40ZQ_Lock(H_Zix h, H_File w, int recno) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_Lock", kFail, [&] { return short(Zix(h)->Lock(w, recno)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_Lock File %i Record %i RET %i\n", int(w), recno, int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_LockDbl(H_Zix h, H_File w, double recno) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_LockDbl", kFail, [&] { return short(Zix(h)->Lock(w, FromDouble(recno))); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_LockDbl File %i Record %i RET %i\n", int(w), int(FromDouble(recno)), int(rc));
  return rc;
}
// Goes straight to the unlock. The Dbl form below is more than a wider version of it, as it first
// flushes soft locks.
SKORV_EXPORT short v40ZQ_UnLock(H_Zix h, H_File w, int recno) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_UnLock", kFail, [&] { return short(Zix(h)->UnLock(w, recno)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_UnLock File %i Record %i RET %i\n", int(w), recno, int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_UnLockDbl(H_Zix h, H_File w, double recno) {
  if (!h) return NO_CONNECTION;
  const msrecno rrn = FromDouble(recno);
  // Set once the flush has succeeded and the unlock is about to be made. If the flush is refused
  // or throws, it stays false and no trace line appears.
  bool sent = false;
  const short rc = Guard("ZQ_UnLockDbl", kFail, [&] {
    tZIXClient* c = Zix(h);
    // Clears the client's local error first, so that an error left by an earlier call is not
    // mistaken for the outcome of this one.
    c->SetLocalError(0, "");
    tString conflicts, released;
    // The pending soft-lock changes must go out before the lock is given up; in the reverse order
    // another user could change the record between the two steps.
    const msint16 flush = c->SoftFlush(w, rrn, 0, conflicts, released);
    if (flush != 0) {
      // The conflict list becomes the local error text, because this export has no output
      // parameter for it, unlike v40ZQ_SoftFlush.
      c->SetLocalError(flush, conflicts.Str());
      tString scratch;
      // Called with record number 0 instead of rrn, and the list of what it released is dropped.
      // The return that follows skips UnLock, so after a failed flush the unlock for rrn has not
      // been requested.
      c->SoftFree(w, 0, scratch);
      return short(flush);
    }
    sent = true;
    return short(c->UnLock(w, rrn));
  });
  if (sent && Trace()) msprintf("[ZIXAPI] ZQ_UnLockDbl File %i Record %i RET %i\n", int(w), int(rrn), int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_FLock(H_Zix h, H_File w, short exclusive) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_FLock", kFail, [&] { return short(Zix(h)->FLock(w)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_FLock File %i Excl %i RET %i\n", int(w), int(exclusive), int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_MultLock(H_Zix h, H_File w, const char* recnos, char* owner) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_MultLock", kFail, [&] {
    const short r = short(Zix(h)->MultLock(w, recnos));
    // The owner's name is copied for RECORD_LOCKED alone; for any other result the caller's buffer
    // is left as it was, which is why the trace line tests rc before printing it. The buffer must
    // hold SKORV_KEYS_TEXT bytes.
    if (r == RECORD_LOCKED) CopyCut(owner, Zix(h)->LockOwner(), SKORV_KEYS_TEXT);
    return r;
  });
  if (Trace())
    msprintf("[ZIXAPI] ZQ_MultLock File %i Records %s Owner %s RET %i\n", int(w), recnos ? recnos : "NULL",
             owner && rc == RECORD_LOCKED ? owner : "", int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_SoftLock(H_Zix h, H_File w, long long recno, int mode) {
  if (!h) return NO_CONNECTION;
  const short rc = Guard("ZQ_SoftLock", kFail, [&] { return short(Zix(h)->SoftLock(w, recno, mode)); });
  if (Trace())
    msprintf("[ZIXAPI] ZQ_SoftLock (SoftLock) File %i Record %i UpdMode %i RET %i\n", int(w), int(recno), mode,
             int(rc));
  return rc;
}
SKORV_EXPORT short v40ZQ_SoftFlush(H_Zix h, H_File w, long long recno, short mode, char** conflicts, char** released) {
  if (!h) return NO_CONNECTION;
  return Guard("ZQ_SoftFlush", kFail, [&] {
    tString c, r;
    const short rc = short(Zix(h)->SoftFlush(w, recno, mode, c, r));
    // Both lists are handed out whatever rc is, since the conflicts matter most when the flush
    // fails. c and r end with this lambda, so what the caller gets must not point into them. If
    // SoftFlush throws, neither HandOut runs and the caller's pointers keep their old values, so
    // preset them to null.
    HandOut(c, conflicts);
    HandOut(r, released);
    return rc;
  });
}
SKORV_EXPORT short v40ZQ_SoftFree(H_Zix h, H_File w, long long recno, char** released) {
  if (!h) return NO_CONNECTION;
  return Guard("ZQ_SoftFree", kFail, [&] {
    tString r;
    const short rc = short(Zix(h)->SoftFree(w, recno, r));
    // The list is handed out on failure too, and an exception leaves *released as the caller set
    // it.
    HandOut(r, released);
    return rc;
  });
}
SKORV_EXPORT short v40ZQ_SoftList(H_Zix h, H_File w, char** recnos) {
  if (!h) return NO_CONNECTION;
  return Guard("ZQ_SoftList", kFail, [&] {
    tString r;
    const msint rc = Zix(h)->SoftList(w, r);
    HandOut(r, recnos);
    // Negative codes pass through and large counts are capped: 40000 is reported as 32767. A bare
    // cast would turn 40000 into -25536, which looks like an error code. The list in recnos is not
    // shortened by the cap.
    return short(rc < 0 ? rc : (rc > 32767 ? 32767 : rc));
  });
}

// ---- administration client ----

SKORV_EXPORT H_Zix ZQ_GetManager(short prefPort) {
  // Builds a tManagerClient, the type that Mgr assumes. The handle belongs to the caller until
  // ZQ_ReleaseManager.
  return NewClient<tManagerClient>("ZQ_GetManager", prefPort, "[ZIXAPI] ZQ_GetManager [%p]\n");
}
SKORV_EXPORT short ZQ_ReleaseManager(H_Zix who) {
  return ReleaseClient("ZQ_ReleaseManager", who, "[ZIXAPI] ZQ_ReleaseManager [%p]\n");
}
SKORV_EXPORT short ZQ_ConnectManager(H_Zix who, char* toServer) {
  if (!who) return NO_CONNECTION;
  const short rc =
      Guard("ZQ_ConnectManager", kFail, [&] { return short(Basic(who)->Connect(toServer, nullptr, nullptr, 0, 0)); });
  if (Trace()) msprintf("[ZIXAPI] ZQ_ConnectManager [%s] RET %i\n", toServer ? toServer : "NULL", int(rc));
  return rc;
}
SKORV_EXPORT short ZQ_DisconnectManager(H_Zix who) {
  if (!who) return NO_CONNECTION;
  const short rc = Guard("ZQ_DisconnectManager", kFail, [&] {
    Basic(who)->Disconnect();
    return short(0);
  });
  if (Trace()) msprintf("[ZIXAPI] ZQ_DisconnectManager\n");
  return rc;
}
SKORV_EXPORT short ZQ_ManagerIsConnected(H_Zix who) {
  // A null handle gives NO_CONNECTION here, not the 0 of v40ZQ_IsConnected, so compare the result
  // with 1 instead of testing for nonzero.
  if (!who) return NO_CONNECTION;
  return Guard("ZQ_ManagerIsConnected", short(0), [&] { return short(Basic(who)->IsConnected() ? 1 : 0); });
}

namespace {
// An unchecked downcast: the handle must come from ZQ_GetManager. One from v40ZQ_GetZixConn was
// built as a tZIXClient, and using it here is undefined behaviour that no null check catches.
inline tManagerClient* Mgr(H_Zix h) { return static_cast<tManagerClient*>(Basic(h)); }
}  // namespace

// params is the whole parenthesised parameter list and must name the handle who. #fn turns the
// export's name into the label for Guard, so a rename carries over by itself. With nullcheck false
// a null handle would reach expr; the uses below all pass true. These calls write no trace line
// here.
#define MANAGER_CALL(fn, params, expr, nullcheck)                           \
  SKORV_EXPORT short fn params {                                            \
    if (nullcheck && !who) return NO_CONNECTION;                            \
    return Guard(#fn, kFail, [&] { return short(expr); });                  \
  }

SKORV_EXPORT short ZQ_InfoManager(H_Zix who, char* info, int* cnt) {
  if (!who) return NO_CONNECTION;
  int n = 0;
  const short rc = Guard("ZQ_InfoManager", kFail, [&] { return short(Mgr(who)->GetUserInfo(info, n)); });
  // The count is written even when rc reports a failure, and is then 0 unless GetUserInfo had
  // already set it. Null is allowed for callers who do not want the count.
  if (cnt) *cnt = n;
  if (Trace()) msprintf("[ZIXAPI] ZQ_InfoManager Cnt %i RET %i\n", n, int(rc));
  return rc;
}
SKORV_EXPORT short ZQ_InfoManager2(H_Zix who, char** info, int* cnt) {
  if (!who) return NO_CONNECTION;
  int n = 0;
  // Same pattern as ZQ_InfoManager, but info is a pointer to a pointer, so the client supplies the
  // text instead of filling a buffer of the caller's.
  const short rc = Guard("ZQ_InfoManager2", kFail, [&] { return short(Mgr(who)->GetUserInfo2(info, n)); });
  if (cnt) *cnt = n;
  if (Trace()) msprintf("[ZIXAPI] ZQ_InfoManager2 Cnt %i RET %i\n", n, int(rc));
  return rc;
}
SKORV_EXPORT short ZQ_ErrorCountManager(H_Zix) {
  // Printed whether or not tracing is on. The text goes through "%s" because msTr may return a
  // different wording, and a percent sign in it must not be read as a format.
  msprintf("%s", msTr("[ZIXAPI] ZQ_ErrorCountManager is OBSOLETE.\n"));
  return 0;
}
// The plain and numbered forms of the trace calls share one client method: the plain form passes
// null as slave, the form ending in 2 passes the caller's slave.
MANAGER_CALL(ZQ_StartTraceManager, (H_Zix who, char* id), Mgr(who)->StartTrace(id, nullptr), true)
MANAGER_CALL(ZQ_StartTraceManager2, (H_Zix who, char* id, char* slave), Mgr(who)->StartTrace(id, slave), true)
MANAGER_CALL(ZQ_StopTraceManager, (H_Zix who, char* id, char* info), Mgr(who)->StopTrace(id, nullptr, info), true)
MANAGER_CALL(ZQ_StopTraceManager2, (H_Zix who, char* id, char* slave, char* info),
             Mgr(who)->StopTrace(id, slave, info), true)
MANAGER_CALL(ZQ_GetTraceCount, (H_Zix who, char* id), Mgr(who)->TraceCount(id, nullptr), true)
MANAGER_CALL(ZQ_GetTraceCount2, (H_Zix who, char* id, char* slave), Mgr(who)->TraceCount(id, slave), true)
MANAGER_CALL(ZQ_GetTrace, (H_Zix who, char* id, char* buffer, int buffLen, double* time),
             Mgr(who)->GetTrace(id, nullptr, buffer, buffLen, time), true)
MANAGER_CALL(ZQ_GetTrace2, (H_Zix who, char* id, char* slave, char* buffer, int buffLen, double* time),
             Mgr(who)->GetTrace(id, slave, buffer, buffLen, time), true)
MANAGER_CALL(ZQ_KillUser, (H_Zix who, char* id), Mgr(who)->KillUser(id), true)
MANAGER_CALL(ZQ_KillUser2, (H_Zix who, char* id, char* slaveip, int slaveport), Mgr(who)->KillUser2(id, slaveip, slaveport),
             true)
MANAGER_CALL(ZQ_SetMonitorAll, (H_Zix who, unsigned char bSet), Mgr(who)->SetMonitorAll(bSet), true)
MANAGER_CALL(ZQ_GetDBServerMemory, (H_Zix who, char** strRet), Mgr(who)->GetDBServerMemory(strRet), true)
MANAGER_CALL(ZQ_ErrorLog, (H_Zix who, char* buffer), Mgr(who)->ErrorLog(buffer), true)
MANAGER_CALL(ZQ_DiagLog, (H_Zix who, char* buffer), Mgr(who)->DiagLog(buffer), true)
MANAGER_CALL(ZQ_DiagFile, (H_Zix who, char* file, char* buffer), Mgr(who)->DiagFile(file, buffer), true)
MANAGER_CALL(ZQ_DiagMiscInfo, (H_Zix who, double* appmem, double* loadavg, int* numprocs),
             Mgr(who)->DiagMiscInfo(appmem, loadavg, numprocs), true)
MANAGER_CALL(ZQ_ClearLog, (H_Zix who), Mgr(who)->ClearLog(), true)
MANAGER_CALL(ZQ_ReadIniString, (H_Zix who, char* section, char* entry, char* def, char* buffer, int buffLen),
             Mgr(who)->ReadIniString(section, entry, def, buffer, buffLen), true)
MANAGER_CALL(ZQ_WriteIniString, (H_Zix who, char* section, char* entry, char* val),
             Mgr(who)->WriteIniString(section, entry, val), true)
MANAGER_CALL(ZQ_DelSection, (H_Zix who, char* section, char* entry), Mgr(who)->DelSection(section, entry), true)
MANAGER_CALL(ZQ_WriteIniInteger, (H_Zix who, char* section, char* entry, int val),
             Mgr(who)->WriteIniInteger(section, entry, val), true)
MANAGER_CALL(ZQ_GetLockInfo, (H_Zix who, char* buffer, int buffLen), Mgr(who)->GetLockInfo(buffer, buffLen), true)
MANAGER_CALL(ZQ_SetConnectionEnable, (H_Zix who, short state), Mgr(who)->SetConnectionEnable(state), true)
MANAGER_CALL(ZQ_IsConnectionEnabled, (H_Zix who, unsigned char* state), Mgr(who)->IsConnectionEnabled(state), true)
MANAGER_CALL(ZQ_GetZixMode, (H_Zix who, short* mode), Mgr(who)->GetZixMode(mode), true)

SKORV_EXPORT short ZQ_ReadIniInteger(H_Zix who, char* section, char* entry, int def, int* ret) {
  if (!who) return NO_CONNECTION;
  // Starts out as the default, so a read that succeeds without setting v still yields def.
  int v = def;
  const short rc = Guard("ZQ_ReadIniInteger", kFail, [&] { return short(Mgr(who)->ReadIniInteger(section, entry, def, v)); });
  // Written on success alone, unlike the counts in the info calls: after a failure *ret keeps the
  // caller's own value and not def.
  if (ret && rc == 0) *ret = v;
  return rc;
}
