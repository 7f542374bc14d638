// Table creation and description against the real server: the DDL the
// driver writes, tables made in the mariadb client described into table
// definitions, the record-number key repair, existence tests and counts.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/tests/mysqldriver_fixture.h"

using velmorix::tString;

namespace {
// The tests go two ways: a tTableDefinition is turned into DDL by GetCreateTable and run, or a
// table made in the client is read into a definition by DescribeTable and then DescribeIndexes.
// That order matters, as index elements are numbers of fields already described. DescribeIndexes
// may also add the missing primary key on R_E_C_N_O_, so results are checked in the server's
// catalogue through the client. Settings are made before the connection that is to follow them.
// This helper appends three control columns to a definition.
void AddControl(tTableDefinition& d) {
  d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  d.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
}
// The cast matters: tolower is undefined for a negative char. Lower case lets the checks ignore
// how the server spells its keywords and names.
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
  // For a memo the length is no size but a choice of type: 10 gives longblob and 11, below, gives
  // text.
  d.AddField("MEMO", 'M', 10, 0, true, true);
  d.AddField("NOTE", 'M', 11, 0, true, true);
  AddControl(d);
  tString q;
  c->GetCreateTable(&d, q);
  // Blank defaults are as wide as the field, three for COD and eight for DT. The lengths of
  // numbers are dropped: 12,2 becomes a plain double and 15 an int. STAMP and the memos get
  // neither "not null" nor a default.
  EXPECT_EQ(std::string(q.Str()),
            "CREATE TABLE T1(COD varchar(3) not null default '   ', AMT double not null default "
            "0.0, DT CHAR(8) not null default '        ', OK CHAR(1) not null default 'F', "
            "STAMP DATETIME, MEMO longblob, NOTE text, D_E_L_E_T_ varchar(1) not null default "
            "' ', R_E_C_N_O_ int not null default 0, R_E_C_D_E_L_ int not null default 0, "
            "CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) )  ENGINE=InnoDB");
  ASSERT_TRUE(Run(c, q.Str())) << c->LastErrorText().Str();
  // Each field keeps the type word it was created with.
  for (auto [name, type] : {std::pair<const char*, const char*>{"COD", "varchar"}, {"AMT", "double"},
                            {"DT", "char"}, {"STAMP", "datetime"}, {"MEMO", "longblob"},
                            {"NOTE", "text"}, {"R_E_C_N_O_", "int"}})
    EXPECT_STREQ(d.FindField(name)->GetDBType(), type) << name;
  // The server rewrites the DDL in its own form, 0.0 as 0 and int as int(11), so parts are looked
  // for instead of comparing the whole text.
  std::string show = Lower(Sql("SHOW CREATE TABLE T1"));
  for (const char* part : {"`cod` varchar(3) not null default '   '", "`amt` double not null default 0",
                           "`stamp` datetime default null", "`memo` longblob default null",
                           "`note` text default null", "`r_e_c_n_o_` int(11) not null default 0",
                           "primary key (`r_e_c_n_o_`)", "engine=innodb"})
    EXPECT_NE(show.find(part), std::string::npos) << part << "\n" << show;
  // A stamp keeps its time of day.
  Sql("INSERT INTO T1 (R_E_C_N_O_, STAMP) VALUES (1, '2024-05-06 07:08:09')");
  // The insert names just two columns; the not-null ones are filled by the defaults of the DDL.
  EXPECT_EQ(Sql("SELECT STAMP FROM T1"), "2024-05-06 07:08:09");
  EXPECT_EQ(c->GetRecCount("T1"), 1);
}

TEST_F(MyDriverTest, RecordNumbersComeFromTheDatabaseInUnifiedModeAndForTemporaryTables) {
  // Set before connecting; the plain mode further down likewise gets a connection of its own.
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
  // MySQL accepts an auto_increment column only if it is a key, so the table has its key from the
  // start and no separate statement is produced.
  c->GetRecnoIndex("U1", pk, false);
  EXPECT_EQ(pk.Len(), 0);
  ASSERT_TRUE(Run(c, "INSERT INTO U1 (COD) VALUES ('a')"));
  ASSERT_TRUE(Run(c, "INSERT INTO U1 (COD) VALUES ('b')"));
  // The two inserts give no number, so the server assigns 1 and 2, and the last one is answered.
  EXPECT_EQ(c->GetInsertedRecno(nullptr, nullptr), 2);
  // A fresh definition, so the automatic numbering has to be read from the server and not
  // remembered from d.
  tTableDefinition back("U1", "env");
  ASSERT_TRUE(c->DescribeTable(&back));
  EXPECT_TRUE(back.IsAutoRecno());

  SetDBIniValue("MYSQL", "DBUnified", "0");
  auto* plain = Connect();
  ASSERT_TRUE(plain);
  tTableDefinition t("#TT", "env");
  t.SetTempTable(true);
  // A # starts a comment in MySQL, so the statement has to use this name and not #TT.
  t.SetTableName("TMPTT");
  t.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  plain->GetCreateTable(&t, q);
  // An rfind limited to position 0 tests for a prefix: being temporary is enough for
  // auto_increment, even with unified mode off.
  EXPECT_EQ(std::string(q.Str()).rfind("CREATE TEMPORARY TABLE TMPTT(R_E_C_N_O_ int not null "
                                       "auto_increment",
                                       0),
            0u)
      << q.Str();
  // The # is dropped, TMP put in front and the rest upper-cased: #t1_01 becomes TMPT1_01. A name
  // without # gets the same prefix, t1 becoming TMPT1.
  tString name("#t1_01");
  EXPECT_TRUE(plain->GetTempSGDBIndexName(name));
  EXPECT_EQ(std::string(name.Str()), "TMPT1_01");
  name = "t1";
  EXPECT_TRUE(plain->GetTempSGDBTableName(name));
  EXPECT_EQ(std::string(name.Str()), "TMPT1");
}

// Covers the way from server types to field letters, then the index description with its key
// repair, and last the lookups by name on the same table.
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
  // Numbers come back as 15,6 whatever their server type, and memos as length 4. A type without a
  // mapping stays in the definition as 'X' with length 0. R_E_C_N_O_ is 'R' although N5, also a
  // bigint, is 'N': the name decides there.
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
  // Large follows from the bigint column; automatic would need auto_increment, which this table
  // lacks.
  EXPECT_TRUE(d.IsLargeRecno());
  EXPECT_FALSE(d.IsAutoRecno());
  EXPECT_NE(cap.console.find("Table [M1] unsupported field [X1] type [mediumtext]"),
            std::string::npos)
      << cap.console;

  // The index leaves D_E_L_E_T_ out; the missing record-number key is made.
  ASSERT_TRUE(c->DescribeIndexes(&d)) << c->LastErrorText().Str();
  // The primary key added by this same call is not counted as an index of the definition.
  ASSERT_EQ(d.IndexCount(), 1);
  EXPECT_STREQ(d.GetIndexDef(0)->IndexName(), "M1_1");
  ASSERT_EQ(d.GetIndexDef(0)->Count(), 2);
  EXPECT_EQ(d.GetIndexDef(0)->GetElement(0), d.FieldNo("C1"));
  EXPECT_EQ(d.GetIndexDef(0)->GetElement(1), d.FieldNo("N2"));
  EXPECT_EQ(Sql("SELECT column_name FROM information_schema.statistics WHERE table_schema = "
                "database() AND table_name = 'M1' AND index_name = 'PRIMARY'"),
            "R_E_C_N_O_");
  // The second description meets the key made by the first: it must not try to add it again, nor
  // list it.
  tTableDefinition again("M1", "env");
  ASSERT_TRUE(c->DescribeTable(&again));
  ASSERT_TRUE(c->DescribeIndexes(&again));
  EXPECT_EQ(again.IndexCount(), 1);

  EXPECT_TRUE(c->CanOpen("M1"));
  // Index names match without regard to case. Text beyond a plain identifier, as in the last two
  // calls of this group, answers false even though it starts with an existing table.
  EXPECT_TRUE(c->CanOpen("M1", "m1_1"));
  EXPECT_FALSE(c->CanOpen("M1", "M1_2"));
  EXPECT_FALSE(c->CanOpen("NOPE"));
  EXPECT_FALSE(c->CanOpen("M1; DROP TABLE M1"));
  EXPECT_FALSE(c->CanOpen("M1 WHERE 1 = 1"));
  {
    // A missing table is an answer, not an error.
    tCapture quiet;
    // Repeated under a capture of its own, because here the empty log is what counts.
    EXPECT_FALSE(c->CanOpen("NOPE"));
    EXPECT_FALSE(c->CanOpen("NOPE", "NOPE_1"));
    EXPECT_EQ(quiet.AllLog(), "");
  }
  tString kinds;
  ASSERT_TRUE(c->GetObject("M1", kinds));
  EXPECT_EQ(std::string(kinds.Str()), "BASE TABLE");
  // A name found as several kinds gets them joined by a comma: PRIMARY is both a constraint and an
  // index.
  ASSERT_TRUE(c->GetObject("primary", kinds));
  EXPECT_EQ(std::string(kinds.Str()), "PRIMARY KEY,index");
  EXPECT_FALSE(c->GetObject("M1'", kinds));
  EXPECT_EQ(c->GetRecCount("M1"), 0);
  // -1 tells a failed count from the 0 of an empty table.
  EXPECT_EQ(c->GetRecCount("NOPE"), -1);
}

// Only auto_increment on R_E_C_N_O_ itself counts. In A2 another column has it, so the table is
// not marked and the console gets a warning.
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
  // The quote must stay part of the name. Pasted into the query as it is, the OR would make the
  // condition true and a procedure would seem to exist.
  EXPECT_FALSE(c->SPExist("sp_y' OR '1'='1"));
  EXPECT_TRUE(c->isTrigger("tr_x"));
  EXPECT_FALSE(c->isTrigger("tr_y"));
  EXPECT_TRUE(c->ClearTable("A1", false));
  tString drop;
  // Index names are unique only within a table in MySQL, so the statement has to name the table
  // too.
  c->GetDropIndex(drop, "A1", "I1");
  EXPECT_EQ(std::string(drop.Str()), "DROP INDEX I1 ON A1");
}

TEST_F(MyDriverTest, ADuplicateRecordNumberIsRecognised) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE TABLE K1 (R_E_C_N_O_ int NOT NULL PRIMARY KEY) ENGINE=InnoDB");
  ASSERT_TRUE(Run(c, "INSERT INTO K1 VALUES (1)"));
  // Run directly and not through Run, so that the statement still exists when its native error is
  // read.
  tMySQLStmt st(c);
  EXPECT_FALSE(st.Execute("INSERT INTO K1 VALUES (1)", "test", false, false));
  // The statement's own code is preferred, and the connection's last error stands in when that is
  // 0.
  EXPECT_TRUE(c->IsRecnoViolation(st.NativeError() ? st.NativeError() : c->LastError(), ""));
  EXPECT_TRUE(c->IsErrorOnRecno(nullptr)) << c->LastErrorText().Str();
  EXPECT_FALSE(c->IsRecnoViolation(1061, ""));
  tString q;
  // The conversion appends to q, so both results end up in one string: a quoted date becomes
  // STR_TO_DATE, and " x" becomes NULL.
  c->ConvertCTOD(q, "'20240102'");
  c->ConvertCTOD(q, " x");
  EXPECT_EQ(std::string(q.Str()), "STR_TO_DATE( '20240102' , '%Y%m%d' ) NULL");
  q = "SELECT ";
  // A null date reads as eight blanks, the same as the default of a date column.
  c->ConvertDTOC(q, "NULL");
  EXPECT_EQ(One(c, q.Str()), "        ");
}

// The server numbers the rows itself (no key statement) for temporary tables
// and automatic record numbers; names that are no identifiers make no
// statement and empty no table.
TEST_F(MyDriverTest, KeyIndexAndEmptyingStatementsFollowTheModeAndTheName) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  const struct {
    const char* table;
    bool temp, autoRecno;
    const char* want;
  } keys[] = {{"K2", false, false, "ALTER TABLE K2 ADD PRIMARY KEY (R_E_C_N_O_)"},
              {"K2", true, false, ""},
              {"K2", false, true, ""},
              {"K2 x", false, false, ""}};
  tCapture quiet;
  for (const auto& k : keys) {
    SCOPED_TRACE(std::string(k.table) + (k.temp ? " temp" : "") + (k.autoRecno ? " auto" : ""));
    // The mode is state of the connection, so it is set in each round and put back after the loop.
    c->SetUseAutoRecno(k.autoRecno);
    // Starting from "old" shows that a refusal empties the string; a leftover statement could
    // otherwise be run by the caller.
    tString q("old");
    c->GetRecnoIndex(k.table, q, k.temp);
    EXPECT_STREQ(q.Str(), k.want);
  }
  c->SetUseAutoRecno(false);
  // One pair has a bad table name, the other a bad index name: either is enough to give no
  // statement.
  for (auto names : {std::pair<const char*, const char*>{"A1 x", "I1"}, {"A1", "I1;"}}) {
    tString drop("old");
    c->GetDropIndex(drop, names.first, names.second);
    EXPECT_STREQ(drop.Str(), "") << names.first << " " << names.second;
  }
  Sql("CREATE TABLE E1 (R_E_C_N_O_ int NOT NULL PRIMARY KEY); INSERT INTO E1 VALUES (1), (2)");
  EXPECT_FALSE(c->ClearTable("E1; DROP TABLE E1", false));
  EXPECT_EQ(Sql("SELECT count(*) FROM E1"), "2");
  EXPECT_TRUE(c->ClearTable("E1", false));
  EXPECT_EQ(Sql("SELECT count(*) FROM E1"), "0");
}

// Without an insert the server has no number to give: the read answers 0
// and says why.
TEST_F(MyDriverTest, AnInsertedRecordNumberThatIsNotThereIsAnError) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCapture quiet;
  // Nothing has been inserted on this session, and 0 is never a number the server assigns to a row
  // here.
  EXPECT_EQ(c->GetInsertedRecno(nullptr, nullptr), 0);
  EXPECT_EQ(c->LastError(), -19);
  EXPECT_NE(std::string(c->LastErrorText().Str())
                .find("Failed to retrieve last inserted record number -- Unexpected value 0"),
            std::string::npos)
      << c->LastErrorText().Str();
  // A table's first number is 1, and no error.
  Sql("CREATE TABLE A3 (R_E_C_N_O_ int NOT NULL AUTO_INCREMENT PRIMARY KEY, C1 char(1))");
  // A second connection, so that the -19 recorded on c cannot show in the LastError checked below.
  auto* fresh = Connect();
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(Run(fresh, "INSERT INTO A3 (C1) VALUES ('a')"));
  EXPECT_EQ(fresh->GetInsertedRecno(nullptr, nullptr), 1);
  EXPECT_EQ(fresh->LastError(), 0) << fresh->LastErrorText().Str();
}

// A partition clause of the settings follows the engine, where the server takes it.
TEST_F(MyDriverTest, APartitionClauseOfTheSettingsIsPartOfTheTable) {
  // MySQL wants the partitioning column in every unique key of the table; hashing on R_E_C_N_O_,
  // the whole primary key, satisfies that.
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
  // The catalogue has one row for each partition, and a single row for a table without any, so 3
  // proves the clause was applied.
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.partitions WHERE table_schema = "
                "database() AND table_name = 'P1'"),
            "3");
}

// Column names are upper-cased, a length of 0 is 1, the record-number
// columns are kept out of the record, and every index is listed whole and
// in order, one-column ones too; only the key on R_E_C_N_O_ alone is not.
TEST_F(MyDriverTest, ColumnsAndIndexesOfATableMadeInTheClientAreDescribedWhole) {
  Sql("CREATE TABLE L1 (cod varchar(4) NOT NULL, c0 char(0), nm varchar(8), "
      "D_E_L_E_T_ char(1) NOT NULL DEFAULT ' ', R_E_C_N_O_ int NOT NULL, R_E_C_D_E_L_ int NOT NULL, "
      "R_E_C_I_N_P_ int NOT NULL, PRIMARY KEY (R_E_C_N_O_), KEY L1_1 (nm), "
      "KEY L1_2 (cod, nm, D_E_L_E_T_), KEY L1_3 (R_E_C_N_O_, cod))");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tTableDefinition d("L1", "env");
  ASSERT_TRUE(c->DescribeTable(&d)) << c->LastErrorText().Str();
  const struct {
    const char* name;
    char letter;
    int len;
    bool reg;
  } want[] = {{"COD", 'C', 4, true},         {"C0", 'C', 1, true},
              {"NM", 'C', 8, true},          {"D_E_L_E_T_", 'C', 1, true},
              {"R_E_C_N_O_", 'R', 15, false}, {"R_E_C_D_E_L_", 'R', 15, false},
              {"R_E_C_I_N_P_", 'R', 15, false}};
  // Asserted before the loop, which runs over the definition's fields and would read past want if
  // there were more of them.
  ASSERT_EQ(d.FieldCount(), msint16(std::size(want)));
  for (int i = 0; i < d.FieldCount(); ++i) {
    SCOPED_TRACE(want[i].name);
    tField* f = d.GetField(msint16(i));
    EXPECT_STREQ(f->Name(), want[i].name);
    EXPECT_EQ(f->Type(), want[i].letter);
    EXPECT_EQ(f->Len(), want[i].len);
    EXPECT_EQ(bool(f->RegisterField()), want[i].reg);
    EXPECT_EQ(bool(f->QueryField()), want[i].reg);
  }
  ASSERT_TRUE(c->DescribeIndexes(&d)) << c->LastErrorText().Str();
  // Names, order and columns are gathered into one string, so an extra, missing or moved index
  // fails the single comparison. D_E_L_E_T_ drops out of L1_2, while L1_3 keeps R_E_C_N_O_ because
  // it has a second column.
  std::string listed;
  for (int i = 0; i < d.IndexCount(); ++i) {
    tIndexDefinition* x = d.GetIndexDef(msint16(i));
    EXPECT_FALSE(x->isReverse()) << x->IndexName();
    listed += std::string(i ? " " : "") + x->IndexName() + ":";
    for (int k = 0; k < x->Count(); ++k)
      listed += std::string(k ? "," : "") + d.GetField(x->GetElement(msint16(k)))->Name();
  }
  EXPECT_EQ(listed, "L1_1:NM L1_2:COD,NM L1_3:R_E_C_N_O_,COD");
}

// A read-only connection describes a table without a record-number key and
// leaves it so; so does a view's description. A name that is no identifier
// reads nothing.
TEST_F(MyDriverTest, ReadOnlyConnectionsAndViewsDescribeWithoutMakingTheKey) {
  Sql("CREATE TABLE R1 (COD varchar(2) NOT NULL, D_E_L_E_T_ char(1) NOT NULL DEFAULT ' ', "
      "R_E_C_N_O_ int NOT NULL, KEY R1_1 (COD))");
  // The catalogue has one row for each column of an index, so this counts 0 without the key and 1
  // with it.
  const std::string keyed = "SELECT count(*) FROM information_schema.statistics WHERE table_schema = "
                            "database() AND table_name = 'R1' AND index_name = 'PRIMARY'";
  // The read-only connection and the view come before the writable description, because that one
  // changes the table for good.
  auto* ro = Connect(true);
  ASSERT_TRUE(ro);
  EXPECT_TRUE(ro->CanOpen("R1"));
  EXPECT_TRUE(ro->CanOpen("R1", "R1_1"));
  tTableDefinition d("R1", "env");
  ASSERT_TRUE(ro->DescribeTable(&d)) << ro->LastErrorText().Str();
  ASSERT_TRUE(ro->DescribeIndexes(&d)) << ro->LastErrorText().Str();
  EXPECT_EQ(d.IndexCount(), 1);
  EXPECT_EQ(Sql(keyed), "0");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tTableDefinition v("R1", "env");
  // R1 is a real table; marking the definition as a view is enough to hold back the key.
  v.SetView(true);
  ASSERT_TRUE(c->DescribeTable(&v));
  ASSERT_TRUE(c->DescribeIndexes(&v));
  EXPECT_EQ(Sql(keyed), "0");
  tCapture quiet;
  // The name begins with an existing table, so fields would appear if it were put into a query
  // unchecked.
  tTableDefinition odd("R1 WHERE 1 = 1", "env");
  EXPECT_FALSE(c->DescribeTable(&odd));
  EXPECT_FALSE(c->DescribeIndexes(&odd));
  EXPECT_EQ(odd.FieldCount(), 0);
  EXPECT_EQ(odd.IndexCount(), 0);
  // The key is made by the first writable description.
  tTableDefinition w("R1", "env");
  ASSERT_TRUE(c->DescribeTable(&w));
  ASSERT_TRUE(c->DescribeIndexes(&w));
  EXPECT_EQ(Sql(keyed), "1");
}

// With thread information on, an identity record number is announced.
TEST_F(MyDriverTest, ThreadInformationAnnouncesAnIdentityRecordNumber) {
  Sql("CREATE TABLE I1 (R_E_C_N_O_ int NOT NULL AUTO_INCREMENT PRIMARY KEY)");
  const std::string line = "[INFO] Table [I1] using IDENTITY field [R_E_C_N_O_]";
  // A new connection is made in each round to pick up the setting. The capture starts after it, so
  // only output of the description is searched; IsAutoRecno must be true in both rounds.
  for (bool on : {false, true}) {
    SetDBIniValue("MYSQL", "ThreadInfo", on ? "1" : "0");
    auto* c = Connect();
    ASSERT_TRUE(c);
    tCapture cap;
    tTableDefinition d("I1", "env");
    ASSERT_TRUE(c->DescribeTable(&d));
    EXPECT_TRUE(d.IsAutoRecno());
    EXPECT_EQ(cap.console.find(line) != std::string::npos, on) << cap.console;
  }
}

// In unified mode the server numbers the rows: a table without the key is
// described as it is, and no empty statement goes to the server.
TEST_F(MyDriverTest, UnifiedModeDescribesATableWithoutTheKeyAsItIs) {
  SetDBIniValue("MYSQL", "DBUnified", "1");
  Sql("CREATE TABLE U2 (COD varchar(2) NOT NULL, R_E_C_N_O_ int NOT NULL)");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCapture cap;
  tTableDefinition d("U2", "env");
  ASSERT_TRUE(c->DescribeTable(&d));
  ASSERT_TRUE(c->DescribeIndexes(&d));
  // The server answers an empty statement with an error, so a log without entries shows that none
  // was sent.
  EXPECT_EQ(cap.AllLog(), "");
  // No index name is given in this count, so 0 means the table has no index at all, not merely no
  // primary key.
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.statistics WHERE table_schema = "
                "database() AND table_name = 'U2'"),
            "0");
}
