// The pieces drivers share when they turn a view of a master table joined
// with auxiliary tables on R_E_C_N_O_ into SQL: the arguments of
// GetCreateView as one shape, and the CREATE VIEW text itself, which
// reads the same on every database that has views of this kind.
#pragma once

#include <vector>

#include "lib_base/stringlist.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

class tField;
class tTableDefinition;

// What a view's statements are built from (the names were checked by the
// view outline, db/dbviews.cpp).
struct tViewShape {
  const char* master;
  const char* view;
  tArray<tField>& fields;        // each view column: its source column
  tTableDefinition* masterDef;
  tStringList& tables;           // each view column's source table
  tStringList& names;            // each view column's source column name
  tStringList& joins;            // the master, then every other source table once

  bool HasDel() const;
  bool HasRecDel() const;
  bool HasRecno() const;
  bool Auto() const;
  // Positions of the view's columns that belong to the table (exact name).
  std::vector<int> Of(const char* table) const;
  // The view column's default expression (empty without one).
  velmorix::tString Default(int i) const;
};

// The view columns that come from table (name case ignored), in view order.
std::vector<int> ViewFieldsOf(const char* table, tStringList& tables);

// The column and value lists of an INSTEAD OF trigger's insert into one
// table of the view: each of the table's view columns, valued from the new
// row (rowPrefix: "NEW.", ":N.") or its default when the row leaves it null.
void ViewInsertLists(const char* table, tArray<tField>& fields, tStringList& tables,
                     tStringList& fieldnames, const char* rowPrefix, velmorix::tString& cols,
                     velmorix::tString& vals);

// "CREATE VIEW <owner><view> (<columns>,<control columns>)\n  AS ( SELECT \n"
// with one item per column (COALESCE with its default for an auxiliary
// column under left outer joins), the master's control columns, "FROM" the
// owned master and one join per auxiliary table on R_E_C_N_O_, then " )\n".
// join: 1 inner joins, anything else left outer joins. lineBeforeClose: a
// view of the master alone ends its FROM line before the " )".
velmorix::tString CreateViewText(const tViewShape& v, const char* owner, int join,
                                 bool lineBeforeClose);
