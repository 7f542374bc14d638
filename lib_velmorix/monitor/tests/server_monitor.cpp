// The monitor service (kind '1') against the real server program: the
// handshake, the login gate, configuration reads and writes, paged files
// and the diagnostic report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/storedpwd.h"
#include "lib_velmorix/lock/tests/proc/lockpeer.h"
#include "lib_velmorix/monitor/tests/monitorclient.h"
#include "lib_velmorix/session/tests/serverproc.h"

using namespace velmorix::testing;

namespace {

std::string StoredPassword(const char* clear) {
  velmorix::tString cipher;
  WriteEncryptedPassword(velmorix::tString(clear), cipher);
  return std::string("\\\\") + cipher.Str();
}

TEST(MonitorServer, HandshakeByBuildAndSecurityLevel) {
  struct Case {
    int securityLevel;
    const char* build;
    tMonitorPeer::eAnswer answer;
    int want;
  } cases[] = {
      {0, nullptr, tMonitorPeer::kRight, 0},  // no build: build 0, no challenge
      {0, "20180605", tMonitorPeer::kRight, 0},
      {1, "20180605", tMonitorPeer::kRight, -4},  // old peers need the challenge
      {1, "20240224-20240301", tMonitorPeer::kRight, 0},
      {1, "20240224-20240301", tMonitorPeer::kWrong, -4},
      {1, "20240224-20240301", tMonitorPeer::kShort, 1},  // closed without a reply
  };
  for (int level : {0, 1}) {
    tServerProcess server("[General]\nThreadMin=2\nSecurityLevel=" + std::to_string(level) + "\n", VELMORIX_SERVER_BIN,
                          VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server.Start()) << server.Output();
    for (const Case& c : cases) {
      if (c.securityLevel != level) continue;
      tMonitorPeer m;
      EXPECT_EQ(m.Open(server.port, c.build, c.answer), c.want) << (c.build ? c.build : "none") << " " << level;
      if (c.want == 0) {
        EXPECT_EQ(m.String(), "Linux (x64)");
        EXPECT_NE(m.String(), "");  // the operating-system text
      } else {
        // A refused peer is not served: not even the requests before a login.
        m.c.Begin(240);
        m.c.SendFrame();
        EXPECT_TRUE(m.c.ClosedWithin(3000)) << (c.build ? c.build : "none") << " " << level;
      }
    }
  }
}

class MonitorLoggedIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ini = "[General]\nThreadMin=2\nuser=Admin\npassword=" + StoredPassword("s3cret") +
          "\n; a comment\n\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/ENV]\nDBPassword=plain-s3cret\n";
    server = std::make_unique<tServerProcess>(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server->Start()) << server->Output();
    ASSERT_EQ(m.Open(server->port, "20240224-20240301"), 0);
  }
  std::string ini;
  std::unique_ptr<tServerProcess> server;
  tMonitorPeer m;
};

TEST_F(MonitorLoggedIn, NothingButLoginIsServedBeforeALogin) {
  for (msint16 op : {64, 73, 129, 131, 132, 70, 128}) {
    m.c.Begin(op).WriteString("x");
    EXPECT_EQ(m.c.Call(), -33) << op;
  }
  m.c.Begin(240);
  ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
  EXPECT_EQ(m.String(), "20240224");
  m.c.Begin(246);
  ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
  EXPECT_EQ(m.String(), "24.1.1.0");
  m.c.Begin(249);
  ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
  EXPECT_EQ(m.c.buf.Length(), 4 + 4 + 1);  // int32 and byte, no return code
  EXPECT_EQ(m.Login("admin", "wrong"), -33);
  EXPECT_EQ(m.Login("admin", "s3cre"), -33);
  EXPECT_EQ(m.Login("  aDMIN ", " s3cret "), 0);
  m.c.Begin(200);
  EXPECT_EQ(m.c.Call(), -52);
  m.c.Begin(254);
  ASSERT_TRUE(m.c.SendFrame());
  EXPECT_TRUE(m.c.ClosedWithin(3000));
  EXPECT_NE(server->Output().find("Login refused"), std::string::npos);
  EXPECT_EQ(server->Output().find("s3cret"), std::string::npos);
}

// The load request carries the server's own figures, read from /proc once
// the start-up has checked it may.
TEST_F(MonitorLoggedIn, LoadCarriesTheServersMemoryAndLoad) {
  ASSERT_EQ(m.Login("admin", "s3cret"), 0);
  m.c.Begin(130);
  ASSERT_EQ(m.c.Call(), 0);
  double memory = 0, load = -1;
  msint cpus = 0;
  m.c.buf.ReadDouble(memory);
  m.c.buf.ReadDouble(load);
  m.c.buf.ReadInt(cpus);
  EXPECT_GT(memory, 1000.0) << "virtual size in kB";
  EXPECT_GE(load, 0.0);
  EXPECT_GE(cpus, 1);
}

TEST(MonitorServerNoCredentials, LoginIsRefused) {
  tServerProcess server("[General]\nThreadMin=2\n", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  tMonitorPeer m;
  ASSERT_EQ(m.Open(server.port, "20240224-20240301"), 0);
  EXPECT_EQ(m.Login("", ""), -33);
  m.c.Begin(64);
  EXPECT_EQ(m.c.Call(), -33);
}

// The administrator's pair answers 0, the monitoring user's 1, anything else
// -33; names are trimmed and matched in any case, passwords trimmed only.
TEST(MonitorServer, LoginAnswersTheRoleOfThePairTyped) {
  struct Case {
    const char* guestUser;  // the monitoring user's pair in [General] ("" absent)
    const char* guestPassword;
    const char* user;
    const char* password;
    int want;
  } cases[] = {
      {"Watcher", "LOOK", "admin", "s3cret", 0},
      {"Watcher", "LOOK", " ADMIN ", " s3cret ", 0},
      {"Watcher", "LOOK", "watcher", "LOOK", 1},
      {"Watcher", "LOOK", " WATCHER", "LOOK ", 1},
      {"Watcher", "LOOK", "watcher", "look", -33},
      {"Watcher", "LOOK", "watcher", "s3cret", -33},  // the pairs do not mix
      {"Watcher", "LOOK", "admin", "LOOK", -33},
      {"Watcher", "LOOK", "", "", -33},
      {"Admin", "s3cret", "admin", "s3cret", 0},  // the same pair twice: administrator
      {"Watcher", "", "watcher", "", -33},       // no password, no login
      {"", "LOOK", "", "LOOK", -33},             // no name, no login
  };
  std::string running;
  std::unique_ptr<tServerProcess> server;
  for (const Case& c : cases) {
    std::string guest;
    if (*c.guestUser) guest += std::string("guestuser=") + c.guestUser + "\n";
    if (*c.guestPassword) guest += "guestpassword=" + StoredPassword(c.guestPassword) + "\n";
    if (!server || running != std::string(c.guestUser) + "/" + c.guestPassword) {
      running = std::string(c.guestUser) + "/" + c.guestPassword;
      server = std::make_unique<tServerProcess>(
          "[General]\nThreadMin=2\nuser=Admin\npassword=" + StoredPassword("s3cret") + "\n" + guest,
          VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
      ASSERT_TRUE(server->Start()) << server->Output();
    }
    tMonitorPeer m;
    ASSERT_EQ(m.Open(server->port, "20240224-20240301"), 0);
    EXPECT_EQ(m.Login(c.user, c.password), c.want) << running << " [" << c.user << "/" << c.password << "]";
    m.c.Begin(64);
    EXPECT_EQ(m.c.Call() == -33, c.want < 0) << c.user;  // only a login lets requests through
    EXPECT_EQ(server->Output().find("LOOK"), std::string::npos);
  }
}

// A refused login is answered after a pause that holds up only its own
// connection: another one logs in and is served meanwhile.
TEST(MonitorServer, ARefusedLoginWaitsAloneBeforeItsAnswer) {
  tServerProcess server("[General]\nThreadMin=4\nuser=admin\npassword=" + StoredPassword("s3cret") + "\n",
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  tMonitorPeer guesser, other;
  ASSERT_EQ(guesser.Open(server.port, "20240224-20240301"), 0);
  ASSERT_EQ(other.Open(server.port, "20240224-20240301"), 0);
  const auto sent = std::chrono::steady_clock::now();
  guesser.c.Begin(250).WriteString("admin");
  guesser.c.buf.WriteString("s3creT");
  ASSERT_TRUE(guesser.c.SendFrame());
  EXPECT_EQ(other.Login("admin", "s3cret"), 0);
  other.c.Begin(83);
  EXPECT_EQ(other.c.Call(), 0);
  const auto otherDone = std::chrono::steady_clock::now();
  ASSERT_TRUE(guesser.c.ReceiveFrame());
  const auto answered = std::chrono::steady_clock::now();
  msint16 rc = 0;
  guesser.c.buf.ReadInt16(rc);
  EXPECT_EQ(rc, -33);
  EXPECT_GE(answered - sent, std::chrono::milliseconds(900));
  EXPECT_LT(otherDone, answered);
}

// A session's strings may be as long as [GENERAL] MaxStringSize, not only
// the megabyte a new thread starts with: a login of several megabytes is
// read and refused like any other.
TEST(MonitorServer, StringsOfSeveralMegabytesAreReadOnTheServingThread) {
  tServerProcess server("[General]\nThreadMin=2\nuser=admin\npassword=" + StoredPassword("s3cret") + "\n",
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  tMonitorPeer m;
  ASSERT_EQ(m.Open(server.port, "20240224-20240301"), 0);
  const std::string user(3 << 20, 'u');
  EXPECT_EQ(m.Login(user.c_str(), "s3cret"), -33);
  EXPECT_EQ(m.Login("admin", "s3cret"), 0) << "the session did not survive the long login";
}

// What a monitoring user may do: everything that only reads; configuration
// writes, clearing the log, blocking connections and (unless GuestCanKill is
// above 0) ending sessions are refused with -33 and change nothing.
TEST(MonitorServer, MonitoringUserIsRefusedWhatOnlyTheAdministratorMayDo) {
  const std::string ini = "[General]\nThreadMin=2\nuser=admin\npassword=" + StoredPassword("s3cret") +
                          "\nguestuser=watcher\nguestpassword=" + StoredPassword("look") + "\n";
  tServerProcess server(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  const std::string path = server.dir + "velmorix.ini";
  tMonitorPeer guest, admin;
  ASSERT_EQ(guest.Open(server.port, "20240224-20240301"), 0);
  ASSERT_EQ(guest.Login("watcher", "look"), 1);
  ASSERT_EQ(admin.Open(server.port, "20240224-20240301"), 0);
  ASSERT_EQ(admin.Login("admin", "s3cret"), 0);

  auto send = [](tMonitorPeer& p, msint16 op) {
    tCommBuffer& b = p.c.Begin(op);
    switch (op) {
      case 70: b.WriteString("999999999"); break;
      case 153: b.WriteString("999999999"); b.WriteString("127.0.0.1"); b.WriteInt(1); break;
      case 73: case 78: b.WriteString("General"); b.WriteString("user"); break;
      case 74: b.WriteString("General"); b.WriteString("Note"); b.WriteString("x"); break;
      case 77: b.WriteString("General"); b.WriteString("user"); break;
      case 79: b.WriteString("General"); b.WriteString("Number"); b.WriteInt(7); break;
      case 82: b.WriteInt16(0); break;
      case 132: b.WriteString("[General]\nuser=watcher\n"); break;
      case 154: b.WriteByte(1); break;
      default: break;
    }
    return p.c.Call();
  };
  for (msint16 op : {64, 65, 71, 73, 78, 81, 83, 128, 130, 131, 133, 154})
    EXPECT_NE(send(guest, op), -33) << op;
  for (msint16 op : {72, 74, 77, 79, 82, 132, 70, 153}) EXPECT_EQ(send(guest, op), -33) << op;
  EXPECT_EQ(SlurpFile(path), ini);
  admin.c.Begin(83);
  ASSERT_EQ(admin.c.Call(), 0);
  msbyte enabled = 0;
  admin.c.buf.ReadByte(enabled);
  EXPECT_EQ(enabled, 1);
  admin.c.Begin(71);
  ASSERT_EQ(admin.c.Call(), 0);
  EXPECT_EQ(admin.String().find("Log file cleared."), std::string::npos);
  EXPECT_NE(server.Output().find("Request 74 refused to the monitoring user."), std::string::npos);

  // GuestCanKill above 0 lets the monitoring user end sessions, at once.
  admin.c.Begin(79).WriteString("General");
  admin.c.buf.WriteString("GuestCanKill");
  admin.c.buf.WriteInt(1);
  ASSERT_EQ(admin.c.Call(), 0);
  EXPECT_EQ(send(guest, 70), 0);
  EXPECT_EQ(send(guest, 153), -19);  // served: no such slave
  EXPECT_EQ(send(guest, 74), -33);
}

TEST_F(MonitorLoggedIn, ConfigurationNeverShowsPasswordsAndIsWrittenWhole) {
  ASSERT_EQ(m.Login("admin", "s3cret"), 0);
  m.c.Begin(73).WriteString("General");
  m.c.buf.WriteString("password");
  ASSERT_EQ(m.c.Call(), 0);
  const std::string one = m.String();
  EXPECT_EQ(one.compare(0, 2, "\\\\"), 0);
  EXPECT_EQ(one.find("s3cret"), std::string::npos);

  m.c.Begin(131);
  ASSERT_EQ(m.c.Call(), 0);
  const std::string full = m.String();
  EXPECT_EQ(full.find("s3cret"), std::string::npos);
  EXPECT_EQ(full.find("comment"), std::string::npos);
  EXPECT_NE(full.find("password=\\\\"), std::string::npos);
  EXPECT_NE(full.find("ClientLibrary=libodbc.so.2\n"), std::string::npos);
  EXPECT_NE(full.find("DBPassword=********\n"), std::string::npos);
  m.c.Begin(73).WriteString("POSTGRES/ENV");
  m.c.buf.WriteString("dbpassword");
  ASSERT_EQ(m.c.Call(), 0);
  EXPECT_EQ(m.String(), "********");

  // Changing the client library from the network is refused.
  std::string swapped = full;
  swapped.replace(swapped.find("libodbc.so.2"), 12, "/tmp/evil.so");
  m.c.Begin(132).WriteString(swapped.c_str());
  EXPECT_EQ(m.c.Call(), -19);
  m.c.Begin(74).WriteString("POSTGRES");
  m.c.buf.WriteString("clientlibrary");
  m.c.buf.WriteString("/tmp/evil.so");
  EXPECT_EQ(m.c.Call(), -19);
  EXPECT_EQ(SlurpFile(server->dir + "velmorix.ini"), ini);

  // The stored password comes back unchanged; a near-miss key is no password.
  m.c.Begin(132).WriteString((full + "passwordhint=plain\nAdded=1\n").c_str());
  ASSERT_EQ(m.c.Call(), 0);
  const std::string written = SlurpFile(server->dir + "velmorix.ini");
  EXPECT_NE(written.find("password=" + one + "\n"), std::string::npos);  // kept as it was
  EXPECT_NE(written.find("DBPassword=plain-s3cret\n"), std::string::npos);
  EXPECT_NE(written.find("passwordhint=plain\n"), std::string::npos);
  EXPECT_NE(written.find("Added=1\n"), std::string::npos);
  EXPECT_EQ(written.find("comment"), std::string::npos);
  EXPECT_FALSE(std::ifstream(server->dir + "velmorix.ini.tmp").good());
  // The login still works from the rewritten file.
  tMonitorPeer again;
  ASSERT_EQ(again.Open(server->port, "20240224-20240301"), 0);
  EXPECT_EQ(again.Login("admin", "s3cret"), 0);
}

// A change the ini file does not make is answered -19 and the file keeps
// what it held.
TEST_F(MonitorLoggedIn, ConfigurationChangesTheFileDoesNotMakeAreRefused) {
  ASSERT_EQ(m.Login("admin", "s3cret"), 0);
  const std::string path = server->dir + "velmorix.ini";
  auto send = [&](msint16 op, const char* section, const char* key, const char* text, int number) {
    m.c.Begin(op).WriteString(section);
    m.c.buf.WriteString(key);
    if (op == 74) m.c.buf.WriteString(text);
    if (op == 79) m.c.buf.WriteInt(number);
    return m.c.Call();
  };
  struct Case {
    msint16 op;
    const char* section;
    const char* key;
    const char* text;
  } refused[] = {
      {74, "General", "Note", "one\ntwo"},
      {74, "General", "Note", "one\rtwo"},
      {74, "General", "a=b", "x"},
      {74, "Gen]eral", "Note", "x"},
      {79, "General", "Line\nBreak", nullptr},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(send(c.op, c.section, c.key, c.text, 7), -19) << c.section << " " << c.key;
    EXPECT_EQ(SlurpFile(path), ini) << c.section << " " << c.key;
  }

  // A file another process holds locked cannot be rewritten.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(send(77, "POSTGRES/ENV", "", nullptr, 0), -19);
  EXPECT_EQ(send(79, "General", "Number", nullptr, 7), -19);
  close(fd);
  EXPECT_EQ(SlurpFile(path), ini);

  EXPECT_EQ(send(74, "General", "Note", "fine", 0), 0);
  EXPECT_EQ(send(79, "General", "Number", nullptr, 7), 0);
  m.c.Begin(78).WriteString("General");
  m.c.buf.WriteString("Number");
  ASSERT_EQ(m.c.Call(), 0);
  msint number = 0;
  m.c.buf.ReadInt(number);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(send(77, "POSTGRES/ENV", "", nullptr, 0), 0);
  // Only General/TraceIndex, so spelled, drops the definitions read so far.
  EXPECT_EQ(send(79, "general", "TraceIndex", nullptr, 1), 0);
  EXPECT_EQ(server->Output().find("TraceIndex ["), std::string::npos);
  EXPECT_EQ(send(79, "General", "TraceIndex", nullptr, 1), 0);
  EXPECT_TRUE(server->WaitFor("[INFO] TraceIndex [ENABLED]", 3000)) << server->Output();
  const std::string after = SlurpFile(path);
  EXPECT_NE(after.find("Note=fine\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("POSTGRES/ENV"), std::string::npos) << after;
}

TEST_F(MonitorLoggedIn, FilesComeInMillionBytePiecesFromTheServerFolderOnly) {
  ASSERT_EQ(m.Login("admin", "s3cret"), 0);
  for (const size_t size : {size_t(2500000), size_t(1000001)}) {
    std::string big(size, 'x');
    for (size_t i = 0; i < big.size(); i += 1000) big[i] = '\n';
    std::ofstream(server->dir + "big.log") << big;
    std::string got;
    std::vector<size_t> pieces;
    for (int i = 0; i < 5; ++i) {
      m.c.Begin(129).WriteString("big.log");
      const msint16 rc = m.c.Call();
      const std::string text = m.String();
      if (rc == -24) {
        EXPECT_EQ(text, "");
        break;
      }
      ASSERT_EQ(rc, 0) << text;
      if (i == 0) {
        ASSERT_EQ(text.rfind("\n[=== File big.log ===]\n\n", 0), 0u);
        got += text.substr(text.find("]\n\n") + 3);
        pieces.push_back(text.size() - text.find("]\n\n") - 3);
      } else {
        got += text;
        pieces.push_back(text.size());
      }
    }
    const std::vector<size_t> want =
        size == 2500000 ? std::vector<size_t>{1000000, 1000000, 500000} : std::vector<size_t>{1000000, 1};
    EXPECT_EQ(pieces, want);  // the last byte too
    EXPECT_EQ(got, big);
  }
  // A link in the folder to a file outside it is not followed.
  ASSERT_EQ(symlink("/etc/passwd", (server->dir + "link.log").c_str()), 0);
  m.c.Begin(129).WriteString("link.log");
  EXPECT_EQ(m.c.Call(), -19);
  const std::string refused = m.String();
  EXPECT_NE(refused.find("Open File Error - "), std::string::npos) << refused;
  EXPECT_EQ(refused.find("root:"), std::string::npos) << refused;
  for (const char* name : {"../velmorix.ini", "/etc/passwd", "..", "missing.log"}) {
    m.c.Begin(129).WriteString(name);
    EXPECT_EQ(m.c.Call(), -19) << name;
    EXPECT_NE(m.String().find("File NOT FOUND."), std::string::npos) << name;
  }
}

TEST_F(MonitorLoggedIn, DiagnosticReportAndErrorLog) {
  ASSERT_EQ(m.Login("admin", "s3cret"), 0);
  m.c.Begin(128);
  ASSERT_EQ(m.c.Call(), 0);
  const std::string diag = m.String();
  for (const char* part :
       {"Server Type ..: Linux (x64)", "---------------- CPU Information", "processor",
        "---------------- Process Details", "---------------- Process Mapping", "---------------- OS Boot Messages"})
    EXPECT_NE(diag.find(part), std::string::npos) << part;
  if (access("/var/log/boot.msg", F_OK) != 0) {
    EXPECT_NE(diag.find("*** ERROR : Unable to obtain OS Boot Messages ***"), std::string::npos);
  }
  m.c.Begin(72);
  EXPECT_EQ(m.c.Call(), 0);
  m.c.Begin(71);
  ASSERT_EQ(m.c.Call(), 0);
  const std::string log = m.String();
  EXPECT_NE(log.find("Log file cleared."), std::string::npos);
  EXPECT_EQ(log.find("Started"), std::string::npos);  // only the new entry
  m.c.Begin(133);
  ASSERT_EQ(m.c.Call(), 0);
  msint16 mode = -1;
  m.c.buf.ReadInt16(mode);
  EXPECT_EQ(mode, 0);
  m.c.Begin(64);
  ASSERT_TRUE(m.c.SendFrame() && m.c.ReceiveFrame());
  msint count = -1;
  m.c.buf.ReadInt(count);
  EXPECT_EQ(count, 0);
}


// The host report: its seven sections in order, each file's text after its
// title, and an environment line for each variable that is set.
TEST(MonitorServer, DiagnosisHostReportSectionsAndEnvironmentLines) {
  // The server inherits this process's environment; ours is put back after its start.
  std::vector<std::pair<const char*, std::string>> kept;
  for (const char* v : {"MACHTYPE", "USER", "HOSTNAME"})
    if (const char* value = getenv(v)) kept.emplace_back(v, value);
  setenv("MACHTYPE", "x86_64-diag-test", 1);
  setenv("USER", "diag-user", 1);
  unsetenv("HOSTNAME");
  const std::string login = "user=admin\npassword=" + StoredPassword("pw") + "\n";
  tServerProcess server("[General]\nThreadMin=2\n" + login, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  const bool started = server.Start();
  unsetenv("MACHTYPE");
  for (const auto& [name, value] : kept) setenv(name, value.c_str(), 1);
  ASSERT_TRUE(started) << server.Output();
  tMonitorPeer m;
  ASSERT_EQ(m.Open(server.port, "20240224-20240301"), 0);
  ASSERT_EQ(m.Login("admin", "pw"), 0);
  m.c.Begin(128);
  ASSERT_EQ(m.c.Call(), 0);
  const std::string diag = m.String();
  const char* titles[] = {"CPU Information", "Load Average", "Process Command Line", "Process Details",
                          "Socket Server Status", "Process Mapping", "OS Boot Messages"};
  std::vector<size_t> at;
  for (const char* t : titles) {
    at.push_back(diag.find(std::string("\n---------------- ") + t + " ---"));
    ASSERT_NE(at.back(), std::string::npos) << t;
  }
  at.push_back(diag.size());
  for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << titles[i - 1];
  auto section = [&](size_t i) { return diag.substr(at[i], at[i + 1] - at[i]); };
  EXPECT_NE(section(0).find("processor"), std::string::npos);
  EXPECT_EQ(section(0).find("*** ERROR"), std::string::npos);
  EXPECT_NE(section(1).find_first_of("0123456789"), std::string::npos) << section(1);
  // The command line up to its first NUL: the program as started.
  EXPECT_NE(section(2).find(server.dir + "velmorix\n"), std::string::npos) << section(2);
  EXPECT_NE(section(3).find("Machine Type ......: x86_64-diag-test\n"), std::string::npos) << section(3);
  EXPECT_NE(section(3).find("Process User ......: diag-user\n"), std::string::npos) << section(3);
  EXPECT_EQ(section(3).find("Host Name"), std::string::npos) << section(3);
  EXPECT_NE(section(4).find("sockets:"), std::string::npos) << section(4);
  EXPECT_NE(section(5).find("[stack]"), std::string::npos);

  // The job that keeps the user list starts and ends with the server.
  EXPECT_NE(server.Output().find("Start Tarnwicke Active Thread."), std::string::npos);
  server.Stop();
  EXPECT_NE(server.Output().find("End Tarnwicke Active Thread."), std::string::npos) << server.Output();
}
}  // namespace

namespace {

// A slave keeps no locks: its lock report is its master's, taken through
// the slave's lock-client connection.
TEST(MonitorServer, SlaveLockReportComesFromItsMaster) {
  const std::string login = "user=admin\npassword=" + StoredPassword("pw") + "\n";
  tServerProcess master("[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.1\n" + login,
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(master.Start()) << master.Output();
  tServerProcess slave("[General]\nMode=SLAVE\nThreadMin=4\nMasterServer=127.0.0.1\nMasterPort=" +
                           std::to_string(master.port) + "\n" + login,
                       VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(slave.Start()) << slave.Output();
  // The slave's monitor link to its master is made at start-up, before any
  // client asks for anything.
  EXPECT_TRUE(slave.WaitFor("[VELMORIX] Master Mode = MASTER", 10000)) << slave.Output();
  auto report = [](int port) {
    tMonitorPeer m;
    EXPECT_EQ(m.Open(port, "20240224-20240301"), 0);
    EXPECT_EQ(m.Login("admin", "pw"), 0);
    m.c.Begin(81);
    EXPECT_EQ(m.c.Call(), 0);
    return m.String();
  };
  tLockPeer holder;  // a lock of the master's, held while the peer stays
  ASSERT_TRUE(holder.Open(master.port));
  ASSERT_EQ(holder.Hello(), 0);
  ASSERT_EQ(holder.Lock(19, 9, "ENV|T", 3), 0);
  const std::string fromMaster = report(master.port);
  ASSERT_NE(fromMaster.find("ENV|T"), std::string::npos) << fromMaster;
  const std::string fromSlave = report(slave.port);
  EXPECT_NE(fromSlave.find("ID: 9\tTable: ENV|T\tRecno: 3\t"), std::string::npos) << fromSlave << slave.Output();
}

// A master that is not there yet: the slave says so at start-up and still
// starts.
TEST(MonitorServer, SlaveStartsWhenItsMasterMonitorIsUnreachable) {
  const int closed = FreeLoopbackPort();
  tServerProcess slave("[General]\nMode=SLAVE\nThreadMin=4\nMasterServer=127.0.0.1\nMasterPort=" +
                           std::to_string(closed) + "\n",
                       VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(slave.Start()) << slave.Output();
  EXPECT_TRUE(slave.WaitFor("[VELMORIX] Master Monitor Connection Failed - Error -2", 10000)) << slave.Output();
  EXPECT_EQ(slave.Output().find("[VELMORIX] Master Mode ="), std::string::npos);
}

}  // namespace
