// Stopping a manager while engine threads are completing its events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/tests/layer_support.h"

using namespace kov_test;

namespace {

struct SlowStats {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> stopReturned{false};
};

// Holds its first read for a while, or stops its own manager from it (and
// then holds it for holdMs).
class SlowContext : public Context_t {
 public:
  SlowContext(Context_Manager_t* cm, SlowStats* s, bool stopInside, int holdMs)
      : Context_t(cm), stats(s), stopInside(stopInside), holdMs(holdMs) {}
  char type() override { return 's'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_ACCEPT)
      return m->IoResult == 0 && HandleRead(contextHandleId, 64) == 0 ? Pelum::CONTEXT_CONTINUE
                                                                       : Pelum::CONTEXT_QUIT_WITH_ERROR;
    if (m->type != M_READ || m->NumberOfBytesTransferred == 0) return Pelum::CONTEXT_QUIT_OK;
    stats->entered = true;
    if (stopInside) {
      getContext_Manager()->stop();
      stats->stopReturned = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    stats->finished = true;
    return Pelum::CONTEXT_QUIT_OK;
  }
  SlowStats* stats;
  bool stopInside;
  int holdMs;
};

class SlowManager : public Context_Manager_t {
 public:
  SlowManager(Message_Pool_t* mp, Handle_Pool_t* hp, bool stopInside, SlowStats* outside = nullptr, int holdMs = 0)
      : Context_Manager_t(mp, hp), stopInside(stopInside), seen(outside ? outside : &stats), holdMs(holdMs) {}
  ~SlowManager() override {
    stop();
    delete m_Context_Pool;
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new SlowContext(this, seen, stopInside, holdMs); }
  SlowStats stats;
  bool stopInside;
  SlowStats* seen;
  int holdMs;
};

struct SlowService {
  explicit SlowService(bool stopInside) : manager(&messages, &handles, stopInside) {}
  Message_Pool_t messages;
  Handle_Pool_t handles;
  SlowManager manager;
};

TEST(EngineStop, StopWaitsForTheDispatchInProgress) {
  SlowService svc(false);
  ASSERT_EQ(svc.manager.start("127.0.0.1", -1, 's', nullptr, nullptr, false), 0);
  int fd = connectTo(svc.manager.getPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "x", 1));
  ASSERT_TRUE(waitFor([&] { return svc.manager.stats.entered.load(); }, 5000));
  // The contexts, handles and messages go right after this returns.
  svc.manager.stop();
  EXPECT_TRUE(svc.manager.stats.finished.load());
  close(fd);
}

TEST(EngineStop, StopFromTheManagersOwnDispatchReturns) {
  SlowService svc(true);
  ASSERT_EQ(svc.manager.start("127.0.0.1", -1, 's', nullptr, nullptr, false), 0);
  int fd = connectTo(svc.manager.getPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "x", 1));
  EXPECT_TRUE(waitFor([&] { return svc.manager.stats.finished.load(); }, 5000));
  EXPECT_TRUE(svc.manager.stats.stopReturned.load());
  close(fd);
}

// A dispatch that stopped its own manager may run on; the owner, seeing the
// manager stopped, ends it: that must wait for the dispatch, even past the
// 5 s the context pool gives a busy context (a dispatch that ran on then
// touched a manager already gone).
TEST(EngineStop, AManagerEndsOnlyAfterTheDispatchThatStoppedIt) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  SlowStats stats;
  auto* manager = new SlowManager(&messages, &handles, true, &stats, 5500);
  ASSERT_EQ(manager->start("127.0.0.1", -1, 's', nullptr, nullptr, false), 0);
  int fd = connectTo(manager->getPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "x", 1));
  ASSERT_TRUE(waitFor([&] { return stats.stopReturned.load(); }, 5000));
  delete manager;
  EXPECT_TRUE(stats.finished.load()) << "the manager ended under its own dispatch";
  // The pools stay until the dispatch is done, whatever the outcome.
  EXPECT_TRUE(waitFor([&] { return stats.finished.load(); }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(fd);
}

TEST(EngineStop, AManagerStoppedAndStartedAgainServes) {
  EchoService svc;
  ASSERT_EQ(svc.start(), 0);
  svc.manager.stop();
  ASSERT_EQ(svc.start(), 0);
  int fd = connectTo(svc.manager.getPort());
  ASSERT_GE(fd, 0);
  char b[2];
  ASSERT_TRUE(sendAll(fd, "ok", 2));
  EXPECT_TRUE(recvAll(fd, b, 2, 3000));
  EXPECT_EQ(std::string(b, 2), "ok");
  close(fd);
}

// Answers the first read and ends its connection in the same dispatch: the
// answer's send, queued for the worker, is taken back by the close.
class AnswerContext : public Context_t {
 public:
  AnswerContext(Context_Manager_t* cm, int*) : Context_t(cm) {}
  char type() override { return 'a'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_ACCEPT)
      return m->IoResult == 0 && HandleRead(contextHandleId, 64) == 0 ? Pelum::CONTEXT_CONTINUE
                                                                       : Pelum::CONTEXT_QUIT_WITH_ERROR;
    if (m->type == M_READ && m->IoResult == 0 && m->NumberOfBytesTransferred > 0)
      HandleWrite(contextHandleId, m->data, m->NumberOfBytesTransferred);
    return Pelum::CONTEXT_QUIT_OK;
  }
};

struct AnswerService {
  AnswerService() : manager(&messages, &handles) {}
  Message_Pool_t messages;
  Handle_Pool_t handles;
  kovtest::SingleKindManager<AnswerContext, int> manager;
};

// Connects, sends and waits for the service to end the connection.
bool answeredAndEnded(int port) {
  const int fd = connectTo(port);
  if (fd < 0) return false;
  char b[16];
  bool ended = false;
  if (sendAll(fd, "0123456789abcdef", sizeof b)) {
    pollfd pf{fd, POLLIN, 0};
    ssize_t r = 1;
    while (r > 0 && poll(&pf, 1, 3000) > 0) r = recv(fd, b, sizeof b, 0);
    ended = r <= 0;
  }
  close(fd);
  return ended;
}

}  // namespace

// A manager and its pools go right after its last connections ended: no
// engine thread may read them afterwards (a send a dispatch had queued was
// looked up in the manager's message pool once the dispatch had let the
// stop go; the sanitizer build sees the read against the pool's end).
TEST(EngineStop, AManagerEndsRightAfterItsLastConnectionsEnded) {
  for (int round = 0; round < 3; ++round) {
    auto* svc = new AnswerService();
    ASSERT_EQ(svc->manager.start("127.0.0.1", -1, 'a', nullptr, nullptr, false), 0);
    std::atomic<int> ended{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
      clients.emplace_back([&, port = svc->manager.getPort()] { ended += answeredAndEnded(port) ? 1 : 0; });
    for (auto& t : clients) t.join();
    delete svc;
    ASSERT_EQ(ended.load(), 8) << "round " << round;
  }
  // The engine still serves a manager made after all of them.
  EchoService last;
  ASSERT_EQ(last.start(), 0);
  const int fd = connectTo(last.manager.getPort());
  ASSERT_GE(fd, 0);
  char b[2];
  ASSERT_TRUE(sendAll(fd, "ok", 2));
  EXPECT_TRUE(recvAll(fd, b, 2, 3000));
  close(fd);
}

// The answer an ending connection's close took back goes back to the pool:
// connection after connection reuses it rather than making a new message.
TEST(EngineStop, ASendTakenBackByItsConnectionsEndIsFreed) {
  AnswerService svc;
  ASSERT_EQ(svc.manager.start("127.0.0.1", -1, 'a', nullptr, nullptr, false), 0);
  const int port = svc.manager.getPort();
  auto serve = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(answeredAndEnded(port)) << "connection " << i;
  };
  // Each engine thread keeps the last few messages it freed (4 at most): the
  // first connections fill those handfuls, on a large machine some dozens.
  serve(200);
  const size_t made = svc.messages.size();
  serve(400);
  EXPECT_LE(svc.messages.size(), made + 10) << "made after 200 connections: " << made;
}
