// tISAMFile: composition of the cursor selects and field values as SQL text.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

// ---- Round -----------------------------------------------------------------------

double Round(double x, msint decs) {
  // Covers the usual scales without calling pow. Other values, negative ones included, go to pow:
  // Round(1234, -2) scales to 12.34, keeps 12 and returns 1200.
  static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                   1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
                                   1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26,
                                   1e27, 1e28, 1e29, 1e30, 1e31, 1e32};
  double factor = decs >= 0 && decs <= 32 ? kPowers[decs] : std::pow(10.0, decs);
  // Rounding works on the absolute value, so halves move away from zero in both directions: -2.5
  // with no decimals becomes -3.
  double sign = x < 0 ? -1.0 : 1.0;
  double product = std::fabs(x) * factor;
  // Too large for the scale: no decimals left to round (and inf/inf is NaN).
  if (!std::isfinite(product)) return x;
  double whole = std::floor(product);
  // The limit lies just under one half because a decimal half is often stored slightly low. 0.285
  // * 100 yields 28.499999999999996, which still goes up to 29 and returns 0.29.
  if (product - whole >= 0.49999999999999) whole += 1;
  return whole / factor * sign;
}

// ---- composition pieces --------------------------------------------------------------

const tString& tISAMFile::GetOwner() {
  return IsTempFile() ? pDbConn->GetTempOwner() : pDbConn->GetOwner();
}

// The limit is remembered even with no statement present; an existing one also gets it as its
// prefetch at once.
void tISAMFile::SetRowCountDefault() {
  iRowCountLimit = nRowCountDefault;
  if (pIsamFileStmt) pIsamFileStmt->SetStmtPrefetch(iRowCountLimit);
}

void tISAMFile::SetRowCountFiltered() {
  iRowCountLimit = nRowCountFiltered;
  if (pIsamFileStmt) pIsamFileStmt->SetStmtPrefetch(iRowCountLimit);
}

void tISAMFile::SetRowCountForFilter() {
  if (HasFilter())
    SetRowCountFiltered();
  else
    SetRowCountDefault();
}

// Drops the statement together with the query text kept for it, so that the text cannot describe a
// statement that is gone. The pointer is cleared, so a second call returns at once.
void tISAMFile::InvalidateStmtCache() {
  if (!pIsamRecnoStmt) return;
  sIsamCurrentRecordQuery = "";
  pIsamRecnoStmt->Close();
  delete pIsamRecnoStmt;
  pIsamRecnoStmt = nullptr;
}

// Begins a new query in cIsamQuery and clears bIsamHasWhere, by which the later pieces choose
// between WHERE and AND. The key condition from GetWhereExpr has to come before GetDeletedExpr and
// GetFilterExpr, because without an index it writes WHERE unconditionally; GetOrderExpr comes
// last.
void tISAMFile::StartSelect(msboolean use_index, msboolean ascending) {
  bIsamHasWhere = false;
  cIsamQuery = "SELECT ";
  GetSelectHint(use_index, ascending);
  cIsamQuery << "R_E_C_N_O_";
  CompleteOrder(0);
  cIsamQuery << " FROM " << GetOwner().Str() << TableName();
}

msboolean tISAMFile::PutSpacesOnWhere(const char* op) {
  return !(op && op[0] == '<' && op[1] == ' ');
}

void tISAMFile::AddBindValue(tAutoArray<tBindParam>* params, char type, const void* data,
                             msint len) {
  // The marker is made from the count before the value is added, so the text must be written first
  // to keep markers and parameters in step.
  cIsamQuery << pDbConn->GetBindVar(params->Count());
  BindValue(params, type, data, len, true);
}

void tISAMFile::BindValue(tAutoArray<tBindParam>* params, char type, const void* data, msint len,
                          msboolean copy) {
  // A character value ends at its first NUL, as its literal would.
  if (type == 'C') len = msint(strnlen(static_cast<const char*>(data), size_t(len)));
  params->Add(new tBindParam(type, data, len, copy));
}

// Gives the type, address and length under which a key column is bound. The record number is taken
// from the cursor, not from the record, and goes as decimal text of type 'C'.
char tISAMFile::KeyValue(tField* f, msint col, const char* record, const void*& data,
                         msint& len) {
  if (col == TableDef()->RecnoPos()) {
    const char* text = _msxtoa(msint64(RecNo()));
    // The digits go into a member so that the address stays valid after the return; the next call
    // for this column overwrites them.
    const size_t n = strnlen(text, sizeof cSeekRecnoText - 1);
    std::memcpy(cSeekRecnoText, text, n);
    cSeekRecnoText[n] = '\0';
    data = cSeekRecnoText;
    len = msint(n);
    return 'C';
  }
  const char type = f->Type();
  // Points into the caller's record, which therefore must stay unchanged for as long as the
  // address is used.
  data = record + f->OffSet();
  len = f->CmpLen();
  // A character value ends at its first NUL, as its literal would.
  if (type == 'C') len = msint(strnlen(static_cast<const char*>(data), size_t(len)));
  return type;
}

void tISAMFile::BindKeyValue(tAutoArray<tBindParam>* params, tField* f, msint col,
                             const char* record) {
  const void* data = nullptr;
  msint len = 0;
  const char type = KeyValue(f, col, record, data, len);
  // Text stays where it is (the record, or the record number's text) until
  // the statement has run; a number is copied, aligned for the drivers that
  // bind it where it stands.
  params->Add(new tBindParam(type, data, len, type == 'N' || type == 'R'));
}

// Tells whether a key column can be left out of the WHERE. Only an operator holding ">="
// qualifies, and only when the record's value is null, as such a bound excludes nothing. Types N,
// R and D and the record number column always keep their condition.
msboolean tISAMFile::KeyConditionDropped(tField* f, msint col, const char* op,
                                         const char* record) {
  const char type = f->Type();
  return type != 'N' && type != 'R' && type != 'D' && std::strstr(op, ">=") &&
         col != TableDef()->RecnoPos() && f->IsNull(record);
}

namespace {

bool IsBpchar(const char* dbtype) {
  return dbtype && (strcasecmp(dbtype, "CHAR") == 0 || strcasecmp(dbtype, "BPCHAR") == 0);
}

}  // namespace

// The field is wrapped only when both it and the connection accept nulls, so that a null row
// compares and sorts as the field's default. GetWhereExpr and GetOrderExpr both use this form,
// which keeps the range and the order consistent. It is a template so that the text can go to a
// string or straight into the query buffer.
template <class tOut>
void tISAMFile::AppendColumnExpr(tField* f, tOut& out) {
  if (f->IsAcceptNull() && pDbConn->bFieldsAcceptNull) {
    tString dflt;
    f->GetDefaultExpr(dflt);
    out << pDbConn->GetCoalesceFn() << "(" << f->Name() << "," << dflt.Str() << ")";
  } else {
    out << f->Name();
  }
}

void tISAMFile::ColumnExpr(tField* f, tString& out) { AppendColumnExpr(f, out); }

// Compares the first up_to columns of the current index with the values in record: all but the
// last with "=", the last with last_eq. For columns A, B, C, up_to 3 and ">" this reads A = a AND
// B = b AND C > c. With params most values become bind markers, otherwise literals. Without a
// usable index it compares the record number instead.
void tISAMFile::GetWhereExpr(const char* record, msint up_to, const char* last_eq,
                             msboolean back, tAutoArray<tBindParam>* params) {
  tTableDefinition* def = TableDef();
  tIndexDefinition* index = GetCurrentIndex();
  if ((iIsamCurrentOrder != 0 || theIndex0) && index) {
    const bool castKeys = pDbConn->Dialect().keyValuesCast;
    msint written = 0, dropped = 0;
    char op[8];
    std::strcpy(op, " = ");
    for (msint i = 0; i < up_to && i < index->Count(); ++i) {
      msint col = index->GetElement(i);
      // The deleted mark gets no key condition here; GetDeletedExpr writes the test for it.
      if (col == def->DeletePos()) continue;
      ZIXASSERT(col >= 0 && col < def->FieldCount(), "Invalid Field");
      tField* f = def->GetField(col);
      if (i == up_to - 1) {
        // " " and the last operator, at most six characters.
        op[0] = ' ';
        std::strncpy(op + 1, last_eq, sizeof op - 2);
        op[sizeof op - 1] = '\0';
      }
      char type = f->Type();
      if (KeyConditionDropped(f, col, op, record)) {
        ++dropped;
        continue;
      }
      // The WHERE keyword waits for the first condition actually written.
      if (!bIsamHasWhere) {
        cIsamQuery << " WHERE ";
        bIsamHasWhere = true;
      }
      // Counts conditions written, not columns visited: when the first column is skipped, the
      // second must not start with AND.
      cIsamQuery << (written ? " AND " : " ");
      ++written;
      // Date keys are compared as text through the expression ConvertDTOC gives, or by the bare
      // name when it gives none. Their value stays a literal even when params is passed.
      if (type == 'J') {
        tString expr;
        pDbConn->ConvertDTOC(expr, f->Name());
        if (!expr.Len()) expr = f->Name();
        cIsamQuery << expr.Str() << op;
        msint mark = msint(std::strlen(cIsamQuery));
        GetFieldData(msint16(col), cIsamQuery, record, PutSpacesOnWhere(op), true, true);
        // A blank date comes back as NULL, and no comparison with NULL is true. The text is cut
        // back to the mark and eight blanks take its place.
        if (std::strcmp(cIsamQuery.buf + mark, "NULL") == 0) {
          cIsamQuery.buf[mark] = '\0';
          cIsamQuery << "'        '";
        }
        continue;
      }
      // Written in place: a key column costs no string of its own.
      AppendColumnExpr(f, cIsamQuery);
      cIsamQuery << op;
      if (col == def->RecnoPos()) {
        if (params) {
          cIsamQuery << pDbConn->GetBindVar(params->Count());
          BindKeyValue(params, f, col, record);
        } else {
          cIsamQuery << _msxtoa(msint64(RecNo()));
        }
        continue;
      }
      // For a CHAR(6) column the value becomes CAST((value) AS CHAR(6)), and the cast supplies the
      // trailing blanks. That is why the literal below is written without padding; columns of
      // other types get only the parentheses.
      const bool cast = castKeys && IsBpchar(f->GetDBType());
      if (castKeys) cIsamQuery << (cast ? "CAST((" : "(");
      if (params) {
        cIsamQuery << pDbConn->GetBindVar(params->Count());
        BindKeyValue(params, f, col, record);
      } else
        GetFieldData(msint16(col), cIsamQuery, record, castKeys ? false : PutSpacesOnWhere(op),
                     true, true);
      if (castKeys) {
        cIsamQuery << ")";
        if (cast) cIsamQuery << " AS CHAR(" << _msxtoa(msint(f->Len())) << "))";
      }
    }
    // Dropped columns are taken off the count: with up_to 3 and one dropped, 2 is passed on.
    CompleteWhere(up_to - dropped, index, written, back);
    return;
  }
  msrecno ref = pIsamCache->RecNo();
  // With no record in the cache, an operator holding '>' starts from 0. The others get -1, as in
  // R_E_C_N_O_ = -1, instead of comparing with 0.
  if (ref == 0) ref = std::strchr(last_eq, '>') ? 0 : -1;
  cIsamQuery << " WHERE " << "R_E_C_N_O_ " << last_eq;
  const char* text = _msxtoa(msint64(ref));
  if (params)
    AddBindValue(params, 'C', text, msint(std::strlen(text)));
  else
    cIsamQuery << text;
  bIsamHasWhere = true;
}

// Adds nothing when deleted records are not filtered or the table has no such column. It sets
// bIsamHasWhere because it may be the first condition of the query.
void tISAMFile::GetDeletedExpr(tAutoArray<tBindParam>* params) {
  if (!bFilterDeletedRecords || TableDef()->DeletePos() < 0) return;
  cIsamQuery << (bIsamHasWhere ? " AND " : " WHERE ") << "D_E_L_E_T_";
  if (params) {
    cIsamQuery << " = " << pDbConn->GetBindVar(params->Count());
    BindValue(params, 'C', kNotDeleted, 1, false);
  } else {
    cIsamQuery << " = ' '";
  }
  bIsamHasWhere = true;
}

void tISAMFile::GetFilterExpr() {
  for (int i = 0; i < aIsamFilterList.Count(); ++i) {
    cIsamQuery << (bIsamHasWhere ? " AND " : " WHERE ");
    bIsamHasWhere = true;
    // The parentheses keep an OR inside one filter from reaching its neighbours, as in (A = 1 OR B
    // = 2) AND (C = 3).
    cIsamQuery << "(" << aIsamFilterList.Get(i)->sFilterExpr.Str() << ")";
  }
}

// Sorts by every column of the index, even when the WHERE uses only the first few, or by record
// number without a usable index. The column list is kept per direction for the next call.
void tISAMFile::GetOrderExpr(msboolean descending) {
  cIsamQuery << " ORDER BY ";
  tIndexDefinition* index = GetCurrentIndex();
  if (!((iIsamCurrentOrder != 0 || theIndex0) && index)) {
    cIsamQuery << "R_E_C_N_O_";
    if (descending) cIsamQuery << " DESC";
    return;
  }
  tTableDefinition* def = TableDef();
  // The key's columns in this direction, as made last time for this index.
  tOrderText& kept = aOrderTexts[descending ? 1 : 0];
  // The kept text holds only for the same table definition, index and null setting, because the
  // last of these decides whether ColumnExpr wraps a column.
  if (kept.def == TableDefGeneration() && kept.index == index &&
      kept.acceptNull == bool(pDbConn->bFieldsAcceptNull)) {
    cIsamQuery.append(kept.text.data(), kept.text.size());
    pDbConn->TraceIndex(def->TableName(), index);
    return;
  }
  // Marks where the column list begins, so that only the list is kept and not the SELECT before
  // it.
  const size_t from = cIsamQuery.buf ? std::strlen(cIsamQuery.buf) : 0;
  const eDateKeyNulls nulls = pDbConn->Dialect().dateKeyNulls;
  for (msint i = 0; i < index->Count(); ++i) {
    msint col = index->GetElement(i);
    ZIXASSERT(col >= 0 && col < def->FieldCount(), "Invalid Field");
    tField* f = def->GetField(col);
    if (i) cIsamQuery << ",";
    if (f->Type() == 'J') {
      if (nulls == eDateNullsClause) {
        // The direction goes before the null ordering; nulls stay first in
        // both walks so that backwards visits the same rows in reverse.
        cIsamQuery << f->Name();
        // With dates 1 and 2 and a null, the ascending walk gives null, 1, 2 and the descending
        // one 2, 1, null.
        cIsamQuery << (descending ? " DESC NULLS LAST " : " NULLS FIRST ");
        continue;
      }
      if (nulls == eDateNullsCaseFirst)
        cIsamQuery << " ( CASE WHEN " << f->Name() << " IS NULL THEN 0 ELSE 1 END) , "
                   << f->Name();
      else
        cIsamQuery << f->Name();
    } else {
      tString column;
      ColumnExpr(f, column);
      cIsamQuery << column.Str();
    }
    if (descending) cIsamQuery << " DESC ";
  }
  kept.text.assign(cIsamQuery.buf + from);
  kept.def = TableDefGeneration();
  kept.index = index;
  kept.acceptNull = pDbConn->bFieldsAcceptNull;
  pDbConn->TraceIndex(def->TableName(), index);
}

// Appends the hint to the query as it stands; temporary tables get none.
void tISAMFile::GetCreateIndexHint(const char* index_name) {
  if (IsTempFile()) return;
  tString hint;
  pDbConn->GetCreateIndexHint(hint, TableName(), index_name);
  cIsamQuery << hint.Str();
}

// ---- field values ---------------------------------------------------------------------

msboolean tISAMFile::IsUnprintable(mschar ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  // Leaves out the quote (39) and everything from 126 up, besides the control characters. The
  // unsigned conversion keeps bytes above 127 from turning negative and being compared wrongly.
  return !((c >= 32 && c <= 38) || (c >= 40 && c <= 125));
}

// Builds the SQL condition that is true when the field is empty, such as NAME = '   ' for a
// character field with blanks 3. For types without such a test, memos among them, it returns false
// and leaves replacement untouched.
msboolean tISAMFile::EmptyFieldTest(tField* f, msint blanks, tString& replacement) {
  const bool nullable = f->IsAcceptNull() && isAcceptNullFields();
  tString r;
  switch (f->Type()) {
    case 'A':
    case 'C':
    case 'D': {
      ColumnExpr(f, r);
      r << " = '";
      for (msint i = 0; i < blanks; ++i) r << ' ';
      r << "'";
      break;
    }
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
      // Rounding to the field's decimals lets a tiny remainder count as empty: 0.001 in a field
      // with 2 decimals equals 0.0.
      r << "ROUND(";
      if (nullable)
        r << pDbConn->GetCoalesceFn() << "(" << f->Name() << ", 0.0 )";
      else
        r << f->Name();
      r << "," << _msxtoa(msint(f->Dec())) << ") = 0.0 ";
      break;
    case 'J':
      r << f->Name() << " IS NULL";
      break;
    case 'L':
      // A null logical counts as 'F', and so as empty.
      if (nullable)
        r << pDbConn->GetCoalesceFn() << "(" << f->Name() << ",'F')";
      else
        r << f->Name();
      r << " = 'F'";
      break;
    default:
      return false;
  }
  replacement = r;
  return true;
}

void tISAMFile::WriteChrJoined(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                               msboolean first, msboolean last, const char* open,
                               const char* join) {
  // After another unprintable character the join is already there, written at the end of that
  // call. With open "CHR(" and join "||", character 10 between printable ones gives " ||CHR(10) ||
  // ".
  if (!first && !last_unprintable) output << " " << join;
  output << open << _msxtoa(msint(ch)) << ")";
  if (!last) output << " " << join << " ";
}

void tISAMFile::GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                               msboolean first, msboolean last) {
  // Standard SQL concatenation of a one-character literal, the quote doubled,
  // so that no value can end the literal it stands in.
  if (!first && !last_unprintable) output << " ||";
  output << " '";
  if (ch == '\'') output << '\'';
  output << char(ch) << "'";
  if (!last) output << " || ";
}

// Appends one field of record to output as an SQL literal; a field number out of range appends
// nothing. A refused value still leaves NULL in the text, so callers must look at bValueRefused
// before they run the query.
void tISAMFile::GetFieldData(msint16 fld, tAutoChar& output, const char* record,
                             msboolean put_spaces, msboolean put_delim,
                             msboolean convert_unprintable) {
  tTableDefinition* def = TableDef();
  if (fld < 0 || fld >= def->FieldCount()) return;
  tField* f = def->GetField(fld);
  const char* value = record + f->OffSet();
  const msint len = f->Len();
  // A value no literal of its type can hold is written as NULL and refused.
  auto refuse = [&]() {
    bValueRefused = true;
    // Only the first refused field is remembered, the one to report.
    if (iRefusedField < 0) iRefusedField = fld;
    output << "NULL";
  };
  switch (f->Type()) {
    case 'C': {
      if (!convert_unprintable) {
        if (put_delim) output << '\'';
        const msint n = msint(strnlen(value, size_t(len > 0 ? len : 0)));
        output.append(value, size_t(n));
        if (put_spaces && len > n) output.append(size_t(len - n), ' ');
        if (put_delim) output << '\'';
        return;
      }
      // An unprintable first character brings its own quotes, so no literal is opened before it.
      // With standard concatenation, O'K ends up as 'O' || '''' || 'K'.
      if (put_delim && !(value[0] && IsUnprintable(value[0]))) output << '\'';
      msint16 position = 1;
      msboolean lastUnprintable = false;
      if (!CheckUnprintable(output, value, msint16(len), position)) {
        msboolean prev = false;
        for (; position <= len && value[position - 1]; ++position) {
          char c = value[position - 1];
          if (!IsUnprintable(c)) {
            if (prev) output << '\'';
            // position counts from 1 while end is an index from 0, so end is also the position of
            // the run's last character. For "ABC" before a line feed, end stops at 3, three
            // characters are copied and the loop goes on at position 4.
            msint end = position;  // past the run of printable characters
            while (end < len && value[end] && !IsUnprintable(value[end])) ++end;
            output.append(value + position - 1, size_t(end - position + 1));
            position = msint16(end);
            prev = false;
            continue;
          }
          if (position > 1 && !prev) output << '\'';
          // A value's last character is the one before its NUL when no
          // blanks follow, whatever the dialect: nothing may dangle after it.
          msboolean last = position == len || (!put_spaces && (position >= len || !value[position]));
          GetUnprintable(output, static_cast<unsigned char>(c), prev, position == 1, last);
          prev = true;
        }
        lastUnprintable = prev;
      }
      if (put_spaces && position <= len) {
        // The last character left a join behind it, so a new literal is opened for the blanks.
        // Clearing the flag makes the closing quote below follow.
        if (lastUnprintable) output << '\'';
        output.append(size_t(len - position + 1), ' ');
        lastUnprintable = false;
      }
      if (put_delim && !lastUnprintable) output << '\'';
      return;
    }
    case 'D':
    case 'J': {
      // Nine bytes: at most eight characters of the date and the NUL that ends them.
      fielddata_asbuffer.memset(0, 9);
      msint n = len < 8 ? len : 8;
      msint k = 0;
      for (; k < n && value[k]; ++k) fielddata_asbuffer[k] = value[k];
      // Only type J turns a blank date into NULL; a blank D stays text and is padded with blanks
      // below.
      if (f->Type() == 'J' && (value[0] == '\0' || value[0] == ' ')) {
        output << "NULL";
        return;
      }
      // Dates are digits and blanks; anything else could leave the literal.
      for (msint i = 0; i < k; ++i) {
        char c = fielddata_asbuffer[i];
        if (c != ' ' && (c < '0' || c > '9')) return refuse();
      }
      if (put_delim) output << '\'';
      output << static_cast<char*>(fielddata_asbuffer);
      for (; k < len; ++k) output << ' ';
      if (put_delim) output << '\'';
      return;
    }
    case 'L': {
      char c = value[0];
      if (c != 'T' && c != 'F' && c != ' ' && c != '\0') return refuse();
      if (put_delim) output << '\'';
      output << (c == ' ' || c == '\0' ? 'F' : c);
      if (put_delim) output << '\'';
      return;
    }
    case 'N':
    case 'R': {
      // Copied bytewise because a number inside the record need not be aligned for a double.
      std::memcpy(&fielddata_asdouble, value, sizeof(double));
      msint decs = f->Dec() > 32 ? 32 : f->Dec();
      if (decs < 0) decs = 0;
      // Rounded before printing, since the print format alone would use the exact binary value:
      // 0.285 with 2 decimals would print 0.28, and here gives 0.29.
      double v = Round(fielddata_asdouble, f->Dec());
      // "nan" and "inf" would be read as column names.
      if (!std::isfinite(v)) return refuse();
      std::snprintf(fielddata_asnumber.buf, fielddata_asnumber.getSize(), "%.*f", int(decs), v);
      // The decimal sign printed follows the locale, but SQL text needs a point.
      char* comma = std::strchr(fielddata_asnumber.buf, ',');
      if (comma) *comma = '.';
      msint limit = len > 32 ? 32 : len;
      // The minus sign gets a place of its own: in a field of length 5, -12.34 is accepted while
      // 123.45, also six characters, is refused.
      if (fielddata_asnumber[0] == '-') ++limit;
      // A number wider than its field is refused, as a bound value would be.
      if (f->Type() == 'N' && msint(std::strlen(fielddata_asnumber.buf)) > limit) return refuse();
      output << fielddata_asnumber.buf;
      return;
    }
    // Memo content is never part of the text; WriteBlobs sends it as a parameter of its own
    // update.
    case 'M':
      return;
    default: {
      tString text;
      text.sprintf(msTr("GetFieldData not prepared for field type %c\n"), f->Type());
      pDbConn->ShowWarning("tISAMFile::GetFieldData", text.Str());
      output << " NULL ";
    }
  }
}
