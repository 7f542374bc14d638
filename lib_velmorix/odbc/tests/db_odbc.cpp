// The ODBC layer against a real database through unixODBC: connection,
// diagnostics, statements with parameters, result binding, memos, arrays,
// read-only refusals, transactions, lost connections and stored procedures.
#include <cstring>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_velmorix/odbc/tests/db_common.h"

using velmorix::tString;
using namespace odbctest;

class OdbcConn : public DbTest {};

TEST_F(OdbcConn, CheckUpReportsTheOdbcSide) {
  // The base check-up creates the control tables: keep them out of the
  // database other tests share.
  if (!IsSqlite()) {
    Outside("CREATE DATABASE h8_checkup");
    conn = std::make_unique<tTestODBCConnection>(DbKindName(), fx->dsn.c_str(), fx->user.c_str(),
                                                 fx->password.c_str());
    conn->SetUp();
    conn->iConnectionMode = 1;
    conn->sConnectionString = "DATABASE=h8_checkup;";
    ASSERT_TRUE(conn->Connect()) << ErrorText();
    EXPECT_STREQ(conn->sODBCDBName.Str(), "h8_checkup");
  }
  tString report;
  conn->InitialCheckUp(report);  // the verdict is the base check-up's
  std::string r = report.Str();
  EXPECT_NE(r.find("--------------- ODBC Connection Check-Up ------------------\n"), std::string::npos);
  EXPECT_NE(r.find("ODBC Mapped Functions .....: 3.0\n"), std::string::npos);
  EXPECT_NE(r.find("ODBC Driver Name...........: "), std::string::npos);
  EXPECT_NE(r.find("UNIX ODBC Version..........: "), std::string::npos);
  EXPECT_NE(r.find("ODBC Connection Pooling ...: DISABLED\n"), std::string::npos);
  EXPECT_NE(r.find(IsSqlite() ? "ODBC Connection Mode ......: DSN\n"
                              : "ODBC Connection Mode ......: Connection String with DSN\n"),
            std::string::npos);
  EXPECT_EQ(r.find("Unsupported ODBC driver"), std::string::npos);  // the ANSI driver
  if (!fx->password.empty()) { EXPECT_EQ(r.find(fx->password), std::string::npos); }
  EXPECT_GT(conn->DbVersion(), 0);
  EXPECT_EQ(std::string(conn->GetConnStrInfo().Str()).find("PWD="), std::string::npos);
  if (IsPg()) {
    EXPECT_FALSE(conn->ODBCDriverSupport("psqlodbcw.so"));
    EXPECT_TRUE(conn->ODBCDriverSupport("psqlodbca.so"));
  }
}

TEST_F(OdbcConn, FullConnectionStringAndRefusedLogin) {
  auto c = std::make_unique<tTestODBCConnection>(DbKindName(), fx->dsn.c_str(), "", "");
  c->SetUp();
  c->iConnectionMode = 2;
  c->sConnectionString = fx->ConnString().c_str();
  ASSERT_TRUE(c->Connect()) << c->sDbErrorMessage.Str();
  EXPECT_STREQ(c->sDbUserName.Str(), fx->user.c_str());
  c->Disconnect();
  EXPECT_FALSE(c->Connected());
  if (IsSqlite()) return;  // no login there
  tCapture cap;
  auto bad = std::make_unique<tTestODBCConnection>(DbKindName(), fx->dsn.c_str(),
                                                   fx->user.c_str(), "wrong-secret");
  bad->SetUp();
  EXPECT_FALSE(bad->Connect());
  std::string e = bad->sDbErrorMessage.Str();
  EXPECT_EQ(e.rfind("Error : ", 0), 0u) << e;
  EXPECT_NE(e.find("(RC=-1) - "), std::string::npos) << e;
  EXPECT_NE(e.find(" ( From tODBCConnection::Connect )\n"), std::string::npos) << e;
  EXPECT_EQ(e.find("wrong-secret"), std::string::npos);
  EXPECT_EQ(cap.AllLog().find("wrong-secret"), std::string::npos);
  EXPECT_TRUE(cap.LogHas("tODBCConnection::Connect"));
}

// A client's connection text that picks its own target connects nowhere.
TEST_F(OdbcConn, ARefusedClientConnectionTextDoesNotConnect) {
  auto c = std::make_unique<tTestODBCConnection>(DbKindName(), fx->dsn.c_str(), fx->user.c_str(),
                                                 fx->password.c_str());
  c->SetUp();
  c->SetSessionConnString("DRIVER=other;");
  EXPECT_FALSE(c->Connect());
  EXPECT_FALSE(c->Connected());
  EXPECT_NE(std::string(c->sDbErrorMessage.Str()).find("Connection string key [DRIVER] is not accepted"),
            std::string::npos)
      << c->sDbErrorMessage.Str();
}

// The installed drivers: each name on a line, its attributes on the next,
// tab-separated, ending at the list's double NUL.
TEST_F(OdbcConn, InstalledDriversAreListedWithTheirAttributes) {
  tString list;
  conn->GetDrivers(list);
  const std::string s = list.Str();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), '\n');
  EXPECT_NE(s.find("Driver="), std::string::npos) << s;
  EXPECT_EQ(s.find("\t\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("\t\t"), std::string::npos) << s;
}

TEST_F(OdbcConn, FailedStatementLeavesErrorAndClosedHandle) {
  tCapture cap;
  tODBCStatement st(conn.get());
  EXPECT_FALSE(st.Execute("SELECT * FROM h8_no_such_table", "test::Missing"));
  std::string e = ErrorText();
  EXPECT_EQ(e.rfind("Error : ", 0), 0u) << e;
  EXPECT_NE(e.find("(RC=-1) - "), std::string::npos);
  EXPECT_NE(e.find(" ( From test::Missing )\n"), std::string::npos);
  EXPECT_NE(e.find("SELECT * FROM h8_no_such_table"), std::string::npos);
  if (IsPg()) {
    EXPECT_NE(e.find("(42P01)"), std::string::npos) << e;
    EXPECT_STREQ(conn->LastSQLState(), "42P01");
    EXPECT_STREQ(st.GetSQLState(), "42P01");
  }
  if (IsMaria()) { EXPECT_EQ(conn->iLastError, 1146); }
  EXPECT_FALSE(conn->ConnError());
  EXPECT_EQ(st.GetHandle(), nullptr);
  EXPECT_TRUE(cap.LogHas("test::Missing"));
  tAutoArray<tBindParam> none;
  cap.console.clear();
  EXPECT_FALSE(st.ExecSqlStmt("test::Again", none));
  EXPECT_NE(cap.console.find("Cannot execute non-prepared Statement"), std::string::npos);
  EXPECT_EQ(conn->OpenedStmtCount(), 0);
}

TEST_F(OdbcConn, TransactionsCommitAndRollBack) {
  Create("id int");
  EXPECT_EQ(conn->Commit(), 0);  // outside a transaction: nothing
  conn->StrCmtCtl();
  EXPECT_TRUE(conn->InTransaction());
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1)").c_str()));
  EXPECT_EQ(conn->Rollback(), 0);
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (2)").c_str()));
  EXPECT_EQ(conn->Commit(), 0);
  conn->EndCmtCtl();
  EXPECT_FALSE(conn->InTransaction());
  EXPECT_EQ(Outside("SELECT id FROM " + table), "2");
}

// The ODBC 1 call family: handles, diagnostics and transactions without the ODBC 3 calls.
class OdbcOne : public DbTest {
 protected:
  bool Odbc30() const override { return false; }
};

TEST_F(OdbcOne, ConnectsReportsAndCommitsWithOdbcOneCalls) {
  EXPECT_FALSE(ODBC_30_Supported);
  tString report;
  conn->InitialCheckUp(report);
  EXPECT_NE(std::string(report.Str()).find("ODBC Mapped Functions .....: 1.0\n"), std::string::npos);
  Create("id int");
  conn->StrCmtCtl();
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (7)").c_str()));
  EXPECT_EQ(conn->Rollback(), 0);
  conn->EndCmtCtl();
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table), "0");
  tODBCStatement st(conn.get());
  EXPECT_FALSE(st.Execute("SELECT * FROM h8_no_such_table", "test::One"));
  EXPECT_EQ(ErrorText().rfind("Error : ", 0), 0u) << ErrorText();
  ASSERT_TRUE(st.Execute(("SELECT count(*) FROM " + table).c_str(), "test::One"));
  ASSERT_TRUE(st.Fetch());
  EXPECT_EQ(st.FieldAsDouble(0), 0);
}

class OdbcResult : public DbTest {};

TEST_F(OdbcResult, ColumnsAreBoundByType) {
  tTypes t = Types();
  Create(std::string("i int, b bigint, n numeric(10,2), d ") + t.dbl +
         ", v varchar(20), c char(5), dt date, ts " + t.ts + ", big varchar(3000)");
  ASSERT_TRUE(Exec(("INSERT INTO " + table +
                    " VALUES (42, 9000000000, 12.5, 2.25, 'hello', 'ab', '2024-02-29', "
                    "'2023-12-25 10:11:12', 'x')").c_str()));
  ASSERT_TRUE(Exec(("INSERT INTO " + table +
                    " (i) VALUES (NULL)").c_str()));
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.Execute(("SELECT i, b, n, d, v, c, dt, ts, big, i+1 FROM " + table +
                          " ORDER BY i DESC").c_str(),
                         "test::Bind"));
  DATAField* f = st.FieldList();
  std::string letters;
  for (int k = 0; k < st.FieldCount(); ++k) letters += f[k].field_type;
  // SQLite describes varchar(3000) as long text: removed from a client's query.
  const int last = IsSqlite() ? 8 : 9;
  ASSERT_EQ(st.FieldCount(), last + 1) << letters;
  EXPECT_EQ(letters, IsSqlite() ? "NNNNCCJJN" : "NNNNCCJJCN");
  EXPECT_EQ(f[4].field_len, 21);  // room for the NUL
  if (!IsSqlite()) { EXPECT_EQ(f[8].field_len, 3001); }
  EXPECT_STREQ(f[0].field_name, "I");
  if (IsPg()) { EXPECT_STREQ(f[9].field_name, "CFIELD10"); }  // "?column?"
  // The NULL row sorts first on one database and last on another: find the 42.
  bool found = false;
  while (st.Fetch()) {
    if (st.FieldAsDouble(0) != 42) {
      EXPECT_EQ(f[0].read_len, -1);
      EXPECT_EQ(st.FieldAsString(4).Len(), 0);
      continue;
    }
    found = true;
    EXPECT_EQ(st.FieldAsDouble(1), 9000000000.0);
    EXPECT_EQ(st.FieldAsDouble(2), 12.5);
    EXPECT_EQ(st.FieldAsDouble(3), 2.25);
    EXPECT_STREQ(st.FieldAsPChar(4), "hello");
    EXPECT_EQ(std::string(st.FieldAsPChar(5)).substr(0, 2), "ab");
    {
      tDbTimestamp ts{};
      ASSERT_TRUE(st.FieldAsDateTime(6, ts));
      EXPECT_EQ(ts.year, 2024);
      EXPECT_EQ(ts.month, 2);
      EXPECT_EQ(ts.day, 29);
      ASSERT_TRUE(st.FieldAsDateTime(7, ts));
      EXPECT_EQ(ts.hour, 10);
      EXPECT_EQ(ts.second, 12);
    }
    EXPECT_EQ(st.FieldAsDouble(last), 43);
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(st.Fetch());
}

TEST_F(OdbcResult, ParametersOfEachTypeArriveIntact) {
  tTypes t = Types();
  Create(std::string("c varchar(10), n ") + t.dbl + ", r bigint, l char(1), d char(8), m " +
         t.blob + ", k varchar(10)");
  double n = 1234.5678, r = 5000000000.9;
  const char bin[] = {'\0', '\x01', '\xff', 'A', '\0'};
  tAutoArray<tBindParam> p;
  p.Add(new tBindParam('C', "abc", 3, true));
  p.Add(new tBindParam('N', &n, 8));
  p.Add(new tBindParam('R', &r, 8, false, SQL_C_SBIGINT));
  p.Add(new tBindParam('L', "x", 1, true));  // anything but T becomes F
  p.Add(new tBindParam('D', "20240131", 8));
  p.Add(new tBindParam('M', bin, 5));
  p.Add(new tBindParam('C', "", 0));  // NULL
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.ExecuteWithParams(("INSERT INTO " + table + " VALUES (?,?,?,?,?,?,?)").c_str(),
                                   p, "test::Params"))
      << ErrorText();
  EXPECT_EQ(st.GetAffectedRows(), 1);
  std::string hexm = IsPg() ? "encode(m,'hex')" : "hex(m)";
  std::string got = Outside("SELECT c, n, r, l, d, " + hexm + ", k IS NULL FROM " + table);
  std::string want = IsPg() ? "abc\t1234.5678\t5000000000\tF\t20240131\t0001ff4100\tt"
                            : "abc\t1234.5678\t5000000000\tF\t20240131\t0001FF4100\t1";
  EXPECT_EQ(got, want);

  // A change that matches no row succeeds, with a warning where the driver says so.
  tCapture cap;
  conn->bShowWarnings = true;
  tAutoArray<tBindParam> q;
  q.Add(new tBindParam('C', "zzz", 3, true));
  tODBCStatement none(conn.get());
  EXPECT_TRUE(none.ExecuteWithParams(("UPDATE " + table + " SET c = ? WHERE 1 = 0").c_str(), q,
                                     "test::NoRow"))
      << ErrorText();
  if (IsPg()) {
    EXPECT_NE(cap.console.find("[WARNING] Statement does not affect any row.\nUPDATE "),
              std::string::npos)
        << cap.console;
  }
}

// One text run again on one statement keeps its parameter bindings: each
// run's values arrive, whatever their lengths, types or NULLs, and a binding
// made on the handle in between is not taken for the kept one.
TEST_F(OdbcResult, ARepeatedTextTakesEachRunsValues) {
  tTypes t = Types();
  Create(std::string("id int, c varchar(40), n ") + t.dbl + ", m " + t.blob);
  const std::string insert = "INSERT INTO " + table + " VALUES (?,?,?,?)";
  struct tRun {
    const char* c;
    bool number;  // n bound as a number, else as the text "7.5"
    double n;
    const char* m;
  };
  const std::vector<tRun> runs = {
      {"ab", true, 2.5, "m1"},
      {"a value longer than the first", true, -1, "memo two"},
      {"", true, 0, ""},  // an empty text and memo: NULLs
      {"cd", false, 0, "m4"},
      {"yz", true, 1e10, "m5"},  // after the stray binding below
      {"uv", true, 3, "m6"},     // bound alike: only the values change
  };
  tODBCStatement st(conn.get());
  int id = 0;
  char stray[8] = "stray";
  SQLLEN strayLen = 2;
  for (const tRun& r : runs) {
    double value = r.n;
    tAutoArray<tBindParam> p;  // new parameter objects every run, as the callers make them
    double key = ++id;
    p.Add(new tBindParam('R', &key, 8));
    p.Add(new tBindParam('C', r.c, msint(std::strlen(r.c)), true));
    if (r.number)
      p.Add(new tBindParam('N', &value, 8));
    else
      p.Add(new tBindParam('C', "7.5", 3, true));
    p.Add(new tBindParam('M', r.m, msint(std::strlen(r.m))));
    ASSERT_TRUE(st.ExecuteWithParams(insert.c_str(), p, "test::Again")) << ErrorText();
    // Another binding on the same handle before the next run.
    if (id == 4) {
      ASSERT_TRUE(st.BindParam(2, stray, 2, &strayLen));
    }
  }
  std::string text = IsPg() ? "encode(m,'escape')" : "m";
  EXPECT_EQ(Outside("SELECT id, coalesce(c, '-'), coalesce(" + text + ", '-') FROM " + table + " ORDER BY id"),
            "1\tab\tm1\n2\ta value longer than the first\tmemo two\n3\t-\t-\n4\tcd\tm4\n5\tyz\tm5\n6\tuv\tm6");
  tODBCStatement back(conn.get());
  ASSERT_TRUE(back.Execute(("SELECT coalesce(n, -9) FROM " + table + " ORDER BY id").c_str(), "test::Back"));
  std::vector<double> numbers;
  while (back.Fetch()) numbers.push_back(back.FieldAsDouble(0));
  EXPECT_EQ(numbers, (std::vector<double>{2.5, -1, 0, 7.5, 1e10, 3}));
}

// A change run again on one statement counts its own rows each run, one
// that matches no row included; a change that answers with columns
// (RETURNING) is read at every run.
TEST_F(OdbcResult, ARepeatedChangeCountsItsRowsAndReturnsItsColumns) {
  Create("id int, name varchar(10)");
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1, 'one'), (2, 'two')").c_str()));
  const std::string update = "UPDATE " + table + " SET name = ? WHERE id = ?";
  tODBCStatement st(conn.get());
  const struct {
    const char* name;
    double id;
    int rows;
  } runs[] = {{"uno", 1, 1}, {"none", 9, 0}, {"dos", 2, 1}, {"deux", 2, 1}};
  for (const auto& r : runs) {
    double id = r.id;
    tAutoArray<tBindParam> p;
    p.Add(new tBindParam('C', r.name, msint(std::strlen(r.name)), true));
    p.Add(new tBindParam('R', &id, 8));
    ASSERT_TRUE(st.ExecuteWithParams(update.c_str(), p, "test::Change")) << r.name << ErrorText();
    EXPECT_EQ(st.GetAffectedRows(), r.rows) << r.name;
  }
  EXPECT_EQ(Outside("SELECT id, name FROM " + table + " ORDER BY id"), "1\tuno\n2\tdeux");
  if (!IsPg()) return;
  const std::string returning = "INSERT INTO " + table + " VALUES (?, 'new') RETURNING id * 10";
  tODBCStatement ins(conn.get());
  for (double id : {3.0, 4.0, 5.0}) {
    tAutoArray<tBindParam> p;
    p.Add(new tBindParam('R', &id, 8));
    ASSERT_TRUE(ins.ExecuteWithParams(returning.c_str(), p, "test::Returning")) << ErrorText();
    ASSERT_TRUE(ins.Fetch()) << id;
    EXPECT_EQ(ins.FieldAsDouble(0), id * 10);
  }
}

// A record number runs as its text: large ones whole, and a shorter one
// after a longer one without the longer one's digits.
TEST_F(OdbcResult, RecordNumbersOfEverySizeFindTheirRow) {
  Create("id bigint, name varchar(10)");
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (5000000000, 'five'), (2147483648, 'big'), (1, 'one')").c_str()));
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.PrepareStmt(("SELECT name FROM " + table + " WHERE id = ?").c_str(), "test::Recno"));
  const struct {
    msint64 id;
    const char* name;
  } rows[] = {{5000000000LL, "five"}, {1, "one"}, {2147483648LL, "big"}, {1, "one"}};
  for (const auto& r : rows) {
    ASSERT_TRUE(st.ExecRecnoStmt("q", r.id, "test::Recno")) << r.id << ErrorText();
    ASSERT_TRUE(st.Fetch()) << r.id;
    EXPECT_STREQ(st.FieldAsPChar(0), r.name) << r.id;
    EXPECT_TRUE(st.ReleasePreparedStmt());
  }
  // A new handle, prepared again, binds the number again.
  st.Close();
  ASSERT_TRUE(st.PrepareStmt(("SELECT name FROM " + table + " WHERE id = ?").c_str(), "test::Recno"));
  ASSERT_TRUE(st.ExecRecnoStmt("q", 2147483648LL, "test::Recno")) << ErrorText();
  ASSERT_TRUE(st.Fetch());
  EXPECT_STREQ(st.FieldAsPChar(0), "big");
}

// Number and record-number parameters run again on one statement reach the
// database as the text the driver itself would send (PostgreSQL: an untyped
// parameter cast to text shows that text): the server's short decimals and
// digits, the driver's own text of every other double, a NULL as NULL, each
// run's value after a longer or a differently bound one; and the values
// arrive on every kind.
TEST_F(OdbcResult, NumberParametersArriveAsTheDriversText) {
  Create(std::string("k int, n ") + Types().dbl);
  const struct {
    char type;
    double value;
    bool null;
    msint sqlType;     // SQL_C_SBIGINT: a large record number
    const char* text;  // what PostgreSQL receives
  } runs[] = {
      {'R', 42, false, 0, "42"},
      {'R', 999999999999999, false, 0, "999999999999999"},
      {'R', 3, false, 0, "3"},
      {'R', -7, false, 0, "-7"},
      {'R', 1e15, false, 0, "1000000000000000"},
      {'R', 0, true, 0, nullptr},
      {'R', 0, false, 0, "0"},
      {'R', 2147483648.0, false, SQL_C_SBIGINT, "2147483648"},
      {'R', 1234567890123456768.0, false, SQL_C_SBIGINT, "1234567890123456768"},
      {'R', 8, false, 0, "8"},
      {'N', 1.25, false, 0, "1.25"},
      {'N', 0.1, false, 0, "0.10000000000000001"},
      {'N', -7.75, false, 0, "-7.75"},
      {'N', 1e16, false, 0, "10000000000000000"},
      {'N', 2.5e-05, false, 0, "2.5000000000000001e-05"},
      {'N', 3.0517578125e-05, false, 0, "3.0517578125e-05"},
      {'N', 0, true, 0, nullptr},
      {'N', -0.0, false, 0, "-0"},
      {'N', 5, false, 0, "5"},
  };
  const std::string insert = "INSERT INTO " + table + " VALUES (?, ?)";
  tODBCStatement st(conn.get()), echo(conn.get());
  double k = 0;
  for (const auto& r : runs) {
    double value = r.value;
    const void* at = r.null ? nullptr : &value;
    tAutoArray<tBindParam> p;
    k += 1;
    p.Add(new tBindParam('N', &k, 8));
    p.Add(new tBindParam(r.type, at, 8, false, r.sqlType));
    ASSERT_TRUE(st.ExecuteWithParams(insert.c_str(), p, "test::NumberText")) << k << ErrorText();
    if (!IsPg()) continue;
    tAutoArray<tBindParam> q;
    q.Add(new tBindParam(r.type, at, 8, false, r.sqlType));
    ASSERT_TRUE(echo.ExecuteWithParams("SELECT coalesce(CAST(? AS VARCHAR(40)), 'NULL')", q, "test::NumberText"))
        << k << ErrorText();
    ASSERT_TRUE(echo.Fetch()) << k;
    EXPECT_STREQ(echo.FieldAsPChar(0), r.text ? r.text : "NULL") << k;
    echo.CloseCursor();
  }
  tODBCStatement back(conn.get());
  ASSERT_TRUE(back.Execute(("SELECT coalesce(n, -9) FROM " + table + " ORDER BY k").c_str(), "test::Back"));
  for (const auto& r : runs) {
    ASSERT_TRUE(back.Fetch());
    // SQLite's driver answers a double with 15 digits.
    if (IsSqlite() && r.value >= 1e15) continue;
    EXPECT_EQ(back.FieldAsDouble(0), r.null ? -9 : r.value) << r.value;
  }
  EXPECT_FALSE(back.Fetch());
}

// Whole-number columns give the same doubles whether the dialect reads them
// as 64-bit integers (PostgreSQL) or as doubles, each row on its own: the
// limits of each width, a NULL between two values, a column expression. The
// kinds whose int columns can hold more keep reading them as doubles.
TEST_F(OdbcResult, WholeNumberColumnsGiveTheirValues) {
  Create(std::string("k int, i int, s smallint, d ") + Types().dbl);
  ASSERT_TRUE(Exec(("INSERT INTO " + table +
                    " VALUES (1, 2147483647, 32767, 0.5), (2, NULL, NULL, NULL), (3, -2147483648, -32768, -1),"
                    " (4, 0, 0, 0), (5, -1, 7, 2)").c_str()));
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.Execute(("SELECT k, i, s, d, s * 2 FROM " + table + " ORDER BY k").c_str(), "test::Whole"));
  const struct {
    double i, s;
    bool null;
  } rows[] = {{2147483647.0, 32767, false}, {0, 0, true}, {-2147483648.0, -32768, false}, {0, 0, false}, {-1, 7, false}};
  DATAField* f = st.FieldList();
  for (const auto& r : rows) {
    ASSERT_TRUE(st.Fetch()) << ErrorText();
    const double k = st.FieldAsDouble(0);
    EXPECT_EQ(f[1].read_len < 0, r.null) << k;
    EXPECT_EQ(st.FieldAsDouble(1), r.i) << k;
    EXPECT_EQ(st.FieldAsDouble(2), r.s) << k;
    EXPECT_EQ(st.FieldAsDouble(4), r.s * 2) << k;
    if (!r.null) {
      char text[32];
      snprintf(text, sizeof text, "%.10g", r.i);
      EXPECT_STREQ(st.FieldAsString(1).Str(), text) << k;
    }
  }
  EXPECT_FALSE(st.Fetch());
  if (IsMaria()) {
    Create("u int unsigned");
    ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (4294967295)").c_str()));
    tODBCStatement u(conn.get());
    ASSERT_TRUE(u.Execute(("SELECT u FROM " + table).c_str(), "test::Unsigned"));
    ASSERT_TRUE(u.Fetch()) << ErrorText();
    EXPECT_EQ(u.FieldAsDouble(0), 4294967295.0);
  }
  if (IsSqlite()) {
    // A column declared int keeps what is stored in it.
    ASSERT_TRUE(Exec(("INSERT INTO " + table + " (k, i) VALUES (6, 1.5)").c_str()));
    tODBCStatement q(conn.get());
    ASSERT_TRUE(q.Execute(("SELECT i FROM " + table + " WHERE k = 6").c_str(), "test::Stored"));
    ASSERT_TRUE(q.Fetch()) << ErrorText();
    EXPECT_EQ(q.FieldAsDouble(0), 1.5);
  }
}

TEST_F(OdbcResult, PreparedStatementsRunAgain) {
  Create("id int, name varchar(10)");
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1, 'one'), (2, 'two'), (3, 'three')").c_str()));
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.PrepareStmt(("SELECT name FROM " + table + " WHERE id = ?").c_str(), "test::Prep"));
  EXPECT_TRUE(st.IsPrepared());
  for (int id : {2, 3, 1}) {
    ASSERT_TRUE(st.ExecRecnoStmt("q", id, "test::Prep")) << ErrorText();
    ASSERT_TRUE(st.Fetch());
    EXPECT_STREQ(st.FieldAsPChar(0), id == 1 ? "one" : id == 2 ? "two" : "three");
    EXPECT_TRUE(st.ReleasePreparedStmt());
  }
  tODBCStatement rn(conn.get());
  ASSERT_TRUE(rn.ExecRecno(("SELECT name FROM " + table + " WHERE id = ?").c_str(), 3,
                           "test::Recno"));
  ASSERT_TRUE(rn.Fetch());
  EXPECT_STREQ(rn.FieldAsPChar(0), "three");
  // A bound field list, kept by the statement.
  tODBCStatement sb(conn.get());
  ASSERT_TRUE(sb.PrepareStmt(("SELECT id FROM " + table + " WHERE name = ?").c_str(), "test::Sql"));
  auto* list = new tAutoArray<tDATAField>;
  auto* name = new tCharField("name", 'C', 10);
  name->SetText("two");
  list->Add(name);
  ASSERT_TRUE(sb.SqlBind(list)) << ErrorText();
  ASSERT_TRUE(sb.Fetch());
  EXPECT_EQ(sb.FieldAsDouble(0), 2);
}

// With memo columns bound, a memo ahead of another column is out of order:
// the warning says so and the columns are bound again without memos, so
// the other column still reads its value.
TEST_F(OdbcResult, AMemoAheadOfAnotherColumnIsBoundAgainWithoutMemos) {
  if (IsSqlite()) GTEST_SKIP() << "the SQLite driver describes the blob as a type the binding removes first";
  Create(std::string("id int, m ") + Types().blob + ", v varchar(10)");
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1, NULL, 'val')").c_str()));
  tCapture cap;
  conn->bShowWarnings = true;
  tODBCStatement st(conn.get());
  st.SetBindLobFields(true);
  ASSERT_TRUE(st.Execute(("SELECT m, v FROM " + table).c_str(), "test::Order")) << ErrorText();
  EXPECT_NE(cap.console.find("Invalid Field Order in Query -- Memo fields REMOVED"), std::string::npos)
      << cap.console;
  EXPECT_FALSE(st.bBindLobFields);
  ASSERT_TRUE(st.Fetch()) << ErrorText();
  ASSERT_GE(st.FieldCount(), 1);
  EXPECT_STREQ(st.FieldAsPChar(st.FieldCount() - 1), "val");
}

// A bound field list stays with its statement: run again with the same list
// or with none, it binds the list's new values; the NULL markers ('X' "1"
// a text, "2" a number) reach the database as NULLs.
TEST_F(OdbcResult, AKeptFieldListRunsAgainAndMarksNulls) {
  Create(std::string("id int, name varchar(10), n ") + Types().dbl);
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1, 'one', 1.5), (2, 'two', NULL), (3, NULL, 3.5)").c_str()));
  tODBCStatement sb(conn.get());
  ASSERT_TRUE(sb.PrepareStmt(("SELECT id FROM " + table + " WHERE coalesce(name, '-') = coalesce(?, '-')").c_str(),
                             "test::Kept"));
  auto* list = new tAutoArray<tDATAField>;
  auto* name = new tCharField("name", 'C', 10);
  name->SetText("one");
  list->Add(name);
  ASSERT_TRUE(sb.SqlBind(list)) << ErrorText();
  ASSERT_TRUE(sb.Fetch());
  EXPECT_EQ(sb.FieldAsDouble(0), 1);
  const struct {
    const char* text;
    bool same;  // the same list again, else none
    double id;
  } runs[] = {{"two", true, 2}, {"one", false, 1}, {"two", false, 2}};
  for (const auto& r : runs) {
    ASSERT_TRUE(sb.ReleasePreparedStmt());
    name->SetText(r.text);
    ASSERT_TRUE(sb.SqlBind(r.same ? list : nullptr)) << r.text << ErrorText();
    ASSERT_TRUE(sb.Fetch()) << r.text;
    EXPECT_EQ(sb.FieldAsDouble(0), r.id) << r.text;
  }
  const struct {
    const char* query;
    const char* marker;
    double id;
  } nulls[] = {{" WHERE coalesce(name, '-') = coalesce(?, '-')", "1", 3},
               {" WHERE coalesce(n, -1) = coalesce(?, -1)", "2", 2}};
  for (const auto& c : nulls) {
    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.PrepareStmt(("SELECT id FROM " + table + c.query).c_str(), "test::Null"));
    auto* marks = new tAutoArray<tDATAField>;
    auto* x = new tCharField("x", 'X', 1);
    x->SetText(c.marker);
    marks->Add(x);
    ASSERT_TRUE(st.SqlBind(marks)) << c.marker << ErrorText();
    ASSERT_TRUE(st.Fetch()) << c.marker;
    EXPECT_EQ(st.FieldAsDouble(0), c.id) << c.marker;
    EXPECT_FALSE(st.Fetch()) << c.marker;
  }
}

// A text run with parameters stays prepared with its values: run again
// without them, it does the same once more.
TEST_F(OdbcResult, AStatementRunWithParametersRunsAgainAsPrepared) {
  Create("id int, name varchar(10)");
  tAutoArray<tBindParam> p;
  double id = 7;
  p.Add(new tBindParam('R', &id, 8));
  p.Add(new tBindParam('C', "seven", 5, true));
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.ExecuteWithParams(("INSERT INTO " + table + " VALUES (?, ?)").c_str(), p, "test::Again"))
      << ErrorText();
  EXPECT_TRUE(st.IsPrepared());
  ASSERT_TRUE(st.ExecSqlStmt("test::Again", p)) << ErrorText();
  EXPECT_EQ(Outside("SELECT count(*), min(id), max(name) FROM " + table), "2\t7\tseven");
}

class OdbcMemo : public DbTest {};

TEST_F(OdbcMemo, LargeValuesRoundTripByteExact) {
  RaiseMaxStringSize(50);
  tTypes t = Types();
  Create(std::string("id int, b ") + t.blob + ", t " + t.clob);
  struct Case {
    int id;
    size_t size;
  } cases[] = {{1, 0}, {2, 1}, {3, 3 * 1048576 + 17}, {4, 65535}, {5, 65536}};
  for (const auto& c : cases) {
    std::string bin(c.size, '\0'), text(c.size, 'a');
    for (size_t k = 0; k < c.size; ++k) {
      bin[k] = char((k * 131 + 7) & 0xff);
      text[k] = char('a' + (k * 7) % 26);
    }
    if (c.size) bin[c.size - 1] = '\0';  // a value ending in a zero byte
    ASSERT_TRUE(Exec(("INSERT INTO " + table + " (id) VALUES (" + std::to_string(c.id) + ")").c_str()));
    tODBCStatement st(conn.get());
    std::string where = " WHERE id = " + std::to_string(c.id);
    ASSERT_TRUE(st.BlobUpdate(("UPDATE " + table + " SET b = ?" + where).c_str(), bin.data(),
                              msint(c.size), 10))
        << ErrorText();
    ASSERT_TRUE(st.BlobUpdate(("UPDATE " + table + " SET t = ?" + where).c_str(), text.data(),
                              msint(c.size), 11))
        << ErrorText();
    if (!IsSqlite() && c.size > 0) {
      EXPECT_EQ(Outside("SELECT md5(b), md5(t) FROM " + table + where),
                Md5(bin.data(), c.size) + "\t" + Md5(text.data(), c.size))
          << c.size;
    }
    for (const char* col : {"b", "t"}) {
      const std::string& want = *col == 'b' ? bin : text;
      tString got;
      ASSERT_TRUE(st.GetBlob(("SELECT " + std::string(col) + " FROM " + table + where).c_str(), got))
          << ErrorText();
      if (c.size == 0) {
        EXPECT_EQ(got.Len(), 0) << col << " [" << got.Str() << "]";
        continue;
      }
      // The length counts the closing NUL.
      ASSERT_EQ(size_t(got.Len()), c.size + 1) << col << " " << c.size;
      size_t diff = 0;
      while (diff < c.size && got.Str()[diff] == want[diff]) ++diff;
      EXPECT_EQ(diff, c.size) << col << " " << c.size;
    }
  }
}

TEST_F(OdbcMemo, OverTheStringLimitIsRefused) {
  Create(std::string("id int, b ") + Types().blob);
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1, NULL)").c_str()));
  std::string big(1200000, 'z');
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.BlobUpdate(("UPDATE " + table + " SET b = ?").c_str(), big.data(),
                            msint(big.size()), 10));
  // A thread with the default limit of 1 MiB.
  std::string err;
  bool ok = true;
  std::thread th([&] {
    tString got;
    tODBCStatement rd(conn.get());
    ok = rd.GetBlob(("SELECT b FROM " + table).c_str(), got);
    err = conn->sDbErrorMessage.Str();
    EXPECT_EQ(got.Len(), 0);
  });
  th.join();
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("FIELD CONTENT TOO BIG (1200000 bytes). Increase MAXSTRINGSIZE "
                     "configuration. (Current set = 1048576 bytes)."),
            std::string::npos)
      << err;
  EXPECT_EQ(conn->iLastError, -19);
  tString none;
  EXPECT_FALSE(st.GetBlob(("SELECT b FROM " + table + " WHERE id = 99").c_str(), none));
  EXPECT_EQ(conn->iLastError, -25);
  EXPECT_NE(ErrorText().find("Failed to retrieve MEMO field (SQL_NO_DATA)"), std::string::npos);
}

// A memo column read into an empty string gets a buffer of its own first.
TEST_F(OdbcMemo, AColumnReadIntoAnEmptyStringIsWhole) {
  Create(std::string("id int, t ") + Types().clob);
  const std::string text(10000, 'w');
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1, '" + text + "')").c_str()));
  tODBCStatement st(conn.get());
  st.SetBindLobFields(true);
  ASSERT_TRUE(st.Execute(("SELECT id, t FROM " + table).c_str(), "test::Empty")) << ErrorText();
  ASSERT_TRUE(st.Fetch()) << ErrorText();
  tString got;
  ASSERT_TRUE(st.GetBlobData(2, got)) << ErrorText();
  EXPECT_EQ(std::string(got.Str()), text);
}

// A memo request that fails says so and leaves no content: a query the
// database refuses, a query of no row, a write that reaches no row, a
// content kind the layer does not know.
TEST_F(OdbcMemo, FailedRequestsAreRecorded) {
  Create(std::string("id int, b ") + Types().blob);
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1, NULL)").c_str()));
  tODBCStatement st(conn.get());
  tString got("left over");
  EXPECT_FALSE(st.GetBlob(("SELECT no_such_column FROM " + table).c_str(), got));
  EXPECT_EQ(got.Len(), 0);
  EXPECT_NE(ErrorText().find("( From tODBCStatement::GetBlob )"), std::string::npos) << ErrorText();
  got = "left over";
  EXPECT_FALSE(st.GetBlob(("SELECT b FROM " + table + " WHERE id = 99").c_str(), got));
  EXPECT_EQ(got.Len(), 0);
  EXPECT_EQ(conn->iLastError, -25);
  if (IsPg()) {  // psqlODBC answers SQL_NO_DATA for a change of no row
    conn->sDbErrorMessage = "";
    EXPECT_FALSE(st.BlobUpdate(("UPDATE " + table + " SET b = ? WHERE id = 99").c_str(), "x", 1, 10));
    EXPECT_NE(ErrorText().find("tODBCStatement::ExecParam -- _SQLExecute"), std::string::npos)
        << ErrorText();
  }
  std::string caught;
  try {
    st.BlobUpdate(("UPDATE " + table + " SET b = ?").c_str(), "x", 1, 12);
  } catch (tAssertException* e) {
    caught = e->extra ? e->extra : "";
    delete e;
  }
  EXPECT_EQ(caught, "*** INVALID EXECPARAM TYPE ***");
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table + " WHERE b IS NULL"), "1");
}

class OdbcArray : public DbTest {};

TEST_F(OdbcArray, TextRowsAreInsertedInOneCall) {
  Create("a varchar(12), b varchar(12)");
  tString rows;
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    rows << (i % 2 ? "x" : "row-") << itostrz(i) << "\x02" << "v" << itostrz(i % 100) << "\x01";
  }
  // The first row fixes the widths: make it the widest.
  tString first("row-9999999\x02vvvvv\x01");
  first << rows;
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.ExecuteWithArrayParams(("INSERT INTO " + table + " VALUES (?, ?)").c_str(),
                                        "test::Array", first))
      << ErrorText();
  EXPECT_EQ(first.Len(), 0);
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table), std::to_string(n + 1));
  EXPECT_EQ(Outside("SELECT b FROM " + table + " WHERE a = 'x2999'"), "v99");
  EXPECT_EQ(Outside("SELECT b FROM " + table + " WHERE a = 'row-2'"), "v2");
}

TEST_F(OdbcArray, RefusedValuesInsertNothing) {
  Create("a varchar(600), b varchar(10)");
  struct Case {
    std::string rows;
    std::string text;
  } cases[] = {
      {"ab\x02" "c\x01" "abc\x02" "d\x01", "Invalid bind parameter size 3 - Expected 2 (Row 1 Col 0)"},
      {std::string(513, 'q') + "\x02" "c\x01", "Invalid bind parameter size 513 - Limit is 512 (Row 0 Col 0)"},
      {"a\x02" "b\x01" "a\x02" "b\x02" "c\x01", "Invalid bind parameter count 3 - Expected 2 (Row 1)"},
  };
  for (const auto& c : cases) {
    tString p(c.rows.c_str());
    tODBCStatement st(conn.get());
    EXPECT_FALSE(st.ExecuteWithArrayParams(("INSERT INTO " + table + " VALUES (?, ?)").c_str(),
                                           "test::Array", p));
    EXPECT_NE(ErrorText().find(c.text), std::string::npos) << ErrorText();
    EXPECT_EQ(conn->iLastError, -19);
  }
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table), "0");
  tString exact((std::string(512, 'q') + "\x02" "c\x01" "a\x01").c_str());  // short row: empty b
  tODBCStatement st(conn.get());
  EXPECT_TRUE(st.ExecuteWithArrayParams(("INSERT INTO " + table + " VALUES (?, ?)").c_str(),
                                        "test::Array", exact))
      << ErrorText();
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table), "2");
}

TEST_F(OdbcArray, FailedRowsAreReported) {
  if (IsSqlite()) GTEST_SKIP() << "the SQLite driver stops at the first failing row";
  Create("id int primary key, b varchar(5)");
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (2, 'old')").c_str()));
  tString p("1\x02" "a\x01" "2\x02" "b\x01" "3\x02" "c\x01");
  tODBCStatement st(conn.get());
  EXPECT_FALSE(st.ExecuteWithArrayParams(("INSERT INTO " + table + " VALUES (?, ?)").c_str(),
                                         "test::Array", p));
  std::string e = ErrorText();
  EXPECT_NE(e.find("Rows Informed .... 3\n"), std::string::npos) << e;
  EXPECT_NE(e.find("Rows Processed ... "), std::string::npos) << e;
  EXPECT_NE(e.find(" ( From test::Array )"), std::string::npos) << e;
}

namespace {
void PutBlock(TMemoryStream& s, const std::string& v) {
  s.WriteMSBin(v.data(), msint(v.size()));
}
}  // namespace

TEST_F(OdbcArray, TypedRecordsWithRecordNumbersAndChecks) {
  Create(std::string("R_E_C_N_O_ bigint, name char(10), amount numeric(10,2), flag char(1), "
                     "dt char(8), memo ") + Types().blob);
  tArray<tField> fields;
  tField f1("R_E_C_N_O_", 'R', 15, 0), f2("name", 'C', 10, 0), f3("amount", 'N', 10, 2),
      f4("flag", 'L', 1, 0), f5("dt", 'D', 8, 0), f6("memo", 'M', 10, 0);
  for (tField* f : {&f1, &f2, &f3, &f4, &f5, &f6}) fields.Add(f);
  const int rows = 2000;
  TMemoryStream data;
  for (int r = 0; r < rows; ++r) {
    PutBlock(data, "n" + std::to_string(r));
    PutBlock(data, r == 1 ? "1234567.125" : std::to_string(r) + ".5");
    PutBlock(data, r % 2 ? "T" : "F");
    PutBlock(data, "20240101");
    PutBlock(data, r % 3 ? std::string("memo-") + std::to_string(r) : std::string());
  }
  tODBCStatement st(conn.get());
  std::string ins = "INSERT INTO " + table + " VALUES (?,?,?,?,?,?)";
  ASSERT_TRUE(st.ExecuteWithArrayParams(ins.c_str(), "test::Typed", fields, data, rows, true,
                                        1000, 1))
      << ErrorText();
  EXPECT_EQ(data.DataSize(), 0u);
  EXPECT_EQ(Outside("SELECT count(*), min(R_E_C_N_O_), max(R_E_C_N_O_) FROM " + table),
            "2000\t1000\t2999");
  EXPECT_EQ(Outside("SELECT amount FROM " + table + " WHERE R_E_C_N_O_ = 1001"), "1234567.13");
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table + " WHERE memo IS NULL"), "667");
  std::string memo = IsPg() ? "encode(memo,'escape')" : "memo";
  EXPECT_EQ(Outside("SELECT " + memo + " FROM " + table + " WHERE R_E_C_N_O_ = 1002"), "memo-2");

  // Refused values: nothing is inserted and the stream keeps its content.
  struct Case {
    std::string amount;
    int option;
    const char* text;
  } cases[] = {
      {"12345678", 0, "The size (8) of the integer part of the number (12345678) informed is "
                      "greater than the size (7) supported by the field (amount). (Row 1 Col 3)"},
      {"1.125", 0, "The size (3) of the decimal part of the number (1.125) informed is greater "
                   "than the size (2) supported by the field (amount). (Row 1 Col 3)"},
      {"12345678901234567890123456789012345", 2, "Invalid bind parameter size 35 - Expected 32 (Row 1 Col 3)"},
  };
  for (const auto& c : cases) {
    TMemoryStream bad;
    PutBlock(bad, "x");
    PutBlock(bad, c.amount);
    PutBlock(bad, "F");
    PutBlock(bad, "20240101");
    PutBlock(bad, "");
    msuint before = bad.DataSize();
    tODBCStatement b(conn.get());
    EXPECT_FALSE(b.ExecuteWithArrayParams(ins.c_str(), "test::Typed", fields, bad, 1, true, 5000,
                                          c.option));
    EXPECT_NE(ErrorText().find(c.text), std::string::npos) << ErrorText();
    EXPECT_EQ(bad.DataSize(), before);
  }
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table), "2000");
}

TEST_F(OdbcArray, UuidValuesTakeTheDatabasesForm) {
  Create("u char(36), n int");
  tArray<tField> fields;
  tField u("u", 'C', 36, 0), n("n", 'N', 5, 0);
  u.SetUUIDType(true);
  fields.Add(&u);
  fields.Add(&n);
  TMemoryStream data;
  PutBlock(data, "0123456789abcdef0123456789abcdef");  // 32: dashes added
  PutBlock(data, "1");
  PutBlock(data, "01234567-89ab-cdef-0123-456789abcdef");
  PutBlock(data, "2");
  PutBlock(data, " ");  // blank: NULL
  PutBlock(data, "3");
  tODBCStatement st(conn.get());
  std::string ins = "INSERT INTO " + table + " VALUES (?, ?)";
  ASSERT_TRUE(st.ExecuteWithArrayParams(ins.c_str(), "test::Uuid", fields, data, 3, false, 0, 0))
      << ErrorText();
  EXPECT_EQ(Outside("SELECT u FROM " + table + " WHERE n < 3 ORDER BY n"),
            "01234567-89ab-cdef-0123-456789abcdef\n01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table + " WHERE u IS NULL"), "1");
  TMemoryStream bad;
  PutBlock(bad, "0123");
  PutBlock(bad, "4");
  EXPECT_FALSE(st.ExecuteWithArrayParams(ins.c_str(), "test::Uuid", fields, bad, 1, false, 0, 0));
  EXPECT_NE(ErrorText().find("Invalid UUID parameter size 4 - Expected 36 (Row 1 Col 1)"),
            std::string::npos)
      << ErrorText();
}

// Every value lands in its own column and row, one-character texts and the
// memos of two memo columns included; a stream short of a value is refused
// naming the row and column it ran out at.
TEST_F(OdbcArray, EachValueKeepsItsOwnColumnAndRow) {
  Create(std::string("a varchar(5), b varchar(5), m1 ") + Types().blob + ", m2 " + Types().blob);
  tString text("x\x02" "yz\x01" "p\x02" "q\x01");
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.ExecuteWithArrayParams(("INSERT INTO " + table + " (a, b) VALUES (?, ?)").c_str(),
                                        "test::Array", text))
      << ErrorText();
  EXPECT_EQ(Outside("SELECT a, b FROM " + table + " ORDER BY a"), "p\tq\nx\tyz");
  Exec(("DELETE FROM " + table).c_str());

  tArray<tField> fields;
  tField fa("a", 'C', 5, 0), fm1("m1", 'M', 10, 0), fm2("m2", 'M', 10, 0);
  for (tField* f : {&fa, &fm1, &fm2}) fields.Add(f);
  TMemoryStream data;
  for (const char* v : {"r1", "first one", "1", "r2", "", "second two", "r3", "third", ""})
    PutBlock(data, v);
  const std::string ins = "INSERT INTO " + table + " (a, m1, m2) VALUES (?, ?, ?)";
  ASSERT_TRUE(st.ExecuteWithArrayParams(ins.c_str(), "test::Memos", fields, data, 3, false, 0, 0))
      << ErrorText();
  // The SQLite driver cuts every row's blob to the first row's length: the
  // values are compared on the other databases only.
  const std::string m1 = IsPg() ? "encode(m1,'escape')" : "m1", m2 = IsPg() ? "encode(m2,'escape')" : "m2";
  if (!IsSqlite()) {
    EXPECT_EQ(Outside("SELECT a, coalesce(" + m1 + ", '-'), coalesce(" + m2 + ", '-') FROM " + table + " ORDER BY a"),
              "r1\tfirst one\t1\nr2\t-\tsecond two\nr3\tthird\t-");
  }

  TMemoryStream shortData;
  for (const char* v : {"s1", "m", "n", "s2", "m"}) PutBlock(shortData, v);
  EXPECT_FALSE(st.ExecuteWithArrayParams(ins.c_str(), "test::Short", fields, shortData, 2, false, 0, 0));
  EXPECT_NE(ErrorText().find("Invalid data buffer: value missing (Row 2 Col 3)"), std::string::npos)
      << ErrorText();
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table), "3");
}

// A row the database refuses is reported with its own values, memos placed
// in the rows included.
TEST_F(OdbcArray, ARefusedRowOfRecordsIsReportedWithItsValues) {
  Create(std::string("id int primary key, m ") + Types().blob);
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (2, NULL)").c_str()));
  tArray<tField> fields;
  tField fid("id", 'N', 5, 0), fm("m", 'M', 10, 0);
  fields.Add(&fid);
  fields.Add(&fm);
  TMemoryStream data;
  for (const char* v : {"1", "a", "2", "bb", "3", "c", "4", "d", "5", "e"}) PutBlock(data, v);
  tODBCStatement st(conn.get());
  EXPECT_FALSE(st.ExecuteWithArrayParams(("INSERT INTO " + table + " VALUES (?, ?)").c_str(), "test::Refused",
                                         fields, data, 5, false, 0, 0));
  const std::string e = ErrorText();
  EXPECT_NE(e.find("Rows Informed .... 5\n"), std::string::npos) << e;
  // MariaDB's driver stops at the refused row and fills no row states.
  if (IsPg()) { EXPECT_NE(e.find("Row 2 Execute Error\n#1 [2]\n#2 [bb]\n"), std::string::npos) << e; }
}

class OdbcReadOnly : public DbTest {};

TEST_F(OdbcReadOnly, EveryWritingPathIsRefused) {
  Create(std::string("id int, v varchar(10), m ") + Types().blob);
  ASSERT_TRUE(Exec(("INSERT INTO " + table + " VALUES (1, 'keep', NULL)").c_str()));
  auto ro = Connect(true);
  ASSERT_TRUE(ro);
  const std::string upd = "UPDATE " + table + " SET v = 'changed'";
  const char* refusal = "Invalid statement execute due READONLY connection. STMT (";
  auto refused = [&](bool result, const char* what) {
    EXPECT_FALSE(result) << what;
    EXPECT_NE(std::string(ro->sDbErrorMessage.Str()).find(refusal), std::string::npos) << what;
    EXPECT_EQ(ro->iLastError, -19) << what;
    ro->ClearError();
  };
  tODBCStatement st(ro.get());
  refused(st.Execute(upd.c_str(), "test::RO"), "Execute");
  refused(st.Execute(("SELECT 1; " + upd).c_str(), "test::RO"), "Execute after a select");
  // A change behind a quote that a backslash escapes (MySQL, PostgreSQL's
  // E'...'), where a plain quote count sees it inside a string.
  const std::string hidden = IsPg() ? "WITH x AS (SELECT E'\\''), d AS (" + upd + " RETURNING 1) SELECT 1 WHERE '' = ''"
                                    : "SELECT '\\'' ; " + upd + " -- '";
  refused(st.Execute(hidden.c_str(), "test::RO"), "Execute behind an escaped quote");
  tAutoArray<tBindParam> p;
  p.Add(new tBindParam('C', "changed", 7, true));
  refused(st.ExecuteWithParams(("UPDATE " + table + " SET v = ?").c_str(), p, "test::RO"),
          "ExecuteWithParams");
  refused(st.PrepareStmt(upd.c_str(), "test::RO"), "PrepareStmt");
  refused(st.BlobUpdate(("UPDATE " + table + " SET m = ?").c_str(), "abc", 3, 10), "BlobUpdate");
  tString rows("9\x02" "x\x01");
  refused(st.ExecuteWithArrayParams(("INSERT INTO " + table + " (id, v) VALUES (?, ?)").c_str(),
                                    "test::RO", rows),
          "array text form");
  tArray<tField> fields;
  tField f("id", 'N', 5, 0);
  fields.Add(&f);
  TMemoryStream data;
  PutBlock(data, "9");
  refused(st.ExecuteWithArrayParams(("INSERT INTO " + table + " (id) VALUES (?)").c_str(),
                                    "test::RO", fields, data, 1, false, 0, 0),
          "array typed form");
  tAutoArray<tDATAField> in, out;
  EXPECT_EQ(ro->SPExec("h8_any_proc", in, out), -21);
  EXPECT_NE(std::string(ro->sDbErrorMessage.Str()).find(refusal), std::string::npos);
  // Reading still works.
  ASSERT_TRUE(st.Execute(("SELECT v FROM " + table).c_str(), "test::RO"));
  ASSERT_TRUE(st.Fetch());
  EXPECT_STREQ(st.FieldAsPChar(0), "keep");
  EXPECT_EQ(Outside("SELECT v, m IS NULL FROM " + table), IsPg() ? "keep\tt" : "keep\t1");
  EXPECT_EQ(Outside("SELECT count(*) FROM " + table), "1");
}

class OdbcLost : public DbTest {};

TEST_F(OdbcLost, KilledBackendMarksTheConnectionLost) {
  if (IsSqlite()) GTEST_SKIP() << "no server";
  tODBCStatement st(conn.get());
  ASSERT_TRUE(st.Execute(IsPg() ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()", "test::Pid"));
  ASSERT_TRUE(st.Fetch());
  std::string pid = std::to_string(static_cast<long long>(st.FieldAsDouble(0)));
  st.Close();
  Outside(IsPg() ? "SELECT pg_terminate_backend(" + pid + ")" : "KILL " + pid);
  EXPECT_FALSE(conn->ConnError());
  tCapture cap;
  bool ok = true;
  // The driver may need a moment to notice; a bounded number of tries.
  for (int i = 0; i < 3 && ok; ++i) ok = st.Execute("SELECT 1", "test::Lost");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(conn->ConnError()) << ErrorText();
  EXPECT_EQ(ErrorText().rfind("Error : ", 0), 0u) << ErrorText();
}

class OdbcProc : public DbTest {};

TEST_F(OdbcProc, InAndOutParameters) {
  if (IsSqlite()) GTEST_SKIP() << "no stored procedures";
  std::string name = Table();
  if (IsPg()) {
    ASSERT_TRUE(Exec(("CREATE OR REPLACE FUNCTION " + name +
                      "(a integer, s varchar, OUT total integer, OUT label varchar) AS $$ "
                      "BEGIN total := a * 2; label := 'got ' || s; END $$ LANGUAGE plpgsql").c_str()))
        << ErrorText();
  } else {
    Exec(("DROP PROCEDURE IF EXISTS " + name).c_str());
    ASSERT_TRUE(Exec(("CREATE PROCEDURE " + name +
                      "(IN a INT, IN s VARCHAR(20), OUT total INT, OUT label VARCHAR(30)) "
                      "BEGIN SET total = a * 2; SET label = CONCAT('got ', s); END").c_str()))
        << ErrorText();
  }
  tAutoArray<tDATAField> in, out;
  in.Add(new tNumericField("a", 'N', 8, 0, 21));
  auto* s = new tCharField("s", 'C', 20);
  s->SetText("abc");
  in.Add(s);
  msint16 r = conn->SPExec(name.c_str(), in, out);
  EXPECT_EQ(r, 0) << ErrorText();
  ASSERT_EQ(out.Count(), 2) << ErrorText();
  EXPECT_EQ(out.Get(0)->Type(), 'I');
  EXPECT_EQ(*static_cast<msint*>(out.Get(0)->ContentPtr()), 42);
  EXPECT_STREQ(static_cast<char*>(out.Get(1)->ContentPtr()), "got abc");

  // Too few inputs: nothing runs.
  tAutoArray<tDATAField> one, out2;
  one.Add(new tNumericField("a", 'N', 8, 0, 1));
  EXPECT_EQ(conn->SPExec(name.c_str(), one, out2), -21);
  EXPECT_NE(ErrorText().find("Insufficient number of parameters."), std::string::npos);
  // A name that is no identifier never reaches a call text.
  tAutoArray<tDATAField> none, out3;
  EXPECT_EQ(conn->SPExec((name + "(1);DROP TABLE x;--").c_str(), none, out3), -21);
  EXPECT_NE(ErrorText().find("Invalid stored procedure name"), std::string::npos);
  Exec(((IsPg() ? "DROP FUNCTION " : "DROP PROCEDURE ") + name).c_str());
}

// What the procedure receives, read back through its outputs: inputs bound
// in call order between outputs, a long text whole, a date given as text, and
// only the named procedure's parameters where its name holds a '_'.
TEST_F(OdbcProc, InputsReachTheProcedureAsGiven) {
  if (IsSqlite()) GTEST_SKIP() << "no stored procedures";
  const std::string base = Table();
  auto make = [&](const std::string& name, const char* pgArgs, const char* pgBody,
                  const char* myArgs, const char* myBody) {
    if (IsPg())
      return Exec(("CREATE OR REPLACE FUNCTION " + name + "(" + pgArgs + ") AS $$ BEGIN " + pgBody +
                   " END $$ LANGUAGE plpgsql").c_str());
    Exec(("DROP PROCEDURE IF EXISTS " + name).c_str());
    return Exec(("CREATE PROCEDURE " + name + "(" + myArgs + ") BEGIN " + myBody + " END").c_str());
  };
  ASSERT_TRUE(make(base + "_mix", "a integer, OUT r integer, s varchar, OUT t varchar",
                   "r := a + 1; t := NULLIF(s, '') || '!';",
                   "IN a INT, OUT r INT, IN s VARCHAR(20), OUT t VARCHAR(30)",
                   "SET r = a + 1; SET t = CONCAT(NULLIF(s, ''), '!');"))
      << ErrorText();
  ASSERT_TRUE(make(base + "_len", "s text, OUT n integer", "n := length(s);",
                   "IN s VARCHAR(65532) CHARACTER SET latin1, OUT n INT", "SET n = CHAR_LENGTH(s);"))
      << ErrorText();
  ASSERT_TRUE(make(base + "_day", "d timestamp, OUT t varchar",
                   "t := to_char(d, 'YYYY-MM-DD HH24:MI:SS');", "IN d DATETIME, OUT t VARCHAR(30)",
                   "SET t = DATE_FORMAT(d, '%Y-%m-%d %H:%i:%s');"))
      << ErrorText();
  // MariaDB delivers the outputs after the result sets the body made.
  ASSERT_TRUE(make(base + "_set", "a integer, OUT r integer", "r := a * 4;", "IN a INT, OUT r INT",
                   "SELECT a; SELECT a, a; SET r = a * 4;"))
      << ErrorText();
  ASSERT_TRUE(make(base + "_ts", "a integer, OUT d timestamp", "d := now();", "IN a INT, OUT d DATETIME",
                   "SET d = NOW();"))
      << ErrorText();
  // A function's return value is no parameter of the call (MariaDB: a procedure without one).
  if (IsPg())
    ASSERT_TRUE(Exec(("CREATE OR REPLACE FUNCTION " + base +
                      "_ret(a integer) RETURNS integer AS $$ BEGIN RETURN a; END $$ LANGUAGE plpgsql").c_str()))
        << ErrorText();
  else
    ASSERT_TRUE(make(base + "_ret", "", "", "IN a INT", "SET @h8_ret = a;")) << ErrorText();
  // "_p_x" read as a pattern would also match "_pzx" and take its parameters.
  ASSERT_TRUE(make(base + "_p_x", "a integer, OUT r integer", "r := a * 3;", "IN a INT, OUT r INT",
                   "SET r = a * 3;"))
      << ErrorText();
  ASSERT_TRUE(make(base + "_pzx", "s varchar, OUT t varchar, OUT u varchar", "t := s; u := s;",
                   "IN s VARCHAR(20), OUT t VARCHAR(20), OUT u VARCHAR(20)", "SET t = s; SET u = s;"))
      << ErrorText();
  auto text = [](const std::string& v, size_t room = 0) {
    auto* f = new tCharField("", 'C', msint(room ? room : v.size()));
    f->SetText(v.c_str());
    return f;
  };
  auto num = [](double v) { return new tNumericField("", 'N', 15, 0, v); };
  const size_t longest = IsPg() ? 65535 : 65532;  // MariaDB's largest VARCHAR
  struct Case {
    const char* what;
    std::string proc;
    std::vector<tDATAField*> in;
    std::string want;  // the outputs as text, '|' between them
  } cases[] = {
      {"outputs between inputs", base + "_mix", {num(41), text("abc")}, "42|abc!"},
      // MariaDB's driver leaves the indicator of a NULL output as it was.
      {"a NULL output", base + "_mix", {num(1), text("")}, IsPg() ? "2|NULL" : "2|"},
      {"text shorter than its field", base + "_len", {text("abc", 10)}, "3"},
      {"text of 40000", base + "_len", {text(std::string(40000, 'x'))}, "40000"},
      // 65535 wraps to -1 in an int16, a NULL.
      {"longest text", base + "_len", {text(std::string(longest, 'y'))}, std::to_string(longest)},
      {"date as text", base + "_day", {text("20240229")}, "2024-02-29 00:00:00"},
      {"name with '_'", base + "_p_x", {num(5)}, "15"},
      {"outputs after result sets", base + "_set", {num(5)}, "20"},
      {"a return value", base + "_ret", {num(2)}, ""},
  };
  for (auto& c : cases) {
    tAutoArray<tDATAField> in, out;
    for (auto* f : c.in) in.Add(f);
    ASSERT_EQ(conn->SPExec(c.proc.c_str(), in, out), 0) << c.what << ": " << ErrorText();
    std::string got;
    for (int i = 0; i < out.Count(); ++i) {
      tDATAField* f = out.Get(i);
      if (i) got += "|";
      if (f->indicator < 0)
        got += "NULL";
      else if (f->Type() == 'I')
        got += std::to_string(*static_cast<msint*>(f->ContentPtr()));
      else
        got += static_cast<char*>(f->ContentPtr());
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
  // A date-time output has no field to land in: refused before anything runs.
  tAutoArray<tDATAField> one, none;
  one.Add(num(1));
  EXPECT_EQ(conn->SPExec((base + "_ts").c_str(), one, none), -21);
  EXPECT_NE(ErrorText().find("Unsupported Input Parameter"), std::string::npos) << ErrorText();
  EXPECT_EQ(none.Count(), 0);
  if (!IsPg()) {
    // An output longer than an int16 buffer length holds: refused by name, not
    // cut (the driver gives 4 bytes a character: 160000 wrapped to 28928).
    ASSERT_TRUE(make(base + "_big", "", "", "IN a INT, OUT t VARCHAR(40000) CHARACTER SET latin1",
                     "SET t = REPEAT('z', a);"))
        << ErrorText();
    tAutoArray<tDATAField> in, out;
    in.Add(num(30000));
    EXPECT_EQ(conn->SPExec((base + "_big").c_str(), in, out), -21);
    EXPECT_NE(ErrorText().find("Output parameter t is too long ("), std::string::npos)
        << ErrorText();
    EXPECT_EQ(out.Count(), 0);
  }
  for (const char* p : {"_mix", "_len", "_day", "_p_x", "_pzx", "_set", "_ts", "_ret", "_big"})
    Exec(((IsPg() ? "DROP FUNCTION " : "DROP PROCEDURE ") + base + p).c_str());
}

class OdbcCancel : public DbTest {};

TEST_F(OdbcCancel, RunningStatementIsCancelledFromAnotherThread) {
  if (IsSqlite()) GTEST_SKIP() << "nothing runs long enough";
  std::atomic<bool> done{false};
  bool ok = true;
  auto started = std::chrono::steady_clock::now();
  std::thread worker([&] {
    tODBCStatement st(conn.get());
    ok = st.Execute(IsPg() ? "SELECT pg_sleep(20)" : "SELECT SLEEP(20)", "test::Sleep");
    done = true;
  });
  // Until the worker's statement is registered and cancelled (bounded).
  while (!done && std::chrono::steady_clock::now() - started < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    conn->CancelRunningStmt();
  }
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  if (IsPg()) {
    EXPECT_FALSE(ok);
    EXPECT_NE(ErrorText().find("(57014)"), std::string::npos) << ErrorText();
  }
  EXPECT_TRUE(conn->CancelRunningStmt());  // nothing runs any more
}

// Counts the cancels that reach it once its handle is freed.
class tCancelProbe : public tODBCStatement {
 public:
  using tODBCStatement::tODBCStatement;
  msboolean CancelStmt() override {
    if (!GetHandle()) ++lateCancels;
    return tODBCStatement::CancelStmt();
  }
  int lateCancels = 0;
};

TEST_F(OdbcCancel, AFailedExecutionFreesItsHandleOutOfReachOfACancel) {
  tCancelProbe st(conn.get());
  ASSERT_TRUE(st.Execute("SELECT 1", "test::One")) << ErrorText();
  {
    tAutoRunningStmt running(&st);  // marked as an execution marks it
    st.Close();                     // what a failed execution does before it returns
    EXPECT_TRUE(conn->CancelRunningStmt());
  }
  EXPECT_EQ(st.lateCancels, 0);
}
