// The dialect tables of the database kinds, one function each. The kinds
// without a driver yet keep theirs here (one file each); a new driver moves
// its file into its own folder and completes it.
#pragma once

#include "lib_velmorix/db/dialect.h"

// What databases share: every entry at its neutral answer (unknown kinds).
const tDialect& NeutralDialect();
const tDialect& PostgresDialect();   // drivers/postgres/pgdialect.cpp
const tDialect& MySQLDialect();      // drivers/mysql/mysqldialect.cpp
const tDialect& GenericODBCDialect();  // drivers/odbc/odbcdialect.cpp
const tDialect& MSSQLDialect();    // drivers/mssql/mssqldialect.cpp
const tDialect& OracleDialect();   // drivers/oracle/oracledialect.cpp
const tDialect& TiberoDialect();   // drivers/oracle/tiberodialect.cpp
const tDialect& DB2Dialect();        // drivers/db2/db2dialect.cpp
const tDialect& InformixDialect();   // drivers/informix/informixdialect.cpp
const tDialect& OpenEdgeDialect();
