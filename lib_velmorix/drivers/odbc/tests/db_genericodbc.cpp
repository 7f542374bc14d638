// The generic ODBC data source against real MariaDB and SQLite through
// unixODBC: queries become cursors, table requests get none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/odbc/genericodbc.h"
#include "lib_velmorix/isam/queryfile.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::tString;

// Each test works on a table of its own, made and checked through fx, while conn is the connection
// under test.
class GenericOdbc : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = &velmorix::testing::DbFixture::Get(VELMORIX_TEST_DB);
    // The skip leaves only SetUp and the test body. TearDown still runs, hence its own look at
    // fx->ok.
    if (!fx->ok) GTEST_SKIP() << fx->why;
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("ODBC", "ClientLibrary", "libodbc.so.2");
    // The cast is not checked at run time: it holds because the kind "ODBC" is made as a
    // tGenericODBCConnection. A null stays null and is caught below.
    conn.reset(static_cast<tGenericODBCConnection*>(GetNewDBConnection(
        "ODBC", fx->dsn.c_str(), fx->user.c_str(), fx->password.c_str(), false, false)));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Connect()) << conn->LastErrorText().Str();
    table = std::string("gq_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (auto& c : table) c = char(std::tolower(static_cast<unsigned char>(c)));
    fx->Query("DROP TABLE IF EXISTS " + table);
    fx->Query("CREATE TABLE " + table + " (code char(6), amount double precision, note varchar(20))");
    // The amounts add up to 7.5, and the NULL note of A2 must not cost the cursor that row.
    fx->Query("INSERT INTO " + table + " VALUES ('A1', 1.5, 'one'), ('A2', 2.5, NULL), ('A3', 3.5, 'three')");
  }
  void TearDown() override {
    if (fx && fx->ok) fx->Query("DROP TABLE IF EXISTS " + table);
  }
  const velmorix::testing::DbFixture* fx = nullptr;
  std::unique_ptr<tGenericODBCConnection> conn;
  std::string table;
  tCommBuffer buffer;
};

TEST_F(GenericOdbc, QueryReadsEveryRowForwardOnly) {
  tString q(("SELECT code, amount, note FROM " + table + " ORDER BY code").c_str());
  std::unique_ptr<tQueryFile> f(conn->GetQueryFile(&buffer, 1, q, nullptr));
  ASSERT_TRUE(f) << conn->LastErrorText().Str();
  tTableDefinition* def = f->TableDef();
  ASSERT_EQ(def->FieldCount(), 3);
  EXPECT_EQ(def->GetField(0)->Type(), 'C');
  EXPECT_EQ(def->GetField(0)->Len(), 6);  // the bound length less its NUL
  EXPECT_EQ(def->GetField(1)->Type(), 'N');
  std::string codes;
  double sum = 0;
  // Skip answers false after the last row, which ends the loop.
  for (bool ok = f->GoTop(); ok; ok = f->Skip(1)) {
    const char* rec = f->OutputRecord();
    // The field is six wide, so only the two characters that tell the rows apart are taken.
    codes += std::string(rec + def->GetField(0)->OffSet(), 2);
    double d;
    // Copied, not read through a double pointer, since a field's offset in the record need not be
    // aligned for a double.
    std::memcpy(&d, rec + def->GetField(1)->OffSet(), 8);
    sum += d;
  }
  EXPECT_EQ(codes, "A1A2A3");
  EXPECT_DOUBLE_EQ(sum, 7.5);
  // A second top runs the query again and stands on the first row.
  ASSERT_TRUE(f->GoTop());
  // Reads from the start of the record, where code lies as the first column.
  EXPECT_EQ(std::string(f->OutputRecord(), 2), "A1");
  EXPECT_TRUE(f->Skip(-1));  // forward only: the sign is ignored
  EXPECT_EQ(std::string(f->OutputRecord(), 2), "A2");
  EXPECT_FALSE(f->GoBottom());
}

TEST_F(GenericOdbc, BoundParametersSelectRows) {
  // With A1 bound the first row is A2. A parameter that arrived empty would let A1 through.
  tString q(("SELECT code FROM " + table + " WHERE code > ? ORDER BY code").c_str());
  auto* params = new tAutoArray<tDATAField>();
  auto* p = new tCharField("", 'C', 2);
  p->SetText("A1");
  params->Add(p);
  std::unique_ptr<tQueryFile> f(conn->GetQueryFile(&buffer, 1, q, params));
  ASSERT_TRUE(f) << conn->LastErrorText().Str();
  ASSERT_TRUE(f->GoTop());
  EXPECT_EQ(std::string(f->OutputRecord(), 2), "A2");
}

TEST_F(GenericOdbc, StatementsWithoutColumnsAndTableRequestsAreRefused) {
  tString q(("UPDATE " + table + " SET amount = 0").c_str());
  // An UPDATE has no result columns to build a cursor from, so the answer is null and the reason
  // is left in LastErrorText.
  EXPECT_EQ(conn->GetQueryFile(&buffer, 1, q, nullptr), nullptr);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Query does not return any supported column."),
            std::string::npos);
  EXPECT_FALSE(conn->CanOpen(table.c_str()));
  EXPECT_FALSE(conn->IsamIsSupported());
  // -1 stands for a count that is not known. The table does hold three rows, and 0 would read as
  // empty.
  EXPECT_EQ(conn->GetRecCount(table.c_str()), -1);
  tTableDefinition def(table.c_str(), "X");
  EXPECT_FALSE(conn->DescribeTable(&def));
  EXPECT_EQ(conn->GetISAMFile(&buffer, &def, 1), nullptr);
  EXPECT_EQ(conn->PrepareStmt(&buffer, 1, "SELECT 1"), nullptr);
}

TEST_F(GenericOdbc, ReadOnlyConnectionRunsNoWrite) {
  // The last argument is true here and false in SetUp: it makes the connection read-only.
  std::unique_ptr<tDBConnection> ro(GetNewDBConnection("ODBC", fx->dsn.c_str(), fx->user.c_str(),
                                                       fx->password.c_str(), false, true));
  ASSERT_TRUE(ro->Connect());
  std::unique_ptr<tStatement> st(ro->GetNewStatement());
  EXPECT_FALSE(st->Execute(("DELETE FROM " + table).c_str(), "test", true, false));
  // Counted through fx, to show that the refused DELETE really left all three rows.
  EXPECT_EQ(fx->Query("SELECT count(*) FROM " + table), "3");
}

}  // namespace

namespace {

// A long text column is a memo of the cursor when the query binds its memos,
// and otherwise left out of it.
TEST_F(GenericOdbc, LongTextColumnsAreMemosWhenTheQueryBindsThem) {
  // TearDown drops only the table without the suffix, so this test removes its own, also
  // beforehand in case an earlier run stopped halfway.
  fx->Query("DROP TABLE IF EXISTS " + table + "_m");
  fx->Query("CREATE TABLE " + table + "_m (code char(6), note text)");
  fx->Query("INSERT INTO " + table + "_m VALUES ('A1', 'a long note')");
  for (bool lobs : {true, false}) {
    // GetQueryFile reads the flag at each call, so setting it before the query is enough and the
    // same connection serves both rounds.
    conn->bQueryBindLobs = lobs;
    tString q(("SELECT code, note FROM " + table + "_m").c_str());
    std::unique_ptr<tQueryFile> f(conn->GetQueryFile(&buffer, 1, q, nullptr));
    ASSERT_TRUE(f) << conn->LastErrorText().Str();
    tTableDefinition* def = f->TableDef();
    // With memos bound the cursor has code and note, otherwise code alone. The query itself
    // succeeds either way.
    ASSERT_EQ(def->FieldCount(), lobs ? 2 : 1) << lobs;
    EXPECT_EQ(def->GetField(0)->Type(), 'C');
    if (lobs) {
      EXPECT_EQ(def->GetField(1)->Type(), 'M');
    }
  }
  fx->Query("DROP TABLE IF EXISTS " + table + "_m");
}

}  // namespace
