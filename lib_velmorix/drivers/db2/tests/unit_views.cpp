// DB2 views: the CREATE VIEW text, its grant and the INSTEAD OF triggers by
// join type and numbering of the master.
#include <memory>
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/viewargs.h"
#include "lib_velmorix/drivers/db2/tests/db2_fixture.h"

using velmorix::tString;

namespace {

// A view whose master the database numbers, built on the connection.
std::unique_ptr<tView> NumberedView(tDB2Connection* c, bool joined, bool recdel = false) {
  auto v = std::make_unique<tView>(joined, recdel);
  // The mark has to be set before Build, because the trigger texts depend on it: with it the
  // insert trigger leaves R_E_C_N_O_ to the database.
  v->master->SetAutoRecno(true);
  // A failed Build is recorded but does not stop the helper, so a view with too few statements can
  // still reach the caller; check the count before indexing with At().
  EXPECT_TRUE(v->Build(c));
  return v;
}

// With no second table, the numbering alone decides whether triggers are written: two statements
// without it, five with it.
TEST_F(Db2Test, ViewOverTheMasterAlone) {
  Open("");
  tView plain(false);
  ASSERT_TRUE(plain.Build(conn.get()));
  // A fatal check, so that At(0) and At(1) are not read from a shorter list.
  ASSERT_EQ(plain.queries.GetCount(), 2);
  EXPECT_EQ(plain.At(0), "CREATE VIEW DBUSER.V (A,D_E_L_E_T_,R_E_C_N_O_)\n  AS ( SELECT \n  T.A,\n"
                         "  T.D_E_L_E_T_,\n  T.R_E_C_N_O_\n  FROM DBUSER.T\n )\n");
  // The grant names the view without its owner and keeps the user name in lower case, while CREATE
  // VIEW uses the upper-cased owner.
  EXPECT_EQ(plain.At(1), "GRANT ALL ON V TO dbuser");

  auto numbered = NumberedView(conn.get(), false);
  ASSERT_EQ(numbered->queries.GetCount(), 5);
  // The inner INSERT omits R_E_C_N_O_; selecting from NEW TABLE returns the row as stored, which
  // puts the generated number in NRECNO. A null A is stored as three blanks.
  EXPECT_EQ(numbered->At(2),
            "CREATE TRIGGER V_INS INSTEAD OF INSERT ON V\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\n"
            "BEGIN\nDECLARE\n   NRECNO INTEGER;\nSELECT R_E_C_N_O_ INTO NRECNO FROM NEW TABLE (\n"
            "  INSERT INTO T ( A,D_E_L_E_T_ )\n  VALUES ( COALESCE(NEWREC.A,'   '),\n"
            "    COALESCE(NEWREC.D_E_L_E_T_ ,' ')) );\nEND\n");
  EXPECT_EQ(numbered->At(4),
            "CREATE TRIGGER V_DEL INSTEAD OF DELETE ON V\nREFERENCING OLD AS OLDREC\nFOR EACH ROW\n"
            "BEGIN\n  DELETE FROM T WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\nEND\n");
}

TEST_F(Db2Test, JoinedViewByJoinType) {
  Open("");
  // This master is not numbered, yet five statements are expected: the join is enough to bring the
  // triggers.
  tView outer(true);
  ASSERT_TRUE(outer.Build(conn.get()));
  ASSERT_EQ(outer.queries.GetCount(), 5);
  // The outer join keeps a T row that has no U row; its B would be null and is shown as 0.
  EXPECT_EQ(outer.At(0), "CREATE VIEW DBUSER.V (A,B,D_E_L_E_T_,R_E_C_N_O_)\n  AS ( SELECT \n"
                         "  T.A,\n  COALESCE(U.B,0),\n  T.D_E_L_E_T_,\n  T.R_E_C_N_O_\n"
                         "  FROM DBUSER.T\n  LEFT OUTER JOIN U ON T.R_E_C_N_O_ = U.R_E_C_N_O_ )\n");
  // Here the caller supplies the number, and both inserts use it, since it is the key that joins T
  // to U.
  EXPECT_EQ(outer.At(2),
            "CREATE TRIGGER V_INS INSTEAD OF INSERT ON V\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\n"
            "BEGIN\n  INSERT INTO T ( A,D_E_L_E_T_,R_E_C_N_O_ )\n  VALUES ( COALESCE(NEWREC.A,'   '),\n"
            "    COALESCE(NEWREC.D_E_L_E_T_ ,' '),\n    NEWREC.R_E_C_N_O_);\n"
            "  INSERT INTO U ( B,R_E_C_N_O_ )\n  VALUES ( COALESCE(NEWREC.B,0),\n"
            "    NEWREC.R_E_C_N_O_);\nEND\n");
  // An outer join can show a row that has no U part. Updating it changes 0 rows of U, so RCOUNT <
  // 1 and the row is inserted instead. GET DIAGNOSTICS must directly follow the UPDATE of U, whose
  // count it reads.
  EXPECT_EQ(outer.At(3),
            "CREATE TRIGGER V_UPD INSTEAD OF UPDATE ON V\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\n"
            "BEGIN\n  DECLARE SQLSTATE CHAR(5);\n  DECLARE RCOUNT INTEGER;\n  UPDATE T SET\n"
            "   A = NEWREC.A,\n   D_E_L_E_T_ = NEWREC.D_E_L_E_T_ WHERE T.R_E_C_N_O_ = "
            "NEWREC.R_E_C_N_O_;\n\n   UPDATE U SET B = NEWREC.B\n"
            "   WHERE U.R_E_C_N_O_ = NEWREC.R_E_C_N_O_;\n   GET DIAGNOSTICS RCOUNT = ROW_COUNT;\n"
            "   IF RCOUNT < 1 THEN\n     INSERT INTO U ( B,R_E_C_N_O_ )\n"
            "     VALUES ( NEWREC.B,NEWREC.R_E_C_N_O_ );\n   END IF;\nEND\n");

  // The type is kept on the connection, so it is set before the next view is built. An inner join
  // yields only matched rows, and B needs no COALESCE for a missing one.
  conn->SetViewType(1);
  tView inner(true);
  ASSERT_TRUE(inner.Build(conn.get()));
  EXPECT_NE(inner.At(0).find("  U.B,\n"), std::string::npos) << inner.At(0);
  EXPECT_NE(inner.At(0).find("  INNER JOIN U ON T.R_E_C_N_O_ = U.R_E_C_N_O_ )\n"),
            std::string::npos);
  tString drop;
  ASSERT_TRUE(conn->GetDropView("V", drop));
  EXPECT_STREQ(drop.Str(), "DROP VIEW DBUSER.V");
}

// The user name goes into the grant only as an identifier.
TEST_F(Db2Test, ViewRefusedForAUserNameThatIsNoIdentifier) {
  // No Connect is needed: the name is refused while the texts are being built, and not even the
  // CREATE VIEW is left in the list.
  Make("dbuser TO PUBLIC; DROP TABLE T --");
  tView v(false);
  EXPECT_FALSE(v.Build(conn.get()));
  EXPECT_EQ(v.queries.GetCount(), 0);
}

// A numbered master with R_E_C_D_E_L_: the master's new number goes to the
// auxiliary row, and both writing triggers carry the mark.
TEST_F(Db2Test, JoinedViewOverANumberedMasterWithItsDeletionNumber) {
  Open("");
  auto v = NumberedView(conn.get(), true, true);
  ASSERT_EQ(v->queries.GetCount(), 5);
  EXPECT_EQ(v->At(0), "CREATE VIEW DBUSER.V (A,B,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT \n"
                      "  T.A,\n  COALESCE(U.B,0),\n  T.D_E_L_E_T_,\n  T.R_E_C_D_E_L_,\n  T.R_E_C_N_O_\n"
                      "  FROM DBUSER.T\n  LEFT OUTER JOIN U ON T.R_E_C_N_O_ = U.R_E_C_N_O_ )\n");
  // NRECNO carries the new number from T to U: if T gets 41, the U row is stored with 41 and the
  // join finds it. A null R_E_C_D_E_L_ becomes 0.
  EXPECT_EQ(v->At(2),
            "CREATE TRIGGER V_INS INSTEAD OF INSERT ON V\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\n"
            "BEGIN\nDECLARE\n   NRECNO INTEGER;\nSELECT R_E_C_N_O_ INTO NRECNO FROM NEW TABLE (\n"
            "  INSERT INTO T ( A,D_E_L_E_T_,R_E_C_D_E_L_ )\n  VALUES ( COALESCE(NEWREC.A,'   '),\n"
            "    COALESCE(NEWREC.D_E_L_E_T_ ,' '),\n    COALESCE(NEWREC.R_E_C_D_E_L_ ,0)) );\n"
            "  INSERT INTO U ( B,R_E_C_N_O_ )\n  VALUES ( COALESCE(NEWREC.B,0),\n    NRECNO);\nEND\n");
  // Unlike the insert, the update copies the values without COALESCE, so a null is passed on to T.
  EXPECT_NE(v->At(3).find("  UPDATE T SET\n   A = NEWREC.A,\n   D_E_L_E_T_ = NEWREC.D_E_L_E_T_,\n"
                         "   R_E_C_D_E_L_ = NEWREC.R_E_C_D_E_L_ WHERE T.R_E_C_N_O_ = "
                         "NEWREC.R_E_C_N_O_;\n"),
            std::string::npos)
      << v->At(3);
  // Both deletes take the key from OLDREC, so removing the T row first does not lose the number
  // needed for U.
  EXPECT_EQ(v->At(4),
            "CREATE TRIGGER V_DEL INSTEAD OF DELETE ON V\nREFERENCING OLD AS OLDREC\nFOR EACH ROW\n"
            "BEGIN\n  DELETE FROM T WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\n"
            "  DELETE FROM U WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\nEND\n");

  // Over the master alone the update trigger needs no row count.
  auto alone = NumberedView(conn.get(), false);
  // Numbering alters the insert only; the update still finds its row by R_E_C_N_O_ and never
  // assigns that column.
  EXPECT_EQ(alone->At(3),
            "CREATE TRIGGER V_UPD INSTEAD OF UPDATE ON V\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\n"
            "BEGIN\n  UPDATE T SET\n   A = NEWREC.A,\n   D_E_L_E_T_ = NEWREC.D_E_L_E_T_ WHERE "
            "T.R_E_C_N_O_ = NEWREC.R_E_C_N_O_;\nEND\n");
}

}  // namespace
