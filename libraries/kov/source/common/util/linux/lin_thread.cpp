/*
 * Runs queued jobs on a shared set of detached threads and fits their number to the load. run()
 * appends the job to workQueue under tpMutex, counts it against the idle workers under cMutex,
 * posts tpSemaf once and starts more workers if growthFor() asks for them. Each worker loops in
 * workFunc(): it waits on the semaphore, takes the front job, runs it with no lock held and counts
 * itself idle again. The semaphore and both mutexes must exist first, which run() ensures by
 * calling createThreadPool(). block() and release() are a separate wait that uses none of the
 * pool's state.
 */
#include "libraries/kov/source/common/util/linux/lin_thread.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <list>
#include <mutex>

#include "libraries/kov/source/common/log/log.h"

namespace kov::thread {

namespace {

constexpr const char* FILE_ID = "LTH";

// Workers started and not yet ended. Guarded by cMutex together with nFreeThreads, because
// growthFor() needs a matching pair.
uint16_t nThreads = 0;
// Idle workers minus jobs not yet taken: below 0 while jobs wait in the queue.
int nFreeThreads = 0;
uint16_t nInitThreads = 2;
// Only a floor for ending workers, not a number to start: with the defaults the pool begins with 2
// and reaches 5 only through load.
uint16_t nMinThreads = 5;
uint16_t nMaxThreads = 64;
int16_t maxLoadFactor = 80;
int16_t growthFactor = 20;
uint32_t maxThreadpoolIdleTime = 120;
time_t lastThreadActivationTime = 0;
pthread_mutex_t cMutex;
pthread_mutex_t tpMutex;
// Posted once per queued job, after the push, so a worker woken by a post finds an entry in
// workQueue.
sem_t tpSemaf;
// Never destroyed: detached workers may still use it while the process exits.
std::list<work>& workQueue = *new std::list<work>;
std::atomic<bool> threadpoolIsRunning{false};
std::mutex creationMutex;

void config() {
  // atoi() gives 0 for text that is not a number, and the cast keeps the low 16 bits: 70000
  // becomes 4464.
  if (const char* v = getenv("KOV_THREAD_INIT_THREADS")) nInitThreads = static_cast<uint16_t>(atoi(v));
  if (const char* v = getenv("KOV_THREAD_MAX_THREADS")) nMaxThreads = static_cast<uint16_t>(atoi(v));
  if (const char* v = getenv("KOV_THREAD_MIN_THREADS")) nMinThreads = static_cast<uint16_t>(atoi(v));
  if (const char* v = getenv("KOV_THREAD_MAX_LOAD_FACTOR")) maxLoadFactor = static_cast<int16_t>(atoi(v));
  if (const char* v = getenv("KOV_THREAD_GROWTH_FACTOR")) growthFactor = static_cast<int16_t>(atoi(v));
  if (const char* v = getenv("KOV_THREAD_MAX_IDLE_TIME")) maxThreadpoolIdleTime = static_cast<uint32_t>(atoi(v));
}

bool protectCounters() {
  int rc = pthread_mutex_lock(&cMutex);
  if (rc != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error locking mutex to lock counter: " << rc;
    return false;
  }
  return true;
}

bool releaseCounters() {
  int rc = pthread_mutex_unlock(&cMutex);
  if (rc != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error unlocking mutex to release counter: " << rc;
    return false;
  }
  return true;
}

void* workFunc(void*);

// Starts one worker; the caller holds the counters. A worker that did not
// start is taken off the counters again.
bool startWorker() {
  // As the caller holds cMutex, the new worker stops at its first protectCounters() until the
  // caller is done with the counts.
  ++nThreads;
  ++nFreeThreads;
  pthread_t t;
  if (pthread_create(&t, nullptr, workFunc, nullptr) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error creating thread: " << errno;
    --nThreads;
    --nFreeThreads;
    return false;
  }
  if (pthread_detach(t) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error detaching thread: " << errno;
    return false;
  }
  return true;
}

void waitForJob() {
  while (sem_wait(&tpSemaf) != 0 && errno == EINTR) {
  }
}

void* workFunc(void*) {
  protectCounters();
  for (;;) {
    // Step 1-3: wait for a job, ending when idle above the minimum.
    bool gotSignal = false;
    while (!gotSignal) {
      // At or below the minimum the worker waits without limit. It stays in that wait even if the
      // pool grows meanwhile, and compares again only after its next job.
      if (nThreads <= nMinThreads) {
        releaseCounters();
        waitForJob();
        break;
      }
      timespec deadline;
      if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) {
        KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro " << errno << " em clock_gettime";
        releaseCounters();
        waitForJob();
        break;
      }
      // sem_timedwait() takes an absolute CLOCK_REALTIME time, not a duration. An interrupted wait
      // comes back here and starts a full idle period again.
      deadline.tv_sec += maxThreadpoolIdleTime;
      releaseCounters();
      if (sem_timedwait(&tpSemaf, &deadline) == 0) break;
      int e = errno;
      protectCounters();
      if (e == EINTR) {
        KOV_LOG(LEVEL_WARNING, 'W', FILE_ID) << "EINTR t=" << nThreads << " f=" << nFreeThreads;
      } else if (e == ETIMEDOUT) {
        // Compared again because others may have ended during the wait: with 6 workers and a
        // minimum of 5, two may time out together, but the first leaves 5 and the second must
        // stay.
        if (nThreads > nMinThreads) {
          --nThreads;
          --nFreeThreads;
          KOV_LOG(LEVEL_DEBUG, 'D', FILE_ID) << "matou thread t=" << nThreads << " f=" << nFreeThreads;
          releaseCounters();
          return nullptr;
        }
      } else {
        KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro " << e << " em sem_timedwait";
        releaseCounters();
        sleep(1);
        protectCounters();
      }
    }
    // Step 4: take the first job and run it outside every lock.
    if (pthread_mutex_lock(&tpMutex) == 0) {
      if (workQueue.empty()) {
        pthread_mutex_unlock(&tpMutex);
      } else {
        // Copied before the pop destroys the entry. The lock is released before the call so that
        // other workers can take jobs and the job itself may call run().
        work job = workQueue.front();
        workQueue.pop_front();
        pthread_mutex_unlock(&tpMutex);
        job.callback(job.param);
      }
    }
    protectCounters();
    // Gives back the place run() took off when it queued the job; taking a job does not change the
    // count.
    ++nFreeThreads;
  }
}

}  // namespace

short setInitThreads(short n) { return static_cast<short>(nInitThreads = static_cast<uint16_t>(n)); }
short setMinThreads(short n) { return static_cast<short>(nMinThreads = static_cast<uint16_t>(n)); }
short setMaxThreads(short n) { return static_cast<short>(nMaxThreads = static_cast<uint16_t>(n)); }
short setMaxLoadFactor(short p) { return maxLoadFactor = p; }
short setGrowthFactor(short p) { return growthFactor = p; }
unsigned int setMaxThreadpoolIdleTime(unsigned int s) { return maxThreadpoolIdleTime = s; }

// Load is the percentage of workers that are busy or claimed by queued jobs. With the defaults, 5
// workers and nFree 1 give (5 - 1) * 100 / 5 = 80, which reaches the limit, and 20 percent of 5
// adds 1. With 10 workers and nFree -1 the load is 110 and 2 are added.
int growthFor(unsigned int n, int nFree, unsigned int nMax, short maxLoad, short growth) {
  if (nMax != 0 && n >= nMax) return 0;
  if (n == 0) return 1;  // nothing to divide by: the pool needs a worker
  long long load = (static_cast<long long>(n) - nFree) * 100 / static_cast<long long>(n);
  if (load < maxLoad) return 0;
  int add = static_cast<int>(static_cast<long long>(growth) * n / 100);
  return add > 0 ? add : 1;
}

bool createThreadPool() {
  std::lock_guard<std::mutex> once(creationMutex);
  // Several threads may pass the unlocked test in run() together; those that waited for
  // creationMutex must not initialise the pool again.
  if (threadpoolIsRunning) return true;
  config();
  KOV_LOG(LEVEL_DEBUG, 'D', FILE_ID) << "nInitThreads=" << nInitThreads;
  KOV_LOG(LEVEL_DEBUG, 'D', FILE_ID) << "nMinThreads=" << nMinThreads;
  KOV_LOG(LEVEL_DEBUG, 'D', FILE_ID) << "nMaxThreads=" << nMaxThreads;
  KOV_LOG(LEVEL_DEBUG, 'D', FILE_ID) << "maxLoadFactor=" << maxLoadFactor;
  KOV_LOG(LEVEL_DEBUG, 'D', FILE_ID) << "growthFactor=" << growthFactor;
  KOV_LOG(LEVEL_DEBUG, 'D', FILE_ID) << "maxThreadpoolIdleTime=" << maxThreadpoolIdleTime;
  int rc = sem_init(&tpSemaf, 0, 0);
  if (rc != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error creating semaphore tpSemaf: " << rc;
    return false;
  }
  if ((rc = pthread_mutex_init(&tpMutex, nullptr)) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error creating mutex tpMutex: " << rc;
    return false;
  }
  if ((rc = pthread_mutex_init(&cMutex, nullptr)) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error creating mutex cMutex: " << rc;
    return false;
  }
  // The one place that holds both mutexes: tpMutex first, then cMutex. Code that needs both must
  // keep this order.
  if ((rc = pthread_mutex_lock(&tpMutex)) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error locking mutex tpMutex: " << rc;
    return false;
  }
  protectCounters();
  bool ok = true;
  for (unsigned int i = 0; i < nInitThreads && ok; ++i) ok = startWorker();
  releaseCounters();
  if ((rc = pthread_mutex_unlock(&tpMutex)) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "error unlocking mutex tpMutex: " << rc;
    return false;
  }
  if (!ok) return false;
  // Set last, because run() tests it without creationMutex and then uses the semaphore and mutexes
  // at once.
  threadpoolIsRunning = true;
  return true;
}

bool run(void (*callback)(void*), void* param) {
  if (!threadpoolIsRunning && !createThreadPool()) return false;
  pthread_mutex_lock(&tpMutex);
  workQueue.push_back(work{callback, param});
  lastThreadActivationTime = time(nullptr);
  pthread_mutex_unlock(&tpMutex);
  if (!protectCounters()) return false;
  // Lowered before growthFor() so that the new job is part of the load. cMutex stays held until
  // the workers are started, or two callers could both grow the pool from the same count.
  --nFreeThreads;
  int add = growthFor(nThreads, nFreeThreads, nMaxThreads, maxLoadFactor, growthFactor);
  sem_post(&tpSemaf);
  for (int i = 0; i < add; ++i) {
    if (!startWorker()) {
      releaseCounters();
      return false;
    }
  }
  releaseCounters();
  return true;
}

// The semaphore lives on this call's stack. With a null ppSemaf no other thread learns its
// address, so nothing can end the wait.
void block(void** ppSemaf) {
  sem_t s;
  sem_init(&s, 0, 0);
  // The releasing thread reads the slot while this one waits.
  if (ppSemaf) __atomic_store_n(ppSemaf, static_cast<void*>(&s), __ATOMIC_RELEASE);
  while (sem_wait(&s) != 0 && errno == EINTR) {
  }
  sem_destroy(&s);
}

void release(void* pSemaf) {
  // A null pointer is ignored and not remembered: a release that comes before block() has filled
  // the slot wakes nobody.
  if (pSemaf) sem_post(static_cast<sem_t*>(pSemaf));
}

}  // namespace kov::thread
