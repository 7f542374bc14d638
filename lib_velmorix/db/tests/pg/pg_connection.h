// A PostgreSQL connection over the generic ODBC classes with the few
// catalogue answers the check-up, the cache and the helpers need, standing
// in for the PostgreSQL driver. Each test works in a schema of its own
// (the search path of its connections), so parallel tests never share
// control tables.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/support/odbc_fixture.h"

// Answers the base connection's catalogue questions with PostgreSQL queries and builds a per-test
// fixture on top. Names are lowered before they are bound, because PostgreSQL folds unquoted
// identifiers to lower case, and column and index names come back through upper(). Table and index
// look-ups filter on current_schema(), so they depend on the search path that the fixture's
// Connect sets on its session. SetUp creates the schema through a separate client before it
// connects, and TearDown closes the connections before it drops the schema.
class tPgTestConnection : public tTestODBCConnection {
 public:
  using tTestODBCConnection::tTestODBCConnection;

  msboolean CanOpen(const char* file) override { return CanOpen(file, nullptr); }
  // With an index name both table and index must match; a null or empty one asks about the table
  // alone.
  msboolean CanOpen(const char* file, const char* index) override {
    tAutoArray<tBindParam> p;
    std::string t = Lower(file);
    p.Add(new tBindParam('C', t.c_str(), msint(t.size()), true));
    const char* q =
        "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND "
        "tablename = ?";
    // Declared outside the if so that the text behind the bound pointer is still there when the
    // statement runs.
    std::string i;
    if (index && *index) {
      i = Lower(index);
      p.Add(new tBindParam('C', i.c_str(), msint(i.size()), true));
      q = "SELECT 1 FROM pg_catalog.pg_indexes WHERE schemaname = current_schema() AND "
          "tablename = ? AND indexname = ?";
    }
    tODBCStatement st(this);
    // A failed query and an empty result both read as "not there".
    return st.ExecuteWithParams(q, p, "tPgTestConnection::CanOpen") && st.Fetch();
  }

  // Appends to query without clearing it. A field N with 12,2 becomes NUMERIC(12,2), while letters
  // without a case of their own, such as D and L, are stored as CHAR of their length.
  void GetCreateTable(tTableDefinition* def, velmorix::tString& query) override {
    query << "CREATE TABLE " << GetOwner() << def->TableName() << " (";
    for (int i = 0; i < def->FieldCount(); ++i) {
      tField* f = def->GetField(i);
      velmorix::tString type, dflt;
      switch (f->Type()) {
        case 'R': type = "BIGINT"; break;
        case 'N': type.sprintf("NUMERIC(%d,%d)", int(f->Len()), int(f->Dec())); break;
        case 'M': type = "BYTEA"; break;
        default: type.sprintf("CHAR(%d)", int(f->Len()));
      }
      f->GetDefaultExpr(dflt);
      query << (i ? ", " : "") << f->Name() << " " << type << " NOT NULL";
      if (dflt.Len()) query << " DEFAULT " << dflt;
    }
    // ZIX_FIELD gets ZIX_FIELD_PK; the tests' index list leaves such names out by their ending.
    if (def->RecnoPos() >= 0)
      query << ", CONSTRAINT " << def->TableName() << "_PK PRIMARY KEY (R_E_C_N_O_)";
    query << ")";
  }

  msboolean CreateZIXParam() override {
    tODBCStatement st(this);
    return st.Execute(
        "CREATE TABLE ZIX_PARAM (PARAM_NAME CHAR(50) NOT NULL, PARAM_SESSION INTEGER NOT NULL, "
        "PARAM_VALUE CHAR(50) NOT NULL)",
        "tPgTestConnection::CreateZIXParam");
  }

  // Fields are added in column order, so a field's position equals its column's place. A missing
  // table yields no rows and therefore false, the same as a failed query.
  msboolean DescribeTable(tTableDefinition* def) override {
    tAutoArray<tBindParam> p;
    std::string t = Lower(def->TableName());
    p.Add(new tBindParam('C', t.c_str(), msint(t.size()), true));
    tODBCStatement st(this);
    if (!st.ExecuteWithParams(
            "SELECT upper(column_name), data_type, coalesce(character_maximum_length, 0), "
            "coalesce(numeric_precision, 0), coalesce(numeric_scale, 0) FROM "
            "information_schema.columns WHERE table_schema = current_schema() AND table_name = ? "
            "ORDER BY ordinal_position",
            p, "tPgTestConnection::DescribeTable"))
      return false;
    int n = 0;
    while (st.Fetch()) {
      std::string name = st.FieldAsString(0).Str();
      std::string type = st.FieldAsString(1).Str();
      int clen = int(st.FieldAsDouble(2)), prec = int(st.FieldAsDouble(3)),
          scale = int(st.FieldAsDouble(4));
      // Character columns keep this default. numeric(9,0) becomes N 9,0, and a bigint becomes N
      // with 64, since its precision is given in bits.
      char letter = 'C';
      int len = clen, dec = 0;
      if (type == "numeric" || type == "bigint" || type == "integer") {
        letter = 'N';
        len = prec;
        dec = scale;
      } else if (type == "bytea" || type == "text") {
        letter = 'M';
        len = 10;
      } else if (type.rfind("timestamp", 0) == 0) {
        letter = 'J';
        len = 8;
      }
      def->AddField(name.c_str(), letter, len, dec, true, true)->SetDBType(type.c_str());
      ++n;
    }
    return n > 0;
  }

  // Needs the fields that DescribeTable adds, because index columns are turned into field
  // positions. A table without indexes is still a success.
  msboolean DescribeIndexes(tTableDefinition* def) override {
    tAutoArray<tBindParam> p;
    std::string t = Lower(def->TableName());
    p.Add(new tBindParam('C', t.c_str(), msint(t.size()), true));
    tODBCStatement st(this);
    if (!st.ExecuteWithParams(
            "SELECT upper(ic.relname), upper(a.attname) FROM pg_catalog.pg_index x "
            "JOIN pg_catalog.pg_class tc ON tc.oid = x.indrelid "
            "JOIN pg_catalog.pg_class ic ON ic.oid = x.indexrelid "
            "JOIN pg_catalog.pg_namespace n ON n.oid = tc.relnamespace "
            "CROSS JOIN LATERAL unnest(x.indkey) WITH ORDINALITY AS k(attnum, ord) "
            "JOIN pg_catalog.pg_attribute a ON a.attrelid = tc.oid AND a.attnum = k.attnum "
            "WHERE n.nspname = current_schema() AND tc.relname = ? ORDER BY 1, k.ord",
            p, "tPgTestConnection::DescribeIndexes"))
      return false;
    // There is one row per index column, sorted by index and key position, so a change of name
    // starts the next index. An index on (a_code, r_e_c_n_o_) gives two rows and one definition.
    tIndexDefinition* cur = nullptr;
    while (st.Fetch()) {
      std::string idx = st.FieldAsString(0).Str();
      std::string col = st.FieldAsString(1).Str();
      if (!cur || idx != cur->IndexName()) {
        cur = new tIndexDefinition(idx.c_str(), false);
        def->AddIndex(cur);
      }
      msint16 no = def->FieldNo(col.c_str());
      if (no >= 0) cur->AddField(no);
    }
    return true;
  }

  // Gives the highest record number, not the number of rows: a single row numbered 41 gives 41. An
  // empty table gives 0, and a failure -1.
  msint64 GetRecCount(const char* table) override {
    // A table name cannot be a bound parameter and is pasted into the text below, hence the check
    // first.
    if (!IsSqlIdentifier(table)) return -1;
    std::string q = std::string("SELECT coalesce(MAX(R_E_C_N_O_), 0) FROM ") + table;
    tODBCStatement st(this);
    if (!st.Execute(q.c_str(), "tPgTestConnection::GetRecCount") || !st.Fetch()) return -1;
    return msint64(st.FieldAsDouble(0));
  }

  msboolean isTrigger(const char* name) override {
    tAutoArray<tBindParam> p;
    std::string t = Lower(name);
    p.Add(new tBindParam('C', t.c_str(), msint(t.size()), true));
    tODBCStatement st(this);
    return st.ExecuteWithParams("SELECT 1 FROM pg_catalog.pg_trigger WHERE tgname = ?", p,
                                "tPgTestConnection::isTrigger") &&
           st.Fetch();
  }

  static std::string Lower(const char* s) {
    std::string r(s ? s : "");
    // The cast matters: tolower on a negative char is undefined.
    for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
  }
};

// One test's schema, connections and a view of the server's statement log.
class PgDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = &velmorix::testing::DbFixture::Get("pg");
    // The skip leaves before a schema is named, which is why TearDown looks at ok again.
    if (!fx->ok) GTEST_SKIP() << fx->why;
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("POSTGRES", "ClientLibrary", "libodbc.so.2");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite CheckUp with test X gives h7_checkup_x. PostgreSQL cuts identifiers at 63 bytes, so
    // two tests whose names agree that far would share a schema.
    schema = tPgTestConnection::Lower(
        (std::string("h7_") + info->test_suite_name() + "_" + info->name()).c_str());
    // Dropping first clears what an interrupted run left behind.
    Sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
    conn = Connect();
    ASSERT_TRUE(conn);
  }
  void TearDown() override {
    // An open session may still hold locks on the tables, and the drop would wait for them.
    conn.reset();
    other.reset();
    if (fx && fx->ok) Sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }

  // A connected connection working in the test's schema, statements logged.
  std::unique_ptr<tPgTestConnection> Connect(bool readonly = false) {
    auto c = std::make_unique<tPgTestConnection>("POSTGRES", fx->dsn.c_str(), fx->user.c_str(),
                                                 fx->password.c_str());
    c->SetReadOnly(readonly);
    c->SetUp();
    if (!c->Connect()) {
      ADD_FAILURE() << c->sDbErrorMessage.Str();
      return nullptr;
    }
    c->bReadOnlyConn = false;  // the session set-up below writes
    // The search path belongs to the session, so every new connection has to set it.
    Run(c.get(), "SET search_path TO " + schema);
    // Logged reads the server's log and finds nothing unless statements are written there.
    Run(c.get(), "SET log_statement = 'all'");
    c->bReadOnlyConn = readonly;
    return c;
  }

  static bool Run(tDBConnection* c, const std::string& sql) {
    tODBCStatement st(c);
    return st.Execute(sql.c_str(), "test::Run");
  }

  // SQL in the test's schema through the database's own client.
  std::string Sql(const std::string& sql) {
    // Runs in another session than conn, so it sees committed data only, and its statements are
    // logged under another process id.
    int status = 0;
    std::string out = fx->Query("SET search_path TO " + schema + ";\n" + sql, &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out;
  }

  int BackendPid(tDBConnection* c) {
    tODBCStatement st(c);
    if (!st.Execute("SELECT pg_backend_pid()", "test::Pid") || !st.Fetch()) return -1;
    return int(st.FieldAsDouble(0));
  }

  // Statements the server logged for one backend that contain `text`.
  int Logged(int pid, const std::string& text) {
    std::ifstream in(fx->Value("VELMORIX_PG_DIR") + "/server.log");
    // The brackets keep process 12 from matching 123. Text and tag must stand on the same log line
    // to be counted.
    std::string tag = "[" + std::to_string(pid) + "]";
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      bool statement =
          line.find("statement: ") != std::string::npos || line.find("execute ") != std::string::npos;
      if (statement && line.find(tag) != std::string::npos && line.find(text) != std::string::npos)
        ++n;
    }
    return n;
  }

  // The log is written by another process: wait (bounded) for a marker
  // statement of the backend to show up, so all before it are there.
  void FlushLog(tDBConnection* c, int pid) {
    std::string marker = "SELECT 'h7-log-mark-" + std::to_string(++marks) + "'";
    Run(c, marker);
    // substr(7) cuts off "SELECT " and leaves the quoted marker. The pauses add up to 10 seconds
    // at most; running out of them raises no failure here.
    for (int i = 0; i < 500 && Logged(pid, marker.substr(7)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Points to the fixture object that Get returns; never deleted here.
  const velmorix::testing::DbFixture* fx = nullptr;
  std::string schema;
  // SetUp opens conn; other is for tests that need a second session.
  std::unique_ptr<tPgTestConnection> conn, other;
  int marks = 0;
};
