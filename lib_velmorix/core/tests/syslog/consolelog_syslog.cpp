// The console log's log client against a real rsyslog (fixture "syslog"):
// every console line reaches the log server as one record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/zixglobals.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/syslog_records.h"

namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '|');) out.push_back(f);
  return out;
}

// [LogClient] server names the log server's host; left out or empty, it is
// this host. Each console line is one record: facility local0, severity
// informational, the server's port beside the host name, the GlobalSysLog
// text as structured data.
TEST(ConsoleLogServer, EveryConsoleLineReachesTheLogServer) {
  const auto& fx = velmorix::testing::DbFixture::Get("syslog");
  const auto port = fx.values.find("PORT");
  const auto records = fx.values.find("RECORDS");
  if (port == fx.values.end() || records == fx.values.end()) GTEST_SKIP() << fx.why;
  struct Case {
    const char* name;
    std::string serverLine;
  } cases[] = {
      {"named host", "server=127.0.0.1\n"},
      {"empty host", "server=\n"},
      {"no host", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/vmxlogsrv-XXXXXX";
    const std::string dir = std::string(mkdtemp(tmpl)) + "/";
    const std::string marker = "m" + std::to_string(getpid()) + "-" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::ofstream(dir + "velmorix.ini") << "[GENERAL]\nPort=7345\nConsoleFile=" << dir
                                        << "dbconsole.log\nEchoConsoleLog=0\n[LogClient]\n"
                                        << c.serverLine << "port=" << port->second << "\nGlobalSysLog=run=\""
                                        << marker << "\"\n";
    auto* globals = new tZIXGlobals((dir + "velmorix.ini").c_str());
    InstallGlobals(globals);
    openConsoleLog();
    msprintf("first %s\n", marker.c_str());
    msprintf("second %s\n", marker.c_str());
    const std::vector<std::string> got = WaitForRecordLines(records->second, marker, 2, 30);
    closeConsoleLog();
    delete globals;
    InstallGlobals(nullptr);
    (void)!system(("rm -rf '" + dir + "'").c_str());
    ASSERT_EQ(got.size(), 2u) << "records of the console lines at the log server";
    for (size_t i = 0; i < got.size(); ++i) {
      // The record as sent: rsyslog parses only its priority (the version
      // is the log client's own).
      const std::string raw = got[i].substr(got[i].rfind('|') + 1);
      EXPECT_EQ(Fields(got[i])[0], "134") << got[i];
      EXPECT_EQ(raw.rfind("<134>611 ", 0), 0u) << raw;  // the log client's default version
      EXPECT_NE(raw.find("(7345) VELMORIX (msprintf) " + std::to_string(getpid()) + " - [global run=\"" + marker +
                         "\"] " + (i == 0 ? "first " : "second ") + marker),
                std::string::npos)
          << raw;
    }
  }
}

}  // namespace
