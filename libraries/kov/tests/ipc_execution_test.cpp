/*
 * Checks how ExecutionInfo gathers messages with their two codes, renders them as one text and
 * hands that to the log. Tests that inspect log output route log_kov to CapturedLog::writer and
 * clear it first, since captured lines outlive a test. The rendered text is read back through
 * retMsg and retMsgSize, which are filled by writeLog, so that call comes before text checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/ipc_execution.h"
#include "libraries/kov/tests/kov_test_support.h"

using kovtest::CapturedLog;

TEST(IpcExecution, EmptyRecordWritesNothing) {
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  CapturedLog::clear();
  {
    ExecutionInfo ei;
    ei.writeLog();
    EXPECT_EQ(ei.retMsg(), nullptr);
    EXPECT_EQ(ei.retMsgSize(), 0u);
  }
  // Checked after the inner scope so that the destructor has run too: neither the explicit
  // writeLog nor destruction may emit a line for a record without messages.
  EXPECT_TRUE(CapturedLog::lines().empty());
}

TEST(IpcExecution, LastMessageDecidesCodesAndLevel) {
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  CapturedLog::clear();
  ExecutionInfo ei;
  IPC_LOG(&ei, false, CON_COD_ERR_EXE, 99900, "first %d", 1);
  EXPECT_FALSE(ei.conCodeOk());
  EXPECT_EQ(ei.retCode(), 99900);
  IPC_LOG(&ei, false, CON_COD_OK, 21000, "second");
  IPC_LOG(&ei, false, CON_COD_OK, 0, "third");
  // The earlier error no longer counts, because the last message carried CON_COD_OK. The error
  // still stays in the text, while the whole record is logged at level I.
  EXPECT_TRUE(ei.conCodeOk());
  ei.writeLog();
  // Writing empties the message list but keeps the rendered text, which is why retMsg can be read
  // afterwards.
  EXPECT_EQ(ei.messageCount(), 0u);
  std::string text(ei.retMsg(), ei.retMsgSize());
  EXPECT_EQ(text.size(), strlen(ei.retMsg()));
  // The header names the program; each message keeps the form its own codes chose.
  EXPECT_NE(text.find(ExecutionInfo::source()), std::string::npos);
  EXPECT_NE(text.find("       0ms [ipc_execution_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find("conCode: 2, retCode: 99900, message: first 1"), std::string::npos);
  EXPECT_NE(text.find("conCode: 0, retCode: 21000, message: second"), std::string::npos);
  // With both codes zero only the text follows the location. The second message also has conCode
  // 0, but its retCode 21000 is enough to bring the codes into the line.
  EXPECT_NE(text.find("], third\n"), std::string::npos);
  ASSERT_EQ(CapturedLog::lines().size(), 1u);
  EXPECT_NE(CapturedLog::lines()[0].find(" LOG"), std::string::npos);
  EXPECT_NE(CapturedLog::lines()[0].find(" I "), std::string::npos);
}

TEST(IpcExecution, ErrorRecordIsWrittenAtErrorLevelOnDestructionAndFlushWritesAtOnce) {
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  CapturedLog::clear();
  {
    ExecutionInfo ei;
    IPC_LOG(&ei, true, CON_COD_OK, 0, "at once");
    EXPECT_EQ(CapturedLog::lines().size(), 1u);
    // Without the flush argument the message waits in the record, so the line count stays at 1
    // until the destructor writes it at the end of the scope.
    IPC_LOG(&ei, false, CON_COD_ERR_COM, 78122, "later");
    EXPECT_EQ(CapturedLog::lines().size(), 1u);
  }
  ASSERT_EQ(CapturedLog::lines().size(), 2u);
  EXPECT_NE(CapturedLog::lines()[1].find(" E "), std::string::npos);
  EXPECT_NE(CapturedLog::lines()[1].find("later"), std::string::npos);
}

TEST(IpcExecution, RawDataAnnexStopsAtZeroAndLength) {
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  ExecutionInfo ei;
  char raw[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  ei.logMessage(false, "/x/y.cpp", 7, 0, 0, raw, 3, "with raw");
  // The length passed is 5, yet the data ends at the zero after "ab"; the reported size remains 5.
  // The array above has no terminating zero, so there only the length 3 limits the copy.
  char z[] = "ab\0cd";
  ei.logMessage(false, "y.cpp", 8, 0, 0, z, 5, "with zero");
  ei.writeLog();
  std::string text(ei.retMsg(), ei.retMsgSize());
  EXPECT_NE(text.find("[y.cpp:7], with raw\n, rawdata: size: 3, data: \"abc\"\n"), std::string::npos);
  EXPECT_NE(text.find(", rawdata: size: 5, data: \"ab\"\n"), std::string::npos);
}

TEST(IpcExecution, LongTextIsCut) {
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  ExecutionInfo ei;
  std::string big(20000, 'x');
  IPC_LOG(&ei, false, CON_COD_ERR_EXE, 1, "%s", big.c_str());
  ei.writeLog();
  ASSERT_NE(ei.retMsg(), nullptr);
  // The 20000 characters are cut to roughly 8 KB; the extra 200 bytes leave room for the header
  // and the message prefix.
  EXPECT_LT(ei.retMsgSize(), 8196u + 200u);
  EXPECT_GT(ei.retMsgSize(), 8000u);
}

TEST(IpcExecution, ExtractFileName) {
  struct Case {
    const char* path;
    const char* expect;
  } cases[] = {{"/a/b/c.cpp", "c.cpp"}, {"c.cpp", "c.cpp"}, {"/c.cpp", "/c.cpp"}, {"a/", ""}, {"", ""}};
  for (auto& c : cases) {
    // A slash at index 0 does not count as a separator, so "/c.cpp" comes back whole, whereas "a/"
    // yields the empty rest after its slash.
    std::string p = c.path;
    EXPECT_STREQ(ExecutionInfo::extractFileName(p.data()), c.expect) << c.path;
  }
}

TEST(IpcExecution, DateTimeIsLocalWithEnglishWeekday) {
  setenv("TZ", "UTC", 1);
  // Makes the C library reread TZ, so that local time equals UTC and the expected string does not
  // depend on the machine.
  tzset();
  char buf[64];
  // 2024-03-03 was a Sunday.
  EXPECT_STREQ(ExecutionInfo::formatDateAndTime(buf, sizeof buf, 1709474645L), "2024-03-03 14:04:05, sun");
}

TEST(IpcExecution, ProgramNameIsKnownBeforeAnyMessageAndLongRawDataIsWrittenWhole) {
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  EXPECT_STREQ(ExecutionInfo::source(), "kov_tests");
  ExecutionInfo ei;
  // Raw data is not subject to the cut applied to long message text: all 5000 bytes must appear
  // between the quotes.
  std::string raw(5000, 'r');
  ei.logMessage(false, "z.cpp", 9, 0, 0, raw.data(), raw.size(), "long raw");
  ei.writeLog();
  std::string text(ei.retMsg(), ei.retMsgSize());
  EXPECT_NE(text.find(", rawdata: size: 5000, data: \"" + raw + "\"\n"), std::string::npos);
  ei.deleteRetMsg();
  EXPECT_EQ(ei.retMsg(), nullptr);
  EXPECT_EQ(ei.retMsgSize(), 0u);
}
