// The tarnwicke program itself under Xvfb, driven by keystrokes (xdotool):
// start-up, connection dialog, login and the end of a lost connection.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "monitor/tests/harness.h"

using namespace monitor::testing;
using velmorix::testing::DbFixture;
using velmorix::testing::SlurpFile;
using velmorix::testing::tServerProcess;

namespace {

const DbFixture& Db() { return DbFixture::Get("pg"); }

class tProgram {
 public:
  // fileLimit: a file size limit (bytes) for the program, 0 for none.
  tProgram(const std::string& dir, const std::vector<std::string>& args, rlim_t fileLimit = 0) : fDir(dir) {
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (fileLimit > 0) {
        // The signal's default action, as a program started from a shell gets it.
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit lim {fileLimit, fileLimit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
      }
      setenv("TARNWICKE_UI_LOG", (dir + "/ui.log").c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      std::vector<char*> v{const_cast<char*>(TARNWICKE_BIN)};
      for (auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
    }
  }
  ~tProgram() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Exit status, or -1 when it still runs after ms.
  int Wait(int ms) {
    for (int i = 0; i < ms / 50; ++i) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  std::string UiLog() const { return SlurpFile(fDir + "/ui.log"); }
  pid_t pid = -1;

 private:
  std::string fDir;
};

// Keystrokes to the window whose name matches; false when it never shows.
// xdotool sends them to the window it found; a dialog that closes on the
// key goes before the key's release is sent, which then fails with
// BadWindow although the dialog took the key. Such a failure counts as done
// once no window of that name is left, and is tried again while one is.
bool Keys(const std::string& name, const std::string& keys) {
  char tmpl[] = "/tmp/tarnwicke-xdo.XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return false;
  close(fd);
  const std::string err = tmpl;
  const std::string cmd = "timeout 20 xdotool search --sync --onlyvisible --name '" + name +
                          "' windowfocus --sync " + keys + " >/dev/null 2>'" + err + "'";
  const std::string still = "xdotool search --onlyvisible --name '" + name + "' >/dev/null 2>&1";
  bool ok = false;
  for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
    ok = system(cmd.c_str()) == 0;
    if (ok || SlurpFile(err).find("BadWindow") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ok = system(still.c_str()) != 0;
  }
  unlink(err.c_str());
  return ok;
}

class MonitorProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A display of its own: the windows this process's application left on
    // the shared one must not take the keys meant for the program.
    const char* shown = getenv("DISPLAY");
    display = shown ? shown : "";
    xvfb = new tXvfb;
    haveXdotool = system("command -v xdotool >/dev/null 2>&1") == 0;
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
    if (display.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", display.c_str(), 1);
  }
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(xvfb->ok());
    ASSERT_TRUE(haveXdotool) << "xdotool missing (tests/support/deps.sh installs it)";
    char tmpl[] = "/tmp/tarnwicke-prog.XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!dir.empty()) (void)!system(("rm -rf '" + dir + "'").c_str());
  }
  static tXvfb* xvfb;
  inline static std::string display;  // the one before this suite's
  static bool haveXdotool;
  std::string dir;
};
tXvfb* MonitorProgram::xvfb = nullptr;
bool MonitorProgram::haveXdotool = false;

TEST_F(MonitorProgram, LogsInShowsTheServerAndEndsCleanlyWhenTheServerGoes) {
  tServerProcess server(MonitorIni(Db()), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  const std::string port = std::to_string(server.port);
  tProgram p(dir, {"-s127.0.0.1", "-p" + port});
  ASSERT_TRUE(Keys("Conectar Servidor", "key alt+o"));
  ASSERT_TRUE(Keys("Identifica", "type adm")) << p.UiLog();
  ASSERT_TRUE(Keys("Identifica", "key Tab type pw"));
  ASSERT_TRUE(Keys("Identifica", "key alt+o"));
  ASSERT_TRUE(Keys("Tarnwicke - 127.0.0.1:" + port, "key ctrl+Tab")) << p.UiLog();
  const std::string ini = SlurpFile(dir + "/tarnwicke.ini");
  EXPECT_NE(ini.find("Server=127.0.0.1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Port=" + port), std::string::npos);
  // The server goes away: the next refresh says so and the program ends with 0.
  server.Stop();
  ASSERT_TRUE(Keys("Erro fatal", "key Return")) << p.UiLog();
  EXPECT_EQ(p.Wait(10000), 0);
  EXPECT_NE(p.UiLog().find("Erro fatal\tFalha de comunicação"), std::string::npos) << p.UiLog();
}

// A file size limit (here below the settings file the login writes) makes
// a write fail, never ends the program.
TEST_F(MonitorProgram, AFileSizeLimitFailsTheWriteAndTheProgramGoesOn) {
  tServerProcess server(MonitorIni(Db()), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  const std::string port = std::to_string(server.port);
  tProgram p(dir, {"-s127.0.0.1", "-p" + port}, 8);
  ASSERT_TRUE(Keys("Conectar Servidor", "key alt+o"));
  ASSERT_TRUE(Keys("Identifica", "type adm"));
  ASSERT_TRUE(Keys("Identifica", "key Tab type pw"));
  ASSERT_TRUE(Keys("Identifica", "key alt+o"));
  ASSERT_TRUE(Keys("Tarnwicke - 127.0.0.1:" + port, "key ctrl+Tab"));
  EXPECT_EQ(p.Wait(500), -1) << "the program ended";
  EXPECT_NE(access((dir + "/tarnwicke.ini").c_str(), F_OK), 0) << "a settings file past the limit";
}

TEST_F(MonitorProgram, CancelAndUnreachableServerEndWithZeroAndWriteNothing) {
  {
    tProgram p(dir, {"-s127.0.0.1", "-p7891"});
    ASSERT_TRUE(Keys("Conectar Servidor", "key alt+c"));
    EXPECT_EQ(p.Wait(10000), 0);
  }
  {
    tProgram p(dir, {"-s127.0.0.1", "-p1"});
    ASSERT_TRUE(Keys("Conectar Servidor", "key alt+o"));
    ASSERT_TRUE(Keys("Erro de con", "key Return"));
    EXPECT_EQ(p.Wait(10000), 0);
    EXPECT_NE(p.UiLog().find("Erro de conexão\tServidor: 127.0.0.1:1 : Servidor não localizado"), std::string::npos)
        << p.UiLog();
  }
  EXPECT_NE(access((dir + "/tarnwicke.ini").c_str(), F_OK), 0);
}

}  // namespace
