/*
 * Builds syslog records in RFC 5424 form with an octet count in front, all in one shared buffer.
 * The first call writes a header template with the host name at position 18; each call then
 * overwrites the timestamp in place and appends function name, thread id, message id, structured
 * data and text. Version, priority and length come last, written backwards from position 18,
 * because the length is known only then. When the buffer grows the header is carried over, and
 * pointers into the old buffer become stale.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "lib_base/dbsocket.h"
#include "lib_base/translate.h"
#include "lib_base/tstring.h"
#include "lib_log/logdiag.h"
#include "lib_log/syslog.h"

// A getSysLogMsg call that passes the argument checks steps exactly one of these counters; a
// refused argument only prints a line to stderr.
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_ok_count;
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_time;
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_header;
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_strdata;
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_maxstrdata;
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_msg;
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_maxmsg;
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_maxmsgheader;
quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_tammsg;

namespace {

// ---- Decimal conversion: two digits at a time from a table ----

const char s_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The test d < 20 comes first because p wraps after 10^19, and a uint64_t has at most 20 digits.
int digitCount(uint64_t n) {
  int d = 1;
  for (uint64_t p = 10; d < 20 && n >= p; p *= 10) ++d;
  return d;
}

// Writes exactly `digits` digits of n ending at b + digits.
void writeDigits(char* b, int digits, uint64_t n) {
  // Filled from the right, with zeros for the gap on the left: 7305 in 6 digits gives 05, then 73,
  // then 00, so 007305. The caller must ensure that n has no more than `digits` digits, since
  // pairs are stored without a check against b.
  char* p = b + digits;
  while (n >= 100) {
    uint64_t q = n / 100;  // the compiler turns this into multiply-and-shift
    unsigned r = unsigned(n - q * 100);
    p -= 2;
    p[0] = s_pairs[2 * r];
    p[1] = s_pairs[2 * r + 1];
    n = q;
  }
  if (n >= 10) {
    p -= 2;
    p[0] = s_pairs[2 * n];
    p[1] = s_pairs[2 * n + 1];
  } else {
    *--p = char('0' + n);
  }
  while (p > b) *--p = '0';
}

// Returns the length the number needs even when `length` is too small; then no digits are written,
// only a minus sign if one byte is available.
int toChars(char* b, unsigned long length, uint64_t n, bool negative) {
  int digits = digitCount(n);
  int total = digits + (negative ? 1 : 0);
  if (length < (unsigned long)total) {
    if (negative && length >= 1) b[0] = '-';
    return total;
  }
  if (negative) *b++ = '-';
  writeDigits(b, digits, n);
  return total;
}

// The result is the digit count without padding: width 9 and num 120 write 000000120 and return 3,
// which tells the builder where the visible length starts.
int printFixed(char* p, int width, unsigned num) {
  writeDigits(p, width, num);
  return digitCount(num);
}

// ---- The process-wide record buffer ----

constexpr int kPrefix = 18;            // room for "<len> <pri>ver" before position 18
// Covers what the size checks leave out: 18 bytes of prefix and at most 383 of header (290 through
// the space after the host, 49 for the function, 11 for the thread id, 33 for the message id).
constexpr unsigned long kHeadroom = 512;
constexpr unsigned long kFirstSize = 32768;
// MSG-LEN has nine digits (and the record's length must fit the int result):
// the body may take all of them but the "<pri>version" in front of it.
constexpr unsigned long long kMaxMessage = 999999999ULL - 8;

char* log_Msg = nullptr;
// The room for structured data, its space and the text. After the first allocation it is 32769,
// and n_LOG_MSG_SIZE_HEADERS is 33281.
size_t n_LOG_MSG_SIZE = 0;
size_t n_LOG_MSG_SIZE_HEADERS = 0;
// Cleared only once the header template is complete, so a failed preparation is tried again by the
// next call.
int nSysLogInit = 1;
int nLenHeaderBase = 0;
int nSysLogVersionDef = 0;

unsigned threadId() { return logThreadId(); }

void diagnostic(int line, long long value, const char* text) { logDiagnostic(__FILE__, line, value, text); }

void refusal(int line, const char* text) { fprintf(stderr, "[%s:%d] ### ERRO: %s\n", __FILE__, line, text); }

int defaultVersion() {
  if (nSysLogVersionDef == 0) {
    long long stamp = 20050721163611LL;
    // The constant's last three digits, 611, fit the version field. A result of 0 would also look
    // like an unset cache, hence the minimum of 1.
    nSysLogVersionDef = int(stamp % 1000);
    if (nSysLogVersionDef < 1) nSysLogVersionDef = 1;
  }
  return nSysLogVersionDef;
}

// Host name, its address and the host id, written once at position 18.
bool prepareHeader(char** psLogMsg, unsigned long* pnLogMsgSize, const char* sHostId) {
  if (!allocNewLogBuffer(kFirstSize, 0, psLogMsg, pnLogMsgSize)) {
    char text[128];
    snprintf(text, sizeof text, "QUVAR: Unable to alocate log buffer. size: %u",
             unsigned(kFirstSize + 1 + kHeadroom));
    diagnostic(__LINE__, errno, text);
    refusal(__LINE__, "QUVAR: Unable to alocate log buffer.");
    return false;
  }
  // Zeroed and one byte longer than the size given to gethostname, so a truncated name still ends
  // in a zero.
  char name[257] = {};
  velmorix::tString host;
  if (gethostname(name, 256) != 0) {
    char text[160];
    snprintf(text, sizeof text, "%s: %d", msTr("gethostname: unknown host. Errno"), errno);
    diagnostic(__LINE__, errno, text);
    host = "-";
  } else {
    host = name;
    velmorix::tString ip;
    if (!msgethostipv4byname(name, ip)) {
      char text[400];
      snprintf(text, sizeof text, "%s %s. %s: %d", msTr("gethostbyname: unknown host"), name, msTr("Errno"), errno);
      diagnostic(__LINE__, errno, text);
    } else if (host.Len() + ip.Len() + 2 > 255) {
      // Name and address together would pass the 255-byte limit of a host name, so the address
      // stands alone.
      host = ip;
    } else {
      host << "(" << ip << ")";
    }
    // The host text is built once, so an sHostId given after the first successful preparation has
    // no effect.
    if (sHostId && *sHostId && host.Len() + int(strlen(sHostId)) + 2 <= 255) host << "(" << sHostId << ")";
  }
  if (host.Len() > 255) host.SetLen(255);
  // The timestamp parts have fixed widths, which puts the year at 19, the month at 24 and the
  // offset sign at 45. getSysLogMsg writes to these positions and relies on the separators printed
  // here.
  int n = snprintf(log_Msg + kPrefix, n_LOG_MSG_SIZE_HEADERS - kPrefix,
                   " %04d-%02d-%02dT%02d:%02d:%02d.%06lu%c%02d:%02d %s ", 1970, 1, 1, 0, 0, 0, 0UL, '+', 0, 0,
                   host.Str());
  if (n < 1) {
    diagnostic(__LINE__, 0, "QUVAR: Unable to print default header.");
    refusal(__LINE__, "QUVAR: Unable to print default header.");
    return false;
  }
  nLenHeaderBase = n;
  nSysLogInit = 0;
  return true;
}

// A field checked by the parser from `step` on; the whole text must be read.
bool fieldParses(const char* text, size_t len, SYSLOG_HEADER step, bool allowIncomplete) {
  stLogMsg msg;
  stLogErr err;
  unsigned pos = 0;
  int r = readSysLogMsg(text, unsigned(len), &pos, &msg, &err, step);
  if (r == -1 || pos < len) return false;
  // Names arrive without the separator that follows them in a record, so 0 (more data needed) is
  // accepted for them; structured data must give 1.
  return r == 1 || allowIncomplete;
}

// Ends the copy on every return path, and only if va_copy was done.
struct VaCopy {
  va_list list;
  bool set = false;
  ~VaCopy() {
    if (set) va_end(list);
  }
};

}  // namespace

int to_chars_jeaiii(char* b, unsigned long length, uint32_t n) { return toChars(b, length, n, false); }
int to_chars_jeaiii(char* b, unsigned long length, int32_t n) {
  // Widened before the negation, because -2147483648 has no positive int32_t.
  return toChars(b, length, n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n), n < 0);
}
int to_chars_jeaiii(char* b, unsigned long length, uint64_t n) { return toChars(b, length, n, false); }
int to_chars_jeaiii(char* b, unsigned long length, int64_t n) {
  // Negated as unsigned, since the smallest int64_t has no positive counterpart.
  return toChars(b, length, n < 0 ? ~uint64_t(n) + 1 : uint64_t(n), n < 0);
}

void hitoa(uint32_t n, char* b, unsigned long& len) { len = to_chars_jeaiii(b, 10, n); }
void hitoa(int32_t n, char* b, unsigned long& len) { len = to_chars_jeaiii(b, 11, n); }
void hitoa(uint64_t n, char* b, unsigned long& len) { len = to_chars_jeaiii(b, 20, n); }
void hitoa(int64_t n, char* b, unsigned long& len) { len = to_chars_jeaiii(b, 20, n); }

// The remainder keeps num within the field width, as writeDigits requires.
int printFmt2(char* p, unsigned num) { return printFixed(p, 2, num % 100); }
int printFmt4(char* p, unsigned num) { return printFixed(p, 4, num % 10000); }
int printFmt6(char* p, unsigned num) { return printFixed(p, 6, num % 1000000); }
int printFmt9(char* p, unsigned num) { return printFixed(p, 9, num % 1000000000); }

void log_timenow(unsigned long long* t) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  *t = (unsigned long long)ts.tv_sec * 1000000000ULL + (unsigned long long)ts.tv_nsec;
}

// Expects a to be the later time: the unsigned difference wraps to a huge value when b is greater.
void log_timediff(unsigned long long* d, unsigned long long a, unsigned long long b) { *d = a - b; }

bool allocNewLogBuffer(unsigned long nNewSize, unsigned long nOldMsgSize, char** psLogMsg,
                       unsigned long* pnLogMsgSize) {
  bool ok = true;
  if (!(log_Msg && n_LOG_MSG_SIZE >= nNewSize + 1)) {
    // Kept so that both sizes can be restored if the allocation fails; the old buffer then stays
    // in use and the outputs still describe it.
    size_t oldSize = n_LOG_MSG_SIZE, oldHeaders = n_LOG_MSG_SIZE_HEADERS;
    n_LOG_MSG_SIZE = nNewSize + 1;
    n_LOG_MSG_SIZE_HEADERS = n_LOG_MSG_SIZE + kHeadroom;
    char* fresh = new (std::nothrow) char[n_LOG_MSG_SIZE_HEADERS + 1];
    if (!fresh) {
      n_LOG_MSG_SIZE = oldSize;
      n_LOG_MSG_SIZE_HEADERS = oldHeaders;
      ok = false;
    } else {
      fresh[nNewSize] = '\0';
      fresh[nNewSize + 1] = '\0';
      // The header template lies in these first bytes, so a growth that passed 0 for nOldMsgSize
      // would lose it.
      if (nOldMsgSize != 0 && log_Msg) {
        size_t keep = nOldMsgSize < n_LOG_MSG_SIZE_HEADERS ? nOldMsgSize : n_LOG_MSG_SIZE_HEADERS;
        std::memcpy(fresh, log_Msg, keep);
        fresh[keep] = '\0';
      }
      // Earlier pointers into the buffer dangle from here on, which is why getSysLogMsg reloads b
      // after a growth.
      delete[] log_Msg;
      log_Msg = fresh;
    }
  }
  *psLogMsg = log_Msg;
  *pnLogMsgSize = (unsigned long)n_LOG_MSG_SIZE_HEADERS;
  return ok;
}

int getSysLogMsg(char** psLogMsg, unsigned long* pnLogMsgSize, unsigned int* nSizeIniMsg, const char* format,
                 va_list* param, const char* pData, unsigned long nDataLen, const char* sFunc,
                 unsigned char cFacility, unsigned char cSeverity, int nVersion, const char* sMsgId,
                 const char* sStrData, unsigned long nStrDataLen, const char* sHostId) {
  // Two copies: the caller's list stays untouched for its own use.
  VaCopy first, second;
  if (format && param) {
    va_copy(first.list, *param);
    first.set = true;
    // vsnprintf uses up its list, so printing again after a growth needs this second one.
    va_copy(second.list, *param);
    second.set = true;
  }
  if (nSysLogInit && !prepareHeader(psLogMsg, pnLogMsgSize, sHostId)) return -1;

  size_t funcLen = sFunc ? strlen(sFunc) : 0;
  if (funcLen > 0) {
    if (!fieldParses(sFunc, funcLen, SLH_APP_NAME, true)) {
      refusal(__LINE__, msTr("Invalid Function name"));
      return -1;
    }
    // This limit and the one of 32 for the message id are part of the sum kHeadroom has to cover.
    if (funcLen > 48) {
      refusal(__LINE__, msTr("Invalid Function name size"));
      return -1;
    }
  }
  size_t msgIdLen = sMsgId ? strlen(sMsgId) : 0;
  if (msgIdLen > 0) {
    if (!fieldParses(sMsgId, msgIdLen, SLH_MSGID, true)) {
      refusal(__LINE__, msTr("Invalid MsgId"));
      return -1;
    }
    if (msgIdLen > 32) {
      refusal(__LINE__, msTr("Invalid msgid size"));
      return -1;
    }
  }
  bool hasStrData = sStrData && nStrDataLen > 0;
  if (hasStrData && (nStrDataLen > kMaxMessage || !fieldParses(sStrData, nStrDataLen, SLH_STRUCTURED_DATA, false))) {
    refusal(__LINE__, msTr("Invalid Structured Data"));
    return -1;
  }
  if (cFacility > 23) {
    refusal(__LINE__, msTr("Invalid Facility"));
    return -1;
  }
  if (cSeverity > 7) {
    refusal(__LINE__, msTr("Invalid Severity"));
    return -1;
  }
  if ((nVersion < 1 && nVersion != -1) || nVersion > 999) {
    refusal(__LINE__, msTr("Invalid Version"));
    return -1;
  }

  // Facility 16 and severity 6 give 134. The maximum, 23 * 8 + 7 = 191, stays within three digits.
  unsigned prival = unsigned(cFacility) * 8 + (cSeverity & 7);
  unsigned version = nVersion == -1 ? unsigned(defaultVersion()) : unsigned(nVersion);
  unsigned tid = threadId();

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long usec = (unsigned long)now.tv_nsec / 1000;
  if (usec > 999999) usec = 999999;
  long secs = long(now.tv_sec);
  tm lt{};
  if (my_localtime(&lt, &secs) != 0) {
    lc_missing_count_time++;
    return -1;
  }
  // Seconds east of UTC. The sign is split off first so that hours and minutes come from a
  // positive number: -12600 gives '-', 03 and 30.
  long offset = lt.tm_gmtoff;
  char sign = '+';
  if (offset < 0) {
    sign = '-';
    offset = -offset;
  }

  char* b = log_Msg;
  printFmt4(b + 19, unsigned(lt.tm_year + 1900));
  printFmt2(b + 24, unsigned(lt.tm_mon + 1));
  printFmt2(b + 27, unsigned(lt.tm_mday));
  printFmt2(b + 30, unsigned(lt.tm_hour));
  printFmt2(b + 33, unsigned(lt.tm_min));
  printFmt2(b + 36, unsigned(lt.tm_sec));
  printFmt6(b + 39, unsigned(usec));
  b[45] = sign;
  printFmt2(b + 46, unsigned(offset / 3600));
  printFmt2(b + 49, unsigned((offset % 3600) / 60));

  // Just past the space after the host; the fields from here on vary in length and are written
  // anew by each call.
  size_t at = kPrefix + size_t(nLenHeaderBase);
  if (funcLen > 0) {
    std::memcpy(b + at, sFunc, funcLen);
    at += funcLen;
  } else {
    b[at++] = '-';
  }
  b[at++] = ' ';
  int tidDigits = to_chars_jeaiii(b + at, 20, uint32_t(tid));
  at += size_t(tidDigits);
  b[at++] = ' ';
  if (msgIdLen > 0) {
    std::memcpy(b + at, sMsgId, msgIdLen);
    at += msgIdLen;
  } else {
    b[at++] = '-';
  }
  b[at++] = ' ';
  if (nLenHeaderBase <= 0 || tidDigits <= 0) {
    lc_missing_count_header++;
    return -1;
  }
  // msgLen counts from position 18, so the next free byte is at kPrefix + msgLen.
  size_t msgLen = at - kPrefix;

  const char* sd = hasStrData ? sStrData : "-";
  size_t sdLen = hasStrData ? nStrDataLen : 1;
  // The data and its space must fit: data as long as the room would be refused.
  if (sdLen + 1 > n_LOG_MSG_SIZE) {
    if (!allocNewLogBuffer((unsigned long)(msgLen + sdLen), (unsigned long)(kPrefix + msgLen), psLogMsg,
                           pnLogMsgSize)) {
      char text[128];
      snprintf(text, sizeof text, "QUVAR: Unable to allocate log buffer. size: %d (MSG)", int(msgLen + sdLen));
      diagnostic(__LINE__, errno, text);
      lc_missing_count_strdata++;
      return -1;
    }
    b = log_Msg;
  }
  if (sdLen + 1 > n_LOG_MSG_SIZE) {
    lc_missing_count_maxstrdata++;
    return -1;
  }
  std::memcpy(b + kPrefix + msgLen, sd, sdLen);
  b[kPrefix + msgLen + sdLen] = ' ';
  msgLen += sdLen + 1;

  bool copied = true;
  bool fits = true;
  size_t textLen = 0;
  if (format) {
    size_t room = n_LOG_MSG_SIZE_HEADERS - kPrefix - msgLen;
    // Without param the format goes through "%s", so percent signs in it are plain text.
    int t = first.set ? vsnprintf(b + kPrefix + msgLen, room, format, first.list) : snprintf(b + kPrefix + msgLen, room, "%s", format);
    // vsnprintf reports the full length even when the output was cut, so the limit is tested
    // before the buffer grows.
    if (t >= 0 && msgLen + (unsigned long long)t > kMaxMessage) {
      lc_missing_count_maxmsg++;
      return -1;
    }
    // With "-" as data and 40000 characters of text, 1 + 1 + 40000 = 40002 exceeds 32769; the
    // buffer grows to 40003 and the text is printed again. A negative t also gets a second try.
    if (t < 0 || sdLen + 1 + size_t(t) > n_LOG_MSG_SIZE) {
      if (t >= 0) {
        size_t need = sdLen + 1 + size_t(t);
        if (!allocNewLogBuffer((unsigned long)need, (unsigned long)(kPrefix + msgLen), psLogMsg, pnLogMsgSize)) {
          char text[128];
          snprintf(text, sizeof text, "QUVAR: Unable to allocate log buffer. size: %d (MSG)", int(need));
          diagnostic(__LINE__, errno, text);
        }
        b = log_Msg;
      }
      // After a failed growth this prints a cut text into the old buffer; `fits` then turns false
      // and the call returns -1.
      room = n_LOG_MSG_SIZE_HEADERS - kPrefix - msgLen;
      t = second.set ? vsnprintf(b + kPrefix + msgLen, room, format, second.list)
                     : snprintf(b + kPrefix + msgLen, room, "%s", format);
    }
    if (t < 0) {
      copied = false;
    } else {
      textLen = size_t(t);
      fits = sdLen + 1 + textLen <= n_LOG_MSG_SIZE;
    }
  } else if (pData && nDataLen > 0) {
    if (msgLen + (unsigned long long)nDataLen > kMaxMessage) {
      lc_missing_count_maxmsg++;
      return -1;
    }
    size_t need = sdLen + 1 + nDataLen;
    if (need > n_LOG_MSG_SIZE) {
      if (!allocNewLogBuffer((unsigned long)need, (unsigned long)(kPrefix + msgLen), psLogMsg, pnLogMsgSize)) {
        char text[128];
        snprintf(text, sizeof text, "QUVAR: Unable to allocate log buffer. size: %d (MSG)", int(need));
        diagnostic(__LINE__, errno, text);
        copied = false;
      }
      b = log_Msg;
    }
    if (copied) {
      std::memcpy(b + kPrefix + msgLen, pData, nDataLen);
      textLen = nDataLen;
    }
  }
  if (!copied) {
    lc_missing_count_msg++;
    return -1;
  }
  if (!fits) {
    lc_missing_count_maxmsg++;
    return -1;
  }

  if (textLen == 0) {
    // MSG is optional, so a record without text gives back the separator written after the
    // structured data.
    b[kPrefix + msgLen - 1] = '\0';
    --msgLen;
  } else {
    msgLen += textLen;
  }
  if (msgLen >= n_LOG_MSG_SIZE_HEADERS) {
    lc_missing_count_maxmsgheader++;
    return -1;
  }

  int verDigits = version > 99 ? 3 : version > 9 ? 2 : 1;
  int priDigits = prival > 99 ? 3 : prival > 9 ? 2 : 1;
  // The 18 bytes exactly hold the longest prefix: 9 length digits, a space, '<', 3 digits, '>' and
  // 3 digits. Version 1 and priority 134 put the version at 17, '>' at 16, 134 at 13 to 15 and '<'
  // at 12.
  int p = kPrefix - verDigits;
  writeDigits(b + p, verDigits, version);
  b[--p] = '>';
  p -= priDigits;
  writeDigits(b + p, priDigits, prival);
  b[--p] = '<';
  // The octet count starts at '<'; its own digits and the space after them are not included.
  msgLen += size_t(verDigits + priDigits + 2);
  b[--p] = ' ';
  p -= 9;
  int lenDigits = printFmt9(b + p, unsigned(msgLen));
  // Skips the zero padding. In the example the length field starts at 2, so a length of 120 begins
  // at 2 + 9 - 3 = 8 and the result is 3 + 1 + 120 = 124.
  unsigned startPos = unsigned(p + 9 - lenDigits);
  *nSizeIniMsg = startPos;
  lc_ok_count++;
  return lenDigits + 1 + int(msgLen);
}
