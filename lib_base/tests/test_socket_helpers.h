// Helpers shared by the thread, socket, TLS and socket-server tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/dbsocket.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"

namespace h3test {

// Fills in the thread-level operations a test object has no use for.
template <class Base>
class Quiet : public Base {
 public:
  using Base::Base;
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  const char* ComputerName() override { return ""; }
  const char* UserName() override { return ""; }
};

// Collects every console message while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture() { SetConsoleSink(&Sink, this, &prev, &prevCtx); }
  ~ConsoleCapture() { SetConsoleSink(prev, prevCtx); }
  std::string Text() {
    std::lock_guard<std::mutex> g(mu);
    return text;
  }
  int Count(const std::string& what) {
    std::string t = Text();
    int n = 0;
    for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
    return n;
  }

 private:
  static void Sink(void* ctx, const char* s, size_t len) {
    auto* self = static_cast<ConsoleCapture*>(ctx);
    std::lock_guard<std::mutex> g(self->mu);
    self->text.append(s, len);
  }
  std::mutex mu;
  std::string text;
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
};

// A process registry for the length of a test; its destruction clears it.
class RegistryScope {
 public:
  RegistryScope() { zixThreadList = reg = new tThreadList; }
  ~RegistryScope() {
    delete reg;
    zixThreadList = nullptr;
  }
  tThreadList* reg;
};

inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

inline long long MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
      .count();
}

// A listening socket on 127.0.0.1 at a port the system picked.
inline tDBSocket* NewLoopbackListener() {
  auto* l = new tDBSocket(AF_INET, "127.0.0.1", 0, SOCK_STREAM);
  if (!l->Bind() || !l->Listen(16)) {
    delete l;
    return nullptr;
  }
  return l;
}

// A connected pair over loopback: `client` made by Connect, `server` by Accept.
struct LoopbackPair {
  tDBSocket* client = nullptr;
  tDBSocket* server = nullptr;
  LoopbackPair() {
    tDBSocket* l = NewLoopbackListener();
    if (!l) return;
    client = new tDBSocket(AF_INET, "127.0.0.1", l->GetPort(), SOCK_STREAM);
    if (client->Connect()) server = static_cast<tDBSocket*>(l->AcceptWT(5));
    delete l;
  }
  ~LoopbackPair() {
    delete client;
    delete server;
  }
};

// A child program with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    fromChild = out[0];
  }
  ~Child() {
    if (toChild >= 0) close(toChild);
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
    }
    if (fromChild >= 0) close(fromChild);
  }
  void Write(const std::string& s) {
    if (write(toChild, s.data(), s.size()) < 0) {
    }
  }
  // Reads until `what` appeared in the output or the time ran out.
  bool ReadUntil(const std::string& what, int timeoutMs) {
    const auto t0 = std::chrono::steady_clock::now();
    while (output.find(what) == std::string::npos) {
      const long long left = timeoutMs - MsSince(t0);
      if (left <= 0) return false;
      pollfd p{fromChild, POLLIN, 0};
      if (poll(&p, 1, (int)left) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fromChild, buf, sizeof buf);
      if (n <= 0) return output.find(what) != std::string::npos;
      output.append(buf, n);
    }
    return true;
  }
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
  std::string output;
};

// A port that was free a moment ago (for peers that must be told a port).
inline int FreeLoopbackPort() {
  tDBSocket* l = NewLoopbackListener();
  const int port = l ? l->GetPort() : 0;
  delete l;
  return port;
}

}  // namespace h3test
