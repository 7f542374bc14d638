// tRecordLockServer: the process's own lock engine. One per server process,
// built by the global object and kept for the life of the process.
//
// Locking: one recursive server lock guards the buckets, tables, owners and
// virtual locks for the whole run of every operation, including the repeat
// on a mirror, so the mirror sees the changes in this server's order; a
// record lock or unlock without the dead-lock check holds only its bucket's
// lock, which whole-state work waits out (README, locking order). The
// notice queues have their own locks (notifyqueues.h), taken after the
// server lock or without it; a notice fetch waits holding no lock.
// Not copyable. Safe to call from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/lockowners.h"
#include "lib_velmorix/lock/locksettings.h"
#include "lib_velmorix/lock/locktables.h"
#include "lib_velmorix/lock/notifyqueues.h"
#include "lib_velmorix/lock/virtuallocks.h"

class tLockReportLines;

constexpr int kLockBuckets = 512;

// Everything the lock-state stream carries; replaced as one piece on load.
class tLockState {
 public:
  tLockState();
  // Buckets with their tables and locks first, then owners, then virtual locks.
  virtual ~tLockState();
  tLockState(const tLockState&) = delete;
  tLockState& operator=(const tLockState&) = delete;

  velmorix::tString sLockContextId;
  tAutoArray<tLockServerNode> buckets;  // bucket i at index i
  tOwnerList owner_list;
  tVirtualLockList aVirtualLockList;

  ZIX_CLASS_ALLOC(ZIX_Mem_Object)
};

// Call counters, reported and reset by LockStats.
struct tLockCounters {
  msint cntRLockOK = 0, cntRLockFAILED = 0, cntIsLockedOK = 0, cntIsLockedFAILED = 0, cntRUnLock = 0,
        cntVirtualLockOK = 0, cntVirtualLockFAILED = 0, cntVirtualUnLock = 0, cntSetOpen = 0, cntGetOpen = 0,
        cntSetClose = 0, cntGetNextRecno = 0, cntSetRecCount = 0, cntSetTableStruct = 0,
        cntGetTableStruct = 0, cntFreeTableStruct = 0, cntFLock = 0, cntFUnLock = 0, cntInspectLocks = 0,
        cntLockOwnerInfo = 0, cntRecCount = 0, cntSetCacheNotify = 0, cntSetOwnerInfo = 0;
  // Changed by notice fetches, which hold no server lock.
  std::atomic<msint> cntGetCacheNotify{0}, cntGetGLBCacheNotify{0};
};

class tRecordLockServer;

// The locations awaiting their peers after a take-over: ascending, each
// once. Not locked itself: its callers hold the server's location lock.
class tLocationList {
 public:
  using tLog = std::function<void(const char* module, const std::string& text)>;
  explicit tLocationList(tLog log) : log_(std::move(log)) {}

  void AddLocation(msint location);
  // False, and logged, for a location that is not listed.
  msboolean RemLocation(msint location);
  // The old location goes and the new one comes; false, and logged, when
  // the old one is not listed (nothing is added then).
  msboolean ChangeLocation(msint oldLocation, msint newLocation);
  msboolean ExistLocation(msint location) const;
  int Count() const { return int(locations_.size()); }
  // Releases everything each listed location holds on `server`, in
  // ascending order, then empties the list.
  void FreeLocations(tRecordLockServer* server);

 private:
  void LogF(const char* module, const char* fmt, int a, int b = 0) const;
  tLog log_;
  std::vector<msint> locations_;
};

class tRecordLockServer : public tRecordLockEngine {
 public:
  explicit tRecordLockServer(tLockServerSettings settings = {});
  ~tRecordLockServer() override;

  msboolean RLock(mshandleT owner, msint hash, mscpchar table, msrecno recno, msint location) override;
  msboolean RMultLock(mshandleT owner, msint hash, mscpchar table, mscpchar recnos,
                      velmorix::tString& sLockOwner, msint location) override;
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
  void SetLockUsersCount(msint) override {}
  void SetPortOrigin(msint) override {}

  msboolean VirtualLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env,
                        velmorix::tString& lck_info) override;
  msboolean IsVirtualLock(mscpchar lck_name, msint location, mscpchar lck_env,
                          velmorix::tString& lck_info) override;
  // full_name already joined ("ENV|NAME").
  msboolean IsVirtualLock(mscpchar full_name, msint location, velmorix::tString& lck_info);
  msboolean VirtualUnLock(mshandleT owner, mscpchar lck_name, msint location, mscpchar lck_env) override;

  msboolean SetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) override;
  msboolean GetTableStruct(msint hash, mscpchar tablename, mspchar table_def_str) override;
  msboolean FreeTableStruct() override;

  msboolean IsConnected() override { return 1; }
  void LockStats(velmorix::tString& sStatus, msboolean bReset) override;

  void SaveLocks(TMemoryStream& m) override;
  // All or nothing: a stream that is cut short or malformed leaves the
  // current state as it was and raises an internal consistency failure.
  void LoadLocks(TMemoryStream& m) override;
  // As LoadLocks, answering false (with the reason) instead of raising.
  bool TryLoadLocks(TMemoryStream& m, std::string& why);
  msboolean HasLockContextData();

  // The process's numbering (GlobalNumbering) as a stream, and back.
  void SaveNumberStream(TMemoryStream& m) override;
  bool LoadNumberStream(TMemoryStream& m) override;
  void InfoLicenseServer(velmorix::tString& sInfo) override;

  msboolean HasMirror() override;
  msboolean IsMirrorOk() override;
  msboolean SendGLBCacheNotify(msint iCacheLocation, mscpchar cCacheOp) override;
  tRecordLockEngine* GetMirrorClient() override;

  // The fetch behind GetCacheNotifyCmd, and the drop of one location's queue.
  msboolean GetGLBCacheNotify(msint iCacheLocation, velmorix::tString& sCacheOp);
  void ClearGLBCacheNotify(msint iCacheLocation);

  // Hook for the master/mirror pairing: the engine that repeats this
  // server's changes, owned by the server from here on (null: no mirror).
  void SetMirrorClient(std::unique_ptr<tRecordLockEngine> mirror);
  void SetLockContextID(const char* id);
  void GetLockContextID(velmorix::tString& id);

  // Mirror-sync hold (lock commands 1 and 2): the server lock stays taken
  // by the thread that asked, across its requests, until it releases it.
  bool OnMirrorSync() const { return bOnMirrorSync_.load(); }
  bool HoldsMirrorSync() const { return bOnMirrorSync_.load() && HoldsAll(); }

  // Locations awaiting their peers after a take-over.
  void SetLocationTimeOut(const char* slaveList);
  msboolean HitLocation(msint location);
  msboolean HasTimeOutLocation(msint location);
  // Releases the listed locations once their wait is over.
  void CheckLocationTimeOut();
  int TimeOutLocationCount();
  msboolean CanCleanSharedTemp(const char* environment, int seconds);

  // Switched by lock-service connections at their handshake.
  void SetVerbose(bool flag) { verbose_ = flag; }
  bool IsVerbose() const { return verbose_; }
  bool IsMirrorRole() const { return settings_.isMirrorRole(); }
  const tLockServerSettings& Settings() const { return settings_; }

 private:
  tLockServerNode& Bucket(msint hash);
  bool CheckDeadLock() const { return settings_.bCheckDeadLock; }
  // The mirror's engine when changes are to be repeated now, else null.
  tRecordLockEngine* Mirror() { return HasMirror() ? MirrorIfOk() : nullptr; }
  tRecordLockEngine* MirrorIfOk();
  // Commands 14..26 on the process's numbering, repeated on the mirror.
  msint16 NumberingCommand(msint16 iCmd, mscpchar cParm, velmorix::tString& ret);

  // Bucket steps, under the server lock.
  bool BucketRLock(tLockServerNode& b, mshandleT owner, const char* table, msrecno recno, msint location);
  // The same on a table already found in its bucket.
  bool TableRLock(tTableLocks& t, mshandleT owner, msrecno recno, msint location);
  bool BucketRMultLock(tLockServerNode& b, mshandleT owner, const char* table, const char* recnos,
                       velmorix::tString& sLockOwner, msint location);
  void BucketRUnLock(tLockServerNode& b, mshandleT owner, const char* table, msrecno recno, msint location);
  msrecno BucketNextRecno(tLockServerNode& b, mshandleT owner, msint hash, mscpchar table, msint chunk,
                          msint location);
  void TableRUnLock(tTableLocks& t, mshandleT owner, msint location, msrecno recno);
  void NotifyCache(tTableLocks& t, const char* cWho, const velmorix::tString& op);
  void LeaveWait(mshandleT owner, msint location);
  void DeadLockStep(mshandleT owner, msint location, const tRecordLockNode& held, const velmorix::tString& table,
                    bool fromMult);
  bool DeadLockCheck(tOwnerNode* current, velmorix::tString& text, tArray<tOwnerNode>& stack);
  velmorix::tString OwnerText(mshandleT owner, msint location) const;
  // Owners are unsigned handles but the report prints them signed.
  void TableReport(const tTableLocks& t, tLockReportLines& lines) const;

  void Log(const char* tag, const std::string& msg) const;
  void LogF(const char* tag, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

  // The whole state: the server lock and, on first entry by a thread, every
  // gate taken exclusively (in ascending order), so that no single-table
  // fast path runs.
  class tAllLock {
   public:
    explicit tAllLock(const tRecordLockServer& s) : s_(s) { s_.EnterAll(); }
    ~tAllLock() { s_.ExitAll(); }
    tAllLock(const tAllLock&) = delete;
    tAllLock& operator=(const tAllLock&) = delete;

   private:
    const tRecordLockServer& s_;
  };
  void EnterAll() const;
  void ExitAll() const;
  // True when this thread holds the whole state (then no fast path).
  bool HoldsAll() const { return allDepth_.load(std::memory_order_relaxed) != 0 && HoldsAllListed(); }
  bool HoldsAllListed() const;
  // The dead-lock check keeps wait states on the shared owner list; a bad
  // hash takes the checked path; a thread holding everything stays there.
  bool FastPath(msint hash) const {
    return !CheckDeadLock() && hash >= 0 && hash < kLockBuckets && !HoldsAll();
  }
  // Folds the fast paths' counters into counters_ (whole state held).
  void FoldFastCounters();

  mutable tCriticalSection srvLock_;
  static constexpr int kGates = 16;
  static constexpr int kGateBuckets = kLockBuckets / kGates;
  // Bucket h's fast-path lock is word[h / kGates] of gate h % kGates, a
  // futex word (0 free, 1 held, 2 held with sleepers). Holding it is being
  // inside the gate, so a fast path pays one atomic exchange each way, as on
  // a bare mutex. The closer makes `gen` odd, then waits until it sees the
  // gate's words free, but only when `used` says a fast path came in since
  // it last looked: most whole-state entries scan few of the 512 words.
  struct alignas(64) tGate {
    std::atomic<unsigned long long> gen{0};  // odd while closed
    std::atomic<bool> used{false};           // set by fast paths, cleared by the closer
    std::mutex m;  // held while closed: fast paths that found it closed wait here
    alignas(64) std::atomic<int> word[kGateBuckets]{};
    bool Empty() const;  // no word held
    void Open();
  };
  // Every gate taken and closed in ascending order, then emptied.
  void CloseGates() const;
  // A fast path's hold of one bucket (range-checked hash).
  class tBucketGuard {
   public:
    tBucketGuard(const tRecordLockServer& s, msint hash);
    ~tBucketGuard();
    tBucketGuard(const tBucketGuard&) = delete;
    tBucketGuard& operator=(const tBucketGuard&) = delete;

   private:
    tGate& g_;
    std::atomic<int>& w_;
  };
  // The fast paths' counters of one bucket, guarded by its lock; folded into
  // counters_ under the whole state.
  struct alignas(64) tBucketCounters {
    msint rlockOK = 0, rlockFAILED = 0, runlock = 0, nextrecno = 0;
  };
  // Fast paths in buckets of different gates share no cache line; those of
  // one gate share its first line (read, and written once per closing) and
  // 16 share a word line.
  mutable tGate gates_[kGates];
  // Changed only under srvLock_; read without it by fast paths, where 0
  // means no thread holds the whole state, so none need look further.
  mutable std::atomic<int> allDepth_{0};
  tBucketCounters bucketCnt_[kLockBuckets];
  tLockServerSettings settings_;
  std::atomic<bool> verbose_;
  tLockState* state_;  // never null; swapped whole by a load
  tLockCounters counters_;
  tNotifyQueues notify_;
  std::unique_ptr<tRecordLockEngine> pMirrorLockClient_;

  // Lock commands, one per group (lockcommands.cpp).
  msint16 SyncCommand(msint16 iCmd, velmorix::tString& ret);
  msint16 OracleCommand(msint16 iCmd, const char* cParm, velmorix::tString& ret);
  std::atomic<bool> bOnMirrorSync_{false};
  // Its own lock, taken before the server lock (never after it).
  tCriticalSection locLock_;
  tLocationList location_timeout_;
  double locationTimeOutStart_ = 0;
  struct tShTempCleanup {
    std::string sEnv;
    double started;
  };
  std::vector<tShTempCleanup> aSharedTempCleanupEnvs_;
};
