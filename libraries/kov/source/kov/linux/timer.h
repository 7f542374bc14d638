// Timer threads in the shape of a completion-port timer API: each running
// timer has a thread of its own that sleeps between runs of its callback.
// Due times are 100-nanosecond units: negative relative, 0 at once, positive
// absolute from 1601-01-01 UTC.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "libraries/kov/source/kov/atomic_value.h"
#include "libraries/kov/source/kov/linux/engine.h"

struct ThreadTimerParam;
typedef ThreadTimerParam* PTP_TIMER;
typedef void* PTP_CALLBACK_INSTANCE;
typedef void (*PTP_TIMER_CALLBACK)(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_TIMER timer);

struct _FILETIME {
  DWORD_KOV dwLowDateTime;
  DWORD_KOV dwHighDateTime;
};
typedef _FILETIME FILETIME;
typedef _FILETIME* PFILETIME;

struct alignas(64) ThreadTimerParam {
  int32_t id;
  pthread_t tid;
  // Written by the owner (stop, close) while the timer's thread reads them.
  std::atomic<bool> bIsRunning;
  std::atomic<bool> bWaiting;
  std::atomic<bool> bDeleteOnExit;
  std::atomic<bool> bEnded;
  int32_t err;
  std::atomic<uint32_t> execucoes;
  std::atomic<uint32_t> max_execucoes;
  kov::__Atomic_Value_t<int> numThrRun;
  itimerspec its;
  PTP_TIMER_CALLBACK thrFunc;
  void* thrPar1;
  PTP_CALLBACK_ENVIRON thrPar2;
  unsigned index;
  volatile bool* pInstanceDeleted;
  // Set by the creating thread once it has stored what it writes into the
  // timer: a timer thread waits for it, because its first run may already
  // free the timer (a single run closed by its own callback).
  std::atomic<bool> launched;
  // The thread leaving and the owner's close each set it: the second frees
  // the record, so neither frees it under the other.
  std::atomic<bool> released;
};

PTP_TIMER CreateThreadpoolTimer(PTP_TIMER_CALLBACK pfnti, PVOID pv, PTP_CALLBACK_ENVIRON pcbe);
void SetThreadpoolTimer(PTP_TIMER pti, PFILETIME pftDueTime, DWORD_KOV msPeriod, DWORD_KOV msWindowLength);
void WaitForThreadpoolTimerCallbacks(PTP_TIMER pti, bool fCancelPendingCallbacks);
void CloseThreadpoolTimer(PTP_TIMER pti);
ThreadTimerParam* kovCreateThreadTimer(PTP_TIMER_CALLBACK pThreadFunc, void* tPar, uint32_t max_execucoes,
                                       time_t init_sec, long init_nsec, time_t interval_sec, long interval_nsec);
void kovGetTime(timespec* t);
void kovTimespecDif(timespec* res, const timespec* a, const timespec* b);

typedef bool (*ThreadCallBack_t)(void*);

// A periodic callback every timeoutInSecs seconds, the first after one period.
class TimerThreadPool_t {
 public:
  TimerThreadPool_t(ThreadCallBack_t TimerCB, void* TimerCBData, size_t timeoutInSecs)
      : m_TimerCB(TimerCB), m_TimerCBData(TimerCBData), m_TimeoutInSecs(timeoutInSecs) {}
  ~TimerThreadPool_t() { stop(); }
  TimerThreadPool_t(const TimerThreadPool_t&) = delete;
  TimerThreadPool_t& operator=(const TimerThreadPool_t&) = delete;
  bool start();
  void stop();
  static void TimerCallback(PTP_CALLBACK_INSTANCE, PVOID Parameter, PTP_TIMER);

  ThreadCallBack_t m_TimerCB;
  void* m_TimerCBData;
  size_t m_TimeoutInSecs;
  PTP_TIMER m_timer = nullptr;
};

class TimerQueue_t;
struct ThreadTimerQueueParam {
  ThreadCallBack_t thrFunc;
  void* thrPar;
  PTP_TIMER timer;
  TimerQueue_t* objThis;
};

// A callback repeated every timeoutInSec seconds (once at once for 0) until it returns false.
class TimerQueue_t {
 public:
  bool start(ThreadCallBack_t CB, void* data, size_t timeoutInSec);
  static void stopTimer(PTP_TIMER timer) { CloseThreadpoolTimer(timer); }
};

void ThreadTimerQueueCB(PTP_CALLBACK_INSTANCE, PVOID Context, PTP_TIMER timer);
// Submits nothing: callers run the work themselves.
inline bool OS_TrySubmitThreadpoolCallback(ThreadCallBack_t, void*) { return false; }
