// The administration client against the scripted monitor service.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"
#include "lib_base/tstring.h"
#include "lib_common/bytecipher.h"
#include "lib_common/storedpwd.h"

namespace {

using skorvtest::Frame;
using skorvtest::RawFrame;
using skorvtest::tFakeServer;

struct tMonitor {
  tFakeServer s;
  std::mutex m;
  std::vector<std::string> written;  // values of OP_WRITEINISTR
  std::string iniValue;              // what OP_READINISTR answers
  std::string userList = "u1\x02\x01";
  std::string memory;
  std::string summary;
  std::map<int, std::string> raw;    // replies sent as given, by request
  H_Zix who = nullptr;
  short rc = 1;

  explicit tMonitor(bool strong = false) {
    s.probeBuild = "20240224";
    s.strongPass = strong;
    s.monitorRespond = [this](int op, const std::string& req) -> std::string {
      std::lock_guard<std::mutex> g(m);
      if (auto r = raw.find(op); r != raw.end()) return r->second;
      switch (op) {
        case 64: return Frame([&](tCommBuffer& b) {
            b.WriteInt(3);
            b.WriteString(userList.c_str());
          });
        case 65: return Frame([&](tCommBuffer& b) { b.WriteString(memory.c_str()); });
        case 67: return Frame([&](tCommBuffer& b) {
            b.WriteInt16(0);
            b.WriteString(summary.c_str());
          });
        case 73: return Frame([&](tCommBuffer& b) {
            b.WriteInt16(0);
            b.WriteString(iniValue.c_str());
          });
        case 74: {
          // section, key, value after the code
          size_t at = 6;
          for (int i = 0; i < 2; ++i) at = req.find('\0', at) + 1;
          written.push_back(req.substr(at, req.find('\0', at) - at));
          return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
        }
        case 78: return Frame([](tCommBuffer& b) {
            b.WriteInt16(0);
            b.WriteInt(0);
          });
        default: return Frame([](tCommBuffer& b) { b.WriteInt16(-52); });
      }
    };
    who = ZQ_GetManager(short(s.port));
    rc = ZQ_ConnectManager(who, const_cast<char*>("127.0.0.1"));
  }
  ~tMonitor() { ZQ_ReleaseManager(who); }
};

TEST(SkorvManager, ReadIniStringDeciphersBothPasswordForms) {
  tMonitor x;
  ASSERT_EQ(x.rc, 0);
  EXPECT_EQ(ZQ_ManagerIsConnected(x.who), 1);
  velmorix::tString stored;
  ASSERT_TRUE(WriteEncryptedPassword(velmorix::tString("s3cret"), stored));
  char legacy[] = "s3cret";
  tCryptor(eKeyLegacyPassword).crypt(legacy, 6);
  struct tCase {
    const char* key;
    std::string value;
    const char* def;
    int len;
    const char* want;
  } cases[] = {
      {"PassWord", std::string("\\\\") + stored.Str(), "", 64, "s3cret"},
      {"guestpassword", legacy, "", 64, "s3cret"},
      {"password", "\\\\!!notbase64", "", 64, ""},
      {"Server", "\\\\raw", "", 64, "\\\\raw"},
      {"Missing", "", "fallback-value", 5, "fall"},
  };
  for (const tCase& k : cases) {
    {
      std::lock_guard<std::mutex> g(x.m);
      x.iniValue = k.value;
    }
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ZQ_ReadIniString(x.who, const_cast<char*>("General"), const_cast<char*>(k.key),
                               const_cast<char*>(k.def), buffer, k.len),
              0);
    EXPECT_STREQ(buffer, k.want) << k.key;
  }
  int value = 0;
  EXPECT_EQ(ZQ_ReadIniInteger(x.who, const_cast<char*>("General"), const_cast<char*>("Port"), 7890, &value), 0);
  EXPECT_EQ(value, 7890) << "a stored 0 reads as the default";
}

TEST(SkorvManager, WriteIniStringEnciphersPasswordsByTheServersForm) {
  for (bool strong : {false, true}) {
    tMonitor x(strong);
    ASSERT_EQ(x.rc, 0);
    ASSERT_EQ(ZQ_WriteIniString(x.who, const_cast<char*>("General"), const_cast<char*>("Password"),
                                const_cast<char*>("s3cret")),
              0);
    ASSERT_EQ(ZQ_WriteIniString(x.who, const_cast<char*>("General"), const_cast<char*>("Port"),
                                const_cast<char*>("7891")),
              0);
    std::lock_guard<std::mutex> g(x.m);
    ASSERT_EQ(x.written.size(), 2u);
    EXPECT_EQ(x.written[1], "7891");
    EXPECT_EQ(x.written[0].find("s3cret"), std::string::npos) << "never in the clear";
    if (strong) {
      ASSERT_EQ(x.written[0].substr(0, 2), "\\\\");
      velmorix::tString clear;
      ASSERT_TRUE(ReadEncryptedPassword(velmorix::tString(x.written[0].substr(2).c_str()), clear));
      EXPECT_STREQ(clear.Str(), "s3cret");
    } else {
      EXPECT_EQ(x.written[0].size(), 6u);
    }
  }
}

TEST(SkorvManager, BoundedTexts) {
  tMonitor x;
  ASSERT_EQ(x.rc, 0);
  {
    std::lock_guard<std::mutex> g(x.m);
    x.userList.assign(786433, 'u');
    x.summary.assign(5000, 's');
  }
  std::vector<char> info(786433 + 16, '\0');
  int count = 0;
  EXPECT_EQ(ZQ_InfoManager(x.who, info.data(), &count), -40);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(info[0], '\0') << "the buffer stays untouched";
  char* list = nullptr;
  EXPECT_EQ(ZQ_InfoManager2(x.who, &list, &count), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(strlen(list), 786433u);
  v40ZQ_FreeMem(list);
  char summary[4006];
  EXPECT_EQ(ZQ_StopTraceManager(x.who, const_cast<char*>("12"), summary), 0);
  EXPECT_EQ(std::string(summary), std::string(4000, 's') + "(...)");
  char* memory = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(ZQ_GetDBServerMemory(x.who, &memory), 1);
  EXPECT_EQ(memory, reinterpret_cast<char*>(0x1)) << "an empty report leaves the pointer";
  EXPECT_EQ(ZQ_ClearLog(x.who), -52);
  ZQ_DisconnectManager(x.who);
  EXPECT_EQ(ZQ_ClearLog(x.who), -2);
  EXPECT_EQ(ZQ_StartTraceManager(nullptr, const_cast<char*>("1")), -2);
}

// A reply cut inside its text (no NUL before the frame ends) is malformed:
// -86, as for every other reply, never a success with an empty or partial
// text in the caller's buffer.
TEST(SkorvManager, TextCutByTheFrameEndIsMalformed) {
  tMonitor x;
  ASSERT_EQ(x.rc, 0);
  const std::string ok("\0\0", 2);  // int16 code 0
  const std::string one("\x01\0\0\0", 4);
  const std::string dbl(8, '\0');
  std::vector<char> big(SKORV_LOG_TEXT, 'x');
  char small[64];
  char* block = nullptr;
  int count = 0;
  double m = 0, l = 0;
  int n = 0;
  unsigned char state = 0;
  short mode = 0;
  char* none = nullptr;
  struct tCase {
    const char* what;
    int op;
    std::string payload;
    std::function<short()> call;
  } cases[] = {
      {"user list", 64, one + "u1\x02\x01", [&] { return ZQ_InfoManager(x.who, big.data(), &count); }},
      {"user list block", 64, one + "u1\x02\x01", [&] { return ZQ_InfoManager2(x.who, &block, &count); }},
      {"trace summary", 67, ok + "12 stat", [&] { return ZQ_StopTraceManager(x.who, const_cast<char*>("1"), small); }},
      {"trace entry", 69, ok + dbl + "SELECT", [&] {
         double t = 0;
         return ZQ_GetTrace(x.who, const_cast<char*>("1"), small, 32, &t);
       }},
      {"error log", 71, ok + "log line", [&] { return ZQ_ErrorLog(x.who, big.data()); }},
      {"memory report", 65, "memory", [&] { return ZQ_GetDBServerMemory(x.who, &none); }},
      {"ini value", 73, ok + "MASTER", [&] {
         return ZQ_ReadIniString(x.who, const_cast<char*>("General"), const_cast<char*>("Mode"),
                                 const_cast<char*>("dflt"), small, 54);
       }},
      {"lock text", 81, ok + "T1 7", [&] { return ZQ_GetLockInfo(x.who, small, 64); }},
      {"diagnostic log", 128, ok + "diag", [&] { return ZQ_DiagLog(x.who, big.data()); }},
      {"diagnostic file", 129, ok + "piece", [&] { return ZQ_DiagFile(x.who, const_cast<char*>("f.log"), big.data()); }},
      {"processor count", 130, ok + dbl + dbl + std::string("\x04\0", 2),
       [&] { return ZQ_DiagMiscInfo(x.who, &m, &l, &n); }},
      {"connection switch", 83, ok, [&] { return ZQ_IsConnectionEnabled(x.who, &state); }},
      {"server mode", 133, ok + "\x01", [&] { return ZQ_GetZixMode(x.who, &mode); }},
  };
  for (const tCase& k : cases) {
    {
      std::lock_guard<std::mutex> g(x.m);
      x.raw = {{k.op, RawFrame(k.payload)}};
    }
    memset(small, 'x', sizeof small);
    EXPECT_EQ(k.call(), -86) << k.what;
    EXPECT_TRUE(memchr(small, 0, sizeof small) || small[0] == 'x') << k.what << ": untouched or terminated";
    EXPECT_EQ(ZQ_ManagerIsConnected(x.who), 1) << k.what << ": the connection stays";
  }
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(big[0], 'x') << "no list, log or piece was copied";
  EXPECT_EQ(n, 0) << "the figures are written only on success";
}

}  // namespace
