// The connection base without a database: the settings cascade, the
// factory, the cache's keys and duplicates, names that reach SQL and the
// masking of passwords in logged texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_velmorix/db/sessionservices.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_velmorix/db/tests/sessionstub.h"
#include "lib_common/configcache.h"
#include "lib_common/dbkinds.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/dbsettings.h"
#include "lib_velmorix/db/joininfo.h"
#include "lib_velmorix/db/rebuild.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/tests/nodbconnection.h"
#include "lib_velmorix/drivers/informix/informixsettings.h"
#include "lib_velmorix/drivers/mysql/mysqlsettings.h"
#include "lib_velmorix/drivers/postgres/pgsettings.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

namespace {

// Drives the connection base through tNoDbConnection and small subclasses of it, checking each
// rule on what a call returns, logs or leaves in the cache. Many tests are tables of cases run
// through one loop, with the input as the failure text. The ini values, the driver registry, the
// cache behind DbTableCache, the slave mode and the error-log function outlive a test, so the
// tests clear or restore what they touch. gLog belongs to that shared state: it points at a test's
// local vector while log texts are collected and is null otherwise.
std::vector<std::string>* gLog = nullptr;
// The function gets no context argument, so it reaches the collecting test's vector through gLog.
// It copies the text into a string, and drops it while gLog is null.
void KeepLog(eDbLogType, const char* text) {
  if (gLog) gLog->push_back(text);
}


// ReadDBIni is static and takes no settings object, so the values set here are shared by the whole
// process. Clearing them before and after keeps a value of one test from deciding another, also
// one outside this fixture.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { ClearDBIniValues(); }
  void TearDown() override { ClearDBIniValues(); }
};

}  // namespace

// The first section, from DB/env over DB to General, that holds a non-empty value below 99
// decides, and the flag is on when that value is 1. With {"99", "1"} the 99 is passed over and DB
// gives true; with {"2", "1"} the 2 decides and gives false, although DB says 1.
TEST_F(Settings, FlagCascade) {
  // Values per section: "DB/env", "DB", "General"; nullptr = absent.
  struct {
    const char* envv;
    const char* dbv;
    const char* genv;
    bool def;
    bool want;
  } const cases[] = {
      {nullptr, nullptr, nullptr, true, true},   // nothing set: the default
      {nullptr, nullptr, nullptr, false, false},
      {"1", "0", "0", false, true},               // the narrowest section decides
      {"0", "1", "1", true, false},
      {nullptr, "1", "0", false, true},
      {nullptr, nullptr, "1", false, true},
      {"", "1", nullptr, false, true},            // empty counts as absent
      {"99", "1", nullptr, false, true},          // 99 and more count as not set
      {"150", nullptr, nullptr, true, true},
      {"2", "1", nullptr, true, false},           // only 1 is on
      {"-1", "1", nullptr, true, false},
      {"yes", "1", nullptr, true, false},         // a text reads as 0
      {"98", "1", nullptr, true, false},
  };
  for (const auto& c : cases) {
    // A value left from the row before would fill a section this row means to be absent.
    ClearDBIniValues();
    if (c.envv) SetDBIniValue("DB/env", "Key", c.envv);
    if (c.dbv) SetDBIniValue("DB", "Key", c.dbv);
    if (c.genv) SetDBIniValue("General", "Key", c.genv);
    // The type of the default picks the overload: msboolean reads a flag, where msint would read a
    // number and a text a string. A plain bool default could pick the wrong one.
    EXPECT_EQ(bool(tDBConnection::ReadDBIni("DB", "env", "Key", msboolean(c.def))), c.want)
        << (c.envv ? c.envv : "-") << "/" << (c.dbv ? c.dbv : "-") << "/"
        << (c.genv ? c.genv : "-");
  }
}

// The connection mode and text come from the settings each on its own,
// only where the connection (or the one it copies) has none.
TEST_F(Settings, ConnectionModeAndTextAreReadEachWhereUnset) {
  // Mode 0 and an empty text count as unset. The row {1, ""} keeps its mode 1 and still takes the
  // text from the ini, so having one of the two does not stop the other from being read.
  SetDBIniValue("POSTGRES/e", "ConnectionMode", "2");
  SetDBIniValue("POSTGRES/e", "ConnectionString", "DSN=from-ini");
  struct {
    msint mode;
    const char* text;
    msint wantMode;
    const char* wantText;
  } cases[] = {
      {0, "", 2, "DSN=from-ini"},
      {1, "", 1, "DSN=from-ini"},
      {0, "DSN=own", 2, "DSN=own"},
      {1, "DSN=own", 1, "DSN=own"},
  };
  for (const auto& k : cases) {
    tNoDbConnection c("POSTGRES", "e", "bob", "p");
    c.iConnectionMode = k.mode;
    c.sConnectionString = k.text;
    // Both members must be assigned before this call, since SetUp fills in what it finds unset.
    c.SetUp();
    EXPECT_EQ(c.iConnectionMode, k.wantMode) << k.mode << " " << k.text;
    EXPECT_STREQ(c.sConnectionString.Str(), k.wantText) << k.mode << " " << k.text;
    // A connection made from another one takes both from it.
    tNoDbConnection copy("POSTGRES", "e", "bob", "p", &c);
    // The row {1, "DSN=own"} tells the two sources apart: a copy that asked the ini would end with
    // 2 and DSN=from-ini, while one that follows its source shows 1 and DSN=own.
    copy.SetUp();
    EXPECT_EQ(copy.iConnectionMode, k.wantMode) << k.mode << " " << k.text;
    EXPECT_STREQ(copy.sConnectionString.Str(), k.wantText) << k.mode << " " << k.text;
  }
}

TEST_F(Settings, TextAndNumberCascade) {
  SetDBIniValue("DB", "Name", "from-db");
  // The empty value in the narrowest section must be passed over, so "env" gets the same answer as
  // "other", which has no section at all.
  SetDBIniValue("DB/env", "Name", "");
  SetDBIniValue("General", "Name", "from-general");
  EXPECT_STREQ(tDBConnection::ReadDBIni("DB", "env", "Name", "dflt").Str(), "from-db");
  EXPECT_STREQ(tDBConnection::ReadDBIni("DB", "other", "Name", "dflt").Str(), "from-db");
  // No section belongs to XX, so the search falls through to General; the default comes last, when
  // General lacks the key too.
  EXPECT_STREQ(tDBConnection::ReadDBIni("XX", "env", "Name", "dflt").Str(), "from-general");
  EXPECT_STREQ(tDBConnection::ReadDBIni("XX", "env", "Absent", "dflt").Str(), "dflt");
  SetDBIniValue("DB/env", "Count", "12");
  SetDBIniValue("DB", "Count", "7");
  // The msint default asks for a number: 12 from DB/env wins over 7 from DB, an environment
  // without its own section gets the 7, and an unknown key gives back the 3.
  EXPECT_EQ(tDBConnection::ReadDBIni("DB", "env", "Count", msint(3)), 12);
  EXPECT_EQ(tDBConnection::ReadDBIni("DB", "x", "Count", msint(3)), 7);
  EXPECT_EQ(tDBConnection::ReadDBIni("DB", "x", "None", msint(3)), 3);
  // A stored password comes back deciphered; the settings never hold it in clear.
  tString cipher;
  ASSERT_EQ(WriteEncryptedPassword("s3cret", cipher), 1);
  // The literal is two backslashes, the mark in front of the cipher text by which the reader knows
  // that the value has to be deciphered.
  tString stored("\\\\");
  stored << cipher;
  SetDBIniValue("DB", "Password", stored.Str());
  // The key is asked as "password" but was set as "Password": keys are found without regard to
  // case.
  EXPECT_STREQ(tDBConnection::ReadDBIni("DB", "env", "password", "").Str(), "s3cret");
}

// Every setting is read three ways: by ReadDB with the names given, by ReadIni on a connection
// that knows its names, and by ReadDBIni with key and default spelled out. The three must agree,
// so a changed key or default in a declaration shows up here.
TEST_F(Settings, DeclaredSettingsGiveWhatTheirKeysGave) {
  // Values per section "POSTGRES/env", "POSTGRES", "General" (nullptr: absent)
  // of the keys of a flag (UseBind, default on), a number (DefaultRowCount,
  // 40) and a text (ReleaseInactiveConn, "0"), and what each then reads.
  struct {
    const char* envv;
    const char* dbv;
    const char* genv;
    bool flag;
    msint number;
    const char* text;
  } const cases[] = {
      {nullptr, nullptr, nullptr, true, 40, "0"},  // nothing set: the defaults
      {nullptr, nullptr, "0", false, 0, "0"},      // General
      {nullptr, "1", "0", true, 1, "1"},           // the database over General
      {"0", "1", nullptr, false, 0, "0"},          // the environment over the database
      {"", "7", nullptr, false, 7, "7"},           // empty counts as absent; 7 is off
      {"99", "1", nullptr, true, 99, "99"},        // 99 sets no flag, but is a number
  };
  const char* const keys[] = {"UseBind", "DefaultRowCount", "ReleaseInactiveConn"};
  for (const auto& c : cases) {
    ClearDBIniValues();
    // One raw value goes under all three keys, so a row shows what the type alone changes. For
    // "99" over "1" the flag passes the 99 over and reads 1 as on, while the number and the text
    // take 99 itself.
    for (const char* key : keys) {
      if (c.envv) SetDBIniValue("POSTGRES/env", key, c.envv);
      if (c.dbv) SetDBIniValue("POSTGRES", key, c.dbv);
      if (c.genv) SetDBIniValue("General", key, c.genv);
    }
    const std::string where = std::string(c.envv ? c.envv : "-") + "/" + (c.dbv ? c.dbv : "-") +
                              "/" + (c.genv ? c.genv : "-");
    tNoDbConnection conn("POSTGRES", "env", "u", "p");
    EXPECT_EQ(bool(ReadDB(kUseBind, "POSTGRES", "env")), c.flag) << where;
    EXPECT_EQ(bool(conn.ReadIni(kUseBind)), c.flag) << where;
    EXPECT_EQ(ReadDB(kUseBind, "POSTGRES", "env"),
              tDBConnection::ReadDBIni("POSTGRES", "env", "UseBind", msboolean(true)));
    EXPECT_EQ(ReadDB(kDefaultRowCount, "POSTGRES", "env"), c.number) << where;
    EXPECT_EQ(conn.ReadIni(kDefaultRowCount), c.number) << where;
    EXPECT_EQ(ReadDB(kDefaultRowCount, "POSTGRES", "env"),
              tDBConnection::ReadDBIni("POSTGRES", "env", "DefaultRowCount", msint(40)));
    EXPECT_STREQ(ReadDB(kReleaseInactiveConn, "POSTGRES", "env").Str(), c.text) << where;
    EXPECT_STREQ(conn.ReadIni(kReleaseInactiveConn).Str(), c.text) << where;
    EXPECT_STREQ(ReadDB(kReleaseInactiveConn, "POSTGRES", "env").Str(),
                 tDBConnection::ReadDBIni("POSTGRES", "env", "ReleaseInactiveConn", "0").Str());
  }
}

TEST_F(Settings, DeclaredSettingsKeepTheirOwnSections) {
  tNoDbConnection conn("POSTGRES", "env", "u", "p");
  // Under a driver's name with the reader's environment: the reader's own
  // database sections are not asked.
  SetDBIniValue("POSTGRES", "ForceAlterTable", "0");
  SetDBIniValue("INFORMIX/env", "ForceAlterTable", "0");
  // The connection lends its environment "env", the setting brings its own database name:
  // INFORMIX/env holds 0, so the flag is off. The "0" under POSTGRES has no part in it.
  EXPECT_FALSE(conn.ReadIni(kIfxForceAlterTable));
  EXPECT_FALSE(ReadDB(kIfxForceAlterTable, "POSTGRES", "env"));
  // INFORMIX/other has no value, nor has INFORMIX or General, so the default answers, which is on.
  // That shows the POSTGRES value is really left out.
  EXPECT_TRUE(ReadDB(kIfxForceAlterTable, "POSTGRES", "other"));
  // The same key declared for PostgreSQL does read the POSTGRES section and finds the 0 there.
  EXPECT_FALSE(conn.ReadIni(kPgForceAlterTable));
  // [General] settings read no database section.
  SetDBIniValue("POSTGRES", "TestLargeRecno", "1");
  EXPECT_FALSE(ReadDB(kTestLargeRecno));
  SetDBIniValue("General", "TestLargeRecno", "1");
  EXPECT_TRUE(ReadDB(kTestLargeRecno));
  EXPECT_EQ(ReadDB(kTestLargeRecno),
            tDBConnection::ReadDBIni("General", "", "TestLargeRecno", msboolean(false)));
  SetDBIniValue("MYSQL", "MemoAsBlob", "1");
  SetDBIniValue("MYSQL/env", "MemoAsBlob", "0");
  // The two declarations share a key but not a search: this one stops at MYSQL and gives 1, the
  // next goes through MYSQL/env first and finds 0. The null database name there leaves MYSQL to
  // come from the setting.
  EXPECT_EQ(ReadDB(kMyMemoAsBlobInfo), 1);
  EXPECT_FALSE(ReadDB(kMyMemoAsBlob, nullptr, "env"));
  // One section alone: the cascade's narrower sections do not count.
  SetDBIniValue("POSTGRES/env", "ThreadInfo", "1");
  EXPECT_TRUE(conn.ReadIni(kThreadInfo));
  // The 1 under POSTGRES/env turns on the setting that cascades, but the one tied to General stays
  // off until General itself holds the key.
  EXPECT_FALSE(ReadDB(kGeneralThreadInfo));
  SetDBIniValue("General", "ThreadInfo", "1");
  EXPECT_TRUE(ReadDB(kGeneralThreadInfo));
  // A family member reads its object's key under the family's section.
  SetDBIniValue("INFORMIX/env", "T1_def", "16,8");
  // tDBSettingOf joins the object's name and the family's ending into the key: T1 is looked up as
  // T1_def in INFORMIX/env. T2 has no such key and gets the family's empty default.
  EXPECT_STREQ(conn.ReadIni(tDBSettingOf(kIfxTableStorage, "T1")).Str(), "16,8");
  EXPECT_STREQ(conn.ReadIni(tDBSettingOf(kIfxTableStorage, "T2")).Str(), "");
  SetDBIniValue("General", "T1_C1_EMPTY", "2");
  // The object here is a table and a column in one, "T1_C1", which gives the key T1_C1_EMPTY. C2
  // has none and reads as 0.
  EXPECT_EQ(conn.ReadIni(tDBSettingOf(kFieldEmpty, "T1_C1")), 2);
  EXPECT_EQ(conn.ReadIni(tDBSettingOf(kFieldEmpty, "T1_C2")), 0);
  // The partition clause: the table's own, else the general one.
  SetDBIniValue("POSTGRES/env", "PartKey_T1", "PARTITION BY A");
  SetDBIniValue("POSTGRES", "PartKey", "PARTITION BY B");
  tString q;
  // The clause comes back with a blank on either side, so it can be put straight behind a
  // statement's text. PartKey_T1 is preferred to PartKey, although both are set.
  conn.GetPartKey("T1", q);
  EXPECT_STREQ(q.Str(), " PARTITION BY A ");
  q = "";
  conn.GetPartKey("T2", q);
  EXPECT_STREQ(q.Str(), " PARTITION BY B ");
  q = "";
  // Without an index clause in the settings the text stays empty, with no blanks around nothing.
  conn.GetPartIndex("I1", q);
  EXPECT_STREQ(q.Str(), "");
  // A default the reader works out stands in for the declared one.
  EXPECT_STREQ(conn.ReadIni(kStringType, "VARCHAR2").Str(), "VARCHAR2");
  EXPECT_STREQ(ReadDB(kTableOwner, "POSTGRES", "env", "OWNER").Str(), "OWNER");
}

TEST_F(Settings, SetUpReadsTheConnectionSwitches) {
  SetDBIniValue("POSTGRES/e1", "UseBind", "0");
  SetDBIniValue("POSTGRES", "UseLockInDB", "1");
  SetDBIniValue("POSTGRES", "TrimRightSpace", "1");
  SetDBIniValue("POSTGRES", "TableSpace", "TS1");
  SetDBIniValue("General", "ViewType", "2");
  tNoDbConnection c("POSTGRES", "e1", "u", "p");
  // The values are spread over three levels on purpose: UseBind from POSTGRES/e1, the lock, trim
  // and table space keys from POSTGRES, ViewType from General. One call has to collect them all.
  c.SetUp();
  EXPECT_FALSE(c.bUseBindOp);
  EXPECT_FALSE(c.bSeekBindOp);  // follows UseBind by default
  EXPECT_TRUE(c.bUseLockInDB);
  EXPECT_EQ(c.GetLockTimeOut(), 5);  // default when locks are taken in the database
  EXPECT_TRUE(c.bUseRTrim);
  EXPECT_STREQ(c.table_space.Str(), "TS1");
  EXPECT_EQ(c.GetViewType(), 2);
  EXPECT_TRUE(c.bUseLargeRecno);
  EXPECT_TRUE(c.bAcceptIsam);
  EXPECT_FALSE(c.bDataReadOnly);
  // A driver that cannot lock in the database switches the setting off; the
  // time-out keeps the value read while it was on.
  tNoDbConnection noLocks("POSTGRES", "e1", "u", "p");
  // This must be cleared before SetUp, which compares it with the setting. UseLockInDB is still 1
  // for this connection, so the switch ends up off although the ini asks for it.
  noLocks.bCanLock = false;
  noLocks.SetUp();
  EXPECT_FALSE(noLocks.bUseLockInDB);
  EXPECT_EQ(noLocks.GetLockTimeOut(), 5);
  // The lock settings above stand under POSTGRES and do not reach a DB2 connection, which is why
  // its time-out is 0 and not 5.
  tNoDbConnection ro("DB2", "e1", "u", "p");
  ro.SetReadOnly(true);
  ro.SetUp();
  EXPECT_TRUE(ro.bDataReadOnly);  // a read-only connection never writes data
  EXPECT_FALSE(ro.bUseBindOp);     // DB2 default
  EXPECT_EQ(ro.GetLockTimeOut(), 0);
}

// Makers are kept by name for the whole process. The test puts its own under two names, checks
// what the factory adds to the bare object, and takes them out again with a null maker.
TEST(Factory, MakesRegisteredDriversOnly) {
  ClearDBIniValues();
  RegisterDBConnectionMaker("POSTGRES", [](const char* db, const char* env, const char* u,
                                           const char* p) -> tDBConnection* {
    return new tNoDbConnection(db, env, u, p);
  });
  RegisterDBConnectionMaker("ORACLE", [](const char* db, const char* env, const char* u,
                                         const char* p) -> tDBConnection* {
    return new tNoDbConnection(db, env, u, p);
  });
  SetDBIniValue("POSTGRES/prod", "MsgWarnings", "1");
  // The last argument asks for a read-only connection and shows up as bReadOnlyConn. The caller
  // owns what comes back and deletes it.
  tDBConnection* c = GetNewDBConnection("POSTGRES", "prod", "usr", "pw", false, true);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(dynamic_cast<tNoDbConnection*>(c), nullptr) << "the registered maker made it";
  EXPECT_EQ(c->iDbDatabase, eDatabasePOSTGRES);
  EXPECT_TRUE(c->bReadOnlyConn);
  EXPECT_TRUE(c->bShowWarnings);  // SetUp ran
  delete c;
  SetDBIniValue("ORACLE/prod", "UseSysTables", "0");
  tDBConnection* o = GetNewDBConnection("ORACLE", "prod", "scott", "pw", false, false);
  ASSERT_NE(o, nullptr);
  // For ORACLE the table owner is the user's name in upper case: "scott" becomes "SCOTT".
  EXPECT_STREQ(o->sTableOwner.Str(), "SCOTT");
  EXPECT_FALSE(o->GetUseSysTables());
  delete o;
  // The factory compares names exactly, so lower case finds nothing even while POSTGRES is
  // registered.
  EXPECT_EQ(GetNewDBConnection("postgres", "prod", "u", "p", false, false), nullptr);
  EXPECT_EQ(GetNewDBConnection("SYBASE", "prod", "u", "p", false, false), nullptr);
  // A null maker takes the name out of the registry. Left in, these makers would answer for real
  // driver names in later tests.
  RegisterDBConnectionMaker("POSTGRES", nullptr);
  RegisterDBConnectionMaker("ORACLE", nullptr);
  EXPECT_EQ(GetNewDBConnection("POSTGRES", "prod", "u", "p", false, false), nullptr);
  ClearDBIniValues();
}

// The query classification: the first word, then " INTO " with single
// blanks outside single quotes; the read-only guard is stricter on top.
TEST(StatementKinds, QueriesAndWhatAReadOnlyConnectionRuns) {
  // Blanks, opening parentheses and a #...# mark are skipped before the first word, which must be
  // whole: SELECTED is no query. A tab or a second blank hides INTO from the query test but not
  // from the read-only one, so "SELECT a\tINTO b FROM t" is a query that a read-only connection
  // refuses. The same holds for WITH around a DELETE or an update and for a second statement
  // behind a semicolon.
  struct {
    const char* sql;
    bool query;
    bool readOnly;
  } cases[] = {
      {"SELECT 1", true, true},
      {"( (\tselect a from t)", true, true},
      {"SHOW server_version", true, true},
      {"show columns from T1", true, true},
      {"WITH x AS (SELECT 1) SELECT * FROM x", true, true},
      {"#PLAN2#SELECT 1", true, true},
      {"EXEC proc1", true, false},
      {"EXECUTE proc1", false, false},
      {"SELECT a INTO b FROM t", false, false},
      {"select a into b from t", false, false},
      {"SELECT 'a INTO b' FROM t", true, true},
      {"SELECT a\tINTO b FROM t", true, false},
      {"SELECT a  INTO b FROM t", true, false},
      {"SELECT intox FROM t", true, true},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", true, false},
      {"WITH u AS (update t set a = 1 returning a) SELECT 1", true, false},
      {"SELECT 1; DELETE FROM t", true, false},
      {"INSERT INTO t VALUES (1)", false, false},
      {"SELECTED FROM t", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(tDBConnection::IsQueryText(c.sql)), c.query) << c.sql;
    // For every row with readOnly set, query is set too; the reverse does not hold, as EXEC proc1
    // shows. Code that guards a read-only connection must ask IsSingleSelect, not IsQueryText.
    EXPECT_EQ(bool(tDBConnection::IsSingleSelect(c.sql)), c.readOnly) << c.sql;
  }
  EXPECT_FALSE(tDBConnection::IsQueryText(nullptr));
}

// Structure changes, as the DDL trace counts them: CREATE and DROP, ALTER
// but for session settings, each word followed by a blank.
TEST(StatementKinds, StructureChanges) {
  tNoDbConnection c("POSTGRES", "e", "bob", "p");
  // Leading white space is skipped and a tab may follow the word, but "CREATE(" and a bare
  // "CREATE" have no blank behind it and do not count. Extra blanks do not hide a session setting:
  // "alter   session" is still left out. A comment line in front does hide the statement here.
  struct {
    const char* sql;
    bool ddl;
  } cases[] = {
      {"CREATE TABLE t (a int)", true},
      {"  \n\tcreate index t1 on t (a)", true},
      {"Drop Table t", true},
      {"DROP\tVIEW v", true},
      {"ALTER TABLE t ADD b int", true},
      {"alter   session set nls_date_format = 'YYYYMMDD'", false},
      {"CREATE(", false},
      {"CREATED FROM t", false},
      {"CREATE", false},
      {"TRUNCATE TABLE t", false},
      {"SELECT 1", false},
      {"-- note\nCREATE TABLE t (a int)", false},
      {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(bool(c.IsDDL(k.sql)), k.ddl) << k.sql;
  // A null text is answered with false, not with a failure.
  EXPECT_FALSE(c.IsDDL(nullptr));
}

// A session that records its trace entries and names its user.
struct tTraceRecorder : tSessionStub {
  // One trace entry as the session received it. The texts are strings, so they stay readable after
  // the connection has reused or freed its buffers.
  struct tEntry {
    std::string routine, text;
    double seconds;
  };
  std::vector<tEntry> entries;
  // The base answers false, which tells the connection that no trace is wanted; a recorder has to
  // say yes.
  msboolean IsTraced() override { return true; }
  void SendTrace(const char* routine, double seconds, const char* text, msboolean) override {
    entries.push_back({routine, text, seconds});
  }
  // The text is added to, not replaced, and true reports that something was written. The error
  // text then opens its details with this piece.
  bool SessionUserInfo(tString& text) override {
    text << "User [bob]\t";
    return true;
  }
};

// An error goes to the trace under its own routine, at once, with the
// session's user and the build facts behind it; the statement traced last
// lends it neither its routine nor its time.
TEST(ErrorRecord, TracedUnderItsRoutineWithTheUserDetails) {
  tNoDbConnection c("POSTGRES", "e", "bob", "p");
  tTraceRecorder session;
  // The connection gets a bare pointer to a local session, and the test takes it off again while
  // the session still exists.
  c.SetDBServer(&session);
  c.StartTrace("tStatement::Execute");
  // The started trace gives the last statement a routine, and the 20 milliseconds give it a
  // measurable time. Without the pause a time wrongly carried over to the error could pass as 0.
  usleep(20000);
  c.PushZixError(-19, "tDBServer::ROP_OPEN", "Table T1 not found.\n", nullptr, false);
  // This has to be an ASSERT, since the lines below read entry 0.
  ASSERT_EQ(session.entries.size(), 1u);
  // The build name is asked at run time because it changes from build to build; the other facts
  // are compared as fixed text.
  const std::string details = std::string("User [bob]\tZQBuild [") + GetZIXBuild() +
                              "]\tZQVersion [24.1.1.0]\tARCH [64]\tOS [LINUX]\tBUILD [DEBUG]\t\n";
  const std::string text = "ZIX Error -19 - Table T1 not found.\n ( From tDBServer::ROP_OPEN )\n" + details;
  EXPECT_EQ(session.entries[0].routine, "tDBServer::ROP_OPEN");
  EXPECT_EQ(session.entries[0].seconds, 0);
  EXPECT_EQ(session.entries[0].text, text);
  // The same text goes to the trace and is kept as the last error, details included.
  EXPECT_EQ(std::string(c.LastErrorText().Str()), text);
  c.SetDBServer(nullptr);
  // Without a session the text says so in place of the details.
  c.PushZixError(-19, "", "No session.\n", nullptr, false);
  EXPECT_EQ(std::string(c.LastErrorText().Str()), "ZIX Error -19 - No session.\n( DBSERVER NOT SET )");
  c.ClearError();
  EXPECT_EQ(c.iLastError, 0);
  EXPECT_STREQ(c.LastErrorText().Str(), "");
}

// A text that changes rows, by its first word.
TEST(StatementKinds, RowChanges) {
  // A leading comment line is stepped over here, which IsDDL does not do. The word must be whole,
  // so INSERTED and UPDATE_LOG do not count. A DELETE inside WITH is not seen, since WITH is the
  // first word; IsSingleSelect is the test that turns such a text down.
  const struct {
    const char* sql;
    bool change;
  } cases[] = {
      {"INSERT INTO t VALUES (1)", true},  {"  update t set a = 1", true},
      {"-- note\nDELETE FROM t", true},    {"INSERTED FROM t", false},
      {"UPDATE_LOG", false},               {"SELECT * FROM t", false},
      {"WITH d AS (DELETE FROM t) SELECT 1", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(tDBConnection::IsRowChangeText(c.sql)), c.change) << c.sql;
  EXPECT_FALSE(tDBConnection::IsRowChangeText(nullptr));
}

TEST(TableCache, AKeyLongerThanAnyTableNameIsNeverHeld) {
  tTableCache cache;
  // 300 characters are more than the cache accepts in a key. All three calls must answer as for a
  // table that is not there, instead of cutting the name and meeting another table's entry.
  const std::string name(300, 'T');
  auto* def = new tTableDefinition(name.c_str(), "Env");
  def->AddField("X", 'C', 1, 0, true, true);
  EXPECT_FALSE(cache.AddTable(def, "Env"));
  EXPECT_EQ(cache.FindTable(name.c_str(), "Env"), nullptr);
  EXPECT_FALSE(cache.DeleteTable(name.c_str(), "Env"));
  EXPECT_EQ(cache.Count(), 0);
  // A refused definition stays with the caller, so the test has to delete it.
  delete def;
}

// A driver whose routine or dialect lacks a required entry is never
// registered, and says which entry it lacks; a whole one is, with its dialect.
TEST(Factory, RefusesADriverMissingARequiredEntry) {
  ClearDBIniValues();
  auto make = [](const char* db, const char* env, const char* u,
                 const char* p) -> tDBConnection* { return new tNoDbConnection(db, env, u, p); };
  // Each variant is a whole dialect with one entry taken away, so the reason given can only be
  // that entry. The copies build on each other, and the order of the assignments matters.
  tDialect noDeadLock = DialectOf(eDatabasePOSTGRES);
  noDeadLock.name = "NEWDB";
  noDeadLock.isDeadLock = nullptr;
  tDialect noDiag = noDeadLock;
  // The dead-lock entry is given back first; otherwise this table would lack two entries and the
  // reason would name the wrong one.
  noDiag.isDeadLock = DeadLockUnknown;
  noDiag.diagClass = nullptr;
  // Entries required under a condition the table states: a session id for
  // a driver connecting through ConnectSession, the column types of the
  // shared type map.
  tDialect complete = noDiag;
  // From here on the table has no gap. The variants below are copied from it and therefore have to
  // come after this line.
  complete.diagClass = NoDiagRule;
  tDialect noSessionId = complete, noNumber = complete, noDateTime = complete,
           noBinaryMemo = complete, noRecno = complete, noLargeRecno = complete;
  noSessionId.sessionIdQuery = nullptr;
  noNumber.numberType = nullptr;
  noDateTime.dateTimeType = nullptr;
  noBinaryMemo.binaryMemoType = nullptr;
  noRecno.recnoType = nullptr;
  noLargeRecno.largeRecnoType = nullptr;
  tDialect noName = complete, emptyName = complete;
  noName.name = nullptr;
  emptyName.name = "";
  // The row with no maker also uses a dialect without diagClass, and "make" is the entry expected:
  // the routine's own entries are checked before those of its dialect. A null name and an empty
  // one in the dialect are refused alike.
  const struct {
    tDriverRoutine routine;
    const char* missing;
  } cases[] = {{{"NEWDB", make, &noDeadLock}, "isDeadLock"},
               {{"NEWDB", make, &noDiag}, "diagClass"},
               {{"NEWDB", nullptr, &noDiag}, "make"},
               {{"NEWDB", make, nullptr}, "dialect"},
               {{"", make, &DialectOf(eDatabaseODBC)}, "name"},
               {{"NEWDB", make, &noSessionId}, "sessionIdQuery"},
               {{"NEWDB", make, &noNumber}, "numberType"},
               {{"NEWDB", make, &noDateTime}, "dateTimeType"},
               {{"NEWDB", make, &noBinaryMemo}, "binaryMemoType"},
               {{"NEWDB", make, &noRecno}, "recnoType"},
               {{"NEWDB", make, &noLargeRecno}, "largeRecnoType"},
               {{"NEWDB", make, &noName}, "name"},
               {{"NEWDB", make, &emptyName}, "name"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    // The capture lives for one row, so a "refused" line of an earlier row cannot satisfy this
    // one's check.
    tConsoleCapture cap;
    tString why;
    EXPECT_FALSE(RegisterDriver(c.routine, &why));
    const std::string expected = std::string("required entry \"") + c.missing + "\"";
    EXPECT_NE(std::string(why.Str()).find(expected), std::string::npos) << why.Str();
    EXPECT_NE(cap.text.find("refused"), std::string::npos);  // in the error log too
    // A refusal has to leave no trace in the registry: neither the factory nor the name check may
    // know NEWDB afterwards.
    EXPECT_EQ(GetNewDBConnection("NEWDB", "prod", "u", "p", false, false), nullptr);
    EXPECT_FALSE(IsDatabaseKindName("NEWDB")) << "a refused driver is no kind at connect";
  }
  // Without the conditions the same entries may stay empty.
  tDialect noConditions = noSessionId;
  // The base of this copy lacks its session id query, which is allowed once the driver does not
  // connect through ConnectSession. In the same way the three type entries emptied below are
  // needed just for the shared type map. A null answer means that nothing is missing.
  noConditions.connectsThroughSession = false;
  noConditions.sharedTypeMap = false;
  noConditions.numberType = noConditions.dateTimeType = noConditions.recnoType = nullptr;
  EXPECT_EQ(MissingDialectEntry(noConditions), nullptr);
  tDialect whole = complete;
  whole.uuidTextLen = 20;
  // The place for the reason may be null when the caller does not want it.
  ASSERT_TRUE(RegisterDriver({"NEWDB", make, &whole}, nullptr));
  tDBConnection* c = GetNewDBConnection("NEWDB", "prod", "u", "p", false, false);
  ASSERT_NE(c, nullptr);
  // The addresses are compared, not the contents: the connection uses the registered table itself.
  // A dialect must therefore live as long as its registration and the connections made from it.
  EXPECT_EQ(&c->Dialect(), &whole);
  delete c;
  // The name check at connect knows what the factory knows.
  EXPECT_TRUE(IsDatabaseKindName(" newdb "));
  // The table is a local of this test, so its name has to leave the registry before the test ends.
  RegisterDBConnectionMaker("NEWDB", nullptr);
  EXPECT_FALSE(IsDatabaseKindName("NEWDB"));
  // The dialect tables of the kinds without a driver are whole as well.
  EXPECT_EQ(MissingDialectEntry(DialectOf(eDatabaseUNKNOW)), nullptr);
  for (const tDbKind& k : DbKinds()) EXPECT_EQ(MissingDialectEntry(DialectOf(k.value)), nullptr) << k.name;
}

// The built-in table makes each kind's own driver with the names it was
// given; a kind without a driver is a kind, but makes nothing.
TEST(Factory, BuiltInKindsMakeTheirOwnDrivers) {
  ClearDBIniValues();
  for (const char* kind : {"MYSQL", "ODBC"}) {
    SCOPED_TRACE(kind);
    // Ownership goes to the unique_ptr at once, so a failed ASSERT does not leak the connection.
    std::unique_ptr<tDBConnection> c(GetNewDBConnection(kind, "FACTENV", "usr", "pw", false, false));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(int(c->iDbDatabase), int(DBStr2Enum(kind)));
    // The driver shares the built-in dialect table of its kind instead of holding a copy.
    EXPECT_EQ(&c->Dialect(), &DialectOf(DBStr2Enum(kind)));
    EXPECT_STREQ(c->sDbEnvironment.Str(), "FACTENV");
    EXPECT_STREQ(c->sDbUserName.Str(), "usr");
    EXPECT_TRUE(IsDatabaseKindName(kind));
  }
  // CTREESQL and SYBASE both make nothing, yet the name check accepts the first and turns down the
  // second. A null from the factory therefore does not mean that the name is unknown.
  EXPECT_EQ(GetNewDBConnection("CTREESQL", "FACTENV", "u", "p", false, false), nullptr);
  EXPECT_TRUE(IsDatabaseKindName("CTREESQL"));
  EXPECT_FALSE(IsDatabaseKindName("SYBASE"));
  // A driver that cannot make its connection makes nothing.
  ASSERT_TRUE(RegisterDriver({"NOMAKE",
                              [](const char*, const char*, const char*, const char*)
                                  -> tDBConnection* { return nullptr; },
                              &DialectOf(eDatabasePOSTGRES)},
                             nullptr));
  // Registering succeeds because it checks that a maker is there, not what it returns. The null
  // turns up at connect, where the factory has to pass it on without setting anything up on it.
  EXPECT_EQ(GetNewDBConnection("NOMAKE", "FACTENV", "u", "p", false, false), nullptr);
  RegisterDBConnectionMaker("NOMAKE", nullptr);
}

// The listener's housekeeping runs each driver's hook once, also where
// several kinds share one; a driver without a hook adds nothing.
TEST(Factory, HousekeepingRunsEachHookOnce) {
  // The counter is static so that the hook needs no capture; a lambda with a capture would not
  // convert to the plain function pointer below.
  static int runs;
  // A static keeps its value when the test is repeated in one process, so it is set back at the
  // start.
  runs = 0;
  void (*hook)() = [] { ++runs; };
  auto make = [](const char* db, const char* env, const char* u,
                 const char* p) -> tDBConnection* { return new tNoDbConnection(db, env, u, p); };
  const tDialect* pg = &DialectOf(eDatabasePOSTGRES);
  ASSERT_TRUE(RegisterDriver({"HKONE", make, pg, hook}, nullptr));
  ASSERT_TRUE(RegisterDriver({"HKTWO", make, pg, hook}, nullptr));
  ASSERT_TRUE(RegisterDriver({"HKNONE", make, pg, nullptr}, nullptr));
  RunDriverHousekeeping();
  // HKONE and HKTWO carry the same function pointer, which counts as one hook, and HKNONE has
  // none: three drivers, one run.
  EXPECT_EQ(runs, 1);
  for (const char* name : {"HKONE", "HKTWO", "HKNONE"}) RegisterDBConnectionMaker(name, nullptr);
  RunDriverHousekeeping();
  // With the names gone the second round must not find the hook any more, so the count stays at 1.
  EXPECT_EQ(runs, 1);
}

TEST(TableCache, KeysDuplicatesAndFreeCache) {
  // A cache of its own keeps the counts below free of what other tests put into the shared one.
  tTableCache cache;
  auto* a = new tTableDefinition("sa1", "Env");
  a->AddField("X", 'C', 1, 0, true, true);
  // A successful add hands the definition over to the cache, which marks it as shared. The test
  // keeps the pointer just to compare with it.
  EXPECT_TRUE(cache.AddTable(a, "Env"));
  EXPECT_TRUE(a->isShared());
  // Table and environment compare without regard to case.
  EXPECT_EQ(cache.FindTable("SA1", "ENV"), a);
  EXPECT_EQ(cache.FindTable("sa1", "Other"), nullptr);
  auto* b = new tTableDefinition("SA1", "env");
  {
    tConsoleCapture cap;
    // The two definitions differ in case alone, "sa1" with "Env" against "SA1" with "env", and
    // that makes them the same key. The refusal leaves b unshared and with the caller.
    EXPECT_FALSE(cache.AddTable(b, "env"));
    EXPECT_NE(cap.text.find("[FATAL] [tTableCache::AddTable] Definition [SA1|env] already in "
                            "cache -- IGNORED."),
              std::string::npos);
  }
  EXPECT_EQ(cache.FindTable("SA1", "env"), a);  // the first one stays
  delete b;                                      // the refused one is the caller's
  auto* other = new tTableDefinition("SA1", "Env2");
  auto* tmp = new tTableDefinition("SH__T1", "Env");
  EXPECT_TRUE(cache.AddTable(other, "Env2"));
  EXPECT_TRUE(cache.AddTable(tmp, "Env"));
  EXPECT_EQ(cache.Count(), 3);
  // A refresh changes the cached object in place.
  tTableDefinition fresh("SA1", "Env");
  fresh.AddField("X", 'C', 1, 0, true, true);
  fresh.AddField("Y", 'C', 2, 0, true, true);
  // The fields are copied into the object already in the cache, so pointers to it stay valid: a is
  // still the entry and now has 2 fields. The argument remains the caller's and may be a local.
  EXPECT_TRUE(cache.UpdateTableDefinition(&fresh, "Env"));
  EXPECT_EQ(cache.FindTable("SA1", "Env"), a);
  EXPECT_EQ(a->FieldCount(), 2);
  tTableDefinition missing("NOPE", "Env");
  missing.AddField("X", 'C', 1, 0, true, true);
  // An update does not add what is missing; the answer is false and the cache is unchanged.
  EXPECT_FALSE(cache.UpdateTableDefinition(&missing, "Env"));
  EXPECT_FALSE(cache.DeleteTable("NOPE", "Env"));
  EXPECT_TRUE(cache.DeleteTable("sa1", "env2"));
  // Three entries were added and SA1 of Env2 was deleted, which leaves two. FreeCache removes SA1
  // of Env and keeps the SH__ table, so the count ends at 1 and not at 0.
  cache.FreeCache();
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_EQ(cache.FindTable("SH__T1", "Env"), tmp);
}

TEST(TableCache, LookupsOnAConnectionWithoutDescription) {
  // Connections use the one cache of the process, so an entry from another test could answer the
  // first lookups.
  DbTableCache().FreeCache();
  tNoDbConnection c("POSTGRES", "UnitEnv", "u", "p");
  // Not cached, no description asked: nothing, and no database touched.
  EXPECT_EQ(c.GetCacheTableDef("T1", "UnitEnv", false), nullptr);
  // Described by nobody: null and the cache stays empty.
  EXPECT_EQ(c.GetCacheTableDef("T1", "UnitEnv", true), nullptr);
  EXPECT_EQ(DbTableCache().FindTable("T1", "UnitEnv"), nullptr);
  auto* def = new tTableDefinition("T1", "UnitEnv");
  def->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  // The connection passes the definition on to the cache, which owns it from here; the test must
  // not delete it.
  c.AddCacheTableDef(def, "UnitEnv");
  // Lookups through a connection hand out a fresh copy each time. A request can change its copy
  // without touching the cached object, but it has to delete it.
  tTableDefinition* c1 = c.FindCacheTableDef("t1", "unitenv");
  tTableDefinition* c2 = c.GetCacheTableDef("T1", "UnitEnv", true);
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_NE(c1, c2);
  EXPECT_NE(c1, def);
  EXPECT_FALSE(c1->isShared());
  EXPECT_TRUE(def->isShared());
  delete c1;
  delete c2;
  // The first call removes the entry and frees the cached object, the second finds nothing and
  // says so. The def pointer must not be used after this.
  EXPECT_TRUE(c.DelCacheTableDef("T1", "UnitEnv"));
  EXPECT_FALSE(c.DelCacheTableDef("T1", "UnitEnv"));
  // A temporary table never enters the cache.
  tTableDefinition temp("TMP", "UnitEnv");
  // The mark has to be set before the call, since it is what the refusal goes by; the name TMP
  // alone says nothing.
  temp.SetTempTable(true);
  tConsoleCapture quiet;
  try {
    c.AddCacheTableDef(&temp, "UnitEnv");
    ADD_FAILURE() << "no assertion";
  } catch (tAssertException* e) {
    EXPECT_STREQ(e->extra, "Internal Operation Failed - AddCacheTableDef");
    // The assertion is thrown as a pointer, so whoever catches it also has to free it.
    delete e;
  }
}

TEST(SqlNames, IdentifierRule) {
  // A name may have one owner in front of one dot, and the table part may begin with one or two
  // "#" marks. A third mark, marks with no name behind them, or a mark on the owner make it
  // invalid. Bytes outside ASCII are not taken as letters, as the row with \xC3\xA9 shows.
  struct {
    const char* name;
    bool ok;
  } const cases[] = {{"SA1010", true},     {"dbo.SA1010", true},    {"_X1", true},
                     {"##TMP_ABC", true},  {"#T", true},            {"", false},
                     {"A B", false},       {"A;DROP TABLE X", false}, {"a.b.c", false},
                     {".A", false},        {"A.", false},           {"A'--", false},
                     {"###T", false},      {"#own.T", false},       {"T\xC3\xA9", false},
                     {"dbo.##TMP_57", true}, {"dbo.#T", true},      {"dbo.###T", false},
                     {"dbo.##", false},    {"dbo.#T#", false},      {"T", true}};
  for (const auto& c : cases) EXPECT_EQ(bool(IsSqlIdentifier(c.name)), c.ok) << c.name;
  EXPECT_FALSE(IsSqlIdentifier(nullptr));
  // The limit itself is still allowed; one character more is not.
  EXPECT_TRUE(IsSqlIdentifier(std::string(kMaxSqlNameLen, 'A').c_str()));
  EXPECT_FALSE(IsSqlIdentifier(std::string(kMaxSqlNameLen + 1, 'A').c_str()));
  EXPECT_STREQ(SqlQuote("O'Brien").Str(), "'O''Brien'");
  EXPECT_STREQ(SqlQuote("").Str(), "''");
}

// Literals double their quotes (and backslashes where asked); a comma list
// gives its items trimmed, empty ones left out.
TEST(SqlNames, LiteralsAndCommaLists) {
  // The C++ literal stands for a\'b. The quote is doubled and the backslash left alone, unless the
  // second argument asks for it to be doubled too.
  EXPECT_STREQ(SqlQuote("a\\'b").Str(), "'a\\''b'");
  EXPECT_STREQ(SqlQuote("a\\'b", true).Str(), "'a\\\\''b'");  // for backslash-escaping databases
  // Null gives the empty literal, two quotes, so the SQL text around it stays well formed.
  EXPECT_STREQ(SqlQuote(nullptr).Str(), "''");
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {{"", {}},           {nullptr, {}},          {"A", {"A"}},
               {" A , B ", {"A", "B"}}, {",A", {"A"}}, {"A,", {"A"}},
               {"A, ,B", {"A", "B"}}};
  for (const auto& c : cases) {
    tStringList list;
    // An entry left in from before proves that the list is emptied first: for an empty or null
    // text the result must be no items, not "stale".
    list.AddString("stale");
    SplitCommaList(c.text, list);
    std::vector<std::string> got;
    for (int i = 0; i < list.GetCount(); ++i) got.push_back(list.GetString(i));
    EXPECT_EQ(got, c.items) << (c.text ? c.text : "(null)");
  }
}

TEST(SqlNames, PasswordsAreMasked) {
  // The key must be a word of its own, so NOPWD and PASSWORDS are left alone, while OLD_PASSWORD
  // followed by "=" is masked too. In a braced value "}}" is one brace of the text and a single
  // "}" ends it; without an end the mask runs to the end of the text.
  struct {
    const char* in;
    // Where the password is a "?", the value stands in the parameter list, and every value listed
    // is masked, not just the first: "#2 [N] [5]" becomes "#2 [N] [****]". A statement that names
    // no password keeps its list as it is.
    const char* out;
  } const cases[] = {
      {"DSN=x;UID=u;PWD=secret;", "DSN=x;UID=u;PWD=****;"},
      {"dsn=x;pwd=secret", "dsn=x;pwd=****"},
      {"UID=u;PWD=1234", "UID=u;PWD=****"},  // masked text of the same length
      {"Password=se;cret;Host=h", "Password=****;cret;Host=h"},
      {"PWD={a;b};X=1", "PWD=****;X=1"},
      {"PWD={a}}b;c};X=1", "PWD=****;X=1"},  // "}}" is a brace inside the value
      {"PWD={open;X=1", "PWD=****"},
      {"ALTER USER bob PASSWORD 'it''s' VALID", "ALTER USER bob PASSWORD **** VALID"},
      {"ALTER USER bob IDENTIFIED BY hunter2;", "ALTER USER bob IDENTIFIED BY ****;"},
      {"CREATE USER bob IDENTIFIED\n  BY \"hu nter\";", "CREATE USER bob IDENTIFIED\n  BY ****;"},
      {"ALTER USER u IDENTIFIED\tBY ?\n-- Binded Parameters List --\n#1 [C] [s3]\n",
       "ALTER USER u IDENTIFIED\tBY ?\n-- Binded Parameters List --\n#1 [C] [****]\n"},
      {"IDENTIFIEDBY x", "IDENTIFIEDBY x"},
      {"MYPASSWORD kept", "MYPASSWORD kept"},
      {"SELECT PASSWORDS FROM T", "SELECT PASSWORDS FROM T"},
      {"NOPWD=1", "NOPWD=1"},
      {"plain text", "plain text"},
      {"ALTER USER u PASSWORD ?\n-- Binded Parameters List --\n#1 [C] [s3cr]t]\n#2 [N] [5]\n",
       "ALTER USER u PASSWORD ?\n-- Binded Parameters List --\n#1 [C] [****]\n#2 [N] [****]\n"},
      {"ALTER USER u PASSWORD ?\n-- Binded Parameters List --\n#1 [C] []\n",  // even an empty one
       "ALTER USER u PASSWORD ?\n-- Binded Parameters List --\n#1 [C] [****]\n"},
      {"UPDATE T SET A = ?\n-- Binded Parameters List --\n#1 [C] [kept]\n",
       "UPDATE T SET A = ?\n-- Binded Parameters List --\n#1 [C] [kept]\n"},
      // The literal after "=", with or without an account named first.
      {"SET PASSWORD = 'hunter2'", "SET PASSWORD = ****"},
      {"SET PASSWORD FOR 'bob'@'%' = PASSWORD('hunter2');", "SET PASSWORD FOR 'bob'@'%' = ****;"},
      {"ALTER LOGIN bob WITH PASSWORD\n= 'hunter2' CHECK_POLICY = OFF",
       "ALTER LOGIN bob WITH PASSWORD\n= **** CHECK_POLICY = OFF"},
      {"ALTER LOGIN bob WITH PASSWORD = 'new1' OLD_PASSWORD = 'old1'",
       "ALTER LOGIN bob WITH PASSWORD = **** OLD_PASSWORD = ****"},
      {"SET PASSWORD = ?\n-- Binded Parameters List --\n#1 [C] [s3]\n",
       "SET PASSWORD = ?\n-- Binded Parameters List --\n#1 [C] [****]\n"},
      // A bound value shown with its line breaks is masked whole.
      {"ALTER USER u PASSWORD ?\n-- Binded Parameters List --\n#1 [C] [two\nlines]\n#2 [C] [x\n#9 [C] [y]\n",
       "ALTER USER u PASSWORD ?\n-- Binded Parameters List --\n#1 [C] [****]\n#2 [C] [****]\n"},
  };
  for (const auto& c : cases) {
    tString t(c.in);
    // The text is changed in place, so the row's input goes into a tString of its own first. Rows
    // without a secret check that nothing else is altered.
    MaskSecrets(t);
    EXPECT_STREQ(t.Str(), c.out) << c.in;
  }
}

TEST(SqlNames, ErrorTextsCarryNoPassword) {
  std::vector<std::string> log;
  // The pointer is set before the log function and cleared after it, and both are put back before
  // the checks. The vector is a local, so a text logged after the test would otherwise be written
  // to memory that is gone.
  gLog = &log;
  tDbErrorLogFn prev = SetDbErrorLog(KeepLog);
  tNoDbConnection c("POSTGRES", "e", "u", "topsecret");
  // The last argument also sends the error to the log, which gives the first of the two texts
  // expected there; DbLogError gives the second.
  c.PushZixError(-19, "test::Mask", "connect failed: DSN=x;UID=u;PWD=topsecret;", nullptr, true);
  DbLogError(eDbLogError, "raw PASSWORD=topsecret");
  SetDbErrorLog(prev);
  gLog = nullptr;
  EXPECT_EQ(std::string(c.LastErrorText().Str()).find("topsecret"), std::string::npos);
  // Finding the mask shows that the message itself was kept; an empty text would pass the check
  // before it.
  EXPECT_NE(std::string(c.LastErrorText().Str()).find("PWD=****"), std::string::npos);
  ASSERT_EQ(log.size(), 2u);
  for (const auto& l : log) EXPECT_EQ(l.find("topsecret"), std::string::npos) << l;
}

TEST(SqlNames, MaintenanceRefusesBadNamesBeforeAnySql) {
  tNoDbConnection c("POSTGRES", "e", "u", "p");
  // No statement can be made on this connection: a refusal must come first.
  for (const char* bad : {"T; DROP TABLE X", "T X", "a.b.c"}) {
    // The error code stays set until it is cleared, so each call starts from a clean one.
    // Otherwise the refusal of the call before could pass for this one's.
    c.ClearError();
    EXPECT_FALSE(c.DropTable(bad, "test::Drop")) << bad;
    EXPECT_EQ(c.LastError(), kCommandFailed) << bad;
    c.ClearError();
    // A count has no false to return, so a refusal is -1, which cannot be mistaken for an empty
    // table's 0.
    EXPECT_EQ(c.GetTableCount(bad, nullptr), -1) << bad;
    EXPECT_EQ(c.LastError(), kCommandFailed) << bad;
    EXPECT_FALSE(c.PackTable(bad));
    // Every drop refuses the name itself, even where a missing object is no failure.
    const std::pair<const char*, std::function<bool()>> drops[] = {
        {"recno trigger", [&] { return c.DropRecnoTrigger(bad, "test::Drop"); }},
        {"stamp trigger", [&] { return c.DropStampTrigger(bad, "test::Drop"); }},
        {"recno sequence", [&] { return c.DropRecnoSequence(bad, "test::Drop"); }},
        {"temporary table", [&] { return c.DropTempTable(bad, "test::Drop"); }},
        {"temporary sequence", [&] { return c.DropTempRecnoSequence(bad, "test::Drop"); }},
        {"trigger", [&] { return c.DropTrigger(bad); }},
    };
    // The lambdas refer to the loop's name and to the connection, so they are run here, inside the
    // same round.
    for (const auto& d : drops) {
      c.ClearError();
      EXPECT_FALSE(d.second()) << d.first << " " << bad;
      EXPECT_EQ(c.LastError(), kCommandFailed) << d.first << " " << bad;
    }
  }
  for (const char* bad : {"T'; DROP TABLE X --", "A B"}) {
    c.ClearError();
    // The lookup asks for a description, and the name has to be refused before the description
    // starts. The null comes with an error code, unlike the plain null for a table nobody
    // describes.
    EXPECT_EQ(c.GetCacheTableDef(bad, "e", true), nullptr);
    EXPECT_EQ(c.LastError(), kCommandFailed) << bad;
  }
  EXPECT_EQ(c.GetCacheTableDef(std::string(300, 'A').c_str(), "e", true), nullptr);  // no assertion
  c.SetReadOnly(true);
  c.ClearError();
  // T_BIR is a valid name, so the refusal comes from the read-only mark, and the text has to say
  // so.
  EXPECT_FALSE(c.DropTrigger("T_BIR"));
  EXPECT_NE(std::string(c.LastErrorText().Str()).find("Drop Trigger not supported on READONLY"),
            std::string::npos);
}

// Joins announced for the next open: triples of table[|prefix];fields;
// expression. A short triple stops the reading; those before it stay.
TEST(JoinInfo, TriplesUntilOneIsShort) {
  // The answer counts the parts of the triple left unfinished: "T3;F2" gives 2, a lone "T2" gives
  // 1, and 0 means that all were whole. An empty part between two triples, as in ";;", is passed
  // over and does not shift the parts behind it.
  struct {
    const char* text;
    const char* ret;
    std::vector<std::string> joins;  // table/fields/expression/prefix
  } const cases[] = {
      {"", "0", {}},
      {"T2|B;F1,F2;A.X = B.X", "0", {"T2/F1,F2/A.X = B.X/B"}},
      {"T2;F1;E1;;T3|C;F2;E2", "0", {"T2/F1/E1/", "T3/F2/E2/C"}},
      {"|T2;F1;E1", "0", {"|T2/F1/E1/"}},  // a bar first is part of the name
      {"T2;F1;E1;T3;F2", "2", {"T2/F1/E1/"}},
      {"T2", "1", {}},
  };
  for (const auto& k : cases) {
    // A new connection for each row, so joins announced by an earlier row cannot appear in the
    // list.
    tNoDbConnection c("POSTGRES", "e", "u", "p");
    tString ret;
    c.SetJoinInfo(k.text, ret);
    EXPECT_STREQ(ret.Str(), k.ret) << k.text;
    // The list passes from the connection to the caller, which has to free it. The loop below also
    // accepts a null in place of a list.
    std::unique_ptr<tAutoArray<tJoinInfo>> list(c.TakeJoinList());
    std::vector<std::string> got;
    for (msint i = 0; list && i < list->Count(); ++i) {
      const tJoinInfo* j = list->Get(i);
      got.push_back(std::string(j->GetJoinTable()) + "/" + j->GetJoinFields() + "/" +
                    j->GetJoinExpr() + "/" + j->GetJoinPrefix());
    }
    EXPECT_EQ(got, k.joins) << k.text;
  }
}

TEST(TableFlags, EmptyAndUnknownNames) {
  DbTableCache().FreeCache();
  tNoDbConnection c("POSTGRES", "FlagEnv", "u", "p");
  tString f;
  EXPECT_FALSE(c.TableFlags("", f));
  EXPECT_FALSE(c.TableFlags("NOPE", f));
  EXPECT_FALSE(c.TableFlags("#TMP", f));
  // None of the three failed calls is an error to the caller; the text left by the last of them is
  // still a usable answer.
  EXPECT_STREQ(f.Str(), "*NN");
  auto* def = new tTableDefinition("FT", "FlagEnv");
  def->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def->AddField("R_E_C_D_E_L_", 'R', 15, 0, true, true);
  def->AddField("R_E_C_I_N_P_", 'R', 15, 0, true, true);
  def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  def->AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
  def->SetAutoRecno(true);
  // The connection can describe no table, so the flags can come from the cached definition alone.
  // That is why it is given each of the system columns and the automatic numbering first.
  c.AddCacheTableDef(def, "FlagEnv");
  tString g;
  EXPECT_TRUE(c.TableFlags("FT", g));
  EXPECT_STREQ(g.Str(), "SSSSSNPSS");
  DbTableCache().FreeCache();
}

TEST(TableCache, SlaveServersShareDefinitionsThroughTheLockService) {
  tRecordLockServer master;
  tNoDbConnection a("POSTGRES", "SlaveEnv", "u", "p"), b("POSTGRES", "SlaveEnv", "u", "p");
  a.SetLockEngine(&master);
  b.SetLockEngine(&master);
  // In slave mode the connections keep definitions in the lock service instead of the process
  // cache. Both have the same engine, so what a stores b can find.
  SetDbSlaveMode(true);
  tTableDefinition def("S1", "SlaveEnv");
  def.AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  def.AddField("A_NAME", 'C', 12, 0, true, true);
  auto* idx = new tIndexDefinition("S1_1", true);
  idx->AddField(1);
  def.AddIndex(idx);
  def.SetAudit(true);
  a.AddCacheTableDef(&def, "SlaveEnv");
  // The service keeps its own copy, which is why the definition can be a local here. Outside slave
  // mode AddCacheTableDef takes the object over.
  EXPECT_FALSE(def.isShared());  // the caller keeps it
  tTableDefinition* got = b.FindCacheTableDef("s1", "slaveenv");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->FullName(), "SLAVEENV|S1");
  EXPECT_EQ(got->FieldCount(), 2);
  // The length is 12 for A_NAME plus 8 for the record number: a field of type R counts with 8
  // bytes, not with its 15 digits. Together with the audit mark and the index it shows that the
  // whole definition came across.
  EXPECT_EQ(got->RecLen(), 20);
  EXPECT_TRUE(got->IsAuditable());
  EXPECT_TRUE(got->GetIndexDef(0)->isReverse());
  EXPECT_FALSE(got->isShared());
  delete got;
  // Either connection may delete the shared entry, and the other then no longer finds it.
  EXPECT_TRUE(b.DelCacheTableDef("S1", "SlaveEnv"));
  EXPECT_EQ(a.FindCacheTableDef("S1", "SlaveEnv"), nullptr);
  // A slave that reaches no lock service has no definitions to share.
  tNoDbConnection alone("POSTGRES", "SlaveEnv", "u", "p");
  EXPECT_EQ(alone.FindCacheTableDef("S1", "SlaveEnv"), nullptr);
  EXPECT_FALSE(alone.DelCacheTableDef("S1", "SlaveEnv"));
  // The mode holds for the whole process; left on, it would send later cache tests to a lock
  // service they do not have.
  SetDbSlaveMode(false);
}

TEST(CheckUpReport, WithoutIsamNoControlTableIsTouched) {
  // No statement can be made here: any table step would fail the check-up.
  struct tNoIsam : tNoDbConnection {
    using tNoDbConnection::tNoDbConnection;
    // This answer is what ends the check-up early, before the steps that need statements.
    msboolean IsamIsSupported() override { return false; }
  };
  tNoIsam c("POSTGRES", "e", "bob", "p");
  c.aConnIsolation = aIsolationOther;
  // For aIsolationOther the report prints this text as it stands. For a known level it prints its
  // own wording and needs no text, as the second report below shows.
  c.sConnIsolation = "(custom)";
  c.iLockTimeOut = 7;
  tString r;
  EXPECT_TRUE(c.InitialCheckUp(r));
  std::string t = r.Str();
  // Searching backwards from position 0 can match just at the start, so 0 means that the report
  // begins with this line.
  EXPECT_EQ(t.rfind("------------- Generic Connection Check-Up -----------------\n", 0), 0u);
  EXPECT_NE(t.find("Set Isolation Level .......: (custom)\n"), std::string::npos);
  EXPECT_NE(t.find("DB LockTimeOut ............: 7 s.\n"), std::string::npos);
  EXPECT_NE(t.find("Character Field Type ......: CHAR\n"), std::string::npos);
  EXPECT_NE(t.find("Using Recommended Collation: NO - WARNING: Environment POSTGRES/e is not "
                   "using the recommended collation.\n"),
            std::string::npos);
  const std::string tail =
      "[INFO] Initial CheckUp - ISAM OPERATIONS NOT SUPPORTED.\n"
      "-----------------------------------------------------------\n\n";
  // Comparing the last characters shows that nothing follows the notice, which a plain search
  // would miss.
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
  c.aConnIsolation = aIsolationReadCommitted;
  c.sConnIsolation = "";
  tString r2;
  c.InitialCheckUp(r2);
  EXPECT_NE(std::string(r2.Str()).find("Set Isolation Level .......: Read COMMITTED\n"),
            std::string::npos);
}

// The whole report of a connection at its defaults, the isolation the
// database's own and one second of inactive release (the first that is on).
TEST(CheckUpReport, EveryLineInItsOrder) {
  struct tNoIsam : tNoDbConnection {
    using tNoDbConnection::tNoDbConnection;
    msboolean IsamIsSupported() override { return false; }
  };
  ClearDBIniValues();
  SetDBIniValue("General", "ReleaseInactiveConn", "1");
  // SetUp is not called, so the report shows the members as the constructor left them. That is why
  // bind operations read NO here, although the UseBind setting is on by default.
  tNoIsam c("POSTGRES", "e", "bob", "p");
  c.aConnIsolation = aIsolationUnspecified;
  tString r;
  EXPECT_TRUE(c.InitialCheckUp(r));
  // The setting is removed before the comparison, so a failed check leaves nothing behind for
  // other tests.
  ClearDBIniValues();
  // The report is compared as one text, so an added, dropped or moved line fails here and this
  // literal has to change with it.
  EXPECT_EQ(std::string(r.Str()),
      "------------- Generic Connection Check-Up -----------------\n"
      "Prepared Stmt Cache .......: ENABLED\n"
      "Index Trace ...............: DISABLED\n"
      "ISAM Compatibility Mode ...: ENABLED\n"
      "Row Stamp Column ..........: DISABLED\n"
      "Automatic Stamp Adjust ....: DISABLED\n"
      "Row InsDt Column ..........: DISABLED\n"
      "Automatic InsDt Adjust ....: DISABLED\n"
      "View Implementation Type ..: 0\n"
      "Connection Access Mode ....: FULL (DEFAULT)\n"
      "Accept Outdated SKORV .....: NO\n"
      "ThreadMin .................: 10\n"
      "ThreadInc .................: 5\n"
      "ThreadMax .................: 0\n"
      "Table Access Mode .........: READWRITE (DEFAULT)\n"
      "Set Isolation Level .......: DBMS Default\n"
      "ISAM DefaultRowCount ......: 40\n"
      "ISAM FilteredRowCount .....: 250\n"
      "DB Unified Connection .....: NOT SUPPORTED\n"
      "Record Sequence Owner .....: VELMORIX (DEFAULT)\n"
      "Delete Operations .........: Using D_E_L_E_T_ (DEFAULT)\n"
      "Use Bind Operations .......: NO\n"
      "Seek with Bind Operations .: NO\n"
      "LOG Warning Messages ......: NO\n"
      "DB Warning Messages .......: NO\n"
      "Trim Right Spaces  ........: NO\n"
      "String Fields Unicode .....: NO (DEFAULT)\n"
      "Fields Accept Null ........: NO (DEFAULT)\n"
      "Use Large RECNO ...........: NO\n"
      "Use Lock in DB ............: NO\n"
      "DB LockTimeOut ............: UNLIMITED\n"
      "DEADLOCK EXIT .............: NO (DEFAULT)\n"
      "All Errors Diagnostic .....: NO (DEFAULT)\n"
      "String Field Type .........: \n"
      "Character Field Type ......: CHAR\n"
      "Maximum Record Lock Timer .: 0\n"
      "Use Large RECNO field .....: NO\n"
      "Inactive DBConn Release ...: 1 s.\n"
      "DB Connection Serialized...: NO\n"
      "Has Minimal Grants ........: NO - WARNING: User [bob] does not have the minimal grants to use Velmorix.\n"
      "Using Recommended Collation: NO - WARNING: Environment POSTGRES/e is not using the recommended collation.\n"
      "Trace DDL Statements ......: NO\n"
      "Supports SESSION vars .....: NO\n"
      "[INFO] Initial CheckUp - ISAM OPERATIONS NOT SUPPORTED.\n"
      "-----------------------------------------------------------\n\n");
}

TEST(UuidColumns, ListsAndCachedFlags) {
  tNoDbConnection c("POSTGRES", "UuidEnv", "u", "p");
  c.SetUUIDFields("A,B");
  // Each call replaces the list, so A is gone after this one.
  c.SetUUIDFields("C");
  EXPECT_FALSE(c.isUUIDField("A"));
  EXPECT_TRUE(c.isUUIDField("C"));
  EXPECT_FALSE(c.isUUIDField("c"));
  c.SetNewUUIDFieldsFK("F1,F2");
  EXPECT_TRUE(c.isNewUUIDFieldFK("F2"));
  c.SetNewUUIDFieldsPK("ID");
  EXPECT_TRUE(c.isNewUUIDFieldPK("ID"));
  // Names are compared whole: the listed ID does not cover ID2.
  EXPECT_FALSE(c.isNewUUIDFieldPK("ID2"));
  DbTableCache().FreeCache();
  tString ret;
  // The table is neither cached nor describable, and the call reports that by a negative code
  // instead of an empty list.
  EXPECT_EQ(c.ListUUIDFields("UT", ret), -11);
  auto* def = new tTableDefinition("UT", "UuidEnv");
  def->AddField("X", 'C', 36, 0, true, true)->SetDBType("uuid");
  def->GetField(0)->SetCDefault(true);
  def->AddField("Z", 'C', 5, 0, true, true);
  def->AddField("Y", 'C', 36, 0, true, true)->SetUUIDType(true);
  def->GetField(2)->SetNewUUIDType(true);
  c.AddCacheTableDef(def, "UuidEnv");
  EXPECT_EQ(c.ListUUIDFields("UT", ret), 0);
  // X counts because of its database type and Y because of its mark, while Z has neither and is
  // left out. The star stands before X, the one field with a default.
  EXPECT_STREQ(ret.Str(), "*X,Y");
  // The text starts with content to show that this call adds to it: the Q stays and Y follows
  // behind a comma. X is missing, since it is not marked as a new one.
  tString fresh("Q");
  EXPECT_EQ(c.ListNewUUIDFields("UT", fresh), 0);
  EXPECT_STREQ(fresh.Str(), "Q,Y");
  DbTableCache().FreeCache();
}

TEST(TableCache, LosingADescriptionRaceStillGivesACopy) {
  // Another connection caches the table while this one describes it.
  struct tRacer : tNoDbConnection {
    using tNoDbConnection::tNoDbConnection;
    // The other connection is played from inside the description: the rival entry is put into the
    // cache after the lookup has missed and before this connection adds its own. Neither timing
    // nor threads are needed.
    msboolean DescribeTable(tTableDefinition* def) override {
      def->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
      def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
      def->AddField("MINE", 'C', 3, 0, true, true);
      auto* winner = new tTableDefinition(def->TableName(), sDbEnvironment.Str());
      winner->AddField("WINNER", 'C', 1, 0, true, true);
      // The cache owns the rival from here, and the connection's own definition will be refused as
      // a duplicate.
      DbTableCache().AddTable(winner, sDbEnvironment.Str());
      return true;
    }
    // The remaining steps just succeed, so that the description gets as far as the cache.
    msboolean DescribeIndexes(tTableDefinition*) override { return true; }
    msboolean AdjustFields(tTableDefinition*) override { return true; }
    msboolean LoadVirtualIndex(tTableDefinition*) override { return true; }
    msint64 GetRecCount(const char*, msboolean) override { return 5; }
  };
  DbTableCache().FreeCache();
  tRacer c("POSTGRES", "RaceEnv", "u", "p");
  tConsoleCapture cap;
  tTableDefinition* got = c.GetCacheTableDef("RT", "RaceEnv", true);
  ASSERT_NE(got, nullptr);
  EXPECT_NE(cap.text.find("already in cache -- IGNORED."), std::string::npos);
  // The definition did not become the cached object, so it is the caller's to delete, as in the
  // ordinary case.
  EXPECT_FALSE(got->isShared());
  EXPECT_NE(got->FindField("MINE"), nullptr);  // the request works on what it described
  tTableDefinition* cached = DbTableCache().FindTable("RT", "RaceEnv");
  ASSERT_NE(cached, nullptr);
  EXPECT_NE(cached->FindField("WINNER"), nullptr);  // the first entry stays
  delete got;
  DbTableCache().FreeCache();
}

// A backup an unfinished rebuild left is recovered under the table's
// alteration lock, free again afterwards; while an alteration holds that
// lock the recovery is the alteration's own.
TEST(TableCache, BackupRecoveryHoldsTheAlterationLockOnlyWhileItRuns) {
  // The smallest rebuild that can be made: its steps answer false or an empty text, since a
  // recovery that finds no backup has no use for them.
  struct tRebuild : tTableRebuild {
    using tTableRebuild::tTableRebuild;
    bool RenamesAside() const override { return true; }
    bool SetAside(msint64) override { return false; }
    bool CopyExpression(const tActionField&, tString&) override { return false; }
    tString CopyStatement(const tString&, const tString&) override { return tString(); }
    bool Finish(tTableDefinition&, msint64) override { return false; }
  };
  struct tConn : tNoDbConnection {
    using tNoDbConnection::tNoDbConnection;
    tTableRebuild* TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                                tTableDefinition* def) override {
      return new tRebuild(this, table, actions, def, "test::Rebuild");
    }
    // The recovery's first question (is there a backup?); no backup here.
    msboolean CanOpen(const char*) override {
      ++looks;
      tString info;
      // The null test comes first because the last part of the test runs without a lock service.
      holder = locks && locks->IsVirtualLock(locks->GetAlterLockName("RB").Str(), 0, "RbEnv", info)
                   ? info.Str()
                   : "";
      return false;
    }
    tRecordLockServer* locks = nullptr;
    int looks = 0;
    std::string holder;
  };
  tRecordLockServer locks;
  tConn c("POSTGRES", "RbEnv", "u", "p");
  c.locks = &locks;
  c.SetLockEngine(&locks);
  const tString name = locks.GetAlterLockName("RB");
  tString info;
  // Finding no backup is a success: there was nothing to recover.
  EXPECT_TRUE(c.RecoverRebuild("RB", "RbEnv"));
  EXPECT_EQ(c.looks, 1);
  EXPECT_EQ(c.holder, "backup recovery");
  EXPECT_FALSE(locks.IsVirtualLock(name.Str(), 0, "RbEnv", info)) << "still held by " << info.Str();
  tString alterer("alterer");
  // The number 77 stands for another holder, so the recovery cannot take the lock for its own.
  ASSERT_TRUE(locks.VirtualLock(77, name.Str(), 0, "RbEnv", alterer));
  EXPECT_TRUE(c.RecoverRebuild("RB", "RbEnv"));
  // Still 1: the recovery stepped back without looking, and reported success all the same.
  EXPECT_EQ(c.looks, 1);
  locks.VirtualUnLock(77, name.Str(), 0, "RbEnv");
  // Without a lock service it runs unguarded; a read-only connection never runs it.
  c.SetLockEngine(nullptr);
  c.locks = nullptr;
  EXPECT_TRUE(c.RecoverRebuild("RB", "RbEnv"));
  // The missing lock service does not stop the recovery, so the count goes from 1 to 2; the
  // read-only call below leaves it there.
  EXPECT_EQ(c.looks, 2);
  c.SetReadOnly(true);
  EXPECT_TRUE(c.RecoverRebuild("RB", "RbEnv"));
  EXPECT_EQ(c.looks, 2);
}

// A refresh gives the cached object the table's new shape, except while an
// alteration holds the table; a table not cached stays uncached.
TEST(TableCache, RefreshReplacesTheCachedShapeUnlessAnAlterationRuns) {
  DbTableCache().FreeCache();
  tRecordLockServer locks;
  tNoDbConnection c("POSTGRES", "RefEnv", "u", "p");
  c.SetLockEngine(&locks);
  auto* cached = new tTableDefinition("RF", "RefEnv");
  cached->AddField("A", 'C', 1, 0, true, true);
  c.AddCacheTableDef(cached, "RefEnv");
  tTableDefinition fresh("RF", "RefEnv");
  fresh.AddField("A", 'C', 1, 0, true, true);
  fresh.AddField("B", 'C', 2, 0, true, true);
  const tString name = locks.GetAlterLockName("RF");
  tString alterer("alterer");
  // The alteration's lock is taken by hand, under a number that is not the connection's.
  ASSERT_TRUE(locks.VirtualLock(77, name.Str(), 0, "RefEnv", alterer));
  {
    tConsoleCapture cap;
    c.RefreshCacheTableDef(&fresh, "RefEnv");
    EXPECT_NE(cap.text.find("Unable to Update file definition due currently running Alter Table."),
              std::string::npos)
        << cap.text;
  }
  // The refresh gave up with a message and left the old shape, so requests go on with the one
  // field until the alteration is done.
  EXPECT_EQ(cached->FieldCount(), 1);
  locks.VirtualUnLock(77, name.Str(), 0, "RefEnv");
  c.RefreshCacheTableDef(&fresh, "RefEnv");
  // The same object is still in the cache and has grown to 2 fields; it was changed, not
  // exchanged.
  EXPECT_EQ(DbTableCache().FindTable("RF", "RefEnv"), cached);
  EXPECT_EQ(cached->FieldCount(), 2);
  tTableDefinition other("NC", "RefEnv");
  other.AddField("A", 'C', 1, 0, true, true);
  c.RefreshCacheTableDef(&other, "RefEnv");
  EXPECT_EQ(DbTableCache().FindTable("NC", "RefEnv"), nullptr);
  DbTableCache().FreeCache();
}

// A description refused at one of its steps says why and caches nothing; a
// table without record numbers is described and cached, with a warning.
TEST(TableCache, DescriptionStepsGiveTheirReasons) {
  struct tSteps : tNoDbConnection {
    using tNoDbConnection::tNoDbConnection;
    // The members below steer one step each, so a row can make exactly the step it names fail
    // while the others succeed.
    msboolean isView(const char*) override { return view; }
    msboolean DescribeTable(tTableDefinition* def) override {
      // Counting the calls shows whether a refusal came before the description or after it.
      ++describes;
      for (const char* f : fields)
        def->AddField(f, std::strcmp(f, "R_E_C_N_O_") == 0 ? 'R' : 'C', 15, 0, true, true);
      return true;
    }
    msboolean DescribeIndexes(tTableDefinition*) override { return true; }
    msboolean AdjustFields(tTableDefinition*) override { return adjusts; }
    msboolean LoadVirtualIndex(tTableDefinition*) override { return true; }
    // A count of -1 stands for one that could not be taken.
    msint64 GetRecCount(const char*, msboolean) override { return last; }
    bool view = false, adjusts = true;
    std::vector<const char*> fields;
    msint64 last = 3;
    int describes = 0;
  };
  const std::vector<const char*> whole = {"A", "D_E_L_E_T_", "R_E_C_N_O_"};
  // The rows follow the steps of a description: the view check, the columns, their adjustment, the
  // record count. A missing record number is the one finding that does not refuse the table.
  const struct {
    const char* what;
    bool view;
    std::vector<const char*> fields;
    bool adjusts;
    msint64 last;
    bool unified;
    const char* refusal;  // null: described
  } cases[] = {
      {"view without its master", true, whole, true, 3, false,
       "View [T1] Error - Master Definition [] empty or not found."},
      {"no record number", false, {"A", "D_E_L_E_T_"}, true, 3, false, nullptr},
      {"no column at all", false, {}, true, 3, true, "Table [T1] DOES NOT HAVE ANY SUPPORTED COLUMN."},
      {"column adjustment fails", false, whole, false, 3, false, "Table [T1] Error - ADJUSTFIELDS FAILED."},
      {"record count unknown", false, whole, true, -1, false, "Table [T1] Error - GETRECCOUNT FAILED."},
  };
  ClearDBIniValues();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // All rows use T1, so a definition cached by one of them would answer the next without a
    // description.
    DbTableCache().FreeCache();
    tSteps c("POSTGRES", "StepEnv", "u", "p");
    c.view = k.view;
    c.fields = k.fields;
    c.adjusts = k.adjusts;
    c.last = k.last;
    if (k.unified) c.fDBUnified = eDBUnifiedEnabled;
    // Switched on so that the warning of the row without a record number can be found in the
    // captured text.
    c.bShowWarnings = true;
    tConsoleCapture cap;
    tTableDefinition* got = c.GetCacheTableDef("T1", "StepEnv", true);
    // A view without its master is refused before DescribeTable is reached, hence 0; each other
    // row gets there once.
    EXPECT_EQ(c.describes, k.view ? 0 : 1);
    if (k.refusal) {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(c.LastError(), kCommandFailed);
      EXPECT_NE(std::string(c.LastErrorText().Str()).find(k.refusal), std::string::npos)
          << c.LastErrorText().Str();
      // A refused description must not stay behind, or the next request would take it from the
      // cache as if it were whole.
      EXPECT_EQ(DbTableCache().FindTable("T1", "StepEnv"), nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr) << c.LastErrorText().Str();
    EXPECT_NE(cap.text.find("Table [T1] - R_E_C_N_O_ field NOT FOUND."), std::string::npos) << cap.text;
    EXPECT_FALSE(got->IsAuditable());  // no audit key names it
    EXPECT_NE(DbTableCache().FindTable("T1", "StepEnv"), nullptr);
    delete got;
  }
  DbTableCache().FreeCache();
}

TEST_F(Settings, ComeFromTheConfigurationCache) {
  // mkdtemp writes the final name over the X characters, so this has to be an array that can be
  // changed, not a pointer to a literal.
  char dir[] = "/tmp/h7-ini-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/server.ini";
  {
    // The stream closes at the end of its block, so the text is in the file before the cache reads
    // it.
    std::ofstream f(path);
    f << "[General]\nViewType=3\nMsgWarnings=1\n[POSTGRES]\nMsgWarnings=0\nTableSpace=\n"
         "[POSTGRES/prod]\nTableSpace=TS_PROD\n";
  }
  {
    tConfigCache cache(path.c_str());
    // The cache is a local and is set here by address, so it is taken off again before its block
    // ends.
    SetDBConfigCache(&cache);
    tNoDbConnection c("POSTGRES", "prod", "u", "p");
    c.SetUp();
    EXPECT_EQ(c.GetViewType(), 3);
    EXPECT_FALSE(c.bShowWarnings);  // the database's section decides first
    EXPECT_STREQ(c.table_space.Str(), "TS_PROD");
    // The environment "test" has no section, and the empty TableSpace under POSTGRES counts as
    // absent, so the default comes back instead of an empty text.
    EXPECT_STREQ(tDBConnection::ReadDBIni("POSTGRES", "test", "TableSpace", "none").Str(), "none");
    SetDBConfigCache(nullptr);
  }
  // The file goes first, since rmdir removes just an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

// An index text is written only over names that are SQL names.
TEST(DriverSql, IndexTextsOnlyOverSqlNames) {
  tNoDbConnection conn("POSTGRES", "prod", "u", "p");
  tConsoleCapture cap;
  // The text is filled beforehand to show that a refusal empties it. A caller that runs the text
  // without looking further then has no old statement in its hands.
  tString q("left over");
  UUIDIndexText(conn, "t1", "c1) ; DROP TABLE x --", "(", ")", q, "test::Uuid");
  EXPECT_STREQ(q.Str(), "");
  q = "left over";
  // Here the column is a plain name and the table is not; each of the two is checked.
  UUIDIndexText(conn, "t1 x", "c1", "(", ")", q, "test::Uuid");
  EXPECT_STREQ(q.Str(), "");
  UUIDIndexText(conn, "t1", "c1", "", "", q, "test::Uuid");
  // The index is named after table and column with _UUID behind them. Just the beginning is
  // compared, so the driver may add to the statement.
  EXPECT_EQ(std::string(q.Str()).rfind("CREATE INDEX t1_c1_UUID ON t1(c1)", 0), 0u) << q.Str();
}

namespace {

// A connection that writes its transaction and connection calls to `log`.
class tTxRecorder : public tNoDbConnection {
 public:
  // The log is the caller's string and the destructor still writes to it, so it must be declared
  // before the connection and outlive it.
  tTxRecorder(const char* db, std::string* into) : tNoDbConnection(db, "e", "u", "p"), log(into) {}
  msint16 StrCmtCtl() override {
    *log += "begin ";
    // The calls keep the flag as a real connection would, because the code under test goes by it
    // to decide what is still open.
    bInTransaction = true;
    return 0;
  }
  msint16 Commit() override {
    *log += "commit ";
    // The row's result comes back from here; anything but 0 plays a failed commit.
    return commitRc;
  }
  msint16 Rollback() override {
    *log += "rollback ";
    return 0;
  }
  msint16 EndCmtCtl() override {
    *log += "end ";
    bInTransaction = false;
    return 0;
  }
  void Disconnect() override {
    *log += "disconnect ";
    bIsConnected = false;
  }
  ~tTxRecorder() override { *log += "deleted "; }
  std::string* log;
  msint16 commitRc = 0;
};

}  // namespace

// A unit of work begins a transaction only where the database runs DDL in
// one and none is open; it is rolled back unless committed, and a failed
// commit says so.
TEST(DbWork, BeginsOnlyItsOwnTransactionAndRollsBackUnlessCommitted) {
  // MySQL begins nothing, so its Commit calls nothing and answers true even with a commitRc of -1.
  // A failed commit on POSTGRES is not followed by a rollback, just by the end of the transaction.
  struct {
    const char* db;
    bool inTransaction;
    bool commit;
    msint16 commitRc;
    const char* calls;
    bool committed;
    bool atomic;
  } const cases[] = {
      {"POSTGRES", false, true, 0, "begin commit end ", true, true},
      {"POSTGRES", false, false, 0, "begin rollback end ", false, true},
      {"POSTGRES", false, true, -1, "begin commit end ", false, true},
      {"POSTGRES", true, true, 0, "", true, false},  // the caller's transaction is the caller's
      {"POSTGRES", true, false, 0, "", false, false},
      {"MYSQL", false, true, -1, "", true, false},  // each statement stands alone
      {"MYSQL", false, false, 0, "", false, false},
  };
  for (const auto& k : cases) {
    std::string log;
    tTxRecorder c(k.db, &log);
    // The state is set by hand rather than through StrCmtCtl, which would write a "begin " of its
    // own to the log.
    c.bInTransaction = k.inTransaction;
    c.commitRc = k.commitRc;
    bool committed = false, atomic = false;
    {
      // The inner block ends the unit of work before the checks: its destructor is what rolls back
      // and closes. The connection still lives at that point, so "deleted " is not in the compared
      // text.
      tDbWork work(&c);
      atomic = work.Atomic();
      if (k.commit) committed = work.Commit();
    }
    const std::string where = std::string(k.db) + (k.inTransaction ? " in" : " out") + (k.commit ? " commit" : "");
    EXPECT_EQ(log, k.calls) << where;
    EXPECT_EQ(committed, k.committed) << where;
    EXPECT_EQ(atomic, k.atomic) << where;
    // Whatever happened, the connection is left as it was found: a transaction begun here is
    // closed, the caller's stays open.
    EXPECT_EQ(bool(c.bInTransaction), k.inTransaction) << where;
  }
}

// A pool going away rolls back what a connection left open before it
// disconnects it, and deletes every connection.
TEST(ConnectionPool, RollsBackOpenWorkBeforeDisconnecting) {
  // The texts are declared outside the pool's block, because the connections write to them while
  // the pool destroys them.
  std::string a, b, c;
  {
    tConnectionPool pool;
    auto* open = new tTxRecorder("POSTGRES", &a);
    open->bIsConnected = true;
    open->bInTransaction = true;
    auto* idle = new tTxRecorder("POSTGRES", &b);
    idle->bIsConnected = true;
    auto* gone = new tTxRecorder("POSTGRES", &c);
    gone->bInTransaction = true;  // lost with its connection: nothing to roll back on
    // The pool owns the connections from here on and deletes them when its block ends.
    pool.Add(open);
    pool.Add(idle);
    pool.Add(gone);
  }
  // The rollback is followed by the end of the transaction, and both need the connection, so they
  // come before the disconnect. The idle one skips the first two, and the lost one is just
  // deleted.
  EXPECT_EQ(a, "rollback end disconnect deleted ");
  EXPECT_EQ(b, "disconnect deleted ");
  EXPECT_EQ(c, "deleted ");
}

// Statements reach the trace under the routine that started it, a record
// number behind them; an echoed message reaches the log only when asked.
TEST(ErrorRecord, StatementsAndMessagesReachTraceAndLogAsAsked) {
  tNoDbConnection c("POSTGRES", "e", "bob", "p");
  tTraceRecorder session;
  c.SetDBServer(&session);
  c.StartTrace("tISAMFile::Seek");
  // The record number arrives as a double and is written without decimals: 12.0 becomes "R = 12".
  c.TraceQuery("SELECT 1", 12.0);
  c.TraceMessage("note", 2.5);
  c.SetDBServer(nullptr);
  // With the session taken off the statement is dropped without a failure, which the count of 2
  // below confirms.
  c.TraceQuery("unseen");
  ASSERT_EQ(session.entries.size(), 2u);
  EXPECT_EQ(session.entries[0].routine, "tISAMFile::Seek");
  EXPECT_EQ(session.entries[0].text, "SELECT 1 -- ( R = 12 )");
  EXPECT_EQ(session.entries[1].routine, "tISAMFile::Seek");
  EXPECT_EQ(session.entries[1].text, "note");
  EXPECT_EQ(session.entries[1].seconds, 2.5);

  std::vector<std::string> log;
  gLog = &log;
  tDbErrorLogFn old = SetDbErrorLog(KeepLog);
  // The last argument decides about the log, so of the two messages just the second is found
  // there.
  c.PushEchoMsg("r", "echo only", false);
  c.PushEchoMsg("r", "logged too", true);
  SetDbErrorLog(old);
  gLog = nullptr;
  EXPECT_EQ(log, std::vector<std::string>{"logged too"});
  EXPECT_TRUE(c.CancelRunningStmt());  // nothing running: nothing to cancel
}
