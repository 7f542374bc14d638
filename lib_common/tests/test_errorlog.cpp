/*
 * Checks the text log written by LogError, its move to a backup when full, its echo to the console
 * and its copy to the system log. The fixture points the process-wide log name at a fresh
 * directory before each test, and the tests then read the resulting files back and compare them
 * byte for byte or by pattern. Failures are provoked with real obstacles: a missing directory, a
 * directory in the backup's place, or a handle that keeps the name open. The system log test runs
 * its calls in a child process with its own /dev, so the text received by the daemon is the only
 * result that comes back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/diskmanlocal.h"
#include "lib_common/errorlog.h"
#include "test_storedpwd_tools.h"

using cipher_test::ConsoleCapture;

namespace {

std::string slurp(const std::string& path) { return cipher_test::readFile(path); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = cipher_test::makeTempDir("errlog");
    ASSERT_FALSE(dir.empty());
    log = dir + "/Server.Log";  // the case of the path is kept
    // The backup takes the log's name with .bak in place of its extension, in the same directory.
    bak = dir + "/Server.bak";
    ASSERT_TRUE(SetLogFileName(log.c_str()));
  }
  void TearDown() override { cipher_test::removeTree(dir); }

  // Replaces whatever the file held with size bytes of x, which makes surviving old content easy
  // to recognise.
  void fill(const std::string& path, size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }

  std::string dir, log, bak;
  const std::regex entry{R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : )"};
};

// Seconds since local midnight: 01:02:03 gives 3600 + 120 + 3 = 3723. The value drops back to 0 at
// midnight, so a later reading can be smaller than an earlier one.
int secondOfDay() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

std::string todayPrefix() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char buf[48];
  // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
  return buf;
}

// Runs body in a child process whose private mount namespace has a real
// rsyslogd listening on /dev/log and writing local1 entries, as
// "ident[pid] facility.severity message", to the returned text. Bounded: every wait
// gives up after a few seconds. Skips when rsyslogd or namespaces are absent.
bool withRealSyslog(const std::function<void()>& body, size_t expectedLines, std::string& received,
                    pid_t& writer, std::string& why) {
  if (access("/usr/sbin/rsyslogd", X_OK) != 0) {
    why = "rsyslogd not installed";
    return false;
  }
  std::string dir = cipher_test::makeTempDir("syslog");
  if (dir.empty()) return false;
  std::string out = dir + "/local1.log", conf = dir + "/rsyslog.conf";
  // The template's msg:2:$ starts at the second character, which drops the blank that separates
  // the tag from the message. Only local1 entries are written, so messages sent to another
  // facility would be missing from the result.
  std::ofstream(conf) << "global(workDirectory=\"" << dir << "\")\n"
                      << "module(load=\"imuxsock\" SysSock.Name=\"/dev/log\")\n"
                      << "template(name=\"t\" type=\"string\" "
                         "string=\"%programname%[%procid%] "
                         "%syslogfacility-text%.%syslogseverity-text% %msg:2:$%\\n\")\n"
                      << "local1.* action(type=\"omfile\" file=\"" << out << "\" template=\"t\")\n";
  pid_t child = fork();
  // The mounts are made private before /dev is covered, otherwise the new tmpfs could spread back
  // to the host. All of this needs privileges; without them the child exits with 3 and the caller
  // skips its test.
  if (child == 0) {
    // Private /dev: the host's system log is never touched.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
      _exit(3);
    // The fresh tmpfs is empty, so the device nodes have to be made again before the daemon
    // starts.
    mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
    mknod("/dev/urandom", S_IFCHR | 0444, makedev(1, 9));
    // With -n the daemon stays in the foreground, so this pid remains its own and can be signalled
    // and waited for below.
    pid_t daemon = fork();
    if (daemon == 0) {
      execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i",
            (dir + "/pid").c_str(), (char*)nullptr);
      _exit(4);
    }
    auto waitFor = [](const std::function<bool()>& ready) {
      // At most 500 rounds of 10 ms, about 5 seconds, and then one last check that decides the
      // result.
      for (int i = 0; i < 500 && !ready(); ++i) usleep(10000);
      return ready();
    };
    bool up = waitFor([] { return access("/dev/log", F_OK) == 0; });
    if (up) {
      body();
      // The daemon writes on its own schedule, so the child waits until enough lines have arrived.
      // If they never do, it goes on after the time limit and the caller's comparison shows what
      // is missing.
      waitFor([&] {
        std::string t = slurp(out);
        return size_t(std::count(t.begin(), t.end(), '\n')) >= expectedLines;
      });
    }
    // Waiting for the daemon to end lets it finish its output before the parent reads the file.
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    // _exit skips the exit handlers and stream buffers this process inherited from the test
    // program, which the parent will still run and flush itself.
    _exit(up ? 0 : 5);
  }
  // body runs in the child itself, not in the daemon, so this is the pid that appears in each
  // received entry.
  writer = child;
  int status = 0;
  waitpid(child, &status, 0);
  received = slurp(out);
  cipher_test::removeTree(dir);
  // status is the raw wait status, so an exit code of 3 appears in the reason as 768, that is 3 *
  // 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "no private syslog (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace

TEST_F(ErrorLog, AppendsDatedEntries) {
  ConsoleCapture quiet;
  const int before = secondOfDay();
  ASSERT_TRUE(LogError("first", false, eSysMsgError, false));
  const int after = secondOfDay();
  // LogError adds its own line end, so a message that already has one leaves a blank line behind
  // it.
  ASSERT_TRUE(LogError("second\n", false, eSysMsgInfo, false));
  ASSERT_TRUE(LogError("", false, eSysMsgInfo, false));
  std::string text = slurp(log);
  // The local time of day, unshifted (not checked across midnight).
  const int at = std::stoi(text.substr(11, 2)) * 3600 + std::stoi(text.substr(14, 2)) * 60 +
                 std::stoi(text.substr(17, 2));
  if (before <= after) {
    EXPECT_GE(at, before) << text;
    EXPECT_LE(at, after) << text;
  }
  std::regex whole(R"((\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : )first\n)"
                   R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : second\n\n)"
                   R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : \n)");
  EXPECT_TRUE(std::regex_match(text, whole)) << text;
  EXPECT_EQ(text.substr(0, 10), todayPrefix());
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ErrorLog, RotatesAtOneMillionBytes) {
  ConsoleCapture quiet;
  // What counts is the size before the new entry: 999999 bytes still take it, while 1000000 are
  // moved aside first. An older backup is replaced, not appended to.
  struct Case {
    size_t size;
    bool olderBackup;
    bool rotates;
  } cases[] = {{999999, false, false},
               {1000000, false, true},
               {1000000, true, true},
               {1500000, false, true}};
  for (const auto& c : cases) {
    fill(log, c.size);
    // Clears the backup left by the previous case, so that one found later must come from this
    // call.
    std::remove(bak.c_str());
    if (c.olderBackup) std::ofstream(bak) << "old backup";
    ASSERT_TRUE(LogError("entry", false, eSysMsgError, false));
    std::string text = slurp(log);
    if (c.rotates) {
      EXPECT_EQ(slurp(bak), std::string(c.size, 'x')) << c.size;
      EXPECT_TRUE(
          std::regex_match(text, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : entry\n)")));
    } else {
      EXPECT_FALSE(exists(bak));
      EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'x'));
      // The entry adds 19 characters of date and time, 3 for " : ", 5 for "entry" and 1 line end,
      // 28 in all.
      EXPECT_EQ(text.size(), c.size + 28);
    }
  }
}

TEST_F(ErrorLog, OverwriteStartsAnEmptyLog) {
  ConsoleCapture quiet;
  fill(log, 5000);
  // A mode unlike the 0640 of a newly made log, so that replacing the file instead of emptying it
  // would show.
  ASSERT_EQ(chmod(log.c_str(), 0604), 0);
  ASSERT_TRUE(LogError("Log file cleared.\n", true, eSysMsgInfo, false));
  EXPECT_TRUE(std::regex_match(
      slurp(log), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : Log file cleared.\n\n)")));
  EXPECT_FALSE(exists(bak));
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u) << "an existing log keeps its mode";
}

TEST_F(ErrorLog, EchoNullMessageAndUnwritableLog) {
  {
    ConsoleCapture console;
    // The percent sign must come out as it is, which shows that the message is not used as a
    // format string.
    ASSERT_TRUE(LogError("shown 100%", false, eSysMsgError, true));
    EXPECT_EQ(console.text, "[BEGINLOG]\nshown 100%\n[ENDLOG]\n");
  }
  {
    ConsoleCapture console;
    ASSERT_TRUE(LogError("hidden", false, eSysMsgError, false));
    EXPECT_EQ(console.text, "");
  }
  std::string before = slurp(log);
  {
    ConsoleCapture console;
    // A null message is refused before the file is touched, and the warning takes the place of the
    // usual echo.
    EXPECT_FALSE(LogError(nullptr, false, eSysMsgError, true));
    EXPECT_EQ(console.text, "[WARN] LogError: Empty message received!\n");
    EXPECT_EQ(slurp(log), before);
  }
  // Missing directories are not created, so the entry is lost and the console carries a warning.
  std::string missing = dir + "/no/such/dir/x.log";
  ASSERT_TRUE(SetLogFileName(missing.c_str()));
  {
    ConsoleCapture console;
    EXPECT_FALSE(LogError("lost", false, eSysMsgError, true));
    EXPECT_EQ(console.text,
              "\n**** Warning - Could not write " + missing + ". FileOpen or FileCreate error.\n");
  }
  EXPECT_FALSE(SetLogFileName(std::string(300, 'a').c_str()));
  // A name as long as the whole buffer leaves no room for the terminating zero and is refused,
  // while one character less fits. A refused name leaves the earlier one in force.
  EXPECT_FALSE(SetLogFileName(std::string(sizeof fLogFileName, 'a').c_str()));
  EXPECT_STREQ(fLogFileName, missing.c_str());
  const std::string longest(sizeof fLogFileName - 1, 'a');
  EXPECT_TRUE(SetLogFileName(longest.c_str()));
  EXPECT_STREQ(fLogFileName, longest.c_str());
}

// A full log that cannot be moved aside (its backup name is a directory)
// keeps its entries and takes the new one at its end.
TEST_F(ErrorLog, AFullLogThatCannotBeMovedAsideKeepsItsEntries) {
  ConsoleCapture quiet;
  fill(log, 1000000);
  // A file cannot be renamed over a directory, and the file put inside keeps the directory from
  // being simply removed.
  ASSERT_EQ(mkdir(bak.c_str(), 0700), 0);
  std::ofstream(bak + "/keep") << "x";
  ASSERT_TRUE(LogError("entry", false, eSysMsgError, false));
  const std::string text = slurp(log);
  ASSERT_GT(text.size(), 1000000u);
  EXPECT_EQ(text.substr(0, 1000000), std::string(1000000, 'x'));
  EXPECT_TRUE(std::regex_match(text.substr(1000000),
                               std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : entry\n)")));
  EXPECT_EQ(slurp(bak + "/keep"), "x");
}

// Moved aside, but no new log can be made (another manager of this process
// holds the name open): the entry is refused and the old entries stay in
// the backup.
TEST_F(ErrorLog, AFullLogWhoseSuccessorCannotBeCreatedRefusesTheEntry) {
  fill(log, 1000000);
  tDiskManLocal other;
  const mshandleF held = other.FileOpen(log.c_str(), 2);
  ASSERT_GT(held, 0);
  {
    ConsoleCapture console;
    EXPECT_FALSE(LogError("entry", false, eSysMsgError, true));
    // This warning names FileCreate alone, because the old log was already moved away and only
    // making the new one failed.
    EXPECT_EQ(console.text, "\n**** Warning - Could not write " + log + ". FileCreate error. \n");
  }
  other.FileClose(held);
  EXPECT_EQ(slurp(bak), std::string(1000000, 'x'));
}

// Threads logging at once: every entry whole on a line of its own, none lost.
TEST_F(ErrorLog, EntriesOfThreadsAtOnceStayWhole) {
  ConsoleCapture quiet;
  // An entry is 22 + 9 + 200 + 1 = 232 bytes, so 4000 of them make 928000. That stays below the
  // million at which the log is moved aside; larger counts would send part of the entries to the
  // backup and break the totals below.
  constexpr int kThreads = 4, kEntries = 1000;
  std::vector<std::thread> writers;
  std::atomic<int> refused{0};
  // Each writer repeats a letter of its own, so a line mixed from two entries cannot match either
  // text.
  auto textOf = [](int t) { return "writer " + std::to_string(t) + " " + std::string(200, char('a' + t)); };
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t, &refused, &textOf] {
      const std::string text = textOf(t);
      for (int i = 0; i < kEntries; ++i)
        if (!LogError(text.c_str(), false, eSysMsgInfo, false)) ++refused;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(refused.load(), 0);
  std::istringstream lines(slurp(log));
  const std::regex dated(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : writer ([0-3]) .*)");
  int count[kThreads] = {};
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, dated)) << line;
    const int t = std::stoi(m[1]);
    // The text starts after 19 characters of date and time and the 3 of " : ".
    ASSERT_EQ(line.substr(22), textOf(t));
    ++count[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kEntries) << t;
}

TEST(SysLog, PriorityOfEachKind) {
  // 5 and -1 are none of the named kinds and have to fall back to LOG_NOTICE.
  struct Case {
    int kind;
    int priority;
  } cases[] = {{eSysMsgError, LOG_ERR},   {eSysMsgWarning, LOG_WARNING},
               {eSysMsgInfo, LOG_INFO},   {eSysMsgCritical, LOG_CRIT},
               {eSysMsgFatal, LOG_EMERG}, {5, LOG_NOTICE},
               {-1, LOG_NOTICE}};
  for (const auto& c : cases)
    EXPECT_EQ(SysLogPriority(static_cast<eSysMsgType>(c.kind)), c.priority) << c.kind;
}

TEST_F(ErrorLog, EntriesReachARealSyslogOnLocal1) {
  std::string missing = dir + "/absent/x.log";
  std::string received, why;
  pid_t writer = 0;
  bool ran = withRealSyslog(
      [&] {
        // Opened inside body, when /dev/log already belongs to the private daemon.
        OpenSysLog("vmx-test");
        glbUseSysLog = true;
        ConsoleCapture quiet;
        LogError("disk 100% full %s %n", false, eSysMsgError, false);
        DBSysLog("a warning", eSysMsgWarning);
        DBSysLog("some info", eSysMsgInfo);
        DBSysLog("critical", eSysMsgCritical);
        DBSysLog("fatal", eSysMsgFatal);
        DBSysLog("odd kind", static_cast<eSysMsgType>(9));
        SetLogFileName(missing.c_str());
        // The file part of the call fails here, yet the entry must still reach the system log.
        LogError("file unwritable", false, eSysMsgError, false);
        // Full, moved aside, and no successor can be made: still copied.
        fill(log, 1000000);
        SetLogFileName(log.c_str());
        tDiskManLocal other;
        const mshandleF held = other.FileOpen(log.c_str(), 2);
        LogError("no successor", false, eSysMsgError, false);
        other.FileClose(held);
        glbUseSysLog = false;
        // Sent after the switch is off, so it must not appear: the calls before it account for all
        // 8 expected lines.
        DBSysLog("switched off", eSysMsgError);
      },
      8, received, writer, why);
  if (!ran) GTEST_SKIP() << why;
  std::string from = "vmx-test[" + std::to_string(writer) + "] local1.";
  // Comparing the whole text checks the order of the entries as well as facility, severity and
  // wording.
  EXPECT_EQ(received, from + "err disk 100% full %s %n\n" + from + "warning a warning\n" + from +
                          "info some info\n" + from + "crit critical\n" + from + "emerg fatal\n" +
                          from + "notice odd kind\n" + from + "err file unwritable\n" + from + "err no successor\n");
}
