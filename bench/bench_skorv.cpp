// The client library libskorv.so on its two hot calls, a keyed seek and a
// one-record skip, in one run:
//   *_Server   through libskorv.so against the server program and PostgreSQL
//   *_Odbc     the same statement by plain ODBC calls
//   *_Share    alternately through libskorv.so against an in-process server
//              that answers at once with a stored reply, and a bare loopback
//              round trip of the same request and reply sizes against it;
//              share_us / share_cpu_us: the library's own share per call.
// Needs the PostgreSQL fixture (tests/support/pg.sh start <dir>/pg.env and
// VELMORIX_FIXTURE_DIR=<dir>); without it only the canned pairs run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_compare.h"
#include "client/skorv.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "bench/bench_odbcconn.h"
#include "tests/support/odbc_fixture.h"

namespace {

// Times single calls and a full query walk through the client library beside a lower-level way of
// doing the same work. The set-up sits in function-local statics built on first use: Server()
// makes the table and starts the server program, Odbc() connects to the database directly, and
// Canned() answers from prebuilt frames. OpenSession turns a port into a session standing on the
// first record, on which SkipLoop, SeekLoop or Share runs its timed loop. The statics last for the
// whole run, so a benchmark function called again reuses its connection.
constexpr int kRows = 2000;
// AMOUNT takes eight bytes, so the widths add up as 6 + 12 + 8 + 1 = 27. OpenReply announces this
// length and the same four widths, and RecordReply sends that many bytes, so the three must change
// together.
constexpr int kRecLen = 27;  // CODE C6, NAME C12, AMOUNT N, D_E_L_E_T_ C1

// Copies the finished bytes out of the buffer, so the frame outlives it and can be sent again and
// again with no encoding work inside a timed round trip.
std::string FrameOf(void (*fill)(tCommBuffer&)) {
  tCommBuffer b;
  b.Reset();
  fill(b);
  const int n = b.Length();
  return std::string(static_cast<const char*>(b.GetBuffer()), size_t(n));
}

void RecordReply(tCommBuffer& b) {
  b.WriteInt16(0);
  b.WriteDouble(5);
  char image[kRecLen];
  memset(image, 'x', sizeof image);
  b.WriteBuffer(image, kRecLen);
  b.WriteByte(0);
  b.WriteByte(0);
  b.WriteByte(1);
  b.WriteDouble(kRows);
}

void OpenReply(tCommBuffer& b) {
  b.WriteInt16(0);
  b.WriteInt16(1);
  b.WriteInt(kRecLen);
  b.WriteInt16(4);
  const struct {
    const char* n;
    char t;
    short l;
  } f[] = {{"CODE", 'C', 6}, {"NAME", 'C', 12}, {"AMOUNT", 'N', 8}, {"D_E_L_E_T_", 'C', 1}};
  for (auto& x : f) {
    b.WriteString(x.n);
    b.WriteByte(msbyte(x.t));
    b.WriteInt16(x.l);
    b.WriteInt16(0);
  }
  b.WriteByte(0);
  b.WriteByte(0);
  b.WriteByte(0);
  b.WriteDouble(kRows);
  b.WriteString("IDX1");
  b.WriteString("CODE");
}

// recv may return fewer bytes than asked, so the loop goes on until n have come. A close by the
// peer and an error both give false.
bool RecvAll(int fd, char* p, size_t n) {
  while (n) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}
// The first four bytes hold the length of the whole frame, themselves included, in host byte
// order: 12 leaves 8 more to read. The length is checked before f is resized, so that len - 4
// cannot go negative and a broken length cannot ask for more than 1 MiB. f keeps the length field,
// which is why the operation is found at offset 4.
bool ReadFrame(int fd, std::string& f) {
  char head[4];
  if (!RecvAll(fd, head, 4)) return false;
  int32_t len;
  memcpy(&len, head, 4);
  if (len < 4 || len > (1 << 20)) return false;
  f.assign(head, 4);
  f.resize(size_t(len));
  return RecvAll(fd, &f[4], size_t(len - 4));
}

// Answers every request at once: the connect, build texts, an open reply,
// and a stored record reply for everything else.
class tCannedServer {
 public:
  // The port is left 0, so bind takes a free one and getsockname tells which. The socket already
  // listens when the constructor returns, so a client may connect before the accept thread has
  // run.
  tCannedServer() {
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    listen(lfd, 16);
    std::thread([this] {
      for (;;) {
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0) return;
        // Share keeps two connections open at once. A single serving thread would stay with the
        // first and leave the second unanswered.
        std::thread([fd] { Serve(fd); }).detach();
      }
    }).detach();
  }
  int port = 0;

 private:
  static void Serve(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static const std::string record = FrameOf(RecordReply), open = FrameOf(OpenReply),
                             connect = FrameOf([](tCommBuffer& b) {
                               b.WriteInt16(0);
                               b.WriteString("Canned");
                             }),
                             build = FrameOf([](tCommBuffer& b) { b.WriteString("20240224"); }),
                             build2 = FrameOf([](tCommBuffer& b) { b.WriteString("20240224-20240301"); }),
                             unknown = FrameOf([](tCommBuffer& b) { b.WriteInt16(-52); });
    std::string f;
    if (!ReadFrame(fd, f) || f.size() < 12 || f[11] != '0') {
      close(fd);
      return;
    }
    send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
    while (ReadFrame(fd, f)) {
      int16_t op = 0;
      memcpy(&op, &f[4], 2);
      if (op == 254) break;
      // An operation that is not listed gets the record reply; the 30 that Share sends by hand is
      // one of these.
      const std::string& r = op == 240 ? build : op == 241 ? build2 : op == 8 ? open
                           : (op == 42 || op == 155 || op == 249) ? unknown : record;
      send(fd, r.data(), r.size(), MSG_NOSIGNAL);
    }
    close(fd);
  }
  int lfd;
};

// Never destroyed, because the detached accept thread goes on using the object until the process
// ends.
tCannedServer& Canned() {
  static tCannedServer* s = new tCannedServer;
  return *s;
}

struct tSession {
  H_Zix h = nullptr;
  H_File w = 0;
  bool ok = false;
};

// ok turns true only when the connect, the open and the move to the first record have all
// succeeded; a failed connect returns with w still 0.
tSession OpenSession(int port, const char* env, const char* table) {
  tSession s;
  s.h = v40ZQ_GetZixConn(0, short(port));
  if (v40ZQ_Connect(s.h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env), const_cast<char*>("bench")) != 0)
    return s;
  s.w = v40ZQ_Open(s.h, const_cast<char*>(table), false, false);
  s.ok = s.w > 0 && v40ZQ_First(s.h, s.w, nullptr, 0) == 0;
  return s;
}

// ---- the real server ----

const velmorix::testing::DbFixture& Db() { return velmorix::testing::DbFixture::Get("pg"); }
const char* kTable = "sk_bench";

std::string Psql(const std::string& sql) {
  int st = 0;
  return Db().Query(sql, &st);
}

// The outcome of the first call is kept, null included, so a failed start is not tried again. The
// table is dropped and filled before the server starts, with codes from C00001 to C02000.
velmorix::testing::tServerProcess* Server() {
  // Owned by a static so that the server program is stopped when the run ends.
  static std::unique_ptr<velmorix::testing::tServerProcess> server([]() -> velmorix::testing::tServerProcess* {
    if (!Db().ok) return nullptr;
    std::string sql = "SET client_min_messages = warning; DROP TABLE IF EXISTS sk_bench; CREATE TABLE sk_bench (code "
                      "char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', amount float8 NOT NULL "
                      "DEFAULT 0, d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, "
                      "r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, CONSTRAINT sk_bench_pk PRIMARY KEY (r_e_c_n_o_)); "
                      "CREATE INDEX sk_bench_1 ON sk_bench (code, r_e_c_n_o_); INSERT INTO sk_bench "
                      "(code,name,amount,r_e_c_n_o_) SELECT 'C' || lpad(i::text, 5, '0'), 'name ' || i, i + 0.5, i "
                      "FROM generate_series(1," +
                      std::to_string(kRows) + ") i; ANALYZE sk_bench; SELECT 1";
    Psql(sql);
    auto* s = new velmorix::testing::tServerProcess(
        "[General]\nThreadMin=4\nODBC30=1\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\nConnectionMode=2\n"
        "ConnectionString=DSN=" +
            Db().dsn + ";UID=" + Db().user + ";PWD=" + Db().password + "\n",
        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    if (!s->Start()) {
      fprintf(stderr, "server did not start:\n%s\n", s->Output().c_str());
      delete s;
      return nullptr;
    }
    return s;
  }());
  return server.get();
}

// Walks up and down the table without end. A skip that answers non-zero turns the direction and is
// followed by a second one in the same iteration; with 2000 rows that is about one iteration in
// 2000.
void SkipLoop(benchmark::State& state, tSession& s) {
  int dir = 1;
  for (auto _ : state) {
    short rc = v40ZQ_Skip(s.h, s.w, nullptr, dir, 0);
    if (rc != 0) {
      dir = -dir;
      rc = v40ZQ_Skip(s.h, s.w, nullptr, dir, 0);
    }
    benchmark::DoNotOptimize(rc);
  }
}

void SeekLoop(benchmark::State& state, tSession& s) {
  char key[8];
  int i = 0;
  short last = 0;
  for (auto _ : state) {
    // i = 0 gives C00001, i = 1999 gives C02000 and i = 2000 starts over, so the key names an
    // inserted row. Six characters and the terminator fit into key. Building and setting the key
    // are part of the measured time.
    snprintf(key, sizeof key, "C%05d", 1 + (i++ % kRows));
    v40ZQ_SetInternalFld(s.h, s.w, "CODE", key);
    last = v40ZQ_Seek(s.h, s.w, nullptr, 1, 0, 0, 6, 0);
    benchmark::DoNotOptimize(last);
  }
  state.SetLabel("seek answer " + std::to_string(last));
}

void BM_Skip_Server(benchmark::State& state) {
  if (!Server()) return state.SkipWithError("no PostgreSQL fixture");
  static tSession s = OpenSession(Server()->port, "POSTGRES/VMX", kTable);
  if (!s.ok) return state.SkipWithError("open failed");
  SkipLoop(state, s);
}
void BM_Seek_Server(benchmark::State& state) {
  if (!Server()) return state.SkipWithError("no PostgreSQL fixture");
  static tSession s = [] {
    // The key is chosen once in the initialiser and so stays out of the timing. This session is
    // separate from the one in BM_Skip_Server, whose order and position it leaves alone.
    tSession x = OpenSession(Server()->port, "POSTGRES/VMX", kTable);
    if (x.ok) v40ZQ_SetKey(x.h, x.w, 2);
    return x;
  }();
  if (!s.ok) return state.SkipWithError("open failed");
  SeekLoop(state, s);
}

// ---- plain ODBC: the statements the cursor runs for these moves ----

tOdbc& Odbc() {
  static tOdbc o = ConnectFixtureOdbc(Db());
  return o;
}

void OdbcLoop(benchmark::State& state, const char* sql) {
  // Server() is needed even though the statement bypasses the server program, because it creates
  // sk_bench.
  if (!Server() || !Odbc().ok) return state.SkipWithError("no PostgreSQL fixture");
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, Odbc().dbc, &st);
  SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS);
  SQLINTEGER param = 1;
  SQLLEN ind = 0;
  // The address of param is bound, not its value, so storing a new number is enough for the next
  // SQLExecute and the statement is prepared just once.
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &param, 0, &ind);
  char row[64];
  SQLLEN len;
  int i = 0;
  for (auto _ : state) {
    // Runs from 1 to 1999 and starts over, so that the skip statement finds a row even at the top:
    // r_e_c_n_o_ > 1999 still yields row 2000.
    param = 1 + (i++ % (kRows - 1));
    SQLExecute(st);
    SQLBindCol(st, 1, SQL_C_CHAR, row, sizeof row, &len);
    while (SQL_SUCCEEDED(SQLFetch(st))) {
    }
    // An open cursor would make the next SQLExecute fail. SQL_CLOSE ends it but keeps the prepared
    // statement and its bindings.
    SQLFreeStmt(st, SQL_CLOSE);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}
void BM_Skip_Odbc(benchmark::State& state) {
  OdbcLoop(state,
           "SELECT code, name, amount, d_e_l_e_t_, r_e_c_n_o_ FROM sk_bench WHERE r_e_c_n_o_ > ? AND d_e_l_e_t_ = ' ' "
           "ORDER BY r_e_c_n_o_ LIMIT 1");
}
void BM_Seek_Odbc(benchmark::State& state) {
  OdbcLoop(state,
           "SELECT code, name, amount, d_e_l_e_t_, r_e_c_n_o_ FROM sk_bench WHERE code >= 'C' || lpad(?::text, 5, "
           "'0') AND d_e_l_e_t_ = ' ' ORDER BY code, r_e_c_n_o_ LIMIT 1");
}

// ---- a 100,000-row query: Query plus Skip against the same SELECT by ODBC ----

constexpr int kQueryRows = 100000;
const char* kQuerySql = "SELECT code, name, amount, d_e_l_e_t_, r_e_c_n_o_ FROM sk_bench_q ORDER BY r_e_c_n_o_";

// Psql drops the query status, so the row count is what shows whether the fill worked. The answer
// is kept, and a failure is not retried.
bool QueryTable() {
  static const bool made = [] {
    Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS sk_bench_q; CREATE TABLE sk_bench_q (code "
         "char(8) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', amount float8 NOT NULL DEFAULT 0, "
         "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT "
         "NULL DEFAULT 0, CONSTRAINT sk_bench_q_pk PRIMARY KEY (r_e_c_n_o_)); INSERT INTO sk_bench_q "
         "(code,name,amount,r_e_c_n_o_) SELECT 'C' || lpad(i::text, 6, '0'), 'name ' || i, i + 0.5, i FROM "
         "generate_series(1," + std::to_string(kQueryRows) + ") i; ANALYZE sk_bench_q; SELECT 1");
    return Psql("SELECT count(*) FROM sk_bench_q") == std::to_string(kQueryRows);
  }();
  return made;
}

// Adds the CPU time from its construction to `total` when it goes.
struct tAddCpuPlain {
  double& total;
  double from;
  double (*now)();
  ~tAddCpuPlain() { total += now() - from; }
};

// cursor_ms: the rows through libskorv.so; plain_ms: the same SELECT fetched
// row by row with bound columns; ratio per row is the same ratio.
void BM_Query100k_Server(benchmark::State& state) {
  if (!Server() || !Odbc().ok) return state.SkipWithError("no PostgreSQL fixture");
  if (!QueryTable()) return state.SkipWithError("query table not made");
  static tSession s = [] {
    tSession x;
    x.h = v40ZQ_GetZixConn(0, short(Server()->port));
    x.ok = v40ZQ_Connect(x.h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                         const_cast<char*>("bench")) == 0;
    return x;
  }();
  if (!s.ok) return state.SkipWithError("connect failed");
  long libRows = 0, odbcRows = 0;
  double sum = 0, libCpu = 0, odbcCpu = 0;
  auto cpuMs = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  };
  CompareWithPlain(
      state,
      [&] {
        // Adds to libCpu whenever the lambda is left, the early return included. The plus sign
        // turns the captureless cpuMs into the plain function pointer that the member holds.
        tAddCpuPlain addLib{libCpu, cpuMs(), +cpuMs};
        const H_File q = v40ZQ_Query(s.h, const_cast<char*>(kQuerySql));
        if (q <= 0) return;
        while (v40ZQ_Skip(s.h, q, nullptr, 1, 0) == 0) {
          double d;
          memcpy(&d, v40ZQ_GetInternalFld(s.h, q, "AMOUNT"), 8);
          sum += d;
          ++libRows;
        }
        v40ZQ_Close(s.h, q);
      },
      [&] {
        tAddCpuPlain addOdbc{odbcCpu, cpuMs(), +cpuMs};
        SQLHSTMT st;
        SQLAllocHandle(SQL_HANDLE_STMT, Odbc().dbc, &st);
        // Each buffer has room for the padded column and its terminator: char(8) needs 9 of 12
        // bytes, char(12) needs 13 of 16, and char(1) needs 2 of 4.
        char code[12], name[16], del[4];
        double amount = 0;
        SQLINTEGER recno = 0;
        SQLLEN l1, l2, l3, l4, l5;
        SQLExecDirect(st, (SQLCHAR*)kQuerySql, SQL_NTS);
        SQLBindCol(st, 1, SQL_C_CHAR, code, sizeof code, &l1);
        SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &l2);
        SQLBindCol(st, 3, SQL_C_DOUBLE, &amount, 0, &l3);
        SQLBindCol(st, 4, SQL_C_CHAR, del, sizeof del, &l4);
        SQLBindCol(st, 5, SQL_C_SLONG, &recno, 0, &l5);
        while (SQL_SUCCEEDED(SQLFetch(st))) {
          sum += amount;
          ++odbcRows;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      });
  benchmark::DoNotOptimize(sum);
  const double n = double(state.iterations());
  // Five passes over the whole table make 500000 rows, shown as 100000. If lib_rows and odbc_rows
  // differ, the two sides did unequal work and their times do not compare.
  state.counters["lib_rows"] = double(libRows) / n;
  // The calling thread's CPU per pass: the rest of each wall time is waiting.
  state.counters["cursor_cpu_ms"] = libCpu / n;
  state.counters["plain_cpu_ms"] = odbcCpu / n;
  state.counters["odbc_rows"] = double(odbcRows) / n;
}

// ---- the library's own share ----

double ThreadCpuUs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// A connected plain socket that has passed the connect of the canned server.
int PlainConnection() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(Canned().port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Serve looks for '0' at offset 11 of the first frame and hangs up without it, so the order and
  // size of these writes matter.
  const std::string first = FrameOf([](tCommBuffer& b) {
    b.WriteString("\xAEZIX\xAE");
    b.WriteByte('1');
    b.WriteByte('0');
  });
  send(fd, first.data(), first.size(), MSG_NOSIGNAL);
  std::string reply;
  // Takes the connect reply off the stream; otherwise the first round trip in Share would read it
  // in place of its own reply.
  ReadFrame(fd, reply);
  return fd;
}

// Alternates one call through libskorv.so against the canned server with a
// bare round trip of the same request size (and the same stored reply)
// against it, so that drift of the machine falls on both. The library's own
// share is the difference, in wall time and in the calling thread's CPU time.
void Share(benchmark::State& state, size_t requestBytes, bool seek) {
  // The skip and the seek benchmark use the same session and the same plain socket, set up by
  // whichever runs first.
  static tSession s = OpenSession(Canned().port, "E", "t");
  static int fd = PlainConnection();
  if (!s.ok) return state.SkipWithError("canned open failed");
  // Laid out as Serve reads it: the whole length in bytes 0 to 3, the operation in bytes 4 and 5,
  // zeros after that. requestBytes must therefore be at least 6.
  std::string req(requestBytes, '\0');
  int32_t len = int32_t(requestBytes);
  memcpy(&req[0], &len, 4);
  int16_t op = 30;
  memcpy(&req[4], &op, 2);
  std::string reply;
  double wallLib = 0, wallLoop = 0, cpuLib = 0, cpuLoop = 0;
  using C = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = C::now();
    double c0 = ThreadCpuUs();
    // Unlike SeekLoop, no key is set here, so that only the library call lies between the clock
    // readings. c1 and t1 end this half and also begin the bare round trip.
    short rc = seek ? v40ZQ_Seek(s.h, s.w, nullptr, 1, 0, 0, 6, 0) : v40ZQ_Skip(s.h, s.w, nullptr, 1, 0);
    benchmark::DoNotOptimize(rc);
    double c1 = ThreadCpuUs();
    auto t1 = C::now();
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    ReadFrame(fd, reply);
    double c2 = ThreadCpuUs();
    auto t2 = C::now();
    wallLib += std::chrono::duration<double, std::micro>(t1 - t0).count();
    wallLoop += std::chrono::duration<double, std::micro>(t2 - t1).count();
    cpuLib += c1 - c0;
    cpuLoop += c2 - c1;
  }
  const double n = double(state.iterations());
  state.counters["skorv_us"] = wallLib / n;
  state.counters["loopback_us"] = wallLoop / n;
  // With 30 us through the library and 20 us bare, the share is 10 us. The benchmark's own time
  // column covers both halves, so the result is in these counters.
  state.counters["share_us"] = (wallLib - wallLoop) / n;
  state.counters["share_cpu_us"] = (cpuLib - cpuLoop) / n;
}
// Request sizes of the library: skip 4+2+2+4, seek 4+2+2+2+2+1+1+27.
void BM_Skip_Share(benchmark::State& state) { Share(state, 12, false); }
void BM_Seek_Share(benchmark::State& state) { Share(state, 41, true); }

}  // namespace

BENCHMARK(BM_Skip_Server);
BENCHMARK(BM_Skip_Odbc);
BENCHMARK(BM_Seek_Server);
BENCHMARK(BM_Seek_Odbc);
BENCHMARK(BM_Query100k_Server)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Skip_Share);
BENCHMARK(BM_Seek_Share);
