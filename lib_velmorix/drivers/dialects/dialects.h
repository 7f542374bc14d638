// The dialect tables of the database kinds, one function each, named by the
// kinds' rows (lib_common/dbkinds.def) and defined in the drivers' folders.
// A kind without a driver yet uses the neutral table kept here.
#pragma once

#include "lib_velmorix/db/dialect.h"

// What databases share: every entry at its neutral answer (unknown kinds).
const tDialect& NeutralDialect();

#define VELMORIX_DB_KIND(id, value, name, alias, label, page, library, maker, dialect, housekeeping, ...) \
  const tDialect& dialect();
#define VELMORIX_TOOL_KIND(...)
#include "lib_common/dbkinds.def"
#undef VELMORIX_DB_KIND
#undef VELMORIX_TOOL_KIND
