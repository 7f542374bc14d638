// Lock service over loopback: record lock/unlock pairs per second through
// the server program's kind '2' service, on 1 and 16 connections (one per
// thread), each connection on its own records of one table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "lib_common/opcodes.h"
#include "lib_velmorix/lock/lockwire.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace {

// Stopped (and its folder removed) when the program ends.
velmorix::testing::tServerProcess& Server() {
  static velmorix::testing::tServerProcess srv("[General]\nMode=MASTER\nThreadMin=20\nLockPeerServers=127.0.0.1\n",
                                               VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  static const bool started = [] {
    const bool ok = srv.Start();
    if (!ok) fprintf(stderr, "server did not start:\n%s\n", srv.Output().c_str());
    return ok;
  }();
  (void)started;
  return srv;
}

msint16 Pair(tLockWire& w, msint16 op, int owner, double recno) {
  tCommBuffer& b = w.Begin(op);
  b.WriteInt(owner);
  b.WriteInt(7);
  b.WriteString("BENCH|T");
  b.WriteDouble(recno);
  b.WriteInt(0);
  return w.Call();
}

void BM_LockServicePairs(benchmark::State& state) {
  const int port = Server().port;
  tLockWire wire;
  if (wire.Connect("127.0.0.1", port, 4000, 1) != 0) {
    state.SkipWithError("connect refused");
    return;
  }
  const int owner = 100 + state.thread_index();
  const double base = 1 + state.thread_index() * 1000000.0;
  long long r = 0;
  for (auto _ : state) {
    const double rec = base + double(r++ & 1023);
    if (Pair(wire, OP_LOCK, owner, rec) != 0) state.SkipWithError("lock refused");
    Pair(wire, OP_UNLOCK, owner, rec);
  }
  wire.Disconnect();
  state.counters["pairs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LockServicePairs)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
