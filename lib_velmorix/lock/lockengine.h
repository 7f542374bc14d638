// tRecordLockEngine: the one interface through which the server reaches
// record, table and virtual locks, the open registry, client-cache
// notifications, table-structure strings and record numbering.
//
// Implementations: tRecordLockServer (the process's own state, lockserver.h)
// and, later, a proxy that forwards every call to a master's lock service.
//
// Holders: every lock, open and registration belongs to the pair
// (owner, location). owner is the holder's thread handle, location the peer
// it lives on (0 for this process's own sessions).
// Tables: named by their full name ("ENV|TABLE") and the caller's 9-bit
// ZIX_hashfunc of it (0..511), which selects the bucket; the hash is never
// recomputed by the engine. Record number 0 stands for the table lock.
//
// Thread safety: every operation may be called from any thread.
// Failures: a refused lock or open answers false at once; nothing waits,
// except GetCacheNotifyCmd, which waits a bounded time for a notice.
#pragma once

#include "lib_base/hostinfo.h"  // eLockEngineConnType
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

class TMemoryStream;

using msrecno = msint64;

// A record number a client wrote as text (a multi-lock list's piece, an
// unlock's argument), read as far as it is a number, the fraction dropped:
// text that is no number (or "nan") is 0, a number beyond the range (or
// "inf") the nearest end of it, so a client's text never converts out of
// range. The engine and the session read a list alike, so that the session
// holds what the engine locked.
inline msrecno RecnoOfText(const char* text) {
  const double d = text ? std::atof(text) : 0;
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double; the largest double below it converts.
  constexpr double kTop = 9223372036854775808.0;
  if (d >= kTop) return std::numeric_limits<msrecno>::max();
  if (d < -kTop) return std::numeric_limits<msrecno>::min();
  return static_cast<msrecno>(d);
}

// Return codes the engine itself produces.
enum : msint16 {
  LOCK_FILE_IN_USE = -15,
  LOCK_RECORD_LOCKED = -31,
  LOCK_UNKNOW_OPERATION = -52
};

class tRecordLockEngine {
 public:
  tRecordLockEngine() = default;
  tRecordLockEngine(const tRecordLockEngine&) = delete;
  tRecordLockEngine& operator=(const tRecordLockEngine&) = delete;
  virtual ~tRecordLockEngine() = default;

  // Called once at shutdown, before destruction.
  virtual void Done() {}

  // The order of the numbering's locked names: the name of the rLockReg
  // (numbering/numbering.h) `vItem1` against the C string `vItem2`, byte by
  // byte as unsigned characters; negative, 0 or positive. usrData is unused.
  static int CompareLockNamesStr(const void* vItem1, const void* vItem2, void* usrData);

  // Record and table locks.
  virtual msboolean RLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) = 0;
  // All listed records (comma-separated) or none; on refusal sLockOwner gets
  // the refusing holder's owner text.
  virtual msboolean RMultLock(mshandleT owner, msint hash, mscpchar table, mscpchar recnos,
                              velmorix::tString& sLockOwner, msint location) = 0;
  // recno 0 releases everything of the holder in the table. Always true.
  virtual msboolean RUnLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) = 0;
  virtual msboolean FLock(mshandleT owner, msint hash, mscpchar table, msint location) = 0;
  // A null or empty table releases the holder everywhere and forgets it.
  virtual msboolean FUnLock(mshandleT owner, msint hash, mscpchar table, msint location) = 0;

  // Reports.
  virtual mshandleT LockOwnerInfo(msint hash, mscpchar table, msrecno recno, velmorix::tString& info) = 0;
  virtual void InspectLocks(velmorix::tString& ret, msdouble hold_time, mshandleT owner) = 0;
  virtual void GetLockInfoStr(velmorix::tString& ret) = 0;

  // Everything held by one location goes.
  virtual void ClearLocation(msint location) = 0;

  // Record numbering: the first of chunk reserved numbers, locked for the
  // caller; LOCK_FILE_IN_USE or LOCK_RECORD_LOCKED on refusal.
  virtual msrecno GetNextRecno(mshandleT owner, msint hash, mscpchar table, msint chunk, msint location) = 0;
  virtual void SetRecCount(msint hash, mscpchar table, msrecno rec_count) = 0;
  virtual msrecno RecCount(msint hash, mscpchar table) = 0;

  // Open registry and client-cache notifications.
  virtual msboolean SetOpen(mshandleT owner, msint hash, mscpchar table, msboolean bExclusive, msint location) = 0;
  virtual msboolean GetOpen(msint hash, mscpchar table, velmorix::tString& sReturn) = 0;
  virtual msboolean SetCacheNotify(mshandleT owner, msint hash, mscpchar table, msint iCacheLocation,
                                   msint location) = 0;
  // Next notice queued for cache location `location`; empty when none
  // arrived within the wait. Always 0.
  virtual msint16 GetCacheNotifyCmd(velmorix::tString& sNotify, msint location) = 0;
  virtual msboolean SetClose(mshandleT owner, msint hash, mscpchar table, msint location) = 0;
  virtual void SetOwnerInfo(mshandleT owner, mscpchar lockinfo, msint location) = 0;

  // Numbered lock-server commands; LOCK_UNKNOW_OPERATION for an unknown code.
  virtual msint16 LockCommand(msint16 iCmd, mscpchar cParm, velmorix::tString& ret, msint location) = 0;
  virtual void SetLockUsersCount(msint iCnt) = 0;
  virtual void SetPortOrigin(msint iPort) = 0;

  // Virtual locks on free names: full name lck_env + "|" + lck_name.
  // lck_info carries the caller's text in and the holder's text out.
  virtual msboolean VirtualLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env,
                                velmorix::tString& lck_info) = 0;
  virtual msboolean IsVirtualLock(mscpchar lck_name, msint location, mscpchar lck_env,
                                  velmorix::tString& lck_info) = 0;
  // A null or empty name releases every virtual lock of the holder.
  virtual msboolean VirtualUnLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env) = 0;

  // Table-structure strings (at most 32767 characters; the caller's buffer
  // for GetTableStruct holds 32768 bytes).
  virtual msboolean SetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) = 0;
  virtual msboolean GetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) = 0;
  virtual msboolean FreeTableStruct() = 0;

  virtual msboolean IsConnected() = 0;
  virtual void LockStats(velmorix::tString& sStatus, msboolean bReset) = 0;

  // The whole lock state as a stream, and back.
  virtual void SaveLocks(TMemoryStream& m) = 0;
  virtual void LoadLocks(TMemoryStream& m) = 0;

  // Master/mirror hooks.
  virtual msboolean HasMirror() = 0;
  virtual msboolean IsMirrorOk() = 0;
  virtual msboolean SendGLBCacheNotify(msint iCacheLocation, mscpchar cCacheOp) { return 0; }
  virtual tRecordLockEngine* GetMirrorClient() { return nullptr; }

  // Numbering: the whole state as a stream, and back (empty when this
  // engine keeps no numbering; a stream that does not load whole changes
  // nothing and answers false).
  virtual void SaveNumberStream(TMemoryStream& m) = 0;
  virtual bool LoadNumberStream(TMemoryStream& m) = 0;
  // Appends "Global Numbering Elements ... n" (n keys); nothing without numbering.
  virtual void InfoLicenseServer(velmorix::tString& sInfo) { (void)sInfo; }

  // Name of the virtual lock an ALTER TABLE holds on `file`.
  virtual velmorix::tString GetAlterLockName(mscpchar file);
  // Name of the virtual lock serialising one environment's Oracle clean-up.
  virtual velmorix::tString GetOraCleanLockName(mscpchar pEnv);
};

// Size of the caller's buffer for GetTableStruct; strings hold one less.
constexpr int kTableStructBufferSize = 32768;
