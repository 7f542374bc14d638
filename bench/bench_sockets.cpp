// Loopback round trips through the socket classes against a plain blocking
// send/recv loop, and connect bursts through the pooled listener against a
// plain accept loop. The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/dbsocket.h"
#include "lib_base/sockconn.h"
#include "lib_base/sockserverpool.h"
#include "lib_base/threadlist.h"

namespace {

// Measures the project's socket classes and a plain socket version of the same work, one benchmark
// each, and compares the two when the process ends. Each benchmark times its own loop, leaving out
// set-up and tear-down, and Record stores the nanoseconds per iteration here under a name with its
// argument. The destructor of gRatios then looks the names up in pairs and prints the quotients.
// Both sides share SendAll and Burst, so that the client's work is alike.
std::map<std::string, double> gNsPerOp;

void Record(const std::string& name, benchmark::State& state, double totalNs) {
  // A benchmark function may be called several times while the iteration count is being settled;
  // each call overwrites the entry, so the last run counts.
  if (state.iterations() > 0) gNsPerOp[name] = totalNs / state.iterations();
}

struct Ratios {
  // Runs after main, during static destruction. gRatios must stay declared after gNsPerOp: statics
  // of one file are destroyed in reverse order, so the map is still alive here.
  ~Ratios() {
    auto ratio = [](const std::string& ours, const std::string& ref) {
      // A pair with a missing half, as after a filtered run, prints nothing. With 15000 ns against
      // 12000 ns the line shows 1.25, so above 1 the socket classes are slower.
      if (gNsPerOp.count(ours) && gNsPerOp.count(ref) && gNsPerOp[ref] > 0)
        printf("ratio %-28s %.2f (socket classes / plain)\n", ours.c_str(),
               gNsPerOp[ours] / gNsPerOp[ref]);
    };
    ratio("roundtrip/64", "plain_roundtrip/64");
    ratio("roundtrip/4096", "plain_roundtrip/4096");
    ratio("connect_burst/200", "plain_connect_burst/200");
  }
} gRatios;

bool RecvAll(int fd, char* p, size_t n) {
  while (n) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

bool RecvAll(tSocketBase* s, char* p, size_t n) {
  while (n) {
    const int r = s->Receive(p, n, 0, 0);
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

// send is any callable that takes a pointer and a length and returns the bytes it took. A short
// send is continued from where it stopped; zero or less gives up.
template <class Sock>
bool SendAll(Sock send, const char* p, size_t n) {
  while (n) {
    const int r = send(p, n);
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

// A plain listening socket on a free loopback port (backlog 5, as the listener's).
int PlainListener(sockaddr_in* a) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, (sockaddr*)a, sizeof *a);
  socklen_t alen = sizeof *a;
  getsockname(l, (sockaddr*)a, &alen);
  listen(l, 5);
  return l;
}

// A connected loopback pair of the project's sockets; the server end echoes.
void BM_RoundTrip(benchmark::State& state) {
  const size_t len = state.range(0);
  tDBSocket listener(AF_INET, "127.0.0.1", 0, SOCK_STREAM);
  listener.Bind();
  listener.Listen(5);
  tDBSocket client(AF_INET, "127.0.0.1", listener.GetPort(), SOCK_STREAM);
  client.Connect();
  // Client and server ends can be made on one thread because the kernel completes the connect from
  // the listen queue, before the accept.
  tSocketBase* server = listener.AcceptWT(5);
  int one = 1;
  client.SetSockOpt(IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
  server->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
  std::thread echo([&] {
    // Echoes only after a whole message has come, so one iteration is exactly one message there
    // and one back.
    std::vector<char> buf(len);
    while (RecvAll(server, buf.data(), len))
      if (!SendAll([&](const char* p, size_t n) { return server->Send((void*)p, n, 0); },
                   buf.data(), len))
        break;
  });
  std::vector<char> out(len, 'x'), in(len);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    SendAll([&](const char* p, size_t n) { return client.Send((void*)p, n, 0); }, out.data(), len);
    RecvAll(&client, in.data(), len);
  }
  Record("roundtrip/" + std::to_string(len), state,
         std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  // Ends the echo thread's receive, so that the join returns. server is deleted only after that,
  // as the thread uses it until then.
  client.ShutDown(SHUT_RDWR);
  echo.join();
  delete server;
}

void BM_PlainRoundTrip(benchmark::State& state) {
  const size_t len = state.range(0);
  sockaddr_in a{};
  const int l = PlainListener(&a);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, (sockaddr*)&a, sizeof a);
  int s = accept(l, nullptr, nullptr);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([&] {
    std::vector<char> buf(len);
    while (RecvAll(s, buf.data(), len))
      if (!SendAll([&](const char* p, size_t n) { return (int)send(s, p, n, MSG_NOSIGNAL); },
                   buf.data(), len))
        break;
  });
  std::vector<char> out(len, 'x'), in(len);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    SendAll([&](const char* p, size_t n) { return (int)send(c, p, n, MSG_NOSIGNAL); }, out.data(),
            len);
    RecvAll(c, in.data(), len);
  }
  Record("plain_roundtrip/" + std::to_string(len), state,
         std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  shutdown(c, SHUT_RDWR);
  echo.join();
  close(c);
  close(s);
  close(l);
}

// The thread-level operations the benchmark's objects have no use for.
template <class Base>
class tNoThreadOps : public Base {
 public:
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  const char* ComputerName() override { return ""; }
  const char* UserName() override { return ""; }
};

// The connection object of the burst: it ends at once (the peer sees the close).
class tQuickConn : public tNoThreadOps<tSockConn> {
 public:
  eThreadType Type() override { return eRmtSockThread; }
  msuint Execute() override { return 0; }
};

class tBurstServer : public tNoThreadOps<tPoolSockServer> {
 public:
  eThreadType Type() override { return eSockServer; }
  const char* clName() override { return "tBurstServer"; }
  // The connection object does no work of its own, so the burst measures accepting, handing over
  // and closing.
  tSockConn* CreateConnection(tSocketBase*) override { return new tQuickConn; }
};

// Connects `count` clients in a row; each waits until its connection was served.
void Burst(int port, int count) {
  for (int i = 0; i < count; ++i) {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(c, (sockaddr*)&a, sizeof a);
    char b;
    // No byte is ever sent to this client, so recv blocks until the server side closes. The
    // clients thus come strictly one after another.
    recv(c, &b, 1, 0);
    close(c);
  }
}

void BM_ConnectBurst(benchmark::State& state) {
  zixThreadList = new tThreadList;
  auto* server = new tBurstServer;
  server->SetPoolLimits(10, 100, 0, 180);  // the server's defaults
  velmorix::tString addr("127.0.0.1");
  server->ConnectToPort(0, addr);
  const int port = server->GetPort();
  server->Resume(eResumeWait);
  // The pause lies before t0, so the start of the server's threads is not counted.
  Sleep(700);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) Burst(port, state.range(0));
  Record("connect_burst/" + std::to_string(state.range(0)), state,
         std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  delete zixThreadList;
  zixThreadList = nullptr;
}

void BM_PlainConnectBurst(benchmark::State& state) {
  sockaddr_in a{};
  const int l = PlainListener(&a);
  std::atomic<bool> stop{false};
  // Accepts and closes on a single thread, the least work that releases a client waiting in Burst.
  std::thread acceptor([&] {
    while (!stop) {
      int s = accept(l, nullptr, nullptr);
      if (s >= 0) close(s);
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) Burst(ntohs(a.sin_port), state.range(0));
  Record("plain_connect_burst/" + std::to_string(state.range(0)), state,
         std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  stop = true;
  Burst(ntohs(a.sin_port), 1);
  acceptor.join();
  close(l);
}

}  // namespace

// The arguments become part of the recorded names. A changed value needs the same change in the
// names in Ratios, or its ratio is silently left out.
BENCHMARK(BM_RoundTrip)->Arg(64)->Arg(4096);
BENCHMARK(BM_PlainRoundTrip)->Arg(64)->Arg(4096);
BENCHMARK(BM_ConnectBurst)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainConnectBurst)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond);
