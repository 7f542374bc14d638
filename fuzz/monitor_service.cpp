// The monitor service's connection: the first packet's build, then request
// frames read from a socket as a monitor program sends them, each answered
// by the service. The session logs in first with the credentials of its own
// ini file; the input's further log-ins are left out, since a refused one
// waits a second on purpose.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/server_settings.h"
#include "lib_base/dbsocket.h"
#include "lib_common/commbuffer.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/monitor/sockmonitor.h"

namespace {
constexpr msint16 kLogin = 250;

void Globals() {
  if (GlobalsInstalled()) return;
  velmorix::tString stored;
  WriteEncryptedPassword(velmorix::tString("fuzzpw"), stored);
  vfuzz::ServerSettings(std::string("[General]\nuser=fuzz\npassword=\\\\") + stored.Str() + "\n");
}

std::string Frame(const std::string& payload) {
  const uint32_t n = uint32_t(payload.size() + 4);
  std::string f(reinterpret_cast<const char*>(&n), 4);
  return f + payload;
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
  std::string wire = Frame(LoginPayload());
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string& p = pieces[i];
    if (p.size() >= 2 && msint16(uint8_t(p[0]) | uint8_t(p[1]) << 8) == kLogin) continue;
    wire += Frame(p);
  }
  // The peer's side: the frames, then the end of its sending; its replies are drained.
  std::thread peer([fd = sv[1], wire] {
    size_t at = 0;
    while (at < wire.size()) {
      ssize_t n = send(fd, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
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
