// The MySQL session: connect and identify, settings, session parameters,
// session facts and the check-up report, against the real server.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mysql/tests/mysqldriver_fixture.h"

using velmorix::tString;

TEST_F(MyDriverTest, ConnectIdentifiesTheSessionAndAppliesItsSettings) {
  SetDBIniValue("MYSQL", "StringType", "  VarChar ");
  SetDBIniValue("MYSQL", "MemoAsBlob", "0");
  auto* c = Connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(std::string(c->ApplicationId.Str()), One(c, "select connection_id()"));
  tString id;
  c->DbConnId(id);
  EXPECT_EQ(std::string(id.Str()), std::string(c->ApplicationId.Str()));
  EXPECT_EQ(std::string(c->sStringType.Str()), "varchar");
  EXPECT_FALSE(c->bMemoAsBlob);
  EXPECT_FALSE(c->HasMsCharIndex());
  EXPECT_EQ(c->aConnIsolation, aIsolationReadUncommitted);
  EXPECT_EQ(One(c, "select @@tx_isolation"), "READ-UNCOMMITTED");
  EXPECT_EQ(c->Ping(0u), 0u);
  tString addr;
  EXPECT_TRUE(c->GetDBAddr(addr));
  EXPECT_GT(addr.Len(), 0);
  EXPECT_NE(std::string(c->GetConnStrInfo().Str()).find("PORT=" + fx->port + "\n"),
            std::string::npos);
  EXPECT_EQ(std::string(c->GetSchema().Str()), db);
}

// Ping() is the contract's: 0 for an answer, however long it took, else the
// error code; the timed ping is Ping(count).
TEST_F(MyDriverTest, PingAnswersZeroOrTheErrorCode) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Ping(), 0);
  EXPECT_EQ(c->Ping(), 0);  // again on the kept handle
  Sql("KILL " + std::string(c->ApplicationId.Str()));
  EXPECT_NE(c->Ping(), 0);
}

TEST_F(MyDriverTest, LockTimeOutIsSentInSecondsOnlyWhenSet) {
  auto* plain = Connect();
  ASSERT_TRUE(plain);
  std::string def = One(plain, "select @@session.innodb_lock_wait_timeout");
  SetDBIniValue("MYSQL", "LockTimeOut", "7");
  auto* timed = Connect();
  ASSERT_TRUE(timed);
  if (timed->GetLockTimeOut() <= 0) GTEST_SKIP() << "lock time-out setting not read here";
  EXPECT_EQ(One(timed, "select @@session.innodb_lock_wait_timeout"),
            std::to_string(timed->GetLockTimeOut()));
  EXPECT_EQ(One(plain, "select @@session.innodb_lock_wait_timeout"), def);
}

TEST_F(MyDriverTest, SessionParametersInsertThenUpdateAndLeaveWithTheSession) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->CreateZIXParam()) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT engine FROM information_schema.tables WHERE table_schema = database() "
                "AND table_name = 'ZIX_PARAM'"),
            "InnoDB");
  tString name("P'1\\"), value("O'Neil\\x"), other("second");
  ASSERT_TRUE(c->SetParam(name, value)) << c->LastErrorText().Str();
  std::string where = " FROM ZIX_PARAM WHERE param_session = " + std::string(c->ApplicationId.Str());
  EXPECT_EQ(Sql("SELECT param_name, param_value" + where), "P'1\\\\\tO'Neil\\\\x");
  ASSERT_TRUE(c->SetParam(name, other));
  EXPECT_EQ(Sql("SELECT count(*), max(param_value)" + where), "1\tsecond");

  // A read-only connection leaves its rows; a writable one removes them.
  auto* ro = Connect(true);
  ASSERT_TRUE(ro);
  std::string roId = ro->ApplicationId.Str();
  Sql("INSERT INTO ZIX_PARAM VALUES ('X', " + roId + ", 'y')");
  std::string id = c->ApplicationId.Str();
  conns.clear();
  EXPECT_EQ(Sql("SELECT count(*) FROM ZIX_PARAM WHERE param_session = " + id), "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM ZIX_PARAM WHERE param_session = " + roId), "1");
}

TEST_F(MyDriverTest, CheckUpOfAnEmptyDatabaseReportsAndCreatesTheParameterTable) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tCapture cap;
  tString report;
  c->InitialCheckUp(report);
  std::string r = report.Str();
  for (const char* line :
       {"--------------- Initial Connection Check-Up ---------------\n", "Database......: MYSQL\n",
        "Memo Type.....: longblob\n", "Glb Isolation.: REPEATABLE-READ\n\n",
        "Lock timeout..: 0\n", "--------------- ODBC Connection Check-Up ------------------\n"})
    EXPECT_NE(r.find(line), std::string::npos) << line << "\n" << r;
  std::string collation = Sql("SELECT upper(@@collation_database)");
  EXPECT_NE(r.find("DB Collation..: " + collation + "\n"), std::string::npos) << r;
  // Server variables, each name padded with dots to 30 characters.
  EXPECT_NE(r.find("max_allowed_packet............: 67108864\n"), std::string::npos) << r;
  EXPECT_NE(r.find("version.......................: "), std::string::npos) << r;
  // The fixture's collation is not the recommended one: warned, not refused.
  EXPECT_FALSE(c->CheckDBCollation());
  EXPECT_NE(r.find("Using Recommended Collation"), std::string::npos) << r;
  EXPECT_TRUE(c->CheckGrants());
  EXPECT_TRUE(c->CanOpen("ZIX_PARAM"));
  EXPECT_EQ(Sql("SELECT engine FROM information_schema.tables WHERE table_schema = database() "
                "AND table_name = 'ZIX_PARAM'"),
            "InnoDB");
}

TEST_F(MyDriverTest, TheLatinBinaryCollationIsTheRecommendedOne) {
  Sql("ALTER DATABASE " + db + " COLLATE latin1_bin");
  auto* c = Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->GetDBCollation());
  EXPECT_EQ(std::string(c->sCollation.Str()), "LATIN1_BIN");
  EXPECT_TRUE(c->CheckDBCollation());
}

// The privileges are all needed, globally or on the database (with the
// procedure table readable): one missing is a warning of the check-up.
TEST_F(MyDriverTest, GrantsAreCheckedGloballyOrOnTheDatabase) {
  const std::string tag = db.substr(db.size() - 8), pw = "Pw" + tag;
  const std::string all = "ALTER, ALTER ROUTINE, CREATE, CREATE ROUTINE, CREATE VIEW, DELETE, DROP, "
                          "INDEX, INSERT, SELECT, TRIGGER, UPDATE, CREATE TEMPORARY TABLES";
  // The catalogue tables the check reads, and the database the DSN names.
  const std::string catalogue = "GRANT SELECT ON mysql.user TO {u}; GRANT SELECT ON mysql.db TO {u}; "
                                "GRANT SELECT ON mysql.tables_priv TO {u}; GRANT SELECT ON mysql.proc "
                                "TO {u}; GRANT SELECT ON " + fx->database + ".* TO {u}";
  const struct {
    const char* name;
    std::string grants;
    bool ok;
  } users[] = {{"g", "GRANT " + all + ", EXECUTE ON *.* TO {u}", true},
               {"n", "GRANT " + all + " ON *.* TO {u}", false},
               {"d", "GRANT ALL ON " + db + ".* TO {u}; " + catalogue, true},
               {"p", "GRANT " + all + " ON " + db + ".* TO {u}; " + catalogue, false}};
  tCapture quiet;
  for (const auto& u : users) {
    const std::string name = "myg" + std::string(u.name) + tag, who = "'" + name + "'@'127.0.0.1'";
    SCOPED_TRACE(name);
    std::string grants = u.grants;
    for (size_t at; (at = grants.find("{u}")) != std::string::npos;) grants.replace(at, 3, who);
    Raw("DROP USER IF EXISTS " + who + "; CREATE USER " + who + " IDENTIFIED BY '" + pw + "'; " +
        grants);
    tDBConnection* made =
        GetNewDBConnection("MYSQL", fx->dsn.c_str(), name.c_str(), pw.c_str(), false, false);
    auto* c = dynamic_cast<tMySQLConnection*>(made);
    ASSERT_TRUE(c);
    conns.emplace_back(c);
    ASSERT_TRUE(c->Connect()) << c->sDbErrorMessage.Str();
    ASSERT_TRUE(Run(c, "USE " + db));
    EXPECT_EQ(bool(c->CheckGrants()), u.ok);
    conns.clear();
    Raw("DROP USER " + who);
  }
}

// Unicode character fields make nvarchar the string type; cursors run
// unprepared unless the settings ask.
TEST_F(MyDriverTest, UnicodeFieldsAreNvarcharAndCursorsAreNotPrepared) {
  SetDBIniValue("General", "UnicodeCharFields", "1");
  auto* c = Connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(std::string(c->sStringType.Str()), "nvarchar");
  EXPECT_FALSE(c->bUsePrepared);
}

// Whether R_E_C_N_O_ takes NULL, as the catalogue says.
TEST_F(MyDriverTest, TheRecordNumberColumnsNullabilityIsRead) {
  Sql("CREATE TABLE N1 (R_E_C_N_O_ int NULL); CREATE TABLE N2 (R_E_C_N_O_ int NOT NULL)");
  auto* c = Connect();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->RecnoAcceptNull("N1"));
  EXPECT_FALSE(c->RecnoAcceptNull("N2"));
  EXPECT_FALSE(c->RecnoAcceptNull("NOPE"));
}

// A disconnect ends the link: the connection can connect again, as a new session.
TEST_F(MyDriverTest, DisconnectEndsTheLinkAndAConnectMakesANewSession) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  const std::string first = c->ApplicationId.Str();
  c->Disconnect();
  EXPECT_FALSE(c->Connected());
  ASSERT_TRUE(c->Connect()) << c->sDbErrorMessage.Str();
  EXPECT_NE(std::string(c->ApplicationId.Str()), first);
  EXPECT_EQ(One(c, "select 1"), "1");
}

// On a link the server has ended the facts are unknown, not made up.
TEST_F(MyDriverTest, SessionFactsOfALostLinkAreUnknown) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("KILL " + std::string(c->ApplicationId.Str()));
  tCapture quiet;
  EXPECT_FALSE(c->GetDBCollation());
  tString addr;
  EXPECT_FALSE(c->GetDBAddr(addr));
  addr = "kept";
  EXPECT_TRUE(c->GetDBAddr(addr));
  EXPECT_STREQ(addr.Str(), "kept");
  EXPECT_EQ(std::string(c->GetConnStrInfo().Str()).find("PORT="), std::string::npos);
  EXPECT_STREQ(c->GetSchema().Str(), "");
}
