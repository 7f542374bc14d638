// Scratch directories, file helpers and child processes for the file-layer
// tests.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace filetest {

// A fresh lower-case directory under /tmp (searches lower-case their
// paths), removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = "/tmp/vmx_files_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    std::string cmd = "rm -rf '" + path_ + "'";
    (void)system(cmd.c_str());
    EXPECT_EQ(0, mkdir(path_.c_str(), 0755));
    chmod(path_.c_str(), 0755);
  }
  ~ScratchDir() {
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    (void)system(cmd.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs fn in a child process without root rights (user and group nobody);
// returns the child's exit code, or -1 when it died otherwise.
inline int RunAsNobody(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 99;
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      try {
        rc = fn();
      } catch (...) {
        rc = 98;
      }
    }
    _exit(rc);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the flock tool holding a lock on path ("-s" or "-x") until stopped.
class FlockHolder {
 public:
  FlockHolder(const std::string& path, const char* kind, const std::string& readyFile) : path_(path) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      std::string script = "touch '" + readyFile + "'; exec sleep 30";
      execlp("flock", "flock", kind, path.c_str(), "-c", script.c_str(), (char*)nullptr);
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    for (int i = 0; i < 500 && !Exists(readyFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ready_ = Exists(readyFile);
  }
  ~FlockHolder() {
    if (pid_ > 0) {
      // The tool's child holds the lock too: stop the whole group.
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // The lock goes when the last process of the group is gone.
      int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      for (int i = 0; fd >= 0 && i < 500 && flock(fd, LOCK_EX | LOCK_NB) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (fd >= 0) close(fd);
    }
  }
  bool ready() const { return ready_; }

 private:
  std::string path_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Exit status of the flock tool trying a lock without waiting.
inline int TryFlockTool(const std::string& path, const char* kind) {
  std::string cmd = "flock -n " + std::string(kind) + " '" + path + "' -c true";
  int status = system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace filetest
