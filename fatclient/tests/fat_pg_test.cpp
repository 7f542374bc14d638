// A host program that loads libvelmorix64.so with dlopen (it is linked with
// neither the client nor the server library) and works on the real
// PostgreSQL fixture in process, without a listener of its own.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_velmorix/core/tests/auditpeer.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;

typedef void* H;
// Holds the library handle and one pointer per export used here, all null until Load binds them.
// The signatures are written by hand, and nothing checks them against the library: a wrong
// parameter type still compiles and is undefined behaviour at the call.
struct tApi {
  void* so = nullptr;
  H (*GetZixConn)(short, short) = nullptr;
  short (*Connect)(H, char*, char*, char*) = nullptr;
  short (*DisConnect)(H) = nullptr;
  short (*Release)(H) = nullptr;
  short (*Open)(H, char*, bool, bool) = nullptr;
  short (*SetKeyC)(H, short, const char*) = nullptr;
  short (*Seek)(H, short, char*, short, short) = nullptr;
  short (*SkipRaw)(H, short, char*, int, short) = nullptr;
  // Moves n records relative to the current one, with no record buffer passed. Negative n fits the
  // type as well; the tests read fields through GetInternalFld instead of a buffer.
  short Skip(H h, short w, int n) { return SkipRaw(h, w, nullptr, n, 0); }
  short (*InitRecord)(H, short, char*) = nullptr;
  short (*SetInternalFld)(H, short, const char*, const char*) = nullptr;
  char* (*GetInternalFld)(H, short, const char*) = nullptr;
  short (*Write)(H, short, char*) = nullptr;
  short (*BeginTran)(H) = nullptr;
  short (*Execute)(H, char*, int) = nullptr;
  short (*Query)(H, char*) = nullptr;
  short (*First)(H, short, char*, short) = nullptr;
  void (*Shutdown)() = nullptr;
  bool** (*SetExitFlag)(bool*) = nullptr;
  void (*EmbeddedDB)(int, int, char*, int) = nullptr;
  void (*EmbeddedMonitor)(int, int, char*, int) = nullptr;
  void (*EmbeddedLock)(int, int, char*, int) = nullptr;
  short (*APICache)(H, const char*, char**) = nullptr;
  short (*FreeMem)(void*) = nullptr;
  short (*InternalF)(H, short, char*, short, short) = nullptr;
  short (*Lock)(H, short, int) = nullptr;
  short (*UnLock)(H, short, int) = nullptr;
  short (*FLock)(H, short, short) = nullptr;
  short (*FUnLock)(H, short) = nullptr;

  // A cache command's answer text.
  std::string Cache(H h, const char* command) {
    char* answer = nullptr;
    APICache(h, command, &answer);
    std::string text = answer ? answer : "<none>";
    // The text is copied before this point because the buffer belongs to the library and goes back
    // through the library's own FreeMem, not through the host's free or delete.
    if (answer) FreeMem(answer);
    return text;
  }

  // F is deduced from the member passed in, so the cast follows the member's declaration and the
  // type is written once. A symbol that is not found leaves the member null.
  template <class F>
  void Sym(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(so, name));
  }
  bool Load() {
    // RTLD_NOW resolves function references here, so a missing dependency fails the load and not
    // some later call. RTLD_LOCAL keeps the exports out of the global scope, which matters because
    // the remote client library exports the same v40ZQ_ names and both live in this process.
    so = dlopen(VELMORIX64_SO, RTLD_NOW | RTLD_LOCAL);
    if (!so) return false;
    Sym(GetZixConn, "v40ZQ_GetZixConn");
    Sym(Connect, "v40ZQ_Connect");
    Sym(DisConnect, "v40ZQ_DisConnect");
    Sym(Release, "v40ZQ_Release");
    Sym(Open, "v40ZQ_Open");
    Sym(SetKeyC, "v40ZQ_SetKeyC");
    Sym(Seek, "v40ZQ_Seek2");
    Sym(SkipRaw, "v40ZQ_Skip");
    Sym(InitRecord, "v40ZQ_InitRecord");
    Sym(SetInternalFld, "v40ZQ_SetInternalFld");
    Sym(GetInternalFld, "v40ZQ_GetInternalFld");
    Sym(Write, "v40ZQ_Write");
    // The transaction entry is exported under a name unlike the member's;
    // OpenTransactionIsRolledBackAtDisconnect relies on it opening a transaction.
    Sym(BeginTran, "v40ZQ_StrCmtCtl");
    Sym(Execute, "v40ZQ_Execute");
    Sym(Query, "v40ZQ_Query");
    Sym(First, "v40ZQ_First");
    Sym(Shutdown, "v40ZQ_Shutdown");
    Sym(SetExitFlag, "v40ZQ_SetExitFlag");
    Sym(EmbeddedDB, "ZQ_EmbeddedDBServer");
    Sym(EmbeddedMonitor, "ZQ_EmbeddedMonitor");
    Sym(EmbeddedLock, "ZQ_EmbeddedLockServer");
    Sym(APICache, "v40ZQ_APICache");
    Sym(FreeMem, "v40ZQ_FreeMem");
    Sym(InternalF, "v40ZQ_InternalF");
    Sym(Lock, "v40ZQ_Lock");
    Sym(UnLock, "v40ZQ_UnLock");
    Sym(FLock, "v40ZQ_FLock");
    Sym(FUnLock, "v40ZQ_FUnLock");
    // Only the pointers listed here decide the result. A newly bound export has to be added to
    // this expression if its absence is to fail the suite setup.
    return GetZixConn && Connect && Open && SkipRaw && Write && Seek && SetKeyC && Execute && Query && BeginTran && First && EmbeddedDB && SetExitFlag;
  }
};

// Both statics are initialised once, in this order, so the first caller gets bound pointers. The
// result is dropped because the suite setup calls Load again and asserts on it; that second dlopen
// returns the handle of the library already loaded, and the pointers are bound to the same
// addresses.
tApi& Api() {
  static tApi api;
  static bool loaded = api.Load();
  (void)loaded;
  return api;
}

// Reads a whole file into a string. A file that cannot be opened gives an empty string and no
// error, so a log that was not written counts as one without the searched text.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The host's working directory holds velmorix.ini; the library reads it from
// there since the host never sets a server directory.
class FatPg : public ::testing::Test {
 protected:
  // Runs once per suite, and again through the derived suites, each time with a fresh directory
  // and a freshly built table. The directory and the ini come before the library is loaded and
  // before any handle is made, since the server takes its settings from the working directory.
  static void SetUpTestSuite() {
    const DbFixture& db = DbFixture::Get("pg");
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vmxfat-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    // This changes the directory of the whole process. The tests read the logs back through the
    // full path in dir, while the library finds and writes its files relative to here.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A configured data source name wins; without one the connection string spells out driver,
    // host, port and database. User and password go into both forms.
    std::string conn = db.dsn.empty() ? "DRIVER={PostgreSQL ANSI};Servername=" + db.host + ";Port=" + db.port +
                                            ";Database=" + db.database + ";UID=" + db.user + ";PWD=" + db.password
                                      : "DSN=" + db.dsn + ";UID=" + db.user + ";PWD=" + db.password;
    password = db.password;
    std::ofstream ini(dir + "/velmorix.ini");
    ini << "[General]\nODBC30=1\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\nConnectionMode=2\n"
        << "ConnectionString=" << conn << "\n";
    ini.close();
    // The process id keeps two test processes on one database apart. Suites of the same process
    // share the name, which is why the SQL below drops the table first.
    table = "fat_" + std::to_string(getpid());
    int st = 0;
    // Row i gets the code C plus i padded to five digits, the name "name i" and record number i: i
    // = 7 gives C00007, "name 7", 7. The tests count on these values and on the index named after
    // the table with _1, which orders by code and then record number. The char columns are blank
    // padded, so reads have to strip the padding.
    db.Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                 " (code char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT "
                 "NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, "
                 "CONSTRAINT " + table + "_pk PRIMARY KEY (r_e_c_n_o_)); CREATE INDEX " + table + "_1 ON " + table +
                 " (code, r_e_c_n_o_); INSERT INTO " + table +
                 " (code,name,r_e_c_n_o_) SELECT 'C' || lpad(i::text, 5, '0'), 'name ' || i, i FROM "
                 "generate_series(1,20) i; SELECT 1",
             &st);
    ASSERT_TRUE(Api().Load());
  }
  // The host stops the in-process server before it exits, as a host must:
  // database client libraries are torn down at exit.
  static void TearDownTestSuite() {
    if (Api().Shutdown) Api().Shutdown();
  }
  static std::string dir, table, password;

  // Makes a handle and connects it to the environment set up in the ini. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value: after a failed connect
  // the test goes on with an unconnected handle. The caller releases the handle. The casts are
  // there because the API takes char* even for text it is given.
  H Connected(const char* server = "localhost") {
    H h = Api().GetZixConn(0, 0);
    EXPECT_EQ(Api().Connect(h, const_cast<char*>(server), const_cast<char*>("POSTGRES/VMX"),
                            const_cast<char*>("tester")),
              0);
    return h;
  }
};
// Derived suites use these same objects, and each suite's setup overwrites them.
std::string FatPg::dir, FatPg::table, FatPg::password;

std::string Fld(H h, short w, const char* name, size_t n) {
  const char* p = Api().GetInternalFld(h, w, name);
  if (!p) return "<none>";
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(FatPg, ServesInProcessWithoutListener) {
  // The mixed-case host name is deliberate input: other tests pass "localhost", and both spellings
  // have to reach the in-process server.
  H h = Connected("LocalHost");
  short w = Api().Open(h, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(w, 0);
  // The order has to be set before the seek, because the six-character key below is a value of
  // this index's first column.
  ASSERT_EQ(Api().SetKeyC(h, w, const_cast<char*>((table + "_1").c_str())), 0);
  ASSERT_EQ(Api().Seek(h, w, const_cast<char*>("C00007"), 6, false), 0);
  EXPECT_EQ(Fld(h, w, "NAME", 12), "name 7");
  // In index order two records on from C00007 is C00009, which shows that the seek left a position
  // that relative moves continue from.
  EXPECT_EQ(Api().Skip(h, w, 2), 0);
  EXPECT_EQ(Fld(h, w, "CODE", 6), "C00009");

  // An append without a record buffer: the record is initialised, its fields are set one by one by
  // name, and Write with a null buffer sends them. The row is then looked up through the fixture's
  // own query, so it must have reached the database and not just the library's buffer.
  Api().InitRecord(h, w, nullptr);
  Api().SetInternalFld(h, w, "CODE", "Z00001");
  Api().SetInternalFld(h, w, "NAME", "appended    ");
  Api().SetInternalFld(h, w, "D_E_L_E_T_", " ");
  EXPECT_EQ(Api().Write(h, w, nullptr), 0);
  int st = 0;
  EXPECT_NE(DbFixture::Get("pg").Query("SELECT name FROM " + table + " WHERE code='Z00001'", &st).find("appended"),
            std::string::npos);
  const std::string upd = "UPDATE " + table + " SET name='bysql' WHERE code='C00001'";
  EXPECT_EQ(Api().Execute(h, const_cast<char*>(upd.c_str()), int(upd.size())), 0);
  const std::string sel = "SELECT code, name FROM " + table + " WHERE code = 'C00001'";
  // A query gives back a number used like the one from Open: First positions on it and the field
  // reader works on it. The updated name is checked both here and through the fixture.
  short q = Api().Query(h, const_cast<char*>(sel.c_str()));
  ASSERT_GT(q, 0);
  ASSERT_EQ(Api().First(h, q, nullptr, 0), 0);
  EXPECT_EQ(Fld(h, q, "NAME", 12), "bysql");
  EXPECT_NE(DbFixture::Get("pg").Query("SELECT name FROM " + table + " WHERE code='C00001'", &st).find("bysql"),
            std::string::npos);

  // No socket of our own listens: the request went through no port.
  char cmd[128];
  // The comma after the pid stops a prefix match: pid=12, does not match a line with pid=123. grep
  // -c prints the number of listening sockets that belong to this process, and the test wants 0.
  snprintf(cmd, sizeof cmd, "ss -ltnp 2>/dev/null | grep -c 'pid=%d,' ", int(getpid()));
  FILE* p = popen(cmd, "r");
  char out[16] = {0};
  ASSERT_TRUE(p);
  (void)!fgets(out, sizeof out, p);
  pclose(p);
  EXPECT_EQ(atoi(out), 0);

  EXPECT_EQ(Api().DisConnect(h), 0);
  // After the disconnect the next call answers -2, on a fresh frame.
  EXPECT_EQ(Api().Skip(h, w, 1), -2);
  Api().Release(h);

  // The console is read after disconnect and release, so it covers the whole life of the session,
  // start to end. The ini in the same directory holds the password inside the connection string,
  // which is why both logs are searched for it.
  const std::string console = Slurp(dir + "/dbconsole.log");
  EXPECT_NE(console.find("Velmorix started without SOCKETs Interface."), std::string::npos);
  EXPECT_NE(console.find("Begin ZixClient Connection"), std::string::npos);
  EXPECT_EQ(console.find(password), std::string::npos) << "a password reached the console";
  EXPECT_EQ(Slurp(dir + "/velmorix.log").find(password), std::string::npos) << "a password reached the error log";
}

TEST_F(FatPg, ConsoleFileMovesToItsBackupPastItsLimit) {
  std::string ini = Slurp(dir + "/velmorix.ini");
  // The section header is 10 characters with its newline. Replacing it with itself plus a new line
  // puts the key inside [General] without touching the other settings; the other ini edits work
  // the same way.
  ini.replace(ini.find("[General]\n"), 10, "[General]\nConsoleMaxSize=3000\n");
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the next handle is made.
  std::ofstream(dir + "/velmorix.ini") << ini;
  // An older backup would satisfy the checks below without any move having happened in this test.
  remove((dir + "/dbconsole.bak").c_str());
  // Several sessions are run so that their start and end messages push the console past 3000
  // bytes.
  for (int i = 0; i < 3; ++i) {
    H h = Connected();
    Api().DisConnect(h);
    Api().Release(h);
  }
  const std::string backup = Slurp(dir + "/dbconsole.bak");
  EXPECT_GT(backup.size(), 3000u);
  // A console smaller than its backup means writing began again in a new file, and the end message
  // found in it shows that logging went on after the move.
  EXPECT_LT(Slurp(dir + "/dbconsole.log").size(), backup.size());
  EXPECT_NE(Slurp(dir + "/dbconsole.log").find("End ZixClient Connection"), std::string::npos);
}

TEST_F(FatPg, OpenTransactionIsRolledBackAtDisconnect) {
  H h = Connected();
  short w = Api().Open(h, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(w, 0);
  ASSERT_EQ(Api().BeginTran(h), 0);
  Api().InitRecord(h, w, nullptr);
  Api().SetInternalFld(h, w, "CODE", "T00001");
  Api().SetInternalFld(h, w, "D_E_L_E_T_", " ");
  // The write has to succeed inside the transaction; otherwise the missing row further down would
  // say nothing about a rollback.
  EXPECT_EQ(Api().Write(h, w, nullptr), 0);
  EXPECT_EQ(Api().DisConnect(h), 0);
  Api().Release(h);
  int st = 0;
  // The search is for the digit 1: a committed row would make the count 1, a rolled back one
  // leaves it 0.
  EXPECT_EQ(DbFixture::Get("pg").Query("SELECT count(*) FROM " + table + " WHERE code='T00001'", &st).find('1'),
            std::string::npos);
  EXPECT_NE(Slurp(dir + "/dbconsole.log").find("[WARNING] Exit with active transaction."), std::string::npos);
}

TEST_F(FatPg, FailedConnectLeavesAUsableHandle) {
  H h = Api().GetZixConn(0, 0);
  // The ini has a section for POSTGRES/VMX and none for POSTGRES/NOPE, so this connect has no
  // settings to work with and must answer a negative code.
  EXPECT_LT(Api().Connect(h, const_cast<char*>("localhost"), const_cast<char*>("POSTGRES/NOPE"),
                          const_cast<char*>("tester")),
            0);
  // A request on a handle that is not connected answers -2, the same code as after a disconnect or
  // a shutdown.
  EXPECT_EQ(Api().Skip(h, 1, 1), -2);
  // The same handle connects afterwards.
  EXPECT_EQ(Api().Connect(h, const_cast<char*>("localhost"), const_cast<char*>("POSTGRES/VMX"),
                          const_cast<char*>("tester")),
            0);
  Api().DisConnect(h);
  Api().Release(h);
}

// Two in-process handles of one host thread are two lock holders, as two
// socket sessions are: one's locks refuse the other, and one's end leaves
// the other's locks alone.
TEST_F(FatPg, HandlesOfOneThreadHoldLocksApart) {
  H a = Connected();
  H b = Connected();
  short wa = Api().Open(a, const_cast<char*>(table.c_str()), false, false);
  short wb = Api().Open(b, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(wa, 0);
  ASSERT_GT(wb, 0);
  // From here a holds record 3. The result -31 is the refusal the other handles are expected to
  // get.
  ASSERT_EQ(Api().Lock(a, wa, 3), 0);
  EXPECT_EQ(Api().Lock(b, wb, 3), -31) << "a record another handle holds";
  EXPECT_EQ(Api().FLock(b, wb, 1), -31) << "a table with another handle's record lock";
  EXPECT_EQ(Api().Lock(b, wb, 4), 0);
  // b's end gives back b's locks only.
  Api().DisConnect(b);
  Api().Release(b);
  // A third handle shows whose locks went with b: record 3 is still refused because a holds it,
  // while record 4, which b held, is free.
  H c = Connected();
  short wc = Api().Open(c, const_cast<char*>(table.c_str()), false, false);
  EXPECT_EQ(Api().Lock(c, wc, 3), -31) << "a's lock went with b's session";
  EXPECT_EQ(Api().Lock(c, wc, 4), 0);
  ASSERT_EQ(Api().UnLock(a, wa, 3), 0);
  EXPECT_EQ(Api().Lock(c, wc, 3), 0);
  // c now holds records 3 and 4, so a's table lock is refused. After c ends, the same call
  // succeeds, which shows that c's locks were given back at its end.
  EXPECT_EQ(Api().FLock(a, wa, 1), -31);
  Api().DisConnect(c);
  Api().Release(c);
  EXPECT_EQ(Api().FLock(a, wa, 1), 0);
  EXPECT_EQ(Api().FUnLock(a, wa), 0);
  Api().DisConnect(a);
  Api().Release(a);
}

// A profiled session counts each request once, in process as over a socket;
// its report is written when the session ends.
TEST_F(FatPg, ProfileCountsEachRequestOnce) {
  H h = Connected();
  char text[64] = "SETPROFILEON";
  // The buffer works both ways: it carries the command in and the answer out. That is why the
  // command's length and the buffer's full size are passed separately, and why the array is larger
  // than the command; the 22-character answer has to fit with its terminator.
  ASSERT_GT(Api().InternalF(h, 36, text, short(strlen(text)), short(sizeof text)), 0);
  EXPECT_STREQ(text, "THREAD PROFILE ENABLED");
  const std::string upd = "UPDATE " + table + " SET name='profiled' WHERE code='C00002'";
  // Five requests make the two outcomes distinct: counted once each they show as 5, counted twice
  // as 10.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Api().Execute(h, const_cast<char*>(upd.c_str()), int(upd.size())), 0);
  Api().DisConnect(h);
  Api().Release(h);
  const std::string console = Slurp(dir + "/dbconsole.log");
  const size_t at = console.find("[INFO] Operation Calls :");
  ASSERT_NE(at, std::string::npos) << console;
  // The report is cut from its heading to the next row of dashes, so numbers elsewhere in the
  // console cannot match. Without a closing row the cut runs to the end of the text.
  const std::string report = console.substr(at, console.find("-----", at) - at);
  // The colon and the blanks pin down the whole number: ": 5 " matches neither ": 15 " nor ": 50
  // ".
  EXPECT_NE(report.find(": 5 "), std::string::npos) << report;
  EXPECT_EQ(report.find(": 10 "), std::string::npos) << report;
}

// The in-process server listens on a port of its own as well and admits
// loopback clients to its lock service: what the client caches need.
class FatCache : public FatPg {
 protected:
  // A static setup in a derived class hides the base one, so it has to be called explicitly. It
  // comes first because it creates the directory and the ini edited here. The library is loaded by
  // then, but no handle has been made, so the server starts with the new port.
  static void SetUpTestSuite() {
    FatPg::SetUpTestSuite();
    port = velmorix::testing::FreeLoopbackPort();
    std::string ini = Slurp(dir + "/velmorix.ini");
    ini.replace(ini.find("[General]\n"), 10,
                "[General]\nPort=" + std::to_string(port) + "\nLockPeerClients=127.0.0.1\n");
    std::ofstream(dir + "/velmorix.ini") << ini;
    // These are settings for the remote client library, which the unload test later judges by the
    // lines in skorv.log.
    std::ofstream(dir + "/skorv.ini") << "[GENERAL]\nClientLog=1\nCacheTrace=1\n";
  }
  static int port;
};
int FatCache::port = 0;

// Walks the table from the first record until a call answers non-zero. The end of the table and an
// error both stop the walk, so callers check the size or the content of the list.
std::vector<std::string> Names(H h, short w) {
  std::vector<std::string> names;
  for (short rc = Api().First(h, w, nullptr, 0); rc == 0; rc = Api().Skip(h, w, 1)) names.push_back(Fld(h, w, "NAME", 12));
  return names;
}

// libskorv.so, loaded beside the in-process library: the remote client.
struct tSkorv {
  // This has to stay the first member: initialisers run in declaration order, and the ones below
  // look their symbols up through it. Tests check this handle as well as the pointers, since a
  // null handle makes dlsym search the global scope on glibc.
  void* so = dlopen(SKORV_SO, RTLD_NOW | RTLD_LOCAL);
  H (*GetZixConn)(short, short) = reinterpret_cast<H (*)(short, short)>(dlsym(so, "v40ZQ_GetZixConn"));
  short (*Connect)(H, char*, char*, char*) =
      reinterpret_cast<short (*)(H, char*, char*, char*)>(dlsym(so, "v40ZQ_Connect"));
  short (*Open)(H, char*, bool, bool) = reinterpret_cast<short (*)(H, char*, bool, bool)>(dlsym(so, "v40ZQ_Open"));
  short (*Skip)(H, short, char*, int, short) =
      reinterpret_cast<short (*)(H, short, char*, int, short)>(dlsym(so, "v40ZQ_Skip"));
  short (*GoTop)(H, short, char*, short) =
      reinterpret_cast<short (*)(H, short, char*, short)>(dlsym(so, "v40ZQ_First"));
  char* (*GetInternalFld)(H, short, const char*) =
      reinterpret_cast<char* (*)(H, short, const char*)>(dlsym(so, "v40ZQ_GetInternalFld"));
  short (*Release)(H) = reinterpret_cast<short (*)(H)>(dlsym(so, "v40ZQ_Release"));
  short (*Execute)(H, char*, int) = reinterpret_cast<short (*)(H, char*, int)>(dlsym(so, "v40ZQ_Execute"));
  short (*DisConnect)(H) = reinterpret_cast<short (*)(H)>(dlsym(so, "v40ZQ_DisConnect"));
};

// Fills exactly n bytes, looping because recv may return fewer than asked. The five seconds apply
// to each wait, not to the whole read. A timeout, an error and a peer that closed early all give
// false, with part of the buffer possibly written.
bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 5000) <= 0) return false;
    const ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

// The host's side: reads the first packet up to the connection kind and hands
// the socket over; the call returns when the connection has ended.
void HandOver(int fd, std::atomic<int>& served, std::atomic<int>& kinds0) {
  char head[4];
  // Until a library entry is called this function owns the socket and closes it on each early
  // return. Those returns skip the count in served, so AllEnded then answers false.
  if (!ReadAll(fd, head, 4)) {
    close(fd);
    return;
  }
  uint32_t total = 0;
  // The length is taken in the machine's own byte order and includes its own four bytes. With a
  // total of 20, another 16 bytes are read and 8 remain as data after the 12-byte header.
  memcpy(&total, head, 4);
  // A frame shorter than its header would make the data length negative, and the upper bound
  // limits what a peer can make this side allocate.
  if (total < 12 || total > 65536) {
    close(fd);
    return;
  }
  std::vector<char> frame(total);
  memcpy(frame.data(), head, 4);
  if (!ReadAll(fd, frame.data() + 4, total - 4)) {
    close(fd);
    return;
  }
  // Byte 11 picks the library entry and byte 10 is passed on to it. The data pointer refers into
  // frame, which lives until the entry has returned.
  const char order = frame[10], kind = frame[11];
  char* data = frame.data() + 12;
  const int len = int(total - 12);
  if (kind == '0') {
    ++kinds0;
    // From this call on the socket is the library's to close; this side closes it only for a kind
    // it does not know. The entry blocks this thread for as long as the connection lasts.
    Api().EmbeddedDB(fd, order, data, len);
  } else if (kind == '1') {
    Api().EmbeddedMonitor(fd, order, data, len);
  } else if (kind == '2') {
    Api().EmbeddedLock(fd, order, data, len);
  } else {
    close(fd);
  }
  ++served;
}

// The host's own port: every accepted socket is handed over on a thread of
// its own; `served` counts the hand-overs that have returned.
struct tHostPort {
  int lsock = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0}, served{0}, kinds0{0};
  std::vector<std::thread> workers;
  std::thread acceptor;

  tHostPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port field lets the kernel pick a free port, which getsockname then reads back.
    // If bind or listen fails, port stays 0 and no thread starts, so tests check the port before
    // using the object.
    if (bind(lsock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lsock, 8) != 0) return;
    socklen_t alen = sizeof addr;
    getsockname(lsock, reinterpret_cast<sockaddr*>(&addr), &alen);
    port = ntohs(addr.sin_port);
    acceptor = std::thread([this] {
      while (!stop) {
        pollfd pf{lsock, POLLIN, 0};
        // The short timeout lets the loop look at stop about ten times a second; a blocking accept
        // could hold up the destructor without end.
        if (poll(&pf, 1, 100) <= 0) continue;
        int fd = accept(lsock, nullptr, nullptr);
        if (fd < 0) continue;
        // Counted before the worker starts, so served cannot run ahead of accepted and AllEnded
        // cannot be true while a connection is being handed over.
        ++accepted;
        workers.emplace_back(HandOver, fd, std::ref(served), std::ref(kinds0));
      }
    });
  }
  // Whether every handed-over connection has ended within 15 seconds.
  bool AllEnded() {
    // The steady clock keeps the limit right when the wall clock is changed. The counters are
    // compared once more after the loop, so the result tells a finished wait from one that ran out
    // of time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (served.load() < accepted.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return served.load() == accepted.load();
  }
  ~tHostPort() {
    stop = true;
    // The acceptor is joined first because it appends to workers, which may be walked only after
    // that. Joining the workers waits for the library entries to return, so the exit flag or the
    // clients must have ended the connections by then. The listening socket is closed last, when
    // nothing polls it any more.
    if (acceptor.joinable()) acceptor.join();
    for (auto& t : workers) t.join();
    close(lsock);
  }
};

TEST_F(FatPg, HostSocketsServeSkorvClientsUntilTheExitFlag) {
  bool exitFlag = false;
  // The library gives back the address of its own pointer variable, so following it once must lead
  // to the flag just registered. The flag is a local of this test, which is why the pointer is set
  // to null again before the test returns.
  bool** registered = Api().SetExitFlag(&exitFlag);
  ASSERT_TRUE(registered && *registered == &exitFlag);
  H local = Connected();  // the server runs in this process from here on
  {
    tHostPort host;
    ASSERT_GT(host.port, 0);
    tSkorv sk;
    ASSERT_TRUE(sk.so && sk.Connect && sk.GetInternalFld);
    // The API takes the port as a short. A port above 32767 becomes negative but keeps its 16
    // bits: 40000 is passed as -25536.
    H remote = sk.GetZixConn(0, short(host.port));
    ASSERT_EQ(sk.Connect(remote, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                         const_cast<char*>("remote")),
              0);
    short w = sk.Open(remote, const_cast<char*>(table.c_str()), false, false);
    ASSERT_GT(w, 0);
    ASSERT_EQ(sk.GoTop(remote, w, nullptr, 0), 0);
    const char* code = sk.GetInternalFld(remote, w, "CODE");
    ASSERT_TRUE(code);
    EXPECT_EQ(std::string(code, 6), "C00001");
    // One hand-over of kind '0' shows that the remote client came in through the host's port.
    EXPECT_EQ(host.kinds0.load(), 1);

    // The host raises its flag: every handed-over connection ends and its
    // socket is closed; the remote client then finds its connection gone.
    exitFlag = true;
    EXPECT_TRUE(host.AllEnded());
    EXPECT_LT(sk.Skip(remote, w, nullptr, 1, 0), 0);
    sk.Release(remote);
  }
  Api().SetExitFlag(nullptr);
  Api().DisConnect(local);
  Api().Release(local);
}

// The monitor and lock-service entries serve what they are handed until the
// host's flag goes up, as the data entry does.
TEST_F(FatCache, HostExitFlagEndsHandedOverMonitorAndLockConnections) {
  bool exitFlag = false;
  Api().SetExitFlag(&exitFlag);
  H local = Connected();
  {
    tHostPort host;
    ASSERT_GT(host.port, 0);
    void* so = dlopen(SKORV_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(so);
    auto getManager = reinterpret_cast<H (*)(short)>(dlsym(so, "ZQ_GetManager"));
    auto connectManager = reinterpret_cast<short (*)(H, char*)>(dlsym(so, "ZQ_ConnectManager"));
    auto managerConnected = reinterpret_cast<short (*)(H)>(dlsym(so, "ZQ_ManagerIsConnected"));
    auto releaseManager = reinterpret_cast<short (*)(H)>(dlsym(so, "ZQ_ReleaseManager"));
    auto getLock = reinterpret_cast<H (*)(short)>(dlsym(so, "ZQ_GetLockClient"));
    auto connectLock = reinterpret_cast<short (*)(H, char*, short, int)>(dlsym(so, "ZQ_ConnectLockClient"));
    auto location = reinterpret_cast<short (*)(H, int*)>(dlsym(so, "ZQ_LockClientGetLocation"));
    auto releaseLock = reinterpret_cast<short (*)(H)>(dlsym(so, "ZQ_ReleaseLockClient"));
    ASSERT_TRUE(getManager && connectManager && managerConnected && releaseManager && getLock && connectLock &&
                location && releaseLock);
    // Two connections of different kinds pass through the same host port, one for the monitor and
    // one for the lock service. The location query gets an answer before the flag is raised, so
    // its failure afterwards can be put down to the flag.
    H m = getManager(short(host.port));
    ASSERT_EQ(connectManager(m, const_cast<char*>("127.0.0.1")), 0);
    H l = getLock(short(host.port));
    ASSERT_EQ(connectLock(l, const_cast<char*>("127.0.0.1"), 0, 0), 0);
    int loc = 0;
    EXPECT_EQ(location(l, &loc), 0);
    EXPECT_GT(loc, 0);
    exitFlag = true;
    EXPECT_TRUE(host.AllEnded()) << host.served.load() << " of " << host.accepted.load() << " ended";
    EXPECT_LT(location(l, &loc), 0) << "the lock connection outlived the flag";
    // Both handles are released before the library is unloaded, since the release functions are
    // code inside it.
    releaseLock(l);
    releaseManager(m);
    dlclose(so);
  }
  Api().SetExitFlag(nullptr);
  Api().DisConnect(local);
  Api().Release(local);
}

TEST_F(FatPg, TlsServerRefusesPlainHandedSockets) {
  std::ofstream(dir + "/velmorix.ini", std::ios::app) << "[sslconfigure]\nenable=1\n";
  H local = Api().GetZixConn(0, 0);  // starts the server with the setting
  // A socket pair gives a connected stream without a port. One end is handed over and the other
  // stays here to see what the library does with it.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Api().EmbeddedDB(sv[0], '1', nullptr, 0);
  char byte = 0;
  pollfd pf{sv[1], POLLIN, 0};
  // Readiness alone could mean data or a close. The recv result of 0 then says that the handed end
  // was closed with no byte sent before.
  ASSERT_GT(poll(&pf, 1, 2000), 0);
  EXPECT_EQ(recv(sv[1], &byte, 1, 0), 0) << "the handed socket was served in plain text";
  close(sv[1]);
  Api().Release(local);
}

// A handle connected on one thread and used on another (one at a time):
// the request runs, client and in-process server alike, under the string
// size the server has, not the other thread's default of about 1 MiB.
TEST_F(FatPg, AHandleUsedOnAnotherThreadKeepsTheServersStringSize) {
  H h = Connected();
  // The literal of 1,500,000 characters is above 1 MiB, which is 1,048,576 bytes, so the statement
  // passes only under the larger string size. It cannot equal a six-character code, so no row
  // changes.
  const std::string upd =
      "UPDATE " + table + " SET name = name WHERE code = '" + std::string(1500000, 'x') + "'";
  // The start value of 1 makes the check fail unless the thread stored a result, and the join
  // before the check makes reading it here well defined.
  short rc = 1;
  std::thread other([&] { rc = Api().Execute(h, const_cast<char*>(upd.c_str()), int(upd.size())); });
  other.join();
  EXPECT_EQ(rc, 0) << Slurp(dir + "/dbconsole.log");
  Api().Release(h);
}

TEST_F(FatPg, ShutdownEndsLiveSessionsFirst) {
  H h = Connected();
  short w = Api().Open(h, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(w, 0);
  Api().Shutdown();
  EXPECT_EQ(Api().Skip(h, w, 1), -2);
  const std::string console = Slurp(dir + "/dbconsole.log");
  EXPECT_NE(console.find("End ZixClient Connection"), std::string::npos);
  // A client made afterwards builds and starts the server again.
  H again = Connected();
  EXPECT_GT(Api().Open(again, const_cast<char*>(table.c_str()), false, false), 0);
  Api().DisConnect(again);
  Api().Release(again);
  // The first handle outlived the shutdown and the new start, and it is still the host's to
  // release.
  Api().Release(h);
}

// Another thread keeps connecting and ending its sessions (disconnect,
// release) while the host shuts down: each session ends once, before the
// globals it refers to go, and the thread's calls afterwards answer.
TEST_F(FatPg, SessionsEndingOnAnotherThreadDuringShutdown) {
  for (int round = 0; round < 12; ++round) {
    // This handle has no open table; after the shutdown it shows that an older session has ended,
    // by answering -2.
    H warm = Connected();  // the server is up before the thread starts
    std::atomic<bool> done{false};
    std::thread other([&] {
      while (!done) {
        H h = Api().GetZixConn(0, 0);
        if (Api().Connect(h, const_cast<char*>("localhost"), const_cast<char*>("POSTGRES/VMX"),
                          const_cast<char*>("tester")) == 0) {
          // Odd rounds disconnect before the release and even rounds only release, so both ways of
          // ending a session meet the shutdown.
          if (round % 2) Api().DisConnect(h);
        }
        Api().Release(h);
      }
    });
    // The pause grows from 20 to 97 milliseconds over the twelve rounds, so the shutdown meets the
    // other thread at different points of its loop. The thread is told to stop only after the
    // shutdown returned, so it also makes calls during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
    Api().Shutdown();
    done = true;
    other.join();
    EXPECT_EQ(Api().Skip(warm, 1, 1), -2);
    Api().Release(warm);
  }
}

TEST_F(FatCache, InProcessClientSwitchesItsCachesOnAndReadsFromThem) {
  H h = Connected();
  ASSERT_EQ(Api().Cache(h, "SET_CACHE=ON"), "OK - SET_CACHE=ON") << Slurp(dir + "/dbconsole.log");
  short w = Api().Open(h, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(w, 0);
  // This first walk fills the cache and is the list the second walk is compared with.
  const auto first = Names(h, w);
  ASSERT_GE(first.size(), 20u);
  EXPECT_NE(Api().Cache(h, "GET_ISAM_INFO").find("records:"), std::string::npos);
  // A change the cache cannot hear of (no record write of a client): the
  // second read still shows what the cache holds, until it is cleared.
  int st = 0;
  DbFixture::Get("pg").Query("UPDATE " + table + " SET name='behind' WHERE r_e_c_n_o_=1", &st);
  EXPECT_EQ(Names(h, w), first) << "the second read went to the server";
  EXPECT_EQ(Api().Cache(h, "ISAM_CLEAR_ALL"), "OK - ISAM_CLEAR_ALL");
  const auto fresh = Names(h, w);
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(fresh[0], "behind");
  Api().DisConnect(h);
  Api().Release(h);
}

// The in-process and the socket session start alike: with the audit trail
// on, both audit the statements they run, and both exempt the audit
// server's own user only when it comes from the audit server's address (in
// process the loopback one).
TEST_F(FatCache, InProcessAndSocketSessionsAuditAlike) {
  // The peer is made before the ini is edited because its port goes into the settings.
  velmorix::testing::tAuditPeer peer;
  std::string ini = Slurp(dir + "/velmorix.ini");
  ini.replace(
      ini.find("[General]\n"), 10,
      "[General]\nAuditLog=1\nAuditLevel=2\nAuditServer=127.0.0.1\nAuditPort=" + std::to_string(peer.port) + "\n");
  std::ofstream(dir + "/velmorix.ini") << ini;
  // This handle stays connected through all the cases, so the server is up and listening when a
  // socket case connects.
  H local = Connected();  // the in-process server, listening on its port
  tSkorv sk;
  ASSERT_TRUE(sk.so && sk.Execute && sk.DisConnect);
  struct Case {
    bool socket;
    const char* user;
    bool audited;
  } cases[] = {
      {false, "tester", true}, {true, "remote", true}, {false, "AuditTrail", false}, {true, "AuditTrail", false}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.socket ? "socket " : "in process ") + c.user);
    H h = c.socket ? sk.GetZixConn(0, short(port)) : Api().GetZixConn(0, 0);
    ASSERT_EQ((c.socket ? sk.Connect : Api().Connect)(h, const_cast<char*>(c.socket ? "127.0.0.1" : "localhost"),
                                                      const_cast<char*>("POSTGRES/VMX"), const_cast<char*>(c.user)),
              0)
        << Slurp(dir + "/dbconsole.log");
    // The case's index is written into the statement as a marker, audit0 to audit3, so each audit
    // line can be traced to its session.
    const std::string sql = "UPDATE " + table + " SET name='audit" + std::to_string(i) + "' WHERE code='C00003'";
    EXPECT_EQ((c.socket ? sk.Execute : Api().Execute)(h, const_cast<char*>(sql.c_str()), int(sql.size())), 0);
    (c.socket ? sk.DisConnect : Api().DisConnect)(h);
    (c.socket ? sk.Release : Api().Release)(h);
  }
  Api().DisConnect(local);
  Api().Release(local);
  // Two of the four cases are expected to be audited, so the wait is for two lines.
  peer.WaitLines(2);
  const auto lines = peer.Lines();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // The closing quote belongs to the marker and ends the number, so that audit1 could not match
    // audit10. The rfind at position 0 below tests how the line begins.
    const std::string marker = "audit" + std::to_string(i) + "'";
    bool found = false;
    for (const auto& l : lines) found = found || (l.rfind("WRITE|X|", 0) == 0 && l.find(marker) != std::string::npos);
    EXPECT_EQ(found, cases[i].audited) << (cases[i].socket ? "socket " : "in process ") << cases[i].user;
  }
}

// Looks for the file name alone, because the memory map lists the resolved path, which may differ
// from the one given to dlopen. A path without a slash is searched for as it is.
bool Mapped(const char* path) {
  const std::string maps = Slurp("/proc/self/maps");
  const char* name = strrchr(path, '/');
  return maps.find(name ? name + 1 : path) != std::string::npos;
}

// A host that unloads libskorv.so after its shutdown, while the caches'
// threads were running: nothing of the library runs on after the unload.
TEST_F(FatCache, SkorvShutdownStopsTheCacheThreadsBeforeTheHostUnloadsIt) {
  H local = Connected();  // the in-process server, listening on its port
  // The library is opened by hand here so that the test holds the handle it later closes.
  void* so = dlopen(SKORV_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(so);
  auto get = reinterpret_cast<H (*)(short, short)>(dlsym(so, "v40ZQ_GetZixConn"));
  auto connect = reinterpret_cast<short (*)(H, char*, char*, char*)>(dlsym(so, "v40ZQ_Connect"));
  auto cache = reinterpret_cast<short (*)(H, const char*, char**)>(dlsym(so, "v40ZQ_APICache"));
  auto freeMem = reinterpret_cast<short (*)(void*)>(dlsym(so, "v40ZQ_FreeMem"));
  auto open = reinterpret_cast<short (*)(H, char*, bool, bool)>(dlsym(so, "v40ZQ_Open"));
  auto first = reinterpret_cast<short (*)(H, short, char*, short)>(dlsym(so, "v40ZQ_First"));
  auto release = reinterpret_cast<short (*)(H)>(dlsym(so, "v40ZQ_Release"));
  auto shutdown = reinterpret_cast<void (*)()>(dlsym(so, "v40ZQ_Shutdown"));
  ASSERT_TRUE(get && connect && cache && freeMem && open && first && release && shutdown);
  H remote = get(0, short(port));
  ASSERT_EQ(connect(remote, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                    const_cast<char*>("remote")),
            0);
  char* answer = nullptr;
  EXPECT_EQ(cache(remote, "SET_CACHE=ON", &answer), 0) << (answer ? answer : "");
  if (answer) freeMem(answer);
  const short w = open(remote, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(w, 0);
  EXPECT_EQ(first(remote, w, nullptr, 0), 0);
  // The order matters: the release and the shutdown are code of the library, so both have to
  // return before dlclose takes it away. A zero from dlclose only says that the reference was
  // dropped, so the map is checked as well.
  release(remote);
  shutdown();
  ASSERT_EQ(dlclose(so), 0);
  EXPECT_FALSE(Mapped(SKORV_SO)) << "the library stayed loaded: the test proves nothing";
  // Longer than the notification thread's wait for a notice: a thread left
  // running would now execute unmapped code.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const std::string log = Slurp(dir + "/skorv.log");
  EXPECT_NE(log.find("End Client Cache Control Thread."), std::string::npos) << log;
  EXPECT_NE(log.find("End Cache Notification Thread"), std::string::npos) << log;
  Api().DisConnect(local);
  Api().Release(local);
}

// A server whose monitor admits a login, for the host's stops and starts.
class FatLife : public FatPg {
 protected:
  static void SetUpTestSuite() {
    FatPg::SetUpTestSuite();
    port = velmorix::testing::FreeLoopbackPort();
    std::string stored;
    // A helper program turns the login password into the form kept in the ini. Its output ends in
    // a newline, which is stripped below so that the value stays on one line of the file.
    if (FILE* p = popen("echo adm1n-pw | '" VELMORIX_STOREDPW_BIN "'", "r")) {
      char line[512] = "";
      if (fgets(line, sizeof line, p)) stored = line;
      pclose(p);
    }
    while (!stored.empty() && stored.back() == '\n') stored.pop_back();
    // The edited text is also kept in a static, so a test that replaces the file can put it back.
    ini = Slurp(dir + "/velmorix.ini");
    ini.replace(ini.find("[General]\n"), 10,
                "[General]\nPort=" + std::to_string(port) + "\nThreadInfo=1\nuser=admin\npassword=" + stored + "\n");
    std::ofstream(dir + "/velmorix.ini") << ini;
  }
  // Counts the occurrences in the console file. The file keeps growing over the tests of the
  // suite, so callers compare counts before and after and not against fixed numbers. A missing
  // file counts 0.
  static size_t Count(const std::string& text) {
    const std::string console = Slurp(dir + "/dbconsole.log");
    size_t n = 0;
    for (size_t p = console.find(text); p != std::string::npos; p = console.find(text, p + 1)) ++n;
    return n;
  }
  static int port;
  static std::string ini;
};
int FatLife::port = 0;
std::string FatLife::ini;

// A host that stops the library and starts it again finds none of the last
// run's state: its environments are checked up again.
TEST_F(FatLife, AStartAgainChecksUpItsEnvironmentsAgain) {
  const char* checkUp = "--------------- Initial Connection Check-Up ---------------";
  H h = Connected();
  Api().DisConnect(h);
  Api().Release(h);
  // Taken after the first session, as the base for the rest: a second session of the same run
  // leaves it alone, and the session after the shutdown adds exactly one.
  const size_t first = Count(checkUp);
  ASSERT_GE(first, 1u);
  H same = Connected();  // the same run: the check-up is known
  Api().DisConnect(same);
  Api().Release(same);
  EXPECT_EQ(Count(checkUp), first);
  Api().Shutdown();
  EXPECT_GE(Count("[INFO] Cleaning Table Structure Cache ("), 1u);
  H again = Connected();
  EXPECT_EQ(Count(checkUp), first + 1);
  EXPECT_GT(Api().Open(again, const_cast<char*>(table.c_str()), false, false), 0);
  Api().DisConnect(again);
  Api().Release(again);
}

// A session ended from the monitor answers every later request with -46.
TEST_F(FatLife, SessionKilledFromTheMonitorAnswersKilled) {
  H h = Connected();
  const short w = Api().Open(h, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(w, 0);
  void* so = dlopen(SKORV_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(so);
  auto getManager = reinterpret_cast<H (*)(short)>(dlsym(so, "ZQ_GetManager"));
  auto connectManager = reinterpret_cast<short (*)(H, char*)>(dlsym(so, "ZQ_ConnectManager"));
  auto login = reinterpret_cast<short (*)(H, const char*, const char*)>(dlsym(so, "ZQ_SetAuthentication"));
  auto users = reinterpret_cast<short (*)(H, char*, int*)>(dlsym(so, "ZQ_InfoManager"));
  auto kill = reinterpret_cast<short (*)(H, char*)>(dlsym(so, "ZQ_KillUser"));
  auto disconnect = reinterpret_cast<short (*)(H)>(dlsym(so, "ZQ_DisconnectManager"));
  auto release = reinterpret_cast<short (*)(H)>(dlsym(so, "ZQ_ReleaseManager"));
  ASSERT_TRUE(getManager && connectManager && login && users && kill && disconnect && release);
  H m = getManager(short(port));
  ASSERT_EQ(connectManager(m, const_cast<char*>("127.0.0.1")), 0);
  ASSERT_EQ(login(m, "admin", "adm1n-pw"), 0);
  // The first field of a record is the session's id; the in-process one has
  // a user. The monitor's list is gathered in the background.
  std::string info, id;
  // Up to 100 tries with a pause of 100 milliseconds give the background listing about ten seconds
  // to show the session.
  for (int tries = 0; tries < 100 && id.empty(); ++tries) {
    info.assign(786433, '\0');
    int count = 0;
    ASSERT_EQ(users(m, &info[0], &count), 0);
    // The buffer is cut at its first zero byte, so the unused rest is not parsed.
    info.resize(strlen(info.c_str()));
    // Byte 1 ends a record and byte 2 ends a field. A record of "12", byte 2, "bob" gives the id
    // 12; one with two bytes 2 in a row has an empty second field and is passed over, as is a
    // record without byte 2.
    for (size_t at = 0; at < info.size() && id.empty();) {
      size_t end = info.find('\x01', at);
      if (end == std::string::npos) end = info.size();
      const std::string rec = info.substr(at, end - at);
      const size_t cut = rec.find('\x02');
      if (cut != std::string::npos && cut + 1 < rec.size() && rec[cut + 1] != '\x02') id = rec.substr(0, cut);
      at = end + 1;
    }
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(id.empty()) << info;
  EXPECT_EQ(kill(m, &id[0]), 0);
  EXPECT_EQ(Api().First(h, w, nullptr, 0), -46);
  EXPECT_EQ(Api().First(h, w, nullptr, 0), -46) << "a killed session stays killed";
  disconnect(m);
  release(m);
  dlclose(so);
  Api().DisConnect(h);
  Api().Release(h);
}

// A SLAVE whose master does not answer admits no in-process session.
TEST_F(FatLife, SlaveWithoutItsMasterRefusesSessions) {
  // A running server would keep its old mode, so it is stopped before the ini is replaced and the
  // next handle starts it as a slave.
  Api().Shutdown();
  const int nobody = velmorix::testing::FreeLoopbackPort();
  // The change is made on a copy of the saved text, which stays as it was for the last line of the
  // test.
  std::string slave = ini;
  slave.replace(slave.find("[General]\n"), 10,
                "[General]\nMode=SLAVE\nMasterServer=127.0.0.1\nMasterPort=" + std::to_string(nobody) + "\n");
  std::ofstream(dir + "/velmorix.ini") << slave;
  H h = Api().GetZixConn(0, 0);
  EXPECT_EQ(Api().Connect(h, const_cast<char*>("localhost"), const_cast<char*>("POSTGRES/VMX"),
                          const_cast<char*>("tester")),
            -43);
  EXPECT_GE(Count("Lock Client not available - Status "), 1u) << Slurp(dir + "/dbconsole.log");
  Api().Release(h);
  Api().Shutdown();
  // Written back after the shutdown, so that later tests of this suite start a server with the
  // normal settings.
  std::ofstream(dir + "/velmorix.ini") << ini;
}

TEST(FatExports, KeptAndLeftOut) {
  // nm reads the library's dynamic symbol table from the file, so this test needs neither the
  // database nor a loaded library.
  FILE* p = popen("nm -D --defined-only '" VELMORIX64_SO "'", "r");
  ASSERT_TRUE(p);
  std::string all;
  char line[512];
  while (fgets(line, sizeof line, p)) all += line;
  pclose(p);
  // The blank before and the newline after a name make the match exact: v40ZQ_Open is not
  // satisfied by a longer name that starts the same.
  for (const char* kept : {"v40ZQ_GetZixConn", "v40ZQ_Connect", "v40ZQ_Shutdown", "v40ZQ_SetExitFlag", "ZQ_DummyMode",
                           "ZQ_EmbeddedDBServer", "ZQ_EmbeddedLockServer", "ZQ_EmbeddedMonitor", "pFatAPIExitFlag",
                           "v40ZQ_Open", "v40ZQ_Seek2"})
    EXPECT_NE(all.find(std::string(" ") + kept + "\n"), std::string::npos) << kept;
  // These names must not be visible. _Znwm is the mangled operator new; exporting it could let the
  // library's allocator stand in for the one of a host that loads it.
  for (const char* gone : {"v40ZQ_DBInsert2", "v40ZQ_FieldCount", "v40ZQ_GetInfo2", "v40ZQ_InitCache",
                           "v40ZQ_SetThreadID", "_Znwm", "msprintf"})
    EXPECT_EQ(all.find(std::string(" ") + gone + "\n"), std::string::npos) << gone;
}

}  // namespace
