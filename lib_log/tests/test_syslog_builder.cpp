// The record builder: each record parsed back with the frame parser and its
// fields checked; refusals; buffer growth; the length field's widths.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <regex>
#include <string>

#include "lib_log/syslog.h"
#include "lib_log/tests/syslog_build_helper.h"

using logtest::Build;
using logtest::BuildBytes;
using logtest::Split;

namespace {

// The frame parser's view of a record: complete, and as long as it says.
void ExpectWholeFrame(const std::string& record) {
  stLogMsg m;
  stLogErr e;
  long long need = 0;
  ASSERT_EQ(readSysLog(record.data(), unsigned(record.size()), &m, &need, &e), 1) << record.substr(0, 200);
  EXPECT_EQ(need, (long long)record.size());
  size_t sp = record.find(' ');
  EXPECT_EQ(std::stoul(record.substr(0, sp)), record.size() - sp - 1);
}

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    had = old != nullptr;
    if (had) saved = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had = false;
  std::string saved;
};

TEST(SyslogBuilder, RecordCarriesEveryField) {
  // The builder reads CLOCK_REALTIME; time() reads the coarse clock, which may lag it into the next second.
  auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  time_t before = now();
  logtest::Built b = Build("app", 16, 6, -1, "MID7", "[ex@1 k=\"v\"]", "hello %d %s", 42, "world");
  time_t after = now();
  ASSERT_GT(b.result, 0);
  ExpectWholeFrame(b.record);
  logtest::Fields f = Split(b.record);
  EXPECT_EQ(f.pri, "134");
  EXPECT_EQ(f.version, "611");
  EXPECT_TRUE(std::regex_match(f.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d)")))
      << f.timestamp;
  EXPECT_EQ(f.timestamp.size(), 32u);
  char hostname[256] = {};
  gethostname(hostname, 255);
  EXPECT_EQ(f.host.rfind(hostname, 0), 0u) << f.host;
  EXPECT_EQ(f.host.substr(f.host.size() - 6), "(7890)") << f.host;
  EXPECT_EQ(f.app, "app");
  EXPECT_EQ(f.procid, std::to_string(syscall(SYS_gettid)));
  EXPECT_EQ(f.msgid, "MID7");
  EXPECT_EQ(f.rest, "[ex@1 k=\"v\"] hello 42 world");

  // The time is the local time of the call.
  stLogMsg m;
  stLogErr e;
  unsigned pos = unsigned(b.record.find('<'));
  ASSERT_EQ(readSysLogMsg(b.record.data(), unsigned(b.record.size()), &pos, &m, &e, SLH_PRI_BEGIN), 1);
  // A wall clock stepped by time synchronisation between the reads can move either bound by a second or so.
  EXPECT_GE(m.tSec, before - 2);
  EXPECT_LE(m.tSec, after + 2);
}

TEST(SyslogBuilder, ServerDefaultsAndTheParsersReading) {
  logtest::Built b = Build("VELMORIX (msprintf)", 16, 6, -1, nullptr, nullptr, "line %s", "one");
  ASSERT_GT(b.result, 0);
  // The application name's inner space shifts the parser's fields by one.
  stLogMsg m;
  stLogErr e;
  long long need = 0;
  ASSERT_EQ(readSysLog(b.record.data(), unsigned(b.record.size()), &m, &need, &e), 1);
  auto field = [&](uint32_t at, uint32_t n) { return b.record.substr(at, n); };
  EXPECT_EQ(field(m.nLogTag, m.nLogTagSize), "VELMORIX");
  EXPECT_EQ(field(m.nLogPid, m.nLogPidSize), "(msprintf)");
  EXPECT_EQ(field(m.nLogMsgId, m.nLogMsgIdSize), std::to_string(syscall(SYS_gettid)));
  EXPECT_EQ(m.nLogStrDataSize, 0u);
  EXPECT_EQ(field(m.nLogMsg, m.nLogMsgSize), "- line one");
}

TEST(SyslogBuilder, PriorityAndVersion) {
  struct Case {
    unsigned char facility, severity;
    int version;
    const char* pri;
    const char* ver;  // null: refused
  } cases[] = {
      {16, 6, -1, "134", "611"}, {0, 0, 1, "0", "1"},     {23, 7, 999, "191", "999"}, {1, 2, 42, "10", "42"},
      {0, 0, 0, nullptr, nullptr}, {0, 0, 1000, nullptr, nullptr}, {0, 0, -2, nullptr, nullptr},
      {24, 0, 1, nullptr, nullptr}, {0, 8, 1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    logtest::Built b = Build("a", c.facility, c.severity, c.version, nullptr, nullptr, "x");
    if (!c.ver) {
      EXPECT_EQ(b.result, -1) << int(c.facility) << "/" << int(c.severity) << "/" << c.version;
      continue;
    }
    ASSERT_GT(b.result, 0);
    logtest::Fields f = Split(b.record);
    EXPECT_EQ(f.pri, c.pri);
    EXPECT_EQ(f.version, c.ver);
    ExpectWholeFrame(b.record);
  }
}

TEST(SyslogBuilder, FieldsAreCheckedBeforeTheyAreCopied) {
  std::string app48(48, 'a'), app49(49, 'a'), id32(32, 'm'), id33(33, 'm');
  struct Case {
    const char* app;
    const char* msgid;
    const char* sd;
    bool accepted;
  } cases[] = {
      {app48.c_str(), nullptr, nullptr, true},
      {app49.c_str(), nullptr, nullptr, false},
      {"VELMORIX (msprintf)", nullptr, nullptr, true},
      {"na]me", nullptr, nullptr, true},
      {"a\x01", nullptr, nullptr, false},
      {nullptr, id32.c_str(), nullptr, true},
      {nullptr, id33.c_str(), nullptr, false},
      {nullptr, "two words", nullptr, false},
      {nullptr, nullptr, "-", true},
      {nullptr, nullptr, "[id]", true},
      {nullptr, nullptr, "[a x=\"1\" y=\"2\"][b z=\"\\\"q\\\"\"]", true},
      {nullptr, nullptr, "[id name]", false},
      {nullptr, nullptr, "[id", false},
      {nullptr, nullptr, "plain", false},
  };
  for (const Case& c : cases) {
    logtest::Built b = Build(c.app, 16, 6, -1, c.msgid, c.sd, "text");
    EXPECT_EQ(b.result > 0, c.accepted) << (c.app ? c.app : "") << "|" << (c.msgid ? c.msgid : "") << "|"
                                        << (c.sd ? c.sd : "");
    if (b.result > 0) ExpectWholeFrame(b.record);
  }
}

TEST(SyslogBuilder, EmptyTextEndsWithTheStructuredData) {
  logtest::Built nil = Build("a", 16, 6, -1, nullptr, nullptr, "%s", "");
  ASSERT_GT(nil.result, 0);
  EXPECT_EQ(nil.record.back(), '-');
  ExpectWholeFrame(nil.record);
  logtest::Built sd = Build("a", 16, 6, -1, nullptr, "[x]", "%s", "");
  ASSERT_GT(sd.result, 0);
  EXPECT_EQ(sd.record.substr(sd.record.size() - 4), " [x]");
  ExpectWholeFrame(sd.record);
}

TEST(SyslogBuilder, LengthFieldWidths) {
  // The message without text, then texts that make it exactly 99 and 100 bytes.
  logtest::Built base = Build("a", 16, 6, -1, nullptr, nullptr, "%s", "");
  ASSERT_GT(base.result, 0);
  size_t fixed = base.record.size() - base.record.find(' ') - 1;
  for (size_t total : {size_t(99), size_t(100), size_t(9999), size_t(10000)}) {
    std::string text(total - fixed - 1, 't');
    logtest::Built b = Build("a", 16, 6, -1, nullptr, nullptr, "%s", text.c_str());
    ASSERT_GT(b.result, 0);
    EXPECT_EQ(b.record.substr(0, b.record.find(' ')), std::to_string(total));
    ExpectWholeFrame(b.record);
  }
}

TEST(SyslogBuilder, NineDigitLengthFillsItsWholeField) {
  logtest::Built base = BuildBytes("a", nullptr, 0);
  ASSERT_GT(base.result, 0);
  size_t fixed = base.record.size() - base.record.find(' ') - 1;
  std::string text(100000000 - fixed - 1, 'n');
  logtest::Built b = BuildBytes("a", text.data(), text.size());
  ASSERT_GT(b.result, 0);
  EXPECT_EQ(b.record.substr(0, 19), "100000000 <134>611 ");
  EXPECT_EQ(b.record.size(), 100000000u + 10u);
}

TEST(SyslogBuilder, LongTextGrowsTheBuffer) {
  std::string big(100000, 'x');
  big[0] = 'B';
  big.back() = 'E';
  logtest::Built b = Build("a", 16, 6, -1, nullptr, nullptr, "[%s]", big.c_str());
  ASSERT_GT(b.result, 0);
  EXPECT_EQ(b.record.substr(b.record.size() - big.size() - 2), "[" + big + "]");
  ExpectWholeFrame(b.record);
  // The grown buffer serves the next records too.
  logtest::Built small = Build("a", 16, 6, -1, nullptr, nullptr, "after");
  ASSERT_GT(small.result, 0);
  EXPECT_EQ(small.record.substr(small.record.size() - 6), " after");
  std::string sd = "[big v=\"" + std::string(40000, 's') + "\"]";
  logtest::Built withSd = Build("a", 16, 6, -1, nullptr, sd.c_str(), "%s", big.c_str());
  ASSERT_GT(withSd.result, 0);
  EXPECT_NE(withSd.record.find(sd + " B"), std::string::npos);
  ExpectWholeFrame(withSd.record);
}

TEST(SyslogBuilder, RawBytesAndOversizedTexts) {
  const char bytes[] = {'a', 'b', '%', 's', 'c'};
  logtest::Built b = BuildBytes("a", bytes, sizeof bytes);
  ASSERT_GT(b.result, 0);
  EXPECT_EQ(b.record.substr(b.record.size() - 6), " ab%sc");
  // A text that cannot fit the nine-digit length is refused before it is read.
  char one = 'x';
  EXPECT_EQ(BuildBytes("a", &one, 1000000000UL).result, -1);
  EXPECT_EQ(BuildBytes("a", &one, 999999990UL).result, -1);
}

TEST(SyslogBuilder, UtcOffsetOfTheLocalTime) {
  struct Case {
    const char* tz;
    const char* offset;
  } cases[] = {{"UTC", "+00:00"}, {"XYZ3", "-03:00"}, {"IST-5:30", "+05:30"}};
  for (const Case& c : cases) {
    ScopedTz tz(c.tz);
    logtest::Built b = Build("a", 16, 6, -1, nullptr, nullptr, "t");
    ASSERT_GT(b.result, 0);
    EXPECT_EQ(Split(b.record).timestamp.substr(26), c.offset) << c.tz;
  }
}

TEST(SyslogBuilder, HostIsFixedByTheFirstRecord) {
  ASSERT_GT(Build("a", 16, 6, -1, nullptr, nullptr, "first").result, 0);
  const char* saved = logtest::kHostId;
  logtest::kHostId = "other";
  logtest::Built b = Build("a", 16, 6, -1, nullptr, nullptr, "second");
  logtest::kHostId = saved;
  ASSERT_GT(b.result, 0);
  EXPECT_EQ(Split(b.record).host.find("other"), std::string::npos);
}

TEST(SyslogNumbers, DecimalConversions) {
  char b[32];
  struct Case {
    long long v;
    const char* text;
  } cases[] = {{0, "0"}, {9, "9"}, {10, "10"}, {99, "99"}, {100, "100"}, {-1, "-1"}, {1234567890123LL, "1234567890123"},
               {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
  for (const Case& c : cases) {
    int n = to_chars_jeaiii(b, sizeof b, int64_t(c.v));
    EXPECT_EQ(std::string(b, size_t(n)), c.text);
  }
  EXPECT_EQ(to_chars_jeaiii(b, 20, UINT64_MAX), 20);
  EXPECT_EQ(std::string(b, 20), "18446744073709551615");
  std::memset(b, '#', sizeof b);
  EXPECT_EQ(to_chars_jeaiii(b, 2, uint32_t(12345)), 5);  // too little room: nothing written
  EXPECT_EQ(b[0], '#');
  unsigned long len = 0;
  hitoa(int32_t(-2147483647 - 1), b, len);
  EXPECT_EQ(std::string(b, len), "-2147483648");

  EXPECT_EQ(printFmt2(b, 7), 1);
  EXPECT_EQ(std::string(b, 2), "07");
  EXPECT_EQ(printFmt4(b, 0), 1);
  EXPECT_EQ(std::string(b, 4), "0000");
  EXPECT_EQ(printFmt6(b, 4321), 4);
  EXPECT_EQ(std::string(b, 6), "004321");
  EXPECT_EQ(printFmt9(b, 123456789), 9);
  EXPECT_EQ(std::string(b, 9), "123456789");
}

}  // namespace
