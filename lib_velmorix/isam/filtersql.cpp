/*
 * Builds the SQL pieces of a translated filter: substring, containment, renamed function names and
 * the empty test. Each operand writes its own SQL through GenerateSQL and is asked isFilterOk
 * right after, because its text counts only if that answer is true. The two expression builders
 * gather this text in local strings and append to the caller's sql in one go at the end. The name
 * helpers work the other way, rewriting the strings handed to them.
 */
#include "lib_velmorix/isam/filtersql.h"

#include <cmath>
#include <limits>

#include "lib_base/msformat.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

namespace {

// The length from a start (its fraction dropped) to the field's end, as the
// client's start was written. A start at or past the end takes nothing: the
// databases refuse a negative length (and any count of digits reaches here).
msint RestOfField(msint len, double start) {
  // A NaN start counts as 0 and so takes the whole field; left alone it would fail the rest > 0
  // test below and take nothing.
  if (std::isnan(start)) start = 0;
  // Start 3.7 in a field of 10 is cut to 3 and leaves 7; start 12 gives -2, which ends as 0 below.
  const double rest = double(len) - std::trunc(start);
  // The limit is tested while the value is still a double, since converting one outside msint's
  // range is undefined.
  if (rest >= double(std::numeric_limits<msint>::max())) return std::numeric_limits<msint>::max();
  if (!(rest > 0)) return 0;
  return msint(rest);
}

}  // namespace

msboolean FilterSubStrExpr(tString& sql, tFilterElement* field, tFilterElement* start,
                           tFilterElement* length, const char* open, const char* close) {
  if (!field || !start) return false;
  tString text(open);
  field->GenerateSQL(text);
  if (!field->isFilterOk()) return false;
  text << ",";
  start->GenerateSQL(text);
  if (!start->isFilterOk()) return false;
  if (length) {
    text << ",";
    length->GenerateSQL(text);
    if (!length->isFilterOk()) return false;
  } else {
    // The missing length comes from the field's width, so an operand that yields no field is
    // refused.
    tField* f = field->GetField();
    if (!f) return false;
    // For a plain number the last comma is the one written above, so the start's value can be read
    // back from the text: "SUBSTR(NAME,3" gives 3.
    int comma = text.RPos(',');
    text << "," << _msxtoa(RestOfField(f->Len(), msatof(text.Str() + comma + 1)));
  }
  text << close;
  sql << text;
  return true;
}

msboolean FilterLocateExpr(tString& sql, tFilterElement* left, tFilterElement* right,
                           const tFilterLocateForm& form) {
  if (!left || !right) return false;
  tString r, l;
  right->GenerateSQL(r);
  if (!right->isFilterOk()) return false;
  left->GenerateSQL(l);
  if (!left->isFilterOk()) return false;
  tFilterElement* first = form.searchedFirst ? left : right;
  tFilterElement* second = form.searchedFirst ? right : left;
  const tString& a = form.searchedFirst ? l : r;
  const tString& b = form.searchedFirst ? r : l;
  // With open "LOCATE(", left A and right TRIM(B), the whole piece is "LOCATE(TRIM(B),A)>0 AND
  // LENGTH(TRIM(B))>0".
  sql << form.open << a << "," << b << ")>0";
  // An empty function result is found everywhere: it matches nothing here.
  if (first->IsFunction()) sql << " AND " << form.nonEmptyOpen << a << form.nonEmptyClose;
  if (second->IsFunction()) sql << " AND " << form.nonEmptyOpen << b << form.nonEmptyClose;
  return true;
}

msboolean FilterLocateExpr(tString& sql, tFilterElement* left, tFilterElement* right,
                           const char* open) {
  return FilterLocateExpr(sql, left, right, tFilterLocateForm{open, false, "LENGTH(", ")>0"});
}

// Matching ignores case, but a name with no replacement keeps the caller's spelling: "lower"
// becomes "LCASE" while "left" stays "left". Only TRIM sets closing, for the second parenthesis it
// opens, so the caller must pass closing in already holding its default.
msboolean FilterRenamedFunction(tString& name, tString& closing) {
  static const struct {
    const char* from;
    const char* to;  // null: unchanged
    const char* closing;
  } kRenamed[] = {{"LOWER", "LCASE", nullptr}, {"UPPER", "UCASE", nullptr},
                  {"SPACE", nullptr, nullptr}, {"LEFT", nullptr, nullptr},
                  {"RIGHT", nullptr, nullptr}, {"TRIM", "RTRIM(LTRIM", ")"},
                  {"ASC", "ASCII", nullptr},   {"STRTRAN", "REPLACE", nullptr},
                  {"LEN", "LENGTH", nullptr}};
  for (const auto& k : kRenamed) {
    if (velmorix::_stricmp(name.Str(), k.from) != 0) continue;
    if (k.to) name = k.to;
    if (k.closing) closing = k.closing;
    return true;
  }
  return false;
}

// A rename returns true without touching replacement, while EMPTY leaves name and closing alone,
// so the caller can tell the two by whether replacement was filled.
msboolean FilterRenamedOrEmptyCall(tISAMFile& file, tString& name, tFilterElement* param,
                                   tString& replacement, tString& closing) {
  if (FilterRenamedFunction(name, closing)) return true;
  if (velmorix::_stricmp(name.Str(), "EMPTY") != 0) return false;
  tField* f = param ? param->GetField() : nullptr;
  if (!f) return false;
  return file.EmptyFieldTest(f, f->Len(), replacement);
}
