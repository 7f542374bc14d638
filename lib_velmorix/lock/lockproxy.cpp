#include "lib_velmorix/lock/lockproxy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {

void WriteTable(tCommBuffer& b, msint owner, msint hash, const char* table) {
  b.WriteInt(owner);
  b.WriteInt(hash);
  b.WriteString(table ? table : "");
}

const char* TableText(const char* t) { return t ? t : "#NULL"; }

// The reply's int16 code; a reply cut short reads as a transport failure.
msint16 ReplyCode(tCommBuffer& b) {
  msint16 code = 0;
  b.ReadInt16(code);
  return b.ReadFailed() ? msint16(COMM_PROGRAM_ERROR) : code;
}

}  // namespace

template <class R, class Fill, class Read>
R tRecordLockClient::Call(msint16 op, R none, Fill fill, Read read) {
  if (!lock_client_conn || !lock_client_conn->GetInternalHandle()) return none;
  ZIXWAIT(LockClientLock());
  tLockWire* wire = lock_client_conn->Handle();
  if (!wire) return none;
  fill(wire->Begin(op));
  const msint16 rc = wire->Exchange();
  return read(rc, wire->Buffer());
}

void tRecordLockClient::Verbose(const char* format, ...) {
  if (!bVerbose) return;
  char msg[10240];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, msTr(format), ap);
  va_end(ap);
  msprintf("[tRecordLockClient][%s|%s] %s", GetCurrentConnTypeStr(), GetCurrentStatusStr(), msg);
}

// An answer code for calls whose reply is a code only.
#define CODE_READ [](msint16 rc, tCommBuffer& b) -> msint16 { return rc != 0 ? rc : ReplyCode(b); }

msboolean tRecordLockClient::RLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) {
  const msint16 rc = Call<msint16>(OP_LOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteDouble(msdouble(recno));
    b.WriteInt(location);
  }, CODE_READ);
  Verbose("ZQ_LockClientRLock(Owner %u Table %s Recno %lld Location %d) Ret %d(%s)\n", unsigned(owner),
          TableText(table), static_cast<long long>(recno), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::RMultLock(mshandleT owner, msint hash, mscpchar table, mscpchar recnos,
                                       tString& sLockOwner, msint location) {
  const msint16 rc = Call<msint16>(OP_MULTLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteString(recnos ? recnos : "");
    b.WriteInt(location);
  }, [&](msint16 rc, tCommBuffer& b) -> msint16 {
    if (rc != 0) return rc;
    const msint16 code = ReplyCode(b);
    if (b.Available()) {
      tString holder;
      b.ReadString(holder);
      sLockOwner = holder;
    }
    return code;
  });
  Verbose("ZQ_LockClientRMultLock(Owner %u Table %s Recno(s) %s Owner %s Location %d) Ret %d(%s)\n", unsigned(owner),
          TableText(table), recnos ? recnos : "", sLockOwner.Str(), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::RUnLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) {
  const msint16 rc = Call<msint16>(OP_UNLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteDouble(msdouble(recno));
    b.WriteInt(location);
  }, CODE_READ);
  Verbose("ZQ_LockClientRUnLock(Owner %u Table %s Recno %lld Location %d) Ret %d(%s)\n", unsigned(owner),
          TableText(table), static_cast<long long>(recno), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0 || rc == NO_RECORD_FOUND;
}

msboolean tRecordLockClient::FLock(mshandleT owner, msint hash, mscpchar table, msint location) {
  const msint16 rc = Call<msint16>(OP_FLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteInt(location);
  }, CODE_READ);
  Verbose("ZQ_LockClientFLock(Owner %u Table %s Location %d) Ret %d(%s)\n", unsigned(owner), TableText(table),
          int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::FUnLock(mshandleT owner, msint hash, mscpchar table, msint location) {
  const msint16 rc = Call<msint16>(OP_FUNLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteInt(location);
  }, CODE_READ);
  Verbose("ZQ_LockClientFUnLock(Owner %u Table %s Location %d) Ret %d(%s)\n", unsigned(owner), TableText(table),
          int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

mshandleT tRecordLockClient::LockOwnerInfo(msint hash, mscpchar table, msrecno recno, tString& info) {
  const msint16 rc = Call<msint16>(OP_LOCKINFO, 0, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(table ? table : "");
    b.WriteDouble(msdouble(recno));
  }, [&](msint16 rc, tCommBuffer& b) -> msint16 {
    if (rc != 0) return rc;
    const msint16 code = ReplyCode(b);
    if (code == 0) b.ReadString(info);
    return code;
  });
  Verbose("ZQ_LockClientLockOwnerInfo(Table %s Recno %lld) Ret %u (%s)\n", TableText(table),
          static_cast<long long>(recno), unsigned(rc), info.Str());
  // The holder's own handle stays on the master: any non-zero value names "held".
  return rc == 0 ? mshandleT(1) : mshandleT(0);
}

void tRecordLockClient::InspectLocks(tString& ret, msdouble hold_time, mshandleT owner) {
  Call<int>(OP_INSPECTLOCKS, 0, [&](tCommBuffer& b) {
    b.WriteDouble(hold_time);
    b.WriteUInt(msuint(owner));
  }, [&](msint16 rc, tCommBuffer& b) {
    if (rc == 0) {
      ReplyCode(b);
      if (b.Available()) b.ReadString(ret);
    }
    return 0;
  });
}

void tRecordLockClient::GetLockInfoStr(tString&) {
  msprintf("[tRecordLockClient][WARN][%s|%s] %s", GetCurrentConnTypeStr(), GetCurrentStatusStr(),
           msTr("tRecordLockClient::GetLockInfoStr not implemented\n"));
}

void tRecordLockClient::ClearLocation(msint location) {
  Call<int>(OP_CLEARLOCATION, 0, [&](tCommBuffer& b) { b.WriteInt(location); },
            [](msint16, tCommBuffer&) { return 0; });
}

msrecno tRecordLockClient::GetNextRecno(mshandleT owner, msint hash, mscpchar table, msint chunk, msint location) {
  const msrecno r = Call<msrecno>(OP_NEXTRECNO, -1, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteInt(chunk);
    b.WriteInt(location);
  }, [](msint16 rc, tCommBuffer& b) -> msrecno {
    if (rc != 0) return rc;
    msdouble d = 0;
    b.ReadDouble(d);
    return b.ReadFailed() ? msrecno(COMM_PROGRAM_ERROR) : msrecno(d);
  });
  Verbose("ZQ_LockClientNextRecno(Owner %u Table %s Chunk %d) Ret %lld\n", unsigned(owner), TableText(table),
          int(chunk), static_cast<long long>(r));
  return r;
}

void tRecordLockClient::SetRecCount(msint hash, mscpchar table, msrecno rec_count) {
  Call<int>(OP_SETRECCOUNT, 0, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(table ? table : "");
    b.WriteDouble(msdouble(rec_count));
  }, [](msint16, tCommBuffer&) { return 0; });
  Verbose("ZQ_LockClientSetRecCount( Table %s RecCount %lld )\n", TableText(table), static_cast<long long>(rec_count));
}

msrecno tRecordLockClient::RecCount(msint hash, mscpchar table) {
  const msrecno r = Call<msrecno>(OP_GETLASTREC, -1, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(table ? table : "");
  }, [](msint16 rc, tCommBuffer& b) -> msrecno {
    if (rc != 0) return rc;
    msdouble d = 0;
    b.ReadDouble(d);
    return b.ReadFailed() ? msrecno(COMM_PROGRAM_ERROR) : msrecno(d);
  });
  Verbose("ZQ_LockClientRecCount( Table %s ) Ret %lld\n", TableText(table), static_cast<long long>(r));
  return r;
}

msboolean tRecordLockClient::SetOpen(mshandleT owner, msint hash, mscpchar table, msboolean bExclusive,
                                     msint location) {
  const msint16 rc = Call<msint16>(OP_SETOPEN, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteByte(bExclusive ? 1 : 0);
    b.WriteInt(location);
  }, CODE_READ);
  Verbose("ZQ_LockClientSetOpen( Owner %u Table %s Exclusive %d Location %d) Ret %d (%s)\n", unsigned(owner),
          TableText(table), int(bExclusive), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::GetOpen(msint hash, mscpchar table, tString& sReturn) {
  const msint16 rc = Call<msint16>(OP_GETOPEN, NO_CONNECTION, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(table ? table : "");
    b.WriteInt(0);
  }, [&](msint16 rc, tCommBuffer& b) -> msint16 {
    if (rc != 0) return rc;
    const msint16 code = ReplyCode(b);
    if (b.Available()) b.ReadString(sReturn);
    return code;
  });
  Verbose("ZQ_LockClientGetOpen( Table %s ) Ret %d (%s)\n", TableText(table), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msboolean tRecordLockClient::SetCacheNotify(mshandleT owner, msint hash, mscpchar table, msint iCacheLocation,
                                            msint location) {
  const msint16 rc = Call<msint16>(OP_SETCACHELOC, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteInt(iCacheLocation);
    b.WriteInt(location);
  }, CODE_READ);
  Verbose("ZQ_LockClientSetCache( Owner %u Table %s CacheLocation %d Location %d) Ret %d (%s)\n", unsigned(owner),
          TableText(table), int(iCacheLocation), int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

msint16 tRecordLockClient::GetCacheNotifyCmd(tString& sNotify, msint) {
  const msint16 rc = Call<msint16>(OP_GETNOTIFY, LOCKCLIENT_FAILED, [](tCommBuffer&) {},
                                   [&](msint16 rc, tCommBuffer& b) -> msint16 {
                                     if (rc != 0) return rc;
                                     const msint16 code = ReplyCode(b);
                                     if (b.Available()) b.ReadString(sNotify);
                                     return code;
                                   });
  Verbose("ZQ_LockClientGetCache() Ret %d (%s) Cmd %s\n", int(rc), GetZixErrorStr(rc), sNotify.Str());
  return rc;
}

msboolean tRecordLockClient::SetClose(mshandleT owner, msint hash, mscpchar table, msint location) {
  const msint16 rc = Call<msint16>(OP_SETCLOSE, NO_CONNECTION, [&](tCommBuffer& b) {
    WriteTable(b, msint(owner), hash, table);
    b.WriteInt(location);
  }, CODE_READ);
  Verbose("ZQ_LockClientSetClose( Owner %u Table %s Location %d) Ret %d (%s)\n", unsigned(owner), TableText(table),
          int(location), int(rc), GetZixErrorStr(rc));
  return rc == 0;
}

void tRecordLockClient::SetOwnerInfo(mshandleT owner, mscpchar lockinfo, msint location) {
  Call<int>(OP_SETOWNERINFO, 0, [&](tCommBuffer& b) {
    b.WriteInt(msint(owner));
    b.WriteString(lockinfo ? lockinfo : "");
    b.WriteInt(location);
  }, [](msint16, tCommBuffer&) { return 0; });
}

msint16 tRecordLockClient::LockCommand(msint16 iCmd, mscpchar cParm, tString& ret, msint) {
  return Call<msint16>(OP_LOCKCOMMAND, LOCKCLIENT_FAILED, [&](tCommBuffer& b) {
    b.WriteInt16(iCmd);
    b.WriteString(cParm ? cParm : "");
  }, [&](msint16 rc, tCommBuffer& b) -> msint16 {
    if (rc != 0) return rc;
    const msint16 code = ReplyCode(b);
    if (b.Available()) {
      tString text;
      b.ReadString(text);
      if (!text.IsEmptyString()) ret = text;
    }
    return code;
  });
}

void tRecordLockClient::SetLockUsersCount(msint iCnt) {
  Call<int>(OP_SETUSERCNT, 0, [&](tCommBuffer& b) { b.WriteInt(iCnt); }, [](msint16, tCommBuffer&) { return 0; });
}

void tRecordLockClient::SetPortOrigin(msint iPort) {
  Call<int>(OP_SETPORTORIG, 0, [&](tCommBuffer& b) { b.WriteInt(iPort); }, [](msint16, tCommBuffer&) { return 0; });
}

msboolean tRecordLockClient::VirtualLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env,
                                         tString&) {
  return Call<msint16>(OP_VLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    b.WriteInt(msint(owner));
    b.WriteString(lck_name ? lck_name : "");
    b.WriteString(lck_env ? lck_env : "");
    b.WriteInt(location);
  }, CODE_READ) == 0;
}

msboolean tRecordLockClient::IsVirtualLock(mscpchar lck_name, msint location, mscpchar lck_env, tString&) {
  return Call<msint16>(OP_ISVLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    b.WriteString(lck_name ? lck_name : "");
    b.WriteString(lck_env ? lck_env : "");
    b.WriteInt(location);
  }, CODE_READ) == 0;
}

msboolean tRecordLockClient::VirtualUnLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env) {
  return Call<msint16>(OP_VUNLOCK, NO_CONNECTION, [&](tCommBuffer& b) {
    b.WriteInt(msint(owner));
    b.WriteString(lck_name ? lck_name : "");
    b.WriteString(lck_env ? lck_env : "");
    b.WriteInt(location);
  }, CODE_READ) == 0;
}

msboolean tRecordLockClient::SetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) {
  return Call<msint16>(OP_LCKSETSTRUCT, NO_CONNECTION, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(tablename ? tablename : "");
    b.WriteString(table_def_str ? table_def_str : "");
  }, CODE_READ) == 0;
}

msboolean tRecordLockClient::GetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) {
  return Call<msint16>(OP_LCKGETSTRUCT, NO_CONNECTION, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(tablename ? tablename : "");
  }, [&](msint16 rc, tCommBuffer& b) -> msint16 {
    if (rc != 0) return rc;
    const msint16 code = ReplyCode(b);
    // The caller's buffer holds kTableStructBufferSize bytes.
    if (code == 0 && table_def_str) b.ReadString(table_def_str, kTableStructBufferSize);
    return code;
  }) == 0;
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
  sStatus = "";
  Call<int>(OP_LOCKSTATS, 0, [&](tCommBuffer& b) { b.WriteByte(bReset ? 1 : 0); },
            [&](msint16 rc, tCommBuffer& b) {
              if (rc == 0 && ReplyCode(b) == 0) b.ReadString(sStatus);
              return 0;
            });
}

void tRecordLockClient::SaveLocks(TMemoryStream& m) { SaveState(OP_SAVELOCKS, m); }

void tRecordLockClient::LoadLocks(TMemoryStream& m) { LoadState(OP_LOADLOCKS, m); }

void tRecordLockClient::SaveNumberStream(TMemoryStream& m) {
  SaveState(OP_SAVENUMBERING, m);
  Verbose("ZQ_LockClientSaveNumbering() Size %u\n", unsigned(m.DataSize()));
}

bool tRecordLockClient::LoadNumberStream(TMemoryStream& m) { return LoadState(OP_LOADNUMBERING, m) == 0; }

void tRecordLockClient::SaveState(msint16 op, TMemoryStream& m) {
  m.Clear();
  Call<int>(op, 0, [](tCommBuffer&) {}, [&](msint16 rc, tCommBuffer& b) {
    if (rc != 0 || ReplyCode(b) != 0) return 0;
    msint size = 0;
    b.ReadInt(size);
    // Only a stream that arrived whole is handed on.
    if (b.ReadFailed() || size < 0 || size > b.Remaining()) return 0;
    m.DataSize(msuint(size));
    b.ReadBuffer(static_cast<char*>(m.DataBuffer()), size);
    m.Position(0);
    return 0;
  });
}

msint16 tRecordLockClient::LoadState(msint16 op, TMemoryStream& m) {
  return Call<msint16>(op, NO_CONNECTION, [&](tCommBuffer& b) {
    b.WriteInt(msint(m.DataSize()));
    b.WriteBuffer(static_cast<const char*>(m.DataBuffer()), msint(m.DataSize()));
  }, CODE_READ);
}
