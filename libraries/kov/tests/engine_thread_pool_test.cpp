// The engine pool's growth and shrink rule, on a pool of its own whose
// workers wait on their lanes; the busy count is raised by hand.
#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/os.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "tests/support/fresh_process.h"

namespace {

using namespace std::chrono_literals;

// Every worker has started and waits: a worker not yet started counts as
// busy once it runs, so a zero count alone is not enough.
bool allWaiting(ThreadPoolInt* p) {
  p->listThreads.keepLock();
  bool all = true;
  for (unsigned i = 0; i < p->listThreads.size() && all; ++i)
    if (ThreadParam* t = p->listThreads[i]) all = t->bStarted && t->isWaitingEvent;
  p->listThreads.unkeepLock();
  return all && (int)p->numThrEmUso == 0;
}

// Runs f on another thread; false when it does not end (a lock left held),
// and that thread is then left behind.
template <class F>
bool doneElsewhere(F f) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([f, done]() mutable {
    f();
    done->set_value();
  }).detach();
  return ended.wait_for(30s) == std::future_status::ready;
}

void addBusy(ThreadPoolInt* p, int n) {
  for (int i = 0; i < n; ++i) ++p->numThrEmUso;
  for (int i = 0; i > n; --i) p->numThrEmUso--;
}

// Over the busy limit a pool grows by one worker a posted operation up to its
// most; once idle for longer than the wait after the last over-limit look, it
// shrinks by one a posted operation down to its least, and never while that
// wait lasts.
TEST(EngineThreadPool, GrowsAndShrinksByOneWorkerWithinItsBounds) {
  IN_A_FRESH_PROCESS();  // a new pool, at its least: a pool lives on in the process
  static int key;  // the pool's owner: any address no other pool has
  PTP_IO io = CreateThreadpoolIo(-1, nullptr, &key, nullptr);
  ASSERT_NE(io, nullptr);
  ThreadPoolInt* p = io->pTPI;
  ASSERT_TRUE(kovtest::eventually([p] { return allWaiting(p); }, 30s)) << "workers never waited";
  const int least = p->numThrMin, most = p->numThrMax;
  ASSERT_EQ((int)p->numThr, least);
  ASSERT_GT(most, least);
  const int busy = most;  // every worker busy, whatever the count
  addBusy(p, busy);
  for (int n = least + 1; n <= most; ++n) {
    StartThreadpoolIo(io);
    EXPECT_EQ((int)p->numThr, n) << "one worker added a posted operation";
  }
  StartThreadpoolIo(io);
  EXPECT_EQ((int)p->numThr, most) << "grew past its most";
  EXPECT_GE((long)p->tThrIns, (long)kovHostUptime() - 5) << "the over-limit look is not recorded";

  addBusy(p, -busy);
  ASSERT_TRUE(kovtest::eventually([p] { return allWaiting(p); }, 30s));
  StartThreadpoolIo(io);
  EXPECT_EQ((int)p->numThr, most) << "shrank within the wait after the last over-limit look";
  p->tThrIns = (long)kovHostUptime() - pelum_tempo_espera_remover_thread - 2;
  // Two busy of the most are too many to shrink (over 100 / least + 1 percent
  // for any least of 8 or more), one is few enough.
  addBusy(p, 2);
  StartThreadpoolIo(io);
  EXPECT_EQ((int)p->numThr, most) << "shrank with two workers busy";
  addBusy(p, -1);
  for (int n = most - 1; n >= least; --n) {
    StartThreadpoolIo(io);
    EXPECT_EQ((int)p->numThr, n) << "one worker marked to end a posted operation";
  }
  StartThreadpoolIo(io);
  EXPECT_EQ((int)p->numThr, least) << "shrank below its least";
  addBusy(p, -1);

  // Every lane keeps a worker: with one a lane left, none may go; a worker
  // added puts a second on some lane, and that one may.
  EXPECT_EQ(kovRemoveThread(io), ENGINE_THREAD_REMOVE) << "a lane's last worker was marked to end";
  EXPECT_EQ((int)p->numThr, least);
  addBusy(p, busy);
  StartThreadpoolIo(io);
  addBusy(p, -busy);
  ASSERT_EQ((int)p->numThr, least + 1);
  // Of a lane's two workers, one not waiting is marked before one that waits
  // (the flag is set by hand: both wait, and nothing wakes them).
  ASSERT_TRUE(kovtest::eventually([p] { return allWaiting(p); }, 30s)) << "the added worker never waited";
  ThreadParam *older = nullptr, *newer = nullptr;
  p->listThreads.keepLock();
  for (unsigned i = 0; i < p->listThreads.size() && !newer; ++i)
    for (unsigned j = i + 1; j < p->listThreads.size() && !newer; ++j)
      if (p->listThreads[i]->bIsRunning && p->listThreads[j]->bIsRunning &&
          p->listThreads[i]->lane == p->listThreads[j]->lane) {
        older = p->listThreads[i];
        newer = p->listThreads[j];
      }
  p->listThreads.unkeepLock();
  ASSERT_TRUE(older && newer);
  newer->isWaitingEvent = false;
  EXPECT_EQ(kovRemoveThread(io), 0);
  EXPECT_EQ((int)p->numThr, least);
  EXPECT_FALSE(newer->bIsRunning) << "a waiting worker was marked before a busy one";
  EXPECT_TRUE(older->bIsRunning);
  // The worker table is free again for the workers' own ends.
  EXPECT_TRUE(doneElsewhere([p] {
    p->listThreads.keepLock();
    p->listThreads.unkeepLock();
  })) << "the worker table was left locked";

  StartThreadpoolIo(nullptr);  // nothing to apply the rule to
  CloseThreadpoolIo(io);
}

// Registrations of one manager share its pool; another manager gets a pool
// of its own. A closed registration leaves the pool and its workers.
// The pools of its keys are made here, not found from an earlier run: a
// pool lives on in the process.
TEST(EngineThreadPool, RegistrationsOfOneManagerShareItsPool) {
  IN_A_FRESH_PROCESS();
  static int first, second;
  PTP_CALLBACK_ENVIRON env = glbThreadPoolEnv()->threadPoolCallBackEnviron;
  PTP_IO a = CreateThreadpoolIo(5, nullptr, &first, env);
  PTP_IO b = CreateThreadpoolIo(6, nullptr, &first, env);
  PTP_IO c = CreateThreadpoolIo(7, nullptr, &second, env);
  ASSERT_TRUE(a && b && c);
  ThreadPoolInt* p = a->pTPI;
  EXPECT_EQ(b->pTPI, p);
  EXPECT_NE(c->pTPI, p);
  EXPECT_EQ(kovFindPool(&first), p);
  EXPECT_EQ(kovFindPool(&second), c->pTPI);
  EXPECT_EQ((std::vector<int>{a->socket, b->socket, c->socket}), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ((int)p->numUsr, 2);
  EXPECT_EQ((int)c->pTPI->numUsr, 1);
  for (int fd : {c->pTPI->epoll_fd, c->pTPI->epoll_fd_r, c->pTPI->epoll_fd_w}) {
    EXPECT_GE(fd, 0);
    EXPECT_NE(fd, p->epoll_fd);
    EXPECT_NE(fd, p->epoll_fd_r);
  }
  const int def = std::max(pelum_num_def_threads_pool, kovMachineLanes());
  EXPECT_EQ(p->minThrUso, 100 / def + 1);
  EXPECT_EQ((int)p->numThr, def);

  auto carried = [](ThreadPoolInt* pool) {
    int n = 0;
    for (int l = 0; l < pool->nLanes.load(); ++l) n += kovLaneRegistrations(pool, l);
    return n;
  };
  EXPECT_EQ(carried(p), 2);
  // An acceptor takes its listener's instance only on the same pool.
  kovAcceptThrough(b, a);
  EXPECT_EQ(b->accept_fd_r, a->epoll_fd_r);
  kovAcceptThrough(c, a);
  EXPECT_EQ(c->accept_fd_r, -1);

  // A cancelled registration's socket leaves its lane's instances.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  epoll_event ev{};
  ev.events = EPOLLET;  // reports nothing to the lane's worker
  ASSERT_EQ(epoll_ctl(b->epoll_fd_r, EPOLL_CTL_ADD, pair[0], &ev), 0);
  b->socket = pair[0];
  CancelThreadpoolIo(b);
  EXPECT_EQ(b->socket, -1);
  EXPECT_EQ(epoll_ctl(b->epoll_fd_r, EPOLL_CTL_DEL, pair[0], nullptr), -1) << "the socket stayed registered";
  close(pair[0]);
  close(pair[1]);

  // A stopping manager's gate: no dispatch enters once it is closed, and
  // one that this thread holds is not waited for.
  ASSERT_TRUE(kovEnterDispatch(p));
  kovCloseDispatch(&first);
  kovLeaveDispatch(p);
  EXPECT_FALSE(kovEnterDispatch(p));
  EXPECT_EQ(p->nDispatching.load(), 0);
  kovOpenDispatch(&first);
  EXPECT_TRUE(kovEnterDispatch(p));
  kovLeaveDispatch(p);
  EXPECT_EQ(p->nDispatching.load(), 0);

  CloseThreadpoolIo(b);
  EXPECT_EQ((int)p->numUsr, 1);
  EXPECT_EQ(carried(p), 1);
  CloseThreadpoolIo(a);
  EXPECT_EQ((int)p->numUsr, 0);
  EXPECT_EQ(carried(p), 0);
  EXPECT_EQ(kovFindPool(&first), p) << "a pool lives on without registrations";
  EXPECT_EQ((int)p->numThr, def);
  // A new registration finds the same pool again.
  PTP_IO d = CreateThreadpoolIo(8, nullptr, &first, env);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pTPI, p);
  EXPECT_EQ((int)p->numUsr, 1);
  CloseThreadpoolIo(d);
  CloseThreadpoolIo(c);

  // A record made without instances has none, no workers and one lane; no
  // initial worker count divides the busy limit by zero.
  static int bare;
  ThreadPoolInt* q = CreateThreadpoolInt(0, 0, 0, false, nullptr, &bare, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ((std::vector<int>{q->epoll_fd, q->epoll_fd_r, q->epoll_fd_w}), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ((int)q->numThr, 0);
  EXPECT_EQ(q->listThreads.size(), 0u);
  EXPECT_EQ(q->nLanes.load(), 1);
  EXPECT_EQ(q->minThrUso, 101);
  EXPECT_EQ((int)q->numUsr, 1);
  EXPECT_EQ(kovFindPool(&bare), q);

  // Growth and shrink times are seconds of the monotonic clock.
  timespec mono;
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &mono), 0);
  EXPECT_LE(std::labs((long)kovHostUptime() - (long)mono.tv_sec), 1L);

  EXPECT_EQ(kovLaneRegistrations(nullptr, 0), 0);
  EXPECT_EQ(kovLaneRegistrations(p, -1), 0);
  EXPECT_EQ(kovLaneRegistrations(p, kKovMaxLanes), 0);
  EXPECT_EQ(kovInsertThread(nullptr), ENGINE_THREAD_INSERT);
  EXPECT_EQ(kovRemoveThread(nullptr), ENGINE_THREAD_REMOVE);
  CloseThreadpoolIo(nullptr);
}

// The callback-environment records: made empty, and a destroyed one lets go
// of the pool and work records it named.
TEST(EngineThreadPool, CallbackEnvironments) {
  ThreadPoolEnv_t* env = glbThreadPoolEnv();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(glbThreadPoolEnv(), env);
  ASSERT_NE(env->threadPoolCallBackEnviron, nullptr);
  EXPECT_EQ(env->threadPoolCallBackEnviron->ptpp, nullptr);

  ST_TP_CALLBACK_ENVIRON e;
  e.func = &e;
  e.ptpp = reinterpret_cast<ST_TP_POOL*>(&e);
  e.pwk = nullptr;
  InitializeThreadpoolEnvironment(&e);
  EXPECT_EQ(e.func, nullptr);
  EXPECT_EQ(e.ptpp, nullptr);
  EXPECT_EQ(e.pwk, nullptr);

  ST_TP_POOL pool{};
  ST_TP_WORK work{};
  pool.pcbe = &e;
  work.pcbe = &e;
  e.func = &pool;
  e.ptpp = &pool;
  e.pwk = &work;
  DestroyThreadpoolEnvironment(&e);
  EXPECT_EQ(pool.pcbe, nullptr);
  EXPECT_EQ(work.pcbe, nullptr);
  EXPECT_EQ(e.func, nullptr);
  EXPECT_EQ(e.ptpp, nullptr);
  EXPECT_EQ(e.pwk, nullptr);
  InitializeThreadpoolEnvironment(nullptr);
  DestroyThreadpoolEnvironment(nullptr);
}

// A lane is added by the registration that finds more than kKovIosPerLane
// on each lane, not by the one that only fills them.
TEST(EngineThreadPool, ALaneIsAddedPastFourRegistrationsALane) {
  static int key;
  const int def = pelum_num_def_threads_pool, least = pelum_num_min_threads_pool;
  pelum_num_def_threads_pool = pelum_num_min_threads_pool = 1;  // as few lanes as the machine allows
  std::vector<PTP_IO> ios{CreateThreadpoolIo(-1, nullptr, &key, nullptr)};
  pelum_num_def_threads_pool = def;
  pelum_num_min_threads_pool = least;
  ASSERT_NE(ios[0], nullptr);
  ThreadPoolInt* p = ios[0]->pTPI;
  const int first = p->nLanes.load();
  if (p->maxLanes <= first) GTEST_SKIP() << "no lane to add";
  while ((int)ios.size() < kKovIosPerLane * first) ios.push_back(CreateThreadpoolIo(-1, nullptr, &key, nullptr));
  EXPECT_EQ(p->nLanes.load(), first) << "a lane added with " << ios.size() << " registrations";
  ios.push_back(CreateThreadpoolIo(-1, nullptr, &key, nullptr));
  EXPECT_EQ(p->nLanes.load(), first + 1);
  EXPECT_EQ(ios.back()->lane, first) << "the new lane carries nothing yet";
  for (PTP_IO io : ios) CloseThreadpoolIo(io);
}

// A pool whose instances cannot be made is not made, and leaves the pool
// table free for every other thread.
TEST(EngineThreadPool, APoolThatCannotBeMadeLeavesTheTableFree) {
  IN_A_FRESH_PROCESS();
  static int key;
  // The log file is opened now: the failure's error line would otherwise find no descriptor.
  KOV_LOG(LEVEL_NORMAL, 'N', "TST") << "a pool that cannot be made";
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = 3;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  PTP_IO none = CreateThreadpoolIo(-1, nullptr, &key, nullptr);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(pelum_errno, ENGINE_EPOLL);
  PTP_IO io = nullptr;
  ASSERT_TRUE(doneElsewhere([&io] { io = CreateThreadpoolIo(-1, nullptr, &key, nullptr); }))
      << "the pool table was left locked";
  ASSERT_NE(io, nullptr);
  EXPECT_EQ((int)io->pTPI->numUsr, 1);
  CloseThreadpoolIo(io);
}

}  // namespace
