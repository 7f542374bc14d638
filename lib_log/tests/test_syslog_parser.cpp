// The syslog parser on hand-made messages: fields, positions, counters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "lib_log/syslog.h"

namespace {

// The parser reports fields as offsets and sizes, so the bytes it read have to be kept beside its
// answer; the accessors below cut the fields out of them.
struct Parsed {
  int result = 0;
  unsigned pos = 0;
  stLogMsg msg;
  stLogErr err;
  std::string data;

  std::string field(uint32_t at, uint32_t size) const { return size ? data.substr(at, size) : std::string("-"); }
  std::string host() const { return field(msg.nHostName, msg.nHostNameSize); }
  std::string app() const { return field(msg.nLogTag, msg.nLogTagSize); }
  std::string procid() const { return field(msg.nLogPid, msg.nLogPidSize); }
  std::string msgid() const { return field(msg.nLogMsgId, msg.nLogMsgIdSize); }
  std::string sd() const { return field(msg.nLogStrData, msg.nLogStrDataSize); }
  std::string text() const { return data.substr(msg.nLogMsg, msg.nLogMsgSize); }
  // The only counter stepped, or -1 when none or several were.
  int counter() const {
    int found = -1;
    for (int i = 0; i < kLogErrCount; ++i) {
      if (err.nErr[i] == 0) continue;
      // A second counter, or one stepped twice, gives -2. No table below expects -2, so such a
      // parse fails the comparison even in rows that expect no counter.
      if (found >= 0 || err.nErr[i] != 1) return -2;
      found = i;
    }
    return found;
  }
};

// Parses the copy held in the result. The offsets stay valid when the struct is returned, where
// pointers into the string might not. start is where reading begins, while the size passed is that
// of the whole buffer; step lets a test enter the parser at a later field.
Parsed Parse(const std::string& data, SYSLOG_HEADER step = SLH_PRI_BEGIN, unsigned start = 0) {
  Parsed p;
  p.data = data;
  p.pos = start;
  p.result = readSysLogMsg(p.data.data(), unsigned(p.data.size()), &p.pos, &p.msg, &p.err, step);
  return p;
}

// The parser turns timestamps into seconds by the process's local time, so each test runs with TZ
// set to UTC and the previous setting is put back afterwards.
class SyslogParser : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied, because the string behind getenv may change with the next setenv. hadTz tells an
    // unset TZ from an empty one, which TearDown must restore differently.
    savedTz = tz ? tz : "";
    hadTz = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ again by itself, so each change of the variable is followed
    // by tzset.
    tzset();
  }
  void TearDown() override {
    if (hadTz)
      setenv("TZ", savedTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Builds the expected seconds with timegm, which ignores TZ; the expectation therefore holds in
  // tests that switch to another zone. tm counts years from 1900 and months from 0.
  static time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
  }
  std::string savedTz;
  bool hadTz = false;
};

// The priority packs two numbers: 134 = 16 * 8 + 6, hence facility 16 and severity 6. A nil
// timestamp leaves tSec at 0, and the version may have three digits.
TEST_F(SyslogParser, AllNilFieldsMessage) {
  Parsed p = Parse("<134>611 - - - - - -");
  ASSERT_EQ(p.result, 1);
  EXPECT_TRUE(p.msg.lSysLog5424);
  EXPECT_EQ(p.msg.cFacility, 16);
  EXPECT_EQ(p.msg.cSeverity, 6);
  EXPECT_EQ(p.msg.nVersion, 611);
  EXPECT_EQ(p.msg.tSec, 0);
  EXPECT_EQ(p.msg.nHostNameSize, 0);
  EXPECT_EQ(p.msg.nLogTagSize, 0);
  EXPECT_EQ(p.msg.nLogPidSize, 0);
  EXPECT_EQ(p.msg.nLogMsgIdSize, 0);
  EXPECT_EQ(p.msg.nLogStrDataSize, 0u);
  EXPECT_EQ(p.msg.nLogMsgSize, 0u);
  EXPECT_EQ(p.msg.nMsgSize, p.data.size());
  EXPECT_EQ(p.msg.nLogSize, p.data.size());
}

TEST_F(SyslogParser, FullRfc5424Message) {
  // The byte order mark stands in a literal of its own, since a hex escape runs on and would
  // swallow the "A" of "An". The second element holds an escaped quote and an escaped bracket,
  // neither of which may end the value or the element.
  std::string m =
      "<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 "
      "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\" eventID=\"1011\"][ex@1 q=\"a\\\"b\\]c\"] "
      "\xEF\xBB\xBF"
      "An application event";
  Parsed p = Parse(m);
  ASSERT_EQ(p.result, 1) << p.counter();
  EXPECT_EQ(p.msg.cFacility, 20);
  EXPECT_EQ(p.msg.cSeverity, 5);
  EXPECT_EQ(p.msg.nVersion, 1);
  EXPECT_EQ(p.msg.tSec, Utc(2003, 10, 11, 22, 14, 15));
  // ".003" is 3 milliseconds, so 3,000,000 nanoseconds.
  EXPECT_EQ(p.msg.tNSec, 3000000u);
  EXPECT_EQ(p.msg.nTimeZone, 0);
  EXPECT_EQ(p.host(), "mymachine.example.com");
  EXPECT_EQ(p.app(), "evntslog");
  EXPECT_EQ(p.procid(), "-");
  EXPECT_EQ(p.msgid(), "ID47");
  EXPECT_EQ(p.sd(), "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\" eventID=\"1011\"][ex@1 q=\"a\\\"b\\]c\"]");
  EXPECT_EQ(p.msg.nLogMsgBOMSize, 3);
  // The mark is recorded separately and the text starts after its three bytes, so text() does not
  // contain it.
  EXPECT_EQ(p.msg.nLogMsg, p.msg.nLogMsgBOM + 3);
  EXPECT_EQ(p.text(), "An application event");
}

// The offset is stored in minutes and does not shift tSec: 22:15:12 gives the same seconds with
// +00:00, -03:00 and +05:30, while the zone reads 0, -180 and 330. Fractions are scaled to
// nanoseconds by their digit count, so ".5" is 500,000,000.
TEST_F(SyslogParser, TimestampFractionsOffsetsAndLateYears) {
  struct Case {
    const char* stamp;
    time_t sec;
    uint32_t nsec;
    int32_t zone;
  } cases[] = {
      {"2026-12-16T22:15:12.5+00:00", Utc(2026, 12, 16, 22, 15, 12), 500000000u, 0},
      {"2026-12-16T22:15:12.123456-03:00", Utc(2026, 12, 16, 22, 15, 12), 123456000u, -180},
      {"2026-12-16T22:15:12+05:30", Utc(2026, 12, 16, 22, 15, 12), 0u, 330},
      // Years after 2037 are dates like any other.
      {"2038-01-19T03:14:08Z", Utc(2038, 1, 19, 3, 14, 8), 0u, 0},
      {"2100-02-28T23:59:59.999999Z", Utc(2100, 2, 28, 23, 59, 59), 999999000u, 0},
      // The second before 1970 is mktime's -1 without an error.
      {"1969-12-31T23:59:59Z", time_t(-1), 0u, 0},
  };
  for (const Case& c : cases) {
    // For the 1969 row -1 is a correct time, so a parser that took this stale errno for a failed
    // conversion would refuse it.
    errno = EINVAL;  // left over from an earlier call
    Parsed p = Parse(std::string("<14>1 ") + c.stamp + " h a p m -");
    ASSERT_EQ(p.result, 1) << c.stamp << " counter " << p.counter();
    EXPECT_EQ(p.msg.tSec, c.sec) << c.stamp;
    EXPECT_EQ(p.msg.tNSec, c.nsec) << c.stamp;
    EXPECT_EQ(p.msg.nTimeZone, c.zone) << c.stamp;
  }
}

// In this older form the tag belongs to the message: text() still begins with "app[123]". The year
// is left unchecked because the stamp carries none; a one-digit day is padded with a space.
TEST_F(SyslogParser, Rfc3164Message) {
  Parsed p = Parse("<13>Feb  5 17:32:18 host app[123]: a word");
  ASSERT_EQ(p.result, 1) << p.counter();
  EXPECT_FALSE(p.msg.lSysLog5424);
  EXPECT_EQ(p.msg.cFacility, 1);
  EXPECT_EQ(p.msg.cSeverity, 5);
  tm t{};
  time_t sec = p.msg.tSec;
  gmtime_r(&sec, &t);
  EXPECT_EQ(t.tm_mon + 1, 2);
  EXPECT_EQ(t.tm_mday, 5);
  EXPECT_EQ(t.tm_hour, 17);
  EXPECT_EQ(t.tm_min, 32);
  EXPECT_EQ(t.tm_sec, 18);
  EXPECT_EQ(p.host(), "host");
  EXPECT_EQ(p.app(), "app");
  EXPECT_EQ(p.procid(), "123");
  EXPECT_EQ(p.text(), "app[123]: a word");
  // Two starts for the content: nLogContentInt begins after the closing bracket of the process id,
  // nLogContent right after the application name.
  EXPECT_EQ(p.data.substr(p.msg.nLogContentInt, p.msg.nLogContentIntSize), ": a word");
  EXPECT_EQ(p.data.substr(p.msg.nLogContent, p.msg.nLogContentSize), "[123]: a word");
}

// 191 = 23 * 8 + 7 is the largest priority accepted. 192 would mean facility 24 and is refused
// with counter 6.
TEST_F(SyslogParser, PriorityLimits) {
  Parsed top = Parse("<191>1 - - - - - -");
  ASSERT_EQ(top.result, 1);
  EXPECT_EQ(top.msg.cFacility, 23);
  EXPECT_EQ(top.msg.cSeverity, 7);
  Parsed over = Parse("<192>1 - - - - - -");
  EXPECT_EQ(over.result, -1);
  EXPECT_EQ(over.counter(), 6);
}

// Result -1 is a refusal and steps exactly one counter, named per row; 0 means the data ended too
// early and, like 1, steps none. A space can decide it: "<134>1 - host" may still continue, but
// with a space after it the message is refused with counter 53.
TEST_F(SyslogParser, MalformedAndIncompleteInput) {
  // The two long rows sit on either side of a total length of 1024 bytes: the header up to "h "
  // takes 22, so 1002 more bytes just fit and 1003 are refused. Seven fraction digits are one too
  // many, and an offset needs its colon.
  struct Case {
    std::string data;
    int result;
    int counter;  // -1: none
  } cases[] = {
      {"134>1 - - - - - -", -1, 5},
      {"<134>0 - - - - - -", -1, 21},
      {"<134>1- - - - - -", -1, 22},
      {"<134>1 -x", -1, 23},
      {"<134>1 2026-12-16X10:00:00Z h a p m -", -1, 28},
      {"<134>1 2026-12-16T10:00:00.1234567Z h a p m -", -1, 31},
      {"<134>1 2026-12-16T10:00:00+0100 h a p m -", -1, 33},
      {"<134>1 - h a p m x", -1, 42},
      {"<134>1 - h a p m [=x]", -1, 43},
      {"<134>1 - h a p m [id name]", -1, 45},
      {"<134>1 - h a p m [id n=v]", -1, 46},
      {"<134>1 - h a p m [id n=\"v\\q\"]", -1, 46},
      {"<134>1 - h a p m [id n=\"v\"x", -1, 48},
      {"<134>1 - h a p m -xy", -1, 49},
      {"<134>1 - h a p m -\n", 1, -1},  // one trailing byte is no message
      {"<134>1 - h  p m -", -1, 36},     // an empty application name
      {"<13>Feb 15 17:32:18 h " + std::string(1002, 'x'), 1, -1},
      {"<13>Feb 15 17:32:18 h " + std::string(1003, 'x'), -1, 20},
      {"<13>Fex  5 17:32:18 host x", -1, 7},
      {"<13>Feb  5 17:32:18 host \x01", -1, 19},
      {"<134>1 - host", 0, -1},
      {"<134>1 - host ", -1, 53},
      {"<134>1 - h a p m [id n=\"v", 0, -1},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.data);
    EXPECT_EQ(p.result, c.result) << c.data;
    EXPECT_EQ(p.counter(), c.counter) << c.data;
  }
  // The skipped trailing byte is consumed with the message.
  Parsed trailing = Parse("<134>1 - h a p m -\n");
  EXPECT_EQ(trailing.pos, trailing.data.size());
  EXPECT_EQ(trailing.msg.nLogSize, trailing.data.size());
  // Incomplete input: the position stops after the last whole token.
  Parsed month = Parse("<13>Feb");
  EXPECT_EQ(month.result, 0);
  // "<13>" and "Feb" make 7 bytes; the space due after the month is what is lacking.
  EXPECT_EQ(month.pos, 7u);
}

// The stamp has no year, so the parser takes the current one, except next to the turn of the year:
// a December stamp read in January belongs to last year, a January stamp read in December to the
// next.
TEST_F(SyslogParser, Rfc3164YearIsTheCurrentOneAcrossTheNewYear) {
  time_t now = time(nullptr);
  tm cur{};
  localtime_r(&now, &cur);
  for (int m = 1; m <= 12; ++m) {
    Parsed p = Parse(std::string("<13>") + SYSLOG_Month[m - 1] + " 15 10:20:30 host x");
    ASSERT_EQ(p.result, 1) << m;
    int year = cur.tm_year + 1900;
    if (m == 12 && cur.tm_mon == 0) --year;  // read in January
    if (m == 1 && cur.tm_mon == 11) ++year;  // read in December
    EXPECT_EQ(p.msg.tSec, Utc(year, m, 15, 10, 20, 30)) << m;
  }
}

// In this TZ string the offset counts westwards, so CET-1 is one hour ahead of UTC, with summer
// time between the last Sundays of March and October. Noon is therefore 10:00 UTC in July and
// 11:00 in January. TearDown undoes the change.
TEST_F(SyslogParser, TimestampIsLocalTimeWithItsDaylightSaving) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(Parse("<14>1 2026-07-01T12:00:00+02:00 h a p m -").msg.tSec, Utc(2026, 7, 1, 10, 0, 0));
  EXPECT_EQ(Parse("<14>1 2026-01-15T12:00:00+01:00 h a p m -").msg.tSec, Utc(2026, 1, 15, 11, 0, 0));
}

// The readers share one contract: 1 for a match, 0 when the data ends too early, -1 for a
// mismatch, with the position unchanged on 0 and -1. The two single-digit checks only look, and
// leave the position at 0 even on 1.
TEST(SyslogTokens, ReadersMoveOnlyOnSuccess) {
  using Reader = std::function<int(const char*, unsigned, unsigned*)>;
  const Reader digit = [](const char* d, unsigned n, unsigned* p) { return func_is_DIGIT(d, n, p); };
  const Reader nonzero = [](const char* d, unsigned n, unsigned* p) { return func_is_NONZERO_DIGIT(d, n, p); };
  // Minimum and maximum are both 4: "202" may still become a year and gives 0, "202x" cannot and
  // gives -1.
  const Reader year = [](const char* d, unsigned n, unsigned* p) {
    long long v = 0;
    unsigned got = 0;
    return func_DIGIT(d, n, p, 4, 4, &v, &got);
  };
  // Counts bytes and accepts whatever they hold, including a zero byte; that row gives its length
  // explicitly, as the literal would otherwise end at the zero.
  const Reader three = [](const char* d, unsigned n, unsigned* p) { return func_UTF_8_STRING(d, n, p, 3); };
  const Reader nil = [](const char* d, unsigned n, unsigned* p) { return func_NILVALUE(d, n, p); };
  const Reader month = [](const char* d, unsigned n, unsigned* p) {
    long long v = 0;
    int r = func_CheckMonthStr(d, n, p, &v);
    // A wrong month number becomes -9, a result no row expects, so the value is checked through
    // the same table as the rest.
    return r == 1 && v != 12 ? -9 : r;  // only "Dec" is used below
  };
  // Two to four characters. "abcdef" stops at the maximum with position 4, whereas "a" at the end
  // of the data gives 0 because more could follow.
  const Reader word = [](const char* d, unsigned n, unsigned* p) {
    unsigned got = 0;
    return func_ALFANUMERIC(d, n, p, 2, 4, &got);
  };
  const Reader text = [](const char* d, unsigned n, unsigned* p) {
    unsigned got = 0;
    return func_PRINTUSASCII_SPACE(d, n, p, 1, 10, &got);
  };
  struct Case {
    const char* name;
    const Reader* read;
    std::string data;
    int result;
    unsigned pos;  // after the call, from 0
  } cases[] = {
      {"digit", &digit, "7", 1, 0},        {"digit", &digit, "x", -1, 0},      {"digit", &digit, "", 0, 0},
      {"nonzero", &nonzero, "0", -1, 0},   {"nonzero", &nonzero, "9", 1, 0},   {"year", &year, "2026-", 1, 4},
      {"year", &year, "202", 0, 0},        {"year", &year, "202x", -1, 0},     {"three", &three, std::string("\x01\xff\x00", 3), 1, 3},
      {"three", &three, "ab", 0, 0},       {"nil", &nil, "-", 1, 1},           {"nil", &nil, "x", -1, 0},
      {"month", &month, "Dec", 1, 3},      {"month", &month, "De", 0, 0},      {"month", &month, "dec", -1, 0},
      {"word", &word, "ab1-", 1, 3},       {"word", &word, "abcdef", 1, 4},    {"word", &word, "a", 0, 0},
      {"word", &word, "a-", -1, 0},        {"text", &text, "a b\x7f", 1, 3}, {"text", &text, "\x01", -1, 0},
  };
  for (const Case& c : cases) {
    unsigned pos = 0;
    EXPECT_EQ((*c.read)(c.data.data(), unsigned(c.data.size()), &pos), c.result) << c.name << " [" << c.data << "]";
    EXPECT_EQ(pos, c.pos) << c.name << " [" << c.data << "]";
  }
}

// Starting at a later step runs the field checks alone. "abc" is consumed but gives 0, since no
// delimiter has shown that the name is over; "]" is an ordinary character there.
TEST_F(SyslogParser, FieldChecksFromAStep) {
  Parsed word = Parse("abc", SLH_APP_NAME);
  EXPECT_EQ(word.result, 0);
  EXPECT_EQ(word.pos, 3u);
  Parsed bracket = Parse("ab]c", SLH_APP_NAME);
  EXPECT_EQ(bracket.result, 0);
  EXPECT_EQ(bracket.pos, 4u);
  Parsed sd = Parse("[id a=\"1\" b=\"\\\"\"][x]", SLH_STRUCTURED_DATA);
  EXPECT_EQ(sd.result, 1);
  EXPECT_EQ(sd.pos, sd.data.size());
  EXPECT_EQ(sd.msg.tSec, 0);  // no timestamp was read: no date
  Parsed bad = Parse("x", SLH_HOSTNAME);
  EXPECT_EQ(bad.result, 0);
  // A step that is not accepted as an entry point gives -1 without stepping a counter.
  Parsed invalid = Parse("abc", SYSLOG_HEADER(SLH_SD_ID));
  EXPECT_EQ(invalid.result, -1);
  EXPECT_EQ(invalid.counter(), -1);
}

// 70,000 does not fit in 16 bits and would wrap to 4,464, so a narrowed offset would cut the
// fields out of the padding. Offsets count from the start of the buffer, but nLogSize only from
// the start of the message.
TEST_F(SyslogParser, PositionsKeepAllTheirBits) {
  // The message sits 70,000 bytes into the caller's buffer.
  std::string pad(70000, '#');
  Parsed p = Parse(pad + "<14>1 - host app 42 mid [a b=\"c\"] text", SLH_PRI_BEGIN, unsigned(pad.size()));
  ASSERT_EQ(p.result, 1) << p.counter();
  EXPECT_EQ(p.msg.nLog, pad.size());
  EXPECT_EQ(p.host(), "host");
  EXPECT_EQ(p.app(), "app");
  EXPECT_EQ(p.procid(), "42");
  EXPECT_EQ(p.msgid(), "mid");
  EXPECT_EQ(p.sd(), "[a b=\"c\"]");
  EXPECT_EQ(p.text(), "text");
  EXPECT_EQ(p.msg.nLogSize, p.data.size() - pad.size());
}

// A frame is the decimal length, a space and then that many bytes. The message here has 24, so the
// frame, and with it need, is 27.
TEST_F(SyslogParser, OctetCountedFrames) {
  std::string msg = "<134>1 - - - - - - hello";
  std::string frame = std::to_string(msg.size()) + " " + msg;
  stLogMsg m;
  stLogErr e;
  // Preset to -1, so a call that leaves it unset cannot pass.
  long long need = -1;
  EXPECT_EQ(readSysLog(frame.data(), unsigned(frame.size()), &m, &need, &e), 1);
  EXPECT_EQ(need, (long long)frame.size());
  EXPECT_EQ(frame.substr(m.nLogMsg, m.nLogMsgSize), "hello");

  // One byte short: more data needed, and how much.
  need = -1;
  EXPECT_EQ(readSysLog(frame.data(), unsigned(frame.size() - 1), &m, &need, &e), 0);
  EXPECT_EQ(need, (long long)frame.size());

  // 10485761 is one more than 10 * 1024 * 1024 and counts as too long. Twenty nines exceed 64 bits
  // and fail as a number (counter 2); nineteen fit an unsigned 64-bit value and fail on size
  // (counter 3). A complete frame around a refused message steps counter 4 alone.
  struct Case {
    std::string data;
    int result;
    int counter;
  } cases[] = {
      {"0 <134>1 - - - - - -", -1, 1},
      {"", 0, -1},
      {"12", 0, -1},
      {"12x", -1, 2},
      {"10485761 <1>", -1, 3},
      {"99999999999999999999 <1>", -1, 2},
      {"9999999999999999999 <1>", -1, 3},
      {"25 <13>Feb  5 17:32:18 h a\x01z", -1, 4},
      {"19 <134>1 - h a p m -\n", 1, -1},  // a line end inside the frame
  };
  for (const Case& c : cases) {
    // Fresh for each row, since counter() needs every count to start at zero.
    Parsed p;
    p.result = readSysLog(c.data.data(), unsigned(c.data.size()), &p.msg, &need, &p.err);
    EXPECT_EQ(p.result, c.result) << c.data;
    EXPECT_EQ(p.counter(), c.counter) << c.data;
  }
}

// Codes index these tables directly, so one entry too few or too many would shift every later
// name; high indexes are compared to notice that.
TEST(SyslogNames, TablesAreComplete) {
  EXPECT_STREQ(eLogSeverityStr[6], "Info");
  EXPECT_STREQ(eLogFacilityStr[16], "LOCALUSE0");
  EXPECT_STREQ(eLogFacilityStr[23], "LOCALUSE7");
  EXPECT_STREQ(eLogErrorStr[53], "Message incomplete (end state)");
  EXPECT_STREQ(eLogErrorStr[64], "### UNKNOWN");
}

}  // namespace
