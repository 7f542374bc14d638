/*
 * Converts between calendar fields, day-count date-times, seconds-since-1970 file times and their
 * text forms. Encoding sums days with a closed formula over the month-length table; decoding
 * splits a value into a day and milliseconds, which DecodeDays and SplitMSecs then break into
 * fields. The text readers pick digits at fixed offsets, pass them through ValidMoment and only
 * then call the C library, storing a result on success alone. Functions reporting the present work
 * from one Now() snapshot per call, while seconds() keeps its own per-thread cache. The translated
 * name table is the other state that outlives a call.
 */
#include "lib_base/msdate.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"

namespace {

// Row 1 is for leap years, so IsLeapYear picks the row; columns count from 0 for January.
const msuint kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                  {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Keeps the pointers msTr returned when the table was built and does not ask again, so those texts
// must stay valid for the life of the program.
struct tAbbreviations {
  const char* days[7];
  const char* months[12];
  tAbbreviations() {
    for (int i = 0; i < 7; ++i) days[i] = msTr(kDayNames[i]);
    for (int i = 0; i < 12; ++i) months[i] = msTr(kMonthNames[i]);
  }
};

const tAbbreviations& Abbreviations() {
  // Built on the first call rather than at program start; the language guarantees one construction
  // even when threads race here.
  static const tAbbreviations table;
  return table;
}

// Number in the leading decimal digits of s[pos, pos + width); 0 when none.
// Never reads past the end of s.
msuint FieldNumber(const char* s, size_t slen, size_t pos, size_t width) {
  msuint v = 0;
  for (size_t i = pos; i < pos + width && i < slen; ++i) {
    // A leading blank also ends the scan: "7/" with width 2 gives 7, but " 7" gives 0, which the
    // readers then refuse as a day.
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) break;
    v = v * 10 + static_cast<msuint>(s[i] - '0');
  }
  return v;
}

// Month 0..11 of a three-letter name at s (translated or English names), -1
// when unknown.
int MonthOf(const char* s, bool translated) {
  // strncasecmp stops at a NUL, so a short text is not read past its end. Only the first three
  // bytes count, even when a translated name is longer.
  for (int i = 0; i < 12; ++i) {
    if (translated && strncasecmp(s, Abbreviations().months[i], 3) == 0) return i;
    if (strncasecmp(s, kMonthNames[i], 3) == 0) return i;
  }
  return -1;
}

void BreakDown(const MSFILETIME* t, struct tm& out, bool utc) {
  time_t v = static_cast<time_t>(*t);
  if (utc)
    gmtime_r(&v, &out);
  else
    localtime_r(&v, &out);
}

// Whether the fields read from a time text name a real moment. The C library
// would carry 30 February or an hour 25 into the next month or day unasked.
// A second of 60 is a leap second.
bool ValidMoment(int year, int month, int day, int hour, int min, int sec) {
  // The month test must come before the table lookup below, which indexes with month - 1. Negative
  // times are not tested because the fields come from FieldNumber, which accepts no sign.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || min > 59 || sec > 60) return false;
  return static_cast<msuint>(day) <= kMonthDays[IsLeapYear(static_cast<msuint>(year)) ? 1 : 0][month - 1];
}

// Local wall-clock time to a time value; the daylight-saving state is left to
// the C library so that summer dates keep their hour.
MSFILETIME LocalToFileTime(int year, int month, int day, int hour, int min, int sec) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_isdst = -1;
  // mktime carries an accepted second of 60 into the next minute.
  return static_cast<MSFILETIME>(mktime(&t));
}

struct tNow {
  struct tm tm;
  int msec;
};

// Seconds and milliseconds come from the same clock reading, so they cannot disagree around a
// second change. Milliseconds are cut, not rounded, and so stay within 0 to 999.
tNow Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tNow n;
  localtime_r(&ts.tv_sec, &n.tm);
  n.msec = static_cast<int>(ts.tv_nsec / 1000000);
  return n;
}

}  // namespace

const char* DayAbbreviation(int day) { return (day >= 0 && day < 7) ? Abbreviations().days[day] : ""; }
const char* MonthAbbreviation(int month) {
  return (month >= 0 && month < 12) ? Abbreviations().months[month] : "";
}

Bool IsLeapYear(msuint Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

Bool DoEncodeDate(msuint Year, msuint Month, msuint Day, msdatetime& Date, msuint epoch) {
  Date = 0;
  // Must run before the century window, which would turn the empty date's year 0 into 2000.
  if (Month == 0 || Day == 0) return Year == 0 && Month == 0 && Day == 0;
  if (epoch == 0) epoch = 1940;
  if (epoch < 1900) epoch = 1900;
  // With epoch 1940 the century base is 1900: year 40 becomes 1940, while 39 becomes 1939, lies
  // before the epoch and moves to 2039.
  if (Year < 100) {
    Year += epoch / 100 * 100;
    if (Year < epoch) Year += 100;
  }
  if (Year > 9999 || Month > 12) return false;
  const msuint* months = kMonthDays[IsLeapYear(Year) ? 1 : 0];
  if (Day > months[Month - 1]) return false;
  msint d = static_cast<msint>(Day);
  // Adds the full months before Month. Writing m + 1 < Month avoids subtracting from an unsigned
  // value.
  for (msuint m = 0; m + 1 < Month; ++m) d += static_cast<msint>(months[m]);
  const msint i = static_cast<msint>(Year) - 1;
  // i is the number of complete years before Year. For 1900-01-01, i = 1899: 693135 + 474 - 18 + 4
  // + 1 = 693596, less 693594 gives day 2.
  Date = static_cast<msdatetime>(i * 365 + i / 4 - i / 100 + i / 400 + d - DateDelta);
  return true;
}

msdatetime EncodeDate(msuint Year, msuint Month, msuint Day, msuint epoch) {
  msdatetime v;
  // An invalid date and the empty date both come back as 0; call DoEncodeDate where the difference
  // matters.
  return DoEncodeDate(Year, Month, Day, v, epoch) ? v : 0;
}

msdatetime EncodeDateTime(msuint Year, msuint Month, msuint Day, msuint Hours, msuint Minutes,
                          msuint Seconds, msuint MSec, msuint epoch) {
  // The parts are not range-checked: 24 hours make 86,400,000 ms and so add a whole day. If the
  // date is invalid, the time fraction is still returned on its own.
  const msuint ms = MSec + Hours * 3600000u + Minutes * 60000u + Seconds * 1000u;
  return EncodeDate(Year, Month, Day, epoch) + static_cast<msdatetime>(ms) / MSecsPerDay;
}

mstimestamp DateTimeToTimeStamp(msdatetime DateTime) {
  mstimestamp ts = {0, 0};
  if (DateTime == 0) return ts;
  // floor, not truncation, keeps the time of day positive before day 0: -0.25 is day -1 plus 0.75,
  // that is 18:00 on 1899-12-29.
  const msdatetime days = std::floor(DateTime);
  ts.Date = static_cast<msint>(days) + DateDelta;
  ts.Time = static_cast<msint>((DateTime - days) * MSecsPerDay);
  return ts;
}

// DecodeDays passes one variable as both dividend and remainder, which works because Dividend is
// taken by value. Divisor must not be 0.
void DivMod(msuint Dividend, msuint Divisor, msuint& Result, msuint& Remainder) {
  Result = Dividend / Divisor;
  Remainder = Dividend % Divisor;
}

namespace {

// Proleptic Gregorian calendar date of a time-stamp day (day 1 = 0001-01-01).
void DecodeDays(msint date, msuint& Year, msuint& Month, msuint& Day) {
  if (date <= 0) {
    Year = Month = Day = 0;
    return;
  }
  msuint t = static_cast<msuint>(date - 1);
  msuint y = 1;
  // 146097 days make a full 400-year cycle; removing whole cycles leaves t below that for the
  // century step.
  while (t >= 146097) {
    t -= 146097;
    y += 400;
  }
  msuint c, rest, f, q;
  DivMod(t, 36524, c, rest);
  // The fourth century of a cycle is one day longer. On the cycle's last day, t = 146096 gives c =
  // 4 and rest 0; stepping back to c = 3, rest 36524 keeps it on 31 December of year 400 instead
  // of in year 401.
  if (c == 4) {
    c = 3;
    rest += 36524;
  }
  DivMod(rest, 1461, f, rest);
  DivMod(rest, 365, q, rest);
  // Same correction for the leap day ending a four-year group: rest 1460 gives q = 4, but it is
  // day index 365 of the fourth year.
  if (q == 4) {
    q = 3;
    rest = 365;
  }
  y += c * 100 + f * 4 + q;
  const msuint* months = kMonthDays[IsLeapYear(y) ? 1 : 0];
  // rest is now a zero-based day of the year. Index 59 leaves 28 after January, which is 29
  // February in a leap year; otherwise February is removed too and 1 March remains.
  msuint m = 0;
  while (m < 11 && rest >= months[m]) rest -= months[m++];
  Year = y;
  Month = m + 1;
  Day = rest + 1;
}

void SplitMSecs(msuint ms, msuint& Hour, msuint& Min, msuint& Sec, msuint& MSec) {
  Hour = ms / 3600000u;
  ms %= 3600000u;
  Min = ms / 60000u;
  ms %= 60000u;
  Sec = ms / 1000u;
  MSec = ms % 1000u;
}

}  // namespace

void DecodeDate(msdatetime Date, msuint& Year, msuint& Month, msuint& Day) {
  DecodeDays(DateTimeToTimeStamp(Date).Date, Year, Month, Day);
}

void DecodeTime(msdatetime Time, msuint& Hour, msuint& Min, msuint& Sec, msuint& MSec) {
  // Milliseconds are truncated here but rounded in DecodeDateTime, so the two can differ by one
  // for the same value.
  SplitMSecs(static_cast<msuint>(DateTimeToTimeStamp(Time).Time), Hour, Min, Sec, MSec);
}

void DecodeDateTime(msdatetime Date, msuint& Year, msuint& Month, msuint& Day, msuint& Hours,
                    msuint& Minutes, msuint& Seconds, msuint& MSec) {
  // Only the day is used from ts; the milliseconds are worked out again below so that they can be
  // rounded.
  mstimestamp ts = DateTimeToTimeStamp(Date);
  msuint ms = 0;
  if (Date != 0) {
    const msdatetime days = std::floor(Date);
    ms = static_cast<msuint>(xbround((Date - days) * MSecsPerDay, 1));
    if (ms >= static_cast<msuint>(MSecsPerDay)) {  // rounds up to the next midnight
      ms = 0;
      ++ts.Date;
    }
  }
  DecodeDays(ts.Date, Year, Month, Day);
  SplitMSecs(ms, Hours, Minutes, Seconds, MSec);
}

void splitDate(velmorix::tString date, msuint& year, msuint& month, msuint& day) {
  year = month = day = 0;
  const char* s = date.Str();
  const size_t len = static_cast<size_t>(date.Len());
  // Tested before the '/' search, so "2024/03/07" is also read by position. No branch checks
  // ranges; that is left to the caller.
  if (len == 10) {
    year = FieldNumber(s, len, 0, 4);
    month = FieldNumber(s, len, 5, 2);
    day = FieldNumber(s, len, 8, 2);
    return;
  }
  if (date.Pos('/') >= 0) {
    // Year, month and day in that order, each up to the next separator.
    msuint* parts[3] = {&year, &month, &day};
    // "2024/3/7" gives 2024, 3, 7. With "2024/3" start passes len after the second part, so the
    // day stays 0.
    size_t start = 0;
    for (int p = 0; p < 3 && start <= len; ++p) {
      size_t end = start;
      while (end < len && s[end] != '/') ++end;
      *parts[p] = FieldNumber(s, len, start, end - start);
      start = end + 1;
    }
    return;
  }
  char digits[9];
  // Missing places read as 0: "202403" becomes "20240300", day 0. Text beyond eight characters is
  // ignored.
  std::memset(digits, '0', 8);
  std::memcpy(digits, s, len < 8 ? len : 8);
  digits[8] = 0;
  year = FieldNumber(digits, 8, 0, 4);
  month = FieldNumber(digits, 8, 4, 2);
  day = FieldNumber(digits, 8, 6, 2);
}

msdatetime MSGetDateAtu(msuint epoch, msint timeAdj) {
  const tNow n = Now();
  const int hour = n.tm.tm_hour + timeAdj;
  msdatetime d = EncodeDate(static_cast<msuint>(n.tm.tm_year + 1900),
                            static_cast<msuint>(n.tm.tm_mon + 1), static_cast<msuint>(n.tm.tm_mday));
  // Carries one day at most, so timeAdj must lie within -24 to 24. At 23:00, +2 gives hour 25 and
  // tomorrow's date; MSGetTimeAtu wraps the same hour to 1. Separate calls to the two read the
  // clock twice and may straddle midnight.
  if (hour >= 24) d += 1;
  if (hour < 0) d -= 1;
  return d;
}

void MSGetTimeAtu(char* Buffer, msint bufLen, msint timeAdj) {
  if (Buffer == nullptr || bufLen <= 0) return;
  const tNow n = Now();
  int hour = n.tm.tm_hour + timeAdj;
  if (hour >= 24) hour -= 24;
  if (hour < 0) hour += 24;
  // The full text needs 9 bytes with its NUL; a smaller buffer gets a shortened text.
  std::snprintf(Buffer, static_cast<size_t>(bufLen), "%02d:%02d:%02d", hour, n.tm.tm_min,
                n.tm.tm_sec);
}

void MSGetCurrentDateTimeStr(velmorix::tString& sDateTime) {
  const tNow n = Now();
  sDateTime.sprintf("%04d%02d%02d %02d:%02d:%02d.%03d", n.tm.tm_year + 1900, n.tm.tm_mon + 1,
                    n.tm.tm_mday, n.tm.tm_hour, n.tm.tm_min, n.tm.tm_sec, n.msec);
}

void MSGetCurrentDateTimeStrDMA(velmorix::tString& sDateTime) {
  const tNow n = Now();
  sDateTime.sprintf("%02d/%02d/%04d %02d:%02d:%02d", n.tm.tm_mday, n.tm.tm_mon + 1,
                    n.tm.tm_year + 1900, n.tm.tm_hour, n.tm.tm_min, n.tm.tm_sec);
}

void MSGetCurrentTimeStr(velmorix::tString& sTime) {
  const tNow n = Now();
  sTime.sprintf("%02d:%02d:%02d.%03d", n.tm.tm_hour, n.tm.tm_min, n.tm.tm_sec, n.msec);
}

msdouble seconds() {
  // Stopwatches read this several times a request: the local time of the
  // minute's start is kept per thread, so a reading within the same minute
  // costs one clock read instead of a time zone conversion. Zone offsets
  // change only on whole minutes.
  // A zone set again (tzset) is seen through the globals it changes.
  thread_local time_t cachedMinute = -1;
  thread_local long cachedZone = 0;
  // Null differs from tzname[0], so a thread's first call fills the cache. Later tests compare the
  // pointer, not the text.
  thread_local const char* cachedName = nullptr;
  thread_local long minuteStartOfDay = 0;
  // Most readings fall in the second of the last one: its place in the day
  // is kept too.
  thread_local time_t cachedSecond = -1;
  thread_local long secondOfDay = 0;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cachedSecond || cachedZone != timezone || cachedName != tzname[0]) {
    // The double remainder rounds down for times before 1970 too: second -1 gives 59, so its
    // minute starts at -60.
    const time_t minute = ts.tv_sec - ((ts.tv_sec % 60) + 60) % 60;
    if (minute != cachedMinute || cachedZone != timezone || cachedName != tzname[0]) {
      struct tm tm;
      localtime_r(&minute, &tm);
      minuteStartOfDay = tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;
      cachedMinute = minute;
      cachedZone = timezone;
      cachedName = tzname[0];
    }
    long ofDay = minuteStartOfDay + long(ts.tv_sec - minute);
    if (ofDay >= 86400) ofDay -= 86400;  // an offset with seconds crossing midnight
    secondOfDay = ofDay;
    cachedSecond = ts.tv_sec;
  }
  // The value falls back to 0 at local midnight, so a difference of two readings taken across it
  // is negative.
  return msdouble(secondOfDay) + static_cast<int>(ts.tv_nsec / 1000000) / 1000.0;
}

struct tm* mslocaltime(const time_t* t, struct tm* result) { return localtime_r(t, result); }

void hostToAppTime(const MSFILETIME* lpFileTime, MSFILETIME* AAppTime) { *AAppTime = *lpFileTime; }
void appTimeToHost(const MSFILETIME* AAppTime, MSFILETIME* lpFileTime) { *lpFileTime = *AAppTime; }

Bool fileTimeToDurnic(const MSFILETIME* AHostTime, velmorix::tString& AResult) {
  struct tm t;
  BreakDown(AHostTime, t, false);
  // Writes the date and time at the offsets durnicToFileTime reads. The text carries no zone, so
  // an hour repeated when clocks go back cannot be told apart afterwards.
  AResult.sprintf("%.4d%.2d%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
  return true;
}

Bool fileTimeToFtp(const MSFILETIME* AHostTime, velmorix::tString& AResult) {
  struct tm t;
  BreakDown(AHostTime, t, false);
  // No year is written, so ftpToFileTime, which expects one, is not the reverse of this.
  AResult.sprintf("%3s %.2d %.2d:%.2d", MonthAbbreviation(t.tm_mon), t.tm_mday, t.tm_hour,
                  t.tm_min);
  return true;
}

// The internet date form is read by other programs: its names stay English.
Bool fileTimeToGMT(const MSFILETIME* AHostTime, velmorix::tString& AResult) {
  struct tm t;
  BreakDown(AHostTime, t, true);
  AResult.sprintf("%s, %2.2d %s %d %2.2d:%2.2d:%2.2d GMT", kDayNames[t.tm_wday], t.tm_mday,
                  kMonthNames[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return true;
}

Bool durnicToFileTime(const char* AResult, MSFILETIME* AHostTime) {
  if (AResult == nullptr) return false;
  const size_t len = std::strlen(AResult);
  // 17 characters reach the end of the seconds. Separators are not checked and anything after is
  // ignored, such as the ".mmm" of MSGetCurrentDateTimeStr.
  if (len < 17) return false;
  const int year = static_cast<int>(FieldNumber(AResult, len, 0, 4));
  const int month = static_cast<int>(FieldNumber(AResult, len, 4, 2));
  const int day = static_cast<int>(FieldNumber(AResult, len, 6, 2));
  const int hour = static_cast<int>(FieldNumber(AResult, len, 9, 2));
  const int min = static_cast<int>(FieldNumber(AResult, len, 12, 2));
  const int sec = static_cast<int>(FieldNumber(AResult, len, 15, 2));
  if (!ValidMoment(year, month, day, hour, min, sec)) return false;
  *AHostTime = LocalToFileTime(year, month, day, hour, min, sec);
  return true;
}

// "Mmm DD YYYY HH:MM"
Bool ftpToFileTime(const char* AResult, MSFILETIME* AHostTime) {
  if (AResult == nullptr) return false;
  const size_t len = std::strlen(AResult);
  if (len < 17) return false;
  // The other fields sit at fixed offsets, so the month must occupy exactly three bytes.
  const int month = MonthOf(AResult, true);
  if (month < 0) return false;
  const int year = static_cast<int>(FieldNumber(AResult, len, 7, 4));
  const int day = static_cast<int>(FieldNumber(AResult, len, 4, 2));
  const int hour = static_cast<int>(FieldNumber(AResult, len, 12, 2));
  const int min = static_cast<int>(FieldNumber(AResult, len, 15, 2));
  if (!ValidMoment(year, month + 1, day, hour, min, 0)) return false;
  *AHostTime = LocalToFileTime(year, month + 1, day, hour, min, 0);
  return true;
}

// "Day, DD Mmm YYYY HH:MM:SS GMT" as written by fileTimeToGMT, and the older
// "Day, DD Mmm YY HH:MM:SS GMT" (years 70..99 are 19xx, below 70 20xx).
Bool GMTToFileTime(const char* AResult, MSFILETIME* AHostTime) {
  if (AResult == nullptr) return false;
  const size_t len = std::strlen(AResult);
  // 23 characters end the seconds of the two-digit-year form; this also makes the month lookup at
  // offset 8 stay inside the text.
  if (len < 23) return false;
  const int month = MonthOf(AResult + 8, false);
  if (month < 0) return false;
  // Length alone cannot decide, as the short form with " GMT" has 27 characters. In "Sun, 06 Nov
  // 94 08:49:37 GMT" offset 14 is a blank, so the year has two digits and the time starts at 15.
  bool fourDigits = len >= 25;
  for (size_t i = 12; fourDigits && i < 16; ++i)
    fourDigits = std::isdigit(static_cast<unsigned char>(AResult[i])) != 0;
  int year;
  size_t timePos;
  if (fourDigits) {
    year = static_cast<int>(FieldNumber(AResult, len, 12, 4));
    timePos = 17;
  } else {
    year = static_cast<int>(FieldNumber(AResult, len, 12, 2));
    year += year < 70 ? 2000 : 1900;
    timePos = 15;
  }
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month;
  t.tm_mday = static_cast<int>(FieldNumber(AResult, len, 5, 2));
  t.tm_hour = static_cast<int>(FieldNumber(AResult, len, timePos, 2));
  t.tm_min = static_cast<int>(FieldNumber(AResult, len, timePos + 3, 2));
  t.tm_sec = static_cast<int>(FieldNumber(AResult, len, timePos + 6, 2));
  // MonthOf and tm_mon count from 0, ValidMoment from 1. The check must precede timegm, which
  // would carry excess fields over.
  if (!ValidMoment(year, month + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)) return false;
  *AHostTime = static_cast<MSFILETIME>(timegm(&t));
  return true;
}
