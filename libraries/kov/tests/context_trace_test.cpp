// The context trace: its file, the heads and bodies of its entries, and what
// happens when a text cannot be formatted or the file cannot be made.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/handle.h"
#include "libraries/kov/source/kov/ipc_async_socket.h"
#include "libraries/kov/source/kov/os.h"

namespace {

// Checks the text that the process-wide trace in Super_Context writes, byte for byte apart from
// the time stamps. Each case points the trace at a fresh directory, logs through a static call and
// compares what entries() reads back, or what was captured from standard output or error, with a
// string built from the same thread id and source line. The file is made by the first entry, so
// closing the log and setting the path must come before any logging. This line of 168 dashes ends
// message entries and notes, but not raw ones.
const std::string kSeparator = std::string(168, '-') + "\n";

// Each case traces into a directory of its own and closes the file after.
class ContextTrace : public ::testing::Test {
 protected:
  // The open file and the path outlive a test, so the log is closed before the path changes;
  // otherwise entries could go on into an earlier test's file. mkdtemp fills in the X's in place,
  // hence the writable array.
  void SetUp() override {
    char d[] = "/tmp/kov_trace_XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir = d;
    Super_Context::closeLog();
    Super_Context::setLogFilePath(dir + "/");
  }
  void TearDown() override {
    Super_Context::closeLog();
    std::filesystem::remove_all(dir);
  }
  // The trace file's text after the "Broker" line and its separator.
  std::string entries() {
    // Reads while the trace still has the file open, so an entry must have reached the file by the
    // time its logging call returns.
    std::ifstream in(Super_Context::currentLogFileName());
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::string first = "Broker\n" + kSeparator;
    EXPECT_EQ(text.compare(0, first.size(), first), 0);
    // substr throws when its start lies past the end; a text shorter than the first lines is
    // returned whole, after the check above has failed.
    return text.size() >= first.size() ? text.substr(first.size()) : text;
  }
  std::string dir;
};

// Builds the expected head with the bare file name, although the calls pass __FILE__ with whatever
// directories it has.
std::string threadHead(int line) {
  char b[64];
  snprintf(b, sizeof b, "[Thread %d] [context_trace_test.cpp:%d], ", (int)pelumGetTID(), line);
  return b;
}
// The id is padded with zeros to at least five digits: 42 gives [00042], while a longer id is
// printed in full.
std::string numberHead(int line) {
  char b[64];
  snprintf(b, sizeof b, "[%05d] [context_trace_test.cpp:%d], ", (int)pelumGetTID(), line);
  return b;
}

void setAddress(sockaddr_in& a, const char* ip, int port) {
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
}

TEST_F(ContextTrace, FirstEntryMakesTheFileNamedByProgramTimeAndNumber) {
  EXPECT_EQ(Super_Context::currentLogFileName(), "");
  Super_Context::logMessage(__FILE__, __LINE__, M_NULL, 0, 0, nullptr, 0, nullptr, 3, nullptr);
  const std::string name = Super_Context::currentLogFileName();
  const std::string prefix = dir + "/kov_tests ";
  ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  // "<program> YYYY-MM-DD HH-MM-SS.mmm 0000000000.log"
  const std::string rest = name.substr(prefix.size());
  // 23 is a date of 10, a space and a time of 12; 15 is a space, ten digits and ".log". Asserted
  // first because the checks below index into the text.
  ASSERT_EQ(rest.size(), 23u + 15u) << rest;
  EXPECT_EQ(rest.substr(23), " 0000000000.log");
  EXPECT_EQ(rest[4], '-');
  EXPECT_EQ(rest[13], '-');
  EXPECT_EQ(rest[19], '.');
  EXPECT_TRUE(std::filesystem::exists(name));
  // Called for its own check of the file's first lines; the returned text is not needed.
  entries();
}

TEST_F(ContextTrace, TrafficEntriesOfEachKind) {
  Handle_t socketHandle;
  socketHandle.id = 7;
  socketHandle.type = H_IS_SOCKET;
  setAddress(socketHandle.remote_addr.sin, "127.0.0.2", 4000);
  setAddress(socketHandle.local_addr.sin, "127.0.0.1", 80);
  IpcAsyncSocket conn;
  conn.localName("kov_local_7");
  Handle_t ipcHandle;
  ipcHandle.id = 8;
  ipcHandle.type = H_IS_IPC;
  ipcHandle.ipcAsyncSocket = &conn;
  char connText[32];
  // The address differs from run to run, so the expected bodies take it from the same %p
  // formatting.
  snprintf(connText, sizeof connText, "%p", static_cast<void*>(&conn));
  char data[] = "hello";

  struct Case {
    const char* name;
    Message_Type_e type;
    Handle_t* handle;
    unsigned long size;
    // Chooses between the two head forms; in this table the bodies under a thread head are also
    // the ones with a "ctx:" field.
    bool numberHead;
    std::string body;  // what follows the head, up to the separator
  };
  // Size and data are passed as 5 and "hello" for accept and connect too, yet their bodies show
  // neither. Without a handle, the read also loses its message number and IoResult.
  const Case cases[] = {
      {"empty message", M_NULL, nullptr, 0, false, "context(3,ctx:-03), handle(0)\n"},
      {"accept on a socket", M_SOCKET_ACCEPT, &socketHandle, 5, true,
       "Accept from handle(7),\ncontext(3), message(9), IoResult: 0,\npeerIP(127.0.0.2:4000), localIP(127.0.0.1:80)\n"},
      {"read on a socket", M_READ, &socketHandle, 5, false,
       "Read from handle(7),\ncontext(3,ctx:-03), message(9), size: 5, IoResult: 0,\npeerIP(127.0.0.2:4000), "
       "localIP(127.0.0.1:80)\n>>>>>>>\nhello\n<<<<<<<\n"},
      {"connect on a local connection", M_SOCKET_CONNECT, &ipcHandle, 5, true,
       "Connect to handle(8),\ncontext(3), message(9),\nsocket(" + std::string(connText) +
           "), local(kov_local_7), peer(), IoResult: 0,\npeerIP(), localIP()\n"},
      {"write on a local connection", M_WRITE, &ipcHandle, 5, true,
       "Write to handle(8),\ncontext(3), message(9), size: 5, IoResult: 0,\nsocket(" + std::string(connText) +
           "), local(kov_local_7), peer(),\npeerIP(), localIP()\n>>>>>>>\nhello\n<<<<<<<\n"},
      {"read without a handle", M_READ, nullptr, 5, true, "context(3), size: 5\n>>>>>>>\nhello\n<<<<<<<\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the next entry open a file anew, so that entries() holds this case's entry alone.
    Super_Context::closeLog();
    // Must stay directly above the call: the head is expected to show the call's own line.
    const int line = __LINE__ + 1;
    Super_Context::logMessage(__FILE__, line, c.type, 0, c.size, data, 9, c.handle, 3, nullptr);
    const std::string text = entries();
    const std::string headText = c.numberHead ? numberHead(line) : threadHead(line);
    const size_t at = text.find(", ");  // after the time stamp
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + 2), headText + c.body + kSeparator);
  }
  // Detaches the connection, which lives on this stack, before the handle is destroyed.
  ipcHandle.ipcAsyncSocket = nullptr;
}

TEST_F(ContextTrace, RawEntriesCarryTheirLengthAndNoSeparator) {
  const int line = __LINE__ + 1;
  // The length wins over the terminator: 3 of the five characters are written, giving "(3)hel".
  Super_Context::logStr(__FILE__, line, 3, "hello");
  const std::string text = entries();
  char expected[96];
  snprintf(expected, sizeof expected, " [%05d][context_trace_test.cpp:%d] (3)hel\n", (int)pelumGetTID(), line);
  ASSERT_GE(text.size(), 23u);
  // Skips the 23 characters of the time stamp, which cannot be predicted.
  EXPECT_EQ(text.substr(23), expected);
}

TEST_F(ContextTrace, NotesGoToStandardOutputWhileNoFileIsOpen) {
  testing::internal::CaptureStdout();
  const int line = __LINE__ + 1;
  Super_Context::log(__FILE__, line, "note %d", 42);
  const std::string out = testing::internal::GetCapturedStdout();
  char expected[96];
  snprintf(expected, sizeof expected, ", [Thread %d], [context_trace_test.cpp:%d], note 42\n", (int)pelumGetTID(), line);
  ASSERT_GE(out.size(), 23u);
  EXPECT_EQ(out.substr(23), expected + kSeparator);
  EXPECT_EQ(Super_Context::currentLogFileName(), "");
  // Together with the empty name, shows that a note does not create the file as a message or raw
  // entry does.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ContextTrace, TextThatCannotBeFormattedLeavesAnErrorEntry) {
  // Opens the file first, so that the error entry lands where entries() can read it; this entry's
  // own text is cut off below by its length.
  Super_Context::logStr(__FILE__, __LINE__, 0, "");
  const std::string before = entries();
  // A lone surrogate has no multibyte form: the formatting fails.
  const wchar_t bad[] = {wchar_t(0xD800), 0};
  const int line = __LINE__ + 1;
  Super_Context::logMessageStatic(__FILE__, line, nullptr, "%ls", bad);
  const std::string text = entries().substr(before.size());
  char expected[96];
  // The failed text is replaced by the error number, while the head still names the caller's line.
  snprintf(expected, sizeof expected, ", [Thread %d], [context_trace_test.cpp:%d], LogFormat error: %d\n",
           (int)pelumGetTID(), line, EILSEQ);
  ASSERT_GE(text.size(), 23u);
  EXPECT_EQ(text.substr(23), expected + kSeparator);
}

TEST_F(ContextTrace, AFileThatCannotBeMadeGivesOneErrorLinePerEntry) {
  // This subdirectory is not created, so opening a file in it fails.
  Super_Context::setLogFilePath(dir + "/missing/");
  testing::internal::CaptureStderr();
  Super_Context::logStr(__FILE__, __LINE__, 1, "a");
  Super_Context::logMessage(__FILE__, __LINE__, M_NULL, 0, 0, nullptr, 0, nullptr, 3, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  int lines = 0;
  // The first search demands the full path; later ones start one character past the last match, so
  // each message is counted once.
  for (size_t at = err.find("error on open file " + dir + "/missing/kov_tests "); at != std::string::npos;
       at = err.find("error on open file", at + 1))
    ++lines;
  // Two entries give two lines: a failed open is tried again by the next entry.
  EXPECT_EQ(lines, 2) << err;
  EXPECT_EQ(Super_Context::currentLogFileName(), "");
}

}  // namespace
