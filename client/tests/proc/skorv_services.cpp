// The lock-service and numbering clients of libskorv.so against the real
// server program (no database), through the exported functions only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace {

using velmorix::testing::FreeLoopbackPort;
using velmorix::testing::tServerProcess;

// A master whose lock service admits client libraries from `clients`.
std::string LockIni(const std::string& clients) {
  return "[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.9\nLockPeerClients=" + clients + "\n";
}

constexpr int kHash = 7;
const char* kTable = "ENV|ORDERS";

// A lock client connected at the end of construction; released with the scope.
struct tLockConn {
  H_Zix h;
  short rc;
  explicit tLockConn(int port, int lockType = 0) : h(ZQ_GetLockClient(short(port))) {
    rc = ZQ_ConnectLockClient(h, const_cast<char*>("127.0.0.1"), 0, lockType);
  }
  ~tLockConn() { ZQ_ReleaseLockClient(h); }
  short Lock(unsigned owner, double recno) { return ZQ_LockClientRLock(h, owner, kHash, kTable, recno, 0); }
  short Unlock(unsigned owner, double recno) { return ZQ_LockClientRUnLock(h, owner, kHash, kTable, recno, 0); }
  std::string OwnerOf(double recno, short* code = nullptr) {
    char info[SKORV_LOCK_OWNER_TEXT] = "untouched";
    const short c = ZQ_LockClientLockOwnerInfo(h, kHash, kTable, recno, info);
    if (code) *code = c;
    return info;
  }
  int Location() {
    int l = -1;
    return ZQ_LockClientGetLocation(h, &l) == 0 ? l : -1;
  }
};

class LockClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new tServerProcess(LockIni("127.0.0.1"), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started) << server->Output(); }
  static tServerProcess* server;
  static bool started;
};
tServerProcess* LockClient::server = nullptr;
bool LockClient::started = false;

TEST_F(LockClient, HandshakeAndRefusals) {
  {
    tLockConn c(server->port);
    ASSERT_EQ(c.rc, 0) << server->Output();
    EXPECT_EQ(ZQ_LockClientIsConnected(c.h), 1);
    EXPECT_GT(c.Location(), 0);
    char answer[SKORV_LOCK_TEXT] = "";
    EXPECT_EQ(ZQ_LockCommand(c.h, 9, "", answer), 0);
    EXPECT_STREQ(answer, "1") << "server mode MASTER";
    ZQ_DisconnectLockClient(c.h);
    EXPECT_EQ(ZQ_LockClientIsConnected(c.h), 0);
    EXPECT_EQ(c.Lock(1, 1), -2) << "nothing is sent once disconnected";
  }
  // Only a server address may connect as a slave server.
  EXPECT_EQ(tLockConn(server->port, 1).rc, -36);
  // An address that is not configured for client libraries.
  {
    tServerProcess other(LockIni("127.0.0.2"), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(other.Start()) << other.Output();
    tLockConn c(other.port);
    EXPECT_EQ(c.rc, -36);
    EXPECT_EQ(ZQ_LockClientIsConnected(c.h), 0);
    EXPECT_EQ(c.Lock(1, 1), -2);
    EXPECT_EQ(ZQ_LockClientNextRecno(c.h, 1, kHash, kTable, 1, 0), -2.0);
    EXPECT_NE(other.Output().find("is not a configured lock peer"), std::string::npos);
  }
  EXPECT_EQ(tLockConn(FreeLoopbackPort()).rc, -2) << "nobody listening";
  // A null handle is refused, not followed.
  EXPECT_EQ(ZQ_LockClientIsConnected(nullptr), 0);
  EXPECT_EQ(ZQ_LockClientRLock(nullptr, 1, kHash, kTable, 1, 0), -2);
  EXPECT_EQ(ZQ_LockClientRecCount(nullptr, kHash, kTable), -2.0);
  int size = 8;
  char* block = nullptr;
  EXPECT_EQ(ZQ_LockClientSaveLocks(nullptr, &size, nullptr), -2);
  EXPECT_EQ(ZQ_LockClientSaveNumbering(nullptr, &size, &block), -2);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 8);
}

TEST_F(LockClient, RecordAndTableLocksContendBetweenClients) {
  tLockConn a(server->port), b(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  ASSERT_NE(a.Location(), b.Location());
  EXPECT_EQ(a.Lock(11, 5.9), 0) << "5.9 locks record 5";
  EXPECT_EQ(b.Lock(22, 5), -31);
  EXPECT_EQ(b.Lock(22, 6), 0);
  // Owner texts as the service keeps them: none stored, then a text, to
  // which the service adds the peer that stored it.
  short code = 1;
  const std::string noNode = b.OwnerOf(5, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(noNode, "Internal|Lock owner not found.(11," + std::to_string(a.Location()) + ")");
  const std::string peer = "\tSlave: 127.0.0.1:0,11";
  EXPECT_EQ(ZQ_LockClientSetOwnerInfo(a.h, 11, "ann|orders", 0), 0);
  EXPECT_EQ(b.OwnerOf(5), "ann|orders" + peer);
  EXPECT_EQ(b.OwnerOf(9, &code), "untouched");
  EXPECT_EQ(code, -25);

  // A multi-lock is all or none and names the holder of a refused record.
  char holder[SKORV_LOCK_OWNER_TEXT] = "";
  EXPECT_EQ(ZQ_LockClientRMultLock(b.h, 22, kHash, kTable, "7,5,8", holder, 0), -31);
  EXPECT_EQ(holder, "ann|orders" + peer);
  EXPECT_EQ(a.Lock(11, 7), 0) << "7 stayed free";
  // Another holder's record locks keep the table lock out.
  EXPECT_EQ(ZQ_LockClientFLock(a.h, 11, kHash, kTable, 0), -31);
  EXPECT_EQ(b.Unlock(22, 6), 0);
  EXPECT_EQ(ZQ_LockClientFLock(a.h, 11, kHash, kTable, 0), 0);
  EXPECT_EQ(ZQ_LockClientFLock(b.h, 22, kHash, kTable, 0), -31);
  // The lock engine checks a record lock against that record's own lock
  // only: another holder's table lock does not keep it out.
  EXPECT_EQ(b.Lock(22, 9), 0);
  EXPECT_EQ(b.Unlock(22, 9), 0);
  EXPECT_EQ(ZQ_LockClientFUnLock(a.h, 11, kHash, kTable, 0), 0);
  EXPECT_EQ(b.Lock(22, 5), 0) << "the table unlock freed every lock of the holder";

  // Named locks.
  EXPECT_EQ(ZQ_LockClientVLock(a.h, 11, "BATCH", "ENV", 0), 0);
  EXPECT_EQ(ZQ_LockClientVLock(b.h, 22, "BATCH", "ENV", 0), -31);
  EXPECT_EQ(ZQ_LockClientISVLock(b.h, "BATCH", "ENV", 0), 0) << "0: the name is locked";
  EXPECT_EQ(ZQ_LockClientVUnLock(a.h, 11, "BATCH", "ENV", 0), 0);
  EXPECT_EQ(ZQ_LockClientISVLock(b.h, "BATCH", "ENV", 0), -31);
  EXPECT_EQ(ZQ_LockClientVLock(b.h, 22, "BATCH", "ENV", 0), 0);

  // Record numbers from the service: the next free number comes locked.
  const double next = ZQ_LockClientNextRecno(a.h, 11, kHash, kTable, 1, 0);
  EXPECT_GE(next, 1.0);
  EXPECT_EQ(b.Lock(22, next), -31);
  EXPECT_EQ(ZQ_LockClientSetRecCount(a.h, kHash, kTable, 500.7), 0);
  EXPECT_EQ(ZQ_LockClientRecCount(b.h, kHash, kTable), 500.0);
}

TEST_F(LockClient, CacheNoticesReachTheRegisteredClient) {
  tLockConn cache(server->port), app(server->port);
  ASSERT_EQ(cache.rc, 0);
  ASSERT_EQ(app.rc, 0);
  const char* table = "ENV|NOTICED";
  EXPECT_EQ(ZQ_LockClientSetOpen(cache.h, 5, kHash, table, 0, 0), 0);
  EXPECT_EQ(ZQ_LockClientSetCache(cache.h, 5, kHash, table, 0, 0), 0);
  char* open = nullptr;
  EXPECT_EQ(ZQ_LockClientGetOpen(app.h, kHash, table, &open), 0);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(std::string(open).rfind("5," + std::to_string(cache.Location()) + ",", 0), 0u) << open;
  v40ZQ_FreeMem(open);

  // Nothing pending: an empty notice after the service's wait (the first
  // fetch also opens the location's queue, as the cache thread's polling does).
  char none[8] = "x";
  EXPECT_EQ(ZQ_LockClientGetCache(cache.h, none, 7), 0);
  EXPECT_STREQ(none, "");
  // A released record lock on the table tells the registered location.
  EXPECT_EQ(ZQ_LockClientRLock(app.h, 9, kHash, table, 3, 0), 0);
  EXPECT_EQ(ZQ_LockClientRUnLock(app.h, 9, kHash, table, 3, 0), 0);
  char notice[1025] = "x";
  EXPECT_EQ(ZQ_LockClientGetCache(cache.h, notice, 1024), 0);
  EXPECT_STREQ(notice, "FREETABLE|ENV|NOTICED");
  // Cut to the caller's length.
  EXPECT_EQ(ZQ_LockClientRLock(app.h, 9, kHash, table, 3, 0), 0);
  EXPECT_EQ(ZQ_LockClientRUnLock(app.h, 9, kHash, table, 3, 0), 0);
  char cut[4] = "xyz";
  EXPECT_EQ(ZQ_LockClientGetCache(cache.h, cut, 3), 0);
  EXPECT_STREQ(cut, "FRE");
  EXPECT_EQ(ZQ_LockClientSetClose(cache.h, 5, kHash, table, 0), 0);
}

TEST_F(LockClient, StateTransferCommandsAndReports) {
  tLockConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  ASSERT_EQ(c.Lock(3, 42), 0);
  // The saved state: too small a buffer reports the size it needs.
  int size = 4;
  std::vector<char> state(4);
  EXPECT_EQ(ZQ_LockClientSaveLocks(c.h, &size, state.data()), -40);
  ASSERT_GT(size, 4);
  state.resize(size_t(size));
  EXPECT_EQ(ZQ_LockClientSaveLocks(c.h, &size, state.data()), 0);
  EXPECT_EQ(size_t(size), state.size());
  // The numbering state comes in a block of the library's.
  int numberingSize = -1;
  char* numbering = nullptr;
  ASSERT_EQ(ZQ_LockClientSaveNumbering(c.h, &numberingSize, &numbering), 0);
  EXPECT_GE(numberingSize, 0);
  ASSERT_NE(numbering, nullptr);
  v40ZQ_FreeMem(numbering);
  // Replacing the state is for server peers only.
  EXPECT_EQ(ZQ_LockClientLoadLocks(c.h, size, state.data()), -33);
  EXPECT_EQ(ZQ_LockClientIsConnected(c.h), 1);

  char report[SKORV_LOCK_REPORT_TEXT];
  ASSERT_EQ(ZQ_LockClientInspectLocks(c.h, 0, 3, report), 0);
  EXPECT_NE(std::string(report).find("ID: 3\tTable: ENV|ORDERS\tRecno: 42\t"), std::string::npos) << report;
  char stats[SKORV_LOCK_TEXT];
  ASSERT_EQ(ZQ_LockClientLockStats(c.h, stats, 0), 0);
  EXPECT_NE(std::string(stats).find("Lock Owner Info Count"), std::string::npos) << stats;

  // Structure strings.
  char def[SKORV_TABLE_DEF_TEXT] = "x";
  EXPECT_EQ(ZQ_LockClientGetStruct(c.h, kHash, "ENV|NOSTRUCT", def), -11);
  EXPECT_STREQ(def, "");
  EXPECT_EQ(ZQ_LockClientSetStruct(c.h, kHash, kTable, "0A0B0C"), 0);
  EXPECT_EQ(ZQ_LockClientGetStruct(c.h, kHash, kTable, def), 0);
  EXPECT_STREQ(def, "0A0B0C");

  // Commands: the answer is copied or handed out; an empty answer leaves
  // the caller's pointer as it was.
  char* answer = nullptr;
  EXPECT_EQ(ZQ_LockCommand2(c.h, 27, "", &answer), -52);
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "UNKNOW LOCKCOMMAND 27");
  v40ZQ_FreeMem(answer);
  char* kept = reinterpret_cast<char*>(&size);
  EXPECT_EQ(ZQ_LockCommand2(c.h, 13, "C,0", &kept), 0);
  EXPECT_EQ(kept, reinterpret_cast<char*>(&size));
  char fixed[SKORV_LOCK_TEXT] = "kept";
  EXPECT_EQ(ZQ_LockCommand(c.h, 13, "C,0", fixed), 0);
  EXPECT_STREQ(fixed, "kept");
}

TEST(LockClientRestart, AStoppedServerFailsTheClientAndARestartServesItAgain) {
  tServerProcess server(LockIni("127.0.0.1"), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  tLockConn c(server.port);
  ASSERT_EQ(c.rc, 0);
  ASSERT_EQ(c.Lock(1, 10), 0);
  server.Stop();
  EXPECT_NE(server.Output().find("[TERMINATED]"), std::string::npos)
      << "the shutdown ended the idle connection itself" << server.Output();
  EXPECT_EQ(c.Lock(1, 11), -88);
  EXPECT_EQ(ZQ_LockClientIsConnected(c.h), 0);
  EXPECT_EQ(c.Lock(1, 11), -2);
  // Calls that got no answer leave the caller's buffers as they were.
  char def[SKORV_TABLE_DEF_TEXT] = "kept";
  EXPECT_EQ(ZQ_LockClientGetStruct(c.h, kHash, kTable, def), -2);
  EXPECT_STREQ(def, "kept");
  char notice[8] = "kept";
  EXPECT_EQ(ZQ_LockClientGetCache(c.h, notice, 7), -2);
  EXPECT_STREQ(notice, "kept");
  EXPECT_EQ(ZQ_ConnectLockClient(c.h, const_cast<char*>("127.0.0.1"), 0, 0), -2) << "still down";
  unlink((server.dir + "out.txt").c_str());  // so that Start waits for the new process
  ASSERT_TRUE(server.Start()) << server.Output();
  ASSERT_EQ(ZQ_ConnectLockClient(c.h, const_cast<char*>("127.0.0.1"), 0, 0), 0);
  EXPECT_EQ(c.Lock(1, 10), 0) << "a new server holds nothing of the old one";
}

// ---- numbering ----

struct tNumConn {
  H_Zix h;
  short rc;
  tNumConn(int port, short fromPort, const char* dsn = "DSN") : h(v40ZQ_GetNumberClient(short(port))) {
    rc = v40ZQ_ConnectNumberClient(h, const_cast<char*>(" 127.0.0.1 "), fromPort, const_cast<char*>(dsn), 77);
  }
  ~tNumConn() { v40ZQ_ReleaseNumberClient(h); }
  std::string Cmd(short cmd, const char* parm, short* code = nullptr) {
    char* answer = nullptr;
    const short c = v40ZQ_NumberCommand(h, cmd, parm, &answer);
    if (code) *code = c;
    std::string s = answer ? answer : "<none>";
    v40ZQ_FreeMem(answer);
    return s;
  }
};

TEST(NumberClient, TwoConnectionsReserveConfirmAndRollBack) {
  tServerProcess server("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(server.dir + "velmorix.ini")
      << "[General]\nThreadMin=2\n[NUMBERINGSERVER]\nDBNUMBERPATH=" + server.dir + "\n";
  ASSERT_TRUE(server.Start()) << server.Output();
  tNumConn a(server.port, 1001), b(server.port, 1002);
  ASSERT_EQ(a.rc, 0) << server.Output();
  ASSERT_EQ(b.rc, 0);
  short code = 1;
  EXPECT_EQ(a.Cmd(14, "DSN|ORDERS,0001", &code), "0");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(a.Cmd(15, "DSN|ORDERS"), "0,0001");
  EXPECT_EQ(b.Cmd(15, "DSN|ORDERS"), "0,0002");
  EXPECT_EQ(b.Cmd(16, "DSN|ORDERS,0002"), "0");
  EXPECT_EQ(a.Cmd(17, "DSN|ORDERS,0001"), "0");
  {
    tNumConn c(server.port, 1003);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.Cmd(15, "DSN|ORDERS"), "0,0001") << "the rolled-back value comes first";
  }
  EXPECT_NE(b.Cmd(15, "DSN|ORDERS"), "0,0002") << "a confirmed value is never handed out again";

  // Refusals and their codes.
  EXPECT_EQ(a.Cmd(15, "DSN|MISSING"), "-11,");
  EXPECT_EQ(a.Cmd(23, "NAME"), "0");
  EXPECT_EQ(b.Cmd(23, "NAME"), "-14");
  EXPECT_EQ(b.Cmd(99, "", &code), "UNKNOW LOCKCOMMAND 99");
  EXPECT_EQ(code, -52);
  EXPECT_EQ(b.Cmd(26, "FREE", &code), "<none>") << "an empty answer leaves the pointer alone";
  EXPECT_EQ(code, 0);

  // Bad arguments, a refused and a broken connection.
  const H_Zix h = v40ZQ_GetNumberClient(short(server.port));
  EXPECT_EQ(v40ZQ_ConnectNumberClient(h, const_cast<char*>("127.0.0.1"), 1, const_cast<char*>("   "), 1), -41);
  EXPECT_EQ(v40ZQ_ConnectNumberClient(h, const_cast<char*>(" "), 1, const_cast<char*>("DSN"), 1), -41);
  EXPECT_EQ(v40ZQ_NumberCommand(h, 15, "DSN|ORDERS", nullptr), -2);
  v40ZQ_ReleaseNumberClient(h);
  EXPECT_EQ(v40ZQ_NumberCommand(nullptr, 15, "DSN|ORDERS", nullptr), -2);
  EXPECT_EQ(v40ZQ_DisconnectNumberClient(nullptr), -2);
  EXPECT_EQ(v40ZQ_ConnectNumberClient(nullptr, const_cast<char*>("127.0.0.1"), 1, const_cast<char*>("DSN"), 1), -2);
  {
    tNumConn d(server.port, 1004);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(v40ZQ_DisconnectNumberClient(d.h), 0);
    EXPECT_EQ(d.Cmd(15, "DSN|ORDERS", &code), "<none>");
    EXPECT_EQ(code, -2) << "nothing is sent once disconnected";
  }
  EXPECT_EQ(tNumConn(FreeLoopbackPort(), 1).rc, -2);
  server.Stop();
  EXPECT_EQ(a.Cmd(15, "DSN|ORDERS", &code), "<none>");
  EXPECT_EQ(code, -88);
  EXPECT_EQ(a.Cmd(15, "DSN|ORDERS", &code), "<none>");
  EXPECT_EQ(code, -2);
}

// With the API trace on, each numbering function writes its line, the
// connect with its arguments as given (before trimming) and only once the
// names were found usable. A test of its own: the switch is read once per
// process, from skorv.ini in the working directory.
TEST(NumberClientTrace, EachCallWritesItsLine) {
  skorvtest::tTraceDir dir;
  ASSERT_TRUE(dir.ok);
  tServerProcess server("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(server.dir + "velmorix.ini")
      << "[General]\nThreadMin=2\n[NUMBERINGSERVER]\nDBNUMBERPATH=" + server.dir + "\n";
  ASSERT_TRUE(server.Start()) << server.Output();
  const H_Zix h = v40ZQ_GetNumberClient(short(server.port));
  EXPECT_EQ(v40ZQ_ConnectNumberClient(h, const_cast<char*>("127.0.0.1"), 5, const_cast<char*>("  "), 6), -41);
  ASSERT_EQ(v40ZQ_ConnectNumberClient(h, const_cast<char*>(" 127.0.0.1 "), 1001, const_cast<char*>(" DSN "), 77), 0);
  char* answer = nullptr;
  EXPECT_EQ(v40ZQ_NumberCommand(h, 14, "DSN|T,1", &answer), 0);
  v40ZQ_FreeMem(answer);
  EXPECT_EQ(v40ZQ_DisconnectNumberClient(h), 0);
  EXPECT_EQ(v40ZQ_ReleaseNumberClient(h), 0);
  v40ZQ_Shutdown();
  char p[32];
  snprintf(p, sizeof p, "%p", static_cast<void*>(h));
  const std::string P = p, log = dir.Log();
  for (const std::string& line : {"[NUMBERAPI] ZQ_GetNumberClient " + P + "\n",
                                  "[NUMBERAPI] ZQ_ConnectNumberClient " + P +
                                      " toServer  127.0.0.1  FromPort 1001 DSN  DSN  Thread 77\n",
                                  "[NUMBERAPI] ZQ_NumberCommand " + P + " iCmd 14 Parm DSN|T,1\n",
                                  "[NUMBERAPI] ZQ_DisconnectNumberClient " + P + "\n",
                                  "[NUMBERAPI] ZQ_ReleaseNumberClient " + P + "\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_EQ(log.find("FromPort 5 "), std::string::npos) << "refused names write no line";
}

}  // namespace
