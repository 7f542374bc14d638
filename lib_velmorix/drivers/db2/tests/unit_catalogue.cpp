// The DB2 catalogue on the scripted ODBC library: column types into fields,
// large-object size checks, record-number modes, indexes and the
// record-number index, existence tests, counts, ZIX_FILES and object types.
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/db2/tests/db2_fixture.h"

using velmorix::tString;

namespace {

// Checks what the driver makes of scripted catalogue rows: definitions from DescribeTable and
// DescribeIndexes, inserted record numbers, counts and existence answers. Tests add their column
// rows to the answer below, which ends after its header so that rows can follow. DescribeTable has
// to run before DescribeIndexes, which turns key column names into field positions of the same
// definition. Some tests replace the script on an open connection instead of connecting again. The
// size limit and the installed globals are shared by the process, so a test that changes them puts
// them back.
const char* const kColumns =
    "when SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS  WHERE ( TABSCHEMA "
    "= ? AND TABNAME = ? ) ORDER BY COLNO FOR READ ONLY\n"
    "columns COLNAME VARCHAR 128, TYPENAME VARCHAR 128, LENGTH INTEGER 10, IDENTITY CHAR 1, "
    "NULLS CHAR 1\n";

TEST_F(Db2Test, ColumnTypesBecomeFields) {
  Open(std::string(kColumns) +
       "row A1|VARCHAR|10|N|N\nrow G1|VARGRAPHIC|20|N|Y\nrow LV|LONG VARCHAR|32700|N|Y\n"
       "row DB|DOUBLE|8|N|N\nrow IN|INTEGER|4|N|N\nrow BI|BIGINT|8|N|N\nrow DT|DATE|4|N|Y\n"
       "row DC|DECIMAL|10|N|N\nrow D_E_L_E_T_|VARCHAR|1|N|N\nrow R_E_C_N_O_|BIGINT|8|N|N\n");
  // The name is given in lower case on purpose: the bound parameter below must be T1.
  tTableDefinition def("t1", "E1");
  conn->bShowWarnings = true;
  tCapture cap;
  ASSERT_TRUE(conn->DescribeTable(&def)) << Error();
  EXPECT_EQ(Statements().substr(0, 7), "PREPARE");
  EXPECT_NE(Journal().find("PARAM 1 C=1 SQL=1 'DBUSER'\nPARAM 2 C=1 SQL=1 'T1'\n"),
            std::string::npos);
  // The length is often not that of the catalogue: LONG VARCHAR of 32700 becomes a memo of 10, a
  // DATE of 4 becomes 8, and the numeric types become 15. BIGINT gets 6 decimals as DOUBLE does,
  // INTEGER none. The record number is known by its name and gets type R even as a BIGINT.
  struct {
    const char* name;
    char type;
    int len, dec;
    bool nullable;
    const char* dbtype;
  } want[] = {{"A1", 'C', 10, 0, false, "VARCHAR"}, {"G1", 'C', 20, 0, true, "VARGRAPHIC"},
              {"LV", 'M', 10, 0, true, "LONG VARCHAR"}, {"DB", 'N', 15, 6, false, "DOUBLE"},
              {"IN", 'N', 15, 0, false, "INTEGER"},      {"BI", 'N', 15, 6, false, "BIGINT"},
              {"DT", 'D', 8, 0, true, "DATE"},           {"DC", 'X', 0, 0, false, "DECIMAL"},
              {"D_E_L_E_T_", 'C', 1, 0, false, "VARCHAR"},
              {"R_E_C_N_O_", 'R', 15, 0, false, "BIGINT"}};
  ASSERT_EQ(def.FieldCount(), int(std::size(want)));
  for (int i = 0; i < def.FieldCount(); ++i) {
    tField* f = def.GetField(i);
    EXPECT_STREQ(f->Name(), want[i].name);
    EXPECT_EQ(f->Type(), want[i].type) << want[i].name;
    EXPECT_EQ(f->Len(), want[i].len) << want[i].name;
    EXPECT_EQ(f->Dec(), want[i].dec) << want[i].name;
    EXPECT_EQ(bool(f->IsAcceptNull()), want[i].nullable) << want[i].name;
    EXPECT_STREQ(f->GetDBType(), want[i].dbtype);
    // Every column of the record is read by the cursor's queries.
    EXPECT_EQ(bool(f->QueryField()), bool(f->RegisterField())) << want[i].name;
  }
  // DECIMAL stays in the definition as type X with length 0, so the positions after it do not
  // move, but it is no field of the record.
  EXPECT_FALSE(def.GetField(7)->RegisterField());  // the unsupported column
  // The BIGINT column makes the record number large. The identity flag is N and no sequence
  // answers, so the numbers are not automatic.
  EXPECT_TRUE(def.IsLargeRecno());
  EXPECT_FALSE(def.IsAutoRecno());
  EXPECT_NE(cap.console.find("Table [T1] unsupported field [DC] type [DECIMAL]."), std::string::npos)
      << cap.console << cap.AllLog();

  // An INTEGER record number is not large; a table without columns is refused.
  Script(Db2Server() + kColumns + "row R_E_C_N_O_|INTEGER|4|N|N\nrow A|VARCHAR|2|N|N\n");
  tTableDefinition small("t2", "E1");
  // The record number comes first in this script and is found at position 0, so it need not be the
  // last column.
  ASSERT_TRUE(conn->DescribeTable(&small));
  EXPECT_EQ(small.GetField(0)->Type(), 'R');
  EXPECT_FALSE(small.IsLargeRecno());
  Script(Db2Server() + kColumns);
  tTableDefinition none("nothere", "E1");
  // With no column rows the definition would be empty, and DescribeTable returns false. The
  // message carries the upper-cased name.
  EXPECT_FALSE(conn->DescribeTable(&none));
  EXPECT_NE(Error().find("Table [NOTHERE] DOES NOT HAVE ANY SUPPORTED COLUMN."), std::string::npos)
      << Error();
}

TEST_F(Db2Test, SmallLargeObjectsAreReportedAndAdjustedOnlyWhenAllowed) {
  // The limit is a process-wide variable, so its old value is kept and put back at the end.
  const int saved = glbMaxStringSize;
  glbMaxStringSize = 52429824;  // 50 MiB and 1024
  // BL and CL are far below the limit. OK has 52428800, which is also below 52429824 but exactly
  // 1024 less, and must not be reported.
  const std::string script = std::string(kColumns) +
                             "row BL|BLOB|1048576|N|Y\nrow CL|CLOB|1048576|N|Y\n"
                             "row OK|CLOB|52428800|N|Y\nrow A|VARCHAR|1|N|N\n";
  for (bool adjust : {false, true}) {
    SetDBIniValue("DB2", "MEMOADJUSTMAXSIZE", adjust ? "1" : "0");
    Open(script);
    tTableDefinition def("T1", "E1");
    tCapture cap;
    ASSERT_TRUE(conn->DescribeTable(&def));
    // 10 and 11 mark the binary and the character memo and say nothing about the 1048576 in the
    // catalogue.
    EXPECT_EQ(def.GetField(0)->Len(), 10);
    EXPECT_EQ(def.GetField(1)->Len(), 11);
    for (int i = 0; i < def.FieldCount(); ++i)
      EXPECT_TRUE(def.GetField(i)->QueryField()) << def.GetField(i)->Name();
    EXPECT_TRUE(cap.LogHas("[WARNING] DB2 - Env E1 Table T1 MEMO Field BL Max Size (1048576) is "
                           "lower than MaxStringSize (52429824).\n"))
        << cap.AllLog();
    EXPECT_TRUE(cap.LogHas("[WARNING] DB2 - Env E1 Table T1 CLOB Field CL Max Size (1048576)"));
    EXPECT_FALSE(cap.LogHas("Field OK"));
    EXPECT_TRUE(cap.LogHas(adjust ? "-- Field size will be automatically adjusted --\n"
                                  : "-- To allow Velmorix to change field size, enable  "
                                    "MEMOADJUSTMAXSIZE configuration --\n"));
    // The new size is the limit less 1024: 52429824 - 1024 = 52428800. The two statements follow
    // each other in column order.
    const std::string alters =
        "EXEC ALTER TABLE T1 ALTER COLUMN BL SET DATA TYPE BLOB(52428800)\n"
        "EXEC ALTER TABLE T1 ALTER COLUMN CL SET DATA TYPE CLOB(52428800)\n";
    // The warnings appear in both rounds; the table is altered only in the round with the setting
    // on.
    EXPECT_EQ(Statements().find(alters) != std::string::npos, adjust) << Statements();
    conn.reset();
  }
  SetDBIniValue("DB2", "MEMOADJUSTMAXSIZE", "0");
  glbMaxStringSize = saved;
}

// Identity column, sequence and trigger -> mode, and how the number of an
// inserted row is read back.
TEST_F(Db2Test, RecordNumberModesAndTheInsertedNumber) {
  const std::string seq =
      "when SELECT SEQNAME FROM SYSCAT.SEQUENCES*\ncolumns S VARCHAR 128\nrow T1_SEQ\n"
      "when SELECT TRIGNAME FROM SYSCAT.TRIGGERS*\ncolumns S VARCHAR 128\nrow T1_BIR\n";
  // The identity answers 17 and the sequence 18, so the number returned tells which of the two was
  // asked.
  const std::string last =
      "when SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY\n"
      "columns LASTID DECIMAL 31\nrow 17\n"
      "when SELECT T1_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY\n"
      "columns LASTID DECIMAL 31\nrow 18\n";
  // An identity column alone is read as 17. A sequence with its trigger wins over the identity,
  // and without an identity it also makes the numbers automatic. With neither, the mode is off but
  // the sequence is still the one asked.
  struct {
    const char* identity;
    bool sequence;
    bool autoRecno;
    long long inserted;
  } cases[] = {{"N", false, false, 18}, {"Y", false, true, 17}, {"Y", true, true, 18},
               {"N", true, true, 18}};
  for (auto& c : cases) {
    Open(std::string(kColumns) + "row A|VARCHAR|2|N|N\nrow R_E_C_N_O_|INTEGER|4|" + c.identity +
         "|N\n" + (c.sequence ? seq : "") + last);
    tTableDefinition def("T1", "E1");
    ASSERT_TRUE(conn->DescribeTable(&def));
    EXPECT_EQ(bool(def.IsAutoRecno()), c.autoRecno) << c.identity << c.sequence;
    EXPECT_EQ(conn->GetInsertedRecno(nullptr, &def), c.inserted) << c.identity << c.sequence;
    conn.reset();
  }
  // Definitions are shared: the mode is the definition's, so a connection
  // that did not describe the table reads the same number without asking.
  struct {
    bool identity;
    const char* sent;
    long long inserted;
  } others[] = {
      {true, "EXEC SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY\n", 17},
      {false, "EXEC SELECT T1_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY\n", 18},
  };
  for (auto& o : others) {
    // The script has no column rows here, because nothing is described; the two setters below
    // supply the mode.
    Open(last);
    tTableDefinition shared("t1", "E1");
    shared.SetAutoRecno(true);
    shared.SetIdentityRecno(o.identity);
    EXPECT_EQ(conn->GetInsertedRecno(nullptr, &shared), o.inserted) << o.identity;
    // Exactly one statement may be sent, so the driver must not look up the identity, sequence or
    // trigger again.
    EXPECT_EQ(Statements(), o.sent) << o.identity;
    conn.reset();
  }

  // A temporary table always has its identity; a missing number is an error.
  Open("when SELECT IDENTITY_VAL_LOCAL()*\ncolumns LASTID DECIMAL 31\nrow \\N\n");
  tTableDefinition temp("TMPX", "E1");
  // Neither the automatic nor the identity mode is set on this definition; the temporary flag
  // alone leads to the identity query. The NULL answer comes back as 0 with an error message.
  temp.SetTempTable(true);
  EXPECT_EQ(conn->GetInsertedRecno(nullptr, &temp), 0);
  EXPECT_NE(Error().find("Failed to retrieve last inserted record number -- Unexpected value 0\n"
                         "SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY"),
            std::string::npos)
      << Error();
  // The first row's number 1 is no error.
  Script(Db2Server() + "when SELECT T1_SEQ.CURRVAL*\ncolumns LASTID DECIMAL 31\nrow 1\n");
  tTableDefinition first("T1", "E1");
  first.SetAutoRecno(true);
  // The message of the temporary table is still on the connection and would make the check for an
  // empty error fail.
  conn->sDbErrorMessage = "";
  EXPECT_EQ(conn->GetInsertedRecno(nullptr, &first), 1);
  EXPECT_EQ(Error(), "");
  // A refused read logs the database's reason too.
  Script(Db2Server() + "when SELECT T1_SEQ.CURRVAL*\nerror 42704 -204 T1_SEQ is an undefined name\n");
  tTableDefinition numbered("T1", "E1");
  numbered.SetAutoRecno(true);
  tCapture cap;
  // A failed read returns -1, while the NULL above gave 0, so the two cases can be told apart.
  EXPECT_EQ(conn->GetInsertedRecno(nullptr, &numbered), -1);
  EXPECT_TRUE(cap.LogHas("T1_SEQ is an undefined name")) << cap.AllLog();
  EXPECT_TRUE(cap.LogHas("Failed to retrieve last inserted record number -- Unexpected value -1"))
      << cap.AllLog();
  EXPECT_NE(Error().find("Unexpected value -1"), std::string::npos) << Error();
}

// The server's thread information names a table numbered by an identity
// column when it is described.
TEST_F(Db2Test, IdentityTableNamedUnderThreadInfo) {
  for (const char* threadInfo : {"1", "0"}) {
    const std::string ini = dir + "/velmorix.ini";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before tZIXGlobals reads it.
    std::ofstream(ini) << "[General]\nThreadInfo=" << threadInfo << "\n";
    std::unique_ptr<tZIXGlobals> globals(new tZIXGlobals(ini.c_str()));
    // InstallGlobals gets a plain pointer and the unique_ptr stays the owner. The object must
    // therefore live until it is uninstalled below.
    InstallGlobals(globals.get());
    Open(std::string(kColumns) + "row A|VARCHAR|2|N|N\nrow R_E_C_N_O_|INTEGER|4|Y|N\n");
    tTableDefinition def("T1", "E1");
    tCapture cap;
    ASSERT_TRUE(conn->DescribeTable(&def));
    EXPECT_TRUE(def.IsAutoRecno());
    // The message must appear exactly when ThreadInfo is 1; with 0 the identity is still
    // recognised but not named.
    EXPECT_EQ(cap.console.find("[INFO] Table [T1] using IDENTITY field [R_E_C_N_O_].\n") !=
                  std::string::npos,
              *threadInfo == '1')
        << cap.console;
    // The order matters: the connection goes first, then the globals are uninstalled, and only the
    // end of the round frees them.
    conn.reset();
    InstallGlobals(nullptr);
  }
}

TEST_F(Db2Test, IndexesAndTheRecordNumberIndex) {
  // The positions used below come from here: A1 is 0, D_E_L_E_T_ 1, R_E_C_N_O_ 2 and B 3.
  const std::string columns = std::string(kColumns) +
                              "row A1|VARCHAR|10|N|N\nrow D_E_L_E_T_|VARCHAR|1|N|N\n"
                              "row R_E_C_N_O_|INTEGER|4|N|N\nrow B|VARCHAR|2|N|N\n";
  // The index rows come in the order T1_PK, T1A, T1B, and the once answers give their key columns
  // in that same order.
  const char* indexes =
      "when SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES WHERE TABNAME = ? AND "
      "TABSCHEMA = ? FOR READ ONLY\ncolumns INDNAME VARCHAR 128, INDSCHEMA VARCHAR 128, IID "
      "SMALLINT 5, REVERSE_SCANS CHAR 1\nrow T1_PK|DBUSER  |3|Y\nrow T1A|DBUSER  |4|N\n"
      "row T1B|DBUSER  |5|N\n"
      "once SELECT COLNAME FROM SYSCAT.INDEXCOLUSE*\ncolumns COLNAME VARCHAR 128\n"
      "row R_E_C_N_O_\nrow D_E_L_E_T_\n"
      "once SELECT COLNAME FROM SYSCAT.INDEXCOLUSE*\ncolumns COLNAME VARCHAR 128\n"
      "row A1\nrow R_E_C_N_O_\n"
      // A one-letter column is a key column like any other.
      "once SELECT COLNAME FROM SYSCAT.INDEXCOLUSE*\ncolumns COLNAME VARCHAR 128\nrow B\n";
  Open(columns + indexes);
  tTableDefinition def("T1", "E1");
  ASSERT_TRUE(conn->DescribeTable(&def));
  ClearJournal();
  ASSERT_TRUE(conn->DescribeIndexes(&def));
  // 3 is the IID of T1_PK in the catalogue row, not a position in the list. That index is kept
  // apart, so three rows leave a count of two.
  EXPECT_EQ(def.Db2RecnoIdx(), 3);
  ASSERT_EQ(def.IndexCount(), 2);
  EXPECT_STREQ(def.GetIndexDef(1)->IndexName(), "T1B");
  ASSERT_EQ(def.GetIndexDef(1)->Count(), 1);
  EXPECT_EQ(def.GetIndexDef(1)->GetElement(0), 3);
  EXPECT_STREQ(def.GetIndexDef(0)->IndexName(), "T1A");
  EXPECT_FALSE(def.GetIndexDef(0)->isReverse());
  // Key columns are stored as field positions: A1 gives 0 and the record number 2.
  EXPECT_EQ(def.GetIndexDef(0)->GetElement(0), 0);
  EXPECT_EQ(def.GetIndexDef(0)->GetElement(1), 2);
  const std::string j = Statements();
  EXPECT_NE(j.find("PARAM 1 C=1 SQL=1 'DBUSER'\nPARAM 2 C=1 SQL=1 'T1_PK'\n"), std::string::npos)
      << j;
  // T1_PK was found, so nothing may be created.
  EXPECT_EQ(j.find("CREATE UNIQUE INDEX"), std::string::npos);

  // Without it the record-number index and the primary key are made at once.
  Script(Db2Server() + columns);
  tTableDefinition bare("T1", "E1");
  ASSERT_TRUE(conn->DescribeTable(&bare));
  ClearJournal();
  ASSERT_TRUE(conn->DescribeIndexes(&bare));
  // The index made here gets its IID from the server and is not read back, so the definition keeps
  // -1 after this call.
  EXPECT_EQ(bare.Db2RecnoIdx(), -1);
  const std::string s = Statements();
  // The unique index comes before the primary key on the same column.
  EXPECT_NE(s.find("EXEC CREATE UNIQUE INDEX T1_PK ON T1(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED "
                   "10 ALLOW REVERSE SCANS\nEXEC ALTER TABLE DBUSER.T1 ADD PRIMARY KEY "
                   "(R_E_C_N_O_)\n"),
            std::string::npos)
      << s;
  // A read-only connection leaves the table as it is.
  conn->SetReadOnly(true);
  ClearJournal();
  // The definition still has no record-number index, so the read-only mode is the sole reason that
  // no CREATE follows.
  ASSERT_TRUE(conn->DescribeIndexes(&bare));
  EXPECT_EQ(Statements().find("CREATE"), std::string::npos);
}

TEST_F(Db2Test, ExistenceCountsCatalogueAndObjectTypes) {
  Open("when SELECT MAX(R_E_C_N_O_) FROM DBUSER.EMPTY\ncolumns M INTEGER 10\nrow \\N\n"
       "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.FULL\ncolumns M INTEGER 10\nrow 41\n"
       "when SELECT MAX(R_E_C_N_O_) FROM DBUSER.GONE\nerror 42704 -204 undefined\n"
       "when SELECT MAX(R_E_C_N_O_) FROM SESSION.TMP1\ncolumns M INTEGER 10\nrow 2\n"
       "when SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *\ncolumns N VARCHAR 128\nrow T1\n"
       "when SELECT DISTINCT(OBJECT_TYPE)*'T1'\ncolumns T VARCHAR 30\nrow TABLE   \nrow INDEX\n"
       "row TABLE\n");
  // The count is the highest record number, not the number of rows. An empty table gives NULL,
  // which becomes 0, and a refused query gives -1.
  EXPECT_EQ(conn->GetRecCount("EMPTY"), 0);
  EXPECT_EQ(conn->GetRecCount("FULL"), 41);
  EXPECT_EQ(conn->GetRecCount("GONE"), -1);
  // The second argument marks a temporary table, which is looked up in the schema SESSION instead
  // of the user's.
  EXPECT_EQ(conn->GetRecCount("TMP1", true), 2);
  EXPECT_EQ(conn->GetRecCount("X; DROP TABLE Y"), -1);  // refused before it runs
  EXPECT_EQ(Statements().find("DROP"), std::string::npos);

  ClearJournal();
  EXPECT_TRUE(conn->CanOpen("t1"));
  EXPECT_NE(Statements().find("PREPARE SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE ( TABNAME = "
                              "? AND TABSCHEMA = ? ) FOR READ ONLY\nPARAM 1 C=1 SQL=1 'T1'\n"),
            std::string::npos)
      << Statements();
  tString q;
  conn->GetCatalog(q);
  EXPECT_STREQ(q.Str(), "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA "
                        "= 'DBUSER' AND TABNAME NOT LIKE '%FK' ) ORDER BY 1 FOR READ ONLY");
  // With views on, the list becomes a UNION with the view catalogue; the ORDER BY stays at the end
  // and sorts both parts.
  conn->bViewEnabled = true;
  // The owner goes into this text as a literal, not as a parameter, so its quote must be doubled:
  // o'k becomes 'O''K'.
  conn->SetOwner("o'k");
  conn->GetCatalog(q);
  EXPECT_STREQ(q.Str(), "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA "
                        "= 'O''K' AND TABNAME NOT LIKE '%FK' ) UNION SELECT VIEWNAME FNAMF1 FROM "
                        "SYSCAT.VIEWS WHERE ( VIEWSCHEMA = 'O''K' ) ORDER BY 1 FOR READ ONLY");
  conn->SetOwner("dbuser");

  tString types;
  EXPECT_TRUE(conn->GetObject("T1", types));
  // The three rows hold TABLE with trailing blanks, INDEX and TABLE again. Blanks are cut and the
  // repeated type is listed once.
  EXPECT_STREQ(types.Str(), "TABLE,INDEX");
  // The script answers only for T1, so this name finds no row and the result is false. The
  // statement must still carry the quote doubled.
  EXPECT_FALSE(conn->GetObject("it's", types));
  EXPECT_NE(Statements().find("OBJECT_NAME = 'it''s'"), std::string::npos);
}

// Before version 9.01 the key columns come from COLNAMES ("+A+B"); a
// descending column ("-B") names no field and its index is not offered.
TEST_F(Db2Test, OldCataloguesNameTheKeyColumnsInTheIndexRow) {
  // The connect answers are written out because Db2Server reports version 11.05, and the older
  // catalogue query needs a version below 9.01. For the same reason the test connects through Make
  // and not through Open.
  Script(std::string("info 18 string 08.02.0000\ninfo 13 string dbhost\n"
                     "when select application_id() AS APPLID from sysibm.sysdummy1\n"
                     "columns APPLID VARCHAR 128\nrow *LOCAL.db2inst1.1\n") +
         kColumns + "row A1|VARCHAR|10|N|N\nrow D_E_L_E_T_|VARCHAR|1|N|N\nrow R_E_C_N_O_|INTEGER|4|N|N\n" +
         "when SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS,COLNAMES FROM SYSCAT.INDEXES WHERE TABNAME "
         "= ? AND TABSCHEMA = ? FOR READ ONLY\ncolumns INDNAME VARCHAR 128, INDSCHEMA VARCHAR 128, "
         "IID SMALLINT 5, REVERSE_SCANS CHAR 1, COLNAMES VARCHAR 640\n"
         "row T1_PK|DBUSER|3|Y|+R_E_C_N_O_\nrow T1A|DBUSER|4|Y|+A1+D_E_L_E_T_+R_E_C_N_O_\n"
         "row T1B|DBUSER|5|N|+A1-R_E_C_N_O_\n");
  ASSERT_TRUE(Make()->Connect()) << Error();
  tTableDefinition def("T1", "E1");
  ASSERT_TRUE(conn->DescribeTable(&def));
  ClearJournal();
  ASSERT_TRUE(conn->DescribeIndexes(&def));
  // One statement is enough: the key columns are in the index rows, so no query per index follows.
  EXPECT_EQ(Statements(),
            "PREPARE SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS,COLNAMES FROM SYSCAT.INDEXES WHERE "
            "TABNAME = ? AND TABSCHEMA = ? FOR READ ONLY\n"
            "PARAM 1 C=1 SQL=1 'T1'\nPARAM 2 C=1 SQL=1 'DBUSER'\n");
  EXPECT_EQ(def.Db2RecnoIdx(), 3);
  // T1B is the index with the descending column. T1_PK is kept apart as the record-number index,
  // which leaves T1A alone.
  ASSERT_EQ(def.IndexCount(), 1);
  EXPECT_STREQ(def.GetIndexDef(0)->IndexName(), "T1A");
  EXPECT_TRUE(def.GetIndexDef(0)->isReverse());
  EXPECT_EQ(def.GetIndexDef(0)->GetElement(0), 0);
  // T1A is +A1+D_E_L_E_T_+R_E_C_N_O_, yet its second element is 2: the deletion mark at position 1
  // is left out of the key.
  EXPECT_EQ(def.GetIndexDef(0)->GetElement(1), 2);
}

// Existence tests: an index by its name, a table or (with views on) a view,
// a procedure, a view alone; each names bound, upper-cased. ViewTest reads
// one row of the view, and a name that is no identifier reaches nothing.
TEST_F(Db2Test, ExistenceOfIndexesViewsAndProceduresAndTheViewTest) {
  // The params lines tie an answer to the bound values, so T1B and P2 send the same statement as
  // T1A and P1 but find no row.
  Open("when SELECT INDNAME FROM SYSCAT.INDEXES  WHERE TABSCHEMA = ? AND INDNAME = ? FOR READ ONLY\n"
       "params 'DBUSER'|'T1A'\ncolumns N VARCHAR 128\nrow T1A\n"
       "when SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE*UNION*\n"
       "params 'V1'|'DBUSER'|'V1'|'DBUSER'\ncolumns N VARCHAR 128\nrow V1\n"
       "when SELECT ROUTINENAME FROM SYSIBM.SYSROUTINES  WHERE ROUTINESCHEMA = ? AND ROUTINENAME = ? "
       "FOR READ ONLY\nparams 'DBUSER'|'P1'\ncolumns N VARCHAR 128\nrow P1\n"
       "when SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ "
       "ONLY\nparams 'V1'|'DBUSER'\ncolumns N VARCHAR 128\nrow V1\n"
       "when SELECT * FROM DBUSER.V2 ORDER BY R_E_C_N_O_ FETCH FIRST 1 ROWS ONLY\n"
       "error 42704 -204 V2 is an undefined name\n");
  // An empty text in the last member means that nothing may be sent. The parameter order differs
  // between the queries: indexes and procedures bind the schema first, tables and views the name.
  struct {
    const char* what;
    std::function<bool()> call;
    bool answer;
    const char* sent;
  } cases[] = {
      {"index", [&] { return bool(conn->CanOpen("T1", "t1a")); }, true,
       "PREPARE SELECT INDNAME FROM SYSCAT.INDEXES  WHERE TABSCHEMA = ? AND INDNAME = ? FOR READ "
       "ONLY\nPARAM 1 C=1 SQL=1 'DBUSER'\nPARAM 2 C=1 SQL=1 'T1A'\n"},
      {"other index", [&] { return bool(conn->CanOpen("T1", "t1b")); }, false,
       "PREPARE SELECT INDNAME FROM SYSCAT.INDEXES  WHERE TABSCHEMA = ? AND INDNAME = ? FOR READ "
       "ONLY\nPARAM 1 C=1 SQL=1 'DBUSER'\nPARAM 2 C=1 SQL=1 'T1B'\n"},
      {"view without views", [&] { return bool(conn->CanOpen("v1")); }, false,
       "PREPARE SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE ( TABNAME = ? AND TABSCHEMA = ? ) "
       "FOR READ ONLY\nPARAM 1 C=1 SQL=1 'V1'\nPARAM 2 C=1 SQL=1 'DBUSER'\n"},
      {"view with views",
       [&] {
         // Views are on for this one call and off again before the next case. The second half of
         // the UNION has its own markers, so name and owner are bound twice.
         conn->bViewEnabled = true;
         const bool ok = conn->CanOpen("v1");
         conn->bViewEnabled = false;
         return ok;
       },
       true,
       "PREPARE SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE ( TABNAME = ? AND TABSCHEMA = ? ) "
       "UNION SELECT VIEWNAME FNAMF1 FROM SYSCAT.VIEWS  WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) "
       "FOR READ ONLY\nPARAM 1 C=1 SQL=1 'V1'\nPARAM 2 C=1 SQL=1 'DBUSER'\n"
       "PARAM 3 C=1 SQL=1 'V1'\nPARAM 4 C=1 SQL=1 'DBUSER'\n"},
      {"procedure", [&] { return bool(conn->SPExist("p1")); }, true,
       "PREPARE SELECT ROUTINENAME FROM SYSIBM.SYSROUTINES  WHERE ROUTINESCHEMA = ? AND "
       "ROUTINENAME = ? FOR READ ONLY\nPARAM 1 C=1 SQL=1 'DBUSER'\nPARAM 2 C=1 SQL=1 'P1'\n"},
      {"no procedure", [&] { return bool(conn->SPExist("p2")); }, false,
       "PREPARE SELECT ROUTINENAME FROM SYSIBM.SYSROUTINES  WHERE ROUTINESCHEMA = ? AND "
       "ROUTINENAME = ? FOR READ ONLY\nPARAM 1 C=1 SQL=1 'DBUSER'\nPARAM 2 C=1 SQL=1 'P2'\n"},
      {"view", [&] { return bool(conn->isView("v1")); }, true,
       "PREPARE SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR "
       "READ ONLY\nPARAM 1 C=1 SQL=1 'V1'\nPARAM 2 C=1 SQL=1 'DBUSER'\n"},
      {"readable view", [&] { return conn->ViewTest("V1") == 0; }, true,
       "EXEC SELECT * FROM DBUSER.V1 ORDER BY R_E_C_N_O_ FETCH FIRST 1 ROWS ONLY\n"},
      {"no identifier", [&] { return conn->ViewTest("V1 X") == -19; }, true, ""},
      {"unreadable view", [&] { return conn->ViewTest("V2") == -19; }, true,
       "EXEC SELECT * FROM DBUSER.V2 ORDER BY R_E_C_N_O_ FETCH FIRST 1 ROWS ONLY\n"},
  };
  for (auto& c : cases) {
    // Clearing before each call keeps the statements of the previous case out of the exact
    // comparison.
    ClearJournal();
    EXPECT_EQ(c.call(), c.answer) << c.what << ": " << Error();
    EXPECT_EQ(Statements(), c.sent) << c.what;
  }
  // This reads the message of the last case, so the unreadable view has to stay at the end of the
  // list. ViewTest gives -19 for it as for the bad name, and only the message carries the server's
  // reason.
  EXPECT_NE(Error().find("V2 is an undefined name"), std::string::npos) << Error();
}

}  // namespace
