// The PostgreSQL record cursor against the same statements issued with plain
// ODBC calls, in the same run, on the PostgreSQL fixture (start it with
// tests/support/pg.sh start <dir>/pg.env and set VELMORIX_FIXTURE_DIR=<dir>).
// The sides alternate step by step (a window of 40 records, a seek), the
// order turned at every step; the counter "ratio" is the cursor's median
// step over the plain side's, the *_ms counters the sums of the steps.
//  - ordered skip: every record of 100,000 in record-number order; plain side:
//    the cursor's own statements, the window selects (40 numbers each, the
//    number written in the text) plus one prepared record select per record;
//  - random seeks: 10,000 seeks by a unique key; plain side: one prepared
//    keyed select per seek; replay side ("replay_ms", "ratio_replay" =
//    cursor / replay): the cursor's own statements, its key window select
//    and then its record select. The seek runs with bound key values (/1,
//    the SeekBind setting: the window prepared once) and with literals (/0:
//    the window text with the key in it, sent directly, as the cursor does).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "bench/bench_compare.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgisamfile.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/support/odbc_fixture.h"

using velmorix::tString;

namespace {

constexpr int kRows = 100000;
constexpr int kSeeks = 10000;
const char* kRecordSelect =
    "SELECT CODE,NAME,VAL,TBL.D_E_L_E_T_,R_E_C_N_O_ FROM H9_BENCH_ISAM TBL WHERE "
    "TBL.R_E_C_N_O_ = ?";
// The cursor's key window, as its seek sends it, bound and with the literal.
const char* kKeyWindow =
    "SELECT R_E_C_N_O_, D_E_L_E_T_, CODE FROM H9_BENCH_ISAM WHERE  CODE  = (?) ORDER BY "
    "CODE,R_E_C_N_O_ LIMIT 40";
const char* kKeyWindowLiteral =
    "SELECT R_E_C_N_O_, D_E_L_E_T_, CODE FROM H9_BENCH_ISAM WHERE  CODE  = ('%s') ORDER BY "
    "CODE,R_E_C_N_O_ LIMIT 40";
const char* kKeySelect =
    "SELECT CODE,NAME,VAL,D_E_L_E_T_,R_E_C_N_O_ FROM H9_BENCH_ISAM WHERE CODE = ?";

class tBenchConnection : public tTestODBCConnection {
 public:
  using tTestODBCConnection::tTestODBCConnection;
  tStatement* GetNewStatement() override { return new tPostgresStmt(this); }
};

tRecordLockServer* Engine() {
  static tRecordLockServer engine;
  return &engine;
}

tBenchConnection* Conn() {
  static tBenchConnection* conn = []() -> tBenchConnection* {
    const auto& fx = velmorix::testing::DbFixture::Get("pg");
    if (!fx.ok) return nullptr;
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("POSTGRES", "ClientLibrary", "libodbc.so.2");
    auto* c = new tBenchConnection("POSTGRES", fx.dsn.c_str(), fx.user.c_str(), fx.password.c_str());
    c->SetUp();
    if (!c->Connect()) return nullptr;
    c->SetLockEngine(Engine());
    tODBCStatement st(c);
    st.Execute("DROP TABLE IF EXISTS h9_bench_isam", "bench");
    st.Execute(
        "CREATE TABLE h9_bench_isam (CODE char(6) NOT NULL, NAME char(20) NOT NULL, VAL "
        "numeric(10,2) NOT NULL, D_E_L_E_T_ char(1) NOT NULL DEFAULT ' ', R_E_C_N_O_ bigint NOT "
        "NULL PRIMARY KEY)",
        "bench");
    st.Execute(
        "INSERT INTO h9_bench_isam SELECT lpad(((r * 7919) % 100000)::text, 6, '0'), 'name ' || "
        "r, r % 1000 + 0.5, ' ', r FROM generate_series(1, 100000) r",
        "bench");
    st.Execute("CREATE INDEX h9_bench_isam1 ON h9_bench_isam (CODE, R_E_C_N_O_)", "bench");
    st.Execute("ANALYZE h9_bench_isam", "bench");
    return c;
  }();
  return conn;
}

// The cursor over the table, in record-number order or by CODE.
std::unique_ptr<tISAMFile> Cursor(tCommBuffer& buffer) {
  auto* def = new tTableDefinition("H9_BENCH_ISAM", Conn()->GetEnvironment().Str());
  def->AddField("CODE", 'C', 6, 0, true, true);
  def->AddField("NAME", 'C', 20, 0, true, true);
  def->AddField("VAL", 'N', 10, 2, true, true);
  def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  auto* index = new tIndexDefinition("H9_BENCH_ISAM1", false);
  index->AddField(0);
  index->AddField(4);
  def->AddIndex(index);
  Engine()->SetRecCount(def->Hash(), def->FullName(), kRows);
  auto file = std::make_unique<tPostgresISAMFile>(Conn(), def, &buffer, 1);
  buffer.Reset();
  file->Init(&buffer, 1);
  return file;
}

// A prepared statement with its output columns bound; its one parameter is
// text, as the cursor binds the record number.
struct tPlainRecord {
  explicit tPlainRecord(const char* query, SQLSMALLINT keyType) {
    _SQLAllocHandle(SQL_HANDLE_STMT, Conn()->GetHandle(), &h);
    _SQLPrepare(h, (SQLCHAR*)query, SQL_NTS);
    _SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, keyType, 30, 0, key, 30, &keyInd);
    _SQLBindCol(h, 1, SQL_C_CHAR, code, sizeof code, &ind[0]);
    _SQLBindCol(h, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
    _SQLBindCol(h, 3, SQL_C_DOUBLE, &val, 8, &ind[2]);
    _SQLBindCol(h, 4, SQL_C_CHAR, del, sizeof del, &ind[3]);
    _SQLBindCol(h, 5, SQL_C_DOUBLE, &recno, 8, &ind[4]);
  }
  ~tPlainRecord() { _SQLFreeHandle(SQL_HANDLE_STMT, h); }
  void Run(const char* k) {
    std::snprintf(key, sizeof key, "%s", k);
    _SQLExecute(h);
    _SQLFetch(h);
    benchmark::DoNotOptimize(recno);
    _SQLCloseCursor(h);
  }
  SQLHSTMT h = nullptr;
  char key[31] = {}, code[7], name[21], del[2];
  double val = 0, recno = 0;
  SQLLEN keyInd = SQL_NTS, ind[5] = {};
};

// The cursor's key window for one key: its first record number as text, or
// null when the key is not there. Every row is fetched, as the cursor loads
// the window.
struct tKeyWindowStmt {
  explicit tKeyWindowStmt(bool bind) : bind(bind) {
    _SQLAllocHandle(SQL_HANDLE_STMT, Conn()->GetHandle(), &h);
    if (bind) {
      _SQLPrepare(h, (SQLCHAR*)kKeyWindow, SQL_NTS);
      _SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 6, 0, key, 0, &keyInd);
    }
    _SQLBindCol(h, 1, SQL_C_CHAR, recno, sizeof recno, &ind[0]);
    _SQLBindCol(h, 2, SQL_C_CHAR, del, sizeof del, &ind[1]);
    _SQLBindCol(h, 3, SQL_C_CHAR, code, sizeof code, &ind[2]);
  }
  ~tKeyWindowStmt() { _SQLFreeHandle(SQL_HANDLE_STMT, h); }
  const char* Run(const char* k) {
    if (bind) {
      std::memcpy(key, k, 6);
      _SQLExecute(h);
    } else {
      char q[160];
      std::snprintf(q, sizeof q, kKeyWindowLiteral, k);
      _SQLExecDirect(h, (SQLCHAR*)q, SQL_NTS);
    }
    const bool any = SQL_SUCCEEDED(_SQLFetch(h));
    if (any) std::memcpy(first, recno, sizeof first);
    while (SQL_SUCCEEDED(_SQLFetch(h))) {
    }
    _SQLCloseCursor(h);
    return any ? first : nullptr;
  }
  bool bind;
  SQLHSTMT h = nullptr;
  char key[7] = {}, recno[24], first[24], del[2], code[7];
  SQLLEN keyInd = 6, ind[3] = {};
};

// The seeks' keys, the same sequence on every side.
const char* NextKey(unsigned& k, char (&key)[8]) {
  k = (k * 48271u) % 100000u;
  std::snprintf(key, sizeof key, "%06u", k);
  return key;
}

// The counters of a cursor's steps beside the plain side's (and the
// replay's, when there is a third side): per iteration, the sum of the steps
// in milliseconds; the ratios, those of the steps' medians.
template <size_t N>
void ReportSteps(benchmark::State& state, const tTurnedSteps<N>& steps) {
  const double n = double(state.iterations());
  const double c = steps.MedianUs(0), p = steps.MedianUs(1);
  state.counters["cursor_ms"] = steps.SumUs(0) / 1e3 / n;
  state.counters["plain_ms"] = steps.SumUs(1) / 1e3 / n;
  state.counters["ratio"] = p > 0 ? c / p : 0;
  if constexpr (N == 3) {
    const double r = steps.MedianUs(2);
    state.counters["replay_ms"] = steps.SumUs(2) / 1e3 / n;
    state.counters["ratio_replay"] = r > 0 ? c / r : 0;
  }
}

void BM_OrderedSkip100k(benchmark::State& state) {
  if (!Conn()) {
    state.SkipWithError("pg fixture not running");
    return;
  }
  tCommBuffer buffer;
  auto file = Cursor(buffer);
  tPlainRecord record(kRecordSelect, SQL_CHAR);
  SQLHSTMT w = nullptr;
  _SQLAllocHandle(SQL_HANDLE_STMT, Conn()->GetHandle(), &w);
  tTurnedSteps<2> steps;
  long seen = 0;
  for (auto _ : state) {
    file->ClearCache();
    bool more = true, plainMore = true;
    bool first = true;
    double last = 0;
    // A step: the cursor's next 40 records; the same window and its 40
    // record selects by plain ODBC.
    while (more || plainMore) {
      steps.Run(
          [&] {
            for (int i = 0; i < 40 && more; ++i) {
              more = first ? file->GoTop() : file->Skip(1);
              first = false;
              if (more) ++seen;
            }
          },
          [&] {
            if (!plainMore) return;
            double r = 0;
            SQLLEN ri = 0;
            long recnos[40];
            char q[160];
            std::snprintf(q, sizeof q,
                          "SELECT R_E_C_N_O_ FROM H9_BENCH_ISAM WHERE R_E_C_N_O_  > %.0f ORDER BY "
                          "R_E_C_N_O_ LIMIT 40",
                          last);
            _SQLExecDirect(w, (SQLCHAR*)q, SQL_NTS);
            _SQLBindCol(w, 1, SQL_C_DOUBLE, &r, 8, &ri);
            int n = 0;
            while (n < 40 && SQL_SUCCEEDED(_SQLFetch(w))) recnos[n++] = long(r);
            _SQLCloseCursor(w);
            for (int i = 0; i < n; ++i) record.Run(std::to_string(recnos[i]).c_str());
            if (n > 0) last = double(recnos[n - 1]);
            plainMore = n == 40;
          });
    }
  }
  _SQLFreeHandle(SQL_HANDLE_STMT, w);
  ReportSteps(state, steps);
  state.counters["records"] = double(seen) / double(state.iterations());
}

void BM_RandomSeek10k(benchmark::State& state) {
  if (!Conn()) {
    state.SkipWithError("pg fixture not running");
    return;
  }
  tCommBuffer buffer;
  auto file = Cursor(buffer);
  file->ChangeIndex(1);
  // Argument 1: key values bound (the SeekBind setting); 0: written as literals.
  Conn()->bSeekBindOp = state.range(0) != 0;
  tField* code = file->TableDef()->FindField("CODE");
  tPlainRecord keyed(kKeySelect, SQL_CHAR);
  tKeyWindowStmt window(Conn()->bSeekBindOp);
  tPlainRecord record(kRecordSelect, SQL_CHAR);
  tTurnedSteps<3> steps;
  long found = 0, replayed = 0;
  for (auto _ : state) {
    unsigned k = 1;
    char key[8];
    for (int i = 0; i < kSeeks; ++i) {
      NextKey(k, key);
      steps.Run(
          [&] {
            std::memcpy(file->InputRecordBuffer() + code->OffSet(), key, 6);
            found += file->Seek(1, 6, false) == 0;
          },
          [&] { keyed.Run(key); },
          [&] {
            if (const char* recno = window.Run(key)) {
              record.Run(recno);
              ++replayed;
            }
          });
    }
  }
  if (replayed != found) state.SkipWithError("the replay found other records than the cursor");
  ReportSteps(state, steps);
  state.counters["found"] = double(found) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_OrderedSkip100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RandomSeek10k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
