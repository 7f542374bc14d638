// Settings of the configuration file that the server reads: each declared
// once, with its section, key, type and default, and read only through its
// declaration (the way PgBouncer's CF_ABS table and PostgreSQL's GUC
// declarations name each setting once). The global object's own start-up
// settings are a table in zixglobals.cpp bound to its members; settings read
// from several places are declared here.
//
// Reads go to the installed global object's configuration cache, so a
// setting read at each use follows the cache (emptied when the file is
// written or the listener refreshes it).
#pragma once

#include "lib_base/tstring.h"
#include "lib_velmorix/db/dbsettings.h"

template <class T>
struct tSetting {
  const char* section;
  const char* key;
  T def;
};

class tConfigCache;

// From the installed global object's configuration.
int Read(const tSetting<int>& s);
bool Read(const tSetting<bool>& s);
velmorix::tString Read(const tSetting<const char*>& s);
// From a given configuration (the global object reading its own file).
int Read(const tSetting<int>& s, tConfigCache& from);
bool Read(const tSetting<bool>& s, tConfigCache& from);
velmorix::tString Read(const tSetting<const char*>& s, tConfigCache& from);

// [GENERAL] MaxStringSize: the string limit in MB.
inline constexpr tSetting<int> kMaxStringSize{"GENERAL", "MaxStringSize", 50};

// [General] AuditServer: "host[:port]" of the audit trail server (empty: none);
// read by the shared audit client and by each session.
inline constexpr tSetting<const char*> kAuditServer{"General", "AuditServer", ""};

// The string limit in bytes for a size in MB: room for the frame around it.
inline long long StringLimitBytes(long long mb) { return mb * 1048576LL + 1024; }

// Raises the calling thread's string limit (glbMaxStringSize) to the
// configured one; a thread serving requests calls it when it starts. Never
// lowers it, and ignores sizes past the 32-bit range.
void RaiseThreadStringLimit();

// Per-database settings of the connection pools (tDBCommonEnv): the least
// and most connections kept, seconds an idle one stays, and the pool's log.
inline constexpr tDBSetting<msint> kDBPoolMin{"DBPoolMin", 2};
inline constexpr tDBSetting<msint> kDBPoolMax{"DBPoolMax", 10};
inline constexpr tDBSetting<msint> kDBPoolTimeOut{"DBPoolTimeOut", 60};
inline constexpr tDBSetting<msboolean> kDBPoolInfo{"DBPoolInfo", false};
