// SQL Server table creation on the scripted ODBC library: the CREATE TABLE
// text of the shared outline with this driver's column clauses, key and
// tail under the settings that change them, and the trigger and indexes
// made after creation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "lib_velmorix/drivers/mssql/tests/mssql_fixture.h"

using velmorix::tString;

namespace {

class MSSQLCreate : public tMSSQLTest {
 protected:
  static std::unique_ptr<tTableDefinition> Def(const char* name, bool temp) {
    auto d = std::make_unique<tTableDefinition>(name, "E1");
    d->AddField("CODE", 'C', 6, 0, true, true);
    d->AddField("AMT", 'N', 12, 2, true, true);
    d->AddField("DT", 'J', 8, 0, true, true);
    d->AddField("NOTE", 'M', 10, 0, true, true);
    d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    d->SetTempTable(temp);
    return d;
  }
};

const std::string kColumns =
    "CODE VARCHAR(6) NOT NULL  CONSTRAINT T_CODE_DF DEFAULT '      ',"
    "AMT FLOAT NOT NULL  CONSTRAINT T_AMT_DF DEFAULT 0,"
    "DT DATETIME NULL ,"
    "NOTE VARBINARY(MAX) NULL ,"
    "D_E_L_E_T_ VARCHAR(1) NOT NULL  CONSTRAINT T_D_E_L_E_T__DF DEFAULT ' ',";

const std::string kTemp =
    "CREATE TABLE dbo.##TMPX_57(CODE VARCHAR(6) COLLATE Latin1_General_BIN NULL  DEFAULT "
    "'      ',AMT FLOAT NULL  DEFAULT 0,DT DATETIME NULL ,NOTE VARBINARY(MAX) NULL ,"
    "D_E_L_E_T_ VARCHAR(1) COLLATE Latin1_General_BIN NOT NULL  DEFAULT ' ',"
    "R_E_C_N_O_ INT NOT NULL  IDENTITY (1,1), PRIMARY KEY CLUSTERED (R_E_C_N_O_) )";

// Settings -> the CREATE TABLE text.
TEST_F(MSSQLCreate, CreateTableTexts) {
  struct {
    const char* setting;  // "key=value" of MSSQL/E1, or nullptr
    bool temp;
    std::string text;
  } cases[] = {
      {nullptr, false,
       "CREATE TABLE dbo.T(" + kColumns +
           "R_E_C_N_O_ INT NOT NULL  CONSTRAINT T_R_E_C_N_O__DF DEFAULT 0, CONSTRAINT T_PK PRIMARY "
           "KEY CLUSTERED (R_E_C_N_O_) )"},
      {"NonClusteredPK=1", false,
       "CREATE TABLE dbo.T(" + kColumns +
           "R_E_C_N_O_ INT NOT NULL  CONSTRAINT T_R_E_C_N_O__DF DEFAULT 0, CONSTRAINT T_PK PRIMARY "
           "KEY NONCLUSTERED (R_E_C_N_O_) )"},
      {"Compression=2", false,
       "CREATE TABLE dbo.T(" + kColumns +
           "R_E_C_N_O_ INT NOT NULL  CONSTRAINT T_R_E_C_N_O__DF DEFAULT 0, CONSTRAINT T_PK PRIMARY "
           "KEY CLUSTERED (R_E_C_N_O_) ) WITH( DATA_COMPRESSION = PAGE ) "},
      {"Compression=3", false,
       "CREATE TABLE dbo.T(" + kColumns +
           "R_E_C_N_O_ INT NOT NULL  CONSTRAINT T_R_E_C_N_O__DF DEFAULT 0, CONSTRAINT T_PK PRIMARY "
           "KEY CLUSTERED (R_E_C_N_O_) )"},
      // A temporary table: columns NULL with defaults in the database's
      // collation, an unnamed key, the record number an identity.
      {nullptr, true, kTemp},
      {"TableSpace=DATA1", false,
       "CREATE TABLE dbo.T(" + kColumns +
           "R_E_C_N_O_ INT NOT NULL  CONSTRAINT T_R_E_C_N_O__DF DEFAULT 0, CONSTRAINT T_PK PRIMARY "
           "KEY CLUSTERED (R_E_C_N_O_) ) ON DATA1"},
      {"PartKey_T=ON PS_T(R_E_C_N_O_)", false,
       "CREATE TABLE dbo.T(" + kColumns +
           "R_E_C_N_O_ INT NOT NULL  CONSTRAINT T_R_E_C_N_O__DF DEFAULT 0, CONSTRAINT T_PK PRIMARY "
           "KEY CLUSTERED (R_E_C_N_O_) ) ON PS_T(R_E_C_N_O_) "},
      // A temporary table takes no table space; its compression stays.
      {"TableSpace=DATA1", true, kTemp},
      {"Compression=1", true, kTemp + " WITH( DATA_COMPRESSION = ROW ) "},
  };
  for (auto& c : cases) {
    if (c.setting) {
      std::string kv = c.setting;
      SetDBIniValue("MSSQL/E1", kv.substr(0, kv.find('=')).c_str(), kv.substr(kv.find('=') + 1).c_str());
    }
    Open();
    auto def = Def(c.temp ? "##TMPX_57" : "T", c.temp);
    tString q;
    conn->GetCreateTable(def.get(), q);
    EXPECT_EQ(std::string(q.Str()), c.text) << (c.setting ? c.setting : "");
    if (c.setting) {
      std::string kv = c.setting;
      SetDBIniValue("MSSQL/E1", kv.substr(0, kv.find('=')).c_str(), "");
    }
  }
}

// After creation: the stamp trigger, then its index; UUID columns get theirs.
TEST_F(MSSQLCreate, AfterCreationTriggerAndIndexes) {
  Open("when SELECT OBJECT_ID(?,'TR') AS OBJID\ncolumns OBJID INTEGER 10\nrow 0\n");
  auto def = Def("T", false);
  def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  def->SetUseRowStamp(true);
  EXPECT_EQ(conn->AfterCreateTable(def.get()), 0);
  const std::string s = Statements();
  EXPECT_NE(s.find("EXEC CREATE TRIGGER T_STAMP\n"), std::string::npos) << s;
  EXPECT_NE(s.find("EXEC CREATE INDEX T_ST ON T(S_T_A_M_P_)\n"), std::string::npos) << s;
  EXPECT_LT(s.find("CREATE TRIGGER"), s.find("CREATE INDEX"));

  tString q;
  conn->GetUUIDIndex("T", "GUID", q);
  EXPECT_STREQ(q.Str(), "CREATE INDEX T_GUID_UUID ON T(GUID)");
  conn->compression = 1;
  conn->GetUUIDIndex("T", "GUID", q);
  EXPECT_STREQ(q.Str(), "CREATE INDEX T_GUID_UUID ON T(GUID) WITH( DATA_COMPRESSION = ROW ) ");
  // A failed trigger fails the creation's follow-up with -19.
  Open("when SELECT OBJECT_ID(?,'TR') AS OBJID\ncolumns OBJID INTEGER 10\nrow 0\n"
       "when CREATE TRIGGER*\nerror 42000 2714 There is already an object named 'T_STAMP'.\n");
  EXPECT_EQ(conn->AfterCreateTable(def.get()), -19);
  EXPECT_EQ(Statements().find("CREATE INDEX"), std::string::npos);
}

// One column clause by the connection's switches and column lists: the
// record number as an identity or with its named default, the control
// columns that stay NOT NULL where fields accept NULL, trimmed and logical
// defaults, large memos, stamp and UUID columns with their defaults.
TEST_F(MSSQLCreate, ColumnClausesBySwitches) {
  struct {
    const char* name;
    char type;
    int len;
    bool acceptNull, rtrim, unified, autoRecno;
    const char* clause;
  } cases[] = {
      {"R_E_C_N_O_", 'R', 15, false, false, true, false, "R_E_C_N_O_ INT NOT NULL  IDENTITY (1,1)"},
      {"R_E_C_N_O_", 'R', 15, false, false, false, true, "R_E_C_N_O_ INT NOT NULL  IDENTITY (1,1)"},
      {"R_E_C_N_O_", 'R', 15, true, false, false, false,
       "R_E_C_N_O_ INT NOT NULL  CONSTRAINT T_R_E_C_N_O__DF DEFAULT 0"},
      {"R_E_C_D_E_L_", 'R', 15, true, false, false, false,
       "R_E_C_D_E_L_ INT NOT NULL  CONSTRAINT T_R_E_C_D_E_L__DF DEFAULT 0"},
      {"R_E_C_I_N_P_", 'R', 15, true, false, false, false,
       "R_E_C_I_N_P_ INT NOT NULL  CONSTRAINT T_R_E_C_I_N_P__DF DEFAULT 0"},
      {"D_E_L_E_T_", 'C', 1, true, false, false, false,
       "D_E_L_E_T_ VARCHAR(1) NOT NULL  CONSTRAINT T_D_E_L_E_T__DF DEFAULT ' '"},
      {"CODE", 'C', 6, true, false, false, false, "CODE VARCHAR(6) NULL "},
      {"CODE", 'C', 6, false, true, false, false,
       "CODE VARCHAR(6) NOT NULL  CONSTRAINT T_CODE_DF DEFAULT ' '"},
      {"DT", 'D', 8, false, false, false, false,
       "DT VARCHAR(8) NOT NULL  CONSTRAINT T_DT_DF DEFAULT '        '"},
      {"OK", 'L', 1, false, false, false, false, "OK VARCHAR(1) NOT NULL  CONSTRAINT T_OK_DF DEFAULT 'F'"},
      {"TXT", 'M', 11, false, false, false, false, "TXT VARCHAR(MAX) NULL "},
      {"S_T_A_M_P_", 'J', 8, false, false, false, false,
       "S_T_A_M_P_ DATETIME NULL  CONSTRAINT T_S_T_A_M_P__DF  DEFAULT GETUTCDATE() "},
      {"I_N_S_D_T_", 'J', 8, false, false, false, false,
       "I_N_S_D_T_ DATETIME NULL  CONSTRAINT T_I_N_S_D_T__DF  DEFAULT GETUTCDATE() "},
      {"GUID", 'C', 36, false, false, false, false,
       "GUID uniqueidentifier NULL  CONSTRAINT T_GUID_DF  DEFAULT NEWID() "},
      {"GUIDNC", 'C', 36, false, false, false, false, "GUIDNC uniqueidentifier NULL "},
      {"NKPK", 'C', 16, true, false, false, false,
       "NKPK VARCHAR(16) NOT NULL  CONSTRAINT T_NKPK_DF  DEFAULT LEFT(REPLACE(NEWID(),'-',''),16) "},
      {"NKFK", 'C', 16, true, false, false, false,
       "NKFK VARCHAR(16) NOT NULL  CONSTRAINT T_NKFK_DF  DEFAULT '                ' "},
  };
  Open();
  conn->SetUUIDFields("GUID");
  conn->SetUUIDFields_NC("GUIDNC");
  conn->SetNewUUIDFieldsPK("NKPK");
  conn->SetNewUUIDFieldsFK("NKFK");
  for (auto& c : cases) {
    conn->bFieldsAcceptNull = c.acceptNull;
    conn->bUseRTrim = c.rtrim;
    conn->fDBUnified = c.unified ? eDBUnifiedEnabled : eDBUnifiedDisabled;
    tString q, typedb;
    conn->GetCreateField(q, "T", c.name, c.type, c.len, 0, false, typedb, false, c.autoRecno);
    EXPECT_STREQ(q.Str(), c.clause) << c.name;
    if (std::strncmp(c.name, "GUID", 4) == 0) { EXPECT_STREQ(typedb.Str(), "uniqueidentifier"); }
  }
  // A temporary table's constraint names leave out its leading '#'.
  tString name;
  conn->GetDefConstraintName(name, "##TMPX_57", "CODE");
  EXPECT_STREQ(name.Str(), "TMPX_57_CODE_DF");
}

// After creation every UUID and new-UUID column gets its index; a temporary
// table gets none, and without StampIndex the stamp trigger comes alone (a
// temporary table gets no trigger either). A failed index leaves the result
// 0. The index text carries the partition and the index space.
TEST_F(MSSQLCreate, UuidIndexesAfterCreation) {
  const std::string noTrigger = "when SELECT OBJECT_ID(?,'TR') AS OBJID\ncolumns OBJID INTEGER 10\nrow 0\n";
  SetDBIniValue("MSSQL/E1", "StampIndex", "0");
  Open(noTrigger + "when CREATE INDEX T_NK_UUID*\nerror 42000 1913 already exists\n");
  auto def = Def("T", false);
  def->AddField("GUID", 'C', 36, 0, true, true)->SetUUIDType(true);
  def->AddField("NK", 'C', 16, 0, true, true)->SetNewUUIDType(true);
  def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  def->SetUseRowStamp(true);
  EXPECT_EQ(conn->AfterCreateTable(def.get()), 0);
  const std::string s = Statements();
  EXPECT_NE(s.find("EXEC CREATE TRIGGER T_STAMP\n"), std::string::npos) << s;
  ASSERT_NE(s.find("EXEC CREATE INDEX"), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.find("EXEC CREATE INDEX")),
            "EXEC CREATE INDEX T_GUID_UUID ON T(GUID)\n"
            "EXEC CREATE INDEX T_NK_UUID ON T(NK)\n");

  auto temp = Def("##TMPX_57", true);
  temp->AddField("GUID", 'C', 36, 0, true, true)->SetUUIDType(true);
  temp->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  temp->SetUseRowStamp(true);
  ClearJournal();
  EXPECT_EQ(conn->AfterCreateTable(temp.get()), 0);
  EXPECT_EQ(Statements(), "");

  SetDBIniValue("MSSQL/E1", "IndexSpace", "IDX1");
  SetDBIniValue("MSSQL/E1", "PartIndex_T_NK_UUID", "ON PS_NK(NK)");
  Open();
  tString q;
  conn->GetUUIDIndex("T", "NK", q);
  EXPECT_STREQ(q.Str(), "CREATE INDEX T_NK_UUID ON T(NK) ON PS_NK(NK)  ON [IDX1]");
  ClearDBIniValues();
}

}  // namespace
