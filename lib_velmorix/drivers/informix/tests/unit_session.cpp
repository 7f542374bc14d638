// The Informix session on the scripted ODBC library: connect (DIRTY READ and
// lock waits, session id, host name), owner names, settings, transactions,
// session parameters, session facts, ping and the end of a session.
#include "lib_velmorix/drivers/informix/tests/informix_fixture.h"

using velmorix::tString;

namespace {

TEST_F(InformixTest, ConnectSetsDirtyReadAndLockWaitThenReadsSessionAndHost) {
  Script(IfxServer());
  ASSERT_TRUE(Make()->Connect()) << Error();
  tString id;
  conn->DbConnId(id);
  // The scripted server answers the session query with "row 57", the same line that the missing-id
  // test below cuts out.
  EXPECT_STREQ(id.Str(), "57");
  EXPECT_STREQ(conn->sHostName.Str(), "ifxhost.invalid");
  EXPECT_STREQ(conn->sServerName.Str(), conn->sODBCSrvName.Str());
  // The whole statement list is compared, so the order counts and so does the absence of further
  // statements: isolation, lock mode, session id, host name.
  EXPECT_EQ(Statements(), std::string("EXEC SET ISOLATION TO DIRTY READ\n"
                                      "EXEC SET LOCK MODE TO WAIT\nEXEC ") +
                              kIfxSessionQuery + "\nEXEC " + kIfxHostQuery + "\n");
  const std::string j = Journal();
  EXPECT_EQ(j.find("CONNATTR 108 "), std::string::npos) << j;  // no isolation attribute
  EXPECT_EQ(j.find("secret"), std::string::npos);
  EXPECT_STREQ(conn->sdbIdprefix(), "SID");
}

TEST_F(InformixTest, ReadCommittedGoesThroughTheAttributeAndFailedSessionSetUpStillConnects) {
  // Another isolation: the ODBC attribute, neither statement.
  Script(IfxServer());
  // Set between Make() and Connect(), because the connect chooses between the attribute and the
  // two statements by this field.
  Make()->aConnIsolation = aIsolationReadCommitted;
  ASSERT_TRUE(conn->Connect()) << Error();
  EXPECT_NE(Journal().find("CONNATTR 108 2\n"), std::string::npos) << Journal();
  EXPECT_EQ(Statements(), std::string("EXEC ") + kIfxSessionQuery + "\nEXEC " + kIfxHostQuery + "\n");
  // The session ends before the journal is cleared, since ending it can send a statement of its
  // own that would land in the next connect's list.
  conn.reset();

  // A read-only connection still reads dirty: the statements change only the session.
  Script(IfxServer());
  ClearJournal();
  Make()->SetReadOnly(true);
  ASSERT_TRUE(conn->Connect()) << Error();
  // With start 0, rfind can match only at the very beginning, so this asks that the list starts
  // with both statements and leaves open what follows.
  EXPECT_EQ(Statements().rfind("EXEC SET ISOLATION TO DIRTY READ\nEXEC SET LOCK MODE TO WAIT\n", 0),
            0u)
      << Statements();
  EXPECT_TRUE(conn->bReadOnlyConn);
  conn.reset();

  // The two session statements are not tested: a refusal leaves the connect going.
  Script("when SET LOCK MODE TO WAIT\nerror 42000 -201 refused\n" + IfxServer());
  ASSERT_TRUE(Make()->Connect()) << Error();
}

TEST_F(InformixTest, MissingSessionIdFailsTheConnectWithItsLine) {
  std::string none = IfxServer();
  // Seven characters are "row 57" and its newline, so the session query is left without a row.
  // Were the line absent, find would give npos and erase would throw.
  none.erase(none.find("row 57\n"), 7);
  Script(none);
  tCapture cap;
  EXPECT_FALSE(Make()->Connect());
  EXPECT_TRUE(cap.LogHas("[ERROR] INFORMIX - E1 - Unable to get SESSIONID value.\n")) << cap.AllLog();
  // The ODBC connection is already open when the id turns out to be missing, so the failing
  // connect has to close it again.
  EXPECT_NE(Journal().find("DISCONNECT"), std::string::npos);
  ClearJournal();
  conn.reset();  // nothing left to clean up
  EXPECT_EQ(Statements(), "");
}

TEST_F(InformixTest, NamesAndSettings) {
  struct {
    const char* user;
    const char* owner;
    const char* registered;
  } users[] = {{"dbuser", "dbuser.", "DBUSER."}, {"", "", ""}, {"MiXed", "MiXed.", "MIXED."},
               {"u", "u.", "U."}};
  // The owner is the user name plus a dot with its case kept, the registered owner is the same in
  // capitals: MiXed gives "MiXed." and "MIXED.". An empty user gives an empty owner, not a lone
  // dot.
  for (auto& u : users) {
    Make(u.user);
    EXPECT_STREQ(conn->GetOwner().Str(), u.owner) << u.user;
    EXPECT_STREQ(conn->RegisteredOwner().Str(), u.registered) << u.user;
    EXPECT_STREQ(conn->GetTempOwner().Str(), "");
  }
  EXPECT_STREQ(conn->GetCoalesceFn(), "NVL");
  EXPECT_STREQ(conn->sStringType.Str(), "VARCHAR");
  EXPECT_EQ(conn->fDBUnified, eDBUnifiedDisabled);
  EXPECT_TRUE(conn->bMemoAsByte);
  // The blanks and the lower case are deliberate: the value must come out trimmed and in capitals,
  // as LVARCHAR.
  SetDBIniValue("INFORMIX", "StringType", " lvarchar ");
  SetDBIniValue("INFORMIX", "DBUnified", "1");
  SetDBIniValue("INFORMIX", "MemoAsByte", "0");
  // No Connect() follows, so the fields must already hold the settings once the connection object
  // is made.
  Make();
  EXPECT_STREQ(conn->sStringType.Str(), "LVARCHAR");
  EXPECT_EQ(conn->fDBUnified, eDBUnifiedEnabled);
  EXPECT_FALSE(conn->bMemoAsByte);
  // Settings outlive the connection object, so they are written back to keep this test's values
  // out of later ones.
  SetDBIniValue("INFORMIX", "StringType", "");
  SetDBIniValue("INFORMIX", "DBUnified", "0");
  SetDBIniValue("INFORMIX", "MemoAsByte", "1");
}

TEST_F(InformixTest, CommitAndRollbackRunOnlyInATransactionAndAnswerTheirFailure) {
  // A "once" rule answers a single time and a "when" rule each time: the first COMMIT is refused
  // and the second succeeds, while ROLLBACK keeps failing until the script is replaced.
  Open("when ROLLBACK WORK\nerror 25000 -255 not in transaction\n"
       "once COMMIT WORK\nerror 40001 -263 could not lock row\n");
  // Outside a transaction both calls answer 0 and send nothing, so a caller may end a transaction
  // without asking whether one is open.
  EXPECT_EQ(conn->Commit(), 0);
  EXPECT_EQ(conn->Rollback(), 0);
  EXPECT_EQ(Statements(), "");
  conn->bInTransaction = true;
  // A refused end of transaction is a failure with the database's text.
  EXPECT_EQ(conn->Commit(), -13);
  EXPECT_NE(Error().find("could not lock row"), std::string::npos) << Error();
  EXPECT_EQ(conn->Rollback(), -13);
  EXPECT_NE(Error().find("not in transaction"), std::string::npos) << Error();
  // This COMMIT reaches the database, which shows that the two refusals before it left the
  // connection in its transaction.
  EXPECT_EQ(conn->Commit(), 0);
  EXPECT_EQ(Statements(), "EXEC COMMIT WORK\nEXEC ROLLBACK WORK\nEXEC COMMIT WORK\n");
  Script(IfxServer());
  EXPECT_EQ(conn->Rollback(), 0);
  conn->bInTransaction = false;
}

TEST_F(InformixTest, SessionParametersAreQuotedLiteralsOfTheSession) {
  // The first lookup finds no row, so SetParam inserts; the later ones get a row, so it updates.
  Open("once SELECT * FROM ZIX_PARAM*\nwhen SELECT * FROM ZIX_PARAM*\ncolumns X INTEGER 10\nrow 1\n");
  tString name("TABLE"), value("O'Neil"), other("it's two");
  ASSERT_TRUE(conn->SetParam(name, value)) << Error();
  ASSERT_TRUE(conn->SetParam(name, other)) << Error();
  // Quotes inside a value are doubled, so O'Neil is sent as 'O''Neil', while the session id 57
  // goes in as a bare number.
  EXPECT_EQ(Statements(),
            "EXEC SELECT * FROM ZIX_PARAM WHERE PARAM_NAME = 'TABLE' AND PARAM_SESSION = 57\n"
            "EXEC INSERT INTO ZIX_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) "
            "VALUES('TABLE','O''Neil',57)\n"
            "EXEC SELECT * FROM ZIX_PARAM WHERE PARAM_NAME = 'TABLE' AND PARAM_SESSION = 57\n"
            "EXEC UPDATE ZIX_PARAM SET PARAM_VALUE = 'it''s two' WHERE PARAM_NAME = 'TABLE' AND "
            "PARAM_SESSION = 57\n");

  // Without a session id there is no row of the session to write.
  const tString id = conn->ApplicationId;
  conn->ApplicationId = "";
  ClearJournal();
  EXPECT_FALSE(conn->SetParam(name, value));
  EXPECT_EQ(Statements(), "");
  conn->ApplicationId = id;

  ClearJournal();
  ASSERT_TRUE(conn->CreateZIXParam());
  EXPECT_EQ(Statements(),
            "EXEC create table ZIX_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not "
            "null, PARAM_VALUE VarChar(50) not null)\n");

  const char* check = "when SELECT coltype FROM syscolumns *\n";
  // The column type carries 256 for NOT NULL on top of its base type: 258 is 256 + 2, an integer
  // NOT NULL, and 269 is 256 + 13. Only 258 passes; no row and a failed query count as a missing
  // table.
  struct {
    std::string answer;
    bool ok;
  } cases[] = {{"columns C SMALLINT 5\nrow 258\n", true},
               {"columns C SMALLINT 5\nrow 2\n", false},      // nullable
               {"columns C SMALLINT 5\nrow 269\n", false},    // VARCHAR NOT NULL
               {"columns C SMALLINT 5\n", false},
               {"error 42S02 -206 missing\n", false}};
  for (auto& c : cases) {
    Script(check + c.answer + IfxServer());
    ClearJournal();
    EXPECT_EQ(bool(conn->CheckZIXParam()), c.ok) << c.answer;
    EXPECT_EQ(Statements(), "EXEC SELECT coltype FROM syscolumns INNER JOIN systables ON "
                            "(syscolumns.tabid=systables.tabid) WHERE colname='param_session' \n");
  }
}

TEST_F(InformixTest, SessionFactsNameHostAndServerButNoPassword) {
  Open("");
  const std::string info = conn->GetConnStrInfo().Str();
  EXPECT_NE(info.find("SERVER=ifxhost.invalid\n"), std::string::npos) << info;
  EXPECT_NE(info.find("UID=dbuser\n"), std::string::npos) << info;
  // Server name and port must be the last two lines, so the end of the text is compared rather
  // than searched for.
  const std::string tail = std::string("SERVERNAME=") + conn->sServerName.Str() + "\nPORT=0\n";
  EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << info;
  EXPECT_EQ(info.find("secret"), std::string::npos);
  EXPECT_EQ(info.find("PWD"), std::string::npos);
  // The host name replaced the ODBC server name for good.
  EXPECT_STREQ(conn->sODBCSrvName.Str(), "ifxhost.invalid");

  // A failing query keeps what the argument held.
  Script("when " + std::string(kIfxHostQuery) + "\nerror 08S01 -908 gone\n");
  // The answer tells whether the argument holds a name afterwards, not whether the query worked:
  // "before" survives the failure and gives true, an empty argument gives false.
  tString addr("before");
  EXPECT_TRUE(conn->GetDBAddr(addr));
  EXPECT_STREQ(addr.Str(), "before");
  tString empty;
  EXPECT_FALSE(conn->GetDBAddr(empty));
  // A name answered in a CHAR column comes back without its padding.
  Script("when " + std::string(kIfxHostQuery) + "\ncolumns H CHAR 20\nrow h   \n");
  EXPECT_TRUE(conn->GetDBAddr(empty));
  EXPECT_STREQ(empty.Str(), "h");

  ClearJournal();
  // The argument is the number of queries to send: 0 sends none and 3 sends three.
  EXPECT_EQ(conn->Ping(0u), 0u);
  EXPECT_EQ(Statements(), "");
  conn->Ping(3u);
  EXPECT_EQ(Statements(), "EXEC SELECT CURRENT FROM SYSTABLES WHERE TABID=1\n"
                          "EXEC SELECT CURRENT FROM SYSTABLES WHERE TABID=1\n"
                          "EXEC SELECT CURRENT FROM SYSTABLES WHERE TABID=1\n");
}

// Ping() is the contract's: 0 for an answer, however long it took, else the
// database's error code.
TEST_F(InformixTest, PingAnswersZeroOrTheErrorCode) {
  // Each "once" rule serves one ping, in order: the slow answer first, then the error whose native
  // code -908 is returned.
  Open("once SELECT CURRENT FROM SYSTABLES WHERE TABID=1\nsleep 30\n"
       "once SELECT CURRENT FROM SYSTABLES WHERE TABID=1\nerror 08S01 -908 gone\n");
  EXPECT_EQ(conn->Ping(), 0);
  EXPECT_EQ(conn->Ping(), -908);
  EXPECT_EQ(Statements(), "EXEC SELECT CURRENT FROM SYSTABLES WHERE TABID=1\n"
                          "EXEC SELECT CURRENT FROM SYSTABLES WHERE TABID=1\n");
}

TEST_F(InformixTest, EndOfSessionRemovesItsParametersUnlessReadOnlyOrNoRecordAccess) {
  Open("");
  conn.reset();
  EXPECT_EQ(Statements(), "EXEC DELETE FROM ZIX_PARAM WHERE PARAM_SESSION = 57\n");

  Script(IfxServer());
  Make()->SetReadOnly(true);
  ASSERT_TRUE(conn->Connect());
  // Drops the statements of the connect, so that what remains can only come from the end of the
  // session.
  ClearJournal();
  conn.reset();
  EXPECT_EQ(Statements(), "");

  Script(IfxServer());
  Make()->bAcceptIsam = false;
  ASSERT_TRUE(conn->Connect());
  ClearJournal();
  conn.reset();
  EXPECT_EQ(Statements(), "");
}

}  // namespace
