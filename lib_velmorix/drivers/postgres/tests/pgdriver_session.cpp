// The PostgreSQL session: set-up, ZIX_PARAM rows, session facts and the
// administration of sessions, against the real server.
#include <thread>

#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"

using velmorix::tString;

class PgSession : public PgDriverTest {};

TEST_F(PgSession, ConnectPreparesTheSession) {
  // These values must be set before Connect(), because the lock timeout is sent while the session
  // is being set up.
  SetDBIniValue("POSTGRES", "UseLockInDB", "1");
  SetDBIniValue("POSTGRES", "LockTimeout", "3");
  auto* c = Connect();
  ASSERT_TRUE(c);
  // The application id is the server's process id for this session; the other tests use it to find
  // the session in pg_stat_activity and to end it.
  EXPECT_EQ(c->ApplicationId.Str(), One(c, "SELECT pg_backend_pid()"));
  tString id;
  c->DbConnId(id);
  EXPECT_EQ(id, c->ApplicationId);
  // Seconds with their unit: a bare 3 would be 3 milliseconds.
  EXPECT_EQ(One(c, "SHOW lock_timeout"), "3s");
  EXPECT_EQ(One(c, "SHOW bytea_output"), "hex");
  EXPECT_EQ(std::string(c->sCollation.Str()), "UTF8");
  EXPECT_EQ(std::string(c->sCodePage.Str()), "UTF8");  // taken from the server
  EXPECT_EQ(One(c, "SHOW client_encoding"), "UTF8");
  EXPECT_EQ(std::string(c->sStringType.Str()), "char");
  EXPECT_EQ(c->fDBUnified, eDBUnifiedDisabled);
  EXPECT_EQ(c->Ping(0u), 0u);
  EXPECT_NE(std::string(c->GetConnStrInfo().Str()).find("PORT=" + fx->port + "\n"),
            std::string::npos);
  tString addr;
  EXPECT_TRUE(c->GetDBAddr(addr));
  EXPECT_EQ(std::string(addr.Str()), "127.0.0.1");
  EXPECT_TRUE(c->LogAction("ana", "closing month"));
  // User and action are joined by " : " into application_name, and a different session reads it,
  // so the server really has it.
  EXPECT_EQ(Sql("SELECT application_name FROM pg_stat_activity WHERE pid = " +
                std::string(c->ApplicationId.Str())),
            "ana : closing month");
}

// Ping() is the contract's: 0 for an answer, however long it took, else the
// error code; the timed ping is Ping(count).
TEST_F(PgSession, PingAnswersZeroOrTheErrorCode) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Ping(), 0);
  EXPECT_EQ(c->Ping(), 0);  // again on the kept handle
  // Ending the backend from outside leaves the connection object with a dead handle, which the
  // next Ping() must report as an error.
  Sql("SELECT pg_terminate_backend(" + std::string(c->ApplicationId.Str()) + ")");
  EXPECT_NE(c->Ping(), 0);
  // Facts that cannot be read are answered as missing.
  tCapture quiet;
  tString addr;
  EXPECT_FALSE(c->GetDBAddr(addr));
  EXPECT_FALSE(c->GetDBCollation());
  // The failed call must also leave no collation from the earlier session behind.
  EXPECT_EQ(c->sCollation.Len(), 0);
}

TEST_F(PgSession, SettingsOfTheConnection) {
  struct {
    const char* key;
    const char* value;
    const char* stringType;
    eDBUnifiedFlag unified;
  } const cases[] = {
      {nullptr, nullptr, "char", eDBUnifiedDisabled},
      {"TrimRightSpace", "1", "varchar", eDBUnifiedDisabled},
      {"UnicodeCharFields", "1", "nchar", eDBUnifiedDisabled},
      {"StringType", "  VarChar ", "varchar", eDBUnifiedDisabled},
      {"DBUnified", "1", "char", eDBUnifiedEnabled},
  };
  // The connections in this test are only constructed and never connected, which shows that the
  // constructor itself reads the settings.
  for (const auto& k : cases) {
    // Without this, the key of one case would still be set in the next.
    ClearDBIniValues();
    if (k.key) SetDBIniValue("POSTGRES", k.key, k.value);
    tPostgresConnection c("POSTGRES", "env", "u", "p");
    // The configured name is trimmed and lower-cased: "  VarChar " gives "varchar".
    EXPECT_EQ(std::string(c.sStringType.Str()), k.stringType) << (k.key ? k.key : "-");
    EXPECT_EQ(c.fDBUnified, k.unified) << (k.key ? k.key : "-");
  }
  ClearDBIniValues();
  SetDBIniValue("POSTGRES", "CODEPAGE", "win1252");
  SetDBIniValue("POSTGRES", "MemoAsByte", "0");
  tPostgresConnection c("POSTGRES", "env", "u", "p");
  // The code page goes the other way and is upper-cased.
  EXPECT_EQ(std::string(c.sCodePage.Str()), "WIN1252");
  EXPECT_FALSE(c.bMemoAsByte);
}

TEST_F(PgSession, NoLockTimeoutIsSentWhenNoneIsConfigured) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  // Zero is PostgreSQL's value for waiting without a limit.
  EXPECT_EQ(One(c, "SHOW lock_timeout"), "0");
}

TEST_F(PgSession, ALockTimeoutTheServerRefusesFailsTheConnect) {
  SetDBIniValue("POSTGRES", "UseLockInDB", "1");
  // The server keeps this setting as milliseconds in a 32-bit integer: 2147484 seconds are
  // 2147484000 ms, above the largest value of 2147483647.
  SetDBIniValue("POSTGRES", "LockTimeout", "2147484");  // above the server's largest
  std::unique_ptr<tDBConnection> c(GetNewDBConnection("POSTGRES", fx->dsn.c_str(),
                                                      fx->user.c_str(), fx->password.c_str(),
                                                      false, false));
  ASSERT_TRUE(c);
  tCapture quiet;
  // A refused setting must fail the whole connect and leave the object unconnected, not give a
  // session that waits longer than configured.
  EXPECT_FALSE(c->Connect());
  EXPECT_FALSE(c->Connected());
}

TEST_F(PgSession, ParametersKeepOneRowPerNameAndLeaveWithTheSession) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->CreateZIXParam());
  tString name("CLIENT"), v1("O'Brien"), v2("second");
  ASSERT_TRUE(c->SetParam(name, v1)) << c->LastErrorText().Str();
  const std::string pid = c->ApplicationId.Str();
  // The row is keyed by the backend id in param_session, and the quote in the value arrives
  // unchanged.
  EXPECT_EQ(Sql("SELECT rtrim(param_value) FROM zix_param WHERE param_session = " + pid),
            "O'Brien");
  ASSERT_TRUE(c->SetParam(name, v2));
  // Setting the same name again replaces the value: one row, a tab, and the second text.
  EXPECT_EQ(Sql("SELECT count(*), max(rtrim(param_value)) FROM zix_param"), "1\tsecond");
  tStringList list;
  ASSERT_TRUE(c->GetParamList(list));
  ASSERT_EQ(list.GetCount(), 1);
  tString e(list.GetString(0));
  // The blanks are removed before comparing because the columns may be padded; neither the name
  // nor the value has blanks of its own.
  e.StrTran(" ", "");
  EXPECT_EQ(std::string(e.Str()), "CLIENT=second");

  c->Disconnect();
  // Disconnect() removes the session's own rows, and no others exist here, so the table ends up
  // empty.
  EXPECT_EQ(Sql("SELECT count(*) FROM zix_param"), "0");
}

TEST_F(PgSession, CleaningKeepsTheRowsOfLiveSessionsIdleOrNot) {
  auto* c = Connect();
  auto* idle = Connect();
  ASSERT_TRUE(c && idle);
  ASSERT_TRUE(c->CreateZIXParam());
  tString n("A"), v("1");
  // The row belongs to the idle session, while the cleaning is done by the other one.
  ASSERT_TRUE(idle->SetParam(n, v));
  // 4194305 is above the kernel's largest process id: no backend has it.
  Sql("INSERT INTO zix_param VALUES ('A', 4194305, '1'), ('B', 4194305, '2')");
  // The result is the number of rows removed: the two of the session that does not exist.
  EXPECT_EQ(c->CleanZixParam(), 2);
  EXPECT_EQ(Sql("SELECT param_session FROM zix_param"), idle->ApplicationId.Str());
}

TEST_F(PgSession, OnlyRecordedBackendsCanBeTerminated) {
  auto* c = Connect();
  auto* victim = Connect();
  ASSERT_TRUE(c && victim);
  // A backend this process did not open (psql's own) and texts that are no id.
  std::string foreign = Sql("SELECT pg_backend_pid()");
  // The list mixes texts that are not a plain number with the id of a real backend that this
  // process never opened. All must be refused before anything is ended.
  for (const char* bad : {"", "0", "1 or true", "12;drop table x", foreign.c_str()}) {
    tString id(bad);
    EXPECT_EQ(c->KillInDatabase(id), kCommandFailed) << bad;
    if (*bad)
      EXPECT_NE(std::string(c->LastErrorText().Str()).find("Unknown database session id"),
                std::string::npos)
          << bad;
  }
  tString id = victim->ApplicationId;
  EXPECT_EQ(c->KillInDatabase(id), 0) << c->LastErrorText().Str();
  // The server ends a backend some time after the request, so the test asks up to 100 times with
  // 50 ms between, about five seconds in all.
  for (int i = 0; i < 100; ++i) {
    if (Sql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::string(id.Str())) == "0")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::string(id.Str())), "0");
}

// An ended session's backend id may go to another session: it is no longer
// one this process may terminate.
TEST_F(PgSession, AnEndedSessionsBackendIsNoLongerOurs) {
  auto* c = Connect();
  auto* again = Connect();
  auto* gone = Connect();
  ASSERT_TRUE(c && again && gone);
  tString first = again->ApplicationId;
  // Connecting again swaps the backend under the same object, so the first id must be struck off
  // and the new one recorded.
  ASSERT_TRUE(again->Connect());  // a new session on the same connection
  ASSERT_NE(std::string(again->ApplicationId.Str()), first.Str());
  tString left = gone->ApplicationId;
  gone->Disconnect();
  tCapture quiet;
  // Both ways of losing a backend are covered: replaced by a reconnect, and closed by
  // Disconnect().
  EXPECT_EQ(c->KillInDatabase(first), kCommandFailed);
  EXPECT_EQ(c->KillInDatabase(left), kCommandFailed);
  tString now = again->ApplicationId;
  EXPECT_EQ(c->KillInDatabase(now), 0) << c->LastErrorText().Str();
}

TEST_F(PgSession, LockErrorsAndLockReport) {
  struct {
    msint native;
    const char* state;
    bool lock;
  } const cases[] = {{0, "40P01", true}, {-1, "55P03", true}, {0, "40001", false},
                     {0, "", false},     {0, nullptr, false}};
  // IsLockError needs no session, so an unconnected object is enough.
  tPostgresConnection plain("POSTGRES", "env", "u", "p");
  // The SQLSTATE decides: 40P01 is a deadlock and 55P03 a lock that was not available. 40001, a
  // serialization failure, does not count as a lock error, and neither does an empty or null
  // state.
  for (const auto& k : cases)
    EXPECT_EQ(plain.IsLockError(k.native, k.state), k.lock) << (k.state ? k.state : "null");

  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE TABLE locked (r_e_c_n_o_ int)");
  tString info("before;");
  EXPECT_TRUE(c->GetObjectLockInfo("locked", info));
  // With no lock on the table the call still succeeds and leaves the text already in the string
  // untouched.
  EXPECT_EQ(std::string(info.Str()), "before;");
  ASSERT_EQ(c->StrCmtCtl(), 0);
  // PostgreSQL holds a table lock until the transaction ends, so the transaction stays open until
  // the report has been read and Rollback() releases it.
  ASSERT_TRUE(Run(c, "LOCK TABLE locked IN SHARE MODE"));
  auto* other = Connect();
  ASSERT_TRUE(other);
  tString held;
  EXPECT_TRUE(other->GetObjectLockInfo("locked", held));
  EXPECT_NE(std::string(held.Str()).find("pid=" + std::string(c->ApplicationId.Str()) +
                                         ",locktype=relation,mode=ShareLock,granted=1"),
            std::string::npos)
      << held.Str();
  c->Rollback();
}

// Session variables live as long as the database session and belong to it.
TEST_F(PgSession, SessionVariablesAreTheSessionsOwn) {
  auto* c = Connect();
  auto* other = Connect();
  ASSERT_TRUE(c && other);
  EXPECT_TRUE(c->isSessionSupported());
  // The quote and the semicolon are part of the value and must not end the statement that stores
  // it.
  tString text("IP 127.0.0.1 USER o'hara; DROP TABLE x");
  EXPECT_TRUE(c->SetSession("velmorix.info", text));
  // The old content shows whether GetSession really writes its result.
  tString back("stale");
  EXPECT_TRUE(c->GetSession("velmorix.info", back));
  EXPECT_EQ(std::string(back.Str()), text.Str());
  // The other session has no such variable: the call succeeds with an empty text instead of
  // failing.
  EXPECT_TRUE(other->GetSession("velmorix.info", back));
  EXPECT_EQ(std::string(back.Str()), "");
  // A name the database cannot hold as a session variable is refused.
  tString v("x");
  // PostgreSQL accepts custom variables only under a name with a dot in it, as in "velmorix.info".
  EXPECT_FALSE(c->SetSession("no dot", v));
  EXPECT_NE(std::string(c->LastErrorText().Str()).find("tPostgresConnection::SetSession"), std::string::npos)
      << c->LastErrorText().Str();
}
