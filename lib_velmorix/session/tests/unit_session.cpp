// The request processor without a socket or a database: environment texts,
// table ids, dispatch answers, enciphered request texts, registry texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/hostinfo.h"
#include "lib_common/aescipher.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_common/configcache.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_velmorix/db/tests/nodbconnection.h"
#include "lib_velmorix/lock/lockproxy.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/session/checkup.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"
#include "lib_velmorix/session/dummydbserver.h"
#include "lib_velmorix/session/sessiontrace.h"
#include "lib_velmorix/session/sessionutil.h"

namespace {

using velmorix::tString;

TEST(SessionTexts, EnvironmentValidation) {
  struct Case {
    const char* env;
    int expect;
  } cases[] = {
      {"MSSQL/PROD", 1},         {"POSTGRES/", 1},          {"MSSQL", 0},
      {"FOO/PROD", 0},           {"MS\x01SQL/PROD", -1},    {"MSSQL/PR\x07OD", -1},
      {"MSSQL/PROD/\x07", 1},    {"CTREESQL/X", 1},         {"", 0},
      {"mssql7/PROD", 1},        {"TIBERO/X", 1},           {"SYBASE/X", 0},
  };
  for (auto& c : cases) EXPECT_EQ(ValidateEnvironmentText(c.env), c.expect) << c.env;
  EXPECT_EQ(ValidateEnvironmentText(nullptr), 0);
}

TEST(SessionTexts, EnvironmentSplit) {
  struct Case {
    const char* text;
    bool ok;
    const char *kind, *env, *conn;
    bool readOnly;
  } cases[] = {
      {"MSSQL7/PROD", true, "MSSQL", "PROD", "", false},
      {"mssql7/prod", true, "MSSQL", "PROD", "", false},
      {"tibero/x", true, "TIBERO", "X", "", false},
      {"mssql/prod", true, "MSSQL", "PROD", "", false},
      {"MSSQL/PROD/DSN=X;READONLY=1", true, "MSSQL", "PROD", "DSN=X;READONLY=1", true},
      {"MSSQL/PROD/READONLY=1", true, "MSSQL", "PROD", "READONLY=1", true},
      {"MSSQL/PROD/a/b;readonly=1", true, "MSSQL", "PROD", "a/b;readonly=1", true},
      {"MSSQL/", false, "", "", "", false},
      {"MSSQL", false, "", "", "", false},
      {"//MSSQL//PROD", true, "MSSQL", "PROD", "", false},
      {"foo/prod", true, "FOO", "PROD", "", false},  // an unknown kind is the connect's to refuse
      {nullptr, false, "", "", "", false},
  };
  tEnvironmentParts p;  // one for all: a failed split keeps nothing of the one before
  for (auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    ASSERT_EQ(SplitEnvironment(c.text, p), c.ok);
    if (!c.ok) {
      EXPECT_EQ(p.kind.Len() + p.environment.Len() + p.connstring.Len(), 0);
      EXPECT_FALSE(p.readOnly);
      continue;
    }
    EXPECT_STREQ(p.kind.Str(), c.kind);
    EXPECT_STREQ(p.environment.Str(), c.env);
    EXPECT_STREQ(p.connstring.Str(), c.conn);
    EXPECT_EQ(p.readOnly, c.readOnly);
  }
  EXPECT_STREQ(EnvironmentDisplayName("POSTGRES/ENV/DSN=x;PWD=secret").Str(), "POSTGRES/ENV");
}

TEST(SessionTexts, AllowedHostsAndClientUid) {
  struct Case {
    const char* address;
    const char* patterns;
    bool allowed;
  } cases[] = {
      {"10.0.3.7", "10.0.*,192.168.1.5", true},   {"192.168.1.5", "10.0.*,192.168.1.5", true},
      {"192.168.1.6", "10.0.*,192.168.1.5", false}, {"1.2.3.4", "", true},
      {"1.2.3.4", " 1.2.3.? ", true},             {"1.2.3.4", nullptr, true},
  };
  for (auto& c : cases) EXPECT_EQ(HostAllowed(c.address, c.patterns), c.allowed) << c.address;
  struct tm t = {};
  t.tm_year = 124, t.tm_mon = 1, t.tm_mday = 24, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
  EXPECT_STREQ(FormatClientUID(t, 42).Str(), "20240224090507000000000042");
  struct Recno {
    double d;
    msrecno n;
  } recnos[] = {{2.9, 2},
                {-2.9, -2},
                {std::nan(""), 0},
                {1e19, INT64_MAX},
                {-1e19, INT64_MIN},
                {HUGE_VAL, INT64_MAX},
                {-HUGE_VAL, INT64_MIN}};
  for (const Recno& r : recnos) EXPECT_EQ(RecnoFromDouble(r.d), r.n) << r.d;
}

TEST(SessionTexts, ChallengeTextIsPrintableAndFresh) {
  char a[1024], b[1024];
  ASSERT_TRUE(RandomChallenge(a, 1024));
  ASSERT_TRUE(RandomChallenge(b, 1024));
  for (char ch : a) EXPECT_TRUE(ch >= 32 && (unsigned char)ch <= 127);
  EXPECT_NE(memcmp(a, b, 1024), 0);
}

TEST(SessionCheckUp, OneKindPerEnvironment) {
  ClearCheckedUp();
  tString text;
  EXPECT_EQ(CheckedUp("PROD", "MSSQL", text), 0);
  EXPECT_TRUE(SetCheckedUp("PROD", "MSSQL", "report"));
  EXPECT_EQ(CheckedUp("PROD", "MSSQL", text), 1);
  EXPECT_EQ(CheckedUp("PROD", "ORACLE", text), 2);
  EXPECT_NE(std::string(text.Str()).find("MSSQL"), std::string::npos);
  // Names compare without regard to case; the first record stays.
  EXPECT_EQ(CheckedUp("Prod", "mssql", text), 1);
  EXPECT_FALSE(SetCheckedUp("prod", "ORACLE", "later")) << "recorded under another kind";
  EXPECT_TRUE(SetCheckedUp("prod", "mssql", "again"));
  text = "";
  EXPECT_EQ(CheckedUp("PROD", "ORACLE", text), 2);
  EXPECT_STREQ(text.Str(), "[ERROR] Unable to connect to ORACLE/PROD (This connection name already used to MSSQL database).");
  tString list;
  ListCheckedUp(list);
  EXPECT_STREQ(list.Str(), "report\n");
  ClearCheckedUp();
}

// ---- the request processor --------------------------------------------------------

class tTestServer : public tDBServer {
 public:
  tTestServer() : tDBServer(nullptr) {}
  // The session state the cases set up by hand.
  using tDBServer::bUserHasConnected;
  using tDBServer::connection_failed;
  using tDBServer::cryptMeth;
  using tDBServer::pDbConnection;
  using tDBServer::pDbProperties;
  using tDBServer::record_lock_dbserver;
  using tDBServer::LockClientConn;
  using tDBServer::sClientAPIBuild;
  using tDBServer::sDbDatabase;
  using tDBServer::sDbEnvironment;
  using tDBServer::iCurrentOP;
  void Terminate(msboolean b) override {
    ++terminations;
    tDBServer::Terminate(b);
  }
  // A request of one operation code followed by the given fields.
  msint16 Run(msint16 op, const std::string& fields = "") {
    tCommBuffer* b = CommBuffer();
    b->Reset();
    b->WriteInt16(op);
    if (!fields.empty()) b->WriteBuffer(fields.data(), msint(fields.size()));
    b->Rewind();
    msint16 code = 0;
    b->ReadInt16(code);
    iCurrentOP = op;
    ExecuteOP(op);
    b->Rewind();
    b->ReadInt16(code);
    return code;
  }
  using tDBServer::RequestShort;
  int terminations = 0;
};

TEST(RequestProcessor, TableIdsAndLookups) {
  tTestServer s;
  for (msint16 id : {0, -1, 1, 5, 32767}) EXPECT_EQ(s.GetTable(id), nullptr) << id;
  EXPECT_EQ(s.GetTableId(), 1);
  EXPECT_EQ(s.GetTableId(), 1) << "an empty slot is given again";
  // Fill the slots with a marker to see allocation; cleared before the end.
  tGenericFile* marker = reinterpret_cast<tGenericFile*>(&s);
  s.Put(0, marker);
  EXPECT_EQ(s.GetTableId(), 2);
  s.Put(1, marker);
  s.Put(0, nullptr);
  EXPECT_EQ(s.GetTableId(), 1) << "a freed id comes back first";
  s.Put(0, marker);
  while (s.Count() < 32767) s.Add(marker);
  EXPECT_EQ(s.GetTableId(), 0) << "no id is left past 32767";
  for (int i = 0; i < s.Count(); ++i) s.Put(i, nullptr);
}

TEST(RequestProcessor, UnknownCodesAnswerUnknownOperation) {
  tTestServer s;
  for (int op : {0, 12, 14, 18, 27, 39, 41, 50, 88, 141, 176, 239, 243, 253, 254, 300, -5})
    EXPECT_EQ(s.Run(msint16(op)), UNKNOW_OPERATION) << op;
  s.Run(OP_VERSION);
  tCommBuffer* b = s.CommBuffer();
  b->Rewind();
  tString text;
  b->ReadString(text);
  EXPECT_STREQ(text.Str(), "24.1.1.0");
}

TEST(RequestProcessor, HandlersWithoutConnectionOrCursor) {
  tTestServer s;
  std::string id7("\x07\x00", 2);
  EXPECT_EQ(s.Run(OP_CLOSE), COMM_PARAM_ERROR) << "the table id is missing";
  EXPECT_EQ(s.Run(OP_CLOSE, id7), INVALID_FILE);
  EXPECT_EQ(s.Run(OP_FIRST, id7), INVALID_FILE);
  EXPECT_EQ(s.Run(OP_SETDELETED, std::string("\x01", 1)), 0) << "no open table";
  EXPECT_EQ(s.Run(OP_STRCMTCTL), INVALID_OPERATION);
  EXPECT_EQ(s.Run(OP_GETERROR), COMMAND_FAILED);
}

std::string Text(const char* s) { return std::string(s, strlen(s) + 1); }

// Each request's preconditions answer as its handler did when it checked
// for itself: no connection -13, a read-only connection -19 with the
// request's own text on the error stack, fixed fields cut short -86, a
// table id that names no open table -10.
TEST(RequestProcessor, PreconditionsAreCheckedBeforeTheHandler) {
  enum eConn { kNone, kReadOnly, kWritable };
  const std::string id7("\x07\x00", 2), four("\x05\x00\x00\x00", 4);
  struct Case {
    msint16 op;
    eConn conn;
    std::string fields;
    msint16 code;
    const char* error;  // the text pushed, when one is
  } cases[] = {
      {OP_STRCMTCTL, kNone, "", INVALID_OPERATION, nullptr},
      {OP_COMMIT, kNone, "", INVALID_OPERATION, nullptr},
      {OP_SQLPREPARE, kNone, Text("SELECT 1"), INVALID_OPERATION, nullptr},
      {OP_DELETEFILE, kNone, Text("T1"), INVALID_OPERATION, nullptr},
      {OP_SETPARAM, kNone, Text("A") + Text("B"), INVALID_OPERATION, nullptr},
      {OP_STRCMTCTL, kReadOnly, "", COMMAND_FAILED, "Transaction Control not supported on READONLY Connection.\n"},
      {OP_DELETEINDEX, kReadOnly, Text("T1") + Text("I1"), COMMAND_FAILED,
       "Drop Index not supported on READONLY Connection.\n"},
      {OP_CLEAR, kReadOnly, id7, COMMAND_FAILED, "ZAP not supported on READONLY Connection.\n"},
      {OP_VIEWRENAME, kReadOnly, Text("V1") + Text("V2"), COMMAND_FAILED,
       "Rename View not supported on READONLY Connection.\n"},
      {OP_DBINSERT, kReadOnly, Text("T1") + Text("F") + std::string(4, '\0'), COMMAND_FAILED,
       "Insert not supported on READONLY Connection."},
      {OP_CLEAR, kWritable, id7, INVALID_FILE, nullptr},  // writable: the handler runs
      {OP_GO, kNone, id7, COMM_PARAM_ERROR, nullptr},     // the record number is missing
      {OP_UNLOCK, kNone, id7 + std::string(1, '\0'), COMM_PARAM_ERROR, nullptr},
      {OP_UNLOCK, kNone, id7 + std::string(1, '\0') + four, INVALID_FILE, nullptr},
      {OP_PING, kNone, "", COMM_PARAM_ERROR, nullptr},
      {OP_SETLOCATION, kNone, "\x05\x00", COMM_PARAM_ERROR, nullptr},
      {OP_SETLOCATION, kNone, four, 0, nullptr},
      {OP_SETDELETED, kNone, "", COMM_PARAM_ERROR, nullptr},
      {OP_GO, kNone, id7 + four, INVALID_FILE, nullptr},
      // Requests on an open table: fields first, then the table.
      {OP_SKIP, kNone, id7 + "\x01\x00", COMM_PARAM_ERROR, nullptr},
      {OP_SKIP, kNone, id7 + four, INVALID_FILE, nullptr},
      {OP_DELETE, kNone, id7, COMM_PARAM_ERROR, nullptr},
      {OP_DELETE, kNone, id7 + four, INVALID_FILE, nullptr},
      {OP_SETKEY, kNone, std::string("\x00\x00\x01\x00", 4), INVALID_FILE, nullptr},
      {OP_SKIPEX, kNone, id7 + "\x01\x00", COMM_PARAM_ERROR, nullptr},
      {OP_SKIPEX, kNone, id7 + four, INVALID_FILE, nullptr},
      {OP_SQLFREE, kNone, "\x07", COMM_PARAM_ERROR, nullptr},
      {OP_SQLFREE, kNone, id7, INVALID_FILE, nullptr},
      // Writes on an open table: connection, write access, fields, table.
      {OP_PACK, kNone, id7, INVALID_OPERATION, nullptr},
      {OP_PACK, kReadOnly, "", COMMAND_FAILED, "PACK not supported on READONLY Connection.\n"},
      {OP_PACK, kWritable, "\x07", COMM_PARAM_ERROR, nullptr},
      {OP_PACK, kWritable, id7, INVALID_FILE, nullptr},
      {OP_CLEAR, kWritable, "", COMM_PARAM_ERROR, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " conn " + std::to_string(int(c.conn)));
    tTestServer s;
    // What the dispatcher looks at is whether there is a connection and
    // whether it is read-only: one that never reaches a database will do.
    std::unique_ptr<tNoDbConnection> conn;
    if (c.conn != kNone) {
      conn = std::make_unique<tNoDbConnection>("POSTGRES", "ENV", "u", "p");
      conn->bReadOnlyConn = c.conn == kReadOnly;
    }
    s.pDbConnection = conn.get();
    EXPECT_EQ(s.Run(c.op, c.fields), c.code);
    if (c.error) {
      const std::string pushed = conn->LastErrorText().Str();
      EXPECT_EQ(pushed.rfind(std::string("ZIX Error -19 - ") + c.error + " ( From tDBServer::ROP_", 0), 0u) << pushed;
    }
    EXPECT_EQ(s.CommBuffer()->Remaining(), 0) << "the code is the whole reply";
    s.pDbConnection = nullptr;
  }
}

// The application's SQL, procedure and view requests cut short answer -86
// alone, before anything reaches the connection.
TEST(RequestProcessor, SqlAndViewRequestsCutShortAnswerMinus86) {
  const std::string one("\x01\x00", 2), four("\x04\x00\x00\x00", 4);
  struct Case {
    msint16 op;
    std::string fields;
  } cases[] = {
      {OP_QUERY2, Text("SELECT 1")},             // the parameter text is missing
      {OP_SQLTOARR, Text("SELECT 1")},
      {OP_SQLPREPARE, "SELECT 1"},               // the text has no end
      {OP_SQLEXEC2, Text("UPDATE T1 SET A = ?") + four},
      {OP_SPEXEC, Text("P1") + one + "A"},
      {OP_SPEXIST, "P1"},
      {OP_DBINSERT2, Text("T1") + Text("A") + four + "abcd"},  // the option is missing
      {OP_CANOPEN, Text("T1")},
      {OP_ISVIEW, "V1"},
      {OP_HASVIEW, "T1"},
      {OP_VIEWONE, Text("V1")},
      {OP_VIEWMULTI, Text("V1") + Text("T1")},
      {OP_VIEWSTRUCT, "V1"},
      {OP_VIEW2DB, Text("V1")},
      {OP_VIEWRENAME, Text("V1")},
      {OP_STRUCT, "T1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    tTestServer s;
    tNoDbConnection conn("POSTGRES", "ENV", "u", "p");
    s.pDbConnection = &conn;
    EXPECT_EQ(s.Run(c.op, c.fields), COMM_PARAM_ERROR);
    EXPECT_EQ(s.CommBuffer()->Remaining(), 0) << "the code is the whole reply";
    s.pDbConnection = nullptr;
  }
}

TEST(RequestProcessor, EncipheredTexts) {
  tTestServer s;
  s.sClientAPIBuild = "20240224-20240301";
  tCommBuffer* b = s.CommBuffer();
  auto request = [&](bool enciphered, tCrypto* with, const char* text) {
    b->Reset();
    if (!enciphered) {
      b->WriteByte(0);
      b->WriteString(text);
    } else {
      unsigned char out[256];
      int n = with->encrypt(reinterpret_cast<const unsigned char*>(text), int(strlen(text)) + 1, out);
      b->WriteByte(1);
      b->WriteInt(16);
      int ivLen = 0;
      unsigned char* iv = with->getIV(ivLen);
      b->WriteBuffer(reinterpret_cast<const char*>(iv), 16);
      b->WriteInt(n);
      b->WriteBuffer(reinterpret_cast<const char*>(out), n);
    }
    b->Rewind();
  };
  std::unique_ptr<tCrypto> client(tCrypto::make_crypto(eCL_OpenSSL, eKeyMessage));
  ASSERT_TRUE(client);
  tString got;
  request(true, client.get(), "SELECT 1");
  EXPECT_FALSE(s.ReceiveEncryptedString(got)) << "no cipher on the session";
  request(false, nullptr, "SELECT 2");
  EXPECT_TRUE(s.ReceiveEncryptedString(got));
  EXPECT_STREQ(got.Str(), "SELECT 2");
  s.cryptMeth = tCrypto::make_crypto(eCL_OpenSSL, eKeyMessage);
  request(true, client.get(), "SELECT 3");
  EXPECT_TRUE(s.ReceiveEncryptedString(got));
  EXPECT_STREQ(got.Str(), "SELECT 3");
  request(false, nullptr, "SELECT 4");
  EXPECT_FALSE(s.ReceiveEncryptedString(got)) << "plain text where enciphered is required";
  b->Rewind();
  msint16 code = 0;
  b->ReadInt16(code);
  EXPECT_EQ(code, COMMAND_FAILED);
  // Lengths that do not fit the request.
  b->Reset();
  b->WriteByte(1);
  b->WriteInt(16);
  b->WriteBuffer("0123456789abcdef", 16);
  b->WriteInt(5000);
  b->WriteBuffer("xx", 2);
  b->Rewind();
  EXPECT_FALSE(s.ReceiveEncryptedString(got));
}

// ---- registry ------------------------------------------------------------------------

std::vector<std::string> Fields(const tString& record) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = record.Str(); *p && *p != '\x01'; ++p) {
    if (*p == '\x02') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  return out;
}

TEST(ConnectionRegistry, SessionIdsText) {
  tDBProperties p;
  p.sIdDbIdPrefix("SPID");
  p.SetDBThreadId("11");
  p.SetDBThreadId("22");
  p.SetDBThreadId("22");
  tString t;
  p.DBThreadId(t);
  EXPECT_STREQ(t.Str(), "(SPID 11,22)");
  p.RemoveDBThreadId("11");
  p.DBThreadId(t);
  EXPECT_STREQ(t.Str(), "(SPID 22)");
  p.RemoveDBThreadId("22");
  p.DBThreadId(t);
  EXPECT_STREQ(t.Str(), "(SPID)");
  p.RemoveDBThreadId("99");
  p.DBThreadId(t);
  EXPECT_STREQ(t.Str(), "(SPID)");
}

// A driver names the further connections it lends a session through the
// session's services; a session without properties keeps none and lets
// its connections go.
TEST(ConnectionRegistry, DriverConnectionIdsThroughTheSessionServices) {
  tDbServerInstanceList reg(nullptr);
  tTestServer s;
  tSessionServices& services = s;
  services.NoteDbConnId("SPID", "57");
  services.ForgetDbConnId("57");
  EXPECT_TRUE(services.FreeTableStatements());
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  s.pDbProperties = p;
  services.NoteDbConnId("SPID", "57");
  services.NoteDbConnId("SPID", "59");
  tString t;
  p->DBThreadId(t);
  EXPECT_STREQ(t.Str(), "(SPID 57,59)");
  services.ForgetDbConnId("57");
  p->DBThreadId(t);
  EXPECT_STREQ(t.Str(), "(SPID 59)");
  EXPECT_TRUE(services.FreeTableStatements()) << "no temporary table, no open file";
  s.pDbProperties = nullptr;
  reg.DelDBPropNode(p);
}

TEST(ConnectionRegistry, UserListRecordIdleAndRunning) {
  tDbServerInstanceList reg(nullptr);
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  p->SetThreadID(77);
  p->SetUser("ana");
  p->SetIpOrigin("10.1.2.3");
  p->SetOPInfo(nullptr);
  tString info;
  reg.GetUserInfo(info);
  auto f = Fields(info);
  ASSERT_EQ(f.size(), 18u) << info.Str();
  EXPECT_EQ(f[0], "77");
  EXPECT_EQ(f[1], "ana");
  EXPECT_EQ(f[5], " ");
  EXPECT_EQ(f[9], "10.1.2.3") << "no port: the address alone";
  EXPECT_NE(f[10], "-");
  EXPECT_EQ(f[13], "-");
  EXPECT_EQ(f[15], "1");
  EXPECT_EQ(info.Str()[info.Len() - 1], '\x01');
  p->SetPortOrigin("4242");
  p->SetOPInfo("ROP_OPEN");
  info = "";
  reg.GetUserInfo(info);
  f = Fields(info);
  EXPECT_EQ(f[9], "10.1.2.3:4242");
  EXPECT_EQ(f[10], "-");
  EXPECT_EQ(f[13], "ROP_OPEN");
  EXPECT_EQ(f[2], "1");
  tString running;
  EXPECT_EQ(reg.RunningThreads(running, 0), 1);
  EXPECT_STREQ(running.Str(), "77");
  running = "";
  EXPECT_EQ(reg.RunningThreads(running, 5), 0);
  tString line;
  EXPECT_TRUE(reg.GetUserInfoStr(line, 77));
  EXPECT_NE(std::string(line.Str()).find("Thread ID [77]\tUser [ana]\t"), std::string::npos) << line.Str();
  EXPECT_FALSE(reg.GetUserInfoStr(line, 78));
  // Idle again, then a shorter name: nothing of the longer one is left.
  p->SetOPInfo(nullptr);
  info = "";
  reg.GetUserInfo(info);
  EXPECT_EQ(Fields(info)[13], "-");
  p->SetOPInfo("RZQ");
  info = "";
  reg.GetUserInfo(info);
  EXPECT_EQ(Fields(info)[13], "RZQ");
  reg.DelDBPropNode(p);
  EXPECT_EQ(reg.GetCount(), 0);
}

TEST(ConnectionRegistry, RunningRequestNamedByItsOperation) {
  tDbServerInstanceList reg(nullptr);
  tTestServer s;
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  s.pDbProperties = p;
  struct {
    msint16 op;
    const char* shown;
  } cases[] = {{OP_PING, "ROP_PING"}, {OP_GETIO, "ROP_GETIO"}, {-1, "ROP_UNKNOWN"}, {300, "ROP_UNKNOWN"}};
  msint io = 0;
  for (const auto& c : cases) {
    s.MarkRunning(c.op, tMSTimer::Now());
    tString info;
    reg.GetUserInfo(info);
    EXPECT_EQ(Fields(info)[13], c.shown) << c.op;
    EXPECT_EQ(p->IOCount(), ++io);
    p->SetOPInfo(nullptr);
  }
  s.pDbProperties = nullptr;
  reg.DelDBPropNode(p);
}

// The monitor reads a record while its session starts and ends requests: it
// sees an idle session or a running one with its name, never a mix.
TEST(ConnectionRegistry, RecordReadWhileRequestsComeAndGo) {
  tDbServerInstanceList reg(nullptr);
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  std::atomic<bool> stop{false};
  std::thread session([&] {
    for (int i = 0; i < 20000; ++i) {
      p->SetOPInfo(i % 2 ? "RLONGER_NAME" : "RZQ", double(i));
      p->SetOPInfo(nullptr, double(i));
    }
    stop = true;
  });
  int reads = 0;
  while (!stop || reads == 0) {
    tString info;
    reg.GetUserInfo(info);
    const auto f = Fields(info);
    ASSERT_EQ(f.size(), 18u);
    if (f[13] == "-")
      EXPECT_NE(f[10], "-") << "idle: the idle time shown";
    else
      EXPECT_TRUE(f[13] == "RZQ" || f[13] == "RLONGER_NAME") << f[13];
    tString op;
    p->GetRunningCmd(op);
    EXPECT_TRUE(op.Len() == 0 || std::strcmp(op.Str(), "RZQ") == 0 || std::strcmp(op.Str(), "RLONGER_NAME") == 0);
    ++reads;
  }
  session.join();
  EXPECT_EQ(p->IOCount(), 20000);
  reg.DelDBPropNode(p);
}

TEST(ConnectionRegistry, KillTerminatesTheSessionOnce) {
  tDbServerInstanceList reg(nullptr);
  tTestServer s;
  tDBProperties* p = reg.NewDBPropNode(s.CommBuffer());
  p->SetThreadID(5);
  p->SetDBServer(&s);
  s.pDbProperties = p;
  EXPECT_FALSE(reg.SetTerminate(6));
  EXPECT_TRUE(reg.SetTerminate(5));
  EXPECT_TRUE(reg.SetTerminate(5));
  EXPECT_EQ(s.terminations, 1);
  EXPECT_TRUE(p->Terminated());
  EXPECT_TRUE(s.Terminated());
  s.pDbProperties = nullptr;
  reg.DelDBPropNode(p);
}

// A kill from another thread meeting the session's own end (a host's
// shutdown does this to every session): the terminate runs whole before the
// end takes the session off its record.
TEST(ConnectionRegistry, AKillMeetingTheSessionsEndRunsWholeBeforeTheEnd) {
  struct tHeldServer : tTestServer {
    std::atomic<bool> entered{false}, go{false}, recordGone{false};
    void Terminate(msboolean b) override {
      entered = true;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!pDbProperties) {
        recordGone = true;  // the terminate would now read a null record
        return;
      }
      tTestServer::Terminate(b);
    }
  } s;
  tDbServerInstanceList* reg = GetDBServerThreads();
  tDBProperties* p = reg->NewDBPropNode(s.CommBuffer());
  p->SetThreadID(4242);
  p->SetDBServer(&s);
  s.pDbProperties = p;
  std::thread killer([&] { reg->SetTerminate(4242); });
  while (!s.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> ended{false};
  std::thread session([&] {
    s.Done();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(ended) << "the end did not wait for the running terminate";
  s.go = true;
  killer.join();
  session.join();
  EXPECT_FALSE(s.recordGone) << "the end took the session off its record under the terminate";
  EXPECT_EQ(s.terminations, 1);
  EXPECT_TRUE(s.Terminated());
  EXPECT_FALSE(reg->SetTerminate(4242)) << "the end removed the record";
}

// Server globals of the given mode (a SLAVE's master on a port where nothing
// listens) and a log of their own, in a scratch folder, for one case.
class tModeGlobals {
 public:
  explicit tModeGlobals(const char* mode) {
    EXPECT_NE(mkdtemp(dir_), nullptr);
    const std::string ini = std::string(dir_) + "/velmorix.ini";
    std::ofstream(ini) << "[General]\nMode=" << mode << "\nMasterServer=127.0.0.1\nMasterPort=1\n";
    SetLogFileName((std::string(dir_) + "/velmorix.log").c_str());
    globals_ = new tZIXGlobals(ini.c_str());
    InstallGlobals(globals_);
  }
  ~tModeGlobals() {
    delete globals_;
    InstallGlobals(nullptr);
    std::string rm = std::string("rm -rf '") + dir_ + "'";
    (void)!system(rm.c_str());
  }

 private:
  char dir_[20] = "/tmp/vmxslaveXXXXXX";
  tZIXGlobals* globals_ = nullptr;
};

// A session holding a lock-client link: on a slave whose link is there but
// not ready (here one that hands out its handle whatever its state) the
// session ends at its first lock-engine access, once; in a stand-alone
// server the link is a fault of its own, dropped, and the session goes on.
// Either way the session still gets an engine.
TEST(ConnectionRegistry, LockClientLinkOfASessionByServerMode) {
  struct Case {
    const char* mode;
    const char* line;  // after the thread id
    bool ends;
  } cases[] = {
      {"SLAVE", ") LOCK ENGINE NOT READY ***\n", true},
      {"STANDALONE", ") UNEXPECTED LOCKCLIENTCONN POINTER IN STANDALONE MODE : IGNORED ***\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    tModeGlobals globals(c.mode);
    tConsoleCapture out;
    tLockClientConnThread link("127.0.0.1", 1, 0);
    link.SetLockConnType(eConnTypeSync);
    tRecordLockClient shared(&link);
    tTestServer s;
    tDBProperties* p = GetDBServerThreads()->NewDBPropNode(s.CommBuffer());
    p->SetDBServer(&s);
    s.pDbProperties = p;
    s.LockClientConn = &link;
    s.record_lock_dbserver = &shared;
    tRecordLockEngine* engine = s.GetRecordLockEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->RLock(s.DBSrvThreadID(), 7, "ENV|T", 1, 0));
    s.GetRecordLockEngine();
    EXPECT_EQ(s.terminations, c.ends ? 1 : 0);
    EXPECT_EQ(s.Terminated(), c.ends);
    EXPECT_EQ(p->Terminated(), c.ends);
    const std::string line = "*** DBSERVER (Thread " + std::to_string(s.DBSrvThreadID()) + c.line;
    EXPECT_NE(out.text.find(line), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find(line), out.text.rfind(line)) << "said twice\n" << out.text;
    EXPECT_TRUE(s.Done());  // lets go of the record
  }
}

// A kill from another thread (an administrator's, for a session hanging
// there) that meets a slave session waiting for its master's link: the kill
// waits for that check instead of one of its own, and ends the session on the
// engine the check left, which stays the session's. Two ways the wait ends:
// the link's handle back but not ready, after the kill came in, or the wait
// given up.
TEST(ConnectionRegistry, AKillMeetingASlaveSessionsWaitForItsMasterWaitsForThatWait) {
  struct Case {
    const char* name;
    bool handleBack;
    const char* line;  // after the thread id
  } cases[] = {
      {"handle back, not ready", true, ") LOCK ENGINE NOT READY ***\n"},
      {"wait given up", false, ") LOCK ENGINE NOT AVAILABLE ***\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tModeGlobals globals("SLAVE");
    tConsoleCapture out;
    const std::thread::id sessionThread = std::this_thread::get_id();
    std::atomic<int> killerWaits{0};
    std::atomic<bool> killed{false}, givenUp{false}, sessionWaits{false};
    std::thread killer;
    tLockClientConnThread* linkOf = nullptr;
    tTestServer s;
    // Asked at each second of a wait (and once by a call that does not
    // wait), on the thread that asks.
    tLockClientHooks hooks;
    hooks.shuttingDown = [&] {
      if (std::this_thread::get_id() != sessionThread) {
        if (sessionWaits) ++killerWaits;
        return givenUp.load();
      }
      if (killer.joinable() || killed) return givenUp.load();
      if (c.handleBack) linkOf->SetLockConnType(eConnTypeSync);
      sessionWaits = true;
      killer = std::thread([&] {
        GetDBServerThreads()->SetTerminate(4343);
        killed = true;
      });
      for (int i = 0; i < 300 && !killed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sessionWaits = false;
      givenUp = !c.handleBack;
      return givenUp.load();
    };
    tLockClientConnThread link("127.0.0.1", 1, 0, hooks);
    linkOf = &link;
    tRecordLockClient shared(&link);
    tDBProperties* p = GetDBServerThreads()->NewDBPropNode(s.CommBuffer());
    p->SetThreadID(4343);
    p->SetDBServer(&s);
    s.pDbProperties = p;
    s.LockClientConn = &link;
    s.record_lock_dbserver = &shared;
    tRecordLockEngine* engine = s.GetRecordLockEngine();
    ASSERT_TRUE(killer.joinable());
    killer.join();
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine, &shared);
    EXPECT_EQ(s.record_lock_dbserver, engine) << "the engine was swapped again under the session";
    EXPECT_EQ(killerWaits, 0) << "the kill waited for the master on its own";
    EXPECT_FALSE(engine->RLock(s.DBSrvThreadID(), 7, "ENV|T", 1, 0));
    EXPECT_EQ(s.terminations, 1);
    EXPECT_TRUE(s.Terminated());
    EXPECT_TRUE(p->Terminated());
    EXPECT_EQ(s.LockClientConn, nullptr);
    const std::string line = "*** DBSERVER (Thread " + std::to_string(s.DBSrvThreadID()) + c.line;
    EXPECT_NE(out.text.find(line), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find(line), out.text.rfind(line)) << "said twice\n" << out.text;
    EXPECT_TRUE(s.Done());
  }
}

// A kill that meets a session still connecting (a slave's session waiting
// for its master, say), before or after the session counted its user: the
// end leaves the count of connected users as it found it.
TEST(ConnectionRegistry, AKillDuringTheConnectLeavesTheUserCountAsItWas) {
  for (const bool countedFirst : {false, true}) {
    SCOPED_TRACE(countedFirst ? "counted, then killed" : "killed, then counted");
    tTestServer s;
    tDbServerInstanceList* reg = GetDBServerThreads();
    tDBProperties* p = reg->NewDBPropNode(s.CommBuffer());
    p->SetThreadID(4444);
    p->SetDBServer(&s);
    s.pDbProperties = p;
    const int before = theZIXGlobals->ConnectedUsers();
    if (countedFirst) s.CountConnectedUser();
    std::thread killer([&] { EXPECT_TRUE(reg->SetTerminate(4444)); });
    killer.join();
    if (!countedFirst) s.CountConnectedUser();  // the connect goes on
    EXPECT_EQ(s.terminations, 1);
    EXPECT_TRUE(s.Done());
    EXPECT_EQ(theZIXGlobals->ConnectedUsers(), before);
  }
}

// The monitor reads a record's texts while its session takes copies of them
// for its own use (owner text, session label, allowed-hosts check) and drops
// them outside the record's lock, under which the readers copy the same
// texts: no text body is freed while the record still holds it.
TEST(ConnectionRegistry, RecordTextsReadWhileTheSessionCopiesThem) {
  tDbServerInstanceList reg(nullptr);
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  p->SetThreadID(78);
  p->SetIpOrigin("10.1.2.3");
  p->SetPortOrigin("4242");
  p->SetComment("night batch");
  p->sIdDbIdPrefix("ID");
  p->SetDBThreadId("17");
  std::atomic<bool> stop{false};
  std::thread session([&] {
    for (int i = 0; i < 100000; ++i) {
      tString ip, port, comment, ids;
      p->IpOrigin(ip);
      p->PortOrigin(port);
      p->GetComment(comment);
      p->DBThreadId(ids);
    }
    stop = true;
  });
  int reads = 0;
  while (!stop || reads == 0) {
    tString info, obs, sid;
    reg.GetUserInfo(info);
    reg.GetThreadObs(obs);
    p->DBThreadId(sid);  // as a kill's trace line does
    const auto f = Fields(info);
    ASSERT_EQ(f.size(), 18u);
    ASSERT_EQ(f[9], "10.1.2.3:4242");
    ASSERT_STREQ(obs.Str(), "78|night batch\n");
    ++reads;
  }
  session.join();
  tString ip, comment;
  p->IpOrigin(ip);
  p->GetComment(comment);
  EXPECT_STREQ(ip.Str(), "10.1.2.3");
  EXPECT_STREQ(comment.Str(), "night batch");
  reg.DelDBPropNode(p);
}

// A kill whose cancel the database refuses reads the session's connection
// data to end its database sessions, while the session goes on with its
// request and copies that data (a connection of its own takes it by value):
// the texts the two threads share stay whole.
TEST(ConnectionRegistry, AKillReadsTheConnectionDataWhileTheRequestCopiesIt) {
  struct tUncancellable : tNoDbConnection {
    tUncancellable() : tNoDbConnection("POSTGRES", "ENV", "u", "p") {}
    msboolean Connected() override { return true; }
  } conn;
  tStatement running(&conn);  // the base statement cancels nothing
  conn.SetRunningStmt(&running);
  tTestServer s;
  s.sDbDatabase = "NOSUCHKIND";  // no driver: the kill opens no connection
  s.sDbEnvironment = "ENV";
  s.pDbConnection = &conn;
  tDbServerInstanceList* reg = GetDBServerThreads();
  tDBProperties* p = reg->NewDBPropNode(s.CommBuffer());
  p->SetThreadID(4545);
  p->SetDBServer(&s);
  s.pDbProperties = p;
  p->SetOPInfo("ROP_SQLEXEC");
  std::atomic<bool> stop{false};
  std::atomic<int> kills{0};
  std::thread killer([&] {
    while (!stop || kills == 0) {
      EXPECT_TRUE(reg->SetTerminate(4545));
      ++kills;
    }
  });
  for (int i = 0; i < 100000 || kills == 0; ++i) {
    tString db(s.sDbDatabase), env(s.sDbEnvironment);
  }
  stop = true;
  killer.join();
  EXPECT_STREQ(s.sDbDatabase.Str(), "NOSUCHKIND");
  EXPECT_STREQ(s.sDbEnvironment.Str(), "ENV");
  EXPECT_EQ(s.terminations, 1);
  conn.SetRunningStmt(nullptr);
  s.pDbConnection = nullptr;
  EXPECT_TRUE(s.Done());
}

TEST(ConnectionRegistry, OwnerTextTrimsUserAndKeepsSeparator) {
  tDbServerInstanceList reg(nullptr);
  tTestServer s;
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  p->SetUser("bob   ");
  p->SetIpOrigin("1.2.3.4");
  p->SetPortOrigin("99");
  s.pDbProperties = p;
  tString owner;
  s.BuildOwnerInfo(owner);
  EXPECT_STREQ(owner.Str(), "bob| (1.2.3.4:99)");
  p->SetComment("batch");
  s.BuildOwnerInfo(owner);
  EXPECT_STREQ(owner.Str(), "bob|batch (1.2.3.4:99)");
  s.pDbProperties = nullptr;
  reg.DelDBPropNode(p);
}


// The trace of a session belongs to the monitor connection that switched it
// on: only that one reads it or switches it off. The switch starts the
// profile and the trace with the session's description; switching off hands
// back the call statistics and the time traced, and empties the buffer.
TEST(ConnectionRegistry, TraceIsReadAndStoppedOnlyByTheMonitorThatStartedIt) {
  tDbServerInstanceList reg(nullptr);
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  p->SetThreadID(81);
  p->SetUser("ana");
  const msuint owner = 500, other = 501;
  tString info;
  EXPECT_FALSE(reg.SetThreadTrace(82, owner, true, info)) << "no such session";
  EXPECT_EQ(reg.GetTraceServer(81, owner), nullptr) << "not traced yet";
  ASSERT_TRUE(reg.SetThreadTrace(81, owner, true, info));
  EXPECT_TRUE(p->IsTraced());
  EXPECT_TRUE(p->IsProfile());
  EXPECT_FALSE(reg.SetThreadTrace(81, other, true, info)) << "a second monitor took over the trace";
  EXPECT_EQ(reg.GetTraceServer(81, other), nullptr);
  EXPECT_EQ(reg.GetTraceServer(82, owner), nullptr);
  tTraceServer* trace = reg.GetTraceServer(81, owner);
  ASSERT_EQ(trace, p->GetTraceServer());
  std::vector<std::string> entries;
  double elapsed = 0;
  for (tString line; trace->GetTrace(elapsed, line); line = "") entries.push_back(line.Str());
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.front(), "(SetThreadTrace) -- Running at Thread ID [81]");
  EXPECT_EQ(entries[1], "(...) User [ana]");
  EXPECT_EQ(entries.back(), std::string("(...) ZQBuild [") + GetZIXBuild() + "]");

  EXPECT_FALSE(reg.SetThreadTrace(81, other, false, info)) << "another monitor stopped the trace";
  EXPECT_TRUE(p->IsTraced());
  EXPECT_EQ(info.Len(), 0);
  p->SetCall(OP_OPEN, 0.25);
  trace->SendTrace("OP_OPEN", 0.25, "SELECT 1");
  ASSERT_TRUE(reg.SetThreadTrace(81, owner, false, info));
  EXPECT_FALSE(p->IsTraced());
  EXPECT_FALSE(p->IsProfile());
  EXPECT_EQ(trace->GetCount(), 0) << "the buffer kept entries of the ended trace";
  EXPECT_EQ(reg.GetTraceServer(81, owner), nullptr);
  const std::string text = info.Str();
  EXPECT_EQ(text.rfind("[INFO] Operation Calls :\nOP_OPEN", 0), 0u) << text;
  EXPECT_NE(text.find("[INFO] Trace Total Timer ( 0."), std::string::npos) << "timed from the switch on\n" << text;
  EXPECT_FALSE(reg.SetThreadTrace(81, owner, false, info)) << "stopped twice";
  reg.DelDBPropNode(p);
}

// A shutdown ends every registered session, the first one included.
TEST(ConnectionRegistry, TerminateAllEndsEverySession) {
  tDbServerInstanceList reg(nullptr);
  tTestServer a, b;
  tDBProperties* pa = reg.NewDBPropNode(a.CommBuffer());
  tDBProperties* pb = reg.NewDBPropNode(b.CommBuffer());
  pa->SetThreadID(91);
  pb->SetThreadID(92);
  pa->SetDBServer(&a);
  pb->SetDBServer(&b);
  a.pDbProperties = pa;
  b.pDbProperties = pb;
  reg.TerminateAll();
  EXPECT_EQ(a.terminations, 1);
  EXPECT_EQ(b.terminations, 1);
  EXPECT_TRUE(pa->Terminated() && pb->Terminated());
  a.pDbProperties = b.pDbProperties = nullptr;
  reg.DelDBPropNode(pa);
  reg.DelDBPropNode(pb);
}

// A connection kind of the tests' own: it "connects" and notes the database
// sessions it is asked to end.
struct tKillProbe : tNoDbConnection {
  using tNoDbConnection::tNoDbConnection;
  msboolean Connect() override { return linked = true; }
  msboolean Connected() override { return linked; }
  msint KillInDatabase(tString& id) override {
    killed.push_back(id.Str());
    return 0;
  }
  bool linked = false;
  static inline std::vector<std::string> killed;
  static inline std::vector<std::string> made;  // kind and environment of each one made
};

tDBConnection* MakeKillProbe(const char* db, const char* env, const char* user, const char* psw) {
  tKillProbe::made.push_back(std::string(db) + "/" + env);
  return new tKillProbe(db, env, user, psw);
}

// A kill of a session running a request whose cancel the database refuses
// ends the session's database sessions on a connection of its own, of the
// session's kind and environment. A cancel that works, a session with no
// database session to name, an idle session and a server that is told not
// to drop database connections leave the database alone; the session is
// terminated once in every case.
TEST(ConnectionRegistry, AKillWhoseCancelIsRefusedEndsTheDatabaseSessions) {
  struct tSessionConn : tNoDbConnection {
    tSessionConn() : tNoDbConnection("KILLPROBE", "ENV", "u", "p") {}
    msboolean Connected() override { return true; }
    void DbConnIdList(tString& list) override { list = ids.c_str(); }
    std::string ids = "11|12";
  };
  char dir[] = "/tmp/vmxkillXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string ini = std::string(dir) + "/velmorix.ini";
  std::ofstream(ini) << "[General]\nDropDatabaseConnection=0\n";
  tConfigCache keep(ini.c_str());
  RegisterDBConnectionMaker("KILLPROBE", MakeKillProbe);
  struct Case {
    const char* what;
    bool cancels, running, dropConfigured;
    const char* ids;
    std::vector<std::string> killed;
  } cases[] = {
      {"cancel refused", false, true, true, "11|12", {"11", "12"}},
      {"cancel works", true, true, true, "11|12", {}},
      {"no database session", false, true, true, "", {}},
      {"idle session", false, false, true, "11|12", {}},
      {"DropDatabaseConnection=0", false, true, false, "11|12", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tKillProbe::killed.clear();
    tKillProbe::made.clear();
    tDbServerInstanceList reg(c.dropConfigured ? nullptr : &keep);
    tSessionConn conn;
    conn.ids = c.ids;
    tStatement running(&conn);  // the base statement cancels nothing
    if (!c.cancels) conn.SetRunningStmt(&running);
    tTestServer s;
    s.sDbDatabase = "KILLPROBE";
    s.sDbEnvironment = "ENV";
    s.pDbConnection = &conn;
    tDBProperties* p = reg.NewDBPropNode(s.CommBuffer());
    p->SetThreadID(4646);
    p->SetDBServer(&s);
    s.pDbProperties = p;
    if (c.running) p->SetOPInfo("ROP_SQLEXEC");
    EXPECT_TRUE(reg.SetTerminate(4646));
    EXPECT_EQ(tKillProbe::killed, c.killed);
    EXPECT_EQ(tKillProbe::made, c.killed.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"KILLPROBE/ENV"});
    EXPECT_EQ(s.terminations, 1);
    conn.SetRunningStmt(nullptr);
    s.pDbConnection = nullptr;
    s.pDbProperties = nullptr;
    reg.DelDBPropNode(p);
  }
  RegisterDBConnectionMaker("KILLPROBE", nullptr);
  std::string rm = std::string("rm -rf '") + dir + "'";
  (void)!system(rm.c_str());
}

// A record that never ran a request idles from its making.
TEST(ConnectionRegistry, ARecordWithNoRequestIdlesFromItsMaking) {
  tDbServerInstanceList reg(nullptr);
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  tString line;
  p->GetUserInfoStr(line);
  const std::string text(line.Str());
  const auto at = text.find("IDLE [");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_LT(std::stol(text.substr(at + 6)), 60) << text;
  reg.DelDBPropNode(p);
}

// The one-line and the XML description of a session carry each of its
// fields in their places.
TEST(ConnectionRegistry, DescriptionsOfASessionCarryEveryField) {
  tDbServerInstanceList reg(nullptr);
  tDBProperties* p = reg.NewDBPropNode(nullptr);
  p->SetThreadID(90);
  p->SetUser("ana & bob");
  p->SetComment("night");
  p->setInProc("SP1");
  p->SetDBEnvName("POSTGRES/VMX");
  p->sIdDbIdPrefix("PID");
  p->SetDBThreadId("7");
  p->SetIpOrigin("10.1.2.3");
  p->SetPortOrigin("4242");
  p->SetProfile(true);
  p->SetStartInfo();
  for (int i = 0; i < 3; ++i) p->OpenTable();
  p->CloseTable();
  p->SetCall(OP_OPEN, 0.25);
  p->SetOPInfo("ROP_OPEN");
  tString start;
  p->StartInfo(start);
  ASSERT_EQ(start.Len(), 19);
  tString line;
  p->GetUserInfoStr(line);
  EXPECT_EQ(std::string(line.Str()),
            "Thread ID [90]\tUser [ana & bob]\tIO [1]\tTables [2]\tMaxTables [3]\tComment [night]\tSP [SP1]\t"
            "Traced [No]\tSQLReplay [No]\tInTran [No]\tDBEnv [POSTGRES/VMX]\tDBThread [(PID 7)]\tStarted [" +
                std::string(start.Str()) +
                "]\tIP [10.1.2.3:4242]\tIDLE [ ]\tInTransact [ ]\tMemory [0]\tRunning [ROP_OPEN for 0 s.]\t"
                "RCV [0]\tSND [0]\t");
  tString xml;
  p->GetUserInfoXml(xml);
  EXPECT_EQ(std::string(xml.Str()),
            "<threadinfo v=\"1.120705\">\n<id>90</id>\n<username>ana &amp; bob</username>\n<iocount>1</iocount>\n"
            "<currentopentables>2</currentopentables>\n<maxopentables>3</maxopentables>\n"
            "<comment>night</comment>\n<currentop>ROP_OPEN</currentop>\n<inprocedure>SP1</inprocedure>\n"
            "<intrace>0</intrace>\n<intransaction>0</intransaction>\n"
            "<currenttransactiontime>0.0</currenttransactiontime>\n<maxtransactiontime>0.0</maxtransactiontime>\n"
            "<inprofile>1</inprofile>\n<dbenv>POSTGRES/VMX</dbenv>\n<dbthreadid>(PID 7)</dbthreadid>\n<start>" +
                std::string(start.Str()) +
                "</start>\n<sourceip>10.1.2.3:4242</sourceip>\n<commbytesreceived>0</commbytesreceived>\n"
                "<commbytessend>0</commbytessend>\n<profiler>\n"
                "<op>OP_OPEN</op><count>1</count><timer>0.250</timer>\n</profiler>\n</threadinfo>\n");
  p->setInProc(nullptr);
  EXPECT_FALSE(p->IsInProc());
  reg.DelDBPropNode(p);
}

// The summary counts the sessions in a procedure, a trace, a capture and a
// transaction, their open tables and memory; only running sessions are
// listed as running.
TEST(ConnectionRegistry, SummaryCountsTheSessionsByState) {
  tDbServerInstanceList reg(nullptr);
  tDBProperties* a = reg.NewDBPropNode(nullptr);
  tDBProperties* b = reg.NewDBPropNode(nullptr);
  tDBProperties* idle = reg.NewDBPropNode(nullptr);
  a->SetThreadID(31);
  b->SetThreadID(32);
  idle->SetThreadID(33);
  a->setInProc("SP1");
  a->SetTrace(true);
  a->SetTransact(true);
  a->OpenTable();
  a->OpenTable();
  b->OpenTable();
  a->SetThreadMem(1048576);
  b->SetThreadMem(1048576);
  b->SetSqlReplay(true);
  EXPECT_TRUE(b->IsProfile()) << "a capture counts the calls";
  a->SetOPInfo("ROP_SEEK");
  b->SetOPInfo("ROP_SKIP");
  idle->SetOPInfo("ROP_OPEN");
  idle->SetOPInfo(nullptr);
  tString running;
  EXPECT_EQ(reg.RunningThreads(running, 0), 2);
  EXPECT_STREQ(running.Str(), "31,32");
  tString info;
  reg.GetCallInfoStr(info, false, false);
  const std::string text = info.Str();
  for (const char* want : {"Total Connections ............: 3\n", "Active connections ...........: 3\n",
                           "Total Threads Memory .........: 2.00 MB.\n", "Connection Status ............: ENABLED\n",
                           "Current open tables ..........: 3\n", "Connections in Procedure .....: 1\n",
                           "Connections in Trace .........: 1\n", "Connections in SQLReplay .....: 1\n",
                           "Connections in Transaction ...: 1\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  a->SetTrace(false);
  reg.DelDBPropNode(a);
  reg.DelDBPropNode(b);
  reg.DelDBPropNode(idle);
}

}  // namespace

// ---- end of a session against the real lock server ----------------------------------

namespace {

class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    s.record_lock_dbserver = &engine;
    s.sDbEnvironment = "ENV";
    s.bUserHasConnected = false;
  }
  // Whether another owner is kept from the record and from the virtual lock
  // that the session took.
  bool RecordHeld() {
    bool held = !engine.RLock(other, 7, "ENV|T", 5, 0);
    if (!held) engine.RUnLock(other, 7, "ENV|T", 5, 0);
    return held;
  }
  bool VirtualHeld() {
    tString info("other");
    bool held = !engine.VirtualLock(other, "V1", 0, "ENV", info);
    if (!held) engine.VirtualUnLock(other, "V1", 0, "ENV");
    return held;
  }
  bool HeldBySession() { return RecordHeld() && VirtualHeld(); }
  // Each of the two released, not one of them.
  bool NoneHeld() { return !RecordHeld() && !VirtualHeld(); }
  void TakeLocks() {
    ASSERT_TRUE(engine.RLock(s.DBSrvThreadID(), 7, "ENV|T", 5, 0));
    tString info("session");
    ASSERT_TRUE(engine.VirtualLock(s.DBSrvThreadID(), "V1", 0, "ENV", info));
  }
  tRecordLockServer engine;
  tTestServer s;
  const mshandleT other = 999999;
};

}  // namespace

// A kill releases from the killer's thread while the session may still run
// the request it had received; what that request locks after the release
// goes at the session's end, not held for good by a session that is gone.
TEST_F(SessionEnd, TerminateReleasesLocksOnceAndDoneWhatCameAfter) {
  TakeLocks();
  ASSERT_TRUE(HeldBySession());
  s.Terminate(true);
  EXPECT_TRUE(s.Terminated());
  EXPECT_TRUE(NoneHeld());
  TakeLocks();  // taken again after the terminate
  s.Terminate(true);
  EXPECT_TRUE(HeldBySession()) << "a second terminate releases nothing";
  EXPECT_TRUE(s.Done());
  EXPECT_TRUE(NoneHeld()) << "the ended session still holds what it took after the kill";
}

// The held-lock count the user list shows follows every grant and release,
// also a table unlock that lets go of more records than 16 bits count.
TEST(ConnectionRegistry, HeldLockCountFollowsLargeReleases) {
  tTestServer s;
  tDbServerInstanceList* reg = GetDBServerThreads();
  tDBProperties* p = reg->NewDBPropNode(s.CommBuffer());
  s.pDbProperties = p;
  const struct {
    int added, removed, left;
  } steps[] = {{3, 0, 3}, {0, 2, 1}, {70000, 0, 70001}, {0, 70000, 1}, {65536, 65537, 0}};
  for (const auto& st : steps) {
    s.CountRecordLocks(st.added, st.removed);
    EXPECT_EQ(p->LockCount(), st.left) << "+" << st.added << " -" << st.removed;
  }
  s.pDbProperties = nullptr;
  reg->DelDBPropNode(p);
}

TEST_F(SessionEnd, DoneReleasesLocksUnlessTheConnectFailed) {
  TakeLocks();
  s.connection_failed = true;
  EXPECT_TRUE(s.Done());
  EXPECT_TRUE(HeldBySession()) << "a refused session holds nothing of its own";
  s.connection_failed = false;
  s.record_lock_dbserver = &engine;  // Done lets go of the engine
  EXPECT_TRUE(s.Done());
  EXPECT_TRUE(NoneHeld());
}

TEST(ConnectionRegistry, InformationAnswersOfTheProcessor) {
  tTestServer s;
  tDbServerInstanceList* reg = GetDBServerThreads();
  tDBProperties* a = reg->NewDBPropNode(nullptr);
  tDBProperties* b = reg->NewDBPropNode(nullptr);
  a->SetThreadID(4101);
  b->SetThreadID(4102);
  b->SetComment("night batch");
  tString list, obs, xml;
  EXPECT_EQ(s.GetZixThreadList(list), 2);
  EXPECT_NE(std::string(list.Str()).find("4101,4102"), std::string::npos) << list.Str();
  s.GetZixThreadInfo(obs);
  EXPECT_NE(std::string(obs.Str()).find("4102|night batch\n"), std::string::npos) << obs.Str();
  EXPECT_EQ(s.GetOneThreadXMLInfo("4102", xml), 1);
  EXPECT_NE(std::string(xml.Str()).find("<id>4102</id>\n"), std::string::npos) << xml.Str();
  EXPECT_NE(std::string(xml.Str()).find("<comment>night batch</comment>\n"), std::string::npos);
  EXPECT_EQ(s.GetOneThreadXMLInfo("77", xml), 0);
  reg->DelDBPropNode(a);
  reg->DelDBPropNode(b);
}

// ---- trace buffers, call statistics, SQL-replay blocks ------------------------

namespace {

TEST(SessionTrace, TextIsSplitIntoEntriesAtLineFeeds) {
  struct Case {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"one\ntwo\nthree", {"(OP_OPEN [r]) one", "(...) two", "(...) three"}},
      {"one\n", {"(OP_OPEN [r]) one"}},
      {"one\n\nthree", {"(OP_OPEN [r]) one", "(...) ", "(...) three"}},
      {"", {"(OP_OPEN [r]) "}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    tTraceServer t;
    t.SendTrace("OP_OPEN [r]", 1.5, c.text);
    ASSERT_EQ(t.GetCount(), int(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      double elapsed = -1;
      tString line;
      ASSERT_TRUE(t.GetTrace(elapsed, line));
      EXPECT_EQ(std::string(line.Str()), c.entries[i]);
      EXPECT_EQ(elapsed, i == 0 ? 1.5 : 0.0);
    }
    double e;
    tString none;
    EXPECT_FALSE(t.GetTrace(e, none));
  }
}

// What a traced session sends reaches its monitor's buffer and its SQL
// capture, named by the running operation and with its passwords masked in
// both.
TEST(SessionTrace, TracedTextReachesTheMonitorAndTheCaptureMasked) {
  tDbServerInstanceList reg(nullptr);
  tTestServer s;
  tDBProperties* p = reg.NewDBPropNode(s.CommBuffer());
  s.pDbProperties = p;
  p->SetTrace(true);
  p->SetSqlReplay(true);
  p->sIdDbIdPrefix("PID");
  p->SetDBThreadId("7");
  s.iCurrentOP = OP_SQLEXEC;
  s.SendTrace("r", 0.5, "ALTER USER u PASSWORD=secret;", true);
  double elapsed = 0;
  tString line;
  ASSERT_TRUE(p->GetTraceServer()->GetTrace(elapsed, line));
  EXPECT_STREQ(line.Str(), "(OP_SQLEXEC [r]) ALTER USER u PASSWORD=****;");
  EXPECT_EQ(elapsed, 0.5);
  tString text, routine, call, sid;
  ASSERT_TRUE(p->GetSqlReplayServer()->GetSQLReplay(elapsed, text, routine, call, sid));
  EXPECT_STREQ(text.Str(), "ALTER USER u PASSWORD=****;");
  EXPECT_STREQ(routine.Str(), "OP_SQLEXEC [r]");
  EXPECT_STREQ(sid.Str(), "(PID 7)");
  p->SetTrace(false);
  p->SetSqlReplay(false);
  s.SendTrace("r", 0.5, "SELECT 1", true);
  EXPECT_EQ(p->GetTraceServer()->GetCount(), 0) << "traced after the switch off";
  EXPECT_EQ(p->GetSqlReplayServer()->GetCount(), 0);
  s.pDbProperties = nullptr;
  reg.DelDBPropNode(p);
}

TEST(SessionTrace, BufferIsBounded) {
  tTraceServer t;
  for (int i = 0; i < tTraceServer::kMaxEntries + 5; ++i) t.SendSQLReplay("r", 0, std::to_string(i).c_str(), "");
  EXPECT_EQ(t.GetCount(), tTraceServer::kMaxEntries);
  EXPECT_EQ(t.Dropped(), 5);
  double e;
  tString q, r, call, sid;
  ASSERT_TRUE(t.GetSQLReplay(e, q, r, call, sid));
  EXPECT_STREQ(q.Str(), "5") << "the oldest entries went first";
}

TEST(SessionTrace, CallStatisticsReports) {
  tDBCallInfo info;
  tString text;
  info.GetCallInfo(text, false);
  EXPECT_STREQ(text.Str(), "") << "no calls, not even a total";
  info.AddCallCount(OP_OPEN, 0.25);
  info.AddCallCount(300, 1);
  info.AddCallCount(-1, 1);
  tString xml;
  info.GetCallInfoXml(xml);
  EXPECT_STREQ(xml.Str(), "<op>OP_OPEN</op><count>1</count><timer>0.250</timer>\n");
  info.GetCallInfo(text, true);
  EXPECT_STREQ(text.Str(),
               "OP_OPEN.......................: 1                 ( 0.250 s.)\n"
               "TOTAL I/O COUNT...............: 1\n");
  tString after;
  info.GetCallInfo(after, false);
  EXPECT_STREQ(after.Str(), "") << "the report reset the counters";
  info.AddCallCount(OP_OPEN, 0.5);
  info.AddCallCount(255, 0);
  info.AddCallCount(0, 0);
  for (msint16 op : {msint16(0), msint16(255), msint16(OP_OPEN)}) EXPECT_EQ(info.Calls(op), 1) << op;
  for (msint16 op : {msint16(-1), msint16(256), msint16(300)}) EXPECT_EQ(info.Calls(op), 0) << op;
  tString again;
  info.GetCallInfo(again, false);
  EXPECT_NE(std::string(again.Str()).find("( 0.500 s.)"), std::string::npos) << again.Str();
  EXPECT_NE(std::string(again.Str()).find("TOTAL I/O COUNT...............: 3\n"), std::string::npos) << again.Str();
}

TEST(SessionTrace, ReplayBlocksEndWithAFormFeedWhileRecordsWait) {
  tDummyDBServer srv(nullptr);
  tTraceServer* replay = srv.GetDBProperties()->GetSqlReplayServer();
  const std::string big(5000, 'x');
  for (int i = 0; i < 4; ++i) replay->SendSQLReplay("OP_SQLEXEC [r]", 0.5, big.c_str(), "77");
  auto ask = [&](const char* text) {
    tCommBuffer* b = srv.CommBuffer();
    b->Reset();
    b->WriteInt16(OP_SQLREPLAY);
    b->WriteByte('n');
    b->WriteInt16(msint16(strlen(text)));
    b->WriteBuffer(text, msint(strlen(text)));
    EXPECT_TRUE(srv.ServeRequest());
    tString answer;
    b->ReadString(answer);
    return std::string(answer.Str());
  };
  const std::string first = ask("GETBLOCK");
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t ff; (ff = first.find('\f', from)) != std::string::npos; from = ff + 1)
    parts.push_back(first.substr(from, ff - from));
  parts.push_back(first.substr(from));
  ASSERT_EQ(parts.size(), 4u) << "three records and the empty part after the closing form feed";
  EXPECT_EQ(parts[3], "");
  EXPECT_EQ(parts[0].substr(parts[0].find("|77|")), "|77|" + parts[0].substr(parts[0].find("|77|") + 4, 21) +
                                                        "|0.500|OP_SQLEXEC [r]|" + big);
  EXPECT_EQ(ask("COUNT"), "1");
  const std::string second = ask("GETBLOCK");
  EXPECT_EQ(second.find('\f'), std::string::npos) << "the last record closes the capture";
  EXPECT_EQ(ask("GETBLOCK"), "");
  // A block of exactly the limit is not beyond it: the next record joins.
  replay->SendSQLReplay("R", 0, "q", "77");
  const size_t head = ask("GETBLOCK").size() - 1;
  const std::string fill(12288 - head, 'y');
  replay->SendSQLReplay("R", 0, fill.c_str(), "77");
  replay->SendSQLReplay("R", 0, "tail", "77");
  const std::string joined = ask("GETBLOCK");
  EXPECT_EQ(joined.size(), 12288 + 1 + head + 4);
  EXPECT_EQ(joined.substr(joined.size() - 5), "|tail");
  EXPECT_EQ(ask("COUNT"), "0");
  srv.Done();
}

}  // namespace
