// The Oracle / Tibero driver's own per-database settings (db/dbsettings.h
// holds the shared ones).
#pragma once

#include "lib_velmorix/db/dbsettings.h"

// Client library: the OCI environment is shared, its character set, the
// ODBC route instead of OCI, and the OCI trace.
inline constexpr tDBSetting<msboolean> kOraShareOCIEnv{"ShareOCIEnv", false};
inline constexpr tDBSetting<const char*> kOraCodePage{"CODEPAGE", "WE8MSWIN1252"};
inline constexpr tDBSetting<msboolean> kOraOracleODBC{"OracleODBC", false};
inline constexpr tDBSetting<msboolean> kOraOCITrace{"OCITrace", false};
// Rows prefetched per fetch ([ORACLE] with the connection's environment).
inline constexpr tDBSetting<msint> kOraOCIPrefetch{"OCIPrefetch", 50, "ORACLE"};
// Memo fields are BLOB rather than LONG RAW: the connection's switch, and
// the number the information request reports.
inline constexpr tDBSetting<msboolean> kOraMemoAsBlob{"MemoAsBlob", true};
inline constexpr tDBSetting<msint> kOraMemoAsBlobInfo{"MemoAsBlob", 1};
// Seconds between the sweeps of left-over temporary tables (text, atol).
inline constexpr tDBSetting<const char*> kOraCheckTempInterval{"CheckTempInterval", "86400"};
// The session's date format is YYYYMMDD, the ALTER SESSION text (default:
// the built one), and the session id read through DBMS_SESSION.
inline constexpr tDBSetting<msboolean> kOraAnsiDateFormat{"AnsiDateFormat", true};
inline constexpr tDBSetting<const char*> kOraAlterSession{"AlterSession", ""};
inline constexpr tDBSetting<msboolean> kOraDbmsSessionId{"DBMS_SESSION_ID", true};
// Hints: FIRST_ROWS, INDEX, and enforced hints (texts, atoi).
inline constexpr tDBSetting<const char*> kOraUseHint{"UseHint", "1"};
inline constexpr tDBSetting<const char*> kOraIndexHint{"IndexHint", "1"};
inline constexpr tDBSetting<const char*> kOraEnforceHint{"EnforceHint", "0"};
// Large objects are SecureFiles.
inline constexpr tDBSetting<msboolean> kOraUseSecureFiles{"UseSecureFiles", false};
// The clause after CREATE INDEX: of one index, else of every one.
inline constexpr tDBSettingFamily<const char*> kOraAfterCreateIndexOf{"AfterCreateIndex_", "", ""};
inline constexpr tDBSetting<const char*> kOraAfterCreateIndex{"AfterCreateIndex", ""};
// Parallel degree of an emptiness check and of a rebuild (0: none), and of
// an alteration's index rebuild (default 2).
inline constexpr tDBSetting<msint> kOraAlterParallelDegree{"AlterParallelDegree", 0};
inline constexpr tDBSetting<msint> kOraAlterIndexParallelDegree{"AlterParallelDegree", 2};
// A converting alteration copies the table: for one table (default: for
// every one), for every one.
inline constexpr tDBSettingFamily<msboolean> kOraAlterTableBackupOf{"AlterTableBackup_", "", false};
inline constexpr tDBSetting<msboolean> kOraAlterTableBackup{"AlterTableBackup", false};
// An alteration leaves a field alone (key "<table>_<field>_IGNORE").
inline constexpr tDBSettingFamily<msboolean> kOraFieldIgnore{"", "_IGNORE", false};
// How a rebuild appends the rows (1 or 2), and rows per bulk collect.
inline constexpr tDBSetting<msint> kOraAlterAppendMode{"AlterAppendMode", 1};
inline constexpr tDBSetting<msint> kOraBulkLimit{"BulkLimit", 256};
// Work on temporary tables reaches the trace ([ORACLE] with the connection's environment).
inline constexpr tDBSetting<msboolean> kOraTraceTempTables{"TraceTempTables", false, "ORACLE"};
