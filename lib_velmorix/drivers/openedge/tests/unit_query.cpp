// OpenEdge query files and prepared statements on the scripted ODBC library:
// result columns become fields, a statement without columns and a refused
// preparation give no cursor.
#include <memory>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/openedge/tests/openedge_fixture.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

namespace {

TEST_F(OpenEdgeTest, QueryColumnsBecomeFieldsOfTheCursor) {
  Open("when SELECT 1 FROM SYSPROGRESS.SYSCALCTABLE\ncolumns X INTEGER 10\nrow 1\n"
       "when SELECT A, D, N, Z, M FROM DBUSER.T1\n"
       "columns A VARCHAR 10, D DATE 10, N NUMERIC 12 2, Z 999 4, M LONGVARBINARY 100\n"
       "row ab|2024-01-31|1.5|x|memo\n");
  tCommBuffer buffer;
  tString q("SELECT 1 FROM SYSPROGRESS.SYSCALCTABLE");
  std::unique_ptr<tQueryFile> one(conn->GetQueryFile(&buffer, 1, q, nullptr));
  ASSERT_TRUE(one) << Error();
  EXPECT_EQ(Statements(), "EXEC SELECT 1 FROM SYSPROGRESS.SYSCALCTABLE\n");
  tTableDefinition* def = one->TableDef();
  ASSERT_EQ(def->FieldCount(), 1);
  EXPECT_EQ(def->GetField(0)->Type(), 'N');
  EXPECT_EQ(def->GetField(0)->Len(), 15);
  EXPECT_EQ(def->GetField(0)->Dec(), 8);

  // A column of a type the server cannot carry is left out, the others
  // stay; with large objects bound the long text is a memo.
  conn->bQueryBindLobs = true;
  q = "SELECT A, D, N, Z, M FROM DBUSER.T1";
  std::unique_ptr<tQueryFile> many(conn->GetQueryFile(&buffer, 1, q, nullptr));
  ASSERT_TRUE(many) << Error();
  struct {
    const char* name;
    char type;
    int len, dec;
  } want[] = {{"A", 'C', 10, 0}, {"D", 'J', 10, 0}, {"N", 'N', 15, 8}, {"M", 'M', 10, 0}};
  def = many->TableDef();
  ASSERT_EQ(def->FieldCount(), int(std::size(want)));
  for (int i = 0; i < def->FieldCount(); ++i) {
    EXPECT_STREQ(def->GetField(i)->Name(), want[i].name);
    EXPECT_EQ(def->GetField(i)->Type(), want[i].type) << want[i].name;
    EXPECT_EQ(def->GetField(i)->Len(), want[i].len) << want[i].name;
    EXPECT_EQ(def->GetField(i)->Dec(), want[i].dec) << want[i].name;
  }
}

TEST_F(OpenEdgeTest, StatementsWithoutColumnsAndRefusedPreparationsGiveNoCursor) {
  Open("when UPDATE DBUSER.T1 SET A = 'x'\ncount 3\n"
       "when PREPARE SELECT * FROM NOWHERE\nerror 42S02 -20005 Table/View/Synonym not found\n"
       "when PREPARE SELECT A FROM DBUSER.T1 WHERE A = ?\n");
  tCommBuffer buffer;
  tString q("UPDATE DBUSER.T1 SET A = 'x'");
  EXPECT_EQ(conn->GetQueryFile(&buffer, 1, q, nullptr), nullptr);
  EXPECT_EQ(Statements(), "EXEC UPDATE DBUSER.T1 SET A = 'x'\n");
  EXPECT_NE(Error().find("Query does not return any supported column.\nQuery : UPDATE DBUSER.T1 "
                         "SET A = 'x'\n"),
            std::string::npos)
      << Error();

  EXPECT_EQ(conn->PrepareStmt(&buffer, 1, "SELECT * FROM NOWHERE"), nullptr);
  EXPECT_NE(Error().find("Table/View/Synonym not found"), std::string::npos) << Error();
  // A prepared statement waits for its parameters: no columns yet.
  std::unique_ptr<tQueryFile> prepared(
      conn->PrepareStmt(&buffer, 1, "SELECT A FROM DBUSER.T1 WHERE A = ?"));
  ASSERT_TRUE(prepared) << Error();
  EXPECT_EQ(prepared->TableDef()->FieldCount(), 0);
  // Parameters of a query that cannot be prepared go with the refusal.
  auto* params = new tAutoArray<tDATAField>();
  q = "SELECT * FROM NOWHERE";
  EXPECT_EQ(conn->GetQueryFile(&buffer, 1, q, params), nullptr);
}

}  // namespace
