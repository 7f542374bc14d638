// A master process that keeps the locks and a slave process serving the
// PostgreSQL environment on them, for the tests of sessions on a slave.
#pragma once

#include <fstream>
#include <string>

#include "client/tests/pg/skorvpg.h"

namespace skorvpg {

struct tSlavePair {
  tServerProcess master{"[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.1\n", VELMORIX_SERVER_BIN,
                        VELMORIX_NOFILE_SHIM};
  tServerProcess slave{"", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM};
  tSlavePair() {
    std::ofstream(slave.dir + "velmorix.ini")
        << ServerIni(FixtureConnection(), "",
                     "ThreadMin=6\nMode=SLAVE\nMasterServer=127.0.0.1\nMasterPort=" + std::to_string(master.port) +
                         "\n");
  }
  bool Start() { return master.Start() && slave.Start(); }
  std::string Output() { return slave.Output() + master.Output(); }
  // A new session on the slave locks record 1 of `table`: the lock's answer,
  // or the failed connect's or open's.
  short LockInNewSession(const std::string& table) {
    tConn fresh(slave.port);
    if (fresh.rc != 0) return fresh.rc;
    const H_File w = fresh.Open(table);
    if (w <= 0) return short(w);
    return v40ZQ_Lock(fresh.h, w, 1);
  }
};

inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace skorvpg
