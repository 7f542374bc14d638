/*
 * Keeps a cursor's window of up to 500 record numbers, the sorted lists of record numbers, and the
 * conversion of date text into bound date records. A load first fetches the executed select into a
 * work buffer, then merges it below or above the current slot, shifting the window when there is
 * no room. The flags bof and eof say whether the window reaches the start or end of the file, so a
 * shift that may drop rows at one side must reset that side's flag. Both kinds of list find a
 * place by search and insert there, which keeps the numbers ascending.
 */
#include "lib_velmorix/isam/isamcache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib_base/msformat.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

// ---- tCache ------------------------------------------------------------------

tCache::tCache(tISAMFile* file)
    : RecNos(new msrecno[kSlots]()),
      wrk_rec(new msrecno[kSlots]()),
      rec_pos(-1),
      cache_order(0),
      bof(false),
      eof(false),
      afterGoTo(false),
      theFile(file) {}

tCache::~tCache() {
  delete[] RecNos;
  delete[] wrk_rec;
}

msrecno tCache::RecNo() const {
  if (rec_pos < 0 || rec_pos >= kSlots) return 0;
  return RecNos[rec_pos] > 0 ? RecNos[rec_pos] : 0;
}

// Leaves the span inverted, low at 500 and high at 0, so the next Widen takes its bounds as they
// are and a search over the empty window runs no step.
void tCache::ZeroUsed() {
  if (used_lo < used_hi) std::memset(RecNos + used_lo, 0, sizeof(msrecno) * size_t(used_hi - used_lo));
  used_lo = kSlots;
  used_hi = 0;
}

// With keep_pos the current number moves to slot 250, leaving room for loads in both directions;
// without it the position becomes 0. Slots are emptied only when the position is not negative.
void tCache::Clear(msboolean keep_pos) {
  if (rec_pos >= 0) {
    msrecno current = Slot(rec_pos);
    ZeroUsed();
    if (keep_pos) {
      rec_pos = kMiddle;
      RecNos[kMiddle] = current;
      Widen(kMiddle, kMiddle + 1);
    } else {
      rec_pos = 0;
    }
  } else {
    rec_pos = 0;
  }
  bof = eof = false;
  cache_order = theFile ? theFile->Order() : 0;
}

// The window is valid for one order and one filter. After a Go it is dropped together with its
// position even if keep_pos is set, so a caller that needs the current number must read it first,
// as Skip does.
void tCache::Check(msboolean keep_pos) {
  if (!theFile) return;
  if (theFile->Order() != cache_order || theFile->isFilterChanged() || afterGoTo) {
    Clear(afterGoTo ? false : keep_pos);
    theFile->SetFilterChanged(false);
    afterGoTo = false;
  }
}

msint tCache::LoadLimit() const {
  msint limit = theFile ? theFile->GetRowCountLimit() : kSlots;
  if (limit < 1) limit = 1;
  return limit > kSlots ? kSlots : limit;
}

msint tCache::Fetch(msboolean downwards) {
  tStatement* st = theFile ? theFile->Stmt() : nullptr;
  if (!st) return 0;
  msint limit = LoadLimit(), n = 0;
  // Upward selects return rows in descending order, so they fill the buffer from its end: 9, 8, 7
  // land as 7, 8, 9 in slots 497 to 499, ascending again.
  while (n < limit && st->Fetch()) {
    msrecno r = msrecno(st->FieldAsDouble(0));
    if (downwards)
      wrk_rec[n] = r;
    else
      wrk_rec[kSlots - 1 - n] = r;
    ++n;
  }
  return n;
}

msint tCache::LoadDown(msint readed) {
  msint rows = Fetch(true);
  if (rows == 0) return 0;
  if (rec_pos < 0 || rec_pos >= kSlots || RecNos[rec_pos] <= 0 || rows == kSlots) {
    // The rows alone, from the first slot.
    ZeroUsed();
    std::memcpy(RecNos, wrk_rec, sizeof(msrecno) * size_t(rows));
    Widen(0, rows);
    if (rows == kSlots || rec_pos < 0 || rec_pos >= kSlots) rec_pos = 0;
    return rows;
  }
  // Free slots behind the current one. At position 450 with 100 rows, room is 49 and shift 51: the
  // position becomes 399 and the rows fill slots 400 to 499.
  msint room = kSlots - (rec_pos + 1 + readed);
  if (rows > room) {
    msint shift = rows - room;
    std::memmove(RecNos, RecNos + shift, sizeof(msrecno) * (kSlots - shift));
    std::memset(RecNos + kSlots - shift, 0, sizeof(msrecno) * shift);
    rec_pos -= shift;
    // The shift may have pushed the first rows out, so the window can no longer claim to start at
    // the top.
    bof = false;
    used_lo = used_lo > shift ? used_lo - shift : 0;
    used_hi = used_hi > shift ? used_hi - shift : 0;
    // The whole span was shifted out; it goes back to the inverted empty form.
    if (used_hi <= used_lo) used_lo = kSlots, used_hi = 0;
  }
  std::memcpy(RecNos + rec_pos + 1 + readed, wrk_rec, sizeof(msrecno) * rows);
  Widen(rec_pos + 1 + readed, rec_pos + 1 + readed + rows);
  return rows;
}

msint tCache::LoadUp(msint readed) {
  msint rows = Fetch(false);
  if (rows == 0) return 0;
  if (rec_pos < 0 || rec_pos >= kSlots || RecNos[rec_pos] <= 0 || rows == kSlots) {
    // The rows alone, up to the last slot.
    ZeroUsed();
    std::memcpy(RecNos + kSlots - rows, wrk_rec + kSlots - rows, sizeof(msrecno) * size_t(rows));
    Widen(kSlots - rows, kSlots);
    if (rows == kSlots || rec_pos < 0 || rec_pos >= kSlots) rec_pos = kSlots - 1;
    return rows;
  }
  // Slots in front of the current one count as free. At position 10 with 30 rows, shift is 20: the
  // current number moves to slot 30 and the rows fill slots 0 to 29.
  msint before = rec_pos - readed;
  if (rows > before) {
    msint shift = rows - before;
    std::memmove(RecNos + rec_pos + shift, RecNos + rec_pos,
                 sizeof(msrecno) * (kSlots - rec_pos - shift));
    std::memset(RecNos + rec_pos, 0, sizeof(msrecno) * shift);
    rec_pos += shift;
    // Rows at the far end may have fallen out, so reaching the end is no longer proven.
    eof = false;
    // What moved up stays within the span moved up (a superset is enough).
    if (used_lo < used_hi) used_hi = used_hi + shift < kSlots ? used_hi + shift : kSlots;
  }
  std::memcpy(RecNos + rec_pos - readed - rows, wrk_rec + kSlots - rows, sizeof(msrecno) * rows);
  Widen(rec_pos - readed - rows, rec_pos - readed);
  return rows;
}

void tCache::GoTop() {
  for (rec_pos = 0; rec_pos < kSlots; ++rec_pos)
    if (RecNos[rec_pos] > 0) return;
  rec_pos = 0;
}

// An empty window leaves the position on the last slot, where an upward load ends; GoTop likewise
// leaves it on slot 0.
void tCache::GoBottom() {
  for (rec_pos = kSlots - 1; rec_pos >= 0; --rec_pos)
    if (RecNos[rec_pos] > 0) return;
  rec_pos = kSlots - 1;
}

msint tCache::FindRecnoPos(msrecno recno) const {
  // A number below 1 would match empty slots.
  if (recno <= 0) return -1;
  for (msint i = used_lo; i < used_hi; ++i)
    if (RecNos[i] == recno) return i;
  return -1;
}

// ---- record-number lists -------------------------------------------------------

namespace {

int CompareRecno(void* elem, void* key, void*) {
  long long a = *static_cast<long long*>(elem), b = *static_cast<long long*>(key);
  // Compared rather than subtracted, since a 64-bit difference may not fit the int result.
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

msboolean tRecnoList::Find(long long* recno, int& index) {
  index = 0;
  return tAutoArray<long long>::Find(recno, index, CompareRecno);
}

msboolean tRecnoList::FindRecno(msrecno recno) {
  long long zero = 0, r = recno;
  int i;
  // An entry of 0 answers for every number.
  return Find(&zero, i) || Find(&r, i);
}

msboolean tRecnoList::AddRecno(msrecno recno) {
  long long r = recno;
  int i;
  // The index left by the failed search is the place to insert, which keeps the list sorted.
  if (Find(&r, i)) return false;
  Insert(i, new long long(recno));
  return true;
}

msboolean tRecnoList::DelRecno(msrecno recno) {
  // Zero empties the whole list and reports success even when it was empty.
  if (recno == 0) {
    Destroy();
    return true;
  }
  long long r = recno;
  int i;
  if (!Find(&r, i)) return false;
  // The pointer is taken before its slot goes, because the element is freed here afterwards.
  long long* p = Get(i);
  Delete(i);
  delete p;
  return true;
}

std::vector<tRecnoTimerList::tHeld>::iterator tRecnoTimerList::Find(msrecno recno) {
  return std::lower_bound(aHeld.begin(), aHeld.end(), recno,
                          [](const tHeld& h, msrecno r) { return h.recno < r; });
}

msboolean tRecnoTimerList::FindRecno(msrecno recno) {
  if (aHeld.empty()) return false;
  // The table's entry (0) comes first, unless numbers below it are held.
  const auto table = aHeld.front().recno < 0 ? Find(0) : aHeld.begin();
  if (table != aHeld.end() && table->recno == 0) return true;
  return HasEntry(recno);
}

bool tRecnoTimerList::HasEntry(msrecno recno) {
  auto at = Find(recno);
  return at != aHeld.end() && at->recno == recno;
}

msboolean tRecnoTimerList::AddRecno(msrecno recno) { return AddRecno(recno, tMSTimer::Now()); }

msboolean tRecnoTimerList::AddRecno(msrecno recno, double since) {
  // Appended records come in rising numbers: past the last, no search.
  if (aHeld.empty() || aHeld.back().recno < recno) {
    aHeld.push_back(tHeld{recno, since});
    return true;
  }
  auto at = Find(recno);
  // A number already held keeps its first clock reading.
  if (at != aHeld.end() && at->recno == recno) return false;
  aHeld.insert(at, tHeld{recno, since});
  return true;
}

double tRecnoTimerList::HeldFor(const tHeld& h) {
  tMSTimer t;
  t.Start(h.since);
  return t.Elapsed(false);
}

msint16 tRecnoTimerList::DelRecno(msrecno recno) {
  if (recno == 0) {
    const msint16 n = msint16(aHeld.size());
    aHeld.clear();
    return n;
  }
  auto at = Find(recno);
  if (at == aHeld.end() || at->recno != recno) return 0;
  aHeld.erase(at);
  return 1;
}

// The report is composed before the entries go, since it needs their clock readings. With a limit
// of 10, a record 7 held for 12 seconds gives "Record 7 (12 s.)" when all are released and
// "7(12s.)" when released alone. Text is appended to sRecTimer.
msint16 tRecnoTimerList::DelRecnoCheckTimer(msrecno recno, double maxtimer, tString& sRecTimer) {
  // Without a limit nothing is reported: no clock reading, no text.
  if (maxtimer <= 0) return DelRecno(recno);
  tString piece;
  if (recno == 0) {
    for (const tHeld& h : aHeld) {
      const double held = HeldFor(h);
      if (held < maxtimer) continue;
      if (sRecTimer.Len()) sRecTimer << ",";
      piece.sprintf("Record %lld (%.0f s.)", (long long)h.recno, held);
      sRecTimer << piece;
    }
  } else if (auto at = Find(recno); at != aHeld.end() && at->recno == recno) {
    const double held = HeldFor(*at);
    if (held >= maxtimer) {
      piece.sprintf("%lld(%.0fs.)", (long long)recno, held);
      sRecTimer << piece;
    }
  }
  return DelRecno(recno);
}

// ---- date parameters -------------------------------------------------------------

namespace {

// Year, month and day of a "YYYYMMDD" text; false when there is no date.
bool ReadDate(const tBindParam& p, const void* content, int& y, int& m, int& d) {
  const char* s = static_cast<const char*>(content);
  if (!s || !*s || p.ilen == -1) return false;
  char part[5] = {};
  std::memcpy(part, s, 4);
  y = std::atoi(part);
  // Without this the year's last digits would stay behind the month: "2024" overwritten by "03"
  // would read as 324. The day needs no clearing, as it replaces exactly the two month digits.
  std::memset(part, 0, sizeof part);
  std::memcpy(part, s + 4, 2);
  m = std::atoi(part);
  std::memcpy(part, s + 6, 2);
  d = std::atoi(part);
  return true;
}

}  // namespace

tBindParamDate::tBindParamDate(char type, const void* content, msint length)
    : tBindParam(type, content, length, false, 0) {
  int y, m, d;
  if (ReadDate(*this, content, y, m, d))
    date = new tDbDate{msint16(y), msuint16(m), msuint16(d)};
  // The driver reads the record, never the text: without one it is NULL.
  len = msint(sizeof(tDbDate));
  ilen = date ? len : -1;
}

// The parameter owns the record that Content() hands out, so it must outlive any use of that
// pointer.
tBindParamDate::~tBindParamDate() { delete date; }

tBindParamDateTime::tBindParamDateTime(char type, const void* content, msint length)
    : tBindParam(type, content, length, false, 0) {
  int y, m, d;
  if (ReadDate(*this, content, y, m, d)) {
    // Only the date parts are filled from the text; the time of day stays at zero.
    stamp = new tDbTimestamp{};
    stamp->year = msint16(y);
    stamp->month = msuint16(m);
    stamp->day = msuint16(d);
  }
  len = msint(sizeof(tDbTimestamp));
  ilen = stamp ? len : -1;
}

tBindParamDateTime::~tBindParamDateTime() { delete stamp; }
