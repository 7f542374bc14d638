// tRecordLockClient: the lock engine of a process that keeps no lock state
// of its own. Every call goes, one request and one reply, over the process's
// one lock-client connection (tLockClientConnThread) to the lock service of
// another server, serialised with every other use of that connection.
//
// A call first waits for the connection (without any lock), then holds
// LockClientLock() from reading the connection to the end of the answer.
// Without a connection each call answers its "no connection" result and
// sends nothing. The proxy owns nothing: whoever hands it the thread holds
// the reference.
#pragma once

#include "lib_base/zixmem.h"
#include "lib_velmorix/lock/lockclient.h"
#include "lib_velmorix/lock/lockengine.h"

class tRecordLockClient : public tRecordLockEngine {
 public:
  // waitSecs: how long a call waits for the connection to come back.
  explicit tRecordLockClient(tLockClientConnThread* conn, int waitSecs = 60)
      : lock_client_conn(conn), wait_secs(waitSecs) {}

  msboolean RLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) override;
  msboolean RMultLock(mshandleT owner, msint hash, mscpchar table, mscpchar recnos, velmorix::tString& sLockOwner,
                      msint location) override;
  msboolean RUnLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) override;
  msboolean FLock(mshandleT owner, msint hash, mscpchar table, msint location) override;
  msboolean FUnLock(mshandleT owner, msint hash, mscpchar table, msint location) override;
  mshandleT LockOwnerInfo(msint hash, mscpchar table, msrecno recno, velmorix::tString& info) override;
  void InspectLocks(velmorix::tString& ret, msdouble hold_time, mshandleT owner) override;
  void GetLockInfoStr(velmorix::tString& ret) override;
  void ClearLocation(msint location) override;
  msrecno GetNextRecno(mshandleT owner, msint hash, mscpchar table, msint chunk, msint location) override;
  void SetRecCount(msint hash, mscpchar table, msrecno rec_count) override;
  msrecno RecCount(msint hash, mscpchar table) override;
  msboolean SetOpen(mshandleT owner, msint hash, mscpchar table, msboolean bExclusive, msint location) override;
  msboolean GetOpen(msint hash, mscpchar table, velmorix::tString& sReturn) override;
  msboolean SetCacheNotify(mshandleT owner, msint hash, mscpchar table, msint iCacheLocation,
                           msint location) override;
  msint16 GetCacheNotifyCmd(velmorix::tString& sNotify, msint location) override;
  msboolean SetClose(mshandleT owner, msint hash, mscpchar table, msint location) override;
  void SetOwnerInfo(mshandleT owner, mscpchar lockinfo, msint location) override;
  msint16 LockCommand(msint16 iCmd, mscpchar cParm, velmorix::tString& ret, msint location) override;
  void SetLockUsersCount(msint iCnt) override;
  void SetPortOrigin(msint iPort) override;
  msboolean VirtualLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env,
                        velmorix::tString& lck_info) override;
  msboolean IsVirtualLock(mscpchar lck_name, msint location, mscpchar lck_env, velmorix::tString& lck_info) override;
  msboolean VirtualUnLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env) override;
  msboolean SetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) override;
  msboolean GetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) override;
  msboolean FreeTableStruct() override;
  msboolean IsConnected() override;
  void LockStats(velmorix::tString& sStatus, msboolean bReset) override;
  // A stream that did not arrive whole leaves `m` empty.
  void SaveLocks(TMemoryStream& m) override;
  void LoadLocks(TMemoryStream& m) override;
  // As LoadLocks; true only when the peer loaded the stream whole.
  bool TryLoadLocks(TMemoryStream& m);
  // Requests 105 and 104 on the peer; a stream that did not arrive whole
  // leaves `m` empty.
  void SaveNumberStream(TMemoryStream& m) override;
  bool LoadNumberStream(TMemoryStream& m) override;
  msboolean HasMirror() override { return 0; }
  msboolean IsMirrorOk() override { return 0; }

  void SetVerbose(msboolean on) { bVerbose = on; }
  msboolean IsVerbose() const { return bVerbose; }
  eLockClientStatus GetStatus() const { return lock_client_conn ? lock_client_conn->GetStatus() : eLockStatusOFF; }
  const char* GetCurrentStatusStr() const { return lock_client_conn ? lock_client_conn->GetCurrentStatusStr() : "#NULL"; }
  const char* GetCurrentConnTypeStr() const {
    return lock_client_conn ? lock_client_conn->GetCurrentConnTypeStr() : "#NULL";
  }

  ZIX_CLASS_ALLOC(ZIX_Mem_tRecordLockClient)

 private:
  // One exchange: `fill` writes the request after its code, `read` maps the
  // reply; without a connection `none` is answered and nothing is sent.
  template <class R, class Fill, class Read>
  R Call(msint16 op, R none, Fill fill, Read read);
  // A record or table unlock: sent again once when its exchange broke.
  template <class Fill>
  msint16 Release(msint16 op, Fill fill);
  void SaveState(msint16 op, TMemoryStream& m);
  msint16 LoadState(msint16 op, TMemoryStream& m);
  void Verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));

  msboolean bVerbose = 0;
  tLockClientConnThread* lock_client_conn;
  int wait_secs;
};
