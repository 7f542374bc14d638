// One server holding 1,000 client connections through libskorv.so, each
// working now and then, on a PostgreSQL cluster of 100 connections: idle
// release hands the database connections back between the bursts, and every
// request is answered. Long: it runs only with VELMORIX_SCALE=1
// (ctest -L scale, as bench/run.sh does).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/pg/skorvpg.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

constexpr int kClients = 1000;
constexpr int kWave = 60;            // clients working at one time
constexpr int kMaxConnections = 100;  // the cluster's max_connections
constexpr int kThreads = 6;

struct tClient {
  H_Zix h = nullptr;
  H_File w = 0;
};

// Runs work(i) for every i in [first, first + n) on a few threads; the number of failures.
template <class F>
int Burst(int first, int n, F work) {
  std::atomic<int> next{first}, failed{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&] {
      for (int i; (i = next++) < first + n;)
        if (!work(i)) ++failed;
    });
  for (auto& t : threads) t.join();
  return failed;
}

TEST(SkorvScale, ThousandConnectionsWithIdleRelease) {
  if (!std::getenv("VELMORIX_SCALE")) GTEST_SKIP() << "long; run with VELMORIX_SCALE=1 (ctest -L scale)";
  if (!Db().ok) GTEST_SKIP() << Db().why;  // its odbcinst.ini names the driver
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);
  ASSERT_GE(nofile.rlim_cur, rlim_t(kClients + 100)) << "too few open files for the clients";

  tPrivatePg pg("-c max_connections=" + std::to_string(kMaxConnections));
  ASSERT_TRUE(pg.db.ok) << "no private cluster";
  const std::string t = MakeTable("scale", 0, pg.db);
  tServerProcess server(ServerIni(FixtureConnection(pg.db), "ReleaseInactiveConn=1\n", "ThreadMin=10\n"),
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();

  const std::string countBackends =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = 'velmorix' AND backend_type = 'client backend' "
      "AND pid <> pg_backend_pid()";
  auto backends = [&] { return atoi(Psql(countBackends, pg.db).c_str()); };
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  struct tWatch {
    std::atomic<bool>& done;
    std::thread thread;
    ~tWatch() {
      done = true;
      if (thread.joinable()) thread.join();
    }
  } watch{done, std::thread([&] {
            while (!done) {
              const int n = backends();
              most = std::max(most.load(), n);
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
          })};
  // A burst starts once the released connections leave room for it.
  auto roomFor = [&](int n) { return WaitFor([&] { return backends() + n <= kMaxConnections - 10; }, 30000); };

  std::vector<tClient> clients(kClients);
  auto code = [](int i, int pass) { return "S" + std::to_string(pass) + std::to_string(10000 + i).substr(1); };
  int failures = 0;
  // First pass: connect, open and append; second pass, after every client
  // has been idle: read its first record back and append again.
  for (int pass = 1; pass <= 2; ++pass) {
    for (int first = 0; first < kClients; first += kWave) {
      const int n = std::min(kWave, kClients - first);
      ASSERT_TRUE(roomFor(n)) << "idle connections were not released; " << backends() << " backends";
      failures += Burst(first, n, [&](int i) {
        tClient& c = clients[size_t(i)];
        if (pass == 1) {
          c.h = v40ZQ_GetZixConn(0, short(server.port));
          if (v40ZQ_Connect(c.h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                            const_cast<char*>("scale")) != 0)
            return false;
          c.w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
          if (c.w <= 0) return false;
        } else {
          v40ZQ_InitRecord(c.h, c.w, nullptr);
          v40ZQ_SetInternalFld(c.h, c.w, "CODE", code(i, 1).c_str());
          if (v40ZQ_SetKey(c.h, c.w, 2) != 0 || v40ZQ_Seek(c.h, c.w, nullptr, 1, 0, 0, 6, 0) != 0) return false;
          const char* p = v40ZQ_GetInternalFld(c.h, c.w, "CODE");
          if (!p || Trimmed(p, 6) != code(i, 1)) return false;
        }
        v40ZQ_InitRecord(c.h, c.w, nullptr);
        const std::string k = code(i, pass);
        const double amount = i;
        v40ZQ_SetInternalFld(c.h, c.w, "CODE", k.c_str());
        v40ZQ_SetInternalFld(c.h, c.w, "NAME", "scale       ");
        v40ZQ_SetInternalFld(c.h, c.w, "D_E_L_E_T_", " ");
        v40ZQ_SetInternalFld(c.h, c.w, "AMOUNT", reinterpret_cast<const char*>(&amount));
        return v40ZQ_Write(c.h, c.w, nullptr) == 0;
      });
      ASSERT_EQ(failures, 0) << "pass " << pass << " from client " << first << "\n" << server.Output().substr(0, 4000);
    }
  }
  done = true;
  watch.thread.join();

  int connected = 0;
  for (tClient& c : clients) connected += v40ZQ_IsConnected(c.h) == 1;
  EXPECT_EQ(connected, kClients);
  EXPECT_EQ(Psql("SELECT count(*) || '|' || count(DISTINCT code) || '|' || count(DISTINCT r_e_c_n_o_) FROM " + t,
                 pg.db),
            std::to_string(2 * kClients) + "|" + std::to_string(2 * kClients) + "|" + std::to_string(2 * kClients));
  EXPECT_LT(most.load(), kMaxConnections);
  EXPECT_TRUE(server.Alive());
  for (tClient& c : clients) {
    v40ZQ_DisConnect(c.h);
    v40ZQ_Release(c.h);
  }
  RecordProperty("most_backends", most.load());
}

}  // namespace
}  // namespace velmorix::testing
