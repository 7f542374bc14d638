// Oracle table DDL on the stand-in: column clauses by field and setting,
// CREATE TABLE with its storage clauses, the record-number sequence and
// triggers made after creation, the statement after a new index, views and
// their INSTEAD OF triggers, temporary names and the orphan clean-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib_base/threadlist.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/dialects/dialects.h"
#include "lib_velmorix/drivers/oracle/oracletemp.h"
#include "lib_velmorix/drivers/oracle/tests/oracle_fixture.h"

using namespace ocitest;
using velmorix::tString;


// GetCreateField puts the column clause in its first argument and the bare type name in typedb. A
// CHAR column gets as many blanks as it is wide as its default, for ten characters ten blanks, but
// a single blank under TrimRightSpace. NUMBER is written without the given length and decimals.
TEST(OracleColumns, ClausesByFieldAndSetting) {
  struct {
    const char* settings;
    const char* name;
    char type;
    // For a memo field the length chooses the type instead of giving a size: 10 makes a BLOB, or a
    // LONG RAW with MemoAsBlob=0, and 11 makes a CLOB.
    int len, dec;
    // With alter set, the SYS_GUID defaults fall away: UID1 becomes a plain RAW(16), and NID gets
    // sixteen blanks and NOT NULL like an ordinary column. With temp set, columns end in NULL
    // instead of NOT NULL, except the record number, which keeps NOT NULL because it is the
    // primary key.
    bool alter, temp;
    const char* clause;
    // The type name without its length. StringType changes field A but not the date field D, which
    // stays CHAR(8). AcceptNullContent drops default and NOT NULL from ordinary columns, yet
    // leaves them on R_E_C_N_O_ and D_E_L_E_T_.
    const char* typedb;
  } cases[] = {
      {"", "A", 'C', 10, 0, false, false, "A CHAR(10) DEFAULT '          ' NOT NULL", "CHAR"},
      {"TrimRightSpace=1", "A", 'C', 10, 0, false, false, "A VARCHAR2(10) DEFAULT ' ' NOT NULL",
       "VARCHAR2"},
      {"TrimRightSpace=1;UnicodeCharFields=1", "A", 'C', 10, 0, false, false,
       "A NVARCHAR2(10) DEFAULT ' ' NOT NULL", "NVARCHAR2"},
      {"StringType=varchar", "A", 'C', 10, 0, false, false, "A VARCHAR(10) DEFAULT '          ' NOT NULL",
       "VARCHAR"},
      {"StringType=VARCHAR2", "D", 'D', 8, 0, false, false, "D CHAR(8) DEFAULT '        ' NOT NULL",
       "CHAR"},
      {"", "C3", 'C', 3, 0, false, false, "C3 CHAR(3) DEFAULT '   ' NOT NULL", "CHAR"},
      {"", "N", 'N', 15, 2, false, false, "N NUMBER DEFAULT 0.0 NOT NULL", "NUMBER"},
      {"", "L", 'L', 1, 0, false, false, "L CHAR(1) DEFAULT 'F' NOT NULL", "CHAR"},
      {"", "J", 'J', 8, 0, false, false, "J TIMESTAMP", "TIMESTAMP"},
      {"MemoAsBlob=1", "M", 'M', 11, 0, false, false, "M CLOB", "CLOB"},
      {"", "M", 'M', 10, 0, false, false, "M BLOB", "BLOB"},
      {"MemoAsBlob=0", "M", 'M', 10, 0, false, false, "M LONG RAW", "LONG RAW"},
      {"", "S_T_A_M_P_", 'J', 8, 0, false, false,
       "S_T_A_M_P_ TIMESTAMP DEFAULT SYS_EXTRACT_UTC(SYSTIMESTAMP) ", "TIMESTAMP"},
      {"", "S_T_A_M_P_", 'J', 8, 0, true, false,
       "S_T_A_M_P_ TIMESTAMP DEFAULT SYS_EXTRACT_UTC(SYSTIMESTAMP) ", "TIMESTAMP"},
      {"", "S_T_A_M_P_", 'J', 8, 0, false, true, "S_T_A_M_P_ TIMESTAMP NULL", "TIMESTAMP"},
      {"", "UID1", 'C', 36, 0, false, false, "UID1 RAW(16) DEFAULT SYS_GUID() ", "RAW"},
      {"", "UID1", 'C', 36, 0, true, false, "UID1 RAW(16)", "RAW"},
      {"", "UID2", 'C', 36, 0, false, false, "UID2 RAW(16)", "RAW"},
      {"", "NID", 'C', 16, 0, false, false, "NID CHAR(16) DEFAULT SUBSTR(SYS_GUID(),1,16) ", "CHAR"},
      {"", "NID", 'C', 16, 0, true, false, "NID CHAR(16) DEFAULT '                ' NOT NULL",
       "CHAR"},
      {"", "NFK", 'C', 2, 0, false, false, "NFK CHAR(2) DEFAULT '  ' NOT NULL", "CHAR"},
      {"AcceptNullContent=1", "A", 'C', 3, 0, false, false, "A CHAR(3)", "CHAR"},
      {"", "A", 'C', 3, 0, false, true, "A CHAR(3) DEFAULT '   ' NULL", "CHAR"},
      {"AcceptNullContent=1", "R_E_C_N_O_", 'R', 15, 0, false, true,
       "R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT NULL", "NUMBER"},
      {"AcceptNullContent=1", "D_E_L_E_T_", 'C', 1, 0, false, false,
       "D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL", "CHAR"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetOracleSettings(c.settings);
      tOraSession s(kOracle19);
      // The same C type gives four different columns depending on which list holds the name: UID1
      // is RAW(16) with a SYS_GUID default, UID2 is RAW(16) without one, NID is CHAR(16) filled
      // from SYS_GUID, and NFK is a CHAR with blanks as default. These lists have to be set before
      // the clause is asked for.
      s.conn->SetUUIDFields("UID1");
      s.conn->SetUUIDFields_NC("UID2");
      s.conn->SetNewUUIDFieldsPK("NID");
      s.conn->SetNewUUIDFieldsFK("NFK");
      tString q, typedb;
      s.conn->GetCreateField(q, "T", c.name, c.type, c.len, c.dec, typedb, c.alter, c.temp);
      EXPECT_STREQ(q.Str(), c.clause) << c.settings << " " << c.name;
      EXPECT_STREQ(typedb.Str(), c.typedb) << c.name;
    });
  }
}

// The information request names the memo column type the creation uses.
TEST(OracleColumns, MemoTypeOfTheInformationRequest) {
  struct {
    const char* settings;
    const char* type;
  } cases[] = {{"", "BLOB"}, {"MemoAsBlob=1", "BLOB"}, {"MemoAsBlob=0", "LONG RAW"}};
  for (auto& c : cases) {
    RunIsolated([&] {
      SetOracleSettings(c.settings);
      for (const tDialect* d : {&OracleDialect(), &TiberoDialect()}) {
        // The old content shows that the answer replaces what was in the string instead of being
        // added to it.
        tString answer("stale");
        // The entry is a function pointer that is called on the next line, so the lambda is left
        // when a dialect does not have one.
        ASSERT_NE(d->memoTypeName, nullptr) << d->name;
        d->memoTypeName("ORACLE", "DB1", answer);
        EXPECT_STREQ(answer.Str(), c.type) << c.settings << " " << d->name;
      }
    });
  }
}

TEST(OracleColumns, DateTimeExpressions) {
  RunIsolated([] {
    tOraSession s(kOracle19);
    tString q;
    // A missing date is read as eight blanks, so the expression never yields NULL and keeps the
    // width of a stored date.
    s.conn->ConvertDTOC(q, "DT");
    EXPECT_STREQ(q.Str(), " NVL( CAST ( DT AS CHAR(8) ) , '        ' ) ");
    // A null pointer, an empty text and a text that starts with a blank all become NULL, even when
    // digits follow the blank. Quoted dates and bind markers pass through unchanged.
    struct {
      const char* value;
      const char* out;
    } cases[] = {{nullptr, "NULL"},     {"", "NULL"},
                 {" 2024", "NULL"},     {"NULL", "NULL"},
                 {"'20240224'", "'20240224'"}, {":1", ":1"}};
    for (auto& c : cases) {
      tString t;
      s.conn->ConvertCTOD(t, c.value);
      EXPECT_STREQ(t.Str(), c.out) << (c.value ? c.value : "(none)");
    }
  });
}

namespace {
// Builds a definition for DB1 from name, type and length, with 0 decimals for each field. The
// caller owns the returned object: the tests hold it in a unique_ptr, and tViewCase deletes its
// two itself.
tTableDefinition* Def(const char* name, std::initializer_list<std::tuple<const char*, char, int>> f,
                      bool temp = false) {
  auto* d = new tTableDefinition(name, "DB1");
  for (auto& [n, t, l] : f) d->AddField(n, t, l, 0, true, true);
  if (temp) d->SetTempTable(true);
  return d;
}
}  // namespace

// Compares whole CREATE TABLE texts, so the order of the clauses counts as well. A temporary table
// ignores tablespace, secure files and compression, and ends in ON COMMIT PRESERVE ROWS, which
// keeps its rows for the length of the session instead of one transaction.
TEST(OracleCreate, TableTextsByStorageSetting) {
  struct {
    const char* what;
    const char* settings;
    const char* tableSpace;
    // The tablespace for memo columns. When it is empty, the secure files row shows the LOB clause
    // using the table's own TS. With neither secure files nor a memo tablespace, no LOB clause is
    // written at all, even though the table has memos.
    const char* lobSpace;
    bool temp, memos;
    const char* text;
  } cases[] = {
      {"plain", "", "", "", false, false,
       "CREATE TABLE T(A CHAR(10) DEFAULT '          ' NOT NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT "
       "NULL, CONSTRAINT T_PK PRIMARY KEY (R_E_C_N_O_) )"},
      {"temporary", "UseSecureFiles=1;Compression=1", "TS", "", true, false,
       "CREATE GLOBAL TEMPORARY TABLE T(A CHAR(10) DEFAULT '          ' NULL, R_E_C_N_O_ NUMBER "
       "DEFAULT 0.0 NOT NULL, CONSTRAINT T_PK PRIMARY KEY (R_E_C_N_O_) ) ON COMMIT PRESERVE ROWS"},
      {"secure files", "UseSecureFiles=1", "TS", "", false, true,
       "CREATE TABLE T(A CHAR(10) DEFAULT '          ' NOT NULL, M1 BLOB, M2 CLOB, R_E_C_N_O_ NUMBER "
       "DEFAULT 0.0 NOT NULL, CONSTRAINT T_PK PRIMARY KEY (R_E_C_N_O_) ) TABLESPACE TS LOB(M1, M2) "
       "STORE AS SECUREFILE (TABLESPACE TS)"},
      {"basic files", "", "", "L", false, true,
       "CREATE TABLE T(A CHAR(10) DEFAULT '          ' NOT NULL, M1 BLOB, M2 CLOB, R_E_C_N_O_ NUMBER "
       "DEFAULT 0.0 NOT NULL, CONSTRAINT T_PK PRIMARY KEY (R_E_C_N_O_) ) LOB(M1, M2) STORE AS "
       "BASICFILE (TABLESPACE L)"},
      {"memos without lob storage", "", "", "", false, true,
       "CREATE TABLE T(A CHAR(10) DEFAULT '          ' NOT NULL, M1 BLOB, M2 CLOB, R_E_C_N_O_ NUMBER "
       "DEFAULT 0.0 NOT NULL, CONSTRAINT T_PK PRIMARY KEY (R_E_C_N_O_) )"},
      {"compression", "Compression=2", "", "", false, false,
       "CREATE TABLE T(A CHAR(10) DEFAULT '          ' NOT NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT "
       "NULL, CONSTRAINT T_PK PRIMARY KEY (R_E_C_N_O_) ) COMPRESS FOR DIRECT_LOAD OPERATIONS"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetOracleSettings(c.settings);
      tOraSession s(kOracle19);
      s.conn->table_space = c.tableSpace;
      s.conn->lob_space = c.lobSpace;
      std::unique_ptr<tTableDefinition> d(
          c.memos ? Def("T", {{"A", 'C', 10}, {"M1", 'M', 10}, {"M2", 'M', 11}, {"R_E_C_N_O_", 'R', 15}},
                        c.temp)
                  : Def("T", {{"A", 'C', 10}, {"R_E_C_N_O_", 'R', 15}}, c.temp));
      tString q;
      s.conn->GetCreateTable(d.get(), q);
      EXPECT_STREQ(q.Str(), c.text) << c.what;
    });
  }
  // A table name with a semicolon in it is refused. The only sign of this is an empty text in
  // place of the old content, so a caller has to test for that before running the statement.
  RunIsolated([] {
    tOraSession s(kOracle19);
    std::unique_ptr<tTableDefinition> d(Def("T;X", {{"A", 'C', 10}}));
    tString q("old");
    s.conn->GetCreateTable(d.get(), q);
    EXPECT_STREQ(q.Str(), "");
  });
}

TEST(OracleCreate, SequenceAndTriggersAfterCreation) {
  RunIsolated([] {
    // Sets up a table whose highest record number is 500, a sequence left from before, and neither
    // triggers nor indexes. The dollar at the end of the first pattern ties the answer to a query
    // that ends with the table name T.
    tOraSession s(std::string("stmt MAX\\(R_E_C_N_O_\\) FROM T$\ntype 1\ncol 2 22 1 M\nrow 0 500\n"
                              "stmt FROM USER_SEQUENCES\ntype 1\ncol 1 30 1 N\nrow 0 T_SEQ\n"
                              "stmt FROM USER_TRIGGERS\ntype 1\ncol 1 30 1 N\n"
                              "stmt FROM USER_INDEXES\ntype 1\ncol 1 30 1 N\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> d(
        Def("T", {{"A", 'C', 10}, {"R_E_C_N_O_", 'R', 15}, {"S_T_A_M_P_", 'J', 8}}));
    d->SetAutoRecno(true);
    d->SetUseRowStamp(true);
    s.Clear();
    EXPECT_EQ(s.conn->AfterCreateTable(d.get()), 0);
    const std::string j = s.Journal();
    const std::string sqls = Prepared(j);
    // The old sequence goes, the new one starts after the stored maximum.
    EXPECT_TRUE(Has(sqls, "DROP SEQUENCE T_SEQ")) << sqls;
    // The start is the stored maximum plus one, 500 + 1 = 501. Starting lower would hand out
    // record numbers that are already in the table and break its primary key. The newline in the
    // expected text rules out a longer number such as 5010.
    EXPECT_TRUE(Has(sqls, "CREATE SEQUENCE T_SEQ START WITH 501\n")) << sqls;
    // The trigger numbers each new row from T_SEQ. It depends on that sequence, so the sequence
    // has to exist first; this is why a failure there ends the step in the second part of this
    // test.
    EXPECT_TRUE(Has(j, "sql=CREATE OR REPLACE TRIGGER T_BIR\nBEFORE INSERT ON T\nFOR EACH ROW\n"
                       "BEGIN\n    SELECT T_SEQ.NEXTVAL\n    INTO :new.R_E_C_N_O_\n    FROM dual;\n"
                       "END;\n"))
        << j;
    // This trigger fires on updates only. A new row gets its stamp from the column's default,
    // which is the same UTC expression.
    EXPECT_TRUE(Has(j, "sql=CREATE OR REPLACE TRIGGER T_STAMP\nBEFORE UPDATE ON T\nFOR EACH ROW\n"
                       "BEGIN\n    SELECT SYS_EXTRACT_UTC(SYSTIMESTAMP) \n    INTO :NEW.S_T_A_M_P_\n"
                       "    FROM DUAL;\nEND;\n"))
        << j;
  });
  // A failing sequence fails the step before any trigger is made; a stamp
  // trigger the layer does not allow yet is not an error.
  RunIsolated([] {
    // The \N is a NULL, the maximum of an empty table, and the sequence then starts with 1. The
    // refusal that follows comes from CREATE SEQUENCE itself.
    tOraSession s(std::string("stmt MAX\\(R_E_C_N_O_\\)\ntype 1\ncol 2 22 1 M\nrow 0 \\N\n"
                              "stmt ^CREATE SEQUENCE\nexec -1 955 ORA-00955: name is already used|\n"
                              "stmt FROM USER_\ntype 1\ncol 1 30 1 N\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tTableDefinition> d(Def("T", {{"A", 'C', 10}, {"R_E_C_N_O_", 'R', 15}}));
    d->SetAutoRecno(true);
    s.Clear();
    EXPECT_EQ(s.conn->AfterCreateTable(d.get()), -19);
    EXPECT_TRUE(Has(Prepared(s.Journal()), "CREATE SEQUENCE T_SEQ START WITH 1\n"));
    EXPECT_FALSE(Has(s.Journal(), "T_BIR\n"));
    s.conn->SetCanCreateStampTrigger(false);
    s.Clear();
    EXPECT_EQ(s.conn->CreateStampTrigger("T"), 0);
    EXPECT_EQ(s.Journal(), "");
  });
}

TEST(OracleCreate, StatementAfterANewIndex) {
  RunIsolated([] {
    // The setting is found by the index name that follows the underscore, and its text is appended
    // to ALTER INDEX and the name. T2 has no such setting, so for it the call succeeds without
    // running a statement.
    SetDBIniValue("ORACLE", "AfterCreateIndex_T1", "NOLOGGING PARALLEL 2");
    tOraSession s(kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    EXPECT_TRUE(s.conn->AfterCreateIndex("T1", nullptr));
    EXPECT_TRUE(s.conn->AfterCreateIndex("T2", nullptr));
    // The second argument names the index to alter, while the setting is still looked up under the
    // first. The text set for T1 is thus applied to T1_NEW.
    EXPECT_TRUE(s.conn->AfterCreateIndex("T1", "T1_NEW"));
    EXPECT_EQ(Prepared(s.Journal()),
              "ALTER INDEX T1 NOLOGGING PARALLEL 2\nALTER INDEX T1_NEW NOLOGGING PARALLEL 2\n");
    // A name containing a semicolon gives false, as it would otherwise become part of the ALTER
    // INDEX text.
    EXPECT_FALSE(s.conn->AfterCreateIndex("T1", "X;DROP"));
  });
}

namespace {
// Holds the arguments of GetCreateView together. Each entry of fields has its table in tables and
// its name in names at the same position, while joins lists every table once. The fields belong to
// master and aux, so they are valid only as long as this object lives, and a copy of it would
// delete both definitions twice.
struct tViewCase {
  tTableDefinition* master;
  tTableDefinition* aux;
  tArray<tField> fields;  // not owned
  tStringList tables, names, joins;
  tViewCase(bool autoRecno, bool twoTables) {
    // D_E_L_E_T_, R_E_C_D_E_L_ and R_E_C_N_O_ are not added to fields below, yet the expected
    // views show them: GetCreateView adds them from the master by itself.
    master = Def("M", {{"A", 'C', 5}, {"D_E_L_E_T_", 'C', 1}, {"R_E_C_N_O_", 'R', 15}, {"R_E_C_D_E_L_", 'R', 15}});
    master->SetAutoRecno(autoRecno);
    aux = Def("X", {{"B", 'N', 5}, {"R_E_C_N_O_", 'R', 15}});
    fields.Add(master->FindField("A"));
    tables.AddString("M");
    names.AddString("A");
    joins.AddString("M");
    if (twoTables) {
      fields.Add(aux->FindField("B"));
      tables.AddString("X");
      names.AddString("B");
      joins.AddString("X");
    }
  }
  ~tViewCase() {
    delete master;
    delete aux;
  }
};
}  // namespace

// The result list starts with the view, followed when needed by the insert, update and delete
// triggers in this order. One table without automatic record numbers gives the view alone;
// automatic numbers are enough to bring the three triggers.
TEST(OracleCreate, ViewsAndTheirTriggers) {
  RunIsolated([] {
    tOraSession s(kOracle19);
    {
      tViewCase v(false, false);
      tStringList q;
      ASSERT_TRUE(s.conn->GetCreateView(q, "M", "V", v.fields, v.master, v.tables, v.names, v.joins));
      ASSERT_EQ(q.GetCount(), 1);  // one table, numbered by the server: no trigger
      EXPECT_STREQ(q.GetString(0),
                   "CREATE VIEW V (A,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT \n  M.A,\n  "
                   "M.D_E_L_E_T_,\n  M.R_E_C_D_E_L_,\n  M.R_E_C_N_O_\n  FROM M\n )\n");
    }
    {
      tViewCase v(true, false);
      tStringList q;
      ASSERT_TRUE(s.conn->GetCreateView(q, "M", "V", v.fields, v.master, v.tables, v.names, v.joins));
      ASSERT_EQ(q.GetCount(), 4);
    }
    tViewCase v(true, true);
    // Type 0 joins with LEFT OUTER JOIN, so a master row without a partner stays visible and
    // COALESCE shows its B as 0. Type 1 uses INNER JOIN, which leaves such rows out and therefore
    // needs no COALESCE.
    for (msint type : {0, 1}) {
      s.conn->SetViewType(type);
      tStringList q;
      ASSERT_TRUE(s.conn->GetCreateView(q, "M", "V", v.fields, v.master, v.tables, v.names, v.joins));
      ASSERT_EQ(q.GetCount(), 4);
      EXPECT_STREQ(q.GetString(0),
                   type == 0 ? "CREATE VIEW V (A,B,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT "
                               "\n  M.A,\n  COALESCE(X.B,0),\n  M.D_E_L_E_T_,\n  M.R_E_C_D_E_L_,\n  "
                               "M.R_E_C_N_O_\n  FROM M\n  LEFT OUTER JOIN X ON M.R_E_C_N_O_ = "
                               "X.R_E_C_N_O_ )\n"
                             : "CREATE VIEW V (A,B,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT "
                               "\n  M.A,\n  X.B,\n  M.D_E_L_E_T_,\n  M.R_E_C_D_E_L_,\n  "
                               "M.R_E_C_N_O_\n  FROM M\n  INNER JOIN X ON M.R_E_C_N_O_ = "
                               "X.R_E_C_N_O_ )\n");
      // For type 1 only the view text and the number of statements are checked; the trigger texts
      // are compared for type 0.
      if (type == 1) continue;
      // The insert into M leaves out the record number, because the table's own trigger draws it
      // from M_SEQ. CURRVAL then returns the number just drawn in this session, and the row in X
      // gets the same one. Reading it before the insert would give an earlier number or an error.
      EXPECT_STREQ(q.GetString(1),
                   "CREATE TRIGGER V_INS INSTEAD OF INSERT ON V\nREFERENCING NEW AS N\nFOR EACH ROW\n"
                   "DECLARE\n   NRECNO NUMBER;\nBEGIN\n"
                   "  INSERT INTO M ( A,D_E_L_E_T_,R_E_C_D_E_L_ )\n"
                   "  VALUES ( COALESCE(:N.A,'     '),\n    COALESCE(:N.D_E_L_E_T_ ,' '),\n"
                   "    COALESCE(:N.R_E_C_D_E_L_ ,0));\n"
                   "SELECT M_SEQ.CURRVAL INTO NRECNO FROM DUAL;\n"
                   "  INSERT INTO X ( B,R_E_C_N_O_ )\n  VALUES ( COALESCE(:N.B,0),\n    NRECNO);\n"
                   "END;\n");
      // Under the outer join a visible row may have no partner in X. The update of X then changes
      // no row, SQL%ROWCOUNT is 0, and the trigger inserts the missing row. The test of the count
      // must come directly after that UPDATE, since it always speaks of the latest statement.
      EXPECT_STREQ(q.GetString(2),
                   "CREATE TRIGGER V_UPD INSTEAD OF UPDATE ON V\nREFERENCING NEW AS N\nFOR EACH ROW\n"
                   "BEGIN\n  UPDATE M SET\n   A = :N.A,\n   D_E_L_E_T_ = :N.D_E_L_E_T_,\n"
                   "   R_E_C_D_E_L_ = :N.R_E_C_D_E_L_ WHERE M.R_E_C_N_O_ = :N.R_E_C_N_O_;\n\n"
                   "   UPDATE X SET B = :N.B\n   WHERE X.R_E_C_N_O_ = :N.R_E_C_N_O_;\n"
                   "   IF SQL%ROWCOUNT < 1 THEN\n     INSERT INTO X ( B,R_E_C_N_O_ )\n"
                   "     VALUES ( :N.B,:N.R_E_C_N_O_ );\n   END IF;\nEND;\n");
      // Uses the OLD values, as a delete has no new ones, and removes the row with the same record
      // number from both tables.
      EXPECT_STREQ(q.GetString(3),
                   "CREATE TRIGGER V_DEL INSTEAD OF DELETE ON V\nREFERENCING OLD AS O\nFOR EACH ROW\n"
                   "BEGIN\n  DELETE FROM M WHERE R_E_C_N_O_ = :O.R_E_C_N_O_;\n"
                   "  DELETE FROM X WHERE R_E_C_N_O_ = :O.R_E_C_N_O_;\nEND;\n");
    }
  });
}

// The commas are taken out of the session id, so 5,7,1 becomes 571. The name is put in upper case,
// loses a leading #, gets a T in front and the id after an underscore: tmp01 becomes TTMP01_571.
// The string passed in is changed in place.
TEST(OracleTemp, NamesCarryTheSessionId) {
  RunIsolated([] {
    tOraSession s(std::string("stmt UNIQUE_SESSION_ID\ntype 1\ncol 1 64 1 CODE\nrow 0 5,7,1\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    struct {
      bool index;
      const char* in;
      const char* out;
    } cases[] = {{false, "TMP01", "TTMP01_571"}, {false, "tmp01", "TTMP01_571"},
                 {true, "#IDX1", "TIDX1_571"},   {true, "IDX1", "TIDX1_571"}};
    for (auto& c : cases) {
      tString n(c.in);
      EXPECT_TRUE(c.index ? s.conn->GetTempSGDBIndexName(n) : s.conn->GetTempSGDBTableName(n));
      EXPECT_STREQ(n.Str(), c.out) << c.in;
    }
  });
}

namespace {
// Temporary tables of the user and the live sessions: TTMP01_571 belongs to
// a live session, TTMP02_999 to none; two names carry no session id.
std::string OrphanScript() {
  // The part after the underscore is compared with the joined ids of the live sessions: 571 is
  // among them, 999 is not. The sequence query answers with a row whatever the name, so the
  // sequence of a dropped table counts as present.
  return std::string("stmt A.TEMPORARY = 'Y'\ntype 1\ncol 1 30 1 T\n"
                     "row 0 TTMP01_571\nrow 0 TTMP02_999\nrow 0 TNOBAR\nrow 0 TENDS_\n"
                     "stmt GV\\$SESSION\ntype 1\ncol 1 30 1 ID\nrow 0 571\nrow 0 3521\n"
                     "stmt FROM USER_SEQUENCES\ntype 1\ncol 1 30 1 N\nrow 0 X\n") +
         kOracle19;
}

// Reads the whole file. One that cannot be opened gives an empty string, so a check that a text is
// absent also passes when no log was written.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}
}  // namespace

TEST(OracleTemp, OrphansAreDroppedWithTheirSequence) {
  RunIsolated([] {
    SetDBIniValue("ORACLE", "TraceTempTables", "1");
    tOraSession s(OrphanScript());
    ASSERT_TRUE(s.Connect());
    s.Clear();
    // The result counts the dropped tables, and of the four names only TTMP02_999 qualifies.
    EXPECT_EQ(s.conn->CleanOrphanTempTables(), 1);
    const std::string sqls = Prepared(s.Journal());
    // Oracle refuses to drop a global temporary table that is still in use by a session with rows
    // in it, so the TRUNCATE has to stand directly before the DROP.
    EXPECT_TRUE(Has(sqls, "TRUNCATE TABLE TTMP02_999\nDROP TABLE TTMP02_999\n")) << sqls;
    EXPECT_TRUE(Has(sqls, "DROP SEQUENCE TTMP02_999_SEQ\n")) << sqls;
    for (const char* kept : {"TTMP01_571", "TNOBAR", "TENDS_"})
      EXPECT_FALSE(Has(sqls, std::string("DROP TABLE ") + kept)) << kept;
  });
  // A failing catalogue query drops nothing.
  RunIsolated([] {
    // The query for the live sessions fails while the one for the tables still returns names.
    // Going on with an empty list of sessions would make every table with an id look like an
    // orphan, including those in use.
    tOraSession s("stmt GV\\$SESSION\nexec -1 942 ORA-00942: table or view does not exist|\n" +
                  OrphanScript());
    ASSERT_TRUE(s.Connect());
    s.Clear();
    EXPECT_EQ(s.conn->CleanOrphanTempTables(), 0);
    EXPECT_FALSE(Has(Prepared(s.Journal()), "DROP TABLE"));
  });
}

TEST(OracleTemp, CleanUpOncePerIntervalOnAStandAloneServer) {
  RunIsolated([] {
    SetDBIniValue("ORACLE", "CheckTempInterval", "3600");
    // The time of the last clean-up is shared by the connections to one environment, not kept in
    // each object. Asking a also marks DB1 as done, which is why b gets false, while DB2 has a
    // mark of its own.
    tOraSession a(kOracle19), b(kOracle19);
    EXPECT_TRUE(a.conn->CleanupDue());   // first connect to DB1
    EXPECT_FALSE(b.conn->CleanupDue());  // within the interval
    tOraSession other(kOracle19, "ORACLE", "full", "DB2");
    EXPECT_TRUE(other.conn->CleanupDue());
  });
  RunIsolated([] {
    // An interval of 0 switches the clean-up off, so even the first connection is not due.
    SetDBIniValue("ORACLE", "CheckTempInterval", "0");
    tOraSession a(kOracle19);
    EXPECT_FALSE(a.conn->CleanupDue());
  });
}

namespace {
// The job's connection, with a drop of a temporary table that fails
// inside: by an assertion, or by something else.
struct tFailingDropConn : tOracleConnection {
  // True makes the drop fail through ZIXFAIL, false through a std::runtime_error; the job treats
  // the two differently.
  bool assertion;
  // Takes database, environment and dialect from the running connection, so that the inherited
  // clean-up sees the same scripted tables and sessions and gets as far as the drop.
  tFailingDropConn(tOracleConnection& like, bool a)
      : tOracleConnection(like.sDbDatabase.Str(), like.sDbEnvironment.Str(), "scott", "tiger", false),
        assertion(a) {
    SetDialect(&like.Dialect());
    SetUp();
  }
  msboolean DropTempTable(const char*, const char*) override {
    // ZIXFAIL leaves by throwing, so the next line is reached only when assertion is false.
    // Neither way returns a value.
    if (assertion) ZIXFAIL("drop refused");
    throw std::runtime_error("drop refused");
  }
};
}  // namespace

// A failure inside the run is named on the console; an assertion ends the
// run with its failure in the error log, anything else goes on to the
// thread's own handler.
TEST(OracleTemp, JobFailingInsideItsRun) {
  for (bool assertion : {true, false}) {
    RunIsolated([&] {
      tOraSession s(OrphanScript());
      auto* job = new tOracleCleanupJob(s.conn.get());
      // The job comes with a connection of its own, which must be deleted before the pointer is
      // overwritten. The replacement is handed to the job; the test deletes only the job.
      delete job->pCleanupConn;
      job->pCleanupConn = new tFailingDropConn(*s.conn, assertion);
      tConsoleCapture console;
      bool passedOn = false;
      try {
        // Run directly on the test's thread and not as a started thread, so that an exception
        // passed on by the job can be caught here.
        job->Execute();
      } catch (std::runtime_error&) {
        passedOn = true;
      }
      delete job;
      EXPECT_EQ(passedOn, !assertion);
      const std::string log = Slurp(s.files.dir + "/velmorix.log");
      if (assertion) {
        // A pattern is used because the path in front of the file name and the line number of the
        // ZIXFAIL can change.
        EXPECT_TRUE(std::regex_search(console.text,
                                      std::regex("\\[tOracleCleanUp\\]\\[tAssertException\\] drop "
                                                 "refused in file .*oraclecreate_test\\.cpp at line [0-9]+\\n")))
            << console.text;
        EXPECT_TRUE(Has(log, "[ERROR][ORACLE] Failed to execute orphan temporary tables cleanup.")) << log;
      } else {
        EXPECT_TRUE(Has(console.text, "*** [tOracleCleanUp] UNEXPECTED EXCEPTION FOUND ***\n")) << console.text;
        EXPECT_FALSE(Has(log, "Orphan temporary tables")) << log;
      }
      EXPECT_FALSE(Has(log, "Orphan temporary tables cleaned.")) << log;
      // The run stopped at the failing drop: no sequence drop after it.
      EXPECT_FALSE(Has(Prepared(s.Journal()), "DROP SEQUENCE")) << s.Journal();
    });
  }
}

TEST(OracleTemp, JobRunsOnItsOwnConnection) {
  // A read-only job drops nothing and says so in the error log.
  RunIsolated([] {
    tOraSession s(OrphanScript());
    auto* job = new tOracleCleanupJob(s.conn.get());
    ASSERT_NE(job->pCleanupConn, nullptr);
    // Has to be set before Execute. The orphan is still in the script, so the 0 in the log comes
    // from the read-only mark and not from an empty list.
    job->pCleanupConn->bDataReadOnly = true;
    job->Execute();
    delete job;
    EXPECT_FALSE(Has(Prepared(s.Journal()), "DROP TABLE"));
    EXPECT_TRUE(Has(Slurp(s.files.dir + "/velmorix.log"), "[INFO][ORACLE] 0 Orphan temporary tables cleaned."));
  });
  // A connect on a server starts the job, which finds and drops the orphan.
  RunIsolated([] {
    // With the thread list in place before the connect, Connect starts the clean-up as a job on
    // its own thread. The list also lets the test see, through ThreadCount, when that job has
    // ended.
    zixThreadList = new tThreadList;
    tOraSession s(OrphanScript());
    ASSERT_TRUE(s.Connect());
    bool dropped = false;
    // Waits at most 100 times 50 milliseconds, about five seconds, for the other thread. Both the
    // drop and the log line are needed, because the line with the count is written only after the
    // drops.
    for (int i = 0; i < 100 && !dropped; ++i) {
      dropped = Has(s.Journal(), "sql=DROP TABLE TTMP02_999") &&
                Has(Slurp(s.files.dir + "/velmorix.log"), "1 Orphan temporary tables cleaned.");
      if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(dropped) << s.Journal();
    // The job's own connect finds the environment just cleaned.
    EXPECT_FALSE(s.conn->CleanupDue());
    // The job logs off and ends (freeing itself) before the stand-in's
    // files go; its last handle frees follow the log-off closely.
    for (int i = 0; i < 100 && (zixThreadList->ThreadCount() > 0 || !Has(s.Journal(), "OCILogoff")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(zixThreadList->ThreadCount(), 0);
    EXPECT_TRUE(Has(s.Journal(), "OCILogoff"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
}

// After a table with row stamps and UUID columns is made: its stamp trigger,
// the stamp index unless one is there, and an index per UUID column; a
// refused stamp trigger fails the step before any index, and a temporary
// table gets none of them.
TEST(OracleCreate, StampAndUUIDIndexesAfterCreation) {
  // Expects the statements in a fixed order: the stamp trigger, the index T_ST on the stamp
  // column, then one index for each UUID column in field order. Only the last two depend on the
  // fields' marks, so turning off the stamp index leaves them in place.
  struct {
    const char* name;
    bool triggerRefused, stampIndexThere, temp, stampIndexOff;
    int rc;
    const char* ddl;
  } cases[] = {
      {"all", false, false, false, false, 0,
       "CREATE OR REPLACE TRIGGER T_STAMP\nCREATE INDEX T_ST ON T(S_T_A_M_P_)\n"
       "CREATE INDEX T_U_UUID ON T(RAWTOHEX(U))\nCREATE INDEX T_W_UUID ON T(W)\n"},
      {"stamp index there", false, true, false, false, 0,
       "CREATE OR REPLACE TRIGGER T_STAMP\nCREATE INDEX T_U_UUID ON T(RAWTOHEX(U))\n"
       "CREATE INDEX T_W_UUID ON T(W)\n"},
      {"stamp index off", false, false, false, true, 0,
       "CREATE OR REPLACE TRIGGER T_STAMP\nCREATE INDEX T_U_UUID ON T(RAWTOHEX(U))\n"
       "CREATE INDEX T_W_UUID ON T(W)\n"},
      {"trigger refused", true, false, false, false, -19, "CREATE OR REPLACE TRIGGER T_STAMP\n"},
      {"temporary", false, false, true, false, 0, ""},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      if (c.stampIndexOff) SetOracleSettings("StampIndex=0");
      std::string script = "stmt FROM USER_INDEXES\ntype 1\ncol 1 30 1 N\n";
      // Each row or exec line belongs to the stmt entry above it, so these optional lines must be
      // added before the next entry starts.
      if (c.stampIndexThere) script += "row 0 T_ST\n";
      script += "stmt ^CREATE OR REPLACE TRIGGER T_STAMP\ntype 8\n";
      if (c.triggerRefused) script += "exec -1 4098 ORA-04098: trigger is invalid|\n";
      script += "stmt ^CREATE INDEX\ntype 8\n";
      tOraSession s(script + kOracle19);
      ASSERT_TRUE(s.Connect());
      std::unique_ptr<tTableDefinition> d(Def("T", {{"A", 'C', 10}, {"U", 'C', 32}, {"W", 'C', 16},
                                                    {"R_E_C_N_O_", 'R', 15}, {"S_T_A_M_P_", 'J', 8}},
                                              c.temp));
      // The two marks lead to different indexes. U is a raw value and is indexed through RAWTOHEX,
      // so that searches by its hexadecimal text can use the index; W is kept as characters and is
      // indexed directly.
      d->FindField("U")->SetUUIDType(true);
      d->FindField("W")->SetNewUUIDType(true);
      d->SetUseRowStamp(true);
      s.Clear();
      EXPECT_EQ(s.conn->AfterCreateTable(d.get()), c.rc) << c.name;
      std::string ddl;
      // A trigger text runs over several lines. Keeping only those that begin with CREATE reduces
      // each statement to its first line for the comparison.
      for (auto& l : Lines(Prepared(s.Journal())))
        if (l.rfind("CREATE", 0) == 0) ddl += l + "\n";
      EXPECT_EQ(ddl, c.ddl) << c.name;
      EXPECT_EQ(Count(s.Journal(), " sql=\n"), 0u) << c.name << ": no empty statement";
    });
  }
  RunIsolated([] {
    tOraSession s(kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    // A table name that cannot be used is an error, -19, unlike a stamp trigger that is not
    // allowed yet, which gives 0. In both cases nothing is sent to the server.
    EXPECT_EQ(s.conn->CreateStampTrigger("T;X"), -19);
    EXPECT_EQ(s.Journal(), "");
  });
}

// A temporary table is emptied before its drop, unless a transaction is
// open (TRUNCATE would commit it).
TEST(OracleCreate, TemporaryTableDrop) {
  for (bool inTransaction : {false, true}) {
    RunIsolated([&] {
      tOraSession s(std::string("stmt ^TRUNCATE\ntype 8\nstmt ^DROP\ntype 8\n") + kOracle19);
      ASSERT_TRUE(s.Connect());
      if (inTransaction) s.conn->StrCmtCtl();
      s.Clear();
      EXPECT_TRUE(s.conn->DropTempTable("TT1_35", "r"));
      const std::string sqls = Prepared(s.Journal());
      // One comparison covers both runs: the TRUNCATE must be there without a transaction and must
      // be absent inside one. The DROP is expected either way.
      EXPECT_EQ(Has(sqls, "TRUNCATE TABLE"), !inTransaction) << sqls;
      EXPECT_TRUE(Has(sqls, "DROP TABLE")) << sqls;
    });
  }
}

// A view whose master gives several fields: the update trigger sets each of
// them, separated.
TEST(OracleCreate, ViewUpdateTriggerOfSeveralMasterFields) {
  RunIsolated([] {
    tOraSession s(kOracle19);
    // One table is enough here, since automatic record numbers alone bring the triggers. It lacks
    // D_E_L_E_T_ and R_E_C_D_E_L_, so the expected SET list holds just the two chosen fields.
    std::unique_ptr<tTableDefinition> master(
        Def("M", {{"A", 'C', 5}, {"C", 'C', 3}, {"R_E_C_N_O_", 'R', 15}}));
    master->SetAutoRecno(true);
    tArray<tField> fields;
    fields.Add(master->FindField("A"));
    fields.Add(master->FindField("C"));
    tStringList tables, names, joins;
    for (const char* f : {"A", "C"}) {
      tables.AddString("M");
      names.AddString(f);
    }
    joins.AddString("M");
    tStringList q;
    ASSERT_TRUE(s.conn->GetCreateView(q, "M", "V", fields, master.get(), tables, names, joins));
    ASSERT_EQ(q.GetCount(), 4);
    // Index 2 is the update trigger, after the view and the insert trigger. A comma stands between
    // the two assignments but not before WHERE, and without a second table there is no further
    // UPDATE or insert for a missing row.
    EXPECT_STREQ(q.GetString(2),
                 "CREATE TRIGGER V_UPD INSTEAD OF UPDATE ON V\nREFERENCING NEW AS N\nFOR EACH ROW\n"
                 "BEGIN\n  UPDATE M SET\n   A = :N.A,\n   C = :N.C WHERE M.R_E_C_N_O_ = :N.R_E_C_N_O_;\n"
                 "END;\n");
  });
}
