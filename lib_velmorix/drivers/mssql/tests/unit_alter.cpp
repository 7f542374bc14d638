// SQL Server alteration on the scripted ODBC library: change lists into the
// statements that run in place (renames, drops, adds, the value copy by
// AlterInBlocks, in-place changes), the refusal of an unknown copy way, and
// the rebuild through <table>_BKP.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib_velmorix/core/namedlock.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/dbmaint.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/changelist.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "lib_velmorix/drivers/mssql/tests/mssql_fixture.h"

using velmorix::tString;

namespace {

// Table T: highest record number 40, lowest 5; column NAME has an index,
// a statistic shared with CITY and a default constraint, and holds values.
const char* kTable =
    "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\ncolumns M INTEGER 10\nrow 40\n"
    "when SELECT MIN(R_E_C_N_O_) FROM dbo.T\ncolumns M INTEGER 10\nrow 5\n"
    "when SELECT i.name AS IDXNAME *= 'NAME';*\ncolumns I VARCHAR 128\nrow T_NAME\n"
    "when select st.name from sys.stats_columns sc*c.name = 'NAME'*\ncolumns S VARCHAR 128\n"
    "row ST_NC\n"
    "when select st.name from sys.stats_columns sc*c.name = 'CITY'*\ncolumns S VARCHAR 128\n"
    "row ST_NC\n"
    "when select oo.name from sysobjects o*c.name = 'NAME'*\ncolumns N VARCHAR 128\nrow T_NAME_DF\n"
    "when SELECT TOP 1 NAME FROM T WHERE*\ncolumns NAME VARCHAR 10\nrow Smith\n";

const std::string kNameLookups =
    "EXEC SELECT i.name AS IDXNAME  FROM sys.indexes AS i  INNER JOIN sys.index_columns ic ON "
    "i.object_id = ic.object_id    AND i.index_id = ic.index_id  WHERE i.object_id = "
    "OBJECT_ID('T')    AND COL_NAME(ic.object_id, ic.column_id) = 'NAME'; \n"
    "EXEC select st.name from sys.stats_columns sc inner join sys.stats st on sc.stats_id = "
    "st.stats_id and sc.object_id = st.object_id inner join sys.syscolumns c on sc.object_id = "
    "c.id and sc.column_id = c.colid where sc.object_id = OBJECT_ID('T') and c.name = 'NAME' and "
    "st.user_created = 1\n";
// CITY's indexes, statistics and default constraints, looked up in turn.
const std::string kCityLookups =
    "EXEC SELECT i.name AS IDXNAME  FROM sys.indexes AS i  INNER JOIN sys.index_columns ic ON "
    "i.object_id = ic.object_id    AND i.index_id = ic.index_id  WHERE i.object_id = "
    "OBJECT_ID('T')    AND COL_NAME(ic.object_id, ic.column_id) = 'CITY'; \n"
    "EXEC select st.name from sys.stats_columns sc inner join sys.stats st on sc.stats_id = "
    "st.stats_id and sc.object_id = st.object_id inner join sys.syscolumns c on sc.object_id = "
    "c.id and sc.column_id = c.colid where sc.object_id = OBJECT_ID('T') and c.name = 'CITY' "
    "and st.user_created = 1\n"
    "EXEC select oo.name from sysobjects o, syscolumns c, sysobjects oo where o.id = "
    "object_id('dbo.T') and o.id = c.id and c.name = 'CITY' and c.cdefault = oo.id and "
    "oo.parent_obj = o.id\n";
const std::string kNameConstraints =
    "EXEC select oo.name from sysobjects o, syscolumns c, sysobjects oo where o.id = "
    "object_id('dbo.T') and o.id = c.id and c.name = 'NAME' and c.cdefault = oo.id and "
    "oo.parent_obj = o.id\n";

class MSSQLAlter : public tMSSQLTest {
 protected:
  void TearDown() override {
    tMSSQLTest::TearDown();
    ClearDBIniValues();
  }
  // Only the settings that load the scripted library.
  void Settings() {
    ClearDBIniValues();
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("MSSQL", "ClientLibrary", VELMORIX_ODBC_STANDIN);
  }
};

// Change list and settings -> result and the statements after the
// highest-number query.
TEST_F(MSSQLAlter, ChangesInPlace) {
  struct {
    const char* what;
    const char* key;  // "Key=value" in section MSSQL, or nullptr
    std::initializer_list<tChange> changes;
    bool ok;
    std::string statements;
    const char* journalHas = nullptr;
    const char* rules = nullptr;  // script rules before the table's
  } cases[] = {
      {"lengthened: changed in place", nullptr, {{"NAME", 'C', 'C', 20, 10, 0, 0, ACT_CHGLEN}}, true,
       kNameLookups + "EXEC DROP INDEX T.T_NAME\nEXEC DROP STATISTICS T.ST_NC\n" + kNameConstraints +
           "EXEC ALTER TABLE dbo.T DROP CONSTRAINT T_NAME_DF\n"
           "EXEC ALTER TABLE dbo.T ALTER COLUMN NAME VARCHAR(20) NOT NULL\n"
           "EXEC ALTER TABLE dbo.T ADD CONSTRAINT T_NAME_DF DEFAULT '" + std::string(20, ' ') +
           "' FOR NAME\n"},
      {"a column dropped", nullptr, {{"NAME", 'C', 'C', 10, 10, 0, 0, ACT_DELFIELD}}, true,
       kNameLookups + kNameConstraints +
           "EXEC DROP INDEX T.T_NAME\nEXEC DROP STATISTICS T.ST_NC\n"
           "EXEC ALTER TABLE dbo.T DROP CONSTRAINT T_NAME_DF\nEXEC ALTER TABLE dbo.T DROP COLUMN NAME\n"},
      {"text to memo: set aside, added, copied", nullptr,
       {{"NAME", 'M', 'C', 10, 10, 0, 0, ACT_CHGTYPE}}, true,
       kNameLookups + kNameConstraints +
           "EXEC DROP INDEX T.T_NAME\nEXEC DROP STATISTICS T.ST_NC\n"
           "EXEC ALTER TABLE dbo.T DROP CONSTRAINT T_NAME_DF\nEXEC sp_rename 'T.NAME', 'TMPC0'\n"
           "EXEC ALTER TABLE dbo.T ADD NAME VARBINARY(MAX) NULL \n"
           "EXEC UPDATE dbo.T SET NAME = convert( varbinary(max) , RTRIM(TMPC0) + char(0) )\n"
           "EXEC ALTER TABLE dbo.T DROP COLUMN  TMPC0\n"},
      {"an add refused with 511: indexes rebuilt, the add once more", nullptr,
       {{"A", 'C', 'C', 5, 0, 0, 0, ACT_ADDFIELD}}, true,
       "EXEC ALTER TABLE dbo.T ADD A VARCHAR(5) NOT NULL  CONSTRAINT T_A_DF DEFAULT '     '\n"
       "EXEC DBCC DBREINDEX('dbo.T')\n"
       "EXEC ALTER TABLE dbo.T ADD A VARCHAR(5) NOT NULL  CONSTRAINT T_A_DF DEFAULT '     '\n",
       nullptr,
       "once ALTER TABLE dbo.T ADD *\nerror 42000 511 Cannot create a row of size\n"},
      {"adds only: one ADD with every column",
       nullptr,
       {{"A", 'C', 'C', 5, 0, 0, 0, ACT_ADDFIELD}, {"N", 'N', 'N', 10, 0, 2, 0, ACT_ADDFIELD}},
       true,
       "EXEC ALTER TABLE dbo.T ADD A VARCHAR(5) NOT NULL  CONSTRAINT T_A_DF DEFAULT '     ',N "
       "FLOAT NOT NULL  CONSTRAINT T_N_DF DEFAULT 0\n"},
      {"numeric length and decimals: nothing", nullptr,
       {{"N", 'N', 'N', 12, 10, 4, 2, ACT_CHGLEN | ACT_CHGDEC}}, true, ""},
      {"shortened, configured empty: dropped and added again",
       "T_NAME_EMPTY=1",
       {{"NAME", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN}},
       true,
       kNameLookups + kNameConstraints +
           "EXEC DROP INDEX T.T_NAME\nEXEC DROP STATISTICS T.ST_NC\n"
           "EXEC ALTER TABLE dbo.T DROP CONSTRAINT T_NAME_DF\n"
           "EXEC ALTER TABLE dbo.T DROP COLUMN NAME\n"
           "EXEC ALTER TABLE dbo.T ADD NAME VARCHAR(5) NOT NULL  CONSTRAINT T_NAME_DF DEFAULT "
           "'     '\n"},
      {"shortened, values held: cut, then changed in place",
       nullptr,
       {{"NAME", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN}},
       true,
       "EXEC SELECT TOP 1 NAME FROM T WHERE NAME != '          '\n" + kNameLookups +
           "EXEC DROP INDEX T.T_NAME\nEXEC DROP STATISTICS T.ST_NC\n"
           "EXEC UPDATE dbo.T SET NAME =  substring(NAME,1,5) WHERE len(rtrim(NAME)) > 5\n" +
           kNameConstraints +
           "EXEC ALTER TABLE dbo.T DROP CONSTRAINT T_NAME_DF\n"
           "EXEC ALTER TABLE dbo.T ALTER COLUMN NAME VARCHAR(5) NOT NULL\n"
           "EXEC ALTER TABLE dbo.T ADD CONSTRAINT T_NAME_DF DEFAULT '     ' FOR NAME\n"},
      {"text to number: dropped and added again, never set aside", nullptr,
       {{"CITY", 'N', 'C', 8, 8, 0, 0, ACT_CHGTYPE}}, true,
       kCityLookups +
       "EXEC DROP STATISTICS T.ST_NC\nEXEC ALTER TABLE dbo.T DROP COLUMN CITY\n"
       "EXEC ALTER TABLE dbo.T ADD CITY FLOAT NOT NULL  CONSTRAINT T_CITY_DF DEFAULT 0\n"},
      {"number to text in the server's batch loop",
       "AlterInBlocks=3",
       {{"CITY", 'C', 'N', 8, 8, 0, 0, ACT_CHGTYPE}},
       true,
       "EXEC SELECT TOP 1 R_E_C_N_O_ FROM dbo.T WHERE CITY >= 100000000 OR CITY <= -10000000\n" +
       kCityLookups +
       "EXEC DROP STATISTICS T.ST_NC\n"
       "EXEC sp_rename 'T.CITY', 'TMPC0'\n"
       "EXEC ALTER TABLE dbo.T ADD CITY VARCHAR(8) NOT NULL  CONSTRAINT T_CITY_DF DEFAULT "
       "'        '\n"
       // The batch is one statement of several lines.
       "EXEC DECLARE @BatchSize INT, @MinRecno BIGINT, @MaxRecno BIGINT;\n"
       "EXEC ALTER TABLE dbo.T DROP COLUMN  TMPC0\n",
       "EXEC DECLARE @BatchSize INT, @MinRecno BIGINT, @MaxRecno BIGINT;\nSET @BatchSize = 4096;\n"
       "select @MinRecno = min(R_E_C_N_O_) from T;\nselect @MaxRecno = max(R_E_C_N_O_) from T;\n"
       "WHILE(@MinRecno <= @MaxRecno)\nBEGIN\nUPDATE dbo.T SET CITY = cast( cast( TMPC0 as int ) "
       "as char( 8) ) WHERE R_E_C_N_O_ >= @MinRecno AND R_E_C_N_O_ <= @MinRecno + @BatchSize;\n"
       "SET @MinRecno = @MinRecno + @BatchSize + 1;\nEND;\n\n"},
  };
  for (auto& c : cases) {
    Settings();
    if (c.key) {
      std::string kv = c.key;
      SetDBIniValue("MSSQL", kv.substr(0, kv.find('=')).c_str(), kv.substr(kv.find('=') + 1).c_str());
    }
    Open(std::string(c.rules ? c.rules : "") + kTable);
    tAutoArray<tActionField> list;
    Changes(list, c.changes);
    tTableDefinition def("T", "E1");
    EXPECT_EQ(bool(conn->AlterTable("T", list, &def)), c.ok)
        << c.what << ": " << conn->LastErrorText().Str();
    EXPECT_EQ(Statements(), "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\n" + c.statements)
        << c.what;
    if (c.journalHas) { EXPECT_NE(Journal().find(c.journalHas), std::string::npos) << Journal(); }
    conn.reset();
  }
}

TEST_F(MSSQLAlter, ValueCopyWays) {
  tAutoArray<tActionField> list;
  // In record-number blocks: from one below the lowest number, so that row
  // is converted too.
  SetDBIniValue("MSSQL", "AlterInBlocks", "1");
  Open(kTable);
  Changes(list, {{"MEMO", 'M', 'C', 11, 30, 0, 0, ACT_CHGTYPE}});
  tTableDefinition def("T", "E1");
  ASSERT_TRUE(conn->AlterTable("T", list, &def)) << conn->LastErrorText().Str();
  const std::string s = Statements();
  EXPECT_NE(s.find("EXEC SELECT MIN(R_E_C_N_O_) FROM dbo.T\n"
                   "EXEC UPDATE dbo.T SET MEMO = convert( varchar(max) , RTRIM(TMPC0) + char(0) ) "
                   "WHERE R_E_C_N_O_ > 4 AND R_E_C_N_O_ <= 4100\n"
                   "EXEC ALTER TABLE dbo.T DROP COLUMN  TMPC0\n"),
            std::string::npos)
      << s;

  // An unknown way is refused before anything changes: skipping the copy
  // would lose the values of the column set aside.
  conn.reset();
  SetDBIniValue("MSSQL", "AlterInBlocks", "5");
  Open(kTable);
  tAutoArray<tActionField> again;
  Changes(again, {{"CITY", 'C', 'N', 8, 8, 0, 0, ACT_CHGTYPE}});
  EXPECT_FALSE(conn->AlterTable("T", again, &def));
  EXPECT_EQ(conn->LastError(), -19);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Invalid AlterInBlocks value 5"),
            std::string::npos);
  EXPECT_EQ(Statements(), "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\n"
                          "EXEC SELECT TOP 1 R_E_C_N_O_ FROM dbo.T WHERE CITY >= 100000000 OR "
                          "CITY <= -10000000\n");
  // The same setting does not stop a change without a value copy.
  tAutoArray<tActionField> adds;
  Changes(adds, {{"A", 'C', 'C', 5, 0, 0, 0, ACT_ADDFIELD}});
  EXPECT_TRUE(conn->AlterTable("T", adds, &def));
}

TEST_F(MSSQLAlter, EmptyTablesAndRefusedNames) {
  Open("when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.E\ncolumns M INTEGER 10\nrow \\N\n"
       "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.GONE\nerror 42S02 208 Invalid object\n");
  tTableDefinition def("E", "E1");
  // No row to convert: the column is dropped and added again.
  tAutoArray<tActionField> list;
  Changes(list, {{"CITY", 'C', 'N', 8, 8, 0, 0, ACT_CHGTYPE}});
  ASSERT_TRUE(conn->AlterTable("E", list, &def));
  EXPECT_EQ(list.Get(0)->action, ACT_RENEW);
  const std::string s = Statements();
  EXPECT_NE(s.find("EXEC ALTER TABLE dbo.E DROP COLUMN CITY\n"
                   "EXEC ALTER TABLE dbo.E ADD CITY VARCHAR(8) NOT NULL  CONSTRAINT E_CITY_DF "
                   "DEFAULT '        '\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("sp_rename"), std::string::npos);
  // Without the highest record number nothing is changed.
  ClearJournal();
  tAutoArray<tActionField> gone;
  Changes(gone, {{"CITY", 'C', 'N', 8, 8, 0, 0, ACT_CHGTYPE}});
  EXPECT_FALSE(conn->AlterTable("GONE", gone, &def));
  EXPECT_EQ(Statements(), "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.GONE\n");
  // Names reach no statement unless they are identifiers.
  ClearJournal();
  tAutoArray<tActionField> evil;
  Changes(evil, {{"X INT; DROP TABLE T2 --", 'C', 'C', 2, 0, 0, 0, ACT_ADDFIELD}});
  EXPECT_FALSE(conn->AlterTable("E", evil, &def));
  EXPECT_FALSE(conn->AlterTable("E')--", list, &def));
  EXPECT_EQ(Statements(), "");
}

TEST_F(MSSQLAlter, RebuildThroughTheCopyTable) {
  SetDBIniValue("MSSQL", "ForceAlterTable", "0");
  const char* bkpExists =
      "when SELECT name FROM sys.objects WHERE object_id = object_id(?) AND type = 'U'\n"
      "params 'dbo.T_BKP'\ncolumns NAME VARCHAR 128\nrow T_BKP\n";
  const char* rows =
      "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T_BKP\ncolumns M INTEGER 10\nrow 40\n";
  // A copy left behind that was never marked as copied back may hold the
  // only rows: when they cannot be copied back (here the catalogue does not
  // describe it) it is kept and the table is not changed.
  Open(std::string(kTable) + bkpExists);
  tAutoArray<tActionField> list;
  Changes(list, {{"CITY", 'C', 'N', 8, 8, 0, 0, ACT_CHGTYPE},
                 {"NAME", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN},
                 {"OLD", 'C', 'C', 3, 3, 0, 0, ACT_DELFIELD},
                 {"NEW", 'L', 'L', 1, 0, 0, 0, ACT_ADDFIELD}});
  tTableDefinition def("T", "E1");
  def.AddField("CITY", 'N', 8, 0, true, true);
  def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  def.AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
  def.SetAutoRecno(true);
  EXPECT_FALSE(conn->AlterStructure("T", list, &def));
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("rows the table lacks are kept in T_BKP"),
            std::string::npos)
      << conn->LastErrorText().Str();
  EXPECT_EQ(Statements().find("DROP TABLE"), std::string::npos) << Statements();
  conn.reset();

  // Marked: it goes, and the rebuild runs.
  Open(std::string(kTable) + bkpExists + rows +
       "when SELECT CONVERT(varchar(128), value) FROM sys.extended_properties*\n"
       "columns V VARCHAR 128\nrow copied back\n");
  ASSERT_TRUE(conn->AlterTable("T", list, &def)) << conn->LastErrorText().Str();
  const std::string s = Statements();
  const char* steps[] = {
      "EXEC DROP TABLE dbo.T_BKP\n",
      "EXEC select * into T_BKP from T\n",
      "EXEC CREATE INDEX T_BKPIDX ON T_BKP(R_E_C_N_O_)\n",
      "EXEC DROP TABLE dbo.T\n",
      // The rebuilt table keeps its identity record numbers.
      "EXEC CREATE TABLE dbo.T(CITY VARCHAR(8) NOT NULL  CONSTRAINT T_CITY_DF DEFAULT '        ',"
      "NAME VARCHAR(5) NOT NULL  CONSTRAINT T_NAME_DF DEFAULT '     ',NEW VARCHAR(1) NOT NULL  "
      "CONSTRAINT T_NEW_DF DEFAULT 'F',D_E_L_E_T_ VARCHAR(1) NOT NULL  CONSTRAINT T_D_E_L_E_T__DF "
      "DEFAULT ' ',R_E_C_N_O_ INT NOT NULL  IDENTITY (1,1),I_N_S_D_T_ DATETIME NULL  CONSTRAINT "
      "T_I_N_S_D_T__DF  DEFAULT GETUTCDATE() , CONSTRAINT T_PK PRIMARY KEY CLUSTERED "
      "(R_E_C_N_O_) )\n",
      "EXEC SET IDENTITY_INSERT T ON\n",
      "EXEC INSERT INTO T(CITY,NAME,D_E_L_E_T_,R_E_C_N_O_,I_N_S_D_T_) select cast( cast( CITY as "
      "int ) as char( 8 ) ),substring(NAME,1,5),D_E_L_E_T_,R_E_C_N_O_,I_N_S_D_T_ from T_BKP  "
      "WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n",
      "EXEC SET IDENTITY_INSERT T OFF\n",
      "EXEC EXECUTE sp_addextendedproperty N'velmorix.backup', N'copied back', N'SCHEMA', "
      "N'dbo', N'TABLE', N'T_BKP'\n",
  };
  size_t at = 0;
  for (const char* step : steps) {
    const size_t p = s.find(step, at);
    EXPECT_NE(p, std::string::npos) << step << "\n--- in ---\n" << s;
    if (p != std::string::npos) at = p;
  }
}

// Each statement of an in-place change in turn fails: the answer is false
// and nothing after it runs (a column set aside keeps its values under its
// scratch name). Only the emptiness test may fail and the change go on: a
// column it cannot answer for is cut, not dropped.
TEST_F(MSSQLAlter, EveryStepFailingEndsTheChange) {
  const std::string rules =
      "when SELECT TOP 1 CITY FROM T WHERE*\ncolumns CITY VARCHAR 8\nrow Lyon\n"
      "when select oo.name from sysobjects o*c.name = 'CITY'*\ncolumns N VARCHAR 128\nrow T_CITY_DF\n";
  auto alter = [&](const std::string& failing) {
    Settings();
    Open((failing.empty() ? "" : "once " + failing + "\nerror 40001 1205 injected\n") + rules + kTable);
    conn->SetUUIDFields("GUID");
    tAutoArray<tActionField> list;
    Changes(list, {{"NAME", 'M', 'C', 10, 10, 0, 0, ACT_CHGTYPE},
                   {"CITY", 'C', 'C', 5, 8, 0, 0, ACT_CHGLEN},
                   {"OLD", 'C', 'C', 3, 3, 0, 0, ACT_DELFIELD},
                   {"GUID", 'C', 'C', 36, 0, 0, 0, ACT_ADDFIELD},
                   {"NOTE", 'M', 'M', 10, 0, 0, 0, ACT_ADDFIELD}});
    tTableDefinition def("T", "E1");
    const bool ok = conn->AlterTable("T", list, &def);
    std::vector<std::string> ran;
    std::stringstream in(Statements());
    for (std::string l; std::getline(in, l);) ran.push_back(l);
    conn.reset();
    return std::make_pair(ok, ran);
  };
  const auto [ok, all] = alter("");
  ASSERT_TRUE(ok);
  // One copy for the column set aside and the one cut; the added memo
  // takes no value.
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "EXEC UPDATE dbo.T SET NAME = convert( varbinary(max) , RTRIM(TMPC0) + "
                      "char(0) ),CITY =  substring(CITY,1,5)"),
            all.end());
  // Every kind of step is there, each text once.
  for (const char* step : {"EXEC DROP INDEX T.T_NAME", "EXEC sp_rename 'T.NAME', 'TMPC0'",
                           "EXEC ALTER TABLE dbo.T DROP COLUMN OLD", "EXEC ALTER TABLE dbo.T ADD NAME",
                           "EXEC UPDATE dbo.T SET NAME", "EXEC ALTER TABLE dbo.T DROP COLUMN  TMPC0",
                           "EXEC ALTER TABLE dbo.T ALTER COLUMN CITY VARCHAR(5) NOT NULL",
                           "EXEC ALTER TABLE dbo.T ADD CONSTRAINT T_CITY_DF",
                           "EXEC CREATE INDEX T_GUID_UUID"}) {
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const std::string& l) { return l.rfind(step, 0) == 0; }),
              1)
        << step;
  }
  for (size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE(all[k]);
    ASSERT_EQ(all[k].rfind("EXEC ", 0), 0u);
    // Patterns are trimmed: a text that ends in a blank ends in "*".
    std::string pattern = all[k].substr(5);
    if (pattern.back() == ' ') pattern += "*";
    const auto [failedOk, ran] = alter(pattern);
    if (all[k].rfind("EXEC SELECT TOP 1 CITY", 0) == 0) {
      EXPECT_TRUE(failedOk);
      EXPECT_EQ(ran, all);
      continue;
    }
    EXPECT_FALSE(failedOk);
    EXPECT_EQ(ran, std::vector<std::string>(all.begin(), all.begin() + long(k) + 1));
  }
}

// With ForceAlterTable 0 a type change or a shortened text column, first
// in the list or alone, takes the rebuild (a column whose values cannot be
// converted is not copied); every other change stays in place.
TEST_F(MSSQLAlter, WithoutForceAlterTableConversionsTakeTheRebuild) {
  struct {
    const char* what;
    tChange change;
    bool rebuilt;
    const char* statement;  // a statement that runs
  } cases[] = {
      {"text lengthened", {"NAME", 'C', 'C', 20, 10, 0, 0, ACT_CHGLEN}, false,
       "EXEC ALTER TABLE dbo.T ALTER COLUMN NAME VARCHAR(20) NOT NULL\n"},
      {"number shortened", {"N", 'N', 'N', 10, 12, 0, 0, ACT_CHGLEN}, false, ""},
      {"text shortened", {"NAME", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN}, true,
       "EXEC INSERT INTO T(NAME,D_E_L_E_T_,R_E_C_N_O_) select substring(NAME,1,5),D_E_L_E_T_,"
       "R_E_C_N_O_ from T_BKP "},
      {"text to number", {"CITY", 'N', 'C', 8, 8, 0, 0, ACT_CHGTYPE}, true,
       "EXEC INSERT INTO T(D_E_L_E_T_,R_E_C_N_O_) select D_E_L_E_T_,R_E_C_N_O_ from T_BKP "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings();
    SetDBIniValue("MSSQL", "ForceAlterTable", "0");
    Open(std::string(kTable) +
         "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T_BKP\ncolumns M INTEGER 10\nrow 40\n");
    tAutoArray<tActionField> list;
    Changes(list, {c.change});
    tTableDefinition def("T", "E1");
    def.AddField(c.change.name, c.change.fromtype, c.change.fromlen, 0, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    EXPECT_TRUE(conn->AlterTable("T", list, &def)) << conn->LastErrorText().Str();
    const std::string s = Statements();
    EXPECT_EQ(s.find("EXEC select * into T_BKP from T\n") != std::string::npos, c.rebuilt) << s;
    EXPECT_NE(s.find(c.statement), std::string::npos) << s;
    if (!c.rebuilt) { EXPECT_EQ(s.find("T_BKP"), std::string::npos) << s; }
    conn.reset();
  }
}

// The backup mark is written only on a table name that is an identifier.
TEST_F(MSSQLAlter, BackupMarkOnlyOnAnIdentifier) {
  Settings();
  Open();
  EXPECT_FALSE(conn->SetTableComment("T_BKP'; DROP TABLE T --", "copied back", "r"));
  EXPECT_EQ(Statements(), "");
  EXPECT_TRUE(conn->SetTableComment("T_BKP", "copied back", "r"));
  EXPECT_EQ(Statements(), "EXEC EXECUTE sp_addextendedproperty N'velmorix.backup', N'copied back', "
                          "N'SCHEMA', N'dbo', N'TABLE', N'T_BKP'\n");
}

// Online: added columns go in as NULL columns, their defaults follow, and
// the rows still NULL in every added column are filled block by block; a
// date-time or memo column gets neither default nor fill.
TEST_F(MSSQLAlter, ColumnsAddedWhileTheTableIsInUse) {
  Open(kTable);
  tAutoArray<tActionField> list;
  Changes(list, {{"A", 'C', 'C', 3, 0, 0, 0, ACT_ADDFIELD},
                 {"N", 'N', 'N', 10, 0, 2, 0, ACT_ADDFIELD},
                 {"L", 'L', 'L', 1, 0, 0, 0, ACT_ADDFIELD},
                 {"J", 'J', 'J', 8, 0, 0, 0, ACT_ADDFIELD},
                 {"M", 'M', 'M', 10, 0, 0, 0, ACT_ADDFIELD},
                 {"KEPT", 'C', 'C', 5, 5, 0, 0, ACT_NONE}});
  tTableDefinition def("T", "E1");
  ASSERT_TRUE(conn->AlterTableAddFields("T", list, &def, nullptr, nullptr))
      << conn->LastErrorText().Str();
  EXPECT_EQ(Statements(),
            "EXEC ALTER TABLE dbo.T ADD A VARCHAR(3) NULL ,N FLOAT NULL ,L VARCHAR(1) NULL ,J "
            "DATETIME NULL ,M VARBINARY(MAX) NULL \n"
            "EXEC ALTER TABLE dbo.T ADD CONSTRAINT T_A_DF DEFAULT '   ' FOR A\n"
            "EXEC ALTER TABLE dbo.T ADD CONSTRAINT T_N_DF DEFAULT 0 FOR N\n"
            "EXEC ALTER TABLE dbo.T ADD CONSTRAINT T_L_DF DEFAULT 'F' FOR L\n"
            "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\n"
            "EXEC UPDATE dbo.T SET A = '   ' , N = 0 , L = 'F' WHERE A IS NULL  AND N IS NULL  AND "
            "L IS NULL  AND R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n");
  // Fixed NOT NULL columns stay the rule for later creations.
  EXPECT_FALSE(conn->bFieldsAcceptNull);
  // An empty table: the columns and defaults, no fill.
  Script(std::string(kMSSQLSession) + kTable +
         "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.E\ncolumns M INTEGER 10\nrow \\N\n");
  ClearJournal();
  tAutoArray<tActionField> one;
  Changes(one, {{"A", 'C', 'C', 3, 0, 0, 0, ACT_ADDFIELD}});
  EXPECT_TRUE(conn->AlterTableAddFields("E", one, &def, nullptr, nullptr))
      << conn->LastErrorText().Str();
  EXPECT_EQ(Statements().find("UPDATE"), std::string::npos) << Statements();
  // Only a date-time column: added, nothing to fill.
  ClearJournal();
  tAutoArray<tActionField> stamp;
  Changes(stamp, {{"J", 'J', 'J', 8, 0, 0, 0, ACT_ADDFIELD}});
  EXPECT_TRUE(conn->AlterTableAddFields("T", stamp, &def, nullptr, nullptr));
  EXPECT_EQ(Statements(), "EXEC ALTER TABLE dbo.T ADD J DATETIME NULL \n");
  // Names that are no identifiers reach no statement.
  ClearJournal();
  EXPECT_FALSE(conn->AlterTableAddFields("T; DROP TABLE X", list, &def, nullptr, nullptr));
  tAutoArray<tActionField> evil;
  Changes(evil, {{"A INT; --", 'C', 'C', 3, 0, 0, 0, ACT_ADDFIELD}});
  EXPECT_FALSE(conn->AlterTableAddFields("T", evil, &def, nullptr, nullptr));
  EXPECT_EQ(Statements(), "");
}

// An online add of a date, logical or number column renews the table's
// rows of the field registry, both statements as one; when that fails the
// old rows stay and the change answers false before any default is added.
TEST_F(MSSQLAlter, OnlineAddRenewsTheFieldRegistryOrFails) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "registry refused" : "registry renewed");
    Open(std::string(kTable) +
         (fails ? "when INSERT INTO *ZIX_FIELD*\nerror 42000 229 permission denied\n" : ""));
    tAutoArray<tActionField> list;
    Changes(list, {{"DT", 'D', 'D', 8, 0, 0, 0, ACT_ADDFIELD}});
    tTableDefinition def("T", "E1"), next("T", "E1");
    next.AddField("DT", 'D', 8, 0, true, true);
    next.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    next.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    EXPECT_EQ(bool(conn->AlterTableAddFields("T", list, &def, &next, nullptr)), !fails)
        << conn->LastErrorText().Str();
    const std::string j = Journal();
    const size_t del = j.find("DELETE FROM dbo.ZIX_FIELD WHERE FIELD_TABLE = ");
    const size_t ins = j.find("INSERT INTO dbo.ZIX_FIELD (FIELD_TABLE, FIELD_NAME, FIELD_TYPE, "
                              "FIELD_PREC, FIELD_DEC) VALUES (");
    ASSERT_NE(del, std::string::npos) << j;
    ASSERT_NE(ins, std::string::npos) << j;
    EXPECT_LT(del, ins);
    EXPECT_NE(j.find(fails ? "ROLLBACK" : "COMMIT", ins), std::string::npos) << j;
    EXPECT_EQ(j.find("ADD CONSTRAINT") != std::string::npos, !fails) << j;
  }
}

// Online adds of columns whose definition names its own default (new
// UUIDs) or that hold UUIDs: no second default constraint, whose name
// would exist already, and no blank fill, which no UUID column takes.
TEST_F(MSSQLAlter, OnlineAddOfUuidAndStampColumnsNamesEachDefaultOnce) {
  Open(kTable);
  conn->SetUUIDFields("GUID");
  conn->SetUUIDFields_NC("GNC");
  conn->SetNewUUIDFieldsPK("NPK");
  conn->SetNewUUIDFieldsFK("NFK");
  tAutoArray<tActionField> list;
  Changes(list, {{"GUID", 'C', 'C', 36, 0, 0, 0, ACT_ADDFIELD},
                 {"GNC", 'C', 'C', 36, 0, 0, 0, ACT_ADDFIELD},
                 {"NPK", 'C', 'C', 16, 0, 0, 0, ACT_ADDFIELD},
                 {"NFK", 'C', 'C', 16, 0, 0, 0, ACT_ADDFIELD},
                 {"A", 'C', 'C', 3, 0, 0, 0, ACT_ADDFIELD}});
  tTableDefinition def("T", "E1");
  ASSERT_TRUE(conn->AlterTableAddFields("T", list, &def, nullptr, nullptr))
      << conn->LastErrorText().Str();
  const std::string s = Statements();
  // Every constraint name is sent once.
  for (const char* name : {"T_GUID_DF", "T_NPK_DF", "T_NFK_DF", "T_A_DF"}) {
    size_t n = 0;
    for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << name << "\n" << s;
  }
  EXPECT_EQ(s.find("T_GNC_DF"), std::string::npos) << s;
  EXPECT_NE(s.find("EXEC ALTER TABLE dbo.T ADD CONSTRAINT T_A_DF DEFAULT '   ' FOR A\n"
                   "EXEC SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.T\n"
                   "EXEC UPDATE dbo.T SET A = '   ' WHERE A IS NULL  AND R_E_C_N_O_ > 0 AND "
                   "R_E_C_N_O_ <= 4096\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("GUID = "), std::string::npos) << s;
}

// The stamp trigger switches: the texts, and names that are no identifiers
// reach no statement.
TEST_F(MSSQLAlter, TriggerSwitches) {
  Open(kTable);
  EXPECT_TRUE(conn->DisableTrigger("T", "T_STAMP", "R"));
  EXPECT_TRUE(conn->EnableTrigger("T", "T_STAMP", "R"));
  EXPECT_FALSE(conn->DisableTrigger("T; DROP TABLE T", "T_STAMP", "R"));
  EXPECT_FALSE(conn->EnableTrigger("T", "X ON T; --", "R"));
  EXPECT_EQ(Statements(), "EXEC DISABLE TRIGGER T_STAMP ON T\nEXEC ENABLE TRIGGER T_STAMP ON T\n");
}

// Any online change: the new table, the log table and its triggers, the
// first copy in blocks, rounds that replay the log (bound up to the highest
// log id) until the table is held with an empty log, then the swap (the old
// table aside, the new one in, the old one dropped).
TEST_F(MSSQLAlter, OnlineChangeThroughTheNewTable) {
  Open(std::string(kTable) +
       "when SELECT name FROM sys.objects WHERE object_id = object_id(?) AND type = 'U'\n"
       "params 'dbo.T_NEW'\ncolumns NAME VARCHAR 128\nrow T_NEW\n"
       "once SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n"
       "columns MAXID INTEGER 10, MINID INTEGER 10\nrow 7|3\n"
       "when SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n"
       "columns MAXID INTEGER 10, MINID INTEGER 10\nrow \\N|\\N\n"
       "when SELECT name FROM sysobjects WHERE type ='D'*\ncolumns N VARCHAR 128\n"
       "row T_NEW_CITY_DF\n");
  tAutoArray<tActionField> list;
  Changes(list, {{"CITY", 'C', 'N', 8, 8, 0, 0, ACT_CHGTYPE},
                 {"NAME", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN},
                 {"OLD", 'C', 'C', 3, 3, 0, 0, ACT_DELFIELD}});
  tTableDefinition def("T", "E1");
  def.AddField("CITY", 'N', 8, 0, true, true);
  def.AddField("NAME", 'C', 10, 0, true, true);
  def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  def.AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
  tTableDefinition next("T", "E1");
  next.AddField("CITY", 'C', 8, 0, true, true);
  next.AddField("NAME", 'C', 5, 0, true, true);
  next.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  next.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
  ASSERT_TRUE(conn->AlterStructOnline("T", list, &def, &next, nullptr))
      << conn->LastErrorText().Str();
  EXPECT_STREQ(next.TableName(), "T");
  const std::string s = Statements();
  const std::string copy =
      "INSERT INTO T_NEW(CITY,NAME,R_E_C_N_O_,D_E_L_E_T_,I_N_S_D_T_) SELECT cast( cast( CITY as "
      "int ) as char( 8 ) ),left(NAME,5),R_E_C_N_O_,D_E_L_E_T_,I_N_S_D_T_ FROM T";
  const std::string steps[] = {
      "EXEC DROP TABLE dbo.T_NEW\n",
      "EXEC CREATE TABLE dbo.T_NEW(CITY VARCHAR(8) NOT NULL  CONSTRAINT T_NEW_CITY_DF DEFAULT",
      "EXEC CREATE TABLE dbo.T_LOGOP ( RECNO INT , OP CHAR(1) , ID INT IDENTITY (1,1) )\n",
      "EXEC CREATE TRIGGER dbo.T_ILOG ON T AFTER INSERT AS BEGIN\n",
      "EXEC CREATE TRIGGER dbo.T_ULOG ON T AFTER UPDATE AS BEGIN\n",
      "EXEC CREATE TRIGGER dbo.T_DLOG ON T AFTER DELETE AS BEGIN\n",
      "EXEC set transaction isolation level read committed\n",
      "EXEC " + copy + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096\n",
      "EXEC SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n",
      "PREPARE " + copy +
          " WHERE R_E_C_N_O_ IN ( SELECT RECNO from T_LOGOP WHERE OP = 'I' AND ID <= ? ) AND "
          "R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM T_NEW )\nPARAM 1 C=8 SQL=8 7\n",
      "PREPARE UPDATE T_NEW SET CITY=cast( cast( O.CITY as int ) as char( 8 ) ),NAME=left(O.NAME,5),"
      "D_E_L_E_T_ = O.D_E_L_E_T_ FROM T_NEW AS D  INNER JOIN T AS O ON D.R_E_C_N_O_ = O.R_E_C_N_O_  "
      "WHERE D.R_E_C_N_O_ IN ( SELECT RECNO from T_LOGOP WHERE OP = 'U' AND ID <= ? )\n",
      "PREPARE DELETE FROM T_NEW WHERE R_E_C_N_O_ IN ( SELECT RECNO from T_LOGOP WHERE OP = 'D' AND "
      "ID <= ? )\n",
      "PREPARE DELETE FROM T_LOGOP WHERE ID <= ? \n",
      "EXEC SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n",
      "EXEC sp_rename 'dbo.T','T_OLD'\n",
      "EXEC sp_rename 'dbo.T_NEW','T'\n",
      "EXEC DROP TABLE T_OLD\n",
      "EXEC sp_rename 'T_NEW_PK','T_PK','OBJECT'\n",
      "EXEC SELECT name FROM sysobjects WHERE type ='D' AND parent_obj=OBJECT_ID('dbo.T')\n",
      "EXEC sp_rename 'T_NEW_CITY_DF','T_CITY_DF','OBJECT'\n",
      "EXEC DROP TABLE T_LOGOP\n",
  };
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t p = s.find(step, at);
    EXPECT_NE(p, std::string::npos) << step << "\n--- in ---\n" << s;
    if (p != std::string::npos) at = p;
  }
  EXPECT_NE(Journal().find("EXEC CREATE TRIGGER dbo.T_DLOG ON T AFTER DELETE AS BEGIN\n"
                           "INSERT INTO dbo.T_LOGOP( RECNO , OP ) SELECT R_E_C_N_O_ , 'D' FROM "
                           "DELETED;\nEND;\n"),
            std::string::npos);
  // A temporary table is refused before anything is made.
  ClearJournal();
  EXPECT_FALSE(conn->AlterStructOnline("##TMPA_57", list, &def, &next, nullptr));
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Unable to Alter Temporary Table Structure"),
            std::string::npos);
  EXPECT_EQ(Statements(), "");
}

// An online change of T on an empty log: NAME shortened from 10 to 5.
const char* const kEmptyLog =
    "when SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n"
    "columns MAXID INTEGER 10, MINID INTEGER 10\nrow \\N|\\N\n"
    "when SELECT OBJECT_ID(?,'TR') AS OBJID\ncolumns OBJID INTEGER 10\nrow \\N\n";
struct tNameChange {
  tNameChange() {
    Changes(list, {{"NAME", 'C', 'C', 5, 10, 0, 0, ACT_CHGLEN}});
    for (tTableDefinition* d : {&def, &next}) {
      d->AddField("NAME", 'C', d == &def ? 10 : 5, 0, true, true);
      d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
      d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    }
  }
  bool Run(tMSSQLConnection* conn) {
    return conn->AlterStructOnline("T", list, &def, &next, nullptr);
  }
  tAutoArray<tActionField> list;
  tTableDefinition def{"T", "E1"}, next{"T", "E1"};
};

// A table the database numbers: the copies write its numbers into the new
// table with IDENTITY_INSERT on, switched off before the swap; large numbers
// make the log's column BIGINT.
TEST_F(MSSQLAlter, OnlineChangeOfATableTheDatabaseNumbers) {
  Open(std::string(kTable) + kEmptyLog);
  tNameChange change;
  change.def.SetAutoRecno(true);
  change.def.SetLargeRecno(true);
  ASSERT_TRUE(change.Run(conn.get())) << conn->LastErrorText().Str();
  const std::string s = Statements();
  size_t at = 0;
  for (const char* step : {"EXEC CREATE TABLE dbo.T_LOGOP ( RECNO BIGINT ,",
                           "EXEC SET IDENTITY_INSERT T_NEW ON\n", "EXEC INSERT INTO T_NEW(",
                           "EXEC SET IDENTITY_INSERT T_NEW OFF\n", "EXEC sp_rename 'dbo.T','T_OLD'\n"}) {
    const size_t p = s.find(step, at);
    EXPECT_NE(p, std::string::npos) << step << "\n--- in ---\n" << s;
    if (p != std::string::npos) at = p;
  }
}

// A failing step of the swap never leaves the rows without a table named
// for them: the old table steps aside before the new one takes the name
// and is dropped only after; a name the swap needs that is taken is refused
// before anything is made.
TEST_F(MSSQLAlter, OnlineSwapThatFailsKeepsTheRows) {
  const std::string asideFails = "when sp_rename 'dbo.T','T_OLD'\nerror 42000 15335 in use\n";
  const std::string inFails = "when sp_rename 'dbo.T_NEW','T'\nerror 42000 15225 no item\n";
  const std::string backFails = "when sp_rename 'dbo.T_OLD','T'\nerror 42000 15225 lost\n";
  const std::string asideTaken =
      "when SELECT name FROM sys.objects WHERE object_id = object_id(?) AND type = 'U'\n"
      "params 'dbo.T_OLD'\ncolumns NAME VARCHAR 128\nrow T_OLD\n";
  struct {
    std::string rules;
    std::string renames;  // the swap's renames, in order
    const char* error;
  } cases[] = {
      {asideFails, "EXEC sp_rename 'dbo.T','T_OLD'\n", "in use"},
      {inFails,
       "EXEC sp_rename 'dbo.T','T_OLD'\nEXEC sp_rename 'dbo.T_NEW','T'\n"
       "EXEC sp_rename 'dbo.T_OLD','T'\n",
       "no item"},
      {inFails + backFails,
       "EXEC sp_rename 'dbo.T','T_OLD'\nEXEC sp_rename 'dbo.T_NEW','T'\n"
       "EXEC sp_rename 'dbo.T_OLD','T'\n",
       "the table is named T_OLD and the altered copy T_NEW"},
      {asideTaken, "", "Table T_OLD exists"},
  };
  for (auto& k : cases) {
    Open(std::string(kTable) + k.rules + kEmptyLog);
    tNameChange change;
    EXPECT_FALSE(change.Run(conn.get())) << k.error;
    EXPECT_NE(std::string(conn->LastErrorText().Str()).find(k.error), std::string::npos)
        << conn->LastErrorText().Str();
    const std::string s = Statements();
    std::string renames;
    for (size_t p = 0; (p = s.find("EXEC sp_rename", p)) != std::string::npos; ++p)
      renames += s.substr(p, s.find('\n', p) + 1 - p);
    EXPECT_EQ(renames, k.renames) << k.error;
    // Neither table is dropped by the swap.
    EXPECT_EQ(s.find("EXEC DROP TABLE T\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("EXEC DROP TABLE T_OLD\n"), std::string::npos) << s;
    if (k.renames.empty()) {
      EXPECT_EQ(s.find("CREATE TABLE"), std::string::npos) << s;
    }
  }
}

// Every way an online change fails or stops removes what it made (the log
// triggers first, then the log table, then the new table), keeps a new
// table that holds the only altered copy, and leaves the failure's own
// message; the rounds stop after AlterOnlineTimeout seconds.
TEST_F(MSSQLAlter, OnlineChangeThatFailsOrStopsRemovesWhatItMade) {
  const std::string triggers =
      "EXEC DROP TRIGGER dbo.T_DLOG\nEXEC DROP TRIGGER dbo.T_ULOG\nEXEC DROP TRIGGER dbo.T_ILOG\n";
  const std::string logAndNew = "EXEC DROP TABLE dbo.T_LOGOP\nEXEC DROP TABLE dbo.T_NEW\n";
  struct {
    const char* timeout;
    std::string rules;
    const char* error;
    std::string drops;  // the journal's end
  } cases[] = {
      {"600", "when CREATE TABLE dbo.T_LOGOP*\nerror 42S01 2714 log exists\n", "log exists",
       "EXEC CREATE TABLE dbo.T_LOGOP ( RECNO INT , OP CHAR(1) , ID INT IDENTITY (1,1) )\n"
       "EXEC DROP TABLE dbo.T_NEW\n"},
      {"600", "when CREATE TRIGGER dbo.T_ULOG*\nerror 42000 2108 refused\n", "refused",
       "EXEC DROP TRIGGER dbo.T_ILOG\n" + logAndNew},
      // A cleanup drop that fails does not replace the failure's message.
      {"600",
       "when INSERT INTO T_NEW*\nerror 23000 2627 duplicate key\n"
       "when DROP TRIGGER dbo.T_ULOG\nerror 42000 3701 cannot drop trigger\n",
       "duplicate key", triggers + logAndNew},
      {"600", "when sp_rename 'dbo.T_NEW','T'\nerror 42000 15225 no item\n", "no item",
       "EXEC sp_rename 'dbo.T_OLD','T'\n" + triggers + logAndNew},
      // Neither table has the name: the altered copy stays.
      {"600",
       "when sp_rename 'dbo.T_NEW','T'\nerror 42000 15225 no item\n"
       "when sp_rename 'dbo.T_OLD','T'\nerror 42000 15225 lost\n",
       "rename T_OLD back by hand", "EXEC sp_rename 'dbo.T_OLD','T'\n" + triggers +
       "EXEC DROP TABLE dbo.T_LOGOP\n"},
      // The new table has the name: the triggers stay with the old one.
      {"600", "when DROP TABLE T_OLD\nerror 42000 3701 cannot drop\n", "cannot drop",
       triggers + "EXEC DROP TABLE dbo.T_LOGOP\n"},
      {"600", "when sp_rename 'T_NEW_PK'*\nerror 42000 15248 no key\n", "no key",
       "EXEC sp_rename 'T_NEW_PK','T_PK','OBJECT'\nEXEC DROP TABLE dbo.T_LOGOP\n"},
      {"600", "when set transaction isolation level read committed\nerror 42000 50000 refused\n",
       "refused", triggers + logAndNew},
      // A log that cannot be read ends the change: it may hold what other
      // sessions changed after the last round.
      {"600",
       "once SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n"
       "columns MAXID INTEGER 10, MINID INTEGER 10\nrow \\N|\\N\n"
       "when SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n"
       "error 40001 1205 deadlock victim\n",
       "deadlock victim",
       "EXEC SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n" + triggers + logAndNew},
      {"0", "", "stopped after 0 seconds",
       "EXEC SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n" + triggers + logAndNew},
  };
  for (auto& k : cases) {
    SetDBIniValue("MSSQL", "AlterOnlineTimeout", k.timeout);
    Open(std::string(kTable) + k.rules + kEmptyLog);
    tNameChange change;
    EXPECT_FALSE(change.Run(conn.get())) << k.error;
    const std::string e = conn->LastErrorText().Str();
    EXPECT_NE(e.find(k.error), std::string::npos) << e;
    EXPECT_EQ(e.find("cannot drop trigger"), std::string::npos) << e;
    const std::string s = Statements();
    EXPECT_GE(s.size(), k.drops.size());
    EXPECT_EQ(s.substr(s.size() - std::min(s.size(), k.drops.size())), k.drops) << k.error;
  }
  SetDBIniValue("MSSQL", "AlterOnlineTimeout", "");
}

// A server going down ends the rounds: no swap without the exclusive open.
struct tShutdownStatus : tAlterStatus {
  explicit tShutdownStatus(tRunningAlterTableList* reg) : tAlterStatus(reg, "T", "E1") {}
  void SetStatus(const char* text) override {
    if (text && std::string(text).rfind("LOGSYNC,", 0) == 0) SetDbShutdownRequested(true);
    tAlterStatus::SetStatus(text);
  }
};

TEST_F(MSSQLAlter, OnlineRoundsEndWhenTheServerGoesDown) {
  Open(std::string(kTable) + kEmptyLog);
  tNameChange change;
  tRunningAlterTableList running;
  tShutdownStatus status(&running);
  const bool ok = conn->AlterStructOnline("T", change.list, &change.def, &change.next, &status);
  SetDbShutdownRequested(false);
  EXPECT_FALSE(ok);
  const std::string s = Statements();
  EXPECT_EQ(s.find("sp_rename"), std::string::npos) << s;
  const std::string drops = "EXEC DROP TABLE dbo.T_LOGOP\nEXEC DROP TABLE dbo.T_NEW\n";
  EXPECT_EQ(s.substr(s.size() - std::min(s.size(), drops.size())), drops) << s;
}

// The rounds with the server's lock engine: while another session has T
// open the change cannot hold it exclusively and replays the log round by
// round (SHARED); once that session closes T, a round takes the exclusive
// open, a last one finds the log empty (EXCLUSIVE), the swap runs with no
// other open admitted, and the exclusive open is given back whatever the
// swap's outcome.
struct tRoundsStatus : tAlterStatus {
  tRoundsStatus(tRunningAlterTableList* reg, tRecordLockServer& e, tTableDefinition& d)
      : tAlterStatus(reg, "T", "E1"), engine(e), def(d) {}
  void SetStatus(const char* text) override {
    const std::string t = text ? text : "";
    if (t.rfind("LOGSYNC,", 0) == 0 || t == "SWAPTABLE") seen += t + "\n";
    if (t.size() > 7 && t.compare(t.size() - 7, 7, ",SHARED") == 0 && ++shared == 2)
      engine.SetClose(kOther, def.Hash(), def.FullName(), 0);
    if (t == "SWAPTABLE") othersAdmitted = engine.SetOpen(kOther, def.Hash(), def.FullName(), false, 0);
    tAlterStatus::SetStatus(text);
  }
  static constexpr mshandleT kOther = mshandleT(4242);
  tRecordLockServer& engine;
  tTableDefinition& def;
  std::string seen;
  int shared = 0;
  bool othersAdmitted = true;
};

TEST_F(MSSQLAlter, OnlineRoundsWaitForTheExclusiveOpen) {
  struct {
    const char* what;
    std::string rules;
    bool ok;
  } cases[] = {
      {"swapped", "", true},
      {"swap refused", "when sp_rename 'dbo.T','T_OLD'\nerror 42000 15335 in use\n", false},
  };
  for (auto& k : cases) {
    Open(std::string(kTable) + k.rules +
         "once SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T_LOGOP\n"
         "columns MAXID INTEGER 10, MINID INTEGER 10\nrow 7|3\n" + kEmptyLog);
    tRecordLockServer engine;
    conn->SetLockEngine(&engine);
    tNameChange change;
    ASSERT_TRUE(engine.SetOpen(tRoundsStatus::kOther, change.def.Hash(), change.def.FullName(), false, 0));
    tRunningAlterTableList running;
    tRoundsStatus status(&running, engine, change.def);
    EXPECT_EQ(bool(conn->AlterStructOnline("T", change.list, &change.def, &change.next, &status)), k.ok)
        << k.what << conn->LastErrorText().Str();
    EXPECT_EQ(status.seen,
              "LOGSYNC,3,7,SHARED\nLOGSYNC,0,0,SHARED\nLOGSYNC,0,0,EXCLUSIVE\nSWAPTABLE\n")
        << k.what;
    EXPECT_FALSE(status.othersAdmitted) << k.what << ": T was not held exclusively in the swap";
    // The logged changes were replayed once, in the first round, while T was open elsewhere.
    const std::string s = Statements();
    size_t replays = 0;
    for (size_t p = 0; (p = s.find("PREPARE DELETE FROM T_LOGOP WHERE ID <= ? \nPARAM 1 C=8 SQL=8 7\n", p)) !=
                       std::string::npos;
         ++p)
      ++replays;
    EXPECT_EQ(replays, 1u) << k.what << "\n" << s;
    EXPECT_EQ(s.find("EXEC sp_rename 'dbo.T','T_OLD'\n") != std::string::npos, true) << k.what;
    // Given back: another session may now open T exclusively.
    EXPECT_TRUE(engine.SetOpen(tRoundsStatus::kOther, change.def.Hash(), change.def.FullName(), true, 0))
        << k.what;
    conn->SetLockEngine(nullptr);
  }
}

// A number turned into text of a given length: SQL Server writes "*" for
// one whose integer text is longer, so a row holding such a number (or one
// beyond int) refuses the change, in place, by rebuild or online, before
// anything is changed.
TEST_F(MSSQLAlter, NumbersTooWideForTheTextColumnRefuseTheChange) {
  struct {
    const char* what;
    const char* force;  // ForceAlterTable; nullptr: online
    int len;
    const char* where;  // the check's condition
    bool tooWide;
    bool checkRefused = false;  // the check itself fails: nothing may change either
  } cases[] = {
      {"in place", "1", 3, "CITY >= 1000 OR CITY <= -100", true},
      {"rebuild", "0", 3, "CITY >= 1000 OR CITY <= -100", true},
      {"online", nullptr, 3, "CITY >= 1000 OR CITY <= -100", true},
      {"online, one character", nullptr, 1, "CITY >= 10 OR CITY <= -1", true},
      {"online, wider than int", nullptr, 12, "CITY >= 2147483648 OR CITY <= -2147483649", true},
      {"in place, every number fits", "1", 10, "CITY >= 2147483648 OR CITY <= -1000000000", false},
      {"online, every number fits", nullptr, 3, "CITY >= 1000 OR CITY <= -100", false},
      {"in place, the check refused", "1", 3, "CITY >= 1000 OR CITY <= -100", false, true},
      {"online, the check refused", nullptr, 3, "CITY >= 1000 OR CITY <= -100", false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings();
    if (c.force) SetDBIniValue("MSSQL", "ForceAlterTable", c.force);
    const std::string check = std::string("SELECT TOP 1 R_E_C_N_O_ FROM dbo.T WHERE ") + c.where;
    Open(std::string(kTable) + kEmptyLog +
         (c.tooWide        ? "when " + check + "\ncolumns R INTEGER 10\nrow 17\n"
          : c.checkRefused ? "when " + check + "\nerror 42000 8115 Arithmetic overflow error\n"
                           : std::string()));
    tAutoArray<tActionField> list;
    Changes(list, {{"CITY", 'C', 'N', c.len, 8, 0, 0, ACT_CHGTYPE}});
    tTableDefinition def("T", "E1"), next("T", "E1");
    def.AddField("CITY", 'N', 8, 0, true, true);
    next.AddField("CITY", 'C', c.len, 0, true, true);
    for (tTableDefinition* d : {&def, &next}) {
      d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
      d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    }
    const bool ok = c.force ? conn->AlterTable("T", list, &def)
                            : conn->AlterStructOnline("T", list, &def, &next, nullptr);
    EXPECT_EQ(bool(ok), !c.tooWide && !c.checkRefused) << conn->LastErrorText().Str();
    const std::string s = Statements();
    EXPECT_NE(s.find("EXEC " + check + "\n"), std::string::npos) << s;
    if (c.tooWide)
      EXPECT_NE(std::string(conn->LastErrorText().Str())
                    .find("Table T column CITY holds a number that does not fit " +
                          std::to_string(c.len) + " characters (record 17): the table is unchanged."),
                std::string::npos)
          << conn->LastErrorText().Str();
    if (c.tooWide || c.checkRefused) {
      for (const char* change : {"ALTER ", "CREATE ", "INSERT ", "UPDATE ", "DROP ", "sp_rename", "into T_BKP"})
        EXPECT_EQ(s.find(change), std::string::npos) << change << " in\n" << s;
    }
    conn.reset();
  }
}

}  // namespace

// Whether the record-number column takes NULLs is the catalogue's answer;
// a column added under a UUID name gets its index after the change.
TEST_F(MSSQLAlter, RecnoNullRuleAndTheIndexOfAnAddedUuidColumn) {
  Settings();
  Open(std::string("when SELECT isnullable FROM syscolumns *\nparams 'dbo.T'\ncolumns N INTEGER 10\n"
                   "row 1\nwhen SELECT isnullable FROM syscolumns *\nparams 'dbo.U'\n"
                   "error 42000 208 Invalid object name\nwhen SELECT isnullable FROM syscolumns *\n"
                   "columns N INTEGER 10\nrow 0\n") +
       kTable);
  EXPECT_TRUE(conn->RecnoAcceptNull("T"));
  EXPECT_FALSE(conn->RecnoAcceptNull("V"));
  EXPECT_FALSE(conn->RecnoAcceptNull("U"));
  EXPECT_NE(Statements().find("PREPARE SELECT isnullable FROM syscolumns  WHERE name = 'R_E_C_N_O_'  "
                              "AND id = object_id(?)\nPARAM 1 C=1 SQL=1 'dbo.T'\n"),
            std::string::npos)
      << Statements();
  conn->SetUUIDFields("GUID");
  ClearJournal();
  tAutoArray<tActionField> list;
  Changes(list, {{"GUID", 'C', 'C', 36, 0, 0, 0, ACT_ADDFIELD}, {"A", 'C', 'C', 2, 0, 0, 0, ACT_ADDFIELD}});
  tTableDefinition def("T", "E1");
  ASSERT_TRUE(conn->AlterTable("T", list, &def)) << conn->LastErrorText().Str();
  const std::string s = Statements();
  const size_t add = s.find("EXEC ALTER TABLE dbo.T ADD GUID"), index = s.find("EXEC CREATE INDEX T_GUID_UUID ON T(GUID)");
  EXPECT_NE(add, std::string::npos) << s;
  EXPECT_NE(index, std::string::npos) << s;
  EXPECT_LT(add, index) << s;
  EXPECT_EQ(s.find("T_A_UUID"), std::string::npos) << s;
}
