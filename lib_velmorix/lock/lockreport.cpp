// Lock reports and statistics of tRecordLockServer.
#include <cstdio>
#include <string>

#include "lib_base/translate.h"
#include "lib_velmorix/lock/lockfailure.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Reports cut here so that one answer stays a reasonable frame.
constexpr size_t kInspectLimit = 786432;

std::string D(long long v) { return std::to_string(v); }
// Owners are unsigned handles but the report prints them signed.
std::string Own(mshandleT o) { return std::to_string(static_cast<msint>(o)); }
}  // namespace

mshandleT tRecordLockServer::LockOwnerInfo(msint hash, mscpchar table, msrecno recno, tString& info) {
  Guard g(srvLock_);
  ++counters_.cntLockOwnerInfo;
  info = "";
  tTableLocks* t = Bucket(hash).Find(table ? table : "");
  const tRecordLockNode* n = t ? t->Lock(recno) : nullptr;
  if (!n) return 0;
  std::string text = OwnerText(n->owner, n->location);
  info = text.empty() ? "NULL|NULL" : text.c_str();
  return n->owner;
}

void tRecordLockServer::InspectLocks(tString& ret, msdouble hold_time, mshandleT owner) {
  Guard g(srvLock_);
  ++counters_.cntInspectLocks;
  std::string out;
  for (const auto& b : state_.buckets) {
    for (const auto& t : b.tables) {
      bool cut = false;
      for (const tRecordLockNode& n : t->locks) {
        double held = n.lock_timer.Elapsed();
        if (held < hold_time) continue;
        if (owner == 0 || owner == n.owner) {
          std::string info = OwnerText(n.owner, n.location);
          out += LockFormat(msTr("ID: %u\tTable: %s\tRecno: %s\tOwn: %s\tHeld: %.0f\tDeny: %i\n"), n.owner,
                            t->TableName().c_str(), D(n.recno).c_str(), info.empty() ? "NULL|NULL" : info.c_str(),
                            held, n.cnt_lock_failed);
        }
        if (out.size() > kInspectLimit) {
          Log("tLockServerNode][ERROR", "InspectLocks ERROR -- TOO MANY LOCKS.\n");
          cut = true;
          break;
        }
      }
      if (cut) break;
    }
    if (out.size() > kInspectLimit) {
      Log("tRecordLockServer][FATAL", "InspectLocks ERRROR -- TOO MANY LOCKS\n");
      break;
    }
  }
  ret = out.c_str();
}

void tRecordLockServer::TableReport(const tTableLocks& t, std::string& out) const {
  out += "Table .... " + t.TableName() + "\t" + (t.Exclusive() ? "(Exclusive)" : "(Shared)") +
         "\t Record Count ... " + D(t.RecCount()) + "\n";
  out += D(static_cast<long long>(t.openclose_list.size())) +
         " Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n";
  for (const tOpenCloseNode& oc : t.openclose_list)
    out += Own(oc.owner) + "," + D(oc.location) + "," + D(oc.nOpenCnt) + "," + D(oc.cache_location) + "\n";
  out += D(static_cast<long long>(t.locks.size())) + " Active Locks -- Recno,Owner,Location\n";
  for (const tRecordLockNode& n : t.locks) out += D(n.recno) + "," + Own(n.owner) + "," + D(n.location) + "\n";
  out += D(static_cast<long long>(t.cache_location_list.size())) +
         " Client Cache(s) -- Location,CacheLocation,OwnerCount\n";
  for (const tLocationOwner& reg : t.cache_location_list) {
    out += D(reg.iLocation) + "," + D(reg.iCacheLocation) + "\n";
    out += D(static_cast<long long>(reg.aOwnerList.size())) + " Owner(s) Count -- Owner,Refs\n";
    for (const tOwnerCnt& o : reg.aOwnerList) out += Own(o.iOwner) + "," + D(o.iCnt) + "\n";
  }
  out += "\n";
}

void tRecordLockServer::GetLockInfoStr(tString& ret) {
  Guard g(srvLock_);
  std::string out = "Record Lock Context ID ... " + state_.sLockContextId + "\n";
  long long tables = 0;
  for (const auto& b : state_.buckets)
    for (const auto& t : b.tables) {
      TableReport(*t, out);
      ++tables;
    }
  out += D(tables) + " Table(s) on LockServer\n";
  const auto& owners = state_.owner_list.nodes;
  out += D(static_cast<long long>(owners.size())) + " Owner List Element(s) -- Owner,Location,InfoStr\n";
  for (const tOwnerNode& o : owners) out += Own(o.owner) + "," + D(o.location) + "," + o.owner_info + "\n";
  const auto& vlocks = state_.aVirtualLockList.nodes;
  out += D(static_cast<long long>(vlocks.size())) +
         " Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n";
  for (const tVirtualLockNode& v : vlocks)
    out += Own(v.owner) + "," + D(v.location) + "," + v.lock_name + "," + v.lock_info + "," +
           D(static_cast<long long>(v.lock_timer.Elapsed())) + "\n";
  ret = out.c_str();
}

void tRecordLockServer::LockStats(tString& sStatus, msboolean bReset) {
  Guard g(srvLock_);
  tLockCounters& c = counters_;
  const struct {
    const char* label;
    msint value;
  } lines[] = {
      {"Record  Lock OK ..............: ", c.cntRLockOK},
      {"Record  Lock Failed ..........: ", c.cntRLockFAILED},
      {"Record  IsLock OK ............: ", c.cntIsLockedOK},
      {"Record  IsLock Failed ........: ", c.cntIsLockedFAILED},
      {"Record  UnLock Op.............: ", c.cntRUnLock},
      {"Virtual Lock OK ..............: ", c.cntVirtualLockOK},
      {"Virtual Lock Failed ..........: ", c.cntVirtualLockFAILED},
      {"Virtual UnLock Op.............: ", c.cntVirtualUnLock},
      {"Open Operation Count .........: ", c.cntSetOpen},
      {"Close Operation Count ........: ", c.cntSetClose},
      {"Next Record Op Count .........: ", c.cntGetNextRecno},
      {"Set Last Record No ...........: ", c.cntSetRecCount},
      {"Get Last Record No ...........: ", c.cntRecCount},
      {"Set Table Struct .............: ", c.cntSetTableStruct},
      {"Get Table Struct .............: ", c.cntGetTableStruct},
      {"Free Table Struct ............: ", c.cntFreeTableStruct},
      {"FLock Count ..................: ", c.cntFLock},
      {"FUnlock Count ................: ", c.cntFUnLock},
      {"Inspect Locks Count ..........: ", c.cntInspectLocks},
      {"Lock Owner Info Count ........: ", c.cntLockOwnerInfo},
      {"SetCacheNotify ...............: ", c.cntSetCacheNotify},
      {"GetCacheNotify ...............: ", c.cntGetCacheNotify.load()},
      {"SetOwnerInfo .................: ", c.cntSetOwnerInfo},
      {"Get Global Cache Notify ......: ", c.cntGetGLBCacheNotify.load()},
  };
  std::string out;
  for (const auto& l : lines) out += std::string(l.label) + std::to_string(l.value) + "\n";
  sStatus << out.c_str();
  if (bReset) {
    msint* plain[] = {&c.cntRLockOK,        &c.cntRLockFAILED,     &c.cntIsLockedOK,       &c.cntIsLockedFAILED,
                      &c.cntRUnLock,        &c.cntVirtualLockOK,   &c.cntVirtualLockFAILED, &c.cntVirtualUnLock,
                      &c.cntSetOpen,        &c.cntGetOpen,         &c.cntSetClose,         &c.cntGetNextRecno,
                      &c.cntSetRecCount,    &c.cntSetTableStruct,  &c.cntGetTableStruct,   &c.cntFreeTableStruct,
                      &c.cntFLock,          &c.cntFUnLock,         &c.cntInspectLocks,     &c.cntLockOwnerInfo,
                      &c.cntRecCount,       &c.cntSetCacheNotify,  &c.cntSetOwnerInfo};
    for (msint* p : plain) *p = 0;
    c.cntGetCacheNotify = 0;
    c.cntGetGLBCacheNotify = 0;
  }
}
