// The driver contract: what a database driver supplies to the server.
//
// A driver is
//   - a connection class deriving from tDBConnection (through tODBCConnection
//     for an ODBC driver), which implements the three interfaces below;
//   - its dialect table (db/dialect.h): the values and small rules shared
//     code reads instead of testing the database kind;
//   - its statement class (tStatement, db/statement.h) and, for table
//     cursors, its cursor class (tISAMFile, the hooks of isam/isamfile.h and
//     isam/filter/filterhost.h);
//   - one tDriverRoutine {name, maker, dialect} in the factory (dbfactory.cpp).
//
// Entries marked REQUIRED are pure: a driver without one does not build. A
// database without the feature says so in its answer; db/nofeatures.h holds
// the answers of one the server knows nothing of. Required entries of the
// dialect table, those required under a condition the table states
// included, are checked by the factory, which refuses a driver that leaves
// one empty (RegisterDriver). Every other entry is optional; its default is
// stated and is what a database without the feature answers. The algorithms that use the entries are written once, in
// db/ (CREATE TABLE, views, registration, maintenance), odbc/ (the connect
// sequence, session parameters, diagnostics) and isam/ (the cursor): a
// driver supplies primitives, never a copy of an outline.
//
// Threads: a connection and everything made from it is used by one thread at
// a time; only CancelRunningStmt (tDBConnection) comes from another thread.
// Errors: an entry that fails records the reason on the connection (its
// error record, or PushZixError with the code) before it answers.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/stringlist.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

class tStatement;
class tTableDefinition;
class tField;
class tActionField;
class tAlterStatus;
class tCommBuffer;
class tISAMFile;
class tQueryFile;
class tDBConnection;
class tTableRebuild;

// Error code of an entry the driver does not support (COMMAND_FAILED).
constexpr msint kDriverCommandFailed = -19;

// ---- session: the life of a database session ---------------------------------
class tDriverSession {
 public:
  virtual ~tDriverSession() = default;

  // REQUIRED. A new statement of the driver on this connection, owned by the
  // caller; never null.
  virtual tStatement* GetNewStatement() = 0;
  // REQUIRED. One trivial query: 0 when the database answered, else the error code.
  virtual msint Ping() = 0;
  // REQUIRED. Creates ZIX_PARAM, the session-parameter table; false with the
  // error recorded (a driver without session parameters answers false).
  virtual msboolean CreateZIXParam() = 0;
  // REQUIRED. Opens the session (odbc/: ConnectSession is the shared
  // sequence); false, with the reason logged or recorded, when it fails.
  virtual msboolean Connect() = 0;
  // REQUIRED. Ends the session (rows of the session in ZIX_PARAM first);
  // never fails.
  virtual void Disconnect() = 0;
  // REQUIRED. Check-up facts: the user's privileges suffice, the database
  // collation is the one the system needs (false: not known or not so).
  virtual msboolean CheckGrants() = 0;
  virtual msboolean CheckDBCollation() = 0;
  // REQUIRED. The driver's table cursor over a definition, owned by the
  // caller; null, with the reason recorded, where it cannot serve one.
  virtual tISAMFile* GetISAMFile(tCommBuffer* buffer, tTableDefinition* def, mshandleT owner) = 0;

  // Loads the database library and prepares the handles; false when it cannot.
  virtual msboolean Init() { return true; }
  // The native connection handle; null without one.
  virtual void* GetHandle() { return nullptr; }
  // Transactions: 0, or -13 on failure. Default: no transactions (0).
  virtual msint16 StrCmtCtl() { return 0; }
  virtual msint16 EndCmtCtl() { return 0; }
  virtual msint16 Commit() { return 0; }
  virtual msint16 Rollback() { return 0; }
  // The last native error of a statement (0 none), and its text in msg
  // (false when there is none).
  virtual msint64 GetError(tStatement* stmt) { return 0; }
  virtual msboolean GetMessage(char* msg, tStatement* stmt, msint rc) { return false; }
  // Client-library facts for the information requests: the installed
  // drivers, one library value (-1 unknown) and the database host (false unknown).
  virtual void GetDrivers(velmorix::tString& ret) {}
  virtual msint16 GetODBCInfo(msint16 nParamId, velmorix::tString& sInfo) { return -1; }
  virtual msboolean GetDBAddr(velmorix::tString& sDBAddr) { return false; }
  // Whether an Oracle connection works through the Oracle Call Interface
  // rather than ODBC (information code 29 answers "0" then).
  virtual msboolean WorksThroughOCI() { return false; }
  // Mean round trip in milliseconds over count trivial queries (0 unknown).
  virtual msuint Ping(msuint count) { return 0; }
  // The database's id of the session; empty without one.
  virtual void DbConnId(velmorix::tString& id) { id = ""; }
  // The database ids of the connection and of the secondary connections it
  // keeps, separated by "|" (default: its own id).
  virtual void DbConnIdList(velmorix::tString& list) { DbConnId(list); }
  // 0 when the database session of the id (one this server opened) was
  // terminated, else -19 recorded. Default: not supported (-19).
  virtual msint KillInDatabase(velmorix::tString& id) { return kDriverCommandFailed; }
  // Labels the session in the database's own session list; false unsupported.
  virtual msboolean LogAction(const char* user, const char* action) { return false; }
  // Session parameters in ZIX_PARAM: store one (false: not kept, the base
  // keeps none), list "name=value" entries (the base has none to list).
  virtual msboolean SetParam(velmorix::tString& name, velmorix::tString& value) { return false; }
  virtual msboolean GetParamList(tStringList& list) { return true; }
  // Whether ZIX_PARAM is usable (default true); the number of stale rows
  // removed, or the error code (default 0).
  virtual msboolean CheckZIXParam() { return true; }
  virtual msint CleanZixParam() { return 0; }
  // Whether the database keeps session variables (SetSession). Default: no.
  virtual msboolean isSessionSupported() { return false; }
  // Session variables of the database session (a name with a dot, such as
  // "velmorix.info", that the database shows in its session list). Default:
  // nothing stored, nothing read (true; content unchanged).
  virtual msboolean SetSession(const char* name, velmorix::tString& content) { return true; }
  virtual msboolean GetSession(const char* name, velmorix::tString& content) { return true; }
  // Whether a native error or SQLSTATE means a lock conflict (a dead lock or
  // a lock-wait time-out). The cursor's dead-lock rule is the dialect's
  // isDeadLock. Default: never.
  virtual msboolean IsLockError(msint nativeError, const char* sqlState) { return false; }
  // Appends who holds locks on the object; false unsupported.
  virtual msboolean GetObjectLockInfo(const char* object, velmorix::tString& info) {
    return false;
  }
  // Whether the session serves table cursors at all (default true), and may
  // take record locks in the database (default false: only a driver that
  // knows how says so).
  virtual msboolean IsamIsSupported() { return true; }
  virtual msboolean CanLockInDb() { return false; }
  // Secondary connections of a driver whose cursors run on connections of
  // their own (tConnectionPool): one handed back once its cursor closed; all
  // of them let go (idle release, end of the session); whether any is held,
  // and whether they may be let go now. Default: no pool, so a connection
  // handed back is disconnected and deleted.
  virtual void AddToPool(tDBConnection* conn);
  virtual void ReleasePool() {}
  virtual msboolean HasPooledConn() { return false; }
  virtual msboolean CanReleasePool() { return true; }
  // Prepares a statement and answers a cursor holding it (no columns yet);
  // null where the driver has no prepared statements.
  virtual tQueryFile* PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) {
    return nullptr;
  }
};

// ---- catalogue: what the database holds, and the DDL that changes it ---------
class tDriverCatalogue {
 public:
  virtual ~tDriverCatalogue() = default;

  // REQUIRED. Whether the table exists and may be opened.
  virtual msboolean CanOpen(const char* table) = 0;
  // Whether the table (and, when given, its index) exists. Default: the
  // table alone, and no index is known.
  virtual msboolean CanOpen(const char* file, const char* index) {
    return (!index || !*index) ? CanOpen(file) : false;
  }
  // REQUIRED. Whether the stored procedure exists.
  virtual msboolean SPExist(const char* name) = 0;
  // REQUIRED. The table's row count, or a negative error code.
  virtual msint64 GetRecCount(const char* table) = 0;
  // The same for a temporary table where the database counts those apart.
  virtual msint64 GetRecCount(const char* table, msboolean temporary) { return GetRecCount(table); }
  // REQUIRED. The type of fixed character columns ("CHAR") and of string
  // columns ("VARCHAR") in the driver's DDL.
  virtual const char* DefaultCharType() = 0;
  virtual const char* DefaultStringType() = 0;
  // REQUIRED. Fills the definition's fields (and indexes) from the
  // database's catalogue; false, with the error recorded, when the table is
  // unknown. Without them no table opens.
  virtual msboolean DescribeTable(tTableDefinition* def) = 0;
  virtual msboolean DescribeIndexes(tTableDefinition* def) = 0;
  // REQUIRED. The query that lists the tables (empty: none); the object
  // kinds of a name (false: none known).
  virtual void GetCatalog(velmorix::tString& query) = 0;
  virtual msboolean GetObject(const char* name, velmorix::tString& types) = 0;
  // REQUIRED. The database name of a temporary table (changed in place);
  // false where the name stays as it is.
  virtual msboolean GetTempSGDBTableName(velmorix::tString& name) = 0;
  // REQUIRED. The column clause of a new table (used by the CREATE TABLE
  // outline in db/dbcreate.cpp): name, type, null rule and default, with the
  // field's database type recorded. False where the driver creates no tables.
  virtual msboolean GetCreateColumn(velmorix::tString& query, tField* field,
                                    tTableDefinition* def) = 0;
  // REQUIRED. Appends what follows CREATE TABLE's column list (options,
  // partition, tablespace; nothing where there is none).
  virtual void GetCreateTableTail(tTableDefinition* def, velmorix::tString& query) = 0;
  // REQUIRED. The statement that creates the record-number index (empty:
  // none needed).
  virtual void GetRecnoIndex(const char* table, velmorix::tString& query, msboolean isTemp) = 0;
  // REQUIRED. Empties a table; false unsupported or failed (error recorded).
  virtual msboolean ClearTable(const char* table, msboolean isTemp) = 0;
  // REQUIRED. Alters a table by the actions (ACT_* of db/tabledef.h); false,
  // error recorded, when it failed or is unsupported. A change the database
  // cannot make in place runs the rebuild outline (tTableRebuild,
  // db/rebuild.h) with the driver's primitives.
  virtual msboolean AlterTable(const char* table, tAutoArray<tActionField>& actions,
                               tTableDefinition* def) = 0;
  // REQUIRED. Column kinds the driver's DDL supports: large character
  // objects, database-numbered record numbers, native dates.
  virtual msboolean isClobSupported() = 0;
  virtual msboolean isAutoRecnoSupported() = 0;
  virtual msboolean isNativeDateSupported() = 0;
  // Whether a trigger, a sequence or a view of the name exists (default no).
  virtual msboolean isTrigger(const char* name) { return false; }
  virtual msboolean isSequence(const char* name) { return false; }
  virtual msboolean isView(const char* table) { return false; }
  // Secondary indexes of a table as the database would create them again:
  // names, statements and the key columns (comma-separated), in one order.
  // Default: none (true).
  virtual msboolean GetIndexStatements(const char* table, tStringList& names,
                                       tStringList& statements, tStringList& columns) {
    return true;
  }
  // A table's comment (the backup mark of a rebuild); false without comments.
  virtual msboolean GetTableComment(const char* table, velmorix::tString& comment) {
    return false;
  }
  virtual msboolean SetTableComment(const char* table, const char* comment, const char* routine) {
    return false;
  }
  // Owners and names: the label the monitor shows before the database
  // session id, the owner tables are named with ("" none; SetOwner is called
  // with the user at connect), the owner of temporary tables and the
  // database name of a temporary index (which stays as it is by default).
  virtual const char* sdbIdprefix() { return "ID"; }
  virtual void SetOwner(const char* owner) {}
  // Both are read by every statement a cursor builds: they are handed out
  // as the connection keeps them, not copied.
  virtual const velmorix::tString& GetOwner() { return EmptyOwner(); }
  virtual const velmorix::tString& GetTempOwner() { return EmptyOwner(); }
  // The empty owner. Its body is the shared empty one, never counted, so
  // that any thread may copy it.
  static const velmorix::tString& EmptyOwner() {
    static const velmorix::tString none;
    return none;
  }
  virtual msboolean GetTempSGDBIndexName(velmorix::tString& name) { return true; }
  // Whether memo columns hold binary data (the dialect's binaryMemoType) rather
  // than text; a memo of length 11 is text always.
  virtual msboolean BinaryMemo() { return false; }
  // Appends the record-number key clause that ends CREATE TABLE's column
  // list of a table with a record-number column, where the dialect's
  // recnoKeyInline says the key is written there (default: a named
  // PRIMARY KEY constraint).
  virtual void GetCreatePrimaryKey(tTableDefinition* def, velmorix::tString& query);
  // Appends the storage hint of a new index (tablespace).
  virtual void GetCreateIndexHint(velmorix::tString& query, const char* table, const char* index) {}
  // Work after a table was created (stamp trigger, UUID indexes): 0 or the error code.
  virtual msint16 AfterCreateTable(tTableDefinition* def) { return 0; }
  virtual msint16 CreateStampTrigger(const char* table) { return 0; }
  // The statement that creates the stamp or UUID index (empty: none needed).
  virtual void GetStampIndex(const char* table, velmorix::tString& query) { query = ""; }
  virtual void GetUUIDIndex(const char* table, const char* column, velmorix::tString& query) {
    query = "";
  }
  // Work after an index was created; false when nothing was done.
  virtual msboolean AfterCreateIndex(const char* index, const char* real_index) { return false; }
  virtual msboolean EnableTrigger(const char* table, const char* trigger, const char* routine) {
    return false;
  }
  virtual msboolean DisableTrigger(const char* table, const char* trigger, const char* routine) {
    return false;
  }
  // The driver's rebuild through a backup table (db/rebuild.h) for the
  // actions, owned by the caller; null where the driver has none. The
  // connection layer also asks it at a table's first description, to
  // recover a backup an unfinished rebuild left (with no actions).
  virtual tTableRebuild* TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                                      tTableDefinition* def) {
    return nullptr;
  }
  // Online alteration while other sessions keep using the table: added
  // columns only, or any change (status may be null). Default: unsupported.
  virtual msboolean AlterTableAddFields(const char* table, tAutoArray<tActionField>& actions,
                                        tTableDefinition* def, tTableDefinition* def_new,
                                        tAlterStatus* status) {
    return false;
  }
  virtual msboolean AlterStructOnline(const char* table, tAutoArray<tActionField>& actions,
                                      tTableDefinition* def, tTableDefinition* def_new,
                                      tAlterStatus* status) {
    return false;
  }
  virtual msboolean CanAlterStructOnline() { return false; }
  // The statements that create a view, in order (the view outline is in
  // db/dbviews.cpp); false where the driver has no views.
  virtual msboolean GetCreateView(tStringList& queries, const char* master, const char* view,
                                  tArray<tField>& fields, tTableDefinition* masterDef,
                                  tStringList& tables, tStringList& fieldnames,
                                  tStringList& joinTables) {
    return false;
  }
  // 0 when the view can be read, else the error code. Default: -19.
  virtual msint16 ViewTest(const char* view) { return kDriverCommandFailed; }
  // Control columns the driver's DDL supports (default none).
  virtual msboolean isRowStampSupported() { return false; }
  virtual msboolean isRowInsDtSupported() { return false; }
  virtual msboolean isRowUUIDSupported() { return false; }
  virtual msboolean isRowNewUUIDSupported() { return false; }
};

// ---- SQL pieces that depend on the connection's state ------------------------
// (Fixed answers of a kind are values of its dialect table instead.)
class tDriverSql {
 public:
  virtual ~tDriverSql() = default;

  // REQUIRED. Appends the expression that turns a date-time column into its
  // 8-character date (nothing: the column is compared as it is), and the one
  // that turns an 8-character date literal into a date (the value as it is,
  // compared as text, where the database has no conversion).
  virtual void ConvertDTOC(velmorix::tString& text, const char* column) = 0;
  virtual void ConvertCTOD(velmorix::tString& query, const char* value) = 0;
  // REQUIRED. Whether a failed insert collided on the record number (the
  // cursor then numbers again); false where the database cannot tell.
  virtual msboolean IsRecnoViolation(msint nativeError, const char* sqlState) = 0;
  // REQUIRED. The record number the database gave the row just inserted;
  // below 1, with the error recorded, when unknown; -1 where the server
  // numbers the rows itself.
  virtual msint64 GetInsertedRecno(tStatement* stmt, tTableDefinition* def) = 0;

  // The null-replacing function ("coalesce").
  virtual const char* GetCoalesceFn() { return "coalesce"; }
  // Marker of the n-th bound parameter (from 0).
  virtual const char* GetBindVar(msint n) { return "?"; }
  // Rewrites the "?" markers of a client's SQL text into the connection's own
  // (default: the text is left as it is).
  virtual void AjustBindMark(velmorix::tString& query) {}
  // Rewrites string concatenation of an SQL text in place (default: none).
  virtual void adjustConcat(char* buffer) {}
  // The bind type of date parameters (9 date, 11 date-time).
  virtual msint GetBindTypeDate() { return 9; }
  // Whether a native error is a constraint violation.
  virtual msboolean IsConstraintViolation(msint nativeError) { return nativeError == 50000; }
  // The text an append with database numbering actually runs.
  virtual velmorix::tString BeforeInsertRecord(const char* query, msboolean use_bind) {
    return velmorix::tString(query);
  }
};
