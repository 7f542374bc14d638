// Tests of the PostgreSQL driver against the real server: every test works
// in a schema of its own (the search path of its connections) and checks
// the results through psql.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/support/odbc_fixture.h"

class PgDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = &velmorix::testing::DbFixture::Get("pg");
    if (!fx->ok) GTEST_SKIP() << fx->why;
    ClearDBIniValues();
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("POSTGRES", "ClientLibrary", "libodbc.so.2");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Short enough that a suffix still makes another name (63 bytes at most).
    std::string full = std::string(info->test_suite_name()) + "_" + info->name();
    char tag[17];
    std::snprintf(tag, sizeof tag, "%08zx", std::hash<std::string>()(full) & 0xffffffffu);
    schema = "pgd_" + full.substr(0, 30) + "_" + tag;
    for (auto& c : schema) c = char(std::tolower(static_cast<unsigned char>(c)));
    Sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
  }
  void TearDown() override {
    conns.clear();
    if (fx && fx->ok) Sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    ClearDBIniValues();
  }

  // A new connection from the factory, connected and working in the test's
  // schema; owned by the test.
  tPostgresConnection* Connect(bool readonly = false) {
    tDBConnection* c = GetNewDBConnection("POSTGRES", fx->dsn.c_str(), fx->user.c_str(),
                                          fx->password.c_str(), false, readonly);
    auto* pg = dynamic_cast<tPostgresConnection*>(c);
    if (!pg) {
      ADD_FAILURE() << "the factory gave no PostgreSQL connection";
      delete c;
      return nullptr;
    }
    conns.emplace_back(pg);
    if (!pg->Connect()) {
      ADD_FAILURE() << pg->sDbErrorMessage.Str();
      return nullptr;
    }
    // search_path first, so the rest of the set-up lands in the schema.
    msboolean ro = pg->bReadOnlyConn;
    pg->bReadOnlyConn = false;
    Run(pg, "SET search_path TO " + schema);
    Run(pg, "SET log_statement = 'all'");
    pg->bReadOnlyConn = ro;
    return pg;
  }

  static bool Run(tDBConnection* c, const std::string& sql) {
    tPostgresStmt st(c);
    return st.Execute(sql.c_str(), "test::Run");
  }
  static std::string One(tDBConnection* c, const std::string& sql) {
    tPostgresStmt st(c);
    if (!st.Execute(sql.c_str(), "test::One") || !st.Fetch()) return "<none>";
    return st.FieldAsString(0).Str();
  }

  // SQL in the test's schema through psql.
  std::string Sql(const std::string& sql) {
    int status = 0;
    std::string out = fx->Query("SET search_path TO " + schema + ";\n" + sql, &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out;
  }

  // Statements the server logged for one backend that contain `text`.
  int Logged(const std::string& pid, const std::string& text) {
    std::ifstream in(fx->Value("VELMORIX_PG_DIR") + "/server.log");
    std::string tag = "[" + pid + "]", line;
    int n = 0;
    while (std::getline(in, line))
      if ((line.find("statement: ") != std::string::npos ||
           line.find("execute ") != std::string::npos) &&
          line.find(tag) != std::string::npos && line.find(text) != std::string::npos)
        ++n;
    return n;
  }
  // Waits (bounded) until the backend's statements so far are in the log.
  void FlushLog(tDBConnection* c, const std::string& pid) {
    std::string mark = "pgd-log-mark-" + std::to_string(++marks);
    Run(c, "SELECT '" + mark + "'");
    for (int i = 0; i < 500 && Logged(pid, mark) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const velmorix::testing::DbFixture* fx = nullptr;
  std::string schema;
  std::vector<std::unique_ptr<tPostgresConnection>> conns;
  int marks = 0;
};
