#include "libraries/kov/source/kov/linux/timer.h"

#include <sched.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "libraries/kov/source/kov/os.h"

namespace {

kov::__Atomic_Value_t<int> poolTimerIds;
kov::__Atomic_Value_t<int> threadTimerIds;

void prefix(int line) {
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  fprintf(stderr, "%02d%02d%02d-%02d%02d%02d ENG%04d %010lu| ", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
          t.tm_min, t.tm_sec, line, pelumGetTID());
}

ThreadTimerParam* newTimer() {
  void* p = nullptr;
  if (posix_memalign(&p, 64, sizeof(ThreadTimerParam)) != 0) return nullptr;
  return new (p) ThreadTimerParam{};
}

void freeTimer(ThreadTimerParam* t) {
  t->~ThreadTimerParam();
  free(t);
}

void resetTimer(ThreadTimerParam* t) {
  t->err = 0;
  t->tid = (pthread_t)-1;
  t->numThrRun = 0;
  t->bWaiting = true;
  t->execucoes = 0;
  t->max_execucoes = 0;
  t->bIsRunning = false;
  t->bDeleteOnExit = false;
  t->bEnded = false;
  t->its = itimerspec{};
  t->launched.store(false, std::memory_order_relaxed);
  t->released.store(false, std::memory_order_relaxed);
}

// Lets the timer's thread start: nothing of the creator writes into the timer after this.
void launch(ThreadTimerParam* t) { t->launched.store(true, std::memory_order_release); }

// The thread's last touch of the record: the owner's close frees it after
// this, or this frees it after the owner's close.
void endThread(ThreadTimerParam* t) {
  if (!t->bDeleteOnExit) t->bEnded = true;
  if (t->released.exchange(true)) freeTimer(t);
}

void sleepFor(const timespec& d) {
  timespec left = d;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void* kovThreadTimerFunc(void* parm) {
  auto* t = static_cast<ThreadTimerParam*>(parm);
  if (t) {
    const timespec gate{0, 100000};
    while (!t->launched.load(std::memory_order_acquire)) nanosleep(&gate, nullptr);
  }
  if (!t || !t->bIsRunning) {
    prefix(__LINE__);
    fprintf(stderr, "Nao esta executando a Thread: %10p isRun: %d\n", parm, t ? (int)t->bIsRunning : -1);
    // Stopped before it began: it still ends as below, or a close would
    // leave the record to this thread, which is gone.
    if (t) endThread(t);
    return nullptr;
  }
  t->bWaiting = true;
  t->execucoes = 0;
  t->numThrRun = 0;
  sleepFor(t->its.it_value);
  timespec t0;
  kovGetTime(&t0);
  t->bWaiting = false;
  volatile bool deleted = false;
  t->pInstanceDeleted = &deleted;
  for (;;) {
    // Counted before the check: a cancelling waiter that then finds no
    // callback running can rely on none starting after it.
    ++t->numThrRun;
    if (!t->bIsRunning) {
      t->numThrRun--;
      break;
    }
    ++t->execucoes;
    t->thrFunc(nullptr, t->thrPar1, t);
    if (deleted) return nullptr;
    t->numThrRun--;
    if (t->max_execucoes != 0 && t->execucoes >= t->max_execucoes) t->bIsRunning = false;
    if (!t->bIsRunning) break;
    t->bWaiting = true;
    timespec now, elapsed, rest;
    kovGetTime(&now);
    kovTimespecDif(&elapsed, &now, &t0);
    kovTimespecDif(&rest, &t->its.it_interval, &elapsed);
    sleepFor(rest);
    kovGetTime(&t0);
    t->bWaiting = false;
  }
  endThread(t);
  return nullptr;
}

}  // namespace

void kovGetTime(timespec* t) {
  if (clock_gettime(CLOCK_REALTIME, t) == 0) return;
  timeval tv;
  gettimeofday(&tv, nullptr);
  t->tv_sec = tv.tv_sec;
  t->tv_nsec = tv.tv_usec * 1000;
}

void kovTimespecDif(timespec* res, const timespec* a, const timespec* b) {
  long long ns = (long long)(a->tv_sec - b->tv_sec) * 1000000000LL + (a->tv_nsec - b->tv_nsec);
  if (ns < 0) ns = 0;
  res->tv_sec = ns / 1000000000LL;
  res->tv_nsec = ns % 1000000000LL;
}

PTP_TIMER CreateThreadpoolTimer(PTP_TIMER_CALLBACK pfnti, PVOID pv, PTP_CALLBACK_ENVIRON pcbe) {
  ThreadTimerParam* t = newTimer();
  if (!t) return nullptr;
  t->id = ++poolTimerIds;
  resetTimer(t);
  t->thrFunc = pfnti;
  t->thrPar1 = pv;
  t->thrPar2 = pcbe;
  return t;
}

void SetThreadpoolTimer(PTP_TIMER pti, PFILETIME pftDueTime, DWORD_KOV msPeriod, DWORD_KOV) {
  if (!pti) return;
  // An ended thread is a few steps from gone; a stopped one may still sleep
  // out its period and would run on beside a new one if restarted now.
  if (pti->bEnded)
    while (!pti->released.load()) sched_yield();
  const bool threadAlive = pti->tid != (pthread_t)-1 && !pti->released.load();
  if (pti->bIsRunning || (int)pti->numThrRun > 0 || threadAlive) {
    if (!pftDueTime) {
      // Stops after the current callback, or after the next one while sleeping.
      pti->max_execucoes = 1;
      pti->execucoes = 1;
    }
    return;
  }
  resetTimer(pti);
  if (msPeriod > 0) {
    pti->its.it_interval.tv_sec = (time_t)(msPeriod / 1000);
    pti->its.it_interval.tv_nsec = (long)(msPeriod % 1000) * 1000000L;
  } else {
    pti->max_execucoes = 1;
  }
  if (pftDueTime) {
    const long long d = (long long)pftDueTime->dwLowDateTime;
    long long delay = 0;
    if (d < 0) {
      delay = -d;
    } else if (d > 0) {
      timespec now;
      kovGetTime(&now);
      const long long n = (long long)now.tv_sec * 10000000LL + now.tv_nsec / 100 + 116444736000000000LL;
      delay = d - n > 0 ? d - n : 0;
    }
    pti->its.it_value.tv_sec = (time_t)(delay / 10000000LL);
    pti->its.it_value.tv_nsec = (long)(delay % 10000000LL) * 100L;
  }
  pti->bIsRunning = true;
  pti->err = createThread(&pti->tid, kovThreadTimerFunc, pti);
  if (pti->err != 0) {
    errno = pti->err;
    prefix(__LINE__);
    fprintf(stderr, "erro %d na criacao da thread: %d\n", pti->err, pti->id);
    pti->bIsRunning = false;
    pti->tid = (pthread_t)-1;  // no thread: a close frees the record itself
    return;
  }
  launch(pti);
}

void WaitForThreadpoolTimerCallbacks(PTP_TIMER pti, bool fCancelPendingCallbacks) {
  if (!pti) return;
  if (fCancelPendingCallbacks) pti->bIsRunning = false;
  while ((int)pti->numThrRun > 0) {
    prefix(__LINE__);
    fprintf(stderr, "WAIT s:%ld n:%ld (sleep)\n", (long)pti->its.it_interval.tv_sec, pti->its.it_interval.tv_nsec);
    OS_Sleep(50);
  }
}

void CloseThreadpoolTimer(PTP_TIMER pti) {
  if (!pti) return;
  if (pti->tid == (pthread_t)-1) {  // never started
    freeTimer(pti);
    return;
  }
  pti->bIsRunning = false;
  pti->bDeleteOnExit = true;
  if (pti->released.exchange(true)) freeTimer(pti);
}

ThreadTimerParam* kovCreateThreadTimer(PTP_TIMER_CALLBACK pThreadFunc, void* tPar, uint32_t max_execucoes,
                                       time_t init_sec, long init_nsec, time_t interval_sec, long interval_nsec) {
  ThreadTimerParam* t = newTimer();
  if (!t) return nullptr;
  t->id = ++threadTimerIds;
  resetTimer(t);
  t->max_execucoes = max_execucoes;
  t->thrFunc = pThreadFunc;
  t->thrPar1 = tPar;
  t->its.it_value.tv_sec = init_sec;
  t->its.it_value.tv_nsec = init_nsec;
  t->its.it_interval.tv_sec = interval_sec;
  t->its.it_interval.tv_nsec = interval_nsec;
  t->bIsRunning = true;
  const int id = t->id;
  t->err = createThread(&t->tid, kovThreadTimerFunc, t);
  if (t->err != 0) {
    prefix(__LINE__);
    fprintf(stderr, "erro %d na criacao da thread: %d\n", t->err, id);
    freeTimer(t);
    return nullptr;
  }
  launch(t);
  return t;
}

bool TimerThreadPool_t::start() {
  if (m_timer) return false;
  m_timer = CreateThreadpoolTimer(TimerCallback, this, glbThreadPoolEnv()->threadPoolCallBackEnviron);
  if (!m_timer) return false;
  FILETIME due{(DWORD_KOV)(-(long long)(m_TimeoutInSecs * 10000000ULL)), 0};
  SetThreadpoolTimer(m_timer, &due, (DWORD_KOV)(m_TimeoutInSecs * 1000), 1000);
  return true;
}

void TimerThreadPool_t::stop() {
  if (!m_timer) return;
  SetThreadpoolTimer(m_timer, nullptr, 0, 0);
  WaitForThreadpoolTimerCallbacks(m_timer, true);
  CloseThreadpoolTimer(m_timer);
  m_timer = nullptr;
}

void TimerThreadPool_t::TimerCallback(PTP_CALLBACK_INSTANCE, PVOID Parameter, PTP_TIMER) {
  auto* self = static_cast<TimerThreadPool_t*>(Parameter);
  (void)self->m_TimerCB(self->m_TimerCBData);
}

bool TimerQueue_t::start(ThreadCallBack_t CB, void* data, size_t timeoutInSec) {
  auto* param = new ThreadTimerQueueParam{CB, data, nullptr, this};
  // Once started, the timer's last run deletes the parameter: it is not written after that.
  if (!kovCreateThreadTimer(ThreadTimerQueueCB, param, timeoutInSec == 0 ? 1 : 0, (time_t)timeoutInSec, 0,
                            (time_t)timeoutInSec, 0)) {
    delete param;
    return false;
  }
  return true;
}

void ThreadTimerQueueCB(PTP_CALLBACK_INSTANCE, PVOID Context, PTP_TIMER timer) {
  auto* param = static_cast<ThreadTimerQueueParam*>(Context);
  const bool again = param->thrFunc(param->thrPar);
  const bool lastRun = timer->max_execucoes != 0 && timer->execucoes >= timer->max_execucoes;
  if (again && !lastRun) return;
  // The parameter goes with its timer; the thread frees the record on leaving.
  delete param;
  TimerQueue_t::stopTimer(timer);
}
