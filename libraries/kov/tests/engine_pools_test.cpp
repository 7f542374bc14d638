// Messages, handles and contexts as the engine relies on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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

// The last messages a thread frees stay with it until it takes them again;
// it gives them back to their own pool when it frees into another one, and
// a pool that ended meanwhile is never touched.
TEST(EnginePools, MessagesAThreadKeepsGoBackOnlyToTheirOwnLivePool) {
  auto take = [](Message_Pool_t& p) {
    Message_t* m = p.getMessageLocked(64);
    m->m_statusLock.unlock();
    return m;
  };
  Message_Pool_t a, c;
  auto* b = new Message_Pool_t();
  std::vector<Message_t*> ofA = {take(a), take(a), take(a)}, ofB = {take(*b), take(*b)};
  Message_t* ofC = take(c);
  std::thread([&] {
    for (Message_t* m : ofA) m->freeForUse();
    ofB[0]->freeForUse();  // a's go back to a
  }).join();
  for (Message_t*& m : ofA) m = take(a);
  EXPECT_EQ(a.size(), 3u);  // all three taken again, none made
  for (Message_t* m : ofA) m->freeForUse();
  std::thread([&] {
    ofB[1]->freeForUse();
    delete b;  // ends with messages this thread keeps
    b = nullptr;
    ofC->freeForUse();  // lets b's go: nothing to give them back to
    EXPECT_EQ(take(c), ofC);
    ofC->freeForUse();
  }).join();
  EXPECT_EQ(c.size(), 1u);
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

// A buffer asked for again replaces the last one, inline or on the heap,
// and always holds what was asked for and a terminating zero.
TEST(EnginePools, ABufferAskedForAgainReplacesTheLastOne) {
  Message_t m;
  const struct {
    unsigned long size;
    bool inlineBuffer;
  } steps[] = {{64, true}, {DEFAULT_BUFFER_SIZE + 100, false}, {DEFAULT_BUFFER_SIZE, true},
               {DEFAULT_BUFFER_SIZE + 1, false}, {3 * DEFAULT_BUFFER_SIZE, false}, {0, false}, {1, true}};
  for (const auto& s : steps) {
    m.allocData(s.size);
    if (s.size == 0) continue;  // nothing asked: the last buffer stays
    SCOPED_TRACE(s.size);
    EXPECT_EQ(m.data == m.cachedFixedBufferData, s.inlineBuffer);
    EXPECT_EQ(m.data_size, s.size);
    memset(m.data, 'x', s.size + 1);
  }
  // Free as it is (a message made outside a pool): freeing changes nothing.
  m.type = M_READ;
  m.Handle_id = 5;
  m.freeForUse();
  EXPECT_EQ(m.type, M_READ);
  EXPECT_EQ(m.Handle_id, 5u);
  EXPECT_EQ(m.data_size, 1u);
  EXPECT_EQ(m.data, m.cachedFixedBufferData);
}

// A message already taken is not taken again, keeps its id and is left
// unlocked for the thread that completes it.
TEST(EnginePools, AMessageInUseIsNotTakenAgain) {
  Message_Pool_t pool;
  Message_t* m = pool.getMessageLocked(64);
  const uint64_t id = m->m_id;
  m->m_statusLock.unlock();
  EXPECT_FALSE(m->getForUse(64, id + 1));
  EXPECT_EQ(m->m_id, id);
  bool claimed = false;
  std::thread([&] { claimed = pool.findMessageHandled(id) == m; }).join();
  EXPECT_TRUE(claimed);
  EXPECT_FALSE(m->getForUse(64, id + 1));
  m->freeForUse();
}

// Closing a pool gives back every posted message, accepts among them, but
// never one a completion holds; a pass that leaves one is tried again only
// as often as asked.
TEST(EnginePools, ClosingFreesPostedMessagesButNotOneACompletionHolds) {
  Message_Pool_t pool;
  auto take = [&](Message_Type_e type) {
    Message_t* m = pool.getMessageLocked(64);
    m->type = type;
    m->m_statusLock.unlock();
    return m;
  };
  Message_t* accept = take(M_SOCKET_ACCEPT);
  Message_t* read = take(M_READ);
  Message_t* held = take(M_WRITE);
  ASSERT_TRUE(held->setHandled());
  pool.tryClosingAllMessages(1);
  EXPECT_EQ(accept->status(), MST_FREE);
  EXPECT_EQ(read->status(), MST_FREE);
  EXPECT_EQ(held->status(), MST_HANDLED);
  held->freeForUse();
}

// The pool's report counts messages by status (posted accepts apart) and
// buffer memory (at least the inline buffer each), as text and as one JSON
// member.
TEST(EnginePools, MessagePoolReportCountsMessagesByStatus) {
  Message_Pool_t pool;
  auto take = [&](Message_Type_e type, unsigned long size) {
    Message_t* m = pool.getMessageLocked(size);
    m->type = type;
    m->m_statusLock.unlock();
    return m;
  };
  Message_t* posted[] = {take(M_SOCKET_ACCEPT, 64), take(M_READ, 64), take(M_READ, 64)};
  Message_t* handled = take(M_WRITE, 30000);
  handled->IoResult = -4;
  handled->NumberOfBytesTransferred = 7;
  handled->Handle_id = 12;
  ASSERT_TRUE(handled->setHandled());
  Message_t* freed = take(M_WRITE, 64);
  freed->Handle_id = 13;
  freed->freeForUse();
  const std::string memory = std::to_string(4 * DEFAULT_BUFFER_SIZE + 30000);
  std::string text = "before";
  pool.info(text, false);
  EXPECT_EQ(text, "before\n*** Message Pool Info ***\nFree             :1\nPosted In Accept :1\nPosted           :2"
                  "\nHandled          :1\nTotal            :5\nBuffer Memory    :" + memory + "bytes\n");
  std::string json;
  pool.info(json, true);
  EXPECT_EQ(json.rfind("\"MessagePool\":{\"Messages\":[{", 0), 0u) << json;
  EXPECT_NE(json.find("{\"Id\":\"" + std::to_string(handled->m_id) +
                      "\",\"HandleId\":\"12\",\"IoResult\":-4,\"Type\":4,\"Size\":\"7\",\"DataSize\":\"30000\","
                      "\"Status\":2}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"Id\":\"" + std::to_string(freed->m_id) +
                      "\",\"HandleId\":\"0\",\"IoResult\":0,\"Type\":0,\"Size\":\"0\",\"DataSize\":\"0\",\"Status\":0}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("}],\"Free\":1,\"PostedInAccept\":1,\"Posted\":2,\"Handled\":1,\"Total\":5,\"BufferMemory\":" +
                      memory + "}"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.back(), '}');
  std::string empty;
  Message_Pool_t().info(empty, true);
  EXPECT_EQ(empty, "\"MessagePool\":{\"Messages\":[],\"Free\":0,\"PostedInAccept\":0,\"Posted\":0,\"Handled\":0,"
                   "\"Total\":0,\"BufferMemory\":0}");
  handled->freeForUse();
  for (Message_t* m : posted) m->freeForUse();
}

// A completion booked on its handle moves the handle on and stays with its
// taker; one whose manager, handle or running manager is gone is freed and
// refused; a stopped manager's pending accept releases its handle and context.
TEST(EnginePools, ACompletionBookedOnItsHandleMovesTheHandleOn) {
  EchoService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  const struct {
    const char* what;
    Handle_State_e from;
    Message_Type_e type;
    Handle_State_e to;
    bool receiving, sending;
  } cases[] = {
      {"accept", H_SOCKET_ACCEPTING, M_SOCKET_ACCEPT, H_SOCKET_ACCEPT, true, true},
      {"connect", H_SOCKET_CONNECTING, M_SOCKET_CONNECT, H_SOCKET_CONNECT, true, true},
      {"read", H_WORKING, M_READ, H_IDLE, false, true},
      {"write", H_WORKING, M_WRITE, H_IDLE, true, false},
      {"other states stay", H_IDLE, M_READ, H_IDLE, true, true},
  };
  auto completion = [&](Message_Type_e type, uint64_t handleId, Context_Manager_t* cm) {
    Message_t* m = svc.messages.getMessageLocked(64);
    m->type = type;
    m->Handle_id = handleId;
    m->Context_Manager = cm;
    m->IoResult = 104;
    m->m_statusLock.unlock();
    return m;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Handle_t* h = svc.manager.getHandleToUse(c.from, H_IS_SOCKET);
    ASSERT_NE(h, nullptr);
    h->state = c.from;
    h->receiving = true;
    h->sending = true;
    Message_t* m = completion(c.type, h->id, &svc.manager);
    EXPECT_TRUE(Message_t::ReceiveAsyncEvent(m));
    EXPECT_EQ(h->state, c.to);
    EXPECT_EQ(h->IoResult, 104);
    EXPECT_EQ(h->receiving, c.receiving);
    EXPECT_EQ(h->sending, c.sending);
    EXPECT_EQ(m->status(), MST_POSTED);
    m->freeForUse();
    h->Close(false, false);
  }
  Message_t* orphan = completion(M_READ, 1, nullptr);
  EXPECT_FALSE(Message_t::ReceiveAsyncEvent(orphan));
  EXPECT_EQ(orphan->status(), MST_FREE);
  Message_t* lost = completion(M_READ, 999999, &svc.manager);
  EXPECT_FALSE(Message_t::ReceiveAsyncEvent(lost));
  EXPECT_EQ(lost->status(), MST_FREE);

  Handle_t* listener = svc.manager.getHandleToUse(H_SOCKET_ACCEPTING, H_IS_SOCKET);
  ASSERT_NE(listener, nullptr);
  listener->state = H_SOCKET_ACCEPTING;
  // A descriptor number only: the handle was never registered with the engine.
  listener->setSocket(1 << 20, AF_INET);
  Context_t* ctx = svc.manager.newContext(listener, 'e');
  ASSERT_NE(ctx, nullptr);
  Message_t* late = completion(M_SOCKET_ACCEPT, listener->id, &svc.manager);
  svc.manager.stop();
  EXPECT_FALSE(Message_t::ReceiveAsyncEvent(late));
  EXPECT_EQ(late->status(), MST_FREE);
  EXPECT_EQ(listener->state, H_CLOSED);
  EXPECT_EQ(listener->socket, -1);
  EXPECT_EQ(ctx->status, CS_FREE);
}

// Threads that take ids across the wrap at the same time: no id is handed
// out twice in a round.
TEST(EnginePools, MessageIdsAreNeverHandedOutTwiceWhileThreadsWrapThem) {
  Message_Pool_t pool;
  constexpr int kThreads = 4, kEach = 256, kRounds = 800;
  std::atomic<int> round{-1}, done{0};
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i) got[size_t(t)].push_back(pool.nextId());
        ++done;
      }
    });
  int twice = 0;
  for (int r = 0; r < kRounds; ++r) {
    for (auto& g : got) g.clear();
    pool.last_message.id = 2147483647u - kThreads * kEach / 2;
    round = r;
    while (done.load() < (r + 1) * kThreads) std::this_thread::yield();
    std::vector<uint64_t> all;
    for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i) twice += all[i] == all[i - 1];
    EXPECT_EQ(all.front(), 1u);
    EXPECT_LE(all.back(), 2147483647u);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(twice, 0);
}

// Context ids count down to 1 and then start again just below the first,
// never handing out 0.
TEST(EnginePools, ContextIdsSkipZeroWhenTheyRunOut) {
  EchoService first, svc;  // the second manager: its range does not start at the top
  ASSERT_EQ(svc.manager.start(), 0);
  ASSERT_NE(svc.manager.deltaId(), 0u);
  svc.manager.ctxmng_lastIdContext = 1;
  Context_t* last = svc.manager.newContext(nullptr, 'e');
  Context_t* next = svc.manager.newContext(nullptr, 'e');
  ASSERT_TRUE(last && next);
  EXPECT_EQ(last->id(), 1u);
  EXPECT_EQ(next->id(), ~svc.manager.deltaId() - 1);
}

// A manager starts, and listens, only with both pools (without, it has no
// contexts to count), and a second start changes nothing.
TEST(EnginePools, AManagerStartsWithBothPoolsAndOnlyOnce) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  const struct {
    Message_Pool_t* mp;
    Handle_Pool_t* hp;
    int result;
  } cases[] = {{nullptr, &handles, -1}, {&messages, nullptr, -2}, {&messages, &handles, 0}};
  for (const auto& c : cases) {
    EchoManager m(c.mp, c.hp);
    EXPECT_EQ(m.start("127.0.0.1", -1, 'e', nullptr, nullptr, false), c.result);
    EXPECT_EQ(m.isStopped(), c.result != 0) << c.result;
    EXPECT_EQ(m.getPort() != 0, c.result == 0) << c.result;
    if (c.result == 0) continue;
    int counts[6] = {-1, -1, -1, -1, -1, -1};
    m.nContexts(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4], &counts[5]);
    for (int n : counts) EXPECT_EQ(n, 0) << c.result;
  }
  EchoManager m(&messages, &handles);
  ASSERT_EQ(m.start(), 0);
  Context_t* ctx = m.newContext(nullptr, 'e');
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(m.start(), 0);
  EXPECT_EQ(ctx->status, CS_IDLE) << "a second start closed the contexts";
  EXPECT_EQ(m.findContext(ctx->id()), ctx);
}

// A first start whose port cannot be listened on leaves the manager stopped;
// a stop ends the listening.
TEST(EnginePools, AManagerThatCannotListenStaysStopped) {
  EchoService first;
  ASSERT_EQ(first.start(), 0);
  Message_Pool_t messages;
  Handle_Pool_t handles;
  EchoManager second(&messages, &handles);
  EXPECT_NE(second.start("127.0.0.1", first.manager.getPort(), 'e', nullptr, nullptr, false), 0);
  EXPECT_TRUE(second.isStopped());
  EXPECT_EQ(second.newContext(nullptr, 'e'), nullptr);
  EchoManager pools(&messages, &handles);
  EXPECT_EQ(pools.start("127.0.0.1", 0, 'e', nullptr, nullptr, false), 0);  // pools only, no listener
  EXPECT_EQ(pools.getPort(), 0);
  EXPECT_FALSE(pools.isStopped());
  first.manager.stop();
  const int fd = connectTo(first.manager.getPort());
  EXPECT_LT(fd, 0) << "the stopped manager still listens";
  if (fd >= 0) close(fd);
}

// Lookups of the running kind answer while the manager runs and nothing
// once it is stopped; those by id alone still find the handle.
TEST(EnginePools, AStoppedManagersLookupsAnswerNothing) {
  EchoService svc;
  svc.manager.setLingerTimeout(3);
  ASSERT_EQ(svc.manager.start(), 0);
  Context_t* ctx = svc.manager.newContext(nullptr, 'e');
  Handle_t* h = svc.manager.getHandleToUse(H_IDLE, H_IS_SOCKET);
  Message_t* m = svc.manager.getMessageLocked(64);
  ASSERT_TRUE(ctx && h && m);
  m->m_statusLock.unlock();
  EXPECT_EQ(h->lingerTimeout, 3);
  Context_Manager_t& cm = svc.manager;
  const struct {
    const char* what;
    std::function<bool()> finds;
    bool whenStopped;
  } lookups[] = {
      {"findContext", [&] { return cm.findContext(ctx->id()) == ctx; }, false},
      {"findHandle", [&] { return cm.findHandle(h->id) == h; }, false},
      {"findHandleToUse", [&] { return cm.findHandleToUse(h->id) == h; }, false},
      {"findHandleAgain", [&] { return cm.findHandleAgain(h->id, nullptr) == h; }, false},
      {"findHandleToUseAgain", [&] { return cm.findHandleToUseAgain(h->id, h) == h; }, false},
      {"findMessage", [&] { return cm.findMessage(m->m_id) == m; }, false},
      {"findHandle(id, any)", [&] { return cm.findHandle(h->id, true) == h; }, true},
      {"findHandleId", [&] { return cm.findHandleId(h->id) == h; }, true},
  };
  for (const auto& l : lookups) EXPECT_TRUE(l.finds()) << l.what << " while running";
  svc.manager.stop();
  for (const auto& l : lookups) EXPECT_EQ(l.finds(), l.whenStopped) << l.what << " once stopped";
  EXPECT_EQ(cm.findMessageHandled(m->m_id), nullptr);
  EXPECT_EQ(m->status(), MST_POSTED);
  EXPECT_EQ(cm.getMessageLocked(64), nullptr);
  EXPECT_EQ(cm.getHandleToUse(H_IDLE, H_IS_SOCKET), nullptr);
  EXPECT_EQ(cm.newContext(nullptr, 'e'), nullptr);
  EXPECT_EQ(cm.findRunningContext(ctx->id()), nullptr);
  EXPECT_EQ(ctx->status, CS_IDLE) << "a stopped manager's lookup marked the context running";
  EXPECT_EQ(cm.findContextToRun(ctx->id(), true), nullptr);
  m->freeForUse();
}

// The manager's form of the claim: an idle context of the id asked for
// becomes running, held by the caller; one running, freed or unknown is not handed out.
TEST(EnginePools, AManagerHandsOutOnlyAnIdleContextToRun) {
  EchoService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  Context_t* ctx = svc.manager.newContext(nullptr, 'e');
  ASSERT_NE(ctx, nullptr);
  const uint64_t id = ctx->id();
  ASSERT_EQ(svc.manager.findContextToRun(id, false), ctx);
  EXPECT_EQ(ctx->status, CS_RUNNING);
  bool heldElsewhere = true;
  std::thread([&] { heldElsewhere = !ctx->tryLock(); }).join();
  EXPECT_TRUE(heldElsewhere) << "the context was handed out unlocked";
  EXPECT_EQ(svc.manager.findContextToRun(id, false), nullptr);  // running
  ctx->status = CS_IDLE;
  ctx->unlock();
  EXPECT_EQ(svc.manager.findContextToRun(id + 1, false), nullptr);
  EXPECT_EQ(svc.manager.findRunningContext(id), ctx);
  EXPECT_EQ(ctx->status, CS_RUNNING);
  ctx->status = CS_IDLE;
  ctx->Close();
  EXPECT_EQ(svc.manager.findContextToRun(id, false), nullptr);
  EXPECT_EQ(svc.manager.findRunningContext(id), nullptr);
}

// The manager's report: its status and the pools' members in order, as
// one JSON member; the text form says when the manager is stopped.
TEST(EnginePools, AManagersReportNamesItsStatusAndPools) {
  EchoService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  ASSERT_NE(svc.manager.newContext(nullptr, 'e'), nullptr);
  std::string json;
  svc.manager.info(json, true);
  EXPECT_EQ(json.rfind("\"ContextManager\":{\"Status:\":\"Running\", \"ContextPool\":{", 0), 0u) << json;
  const size_t handles = json.find("},\"HandlePool\":{"), messages = json.find("},\"MessagePool\":{");
  EXPECT_NE(handles, std::string::npos) << json;
  EXPECT_NE(messages, std::string::npos) << json;
  EXPECT_LT(handles, messages);
  EXPECT_EQ(json.substr(json.size() - 2), "}}");
  EXPECT_NE(json.find("\"Free\":0,\"Closing\":0,\"Idle\":1,\"Staled\":0,\"Running\":0,\"Size\":1}"), std::string::npos)
      << json;
  std::string text;
  svc.manager.info(text);
  EXPECT_EQ(text.find("Context Manager stopped."), std::string::npos);
  EXPECT_NE(text.find("\nIdle    = 1\n"), std::string::npos) << text;
  svc.manager.stop();
  text.clear();
  svc.manager.info(text);
  EXPECT_EQ(text.rfind("\nContext Manager stopped.\n\n * **Context Pool Info * **", 0), 0u) << text;
  EXPECT_NE(text.find("*** Message Pool Info ***"), std::string::npos);
  json.clear();
  svc.manager.info(json, true);
  EXPECT_EQ(json.rfind("\"ContextManager\":{\"Status:\":\"Stopped\", ", 0), 0u) << json;
}

// A context of the type it was made for, noting what it is handed.
class TypedContext : public Context_t {
 public:
  TypedContext(Context_Manager_t* cm, char t) : Context_t(cm), kind(t) {}
  char type() override { return kind; }
  void Init(bool reused) override { inits.push_back(reused); }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    results.push_back(m->IoResult);
    return Pelum::CONTEXT_CONTINUE;
  }
  char kind;
  std::vector<bool> inits;
  std::vector<int> results;
};
class TypedManager : public Context_Manager_t {
 public:
  using Context_Manager_t::Context_Manager_t;
  ~TypedManager() override {
    stop();
    delete m_Context_Pool;
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char type) override {
    ++made;
    return new TypedContext(this, type);
  }
  int made = 0;
};
struct TypedService {
  TypedService() : manager(&messages, &handles) {}
  Message_Pool_t messages;
  Handle_Pool_t handles;
  TypedManager manager;
};

// A free context is handed out again only for its own type, under a new id
// and initialised again; the pool counts contexts by status.
TEST(EnginePools, AFreeContextIsTakenAgainOnlyForItsType) {
  TypedService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  auto* a = static_cast<TypedContext*>(svc.manager.newContext(nullptr, 'a'));
  ASSERT_NE(a, nullptr);
  const uint64_t firstId = a->id();
  a->eLastEvaluate = Pelum::CONTEXT_QUIT_OK;
  a->Close();
  EXPECT_EQ(a->id(), 0u);
  EXPECT_EQ(a->status, CS_FREE);
  auto* b = static_cast<TypedContext*>(svc.manager.newContext(nullptr, 'b'));
  EXPECT_NE(b, a);
  EXPECT_EQ(svc.manager.made, 2);
  Handle_t* h = svc.manager.getHandleToUse(H_IDLE, H_IS_SOCKET);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(svc.manager.newContext(h, 'a'), a);
  EXPECT_EQ(svc.manager.made, 2);
  EXPECT_NE(a->id(), firstId);
  EXPECT_EQ(a->status, CS_IDLE);
  EXPECT_EQ(a->inits, (std::vector<bool>{false, true}));
  EXPECT_EQ(a->getLastEvaluate(), Pelum::CONTEXT_CONTINUE);
  EXPECT_EQ(h->Context_id.load(), a->id());
  EXPECT_EQ(a->contextHandleId.load(), h->id.load());
  EXPECT_EQ(svc.manager.m_Context_Pool->getContext(0, &svc.messages, nullptr, 'a'), nullptr);
  b->Close();
  ASSERT_EQ(svc.manager.findContextToRun(a->id(), false), a);
  int total = -1, free = -1, idle = -1, running = -1, stale = -1, closing = -1;
  svc.manager.nContexts(&total, &free, &idle, &running, &stale, &closing);
  EXPECT_EQ(std::vector<int>({total, free, idle, running, stale, closing}), std::vector<int>({2, 1, 0, 1, 0, 0}));
  a->status = CS_IDLE;
  a->unlock();
}

// evaluate: no message ends the context; a completion whose handle is gone
// carries -4; a read on a socket with a receive time-out that expired
// carries 50000 in place of the cancel, one in time cancels the time-out.
TEST(EnginePools, EvaluationTellsTheContextWhatBecameOfItsHandle) {
  TypedService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  auto* ctx = static_cast<TypedContext*>(svc.manager.newContext(nullptr, 'a'));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->evaluate(nullptr), Pelum::CONTEXT_QUIT_OK);
  Handle_t* h = svc.manager.getHandleToUse(H_IDLE, H_IS_SOCKET);
  ASSERT_NE(h, nullptr);
  h->setReceiveTimeout(ctx, 5);
  const struct {
    const char* what;
    bool knownHandle, expired;
    Message_Type_e type;
    int result, seen;
    bool cancelled;
  } cases[] = {
      {"handle gone", false, false, M_READ, 0, KOV_RESULT_HANDLE_GONE, false},
      {"read in time", true, false, M_READ, 0, 0, true},
      {"read timed out", true, true, M_READ, KOV_RESULT_CANCELLED, KOV_RESULT_RECV_TIMEOUT, false},
      {"read cancelled otherwise", true, true, M_READ, 104, 104, false},
      {"write after a time-out", true, true, M_WRITE, KOV_RESULT_CANCELLED, KOV_RESULT_CANCELLED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h->pRecvTimer->expired = c.expired;
    h->pRecvTimer->cancelled = false;
    Message_t m;
    m.type = c.type;
    m.Context_Manager = &svc.manager;
    m.Handle_id = c.knownHandle ? h->id.load() : 999999;
    m.IoResult = c.result;
    ctx->results.clear();
    EXPECT_EQ(ctx->evaluate(&m), Pelum::CONTEXT_CONTINUE);
    EXPECT_EQ(ctx->results, std::vector<int>{c.seen});
    EXPECT_EQ(h->pRecvTimer->cancelled.load(), c.cancelled);
  }
}

// The claim says why it failed, holds the context while it lives and
// records the side that claimed it.
TEST(EnginePools, AClaimThatCannotSucceedSaysWhy) {
  TypedService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  Context_t* ctx = svc.manager.newContext(nullptr, 'a');
  ASSERT_NE(ctx, nullptr);
  const uint64_t id = ctx->id();
  EXPECT_EQ(FIND_LOCK_CONTEXT(nullptr, id, Context_t::PELUM_SIDE, false, false, false).reason, CER_NO_CONTEXT_MANAGER);
  {
    FIND_LOCK_CONTEXT claim(&svc.manager, id, Context_t::REST_SIDE, false, false, false);
    ASSERT_EQ(claim.Ctx, ctx);
    EXPECT_EQ(claim.cm, &svc.manager);
    EXPECT_STREQ(ctx->getThreadSide(), "Corvane HTTPSERVER");
    EXPECT_STREQ(ctx->strStatus(), "running");
    // The same thread again (the run lock is recursive): running.
    EXPECT_EQ(FIND_LOCK_CONTEXT(&svc.manager, id, Context_t::PELUM_SIDE, true, false, false).reason, CER_RUNNING);
    Context_Error_Reason_e tried = CER_NO_ERROR, avoided = CER_NO_ERROR;
    std::thread([&] {
      tried = FIND_LOCK_CONTEXT(&svc.manager, id, Context_t::PELUM_SIDE, true, true, false).reason;
      avoided = FIND_LOCK_CONTEXT(&svc.manager, id, Context_t::PELUM_SIDE, true, false, true).reason;
    }).join();
    EXPECT_EQ(tried, CER_ALREADY_LOCKED);
    EXPECT_EQ(avoided, CER_ALREADY_LOCKED_TRYAGAIN);
    claim.verifyExecution(Pelum::CONTEXT_CONTINUE);
  }
  bool free = false;
  std::thread([&] {
    free = ctx->tryLock();
    if (free) ctx->unlock();
  }).join();
  EXPECT_TRUE(free) << "the claim's end left the context locked";
  EXPECT_STREQ(ctx->strStatus(), "idle");
  ctx->status = CS_FREE;  // given up without its close
  EXPECT_EQ(FIND_LOCK_CONTEXT(&svc.manager, id, Context_t::PELUM_SIDE, true, false, false).reason, CER_FREE);
  EXPECT_STREQ(ctx->strStatus(), "free");
}

// A context that closed itself during its run and answers "continue"
// stays free; a null context is only warned about.
TEST(EnginePools, AContextClosedDuringItsRunStaysFree) {
  TypedService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  Context_t* ctx = svc.manager.newContext(nullptr, 'a');
  ASSERT_NE(ctx, nullptr);
  FIND_LOCK_CONTEXT claim(&svc.manager, ctx->id(), Context_t::PELUM_SIDE, false, false, false);
  ASSERT_EQ(claim.Ctx, ctx);
  ctx->Close();
  claim.verifyExecution(Pelum::CONTEXT_CONTINUE);
  EXPECT_EQ(ctx->status, CS_FREE);
  EXPECT_EQ(ctx->getLastEvaluate(), Pelum::CONTEXT_CONTINUE);
  Context_Manager_t::verifyExecution(nullptr, Pelum::CONTEXT_QUIT_OK);
}

// A manager started again after a stop closes the contexts left idle.
TEST(EnginePools, AManagerStartedAgainClosesTheContextsLeftIdle) {
  TypedService svc;
  ASSERT_EQ(svc.manager.start(), 0);
  Context_t* ctx = svc.manager.newContext(nullptr, 'a');
  ASSERT_NE(ctx, nullptr);
  svc.manager.stop();
  EXPECT_EQ(ctx->status, CS_IDLE);
  ASSERT_EQ(svc.manager.start(), 0);
  EXPECT_EQ(ctx->status, CS_FREE);
  EXPECT_EQ(svc.manager.newContext(nullptr, 'a'), ctx);
}

}  // namespace
