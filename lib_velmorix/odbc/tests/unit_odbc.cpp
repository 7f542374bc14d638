// ODBC layer checks that need no database server: library loading (each
// scenario in its own process, since one library is loaded per process), the
// connection text, client connection-string checks, read-only statement
// classification, procedure names, catalogue parameter mapping and the
// text of number parameters.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "lib_velmorix/odbc/odbcnumber.h"
#include "lib_velmorix/odbc/odbcproc.h"
#include "lib_velmorix/odbc/tests/test_connection.h"

using velmorix::tString;

namespace {

// Runs fn in a child process; its return text ("" = passed) comes back.
std::string InChild(const std::function<std::string()>& fn) {
  // Everything the child sets, from ini values to the loaded library, dies with it, so each
  // scenario starts from the parent's untouched state. Only the text sent through this pipe comes
  // back.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // An exception must become text here: if it left the lambda, the child would carry on as a
    // second copy of the test runner.
    std::string r;
    try {
      r = fn();
    } catch (...) {
      r = "exception";
    }
    ssize_t w = write(fds[1], r.data(), r.size());
    (void)w;
    // _exit skips the exit handlers and the stdio flush, so output the parent had buffered before
    // the fork is not printed twice.
    _exit(0);
  }
  // The parent has to close its own write end first, or the read loop below would never see end of
  // file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  // The pipe is drained before waitpid. In the other order, a child with more text than the pipe
  // holds would block in write while the parent waited for it.
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal reports this instead of its text, so an empty pipe after a crash
  // does not count as a pass.
  if (!WIFEXITED(st)) return "child crashed";
  return out;
}

// Returns from the enclosing function at the first false condition, so it fits only functions
// returning std::string. An EXPECT in the child would record its failure in the child's memory,
// where the parent's test result never sees it.
#define CHILD_CHECK(cond) \
  if (!(cond)) return std::string("failed: ") + #cond + " at line " + std::to_string(__LINE__)

}  // namespace

TEST(OdbcLibrary, OdbcThreeModeAndSecondKindSharingTheLibrary) {
  std::string r = InChild([] {
    SetDBIniValue("General", "ODBC30", "1");
    tCapture cap;
    CHILD_CHECK(OpenOdbc("MSSQL", "PROD"));
    CHILD_CHECK(ODBC_30_Supported);
    CHILD_CHECK(cap.console.find("[INFO] Connection [MSSQL/PROD] using client library "
                                 "[libodbc.so] (ODBC30)") != std::string::npos);
    CHILD_CHECK(_SQLExecDirect != nullptr && _SQLGetDiagRec != nullptr);
    CHILD_CHECK(_SQLMySQLUnixThreadEnd == nullptr);
    // Emptied so that the next console check sees only what the second open prints: a kind that
    // joins the loaded library announces nothing.
    cap.console.clear();
    CHILD_CHECK(OpenOdbc("ODBC", "PROD"));
    CHILD_CHECK(cap.console.empty());
    // Each kind served is appended with a closing "#", in the order of opening.
    CHILD_CHECK(std::string(ODBC_SGDBLoaded.Str()) == "MSSQL#ODBC#");
    CHILD_CHECK(!ODBC_ConnectionPooling);
    return std::string();
  });
  EXPECT_EQ(r, "");
}

TEST(OdbcLibrary, OdbcOneModeWithoutTheSwitch) {
  std::string r = InChild([] {
    // The pool switch is set without ODBC30 to show that it has no effect by itself.
    SetDBIniValue("General", "ODBCConnectionPool", "1");
    tCapture cap;
    CHILD_CHECK(OpenOdbc("ODBC", "E1"));
    CHILD_CHECK(!ODBC_30_Supported);
    CHILD_CHECK(!ODBC_ConnectionPooling);  // only read in ODBC 3 mode
    CHILD_CHECK(cap.console.find("(ODBC10)") != std::string::npos);
    CHILD_CHECK(cap.console.find("ODBC 3.0 functions not supported") == std::string::npos);
    return std::string();
  });
  EXPECT_EQ(r, "");
}

TEST(OdbcLibrary, SecondDifferentLibraryIsRefusedAndNothingChanges) {
  std::string r = InChild([] {
    SetDBIniValue("General", "ODBC30", "1");
    // The two names differ only in the version suffix, and that already counts as a different
    // library.
    SetDBIniValue("POSTGRES", "ClientLibrary", "libodbc.so.2");
    tCapture cap;
    CHILD_CHECK(OpenOdbc("MSSQL", "E"));
    CHILD_CHECK(!OpenOdbc("POSTGRES", "E"));
    CHILD_CHECK(cap.LogHas("[ERROR] - Unable to load [libodbc.so.2] for DBMS [POSTGRES] -- "
                           "Different ODBC Library (libodbc.so) already loaded to [MSSQL#]."));
    // The refused open must leave the first library's record as it was, without POSTGRES in the
    // list.
    CHILD_CHECK(std::string(ODBC_SGDBLoaded.Str()) == "MSSQL#");
    CHILD_CHECK(std::string(ODBC_DLLLoaded.Str()) == "libodbc.so");
    CHILD_CHECK(ODBC_FuncLoaded);
    // A kind already served does not read its setting again.
    SetDBIniValue("MSSQL", "ClientLibrary", "other.so");
    // Had the setting been read again, "other.so" would differ from the loaded library and this
    // open would be refused.
    CHILD_CHECK(OpenOdbc("MSSQL", "E"));
    return std::string();
  });
  EXPECT_EQ(r, "");
}

TEST(OdbcLibrary, MissingAndInvalidLibrariesFailAndTheNextAttemptRetries) {
  std::string r = InChild([] {
    tCapture cap;
    SetDBIniValue("ODBC", "ClientLibrary", "libvelmorix-no-such-odbc.so");
    CHILD_CHECK(!OpenOdbc("ODBC", "E"));
    CHILD_CHECK(cap.LogHas("Connection [ODBC/E] could not load database client library "
                           "[libvelmorix-no-such-odbc.so]"));
    CHILD_CHECK(cap.LogHas("could not load config client library"));
    // A real library without the ODBC entry points.
    SetDBIniValue("ODBC", "ClientLibrary", "libz.so.1");
    CHILD_CHECK(!OpenOdbc("ODBC", "E"));
    CHILD_CHECK(cap.LogHas("[ERROR] - Invalid client library [libz.so.1] (ODBC) used in [ODBC/E] "
                           "connection."));
    // A library that loads but lacks the entry points must be fully let go: null handle, no
    // functions marked as loaded, no kind listed. Otherwise the next open would meet the "already
    // loaded" refusal instead of trying its own library.
    CHILD_CHECK(ODBC_Hdn == nullptr && !ODBC_FuncLoaded && ODBC_SGDBLoaded.Len() == 0);
    SetDBIniValue("ODBC", "ClientLibrary", "libodbc.so.2");
    CHILD_CHECK(OpenOdbc("ODBC", "E"));
    CHILD_CHECK(std::string(ODBC_DLLLoaded.Str()) == "libodbc.so.2");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

TEST(OdbcLibrary, RequiredSetsAndDefaultNames) {
  // These counts pin the sets of required entry points, so adding or removing one has to be
  // matched here.
  EXPECT_EQ(OdbcRequiredCount(1), 23);
  EXPECT_EQ(OdbcRequiredCount(3), 8);
  // The mixed spellings "postgres" and "MySQL" show that the lookup ignores case.
  EXPECT_STREQ(OdbcDefaultLibrary("postgres"), "libpsqlodbc.so");
  EXPECT_STREQ(OdbcDefaultLibrary("MySQL"), "libmyodbc3_r.so");
  EXPECT_STREQ(OdbcDefaultLibrary("INFORMIX"), "libthcli.so");
  EXPECT_STREQ(OdbcDefaultLibrary("DB2"), "libdb2.so");
  EXPECT_STREQ(OdbcDefaultLibrary("MSSQL"), "libodbc.so");
}

TEST(OdbcConnectText, BuildsTheTextTheDriverGets) {
  // The last two fields are the credentials the connection holds afterwards. In mode 1 the DSN
  // goes in front and a UID and PWD in the setting replace the connection's own; in mode 2 the
  // setting stays as written and the connection's own are appended. In the ORACLE row both
  // read-only entries are cut out in either case but their semicolons stay, hence "DSN=ENV;;;A=b".
  struct Case {
    const char* db;
    int mode;
    const char* setting;
    const char* session;
    bool readonly;
    const char* expect;
    const char* user;
    const char* psw;
  } cases[] = {
      {"ODBC", 1, "X=1;UID=bob;PWD=pw1", "", false, "DSN=ENV;X=1;UID=bob;PWD=pw1;", "bob", "pw1"},
      {"ODBC", 2, "DSN=ENV;PWD=zz", "", false, "DSN=ENV;PWD=zz;UID=usr;PWD=sec;", "usr", "sec"},
      {"ODBC", 2, "UID=a;PWD=b", "", false, "UID=a;PWD=b;UID=usr;PWD=sec;", "usr", "sec"},
      {"ODBC", 0, "", "APP=x", false, "APP=x;UID=usr;PWD=sec;", "usr", "sec"},
      {"ORACLE", 1, "readonly=1;ReadOnly=1;A=b", "", true, "DSN=ENV;;;A=b;UID=usr;PWD=sec;",
       "usr", "sec"},
  };
  for (const auto& c : cases) {
    tTestODBCConnection conn(c.db, "ENV", "usr", "sec");
    conn.iConnectionMode = c.mode;
    conn.sConnectionString = c.setting;
    conn.SetSessionConnString(c.session);
    conn.bReadOnlyConn = c.readonly;
    tString text;
    ASSERT_TRUE(conn.BuildConnectText(text)) << c.setting;
    EXPECT_STREQ(text.Str(), c.expect) << c.setting;
    EXPECT_STREQ(conn.sDbUserName.Str(), c.user);
    EXPECT_STREQ(conn.sDbUserPsw.Str(), c.psw);
  }
}

TEST(OdbcConnectText, ClientStringMayNotChooseTheTarget) {
  // A DSN passes only if it names the environment, whatever the case. Braces hide separators: in
  // "{a;DRIVER=x}" the driver is part of the password. A doubled brace is a literal one, so
  // "{a}};b}" is the value "a};b" and the DRIVER after it is a real key, which is refused.
  struct Case {
    const char* text;
    bool allowed;
    const char* refused;
  } cases[] = {
      {"APP=report;UID=me;PWD=x", true, ""},
      {"DSN=env", true, ""},
      {"dsn = ENV ; Trace=0", true, ""},
      {"DSN=other", false, "DSN"},
      {"Driver=/tmp/evil.so", false, "DRIVER"},
      {"A=1; filedsn=/tmp/x.dsn", false, "FILEDSN"},
      {"SAVEFILE=/tmp/out", false, "SAVEFILE"},
      {"Server=10.1.2.3;Port=5432", false, "SERVER"},
      {"PWD={a;DRIVER=x};APP=1", true, ""},
      {"PWD={a}};b};DRIVER=x", false, "DRIVER"},
  };
  for (const auto& c : cases) {
    tString refused;
    EXPECT_EQ(bool(OdbcClientConnStrAllowed(c.text, "ENV", refused)), c.allowed) << c.text;
    EXPECT_STREQ(refused.Str(), c.refused) << c.text;
  }
  // Connect refuses before anything reaches the driver, with the reason recorded.
  tCapture cap;
  tTestODBCConnection conn("ODBC", "ENV", "usr", "stored-secret");
  conn.SetSessionConnString("DRIVER=/tmp/x.so;SERVER=evil");
  tString text;
  EXPECT_FALSE(conn.BuildConnectText(text));
  // The text names two forbidden keys; the error reports the first, DRIVER.
  EXPECT_EQ(conn.iLastError, -19);
  EXPECT_NE(std::string(conn.sDbErrorMessage.Str()).find("[DRIVER]"), std::string::npos);
  EXPECT_EQ(std::string(conn.sDbErrorMessage.Str()).find("stored-secret"), std::string::npos);
}

TEST(OdbcConnectText, ConnectionFactsNeverCarryThePassword) {
  tTestODBCConnection conn("ODBC", "ENV", "usr", "sec");
  conn.sODBCDBName = "db1";
  conn.sODBCSrvName = "127.0.0.1";
  EXPECT_STREQ(conn.GetConnStrInfo().Str(), "DATABASE=db1\nSERVER=127.0.0.1\nUID=usr\n");
}

TEST(OdbcReadOnly, OnlyASingleSelectPasses) {
  // Text counts as one select only if both readings of a backslash agree. For E'\'' ; DELETE ...
  // -- ' the escape reading ends the string before the semicolon and exposes the DELETE, while the
  // standard reading takes the doubled quote as a literal and swallows everything up to the last
  // quote. An unclosed comment runs to the end, and a final semicolon may be followed only by
  // blanks or comments.
  struct Case {
    const char* sql;
    bool ok;
  } cases[] = {
      {"SELECT 1", true},
      {"  select a from t where b = ';'", true},
      {"(SELECT 1) UNION (SELECT 2);  ", true},
      {"/* c */ SELECT 1 -- x; DELETE\n", true},
      {"SELECT 1; DELETE FROM t", false},
      {"select 'a'';' ; update t set a=1", false},
      {"UPDATE t SET a = 1", false},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
      {"SELECTX", false},
      {"", false},
      // A backslash escapes inside quotes for MySQL and PostgreSQL's E'...'
      // but not in a standard string: neither reading may hide a statement.
      {"SELECT E'\\'' ; DELETE FROM t; -- '", false},
      {"SELECT '\\'' ; DELETE FROM t -- '", false},
      {"SELECT 'a\\' ; DELETE FROM t; -- '", false},
      {"SELECT \"\\\"\" ; DELETE FROM t -- \"", false},
      {"WITH x AS (SELECT E'\\''), d AS (DELETE FROM t RETURNING 1) SELECT 1 WHERE '' = ''", false},
      {"SELECT E'\\'' INTO t2 FROM t WHERE '' = ''", false},
      {"SELECT 'a\\_b', 'it''s' FROM t WHERE c LIKE 'x\\%'", true},
      {"SELECT 'a\\'\tINTO t2 FROM t -- '", false},  // PostgreSQL's standard string
      {"SELECT a_into, xinto FROM t", true},
      // MySQL reads "--1" as minus minus one and runs what "/*!" holds.
      {"SELECT 1 --1; DELETE FROM t", false},
      {"SELECT 1 /*! ; DELETE FROM t */", false},
      {"SELECT 1; /*! DELETE FROM t */", false},
      {"/*!DELETE FROM t; */ SELECT 1", false},
      {"SELECT 1 --\t; DELETE FROM t", true},
      {"SELECT 1 /* ; DELETE FROM t", true},
      {"SELECT 1 ;  -- done", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bool(tDBConnection::IsSingleSelect(c.sql)), c.ok) << c.sql;
}

TEST(OdbcProcedures, NamesAreCheckedAsIdentifiers) {
  // The owner is either empty or a single identifier with its closing dot, ready to be put in
  // front of the name.
  struct Case {
    const char* name;
    const char* owner;
    bool ok;
  } cases[] = {
      {"calc_tax", "", true},     {"P1", "dbo.", true},        {"@x", "", true},
      {"p;drop", "", false},      {"p(1)", "", false},         {"", "", false},
      {"p", "dbo", false},        {"p", "a.b.", false},        {"p", "x y.", false},
      {"1p", "", false},          {"p", "a.", true},           {"p", ".", false},
  };
  // The limit is 128 characters for the identifier itself; the owner's dot is not counted, so 129
  // characters with the dot still pass.
  const std::string longest(128, 'p'), tooLong(129, 'p');
  EXPECT_TRUE(OdbcValidProcName(longest.c_str()));
  EXPECT_FALSE(OdbcValidProcName(tooLong.c_str()));
  EXPECT_TRUE(OdbcValidOwner((longest + ".").c_str()));
  EXPECT_FALSE(OdbcValidOwner((tooLong + ".").c_str()));
  for (const auto& c : cases)
    EXPECT_EQ(OdbcValidProcName(c.name) && OdbcValidOwner(c.owner), c.ok)
        << c.owner << c.name;
}

TEST(OdbcProcedures, CatalogueRowsBecomeParameters) {
  // Expected directions are 1 for input, 2 for both ways and 4 for output; result columns and
  // return values count as 4. An unknown direction is taken from the name, as in "@IN_x" and
  // "OUT_x". An output text needs one byte more for its terminator, 20 giving 21, so 32766 is the
  // longest that fits an int16. An integer input travels as a double, an integer output as a long.
  struct Case {
    const char* name;
    double io, type, len;
    int wantIo;
    char letter;
    int iLen, oLen, ctype;
    bool result;
    bool tooLong = false;
  } cases[] = {
      {"a", SQL_PARAM_INPUT, SQL_VARCHAR, 20, 1, 'C', 20, 0, SQL_C_CHAR, false},
      {"b", SQL_PARAM_OUTPUT, SQL_VARCHAR, 20, 4, 'C', 20, 21, SQL_C_CHAR, false},
      {"c", SQL_PARAM_OUTPUT, SQL_INTEGER, 10, 4, 'I', 4, 4, SQL_C_LONG, false},
      {"d", SQL_PARAM_INPUT, SQL_INTEGER, 10, 1, 'N', 8, 0, SQL_C_DOUBLE, false},
      {"e", SQL_PARAM_INPUT_OUTPUT, SQL_NUMERIC, 12, 2, 'N', 8, 8, SQL_C_DOUBLE, false},
      {"", SQL_RETURN_VALUE, SQL_INTEGER, 4, 4, 'I', 0, 4, SQL_C_LONG, true},
      {"@IN_x", SQL_PARAM_TYPE_UNKNOWN, SQL_CHAR, 5, 1, 'C', 5, 0, SQL_C_CHAR, false},
      {"OUT_x", SQL_PARAM_TYPE_UNKNOWN, SQL_CHAR, 5, 4, 'C', 5, 6, SQL_C_CHAR, false},
      {"r", SQL_RESULT_COL, SQL_TYPE_TIMESTAMP, 16, 4, 'J', 16, 16, SQL_C_TIMESTAMP, false},
      // An output's buffer length is an int16: past it the text would come
      // back cut to the wrapped length (70000 to 4464) or empty (65535, 65536).
      {"f", SQL_PARAM_OUTPUT, SQL_VARCHAR, 32766, 4, 'C', 32766, 32767, SQL_C_CHAR, false},
      {"g", SQL_PARAM_OUTPUT, SQL_VARCHAR, 32767, 4, 'C', 32767, 0, SQL_C_CHAR, false, true},
      {"h", SQL_PARAM_OUTPUT, SQL_VARCHAR, 65535, 4, 'C', 32767, 0, SQL_C_CHAR, false, true},
      {"i", SQL_PARAM_INPUT_OUTPUT, SQL_LONGVARCHAR, 65536, 2, 'C', 32767, 0, SQL_C_CHAR, false, true},
      {"j", SQL_PARAM_OUTPUT, SQL_VARCHAR, 70000, 4, 'C', 32767, 0, SQL_C_CHAR, false, true},
      {"k", SQL_RETURN_VALUE, SQL_VARCHAR, 2147483647.0, 4, 'C', 0, 0, SQL_C_CHAR, true, true},
      // An input's length is the value's own.
      {"l", SQL_PARAM_INPUT, SQL_VARCHAR, 70000, 1, 'C', 32767, 0, SQL_C_CHAR, false},
  };
  for (const auto& c : cases) {
    tODBCParam p(c.name, c.io, c.type, c.len);
    EXPECT_EQ(p.IOType(), c.wantIo) << c.name;
    EXPECT_EQ(p.Type(), c.letter) << c.name;
    EXPECT_EQ(p.OutputTooLong(), c.tooLong) << c.name;
    EXPECT_EQ(p.iLen(), c.iLen) << c.name;
    // The output length has no meaning once the parameter is marked too long, so the zeros in
    // those rows are not compared.
    if (!c.tooLong) EXPECT_EQ(p.oLen(), c.oLen) << c.name;
    EXPECT_EQ(p.CType(), c.ctype) << c.name;
    EXPECT_EQ(p.IsResult(), c.result) << c.name;
  }
  // The direction here is 1, an input, so the name "Result" comes from the empty name and not from
  // the kind of parameter.
  EXPECT_STREQ(tODBCParam("", 1, 1, 1).Name(), "Result");
}

TEST(OdbcStatement, WithoutConnectionNothingRuns) {
  tCapture cap;
  tTestODBCConnection conn("ODBC", "ENV", "usr", "sec");
  tODBCStatement st(&conn);
  EXPECT_FALSE(st.Execute("SELECT 1", "test::Exec"));
  EXPECT_EQ(conn.iLastError, -35);
  EXPECT_NE(std::string(conn.sDbErrorMessage.Str()).find("Invalid statement execute - NO DB "
                                                        "CONNECTION."),
            std::string::npos);
  EXPECT_FALSE(st.Fetch());
  // Cancelling with nothing running counts as success.
  EXPECT_TRUE(st.CancelStmt());
  tAutoArray<tBindParam> none;
  EXPECT_FALSE(st.ExecSqlStmt("test::Exec", none));
  // Cleared so that the -35 checked below can only come from SPExec, whose own return value is a
  // different code, -21.
  conn.iLastError = 0;
  tAutoArray<tDATAField> in, out;
  EXPECT_EQ(st.SPExec("p", nullptr, in, out), -21);
  EXPECT_EQ(conn.iLastError, -35);
}

// A double's text is the server's only where it is exactly printf's "%.17g"
// (what psqlODBC sends): short decimals of every sign, size and number of
// places; every other value is left to the driver.
TEST(OdbcNumberText, ShortDecimalsAreExactlyPrintfsText) {
  const struct {
    double v;
    const char* text;  // nullptr: left to the driver
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.25, "1.25"},
      {-3, "-3"},
      {1500, "1500"},
      {0.5, "0.5"},
      {0.0625, "0.0625"},
      {0.0001220703125, "0.0001220703125"},  // first digit at the fourth place
      {0.00011444091796875, "0.00011444091796875"},  // seventeen places
      {3.0517578125e-05, nullptr},           // below it: "%.17g" writes an exponent
      {1e16, "10000000000000000"},
      {99999999999999984.0, "99999999999999984"},  // the largest 17 digits
      {1e17, nullptr},
      {0.1, nullptr},  // 0.1000000000000000055...
      {123456.789, nullptr},
      {9007199254740993.0, "9007199254740992"},
      {4.9406564584124654e-324, nullptr},
      {1.0 / 0.0, nullptr},
      {0.0 / 0.0, nullptr},
  };
  for (const auto& c : cases) {
    char out[32];
    // The filler makes a write past the terminator visible: every byte after it must still be 'Z'.
    std::memset(out, 'Z', sizeof out);
    size_t len = 0;
    const bool own = ShortDecimalText(c.v, out, len);
    EXPECT_EQ(own, c.text != nullptr) << c.v;
    // Both are tested because a value taken by mistake has a null text, which strlen could not
    // handle.
    if (own && c.text) {
      EXPECT_STREQ(out, c.text) << c.v;
      EXPECT_EQ(len, std::strlen(c.text)) << c.v;
      // Nothing written past the text's end.
      EXPECT_EQ(std::string(out + len + 1, sizeof out - len - 1), std::string(sizeof out - len - 1, 'Z')) << c.v;
    }
  }
  // Any double: when the server writes it, it writes printf's text.
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  // A xorshift generator: from a nonzero start its state never becomes zero, and the fixed start
  // gives the same values on every run of a build.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int own = 0;
  for (int i = 0; i < 40000; ++i) {
    double v;
    // Odd rounds take raw bit patterns, so infinities, NaNs and subnormal numbers can turn up as
    // well.
    if (i % 2) {
      const uint64_t bits = next();
      std::memcpy(&v, &bits, sizeof v);
    } else {  // short decimals: a whole number over a power of two
      // The whole number lies from -10^12 to 10^12 - 1 and the divisor from 1 to 2048. An odd
      // number over 2048 has eleven decimal places, so 999999999999 / 2048 needs twenty digits and
      // is left to the driver, while 3 / 4 gives 0.75.
      v = double(int64_t(next() % 2000000000000ULL) - 1000000000000LL) / double(1ULL << (next() % 12));
    }
    char out[32], want[64];
    size_t len = 0;
    if (!ShortDecimalText(v, out, len)) continue;
    ++own;
    std::snprintf(want, sizeof want, "%.17g", v);
    ASSERT_STREQ(out, want) << i;
  }
  // Declined values are skipped above, so a function that declined everything would pass without
  // this floor. It is set against the 20000 short-decimal rounds, since random bit patterns seldom
  // make a short decimal.
  EXPECT_GT(own, 15000);
}
