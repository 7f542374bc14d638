// The library's protocol against the scripted fake server, through the
// exported functions of libskorv.so only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <vector>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"
#include "lib_base/tstring.h"
#include "lib_common/storedpwd.h"

namespace {

using skorvtest::Frame;
using skorvtest::RawFrame;
using skorvtest::tFakeServer;

// The exported functions are driven against a scripted server that answers by request number,
// mostly with frames from OpenReply and RecordReply. The struct is one client connection: it
// connects on construction, keeps the code in rc and releases the handle at the end of its scope.
// A test sets the script, creates the handle, checks rc, opens a table to get a work area number
// and makes its calls on that number. Declaring the server before the handle makes the handle go
// first, while the server still runs.
struct tHandle {
  H_Zix h;
  short rc;
  explicit tHandle(int port, const char* env = "erp/prod") {
    h = v40ZQ_GetZixConn(0, short(port));
    rc = v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env), const_cast<char*>("tester"));
  }
  ~tHandle() { v40ZQ_Release(h); }
};

// The fields of the scripted table: CODE C6, NAME C12, AMOUNT N, D_E_L_E_T_ C1.
constexpr int kRecLen = 27;

// One column as the server describes it: len is the length sent, which need not be the width in
// the record image, since an N field takes 8 bytes whatever was sent.
struct tFieldSpec {
  const char* name;
  char type;
  short len;
};

// An open reply over the given fields, with one index on the first two.
std::string OpenReply(short id = 1,
                      std::vector<tFieldSpec> fields = {{"CODE", 'C', 6}, {"NAME", 'C', 12}, {"AMOUNT", 'N', 8},
                                                        {"D_E_L_E_T_", 'C', 1}},
                      int recLen = kRecLen, const std::string& names = "IDX1,B",
                      const std::string& keys = "CODE;NAME") {
  // The order is fixed: result code, work area id, record length, field count, the fields, three
  // flag bytes, the record total, then index names separated by commas and key expressions
  // separated by semicolons. The id is chosen by the server and becomes the result of the open
  // call.
  return Frame([&](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteInt16(id);
    b.WriteInt(recLen);
    b.WriteInt16(short(fields.size()));
    for (auto& x : fields) {
      b.WriteString(x.name);
      b.WriteByte(msbyte(x.type));
      b.WriteInt16(x.len);
      b.WriteInt16(0);
    }
    b.WriteByte(1);
    b.WriteByte(0);
    b.WriteByte(0);
    // The total of 7 records is what GetTotalRecs reports after the open, and a skip past the end
    // puts the record number at 8.
    b.WriteDouble(7);
    b.WriteString(names.c_str());
    b.WriteString(keys.c_str());
  });
}

// Builds the reply that positions a work area on a record. The image follows the four default
// fields: CODE at 0 to 5, NAME at 6 to 17, AMOUNT at 18 to 25 and the delete mark at 26, which
// gives the 27 bytes of kRecLen.
std::string RecordReply(double recno, const char* code) {
  return Frame([&](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteDouble(recno);
    char image[kRecLen];
    memset(image, ' ', sizeof image);
    // Copied without its NUL, because text fields in the image are padded with blanks and not
    // terminated. The code must not be longer than six characters or it runs into NAME.
    memcpy(image, code, strlen(code));
    const double amount = recno + 0.5;
    // The number goes in as the eight raw bytes of a double, at 6 + 12 = 18.
    memcpy(image + 18, &amount, 8);
    b.WriteBuffer(image, kRecLen);
    b.WriteByte(0);
    b.WriteByte(0);
    b.WriteByte(1);
    b.WriteDouble(7);
  });
}

// Builds the first packet a connect must send, byte for byte. After the length come the five
// marker bytes at 4 to 8, a NUL at 9 and two digits at 10 and 11, so the environment starts at 12;
// user, application user, host and build follow, each closed by a NUL. The build is asked from the
// library, which answers without a handle.
std::string Expected(const std::string& env, const char* tail) {
  char build[SKORV_SHORT_TEXT];
  v40ZQ_GetApiBuild(nullptr, build);
  std::string p = std::string("\xAEZIX\xAE", 5) + '\0' + '1' + '0' + env + '\0' + "tester" + '\0' + "appuser" + '\0' +
                  "apphost" + '\0' + '1' + build + '\0' + tail;
  // The length counts its own four bytes as well as the contents.
  int32_t len = int32_t(p.size() + 4);
  return std::string(reinterpret_cast<const char*>(&len), 4) + p;
}

// Two servers show the two shapes of the packet. For the older build the environment is sent as
// plain text and nothing follows the client build; for the newer one the environment is enciphered
// and the application port is added at the end.
TEST(SkorvProtocol, FirstPacketIsByteExact) {
  // The packet carries these two names, so they are fixed before the first connect to make the
  // expected bytes the same on every machine.
  setenv("USER", "appuser", 1);
  setenv("HOSTNAME", "apphost", 1);
  {
    tFakeServer old;
    old.probeBuild = "20200101";  // too old for the stored form
    { tHandle c(old.port); ASSERT_EQ(c.rc, 0); }
    EXPECT_EQ(old.FirstPacket(), Expected("erp/prod", ""));
    { tHandle c(old.port, ""); ASSERT_EQ(c.rc, 0); }
    EXPECT_EQ(old.FirstPacket(), Expected("", ""));
    EXPECT_EQ(old.probes.load(), 1) << "the build of a server is probed once";
  }
  {
    tFakeServer now;
    now.probeBuild = "20240224";
    // Sets the application port that the newer packet ends with, so it has to come before the
    // connect.
    v40ZQ_SetAppPort(0);
    tHandle c(now.port);
    ASSERT_EQ(c.rc, 0);
    const std::string packet = now.FirstPacket();
    // Takes the eight bytes from the marker to the two digits and leaves the length out, since the
    // length depends on the enciphered environment.
    const std::string head = Expected("", "").substr(4, 8);
    ASSERT_EQ(packet.substr(4, 8), head);
    // The environment travels in the stored form and ends with the port "0".
    const size_t end = packet.find('\0', 12);
    velmorix::tString clear;
    ASSERT_TRUE(ReadEncryptedPassword(velmorix::tString(packet.substr(12, end - 12).c_str()), clear));
    EXPECT_STREQ(clear.Str(), "erp/prod");
    // The NUL is added as a character, because it would be lost from a plain literal.
    EXPECT_EQ(packet.substr(packet.size() - 2), std::string("0") + '\0');
  }
}

// The server checks the digest on its side and reports through answerOk; rc alone would not tell
// whether the challenge was answered correctly. The server type is read afterwards to show that
// the connection is in use.
TEST(SkorvProtocol, ChallengeIsAnsweredWithTheDigest) {
  tFakeServer s;
  s.challenge = true;
  tHandle c(s.port);
  EXPECT_EQ(c.rc, 0);
  EXPECT_TRUE(s.answerOk.load());
  char type[SKORV_SERVER_TEXT];
  EXPECT_EQ(v40ZQ_GetServerType(c.h, type), 0);
  EXPECT_STREQ(type, "FakeServer");
}

// Three ways to fail a connect: the server refuses with a text, which GetError then returns
// together with the code made positive; the server accepts but its build is too old, which the
// client answers by leaving; nobody listens at all, which gives -2.
TEST(SkorvProtocol, RefusalsOldBuildsAndAbsentServers) {
  struct tCase {
    short code;
    const char* build;
    short rc;
    const char* error;  // text GetError hands back, null for none
  } cases[] = {
      {-97, "20240224", -97, "client outdated"},
      {-36, "20240224", -36, "client outdated"},
      {0, "20050101", -99, nullptr},
  };
  for (const tCase& k : cases) {
    tFakeServer s;
    s.connectCode = k.code;
    s.connectText = "client outdated";
    // This is the build given in the connect reply itself, as opposed to probeBuild in the packet
    // test.
    s.build = k.build;
    tHandle c(s.port);
    EXPECT_EQ(c.rc, k.rc) << k.code;
    EXPECT_EQ(v40ZQ_IsConnected(c.h), 0);
    if (k.error) {
      // Ten bytes hold nine characters and the NUL, so client outdated is cut to client ou.
      char text[10];
      EXPECT_EQ(v40ZQ_GetError(c.h, text, sizeof text), -k.rc);
      EXPECT_STREQ(text, "client ou") << "cut to the buffer";
    } else {
      // The server counts the request on its own thread, so the test waits for it, at most 100
      // times 10 ms, or one second.
      for (int i = 0; i < 100 && s.disconnects.load() == 0; ++i) usleep(10000);
      EXPECT_EQ(s.disconnects.load(), 1) << "an old server is left with request 254";
    }
  }
  // The server is created to obtain a port and destroyed when the lambda returns, which leaves a
  // port number with no server of this test behind it.
  const int port = [] {
    tFakeServer gone;
    return gone.port;
  }();
  tHandle c(port);
  EXPECT_EQ(c.rc, -2);
}

// Both a closed connection and a reply that stops early end in -88 and drop the connection. After
// that, calls answer -2, because the handle is unconnected. This differs from a whole frame with
// bad contents, which gives -86 and keeps the connection.
TEST(SkorvProtocol, BrokenAndStalledRepliesGiveMinus88ThenMinus2) {
  tFakeServer s;
  // Atomic because the test sets it while the responder reads it from the server's side.
  std::atomic<int> mode{0};
  s.respond = [&](int op, const std::string&) -> std::string {
    if (op != 8) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    if (mode == 0) return "";  // connection closed in place of a reply
    // Ten bytes are the length, the code, the id and half of the record length. The length field
    // announces more than will come, so the client waits for the rest until it gives up.
    return OpenReply().substr(0, 10);  // a reply that stops half-way
  };
  for (int m : {0, 1}) {
    mode = m;
    // Each mode gets a new handle, as the previous one ends unconnected.
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(v40ZQ_Open(c.h, const_cast<char*>("t"), false, false), -88) << m;
    EXPECT_EQ(v40ZQ_IsConnected(c.h), 0);
    EXPECT_EQ(v40ZQ_Open(c.h, const_cast<char*>("t"), false, false), -2);
    char b[SKORV_SHORT_TEXT];
    EXPECT_EQ(v40ZQ_GetBuild(c.h, b), -2);
  }
}

// A shutdown while another thread's TLS handshake waits on the server: the
// handshake ends with its connect refused, on a context it still holds.
TEST(SkorvProtocol, ShutdownDuringATlsHandshakeLeavesItsContextAlive) {
  tFakeServer s;
  // The two flags fix the order: helloSeen tells the test that the handshake is under way, and
  // release lets the server go on after the shutdown has returned.
  std::atomic<bool> helloSeen{false}, release{false};
  s.afterTlsMarker = [&](int fd) {
    // Input on the socket after the marker means that the client has begun its handshake. The
    // server does not answer it, which keeps the client waiting inside the handshake; both waits
    // end after about ten seconds, so a failure cannot hang the run.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) helloSeen = true;
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  std::atomic<short> rc{1};
  std::thread connecting([&] {
    tHandle c(s.port);
    rc = c.rc;
  });
  for (int i = 0; i < 1000 && !helloSeen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(helloSeen);
  // Called while the other thread is known to be in its handshake; that is the moment this test is
  // about.
  v40ZQ_Shutdown();
  release = true;
  connecting.join();
  // Read after the join, so the value is the final one. It started as 1, which no path of this
  // test expects.
  EXPECT_EQ(rc, -2);
}

// Follows one work area through open, first, direct access, a change in the local image and a skip
// past the end. The replies alone supply record, position and end state, so each expectation can
// be traced to a scripted frame.
TEST(SkorvProtocol, NavigationRepliesFillTheWorkArea) {
  tFakeServer s;
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      // The server hands out id 5, not 1, which shows that the client files the table under the
      // server's number and leaves slots 1 to 4 empty.
      case 8: return OpenReply(5);
      case 31: return RecordReply(1, "C00001");
      case 29: {
        double recno = 0;
        // The record number starts after four bytes of length, two of request number and two of
        // work area. The reply repeats it, so RecNo shows which record was asked for.
        memcpy(&recno, req.data() + 8, 8);  // large record numbers: a double
        return RecordReply(recno, "C00003");
      }
      case 30: return Frame([](tCommBuffer& b) {
          b.WriteInt16(-25);
          b.WriteByte(0);
          b.WriteByte(1);
          b.WriteByte(0);
          b.WriteDouble(7);
        });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>("t"), false, false);
  ASSERT_EQ(w, 5);
  EXPECT_EQ(v40ZQ_First(c.h, 1, nullptr, 0), -24) << "slots below the id stay empty";
  char keys[SKORV_KEYS_TEXT];
  // The result is the number of indexes, not a length.
  EXPECT_EQ(v40ZQ_GetKeyNames(c.h, w, keys), 2);
  EXPECT_STREQ(keys, "IDX1,B");
  // Index numbers start at 2 here: 2 gives CODE, 3 gives NAME, and 4 lies past the last of the two
  // and gives -14.
  EXPECT_EQ(v40ZQ_GetKeys(c.h, w, keys, 3), 0);
  EXPECT_STREQ(keys, "NAME");
  EXPECT_EQ(v40ZQ_GetKeys(c.h, w, keys, 4), -14);
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0);
  const char* code = v40ZQ_GetInternalFld(c.h, w, "code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(std::string(code, 6), "C00001");
  // Field pointers point into one record image, so their distance is the field offset.
  EXPECT_EQ(v40ZQ_GetInternalFld(c.h, w, "NAME") - code, 6);
  EXPECT_EQ(v40ZQ_GetInternalFld(c.h, w, "AMOUNT") - code, 18);
  ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 3, 0), 0);
  EXPECT_EQ(std::string(code, 6), "C00003") << "the field pointer follows the record";
  EXPECT_EQ(v40ZQ_RecNo(c.h, w), 3);
  // Two characters are written and two is returned; the rest of the field is neither padded nor
  // cleared, so C00003 becomes AB0003.
  EXPECT_EQ(v40ZQ_SetInternalFld(c.h, w, "CODE", "AB"), 2);
  EXPECT_EQ(std::string(code, 6), "AB0003");
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -25);
  EXPECT_EQ(v40ZQ_Eof(c.h, w), 1);
  // Past the end the record number is the total plus one: 7 + 1.
  EXPECT_EQ(v40ZQ_RecNo(c.h, w), 8);
  EXPECT_EQ(std::string(code, 6), std::string(6, '\0')) << "a skip past the end clears the image";
}

// The record-number calls of the double form carry the whole 64-bit number;
// the counts come back as doubles; the connection's texts and level.
TEST(SkorvProtocol, DoubleRecordNumbersAndConnectionTexts) {
  tFakeServer s;
  s.securityLevel = 3;
  // Too large for 32 bits but exactly representable as a double, so a call that narrows the number
  // on its way would be found out.
  const double big = 123456789012.0;
  std::vector<int> carried;  // the requests whose frame held `big`
  s.respond = [&](int op, const std::string& req) -> std::string {
    // The eight bytes are searched for anywhere in the frame, because their position differs
    // between requests. A request is noted just when it carried the exact value.
    if (memmem(req.data(), req.size(), &big, 8)) carried.push_back(op);
    switch (op) {
      case 8: return OpenReply(1);
      case 29: case 19: return RecordReply(big, "C00009");
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>("t"), false, false);
  ASSERT_EQ(w, 1);
  EXPECT_EQ(v40ZQ_GetTotalRecsDbl(c.h, w), 7.0);
  // The fraction is cut off before sending: the frame holds the whole number, otherwise 29 would
  // be absent from the list below.
  ASSERT_EQ(v40ZQ_ChainRDbl(c.h, w, nullptr, big + 0.75, 0), 0);
  EXPECT_EQ(v40ZQ_RecNoDbl(c.h, w), big);
  EXPECT_EQ(v40ZQ_LockDbl(c.h, w, big), 0);
  EXPECT_EQ(v40ZQ_UpdateRDbl(c.h, w, nullptr, big), 0);
  EXPECT_EQ(v40ZQ_DeleteRDbl(c.h, w, big), 0);
  EXPECT_EQ(v40ZQ_RecallRDbl(c.h, w, big, nullptr), 0);
  EXPECT_EQ(v40ZQ_UnLockDbl(c.h, w, big), 0);
  // In order of the calls: chain, lock, update, delete, recall, unlock. A missing entry means that
  // this call sent another number.
  EXPECT_EQ(carried, (std::vector<int>{29, 19, 22, 23, 24, 20}));
  int level = -1;
  EXPECT_EQ(v40ZQ_GetSecurityLevel(c.h, &level), 0);
  EXPECT_EQ(level, 3);
  char text[SKORV_SERVER_TEXT] = "-";
  EXPECT_EQ(v40ZQ_GetServerType(c.h, text), 0);
  EXPECT_STREQ(text, "FakeServer");
  EXPECT_EQ(v40ZQ_GetServerInfo(c.h, text), 0);
  // The buffer still held FakeServer from the call before, so an empty text here was written by
  // this call.
  EXPECT_STREQ(text, "");
  EXPECT_EQ(v40ZQ_GetBuild2(c.h, text), 0);
  EXPECT_STREQ(text, "20240224-20240301");
}

// A server may describe the delete mark as a number: marking the record
// then fills its 8 bytes from a whole 8-byte image, nothing read past "*".
TEST(SkorvProtocol, ANumericDeleteMarkIsFilledWholly) {
  // The table has 6 + 8 = 14 bytes, with the delete mark as a numeric field at offset 6. Deleting
  // and recalling change the mark in the local image after the server has agreed.
  tFakeServer s;
  s.respond = [&](int op, const std::string&) -> std::string {
    if (op == 8) return OpenReply(1, {{"CODE", 'C', 6}, {"D_E_L_E_T_", 'N', 8}}, 14);
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>("t"), false, false);
  ASSERT_EQ(w, 1);
  const char* mark = v40ZQ_GetInternalFld(c.h, w, "D_E_L_E_T_");
  ASSERT_NE(mark, nullptr);
  ASSERT_EQ(v40ZQ_DeleteR(c.h, w, 1), 0);
  // Compared with an explicit length, since the seven NULs after the character would end a C
  // string comparison early.
  EXPECT_EQ(std::string(mark, 8), std::string("*") + std::string(7, '\0'));
  ASSERT_EQ(v40ZQ_RecallR(c.h, w, 1, nullptr), 0);
  EXPECT_EQ(std::string(mark, 8), std::string(" ") + std::string(7, '\0'));
}

// Each letter takes its width in the image (a memo none), describes itself
// as sent ('N' as 'F' of 8), and a missing value writes nothing.
TEST(SkorvProtocol, FieldLettersLayDescribeAndRefuseMissingValues) {
  // The widths in the image are 10, 8, 1, 0 and 8, which add up to the record length of 27. The
  // number takes 8 although 12 was sent, and the memo takes none although it describes itself with
  // 10.
  tFakeServer s;
  s.respond = [&](int op, const std::string&) -> std::string {
    if (op == 8)
      return OpenReply(1, {{"CODE", 'C', 10}, {"AMOUNT", 'N', 12}, {"OK", 'L', 1}, {"NOTES", 'M', 10}, {"DAY", 'D', 8}},
                       27);
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>("t"), false, false);
  ASSERT_EQ(w, 1);
  ASSERT_EQ(v40ZQ_GetColCount(c.h, w), 5);
  const char* rec = v40ZQ_GetInternalRec(c.h, w);
  ASSERT_NE(rec, nullptr);
  // NOTES and DAY share offset 19, because the memo between them has no bytes.
  const long offsets[] = {0, 10, 18, 19, 19};
  // Access by number counts fields from 1, so 0 and 6 are both outside; the description calls
  // further down count from 0, and there -1 and 5 are outside.
  for (short n = 1; n <= 5; ++n) EXPECT_EQ(v40ZQ_GetInternalFldN(c.h, w, n) - rec, offsets[n - 1]) << n;
  EXPECT_EQ(v40ZQ_GetInternalFldN(c.h, w, 0), nullptr);
  EXPECT_EQ(v40ZQ_GetInternalFldN(c.h, w, 6), nullptr);

  // prc keeps the length the server sent, so AMOUNT shows 8 as its length but 12 here; for the
  // other rows both are equal.
  struct tDesc {
    const char* name;
    char type;
    short len, prc;
  } descs[] = {{"CODE", 'C', 10, 10}, {"AMOUNT", 'F', 8, 12}, {"OK", 'L', 1, 1}, {"NOTES", 'M', 10, 10}};
  for (short i = 0; i < 4; ++i) {
    char name[40];
    memset(name, 'x', sizeof name);
    char type = 0;
    // dec starts at -1 so that the expected 0 must have been written by the call.
    short len = 0, prc = 0, dec = -1;
    ASSERT_EQ(v40ZQ_GetFieldDesc(c.h, w, i, name, &type, &len, &prc, &dec), 0);
    EXPECT_STREQ(name, descs[i].name);
    EXPECT_EQ(type, descs[i].type) << descs[i].name;
    EXPECT_EQ(len, descs[i].len) << descs[i].name;
    EXPECT_EQ(prc, descs[i].prc) << descs[i].name;
    EXPECT_EQ(dec, 0);
  }
  char name[130];
  EXPECT_EQ(v40ZQ_GetFieldDesc(c.h, w, -1, name, nullptr, nullptr, nullptr, nullptr), -13);
  EXPECT_EQ(v40ZQ_GetFieldDesc2(c.h, w, 5, name, nullptr, nullptr, nullptr, nullptr), -13);

  // A copy of all 27 bytes by length, so that a change anywhere in the image shows, also behind a
  // NUL.
  const std::string before(rec, 27);
  for (short n = 1; n <= 5; ++n) EXPECT_EQ(v40ZQ_SetInternalFldN(c.h, w, n, nullptr), 0) << n;
  EXPECT_EQ(v40ZQ_SetInternalFldN(c.h, w, 4, "memo text"), 0) << "a memo has no bytes to write";
  EXPECT_EQ(std::string(rec, 27), before);
  EXPECT_EQ(v40ZQ_SetInternalFldN(c.h, w, 3, "T"), 1);
  EXPECT_EQ(rec[18], 'T');
}

// Index names and key expressions longer than the caller's buffer are cut
// to it, terminated, and nothing is written past it.
TEST(SkorvProtocol, KeyTextsAreCutToTheCallersBuffer) {
  // The text has exactly SKORV_KEYS_TEXT characters, so its NUL no longer fits: the final B is
  // dropped and the comma becomes the last character kept.
  const std::string names = std::string(SKORV_KEYS_TEXT - 2, 'n') + ",B";  // one byte too many
  const std::string keys = std::string(SKORV_KEYS_TEXT, 'k') + ";NAME";
  tFakeServer s;
  s.respond = [&](int op, const std::string&) -> std::string {
    if (op == 8) return OpenReply(1, {{"CODE", 'C', 6}}, 6, names, keys);
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>("t"), false, false);
  ASSERT_EQ(w, 1);
  // The eight extra bytes behind the official size act as a guard; they must still read g after
  // each call.
  std::string buffer(SKORV_KEYS_TEXT + 8, 'g');
  // The number of indexes is still 2, although the second name was cut from the text.
  EXPECT_EQ(v40ZQ_GetKeyNames(c.h, w, &buffer[0]), 2);
  EXPECT_EQ(buffer.substr(0, SKORV_KEYS_TEXT), std::string(SKORV_KEYS_TEXT - 2, 'n') + std::string(",\0", 2));
  EXPECT_EQ(buffer.substr(SKORV_KEYS_TEXT), std::string(8, 'g'));
  buffer.assign(SKORV_KEYS_TEXT + 8, 'g');
  EXPECT_EQ(v40ZQ_GetKeys(c.h, w, &buffer[0], 2), 0);
  EXPECT_EQ(buffer.substr(0, SKORV_KEYS_TEXT), std::string(SKORV_KEYS_TEXT - 1, 'k') + '\0');
  EXPECT_EQ(buffer.substr(SKORV_KEYS_TEXT), std::string(8, 'g'));
}

// A name finds its field in any letter case among hundreds of fields, a
// name given twice finds the first of them, and near names find nothing.
TEST(SkorvProtocol, FieldsAreFoundByNameAmongManyFields) {
  // The table is 405 fields wide with two bytes each, so the offset of a field is twice its index
  // in names. That lets a wrong match be told from a right one.
  std::vector<std::string> names;
  for (int i = 1; i <= 400; ++i) {
    char n[8];
    snprintf(n, sizeof n, "F%04d", i);
    names.push_back(n);
  }
  names.insert(names.end(), {"Dup", "DUP", "Mixed_Case_1", "A", "B"});
  tFakeServer s;
  s.respond = [&](int op, const std::string&) -> std::string {
    if (op != 8) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    return Frame([&](tCommBuffer& b) {
      b.WriteInt16(0);
      b.WriteInt16(1);
      // The record length has to agree with the fields: 405 times 2 is 810.
      b.WriteInt(int(names.size()) * 2);
      b.WriteInt16(short(names.size()));
      for (const std::string& n : names) {
        b.WriteString(n.c_str());
        b.WriteByte('C');
        b.WriteInt16(2);
        b.WriteInt16(0);
      }
      b.WriteByte(1);
      b.WriteByte(0);
      b.WriteByte(0);
      b.WriteDouble(0);
      b.WriteString("");
      b.WriteString("");
    });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>("wide"), false, false);
  ASSERT_EQ(w, 1);
  const char* base = v40ZQ_GetInternalFld(c.h, w, "F0001");
  ASSERT_NE(base, nullptr);
  // Leaves out the last four names and so ends with Dup at index 400. DUP is skipped because a
  // lookup of its lowercase form finds Dup, whose offset is not the one computed from index 401.
  for (size_t i = 0; i < names.size() - 4; ++i) {
    std::string lower = names[i];
    for (char& ch : lower) ch = char(tolower(ch));
    const char* at = v40ZQ_GetInternalFld(c.h, w, lower.c_str());
    ASSERT_NE(at, nullptr) << lower;
    EXPECT_EQ(at - base, long(i) * 2) << lower;
  }
  EXPECT_EQ(v40ZQ_GetInternalFld(c.h, w, "dup") - base, 400 * 2) << "the first of two equal names";
  EXPECT_EQ(v40ZQ_GetInternalFld(c.h, w, "MIXED_CASE_1") - base, 402 * 2);
  EXPECT_EQ(v40ZQ_GetInternalFld(c.h, w, "b") - base, 404 * 2);
  // The misses lie next to real names: one past the last number, a name cut short, one with a
  // character added, an empty text and a trailing blank. A search by prefix or one that trims
  // would find some of them.
  for (const char* miss : {"F0401", "F000", "F00011", "", "Mixed_Case_", "C", "F0001 "})
    EXPECT_EQ(v40ZQ_GetInternalFld(c.h, w, miss), nullptr) << "[" << miss << "]";
  EXPECT_EQ(v40ZQ_SetInternalFld(c.h, w, "f0400", "zz"), 2);
  // Field 400 has index 399, so its two bytes start at 798.
  EXPECT_EQ(std::string(base + 399 * 2, 2), "zz");
}

// Every cut of the open and first replies, and every corrupted byte after
// the length field, gives a code and leaves the library usable.
TEST(SkorvProtocol, CutAndCorruptedRepliesGiveCodes) {
  const std::string open = OpenReply(), first = RecordReply(1, "C00001");
  // Guards the two reply strings, which the test exchanges between connections while the responder
  // copies them out.
  std::mutex m;
  std::string openReply = open, firstReply = first;
  tFakeServer s;
  s.respond = [&](int op, const std::string&) -> std::string {
    std::lock_guard<std::mutex> g(m);
    if (op == 8) return openReply;
    if (op == 31) return firstReply;
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  auto variants = [](const std::string& full) {
    std::vector<std::pair<std::string, bool>> v;  // (reply, cut)
    // The payload is cut and framed anew with a matching length, so the reply has k bytes in all.
    // Starting at 6 keeps the two bytes of the result code; a cut at 6 is a success code with
    // nothing after it.
    for (size_t k = 6; k < full.size(); ++k) v.push_back({RawFrame(full.substr(4, k - 4)), true});
    // Starts behind the length field. XOR with a nonzero value changes the byte in every case, so
    // each of these replies differs from the good one.
    for (size_t p = 4; p < full.size(); ++p) {
      std::string bad = full;
      bad[p] = char(bad[p] ^ 0xA5);
      v.push_back({bad, false});
    }
    return v;
  };
  // A reply that ends right before the index information describes a
  // table without indexes; every other cut is refused.
  const size_t noIndexes = open.size() - strlen("IDX1,B") - strlen("CODE;NAME") - 2;
  for (auto& [reply, cut] : variants(open)) {
    { std::lock_guard<std::mutex> g(m); openReply = reply; }
    // A new connection for each variant keeps the effects of one damaged reply from reaching the
    // next.
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    const short w = v40ZQ_Open(c.h, const_cast<char*>("t"), false, false);
    // A corrupted reply may still describe a valid table, for example when a letter of a name
    // changed, so a result is demanded for cuts alone.
    if (cut && reply.size() != noIndexes) { EXPECT_LT(w, 0) << reply.size(); }
    if (cut && reply.size() == noIndexes) { EXPECT_EQ(w, 1); }
    // Whatever table was accepted is then used: a record is read into it and a long value is
    // written to every column, so that a layout that does not fit its image would come to light.
    if (w > 0) {
      v40ZQ_First(c.h, w, nullptr, 0);
      for (short f = 1; f <= v40ZQ_GetColCount(c.h, w); ++f) v40ZQ_SetInternalFldN(c.h, w, f, "ZZZZZZZZZZZZZZZZZZ");
      v40ZQ_Close(c.h, w);
    }
  }
  { std::lock_guard<std::mutex> g(m); openReply = open; }
  for (auto& [reply, cut] : variants(first)) {
    { std::lock_guard<std::mutex> g(m); firstReply = reply; }
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    const short w = v40ZQ_Open(c.h, const_cast<char*>("t"), false, false);
    ASSERT_EQ(w, 1);
    const short rc = v40ZQ_First(c.h, w, nullptr, 0);
    // A cut record gives -86; a changed byte may just be other data in the image, so no code is
    // required for it.
    if (cut) { EXPECT_EQ(rc, -86) << reply.size(); }
    EXPECT_NE(v40ZQ_GetInternalFld(c.h, w, "CODE"), nullptr);
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0) << "the connection stays usable";
  }
}

// Calls without a handle or without a connection return a code or an empty result. ChgQueryEx
// still sets its output, here to 2, and the version call works without a handle, since it
// describes the library and not a server.
TEST(SkorvProtocol, NullAndUnconnectedHandles) {
  EXPECT_EQ(v40ZQ_Open(nullptr, const_cast<char*>("t"), false, false), -2);
  EXPECT_EQ(v40ZQ_First(nullptr, 1, nullptr, 0), -2);
  EXPECT_EQ(v40ZQ_GetInternalFld(nullptr, 1, "A"), nullptr);
  EXPECT_EQ(v40ZQ_RecNoDbl(nullptr, 1), -2.0);
  EXPECT_EQ(v40ZQ_GetColCount(nullptr, 1), 0);
  EXPECT_EQ(v40ZQ_Release(nullptr), 0);
  short trusted = 0;
  EXPECT_EQ(v40ZQ_ChgQueryEx(nullptr, 1, "x", &trusted), 0);
  EXPECT_EQ(trusted, 2);
  char text[SKORV_SERVER_TEXT] = "old";
  // This handle exists but was not connected. The text functions then give -2 and empty the
  // buffer, as the replaced old shows.
  H_Zix h = v40ZQ_GetZixConn(0, 0);
  EXPECT_EQ(v40ZQ_GetServerType(h, text), -2);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(v40ZQ_Open(h, const_cast<char*>("t"), false, false), -2);
  EXPECT_EQ(v40ZQ_GetError(h, text, sizeof text), -2);
  v40ZQ_Release(h);
  char version[SKORV_SHORT_TEXT];
  EXPECT_EQ(v40ZQ_GetApiVersion(nullptr, version), 0);
  EXPECT_STREQ(version, "24.1.1.0");
}

// The table, record, lock and administration calls on a null handle: -2,
// or the null pointer, 0 or -2.0 their results use, and nothing written.
TEST(SkorvProtocol, NullHandlesOfTheTableLockAndManagerCalls) {
  // The calls below share these variables as inputs and outputs. They are compared with their
  // starting values at the end, so one stray write by any call fails the test.
  char text[64] = "";
  char* out = nullptr;
  short s16 = 0;
  int n = 0;
  const std::vector<std::pair<const char*, std::function<int()>>> minus2 = {
      {"Connect", [&] { return v40ZQ_Connect(nullptr, text, text, text); }},
      {"DisConnect", [&] { return v40ZQ_DisConnect(nullptr); }},
      {"GetServerInfo", [&] { return v40ZQ_GetServerInfo(nullptr, text); }},
      {"AddConfig", [&] { return v40ZQ_AddConfig(nullptr, 1, text); }},
      {"GetSecurityLevel", [&] { return v40ZQ_GetSecurityLevel(nullptr, &n); }},
      {"SetAuthentication", [&] { return ZQ_SetAuthentication(nullptr, text, text); }},
      {"GetBuild", [&] { return v40ZQ_GetBuild(nullptr, text); }},
      {"Version", [&] { return v40ZQ_Version(nullptr, text); }},
      {"Close", [&] { return v40ZQ_Close(nullptr, 1); }},
      {"Skip", [&] { return v40ZQ_Skip(nullptr, 1, text, 1, 0); }},
      {"ChainRDbl", [&] { return v40ZQ_ChainRDbl(nullptr, 1, text, 1.0, 0); }},
      {"Write", [&] { return v40ZQ_Write(nullptr, 1, text); }},
      {"DeleteR", [&] { return v40ZQ_DeleteR(nullptr, 1, 1); }},
      {"GetTotalRecs", [&] { return v40ZQ_GetTotalRecs(nullptr, 1); }},
      {"RecNo", [&] { return v40ZQ_RecNo(nullptr, 1); }},
      {"Bof", [&] { return v40ZQ_Bof(nullptr, 1); }},
      {"Eof", [&] { return v40ZQ_Eof(nullptr, 1); }},
      {"DrvSetDeleted", [&] { return v40ZQ_DrvSetDeleted(nullptr, 1); }},
      {"SrvMap", [&] { return v40ZQ_SrvMap(nullptr, 1, text); }},
      {"GetError", [&] { return v40ZQ_GetError(nullptr, text, 10); }},
      {"GetKeys", [&] { return v40ZQ_GetKeys(nullptr, 1, text, 2); }},
      {"GetKeyNames", [&] { return v40ZQ_GetKeyNames(nullptr, 1, text); }},
      {"SetKey", [&] { return v40ZQ_SetKey(nullptr, 1, 2); }},
      {"SetKeyC", [&] { return v40ZQ_SetKeyC(nullptr, 1, text); }},
      {"Seek2", [&] { return v40ZQ_Seek2(nullptr, 1, text, 1, 0); }},
      {"Lock", [&] { return v40ZQ_Lock(nullptr, 1, 1); }},
      {"LockDbl", [&] { return v40ZQ_LockDbl(nullptr, 1, 1.0); }},
      {"UnLock", [&] { return v40ZQ_UnLock(nullptr, 1, 1); }},
      {"UnLockDbl", [&] { return v40ZQ_UnLockDbl(nullptr, 1, 1.0); }},
      {"FLock", [&] { return v40ZQ_FLock(nullptr, 1, 1); }},
      {"MultLock", [&] { return v40ZQ_MultLock(nullptr, 1, "1,2", text); }},
      {"SoftLock", [&] { return v40ZQ_SoftLock(nullptr, 1, 1, 0); }},
      {"SoftFlush", [&] { return v40ZQ_SoftFlush(nullptr, 1, 0, 0, &out, &out); }},
      {"SoftFree", [&] { return v40ZQ_SoftFree(nullptr, 1, 0, &out); }},
      {"SoftList", [&] { return v40ZQ_SoftList(nullptr, 1, &out); }},
      {"ConnectManager", [&] { return ZQ_ConnectManager(nullptr, text); }},
      {"ReleaseManager", [&] { return ZQ_ReleaseManager(nullptr); }},
      {"InfoManager", [&] { return ZQ_InfoManager(nullptr, text, &n); }},
      {"KillUser", [&] { return ZQ_KillUser(nullptr, text); }},
      {"KillUser2", [&] { return ZQ_KillUser2(nullptr, text, text, 1); }},
      {"InfoManager2", [&] { return ZQ_InfoManager2(nullptr, &out, &n); }},
      {"DisconnectManager", [&] { return ZQ_DisconnectManager(nullptr); }},
      {"ManagerIsConnected", [&] { return ZQ_ManagerIsConnected(nullptr); }},
      {"StartTraceManager", [&] { return ZQ_StartTraceManager(nullptr, text); }},
      {"StartTraceManager2", [&] { return ZQ_StartTraceManager2(nullptr, text, text); }},
      {"StopTraceManager", [&] { return ZQ_StopTraceManager(nullptr, text, text); }},
      {"StopTraceManager2", [&] { return ZQ_StopTraceManager2(nullptr, text, text, text); }},
      {"GetTraceCount", [&] { return ZQ_GetTraceCount(nullptr, text); }},
      {"GetTraceCount2", [&] { return ZQ_GetTraceCount2(nullptr, text, text); }},
      {"GetTrace", [&] { return ZQ_GetTrace(nullptr, text, text, 10, nullptr); }},
      {"GetTrace2", [&] { return ZQ_GetTrace2(nullptr, text, text, text, 10, nullptr); }},
      {"SetMonitorAll", [&] { return ZQ_SetMonitorAll(nullptr, 1); }},
      {"GetDBServerMemory", [&] { return ZQ_GetDBServerMemory(nullptr, &out); }},
      {"ErrorLog", [&] { return ZQ_ErrorLog(nullptr, text); }},
      {"DiagLog", [&] { return ZQ_DiagLog(nullptr, text); }},
      {"DiagFile", [&] { return ZQ_DiagFile(nullptr, text, text); }},
      {"DiagMiscInfo", [&] { return ZQ_DiagMiscInfo(nullptr, nullptr, nullptr, &n); }},
      {"ClearLog", [&] { return ZQ_ClearLog(nullptr); }},
      {"ReadIniString", [&] { return ZQ_ReadIniString(nullptr, text, text, text, text, 10); }},
      {"WriteIniString", [&] { return ZQ_WriteIniString(nullptr, text, text, text); }},
      {"DelSection", [&] { return ZQ_DelSection(nullptr, text, text); }},
      {"WriteIniInteger", [&] { return ZQ_WriteIniInteger(nullptr, text, text, 1); }},
      {"GetLockInfo", [&] { return ZQ_GetLockInfo(nullptr, text, 10); }},
      {"SetConnectionEnable", [&] { return ZQ_SetConnectionEnable(nullptr, 1); }},
      {"IsConnectionEnabled", [&] { unsigned char st = 0; return ZQ_IsConnectionEnabled(nullptr, &st); }},
      {"ReadIniInteger", [&] { return ZQ_ReadIniInteger(nullptr, text, text, 5, &n); }},
      {"GetZixMode", [&] { return ZQ_GetZixMode(nullptr, &s16); }},
  };
  // Even ReadIniInteger, which is given the default 5, leaves n at 0 on a null handle, as the
  // check after the loop proves.
  for (const auto& [name, call] : minus2) EXPECT_EQ(call(), -2) << name;
  // These use their own neutral results. IsConnected gives 0 here, while ManagerIsConnected in the
  // table above gives -2.
  EXPECT_EQ(v40ZQ_IsConnected(nullptr), 0);
  EXPECT_EQ(v40ZQ_GetInternalRec(nullptr, 1), nullptr);
  EXPECT_EQ(v40ZQ_GetInternalFldN(nullptr, 1, 1), nullptr);
  EXPECT_EQ(v40ZQ_SetInternalFld(nullptr, 1, "A", "x"), 0);
  EXPECT_EQ(v40ZQ_SetInternalFldN(nullptr, 1, 1, "x"), 0);
  EXPECT_EQ(v40ZQ_GetFieldDesc(nullptr, 1, 0, text, text, &s16, &s16, &s16), 0);
  EXPECT_EQ(v40ZQ_GetFieldDesc2(nullptr, 1, 0, text, text, &s16, &s16, &s16), 0);
  EXPECT_EQ(v40ZQ_GetTotalRecsDbl(nullptr, 1), -2.0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s16, 0);
  EXPECT_STREQ(text, "");
}

// Returns the whole file as one string. A file that cannot be opened gives an empty string, so the
// searches of the caller fail instead of the read.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// skorv.ini in the current directory switches the log and the API trace on
// for the process; concurrent use of one handle is reported, not thrown.
TEST(SkorvProtocol, LogTraceAndConcurrentUse) {
  char tmpl[] = "/tmp/skorvlog-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The directory is changed and the ini file written before the first library call of this test,
  // because the settings are looked up in the working directory.
  ASSERT_EQ(chdir(tmpl), 0);
  std::ofstream("skorv.ini") << "[GENERAL]\nClientLog=1\nZQAPITrace=1\n";
  tFakeServer s;
  s.respond = [&](int op, const std::string&) -> std::string {
    // The reply to the first call is held back for 1500 ms. The test looks in after 400 ms, so the
    // other thread is then in the middle of its exchange, with about a second to spare.
    if (op == 31) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (op == 8) return OpenReply();
    if (op == 31) return RecordReply(1, "C00001");
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  // Nothing is open under 5 yet; the call is made for its log line, which the pattern below looks
  // for.
  EXPECT_EQ(v40ZQ_Close(c.h, 5), -24);
  EXPECT_EQ(ZQ_SetAuthentication(c.h, "admin", "s3cr3tpw"), 0);
  const short w = v40ZQ_Open(c.h, const_cast<char*>("t"), false, false);
  ASSERT_EQ(w, 1);
  short inThread = 1;
  std::thread reader([&] { inThread = v40ZQ_First(c.h, w, nullptr, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Both calls must be turned away while the reader uses the handle. Closing the socket or freeing
  // the handle here would pull them from under the waiting thread.
  EXPECT_EQ(v40ZQ_DisConnect(c.h), SKORV_INTERNAL_FAILURE);
  EXPECT_EQ(v40ZQ_Release(c.h), SKORV_INTERNAL_FAILURE) << "not destroyed under the other thread";
  reader.join();
  // Checked after the join, so inThread has its final value; the record of the delayed reply must
  // be complete in the image.
  EXPECT_EQ(inThread, 0) << "the exchange in progress keeps its socket and its frame";
  EXPECT_EQ(std::string(v40ZQ_GetInternalFld(c.h, w, "CODE"), 6), "C00001");
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
  // The log is read after the library has been shut down, when the calls of this test have written
  // their lines.
  v40ZQ_Shutdown();
  const std::string log = Slurp("skorv.log");
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[Thread \d+i\]\[ZIXAPI\] ZQ_Close File 5 RET -24\n)")))
      << log;
  EXPECT_NE(log.find("ZQ_SetAuthentication [admin] RET 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3tpw"), std::string::npos) << "the password is never written";
  EXPECT_NE(log.find("CheckConnectionInUse Error - Count 1"), std::string::npos) << log;
  const std::string cleanup = std::string("rm -rf ") + tmpl;
  (void)!system(cleanup.c_str());
}

// With the API trace on, each call writes its line as given, after the call
// (the record numbers of a skip before and after it). Run alone: the trace
// switch is read once per process, from skorv.ini in the working directory.
TEST(SkorvProtocol, TraceLinesOfTheDataCalls) {
  // Comes before any library call, since the trace switch is read once and from the working
  // directory.
  skorvtest::tTraceDir dir;
  ASSERT_TRUE(dir.ok);
  tFakeServer s;
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      case 8: return OpenReply(1);
      case 31: return RecordReply(1, "C00001");
      case 30: return RecordReply(2, "C00002");
      case 29: case 19: {
        double recno = 0;
        // Request 29 has the record number at offset 8; request 19 has one more byte in front of
        // it, so it starts at 9.
        memcpy(&recno, req.data() + (op == 29 ? 8 : 9), 8);
        return RecordReply(recno, "C00003");
      }
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  // The handle is made by hand and not through tHandle, because type 3 must show in the trace and
  // the release must be logged before the log is read.
  H_Zix h = v40ZQ_GetZixConn(3, short(s.port));
  ASSERT_EQ(v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("erp/prod"),
                          const_cast<char*>("tester")),
            0);
  const H_File w = v40ZQ_Open(h, const_cast<char*>("t"), false, false);
  ASSERT_EQ(w, 1);
  char text[64] = "";
  // The order of the calls matters for the lines expected below: first lands on record 1 and skip
  // on 2, hence From 1 to 2, and both RecNo lines show 2.
  v40ZQ_First(h, w, nullptr, 0);
  v40ZQ_Skip(h, w, nullptr, 1, 0);
  v40ZQ_GetTotalRecs(h, w);
  v40ZQ_GetTotalRecsDbl(h, w);
  v40ZQ_RecNo(h, w);
  v40ZQ_RecNoDbl(h, w);
  v40ZQ_ChainR(h, w, nullptr, 3, 0);
  v40ZQ_SetInternalFld(h, w, "CODE", "AB");
  v40ZQ_GetColCount(h, w);
  v40ZQ_GetKeys(h, w, text, 2);
  v40ZQ_GetKeyNames(h, w, text);
  v40ZQ_SetKeyC(h, w, "IDX1");
  v40ZQ_Lock(h, w, 3);
  v40ZQ_LockDbl(h, w, 4.0);
  v40ZQ_UnLockDbl(h, w, 4.0);
  v40ZQ_UnLock(h, w, 3);
  v40ZQ_FLock(h, w, 1);
  v40ZQ_FUnLock(h, w);
  v40ZQ_SetDeleted(h, w, 1);
  v40ZQ_DrvSetDeleted(h, 1);
  // text still holds IDX1,B from GetKeyNames, and that is the map text the trace line must show.
  v40ZQ_SrvMap(h, w, text);
  // The table has four fields, so number 9 yields a null pointer, printed as (nil).
  v40ZQ_GetInternalFldN(h, w, 9);
  v40ZQ_SetInternalFldN(h, w, 2, "NAME");
  v40ZQ_InitRecord(h, w, nullptr);
  short len = 0;
  v40ZQ_GetFieldDesc(h, w, 0, text, text, &len, &len, &len);
  v40ZQ_GetFieldDesc2(h, w, 7, text, text, &len, &len, &len);
  v40ZQ_Seek2(h, w, const_cast<char*>("C0"), 2, 1);
  v40ZQ_ChgQuery(h, w, "CODE > 'A'");
  v40ZQ_FilterEx(h, w, 2, "CODE > 'B'");
  v40ZQ_CreateFile(h, const_cast<char*>("t"), nullptr);
  v40ZQ_Write(h, w, nullptr);
  v40ZQ_UpdateR(h, w, nullptr, 3);
  v40ZQ_DeleteR(h, w, 3);
  v40ZQ_RecallR(h, w, 3, nullptr);
  v40ZQ_SoftLock(h, w, 3, 1);
  v40ZQ_Clear(h, w);
  v40ZQ_Pack(h, w);
  // Cleared so that the GetError line shows empty brackets and not the name left by the
  // description calls.
  text[0] = '\0';
  v40ZQ_GetError(h, text, sizeof text);
  v40ZQ_JustClose(h, w);
  v40ZQ_Close(h, w);
  // The second close finds the slot already empty, which gives the expected line with -24 beside
  // the one with 0.
  v40ZQ_Close(h, w);
  v40ZQ_AddConfig(h, 1, const_cast<char*>("4096"));
  // These four calls do nothing but report success and write a line that names them obsolete.
  EXPECT_EQ(v40ZQ_SyncFiles(h, 0), 0);
  EXPECT_EQ(v40ZQ_SetAutoScan(h, 0), 0);
  EXPECT_EQ(v40ZQ_SetFields(h, w, 0, 0), 0);
  EXPECT_EQ(ZQ_ErrorCountManager(h), 0);
  v40ZQ_DisConnect(h);
  v40ZQ_Release(h);
  v40ZQ_Shutdown();
  const std::string log = dir.Log();
  const std::string port = std::to_string(short(s.port));  // the 16-bit argument as given
  // Lines whose full text is known end with a newline, which pins the result code. Those that stop
  // earlier leave open what varies, such as an address, or a code that this test does not settle.
  for (const std::string& line : {
           "[ZIXAPI][IN] ZQ_GetZixConn Type 3 PrefPort " + port + "\n",
           std::string("[ZIXAPI][OUT] ZQ_GetZixConn 0x"),
           std::string("[ZIXAPI] ZQ_Connect  RET 0\n"),
           std::string("[ZIXAPI] ZQ_Open File t RET 1\n"),
           std::string("[ZIXAPI] ZQ_First File 1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_Skip File 1 Count 1 From 1 to 2 RET 0\n"),
           std::string("[ZIXAPI] ZQ_GetTotalRecs File 1 RET 7\n"),
           std::string("[ZIXAPI] ZQ_GetTotalRecsDbl File 1 Ret 7\n"),
           std::string("[ZIXAPI] ZQ_RecNo File 1 RET 2\n"),
           std::string("[ZIXAPI] ZQ_RecNoDbl File 1 RET 2\n"),
           std::string("[ZIXAPI] ZQ_ChainR File 1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_SetInternalFld File 1 Field CODE Buff [AB] RET 2\n"),
           std::string("[ZIXAPI] ZQ_GetColCount File 1 RET 4\n"),
           std::string("[ZIXAPI] ZQ_GetKeys File 1 cKeys CODE iKey 2 RET 0\n"),
           std::string("[ZIXAPI] ZQ_GetKeyNames File 1 cKeys IDX1,B RET 2\n"),
           std::string("[ZIXAPI] ZQ_SetKeyC File 1 cKey IDX1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_Lock File 1 Record 3 RET 0\n"),
           std::string("[ZIXAPI] ZQ_LockDbl File 1 Record 4 RET 0\n"),
           std::string("[ZIXAPI] ZQ_UnLockDbl File 1 Record 4 RET 0\n"),
           std::string("[ZIXAPI] ZQ_UnLock File 1 Record 3 RET 0\n"),
           std::string("[ZIXAPI] ZQ_FLock File 1 Excl 1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_FUnLock File 1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_SetDeleted File 1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_DrvSetDeleted  RET 0\n"),
           std::string("[ZIXAPI] ZQ_SrvMap File 1 MAP IDX1,B RET 0\n"),
           std::string("[ZIXAPI] ZQ_GetInternalFldN File 1 Field 9 RET [(nil)]\n"),
           std::string("[ZIXAPI] ZQ_SetInternalFldN File 1 field 2 BUFF [0x"),
           std::string("[ZIXAPI] ZQ_InitRecord File 1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_GetFieldDesc File 1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_GetFieldDesc2 File 1 RET -13\n"),
           std::string("[ZIXAPI] ZQ_Seek2 File 1 Key [C0] Len 2 Soft 1 RET "),
           std::string("[ZIXAPI] ZQ_ChgQuery File 1 RET "),
           std::string("[ZIXAPI] ZQ_FilterEx File 1 RET "),
           std::string("[ZIXAPI] ZQ_CreateFile  File t RET 0\n"),
           std::string("[ZIXAPI] ZQ_Write File 1 RET "),
           std::string("[ZIXAPI] ZQ_UpdateR File 1 RET "),
           std::string("[ZIXAPI] ZQ_DeleteR File 1 RET "),
           std::string("[ZIXAPI] ZQ_RecallR File 1 RET "),
           std::string("[ZIXAPI] ZQ_SoftLock (SoftLock) File 1 Record 3 UpdMode 1 RET "),
           std::string("[ZIXAPI] ZQ_Clear File 1 RET "),
           std::string("[ZIXAPI] ZQ_Pack File 1 RET "),
           std::string("[ZIXAPI] ZQ_GetError [] Len 64 RET 0\n"),
           std::string("[ZIXAPI] ZQ_JustClose File 1 RET "),
           std::string("[ZIXAPI] ZQ_Close File 1 RET 0\n"),
           std::string("[ZIXAPI] ZQ_Close File 1 RET -24\n"),
           std::string("[ZIXAPI][IN] ZQ_AddConfig - OP  1 (4096)\n"),
           std::string("[ZIXAPI][OUT] ZQ_AddConfig - RET 1\n"),
           std::string("[ZIXAPI] ZQ_SyncFiles is OBSOLETE.\n"),
           std::string("[ZIXAPI] ZQ_SetAutoScan is OBSOLETE.\n"),
           std::string("[ZIXAPI] ZQ_SetFields is OBSOLETE.\n"),
           std::string("[ZIXAPI] ZQ_ErrorCountManager is OBSOLETE.\n"),
           std::string("[ZIXAPI] ZQ_DisConnect \n"),
           std::string("[ZIXAPI][INOUT] ZQ_Release 0x"),
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
