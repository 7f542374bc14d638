// The server program on the scripted ODBC library, reached through
// libskorv.so: one environment <KIND>/E1 whose connection string names the
// user dbuser, the script written and the journal read since the last look.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client/skorv.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace velmorix::testing {

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class tSkorvStandinTest : public ::testing::Test {
 protected:
  // Starts the server for the database kind on the script and connects.
  void StartOn(const char* kind, const char* scriptText) {
    char tmpl[] = "/tmp/skorvstandinXXXXXX";
    dir = mkdtemp(tmpl);
    script = dir + "/script";
    journal = dir + "/journal";
    std::ofstream(script) << scriptText;
    setenv("VELMORIX_ODBC_SCRIPT", script.c_str(), 1);
    setenv("VELMORIX_ODBC_JOURNAL", journal.c_str(), 1);
    setenv("VELMORIX_ODBC_KIND", kind, 1);
    const std::string k(kind);
    server = std::make_unique<tServerProcess>(
        // No clean-up session of the server's own beside the client's: its
        // statements would reach the journal between the client's.
        "[General]\nThreadMin=6\nODBC30=1\n[" + k + "]\nClientLibrary=" +
            VELMORIX_ODBC_STANDIN + "\nCheckSharedTempInterval=0\n[" + k + "/E1]\nConnectionMode=2\n"
            "ConnectionString=DSN=E1;UID=dbuser;PWD=secret\n",
        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server->Start()) << server->Output();
    h = v40ZQ_GetZixConn(0, short(server->port));
    const std::string env = k + "/E1";
    ASSERT_EQ(v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env.c_str()),
                            const_cast<char*>("tester")),
              0)
        << Error() << server->Output();
  }
  void TearDown() override {
    if (h) {
      v40ZQ_DisConnect(h);
      v40ZQ_Release(h);
    }
    server.reset();
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      (void)!system(cmd.c_str());
    }
  }
  std::string Error() {
    char text[2048] = "";
    if (h) v40ZQ_GetError(h, text, short(sizeof text - 1));
    return text;
  }
  // The journal since the last call.
  std::string Since() {
    std::string all = Slurp(journal);
    std::string fresh = all.substr(seen < all.size() ? seen : all.size());
    seen = all.size();
    return fresh;
  }
  std::string dir, script, journal;
  size_t seen = 0;
  std::unique_ptr<tServerProcess> server;
  H_Zix h = nullptr;
};

}  // namespace velmorix::testing
