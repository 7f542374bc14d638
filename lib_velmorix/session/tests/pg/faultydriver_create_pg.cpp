// Table creation refusals that no built driver reaches, served in this
// process over the real PostgreSQL fixture by a test driver that differs
// from the PostgreSQL one in a single answer: memos kept as large objects
// where the database has none, an index already in the definition the
// driver was handed to create, a step after the CREATE that fails or whose
// database session ends. The database must hold what the answer says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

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

enum class tFault {
  kNone,
  kMemoWithoutLargeObjects,
  kIndexInDefinition,
  kAfterCreateFails,   // the driver's steps after the CREATE answer a failure
  kFirstFieldFails,    // the first field's registration row is refused
  kLastFieldFails,     // the last one, after the others were written
  kSessionEnds,        // the database session ends at the last field's row
  kViewStepFails,      // the last statement that makes a view is refused
};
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
    if (gFault == tFault::kAfterCreateFails) return COMMAND_FAILED;
    return rc;
  }
  msboolean GetCreateView(tStringList& queries, const char* master, const char* view, tArray<tField>& fields,
                          tTableDefinition* masterDef, tStringList& tables, tStringList& fieldnames,
                          tStringList& joinTables) override {
    const msboolean ok = tPostgresConnection::GetCreateView(queries, master, view, fields, masterDef, tables,
                                                            fieldnames, joinTables);
    if (gFault == tFault::kViewStepFails) queries.AddString("SELECT no_such_function()");
    return ok;
  }
  void GetRegisterField(velmorix::tString& query, const char* table, tField* field) override {
    tPostgresConnection::GetRegisterField(query, table, field);
    const bool first = !std::strcmp(field->Name(), "QTY"), last = !std::strcmp(field->Name(), "NOTE");
    if ((gFault == tFault::kFirstFieldFails && first) || (gFault == tFault::kLastFieldFails && last))
      query = "INSERT INTO no_such_control_table VALUES (1)";
    if (gFault == tFault::kSessionEnds && last) query = "SELECT pg_terminate_backend(pg_backend_pid())";
  }
};

tDBConnection* NewFaultyPostgres(const char* database, const char* env, const char* user,
                                 const char* psw) {
  auto* c = new tFaultyPostgres(database, env, user, psw);
  c->SetMemoAsClob(gFault == tFault::kMemoWithoutLargeObjects);
  c->SetViewEnabled(true);  // an environment whose views are opened and renamed
  return c;
}

// The test driver's table, PostgreSQL's but for its name.
tDialect& TestDialect() {
  static tDialect dialect = [] {
    tDialect d = PostgresDialect();
    d.name = "PGTEST";
    return d;
  }();
  return dialect;
}

class FaultyDriverCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    velmorix::testing::InProcessGlobals();
    velmorix::tString why;
    ASSERT_TRUE(RegisterDriver({"PGTEST", NewFaultyPostgres, &TestDialect()}, &why)) << why.Str();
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
  // A request of texts only; its return code.
  msint16 Request(msint16 op, std::initializer_list<std::string> texts) {
    buf->Reset();
    buf->WriteInt16(op);
    for (const std::string& text : texts) buf->WriteString(text.c_str());
    return Serve();
  }
  msint16 CreateWithMemo(const std::string& table) {
    return Create(table, {std::tuple{"CODE", 'C', 6}, std::tuple{"NOTE", 'M', 10}});
  }
  msint16 Create(const std::string& table, std::initializer_list<std::tuple<const char*, char, int>> fields) {
    buf->Reset();
    buf->WriteInt16(OP_CREATEFILE);
    buf->WriteString(table.c_str());
    buf->WriteInt16(msint16(fields.size()));
    for (auto [name, type, len] : fields) {
      buf->WriteString(name);
      buf->WriteByte(msbyte(type));
      buf->WriteInt16(msint16(len));
      buf->WriteInt16(msint16(len));
      buf->WriteInt16(0);
    }
    return Serve();
  }
  void Forget(const std::string& t) {
    int status = 0;
    Db().Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; DELETE FROM zix_field " +
                   "WHERE lower(field_table) LIKE '%" + t + "'; SELECT 1",
               &status);
  }
  std::string Tables(const std::string& t) {
    return Db().Query("SELECT count(*) FROM information_schema.tables WHERE table_name = '" + t + "'");
  }
  std::string Rows(const std::string& t) {
    return Db().Query("SELECT count(*) FROM zix_field WHERE lower(field_table) LIKE '%" + t + "'");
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
// made and its fields registered, which are taken back with it, and no
// definition is kept for it.
TEST_F(FaultyDriverCreate, RefusedWithTheDatabaseAsTheAnswerSays) {
  const struct {
    tFault fault;
    const char* text;
    const char* tables;  // tables of the name in the database afterwards
    const char* rows;    // its field-type rows afterwards
  } cases[] = {
      {tFault::kMemoWithoutLargeObjects, "Clob Fields not supported.\n ( From tDBServer::CreateFile )", "0", "0"},
      {tFault::kIndexInDefinition,
       "*** Unexpected Index Definition ***\n ( From tDBServer::ROP_CREATEFILE )", "0", "0"},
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

// A create whose steps after the CREATE fail in turn, or whose database
// session ends half-way through the registration rows: the answer is a
// failure and the database holds neither the table nor a row of it (one
// transaction); the next create of the name, by a sound driver, makes the
// whole table.
TEST_F(FaultyDriverCreate, EachFailedStepLeavesNoHalfTable) {
  const tFault cases[] = {tFault::kAfterCreateFails, tFault::kFirstFieldFails, tFault::kLastFieldFails,
                          tFault::kSessionEnds, tFault::kIndexInDefinition};
  auto fields = {std::tuple{"CODE", 'C', 6}, std::tuple{"QTY", 'N', 10}, std::tuple{"NOTE", 'M', 10}};
  for (const tFault fault : cases) {
    const std::string t = "fd_step_" + std::to_string(getpid()) + "_" + std::to_string(int(fault));
    SCOPED_TRACE(t);
    Forget(t);
    gFault = fault;
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Create(t, fields), COMMAND_FAILED);
    EXPECT_EQ(Tables(t), "0");
    EXPECT_EQ(Rows(t), "0");
    EXPECT_EQ(srv->GetDBConnection()->GetCacheTableDef(t.c_str(), srv->Environment().Str(), false), nullptr);
    srv->Done();
    srv.reset();
    gFault = tFault::kNone;
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Create(t, fields), 0) << LastError();
    EXPECT_EQ(Tables(t), "1");
    EXPECT_EQ(Rows(t), "2");  // the number and the memo
    srv->Done();
    srv.reset();
    Forget(t);
  }
}

// A drop the database refuses (a view it knows of and the server does not
// holds the table) keeps the table's virtual index rows with the table;
// the drop that succeeds takes them.
TEST_F(FaultyDriverCreate, RefusedDropKeepsTheVirtualIndexes) {
  const std::string t = "fd_drop_" + std::to_string(getpid());
  Forget(t);
  gFault = tFault::kNone;
  ASSERT_TRUE(Connect());
  ASSERT_EQ(CreateWithMemo(t), 0) << LastError();
  velmorix::tString env(srv->Environment());
  env.Upper();
  velmorix::tString upper(t.c_str());
  upper.Upper();
  const std::string virtualRows = "SELECT count(*) FROM zix_virtualidx WHERE idx_table = '" +
                                  std::string(upper.Str()) + "'";
  int status = 0;
  Db().Query("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) VALUES ('" +
                 std::string(env.Str()) + "', '" + upper.Str() + "', 'V1', 'CODE'); CREATE VIEW " + t +
                 "_held AS SELECT code FROM " + t,
             &status);
  ASSERT_EQ(status, 0);
  auto drop = [&] { return Request(OP_DELETEFILE, {t}); };
  EXPECT_EQ(drop(), COMMAND_FAILED);
  EXPECT_EQ(Tables(t), "1");
  EXPECT_EQ(Db().Query(virtualRows), "1");
  Db().Query("DROP VIEW " + t + "_held", &status);
  EXPECT_EQ(drop(), 0) << LastError();
  EXPECT_EQ(Tables(t), "0");
  EXPECT_EQ(Db().Query(virtualRows), "0");
  Db().Query("DELETE FROM zix_virtualidx WHERE idx_table = '" + std::string(upper.Str()) + "'", &status);
  Forget(t);
}

// An alteration whose registration of the new field rows fails after the
// change was made: the table keeps the rows it had (one transaction for the
// old rows' removal and the new ones), so its numbers and memos keep their
// registered types; the next alteration by a sound driver registers anew.
TEST_F(FaultyDriverCreate, FailedRegistrationOfAnAlterationKeepsTheRows) {
  const std::string t = "fd_alter_" + std::to_string(getpid());
  Forget(t);
  gFault = tFault::kNone;
  ASSERT_TRUE(Connect());
  ASSERT_EQ(Create(t, {std::tuple{"CODE", 'C', 6}, std::tuple{"QTY", 'N', 10}, std::tuple{"NOTE", 'M', 10}}), 0)
      << LastError();
  const std::string registered = "SELECT string_agg(rtrim(field_name) || ':' || rtrim(field_type) || ':' || "
                                 "rtrim(field_prec), ',' ORDER BY field_name) FROM zix_field WHERE "
                                 "lower(field_table) LIKE '%" + t + "'";
  const std::string before = Db().Query(registered);
  ASSERT_EQ(before, "NOTE:M:10,QTY:P:10");
  auto alter = [&](int codeLength) {
    const std::string old = std::string("CODE\x02" "C\x02" "6\x02" "0\x01") + "QTY\x02" "N\x02" "10\x02" "0\x01" +
                            "NOTE\x02" "M\x02" "10\x02" "0\x01";
    const std::string next = "CODE\x02" "C\x02" + std::to_string(codeLength) + "\x02" "0\x01" +
                             "QTY\x02" "N\x02" "10\x02" "0\x01" "NOTE\x02" "M\x02" "10\x02" "0\x01";
    buf->Reset();
    buf->WriteInt16(OP_ALTERFILE);
    for (const std::string& text : {t, old, next}) buf->WriteString(text.c_str());
    return Serve();
  };
  gFault = tFault::kLastFieldFails;
  EXPECT_EQ(alter(8), COMMAND_FAILED);
  EXPECT_EQ(Db().Query(registered), before);
  gFault = tFault::kNone;
  EXPECT_EQ(alter(8), 0) << LastError();
  EXPECT_EQ(Db().Query(registered), before);
  Forget(t);
}

// A view whose last statement (after the view and its triggers) is refused,
// made anew or under a new name: no part of it stays, neither in the
// database nor among the view rows, and a view renamed keeps its old name.
TEST_F(FaultyDriverCreate, AViewFailingAtItsLastStepLeavesNoHalfView) {
  const std::string m = "fd_master_" + std::to_string(getpid()), v = "FD_V_" + std::to_string(getpid()),
                    w = "FD_W_" + std::to_string(getpid());
  Forget(m);
  gFault = tFault::kNone;
  ASSERT_TRUE(Connect());
  ASSERT_EQ(CreateWithMemo(m), 0) << LastError();
  // Views, triggers and view rows of a name.
  auto held = [&](const std::string& name) {
    return Db().Query("SELECT (SELECT count(*) FROM pg_views WHERE viewname = lower('" + name + "')) || ':' || "
                      "(SELECT count(*) FROM pg_trigger WHERE tgname LIKE lower('" + name + "') || '\\_%') || "
                      "':' || (SELECT count(*) FROM zix_view WHERE view_name = '" + name + "')");
  };
  gFault = tFault::kViewStepFails;
  EXPECT_EQ(Request(OP_VIEWMULTI, {v, m, m + ",CODE"}), COMMAND_FAILED);
  EXPECT_EQ(held(v), "0:0:0");
  gFault = tFault::kNone;
  ASSERT_EQ(Request(OP_VIEWMULTI, {v, m, m + ",CODE"}), 0) << LastError();
  const std::string made = held(v);
  EXPECT_EQ(made, "1:0:2");  // a view of the master alone needs no triggers
  gFault = tFault::kViewStepFails;
  EXPECT_EQ(Request(OP_VIEWRENAME, {v, w}), COMMAND_FAILED);
  EXPECT_EQ(held(v), made);
  EXPECT_EQ(held(w), "0:0:0");
  gFault = tFault::kNone;
  EXPECT_EQ(Request(OP_VIEWRENAME, {v, w}), 0) << LastError();
  EXPECT_EQ(held(v), "0:0:0");
  EXPECT_EQ(held(w), made);
  EXPECT_EQ(Request(OP_DELETEFILE, {w}), 0) << LastError();
  Forget(m);
}

}  // namespace
