// The DB2 driver's own per-database settings (db/dbsettings.h holds the shared ones).
#pragma once

#include "lib_velmorix/db/dbsettings.h"

// A warning on the console when LC_CTYPE is set to POSIX for the client.
inline constexpr tDBSetting<msboolean> kDb2Warnings{"DB2Warnings", false};
// Memo sizes are fitted to the described column size.
inline constexpr tDBSetting<msboolean> kDb2MemoAdjustMaxSize{"MEMOADJUSTMAXSIZE", false};
// After an alteration the table is checked for a pending reorganisation.
inline constexpr tDBSetting<msboolean> kDb2CheckReorg{"CheckReorg", true};
// The reorganisation resets the compression dictionary (text, atoi > 0).
inline constexpr tDBSetting<const char*> kDb2ReorgResetDict{"ReorgResetDict", "0"};
