// Table creation and description against the real server: the DDL the
// driver writes, tables made in the mariadb client described into table
// definitions, the record-number key repair, existence tests and counts.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/tests/mysqldriver_fixture.h"

using velmorix::tString;

namespace {
void AddControl(tTableDefinition& d) {
  d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  d.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
}
std::string Lower(std::string s) {
  for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
}  // namespace

TEST_F(MyDriverTest, CreateTableWritesInnoDBWithTheRecordNumberKeyAndDefaults) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tTableDefinition d("T1", "env");
  d.AddField("COD", 'C', 3, 0, true, true);
  d.AddField("AMT", 'N', 12, 2, true, true);
  d.AddField("DT", 'D', 8, 0, true, true);
  d.AddField("OK", 'L', 1, 0, true, true);
  d.AddField("STAMP", 'J', 8, 0, true, true);
  d.AddField("MEMO", 'M', 10, 0, true, true);
  d.AddField("NOTE", 'M', 11, 0, true, true);
  AddControl(d);
  tString q;
  c->GetCreateTable(&d, q);
  EXPECT_EQ(std::string(q.Str()),
            "CREATE TABLE T1(COD varchar(3) not null default '   ', AMT double not null default "
            "0.0, DT CHAR(8) not null default '        ', OK CHAR(1) not null default 'F', "
            "STAMP DATETIME, MEMO longblob, NOTE text, D_E_L_E_T_ varchar(1) not null default "
            "' ', R_E_C_N_O_ int not null default 0, R_E_C_D_E_L_ int not null default 0, "
            "CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) )  ENGINE=InnoDB");
  ASSERT_TRUE(Run(c, q.Str())) << c->LastErrorText().Str();
  std::string show = Lower(Sql("SHOW CREATE TABLE T1"));
  for (const char* part : {"`cod` varchar(3) not null default '   '", "`amt` double not null default 0",
                           "`stamp` datetime default null", "`memo` longblob default null",
                           "`note` text default null", "`r_e_c_n_o_` int(11) not null default 0",
                           "primary key (`r_e_c_n_o_`)", "engine=innodb"})
    EXPECT_NE(show.find(part), std::string::npos) << part << "\n" << show;
  // A stamp keeps its time of day.
  Sql("INSERT INTO T1 (R_E_C_N_O_, STAMP) VALUES (1, '2024-05-06 07:08:09')");
  EXPECT_EQ(Sql("SELECT STAMP FROM T1"), "2024-05-06 07:08:09");
  EXPECT_EQ(c->GetRecCount("T1"), 1);
}

TEST_F(MyDriverTest, RecordNumbersComeFromTheDatabaseInUnifiedModeAndForTemporaryTables) {
  SetDBIniValue("MYSQL", "DBUnified", "1");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tTableDefinition d("U1", "env");
  d.AddField("COD", 'C', 2, 0, true, true);
  d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  tString q;
  c->GetCreateTable(&d, q);
  EXPECT_NE(std::string(q.Str()).find("R_E_C_N_O_ int not null auto_increment"), std::string::npos)
      << q.Str();
  ASSERT_TRUE(Run(c, q.Str())) << c->LastErrorText().Str();
  tString pk;
  c->GetRecnoIndex("U1", pk, false);
  EXPECT_EQ(pk.Len(), 0);
  ASSERT_TRUE(Run(c, "INSERT INTO U1 (COD) VALUES ('a')"));
  ASSERT_TRUE(Run(c, "INSERT INTO U1 (COD) VALUES ('b')"));
  EXPECT_EQ(c->GetInsertedRecno(nullptr, nullptr), 2);
  tTableDefinition back("U1", "env");
  ASSERT_TRUE(c->DescribeTable(&back));
  EXPECT_TRUE(back.IsAutoRecno());

  SetDBIniValue("MYSQL", "DBUnified", "0");
  auto* plain = Connect();
  ASSERT_TRUE(plain);
  tTableDefinition t("#TT", "env");
  t.SetTempTable(true);
  t.SetTableName("TMPTT");
  t.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  plain->GetCreateTable(&t, q);
  EXPECT_EQ(std::string(q.Str()).rfind("CREATE TEMPORARY TABLE TMPTT(R_E_C_N_O_ int not null "
                                       "auto_increment",
                                       0),
            0u)
      << q.Str();
  tString name("#t1_01");
  plain->GetTempSGDBIndexName(name);
  EXPECT_EQ(std::string(name.Str()), "TMPT1_01");
  name = "t1";
  plain->GetTempSGDBTableName(name);
  EXPECT_EQ(std::string(name.Str()), "TMPT1");
}

TEST_F(MyDriverTest, ATableMadeInTheClientIsDescribedByTheTypeMapping) {
  Sql("CREATE TABLE M1 (C1 varchar(255) NOT NULL, C2 char NULL, N1 double, N2 int, N3 integer, "
      "N4 smallint, N5 bigint, J1 date, J2 datetime, M1 longblob, M2 longtext, M3 text, M4 blob, "
      "X1 mediumtext, X2 tinyint, X3 decimal(10,2), D_E_L_E_T_ char(1) NOT NULL DEFAULT ' ', "
      "R_E_C_N_O_ bigint NOT NULL, KEY M1_1 (C1, N2, D_E_L_E_T_)) ENGINE=InnoDB");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCapture cap;
  tTableDefinition d("M1", "env");
  ASSERT_TRUE(c->DescribeTable(&d)) << c->LastErrorText().Str();
  struct Want {
    const char* name;
    char letter;
    int len, dec;
  } want[] = {{"C1", 'C', 255, 0}, {"C2", 'C', 1, 0},  {"N1", 'N', 15, 6}, {"N2", 'N', 15, 6},
              {"N3", 'N', 15, 6},  {"N4", 'N', 15, 6}, {"N5", 'N', 15, 6}, {"J1", 'J', 8, 0},
              {"J2", 'J', 8, 0},   {"M1", 'M', 4, 0},  {"M2", 'M', 4, 0},  {"M3", 'M', 4, 0},
              {"M4", 'M', 4, 0},   {"X1", 'X', 0, 0},  {"X2", 'X', 0, 0},  {"X3", 'X', 0, 0},
              {"R_E_C_N_O_", 'R', 15, 0}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    tField* f = d.FindField(w.name);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Type(), w.letter);
    EXPECT_EQ(f->Len(), w.len);
    EXPECT_EQ(f->Dec(), w.dec);
  }
  EXPECT_FALSE(d.FindField("C1")->IsAcceptNull());
  EXPECT_TRUE(d.FindField("C2")->IsAcceptNull());
  EXPECT_STREQ(d.FindField("C1")->GetDBType(), "varchar(255)");
  EXPECT_TRUE(d.IsLargeRecno());
  EXPECT_FALSE(d.IsAutoRecno());
  EXPECT_NE(cap.console.find("Table [M1] unsupported field [X1] type [mediumtext]"),
            std::string::npos)
      << cap.console;

  // The index leaves D_E_L_E_T_ out; the missing record-number key is made.
  ASSERT_TRUE(c->DescribeIndexes(&d)) << c->LastErrorText().Str();
  ASSERT_EQ(d.IndexCount(), 1);
  EXPECT_STREQ(d.GetIndexDef(0)->IndexName(), "M1_1");
  ASSERT_EQ(d.GetIndexDef(0)->Count(), 2);
  EXPECT_EQ(d.GetIndexDef(0)->GetElement(0), d.FieldNo("C1"));
  EXPECT_EQ(d.GetIndexDef(0)->GetElement(1), d.FieldNo("N2"));
  EXPECT_EQ(Sql("SELECT column_name FROM information_schema.statistics WHERE table_schema = "
                "database() AND table_name = 'M1' AND index_name = 'PRIMARY'"),
            "R_E_C_N_O_");
  tTableDefinition again("M1", "env");
  ASSERT_TRUE(c->DescribeTable(&again));
  ASSERT_TRUE(c->DescribeIndexes(&again));
  EXPECT_EQ(again.IndexCount(), 1);

  EXPECT_TRUE(c->CanOpen("M1"));
  EXPECT_TRUE(c->CanOpen("M1", "m1_1"));
  EXPECT_FALSE(c->CanOpen("M1", "M1_2"));
  EXPECT_FALSE(c->CanOpen("NOPE"));
  EXPECT_FALSE(c->CanOpen("M1; DROP TABLE M1"));
  tString kinds;
  ASSERT_TRUE(c->GetObject("M1", kinds));
  EXPECT_EQ(std::string(kinds.Str()), "BASE TABLE");
  ASSERT_TRUE(c->GetObject("primary", kinds));
  EXPECT_EQ(std::string(kinds.Str()), "PRIMARY KEY,index");
  EXPECT_FALSE(c->GetObject("M1'", kinds));
  EXPECT_EQ(c->GetRecCount("M1"), 0);
  EXPECT_EQ(c->GetRecCount("NOPE"), -1);
}

TEST_F(MyDriverTest, AnIdentityRecordNumberMarksTheTableAutoNumbered) {
  Sql("CREATE TABLE A1 (R_E_C_N_O_ int NOT NULL AUTO_INCREMENT PRIMARY KEY, C1 char(2)); "
      "CREATE TABLE A2 (ID int NOT NULL AUTO_INCREMENT PRIMARY KEY, R_E_C_N_O_ int NOT NULL); "
      "CREATE PROCEDURE SP_X() BEGIN END; "
      "CREATE TRIGGER TR_X BEFORE INSERT ON A1 FOR EACH ROW SET NEW.C1 = NEW.C1");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCapture cap;
  tTableDefinition a1("A1", "env"), a2("A2", "env");
  ASSERT_TRUE(c->DescribeTable(&a1));
  ASSERT_TRUE(c->DescribeTable(&a2));
  EXPECT_TRUE(a1.IsAutoRecno());
  EXPECT_FALSE(a1.IsLargeRecno());
  EXPECT_FALSE(a2.IsAutoRecno());
  EXPECT_NE(cap.console.find("Table [A2] INVALID IDENTITY field [ID]"), std::string::npos);
  EXPECT_TRUE(c->SPExist("sp_x"));
  EXPECT_FALSE(c->SPExist("sp_y' OR '1'='1"));
  EXPECT_TRUE(c->isTrigger("tr_x"));
  EXPECT_FALSE(c->isTrigger("tr_y"));
  EXPECT_TRUE(c->ClearTable("A1", false));
  tString drop;
  c->GetDropIndex(drop, "A1", "I1");
  EXPECT_EQ(std::string(drop.Str()), "DROP INDEX I1 ON A1");
}

TEST_F(MyDriverTest, ADuplicateRecordNumberIsRecognised) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE TABLE K1 (R_E_C_N_O_ int NOT NULL PRIMARY KEY) ENGINE=InnoDB");
  ASSERT_TRUE(Run(c, "INSERT INTO K1 VALUES (1)"));
  tMySQLStmt st(c);
  EXPECT_FALSE(st.Execute("INSERT INTO K1 VALUES (1)", "test", false, false));
  EXPECT_TRUE(c->IsRecnoViolation(st.NativeError() ? st.NativeError() : c->LastError(), ""));
  EXPECT_TRUE(c->IsErrorOnRecno(nullptr)) << c->LastErrorText().Str();
  EXPECT_FALSE(c->IsRecnoViolation(1061, ""));
  tString q;
  c->ConvertCTOD(q, "'20240102'");
  c->ConvertCTOD(q, " x");
  EXPECT_EQ(std::string(q.Str()), "STR_TO_DATE( '20240102' , '%Y%m%d' ) NULL");
  q = "SELECT ";
  c->ConvertDTOC(q, "NULL");
  EXPECT_EQ(One(c, q.Str()), "        ");
}

// A partition clause of the settings follows the engine, where the server takes it.
TEST_F(MyDriverTest, APartitionClauseOfTheSettingsIsPartOfTheTable) {
  SetDBIniValue("MYSQL", "PartKey", "PARTITION BY HASH (R_E_C_N_O_) PARTITIONS 3");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tTableDefinition d("P1", "env");
  d.AddField("COD", 'C', 2, 0, true, true);
  AddControl(d);
  tString q;
  c->GetCreateTable(&d, q);
  EXPECT_NE(std::string(q.Str()).find(")  ENGINE=InnoDB PARTITION BY HASH (R_E_C_N_O_) PARTITIONS 3 "),
            std::string::npos)
      << q.Str();
  ASSERT_TRUE(Run(c, q.Str())) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.partitions WHERE table_schema = "
                "database() AND table_name = 'P1'"),
            "3");
}
