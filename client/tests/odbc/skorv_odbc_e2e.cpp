// Kind ODBC through libskorv.so: the server program serves any configured
// ODBC source (the MariaDB or SQLite fixture of this binary) for SQL only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/skorv.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tServerProcess;

// Runs one client session against a server process set up for the fixture's ODBC source. The table
// is made through the fixture's own connection, then read and updated through the v40ZQ functions,
// and the update is checked back through the fixture. The server has to be started before the
// handle is made, because its port goes into the handle.
const DbFixture& Db() { return DbFixture::Get(VELMORIX_TEST_DB); }

TEST(SkorvOdbcKind, QueriesAndStatementsServeTablesDoNot) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  const DbFixture& db = Db();
  tServerProcess server("[General]\nThreadMin=4\nODBC30=1\n[ODBC]\nClientLibrary=libodbc.so.2\n[ODBC/" + db.dsn +
                            "]\nConnectionMode=2\nConnectionString=" + db.ConnString() + "\n",
                        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  // The process id keeps test processes running side by side on one database off each other's
  // table.
  const std::string t = "sko_" + std::to_string(getpid());
  db.Query("DROP TABLE IF EXISTS " + t);
  db.Query("CREATE TABLE " + t + " (code char(4), amount double precision)");
  db.Query("INSERT INTO " + t + " VALUES ('K1', 1.25), ('K2', 2.5), ('K3', 3.75)");

  const std::string env = "ODBC/" + db.dsn;
  H_Zix h = v40ZQ_GetZixConn(0, short(server.port));
  ASSERT_EQ(v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env.c_str()),
                          const_cast<char*>("tester")),
            0)
      << server.Output();
  const std::string sql = "SELECT code, amount FROM " + t + " ORDER BY code";
  const H_File q = v40ZQ_Query(h, const_cast<char*>(sql.c_str()));
  ASSERT_GT(q, 0) << server.Output();
  std::string codes;
  double sum = 0;
  // No First call comes before the loop: the first Skip lands on row K1, otherwise the codes below
  // would lack it.
  while (v40ZQ_Skip(h, q, nullptr, 1, 0) == 0) {
    codes += std::string(v40ZQ_GetInternalFld(h, q, "CODE"), 2);
    double d = 0;
    // AMOUNT arrives as the eight raw bytes of a double, so it is copied out, not parsed as text.
    // The three amounts have exact binary forms and add up to 7.5.
    memcpy(&d, v40ZQ_GetInternalFld(h, q, "AMOUNT"), 8);
    sum += d;
  }
  EXPECT_EQ(codes, "K1K2K3");
  EXPECT_DOUBLE_EQ(sum, 7.5);
  EXPECT_EQ(v40ZQ_Close(h, q), 0);

  const std::string upd = "UPDATE " + t + " SET amount = 0 WHERE code <> 'K1'";
  EXPECT_EQ(v40ZQ_Execute(h, const_cast<char*>(upd.c_str()), 0), 0);
  // Starts at -1 so that a call which leaves it untouched cannot pass for a count. K2 and K3 match
  // the condition, which gives 2.
  int rows = -1;
  v40ZQ_RowCount(h, &rows);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(db.Query("SELECT count(*) FROM " + t + " WHERE amount = 0"), "2");
  // No table cursor on this kind: the open fails cleanly, the session goes on.
  EXPECT_EQ(v40ZQ_Open(h, const_cast<char*>(t.c_str()), false, false), -19);
  EXPECT_GT(v40ZQ_Query(h, const_cast<char*>(sql.c_str())), 0);
  v40ZQ_DisConnect(h);
  v40ZQ_Release(h);
  db.Query("DROP TABLE IF EXISTS " + t);
}

}  // namespace
