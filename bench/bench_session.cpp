// Requests per second of the request server for a trivial request (240, the
// build text) over 1 and 16 connections, against a plain loopback echo of
// the same frame timed in the same run (counter "ratio": session time / echo
// time, target at most 1.3), and the same request with 10 and with 500 idle
// sessions connected (the cost per request must not grow with them).
//
// Needs the PostgreSQL fixture: tests/support/pg.sh start <dir>/pg.env, then
// VELMORIX_FIXTURE_DIR=<dir> build-x/bench/bench_session. The server program
// is taken from ../server/velmorix beside this program (or
// $VELMORIX_SERVER_BIN).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

using velmorix::testing::DbFixture;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

namespace {

std::string Beside(const char* rel) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink writes no NUL, so the string is built from the returned length. From
  // /b/bench/bench_session the result for ../server/velmorix is /b/bench/../server/velmorix. If
  // the link can't be read, the path starts at the working directory.
  std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string(".");
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/" + rel;
}

// The first caller starts the server while other benchmark threads wait on the static. A null
// result is kept, so a missing fixture is found once and each later Login fails at once.
tServerProcess* Server() {
  static tServerProcess* server = []() -> tServerProcess* {
    const DbFixture& db = DbFixture::Get("pg");
    if (!db.ok) return nullptr;
    const char* bin = getenv("VELMORIX_SERVER_BIN");
    // Both environments get these same lines; POSTGRES/IDLE adds only ReleaseInactiveConn=1. The
    // closing newline is needed, because the next section or setting is appended straight after
    // it.
    std::string conn = "ConnectionMode=2\nConnectionString=DSN=" + db.dsn + ";UID=" + db.user + ";PWD=" +
                       db.password + "\n";
    auto* s = new tServerProcess("[General]\nThreadMin=32\nThreadInc=32\nODBC30=1\n[POSTGRES]\nClientLibrary=libodbc.so.2\n"
                                 "[POSTGRES/BENCH]\n" + conn + "[POSTGRES/IDLE]\n" + conn + "ReleaseInactiveConn=1\n",
                                 bin ? bin : Beside("../server/velmorix"),
                                 Beside("../server/libvelmorix_nofile_shim.so"));
    if (!s->Start()) {
      fprintf(stderr, "%s\n", s->Output().c_str());
      return nullptr;
    }
    return s;
  }();
  return server;
}

// env must match a section name in the configuration written by Server(). Null stands for any
// failure: no server, no connection or a refused login.
std::unique_ptr<tProtoClient> Login(const char* env) {
  auto c = std::make_unique<tProtoClient>();
  if (!Server() || !c->Open(Server()->port)) return nullptr;
  tProtoClient::tLogin l;
  l.environment = env;
  if (c->Login(l) != 0) return nullptr;
  return c;
}

// A loopback echo: every frame is sent back as it came.
class tEcho {
 public:
  // The socket is already listening when the constructor returns, so a client can connect before
  // the accept thread first runs. That detached thread uses the object through this, so the object
  // must live until the process ends; Echo() therefore allocates it and does not delete it.
  tEcho() {
    port = velmorix::testing::FreeLoopbackPort();
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 64);
    std::thread([this] {
      for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::thread([fd] {
          int one = 1;
          // Without this the kernel may hold back a small reply to join it with later data, which
          // would lengthen the echo time that the ratio divides by.
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          char buf[65536];
          for (;;) {
            // The length counts its own four bytes: 12 means 8 more to read and 12 to send back,
            // and 4 is a frame with no body. Lengths under 4 or over 65536 end the connection,
            // which keeps the read below inside buf.
            int32_t len;
            if (recv(fd, &len, 4, MSG_WAITALL) != 4 || len < 4 || len > int32_t(sizeof buf)) break;
            memcpy(buf, &len, 4);
            if (len > 4 && recv(fd, buf + 4, size_t(len - 4), MSG_WAITALL) != len - 4) break;
            // MSG_NOSIGNAL turns a send to a closed peer into an error, where SIGPIPE would end
            // the whole benchmark.
            if (send(fd, buf, size_t(len), MSG_NOSIGNAL) != len) break;
          }
          close(fd);
        }).detach();
      }
    }).detach();
  }
  int port;
  int listener;
};

tEcho& Echo() {
  static tEcho* echo = new tEcho;
  return *echo;
}

using Clock = std::chrono::steady_clock;

// One request is outstanding at a time: the reply is read before the caller can send again, so the
// time around Build is a full round trip.
bool Build(tProtoClient& c) {
  c.Begin(OP_BUILD);
  return c.SendFrame() && c.ReceiveFrame();
}

void BM_BuildRequest(benchmark::State& state) {
  auto session = Login("POSTGRES/BENCH");
  // The echo is driven through the same client class and the same opcode, so the client's own cost
  // of building and reading a frame is in both times. Each benchmark thread has its own pair of
  // connections.
  tProtoClient echo;
  if (!session || !echo.Open(Echo().port)) {
    state.SkipWithError("no server (start the pg fixture and set VELMORIX_FIXTURE_DIR)");
    return;
  }
  double tSession = 0, tEchoed = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!Build(*session)) {
      state.SkipWithError("session request failed");
      break;
    }
    auto t1 = Clock::now();
    // Begin lies inside the timed span here just as it does within Build. Both sums grow only
    // after the two round trips succeed, so a failed iteration adds to neither.
    echo.Begin(OP_BUILD);
    if (!echo.SendFrame() || !echo.ReceiveFrame()) {
      state.SkipWithError("echo failed");
      break;
    }
    auto t2 = Clock::now();
    tSession += std::chrono::duration<double>(t1 - t0).count();
    tEchoed += std::chrono::duration<double>(t2 - t1).count();
  }
  // kAvgThreads divides the sum over the threads by their number: ratios of 1.2 and 1.4 on two
  // threads give 1.3. The two rates below are thus per connection, not the total of the 16.
  state.counters["ratio"] = benchmark::Counter(tEchoed > 0 ? tSession / tEchoed : 0, benchmark::Counter::kAvgThreads);
  state.counters["session_rps"] =
      benchmark::Counter(tSession > 0 ? double(state.iterations()) / tSession : 0, benchmark::Counter::kAvgThreads);
  state.counters["echo_rps"] =
      benchmark::Counter(tEchoed > 0 ? double(state.iterations()) / tEchoed : 0, benchmark::Counter::kAvgThreads);
  session->Begin(OP_DISCONNECT);
  session->SendFrame();
}
BENCHMARK(BM_BuildRequest)->Threads(1)->Threads(16)->UseRealTime();

// Idle sessions give their database connection back after one second, so
// that many of them fit the database's connection limit.
void BM_BuildWithIdleSessions(benchmark::State& state) {
  const int idle = int(state.range(0));
  std::vector<std::unique_ptr<tProtoClient>> sessions;
  for (int i = 0; i < idle; ++i) {
    auto c = Login("POSTGRES/IDLE");
    if (!c) {
      state.SkipWithError("idle session refused");
      return;
    }
    // The vector keeps the idle sessions open until the timed loop is over.
    sessions.push_back(std::move(c));
    // After each 20 logins the pause outlasts the one-second release, so those sessions can give
    // their connections back before the next 20 log in. With 500 sessions that is 25 pauses, 37.5
    // seconds outside the timing; with 10 there is none.
    if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  auto session = Login("POSTGRES/BENCH");
  if (!session) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state)
    if (!Build(*session)) {
      state.SkipWithError("request failed");
      break;
    }
  state.SetItemsProcessed(state.iterations());
  for (auto& c : sessions) {
    c->Begin(OP_DISCONNECT);
    c->SendFrame();
  }
  session->Begin(OP_DISCONNECT);
  session->SendFrame();
  // Leaves the server time to take in the disconnects before another benchmark begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}
// The fixed count also makes the slow logins happen once for each argument; otherwise the library
// would call the function repeatedly to find a count.
BENCHMARK(BM_BuildWithIdleSessions)->Arg(10)->Arg(500)->UseRealTime()->Iterations(20000);

}  // namespace
