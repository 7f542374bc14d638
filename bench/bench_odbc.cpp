// The ODBC layer against the same statements made with plain ODBC calls, in
// the same run, on the PostgreSQL fixture (start it with
// tests/support/pg.sh start <dir>/pg.env and set VELMORIX_FIXTURE_DIR=<dir>).
// Each benchmark times both sides alternately and reports layer/plain as the
// counter "ratio" (1.0: the layer adds nothing).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "lib_velmorix/odbc/odbcconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/support/odbc_fixture.h"

using velmorix::tString;

namespace {

// The same small concrete connection the ODBC-layer tests use.
using tBenchConnection = tTestODBCConnection;

// Conn fills the table with ids 0 to 99999, so any non-negative id taken modulo kRows names an
// existing row.
constexpr int kRows = 100000;
[[maybe_unused]] const char* kTable = "h8_bench_odbc";

// The static's initializer runs once and its result is kept, a null one too: after a failed start
// each benchmark skips itself instead of trying again.
tBenchConnection* Conn() {
  static tBenchConnection* conn = [] () -> tBenchConnection* {
    const auto& fx = velmorix::testing::DbFixture::Get("pg");
    if (!fx.ok) return nullptr;
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("POSTGRES", "ClientLibrary", "libodbc.so.2");
    auto* c = new tBenchConnection("POSTGRES", fx.dsn.c_str(), fx.user.c_str(), fx.password.c_str());
    c->SetUp();
    if (!c->Connect()) return nullptr;  // Connect loads the library first
    tODBCStatement st(c);
    // The keyed table is rebuilt in each process, since rows left by an earlier run would collide
    // with the primary key. h8_bench_ins has no key and may keep its rows, so BM_SingleRowInsert
    // can repeat ids in it.
    st.Execute("DROP TABLE IF EXISTS h8_bench_odbc", "bench");
    st.Execute("CREATE TABLE h8_bench_odbc (id int primary key, v varchar(20))", "bench");
    st.Execute("CREATE TABLE IF NOT EXISTS h8_bench_ins (id int, v varchar(20))", "bench");
    for (int base = 0; base < kRows; base += 10000) {
      tString rows;
      // Fixed-width values: the first row fixes the widths of an array.
      for (int i = base; i < base + 10000; ++i) {
        char row[48];
        // Byte 2 parts the fields and byte 1 ends the row: i = 12345 gives 012345, byte 2,
        // value-345, byte 1. That is 17 characters and the NUL, well inside row.
        std::snprintf(row, sizeof row, "%06d\x02value-%03d\x01", i, i % 1000);
        rows << row;
      }
      tODBCStatement ins(c);
      ins.ExecuteWithArrayParams("INSERT INTO h8_bench_odbc VALUES (?, ?)", "bench", rows);
    }
    return c;
  }();
  return conn;
}

using Clock = std::chrono::steady_clock;

// Runs layer() and plain() alternately; reports their time ratio.
template <class L, class P>
void Compare(benchmark::State& state, L layer, P plain) {
  // The layer runs first in each iteration and the plain side second. The callers' lambdas rely on
  // this order: they share one id, and only plain() moves it on, so both sides work on the same
  // value. Drift in the machine's speed falls on both sums alike.
  double tl = 0, tp = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    layer();
    auto b = Clock::now();
    plain();
    auto c = Clock::now();
    tl += std::chrono::duration<double>(b - a).count();
    tp += std::chrono::duration<double>(c - b).count();
  }
  // With tl = 0.012 s and tp = 0.010 s the ratio is 1.2; over 1000 iterations layer_us is then 12
  // and plain_us 10. The benchmark's own time column covers both sides together.
  state.counters["ratio"] = tp > 0 ? tl / tp : 0;
  state.counters["layer_us"] = benchmark::Counter(tl * 1e6 / double(state.iterations()));
  state.counters["plain_us"] = benchmark::Counter(tp * 1e6 / double(state.iterations()));
}

void BM_PreparedPointSelect(benchmark::State& state) {
  tBenchConnection* c = Conn();
  if (!c) {
    state.SkipWithError("pg fixture not running");
    return;
  }
  tODBCStatement st(c);
  st.PrepareStmt("SELECT v FROM h8_bench_odbc WHERE id = ?", "bench");
  // Both sides prepare once, outside the timed loop, so Compare sees only execute, fetch and
  // release. The driver keeps the addresses of key, keyInd, v and vInd, which therefore have to
  // outlive the last execution on h.
  SQLHSTMT h = nullptr;
  _SQLAllocHandle(SQL_HANDLE_STMT, c->GetHandle(), &h);
  _SQLPrepare(h, (SQLCHAR*)"SELECT v FROM h8_bench_odbc WHERE id = ?", SQL_NTS);
  char key[30];
  SQLLEN keyInd = SQL_NTS, vInd = 0;
  // The 20 characters of varchar(20) and the NUL.
  char v[21];
  _SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 30, 0, key, 30, &keyInd);
  _SQLBindCol(h, 1, SQL_C_CHAR, v, sizeof v, &vInd);
  int id = 0;
  Compare(
      state,
      [&] {
        st.ExecRecnoStmt("q", id % kRows, "bench");
        st.Fetch();
        benchmark::DoNotOptimize(st.FieldAsPChar(0));
        st.ReleasePreparedStmt();
      },
      [&] {
        std::snprintf(key, sizeof key, "%d", id % kRows);
        _SQLExecute(h);
        _SQLFetch(h);
        benchmark::DoNotOptimize(v[0]);
        // ODBC refuses to execute a statement again while its cursor is open, so this has to come
        // before the next _SQLExecute on h.
        _SQLCloseCursor(h);
        // 7919 shares no factor with 100000, so the ids jump about the table and visit each row
        // once before one repeats: 0, 7919, 15838, and after 95028 comes 2947.
        id += 7919;
      });
  _SQLFreeHandle(SQL_HANDLE_STMT, h);
}

void BM_OrderedScan100k(benchmark::State& state) {
  tBenchConnection* c = Conn();
  if (!c) {
    state.SkipWithError("pg fixture not running");
    return;
  }
  const char* q = "SELECT id, v FROM h8_bench_odbc ORDER BY id";
  Compare(
      state,
      [&] {
        // The statement is made inside the lambda, as the plain side allocates its handle inside
        // its own, so both times include setting up and freeing a statement.
        tODBCStatement st(c);
        st.Execute(q, "bench");
        long n = 0;
        while (st.Fetch()) n += long(st.FieldAsDouble(0));
        benchmark::DoNotOptimize(n);
      },
      [&] {
        SQLHSTMT h = nullptr;
        _SQLAllocHandle(SQL_HANDLE_STMT, c->GetHandle(), &h);
        _SQLExecDirect(h, (SQLCHAR*)q, SQL_NTS);
        double idv = 0;
        char v[21];
        SQLLEN i1 = 0, i2 = 0;
        _SQLBindCol(h, 1, SQL_C_DOUBLE, &idv, 8, &i1);
        // The sum needs only the id, but binding v makes the driver deliver the text column for
        // each row too.
        _SQLBindCol(h, 2, SQL_C_CHAR, v, sizeof v, &i2);
        long n = 0;
        while (SQL_SUCCEEDED(_SQLFetch(h))) n += long(idv);
        benchmark::DoNotOptimize(n);
        _SQLFreeHandle(SQL_HANDLE_STMT, h);
      });
}

void BM_SingleRowInsert(benchmark::State& state) {
  tBenchConnection* c = Conn();
  if (!c) {
    state.SkipWithError("pg fixture not running");
    return;
  }
  const char* q = "INSERT INTO h8_bench_ins VALUES (?, ?)";
  double id = 0;
  Compare(
      state,
      [&] {
        tAutoArray<tBindParam> p;
        p.Add(new tBindParam('N', &id, 8));
        // Both sides send a five-letter text and the same id as a double, so the two inserted rows
        // are equal in size.
        p.Add(new tBindParam('C', "layer", 5));
        tODBCStatement st(c);
        st.ExecuteWithParams(q, p, "bench");
      },
      [&] {
        SQLHSTMT h = nullptr;
        _SQLAllocHandle(SQL_HANDLE_STMT, c->GetHandle(), &h);
        _SQLPrepare(h, (SQLCHAR*)q, SQL_NTS);
        // The driver reads the lengths and values through these pointers at _SQLExecute, not at
        // the bind, so they must still be alive there.
        SQLLEN n8 = 8, n5 = 5;
        _SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 8, 0, &id, 0, &n8);
        _SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 5, 0, (void*)"plain", 0, &n5);
        _SQLExecute(h);
        _SQLFreeHandle(SQL_HANDLE_STMT, h);
        id += 1;
      });
}

}  // namespace

BENCHMARK(BM_PreparedPointSelect)->Unit(benchmark::kMicrosecond);
// Five iterations are enough for a stable figure here: each reads the 100000 rows twice, a million
// rows in the whole run.
BENCHMARK(BM_OrderedScan100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SingleRowInsert)->Unit(benchmark::kMicrosecond);
