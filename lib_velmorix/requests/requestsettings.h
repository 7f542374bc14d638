// Process-wide settings the requests read (core/settings.h), declared once
// each.
#pragma once

#include "lib_velmorix/core/settings.h"

// A table the create request makes is audited, whatever its own
// [AUDIT/<environment>] key says. The key of db's kAuditAll, read here by
// the configuration's switch rule; opening a table reads it through the
// per-database cascade.
inline constexpr tSetting<bool> kAuditAllOnCreate{"General", "AuditAll", false};
// The internal test words that stop or crash the server act.
inline constexpr tSetting<bool> kAllowTestFunctions{"General", "AllowTestFunctions", false};
// A client may release other sessions' record locks (internal functions 84 and 98).
inline constexpr tSetting<bool> kAllowRemoteUnlock{"General", "AllowRemoteUnlock", false};
