// Settings of the monitor service (core/settings.h), declared once each.
#pragma once

#include "lib_velmorix/core/settings.h"

// The memory figure shown is the process's mapped memory, not the memory in use.
inline constexpr tSetting<bool> kMonitorVMAMemory{"General", "MonitorVMAMemory", false};
// Above 0, a monitor older than the challenge handshake is refused. Core's
// kSecurityLevel under this section's spelling (sections match in any
// case), read at each connection rather than once at start.
inline constexpr tSetting<int> kMonitorSecurityLevel{"GENERAL", "SecurityLevel", 0};
// Most trace entries a trace count answers (text, atoi; blank keeps 1024).
inline constexpr tSetting<const char*> kMonitorMaxTraceCount{"General", "MonitorMaxTraceCount", "1024"};
// The monitor's logins, the passwords stored enciphered: the administrator
// (a relay to another server logs in with this server's own) and the
// monitoring user, who may end sessions only while GuestCanKill is above 0.
inline constexpr tSetting<const char*> kMonitorUser{"general", "user", ""};
inline constexpr tSetting<const char*> kMonitorPassword{"general", "password", ""};
inline constexpr tSetting<const char*> kMonitorGuestUser{"general", "guestuser", ""};
inline constexpr tSetting<const char*> kMonitorGuestPassword{"general", "guestpassword", ""};
inline constexpr tSetting<int> kMonitorGuestCanKill{"General", "GuestCanKill", 0};
