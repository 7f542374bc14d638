// The administration client's reply readers on replies from a peer. An input
// is a plan (its first piece: one byte per request, the request and the
// caller's buffer size chosen by the byte; empty: every request once), then
// the reply frames the server sends, one per exchange. The caller's buffers
// have the sizes the exported functions document, each its own heap block so
// that the sanitizer sees a byte written past it; texts the client promises
// to terminate are checked for their NUL.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/manager.h"
#include "client/skorv.h"
#include "fuzz/fuzz_support.h"
#include "lib_common/commbuffer.h"

namespace {

// The connect opens a real socket before its first exchange: a listener on
// loopback takes it, and the replies come from the input as for every other
// request.
struct tListener {
  int fd = -1;
  int port = 0;
  tListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) abort();
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    listen(fd, 16);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  // Closes the connections the client made.
  void Drain() {
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) close(c);
  }
};

using tScriptedManager = vfuzz::tScripted<tManagerClient>;

// A caller's buffer of exactly `size` bytes, filled with 'x'.
struct tBuffer {
  explicit tBuffer(size_t n) : size(n), p(static_cast<char*>(malloc(n ? n : 1))) { memset(p, 'x', size); }
  ~tBuffer() { free(p); }
  tBuffer(const tBuffer&) = delete;
  tBuffer& operator=(const tBuffer&) = delete;
  // Untouched, or terminated inside its size (looked at over its first
  // `upto` bytes: no reply reaches further).
  bool Sound(size_t upto = SIZE_MAX) const {
    const size_t n = upto < size ? upto : size;
    if (memchr(p, 0, n)) return true;
    for (size_t i = 0; i < n; ++i)
      if (p[i] != 'x') return false;
    return true;
  }
  size_t size;
  char* p;
};

void Require(bool ok) {
  if (!ok) abort();
}

// The replies of one input are at most 64 KiB each, so a 1 MiB caller
// buffer is reset over its first part only; the rest keeps its 'x'.
constexpr size_t kReplyMax = 65536 + 16;

struct tBuffers {
  tBuffer users{size_t(kUserListMax) + 1};
  tBuffer log{SKORV_LOG_TEXT};
  char* Users() { return static_cast<char*>(memset(users.p, 'x', kReplyMax)); }
  char* Log() { return static_cast<char*>(memset(log.p, 'x', kReplyMax)); }
};

const int kSizes[] = {0, 1, 2, 16, 54, 255, 4096};

void Run(tScriptedManager& c, tListener& l, tBuffers& b, uint8_t step) {
  // Low five bits: the request; high three: the caller's size (7: the
  // request's other form, a null buffer or a slave).
  const unsigned op = (step & 31u) % 26, hi = step >> 5;
  const bool alt = hi == 7;
  const int size = kSizes[hi % 7];
  msint16 rc = 0;
  switch (op) {
    case 0:
      c.Connect("127.0.0.1", nullptr, nullptr, 0, 0);
      l.Drain();
      break;
    case 1: {
      msint count = 0;
      rc = c.GetUserInfo(b.Users(), count);
      Require(b.users.Sound(kReplyMax));
      break;
    }
    case 2: {
      msint count = 0;
      char* list = nullptr;
      rc = c.GetUserInfo2(alt ? nullptr : &list, count);
      if (list) Require(memchr(list, 0, kReplyMax) != nullptr);
      v40ZQ_FreeMem(list);
      break;
    }
    case 3: rc = c.StartTrace("12", alt ? "10.0.0.2" : nullptr); break;
    case 4: {
      tBuffer summary(size_t(kTraceSummaryMax) + 6);
      rc = c.StopTrace("12", nullptr, alt ? nullptr : summary.p);
      Require(summary.Sound());
      break;
    }
    case 5: rc = c.TraceCount("12", nullptr); break;
    case 6: {
      tBuffer trace(size_t(size) + 1);
      double t = 0;
      rc = c.GetTrace("12", nullptr, trace.p, size, &t);
      Require(trace.Sound());
      break;
    }
    case 7: rc = c.KillUser("12"); break;
    case 8: rc = c.KillUser2("12", "10.0.0.2", 7890); break;
    case 9: rc = c.SetMonitorAll(1); break;
    case 10: rc = c.ErrorLog(b.Log()); Require(b.log.Sound(kReplyMax)); break;
    case 11: {
      char* text = nullptr;
      rc = c.GetDBServerMemory(&text);
      if (text) Require(memchr(text, 0, kReplyMax) != nullptr);
      v40ZQ_FreeMem(text);
      break;
    }
    case 12: rc = c.ClearLog(); break;
    case 13:
    case 14:
    case 15: {
      static const char* const keys[] = {"Mode", "password", "GuestPassword"};
      tBuffer value{size_t(size)};
      rc = c.ReadIniString("General", keys[op - 13], (hi & 1) ? "fallback" : "", value.p, size);
      Require(value.Sound());
      break;
    }
    case 16: rc = c.WriteIniString("General", alt ? "Password" : "Mode", "s3cret"); break;
    case 17: rc = c.DelSection("General", "Mode"); break;
    case 18: {
      msint v = 0;
      rc = c.ReadIniInteger("General", "Port", 7890, v);
      break;
    }
    case 19: rc = c.WriteIniInteger("General", "Port", 7890); break;
    case 20: {
      tBuffer locks{size_t(size)};
      rc = c.GetLockInfo(locks.p, size);
      Require(locks.Sound());
      break;
    }
    case 21: rc = c.SetConnectionEnable(1); break;
    case 22: {
      msbyte state = 0;
      rc = c.IsConnectionEnabled(&state);
      break;
    }
    case 23: {
      msint16 mode = 0;
      rc = c.GetZixMode(&mode);
      break;
    }
    case 24: rc = c.DiagLog(b.Log()); Require(b.log.Sound(kReplyMax)); break;
    case 25: {
      if (alt) {
        rc = c.DiagFile("velmorix.log", b.Log());
        Require(b.log.Sound(kReplyMax));
      } else {
        double m = 0, load = 0;
        msint n = 0;
        rc = c.DiagMiscInfo(&m, &load, &n);
      }
      break;
    }
  }
  // An answer read past its end is malformed, whatever code it carried
  // (a build text cut to its size during the connect is a valid answer).
  if (op != 0) Require(rc < 0 || !c.CommBuffer()->ReadFailed());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  static tListener listener;
  static tBuffers buffers;
  std::vector<std::string> pieces = vfuzz::Split(data, size, 48);
  if (pieces.empty()) return 0;
  std::string plan = pieces.front();
  pieces.erase(pieces.begin());
  if (plan.empty())
    for (int i = 0; i < 26; ++i) plan += char(i);
  tScriptedManager c(std::move(pieces), msint16(listener.port));
  for (const char step : plan) {
    if (!c.More()) break;
    Run(c, listener, buffers, uint8_t(step));
  }
  listener.Drain();
  return 0;
}
