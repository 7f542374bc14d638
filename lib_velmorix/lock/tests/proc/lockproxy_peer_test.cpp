// The proxy against a scripted lock service, for replies a real master never
// gives: refusals of every kind of call, cut frames, and texts longer than
// the caller's room.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/fakeserver.h"
#include "lib_base/memstream.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/lock/lockproxy.h"

namespace {

using skorvtest::Frame;
using skorvtest::RawFrame;

std::string Code(msint16 code) {
  return Frame([code](tCommBuffer& b) { b.WriteInt16(code); });
}
std::string CodeAndText(msint16 code, const std::string& text) {
  return Frame([&](tCommBuffer& b) {
    b.WriteInt16(code);
    b.WriteString(text.c_str());
  });
}
// A frame that ends before its code.
const std::string kCut = RawFrame("");

// A slave's link to the scripted service: it answers the link's own
// questions (master role, context id, location) and each other request
// with the next reply scripted for its code, else 0.
class ScriptedMaster : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.respond = [this](int op, const std::string& req) {
      if (op == OP_LOCKCOMMAND) return CodeAndText(0, "0");
      if (op == OP_GETLOCATION) return Frame([](tCommBuffer& b) {
        b.WriteInt16(0);
        b.WriteInt(9);
      });
      std::lock_guard<std::mutex> g(m);
      seen.push_back(op);
      last[op] = req;
      auto it = replies.find(op);
      if (it == replies.end() || it->second.empty()) return Code(0);
      const std::string r = it->second.front();
      it->second.erase(it->second.begin());
      return r;
    };
    tLockClientHooks h;
    const int port = fake.port;
    h.masterConfig = [port](std::string& host, int& p) {
      host = "127.0.0.1";
      p = port;
      return true;
    };
    h.zixMode = [] { return 2; };
    conn = std::make_unique<tLockClientConnThread>("127.0.0.1", port, 5555, h);
    conn->Start();
    ASSERT_TRUE(WaitOk(10000));
    proxy = std::make_unique<tRecordLockClient>(conn.get(), 10);
  }
  void TearDown() override {
    proxy.reset();
    if (conn) {
      EXPECT_TRUE(conn->Stop(10000));
    }
  }
  bool WaitOk(int ms) {
    for (int i = 0; i < ms / 50 && conn->GetStatus() != eLockStatusOk; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return conn->GetStatus() == eLockStatusOk;
  }
  void Script(int op, std::vector<std::string> r) {
    std::lock_guard<std::mutex> g(m);
    replies[op] = std::move(r);
    seen.clear();
  }
  int Seen(int op) {
    std::lock_guard<std::mutex> g(m);
    return int(std::count(seen.begin(), seen.end(), op));
  }
  skorvtest::tFakeServer fake;
  std::mutex m;
  std::map<int, std::vector<std::string>> replies;
  std::vector<int> seen;
  std::map<int, std::string> last;  // each code's last request, its frame whole
  std::unique_ptr<tLockClientConnThread> conn;
  std::unique_ptr<tRecordLockClient> proxy;
};

}  // namespace

// Every call that answers yes or no: yes only for a reply of 0 (and an
// unlock's "held by none"); a refusal or a frame cut before its code is no.
TEST_F(ScriptedMaster, OnlyAWholeZeroReplyIsSuccess) {
  velmorix::tString text;
  char def[kTableStructBufferSize] = "";
  const struct {
    const char* call;
    int op;
    std::function<bool()> run;
  } calls[] = {
      {"RLock", OP_LOCK, [&] { return proxy->RLock(1, 7, "E|T", 3, 0) != 0; }},
      {"RMultLock", OP_MULTLOCK, [&] { return proxy->RMultLock(1, 7, "E|T", "3,4", text, 0) != 0; }},
      {"FLock", OP_FLOCK, [&] { return proxy->FLock(1, 7, "E|T", 0) != 0; }},
      {"FUnLock", OP_FUNLOCK, [&] { return proxy->FUnLock(1, 7, "E|T", 0) != 0; }},
      {"SetOpen", OP_SETOPEN, [&] { return proxy->SetOpen(1, 7, "E|T", 1, 0) != 0; }},
      {"GetOpen", OP_GETOPEN, [&] { return proxy->GetOpen(7, "E|T", text) != 0; }},
      {"SetCacheNotify", OP_SETCACHELOC, [&] { return proxy->SetCacheNotify(1, 7, "E|T", 4, 0) != 0; }},
      {"SetClose", OP_SETCLOSE, [&] { return proxy->SetClose(1, 7, "E|T", 0) != 0; }},
      {"VirtualLock", OP_VLOCK, [&] { return proxy->VirtualLock(1, "N", 0, "E", text) != 0; }},
      {"IsVirtualLock", OP_ISVLOCK, [&] { return proxy->IsVirtualLock("N", 0, "E", text) != 0; }},
      {"VirtualUnLock", OP_VUNLOCK, [&] { return proxy->VirtualUnLock(1, "N", 0, "E") != 0; }},
      {"SetTableStruct", OP_LCKSETSTRUCT,
       [&] { return proxy->SetTableStruct(7, "E|T", const_cast<char*>("0A")) != 0; }},
      {"GetTableStruct", OP_LCKGETSTRUCT, [&] { return proxy->GetTableStruct(7, "E|T", def) != 0; }},
      {"FreeTableStruct", OP_LCKFREETABLESTRUCT, [&] { return proxy->FreeTableStruct() != 0; }},
      {"RUnLock", OP_UNLOCK, [&] { return proxy->RUnLock(1, 7, "E|T", 3, 0) != 0; }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    Script(c.op, {CodeAndText(0, "")});
    EXPECT_TRUE(c.run());
    for (msint16 refusal : {msint16(-31), msint16(1), msint16(-19)}) {
      Script(c.op, {CodeAndText(refusal, "")});
      EXPECT_FALSE(c.run()) << refusal;
    }
    // A release that broke is asked again, once: cut twice, it failed.
    const bool release = c.op == OP_UNLOCK || c.op == OP_FUNLOCK;
    Script(c.op, {kCut, kCut});
    EXPECT_FALSE(c.run());
    EXPECT_EQ(Seen(c.op), release ? 2 : 1);
    ASSERT_TRUE(WaitOk(10000));
  }
  Script(OP_UNLOCK, {Code(-25)});
  EXPECT_TRUE(proxy->RUnLock(1, 7, "E|T", 3, 0)) << "held by none counts as released";
  // One cut reply, then the answer: the release went through.
  Script(OP_FUNLOCK, {kCut, Code(0)});
  EXPECT_TRUE(proxy->FUnLock(1, 7, "E|T", 0));
  EXPECT_EQ(Seen(OP_FUNLOCK), 2);
}

// Numbers and texts: a cut reply reads as a failure, not as a value, and a
// text longer than the caller's room is cut to it.
TEST_F(ScriptedMaster, CutRepliesAndLongTextsStayInBounds) {
  Script(OP_NEXTRECNO, {kCut});
  EXPECT_EQ(proxy->GetNextRecno(1, 7, "E|T", 1, 0), COMM_PROGRAM_ERROR);
  ASSERT_TRUE(WaitOk(10000));
  Script(OP_NEXTRECNO, {Frame([](tCommBuffer& b) { b.WriteDouble(41); })});
  EXPECT_EQ(proxy->GetNextRecno(1, 7, "E|T", 1, 0), 41);

  std::vector<char> def(kTableStructBufferSize + 16, 'x');
  Script(OP_LCKGETSTRUCT, {CodeAndText(0, std::string(kTableStructBufferSize + 100, 'D'))});
  ASSERT_TRUE(proxy->GetTableStruct(7, "E|T", def.data()));
  EXPECT_EQ(strlen(def.data()), size_t(kTableStructBufferSize) - 1);
  EXPECT_EQ(std::string(def.begin() + kTableStructBufferSize, def.end()), std::string(16, 'x'))
      << "written past the caller's buffer";

  // A state whose length is more than its frame holds is not handed on.
  auto state = [](msint length) {
    return Frame([length](tCommBuffer& b) {
      b.WriteInt16(0);
      b.WriteInt(length);
      b.WriteBuffer("abcd", 4);
    });
  };
  TMemoryStream m;
  Script(OP_SAVELOCKS, {state(64)});
  proxy->SaveLocks(m);
  EXPECT_EQ(m.DataSize(), 0u);
  Script(OP_SAVELOCKS, {state(4)});
  proxy->SaveLocks(m);
  ASSERT_EQ(m.DataSize(), 4u);
  EXPECT_EQ(memcmp(m.DataBuffer(), "abcd", 4), 0);
}

// The statistics' reset flag travels as asked, and the answer's text is kept.
TEST_F(ScriptedMaster, StatisticsCarryTheirResetFlag) {
  for (bool reset : {false, true}) {
    Script(OP_LOCKSTATS, {CodeAndText(0, "Requests 5")});
    velmorix::tString stats = "old";
    proxy->LockStats(stats, reset);
    EXPECT_STREQ(stats.Str(), "Requests 5");
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(last[OP_LOCKSTATS].size(), 7u);
    EXPECT_EQ(last[OP_LOCKSTATS][6], reset ? 1 : 0);
  }
}
