// Real peers: records of the builder received by rsyslog over TCP (fixture
// "syslog") and compared field by field; records of logger(1) parsed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_log/syslog.h"
#include "lib_log/tests/syslog_build_helper.h"
#include "tests/support/syslog_records.h"

namespace {

// The environment variable wins over the directory compiled in. A missing file gives an empty map,
// so PORT reads as empty and the rsyslog tests skip themselves.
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
    // The split is at the first '=', so a value may contain more of them; lines without one are
    // passed over.
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

// Returns a connected loopback socket that the caller closes, or -1 when the connection fails.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, so it is repeated from where it stopped. MSG_NOSIGNAL makes
// a closed peer an error return here instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Cuts at the first fields - 1 bars and leaves the rest whole, so bars in the last field survive:
// "a|b|c|d" with 3 fields gives "a", "b" and "c|d". A line with too few bars gives fewer parts,
// which is why the callers check the count before indexing.
std::vector<std::string> SplitBar(const std::string& line, size_t fields) {
  std::vector<std::string> out;
  size_t p = 0;
  while (out.size() + 1 < fields) {
    size_t bar = line.find('|', p);
    if (bar == std::string::npos) break;
    out.push_back(line.substr(p, bar - p));
    p = bar + 1;
  }
  out.push_back(line.substr(p));
  return out;
}

// The process id and a clock reading keep this run's records apart from lines that other runs or
// tests left in the fixture's output.
std::string Marker(const char* what) {
  return std::string(what) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Sends the records in one connection and returns the fixture's lines for them.
std::vector<std::vector<std::string>> SendAndReceive(const std::string& stream, const std::string& marker,
                                                     size_t count) {
  auto env = FixtureEnv();
  // std::stoi throws on an empty string, so callers must have checked PORT first, as the tests do
  // with their skip.
  int fd = Connect(std::stoi(env["PORT"]));
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  EXPECT_TRUE(SendAll(fd, stream));
  close(fd);
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : WaitForRecordLines(env["RECORDS"], marker, count, 15))
    out.push_back(SplitBar(line, 10));
  return out;
}

TEST(RsyslogPeer, BuilderRecordsArriveFieldByField) {
  if (FixtureEnv()["PORT"].empty()) GTEST_SKIP() << "syslog fixture not running; run through ctest";
  std::string marker = Marker("builder");
  struct Case {
    const char* app;
    unsigned char facility, severity;
    const char* msgid;
    const char* sd;
    std::string text;
  } cases[] = {
      {"velmorix", 16, 6, nullptr, nullptr, "first " + marker},
      {"app.name-2", 23, 7, "MSG42", "[ex@32473 k=\"v a\" n=\"1\"]", "second " + marker},
      {"a", 0, 0, "ID", "[one][two x=\"y\"]", "third " + marker + " with  spaces"},
  };
  std::string stream;
  std::vector<logtest::Fields> sent;
  for (const Case& c : cases) {
    // Version 1: the one rsyslog reads as RFC 5424.
    logtest::Built b = logtest::Build(c.app, c.facility, c.severity, 1, c.msgid, c.sd, "%s", c.text.c_str());
    ASSERT_GT(b.result, 0);
    stream += b.record;
    sent.push_back(logtest::Split(b.record));
  }
  // All three records carry the same marker, and the lines are matched to the cases by index, so
  // they must come back in the order sent.
  auto lines = SendAndReceive(stream, marker, 3);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string>& f = lines[i];
    ASSERT_EQ(f.size(), 10u);
    const Case& c = cases[i];
    // The priority joins both values as facility * 8 + severity: 16 and 6 give 134, 23 and 7 give
    // 191, 0 and 0 give 0.
    EXPECT_EQ(f[0], std::to_string(c.facility * 8 + c.severity));
    EXPECT_EQ(f[1], "1");
    // Time and host are compared with what the builder wrote into this very record, so the check
    // does not depend on the clock.
    EXPECT_EQ(f[2], sent[i].timestamp);
    EXPECT_EQ(f[3], sent[i].host);
    EXPECT_EQ(f[4], c.app);
    // The builder puts the id of the calling thread in this field, not the process id, so Build
    // must run on the thread that makes this comparison.
    EXPECT_EQ(f[5], std::to_string(syscall(SYS_gettid)));
    // A null message id or structured data travels as "-", the header's mark for an absent field.
    EXPECT_EQ(f[6], c.msgid ? c.msgid : "-");
    EXPECT_EQ(f[7], c.sd ? c.sd : "-");
    EXPECT_EQ(f[8], c.text);
  }
}

TEST(RsyslogPeer, ServerRecordsArriveWholeInTheirFrames) {
  if (FixtureEnv()["PORT"].empty()) GTEST_SKIP() << "syslog fixture not running; run through ctest";
  std::string marker = Marker("server");
  // The server's own records (default version), one short and one long, back to back.
  std::string stream;
  std::vector<std::string> messages;
  for (std::string text : {"short " + marker, "long " + marker + " " + std::string(5000, 'x')}) {
    logtest::Built b = logtest::Build("VELMORIX (msprintf)", 16, 6, -1, nullptr, nullptr, "%s", text.c_str());
    ASSERT_GT(b.result, 0);
    stream += b.record;
    // Drops the leading byte count and its space, which belong to the frame and not to the message
    // that rsyslog hands on.
    messages.push_back(b.record.substr(b.record.find(' ') + 1));
  }
  auto lines = SendAndReceive(stream, marker, 2);
  ASSERT_EQ(lines.size(), 2u);
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 10u);
    EXPECT_EQ(lines[i][0], "134");
    // The last field is the whole message, header included. A wrong byte count in the first frame
    // would cut or merge the two records and show up here.
    EXPECT_EQ(lines[i][9], messages[i]);
  }
}

TEST(RsyslogPeer, ServerApplicationNameReadsAlikeInBothParsers) {
  if (FixtureEnv()["PORT"].empty()) GTEST_SKIP() << "syslog fixture not running; run through ctest";
  std::string marker = Marker("appname");
  // The name contains a space, which is also the header's separator. The test therefore fixes no
  // expected split; it only demands that readSysLog and rsyslog cut the record at the same places.
  logtest::Built b = logtest::Build("VELMORIX (msprintf)", 16, 6, 1, nullptr, nullptr, "%s", marker.c_str());
  ASSERT_GT(b.result, 0);
  stLogMsg m;
  stLogErr e;
  long long need = 0;
  ASSERT_EQ(readSysLog(b.record.data(), unsigned(b.record.size()), &m, &need, &e), 1);
  auto lines = SendAndReceive(b.record, marker, 1);
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<std::string>& f = lines[0];
  ASSERT_EQ(f.size(), 10u);
  // readSysLog reports offsets and sizes into the caller's buffer, so fields are cut from the
  // record itself. A size of 0 is turned into "-", as rsyslog prints an absent field.
  auto at = [&](uint32_t pos, uint32_t n) { return n ? b.record.substr(pos, n) : std::string("-"); };
  EXPECT_EQ(f[4], at(m.nLogTag, m.nLogTagSize));
  EXPECT_EQ(f[5], at(m.nLogPid, m.nLogPidSize));
  EXPECT_EQ(f[6], at(m.nLogMsgId, m.nLogMsgIdSize));
  EXPECT_EQ(f[7], at(m.nLogStrData, m.nLogStrDataSize));
  EXPECT_EQ(f[8], at(m.nLogMsg, m.nLogMsgSize));
}

// What logger(1) sends to a TCP server, caught on a loopback port.
std::string CaptureLogger(const std::vector<std::string>& args) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the system picks a free one, which getsockname then reads back.
  // Listening starts before the fork, so logger cannot connect too early.
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0) return "";
  socklen_t len = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> full = {"logger", "-n", "127.0.0.1", "-P", port, "-T", "--octet-count"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of full, which must not change from here until execvp.
    for (auto& s : full) argv.push_back(s.data());
    argv.push_back(nullptr);
    execvp("logger", argv.data());
    // Reached only when logger could not be started. _exit leaves the child without running the
    // test program's exit handlers a second time.
    _exit(127);
  }
  std::string data;
  pollfd p{ls, POLLIN, 0};
  // If logger never connects, the wait ends after 10 seconds and the empty result makes the
  // caller's assertion fail.
  if (poll(&p, 1, 10000) == 1) {
    int c = accept(ls, nullptr, nullptr);
    char buf[4096];
    ssize_t n;
    while ((n = recv(c, buf, sizeof buf, 0)) > 0) data.append(buf, size_t(n));
    close(c);
  }
  close(ls);
  int st = 0;
  // Collects the child so that no zombie stays behind; its exit status is not looked at.
  waitpid(pid, &st, 0);
  return data;
}

TEST(LoggerPeer, OctetCountedRfc5424RecordsParse) {
  std::string data = CaptureLogger({"--rfc5424", "-p", "local3.warning", "-t", "myapp", "--id=4242", "--msgid",
                                    "MID9", "--sd-id", "ex@32473", "--sd-param", "k=\"v\"", "first line"});
  ASSERT_FALSE(data.empty()) << "logger sent nothing";
  stLogMsg m;
  stLogErr e;
  long long need = 0;
  ASSERT_EQ(readSysLog(data.data(), unsigned(data.size()), &m, &need, &e), 1) << data;
  // After a complete record, need is the full length of the frame with its count prefix, here
  // everything that was captured.
  EXPECT_EQ(need, (long long)data.size());
  EXPECT_TRUE(m.lSysLog5424);
  // local3 is facility 16 + 3 = 19, and warning is severity 4.
  EXPECT_EQ(m.cFacility, 19);
  EXPECT_EQ(m.cSeverity, 4);
  EXPECT_EQ(m.nVersion, 1);
  EXPECT_NEAR(double(m.tSec), double(time(nullptr)), 30.0);
  char host[256] = {};
  // At most 255 bytes are written into the zeroed 256, so the name stays terminated even when it
  // is cut.
  gethostname(host, 255);
  EXPECT_EQ(data.substr(m.nHostName, m.nHostNameSize), host);
  EXPECT_EQ(data.substr(m.nLogTag, m.nLogTagSize), "myapp");
  EXPECT_EQ(data.substr(m.nLogPid, m.nLogPidSize), "4242");
  EXPECT_EQ(data.substr(m.nLogMsgId, m.nLogMsgIdSize), "MID9");
  std::string sd = data.substr(m.nLogStrData, m.nLogStrDataSize);
  // Searched for rather than compared whole, because logger may add structured data elements of
  // its own.
  EXPECT_NE(sd.find("[ex@32473 k=\"v\"]"), std::string::npos) << sd;
  EXPECT_EQ(data.substr(m.nLogMsg, m.nLogMsgSize), "first line");
}

TEST(LoggerPeer, OctetCountedRfc3164RecordsParse) {
  std::string data = CaptureLogger({"--rfc3164", "-p", "user.notice", "-t", "tagged", "--id=77", "old style"});
  ASSERT_FALSE(data.empty()) << "logger sent nothing";
  stLogMsg m;
  stLogErr e;
  long long need = 0;
  ASSERT_EQ(readSysLog(data.data(), unsigned(data.size()), &m, &need, &e), 1) << data;
  EXPECT_FALSE(m.lSysLog5424);
  EXPECT_EQ(m.cFacility, 1);
  EXPECT_EQ(m.cSeverity, 5);
  // The old header's time has neither year nor zone, so a wrong assumption about either would land
  // far outside the 30 seconds.
  EXPECT_NEAR(double(m.tSec), double(time(nullptr)), 30.0);
  EXPECT_EQ(data.substr(m.nLogTag, m.nLogTagSize), "tagged");
  EXPECT_EQ(data.substr(m.nLogPid, m.nLogPidSize), "77");
  // This content starts right after the tag and its bracketed id, so the colon and the space are
  // still part of it.
  EXPECT_EQ(data.substr(m.nLogContentInt, m.nLogContentIntSize), ": old style");
}

}  // namespace
