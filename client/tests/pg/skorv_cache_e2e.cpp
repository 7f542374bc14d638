// The client table cache through libskorv.so against the real server and
// PostgreSQL: reads served from memory (no segment leaves the data socket),
// another client process's change noticed through the lock service, and the
// lock service lost and back. Each test runs in its own directory, so its
// skorv.ini (cache trace into skorv.log) reaches no other test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/pg/skorvpg.h"
#include "lib_common/storedpwd.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

// Sockets of this process connected to `port`.
std::vector<int> SocketsTo(int port) {
  std::vector<int> fds;
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port)
      fds.push_back(fd);
  }
  return fds;
}

unsigned SegmentsOut(int fd) {
  tcp_info info{};
  socklen_t n = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) != 0) return ~0u;
  return info.tcpi_data_segs_out;
}

std::string Command(H_Zix h, const char* command, short* rc = nullptr) {
  char* answer = nullptr;
  const short r = v40ZQ_APICache(h, command, &answer);
  if (rc) *rc = r;
  std::string s = answer ? answer : "<none>";
  if (answer) v40ZQ_FreeMem(answer);
  return s;
}

class SkorvCache : public ::testing::Test {
 protected:
  virtual std::string ClientIni() { return "[GENERAL]\nClientLog=1\nCacheTrace=1\n"; }
  // The notification thread is a client library on this machine: a lock peer.
  virtual std::string ServerGeneral() { return "ThreadMin=6\nLockPeerClients=127.0.0.1\n"; }
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    char tmpl[] = "/tmp/skorvcache-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::ofstream("skorv.ini") << ClientIni();
    server = std::make_unique<tServerProcess>(ServerIni(FixtureConnection(), "", ServerGeneral()), VELMORIX_SERVER_BIN,
                                              VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server->Start()) << server->Output();
  }

  std::string Log() {
    std::ifstream f(dir + "/skorv.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // NAME of records 1..n, read from the top one skip at a time.
  static std::vector<std::string> ReadAll(tConn& c, H_File w, int n) {
    std::vector<std::string> names;
    if (v40ZQ_First(c.h, w, nullptr, 0) != 0) return names;
    for (int i = 0; i < n; ++i) {
      if (i > 0 && v40ZQ_Skip(c.h, w, nullptr, 1, 0) != 0) break;
      names.push_back(c.Field(w, "NAME", 12));
    }
    return names;
  }

  // Another application process, made at once (see tOtherProcess): told 'g',
  // it connects, locks record 1, writes `name` into it, unlocks and says 'y'.
  std::unique_ptr<tOtherProcess> UpdaterProcess(const std::string& t, const std::string& name) {
    const int port = server->port;
    return std::make_unique<tOtherProcess>([=](tOtherProcess& self) {
      if (self.Hear() != 'g') return;
      tConn b(port);
      const H_File w = b.rc == 0 ? b.Open(t) : H_File(-1);
      bool ok = w > 0 && v40ZQ_Lock(b.h, w, 1) == 0;
      if (ok) {
        std::string n = name;
        n.resize(12, ' ');
        v40ZQ_SetInternalFld(b.h, w, "NAME", n.c_str());
        ok = v40ZQ_UpdateR(b.h, w, nullptr, 1) == 0 && v40ZQ_UnLock(b.h, w, 1) == 0;
      }
      self.Say(ok ? 'y' : 'n');
    });
  }

  std::string dir;
  std::unique_ptr<tServerProcess> server;
};

TEST_F(SkorvCache, SecondReadComesFromMemoryAndAnotherClientsChangeArrives) {
  const std::string t = MakeTable("cache", 20);
  const auto other = UpdaterProcess(t, "from B");
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  const std::vector<int> data = SocketsTo(server->port);
  ASSERT_EQ(data.size(), 1u);
  short rc = 1;
  EXPECT_EQ(Command(a.h, "SET_CACHE=ON", &rc), "OK - SET_CACHE=ON");
  ASSERT_EQ(rc, 0) << Log();
  EXPECT_EQ(Command(a.h, "GET_CACHE"), "ON");

  const H_File w = a.Open(t);
  ASSERT_GT(w, 0);
  const auto first = ReadAll(a, w, 20);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[0], "name 1");
  const unsigned before = SegmentsOut(data[0]);
  const auto second = ReadAll(a, w, 20);
  EXPECT_EQ(SegmentsOut(data[0]), before) << "the second read went to the server";
  EXPECT_EQ(second, first);
  const std::string info = Command(a.h, "GET_ISAM_INFO");
  EXPECT_NE(info.find("records:20;"), std::string::npos) << info;
  EXPECT_NE(info.find("total_used_memory:"), std::string::npos) << info;

  // A cached move followed by a longer skip puts the server's cursor back first.
  ASSERT_EQ(v40ZQ_ChainR(a.h, w, nullptr, 5, 0), 0);
  ASSERT_EQ(v40ZQ_Skip(a.h, w, nullptr, 3, 0), 0);
  EXPECT_EQ(a.Field(w, "NAME", 12), "name 8");

  ASSERT_TRUE(other->Tell('g'));
  ASSERT_EQ(other->Listen(), 'y') << server->Output();
  EXPECT_TRUE(WaitFor(
      [&] { return v40ZQ_ChainR(a.h, w, nullptr, 1, 0) == 0 && a.Field(w, "NAME", 12) == "from B"; }, 8000))
      << Log();
  EXPECT_NE(Log().find("FreeRecordCache (NOTIFY_FREETABLE)"), std::string::npos)
      << Log();
}

// NAME of every row of a query, or the handle's error.
std::vector<std::string> QueryNames(tConn& c, const std::string& sql, H_File& q) {
  std::vector<std::string> names;
  q = v40ZQ_Query(c.h, const_cast<char*>(sql.c_str()));
  if (q <= 0) return names;
  for (short rc = v40ZQ_First(c.h, q, nullptr, 0); rc == 0; rc = v40ZQ_Skip(c.h, q, nullptr, 1, 0))
    names.push_back(c.Field(q, "NAME", 12));
  return names;
}

// An application serving its users on threads of its own, a handle each:
// the environment's caches, its notification thread and the process-wide
// state are shared by all of them.
TEST_F(SkorvCache, ThreadsWithAHandleEachShareTheEnvironmentsCaches) {
  const std::string t = MakeTable("cachethreads", 20);
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  for (int u = 0; u < 4; ++u)
    users.emplace_back([&, u] {
      for (int round = 0; round < 3; ++round) {
        tConn c(server->port);
        if (c.rc != 0 || Command(c.h, "SET_CACHE=ON") != "OK - SET_CACHE=ON") {
          ++failures;
          return;
        }
        const H_File w = c.Open(t);
        if (w <= 0) {
          ++failures;
          return;
        }
        const auto first = ReadAll(c, w, 20), second = ReadAll(c, w, 20);
        if (first.size() != 20u || second != first || first[0] != "name 1") ++failures;
        const int recno = 1 + u;
        if (v40ZQ_Lock(c.h, w, recno) != 0 || v40ZQ_UnLock(c.h, w, recno) != 0) ++failures;
        Command(c.h, "GET_ISAM_INFO");
        v40ZQ_Close(c.h, w);
        // The same query from every thread: one entry of the query cache, shared.
        H_File q = 0;
        const auto rows = QueryNames(c, "SELECT CODE,NAME,AMOUNT FROM " + t + " ORDER BY CODE", q);
        if (rows.size() != 20u || rows[0] != "name 1") ++failures;
        if (q > 0) v40ZQ_Close(c.h, q);
      }
    });
  for (std::thread& u : users) u.join();
  EXPECT_EQ(failures, 0) << Log();
}

// Users opening one table at the same moment: whichever open made the
// table's cache, it takes the [isamcache] limits, so the cache still times out.
class SkorvCacheLimits : public SkorvCache {
 protected:
  std::string ClientIni() override { return "[GENERAL]\nClientLog=1\n[isamcache]\nexpires=77\ntimeout=33\n"; }
};

TEST_F(SkorvCacheLimits, TableOpenedOnSeveralThreadsAtOnceTakesTheConfiguredLimits) {
  const std::string t = MakeTable("cachelimits", 3);
  constexpr int kUsers = 6, kRounds = 15;
  std::vector<std::unique_ptr<tConn>> conns;
  for (int u = 0; u < kUsers; ++u) {
    conns.push_back(std::make_unique<tConn>(server->port));
    ASSERT_EQ(conns.back()->rc, 0);
    ASSERT_EQ(Command(conns.back()->h, "SET_CACHE=ON"), "OK - SET_CACHE=ON");
  }
  std::atomic<int> arrived{0}, unlimited{0};
  auto meet = [&](int round) {
    ++arrived;
    while (arrived < kUsers * round) std::this_thread::yield();
  };
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u)
    users.emplace_back([&, u] {
      tConn& c = *conns[size_t(u)];
      for (int round = 1; round <= kRounds; ++round) {
        meet(3 * round - 2);
        const H_File w = c.Open(t);
        const std::string info = Command(c.h, "GET_ISAM_INFO");
        if (w <= 0 || info.find("expires:77;timeout:33;") == std::string::npos) ++unlimited;
        meet(3 * round - 1);
        if (w > 0) v40ZQ_Close(c.h, w);
        meet(3 * round);  // the last close freed the cache: the next round makes a new one
      }
    });
  for (std::thread& u : users) u.join();
  EXPECT_EQ(unlimited, 0) << "opens that found the table's cache without its limits";
}

TEST_F(SkorvCache, SecondQueryIsReplayedFromTheQueryCache) {
  const std::string t = MakeTable("cqry", 150);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(Command(a.h, "SET_CACHE=ON"), "OK - SET_CACHE=ON");
  const std::vector<int> data = SocketsTo(server->port);
  const std::string sql = "SELECT CODE,NAME,AMOUNT FROM " + t + " ORDER BY CODE";
  H_File q1 = 0, q2 = 0;
  const auto first = QueryNames(a, sql, q1);
  ASSERT_EQ(first.size(), 150u);
  EXPECT_GE(q1, 16384);
  EXPECT_EQ(v40ZQ_Close(a.h, q1), 0);
  unsigned before = 0;
  for (int fd : data) before += SegmentsOut(fd);
  const auto second = QueryNames(a, sql, q2);
  unsigned after = 0;
  for (int fd : data) after += SegmentsOut(fd);
  EXPECT_EQ(after, before) << "the second query went to the server";
  EXPECT_EQ(second, first);
  EXPECT_GE(q2, 16384);
  const std::string info = Command(a.h, "GET_QUERY_INFO");
  EXPECT_NE(info.find("refs:1;hits:1;rows:150;"), std::string::npos) << info;
  short rc = 0;
  EXPECT_EQ(Command(a.h, "QUERY_CLEAR_ALL", &rc), "clear:0;remain:1") << "the open work area holds it";
  EXPECT_EQ(v40ZQ_Close(a.h, q2), 0);
  EXPECT_EQ(Command(a.h, "QUERY_CLEAR_ALL"), "clear:1;remain:0");
  // After clearing, the query goes to the server again and sees the database.
  Psql("UPDATE " + t + " SET name = 'changed' WHERE r_e_c_n_o_ = 1");
  H_File q3 = 0;
  const auto third = QueryNames(a, sql, q3);
  ASSERT_EQ(third.size(), 150u);
  EXPECT_EQ(third[0], "changed");
  v40ZQ_Close(a.h, q3);
}

// The client's SQL-replay capture names what the table and query caches
// answered, and masks passwords in the statements it records.
TEST_F(SkorvCache, ReplayCaptureNamesCacheAnswersAndMasksSecrets) {
  const std::string t = MakeTable("crepl", 4);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(Command(a.h, "SET_CACHE=ON"), "OK - SET_CACHE=ON");
  std::string buf(16000, '\0');
  strcpy(&buf[0], "ON");
  v40ZQ_SqlReplay(a.h, 'n', &buf[0], 2, short(buf.size()));
  const H_File w = a.Open(t);
  ASSERT_GT(w, 0);
  ASSERT_EQ(v40ZQ_First(a.h, w, nullptr, 0), 0);  // from the server, into the cache
  ASSERT_EQ(v40ZQ_First(a.h, w, nullptr, 0), 0);  // from the cache
  EXPECT_EQ(v40ZQ_Close(a.h, w), 0);
  const std::string sql = "SELECT CODE,NAME,AMOUNT FROM " + t + " ORDER BY CODE";
  for (int i = 0; i < 2; ++i) {  // loaded, then found
    H_File q = 0;
    ASSERT_EQ(QueryNames(a, sql, q).size(), 4u);
    EXPECT_GE(v40ZQ_GetTotalRecs(a.h, q), 3);
    EXPECT_EQ(v40ZQ_Close(a.h, q), 0);
  }
  ASSERT_EQ(v40ZQ_Execute(a.h, const_cast<char*>(("COMMENT ON TABLE " + t + " IS 'PWD=hunter2;'").c_str()), 0), 0);
  strcpy(&buf[0], "GETBLOCK");
  ASSERT_GT(v40ZQ_SqlReplay(a.h, 'n', &buf[0], 8, short(buf.size())), 0);
  const std::string block = buf.c_str();
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = block.find(text); at != std::string::npos; at = block.find(text, at + 1)) ++n;
    return n;
  };
  const struct {
    std::string text;
    int times;
  } expected[] = {
      {"|tZIXClient::OpenFile|-- [CACHE] Open Table " + t + " ID " + std::to_string(w) + " ", 1},
      {"|tZIXClient::GoTop|-- [CACHE] First Recno 1 on Table ", 1},
      {"|tZIXClient::Close|-- [CACHE] Close Isam File Cache - Table ", 1},
      {"|tZIXClient::QueryEx|-- Query Cache [", 1},
      {"] LOADED - 4 record(s)", 1},
      {"|tZIXClient::Query|-- Query Cache [", 2},
      {"] OPENED", 2},
      {"|tZIXClient::GoTop|-- GoTop on Query Cache [", 2},
      {"|tZIXClient::Skip|-- [CACHE] Skip on Query [", 6},
      {"|tZIXClient::RecCount|-- RecCount on Query Cache [", 2},
      {"|tZIXClient::Close|-- Close Cached Query [", 2},
      {"IS 'PWD=****;'", 1},
      {"hunter2", 0},
      {sql, 0},  // a cached query is named by its key alone
  };
  for (const auto& e : expected) EXPECT_EQ(count(e.text), e.times) << e.text << "\n" << block;
  // With the client's capture read out, the next block is the server's.
  strcpy(&buf[0], "GETBLOCK");
  ASSERT_GT(v40ZQ_SqlReplay(a.h, 'n', &buf[0], 8, short(buf.size())), 0);
  const std::string server = buf.c_str();
  EXPECT_NE(server.find("IS 'PWD=****;'"), std::string::npos) << server;
  EXPECT_EQ(server.find("hunter2"), std::string::npos) << server;
}

TEST_F(SkorvCache, FilteredWorkAreaNeitherFeedsNorReadsTheCache) {
  const std::string t = MakeTable("cfilt", 10);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  {
    const H_File probe = a.Open(t);
    short trusted = 0;
    ASSERT_EQ(v40ZQ_ChgQueryEx(a.h, probe, "'AMOUNT *GT 5'", &trusted), 0);
    ASSERT_EQ(v40ZQ_First(a.h, probe, nullptr, 0), 0);
    ASSERT_DOUBLE_EQ(a.Amount(probe), 5.5) << "the server did not apply the filter";
    v40ZQ_Close(a.h, probe);
  }
  ASSERT_EQ(Command(a.h, "SET_CACHE=ON"), "OK - SET_CACHE=ON");
  const H_File plain = a.Open(t), filtered = a.Open(t);
  ASSERT_GT(plain, 0);
  ASSERT_GT(filtered, 0);
  ASSERT_EQ(ReadAll(a, plain, 10).size(), 10u);
  short trusted = 0;
  ASSERT_EQ(v40ZQ_ChgQueryEx(a.h, filtered, "'AMOUNT *GT 5'", &trusted), 0);
  // The unfiltered work area's first record is cached; the filtered one's is another.
  ASSERT_EQ(v40ZQ_First(a.h, filtered, nullptr, 0), 0);
  EXPECT_DOUBLE_EQ(a.Amount(filtered), 5.5) << "the unfiltered work area's first record was served";
  // Nor does the filtered work area feed the shared cache.
  EXPECT_EQ(Command(a.h, "ISAM_CLEAR_ALL"), "OK - ISAM_CLEAR_ALL");
  ASSERT_EQ(v40ZQ_First(a.h, filtered, nullptr, 0), 0);
  ASSERT_EQ(v40ZQ_Skip(a.h, filtered, nullptr, 1, 0), 0);
  ASSERT_EQ(v40ZQ_First(a.h, plain, nullptr, 0), 0);
  EXPECT_DOUBLE_EQ(a.Amount(plain), 1.5);
  ASSERT_EQ(v40ZQ_ChainR(a.h, plain, nullptr, 5, 0), 0);
  ASSERT_EQ(v40ZQ_Skip(a.h, plain, nullptr, 1, 0), 0);
  EXPECT_DOUBLE_EQ(a.Amount(plain), 6.5);
}

TEST_F(SkorvCache, LockServiceLostAndBackEmptiesTheCacheAndRecoversTheLocation) {
  const std::string t = MakeTable("clost", 5);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(Command(a.h, "SET_CACHE=ON"), "OK - SET_CACHE=ON");
  H_File w = a.Open(t);
  ASSERT_EQ(ReadAll(a, w, 5).size(), 5u);
  server->Stop();
  Psql("UPDATE " + t + " SET name = 'fresh' WHERE r_e_c_n_o_ = 1");
  ASSERT_TRUE(WaitFor([&] { return Log().find("NOTIFY_LOST_CONNECTION") != std::string::npos; }, 8000)) << Log();
  ASSERT_TRUE(server->Start()) << server->Output();
  ASSERT_TRUE(WaitFor([&] { return Log().find("Recovering Location") != std::string::npos; }, 8000)) << Log();
  ASSERT_EQ(v40ZQ_Connect(a.h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                          const_cast<char*>("tester")),
            0);
  ASSERT_EQ(Command(a.h, "SET_CACHE=ON"), "OK - SET_CACHE=ON") << Log();
  w = a.Open(t);
  ASSERT_GT(w, 0);
  const auto names = ReadAll(a, w, 5);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "fresh");
}

TEST_F(SkorvCache, CommandsAnswerAndRefuse) {
  const std::string t = MakeTable("ccmd", 3);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  struct Case {
    const char* command;
    const char* answer;
    short rc;
  } cases[] = {
      {"GET_CACHE", "OFF", 0},
      {"set_cache=on", "ERROR - SET_CACHE - UNKNOW PARAMETER on", -19},
      {"GET_CACHE", "OFF", 0},
      {"ISAM_CLEAR", "MISSING_TABLE", 0},
      {"QUERY_CLEAR=", "MISSING_HASH", 0},
      {"QUERY_CLEAR=0123456789abcdef0123456789abcdef", "QUERY_NOT_FOUND", 0},
      {"QUERY_CLEAR_ALL", "clear:0;remain:0", 0},
      {"GET_ISAM_INFO", "<none>", 0},
      {"SET_QUERY_TIMEOUT=abc", "OK - SET_QUERY_TIMEOUT TO 0", 0},
      {"GET_QUERY_TIMEOUT", "0", 0},
      {" set_query_expires =30", "OK - SET_QUERY_EXPIRES TO 30", 0},
      {"GET_QUERY_EXPIRES", "30", 0},
      {"SET_ISAM_TIMEOUT=7", "OK - SET_ISAM_TIMEOUT TO 7", 0},
      {"GET_ISAM_TIMEOUT", "7", 0},
      {"SET_ISAM_EXPIRES=9", "OK - SET_ISAM_EXPIRES TO 9", 0},
      {"GET_ISAM_EXPIRES", "9", 0},
      {"NO_SUCH_COMMAND", "<none>", 0},
      {"set_cache=ON", "OK - SET_CACHE=ON", 0},
      {"GET_CACHE", "ON", 0},
      {"ISAM_CLEAR=" , "MISSING_TABLE", 0},
      {"ISAM_CLEAR=whatever", "OK", 0},
      {"ISAM_CLEAR_ALL", "OK - ISAM_CLEAR_ALL", 0},
      {"SET_CACHE=OFF", "OK - SET_CACHE=OFF", 0},
      {"GET_CACHE", "OFF", 0},
  };
  for (const Case& k : cases) {
    short rc = 1;
    EXPECT_EQ(Command(a.h, k.command, &rc), k.answer) << k.command;
    EXPECT_EQ(rc, k.rc) << k.command;
  }
  const std::string all = Command(a.h, "ALL_OPTIONS");
  EXPECT_EQ(all.rfind("ALL_OPTIONS;SET_CACHE=ON|OFF;GET_CACHE;", 0), 0u) << all;
  EXPECT_EQ(all.substr(all.size() - 17), ";GET_ISAM_EXPIRES") << all;

  // The table cache's timers come from the client's values when the cache is made.
  ASSERT_EQ(Command(a.h, "SET_CACHE=ON"), "OK - SET_CACHE=ON");
  const H_File w = a.Open(t);
  ASSERT_EQ(ReadAll(a, w, 3).size(), 3u);
  const std::string info = Command(a.h, "GET_ISAM_INFO");
  EXPECT_NE(info.find("records:3;"), std::string::npos) << info;
  EXPECT_NE(info.find("expires:9;timeout:7;"), std::string::npos) << info;
  EXPECT_NE(info.find("clears:0,0\n"), std::string::npos) << info;
  char local[4096] = "CACHE_ISAM_INFO";
  EXPECT_GT(v40ZQ_InternalF(a.h, 'a', local, short(strlen(local)), short(sizeof local)), 1);
  EXPECT_NE(std::string(local).find("records:3;"), std::string::npos) << "answered by the client: " << local;
  EXPECT_EQ(Command(a.h, ("ISAM_CLEAR=" + t).c_str()), "OK");
  const std::string after = Command(a.h, "GET_ISAM_INFO");
  EXPECT_NE(after.find("records:0;"), std::string::npos) << after;
  EXPECT_NE(after.find("clears:1,1\n"), std::string::npos) << after;

  // Internal function 'a': the timer prefixes without regard to case.
  char text[64] = "cache_query_timer=30,5";
  EXPECT_EQ(v40ZQ_InternalF(a.h, 'a', text, short(strlen(text)), 64), short(strlen("CACHE_QUERY_TIMER_SET") + 1));
  EXPECT_STREQ(text, "CACHE_QUERY_TIMER_SET");
  EXPECT_EQ(Command(a.h, "GET_QUERY_EXPIRES"), "30");
  EXPECT_EQ(Command(a.h, "GET_QUERY_TIMEOUT"), "5");
}

// The time-out job's memory pass and expiry, seen in the cache trace: the
// query caches may hold 1 MB, the table caches nothing, so a cache that has
// not expired is emptied for the memory limit; one made to expire after a
// second goes for its expiry first.
// Both processes cache the table; each one's write reaches the other's cache.
TEST_F(SkorvCache, TwoProcessesWithCachesOnRefreshEachOther) {
  const std::string t = MakeTable("c2p", 5);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // The other process starts before this one holds any client object.
  const pid_t child = fork();
  if (child == 0) {
    tConn b(server->port);
    const bool on = b.rc == 0 && Command(b.h, "SET_CACHE=ON") == "OK - SET_CACHE=ON";
    const H_File w = on ? b.Open(t) : H_File(-1);
    const bool cached = w > 0 && ReadAll(b, w, 5).size() == 5;
    const char state = cached ? 'y' : 'n';
    (void)!write(ready[1], &state, 1);
    char c = 0;
    if (!cached || read(go[0], &c, 1) != 1) _exit(2);
    const bool seen = WaitFor(
        [&] { return v40ZQ_ChainR(b.h, w, nullptr, 1, 0) == 0 && b.Field(w, "NAME", 12) == "from A"; }, 8000);
    _exit(seen ? 0 : 3);
  }
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y') << Log();
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(Command(a.h, "SET_CACHE=ON"), "OK - SET_CACHE=ON");
  const H_File w = a.Open(t);
  ASSERT_EQ(ReadAll(a, w, 5).size(), 5u);
  ASSERT_EQ(v40ZQ_Lock(a.h, w, 1), 0);
  std::string n = "from A";
  n.resize(12, ' ');
  v40ZQ_SetInternalFld(a.h, w, "NAME", n.c_str());
  ASSERT_EQ(v40ZQ_UpdateR(a.h, w, nullptr, 1), 0);
  ASSERT_EQ(v40ZQ_UnLock(a.h, w, 1), 0);
  (void)!write(go[1], "g", 1);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process kept the old record\n" << Log();
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(SkorvCache, ClientLogNamesTheEnvironmentWithoutItsConnectionString) {
  tConn a(server->port, "POSTGRES/VMX/DSN=nothere;UID=someone;PWD=Pw0rdInLog");
  const std::string log = Log();
  EXPECT_NE(log.find("Environment POSTGRES/VMX"), std::string::npos) << log;
  EXPECT_EQ(log.find("Pw0rdInLog"), std::string::npos) << log;
}

// A server that admits no client library to its lock service at first; its
// administrator can change that while it runs.
class SkorvCacheAdmission : public SkorvCache {
 protected:
  std::string ServerGeneral() override {
    velmorix::tString stored;
    WriteEncryptedPassword(velmorix::tString("s3cret"), stored);
    return std::string("ThreadMin=6\nuser=Admin\npassword=\\\\") + stored.Str() + "\n";
  }
};

TEST_F(SkorvCacheAdmission, RefusedAdmissionIsRetriedUntilTheServiceAdmitsTheClient) {
  const std::string t = MakeTable("cadm", 5);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  short rc = 0;
  EXPECT_NE(Command(a.h, "SET_CACHE=ON", &rc), "OK - SET_CACHE=ON");
  EXPECT_NE(rc, 0);
  EXPECT_EQ(Command(a.h, "GET_CACHE"), "OFF") << "a failed switch left the cache on, with no notices to keep it";
  ASSERT_TRUE(WaitFor([&] { return Log().find("does not admit this address") != std::string::npos; }, 5000)) << Log();

  H_Zix m = ZQ_GetManager(short(server->port));
  ASSERT_EQ(ZQ_ConnectManager(m, const_cast<char*>("127.0.0.1")), 0);
  ASSERT_EQ(ZQ_SetAuthentication(m, "Admin", "s3cret"), 0);
  EXPECT_GE(ZQ_WriteIniString(m, const_cast<char*>("General"), const_cast<char*>("LockPeerClients"),
                              const_cast<char*>("127.0.0.1")),
            0);
  ZQ_DisconnectManager(m);
  ZQ_ReleaseManager(m);

  // The same client, never restarted, gets its caches.
  EXPECT_TRUE(WaitFor([&] { return Command(a.h, "SET_CACHE=ON") == "OK - SET_CACHE=ON"; }, 15000)) << Log();
  const H_File w = a.Open(t);
  ASSERT_EQ(ReadAll(a, w, 5).size(), 5u);
  EXPECT_NE(Command(a.h, "GET_ISAM_INFO").find("records:5;"), std::string::npos);
  // One line for the refusals, not one a retry.
  const std::string log = Log();
  size_t failed = 0;
  for (size_t at = log.find("Failed to Connect to Lock Server"); at != std::string::npos;
       at = log.find("Failed to Connect to Lock Server", at + 1))
    ++failed;
  EXPECT_EQ(failed, 1u) << log;
}

class SkorvCacheTrace : public SkorvCache {
 protected:
  std::string ClientIni() override {
    return "[GENERAL]\nClientLog=1\nCacheTrace=1\n[querycache]\nmemorylimit=1\n[isamcache]\nmemorylimit=0\n";
  }
};

TEST_F(SkorvCacheTrace, MemoryLimitAndExpiryAppearInTheTrace) {
  const std::string expiring = MakeTable("cexp", 4), kept = MakeTable("cmem", 4);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(Command(a.h, "SET_CACHE=ON"), "OK - SET_CACHE=ON");
  ASSERT_EQ(Command(a.h, "SET_ISAM_EXPIRES=1"), "OK - SET_ISAM_EXPIRES TO 1");
  const H_File we = a.Open(expiring);
  ASSERT_EQ(Command(a.h, "SET_ISAM_EXPIRES=0"), "OK - SET_ISAM_EXPIRES TO 0");
  const H_File wk = a.Open(kept);
  ASSERT_EQ(ReadAll(a, we, 4).size(), 4u);
  ASSERT_EQ(ReadAll(a, wk, 4).size(), 4u);
  // The job passes every 15 seconds.
  ASSERT_TRUE(WaitFor([&] { return Log().find("MEMORY_LIMIT") != std::string::npos; }, 17000)) << Log();
  const std::string log = Log();
  std::string upperExp = expiring, upperKept = kept;
  for (char& c : upperExp) c = char(toupper(c));
  for (char& c : upperKept) c = char(toupper(c));
  EXPECT_NE(log.find("CheanUp Isam Cache Data on Table " + upperExp + " due Expiration Time"), std::string::npos)
      << log;
  EXPECT_NE(log.find("FreeRecordCache (CHECK_EXPIRES) Table " + upperExp), std::string::npos) << log;
  EXPECT_NE(log.find("CheanUp Isam Cache Data on Table " + upperKept + " due memory limit reached"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("FreeRecordCache (MEMORY_LIMIT) Table " + upperKept), std::string::npos) << log;
  EXPECT_NE(log.find("---- SKORV CACHE STATUS (POSTGRES/VMX) ----"), std::string::npos) << log;
  // Emptied caches refill from the server.
  ASSERT_EQ(ReadAll(a, wk, 4).size(), 4u);
}

}  // namespace
}  // namespace velmorix::testing
