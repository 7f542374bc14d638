// The monitor's user list and kill against live application sessions on the
// PostgreSQL fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib_common/storedpwd.h"
#include "lib_velmorix/monitor/tests/monitorclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

using namespace velmorix::testing;

namespace {

const DbFixture& Db() { return DbFixture::Get("pg"); }

// Thread ids of the application sessions in a user list (fields end in 0x02,
// records in 0x01). A server task listed while it runs (the shared temporary
// tables clean-up after an environment's first connection) has no user and
// is left out.
// The records of the application sessions, each as its fields.
std::vector<std::vector<std::string>> Records(const std::string& list) {
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\x01', at);
    if (end == std::string::npos) end = list.size();
    std::vector<std::string> fields;
    for (size_t f = at; f < end;) {
      size_t next = list.find('\x02', f);
      if (next == std::string::npos || next > end) next = end;
      fields.push_back(list.substr(f, next - f));
      f = next + 1;
    }
    if (fields.size() > 1 && !fields[1].empty()) out.push_back(fields);
    at = end + 1;
  }
  return out;
}

std::vector<std::string> Threads(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\x01', at);
    if (end == std::string::npos) end = list.size();
    const std::string rec = list.substr(at, end - at);
    const size_t idEnd = rec.find('\x02');
    const bool hasUser = idEnd != std::string::npos && idEnd + 1 < rec.size() && rec[idEnd + 1] != '\x02';
    if (!rec.empty() && hasUser) out.push_back(rec.substr(0, idEnd));
    at = end + 1;
  }
  return out;
}

TEST(MonitorUsers, ListsLiveSessionsAndKillsOne) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  velmorix::tString cipher;
  WriteEncryptedPassword(velmorix::tString("pw"), cipher);
  const DbFixture& db = Db();
  tServerProcess server("[General]\nThreadMin=4\nODBC30=1\nuser=admin\npassword=\\\\" + std::string(cipher.Str()) +
                            "\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\nConnectionMode=2\n"
                            "ConnectionString=DSN=" +
                            db.dsn + ";UID=" + db.user + ";PWD=" + db.password + "\n",
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  tProtoClient a, b;
  tProtoClient::tLogin l;
  l.environment = "POSTGRES/VMX";
  std::string text;
  ASSERT_TRUE(a.Open(server.port));
  ASSERT_EQ(a.Login(l, &text), 0) << text;
  ASSERT_TRUE(b.Open(server.port));
  ASSERT_EQ(b.Login(l, &text), 0) << text;

  tMonitorPeer m;
  ASSERT_EQ(m.Open(server.port, "20240224-20240301"), 0);
  ASSERT_EQ(m.Login("admin", "pw"), 0);
  std::string list;
  auto users = [&](msint& count) {
    m.c.Begin(64);
    EXPECT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
    m.c.buf.ReadInt(count);
    list = m.String();
    return Threads(list);
  };
  msint count = 0;
  std::vector<std::string> threads;
  for (int i = 0; i < 30 && threads.size() < 2; ++i) {
    threads = users(count);
    if (threads.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(count, 2);
  // Each session shows its kind and environment and the database session
  // behind it, a live backend.
  for (const auto& f : Records(list)) {
    ASSERT_EQ(f.size(), 18u);
    EXPECT_EQ(f[6], "POSTGRES/VMX");
    const size_t blank = f[7].rfind(' ');
    ASSERT_TRUE(f[7].size() > 2 && f[7].front() == '(' && f[7].back() == ')' && blank != std::string::npos) << f[7];
    const std::string pid = f[7].substr(blank + 1, f[7].size() - blank - 2);
    int status = 0;
    EXPECT_EQ(Db().Query("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid, &status), "1") << f[7];
  }

  m.c.Begin(70).WriteString((" " + threads[0] + " ").c_str());
  ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
  msint rc = -1;
  m.c.buf.ReadInt(rc);
  EXPECT_EQ(rc, 0);
  // The killed session is closed; one of the two clients sees it.
  const bool aClosed = a.ClosedWithin(5000) || b.ClosedWithin(5000);
  EXPECT_TRUE(aClosed);
  for (int i = 0; i < 30 && threads.size() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    threads = users(count);
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(count, 1);
  // A thread id nobody has still answers 0.
  m.c.Begin(70).WriteString("999999999");
  ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
  m.c.buf.ReadInt(rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace
