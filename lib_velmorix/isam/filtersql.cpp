#include "lib_velmorix/isam/filtersql.h"

#include "lib_base/msformat.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/isam/filter/filterelement.h"

using velmorix::tString;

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
    tField* f = field->GetField();
    if (!f) return false;
    int comma = text.RPos(',');
    msint from = msint(msatof(text.Str() + comma + 1));
    text << "," << _msxtoa(msint(f->Len() - from));
  }
  text << close;
  sql << text;
  return true;
}

msboolean FilterLocateExpr(tString& sql, tFilterElement* left, tFilterElement* right,
                           const char* open) {
  if (!left || !right) return false;
  tString r, l;
  right->GenerateSQL(r);
  if (!right->isFilterOk()) return false;
  left->GenerateSQL(l);
  if (!left->isFilterOk()) return false;
  sql << open << r << "," << l << ")>0";
  // An empty function result is found everywhere: it matches nothing here.
  if (right->IsFunction()) sql << " AND LENGTH(" << r << ")>0";
  if (left->IsFunction()) sql << " AND LENGTH(" << l << ")>0";
  return true;
}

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
