// A session's state across an idle release, through libskorv.so and the
// server program, on PostgreSQL and on MariaDB: the database connection is
// given back after the idle time and taken again by the next request, with
// the parameters the client set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "client/skorv.h"
#include "client/tests/both/bothdb.h"
#include "client/tests/skorv_conn.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::EnvOnFixture;
using velmorix::testing::ServerIniFor;
using velmorix::testing::tConn;

using velmorix::testing::Db;
using velmorix::testing::IsPg;
using velmorix::testing::Section;

class SkorvSession : public velmorix::testing::tServerSuite<SkorvSession> {
 protected:
  static void SetUpTestSuite() {
    const std::string s = Section();
    StartSuiteServer(Db(), ServerIniFor(s, EnvOnFixture(Db(), s, "REL", "ReleaseInactiveConn=2\n")));
  }
  static std::string Sql(const std::string& sql) {
    int status = 0;
    std::string out = Db().Query(sql, &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out;
  }
  // "name=value" of the session's rows in name order, and the session ids
  // they are stored under.
  static std::string Params(const std::string& prefix, std::string* sessions) {
    const std::string table = IsPg() ? "zix_param" : "ZIX_PARAM";
    const std::string where = " FROM " + table + " WHERE param_name LIKE '" + prefix + "%'";
    *sessions = Sql("SELECT DISTINCT param_session" + where);
    if (IsPg())
      return Sql("SELECT string_agg(trim(param_name) || '=' || trim(param_value), ',' ORDER BY param_name)" +
                 where);
    return Sql("SELECT group_concat(concat(trim(param_name), '=', trim(param_value)) ORDER BY param_name "
               "SEPARATOR ',')" + where);
  }
  static bool Alive(const std::string& session) {
    if (IsPg()) return Sql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + session) == "1";
    return Sql("SELECT count(*) FROM information_schema.processlist WHERE id = " + session) == "1";
  }
};

TEST_F(SkorvSession, ParametersOutliveAnIdleRelease) {
  tConn c(server->port, Section() + "/REL");
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string prefix = "rel" + std::to_string(getpid()) + "_";
  ASSERT_EQ(v40ZQ_SetParam(c.h, (prefix + "a").c_str(), "first"), 0) << c.Error();
  ASSERT_EQ(v40ZQ_SetParam(c.h, (prefix + "b").c_str(), "second"), 0) << c.Error();
  ASSERT_EQ(v40ZQ_SetParam(c.h, (prefix + "a").c_str(), "again"), 0) << c.Error();
  std::string before;
  ASSERT_EQ(Params(prefix, &before), prefix + "a=again," + prefix + "b=second");
  ASSERT_TRUE(Alive(before));

  // Released after two idle seconds: the database session and its rows go.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Alive(before) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(Alive(before)) << "the connection was not released\n" << server->Output();
  std::string none;
  EXPECT_EQ(Params(prefix, &none), IsPg() ? "" : "NULL");

  // The next request reconnects and sets them again, under the new session.
  char build[SKORV_SHORT_TEXT] = "";
  ASSERT_EQ(v40ZQ_GetBuild(c.h, build), 0) << c.Error();
  std::string after;
  EXPECT_EQ(Params(prefix, &after), prefix + "a=again," + prefix + "b=second") << server->Output();
  EXPECT_NE(after, before);
  EXPECT_TRUE(Alive(after)) << after;
}

// The pings run on a statement the connection keeps: it neither holds the
// connection from the idle release nor outlives it.
TEST_F(SkorvSession, PingsBeforeAndAfterAnIdleRelease) {
  tConn c(server->port, Section() + "/REL");
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string prefix = "ping" + std::to_string(getpid()) + "_";
  ASSERT_EQ(v40ZQ_SetParam(c.h, (prefix + "a").c_str(), "x"), 0) << c.Error();
  unsigned int ms = 0;
  ASSERT_EQ(v40ZQ_Ping(c.h, 3, &ms), 1) << c.Error();
  ASSERT_EQ(v40ZQ_Ping(c.h, 1, &ms), 1) << c.Error();
  std::string before;
  Params(prefix, &before);
  ASSERT_TRUE(Alive(before));

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Alive(before) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(Alive(before)) << "the pings kept the connection from its release\n" << server->Output();

  // Pinged again on the connection made anew, by more than one round.
  for (unsigned short rounds : {1, 4}) {
    EXPECT_EQ(v40ZQ_Ping(c.h, rounds, &ms), 1) << rounds << " " << c.Error() << server->Output();
  }
  std::string after;
  EXPECT_EQ(Params(prefix, &after), prefix + "a=x");
  EXPECT_NE(after, before);
  EXPECT_TRUE(Alive(after)) << after;
}

}  // namespace
