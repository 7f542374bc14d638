// The lock-service client against the scripted server, for replies the real
// service never sends: cut frames and lengths that lie are failures, never
// answers, and leave the caller's outputs as they were; a refusal is its code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"

namespace {

using skorvtest::Frame;
using skorvtest::RawFrame;
using skorvtest::tFakeServer;

constexpr short kMalformed = -86;

std::string CodeAndLength(short code, int length, const std::string& bytes) {
  return Frame([&](tCommBuffer& b) {
    b.WriteInt16(code);
    b.WriteInt(length);
    b.WriteBuffer(bytes.data(), int(bytes.size()));
  });
}

// A code and bytes without their terminating NUL.
std::string CodeAndText(short code, const std::string& bytes) {
  return Frame([&](tCommBuffer& b) {
    b.WriteInt16(code);
    b.WriteBuffer(bytes.data(), int(bytes.size()));
  });
}

TEST(SkorvLockClient, CutRepliesAndLyingLengthsAreFailures) {
  tFakeServer s;
  std::string reply;
  std::mutex m;
  std::string request;  // the last one, after its length and code
  s.respond = [&](int, const std::string& req) {
    std::lock_guard<std::mutex> g(m);
    request = req.substr(6);
    return reply;
  };
  auto lastRequest = [&] {
    std::lock_guard<std::mutex> g(m);
    return request;
  };
  auto script = [&](const std::string& r) {
    std::lock_guard<std::mutex> g(m);
    reply = r;
  };
  H_Zix h = ZQ_GetLockClient(short(s.port));
  ASSERT_EQ(ZQ_ConnectLockClient(h, const_cast<char*>("127.0.0.1"), 0, 0), 0);
  char state[16] = "kept";
  int size = int(sizeof state);
  char* block = nullptr;
  int location = 77;
  const struct {
    const char* what;
    std::string reply;
    std::function<double()> call;
    short rc = kMalformed;
  } cases[] = {
      {"lock with half a code", RawFrame("\1"), [&] { return ZQ_LockClientRLock(h, 1, 7, "E|T", 3, 0); }},
      {"state with half a code", RawFrame("\1"), [&] { return ZQ_LockClientSaveLocks(h, &size, state); }},
      {"number cut", RawFrame("\1\2"), [&] { return ZQ_LockClientNextRecno(h, 1, 7, "E|T", 1, 0); }},
      {"location missing", Frame([](tCommBuffer& b) { b.WriteInt16(0); }),
       [&] { return ZQ_LockClientGetLocation(h, &location); }},
      {"location with half a code", RawFrame("\1"), [&] { return ZQ_LockClientGetLocation(h, &location); }},
      {"location refused", Frame([](tCommBuffer& b) { b.WriteInt16(-5); }),
       [&] { return ZQ_LockClientGetLocation(h, &location); }, -5},
      {"locks longer than sent", CodeAndLength(0, 8, "abcd"), [&] { return ZQ_LockClientSaveLocks(h, &size, state); }},
      {"locks of a negative length", CodeAndLength(0, -1, "abcd"),
       [&] { return ZQ_LockClientSaveLocks(h, &size, state); }},
      {"numbering longer than sent", CodeAndLength(0, 8, "abcd"),
       [&] { return ZQ_LockClientSaveNumbering(h, &size, &block); }},
      {"state refused", Frame([](tCommBuffer& b) { b.WriteInt16(-19); }),
       [&] { return ZQ_LockClientSaveLocks(h, &size, state); }, -19},
      {"text with half a code", RawFrame("\1"), [&] { return ZQ_LockClientLockStats(h, state, 0); }},
      {"text not ended", CodeAndText(0, "ab"), [&] { return ZQ_LockClientInspectLocks(h, 0, 0, state); }},
      // These three read no text after a refusal.
      {"owner refused", CodeAndText(-5, "ab"), [&] { return ZQ_LockClientLockOwnerInfo(h, 7, "E|T", 1, state); }, -5},
      {"inspection refused", CodeAndText(-5, "ab"), [&] { return ZQ_LockClientInspectLocks(h, 0, 0, state); }, -5},
      {"statistics refused", CodeAndText(-5, "ab"), [&] { return ZQ_LockClientLockStats(h, state, 0); }, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.reply);
    EXPECT_EQ(c.call(), c.rc);
    EXPECT_EQ(ZQ_LockClientIsConnected(h), 1);
  }
  EXPECT_EQ(location, 77);
  EXPECT_EQ(size, int(sizeof state));
  EXPECT_STREQ(state, "kept");
  EXPECT_EQ(block, nullptr);
  // A state of exactly the bytes sent is whole.
  script(CodeAndLength(0, 4, "abcd"));
  EXPECT_EQ(ZQ_LockClientSaveLocks(h, &size, state), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(state, 4), "abcd");
  // A state of one byte travels whole.
  script(Frame([](tCommBuffer& b) { b.WriteInt16(0); }));
  EXPECT_EQ(ZQ_LockClientLoadLocks(h, 1, "x"), 0);
  EXPECT_EQ(lastRequest(), std::string("\1\0\0\0x", 5));
  // A lock command carries its number and parameter.
  script(Frame([](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteString("ok");
  }));
  char answer[16] = "";
  EXPECT_EQ(ZQ_LockCommand(h, 7, "P1", answer), 0);
  EXPECT_EQ(lastRequest(), std::string("\7\0P1\0", 5));
  EXPECT_STREQ(answer, "ok");
  // An empty state is whole too.
  script(CodeAndLength(0, 0, ""));
  EXPECT_EQ(ZQ_LockClientSaveLocks(h, &size, state), 0);
  EXPECT_EQ(size, 0);
  ZQ_ReleaseLockClient(h);
}

}  // namespace
