// The built server program run for a test: a temporary lower-case folder
// holding a link to the program and its own velmorix.ini, a free loopback
// port, raised open-file limits, console output captured in out.txt.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmorix::testing {

// Runs a server program as a child process and follows it through the text it prints. The
// constructor prepares the folder, the port and the command prefix, Start launches the child and
// waits for its listening line, and Stop, which the destructor also calls, ends it. WaitFor reads
// the whole output file again at each poll. The methods share pid, which is -1 before a start and
// after Stop or WaitFor has reaped the child.
inline std::string SlurpFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Port 0 in the bind lets the kernel choose; getsockname then tells which port it was. The socket
// is closed so that the server can bind that port itself.
inline int FreeLoopbackPort() {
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

// A socket listening on a free loopback port, with the port; -1 when none
// could be had.
inline int LoopbackListener(int& port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The chain stops at the first failure, and port is written only when all four calls have
  // succeeded.
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

class tServerProcess {
 public:
  tServerProcess(const std::string& ini, const std::string& program, const std::string& shim) {
    static std::mt19937 rng(std::random_device{}());
    const char* alpha = "abcdefghijklmnopqrstuvwxyz0123456789";
    dir = "/tmp/vmxsession-";
    for (int i = 0; i < 10; ++i) dir += alpha[rng() % 36];
    mkdir(dir.c_str(), 0777);
    dir += "/";
    symlink(program.c_str(), (dir + "velmorix").c_str());
    std::ofstream(dir + "velmorix.ini") << ini;
    port = FreeLoopbackPort();
    // The probe runs once per test process; -1 means not tried yet. Both prlimit and env replace
    // themselves with the program, so pid is the server's own and signals reach it.
    static int canRaise = -1;
    if (canRaise < 0) canRaise = system("prlimit --nofile=32768:32768 true 2>/dev/null") == 0;
    if (canRaise)
      prefix = {"prlimit", "--nofile=32768:32768", "--"};
    else
      prefix = {"env", "LD_PRELOAD=" + shim};
  }
  ~tServerProcess() {
    Stop();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }

  bool Start() {
    std::vector<std::string> argv = prefix;
    argv.push_back(dir + "velmorix");
    argv.push_back("-P" + std::to_string(port));
    // Emptied here, not in the child: a restart must not find the last run's words.
    std::ofstream(dir + "out.txt", std::ios::trunc);
    pid = fork();
    if (pid == 0) {
      // The child leaves by _exit, so it neither runs the test's exit handlers nor flushes stdio
      // buffers copied from it.
      if (chdir(dir.c_str()) != 0) _exit(126);
      int fd = open((dir + "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd, 1);
      dup2(fd, 2);
      // These pointers refer into argv, which must stay unchanged until execvp; the null ends the
      // list.
      std::vector<char*> v;
      for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
      v.push_back(nullptr);
      execvp(v[0], v.data());
      _exit(127);
    }
    return WaitFor("Listening port " + std::to_string(port));
  }

  std::string Output() const { return SlurpFile(dir + "out.txt"); }

  bool WaitFor(const std::string& text, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A last look, for text written between the previous read and the child's exit or the
    // deadline.
    return Output().find(text) != std::string::npos;
  }

  bool Alive() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 400 polls of 50 ms give about 20 seconds for an orderly end before SIGKILL.
    for (int i = 0; i < 400; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string dir;
  int port = 0;
  pid_t pid = -1;

 private:
  std::vector<std::string> prefix;
};

}  // namespace velmorix::testing
