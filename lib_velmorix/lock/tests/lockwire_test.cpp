// One lock-service link's wire against a scripted service, for what a real
// server never sends: refusals at the handshake, replies cut, oversized,
// split or never sent, and a service that goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "client/tests/fakeserver.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/lock/lockwire.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace {

using skorvtest::Frame;
using skorvtest::RawFrame;

std::string Code(msint16 code) {
  return Frame([code](tCommBuffer& b) { b.WriteInt16(code); });
}

}  // namespace

TEST(LockWire, HandshakeAnswers) {
  const struct {
    const char* name;
    bool challenge;
    short code;
    msint16 want;
  } cases[] = {
      {"accepted", false, 0, 0},
      {"accepted after the challenge", true, 0, 0},
      {"refused", false, NO_CONN_ALLOWED, NO_CONN_ALLOWED},
      {"refused after the challenge", true, NO_USER_SECURITY, NO_USER_SECURITY},
  };
  for (const auto& c : cases) {
    skorvtest::tFakeServer fake;
    fake.challenge = c.challenge;
    fake.connectCode = c.code;
    fake.respond = [](int, const std::string&) { return Code(0); };
    tLockWire wire;
    EXPECT_EQ(wire.Connect("127.0.0.1", fake.port, 4000, 1), c.want) << c.name;
    EXPECT_EQ(wire.IsConnected(), c.want == 0) << c.name;
    EXPECT_EQ(fake.answerOk.load(), c.challenge) << c.name;
    // The origin port and the kind follow the build in the first packet.
    const std::string first = fake.FirstPacket();
    ASSERT_GE(first.size(), 6u) << c.name;
    msint16 origin = 0;
    msint kind = 0;
    memcpy(&origin, first.data() + first.size() - 6, 2);
    memcpy(&kind, first.data() + first.size() - 4, 4);
    EXPECT_EQ(first[11], '2') << c.name;
    EXPECT_EQ(origin, 4000) << c.name;
    EXPECT_EQ(kind, 1) << c.name;
    wire.Begin(OP_GETLOCATION);
    EXPECT_EQ(wire.Call(), c.want == 0 ? 0 : NO_CONNECTION) << c.name;
  }
  tLockWire wire;
  EXPECT_EQ(wire.Connect("127.0.0.1", velmorix::testing::FreeLoopbackPort(), 4000, 1), NO_CONNECTION);
  EXPECT_FALSE(wire.IsConnected());
}

// A reply is taken whole or not at all: the exchange fails and the link is
// closed when it is cut, too long, too short or never comes; a reply sent
// in pieces or larger than a socket's buffer is read to its end.
TEST(LockWire, RepliesAreReadWholeOrTheLinkCloses) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string big(3 << 20, 'x');
  const std::string bigReply = Frame([&](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteBuffer(big.data(), msint(big.size()));
  });
  const std::string whole = Frame([](tCommBuffer& b) {
    b.WriteInt16(-31);
    b.WriteInt(77);
  });
  const msint huge = msint(257u << 20), tiny = 2, cutLength = 100;
  struct tCase {
    const char* name;
    std::function<std::string(skorvtest::tFakeServer&)> reply;
    msint16 want;
    bool connected;
  };
  auto withLength = [](msint len, const std::string& rest) {
    std::string f(4, '\0');
    memcpy(&f[0], &len, 4);
    return f + rest;
  };
  const tCase cases[] = {
      {"refusal", [&](skorvtest::tFakeServer&) { return whole; }, -31, true},
      {"in two pieces",
       [&](skorvtest::tFakeServer& f) {
         f.followUp = whole.substr(3);
         return whole.substr(0, 3);
       },
       -31, true},
      {"larger than a socket buffer", [&](skorvtest::tFakeServer&) { return bigReply; }, 0, true},
      {"without its code", [&](skorvtest::tFakeServer&) { return RawFrame(""); }, COMM_PROGRAM_ERROR, true},
      {"service gone", [&](skorvtest::tFakeServer&) { return std::string(); }, COMM_PROGRAM_ERROR, false},
      {"cut inside the frame",
       [&](skorvtest::tFakeServer&) { return withLength(cutLength, std::string(10, 'y')); }, COMM_PROGRAM_ERROR,
       false},
      {"cut inside the length",
       [&](skorvtest::tFakeServer&) { return whole.substr(0, 2); }, COMM_PROGRAM_ERROR, false},
      {"longer than any reply", [&](skorvtest::tFakeServer&) { return withLength(huge, "zz"); },
       COMM_PROGRAM_ERROR, false},
      {"length below its own", [&](skorvtest::tFakeServer&) { return withLength(tiny, "zz"); },
       COMM_PROGRAM_ERROR, false},
      {"never sent",
       [&](skorvtest::tFakeServer&) {
         released.wait();
         return std::string();
       },
       COMM_PROGRAM_ERROR, false},
  };
  for (const tCase& c : cases) {
    skorvtest::tFakeServer fake;
    fake.respond = [&](int op, const std::string&) { return op == OP_LOCKSTATS ? c.reply(fake) : Code(0); };
    tLockWire wire;
    ASSERT_EQ(wire.Connect("127.0.0.1", fake.port, 4000, 1), 0) << c.name;
    wire.Begin(OP_LOCKSTATS).WriteByte(0);
    EXPECT_EQ(wire.Call(300), c.want) << c.name;
    EXPECT_EQ(wire.IsConnected(), c.connected) << c.name;
    if (c.want == 0) {
      EXPECT_EQ(size_t(wire.Buffer().Length()), bigReply.size()) << c.name;
    }
    // The next request goes on the same link, or answers no connection.
    wire.Begin(OP_GETLOCATION);
    EXPECT_EQ(wire.Call(300), c.connected ? 0 : NO_CONNECTION) << c.name;
    if (std::string(c.name) == "never sent") release.set_value();
  }
}

TEST(LockWire, DisconnectTellsTheServiceAndCloses) {
  skorvtest::tFakeServer fake;
  fake.respond = [](int, const std::string&) { return Code(0); };
  tLockWire wire;
  ASSERT_EQ(wire.Connect("127.0.0.1", fake.port, 4000, 1), 0);
  wire.Disconnect();
  EXPECT_FALSE(wire.IsConnected());
  for (int i = 0; i < 600 && fake.disconnects == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fake.disconnects.load(), 1);
  wire.Disconnect();  // nothing left to tell
  EXPECT_EQ(wire.Exchange(), NO_CONNECTION);
}
