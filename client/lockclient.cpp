/*
 * Turns each lock-service operation into one request and one reply over the connection inherited
 * from tBasicClient. Connect has to succeed first, since Begin refuses a request without a
 * connection. An operation passes its code and a lambda that writes its fields to Request,
 * TextRequest or NumberRequest; these share Send and differ in how they read the reply.
 * GetLocation and SaveState call Send themselves because their replies are laid out differently.
 * All of them use the one frame, so a reply must be read before the next request is started.
 */
#include "client/lockclient.h"

#include <cstring>

#include "client/lockrequests.h"
#include "client/skorv.h"
#include "lib_base/socket.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

tLockClient::~tLockClient() { CloseSocketQuietly(); }

// Both tests are needed: isconnected can be cleared from another thread while the socket object
// still exists. The result is -1 when there is no usable socket.
int tLockClient::SocketHandle() const { return isconnected && connection ? connection->Handle() : -1; }

// Returns 0, a connection failure, or the service's own refusal code. The environment and user
// arguments are ignored.
msint16 tLockClient::Connect(const char* server, const char*, const char*, msint16 originPort, msint lockType) {
  msint16 rc = OpenSocket(server);
  if (rc) return rc;
  // Written straight into the frame without Begin, which would answer -2 because isconnected is
  // not set yet.
  WriteLockFirstPacket(*commbuffer, originPort, lockType);
  // The service puts its connect challenge before the code.
  if ((rc = SendFirstPacket(0))) return rc;
  msint16 code = 0;
  // A reply without a code leaves it unknown whether the service accepted the client, so the
  // connection is given up instead of being kept as after BadReply.
  if (!ReadLockCode(*commbuffer, code)) return ConnectionFailure(NO_CONNECTION);
  isconnected = code == 0;
  // A refusal closes the socket but still returns the service's code, so the caller learns the
  // reason.
  if (!isconnected) DropSocket();
  return code;
}

// Runs fill only after Begin has succeeded, so the fields land behind the operation code. On 0 the
// reply is in the frame, unread.
template <class Fill>
msint16 tLockClient::Send(msint16 op, Fill&& fill) {
  msint16 rc = Begin(op);
  if (rc) return rc;
  fill(*commbuffer);
  return tBasicClient::Exchange();
}

// The result mixes three sources: a failed Send, -86 for a reply without a code, and otherwise the
// code the service sent.
template <class Fill>
msint16 tLockClient::Request(msint16 op, Fill&& fill) {
  if (msint16 rc = Send(op, fill)) return rc;
  msint16 code = 0;
  if (!ReadLockCode(*commbuffer, code)) return BadReply(GetOperationStr(op));
  return code;
}

// When Send fails, text keeps whatever it held before, so a caller that reuses a string must not
// take it for an answer.
template <class Fill>
msint16 tLockClient::TextRequest(msint16 op, Fill&& fill, tString& text) {
  if (msint16 rc = Send(op, fill)) return rc;
  msint16 code = 0;
  if (!ReadLockCodeAndText(*commbuffer, op, code, text)) return BadReply(GetOperationStr(op));
  return code;
}

// Failures return through the same double as the number: a code of -2 becomes -2.0, while a reply
// of 1501 is returned as 1501.0.
template <class Fill>
msdouble tLockClient::NumberRequest(msint16 op, Fill&& fill) {
  if (msint16 rc = Send(op, fill)) return rc;
  msdouble d = 0;
  if (!ReadLockNumber(*commbuffer, d)) return BadReply(GetOperationStr(op));
  return d;
}

// Locking and unlocking a record write the same fields and differ only in the operation code. Here
// and below, capturing by reference is sound because Send calls the lambda before the method
// returns.
msint16 tLockClient::RLock(msuint owner, msint hash, const char* table, msrecno recno, msint location) {
  return Request(OP_LOCK, [&](tCommBuffer& b) { WriteLockRecord(b, owner, hash, table, recno, location); });
}

msint16 tLockClient::RUnLock(msuint owner, msint hash, const char* table, msrecno recno, msint location) {
  return Request(OP_UNLOCK, [&](tCommBuffer& b) { WriteLockRecord(b, owner, hash, table, recno, location); });
}

msint16 tLockClient::RMultLock(msuint owner, msint hash, const char* table, const char* recnos, tString& holder,
                               msint location) {
  return TextRequest(
      OP_MULTLOCK, [&](tCommBuffer& b) { WriteLockRecords(b, owner, hash, table, recnos, location); }, holder);
}

msint16 tLockClient::FLock(msuint owner, msint hash, const char* table, msint location) {
  return Request(OP_FLOCK, [&](tCommBuffer& b) { WriteLockTable(b, owner, hash, table, location); });
}

msint16 tLockClient::FUnLock(msuint owner, msint hash, const char* table, msint location) {
  return Request(OP_FUNLOCK, [&](tCommBuffer& b) { WriteLockTable(b, owner, hash, table, location); });
}

msint16 tLockClient::VLock(msuint owner, const char* name, const char* env, msint location) {
  return Request(OP_VLOCK, [&](tCommBuffer& b) { WriteLockName(b, owner, name, env, location); });
}

msint16 tLockClient::ISVLock(const char* name, const char* env, msint location) {
  return Request(OP_ISVLOCK, [&](tCommBuffer& b) { WriteLockNameQuery(b, name, env, location); });
}

msint16 tLockClient::VUnLock(msuint owner, const char* name, const char* env, msint location) {
  return Request(OP_VUNLOCK, [&](tCommBuffer& b) { WriteLockName(b, owner, name, env, location); });
}

msint16 tLockClient::GetTableStruct(msint hash, const char* name, tString& definition) {
  // Cleared first because TextRequest leaves the string alone when the exchange fails; an old
  // definition could otherwise pass for the new one.
  definition = "";
  return TextRequest(OP_LCKGETSTRUCT, [&](tCommBuffer& b) { WriteLockTableName(b, hash, name); }, definition);
}

msint16 tLockClient::SetTableStruct(msint hash, const char* name, const char* definition) {
  return Request(OP_LCKSETSTRUCT, [&](tCommBuffer& b) { WriteLockStruct(b, hash, name, definition); });
}

msint16 tLockClient::FreeTableStruct() {
  return Request(OP_LCKFREETABLESTRUCT, [](tCommBuffer&) {});
}

msdouble tLockClient::NextRecno(msuint owner, msint hash, const char* table, msint chunk, msint location) {
  return NumberRequest(OP_NEXTRECNO,
                       [&](tCommBuffer& b) { WriteLockNextRecno(b, owner, hash, table, chunk, location); });
}

msdouble tLockClient::RecCount(msint hash, const char* table) {
  return NumberRequest(OP_GETLASTREC, [&](tCommBuffer& b) { WriteLockTableName(b, hash, table); });
}

msint16 tLockClient::SetRecCount(msint hash, const char* table, msrecno count) {
  return Request(OP_SETRECCOUNT, [&](tCommBuffer& b) { WriteLockRecCount(b, hash, table, count); });
}

msint16 tLockClient::SetOpen(msuint owner, msint hash, const char* table, unsigned char exclusive, msint location) {
  return Request(OP_SETOPEN, [&](tCommBuffer& b) { WriteLockOpen(b, owner, hash, table, exclusive, location); });
}

msint16 tLockClient::GetOpen(msint hash, const char* table, tString& openBy) {
  return TextRequest(OP_GETOPEN, [&](tCommBuffer& b) { WriteLockTableName(b, hash, table); }, openBy);
}

msint16 tLockClient::SetCache(msuint owner, msint hash, const char* table, msint cacheLocation, msint location) {
  return Request(OP_SETCACHELOC,
                 [&](tCommBuffer& b) { WriteLockCache(b, owner, hash, table, cacheLocation, location); });
}

msint16 tLockClient::GetCacheNotify(tString& notice) {
  // Cleared for the same reason as in GetTableStruct: after a failed exchange no earlier notice
  // may remain.
  notice = "";
  return TextRequest(OP_GETNOTIFY, [](tCommBuffer&) {}, notice);
}

msint16 tLockClient::SetClose(msuint owner, msint hash, const char* table, msint location) {
  return Request(OP_SETCLOSE, [&](tCommBuffer& b) { WriteLockTable(b, owner, hash, table, location); });
}

msint16 tLockClient::SetOwnerInfo(msuint owner, const char* text, msint location) {
  return Request(OP_SETOWNERINFO, [&](tCommBuffer& b) { WriteLockOwnerText(b, owner, text, location); });
}

msint16 tLockClient::LockOwnerInfo(msint hash, const char* table, msrecno recno, tString& info) {
  return TextRequest(OP_LOCKINFO, [&](tCommBuffer& b) { WriteLockHolderQuery(b, hash, table, recno); }, info);
}

msint16 tLockClient::InspectLocks(msdouble holdTime, msuint threadId, tString& report) {
  return TextRequest(OP_INSPECTLOCKS, [&](tCommBuffer& b) { WriteLockInspect(b, holdTime, threadId); }, report);
}

msint16 tLockClient::SetLockUsersCount(msint count) {
  return Request(OP_SETUSERCNT, [&](tCommBuffer& b) { WriteLockValue(b, count); });
}

// Cannot use Request, because the reply carries the location besides the code.
msint16 tLockClient::GetLocation(msint& location) {
  if (msint16 rc = Send(OP_GETLOCATION, [](tCommBuffer&) {})) return rc;
  msint16 code = 0;
  if (!ReadLockLocation(*commbuffer, code, location)) return BadReply("OP_GETLOCATION");
  return code;
}

msint16 tLockClient::SetLocation(msint location) {
  return Request(OP_SETLOCATION, [&](tCommBuffer& b) { WriteLockValue(b, location); });
}

msint16 tLockClient::ClearLocation(msint location) {
  return Request(OP_CLEARLOCATION, [&](tCommBuffer& b) { WriteLockValue(b, location); });
}

msint16 tLockClient::SetPortOrigin(msint port) {
  return Request(OP_SETPORTORIG, [&](tCommBuffer& b) { WriteLockValue(b, port); });
}

msint16 tLockClient::LockStats(tString& stats, unsigned char reset) {
  return TextRequest(OP_LOCKSTATS, [&](tCommBuffer& b) { WriteLockStatsReset(b, reset); }, stats);
}

msint16 tLockClient::LockCommand(msint16 command, const char* parameter, tString& answer) {
  return TextRequest(OP_LOCKCOMMAND, [&](tCommBuffer& b) { WriteLockCommand(b, command, parameter); }, answer);
}

msint16 tLockClient::LoadState(msint16 op, msint size, const char* buffer) {
  // Checked before Begin, so nothing is sent for bad arguments. A size of 0 with a null buffer is
  // accepted and sends an empty state.
  if (size < 0 || (size > 0 && !buffer)) return INVALID_PARAMETERS;
  return Request(op, [&](tCommBuffer& b) { WriteLockState(b, buffer, size); });
}

msint16 tLockClient::LoadLocks(msint size, const char* buffer) { return LoadState(OP_LOADLOCKS, size, buffer); }

msint16 tLockClient::LoadNumbering(msint size, const char* buffer) {
  return LoadState(OP_LOADNUMBERING, size, buffer);
}

// Reads just the code and the length. On 0 the n bytes of state are still waiting in the frame,
// and the caller must take them from there before any other request resets it.
msint16 tLockClient::SaveState(msint16 op, msint& n) {
  if (msint16 rc = Send(op, [](tCommBuffer&) {})) return rc;
  msint16 code = 0;
  n = 0;
  if (!ReadLockStateLength(*commbuffer, code, n)) return BadReply(GetOperationStr(op));
  return code;
}

msint16 tLockClient::SaveLocks(msint& size, char* buffer) {
  msint n = 0;
  if (msint16 rc = SaveState(OP_SAVELOCKS, n)) return rc;
  // The room has to be saved before size is overwritten with the length of the state. With room
  // 100 and a state of 250 bytes, size becomes 250 and the result is BUFFER_OVERFLOW.
  const msint room = size;
  size = n;
  // The reply is left unread; the next request resets the frame.
  if (room < n || (n > 0 && !buffer)) return BUFFER_OVERFLOW;
  // A room exactly equal to n is enough, as no NUL is added here.
  if (n > 0) commbuffer->ReadBuffer(buffer, n);
  return 0;
}

// Unlike SaveLocks, allocates the memory itself, so the caller needs no size in advance.
msint16 tLockClient::SaveNumbering(msint& size, char** block) {
  msint n = 0;
  if (msint16 rc = SaveState(OP_SAVENUMBERING, n)) return rc;
  // The extra byte holds a NUL and also makes an empty state a valid one-byte block. The
  // conversion to size_t comes before the addition so that the largest msint does not overflow.
  char* p = static_cast<char*>(ZQ_Malloc(size_t(n) + 1));
  // Running out of memory is reported with the same code as a buffer that is too small; size and
  // block stay unset.
  if (!p) return BUFFER_OVERFLOW;
  memset(p, 0, size_t(n) + 1);
  if (n > 0) commbuffer->ReadBuffer(p, n);
  size = n;
  // Ownership passes to the caller here; without a place to store the pointer, the block is freed
  // so that it does not leak.
  if (block)
    *block = p;
  else
    ZQ_Free(p);
  return 0;
}
