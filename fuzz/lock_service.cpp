// The lock service's request frames on a lock state of their own: every
// request of an input served in turn on one connection, as a client (or,
// when the first byte says so, a configured peer server) would send them.
// When the first byte's second bit is set, the first piece is the peer's
// first packet, and the connection takes the origin port and kind it names.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/lock/lockservice.h"

namespace {
class tFuzzLockConn : public tLockServerConn {
 public:
  tFuzzLockConn(tRecordLockServer* server, bool peer) : tLockServerConn(new tCommBuffer()) {
    glb_LockServer = server;
    bServerPeer = peer;
    sClientIP = "127.0.0.1";
    iClientPort = 4000;
  }
  msuint Execute() override { return 0; }
  void Hello(const tLockHello& h) {
    SetClientPort(h.origin);
    SetLockConnType(h.kind);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  if (size < 1) return 0;
  tLockServerSettings settings;
  settings.iNotifyWaitMs = 1;
  settings.console = [](const std::string&) {};
  settings.errorLog = [](const std::string&) {};
  tRecordLockServer server(settings);
  {
    tFuzzLockConn conn(&server, data[0] & 1);
    tCommBuffer* b = conn.CommBuffer();
    std::vector<std::string> frames = vfuzz::Split(data + 1, size - 1, 32);
    if ((data[0] & 2) && !frames.empty()) {
      vfuzz::LoadFrame(*b, frames.front());
      tLockHello hello;
      ReadLockHello(*b, hello);
      conn.Hello(hello);
      frames.erase(frames.begin());
    }
    for (const std::string& frame : frames) {
      vfuzz::LoadFrame(*b, frame);
      msint16 op = 0;
      b->ReadInt16(op);
      if (b->ReadFailed()) continue;
      conn.ExecuteOP(op);
    }
    conn.Done();
  }
  return 0;
}
