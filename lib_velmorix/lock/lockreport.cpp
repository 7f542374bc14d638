// Lock reports and statistics of tRecordLockServer.
#include <cstdio>

#include "lib_base/translate.h"
#include "lib_velmorix/lock/lockfailure.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/lock/lockarrays.h"

using velmorix::tString;

namespace {

// Reports cut here so that one answer stays a reasonable frame.
constexpr size_t kInspectLimit = 786432;

}  // namespace

// Answers the holder's handle, or 0 with an empty info when the table is unknown or the record has
// no lock.
mshandleT tRecordLockServer::LockOwnerInfo(msint hash, mscpchar table, msrecno recno, tString& info) {
  tAllLock all_(*this);
  ++counters_.cntLockOwnerInfo;
  info = "";
  // Find and not FindOrCreate: a question about an unknown table must not add that table to the
  // bucket.
  tTableLocks* t = Bucket(hash).Find(table ? table : "");
  const tRecordLockNode* n = t ? t->Lock(recno) : nullptr;
  if (!n) return 0;
  tString text = OwnerText(n->owner, n->location);
  // A holder without any stored text is shown as "NULL|NULL", so an empty info means that no lock
  // was found.
  info = text.Len() == 0 ? "NULL|NULL" : text.Str();
  return n->owner;
}

// Builds one line for each lock that has been held for at least hold_time by the given owner;
// owner 0 stands for all owners. The text grows in a local string and replaces ret at the end.
void tRecordLockServer::InspectLocks(tString& ret, msdouble hold_time, mshandleT owner) {
  tAllLock all_(*this);
  ++counters_.cntInspectLocks;
  tString out;
  // A line that does not fit in a string at all counts as past the limit.
  bool full = false;
  for (const tLockServerNode& b : Each(state_->buckets)) {
    // Past the limit each table is left at its first line, the bucket at its end.
    for (const tTableLocks& t : Each(b.tables)) {
      for (const tRecordLockNode& n : Each(t.locks)) {
        // Read once, so that the age tested against hold_time is also the age printed.
        double held = n.lock_timer.Elapsed();
        if (held < hold_time) continue;
        if (owner == 0 || owner == n.owner) {
          tString info = OwnerText(n.owner, n.location);
          if (!LockAppend(out, LockFormat(msTr("ID: %u\tTable: %s\tRecno: %s\tOwn: %s\tHeld: %.0f\tDeny: %i\n"),
                                          n.owner, t.TableName().Str(), LockDecimal(n.recno).Str(),
                                          info.Len() == 0 ? "NULL|NULL" : info.Str(), held, n.cnt_lock_failed)))
            full = true;
        }
        // The size is tested after a line was added, so the report can pass the limit by that
        // line, plus one more for each later table of the same bucket. A lock that is too young
        // never gets here: the continue above skips it.
        if (full || static_cast<size_t>(out.Len()) > kInspectLimit) {
          Log("tLockServerNode][ERROR", "InspectLocks ERROR -- TOO MANY LOCKS.\n");
          break;
        }
      }
    }
    if (full || static_cast<size_t>(out.Len()) > kInspectLimit) {
      Log("tRecordLockServer][FATAL", "InspectLocks ERRROR -- TOO MANY LOCKS\n");
      // Ends the walk over the buckets, which the inner break cannot do as it leaves only the loop
      // over one table's locks.
      break;
    }
  }
  ret = out.Str();
}

// Writes each list as a heading with its count followed by that many rows, so a reader of the
// report knows where a list ends. Under the lock heading, the row 5,12,3 means record 5, owner 12,
// location 3.
void tRecordLockServer::TableReport(const tTableLocks& t, tLockReportLines& lines) const {
  lines.Add(LockFormat("Table .... %s\t%s\t Record Count ... %lld\n", t.TableName().Str(),
                       t.Exclusive() ? "(Exclusive)" : "(Shared)", static_cast<long long>(t.RecCount())));
  lines.Add(LockFormat("%d Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n", t.openclose_list.Count()));
  for (const tOpenCloseNode& oc : Each(t.openclose_list))
    lines.Add(LockFormat("%d,%d,%d,%d\n", static_cast<msint>(oc.owner), oc.location, oc.nOpenCnt, oc.cache_location));
  lines.Add(LockFormat("%d Active Locks -- Recno,Owner,Location\n", t.locks.Count()));
  for (const tRecordLockNode& n : Each(t.locks))
    lines.Add(LockFormat("%lld,%d,%d\n", static_cast<long long>(n.recno), static_cast<msint>(n.owner), n.location));
  lines.Add(LockFormat("%d Client Cache(s) -- Location,CacheLocation,OwnerCount\n", t.cache_location_list.Count()));
  for (const tLocationOwner& reg : Each(t.cache_location_list)) {
    // The heading above names three columns, but this row holds two: the owner count follows on a
    // line of its own, and after it come the owner rows.
    lines.Add(LockFormat("%d,%d\n", reg.iLocation, reg.iCacheLocation));
    lines.Add(LockFormat("%d Owner(s) Count -- Owner,Refs\n", reg.aOwnerList.Count()));
    for (const tOwnerCnt& o : Each(reg.aOwnerList))
      lines.Add(LockFormat("%d,%d\n", static_cast<msint>(o.iOwner), o.iCnt));
  }
  lines.Add("\n");
}

void tRecordLockServer::GetLockInfoStr(tString& ret) {
  // Held for the whole walk, so that each count in a heading matches the rows under it.
  tAllLock all_(*this);
  tString out("Record Lock Context ID ... ");
  out << state_->sLockContextId << "\n";
  tLockReportLines lines(out);
  int tables = 0;
  for (const tLockServerNode& b : Each(state_->buckets))
    for (const tTableLocks& t : Each(b.tables)) {
      TableReport(t, lines);
      ++tables;
    }
  // The number of tables is known only after the walk, so this count follows its rows while the
  // other counts lead theirs.
  lines.Add(LockFormat("%d Table(s) on LockServer\n", tables));
  const tOwnerList& owners = state_->owner_list;
  lines.Add(LockFormat("%d Owner List Element(s) -- Owner,Location,InfoStr\n", owners.Count()));
  for (const tOwnerNode& o : Each(owners))
    lines.Add(LockFormat("%d,%d,%s\n", static_cast<msint>(o.owner), o.location, o.owner_info.Str()));
  const tVirtualLockList& vlocks = state_->aVirtualLockList;
  lines.Add(LockFormat("%d Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n", vlocks.Count()));
  for (tVirtualLockNode& v : Each(vlocks)) {
    // The node is locked while its fields are read, which is why v is not const in this loop.
    ZIXWAIT(v);
    lines.Add(LockFormat("%d,%d,%s,%s,%lld\n", static_cast<msint>(v.owner), v.location, v.lock_name.Str(),
                         v.lock_info.Str(), static_cast<long long>(v.lock_timer.Elapsed())));
  }
  if (lines.Cut()) Log("tRecordLockServer][ERROR", "GetLockInfoStr ERROR -- REPORT TOO LONG, CUT\n");
  // Comes before out is handed to ret, because lines works on out itself.
  lines.End();
  ret = out;
}

void tRecordLockServer::LockStats(tString& sStatus, msboolean bReset) {
  tAllLock all_(*this);
  // The fast paths count in per-bucket counters, and without this fold their operations would be
  // lacking from the report. It relies on the all-lock taken above, under which no bucket counter
  // changes.
  FoldFastCounters();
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
  // The lines are appended to whatever sStatus already holds. Their values were copied when the
  // table above was built, so the report shows the counts from before a reset.
  for (const auto& l : lines) sStatus << l.label << LockDecimal(l.value) << "\n";
  if (bReset) {
    // Has to be kept in step with the counters by hand: one that is left out goes on counting
    // after a reset. cntGetOpen is listed although the report has no line for it.
    msint* plain[] = {&c.cntRLockOK,        &c.cntRLockFAILED,     &c.cntIsLockedOK,       &c.cntIsLockedFAILED,
                      &c.cntRUnLock,        &c.cntVirtualLockOK,   &c.cntVirtualLockFAILED, &c.cntVirtualUnLock,
                      &c.cntSetOpen,        &c.cntGetOpen,         &c.cntSetClose,         &c.cntGetNextRecno,
                      &c.cntSetRecCount,    &c.cntSetTableStruct,  &c.cntGetTableStruct,   &c.cntFreeTableStruct,
                      &c.cntFLock,          &c.cntFUnLock,         &c.cntInspectLocks,     &c.cntLockOwnerInfo,
                      &c.cntRecCount,       &c.cntSetCacheNotify,  &c.cntSetOwnerInfo};
    for (msint* p : plain) *p = 0;
    // These two are atomics and so do not fit the pointer list. They are also counted without the
    // all-lock, so a fetch that falls between the report and this line is not seen in either
    // period.
    c.cntGetCacheNotify = 0;
    c.cntGetGLBCacheNotify = 0;
  }
}
