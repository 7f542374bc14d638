// Messages, handles and contexts as the engine relies on them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "libraries/kov/source/kov/os.h"
#include "libraries/kov/tests/engine_support.h"

using namespace kov_test;

namespace {

TEST(EnginePools, MessageStatesAndBuffers) {
  Message_Pool_t pool;
  Message_t* m = pool.getMessageLocked(DEFAULT_BUFFER_SIZE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->data, m->cachedFixedBufferData);  // inline up to 20,480 bytes
  m->m_statusLock.unlock();
  EXPECT_FALSE(m->setRollbackPosted());  // only a handled message rolls back
  EXPECT_EQ(pool.findMessageHandled(m->m_id), m);
  EXPECT_FALSE(m->setHandled());
  EXPECT_FALSE(m->tryFreeForUse());  // a completion in progress is never freed by closing
  EXPECT_EQ(m->status(), MST_HANDLED);
  EXPECT_TRUE(m->setRollbackPosted());
  EXPECT_TRUE(m->tryFreeForUse());
  EXPECT_EQ(m->status(), MST_FREE);
  EXPECT_EQ(pool.findMessage(0), nullptr);
  Message_t* big = pool.getMessageLocked(DEFAULT_BUFFER_SIZE + 1);
  EXPECT_EQ(big, m);  // the free message is taken again, under a new id
  EXPECT_NE(big->data, big->cachedFixedBufferData);
  big->m_statusLock.unlock();
  big->freeForUse();
  EXPECT_EQ(big->data, nullptr);
  EXPECT_EQ(pool.size(), 1u);
}

// Lanes take, look up and give back pooled objects at once (one round: the
// id taken, or 0 when the lookup did not find the held object), beside a
// thread looking up ids just given back: every lane finds the object it
// holds under its id, and the index stays whole.
int wrongLookupsBesideReuse(int rounds, const std::function<uint64_t()>& takeFindGiveBack,
                            const std::function<void(uint64_t)>& lookUp) {
  std::atomic<uint64_t> lastGiven{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> lanes;
  for (int t = 0; t < 4; ++t)
    lanes.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        const uint64_t id = takeFindGiveBack();
        if (id == 0) ++wrong;
        lastGiven = id;
      }
    });
  std::thread reader([&] {
    while (!stop) lookUp(lastGiven);
  });
  for (auto& t : lanes) t.join();
  stop = true;
  reader.join();
  return wrong;
}

TEST(EnginePools, LookupsBesideReuseOnOtherThreadsFindTheHeldMessage) {
  Message_Pool_t pool;
  EXPECT_EQ(wrongLookupsBesideReuse(
                20000,
                [&]() -> uint64_t {
                  Message_t* m = pool.getMessageLocked(64);
                  const uint64_t id = m->m_id;
                  m->m_statusLock.unlock();
                  const bool found = pool.findMessage(id) == m;
                  m->freeForUse();
                  return found ? id : 0;
                },
                [&](uint64_t id) { pool.findMessage(id); }),
            0);
}

TEST(EnginePools, LookupsBesideReuseOnOtherThreadsFindTheHeldContext) {
  EchoService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  EXPECT_EQ(wrongLookupsBesideReuse(
                2000,
                [&]() -> uint64_t {
                  Context_t* c = svc.manager.newContext(nullptr, 'e');
                  if (!c) return 0;
                  const uint64_t id = c->id();
                  const bool found = svc.manager.findContext(id) == c;
                  c->Close();
                  return found ? id : 0;
                },
                [&](uint64_t id) { svc.manager.findContext(id); }),
            0);
}

// The lock-free slots of the message and handle indexes: ids that share a
// slot, objects that leave their id or have none any more, and the held
// ones never pushed out while others pass through their slot.
struct Indexed {
  std::atomic<uint64_t> id{0};
};
struct IndexedIdOf {
  uint64_t operator()(const Indexed* o) const { return o->id.load(); }
};
constexpr uint64_t kSlotStride = 4096;  // ids this far apart share a slot

TEST(EnginePools, PooledIndexFindsEveryIdThroughSharedSlotsAndReuse) {
  Pooled_Id_Index_t<Indexed, IndexedIdOf> index;
  Indexed a, b, c, d;
  auto carry = [&](Indexed& o, uint64_t id) { o.id = id; };
  carry(a, 1), index.put(1, &a);
  carry(b, 1 + kSlotStride), index.put(1 + kSlotStride, &b);  // a keeps the slot
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<uint64_t, Indexed*>> found;
  } steps[] = {
      {"two ids of one slot", [] {}, {{1, &a}, {1 + kSlotStride, &b}, {1 + 2 * kSlotStride, nullptr}}},
      {"the slot's owner takes another id", [&] { carry(a, 2), index.rekey(1, 2, &a); }, {{1, nullptr}, {2, &a}, {1 + kSlotStride, &b}}},
      {"a newcomer takes the slot it left", [&] { carry(c, 1 + 2 * kSlotStride), index.put(1 + 2 * kSlotStride, &c); },
       {{1 + 2 * kSlotStride, &c}, {1 + kSlotStride, &b}, {2, &a}}},
      {"one kept aside takes another id", [&] { carry(b, 5), index.rekey(1 + kSlotStride, 5, &b); }, {{1 + kSlotStride, nullptr}, {5, &b}}},
      {"an owner without an id leaves its slot", [&] { carry(c, 0), carry(d, 1 + 3 * kSlotStride), index.put(1 + 3 * kSlotStride, &d); },
       {{1 + 2 * kSlotStride, nullptr}, {1 + 3 * kSlotStride, &d}, {0, nullptr}}},
      {"an id back on its own slot", [&] { carry(a, 2 + kSlotStride), index.rekey(2, 2 + kSlotStride, &a); }, {{2, nullptr}, {2 + kSlotStride, &a}}},
  };
  for (Step& st : steps) {
    st.act();
    for (auto& [id, want] : st.found) EXPECT_EQ(index.find(id), want) << st.what << ", id " << id;
  }
}

TEST(EnginePools, PooledIndexNeverLosesAHeldIdWhileOthersPassThroughItsSlot) {
  Pooled_Id_Index_t<Indexed, IndexedIdOf> index;
  // Held objects on slot 7 and their ids; movers take ever new ids on it,
  // the first of them owning the slot at the start.
  std::vector<Indexed> held(8), movers(32);
  movers[0].id = 7, index.put(7, &movers[0]);
  for (size_t i = 0; i < held.size(); ++i) held[i].id = 7 + (i + 1) * kSlotStride, index.put(held[i].id, &held[i]);
  std::atomic<uint64_t> next{7 + (held.size() + 1) * kSlotStride};
  std::atomic<bool> stop{false};
  std::atomic<int> lost{0}, moverLost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20000; ++round) {
        Indexed& m = movers[size_t(t * 8 + round % 8)];
        const uint64_t from = m.id, to = next.fetch_add(kSlotStride);
        m.id = to;
        index.rekey(from, to, &m);
        if (index.find(to) != &m) moverLost++;
      }
    });
  threads.emplace_back([&] {
    while (!stop)
      for (Indexed& h : held)
        if (index.find(h.id) != &h) lost++;
  });
  for (int t = 0; t < 4; ++t) threads[size_t(t)].join();
  stop = true;
  threads.back().join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(moverLost.load(), 0);
}

// Messages freed on one thread are free for every other: a thread whose own
// free list is empty takes them from the others' before it makes new ones.
TEST(EnginePools, MessagesFreedOnOneThreadAreTakenAgainOnAnother) {
  Message_Pool_t pool;
  constexpr int kHeld = 40;
  std::vector<Message_t*> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(pool.getMessageLocked(64));
    held.back()->m_statusLock.unlock();
  }
  std::thread freer([&] {
    for (Message_t* m : held) m->freeForUse();
  });
  freer.join();
  std::vector<Message_t*> again;
  for (int round = 0; round < 3; ++round)
    std::thread([&] {
      for (int i = 0; i < kHeld; ++i) {
        again.push_back(pool.getMessageLocked(64));
        again.back()->m_statusLock.unlock();
      }
      for (Message_t* m : again) m->freeForUse();
      again.clear();
    }).join();
  EXPECT_EQ(pool.size(), size_t(kHeld));
}

TEST(EnginePools, MessageIdsWrapToOne) {
  Message_Pool_t pool;
  pool.last_message.id = 2147483646;
  EXPECT_EQ(pool.nextId(), 2147483647u);
  EXPECT_EQ(pool.nextId(), 1u);
  EXPECT_EQ(pool.nextId(), 2u);
}

TEST(EnginePools, ContextIdsComeFromEachManagersRange) {
  EchoService a, b;
  ASSERT_EQ(a.manager.start(), 0);
  ASSERT_EQ(b.manager.start(), 0);
  EXPECT_EQ(b.manager.deltaId() - a.manager.deltaId(), 100000u);
  Context_t* ca = a.manager.newContext(nullptr, 'e');
  Context_t* cb = b.manager.newContext(nullptr, 'e');
  ASSERT_TRUE(ca && cb);
  EXPECT_EQ(cb->smallId() - ca->smallId(), 100000);
  EXPECT_EQ(ca->id(), ~a.manager.deltaId());
  EXPECT_EQ(a.manager.newContext(nullptr, 'e')->smallId(), ca->smallId() + 1);
}

TEST(EnginePools, EvaluationResultsDecideTheContextsFate) {
  EchoService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  struct {
    Pelum::Context_Evaluate_e result;
    Context_Status_e after;
  } cases[] = {{Pelum::CONTEXT_CONTINUE, CS_IDLE},
               {Pelum::CONTEXT_QUIT_OK, CS_FREE},
               {Pelum::CONTEXT_QUIT_WITH_ERROR, CS_FREE},
               {Pelum::CONTEXT_STALL, CS_FREE}};  // not a valid answer: closed
  for (auto& c : cases) {
    Context_t* ctx = svc.manager.newContext(nullptr, 'e');
    ASSERT_NE(ctx, nullptr);
    FIND_LOCK_CONTEXT claim(&svc.manager, ctx->id(), Context_t::PELUM_SIDE, false, false, false);
    ASSERT_EQ(claim.Ctx, ctx);
    EXPECT_EQ(ctx->status, CS_RUNNING);
    claim.verifyExecution(c.result);
    EXPECT_EQ(ctx->status, c.after) << int(c.result);
  }
  // Claims that cannot succeed say why.
  Context_t* idle = svc.manager.newContext(nullptr, 'e');
  const uint64_t id = idle->id();
  idle->Close();
  EXPECT_EQ(FIND_LOCK_CONTEXT(&svc.manager, id, Context_t::PELUM_SIDE, false, false, false).reason, CER_NOT_FOUND);
  svc.manager.stop();
  EXPECT_EQ(FIND_LOCK_CONTEXT(&svc.manager, 1, Context_t::PELUM_SIDE, false, false, false).reason,
            CER_CONTEXT_MANAGER_STOPPED);
}

// A context still running on another thread when its manager and pools end
// is waited for and deleted: neither leaked nor left to a later retry that
// would find its pool gone.
std::atomic<int> liveContexts{0};
class CountedContext : public EchoContext {
 public:
  CountedContext(Context_Manager_t* cm, EchoStats* s) : EchoContext(cm, s, 0) { ++liveContexts; }
  ~CountedContext() override { --liveContexts; }
};
class CountedManager : public EchoManager {
 public:
  using EchoManager::EchoManager;
  Context_t* allocNewContext(char) override { return new CountedContext(this, &stats); }
};

TEST(EnginePools, AContextBusyWhenItsPoolEndsIsWaitedForAndDeleted) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  std::atomic<bool> claimed{false};
  std::thread holder;
  {
    CountedManager manager(&messages, &handles);
    ASSERT_EQ(manager.start(), 0);
    Context_t* ctx = manager.newContext(nullptr, 'e');
    ASSERT_NE(ctx, nullptr);
    const uint64_t id = ctx->id();
    holder = std::thread([&manager, &claimed, id] {
      CONTEXT_TO_RUN run(&manager, id, Context_t::PELUM_SIDE, true, false, false);
      claimed = run.Ctx != nullptr;
      if (!run.Ctx) return;
      OS_Sleep(300);  // the manager ends meanwhile
      run.verifyExecution(Pelum::CONTEXT_CONTINUE);
    });
    for (int i = 0; i < 500 && !claimed; ++i) OS_Sleep(10);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(liveContexts.load(), 1);
  }
  holder.join();
  EXPECT_EQ(liveContexts.load(), 0);
}

// A running context that makes new ones takes the pool's lock under its own;
// the pool's end, which closes every context, must never take them the
// other way round. Runs both, over and over (the thread sanitizer build
// reports the inverted order even when no round happens to hang).
TEST(EnginePools, ContextsMadeFromARunningOneAndThePoolsEndKeepOneLockOrder) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> made{0};
    {
      CountedManager manager(&messages, &handles);
      ASSERT_EQ(manager.start(), 0);
      Context_t* running = manager.newContext(nullptr, 'e');
      ASSERT_NE(running, nullptr);
      const uint64_t id = running->id();
      auto makeAndClose = [&manager, &made] {
        for (int i = 0; i < 20; ++i)
          if (Context_t* c = manager.newContext(nullptr, 'e')) {
            ++made;
            c->Close();
          }
      };
      std::thread holder([&manager, &makeAndClose, id] {
        CONTEXT_TO_RUN run(&manager, id, Context_t::PELUM_SIDE, false, false, false);
        if (!run.Ctx) return;
        makeAndClose();
        run.verifyExecution(Pelum::CONTEXT_CONTINUE);
      });
      makeAndClose();
      holder.join();
    }
    EXPECT_EQ(made.load(), 40) << "round " << round;
    EXPECT_EQ(liveContexts.load(), 0) << "round " << round;
  }
}

TEST(EnginePools, ClosedHandlesAreFoundOnlyByIdAndNeverReuseIds) {
  EchoService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  Handle_t* h = svc.manager.getHandleToUse(H_SOCKET_CONNECTING, H_IS_SOCKET);
  ASSERT_NE(h, nullptr);
  const uint64_t first = h->id;
  EXPECT_NE(first, 0u);
  EXPECT_EQ(svc.manager.findHandleToUse(first), h);
  EXPECT_TRUE(h->Close(false, false));
  EXPECT_EQ(svc.manager.findHandleToUse(first), nullptr);
  Handle_t* again = svc.manager.getHandleToUse(H_SOCKET_CONNECTING, H_IS_SOCKET);
  EXPECT_EQ(again, h);  // the object is reused ...
  EXPECT_GT(again->id, first);  // ... under a new id
  EXPECT_EQ(svc.manager.findHandle(first), nullptr);
}

// A context looks its handle up through the one it met last: that one
// answers only while it carries the id asked for, closed or reused it does not.
TEST(EnginePools, AContextsKnownHandleAnswersOnlyWhileItCarriesTheId) {
  EchoService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  Context_t* ctx = svc.manager.newContext(nullptr, 'e');
  ASSERT_NE(ctx, nullptr);
  Handle_t* h = svc.manager.getHandleToUse(H_SOCKET_CONNECTING, H_IS_SOCKET);
  ASSERT_NE(h, nullptr);
  const uint64_t first = h->id;
  for (bool toUse : {false, true}) EXPECT_EQ(ctx->lookHandle(first, toUse), h) << toUse;
  ASSERT_TRUE(h->Close(false, false));
  for (bool toUse : {false, true}) EXPECT_EQ(ctx->lookHandle(first, toUse), nullptr) << "closed " << toUse;
  Handle_t* again = svc.manager.getHandleToUse(H_SOCKET_CONNECTING, H_IS_SOCKET);
  ASSERT_EQ(again, h);  // the same object under a new id
  for (bool toUse : {false, true}) {
    EXPECT_EQ(ctx->lookHandle(first, toUse), nullptr) << "reused " << toUse;
    EXPECT_EQ(ctx->lookHandle(again->id, toUse), again) << "new id " << toUse;
  }
  svc.manager.stop();
  EXPECT_EQ(ctx->lookHandle(again->id, false), nullptr);  // a stopped manager finds none
  ctx->Close();
}

}  // namespace
