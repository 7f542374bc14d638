// The lock service through real server processes on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib_velmorix/lock/tests/proc/lockpeer.h"
#include "lib_velmorix/session/tests/serverproc.h"

using namespace velmorix::testing;

namespace {

std::string MasterIni(const std::string& servers, const std::string& clients = "") {
  return "[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=" + servers + "\nLockPeerClients=" + clients + "\n";
}

struct tServer {
  explicit tServer(const std::string& ini) : proc(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM) {}
  tServerProcess proc;
};

}  // namespace

TEST(LockService, HandshakeAnswers) {
  tServer s(MasterIni("127.0.0.1"));
  ASSERT_TRUE(s.proc.Start()) << s.proc.Output();
  struct tCase {
    const char* name;
    tLockPeer::tHello hello;
    int expect;
  } cases[] = {
      {"accepted", {}, 0},
      {"other build", {"20230101", 4000, true, 1, true, false}, -36},
      {"other build, negative origin port", {"20230101", -1, true, 1, true, false}, 0},
      {"no kind field", {"20240224", 4000, false, 1, true, false}, 0},
      {"wrong challenge answer", {"20240224", 4000, true, 1, true, true}, -4},
  };
  for (const auto& c : cases) {
    tLockPeer p;
    ASSERT_TRUE(p.Open(s.proc.port));
    EXPECT_EQ(p.Hello(c.hello), c.expect) << c.name;
    if (c.expect == 0) { EXPECT_GT(p.Location(), 0) << c.name; }
    // A refused peer is not served on: its connection ends.
    if (c.expect != 0) { EXPECT_TRUE(p.ClosedWithin(3000)) << c.name; }
  }
  EXPECT_NE(s.proc.Output().find("VERSION MISMATCH - Velmorix Slave Build (20230101)"), std::string::npos);
}

TEST(LockService, PeersOutsideTheConfigurationAreRefused) {
  // Only 127.0.0.2 is a configured server; the tests connect from 127.0.0.1.
  tServer s(MasterIni("127.0.0.2"));
  ASSERT_TRUE(s.proc.Start()) << s.proc.Output();
  tLockPeer p;
  ASSERT_TRUE(p.Open(s.proc.port));
  EXPECT_EQ(p.Hello(), -36);
  EXPECT_TRUE(p.ClosedWithin(3000));
  EXPECT_NE(s.proc.Output().find("is not a configured lock peer"), std::string::npos);
}

TEST(LockService, TwoPeersContendForOneRecord) {
  tServer s(MasterIni("127.0.0.1"));
  ASSERT_TRUE(s.proc.Start()) << s.proc.Output();
  tLockPeer a, b;
  ASSERT_TRUE(a.Open(s.proc.port));
  ASSERT_TRUE(b.Open(s.proc.port));
  ASSERT_EQ(a.Hello(), 0);
  ASSERT_EQ(b.Hello(), 0);
  const int la = a.Location();
  ASSERT_NE(la, b.Location());
  EXPECT_EQ(a.Lock(19, 11, "ENV|T", 5), 0);
  EXPECT_EQ(b.Lock(19, 22, "ENV|T", 5), -31);
  EXPECT_EQ(b.Lock(19, 22, "ENV|T", 6), 0);
  // A peer naming another's location still acts on its own.
  b.Lock(20, 11, "ENV|T", 5, la);
  EXPECT_EQ(b.Lock(19, 22, "ENV|T", 5), -31);
  // The same owner number at A's location is A's holder: A's own unlock frees it.
  EXPECT_EQ(a.Lock(20, 11, "ENV|T", 5), 0);
  EXPECT_EQ(b.Lock(19, 22, "ENV|T", 5), 0);
  EXPECT_EQ(a.Lock(19, 11, "ENV|T", 6), -31);
  // B leaves: everything held under its location goes.
  b.Begin(254);
  ASSERT_TRUE(b.SendFrame());
  bool freed = false;
  for (int i = 0; i < 50 && !freed; ++i) {
    freed = a.Lock(19, 11, "ENV|T", 6) == 0;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(freed);
}

TEST(LockService, CommandsAndUnknownCodes) {
  tServer s(MasterIni("127.0.0.1"));
  ASSERT_TRUE(s.proc.Start()) << s.proc.Output();
  tLockPeer p;
  ASSERT_TRUE(p.Open(s.proc.port));
  ASSERT_EQ(p.Hello(), 0);
  p.Begin(0x77);
  EXPECT_EQ(p.Call(), -52);
  std::string answer;
  EXPECT_EQ(p.Command(27, "", answer), -52);
  EXPECT_EQ(answer, "UNKNOW LOCKCOMMAND 27");
  EXPECT_EQ(p.Command(6, "", answer), 0);
  EXPECT_EQ(answer.size(), 16u);
  EXPECT_EQ(answer.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(p.Command(7, "", answer), 0);
  EXPECT_EQ(answer, "0");  // master role
  EXPECT_EQ(p.Command(9, "", answer), 0);
  EXPECT_EQ(answer, "1");  // MASTER
  struct tCase {
    const char* args;
    const char* answer;
  } shared[] = {{"A,28800", "OK"}, {"A,28800", ""}, {"B,28800", "OK"}, {"C,0", ""}, {"D", ""}};
  for (const auto& c : shared) {
    EXPECT_EQ(p.Command(13, c.args, answer), 0) << c.args;
    EXPECT_EQ(answer, c.answer) << c.args;
  }
  EXPECT_EQ(p.Command(10, "ORAENV", answer), -19);
  EXPECT_EQ(answer, "0");
  EXPECT_EQ(p.Command(10, "ORAENV,3600", answer), 0);
  EXPECT_EQ(answer, "1");
  EXPECT_EQ(p.Command(10, "oraenv,3600", answer), 0);
  EXPECT_EQ(answer, "0");
  EXPECT_EQ(p.Command(11, "NOSUCH", answer), -19);
  // Without a mirror the slave list is still kept: the peer itself is listed.
  EXPECT_EQ(p.Command(3, "", answer), 0);
  EXPECT_NE(answer.find("127.0.0.1,4000," + std::to_string(p.Location()) + ";"), std::string::npos);
  p.Begin(240);
  ASSERT_TRUE(p.SendFrame() && p.ReceiveFrame());
  velmorix::tString build;
  p.buf.ReadString(build);
  EXPECT_STREQ(build.Str(), "20240224");
}

TEST(LockService, ClientLinksCannotReplaceStateOrHoldTheServer) {
  // 127.0.0.1 may connect as a client library, but is no lock server peer.
  tServer s(MasterIni("127.0.0.2", "127.0.0.1"));
  ASSERT_TRUE(s.proc.Start()) << s.proc.Output();
  tLockPeer p;
  ASSERT_TRUE(p.Open(s.proc.port));
  tLockPeer::tHello asServer;
  EXPECT_EQ(p.Hello(asServer), -36);  // kind 1 needs a server address
  tLockPeer c;
  ASSERT_TRUE(c.Open(s.proc.port));
  tLockPeer::tHello asClient;
  asClient.kind = 0;
  ASSERT_EQ(c.Hello(asClient), 0);
  std::string answer;
  EXPECT_EQ(c.Command(1, "", answer), -33);
  c.Begin(152).WriteInt(1234);
  EXPECT_EQ(c.Call(), -33);
  c.Begin(148).WriteInt(0);
  EXPECT_EQ(c.Call(), -33);
  // Ordinary lock work goes on.
  EXPECT_EQ(c.Lock(19, 1, "ENV|T", 1), 0);
}

// A master and two server peers on it.
class SyncHold : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.proc.Start()) << s.proc.Output();
    ASSERT_TRUE(holder.Open(s.proc.port));
    ASSERT_TRUE(other.Open(s.proc.port));
    ASSERT_EQ(holder.Hello(), 0);
    ASSERT_EQ(other.Hello(), 0);
  }
  tServer s{MasterIni("127.0.0.1")};
  tLockPeer holder, other;
  std::string answer;
};

TEST_F(SyncHold, EndsWithItsConnection) {
  ASSERT_EQ(holder.Command(1, "", answer), 0);
  EXPECT_EQ(answer, "GETLOCKSYNC OK");
  // The holder's own requests run under its hold.
  EXPECT_EQ(holder.Lock(19, 1, "ENV|T", 1), 0);
  // Another peer waits; the holder vanishes without releasing.
  std::thread t([&] { EXPECT_EQ(other.Lock(19, 2, "ENV|T", 2), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder.Close();
  t.join();
  EXPECT_TRUE(s.proc.WaitFor("LOCK SERVER ABORT WHILE MIRROR SYNC", 5000));
}

TEST_F(SyncHold, ReleaseWithoutMirrorReleasesFirst) {
  ASSERT_EQ(holder.Command(1, "", answer), 0);
  EXPECT_EQ(holder.Command(2, "", answer), -19);
  EXPECT_EQ(answer, "MIRROR CONNECTION FAILED");
  EXPECT_EQ(other.Lock(19, 2, "ENV|T", 2), 0);
  EXPECT_EQ(holder.Lock(19, 1, "ENV|T", 1), 0);
}

TEST(LockService, StateStreamsAndBadFrames) {
  tServer s(MasterIni("127.0.0.1"));
  ASSERT_TRUE(s.proc.Start()) << s.proc.Output();
  tLockPeer p;
  ASSERT_TRUE(p.Open(s.proc.port));
  ASSERT_EQ(p.Hello(), 0);
  ASSERT_EQ(p.Lock(19, 1, "ENV|T", 9), 0);
  p.Begin(149);
  ASSERT_EQ(p.Call(), 0);
  msint size = 0;
  p.buf.ReadInt(size);
  ASSERT_GT(size, 16);
  std::string stream(size_t(size), '\0');
  p.buf.ReadBuffer(&stream[0], size);
  // A cut stream is refused and changes nothing.
  tCommBuffer& b = p.Begin(148);
  b.WriteInt(size / 2);
  b.WriteBuffer(stream.data(), size / 2);
  EXPECT_EQ(p.Call(), -19);
  tLockPeer q;
  ASSERT_TRUE(q.Open(s.proc.port));
  ASSERT_EQ(q.Hello(), 0);
  EXPECT_EQ(q.Lock(19, 2, "ENV|T", 9), -31);
  // A block length beyond the frame is refused too.
  p.Begin(148).WriteInt(1 << 20);
  EXPECT_EQ(p.Call(), -19);
  // A frame length beyond the cap ends the connection.
  std::string huge("\x00\x00\x00\x40\x13\x00", 6);
  ASSERT_TRUE(q.SendRaw(huge));
  EXPECT_TRUE(q.ClosedWithin(5000));
}

// Numbering over the lock service: the stream to and from a server peer, and
// client libraries that can only ever act as themselves.
TEST(LockService, NumberingStreamAndClientOwners) {
  tServer s(MasterIni("127.0.0.2", "127.0.0.1") + "[NUMBERINGSERVER]\nNUMBERVAL=0\n");
  ASSERT_TRUE(s.proc.Start()) << s.proc.Output();
  tLockPeer a, b;
  tLockPeer::tHello asClient;
  asClient.kind = 0;
  ASSERT_TRUE(a.Open(s.proc.port));
  ASSERT_TRUE(b.Open(s.proc.port));
  ASSERT_EQ(a.Hello(asClient), 0);
  ASSERT_EQ(b.Hello(asClient), 0);
  std::string answer;
  ASSERT_EQ(a.Command(14, "DSN|K,001", answer), 0);
  EXPECT_EQ(answer, "0");
  // Both name the same owner; each still gets a value of its own.
  ASSERT_EQ(a.Command(15, "9.9.9.9,1,1,DSN|K", answer), 0);
  EXPECT_EQ(answer, "0,001");
  ASSERT_EQ(b.Command(15, "9.9.9.9,1,1,DSN|K", answer), 0);
  EXPECT_EQ(answer, "0,002");
  // b's confirm of a's value, in a's name, leaves it a's.
  ASSERT_EQ(b.Command(16, "9.9.9.9,1,1,DSN|K,001", answer), 0);
  ASSERT_EQ(b.Command(16, "9.9.9.9,1,1,DSN|K,002", answer), 0);
  ASSERT_EQ(b.Command(18, "DSN", answer), 0);
  EXPECT_EQ(answer, "0\nDSN|K=001\n");
  // a's value goes free when a goes, and comes first.
  a.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(b.Command(15, "x,y,z,DSN|K", answer), 0);
  EXPECT_EQ(answer, "0,001");

  // The stream: a client library may read it, not replace it.
  b.Begin(105);
  ASSERT_EQ(b.Call(), 0);
  msint size = 0;
  b.buf.ReadInt(size);
  ASSERT_GT(size, 8);
  std::string stream(size_t(size), '\0');
  b.buf.ReadBuffer(&stream[0], size);
  tCommBuffer& lc = b.Begin(104);
  lc.WriteInt(size);
  lc.WriteBuffer(stream.data(), size);
  EXPECT_EQ(b.Call(), -33);

  // A second server takes the state whole, and refuses a cut stream.
  tServer t(MasterIni("127.0.0.1") + "[NUMBERINGSERVER]\nNUMBERVAL=0\n");
  ASSERT_TRUE(t.proc.Start()) << t.proc.Output();
  tLockPeer p;
  ASSERT_TRUE(p.Open(t.proc.port));
  ASSERT_EQ(p.Hello(), 0);
  tCommBuffer& cut = p.Begin(104);
  cut.WriteInt(size - 3);
  cut.WriteBuffer(stream.data(), size - 3);
  EXPECT_EQ(p.Call(), -19);
  tCommBuffer& whole = p.Begin(104);
  whole.WriteInt(size);
  whole.WriteBuffer(stream.data(), size);
  EXPECT_EQ(p.Call(), 0);
  ASSERT_EQ(p.Command(18, "DSN", answer), 0);
  EXPECT_EQ(answer, "0\nDSN|K=001\n") << "b's reservation came along";
  ASSERT_EQ(p.Command(15, "1.2.3.4,5,6,DSN|K", answer), 0);
  EXPECT_EQ(answer, "0,003");
}
