// The monitor service's connection: the first packet's build, then request
// frames read from a socket as a monitor program sends them, each answered
// by the service. The session logs in first with the credentials of its own
// ini file; the input's further log-ins are left out, since a refused one
// waits a second on purpose.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/server_settings.h"
#include "lib_base/dbsocket.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/monitor/sockmonitor.h"

namespace {
constexpr msint16 kLogin = 250;

// The settings every input starts from: an input's writes to the ini file
// (a changed password, a security level) would refuse the next one's log-in.
void Globals() {
  static std::string text;
  if (!GlobalsInstalled()) {
    velmorix::tString stored;
    WriteEncryptedPassword(velmorix::tString("fuzzpw"), stored);
    text = std::string("[General]\nuser=fuzz\npassword=\\\\") + stored.Str() + "\n";
    vfuzz::ServerSettings(text);
    return;
  }
  tConfigCache* cfg = theZIXGlobals->GetConfigCache();
  std::ofstream(cfg->FileName(), std::ios::trunc) << text;
  cfg->DeleteKey("General", "FuzzNoSuchKey");  // reads the file again
}

std::string Frame(const std::string& payload) {
  const uint32_t n = uint32_t(payload.size() + 4);
  std::string f(reinterpret_cast<const char*>(&n), 4);
  return f + payload;
}

bool SendAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

bool ReadExactly(int fd, char* to, size_t n) {
  while (n > 0) {
    const ssize_t got = recv(fd, to, n, 0);
    if (got <= 0) return false;
    to += got;
    n -= size_t(got);
  }
  return true;
}

// One reply frame: its int32 length (itself included), then the rest.
bool ReadFrame(int fd) {
  uint32_t n = 0;
  if (!ReadExactly(fd, reinterpret_cast<char*>(&n), 4) || n < 4) return false;
  char sink[8192];
  for (size_t left = n - 4; left > 0;) {
    const size_t piece = left < sizeof sink ? left : sizeof sink;
    if (!ReadExactly(fd, sink, piece)) return false;
    left -= piece;
  }
  return true;
}

std::string LoginPayload() {
  tCommBuffer b;
  b.Reset();
  b.WriteInt16(kLogin);
  b.WriteString("fuzz");
  b.WriteString("fuzzpw");
  return std::string(static_cast<const char*>(b.GetBuffer()) + 4, size_t(b.Length() - 4));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  Globals();
  const std::vector<std::string> pieces = vfuzz::Split(data, size, 32);
  if (pieces.empty()) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  std::vector<std::string> frames{Frame(LoginPayload())};
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string& p = pieces[i];
    if (p.size() >= 2 && msint16(uint8_t(p[0]) | uint8_t(p[1]) << 8) == kLogin) continue;
    frames.push_back(Frame(p));
  }
  // The peer's side, as a monitor program talks: the handshake's answer, then
  // each frame once the previous one is answered (the service drops what
  // comes behind a frame), until the service closes.
  std::thread peer([fd = sv[1], frames] {
    if (ReadFrame(fd)) {
      for (const std::string& f : frames)
        if (!SendAll(fd, f) || !ReadFrame(fd)) break;
    }
    shutdown(fd, SHUT_WR);
    char sink[8192];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
  });
  {
    auto* buf = new tCommBuffer();
    buf->Reset();
    buf->WriteString(pieces[0].c_str());
    buf->Rewind();
    tSockMonitor mon(buf);
    auto* sock = new tDBSocket();
    sock->SetHandle(sv[0]);
    mon.Init(sock, nullptr);
    mon.Execute();
    mon.Done();
  }  // the socket closes with the connection: the peer sees the end
  peer.join();
  return 0;
}
