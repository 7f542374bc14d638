// The Oracle and Tibero connection on the stand-in: the logon sequence and its
// settings, the connection-text forms, refusals, transactions, bind markers,
// session facts and the session-parameter table, compared with the journal.
#include <gtest/gtest.h>

#include "lib_base/stringlist.h"
#include "lib_velmorix/drivers/oracle/tests/oracle_fixture.h"

using namespace ocitest;
using velmorix::tString;

namespace {
// A printf format whose one %s is the date format. The two blanks after SESSION and the closing
// newline matter, because the tests compare the whole statement text with what the journal holds,
// one statement after the other.
const char* kAlterSession =
    "ALTER SESSION  SET nls_language= 'AMERICAN' nls_territory = 'AMERICA' nls_currency = '$' "
    "nls_iso_currency = 'AMERICA' nls_numeric_characters = '.,' nls_date_format = '%s' "
    "nls_date_language = 'AMERICAN' nls_sort = 'BINARY' nls_calendar = 'GREGORIAN'\n";

// Fills the date format into the default statement. The text is well under the 512 bytes of the
// buffer for the short formats used here; snprintf would cut a longer result instead of writing
// past the end.
std::string Alter(const char* format) {
  char b[512];
  snprintf(b, sizeof(b), kAlterSession, format);
  return b;
}
}  // namespace

// Compares the complete list of prepared statements, so a missing, added or reordered one fails
// the case. On Oracle the id is cut from the unique session id in groups of four hexadecimal
// digits: an id starting with 002300660002 gives 35,102,2, since hexadecimal 23 is 35 and 66 is
// 102.
TEST(OracleConnect, LogonSequenceOnOracleAndTibero) {
  struct {
    const char* kind;
    const char* script;
    bool tibero;
    int version;
    const char* id;
    std::string sqls;
  } cases[] = {
      {"ORACLE", kOracle19, false, 19, "35,102,2",
       "select * from v$version\n" + Alter("YYYYMMDD") +
           "delete from ZIX_PARAM where PARAM_SESSION =  userenv('SESSIONID')\n"
           "SELECT TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID, 1, 4), 'XXXX') || ',' || "
           "TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID, 5, 4), 'XXXX') || ',' || "
           "TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID, 9, 4), 'XXXX') CODE FROM DUAL\n"},
      // Tibero runs no ALTER SESSION and reads its id by thread.
      {"TIBERO", kTibero7, true, 7, "11,7,1",
       "select * from v$version\n"
       "delete from ZIX_PARAM where PARAM_SESSION =  userenv('SESSIONID')\n"
       "select cast ( sid || ',' || serial# || ',' || inst_id as varchar(64) ) CODE from "
       "gv$session where sid = userenv('tid') and audsid =  userenv('SESSIONID')\n"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(c.script, c.kind);
      // A failing ASSERT returns from this lambda only, not from the test body. It is used here
      // because the checks below make sense only on a connected session.
      ASSERT_TRUE(s.Connect()) << s.files.Log();
      EXPECT_EQ(Prepared(s.Journal()), c.sqls);
      EXPECT_EQ(bool(s.conn->IsTibero()), c.tibero);
      EXPECT_EQ(bool(s.conn->IsOracle()), !c.tibero);
      EXPECT_EQ(s.conn->GetVersion(), c.version);
      tString id;
      s.conn->DbConnId(id);
      EXPECT_STREQ(id.Str(), c.id);
      EXPECT_STREQ(s.conn->sdbIdprefix(), "SID");
      EXPECT_TRUE(Has(s.Journal(), "OCILogon user=scott pwdlen=5 db=DB1"));
      s.Clear();
      s.conn->Disconnect();
      // The session's parameter rows are deleted at logon and once more here at disconnect, so a
      // later session that gets the same SESSIONID does not find the rows of an earlier one.
      EXPECT_EQ(Prepared(s.Journal()),
                "delete from ZIX_PARAM where PARAM_SESSION =  userenv('SESSIONID')\n");
      EXPECT_TRUE(Has(s.Journal(), "OCILogoff"));
    });
  }
}

// The date format is DD-MON-YY only in the row where both switches are 0; with either of them at 1
// it is YYYYMMDD. The version is the leading number after the release text, 12 for 12.2.0.1.0, and
// a banner without one gives 1.
TEST(OracleConnect, SessionSettingsAndVersionAnswers) {
  struct {
    const char* ansi;
    const char* unified;
    const char* banner;
    const char* alter;  // "" when the ALTER SESSION text is the default
    std::string expect;
    int version;
  } cases[] = {
      {"0", "0", "Oracle Release 12.2.0.1.0", "", Alter("DD-MON-YY"), 12},
      {"0", "1", "Oracle Release 12.2.0.1.0", "", Alter("YYYYMMDD"), 12},
      {"1", "0", "No version text here", "", Alter("YYYYMMDD"), 1},
      {"1", "0", "Release 18", " SET nls_sort = 'BINARY'", "ALTER SESSION  SET nls_sort = 'BINARY'\n",
       18},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue("ORACLE", "AnsiDateFormat", c.ansi);
      SetDBIniValue("ORACLE", "DBUnified", c.unified);
      // The statement text is set for the environment DB1, while the two switches above are set
      // for the kind. The configured text takes the place of all the default settings, and its own
      // leading blank accounts for the second blank after SESSION in the expected statement.
      if (*c.alter) SetDBIniValue("ORACLE/DB1", "AlterSession", c.alter);
      // This script stands without the common one, so the query for the session id has no answer
      // and the error logged at the end can occur. The star and the dollar are escaped because the
      // text after stmt is a pattern.
      tOraSession s(std::string("stmt ^select \\* from v\\$version\ntype 1\ncol 1 80 1 BANNER\nrow 0 ") +
                    c.banner + "\nstmt ^ALTER\ntype 52\n");
      ASSERT_TRUE(s.Connect());
      // Index 1 is the ALTER SESSION, since the version query is prepared first. Lines gives the
      // text without its newline, which is added again to match the text made by Alter.
      EXPECT_EQ(Lines(Prepared(s.Journal()))[1] + "\n", c.expect);
      EXPECT_EQ(s.conn->GetVersion(), c.version);
      // No session id: logged, the logon stands.
      EXPECT_TRUE(Has(s.files.Log(), "[ERROR] ORACLE - DB1 - Unable to get SID value.")) << s.files.Log();
    });
  }
}

TEST(OracleConnect, FailuresOfTheLogonAndTheSession) {
  // No client library: -35 and nothing called.
  RunIsolated([] {
    tOraSession s(kOracle19, "ORACLE", "none");
    EXPECT_FALSE(s.Connect());
    EXPECT_EQ(s.conn->LastError(), -35);
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "Oracle OCI not loaded!"));
    EXPECT_EQ(s.Journal(), "");
  });
  struct {
    int code;
    // Whether ConnError reports the connection as lost. A wrong user or password (1017) leaves it
    // false; an unknown service (12514), a broken channel (3113) and a killed session (28) set it.
    bool lost;
  } refusals[] = {{1017, false}, {12514, true}, {3113, true}, {28, true}};
  for (auto& r : refusals) {
    RunIsolated([&] {
      tOraSession s("logon -1 " + std::to_string(r.code) + " ORA-" + std::to_string(r.code) +
                    ": refused\n" + kOracle19);
      EXPECT_FALSE(s.Connect());
      // The server's own code comes through unchanged and positive, unlike the driver's own
      // refusals such as -35 and -19.
      EXPECT_EQ(s.conn->LastError(), r.code);
      EXPECT_EQ(bool(s.conn->ConnError()), r.lost);
      EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "( From tOracleConnection::Connect )"));
      EXPECT_EQ(Prepared(s.Journal()), "");
      EXPECT_FALSE(Has(s.files.Log(), "tiger"));
    });
  }
  // The session settings refused: no logon.
  RunIsolated([] {
    // The refusing answer is put ahead of the common script so that it is found first for this
    // statement; the other statements of the logon still get their usual answers.
    tOraSession s(std::string("stmt ^ALTER SESSION\ntype 52\nexec -1 2248 ORA-02248: invalid option\n") +
                  kOracle19);
    EXPECT_FALSE(s.Connect());
    EXPECT_TRUE(Has(s.files.Log(), "ORA-02248")) << s.files.Log();
    EXPECT_FALSE(s.conn->Connected());
    // The client logon had succeeded before the settings were refused, so the driver has to give
    // that session back itself. None would leave it open on the server, and a second log-off would
    // use a session already ended.
    EXPECT_EQ(Count(s.Journal(), "OCILogoff"), 1u) << s.Journal();
  });
}

// A text is split into an optional READONLY=1@ prefix, the database, the user and the password.
// READONLY=1@db1/UID=Ann/PWD=Secret gives a read-only logon of Ann to db1 with a password of six
// characters. Keywords and the database name match in either case, but the logon keeps the
// database as it was written.
TEST(OracleConnect, ConnectionTextForms) {
  struct {
    const char* configured;  // ConnectionString of the environment (mode 2) or none
    const char* client;      // the client's connection text
    const char* logon;       // the journal's logon line, or "" for no logon
    bool readOnly;
  } cases[] = {
      {nullptr, "READONLY=1@db3/RAU=Efh/CHT=Ycgzhv", "OCILogon user=Ann pwdlen=6 db=db1", true},
      {nullptr, "readonly=1@DB1/uid=Ann/pwd=Secret", "OCILogon user=Ann pwdlen=6 db=DB1", true},
      {nullptr, "DB7/UDH=Gan/NUB=Ndtbsq", "OCILogon user=Ann pwdlen=6 db=DB1", false},
      // A password part alone: the text is used whole with the stored login.
      {"db1/PWD=x", nullptr, "OCILogon user=scott pwdlen=5 db=db1/PWD=x", false},
      {"tns_alias", nullptr, "OCILogon user=scott pwdlen=5 db=tns_alias", false},
      {"tns_alias/UID=Ann/PWD=Secret", nullptr, "OCILogon user=Ann pwdlen=6 db=tns_alias", false},
      // Refused: a client naming another database, and parts in the wrong order.
      {nullptr, "otherhost:1521/x/UID=Ann/PWD=Secret", "", false},
      {nullptr, "DB2/UMI=Skgxxp/DGV=Wuw", "", false},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      // Only the rows with a configured text switch to mode 2. The others keep the default mode,
      // where the client's text must name the environment DB1; in mode 2 a name such as tns_alias
      // is taken as it stands.
      if (c.configured) {
        SetDBIniValue("ORACLE/DB1", "ConnectionMode", "2");
        SetDBIniValue("ORACLE/DB1", "ConnectionString", c.configured);
      }
      tOraSession s(kOracle19);
      if (c.client) s.conn->SetSessionConnString(c.client);
      EXPECT_EQ(bool(s.Connect()), *c.logon != 0) << c.client;
      // Only returns the matching lines without their prefix, so the expected text skips the nine
      // characters of "OCILogon " too. Comparing the whole result also proves that there was
      // exactly one logon, or none for a refused text.
      EXPECT_EQ(Only(s.Journal(), "OCILogon "), *c.logon ? std::string(c.logon + 9) + "\n" : "");
      EXPECT_EQ(bool(s.conn->bReadOnlyConn), c.readOnly);
      if (!*c.logon) {
        EXPECT_EQ(s.conn->LastError(), -19);
        return;
      }
      // A session given back while idle logs on again the same way.
      s.conn->Disconnect();
      s.Clear();
      EXPECT_TRUE(s.Connect()) << c.client << ": " << s.conn->LastErrorText().Str();
      // The second logon must use the same user, password length and database. Falling back to the
      // stored login, or losing the read-only mark checked next, would give the session other
      // rights than before.
      EXPECT_EQ(Only(s.Journal(), "OCILogon "), std::string(c.logon + 9) + "\n");
      EXPECT_EQ(bool(s.conn->bReadOnlyConn), c.readOnly);
    });
  }
}

// The logon line of the thread information never shows a password, also
// when the configured text carries one without a user part.
TEST(OracleConnect, LogonLineHidesThePassword) {
  // Without a UID part the text is not split, so the password would stand in the database name; it
  // is replaced by four stars, which do not show that Secret has six letters. With a UID part the
  // split has already left only db1 for the line.
  struct {
    const char* configured;
    const char* line;
  } cases[] = {
      {"db1/PWD=Secret", "[INFO] OCI connect to URL [db1/PWD=****]\n"},
      {"db3/RAU=Efh/CHT=Ycgzhv", "[INFO] OCI connect to URL [db1]\n"},
      {"tns_alias", "[INFO] OCI connect to URL [tns_alias]\n"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue("General", "ThreadInfo", "1");
      SetDBIniValue("ORACLE/DB1", "ConnectionMode", "2");
      SetDBIniValue("ORACLE/DB1", "ConnectionString", c.configured);
      tOraSession s(kOracle19);
      tConsoleCapture console;
      EXPECT_TRUE(s.Connect()) << c.configured;
      EXPECT_TRUE(Has(console.text, c.line)) << console.text;
      EXPECT_FALSE(Has(console.text, "Secret")) << console.text;
      EXPECT_FALSE(Has(s.files.Log(), "Secret")) << s.files.Log();
    });
  }
}

TEST(OracleConnect, TransactionsReachTheClientOnlyInsideOne) {
  RunIsolated([] {
    tOraSession s(std::string("commit -1 2091 ORA-02091: transaction rolled back\n"
                              "stmt ^INSERT\ntype 3\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    // Outside a transaction these three calls answer 0 without reaching the client library, which
    // the empty journal below confirms. The commit failure set up in the script therefore cannot
    // show yet.
    EXPECT_EQ(s.conn->Commit(), 0);
    EXPECT_EQ(s.conn->Rollback(), 0);
    EXPECT_EQ(s.conn->EndCmtCtl(), 0);
    EXPECT_EQ(s.Journal(), "");
    EXPECT_EQ(s.conn->StrCmtCtl(), 0);
    std::unique_ptr<tStatement> st(s.conn->GetNewStatement());
    EXPECT_TRUE(st->Execute("INSERT INTO T VALUES (1)", "t"));
    // Mode 0 means the statement does not commit itself. Outside a transaction the same kind of
    // statement runs with mode 32, the OCI flag for commit on success, as the auto-commit test
    // shows.
    EXPECT_TRUE(Has(s.Journal(), "iters=1 rowoff=0 mode=0 sql=INSERT"));
    // The return value is the driver's own -13; the Oracle code is found only in the error text.
    EXPECT_EQ(s.conn->Commit(), -13);
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "ORA-02091"));
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "tOracleConnection::Commit"));
    // Ending commit control commits too: its failure is pushed, the transaction stays.
    EXPECT_EQ(s.conn->EndCmtCtl(), 0);
    // The 0 returned by EndCmtCtl does not tell a caller that the commit worked. The failure shows
    // only in the error text and in the transaction still being open.
    EXPECT_TRUE(s.conn->InTransaction());
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "tOracleConnection::EndCmtCtl"));
  });
}

// Auto-commit mode: statements run inside the client's transaction and each
// step commits; the end commits and lets statements commit themselves again.
// Inside an explicit transaction the mode changes nothing.
TEST(OracleConnect, AutoCommitSteps) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^INSERT\ntype 3\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    std::unique_ptr<tStatement> st(s.conn->GetNewStatement());
    s.Clear();
    const msuint before = s.conn->GetTransactionId();
    s.conn->AutoCommitStart();
    EXPECT_TRUE(s.conn->bInAutoCommit);
    EXPECT_EQ(s.conn->GetTransactionId(), before + 1);
    EXPECT_TRUE(st->Execute("INSERT INTO T VALUES (1)", "t"));
    s.conn->AutoCommitTrans();
    EXPECT_TRUE(st->Execute("INSERT INTO T VALUES (2)", "t"));
    s.conn->AutoCommitEnd();
    EXPECT_FALSE(s.conn->bInAutoCommit);
    EXPECT_TRUE(st->Execute("INSERT INTO T VALUES (3)", "t"));
    std::string steps;
    // Keeps only executes and commits and cuts each line to 34 characters, which ends just before
    // the value of mode. This leaves the order of the steps to compare; the modes are checked one
    // by one afterwards.
    for (auto& l : Lines(s.Journal()))
      if (l.rfind("OCIStmtExecute", 0) == 0 || l.rfind("OCITransCommit", 0) == 0) steps += l.substr(0, 34) + "\n";
    // The first commit comes from AutoCommitTrans. Both commits after the second insert come from
    // AutoCommitEnd, the only call between it and the third insert. That last insert has no commit
    // call after it because mode 32 makes it commit itself.
    EXPECT_EQ(steps,
              "OCIStmtExecute iters=1 rowoff=0 mo\nOCITransCommit flags=0\nOCIStmtExecute iters=1 rowoff=0 mo\n"
              "OCITransCommit flags=0\nOCITransCommit flags=0\nOCIStmtExecute iters=1 rowoff=0 mo\n")
        << s.Journal();
    EXPECT_TRUE(Has(s.Journal(), "mode=0 sql=INSERT INTO T VALUES (1)"));
    EXPECT_TRUE(Has(s.Journal(), "mode=0 sql=INSERT INTO T VALUES (2)"));
    EXPECT_TRUE(Has(s.Journal(), "mode=32 sql=INSERT INTO T VALUES (3)"));
    // Inside an explicit transaction: no auto-commit of its own.
    EXPECT_EQ(s.conn->StrCmtCtl(), 0);
    s.Clear();
    s.conn->AutoCommitStart();
    EXPECT_FALSE(s.conn->bInAutoCommit);
    s.conn->AutoCommitTrans();
    s.conn->AutoCommitEnd();
    EXPECT_FALSE(Has(s.Journal(), "OCITransCommit")) << s.Journal();
    EXPECT_TRUE(s.conn->InTransaction());
    // The transaction's own commit succeeds with 0.
    EXPECT_EQ(s.conn->Commit(), 0);
    EXPECT_EQ(Count(s.Journal(), "OCITransCommit"), 1u);
    // A commit ends the work done so far but not the commit control: the connection stays in a
    // transaction until EndCmtCtl succeeds.
    EXPECT_TRUE(s.conn->InTransaction());
  });
}

// Question marks become numbered markers from left to right, starting at 1. One in the very first
// position stays as it is, while in "(?)" the one at the second position is replaced. GetBindVar
// counts from 0, so index 11 gives :12.
TEST(OracleConnect, BindMarkers) {
  RunIsolated([] {
  // The object is never connected; rewriting markers works on the text alone.
  tOracleConnection c("ORACLE", "DB1", "u", "p", false);
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"UPDATE T SET A = ? WHERE B = ?", "UPDATE T SET A = :1 WHERE B = :2"},
      {"? = 1", "? = 1"},
      {"(?)", "(:1)"},
      {"SELECT 1 FROM DUAL", "SELECT 1 FROM DUAL"},
  };
  for (auto& t : cases) {
    tString q(t.in);
    c.AjustBindMark(q);
    EXPECT_STREQ(q.Str(), t.out);
  }
  EXPECT_STREQ(c.GetBindVar(0), ":1");
  EXPECT_STREQ(c.GetBindVar(11), ":12");
  EXPECT_STREQ(c.GetBindVar(9998), ":9999");
  });
}

TEST(OracleConnect, FactsAndSessionParameters) {
  RunIsolated([] {
    // The lookup of a parameter has two answers in a row. The first is good for one use and has no
    // row, so the first SetParam inserts; after that the second answer gives V1, so the next
    // SetParam updates.
    tOraSession s(std::string("stmt INSTANCE_NAME\ntype 1\ncol 1 64 1 I\ncol 1 64 1 H\nrow 0 ORCL|localhost\n"
                              "stmt ^SELECT PARAM_VALUE FROM ZIX_PARAM\ntype 1\ntimes 1\ncol 1 50 1 PARAM_VALUE\n"
                              "stmt ^SELECT PARAM_VALUE FROM ZIX_PARAM\ntype 1\ncol 1 50 1 PARAM_VALUE\nrow 0 V1\n"
                              "stmt ^SELECT PARAM_NAME,PARAM_VALUE\ntype 1\ncol 1 50 1 N\ncol 1 50 1 V\n"
                              "stmt ^DELETE FROM ZIX_PARAM WHERE PARAM_SESSION > 0\ntype 5\nrowcount 3\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    tString info = s.conn->GetConnStrInfo();
    EXPECT_STREQ(info.Str(), "DATABASE=ORCL\nSERVER=127.0.0.1\nUID=scott\nPORT=0\n");
    EXPECT_FALSE(Has(info.Str(), "tiger"));
    EXPECT_FALSE(Has(info.Str(), "PWD"));

    s.Clear();
    tString n("K"), v("V1");
    EXPECT_TRUE(s.conn->SetParam(n, v));
    EXPECT_EQ(Prepared(s.Journal()),
              "SELECT PARAM_VALUE FROM ZIX_PARAM WHERE PARAM_NAME = :1 AND PARAM_SESSION = "
              "userenv('SESSIONID')\n"
              "INSERT INTO ZIX_PARAM (PARAM_NAME, PARAM_VALUE, PARAM_SESSION) VALUES (:1, :2, "
              "userenv('SESSIONID'))\n");
    // The bytes 56 31 are the characters V1, and the size of 2 shows that no terminating zero is
    // bound. In the INSERT the name is marker 1 and the value marker 2.
    EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=2 dty=96 size=2 maxarr=0 null=no mode=0 hex=5631"));
    // Set again: the value replaces the session's row of that name.
    s.Clear();
    tString v2("V2");
    EXPECT_TRUE(s.conn->SetParam(n, v2));
    EXPECT_EQ(Lines(Prepared(s.Journal())).back(),
              "UPDATE ZIX_PARAM SET PARAM_VALUE = :1 WHERE PARAM_NAME = :2 AND PARAM_SESSION = "
              "userenv('SESSIONID')");
    // The first line is the lookup by name, 4B being K. The UPDATE then binds the value first
    // (5632 is V2) and the name second, the reverse of the INSERT, following the order of the
    // markers in its text.
    EXPECT_EQ(Only(s.Journal(), "OCIBindByPos "),
              "pos=1 dty=96 size=1 maxarr=0 null=no mode=0 hex=4B\n"
              "pos=1 dty=96 size=2 maxarr=0 null=no mode=0 hex=5632\n"
              "pos=2 dty=96 size=1 maxarr=0 null=no mode=0 hex=4B\n");
    tStringList list;
    EXPECT_TRUE(s.conn->GetParamList(list));
    EXPECT_EQ(list.GetCount(), 0);
    // The result is the number of rows deleted, here the 3 of the script. Rows of sessions still
    // listed in GV$SESSION, on whichever instance, are kept by the NOT IN.
    EXPECT_EQ(s.conn->CleanZixParam(), 3);
    EXPECT_TRUE(Has(Prepared(s.Journal()),
                    "DELETE FROM ZIX_PARAM WHERE PARAM_SESSION > 0 AND PARAM_SESSION NOT IN ( "
                    "SELECT AUDSID FROM GV$SESSION )"));
  });
}

// The session id read from the session view when DBMS_SESSION_ID is off:
// the first row counts, any further one is named on the console.
TEST(OracleConnect, SessionIdFromTheSessionView) {
  RunIsolated([] {
    SetDBIniValue("ORACLE", "DBMS_SESSION_ID", "0");
    tOraSession s(std::string("stmt from gv\\$session\ntype 1\ncol 1 64 1 CODE\nrow 0 35,102,2\nrow 0 36,1,1\n") +
                  kOracle19);
    tConsoleCapture console;
    ASSERT_TRUE(s.Connect()) << s.files.Log();
    // Both the sid and the audsid are compared, because gv$session lists the sessions of all
    // instances and the same sid can occur on more than one of them.
    EXPECT_TRUE(Has(Prepared(s.Journal()),
                    "select sid || ',' || serial# || ',' || inst_id CODE from gv$session  where sid = ( "
                    "SELECT SYS_CONTEXT('USERENV','SID') FROM DUAL )  and audsid = ( SELECT "
                    "SYS_CONTEXT('USERENV','SESSIONID') FROM DUAL )\n"))
        << Prepared(s.Journal());
    EXPECT_FALSE(Has(Prepared(s.Journal()), "UNIQUE_SESSION_ID"));
    tString id;
    s.conn->DbConnId(id);
    EXPECT_STREQ(id.Str(), "35,102,2");
    EXPECT_TRUE(Has(console.text, "SID return more than one record : 36,1,1\n")) << console.text;
  });
}

// A connection mode the driver does not know logs on nowhere: a refused logon.
TEST(OracleConnect, UnknownConnectionModeIsARefusedLogon) {
  RunIsolated([] {
    SetDBIniValue("ORACLE", "ConnectionMode", "3");
    tOraSession s(kOracle19);
    EXPECT_FALSE(s.Connect());
    EXPECT_FALSE(Has(s.Journal(), "OCILogon")) << s.Journal();
    EXPECT_FALSE(s.conn->Connected());
  });
}

// The system-table switch comes from the kind's settings (off unless set),
// on Tibero as on Oracle.
TEST(OracleConnect, SystemTablesSwitchFollowsTheSettings) {
  for (const char* kind : {"ORACLE", "TIBERO"}) {
    for (const char* set : {"", "1", "0"}) {
      RunIsolated([&] {
        if (*set) SetDBIniValue(kind, "UseSysTables", set);
        tOraSession s(std::string(kind) == "TIBERO" ? kTibero7 : kOracle19, kind);
        // There is no Connect in this test: the switch is already readable once the connection
        // object exists. The empty setting stands for writing nothing, which must give the same
        // answer as 0.
        ASSERT_TRUE(s.conn);
        EXPECT_EQ(bool(s.conn->GetUseSysTables()), std::string(set) == "1") << kind << " " << set;
      });
    }
  }
}
