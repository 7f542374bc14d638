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
      {"locks longer than sent", CodeAndLength(0, 8, "abcd"), [&] { return ZQ_LockClientSaveLocks(h, &size, state); }},
      {"locks of a negative length", CodeAndLength(0, -1, "abcd"),
       [&] { return ZQ_LockClientSaveLocks(h, &size, state); }},
      {"numbering longer than sent", CodeAndLength(0, 8, "abcd"),
       [&] { return ZQ_LockClientSaveNumbering(h, &size, &block); }},
      {"state refused", Frame([](tCommBuffer& b) { b.WriteInt16(-19); }),
       [&] { return ZQ_LockClientSaveLocks(h, &size, state); }, -19},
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
  ZQ_ReleaseLockClient(h);
}

}  // namespace
