// The lock service's request frames on a lock state of their own: every
// request of an input served in turn on one connection, as a client (or,
// when the first byte says so, a configured peer server) would send them.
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
    for (const std::string& frame : vfuzz::Split(data + 1, size - 1, 32)) {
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
