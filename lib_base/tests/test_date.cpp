/*
 * Checks date encoding, decoding and text conversion against GNU date, which runs as a child
 * process over a temporary file of inputs, and against tables of edge cases. Date values are day
 * numbers with the time of day as their fraction, and file times are seconds since 1970-01-01 UTC;
 * day 25569 ties the two together. Day 0 also serves as the empty date, so several checks treat it
 * apart. Tests that depend on a zone set TZ through a guard that restores it. Tests that read the
 * clock allow for a second, an hour or a day that turns between two readings.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib_base/msdate.h"

namespace {

// Runs GNU date over every line of `inputs` (date -f) and returns its output lines.
std::vector<std::string> GnuDate(const std::vector<std::string>& inputs, const std::string& args,
                                 const char* tz = "UTC") {
  // mkstemp creates the file and writes its unique name over the X characters in this array. The
  // descriptor is closed at once because the stream below opens the file again by name.
  char path[] = "/tmp/velmorix_date_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  {
    // The inner block ends the stream's life, so its data is flushed to the file before date reads
    // it.
    std::ofstream f(path);
    for (const auto& s : inputs) f << s << "\n";
  }
  // A null tz leaves the zone of the environment in force for the child. args goes through the
  // shell as it stands, so a format that contains spaces has to bring its own single quotes.
  std::string cmd = (tz ? std::string("TZ=") + tz + " " : std::string()) + "date -f " + path + " " + args;
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  char line[256];
  // EXPECT_NE does not stop the function, so p is tested again here and before pclose. After a
  // failure the result is short or empty, which callers notice by its size or through at().
  while (p && fgets(line, sizeof(line), p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  if (p) pclose(p);
  unlink(path);
  return out;
}

struct Ymd {
  unsigned y, m, d;
};

// Fixed widths let dates be compared as texts, and missing parts show up as zeros: a year and
// month without a day read "2024-02-00".
std::string Text(const Ymd& v) {
  char b[32];
  std::snprintf(b, sizeof(b), "%04u-%02u-%02u", v.y, v.m, v.d);
  return b;
}

// The C library treats a zone name it can't find as UTC without reporting it, so callers check for
// the data first and skip the zone.
bool HaveZone(const char* zone) {
  return access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) == 0;
}

// Sets TZ for the length of a scope and then restores it, telling a variable that was unset from
// one that was empty. The environment belongs to the whole process, so no other thread should read
// local time meanwhile.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // The value is copied because the pointer from getenv may no longer hold after setenv.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    // tzset makes the C library take up the restored value.
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

}  // namespace

// Day numbers of calendar dates, checked against GNU date (day 0 = 1899-12-30,
// 1970-01-01 = 25569), and decoded back to the same dates.
TEST(Dates, EncodeAndDecodeAgreeWithGnuDate) {
  // Years below 100 are two-digit years and are checked separately.
  std::vector<Ymd> dates = {{100, 1, 1},   {100, 12, 31}, {101, 3, 1},   {1600, 2, 29},
                            {1899, 12, 30}, {1899, 12, 31}, {1900, 1, 1},  {1900, 2, 28},
                            {1900, 3, 1},   {1970, 1, 1},   {2000, 2, 29}, {2000, 12, 31},
                            {2024, 2, 29},  {2024, 12, 31}, {2100, 3, 1},  {9999, 12, 31}};
  // The seed is fixed, so a failure can be repeated with the same dates.
  std::mt19937 rng(20240224);
  // Days stop at 28 so that every drawn date exists in every month, and years start at 100 to stay
  // clear of the two-digit rule.
  std::uniform_int_distribution<unsigned> year(100, 9999), month(1, 12), day(1, 28);
  for (int i = 0; i < 400; ++i) dates.push_back({year(rng), month(rng), day(rng)});

  std::vector<std::string> texts;
  for (const auto& d : dates) texts.push_back(Text(d) + " 00:00:00");
  const auto secs = GnuDate(texts, "+%s");
  ASSERT_EQ(secs.size(), dates.size());
  for (size_t i = 0; i < dates.size(); ++i) {
    // The texts name midnight UTC, so the division leaves no remainder, even before 1970. For
    // example, 1970-01-02 is 86400 / 86400 + 25569 = 25570.
    const long long expected = std::stoll(secs[i]) / 86400 + 25569;
    const msdatetime v = EncodeDate(dates[i].y, dates[i].m, dates[i].d, 0);
    EXPECT_EQ(static_cast<long long>(v), expected) << texts[i];
    msuint y, m, d;
    DecodeDate(v, y, m, d);
    // 1899-12-30 is day 0, which decodes to zeros as the empty date and can't be compared with its
    // text.
    if (v != 0) {
      EXPECT_EQ(Text({y, m, d}), Text(dates[i])) << v;
    }
  }
  EXPECT_EQ(EncodeDate(2024, 2, 29, 0), 45351);
  EXPECT_EQ(EncodeDate(1970, 1, 1, 0), 25569);
}

// Random day numbers decoded, checked against GNU date.
TEST(Dates, DecodeOfRandomDayNumbersAgreesWithGnuDate) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<long long> dayNo(-693593, 2958465);  // 0001-01-01 .. 9999-12-31
  std::vector<long long> days;
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    days.push_back(dayNo(rng));
    // GNU date reads "@n" as n seconds since 1970, so day 25570 becomes "@86400" and earlier days
    // become negative.
    inputs.push_back("@" + std::to_string((days.back() - 25569) * 86400));
  }
  const auto out = GnuDate(inputs, "+%Y-%m-%d");
  ASSERT_EQ(out.size(), days.size());
  // Month and day are cut from the end of each line because the width of the year varies. In
  // "987-03-05" the last two characters are the day, the two before the last hyphen are the month,
  // and the rest is the year.
  for (size_t i = 0; i < days.size(); ++i) {
    if (days[i] == 0) continue;  // the empty date
    msuint y, m, d;
    // The quarter day must not change the date. For days before 0 this needs rounding down and not
    // towards zero: day -10 becomes -9.75, which still belongs to day -10.
    DecodeDate(static_cast<msdatetime>(days[i]) + 0.25, y, m, d);
    // GNU date prints years below 1000 without padding.
    EXPECT_EQ(Text({y, m, d}), Text({static_cast<unsigned>(std::stoul(out[i].substr(0, out[i].size() - 6))),
                                     static_cast<unsigned>(std::stoul(out[i].substr(out[i].size() - 5, 2))),
                                     static_cast<unsigned>(std::stoul(out[i].substr(out[i].size() - 2)))}))
        << days[i];
  }
}

TEST(Dates, EncodeEdgeCases) {
  struct Case {
    unsigned y, m, d, epoch;
    bool valid;
    double value;  // expected day number; < 0 means "just check the year"
    unsigned year;
  } cases[] = {
      {0, 0, 0, 0, true, 0, 0},           // the empty date
      {2024, 0, 5, 0, false, 0, 0},       // month 0
      {2024, 5, 0, 0, false, 0, 0},       // day 0
      {0, 5, 0, 0, false, 0, 0},          // year 0 is no empty date with a month
      {0, 0, 5, 0, false, 0, 0},
      {2023, 2, 29, 0, false, 0, 0},      // not a leap year
      {1900, 2, 29, 0, false, 0, 0},      // century, not a leap year
      {2024, 13, 1, 0, false, 0, 0},
      {2024, 4, 31, 0, false, 0, 0},
      {10000, 1, 1, 0, false, 0, 0},
      {1900, 1, 1, 0, true, 2, 0},
      {39, 1, 1, 0, true, -1, 2039},      // two-digit years, default window 1940
      {40, 1, 1, 0, true, -1, 1940},
      {49, 1, 1, 1950, true, -1, 2049},
      {50, 1, 1, 1950, true, -1, 1950},
      {99, 1, 1, 1800, true, -1, 1999},   // epoch below 1900 counts as 1900
  };
  for (const auto& c : cases) {
    // The odd start value shows whether v is written. Refused dates have 0 in the table, so a
    // refusal must set v to 0, the same value EncodeDate returns.
    msdatetime v = 123;
    EXPECT_EQ(DoEncodeDate(c.y, c.m, c.d, v, c.epoch), c.valid) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d, c.epoch), v);
    if (c.value >= 0) {
      EXPECT_EQ(v, c.value);
    } else {
      // The year is enough to check the two-digit rule, which picks the year within the hundred
      // years that begin at the epoch: with 1950, 49 becomes 2049 and 50 stays 1950.
      msuint y, m, d;
      DecodeDate(v, y, m, d);
      EXPECT_EQ(y, c.year);
    }
  }
  // The nines make sure that the zeros are really written and not left over.
  msuint y = 9, m = 9, d = 9;
  DecodeDate(0, y, m, d);
  EXPECT_EQ(y + m + d, 0u);
  // The first day of the calendar is a day; the one before it is none.
  DecodeDate(-693593, y, m, d);
  EXPECT_EQ(Text({y, m, d}), "0001-01-01");
  DecodeDate(-693594, y, m, d);
  EXPECT_EQ(y + m + d, 0u);
}

TEST(Dates, TimesAndTimeStamps) {
  const mstimestamp ts = DateTimeToTimeStamp(2.5);
  // The stamp counts days from another start: 2 + 693594 = 693596. The half day is 43200000 of the
  // 86400000 milliseconds.
  EXPECT_EQ(ts.Date, 693596);
  EXPECT_EQ(ts.Time, 43200000);
  const mstimestamp zero = DateTimeToTimeStamp(0);
  // The empty date stays 0 and does not get the offset of 693594 added.
  EXPECT_EQ(zero.Date, 0);
  EXPECT_EQ(zero.Time, 0);
  msuint parts[7] = {9, 9, 9, 9, 9, 9, 9};
  DecodeDateTime(0, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]);
  for (msuint p : parts) EXPECT_EQ(p, 0u);

  const msdatetime v = EncodeDateTime(2024, 2, 29, 13, 45, 30, 250, 0);
  msuint y, mo, d, h, mi, s, ms;
  DecodeDateTime(v, y, mo, d, h, mi, s, ms);
  EXPECT_EQ(Text({y, mo, d}), "2024-02-29");
  // The parts are packed into one number, two digits each and three for the milliseconds, so
  // 13:45:30.250 becomes 134530250.
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 134530250u);
  // An all-zero date is accepted together with a time, and the result is then just the fraction of
  // the day.
  DecodeTime(EncodeDateTime(0, 0, 0, 23, 59, 59, 999, 0), h, mi, s, ms);
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999u);
}

// A time that rounds up to a whole day moves to the next midnight, never hour 24.
TEST(Dates, DecodeNeverYieldsHour24) {
  const msdatetime base = EncodeDate(2024, 2, 29, 0);
  // The first two lie 0.4 and 0.5 ms before midnight and round up to a full day. The third is
  // finer than a double can hold next to a day number of this size, so the sum already is the next
  // midnight.
  const double fractions[] = {1 - 0.4 / 86400000.0, 1 - 0.5 / 86400000.0, 1 - 1e-12};
  for (double f : fractions) {
    msuint y, mo, d, h, mi, s, ms;
    DecodeDateTime(base + f, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(Text({y, mo, d}), "2024-03-01") << f;
    EXPECT_EQ(h + mi + s + ms, 0u) << f;
  }
  msuint y, mo, d, h, mi, s, ms;
  // One whole millisecond before midnight is still the old day, the last time that must not move.
  DecodeDateTime(base + 1 - 1.0 / 86400000.0, y, mo, d, h, mi, s, ms);
  EXPECT_EQ(Text({y, mo, d}), "2024-02-29");
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999u);
}

TEST(Dates, SplitDateTexts) {
  struct Case {
    const char* text;
    unsigned y, m, d;
  } cases[] = {{"2024-02-24", 2024, 2, 24}, {"20240224", 2024, 2, 24}, {"202402", 2024, 2, 0},
               {"2024", 2024, 0, 0},        {"", 0, 0, 0},              {"2024/2/24", 2024, 2, 24},
               {"24/02", 24, 2, 0},         {"abcdefgh", 0, 0, 0},
               {"2024/2/24/7", 2024, 2, 24}, {"2024/02/24/7/1", 2024, 2, 24}};
  // Parts missing from the text come back as 0. Digits without separators are cut as four, two and
  // two, and whatever follows the day is ignored.
  for (const auto& c : cases) {
    msuint y = 9, m = 9, d = 9;
    splitDate(c.text, y, m, d);
    EXPECT_EQ(Text({y, m, d}), Text({c.y, c.m, c.d})) << c.text;
  }
}

TEST(Dates, InternetDateFormRoundTrip) {
  velmorix::tString s;
  MSFILETIME t = 0;
  ASSERT_TRUE(fileTimeToGMT(&t, s));
  EXPECT_STREQ(s.Str(), "Thu, 01 Jan 1970 00:00:00 GMT");

  // The samples include 01:01:01 on the leap day of 2024 and the last second of 2099, which is
  // more than a signed 32-bit number holds.
  const MSFILETIME samples[] = {0, 951782400 /* 2000-02-29 */, 1709164800 + 3661, 4102444799};
  std::vector<std::string> inputs;
  for (MSFILETIME v : samples) inputs.push_back("@" + std::to_string(v));
  // The inner quotes keep the shell from splitting the format at its spaces.
  const auto expected = GnuDate(inputs, "'+%a, %d %b %Y %H:%M:%S GMT'");
  ASSERT_EQ(expected.size(), std::size(samples));
  for (size_t i = 0; i < std::size(samples); ++i) {
    ASSERT_TRUE(fileTimeToGMT(&samples[i], s));
    EXPECT_EQ(std::string(s.Str()), expected[i]);
    MSFILETIME back = -1;
    ASSERT_TRUE(GMTToFileTime(s.Str(), &back));
    EXPECT_EQ(back, samples[i]);
  }
  MSFILETIME back = -1;
  ASSERT_TRUE(GMTToFileTime("Sun, 06 Nov 94 08:49:37 GMT", &back));  // two-digit year
  EXPECT_EQ(back, 784111777);
  struct {
    const char* text;
    MSFILETIME value;
  } twoDigit[] = {{"Thu, 01 Jan 70 00:00:00 GMT", 0}, {"Tue, 31 Dec 69 23:59:59 GMT", 3155759999}};
  // The two-digit years turn over at 70: 70 is 1970, while 69 is 2069, whose last second is
  // 3155759999.
  for (const auto& c : twoDigit) {
    ASSERT_TRUE(GMTToFileTime(c.text, &back));
    EXPECT_EQ(back, c.value) << c.text;
  }
  // A refused text must leave the result alone, so the 5 has to survive all three calls.
  back = 5;
  EXPECT_FALSE(GMTToFileTime("Sun, 06 Xyz 1994 08:49:37 GMT", &back));
  EXPECT_FALSE(GMTToFileTime("Sun, 06", &back));
  EXPECT_FALSE(GMTToFileTime(nullptr, &back));
  EXPECT_EQ(back, 5);
}

// Local file-time texts keep the hour on summer dates.
TEST(Dates, LocalFileTimeTextsAcrossSummerTime) {
  if (!HaveZone("Europe/Berlin")) GTEST_SKIP() << "no time zone data";
  ScopedTZ tz("Europe/Berlin");
  // The last two times lie next to the clock changes. 03:30 falls in the first hour after the
  // spring jump, and 01:59:59 comes just before the autumn hour that occurs twice, so each text
  // names exactly one moment.
  const std::vector<std::string> texts = {"2024-01-15 10:20:30", "2024-07-01 12:00:00",
                                          "2024-03-31 03:30:00", "2024-10-27 01:59:59"};
  const auto secs = GnuDate(texts, "+%s", "Europe/Berlin");
  ASSERT_EQ(secs.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // Drops the hyphens from the date: "2024-01-15 10:20:30" becomes "20240115 10:20:30".
    std::string durnic = texts[i].substr(0, 4) + texts[i].substr(5, 2) + texts[i].substr(8, 2) + " " +
                         texts[i].substr(11);
    MSFILETIME t = 0;
    ASSERT_TRUE(durnicToFileTime(durnic.c_str(), &t));
    EXPECT_EQ(t, std::stoll(secs[i])) << durnic;
    velmorix::tString back;
    ASSERT_TRUE(fileTimeToDurnic(&t, back));
    EXPECT_EQ(std::string(back.Str()), durnic);
  }

  MSFILETIME t = std::stoll(secs[1]);
  velmorix::tString listing;
  // The listing text has no year while the reader below expects one, so the text written here is
  // not fed back to it.
  ASSERT_TRUE(fileTimeToFtp(&t, listing));
  EXPECT_STREQ(listing.Str(), "Jul 01 12:00");
  MSFILETIME back = 0;
  ASSERT_TRUE(ftpToFileTime("Jul 01 2024 12:00", &back));
  EXPECT_EQ(back, t);
  ASSERT_TRUE(ftpToFileTime("Jan 15 2024 10:20", &back));  // the first month too
  // This form stops at the minutes, so the 30 seconds of the first text are missing from the
  // result.
  EXPECT_EQ(back, std::stoll(secs[0]) - 30);
  back = 7;
  EXPECT_FALSE(ftpToFileTime("Foo 01 2024 12:00", &back));
  EXPECT_FALSE(durnicToFileTime("20240701", &back));
  EXPECT_FALSE(ftpToFileTime(nullptr, &back));
  EXPECT_FALSE(durnicToFileTime(nullptr, &back));
  EXPECT_EQ(back, 7);
}

// A field out of its range is refused, not carried into the next day or
// month; the last valid value of each field is read.
TEST(Dates, FileTimeTextsWithFieldsOutOfRangeAreRefused) {
  // With UTC the expected seconds can stand in the table as constants.
  ScopedTZ tz("UTC");
  using Reader = Bool (*)(const char*, MSFILETIME*);
  // The three readers share one signature, so one table serves them all. Second 60 is accepted and
  // runs on into the next minute, 1735603200 + 60, while 61 is refused. Two-digit years are
  // widened before the day is checked, so 29 Feb 23 fails as a date in 2023.
  struct Case {
    Reader read;
    const char* text;
    MSFILETIME value;  // -1: refused
  } cases[] = {
      {durnicToFileTime, "20240229 23:59:59", 1709251199},
      {durnicToFileTime, "20000229 00:00:00", 951782400},
      {durnicToFileTime, "20241231 00:00:60", 1735603260},
      {durnicToFileTime, "20230229 00:00:00", -1},
      {durnicToFileTime, "19000229 00:00:00", -1},
      {durnicToFileTime, "20240431 00:00:00", -1},
      {durnicToFileTime, "20241301 00:00:00", -1},
      {durnicToFileTime, "20240001 00:00:00", -1},
      {durnicToFileTime, "20240100 00:00:00", -1},
      {durnicToFileTime, "20240101 24:00:00", -1},
      {durnicToFileTime, "20240101 00:60:00", -1},
      {durnicToFileTime, "20240101 00:00:61", -1},
      {durnicToFileTime, "2024-1-1 00:00:00", -1},
      {durnicToFileTime, "20240101 00:00:0", -1},  // cut short
      {ftpToFileTime, "Feb 29 2024 23:59", 1709251140},
      {ftpToFileTime, "Feb 30 2024 12:00", -1},
      {ftpToFileTime, "Jan 00 2024 12:00", -1},
      {ftpToFileTime, "Jan 01 2024 24:00", -1},
      {ftpToFileTime, "Jan 01 2024 12:60", -1},
      {ftpToFileTime, "Jan 01 2024 12:0", -1},
      {GMTToFileTime, "Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {GMTToFileTime, "Wed, 29 Feb 23 00:00:00 GMT", -1},
      {GMTToFileTime, "Sat, 32 Jan 1970 00:00:00 GMT", -1},
      {GMTToFileTime, "Thu, 00 Jan 1970 00:00:00 GMT", -1},
      {GMTToFileTime, "Thu, 01 Jan 1970 24:00:00 GMT", -1},
      {GMTToFileTime, "Thu, 01 Jan 1970 00:60:00 GMT", -1},
      {GMTToFileTime, "Thu, 01 Jan 70 00:00:0", -1},
  };
  for (const auto& c : cases) {
    MSFILETIME t = 5;
    // The result and t are checked together: a refusal must return false and also leave the 5 in
    // place.
    EXPECT_EQ(c.read(c.text, &t), c.value != -1) << c.text;
    EXPECT_EQ(t, c.value == -1 ? 5 : c.value) << c.text;
  }
}

// The stopwatch clock is the local time of day, in zones whose offsets have
// half and quarter hours too, and follows a zone set again.
TEST(Dates, SecondsOfTheDayFollowTheLocalZone) {
  for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Kathmandu", "America/St_Johns"}) {
    if (!HaveZone(zone)) continue;
    ScopedTZ tz(zone);
    // The whole second is read before the stopwatch, so the stopwatch can't be behind it. The
    // limit of 2 covers the fraction cut off here and the time between the two calls.
    const time_t now = time(nullptr);
    const double s = seconds();
    struct tm tm;
    localtime_r(&now, &tm);
    const double expected = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec;
    double ahead = s - expected;
    // If now was 23:59:59 and s is 0.5, the difference is -86398.5, and adding a day gives 1.5.
    if (ahead < -43200) ahead += 86400;  // midnight between the two reads
    EXPECT_GE(ahead, 0) << zone;
    EXPECT_LT(ahead, 2) << zone;
  }
}

// The stopwatch clock keeps the zone between readings: a new second, and a
// zone set again whose offset alone or name alone differs, are read afresh.
TEST(Dates, SecondsAreReadAfreshOnANewSecondAndAnyZoneChange) {
  // The loop below sets TZ directly, and this guard puts the original value back at the end.
  ScopedTZ keep("UTC");
  auto ahead = [] {
    const double s = seconds();
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    double a = s - (tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec);
    if (a < -43200) a += 86400;  // midnight between the two reads
    return a;
  };
  // XYZ keeps its name and changes its offset; ABC keeps XYZ's standard
  // offset under another name but is on summer time all year.
  for (const char* zone : {"XYZ-1", "XYZ-2", "XYZ-1", "ABC-1DEF,J1/0,J365/25", "XYZ-1"}) {
    setenv("TZ", zone, 1);
    tzset();
    const double a = ahead();
    EXPECT_GE(a, 0) << zone;
    EXPECT_LT(a, 2) << zone;
  }
  // The zone stays the same across this wait, so only the new second can make the clock read the
  // time afresh.
  const time_t start = time(nullptr);
  while (time(nullptr) == start) usleep(2000);
  const double a = ahead();
  EXPECT_GE(a, 0);
  EXPECT_LT(a, 2);
}

TEST(Dates, CurrentDateAndTimeTexts) {
  velmorix::tString a, b, c;
  MSGetCurrentDateTimeStr(a);
  MSGetCurrentDateTimeStrDMA(b);
  MSGetCurrentTimeStr(c);
  // Turns every digit into 'd' so that a text can be checked for its form whatever the time is.
  // The cast is needed because isdigit is undefined for negative char values.
  auto shape = [](const char* s) {
    std::string r;
    for (; *s; ++s) r += std::isdigit(static_cast<unsigned char>(*s)) ? 'd' : *s;
    return r;
  };
  EXPECT_EQ(shape(a.Str()), "dddddddd dd:dd:dd.ddd");
  EXPECT_EQ(shape(b.Str()), "dd/dd/dddd dd:dd:dd");
  EXPECT_EQ(shape(c.Str()), "dd:dd:dd.ddd");

  // Eight characters and the NUL fit exactly.
  char buf[9];
  MSGetTimeAtu(buf, sizeof(buf), 0);
  EXPECT_EQ(shape(buf), "dd:dd:dd");
  // A buffer that is too small gets the text cut to three characters and still ends in a NUL.
  char small[4] = {'x', 'x', 'x', 'x'};
  MSGetTimeAtu(small, sizeof(small), 0);
  EXPECT_EQ(std::strlen(small), 3u);
  MSGetTimeAtu(nullptr, 9, 0);  // no buffer: nothing written
  small[0] = 'x';
  // With size 0 there is no room even for the NUL, so the first byte must stay.
  MSGetTimeAtu(small, 0, 0);
  EXPECT_EQ(small[0], 'x');

  const double s = seconds();
  EXPECT_GE(s, 0);
  EXPECT_LT(s, 86400);

  // Today's day number matches today's local date (retry once across midnight).
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The null zone makes the child use the same zone as this process. The three fields match the
    // decoded day number and the date parts of the two texts.
    const auto today = GnuDate({"now"}, "'+%Y-%m-%d %Y%m%d %d/%m/%Y'", nullptr);
    const msdatetime v = MSGetDateAtu(0, 0);
    MSGetCurrentDateTimeStr(a);
    MSGetCurrentDateTimeStrDMA(b);
    msuint y, m, d;
    DecodeDate(v, y, m, d);
    const std::string got = Text({y, m, d}) + " " + std::string(a.Str(), 8) + " " + std::string(b.Str(), 10);
    // A mismatch on the first pass may only mean that midnight fell between the readings, so it is
    // reported on the second pass alone.
    if (got == today.at(0) || attempt == 1) {
      EXPECT_EQ(got, today.at(0));
      break;
    }
  }
  EXPECT_EQ(MSGetDateAtu(0, 24) - MSGetDateAtu(0, 0), 1);
}

// An hour shift that lands exactly on the next or the previous day moves the
// date and wraps the clock text.
TEST(Dates, ShiftedHoursCrossMidnightExactly) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    if (tm.tm_min == 59 && tm.tm_sec >= 58) {  // the hour may turn between the reads
      // Three seconds from :58 or :59 lead past the full hour. The pause uses up one of the three
      // attempts.
      sleep(3);
      continue;
    }
    const int h = tm.tm_hour;
    const msdatetime today = MSGetDateAtu(0, 0);
    // The shifts are worked out from the current hour. At 21 o'clock, +3 gives 00 on the next day,
    // +2 gives 23 today, -21 gives 00 today and -22 gives 23 on the day before.
    struct Case {
      int adj;
      int days;
      const char* hour;
    } cases[] = {{24 - h, 1, "00"}, {23 - h, 0, "23"}, {-h, 0, "00"}, {-h - 1, -1, "23"}};
    for (const auto& c : cases) {
      EXPECT_EQ(MSGetDateAtu(0, c.adj) - today, c.days) << c.adj;
      char buf[9];
      MSGetTimeAtu(buf, sizeof(buf), c.adj);
      EXPECT_EQ(std::string(buf, 2), c.hour) << c.adj;
    }
    // One complete pass is enough; the other attempts exist only for the wait above.
    return;
  }
}

TEST(Dates, AbbreviationsOutsideTheirRangeAreEmpty) {
  // Both indexes start at 0, as in struct tm. 6 and 7 straddle the end of the week while the
  // months go on to 11.
  struct Case {
    int n;
    const char* day;
    const char* month;
  } cases[] = {{-1, "", ""}, {0, "Sun", "Jan"}, {6, "Sat", "Jul"}, {7, "", "Aug"},
               {11, "", "Dec"}, {12, "", ""}};
  for (const auto& c : cases) {
    EXPECT_STREQ(DayAbbreviation(c.n), c.day) << c.n;
    EXPECT_STREQ(MonthAbbreviation(c.n), c.month) << c.n;
  }
}
