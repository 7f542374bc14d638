// The client log's switches and media. The switches are read once per
// process: ctest runs each test in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"

namespace {

using skorvtest::tTraceDir;

bool Exists(const char* path) { return access(path, F_OK) == 0; }

// What `call` writes to standard output.
std::string Stdout(const std::function<void()>& call) {
  char name[] = "/tmp/skorvecho-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "<no file>";
  fflush(stdout);
  const int saved = dup(1);
  dup2(fd, 1);
  call();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fd);
  std::ifstream f(name);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  unlink(name);
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Echo alone: each line on standard output after its thread prefix, and no
// log file.
TEST(SkorvClientLog, EchoWritesStandardOutputOnly) {
  tTraceDir dir("[GENERAL]\nClientEcho=1\nZQAPITrace=1\n");
  ASSERT_TRUE(dir.ok);
  const std::string out = Stdout([] { v40ZQ_FreeMem(nullptr); });
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(^\[Thread \d+i\]\[SKORV\]\[ZIXAPI\] ZQ_FreeMem \[)"))) << out;
  EXPECT_FALSE(Exists("skorv.log"));
}

// The file alone (any value but 0 switches it on): a line after the
// shutdown opens the file again and appends; the switches keep the value
// of their first query when the file changes.
TEST(SkorvClientLog, FileIsReopenedAfterShutdownAndSwitchesKeepTheirFirstValue) {
  tTraceDir dir("[GENERAL]\nClientLog=2\nZQAPITrace=1\n");
  ASSERT_TRUE(dir.ok);
  EXPECT_EQ(Stdout([] { v40ZQ_FreeMem(nullptr); }), "");
  v40ZQ_Shutdown();
  std::ofstream("skorv.ini") << "[GENERAL]\nClientLog=0\nZQAPITrace=0\nClientEcho=1\n";
  EXPECT_EQ(Stdout([] { v40ZQ_FreeMem(nullptr); }), "") << "echo was read off before";
  v40ZQ_Shutdown();
  const std::string log = dir.Log();
  EXPECT_EQ(Count(log, "[ZIXAPI] ZQ_FreeMem ["), 2u) << log;
  // Each line after its local date and time and its thread.
  const std::string head = R"(\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[Thread \d+i\]\[ZIXAPI\] ZQ_FreeMem \[)";
  EXPECT_TRUE(std::regex_search(log, std::regex("^" + head + ".*\n" + head))) << log;
  // The shutdown closed the file: a line after it goes to a new one.
  ASSERT_EQ(rename("skorv.log", "before.log"), 0);
  v40ZQ_FreeMem(nullptr);
  v40ZQ_Shutdown();
  EXPECT_EQ(Count(dir.Log(), "[ZIXAPI] ZQ_FreeMem ["), 1u);
}

// Lines of the library's own parts carry their tag and their arguments.
TEST(SkorvClientLog, LibraryLinesCarryTheirTagAndArguments) {
  tTraceDir dir("[GENERAL]\nClientLog=1\n");
  ASSERT_TRUE(dir.ok);
  H_Zix a = ZQ_GetAudit(1);  // nothing listens on port 1
  EXPECT_EQ(ZQ_ConnectAudit(a, "127.0.0.1", "u"), -2);
  ZQ_ReleaseAudit(a);
  v40ZQ_Shutdown();
  const std::string log = dir.Log();
  EXPECT_NE(log.find("i][tBasicClient][ERROR] ConnectionFailure - Return Code -2, Message ("), std::string::npos)
      << log;
}

// A switch asked before skorv.ini existed stays off; one first asked after
// it appeared reads it.
TEST(SkorvClientLog, SwitchAskedBeforeTheFileExistedStaysOff) {
  tTraceDir dir("");
  ASSERT_TRUE(dir.ok);
  EXPECT_FALSE(ClientLogEnable());
  std::ofstream("skorv.ini") << "[GENERAL]\nClientLog=1\nZQAPITrace=1\n";
  EXPECT_FALSE(ClientLogEnable());
  EXPECT_TRUE(ZQApiTraceEnable());
  v40ZQ_FreeMem(nullptr);
  EXPECT_FALSE(Exists("skorv.log"));
}

}  // namespace
