// The SQL Server session the driver's tests start from: a server of
// version 15 behind a driver with multiple active result sets, session 57,
// on the scripted ODBC library; Open adds the test's own rules.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "tests/standins/odbc/standin_fixture.h"

inline const char* const kMSSQLSession =
    "info 6 string libmsodbcsql-17.so\ninfo 18 string 15.00.2000\n"
    "when SELECT @@SPID AS PARAM_SESSION\ncolumns PARAM_SESSION SMALLINT 5\nrow 57\n"
    "when select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO\n"
    "columns DB_INFO VARCHAR 128\nrow Latin1_General_BIN\n";

class tMSSQLTest : public ::testing::Test, public tStandinFiles {
 protected:
  tMSSQLTest() : tStandinFiles("MSSQL") {}
  void TearDown() override { conn.reset(); }
  // Connects session 57 with the rules of script; the journal starts empty.
  void Open(const std::string& script = "") {
    Script(kMSSQLSession + script);
    conn.reset(static_cast<tMSSQLConnection*>(
        GetNewDBConnection("MSSQL", "E1", "sa", "secret", false, false)));
    ASSERT_TRUE(conn->Connect());
    ClearJournal();
  }
  std::unique_ptr<tMSSQLConnection> conn;
};
