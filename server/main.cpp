// velmorix: the server program. Prepares the process (locale, arguments,
// daemon mode, system log, signals, configuration file), builds the thread
// registry and the global object, installs the translator, opens the
// console log, prints the banner, enforces the process limits, runs the
// services until SIGINT/SIGTERM (or mainShutDown) and stops in order.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/console.h"
#include "lib_base/critsec.h"
#include "lib_base/diskmanlocal.h"
#include "lib_base/hostinfo.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/syslog.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/syslimits.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"
#include "server/translator.h"

using velmorix::tString;

#ifndef VELMORIX_REVISION
#define VELMORIX_REVISION "unknown"
#endif

tSemaphore* endSemaphore = nullptr;

namespace {

// The language of the server's texts (empty: the system's), and the name it
// shows (cut to 255 bytes).
constexpr tSetting<const char*> kLang{"GENERAL", "LANG", ""};
constexpr tSetting<const char*> kDisplayName{"SERVICE", "DisplayName", "Velmorix 4.2 Server"};

volatile sig_atomic_t gSignal = 0;

const char kGdbScript[] =
    "set pagination off\nset logging file quvar.dbg\nset logging enabled on\nhandle all nostop\nhandle SIGSEGV "
    "stop\nhandle SIGABRT stop\nrun\nset $_sig = $_siginfo.si_signo\nif $_sig == 11 || $_sig == 6\n  bt\n  "
    "generate-core-file\nelse\n  signal $_sig\nend";

bool GdbAvailable() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/gdb";
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= size_t(n);
  }
  return true;
}

}  // namespace

void mainShutDown() {
  if (endSemaphore) endSemaphore->Set();
}

void mssigabort(int sig) {
  signal(sig, SIG_IGN);
  gSignal = sig;
  if (endSemaphore) sem_post(&endSemaphore->sem);
}

void mssigtrap(int sig) {
  signal(SIGTRAP, SIG_DFL);
  char line[128];
  int n = snprintf(line, sizeof line, "\n\n[SIGNAL %i] Thread %ld PID %ld SIGTRAP (mssigtrap)\n", sig,
                   long(syscall(SYS_gettid)), long(getpid()));
  if (n > 0) (void)!write(STDOUT_FILENO, line, size_t(n));
}

// The debugger launcher: a private script (mkstemp) and gdb run from an
// argument vector, without a shell.
int callGDB(const char* path) {
  if (!GdbAvailable()) {
    printf("%s\n", msTr("It was not possible to start proccess in DEBUG mode, please, install gdb package and try again"));
    return 1;
  }
  char script[] = "/tmp/velmorix-gdb-XXXXXX";
  int fd = mkstemp(script);
  if (fd < 0) {
    printf("[ERROR] %s\n", msTr("Unable to create the debugger script."));
    return 1;
  }
  bool ok = WriteAll(fd, kGdbScript, sizeof kGdbScript - 1);
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(script);
    printf("[ERROR] %s\n", msTr("Unable to write the debugger script."));
    return 1;
  }
  SetServerPath(tString(path));
  tString dir = GetServerPath();
  // The debugger runs in the server directory: a relative path must not
  // change its meaning there.
  std::string absolute = path;
  char cwd[PATH_MAX];
  if (path[0] != '/' && strchr(path, '/') && getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + path;
  path = absolute.c_str();
  printf(msTr("Launching %s in DEBUG mode\n"), path);
  fflush(stdout);
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (chdir(dir) != 0) _exit(127);
    std::string command = std::string("--command=") + script;
    execlp("gdb", "gdb", "-nx", "--batch-silent", command.c_str(), path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool CheckIniFile(char* fileName) {
  tDiskManLocal dm;
  if (dm.FileExists(fileName)) return true;
  msprintf(msTr("File %s not found. Creating...\n"), fileName);
  // The file will hold database passwords: only its owner may read it.
  int fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  bool ok = ::write(fd, "[General]\n", 10) == 10;
  return ::close(fd) == 0 && ok;
}

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  setlocale(LC_NUMERIC, "C");
  setenv("LC_NUMERIC", "C", 1);

  int port = 7890;
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "DAEMON") == 0) {
      bDaemon = true;
      pid_t pid = fork();
      if (pid != 0) return 0;  // the parent, and a failed fork
      setsid();
    } else if (strcasecmp(argv[i], "-debug") == 0) {
      return callGDB(argv[0]);
    } else if (strncasecmp(argv[i], "-P", 2) == 0) {
      port = atoi(argv[i] + 2);
    }
  }

  OpenSysLog(argv[0]);
  endSemaphore = new tSemaphore;
  SetShutdownRequest(mainShutDown);
  signal(SIGINT, mssigabort);
  signal(SIGTERM, mssigabort);
  signal(SIGTRAP, mssigtrap);
  signal(SIGPIPE, SIG_IGN);
  // A file at its size limit fails the write (EFBIG) instead of ending the server.
  signal(SIGXFSZ, SIG_IGN);

  SetServerPath(tString(argv[0]));
  tString dir = GetServerPath();
  // Names that do not fit are refused, never cut.
  if (dir.Len() + strlen("velmorix.ini") >= sizeof fIniFileName) {
    fprintf(stderr, "[ERROR] %s %s\n", msTr("The server directory name is too long:"), dir.Str());
    return 1;
  }
  snprintf(fIniFileName, sizeof fIniFileName, "%svelmorix.ini", dir.Str());
  tString logName(dir);
  logName += "velmorix.log";
  SetLogFileName(logName);

  if (!CheckIniFile(fIniFileName)) {
    Sleep(5000);
    return 1;
  }
  zixThreadList = new tThreadList;
  InstallGlobals(new tZIXGlobals(fIniFileName));

  int exitCode = 0;
  {
    QCoreApplication app(argc, argv);
    const tString lang = Read(kLang);
    InstallTranslator(app, lang.Str());
    tString display = Read(kDisplayName);
    if (display.Len() > 255) display.SetLen(255);

    openConsoleLog();
    msprintf("\n***  VELMORIX  ***\n* %s - Build %s - %s %s\n* %s\n* Build Version: %s\n\n", display.Str(),
             ZIX_BUILD_STAMP, __DATE__, __TIME__, "Revision: " VELMORIX_REVISION, ZIX_VERSION);
    zixThreadList->SetShutdownEcho(true);

    eLimitsOutcome limits = CheckProcessLimits();
    if (limits != eLimitsOK) {
      exitCode = 1;
    } else {
      if (theZIXGlobals->StartServers(port, 0)) {
        endSemaphore->Wait(0);
        if (gSignal)
          msprintf("\n========================================\n[SIGNAL %i] Application in SHUTDOWN mode. "
                   "Wait...\n========================================\n",
                   int(gSignal));
      } else {
        exitCode = 1;
      }
      theZIXGlobals->StopServers();
    }
    zixThreadList->clear();
    tZIXGlobals* globals = &*theZIXGlobals;
    globals->Done();
    // Withdrawn first: a lock-client thread left to end on its own reads the
    // resting object from then on, never the freed one.
    InstallGlobals(nullptr);
    delete globals;
    delete zixThreadList;
    zixThreadList = nullptr;
    closeConsoleLog();
    RemoveTranslator();
  }
  return exitCode;
}
