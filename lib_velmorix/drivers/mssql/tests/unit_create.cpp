// SQL Server table creation on the scripted ODBC library: the CREATE TABLE
// text of the shared outline with this driver's column clauses, key and
// tail under the settings that change them, and the trigger and indexes
// made after creation.
#include <gtest/gtest.h>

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
      {nullptr, true,
       "CREATE TABLE dbo.##TMPX_57(CODE VARCHAR(6) COLLATE Latin1_General_BIN NULL  DEFAULT "
       "'      ',AMT FLOAT NULL  DEFAULT 0,DT DATETIME NULL ,NOTE VARBINARY(MAX) NULL ,"
       "D_E_L_E_T_ VARCHAR(1) COLLATE Latin1_General_BIN NOT NULL  DEFAULT ' ',"
       "R_E_C_N_O_ INT NOT NULL  IDENTITY (1,1), PRIMARY KEY CLUSTERED (R_E_C_N_O_) )"},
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
      SetDBIniValue("MSSQL/E1", kv.substr(0, kv.find('=')).c_str(), "0");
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

}  // namespace
