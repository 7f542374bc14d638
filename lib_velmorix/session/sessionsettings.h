// Settings of a session, declared once each: per-database ones (read when it
// connects and by its requests; the type and the cascade are those of
// db/dbsettings.h), then the process-wide ones of the connect step, the
// audit trail and the session registry (core/settings.h).
#pragma once

#include "lib_velmorix/core/settings.h"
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
// Internal function 37 hands the connection text to those hosts.
inline constexpr tDBSetting<msboolean> kAllowCredentials{"AllowCredentials", false};

// ---- process-wide, read when a session connects ----

// A client library older than the server's build may still connect.
inline constexpr tSetting<bool> kConnectAcceptsOutdatedSkorv{"GENERAL", "CanAcceptSkorvOutdated", false};
// Client addresses allowed to connect (empty: any).
inline constexpr tSetting<const char*> kConnectAllowHosts{"GENERAL", "AllowHosts", ""};
// Bytes a request frame is read in at a time (at least 64 is used).
inline constexpr tSetting<int> kMaxPacketLen{"General", "MaxPacketLen", 8192};

// ---- the audit trail (kAuditServer names its server) ----

// Sessions write the audit trail.
inline constexpr tSetting<bool> kAuditLog{"General", "AuditLog", false};
// With it on: SQL statements, procedure calls, the thread comment and the
// application's user name are audited too.
inline constexpr tSetting<bool> kAuditSqlExec{"General", "AuditSqlExec", true};
inline constexpr tSetting<bool> kAuditProcExec{"General", "AuditProcExec", true};
inline constexpr tSetting<bool> kAuditThreadComment{"General", "AuditThreadComment", true};
inline constexpr tSetting<bool> kAuditERPUserName{"General", "AuditERPUserName", true};
// Port of the shared audit connection.
inline constexpr tSetting<int> kAuditPort{"General", "AuditPort", 7891};
// 1 records, 2 also statements, above 2 also transactions.
inline constexpr tSetting<int> kAuditLevel{"General", "AuditLevel", 1};
// A failed audit ends the session after its reply.
inline constexpr tSetting<bool> kAuditDisconnectonError{"General", "AuditDisconnectonError", false};

// ---- the session registry ----

// Killing a session that runs a statement cancels it, or else ends its
// database sessions from a connection of its own (0: neither).
inline constexpr tSetting<int> kDropDatabaseConnection{"General", "DropDatabaseConnection", 1};
