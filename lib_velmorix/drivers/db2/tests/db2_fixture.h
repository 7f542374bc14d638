// DB2 connections on the scripted ODBC library: a script that answers the
// connect (application id), a connected tDB2Connection of the user dbuser,
// and the journal's statement lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/db2/db2connection.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/standins/odbc/standin_fixture.h"

// What every DB2 session is asked at connect.
inline std::string Db2Server(const char* applId = "*LOCAL.db2inst1.240224120000") {
  return std::string("info 18 string 11.05.0800\ninfo 13 string dbhost\n"
                     "when select application_id() AS APPLID from sysibm.sysdummy1\n"
                     "columns APPLID VARCHAR 128\nrow ") +
         applId + "\n";
}

class Db2Test : public ::testing::Test, public tStandinFiles {
 protected:
  Db2Test() : tStandinFiles("DB2") {}
  void TearDown() override { conn.reset(); }
  tDB2Connection* Make(const char* user = "dbuser") {
    conn.reset(static_cast<tDB2Connection*>(
        GetNewDBConnection("DB2", "E1", user, "secret", false, false)));
    return conn.get();
  }
  // Connects on the script (after the connect answers) and clears the journal.
  void Open(const std::string& script) {
    Script(Db2Server() + script);
    ASSERT_TRUE(Make() && conn->Connect()) << conn->sDbErrorMessage.Str();
    ClearJournal();
  }
  std::string Error() const { return conn->sDbErrorMessage.Str(); }
  std::unique_ptr<tDB2Connection> conn;
};
