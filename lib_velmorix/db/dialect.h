// tDialect: what a database kind answers differently, as one table of values
// and small rules that shared code (db/, odbc/, isam/, session/, requests/)
// reads instead of testing the kind.
//
// Each kind has exactly one table (drivers/<kind>/..dialect.cpp, or
// drivers/dialects/ for kinds that have no driver yet). An entry's initial
// value below is the neutral answer most databases share; a kind's table
// states only where it differs. Entries marked REQUIRED have no neutral
// answer: the factory refuses a driver whose table leaves one empty
// (MissingDialectEntry, at registration), so a new driver cannot forget,
// say, its dead-lock code. Some are REQUIRED under a condition the table
// itself states (connectsThroughSession, sharedTypeMap).
#pragma once

#include <cstring>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tDBConnection;

// How a diagnostic record of the database library is read beyond the rules
// every kind shares ("01000" a warning, "08..." a lost connection).
enum eDiagClass : msint {
  eDiagUsual = 0,    // neither: the shared rules decide
  eDiagWarning = 1,  // a warning whatever its state (checked before the shared rules)
  eDiagLost = 2      // the connection is lost (checked after the shared rules)
};

// How a long text column (SQL_LONGVARCHAR) is read when memo columns are not bound.
enum eLongTextRead : msint {
  eLongTextAsLong = 0,     // a long character column of its own length
  eLongTextAsChar = 1,     // a character column of at most 4096 bytes
  eLongTextRefused = 2     // the column is not supported
};

// How a date-time key column orders its NULLs in a cursor's ORDER BY.
enum eDateKeyNulls : msint {
  eDateNullsAsIs = 0,       // the column alone: the database's own order
  eDateNullsClause = 1,     // "NULLS FIRST" / "DESC NULLS LAST"
  eDateNullsCaseFirst = 2   // a CASE expression (NULL as 0) ahead of the column
};

struct tDialect {
  // ---- identity -----------------------------------------------------------
  // REQUIRED. The kind's name as the settings and the factory spell it ("POSTGRES").
  const char* name = nullptr;

  // ---- error rules (REQUIRED: every driver states them) ---------------------
  // Whether a failed database-side record lock was a dead lock (the database
  // rolled the transaction back). A kind that knows no code uses
  // DeadLockUnknown, which logs "UseLockInDB not supported" and answers false.
  msboolean (*isDeadLock)(tDBConnection* conn, msint native, const char* state) = nullptr;
  // Whether a failed statement met a lock-wait time-out, so that running it
  // again may succeed (block-wise changes retry it). NoCodeKnown: never.
  msboolean (*isLockWaitTimeOut)(msint native, const char* state) = nullptr;
  // The kind's own reading of a diagnostic record (see eDiagClass).
  // NoDiagRule: only the shared rules.
  eDiagClass (*diagClass)(msint native, const char* state) = nullptr;

  // ---- session (the connect sequence of odbc/, ConnectSession) --------------
  // The class name that labels the shared outlines' log lines and traces
  // ("tPostgresConnection"), so that each driver's lines keep their label.
  const char* routineClass = "tDBConnection";
  // Whether the driver connects through ConnectSession. Its table must then
  // name sessionIdQuery: the factory refuses it otherwise.
  msboolean connectsThroughSession = false;
  // The query whose single value is the database's id of the session; null:
  // sessions have no id (no session parameters, no kill). REQUIRED where
  // connectsThroughSession.
  const char* sessionIdQuery = nullptr;
  // The error-log line (a format of the environment) when the id is missing.
  const char* sessionIdMissing = nullptr;
  // Whether the id is a text (read as it is, written into statements as a
  // quoted literal) rather than a number.
  msboolean sessionIdText = false;
  // The statement (a format of the seconds) that sets the lock-wait time-out;
  // null: none.
  const char* lockTimeOutFormat = nullptr;
  // Whether the time-out is set before the session set-up, a failure failing
  // the connect; otherwise after the session id, a failure only logged.
  msboolean lockTimeOutEarly = false;
  // Whether a refused early time-out statement leaves the connect going.
  msboolean lockTimeOutOptional = false;
  // The isolation level (eConnIsolation) of a connection whose settings name none.
  msint defaultIsolation = 0;
  // The session-parameter table as the driver's statements spell it.
  const char* sessionParamTable = "ZIX_PARAM";
  // What follows the column list of the driver's CREATE TABLE of its control
  // tables (" ENGINE=InnoDB").
  const char* controlTableSuffix = "";

  // ---- column types of the shared type map (tDBConnection::GetFieldType) -----
  // Whether the driver's DDL takes its column types from the shared map.
  // Its table must then name the types below but dateTimeTypeName: the
  // factory refuses it otherwise.
  msboolean sharedTypeMap = false;
  // Numbers (B F N P Z), date-times (J: as written and as recorded), binary
  // memos, and record numbers (R, and large ones). REQUIRED where
  // sharedTypeMap; where not, a null type is logged as unknown when used.
  const char* numberType = nullptr;
  const char* dateTimeType = nullptr;
  const char* dateTimeTypeName = nullptr;
  const char* binaryMemoType = nullptr;
  const char* recnoType = nullptr;
  const char* largeRecnoType = "bigint";

  // ---- connection (ODBC) ----------------------------------------------------
  // Whether the driver's own cursors are asked for (SQL_ATTR_ODBC_CURSORS).
  msboolean odbcDriverCursors = true;
  // Whether a read-only connection drops "READONLY=1" from its connection text.
  msboolean readOnlyKeyDropped = false;
  // Whether the native ISAM error code is read from the diagnostic field 13.
  msboolean isamErrorInDiag = false;
  // Whether the check-up warns of a Unicode ("...w.so") ODBC driver.
  msboolean wideOdbcDriverWarned = false;
  // Whether the check-up switches LC_CTYPE to POSIX (and says so).
  msboolean checkUpPosixCtype = false;
  // The default of the "PreparedStmt" setting.
  msboolean preparedByDefault = true;
  // Whether a query's rows may be fetched before the client asks for them:
  // the driver holds the whole result (or a snapshot of it) from the
  // execution on, so a row fetched early is the row a later fetch gives.
  msboolean rowsReadAhead = false;

  // ---- parameters and columns -----------------------------------------------
  // Length of a UUID held as text (with or without the dashes).
  msint uuidTextLen = 36;
  // Whether a memo kept as text (length 11) holds a NUL byte as it is. Off:
  // the driver would cut the text there, so a memo write or an array insert
  // with one is refused.
  msboolean textMemoHoldsNul = true;
  // Content a memo field of this length cannot take as it is: a NUL byte in
  // a text memo where the driver would end the text there.
  bool MemoCannotHold(msint fieldLen, const char* data, msint len) const {
    return len > 0 && !textMemoHoldsNul && fieldLen == 11 && std::memchr(data, 0, size_t(len)) != nullptr;
  }
  // Whether an empty memo parameter of an array insert is sent as a value, not as NULL.
  msboolean emptyMemoSentAsValue = false;
  // Whether a memo parameter of an array insert is sent at execution (data-at-exec length).
  msboolean memoDataAtExec = false;
  // Whether memo values of an array insert travel inline with the rows.
  msboolean memoArrayInline = true;
  // Whether a memo value sent at execution is followed by one zero byte
  // (sent from a copy: nothing beyond the value's own bytes is read).
  msboolean memoPutTerminator = false;
  // Whether an array insert checks each numeric value's digits against its
  // field (and rounds or refuses by the caller's option). Off: the value
  // goes as text within the 32-character bind width, for a database whose
  // numeric columns hold any such value (DB2's DOUBLE).
  msboolean arrayNumberDigitsChecked = true;
  // Whether a numeric parameter is bound as its text ("%.10f").
  msboolean numericParamAsText = false;
  // Whether a 16-byte binary column is read as a 32-digit GUID text.
  msboolean binary16AsGuid = false;
  // Whether a long text column is read as a memo when memo columns are bound.
  msboolean longTextAsMemo = false;
  // How a long text column is read otherwise.
  eLongTextRead longTextRead = eLongTextAsLong;
  // Whether character columns are bound as binary data.
  msboolean charColumnsAsBinary = false;
  // Whether result columns of whole-number types up to 32 bits are bound as
  // 64-bit integers (the driver then parses no double from text). Only for
  // a database whose column types bound what a column holds and that has no
  // unsigned types: elsewhere an int column may hold a fraction or a
  // value past the integer.
  msboolean wholeColumnsAsIntegers = false;
  // Whether every large object is read as character data.
  msboolean lobReadAsChar = false;
  // The SQL type of a large record-number parameter (0: the usual one).
  msint largeRecnoParamType = 0;
  // Whether number parameters go to the driver as the text it would print
  // for them: record numbers as their digits, doubles as their "%.17g"
  // text where the server can write it exactly (a short decimal). Only for
  // a driver that sends every parameter as text and prints a 64-bit integer
  // as its digits and a double with "%.17g" (psqlODBC): the same text goes
  // out without the driver's printf.
  msboolean numbersAsDriverText = false;

  // ---- the cursor's SQL -----------------------------------------------------
  // Whether right-trimming follows each field's own switch (literal values
  // trimmed field by field); otherwise the connection's "UseRTrim" decides.
  msboolean rtrimPerField = false;
  // Whether the database reads an empty string as NULL: a value trimmed to
  // nothing keeps one blank.
  msboolean emptyStringIsNull = false;
  // The tail of an insert of a row that holds only defaults.
  const char* defaultRowInsert = " (R_E_C_N_O_) VALUES (DEFAULT) ";
  // Whether a failed insert of a numbered row is logged when it is tried again.
  msboolean insertRetryLogged = false;
  // Whether the insert of a database-numbered row and the read-back of its
  // number hold the process-wide named lock of (environment, table), so that
  // no other session of the server inserts between them.
  msboolean insertReadBackLocked = false;
  // Whether the insert text of a database-numbered row (BeforeInsertRecord)
  // ends in a select of the new number, read from the insert's own statement.
  msboolean insertSelectsRecno = false;
  // Whether key values in a WHERE clause are parenthesised (and cast back to
  // the key's CHAR type), unpadded.
  msboolean keyValuesCast = false;
  // How a date-time key column orders its NULLs.
  eDateKeyNulls dateKeyNulls = eDateNullsAsIs;
  // Whether a temporary table's index name carries the table owner.
  msboolean tempIndexOwned = false;
  // Native code of an index the database could only create inactive (0: none);
  // the index is then created again with " PRO_ACTIVE 'n'".
  msint inactiveIndexError = 0;
  // Whether a unique index names the table with its owner.
  msboolean uniqueIndexOwned = false;
  // Appends the query of the sessions holding locks on a table (owner
  // included); null where the database has none.
  void (*lockHoldersQuery)(velmorix::tString& query, const char* table) = nullptr;

  // ---- CREATE TABLE (db/dbcreate.cpp) ----------------------------------------
  // What starts the creation of a temporary table.
  const char* tempTableCreate = "CREATE TEMPORARY TABLE ";
  // Whether a temporary table is named with the temporary owner (GetTempOwner).
  msboolean tempTableOwned = false;
  // What separates the column clauses.
  const char* columnSeparator = ", ";
  // Whether the record-number key is a clause of the column list (the
  // driver's GetCreatePrimaryKey); otherwise the driver adds it after
  // creation (AfterCreateTable).
  msboolean recnoKeyInline = true;

  // ---- temporary tables ------------------------------------------------------
  // Whether temporary tables are global (created once, rows per session):
  // rows are read and written on the session connection, indexes created on
  // the temporary-table connection, a table is emptied before it is dropped,
  // and a drop inside a transaction waits for its end.
  msboolean globalTempTables = false;
  // Whether a session always has its temporary-table connection.
  msboolean tempConnAlways = false;
  // The setting (default on) that gives a session in a transaction its
  // temporary-table connection; null: none.
  const char* tempConnInTransSetting = nullptr;
  // The owner a bulk insert into a temporary table names; null: the connection's.
  const char* bulkTempOwner = nullptr;
  // The text that marks a statement on a global temporary table (at positions
  // 1 to 19), which the direct-SQL request runs on the session connection.
  const char* globalTempMarker = nullptr;
  // Whether a temporary table's record-number sequence carries the temporary owner.
  msboolean tempSequenceOwned = true;

  // ---- maintenance -----------------------------------------------------------
  // Whether a record-number sequence is named per user ("<table>_<USER>_SEQ").
  msboolean sequencePerUser = false;
  // The owner a dropped sequence is named with ("" none).
  const char* sequenceDropOwner = "";
  // Whether DROP TRIGGER names the table (" ON <table>").
  msboolean dropTriggerOnTable = false;
  // Whether a view's triggers are dropped even where the catalogue shows none.
  msboolean viewTriggersAlwaysDropped = false;
  // Whether TRUNCATE TABLE empties a control table (else DELETE FROM).
  msboolean truncateSupported = true;
  // The "UseBind" default: whether values travel bound unless configured.
  msboolean bindByDefault = true;
  // Whether a table may be created while the session's transaction is open.
  msboolean createInTransaction = false;
  // Whether DDL runs inside a transaction and rolls back with it, so that a
  // change of several statements can be one unit of work (tDbWork).
  msboolean ddlInTransaction = false;
  // Whether a DROP PROCEDURE statement drops every visible overload of the
  // name by its signature (the database names procedures by signature).
  msboolean dropProcedureBySignature = false;
  // Whether copying rows with their record numbers needs IDENTITY_INSERT.
  msboolean identityInsert = false;
  // Whether the connection takes its table owner and system-table switch from
  // the settings "TableOwner" (default the user) and "UseSysTables" (off).
  msboolean ownerFromSettings = false;

  // ---- requests --------------------------------------------------------------
  // The type name the information request reports for memo columns (may be
  // empty); null: none.
  void (*memoTypeName)(const char* database, const char* env, velmorix::tString& answer) = nullptr;
};

// Shared answers of the required rules for kinds that know no code.
msboolean DeadLockUnknown(tDBConnection* conn, msint native, const char* state);
msboolean NoCodeKnown(msint native, const char* state);
eDiagClass NoDiagRule(msint native, const char* state);

// The name of the first required entry the table leaves empty, those
// required under its own conditions included; null when whole.
const char* MissingDialectEntry(const tDialect& dialect);

// The table of a kind (the neutral one for kinds without one); never null.
// Defined by the factory, which alone maps kinds to their tables.
const tDialect& DialectOf(msint kind);
