// The request processor without a socket, in this process, against the real
// PostgreSQL fixture: requests are written into its buffer and served there;
// and the shared temporary tables' clean-up that works through one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/dbsettings.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dummydbserver.h"
#include "lib_velmorix/session/sharedcleanup.h"
#include "lib_velmorix/session/tests/pg/inprocess.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::tString;

const DbFixture& Db() { return velmorix::testing::InProcessDb(); }
using velmorix::testing::InProcessGlobals;

class Socketless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    InProcessGlobals();
    srv = std::make_unique<tDummyDBServer>(nullptr);
    buf = srv->CommBuffer();
  }
  void TearDown() override {
    if (srv) srv->Done();
    srv.reset();
  }
  // Serves the request written since Begin; the reply's code.
  msint16 Serve() {
    EXPECT_TRUE(srv->ServeRequest());
    msint16 rc = 1;
    buf->ReadInt16(rc);
    return rc;
  }
  tCommBuffer& Begin(msint16 op) {
    buf->Reset();
    buf->WriteInt16(op);
    return *buf;
  }
  std::unique_ptr<tDummyDBServer> srv;
  tCommBuffer* buf = nullptr;
};

TEST_F(Socketless, IsRegisteredAsALocalConnection) {
  tDBProperties* p = srv->GetDBProperties();
  ASSERT_NE(p, nullptr);
  tString ip;
  p->IpOrigin(ip);
  EXPECT_STREQ(ip.Str(), "127.0.0.1");
  tString users;
  GetDBServerThreads()->GetUserInfo(users);
  EXPECT_NE(std::string(users.Str()).find("127.0.0.1"), std::string::npos);
  // A request frame without even an operation code is refused.
  buf->Reset();
  EXPECT_FALSE(srv->ServeRequest());
  msint16 rc = 0;
  buf->ReadInt16(rc);
  EXPECT_EQ(rc, COMM_PARAM_ERROR);
}

TEST_F(Socketless, ServesOpenSeekAndSkipOnItsBuffer) {
  const std::string t = "sx_dummy_" + std::to_string(getpid());
  int status = 0;
  Db().Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
                 " (code char(6) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer "
                 "NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, CONSTRAINT " +
                 t + "_pk PRIMARY KEY (r_e_c_n_o_)); CREATE INDEX " + t + "_1 ON " + t +
                 " (code, r_e_c_n_o_); INSERT INTO " + t +
                 " (code, r_e_c_n_o_) SELECT 'C' || lpad(r::text, 5, '0'), r FROM generate_series(1,5) r; SELECT 1",
             &status);

  // Record numbers as doubles, as a current client library asks for them.
  srv->SetCommLargeRecno(true);
  buf->SetCommLargeRecno(true);
  srv->SetEnvironment("POSTGRES/VMXDUMMY");
  ASSERT_EQ(srv->ConnectToDB(false), 0);
  msint16 rc = 1;
  buf->ReadInt16(rc);
  ASSERT_EQ(rc, 0);

  auto& o = Begin(OP_OPEN);
  o.WriteString(t.c_str());
  o.WriteByte(0);
  o.WriteByte(0);
  ASSERT_EQ(Serve(), 0);
  msint16 id = 0;
  msint reclen = 0;
  buf->ReadInt16(id);
  buf->ReadInt(reclen);
  ASSERT_EQ(id, 1);
  ASSERT_GT(reclen, 6);

  auto record = [&](double& recno, std::string& code) {
    buf->ReadDouble(recno);
    std::string image(size_t(reclen), '\0');
    buf->ReadBuffer(&image[0], reclen);
    code = image.substr(0, 6);
  };
  double recno = 0;
  std::string code;
  auto& f = Begin(OP_FIRST);
  f.WriteInt16(id);
  ASSERT_EQ(Serve(), 0);
  record(recno, code);
  EXPECT_EQ(recno, 1);
  EXPECT_EQ(code, "C00001");

  auto& s = Begin(OP_SKIP);
  s.WriteInt16(id);
  s.WriteInt(2);
  ASSERT_EQ(Serve(), 0);
  record(recno, code);
  EXPECT_EQ(recno, 3);
  EXPECT_EQ(code, "C00003");

  auto& k = Begin(OP_SETKEY);
  k.WriteInt16(id);
  k.WriteInt16(1);
  ASSERT_EQ(Serve(), 0);
  std::string image(size_t(reclen), ' ');
  memcpy(&image[0], "C00004", 6);
  auto& q = Begin(OP_SEEK);
  q.WriteInt16(id);
  q.WriteInt16(1);
  q.WriteInt16(6);
  q.WriteByte(0);
  q.WriteByte(0);
  q.WriteBuffer(image.data(), reclen);
  rc = Serve();
  ASSERT_EQ(rc, 0);
  record(recno, code);
  EXPECT_EQ(recno, 4);
  EXPECT_EQ(code, "C00004");

  auto& c = Begin(OP_CLOSE);
  c.WriteInt16(id);
  EXPECT_EQ(Serve(), 0);
  Db().Query("DROP TABLE " + t, &status);
}

}  // namespace

// ---- the shared temporary tables' clean-up, run once on the test's thread ----

namespace {

class SharedCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    // As a session's connect does before it starts a clean-up.
    SetDBConfigCache(InProcessGlobals()->GetConfigCache());
  }
  // One clean-up run over the environment; what it printed.
  static std::string RunCleanup(const char* env) {
    std::unique_ptr<tDBConnection> source(
        GetNewDBConnection(tString("POSTGRES"), tString(env), tString(""), tString(""), false, false));
    EXPECT_NE(source, nullptr);
    if (!source) return "";
    tConsoleCapture console;
    auto* job = new tSharedCleanupJob(source.get());
    EXPECT_EQ(job->Execute(), 0u);
    delete job;
    return console.text;
  }
  static std::string Upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

// Servers of other tests clean the same database up at their first connect:
// a table this run must leave is checked by what this run printed, a table
// it must drop by its being gone.
TEST_F(SharedCleanup, DropsTheSharedTablesNoConnectionKeepsAlive) {
  const std::string tag = std::to_string(getpid());
  enum Expect { kept, dropped, failed };
  struct Case {
    const char* prefix;
    bool cached;
    msint keepAlive;
    Expect expect;
  } cases[] = {
      {"sh__left", false, 0, dropped},  // never described by a connection here
      {"sh__live", true, 300, kept},    // refreshed within its keep-alive
      {"sh__idle", true, 0, dropped},   // cached without a keep-alive
      {"sx__plain", false, 0, kept},    // not a shared temporary table
      {"sh__held", false, 0, failed},   // another table refers to it
      {"sh__next", false, 0, dropped},  // after a drop that failed
  };
  const std::string ref = "sx__ref" + tag;
  for (const Case& c : cases) {
    const std::string t = c.prefix + tag;
    // The referring table comes in the same transaction: another server's
    // clean-up must never see the held table without it.
    const std::string referrer =
        c.expect == failed ? "DROP TABLE IF EXISTS " + ref + "; CREATE TABLE " + ref + " (x int REFERENCES " + t + "); "
                           : "";
    Db().Query("SET client_min_messages = warning; BEGIN; DROP TABLE IF EXISTS " + t + " CASCADE; CREATE TABLE " + t +
               " (x int PRIMARY KEY); " + referrer + "COMMIT; SELECT 1");
    if (c.cached) {
      auto* def = new tTableDefinition(Upper(t).c_str(), "VMXDUMMY");
      def->SetKeepAlive(c.keepAlive);
      ASSERT_TRUE(DbTableCache().AddTable(def, "VMXDUMMY"));
    }
  }
  const std::string out = RunCleanup("VMXDUMMY");
  // The job's own processor has left the connection registry.
  tString users;
  GetDBServerThreads()->GetUserInfo(users);
  EXPECT_EQ(std::string(users.Str()).find("Clean-Up Task"), std::string::npos) << users.Str();
  for (const Case& c : cases) {
    const std::string t = c.prefix + tag;
    SCOPED_TRACE(t);
    const std::string tables = Db().Query("SELECT count(*) FROM pg_tables WHERE tablename = '" + t + "'");
    switch (c.expect) {
      case dropped:
        EXPECT_EQ(tables, "0") << out;
        break;
      case kept:
        EXPECT_EQ(out.find(Upper(t)), std::string::npos) << out;
        if (c.prefix[1] == 'x') {
          EXPECT_EQ(tables, "1");
        }
        break;
      case failed:
        EXPECT_NE(out.find("[INFO] [POSTGRES/VMXDUMMY] Cleanup Shared Temporary Table " + Upper(t) +
                           " ***FAILED***\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(tables, "1");
        break;
    }
    if (c.cached) DbTableCache().DeleteTable(Upper(t).c_str(), "VMXDUMMY");
  }
  for (const Case& c : cases)
    Db().Query(std::string("SET client_min_messages = warning; DROP TABLE IF EXISTS ") + c.prefix + tag +
               " CASCADE; SELECT 1");
  Db().Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + ref + "; SELECT 1");
}

// While the job waits for a table another holds, the monitor sees it as a
// connection of its own from the loopback address. The table is referred to,
// so that no other server's clean-up drops it first.
TEST_F(SharedCleanup, AJobWaitingForATableIsShownAsALocalConnection) {
  const std::string tag = std::to_string(getpid());
  const std::string t = "sh__busy" + tag, ref = "sx__busyref" + tag;
  Db().Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + " CASCADE; CREATE TABLE " + t +
             " (x int PRIMARY KEY); CREATE TABLE " + ref + " (x int REFERENCES " + t + "); SELECT 1");
  std::string users, out;
  auto held = std::make_unique<tNamedLockGuard>(theZIXGlobals->GetGlbLock(), "VMXDUMMY", Upper(t).c_str());
  std::thread job([&] { out = RunCleanup("VMXDUMMY"); });
  for (int i = 0; i < 2000 && users.find("Clean-Up Task") == std::string::npos; ++i) {
    usleep(5000);
    tString text;
    GetDBServerThreads()->GetUserInfo(text);
    users = text.Str();
  }
  held.reset();  // whatever was seen, so that the job always ends
  job.join();
  EXPECT_NE(users.find("Shared Temporary Tables Clean-Up Task"), std::string::npos) << users;
  EXPECT_NE(users.find("127.0.0.1"), std::string::npos) << users;
  EXPECT_NE(out.find("Cleanup Shared Temporary Table " + Upper(t) + " ***FAILED***"), std::string::npos) << out;
  Db().Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + ref + ", " + t + "; SELECT 1");
}

TEST_F(SharedCleanup, AConnectionThatFailsIsLoggedAndDropsNothing) {
  const std::string dir = "/tmp/vmxcleanup-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  const std::string before = fLogFileName;
  ASSERT_TRUE(SetLogFileName((dir + "/velmorix.log").c_str()));
  const std::string out = RunCleanup("VMXNOSUCHENV");
  SetLogFileName(before.c_str());
  EXPECT_EQ(out.find("Cleanup Shared Temporary Table"), std::string::npos) << out;
  EXPECT_NE(out.find("[BEGINLOG]\n[ERROR] Failed to execute shared temporary tables cleanup.\n"), std::string::npos)
      << out;
  std::ifstream in(dir + "/velmorix.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find(" : [ERROR] Failed to execute shared temporary tables cleanup.\n"), std::string::npos) << log;
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
