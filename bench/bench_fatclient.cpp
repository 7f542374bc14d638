// The in-process library libvelmorix64.so (loaded with dlopen) on a keyed
// seek and a one-record append, beside plain ODBC in the same run:
//   *_InProcess  through libvelmorix64.so, served on the calling thread
//   *_Odbc       one nearby statement by plain ODBC calls (a LIMIT 1 select,
//                an INSERT of every column)
//   *_VsReplay   the in-process call alternated with the statements the
//                library runs for it (from the database's statement log),
//                prepared and bound as it binds them, the order turned at
//                every operation, each side taking turns on four sessions
//                of its own: the medians per operation inproc_us and
//                replay_us, and ratio = inproc / replay
// Needs the PostgreSQL fixture (tests/support/pg.sh start <dir>/pg.env and
// VELMORIX_FIXTURE_DIR=<dir>).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_compare.h"
#include "bench/bench_odbcconn.h"
#include "bench/bench_odbcstmt.h"
#include "tests/support/odbc_fixture.h"

namespace {

constexpr int kRows = 2000;
// Sessions a side of the *_VsReplay rows takes turns on: each connection's
// backend lands on a core of its own, and with one a side a run's ratio
// carried where the two landed.
constexpr int kSessions = 4;
// Operations in a row on one session: a session switched at every operation
// would time both sides cold.
constexpr int kTurn = 256;
typedef void* H;

// The seeks' keys: every code of the table in turn.
const char* NextCode(int& i, char (&key)[8]) {
  std::snprintf(key, sizeof key, "C%05d", 1 + (i++ % kRows));
  return key;
}

// Each operation's two sides, the library's and the replay's, timed in
// turned order: the medians per operation inproc_us and replay_us, and
// ratio = inproc / replay.
void ReportPairs(benchmark::State& state, const tTurnedSteps<2>& pairs) {
  const double a = pairs.MedianUs(0), b = pairs.MedianUs(1);
  state.counters["inproc_us"] = a;
  state.counters["replay_us"] = b;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

const velmorix::testing::DbFixture& Db() { return velmorix::testing::DbFixture::Get("pg"); }

struct tFat {
  void* so = nullptr;
  H (*GetZixConn)(short, short) = nullptr;
  short (*Connect)(H, char*, char*, char*) = nullptr;
  short (*Open)(H, char*, bool, bool) = nullptr;
  short (*SetKey)(H, short, short) = nullptr;
  short (*Seek)(H, short, char*, short, short, short, short, short) = nullptr;
  short (*InitRecord)(H, short, char*) = nullptr;
  short (*SetInternalFld)(H, short, const char*, const char*) = nullptr;
  short (*Write)(H, short, char*) = nullptr;
  short (*UnLock)(H, short, int) = nullptr;
  void (*Shutdown)() = nullptr;
  H hs[kSessions] = {};
  short ws[kSessions] = {};
  H h = nullptr;  // the first session, for the library-alone rows
  short w = 0;
  bool ok = false;

  template <class F>
  void Sym(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(so, name));
  }
  // An append keeps its new record locked for the session; an appender
  // lets them go now and then. Outside the timing, so that a run does not
  // pile up thousands of held locks for every later append to search.
  void LetGo(benchmark::State& state) {
    state.PauseTiming();
    UnLock(h, w, 0);
    state.ResumeTiming();
  }
  void LetAllGo() {
    for (int k = 0; k < kSessions; ++k) UnLock(hs[k], ws[k], 0);
  }
};

tFat& Fat() {
  static tFat f;
  static bool started = [] {
    if (!Db().ok) return false;
    int st = 0;
    Db().Query("SET client_min_messages = warning; DROP TABLE IF EXISTS fat_bench; CREATE TABLE fat_bench (code "
               "char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', amount float8 NOT NULL DEFAULT 0, "
               "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ "
               "integer NOT NULL DEFAULT 0, CONSTRAINT fat_bench_pk PRIMARY KEY (r_e_c_n_o_)); CREATE INDEX "
               "fat_bench_1 ON fat_bench (code, r_e_c_n_o_); INSERT INTO fat_bench (code,name,amount,r_e_c_n_o_) "
               "SELECT 'C' || lpad(i::text, 5, '0'), 'name ' || i, i + 0.5, i FROM generate_series(1," +
                   std::to_string(kRows) + ") i; ANALYZE fat_bench; SELECT 1",
               &st);
    // The library reads velmorix.ini from the host's current directory.
    char tmpl[] = "/tmp/vmxfatbench-XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return false;
    std::ofstream("velmorix.ini") << "[General]\nODBC30=1\nConsoleLog=0\n[POSTGRES]\nClientLibrary=libodbc.so.2\n"
                                  << "[POSTGRES/VMX]\nConnectionMode=2\nConnectionString=DSN=" << Db().dsn
                                  << ";UID=" << Db().user << ";PWD=" << Db().password << "\n";
    f.so = dlopen(VELMORIX64_SO, RTLD_NOW | RTLD_LOCAL);
    if (!f.so) return false;
    f.Sym(f.GetZixConn, "v40ZQ_GetZixConn");
    f.Sym(f.Connect, "v40ZQ_Connect");
    f.Sym(f.Open, "v40ZQ_Open");
    f.Sym(f.SetKey, "v40ZQ_SetKey");
    f.Sym(f.Seek, "v40ZQ_Seek");
    f.Sym(f.InitRecord, "v40ZQ_InitRecord");
    f.Sym(f.SetInternalFld, "v40ZQ_SetInternalFld");
    f.Sym(f.Write, "v40ZQ_Write");
    f.Sym(f.UnLock, "v40ZQ_UnLock");
    f.Sym(f.Shutdown, "v40ZQ_Shutdown");
    if (!f.UnLock) return false;
    for (int k = 0; k < kSessions; ++k) {
      H h = f.hs[k] = f.GetZixConn(0, 0);
      if (f.Connect(h, const_cast<char*>("localhost"), const_cast<char*>("POSTGRES/VMX"),
                    const_cast<char*>("bench")) != 0)
        return false;
      const short w = f.ws[k] = f.Open(h, const_cast<char*>("fat_bench"), false, false);
      if (w <= 0 || f.SetKey(h, w, 2) != 0) return false;
    }
    f.h = f.hs[0];
    f.w = f.ws[0];
    return true;
  }();
  f.ok = started;
  return f;
}

tOdbc& Odbc(int k = 0) {
  static std::vector<tOdbc> o = [] {
    std::vector<tOdbc> v;
    for (int i = 0; i < kSessions; ++i) v.push_back(ConnectFixtureOdbc(Db()));
    return v;
  }();
  return o[size_t(k)];
}

bool OdbcOk() {
  for (int k = 0; k < kSessions; ++k)
    if (!Odbc(k).ok) return false;
  return true;
}

void BM_Seek_InProcess(benchmark::State& state) {
  tFat& f = Fat();
  if (!f.ok) return state.SkipWithError("no PostgreSQL fixture or library");
  char key[8];
  int i = 0;
  short last = 0;
  for (auto _ : state) {
    f.SetInternalFld(f.h, f.w, "CODE", NextCode(i, key));
    last = f.Seek(f.h, f.w, nullptr, 1, 0, 0, 6, 0);
    benchmark::DoNotOptimize(last);
  }
  state.SetLabel("seek answer " + std::to_string(last));
}

void BM_Seek_Odbc(benchmark::State& state) {
  if (!Fat().ok || !OdbcOk()) return state.SkipWithError("no PostgreSQL fixture");
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, Odbc().dbc, &st);
  SQLPrepare(st,
             (SQLCHAR*)"SELECT code, name, amount, d_e_l_e_t_, r_e_c_n_o_ FROM fat_bench WHERE code >= ? AND "
                       "d_e_l_e_t_ = ' ' ORDER BY code, r_e_c_n_o_ LIMIT 1",
             SQL_NTS);
  char key[8];
  SQLLEN keyInd = SQL_NTS;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 6, 0, key, sizeof key, &keyInd);
  char row[64];
  SQLLEN len;
  int i = 0;
  for (auto _ : state) {
    NextCode(i, key);
    SQLExecute(st);
    SQLBindCol(st, 1, SQL_C_CHAR, row, sizeof row, &len);
    while (SQL_SUCCEEDED(SQLFetch(st))) {
    }
    SQLFreeStmt(st, SQL_CLOSE);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// The library's seek: its key window, then its record select with the
// record number as text.
void BM_Seek_VsReplay(benchmark::State& state) {
  tFat& f = Fat();
  if (!f.ok || !OdbcOk()) return state.SkipWithError("no PostgreSQL fixture or library");
  struct tReplay {
    tOdbcStmt window, record;
    explicit tReplay(SQLHDBC dbc)
        : window(dbc,
                 "SELECT R_E_C_N_O_, D_E_L_E_T_, CODE FROM FAT_BENCH WHERE  CODE  = CAST((?) AS CHAR(6)) "
                 "ORDER BY CODE,R_E_C_N_O_ LIMIT 40"),
          record(dbc, "SELECT CODE,NAME,AMOUNT,TBL.D_E_L_E_T_ FROM FAT_BENCH TBL WHERE TBL.R_E_C_N_O_ = ?") {}
  };
  std::vector<std::unique_ptr<tReplay>> replays;
  char key[8], recno[sizeof replays[0]->window.first];
  for (int k = 0; k < kSessions; ++k) {
    replays.push_back(std::make_unique<tReplay>(Odbc(k).dbc));
    replays.back()->window.Text(1, key, 6);
    replays.back()->record.TextNts(1, recno, 30);
  }
  int i = 0;
  tTurnedSteps<2> pairs;
  bool missed = false;
  for (auto _ : state) {
    const int k = (i / kTurn) % kSessions;
    NextCode(i, key);
    tReplay& r = *replays[size_t(k)];
    pairs.Run(
        [&] {
          f.SetInternalFld(f.hs[k], f.ws[k], "CODE", key);
          missed |= f.Seek(f.hs[k], f.ws[k], nullptr, 1, 0, 0, 6, 0) != 0;
        },
        [&] {
          if (r.window.Run() != 1) missed = true;
          std::snprintf(recno, sizeof recno, "%s", r.window.first);
          if (r.record.Run() != 1) missed = true;
        });
  }
  if (missed) state.SkipWithError("a seek or its replay missed");
  ReportPairs(state, pairs);
}

void BM_Append_InProcess(benchmark::State& state) {
  tFat& f = Fat();
  if (!f.ok) return state.SkipWithError("no PostgreSQL fixture or library");
  short last = 0;
  long appended = 0;
  for (auto _ : state) {
    if (++appended % 256 == 0) f.LetGo(state);
    f.InitRecord(f.h, f.w, nullptr);
    f.SetInternalFld(f.h, f.w, "CODE", "A00001");
    f.SetInternalFld(f.h, f.w, "NAME", "appended    ");
    f.SetInternalFld(f.h, f.w, "D_E_L_E_T_", " ");
    last = f.Write(f.h, f.w, nullptr);
    benchmark::DoNotOptimize(last);
  }
  state.SetLabel("write answer " + std::to_string(last));
}

void BM_Append_Odbc(benchmark::State& state) {
  if (!Fat().ok || !OdbcOk()) return state.SkipWithError("no PostgreSQL fixture");
  int st0 = 0;
  const std::string top = Db().Query("SELECT coalesce(max(r_e_c_n_o_), 0) FROM fat_bench", &st0);
  SQLINTEGER recno = SQLINTEGER(atoi(top.c_str())) + 1000000;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, Odbc().dbc, &st);
  SQLPrepare(st,
             (SQLCHAR*)"INSERT INTO fat_bench (code, name, amount, d_e_l_e_t_, r_e_c_n_o_, r_e_c_d_e_l_) VALUES (?, "
                       "?, ?, ' ', ?, 0)",
             SQL_NTS);
  char code[8] = "A00002", name[16] = "appended    ";
  double amount = 0;
  SQLLEN nts = SQL_NTS, zero = 0;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 6, 0, code, sizeof code, &nts);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 12, 0, name, sizeof name, &nts);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &amount, 0, &zero);
  SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &recno, 0, &zero);
  for (auto _ : state) {
    ++recno;
    benchmark::DoNotOptimize(SQLExecute(st));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// The library's append: one INSERT of the fields set, the record number
// an integer for a double parameter, as the library binds it.
void BM_Append_VsReplay(benchmark::State& state) {
  tFat& f = Fat();
  if (!f.ok || !OdbcOk()) return state.SkipWithError("no PostgreSQL fixture or library");
  // One numbering for every call of this benchmark in the run, below every
  // number of the library's (which numbers from the table's top again once
  // its locks are gone).
  static SQLBIGINT recno = -1000000;
  char code[8] = "A00001", name[16] = "appended    ", del[2] = " ";
  std::vector<std::unique_ptr<tOdbcStmt>> inserts;
  for (int k = 0; k < kSessions; ++k) {
    inserts.push_back(std::make_unique<tOdbcStmt>(
        Odbc(k).dbc, "INSERT INTO FAT_BENCH(CODE,NAME,D_E_L_E_T_,R_E_C_N_O_) VALUES ( ?,?,?,?)"));
    tOdbcStmt& insert = *inserts.back();
    insert.Text(1, code, 6);
    insert.Text(2, name, 12);
    insert.Text(3, del, 1);
    insert.Recno(4, &recno);
  }
  tTurnedSteps<2> pairs;
  short failed = 0;
  long appended = 0;
  for (auto _ : state) {
    const int k = int(appended / kTurn % kSessions);
    if (++appended % 256 == 0) f.LetAllGo();  // between the timed pairs
    pairs.Run(
        [&] {
          f.InitRecord(f.hs[k], f.ws[k], nullptr);
          f.SetInternalFld(f.hs[k], f.ws[k], "CODE", code);
          f.SetInternalFld(f.hs[k], f.ws[k], "NAME", name);
          f.SetInternalFld(f.hs[k], f.ws[k], "D_E_L_E_T_", del);
          if (const short rc = f.Write(f.hs[k], f.ws[k], nullptr)) failed = rc;
        },
        [&] {
          ++recno;
          if (inserts[size_t(k)]->Run() < 0) failed = -1;
        });
  }
  if (failed) state.SkipWithError(("an append or its replay failed: " + std::to_string(failed)).c_str());
  ReportPairs(state, pairs);
}

}  // namespace

BENCHMARK(BM_Seek_InProcess);
BENCHMARK(BM_Seek_Odbc);
BENCHMARK(BM_Seek_VsReplay);
BENCHMARK(BM_Append_InProcess);
BENCHMARK(BM_Append_Odbc);
BENCHMARK(BM_Append_VsReplay);

// The host stops the in-process server before it exits, while the library's
// own objects still stand.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (Fat().Shutdown) Fat().Shutdown();
  benchmark::Shutdown();
  return 0;
}
