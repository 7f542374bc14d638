// Per-database settings of a session (read when it connects and by its
// requests), declared once each; the type and the cascade are those of
// db/dbsettings.h.
#pragma once

#include "lib_velmorix/db/dbsettings.h"

// ---- read when the session connects ----

// The database is closed to sessions for maintenance.
inline constexpr tDBSetting<msboolean> kDisable{"Disable", false};
// Each request is written to the action log.
inline constexpr tDBSetting<msboolean> kLogAction{"LogAction", false};
// The session's trace log, its DDL trace, one trace file per thread, and
// verbose statement traces.
inline constexpr tDBSetting<msboolean> kUseTraceLog{"UseTraceLog", false};
inline constexpr tDBSetting<msboolean> kUseDDLTrace{"UseDDLTrace", false};
inline constexpr tDBSetting<msboolean> kTraceLogPerThread{"TraceLogPerThread", true};
inline constexpr tDBSetting<msboolean> kUseVerboseLog{"UseVerboseLog", false};
// Seconds a transaction may last (0: no limit).
inline constexpr tDBSetting<msint> kMaxTransactionTimer{"MaxTransactionTimer", 0};
// Seconds an operation may last (text, atof; empty: no limit).
inline constexpr tDBSetting<const char*> kMaxOperationTimer{"MaxOperationTimer", ""};
// The session takes its connection from the database's pool.
inline constexpr tDBSetting<msboolean> kUseDBPool{"UseDBPool", false};
// Record contents reach the trace.
inline constexpr tDBSetting<msboolean> kTraceRecord{"TraceRecord", false};
// Memo fields are fetched by queries.
inline constexpr tDBSetting<msboolean> kMemoInQuery{"MemoInQuery", true};
// Work on temporary tables reaches the trace.
inline constexpr tDBSetting<msboolean> kTraceTempTables{"TraceTempTables", false};
// Seconds a shared temporary table is kept alive without its owner.
inline constexpr tDBSetting<msint> kSharedTempKeepAlive{"SharedTempKeepAlive", 300};
// Seconds the connection waits before connecting (a test aid).
inline constexpr tDBSetting<msint> kDBConnDelay{"DBCONNDELAY", 0};

// ---- read by the session's work ----

// Temporary tables get a connection of their own (the dialect may name a
// further switch that asks for one inside transactions).
inline constexpr tDBSetting<msboolean> kTempTableConn{"TempTableConn", false};
// Seconds between the sweeps of shared temporary tables (text, atol; 0 none).
inline constexpr tDBSetting<const char*> kCheckSharedTempInterval{"CheckSharedTempInterval",
                                                                  "28800"};
// Indexes are created as virtual indexes.
inline constexpr tDBSetting<msboolean> kVirtualIndex{"VirtualIndex", false};
// What an alteration does with a table's stamp trigger: 1 drops it, 2 disables it.
inline constexpr tDBSetting<msint> kStampAlterAction{"StampAlterAction", 1};
// Hosts allowed to ask for the internal connection details.
inline constexpr tDBSetting<const char*> kAllowHosts{"AllowHosts", "127.0.0.1"};
