// The epoll engine and its worker pools.
//
// One pool per context manager, split into lanes: each lane is a read epoll
// instance with its write instance nested in it (everything edge-triggered;
// one-shot but for the sockets' reads, which stay registered), served by its
// own worker. A registration stays on one
// lane, so a connection's reads, its handling and its answer run on one
// thread without waking another. 8 detached workers, or one for each
// processor the process may use where it has more (one lane each, growing
// by 2 while more than 70 % are busy); a keeper thread lends a helper to a
// lane whose workers are all held by a long dispatch. A worker claims the
// posted message whose id is the event's datum and completes it.
#pragma once

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "libraries/kov/source/kov/atomic_value.h"
#include "libraries/kov/source/kov/lock.h"

class Context_Manager_t;
class Context_t;
class Handle_t;
class Message_t;

typedef unsigned long long DWORD_KOV;
typedef void* PVOID;
typedef void (*PTP_WIN32_IO_CALLBACK)(void*, void*, void*, unsigned long, unsigned long, void*);

struct ST_TP_POOL;
struct ST_TP_WORK;
struct ST_TP_CALLBACK_ENVIRON {
  void* func;
  ST_TP_POOL* ptpp;
  ST_TP_WORK* pwk;
};
typedef ST_TP_CALLBACK_ENVIRON* PTP_CALLBACK_ENVIRON;
struct ST_TP_POOL {
  void *pf, *pv;
  PTP_CALLBACK_ENVIRON pcbe;
  void* reserved;
  DWORD_KOV numThrMin, numThrMax;
  kov::__Atomic_Value_t<int> numThrEmUso;
  bool bDeleteOnExit;
};
struct ST_TP_WORK {
  void *pfnwk, *pv;
  PTP_CALLBACK_ENVIRON pcbe;
  bool bIsRunning, bDeleteOnExit;
};
struct ThreadPoolEnv_t {
  PTP_CALLBACK_ENVIRON threadPoolCallBackEnviron;
  void* cleanUpGroup;
};

// A table whose holder may keep the lock across several of its own calls.
template <class T>
class ProtectedTable {
 public:
  ProtectedTable() = default;
  ~ProtectedTable() { clear(); }
  void lock() {
    if (bKeepLock && tidLock == pthread_self()) return;
    mutex.lock();
  }
  void unlock() {
    if (bKeepLock) return;
    mutex.unlock();
  }
  void keepLock() {
    mutex.lock();
    tidLock = pthread_self();
    bKeepLock = true;
  }
  void unkeepLock() {
    bKeepLock = false;
    tidLock = 0;
    mutex.unlock();
  }
  unsigned insert(T* e) {
    lock();
    unsigned pos = nElements;
    if (table.size() > pos)
      table[pos] = e;
    else
      table.push_back(e);
    e->index = pos;
    nElements++;
    unlock();
    return pos;
  }
  T* remove(T* e) {
    lock();
    T* r = nullptr;
    if (e->index < nElements && table[e->index] == e) {
      unsigned i = e->index;
      e->index = ~0u;
      T* last = table[nElements - 1];
      if (last != e) {
        table[i] = last;
        last->index = i;
      }
      table.resize(nElements - 1);
      nElements--;
      r = e;
    }
    unlock();
    return r;
  }
  T* operator[](unsigned i) {
    lock();
    T* r = i < nElements ? table[i] : nullptr;
    unlock();
    return r;
  }
  unsigned size() const { return nElements; }
  void clear() {
    lock();
    table.clear();
    nElements = 0;
    unlock();
  }

 private:
  std::vector<T*> table;
  unsigned nElements = 0;
  Lock_t mutex;
  volatile bool bKeepLock = false;
  volatile pthread_t tidLock = 0;
};

struct ThreadPoolInt;

struct ThreadParam {
  int32_t id;
  pthread_t tid;
  volatile bool bStarted;
  volatile bool isWaitingEvent;
  volatile bool bIsRunning;
  int32_t err;
  ThreadPoolInt* pTPI;
  unsigned index;
  int32_t lane;
};

constexpr int kKovMaxLanes = 64;

// A thread serving a lane (a worker or a helper): seq is even while it
// waits for events and odd while it dispatches them.
struct KovLaneThread {
  int32_t lane = 0;
  bool helper = false;
  std::atomic<uint64_t> seq{0};
  uint64_t seen = 0;  // the keeper's last look
};

struct alignas(64) ThreadPoolInt {
  kov::__Atomic_Value_t<int> numUsr;
  kov::__Atomic_Value_t<int> numThr;
  kov::__Atomic_Value_t<int> numThrEmUso;
  kov::__Atomic_Value_t<unsigned int> lastThrId;
  kov::__Atomic_Value_t<long> tThrIns;
  kov::__Atomic_Value_t<long> tThrRem;
  int32_t numThrMin;
  int32_t numThrMax;
  int32_t minThrUso;
  bool bIsStopping;
  int32_t epoll_fd;
  int32_t epoll_fd_r;
  int32_t epoll_fd_w;
  PTP_WIN32_IO_CALLBACK thrFunc;
  void* pv;
  PTP_CALLBACK_ENVIRON pcbe;
  ProtectedTable<ThreadParam> listThreads;
  unsigned index;
  // Workers outlive their manager: each counts itself here while it touches
  // the manager's pools, and a stopping manager closes the gate and waits
  // for the count to drain before its objects may go.
  std::atomic<int> nDispatching{0};
  std::atomic<bool> bGateClosed{false};
  // Lane 0 is epoll_fd_r / epoll_fd_w (the instances the master holds).
  // Lanes are only added (up to maxLanes, see kovChooseLane); a lane's
  // instances are written before nLanes counts it.
  std::atomic<int32_t> nLanes{1};
  int32_t maxLanes = 1;
  int32_t laneFdR[kKovMaxLanes];
  int32_t laneFdW[kKovMaxLanes];
  int32_t laneIos[kKovMaxLanes] = {};  // registrations on each lane, under the pool table's lock
  std::atomic<unsigned> nextLane{0};
  std::mutex laneMutex;  // laneThreads, nHelpers
  std::vector<KovLaneThread*> laneThreads;
  int nHelpers = 0;
};

// The registration of one handle's socket on its manager's pool.
struct ThreadPool {
  ThreadPoolInt* pTPI;
  int32_t socket;
  unsigned index;
  int32_t lane;        // the lane its events come from
  int32_t epoll_fd_r;  // that lane's instances
  int32_t epoll_fd_w;
  int32_t accept_fd_r;  // an acceptor's listener's read instance, else -1
  std::atomic<bool> readWatched{false};  // the socket is in epoll_fd_r for good (see Handle_t::readPosted)
};
typedef ThreadPool* PTP_IO;
typedef int HANDLE_KOV;

// The datum of a socket's read readiness: this bit and the handle's id
// (message ids stay below 2^31, KOV_TIMEOUT_MASK marks a receive timer's).
constexpr uint64_t kKovHandleEvent = 0x4000000000000000ULL;

struct kov_lnx_EvtInfo {
  int32_t epoll_fd_r = -1;
  Context_Manager_t* cm = nullptr;
  uint64_t m_id = 0;
  Message_t* msg = nullptr;
  Handle_t* hnd = nullptr;
  bool timeout = false;
  void reset() {
    m_id = 0;
    msg = nullptr;
    hnd = nullptr;
    timeout = false;
  }
};

struct Socket_Connect_Param_t {
  const char* host_adress;
  int32_t tcp_port;
};

extern int pelum_num_def_threads_pool;
extern int pelum_num_min_threads_pool;
extern int pelum_num_max_threads_pool;
extern int pelum_porcent_max_threads_uso;
extern int pelum_tempo_espera_remover_thread;

// The processors this process may run on (its affinity), at most kKovMaxLanes:
// a new pool's lanes and workers, when the process-wide values say fewer.
int kovMachineLanes();

// A pool adds a lane once its registrations pass this many a lane, up to
// kKovLanesPerProcessor lanes a processor (kKovMaxLanes at most).
constexpr int kKovIosPerLane = 4;
constexpr int kKovLanesPerProcessor = 4;
// The registrations a lane carries now.
int kovLaneRegistrations(ThreadPoolInt* pool, int lane);

// Pools and registrations.
PTP_IO CreateThreadpoolIo(HANDLE_KOV fdSocket, PTP_WIN32_IO_CALLBACK pfnio, PVOID contextManager,
                          PTP_CALLBACK_ENVIRON pcbe);
ThreadPoolInt* CreateThreadpoolInt(int numThrDef, int numThrMin, int numThrMax, bool bCreateEpollThread,
                                   PTP_WIN32_IO_CALLBACK pf, void* pv, PTP_CALLBACK_ENVIRON pcbe);
void StartThreadpoolIo(PTP_IO pio);
// An acceptor waits for its accept in its listener's instance (the
// listening descriptor stays in one); the connection it takes then lives
// on the acceptor's own lane.
void kovAcceptThrough(PTP_IO acceptor, PTP_IO listener);
void CancelThreadpoolIo(PTP_IO pio);
void CloseThreadpoolIo(PTP_IO pio);
int kovCreateEngine(int* epoll_fd, int* epoll_fd_r, int* epoll_fd_w, int nThreads);
// A lane's read instance with its write instance nested in it.
int kovCreateLane(int* epoll_fd_r, int* epoll_fd_w);
// lane < 0: the lanes in turn by the worker's number.
int kovInsertThread(ThreadPoolInt* tpi, int lane = -1);
int kovRemoveThread(PTP_IO pio);
int createThread(pthread_t* tid, void* (*start)(void*), void* parameter);
void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON pcbe);
void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON pcbe);
ThreadPoolEnv_t* glbThreadPoolEnv();
// The pool a manager's registrations are on (null before the first one).
ThreadPoolInt* kovFindPool(void* contextManager);
// The dispatch gate of a manager's pools (see ThreadPoolInt).
bool kovEnterDispatch(ThreadPoolInt* pool);
void kovLeaveDispatch(ThreadPoolInt* pool);
// Refuses new dispatches for the manager and waits for the running ones.
void kovCloseDispatch(void* contextManager);
void kovOpenDispatch(void* contextManager);

// Registrations of the event loop.
int startWaitingAcceptEvents(Message_t* event, PTP_IO pTP, bool again);
int kovStartWatchingConnectEvent(Message_t* event, PTP_IO pTP, sockaddr_in6* addr, size_t addrlen,
                                 Socket_Connect_Param_t* param);
// Posts the read h's socket waits for: the first one registers the socket;
// later ones cost no system call unless bytes may already wait.
int restartWatchingReceiveEvent(Message_t* event, Handle_t* h);
int restartWatchingSendEvent(Message_t* event, PTP_IO pTP);
int startWatchingReceiveEvent(Message_t* message, int fd, int epoll_fd_r, int skt_events);
int kovRemoveFD(PTP_IO pTP);
int kovStartListening(Context_Manager_t* cm, Handle_t* hListener, bool again, char ctxType);

// Completions.
int acceptNewConnection(Message_t* event, Handle_t* acceptingHandle, Handle_t* listener, Context_Manager_t* cm,
                        char ctxType);
int receiveMessage(Message_t* pMsg, Handle_t* pHnd, int evtMask, uint32_t& szReceived);
int sendMessage(Message_t* pMsg, Handle_t* pHnd, uint32_t evtMask, uint32_t& size);
int getEndpoint(int skt, sockaddr* pAddr, bool lLocal);
size_t waitEpollEvent(int epoll_fd, int* ret, uint32_t& skt_events, kov_lnx_EvtInfo& evtInfo);
// Up to maxEvents ready events of the slave the master names; their count.
int waitEpollEvents(int epoll_fd, int* ret, epoll_event* events, int maxEvents);
// On an engine worker of the registration's pool: the worker runs the event
// itself when its current dispatch ends (true); elsewhere false.
bool kovRunOnThisWorker(Message_t* m, PTP_IO pTP, uint32_t events);
bool kovRunOnThisWorker(uint64_t datum, PTP_IO pTP, uint32_t events);
Context_t* ctxFromEvt(kov_lnx_EvtInfo& evtInfo);
// held: a context this thread holds already (run lock taken), which the
// event's context must be; it stays held.
Context_t* ctxFromEvt(kov_lnx_EvtInfo& evtInfo, Context_t* held);
void processTimeoutEvent(kov_lnx_EvtInfo& evtInfo);
void* epollThreadFunc(void* _thisThread);
// Every 20 ms: a lane whose threads all stay in one dispatch gets a helper.
void* laneKeeperFunc(void* pool);

namespace kov {
void setFree(Message_t* m);
bool isFree(Message_t* m);
bool isIdle(Context_t* c);
void setIdle(Context_t* c);
bool isNull(Context_Manager_t* cm);
bool isStopped(Context_Manager_t* cm);
}  // namespace kov

void threadSleepMS(int ms);
namespace kov_util {
uint32_t getNativeThreadId();
}
time_t kovHostUptime();
