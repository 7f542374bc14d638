// Lock-state stream of tRecordLockServer: the whole lock state written to a
// TMemoryStream and read back into another server.
//
// Layout (no header, no version; numbers in the writer's byte order):
//   string context id
//   512 x { int32 tables; per table: string name, int64 record count,
//           bool exclusive, string definition,
//           int32 n, n x {handle owner, int64 recno, int32 location, double start},
//           int32 n, n x {handle owner, int32 location, int32 cache location, int32 count},
//           int32 n, n x {int32 cache location, int32 location, int32 m,
//                         m x {handle owner, int32 count}} }
//   int32 owners, per owner {handle owner, int32 location, string info}
//   int32 virtual locks, per lock {handle owner, int32 location, string name,
//                                  string info, double start}
#include <cstring>
#include <stdexcept>
#include <string>

#if __has_include("lib_base/memstream.h")
#include "lib_base/memstream.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/lock/lockfailure.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/lock/lockarrays.h"

namespace {

struct tStreamCut : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads typed values and refuses, before reading, any value the stream does
// not hold in full, so that a cut stream is found out and not half loaded.
class tCheckedReader {
 public:
  explicit tCheckedReader(TMemoryStream& m) : m_(m) {}

  msint Int(const char* what) { Need(4, what); return m_.ReadMSInt(-1); }
  msint64 Int64(const char* what) { Need(8, what); return m_.ReadMSInt64(-1); }
  mshandleT Handle(const char* what) { Need(4, what); return m_.ReadMSHandleT(-1); }
  bool Bool(const char* what) { Need(1, what); return m_.ReadMSBoolean(-1) != 0; }
  double Double(const char* what) { Need(8, what); return m_.ReadMSDouble(-1); }
  velmorix::tString String(const char* what) {
    const char* at = static_cast<const char*>(m_.DataBuffer()) + m_.Position();
    if (m_.Remain() == 0 || std::memchr(at, '\0', m_.Remain()) == nullptr)
      throw tStreamCut(std::string("lock stream cut in ") + what);
    // A copy of its own: the stream reuses the buffer it reads into.
    return velmorix::tString(m_.ReadMSString(-1).Str());
  }
  // A count of elements of at least minBytes each; more than the stream can
  // hold is a broken stream, not a reason to allocate.
  size_t Count(size_t minBytes, const char* what) {
    msint n = Int(what);
    if (n <= 0) return 0;
    if (static_cast<size_t>(n) > m_.Remain() / minBytes) throw tStreamCut(std::string("lock stream count too large in ") + what);
    return static_cast<size_t>(n);
  }

 private:
  void Need(size_t bytes, const char* what) {
    if (m_.Remain() < bytes) throw tStreamCut(std::string("lock stream cut in ") + what);
  }
  TMemoryStream& m_;
};

void SaveTable(TMemoryStream& m, const tTableLocks& t) {
  m.WriteMSString(t.sFullTableName, -1);
  m.WriteMSInt64(t.lock_reccount, -1);
  m.WriteMSBoolean(t.exclusive ? 1 : 0, -1);
  m.WriteMSString(t.lck_table_def_str, -1);
  m.WriteMSInt(t.locks.Count(), -1);
  for (int i = 0; i < t.locks.Count(); ++i) {
    const tRecordLockNode& n = t.locks[i];
    m.WriteMSHandleT(n.owner, -1);
    m.WriteMSInt64(n.recno, -1);
    m.WriteMSInt(n.location, -1);
    m.WriteMSDouble(n.lock_timer.GetStart(), -1);
  }
  m.WriteMSInt(t.openclose_list.Count(), -1);
  for (int i = 0; i < t.openclose_list.Count(); ++i) {
    const tOpenCloseNode& oc = t.openclose_list[i];
    m.WriteMSHandleT(oc.owner, -1);
    m.WriteMSInt(oc.location, -1);
    m.WriteMSInt(oc.cache_location, -1);
    m.WriteMSInt(oc.nOpenCnt, -1);
  }
  m.WriteMSInt(t.cache_location_list.Count(), -1);
  for (int i = 0; i < t.cache_location_list.Count(); ++i) {
    const tLocationOwner& reg = t.cache_location_list[i];
    m.WriteMSInt(reg.iCacheLocation, -1);
    m.WriteMSInt(reg.iLocation, -1);
    m.WriteMSInt(reg.aOwnerList.Count(), -1);
    for (int j = 0; j < reg.aOwnerList.Count(); ++j) {
      m.WriteMSHandleT(reg.aOwnerList[j].iOwner, -1);
      m.WriteMSInt(reg.aOwnerList[j].iCnt, -1);
    }
  }
}

// Reads one table into the bucket; the bucket owns it from its creation on,
// so a cut stream frees whatever was read with the bucket.
void LoadTable(tCheckedReader& r, tLockServerNode& b) {
  tTableLocks* t = new tTableLocks(r.String("table name").Str());
  b.tables.Add(t);
  t->lock_reccount = r.Int64("record count");
  t->exclusive = r.Bool("exclusive mark");
  t->lck_table_def_str = r.String("definition string");
  // SetTableStruct keeps none longer; GetTableStruct copies into a buffer of that size.
  if (t->lck_table_def_str.Len() + 1 > kTableStructBufferSize)
    throw tStreamCut("lock stream definition string too long");
  for (size_t i = 0, n = r.Count(20, "record locks"); i < n; ++i) {
    tRecordLockNode* node = new tRecordLockNode;
    t->locks.Add(node);
    node->owner = r.Handle("lock owner");
    node->recno = r.Int64("lock recno");
    node->location = r.Int("lock location");
    node->lock_timer.Start(r.Double("lock timer"));
  }
  for (size_t i = 0, n = r.Count(16, "open instances"); i < n; ++i) {
    tOpenCloseNode* oc = new tOpenCloseNode;
    t->openclose_list.Add(oc);
    oc->owner = r.Handle("open owner");
    oc->location = r.Int("open location");
    oc->cache_location = r.Int("open cache location");
    oc->nOpenCnt = r.Int("open count");
  }
  for (size_t i = 0, n = r.Count(12, "cache registrations"); i < n; ++i) {
    tLocationOwner* reg = new tLocationOwner;
    t->cache_location_list.Add(reg);
    reg->iCacheLocation = r.Int("cache location");
    reg->iLocation = r.Int("cache registration location");
    for (size_t j = 0, k = r.Count(8, "cache owners"); j < k; ++j) {
      tOwnerCnt* o = new tOwnerCnt;
      reg->aOwnerList.Add(o);
      o->iOwner = r.Handle("cache owner");
      o->iCnt = r.Int("cache owner count");
    }
  }
}
}  // namespace

void tRecordLockServer::SaveLocks(TMemoryStream& m) {
  tAllLock all_(*this);
  if (IsVerbose()) {
    velmorix::tString report;
    GetLockInfoStr(report);
    settings_.console(std::string("\n******** SAVELOCKS ********\n") + report.Str() +
                      "\n*************************************\n");
  }
  m.WriteMSString(state_->sLockContextId, -1);
  for (const tLockServerNode& b : Each(state_->buckets)) {
    m.WriteMSInt(b.tables.Count(), -1);
    for (int i = 0; i < b.tables.Count(); ++i) SaveTable(m, b.tables[i]);
  }
  const tOwnerList& owners = state_->owner_list;
  m.WriteMSInt(owners.Count(), -1);
  for (int i = 0; i < owners.Count(); ++i) {
    m.WriteMSHandleT(owners[i].owner, -1);
    m.WriteMSInt(owners[i].location, -1);
    m.WriteMSString(owners[i].owner_info, -1);
  }
  const tVirtualLockList& vlocks = state_->aVirtualLockList;
  m.WriteMSInt(vlocks.Count(), -1);
  for (const tVirtualLockNode& v : Each(vlocks)) {
    m.WriteMSHandleT(v.owner, -1);
    m.WriteMSInt(v.location, -1);
    m.WriteMSString(v.lock_name, -1);
    m.WriteMSString(v.lock_info, -1);
    m.WriteMSDouble(v.lock_timer.GetStart(), -1);
  }
}

bool tRecordLockServer::TryLoadLocks(TMemoryStream& m, std::string& why) {
  // Read into a fresh state and swap it in only when every value was there.
  tAutoDeletePointer<tLockState> fresh(new tLockState);
  tLockState* loaded = fresh.ptr;
  try {
    tCheckedReader r(m);
    loaded->sLockContextId = r.String("context id");
    for (tLockServerNode& b : Each(loaded->buckets))
      for (size_t i = 0, n = r.Count(19, "bucket tables"); i < n; ++i) LoadTable(r, b);
    for (size_t i = 0, n = r.Count(9, "owner list"); i < n; ++i) {
      tOwnerNode* o = new tOwnerNode;
      loaded->owner_list.Add(o);  // written in sorted order
      o->owner = r.Handle("owner");
      o->location = r.Int("owner location");
      o->owner_info = r.String("owner info");
    }
    for (size_t i = 0, n = r.Count(18, "virtual locks"); i < n; ++i) {
      tVirtualLockNode* v = new tVirtualLockNode;
      loaded->aVirtualLockList.Add(v);  // written in sorted order
      v->owner = r.Handle("virtual lock owner");
      v->location = r.Int("virtual lock location");
      v->lock_name = r.String("virtual lock name");
      v->lock_info = r.String("virtual lock info");
      v->lock_timer.Start(r.Double("virtual lock timer"));
    }
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  } catch (tAssertException* e) {
    why = e->extra ? e->extra : "assertion while reading the lock stream";
    delete e;
    return false;
  }
  tAllLock all_(*this);
  fresh.ptr = state_;  // the old state goes with the holder
  state_ = loaded;
  return true;
}

void tRecordLockServer::LoadLocks(TMemoryStream& m) {
  std::string why;
  if (!TryLoadLocks(m, why)) {
    Log("tRecordLockServer][ERROR", "LoadLocks refused: " + why + "\n");
    LockConsistencyFailure(__FILE__, __LINE__, why.c_str());
  }
}

msboolean tRecordLockServer::HasLockContextData() {
  tAllLock all_(*this);
  for (const tLockServerNode& b : Each(state_->buckets))
    for (int i = 0; i < b.tables.Count(); ++i)
      if (b.tables[i].locks.Count() > 0) return 1;
  return state_->owner_list.Count() > 0 || state_->aVirtualLockList.Count() > 0;
}

#else  // no stream class yet
#include "lib_velmorix/lock/lockfailure.h"
#include "lib_velmorix/lock/lockserver.h"
// Built before the stream class exists: nothing can be carried yet.
void tRecordLockServer::SaveLocks(TMemoryStream&) {}
bool tRecordLockServer::TryLoadLocks(TMemoryStream&, std::string& why) {
  why = "no stream support";
  return false;
}
void tRecordLockServer::LoadLocks(TMemoryStream&) { LockConsistencyFailure(__FILE__, __LINE__, "no stream support"); }
msboolean tRecordLockServer::HasLockContextData() { return 0; }
#endif
