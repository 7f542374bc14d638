// Syslog records: the resumable parser of RFC 5424 / RFC 3164 messages and
// octet-counted frames (RFC 6587), and the builder of the log-server record.
//
// Parser: never copies; it fills stLogMsg with positions and sizes inside the
// caller's buffer plus the decoded numbers and time, and counts each kind of
// error in the caller's stLogErr. Results: 1 parsed, 0 more data needed,
// -1 malformed (one counter stepped). Safe on any thread (no shared state).
//
// Builder: getSysLogMsg writes one record "<len> <pri>ver timestamp host
// app procid msgid sd [msg]" into one process-wide buffer. Calls must not
// overlap, and the caller copies the record out before the next call.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "lib_log/atomic_value.h"

enum SYSLOG_HEADER {
  SLH_PRI_BEGIN = 1,
  SLH_PRIVAL = 2,
  SLH_PRI_END = 3,
  SLH_VERSION = 4,
  SLH_TIMESTAMP = 5,
  SLH_FULL_DATE = 6,
  SLH_DATE_FULLYEAR = 7,
  SLH_DATE_MONTH = 8,
  SLH_DATE_MONTH_3164 = 9,
  SLH_DATE_MDAY = 10,
  SLH_DATE_MDAY_3164 = 11,
  SLH_FULL_TIME = 12,
  SLH_PARTIAL_TIME = 13,
  SLH_TIME_HOUR = 14,
  SLH_TIME_MINUTE = 15,
  SLH_TIME_SECOND = 16,
  SLH_TIME_SECOND_3164 = 17,
  SLH_TIME_SECFRAC = 18,
  SLH_TIME_OFFSET = 19,
  SLH_TIME_NUMOFFSET = 20,
  SLH_OFFSET_TIME_HOUR = 21,
  SLH_OFFSET_TIME_MINUTE = 22,
  SLH_HOSTNAME = 23,
  SLH_APP_NAME = 24,
  SLH_PROCID = 25,
  SLH_MSGID = 26,
  SLH_STRUCTURED_DATA = 27,
  SLH_SD_ELEMENT = 28,
  SLH_SD_PARAM = 29,
  SLH_SD_ID = 30,
  SLH_PARAM_NAME = 31,
  SLH_PARAM_VALUE = 32,
  SLH_SD_NAME = 33,
  SLH_MSG = 34,
  SLH_MSG_3164 = 35,
  SLH_END_MSG = 36
};

// One parsed message. Positions are byte offsets from the start of the
// caller's buffer (full 32 bits, wherever the message sits in the buffer);
// sizes are byte counts. A nil field ("-") has position 0 and size 0.
struct stLogMsg {
  stLogMsg() { clean(); }
  void clean();

  time_t tSec;             // timestamp, date and time taken as local time; 0 without a date
  const char* sMsg;        // the caller's buffer
  uint32_t tNSec;          // nanoseconds of the timestamp
  int32_t nTimeZone;       // offset from UTC in minutes, negative west
  uint32_t nMsgSize;       // position just after the parsed message
  uint32_t nLogSize;       // bytes consumed by this call
  uint32_t nLogMsgSize;    // MSG
  uint32_t nLogContentSize;     // RFC 3164: content after the tag
  uint32_t nLogContentIntSize;  // RFC 3164: content less the process id and brackets
  uint32_t nLogStrDataSize;
  uint32_t nLogMsgBOM;     // where MSG begins, byte-order mark included
  uint32_t nLogMsg;        // MSG after the byte-order mark
  uint32_t nLogContent;    // RFC 3164
  uint32_t nLogContentInt; // RFC 3164: after the process id's "]"
  uint32_t nLogTag;        // APP-NAME (RFC 3164: the tag)
  uint32_t nLogPid;        // PROCID (RFC 3164: the process id digits)
  uint32_t nLogMsgId;
  uint32_t nLogStrData;
  uint16_t nLogMsgBOMSize; // 3 with the UTF-8 byte-order mark
  uint16_t nHostNameSize;
  uint16_t nLogTagSize;
  uint16_t nLogPidSize;
  uint16_t nLogMsgIdSize;
  uint16_t nVersion;
  uint8_t cFacility;
  uint8_t cSeverity;
  uint32_t nLog;           // position of "<"
  uint32_t nHostName;
  uint8_t lSysLog5424;     // the message is in RFC 5424 form
};

constexpr int kLogErrCount = 65;

struct stLogErr {
  stLogErr() { clean(); }
  void clean();
  unsigned long long nErr[kLogErrCount];
};

extern const char* const eLogSeverityStr[8];
extern const char* const eLogFacilityStr[24];
extern const char* const eLogErrorStr[kLogErrCount];
extern const char* const SYSLOG_Month[12];

// Parses from *posMsg up to dataSize, starting at step cHeaderState, and
// moves *posMsg past what it consumed.
int readSysLogMsg(const char* data, unsigned int dataSize, unsigned int* posMsg, stLogMsg* resp,
                  stLogErr* pstNumErr, SYSLOG_HEADER cHeaderState);
// One octet-counted frame at the start of data. *nTamMsg is the whole
// frame's size once its prefix is known, else 0.
int readSysLog(const char* data, unsigned int dataSize, stLogMsg* resp, long long* nTamMsg, stLogErr* pstNumErr);

// Token readers: 1 read (position moved), 0 the data ended first, -1 mismatch.
int func_HAS_CHAR_VALUE(const char* data, unsigned int size, unsigned int* pos, char c);
int func_SP(const char* data, unsigned int size, unsigned int* pos);
int func_NILVALUE(const char* data, unsigned int size, unsigned int* pos);
int func_DIGIT(const char* data, unsigned int size, unsigned int* pos, unsigned min, unsigned max,
               long long* val, unsigned* nRead);
int func_is_DIGIT(const char* data, unsigned int size, unsigned int* pos);
int func_is_NONZERO_DIGIT(const char* data, unsigned int size, unsigned int* pos);
int func_ALFANUMERIC(const char* data, unsigned int size, unsigned int* pos, unsigned min, unsigned max,
                     unsigned* nRead);
int func_PRINTUSASCII(const char* data, unsigned int size, unsigned int* pos, unsigned min, unsigned max,
                      unsigned* nRead, bool hasSpace, bool ignoreExtraChars);
int func_PRINTUSASCII_DEFAULT(const char* data, unsigned int size, unsigned int* pos, unsigned min,
                              unsigned max, unsigned* nRead);
int func_PRINTUSASCII_SPACE(const char* data, unsigned int size, unsigned int* pos, unsigned min,
                            unsigned max, unsigned* nRead);
int func_UTF_8_STRING(const char* data, unsigned int size, unsigned int* pos, unsigned n);
int func_UTF_8_STRING_ESCAPE_ESPECIAL(const char* data, unsigned int size, unsigned int* pos, unsigned min,
                                      unsigned max, unsigned* nRead);
int func_CheckMonthStr(const char* data, unsigned int size, unsigned int* pos, long long* ret);

// Local time of *t: 0, else errno (-1 when errno is 0).
int my_localtime(tm* mtime, long* t);

// ---- Builder ----

// Builds one record (see the header comment). format/param give the text as
// printf arguments; with a null format the text is nDataLen bytes at pData.
// Returns the record's length, or -1; the record starts at
// *psLogMsg + *nSizeIniMsg. *psLogMsg and *pnLogMsgSize change only when the
// buffer is made or grows.
int getSysLogMsg(char** psLogMsg, unsigned long* pnLogMsgSize, unsigned int* nSizeIniMsg, const char* format,
                 va_list* param, const char* pData, unsigned long nDataLen, const char* sFunc,
                 unsigned char cFacility, unsigned char cSeverity, int nVersion, const char* sMsgId,
                 const char* sStrData, unsigned long nStrDataLen, const char* sHostId);
// Makes room for nNewSize bytes of variable part, keeping nOldMsgSize bytes.
bool allocNewLogBuffer(unsigned long nNewSize, unsigned long nOldMsgSize, char** psLogMsg,
                       unsigned long* pnLogMsgSize);

// Decimal conversions; none writes a terminating zero.
int to_chars_jeaiii(char* b, unsigned long length, uint32_t n);
int to_chars_jeaiii(char* b, unsigned long length, int32_t n);
int to_chars_jeaiii(char* b, unsigned long length, uint64_t n);
int to_chars_jeaiii(char* b, unsigned long length, int64_t n);
void hitoa(uint32_t n, char* b, unsigned long& len);
void hitoa(int32_t n, char* b, unsigned long& len);
void hitoa(uint64_t n, char* b, unsigned long& len);
void hitoa(int64_t n, char* b, unsigned long& len);
int printFmt2(char* p, unsigned num);
int printFmt4(char* p, unsigned num);
int printFmt6(char* p, unsigned num);
int printFmt9(char* p, unsigned num);
void log_timenow(unsigned long long* t);
void log_timediff(unsigned long long* d, unsigned long long a, unsigned long long b);

// Outcome counters of the builder: stepped atomically, never reset.
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_ok_count;
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_time;
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_header;
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_strdata;
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_maxstrdata;
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_msg;
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_maxmsg;
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_maxmsgheader;
extern quvar_atomic::__Atomic_Value_t<unsigned long long> lc_missing_count_tammsg;
