// The database a "both" test binary runs on (VELMORIX_TEST_DB: PostgreSQL or
// MariaDB) and the server's section for it.
#pragma once

#include <cstring>
#include <string>

#include "tests/support/odbc_fixture.h"

namespace velmorix::testing {

inline const DbFixture& Db() { return DbFixture::Get(VELMORIX_TEST_DB); }
inline bool IsPg() { return std::strcmp(VELMORIX_TEST_DB, "pg") == 0; }
inline std::string Section() { return IsPg() ? "POSTGRES" : "MYSQL"; }

}  // namespace velmorix::testing
