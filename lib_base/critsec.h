// Synchronisation primitives.
//
// tCriticalSection is a recursive mutex that records the thread that last
// entered it; tWaiting holds one for a scope, tTryWaiting only tries. A class
// that is locked as a whole derives from tCriticalSection and its members
// hold tWaiting on itself. tSemaphore / tMTSemaphore are counting semaphores
// whose timed waits poll in 5 ms steps (0 waits without limit). tLightLock
// is a plain mutex for a mark that one thread sets on every request and
// another rarely reads. None of these objects may be copied.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tCriticalSection {
 public:
  tCriticalSection();
  virtual ~tCriticalSection();
  tCriticalSection(const tCriticalSection&) = delete;
  tCriticalSection& operator=(const tCriticalSection&) = delete;

  void Enter();
  // True when the caller now holds the section (also when it already did);
  // false at once when another thread holds it.
  bool TryEnter();
  void Exit();

  // Whether the calling thread holds the section at this moment.
  bool IsOwnedByMe() const;

  msuint64 idThread;  // pthread handle of the last thread that entered
  pthread_mutex_t myMutex;
  msint cr_count;  // entries not yet exited

 private:
  pthread_t holder_;  // valid while cr_count > 0
};

// Taken and left free, it costs one atomic step each, where a pthread mutex
// costs some fifty instructions; a thread that finds it held sleeps until
// it is left (a futex, through C++20's atomic wait). Not recursive. Usable
// with std::lock_guard.
class tLightLock {
 public:
  tLightLock() = default;
  tLightLock(const tLightLock&) = delete;
  tLightLock& operator=(const tLightLock&) = delete;
  void lock() {
    int c = 0;
    if (state_.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
    // 2: held, and a thread may sleep on it.
    if (c != 2) c = state_.exchange(2, std::memory_order_acquire);
    while (c != 0) {
      state_.wait(2, std::memory_order_relaxed);
      c = state_.exchange(2, std::memory_order_acquire);
    }
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  std::atomic<int> state_{0};  // 0 free, 1 held, 2 held with sleepers
};

class tWaiting {
 public:
  tWaiting(tCriticalSection& section, const char* file, unsigned line);
  // A null section is an assertion, raised before anything is entered.
  tWaiting(tCriticalSection* section, const char* file, unsigned line);
  virtual ~tWaiting();
  tWaiting(const tWaiting&) = delete;
  tWaiting& operator=(const tWaiting&) = delete;

  tCriticalSection* inUse;
};

#define ZIX_WAIT_CAT2(a, b) a##b
#define ZIX_WAIT_CAT(a, b) ZIX_WAIT_CAT2(a, b)
// Holds `section` (reference or pointer) until the end of the scope.
#define ZIXWAIT(section) tWaiting ZIX_WAIT_CAT(zixWaiting_, __LINE__)(section, __FILE__, __LINE__)

class tTryWaiting {
 public:
  tTryWaiting() : inUse(nullptr) {}
  virtual ~tTryWaiting();
  tTryWaiting(const tTryWaiting&) = delete;
  tTryWaiting& operator=(const tTryWaiting&) = delete;

  bool TryEnter(tCriticalSection* section);

  tCriticalSection* inUse;
};

enum eSemRet : msint { eSemTimeOut = 0, eSemEvent = 1, eSemAbandon = 2 };

class tSemaphore {
 public:
  tSemaphore();
  ~tSemaphore();
  tSemaphore(const tSemaphore&) = delete;
  tSemaphore& operator=(const tSemaphore&) = delete;

  // 0: waits without limit (a signal does not end the wait). Otherwise tries
  // floor(ms / 5) + 1 times, 5 ms apart.
  eSemRet Wait(unsigned milliseconds);
  void Set();
  void Reset();

  sem_t sem;
  bool isRef;
};

class tMTSemaphore {
 public:
  tMTSemaphore();
  virtual ~tMTSemaphore();
  tMTSemaphore(const tMTSemaphore&) = delete;
  tMTSemaphore& operator=(const tMTSemaphore&) = delete;

  // As tSemaphore::Wait, but returns eSemTimeOut at once while bFim is set,
  // and tries floor((ms - 1) / 5) + 1 times.
  eSemRet Wait(unsigned milliseconds);
  void Set();
  void SetFinished(bool fim) { bFim = fim; }

  sem_t sem;
  volatile bool bFim;
};

// Stopwatch on the seconds-since-local-midnight clock.
class tMSTimer {
 public:
  tMSTimer() : tStart(0), tEnd(0), tElapsed(0) {}
  virtual ~tMSTimer() {}

  void Start();
  void Start(double start) { tStart = start; }
  double GetStart() const { return tStart; }
  // Span since the start in seconds, modulo one day.
  double Elapsed(bool restart = false);
  // Elapsed() with the clock reading given.
  double ElapsedAt(double now, bool restart = false);

  // Seconds since local midnight, millisecond resolution.
  static double Now();

  double tStart;
  double tEnd;
  double tElapsed;
};

class tStatusAbs {
 public:
  virtual ~tStatusAbs() {}
  virtual void SetStatus(const char* text) = 0;
};

class tAutoRunningCount {
 public:
  tAutoRunningCount() : iRunningCnt(0) {}
  virtual ~tAutoRunningCount() {}

  void IncRunning();
  void DecRunning();
  msint GetRunningCount();

  // Counted without a lock: every request of a client passes here twice.
  std::atomic<msint> iRunningCnt;
};

class tAutoRunning {
 public:
  explicit tAutoRunning(tAutoRunningCount* counter);
  virtual ~tAutoRunning();
  tAutoRunning(const tAutoRunning&) = delete;
  tAutoRunning& operator=(const tAutoRunning&) = delete;

  tAutoRunningCount* pRunningCnt;
};

// The lock engine lives above this library; it registers how a named lock is
// released (tRecordLockEngine::VirtualUnLock) at start-up.
class tRecordLockEngine;
typedef bool (*tVirtualUnlockFn)(tRecordLockEngine* engine, unsigned owner,
                                 const char* lockName, int location, const char* lockEnv);
// Returns the previous hook.
tVirtualUnlockFn SetVirtualUnlockHook(tVirtualUnlockFn fn);

// Releases a named lock (location 0) on every way out of the scope. Create it
// right after the engine's VirtualLock succeeded; it never takes the lock.
class tAutoVUnlock {
 public:
  tAutoVUnlock(tRecordLockEngine* engine, unsigned owner, const char* lockName,
               const char* lockEnv);
  virtual ~tAutoVUnlock();
  tAutoVUnlock(const tAutoVUnlock&) = delete;
  tAutoVUnlock& operator=(const tAutoVUnlock&) = delete;

  tRecordLockEngine* pLockEngine;
  msuint iOwner;
  velmorix::tString sLockName;
  velmorix::tString sLockEnv;
};
