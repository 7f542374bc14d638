// The PostgreSQL driver's own per-database settings (db/dbsettings.h holds
// the shared ones).
#pragma once

#include "lib_velmorix/db/dbsettings.h"

// Alterations rebuild the table rather than alter it in place.
inline constexpr tDBSetting<msboolean> kPgForceAlterTable{"ForceAlterTable", true};
// Views are offered as tables ([POSTGRES] with the connection's environment).
inline constexpr tDBSetting<msboolean> kPgViewEnabled{"ViewEnabled", false, "POSTGRES"};
// The client encoding (empty: the database's).
inline constexpr tDBSetting<const char*> kPgCodePage{"CODEPAGE", ""};
// Memo fields are stored as bytea.
inline constexpr tDBSetting<msboolean> kPgMemoAsByte{"MemoAsByte", true};
// A described table's memo types are fitted, and its record-number sequence adjusted.
inline constexpr tDBSetting<msboolean> kPgMemoAdjustType{"MEMOADJUSTTYPE", false};
inline constexpr tDBSetting<msboolean> kPgAutoAdjustSequence{"AUTOADJUSTSEQUENCE", true};
