// The engine's reads against real loopback peers: a socket stays registered
// for its whole life, so the bytes that no later edge reports (left by a read
// that filled its buffer, come while no read waited, or followed by the
// peer's end) must still reach the reads that follow, in order and once.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/tests/engine_support.h"

using namespace kov_test;

namespace {

struct ReadPlan {
  unsigned long readSize = DEFAULT_BUFFER_SIZE;
  int holdEvery = 0;  // every so many reads keep their dispatch holdMs
  int holdMs = 0;
  int readByTest = -1;    // the test posts this read (0: the first), from its own thread
  int timeout = 0;        // receive time-out; the context reads on after one
  int readsAfterEnd = 0;  // reads the context posts after the peer's end
};

struct ReadSeen {
  std::atomic<int> timeouts{0};
  std::atomic<int> ends{0};
  std::atomic<int> overlaps{0};  // a context dispatched on two threads at once
  std::mutex m;
  std::vector<std::pair<Context_t*, unsigned long>> accepted;
};

class PlannedContext : public Context_t {
 public:
  PlannedContext(Context_Manager_t* cm, const ReadPlan* p, ReadSeen* s) : Context_t(cm), plan(p), seen(s) {}
  char type() override { return 'r'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (inside.fetch_add(1) != 0) seen->overlaps++;
    const Pelum::Context_Evaluate_e r = run(m);
    inside.fetch_sub(1);
    return r;
  }
  Pelum::Context_Evaluate_e run(Message_t* m) {
    switch (m->type) {
      case M_SOCKET_ACCEPT:
        if (m->IoResult != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
        if (plan->timeout) HandleSetReceiveTimeout(contextHandleId, plan->timeout);
        {
          std::lock_guard<std::mutex> g(seen->m);
          seen->accepted.emplace_back(this, contextHandleId);
        }
        return read();
      case M_READ:
        if (m->IoResult == KOV_RESULT_RECV_TIMEOUT) {
          seen->timeouts++;
          return read();
        }
        if (m->IoResult != 0 || m->NumberOfBytesTransferred == 0) {
          if (seen->ends++ < plan->readsAfterEnd) return read();
          return Pelum::CONTEXT_QUIT_OK;
        }
        if (HandleWrite(contextHandleId, m->data, m->NumberOfBytesTransferred) != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
        {
          // Held in turn before and after the next read is posted: the
          // lane's other threads meet the socket's edges with no read
          // waiting, and with the read waiting on a busy context.
          const bool hold = plan->holdEvery && ++reads % plan->holdEvery == 0;
          const bool before = hold && (reads / plan->holdEvery) % 2 == 1;
          if (before) std::this_thread::sleep_for(std::chrono::milliseconds(plan->holdMs));
          if (read() != Pelum::CONTEXT_CONTINUE) return Pelum::CONTEXT_QUIT_WITH_ERROR;
          if (hold && !before) std::this_thread::sleep_for(std::chrono::milliseconds(plan->holdMs));
        }
        return Pelum::CONTEXT_CONTINUE;
      case M_WRITE: return m->IoResult == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
      default: return Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
  }
  Pelum::Context_Evaluate_e read() {
    if (posted++ == plan->readByTest) return Pelum::CONTEXT_CONTINUE;
    return HandleRead(contextHandleId, plan->readSize) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
  }
  const ReadPlan* plan;
  ReadSeen* seen;
  std::atomic<int> inside{0};
  int reads = 0;
  int posted = 0;
};

class PlannedManager : public Context_Manager_t {
 public:
  PlannedManager(Message_Pool_t* mp, Handle_Pool_t* hp, const ReadPlan* p)
      : Context_Manager_t(mp, hp), plan(p) {}
  ~PlannedManager() override {
    stop();
    delete m_Context_Pool;
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new PlannedContext(this, plan, &seen); }
  const ReadPlan* plan;
  ReadSeen seen;
};

struct PlannedService {
  explicit PlannedService(const ReadPlan& p) : plan(p), manager(&messages, &handles, &plan) {}
  int start() { return manager.start("127.0.0.1", -1, 'r', nullptr, nullptr, false); }
  ReadPlan plan;
  Message_Pool_t messages;
  Handle_Pool_t handles;
  PlannedManager manager;
};

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// One connection's bytes sent in pieces (with a pause after each when asked),
// then optionally the end of its sending side; the echo must be the same bytes.
struct Exchange {
  std::vector<size_t> pieces;
  int pauseMs = 0;
  bool endAfter = false;
};

bool echoes(int port, const Exchange& x, unsigned seed) {
  size_t total = 0;
  for (size_t p : x.pieces) total += p;
  const std::string out = randomBytes(total, seed);
  const int fd = connectTo(port);
  if (fd < 0) return false;
  std::string in(total, '\0');
  bool sent = true;
  std::thread writer([&] {
    size_t at = 0;
    for (size_t p : x.pieces) {
      sent = sent && sendAll(fd, out.data() + at, p);
      at += p;
      if (x.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(x.pauseMs));
    }
    if (x.endAfter) shutdown(fd, SHUT_WR);
  });
  const bool got = recvAll(fd, in.data(), in.size(), 30000);
  writer.join();
  // After the peer's end the server's context ends the connection too.
  const bool ended = !x.endAfter || waitForClose(fd, 10000);
  close(fd);
  return sent && got && in == out && ended;
}

TEST(EngineRead, BytesNoEdgeReportsAgainReachTheReadsThatFollow) {
  struct tCase {
    const char* name;
    ReadPlan plan;
    Exchange exchange;
  };
  const tCase cases[] = {
      // Each read fills its buffer: the rest waits without a new edge.
      {"small reads of one send", {7}, {{1000}}},
      {"small reads of one send, then the end", {7}, {{1000}, 0, true}},
      // The peer's end arrives with the last bytes: a short read is followed by the end.
      {"the end right after the bytes", {}, {{100, 100, 100}, 0, true}},
      {"bytes in many pieces", {1024}, {{1, 5000, 3, 20000, 17}, 5}},
      // Bytes arrive while the context holds its dispatch: another thread of
      // the lane sees the edge with no read waiting, or the next read finds them.
      {"bytes while the dispatch holds", {512, 1, 60}, {{300, 300, 300}, 20}},
      // After a receive time-out the context reads on; later bytes still arrive.
      {"bytes after a time-out", {DEFAULT_BUFFER_SIZE, 0, 0, -1, 1}, {{10, 10}, 1500}},
      // Every read after the peer's end gets the end again.
      {"reads after the end", {DEFAULT_BUFFER_SIZE, 0, 0, -1, 0, 40}, {{10}, 0, true}},
  };
  unsigned seed = 1;
  for (const tCase& c : cases) {
    PlannedService svc(c.plan);
    ASSERT_EQ(svc.start(), 0) << c.name;
    EXPECT_TRUE(echoes(svc.manager.getPort(), c.exchange, seed++)) << c.name;
    if (c.plan.timeout) {
      EXPECT_GE(svc.manager.seen.timeouts.load(), 1) << c.name;
    }
    if (c.exchange.endAfter) {
      EXPECT_EQ(svc.manager.seen.ends.load(), 1 + c.plan.readsAfterEnd) << c.name;
    }
    EXPECT_EQ(svc.manager.seen.overlaps.load(), 0) << c.name;
  }
}

// A read posted from a thread that is no worker, after the peer's bytes
// came while no read waited: their edge has come and gone. The first read
// registers the socket, a later one finds the socket registered.
TEST(EngineRead, AReadPostedLateFromAnotherThreadGetsTheBytesAlreadyThere) {
  for (const int late : {0, 1}) {
    ReadPlan plan;
    plan.readByTest = late;
    PlannedService svc(plan);
    ASSERT_EQ(svc.start(), 0);
    const int fd = connectTo(svc.manager.getPort());
    ASSERT_GE(fd, 0);
    char b[5];
    if (late == 1) {
      ASSERT_TRUE(sendAll(fd, "first", 5));
      ASSERT_TRUE(recvAll(fd, b, 5, 10000));
    }
    ASSERT_TRUE(sendAll(fd, "early", 5));
    ASSERT_TRUE(kovtest::eventually(
        [&] {
          std::lock_guard<std::mutex> g(svc.manager.seen.m);
          return !svc.manager.seen.accepted.empty();
        },
        std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::pair<Context_t*, unsigned long> accepted;
    {
      std::lock_guard<std::mutex> g(svc.manager.seen.m);
      accepted = svc.manager.seen.accepted.front();
    }
    ASSERT_EQ(accepted.first->HandleRead(accepted.second, DEFAULT_BUFFER_SIZE), 0) << late;
    ASSERT_TRUE(recvAll(fd, b, 5, 10000)) << late;
    EXPECT_EQ(std::string(b, 5), "early") << late;
    // And the connection goes on as usual.
    ASSERT_TRUE(sendAll(fd, "later", 5));
    ASSERT_TRUE(recvAll(fd, b, 5, 10000)) << late;
    EXPECT_EQ(std::string(b, 5), "later") << late;
    close(fd);
  }
}

// Many clients sending at once, in pieces, while some dispatches hold (so
// the keeper lends their lanes helpers that take the same sockets' edges):
// every stream comes back whole and in order, and no context runs on two
// threads at once.
TEST(EngineRead, ManyClientsSendingAtOnceGetTheirStreamsBackInOrder) {
  ReadPlan plan;
  plan.readSize = 1000;  // most reads fill their buffer
  plan.holdEvery = 40;
  plan.holdMs = 30;
  PlannedService svc(plan);
  ASSERT_EQ(svc.start(), 0);
  const int port = svc.manager.getPort();
  constexpr int kClients = 64;
  std::vector<int> ok(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      std::mt19937 rng(c);
      Exchange x;
      for (int i = 0; i < 40; ++i) x.pieces.push_back(1 + rng() % 3000);
      x.pauseMs = 2;  // bytes keep coming while dispatches hold
      ok[c] = echoes(port, x, 1000 + c);
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), kClients);
  EXPECT_EQ(svc.manager.seen.overlaps.load(), 0);
}

}  // namespace
