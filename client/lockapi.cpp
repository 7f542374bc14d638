// The exported functions of the lock-service client: one per method of
// tLockClient. Every function checks its handle (a null handle answers -2,
// -2.0 or 0) and copies texts into caller buffers no further than the
// maxima of skorv.h.
#include "client/apiutil.h"
#include "client/lockclient.h"

using velmorix::tString;
using namespace skorvapi;

namespace {

// The cast is not checked at run time, so the handle must belong to a lock client. It goes through
// tBasicClient because the handle stands for a pointer to that base.
inline tLockClient* Lck(H_Zix h) { return static_cast<tLockClient*>(static_cast<tBasicClient*>(h)); }

// A non-empty text copied, cut to the room the header promises.
void CopyIfAny(char* out, const tString& text, size_t room) {
  // An empty text leaves the caller's buffer as it was, so a caller that wants to recognise "no
  // text" has to clear the buffer before the call.
  if (out && text.Len() > 0) CopyCut(out, text.Str(), room);
}

// A reply was read (the text is the service's, possibly empty).
bool Answered(short rc) { return rc != NO_CONNECTION && rc != COMM_PROGRAM_ERROR && rc != COMM_PARAM_ERROR; }

}  // namespace

// The handle parameter must be called who, since the macros test it by that name before expr runs;
// Lck(who) is therefore never evaluated on a null handle. In LOCK_TEXT the call argument fills the
// local text, and the out argument may use both text and rc. A comma in an argument must stand
// inside parentheses, or the preprocessor would split the argument there.
#define LOCK_CALL(fn, params, expr)                          \
  SKORV_EXPORT short fn params {                             \
    if (!who) return NO_CONNECTION;                          \
    return Guard(#fn, kFail, [&] { return short(expr); });   \
  }

// A call answering a text (`text`), which `out` hands to the caller.
#define LOCK_TEXT(fn, params, call, out)      \
  SKORV_EXPORT short fn params {              \
    if (!who) return NO_CONNECTION;           \
    return Guard(#fn, kFail, [&] {            \
      tString text;                           \
      const short rc = call;                  \
      out;                                    \
      return rc;                              \
    });                                       \
  }

// The number and the error codes share one return value: a null handle gives -2.0, and a failed
// exchange gives its negative code as a double. Callers must test for a negative result before
// using it as a record number or count.
#define LOCK_NUMBER(fn, params, expr)                                        \
  SKORV_EXPORT double fn params {                                            \
    if (!who) return double(NO_CONNECTION);                                  \
    return Guard(#fn, double(kFail), [&] { return double(expr); });          \
  }

// The new client is not connected yet; ZQ_ConnectLockClient has to succeed before other requests
// can be sent. The handle is given back through ZQ_ReleaseLockClient.
SKORV_EXPORT H_Zix ZQ_GetLockClient(short prefPort) {
  return NewClient<tLockClient>("ZQ_GetLockClient", prefPort, "[LOCKAPI] ZQ_GetLockClient %p\n");
}

// The handle is invalid after this call. An exchange still running on the client has to be caught
// here, because the destructor closes the socket quietly and cannot report it.
SKORV_EXPORT short ZQ_ReleaseLockClient(H_Zix who) {
  return ReleaseClient("ZQ_ReleaseLockClient", who, "[LOCKAPI] ZQ_ReleaseLockClient %p\n");
}

// The lock service takes no environment or user, so both are passed as null. Disconnect returns
// nothing, and the parenthesised comma expression below supplies the 0 that the macro converts to
// short.
LOCK_CALL(ZQ_ConnectLockClient, (H_Zix who, char* toServer, short iPort, int iLockType),
          Lck(who)->Connect(toServer, nullptr, nullptr, iPort, iLockType))
LOCK_CALL(ZQ_DisconnectLockClient, (H_Zix who), (Lck(who)->Disconnect(), 0))

SKORV_EXPORT short ZQ_LockClientIsConnected(H_Zix who) {
  // The answer is a yes or no, so a null handle gives 0 here; NO_CONNECTION is non-zero and would
  // read as connected.
  if (!who) return 0;
  return Guard("ZQ_LockClientIsConnected", short(0), [&] { return short(Lck(who)->IsConnected() ? 1 : 0); });
}

// Record numbers cross this interface as double and become 64-bit integers through FromDouble; a
// double holds whole numbers exactly up to 2^53 (9,007,199,254,740,992). The text calls below
// differ in when they write to the caller: CopyIfAny needs a non-empty text, an Answered test
// passes on even an empty text once a reply was read, and rc == 0 asks for success. In
// ZQ_LockClientGetCache the buffer must hold ilen + 1 bytes: ilen 20 gives a room of 21, and a
// negative ilen gives 1.
LOCK_CALL(ZQ_LockClientRLock, (H_Zix who, unsigned owner, int hash, const char* table, double recno, int location),
          Lck(who)->RLock(owner, hash, table, FromDouble(recno), location))
LOCK_CALL(ZQ_LockClientRUnLock, (H_Zix who, unsigned owner, int hash, const char* table, double recno, int location),
          Lck(who)->RUnLock(owner, hash, table, FromDouble(recno), location))

LOCK_TEXT(ZQ_LockClientRMultLock, (H_Zix who, unsigned owner, int hash, const char* table, const char* recnos, char* lockowner,
           int location),
          Lck(who)->RMultLock(owner, hash, table, recnos, text, location),
          CopyIfAny(lockowner, text, SKORV_LOCK_OWNER_TEXT))

LOCK_CALL(ZQ_LockClientFLock, (H_Zix who, unsigned owner, int hash, const char* table, int location),
          Lck(who)->FLock(owner, hash, table, location))
LOCK_CALL(ZQ_LockClientFUnLock, (H_Zix who, unsigned owner, int hash, const char* table, int location),
          Lck(who)->FUnLock(owner, hash, table, location))
LOCK_CALL(ZQ_LockClientVLock, (H_Zix who, unsigned owner, const char* name, const char* env, int location),
          Lck(who)->VLock(owner, name, env, location))
LOCK_CALL(ZQ_LockClientVUnLock, (H_Zix who, unsigned owner, const char* name, const char* env, int location),
          Lck(who)->VUnLock(owner, name, env, location))
LOCK_CALL(ZQ_LockClientISVLock, (H_Zix who, const char* name, const char* env, int location),
          Lck(who)->ISVLock(name, env, location))
LOCK_CALL(ZQ_LockClientSetStruct, (H_Zix who, int hash, const char* name, const char* table_def_str),
          Lck(who)->SetTableStruct(hash, name, table_def_str))

LOCK_TEXT(ZQ_LockClientGetStruct, (H_Zix who, int hash, const char* name, char* table_def_str),
          Lck(who)->GetTableStruct(hash, name, text),
          if (Answered(rc)) CopyCut(table_def_str, text.Str(), SKORV_TABLE_DEF_TEXT))

LOCK_CALL(ZQ_LockClientFreeCacheStruct, (H_Zix who), Lck(who)->FreeTableStruct())
LOCK_NUMBER(ZQ_LockClientNextRecno, (H_Zix who, unsigned owner, int hash, const char* table, int chunk, int location),
            Lck(who)->NextRecno(owner, hash, table, chunk, location))
LOCK_NUMBER(ZQ_LockClientRecCount, (H_Zix who, int hash, const char* table), Lck(who)->RecCount(hash, table))
LOCK_CALL(ZQ_LockClientSetRecCount, (H_Zix who, int hash, const char* table, double rec_count),
          Lck(who)->SetRecCount(hash, table, FromDouble(rec_count)))
LOCK_CALL(ZQ_LockClientSetOpen,
          (H_Zix who, unsigned owner, int hash, const char* table, unsigned char bSetExclusive, int location),
          Lck(who)->SetOpen(owner, hash, table, bSetExclusive, location))

LOCK_TEXT(ZQ_LockClientGetOpen, (H_Zix who, int hash, const char* table, char** strRet),
          Lck(who)->GetOpen(hash, table, text),
          HandOut(text, strRet))

LOCK_CALL(ZQ_LockClientSetCache,
          (H_Zix who, unsigned owner, int hash, const char* table, int iCacheLocation, int location),
          Lck(who)->SetCache(owner, hash, table, iCacheLocation, location))

LOCK_TEXT(ZQ_LockClientGetCache, (H_Zix who, char* notifystr, int ilen),
          Lck(who)->GetCacheNotify(text),
          if (Answered(rc)) CopyCut(notifystr, text.Str(), size_t(ilen < 0 ? 0 : ilen) + 1))

LOCK_CALL(ZQ_LockClientSetClose, (H_Zix who, unsigned owner, int hash, const char* table, int location),
          Lck(who)->SetClose(owner, hash, table, location))
LOCK_CALL(ZQ_LockClientSetOwnerInfo, (H_Zix who, unsigned owner, const char* lockinfo, int location),
          Lck(who)->SetOwnerInfo(owner, lockinfo, location))

LOCK_TEXT(ZQ_LockClientLockOwnerInfo, (H_Zix who, int hash, const char* table, double recno, char* lock_info),
          Lck(who)->LockOwnerInfo(hash, table, FromDouble(recno), text),
          if (rc == 0) CopyCut(lock_info, text.Str(), SKORV_LOCK_OWNER_TEXT))

LOCK_TEXT(ZQ_LockClientInspectLocks, (H_Zix who, double hold_time, unsigned thread_id, char* lock_info),
          Lck(who)->InspectLocks(hold_time, thread_id, text),
          if (rc == 0) CopyCut(lock_info, text.Str(), SKORV_LOCK_REPORT_TEXT))

LOCK_CALL(ZQ_LockClientSetUsersCnt, (H_Zix who, int cnt), Lck(who)->SetLockUsersCount(cnt))

SKORV_EXPORT short ZQ_LockClientGetLocation(H_Zix who, int* iLocation) {
  if (!who) return NO_CONNECTION;
  return Guard("ZQ_LockClientGetLocation", kFail, [&] {
    msint l = 0;
    const short rc = Lck(who)->GetLocation(l);
    // The value is received in a local first, so the caller's variable changes only on success.
    if (rc == 0 && iLocation) *iLocation = l;
    return rc;
  });
}

// SetLocation only reads through the pointer; a null one is answered without sending a request.
// ClearLocation takes the location by value.
LOCK_CALL(ZQ_LockClientSetLocation, (H_Zix who, int* iLocation),
          iLocation ? Lck(who)->SetLocation(*iLocation) : msint16(INVALID_PARAMETERS))
LOCK_CALL(ZQ_LockClientClearLocation, (H_Zix who, int iLocation), Lck(who)->ClearLocation(iLocation))
LOCK_CALL(ZQ_LockClientSetPortOrigin, (H_Zix who, int port), Lck(who)->SetPortOrigin(port))

LOCK_TEXT(ZQ_LockClientLockStats, (H_Zix who, char* lockstats, unsigned char bReset),
          Lck(who)->LockStats(text, bReset),
          if (rc == 0) CopyCut(lockstats, text.Str(), SKORV_LOCK_TEXT))

LOCK_CALL(ZQ_LockClientLoadLocks, (H_Zix who, int iBuffer, const char* Buffer), Lck(who)->LoadLocks(iBuffer, Buffer))
LOCK_CALL(ZQ_LockClientLoadNumbering, (H_Zix who, int iBuffer, const char* Buffer),
          Lck(who)->LoadNumbering(iBuffer, Buffer))

SKORV_EXPORT short ZQ_LockClientSaveLocks(H_Zix who, int* iBuffer, char* Buffer) {
  // On entry *iBuffer is the room in Buffer, on return the size of the saved state. A call with
  // room 0 and a null Buffer can be used to ask for the size.
  if (!who) return NO_CONNECTION;
  if (!iBuffer) return INVALID_PARAMETERS;
  return Guard("ZQ_LockClientSaveLocks", kFail, [&] {
    msint size = *iBuffer;
    const short rc = Lck(who)->SaveLocks(size, Buffer);
    // The size is passed back on overflow too, so the caller can allocate that much and call
    // again. The second call is a new request, so the state may have grown and overflow once more.
    // Other failures leave *iBuffer unchanged.
    if (rc == 0 || rc == BUFFER_OVERFLOW) *iBuffer = size;
    return rc;
  });
}

// The block is allocated by the library with ZQ_Malloc and belongs to the caller on success, who
// must release it with the matching ZQ_Free. On failure neither output is written.
SKORV_EXPORT short ZQ_LockClientSaveNumbering(H_Zix who, int* iTamBuff, char** buffer) {
  if (!who) return NO_CONNECTION;
  return Guard("ZQ_LockClientSaveNumbering", kFail, [&] {
    msint size = 0;
    char* block = nullptr;
    // A local pointer is always passed, so the block comes back here even when the caller gave no
    // place for it and can then be freed below.
    const short rc = Lck(who)->SaveNumbering(size, &block);
    if (rc != 0) return rc;
    // This size leaves out the extra NUL byte that SaveNumbering puts after the data.
    if (iTamBuff) *iTamBuff = size;
    if (buffer) *buffer = block;
    else ZQ_Free(block);
    return rc;
  });
}

// Both forms send the same request. The first cuts the answer to the fixed room of
// SKORV_LOCK_TEXT, while the second hands it out through a char**, so the caller provides no
// buffer.
LOCK_TEXT(ZQ_LockCommand, (H_Zix who, short iCmd, const char* cParm, char* ret),
          Lck(who)->LockCommand(iCmd, cParm, text),
          CopyIfAny(ret, text, SKORV_LOCK_TEXT))

LOCK_TEXT(ZQ_LockCommand2, (H_Zix who, short iCmd, const char* cParm, char** ret),
          Lck(who)->LockCommand(iCmd, cParm, text),
          HandOut(text, ret))
