// End-to-end tests of the server program: the built `velmorix` runs from a
// temporary lower-case folder with its own ini, under raised limits, on a
// free loopback port; the tests talk raw TCP and TLS to it and read its
// console output.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/storedpwd.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A missing or unreadable file gives an empty string, not an error, so polling loops can call this
// before the server has created its log.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Replaces the whole file. The stream is flushed and closed on return, so a server started
// afterwards reads the complete text.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Binding to port 0 lets the kernel pick, and getsockname reads the choice back. The socket is
// closed before returning so the server can bind the port; nothing reserves it in between.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Returns a descriptor the caller must close, or -1 when the connect fails. Tests also use -1 as
// the sign that a server has released its port.
int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE that
// would end the test program. ASSERT_EQ leaves this helper only; the calling test goes on.
void SendAll(int s, const std::string& bytes) { ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

// Reads up to `want` bytes within the time limit; stops early at EOF/reset.
std::string RecvSome(int s, size_t want, int ms, bool* closed = nullptr) {
  std::string out;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  if (closed) *closed = false;
  while (out.size() < want && Clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    // The remaining time is clamped to 0 because poll takes a negative timeout as "wait forever".
    // A timeout or an interrupted poll goes back to the loop condition, which checks the clock.
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(s, buf, std::min(sizeof buf, want - out.size()), 0);
    // `closed` is set only here, when a read meets the end or an error. Once `want` bytes have
    // arrived the loop stops without looking further, so a caller that must see the close asks for
    // more bytes than it expects.
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, size_t(n));
  }
  return out;
}

// Copies the integer's bytes as they lie in memory, so the result is little-endian on a
// little-endian host.
std::string Le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A first packet: length, signature, byte-order flag, kind, service data.
std::string FirstPacket(char kind, char order = '1', const std::string& tag = std::string("\xAEZIX\xAE\0", 6),
                        const std::string& data = "connect") {
  // The default packet has 6 tag bytes, 1 order byte, 1 kind byte and the 7 bytes of "connect":
  // 15, sent with length 19 because the length counts its own 4 bytes. The length stays
  // little-endian even when `order` is '0'.
  std::string body = tag + order + kind + data;
  return Le32(int32_t(body.size() + 4)) + body;
}

// A bare reply is 6 bytes long: the 4 length bytes, which count themselves, and a 2-byte signed
// code. Here 0xFFF3 is 65523, and 65523 - 65536 = -13.
const std::string kReplyInvalidOp = Le32(6) + std::string("\xF3\xFF", 2);  // -13, little-endian
// An application connect whose environment names no database: -35.
const std::string kReplyNoDbConnection = Le32(6) + std::string("\xDD\xFF", 2);

// How the server gets its open-files limit: prlimit where the hard limit
// can be raised, else the preloaded shim.
std::vector<std::string> RaisedLimits() {
  // -1 means not tried yet. The probe starts a shell, so its result is kept for the later servers
  // of this test program.
  static int canRaise = -1;
  // Runs `true` under the wanted limits: exit status 0 means prlimit was present and allowed to
  // set them.
  if (canRaise < 0) canRaise = system("prlimit --nofile=32768:32768 true 2>/dev/null") == 0;
  // The "--" ends prlimit's own options, so the server's path and arguments can follow directly.
  if (canRaise) return {"prlimit", "--nofile=32768:32768", "--"};
  return {"env", std::string("LD_PRELOAD=") + VELMORIX_NOFILE_SHIM};
}

// One temporary folder and at most one child process. Start forks it, Exited reaps it and stores
// its status, and the other waiting methods build on Exited. While `pid` is positive the child has
// not been reaped; -1 means there is nothing to signal or wait for.
class Server {
 public:
  explicit Server(const std::string& ini, bool writeIni = true) {
    // Static, so it is seeded once and successive servers in one test program draw different
    // folder names.
    static std::mt19937 rng(std::random_device{}());
    const char* alpha = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "/tmp/vmxe2e-";
    for (int i = 0; i < 10; ++i) name += alpha[rng() % 36];
    dir = name + "/";
    mkdir(name.c_str(), 0777);
    // mkdir's mode is reduced by the umask; chmod sets the full mode regardless, so a server run
    // under another user through `prefix` can still create its files here.
    chmod(name.c_str(), 0777);
    // The server derives its directory from the path it was started by, so starting it through
    // this link puts its ini file and logs in the temporary folder, not beside the real binary.
    symlink(VELMORIX_SERVER_BIN, (dir + "velmorix").c_str());
    // With writeIni false the file stays absent, which makes the server take its path for creating
    // one.
    if (writeIni) WriteFile(dir + "velmorix.ini", ini);
    port = FreePort();
  }
  ~Server() {
    // The process must be gone before the folder is removed, since it keeps its log open there and
    // could create files again. A daemon's detached child is not covered: `pid` held only its
    // parent.
    Stop();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }

  // Starts the program; `prefix` runs it under other tools (limits, user).
  void Start(std::vector<std::string> args = {}, std::vector<std::string> prefix = RaisedLimits()) {
    // The command line is prefix, program, arguments, for example: prlimit --nofile=32768:32768 --
    // /tmp/vmxe2e-.../velmorix -P40000. Passing a prefix replaces the raised limits, so a caller
    // that needs both must join them.
    std::vector<std::string> argv = prefix;
    argv.push_back(dir + "velmorix");
    // The port is added only when no arguments were given; a caller passing its own must include
    // -P itself if the server is to use `port`.
    if (args.empty()) args.push_back("-P" + std::to_string(port));
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      // From here to exec the child leaves through _exit, so a failure never runs the test
      // program's own exit handlers or goes on with its tests. Status 126 means the folder could
      // not be entered, 127 that the command could not be run.
      if (chdir(dir.c_str()) != 0) _exit(126);
      int fd = open((dir + "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd, 1);
      dup2(fd, 2);
      // exec needs a null-terminated array of pointers. They point into the strings of `argv`,
      // which must not change until execvp.
      std::vector<char*> v;
      for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
      v.push_back(nullptr);
      execvp(v[0], v.data());
      _exit(127);
    }
  }

  std::string Output() { return ReadFile(dir + "out.txt"); }

  // Waits until the output holds `text` (or the process ended).
  bool WaitFor(const std::string& text, int ms = 20000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      // Reads the output once more after the exit: the text may have been written between the
      // search above and the end of the process.
      if (Exited()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool Exited() {
    // Also true when the process was never started or was already reaped, so repeated calls are
    // harmless and `status` keeps the first result.
    if (pid <= 0) return true;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      status = st;
      // After reaping, the kernel may give the number to another process, so it must not be
      // signalled or waited for again.
      pid = -1;
      return true;
    }
    return false;
  }

  // Exit status after the process ended on its own or after SIGTERM.
  int WaitExit(int ms = 40000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!Exited() && Clock::now() < end) std::this_thread::sleep_for(50ms);
    // Past the time limit the process is killed and reaped, and -1 is returned, which no normal
    // exit status can equal.
    if (!Exited()) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid = -1;
      return -1;
    }
    // Death by signal is mapped as a shell does: SIGSEGV (11) gives 139, so a crash cannot pass
    // for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int Terminate() {
    // The guard matters: kill with pid -1 would signal every process the user may signal. If the
    // server has already ended, WaitExit simply returns its stored status.
    if (pid > 0) kill(pid, SIGTERM);
    return WaitExit();
  }

  void Stop() {
    if (pid > 0) Terminate();
  }

  // Counts the server's threads, the main one included, as the entries of its /proc task directory
  // without "." and "..". Returns -1 when the process is gone.
  int Tasks() {
    std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(path.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
  }

  // Ends with a slash, so file names are appended directly.
  std::string dir;
  int port = 0;
  pid_t pid = -1;
  // The raw waitpid value; decode it with WIFEXITED and its companions. It has meaning only once
  // Exited has reaped the process.
  int status = 0;
};

// Running and not a zombie (a detached process may be reaped late).
bool Alive(pid_t pid) {
  // In a line such as "123 (velmorix) S 1 ..." the state is two characters after the parenthesis
  // that closes the name. The name may itself hold ')' or spaces, hence the search from the end. A
  // vanished process gives an empty text and so false.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The trailing space ends the number, so port 4000 does not match a line for port 40001.
std::string Listening(int port) { return "[tZIXSockServer::Start] Listening port " + std::to_string(port) + " "; }

TEST(ServerProgram, CreatesMissingIniPrintsBannerAndStopsOnSigterm) {
  Server s("", false);
  s.Start();
  ASSERT_TRUE(s.WaitFor(Listening(s.port))) << s.Output();
  EXPECT_EQ(ReadFile(s.dir + "velmorix.ini"), "[General]\n");
  struct stat st {};
  ASSERT_EQ(stat((s.dir + "velmorix.ini").c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so any extra mode
  // bit fails the check too.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the ini file will hold database passwords";
  std::string out = s.Output();
  EXPECT_NE(out.find("File " + s.dir + "velmorix.ini not found. Creating...\n"), std::string::npos);
  EXPECT_NE(out.find("\n***  VELMORIX  ***\n* Velmorix 4.2 Server - Build 20240224 - "), std::string::npos);
  EXPECT_NE(out.find("* Build Version: 24.1.1.0\n"), std::string::npos);
  EXPECT_NE(out.find("* Revision: "), std::string::npos);
  // The console log beside the program carries the dated prefix.
  std::string log = ReadFile(s.dir + "dbconsole.log");
  EXPECT_NE(log.find(Listening(s.port)), std::string::npos);
  // With start position 0, rfind can match only at the very beginning: a "starts with" test.
  EXPECT_EQ(log.rfind("[20", 0), 0u) << log.substr(0, 80);

  kill(s.pid, SIGTERM);
  kill(s.pid, SIGTERM);  // a second one during shutdown changes nothing
  EXPECT_EQ(s.WaitExit(), 0);
  out = s.Output();
  // Equal first and last positions mean the notice was not printed twice; the next check rules out
  // that both are "not found". The server's handler ignores the signal from its first run on.
  EXPECT_EQ(out.find("[SIGNAL 15]"), out.rfind("[SIGNAL 15]"));
  EXPECT_NE(out.find("[SIGNAL 15] Application in SHUTDOWN mode. Wait...\n"), std::string::npos);
  EXPECT_NE(out.find("[SHUTDOWN] Velmorix 4.2 Server...\n"), std::string::npos);
  EXPECT_EQ(Connect(s.port), -1) << "port still open after shutdown";
}

TEST(ServerProgram, DaemonDetachesAndLogsOnlyToItsFile) {
  Server s("[General]\nThreadMin=2\n");
  // The word is compared without regard to case. The port has to be passed here because Start adds
  // it only to an empty argument list.
  s.Start({"daemon", "-P" + std::to_string(s.port)});
  EXPECT_EQ(s.WaitExit(5000), 0);  // the parent returns at once
  std::string log;
  auto end = Clock::now() + 20s;
  while (Clock::now() < end && (log = ReadFile(s.dir + "dbconsole.log")).find(Listening(s.port)) == std::string::npos)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(log.find(Listening(s.port)), std::string::npos) << log;
  size_t at = log.find("] PID [");
  ASSERT_NE(at, std::string::npos);
  // "] PID [" has 7 characters, so the digits start at at + 7, and atol stops at the first
  // character that is not a digit. The daemon's number has to come from its log, since the fork
  // happens inside the server.
  pid_t daemonPid = pid_t(atol(log.c_str() + at + 7));
  // The number is passed to kill below, where 0 or a negative value would address whole groups of
  // processes and 1 is init.
  ASSERT_GT(daemonPid, 1);
  EXPECT_EQ(s.Output().find("Listening port"), std::string::npos) << "a daemon echoes nothing once its file is open";
  kill(daemonPid, SIGTERM);
  // The daemon is not a child of this test, so waitpid cannot be used; /proc is polled for up to
  // 40 seconds.
  for (int i = 0; i < 400 && Alive(daemonPid); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Alive(daemonPid)) << "daemon still running";
  EXPECT_EQ(Connect(s.port), -1);
}

TEST(ServerProgram, DebugLauncherWithoutGdbSaysSo) {
  Server s("[General]\n");
  // `env` is still found through the test's own PATH, while the server sees a PATH without gdb. No
  // raised limits are needed: the launcher returns from the argument loop, before the limits are
  // checked.
  s.Start({"-debug"}, {"env", "PATH=/nonexistent"});
  EXPECT_NE(s.WaitExit(10000), 0);
  EXPECT_NE(s.Output().find("It was not possible to start proccess in DEBUG mode, please, install gdb package and "
                            "try again\n"),
            std::string::npos)
      << s.Output();
}

TEST(ServerProgram, StartLinesFollowTheConfiguration) {
  // The two cases mirror each other: a string size above the range falls to 500 and one below it
  // rises to 50, and lines that a setting switches on must be absent where it is not set.
  struct Case {
    std::string ini;
    std::vector<std::string> logged;  // in dbconsole.log
    std::vector<std::string> absent;
  } cases[] = {
      {"[General]\nMode=SLAVE\nSecurityLevel=2\n[GENERAL]\nMaxStringSize=600\nEchoConsoleLog=0\n",
       {"*** INVALID STRING SIZE LIMIT (600) - USING 500 MB. ***\n",
        "*** STARTING VELMORIX WITH STRING SIZE LIMIT SET TO 500 MB. ***\n",
        "*** STARTING VELMORIX WITH SECURITY LEVEL SET TO 2 ***\n", "Started - Build 20240224-", " - SLAVE\n"},
       {"DEADLOCK CHECK"}},
      {"[General]\nPort=0\n[GENERAL]\nMaxStringSize=10\nCHECKDEADLOCK=1\nEchoConsoleLog=0\n",
       {"*** INVALID STRING SIZE LIMIT (10) - USING 50 MB. ***\n",
        "*** STARTING VELMORIX LOCK ENGINE WITH DEADLOCK CHECK ENABLED ***\n",
        "[VELMORIX] Velmorix started without SOCKETs Interface.\n"},
       {"Listening port", "SET TO 50 MB", "SECURITY LEVEL", "Pulse Thread"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Server s(c.ini);
    s.Start();
    std::string log;
    auto end = Clock::now() + 20s;
    // Waits for "SSL: " because both cases log it; the case with Port=0 never logs a listening
    // line.
    while (Clock::now() < end && (log = ReadFile(s.dir + "dbconsole.log")).find("SSL: ") == std::string::npos)
      std::this_thread::sleep_for(100ms);
    // Gives the lines that follow a moment to arrive, which the checks for absent lines need as
    // much as those for present ones.
    std::this_thread::sleep_for(300ms);
    log = ReadFile(s.dir + "dbconsole.log");
    for (const std::string& t : c.logged) EXPECT_NE(log.find(t), std::string::npos) << t;
    for (const std::string& t : c.absent) EXPECT_EQ(log.find(t), std::string::npos) << t;
    // With the echo off only the notice reaches standard output.
    std::string out = s.Output();
    EXPECT_NE(out.find("QUVAR: Not printing logs to console. To enable:\n[GENERAL]\nEchoConsoleLog=1\n\n"),
              std::string::npos);
    EXPECT_EQ(out.find("SSL: "), std::string::npos);
    EXPECT_EQ(s.Terminate(), 0);
  }
}

TEST(ServerProgram, IniPortWinsOverCommandLineAndSigintStops) {
  int iniPort = FreePort();
  Server s("[General]\nPort=" + std::to_string(iniPort) + "\n[SERVICE]\nDisplayName=Test Node 7\n");
  // Start passes -P with s.port, so the two ports compete and the ini file's must win.
  s.Start();
  ASSERT_TRUE(s.WaitFor(Listening(iniPort))) << s.Output();
  EXPECT_NE(s.Output().find("\n***  VELMORIX  ***\n* Test Node 7 - Build 20240224 - "), std::string::npos);
  int c = Connect(iniPort);
  EXPECT_GE(c, 0);
  close(c);
  // The command line's port is not taken (another test's server may take
  // it meanwhile, so the log says it, not a connect).
  EXPECT_EQ(s.Output().find(Listening(s.port)), std::string::npos) << s.Output();
  kill(s.pid, SIGINT);
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_NE(s.Output().find("[SIGNAL 2] Application in SHUTDOWN mode. Wait...\n"), std::string::npos);
}

// Output and logs past the file-size limit fail their writes; the server
// goes on serving instead of being ended by the limit's signal.
TEST(ServerProgram, FileSizeLimitDoesNotEndTheServer) {
  Server s("[General]\n");
  std::vector<std::string> prefix = {"prlimit", "--fsize=1024", "--"};
  // The prefixes are chained: the outer prlimit sets the file size and runs the command that sets
  // the open-files limit, which runs the server. Limits survive exec, so both apply to it.
  for (const std::string& p : RaisedLimits()) prefix.push_back(p);
  s.Start({}, prefix);
  int c = -1;
  // Readiness is probed by connecting, for up to 20 seconds, because the listening line may lie
  // past the 1024 bytes that out.txt can hold.
  for (int i = 0; i < 200 && c < 0 && !s.Exited(); ++i) {
    std::this_thread::sleep_for(100ms);
    c = Connect(s.port);
  }
  ASSERT_GE(c, 0) << s.Output();
  close(c);
  // Without a full file no write would have been refused, and the server's survival would prove
  // nothing.
  EXPECT_GE(ReadFile(s.dir + "out.txt").size(), 1024u) << "the limit was never reached";
  EXPECT_FALSE(s.Exited());
  EXPECT_EQ(s.Terminate(), 0);
}

TEST(ServerProgram, FirstPacketsAreCheckedByTagOrderAndKind) {
  Server s("[General]\nThreadMin=3\n");
  s.Start();
  ASSERT_TRUE(s.WaitFor(Listening(s.port))) << s.Output();

  // In the table, kind '9' is logged as 57, its character code. The big-endian case expects both
  // the length and the code in reversed byte order.
  struct Case {
    const char* what;
    std::string packet;
    std::string reply;      // expected bytes before the close
    const char* logLine;    // expected console text (null: none)
  } cases[] = {
      {"bad tag", FirstPacket('0', '1', std::string("\xAEZIY\xAE\0", 6)), "",
       "[tWThread::clientSignatureIsGood] Invalid signature received from client."},
      {"tag without NUL", FirstPacket('0', '1', std::string("\xAEZIX\xAE", 5)), "",
       "Unknown Client Connection from [127.0.0.1]. (CLOSED)\n"},
      {"unknown kind", FirstPacket('9'), "",
       "[tWThread::CreateInstance] Invalid Client Connection Type [57] from [127.0.0.1]. (CLOSED)\n"},
      {"application, little-endian", FirstPacket('0'), kReplyNoDbConnection, "Invalid environment received: ["},
      {"application, big-endian", FirstPacket('0', '0'), std::string("\0\0\0\x06\xFF\xDD", 6), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(s.port);
    ASSERT_GE(fd, 0);
    SendAll(fd, c.packet);
    bool closed = false;
    // Asks for one byte more than expected, so that surplus bytes show up in `got` and a close can
    // be noticed. Where no reply is expected the close itself is required, hence the longer wait.
    std::string got = RecvSome(fd, c.reply.size() + 1, c.reply.empty() ? 3000 : 1500, &closed);
    EXPECT_EQ(got, c.reply);
    if (c.reply.empty()) {
      EXPECT_TRUE(closed);
    }
    close(fd);
    if (c.logLine) {
      EXPECT_TRUE(s.WaitFor(c.logLine, 3000)) << s.Output();
    }
  }
}

// Frames after a connect are bounded by the application session; its own
// end-to-end tests (lib_velmorix/session/tests/pg) check them against a
// database. Without a database the connect itself is refused and closed.
TEST(ServerProgram, ApplicationConnectWithoutDatabaseIsRefusedAndClosed) {
  Server s("[General]\nThreadMin=3\nCanAcceptSkorvOutdated=1\n");
  s.Start();
  ASSERT_TRUE(s.WaitFor(Listening(s.port))) << s.Output();
  int fd = Connect(s.port);
  ASSERT_GE(fd, 0);
  // A known kind that no driver of this server serves.
  SendAll(fd, FirstPacket('0', '1', std::string("\xAEZIX\xAE\0", 6), std::string("CTREESQL/PROD\0u\0o\0h\0", 20)));
  bool closed = false;
  // The reply is the 4-byte length, the 2-byte code -35, this text of 69 characters and a NUL: 4 +
  // 2 + 69 + 1 = 76. The 200 bytes asked for below exceed that, so reading goes on until the
  // close.
  const std::string text = "Failed to obtain database connection. Check VELMORIX LOG for details.";
  EXPECT_EQ(RecvSome(fd, 200, 3000, &closed),
            Le32(int32_t(6 + text.size() + 1)) + std::string("\xDD\xFF", 2) + text + std::string(1, '\0'));
  EXPECT_TRUE(closed);
  close(fd);
}

TEST(ServerProgram, SilentPeerIsClosedAfterFiveSeconds) {
  Server s("[General]\nThreadMin=2\n");
  s.Start();
  ASSERT_TRUE(s.WaitFor(Listening(s.port))) << s.Output();
  int fd = Connect(s.port);
  ASSERT_GE(fd, 0);
  auto t0 = Clock::now();
  bool closed = false;
  // The limit of 9 seconds lies well past the expected 5, so a server that never closes shows as
  // closed == false.
  EXPECT_EQ(RecvSome(fd, 1, 9000, &closed), "");
  EXPECT_TRUE(closed);
  auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() / 1000.0;
  // The lower bound has half a second of slack because the server may start counting before t0 is
  // taken.
  EXPECT_GE(secs, 4.5);
  close(fd);
  EXPECT_TRUE(s.WaitFor("[tWThread::CreateInstance] Client Connection Error 0 ( From 127.0.0.1 ) : Failed to Receive.\n", 3000));
}

TEST(ServerProgram, MonitorPortServesOnlyMonitorConnections) {
  int monitor = FreePort();
  Server s("[General]\nThreadMin=2\nMonitorPort=" + std::to_string(monitor) + "\n");
  s.Start();
  ASSERT_TRUE(s.WaitFor("[tMonitorSockServer::Start] Monitor Listening on port " + std::to_string(monitor) + " \n"))
      << s.Output();
  int fd = Connect(monitor);
  ASSERT_GE(fd, 0);
  // An application packet that the main port would accept as a kind; here it must be refused
  // because of the port it came in on.
  SendAll(fd, FirstPacket('0'));
  bool closed = false;
  // 7 is the 6 reply bytes plus one, so the read runs on into the close.
  EXPECT_EQ(RecvSome(fd, 7, 3000, &closed), kReplyInvalidOp);
  EXPECT_TRUE(closed);
  close(fd);
  EXPECT_TRUE(s.WaitFor("[FATAL] [tWThread::CreateInstance] Connection REFUSED -- Only ZIXMONITOR connections allowed.\n", 3000));
}

TEST(ServerProgram, WorkerPoolFollowsThreadSettings) {
  struct Case {
    std::string ini;
    // Bounds on all threads of the process, not just workers; the gap above the worker count
    // leaves room for the server's other threads.
    int minTasks, maxTasks;
    const char* line;
  } cases[] = {
      // ThreadInc below 100 acts as 100: 100 waiting workers at least.
      {"[General]\nThreadMin=3\nThreadInc=5\n", 100, 140, nullptr},
      {"[General]\nThreadMin=3\nThreadMax=20\n", 20, 30,
       "[FATAL] [tZIXSockServer::checkInstances] TOO MANY Connection Threads - Available (20) Count (20) Starting (0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Server s(c.ini);
    s.Start();
    ASSERT_TRUE(s.WaitFor(Listening(s.port))) << s.Output();
    int tasks = 0;
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(100ms);
      tasks = s.Tasks();
      if (tasks >= c.minTasks) break;
    }
    // The loop above stops as soon as the minimum is reached. This pause lets the pool go on
    // growing if it is going to, so the check against the maximum means something.
    std::this_thread::sleep_for(1500ms);
    tasks = s.Tasks();
    EXPECT_GE(tasks, c.minTasks);
    EXPECT_LE(tasks, c.maxTasks);
    if (c.line) {
      EXPECT_TRUE(s.WaitFor(c.line, 3000)) << s.Output();
    }
    EXPECT_EQ(s.Terminate(), 0);
  }
}

TEST(ServerProgram, InsufficientLimitsKeepTheServerFromStarting) {
  Server s("[General]\n");
  // A soft limit above the hard one of 1024 is refused (EINVAL).
  s.Start({}, {"prlimit", "--nofile=1024:1024", "--"});
  EXPECT_NE(s.WaitExit(), 0);
  std::string out = s.Output();
  EXPECT_NE(out.find("[ERROR] [DEBUG] *** FAILED TO SET OPEN FILES LIMIT TO 32768 - ERRNO 22 ***\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[ERROR] [DEBUG] *** ULIMIT -N MUST BE AT LEAST 32768 ***\n"), std::string::npos);
  EXPECT_NE(out.find("[ERROR] OPERATIONAL LIMITS ARE INSUFFICIENT, CHECK THE INSTALATION PROCEDURES AS WELL AS "
                     "'ULIMIT' CONFIGURATION\n"),
            std::string::npos);
  EXPECT_EQ(out.find("Listening port"), std::string::npos);
}

// ---- TLS ------------------------------------------------------------------------

void MakeCertificate(const std::string& dir, const char* keyPass) {
  // Writes a self-signed certificate and its key into the server's folder. A null keyPass leaves
  // the key unencrypted. The files must exist before Start, since the server loads them while
  // starting.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -days 2 -subj /CN=localhost -keyout '" + dir +
                    "key.pem' -out '" + dir + "cert.pem' " +
                    (keyPass ? std::string("-passout pass:") + keyPass : std::string("-nodes")) + " 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// Sends the first packet in the clear, expects the marker, runs the TLS
// handshake and sends the first packet again; returns the reply over TLS.
std::string TlsExchange(int port) {
  // Failures come back as short texts in place of the reply, so a failed comparison in the test
  // shows which step broke.
  int fd = Connect(port);
  if (fd < 0) return "no connection";
  std::string first = FirstPacket('0');
  send(fd, first.data(), first.size(), MSG_NOSIGNAL);
  std::string marker = RecvSome(fd, 9, 3000);
  // The marker's length is 9: its own 4 bytes and the 5 that follow. Reading exactly 9 leaves any
  // later bytes in the socket for the TLS library.
  if (marker != Le32(9) + "\xAESSL\xAE") {
    close(fd);
    return "no marker";
  }
  // An OpenSSL client context does not verify the peer unless told to, so the self-signed
  // certificate is accepted.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string reply = "handshake failed";
  if (SSL_connect(ssl) == 1) {
    SSL_write(ssl, first.data(), int(first.size()));
    char buf[16];
    int n = SSL_read(ssl, buf, sizeof buf);
    reply = n > 0 ? std::string(buf, size_t(n)) : "no reply";
  }
  // SSL_set_fd does not hand over the descriptor, so freeing the session leaves it open and it is
  // closed separately below.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return reply;
}

// A TLS client's hello on fd, nothing more: made in memory, so that the
// client never reads the server's answer and the handshake cannot go on.
void SendClientHello(int fd) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The session takes ownership of both memory buffers, and SSL_free releases them. `hello` points
  // into `out`, so it has to be sent before that.
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);  // wants to read: the hello is in `out`
  char* hello = nullptr;
  const long n = BIO_get_mem_data(out, &hello);
  if (n > 0) send(fd, hello, size_t(n), MSG_NOSIGNAL);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

// A client that gets the marker and then does not speak TLS, or ends the
// handshake by the protocol's close alert: the worker names what broke the
// handshake and the listener serves the next client.
TEST(ServerProgram, FailedTlsHandshakesAreNamedByWhatBrokeThem) {
  Server s("");
  // The certificate goes into the folder that the constructor makes, and its path goes into the
  // ini file, so the real ini is written only after both exist.
  MakeCertificate(s.dir, nullptr);
  WriteFile(s.dir + "velmorix.ini", "[General]\nThreadMin=2\n[sslconfigure]\nenable=1\nCertificateFile=" + s.dir +
                                        "cert.pem\nKeyFile=" + s.dir + "key.pem\n");
  s.Start();
  ASSERT_TRUE(s.WaitFor(Listening(s.port))) << s.Output();
  struct Case {
    const char* what;
    bool hello;        // a TLS client's hello first
    std::string sent;  // after the marker (and hello); then the client closes
    const char* line;
  } cases[] = {
      {"plain bytes", false, "GET / HTTP/1.0\r\n\r\n" + std::string(64, 'x'),
       "error in communication when performing SSL handshake for client 127.0.0.1 (handshake: "},
      {"closed at once", false, "",
       "error in communication when performing SSL handshake for client 127.0.0.1 (handshake: "},
      {"close alert after the hello", true, std::string("\x15\x03\x03\x00\x02\x01\x00", 7),
       "error, invalid SSL handshake for client 127.0.0.1 (handshake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first two cases expect the same line. Searching from the current end of the output keeps
    // one case from passing on the line of the case before.
    const size_t from = s.Output().size();
    int fd = Connect(s.port);
    ASSERT_GE(fd, 0);
    std::string first = FirstPacket('0');
    send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    ASSERT_EQ(RecvSome(fd, 9, 3000), Le32(9) + "\xAESSL\xAE");
    if (c.hello) SendClientHello(fd);
    if (!c.sent.empty()) send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    // Closes only the sending side: the server reads the end of the data, while the client can
    // still wait below for its answer or close.
    shutdown(fd, SHUT_WR);
    RecvSome(fd, 1, 3000);
    close(fd);
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
      seen = s.Output().find(c.line, from) != std::string::npos;
      if (!seen) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(seen) << s.Output().substr(from);
  }
  // Only application connections are upgraded: a monitor stays in plain
  // TCP, and an unknown kind is closed without the marker.
  for (char kind : {'1', '9'}) {
    SCOPED_TRACE(kind);
    int fd = Connect(s.port);
    ASSERT_GE(fd, 0);
    SendAll(fd, FirstPacket(kind));
    bool closed = false;
    const std::string got = RecvSome(fd, 64, 2000, &closed);
    EXPECT_EQ(got.find("\xAESSL\xAE"), std::string::npos);
    // Kind '1' must get some reply in plain TCP; for '9' silence is not enough, the connection
    // must also be closed.
    if (kind == '1')
      EXPECT_FALSE(got.empty()) << "no plain handshake reply";
    else
      EXPECT_TRUE(got.empty() && closed);
    close(fd);
  }
  // A complete exchange after all the broken ones shows that the listener and its workers still
  // serve TLS clients.
  EXPECT_EQ(TlsExchange(s.port), kReplyNoDbConnection);
  EXPECT_EQ(s.Terminate(), 0);
}

TEST(ServerProgram, TlsUpgradeOfApplicationConnections) {
  struct Case {
    const char* what;
    const char* keyPass;     // null: unencrypted key
    std::string passConfig;  // PassPhrase value written to the ini
    bool serves;
  } cases[] = {
      {"unencrypted key, no pass phrase", nullptr, "", true},
      {"encrypted key, stored pass phrase", "s3cret-phrase", "stored", true},
      {"encrypted key, wrong pass phrase", "s3cret-phrase", "wrong", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server s("");
    MakeCertificate(s.dir, c.keyPass);
    std::string pass = c.passConfig;
    // "stored" is a placeholder of this table: it is replaced by the encrypted form of keyPass
    // behind two backslashes. "wrong" goes into the ini file as it stands.
    if (pass == "stored") {
      velmorix::tString cipher;
      ASSERT_EQ(WriteEncryptedPassword(velmorix::tString(c.keyPass), cipher), 1);
      pass = std::string("\\\\") + cipher.Str();
    }
    WriteFile(s.dir + "velmorix.ini", "[General]\nThreadMin=2\n[sslconfigure]\nenable=1\nCertificateFile=" + s.dir +
                                          "cert.pem\nKeyFile=" + s.dir + "key.pem\nPassPhrase=" + pass + "\n");
    s.Start();
    if (c.serves) {
      ASSERT_TRUE(s.WaitFor(Listening(s.port))) << s.Output();
      EXPECT_NE(s.Output().find("SSL: Using secure connections from client\n"), std::string::npos);
      EXPECT_NE(s.Output().find("[VELMORIX] Starting Velmorix TCP/SSL Network Interface.\n"), std::string::npos);
      EXPECT_EQ(TlsExchange(s.port), kReplyNoDbConnection);
      // The clear phrase is known only from decrypting the stored value, so finding it in the
      // output would mean the server had printed it.
      EXPECT_EQ(s.Output().find("s3cret-phrase"), std::string::npos) << "pass phrase printed";
    } else {
      // With a key it cannot load, the server must end by itself with a failure status; the checks
      // below make sure that it named the key step and opened no port.
      EXPECT_NE(s.WaitExit(), 0);
      std::string out = s.Output();
      EXPECT_NE(out.find("[ERROR][SSL] error "), std::string::npos) << out;
      EXPECT_NE(out.find("in SSL_CTX_use_PrivateKey_file\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("Listening port"), std::string::npos) << "fell back to plain TCP";
    }
  }
}

}  // namespace
