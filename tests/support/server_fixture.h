// One server program shared by a test suite, on a database fixture: the
// server's ini with environments on the fixture's connection, the server
// started once for the suite and stopped after it, tests skipped where the
// fixture is missing. Needs a binary registered with SERVER (the server
// program and the open-file shim are compile definitions).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace velmorix::testing {

// "[<section>/<name>]" connecting with the fixture's DSN and login, then the
// extra lines of that environment.
inline std::string EnvOnFixture(const DbFixture& db, const std::string& section, const std::string& name,
                                const std::string& extra = "") {
  return "[" + section + "/" + name + "]\nConnectionMode=2\nConnectionString=DSN=" + db.dsn + ";UID=" + db.user +
         ";PWD=" + db.password + "\n" + extra;
}

// The server's ini: [General] (six waiting workers unless `general` says
// otherwise), the database kind's section naming the driver manager, then
// the environments.
inline std::string ServerIniFor(const std::string& section, const std::string& envs,
                                const std::string& general = "ThreadMin=6\n") {
  return "[General]\n" + general + "ODBC30=1\n[" + section + "]\nClientLibrary=libodbc.so.2\n" + envs;
}

// Base of a suite's fixture; `Suite` is the fixture class itself, so that
// every suite has a server of its own. The suite's SetUpTestSuite calls
// StartSuiteServer; a SetUp of its own calls this one first and returns
// when the test was skipped or failed.
template <class Suite>
class tServerSuite : public ::testing::Test {
 protected:
  static void StartSuiteServer(const DbFixture& db, const std::string& ini) {
    fixture = &db;
    if (!db.ok) return;
    server = new tServerProcess(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!fixture || !fixture->ok) GTEST_SKIP() << (fixture ? fixture->why : std::string("no database fixture"));
    ASSERT_TRUE(started) << server->Output();
  }

  static inline const DbFixture* fixture = nullptr;
  static inline tServerProcess* server = nullptr;
  static inline bool started = false;
};

}  // namespace velmorix::testing
