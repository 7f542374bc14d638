// Settings of the configuration file that the server reads: each declared
// once, with its section, key, type and default, and read only through its
// declaration (the way PgBouncer's CF_ABS table and PostgreSQL's GUC
// declarations name each setting once). The global object's own start-up
// settings are a table in zixglobals.cpp bound to its members, and those only
// it reads are declared beside it; core's other settings, and those read
// from several folders, are declared here. A read whose default is known
// only at run time passes the declaration's section and key with it.
//
// Reads go to the installed global object's configuration cache, so a
// setting read at each use follows the cache (emptied when the file is
// written or the listener refreshes it).
#pragma once

#include "lib_base/tstring.h"
#include "lib_common/configcache.h"
#include "lib_velmorix/db/dbsettings.h"

// From the installed global object's configuration (tSetting and the read
// from a given configuration are in lib_common/configcache.h).
int Read(const tSetting<int>& s);
bool Read(const tSetting<bool>& s);
velmorix::tString Read(const tSetting<const char*>& s);

// [GENERAL] MaxStringSize: the string limit in MB.
inline constexpr tSetting<int> kMaxStringSize{"GENERAL", "MaxStringSize", 50};

// [General] AuditServer: "host[:port]" of the audit trail server (empty: none);
// read by the shared audit client and by each session.
inline constexpr tSetting<const char*> kAuditServer{"General", "AuditServer", ""};

// [General] Port: the data service's port (the server program may give
// another default at its start).
inline constexpr tSetting<int> kPort{"General", "Port", 7890};
// [General] SecurityLevel: above 0, peers must pass the connect challenge.
inline constexpr tSetting<int> kSecurityLevel{"General", "SecurityLevel", 0};
// [GENERAL] LOCKVERBOSE: the lock service prints its requests.
inline constexpr tSetting<bool> kLockVerbose{"GENERAL", "LOCKVERBOSE", false};
// [sslconfigure] enable: connections must be TLS.
inline constexpr tSetting<bool> kSslEnable{"sslconfigure", "enable", false};

// Worker threads of a listener: made at start, made at a time when all are
// busy (at least 100 is used), the most (0: no limit).
inline constexpr tSetting<int> kListenerThreadMin{"General", "ThreadMin", 10};
inline constexpr tSetting<int> kListenerThreadInc{"General", "ThreadInc", 5};
inline constexpr tSetting<int> kListenerThreadMax{"General", "ThreadMax", 0};
// Addresses admitted to the lock service as servers and as clients.
inline constexpr tSetting<const char*> kLockPeerServers{"General", "LockPeerServers", ""};
inline constexpr tSetting<const char*> kLockPeerClients{"General", "LockPeerClients", ""};

// The console log: its file (default: dbconsole.log in the server's
// directory, given at the read), on, its size limit in bytes, and the echo
// on the console (default: as before the read).
inline constexpr tSetting<const char*> kConsoleFile{"GENERAL", "ConsoleFile", ""};
inline constexpr tSetting<bool> kConsoleLog{"GENERAL", "ConsoleLog", true};
inline constexpr tSetting<int> kConsoleMaxSize{"GENERAL", "ConsoleMaxSize", 10485760};
inline constexpr tSetting<bool> kEchoConsoleLog{"GENERAL", "EchoConsoleLog", false};
// The log server the console lines go to as well: its log size (0: 200 MiB),
// host, port (none outside 1..65535) and a tag every record carries.
inline constexpr tSetting<int> kLogClientMaxLogSize{"LogClient", "maxLogSize", 0};
inline constexpr tSetting<const char*> kLogClientServer{"LogClient", "server", "localhost"};
inline constexpr tSetting<int> kLogClientPort{"LogClient", "port", 0};
inline constexpr tSetting<const char*> kLogClientGlobalSysLog{"LogClient", "GlobalSysLog", ""};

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
