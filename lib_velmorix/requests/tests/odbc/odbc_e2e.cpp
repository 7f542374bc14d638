// End to end: the server program serves kind ODBC (the generic data source)
// for SQL only, against the MariaDB or SQLite fixture of this binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "lib_common/opcodes.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

// Starts a server process for an ODBC environment and checks through the client protocol that
// queries and statements work while opening a table is refused. The fixture seeds a two-row table
// over its own database link, so results can also be checked without the server. Each reply is
// read from the client's buffer in the order its fields were written, before the next request
// begins.
const DbFixture& Db() { return DbFixture::Get(VELMORIX_TEST_DB); }

class OdbcKindE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves the table name empty and the server unset, so TearDown repeats the check.
    if (!Db().ok) GTEST_SKIP() << Db().why;
    const DbFixture& db = Db();
    server = std::make_unique<tServerProcess>(
        "[General]\nThreadMin=4\nODBC30=1\n[ODBC]\nClientLibrary=libodbc.so.2\n[ODBC/" + db.dsn +
            "]\nConnectionMode=2\nConnectionString=" + db.ConnString() + "\n",
        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server->Start()) << server->Output();
    // The process id keeps simultaneous runs off each other's table.
    table = "rqo_" + std::to_string(getpid());
    db.Query("DROP TABLE IF EXISTS " + table);
    db.Query("CREATE TABLE " + table + " (code char(4), amount double precision)");
    db.Query("INSERT INTO " + table + " VALUES ('K1', 1.25), ('K2', 2.5)");
  }
  void TearDown() override {
    if (Db().ok) Db().Query("DROP TABLE IF EXISTS " + table);
  }
  std::unique_ptr<tProtoClient> Session() {
    auto c = std::make_unique<tProtoClient>();
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(c->Open(server->port));
    tProtoClient::tLogin l;
    // Must match the ini section written in SetUp.
    l.environment = "ODBC/" + Db().dsn;
    std::string text;
    EXPECT_EQ(c->Login(l, &text), 0) << text << server->Output();
    return c;
  }
  std::unique_ptr<tServerProcess> server;
  std::string table;
};

TEST_F(OdbcKindE2E, QueriesAndStatementsServeTablesDoNot) {
  auto c = Session();
  auto& q = c->Begin(OP_QUERY);
  q.WriteByte(0);
  q.WriteString(("SELECT code, amount FROM " + table + " ORDER BY code").c_str());
  ASSERT_EQ(c->Call(), 0) << server->Output();
  msint16 id = 0;
  msint reclen = 0;
  msint16 fields = 0;
  c->buf.ReadInt16(id);
  c->buf.ReadInt(reclen);
  c->buf.ReadInt16(fields);
  EXPECT_EQ(fields, 2);
  c->Begin(OP_FIRST).WriteInt16(id);
  ASSERT_EQ(c->Call(), 0);
  double recno;
  c->buf.ReadDouble(recno);
  // The query's reply gave the record length, which sizes this read.
  std::string image(size_t(reclen), '\0');
  c->buf.ReadBuffer(&image[0], reclen);
  EXPECT_EQ(image.substr(0, 2), "K1");
  auto& s = c->Begin(OP_SQLEXEC);
  s.WriteByte(0);
  s.WriteString(("UPDATE " + table + " SET amount = 0 WHERE code = 'K2'").c_str());
  ASSERT_EQ(c->Call(), 0);
  // Starts at -1 so that an unread count cannot pass for 1.
  msint rows = -1;
  c->buf.ReadInt(rows);
  EXPECT_EQ(rows, 1);
  // K1 keeps 1.25, so only K2 is counted.
  EXPECT_EQ(Db().Query("SELECT count(*) FROM " + table + " WHERE amount = 0"), "1");
  // No table cursor on this kind: the open fails cleanly, the session goes on.
  auto& o = c->Begin(OP_OPEN);
  o.WriteString(table.c_str());
  o.WriteByte(0);
  o.WriteByte(0);
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  // The query's id still closes after the refused open.
  c->Begin(OP_CLOSE).WriteInt16(id);
  EXPECT_EQ(c->Call(), 0);
}

}  // namespace
