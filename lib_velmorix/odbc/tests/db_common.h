// Shared set-up of the ODBC tests against the real databases. Each binary is
// built for one kind (VELMORIX_TEST_DB: pg, mariadb, sqlite) and uses that
// fixture's data source through unixODBC.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/md5.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/support/odbc_fixture.h"

namespace odbctest {

inline std::string Kind() { return VELMORIX_TEST_DB; }
inline bool IsPg() { return Kind() == "pg"; }
inline bool IsMaria() { return Kind() == "mariadb"; }
inline bool IsSqlite() { return Kind() == "sqlite"; }

// Database kind name of the connection for each fixture.
inline const char* DbKindName() {
  if (IsPg()) return "POSTGRES";
  if (IsMaria()) return "MYSQL";
  return "ODBC";
}

// Column types per database: a wide text, a binary memo, a text memo, a timestamp.
struct tTypes {
  const char* blob;
  const char* clob;
  const char* ts;
  const char* dbl;
};
inline tTypes Types() {
  if (IsPg()) return {"bytea", "text", "timestamp", "double precision"};
  if (IsMaria()) return {"longblob", "longtext", "datetime", "double"};
  return {"blob", "text", "timestamp", "double"};
}

inline std::string Md5(const void* data, size_t n) {
  tMD5 m;
  m.update(static_cast<const unsigned char*>(data), unsigned(n));
  m.finalize();
  char hex[33];
  m.hex_digest(hex);
  return hex;
}

// Unique table name per test (test processes of one binary run in parallel).
inline std::string Table(const char* suffix = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string n = std::string("h8_") + info->test_suite_name() + "_" + info->name() + suffix;
  for (auto& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
  return n;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = &velmorix::testing::DbFixture::Get(Kind());
    if (!fx->ok) GTEST_SKIP() << fx->why;
    if (ODBC_FuncLoaded && bool(ODBC_30_Supported) != Odbc30())
      GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
    SetDBIniValue("General", "ODBC30", Odbc30() ? "1" : "0");
    // The configured library name; ODBC and MSSQL use the default "libodbc.so".
    SetDBIniValue("POSTGRES", "ClientLibrary", "libodbc.so.2");
    SetDBIniValue("MYSQL", "ClientLibrary", "libodbc.so.2");
    SetDBIniValue("ODBC", "ClientLibrary", "libodbc.so.2");
    conn = Connect();
    ASSERT_TRUE(conn) << "connect failed";
  }
  void TearDown() override {
    if (conn && !table.empty()) Exec(("DROP TABLE " + table).c_str());
    conn.reset();
  }

  // The ODBC call family this test wants; fixed by the first load in the process.
  virtual bool Odbc30() const { return true; }

  std::unique_ptr<tTestODBCConnection> Connect(bool readonly = false) {
    auto c = std::make_unique<tTestODBCConnection>(DbKindName(), fx->dsn.c_str(),
                                                   fx->user.c_str(), fx->password.c_str());
    c->SetUp();
    c->bReadOnlyConn = readonly;
    if (!c->Connect()) {
      ADD_FAILURE() << c->sDbErrorMessage.Str();
      return nullptr;
    }
    return c;
  }

  bool Exec(const char* sql, tDBConnection* on = nullptr) {
    tODBCStatement st(on ? on : conn.get());
    return st.Execute(sql, "test::Exec");
  }

  // Creates the test's table with the given column list.
  void Create(const std::string& columns) {
    table = Table();
    Exec(("DROP TABLE IF EXISTS " + table).c_str());
    ASSERT_TRUE(Exec(("CREATE TABLE " + table + " (" + columns + ")").c_str()))
        << conn->sDbErrorMessage.Str();
  }

  // A value checked outside the layer under test, with the database's own client.
  std::string Outside(const std::string& sql) { return fx->Query(sql); }

  std::string ErrorText() const { return conn->sDbErrorMessage.Str(); }

  const velmorix::testing::DbFixture* fx = nullptr;
  std::unique_ptr<tTestODBCConnection> conn;
  std::string table;
};

}  // namespace odbctest
