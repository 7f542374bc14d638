// The engine pool's growth and shrink rule, on a pool of its own whose
// workers wait on their lanes; the busy count is raised by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/os.h"
#include "libraries/kov/tests/kov_test_support.h"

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

void addBusy(ThreadPoolInt* p, int n) {
  for (int i = 0; i < n; ++i) ++p->numThrEmUso;
  for (int i = 0; i > n; --i) p->numThrEmUso--;
}

// Over the busy limit a pool grows by one worker a posted operation up to its
// most; once idle for longer than the wait after the last over-limit look, it
// shrinks by one a posted operation down to its least, and never while that
// wait lasts.
TEST(EngineThreadPool, GrowsAndShrinksByOneWorkerWithinItsBounds) {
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
  EXPECT_EQ(kovRemoveThread(io), 0);
  EXPECT_EQ((int)p->numThr, least);

  StartThreadpoolIo(nullptr);  // nothing to apply the rule to
  CloseThreadpoolIo(io);
}

// Registrations of one manager share its pool; another manager gets a pool
// of its own. A closed registration leaves the pool and its workers.
TEST(EngineThreadPool, RegistrationsOfOneManagerShareItsPool) {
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

}  // namespace
