// Stopping a manager while engine threads are completing its events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libraries/kov/tests/engine_support.h"

using namespace kov_test;

namespace {

struct SlowStats {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> stopReturned{false};
};

// Holds its first read for a while, or stops its own manager from it.
class SlowContext : public Context_t {
 public:
  SlowContext(Context_Manager_t* cm, SlowStats* s, bool stopInside) : Context_t(cm), stats(s), stopInside(stopInside) {}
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
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    stats->finished = true;
    return Pelum::CONTEXT_QUIT_OK;
  }
  SlowStats* stats;
  bool stopInside;
};

class SlowManager : public Context_Manager_t {
 public:
  SlowManager(Message_Pool_t* mp, Handle_Pool_t* hp, bool stopInside)
      : Context_Manager_t(mp, hp), stopInside(stopInside) {}
  ~SlowManager() override {
    stop();
    delete m_Context_Pool;
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new SlowContext(this, &stats, stopInside); }
  SlowStats stats;
  bool stopInside;
};

struct SlowService {
  explicit SlowService(bool stopInside) : manager(&messages, &handles, stopInside) {}
  Message_Pool_t messages;
  Handle_Pool_t handles;
  SlowManager manager;
};

template <class F>
bool waitFor(F f, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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

}  // namespace
