// A slave's lock engine (the proxy over the lock-client connection) against
// a real master server process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/skorv.h"
#include "lib_base/memstream.h"
#include "lib_velmorix/db/tests/console_capture.h"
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

// A verbose proxy writes one line per call with what the master answered.
TEST_F(SlaveProxy, VerboseProxyWritesEachCallWithItsAnswer) {
  ASSERT_TRUE(proxy->RLock(1, 7, "ENV|V", 3, 0));
  proxy->SetVerbose(true);
  tConsoleCapture out;
  velmorix::tString report;
  proxy->InspectLocks(report, 0, 7);
  const size_t at = out.text.find("ZQ_LockClientInspectLocks(Hold time 0.000000 Thread Id 7) Ret ");
  ASSERT_NE(at, std::string::npos) << out.text;
  EXPECT_NE(out.text.find(std::string(" (") + report.Str() + ")\n", at), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("[tRecordLockClient]["), std::string::npos) << out.text;
  proxy->SetVerbose(false);
  out.text.clear();
  proxy->InspectLocks(report, 0, 7);
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(proxy->RUnLock(1, 7, "ENV|V", 3, 0));
}

// The client library's lock client and this proxy against one master: what
// one end does, the other sees, request by request. Both write and read
// their frames through one set of functions; the master's service is the
// independent reader here.
TEST_F(SlaveProxy, ClientLibrarySeesWhatTheProxyDoesAndTheOtherWayRound) {
  H_Zix lib = ZQ_GetLockClient(short(master.port));
  ASSERT_EQ(ZQ_ConnectLockClient(lib, const_cast<char*>("127.0.0.1"), 4001, 1), 0);
  velmorix::tString text;
  char info[SKORV_LOCK_OWNER_TEXT] = "";
  // Record locks and the holder's text, both ways.
  ASSERT_EQ(ZQ_LockClientRLock(lib, 11, 7, "ENV|W", 5, 0), 0);
  ASSERT_EQ(ZQ_LockClientSetOwnerInfo(lib, 11, "ann|orders", 0), 0);
  EXPECT_FALSE(proxy->RLock(22, 7, "ENV|W", 5, 0));
  // The master adds where the holder lives.
  EXPECT_EQ(proxy->LockOwnerInfo(7, "ENV|W", 5, text), mshandleT(1));
  EXPECT_EQ(std::string(text.Str()), "ann|orders\tSlave: 127.0.0.1:4001,11");
  text = "";
  EXPECT_FALSE(proxy->RMultLock(22, 7, "ENV|W", "6,5", text, 0));
  EXPECT_EQ(std::string(text.Str()), "ann|orders\tSlave: 127.0.0.1:4001,11");
  ASSERT_TRUE(proxy->RLock(22, 7, "ENV|W", 6, 0));
  ASSERT_TRUE(proxy->RLock(22, 7, "ENV|W", 6, 0)) << "again by its holder";
  proxy->SetOwnerInfo(22, "bob|lines", 0);
  EXPECT_EQ(ZQ_LockClientRLock(lib, 11, 7, "ENV|W", 6, 0), -31);
  EXPECT_EQ(ZQ_LockClientLockOwnerInfo(lib, 7, "ENV|W", 6, info), 0);
  EXPECT_EQ(std::string(info), "bob|lines\tSlave: 127.0.0.1:5555,22");
  EXPECT_TRUE(proxy->RUnLock(22, 7, "ENV|W", 6, 0));
  EXPECT_EQ(ZQ_LockClientRLock(lib, 11, 7, "ENV|W", 6, 0), 0);
  text = "";
  EXPECT_EQ(proxy->LockOwnerInfo(7, "ENV|W", 99, text), mshandleT(0));
  EXPECT_TRUE(text.IsEmptyString());
  // Table locks, virtual locks.
  ASSERT_TRUE(proxy->FLock(22, 7, "ENV|X", 0));
  EXPECT_EQ(ZQ_LockClientFLock(lib, 11, 7, "ENV|X", 0), -31);
  EXPECT_TRUE(proxy->FUnLock(22, 7, "ENV|X", 0));
  EXPECT_EQ(ZQ_LockClientFLock(lib, 11, 7, "ENV|X", 0), 0);
  ASSERT_TRUE(proxy->VirtualLock(22, "BATCH", 0, "ENV", text));
  EXPECT_EQ(ZQ_LockClientISVLock(lib, "BATCH", "ENV", 0), 0);
  EXPECT_EQ(ZQ_LockClientVLock(lib, 11, "BATCH", "ENV", 0), -31);
  EXPECT_TRUE(proxy->VirtualUnLock(22, "BATCH", 0, "ENV"));
  EXPECT_EQ(ZQ_LockClientVLock(lib, 11, "BATCH", "ENV", 0), 0);
  EXPECT_TRUE(proxy->IsVirtualLock("BATCH", 0, "ENV", text));
  // Opens, counts, numbers, structure strings.
  ASSERT_TRUE(proxy->SetOpen(22, 7, "ENV|Y", 1, 0));
  char* open = nullptr;
  ASSERT_EQ(ZQ_LockClientGetOpen(lib, 7, "ENV|Y", &open), 0);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(std::string(open).rfind("22,", 0), 0u) << open;
  v40ZQ_FreeMem(open);
  EXPECT_EQ(ZQ_LockClientSetOpen(lib, 11, 7, "ENV|Y", 0, 0), -15) << "open exclusively by the proxy's owner";
  EXPECT_TRUE(proxy->SetClose(22, 7, "ENV|Y", 0));
  EXPECT_EQ(ZQ_LockClientSetOpen(lib, 11, 7, "ENV|Y", 0, 0), 0);
  velmorix::tString opens;
  EXPECT_TRUE(proxy->GetOpen(7, "ENV|Y", opens));
  EXPECT_EQ(std::string(opens.Str()).rfind("11,", 0), 0u) << opens.Str();
  ASSERT_EQ(ZQ_LockClientSetRecCount(lib, 7, "ENV|Y", 500), 0);
  EXPECT_EQ(proxy->RecCount(7, "ENV|Y"), 500);
  const msrecno mine = proxy->GetNextRecno(22, 7, "ENV|Y", 1, 0);
  EXPECT_GT(mine, 0);
  EXPECT_EQ(ZQ_LockClientNextRecno(lib, 11, 7, "ENV|Y", 1, 0), double(mine + 1));
  char def[kTableStructBufferSize] = "";
  EXPECT_FALSE(proxy->GetTableStruct(7, "ENV|Z", def));
  ASSERT_TRUE(proxy->SetTableStruct(7, "ENV|Z", const_cast<char*>("0A0B0C")));
  std::vector<char> got(SKORV_TABLE_DEF_TEXT);
  ASSERT_EQ(ZQ_LockClientGetStruct(lib, 7, "ENV|Z", got.data()), 0);
  EXPECT_STREQ(got.data(), "0A0B0C");
  ASSERT_EQ(ZQ_LockClientSetStruct(lib, 7, "ENV|Z", "0D0E"), 0);
  ASSERT_TRUE(proxy->GetTableStruct(7, "ENV|Z", def));
  EXPECT_STREQ(def, "0D0E");
  // Reports and commands read the same from both ends.
  std::vector<char> report(SKORV_LOCK_REPORT_TEXT);
  ASSERT_EQ(ZQ_LockClientInspectLocks(lib, 0, 0, report.data()), 0);
  proxy->InspectLocks(text = "", 0, 0);
  EXPECT_NE(std::string(text.Str()).find("ENV|W"), std::string::npos) << text.Str();
  EXPECT_STREQ(report.data(), text.Str());
  char* mode = nullptr;
  ASSERT_EQ(ZQ_LockCommand2(lib, 7, "", &mode), 0);
  text = "";
  EXPECT_EQ(proxy->LockCommand(7, "", text, 0), 0);
  EXPECT_STREQ(mode ? mode : "", text.Str());
  v40ZQ_FreeMem(mode);
  // The whole state, byte for byte.
  TMemoryStream m;
  proxy->SaveLocks(m);
  std::vector<char> state(m.DataSize() + 64);
  int size = int(state.size());
  ASSERT_EQ(ZQ_LockClientSaveLocks(lib, &size, state.data()), 0);
  ASSERT_EQ(size_t(size), size_t(m.DataSize()));
  EXPECT_EQ(memcmp(state.data(), m.DataBuffer(), size_t(size)), 0);
  ZQ_DisconnectLockClient(lib);
  ZQ_ReleaseLockClient(lib);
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

// An ending slave session's proxy asks once: while the master is away it
// answers its refusal at once, and goes through again once it is back.
TEST_F(SlaveProxy, ProxyThatDoesNotWaitAsksOnce) {
  tRecordLockClient once(conn.get(), 0);
  ASSERT_TRUE(once.RLock(1, 7, "ENV|T", 3, 0));
  master.Stop();
  EXPECT_FALSE(once.RLock(1, 7, "ENV|T", 4, 0));  // finds the link broken
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(once.RLock(1, 7, "ENV|T", 4, 0));
  EXPECT_FALSE(once.FUnLock(1, 0, nullptr, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "the calls waited";
  ASSERT_TRUE(master.Start()) << master.Output();
  ASSERT_TRUE(WaitOk(*conn, 20000));
  EXPECT_TRUE(once.RLock(1, 7, "ENV|T", 4, 0));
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

// A thread still busy when its object goes away is waited for, not left
// joinable (which ends the process) nor running on a freed object.
TEST(SlaveProxyDown, AConnectionGoneWaitsForItsThreadPastItsStopTime) {
  std::atomic<bool> entered{false}, left{false};
  tLockClientHooks h;
  h.setActiveMaster = [&](const char*, int) {
    if (entered.exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    left = true;
  };
  auto conn = std::make_unique<tLockClientConnThread>("127.0.0.1", 1, 5555, h);
  conn->SetDestroyWait(50);
  conn->Start();
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  conn.reset();
  EXPECT_TRUE(left);
}
