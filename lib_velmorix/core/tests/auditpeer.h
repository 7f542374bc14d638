// A scripted audit-trail peer for the tests: there is no audit server here,
// so this small TCP server of our own speaks the audit first packet and the
// audit requests, records what it receives as text lines and answers with
// the codes the test sets. Little-endian peers only (the test machines).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmorix::testing {

class tAuditPeer {
 public:
  explicit tAuditPeer(const char* address = "127.0.0.1") {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 16);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] { AcceptLoop(); });
  }
  ~tAuditPeer() {
    stop = true;
    acceptor.join();
    for (auto& t : sessions) t.join();
    close(listener);
  }
  tAuditPeer(const tAuditPeer&) = delete;
  tAuditPeer& operator=(const tAuditPeer&) = delete;

  int port = 0;
  // The code answered to a first packet (0 accepts) and to each request.
  std::atomic<int> connectCode{0}, requestCode{0};
  // That many logins are refused (7) before connectCode answers again.
  std::atomic<int> refuseLogins{0};
  // Every request cuts its connection unanswered, as a server that fails
  // after each login would.
  std::atomic<bool> dropRequests{false};
  // How long each request's answer is held back.
  std::atomic<int> replyDelayMs{0};
  // The server name the configuration answer carries (set before connecting).
  std::string configServer = "audithost";
  // The connect is answered by a frame without its code; answers to
  // requests are cut to this many bytes (-1: whole).
  std::atomic<bool> codelessConnect{false};
  std::atomic<int> replyBytes{-1};
  // Sessions whose client closed the socket.
  std::atomic<int> ended{0};

  // Lines: "CONNECT|kind|osuser|computer|user", "WRITE|op|table|recno|field|old|userid[|new]",
  // "USER|user", "CUSTOM|name|value", "APP|app|type|thread|env|info", "STATS", "GETCFG",
  // "SETCFG|server|port|db|alias", "READLOG", "CLEARLOG", "BYE".
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu);
    return lines;
  }
  // Waits until at least n lines arrived; false after ms.
  bool WaitLines(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return lines.size() >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    lines.clear();
  }
  // Cuts every open audit connection, as a restarted audit server would;
  // new connections are served as before.
  void DropConnections() {
    std::lock_guard<std::mutex> g(mu);
    for (int fd : openFds) shutdown(fd, SHUT_RDWR);
  }

 private:
  struct tReader {
    const std::string& s;
    size_t at = 0;
    bool ok = true;
    std::string Str() {
      size_t end = s.find('\0', at);
      if (end == std::string::npos) {
        ok = false;
        return "";
      }
      std::string v = s.substr(at, end - at);
      at = end + 1;
      return v;
    }
    template <class T>
    T Num() {
      T v{};
      if (at + sizeof v > s.size()) {
        ok = false;
        return v;
      }
      memcpy(&v, s.data() + at, sizeof v);
      at += sizeof v;
      return v;
    }
    bool More() const { return at < s.size(); }
  };

  void Add(const std::string& line) {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(line);
    cv.notify_all();
  }

  void AcceptLoop() {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      sessions.emplace_back([this, fd] { Serve(fd); });
    }
  }

  bool Recv(int fd, char* into, size_t n) {
    size_t got = 0;
    while (got < n && !stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t r = recv(fd, into + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return got == n;
  }
  bool Frame(int fd, std::string& payload) {
    int32_t len = 0;
    if (!Recv(fd, reinterpret_cast<char*>(&len), 4) || len < 4 || len > (64 << 20)) return false;
    payload.assign(size_t(len - 4), '\0');
    return Recv(fd, payload.data(), payload.size());
  }
  static void Send(int fd, const std::string& payload) {
    int32_t len = int32_t(payload.size() + 4);
    std::string frame(reinterpret_cast<char*>(&len), 4);
    frame += payload;
    (void)send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  static std::string Code(int code) {
    int16_t c = int16_t(code);
    return std::string(reinterpret_cast<char*>(&c), 2);
  }
  static std::string Int(int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }

  void Serve(int fd) {
    {
      std::lock_guard<std::mutex> g(mu);
      openFds.push_back(fd);
    }
    std::string f;
    if (Frame(fd, f)) {
      tReader r{f};
      const std::string tag = r.Str();
      (void)r.Num<char>();  // byte order
      const char kind = r.Num<char>();
      const std::string os = r.Str();
      const std::string host = r.Str();
      const std::string user = r.Str();
      if (tag == "\xAE" "ADT" "\xAE" && r.ok) {
        Add("CONNECT|" + std::string(1, kind) + "|" + os + "|" + host + "|" + user);
        int code = connectCode;
        if (refuseLogins > 0) {
          --refuseLogins;
          code = 7;
        }
        Send(fd, codelessConnect ? std::string() : Code(code));
        while (!stop && Frame(fd, f)) {
          if (dropRequests) break;
          tReader q{f};
          const int16_t op = q.Num<int16_t>();
          std::string line, reply = Code(requestCode);
          // One field per statement: operands of + have no order.
          auto field = [&](std::string& into) { into += "|" + q.Str(); };
          if (op == 96) {
            line = "WRITE";
            field(line);
            field(line);
            char num[40];
            snprintf(num, sizeof num, "%.0f", q.Num<double>());
            line += std::string("|") + num;
            for (int i = 0; i < 3; ++i) field(line);
            if (q.More()) field(line);
          } else if (op == 100) {
            line = "USER";
            field(line);
          } else if (op == 102) {
            line = "CUSTOM";
            field(line);
            field(line);
          } else if (op == 101) {
            line = "APP";
            field(line);
            field(line);
            line += "|" + std::to_string(q.Num<int32_t>());
            field(line);
            field(line);
          } else if (op == 97) {
            line = "STATS";
            reply += Int(3) + Int(4) + Int(5);
          } else if (op == 98) {
            line = "GETCFG";
            reply = configServer + std::string(1, '\0') + Int(7891) + std::string("auditdb\0alias\0", 14);
          } else if (op == 99) {
            line = "SETCFG";
            field(line);
            line += "|" + std::to_string(q.Num<int32_t>());
            field(line);
            field(line);
          } else if (op == 71) {
            line = "READLOG";
            reply += std::string("log text\0", 9);
          } else if (op == 72) {
            line = "CLEARLOG";
          } else if (op == 254) {
            Add("BYE");
            break;
          } else {
            line = "OP|" + std::to_string(op);
          }
          Add(line);
          if (replyDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(replyDelayMs.load()));
          Send(fd, replyBytes < 0 ? reply : reply.substr(0, size_t(replyBytes.load())));
        }
      }
    }
    {
      std::lock_guard<std::mutex> g(mu);
      openFds.erase(std::find(openFds.begin(), openFds.end(), fd));
    }
    close(fd);
    ++ended;
  }

  int listener = -1;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  std::vector<std::thread> sessions;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<int> openFds;
};

}  // namespace velmorix::testing
