// What the client library's PostgreSQL tests share: the fixture, psql, and
// the trimming of fixed-width fields.
#pragma once

#include <string>

#include "tests/support/odbc_fixture.h"

namespace skorvpg {

inline const velmorix::testing::DbFixture& Db() { return velmorix::testing::DbFixture::Get("pg"); }

inline std::string Psql(const std::string& sql) {
  int status = 0;
  return Db().Query(sql, &status);
}

inline std::string Trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace skorvpg
