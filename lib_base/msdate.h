// Dates and times.
//
// msdatetime counts days: day 0 is 1899-12-30, day 1 1899-12-31, day 2
// 1900-01-01; the fraction is the time of day (0.5 is noon). The value 0 is
// also the empty date. mstimestamp splits a date-time into whole days since
// 0001-01-01 (day 1) and milliseconds since midnight.
//
// File times (MSFILETIME) are seconds since 1970 UTC and are rendered in three
// text forms: the stream-record form "YYYYMMDD HH:MM:SS" (local time), the
// directory-listing form "Mmm DD HH:MM" (local time) and the internet date
// form "Day, DD Mmm YYYY HH:MM:SS GMT" (UTC).
//
// Every function is re-entrant; texts go to the caller's string or buffer.
#pragma once

#include <ctime>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

struct mstimestamp {
  msint Time;  // milliseconds since midnight, 0 .. 86,399,999
  msint Date;  // days since 0001-01-01 (day 1); day number + 693,594
};

constexpr msint MSecsPerDay = 86400000;
constexpr msint DateDelta = 693594;  // days from 0001-01-01 to 1899-12-30

Bool IsLeapYear(msuint Year);

// Two-digit years (below 100) are placed in the century window that starts at
// `epoch` (0 means 1940; below 1900 counts as 1900). Year, month and day all 0
// is the empty date: value 0, valid. Anything else out of range: 0, invalid.
Bool DoEncodeDate(msuint Year, msuint Month, msuint Day, msdatetime& Date, msuint epoch = 0);
msdatetime EncodeDate(msuint Year, msuint Month, msuint Day, msuint epoch = 0);
msdatetime EncodeDateTime(msuint Year, msuint Month, msuint Day, msuint Hours, msuint Minutes,
                          msuint Seconds, msuint MSec, msuint epoch = 0);

// Date 0 (and any day before 0001-01-01) decodes to year, month and day 0.
void DecodeDate(msdatetime Date, msuint& Year, msuint& Month, msuint& Day);
void DecodeTime(msdatetime Time, msuint& Hour, msuint& Min, msuint& Sec, msuint& MSec);
// Milliseconds are rounded; a time that rounds up to midnight belongs to the
// next day (the hour is never 24).
void DecodeDateTime(msdatetime Date, msuint& Year, msuint& Month, msuint& Day, msuint& Hours,
                    msuint& Minutes, msuint& Seconds, msuint& MSec);

mstimestamp DateTimeToTimeStamp(msdatetime DateTime);
void DivMod(msuint Dividend, msuint Divisor, msuint& Result, msuint& Remainder);

// "YYYY-MM-DD" (any separators), "YYYYMMDD", shorter digit texts padded with
// "0", or "Y/M/D" with separators.
void splitDate(velmorix::tString date, msuint& year, msuint& month, msuint& day);

// Today's local date; timeAdj hours are added to the clock first.
msdatetime MSGetDateAtu(msuint epoch = 0, msint timeAdj = 0);
// Current local time as "HH:MM:SS" into Buffer (at most bufLen bytes, always
// terminated when bufLen > 0).
void MSGetTimeAtu(char* Buffer, msint bufLen, msint timeAdj = 0);

// "YYYYMMDD HH:MM:SS.mmm"
void MSGetCurrentDateTimeStr(velmorix::tString& sDateTime);
// "DD/MM/YYYY HH:MM:SS"
void MSGetCurrentDateTimeStrDMA(velmorix::tString& sDateTime);
// "HH:MM:SS.mmm"
void MSGetCurrentTimeStr(velmorix::tString& sTime);

// Local time of day in seconds, millisecond resolution.
msdouble seconds();
struct tm* mslocaltime(const time_t* t, struct tm* result);

void hostToAppTime(const MSFILETIME* lpFileTime, MSFILETIME* AAppTime);
void appTimeToHost(const MSFILETIME* AAppTime, MSFILETIME* lpFileTime);

Bool fileTimeToDurnic(const MSFILETIME* AHostTime, velmorix::tString& AResult);
Bool fileTimeToFtp(const MSFILETIME* AHostTime, velmorix::tString& AResult);
Bool fileTimeToGMT(const MSFILETIME* AHostTime, velmorix::tString& AResult);
// The readers return false and leave *AHostTime alone for a null text, a text
// too short for its form, an unknown month name or a field out of its range
// (a day the month does not have, an hour of 24 and more, ...).
Bool durnicToFileTime(const char* AResult, MSFILETIME* AHostTime);
Bool ftpToFileTime(const char* AResult, MSFILETIME* AHostTime);
Bool GMTToFileTime(const char* AResult, MSFILETIME* AHostTime);

// Abbreviated day (0 = Sunday) and month (0 = January) names, translated once.
const char* DayAbbreviation(int day);
const char* MonthAbbreviation(int month);
