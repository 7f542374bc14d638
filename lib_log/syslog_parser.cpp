/*
 * Parses syslog records in the RFC 3164 and RFC 5424 layouts and holds the text tables for
 * severities, facilities and error counters. readSysLog takes a decimal length prefix, waits until
 * the whole frame is in the buffer and gives that range to readSysLogMsg, a state machine whose
 * steps consume tokens through the func_ helpers. Those token helpers share one contract: 1 is a
 * match, 0 means the data ran out, -1 is a mismatch, and the position moves only on a match.
 * Fields are stored as offsets and sizes relative to the data pointer passed in. Error counters
 * are only ever incremented here, so they add up over messages until the caller clears them.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_log/syslog.h"

// Indexed by the low three bits of the priority value, so the order is fixed by the protocol: 0 is
// the most urgent and 7 the least.
const char* const eLogSeverityStr[8] = {"Emergency", "Alert",  "Critical", "Error",
                                        "Warning",   "Notice", "Info",     "Debug"};

// Indexed by the priority value divided by 8. The 24 entries with 8 severities each give the
// highest legal priority, 23 * 8 + 7 = 191, which is the limit the parser enforces.
const char* const eLogFacilityStr[24] = {
    "KERNEL",      "USER",      "MAILSYSTEM", "SYSTEMDAEMONS", "SECURITY",  "INTERNALSYSLOG",
    "LINEPRINTER", "NETWORKNEWS", "UUCP",     "CLOCKDAEMON",   "SECURITY2", "FTPDAEMON",
    "NTP",         "LOGAUDIT",  "LOGALERT",   "CLOCKDAEMON2",  "LOCALUSE0", "LOCALUSE1",
    "LOCALUSE2",   "LOCALUSE3", "LOCALUSE4",  "LOCALUSE5",     "LOCALUSE6", "LOCALUSE7"};

// Position is the meaning: entry i describes counter nErr[i], and the E_ constants below are
// indexes into the same order. Inserting a string in the middle shifts every later one. More
// strings than kLogErrCount do not compile, while fewer leave null pointers at the end.
const char* const eLogErrorStr[kLogErrCount] = {"Message Size",
                                                "Message Size (nonzero)",
                                                "Message Size (sep)",
                                                "Message Size (oversize)",
                                                "Message Size (!= msg tam)",
                                                "Priority",
                                                "Priority Value",
                                                "Month abrev",
                                                "Month abrev (sep)",
                                                "Day",
                                                "Day (sep)",
                                                "Hour",
                                                "Hour (sep)",
                                                "Min",
                                                "Min (sep)",
                                                "Sec",
                                                "Sec (sep)",
                                                "Hostname",
                                                "Hostname (sep)",
                                                "Msg 3164 (content)",
                                                "Msg 3164 (inv size)",
                                                "Version",
                                                "Version (sep)",
                                                "Timestamp (sep)",
                                                "Year",
                                                "Year (sep)",
                                                "Month",
                                                "Month (sep)",
                                                "Date/Hour (sep)",
                                                "Sec Fraction",
                                                "Offset (sep)",
                                                "Offset (sign)",
                                                "Offset (hour)",
                                                "Offset (hour)(sep)",
                                                "Offset (min)",
                                                "Offset (min)(sep)",
                                                "App Name",
                                                "App Name (sep)",
                                                "Proc Id",
                                                "Proc Id (sep)",
                                                "MSG Id",
                                                "MSG Id (sep)",
                                                "STR_DATA (begin)",
                                                "STR_DATA (SD_ID)",
                                                "STR_DATA (PARAM_NAME)",
                                                "STR_DATA (PARAM_NAME)(sep)",
                                                "STR_DATA (PARAM_VAL) (sep)",
                                                "STR_DATA (PARAM_VAL)",
                                                "STR_DATA (end)",
                                                "Msg 5424 (sep)",
                                                "Msg 5424 (content)",
                                                "Msg 5424 (inv size)",
                                                "Invalid Msg State",
                                                "Message incomplete (end state)",
                                                "Invalid Year",
                                                "Is Msg 5424",
                                                "Invalid Write Format",
                                                "### Write Log",
                                                "### Message received is too big",
                                                "### Invalid Buffer size",
                                                "### No Memory",
                                                "### Print readable message",
                                                "### mktime error",
                                                "### localtime error",
                                                "### UNKNOWN"};

// Each entry must stay exactly three letters in this case, since func_CheckMonthStr compares three
// raw bytes and turns the index into the month number.
const char* const SYSLOG_Month[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Zeroes the whole object, so a size of 0 afterwards means that the field was absent. This works
// only while the members can be validly represented by all-zero bytes.
void stLogMsg::clean() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

// Resets the counters; the parser itself does not call this, so one stLogErr can collect totals
// over many messages.
void stLogErr::clean() { std::memset(nErr, 0, sizeof nErr); }

namespace {

// Error counters stepped by the parser.
enum : int {
  // The values are written out because each one must match its string in eLogErrorStr, for example
  // 17 and "Hostname".
  E_MSG_SIZE = 0,
  E_MSG_SIZE_NONZERO = 1,
  E_MSG_SIZE_SEP = 2,
  E_MSG_SIZE_OVER = 3,
  E_MSG_SIZE_TAM = 4,
  E_PRI = 5,
  E_PRI_VALUE = 6,
  E_MONTH_ABREV = 7,
  E_MONTH_ABREV_SEP = 8,
  E_DAY = 9,
  E_DAY_SEP = 10,
  E_HOUR = 11,
  E_HOUR_SEP = 12,
  E_MIN = 13,
  E_MIN_SEP = 14,
  E_SEC = 15,
  E_SEC_SEP = 16,
  E_HOSTNAME = 17,
  E_HOSTNAME_SEP = 18,
  E_MSG3164 = 19,
  E_MSG3164_SIZE = 20,
  E_VERSION = 21,
  E_VERSION_SEP = 22,
  E_TIMESTAMP_SEP = 23,
  E_YEAR = 24,
  E_YEAR_SEP = 25,
  E_MONTH = 26,
  E_MONTH_SEP = 27,
  E_DATE_HOUR_SEP = 28,
  E_SECFRAC = 29,
  E_OFFSET_SEP = 30,
  E_OFFSET_SIGN = 31,
  E_OFFSET_HOUR = 32,
  E_OFFSET_HOUR_SEP = 33,
  E_OFFSET_MIN = 34,
  E_OFFSET_MIN_SEP = 35,
  E_APP_NAME = 36,
  E_APP_NAME_SEP = 37,
  E_PROCID = 38,
  E_PROCID_SEP = 39,
  E_MSGID = 40,
  E_MSGID_SEP = 41,
  E_SD_BEGIN = 42,
  E_SD_ID = 43,
  E_SD_PARAM_NAME = 44,
  E_SD_PARAM_NAME_SEP = 45,
  E_SD_PARAM_VAL_SEP = 46,
  E_SD_PARAM_VAL = 47,
  E_SD_END = 48,
  E_MSG5424_SEP = 49,
  // The numbering jumps here because the strings in between belong to conditions that this parser
  // does not count.
  E_INCOMPLETE = 53,
  E_MKTIME = 62,
};

// Upper limit for the declared message length, the prefix not included. It also keeps length plus
// prefix small enough for the unsigned offsets used in readSysLog.
constexpr long long kMaxFrame = 10485760;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Tells whether parsing may begin at this step. The listed names are composite grammar rules with
// no case in the switch of readSysLogMsg, so starting there could not make progress. The end step
// is refused as well, because there would be nothing left to parse.
bool validStart(int step) {
  switch (step) {
    case SLH_FULL_DATE:
    case SLH_FULL_TIME:
    case SLH_PARTIAL_TIME:
    case SLH_SD_ELEMENT:
    case SLH_SD_PARAM:
    case SLH_SD_ID:
    case SLH_PARAM_NAME:
    case SLH_PARAM_VALUE:
    case SLH_SD_NAME:
      return false;
    default:
      return step >= SLH_PRI_BEGIN && step < SLH_END_MSG;
  }
}

// A run of bytes that pass `ok`, min..max long.
template <class Ok>
int readRun(const char* data, unsigned size, unsigned* pos, unsigned min, unsigned max, unsigned* nRead, Ok ok) {
  // Works on a local copy of the position so that the caller's position is untouched when the run
  // turns out too short.
  unsigned p = *pos, n = 0;
  while (p < size && n < max && ok(static_cast<unsigned char>(data[p]))) {
    ++p;
    ++n;
  }
  // A run that is too short because the data ended returns 0, and one stopped by a wrong byte
  // returns -1. With min 2, "a" at the end of the data gives 0, while "a?" gives -1 if '?' is not
  // accepted. Stopping at max is a success, and the next token has to deal with the byte after it.
  if (n < min) return p >= size ? 0 : -1;
  *pos = p;
  if (nRead) *nRead = n;
  return 1;
}

}  // namespace

// Basic building block for separators: consumes exactly one expected byte, and on 0 or -1 leaves
// the position where it was.
int func_HAS_CHAR_VALUE(const char* data, unsigned int size, unsigned int* pos, char c) {
  if (*pos >= size) return 0;
  if (data[*pos] != c) return -1;
  ++*pos;
  return 1;
}

int func_SP(const char* data, unsigned int size, unsigned int* pos) { return func_HAS_CHAR_VALUE(data, size, pos, ' '); }

int func_NILVALUE(const char* data, unsigned int size, unsigned int* pos) {
  return func_HAS_CHAR_VALUE(data, size, pos, '-');
}

// Reads between min and max decimal digits. Digits beyond max stay unread, so the following
// separator check is what rejects a number that is too long. Both val and nRead may be null and
// are written only on success.
int func_DIGIT(const char* data, unsigned int size, unsigned int* pos, unsigned min, unsigned max, long long* val,
               unsigned* nRead) {
  unsigned p = *pos, n = 0;
  long long v = 0;
  while (p < size && n < max && isDigit(data[p])) {
    int d = data[p] - '0';
    // Saturates instead of overflowing: a caller's upper limit still refuses it.
    v = v > (LLONG_MAX - d) / 10 ? LLONG_MAX : v * 10 + d;
    ++p;
    ++n;
  }
  if (n < min) return p >= size ? 0 : -1;
  *pos = p;
  if (nRead) *nRead = n;
  if (val) *val = v;
  return 1;
}

// Only looks at the next byte and does not consume it, so the caller can choose a branch and still
// read the whole number.
int func_is_DIGIT(const char* data, unsigned int size, unsigned int* pos) {
  if (*pos >= size) return 0;
  return isDigit(data[*pos]) ? 1 : -1;
}

// Also a pure look-ahead. Calling it before func_DIGIT refuses leading zeros and the value 0 while
// the number is still read from its first digit.
int func_is_NONZERO_DIGIT(const char* data, unsigned int size, unsigned int* pos) {
  if (*pos >= size) return 0;
  return data[*pos] >= '1' && data[*pos] <= '9' ? 1 : -1;
}

int func_ALFANUMERIC(const char* data, unsigned int size, unsigned int* pos, unsigned min, unsigned max,
                     unsigned* nRead) {
  return readRun(data, size, pos, min, max, nRead, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Accepts bytes 33 to 126, or from 32 when hasSpace is set. With ignoreExtraChars the run also
// stops at '=', ']' and '"', which delimit names inside structured data; without that an id would
// swallow its closing bracket.
int func_PRINTUSASCII(const char* data, unsigned int size, unsigned int* pos, unsigned min, unsigned max,
                      unsigned* nRead, bool hasSpace, bool ignoreExtraChars) {
  unsigned char low = hasSpace ? 32 : 33;
  return readRun(data, size, pos, min, max, nRead, [=](unsigned char c) {
    if (c < low || c > 126) return false;
    return !(ignoreExtraChars && (c == '=' || c == ']' || c == '"'));
  });
}

int func_PRINTUSASCII_DEFAULT(const char* data, unsigned int size, unsigned int* pos, unsigned min, unsigned max,
                              unsigned* nRead) {
  return func_PRINTUSASCII(data, size, pos, min, max, nRead, false, false);
}

int func_PRINTUSASCII_SPACE(const char* data, unsigned int size, unsigned int* pos, unsigned min, unsigned max,
                            unsigned* nRead) {
  return func_PRINTUSASCII(data, size, pos, min, max, nRead, true, false);
}

// Skips n bytes, counting bytes and not characters.
int func_UTF_8_STRING(const char* data, unsigned int size, unsigned int* pos, unsigned n) {
  // Compares against the remaining length instead of computing *pos + n, which could wrap around
  // for a large n. The first test keeps the subtraction itself from wrapping.
  if (*pos > size || size - *pos < n) return 0;
  *pos += n;
  return 1;
}

// Reads a structured data parameter value up to, but not including, the closing quote. Escape
// pairs are checked and skipped but not decoded, so nRead counts raw bytes: a\"b counts as 4. With
// min 0 an empty value succeeds, even at the end of the data, and the caller's check for the quote
// then reports what is wrong.
int func_UTF_8_STRING_ESCAPE_ESPECIAL(const char* data, unsigned int size, unsigned int* pos, unsigned min,
                                      unsigned max, unsigned* nRead) {
  unsigned p = *pos, n = 0;
  while (p < size && n < max) {
    char c = data[p];
    if (c == '"' || c == ']') break;
    if (c == '\\') {
      // Only a quote, a backslash or a closing bracket can be escaped. Both bytes are skipped
      // together so that an escaped quote is not taken for the end of the value.
      if (p + 1 < size && (data[p + 1] == '"' || data[p + 1] == '\\' || data[p + 1] == ']')) {
        p += 2;
        n += 2;
        continue;
      }
      break;  // a lone backslash ends the value
    }
    ++p;
    ++n;
  }
  if (n < min) return p >= size ? 0 : -1;
  *pos = p;
  if (nRead) *nRead = n;
  return 1;
}

// Matches a case-sensitive month abbreviation and returns it as 1 to 12 in *ret, so "Oct" gives
// 10. Fewer than three remaining bytes count as data that ran out, whatever they contain.
int func_CheckMonthStr(const char* data, unsigned int size, unsigned int* pos, long long* ret) {
  if (*pos > size || size - *pos < 3) return 0;
  for (int i = 0; i < 12; ++i) {
    if (std::memcmp(data + *pos, SYSLOG_Month[i], 3) == 0) {
      *ret = i + 1;
      *pos += 3;
      return 1;
    }
  }
  return -1;
}

// Returns 0 on success and a nonzero code on failure, unlike the func_ helpers, where 1 is
// success.
int my_localtime(tm* mtime, long* t) {
  time_t tt = static_cast<time_t>(*t);
  // Cleared first so that a value left by an earlier call is not returned as the reason for this
  // failure.
  errno = 0;
  if (localtime_r(&tt, mtime)) return 0;
  return errno ? errno : -1;
}

// Parses one message from *posMsg up to dataSize, beginning at the step cHeaderState. Returns 1
// when the message is complete, 0 when a token was cut off by the end of the data, and -1 when it
// is rejected. Once parsing has begun, *posMsg is updated on every return; after a token mismatch
// it points at the start of the token that did not match.
int readSysLogMsg(const char* data, unsigned int dataSize, unsigned int* posMsg, stLogMsg* resp,
                  stLogErr* pstNumErr, SYSLOG_HEADER cHeaderState) {
  // Done before any check, so resp never keeps fields of an earlier message, even when the call is
  // refused. On 0 or -1 it may hold the fields read so far.
  resp->clean();
  resp->sMsg = data;
  if (!validStart(cHeaderState)) {
    fprintf(stderr, "[%d] %s: %d\n", __LINE__, msTr("Invalid cHeaderState"), int(cHeaderState));
    return -1;
  }
  const unsigned start = *posMsg;
  unsigned pos = start;
  int step = cHeaderState;
  bool is5424 = false;
  long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long nsec = 0, offHours = 0, offMinutes = 0;
  int offSign = 1;
  bool sawDate = false;  // a check started after the timestamp has no date
  // Kept for the RFC 3164 size limit, which needs the printed length of the priority and not its
  // value.
  unsigned priDigits = 0;
  long long v = 0;
  unsigned n = 0;
  int r;

// Reads one token; a short read returns 0, a mismatch counts `counter` and returns -1.
#define SL_TOKEN(expr, counter)         \
  do {                                  \
    r = (expr);                         \
    if (r <= 0) {                       \
      if (r < 0) ++pstNumErr->nErr[counter]; \
      *posMsg = pos;                    \
      return r;                         \
    }                                   \
  } while (0)
// For rule breaches found outside the token helpers, such as a value out of range. Like SL_TOKEN
// it returns from the function, so nothing after it in the step runs.
#define SL_FAIL(counter)            \
  do {                              \
    ++pstNumErr->nErr[counter];     \
    *posMsg = pos;                  \
    return -1;                      \
  } while (0)

  while (step != SLH_END_MSG) {
    // MSG may be absent: its step also runs at the end of the data.
    if (pos >= dataSize && step != SLH_MSG) break;
    // The check above guarantees at least one readable byte on entry to each step except SLH_MSG,
    // which is why steps may look at data[pos] first. Once a step has consumed something, it has
    // to check again.
    switch (step) {
      case SLH_PRI_BEGIN:
        resp->nLog = pos;
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, '<'), E_PRI);
        step = SLH_PRIVAL;
        break;
      case SLH_PRIVAL:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 1, 3, &v, &priDigits), E_PRI);
        // Three digits allow up to 999, but 23 * 8 + 7 = 191 is the highest combination of
        // facility and severity.
        if (v > 191) SL_FAIL(E_PRI_VALUE);
        // Splits the priority: 165 gives facility 165 / 8 = 20 (LOCALUSE4) and severity 165 - 160
        // = 5 (Notice).
        resp->cFacility = uint8_t(v / 8);
        resp->cSeverity = uint8_t(v - resp->cFacility * 8);
        step = SLH_PRI_END;
        break;
      case SLH_PRI_END:
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, '>'), E_PRI);
        // The '>' has just been consumed, so the look-ahead below needs its own bounds check.
        if (pos >= dataSize) {
          *posMsg = pos;
          return 0;
        }
        // The two layouts part here: RFC 5424 has a version number right after '>', while RFC 3164
        // has a month name. The flag also selects the seconds step, the step after the host name
        // and the source of the year.
        is5424 = isDigit(data[pos]);
        resp->lSysLog5424 = is5424;
        step = is5424 ? SLH_VERSION : SLH_DATE_MONTH_3164;
        break;
      case SLH_VERSION:
        SL_TOKEN(func_is_NONZERO_DIGIT(data, dataSize, &pos), E_VERSION);
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 1, 3, &v, &n), E_VERSION);
        resp->nVersion = uint16_t(v);
        SL_TOKEN(func_SP(data, dataSize, &pos), E_VERSION_SEP);
        step = SLH_TIMESTAMP;
        break;
      case SLH_TIMESTAMP:
        // A '-' stands for an absent timestamp. sawDate then stays false and tSec keeps the zero
        // set by clean.
        if (data[pos] == '-') {
          ++pos;
          SL_TOKEN(func_SP(data, dataSize, &pos), E_TIMESTAMP_SEP);
          step = SLH_HOSTNAME;
        } else {
          step = SLH_DATE_FULLYEAR;
        }
        break;
      case SLH_DATE_FULLYEAR:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 4, 4, &year, &n), E_YEAR);
        sawDate = true;
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, '-'), E_YEAR_SEP);
        step = SLH_DATE_MONTH;
        break;
      case SLH_DATE_MONTH:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &month, &n), E_MONTH);
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, '-'), E_MONTH_SEP);
        step = SLH_DATE_MDAY;
        break;
      case SLH_DATE_MDAY:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &day, &n), E_DAY);
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, 'T'), E_DATE_HOUR_SEP);
        step = SLH_TIME_HOUR;
        break;
      case SLH_DATE_MONTH_3164:
        SL_TOKEN(func_CheckMonthStr(data, dataSize, &pos, &month), E_MONTH_ABREV);
        sawDate = true;
        SL_TOKEN(func_SP(data, dataSize, &pos), E_MONTH_ABREV_SEP);
        step = SLH_DATE_MDAY_3164;
        break;
      case SLH_DATE_MDAY_3164:
        // One-digit days are padded with a space: "Oct  1" has a second space before a single
        // digit, while "Oct 11" has two digits directly.
        if (data[pos] == ' ') {
          ++pos;
          SL_TOKEN(func_DIGIT(data, dataSize, &pos, 1, 1, &day, &n), E_DAY);
        } else {
          SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &day, &n), E_DAY);
        }
        SL_TOKEN(func_SP(data, dataSize, &pos), E_DAY_SEP);
        step = SLH_TIME_HOUR;
        break;
      case SLH_TIME_HOUR:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &hour, &n), E_HOUR);
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, ':'), E_HOUR_SEP);
        step = SLH_TIME_MINUTE;
        break;
      case SLH_TIME_MINUTE:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &minute, &n), E_MIN);
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, ':'), E_MIN_SEP);
        // The hour and minute steps serve both layouts; they separate here because only RFC 5424
        // allows a fraction and an offset after the seconds.
        step = is5424 ? SLH_TIME_SECOND : SLH_TIME_SECOND_3164;
        break;
      case SLH_TIME_SECOND:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &second, &n), E_SEC);
        step = SLH_TIME_SECFRAC;
        break;
      case SLH_TIME_SECFRAC:
        // The fraction is optional. Without it nothing is consumed and nsec stays 0.
        if (data[pos] == '.') {
          ++pos;
          SL_TOKEN(func_DIGIT(data, dataSize, &pos, 1, 6, &v, &n), E_SECFRAC);
          nsec = v;
          // Scales the digits to nanoseconds by how many were read, not by their value, so leading
          // zeros count: ".003" gives v = 3 and n = 3, and six multiplications make 3000000.
          for (unsigned i = n; i < 9; ++i) nsec *= 10;
        }
        step = SLH_TIME_OFFSET;
        break;
      case SLH_TIME_OFFSET:
        // 'Z' means UTC and leaves both offset parts at 0, so nTimeZone becomes 0.
        if (data[pos] == 'Z') {
          ++pos;
          SL_TOKEN(func_SP(data, dataSize, &pos), E_OFFSET_SEP);
          step = SLH_HOSTNAME;
        } else {
          step = SLH_TIME_NUMOFFSET;
        }
        break;
      case SLH_TIME_NUMOFFSET:
        // Consumes only the sign and remembers it separately, because an offset such as -00:30
        // could not carry its sign in the hour.
        if (data[pos] != '+' && data[pos] != '-') SL_FAIL(E_OFFSET_SIGN);
        offSign = data[pos] == '-' ? -1 : 1;
        ++pos;
        step = SLH_OFFSET_TIME_HOUR;
        break;
      case SLH_OFFSET_TIME_HOUR:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &offHours, &n), E_OFFSET_HOUR);
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, ':'), E_OFFSET_HOUR_SEP);
        step = SLH_OFFSET_TIME_MINUTE;
        break;
      case SLH_OFFSET_TIME_MINUTE:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &offMinutes, &n), E_OFFSET_MIN);
        SL_TOKEN(func_SP(data, dataSize, &pos), E_OFFSET_MIN_SEP);
        step = SLH_HOSTNAME;
        break;
      case SLH_TIME_SECOND_3164:
        SL_TOKEN(func_DIGIT(data, dataSize, &pos, 2, 2, &second, &n), E_SEC);
        SL_TOKEN(func_SP(data, dataSize, &pos), E_SEC_SEP);
        step = SLH_HOSTNAME;
        break;
      case SLH_HOSTNAME: {
        // Remembers where the token began, since the read moves pos past it.
        unsigned at = pos;
        SL_TOKEN(func_PRINTUSASCII_DEFAULT(data, dataSize, &pos, 1, 255, &n), E_HOSTNAME);
        // A single '-' is the nil value and leaves offset and size at 0, as if absent. A longer
        // name that merely starts with '-' is kept.
        if (!(n == 1 && data[at] == '-')) {
          resp->nHostName = at;
          resp->nHostNameSize = uint16_t(n);
        }
        SL_TOKEN(func_SP(data, dataSize, &pos), E_HOSTNAME_SEP);
        step = is5424 ? SLH_APP_NAME : SLH_MSG_3164;
        break;
      }
      case SLH_APP_NAME: {
        unsigned at = pos;
        // Application name, process id and message id follow the host name's pattern with limits
        // of 48, 128 and 32 bytes, so the casts to uint16_t lose nothing.
        SL_TOKEN(func_PRINTUSASCII_DEFAULT(data, dataSize, &pos, 1, 48, &n), E_APP_NAME);
        if (!(n == 1 && data[at] == '-')) {
          resp->nLogTag = at;
          resp->nLogTagSize = uint16_t(n);
        }
        SL_TOKEN(func_SP(data, dataSize, &pos), E_APP_NAME_SEP);
        step = SLH_PROCID;
        break;
      }
      case SLH_PROCID: {
        unsigned at = pos;
        SL_TOKEN(func_PRINTUSASCII_DEFAULT(data, dataSize, &pos, 1, 128, &n), E_PROCID);
        if (!(n == 1 && data[at] == '-')) {
          resp->nLogPid = at;
          resp->nLogPidSize = uint16_t(n);
        }
        SL_TOKEN(func_SP(data, dataSize, &pos), E_PROCID_SEP);
        step = SLH_MSGID;
        break;
      }
      case SLH_MSGID: {
        unsigned at = pos;
        SL_TOKEN(func_PRINTUSASCII_DEFAULT(data, dataSize, &pos, 1, 32, &n), E_MSGID);
        if (!(n == 1 && data[at] == '-')) {
          resp->nLogMsgId = at;
          resp->nLogMsgIdSize = uint16_t(n);
        }
        SL_TOKEN(func_SP(data, dataSize, &pos), E_MSGID_SEP);
        step = SLH_STRUCTURED_DATA;
        break;
      }
      case SLH_STRUCTURED_DATA: {
        // A '-' means no structured data. The separator before the message is left for SLH_MSG, as
        // it is after a closing bracket.
        if (data[pos] == '-') {
          ++pos;
          step = SLH_MSG;
          break;
        }
        unsigned at = pos;
        SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, '['), E_SD_BEGIN);
        // The outer loop takes one bracketed element per pass and the inner loop one name="value"
        // pair per pass. For [a x="1"][b] the inner loop runs once for a and leaves at ']', then
        // the adjacent '[' starts b, which has no parameters.
        for (;;) {
          SL_TOKEN(func_PRINTUSASCII(data, dataSize, &pos, 1, 32, &n, false, true), E_SD_ID);
          for (;;) {
            if (pos >= dataSize) {
              *posMsg = pos;
              return 0;
            }
            if (data[pos] != ' ') break;
            ++pos;
            SL_TOKEN(func_PRINTUSASCII(data, dataSize, &pos, 1, 32, &n, false, true), E_SD_PARAM_NAME);
            SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, '='), E_SD_PARAM_NAME_SEP);
            SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, '"'), E_SD_PARAM_VAL_SEP);
            SL_TOKEN(func_UTF_8_STRING_ESCAPE_ESPECIAL(data, dataSize, &pos, 0, dataSize, &n), E_SD_PARAM_VAL);
            SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, '"'), E_SD_PARAM_VAL_SEP);
          }
          SL_TOKEN(func_HAS_CHAR_VALUE(data, dataSize, &pos, ']'), E_SD_END);
          // Elements must touch each other. After a space, a '[' belongs to the message text.
          if (pos < dataSize && data[pos] == '[') {
            ++pos;
            continue;
          }
          break;
        }
        // Stored only after all elements have passed, as one span that includes the outer
        // brackets; single elements are not recorded.
        resp->nLogStrData = at;
        resp->nLogStrDataSize = pos - at;
        step = SLH_MSG;
        break;
      }
      case SLH_MSG:
        if (pos < dataSize) {
          if (data[pos] == ' ') {
            ++pos;
            // Marks the start of the message including a byte order mark, while nLogMsg and
            // nLogMsgSize leave the mark out. Without a mark both offsets are equal and
            // nLogMsgBOMSize stays 0.
            resp->nLogMsgBOM = pos;
            if (dataSize - pos >= 3 && static_cast<unsigned char>(data[pos]) == 0xEF &&
                static_cast<unsigned char>(data[pos + 1]) == 0xBB && static_cast<unsigned char>(data[pos + 2]) == 0xBF) {
              pos += 3;
              resp->nLogMsgBOMSize = 3;
            }
            resp->nLogMsg = pos;
            // The message takes everything up to dataSize without checking the bytes, so the
            // caller must pass the exact end of this message.
            resp->nLogMsgSize = dataSize - pos;
            pos = dataSize;
          } else if (dataSize - pos == 1) {
            ++pos;  // a lone trailing byte (a line end) is not a message
          } else {
            SL_FAIL(E_MSG5424_SEP);
          }
        }
        step = SLH_END_MSG;
        break;
      case SLH_MSG_3164: {
        unsigned at = pos;
        SL_TOKEN(func_PRINTUSASCII_SPACE(data, dataSize, &pos, 1, 1024, &n), E_MSG3164);
        // An absent host name was sent as '-', which still takes one byte on the wire.
        unsigned host = resp->nHostNameSize ? resp->nHostNameSize : 1;
        // Keeps the whole packet within 1024 bytes. The priority takes its digits plus two
        // brackets, and 17 is the 15-byte timestamp plus the spaces before and after the host.
        // With "<34>" and an 8-byte host, 1024 - 4 - 25 = 995 bytes remain. The signed arithmetic
        // keeps the result meaningful if it drops below zero.
        if (long(n) > 1024L - long(priDigits + 2) - long(host + 17)) SL_FAIL(E_MSG3164_SIZE);
        resp->nLogMsg = resp->nLogMsgBOM = at;
        resp->nLogMsgSize = n;
        // The tag and process id are searched for within this end, so they cannot reach past the
        // message text.
        const unsigned end = at + n;
        unsigned p = at, tag = 0;
        // The tag is optional: if the text does not start with a letter or digit, only the message
        // fields are set and parsing still succeeds.
        if (func_ALFANUMERIC(data, end, &p, 1, 32, &tag) == 1) {
          resp->nLogTag = at;
          resp->nLogTagSize = uint16_t(tag);
          resp->nLogContent = p;
          resp->nLogContentSize = n - tag;
          unsigned q = p, digits = 0;
          // Tries the form tag[pid]: on the copy q, so a partial match changes nothing in resp.
          // For "su[230]: hi" the tag has 2 bytes, the content 9, and the pid 3 digits starting at
          // p + 1.
          if (func_HAS_CHAR_VALUE(data, end, &q, '[') == 1 && func_is_NONZERO_DIGIT(data, end, &q) == 1 &&
              func_DIGIT(data, end, &q, 1, 128, nullptr, &digits) == 1 && func_HAS_CHAR_VALUE(data, end, &q, ']') == 1) {
            unsigned after = q;
            if (func_HAS_CHAR_VALUE(data, end, &q, ':') == 1) {
              resp->nLogPid = p + 1;
              resp->nLogPidSize = uint16_t(digits);
              resp->nLogContentInt = after;
              // Removes the digits and both brackets from the content: in that example 9 - 3 - 2 =
              // 4 bytes, ": hi", so the colon is still included.
              resp->nLogContentIntSize = resp->nLogContentSize - digits - 2;
            }
          }
        }
        step = SLH_END_MSG;
        break;
      }
      default:
        // A step without a case ends here; otherwise the loop would repeat it forever, as neither
        // step nor pos would change.
        SL_FAIL(E_INCOMPLETE);
    }
  }
#undef SL_TOKEN
#undef SL_FAIL

  *posMsg = pos;
  // The data ended between two steps. This counts as an incomplete message and returns -1, unlike
  // a token cut short inside a step, which returns 0.
  if (step != SLH_END_MSG) {
    ++pstNumErr->nErr[E_INCOMPLETE];
    return -1;
  }

  bool hasYear = false;
  if (!sawDate) {
    hasYear = false;
  } else if (is5424) {
    // tm_year counts from 1900. For an earlier year the time is not computed: tSec stays 0 and the
    // message is still accepted.
    hasYear = year > 1900;
  } else {
    // RFC 3164 has no year: the current one, across a new year either way.
    time_t now = time(nullptr);
    tm cur{};
    if (!localtime_r(&now, &cur)) {
      fprintf(stderr, "[%d] %s: %d\n", __LINE__, msTr("Erro localtime_s"), errno);
    } else {
      year = cur.tm_year + 1900;
      // tm_mon counts from 0 while month counts from 1. A December message read in January belongs
      // to the previous year, and a January message read in December comes from a clock that is
      // already in the next year.
      if (month == 12 && cur.tm_mon == 0) --year;
      if (month == 1 && cur.tm_mon == 11) ++year;
      hasYear = true;
    }
  }
  // Years after 2037 are ordinary: time_t is 64 bits here.
  if (hasYear) {
    tm t{};
    t.tm_year = int(year - 1900);
    t.tm_mon = int(month - 1);
    t.tm_mday = int(day);
    t.tm_hour = int(hour);
    t.tm_min = int(minute);
    t.tm_sec = int(second);
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    errno = 0;
    time_t sec = mktime(&t);
    // -1 is also the valid result for one second before the epoch, so errno, cleared just before
    // the call, decides whether it is an error.
    if (sec == time_t(-1) && errno != 0) {
      fprintf(stderr, "[%d] %s: %04lld/%02lld/%02lld %02lld:%02lld:%02lld\n", __LINE__, msTr("Invalid Date"), year,
              month, day, hour, minute, second);
      ++pstNumErr->nErr[E_MKTIME];
      return -1;
    }
    resp->tSec = sec;
  }
  resp->tNSec = uint32_t(nsec);
  // Signed offset in minutes: -03:30 gives -1 * (3 * 60 + 30) = -210.
  resp->nTimeZone = int32_t(offSign * (offHours * 60 + offMinutes));
  // nLogSize is the length of this message alone, while nMsgSize is its end offset from the start
  // of data. They differ when parsing began after a length prefix.
  resp->nLogSize = pos - start;
  resp->nMsgSize = pos;
  return 1;
}

// Reads one frame of the form length, space, message from the start of data. *nTamMsg is the full
// frame size including the prefix, or 0 while the length is not yet known or was refused; a caller
// can use it to find the next frame.
int readSysLog(const char* data, unsigned int dataSize, stLogMsg* resp, long long* nTamMsg, stLogErr* pstNumErr) {
  unsigned pos = 0, n = 0;
  long long len = 0;
  *nTamMsg = 0;
  int r = func_is_NONZERO_DIGIT(data, dataSize, &pos);
  if (r <= 0) {
    if (r < 0) ++pstNumErr->nErr[E_MSG_SIZE_NONZERO];
    return r;
  }
  // Nineteen digits can exceed the range of long long, in which case func_DIGIT returns its
  // maximum and the size limit below refuses it. A twentieth digit fails the check for the space.
  r = func_DIGIT(data, dataSize, &pos, 1, 19, &len, &n);
  if (r <= 0) {
    if (r < 0) ++pstNumErr->nErr[E_MSG_SIZE];
    return r;
  }
  r = func_SP(data, dataSize, &pos);
  if (r <= 0) {
    if (r < 0) ++pstNumErr->nErr[E_MSG_SIZE_SEP];
    return r;
  }
  if (len > kMaxFrame) {
    ++pstNumErr->nErr[E_MSG_SIZE_OVER];
    return -1;
  }
  *nTamMsg = len + pos;
  // The size is already stored when 0 is returned here, so the caller can see how much to collect:
  // "120 " has 4 prefix bytes and needs 124 in total.
  if ((long long)dataSize < *nTamMsg) return 0;
  unsigned frameEnd = unsigned(*nTamMsg);
  unsigned p = pos;
  // Passes the end of the frame and not dataSize, because the buffer may already hold the
  // beginning of the next frame.
  r = readSysLogMsg(data, frameEnd, &p, resp, pstNumErr, SLH_PRI_BEGIN);
  if (r != 1) return r;
  // The declared length must match what was parsed. An RFC 5424 message runs to the frame end, so
  // this concerns RFC 3164 text that stopped at a byte outside printable ASCII, such as a line
  // feed.
  if (p < frameEnd) {
    ++pstNumErr->nErr[E_MSG_SIZE_TAM];
    return -1;
  }
  return 1;
}
