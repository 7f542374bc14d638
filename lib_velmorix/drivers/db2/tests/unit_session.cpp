// The DB2 session on the scripted ODBC library: connect (isolation, lock
// time-out, application id), the character-type locale, schema names,
// settings, session parameters, session facts, ping, the end of a session
// and the check-up report.
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "lib_velmorix/drivers/db2/tests/db2_fixture.h"
#include "tests/support/fresh_process.h"

using velmorix::tString;

namespace {

// Whether the process started with LC_CTYPE unset: the first DB2 connection
// of a process is the one that may set it. Cleared before any test runs.
const bool kCtypeCleared = [] {
  unsetenv("LC_CTYPE");
  return true;
}();

const char* const kApplId = "select application_id() AS APPLID from sysibm.sysdummy1";

TEST_F(Db2Test, ConnectSetsIsolationLockTimeOutThenReadsTheApplicationId) {
  SetDBIniValue("DB2", "LockTimeout", "5");
  Script(Db2Server());
  ASSERT_TRUE(Make()->Connect()) << Error();
  tString id;
  conn->DbConnId(id);
  EXPECT_STREQ(id.Str(), "*LOCAL.db2inst1.240224120000");
  EXPECT_STREQ(conn->GetDb2ApplId().Str(), "*LOCAL.db2inst1.240224120000");
  const std::string j = Journal();
  EXPECT_NE(j.find("CONNATTR 108 1\n"), std::string::npos) << j;  // read uncommitted
  EXPECT_EQ(j.find("secret"), std::string::npos);
  EXPECT_EQ(Statements(), std::string("EXEC SET CURRENT LOCK TIMEOUT 5\nEXEC ") + kApplId + "\n");
  SetDBIniValue("DB2", "LockTimeout", "0");
}

TEST_F(Db2Test, LockTimeOutIsOptionalTheApplicationIdIsNot) {
  // No time-out: no statement. A refused one leaves the session usable.
  Script(Db2Server());
  ASSERT_TRUE(Make()->Connect());
  EXPECT_EQ(Statements(), std::string("EXEC ") + kApplId + "\n");
  conn.reset();

  SetDBIniValue("DB2", "LockTimeout", "7");
  Script("when SET CURRENT LOCK TIMEOUT 7\nerror 42601 -104 refused\n" + Db2Server());
  ASSERT_TRUE(Make()->Connect()) << Error();
  conn.reset();
  SetDBIniValue("DB2", "LockTimeout", "0");

  std::string none = Db2Server();
  none.erase(none.rfind("row "));
  Script(none);
  ClearJournal();
  tCapture cap;
  EXPECT_FALSE(Make()->Connect());
  EXPECT_TRUE(cap.LogHas("[ERROR] DB2 - E1 - Unable to get APPLICATION_ID() value.\n"))
      << cap.AllLog();
  EXPECT_NE(Journal().find("DISCONNECT"), std::string::npos);
}

// Only a process's first DB2 connection sets it: the case runs in a process
// of its own, started afresh.
TEST_F(Db2Test, FirstConnectionSetsPosixCtypeOnlyWhenUnset) {
  IN_A_FRESH_PROCESS();
  ASSERT_TRUE(kCtypeCleared);
  Make();
  EXPECT_STREQ(getenv("LC_CTYPE"), "POSIX");
  // The rule itself: a value somebody chose stays.
  struct {
    const char* before;
    bool changed;
    const char* after;
  } cases[] = {{nullptr, true, "POSIX"},
               {"", true, "POSIX"},
               {"C", false, "C"},
               {"POSIX", false, "POSIX"},
               {"en_US.UTF-8", false, "en_US.UTF-8"}};
  for (auto& c : cases) {
    if (c.before) setenv("LC_CTYPE", c.before, 1);
    else unsetenv("LC_CTYPE");
    EXPECT_EQ(bool(Db2PrepareCtype()), c.changed) << (c.before ? c.before : "unset");
    EXPECT_STREQ(getenv("LC_CTYPE"), c.after);
  }
  std::setlocale(LC_CTYPE, "C");
}

// The warning that the character-type variable was set, asked for by
// DB2Warnings. Only a process's first DB2 connection may set it, so each
// case runs in a process of its own, started afresh.
TEST_F(Db2Test, CtypeWarningOnlyWhenAskedAndSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string line = "\n**** Warning - Setting LC_CTYPE variable to POSIX.\n";
  struct {
    const char* warnings;
    const char* ctype;  // before the first connection; null: unset
    bool warned;
  } cases[] = {{"1", nullptr, true}, {"0", nullptr, false}, {"1", "C", false}};
  for (auto& c : cases) {
    EXPECT_EXIT(
        {
          SetDBIniValue("DB2", "DB2Warnings", c.warnings);
          if (c.ctype) setenv("LC_CTYPE", c.ctype, 1);
          tCapture cap;
          Make();
          const bool warned = cap.console.find(line) != std::string::npos;
          fprintf(stderr, "console: [%s]\n", cap.console.c_str());
          _exit(warned == c.warned ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.warnings << " " << (c.ctype ? c.ctype : "unset");
  }
}

TEST_F(Db2Test, NamesAndSettings) {
  Make("dbuser");
  EXPECT_FALSE(conn->bUseBindOp);  // values as literals unless UseBind is set
  EXPECT_STREQ(conn->GetOwner().Str(), "DBUSER.");
  EXPECT_STREQ(conn->GetSchema().Str(), "DBUSER");
  EXPECT_STREQ(conn->GetTempOwner().Str(), "SESSION.");
  EXPECT_STREQ(conn->sdbIdprefix(), "DB2ID");
  EXPECT_STREQ(conn->sStringType.Str(), "VARCHAR");
  EXPECT_EQ(conn->fDBUnified, eDBUnifiedDisabled);
  conn->SetOwner("other");
  EXPECT_STREQ(conn->GetOwner().Str(), "OTHER.");

  struct {
    const char* compression;
    int value;
  } cases[] = {{"1", 1}, {"", 0}, {"2", 2}, {"x", 0}};
  for (auto& c : cases) {
    SetDBIniValue("DB2", "Compression", c.compression);
    EXPECT_EQ(Make()->compression, c.value) << c.compression;
  }
  SetDBIniValue("DB2", "Compression", "0");
  SetDBIniValue("DB2", "StringType", " vargraphic ");
  SetDBIniValue("DB2", "DBUnified", "1");
  Make();
  EXPECT_STREQ(conn->sStringType.Str(), "VARGRAPHIC");
  EXPECT_EQ(conn->fDBUnified, eDBUnifiedEnabled);
  SetDBIniValue("DB2", "StringType", "");
  SetDBIniValue("DB2", "DBUnified", "0");
}

TEST_F(Db2Test, SessionParametersAreBoundToTheApplicationId) {
  Open("once SELECT 1 FROM ZIX_PARAM*\nwhen SELECT 1 FROM ZIX_PARAM*\ncolumns X INTEGER 10\nrow 1\n");
  tString name("TABLE"), value("O'Neil"), other("two");
  ASSERT_TRUE(conn->SetParam(name, value)) << Error();
  ASSERT_TRUE(conn->SetParam(name, other)) << Error();
  const char* id = "'*LOCAL.db2inst1.240224120000'";
  EXPECT_EQ(Statements(),
            std::string("PREPARE SELECT 1 FROM ZIX_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = ?\n"
                        "PARAM 1 C=1 SQL=1 'TABLE'\nPARAM 2 C=1 SQL=1 ") + id +
                "\nPREPARE INSERT INTO ZIX_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES( ? , ? , ? )\n"
                "PARAM 1 C=1 SQL=1 'TABLE'\nPARAM 2 C=1 SQL=1 'O'Neil'\nPARAM 3 C=1 SQL=1 " + id +
                "\nPREPARE SELECT 1 FROM ZIX_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = ?\n"
                "PARAM 1 C=1 SQL=1 'TABLE'\nPARAM 2 C=1 SQL=1 " + id +
                "\nPREPARE UPDATE ZIX_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = ?\n"
                "PARAM 1 C=1 SQL=1 'two'\nPARAM 2 C=1 SQL=1 'TABLE'\nPARAM 3 C=1 SQL=1 " + id + "\n");

  ClearJournal();
  ASSERT_TRUE(conn->CreateZIXParam());
  EXPECT_EQ(Statements(),
            "EXEC create table ZIX_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION VarChar(50) "
            "not null, PARAM_VALUE VarChar(50) not null)\n");

  // A refused write is no stored parameter.
  Script(Db2Server() + "when INSERT INTO ZIX_PARAM*\nerror 57011 -904 resource unavailable\n");
  ASSERT_TRUE(Make()->Connect());
  EXPECT_FALSE(conn->SetParam(name, value));
  Script(Db2Server() + "when SELECT 1 FROM ZIX_PARAM*\nerror 42704 -204 undefined name\n");
  ClearJournal();
  EXPECT_FALSE(conn->SetParam(name, value));
  EXPECT_EQ(Statements().find("INSERT"), std::string::npos) << Statements();

  // Without a session id there is no row of this session to write.
  Make();
  ClearJournal();
  EXPECT_FALSE(conn->SetParam(name, value));
  EXPECT_EQ(Statements(), "");
}

// The session's parameters are listed under its quoted application id; a
// connect the ODBC library refuses is no session.
TEST_F(Db2Test, ParametersAreListedUnderTheApplicationIdAndARefusedConnectFails) {
  Open("when select param_name,param_value from ZIX_PARAM*\ncolumns N VARCHAR 50, V VARCHAR 50\n"
       "row TABLE  |O'Neil  \n");
  tStringList list;
  ASSERT_TRUE(conn->GetParamList(list)) << Error();
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_STREQ(list.GetString(0), "TABLE=O'Neil");
  EXPECT_EQ(Statements(), "EXEC select param_name,param_value from ZIX_PARAM where param_session = "
                          "'*LOCAL.db2inst1.240224120000'\n");

  conn.reset();
  Script("connect-error 08001 -30081 no server\n" + Db2Server());
  ClearJournal();
  tCapture quiet;
  EXPECT_FALSE(Make()->Connect());
  EXPECT_EQ(Statements(), "");
}

TEST_F(Db2Test, SessionFactsNameTheHostButNoPassword) {
  Open("when select HOST_NAME from table(SYSPROC.ENV_GET_SYSTEM_RESOURCES()) FOR READ ONLY\n"
       "columns HOST_NAME VARCHAR 255\nrow db2box.invalid\n");
  const std::string info = conn->GetConnStrInfo().Str();
  EXPECT_NE(info.find("SERVER=db2box.invalid\n"), std::string::npos) << info;
  EXPECT_NE(info.find("UID=dbuser\n"), std::string::npos) << info;
  EXPECT_EQ(info.substr(info.size() - 7), "PORT=0\n");
  EXPECT_EQ(info.find("secret"), std::string::npos);
  EXPECT_EQ(info.find("PWD"), std::string::npos);
  tString addr;
  EXPECT_TRUE(conn->GetDBAddr(addr));
  EXPECT_STREQ(addr.Str(), "db2box.invalid");
  // A blank name keeps the server name the driver gave.
  Script(Db2Server() + "when select HOST_NAME from table(SYSPROC.ENV_GET_SYSTEM_RESOURCES()) FOR "
                       "READ ONLY\ncolumns HOST_NAME CHAR 20\nrow    \n");
  const std::string blank = conn->GetConnStrInfo().Str();
  EXPECT_NE(blank.find("SERVER=db2box.invalid\n"), std::string::npos) << blank;
  // The catalogue may pad the name.
  Script(Db2Server() + "when select HOST_NAME from table(SYSPROC.ENV_GET_SYSTEM_RESOURCES()) FOR "
                       "READ ONLY\ncolumns HOST_NAME CHAR 20\nrow db2box.invalid   \n");
  EXPECT_TRUE(conn->GetDBAddr(addr));
  EXPECT_STREQ(addr.Str(), "db2box.invalid");

  ClearJournal();
  EXPECT_EQ(conn->Ping(0u), 0u);
  EXPECT_EQ(Statements(), "");
  conn->Ping(3u);
  EXPECT_EQ(Statements(), "EXEC SELECT 1 FROM SYSIBM.SYSDUMMY1\nEXEC SELECT 1 FROM SYSIBM.SYSDUMMY1\n"
                          "EXEC SELECT 1 FROM SYSIBM.SYSDUMMY1\n");
}

// The session-parameter table goes into the configured table and index
// spaces; an index space without a table space gives no clause.
TEST_F(Db2Test, SessionParameterTableInItsSpaces) {
  struct {
    const char* table;
    const char* index;
    const char* tail;
  } cases[] = {{"", "", ""}, {"TS1", "", " IN TS1"}, {"TS1", "IX1", " IN TS1 INDEX IN IX1"},
               {"", "IX1", ""}};
  Open("");
  for (auto& c : cases) {
    conn->table_space = c.table;
    conn->index_space = c.index;
    ClearJournal();
    EXPECT_TRUE(conn->CreateZIXParam());
    EXPECT_EQ(Statements(), std::string("EXEC create table ZIX_PARAM(PARAM_NAME VarChar(50) not "
                                        "null,PARAM_SESSION VarChar(50) not null, PARAM_VALUE "
                                        "VarChar(50) not null)") +
                                c.tail + "\n")
        << c.table << c.index;
  }
}

// A configured isolation level replaces read uncommitted on the handle, and
// ViewEnabled switches the views on.
TEST_F(Db2Test, ConfiguredIsolationAndViews) {
  SetDBIniValue("DB2", "IsolationLevel", "2");
  SetDBIniValue("DB2", "ViewEnabled", "1");
  Script(Db2Server());
  ASSERT_TRUE(Make()->Connect()) << Error();
  EXPECT_NE(Journal().find("CONNATTR 108 2\n"), std::string::npos) << Journal();
  EXPECT_TRUE(conn->bViewEnabled);
  SetDBIniValue("DB2", "IsolationLevel", "0");
  SetDBIniValue("DB2", "ViewEnabled", "0");
}

// Ping() is the contract's: 0 for an answer, however long it took, else the
// database's error code.
TEST_F(Db2Test, PingAnswersZeroOrTheErrorCode) {
  Open("once SELECT 1 FROM SYSIBM.SYSDUMMY1\nsleep 30\n"
       "once SELECT 1 FROM SYSIBM.SYSDUMMY1\nerror 08S01 -30081 connection lost\n");
  EXPECT_EQ(conn->Ping(), 0);
  EXPECT_EQ(conn->Ping(), -30081);
  EXPECT_EQ(Statements(), "EXEC SELECT 1 FROM SYSIBM.SYSDUMMY1\nEXEC SELECT 1 FROM SYSIBM.SYSDUMMY1\n");
}

TEST_F(Db2Test, EndOfSessionRemovesItsParametersUnlessReadOnly) {
  Open("");
  conn.reset();
  EXPECT_EQ(Statements(),
            "EXEC delete from ZIX_PARAM where param_session = '*LOCAL.db2inst1.240224120000'\n");
  // An id with a quote stays inside its literal.
  Script(Db2Server("*LOCAL.it's"));
  ASSERT_TRUE(Make()->Connect());
  ClearJournal();
  conn.reset();
  EXPECT_EQ(Statements(), "EXEC delete from ZIX_PARAM where param_session = '*LOCAL.it''s'\n");

  Script(Db2Server());
  Make()->SetReadOnly(true);
  ASSERT_TRUE(conn->Connect());
  ClearJournal();
  conn.reset();
  EXPECT_EQ(Statements(), "");
}

TEST_F(Db2Test, CheckUpReportsTheConfigurationAndJudgesCodeSetAndGrants) {
  SetDBIniValue("DB2", "Compression", "1");
  Open("when SELECT cast (name as char(10))*\ncolumns N CHAR 10, V VARCHAR 48\n"
       "row codepage  |1252\nrow codeset   |IBM-1252\nrow logfilsiz |1024\n"
       "when SELECT CURRENT ISOLATION FROM sysibm.sysdummy1\nerror 42601 -104 no\n");
  SetDBIniValue("DB2", "Compression", "0");
  tString report;
  tCapture cap;
  conn->InitialCheckUp(report);
  const std::string r = report.Str();
  for (const char* line :
       {"--------------- Initial Connection Check-Up ---------------\nDatabase......: DB2\n"
        "Environment...: E1\nTableSpace....: \nIndexSpace....: \nCompression ..: ROW\n"
        "codepage   ...: 1252\ncodeset    ...: IBM-1252\nlogfilsiz  ...: 1024\n",
        "LC_CTYPE .....: ", "*** CURRENT ISOLATION NOT AVAILABLE ***\nLock timeout..: 0\n",
        "Using Recommended Collation: YES"})
    EXPECT_NE(r.find(line), std::string::npos) << line << "\n--- in ---\n" << r;
  EXPECT_STREQ(conn->sCollation.Str(), "IBM-1252");

  struct {
    const char* codeset;
    bool recommended;
  } sets[] = {{"IBM-1252", true}, {"1252", true}, {"UTF-8", false}, {"", false}};
  for (auto& s : sets) {
    conn->sCollation = s.codeset;
    EXPECT_EQ(bool(conn->CheckDBCollation()), s.recommended) << s.codeset;
  }

  const char* grants = "when SELECT PRIVILEGE, GRANTABLE FROM SYSIBMADM.PRIVILEGES*\n";
  struct {
    std::string rows;
    bool ok;
  } cases[] = {{"columns P VARCHAR 30, G CHAR 1\nrow CREATEIN|Y\nrow ALTERIN|Y\n", true},
               {"columns P VARCHAR 30, G CHAR 1\nrow CREATEIN|Y\nrow ALTERIN|N\n", false},
               {"columns P VARCHAR 30, G CHAR 1\n", true},
               {"error 42704 -204 missing\n", false}};
  for (auto& c : cases) {
    Script(Db2Server() + grants + c.rows);
    EXPECT_EQ(bool(conn->CheckGrants()), c.ok) << c.rows;
  }
}

// The code set as the configuration pads it, in any case, is judged trimmed
// and upper-cased; the isolation line needs a row; the shared part empties
// the statistics table by DELETE (DB2 has no plain TRUNCATE TABLE).
TEST_F(Db2Test, CheckUpCodeSetIsolationAndStatistics) {
  const std::string codeset =
      "when SELECT cast (name as char(10))*\ncolumns N CHAR 10, V VARCHAR 48\n"
      "row codeset   |ibm-1252  \n";
  struct {
    const char* isolation;  // the script's answer
    const char* line;
  } cases[] = {{"columns I CHAR 2\nrow UR\n", "DBMS Isolation ...: UR\n"},
               {"columns I CHAR 2\n", "*** CURRENT ISOLATION NOT AVAILABLE ***\n"}};
  for (auto& c : cases) {
    Open(codeset + "when SELECT CURRENT ISOLATION FROM sysibm.sysdummy1\n" + c.isolation);
    tString report;
    tCapture cap;
    conn->InitialCheckUp(report);
    const std::string r = report.Str();
    EXPECT_STREQ(conn->sCollation.Str(), "IBM-1252");
    EXPECT_NE(r.find("Using Recommended Collation: YES"), std::string::npos) << r;
    EXPECT_NE(r.find(c.line), std::string::npos) << c.line << "\n--- in ---\n" << r;
    EXPECT_NE(r.find("LC_CTYPE changed ..........: From: "), std::string::npos) << r;
    const std::string s = Statements();
    EXPECT_NE(s.find("EXEC DELETE FROM ZIX_IDXSTATS\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("TRUNCATE"), std::string::npos) << s;
    conn.reset();
  }
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
