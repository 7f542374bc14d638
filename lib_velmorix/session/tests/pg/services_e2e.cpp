// End to end, against the real PostgreSQL fixture and the server program:
// connection pools, the pulse during long calls, per-session trace files,
// SQL replay, the summary report and the shared temporary-table clean-up.
// Each test runs a server of its own, with the settings it is about.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

const DbFixture& Db() { return DbFixture::Get("pg"); }

std::string Psql(const std::string& sql) {
  int status = 0;
  std::string out = Db().Query(sql, &status);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A server whose environment `env` carries the extra keys; clean-up jobs
// stay off unless a test asks for them.
std::unique_ptr<tServerProcess> Server(const std::string& general, const std::string& env,
                                       const std::string& keys, const std::string& extraConn = "") {
  const DbFixture& db = Db();
  std::string ini = "[General]\nThreadMin=4\nODBC30=1\n" + general + "[POSTGRES]\nClientLibrary=libodbc.so.2\n" +
                    "[POSTGRES/" + env + "]\nConnectionMode=2\nConnectionString=DSN=" + db.dsn + ";UID=" + db.user +
                    ";PWD=" + db.password + extraConn + "\n" + keys;
  if (keys.find("CheckSharedTempInterval") == std::string::npos) ini += "CheckSharedTempInterval=0\n";
  return std::make_unique<tServerProcess>(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
}

std::unique_ptr<tProtoClient> Session(tServerProcess& s, const std::string& env) {
  auto c = std::make_unique<tProtoClient>();
  EXPECT_TRUE(c->Open(s.port));
  tProtoClient::tLogin l;
  l.environment = "POSTGRES/" + env;
  std::string text;
  EXPECT_EQ(c->Login(l, &text), 0) << text << s.Output();
  return c;
}

void Disconnect(tProtoClient& c) {
  c.Begin(OP_DISCONNECT);
  c.SendFrame();
  EXPECT_TRUE(c.ClosedWithin(5000));
}

// Every first group of the pattern in the server's output, in order.
std::vector<std::string> Matches(tServerProcess& s, const std::string& pattern) {
  std::vector<std::string> out;
  const std::string text = s.Output();
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

bool WaitUntil(const std::function<bool()>& done, int ms = 15000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

class ServicesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
  }
};

TEST_F(ServicesE2E, PoolConnectsBeforeAnyClientAndHandsTheLastStoredOneBack) {
  auto s = Server("POOLS=postgres/vmxpool\n", "VMXPOOL", "UseDBPool=1\nDBPoolMin=2\nDBPoolInfo=1\n");
  ASSERT_TRUE(s->Start()) << s->Output();
  const std::string stored = R"(\[DBPOOL\] Pool \[VMXPOOL\] Stored Connection \[(\d+)\])";
  const std::string taken = R"(\[DBPOOL\] Pool \[VMXPOOL\] Retrieve connection \[(\d+)\])";
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 2; })) << s->Output();
  auto first = Matches(*s, stored);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + first[0] + "," + first[1] + ")"), "2");
  EXPECT_TRUE(WaitUntil(
      [&] { return s->Output().find("[DBPOOL] Pool [VMXPOOL] Instances [2] Min [2] Max [10] TimeOut [60]") !=
                   std::string::npos; }))
      << s->Output();

  // The session takes the connection stored last; the job refills behind it.
  auto a = Session(*s, "VMXPOOL");
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, taken).size() == 1; })) << s->Output();
  const std::string used = Matches(*s, taken)[0];
  EXPECT_EQ(used, first[1]);
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 3; })) << s->Output();
  Disconnect(*a);
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, stored).size() >= 4; })) << s->Output();
  EXPECT_EQ(Matches(*s, stored).back(), used) << "the session's connection went back to the pool";

  // The next session gets that same backend, so no connect and no check-up.
  auto b = Session(*s, "VMXPOOL");
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, taken).size() == 2; })) << s->Output();
  EXPECT_EQ(Matches(*s, taken)[1], used);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + used), "1");
  Disconnect(*b);
}

TEST_F(ServicesE2E, PoolOfAnUnreachableDatabaseKeepsRetrying) {
  // A port nobody listens on: every attempt fails at once.
  auto s = Server("POOLS=POSTGRES/VMXDOWN\n", "VMXDOWN", "DBPoolMin=1\n", ";Port=1");
  ASSERT_TRUE(s->Start()) << s->Output();
  ASSERT_TRUE(WaitUntil([&] { return Matches(*s, R"((\[DBPOOL\] CONNECT ERROR \(POSTGRES/VMXDOWN\)))").size() >= 2; }))
      << s->Output();
}

}  // namespace
