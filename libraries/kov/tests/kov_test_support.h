// Helpers of the kov tests. The library keeps process-wide state (the log,
// the worker pool, the notification watcher), so every test runs in a
// process of its own: CTest starts each one apart.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" char** environ;

namespace kovtest {

enum class ErrTo { Inherit, Null, Out };

// Starts a program (PATH searched, no shell) with its standard input and
// output on the named files (empty: inherited); its pid, or -1. Spawned, not
// forked: a forked child of this threaded process that allocates before its
// exec can hang for good on a lock another thread held at the fork (it did
// under the sanitizers, and the peer never started).
inline pid_t spawnProgram(const std::vector<std::string>& args, const std::string& inPath,
                          const std::string& outPath, ErrTo err) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!inPath.empty()) posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  if (!outPath.empty()) posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err == ErrTo::Null) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (err == ErrTo::Out) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

// A fresh folder that is the working directory while the object lives.
struct TempCwd {
  TempCwd() {
    char tmpl[] = "/tmp/kov-test-XXXXXX";
    path = mkdtemp(tmpl);
    old = std::filesystem::current_path();
    std::filesystem::current_path(path);
  }
  ~TempCwd() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(path);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string path;
  std::filesystem::path old;
};

inline std::string readFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Lines handed to the library log's external writer.
struct CapturedLog {
  static std::mutex& mutex() {
    static std::mutex* m = new std::mutex;  // pool threads may log during exit
    return *m;
  }
  static std::vector<std::string>& lines() {
    static auto* l = new std::vector<std::string>;
    return *l;
  }
  static void writer(const char* text, unsigned int len) {
    std::lock_guard<std::mutex> g(mutex());
    lines().emplace_back(text, len);
  }
  static bool contains(const std::string& part) {
    std::lock_guard<std::mutex> g(mutex());
    for (auto& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // Lines of earlier tests are not this test's.
  static void clear() {
    std::lock_guard<std::mutex> g(mutex());
    lines().clear();
  }
  static size_t count(const std::string& part) {
    std::lock_guard<std::mutex> g(mutex());
    size_t n = 0;
    for (auto& l : lines())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
};

// Polls until cond holds or the limit passes; the limit only bounds a hang.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// The descriptors this process holds open.
inline int openDescriptors() {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// The descriptors this process holds, each with what it names. A file glibc
// opens for a moment on another thread (a new thread's first malloc reads
// /sys/devices/system/cpu/online) is left out, so that two lists taken around
// a step differ only by what the step did.
inline std::vector<std::string> heldDescriptors() {
  std::vector<std::string> held;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || target.rfind("/proc/", 0) == 0 || target.rfind("/sys/", 0) == 0) continue;
    held.push_back(e.path().filename().string() + " " + target);
  }
  std::sort(held.begin(), held.end());
  return held;
}

}  // namespace kovtest
