// Cursor writes on PostgreSQL against the same statements issued with plain
// ODBC calls, in the same run, on the PostgreSQL fixture (start it with
// tests/support/pg.sh start <dir>/pg.env and set VELMORIX_FIXTURE_DIR=<dir>).
// The counter "ratio" is cursor time / plain time.
//  - appends: 1,000 single-record appends numbered by the lock engine, with
//    bound values (/1) or literals (/0); plain side: one prepared INSERT with
//    the same four values per record, its number from a counter;
//  - locked updates: 1,000 records each locked (which reads the row), one
//    field changed, updated and unlocked; plain side: the prepared record
//    select and a prepared UPDATE of that field per record.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgisamfile.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "bench/bench_compare.h"
#include "tests/support/odbc_fixture.h"

namespace {

// Times appends and locked updates through the record cursor against prepared ODBC statements on
// one shared connection. Conn() connects on first use and creates two tables of the same shape,
// h9_bench_wcur for the cursor and h9_bench_wodbc for the plain side. Each benchmark prepares its
// rows, binds local variables to its statements and hands CompareWithPlain one lambda per side.
// The lambdas change those variables before each execute, and both add to one failure count.
constexpr int kRecords = 1000;

class tBenchConnection : public tTestODBCConnection {
 public:
  using tTestODBCConnection::tTestODBCConnection;
  tStatement* GetNewStatement() override { return new tPostgresStmt(this); }
};

tRecordLockServer* Engine() {
  // One engine for the process: the connection is given this object, and the update benchmark sets
  // the record count on the same one.
  static tRecordLockServer engine;
  return &engine;
}

bool Exec(tDBConnection* c, const char* sql) {
  tODBCStatement st(c);
  return st.Execute(sql, "bench");
}

tBenchConnection* Conn() {
  // The lambda runs once and its result is kept, null included, so a failed connect is not tried
  // again and every benchmark here skips.
  static tBenchConnection* conn = []() -> tBenchConnection* {
    const auto& fx = velmorix::testing::DbFixture::Get("pg");
    if (!fx.ok) return nullptr;
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue("POSTGRES", "ClientLibrary", "libodbc.so.2");
    auto* c = new tBenchConnection("POSTGRES", fx.dsn.c_str(), fx.user.c_str(), fx.password.c_str());
    c->SetUp();
    if (!c->Connect()) return nullptr;
    c->SetLockEngine(Engine());
    // Dropped and created anew, so rows from an earlier run cannot collide on the primary key.
    for (const char* t : {"h9_bench_wcur", "h9_bench_wodbc"}) {
      std::string drop = std::string("DROP TABLE IF EXISTS ") + t;
      Exec(c, drop.c_str());
      std::string create = std::string("CREATE TABLE ") + t +
                           " (CODE char(6) NOT NULL DEFAULT ' ', NAME char(20) NOT NULL DEFAULT "
                           "' ', VAL numeric(10,2) NOT NULL DEFAULT 0, D_E_L_E_T_ char(1) NOT NULL "
                           "DEFAULT ' ', R_E_C_N_O_ bigint NOT NULL PRIMARY KEY)";
      Exec(c, create.c_str());
    }
    return c;
  }();
  return conn;
}

// The definition is written by hand and has to agree with the CREATE TABLE above in names, order
// and widths. Callers declare the buffer before the cursor, so it is destroyed after it.
std::unique_ptr<tISAMFile> Cursor(tCommBuffer& buffer) {
  auto* def = new tTableDefinition("H9_BENCH_WCUR", Conn()->GetEnvironment().Str());
  def->AddField("CODE", 'C', 6, 0, true, true);
  def->AddField("NAME", 'C', 20, 0, true, true);
  def->AddField("VAL", 'N', 10, 2, true, true);
  def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  auto file = std::make_unique<tPostgresISAMFile>(Conn(), def, &buffer, 1);
  buffer.Reset();
  file->Init(&buffer, 1);
  return file;
}

// Fills a character field to its full width with spaces and no terminator, cutting longer text:
// "name 7" in NAME becomes 6 characters and 14 spaces. VAL is not set this way, as the record
// holds it as a binary double.
void Put(tISAMFile* f, const char* field, const char* text) {
  tField* fl = f->TableDef()->FindField(field);
  char* p = f->InputRecordBuffer() + fl->OffSet();
  std::memset(p, ' ', size_t(fl->Len()));
  std::memcpy(p, text, std::min(std::strlen(text), size_t(fl->Len())));
}

// Prepared once and run many times. Parameters are bound by address and read at each execute, so
// the bound variables must stay in place as long as the statement is run. The indicators live in
// the object itself, so it must not be copied or moved after binding.
struct tPlainStmt {
  explicit tPlainStmt(const char* query) {
    _SQLAllocHandle(SQL_HANDLE_STMT, Conn()->GetHandle(), &h);
    _SQLPrepare(h, (SQLCHAR*)query, SQL_NTS);
  }
  ~tPlainStmt() { _SQLFreeHandle(SQL_HANDLE_STMT, h); }
  // The indicator is SQL_NTS, so the text must end in a null character; len is the column width,
  // not the length of the text.
  void Text(int n, char* buf, int len) {
    _SQLBindParameter(h, SQLUSMALLINT(n), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, SQLULEN(len), 0,
                      buf, len, &nts[n]);
  }
  void Number(int n, double* v) {
    _SQLBindParameter(h, SQLUSMALLINT(n), SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 8, 0, v, 8,
                      &dbl[n]);
  }
  SQLHSTMT h = nullptr;
  // Indexed by parameter number, which starts at 1: entry 0 stays unused and 5 is the highest
  // number that fits.
  SQLLEN nts[6] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS}, dbl[6] = {};
};

void BM_Append1k(benchmark::State& state) {
  if (!Conn()) {
    state.SkipWithError("pg fixture not running");
    return;
  }
  Conn()->bUseBindOp = state.range(0) != 0;
  // recno starts from 0 in every run of this function, so rows left by the run with the other
  // argument would collide on the primary key.
  Exec(Conn(), "TRUNCATE h9_bench_wodbc");
  tCommBuffer buffer;
  auto file = Cursor(buffer);
  tPlainStmt insert(
      "INSERT INTO H9_BENCH_WODBC(CODE,NAME,VAL,D_E_L_E_T_,R_E_C_N_O_) VALUES ( ?,?,?,?,?)");
  char code[7], name[21], del[2] = " ";
  double val = 0, recno = 0;
  insert.Text(1, code, 6);
  insert.Text(2, name, 20);
  insert.Number(3, &val);
  insert.Text(4, del, 1);
  insert.Number(5, &recno);
  long failed = 0;
  CompareWithPlain(
      state,
      [&] {
        for (int i = 0; i < kRecords; ++i) {
          // Clears what the previous record left; the record number stays zero here, as it is not
          // this loop that assigns it.
          std::memset(file->InputRecordBuffer(), 0, size_t(file->TableDef()->RecLen()));
          char text[24];
          std::snprintf(text, sizeof text, "%06d", i);
          Put(file.get(), "CODE", text);
          std::snprintf(text, sizeof text, "name %d", i);
          Put(file.get(), "NAME", text);
          Put(file.get(), "D_E_L_E_T_", " ");
          double v = i + 0.5;
          std::memcpy(file->InputRecordBuffer() + file->TableDef()->FindField("VAL")->OffSet(), &v, 8);
          msint rc = 0;
          // WriteRecord reports success as true, whereas Lock and UpdateRecord report it as 0.
          if (!file->WriteRecord(rc, false)) ++failed;
        }
        file->UnLock(false, 0);
      },
      [&] {
        for (int i = 0; i < kRecords; ++i) {
          std::snprintf(code, sizeof code, "%06d", i);
          // Five characters and a number padded to 15 make exactly the 20 of the column, the same
          // content Put leaves in the cursor's record.
          std::snprintf(name, sizeof name, "name %-15d", i);
          val = i + 0.5;
          // Not reset between passes: the first inserts 1 to 1000, the next 1001 to 2000.
          recno += 1;
          if (!SQL_SUCCEEDED(_SQLExecute(insert.h))) ++failed;
        }
      });
  state.counters["failed"] = double(failed);
}

void BM_LockedUpdate1k(benchmark::State& state) {
  if (!Conn()) {
    state.SkipWithError("pg fixture not running");
    return;
  }
  // The connection is shared, and the append run with literals leaves this false.
  Conn()->bUseBindOp = true;
  Exec(Conn(), "TRUNCATE h9_bench_wcur");
  Exec(Conn(), "TRUNCATE h9_bench_wodbc");
  for (const char* t : {"h9_bench_wcur", "h9_bench_wodbc"}) {
    // Both tables get the same rows, numbered 1 to 1000. The 1000 in the text has to follow
    // kRecords, or the loops would ask for records that do not exist.
    std::string fill = std::string("INSERT INTO ") + t +
                       " SELECT lpad(r::text, 6, '0'), 'name ' || r, r + 0.5, ' ', r FROM "
                       "generate_series(1, 1000) r";
    Exec(Conn(), fill.c_str());
  }
  tCommBuffer buffer;
  auto file = Cursor(buffer);
  tTableDefinition* def = file->TableDef();
  // The rows were inserted by plain SQL, not through the cursor, so the engine is told the count
  // before records are locked.
  Engine()->SetRecCount(def->Hash(), def->FullName(), kRecords);
  tPlainStmt select("SELECT CODE,NAME,VAL,D_E_L_E_T_,R_E_C_N_O_ FROM H9_BENCH_WODBC WHERE R_E_C_N_O_ = ?");
  tPlainStmt update("UPDATE H9_BENCH_WODBC SET NAME = ? WHERE R_E_C_N_O_ = ?");
  double srecno = 0, urecno = 0;
  char name[48];
  select.Number(1, &srecno);
  update.Text(1, name, 20);
  update.Number(2, &urecno);
  char rc_code[7], rc_name[21], rc_del[2];
  double rc_val = 0, rc_recno = 0;
  SQLLEN ind[5] = {};
  // Bound once, as column bindings survive closing the cursor. Text buffers are one byte longer
  // than the column, for the terminator.
  _SQLBindCol(select.h, 1, SQL_C_CHAR, rc_code, sizeof rc_code, &ind[0]);
  _SQLBindCol(select.h, 2, SQL_C_CHAR, rc_name, sizeof rc_name, &ind[1]);
  _SQLBindCol(select.h, 3, SQL_C_DOUBLE, &rc_val, 8, &ind[2]);
  _SQLBindCol(select.h, 4, SQL_C_CHAR, rc_del, sizeof rc_del, &ind[3]);
  _SQLBindCol(select.h, 5, SQL_C_DOUBLE, &rc_recno, 8, &ind[4]);
  long failed = 0, round = 0;
  CompareWithPlain(
      state,
      [&] {
        // Puts a new value in NAME on each pass, so an update does not repeat the text already
        // stored. Only this side counts up; the plain side uses the current number.
        ++round;
        for (msrecno r = 1; r <= kRecords; ++r) {
          if (file->Lock(false, r) != 0) {
            ++failed;
            continue;
          }
          // Locking has read the row, and its whole image is copied before NAME is changed.
          // Without the copy, the other fields would still hold the previous record's values.
          std::memcpy(file->InputRecordBuffer(), file->OutputRecord(), size_t(def->RecLen()));
          char text[48];
          std::snprintf(text, sizeof text, "upd %ld-%lld", round, static_cast<long long>(r));
          Put(file.get(), "NAME", text);
          if (file->UpdateRecord(r) != 0) ++failed;
          // Reached after a failed update too, so the lock is not left behind.
          file->UnLock(false, r);
        }
      },
      [&] {
        for (int r = 1; r <= kRecords; ++r) {
          srecno = r;
          _SQLExecute(select.h);
          _SQLFetch(select.h);
          benchmark::DoNotOptimize(rc_recno);
          // The statement cannot be executed again while its cursor is open.
          _SQLCloseCursor(select.h);
          // In round 1, record 7 gives "upd 1-7" and 9 spaces, 16 characters, within the 20 bound.
          std::snprintf(name, sizeof name, "upd %ld-%-10d", round, r);
          urecno = r;
          if (!SQL_SUCCEEDED(_SQLExecute(update.h))) ++failed;
        }
      });
  state.counters["failed"] = double(failed);
}

}  // namespace

// Argument 1 runs the cursor with bound values, 0 with literals; the plain side is prepared in
// both.
BENCHMARK(BM_Append1k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LockedUpdate1k)->Unit(benchmark::kMillisecond)->Iterations(3);
