#include "lib_velmorix/lock/locktimer.h"

#include <atomic>
#include <ctime>

#include "lib_base/critsec.h"

namespace {
// Local midnight as an epoch second, recomputed only when the day changes,
// so taking a lock does not pay for a time-zone conversion.
std::atomic<long long> gDayStart{0};
std::atomic<long long> gDayEnd{0};
tCriticalSection gDayLock;

void RecomputeDay(time_t now) {
  ZIXWAIT(gDayLock);
  struct tm lt;
  localtime_r(&now, &lt);
  lt.tm_hour = 0;
  lt.tm_min = 0;
  lt.tm_sec = 0;
  lt.tm_isdst = -1;
  time_t start = mktime(&lt);
  gDayStart.store(start);
  gDayEnd.store(start + 86400);
}
}  // namespace

double LockSecondsOfDay() {
  // The coarse clock is read without touching the hardware clock (a stamp is
  // taken per lock granted); it lags the precise one by at most one kernel
  // tick (a few ms), below what any report of held or waited seconds shows.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  if (ts.tv_sec < gDayStart.load(std::memory_order_relaxed) ||
      ts.tv_sec >= gDayEnd.load(std::memory_order_relaxed))
    RecomputeDay(ts.tv_sec);
  long long ms = static_cast<long long>(ts.tv_nsec) / 1000000;
  return static_cast<double>(ts.tv_sec - gDayStart.load(std::memory_order_relaxed)) + ms / 1000.0;
}
