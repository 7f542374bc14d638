// The whole road on one table of 100,000 records, in one run: each operation
// through libskorv.so and the server program on PostgreSQL, alternated with
// the statements the server runs for it sent by direct ODBC to the same
// database, and a plain loopback round trip of a small frame. Counters per
// request, in microseconds:
//   skorv_us  through libskorv.so      odbc_us  the same statements by ODBC
//   rtt_us    one loopback round trip  share_us skorv - odbc - rtt: the
//                                      server's (and library's) own share
//   pgb_us    the same statements by ODBC through PgBouncer (session mode)
//   pgb_share_us pgb - odbc - rtt: the anchor, a proxy's own share
//   pgb_share_stmt_us the same per statement PgBouncer passed on: one hop
//                through the proxy, where a request of ours may need two
//                statements (a seek) or none (an unlock)
// (the PgBouncer columns when VELMORIX_PGBOUNCER_PORT names one in front of
// the same database, as bench/run.sh starts it)
// BM_Ping and BM_PingDb split a share: a request that reaches no database,
// and one that sends SELECT 1, beside the same text by ODBC and PgBouncer.
// BM_QueryRead reads all 100,000 rows through one query work area against the
// same SELECT fetched by ODBC: per row, and the ratio of the two.
// BM_TableRead10k reads a 10,000-record table from the top, one skip at a
// time, three ways: through libskorv.so with the client cache off, with it
// on and warm (served from the process's memory), and the same rows by one
// SELECT fetched by direct ODBC; per record, and direct ODBC over warm.
// Needs the PostgreSQL fixture: bench/run.sh starts one and runs this.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_compare.h"
#include "bench/bench_odbcstmt.h"
#include "client/tests/pg/skorvpg.h"

namespace {

using namespace velmorix::testing;
using namespace skorvpg;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100000;
const std::string kTable = "e2e_bench";
// The server's read of one record, after a seek, on every skip and under a lock.
const std::string kRecordSql = "SELECT CODE,NAME,AMOUNT,TBL.D_E_L_E_T_ FROM " + kTable + " TBL WHERE TBL.R_E_C_N_O_ = ?";

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// ---- the rig: table, server, one skorv connection, one ODBC connection ----

struct tRig {
  std::unique_ptr<tServerProcess> server;
  H_Zix h = nullptr;
  H_File byRecno = 0, byCode = 0;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHDBC pgb = nullptr;  // through PgBouncer, when there is one
  std::string why;

  static SQLHDBC Connect(SQLHENV env, const std::string& cs) {
    SQLHDBC c = nullptr;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &c);
    SQLCHAR out[512];
    SQLSMALLINT outLen;
    if (SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, out, sizeof out, &outLen,
                                       SQL_DRIVER_NOPROMPT)))
      return c;
    SQLFreeHandle(SQL_HANDLE_DBC, c);
    return nullptr;
  }

  tRig() {
    if (!Db().ok) {
      why = Db().why;
      return;
    }
    Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + kTable + "; CREATE TABLE " + kTable +
         " (code char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', amount float8 NOT NULL DEFAULT 0, "
         "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT "
         "NULL DEFAULT 0, CONSTRAINT " + kTable + "_pk PRIMARY KEY (r_e_c_n_o_)); CREATE INDEX " + kTable +
         "_1 ON " + kTable + " (code, r_e_c_n_o_); INSERT INTO " + kTable +
         " (code,name,amount,r_e_c_n_o_) SELECT 'C' || lpad(i::text, 5, '0'), 'name ' || i, i + 0.5, i FROM "
         "generate_series(1," + std::to_string(kRows) + ") i; ANALYZE " + kTable + "; SELECT 1");
    // VELMORIX_BENCH_SERVER names another build of the server program, to
    // set two builds side by side on the same machine.
    const char* bin = std::getenv("VELMORIX_BENCH_SERVER");
    // VELMORIX_BENCH_DSN_OPTIONS: driver keywords added to every side's
    // connection string (the data source options under measurement).
    const char* dsnOptions = std::getenv("VELMORIX_BENCH_DSN_OPTIONS");
    const std::string options = dsnOptions && *dsnOptions ? std::string(";") + dsnOptions : "";
    server = std::make_unique<tServerProcess>(ServerIni(FixtureConnection() + options, "", "ThreadMin=4\nLockPeerClients=127.0.0.1\n"),
                                              bin && *bin ? bin : VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    if (!server->Start()) {
      why = "server did not start: " + server->Output();
      return;
    }
    h = v40ZQ_GetZixConn(0, short(server->port));
    if (v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                      const_cast<char*>("bench")) != 0) {
      why = "connect failed";
      return;
    }
    byRecno = v40ZQ_Open(h, const_cast<char*>(kTable.c_str()), false, false);
    byCode = v40ZQ_Open(h, const_cast<char*>(kTable.c_str()), false, false);
    if (byRecno <= 0 || byCode <= 0 || v40ZQ_SetKey(h, byCode, 2) != 0) {
      why = "open failed";
      return;
    }
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<void*>(SQL_OV_ODBC3), 0);
    if (!(dbc = Connect(env, FixtureConnection() + options))) {
      why = "direct ODBC connect failed";
      return;
    }
    // The same driver settings as the direct connection, on PgBouncer's port.
    if (const char* port = std::getenv("VELMORIX_PGBOUNCER_PORT"); port && *port) {
      const DbFixture& db = Db();
      pgb = Connect(env, "DRIVER={PostgreSQL ANSI};Servername=127.0.0.1;Port=" + std::string(port) +
                             ";Database=" + db.database + ";UID=" + db.user + ";PWD=" + db.password +
                             ";UseServerSidePrepare=1;ByteaAsLongVarBinary=1" + options);
      if (!pgb) why = "ODBC connect through PgBouncer failed";
    }
  }
  bool Ok() const { return why.empty(); }
};

tRig& Rig() {
  static tRig rig;  // its destruction at the end of the run stops the server program
  return rig;
}

// ---- a plain loopback round trip ----

struct tEcho {
  int client = -1;
  tEcho() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    listen(l, 1);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int peer = accept(l, nullptr, nullptr);
    close(l);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([peer] {
      char b[16];
      for (;;) {
        if (recv(peer, b, sizeof b, MSG_WAITALL) != ssize_t(sizeof b)) break;
        send(peer, b, sizeof b, MSG_NOSIGNAL);
      }
      close(peer);
    }).detach();
  }
  void RoundTrip() {
    char b[16] = {16};
    send(client, b, sizeof b, MSG_NOSIGNAL);
    recv(client, b, sizeof b, MSG_WAITALL);
  }
};
tEcho& Echo() {
  static tEcho* e = new tEcho;
  return *e;
}

double gRttUs = 0;  // set by BM_RoundTrip, which runs first

// Each iteration's times: through libskorv.so, by direct ODBC, through
// PgBouncer, and one loopback round trip taken right after them. Medians
// keep a scheduling spike in one iteration out of the figures; the round
// trip in the same alternation meets peers that slept as long as the
// server did, where BM_RoundTrip's tight loop keeps both ends awake.
struct tTimes {
  std::vector<double> skorv, odbc, pgb, hop;
  void Add(double s, double o, double p, double h) {
    skorv.push_back(s);
    odbc.push_back(o);
    pgb.push_back(p);
    hop.push_back(h);
  }
};

// Medians per request of the sides and of their paired differences;
// statements: those the replay sends per iteration.
void Report(benchmark::State& state, const tTimes& t, double requests, double statements, bool withPgb) {
  auto perRequest = [&](const std::vector<double>& v) { return Median(v) / requests; };
  auto diff = [&](const std::vector<double>& a) {
    std::vector<double> d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - t.odbc[i];
    return Median(d) / requests;
  };
  const double hop = Median(t.hop);
  state.counters["skorv_us"] = perRequest(t.skorv);
  state.counters["odbc_us"] = perRequest(t.odbc);
  state.counters["rtt_us"] = gRttUs;
  state.counters["hop_us"] = hop;
  state.counters["share_us"] = diff(t.skorv) - gRttUs;
  state.counters["share_hop_us"] = diff(t.skorv) - hop;
  if (!withPgb) return;
  state.counters["pgb_us"] = perRequest(t.pgb);
  state.counters["pgb_share_us"] = diff(t.pgb) - gRttUs;
  state.counters["pgb_share_stmt_us"] = diff(t.pgb) * requests / statements - gRttUs;
  state.counters["pgb_share_hop_us"] = diff(t.pgb) - hop;
}

// One loopback round trip, timed: its microseconds.
double Hop() {
  const auto t0 = Clock::now();
  Echo().RoundTrip();
  return Us(Clock::now() - t0);
}

// Times one replay through PgBouncer, when there is one: its microseconds.
template <class F>
double Through(SQLHDBC pgb, F&& replay) {
  if (!pgb) return 0;
  const auto t0 = Clock::now();
  replay();
  return Us(Clock::now() - t0);
}

#define NEED_RIG()                                        \
  if (!Rig().Ok()) return state.SkipWithError(Rig().why.c_str()); \
  tRig& r = Rig()

void BM_RoundTrip(benchmark::State& state) {
  tEcho& e = Echo();
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    e.RoundTrip();
    us.push_back(Us(Clock::now() - t0));
  }
  gRttUs = Median(us);
  state.counters["rtt_us"] = gRttUs;
}


// Where a share lies: a request the server answers without the database (a
// ping of no rounds: the client library, the frame, the dispatch, the
// registry and the answer) beside a hop taken right after it; then a ping of
// one round, which sends SELECT 1 on a statement of the server's own, beside
// the same text sent by direct ODBC and through PgBouncer.
void BM_Ping(benchmark::State& state) {
  NEED_RIG();
  std::vector<double> ping, hop, diff;
  for (auto _ : state) {
    unsigned ms = 0;
    const auto t0 = Clock::now();
    v40ZQ_Ping(r.h, 0, &ms);
    ping.push_back(Us(Clock::now() - t0));
    hop.push_back(Hop());
    diff.push_back(ping.back() - hop.back());
  }
  state.counters["skorv_us"] = Median(ping);
  state.counters["hop_us"] = Median(hop);
  state.counters["share_hop_us"] = Median(diff);
}

void BM_PingDb(benchmark::State& state) {
  NEED_RIG();
  tTimes t;
  for (auto _ : state) {
    unsigned ms = 0;
    const auto t0 = Clock::now();
    v40ZQ_Ping(r.h, 1, &ms);
    const auto t1 = Clock::now();
    tOdbcStmt::RunDirect(r.dbc, "SELECT 1");
    const auto t2 = Clock::now();
    const double pgb = Through(r.pgb, [&] { tOdbcStmt::RunDirect(r.pgb, "SELECT 1"); });
    t.Add(Us(t1 - t0), Us(t2 - t1), pgb, Hop());
  }
  Report(state, t, 1, 1, r.pgb);
}

// Seek by code: the server runs the key window, then reads the record.
void BM_Seek(benchmark::State& state) {
  NEED_RIG();
  char code[8], recno[32] = "0";  // the server binds record numbers as text
  tOdbcStmt key(r.dbc, "SELECT R_E_C_N_O_, D_E_L_E_T_, CODE FROM " + kTable +
                           " WHERE CODE = CAST((?) AS CHAR(6)) ORDER BY CODE,R_E_C_N_O_ LIMIT 40");
  tOdbcStmt rec(r.dbc, kRecordSql);
  tOdbcStmt pkey(r.pgb, "SELECT R_E_C_N_O_, D_E_L_E_T_, CODE FROM " + kTable +
                            " WHERE CODE = CAST((?) AS CHAR(6)) ORDER BY CODE,R_E_C_N_O_ LIMIT 40");
  tOdbcStmt prec(r.pgb, kRecordSql);
  for (tOdbcStmt* k : {&key, &pkey}) k->Text(1, code, 6);
  for (tOdbcStmt* k : {&rec, &prec}) k->TextNts(1, recno, 30);
  std::mt19937 rng(7);
  tTimes t;
  int found = 0;
  for (auto _ : state) {
    snprintf(code, sizeof code, "C%05d", 1 + int(rng() % kRows));
    const auto t0 = Clock::now();
    v40ZQ_SetInternalFld(r.h, r.byCode, "CODE", code);
    found += v40ZQ_Seek(r.h, r.byCode, nullptr, 1, 0, 0, 6, 0) == 0;
    const auto t1 = Clock::now();
    key.Run();
    snprintf(recno, sizeof recno, "%d", atoi(key.first));
    rec.Run();
    const auto t2 = Clock::now();
    const double pgb = Through(r.pgb, [&] {
      pkey.Run();
      snprintf(recno, sizeof recno, "%d", atoi(pkey.first));
      prec.Run();
    });
    t.Add(Us(t1 - t0), Us(t2 - t1), pgb, Hop());
  }
  if (found != int(state.iterations())) state.SkipWithError("a seek missed");
  Report(state, t, 1, 2, r.pgb);
}

// The whole table forwards: a record read per skip, the record-number window
// every 40 records.
void BM_SkipWholeTable(benchmark::State& state) {
  NEED_RIG();
  // The server sends the window with its number in the text, unprepared,
  // and the record select prepared with the number bound as text.
  char recno[32] = "0";
  tOdbcStmt rec(r.dbc, kRecordSql), prec(r.pgb, kRecordSql);
  for (tOdbcStmt* k : {&rec, &prec}) k->TextNts(1, recno, 30);
  tTimes t;
  double requests = 0, statements = 0;
  for (auto _ : state) {
    int moves = 0;
    const auto t0 = Clock::now();
    for (short rc = v40ZQ_First(r.h, r.byRecno, nullptr, 0); rc == 0; rc = v40ZQ_Skip(r.h, r.byRecno, nullptr, 1, 0))
      ++moves;
    const auto t1 = Clock::now();
    auto replay = [&](SQLHDBC dbc, tOdbcStmt& k) {
      for (int after = 0; after < moves; after += 40) {
        tOdbcStmt::RunDirect(dbc, "SELECT R_E_C_N_O_ FROM " + kTable + " WHERE R_E_C_N_O_  > " +
                                      std::to_string(after) + " ORDER BY R_E_C_N_O_ LIMIT 40");
        for (int n = after + 1; n <= after + 40 && n <= moves; ++n) {
          snprintf(recno, sizeof recno, "%d", n);
          k.Run();
        }
      }
    };
    replay(r.dbc, rec);
    const auto t2 = Clock::now();
    const double pgb = Through(r.pgb, [&] { replay(r.pgb, prec); });
    t.Add(Us(t1 - t0), Us(t2 - t1), pgb, Hop());
    requests = moves + 1;
    statements = moves + (moves + 39) / 40;
  }
  Report(state, t, requests, statements, r.pgb);
}

// Single appends: one INSERT each.
void BM_Append(benchmark::State& state) {
  NEED_RIG();
  char code[8] = "A00000", name[16] = "appended    ", del[2] = " ";
  double amount = 1.25;
  // Below every number of the server's (which numbers from the table's top
  // again once its locks are gone), bound as it binds them.
  static SQLBIGINT odbcRecno = -1000000;
  const std::string insSql = "INSERT INTO " + kTable + "(CODE,NAME,AMOUNT,D_E_L_E_T_,R_E_C_N_O_) VALUES (?,?,?,?,?)";
  tOdbcStmt ins(r.dbc, insSql), pins(r.pgb, insSql);
  for (tOdbcStmt* i : {&ins, &pins}) {
    i->Text(1, code, 6);
    i->Text(2, name, 12);
    i->Double(3, &amount);
    i->Text(4, del, 1);
    i->Recno(5, &odbcRecno);
  }
  tTimes t;
  short failed = 0;
  long appended = 0;
  for (auto _ : state) {
    // An append keeps its new record locked for the session; let them go
    // now and then, outside the timing, as an appender does after its
    // inserts, so that the run does not pile up thousands of held locks.
    if (++appended % 256 == 0) v40ZQ_UnLock(r.h, r.byRecno, 0);
    const auto t0 = Clock::now();
    v40ZQ_InitRecord(r.h, r.byRecno, nullptr);
    v40ZQ_SetInternalFld(r.h, r.byRecno, "CODE", code);
    v40ZQ_SetInternalFld(r.h, r.byRecno, "NAME", name);
    v40ZQ_SetInternalFld(r.h, r.byRecno, "AMOUNT", reinterpret_cast<const char*>(&amount));
    v40ZQ_SetInternalFld(r.h, r.byRecno, "D_E_L_E_T_", del);
    if (const short rc = v40ZQ_Write(r.h, r.byRecno, nullptr)) failed = rc;
    const auto t1 = Clock::now();
    --odbcRecno;
    // A refused direct insert would time an error: the run stops being a comparison.
    if (ins.Run() < 0) failed = -1;
    const auto t2 = Clock::now();
    const double pgb = Through(r.pgb, [&] {
      --odbcRecno;
      if (pins.Run() < 0) failed = -1;
    });
    t.Add(Us(t1 - t0), Us(t2 - t1), pgb, Hop());
  }
  if (failed) state.SkipWithError(("an append or its replay failed: " + std::to_string(failed)).c_str());
  Report(state, t, 1, 1, r.pgb);
}

// Lock (which reads the record again), update, unlock: three requests; by
// ODBC the record read and the UPDATE.
void BM_LockedUpdate(benchmark::State& state) {
  NEED_RIG();
  double recno = 0;
  SQLBIGINT updRecno = 0;  // the UPDATE's record number bound as the server binds it, the read's as text
  char name[16] = "updated     ", recnoText[32] = "0";
  static unsigned updates = 0;
  tOdbcStmt rec(r.dbc, kRecordSql);
  const std::string updSql = "UPDATE " + kTable + " SET NAME = ? WHERE R_E_C_N_O_ = ?";
  tOdbcStmt upd(r.dbc, updSql);
  tOdbcStmt prec(r.pgb, kRecordSql), pupd(r.pgb, updSql);
  for (tOdbcStmt* k : {&rec, &prec}) k->TextNts(1, recnoText, 30);
  for (tOdbcStmt* u : {&upd, &pupd}) {
    u->Text(1, name, 12);
    u->Recno(2, &updRecno);
  }
  std::mt19937 rng(11);
  tTimes t;
  short failed = 0;
  for (auto _ : state) {
    recno = double(1 + int(rng() % kRows));
    updRecno = SQLBIGINT(recno);
    snprintf(recnoText, sizeof recnoText, "%d", int(recno));
    // A new value each time: the server writes nothing for a record that
    // does not change, and Google Benchmark's trial runs visit the same
    // records again.
    snprintf(name, sizeof name, "u%011u", ++updates);
    const auto t0 = Clock::now();
    short rc = v40ZQ_Lock(r.h, r.byRecno, recno);
    v40ZQ_SetInternalFld(r.h, r.byRecno, "NAME", name);
    if (rc == 0) rc = v40ZQ_UpdateR(r.h, r.byRecno, nullptr, recno);
    if (const short u = v40ZQ_UnLock(r.h, r.byRecno, recno); rc == 0) rc = u;
    const auto t1 = Clock::now();
    if (rec.Run() != 1 || upd.Run() < 0) rc = -1;
    const auto t2 = Clock::now();
    const double pgb = Through(r.pgb, [&] {
      if (prec.Run() != 1 || pupd.Run() < 0) rc = -1;
    });
    t.Add(Us(t1 - t0), Us(t2 - t1), pgb, Hop());
    if (rc) failed = rc;
  }
  if (failed) state.SkipWithError(("a locked update or its replay failed: " + std::to_string(failed)).c_str());
  Report(state, t, 3, 2, r.pgb);
}

// The whole table through one query work area, against the same SELECT
// fetched row by row with bound columns: per row, and their ratio.
void BM_QueryRead(benchmark::State& state) {
  NEED_RIG();
  const std::string sql = "SELECT CODE,NAME,AMOUNT,D_E_L_E_T_,R_E_C_N_O_ FROM " + kTable + " ORDER BY R_E_C_N_O_";
  double skorv = 0, odbc = 0, sum = 0;
  long skorvRows = 0, odbcRows = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const H_File q = v40ZQ_Query(r.h, const_cast<char*>(sql.c_str()));
    if (q <= 0) return state.SkipWithError("the query failed");
    while (v40ZQ_Skip(r.h, q, nullptr, 1, 0) == 0) {
      double d;
      memcpy(&d, v40ZQ_GetInternalFld(r.h, q, "AMOUNT"), 8);
      sum += d;
      ++skorvRows;
    }
    v40ZQ_Close(r.h, q);
    const auto t1 = Clock::now();
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, r.dbc, &st);
    char code[12], name[16], del[4];
    double amount = 0;
    SQLINTEGER recno = 0;
    SQLLEN l[5];
    SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLBindCol(st, 1, SQL_C_CHAR, code, sizeof code, &l[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &l[1]);
    SQLBindCol(st, 3, SQL_C_DOUBLE, &amount, 0, &l[2]);
    SQLBindCol(st, 4, SQL_C_CHAR, del, sizeof del, &l[3]);
    SQLBindCol(st, 5, SQL_C_SLONG, &recno, 0, &l[4]);
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      sum += amount;
      ++odbcRows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    skorv += Us(t1 - t0);
    odbc += Us(Clock::now() - t1);
  }
  benchmark::DoNotOptimize(sum);
  if (skorvRows != odbcRows || skorvRows < kRows) state.SkipWithError("the two reads saw different rows");
  const double rows = double(skorvRows);
  state.counters["skorv_us_row"] = skorv / rows;
  state.counters["odbc_us_row"] = odbc / rows;
  state.counters["ratio"] = odbc > 0 ? skorv / odbc : 0;
  state.counters["rows"] = rows / double(state.iterations());
}

constexpr int kSmallRows = 10000;
const std::string kSmallTable = "e2e_bench10k";

// Reads the whole table from the top; the sum of AMOUNT and the records read.
long ReadTable(H_Zix h, H_File w, double& sum) {
  long n = 0;
  for (short rc = v40ZQ_First(h, w, nullptr, 0); rc == 0 && n < kSmallRows; rc = v40ZQ_Skip(h, w, nullptr, 1, 0)) {
    double d;
    memcpy(&d, v40ZQ_GetInternalFld(h, w, "AMOUNT"), 8);
    sum += d;
    ++n;
  }
  return n;
}

void BM_TableRead10k(benchmark::State& state) {
  NEED_RIG();
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + kSmallTable + "; CREATE TABLE " + kSmallTable +
       " (LIKE " + kTable + " INCLUDING ALL); INSERT INTO " + kSmallTable + " SELECT * FROM " + kTable +
       " WHERE r_e_c_n_o_ <= " + std::to_string(kSmallRows) + "; ANALYZE " + kSmallTable + "; SELECT 1");
  tConn cached(r.server->port);
  char* answer = nullptr;
  if (cached.rc != 0 || v40ZQ_APICache(cached.h, "SET_CACHE=ON", &answer) != 0)
    return state.SkipWithError("the client cache did not switch on");
  v40ZQ_FreeMem(answer);
  const H_File plain = r.h ? v40ZQ_Open(r.h, const_cast<char*>(kSmallTable.c_str()), false, false) : 0;
  const H_File warm = v40ZQ_Open(cached.h, const_cast<char*>(kSmallTable.c_str()), false, false);
  if (plain <= 0 || warm <= 0) return state.SkipWithError("open failed");
  double sum = 0;
  if (ReadTable(cached.h, warm, sum) != kSmallRows) return state.SkipWithError("the warming read fell short");
  const std::string sql = "SELECT CODE,NAME,AMOUNT,D_E_L_E_T_,R_E_C_N_O_ FROM " + kSmallTable + " ORDER BY R_E_C_N_O_";
  double offUs = 0, warmUs = 0, odbcUs = 0;
  long rows[3] = {0, 0, 0};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    rows[0] += ReadTable(r.h, plain, sum);
    const auto t1 = Clock::now();
    rows[1] += ReadTable(cached.h, warm, sum);
    const auto t2 = Clock::now();
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, r.dbc, &st);
    char code[12], name[16], del[4];
    double amount = 0;
    SQLINTEGER recno = 0;
    SQLLEN l[5];
    SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLBindCol(st, 1, SQL_C_CHAR, code, sizeof code, &l[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &l[1]);
    SQLBindCol(st, 3, SQL_C_DOUBLE, &amount, 0, &l[2]);
    SQLBindCol(st, 4, SQL_C_CHAR, del, sizeof del, &l[3]);
    SQLBindCol(st, 5, SQL_C_SLONG, &recno, 0, &l[4]);
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      sum += amount;
      ++rows[2];
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    offUs += Us(t1 - t0);
    warmUs += Us(t2 - t1);
    odbcUs += Us(Clock::now() - t2);
  }
  benchmark::DoNotOptimize(sum);
  v40ZQ_Close(r.h, plain);
  v40ZQ_Close(cached.h, warm);
  const long want = long(state.iterations()) * kSmallRows;
  if (rows[0] != want || rows[1] != want || rows[2] != want) return state.SkipWithError("the reads saw different rows");
  const double n = double(want);
  state.counters["off_us_rec"] = offUs / n;
  state.counters["warm_us_rec"] = warmUs / n;
  state.counters["odbc_us_rec"] = odbcUs / n;
  state.counters["odbc_over_warm"] = warmUs > 0 ? odbcUs / warmUs : 0;
}

}  // namespace

BENCHMARK(BM_RoundTrip);
BENCHMARK(BM_Ping);
BENCHMARK(BM_PingDb);
BENCHMARK(BM_Seek);
BENCHMARK(BM_SkipWholeTable)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryRead)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableRead10k)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append);
BENCHMARK(BM_LockedUpdate);
