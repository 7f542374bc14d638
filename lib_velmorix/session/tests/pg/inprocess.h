// One global server object for the in-process tests of this binary, over the
// real PostgreSQL fixture: environment VMXDUMMY under POSTGRES and VMXKIND
// under the test-only kind PGTEST (an environment serves one kind).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "lib_velmorix/core/zixglobals.h"
#include "tests/support/odbc_fixture.h"

namespace velmorix::testing {

inline const DbFixture& InProcessDb() { return DbFixture::Get("pg"); }

inline tZIXGlobals* InProcessGlobals() {
  static tZIXGlobals* globals = [] {
    const DbFixture& db = InProcessDb();
    std::string dir = "/tmp/vmxsockless-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    std::string ini = dir + "/velmorix.ini";
    std::ofstream out(ini);
    out << "[General]\nODBC30=1\n";
    for (const char* section : {"POSTGRES/VMXDUMMY", "PGTEST/VMXKIND"})
      out << "[" << std::string(section, strchr(section, '/')) << "]\nClientLibrary=libodbc.so.2\n[" << section
          << "]\nConnectionMode=2\n"
          << "ConnectionString=DSN=" << db.dsn << ";UID=" << db.user << ";PWD=" << db.password << "\n"
          // No sweep of shared temporary tables: its job would connect on a
          // thread of its own that this process never waits for, and drop
          // other suites' tables in the shared database.
          << "CheckSharedTempInterval=0\n";
    out.close();
    auto* g = new tZIXGlobals(ini.c_str());
    InstallGlobals(g);
    return g;
  }();
  return globals;
}

}  // namespace velmorix::testing
