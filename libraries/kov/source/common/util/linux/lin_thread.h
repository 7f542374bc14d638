// The generic worker pool of kov (namespace kov::thread): one process-wide
// pool of detached threads running jobs (a function and an argument) from
// one FIFO queue, apart from the engine's own I/O workers. Created by the
// first job; starts nInitThreads workers; grows by growthFactor percent of
// its size (at least one) when the busy share reaches maxLoadFactor percent
// and fewer than nMaxThreads (0 = no limit) exist; workers above nMinThreads
// end after maxThreadpoolIdleTime seconds without a job. The environment
// variables KOV_THREAD_INIT_THREADS, KOV_THREAD_MAX_THREADS,
// KOV_THREAD_MIN_THREADS, KOV_THREAD_MAX_LOAD_FACTOR, KOV_THREAD_GROWTH_FACTOR
// and KOV_THREAD_MAX_IDLE_TIME, read once at creation, override the setters.
// There is no stop: the pool lives as long as the process.
#pragma once

namespace kov::thread {

struct work {
  void (*callback)(void*);
  void* param;
};

short setInitThreads(short n);
short setMinThreads(short n);
short setMaxThreads(short n);
short setMaxLoadFactor(short percent);
short setGrowthFactor(short percent);
unsigned int setMaxThreadpoolIdleTime(unsigned int seconds);

// Queues a job, creating the pool first when needed; false when the pool
// cannot be created or a needed worker cannot be started.
bool run(void (*callback)(void*), void* param);
// Creates the pool once, whichever thread asks first; true when it exists.
bool createThreadPool();

// One-shot wait: *ppSemaf receives a semaphore that release() posts; the
// address is valid only while block() lasts.
void block(void** ppSemaf);
void release(void* pSemaf);

// The load rule, after a job was counted against the free workers: how many
// workers to add (0 for none). nFree below 0 counts queued jobs no worker
// has taken yet; a pool without workers always gets one.
int growthFor(unsigned int nThreads, int nFree, unsigned int nMax, short maxLoadFactor, short growthFactor);

}  // namespace kov::thread
