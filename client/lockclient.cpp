#include "client/lockclient.h"

#include <cstring>

#include "client/skorv.h"
#include "lib_base/hostinfo.h"
#include "lib_base/socket.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

tLockClient::~tLockClient() { CloseSocketQuietly(); }

int tLockClient::SocketHandle() const { return isconnected && connection ? connection->Handle() : -1; }

msint16 tLockClient::Connect(const char* server, const char*, const char*, msint16 originPort, msint lockType) {
  msint16 rc = OpenSocket(server);
  if (rc) return rc;
  WriteFirstPacketStart(commbuffer, "\xAEZIX\xAE", '2');
  commbuffer->WriteString(ZIX_BUILD_STAMP);
  commbuffer->WriteInt16(originPort);
  commbuffer->WriteInt(lockType);
  // The service puts its connect challenge before the code.
  if ((rc = SendFirstPacket(0))) return rc;
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if (commbuffer->ReadFailed()) return ConnectionFailure(NO_CONNECTION);
  isconnected = code == 0;
  if (!isconnected) DropSocket();
  return code;
}

template <class Fill>
msint16 tLockClient::Exchange(msint16 op, Fill&& fill, msint16& code) {
  msint16 rc = Begin(op);
  if (rc) return rc;
  fill(*commbuffer);
  if ((rc = tBasicClient::Exchange())) return rc;
  commbuffer->ReadInt16(code);
  return CheckReply(GetOperationStr(op));
}

template <class Fill>
msint16 tLockClient::Request(msint16 op, Fill&& fill) {
  msint16 code = 0;
  if (msint16 rc = Exchange(op, fill, code)) return rc;
  return code;
}

template <class Fill>
msdouble tLockClient::NumberRequest(msint16 op, Fill&& fill) {
  msint16 rc = Begin(op);
  if (rc) return rc;
  fill(*commbuffer);
  if ((rc = tBasicClient::Exchange())) return rc;
  msdouble d = 0;
  commbuffer->ReadDouble(d);
  if ((rc = CheckReply(GetOperationStr(op)))) return rc;
  return d;
}

msint16 tLockClient::ReadRest(msint16 op, tString& text) {
  if (!commbuffer->Available()) return 0;
  tString t;
  commbuffer->ReadString(t);
  if (msint16 rc = CheckReply(GetOperationStr(op))) return rc;
  text = t;
  return 0;
}

namespace {

auto TableFields(msuint owner, msint hash, const char* table) {
  return [=](tCommBuffer& b) {
    b.WriteUInt(owner);
    b.WriteInt(hash);
    b.WriteString(table);
  };
}

}  // namespace

namespace {

auto RecordFields(msuint owner, msint hash, const char* table, msrecno recno, msint location) {
  return [=](tCommBuffer& b) {
    TableFields(owner, hash, table)(b);
    b.WriteDouble(msdouble(recno));
    b.WriteInt(location);
  };
}

auto TableLockFields(msuint owner, msint hash, const char* table, msint location) {
  return [=](tCommBuffer& b) {
    TableFields(owner, hash, table)(b);
    b.WriteInt(location);
  };
}

auto NameFields(msuint owner, const char* name, const char* env, msint location) {
  return [=](tCommBuffer& b) {
    b.WriteUInt(owner);
    b.WriteString(name);
    b.WriteString(env);
    b.WriteInt(location);
  };
}

}  // namespace

msint16 tLockClient::RLock(msuint owner, msint hash, const char* table, msrecno recno, msint location) {
  return Request(OP_LOCK, RecordFields(owner, hash, table, recno, location));
}

msint16 tLockClient::RUnLock(msuint owner, msint hash, const char* table, msrecno recno, msint location) {
  return Request(OP_UNLOCK, RecordFields(owner, hash, table, recno, location));
}

msint16 tLockClient::RMultLock(msuint owner, msint hash, const char* table, const char* recnos, tString& holder,
                               msint location) {
  msint16 code = 0;
  msint16 rc = Exchange(
      OP_MULTLOCK,
      [&](tCommBuffer& b) {
        TableFields(owner, hash, table)(b);
        b.WriteString(recnos);
        b.WriteInt(location);
      },
      code);
  if (rc || (rc = ReadRest(OP_MULTLOCK, holder))) return rc;
  return code;
}

msint16 tLockClient::FLock(msuint owner, msint hash, const char* table, msint location) {
  return Request(OP_FLOCK, TableLockFields(owner, hash, table, location));
}

msint16 tLockClient::FUnLock(msuint owner, msint hash, const char* table, msint location) {
  return Request(OP_FUNLOCK, TableLockFields(owner, hash, table, location));
}

msint16 tLockClient::VLock(msuint owner, const char* name, const char* env, msint location) {
  return Request(OP_VLOCK, NameFields(owner, name, env, location));
}

msint16 tLockClient::ISVLock(const char* name, const char* env, msint location) {
  return Request(OP_ISVLOCK, [&](tCommBuffer& b) {
    b.WriteString(name);
    b.WriteString(env);
    b.WriteInt(location);
  });
}

msint16 tLockClient::VUnLock(msuint owner, const char* name, const char* env, msint location) {
  return Request(OP_VUNLOCK, NameFields(owner, name, env, location));
}

// Every reply below is the code and, when its rule says so, one text.
#define CODE_AND_TEXT(op, fill, when, text)                 \
  msint16 code = 0;                                         \
  if (msint16 rc = Exchange(op, fill, code)) return rc;     \
  if (when) {                                               \
    if (msint16 rc = ReadRest(op, text)) return rc;         \
  }                                                         \
  return code

msint16 tLockClient::GetTableStruct(msint hash, const char* name, tString& definition) {
  definition = "";
  CODE_AND_TEXT(OP_LCKGETSTRUCT, ([&](tCommBuffer& b) {
                  b.WriteInt(hash);
                  b.WriteString(name);
                }),
                true, definition);
}

msint16 tLockClient::SetTableStruct(msint hash, const char* name, const char* definition) {
  return Request(OP_LCKSETSTRUCT, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(name);
    b.WriteString(definition);
  });
}

msint16 tLockClient::FreeTableStruct() {
  return Request(OP_LCKFREETABLESTRUCT, [](tCommBuffer&) {});
}

msdouble tLockClient::NextRecno(msuint owner, msint hash, const char* table, msint chunk, msint location) {
  return NumberRequest(OP_NEXTRECNO, [&](tCommBuffer& b) {
    TableFields(owner, hash, table)(b);
    b.WriteInt(chunk);
    b.WriteInt(location);
  });
}

msdouble tLockClient::RecCount(msint hash, const char* table) {
  return NumberRequest(OP_GETLASTREC, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(table);
  });
}

msint16 tLockClient::SetRecCount(msint hash, const char* table, msrecno count) {
  return Request(OP_SETRECCOUNT, [&](tCommBuffer& b) {
    b.WriteInt(hash);
    b.WriteString(table);
    b.WriteDouble(msdouble(count));
  });
}

msint16 tLockClient::SetOpen(msuint owner, msint hash, const char* table, unsigned char exclusive, msint location) {
  return Request(OP_SETOPEN, [&](tCommBuffer& b) {
    TableFields(owner, hash, table)(b);
    b.WriteByte(exclusive);
    b.WriteInt(location);
  });
}

msint16 tLockClient::GetOpen(msint hash, const char* table, tString& openBy) {
  CODE_AND_TEXT(OP_GETOPEN, ([&](tCommBuffer& b) {
                  b.WriteInt(hash);
                  b.WriteString(table);
                }),
                true, openBy);
}

msint16 tLockClient::SetCache(msuint owner, msint hash, const char* table, msint cacheLocation, msint location) {
  return Request(OP_SETCACHELOC, [&](tCommBuffer& b) {
    TableFields(owner, hash, table)(b);
    b.WriteInt(cacheLocation);
    b.WriteInt(location);
  });
}

msint16 tLockClient::GetCacheNotify(tString& notice) {
  notice = "";
  CODE_AND_TEXT(OP_GETNOTIFY, [](tCommBuffer&) {}, true, notice);
}

msint16 tLockClient::SetClose(msuint owner, msint hash, const char* table, msint location) {
  return Request(OP_SETCLOSE, TableLockFields(owner, hash, table, location));
}

msint16 tLockClient::SetOwnerInfo(msuint owner, const char* text, msint location) {
  return Request(OP_SETOWNERINFO, [&](tCommBuffer& b) {
    b.WriteUInt(owner);
    b.WriteString(text);
    b.WriteInt(location);
  });
}

msint16 tLockClient::LockOwnerInfo(msint hash, const char* table, msrecno recno, tString& info) {
  CODE_AND_TEXT(OP_LOCKINFO, ([&](tCommBuffer& b) {
                  b.WriteInt(hash);
                  b.WriteString(table);
                  b.WriteDouble(msdouble(recno));
                }),
                code == 0, info);
}

msint16 tLockClient::InspectLocks(msdouble holdTime, msuint threadId, tString& report) {
  CODE_AND_TEXT(OP_INSPECTLOCKS, ([&](tCommBuffer& b) {
                  b.WriteDouble(holdTime);
                  b.WriteUInt(threadId);
                }),
                code == 0, report);
}

msint16 tLockClient::SetLockUsersCount(msint count) {
  return Request(OP_SETUSERCNT, [&](tCommBuffer& b) { b.WriteInt(count); });
}

msint16 tLockClient::GetLocation(msint& location) {
  msint16 code = 0;
  if (msint16 rc = Exchange(OP_GETLOCATION, [](tCommBuffer&) {}, code)) return rc;
  if (code != 0) return code;
  msint l = 0;
  commbuffer->ReadInt(l);
  if (msint16 rc = CheckReply("OP_GETLOCATION")) return rc;
  location = l;
  return 0;
}

msint16 tLockClient::SetLocation(msint location) {
  return Request(OP_SETLOCATION, [&](tCommBuffer& b) { b.WriteInt(location); });
}

msint16 tLockClient::ClearLocation(msint location) {
  return Request(OP_CLEARLOCATION, [&](tCommBuffer& b) { b.WriteInt(location); });
}

msint16 tLockClient::SetPortOrigin(msint port) {
  return Request(OP_SETPORTORIG, [&](tCommBuffer& b) { b.WriteInt(port); });
}

msint16 tLockClient::LockStats(tString& stats, unsigned char reset) {
  CODE_AND_TEXT(OP_LOCKSTATS, [&](tCommBuffer& b) { b.WriteByte(reset); }, code == 0, stats);
}

msint16 tLockClient::LockCommand(msint16 command, const char* parameter, tString& answer) {
  CODE_AND_TEXT(OP_LOCKCOMMAND, ([&](tCommBuffer& b) {
                  b.WriteInt16(command);
                  b.WriteString(parameter);
                }),
                true, answer);
}

#undef CODE_AND_TEXT

msint16 tLockClient::LoadState(msint16 op, msint size, const char* buffer) {
  if (size < 0 || (size > 0 && !buffer)) return INVALID_PARAMETERS;
  return Request(op, [&](tCommBuffer& b) {
    b.WriteInt(size);
    if (size > 0) b.WriteBuffer(buffer, size);
  });
}

msint16 tLockClient::LoadLocks(msint size, const char* buffer) { return LoadState(OP_LOADLOCKS, size, buffer); }

msint16 tLockClient::LoadNumbering(msint size, const char* buffer) {
  return LoadState(OP_LOADNUMBERING, size, buffer);
}

msint16 tLockClient::SaveState(msint16 op, msint& n) {
  msint16 code = 0;
  if (msint16 rc = Exchange(op, [](tCommBuffer&) {}, code)) return rc;
  if (code != 0) return code;
  n = 0;
  commbuffer->ReadInt(n);
  if (msint16 rc = CheckReply(GetOperationStr(op))) return rc;
  if (n < 0 || n > commbuffer->Remaining()) return BadReply(GetOperationStr(op));
  return 0;
}

msint16 tLockClient::SaveLocks(msint& size, char* buffer) {
  msint n = 0;
  if (msint16 rc = SaveState(OP_SAVELOCKS, n)) return rc;
  const msint room = size;
  size = n;
  // The reply is left unread; the next request resets the frame.
  if (room < n || (n > 0 && !buffer)) return BUFFER_OVERFLOW;
  if (n > 0) commbuffer->ReadBuffer(buffer, n);
  return 0;
}

msint16 tLockClient::SaveNumbering(msint& size, char** block) {
  msint n = 0;
  if (msint16 rc = SaveState(OP_SAVENUMBERING, n)) return rc;
  char* p = static_cast<char*>(ZQ_Malloc(size_t(n) + 1));
  if (!p) return BUFFER_OVERFLOW;
  memset(p, 0, size_t(n) + 1);
  if (n > 0) commbuffer->ReadBuffer(p, n);
  size = n;
  if (block)
    *block = p;
  else
    ZQ_Free(p);
  return 0;
}
