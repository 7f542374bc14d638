// Per-database settings: each declared once, with its key, type and default,
// and read through the one cascade of tDBConnection::ReadDBIni (section
// "db/env", then "db", then "General", then the default; a flag is decided
// by the first section holding a number up to 98, and only 1 is on).
//
// A declaration names where the cascade starts when that is not the
// reader's own database: a driver's kind name ("MSSQL"), which then goes with
// the reader's environment, or "General" with no environment. A few settings
// are asked of one section alone (sectionOnly, with the flag rule).
//
// This header declares the connection layer's settings and those read by
// several layers; the session's are in session/sessionsettings.h, each
// driver's beside the driver (drivers/<kind>/<kind>settings.h).
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

template <class T>
struct tDBSetting {
  const char* key;
  T def;
  // The database the cascade starts from; null: the reader's own.
  const char* database = nullptr;
  // The environment that goes with database; null: the reader's own.
  const char* environment = nullptr;
  // Only the database section is asked, not the cascade (flags and texts).
  bool sectionOnly = false;
};

// A setting per table, index or column: the key is the object's name between
// a fixed prefix and suffix ("AlterTableBackup_<table>", "<table>_def").
template <class T>
struct tDBSettingFamily {
  const char* prefix;
  const char* suffix;
  T def;
  const char* database = nullptr;
  const char* environment = nullptr;
};

// The member of a family for one object, read like any declared setting:
// ReadIni(tDBSettingOf(kFamily, name)). It holds its key, so it lives for
// the read's expression.
template <class T>
class tDBSettingOf {
 public:
  tDBSettingOf(const tDBSettingFamily<T>& f, const char* name)
      : sKey(f.prefix), aSetting{nullptr, f.def, f.database, f.environment} {
    sKey << (name ? name : "") << f.suffix;
    aSetting.key = sKey.Str();
  }
  tDBSettingOf(const tDBSettingOf&) = delete;
  tDBSettingOf& operator=(const tDBSettingOf&) = delete;
  operator const tDBSetting<T>&() const { return aSetting; }

 private:
  velmorix::tString sKey;
  tDBSetting<T> aSetting;
};

// Through the cascade of (database, environment), or of the declaration's
// own database and environment where it names them.
msint ReadDB(const tDBSetting<msint>& s, const char* database, const char* environment);
msboolean ReadDB(const tDBSetting<msboolean>& s, const char* database, const char* environment);
velmorix::tString ReadDB(const tDBSetting<const char*>& s, const char* database,
                         const char* environment);
// The same with a default the reader works out (the dialect's, the kind's,
// another setting's) in place of the declared one.
msint ReadDB(const tDBSetting<msint>& s, const char* database, const char* environment,
             msint def);
msboolean ReadDB(const tDBSetting<msboolean>& s, const char* database, const char* environment,
                 msboolean def);
velmorix::tString ReadDB(const tDBSetting<const char*>& s, const char* database,
                         const char* environment, const char* def);
// A setting whose declaration names both its database and environment.
template <class T>
auto ReadDB(const tDBSetting<T>& s) {
  return ReadDB(s, s.database, s.environment);
}

// ---- shared by several layers --------------------------------------------------

// Login of the database connection (the password kept enciphered).
inline constexpr tDBSetting<const char*> kDbUser{"user", ""};
inline constexpr tDBSetting<const char*> kDbPassword{"password", ""};
// The server's own login of [general], which the server-information request shows.
inline constexpr tDBSetting<const char*> kGeneralUser{"user", "", "general", ""};
inline constexpr tDBSetting<const char*> kGeneralPassword{"password", "", "general", ""};
// Rows fetched per block by a plain read and by a filtered one.
inline constexpr tDBSetting<msint> kDefaultRowCount{"DefaultRowCount", 40};
inline constexpr tDBSetting<msint> kFilteredRowCount{"FilteredRowCount", 250};
// Seconds without a request after which a session's connection is given up (text, atoi).
inline constexpr tDBSetting<const char*> kReleaseInactiveConn{"ReleaseInactiveConn", "0"};
// Seconds the passes of an online alteration may run before it gives up.
inline constexpr tDBSetting<msint> kAlterOnlineTimeout{"AlterOnlineTimeout", 600};
// Connecting to the database one session at a time.
inline constexpr tDBSetting<msboolean> kDBConnSerialize{"DBConnSerialize", false};
// Tables are read from the database's system catalogue.
inline constexpr tDBSetting<msboolean> kUseSysTables{"UseSysTables", false};
// The owner of the tables (default: the login user).
inline constexpr tDBSetting<const char*> kTableOwner{"TableOwner", ""};
// Tests the large record numbers on every table (a test switch of [General]).
inline constexpr tDBSetting<msboolean> kTestLargeRecno{"TestLargeRecno", false, "General", ""};
// Clients older than the server may connect.
inline constexpr tDBSetting<msboolean> kCanAcceptSKORVOutdated{"CanAcceptSKORVOutdated", false};
// The session threads as the check-up report shows them for the database:
// started at first, added at a time, and the most (0: no limit).
inline constexpr tDBSetting<msint> kThreadMin{"ThreadMin", 10};
inline constexpr tDBSetting<msint> kThreadInc{"ThreadInc", 5};
inline constexpr tDBSetting<msint> kThreadMax{"ThreadMax", 0};

// ---- the connection's own switches (tDBConnection, read at construction and SetUp) ----

// Char fields hold Unicode text.
inline constexpr tDBSetting<msboolean> kUnicodeCharFields{"UnicodeCharFields", false};
// Trailing blanks are cut from fetched text.
inline constexpr tDBSetting<msboolean> kTrimRightSpace{"TrimRightSpace", false};
// Fields may hold NULL.
inline constexpr tDBSetting<msboolean> kAcceptNullContent{"AcceptNullContent", false};
// Column names are fitted to the database's rules.
inline constexpr tDBSetting<msboolean> kAdjustColName{"AdjustColName", true};
// How the connection is made, and the connection string of mode 1.
inline constexpr tDBSetting<msint> kConnectionMode{"ConnectionMode", 0};
inline constexpr tDBSetting<const char*> kConnectionString{"ConnectionString", ""};
// Transaction isolation: 0 the database's, 1..4 read uncommitted..serializable.
inline constexpr tDBSetting<msint> kIsolationLevel{"IsolationLevel", 0};
// The connection never writes.
inline constexpr tDBSetting<msboolean> kReadOnly{"ReadOnly", false};
// The database's warnings are kept, shown on the console, and every error logged.
inline constexpr tDBSetting<msboolean> kDBWarnings{"DBWarnings", false};
inline constexpr tDBSetting<msboolean> kMsgWarnings{"MsgWarnings", false};
inline constexpr tDBSetting<msboolean> kShowAllErrors{"ShowAllErrors", false};
// Statements are prepared (default: the dialect's).
inline constexpr tDBSetting<msboolean> kPreparedStmt{"PreparedStmt", true};

// ---- table switches (tDBConnection::SetUpTableSwitches) ----

// The partition clause of a new table and of a new index: its own
// ("PartKey_<table>", "PartIndex_<index>"), else the general one.
inline constexpr tDBSettingFamily<const char*> kPartKeyOf{"PartKey_", "", ""};
inline constexpr tDBSetting<const char*> kPartKey{"PartKey", ""};
inline constexpr tDBSettingFamily<const char*> kPartIndexOf{"PartIndex_", "", ""};
inline constexpr tDBSetting<const char*> kPartIndex{"PartIndex", ""};
// Tablespaces of new tables, indexes and large objects.
inline constexpr tDBSetting<const char*> kTableSpace{"TableSpace", ""};
inline constexpr tDBSetting<const char*> kIndexSpace{"IndexSpace", ""};
inline constexpr tDBSetting<const char*> kLobSpace{"LobSpace", ""};
// Traces the choice of index.
inline constexpr tDBSetting<msboolean> kTraceIndex{"TraceIndex", false};
// ISAM files may be opened (where the driver supports them).
inline constexpr tDBSetting<msboolean> kIsamConnection{"IsamConnection", true};
// Structure changes need the table to themselves.
inline constexpr tDBSetting<msboolean> kDDLExclusive{"DDLExclusive", true};
// The data is only read (the structure may still change).
inline constexpr tDBSetting<msboolean> kDataReadOnly{"DataReadOnly", false};
// Values are bound to statements, for every operation and for seeks
// (defaults: the kind's, UseBind's).
inline constexpr tDBSetting<msboolean> kUseBind{"UseBind", true};
inline constexpr tDBSetting<msboolean> kSeekBind{"SeekBind", true};
// Deletes remove the row instead of marking it.
inline constexpr tDBSetting<msboolean> kRealDelete{"RealDelete", false};
// How views are built.
inline constexpr tDBSetting<msint> kViewType{"ViewType", 0};
// Seconds a record lock is held at most (0: no limit).
inline constexpr tDBSetting<msint> kMaxLockTimer{"MaxLockTimer", 0};
// Record numbers past 32 bits.
inline constexpr tDBSetting<msboolean> kUseLargeRecno{"UseLargeRecno", true};
// Record locks are taken in the database, the session ends on a deadlock,
// and the lock wait in seconds (default 5 with locks in the database, else 0).
inline constexpr tDBSetting<msboolean> kUseLockInDB{"UseLockInDB", false};
inline constexpr tDBSetting<msboolean> kDeadLockExit{"DeadLockExit", false};
inline constexpr tDBSetting<msint> kLockTimeout{"LockTimeout", 0};
// Concatenations in queries are put in the database's form.
inline constexpr tDBSetting<msboolean> kConcat{"Concat", true};
// Rows carry a change stamp and an insertion date.
inline constexpr tDBSetting<msboolean> kUseRowStamp{"UseRowStamp", false};
inline constexpr tDBSetting<msboolean> kUseRowInsDt{"UseRowInsDt", false};
// A table whose ZIX_FIELD adjustment does not fit its fields fails to open ([General]).
inline constexpr tDBSetting<msboolean> kAdjustError{"AdjustError", false, "General", ""};
// Every table is audited ([General]); else [AUDIT/env] names the tables.
inline constexpr tDBSetting<msboolean> kAuditAll{"AuditAll", false, "General", ""};

// ---- shared by the drivers ----

// The SQL type of text fields (default: the driver's).
inline constexpr tDBSetting<const char*> kStringType{"StringType", ""};
// Unified mode of the database.
inline constexpr tDBSetting<msboolean> kDBUnified{"DBUnified", false};
// Views of the database are offered as tables.
inline constexpr tDBSetting<msboolean> kViewEnabled{"ViewEnabled", false};
// Table compression (text: "0" none).
inline constexpr tDBSetting<const char*> kCompression{"Compression", "0"};
// New indexes carry the stamp column.
inline constexpr tDBSetting<msboolean> kStampIndex{"StampIndex", true};
// A column is known empty (1) or not empty (2) without asking the database
// (key "<table>_<column>_EMPTY"; 0: ask).
inline constexpr tDBSettingFamily<msint> kFieldEmpty{"", "_EMPTY", 0};
// The session's thread is named to the database.
inline constexpr tDBSetting<msboolean> kThreadInfo{"ThreadInfo", false};
// The same of [General] alone.
inline constexpr tDBSetting<msboolean> kGeneralThreadInfo{"ThreadInfo", false, "General", nullptr,
                                                          true};

// ---- the ODBC layer (odbc/) ----

// The ODBC driver manager library (default: the kind's).
inline constexpr tDBSetting<const char*> kClientLibrary{"ClientLibrary", ""};
// ODBC 3.0 functions are used where the library has them, with its connection pooling ([General]).
inline constexpr tDBSetting<msboolean> kOdbc30{"ODBC30", false, "General", ""};
inline constexpr tDBSetting<msboolean> kOdbcConnectionPool{"ODBCConnectionPool", false, "General",
                                                           ""};
