// Table alteration against the real server: additions and removals in
// place, length and type changes through the backup table, and the backup
// table of an unfinished change kept.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/tests/mysqldriver_fixture.h"

using velmorix::tString;

namespace {
constexpr msuint16 kAdd = 2, kDel = 4, kType = 8, kLen = 16;

tActionField* Act(const char* name, char type, int len, msuint16 bits, char from = 0,
                  int fromlen = 0) {
  auto* a = new tActionField(name, type, msint16(len), 0);
  a->fromtype = from ? from : type;
  a->fromlen = msint16(fromlen ? fromlen : len);
  a->fromdec = 0;
  a->action = bits;
  return a;
}
}  // namespace

class MyAlter : public MyDriverTest {
 protected:
  void SetUp() override {
    MyDriverTest::SetUp();
    if (IsSkipped()) return;
    c = Connect();
    ASSERT_TRUE(c);
    tTableDefinition d("T1", "env");
    d.AddField("COD", 'C', 6, 0, true, true);
    d.AddField("QTY", 'N', 10, 0, true, true);
    d.AddField("OLD", 'C', 2, 0, true, true);
    d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tString q;
    c->GetCreateTable(&d, q);
    ASSERT_TRUE(Run(c, q.Str())) << c->LastErrorText().Str();
    Sql("INSERT INTO T1 (COD, QTY, R_E_C_N_O_) VALUES ('abcdef', 12.5, 1), ('xy', 7, 2), ('q', "
        "123456, 5000)");
  }
  std::string Columns() {
    return Sql("SELECT group_concat(concat(column_name, ' ', column_type, ' ', is_nullable) "
               "ORDER BY ordinal_position SEPARATOR ', ') FROM information_schema.columns "
               "WHERE table_schema = database() AND table_name = 'T1'");
  }
  tMySQLConnection* c = nullptr;
};

TEST_F(MyAlter, AdditionsAndRemovalsRunInPlaceWithoutABackup) {
  tAutoArray<tActionField> acts;
  acts.Add(Act("NOTE", 'M', 10, kAdd));
  acts.Add(Act("FLAG", 'L', 1, kAdd));
  acts.Add(Act("WHEN_", 'J', 8, kAdd));
  acts.Add(Act("OLD", 'C', 2, kDel));
  ASSERT_TRUE(c->AlterTable("T1", acts, nullptr)) << c->LastErrorText().Str();
  EXPECT_EQ(Columns(),
            "COD varchar(6) NO, QTY double NO, D_E_L_E_T_ varchar(1) NO, R_E_C_N_O_ int(11) NO, "
            "NOTE longblob YES, FLAG char(1) NO, WHEN_ datetime YES");
  EXPECT_EQ(Sql("SELECT column_default FROM information_schema.columns WHERE table_schema = "
                "database() AND table_name = 'T1' AND column_name = 'FLAG'"),
            "''");  // a blank, not 'F' (CHAR defaults are shown without trailing blanks)
  EXPECT_FALSE(c->CanOpen("T1_BKP"));
}

TEST_F(MyAlter, ShorteningKeepsTheBackupAndCutsTheValues) {
  tAutoArray<tActionField> acts;
  acts.Add(Act("COD", 'C', 3, kLen, 'C', 6));
  ASSERT_TRUE(c->AlterTable("T1", acts, nullptr)) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT R_E_C_N_O_, COD FROM T1 ORDER BY 1"), "1\tabc\n2\txy\n5000\tq");
  EXPECT_NE(Columns().find("COD varchar(3) NO"), std::string::npos) << Columns();
  // The backup holds the old values and its index.
  EXPECT_EQ(Sql("SELECT R_E_C_N_O_, COD FROM T1_BKP ORDER BY 1"), "1\tabcdef\n2\txy\n5000\tq");
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.statistics WHERE table_schema = "
                "database() AND table_name = 'T1_BKP' AND index_name = 'T1_BKPIDX'"),
            "1");

  // Lengthening and a number turned into text: the finished backup is replaced.
  tAutoArray<tActionField> more;
  more.Add(Act("COD", 'C', 8, kLen, 'C', 3));
  more.Add(Act("QTY", 'C', 4, kType | kLen, 'N', 10));
  ASSERT_TRUE(c->AlterTable("T1", more, nullptr)) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT R_E_C_N_O_, COD, QTY FROM T1 ORDER BY 1"),
            "1\tabc\t12.5\n2\txy\t7\n5000\tq\t1234");
  EXPECT_EQ(Sql("SELECT R_E_C_N_O_, COD FROM T1_BKP ORDER BY 1"), "1\tabc\n2\txy\n5000\tq");
}

TEST_F(MyAlter, ATypeChangeMarksItsBackupOnceTheValuesAreBack) {
  // Text turned into a number: the old values stay in the backup, marked,
  // until the next change of the table.
  tAutoArray<tActionField> acts;
  acts.Add(Act("COD", 'N', 10, kType | kLen, 'C', 6));
  ASSERT_TRUE(c->AlterTable("T1", acts, nullptr)) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT group_concat(COD ORDER BY R_E_C_N_O_) FROM T1"), "0,0,0");
  EXPECT_EQ(Sql("SELECT group_concat(COD ORDER BY R_E_C_N_O_) FROM T1_BKP"), "abcdef,xy,q");
  EXPECT_EQ(Sql("SELECT table_comment FROM information_schema.tables WHERE table_schema = "
                "database() AND table_name = 'T1_BKP'"),
            "copied back");
  tAutoArray<tActionField> next;
  next.Add(Act("OLD", 'C', 1, kLen, 'C', 2));
  ASSERT_TRUE(c->AlterTable("T1", next, nullptr)) << c->LastErrorText().Str();
  EXPECT_NE(Columns().find("OLD varchar(1)"), std::string::npos) << Columns();
}

// A table of large record numbers sets its values aside with their own
// numbers. The copy back is stopped at its first row: it would walk every
// block of numbers up to the largest.
TEST_F(MyAlter, LargeRecordNumbersAreSetAsideWhole) {
  tTableDefinition d("T2", "env");
  d.AddField("COD", 'C', 6, 0, true, true);
  d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  d.SetLargeRecno(true);
  tString q;
  c->GetCreateTable(&d, q);
  ASSERT_TRUE(Run(c, q.Str())) << c->LastErrorText().Str();
  Sql("INSERT INTO T2 (COD, R_E_C_N_O_) VALUES ('one', 1), ('big', 2147483648), ('bigger', 3000000000)");
  ASSERT_TRUE(Run(c, "CREATE TRIGGER T2_STOP BEFORE UPDATE ON T2 FOR EACH ROW SIGNAL SQLSTATE '45000' SET "
                     "MESSAGE_TEXT = 'injected'"))
      << c->LastErrorText().Str();
  tAutoArray<tActionField> acts;
  acts.Add(Act("COD", 'C', 4, kLen, 'C', 6));
  EXPECT_FALSE(c->AlterTable("T2", acts, &d));
  EXPECT_NE(std::string(c->LastErrorText().Str()).find("copying the values back"), std::string::npos)
      << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT R_E_C_N_O_, COD FROM T2_BKP ORDER BY 1"),
            "1\tone\n2147483648\tbig\n3000000000\tbigger");
}

// Each step of the change failing in turn (a trigger of the test refuses
// the statement): an error names the step, no row or value is lost, and the
// next change copies back the values an unfinished one left in the backup.
TEST_F(MyAlter, EachStepFailingLosesNoValue) {
  Sql("INSERT INTO T1 (COD, QTY, R_E_C_N_O_) SELECT concat('v', seq), seq, seq + 5000 FROM "
      "seq_1_to_9000");
  const std::string before =
      Sql("SELECT count(*), sum(QTY), md5(group_concat(COD ORDER BY R_E_C_N_O_)) FROM T1");
  struct {
    const char* name;
    const char* setup;  // makes one statement fail
    const char* error;
    bool valuesInBackup;  // the change stopped after the columns changed
  } cells[] = {
      // A table of the backup's name that is none of ours stays.
      {"backup", "CREATE TABLE T1_BKP (X int)", "the table T1_BKP is in the way", false},
      {"copy back, middle block",
       "CREATE TRIGGER T1_STOP BEFORE UPDATE ON T1 FOR EACH ROW BEGIN IF NEW.R_E_C_N_O_ = 9000 "
       "THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected'; END IF; END",
       "copying the values back; rows the table lacks are kept in T1_BKP", true},
  };
  for (const auto& cell : cells) {
    SCOPED_TRACE(cell.name);
    ASSERT_TRUE(Run(c, cell.setup)) << c->LastErrorText().Str();
    tAutoArray<tActionField> acts;
    acts.Add(Act("COD", 'C', 8, kLen, 'C', 6));
    EXPECT_FALSE(c->AlterTable("T1", acts, nullptr));
    EXPECT_NE(std::string(c->LastErrorText().Str()).find(cell.error), std::string::npos)
        << c->LastErrorText().Str();
    Sql("DROP TRIGGER IF EXISTS T1_STOP");
    if (!cell.valuesInBackup) {
      Sql("DROP TABLE T1_BKP");
      EXPECT_EQ(Sql("SELECT count(*), sum(QTY), md5(group_concat(COD ORDER BY R_E_C_N_O_)) FROM T1"),
                before);
      continue;
    }
    // Rows still in the table, the values of the blocks not copied in the backup.
    EXPECT_EQ(Sql("SELECT count(*) FROM T1"), "9003");
    EXPECT_EQ(Sql("SELECT count(*) FROM T1_BKP"), "9003");
    EXPECT_NE(Sql("SELECT md5(group_concat(COD ORDER BY R_E_C_N_O_)) FROM T1"),
              Sql("SELECT md5(group_concat(COD ORDER BY R_E_C_N_O_)) FROM T1_BKP"));
    // The next change puts them back first, and the log says so.
    tAutoArray<tActionField> next;
    next.Add(Act("OLD", 'C', 1, kLen, 'C', 2));
    tCapture cap;
    ASSERT_TRUE(c->AlterTable("T1", next, nullptr)) << c->LastErrorText().Str();
    EXPECT_TRUE(cap.LogHas("[RECOVER] Table T1: the values saved in T1_BKP by an earlier "
                           "structure change that did not finish were copied back."))
        << cap.AllLog();
    EXPECT_EQ(Sql("SELECT count(*), sum(QTY), md5(group_concat(COD ORDER BY R_E_C_N_O_)) FROM T1"),
              before);
  }
}

TEST_F(MyAlter, NamesThatAreNoIdentifiersChangeNothing) {
  struct Case {
    const char* table;
    const char* column;
    msuint16 bits;
  } cases[] = {{"T1", "X int; DROP TABLE T1", kAdd},
               {"T1", "COD`", kLen},
               {"T1; DROP TABLE T1", "NEWC", kAdd}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.column);
    tAutoArray<tActionField> acts;
    acts.Add(Act(k.column, 'C', 3, k.bits, 'C', 6));
    EXPECT_FALSE(c->AlterTable(k.table, acts, nullptr));
  }
  EXPECT_EQ(Columns(),
            "COD varchar(6) NO, QTY double NO, OLD varchar(2) NO, D_E_L_E_T_ varchar(1) NO, "
            "R_E_C_N_O_ int(11) NO");
  tTableDefinition bad("T2; DROP TABLE T1", "env");
  bad.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  tString q("x");
  c->GetCreateTable(&bad, q);
  EXPECT_EQ(q.Len(), 0);
}

TEST_F(MyAlter, IndexesOverAChangedColumnComeBackWhole) {
  Sql("CREATE INDEX T1_IX ON T1 (COD, QTY, R_E_C_N_O_); CREATE UNIQUE INDEX T1_UNQ ON T1 (OLD, COD, R_E_C_N_O_)");
  tAutoArray<tActionField> acts;
  acts.Add(Act("COD", 'C', 3, kLen, 'C', 6));
  ASSERT_TRUE(c->AlterTable("T1", acts, nullptr)) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT index_name, non_unique, group_concat(column_name ORDER BY seq_in_index) FROM "
                "information_schema.statistics WHERE table_schema = database() AND table_name = 'T1' "
                "AND index_name <> 'PRIMARY' GROUP BY index_name, non_unique ORDER BY index_name"),
            "T1_IX\t1\tCOD,QTY,R_E_C_N_O_\nT1_UNQ\t0\tOLD,COD,R_E_C_N_O_");
  EXPECT_EQ(Sql("SELECT R_E_C_N_O_, COD FROM T1 ORDER BY 1"), "1\tabc\n2\txy\n5000\tq");
}
