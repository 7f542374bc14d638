// The engine against real loopback peers: echo, receive time-outs, connect
// failures and address families.
#include <gtest/gtest.h>
#include <netdb.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/linux/socket.h"
#include "libraries/kov/source/kov/os.h"
#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/tests/kov_test_support.h"

using namespace kov_test;

namespace {

TEST(EngineEcho, TwoHundredClientsGetTheirBytesBack) {
  EchoService svc;
  ASSERT_EQ(svc.start(), 0);
  const int port = svc.manager.getPort();
  ASSERT_GT(port, 0);
  constexpr int kClients = 200;
  constexpr size_t kBytes = 100 * 1024;
  std::vector<int> ok(kClients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      std::string out(kBytes, '\0');
      std::mt19937 rng(c);
      for (char& ch : out) ch = char(rng());
      int fd = connectTo(port);
      if (fd < 0) return;
      std::string in(kBytes, '\0');
      std::thread writer([&] { sendAll(fd, out.data(), out.size()); });
      const bool got = recvAll(fd, in.data(), in.size(), 30000);
      writer.join();
      ok[c] = got && in == out;
      close(fd);
    });
  for (auto& t : threads) t.join();
  int good = 0;
  for (int v : ok) good += v;
  EXPECT_EQ(good, kClients);
  EXPECT_EQ(svc.manager.stats.accepted.load(), kClients);
  EXPECT_EQ(svc.manager.stats.acceptErrors.load(), 0);
}

// Answers each read in three writes: two asked for by the read's dispatch,
// the third by the first write's completion; then, from the last write's
// completion, the next read. Counts dispatches that overlap on one context.
class PiecesContext : public Context_t {
 public:
  PiecesContext(Context_Manager_t* cm, std::atomic<int>* o, std::atomic<int>* w) : Context_t(cm), overlaps(o), writes(w) {}
  char type() override { return 'p'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (inside.fetch_add(1) != 0) (*overlaps)++;
    const bool ok = run(m);
    inside.fetch_sub(1);
    return ok ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_OK;
  }
  bool run(Message_t* m) {
    switch (m->type) {
      case M_SOCKET_ACCEPT: return m->IoResult == 0 && HandleRead(contextHandleId, DEFAULT_BUFFER_SIZE) == 0;
      case M_READ: {
        if (m->IoResult != 0 || m->NumberOfBytesTransferred == 0) return false;
        const std::string got(m->data, m->NumberOfBytesTransferred);
        pieces = {"<", got, ">"};
        done = 0;
        return HandleWrite(contextHandleId, pieces[0].data(), pieces[0].size()) == 0 &&
               HandleWrite(contextHandleId, pieces[1].data(), pieces[1].size()) == 0;
      }
      case M_WRITE:
        if (m->IoResult != 0) return false;
        (*writes)++;
        if (++done == 1) return HandleWrite(contextHandleId, pieces[2].data(), pieces[2].size()) == 0;
        return done < 3 || HandleRead(contextHandleId, DEFAULT_BUFFER_SIZE) == 0;
      default: return false;
    }
  }
  std::atomic<int>* overlaps;
  std::atomic<int>* writes;
  std::atomic<int> inside{0};
  std::vector<std::string> pieces;
  int done = 0;
};

class PiecesManager : public Context_Manager_t {
 public:
  PiecesManager(Message_Pool_t* mp, Handle_Pool_t* hp) : Context_Manager_t(mp, hp) {}
  ~PiecesManager() override {
    stop();
    delete m_Context_Pool;
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new PiecesContext(this, &overlaps, &writes); }
  std::atomic<int> overlaps{0}, writes{0};
};

// The writes a dispatch asks for and those its writes' completions ask for
// go out in the order asked, each completed once on its context, with no
// other dispatch of that context between them; the read asked for last
// still gets the next request, and no message stays held.
TEST(EngineEcho, WritesAskedForByADispatchAndByTheirCompletionsGoOutInOrder) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  PiecesManager manager(&messages, &handles);
  ASSERT_EQ(manager.start("127.0.0.1", -1, 'p', nullptr, nullptr, false), 0);
  constexpr int kClients = 8, kRequests = 40;
  std::vector<int> ok(kClients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      const int fd = connectTo(manager.getPort());
      if (fd < 0) return;
      int good = 0;
      for (int r = 0; r < kRequests; ++r) {
        const std::string req = std::to_string(c) + ":" + std::to_string(r);
        const std::string want = "<" + req + ">";
        std::string in(want.size(), '\0');
        if (!sendAll(fd, req.data(), req.size()) || !recvAll(fd, in.data(), in.size(), 10000)) break;
        good += in == want;
      }
      ok[size_t(c)] = good;
      close(fd);
    });
  for (auto& t : threads) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(ok[size_t(c)], kRequests) << "client " << c;
  EXPECT_EQ(manager.writes.load(), 3 * kClients * kRequests);
  EXPECT_EQ(manager.overlaps.load(), 0);
  // Every write left its handle's lists and was freed; the connections'
  // ends freed their last reads.
  EXPECT_TRUE(waitFor([&] { return messagesHeld(messages) == 0; }, 10000)) << messagesHeld(messages);
}

// Connections ended from another thread while their round trips run: a
// context goes on with the handle it met last only while that handle still
// carries the context's handle id, so a handle ended and handed to a newer
// connection never receives an older connection's bytes.
TEST(EngineEcho, ConnectionsEndedFromAnotherThreadNeverGetAnotherConnectionsBytes) {
  EchoService svc;
  ASSERT_EQ(svc.start(), 0);
  const int port = svc.manager.getPort();
  constexpr int kClients = 8;
  constexpr size_t kBytes = 512;
  std::atomic<bool> stop{false};
  std::atomic<int> foreign{0}, rounds{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      const std::string out(kBytes, char('a' + c));
      std::string in(kBytes, '\0');
      while (!stop) {
        int fd = connectTo(port);
        if (fd < 0) continue;
        while (!stop && sendAll(fd, out.data(), out.size()) && recvAll(fd, in.data(), in.size(), 5000)) {
          if (in != out) foreign++;
          rounds++;
        }
        close(fd);
      }
    });
  const int ended = endIdleConnectionsFor(svc.manager, 3000, 2);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(foreign.load(), 0);
  EXPECT_GT(ended, 50);
  EXPECT_GT(rounds.load(), 1000);
}

// A read posted on a connection that another thread ends goes back to the
// pool once, whichever of the close, its bytes' edge (taken out of epoll by
// a worker of the lane meanwhile) or its receive time-out comes first: it
// was held, posted and without a handle, until the pool ended, one message
// for every connection ended that way.
TEST(EngineEcho, ReadsPostedOnConnectionsEndedFromAnotherThreadAreFreed) {
  for (const int timeout : {0, 1}) {
    SCOPED_TRACE(timeout ? "with a receive time-out" : "without a receive time-out");
    EchoService svc(timeout);
    ASSERT_EQ(svc.start(), 0);
    const int port = svc.manager.getPort();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < 8; ++c)
      threads.emplace_back([&, c] {
        char b[64];
        memset(b, 'a' + c, sizeof b);
        while (!stop) {
          const int fd = connectTo(port);
          if (fd < 0) continue;
          while (!stop && sendAll(fd, b, sizeof b) && recvAll(fd, b, sizeof b, 3000)) {
          }
          close(fd);
        }
      });
    const int ended = endIdleConnectionsFor(svc.manager, 1500, 1);
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_GT(ended, 50);
    // The clients have gone: every connection left ends at its peer's close.
    int held = messagesHeld(svc.messages);
    for (int i = 0; i < 300 && held != 0; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      held = messagesHeld(svc.messages);
    EXPECT_EQ(held, 0) << "after " << ended << " connections ended from another thread";
  }
}

// The pool is made on the thread that starts the service, with its affinity:
// pinned, the first processor of all.
void startOnOneProcessorOrAll(EchoService& svc, const cpu_set_t& all, bool pinned) {
  std::thread starter([&] {
    if (pinned) {
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &one);
          break;
        }
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
      EXPECT_EQ(kovMachineLanes(), 1);
    }
    ASSERT_EQ(svc.start(), 0);
  });
  starter.join();
}

// A lane and a worker for each processor the process may use, never fewer
// than the process-wide values; a process held to one processor keeps those.
TEST(EngineEcho, APoolHasALaneForEachProcessorItMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int processors = std::min(CPU_COUNT(&all), kKovMaxLanes);
  EXPECT_EQ(kovMachineLanes(), processors);
  struct tCase {
    bool pinned;
    int lanes;
  };
  // Alive together: a pool is found again by its manager's address.
  std::vector<std::unique_ptr<EchoService>> services;
  for (const tCase c : {tCase{false, std::max(pelum_num_def_threads_pool, processors)},
                        tCase{true, pelum_num_def_threads_pool}}) {
    EchoService& svc = *services.emplace_back(std::make_unique<EchoService>());
    startOnOneProcessorOrAll(svc, all, c.pinned);
    ThreadPoolInt* pool = kovFindPool(static_cast<Context_Manager_t*>(&svc.manager));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->nLanes.load(), c.lanes) << (c.pinned ? "pinned" : "free");
    // Workers count as busy until they first wait: on a loaded machine the
    // start of the listener and its acceptors may already have added some.
    EXPECT_GE(pool->numThr, c.lanes);
    EXPECT_LE(pool->numThr, pool->numThrMax);
    EXPECT_EQ(pool->numThrMin, c.lanes);
    EXPECT_EQ(pool->numThrMax, c.lanes + pelum_num_max_threads_pool - pelum_num_def_threads_pool);
    // Every lane serves: as many clients as lanes, each echoed.
    const int port = svc.manager.getPort();
    int served = 0;
    for (int i = 0; i < c.lanes; ++i) {
      const int fd = connectTo(port);
      char b[4];
      if (fd >= 0 && sendAll(fd, "lane", 4) && recvAll(fd, b, 4, 10000) && memcmp(b, "lane", 4) == 0) ++served;
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(served, c.lanes);
  }
}

// Many connections get more lanes: one for each kKovIosPerLane registrations
// beyond what the lanes carry, up to four a processor, each new connection on
// the lane with the fewest; every lane serves, and an ended connection is
// counted off its lane.
TEST(EngineEcho, APoolAddsLanesAsItsConnectionsGrowUpToFourAProcessor) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int processors = std::min(CPU_COUNT(&all), kKovMaxLanes);
  const int first = std::max(pelum_num_def_threads_pool, processors);
  struct tCase {
    bool pinned;
    int most;
  };
  // A pool is found again by its manager's address, so these two are made
  // where no other test's managers were.
  auto services = std::make_unique<EchoService[]>(2);
  int made = 0;
  for (const tCase c : {tCase{false, std::max(first, std::min(kKovMaxLanes, kKovLanesPerProcessor * processors))},
                        tCase{true, std::max(pelum_num_def_threads_pool, kKovLanesPerProcessor)}}) {
    SCOPED_TRACE(c.pinned ? "pinned" : "free");
    EchoService& svc = services[made++];
    startOnOneProcessorOrAll(svc, all, c.pinned);
    ThreadPoolInt* pool = kovFindPool(static_cast<Context_Manager_t*>(&svc.manager));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->maxLanes, c.most);
    auto carried = [&] {
      int sum = 0;
      for (int l = 0; l < pool->nLanes.load(); ++l) sum += kovLaneRegistrations(pool, l);
      return sum;
    };
    const int before = carried();
    const int clients = kKovIosPerLane * c.most + kKovIosPerLane;
    std::vector<int> fds;
    int served = 0;
    for (int i = 0; i < clients; ++i) {
      const int fd = connectTo(svc.manager.getPort());
      char b[4];
      if (fd >= 0 && sendAll(fd, "lane", 4) && recvAll(fd, b, 4, 10000) && memcmp(b, "lane", 4) == 0) ++served;
      fds.push_back(fd);
    }
    EXPECT_EQ(served, clients);
    ASSERT_EQ(pool->nLanes.load(), c.most);
    int least = clients, most = 0;
    for (int l = 0; l < c.most; ++l) {
      least = std::min(least, kovLaneRegistrations(pool, l));
      most = std::max(most, kovLaneRegistrations(pool, l));
    }
    EXPECT_GE(least, 1);
    EXPECT_LE(most - least, kKovIosPerLane + 1);
    for (int fd : fds)
      if (fd >= 0) close(fd);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (carried() > before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(carried(), before);
    EXPECT_EQ(pool->nLanes.load(), c.most);
  }
}

TEST(EngineEcho, IdleClientsAreClosedByTheReceiveTimeoutActiveOnesAreNot) {
  EchoService svc(1);
  ASSERT_EQ(svc.start(), 0);
  const int port = svc.manager.getPort();
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connectTo(port));
  int active = connectTo(port);
  ASSERT_GE(active, 0);
  // Reads that complete in time reach the context with their data.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  int echoes = 0;
  while (std::chrono::steady_clock::now() < until) {
    char b[4];
    ASSERT_TRUE(sendAll(active, "ping", 4));
    ASSERT_TRUE(recvAll(active, b, 4, 2000));
    EXPECT_EQ(std::string(b, 4), "ping");
    ++echoes;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_GE(echoes, 5);
  for (int fd : idle) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(waitForClose(fd, 3000)) << "idle client still open";
    close(fd);
  }
  EXPECT_GE(svc.manager.stats.timeouts.load(), 5);
  close(active);
}

// A read that fills its buffer leaves the socket noted as readable, so the
// next read is tried at once and finds nothing: that read, waiting again,
// still ends an idle client at its time-out.
TEST(EngineEcho, AReadTriedAtOnceThatFindsNothingKeepsItsReceiveTimeout) {
  EchoService svc(1);
  ASSERT_EQ(svc.start(), 0);
  const int fd = connectTo(svc.manager.getPort());
  ASSERT_GE(fd, 0);
  const std::string full(DEFAULT_BUFFER_SIZE, 'x');
  ASSERT_TRUE(sendAll(fd, full.data(), full.size()));
  std::string back(full.size(), '\0');
  ASSERT_TRUE(recvAll(fd, &back[0], back.size(), 3000));
  EXPECT_EQ(back, full);
  EXPECT_TRUE(waitForClose(fd, 4000)) << "the idle client was never timed out";
  EXPECT_EQ(svc.manager.stats.timeouts.load(), 1);
  close(fd);
}

namespace {
// A registration on the pool of key, one of its own: no manager behind it
// and no socket registered.
PTP_IO registrationOn(void* key) {
  return CreateThreadpoolIo(-1, nullptr, key, glbThreadPoolEnv()->threadPoolCallBackEnviron);
}
// The first one makes the pool with a lane a processor, so that it may grow
// on any machine.
PTP_IO firstRegistrationOn(void* key) {
  const int def = pelum_num_def_threads_pool, least = pelum_num_min_threads_pool;
  pelum_num_def_threads_pool = pelum_num_min_threads_pool = 1;
  PTP_IO r = registrationOn(key);
  pelum_num_def_threads_pool = def;
  pelum_num_min_threads_pool = least;
  return r;
}

}  // namespace

// Holds its first read past the receive time-out before it echoes it.
class SlowFirstContext : public EchoContext {
 public:
  using EchoContext::EchoContext;
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_READ && m->IoResult == 0 && m->NumberOfBytesTransferred > 0 && !held) {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    return EchoContext::execMessage(m);
  }
  bool held = false;
};

class SlowFirstManager : public EchoManager {
 public:
  using EchoManager::EchoManager;
  Context_t* allocNewContext(char) override { return new SlowFirstContext(this, &stats, recvTimeout); }
};

// A read's time-out counts from that read: a context that took longer than
// the time-out over the last one does not find its next read timed out at
// once by the timer of the last.
TEST(EngineEcho, AReadPostedLateIsNotTimedOutByTheLastReadsTimer) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  SlowFirstManager manager(&messages, &handles, 1);
  ASSERT_EQ(manager.start("127.0.0.1", -1, 'e', nullptr, nullptr, false), 0);
  const int fd = connectTo(manager.getPort());
  ASSERT_GE(fd, 0);
  char b[4];
  ASSERT_TRUE(sendAll(fd, "slow", 4));
  ASSERT_TRUE(recvAll(fd, b, 4, 4000));
  ASSERT_TRUE(sendAll(fd, "next", 4));
  EXPECT_TRUE(recvAll(fd, b, 4, 2000) && memcmp(b, "next", 4) == 0) << "the next read was timed out at once";
  EXPECT_EQ(manager.stats.timeouts.load(), 0);
  close(fd);
}

// A lane that cannot be made leaves the pool as it was: what it made is
// closed (nothing of the process's), the least and most workers are as
// before and the registration goes on a lane there; once the limit is gone,
// the next registration adds the lane. Root is not held to the process
// limit, so that case runs as another user for the window.
TEST(EngineEcho, ALaneThatCannotBeMadeLeavesThePoolAsItWas) {
  struct Case {
    const char* what;
    __rlimit_resource_t resource;
    rlim_t low;
    bool asAnotherUser;
  } cases[] = {
      {"no descriptor left for its instances", RLIMIT_NOFILE, 3, false},
      {"its worker cannot be started", RLIMIT_NPROC, 1, true},
  };
  static char keys[2];  // a pool of its own for each case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* key = &keys[&c - cases];
    std::vector<PTP_IO> ios{firstRegistrationOn(key)};
    ASSERT_NE(ios[0], nullptr);
    ThreadPoolInt* pool = ios[0]->pTPI;
    const int first = pool->nLanes.load();
    ASSERT_GT(pool->maxLanes, first);
    const int fewest = pool->numThrMin, most = pool->numThrMax;
    const int workers = pool->numThr;
    const unsigned lastWorker = pool->lastThrId;
    const bool stdinOpen = fcntl(0, F_GETFD) != -1;
    // The log file is opened now: its first line, the failed lane's error,
    // would otherwise open it with no descriptor left (the sanitizers' checks
    // of that call need one as well).
    KOV_LOG(LEVEL_NORMAL, 'N', "TST") << "a lane that cannot be made: " << c.what << ", " << first << " lanes";
    const std::vector<std::string> fds = kovtest::heldDescriptors();
    uid_t ruid, euid, suid;
    ASSERT_EQ(getresuid(&ruid, &euid, &suid), 0);
    rlimit was{};
    ASSERT_EQ(getrlimit(c.resource, &was), 0);
    rlimit low = was;
    low.rlim_cur = c.low;
    ASSERT_EQ(setrlimit(c.resource, &low), 0);
    // The saved id stays root, so that the test takes its own back.
    const bool other = c.asAnotherUser && ruid == 0;
    const bool ready = !other || setresuid(65534, 65534, 0) == 0;
    if (ready)
      for (int i = 0; i < kKovIosPerLane * first + kKovIosPerLane; ++i) ios.push_back(registrationOn(key));
    if (other && ready) {
      ASSERT_EQ(setresuid(ruid, euid, suid), 0);
    }
    ASSERT_EQ(setrlimit(c.resource, &was), 0);
    if (!ready) {
      for (PTP_IO p : ios) CloseThreadpoolIo(p);
      GTEST_SKIP() << "no other user to run as";
    }
    EXPECT_EQ(pool->nLanes.load(), first);
    EXPECT_EQ(pool->numThrMin, fewest);
    EXPECT_EQ(pool->numThrMax, most);
    EXPECT_EQ((int)pool->numThr, workers);
    EXPECT_EQ((unsigned)pool->lastThrId, lastWorker) << "a worker number was used up by one never started";
    EXPECT_EQ(pool->listThreads.size(), (unsigned)workers) << "a worker never started stayed in the pool's table";
    EXPECT_EQ(kovtest::heldDescriptors(), fds) << "a lane left what it made open, or closed what it never made";
    if (stdinOpen) {
      EXPECT_NE(fcntl(0, F_GETFD), -1) << "a failed lane closed a descriptor it never made";
    }
    int carried = 0;
    for (int l = 0; l < first; ++l) carried += kovLaneRegistrations(pool, l);
    EXPECT_EQ(carried, (int)ios.size());
    for (PTP_IO p : ios) {
      ASSERT_NE(p, nullptr);
      EXPECT_LT(p->lane, first);
    }
    ios.push_back(registrationOn(key));
    ASSERT_NE(ios.back(), nullptr);
    EXPECT_EQ(pool->nLanes.load(), first + 1);
    EXPECT_EQ(ios.back()->lane, first);
    EXPECT_EQ(pool->numThrMin, fewest + 1);
    for (PTP_IO p : ios) CloseThreadpoolIo(p);
    carried = 0;
    for (int l = 0; l < pool->nLanes.load(); ++l) carried += kovLaneRegistrations(pool, l);
    EXPECT_EQ(carried, 0);
  }
}

// Takes its receive time-out from its manager at the accept.
class TimeoutNowContext : public EchoContext {
 public:
  TimeoutNowContext(Context_Manager_t* cm, EchoStats* s, const std::atomic<int>* now)
      : EchoContext(cm, s, 0), now(now) {}
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_ACCEPT) recvTimeout = now->load();
    return EchoContext::execMessage(m);
  }
  const std::atomic<int>* now;
};

class TimeoutNowManager : public EchoManager {
 public:
  using EchoManager::EchoManager;
  Context_t* allocNewContext(char) override { return new TimeoutNowContext(this, &stats, &timeoutNow); }
  std::atomic<int> timeoutNow{1};
};

// A handle that a later connection uses again starts with no receive
// time-out: the earlier connection's does not end the later one.
TEST(EngineEcho, AHandleUsedAgainKeepsNoEarlierConnectionsReceiveTimeout) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  TimeoutNowManager manager(&messages, &handles);
  ASSERT_EQ(manager.start("127.0.0.1", -1, 'e', nullptr, nullptr, false), 0);
  const int port = manager.getPort();
  constexpr int kClients = 10;
  std::vector<int> first;
  for (int i = 0; i < kClients; ++i) first.push_back(connectTo(port));
  for (int fd : first) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(waitForClose(fd, 5000)) << "a client with a time-out still open";
    close(fd);
  }
  ASSERT_TRUE(kovtest::eventually([&] { return manager.stats.timeouts.load() >= kClients; }, std::chrono::seconds(5)));
  manager.timeoutNow = 0;
  std::vector<int> later;
  for (int i = 0; i < kClients; ++i) later.push_back(connectTo(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  int served = 0;
  for (int fd : later) {
    char b[4];
    if (fd >= 0 && sendAll(fd, "late", 4) && recvAll(fd, b, 4, 3000) && memcmp(b, "late", 4) == 0) ++served;
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(served, kClients);
  EXPECT_EQ(manager.stats.timeouts.load(), kClients);
}

// A read starting with "hold" keeps its dispatch until the test lets go.
struct HoldGate {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
};

class HoldingContext : public EchoContext {
 public:
  HoldingContext(Context_Manager_t* cm, EchoStats* s, HoldGate* g) : EchoContext(cm, s, 0), gate(g) {}
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_READ && m->IoResult == 0 && m->NumberOfBytesTransferred >= 4 && memcmp(m->data, "hold", 4) == 0) {
      std::unique_lock<std::mutex> g(gate->m);
      gate->held = true;
      gate->cv.notify_all();
      gate->cv.wait_for(g, std::chrono::seconds(60), [&] { return gate->released; });
    }
    return EchoContext::execMessage(m);
  }
  HoldGate* gate;
};

class HoldingManager : public EchoManager {
 public:
  HoldingManager(Message_Pool_t* mp, Handle_Pool_t* hp, HoldGate* g) : EchoManager(mp, hp), gate(g) {}
  Context_t* allocNewContext(char) override { return new HoldingContext(this, &stats, gate); }
  HoldGate* gate;
};

// Each connection is served by the worker of its own epoll instances; a
// dispatch that does not return must still leave the connections that share
// its worker served (and new ones accepted).
TEST(EngineEcho, ADispatchThatBlocksLeavesTheOtherConnectionsServed) {
  HoldGate gate;
  Message_Pool_t messages;
  Handle_Pool_t handles;
  HoldingManager manager(&messages, &handles, &gate);
  ASSERT_EQ(manager.start("127.0.0.1", -1, 'e', nullptr, nullptr, false), 0);
  const int port = manager.getPort();
  std::vector<int> fds;
  // Holders on consecutive connections, and then more connections than
  // there are workers: some share a worker with a held dispatch.
  for (int i = 0; i < 3; ++i) {
    const int h = connectTo(port);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(sendAll(h, "hold", 4));
    fds.push_back(h);
    std::unique_lock<std::mutex> g(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(g, std::chrono::seconds(10), [&] { return gate.held; }));
    gate.held = false;
  }
  int served = 0;
  const int others = 2 * std::max(pelum_num_def_threads_pool, kovMachineLanes()) + 1;
  for (int i = 0; i < others; ++i) {
    const int fd = connectTo(port);
    char b[4];
    if (fd >= 0 && sendAll(fd, "ping", 4) && recvAll(fd, b, 4, 10000) && memcmp(b, "ping", 4) == 0) ++served;
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(served, others);
  {
    std::lock_guard<std::mutex> g(gate.m);
    gate.released = true;
  }
  gate.cv.notify_all();
  for (int h : fds) {
    char b[4];
    EXPECT_TRUE(recvAll(h, b, 4, 10000));
    close(h);
  }
}

// A client context: connects out and echoes one text through the peer.
struct ClientStats {
  std::atomic<int> connectResult{-12345};
  std::atomic<int> reply{0};
  std::string got;
};

class ClientContext : public Context_t {
 public:
  ClientContext(Context_Manager_t* cm, ClientStats* s) : Context_t(cm), stats(s) {}
  char type() override { return 'c'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_CONNECT) {
      stats->connectResult = m->IoResult;
      if (m->IoResult != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
      if (HandleWrite(contextHandleId, "hello", 5) != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
      return HandleRead(contextHandleId, 64) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
    if (m->type == M_READ) {
      stats->got.assign(m->data, m->NumberOfBytesTransferred);
      stats->reply = 1;
      return Pelum::CONTEXT_QUIT_OK;
    }
    return Pelum::CONTEXT_CONTINUE;
  }
  ClientStats* stats;
};

class ClientManager : public Context_Manager_t {
 public:
  ClientManager(Message_Pool_t* mp, Handle_Pool_t* hp) : Context_Manager_t(mp, hp) {}
  ~ClientManager() override {
    stop();
    delete m_Context_Pool;
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new ClientContext(this, &stats); }
  ClientStats stats;
};

struct ClientService {
  ClientService() : manager(&messages, &handles) { manager.start(); }
  // The connect's result as posted; the completion arrives in stats.
  int connect(const std::string& host, int port) {
    host_ = host;
    Context_t* ctx = manager.newContext(nullptr, 'c');
    if (!ctx) return -999;
    unsigned long h = ctx->SocketHandleCreate(nullptr, H_IS_SOCKET);
    if (!h) return -998;
    return ctx->SocketHandleConnect(h, host_.c_str(), (unsigned long)port, false);
  }
  template <class F>
  static bool waitFor(F f, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string host_;
  Message_Pool_t messages;
  Handle_Pool_t handles;
  ClientManager manager;
};

int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(EngineConnect, EchoThroughAnEngineClient) {
  EchoService svc;
  ASSERT_EQ(svc.start(), 0);
  ClientService cli;
  ASSERT_EQ(cli.connect("127.0.0.1", svc.manager.getPort()), 0);
  ASSERT_TRUE(ClientService::waitFor([&] { return cli.manager.stats.reply.load() == 1; }, 5000));
  EXPECT_EQ(cli.manager.stats.connectResult.load(), 0);
  EXPECT_EQ(cli.manager.stats.got, "hello");
}

TEST(EngineConnect, RefusedConnectCompletesWithTheError) {
  ClientService cli;
  ASSERT_EQ(cli.connect("127.0.0.1", unusedPort()), 0);  // posted; the refusal arrives later
  ASSERT_TRUE(ClientService::waitFor([&] { return cli.manager.stats.connectResult.load() != -12345; }, 5000));
  EXPECT_EQ(cli.manager.stats.connectResult.load(), ECONNREFUSED);
  // The refused context was closed and its handle given back.
  int total, free, idle, running, stale, closing;
  ASSERT_TRUE(ClientService::waitFor(
      [&] {
        cli.manager.nContexts(&total, &free, &idle, &running, &stale, &closing);
        return free == total;
      },
      2000));
}

TEST(EngineConnect, UnknownHostIsAResolverResult) {
  ClientService cli;
  const int r = cli.connect("no-such-host.invalid", 80);
  // 200000 minus the resolver's (negative) code: "name unknown" or, without
  // a name service here, "try again".
  EXPECT_TRUE(r == 200000 - EAI_NONAME || r == 200000 - EAI_AGAIN || r == 200000 - EAI_FAIL) << r;
  char text[256];
  OS_GetLastErrorMessage((unsigned long)r, text, sizeof text);
  EXPECT_STRNE(text, "");
}

TEST(EngineFamilies, IPv6ListenerServesIPv4AndIPv6Clients) {
  ASSERT_TRUE(SocketSetFamilyServer(AF_INET6));
  // The family is process-wide: later tests in this process listen on IPv4.
  struct RestoreFamily {
    ~RestoreFamily() { SocketSetFamilyServer(AF_INET); }
  } restore;
  EchoService svc;
  ASSERT_EQ(svc.manager.start(nullptr, -1, 'e', nullptr, nullptr, false), 0);
  const int port = svc.manager.getPort();
  int v4 = connectTo(port);
  ASSERT_GE(v4, 0);
  char b[3];
  ASSERT_TRUE(sendAll(v4, "v4!", 3));
  ASSERT_TRUE(recvAll(v4, b, 3, 3000));
  EXPECT_EQ(std::string(b, 3), "v4!");
  close(v4);
  int v6 = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(uint16_t(port));
  a.sin6_addr = in6addr_loopback;
  if (connect(v6, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(sendAll(v6, "v6!", 3));
  ASSERT_TRUE(recvAll(v6, b, 3, 3000));
  EXPECT_EQ(std::string(b, 3), "v6!");
  close(v6);
}

TEST(EngineFamilies, FamilySettingsAndBindAddresses) {
  EXPECT_FALSE(SocketSetFamilyServer(AF_UNSPEC));  // a listener needs one definite family
  EXPECT_EQ(IPV_familyServer, AF_INET);
  EXPECT_TRUE(SocketSetFamilyClient(AF_UNSPEC));
  EXPECT_EQ(IPV_familyClient, AF_UNSPEC);
  EXPECT_TRUE(SocketSetFamilyClient(AF_INET));
  sockaddr_in6 addr;
  unsigned int len = 0;
  int result = 0;
  struct {
    const char* ip;
    bool ok;
  } cases[] = {{"127.0.0.1", true}, {"", true}, {nullptr, true}, {"255.255.255.255", false}, {"not-an-ip", false}};
  for (auto& c : cases) EXPECT_EQ(SocketFamilyBind(&addr, len, c.ip, 80, result), c.ok) << (c.ip ? c.ip : "null");
  EXPECT_EQ(len, 16u);
  // A port of 0 is no address.
  char host[64] = "x", port[16] = "y";
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  EXPECT_EQ(Context_t::getHostAddress(reinterpret_cast<sockaddr*>(&zero), host, sizeof host, port, sizeof port), -1);
  EXPECT_STREQ(host, "");
  EXPECT_STREQ(port, "");
}

}  // namespace
