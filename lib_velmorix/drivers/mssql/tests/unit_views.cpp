// SQL Server views: the CREATE VIEW text and the INSTEAD OF triggers by
// join type and numbering of the master, the view test, the trigger list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/viewargs.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "lib_velmorix/drivers/mssql/tests/mssql_fixture.h"

using velmorix::tString;

namespace {

// Compares the SQL that a view definition builds with the exact text expected, then checks how the
// connection answers about views and triggers. Build fills the view's list of queries: the CREATE
// VIEW comes first, and where triggers are needed the insert, update and delete ones follow in
// that order. The tests vary the join, the numbering of the master and the presence of
// R_E_C_D_E_L_, since these decide which triggers, variables and columns appear. The later tests
// script the server's answers and also look at the statements sent.
class MSSQLViews : public tMSSQLTest {};

TEST_F(MSSQLViews, ViewOverOneTable) {
  Open();
  // The server numbers the rows: the database updates the view itself.
  tView plain(false, false);
  ASSERT_TRUE(plain.Build(conn.get()));
  // A single query means that no trigger was made.
  ASSERT_EQ(plain.queries.GetCount(), 1);
  EXPECT_EQ(plain.At(0), "CREATE VIEW dbo.V (A,D_E_L_E_T_,R_E_C_N_O_)\n  AS ( SELECT \n  T.A,\n"
                         "  T.D_E_L_E_T_,\n  T.R_E_C_N_O_\n  FROM dbo.T )\n");

  // Numbers the database assigns: the insert leaves R_E_C_N_O_ out and
  // reads the new number back.
  tView numbered(false, true);
  // Automatic numbers alone are reason enough for the three triggers, even with one table under
  // the view.
  numbered.master->SetAutoRecno(true);
  // Large record numbers turn the variables for R_E_C_N_O_ and R_E_C_D_E_L_ into BIGINT; the
  // joined view below, without this call, declares INT.
  numbered.master->SetLargeRecno(true);
  ASSERT_TRUE(numbered.Build(conn.get()));
  ASSERT_EQ(numbered.queries.GetCount(), 4);
  // Shared by the insert and update triggers. SQL Server fires a trigger once per statement and
  // not once per row, so a cursor walks INSERTED to handle each row of a statement that touches
  // several.
  const std::string head =
      "BEGIN\n"
      "  DECLARE @vA VARCHAR(3);\n"
      "  DECLARE @vD_E_L_E_T_ CHAR(1);\n"
      "  DECLARE @vR_E_C_D_E_L_ BIGINT;\n"
      "  DECLARE @vR_E_C_N_O_ BIGINT;\n"
      "\n"
      "  DECLARE T_CURSOR CURSOR FOR\n"
      "  SELECT A,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_\n"
      "  FROM INSERTED FOR READ ONLY;\n\n"
      "  OPEN T_CURSOR;\n"
      "  FETCH NEXT FROM T_CURSOR INTO @vA,@vD_E_L_E_T_,@vR_E_C_D_E_L_,@vR_E_C_N_O_;\n"
      "  WHILE @@FETCH_STATUS = 0 BEGIN \n";
  // The second FETCH is what ends the loop: without it @@FETCH_STATUS would stay 0 on the first
  // row. DEALLOCATE frees the cursor name for the next firing.
  const std::string tail =
      "    FETCH NEXT FROM T_CURSOR INTO @vA,@vD_E_L_E_T_,@vR_E_C_D_E_L_,@vR_E_C_N_O_;\n"
      "  END;\n"
      "  CLOSE T_CURSOR;\n"
      "  DEALLOCATE  T_CURSOR;\n\n"
      "END;\n";
  // A null value is replaced by a blank of the column's own width, three spaces for A as
  // VARCHAR(3) and one for D_E_L_E_T_, or by 0 for the number.
  EXPECT_EQ(numbered.At(1), "CREATE TRIGGER V_INS ON V\nINSTEAD OF INSERT AS\n" + head +
                                "    INSERT INTO T ( A,D_E_L_E_T_,R_E_C_D_E_L_ )\n"
                                "      VALUES (COALESCE(@vA,'   '),\n"
                                "      COALESCE(@vD_E_L_E_T_ ,' '),\n"
                                "      COALESCE(@vR_E_C_D_E_L_ ,0) );\n\n"
                                "    SET @vR_E_C_N_O_ = SCOPE_IDENTITY();\n" +
                                tail);
  // The record number only selects the row and is not assigned, as SQL Server refuses to update an
  // identity column. Unlike the insert, the values go in without COALESCE.
  EXPECT_EQ(numbered.At(2), "CREATE TRIGGER V_UPD ON V\nINSTEAD OF UPDATE AS\n" + head +
                                "    UPDATE T SET A = @vA,\n"
                                "      D_E_L_E_T_ = @vD_E_L_E_T_,\n"
                                "      R_E_C_D_E_L_ = @vR_E_C_D_E_L_\n"
                                "      WHERE T.R_E_C_N_O_ = @vR_E_C_N_O_;\n\n" +
                                tail);
  // No cursor is needed: the IN over DELETED removes all the rows of the statement at once.
  EXPECT_EQ(numbered.At(3), "CREATE TRIGGER V_DEL ON V\nINSTEAD OF DELETE AS\nBEGIN\n"
                            "  DELETE FROM T WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM DELETED );\n"
                            "END;\n");
}

TEST_F(MSSQLViews, JoinedViewByJoinType) {
  Open();
  tView outer(true, false);
  ASSERT_TRUE(outer.Build(conn.get()));
  // SQL Server does not let one statement on a view change several base tables, so a join brings
  // the triggers even though the numbers are not automatic.
  ASSERT_EQ(outer.queries.GetCount(), 4);
  // An auxiliary column with a default reads as COALESCE under left joins.
  EXPECT_EQ(outer.At(0), "CREATE VIEW dbo.V (A,B,D_E_L_E_T_,R_E_C_N_O_)\n  AS ( SELECT \n"
                         "  T.A,\n  COALESCE(U.B,0),\n  T.D_E_L_E_T_,\n  T.R_E_C_N_O_\n"
                         "  FROM dbo.T\n  LEFT OUTER JOIN U ON T.R_E_C_N_O_ = U.R_E_C_N_O_ )\n");
  const std::string ins = outer.At(1);
  // No R_E_C_D_E_L_ in the master: no variable, column or value for it.
  EXPECT_EQ(ins.find("R_E_C_D_E_L_"), std::string::npos) << ins;
  EXPECT_NE(ins.find("  DECLARE @vA VARCHAR(3);\n  DECLARE @vB FLOAT;\n"
                     "  DECLARE @vD_E_L_E_T_ CHAR(1);\n  DECLARE @vR_E_C_N_O_ INT;\n\n"),
            std::string::npos)
      << ins;
  // Both inserts use the same @vR_E_C_N_O_, which is the column the view joins on; with different
  // numbers the two halves of the row would not meet again.
  EXPECT_NE(ins.find("  WHILE @@FETCH_STATUS = 0 BEGIN \n"
                     "    INSERT INTO T ( A,D_E_L_E_T_,R_E_C_N_O_ )\n"
                     "      VALUES (COALESCE(@vA,'   '),\n"
                     "      COALESCE(@vD_E_L_E_T_ ,' '),\n"
                     "      @vR_E_C_N_O_ );\n\n"
                     "    INSERT INTO U ( B,R_E_C_N_O_ )\n"
                     "      VALUES (COALESCE(@vB,0),\n"
                     "      @vR_E_C_N_O_ );\n\n"
                     "    FETCH NEXT FROM T_CURSOR INTO @vA,@vB,@vD_E_L_E_T_,@vR_E_C_N_O_;\n"),
            std::string::npos)
      << ins;
  // The number comes from the caller here, so there is none to read back.
  EXPECT_EQ(ins.find("SCOPE_IDENTITY"), std::string::npos);
  // An auxiliary row missing for the record number is inserted.
  const std::string upd = outer.At(2);
  // The test of @@ROWCOUNT has to follow the UPDATE of U directly, because the next statement
  // would overwrite it. A zero there means that the left join showed a T row with no partner in U.
  EXPECT_NE(upd.find("  WHILE @@FETCH_STATUS = 0 BEGIN \n"
                     "    UPDATE T SET A = @vA,\n"
                     "      D_E_L_E_T_ = @vD_E_L_E_T_\n"
                     "      WHERE T.R_E_C_N_O_ = @vR_E_C_N_O_;\n\n"
                     "    UPDATE U SET B = @vB\n"
                     "      WHERE U.R_E_C_N_O_ = @vR_E_C_N_O_;\n\n"
                     "    IF @@ROWCOUNT = 0 BEGIN\n"
                     "      INSERT INTO U ( B,R_E_C_N_O_ )\n"
                     "      VALUES ( @vB,@vR_E_C_N_O_ );\n"
                     "    END\n"
                     "    FETCH NEXT FROM T_CURSOR"),
            std::string::npos)
      << upd;
  // Both deletes read the same DELETED rows, so the second does not depend on rows the first has
  // already removed.
  EXPECT_EQ(outer.At(3), "CREATE TRIGGER V_DEL ON V\nINSTEAD OF DELETE AS\nBEGIN\n"
                         "  DELETE FROM T WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM DELETED );\n"
                         "  DELETE FROM U WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM DELETED );\n"
                         "END;\n");

  // The join type is taken from the connection when a view is built, so a new view is needed to
  // see the change.
  conn->SetViewType(1);
  tView inner(true, false);
  ASSERT_TRUE(inner.Build(conn.get()));
  // Under inner joins the column reads as it is; the insert still fills
  // the default.
  EXPECT_EQ(inner.At(0), "CREATE VIEW dbo.V (A,B,D_E_L_E_T_,R_E_C_N_O_)\n  AS ( SELECT \n"
                         "  T.A,\n  U.B,\n  T.D_E_L_E_T_,\n  T.R_E_C_N_O_\n"
                         "  FROM dbo.T\n  INNER JOIN U ON T.R_E_C_N_O_ = U.R_E_C_N_O_ )\n");
  EXPECT_NE(inner.At(1).find("VALUES (COALESCE(@vB,0),"), std::string::npos);
}

TEST_F(MSSQLViews, ViewTestAndTriggerList) {
  Open("when SELECT TOP 1 * FROM dbo.BAD ORDER BY R_E_C_N_O_\n"
       "error 42S22 207 Invalid column name 'R_E_C_N_O_'\n"
       "when SELECT name FROM sysobjects  WHERE parent_obj = OBJECT_ID(? )  AND type = 'TR' "
       "ORDER BY 1\ncolumns NAME VARCHAR 128\nrow T_STAMP  \nrow V_INS\n");
  EXPECT_EQ(conn->ViewTest("V"), 0);
  EXPECT_EQ(conn->ViewTest("BAD"), -19);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Invalid column name"), std::string::npos);
  // Refused by its name alone: the statement log checked below shows only the queries for V and
  // BAD.
  EXPECT_EQ(conn->ViewTest("V;DROP TABLE T"), -19);
  tStringList triggers;
  ASSERT_TRUE(conn->GetTriggerList("T", triggers));
  ASSERT_EQ(triggers.GetCount(), 2);
  // The scripted row ends in two blanks, which the list must not keep.
  EXPECT_STREQ(triggers.GetString(0), "T_STAMP");
  // The table name travels as a bound parameter, with the owner in front, and is not written into
  // the query.
  EXPECT_EQ(Statements(),
            "EXEC SELECT TOP 1 * FROM dbo.V ORDER BY R_E_C_N_O_\n"
            "EXEC SELECT TOP 1 * FROM dbo.BAD ORDER BY R_E_C_N_O_\n"
            "PREPARE SELECT name FROM sysobjects  WHERE parent_obj = OBJECT_ID(? )  AND type = "
            "'TR' ORDER BY 1\nPARAM 1 C=1 SQL=1 'dbo.T'\n");
}

// The trigger list's answer by what the server returns: true only with a
// name listed.
TEST_F(MSSQLViews, TriggerListAnswers) {
  const std::string query =
      "SELECT name FROM sysobjects  WHERE parent_obj = OBJECT_ID(? )  AND type = 'TR' ORDER BY 1";
  // The answer completes the "when" rule for the query, and names is the count the list must then
  // hold.
  struct {
    const char* answer;
    int names;
  } cases[] = {{"columns NAME VARCHAR 128\n", 0},
               {"columns NAME VARCHAR 128\nrow T_STAMP\n", 1},
               {"error 42000 229 permission denied\n", 0}};
  for (auto& c : cases) {
    Open("when " + query + "\n" + c.answer);
    tStringList triggers;
    // An empty result and a server error both answer false, so a caller cannot tell them apart by
    // the return value alone.
    EXPECT_EQ(bool(conn->GetTriggerList("T", triggers)), c.names > 0) << c.answer;
    EXPECT_EQ(triggers.GetCount(), c.names) << c.answer;
  }
}

}  // namespace
