// A slave's lock engine (the proxy over the lock-client connection) against
// a real master server process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib_base/memstream.h"
#include "lib_velmorix/lock/lockproxy.h"
#include "lib_velmorix/lock/tests/proc/lockpeer.h"
#include "lib_velmorix/session/tests/serverproc.h"

using namespace velmorix::testing;

namespace {

const char* kIni = "[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.1\n";

// The connection as a SLAVE makes it, to the given master port.
tLockClientHooks SlaveHooks(int port) {
  tLockClientHooks h;
  h.masterConfig = [port](std::string& host, int& p) {
    host = "127.0.0.1";
    p = port;
    return true;
  };
  h.zixMode = [] { return 2; };
  return h;
}

bool WaitOk(tLockClientConnThread& t, int ms) {
  for (int i = 0; i < ms / 50; ++i) {
    if (t.GetStatus() == eLockStatusOk) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return t.GetStatus() == eLockStatusOk;
}

class SlaveProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(master.Start()) << master.Output();
    conn = std::make_unique<tLockClientConnThread>("127.0.0.1", master.port, 5555, SlaveHooks(master.port));
    conn->Start();
    ASSERT_TRUE(WaitOk(*conn, 10000));
    proxy = std::make_unique<tRecordLockClient>(conn.get());
  }
  void TearDown() override {
    proxy.reset();
    if (conn) { EXPECT_TRUE(conn->Stop(10000)); }
  }
  tServerProcess master{kIni, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM};
  std::unique_ptr<tLockClientConnThread> conn;
  std::unique_ptr<tRecordLockClient> proxy;
};

}  // namespace

TEST_F(SlaveProxy, LocksAreTheMastersLocks) {
  EXPECT_GT(conn->GetClientLocation(), 0);
  tLockPeer other;
  ASSERT_TRUE(other.Open(master.port));
  ASSERT_EQ(other.Hello(), 0);
  // The master holds a record for another peer: the slave's lock is refused.
  ASSERT_EQ(other.Lock(19, 9, "ENV|T", 3), 0);
  EXPECT_FALSE(proxy->RLock(1, 7, "ENV|T", 3, 0));
  EXPECT_TRUE(proxy->RLock(1, 7, "ENV|T", 4, 0));
  EXPECT_EQ(other.Lock(19, 9, "ENV|T", 4), -31);
  // Unlocking what it does not hold still counts as done.
  EXPECT_TRUE(proxy->RUnLock(1, 7, "ENV|T", 99, 0));
  EXPECT_TRUE(proxy->RUnLock(1, 7, "ENV|T", 4, 0));
  EXPECT_EQ(other.Lock(19, 9, "ENV|T", 4), 0);
  velmorix::tString holder;
  EXPECT_FALSE(proxy->RMultLock(1, 7, "ENV|T", "3,5", holder, 0));
  EXPECT_TRUE(proxy->FLock(1, 7, "ENV|U", 0));
  EXPECT_EQ(other.Lock(51, 9, "ENV|U", 0), -31);
  velmorix::tString answer;
  EXPECT_EQ(proxy->LockCommand(27, "", answer, 0), -52);
  EXPECT_STREQ(answer.Str(), "UNKNOW LOCKCOMMAND 27");
  // Numbering commands are served by the master's numbering service.
  answer = "";
  EXPECT_EQ(proxy->LockCommand(14, "DSN|PROXYSEQ,0001", answer, 0), 0);
  EXPECT_STREQ(answer.Str(), "0");
  answer = "";
  EXPECT_EQ(proxy->LockCommand(15, "127.0.0.1,1,7,DSN|PROXYSEQ", answer, 0), 0);
  EXPECT_STREQ(answer.Str(), "0,0001");
  answer = "kept";
  EXPECT_EQ(proxy->LockCommand(5, "", answer, 0), 0);  // no answer text: kept as it was
  EXPECT_STREQ(answer.Str(), "kept");
  EXPECT_TRUE(proxy->SetOpen(1, 7, "ENV|T", 0, 0));
  velmorix::tString open;
  EXPECT_TRUE(proxy->GetOpen(7, "ENV|T", open));
  EXPECT_FALSE(open.IsEmptyString());
  // The whole state comes over as a stream the local server can load.
  TMemoryStream m;
  proxy->SaveLocks(m);
  EXPECT_GT(m.DataSize(), 16u);
}

TEST_F(SlaveProxy, MasterRestartWhileTheSlaveWaits) {
  ASSERT_TRUE(proxy->RLock(1, 7, "ENV|T", 3, 0));
  const int before = conn->GetClientLocation();
  master.Stop();
  // A call on the lost connection fails fast and the thread notices.
  EXPECT_FALSE(proxy->RLock(1, 7, "ENV|T", 4, 0));
  std::thread restart([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    master.Start();
  });
  // This call waits for the thread to come back, then goes through.
  EXPECT_TRUE(proxy->RLock(1, 7, "ENV|T", 3, 0));
  restart.join();
  // The new master never saw the old location: it gave a new one.
  EXPECT_NE(conn->GetClientLocation(), before);
  EXPECT_NE(master.Output().find("SETLOCATION FAILED - UNKNOW LOCATION"), std::string::npos);
}

TEST(SlaveProxyDown, NoThreadAnswersNoConnection) {
  tRecordLockClient p(nullptr);
  velmorix::tString text = "same";
  EXPECT_FALSE(p.RLock(1, 7, "ENV|T", 3, 0));
  EXPECT_EQ(p.GetNextRecno(1, 7, "ENV|T", 1, 0), -1);
  EXPECT_EQ(p.RecCount(7, "ENV|T"), -1);
  EXPECT_EQ(p.LockCommand(6, "", text, 0), -44);
  EXPECT_EQ(p.GetCacheNotifyCmd(text, 0), -44);
  EXPECT_STREQ(text.Str(), "same");
  EXPECT_STREQ(p.GetCurrentStatusStr(), "#NULL");
}
