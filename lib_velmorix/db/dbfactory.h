// The one place where driver connection objects are made: each driver
// registers a maker under its database name ("MSSQL", "ORACLE", "TIBERO",
// "DB2", "INFORMIX", "POSTGRES", "MYSQL", "ODBC", "OPENEDGE").
#pragma once

#include "lib_base/tstring.h"

class tDBConnection;

typedef tDBConnection* (*tDBConnectionMaker)(const char* database, const char* env,
                                             const char* user, const char* psw);

// Registers (or replaces, or with a null maker removes) the maker of a name.
void RegisterDBConnectionMaker(const char* database, tDBConnectionMaker maker);

// A new connection of the driver registered under the exact (upper-case)
// name, read-only when asked, after SetUp; null for a name not registered.
// "ORACLE" and "TIBERO" also get the owner and system-table switches.
tDBConnection* GetNewDBConnection(velmorix::tString database, velmorix::tString env,
                                  velmorix::tString user, velmorix::tString psw,
                                  bool isConnectionString, bool isReadOnly);
