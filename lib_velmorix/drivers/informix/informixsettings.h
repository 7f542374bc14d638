// The Informix driver's own per-database settings, most read under the
// driver's name with the connection's environment (db/dbsettings.h holds the
// shared ones).
#pragma once

#include "lib_velmorix/db/dbsettings.h"

// Reads use the FIRST hint, and char indexes are kept in the client's order.
inline constexpr tDBSetting<msboolean> kIfxUseHint{"UseHint", false};
inline constexpr tDBSetting<msboolean> kIfxMSCharIndex{"MSCharIndex", false};
// Alterations rebuild the table rather than alter it in place, and added fields are cleaned.
inline constexpr tDBSetting<msboolean> kIfxForceAlterTable{"ForceAlterTable", true, "INFORMIX"};
inline constexpr tDBSetting<msboolean> kIfxCleanAddFields{"CleanAddFields", false, "INFORMIX"};
// A table's storage: first extent, next extent, dbspace (key "<table>_def").
inline constexpr tDBSettingFamily<const char*> kIfxTableStorage{"", "_def", "", "INFORMIX"};
// First and next extent sizes of new tables.
inline constexpr tDBSetting<const char*> kIfxExtentSize{"ExtentSize", "", "INFORMIX"};
inline constexpr tDBSetting<const char*> kIfxNextExtent{"NextExtent", "", "INFORMIX"};
// Memo fields are stored as BYTE.
inline constexpr tDBSetting<msboolean> kIfxMemoAsByte{"MemoAsByte", true, "INFORMIX"};
