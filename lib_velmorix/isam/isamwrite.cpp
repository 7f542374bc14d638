// tISAMFile: what appends and updates share: field values as bound
// parameters or literals, record-number parameters, right-trimming and the
// classing of a refused statement.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "lib_base/translate.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

namespace {

// Removes, from position from on, every blank that stands directly before a
// single quote (runs of them too). With keep_blank, a quoted value that this
// would leave empty keeps one blank: where the database reads '' as NULL, a
// blank value of any field the trim reaches would be written as NULL (and a
// NOT NULL column, D_E_L_E_T_ among them, refuses the insert).
void TrimBlanksBeforeQuotes(std::string& s, size_t from, bool keep_blank = false) {
  std::string out = s.substr(0, from);
  // Inside a literal at from when an odd number of quotes stands before it
  // (a doubled quote counts twice); value = where its text starts in out.
  bool inside = std::count(s.begin(), s.begin() + std::min(from, s.size()), '\'') % 2 == 1;
  size_t value = from;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\'') {
      const bool closes = inside && !(i + 1 < s.size() && s[i + 1] == '\'');
      const bool blanks = out.size() > from && out.back() == ' ';
      while (out.size() > from && out.back() == ' ') out.pop_back();
      if (keep_blank && closes && blanks && out.size() == value) out += ' ';
      if (inside && !closes) {
        out += "''";  // a doubled quote inside the value
        ++i;
        continue;
      }
      inside = !inside;
      if (inside) value = out.size() + 1;
    }
    out += s[i];
  }
  s.swap(out);
}

// "YYYYMMDD" of a real calendar day.
bool ValidDateText(const char* v, msint len) {
  if (len < 8) return false;
  for (int i = 0; i < 8; ++i)
    if (v[i] < '0' || v[i] > '9') return false;
  const int y = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  const int m = (v[4] - '0') * 10 + (v[5] - '0');
  const int d = (v[6] - '0') * 10 + (v[7] - '0');
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

// What a spare must be to be taken again: dates hold a converted record of
// their own, and a parameter that copied its value cannot be pointed at
// another.
bool Reusable(const tBindParam* p) { return p->tp != 'J' && !p->bCopyContent; }

}  // namespace

msboolean tISAMFile::RTrimApplies(tField* f) {
  return pDbConn->Dialect().rtrimPerField ? f->GetRTrim() : pDbConn->bUseRTrim;
}

// Whether a number's text fits its field with a digit to spare, so the
// formatting check below could not refuse it: most written numbers, without
// printing each one.
static bool NumberClearlyFits(tField* f, const char* record) {
  double v;
  std::memcpy(&v, record + f->OffSet(), sizeof v);
  if (!std::isfinite(v)) return false;
  const msint decs = f->Dec() > 32 ? 32 : (f->Dec() < 0 ? 0 : f->Dec());
  const msint limit = f->Len() > 32 ? 32 : f->Len();
  // Integer digits the field leaves; rounding adds at most one digit.
  const msint digits = limit - (decs > 0 ? decs + 1 : 0) - 1;
  if (digits <= 0) return false;
  static constexpr double kPowers[] = {1,    1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                       1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
                                       1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26,
                                       1e27, 1e28, 1e29, 1e30, 1e31, 1e32};
  return std::fabs(v) < kPowers[digits];
}

void tISAMFile::CheckWrittenValue(msint16 fld, const char* record) {
  CheckWrittenField(fld, TableDef()->GetField(fld), record);
}

void tISAMFile::CheckWrittenField(msint16 fld, tField* f, const char* record) {
  const char type = f->Type();
  if (type != 'D' && type != 'J' && type != 'L' && type != 'N') return;
  if (type == 'N' && NumberClearlyFits(f, record)) return;
  CheckWrittenText(fld, f, record);
}

// Apart from the quick checks above, which most values pass.
void tISAMFile::CheckWrittenText(msint16 fld, tField* f, const char* record) {
  const char type = f->Type();
  // A number's text is at most 32 digits with its sign and point.
  tAutoChar scratch(96, __FILE__, __LINE__);
  GetFieldData(fld, scratch, record, false, false, false);
  if (type != 'J' || bValueRefused) return;
  // A date-time is empty or a whole calendar date.
  const char* v = record + f->OffSet();
  if (v[0] == '\0' || v[0] == ' ') return;
  if (!ValidDateText(v, f->Len())) {
    bValueRefused = true;
    if (iRefusedField < 0) iRefusedField = fld;
  }
}

msboolean tISAMFile::WriteRefused(const char* routine) {
  const msboolean shortRecord = bRecordShort;
  const msboolean refused = bValueRefused;
  const msint16 fld = iRefusedField;
  bRecordShort = false;
  bValueRefused = false;
  iRefusedField = -1;
  if (!shortRecord && !refused) return false;
  tString text;
  if (shortRecord) {
    text.sprintf(msTr("Record shorter than the record length (%d) of table [%s]: nothing written.\n"),
                 int(TableDef()->RecLen()), TableName());
  } else {
    tField* f = fld >= 0 && fld < TableDef()->FieldCount() ? TableDef()->GetField(fld) : nullptr;
    text.sprintf(msTr("Value of field [%s] (type %c, length %d) does not fit its field: nothing "
                      "written.\n"),
                 f ? f->Name() : "?", f ? f->Type() : '?', f ? int(f->Len()) : 0);
  }
  pDbConn->PushZixError(COMMAND_FAILED, routine, text.Str(), this, true);
  return true;
}

void tISAMFile::AddFieldParam(tAutoArray<tBindParam>& params, msint16 fld, char* record) {
  cIsamQuery << pDbConn->GetBindVar(params.Count());
  MakeFieldParam(params, fld, record);
}

void tISAMFile::MakeFieldParam(tAutoArray<tBindParam>& params, msint16 fld, char* record, msint slot) {
  MakeFieldParam(params, fld, TableDef()->GetField(fld), record, slot);
}

void tISAMFile::MakeFieldParam(tAutoArray<tBindParam>& params, msint16 fld, tField* f, char* record,
                               msint slot) {
  CheckWrittenField(fld, f, record);
  char* value = record + f->OffSet();
  tBindParam* p = slot >= 0 && slot < params.Count() ? params.Get(slot) : nullptr;
  // A kept parameter of the same type takes the new value in place; dates
  // hold a converted record of their own and are made anew.
  if (p && f->Type() != 'J' && p->tp == f->Type() && !p->bCopyContent) {
    p->Refill(value, f->Len());
  } else if (tBindParam* spare = slot < 0 ? TakeSpare(f->Type(), 0) : nullptr) {
    spare->Refill(value, f->Len());
    params.Add(p = spare);
  } else {
    if (f->Type() == 'J' && pDbConn->GetBindTypeDate() == 9)
      p = new tBindParamDate('J', value, f->Len());
    else if (f->Type() == 'J' && pDbConn->GetBindTypeDate() == 11)
      p = new tBindParamDateTime('J', value, f->Len());
    else
      p = new tBindParam(f->Type(), value, f->Len());
    PlaceParam(params, p, slot);
  }
  // An empty date is blank in the image as well, as its parameter says.
  if (f->Type() == 'D' && value[0] == '\0') std::memset(value, ' ', size_t(f->Len() < 8 ? f->Len() : 8));
  // A character value ends at its first NUL, as its literal does.
  if (f->Type() == 'C' && p->ilen > 0)
    p->len = msint(p->ilen = msint64(strnlen(value, size_t(f->Len()))));
  if ((f->Type() == 'C' || f->Type() == 'D') && p->ilen >= 0 && RTrimApplies(f)) {
    const char* text = static_cast<const char*>(p->Content());
    msint n = msint(strnlen(text, size_t(f->Len())));
    while (n > 0 && text[n - 1] == ' ') --n;
    if (n == 0 && pDbConn->Dialect().emptyStringIsNull) n = 1;
    p->len = n;
    p->ilen = n;
  }
}

void tISAMFile::AddFieldLiteral(msint16 fld, const char* record) {
  CheckWrittenValue(fld, record);
  tField* f = TableDef()->GetField(fld);
  if (f->Type() != 'J') {
    GetFieldData(fld, cIsamQuery, record, true, true, true);
    return;
  }
  tAutoChar scratch(64, __FILE__, __LINE__);
  GetFieldData(fld, scratch, record, true, true, true);
  tString text;
  pDbConn->ConvertCTOD(text, scratch.buf ? scratch.buf : "");
  cIsamQuery << text.Str();
}

void tISAMFile::AddRecnoParam(tAutoArray<tBindParam>& params, const double* value,
                              msboolean large_type) {
  cIsamQuery << pDbConn->GetBindVar(params.Count());
  MakeRecnoParam(params, value, large_type);
}

void tISAMFile::MakeRecnoParam(tAutoArray<tBindParam>& params, const double* value,
                               msboolean large_type, msint slot) {
  const msint sql_type =
      large_type && TableDef()->IsLargeRecno() ? pDbConn->Dialect().largeRecnoParamType : 0;
  tBindParam* p = slot >= 0 && slot < params.Count() ? params.Get(slot) : nullptr;
  if (p && p->tp == 'R' && p->iSqlType == sql_type && !p->bCopyContent) {
    p->Refill(value, 8);
  } else if (tBindParam* spare = slot < 0 ? TakeSpare('R', sql_type) : nullptr) {
    spare->Refill(value, 8);
    params.Add(spare);
  } else {
    PlaceParam(params, new tBindParam('R', value, 8, false, sql_type), slot);
  }
}

void tISAMFile::RecycleParams(tAutoArray<tBindParam>& params) {
  // Taken out without deleting them (the spares own them now); the slot
  // list stays for the next parameters. What cannot be taken again is freed.
  while (params.Count() > 0) {
    tBindParam* p = params.Last();
    params.Delete(params.Count() - 1);
    if (Reusable(p))
      aSpareParams.push_back(p);
    else
      delete p;
  }
}

tBindParam* tISAMFile::TakeSpare(char tp, msint sql_type) {
  for (size_t i = 0; i < aSpareParams.size(); ++i) {
    tBindParam* p = aSpareParams[i];
    if (p->tp != tp || p->iSqlType != sql_type) continue;
    aSpareParams[i] = aSpareParams.back();
    aSpareParams.pop_back();
    return p;
  }
  return nullptr;
}

void tISAMFile::PlaceParam(tAutoArray<tBindParam>& params, tBindParam* p, msint slot) {
  if (slot < 0 || slot >= params.Count()) {
    params.Add(p);
    return;
  }
  delete params.Get(slot);
  params.Put(slot, p);
}

void tISAMFile::TrimLiteralText(const char* anchor, const char* first_sep, const char* next_sep,
                                msboolean keep_blank) {
  std::string s(cIsamQuery.buf ? cIsamQuery.buf : "");
  const tDialect& dialect = pDbConn->Dialect();
  if (!dialect.rtrimPerField) {
    if (!pDbConn->bUseRTrim) return;
    TrimBlanksBeforeQuotes(s, 0);
    cIsamQuery = s.c_str();
    return;
  }
  tTableDefinition* def = TableDef();
  const size_t base = s.find(anchor);
  if (base == std::string::npos) return;
  bool changed = false;
  for (msint16 i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (!f->GetRTrim()) continue;
    size_t pos = base + std::strlen(anchor);
    const bool numeric = f->Type() == 'N' || f->Type() == 'R';
    for (msint16 j = 0; j <= i && pos != std::string::npos; ++j) {
      const char* sep = numeric ? "," : (j == 0 ? first_sep : next_sep);
      pos = s.find(sep, pos);
      if (pos != std::string::npos) pos += std::strlen(sep);
    }
    if (pos == std::string::npos || pos > s.size()) continue;
    TrimBlanksBeforeQuotes(s, pos, keep_blank && dialect.emptyStringIsNull);
    changed = true;
    // The trim keeps a blank in every value it empties; this field's own
    // value keeps one when it was empty already (nothing to trim), where the
    // database would otherwise read an empty string as NULL.
    if (keep_blank && dialect.emptyStringIsNull) {
      size_t q = s.find('\'', pos);
      if (q == pos) s.insert(pos, 1, ' ');
    }
  }
  if (changed) cIsamQuery = s.c_str();
}

msint16 tISAMFile::RefusedCode(msint16 other) {
  return pDbConn->IsConstraintViolation(WriteStmt()->NativeError()) ? msint16(-37) : other;
}

tStatement* tISAMFile::WriteStmt() { return pLastWriteStmt ? pLastWriteStmt : pIsamFileStmt; }

msboolean tISAMFile::ExecuteBound(const char* text, tAutoArray<tBindParam>& params,
                                  const char* routine, msboolean log_error,
                                  msboolean selects) {
  if (!pDbConn->bUsePrepared || params.Count() == 0) {
    pLastWriteStmt = pIsamFileStmt;
    return pIsamFileStmt->ExecuteWithParams(text, params, routine, log_error, true);
  }
  // Writes keep a statement of their own, so the next append or update of
  // the same fields (or a retry) runs on the text already prepared there
  // whatever the cursor's reads did in between.
  if (!pIsamWriteStmt) pIsamWriteStmt = pDbConn->GetNewStatement();
  pLastWriteStmt = pIsamWriteStmt;
  // A write has no result columns, unless its text ends in a select (the
  // number a database-numbered insert was given).
  pIsamWriteStmt->bBindCols = selects;
  return pIsamWriteStmt->ExecuteWithParams(text, params, routine, log_error, true);
}
