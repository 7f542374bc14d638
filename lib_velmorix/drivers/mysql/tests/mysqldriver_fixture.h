// Tests of the MySQL driver against the real MariaDB server: every test works
// in a database of its own (made current on its connections) and checks the
// results through the mariadb client.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/mysql/mysqlconnection.h"
#include "lib_velmorix/drivers/mysql/mysqlstatement.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/support/odbc_fixture.h"

class MyDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = &velmorix::testing::DbFixture::Get("mariadb");
    if (!fx->ok) GTEST_SKIP() << fx->why;
    ClearDBIniValues();
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("MYSQL", "ClientLibrary", "libodbc.so.2");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string full = std::string(info->test_suite_name()) + "_" + info->name();
    char tag[17];
    std::snprintf(tag, sizeof tag, "%08zx", std::hash<std::string>()(full) & 0xffffffffu);
    db = "myd_" + full.substr(0, 40) + "_" + tag;
    for (auto& ch : db) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    Raw("DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db);
  }
  void TearDown() override {
    conns.clear();
    if (fx && fx->ok) Raw("DROP DATABASE IF EXISTS " + db);
    ClearDBIniValues();
  }

  // A new connection from the factory, connected and working in the test's
  // database; owned by the test.
  tMySQLConnection* Connect(bool readonly = false) {
    tDBConnection* c = GetNewDBConnection("MYSQL", fx->dsn.c_str(), fx->user.c_str(),
                                          fx->password.c_str(), false, readonly);
    auto* my = dynamic_cast<tMySQLConnection*>(c);
    if (!my) {
      ADD_FAILURE() << "the factory gave no MySQL connection";
      delete c;
      return nullptr;
    }
    conns.emplace_back(my);
    if (!my->Connect()) {
      ADD_FAILURE() << my->sDbErrorMessage.Str();
      return nullptr;
    }
    msboolean ro = my->bReadOnlyConn;
    my->bReadOnlyConn = false;
    Run(my, "USE " + db);
    my->bReadOnlyConn = ro;
    my->sODBCDBName = db.c_str();
    return my;
  }

  static bool Run(tDBConnection* c, const std::string& sql) {
    tMySQLStmt st(c);
    return st.Execute(sql.c_str(), "test::Run");
  }
  static std::string One(tDBConnection* c, const std::string& sql) {
    tMySQLStmt st(c);
    if (!st.Execute(sql.c_str(), "test::One") || !st.Fetch()) return "<none>";
    return st.FieldAsString(0).Str();
  }

  // SQL through the mariadb client, in the test's database.
  std::string Sql(const std::string& sql) { return Raw("USE " + db + ";\n" + sql); }
  std::string Raw(const std::string& sql) {
    int status = 0;
    std::string out = fx->Query(sql, &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out;
  }

  const velmorix::testing::DbFixture* fx = nullptr;
  std::string db;
  std::vector<std::unique_ptr<tMySQLConnection>> conns;
};
