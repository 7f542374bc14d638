// The engine pool's growth and shrink rule, on a pool of its own whose
// workers wait on their lanes; the busy count is raised by hand.
#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace
