// The database a "both" test binary runs on (VELMORIX_TEST_DB: PostgreSQL or
// MariaDB) and the server's section for it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/odbc_fixture.h"

namespace velmorix::testing {

inline const DbFixture& Db() { return DbFixture::Get(VELMORIX_TEST_DB); }
inline bool IsPg() { return std::strcmp(VELMORIX_TEST_DB, "pg") == 0; }
inline std::string Section() { return IsPg() ? "POSTGRES" : "MYSQL"; }

// A statement through the database's own client, which must succeed; its output.
inline std::string BothSql(const std::string& sql) {
  int status = 0;
  std::string out = Db().Query(sql, &status);
  EXPECT_EQ(status, 0) << sql << "\n" << out;
  return out;
}

// The tables a test made, dropped at its end.
struct tTestTables {
  explicit tTestTables(const char* prefix) : prefix(prefix) {}
  // Upper case: the server names tables so, PostgreSQL folds them, MariaDB keeps them.
  std::string Name(const std::string& tag) {
    std::string t = prefix + tag + "_" + std::to_string(getpid());
    for (auto& ch : t) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    names.push_back(t);
    return t;
  }
  void DropAll() {
    if (!Db().ok) return;
    for (const auto& t : names) BothSql("DROP TABLE IF EXISTS " + t);
    names.clear();
  }
  std::string prefix;
  std::vector<std::string> names;
};

}  // namespace velmorix::testing
