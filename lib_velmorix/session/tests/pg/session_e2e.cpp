// End to end: the server program serves application sessions against the
// real PostgreSQL fixture; the tests speak the protocol through the test
// client and check the database with psql, outside the code under test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

// Get hands out the fixture for the name "pg" by reference. Its ok flag has to be checked before
// dsn, user or password are used. When ok is false, why holds the reason that the tests print as
// they skip.
const DbFixture& Db() { return DbFixture::Get("pg"); }

// The section is plain ini text, and the name after the slash is what a login puts after
// "POSTGRES/". extra is appended as it stands and the next section follows directly, so it must
// consist of whole lines, each with its own newline: "ReleaseInactiveConn=6\n" works, while the
// same text without the newline would run into the following "[" header.
std::string EnvSection(const char* name, const std::string& extra = "") {
  const DbFixture& db = Db();
  return std::string("[POSTGRES/") + name + "]\nConnectionMode=2\nConnectionString=DSN=" + db.dsn +
         ";UID=" + db.user + ";PWD=" + db.password + "\n" + extra;
}

// Statements run here on a connection that is not the session's, so they see just what the server
// has committed. The status is dropped: callers judge by the returned text alone, and a failed
// setup statement shows up later as an unexpected value in a test.
std::string Psql(const std::string& sql) {
  int status = 0;
  return Db().Query(sql, &status);
}

// One server for the whole suite; each test uses tables of its own.
class SessionE2E : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A fatal assertion here would not name the test
  // it hurts, so the outcome of Start is kept in started and SetUp asserts it for each test.
  // Without a database no server is created and server stays null.
  static void SetUpTestSuite() {
    if (!Db().ok) return;
    // The environments share one database and differ in their extra line. VMXCHK and VMXERR have
    // the same settings as VMX and exist for their names: one test each relies on being the first
    // to connect there, so no other test may log in to them.
    server = new tServerProcess(
        "[General]\nThreadMin=6\nODBC30=1\n[POSTGRES]\nClientLibrary=libodbc.so.2\n" + EnvSection("VMX") + EnvSection("VMXREL", "ReleaseInactiveConn=6\n") +
            EnvSection("VMXOFF", "Disable=1\n") + EnvSection("VMXRO", "ReadOnly=1\n") + EnvSection("VMXCHK") +
            EnvSection("VMXERR"),
        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    // Deleting null is harmless, which covers the run where no database was found and nothing was
    // created.
    delete server;
    server = nullptr;
  }
  // The order matters: without a database started is false as well, and checking it first would
  // report a failure where a skip is meant.
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(started) << server->Output();
  }

  // Logs in and hands back a client ready for requests. The checks are EXPECTs because gtest's
  // fatal assertions need a function returning void, so a refused login still returns a client and
  // the test goes on to fail at its first request. big selects the byte order the client speaks,
  // and the server has to answer in the same one.
  static std::unique_ptr<tProtoClient> Session(const char* env = "POSTGRES/VMX", bool big = false) {
    auto c = std::make_unique<tProtoClient>(big);
    EXPECT_TRUE(c->Open(server->port));
    tProtoClient::tLogin l;
    l.environment = env;
    std::string text;
    EXPECT_EQ(c->Login(l, &text), 0) << text << server->Output();
    return c;
  }

  // A table with the control columns, rows ("code", "name", amount).
  static std::string MakeTable(const char* tag, int rows) {
    // The tag keeps the tables of different tests apart and the process id those of parallel runs.
    // Since a process id can come round again, a table left by an earlier run is dropped first.
    // The name is unquoted lower case; the server's texts give it in upper case.
    std::string t = std::string("sx_") + tag + "_" + std::to_string(getpid());
    std::string sql = "SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
                      " (code char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', amount float8 "
                      "NOT NULL DEFAULT 0, d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL "
                      "DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, CONSTRAINT " +
                      t + "_pk PRIMARY KEY (r_e_c_n_o_)); CREATE INDEX " + t + "_1 ON " + t +
                      " (code, r_e_c_n_o_);";
    // Row i carries its number in each column, so a test can tell from any field which record it
    // got: row 3 is code C00003, name "name 3", amount 3.5, record number 3. Five digits after the
    // C fill char(6) exactly.
    for (int i = 1; i <= rows; ++i) {
      // A whole INSERT has to fit in 159 characters. snprintf would cut a longer one without a
      // word, so a longer tag or further columns need a larger buffer.
      char row[160];
      snprintf(row, sizeof row, "INSERT INTO %s (code,name,amount,r_e_c_n_o_) VALUES ('C%05d','name %d',%d.5,%d);",
                t.c_str(), i, i, i, i);
      sql += row;
    }
    Psql(sql + "SELECT 1");
    return t;
  }

  // MakeTable with one record already marked deleted.
  static std::string MakeTableWithDeleted(const char* tag, int rows, int deleted) {
    // Deletion is a mark in d_e_l_e_t_, and the row stays in the table. With 3 rows and record 2
    // marked, a cursor that filters deleted records sees 1 and 3, and one that does not sees all
    // three.
    std::string t = MakeTable(tag, rows);
    Psql("UPDATE " + t + " SET d_e_l_e_t_ = '*' WHERE r_e_c_n_o_ = " + std::to_string(deleted));
    return t;
  }

  // Shared by the whole suite. A test that stops this process or changes its settings would break
  // those that run after it, which is why tests of shutdown and of general settings start servers
  // of their own.
  static tServerProcess* server;
  static bool started;
};

tServerProcess* SessionE2E::server = nullptr;
bool SessionE2E::started = false;

// What an open reply tells about the table's record image.
struct tOpened {
  // The code starts at 1 so that a structure never filled from a reply does not pass for a
  // successful open.
  msint16 code = 1, id = 0;
  msint reclen = 0;
  struct tCol {
    std::string name;
    char type;
    int len, dec;
  };
  std::vector<tCol> cols;
  // The record image has no separators, so a field's place is the sum of the widths before it: the
  // declared length for C, one byte for L, nothing for M and eight bytes for the rest. With CODE C
  // 6, NAME C 12 and then AMOUNT, the answers are 0, 6 and 18. The name must be in upper case. An
  // unknown column gives -1, which must not be cast to an index.
  int Offset(const std::string& col) const {
    int at = 0;
    for (auto& c : cols) {
      if (c.name == col) return at;
      at += (c.type == 'C') ? c.len : (c.type == 'L' ? 1 : (c.type == 'M' ? 0 : 8));
    }
    return -1;
  }
};

// The id, record length and fields of an open reply.
void ReadDescription(tProtoClient& c, tOpened& o) {
  // Reads in the order of the reply, after Call has taken the code: id, record length, column
  // count, then name, type, length and decimals per column. A field skipped or read at another
  // width would shift all that follow. Columns are appended, so the structure passed in has to be
  // fresh.
  c.buf.ReadInt16(o.id);
  c.buf.ReadInt(o.reclen);
  msint16 n = 0;
  c.buf.ReadInt16(n);
  for (int i = 0; i < n; ++i) {
    tOpened::tCol col;
    velmorix::tString name;
    c.buf.ReadString(name);
    msbyte type;
    c.buf.ReadByte(type);
    msint16 len, dec;
    c.buf.ReadInt16(len);
    c.buf.ReadInt16(dec);
    col.name = name.Str();
    // Offset and Field compare names exactly. Folding them here lets the tests ask for "CODE"
    // whatever case the reply uses.
    for (auto& ch : col.name) ch = char(toupper(ch));
    col.type = char(type);
    col.len = len;
    col.dec = dec;
    o.cols.push_back(col);
  }
}

// The two flag bytes follow the name in this order, read-only and then exclusive. The description
// is read only after code 0; otherwise id stays 0, an id the tests below show to have no cursor,
// and the column list stays empty.
tOpened Open(tProtoClient& c, const std::string& table, bool readOnly = false, bool exclusive = false) {
  tOpened o;
  auto& b = c.Begin(OP_OPEN);
  b.WriteString(table.c_str());
  b.WriteByte(readOnly);
  b.WriteByte(exclusive);
  o.code = c.Call();
  if (o.code == 0) ReadDescription(c, o);
  return o;
}

// The query cursor of a SELECT: its id and description, as a table's.
tOpened OpenQuery(tProtoClient& c, const std::string& sql) {
  tOpened o;
  auto& b = c.Begin(OP_QUERY);
  b.WriteByte(0);  // not enciphered
  b.WriteString(sql.c_str());
  o.code = c.Call();
  if (o.code == 0) ReadDescription(c, o);
  return o;
}

// The record number and image are filled only by replies that carry a record, while the flags come
// with failed moves too. After a failure recno and image therefore still hold the record read
// before, and tests look at the flags instead.
struct tRecord {
  double recno = 0;
  std::string image;
  bool bof = false, eof = false, found = false;
};

// A record on the wire is its number as a double and then exactly reclen raw bytes, without a
// length of its own. The length comes from the description, so reading with the tOpened of another
// table would leave the buffer at the wrong place for the flags. The overload on the buffer serves
// batch entries, which are read apart from the client's reply.
void ReadRecord(tCommBuffer& buf, const tOpened& o, tRecord& r) {
  buf.ReadDouble(r.recno);
  r.image.assign(size_t(o.reclen), '\0');
  buf.ReadBuffer(&r.image[0], o.reclen);
}
void ReadRecord(tProtoClient& c, const tOpened& o, tRecord& r) { ReadRecord(c.buf, o, r); }

void ReadFlags(tCommBuffer& buf, tRecord& r) {
  msbyte b, e, f;
  buf.ReadByte(b);
  buf.ReadByte(e);
  buf.ReadByte(f);
  r.bof = b;
  r.eof = e;
  r.found = f;
  // The count is of no interest to the tests but has to be consumed: lock owners, memo contents
  // and the filter's last byte come after it and would be misread otherwise.
  double count;
  buf.ReadDouble(count);  // large record numbers: the test client's build asks for them
}
void ReadFlags(tProtoClient& c, tRecord& r) { ReadFlags(c.buf, r); }

// The value keeps its blank padding, so NAME of record 2 is "name 2" followed by six blanks. It
// suits character columns only, because numbers lie in the image as eight raw bytes whatever their
// declared length. An unknown column gives "?", so that a comparison fails instead of reading
// outside the image.
std::string Field(const tOpened& o, const tRecord& r, const std::string& col) {
  int at = o.Offset(col);
  for (auto& c : o.cols)
    if (c.name == col) return r.image.substr(size_t(at), size_t(c.len));
  return "?";
}

// Sends one navigation request and reads its reply: the record if the code is 0, then the flags in
// either case. arg travels only with OP_GO and OP_SKIP and is ignored for the other operations.
// Whatever an operation adds after the flags, such as a query's memos, is left in the buffer for
// the caller.
msint16 Move(tProtoClient& c, const tOpened& o, msint16 op, tRecord& r, double arg = 0) {
  auto& b = c.Begin(op);
  b.WriteInt16(o.id);
  // The two operations take their number in different types: a record number is a double and is
  // sent with its fraction, while a skip count is cut to an integer here, before it is sent.
  if (op == OP_GO) b.WriteDouble(arg);
  if (op == OP_SKIP) b.WriteInt(msint(arg));
  msint16 rc = c.Call();
  if (rc == 0) ReadRecord(c, o, r);
  ReadFlags(c, r);
  return rc;
}

// One OP_SKIPEX: each entry as a skip's reply (code, record when found,
// flags), read from a frame of its own in the session's byte order.
struct tBatch {
  // codes has one item for each entry read and rows only those with code 0, so a batch ending in a
  // failed step has one more code than rows. zero starts at -1 and readFailed at true, so a reply
  // that breaks off early cannot look like a good one.
  msint entries = 0, size = 0, zero = -1;
  std::vector<msint16> codes;
  std::vector<tRecord> rows;
  bool readFailed = true;
};

// The reply starts with the entry count and not with a code, hence SendFrame and ReceiveFrame in
// place of Call. big must agree with the byte order the session was opened with, because the
// buffers made here for the entries know nothing of the client's setting.
tBatch SkipBatch(tProtoClient& c, const tOpened& o, bool big = false) {
  tBatch out;
  auto& q = c.Begin(OP_SKIPEX);
  q.WriteInt16(o.id);
  q.WriteInt(0);
  if (!c.SendFrame() || !c.ReceiveFrame()) {
    ADD_FAILURE() << "no OP_SKIPEX reply";
    return out;
  }
  c.buf.ReadInt(out.entries);
  c.buf.ReadInt(out.size);
  c.buf.ReadInt(out.zero);
  for (int i = 0; i < out.entries; ++i) {
    msint len = 0;
    c.buf.ReadInt(len);
    // An entry cannot be longer than the size the reply announced. The check stands before the
    // allocation, since a length misread in the wrong byte order would ask for a huge string and
    // then drag the remaining entries out of step.
    if (len <= 0 || len > out.size) {
      ADD_FAILURE() << "entry " << i << " of " << len << " bytes in " << out.size;
      return out;
    }
    std::string entry(size_t(len), '\0');
    c.buf.ReadBuffer(&entry[0], len);
    tCommBuffer e;
    if (big) e.InvertEndian();
    // An entry arrives without a frame header, but the buffer's readers expect one, so a length
    // field is put in front that counts its own four bytes: an entry of 40 bytes becomes a frame
    // of 44. For a big-endian session the number is swapped as well, giving the bytes 00 00 00 2C.
    e.Prepare(msuint(len) + 4);
    int32_t total = len + 4;
    if (big) total = int32_t(__builtin_bswap32(uint32_t(total)));
    memcpy(e.InternalBuffer(0), &total, 4);
    memcpy(static_cast<char*>(e.InternalBuffer(0)) + 4, entry.data(), size_t(len));
    e.SetBufferSize(len + 4);
    msint16 code = 0;
    e.ReadInt16(code);
    out.codes.push_back(code);
    tRecord r;
    if (code == 0) ReadRecord(e, o, r);
    ReadFlags(e, r);
    if (code == 0) out.rows.push_back(r);
  }
  // Taken last, so that it covers the header and the bytes of all the entries. The fields inside
  // an entry are read from its own buffer and do not count here.
  out.readFailed = c.buf.ReadFailed();
  return out;
}

// The session's last error text, for failure messages.
std::string LastError(tProtoClient& c) {
  // This is a request of its own and its reply takes the place of the one in the client's buffer.
  // Call it only when nothing more is to be read from the previous reply.
  c.Begin(OP_GETERROR);
  c.Call();
  velmorix::tString text;
  c.buf.ReadString(text);
  return text.Str();
}

// Record locks and writes of the table cursor come with its own issue; until
// its table class has them, the base answers (-25 for a lock of an existing
// record, -27 for a write with no error recorded) and the tests that need
// them are skipped rather than failed.
bool CursorLocks(tProtoClient& c, const tOpened& o) {
  // Probes with record 1, so the table needs at least one record. Only NO_RECORD_FOUND counts as a
  // cursor without locks; a record held by another session still proves that locking works. The
  // unlock afterwards matters because several tests go on to show what happens to a session that
  // holds no lock.
  auto& q = c.Begin(OP_LOCK);
  q.WriteInt16(o.id);
  q.WriteByte(0);
  q.WriteDouble(1);
  const msint16 rc = c.Call();
  if (rc == NO_RECORD_FOUND) return false;
  auto& u = c.Begin(OP_UNLOCK);
  u.WriteInt16(o.id);
  u.WriteByte(0);
  u.WriteDouble(1);
  c.Call();
  return true;
}

bool CursorWrites(tProtoClient& c, const tOpened& o) {
  // The probe really appends a record, blank and marked deleted, and so uses up a record number.
  // Tests calling it cannot count on the next number or on the table's total number of rows, and
  // they select by code instead.
  std::string image(size_t(o.reclen), ' ');
  auto& w = c.Begin(OP_WRITE2);
  w.WriteInt16(o.id);
  w.WriteByte(1);  // as a deleted record: invisible to the tests' counts
  w.WriteBuffer(image.data(), o.reclen);
  if (c.Call() == 0) return true;
  // A refused write is looked at more closely: if the session also has no error text to give, the
  // cursor has no writes and the answer is false. If an error was recorded, writing exists but
  // failed, and the answer is true so that the test itself meets the error.
  c.Begin(OP_GETERROR);
  return c.Call() != COMMAND_FAILED;
}

// These are macros so that ASSERT_TRUE returns from the test itself; inside a helper function it
// would leave only the helper. A probe answering false ends the test as a failure and not as a
// skip.
#define NEED_CURSOR_LOCKS(c, o) ASSERT_TRUE(CursorLocks(c, o)) << "the table cursor refused a record lock"
#define NEED_CURSOR_WRITES(c, o) ASSERT_TRUE(CursorWrites(c, o)) << "the table cursor refused a record write"

// ---- connect phase ----------------------------------------------------------------

TEST_F(SessionE2E, ConnectRefusalsCarryTheirCodeAndText) {
  // Each case is one login on a connection of its own and the exact code and text it must be
  // refused with. An empty text is compared like any other: "no slash" has to come back with -35
  // and nothing to read.
  struct Case {
    const char* what;
    tProtoClient::tLogin login;
    int code;
    const char* text;  // null: no text expected (the reply may still hold none)
  };
  auto login = [](const char* env, const char* build = "20240224-20240301") {
    tProtoClient::tLogin l;
    l.environment = env;
    l.build = build;
    return l;
  };
  tProtoClient::tLogin wrong = login("POSTGRES/VMX");
  wrong.wrongAnswer = true;
  // Not in the stored form the build sends: refused like an unknown
  // environment, after the challenge, instead of ending without a reply.
  tProtoClient::tLogin garbled = login("\\\\bm90IGEgcmVjb3Jk"), clear = login("POSTGRES/VMX");
  // The client normally sends the environment in the stored form. With encipher off it goes out as
  // written, so one case delivers text that does not decipher and the other a valid name in clear,
  // and both must end like an unknown environment.
  garbled.encipher = clear.encipher = false;
  Case cases[] = {
      {"no slash", login("POSTGRES"), -35, ""},
      {"unknown kind", login("FOO/VMX"), -35, ""},
      {"empty environment", login("POSTGRES/"), -35, "Invalid or Missing Connection data"},
      {"kind without a driver", login("CTREESQL/VMX"), -35,
       "Failed to obtain database connection. Check VELMORIX LOG for details."},
      {"disabled environment", login("POSTGRES/VMXOFF"), -36, "Database connection disabled for maintenance"},
      {"connection string picks a server", login("POSTGRES/VMX/SERVER=10.1.1.1"), -35,
       "Connection string key [SERVER] not allowed."},
      {"outdated client", login("POSTGRES/VMX", "20180101"), -97,
       "Connection blocked. The SKORV [20180101] used on the application server is out of date.\n"},
      {"wrong challenge answer", wrong, -4, "Handshake Security Check failed"},
      {"environment that does not decipher", garbled, -35, ""},
      {"environment in clear where the stored form is due", clear, -35, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tProtoClient client;
    ASSERT_TRUE(client.Open(server->port));
    std::string text;
    EXPECT_EQ(client.Login(c.login, &text), c.code);
    if (c.text) { EXPECT_EQ(text, c.text); }
    // A refusal also ends the connection from the server's side. Reading the reply alone would not
    // show a session left waiting for requests it will never serve.
    EXPECT_TRUE(client.ClosedWithin(3000));
  }
  // The kind and environment are logged, never what follows them.
  EXPECT_EQ(server->Output().find(Db().password), std::string::npos);
}

TEST_F(SessionE2E, FirstConnectsOfAnEnvironmentRunOneCheckUp) {
  const std::string tag = "[tDBServer::ConnectToDB] \n";
  // The suite's server ran the check-ups of other environments before.
  const size_t from = server->Output().size();
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed. The start value 99 is no login
  // result, so a thread that could not even connect fails the check below.
  std::vector<int> codes(6, 99);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      tProtoClient c;
      if (!c.Open(server->port)) return;
      tProtoClient::tLogin l;
      l.environment = "POSTGRES/VMXCHK";
      codes[size_t(i)] = c.Login(l);
    });
  for (auto& t : threads) t.join();
  for (int code : codes) EXPECT_EQ(code, 0);
  std::string out = server->Output();
  size_t n = 0;
  // Counts from the offset taken before the threads started, so the lines of other environments'
  // check-ups stay out. Six logins that each ran a check-up would give 6; the expected 1 means
  // that the first ran it and the others relied on its result.
  for (size_t at = out.find(tag, from); at != std::string::npos; at = out.find(tag, at + 1)) ++n;
  EXPECT_EQ(n, 1u) << out.substr(from);
}

TEST_F(SessionE2E, ChallengeAnswerOfTheWrongSizeEndsWithoutReply) {
  // One byte less and one more than 36. In both cases the client's Login gives 1, its value when
  // no reply came, as opposed to the -4 of an answer with the right size but wrong contents.
  for (int bytes : {35, 37}) {
    SCOPED_TRACE(bytes);
    tProtoClient client;
    ASSERT_TRUE(client.Open(server->port));
    tProtoClient::tLogin l;
    l.environment = "POSTGRES/VMX";
    l.answerBytes = bytes;
    EXPECT_EQ(client.Login(l), 1) << "a reply was sent";
  }
}

TEST_F(SessionE2E, BothByteOrdersConnectAndAnswerBuildAndVersion) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    auto c = Session("POSTGRES/VMX", big);
    struct Case {
      msint16 op;
      std::string expect;
    } cases[] = {{OP_BUILD, "20240224"}, {OP_VERSION, "24.1.1.0"}};
    // These replies begin with the string itself and carry no code, so Call would take the first
    // bytes of the string for one. The same holds for the other places that send and receive
    // OP_BUILD and OP_VERSION by hand.
    for (auto& k : cases) {
      c->Begin(k.op);
      ASSERT_TRUE(c->SendFrame());
      ASSERT_TRUE(c->ReceiveFrame());
      velmorix::tString s;
      c->buf.ReadString(s);
      EXPECT_EQ(std::string(s.Str()), k.expect);
    }
    c->Begin(OP_BUILD2);
    ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
    velmorix::tString s;
    c->buf.ReadString(s);
    // rfind with position 0 tests for a prefix: the reply has to start with "20240224-", and what
    // follows is left open.
    EXPECT_EQ(std::string(s.Str()).rfind("20240224-", 0), 0u) << s.Str();
  }
}

TEST_F(SessionE2E, UnknownOperationsAreAnsweredAndLogged) {
  auto c = Session();
  for (int op : {0, 12, 14, 176, 253, 300, -5}) {
    SCOPED_TRACE(op);
    c->Begin(msint16(op));
    EXPECT_EQ(c->Call(), UNKNOW_OPERATION);
    char hex[16];
    // Builds the number the way the server prints it, with the sign extended to 32 bits: 12 gives
    // 0x(C), 300 gives 0x(12C) and -5 gives 0x(FFFFFFFB). Without the step through int a negative
    // code would be looked for in the wrong form.
    snprintf(hex, sizeof hex, "0x(%X)", unsigned(int(msint16(op))));
    EXPECT_TRUE(server->WaitFor(std::string("Unknow Operation ") + hex, 3000));
  }
  // The session goes on serving.
  c->Begin(OP_BUILD);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
}

TEST_F(SessionE2E, DisconnectEndsWithoutReply) {
  auto c = Session();
  c->Begin(OP_DISCONNECT);
  // Sent without waiting for a frame, because the closed connection is the only answer a
  // disconnect gets.
  ASSERT_TRUE(c->SendFrame());
  EXPECT_TRUE(c->ClosedWithin(3000));
  EXPECT_TRUE(server->WaitFor("[tSockDBServer] End ZixClient Thread", 3000));
}

TEST_F(SessionE2E, FramesAreBoundedAfterConnect) {
  // Frames are written byte by byte in little-endian order: four bytes of length, which count
  // themselves, then a two-byte operation. The three refused ones announce -5, 2 and 2147483632.
  // The strings are built with an explicit size, since they contain zero bytes that would end a C
  // string.
  struct Case {
    const char* what;
    std::string frame;
    bool answered;
  } cases[] = {
      {"short frame of an unknown operation", std::string("\x06\0\0\0\x0c\0", 6), true},
      {"frame of several megabytes", [] {
         // The frame has 4 + 3145728 + 7 = 3145739 bytes, and its length field says the same. The
         // operation is written over the filler at bytes 4 and 5, so the whole body has to be
         // received before code 12 can be answered as unknown.
         std::string f(4 + 3 * 1048576 + 7, 'z');
         int32_t len = int32_t(f.size());
         memcpy(&f[0], &len, 4);
         f[4] = 12, f[5] = 0;
         return f;
       }(), true},
      {"negative length", std::string("\xfb\xff\xff\xffxxxx", 8), false},
      {"length below its own field", std::string("\x02\0\0\0", 4), false},
      {"length above the limit", std::string("\xf0\xff\xff\x7f", 4), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case needs a fresh session, since a frame with a bad length ends the one it was sent
    // on.
    auto c = Session();
    ASSERT_TRUE(c->SendRaw(k.frame));
    if (k.answered) {
      ASSERT_TRUE(c->ReceiveFrame());
      msint16 code;
      c->buf.ReadInt16(code);
      EXPECT_EQ(code, UNKNOW_OPERATION);
    } else {
      EXPECT_TRUE(c->ClosedWithin(3000));
    }
  }
}

TEST_F(SessionE2E, FrameSplitIntoPiecesIsAssembled) {
  auto c = Session();
  // The build request cut inside its length field and inside its body.
  const std::string frame("\x06\0\0\0\xf0\0", 6);
  for (size_t cut : {size_t(1), size_t(2), size_t(5)}) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(c->SendRaw(frame.substr(0, cut)));
    // The pause makes the pieces reach the server as separate reads. Sent back to back, TCP could
    // deliver them together and the assembling would not be exercised.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(c->SendRaw(frame.substr(cut)));
    ASSERT_TRUE(c->ReceiveFrame());
    velmorix::tString build;
    c->buf.ReadString(build);
    EXPECT_STREQ(build.Str(), "20240224");
  }
}

// Inside a frame the session waits out pauses under ten seconds; a peer
// silent for ten seconds there is given up with the receive time-out line.
TEST_F(SessionE2E, APauseOfTenSecondsInsideAFrameEndsTheSession) {
  const std::string frame("\x06\0\0\0\xf0\0", 6);  // the build request
  auto c = Session();
  // Five of the six bytes are sent, so the server is left inside the frame with one byte to come.
  // Seven seconds stay below the limit of ten, and the request must still be answered.
  ASSERT_TRUE(c->SendRaw(frame.substr(0, 5)));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  ASSERT_TRUE(c->SendRaw(frame.substr(5)));
  ASSERT_TRUE(c->ReceiveFrame()) << "a pause of seven seconds ended the session";
  velmorix::tString build;
  c->buf.ReadString(build);
  EXPECT_STREQ(build.Str(), "20240224");

  // The numbers in the line follow from the cut: 5 bytes received and 1 remaining out of a frame
  // of 6.
  const char* line = ") receive timeout! (RECEIVENEXTBLOCK) -- Received 5 Remain 1 Loop 1";
  auto count = [&] {
    const std::string out = server->Output();
    size_t n = 0;
    for (size_t p = out.find(line); p != std::string::npos; p = out.find(line, p + 1)) ++n;
    return n;
  };
  // The server's output covers the whole suite and the line may already be in it, so the test
  // compares counts from before and after instead of searching for the text.
  const size_t before = count();
  ASSERT_TRUE(c->SendRaw(frame.substr(0, 5)));
  const auto sent = std::chrono::steady_clock::now();
  // Two bounds are checked. After eight seconds the line must not be there yet, and from then on
  // it is polled for until twenty seconds after the send, which leaves a slow machine ten seconds
  // beyond the limit.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_EQ(count(), before) << "given up before ten seconds";
  while (count() == before && std::chrono::steady_clock::now() - sent < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count(), before + 1) << server->Output();
  EXPECT_FALSE(c->ReceiveFrame(2000)) << "the session answered after giving the frame up";
}

// A peer that goes away, by an orderly close or a reset, between requests or
// inside one, ends its session with the line of that case (the session's
// reads see the end themselves, without a probe before each read), and well
// before a silent peer inside a frame would be given up.
TEST_F(SessionE2E, PeerGoneBetweenOrInsideAFrameEndsTheSessionWithItsLine) {
  // The line depends on where the peer went: between requests nothing was received and no byte
  // counts appear, inside one the line tells 5 received and 1 to come. Whether it was a close or a
  // reset makes no difference to the expected text.
  struct Case {
    const char* what;
    std::string sent;  // bytes of a request sent before going
    bool reset;
    const char* line;
  };
  const std::string part("\x06\0\0\0\xf0", 5);  // the build request without its last byte
  const char* between = ") communication failure! (RECEIVEBLOCK).";
  const char* inside = ") communication failure! (RECEIVENEXTBLOCK) -- Received 5 Remain 1 Loop 1";
  const Case cases[] = {
      {"close between requests", "", false, between},
      {"reset between requests", "", true, between},
      {"close inside a request", part, false, inside},
      {"reset inside a request", part, true, inside},
  };
  auto count = [](const std::string& out, const std::string& text) {
    size_t n = 0;
    for (size_t p = out.find(text); p != std::string::npos; p = out.find(text, p + 1)) ++n;
    return n;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = Session();
    if (!k.sent.empty()) {
      ASSERT_TRUE(c->SendRaw(k.sent));
    }
    // The server is waiting for what follows when the peer goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t before = count(server->Output(), k.line);
    if (k.reset) {
      // Lingering switched on with a time of zero makes close drop the connection with a reset in
      // place of the orderly end. It has to be set before Close.
      linger l{1, 0};
      ASSERT_EQ(setsockopt(c->Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    }
    c->Close();
    // Five seconds is under the ten after which a silent peer inside a frame is given up, so a
    // line that appears in time comes from noticing the end of the connection and not from the
    // time-out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count(server->Output(), k.line) == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count(server->Output(), k.line), before + 1) << server->Output();
  }
}

TEST_F(SessionE2E, ShortRequestsAreRefusedWithParamError) {
  auto c = Session();
  // Only the operation code is sent, so even the first field is absent. The answer must be
  // COMM_PARAM_ERROR and not the result of working with fields that read as zero or empty.
  for (msint16 op : {OP_OPEN, OP_CLOSE, OP_GO, OP_SKIP, OP_LOCK, OP_UNLOCK, OP_DELETE, OP_SETPARAM}) {
    SCOPED_TRACE(op);
    c->Begin(op);
    EXPECT_EQ(c->Call(), COMM_PARAM_ERROR);
  }
}

TEST_F(SessionE2E, RequestsOnTableIdsWithoutCursorAnswerInvalidFile) {
  auto c = Session();
  // A new session has no table open, so each of these ids is without a cursor: 0 lies below the
  // first id given out, -1 is negative, 7 was not assigned and 32767 is the largest the field can
  // hold.
  for (msint16 id : {msint16(0), msint16(-1), msint16(7), msint16(32767)}) {
    for (msint16 op : {OP_CLOSE, OP_FIRST, OP_LAST, OP_SETKEY, OP_GETLASTREC, OP_JUSTCLOSE}) {
      SCOPED_TRACE(std::to_string(op) + " id " + std::to_string(id));
      auto& b = c->Begin(op);
      b.WriteInt16(id);
      // The key number completes the request. Without it the request would be cut short, which is
      // a different error from the missing cursor tested here.
      if (op == OP_SETKEY) b.WriteInt16(1);
      EXPECT_EQ(c->Call(), INVALID_FILE);
    }
  }
}

// The environment of its own makes this session the one that runs the
// environment's check-up: what the check-up tried and let fail is no error
// of the session's.
TEST_F(SessionE2E, GetErrorAnswersTheLastErrorText) {
  auto c = Session("POSTGRES/VMXERR");
  c->Begin(OP_GETERROR);
  // COMMAND_FAILED from OP_GETERROR means that no error is recorded, and that is the wanted state
  // at this point. Any other code comes with a text, which is shown to tell what went wrong during
  // the connect.
  if (c->Call() != COMMAND_FAILED) {
    velmorix::tString text;
    c->buf.ReadString(text);
    ADD_FAILURE() << "an error before any request: " << text.Str();
  }
  auto& b = c->Begin(OP_OPEN);
  b.WriteString("no_such_table_anywhere");
  b.WriteByte(0);
  b.WriteByte(0);
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  c->Begin(OP_GETERROR);
  EXPECT_EQ(c->Call(), 19);
  velmorix::tString text;
  c->buf.ReadString(text);
  EXPECT_NE(std::string(text.Str()).find("Failed to obtain Table Definition for table no_such_table_anywhere"),
            std::string::npos)
      << text.Str();
}

// ---- tables, navigation, records --------------------------------------------------

TEST_F(SessionE2E, OpenGivesIdsFromOneAndReusesFreedOnes) {
  std::string t = MakeTable("ids", 2);
  auto c = Session();
  std::vector<msint16> ids;
  // The same table is opened four times in one session, and each open gets a cursor and id of its
  // own. Closing 3 leaves 1, 2 and 4 in use, so the next open takes the gap and the one after it
  // goes on with 5.
  for (int i = 0; i < 4; ++i) {
    tOpened o = Open(*c, t);
    ASSERT_EQ(o.code, 0) << server->Output();
    ids.push_back(o.id);
  }
  EXPECT_EQ(ids, (std::vector<msint16>{1, 2, 3, 4}));
  auto& b = c->Begin(OP_CLOSE);
  b.WriteInt16(3);
  EXPECT_EQ(c->Call(), 0);
  EXPECT_EQ(Open(*c, t).id, 3);
  EXPECT_EQ(Open(*c, t).id, 5);
}

TEST_F(SessionE2E, NavigationAnswersRecordsAndFlags) {
  std::string t = MakeTable("nav", 3);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0) << server->Output();
  ASSERT_GE(o.Offset("CODE"), 0);
  tRecord r;
  ASSERT_EQ(Move(*c, o, OP_FIRST, r), 0);
  EXPECT_EQ(r.recno, 1);
  EXPECT_EQ(Field(o, r, "CODE"), "C00001");
  ASSERT_EQ(Move(*c, o, OP_SKIP, r, 1), 0);
  EXPECT_EQ(Field(o, r, "CODE"), "C00002");
  ASSERT_EQ(Move(*c, o, OP_LAST, r), 0);
  EXPECT_EQ(r.recno, 3);
  // The cursor stands on the last record, 3, so one step further fails and sets eof. The failed
  // reply carries no record; r still holds number 3 from before and is not checked.
  EXPECT_EQ(Move(*c, o, OP_SKIP, r, 1), NO_RECORD_FOUND);
  EXPECT_TRUE(r.eof);
  // The fraction of 2.9 travels to the server in the double and is cut off there, giving record 2;
  // rounding would give 3. A request for record 0 finds nothing and sets both flags.
  ASSERT_EQ(Move(*c, o, OP_GO, r, 2.9), 0) << "a received number is truncated";
  EXPECT_EQ(r.recno, 2);
  EXPECT_EQ(Move(*c, o, OP_GO, r, 0), NO_RECORD_FOUND);
  EXPECT_TRUE(r.bof && r.eof);
}

// The batch of following records: entries built apart from the reply keep
// the session's byte order.
TEST_F(SessionE2E, SkipBatchInBothByteOrders) {
  std::string t = MakeTable("skipex", 3);
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    auto c = Session("POSTGRES/VMX", big);
    tOpened o = Open(*c, t);
    ASSERT_EQ(o.code, 0);
    tRecord r;
    ASSERT_EQ(Move(*c, o, OP_FIRST, r), 0);
    // The batch begins after the current record. From record 1 it brings 2 and 3 and then an entry
    // for the step that failed, so three entries hold two rows and the codes are 0, 0 and
    // NO_RECORD_FOUND.
    const tBatch batch = SkipBatch(*c, o, big);
    EXPECT_EQ(batch.entries, 3) << "records 2 and 3, then the failed step";
    EXPECT_EQ(batch.zero, 0);
    std::vector<double> recnos;
    for (const tRecord& row : batch.rows) recnos.push_back(row.recno);
    EXPECT_EQ(batch.codes, (std::vector<msint16>{0, 0, NO_RECORD_FOUND}));
    EXPECT_EQ(recnos, (std::vector<double>{2, 3}));
    EXPECT_FALSE(batch.readFailed);
    // An ordinary request after the batch shows that the session and the client are still in step
    // with each other's frames.
    auto& l = c->Begin(OP_GETLASTREC);
    l.WriteInt16(o.id);
    ASSERT_EQ(c->Call(), 0);
    double last = 0;
    c->buf.ReadDouble(last);
    EXPECT_EQ(last, 3);
  }
}

// After a batch of query rows the session reads the next batch while the
// client works: whatever the client asks next (a batch, single skips, a
// skip of none, the first row again) it gets the rows it would have got.
TEST_F(SessionE2E, QueryRowsReadAheadAnswerEveryFollowingMove) {
  constexpr int kRows = 5000;
  auto c = Session();
  // The query numbers its rows in order, so row n has the code C followed by n in five digits and
  // the cursor's record number n. A lost, repeated or swapped row shows in either value.
  const tOpened q = OpenQuery(*c, "SELECT CAST('C' || lpad(CAST(g AS varchar), 5, '0') AS char(6)) AS code "
                                  "FROM generate_series(1, " + std::to_string(kRows) + ") AS g ORDER BY g");
  ASSERT_EQ(q.code, 0) << LastError(*c);
  ASSERT_EQ(q.Offset("CODE"), 0);
  auto code = [](int n) {
    char b[8];
    snprintf(b, sizeof b, "C%05d", n);
    return std::string(b);
  };
  // Holds the number of the row the next forward step must bring. Each helper below moves it by
  // what was read, so a mistake in one move also shows in the ones after it.
  int next = 1;
  // Rows in order from `next` on; false once a batch ends with the failed step.
  auto batch = [&]() {
    const tBatch b = SkipBatch(*c, q);
    for (const tRecord& r : b.rows) {
      EXPECT_EQ(r.recno, next);
      EXPECT_EQ(Field(q, r, "CODE"), code(next));
      ++next;
    }
    EXPECT_FALSE(b.readFailed);
    // The session reads ahead once the reply is out: give it the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // A last code other than 0 is the step past the end and tells the caller to stop. A batch cut
    // off only because it was full ends with code 0.
    return !b.codes.empty() && b.codes.back() == 0;
  };
  ASSERT_TRUE(batch());
  const int perBatch = next - 1;
  // Both bounds protect the sense of the test: a batch must hold enough rows for the small skips
  // to stay inside what was read ahead, and two batches must not reach the end of the 5000 rows.
  ASSERT_GT(perBatch, 100);
  ASSERT_LT(perBatch * 2, kRows) << "the test needs three batches";
  tRecord r;
  ASSERT_EQ(Move(*c, q, OP_FIRST, r), 0);
  EXPECT_EQ(r.recno, 1);
  EXPECT_EQ(Field(q, r, "CODE"), code(1));
  // Going back to the first row discards the expected position, and with it whatever rows the
  // session had prepared. The cursor stands on row 1, so the next batch must begin at row 2.
  next = 2;
  ASSERT_TRUE(batch());
  // Pairs of skip count and expected advance. If the batch ended at row n, the four moves land on
  // n+1, n+4, n+4 again and n+5. The skip of none must repeat the current row without using up a
  // prepared one.
  const std::vector<std::pair<int, int>> moves = {{1, 1}, {3, 3}, {0, 0}, {1, 1}};
  for (auto [count, step] : moves) {
    ASSERT_EQ(Move(*c, q, OP_SKIP, r, count), 0) << "skip " << count;
    next += step;
    EXPECT_EQ(r.recno, next - 1) << "skip " << count;
    EXPECT_EQ(Field(q, r, "CODE"), code(next - 1)) << "skip " << count;
  }
  // The work is done by batch in the condition, which reads on until the failed step. Ten rounds
  // are the limit, so a cursor that never reports its end cannot hold the test forever.
  for (int round = 0; round < 10 && batch(); ++round) {
  }
  EXPECT_EQ(next, kRows + 1) << "every row once";
  EXPECT_EQ(Move(*c, q, OP_SKIP, r, 1), NO_RECORD_FOUND);
  EXPECT_TRUE(r.eof);
}

TEST_F(SessionE2E, SeekFindsByKeyAndLocksOnRequest) {
  std::string t = MakeTable("seek", 3);
  auto a = Session();
  auto b = Session();
  tOpened oa = Open(*a, t), ob = Open(*b, t);
  ASSERT_EQ(oa.code, 0);
  ASSERT_EQ(ob.code, 0);
  // Selects key 1 first, then sends a whole blank record image with the key placed at the field's
  // own offset. The flags follow in every case, the record only after code 0, so r.found is valid
  // for a failed search too.
  auto seek = [&](tProtoClient& c, const tOpened& o, const char* key, bool lock, tRecord& r) {
    auto& s = c.Begin(OP_SETKEY);
    s.WriteInt16(o.id);
    s.WriteInt16(1);
    EXPECT_EQ(c.Call(), 0);
    std::string image(size_t(o.reclen), ' ');
    memcpy(&image[size_t(o.Offset("CODE"))], key, strlen(key));
    auto& q = c.Begin(OP_SEEK);
    q.WriteInt16(o.id);
    q.WriteInt16(1);
    q.WriteInt16(6);
    q.WriteByte(lock);
    q.WriteByte(0);
    q.WriteBuffer(image.data(), o.reclen);
    msint16 rc = c.Call();
    if (rc == 0) ReadRecord(c, o, r);
    ReadFlags(c, r);
    return rc;
  };
  tRecord r;
  ASSERT_EQ(seek(*b, ob, "C00003", false, r), 0) << LastError(*b);
  EXPECT_EQ(r.recno, 3);
  EXPECT_TRUE(r.found);
  EXPECT_NE(seek(*b, ob, "C00009", false, r), 0);
  EXPECT_FALSE(r.found);
  NEED_CURSOR_LOCKS(*a, oa);
  // Finding with a lock leaves record 2 held by the first session. The second session's search for
  // the same key is refused when it asks for the lock, and succeeds when it only reads.
  ASSERT_EQ(seek(*a, oa, "C00002", true, r), 0);
  EXPECT_EQ(r.recno, 2);
  EXPECT_EQ(seek(*b, ob, "C00002", true, r), RECORD_LOCKED);
  EXPECT_EQ(seek(*b, ob, "C00002", false, r), 0) << "reading without lock goes on";
}

TEST_F(SessionE2E, LockContentionAnswersTheHolder) {
  std::string t = MakeTable("lock", 3);
  auto a = Session();
  auto b = Session();
  tOpened oa = Open(*a, t), ob = Open(*b, t);
  ASSERT_EQ(oa.code, 0);
  ASSERT_EQ(ob.code, 0);
  NEED_CURSOR_LOCKS(*a, oa);
  // The reply has two shapes: on success the record and then the flags, on refusal the flags and
  // then a text naming the holder. The flags are read in both cases, since the owner can only be
  // reached past them.
  auto lock = [](tProtoClient& c, const tOpened& o, double recno, std::string* owner) {
    auto& q = c.Begin(OP_LOCK);
    q.WriteInt16(o.id);
    q.WriteByte(0);
    q.WriteDouble(recno);
    msint16 rc = c.Call();
    tRecord r;
    if (rc == 0) ReadRecord(c, o, r);
    ReadFlags(c, r);
    if (rc != 0 && owner) {
      velmorix::tString s;
      c.buf.ReadString(s);
      *owner = s.Str();
    }
    return rc;
  };
  ASSERT_EQ(lock(*a, oa, 2, nullptr), 0) << server->Output();
  std::string owner;
  EXPECT_EQ(lock(*b, ob, 2, &owner), RECORD_LOCKED);
  // Only the beginning is compared, with the user and address the test client logged in with. What
  // the server appends is left open.
  EXPECT_EQ(owner.rfind("tester| (127.0.0.1:4242)", 0), 0u) << owner;
  // All or nothing: record 1 is free, record 2 is held by the other session.
  auto& m = b->Begin(OP_MULTLOCK);
  m.WriteInt16(ob.id);
  m.WriteString("1,2");
  EXPECT_EQ(b->Call(), RECORD_LOCKED);
  // The first session can take record 1 only if the refused multiple lock gave it back, or never
  // took it.
  EXPECT_EQ(lock(*a, oa, 1, nullptr), 0) << "record 1 was left free";
  auto& u = a->Begin(OP_UNLOCK);
  u.WriteInt16(oa.id);
  u.WriteByte(0);
  u.WriteDouble(2);
  EXPECT_EQ(a->Call(), 0);
  EXPECT_EQ(lock(*b, ob, 2, nullptr), 0);
}

TEST_F(SessionE2E, ExclusiveOpenIsRefusedWhileOpenElsewhere) {
  std::string t = MakeTable("excl", 1);
  auto a = Session();
  auto b = Session();
  ASSERT_EQ(Open(*a, t).code, 0);
  EXPECT_EQ(Open(*b, t, false, true).code, FILE_IN_USE);
  // Even the session that already has the table open gets no exclusive open on it, because its own
  // first cursor counts as a use.
  EXPECT_EQ(Open(*a, t, false, true).code, FILE_IN_USE) << "the same session too";
  EXPECT_EQ(Open(*b, t).code, 0) << "shared opens go on";
}

TEST_F(SessionE2E, WriteDeleteRecallReachTheDatabase) {
  std::string t = MakeTable("wdr", 1);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  NEED_CURSOR_WRITES(*c, o);
  NEED_CURSOR_LOCKS(*c, o);
  // The image is filled with blanks, the empty value of character fields. The amount goes in as
  // the raw eight bytes of a double, in this machine's byte order; 7.25 has an exact binary form,
  // so the database prints it back as 7.25.
  std::string image(size_t(o.reclen), ' ');
  memcpy(&image[size_t(o.Offset("CODE"))], "W00001", 6);
  memcpy(&image[size_t(o.Offset("NAME"))], "written     ", 12);
  double amount = 7.25;
  if (o.Offset("AMOUNT") >= 0) memcpy(&image[size_t(o.Offset("AMOUNT"))], &amount, 8);
  auto& w = c->Begin(OP_WRITE);
  w.WriteInt16(o.id);
  w.WriteBuffer(image.data(), o.reclen);
  ASSERT_EQ(c->Call(), 0) << server->Output();
  double recno = 0;
  c->buf.ReadDouble(recno);
  // Record 1 exists already and the write probe above may have taken the next number, so the test
  // only asks for a number above 1 and uses the one in the reply to find the row.
  EXPECT_GT(recno, 1);
  const std::string rn = std::to_string(long(recno));
  EXPECT_EQ(Psql("SELECT trim(name) || '|' || amount FROM " + t + " WHERE r_e_c_n_o_ = " + rn), "written|7.25");

  // Record 1 came from elsewhere: this session holds no lock on it.
  auto recordOp = [&](msint16 op) {
    auto& q = c->Begin(op);
    q.WriteInt16(o.id);
    q.WriteDouble(1);
    return c->Call();
  };
  EXPECT_EQ(recordOp(OP_DELETE), RECORD_LOCKED) << "a delete needs the record lock";
  // The comparison is left to SQL and answers "t", so the test does not depend on how a single
  // blank comes through psql's output.
  EXPECT_EQ(Psql("SELECT d_e_l_e_t_ = ' ' FROM " + t + " WHERE r_e_c_n_o_ = 1"), "t");
  auto& l = c->Begin(OP_LOCK);
  l.WriteInt16(o.id);
  l.WriteByte(0);
  l.WriteDouble(1);
  // The same delete that was refused above goes through once the lock is held, so it was the lock
  // alone that was missing. The recall afterwards runs under this lock too.
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(recordOp(OP_DELETE), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT d_e_l_e_t_ FROM " + t + " WHERE r_e_c_n_o_ = 1"), "*");
  EXPECT_EQ(recordOp(OP_RECALL), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT d_e_l_e_t_ = ' ' FROM " + t + " WHERE r_e_c_n_o_ = 1"), "t");
}

TEST_F(SessionE2E, ReadOnlyConnectionRefusesLocksWithItsText) {
  std::string t = MakeTable("rolk", 1);
  auto c = Session("POSTGRES/VMXRO");
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  auto& q = c->Begin(OP_LOCK);
  q.WriteInt16(o.id);
  q.WriteByte(0);
  q.WriteDouble(1);
  // The refusal has the shape of a contended lock, flags and then the owner's text, but the code
  // is COMMAND_FAILED and the text gives the reason in place of a holder.
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  tRecord r;
  ReadFlags(*c, r);
  velmorix::tString owner;
  c->buf.ReadString(owner);
  EXPECT_EQ(std::string(owner.Str()), "Velmorix|Lock Operation not supported on READONLY Connection.");
  c->Begin(OP_STRCMTCTL);
  // Starting a transaction is refused on this connection as well, not only locks.
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
}

// ---- transactions -------------------------------------------------------------------

TEST_F(SessionE2E, TransactionsCommitAndRollBack) {
  std::string t = MakeTable("tran", 1);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  NEED_CURSOR_WRITES(*c, o);
  auto write = [&](const char* code) {
    std::string image(size_t(o.reclen), ' ');
    memcpy(&image[size_t(o.Offset("CODE"))], code, 6);
    auto& w = c->Begin(OP_WRITE);
    w.WriteInt16(o.id);
    w.WriteBuffer(image.data(), o.reclen);
    return c->Call();
  };
  auto op = [&](msint16 code) {
    c->Begin(code);
    return c->Call();
  };
  // Transaction control is bracketed: OP_STRCMTCTL starts it, OP_COMMIT or OP_ROLLBACK decides
  // over the changes, and OP_ENDCMTCTL ends it. The second round depends on the first having been
  // ended properly.
  ASSERT_EQ(op(OP_STRCMTCTL), 0);
  ASSERT_EQ(write("RB0001"), 0);
  EXPECT_EQ(op(OP_ROLLBACK), 0);
  EXPECT_EQ(op(OP_ENDCMTCTL), 0);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE code = 'RB0001'"), "0");
  ASSERT_EQ(op(OP_STRCMTCTL), 0);
  ASSERT_EQ(write("CM0001"), 0);
  // Psql has its own connection and PostgreSQL shows it no uncommitted rows, so 0 here and 1 after
  // the commit prove that the write was held back inside the transaction.
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE code = 'CM0001'"), "0") << "not visible before commit";
  EXPECT_EQ(op(OP_COMMIT), 0);
  EXPECT_EQ(op(OP_ENDCMTCTL), 0);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE code = 'CM0001'"), "1");
}

// The session's parameters are rows of the database: changes made inside a
// transaction show whether it was committed or rolled back.
TEST_F(SessionE2E, TransactionsDecideOverChangesOfTheSession) {
  auto c = Session();
  // The parameter table is shared by the whole database, so the process id keeps the names of this
  // run apart from rows of others.
  const std::string base = "tran_" + std::to_string(getpid());
  auto setParam = [&](const std::string& name) {
    auto& p = c->Begin(OP_SETPARAM);
    p.WriteString(name.c_str());
    p.WriteString("v");
    return c->Call();
  };
  auto op = [&](msint16 code) {
    c->Begin(code);
    return c->Call();
  };
  auto rows = [&](const std::string& name) {
    return Psql("SELECT count(*) FROM zix_param WHERE param_name = '" + name + "'");
  };
  ASSERT_EQ(op(OP_STRCMTCTL), 0);
  ASSERT_EQ(setParam(base + "_rb"), 0);
  EXPECT_EQ(op(OP_ROLLBACK), 0);
  EXPECT_EQ(op(OP_ENDCMTCTL), 0);
  EXPECT_EQ(rows(base + "_rb"), "0");
  ASSERT_EQ(op(OP_STRCMTCTL), 0);
  ASSERT_EQ(setParam(base + "_cm"), 0);
  EXPECT_EQ(rows(base + "_cm"), "0") << "visible before the commit";
  EXPECT_EQ(op(OP_COMMIT), 0);
  EXPECT_EQ(op(OP_ENDCMTCTL), 0);
  EXPECT_EQ(rows(base + "_cm"), "1");
  // Sent without a surrounding transaction. If ending the transaction had not brought auto-commit
  // back, the row would stay invisible to psql.
  ASSERT_EQ(setParam(base + "_auto"), 0);
  EXPECT_EQ(rows(base + "_auto"), "1") << "back in auto-commit after the end";
}

TEST_F(SessionE2E, DroppedSocketInsideTransactionRollsBack) {
  std::string t = MakeTable("drop", 1);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  NEED_CURSOR_WRITES(*c, o);
  c->Begin(OP_STRCMTCTL);
  ASSERT_EQ(c->Call(), 0);
  std::string image(size_t(o.reclen), ' ');
  memcpy(&image[size_t(o.Offset("CODE"))], "DR0001", 6);
  auto& w = c->Begin(OP_WRITE);
  w.WriteInt16(o.id);
  w.WriteBuffer(image.data(), o.reclen);
  ASSERT_EQ(c->Call(), 0);
  c->Close();
  // The rollback happens in the server's session after the client has gone, so the test waits for
  // the lines of the way out before it looks at the table.
  EXPECT_TRUE(server->WaitFor("[TERMINATED]", 5000));
  EXPECT_TRUE(server->WaitFor("[WARNING] Exit with active transaction.", 5000));
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE code = 'DR0001'"), "0");
  // The session's record lock and open are gone with it.
  auto d = Session();
  // An exclusive open succeeds only if no cursor is left on the table, which makes it a check that
  // the dropped session's open was given up.
  EXPECT_EQ(Open(*d, t, false, true).code, 0);
}

TEST_F(SessionE2E, DroppedSocketInsideTransactionWarnsOnTheWayOut) {
  auto c = Session();
  c->Begin(OP_STRCMTCTL);
  ASSERT_EQ(c->Call(), 0);
  c->Close();
  EXPECT_TRUE(server->WaitFor("[TERMINATED]", 5000));
  EXPECT_TRUE(server->WaitFor("[WARNING] Exit with active transaction.", 5000)) << server->Output();
}

// A server of its own: hosts allowed and the security level.
TEST(SessionAdmission, AllowedHostsAndSecurityLevel) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  struct Case {
    const char* what;
    std::string general;
    const char* build;
    int code;
    const char* text;
    const char* logged;
  } cases[] = {
      {"host not in the list", "AllowHosts=10.0.*,192.168.1.5\n", "20240224-20240301", -98,
       "Connection refused. Unauthorized host [127.0.0.1] connection.\n", nullptr},
      {"host matched by a pattern", "AllowHosts=10.0.*, 127.0.0.?\n", "20240224-20240301", 0, nullptr, nullptr},
      {"old client without handshake", "SecurityLevel=1\nCanAcceptSkorvOutdated=1\n", "20180101", -4,
       "Handshake Security Check REQUIRED and not supported. Invalid SKORV Build, please update.",
       "Connection Refused -- Handshake required -- IP (127.0.0.1)"},
      {"messages enciphered", "SecurityLevel=1\n", "20240224-20240301", 0, nullptr, ", encrypting messages)"},
      {"slave without a master", "Mode=SLAVE\nMasterServer=\nMasterPort=0\n", "20240224-20240301", -43,
       "Velmorix SLAVE configuration error. Check VELMORIX log for details", "Invalid Velmorix Master Config (:0)"},
      {"master serves no session", "Mode=MASTER\nLockPeerServers=127.0.0.1\n", "20240224-20240301", -35,
       "Velmorix MASTER does not accept Database connection", "Invalid ZixClient Connection on VELMORIX MASTER"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // These settings belong to the whole process, so each case starts a server of its own and
    // leaves the suite's shared one alone.
    tServerProcess server("[General]\nThreadMin=2\nODBC30=1\n" + k.general +
                              "[POSTGRES]\nClientLibrary=libodbc.so.2\n" + EnvSection("VMX"),
                          VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server.Start()) << server.Output();
    tProtoClient c;
    ASSERT_TRUE(c.Open(server.port));
    tProtoClient::tLogin l;
    l.environment = "POSTGRES/VMX";
    l.build = k.build;
    std::string text;
    EXPECT_EQ(c.Login(l, &text), k.code) << server.Output();
    if (k.text) { EXPECT_EQ(text, k.text); }
    if (k.logged) { EXPECT_TRUE(server.WaitFor(k.logged, 3000)) << server.Output(); }
  }
}

// A record changed without its lock is refused and stays as it was; a
// refusal is never answered as done.
TEST_F(SessionE2E, RecordChangesWithoutTheirLockAreRefused) {
  // Record 2 is marked deleted so that the recall case has something it could really take back; on
  // a live record a wrongly accepted recall would change nothing and go unnoticed.
  std::string t = MakeTableWithDeleted("nolk", 2, 2);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  NEED_CURSOR_LOCKS(*c, o);
  // Taken after the lock probe, which locks and unlocks but changes no row. The same query at the
  // end must give the same string, so a change to any code, name or deletion mark shows.
  const std::string before = Psql("SELECT string_agg(code || name || d_e_l_e_t_, ',' ORDER BY r_e_c_n_o_) FROM " + t);
  std::string image(size_t(o.reclen), ' ');
  memcpy(&image[size_t(o.Offset("CODE"))], "U00001", 6);
  struct Case {
    const char* what;
    msint16 op;
    double recno;
    bool image;
  } cases[] = {
      {"update", OP_UPDATE, 1, true},
      {"delete", OP_DELETE, 1, false},
      {"recall", OP_RECALL, 2, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto& q = c->Begin(k.op);
    q.WriteInt16(o.id);
    q.WriteDouble(k.recno);
    if (k.image) q.WriteBuffer(image.data(), o.reclen);
    EXPECT_EQ(c->Call(), RECORD_LOCKED);
  }
  EXPECT_EQ(Psql("SELECT string_agg(code || name || d_e_l_e_t_, ',' ORDER BY r_e_c_n_o_) FROM " + t), before);
}

// The lock refusals of a read-only table or connection name themselves as
// the lock's owner; a multiple lock answers no flags before that text.
TEST_F(SessionE2E, LockRefusalsOfReadOnlyTablesAndConnectionsNameTheReason) {
  std::string t = MakeTable("rotb", 2);
  std::string upper = t;
  // The server's texts name the table in upper case, while MakeTable returns the name in lower
  // case.
  for (auto& ch : upper) ch = char(toupper(ch));
  struct Case {
    const char* env;
    bool readOnlyOpen;
    msint16 op;
    std::string owner;
  } cases[] = {
      {"POSTGRES/VMX", true, OP_LOCK, "Velmorix|Lock Operation invalid - Table " + upper + " opened for READ ONLY."},
      {"POSTGRES/VMX", true, OP_MULTLOCK,
       "Velmorix|MultLock Operation invalid - Table " + upper + " opened for READ ONLY."},
      {"POSTGRES/VMXRO", false, OP_MULTLOCK, "Velmorix|MultLock Operation not supported on READONLY Connection."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.env) + " op " + std::to_string(k.op));
    auto c = Session(k.env);
    tOpened o = Open(*c, t, k.readOnlyOpen);
    ASSERT_EQ(o.code, 0);
    auto& q = c->Begin(k.op);
    q.WriteInt16(o.id);
    if (k.op == OP_LOCK) {
      q.WriteByte(0);
      q.WriteDouble(1);
    } else {
      q.WriteString("1,2");
    }
    EXPECT_EQ(c->Call(), COMMAND_FAILED);
    // Only the single lock's reply has flags before the text. Reading them for a multiple lock too
    // would eat the first bytes of the owner's text.
    if (k.op == OP_LOCK) {
      tRecord r;
      ReadFlags(*c, r);
    }
    velmorix::tString owner;
    c->buf.ReadString(owner);
    EXPECT_EQ(std::string(owner.Str()), k.owner);
    EXPECT_FALSE(c->buf.ReadFailed());
  }
  // Nothing was locked: another session takes both records.
  auto other = Session();
  tOpened o = Open(*other, t);
  ASSERT_EQ(o.code, 0);
  NEED_CURSOR_LOCKS(*other, o);
  auto& m = other->Begin(OP_MULTLOCK);
  m.WriteInt16(o.id);
  m.WriteString("1,2");
  EXPECT_EQ(other->Call(), 0);
}

// The session-wide switch sets the deleted filter of every open table; the
// table's own switch sets only its own.
TEST_F(SessionE2E, DeletedFilterSwitchesOfTheSessionAndOfOneTable) {
  std::string t = MakeTableWithDeleted("dele", 3, 2);
  auto c = Session();
  tOpened a = Open(*c, t), b = Open(*c, t);
  ASSERT_EQ(a.code, 0);
  ASSERT_EQ(b.code, 0);
  // Record 2 is the deleted one, so a step from the first record tells the state of the filter: 3
  // means that deleted records are passed over, 2 that they are shown.
  auto afterFirst = [&](const tOpened& o) {
    tRecord r;
    EXPECT_EQ(Move(*c, o, OP_FIRST, r), 0);
    EXPECT_EQ(Move(*c, o, OP_SKIP, r, 1), 0);
    return r.recno;
  };
  // Sent without a table id, so it reaches both cursors. Switching it off before the table's own
  // switch is tried puts both in a known state, and a difference afterwards can only come from
  // that switch.
  auto session = [&](bool on) {
    auto& q = c->Begin(OP_SETDELETED);
    q.WriteByte(on);
    return c->Call();
  };
  ASSERT_EQ(session(true), 0);
  EXPECT_EQ(afterFirst(a), 3);
  EXPECT_EQ(afterFirst(b), 3);
  ASSERT_EQ(session(false), 0);
  EXPECT_EQ(afterFirst(a), 2);
  EXPECT_EQ(afterFirst(b), 2);
  auto& q = c->Begin(OP_SETDELEON);
  q.WriteInt16(b.id);
  q.WriteByte(1);
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(afterFirst(a), 2) << "the other table keeps its filter";
  EXPECT_EQ(afterFirst(b), 3);
}

// A key expression is taken whole, whatever its length: one longer than the
// index key is refused, never cut down to a key that finds a record.
TEST_F(SessionE2E, SeekByExpressionTakesTheWholeKey) {
  std::string t = MakeTable("seek2", 3);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  auto& s = c->Begin(OP_SETKEY);
  s.WriteInt16(o.id);
  s.WriteInt16(1);
  ASSERT_EQ(c->Call(), 0);
  struct Case {
    const char* what;
    // The lengths are picked to catch a length squeezed into 16 bits. 6 + 65536 = 65542 would wrap
    // to 6 and find record 3 by its first six bytes, and 40000 would turn into -25536. The
    // seven-character key is one longer than the code column.
    std::string key;
    bool soft;
    msint16 code;
    double recno;
  } cases[] = {
      {"the key", "C00003", false, 0, 3},
      {"a key past the index key", "C000033", false, COMMAND_FAILED, 0},
      {"the key with 64 KiB after it", "C00003" + std::string(65536, 'x'), false, COMMAND_FAILED, 0},
      {"a soft key of 40,000 bytes", std::string(40000, 'C'), true, COMMAND_FAILED, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto& q = c->Begin(OP_SEEK2);
    q.WriteInt16(o.id);
    q.WriteString(k.key.c_str());
    q.WriteByte(k.soft);
    tRecord r;
    const msint16 rc = c->Call();
    // gtest evaluates the streamed text only when the comparison fails. That matters here, since
    // LastError sends another request and would replace the reply that the next lines read.
    EXPECT_EQ(rc, k.code) << LastError(*c);
    // A soft search that finds no equal key can still answer with a record, so NO_RECORD_EQUAL is
    // read like a success to keep the flags in their place.
    if (rc == 0 || rc == NO_RECORD_EQUAL) {
      ReadRecord(*c, o, r);
      EXPECT_EQ(r.recno, k.recno);
    }
    ReadFlags(*c, r);
    EXPECT_FALSE(c->buf.ReadFailed());
  }
}

// The last record number is the database's highest, read again at each
// request: rows added elsewhere raise it, an emptied table brings it to 0.
TEST_F(SessionE2E, LastRecordNumberIsReadAgainFromTheDatabase) {
  std::string t = MakeTable("lastrec", 3);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  auto last = [&]() {
    auto& q = c->Begin(OP_GETLASTREC);
    q.WriteInt16(o.id);
    EXPECT_EQ(c->Call(), 0);
    // Starts at -1, so a reply without the number cannot be taken for the 0 of an emptied table.
    double n = -1;
    c->buf.ReadDouble(n);
    EXPECT_FALSE(c->buf.ReadFailed());
    return n;
  };
  EXPECT_EQ(last(), 3);
  // The new row leaves a gap after 3. The answer must be the highest number, 7, and not the row
  // count, 4.
  Psql("INSERT INTO " + t + " (code, r_e_c_n_o_) VALUES ('C00007', 7)");
  EXPECT_EQ(last(), 7);
  Psql("DELETE FROM " + t);
  EXPECT_EQ(last(), 0);
}

// A filter's reply ends with whether it was translated whole: 1, or 0 when
// parts of it were left out of the SQL.
TEST_F(SessionE2E, FilterReplyTellsWhetherTheFilterWasTranslatedWhole) {
  std::string t = MakeTable("ftrust", 5);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  // Amounts are 1.5 to 5.5, so the first filter keeps records 3 to 5. In the second the part with
  // the unknown field cannot be translated and the reply must own up to it with 0. An empty filter
  // has nothing to leave out and counts as whole.
  struct Case {
    const char* filter;
    msbyte whole;
  } cases[] = {
      {"'AMOUNT *GT 3'", 1},
      {"'AMOUNT *GT 3 *AND NO_SUCH_FIELD *EQ 2'", 0},
      {"", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.filter);
    auto& q = c->Begin(OP_FILTER);
    q.WriteInt16(o.id);
    q.WriteString(k.filter);
    tRecord r;
    const msint16 rc = c->Call();
    // Both codes are accepted because the test is about the last byte. Their replies differ in
    // length, so the record is read only after code 0.
    ASSERT_TRUE(rc == 0 || rc == NO_RECORD_FOUND) << rc;
    if (rc == 0) ReadRecord(*c, o, r);
    ReadFlags(*c, r);
    // Starts at 9, neither of the two valid answers, so a byte that was not delivered cannot pass.
    msbyte whole = 9;
    c->buf.ReadByte(whole);
    EXPECT_FALSE(c->buf.ReadFailed());
    EXPECT_EQ(whole, k.whole);
  }
}

// Of the single moves only the first record's reply carries a query's memo
// contents; a skip reply ends with the flags.
TEST_F(SessionE2E, OnlyTheFirstMoveOfAQueryCarriesItsMemos) {
  auto c = Session();
  const tOpened q = OpenQuery(*c, "SELECT CAST('C' || g AS char(2)) AS code, CAST('memo ' || g AS text) AS note "
                                  "FROM generate_series(1, 2) AS g ORDER BY g");
  ASSERT_EQ(q.code, 0) << LastError(*c);
  struct Case {
    msint16 op;
    double arg, recno;
    std::string memo;  // empty: none follows the flags
  } cases[] = {{OP_FIRST, 0, 1, "memo 1"}, {OP_SKIP, 1, 2, ""}, {OP_FIRST, 0, 1, "memo 1"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.op));
    tRecord r;
    ASSERT_EQ(Move(*c, q, k.op, r, k.arg), 0) << LastError(*c);
    EXPECT_EQ(r.recno, k.recno);
    if (k.memo.empty()) {
      // Nothing may be left after the flags of a skip. The third case goes back to the first
      // record, whose memos must be sent again and not only once per query.
      EXPECT_EQ(c->buf.Remaining(), 0);
      continue;
    }
    msint len = 0;
    c->buf.ReadInt(len);
    ASSERT_EQ(len, msint(k.memo.size()));
    std::string memo(size_t(len), '\0');
    c->buf.ReadBuffer(&memo[0], len);
    EXPECT_EQ(memo, k.memo);
    EXPECT_FALSE(c->buf.ReadFailed());
    EXPECT_EQ(c->buf.Remaining(), 0);
  }
}

// Requests whose fields follow the table id answer an id without a cursor
// with -10 alone, after reading their fields.
TEST_F(SessionE2E, RequestsWithFieldsOnTableIdsWithoutCursorAnswerInvalidFile) {
  auto c = Session();
  struct Case {
    msint16 op;
    // Writes the fields that follow the id, complete and of valid form, so that the missing cursor
    // is the only thing the server can object to.
    void (*body)(tCommBuffer&);
  } cases[] = {
      {OP_GO, [](tCommBuffer& b) { b.WriteDouble(1); }},
      {OP_SOFTLOCK, [](tCommBuffer& b) { b.WriteDouble(1); }},
      {OP_SKIP, [](tCommBuffer& b) { b.WriteInt(1); }},
      {OP_SKIPEX, [](tCommBuffer& b) { b.WriteInt(0); }},
      {OP_LOCK, [](tCommBuffer& b) { b.WriteByte(0), b.WriteDouble(1); }},
      {OP_UNLOCK, [](tCommBuffer& b) { b.WriteByte(0), b.WriteDouble(1); }},
      {OP_MULTLOCK, [](tCommBuffer& b) { b.WriteString("1,2"); }},
      {OP_DELETE, [](tCommBuffer& b) { b.WriteDouble(1); }},
      {OP_RECALL, [](tCommBuffer& b) { b.WriteDouble(1); }},
      {OP_SETDELEON, [](tCommBuffer& b) { b.WriteByte(1); }},
      {OP_FILTER, [](tCommBuffer& b) { b.WriteString("'CODE *EQ \"A\"'"); }},
      {OP_FILTEREX, [](tCommBuffer& b) { b.WriteInt16(1), b.WriteString("x"); }},
      {OP_SEEK2, [](tCommBuffer& b) { b.WriteString("C00001"), b.WriteByte(0); }},
      {OP_SETFIELDMAP, [](tCommBuffer& b) { b.WriteString("CODE"); }},
  };
  for (msint16 id : {msint16(0), msint16(9)}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(k.op) + " id " + std::to_string(id));
      auto& b = c->Begin(k.op);
      b.WriteInt16(id);
      k.body(b);
      EXPECT_EQ(c->Call(), INVALID_FILE);
      // The refusal is the bare code. Flags or a record after it would leave bytes here.
      EXPECT_EQ(c->buf.Remaining(), 0);
    }
  }
}

// A close gives up the session's locks on the table and its exclusive open:
// another session takes them at once.
TEST_F(SessionE2E, CloseReleasesTheLocksAndTheOpenOfTheTable) {
  std::string t = MakeTable("closelk", 2);
  auto a = Session();
  auto b = Session();
  tOpened oa = Open(*a, t);
  ASSERT_EQ(oa.code, 0);
  NEED_CURSOR_LOCKS(*a, oa);
  auto lock = [](tProtoClient& c, const tOpened& o) {
    auto& q = c.Begin(OP_LOCK);
    q.WriteInt16(o.id);
    q.WriteByte(0);
    q.WriteDouble(2);
    return c.Call();
  };
  auto close = [](tProtoClient& c, const tOpened& o) {
    auto& q = c.Begin(OP_CLOSE);
    q.WriteInt16(o.id);
    return c.Call();
  };
  ASSERT_EQ(lock(*a, oa), 0);
  tOpened ob = Open(*b, t);
  ASSERT_EQ(ob.code, 0);
  // Proves that the first session's lock is effective. Without this step the success after the
  // close would say nothing about the close.
  ASSERT_EQ(lock(*b, ob), RECORD_LOCKED);
  ASSERT_EQ(close(*a, oa), 0);
  EXPECT_EQ(lock(*b, ob), 0) << "the record lock went with the close";
  // The second session has to close too, since an exclusive open is refused as long as any cursor
  // on the table remains.
  ASSERT_EQ(close(*b, ob), 0);
  tOpened ex = Open(*a, t, false, true);
  ASSERT_EQ(ex.code, 0);
  EXPECT_EQ(Open(*b, t).code, FILE_IN_USE);
  ASSERT_EQ(close(*a, ex), 0);
  EXPECT_EQ(Open(*b, t).code, 0) << "the exclusive open went with the close";
}


// A temporary table the session never created has no definition to open.
TEST_F(SessionE2E, TemporaryTableWithoutADefinitionIsRefused) {
  auto c = Session();
  EXPECT_EQ(Open(*c, "#sx_never_made").code, COMMAND_FAILED);
  const std::string text = LastError(*c);
  // The server's name for the table drops the # and is in upper case with an ending of its own.
  // The text is therefore searched in two parts, before and after that ending.
  EXPECT_NE(text.find("[ERROR] Temporary file definition [TMPSX_NEVER_MADE_"), std::string::npos) << text;
  EXPECT_NE(text.find("] not found."), std::string::npos) << text;
}

// A rollback takes back what the session changed and read inside the
// transaction; a slot emptied by a close on the way is passed over.
TEST_F(SessionE2E, RollbackShowsTheRowsAsTheyWereAndPassesOverClosedSlots) {
  std::string t = MakeTable("rbread", 3);
  auto c = Session();
  // The first open gets the lower slot, and closing it leaves a gap in front of the cursor in use.
  // The rollback has to step over that gap to reach the second cursor.
  tOpened closed = Open(*c, t), o = Open(*c, t);
  ASSERT_EQ(closed.code, 0);
  ASSERT_EQ(o.code, 0);
  auto& x = c->Begin(OP_CLOSE);
  x.WriteInt16(closed.id);
  ASSERT_EQ(c->Call(), 0);
  NEED_CURSOR_LOCKS(*c, o);
  auto op = [&](msint16 code) {
    c->Begin(code);
    return c->Call();
  };
  auto& l = c->Begin(OP_LOCK);
  l.WriteInt16(o.id);
  l.WriteByte(0);
  l.WriteDouble(2);
  ASSERT_EQ(c->Call(), 0);
  tRecord r;
  ASSERT_EQ(op(OP_STRCMTCTL), 0);
  std::string image(size_t(o.reclen), ' ');
  memcpy(&image[size_t(o.Offset("CODE"))], "C00002", 6);
  memcpy(&image[size_t(o.Offset("NAME"))], "in the tran ", 12);
  auto& u = c->Begin(OP_UPDATE);
  u.WriteInt16(o.id);
  u.WriteDouble(2);
  u.WriteBuffer(image.data(), o.reclen);
  ASSERT_EQ(c->Call(), 0) << LastError(*c);
  // Reads the changed row inside the transaction on purpose, so that the cursor holds the new name
  // when the rollback comes. After it the same moves must bring "name 2" again and not the row
  // read here.
  ASSERT_EQ(Move(*c, o, OP_FIRST, r), 0);
  ASSERT_EQ(Move(*c, o, OP_SKIP, r, 1), 0);
  EXPECT_EQ(Field(o, r, "NAME"), "in the tran ");
  EXPECT_EQ(op(OP_ROLLBACK), 0);
  EXPECT_EQ(op(OP_ENDCMTCTL), 0);
  ASSERT_EQ(Move(*c, o, OP_FIRST, r), 0);
  ASSERT_EQ(Move(*c, o, OP_SKIP, r, 1), 0);
  EXPECT_EQ(r.recno, 2);
  EXPECT_EQ(Field(o, r, "NAME"), "name 2      ");
  EXPECT_EQ(Psql("SELECT trim(name) FROM " + t + " WHERE r_e_c_n_o_ = 2"), "name 2");
  // An empty transaction at the end takes the commit through the session's tables as well, with
  // the closed slot still among them.
  ASSERT_EQ(op(OP_STRCMTCTL), 0);
  EXPECT_EQ(op(OP_COMMIT), 0);
  EXPECT_EQ(op(OP_ENDCMTCTL), 0);
}

// A soft flush writes the fields the client marked and answers the record as
// the database now has it; record number 0 is the current record, for the
// write and for the answer.
TEST_F(SessionE2E, SoftFlushAnswersTheRecordItWrote) {
  std::string t = MakeTable("softflush", 3);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  NEED_CURSOR_LOCKS(*c, o);
  // go is the record the cursor stands on and sent the number in the request. In the first case
  // the cursor is on 1 and record 2 is written; in the second 0 is sent and record 3, the current
  // one, is meant. at below works out to 2 and 3.
  const struct {
    double go, sent;
    const char* name;
  } cases[] = {{1, 2, "soft two    "}, {3, 0, "soft three  "}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    tRecord r;
    ASSERT_EQ(Move(*c, o, OP_GO, r, k.go), 0);
    const double at = k.sent ? k.sent : k.go;
    auto& l = c->Begin(OP_LOCK);
    l.WriteInt16(o.id);
    l.WriteByte(0);
    l.WriteDouble(at);
    ASSERT_EQ(c->Call(), 0);
    // Only fields whose first byte is not zero are written.
    std::string image(size_t(o.reclen), '\0');
    memcpy(&image[size_t(o.Offset("NAME"))], k.name, 12);
    auto& f = c->Begin(OP_SOFTFLUSH);
    f.WriteInt16(o.id);
    f.WriteDouble(k.sent);
    f.WriteBuffer(image.data(), o.reclen);
    ASSERT_EQ(c->Call(), 0) << LastError(*c);
    // Cleared so that the checks cannot be met by what the earlier move left in it.
    r = tRecord{};
    ReadRecord(*c, o, r);
    EXPECT_FALSE(c->buf.ReadFailed());
    EXPECT_EQ(r.recno, at);
    EXPECT_EQ(Field(o, r, "NAME"), k.name);
    // The image sent had zeros in CODE, so this value can only come from the database. It shows
    // that the unmarked field was left alone and that the reply is the stored record and not an
    // echo of the request.
    EXPECT_EQ(Field(o, r, "CODE"), "C0000" + std::to_string(int(at)));
    EXPECT_EQ(Psql("SELECT trim(name) FROM " + t + " WHERE r_e_c_n_o_ = " + std::to_string(int(at))),
              std::string(k.name).substr(0, std::string(k.name).find_last_not_of(' ') + 1));
  }
  // Without the record's lock nothing is written and no record follows the code.
  std::string image(size_t(o.reclen), '\0');
  memcpy(&image[size_t(o.Offset("NAME"))], "not written ", 12);
  auto& f = c->Begin(OP_SOFTFLUSH);
  f.WriteInt16(o.id);
  f.WriteDouble(1);
  f.WriteBuffer(image.data(), o.reclen);
  EXPECT_EQ(c->Call(), RECORD_LOCKED);
  EXPECT_EQ(c->buf.Remaining(), 0);
  EXPECT_EQ(Psql("SELECT trim(name) FROM " + t + " WHERE r_e_c_n_o_ = 1"), "name 1");
}

// A record request cut after its table id is refused whole: it never falls
// back to the current record.
TEST_F(SessionE2E, RecordRequestsCutAfterTheTableIdAreRefused) {
  std::string t = MakeTableWithDeleted("cut", 2, 1);
  auto c = Session();
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  tRecord r;
  ASSERT_EQ(Move(*c, o, OP_GO, r, 1), 0);
  for (msint16 op : {OP_GO, OP_DELETE, OP_RECALL, OP_LOCK, OP_UNLOCK, OP_SOFTLOCK}) {
    SCOPED_TRACE(op);
    auto& b = c->Begin(op);
    b.WriteInt16(o.id);
    // These two have a byte before the record number. Sending it places the cut exactly where the
    // number should begin, as in the other requests.
    if (op == OP_LOCK || op == OP_UNLOCK) b.WriteByte(0);
    EXPECT_EQ(c->Call(), COMM_PARAM_ERROR);
  }
  // Record 1 is the current one and marked deleted, so a recall falling back on it would turn the
  // expected "D,L" into "L,L".
  EXPECT_EQ(Psql("SELECT string_agg(CASE WHEN d_e_l_e_t_ = '*' THEN 'D' ELSE 'L' END, ',' ORDER BY r_e_c_n_o_) FROM " +
                 t),
            "D,L");
}

// A session parameter keeps the value it was given.
TEST_F(SessionE2E, SessionParameterKeepsItsValue) {
  auto c = Session();
  const std::string name = "pv_" + std::to_string(getpid());
  auto& p = c->Begin(OP_SETPARAM);
  p.WriteString(name.c_str());
  p.WriteString("kept value");
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(Psql("SELECT trim(param_value) FROM zix_param WHERE param_name = '" + name + "'"), "kept value");
}

// ---- idle release -----------------------------------------------------------------------

TEST_F(SessionE2E, IdleConnectionIsReleasedAndRestoredWithItsParameters) {
  auto c = Session("POSTGRES/VMXREL");
  const std::string name = "idle_" + std::to_string(getpid());
  auto& p = c->Begin(OP_SETPARAM);
  p.WriteString(name.c_str());
  p.WriteString("kept");
  ASSERT_EQ(c->Call(), 0);
  // param_session holds the process id of the database backend that stored the parameter, as the
  // look-up in pg_stat_activity below relies on. It tells which connection the row belongs to.
  const std::string q = "SELECT param_session FROM zix_param WHERE param_name = '" + name + "'";
  const std::string before = Psql(q);
  ASSERT_FALSE(before.empty());
  const std::string alive = "SELECT count(*) FROM pg_stat_activity WHERE pid = ";
  EXPECT_EQ(Psql(alive + before), "1");
  // Keeps the last answer of the loop, which allows at least twenty seconds for a release due
  // after six. The idle session sends nothing meanwhile, since a request would count as activity.
  std::string gone;
  // Six seconds of idle time: a loaded machine's psql runs must not outlast it
  // before the first check.
  for (int i = 0; i < 200 && (gone = Psql(alive + before)) != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gone, "0") << "the backend stayed after the idle time";
  // Any request makes the session connect again. The row then has to be back under the id of a new
  // backend, which is why after must differ from before and be alive.
  c->Begin(OP_VERSION);
  ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
  const std::string after = Psql(q);
  ASSERT_FALSE(after.empty()) << "the parameter was not restored";
  EXPECT_NE(after, before);
  EXPECT_EQ(Psql(alive + after), "1");
}

// A connection inside a transaction is kept however long the session idles:
// the change made before the pause is committed after it.
TEST_F(SessionE2E, IdleConnectionInsideATransactionIsKept) {
  std::string t = MakeTable("idletx", 1);
  auto c = Session("POSTGRES/VMXREL");
  tOpened o = Open(*c, t);
  ASSERT_EQ(o.code, 0);
  NEED_CURSOR_WRITES(*c, o);
  auto op = [&](msint16 code) {
    c->Begin(code);
    return c->Call();
  };
  ASSERT_EQ(op(OP_STRCMTCTL), 0);
  std::string image(size_t(o.reclen), ' ');
  memcpy(&image[size_t(o.Offset("CODE"))], "IT0001", 6);
  auto& w = c->Begin(OP_WRITE);
  w.WriteInt16(o.id);
  w.WriteBuffer(image.data(), o.reclen);
  ASSERT_EQ(c->Call(), 0);
  // Past the release interval of six seconds.
  std::this_thread::sleep_for(std::chrono::seconds(9));
  // Had the pause released the connection, PostgreSQL would have rolled the write back with it,
  // and the count below would be 0 even if the commit were answered with success.
  EXPECT_EQ(op(OP_COMMIT), 0);
  EXPECT_EQ(op(OP_ENDCMTCTL), 0);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE code = 'IT0001'"), "1")
      << "the transaction went with an idle release";
}

// ---- robustness ------------------------------------------------------------------------

TEST_F(SessionE2E, RandomAndTruncatedFramesLeaveServerAndDatabaseAlone) {
  std::string t = MakeTable("fuzz", 3);
  const std::string snapshot = Psql("SELECT string_agg(code || d_e_l_e_t_ || r_e_c_n_o_, ',' ORDER BY r_e_c_n_o_) FROM " + t);
  // The seed includes the process id, so each run tries other frames. To repeat a run, the same
  // seed has to be put in by hand.
  std::mt19937 rng(20240224u + unsigned(getpid()));
  int answered = 0, closed = 0;
  for (int round = 0; round < 60; ++round) {
    auto c = Session();
    tOpened o = Open(*c, t);
    ASSERT_EQ(o.code, 0);
    for (int i = 0; i < 20; ++i) {
      // Operation codes that read fields, with random bodies or truncated.
      static const msint16 ops[] = {OP_OPEN,  OP_CLOSE, OP_GO,     OP_SKIP,    OP_SEEK,    OP_LOCK,
                                    OP_UNLOCK, OP_WRITE, OP_UPDATE, OP_DELETE,  OP_RECALL,  OP_FILTER,
                                    OP_SETKEY, OP_SKIPEX, OP_MULTLOCK, OP_SEEK2, OP_SETPARAM, OP_SOFTLOCK};
      msint16 op = ops[rng() % (sizeof ops / sizeof ops[0])];
      std::string body(size_t(rng() % 24), '\0');
      for (auto& ch : body) ch = char(rng());
      // A random id would hardly ever hit an open table. About half of the bodies long enough get
      // the real one, written low byte first, which is enough because the id is small.
      if (op != OP_OPEN && body.size() >= 2 && rng() % 2) {
        body[0] = char(o.id), body[1] = 0;  // aim at the open table sometimes
      }
      // Five bytes hold the table id and three more, too few for a record number or a record
      // image. Requests that change records can thus never be complete, and this is what allows
      // the test to demand an unchanged table at the end.
      if (op == OP_WRITE || op == OP_UPDATE || op == OP_DELETE || op == OP_RECALL) body.resize(std::min<size_t>(body.size(), 5));
      std::string frame(6, '\0');
      // The length counts the whole frame, its own four bytes and the two of the operation
      // included, so the frame is well formed and only its body is random.
      int32_t len = int32_t(6 + body.size());
      memcpy(&frame[0], &len, 4);
      memcpy(&frame[4], &op, 2);
      frame += body;
      if (!c->SendRaw(frame)) break;
      // Either outcome is allowed for a single frame. No reply within five seconds counts as a
      // closed session, and the next round starts a new one.
      if (c->ReceiveFrame(5000)) {
        ++answered;
      } else {
        ++closed;
        break;
      }
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_TRUE(server->Alive());
  // A living process is not enough: a new login and an answered request show that the server still
  // serves.
  auto check = Session();
  check->Begin(OP_BUILD);
  EXPECT_TRUE(check->SendFrame() && check->ReceiveFrame()) << "the server stopped serving";
  EXPECT_EQ(Psql("SELECT string_agg(code || d_e_l_e_t_ || r_e_c_n_o_, ',' ORDER BY r_e_c_n_o_) FROM " + t), snapshot);
}

}  // namespace

namespace {

TEST(SessionShutdown, ServerStopEndsConnectedSessions) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tServerProcess server("[General]\nThreadMin=2\nODBC30=1\n[POSTGRES]\nClientLibrary=libodbc.so.2\n" + EnvSection("VMX"),
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  tProtoClient c;
  ASSERT_TRUE(c.Open(server.port));
  tProtoClient::tLogin l;
  l.environment = "POSTGRES/VMX";
  ASSERT_EQ(c.Login(l), 0) << server.Output();
  const auto t0 = std::chrono::steady_clock::now();
  // The client stays connected and idle while the server is told to stop, so the session is
  // waiting for a request that will not come.
  kill(server.pid, SIGTERM);
  int status = 0;
  bool exited = false;
  // Polls with WNOHANG, because a blocking wait would hang the whole test run if the server did
  // not end.
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(15)) {
    if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
      exited = true;
      // The child has been collected and the system may give its number to another process, so the
      // helper must not signal or wait for it any more.
      server.pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(exited) << "the server waited for its session";
  // exited has to be part of the condition: status starts at 0, which reads as a normal exit with
  // code 0 even if the server never ended.
  EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Output();
  EXPECT_NE(server.Output().find("Exit ZixClient Thread"), std::string::npos) << server.Output();
  EXPECT_TRUE(c.ClosedWithin(1000));
}

}  // namespace
