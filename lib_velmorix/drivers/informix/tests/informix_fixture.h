// Informix connections on the scripted ODBC library: a script that answers
// the connect (session id, host name), a connected tInformixConnection of
// the user dbuser, and the journal's statement lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/standins/odbc/standin_fixture.h"

inline const char* const kIfxSessionQuery =
    "select dbinfo('sessionid') as param_session from systables where tabid = 1";
inline const char* const kIfxHostQuery = "SELECT FIRST 1 DBINFO('dbhostname') FROM systables";

// What every Informix session is asked at connect.
inline std::string IfxServer(const char* sessionId = "57") {
  return std::string("info 13 string ol_srv\n") + "when " + kIfxSessionQuery +
         "\ncolumns PARAM_SESSION INTEGER 10\nrow " + sessionId + "\nwhen " + kIfxHostQuery +
         "\ncolumns H VARCHAR 128\nrow ifxhost.invalid\n";
}

class InformixTest : public ::testing::Test, public tStandinFiles {
 protected:
  InformixTest() : tStandinFiles("INFORMIX") {}
  void TearDown() override { conn.reset(); }
  tInformixConnection* Make(const char* user = "dbuser") {
    conn.reset(static_cast<tInformixConnection*>(
        GetNewDBConnection("INFORMIX", "E1", user, "secret", false, false)));
    return conn.get();
  }
  // Connects on the script (after the connect answers) and clears the journal.
  void Open(const std::string& script) {
    Script(script + IfxServer());
    ASSERT_TRUE(Make() && conn->Connect()) << conn->sDbErrorMessage.Str();
    ClearJournal();
  }
  std::string Error() const { return conn->sDbErrorMessage.Str(); }
  std::unique_ptr<tInformixConnection> conn;
};
