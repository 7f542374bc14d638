// The numbering client against the scripted server, for what the real
// service never sends on demand: refusals, cut and codeless replies.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"

namespace {

using skorvtest::Frame;
using skorvtest::RawFrame;
using skorvtest::tFakeServer;

constexpr short kNumberMalformed = -86;

std::string NumberAccept() {
  return Frame([](tCommBuffer& b) {
    b.WriteInt16(0);
    for (const char* t : {"Linux (x64)", "20240224", "24.1.1.0", "STANDALONE"}) b.WriteString(t);
    b.WriteInt(4711);
  });
}

int OpenNumberFiles() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The process's open files back at `before`, waited for: the scripted
// server closes its side on its own thread.
bool NumberFilesBackTo(int before) {
  for (int i = 0; i < 200; ++i) {
    if (OpenNumberFiles() <= before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

short NumberConnect(H_Zix h) {
  return v40ZQ_ConnectNumberClient(h, const_cast<char*>("127.0.0.1"), 1001, const_cast<char*>("DSN1"), 77);
}

TEST(SkorvNumberClient, FirstPacketCommandsAndTheirAnswers) {
  tFakeServer s;
  s.connectReply = NumberAccept();
  std::string seen, reply = Frame([](tCommBuffer& b) {
    b.WriteInt16(3);
    b.WriteString("0,0042");
  });
  s.respond = [&](int, const std::string& req) {
    seen = req;
    return reply;
  };
  H_Zix h = v40ZQ_GetNumberClient(short(s.port));
  ASSERT_EQ(NumberConnect(h), 0);
  const std::string first = s.FirstPacket();
  ASSERT_GT(first.size(), 12u);
  EXPECT_EQ(first[11], '6');
  const short port = 1001;
  const int thread = 77;
  std::string tail = std::string("20240224\0" "24.1.1.0\0", 18) + std::string(reinterpret_cast<const char*>(&port), 2) +
                     std::string(reinterpret_cast<const char*>(&thread), 4) + std::string("DSN1\0", 5);
  EXPECT_EQ(first.substr(12), tail);

  char* answer = nullptr;
  EXPECT_EQ(v40ZQ_NumberCommand(h, 15, "DSN1|ORDERS", &answer), 3);
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "0,0042");
  v40ZQ_FreeMem(answer);
  const short cmd = 15;
  EXPECT_EQ(seen.substr(6), std::string(reinterpret_cast<const char*>(&cmd), 2) + std::string("DSN1|ORDERS\0", 12));

  // A code alone leaves the caller's pointer; a reply without its code is
  // malformed, never an answer of code 0.
  char kept[] = "kept";
  answer = kept;
  reply = Frame([](tCommBuffer& b) { b.WriteInt16(5); });
  EXPECT_EQ(v40ZQ_NumberCommand(h, 16, "DSN1|ORDERS,0042", &answer), 5);
  EXPECT_EQ(answer, kept);
  reply = RawFrame("");
  EXPECT_EQ(v40ZQ_NumberCommand(h, 16, "DSN1|ORDERS,0042", &answer), kNumberMalformed);
  EXPECT_EQ(answer, kept);
  EXPECT_EQ(v40ZQ_ReleaseNumberClient(h), 0);
}

// A refused, codeless or cut connect reply leaves the client unconnected
// (nothing more is sent) and keeps no socket open.
TEST(SkorvNumberClient, RefusedAndMalformedConnectsKeepNoConnection) {
  const struct {
    const char* what;
    std::string reply;
    short code;
  } cases[] = {
      {"refused with a text", Frame([](tCommBuffer& b) {
         b.WriteInt16(-43);
         b.WriteString("master link down");
       }),
       -43},
      {"refused without a text", Frame([](tCommBuffer& b) { b.WriteInt16(-6); }), -6},
      {"no code", RawFrame(""), -2},
      {"accepted, texts cut", Frame([](tCommBuffer& b) {
         b.WriteInt16(0);
         b.WriteString("Linux (x64)");
       }),
       kNumberMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int requests = 0;
    {
      tFakeServer s;
      s.connectReply = c.reply;
      s.respond = [&](int, const std::string&) {
        ++requests;
        return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      };
      const int before = OpenNumberFiles();
      H_Zix h = v40ZQ_GetNumberClient(short(s.port));
      EXPECT_EQ(NumberConnect(h), c.code);
      EXPECT_TRUE(NumberFilesBackTo(before)) << "a socket was kept";
      char* answer = nullptr;
      EXPECT_EQ(v40ZQ_NumberCommand(h, 15, "DSN1|ORDERS", &answer), -2);
      EXPECT_EQ(answer, nullptr);
      EXPECT_EQ(v40ZQ_ReleaseNumberClient(h), 0);
    }
    EXPECT_EQ(requests, 0);
  }
}

}  // namespace
