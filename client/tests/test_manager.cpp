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

// Administration calls are run against a scripted server to check what they send, what they make
// of the reply and which code they return. The struct owns the server and a client connected to
// it; the responder answers by request number, first from raw, then from built-in replies fed by
// iniValue, userList, memory and summary, and records what arrived in seen and written. A test
// changes the script under m, lets go of m, makes the call, then compares the result with what was
// recorded. rc holds the connect's code and is asserted before who is used.
struct tMonitor {
  tFakeServer s;
  std::mutex m;
  std::vector<std::string> written;  // values of OP_WRITEINISTR
  std::string iniValue;              // what OP_READINISTR answers
  std::string userList = "u1\x02\x01";
  std::string memory;
  std::string summary;
  // An entry here wins over the built-in reply for the same request number. The string is the
  // whole reply, length field included, so a test can also send a frame that breaks the format.
  std::map<int, std::string> raw;    // replies sent as given, by request
  std::map<int, std::string> seen;   // the fields of the last request, by request
  H_Zix who = nullptr;
  short rc = 1;

  // The script is complete before ZQ_ConnectManager runs, because the connect itself already talks
  // to the server. With a build of 20240224 the server is recent enough to be asked how it keeps
  // passwords, so strong alone decides which form the client writes.
  explicit tMonitor(bool strong = false) {
    s.probeBuild = "20240224";
    s.strongPass = strong;
    s.monitorRespond = [this](int op, const std::string& req) -> std::string {
      // The calling test changes the same fields from its own thread. A test that kept m locked
      // during a call would block this responder, and the call would wait for a reply that cannot
      // come.
      std::lock_guard<std::mutex> g(m);
      // Six bytes are dropped: the four of the frame length and the two of the request number.
      // What remains is the fields alone, comparable with a frame built without a request number
      // and cut by four.
      seen[op] = req.substr(6);
      if (auto r = raw.find(op); r != raw.end()) return r->second;
      switch (op) {
        // The user list reply starts with a 32-bit count and has no result code before it; the
        // count of 3 is independent of the text, so tests can tell the two results apart.
        case 64: return Frame([&](tCommBuffer& b) {
            b.WriteInt(3);
            b.WriteString(userList.c_str());
          });
        // The memory report is a bare text without a result code, which is why its call returns a
        // length and not a status.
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
          // Each pass finds the NUL that ends a text and steps over it. For General, Port, 7891
          // the section starts at 6 and its NUL is at 13, so at becomes 14; the key's NUL is at
          // 18, so at ends as 19, the first byte of the value.
          for (int i = 0; i < 2; ++i) at = req.find('\0', at) + 1;
          written.push_back(req.substr(at, req.find('\0', at) - at));
          return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
        }
        // Code 0 followed by the integer 0: the request succeeds but the stored number is zero,
        // the case in which the caller's default is handed back.
        case 78: return Frame([](tCommBuffer& b) {
            b.WriteInt16(0);
            b.WriteInt(0);
          });
        // Requests without a script are refused with -52, so a test can see a server's own code
        // passed through unchanged.
        default: return Frame([](tCommBuffer& b) { b.WriteInt16(-52); });
      }
    };
    // The port is narrowed to 16 bits as the call demands; one above 32767 becomes a negative
    // short with the same bits, for example 40000 becomes -25536.
    who = ZQ_GetManager(short(s.port));
    rc = ZQ_ConnectManager(who, const_cast<char*>("127.0.0.1"));
  }
  // The destructor body runs before the members are destroyed, so the client is released while the
  // server, the mutex and the recorded strings still exist.
  ~tMonitor() { ZQ_ReleaseManager(who); }
};

// A password value is recognised by its key, in any letter case, and its form by the value: two
// leading backslashes mark the stored form, anything else is taken as the legacy cipher. A marked
// value that cannot be decoded reads as an empty text with code 0, while a key that is no password
// keeps its backslashes.
TEST(SkorvManager, ReadIniStringDeciphersBothPasswordForms) {
  tMonitor x;
  ASSERT_EQ(x.rc, 0);
  EXPECT_EQ(ZQ_ManagerIsConnected(x.who), 1);
  velmorix::tString stored;
  ASSERT_TRUE(WriteEncryptedPassword(velmorix::tString("s3cret"), stored));
  char legacy[] = "s3cret";
  // The cipher works in place on the six characters; the array's terminating NUL is left out so
  // that the result can still be read as a C string.
  tCryptor(eKeyLegacyPassword).crypt(legacy, 6);
  // A legacy value whose second byte is a backslash is still the legacy form.
  const std::string legacySlash = "a\\bc";
  // The expected text is computed from the same four bytes with the cipher itself. It lives in a
  // local because the case table keeps just a pointer into it.
  std::string legacySlashClear = legacySlash;
  tCryptor(eKeyLegacyPassword).uncrypt(&legacySlashClear[0], unsigned(legacySlashClear.size()));
  // len is the buffer size told to the call, not the real one. In the last row 5 leaves room for
  // four characters and the NUL, so fallback-value arrives as fall.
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
      {"password", "\\\\", "", 64, ""},
      {"password", legacySlash, "", 64, legacySlashClear.c_str()},
      {"Server", "\\\\raw", "", 64, "\\\\raw"},
      {"Missing", "", "fallback-value", 5, "fall"},
  };
  for (const tCase& k : cases) {
    {
      // The lock ends with this block, before the read below, since the responder needs it to
      // answer.
      std::lock_guard<std::mutex> g(x.m);
      x.iniValue = k.value;
    }
    char buffer[64];
    // Filling the buffer with x makes the string comparison fail unless the call writes the
    // terminator itself.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ZQ_ReadIniString(x.who, const_cast<char*>("General"), const_cast<char*>(k.key),
                               const_cast<char*>(k.def), buffer, k.len),
              0);
    EXPECT_STREQ(buffer, k.want) << k.key;
  }
  // Starting from 0 shows that the call really wrote 7890, although the server answered 0.
  int value = 0;
  EXPECT_EQ(ZQ_ReadIniInteger(x.who, const_cast<char*>("General"), const_cast<char*>("Port"), 7890, &value), 0);
  EXPECT_EQ(value, 7890) << "a stored 0 reads as the default";
}

// The same two writes are made to a server of each kind. The password must arrive enciphered in
// the form that server keeps, while the Port value, sent second, arrives unchanged; this shows
// that the key decides about enciphering.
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
    // Declared after x, the guard is destroyed first, so m is free again when the fixture releases
    // its client.
    std::lock_guard<std::mutex> g(x.m);
    ASSERT_EQ(x.written.size(), 2u);
    EXPECT_EQ(x.written[1], "7891");
    EXPECT_EQ(x.written[0].find("s3cret"), std::string::npos) << "never in the clear";
    if (strong) {
      ASSERT_EQ(x.written[0].substr(0, 2), "\\\\");
      velmorix::tString clear;
      // The two marker characters are not part of the enciphered text and are cut off before
      // decoding.
      ASSERT_TRUE(ReadEncryptedPassword(velmorix::tString(x.written[0].substr(2).c_str()), clear));
      EXPECT_STREQ(clear.Str(), "s3cret");
    } else {
      // The legacy cipher keeps the length, so six characters of password give six bytes on the
      // wire.
      EXPECT_EQ(x.written[0].size(), 6u);
    }
  }
}

// Four kinds of limit are covered: a list too long for the caller's buffer is refused whole, the
// allocating variant delivers the same list complete, a trace summary is shortened with a visible
// mark, and an empty memory report leaves the caller's pointer alone.
TEST(SkorvManager, BoundedTexts) {
  tMonitor x;
  ASSERT_EQ(x.rc, 0);
  {
    std::lock_guard<std::mutex> g(x.m);
    x.userList.assign(786433, 'u');
    x.summary.assign(5000, 's');
  }
  // The buffer would hold the whole list, so the -40 comes from the limit of the call and not from
  // lack of room here. The zero fill makes a partial copy visible.
  std::vector<char> info(786433 + 16, '\0');
  int count = 0;
  EXPECT_EQ(ZQ_InfoManager(x.who, info.data(), &count), -40);
  // The count is delivered even though the text is refused.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(info[0], '\0') << "the buffer stays untouched";
  char* list = nullptr;
  EXPECT_EQ(ZQ_InfoManager2(x.who, &list, &count), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(strlen(list), 786433u);
  // The block was allocated by the library and goes back through the library's own function.
  v40ZQ_FreeMem(list);
  // Exactly the largest result: 4000 characters, the five of the mark and the NUL make 4006.
  char summary[4006];
  EXPECT_EQ(ZQ_StopTraceManager(x.who, const_cast<char*>("12"), summary), 0);
  EXPECT_EQ(std::string(summary), std::string(4000, 's') + "(...)");
  // A pointer value that no allocation would give shows whether the call assigned it. The result 1
  // counts the NUL of the empty text, just as a report of seven characters gives 8.
  char* memory = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(ZQ_GetDBServerMemory(x.who, &memory), 1);
  EXPECT_EQ(memory, reinterpret_cast<char*>(0x1)) << "an empty report leaves the pointer";
  // Request 72 has no script, so the server's -52 comes back; after the disconnect the same call
  // gives -2.
  EXPECT_EQ(ZQ_ClearLog(x.who), -52);
  ZQ_DisconnectManager(x.who);
  EXPECT_EQ(ZQ_ClearLog(x.who), -2);
  EXPECT_EQ(ZQ_StartTraceManager(nullptr, const_cast<char*>("1")), -2);
}

// Each request sends its fields in order and reads its reply into the
// caller's variables; a refusal's code comes back with nothing read after it.
TEST(SkorvManager, RequestsSendTheirFieldsAndReadTheirReplies) {
  tMonitor x;
  ASSERT_EQ(x.rc, 0);
  // Cutting four bytes removes the length field. No request number was written into this frame, so
  // the rest lines up with what the responder stores after cutting six.
  auto fields = [](const std::function<void(tCommBuffer&)>& fill) { return Frame(fill).substr(4); };
  auto reply = [](const std::function<void(tCommBuffer&)>& fill) { return Frame(fill); };
  auto code = [&](short c) { return reply([c](tCommBuffer& b) { b.WriteInt16(c); }); };
  char* id = const_cast<char*>("12");
  char* slave = const_cast<char*>("10.0.0.2:7890");
  char* sec = const_cast<char*>("General");
  char* key = const_cast<char*>("Port");
  char text[64];
  // The starting values differ from the results expected below, so a call that leaves its output
  // unwritten is noticed.
  double t = -1, m = -1, l = -1;
  int n = -1, value = -1;
  unsigned char state = 9;
  short mode = 9;
  char* block = nullptr;
  // One row is one call: the request number it must use, the fields it must send, the reply it
  // gets, the code it must return and, where got is set, the values it left with the caller. The
  // lambdas share the locals above by reference, so a row that expects an untouched variable
  // resets it inside its own call.
  struct tCase {
    const char* what;
    int op;
    std::function<short()> call;
    std::string sent, answer;
    short want;
    std::function<std::string()> got;  // what the caller received
    std::string wantGot;
  } cases[] = {
      {"start trace", 66, [&] { return ZQ_StartTraceManager(x.who, id); },
       fields([&](tCommBuffer& b) { b.WriteString(id); }), code(-19), -19, nullptr, ""},
      {"start trace on a slave", 66, [&] { return ZQ_StartTraceManager2(x.who, id, slave); },
       fields([&](tCommBuffer& b) { b.WriteString(id); b.WriteString(slave); }), code(0), 0, nullptr, ""},
      {"stop trace on a slave", 67, [&] { return ZQ_StopTraceManager2(x.who, id, slave, nullptr); },
       fields([&](tCommBuffer& b) { b.WriteString(id); b.WriteString(slave); }), code(0), 0, nullptr, ""},
      {"trace count", 68, [&] { return ZQ_GetTraceCount2(x.who, id, slave); },
       fields([&](tCommBuffer& b) { b.WriteString(id); b.WriteString(slave); }), code(7), 7, nullptr, ""},
      {"trace entry", 69, [&] { return ZQ_GetTrace2(x.who, id, slave, text, 32, &t); },
       fields([&](tCommBuffer& b) { b.WriteString(id); b.WriteInt(32); b.WriteString(slave); }),
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteDouble(1.5); b.WriteString("SELECT 1"); }), 0,
       [&] { return std::string(text) + "@" + std::to_string(t); }, "SELECT 1@1.500000"},
      {"trace entry missing", 69, [&] { t = -1; return ZQ_GetTrace(x.who, id, text, 32, &t); },
       fields([&](tCommBuffer& b) { b.WriteString(id); b.WriteInt(32); }), code(-19), -19,
       [&] { return std::string(text) + "@" + std::to_string(t); }, "@-1.000000"},
      {"end connection", 70, [&] { return ZQ_KillUser(x.who, id); },
       fields([&](tCommBuffer& b) { b.WriteString(id); }), code(0), 0, nullptr, ""},
      {"end connection on a slave", 153, [&] { return ZQ_KillUser2(x.who, id, slave, 7891); },
       fields([&](tCommBuffer& b) { b.WriteString(id); b.WriteString(slave); b.WriteInt(7891); }), code(-19),
       -19, nullptr, ""},
      {"monitor all", 154, [&] { return ZQ_SetMonitorAll(x.who, 0); },
       fields([](tCommBuffer& b) { b.WriteByte(0); }), code(0), 0, nullptr, ""},
      {"error log", 71, [&] { return ZQ_ErrorLog(x.who, text); }, "",
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteString("log line"); }), 0,
       [&] { return std::string(text); }, "log line"},
      {"empty error log", 71, [&] { return ZQ_ErrorLog(x.who, text); }, "", code(-19), -19,
       [&] { return std::string(text); }, ""},
      {"memory report", 65, [&] { return ZQ_GetDBServerMemory(x.who, &block); }, "",
       reply([](tCommBuffer& b) { b.WriteString("heap 12"); }), 8,
       [&] { return std::string(block ? block : "none"); }, "heap 12"},
      {"clear log", 72, [&] { return ZQ_ClearLog(x.who); }, "", code(0), 0, nullptr, ""},
      {"read text", 73,
       [&] { return ZQ_ReadIniString(x.who, sec, key, const_cast<char*>("d"), text, 8); },
       fields([&](tCommBuffer& b) { b.WriteString(sec); b.WriteString(key); }),
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteString("7891"); }), 0,
       [&] { return std::string(text); }, "7891"},
      {"delete section", 77, [&] { return ZQ_DelSection(x.who, sec, key); },
       fields([&](tCommBuffer& b) { b.WriteString(sec); b.WriteString(key); }), code(0), 0, nullptr, ""},
      {"read integer", 78, [&] { return ZQ_ReadIniInteger(x.who, sec, key, 7890, &value); },
       fields([&](tCommBuffer& b) { b.WriteString(sec); b.WriteString(key); }),
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteInt(7891); }), 0,
       [&] { return std::to_string(value); }, "7891"},
      {"read integer refused", 78, [&] { value = -1; return ZQ_ReadIniInteger(x.who, sec, key, 7890, &value); },
       fields([&](tCommBuffer& b) { b.WriteString(sec); b.WriteString(key); }), code(-19), -19,
       [&] { return std::to_string(value); }, "-1"},
      {"write integer", 79, [&] { return ZQ_WriteIniInteger(x.who, sec, key, 9); },
       fields([&](tCommBuffer& b) { b.WriteString(sec); b.WriteString(key); b.WriteInt(9); }), code(0), 0,
       nullptr, ""},
      {"lock text as long as the buffer", 81, [&] { return ZQ_GetLockInfo(x.who, text, 3); }, "",
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteString("T17"); }), 0,
       [&] { return std::string(text); }, "T1"},
      {"lock text refused", 81,
       [&] {
         // The loop clears text before each call, so the row dirties it again here. With a length
         // of 1 there is room for the NUL alone, and the refused call must still write it.
         text[0] = 'x';
         return ZQ_GetLockInfo(x.who, text, 1);
       },
       "", code(-19), -19, [&] { return std::string(text); }, ""},
      {"connections on", 82, [&] { return ZQ_SetConnectionEnable(x.who, 1); },
       fields([](tCommBuffer& b) { b.WriteInt16(1); }), code(0), 0, nullptr, ""},
      {"connections enabled", 83, [&] { return ZQ_IsConnectionEnabled(x.who, &state); }, "",
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteByte(1); }), 0,
       [&] { return std::to_string(state); }, "1"},
      {"server mode", 133, [&] { return ZQ_GetZixMode(x.who, &mode); }, "",
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteInt16(2); }), 0,
       [&] { return std::to_string(mode); }, "2"},
      {"diagnostic log", 128, [&] { return ZQ_DiagLog(x.who, text); }, "",
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteString("diag"); }), 0,
       [&] { return std::string(text); }, "diag"},
      {"diagnostic file done", 129, [&] { return ZQ_DiagFile(x.who, const_cast<char*>("f.log"), text); },
       fields([](tCommBuffer& b) { b.WriteString("f.log"); }), code(-24), -24,
       [&] { return std::string(text); }, ""},
      {"figures", 130, [&] { return ZQ_DiagMiscInfo(x.who, &m, &l, &n); }, "",
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteDouble(12.5); b.WriteDouble(0.75); b.WriteInt(8); }),
       0, [&] { return std::to_string(m) + "/" + std::to_string(l) + "/" + std::to_string(n); },
       "12.500000/0.750000/8"},
      {"figures of an older server", 130, [&] { return ZQ_DiagMiscInfo(x.who, &m, &l, &n); }, "",
       reply([](tCommBuffer& b) { b.WriteInt16(0); b.WriteDouble(3); b.WriteDouble(1); }), 0,
       [&] { return std::to_string(m) + "/" + std::to_string(l) + "/" + std::to_string(n); },
       "3.000000/1.000000/1"},
  };
  for (const tCase& k : cases) {
    {
      std::lock_guard<std::mutex> g(x.m);
      // The map is replaced, not extended, so the reply of the previous row is gone.
      x.raw = {{k.op, k.answer}};
      // Without this, a call that sent nothing could match the fields left by an earlier row with
      // the same request number.
      x.seen.erase(k.op);
    }
    // Text left over from the row before must not satisfy this one.
    memset(text, 0, sizeof text);
    EXPECT_EQ(k.call(), k.want) << k.what;
    {
      std::lock_guard<std::mutex> g(x.m);
      EXPECT_EQ(x.seen[k.op], k.sent) << k.what;
    }
    if (k.got) EXPECT_EQ(k.got(), k.wantGot) << k.what;
  }
  // The memory report row left its allocated block here; it is freed after the loop because got
  // still reads it there.
  v40ZQ_FreeMem(block);
  int count = 0;
  std::vector<char> info(64, 'x');
  {
    std::lock_guard<std::mutex> g(x.m);
    // With raw empty, request 64 falls back to the built-in user list.
    x.raw.clear();
  }
  EXPECT_EQ(ZQ_InfoManager(x.who, info.data(), &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(info.data(), "u1\x02\x01");
  // Reset so that the 3 below is the work of the second call.
  count = 0;
  char* list = nullptr;
  EXPECT_EQ(ZQ_InfoManager2(x.who, &list, &count), 0);
  EXPECT_EQ(count, 3);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "u1\x02\x01");
  v40ZQ_FreeMem(list);
}

// The service's refusal is the answer; then the build decides: too old
// refuses, and only a server from 2019 on is asked whether it keeps
// passwords strongly.
TEST(SkorvManager, ConnectChecksTheServersAnswerAndBuild) {
  // The rows sit on both sides of each limit: build 20050900 is refused with -99 and 20050901
  // accepted, 20181231 gets the legacy password form and 20190101 the stored one. The first row
  // shows that a refusal is returned even with a recent build.
  struct tCase {
    short answer;
    const char* build;
    short rc;
    bool strongForm;
  } cases[] = {
      {-4, "20240224", -4, false},   {0, "20050900", -99, false}, {0, "20050901", 0, false},
      {0, "20181231", 0, false},     {0, "20190101", 0, true},
  };
  for (const tCase& k : cases) {
    tFakeServer s;
    s.monitorCode = k.answer;
    s.probeBuild = k.build;
    // The server claims the strong form in every row, so a legacy password in a row shows that the
    // build decided.
    s.strongPass = true;
    std::vector<std::string> written;
    std::mutex m;
    s.monitorRespond = [&](int op, const std::string& req) {
      std::lock_guard<std::mutex> g(m);
      size_t at = 6;
      for (int i = 0; i < 2; ++i) at = req.find('\0', at) + 1;
      if (op == 74) written.push_back(req.substr(at, req.find('\0', at) - at));
      return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    };
    H_Zix who = ZQ_GetManager(short(s.port));
    EXPECT_EQ(ZQ_ConnectManager(who, const_cast<char*>("127.0.0.1")), k.rc) << k.build;
    EXPECT_EQ(ZQ_ManagerIsConnected(who), k.rc == 0 ? 1 : 0) << k.build;
    // A password is written just to learn which form the connect chose; there is no direct call
    // for it here.
    if (k.rc == 0) {
      EXPECT_EQ(ZQ_WriteIniString(who, const_cast<char*>("General"), const_cast<char*>("password"),
                                  const_cast<char*>("s3cret")),
                0);
      // The guard ends with this block, before the client is released below.
      std::lock_guard<std::mutex> g(m);
      ASSERT_EQ(written.size(), 1u) << k.build;
      // A reverse search limited to position 0 can match at the very start only, which makes it a
      // test for the prefix.
      EXPECT_EQ(written[0].rfind("\\\\", 0) == 0, k.strongForm) << k.build;
    }
    ZQ_ReleaseManager(who);
  }
}

// A reply cut inside its text (no NUL before the frame ends) is malformed:
// -86, as for every other reply, never a success with an empty or partial
// text in the caller's buffer.
TEST(SkorvManager, TextCutByTheFrameEndIsMalformed) {
  tMonitor x;
  ASSERT_EQ(x.rc, 0);
  // The length is given explicitly, because a string built from a literal that starts with a NUL
  // would be empty.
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
  // Each payload stops inside its last field: a text without its NUL, two of the four bytes of a
  // number, one of the two of a short. A reply of figures that ends before the processor count is
  // accepted elsewhere with a count of 1; one that ends in the middle of the count is not.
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
      // RawFrame supplies a length that fits the cut payload, so the frame arrives whole and the
      // error lies in its contents.
      x.raw = {{k.op, RawFrame(k.payload)}};
    }
    memset(small, 'x', sizeof small);
    EXPECT_EQ(k.call(), -86) << k.what;
    // A call may leave the buffer alone or end it properly; what fails is a first byte that was
    // changed with no NUL within the 64 bytes.
    EXPECT_TRUE(memchr(small, 0, sizeof small) || small[0] == 'x') << k.what << ": untouched or terminated";
    EXPECT_EQ(ZQ_ManagerIsConnected(x.who), 1) << k.what << ": the connection stays";
  }
  // A failed call must not hand out a block, since the caller would have no reason to free it.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(big[0], 'x') << "no list, log or piece was copied";
  EXPECT_EQ(n, 0) << "the figures are written only on success";
}

}  // namespace
