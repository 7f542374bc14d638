/*
 * Implements locking, waiting, timing and counting on top of pthread mutexes, POSIX semaphores and
 * atomics. The critical section does its bookkeeping while the mutex is held, and the scope guards
 * pair each entry with one exit in their destructors. Timed semaphore waits poll with a
 * non-blocking decrement and a short sleep, while unlimited waits block in the kernel; both resume
 * after a signal. Named locks are released through one process-wide hook, which has to be
 * installed before a guard can release anything.
 */
#include "lib_base/critsec.h"

#include <cerrno>
#include <ctime>

#include "lib_base/console.h"
#include "lib_base/msdate.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

namespace {
void Sleep5ms() {
  struct timespec ts = {0, 5 * 1000 * 1000};
  // nanosleep stores the time left back into ts, so an interrupted sleep continues with the
  // remainder instead of starting over.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

// A semaphore operation repeated while a signal interrupts it.
int RetryOnSignal(int (*op)(sem_t*), sem_t* s) {
  int r;
  do {
    r = op(s);
  } while (r == -1 && errno == EINTR);
  return r;
}
int TryDecrement(sem_t* s) { return RetryOnSignal(sem_trywait, s); }
int BlockingWait(sem_t* s) { return RetryOnSignal(sem_wait, s); }

// Threads still blocked on it: wake one and try again.
void DestroySemaphore(sem_t* s) {
  while (sem_destroy(s) == -1 && errno == EBUSY) {
    sem_post(s);
    Sleep5ms();
  }
}
}  // namespace

// ---- tCriticalSection ----

tCriticalSection::tCriticalSection() : idThread(0), cr_count(0), holder_() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so a method that holds the section may call another one that enters it too; each
  // Enter needs its own Exit.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&myMutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

tCriticalSection::~tCriticalSection() {
  if (cr_count > 0) msprintf("[FATAL] %s", msTr("*** DESTROY CRITICAL SECTION STILL IN USE ***"));
  pthread_mutex_destroy(&myMutex);
}

void tCriticalSection::Enter() {
  pthread_mutex_lock(&myMutex);
  holder_ = pthread_self();
  idThread = msuint64(holder_);
  ++cr_count;
}

bool tCriticalSection::TryEnter() {
  if (pthread_mutex_trylock(&myMutex) != 0) return false;
  holder_ = pthread_self();
  idThread = msuint64(holder_);
  ++cr_count;
  return true;
}

void tCriticalSection::Exit() {
  // The count drops while the mutex is still held; after the unlock another thread may already be
  // changing it. holder_ keeps its old value, which means nothing once the count is 0.
  --cr_count;
  pthread_mutex_unlock(&myMutex);
}

bool tCriticalSection::IsOwnedByMe() const {
  // cr_count and holder_ change only while the mutex is held, so a thread
  // that sees itself as holder with a positive count really holds it.
  return cr_count > 0 && pthread_equal(holder_, pthread_self());
}

// ---- scope guards ----

tWaiting::tWaiting(tCriticalSection& section, const char*, unsigned) : inUse(&section) {
  inUse->Enter();
}

tWaiting::tWaiting(tCriticalSection* section, const char*, unsigned) : inUse(section) {
  if (!section) DoAssert(__FILE__, __LINE__, nullptr, false);
  inUse->Enter();
}

tWaiting::~tWaiting() {
  if (inUse) inUse->Exit();
}

bool tTryWaiting::TryEnter(tCriticalSection* section) {
  if (!section || !section->TryEnter()) return false;
  // The old section is left only after the new one is entered, so a failed try keeps the earlier
  // hold. Trying the same section again takes its count from 1 to 2 and back to 1.
  if (inUse) inUse->Exit();  // a second try replaces the first hold
  inUse = section;
  return true;
}

tTryWaiting::~tTryWaiting() {
  if (inUse) inUse->Exit();
}

// ---- semaphores ----

tSemaphore::tSemaphore() : isRef(false) { sem_init(&sem, 0, 0); }

tSemaphore::~tSemaphore() {
  if (!isRef) DestroySemaphore(&sem);
}

eSemRet tSemaphore::Wait(unsigned milliseconds) {
  if (milliseconds == 0) return BlockingWait(&sem) == 0 ? eSemEvent : eSemTimeOut;
  // With 12 ms, t runs 0, 5, 10: three tries, each failed one followed by a sleep.
  for (unsigned t = 0; t <= milliseconds; t += 5) {
    if (TryDecrement(&sem) == 0) return eSemEvent;
    Sleep5ms();
    if (t > ~0u - 5) break;  // the counter would wrap
  }
  return eSemTimeOut;
}

void tSemaphore::Set() { sem_post(&sem); }

void tSemaphore::Reset() { sem_init(&sem, 0, 0); }

tMTSemaphore::tMTSemaphore() : bFim(false) { sem_init(&sem, 0, 0); }

tMTSemaphore::~tMTSemaphore() { DestroySemaphore(&sem); }

eSemRet tMTSemaphore::Wait(unsigned milliseconds) {
  if (bFim) return eSemTimeOut;
  if (milliseconds == 0) return BlockingWait(&sem) == 0 ? eSemEvent : eSemTimeOut;
  // The strict bound gives one try fewer at multiples of 5: 10 ms means t = 0 and 5. bFim is read
  // again before each try, so setting it ends a timed wait early.
  for (unsigned t = 0; t < milliseconds && !bFim; t += 5) {
    if (TryDecrement(&sem) == 0) return eSemEvent;
    Sleep5ms();
    if (t > ~0u - 5) break;
  }
  return eSemTimeOut;
}

void tMTSemaphore::Set() { sem_post(&sem); }

// ---- stopwatch ----

double tMSTimer::Now() { return seconds(); }

void tMSTimer::Start() { tStart = Now(); }

double tMSTimer::Elapsed(bool restart) { return ElapsedAt(Now(), restart); }

double tMSTimer::ElapsedAt(double now, bool restart) {
  tEnd = now;
  tElapsed = tEnd - tStart;
  // Started at 86390 and read at 5, the difference is -86385, which becomes 15 seconds.
  if (tElapsed < 0) tElapsed += 86400.0;  // the clock restarted at midnight
  // Reusing the same reading as the new start leaves no gap between consecutive spans.
  if (restart) tStart = tEnd;
  return tElapsed;
}

// ---- running counter ----

void tAutoRunningCount::IncRunning() { iRunningCnt.fetch_add(1); }

void tAutoRunningCount::DecRunning() { iRunningCnt.fetch_sub(1); }

msint tAutoRunningCount::GetRunningCount() { return iRunningCnt.load(); }

tAutoRunning::tAutoRunning(tAutoRunningCount* counter) : pRunningCnt(counter) {
  if (pRunningCnt) pRunningCnt->IncRunning();
}

tAutoRunning::~tAutoRunning() {
  if (pRunningCnt) pRunningCnt->DecRunning();
  pRunningCnt = nullptr;
}

// ---- named-lock guard ----

namespace {
tVirtualUnlockFn gVirtualUnlock = nullptr;
}

tVirtualUnlockFn SetVirtualUnlockHook(tVirtualUnlockFn fn) {
  tVirtualUnlockFn prev = gVirtualUnlock;
  gVirtualUnlock = fn;
  return prev;
}

tAutoVUnlock::tAutoVUnlock(tRecordLockEngine* engine, unsigned owner, const char* lockName,
                           const char* lockEnv)
    : pLockEngine(engine), iOwner(owner), sLockName(lockName), sLockEnv(lockEnv) {}

tAutoVUnlock::~tAutoVUnlock() {
  // Without an engine or an installed hook the guard does nothing.
  if (pLockEngine && gVirtualUnlock) {
    try {
      gVirtualUnlock(pLockEngine, iOwner, sLockName.Str(), 0, sLockEnv.Str());
    } catch (tAssertException* e) {
      delete e;  // a destructor must not throw; the failure was already printed
    }
  }
}
