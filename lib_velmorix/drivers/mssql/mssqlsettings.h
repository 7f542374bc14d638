// The SQL Server driver's own per-database settings, several read under the
// driver's name with the connection's environment (db/dbsettings.h holds the
// shared ones).
#pragma once

#include "lib_velmorix/db/dbsettings.h"

// Views are offered as tables.
inline constexpr tDBSetting<msboolean> kMsViewEnabled{"ViewEnabled", false, "MSSQL"};
// Queries carry OPTION (RECOMPILE).
inline constexpr tDBSetting<msboolean> kMsOptionRecompile{"OptionRecompile", true, "MSSQL"};
// Connections a pooled connection may open (text, atoi; 0 no limit).
inline constexpr tDBSetting<const char*> kMsMaxPoolCount{"MAXPOOLCOUNT", "0", "MSSQL"};
// Table compression (text: "0" none).
inline constexpr tDBSetting<const char*> kMsCompression{"Compression", "0", "MSSQL"};
// The schema is the user's name.
inline constexpr tDBSetting<msboolean> kMsSchemaAsUser{"SchemaAsUser", false};
// The driver's AutoTranslate attribute.
inline constexpr tDBSetting<msboolean> kMsAutoTranslate{"AutoTranslate", false, "MSSQL"};
// The SQL type of large text.
inline constexpr tDBSetting<const char*> kMsClobType{"ClobType", "varchar(max)"};
// Read committed runs as snapshot isolation.
inline constexpr tDBSetting<msboolean> kMsReadSnapshot{"ReadSnapshot", false, "MSSQL"};
// Memo fields are VARBINARY(MAX).
inline constexpr tDBSetting<msboolean> kMsMemoAsBlob{"MemoAsBlob", true, "MSSQL"};
// Primary keys are created non-clustered.
inline constexpr tDBSetting<msboolean> kMsNonClusteredPK{"NonClusteredPK", false, "MSSQL"};
// Alterations rebuild the table rather than alter it in place.
inline constexpr tDBSetting<msboolean> kMsForceAlterTable{"ForceAlterTable", true, "MSSQL"};
// How an alteration copies the values (in blocks by default).
inline constexpr tDBSetting<msint> kMsAlterInBlocks{"AlterInBlocks", 2};
// Opening a table checks it the newer way.
inline constexpr tDBSetting<msboolean> kMsCanOpenV2{"CanOpenV2", true};
// Dropping a temporary table first checks that no one holds it, and waits so many seconds for its lock.
inline constexpr tDBSetting<msboolean> kMsDropTempCheck{"DropTempCheck", false};
inline constexpr tDBSetting<msint> kMsDropTempTimeOut{"DropTempTimeOut", 5};
