// The kov engine against a blocking thread-per-client loop (echo round trips
// of 1 KiB with 1 and 200 clients), and the cost of a log-client post on the
// calling thread. The engine takes a lane a processor (taskset narrows them);
// KOV_BENCH_WORKERS raises its least worker (and lane) count.
// The HTTP row (kov's server beside nginx, driven by wrk) is bench/bench_http.sh.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib_log/log_client.h"
#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/source/kov/linux/engine.h"

namespace {

constexpr size_t kMsg = 1024;
constexpr int kRoundTrips = 20;  // per client and iteration

// N blocking clients that each do kRoundTrips echo round trips per run().
class Clients {
 public:
  Clients(int port, int n) {
    for (int i = 0; i < n; ++i) {
      int fd = kov_test::connectTo(port);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fds_.push_back(fd);
    }
    for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { loop(fds_[size_t(i)]); });
  }
  ~Clients() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
      ++gen_;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    for (int fd : fds_) close(fd);
  }
  bool run() {
    std::unique_lock<std::mutex> g(m_);
    left_ = (int)threads_.size();
    ++gen_;
    cv_.notify_all();
    done_.wait(g, [&] { return left_ == 0; });
    return !failed_;
  }

 private:
  void loop(int fd) {
    std::string out(kMsg, 'k'), in(kMsg, '\0');
    unsigned seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return gen_ != seen; });
        seen = gen_;
        if (stop_) return;
      }
      bool ok = fd >= 0;
      for (int r = 0; r < kRoundTrips && ok; ++r)
        ok = kov_test::sendAll(fd, out.data(), out.size()) && kov_test::recvAll(fd, in.data(), in.size(), 10000);
      std::lock_guard<std::mutex> g(m_);
      if (!ok) failed_ = true;
      if (--left_ == 0) done_.notify_one();
    }
  }
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_, done_;
  unsigned gen_ = 0;
  int left_ = 0;
  bool stop_ = false, failed_ = false;
};

// The comparison: a blocking echo server with one thread per client.
class BlockingEcho {
 public:
  BlockingEcho() {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd_, 512);
    socklen_t l = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    std::thread([this] {
      for (;;) {
        int c = accept(lfd_, nullptr, nullptr);
        if (c < 0) return;
        std::thread([c] {
          char b[16384];
          for (;;) {
            ssize_t n = recv(c, b, sizeof b, 0);
            if (n <= 0 || !kov_test::sendAll(c, b, size_t(n))) break;
          }
          close(c);
        }).detach();
      }
    }).detach();
  }
  int port = 0;

 private:
  int lfd_ = -1;
};

kov_test::EchoService& engine() {
  static auto* svc = [] {
    if (const char* w = getenv("KOV_BENCH_WORKERS")) pelum_num_def_threads_pool = pelum_num_min_threads_pool = pelum_num_max_threads_pool = atoi(w);
    auto* s = new kov_test::EchoService();
    s->start();
    return s;
  }();
  return *svc;
}

BlockingEcho& blocking() {
  static auto* b = new BlockingEcho();
  return *b;
}

// Round trips of every run of the process, the benchmark's own sizing runs
// among them: printed at exit with KOV_BENCH_ROUND_TRIPS set, so that a count
// of the whole process (bench/kov_instructions.sh) divides by all it served.
struct RoundTripTotal {
  ~RoundTripTotal() {
    if (getenv("KOV_BENCH_ROUND_TRIPS")) fprintf(stderr, "round trips: %lld\n", (long long)n.load());
  }
  std::atomic<int64_t> n{0};
} roundTripTotal;

void runEcho(benchmark::State& state, int port) {
  const int n = int(state.range(0));
  Clients clients(port, n);
  for (auto _ : state)
    if (!clients.run()) state.SkipWithError("echo failed");
  roundTripTotal.n += state.iterations() * n * kRoundTrips;
  state.SetItemsProcessed(state.iterations() * n * kRoundTrips);
  state.SetBytesProcessed(state.iterations() * n * kRoundTrips * int64_t(kMsg) * 2);
}

void BM_EngineEcho(benchmark::State& state) {
  kov::log::stop_log();  // no library-log lines in the measured loop
  runEcho(state, engine().manager.getPort());
}
void BM_ThreadPerClientEcho(benchmark::State& state) { runEcho(state, blocking().port); }

BENCHMARK(BM_EngineEcho)->Arg(1)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadPerClientEcho)->Arg(1)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// A log server that reads and drops everything.
int discardServer() {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(lfd, 8);
  socklen_t l = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &l);
  std::thread([lfd] {
    for (;;) {
      int c = accept(lfd, nullptr, nullptr);
      if (c < 0) return;
      std::thread([c] {
        char b[65536];
        while (recv(c, b, sizeof b, 0) > 0) {
        }
        close(c);
      }).detach();
    }
  }).detach();
  return ntohs(a.sin_port);
}

void BM_LogClientPost(benchmark::State& state) {
  static int port = discardServer();
  auto* mng = new CtxLogClientMng("127.0.0.1", (unsigned short)port, "", 0, 209715200UL, 0, "", "");
  mng->autoStart();
  for (int i = 0; i < 100 && !mng->isConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string record = "180 <134>611 2026-12-16T23:00:00.000000+00:00 host(127.0.0.1)(7890) VELMORIX - - - "
                             "[INFO] a console line of about the usual length for the log server benchmark";
  for (auto _ : state) mng->postMsgLog(record.data(), (unsigned long)record.size());
  state.SetItemsProcessed(state.iterations());
  mng->stop();
  delete mng;
}
BENCHMARK(BM_LogClientPost);

}  // namespace
