// The OpenEdge driver's own per-database settings (db/dbsettings.h holds the
// shared ones).
#pragma once

#include "lib_velmorix/db/dbsettings.h"

// Decimal fields are NUMERIC rather than FLOAT.
inline constexpr tDBSetting<msboolean> kOeEnableDecimal{"EnableDecimal", false};
