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
