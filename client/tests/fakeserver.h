// A scripted stand-in for the server program, for what the real server
// cannot produce on demand: byte-exact first packets, challenges, refusals,
// old builds, stalled, cut and corrupted replies. It listens on a free
// loopback port; every connection runs on its own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/bytecipher.h"
#include "lib_common/commbuffer.h"
#include "lib_common/md5.h"

namespace skorvtest {

// A whole frame (length included) of what `fill` writes.
inline std::string Frame(const std::function<void(tCommBuffer&)>& fill) {
  tCommBuffer b;
  b.Reset();
  fill(b);
  const int len = b.Length();
  return std::string(static_cast<const char*>(b.GetBuffer()), size_t(len));
}

// A frame whose payload is `payload` as given.
inline std::string RawFrame(const std::string& payload) {
  int32_t len = int32_t(payload.size() + 4);
  std::string f(4, '\0');
  memcpy(&f[0], &len, 4);
  return f + payload;
}

// A fresh working directory whose skorv.ini switches the client log and the
// API trace on, or holds `ini` (none when empty); the switches are read once
// per process: a test using it runs alone. `Log()` is skorv.log after the
// library's shutdown closed it. The destructor goes back to the directory
// it came from and removes this one.
class tTraceDir {
 public:
  explicit tTraceDir(const char* ini = "[GENERAL]\nClientLog=1\nZQAPITrace=1\n") {
    char tmpl[] = "/tmp/skorvtrace-XXXXXX";
    if (!mkdtemp(tmpl) || !getcwd(was, sizeof was) || chdir(tmpl) != 0) return;
    dir = tmpl;
    if (!*ini) {
      ok = true;
      return;
    }
    FILE* f = fopen("skorv.ini", "w");
    if (!f) return;
    fputs(ini, f);
    ok = fclose(f) == 0;
  }
  ~tTraceDir() {
    if (dir.empty()) return;
    if (chdir(was) != 0) return;
    (void)!system(("rm -rf " + dir).c_str());
  }
  std::string Log() const {
    std::string text;
    if (FILE* f = fopen("skorv.log", "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      fclose(f);
    }
    return text;
  }
  bool ok = false;

 private:
  char was[4096] = "";
  std::string dir;
};

class tFakeServer {
 public:
  // Answer to one request: the bytes to send (whole frames), or "" to close.
  using tResponder = std::function<std::string(int op, const std::string& request)>;

  tFakeServer() {
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    listen(lfd, 64);
    acceptor = std::thread([this] { AcceptLoop(); });
  }
  ~tFakeServer() {
    stop = true;
    acceptor.join();
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> g(lock);
      done.swap(workers);
    }
    for (auto& t : done) t.join();
    close(lfd);
  }

  // ---- script (set before connecting) ----
  std::string probeBuild;         // build the monitor service answers; empty closes probes
  short monitorCode = 0;          // the monitor service's answer to the connect
  bool challenge = false;         // send a challenge before the connect reply
  short connectCode = 0;
  std::string connectText = "FakeServer";
  std::string connectReply;       // set: sent whole as the connect's reply, then requests are served
  std::string build = "20240224";
  tResponder respond;             // requests other than build, version and the connect's own
  tResponder monitorRespond;      // the same for monitor connections
  bool strongPass = false;        // the security-level query answers 0 and the strong-password byte
  int securityLevel = 0;          // not 0: the security-level query answers it (statements go ciphered)
  bool scriptInternal = false;    // requests 42 and 155 go to `respond` too (after the connect's own)
  std::string followUp;           // set by a responder: sent unasked 50 ms after its reply
  std::atomic<int> stallSeconds{0};  // used by responders that stall
  // Set: the connect is answered with the TLS marker, then this has the
  // socket (the client's handshake comes next); the socket closes after it.
  std::function<void(int fd)> afterTlsMarker;

  // ---- what was seen ----
  std::string FirstPacket() {
    std::lock_guard<std::mutex> g(lock);
    return firstPacket;
  }
  std::atomic<int> disconnects{0};
  std::atomic<int> probes{0};
  std::atomic<bool> answerOk{false};
  int port = 0;

 private:
  void AcceptLoop() {
    while (!stop) {
      pollfd p{lfd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(lfd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> g(lock);
      workers.emplace_back([this, fd] {
        Serve(fd);
        close(fd);
      });
    }
  }

  bool RecvExact(int fd, char* into, size_t n, int ms = 20000) {
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got < n) {
      if (stop || std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t r = recv(fd, into + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  // One frame, length included.
  bool ReadFrame(int fd, std::string& frame) {
    char head[4];
    if (!RecvExact(fd, head, 4)) return false;
    int32_t len;
    memcpy(&len, head, 4);
    if (len < 4 || len > (1 << 24)) return false;
    frame.assign(head, 4);
    frame.resize(size_t(len));
    return RecvExact(fd, &frame[4], size_t(len - 4));
  }
  static bool Send(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  static int Op(const std::string& frame) {
    int16_t op = 0;
    if (frame.size() >= 6) memcpy(&op, &frame[4], 2);
    return op;
  }

  void Serve(int fd) {
    std::string first;
    if (!ReadFrame(fd, first) || first.size() < 12) return;
    const char kind = first[11];
    if (kind == '1') {
      ++probes;
      if (probeBuild.empty()) return;
      Send(fd, Frame([&](tCommBuffer& b) {
             b.WriteInt16(monitorCode);
             b.WriteString("FakeMonitor");
           }));
      if (monitorCode != 0) return;
      RequestLoop(fd, probeBuild, &monitorRespond);
      return;
    }
    {
      std::lock_guard<std::mutex> g(lock);
      firstPacket = first;
    }
    if (afterTlsMarker) {
      if (Send(fd, RawFrame("\xAESSL\xAE"))) afterTlsMarker(fd);
      return;
    }
    if (!connectReply.empty()) {
      if (Send(fd, connectReply)) RequestLoop(fd, build, &respond);
      return;
    }
    if (challenge) {
      char clear[1024];
      for (int i = 0; i < 1024; ++i) clear[i] = char(32 + (i * 7) % 95);
      tMD5 md5;
      md5.update(reinterpret_cast<const unsigned char*>(clear), 1024);
      md5.finalize();
      char digest[33];
      md5.hex_digest(digest);
      tCryptor(eKeyAnswer).crypt(digest, 32);
      tCryptor(eKeyChallenge).crypt(clear, 1024);
      Send(fd, RawFrame(std::string(clear, 1024)));
      std::string answer;
      if (!ReadFrame(fd, answer)) return;
      answerOk = answer.size() == 36 && memcmp(answer.data() + 4, digest, 32) == 0;
      if (!answerOk) {
        Send(fd, Frame([](tCommBuffer& b) { b.WriteInt16(-4); }));
        return;
      }
    }
    Send(fd, Frame([&](tCommBuffer& b) {
           b.WriteInt16(connectCode);
           b.WriteString(connectText.c_str());
         }));
    if (connectCode != 0) return;
    RequestLoop(fd, build, &respond);
  }

  void RequestLoop(int fd, const std::string& ownBuild, tResponder* responder) {
    std::string req;
    bool connected = false;
    while (ReadFrame(fd, req)) {
      const int op = Op(req);
      // The connect ends with its own internal-function request.
      if (op == 42 && !connected) {
        connected = true;
        Send(fd, Frame([](tCommBuffer& b) { b.WriteInt16(-52); }));
        continue;
      }
      std::string reply;
      switch (op) {
        case 254:
          ++disconnects;
          return;
        case 240:
          reply = Frame([&](tCommBuffer& b) { b.WriteString(ownBuild.c_str()); });
          break;
        case 241:
          reply = Frame([&](tCommBuffer& b) { b.WriteString((ownBuild + "-20240301").c_str()); });
          break;
        case 246:
          reply = Frame([](tCommBuffer& b) { b.WriteString("24.1.1.0"); });
          break;
        case 249:
          if (strongPass || securityLevel) {
            reply = Frame([&](tCommBuffer& b) {
              b.WriteInt(securityLevel);
              b.WriteByte(strongPass ? 1 : 0);
            });
            break;
          }
          [[fallthrough]];
        case 42: case 155:
          if (scriptInternal && connected && responder && *responder) {
            reply = (*responder)(op, req);
            break;
          }
          reply = Frame([](tCommBuffer& b) { b.WriteInt16(-52); });
          break;
        default:
          if (responder && *responder) reply = (*responder)(op, req);
      }
      if (reply.empty() || !Send(fd, reply)) return;
      if (!followUp.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string later;
        later.swap(followUp);
        if (!Send(fd, later)) return;
      }
    }
  }

  int lfd = -1;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  std::mutex lock;
  std::vector<std::thread> workers;
  std::string firstPacket;
};

}  // namespace skorvtest
