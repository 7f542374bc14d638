// The record builder: each record parsed back with the frame parser and its
// fields checked; refusals; buffer growth; the length field's widths.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <ctime>
#include <cstring>
#include <cwchar>
#include <regex>
#include <string>
#include <thread>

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
  // A result of 1 means a complete record, and need receives the length the parser expects, prefix
  // included.
  ASSERT_EQ(readSysLog(record.data(), unsigned(record.size()), &m, &need, &e), 1) << record.substr(0, 200);
  EXPECT_EQ(need, (long long)record.size());
  size_t sp = record.find(' ');
  // The leading number counts the bytes after its space: in "5 hello" it is 5, which is the size 7
  // less the one digit and the space.
  EXPECT_EQ(std::stoul(record.substr(0, sp)), record.size() - sp - 1);
}

// Sets the time zone for one scope and puts the earlier state back. TZ belongs to the whole
// process, so without the restore later tests would build their timestamps in the wrong zone.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    had = old != nullptr;
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (had) saved = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    // An unset TZ and one set to an empty value mean different things to the C library, so the
    // flag remembers which it was.
    if (had)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps its own view of the zone; tzset makes it read the variable again.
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
  // The priority is facility times eight plus severity: 16 * 8 + 6 = 134.
  EXPECT_EQ(f.pri, "134");
  // Version -1 asks for the builder's default, which appears in the record as 611.
  EXPECT_EQ(f.version, "611");
  EXPECT_TRUE(std::regex_match(f.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d)")))
      << f.timestamp;
  // 19 characters of date and time, 7 for the point and the microseconds, 6 for the offset: 32.
  EXPECT_EQ(f.timestamp.size(), 32u);
  char hostname[256] = {};
  // One byte less than the array is offered, so the zeroed last byte terminates even a name that
  // was cut.
  gethostname(hostname, 255);
  EXPECT_EQ(f.host.rfind(hostname, 0), 0u) << f.host;
  EXPECT_EQ(f.host.substr(f.host.size() - 6), "(7890)") << f.host;
  // Between the name and the host id: the name's IPv4 address, when it has one.
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_INET;
  const bool resolves = getaddrinfo(hostname, nullptr, &hints, &found) == 0;
  if (found) freeaddrinfo(found);
  const std::string address = resolves ? R"(\(\d+\.\d+\.\d+\.\d+\))" : "";
  EXPECT_TRUE(std::regex_match(f.host, std::regex(std::string(hostname) + address + R"(\(7890\))"))) << f.host;
  EXPECT_EQ(f.app, "app");
  // The process field holds the id of the calling thread, which equals the process id on the main
  // thread alone.
  EXPECT_EQ(f.procid, std::to_string(syscall(SYS_gettid)));
  EXPECT_EQ(f.msgid, "MID7");
  EXPECT_EQ(f.rest, "[ex@1 k=\"v\"] hello 42 world");

  // The time is the local time of the call.
  stLogMsg m;
  stLogErr e;
  // The message parser starts at the priority, so the length prefix in front of '<' is stepped
  // over.
  unsigned pos = unsigned(b.record.find('<'));
  ASSERT_EQ(readSysLogMsg(b.record.data(), unsigned(b.record.size()), &pos, &m, &e, SLH_PRI_BEGIN), 1);
  // A wall clock stepped by time synchronisation between the reads can move either bound by a second or so.
  EXPECT_GE(m.tSec, before - 2);
  EXPECT_LE(m.tSec, after + 2);
}

TEST(SyslogBuilder, TimestampCarriesTheMicroseconds) {
  // Records a few milliseconds apart differ in their fraction of a second.
  std::string fractions;
  for (int i = 0; i < 3; ++i) {
    logtest::Built b = Build("a", 16, 6, -1, nullptr, nullptr, "t");
    ASSERT_GT(b.result, 0);
    // The fraction occupies positions 20 to 25 of the timestamp. With the added space each entry
    // is 7 characters long, which gives the offsets 0, 7 and 14 compared below.
    fractions += Split(b.record).timestamp.substr(20, 6) + " ";
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_NE(fractions.substr(0, 7), fractions.substr(7, 7)) << fractions;
  EXPECT_NE(fractions.substr(7, 7), fractions.substr(14, 7)) << fractions;
}

TEST(SyslogBuilder, ServerDefaultsAndTheParsersReading) {
  // The name contains a space, which the builder lets through although a space also separates the
  // fields.
  logtest::Built b = Build("VELMORIX (msprintf)", 16, 6, -1, nullptr, nullptr, "line %s", "one");
  ASSERT_GT(b.result, 0);
  // The application name's inner space shifts the parser's fields by one.
  stLogMsg m;
  stLogErr e;
  long long need = 0;
  ASSERT_EQ(readSysLog(b.record.data(), unsigned(b.record.size()), &m, &need, &e), 1);
  // The parser reports offsets and sizes into the record instead of copies, so each field is cut
  // out of the record here.
  auto field = [&](uint32_t at, uint32_t n) { return b.record.substr(at, n); };
  EXPECT_EQ(field(m.nLogTag, m.nLogTagSize), "VELMORIX");
  EXPECT_EQ(field(m.nLogPid, m.nLogPidSize), "(msprintf)");
  // Everything moves up by one: "VELMORIX (msprintf) <tid> - - line one" is read as tag, process
  // id and message id, so the thread id lands in the message id.
  EXPECT_EQ(field(m.nLogMsgId, m.nLogMsgIdSize), std::to_string(syscall(SYS_gettid)));
  // The dash written for the message id is now read as empty structured data, and the dash written
  // for the structured data becomes the start of the message text.
  EXPECT_EQ(m.nLogStrDataSize, 0u);
  EXPECT_EQ(field(m.nLogMsg, m.nLogMsgSize), "- line one");
}

TEST(SyslogBuilder, PriorityAndVersion) {
  // The table touches both ends of each range: facility 0 to 23, severity 0 to 7, version 1 to
  // 999. The priorities follow facility * 8 + severity, such as 23 * 8 + 7 = 191 and 12 * 8 + 3 =
  // 99, so widths of one to three digits all occur. Version -1 selects the default, while -2 is
  // refused.
  struct Case {
    unsigned char facility, severity;
    int version;
    const char* pri;
    const char* ver;  // null: refused
  } cases[] = {
      {16, 6, -1, "134", "611"}, {0, 0, 1, "0", "1"},     {23, 7, 999, "191", "999"}, {1, 2, 42, "10", "42"},
      {1, 1, 9, "9", "9"},       {12, 3, 100, "99", "100"},
      {0, 0, 0, nullptr, nullptr}, {0, 0, 1000, nullptr, nullptr}, {0, 0, -2, nullptr, nullptr},
      {24, 0, 1, nullptr, nullptr}, {0, 8, 1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    logtest::Built b = Build("a", c.facility, c.severity, c.version, nullptr, nullptr, "x");
    if (!c.ver) {
      EXPECT_EQ(b.result, -1) << int(c.facility) << "/" << int(c.severity) << "/" << c.version;
      // A refused build has no record to take apart, so the field checks are skipped.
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
  // One string at each limit and one just past it: 48 characters for the application name, 32 for
  // the message id.
  std::string app48(48, 'a'), app49(49, 'a'), id32(32, 'm'), id33(33, 'm');
  // Longer than allowed, though the parser reads them whole.
  std::string spacedApp = std::string(40, 'a') + " (msprintf)", spacedId = std::string(31, 'm') + " -";
  // A null message id or structured data stands for "not given". A space is accepted in the
  // application name but not in the message id, and structured data must be complete bracketed
  // elements, a dash or empty.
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
      {spacedApp.c_str(), nullptr, nullptr, false},
      {nullptr, spacedId.c_str(), nullptr, false},
      {nullptr, "M", nullptr, true},
      {nullptr, nullptr, "", true},  // no structured data: "-"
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
    if (b.result > 0 && c.msgid) {
      EXPECT_EQ(Split(b.record).msgid, c.msgid);
    }
    if (b.result > 0 && c.sd) {
      // Empty structured data is written as a dash, so the remainder of the record reads "- text".
      EXPECT_EQ(Split(b.record).rest, (*c.sd ? std::string(c.sd) : "-") + " text");
    }
  }
}

TEST(SyslogBuilder, EmptyTextEndsWithTheStructuredData) {
  // Passing an empty argument to "%s" gives an empty text while the format itself is not empty.
  logtest::Built nil = Build("a", 16, 6, -1, nullptr, nullptr, "%s", "");
  ASSERT_GT(nil.result, 0);
  // No separating space may follow the structured data when there is no text; the record ends with
  // the dash itself.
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
  // The bytes after the length prefix when there is no text. They stay the same for the records
  // below, which differ from this one in their text alone.
  size_t fixed = base.record.size() - base.record.find(' ') - 1;
  // The totals sit on both sides of a change in digits, from two to three and from four to five,
  // where the start of the record has to move to fit the longer number.
  for (size_t total : {size_t(99), size_t(100), size_t(9999), size_t(10000)}) {
    // The extra 1 is the space before the text. With fixed at 80, for example, a total of 99 needs
    // 99 - 80 - 1 = 18 characters.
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
  // Brings the message to exactly 100000000 bytes, the smallest length with nine digits.
  std::string text(100000000 - fixed - 1, 'n');
  logtest::Built b = BuildBytes("a", text.data(), text.size());
  ASSERT_GT(b.result, 0);
  EXPECT_EQ(b.record.substr(0, 19), "100000000 <134>611 ");
  // The prefix adds ten bytes that the length does not count: nine digits and the space.
  EXPECT_EQ(b.record.size(), 100000000u + 10u);
}

TEST(SyslogBuilder, LongTextGrowsTheBuffer) {
  std::string big(100000, 'x');
  // Distinct first and last characters make a lost or shifted byte at either end visible.
  big[0] = 'B';
  big.back() = 'E';
  logtest::Built b = Build("a", 16, 6, -1, nullptr, nullptr, "[%s]", big.c_str());
  ASSERT_GT(b.result, 0);
  // The two brackets come from the format, so the tail compared is two bytes longer than the
  // argument.
  EXPECT_EQ(b.record.substr(b.record.size() - big.size() - 2), "[" + big + "]");
  ExpectWholeFrame(b.record);
  // The grown buffer serves the next records too.
  logtest::Built small = Build("a", 16, 6, -1, nullptr, nullptr, "after");
  ASSERT_GT(small.result, 0);
  EXPECT_EQ(small.record.substr(small.record.size() - 6), " after");
  std::string sd = "[big v=\"" + std::string(40000, 's') + "\"]";
  logtest::Built withSd = Build("a", 16, 6, -1, nullptr, sd.c_str(), "%s", big.c_str());
  ASSERT_GT(withSd.result, 0);
  // Finding the data followed by a space and 'B' shows that the long text starts directly behind
  // the long structured data.
  EXPECT_NE(withSd.record.find(sd + " B"), std::string::npos);
  ExpectWholeFrame(withSd.record);
}

// The buffer is shared by the process and only grows, so the paths that grow
// it run in a fresh process (the test binary run again for this test alone).
// Each check returns what failed, or null.
const char* GrowthFromAFreshBuffer() {
  // The sizes below are derived from what the first record allocates, which holds just when
  // nothing was built in this process before.
  if (logtest::Buffer().size != 0) return "the buffer was not fresh";
  if (Build("a", 16, 6, -1, nullptr, nullptr, "first").result <= 0) return "first record";
  const size_t variable = logtest::Buffer().size - 512;  // room for data, space and text
  // Does the work of ExpectWholeFrame but returns a bool, since a failure here travels as a string
  // and an exit code out of the child process.
  auto whole = [](const std::string& r) {
    stLogMsg m;
    stLogErr e;
    long long need = 0;
    return readSysLog(r.data(), unsigned(r.size()), &m, &need, &e) == 1 && need == (long long)r.size();
  };
  // Structured data that fills the variable part exactly, and one byte more:
  // both grow the buffer, keeping the header written before.
  for (size_t size : {variable, variable + 1}) {
    // The wrapping takes 10 characters, 8 for the opening up to the quote and 2 for the closing,
    // so the whole string is exactly size bytes long.
    std::string sd = "[big v=\"" + std::string(size - 10, 's') + "\"]";
    logtest::Built b = Build("app", 16, 6, -1, "MID", sd.c_str(), "after %s", "sd");
    if (b.result <= 0) return "structured data as large as the buffer was refused";
    // The application name and message id are written before the structured data, so checking them
    // here catches a growth that loses bytes already in place.
    logtest::Fields f = Split(b.record);
    if (f.app != "app" || f.msgid != "MID" || f.rest != sd + " after sd" || !whole(b.record))
      return "structured data that grew the buffer";
  }
  // A formatted text larger than the buffer: formatted again once it grew.
  std::string text(logtest::Buffer().size + 1000, 'f');
  text.back() = 'E';
  logtest::Built t = Build("app", 16, 6, -1, nullptr, nullptr, "<%s>", text.c_str());
  if (t.result <= 0 || Split(t.record).rest != "- <" + text + ">" || !whole(t.record)) return "formatted text";
  // A format with no argument list is the text itself, also when it grows the buffer.
  for (size_t size : {size_t(20), logtest::Buffer().size + 1000}) {
    // The "%s" must come out unchanged; were the text treated as a format, it would ask for an
    // argument that does not exist.
    std::string literal = "100%s " + std::string(size, 'l');
    unsigned start = 0;
    // The builder gets the addresses of the pointer and the size, so it can replace both when it
    // needs more room.
    int n = getSysLogMsg(&logtest::Buffer().buffer, &logtest::Buffer().size, &start, literal.c_str(), nullptr, nullptr, 0,
                         "app", 16, 6, -1, nullptr, nullptr, 0, logtest::kHostId);
    if (n <= 0) return "literal format refused";
    // The record begins at start, not necessarily at the front of the buffer, and is n bytes long.
    // The pointer is read again after the call because growing may have moved the buffer.
    std::string rec(logtest::Buffer().buffer + start, size_t(n));
    if (Split(rec).rest != "- " + literal || !whole(rec)) return "literal format";
  }
  // Raw bytes larger than the buffer.
  std::string raw(logtest::Buffer().size + 1000, 'r');
  logtest::Built r = BuildBytes("app", raw.data(), raw.size());
  if (r.result <= 0 || Split(r.record).rest != "- " + raw || !whole(r.record)) return "raw text";
  return nullptr;
}

TEST(SyslogBuilderGrowth, FreshBufferGrowsForEachPartOfTheRecord) {
  // In this style the child runs the test binary anew. A plain fork would inherit the buffer
  // already grown by other tests and fail the first check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must leave through exit, since a statement that returns counts as a failed death
  // test. Status 0 means every growth check passed; otherwise the name of the failed step goes to
  // stderr.
  EXPECT_EXIT(
      {
        const char* failed = GrowthFromAFreshBuffer();
        if (failed) fprintf(stderr, "FAILED: %s\n", failed);
        exit(failed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SyslogBuilder, RawBytesAndOversizedTexts) {
  // The array has no terminating zero and contains "%s", so the result is right only if the given
  // size is used and the bytes are not treated as a format.
  const char bytes[] = {'a', 'b', '%', 's', 'c'};
  logtest::Built b = BuildBytes("a", bytes, sizeof bytes);
  ASSERT_GT(b.result, 0);
  EXPECT_EQ(b.record.substr(b.record.size() - 6), " ab%sc");
  // A text that cannot fit the nine-digit length is refused before it is read.
  char one = 'x';
  // The size claims far more than the single byte behind the pointer, so the refusal has to come
  // from the number alone.
  EXPECT_EQ(BuildBytes("a", &one, 1000000000UL).result, -1);
  // This size still has nine digits, but header and text together would pass 999999999, so the
  // header has to be included in the check.
  EXPECT_EQ(BuildBytes("a", &one, 999999990UL).result, -1);
}

TEST(SyslogBuilder, OutcomesAreCounted) {
  const char one = 'x';
  struct Case {
    const char* what;
    // The build is wrapped in a function so that it runs after the counters have been read, not
    // while the table is being filled.
    std::function<int()> build;
    quvar_atomic::__Atomic_Value_t<unsigned long long>* counter;  // null: none
    bool ok;
  } cases[] = {
      {"record", [] { return Build("a", 16, 6, -1, nullptr, nullptr, "x").result; }, &lc_ok_count, true},
      {"oversized text", [&] { return BuildBytes("a", &one, 1000000000UL).result; }, &lc_missing_count_maxmsg, false},
      // A wide character the C locale cannot write: the text cannot be formatted.
      {"unformattable text", [] { return Build("a", 16, 6, -1, nullptr, nullptr, "%ls", L"\u20ac").result; },
       &lc_missing_count_msg, false},
      {"refused field", [] { return Build("a\x01", 16, 6, -1, nullptr, nullptr, "x").result; }, nullptr, false},
  };
  // Adds up all the counters so that a change in one the case did not name is noticed as well.
  auto all = [] {
    return (unsigned long long)lc_ok_count + lc_missing_count_time + lc_missing_count_header + lc_missing_count_strdata +
           lc_missing_count_maxstrdata + lc_missing_count_msg + lc_missing_count_maxmsg + lc_missing_count_maxmsgheader +
           lc_missing_count_tammsg;
  };
  for (const Case& c : cases) {
    // The counters keep running through the whole process, so each case compares against the
    // values just before it.
    const unsigned long long before = c.counter ? (unsigned long long)*c.counter : 0, total = all();
    const int result = c.build();
    EXPECT_EQ(result > 0, c.ok) << c.what;
    // An outcome with a counter raises the sum by exactly one, which rules out being counted
    // twice. A refused field leaves the sum untouched.
    EXPECT_EQ(all() - total, c.counter ? 1u : 0u) << c.what;
    if (c.counter) {
      EXPECT_EQ(*c.counter - before, 1u) << c.what;
    }
  }
}

TEST(SyslogBuilder, UtcOffsetOfTheLocalTime) {
  // POSIX zone strings count hours west of Greenwich as positive, the reverse of the timestamp:
  // "XYZ3" lies three hours behind and gives -03:00, "IST-5:30" lies ahead and gives +05:30.
  struct Case {
    const char* tz;
    const char* offset;
  } cases[] = {{"UTC", "+00:00"}, {"XYZ3", "-03:00"}, {"IST-5:30", "+05:30"}};
  for (const Case& c : cases) {
    // Declared inside the loop, so the previous zone is back before the next case sets its own.
    ScopedTz tz(c.tz);
    logtest::Built b = Build("a", 16, 6, -1, nullptr, nullptr, "t");
    ASSERT_GT(b.result, 0);
    // The offset starts at position 26, behind the 19 characters of date and time and the 7 of the
    // fraction.
    EXPECT_EQ(Split(b.record).timestamp.substr(26), c.offset) << c.tz;
  }
}

TEST(SyslogBuilder, HostIsFixedByTheFirstRecord) {
  // Makes sure a record exists before the id is changed, also when this test runs alone in its
  // process.
  ASSERT_GT(Build("a", 16, 6, -1, nullptr, nullptr, "first").result, 0);
  const char* saved = logtest::kHostId;
  logtest::kHostId = "other";
  logtest::Built b = Build("a", 16, 6, -1, nullptr, nullptr, "second");
  // The id is put back before the assertion, because a failing ASSERT_GT returns at once and would
  // leave the changed id to the tests that follow.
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
    // The string is built from the returned length, so the check does not depend on a terminating
    // zero.
    EXPECT_EQ(std::string(b, size_t(n)), c.text);
  }
  // The largest unsigned 64-bit value has 20 digits, so a capacity of exactly 20 must be enough.
  EXPECT_EQ(to_chars_jeaiii(b, 20, UINT64_MAX), 20);
  EXPECT_EQ(std::string(b, 20), "18446744073709551615");
  // The filler shows afterwards which bytes a call left untouched.
  std::memset(b, '#', sizeof b);
  EXPECT_EQ(to_chars_jeaiii(b, 2, uint32_t(12345)), 5);  // too little room: nothing written
  EXPECT_EQ(b[0], '#');
  // The return value is the length the number needs, 2 for "-5", even though the capacity of 1 let
  // just the sign through. A caller can detect a short buffer by comparing the two.
  EXPECT_EQ(to_chars_jeaiii(b, 1, int32_t(-5)), 2);  // room for the sign only
  EXPECT_EQ(b[0], '-');
  EXPECT_EQ(b[1], '#');
  unsigned long len = 0;
  // hitoa reports the length through its last argument. The smallest 32-bit value has no positive
  // counterpart in its type, which makes it the case where simple negation would overflow.
  hitoa(int32_t(-2147483647 - 1), b, len);
  EXPECT_EQ(std::string(b, len), "-2147483648");

  // These helpers pad with zeros to a fixed width but return the number of digits without the
  // padding, at least 1: 4321 in six places is written "004321" and returns 4, and 0 returns 1.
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
