// OpenEdge connections on the scripted ODBC library: a script that answers
// the connect (the connection's number), a connected tOpenEdgeConnection of
// the user dbuser, and the journal's statement lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/openedge/openedgeconnection.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/standins/odbc/standin_fixture.h"

inline const char* const kMyConnQuery = "SELECT \"_Myconn-UserId\" from pub.\"_MyConnection\"";

// What every OpenEdge session is asked at connect.
inline std::string OpenEdgeServer(const char* id = "7") {
  return std::string("info 18 string 11.07\ninfo 13 string oebox\nwhen ") + kMyConnQuery +
         "\ncolumns _Myconn-UserId INTEGER 10\nrow " + id + "\n";
}

class OpenEdgeTest : public ::testing::Test, public tStandinFiles {
 protected:
  OpenEdgeTest() : tStandinFiles("OPENEDGE") {}
  void TearDown() override { conn.reset(); }
  tOpenEdgeConnection* Make(const char* user = "dbuser") {
    conn.reset(static_cast<tOpenEdgeConnection*>(
        GetNewDBConnection("OPENEDGE", "E1", user, "secret", false, false)));
    return conn.get();
  }
  // Connects on the script (after the connect answers) and clears the journal.
  void Open(const std::string& script) {
    Script(OpenEdgeServer() + script);
    ASSERT_TRUE(Make() && conn->Connect()) << conn->sDbErrorMessage.Str();
    ClearJournal();
  }
  std::string Error() const { return conn->sDbErrorMessage.Str(); }
  std::unique_ptr<tOpenEdgeConnection> conn;
};
