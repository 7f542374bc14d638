// Engine worker pools: one per context manager, with its lanes (a read and a
// write epoll instance each, the first also in a master instance), the growth
// and shrink rule and the registration records.
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/handle.h"
#include "libraries/kov/source/kov/os.h"

int pelum_num_def_threads_pool = 8;
int pelum_num_min_threads_pool = 8;
int pelum_num_max_threads_pool = 10;
int pelum_porcent_max_threads_uso = 70;
int pelum_tempo_espera_remover_thread = 60;

namespace {

// Every pool of the process; never destroyed (workers may run while the process exits).
ProtectedTable<ThreadPoolInt>& listThreadPool() {
  static auto* t = new ProtectedTable<ThreadPoolInt>();
  return *t;
}

void prefix(char* out, size_t n, int line) {
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  snprintf(out, n, "%02d%02d%02d-%02d%02d%02d ENG%04d %010lu| ", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec, line, pelumGetTID());
}

#define ENG_STDERR(...)                         \
  do {                                          \
    char pfx_[64];                              \
    prefix(pfx_, sizeof pfx_, __LINE__);        \
    fprintf(stderr, "%s", pfx_);                \
    fprintf(stderr, __VA_ARGS__);               \
  } while (0)

template <class T>
T* newAligned() {
  void* p = nullptr;
  if (posix_memalign(&p, 64, sizeof(T)) != 0) return nullptr;
  return new (p) T();
}
template <class T>
void freeAligned(T* p) {
  p->~T();
  free(p);
}

}  // namespace

void threadSleepMS(int ms) { OS_Sleep(ms); }

namespace kov_util {
uint32_t getNativeThreadId() { return static_cast<uint32_t>(gettid()); }
}  // namespace kov_util

time_t kovHostUptime() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) return ts.tv_sec;
  return time(nullptr);
}

int kovCreateLane(int* epoll_fd_r, int* epoll_fd_w) {
  for (int* fd : {epoll_fd_r, epoll_fd_w}) {
    *fd = epoll_create1(EPOLL_CLOEXEC);
    if (*fd < 0) {
      pelum_errno = ENGINE_EPOLL;
      KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "erro " << errno << " em epoll_create";
      return errno;
    }
  }
  // The lane's workers wait on the read instance; the write instance reports through it.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  ev.data.u64 = KOV_TIMEOUT_MASK;
  if (epoll_ctl(*epoll_fd_r, EPOLL_CTL_ADD, *epoll_fd_w, &ev) != 0) {
    pelum_errno = ENGINE_EPOLL;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "erro " << errno << " em epoll_ctl write";
    return errno;
  }
  return 0;
}

int kovCreateEngine(int* epoll_fd, int* epoll_fd_r, int* epoll_fd_w, int) {
  signal(SIGPIPE, SIG_IGN);
  *epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (*epoll_fd < 0) {
    pelum_errno = ENGINE_EPOLL;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "erro " << errno << " em epoll_create";
    return errno;
  }
  if (int e = kovCreateLane(epoll_fd_r, epoll_fd_w)) return e;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  ev.data.u64 = (uint64_t)*epoll_fd_r;
  if (epoll_ctl(*epoll_fd, EPOLL_CTL_ADD, *epoll_fd_r, &ev) != 0) {
    pelum_errno = ENGINE_EPOLL;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "erro " << errno << " em epoll_ctl read";
    return errno;
  }
  ev.data.u64 = (uint64_t)*epoll_fd_w;
  if (epoll_ctl(*epoll_fd, EPOLL_CTL_ADD, *epoll_fd_w, &ev) != 0) {
    pelum_errno = ENGINE_EPOLL;
    KOV_LOG(LEVEL_ERROR, 'E', "ENG") << "erro " << errno << " em epoll_ctl write";
    return errno;
  }
  return 0;
}

int createThread(pthread_t* tid, void* (*start)(void*), void* parameter) {
  int r = pthread_create(tid, nullptr, start, parameter);
  if (r != 0) {
    pelum_errno = ENGINE_THREAD;
    ENG_STDERR("%ld | %lu | %lu | par: %10p | create ret: %d\n", (long)time(nullptr), pelumGetTID(),
               (unsigned long)*tid, parameter, r);
    *tid = (pthread_t)-1;
    return r;
  }
  int d = pthread_detach(*tid);
  if (d == 0 || d == EINVAL) return 0;
  pelum_errno = ENGINE_THREAD_DETACH;
  if (int c = pthread_cancel(*tid)) ENG_STDERR("pthread_cancel: %lu err: %d\n", (unsigned long)*tid, c);
  void* st = nullptr;
  int j = pthread_join(*tid, &st);
  if (j != 0 && j != EINVAL) ENG_STDERR("pthread_join: %lu err: %d\n", (unsigned long)*tid, j);
  ENG_STDERR("pthread_join ok: %lu status: %10p\n", (unsigned long)*tid, st);
  return d;
}

int kovInsertThread(ThreadPoolInt* tpi, int lane) {
  if (!tpi) {
    pelum_errno = ENGINE_THREAD_INSERT;
    return ENGINE_THREAD_INSERT;
  }
  if (tpi->bIsStopping) return 0;
  tpi->listThreads.keepLock();
  auto* tp = new ThreadParam{};
  ++tpi->lastThrId;
  tp->pTPI = tpi;
  tp->id = (int32_t)(unsigned)tpi->lastThrId;
  tp->lane = lane >= 0 ? lane : (tp->id - 1) % tpi->nLanes.load(std::memory_order_acquire);
  tp->err = 0;
  tp->tid = (pthread_t)-1;
  tp->bStarted = false;
  tp->isWaitingEvent = false;
  tp->bIsRunning = true;
  // Counted before the thread runs, so that it may take itself off the table.
  tpi->listThreads.insert(tp);
  ++tpi->numThr;
  int r = createThread(&tp->tid, epollThreadFunc, tp);
  if (r != 0) {
    tpi->listThreads.remove(tp);
    tpi->numThr--;
    ENG_STDERR("ThreadPool: %10p Erro ao criar a thread: %d err: %d\n", (void*)tpi, tp->id, r);
    tpi->lastThrId--;
    delete tp;
  }
  tpi->listThreads.unkeepLock();
  return r;
}

int kovRemoveThread(PTP_IO pio) {
  if (!pio || !pio->pTPI) {
    pelum_errno = ENGINE_THREAD_REMOVE;
    return ENGINE_THREAD_REMOVE;
  }
  ThreadPoolInt* tpi = pio->pTPI;
  tpi->listThreads.keepLock();
  // Only a worker whose lane keeps another one may go.
  // Sized for every lane: a lane's first worker starts before the lane counts.
  std::vector<int> perLane((size_t)kKovMaxLanes, 0);
  for (unsigned i = 0; i < tpi->listThreads.size(); ++i)
    if (ThreadParam* t = tpi->listThreads[i]; t && t->bIsRunning) ++perLane[(size_t)t->lane];
  ThreadParam* chosen = nullptr;
  ThreadParam* firstRunning = nullptr;
  for (unsigned i = 0; i < tpi->listThreads.size(); ++i) {
    ThreadParam* t = tpi->listThreads[i];
    if (!t || !t->bIsRunning || perLane[(size_t)t->lane] < 2) continue;
    if (!firstRunning) firstRunning = t;
    if (!t->isWaitingEvent) {
      chosen = t;
      break;
    }
  }
  if (!chosen) chosen = firstRunning;
  int r = ENGINE_THREAD_REMOVE;
  if (chosen) {
    chosen->bIsRunning = false;
    tpi->numThr--;
    r = 0;
  } else {
    pelum_errno = ENGINE_THREAD_REMOVE;
  }
  tpi->listThreads.unkeepLock();
  return r;
}

ThreadPoolInt* CreateThreadpoolInt(int numThrDef, int numThrMin, int numThrMax, bool bCreateEpollThread,
                                   PTP_WIN32_IO_CALLBACK pf, void* pv, PTP_CALLBACK_ENVIRON pcbe) {
  auto& table = listThreadPool();
  table.keepLock();
  for (unsigned i = 0; i < table.size(); ++i) {
    ThreadPoolInt* p = table[i];
    if (p && p->thrFunc == pf && p->pv == pv) {
      ++p->numUsr;
      table.unkeepLock();
      return p;
    }
  }
  int fd = -1, fdr = -1, fdw = -1;
  if (bCreateEpollThread && kovCreateEngine(&fd, &fdr, &fdw, numThrDef) != 0) {
    table.unkeepLock();
    return nullptr;
  }
  ThreadPoolInt* p = newAligned<ThreadPoolInt>();
  if (!p) {
    table.unkeepLock();
    return nullptr;
  }
  p->epoll_fd = fd;
  p->epoll_fd_r = fdr;
  p->epoll_fd_w = fdw;
  p->laneFdR[0] = fdr;
  p->laneFdW[0] = fdw;
  const int lanes = numThrDef < 1 ? 1 : numThrDef > kKovMaxLanes ? kKovMaxLanes : numThrDef;
  int made = 1;
  if (bCreateEpollThread)
    while (made < lanes && kovCreateLane(&p->laneFdR[made], &p->laneFdW[made]) == 0) ++made;
  p->nLanes.store(made);
  p->maxLanes = bCreateEpollThread ? std::max(made, std::min(kKovMaxLanes, kKovLanesPerProcessor * kovMachineLanes())) : made;
  p->thrFunc = pf;
  p->pv = pv;
  p->pcbe = pcbe;
  p->numThrMin = numThrMin;
  p->numThrMax = numThrMax;
  p->minThrUso = 100 / (numThrDef > 0 ? numThrDef : 1) + 1;
  p->numUsr = 1;
  p->bIsStopping = false;
  if (bCreateEpollThread)
    for (int i = 0; i < numThrDef; ++i)
      if (int e = kovInsertThread(p)) ENG_STDERR("ThreadPool: %10p Erro ao criar a thread: %d err: %d\n", (void*)p, i, e);
  if (bCreateEpollThread) {
    pthread_t keeper;
    if (int e = createThread(&keeper, laneKeeperFunc, p)) ENG_STDERR("ThreadPool: %10p lane keeper not started: %d\n", (void*)p, e);
  }
  table.insert(p);
  table.unkeepLock();
  return p;
}

ThreadPoolInt* kovFindPool(void* contextManager) {
  auto& table = listThreadPool();
  table.keepLock();
  ThreadPoolInt* r = nullptr;
  for (unsigned i = 0; i < table.size() && !r; ++i)
    if (table[i] && table[i]->pv == contextManager) r = table[i];
  table.unkeepLock();
  return r;
}

namespace {
// The pool whose gate this thread holds, so that a manager stopped from one
// of its own dispatches does not wait for itself.
thread_local ThreadPoolInt* tlsDispatching = nullptr;

std::vector<ThreadPoolInt*> poolsOf(void* contextManager) {
  auto& table = listThreadPool();
  std::vector<ThreadPoolInt*> r;
  table.keepLock();
  for (unsigned i = 0; i < table.size(); ++i)
    if (table[i] && table[i]->pv == contextManager) r.push_back(table[i]);
  table.unkeepLock();
  return r;
}
}  // namespace

bool kovEnterDispatch(ThreadPoolInt* pool) {
  // Counted before the gate is read; the closer sets the gate before it
  // reads the count, so one of the two always sees the other.
  pool->nDispatching.fetch_add(1);
  if (pool->bGateClosed.load()) {
    pool->nDispatching.fetch_sub(1);
    return false;
  }
  tlsDispatching = pool;
  return true;
}

void kovLeaveDispatch(ThreadPoolInt* pool) {
  tlsDispatching = nullptr;
  pool->nDispatching.fetch_sub(1);
}

void kovCloseDispatch(void* contextManager) {
  // Not under the table's lock: a running dispatch may need it.
  for (ThreadPoolInt* p : poolsOf(contextManager)) {
    p->bGateClosed.store(true);
    const int self = tlsDispatching == p ? 1 : 0;
    while (p->nDispatching.load() > self) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void kovOpenDispatch(void* contextManager) {
  for (ThreadPoolInt* p : poolsOf(contextManager)) p->bGateClosed.store(false);
}

int kovMachineLanes() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return n < 1 ? 1 : n > kKovMaxLanes ? kKovMaxLanes : n;
}

namespace {
// A lane of its own instances and first worker, counted once both exist. The
// pool table's lock is held.
bool kovAddLane(ThreadPoolInt* p) {
  const int n = p->nLanes.load(std::memory_order_relaxed);
  p->laneFdR[n] = p->laneFdW[n] = -1;
  if (kovCreateLane(&p->laneFdR[n], &p->laneFdW[n]) != 0) {
    for (int fd : {p->laneFdR[n], p->laneFdW[n]})
      if (fd >= 0) close(fd);
    return false;
  }
  // Its worker is one more that the shrink rule keeps (both read under the
  // same lock).
  ++p->numThrMin;
  ++p->numThrMax;
  if (kovInsertThread(p, n) != 0) {
    --p->numThrMin;
    --p->numThrMax;
    close(p->laneFdR[n]);
    close(p->laneFdW[n]);
    return false;
  }
  p->nLanes.store(n + 1, std::memory_order_release);
  return true;
}

// The lane for a new registration: the one with the fewest, after adding a
// lane when the pool carries more than kKovIosPerLane a lane. A lane serves
// its connections one after another, so with a lane a processor many clients
// queue behind each other whenever a lane's worker is switched out, as it is
// on a processor the clients share.
int kovChooseLane(ThreadPoolInt* p) {
  auto& table = listThreadPool();
  table.keepLock();
  int n = p->nLanes.load(std::memory_order_relaxed);
  if (n < p->maxLanes && !p->bIsStopping && (int)p->numUsr > kKovIosPerLane * n && kovAddLane(p)) ++n;
  const unsigned first = p->nextLane.fetch_add(1, std::memory_order_relaxed);
  int lane = (int)(first % (unsigned)n);
  for (int i = 1; i < n; ++i) {
    const int l = (int)((first + (unsigned)i) % (unsigned)n);
    if (p->laneIos[l] < p->laneIos[lane]) lane = l;
  }
  ++p->laneIos[lane];
  table.unkeepLock();
  return lane;
}
}  // namespace

int kovLaneRegistrations(ThreadPoolInt* pool, int lane) {
  if (!pool || lane < 0 || lane >= kKovMaxLanes) return 0;
  auto& table = listThreadPool();
  table.keepLock();
  const int n = pool->laneIos[lane];
  table.unkeepLock();
  return n;
}

PTP_IO CreateThreadpoolIo(HANDLE_KOV fdSocket, PTP_WIN32_IO_CALLBACK pfnio, PVOID contextManager,
                          PTP_CALLBACK_ENVIRON pcbe) {
  // A lane a processor: with fewer, many connections queue on a few workers
  // while processors stay idle. The process-wide values stay the least.
  const int def = std::max(pelum_num_def_threads_pool, kovMachineLanes());
  const int grown = def - pelum_num_def_threads_pool;
  ThreadPoolInt* p = CreateThreadpoolInt(def, std::max(pelum_num_min_threads_pool, def),
                                         pelum_num_max_threads_pool + grown, true, pfnio, contextManager, pcbe);
  if (!p) return nullptr;
  auto* r = new ThreadPool{};
  r->pTPI = p;
  r->socket = fdSocket;
  r->index = 0;
  r->lane = kovChooseLane(p);
  r->epoll_fd_r = p->laneFdR[r->lane];
  r->epoll_fd_w = p->laneFdW[r->lane];
  r->accept_fd_r = -1;
  return r;
}

void kovAcceptThrough(PTP_IO acceptor, PTP_IO listener) {
  if (acceptor && listener && acceptor->pTPI == listener->pTPI) acceptor->accept_fd_r = listener->epoll_fd_r;
}

void StartThreadpoolIo(PTP_IO pio) {
  if (!pio || !pio->pTPI) return;
  auto& table = listThreadPool();
  table.keepLock();
  ThreadPoolInt* p = pio->pTPI;
  const int n = p->numThr;
  if (n <= 0) {
    p->numThr = 0;
    table.unkeepLock();
    return;
  }
  const int busy = (int)p->numThrEmUso * 100 / n;
  const long now = (long)kovHostUptime();
  if (busy > pelum_porcent_max_threads_uso) {
    p->tThrIns = now;
    if (n < p->numThrMax)
      if (int e = kovInsertThread(p))
        ENG_STDERR("ThreadPool: %10p Erro ao criar a thread: %u err: %d\n", (void*)pio, (unsigned)p->lastThrId + 1, e);
  } else if ((long)p->tThrIns + pelum_tempo_espera_remover_thread < now && n > p->numThrMin && busy < p->minThrUso) {
    p->tThrRem = now;
    kovRemoveThread(pio);
  }
  table.unkeepLock();
}

void CancelThreadpoolIo(PTP_IO pio) {
  if (!pio) return;
  auto& table = listThreadPool();
  table.keepLock();
  kovRemoveFD(pio);
  table.unkeepLock();
}

void CloseThreadpoolIo(PTP_IO pio) {
  if (!pio || !pio->pTPI) return;
  auto& table = listThreadPool();
  table.keepLock();
  pio->pTPI->numUsr--;
  if (pio->lane >= 0 && pio->lane < kKovMaxLanes && pio->pTPI->laneIos[pio->lane] > 0) --pio->pTPI->laneIos[pio->lane];
  pio->pTPI = nullptr;
  delete pio;
  table.unkeepLock();
}

void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON pcbe) {
  if (!pcbe) return;
  *pcbe = ST_TP_CALLBACK_ENVIRON{};
  KOV_LOG(LEVEL_DEBUG, 'D', "ENG") << "InitializeThreadpoolEnvironment";
}

void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON pcbe) {
  if (!pcbe) return;
  if (pcbe->ptpp) pcbe->ptpp->pcbe = nullptr;
  if (pcbe->pwk) pcbe->pwk->pcbe = nullptr;
  *pcbe = ST_TP_CALLBACK_ENVIRON{};
}

ThreadPoolEnv_t* glbThreadPoolEnv() {
  static ThreadPoolEnv_t* env = [] {
    auto* e = new ThreadPoolEnv_t{new ST_TP_CALLBACK_ENVIRON{}, nullptr};
    InitializeThreadpoolEnvironment(e->threadPoolCallBackEnviron);
    return e;
  }();
  return env;
}
