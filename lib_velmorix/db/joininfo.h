#pragma once

#include "lib_base/tstring.h"

// One join description of a table open: joined table, its fields
// ("name" or "name|alias", comma-separated), the join condition and the
// joined table's alias (may be empty).
// It lives in db/ because the connection keeps the list for its next open.
class tJoinInfo {
 public:
  tJoinInfo(const char* table, const char* fields, const char* expr, const char* prefix)
      : sTable(table), sFields(fields), sExpr(expr), sPrefix(prefix) {}
  virtual ~tJoinInfo() = default;
  const char* GetJoinTable() const { return sTable.Str(); }
  const char* GetJoinFields() const { return sFields.Str(); }
  const char* GetJoinExpr() const { return sExpr.Str(); }
  const char* GetJoinPrefix() const { return sPrefix.Str(); }

  velmorix::tString sTable, sFields, sExpr, sPrefix;
};
