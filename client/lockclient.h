// tLockClient: the client of a server's lock service (kind '2'). One method
// per request of the service; texts and buffers are carried, not parsed:
// their formats belong to the service. Used by applications' cache
// connections (lock type 0) and by anything that shares a server's lock
// state.
//
// Every request answers -2 when not connected (nothing sent) and -88 when
// the exchange failed (the socket is then dropped); methods answering a
// number give -2.0 and -88.0. A reply that ends before its code is -86.
#pragma once

#include "client/clientbase.h"


class tLockClient : public tBasicClient {
 public:
  explicit tLockClient(msint16 port) : tBasicClient(port, false) {}
  ~tLockClient() override;

  // environment and user are not used; lockType is an eLockEngineConnType
  // (lib_base/hostinfo.h).
  msint16 Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                  msint lockType) override;

  // Locations: 0 means the location of this connection.
  msint16 RLock(msuint owner, msint hash, const char* table, msrecno recno, msint location);
  msint16 RUnLock(msuint owner, msint hash, const char* table, msrecno recno, msint location);
  // recnos: decimal numbers separated by ","; a refusal may name the holder.
  msint16 RMultLock(msuint owner, msint hash, const char* table, const char* recnos, velmorix::tString& holder,
                    msint location);
  msint16 FLock(msuint owner, msint hash, const char* table, msint location);
  msint16 FUnLock(msuint owner, msint hash, const char* table, msint location);
  msint16 VLock(msuint owner, const char* name, const char* env, msint location);
  msint16 ISVLock(const char* name, const char* env, msint location);
  msint16 VUnLock(msuint owner, const char* name, const char* env, msint location);

  msint16 GetTableStruct(msint hash, const char* name, velmorix::tString& definition);
  msint16 SetTableStruct(msint hash, const char* name, const char* definition);
  msint16 FreeTableStruct();

  msdouble NextRecno(msuint owner, msint hash, const char* table, msint chunk, msint location);
  msdouble RecCount(msint hash, const char* table);
  msint16 SetRecCount(msint hash, const char* table, msrecno count);

  msint16 SetOpen(msuint owner, msint hash, const char* table, unsigned char exclusive, msint location);
  msint16 GetOpen(msint hash, const char* table, velmorix::tString& openBy);
  msint16 SetCache(msuint owner, msint hash, const char* table, msint cacheLocation, msint location);
  // Waits up to the service's 5 seconds; an empty notice means none came.
  msint16 GetCacheNotify(velmorix::tString& notice);
  msint16 SetClose(msuint owner, msint hash, const char* table, msint location);

  msint16 SetOwnerInfo(msuint owner, const char* text, msint location);
  msint16 LockOwnerInfo(msint hash, const char* table, msrecno recno, velmorix::tString& info);
  msint16 InspectLocks(msdouble holdTime, msuint threadId, velmorix::tString& report);
  msint16 SetLockUsersCount(msint count);

  msint16 GetLocation(msint& location);
  msint16 SetLocation(msint location);
  msint16 ClearLocation(msint location);
  msint16 SetPortOrigin(msint port);
  msint16 LockStats(velmorix::tString& stats, unsigned char reset);

  // The whole lock or numbering state as opaque bytes.
  msint16 LoadLocks(msint size, const char* buffer);
  // size in: the room of buffer; out: the state's length (-40 when it does
  // not fit, nothing copied).
  msint16 SaveLocks(msint& size, char* buffer);
  msint16 LoadNumbering(msint size, const char* buffer);
  // The state in a ZQ_Malloc block of size + 1 bytes ending in a NUL.
  msint16 SaveNumbering(msint& size, char** block);

  msint16 LockCommand(msint16 command, const char* parameter, velmorix::tString& answer);

  // The connected socket's descriptor, or -1.
  int SocketHandle() const;

  ZIX_CLASS_ALLOC(ZIX_Mem_tLockClient)

 private:
  // Every frame is written and read by lockrequests.h. Send: the request's
  // code and the fields written by fill, exchanged; 0 or the failure (-2,
  // -88). The others answer the reply's code (or number) or the failure,
  // -86 for a reply that ends before its fields.
  template <class Fill>
  msint16 Send(msint16 op, Fill&& fill);
  template <class Fill>
  msint16 Request(msint16 op, Fill&& fill);
  template <class Fill>
  msint16 TextRequest(msint16 op, Fill&& fill, velmorix::tString& text);
  template <class Fill>
  msdouble NumberRequest(msint16 op, Fill&& fill);
  msint16 LoadState(msint16 op, msint size, const char* buffer);
  // The reply's code and state length n, checked against the frame.
  msint16 SaveState(msint16 op, msint& n);
};
