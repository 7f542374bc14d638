/*
 * Turns lock-engine calls into one request and one reply on a shared connection. A public method
 * picks an operation code, a lambda that writes the arguments and a reader for the reply, and
 * gives all three to Call, which runs the exchange under the client lock. The reader folds
 * transport errors and server codes into one number, which the method then maps to a boolean, a
 * record number or a code. Record and table unlocks pass through Release, which can send a request
 * twice; whole lock and numbering states travel through SaveState and LoadState.
 */
#include "lib_velmorix/lock/lockproxy.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "client/lockrequests.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {

// Keeps a null pointer out of the %s of the log lines, where it would be undefined behaviour.
const char* TableText(const char* t) { return t ? t : "#NULL"; }

// Replies are read by lockrequests.h; one that ends before its fields reads
// as a transport failure.
msint16 ReplyCode(msint16 rc, tCommBuffer& b) {
  msint16 code = 0;
  // A transport error goes first, since there is then no reply to read. With rc 0 the server's own
  // code becomes the result, so a caller cannot tell whether a value was sent by the server or
  // made on this side.
  if (rc != 0) return rc;
  return ReadLockCode(b, code) ? code : msint16(COMM_PROGRAM_ERROR);
}

// The op given here has to be the one the request was sent with, because the reader gets it along
// with the buffer.
msint16 ReplyCodeAndText(msint16 rc, tCommBuffer& b, msint16 op, tString& text) {
  msint16 code = 0;
  if (rc != 0) return rc;
  return ReadLockCodeAndText(b, op, code, text) ? code : msint16(COMM_PROGRAM_ERROR);
}

msrecno ReplyNumber(msint16 rc, tCommBuffer& b) {
  // The number travels as a double, which holds whole numbers exactly up to 2^53
  // (9007199254740992); the cast drops any fraction. Error codes come back through the same return
  // value, so a caller has to tell them from record numbers by value.
  msdouble d = 0;
  if (rc != 0) return rc;
  return ReadLockNumber(b, d) ? msrecno(d) : msrecno(COMM_PROGRAM_ERROR);
}

}  // namespace

// Defined in the source file, so it can be instantiated only from here. What read returns has to
// convert to R, the type of none.
template <class R, class Fill, class Read>
R tRecordLockClient::Call(msint16 op, R none, Fill fill, Read read) {
  if (!lock_client_conn || !lock_client_conn->GetInternalHandle(wait_secs)) return none;
  ZIXWAIT(LockClientLock());
  // The handle is read again under the lock: the connection seen during the wait may be gone by
  // now, and then none is answered just as if it had not come back.
  tLockWire* wire = lock_client_conn->Handle();
  if (!wire) return none;
  fill(wire->Begin(op));
  const msint16 rc = wire->Exchange();
  // The reply is read before the lock falls, because the buffer belongs to the shared connection
  // and the next call will use it. So read has to copy out what the caller needs.
  return read(rc, wire->Buffer());
}

void tRecordLockClient::Verbose(const char* format, ...) {
  if (!bVerbose) return;
  // A message longer than 10239 characters is cut; vsnprintf still ends it with a zero.
  char msg[10240];
  va_list ap;
  va_start(ap, format);
  // The translated text is the format itself, so a translation has to keep the same conversions in
  // the same order.
  vsnprintf(msg, sizeof msg, msTr(format), ap);
  va_end(ap);
  msprintf("[tRecordLockClient][%s|%s] %s", GetCurrentConnTypeStr(), GetCurrentStatusStr(), msg);
}

// An answer code for calls whose reply is a code only.
#define CODE_READ ReplyCode

msboolean tRecordLockClient::RLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) {
  // Only 0 counts as success. A refusal by the server, a broken exchange and a missing connection
  // all come back as false, and just the verbose line below tells them apart.
  const msint16 rc = Call<msint16>(OP_LOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockRecord(b, msuint(owner), hash, table, recno, location);
  }, CODE_READ);
  Verbose("ZQ_LockClientRLock(Owner %u Table %s Recno %lld Location %d) Ret %d(%s)\n", unsigned(owner),
          TableText(table), static_cast<long long>(recno), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::RMultLock(mshandleT owner, msint hash, mscpchar table, mscpchar recnos,
                                       tString& sLockOwner, msint location) {
  // The record list goes out as the caller's own text, and splitting it is left to the server.
  // sLockOwner is filled from the reply; without a connection it stays as the caller passed it.
  const msint16 rc = Call<msint16>(OP_MULTLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockRecords(b, msuint(owner), hash, table, recnos, location);
  }, [&](msint16 rc, tCommBuffer& b) { return ReplyCodeAndText(rc, b, OP_MULTLOCK, sLockOwner); });
  Verbose("ZQ_LockClientRMultLock(Owner %u Table %s Recno(s) %s Owner %s Location %d) Ret %d(%s)\n", unsigned(owner),
          TableText(table), recnos ? recnos : "", sLockOwner.Str(), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

template <class Fill>
msint16 tRecordLockClient::Release(msint16 op, Fill fill) {
  // fill runs once per sending, so it must write the same bytes both times and must not use up
  // what it captures. NO_CONNECTION leads to no second try: Call answers it when nothing was sent.
  msint16 rc = Call<msint16>(op, NO_CONNECTION, fill, CODE_READ);
  // The exchange broke (the master died under it): the release goes again to
  // the server that took over once the connection is back. Done twice, it
  // answers as done; lost, it would leave the lock held there.
  if (rc == COMM_PROGRAM_ERROR) {
    Verbose("Release %s lost with the connection: sent again\n", GetOperationStr(op));
    // The second Call waits for the connection anew, and its result stands even if it is the same
    // error again.
    rc = Call<msint16>(op, NO_CONNECTION, fill, CODE_READ);
  }
  return rc;
}

msboolean tRecordLockClient::RUnLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) {
  const msint16 rc = Release(OP_UNLOCK, [&](tCommBuffer& b) {
    WriteLockRecord(b, msuint(owner), hash, table, recno, location);
  });
  Verbose("ZQ_LockClientRUnLock(Owner %u Table %s Recno %lld Location %d) Ret %d(%s)\n", unsigned(owner),
          TableText(table), static_cast<long long>(recno), int(location), int(rc), GetZixErrorStr(rc));
  // NO_RECORD_FOUND counts as unlocked: the lock is gone, as the caller wanted, and a release that
  // was sent twice can get this answer the second time.
  return rc == 0 || rc == NO_RECORD_FOUND;
}

msboolean tRecordLockClient::FLock(mshandleT owner, msint hash, mscpchar table, msint location) {
  const msint16 rc = Call<msint16>(OP_FLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockTable(b, msuint(owner), hash, table, location);
  }, CODE_READ);
  Verbose("ZQ_LockClientFLock(Owner %u Table %s Location %d) Ret %d(%s)\n", unsigned(owner), TableText(table),
          int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::FUnLock(mshandleT owner, msint hash, mscpchar table, msint location) {
  const msint16 rc = Release(OP_FUNLOCK, [&](tCommBuffer& b) {
    WriteLockTable(b, msuint(owner), hash, table, location);
  });
  Verbose("ZQ_LockClientFUnLock(Owner %u Table %s Location %d) Ret %d(%s)\n", unsigned(owner), TableText(table),
          int(location), int(rc), GetZixErrorStr(rc));
  // Stricter than RUnLock: no other code is taken as success here.
  return rc == 0;
}

mshandleT tRecordLockClient::LockOwnerInfo(msint hash, mscpchar table, msrecno recno, tString& info) {
  // The lambda has its own rc, the transport result, which hides the outer one; the outer rc is
  // still being initialised while the lambda runs.
  const msint16 rc = Call<msint16>(OP_LOCKINFO, 0, [&](tCommBuffer& b) {
    WriteLockHolderQuery(b, hash, table, recno);
  }, [&](msint16 rc, tCommBuffer& b) { return ReplyCodeAndText(rc, b, OP_LOCKINFO, info); });
  Verbose("ZQ_LockClientLockOwnerInfo(Table %s Recno %lld) Ret %u (%s)\n", TableText(table),
          static_cast<long long>(recno), unsigned(rc), info.Str());
  // The holder's own handle stays on the master: any non-zero value names "held".
  return rc == 0 ? mshandleT(1) : mshandleT(0);
}

void tRecordLockClient::InspectLocks(tString& ret, msdouble hold_time, mshandleT owner) {
  // Both filters, hold time and owner, are applied by the server. The method returns nothing, so
  // rc goes to the log only and the caller has just the text in ret.
  const msint16 rc =
      Call<msint16>(OP_INSPECTLOCKS, 0, [&](tCommBuffer& b) { WriteLockInspect(b, hold_time, msuint(owner)); },
                    [&](msint16 rc, tCommBuffer& b) { return ReplyCodeAndText(rc, b, OP_INSPECTLOCKS, ret); });
  Verbose("ZQ_LockClientInspectLocks(Hold time %f Thread Id %lu) Ret %u (%s)\n", double(hold_time),
          static_cast<unsigned long>(owner), unsigned(rc), ret.Str());
}

void tRecordLockClient::GetLockInfoStr(tString&) {
  msprintf("[tRecordLockClient][WARN][%s|%s] %s", GetCurrentConnTypeStr(), GetCurrentStatusStr(),
           msTr("tRecordLockClient::GetLockInfoStr not implemented\n"));
}

void tRecordLockClient::ClearLocation(msint location) {
  // The answer is read but dropped, so a caller cannot learn whether the location was cleared.
  Call<msint16>(OP_CLEARLOCATION, 0, [&](tCommBuffer& b) { WriteLockValue(b, location); }, CODE_READ);
}

msrecno tRecordLockClient::GetNextRecno(mshandleT owner, msint hash, mscpchar table, msint chunk, msint location) {
  // Three kinds of value come back in one number: -1 without a connection, an error code when the
  // exchange or the reading fails, otherwise what the server sent. Unlike an unlock, the request
  // is not repeated after a broken exchange, as the server may already have drawn a number for it.
  const msrecno r = Call<msrecno>(OP_NEXTRECNO, -1, [&](tCommBuffer& b) {
    WriteLockNextRecno(b, msuint(owner), hash, table, chunk, location);
  }, ReplyNumber);
  Verbose("ZQ_LockClientNextRecno(Owner %u Table %s Chunk %d) Ret %lld\n", unsigned(owner), TableText(table),
          int(chunk), static_cast<long long>(r));
  return r;
}

void tRecordLockClient::SetRecCount(msint hash, mscpchar table, msrecno rec_count) {
  Call<msint16>(OP_SETRECCOUNT, 0, [&](tCommBuffer& b) { WriteLockRecCount(b, hash, table, rec_count); },
                CODE_READ);
  Verbose("ZQ_LockClientSetRecCount( Table %s RecCount %lld )\n", TableText(table), static_cast<long long>(rec_count));
}

msrecno tRecordLockClient::RecCount(msint hash, mscpchar table) {
  const msrecno r =
      Call<msrecno>(OP_GETLASTREC, -1, [&](tCommBuffer& b) { WriteLockTableName(b, hash, table); }, ReplyNumber);
  Verbose("ZQ_LockClientRecCount( Table %s ) Ret %lld\n", TableText(table), static_cast<long long>(r));
  return r;
}

msboolean tRecordLockClient::SetOpen(mshandleT owner, msint hash, mscpchar table, msboolean bExclusive,
                                     msint location) {
  const msint16 rc = Call<msint16>(OP_SETOPEN, NO_CONNECTION, [&](tCommBuffer& b) {
    // The flag is sent as a plain 1 or 0, so any non-zero bExclusive means the same to the server.
    WriteLockOpen(b, msuint(owner), hash, table, bExclusive ? 1 : 0, location);
  }, CODE_READ);
  Verbose("ZQ_LockClientSetOpen( Owner %u Table %s Exclusive %d Location %d) Ret %d (%s)\n", unsigned(owner),
          TableText(table), int(bExclusive), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::GetOpen(msint hash, mscpchar table, tString& sReturn) {
  const msint16 rc = Call<msint16>(OP_GETOPEN, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockTableName(b, hash, table);
  }, [&](msint16 rc, tCommBuffer& b) { return ReplyCodeAndText(rc, b, OP_GETOPEN, sReturn); });
  Verbose("ZQ_LockClientGetOpen( Table %s ) Ret %d (%s)\n", TableText(table), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::SetCacheNotify(mshandleT owner, msint hash, mscpchar table, msint iCacheLocation,
                                            msint location) {
  const msint16 rc = Call<msint16>(OP_SETCACHELOC, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockCache(b, msuint(owner), hash, table, iCacheLocation, location);
  }, CODE_READ);
  Verbose("ZQ_LockClientSetCache( Owner %u Table %s CacheLocation %d Location %d) Ret %d (%s)\n", unsigned(owner),
          TableText(table), int(iCacheLocation), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msint16 tRecordLockClient::GetCacheNotifyCmd(tString& sNotify, msint) {
  // Hands back the code itself and not a boolean, with LOCKCLIENT_FAILED when there is no
  // connection. The request has no arguments: the location parameter is not sent.
  const msint16 rc = Call<msint16>(OP_GETNOTIFY, LOCKCLIENT_FAILED, [](tCommBuffer&) {},
                                   [&](msint16 rc, tCommBuffer& b) {
                                     return ReplyCodeAndText(rc, b, OP_GETNOTIFY, sNotify);
                                   });
  Verbose("ZQ_LockClientGetCache() Ret %d (%s) Cmd %s\n", int(rc), GetZixErrorStr(rc), sNotify.Str());
  return rc;
}

msboolean tRecordLockClient::SetClose(mshandleT owner, msint hash, mscpchar table, msint location) {
  const msint16 rc = Call<msint16>(OP_SETCLOSE, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockTable(b, msuint(owner), hash, table, location);
  }, CODE_READ);
  Verbose("ZQ_LockClientSetClose( Owner %u Table %s Location %d) Ret %d (%s)\n", unsigned(owner), TableText(table),
          int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

void tRecordLockClient::SetOwnerInfo(mshandleT owner, mscpchar lockinfo, msint location) {
  Call<msint16>(OP_SETOWNERINFO, 0, [&](tCommBuffer& b) { WriteLockOwnerText(b, msuint(owner), lockinfo, location); },
                CODE_READ);
}

msint16 tRecordLockClient::LockCommand(msint16 iCmd, mscpchar cParm, tString& ret, msint) {
  // The reply lands in a local string first, so an answer without text, or a call that fails
  // before its text is read, leaves the caller's ret as it was.
  tString text;
  const msint16 rc = Call<msint16>(OP_LOCKCOMMAND, LOCKCLIENT_FAILED, [&](tCommBuffer& b) {
    WriteLockCommand(b, iCmd, cParm);
  }, [&](msint16 rc, tCommBuffer& b) { return ReplyCodeAndText(rc, b, OP_LOCKCOMMAND, text); });
  if (!text.IsEmptyString()) ret = text;
  return rc;
}

void tRecordLockClient::SetLockUsersCount(msint iCnt) {
  Call<msint16>(OP_SETUSERCNT, 0, [&](tCommBuffer& b) { WriteLockValue(b, iCnt); }, CODE_READ);
}

void tRecordLockClient::SetPortOrigin(msint iPort) {
  Call<msint16>(OP_SETPORTORIG, 0, [&](tCommBuffer& b) { WriteLockValue(b, iPort); }, CODE_READ);
}

msboolean tRecordLockClient::VirtualLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env,
                                         tString&) {
  // The last parameter has no name because the reply is read as a code only: the caller's string
  // is neither sent nor filled.
  return Call<msint16>(OP_VLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockName(b, msuint(owner), lck_name, lck_env, location);
  }, CODE_READ) == 0;
}

msboolean tRecordLockClient::IsVirtualLock(mscpchar lck_name, msint location, mscpchar lck_env, tString&) {
  return Call<msint16>(OP_ISVLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockNameQuery(b, lck_name, lck_env, location);
  }, CODE_READ) == 0;
}

msboolean tRecordLockClient::VirtualUnLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env) {
  // Goes through Call and not Release, so a broken exchange is reported as false and the request
  // is not sent again.
  return Call<msint16>(OP_VUNLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockName(b, msuint(owner), lck_name, lck_env, location);
  }, CODE_READ) == 0;
}

msboolean tRecordLockClient::SetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) {
  return Call<msint16>(OP_LCKSETSTRUCT, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockStruct(b, hash, tablename, table_def_str);
  }, CODE_READ) == 0;
}

msboolean tRecordLockClient::GetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) {
  // The reply is taken whole into a string of its own; the caller's buffer is touched only after a
  // code of 0.
  tString text;
  const msint16 rc = Call<msint16>(OP_LCKGETSTRUCT, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockTableName(b, hash, tablename);
  }, [&](msint16 rc, tCommBuffer& b) { return ReplyCodeAndText(rc, b, OP_LCKGETSTRUCT, text); });
  if (rc == 0 && table_def_str) {
    // The caller's buffer holds kTableStructBufferSize bytes.
    const size_t n = std::min(size_t(text.Len()), size_t(kTableStructBufferSize) - 1);
    memcpy(table_def_str, text.Str(), n);
    table_def_str[n] = 0;
  }
  return rc == 0;
}

msboolean tRecordLockClient::FreeTableStruct() {
  return Call<msint16>(OP_LCKFREETABLESTRUCT, NO_CONNECTION, [](tCommBuffer&) {}, CODE_READ) == 0;
}

msboolean tRecordLockClient::IsConnected() {
  // The thread's state, read without the client lock: a master asks this
  // before every repeat to its mirror and must not wait on a reconnect.
  return lock_client_conn && lock_client_conn->GetStatus() == eLockStatusOk;
}

void tRecordLockClient::LockStats(tString& sStatus, msboolean bReset) {
  // Cleared before the call, so that without a connection the caller gets an empty report and not
  // the text of an earlier one.
  sStatus = "";
  Call<msint16>(OP_LOCKSTATS, 0, [&](tCommBuffer& b) { WriteLockStatsReset(b, bReset ? 1 : 0); },
                [&](msint16 rc, tCommBuffer& b) { return ReplyCodeAndText(rc, b, OP_LOCKSTATS, sStatus); });
}

void tRecordLockClient::SaveLocks(TMemoryStream& m) { SaveState(OP_SAVELOCKS, m); }

void tRecordLockClient::LoadLocks(TMemoryStream& m) { LoadState(OP_LOADLOCKS, m); }

bool tRecordLockClient::TryLoadLocks(TMemoryStream& m) { return LoadState(OP_LOADLOCKS, m) == 0; }

void tRecordLockClient::SaveNumberStream(TMemoryStream& m) {
  SaveState(OP_SAVENUMBERING, m);
  Verbose("ZQ_LockClientSaveNumbering() Size %u\n", unsigned(m.DataSize()));
}

bool tRecordLockClient::LoadNumberStream(TMemoryStream& m) { return LoadState(OP_LOADNUMBERING, m) == 0; }

void tRecordLockClient::SaveState(msint16 op, TMemoryStream& m) {
  // Emptied before anything can fail. The result of Call is dropped, so an empty stream is the
  // only sign of failure a caller gets.
  m.Clear();
  Call<int>(op, 0, [](tCommBuffer&) {}, [&](msint16 rc, tCommBuffer& b) {
    msint16 code = 0;
    msint size = 0;
    // Only a stream that arrived whole is handed on.
    if (rc != 0 || !ReadLockStateLength(b, code, size) || code != 0) return 0;
    // The stream is sized first and its buffer asked for afterwards, because growing it may move
    // the buffer.
    m.DataSize(msuint(size));
    b.ReadBuffer(static_cast<char*>(m.DataBuffer()), size);
    // Back to the start, so that the caller reads the state from its first byte.
    m.Position(0);
    return 0;
  });
}

msint16 tRecordLockClient::LoadState(msint16 op, TMemoryStream& m) {
  // Sends all DataSize() bytes from the start of the buffer, whatever the stream's current
  // position. The stream itself is only read, so the caller can use it again after a failure.
  return Call<msint16>(op, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteLockState(b, static_cast<const char*>(m.DataBuffer()), msint(m.DataSize()));
  }, CODE_READ);
}
