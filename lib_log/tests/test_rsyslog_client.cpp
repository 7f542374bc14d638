// The log-server client against a real rsyslog: order, a backlog kept while
// the log server is away, and the server program's own console lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_log/log_client.h"
#include "lib_log/tests/syslog_build_helper.h"

namespace {

using Clock = std::chrono::steady_clock;

// A non-empty environment variable wins over the directory compiled in, because the #else-less
// branch below hangs on this if. The result holds the KEY=VALUE pairs of syslog.env. A missing
// file gives an empty map, which the tests see as an empty PORT and answer with a skip.
std::map<std::string, std::string> FixtureEnv() {
  std::string dir;
  if (const char* e = getenv("VELMORIX_FIXTURE_DIR"); e && *e) dir = e;
#ifdef VELMORIX_FIXTURE_DIR
  else
    dir = VELMORIX_FIXTURE_DIR;
#endif
  std::map<std::string, std::string> env;
  std::ifstream in(dir + "/syslog.env");
  for (std::string line; std::getline(in, line);) {
    // Splitting at the first '=' leaves later ones in the value: "A=b=c" gives key "A" and value
    // "b=c". A line without '=' is ignored, and a repeated key keeps its last value.
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

// The zeroed address asks for port 0, so the kernel picks an unused one, and getsockname reads the
// choice back. The socket is closed before returning so that a server started later can bind the
// same port.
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

// Probes with a complete TCP connect and closes without sending anything. Start() uses it to wait
// until a server listens, and the restart test to wait until the old one has let go of the port.
bool PortAccepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return up;
}

// The process id and the clock reading keep the lines of one test apart from those of other tests
// and runs that write to the same record file.
std::string Marker(const char* what) {
  return std::string(what) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(Clock::now().time_since_epoch().count() % 1000000007);
}

// The lines of a record file that contain marker, once count of them are there.
std::vector<std::string> WaitForLines(const std::string& file, const std::string& marker, size_t count, int seconds) {
  // The deadline is on the steady clock, so a change of the wall clock neither shortens nor
  // stretches the wait.
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::string> found;
  while (Clock::now() < deadline) {
    // Each round reads the file again from its start, so the lines of the previous round must go
    // first or they would be counted twice. A file that does not exist yet simply yields no lines.
    found.clear();
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (line.find(marker) != std::string::npos) found.push_back(line);
    // More than count lines also end the wait, and a timeout returns whatever was found. Callers
    // therefore have to check the size themselves.
    if (found.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return found;
}

// The sequence numbers "<marker> NNNNN" in the order the lines arrived.
std::vector<int> Sequence(const std::vector<std::string>& lines, const std::string& marker) {
  std::vector<int> seq;
  for (const std::string& l : lines) {
    // The number starts one past the marker: for "order-7-9 00042|..." the text handed to atoi is
    // "00042|...", which stops at the bar and gives 42. The record template below writes the
    // message and then the raw record, so the marker can occur twice in a line; the first one is
    // taken, giving one number per line.
    size_t p = l.find(marker + " ");
    if (p != std::string::npos) seq.push_back(std::atoi(l.c_str() + p + marker.size() + 1));
  }
  return seq;
}

// Posts the half-open range [from, to), so a following call can continue at to without a gap or a
// repeat. The function returns void because ASSERT_GT needs that; a failed assertion leaves this
// helper but not the test that called it.
void PostNumbered(CtxLogClientMng& mng, const std::string& marker, int from, int to) {
  for (int i = from; i < to; ++i) {
    logtest::Built b = logtest::Build("kovlogtest", 16, 6, 1, nullptr, nullptr, "%s %05d", marker.c_str(), i);
    ASSERT_GT(b.result, 0);
    mng.postMsgLog(b.record.data(), (unsigned long)b.record.size());
  }
}

TEST(LogClientRsyslog, TenThousandRecordsArriveInOrder) {
  auto env = FixtureEnv();
  // Indexing a missing key inserts an empty string, so an absent file and an absent PORT line both
  // end in the skip.
  if (env["PORT"].empty()) GTEST_SKIP() << "syslog fixture not running; run through ctest";
  CtxLogClientMng mng("127.0.0.1", (unsigned short)std::stoi(env["PORT"]), "", 0, 209715200UL, 0, "", "");
  // Here the client is started before the first record. The two tests with a private server leave
  // this out and rely on posting to open the connection.
  ASSERT_TRUE(mng.autoStart());
  const std::string marker = Marker("order");
  PostNumbered(mng, marker, 0, 10000);
  auto lines = WaitForLines(env["RECORDS"], marker, 10000, 60);
  std::vector<int> seq = Sequence(lines, marker);
  // The size is settled before the loop indexes seq. Together with the loop it shows that no
  // record was lost, doubled or overtaken; ASSERT in the loop stops at the first wrong position
  // instead of reporting thousands.
  ASSERT_EQ(seq.size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(seq[size_t(i)], i) << "at " << i;
  mng.stop();
}

// A private rsyslog on a port chosen before it runs.
class OwnRsyslog {
 public:
  // Prepares the directory and the configuration without running anything, so a test can construct
  // the object and decide later when the server appears. The template must be a writable array
  // because mkdtemp replaces its X characters in place.
  explicit OwnRsyslog(int port) : port_(port) {
    char tmpl[] = "/tmp/velmorix-kovlog.XXXXXX";
    dir_ = mkdtemp(tmpl);
    records_ = dir_ + "/records.log";
    std::ofstream conf(dir_ + "/rsyslog.conf");
    // Flushing at the end of each transaction and writing synchronously put the records into the
    // file promptly, which the polling in WaitForLines depends on.
    conf << "global(workDirectory=\"" << dir_ << "\")\nmodule(load=\"imtcp\")\n"
         << "template(name=\"fields\" type=\"string\" string=\"%msg%|%rawmsg%\\n\")\n"
         << "ruleset(name=\"records\") {\n  action(type=\"omfile\" file=\"" << records_
         << "\" template=\"fields\" flushOnTXEnd=\"on\" asyncWriting=\"off\")\n}\n"
         << "input(type=\"imtcp\" port=\"" << port_ << "\" address=\"127.0.0.1\" ruleset=\"records\")\n";
  }
  // Stop() comes first because it reads the pid file from the directory that is then removed.
  ~OwnRsyslog() {
    Stop();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
  }
  // Runs the daemon and reports whether its port answers. The exit status of the child is not
  // looked at: a failed exec shows up as a port that stays closed for the 100 tries of 100 ms,
  // about ten seconds.
  bool Start() {
    const std::string conf = dir_ + "/rsyslog.conf", pid = dir_ + "/rsyslogd.pid";
    pid_t p = fork();
    if (p == 0) {
      execlp("rsyslogd", "rsyslogd", "-f", conf.c_str(), "-i", pid.c_str(), (char*)nullptr);
      // _exit keeps the forked child from running the exit handlers of the test program and from
      // flushing its copied output buffers a second time.
      _exit(127);
    }
    int st;
    waitpid(p, &st, 0);  // rsyslogd goes to the background
    for (int i = 0; i < 100; ++i) {
      if (PortAccepts(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The daemon's own pid comes from its file, since the child that Start() forked has already
  // ended. Without a readable pid the value stays 0 and no signal is sent; kill with 0 would hit
  // the whole process group of the test. The call does not wait for the daemon to end.
  void Stop() {
    std::ifstream in(dir_ + "/rsyslogd.pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) kill(pid, SIGTERM);
  }
  const std::string& records() const { return records_; }

 private:
  int port_;
  std::string dir_, records_;
};

TEST(LogClientRsyslog, RecordsPostedWhileTheServerIsDownArriveAfterItStarts) {
  if (system("command -v rsyslogd >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsyslogd not installed";
  const int port = FreePort();
  CtxLogClientMng mng("127.0.0.1", (unsigned short)port, "", 0, 209715200UL, 0, "", "");
  const std::string marker = Marker("backlog");
  PostNumbered(mng, marker, 0, 50);  // every one starts an attempt that is refused
  // Gives the refused attempts time to finish before the state of the client is examined.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(mng.isConnected());
  // Nothing could be delivered, so the count must equal the 50 records posted.
  EXPECT_EQ(mng.getLogNumMessages(), 50);
  OwnRsyslog rs(port);
  ASSERT_TRUE(rs.Start());
  PostNumbered(mng, marker, 50, 51);  // the next line connects; the backlog goes first
  auto lines = WaitForLines(rs.records(), marker, 51, 30);
  std::vector<int> seq = Sequence(lines, marker);
  // 50 records from the backlog and the one that triggered the connection. The loop then shows
  // that the late record, number 50, did not overtake the older ones.
  ASSERT_EQ(seq.size(), 51u);
  for (int i = 0; i < 51; ++i) EXPECT_EQ(seq[size_t(i)], i);
  // The count drops back to zero once the backlog has gone out, so delivered records are not kept.
  EXPECT_EQ(mng.getLogNumMessages(), 0);
  mng.stop();
}

// The log server goes away while the client is connected and comes back: the
// client learns of the close, and the record posted afterwards goes out on a
// new connection instead of into the old one.
TEST(LogClientRsyslog, RecordPostedAfterTheServerRestartedArrives) {
  if (system("command -v rsyslogd >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsyslogd not installed";
  const int port = FreePort();
  CtxLogClientMng mng("127.0.0.1", (unsigned short)port, "", 0, 209715200UL, 0, "", "");
  const std::string marker = Marker("restart");
  {
    // The inner block ends the life of the first server, directory included, before the second is
    // created. Both use the same port, which is how the client finds the second without being
    // told.
    OwnRsyslog first(port);
    ASSERT_TRUE(first.Start());
    PostNumbered(mng, marker, 0, 1);
    // Seeing record 0 in the file proves the connection was up, so the later wait for
    // isConnected() to turn false observes a real close.
    ASSERT_EQ(WaitForLines(first.records(), marker, 1, 30).size(), 1u);
    first.Stop();
    // Waits up to ten seconds (1000 times 10 ms) for the client to notice. Posting before that
    // could put the record into the dying connection.
    for (int i = 0; i < 1000 && mng.isConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(mng.isConnected()) << "the close of the log server went unnoticed";
    // Stop() merely sends the signal, so up to five seconds are allowed for the port to fall
    // silent before another server has to bind it.
    for (int i = 0; i < 500 && PortAccepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  OwnRsyslog second(port);
  ASSERT_TRUE(second.Start());
  PostNumbered(mng, marker, 1, 2);
  // The second server writes to its own file, so exactly {1} means that record 1 arrived once and
  // record 0 was not sent again.
  std::vector<int> seq = Sequence(WaitForLines(second.records(), marker, 1, 30), marker);
  EXPECT_EQ(seq, std::vector<int>{1});
  mng.stop();
}

#ifdef VELMORIX_SERVER_BIN
TEST(LogClientRsyslog, ServerProgramSendsItsBannerToTheLogServer) {
  auto env = FixtureEnv();
  if (env["PORT"].empty()) GTEST_SKIP() << "syslog fixture not running; run through ctest";
  char tmpl[] = "/tmp/vmxlogc-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // mkdtemp may put capitals into the name, so the lower-cased path can be a different one that
  // has to be created. When the name had none, mkdir finds the directory present and changes
  // nothing.
  for (char& c : dir) c = char(tolower(c));  // the server keeps its ini path lower-cased
  mkdir(dir.c_str(), 0777);
  dir += "/";
  // The link makes the program appear next to the ini written below, under the same base name.
  symlink(VELMORIX_SERVER_BIN, (dir + "velmorix").c_str());
  const std::string sd = Marker("banner");
  {
    std::ofstream ini(dir + "velmorix.ini");
    // The marker goes into the structured data instead of the text, so records can be recognised
    // whatever the server prints. Its own listening port is a free one, to keep clear of servers
    // already running.
    ini << "[General]\nPort=" << FreePort() << "\n[LogClient]\nserver=127.0.0.1\nport=" << env["PORT"]
        << "\nGlobalSysLog=run=\"" << sd << "\"\n";
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fd = open((dir + "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Both output streams go to a file in the scratch directory, which keeps the server's console
    // lines out of the test's output.
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string bin = dir + "velmorix";
    // The server wants a high open-files limit: prlimit where the hard limit
    // can be raised, else the test shim.
    if (system("prlimit --nofile=32768:32768 true >/dev/null 2>&1") == 0)
      execlp("prlimit", "prlimit", "--nofile=32768:32768", "--", bin.c_str(), (char*)nullptr);
#ifdef VELMORIX_NOFILE_SHIM
    // Reached when the prlimit trial failed, or when its exec did, because a successful exec does
    // not return. The variable is set in the child alone, so the test process is unaffected.
    setenv("LD_PRELOAD", VELMORIX_NOFILE_SHIM, 1);
#endif
    execl(bin.c_str(), bin.c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Every record carries the [global ...] structured data named in the ini.
  auto lines = WaitForLines(env["RECORDS"], sd, 1, 30);
  bool banner = false;
  // The first record may arrive before the banner, so the file is polled further, for about twenty
  // seconds (100 times 200 ms). The banner text counts when it follows the first record with this
  // run's marker; an earlier one from another run does not.
  for (int i = 0; i < 100 && !banner; ++i) {
    std::ifstream in(env["RECORDS"]);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t at = text.find("[global run=\"" + sd + "\"]");
    banner = at != std::string::npos && text.find("VELMORIX  ***", at) != std::string::npos;
    if (!banner) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  kill(pid, SIGTERM);
  int st;
  // waitpid with WNOHANG returns 0 while the server still runs, giving it about ten seconds (200
  // times 50 ms) to end by itself before SIGKILL.
  for (int i = 0; i < 200 && waitpid(pid, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGKILL);
  waitpid(pid, &st, WNOHANG);
  // The verdicts wait until the server has been told to end. Two separate checks tell a server
  // that sent nothing from one whose banner alone is absent.
  EXPECT_FALSE(lines.empty()) << "no record of the server reached the log server";
  EXPECT_TRUE(banner) << "the start-up banner did not reach the log server";
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!system(cmd.c_str());
}
#endif

}  // namespace
