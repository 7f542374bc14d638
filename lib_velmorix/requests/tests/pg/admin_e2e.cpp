// End to end: session options, information and administration requests,
// internal functions and the blob requests' refusals, served by the server
// program against the real PostgreSQL fixture through the request protocol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_velmorix/core/tests/auditpeer.h"
#include "lib_velmorix/requests/tests/pg/rqfixture.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tAuditPeer;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

using rqtest::Db;
using rqtest::EnvSection;
using rqtest::Login;
using rqtest::Psql;

// The administrator password is kept in its stored (enciphered) form.
std::string StoredPassword(const char* clear) {
  velmorix::tString cipher;
  WriteEncryptedPassword(velmorix::tString(clear), cipher);
  return std::string("\\\\") + cipher.Str();
}

std::string BaseIni(const std::string& general = "") {
  return "[General]\nThreadMin=6\nODBC30=1\nMaxStringSize=60\nuser=Admin\npassword=" + StoredPassword("s3cret") +
         "\n" + general +
         "[POSTGRES]\nClientLibrary=libodbc.so.2\n" + EnvSection("ADM") + EnvSection("ADMRO", "ReadOnly=1\nTableSpace=tsp_t\nIndexSpace=tsp_i\nLobSpace=tsp_l\n");
}

// The base ini with the audit trail on at `peer` and the given settings.
std::string AuditIni(const tAuditPeer& peer, const std::string& settings) {
  return BaseIni("AuditLog=1\n" + settings + "AuditServer=127.0.0.1\nAuditPort=" + std::to_string(peer.port) + "\n");
}

// Request 45 with a statement in plain text; its code.
msint16 Exec(tProtoClient& c, const std::string& sql) {
  auto& b = c.Begin(OP_SQLEXEC);
  b.WriteByte(0);
  b.WriteString(sql.c_str());
  return c.Call();
}

// A text field, or "<no text>" when the reply holds none (not even its NUL).
std::string ReadText(tProtoClient& c) {
  if (c.buf.Remaining() == 0) return "<no text>";
  velmorix::tString t;
  c.buf.ReadString(t);
  if (c.buf.ReadFailed()) return "<no text>";
  return t.Str();
}

// Request 42 or 137: a byte code, an int16 length and the bytes; one text back.
constexpr int kOwnLength = -32768;
std::string CodeAndArgument(tProtoClient& c, msint16 op, int code, const char* arg, int length = kOwnLength) {
  auto& b = c.Begin(op);
  b.WriteByte(msbyte(code));
  const int n = length != kOwnLength ? length : (arg ? int(strlen(arg)) : 0);
  b.WriteInt16(msint16(n));
  if (arg && n > 0) b.WriteBuffer(arg, int(strlen(arg)));
  if (!c.SendFrame() || !c.ReceiveFrame()) return "<no reply>";
  return ReadText(c);
}
std::string Internal(tProtoClient& c, int code, const char* arg = nullptr) {
  return CodeAndArgument(c, OP_INTERNALF, code, arg);
}
std::string Info(tProtoClient& c, int code, const char* arg = nullptr) {
  return CodeAndArgument(c, OP_GETINFO, code, arg);
}
std::string Info2(tProtoClient& c, int code, const char* arg) {
  auto& b = c.Begin(159);
  b.WriteByte(msbyte(code));
  b.WriteString(arg);
  if (!c.SendFrame() || !c.ReceiveFrame()) return "<no reply>";
  return ReadText(c);
}
using rqtest::Option;

// A table with the record columns and record 1; with `memo`, field 2 is a
// bytea holding "abc".
void RecordTable(const std::string& t, bool memo) {
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
       " (code char(4) NOT NULL DEFAULT ' ', " + (memo ? "memo bytea, " : "") +
       "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, "
       "r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, PRIMARY KEY (r_e_c_n_o_)); INSERT INTO " + t + " (code, " +
       (memo ? "memo, " : "") + "r_e_c_n_o_) VALUES ('A', " + (memo ? "'abc'::bytea, " : "") + "1)");
}

// The id of the opened table, -1 when the open is refused.
msint16 OpenTable(tProtoClient& c, const std::string& t) {
  auto& o = c.Begin(OP_OPEN);
  o.WriteString(t.c_str());
  o.WriteByte(0);
  o.WriteByte(0);
  msint16 id = -1;
  if (c.Call() == 0) c.buf.ReadInt16(id);
  return id;
}

msint16 LockFirstRecord(tProtoClient& c, msint16 id) {
  auto& l = c.Begin(OP_LOCK);
  l.WriteInt16(id);
  l.WriteByte(0);
  l.WriteDouble(1);
  return c.Call();
}

class AdminE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Db().ok) return;
    server = new tServerProcess(BaseIni(), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(started) << server->Output();
    c = Login(server->port, "POSTGRES/ADM");
  }
  static tServerProcess* server;
  static bool started;
  std::unique_ptr<tProtoClient> c;
};
tServerProcess* AdminE2E::server = nullptr;
bool AdminE2E::started = false;

TEST_F(AdminE2E, OptionListAndAnswersAsTable) {
  EXPECT_EQ(Option(*c, "ALL_CONFIG_OPTIONS"),
            "ALL_CONFIG_OPTIONS;SETUSEROWSTAMP=ON|OFF;GETUSEROWSTAMP;SETAUTOSTAMP=ON|OFF;GETAUTOSTAMP;"
            "SETMEMOINQUERY=ON|OFF;GETMEMOINQUERY;SETUSEROWINSDT=ON|OFF;GETUSEROWINSDT;SETAUTOINSDT=ON|OFF;"
            "GETAUTOINSDT;SETALTERSTRUCTONLINE=ON|OFF;GETALTERSTRUCTONLINE;BEGIN_DDL_TRANSACTION;"
            "END_DDL_TRANSACTION;IS_DDL_TRANSACTION;ZQSOFTREFRESH=ON|OFF;GETZQSOFTREFRESH;GETTEMPNAME=<TABLE>;"
            "SETAUTORECNO=ON|OFF;GETAUTORECNO;SETTEMPKEEPALIVE=<NNN>;SETUUIDFIELDS=<XXX,...>;"
            "SETUUIDFIELDSNC=<XXX,...>;LISTUUIDFIELDS=<TABLE>;GETVIEWENABLED;SETVIEWENABLED=ON|OFF;"
            "SETNEWUUIDPK=<XXX,...>;SETNEWUUIDFK=<XXX,...>;LISTNEWUUID=<TABLE>");
  const struct {
    const char* text;
    const char* answer;
  } cases[] = {
      {" setmemoinquery = off ", "OK"},  // name trimmed and upper-cased, value too
      {"GETMEMOINQUERY", "OFF"},
      {"SETMEMOINQUERY=maybe", "INVALID_OPTION"},
      {"zqsoftrefresh= On", "OK"},
      {"GETZQSOFTREFRESH", "ON"},
      {"=GETZQSOFTREFRESH", ""},  // a leading "=" keeps the whole text as the name
      {"GETTEMPNAME", "ERROR_ARGUMENT_MISSING"},
      {"GETTEMPNAME=PLAIN", "ERROR_INVALID_NAME"},
      {"SETTEMPKEEPALIVE=120", "OK - SETTEMPKEEPALIVE TO 120"},
      {"SETTEMPKEEPALIVE", "ERROR_ARGUMENT_MISSING"},
      {"SETVIEWENABLED=ON", "OK"},
      {"GETVIEWENABLED", "ON"},
      {"IS_DDL_TRANSACTION", "NO|"},
      {"NO_SUCH_OPTION", ""},
      // Each switch read back after it was set, both ways.
      {"setuserowstamp = on", "OK"},
      {"GETUSEROWSTAMP", "ON"},
      {"SETUSEROWSTAMP=OFF", "OK"},
      {"GETUSEROWSTAMP", "OFF"},
      {"SETUSEROWSTAMP=1", "INVALID_OPTION"},
      {"GETUSEROWSTAMP", "OFF"},
      {"SETAUTOSTAMP=ON", "OK"},
      {"GETAUTOSTAMP", "ON"},
      {"SETAUTOSTAMP=OFF", "OK"},
      {"GETAUTOSTAMP", "OFF"},
      {"SETUSEROWINSDT=ON", "OK"},
      {"GETUSEROWINSDT", "ON"},
      {"SETUSEROWINSDT=OFF", "OK"},
      {"GETUSEROWINSDT", "OFF"},
      {"SETAUTOINSDT=ON", "OK"},
      {"GETAUTOINSDT", "ON"},
      {"SETAUTOINSDT=OFF", "OK"},
      {"GETAUTOINSDT", "OFF"},
      {"SETALTERSTRUCTONLINE=on", "INVALID_OPTION"},  // this value is exact
      {"SETALTERSTRUCTONLINE=ON", "OK"},
      {"GETALTERSTRUCTONLINE", "ON"},
      {"SETALTERSTRUCTONLINE=OFF", "OK"},
      {"GETALTERSTRUCTONLINE", "OFF"},
      {"SETMEMOINQUERY=ON", "OK"},
      {"GETMEMOINQUERY", "ON"},
      {"ZQSOFTREFRESH=OFF", "OK"},
      {"GETZQSOFTREFRESH", "OFF"},
      {"SETAUTORECNO=ON", "OK"},
      {"GETAUTORECNO", "ON"},
      {"SETAUTORECNO=OFF", "OK"},
      {"GETAUTORECNO", "OFF"},
      {"SETAUTORECNO=yes", "INVALID_OPTION"},
      {"SETVIEWENABLED=OFF", "OK"},
      {"GETVIEWENABLED", "OFF"},
      {"GETTEMPNAME=", "ERROR_ARGUMENT_MISSING"},
      {"SETTEMPKEEPALIVE=abc", "OK - SETTEMPKEEPALIVE TO 0"},
      {"SETUUIDFIELDS= id_a, id_b ", "OK"},
      {"SETUUIDFIELDSNC=id_c", "OK"},
      {"SETNEWUUIDPK=id_p", "OK"},
      {"SETNEWUUIDFK=id_f", "OK"},
      {"LISTUUIDFIELDS=adm_no_such_table", ""},
      {"LISTNEWUUID=adm_no_such_table", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(Option(*c, k.text), k.answer) << k.text;
  // A temporary name is the driver's; the shared one is the session's own.
  const std::string temp = Option(*c, "GETTEMPNAME=#admx");
  EXPECT_EQ(temp.rfind("TMPADMX_", 0), 0u) << temp;
  const std::string owned = Internal(*c, 32, "#admx");  // the same name after the driver's owner
  ASSERT_GE(owned.size(), temp.size());
  EXPECT_EQ(owned.substr(owned.size() - temp.size()), temp) << owned;
  EXPECT_EQ(Option(*c, "GETTEMPNAME=%SHTMP%"), Internal(*c, 32, "%SHTMP%"));
}

TEST_F(AdminE2E, DdlTransactionMarkerSerialisesConnections) {
  auto other = Login(server->port, "POSTGRES/ADM");
  EXPECT_EQ(Option(*c, "BEGIN_DDL_TRANSACTION"), "OK");
  EXPECT_EQ(Option(*c, "BEGIN_DDL_TRANSACTION"), "OK");  // its holder takes it again
  const std::string holder = Option(*other, "BEGIN_DDL_TRANSACTION");
  EXPECT_NE(holder, "OK");
  EXPECT_FALSE(holder.empty());
  EXPECT_EQ(Option(*other, "IS_DDL_TRANSACTION").substr(0, 4), "YES|");
  EXPECT_EQ(Option(*other, "END_DDL_TRANSACTION"), "FAILED");
  EXPECT_EQ(Option(*c, "END_DDL_TRANSACTION"), "OK");
  EXPECT_EQ(Option(*other, "BEGIN_DDL_TRANSACTION"), "OK");
  EXPECT_EQ(Option(*other, "END_DDL_TRANSACTION"), "OK");
}

TEST_F(AdminE2E, StringSizeIsRaisedOnlyUpToTheConfiguredLimit) {
  auto setSize = [&](int option, const char* value) {
    auto& b = c->Begin(155);
    b.WriteByte(msbyte(option));
    b.WriteString(value);
    msbyte r = 9;
    if (c->SendFrame() && c->ReceiveFrame()) c->buf.ReadByte(r);
    return int(r);
  };
  const std::string limit = std::to_string(60 * 1048576 + 1024);
  EXPECT_EQ(Internal(*c, 41), limit);
  EXPECT_EQ(setSize(1, "1000000"), 0);    // below 1 MiB
  EXPECT_EQ(setSize(2, "104857600"), 0);  // no such option
  EXPECT_EQ(setSize(1, "3000000"), 1);    // 2 MiB: smaller, unchanged
  EXPECT_EQ(setSize(1, "1048576"), 1);    // 1 MiB, the least that counts
  EXPECT_EQ(setSize(1, "1048575"), 0);
  EXPECT_EQ(setSize(1, "-5"), 0);
  // 100 MiB is more than [GENERAL] MaxStringSize allows: the size stays.
  EXPECT_EQ(setSize(1, "104857600"), 1);
  EXPECT_EQ(Internal(*c, 41), limit);
  EXPECT_EQ(Info(*c, 22), limit);
}

TEST_F(AdminE2E, ClientCacheSwitch) {
  c->Begin(252).WriteString("set_cache=ON");
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(ReadText(*c), "OK - SET_CACHE=ON");
  c->Begin(252).WriteString("SET_CACHE=on");  // the value is exact
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(c->buf.Remaining(), 0);
  c->Begin(252).WriteString(" Set_Cache =OFF");
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(ReadText(*c), "OK - SET_CACHE=OFF");
  for (const char* other : {"SET_CACHE", "SET_CACHES=ON", "=SET_CACHE=ON"}) {
    c->Begin(252).WriteString(other);
    ASSERT_EQ(c->Call(), 0) << other;
    EXPECT_EQ(c->buf.Remaining(), 0) << other;
  }
}

TEST_F(AdminE2E, InformationCodesAsTable) {
  const struct {
    int code;
    const char* arg;
    std::string answer;
  } cases[] = {
      {18, nullptr, "64"},   {19, nullptr, "LINUX"}, {20, nullptr, "DEBUG"}, {21, nullptr, "0"},
      {25, nullptr, "0"},    {26, nullptr, "0"},     {0, nullptr, ""},       {32, nullptr, ""},
      {14, nullptr, ""},     {24, nullptr, ""},      {24, "NOT_CACHED_TABLE", ""},
      {15, nullptr, "STANDALONE"}, {16, nullptr, ""},
  };
  for (const auto& k : cases) EXPECT_EQ(Info(*c, k.code, k.arg), k.answer) << k.code;
  EXPECT_EQ(Info2(*c, 18, ""), "64");
  EXPECT_NE(Info(*c, 11).find("<no reply>"), 0u);
  EXPECT_EQ(Info(*c, 6), Internal(*c, 14));
  // A negative or oversized argument length is refused with an empty text.
  EXPECT_EQ(CodeAndArgument(*c, OP_GETINFO, 18, nullptr, -3), "");
  EXPECT_EQ(CodeAndArgument(*c, OP_GETINFO, 18, "ab", 500), "");
  auto ro = Login(server->port, "POSTGRES/ADMRO");
  EXPECT_EQ(Info(*ro, 26), "1");
  EXPECT_EQ(Info(*ro, 25), "1");  // a read-only connection's data is read-only too
  // The spaces of the environment's settings, each under its own code.
  const struct {
    int code;
    const char* own;
  } spaces[] = {{27, "tsp_t"}, {28, "tsp_i"}, {31, "tsp_l"}};
  for (const auto& k : spaces) {
    EXPECT_EQ(Info(*ro, k.code), k.own) << k.code;
    EXPECT_EQ(Info(*c, k.code), "") << k.code;
  }
  const struct {
    int code;
    const char* arg;
    const char* pattern;
  } shapes[] = {
      {1, nullptr, "[^]+"},        {2, nullptr, R"(\d+\.\d\d)"}, {3, nullptr, R"(\d+\.\d\d KB)"},
      {5, nullptr, "[^]+"},        {7, nullptr, R"(\d+)"},          {8, nullptr, "0"},
      {9, nullptr, "0.00 KB"},     {23, nullptr, ""},                {29, nullptr, "1"},
      {30, nullptr, ""},           {30, "ADM_NONE", ""},             {17, "100000", ""},
      {12, "100000", "[^]*"},
  };
  for (const auto& k : shapes) {
    const std::string got = Info(*c, k.code, k.arg);
    EXPECT_TRUE(std::regex_match(got, std::regex(k.pattern))) << k.code << ": " << got;
  }
  // Whatever runs at least 0 s now includes this very request.
  const std::string sid = Internal(*c, 6);
  EXPECT_NE(("," + Info(*c, 17) + ",").find("," + sid + ","), std::string::npos);
}

TEST_F(AdminE2E, AdministrationRequests) {
  c->Begin(OP_PING).WriteUInt(0);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  msuint ms = 7;
  c->buf.ReadUInt(ms);
  EXPECT_EQ(ms, 0u);
  for (int loc : {0, -4}) {
    c->Begin(OP_SETLOCATION).WriteInt(loc);
    EXPECT_EQ(c->Call(), INVALID_PARAMETERS);
  }
  c->Begin(OP_SETLOCATION).WriteInt(5);
  EXPECT_EQ(c->Call(), 0);
  const struct {
    const char* user;
    const char* password;
    msint16 rc;
  } creds[] = {{"  admin ", "s3cret", 0}, {"ADMIN", " s3cret ", 0}, {"admin", "S3CRET", NO_AUTORIZATION},
               {"", "", NO_AUTORIZATION}};
  for (const auto& k : creds) {
    auto& b = c->Begin(250);
    b.WriteString(k.user);
    b.WriteString(k.password);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c->Call(), k.rc) << k.user << "/" << k.password;
    // A refusal is answered only after a pause: no trying at network speed.
    if (k.rc != 0) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
          << k.user << "/" << k.password;
    }
  }
  c->Begin(OP_GETOBJECT).WriteString("#NEVERMADE");
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  msbyte found = 9;
  c->buf.ReadByte(found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(ReadText(*c), "");
  c->Begin(OP_CHECKUP);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  msint16 len = -1;
  c->buf.ReadInt16(len);
  EXPECT_EQ(int(len), int(ReadText(*c).size()));
  c->Begin(OP_GETSID);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  msint sid = 0;
  c->buf.ReadInt(sid);
  EXPECT_EQ(std::to_string(sid), Internal(*c, 6));
  // An object the database has, by its kind.
  const std::string t = "adm_obj_" + std::to_string(getpid());
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (code char(4))");
  c->Begin(OP_GETOBJECT).WriteString(t.c_str());
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  c->buf.ReadByte(found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ReadText(*c), "TABLE");
  Psql("DROP TABLE IF EXISTS " + t);
  // A temporary table of this connection, by the name it was made with.
  auto& mk = c->Begin(OP_CREATEFILE);
  mk.WriteString("#ADMOBJ");
  mk.WriteInt16(1);
  mk.WriteString("CODE");
  mk.WriteByte('C');
  mk.WriteInt16(4);
  mk.WriteInt16(4);
  mk.WriteInt16(0);
  ASSERT_EQ(c->Call(), 0);
  c->Begin(OP_GETOBJECT).WriteString("#ADMOBJ");
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  c->buf.ReadByte(found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ReadText(*c), "TEMPORARY TABLE");
  c->Begin(OP_GETDRIVERS);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  EXPECT_NE(ReadText(*c), "<no text>");
  // The I/O rates list this connection among the others.
  c->Begin(OP_GETIO);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  msint16 n = 0;
  c->buf.ReadInt16(n);
  ASSERT_GE(n, 1);
  ASSERT_EQ(c->buf.Remaining(), 4 * n);
  bool listed = false;
  for (int i = 0; i < n; ++i) {
    msint16 thread = 0, rate = -1;
    c->buf.ReadInt16(thread);
    c->buf.ReadInt16(rate);
    listed = listed || thread == sid;
    EXPECT_GE(rate, 0);
  }
  EXPECT_TRUE(listed);
  c->Begin(OP_SECLEVEL);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  msint level = -1;
  msbyte strong = 9;
  c->buf.ReadInt(level);
  c->buf.ReadByte(strong);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(strong, 0);
  EXPECT_EQ(c->buf.Remaining(), 0);
  c->Begin(OP_GETDBSID);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  EXPECT_TRUE(std::regex_match(ReadText(*c), std::regex(R"(\(.*\d+\))")));
  c->Begin(OP_SETTHREADIDORI).WriteInt(4343);
  EXPECT_EQ(c->Call(), 0);
}

TEST_F(AdminE2E, InternalFunctionsAsTable) {
  const std::string longComment(200, 'k');
  const struct {
    int code;
    const char* arg;
    std::string answer;
  } cases[] = {
      {0, nullptr, ""},
      {200, "x", ""},
      {29, "x", "NOT CAPABLE"},
      {50, nullptr, "Virtual Locks Ok"},
      {56, nullptr, "SERVICE"},
      {68, nullptr, "Virtual Index Ok"},
      {36, nullptr, "GETLOCKSTATS;SETPROFILEON;SETPROFILEOFF;"},
      {36, "getlockstats", "UNKNOWN OPERATION [getlockstats]"},
      {36, "SETPROFILEON", "THREAD PROFILE ENABLED"},
      {40, "get_uselargerecno", ""},
      {40, "SET_INSAUTORECNO_ON", "SET_INSAUTORECNO_ON"},
      {40, "SET_QUERYBINDLOBFIELDS_ON", "SET_QUERYBINDLOBFIELDS_ON"},
      {40, "GET_QUERYBINDLOBFIELDS", "ON"},
      {35, nullptr, "REALDELETE DISABLED"},
      {35, "realdelete", "REALDELETE DISABLED"},
      {38, "ACCEPTNULLFIELDS", "ACCEPT NULL ENABLED"},
      {38, nullptr, "ACCEPT NULL ENABLED"},
      {26, "A=1", "0001|Audit Trail not enabled."},
      {52, "ANY", "0"},  // nothing taken here: the engine is not asked
      {51, nullptr, "0"},
      {54, nullptr, "Invalid Empty Virtual Lock"},
      {51, "VLOCK_A", "1"},
      {52, "VLOCK_A", "1"},
      {84, "ENV|T1|5", ""},
      {84, "ENV|NO_TABLE|5|77", "0"},  // needs the administrator setting
      {97, "GET_MASTER", ""},
      {97, "GET_ZIX_MODE", "0"},
      {97, "CACHE_ON", "OK"},
      {1, longComment.c_str(), ""},
      {86, "ZIXSHUTDOWN", ""},
      {86, "ZIXEXIT", ""},
      {86, "ZIXASSERT", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(Internal(*c, k.code, k.arg), k.answer) << k.code << " " << (k.arg ? k.arg : "");
  // The comment is kept cut to 128 characters; the gated test words did nothing.
  EXPECT_NE(Internal(*c, 23).find(std::string(128, 'k')), std::string::npos);
  EXPECT_EQ(Internal(*c, 23).find(std::string(129, 'k')), std::string::npos);
  EXPECT_TRUE(server->Alive());
  EXPECT_EQ(Internal(*c, 50), "Virtual Locks Ok");
  EXPECT_NE(server->Output().find("[INTERNAL] Zix ShutDown Test"), std::string::npos);
}

// The lock inspections of one owner, of every owner, and of locks held at
// least so long; who has a table open.
TEST_F(AdminE2E, LockInspectionsFindTheHeldRecord) {
  const std::string t = "adm_insp_" + std::to_string(getpid());
  RecordTable(t, false);
  const msint16 id = OpenTable(*c, t);
  ASSERT_GT(id, 0);
  ASSERT_EQ(LockFirstRecord(*c, id), 0);
  const std::string sid = Internal(*c, 6);
  auto names = [&](std::string text) {
    for (char& ch : text) ch = char(tolower(ch));
    return text.find(t) != std::string::npos;
  };
  const struct {
    bool internal;
    int code;
    const char* arg;
    bool listed;
  } cases[] = {
      {false, 11, sid.c_str(), true}, {false, 11, nullptr, true},   {false, 11, "999999", false},
      {false, 12, "0", true},         {false, 12, "100000", false}, {true, 83, sid.c_str(), true},
      {true, 83, "999999", false},    {true, 99, nullptr, true},    {true, 99, "100000", false},
  };
  for (const auto& k : cases) {
    const std::string text = k.internal ? Internal(*c, k.code, k.arg) : Info(*c, k.code, k.arg);
    EXPECT_EQ(names(text), k.listed) << k.code << " " << (k.arg ? k.arg : "") << "\n" << text;
  }
  EXPECT_NE(Info(*c, 24, t.c_str()), "");
  EXPECT_NE(Internal(*c, 36, "GETLOCKSTATS"), "");
  Psql("DROP TABLE IF EXISTS " + t);
}

// Virtual locks: counted per connection, one name or all released at once,
// refused while another connection holds the name (whose owner is then told).
TEST_F(AdminE2E, VirtualLocksTakenAndReleasedByName) {
  const std::string a = "ADM_VL_A_" + std::to_string(getpid()), b = "ADM_VL_B_" + std::to_string(getpid());
  auto other = Login(server->port, "POSTGRES/ADM");
  EXPECT_EQ(Internal(*c, 51, a.c_str()), "1");
  EXPECT_EQ(Internal(*c, 51, b.c_str()), "1");
  EXPECT_EQ(Internal(*other, 54), "");
  EXPECT_EQ(Internal(*other, 51, a.c_str()), "0");
  const std::string holder = Internal(*other, 54);
  EXPECT_NE(holder, "");
  EXPECT_NE(holder, "Invalid Empty Virtual Lock");
  EXPECT_EQ(Internal(*other, 52, a.c_str()), "0");  // took nothing: the engine is not asked
  EXPECT_EQ(Internal(*c, 52, a.c_str()), "1");
  EXPECT_EQ(Internal(*other, 51, a.c_str()), "1");
  EXPECT_EQ(Internal(*other, 54), "");
  EXPECT_EQ(Internal(*c, 52, a.c_str()), "0");  // no longer held here
  // Without a name every lock of the connection goes, and the count with it.
  EXPECT_EQ(Internal(*c, 52), "1");
  EXPECT_EQ(Internal(*other, 51, b.c_str()), "1");
  EXPECT_EQ(Internal(*c, 51, b.c_str()), "0");
  EXPECT_EQ(Internal(*other, 52, "  "), "0");  // no lock of that name
  // Only blanks set the count to 0: the engine is no longer asked, the lock stays.
  EXPECT_EQ(Internal(*other, 52, a.c_str()), "0");
  EXPECT_EQ(Internal(*c, 51, a.c_str()), "0");
}

// Switches read back after they were set; words are exact.
TEST_F(AdminE2E, InternalSwitchesReadBackWhatWasSet) {
  const struct {
    int code;
    const char* arg;
    std::string answer;
  } cases[] = {
      {40, "GET_USELARGERECNO", "ON"},
      {40, "SET_USELARGERECNO_OFF", "SET_USELARGERECNO_OFF"},
      {40, "GET_USELARGERECNO", "OFF"},
      {40, "SET_USELARGERECNO_ON", "SET_USELARGERECNO_ON"},
      {40, "GET_USELARGERECNO", "ON"},
      {40, "SET_USELOCKINDB_ON", "SET_USELOCKINDB_ON"},
      {40, "GET_USELOCKINDB", "ON"},
      {40, "SET_USELOCKINDB_OFF", "SET_USELOCKINDB_OFF"},
      {40, "GET_USELOCKINDB", "OFF"},
      {40, "SET_USEROWSTAMP_ON", "SET_USEROWSTAMP_ON"},
      {40, "GET_USEROWSTAMP", "ON"},
      {40, "SET_USEROWSTAMP_OFF", "SET_USEROWSTAMP_OFF"},
      {40, "SET_AUTOSTAMP_ON", "SET_AUTOSTAMP_ON"},
      {40, "GET_AUTOSTAMP", "ON"},
      {40, "SET_AUTOSTAMP_OFF", "SET_AUTOSTAMP_OFF"},
      {40, "GET_AUTOSTAMP", "OFF"},
      {40, "GET_TESTLARGERECNO", "OFF"},
      {40, "GET_INSAUTORECNO", ""},
      {40, "SET_INSAUTORECNO_OFF", "SET_INSAUTORECNO_OFF"},
      {40, "SET_QUERYBINDLOBFIELDS_OFF", "SET_QUERYBINDLOBFIELDS_OFF"},
      {40, "SET_USELARGERECNO", ""},
      {30, "AUTORECNO", "AUTORECNO ENABLED"},
      {30, "autorecno", "AUTORECNO DISABLED"},
      {35, "REALDELETE", "REALDELETE ENABLED"},
      {35, nullptr, "REALDELETE ENABLED"},
      {35, "x", "REALDELETE DISABLED"},
      {38, "x", "ACCEPT NULL DISABLED"},
      {38, nullptr, "ACCEPT NULL DISABLED"},
      {36, "SETPROFILEOFF", "THREAD PROFILE DISABLED"},
      {33, nullptr, ""},
      {33, "$xy", "$"},
      {32, "PLAIN", ""},
      {32, "%SHTMP%", ""},
      {33, "#", "#"},
      {18, nullptr, ""},
      {20, nullptr, ""},
      {53, nullptr, ""},
      {55, nullptr, ""},
      {55, "ADM_NONE", ""},
      {68, "ADM_NONE", "0"},
      {89, nullptr, "CLOB_SUPPORTED"},
      {97, "CACHE_OFF", "OK"},
      {97, "GET_MIRROR", ""},
      {97, "GET_ACTIVE_MASTER", ""},
      {97, "cache_on", ""},
      {10, "x", "0"},
      {27, nullptr, "LEGACY"},
  };
  for (const auto& k : cases) EXPECT_EQ(Internal(*c, k.code, k.arg), k.answer) << k.code << " " << (k.arg ? k.arg : "");
  c->Begin(OP_GETERROR);
  c->Call();
  EXPECT_NE(ReadText(*c).find("OP_INTERNAL 10 UNAVAILABLE"), std::string::npos);
  // A temporary name after the prefix changed: only the new prefix names one.
  EXPECT_EQ(Internal(*c, 33, "$"), "$");
  EXPECT_EQ(Internal(*c, 32, "#ADMTMP"), "");
  EXPECT_NE(Internal(*c, 32, "$ADMTMP"), "");
  // The application's user, thread comment and port are the connection's details.
  const std::string sid = Internal(*c, 6);
  EXPECT_EQ(Internal(*c, 8, "APPUSER7"), "");
  EXPECT_EQ(Internal(*c, 1, "night batch"), "");
  EXPECT_EQ(Internal(*c, 109, "5151"), "");
  const std::string details = Internal(*c, 23);
  EXPECT_EQ(details.rfind("Thread ID [" + sid + "]\n", 0), 0u) << details;
  EXPECT_EQ(details.find('\t'), std::string::npos) << details;
  for (const char* part : {"\nUser [APPUSER7]\n", "\nComment [night batch]\n", ":5151]\n"})
    EXPECT_NE(details.find(part), std::string::npos) << part << "\n" << details;
  EXPECT_EQ(Info(*c, 13).rfind("Thread ID [" + sid + "]\nUser [APPUSER7]\nIO [", 0), 0u);
  const std::string registry = Info(*c, 14, sid.c_str());
  EXPECT_EQ(registry.rfind("Thread ID [" + sid + "]\t", 0), 0u) << registry;
  EXPECT_EQ(Info2(*c, 14, sid.c_str()).rfind("Thread ID [" + sid + "]\t", 0), 0u);
  for (int code : {81, 82}) EXPECT_NE(Internal(*c, code).find(sid), std::string::npos) << code;
  EXPECT_NE(Info(*c, 10).find(sid), std::string::npos);
  EXPECT_NE(Internal(*c, 91, sid.c_str()).find("<id>" + sid + "</id>"), std::string::npos);
  // The operating system text, then the structure sizes.
  const std::string os = Info(*c, 4);
  EXPECT_FALSE(os.empty());
  EXPECT_EQ(Internal(*c, 24),
            os + "--------- Structure Sizes ---------\n"
                 "char         1\nshort        2\nint          4\nfloat        4\ndouble       8\n"
                 "long int     8\nlong double  16\nmschar       1\nmsint16      2\nmsint        4\n"
                 "msfloat      4\nmsdouble     8\nmshandleF    4\nmshandleT    4\n"
                 "-----------------------------------\n");
}

// The answers that come from the driver and the connection's switches.
TEST_F(AdminE2E, InternalFunctionsAnswerFromTheDriver) {
  const std::string t = "adm_rn_" + std::to_string(getpid());
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
       " (code char(4), r_e_c_n_o_ integer)");
  const struct {
    int code;
    const char* arg;
    std::string answer;
  } cases[] = {
      {19, nullptr, ""},
      {19, "T1", "1"},
      {19, "T1;A", "2"},
      {19, "T1|X;A,B;X.A = TBL.A", "0"},
      {19, "T1;A;X.A = TBL.A;T2", "1"},
      {25, "CLOB", "CLOB ENABLED"},
      {25, "x", "CLOB DISABLED"},
      {31, "NATIVEDATE", "NATIVEDATE ENABLED"},
      {31, "x", "NATIVEDATE DISABLED"},
      {61, t.c_str(), "1"},
      {61, "no_such_table", "0"},
  };
  for (const auto& k : cases) EXPECT_EQ(Internal(*c, k.code, k.arg), k.answer) << k.code << " " << (k.arg ? k.arg : "");
  Psql("ALTER TABLE " + t + " ALTER COLUMN r_e_c_n_o_ SET NOT NULL");
  EXPECT_EQ(Internal(*c, 61, t.c_str()), "0");
  // The load average in hundredths, as /proc/loadavg has it.
  double one = 0;
  if (FILE* f = fopen("/proc/loadavg", "r")) {
    if (fscanf(f, "%lf", &one) != 1) one = 0;
    fclose(f);
  }
  const double got = atof(Internal(*c, 17).c_str());
  EXPECT_NEAR(got, one * 100, 100 + one * 50) << "load " << one;
  Psql("DROP TABLE IF EXISTS " + t);
}

TEST_F(AdminE2E, IndexFunctionsReadAndRefuseDropsOnReadOnlyConnections) {
  const std::string t = "adm_idx_" + std::to_string(getpid());
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
       " (code char(4) NOT NULL DEFAULT ' ', name char(6) NOT NULL DEFAULT ' ', "
       "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, PRIMARY KEY (r_e_c_n_o_)); "
       "CREATE INDEX " + t + "_1 ON " + t + " (code, r_e_c_n_o_); CREATE UNIQUE INDEX " + t + "_unq ON " + t +
       " (code, name, r_e_c_n_o_)");
  // The unique key is its index's fields but the last, read also before the
  // table was described.
  EXPECT_EQ(Internal(*c, 13, t.c_str()), "CODE+NAME");
  const std::string list = Internal(*c, 71, t.c_str());
  EXPECT_NE(list.find("CODE"), std::string::npos) << list;
  // Without the index part nothing is named: nothing is dropped.
  EXPECT_EQ(Internal(*c, 60, t.c_str()), "0");
  EXPECT_EQ(Internal(*c, 70, t.c_str()), "0");
  EXPECT_EQ(Internal(*c, 70, (t + ".").c_str()), "0");
  EXPECT_EQ(Internal(*c, 70, "adm_never_there.x"), "0");
  EXPECT_EQ(Internal(*c, 70, (t + ".nosuch").c_str()), "0");
  EXPECT_EQ(Internal(*c, 70, (t + "." + t + "_unq").c_str()), "0");  // not the first index, not descending
  EXPECT_EQ(Internal(*c, 71, "adm_never_there"), "");
  // All the indexes of a table no request has described yet.
  const std::string bare = t + "_b";
  Psql("DROP TABLE IF EXISTS " + bare + "; CREATE TABLE " + bare + " (code char(4) NOT NULL DEFAULT ' ', "
       "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, PRIMARY KEY (r_e_c_n_o_)); "
       "CREATE INDEX " + bare + "_1 ON " + bare + " (code, r_e_c_n_o_)");
  std::string upper = bare;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(Internal(*c, 71, bare.c_str()), upper + "_1,R,CODE,R_E_C_N_O_");
  EXPECT_EQ(Internal(*c, 13, bare.c_str()), "");  // no unique key
  EXPECT_EQ(Internal(*c, 69, bare.c_str()), "1");
  EXPECT_EQ(Psql("SELECT string_agg(indexname, ',') FROM pg_indexes WHERE tablename = '" + bare + "'"),
            bare + "_pkey");
  Psql("DROP TABLE IF EXISTS " + bare);
  auto ro = Login(server->port, "POSTGRES/ADMRO");
  const std::string drop = t + "|" + t + "_1";
  EXPECT_EQ(Internal(*ro, 60, drop.c_str()), "0");
  EXPECT_EQ(Internal(*ro, 69, t.c_str()), "0");
  // Whether the record number takes NULL is a read: answered there too.
  const std::string nullable = t + "_n";
  Psql("DROP TABLE IF EXISTS " + nullable + "; CREATE TABLE " + nullable + " (code char(4), r_e_c_n_o_ integer)");
  EXPECT_EQ(Internal(*ro, 61, nullable.c_str()), "1");
  Psql("DROP TABLE IF EXISTS " + nullable);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_indexes WHERE tablename = '" + t + "' AND indexname = '" + t + "_1'"),
            "1");
  EXPECT_EQ(Internal(*c, 60, drop.c_str()), "1");
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_indexes WHERE tablename = '" + t + "' AND indexname = '" + t + "_1'"),
            "0");
  // The summary alone: the transaction line closes it, no call statistics follow.
  const std::string summary = Internal(*c, 88);
  EXPECT_NE(summary.find("Application Summary"), std::string::npos);
  const size_t last = summary.find("Connections in Transaction ...: ");
  ASSERT_NE(last, std::string::npos) << summary;
  const size_t end = summary.find('\n', last);
  EXPECT_EQ(summary.substr(end), "\n\n" + std::string(79, '-') + "\n\n") << summary;
  Psql("DROP TABLE IF EXISTS " + t);
}

TEST_F(AdminE2E, BlobRequestsRefuseBadIdsLengthsAndFrames) {
  const std::string t = "adm_blob_" + std::to_string(getpid());
  RecordTable(t, true);
  const msint16 id = OpenTable(*c, t);
  ASSERT_GT(id, 0);
  auto blobRead = [&](msint16 table, msint16 blob, msuint length) {
    auto& b = c->Begin(OP_BLOBREAD);
    b.WriteInt16(table);
    b.WriteInt16(blob);
    b.WriteDouble(1);
    b.WriteUInt(length);
    msint v = 99;
    if (c->SendFrame() && c->ReceiveFrame()) c->buf.ReadInt(v);
    return v;
  };
  EXPECT_EQ(blobRead(id, 2, 0), 3);  // the length alone
  EXPECT_EQ(c->buf.Remaining(), 0);
  EXPECT_EQ(blobRead(id, 2, 5), 0);  // the bytes, the rest as NULs
  char bytes[5];
  ASSERT_EQ(c->buf.Remaining(), 5);
  c->buf.ReadBuffer(bytes, 5);
  EXPECT_EQ(std::string(bytes, 5), std::string("abc\0\0", 5));
  EXPECT_EQ(blobRead(id + 5, 2, 0), INVALID_FILE);
  EXPECT_EQ(blobRead(id, 9, 0), COMMAND_FAILED);
  EXPECT_EQ(blobRead(id, 2, 0xFFFFFFF0u), COMMAND_FAILED);
  EXPECT_EQ(c->buf.Remaining(), 0);
  c->Begin(OP_GETERROR);
  c->Call();
  EXPECT_NE(ReadText(*c).find("Blob Read of 4294967280 bytes refused in Table ["), std::string::npos);
  // Length and content in one reply; a refusal is the int32 alone.
  std::string got;
  auto blobRead2 = [&](msint16 table, msint16 blob) {
    auto& b = c->Begin(OP_BLOBREAD2);
    b.WriteInt16(table);
    b.WriteInt16(blob);
    b.WriteDouble(1);
    msint v = 99;
    if (c->SendFrame() && c->ReceiveFrame()) c->buf.ReadInt(v);
    got.assign(size_t(c->buf.Remaining()), '\0');
    if (!got.empty()) c->buf.ReadBuffer(&got[0], msint(got.size()));
    return v;
  };
  EXPECT_EQ(blobRead2(id, 2), 3);
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(blobRead2(id + 5, 2), INVALID_FILE);
  EXPECT_EQ(got, "");
  EXPECT_EQ(blobRead2(id, 9), COMMAND_FAILED);
  EXPECT_EQ(got, "");
  auto blobWrite = [&](msint16 table, msint16 blob, msint length, const std::string& data) {
    auto& b = c->Begin(OP_BLOBWRITE);
    b.WriteInt16(table);
    b.WriteInt16(blob);
    b.WriteInt(length);
    b.WriteBuffer(data.data(), int(data.size()));
    return c->Call();
  };
  EXPECT_EQ(blobWrite(id, 2, 1000, "short"), COMM_PARAM_ERROR);  // past the frame
  EXPECT_EQ(blobWrite(id, 2, 1, ""), COMM_PARAM_ERROR);
  EXPECT_EQ(blobWrite(id, 9, 2, "xy"), COMMAND_FAILED);
  EXPECT_EQ(blobWrite(id + 5, 2, 2, "xy"), INVALID_FILE);
  EXPECT_EQ(blobWrite(id, 2, 0, std::string(1, '\0')), 0);  // ignored, stored content kept
  EXPECT_EQ(blobRead(id, 2, 0), 3);
  // Requests cut short: each refused in the form its reply begins with.
  c->Begin(OP_BLOBREAD).WriteInt16(id);
  msint cut = 99;
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  c->buf.ReadInt(cut);
  EXPECT_EQ(cut, COMM_PARAM_ERROR);
  EXPECT_EQ(c->buf.Remaining(), 0);
  auto& r2 = c->Begin(OP_BLOBREAD2);
  r2.WriteInt16(id);
  r2.WriteInt16(2);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  c->buf.ReadInt(cut);
  EXPECT_EQ(cut, COMM_PARAM_ERROR);
  EXPECT_EQ(c->buf.Remaining(), 0);
  auto& w = c->Begin(OP_BLOBWRITE);
  w.WriteInt16(id);
  w.WriteInt16(2);
  EXPECT_EQ(c->Call(), COMM_PARAM_ERROR);
  // New content is kept for the record's next write: read back from the
  // table's buffer, the stored row unchanged.
  EXPECT_EQ(blobWrite(id, 2, 5, std::string("xy\0z9", 5)), 0);
  EXPECT_EQ(blobRead2(id, 2), 5);
  EXPECT_EQ(got, std::string("xy\0z9", 5));
  EXPECT_EQ(Psql("SELECT encode(memo, 'escape') FROM " + t), "abc");
  Psql("DROP TABLE IF EXISTS " + t);
}

// The audit link at connect: no reachable audit server refuses the client.
TEST(AdminAuditE2E, UnreachableAuditServerRefusesWithMinus50) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  int closedPort = 0;
  { tAuditPeer gone; closedPort = gone.port; }
  tServerProcess s(BaseIni("AuditLog=1\nAuditServer=127.0.0.1\nAuditPort=" + std::to_string(closedPort) + "\n"),
                   VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  std::string text;
  int code = 0;
  Login(s.port, "POSTGRES/ADM", &text, &code);
  EXPECT_EQ(code, NO_AUDIT_CONNECTION) << s.Output();
  EXPECT_EQ(text, "Audit Trail connection error. Check VELMORIX LOG for details.");
  EXPECT_NE(s.Output().find("Trying to connect with Audit Trail... 9"), std::string::npos);
}

// No audit server configured: an audited session is refused, even with an
// audit trail listening on the local host at the audit port.
TEST(AdminAuditE2E, NoAuditServerConfiguredRefusesWithMinus50) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tAuditPeer peer;
  tServerProcess s(BaseIni("AuditLog=1\nAuditPort=" + std::to_string(peer.port) + "\n"), VELMORIX_SERVER_BIN,
                   VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  int code = 0;
  Login(s.port, "POSTGRES/ADM", nullptr, &code);
  EXPECT_EQ(code, NO_AUDIT_CONNECTION) << s.Output();
}

// The audit server's own user "AuditTrail" connects without the audit link,
// but only from the audit server's address: the same name from another host
// is audited like any user, and refused while no audit server answers.
TEST(AdminAuditE2E, OnlyTheAuditServerItselfConnectsWithoutTheLink) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  int closedPort = 0;
  { tAuditPeer gone; closedPort = gone.port; }
  struct Case {
    const char* what;
    const char* auditHost;
    const char* user;
    int code;
  } cases[] = {
      {"the audit server's user from its address", "127.0.0.1", "AuditTrail", 0},
      {"another user from that address", "127.0.0.1", "tester", NO_AUDIT_CONNECTION},
      {"the audit server's user from another address", "127.0.0.2", "AuditTrail", NO_AUDIT_CONNECTION},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    tServerProcess s(BaseIni("AuditLog=1\nAuditServer=" + std::string(k.auditHost) + ":" +
                             std::to_string(closedPort) + "\nAuditPort=" + std::to_string(closedPort) + "\n"),
                     VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(s.Start()) << s.Output();
    int code = 1;
    Login(s.port, "POSTGRES/ADM", nullptr, &code, k.user);
    EXPECT_EQ(code, k.code) << s.Output();
  }
}

// A session refused for its audit link does not start the environment's
// shared temporary-table clean-up: the next session served does.
// The environment has a database of its own, so that no other test's server
// cleans its left-over table first.
TEST(AdminAuditE2E, ARefusedAuditLinkStartsNoCleanUpTheNextSessionDoes) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  const std::string db = "vmx_auditgrant_" + std::to_string(getpid());
  velmorix::testing::DbFixture own = Db();
  own.database = db;
  Psql("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
  Psql("CREATE DATABASE " + db);
  own.Query("CREATE TABLE sh__vmxleft (x int)");
  ASSERT_EQ(own.Query("SELECT count(*) FROM pg_tables WHERE tablename = 'sh__vmxleft'"), "1");
  int closedPort = 0;
  { tAuditPeer gone; closedPort = gone.port; }
  const std::string port = std::to_string(closedPort);
  {
    tServerProcess s(BaseIni("AuditLog=1\nAuditServer=127.0.0.1:" + port + "\nAuditPort=" + port + "\n") +
                         "[POSTGRES/AUDGRANT]\nConnectionMode=2\nConnectionString=DSN=" + Db().dsn +
                         ";UID=" + Db().user + ";PWD=" + Db().password + ";Database=" + db +
                         "\nCheckSharedTempInterval=3600\n",
                     VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(s.Start()) << s.Output();
    int code = 1;
    Login(s.port, "POSTGRES/AUDGRANT", nullptr, &code, "tester");
    EXPECT_EQ(code, NO_AUDIT_CONNECTION) << s.Output();
    auto c = Login(s.port, "POSTGRES/AUDGRANT", nullptr, &code, "AuditTrail");
    ASSERT_EQ(code, 0) << s.Output();
    const std::string cleaned = "[INFO] [POSTGRES/AUDGRANT] Cleanup Shared Temporary Table SH__VMXLEFT OK";
    ASSERT_TRUE(s.WaitFor(cleaned, 30000)) << s.Output();
    EXPECT_EQ(own.Query("SELECT count(*) FROM pg_tables WHERE tablename = 'sh__vmxleft'"), "0");
    // The clean-up began with the served session, not with the refused one.
    const std::string out = s.Output();
    const size_t served = out.find(",POSTGRES/AUDGRANT,AuditTrail,");
    ASSERT_NE(served, std::string::npos) << out;
    EXPECT_GT(out.find(cleaned), served) << out;
  }
  Psql("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
}

// Above audit level 2 transactions are audited; a refusing audit server
// never turns a commit into a failure.
TEST(AdminAuditE2E, TransactionsAndCustomFieldsReachTheAuditPeer) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tAuditPeer peer;
  tServerProcess s(AuditIni(peer, "AuditLevel=3\nAuditDisconnectonError=1\n"), VELMORIX_SERVER_BIN,
                   VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  auto c = Login(s.port, "POSTGRES/ADM");
  for (msint16 op : {OP_STRCMTCTL, OP_COMMIT, OP_ENDCMTCTL, OP_STRCMTCTL, OP_ROLLBACK, OP_ENDCMTCTL}) {
    c->Begin(op);
    EXPECT_EQ(c->Call(), 0) << op;
  }
  EXPECT_EQ(Internal(*c, 26, "region=North"), "0000|Ok.");
  EXPECT_EQ(Internal(*c, 26, "NoEquals"), "0002|Invalid custom field format.");
  EXPECT_EQ(Internal(*c, 26), "0000|FieldList Cleared.");
  peer.requestCode = -3;
  c->Begin(OP_STRCMTCTL);
  EXPECT_EQ(c->Call(), -3);  // nothing committed yet: the audit code is the answer
  // AuditDisconnectonError: the session ends after that reply.
  EXPECT_TRUE(c->ClosedWithin(5000));
  const auto lines = peer.Lines();
  std::vector<std::string> records;
  for (const auto& l : lines)
    if (l.rfind("WRITE|", 0) == 0 || l.rfind("CUSTOM|", 0) == 0) records.push_back(l.substr(0, 9));
  const std::vector<std::string> expected = {"WRITE|B||", "WRITE|C||", "WRITE|B||", "WRITE|R||",
                                             "CUSTOM|RE", "CUSTOM|RE", "WRITE|B||"};
  // The end of the session may add the roll-back of the transaction it
  // leaves open ("WRITE|R||") after these, depending on when the peer reads it.
  ASSERT_GE(records.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + long(expected.size())), expected);
  for (size_t i = expected.size(); i < records.size(); ++i) EXPECT_EQ(records[i], "WRITE|R||");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CUSTOM|REGION|"), lines.end());
}

// From audit level 2 each statement the client runs is one "X" record holding
// its text; a failed statement leaves none, a password never reaches the trail.
TEST(AdminAuditE2E, StatementsRunBySqlReachTheAuditPeer) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  const std::string t = "adm_sqlaudit_" + std::to_string(getpid());
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (code char(6))");
  tAuditPeer peer;
  tServerProcess s(BaseIni("AuditLog=1\nAuditLevel=2\nAuditServer=127.0.0.1\nAuditPort=" + std::to_string(peer.port) +
                           "\n"),
                   VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  auto c = Login(s.port, "POSTGRES/ADM");
  auto exec = [&](const std::string& sql) { return Exec(*c, sql); };
  const std::string insert = "INSERT INTO " + t + " (code) VALUES ('A1')";
  EXPECT_EQ(exec(insert), 0);
  EXPECT_NE(exec("INSERT INTO " + t + "_none (code) VALUES ('A2')"), 0);
  // The fixture user's own password, set again to what it is.
  EXPECT_EQ(exec("ALTER USER " + Db().user + " PASSWORD '" + Db().password + "'"), 0);
  const std::string update = "UPDATE " + t + " SET code = 'B1' WHERE code = 'A1'";
  EXPECT_EQ(exec(update), 0);
  c->Close();
  ASSERT_TRUE(peer.WaitLines(4));
  std::vector<std::string> writes;
  for (const auto& l : peer.Lines())
    if (l.rfind("WRITE|", 0) == 0) writes.push_back(l);
  ASSERT_EQ(writes.size(), 3u) << s.Output();
  EXPECT_EQ(writes[0].rfind("WRITE|X||", 0), 0u) << writes[0];
  EXPECT_NE(writes[0].find("|" + insert + "|"), std::string::npos) << writes[0];
  EXPECT_NE(writes[1].find("|ALTER USER " + Db().user + " PASSWORD "), std::string::npos) << writes[1];
  EXPECT_NE(writes[2].find("|" + update + "|"), std::string::npos) << writes[2];
  for (const auto& l : peer.Lines()) EXPECT_EQ(l.find(Db().password), std::string::npos) << l;
  EXPECT_EQ(Psql("SELECT trim(code) FROM " + t), "B1");
  Psql("DROP TABLE IF EXISTS " + t);
}

// A procedure call reaches the trail after its reply, as its call text,
// whether it ran or failed; a trail that refuses changes no reply. A
// statement the trail refuses is answered as done once committed, with the
// trail's code inside the client's transaction; the session ends either way.
TEST(AdminAuditE2E, ProcedureCallsAndRefusedStatementsAtTheAuditPeer) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  const std::string p = "adm_auproc_" + std::to_string(getpid()), t = "adm_autx_" + std::to_string(getpid());
  Psql("CREATE OR REPLACE FUNCTION " + p + "(a varchar, OUT s varchar) AS $$ BEGIN s := a || '!'; END $$ "
       "LANGUAGE plpgsql; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (code char(6))");
  tAuditPeer peer;
  tServerProcess s(AuditIni(peer, "AuditLevel=2\nAuditDisconnectonError=1\n"), VELMORIX_SERVER_BIN,
                   VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  auto c = Login(s.port, "POSTGRES/ADM");
  auto call = [&](const std::string& name, const char* arg) {
    auto& b = c->Begin(OP_SPEXEC);
    b.WriteString(name.c_str());
    b.WriteInt16(1);
    b.WriteByte('A');
    b.WriteString(arg);
    return c->Call();
  };
  EXPECT_EQ(call(p, "ab"), 1);
  EXPECT_LT(call(p + "_none", "x"), 0);
  peer.requestCode = -3;
  ASSERT_EQ(call(p, "cd"), 1);  // answered before the trail was asked
  msbyte type = 0;
  c->buf.ReadByte(type);
  EXPECT_EQ(ReadText(*c), "cd!");
  EXPECT_TRUE(c->ClosedWithin(5000));
  auto d = Login(s.port, "POSTGRES/ADM");
  EXPECT_EQ(Exec(*d, "INSERT INTO " + t + " (code) VALUES ('A1')"), 0);  // committed: done
  EXPECT_TRUE(d->ClosedWithin(5000));
  auto e = Login(s.port, "POSTGRES/ADM");
  e->Begin(OP_STRCMTCTL);
  ASSERT_EQ(e->Call(), 0);
  EXPECT_EQ(Exec(*e, "INSERT INTO " + t + " (code) VALUES ('A2')"), -3);
  EXPECT_TRUE(e->ClosedWithin(5000));
  EXPECT_EQ(Psql("SELECT string_agg(trim(code), ',') FROM " + t), "A1");
  std::vector<std::string> calls;
  for (const auto& l : peer.Lines())
    if (l.rfind("WRITE|X||0||-- CALL", 0) == 0) calls.push_back(l.substr(12, l.find('|', 12) - 12));
  EXPECT_EQ(calls, (std::vector<std::string>{"-- CALL " + p + " ('ab') RETURN ('ab!')",
                                             "-- CALL " + p + "_none ('x') FAILED.",
                                             "-- CALL " + p + " ('cd') RETURN ('cd!')"}));
  Psql("DROP TABLE IF EXISTS " + t + "; DROP FUNCTION IF EXISTS " + p + "(varchar)");
}

// Without AuditDisconnectonError a trail that refuses is only echoed: every
// reply stays 0 and the session goes on. Each record goes out on behalf of
// the session's user and computer.
TEST(AdminAuditE2E, RefusingTrailWithoutDisconnectChangesNoReply) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tAuditPeer peer;
  tServerProcess s(AuditIni(peer, "AuditLevel=3\n"), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  auto c = Login(s.port, "POSTGRES/ADM");
  peer.requestCode = -3;
  for (msint16 op : {OP_STRCMTCTL, OP_COMMIT, OP_ENDCMTCTL}) {
    c->Begin(op);
    EXPECT_EQ(c->Call(), 0) << op;
  }
  EXPECT_EQ(Exec(*c, "SELECT 1"), 0);
  EXPECT_FALSE(c->ClosedWithin(300));
  std::vector<std::string> sent;
  for (const auto& l : peer.Lines()) {
    if (l.rfind("USER|", 0) == 0) sent.push_back(l);
    if (l.rfind("WRITE|", 0) == 0) sent.push_back(l.substr(0, 9));
  }
  const std::string user = "USER|tester\\testhost";
  EXPECT_EQ(sent, (std::vector<std::string>{user, "WRITE|B||", user, "WRITE|C||", user, "WRITE|X||"}));
}

// At audit level 1 neither statements nor procedure calls reach the trail.
TEST(AdminAuditE2E, LevelOneAuditsNoStatementAndNoCall) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  const std::string p = "adm_aulvl_" + std::to_string(getpid());
  Psql("CREATE OR REPLACE FUNCTION " + p + "(a varchar, OUT s varchar) AS $$ BEGIN s := a; END $$ LANGUAGE plpgsql");
  tAuditPeer peer;
  tServerProcess s(AuditIni(peer, "AuditLevel=1\n"), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  auto c = Login(s.port, "POSTGRES/ADM");
  EXPECT_EQ(Exec(*c, "SELECT 1"), 0);
  auto& b = c->Begin(OP_SPEXEC);
  b.WriteString(p.c_str());
  b.WriteInt16(1);
  b.WriteByte('A');
  b.WriteString("x");
  EXPECT_EQ(c->Call(), 1);
  // A record of the call would have reached the trail before this reply.
  EXPECT_EQ(Exec(*c, "SELECT 2"), 0);
  const auto lines = peer.Lines();
  EXPECT_FALSE(lines.empty());  // the connect
  for (const auto& l : lines) EXPECT_NE(l.rfind("WRITE|", 0), 0u) << l;
  Psql("DROP FUNCTION IF EXISTS " + p + "(varchar)");
}

// With the administrator settings, the test words and the direct unlock act.
// Internal function 37 hands the connection text only where AllowCredentials
// is on, read through the whole cascade (environment, database, General),
// and only to an allowed host.
TEST(AdminCredentialsE2E, ConnectionTextOnlyWhereTheCascadeAllowsIt) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  const std::string connection = "DSN=" + Db().dsn + ";UID=" + Db().user + ";PWD=" + Db().password;
  struct Case {
    const char* where;
    std::string general, database, env;
    bool answered;
  } cases[] = {
      {"nowhere", "", "", "", false},
      {"environment", "", "", "AllowCredentials=1\n", true},
      {"database", "", "AllowCredentials=1\n", "", true},
      {"General", "AllowCredentials=1\n", "", "", true},
      {"environment says no", "AllowCredentials=1\n", "", "AllowCredentials=0\n", false},
      {"host not allowed", "", "", "AllowCredentials=1\nAllowHosts=10.9.9.9\n", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    tServerProcess s("[General]\nThreadMin=2\nODBC30=1\n" + k.general + "[POSTGRES]\nClientLibrary=libodbc.so.2\n" +
                         k.database + EnvSection("CRED", k.env),
                     VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(s.Start()) << s.Output();
    auto c = Login(s.port, "POSTGRES/CRED");
    EXPECT_EQ(Internal(*c, 37), k.answered ? connection : "");
  }
}

TEST(AdminGatedE2E, AllowedTestWordShutsTheServerDown) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tServerProcess s(BaseIni("AllowTestFunctions=1\nAllowRemoteUnlock=1\n"), VELMORIX_SERVER_BIN,
                   VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  auto c = Login(s.port, "POSTGRES/ADM");
  EXPECT_EQ(Internal(*c, 84, "ADM|NO_SUCH_TABLE|5|77"), "*");
  // One connection's record lock released by another: one record, or every
  // lock of an owner.
  const std::string t = "adm_unlk_" + std::to_string(getpid());
  RecordTable(t, false);
  auto holder = Login(s.port, "POSTGRES/ADM");
  const msint16 held = OpenTable(*holder, t), mine = OpenTable(*c, t);
  ASSERT_GT(held, 0);
  ASSERT_GT(mine, 0);
  ASSERT_EQ(LockFirstRecord(*holder, held), 0);
  EXPECT_NE(LockFirstRecord(*c, mine), 0);
  const std::string owner = Internal(*holder, 6), me = Internal(*c, 6);
  EXPECT_EQ(Internal(*c, 84, ("ADM|" + t + "|1").c_str()), "");
  EXPECT_EQ(Internal(*c, 84, ("ADM|" + t + "|1|" + owner).c_str()), "1");
  EXPECT_NE(s.Output().find("Direct RUnlock on Table " + t + " Env ADM RECNO 1 Thread (" + owner + ")"),
            std::string::npos) << s.Output();
  EXPECT_EQ(LockFirstRecord(*c, mine), 0);
  EXPECT_NE(LockFirstRecord(*holder, held), 0);
  EXPECT_EQ(Internal(*holder, 98, me.c_str()), "");
  EXPECT_EQ(LockFirstRecord(*holder, held), 0);
  holder->Close();
  Psql("DROP TABLE IF EXISTS " + t);
  EXPECT_EQ(Internal(*c, 86, "ZIXSHUTDOWN"), "");
  c->Close();  // the shutdown need not wait for this session
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = !s.Alive();
    if (!ended) usleep(50000);
  }
  EXPECT_TRUE(ended) << s.Output();
}

}  // namespace
