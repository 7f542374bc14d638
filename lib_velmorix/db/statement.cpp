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
  if (tp == 'N' || tp == 'R') {
    len = 8;
    ilen = 8;
  }
  if (!c) {
    ilen = -1;
  } else if ((tp == 'C' || tp == 'J') && c[0] == '\0') {
    ilen = -1;
  } else if (tp == 'M' && length <= 0) {
    // Binary memo content may start with a zero byte: only no content is NULL.
    ilen = -1;
  } else if (tp == 'J' && c[0] == ' ') {
    ilen = -1;
  }
  msint n = tp == 'N' || tp == 'R' ? 8 : length;
  if (copy && c) {
    char* own = new char[size_t(n > 0 ? n : 0) + 9]();
    if (n > 0) std::memcpy(own, c, size_t(n));
    content = own;
  }
  static const char kFalse[] = "F";
  static const char kBlankDate[] = "        ";
  if (tp == 'L' && content && static_cast<char*>(content)[0] != 'T') {
    if (bCopyContent)
      static_cast<char*>(content)[0] = 'F';
    else
      content = const_cast<char*>(kFalse);
  }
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
  if (bCopyContent) delete[] static_cast<char*>(content);
}

tDATAField::tDATAField(const char* name, char type, msint len, msint dec)
    : sName(name), cType(type), iLen(len), iDec(dec) {}

tDATAField::~tDATAField() = default;

tCharField::tCharField(const char* name, char type, msint len, msint dec)
    : tDATAField(name, type, len, dec), pContent(new char[size_t(len > 0 ? len : 0) + 1]()) {}

tCharField::~tCharField() { delete[] pContent; }

void tCharField::SetText(const char* text) {
  size_t n = std::strlen(text);
  if (n > size_t(iLen > 0 ? iLen : 0)) n = size_t(iLen > 0 ? iLen : 0);
  std::memcpy(pContent, text, n);
  pContent[n] = '\0';
}

tString tNumericField::AsText() {
  tString s;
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
void AppendValue(tString& text, int n, char type, const char* value, msint len, bool isnull) {
  tString line;
  line.sprintf("#%d [%c] [", n, type);
  text << line;
  if (isnull) {
    text << "#NULL#";
  } else {
    msint shown = len;
    if (type == 'M' && shown > 80) shown = 80;
    if (shown > 0) text.Concat(value, shown);
  }
  text << "]\n";
}
}  // namespace

void AdjustColName(char* name, msint n) {
  bool ok = name[0] != '\0';
  for (const char* p = name; *p && ok; ++p)
    ok = std::isalnum(static_cast<unsigned char>(*p)) || *p == '_';
  if (!ok) std::snprintf(name, 64, "CFIELD%i", int(n));
}

void BindParms2Str(tAutoArray<tBindParam>& params, tString& text) {
  text << "-- Binded Parameters List --\n";
  for (int i = 0; i < params.Count(); ++i) {
    tBindParam* p = params.Get(i);
    // The value as the record holds it: a date as its text, not its record.
    const char* c = static_cast<const char*>(p->content);
    if (p->ilen < 0 || !c) {
      AppendValue(text, i + 1, p->tp, nullptr, 0, true);
    } else if (p->tp == 'N' || p->tp == 'R') {
      tString v;
      double d;  // the value may sit unaligned in a record image
      std::memcpy(&d, p->content, sizeof d);
      v.sprintf("%.10g", d);
      AppendValue(text, i + 1, p->tp, v.Str(), v.Len(), false);
    } else if (p->tp == 'M') {
      AppendValue(text, i + 1, p->tp, c, p->len, false);
    } else {
      const msint width = p->tp == 'J' ? 8 : p->len;
      msint n = msint(strnlen(c, size_t(width > 0 ? width : 0)));
      AppendValue(text, i + 1, p->tp, c, n, false);
    }
  }
}

void BindParms2StrDt(tAutoArray<tDATAField>& fields, tString& text) {
  text << "-- Binded Parameters List --\n";
  for (int i = 0; i < fields.Count(); ++i) {
    tDATAField* f = fields.Get(i);
    tString v = f->AsText();
    AppendValue(text, i + 1, f->Type(), v.Str(), v.Len(), f->indicator == -1);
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
  FreeFieldList();
  delete[] cStmtRecordBuffer;
}

void tStatement::SetRecordBuffer(msint n) {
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
  pStmtFieldList = new DATAField[size_t(cols)]();
  pStmtMappedFields = new signed char[size_t(cols)]();
  iStmtFieldCount = msint16(cols);
}

void tStatement::FreeFieldList() {
  if (pStmtFieldList) {
    for (int i = 0; i < iStmtFieldCount; ++i) {
      std::free(pStmtFieldList[i].dateContent);
      pStmtFieldList[i].dateContent = nullptr;
    }
  }
  delete[] pStmtFieldList;
  delete[] pStmtMappedFields;
  pStmtFieldList = nullptr;
  pStmtMappedFields = nullptr;
  iStmtFieldCount = 0;
}

namespace {
DATAField& FieldAt(DATAField* list, msint count, msint i) {
  ZIXASSERT(list && i >= 0 && i < count, "Invalid field number");
  return list[i];
}
}  // namespace

char* tStatement::FieldAsPChar(msint i) {
  DATAField& f = FieldAt(pStmtFieldList, iStmtFieldCount, i);
  if (f.field_type == 'C' && f.content) {
    if (f.read_len <= 0 && f.field_len > 0) std::memset(f.content, 0, size_t(f.field_len));
    return f.content;
  }
  static thread_local char empty[1];
  empty[0] = '\0';
  return empty;
}

tString tStatement::FieldAsString(msint i) {
  DATAField& f = FieldAt(pStmtFieldList, iStmtFieldCount, i);
  tString s;
  if (f.read_len <= 0) return s;
  switch (f.field_type) {
    case 'C':
      if (f.content) s = f.content;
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
  return s;
}

double tStatement::FieldAsDouble(msint i) {
  DATAField& f = FieldAt(pStmtFieldList, iStmtFieldCount, i);
  if (f.read_len <= 0) return 0;
  if (f.field_type == 'N') return f.dblval;
  if (f.field_type == 'C' && f.content) return std::strtod(f.content, nullptr);
  return 0;
}

msboolean tStatement::FieldAsDateTime(msint i, tDbTimestamp& ts) {
  DATAField& f = FieldAt(pStmtFieldList, iStmtFieldCount, i);
  if (f.field_type != 'J' || f.read_len <= 0) {
    ts = tDbTimestamp{};
    return false;
  }
  ts = f.dateval;
  return true;
}

msboolean tStatement::CanRetry() {
  if (!pDbConn) return false;
  return pDbConn->Dialect().isLockWaitTimeOut(NativeError(), GetSQLState());
}
