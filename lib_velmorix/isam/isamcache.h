// The small types an open file rests on: the record-number window tCache,
// the sorted record-number lists, the memo node, the filter node and the
// date bind parameters.
#pragma once

#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"
#include "lib_velmorix/db/statement.h"

using msrecno = msint64;

class tISAMFile;

// The record-number window of one cursor: up to kSlots record numbers in the
// cursor's order, as the selects returned them. A slot below 1 is empty.
class tCache {
 public:
  static constexpr int kSlots = 500;
  static constexpr int kMiddle = 250;

  explicit tCache(tISAMFile* file);
  virtual ~tCache();
  tCache(const tCache&) = delete;
  tCache& operator=(const tCache&) = delete;
  ZIX_CLASS_ALLOC(ZIX_Mem_tCache)

  msrecno RecNo() const;
  void Clear(msboolean keep_pos);
  void Check(msboolean keep_pos);
  // Merge the rows of the statement just executed on the cursor statement.
  msint LoadDown(msint readed);
  msint LoadUp(msint readed);
  void GoTop();
  void GoBottom();
  msint FindRecnoPos(msrecno recno) const;

  msboolean HasTop() const { return rec_pos >= 0 && bof && Slot(rec_pos) > 0; }
  msboolean NotReaded() const { return rec_pos < 0 || Slot(rec_pos) <= 0; }
  msboolean Readed(msint n) const { return n >= 0 && n < kSlots && RecNos[n] >= 1; }
  msboolean IsEof(msint n) const { return eof && (n >= kSlots || Slot(n) <= 0); }

  void SetPos(msint n) { rec_pos = n; }
  msint Position() const { return rec_pos; }
  void SetBof(msboolean f) { bof = f; }
  msboolean Bof() const { return bof; }
  void SetEof(msboolean f) { eof = f; }
  msboolean Eof() const { return eof; }
  void SetAfterGoTo(msboolean f) { afterGoTo = f; }
  msboolean IsAfterGoTo() const { return afterGoTo; }
  void SetOrder(msint n) { cache_order = n; }
  msint Order() const { return cache_order; }
  void SetRecno(msrecno recno) {
    if (rec_pos < 0 || rec_pos >= kSlots) return;
    RecNos[rec_pos] = recno;
    Widen(rec_pos, rec_pos + 1);
  }
  msrecno Slot(msint n) const { return n >= 0 && n < kSlots ? RecNos[n] : 0; }

  // Rows a load may take: the cursor's row limit, never more than the slots.
  msint LoadLimit() const;

  // Written only by the members below, which keep every slot outside
  // [used_lo, used_hi) empty: clears and searches touch only that span.
  msrecno* RecNos;
  msrecno* wrk_rec;
  msint rec_pos;
  msint cache_order;
  msboolean bof;
  msboolean eof;
  msboolean afterGoTo;
  tISAMFile* theFile;

 private:
  // Fetches the statement's first column into the work buffer (from its
  // start downwards, from its end upwards); the count.
  msint Fetch(msboolean downwards);
  void Widen(msint lo, msint hi) {
    if (lo < used_lo) used_lo = lo;
    if (hi > used_hi) used_hi = hi;
  }
  // Empties the slots in use.
  void ZeroUsed();
  msint used_lo = kSlots, used_hi = 0;
};

// Record numbers kept sorted ascending; 0 stands for the whole file.
class tRecnoList : public tAutoArray<long long> {
 public:
  msboolean FindRecno(msrecno recno);
  msboolean AddRecno(msrecno recno);
  msboolean DelRecno(msrecno recno);
  msboolean Find(long long* recno, int& index);
};

// The records a cursor holds locked, in number order, each with the clock
// reading it was taken at: one array of plain pairs, so a lock adds no
// allocation and a lock taken or given back among many held ones moves the
// pairs behind it in one block.
class tRecnoTimerList {
 public:
  virtual ~tRecnoTimerList() = default;
  msboolean FindRecno(msrecno recno);
  // Whether recno itself is listed (FindRecno also answers for the table's 0).
  bool HasEntry(msrecno recno);
  msboolean AddRecno(msrecno recno);
  // Taken at a clock reading (tMSTimer::Now()) the caller already made.
  msboolean AddRecno(msrecno recno, double since);
  msint16 DelRecno(msrecno recno);
  // As DelRecno; entries held maxtimer seconds or more are reported in sRecTimer.
  msint16 DelRecnoCheckTimer(msrecno recno, double maxtimer, velmorix::tString& sRecTimer);
  int Count() const { return int(aHeld.size()); }
  msrecno Get(int i) const { return aHeld[size_t(i)].recno; }
  // When entry i (in number order) was taken, as tMSTimer::Now() reads.
  void SetTakenAt(int i, double now) { aHeld[size_t(i)].since = now; }

 private:
  struct tHeld {
    msrecno recno;
    double since;
  };
  // The first entry not below recno.
  std::vector<tHeld>::iterator Find(msrecno recno);
  static double HeldFor(const tHeld& h);
  std::vector<tHeld> aHeld;
};

// One memo field of an open file.
class tBlobNode {
 public:
  tBlobNode(msint16 aid, msint16 afield) : id(aid), field(afield) {}
  virtual ~tBlobNode() = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tBlobNode)

  msrecno recno = 0;
  msint16 id;
  msint16 field;
  velmorix::tString blobData;
  msboolean mustsave = false;
  msboolean mustread = true;
};

// One filter of a cursor: level 0 from SetFilter, others from SetFilterEx.
class tFilterNode {
 public:
  tFilterNode(msint16 level, const char* expr) : nLevel(level), sFilterExpr(expr) {}
  virtual ~tFilterNode() = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tFilterNode)

  msint16 nLevel;
  velmorix::tString sFilterExpr;
};

// A date held as "YYYYMMDD" bound as the ODBC date or timestamp record.
class tBindParamDate : public tBindParam {
 public:
  tBindParamDate(char type, const void* content, msint length);
  ~tBindParamDate() override;
  void* Content() const override { return date; }
  tDbDate* date = nullptr;
};

class tBindParamDateTime : public tBindParam {
 public:
  tBindParamDateTime(char type, const void* content, msint length);
  ~tBindParamDateTime() override;
  void* Content() const override { return stamp; }
  tDbTimestamp* stamp = nullptr;
};
