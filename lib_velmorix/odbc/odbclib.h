// The ODBC library of the process and its entry-point table.
//
// The server is not linked against any ODBC library: the first connection
// loads one library by file name (OpenOdbc) and resolves every ODBC entry
// point by name into the process-wide pointers below. Every ODBC call of the
// server goes through them. sql.h / sqlext.h are used for types and constants
// only. Once ODBC_FuncLoaded is true nothing here changes again except the
// list of served kinds, which is only touched under zixLoadLibrary.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>

#include <mutex>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

// name, required set: 1 ODBC 1 set, 3 ODBC 3 set, 0 optional.
#define VELMORIX_ODBC_ENTRY_POINTS(X) \
  X(SQLError, 1)                      \
  X(SQLFreeConnect, 1)                \
  X(SQLConnect, 1)                    \
  X(SQLDisconnect, 1)                 \
  X(SQLSetConnectOption, 1)           \
  X(SQLAllocEnv, 1)                   \
  X(SQLAllocConnect, 1)               \
  X(SQLTransact, 1)                   \
  X(SQLFreeEnv, 1)                    \
  X(SQLAllocStmt, 1)                  \
  X(SQLSetStmtOption, 1)              \
  X(SQLFreeStmt, 1)                   \
  X(SQLPrepare, 1)                    \
  X(SQLExecute, 1)                    \
  X(SQLExecDirect, 1)                 \
  X(SQLNumResultCols, 1)              \
  X(SQLDescribeCol, 1)                \
  X(SQLProcedureColumns, 1)           \
  X(SQLFetch, 1)                      \
  X(SQLGetData, 1)                    \
  X(SQLBindCol, 1)                    \
  X(SQLBindParameter, 1)              \
  X(SQLDataSources, 0)                \
  X(SQLGetInfo, 1)                    \
  X(SQLDriverConnect, 0)              \
  X(SQLTables, 0)                     \
  X(SQLColumns, 0)                    \
  X(SQLGetFunctions, 0)               \
  X(SQLDescribeParam, 0)              \
  X(SQLParamData, 0)                  \
  X(SQLMoreResults, 0)                \
  X(SQLExtendedFetch, 0)              \
  X(SQLPutData, 0)                    \
  X(SQLDrivers, 0)                    \
  X(SQLGetDiagRec, 3)                 \
  X(SQLGetDiagField, 0)               \
  X(SQLAllocHandle, 3)                \
  X(SQLSetConnectAttr, 3)             \
  X(SQLGetConnectAttr, 3)             \
  X(SQLEndTran, 3)                    \
  X(SQLFreeHandle, 3)                 \
  X(SQLSetEnvAttr, 3)                 \
  X(SQLSetStmtAttr, 3)                \
  X(SQLGetStmtAttr, 0)                \
  X(SQLFetchScroll, 0)                \
  X(SQLRowCount, 0)                   \
  X(SQLSetCursorName, 0)              \
  X(SQLColAttribute, 0)               \
  X(SQLGetEnvAttr, 0)                 \
  X(SQLCancel, 0)                     \
  X(SQLNativeSql, 0)                  \
  X(SQLNumParams, 0)                  \
  X(SQLPrimaryKeys, 0)                \
  X(SQLForeignKeys, 0)                \
  X(SQLCloseCursor, 0)                \
  X(SQLCancelHandle, 0)               \
  X(SQLTablePrivileges, 0)            \
  X(SQLColumnPrivileges, 0)           \
  X(SQLSpecialColumns, 0)             \
  X(SQLStatistics, 0)                 \
  X(SQLGetCursorName, 0)              \
  X(SQLProcedures, 0)                 \
  X(SQLGetTypeInfo, 0)                \
  X(SQLGetStmtOption, 0)              \
  X(SQLGetConnectOption, 0)           \
  X(SQLBulkOperations, 0)             \
  X(SQLColAttributes, 0)              \
  X(SQLSetPos, 0)                     \
  X(SQLSetScrollOptions, 0)           \
  X(SQLSetDescField, 0)               \
  X(SQLSetParam, 0)                   \
  X(SQLGetDescField, 0)               \
  X(SQLGetDescRec, 0)                 \
  X(SQLParamOptions, 0)               \
  X(SQLBrowseConnect, 0)              \
  X(SQLSetDescRec, 0)                 \
  X(SQLCopyDesc, 0)

#define VELMORIX_ODBC_DECLARE(name, set) extern decltype(&::name) _##name;
VELMORIX_ODBC_ENTRY_POINTS(VELMORIX_ODBC_DECLARE)
#undef VELMORIX_ODBC_DECLARE

typedef void (*tMySQLThreadEndFn)();
extern tMySQLThreadEndFn _SQLMySQLUnixThreadEnd;
extern decltype(&::SQLGetPrivateProfileString) _SQLGetPrivateProfileString;

extern std::recursive_mutex zixLoadLibrary;
extern void* ODBC_Hdn;
extern void* ODBCCP_Hdn;
extern msboolean ODBC_FuncLoaded;
extern msboolean ODBC_30_Supported;
extern msboolean ODBC_ConnectionPooling;
extern velmorix::tString ODBC_DLLLoaded;
extern velmorix::tString ODBC_SGDBLoaded;

// Loads the ODBC library for database kind db (environment env) unless one is
// loaded; true when the entry points are usable for this kind.
msboolean OpenOdbc(const char* db, velmorix::tString env);

// Default library of a database kind.
const char* OdbcDefaultLibrary(const char* db);

// Number of entry points in each required set (8 and 23).
int OdbcRequiredCount(int set);
