// A small filter host for the translator's tests: a table definition built
// by hand and plain dialect hooks in the shape the database cursors use.
#pragma once

#include <string>

#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/filter/filterelement.h"
#include "lib_velmorix/isam/filter/filterhost.h"
#include "lib_velmorix/isam/filtersql.h"

class tTestFilterHost : public tFilterHost {
 public:
  tTestFilterHost() : def("FLT", "ENV") {}
  tTableDefinition* FilterTableDef() override { return &def; }
  msboolean isAcceptNullFields() override { return acceptNull; }
  const char* GetCoalesceFn() override { return "coalesce"; }
  void ConvertDTOC(velmorix::tString& out, const char* column) override {
    out << "cast( coalesce( to_char( " << column << " , 'YYYYMMDD' ), '        ' ) as char(8) )";
  }

  // position(right in left)>0, with each operand's own SQL.
  msboolean GetSQLContains(velmorix::tString& out, tFilterElement* left,
                           tFilterElement* right) override {
    if (!withHooks) return false;
    velmorix::tString r, l;
    right->GenerateSQL(r);
    if (!right->isFilterOk()) return false;
    left->GenerateSQL(l);
    if (!left->isFilterOk()) return false;
    out << "position(" << r << " in " << l << ")>0";
    return true;
  }
  msboolean GetSQLSubStr(velmorix::tString& out, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override {
    if (withHooks && cursorSubStr) return FilterSubStrExpr(out, field, start, length, " SUBSTR(", ")");
    if (!withHooks || !length) return false;
    velmorix::tString t(" substring(");
    field->GenerateSQL(t);
    if (!field->isFilterOk()) return false;
    t << ",";
    start->GenerateSQL(t);
    if (!start->isFilterOk()) return false;
    t << ",";
    length->GenerateSQL(t);
    if (!length->isFilterOk()) return false;
    out << t << ")";
    return true;
  }
  // UPPER and LOWER with a suffix, STRTRAN renamed, EMPTY replaced.
  msboolean GetSQLFunctionCall(velmorix::tString& name, tFilterElement* param,
                               velmorix::tString& sql, velmorix::tString& suffix) override {
    if (!withHooks) return false;
    if (!velmorix::_stricmp(name, "UPPER") || !velmorix::_stricmp(name, "LOWER")) {
      suffix = "::bpchar ";
      return true;
    }
    if (!velmorix::_stricmp(name, "STRTRAN")) {
      name = "REPLACE";
      return true;
    }
    if (!velmorix::_stricmp(name, "EMPTY")) {
      tField* f = param ? param->GetField() : nullptr;
      if (!f) return false;
      sql << f->Name() << " = ''";
      return true;
    }
    return false;
  }

  tTableDefinition def;
  bool acceptNull = true;
  bool withHooks = true;
  // The substring the database cursors share, in place of the host's own.
  bool cursorSubStr = false;
};
