// Table creation refusals that no built driver reaches, served in this
// process over the real PostgreSQL fixture by a test driver that differs
// from the PostgreSQL one in a single answer: memos kept as large objects
// where the database has none, or an index already in the definition the
// driver was handed to create. The database must hold what the answer says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <tuple>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/dialect.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/dialects/dialects.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/session/dummydbserver.h"
#include "lib_velmorix/session/tests/pg/inprocess.h"

namespace {

enum class tFault { kMemoWithoutLargeObjects, kIndexInDefinition };
tFault gFault = tFault::kMemoWithoutLargeObjects;

class tFaultyPostgres : public tPostgresConnection {
 public:
  using tPostgresConnection::tPostgresConnection;
  msboolean isClobSupported() override { return gFault != tFault::kMemoWithoutLargeObjects; }
  msint16 AfterCreateTable(tTableDefinition* def) override {
    const msint16 rc = tPostgresConnection::AfterCreateTable(def);
    if (gFault == tFault::kIndexInDefinition) {
      auto* index = new tIndexDefinition("EARLY_PK", false);
      index->AddField(def->RecnoPos());
      def->AddIndex(index);
    }
    return rc;
  }
};

tDBConnection* NewFaultyPostgres(const char* database, const char* env, const char* user,
                                 const char* psw) {
  auto* c = new tFaultyPostgres(database, env, user, psw);
  c->SetMemoAsClob(gFault == tFault::kMemoWithoutLargeObjects);
  return c;
}

class FaultyDriverCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    velmorix::testing::InProcessGlobals();
    static tDialect dialect = PostgresDialect();
    dialect.name = "PGTEST";
    velmorix::tString why;
    ASSERT_TRUE(RegisterDriver({"PGTEST", NewFaultyPostgres, &dialect}, &why)) << why.Str();
  }
  void TearDown() override {
    if (srv) srv->Done();
    srv.reset();
    RegisterDBConnectionMaker("PGTEST", nullptr);
  }
  static const velmorix::testing::DbFixture& Db() { return velmorix::testing::InProcessDb(); }

  // A session of the test driver; false when it could not connect.
  bool Connect() {
    srv = std::make_unique<tDummyDBServer>(nullptr);
    buf = srv->CommBuffer();
    srv->SetEnvironment("PGTEST/VMXKIND");
    if (srv->ConnectToDB(false) != 0) return false;
    msint16 rc = 1;
    buf->ReadInt16(rc);
    return rc == 0;
  }
  msint16 Serve() {
    EXPECT_TRUE(srv->ServeRequest());
    msint16 rc = 1;
    buf->ReadInt16(rc);
    return rc;
  }
  msint16 CreateWithMemo(const std::string& table) {
    buf->Reset();
    buf->WriteInt16(OP_CREATEFILE);
    buf->WriteString(table.c_str());
    buf->WriteInt16(2);
    for (auto [name, type, len] : {std::tuple{"CODE", 'C', 6}, std::tuple{"NOTE", 'M', 10}}) {
      buf->WriteString(name);
      buf->WriteByte(msbyte(type));
      buf->WriteInt16(msint16(len));
      buf->WriteInt16(msint16(len));
      buf->WriteInt16(0);
    }
    return Serve();
  }
  std::string LastError() {
    buf->Reset();
    buf->WriteInt16(OP_GETERROR);
    Serve();
    velmorix::tString text;
    buf->ReadString(text);
    return text.Str();
  }
  std::unique_ptr<tDummyDBServer> srv;
  tCommBuffer* buf = nullptr;
};

// Each fault's answer, its text, and what the database holds after it: a
// memo the database cannot keep is refused before the table is made; an
// index the driver put into the definition is found after the table was
// made and its fields registered, and no definition is kept for it.
TEST_F(FaultyDriverCreate, RefusedWithTheDatabaseAsTheAnswerSays) {
  const struct {
    tFault fault;
    const char* text;
    const char* tables;  // tables of the name in the database afterwards
    const char* rows;    // its field-type rows afterwards
  } cases[] = {
      {tFault::kMemoWithoutLargeObjects, "Clob Fields not supported.\n ( From tDBServer::CreateFile )", "0", "0"},
      {tFault::kIndexInDefinition,
       "*** Unexpected Index Definition ***\n ( From tDBServer::ROP_CREATEFILE )", "1", "1"},
  };
  for (const auto& k : cases) {
    const std::string t = "fd_create_" + std::to_string(getpid()) + "_" + std::to_string(int(k.fault));
    SCOPED_TRACE(t);
    gFault = k.fault;
    int status = 0;
    Db().Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; DELETE FROM zix_field " +
                   "WHERE lower(field_table) LIKE '%" + t + "'; SELECT 1",
               &status);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(CreateWithMemo(t), COMMAND_FAILED);
    EXPECT_NE(LastError().find(k.text), std::string::npos) << LastError();
    EXPECT_EQ(Db().Query("SELECT count(*) FROM information_schema.tables WHERE table_name = '" + t + "'"), k.tables);
    EXPECT_EQ(Db().Query("SELECT count(*) FROM zix_field WHERE lower(field_table) LIKE '%" + t + "'"), k.rows);
    // No definition kept for the table, made or not.
    EXPECT_EQ(srv->GetDBConnection()->GetCacheTableDef(t.c_str(), srv->Environment().Str(), false), nullptr);
    srv->Done();
    srv.reset();
    Db().Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; DELETE FROM zix_field " +
                   "WHERE lower(field_table) LIKE '%" + t + "'; SELECT 1",
               &status);
  }
}

}  // namespace
