// One global server object for the in-process tests of this binary, over the
// real PostgreSQL fixture: environment VMXDUMMY under POSTGRES and under the
// test-only kind PGTEST.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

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
    for (const char* kind : {"POSTGRES", "PGTEST"})
      out << "[" << kind << "]\nClientLibrary=libodbc.so.2\n[" << kind << "/VMXDUMMY]\nConnectionMode=2\n"
          << "ConnectionString=DSN=" << db.dsn << ";UID=" << db.user << ";PWD=" << db.password << "\n";
    out.close();
    auto* g = new tZIXGlobals(ini.c_str());
    InstallGlobals(g);
    return g;
  }();
  return globals;
}

}  // namespace velmorix::testing
