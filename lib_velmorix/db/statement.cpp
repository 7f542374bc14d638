/*
 * Carries values into and out of SQL statements. On the way in, a parameter is measured, copied if
 * asked, and then corrected where a logical or date value is blank. On the way out, a column list
 * describes the fetched row, whose character values sit in one record buffer. The readers check
 * the column number and treat a read length of zero or less as no value. Two listings render bound
 * values as trace text.
 */
#include "lib_velmorix/db/statement.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/db/dbconnection.h"

using velmorix::tString;

tBindParam::tBindParam(char type, const void* acontent, msint length, msboolean copy,
                       msint sql_type)
    : content(const_cast<void*>(acontent)),
      tp(type),
      len(length),
      ilen(length),
      bCopyContent(copy),
      iSqlType(sql_type) {
  const char* c = static_cast<const char*>(acontent);
  Measure(c, length);
  // Numbers are held as an 8-byte double, so the length passed in does not decide how much of them
  // is copied.
  msint n = tp == 'N' || tp == 'R' ? 8 : length;
  if (copy && c) {
    // The nine spare zeroed bytes end the copied text with a NUL: a 5-byte value gets 14 bytes.
    char* own = new char[size_t(n > 0 ? n : 0) + 9]();
    if (n > 0) std::memcpy(own, c, size_t(n));
    content = own;
  }
  // Runs after the copy, so that a correction lands in the parameter's own bytes and not in the
  // caller's.
  Substitute();
}

void tBindParam::Substitute() {
  static const char kFalse[] = "F";
  static const char kBlankDate[] = "        ";
  // Any logical value other than 'T' is bound as 'F', blanks and NUL included. Without a copy the
  // pointer moves to a static text, which leaves the caller's record untouched.
  if (tp == 'L' && content && static_cast<char*>(content)[0] != 'T') {
    if (bCopyContent)
      static_cast<char*>(content)[0] = 'F';
    else
      content = const_cast<char*>(kFalse);
  }
  // An empty date is bound as eight blanks, the width of a stored date.
  if (tp == 'D' && content && static_cast<char*>(content)[0] == '\0') {
    if (bCopyContent) {
      delete[] static_cast<char*>(content);
      char* own = new char[9];
      std::memcpy(own, kBlankDate, 9);
      content = own;
    } else {
      content = const_cast<char*>(kBlankDate);
    }
  }
}

tBindParam::~tBindParam() {
  // Content that was not copied belongs to the caller or is one of the static texts, and must not
  // be freed.
  if (bCopyContent) delete[] static_cast<char*>(content);
}

tDATAField::tDATAField(const char* name, char type, msint len, msint dec)
    : sName(name), cType(type), iLen(len), iDec(dec) {}

tDATAField::~tDATAField() = default;

tCharField::tCharField(const char* name, char type, msint len, msint dec)
    : tDATAField(name, type, len, dec), pContent(new char[size_t(len > 0 ? len : 0) + 1]()) {}

tCharField::~tCharField() { delete[] pContent; }

// Text longer than the field is cut to iLen bytes; the buffer has one byte more for the
// terminator. The text must not be null.
void tCharField::SetText(const char* text) {
  size_t n = std::strlen(text);
  if (n > size_t(iLen > 0 ? iLen : 0)) n = size_t(iLen > 0 ? iLen : 0);
  std::memcpy(pContent, text, n);
  pContent[n] = '\0';
}

tString tNumericField::AsText() {
  tString s;
  // Ten significant digits: 12345678901.5 comes out as 1.23456789e+10.
  s.sprintf("%.10g", value);
  return s;
}

tString tIntegerField::AsText() {
  tString s;
  s.sprintf("%d", value);
  return s;
}

tString tDateTimeField::AsText() {
  tString s;
  s.sprintf("%04d-%02u-%02u %02u:%02u:%02u", value.year, value.month, value.day, value.hour,
            value.minute, value.second);
  return s;
}

// Keeps its own copy of the bytes; with a length of zero or less pData stays null and data is not
// read.
tImageField::tImageField(const char* name, const void* data, msint len)
    : tDATAField(name, 'I', len, 0), pData(nullptr) {
  if (len > 0) {
    pData = new char[size_t(len)];
    std::memcpy(pData, data, size_t(len));
  }
}

tImageField::~tImageField() { delete[] static_cast<char*>(pData); }

tString tImageField::AsText() {
  tString s;
  s.sprintf("<%d bytes>", iLen);
  return s;
}

namespace {
// Appends one line such as "#1 [C] [abc]". The value need not be NUL-terminated, since len bounds
// what is taken, and isnull wins over any value.
void AppendValue(tString& text, int n, char type, const char* value, msint len, bool isnull) {
  tString line;
  line.sprintf("#%d [%c] [", n, type);
  text << line;
  if (isnull) {
    text << msTr("#NULL#");
  } else if (type == 'M') {
    // A memo shows its start and its size.
    if (len > 0) text.Concat(value, len > 80 ? 80 : len);
    // A memo of 200 bytes shows its first 80, then the total of 200; one of exactly 80 appears
    // whole, without a total.
    if (len > 80) {
      tString size, total;
      size.sprintf("%d", int(len));
      total.sprintf(msTr("... (Total Size = %s bytes)"), size.Str());
      text << total;
    }
  } else if (len > 0) {
    text.Concat(value, len);
  }
  text << "]\n";
}

// The number of a parameter as the trace shows it: R is a whole number.
tString NumberText(char type, const void* content) {
  double d;  // the value may sit unaligned in a record image
  std::memcpy(&d, content, sizeof d);
  tString v;
  v.sprintf(type == 'R' ? "%.0f" : "%f", d);
  return v;
}

void ListHeader(tString& text) { text << msTr("\n-- Binded Parameters List --\n"); }
}  // namespace

// Replaces a column name that is empty or holds anything but letters, digits and "_": "COUNT(*)"
// as column 3 becomes "CFIELD3". The name is rewritten in place, so its buffer is expected to hold
// 64 bytes.
void AdjustColName(char* name, msint n) {
  bool ok = name[0] != '\0';
  for (const char* p = name; *p && ok; ++p)
    ok = std::isalnum(static_cast<unsigned char>(*p)) || *p == '_';
  if (!ok) std::snprintf(name, 64, "CFIELD%i", int(n));
}

void BindParms2Str(tAutoArray<tBindParam>& params, tString& text) {
  if (params.Count() == 0) return;
  ListHeader(text);
  for (int i = 0; i < params.Count(); ++i) {
    tBindParam* p = params.Get(i);
    // The value as the record holds it: a date as its text, not its record.
    const char* c = static_cast<const char*>(p->content);
    // A negative ilen marks a null parameter, whatever its content points to.
    if (p->ilen < 0 || !c) {
      AppendValue(text, i + 1, p->tp, nullptr, 0, true);
      continue;
    }
    switch (p->tp) {
      case 'N':
      case 'R': {
        tString v = NumberText(p->tp, c);
        AppendValue(text, i + 1, p->tp, v.Str(), v.Len(), false);
        break;
      }
      case 'M':
        AppendValue(text, i + 1, p->tp, c, p->len, false);
        break;
      case 'C':
      case 'D':
      case 'J':
      case 'L': {
        // The scan stops at the first NUL or at the type's width, because content that was not
        // copied may run straight into the next field of a record.
        const msint width = p->tp == 'C' ? p->len : (p->tp == 'L' ? 1 : 8);
        AppendValue(text, i + 1, p->tp, c, msint(strnlen(c, size_t(width > 0 ? width : 0))), false);
        break;
      }
      default:
        AppendValue(text, i + 1, p->tp, nullptr, 0, false);
    }
  }
}

void BindParms2StrDt(tAutoArray<tDATAField>& fields, tString& text) {
  if (fields.Count() == 0) return;
  ListHeader(text);
  for (int i = 0; i < fields.Count(); ++i) {
    tDATAField* f = fields.Get(i);
    const bool isnull = f->indicator == -1;
    // Eight-byte numbers skip AsText, so they are listed in the same format as bound parameters
    // and not cut to ten digits.
    if (!isnull && (f->Type() == 'N' || f->Type() == 'R') && f->Len() == 8) {
      tString v = NumberText(f->Type(), f->ContentPtr());
      AppendValue(text, i + 1, f->Type(), v.Str(), v.Len(), false);
      continue;
    }
    tString v = f->AsText();
    AppendValue(text, i + 1, f->Type(), v.Str(), v.Len(), isnull);
  }
}

tStatement::tStatement(tDBConnection* conn)
    : pDbConn(conn),
      bBindCols(true),
      bPreparedStmt(false),
      iStmtNativeError(0),
      pStmtFieldList(nullptr),
      pStmtMappedFields(nullptr),
      cStmtRecordBuffer(nullptr),
      nStmtRecordLength(0),
      iStmtFieldCount(0),
      iBindType(Select_Bind),
      bOnFirstBind(true),
      bInternalQuery(false),
      bBindLobFields(false),
      nPrefetch(50),
      nBindInputSize(0),
      nBindOutputSize(0),
      nRecordBufferSize(0),
      pStmtFile(nullptr) {}

tStatement::~tStatement() {
  // The connection is only borrowed, so it is not released here.
  FreeFieldList();
  delete[] cStmtRecordBuffer;
}

void tStatement::SetRecordBuffer(msint n) {
  // The buffer only grows: after a request for 100 bytes, one for 60 reuses it. Growing discards
  // the old contents and invalidates every pointer into them, so column content pointers must be
  // set again afterwards.
  if (n > nRecordBufferSize) {
    delete[] cStmtRecordBuffer;
    cStmtRecordBuffer = new char[size_t(n)];
    nRecordBufferSize = n;
  }
  if (n > 0) std::memset(cStmtRecordBuffer, 0, size_t(n));
  nStmtRecordLength = n;
}

msboolean tStatement::IsSelect(const char* query) {
  return pDbConn ? pDbConn->IsSelect(query) : false;
}

msboolean tStatement::IsDDL(const char* query) { return pDbConn ? pDbConn->IsDDL(query) : false; }

void tStatement::NewFieldList(msint cols) {
  FreeFieldList();
  if (cols <= 0) return;
  // The zeroed entries matter: FreeFieldList frees each dateContent, which must be null until it
  // is allocated.
  pStmtFieldList = new DATAField[size_t(cols)]();
  pStmtMappedFields = new signed char[size_t(cols)]();
  iStmtFieldCount = msint16(cols);
}

void tStatement::FreeFieldList() {
  if (pStmtFieldList) {
    for (int i = 0; i < iStmtFieldCount; ++i) {
      // dateContent is released with free, so it must come from malloc. The content pointer is
      // left alone, as it refers to the record buffer.
      std::free(pStmtFieldList[i].dateContent);
      pStmtFieldList[i].dateContent = nullptr;
    }
  }
  delete[] pStmtFieldList;
  delete[] pStmtMappedFields;
  pStmtFieldList = nullptr;
  pStmtMappedFields = nullptr;
  // With the pointers and the count cleared, a second call does nothing.
  iStmtFieldCount = 0;
}

namespace {
// Column numbers count from zero here.
DATAField& FieldAt(DATAField* list, msint count, msint i, const char* text) {
  ZIXASSERT(list && i >= 0 && i < count, text);
  return list[i];
}

// A character column's value must have its place in the record buffer.
void CheckContent(const DATAField& f, msint i, const char* format) {
  if (f.field_type != 'C' || f.content) return;
  tString t;
  t.sprintf(msTr(format), int(i));
  DoAssert(__FILE__, __LINE__, t.Str(), false);
}
}  // namespace

// For a character column this returns a pointer into the record buffer, not a copy, so it lasts
// only until that buffer is refilled or replaced. Other types give an empty string.
char* tStatement::FieldAsPChar(msint i) {
  DATAField& f = FieldAt(pStmtFieldList, iStmtFieldCount, i, "Invalid FieldNo on tStatement::FieldAsPChar");
  CheckContent(f, i, "Invalid Null ContentPrt on FieldAsPChar(%i)");
  char* value;
  if (f.field_type == 'C') {
    // Without a value for this row the bytes are cleared, or the caller would see what the buffer
    // held before.
    if (f.read_len <= 0 && f.field_len > 0) std::memset(f.content, 0, size_t(f.field_len));
    value = f.content;
  } else {
    static thread_local char empty[1];
    // Reset on each call, because the caller gets a writable pointer that all calls on this thread
    // share.
    empty[0] = '\0';
    value = empty;
  }
  if (pDbConn && pDbConn->bStmtTraceVerbose) EchoValue("tStatement::FieldAsPChar", i, f, value);
  return value;
}

// Returns a copy that outlives the row. Numbers and timestamps are formatted; a column without a
// value, or of another type, gives an empty string.
tString tStatement::FieldAsString(msint i) {
  DATAField& f = FieldAt(pStmtFieldList, iStmtFieldCount, i, "Invalid FieldNo on tStatement::FieldAsString");
  CheckContent(f, i, "Invalid Null ContentPrt on FieldAsString(%i)");
  tString s;
  if (f.read_len > 0) {
    switch (f.field_type) {
      case 'C':
        s = f.content;
        break;
      case 'N':
        s.sprintf("%.10g", f.dblval);
        break;
      case 'J':
        s.sprintf("%04d-%02u-%02u %02u:%02u:%02u", f.dateval.year, f.dateval.month, f.dateval.day,
                  f.dateval.hour, f.dateval.minute, f.dateval.second);
        break;
      default:
        break;
    }
  } else if (f.field_type == 'C' && f.field_len > 0) {
    std::memset(f.content, 0, size_t(f.field_len));
  }
  if (pDbConn && pDbConn->bStmtTraceVerbose) EchoValue("tStatement::FieldAsString", i, f, s.Str());
  return s;
}

double tStatement::FieldAsDouble(msint i) {
  DATAField& f = FieldAt(pStmtFieldList, iStmtFieldCount, i, "Invalid FieldNo on tStatement::FieldAsDouble");
  double d = 0;
  // A null reads as 0, and the stored number is reset too so that no earlier value lingers in it.
  if (f.read_len <= 0 || f.null == -1) {
    if (f.field_type == 'N') f.dblval = 0;
  } else if (f.field_type == 'N') {
    d = f.dblval;
  } else if (f.field_type == 'C' && f.content) {
    // Character columns convert by their leading number: "12.5kg" gives 12.5, and text without one
    // gives 0.
    d = std::strtod(f.content, nullptr);
  }
  if (pDbConn && pDbConn->bStmtTraceVerbose) {
    tString t;
    t.sprintf(msTr("Fld %i Name %s Ret [%15.4f]"), int(i), f.field_name, d);
    pDbConn->PushEchoMsg("tStatement::FieldAsDouble", t.Str(), false);
  }
  return d;
}

msboolean tStatement::FieldAsDateTime(msint i, tDbTimestamp& ts) {
  DATAField& f = FieldAt(pStmtFieldList, iStmtFieldCount, i, "Invalid FieldNo on tStatement::FieldAsDateTime");
  // Anything but a timestamp column with a value resets ts and answers false, so the caller can
  // tell a null from a date.
  if (f.field_type != 'J' || f.read_len <= 0) {
    ts = tDbTimestamp{};
    return false;
  }
  ts = f.dateval;
  return true;
}

// Uses the connection unchecked; callers test pDbConn and the verbose flag first.
void tStatement::EchoValue(const char* routine, msint i, const DATAField& f, const char* value) {
  tString t;
  t.sprintf(msTr("Fld %i Name %s Ret [%s]"), int(i), f.field_name, value ? value : "");
  pDbConn->PushEchoMsg(routine, t.Str(), false);
}

msboolean tStatement::CanRetry() {
  if (!pDbConn) return false;
  // Only a lock wait that timed out counts as worth retrying; the connection's dialect decides
  // that from the native error and SQL state.
  return pDbConn->Dialect().isLockWaitTimeOut(NativeError(), GetSQLState());
}
