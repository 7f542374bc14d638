// The OpenEdge session on the scripted ODBC library: connect (forced read
// committed, the connection's number), the owner prefix, settings, session
// parameters, ping, session facts, the end of a session and the check-up.
#include "lib_velmorix/drivers/openedge/tests/openedge_fixture.h"

using velmorix::tString;

namespace {

TEST_F(OpenEdgeTest, ConnectForcesReadCommittedThenReadsTheConnectionNumber) {
  // Whatever the settings name, one connection serves reads and writes.
  SetDBIniValue("OPENEDGE", "IsolationLevel", "1");
  Script(OpenEdgeServer());
  ASSERT_TRUE(Make()->Connect()) << Error();
  SetDBIniValue("OPENEDGE", "IsolationLevel", "0");
  tString id;
  conn->DbConnId(id);
  EXPECT_STREQ(id.Str(), "7");
  EXPECT_STREQ(conn->sdbIdprefix(), "USERID");
  const std::string j = Journal();
  EXPECT_NE(j.find("CONNATTR 108 2\n"), std::string::npos) << j;
  EXPECT_EQ(j.find("secret"), std::string::npos);
  EXPECT_EQ(Statements(), std::string("EXEC ") + kMyConnQuery + "\n");
  EXPECT_EQ(conn->GetReadOnlyConn("t"), conn.get());
  EXPECT_EQ(conn->GetReadCommittedConn("t"), conn.get());

  // A number is written without fraction.
  Script(std::string("when ") + kMyConnQuery + "\ncolumns U DECIMAL 10 2\nrow 12.00\n");
  ASSERT_TRUE(Make()->Connect());
  conn->DbConnId(id);
  EXPECT_STREQ(id.Str(), "12");

  // No number: the connect fails, logged, the session closed again.
  Script(std::string("when ") + kMyConnQuery + "\ncolumns U INTEGER 10\n");
  ClearJournal();
  tCapture cap;
  EXPECT_FALSE(Make()->Connect());
  EXPECT_TRUE(cap.LogHas("[ERROR] OPENEDGE - E1 - Unable to get \"_Myconn-UserId\" value.\n"))
      << cap.AllLog();
  EXPECT_NE(Journal().find("DISCONNECT"), std::string::npos);
}

TEST_F(OpenEdgeTest, OwnerAndSettings) {
  EXPECT_STREQ(Make("dbuser")->GetOwner().Str(), "DBUSER.");
  EXPECT_STREQ(Make("")->GetOwner().Str(), "");
  Make();
  EXPECT_STREQ(conn->sStringType.Str(), "VARCHAR");
  EXPECT_STREQ(conn->DefaultCharType(), "VARCHAR");
  EXPECT_EQ(conn->fDBUnified, eDBUnifiedDisabled);
  EXPECT_FALSE(conn->bUseDecimal);
  EXPECT_TRUE(conn->isClobSupported() && conn->isAutoRecnoSupported() &&
              conn->isNativeDateSupported());
  SetDBIniValue("OPENEDGE", "StringType", " nvarchar ");
  SetDBIniValue("OPENEDGE", "DBUnified", "1");
  SetDBIniValue("OPENEDGE", "EnableDecimal", "1");
  Make();
  EXPECT_STREQ(conn->sStringType.Str(), "NVARCHAR");
  EXPECT_EQ(conn->fDBUnified, eDBUnifiedEnabled);
  EXPECT_TRUE(conn->bUseDecimal);
  SetDBIniValue("OPENEDGE", "StringType", "");
  SetDBIniValue("OPENEDGE", "DBUnified", "0");
  SetDBIniValue("OPENEDGE", "EnableDecimal", "0");
}

TEST_F(OpenEdgeTest, AUserNameThatIsNoSchemaNameIsRefused) {
  // The owner prefix goes into every statement: a name that is not an
  // identifier never becomes one, and the connect refuses it.
  for (const char* user : {"a'b", "x;drop", "a.b", "a b"}) {
    Script(OpenEdgeServer());
    ClearJournal();
    Make(user);
    EXPECT_STREQ(conn->GetOwner().Str(), "") << user;
    EXPECT_FALSE(conn->Connect()) << user;
    EXPECT_NE(Error().find("cannot be used as a schema name"), std::string::npos) << Error();
    EXPECT_EQ(Statements(), "") << user;
    EXPECT_NE(Journal().find("DISCONNECT"), std::string::npos) << user;
  }
}

TEST_F(OpenEdgeTest, SessionParametersAreLiteralsInTheOwnersTable) {
  Open("once SELECT PARAM_NAME FROM DBUSER.ZIX_PARAM*\n"
       "when SELECT PARAM_NAME FROM DBUSER.ZIX_PARAM*\ncolumns PARAM_NAME VARCHAR 50\nrow TABLE\n");
  tString name("TABLE"), value("O'Neil"), other("two");
  ASSERT_TRUE(conn->SetParam(name, value)) << Error();
  ASSERT_TRUE(conn->SetParam(name, other)) << Error();
  EXPECT_EQ(Statements(),
            "EXEC SELECT PARAM_NAME FROM DBUSER.ZIX_PARAM WHERE PARAM_NAME = 'TABLE' AND "
            "PARAM_SESSION = 7\n"
            "EXEC INSERT INTO DBUSER.ZIX_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) "
            "VALUES('TABLE','O''Neil',7)\n"
            "EXEC SELECT PARAM_NAME FROM DBUSER.ZIX_PARAM WHERE PARAM_NAME = 'TABLE' AND "
            "PARAM_SESSION = 7\n"
            "EXEC UPDATE DBUSER.ZIX_PARAM SET PARAM_VALUE = 'two' WHERE PARAM_NAME = 'TABLE' AND "
            "PARAM_SESSION = 7\n");
  // A name that tries to leave its literal stays inside it.
  ClearJournal();
  tString evil("x' OR '1'='1");
  ASSERT_TRUE(conn->SetParam(evil, other));
  EXPECT_NE(Statements().find("WHERE PARAM_NAME = 'x'' OR ''1''=''1' AND"), std::string::npos)
      << Statements();
  // Without a session number nothing is stored.
  conn->ApplicationId = "";
  ClearJournal();
  EXPECT_FALSE(conn->SetParam(name, value));
  EXPECT_EQ(Statements(), "");
}

TEST_F(OpenEdgeTest, ParameterTableCreatedInItsAreaAndItsSessionColumnChecked) {
  SetDBIniValue("OPENEDGE", "TableSpace", "DATA_AREA");
  Open("");
  SetDBIniValue("OPENEDGE", "TableSpace", "");
  ASSERT_TRUE(conn->CreateZIXParam());
  EXPECT_EQ(Statements(),
            "EXEC create table DBUSER.ZIX_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION "
            "int not null, PARAM_VALUE VarChar(50) not null) AREA \"DATA_AREA\"\n");

  const char* check =
      "SELECT coltype FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL='ZIX_PARAM' and "
      "COL='PARAM_SESSION' and OWNER='DBUSER'";
  struct {
    std::string answer;
    bool ok;
  } cases[] = {{"columns C VARCHAR 32\nrow integer\n", true},
               {"columns C VARCHAR 32\nrow INTEGER \n", true},
               {"columns C VARCHAR 32\nrow bigint\n", false},
               {"columns C VARCHAR 32\n", false},
               {"error 42S02 -20005 missing\n", false}};
  for (auto& c : cases) {
    Script(OpenEdgeServer() + "when " + check + "\n" + c.answer);
    ClearJournal();
    EXPECT_EQ(bool(conn->CheckZIXParam()), c.ok) << c.answer;
    EXPECT_EQ(Statements(), std::string("EXEC ") + check + "\n");
  }
}

TEST_F(OpenEdgeTest, PingAsksNothingAndFactsHoldNoPassword) {
  Open("");
  EXPECT_EQ(conn->Ping(5u), 0u);
  EXPECT_EQ(conn->Ping(), 0);
  EXPECT_EQ(Statements(), "");
  const std::string info = conn->GetConnStrInfo().Str();
  EXPECT_NE(info.find("UID=dbuser\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("secret"), std::string::npos) << info;
  EXPECT_EQ(info.find("PWD"), std::string::npos) << info;
}

TEST_F(OpenEdgeTest, EndOfSessionRemovesItsParametersUnlessReadOnly) {
  Open("");
  conn.reset();
  EXPECT_EQ(Statements(), "EXEC DELETE FROM DBUSER.ZIX_PARAM WHERE PARAM_SESSION = 7\n");
  EXPECT_NE(Journal().find("DISCONNECT"), std::string::npos);

  Script(OpenEdgeServer());
  Make()->SetReadOnly(true);
  ASSERT_TRUE(conn->Connect());
  ClearJournal();
  conn.reset();
  EXPECT_EQ(Statements(), "");
}

TEST_F(OpenEdgeTest, CheckUpReportsTheConnectionAndCharacterSet) {
  const char* cs =
      "select \"_Db-xl-name\"   as \"character set\", \"_Db-coll-name\" as \"collation name\" "
      "from pub.\"_db\"";
  SetDBIniValue("OPENEDGE", "TableSpace", "T1");
  SetDBIniValue("OPENEDGE", "IndexSpace", "I1");
  Open(std::string("when ") + cs + "\ncolumns A VARCHAR 32, B VARCHAR 32\nrow ISO8859-1|BASIC\n");
  SetDBIniValue("OPENEDGE", "TableSpace", "");
  SetDBIniValue("OPENEDGE", "IndexSpace", "");
  const std::string head =
      "--------------- Initial Connection Check-Up ---------------\nDatabase......: OPENEDGE\n"
      "Environment...: E1\nIsolation.....: SINGLECONN\nOwner.........: DBUSER.\n"
      "TableSpace....: T1\nIndexSpace....: I1\n";
  const std::string tail = "-----------------------------------------------------------\n\n";
  tString report;
  conn->InitialCheckUp(report);
  std::string r = report.Str();
  EXPECT_EQ(r.rfind(head + "CharacterSet..: ISO8859-1\nCollation.....: BASIC\n" + tail, 0), 0u)
      << r;
  EXPECT_NE(Statements().find(std::string("EXEC ") + cs + "\n"), std::string::npos);
  // The index-use statistics are emptied without TRUNCATE, which OpenEdge lacks.
  EXPECT_NE(Statements().find("EXEC DELETE FROM ZIX_IDXSTATS\n"), std::string::npos) << Statements();
  EXPECT_EQ(Statements().find("TRUNCATE"), std::string::npos) << Statements();

  // A failing character-set query only leaves its two lines out.
  Script(OpenEdgeServer() + "when " + cs + "\nerror 42S02 -20005 no\n");
  report = "";
  conn->InitialCheckUp(report);
  r = report.Str();
  EXPECT_EQ(r.rfind(head + tail, 0), 0u) << r;
  EXPECT_TRUE(conn->CheckDBCollation());
}

TEST_F(OpenEdgeTest, GrantsNeedDbaAccessOfTheUserAsSupplied) {
  Open("");
  const char* q = "SELECT GRANTEE FROM sysprogress.sysdbauth WHERE GRANTEE = 'dbuser' AND "
                  "DBA_ACC = 'y'";
  struct {
    std::string answer;
    bool ok;
  } cases[] = {{"columns G VARCHAR 32\nrow dbuser\n", true},
               {"columns G VARCHAR 32\n", false},
               {"error 42S02 -20005 no\n", false}};
  for (auto& c : cases) {
    Script(OpenEdgeServer() + "when " + q + "\n" + c.answer);
    ClearJournal();
    EXPECT_EQ(bool(conn->CheckGrants()), c.ok) << c.answer;
    EXPECT_EQ(Statements(), std::string("EXEC ") + q + "\n");
  }
}

// The user name the connect finds in the connection text makes the owner.
TEST_F(OpenEdgeTest, OwnerFromTheConnectionText) {
  Script(OpenEdgeServer());
  Make("");
  conn->iConnectionMode = 2;
  conn->sConnectionString = "DSN=E1;UID=appuser;PWD=x;";
  ASSERT_TRUE(conn->Connect()) << Error();
  EXPECT_STREQ(conn->GetOwner().Str(), "APPUSER.");
  // No user name anywhere (the data source knows it): no owner, no refusal.
  Make("");
  ASSERT_TRUE(conn->Connect()) << Error();
  EXPECT_STREQ(conn->GetOwner().Str(), "");
}

// A refused write of a parameter is a failure; without a session number no
// list is asked for.
TEST_F(OpenEdgeTest, RefusedParameterWriteFailsAndNoNumberListsNothing) {
  Open("when INSERT INTO DBUSER.ZIX_PARAM*\nerror HY000 -20000 area full\n");
  tString name("TABLE"), value("x");
  EXPECT_FALSE(conn->SetParam(name, value));
  conn->ApplicationId = "";
  ClearJournal();
  tStringList list;
  EXPECT_FALSE(conn->GetParamList(list));
  EXPECT_EQ(Statements(), "");
}

// An explicit end of session closes the connection; the parameter rows go
// only from a writing session with ISAM operations and a session number.
TEST_F(OpenEdgeTest, DisconnectClosesAndCleansOnlyAWritingIsamSession) {
  const char* del = "EXEC DELETE FROM DBUSER.ZIX_PARAM WHERE PARAM_SESSION = 7\n";
  struct {
    bool isam;
    const char* id;
    bool cleans;
  } cases[] = {{true, "7", true}, {false, "7", false}, {true, "7x", false}};
  for (auto& c : cases) {
    Open("");
    conn->bAcceptIsam = c.isam;
    conn->ApplicationId = c.id;
    conn->Disconnect();
    EXPECT_FALSE(conn->Connected());
    EXPECT_EQ(Statements(), c.cleans ? del : "") << c.isam << c.id;
    EXPECT_NE(Journal().find("DISCONNECT"), std::string::npos);
    ClearJournal();
    conn->Disconnect();  // a second end sends nothing
    EXPECT_EQ(Journal().find("DISCONNECT"), std::string::npos);
  }
}

}  // namespace
