// The server's own control tables in every database: their columns, the
// fixed CREATE INDEX texts, and the internal definitions the drivers turn
// into CREATE TABLE statements.
#pragma once

class tTableDefinition;

// An internal definition of ZIX_FIELD, ZIX_IDXSTATS, ZIX_VIRTUALIDX, ZIX_SP
// or ZIX_VIEW for the environment (columns outside the record buffer,
// query columns); null for any other name. ZIX_PARAM is the driver's own.
tTableDefinition* NewControlTableDef(const char* table, const char* env);

struct tControlIndex {
  const char* table;
  const char* index;
  const char* create;  // the driver may append its clause
};
// Every control index in creation order, ended by a null table.
extern const tControlIndex kControlIndexes[];

#include "lib_base/tstring.h"

// The environment as control tables hold it: upper case, one blank for none.
velmorix::tString ControlEnv(const velmorix::tString& env);
