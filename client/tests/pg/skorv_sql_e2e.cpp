// Table creation, SQL statements, queries and prepared statements through
// the exported functions of libskorv.so, against the real server program and
// PostgreSQL; what the database holds is checked with psql.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/skorv.h"
#include "client/tests/pg/skorvpg.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tServerProcess;

using skorvpg::Db;
using skorvpg::Psql;
using skorvpg::Trimmed;

// Forwards loopback connections to the server and counts the requests the
// client sends, by operation code.
class tCountingProxy {
 public:
  // The address is bound with port 0, so the kernel picks a free port, which getsockname then
  // reads back into the public field. Listening begins before the thread starts, so a client may
  // connect as soon as the constructor returns; its connection waits in the backlog until Accept
  // takes it.
  explicit tCountingProxy(int target) : target(target) {
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    listen(lfd, 16);
    acceptor = std::thread([this] { Accept(); });
  }
  // The order matters: Accept appends to pipes, so its thread is joined before the vector is
  // walked, and lfd is closed last because Accept polls it. The waits in Accept and Pipe time out
  // after 50 ms, which is how the threads come to see stop.
  ~tCountingProxy() {
    stop = true;
    acceptor.join();
    for (auto& t : pipes) t.join();
    close(lfd);
  }
  // The counters are atomic, so a test may read them while the pipe threads are still running. A
  // code outside 0 to 255 has no counter and answers 0.
  int Count(int op) const { return op >= 0 && op < 256 ? counts[op].load() : 0; }
  int port = 0;

 private:
  void Accept() {
    while (!stop) {
      pollfd p{lfd, POLLIN, 0};
      // A timed wait instead of a blocking accept: with no client arriving, the thread would
      // otherwise never look at stop and the destructor's join would hang.
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(lfd, nullptr, nullptr);
      if (c < 0) continue;
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(target));
      // Pipe closes both sockets of a connection it was given; when the server can't be reached no
      // Pipe is started, so both are closed here and the client sees its connection end.
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(c);
        close(s);
        continue;
      }
      pipes.emplace_back([this, c, s] { Pipe(c, s); });
    }
  }
  // Carries one connection in both directions on a single thread until either side ends, then
  // closes both sockets. Because the same thread forwards a request, counts it and only later
  // reads the reply, a client that holds an answer finds its request already counted.
  void Pipe(int c, int s) {
    std::string upstream;  // client bytes not yet counted as whole frames
    bool first = true;
    char buf[65536];
    while (!stop) {
      pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      bool done = false;
      for (int i = 0; i < 2; ++i) {
        // A hang-up or error is also sent on to recv, which then returns 0 or -1 and ends the loop
        // through done.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
        // With two sockets, 1 - i is the other one. A send that takes fewer than n bytes ends the
        // connection too, since the rest would be lost from the stream. MSG_NOSIGNAL turns a write
        // to a closed socket into an error return; SIGPIPE would kill the whole test process.
        if (n <= 0 || send(p[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n) {
          done = true;
          break;
        }
        // Index 0 is the client; replies from the server are forwarded but not counted.
        if (i != 0) continue;
        upstream.append(buf, size_t(n));
        // TCP keeps no message borders, so one recv may hold part of a frame or several. A frame
        // is a 4-byte length, which counts itself, then a 2-byte operation code, hence the minimum
        // of 6. With 10 bytes buffered and a length of 8, one frame is taken and the 2 bytes left
        // wait for the next recv.
        for (;;) {
          int32_t len = 0;
          if (upstream.size() < 6) break;
          memcpy(&len, upstream.data(), 4);
          if (len < 6 || upstream.size() < size_t(len)) break;
          int16_t op = 0;
          memcpy(&op, upstream.data() + 4, 2);
          // The range check keeps the index inside counts, as the code is a signed 16-bit value
          // read straight from the wire.
          if (!first && op >= 0 && op < 256) ++counts[op];
          first = false;  // the first packet is not a request
          upstream.erase(0, size_t(len));
        }
      }
      if (done) break;
    }
    // Closing both passes the end of one side on to the other.
    close(c);
    close(s);
  }
  int target;
  int lfd = -1;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  std::vector<std::thread> pipes;
  std::atomic<int> counts[256] = {};
};

// One client session for the length of a scope. A constructor can't return the connect result, so
// it is kept in rc, which tests check before anything else. The handle is a local of the test
// body, so the session is disconnected before TearDown drops the tables it worked on.
struct tConn {
  H_Zix h = nullptr;
  short rc = 1;
  // The default names the writable environment set up in SetUpTestSuite; the read-only test passes
  // the other one.
  explicit tConn(int port, const char* env = "POSTGRES/SQLC") {
    h = v40ZQ_GetZixConn(0, short(port));
    rc = v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env), const_cast<char*>("tester"));
  }
  ~tConn() {
    v40ZQ_DisConnect(h);
    v40ZQ_Release(h);
  }
  std::string Field(H_File w, const char* name, size_t len) {
    const char* p = v40ZQ_GetInternalFld(h, w, name);
    return p ? Trimmed(p, len) : "<none>";
  }
  // Numeric fields come as the 8 raw bytes of a double; memcpy reads them whatever the pointer's
  // alignment. A missing field gives 0, so compare with a value other than 0 to show that the
  // field was there.
  double Number(H_File w, const char* name) {
    double d = 0;
    if (const char* p = v40ZQ_GetInternalFld(h, w, name)) memcpy(&d, p, 8);
    return d;
  }
  std::string Error() {
    char text[1024] = "";
    v40ZQ_GetError(h, text, sizeof text);
    return text;
  }
  // Length 0 sends the whole text; the update test passes a positive length to send only its
  // beginning.
  short Exec(const std::string& sql) { return v40ZQ_Execute(h, const_cast<char*>(sql.c_str()), 0); }
  // Starts at -1 so that a call which fills nothing in is not mistaken for a statement that
  // touched 0 rows.
  int Rows() {
    int n = -1;
    v40ZQ_RowCount(h, &n);
    return n;
  }
};

// One column for Create, in the order v40ZQ_SetCreateField takes its arguments, so tests can write
// a table as a braced list.
struct tField {
  const char* name;
  char type;
  short len, prc, dec;
};

// Tests share the suite's server and database and are kept apart by table names: Name makes one
// from a tag and the process id and records it, and TearDown drops what was recorded. A new test
// needs a tag of its own and should take its names from Name or MakeTable.
class SkorvSqlE2E : public velmorix::testing::tServerSuite<SkorvSqlE2E> {
 protected:
  static void SetUpTestSuite() {
    // Two environments over the same database, differing in ReadOnly=1, so the read-only test can
    // look at a table that was filled from outside its session.
    StartSuiteServer(Db(), velmorix::testing::ServerIniFor(
                               "POSTGRES", velmorix::testing::EnvOnFixture(Db(), "POSTGRES", "SQLC") +
                                               velmorix::testing::EnvOnFixture(Db(), "POSTGRES", "SQLCRO",
                                                                               "ReadOnly=1\n")));
  }
  // Runs after a failed assertion as well. IF EXISTS is needed because some recorded names were
  // never created or were already dropped by the test; the message level silences the notice that
  // would bring.
  void TearDown() override {
    if (!Db().ok) return;
    for (const auto& t : tables) Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t);
  }
  // Records the name before the table exists, so a test that stops halfway still has it dropped.
  // The same tag twice in one process gives the same name.
  std::string Name(const char* tag) {
    tables.push_back(std::string("skq_") + tag + "_" + std::to_string(getpid()));
    return tables.back();
  }
  // Rows ("C%05d", i + 0.5) with the control columns, made by psql.
  std::string MakeTable(const char* tag, int rows, int padWidth = 40) {
    // Row 1 is 'C00001', 'pad 1', 1.5 under record number 1. lpad cuts a longer text to 5
    // characters, so codes stay unique only up to 99999 rows. A wider padWidth makes rows heavier
    // without changing their values.
    const std::string t = Name(tag);
    Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
         " (code char(6) NOT NULL DEFAULT ' ', pad char(" + std::to_string(padWidth) + ") NOT NULL DEFAULT ' ', amount float8 NOT NULL DEFAULT 0, "
         "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer "
         "NOT NULL DEFAULT 0, CONSTRAINT " + t + "_pk PRIMARY KEY (r_e_c_n_o_)); INSERT INTO " + t +
         " (code, pad, amount, r_e_c_n_o_) SELECT 'C' || lpad(i::text, 5, '0'), 'pad ' || i, i + 0.5, i FROM "
         "generate_series(1, " + std::to_string(rows) + ") i; SELECT 1");
    return t;
  }
  // The descriptor is made for exactly as many fields as the list has and filled by position from
  // 0 before it goes to the create call, whose code is returned for the test to judge.
  static short Create(tConn& c, const std::string& table, const std::vector<tField>& fields) {
    H_CrtStr d = v40ZQ_GetCreateStruct(short(fields.size()), false, false);
    for (size_t i = 0; i < fields.size(); ++i) {
      const tField& f = fields[i];
      v40ZQ_SetCreateField(d, short(i), const_cast<char*>(f.name), f.type, f.len, f.prc, f.dec);
    }
    return v40ZQ_CreateFile(c.h, const_cast<char*>(table.c_str()), d);
  }
  static std::string Upper(std::string t) {
    // The cast is needed because toupper is undefined for a negative char.
    for (auto& ch : t) ch = char(toupper(static_cast<unsigned char>(ch)));
    return t;
  }
  std::vector<std::string> tables;
};

TEST_F(SkorvSqlE2E, DescriptorCreatesEveryFieldTypeAndIsamRowsReadBackByQuery) {
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("allt");
  ASSERT_EQ(Create(c, t,
                   {{"F_CHAR", 'C', 8, 0, 0},
                    {"F_ALPHA", 'A', 4, 0, 0},
                    {"F_NUM", 'N', 10, 12, 2},
                    {"F_BIN", 'B', 6, 6, 0},
                    {"F_FLT", 'F', 8, 8, 3},
                    {"F_PACK", 'P', 5, 5, 0},
                    {"F_DATE", 'D', 8, 0, 0},
                    {"F_LOGIC", 'L', 1, 0, 0},
                    {"F_MEMO", 'M', 10, 0, 0}}),
            0)
      << c.Error();
  // Folds the catalogue into one text of name:type:has-default entries, such as
  // "f_char:character:true", so each column is one substring search. The entries for r_e_c_n_o_
  // and r_e_c_d_e_l_ stop after the name, which leaves their types unchecked.
  const std::string cols = Psql(
      "SELECT string_agg(column_name || ':' || data_type || ':' || (column_default IS NOT NULL)::text, ' ' "
      "ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name = '" + t + "'");
  for (const char* want :
       {"f_char:character:true", "f_alpha:character:true", "f_num:double precision:true",
        "f_bin:double precision:true", "f_flt:double precision:true", "f_pack:double precision:true",
        "f_date:character:true", "f_logic:character:true", "f_memo:bytea:false", "d_e_l_e_t_:character:true",
        "r_e_c_n_o_:", "r_e_c_d_e_l_:"})
    EXPECT_NE(cols.find(want), std::string::npos) << want << " in " << cols;
  EXPECT_NE(Psql("SELECT count(*) FROM pg_constraint WHERE contype = 'p' AND conrelid = '" + t + "'::regclass"),
            "0");

  // Appended through the table work area...
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(w, 0) << c.Error();
  for (int i = 1; i <= 3; ++i) {
    v40ZQ_InitRecord(c.h, w, nullptr);
    const std::string code = "K" + std::to_string(i);
    // The rows get 1.25, 2.5 and 3.75, values a double holds exactly. F_NUM is set from the 8 raw
    // bytes of the double, while F_CHAR and F_LOGIC are set from text.
    const double num = i * 1.25;
    v40ZQ_SetInternalFld(c.h, w, "F_CHAR", code.c_str());
    v40ZQ_SetInternalFld(c.h, w, "F_NUM", reinterpret_cast<const char*>(&num));
    v40ZQ_SetInternalFld(c.h, w, "F_LOGIC", "T");
    ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
  }
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  // ...and read back through a query work area.
  const std::string sql = "SELECT f_char, f_num, f_logic FROM " + t + " ORDER BY f_char";
  const H_File q = v40ZQ_Query(c.h, const_cast<char*>(sql.c_str()));
  ASSERT_GT(q, 0) << c.Error();
  EXPECT_EQ(v40ZQ_GetColCount(c.h, q), 3);
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0);
  EXPECT_EQ(c.Field(q, "F_CHAR", 8), "K1");
  EXPECT_DOUBLE_EQ(c.Number(q, "F_NUM"), 1.25);
  // Two steps on from K1 land on K3, the last row; the next single step answers -25, the code for
  // the end of the result, and Eof turns 1.
  ASSERT_EQ(v40ZQ_Skip(c.h, q, nullptr, 2, 0), 0);
  EXPECT_EQ(c.Field(q, "F_CHAR", 8), "K3");
  EXPECT_EQ(c.Field(q, "F_LOGIC", 1), "T");
  EXPECT_EQ(v40ZQ_Skip(c.h, q, nullptr, 1, 0), -25);
  EXPECT_EQ(v40ZQ_Eof(c.h, q), 1);
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);

  // The whole result at once, with its structure text.
  char* structure = nullptr;
  char* rows = nullptr;
  int size = 0;
  ASSERT_EQ(v40ZQ_SqlToArr(c.h, sql.c_str(), "", &structure, &rows, &size), 0) << c.Error();
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(std::string(structure).substr(0, 11), "F_CHAR,C,8,") << structure;
  // Rows lie back to back with no separators: 8 bytes for f_char, 8 for the double, 1 for f_logic,
  // 17 in all. Offset 17 is therefore the second row, whose code keeps its padding blanks.
  ASSERT_EQ(size, 3 * (8 + 8 + 1));
  EXPECT_EQ(std::string(rows + 17, 8), "K2      ");
  v40ZQ_FreeMem(structure);
  v40ZQ_FreeMem(rows);
}

TEST_F(SkorvSqlE2E, QueryOfTenThousandRowsCostsAboutOneHundredExchanges) {
  // Rows of about 650 bytes: the server fills a batch up to 64 KiB.
  const std::string t = MakeTable("big", 10000, 600);
  // Declared before the connection so that it is destroyed after it: the session's disconnect
  // still passes through the proxy.
  tCountingProxy proxy(server->port);
  tConn c(proxy.port);
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string sql = "SELECT code, pad, amount FROM " + t + " ORDER BY r_e_c_n_o_";
  const H_File q = v40ZQ_Query(c.h, const_cast<char*>(sql.c_str()));
  ASSERT_GT(q, 0) << c.Error();
  int rows = 0;
  double sum = 0;
  short rc = 0;
  std::string last;
  // A fresh query stands before its first row, so the first skip reads row 1. The limit of 20000
  // ends the loop should the end of the result never be reported; rc would then be 0 and the check
  // below fails.
  while ((rc = v40ZQ_Skip(c.h, q, nullptr, 1, 0)) == 0 && rows < 20000) {
    ++rows;
    sum += c.Number(q, "AMOUNT");
    last = c.Field(q, "CODE", 6);
  }
  EXPECT_EQ(rc, -25);
  EXPECT_EQ(rows, 10000);
  EXPECT_EQ(last, "C10000");
  // The amounts are i + 0.5 for 1 to 10000: 50005000 plus 10000 halves, 50010000. Multiples of 0.5
  // of this size add up without rounding.
  EXPECT_DOUBLE_EQ(sum, 10000.0 * 10001 / 2 + 5000);
  EXPECT_EQ(proxy.Count(30), 0) << "no single skips";
  // About 6.5 MB in batches of 64 KiB makes some 99 exchanges, and the bounds of 80 and 130 leave
  // room for the exact row size. A count near 10000 would mean a request for each row.
  EXPECT_GE(proxy.Count(161), 80);
  EXPECT_LE(proxy.Count(161), 130);
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);
}

TEST_F(SkorvSqlE2E, UpdateDeleteDropAndTransactionsReportWhatTheyDid) {
  const std::string t = MakeTable("upd", 6);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  ASSERT_EQ(c.Exec("UPDATE " + t + " SET pad = 'changed' WHERE r_e_c_n_o_ <= 4"), 0) << c.Error();
  EXPECT_EQ(c.Rows(), 4);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE pad = 'changed'"), "4");
  ASSERT_EQ(c.Exec("DELETE FROM " + t + " WHERE r_e_c_n_o_ > 4"), 0) << c.Error();
  EXPECT_EQ(c.Rows(), 2);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "4");
  EXPECT_EQ(c.Exec("UPDATE " + t + " SET no_such_column = 1"), -19);
  EXPECT_NE(c.Error().find("no_such_column"), std::string::npos);
  // Only the first bytes of a text when a length is given.
  const std::string longer = "DELETE FROM " + t + " WHERE r_e_c_n_o_ = 1 OR r_e_c_n_o_ = 2";
  // Dropping 17 bytes removes "OR r_e_c_n_o_ = 2" and leaves the text ending in "= 1 ". One
  // deleted row shows the length was kept to; the full text would have deleted two.
  ASSERT_EQ(v40ZQ_Execute(c.h, const_cast<char*>(longer.c_str()), int(longer.size() - 17)), 0) << c.Error();
  EXPECT_EQ(c.Rows(), 1);
  // One statement over three rows of parameters.
  const std::string ins = "INSERT INTO " + t + " (code, pad, amount, r_e_c_n_o_) VALUES (?, ?, ?, ?)";
  // Values are separated by \x02 and rows by \x01. The literal is split wherever a digit follows
  // an escape, because "\x021" would be read as one longer escape instead of the separator and the
  // digit 1.
  ASSERT_EQ(v40ZQ_Execute2(c.h, const_cast<char*>(ins.c_str()), 3,
                           const_cast<char*>("X1\x02one\x02" "1\x02" "101\x01X2\x02two\x02" "2\x02" "102\x01"
                                             "X3\x02six\x02" "3\x02" "103")),
            0)
      << c.Error();
  EXPECT_EQ(Psql("SELECT string_agg(trim(code), ',' ORDER BY code) FROM " + t + " WHERE code LIKE 'X%'"), "X1,X2,X3");
  ASSERT_EQ(c.Exec("DELETE FROM " + t + " WHERE code LIKE 'X%'"), 0);
  EXPECT_EQ(c.Rows(), 3);
  // A rolled-back transaction leaves the rows.
  ASSERT_EQ(v40ZQ_StrCmtCtl(c.h), 0) << c.Error();
  // Records 2, 3 and 4 are what is left of the six by now. The delete reports 3 rows inside the
  // transaction, and psql, on a connection of its own, must still count 3 after the rollback.
  ASSERT_EQ(c.Exec("DELETE FROM " + t), 0);
  EXPECT_EQ(c.Rows(), 3);
  EXPECT_EQ(v40ZQ_Rollbk(c.h), 0);
  EXPECT_EQ(v40ZQ_EndCmtCtl(c.h), 0);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "3");

  // A dropped table is gone, and a later open fails cleanly.
  const std::string created = Name("drop");
  ASSERT_EQ(Create(c, created, {{"A", 'C', 2, 0, 0}}), 0) << c.Error();
  ASSERT_EQ(c.Exec("DROP TABLE " + created), 0) << c.Error();
  EXPECT_EQ(Psql("SELECT to_regclass('" + created + "') IS NULL"), "t");
  // The failed open must leave an error text and a live session, not a broken connection.
  EXPECT_LT(v40ZQ_Open(c.h, const_cast<char*>(created.c_str()), false, false), 0);
  EXPECT_NE(c.Error(), "");
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
}

TEST_F(SkorvSqlE2E, PreparedSelectBoundAndExecutedTwice) {
  const std::string t = MakeTable("prep", 5);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const std::string sql = "SELECT code, amount FROM " + t + " WHERE r_e_c_n_o_ = ?";
  const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>(sql.c_str()));
  ASSERT_GT(w, 0) << c.Error();
  // One entry for each parameter, the list ended by an asterisk: here type E with 4 bytes,
  // matching the raw int copied into data.
  char fields[] = "E/004/0/*";
  for (int recno : {2, 4}) {
    char data[4];
    memcpy(data, &recno, 4);
    ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, data), 0) << c.Error();
    ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
    EXPECT_EQ(c.Field(w, "CODE", 6), "C0000" + std::to_string(recno));
    EXPECT_DOUBLE_EQ(c.Number(w, "AMOUNT"), recno + 0.5);
    EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -25);
    // Freeing is refused with -15 while the result is open. Close ends only the result: the
    // statement stays prepared under the same w, which the next round binds again.
    EXPECT_EQ(v40ZQ_SqlFree(c.h, w), -15) << "its cursor is open";
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  }
  char unknown[] = "Q/004/0/*";
  // A refused bind does not use up the statement: it can still be freed once, and the second free
  // answers -11 because w is no longer known.
  EXPECT_EQ(v40ZQ_SqlBind(c.h, w, unknown, const_cast<char*>("1234")), -19);
  EXPECT_NE(c.Error().find("Unknown parameter type [Q]"), std::string::npos);
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), 0);
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), -11);
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
}

// Each execution of a prepared select starts before its first row, the
// second as the first: skips from there read the whole new result, also
// after the last one was read to its end.
TEST_F(SkorvSqlE2E, PreparedSelectReadBySkipsAfterEachBind) {
  const std::string t = MakeTable("prepskip", 5);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const std::string sql = "SELECT code FROM " + t + " WHERE r_e_c_n_o_ > ? ORDER BY r_e_c_n_o_";
  const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>(sql.c_str()));
  ASSERT_GT(w, 0) << c.Error();
  char fields[] = "E/004/0/*";
  // After 0 expects C00001 to C00005, after 3 only C00004 and C00005, so rows left over from the
  // first result would show in the second text.
  for (int after : {0, 3}) {
    SCOPED_TRACE(after);
    char data[4];
    memcpy(data, &after, 4);
    ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, data), 0) << c.Error();
    std::string codes;
    short rc = 0;
    while ((rc = v40ZQ_Skip(c.h, w, nullptr, 1, 0)) == 0) codes += c.Field(w, "CODE", 6) + ",";
    EXPECT_EQ(rc, -25) << c.Error();
    std::string expected;
    for (int n = after + 1; n <= 5; ++n) expected += "C0000" + std::to_string(n) + ",";
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  }
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), 0);
}

// A prepared select of a memo column: its description comes again with the
// first bind, and its memo reads with each row.
TEST_F(SkorvSqlE2E, PreparedSelectOfAMemoColumn) {
  const std::string t = Name("prepmemo");
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
       " (code char(6), notes text); INSERT INTO " + t + " VALUES ('A1', 'first note'), ('B2', 'second'); SELECT 1");
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const std::string sql = "SELECT code, notes FROM " + t + " WHERE code = ?";
  const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>(sql.c_str()));
  ASSERT_GT(w, 0) << c.Error();
  // The length of 6 matches char(6), so the codes bound below are padded with blanks to six bytes.
  char fields[] = "A/006/0/*";
  for (const char* code : {"B2    ", "A1    "}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, const_cast<char*>(code)), 0) << c.Error() << server->Output();
    ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
    EXPECT_EQ(c.Field(w, "CODE", 6), std::string(code, 2));
    // Columns count from 1 here: code is 1 and notes is 2.
    const int len = v40ZQ_Blob_Length(c.h, w, 2, 0);
    ASSERT_GT(len, 0) << c.Error();
    std::string memo(size_t(len), '\0');
    ASSERT_EQ(v40ZQ_Blob_Read(c.h, w, 2, 0, memo.data(), len), 0) << c.Error();
    // Cuts at the first zero byte, so the comparison holds whether or not the length includes a
    // terminator; without one, find gives npos and the whole text is compared.
    EXPECT_EQ(memo.substr(0, memo.find('\0')), code[0] == 'A' ? "first note" : "second");
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  }
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), 0);
}

// A prepared select whose second execution fails: reading it again answers
// an error, and the session goes on.
TEST_F(SkorvSqlE2E, PreparedSelectReadAfterAFailedExecution) {
  const std::string t = MakeTable("prepfail", 3);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  // With divisor 1 the condition holds for all three records; with 0 PostgreSQL raises a division
  // error, which makes the same statement fail on a later execution.
  const std::string sql = "SELECT code FROM " + t + " WHERE r_e_c_n_o_ / ? >= 1 ORDER BY code";
  const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>(sql.c_str()));
  ASSERT_GT(w, 0) << c.Error();
  char fields[] = "E/004/0/*";
  int divisor = 1;
  char data[4];
  memcpy(data, &divisor, 4);
  ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, data), 0) << c.Error();
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
  // Leaves the cursor on the second of three rows, so the next bind meets a result that is still
  // open.
  ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(w, "CODE", 6), "C00002");
  // Refused (its cursor is still open, or the division): the statement is closed.
  divisor = 0;
  memcpy(data, &divisor, 4);
  EXPECT_EQ(v40ZQ_SqlBind(c.h, w, fields, data), -19);
  EXPECT_NE(c.Error(), "");
  // Back to the top runs the statement again: refused with a text.
  EXPECT_LT(v40ZQ_First(c.h, w, nullptr, 0), 0);
  EXPECT_NE(c.Error().find("Cannot execute non-prepared Statement"), std::string::npos) << c.Error();
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
  v40ZQ_Close(c.h, w);
  // The session goes on.
  const H_File q = v40ZQ_Query(c.h, const_cast<char*>(("SELECT code FROM " + t + " ORDER BY code").c_str()));
  ASSERT_GT(q, 0) << c.Error() << server->Output();
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(q, "CODE", 6), "C00001");
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);
}

TEST_F(SkorvSqlE2E, BadNamesAndTypesCreateNothing) {
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const std::string t = Name("badn");
  // Each case pairs one bad name or type with a piece of the error text expected for it, so a
  // refusal for another reason does not pass.
  struct {
    std::string table;
    tField field;
    const char* text;
  } cases[] = {
      {t + ";DROP TABLE x", {"A", 'C', 2, 0, 0}, "Invalid table name"},
      {t, {"A B", 'C', 2, 0, 0}, "Invalid field name"},
      {t, {"A'--", 'C', 2, 0, 0}, "Invalid field name"},
      {t, {"A", 'Z', 2, 0, 0}, "unsupported type [Z]"},
  };
  for (auto& k : cases) {
    EXPECT_EQ(Create(c, k.table, {k.field}), -19) << k.table;
    EXPECT_NE(c.Error().find(k.text), std::string::npos) << k.text;
    // The search by prefix also finds a table made under the part of the first name before its
    // semicolon.
    EXPECT_EQ(Psql("SELECT count(*) FROM pg_class WHERE relname LIKE '" + t + "%'"), "0");
  }
  // The same table name with a proper field succeeds, so the refusals above were due to the bad
  // parts and left nothing in the way.
  EXPECT_EQ(Create(c, t, {{"A", 'C', 2, 0, 0}}), 0) << c.Error();
}

TEST_F(SkorvSqlE2E, ReadOnlyConnectionRefusesEveryWritingPath) {
  const std::string t = MakeTable("ro", 2);
  tConn c(server->port, "POSTGRES/SQLCRO");
  ASSERT_EQ(c.rc, 0) << server->Output();
  EXPECT_EQ(c.Exec("UPDATE " + t + " SET pad = 'ro'"), -19);
  EXPECT_NE(c.Error().find("READONLY"), std::string::npos);
  EXPECT_EQ(c.Exec("DROP TABLE " + t), -19);
  const std::string del = "DELETE FROM " + t + " WHERE code = ?";
  EXPECT_EQ(v40ZQ_Execute2(c.h, const_cast<char*>(del.c_str()), 1, const_cast<char*>("C00001")), -19);
  const std::string created = Name("rocreate");
  EXPECT_EQ(Create(c, created, {{"A", 'C', 2, 0, 0}}), -19);
  // An UPDATE with RETURNING writes and yields rows, which lets it go through the calls meant for
  // reading: v40ZQ_Query2 here and v40ZQ_SqlToArr below.
  const std::string upd = "UPDATE " + t + " SET pad = ? RETURNING code";
  EXPECT_LT(v40ZQ_Query2(c.h, const_cast<char*>(upd.c_str()), const_cast<char*>("ro")), 0);
  const std::string all = "DELETE FROM " + t;
  EXPECT_LT(v40ZQ_SqlPrepare(c.h, const_cast<char*>(all.c_str())), 0);
  char* s = nullptr;
  char* r = nullptr;
  int n = 0;
  EXPECT_LT(v40ZQ_SqlToArr(c.h, upd.c_str(), "ro", &s, &r, &n), 0);
  // The pads were made as 'pad 1' and 'pad 2', so a count of 2 shows at once that no row was
  // deleted and none was updated to 'ro'.
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE pad <> 'ro'"), "2");
  EXPECT_EQ(Psql("SELECT to_regclass('" + created + "') IS NULL"), "t");
  const std::string sel = "SELECT code FROM " + t;
  const H_File q = v40ZQ_Query(c.h, const_cast<char*>(sel.c_str()));
  EXPECT_GT(q, 0) << "reading still works: " << c.Error();
  v40ZQ_Close(c.h, q);
}

TEST_F(SkorvSqlE2E, CatalogueViewsAndDropOfACreatedTable) {
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_Zix h = c.h;
  // In capitals because the names the library returns are compared with t as it stands. PostgreSQL
  // folds unquoted names to lower case, so the psql checks use lower() where they compare text;
  // to_regclass folds by itself.
  const std::string t = Upper(Name("cat"));
  ASSERT_EQ(Create(c, t, {{"CODE", 'C', 6, 0, 0}, {"AMOUNT", 'N', 10, 10, 2}}), 0) << c.Error();
  EXPECT_EQ(v40ZQ_CanOpen(h, t.c_str(), ""), 1);
  EXPECT_EQ(v40ZQ_CanOpen(h, (t + "_none").c_str(), ""), 0);
  char data[4096] = "";
  EXPECT_EQ(v40ZQ_Struct(h, (" " + t + " ").c_str(), data), 0) << c.Error();
  const std::string s = data;
  EXPECT_EQ(s.substr(0, 5), "CODE\n") << s;
  EXPECT_NE(s.find("\n6\n0\n67\nAMOUNT\n"), std::string::npos) << "size, precision, 'C'; then the next column: " << s;
  EXPECT_NE(s.find("R_E_C_N_O_\n"), std::string::npos) << s;

  const std::string v = Upper(Name("v"));
  // These calls differ in what success looks like: v40ZQ_ViewOne and v40ZQ_ViewStruct answer 1,
  // while v40ZQ_HasView answers 0 when it found views.
  ASSERT_EQ(v40ZQ_ViewOne(h, v.c_str(), t.c_str()), 1) << c.Error();
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + v + "')"), "1");
  EXPECT_EQ(v40ZQ_IsView(h, v.c_str()), 1);
  EXPECT_EQ(v40ZQ_IsView(h, t.c_str()), 0);
  char list[SKORV_KEYS_TEXT] = "-";
  EXPECT_EQ(v40ZQ_HasView(h, t.c_str(), list), 0) << "views found";
  EXPECT_NE(std::string(list).find(v), std::string::npos) << list;
  char master[SKORV_KEYS_TEXT] = "", fields[SKORV_KEYS_TEXT] = "";
  EXPECT_EQ(v40ZQ_ViewStruct(h, v.c_str(), master, fields), 1) << c.Error();
  EXPECT_EQ(std::string(master), t);
  EXPECT_EQ(std::string(fields), t + ",CODE," + t + ",AMOUNT");
  // A table with a view over it stays.
  EXPECT_LT(v40ZQ_DeleteFile(h, t.c_str()), 0);
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NOT NULL"), "t");
  // The view has to go first: the table's own delete was refused while the view depended on it and
  // succeeds below once it is gone.
  ASSERT_EQ(v40ZQ_DeleteFile(h, v.c_str()), 0) << c.Error();
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + v + "')"), "0");
  EXPECT_EQ(v40ZQ_Refresh(h, t.c_str()), 0) << c.Error();
  EXPECT_EQ(v40ZQ_DeleteFile(h, t.c_str()), 0) << c.Error();
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NULL"), "t");
  EXPECT_EQ(v40ZQ_CanOpen(h, t.c_str(), ""), 0);
  EXPECT_LT(v40ZQ_Open(h, const_cast<char*>(t.c_str()), false, false), 0);
}

// A handle connected on one thread and used on another (one thread at a
// time, as the library allows): the other thread works under the string
// size the server gave the handle, not its own default of about 1 MiB.
TEST_F(SkorvSqlE2E, AHandleUsedOnAnotherThreadKeepsTheServersStringSize) {
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const std::string t = Upper(Name("bigbulk"));
  ASSERT_EQ(Create(c, t, {{"CODE", 'C', 6, 0, 0}}), 0) << c.Error();
  // 1.6 MB of rows: past the default, within the server's 50 MB.
  const int n = 200000;
  std::string rows;
  auto put = [&](int32_t v) { rows.append(reinterpret_cast<const char*>(&v), 4); };
  put(n);
  put(1);
  for (int i = 0; i < n; ++i) {
    // 100 + i % 900 stays within 100 to 999, so each value is "R" and three digits and the fixed
    // length of 4 is right. With its length a value takes 8 bytes, and the whole buffer is 8 +
    // 200000 * 8 = 1600008 bytes.
    put(4);
    rows += "R" + std::to_string(100 + i % 900);
  }
  ASSERT_GT(rows.size(), size_t(1048576 + 1024)) << "a thread's string size before any connect";
  short rc = 1;
  std::thread other([&] {
    rc = v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code"), rows.data(), int(rows.size()));
  });
  // Joining before rc and the error text are read keeps the handle to one thread at a time and
  // makes the write to rc visible here.
  other.join();
  EXPECT_EQ(rc, 0) << c.Error();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), std::to_string(n));
}

TEST_F(SkorvSqlE2E, BulkInsertAndProcedureOutputs) {
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_Zix h = c.h;
  const std::string t = Upper(Name("bulk"));
  ASSERT_EQ(Create(c, t, {{"CODE", 'C', 6, 0, 0}, {"AMOUNT", 'N', 10, 10, 2}}), 0) << c.Error();
  // Rows, columns, then each value as its length and bytes.
  std::string rows;
  auto put = [&](int32_t v) { rows.append(reinterpret_cast<const char*>(&v), 4); };
  put(2);
  put(2);
  for (const char* v : {"B1", "1.5", "B2", "2.5"}) {
    put(int32_t(strlen(v)));
    rows += v;
  }
  ASSERT_EQ(v40ZQ_DBInsert(h, const_cast<char*>(t.c_str()), const_cast<char*>("code,amount"), rows.data(),
                           int(rows.size())),
            0)
      << c.Error();
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '=' || amount, ',' ORDER BY r_e_c_n_o_) FROM " + t), "B1=1.5,B2=2.5");
  EXPECT_EQ(v40ZQ_DBInsert2(h, const_cast<char*>(t.c_str()), const_cast<char*>("code"), rows.data(), 0, 1), -19);

  const std::string p = "sks_proc_" + std::to_string(getpid());
  Psql("CREATE OR REPLACE FUNCTION " + p +
       "(a varchar, n numeric, OUT s varchar, OUT k integer) AS $$ BEGIN s := a || '!'; k := n::integer + 5; END $$ "
       "LANGUAGE plpgsql");
  EXPECT_EQ(v40ZQ_SPExist(h, p.c_str()), 1);
  EXPECT_EQ(v40ZQ_SPExist(h, (p + "_none").c_str()), 0);
  char desc[64];
  // The first entry describes the procedure's name, by its length, and the others its inputs: 2
  // bytes of text and an 8-byte double. The data follows in the same order without gaps, so the
  // double starts at the name's size plus 2.
  snprintf(desc, sizeof desc, "C/%03d/0/A/002/0/F/008/0/*", int(p.size()));
  char data[4096] = {};
  memcpy(data, p.data(), p.size());
  memcpy(data + p.size(), "ab", 2);
  const double two = 2;
  memcpy(data + p.size() + 2, &two, 8);
  // Answers the number of outputs, and overwrites desc and data with them: "ab!" as 3 bytes, then
  // 2 + 5 = 7 at offset 3. The integer output comes back as an 8-byte double, hence the memcpy
  // into k.
  ASSERT_EQ(v40ZQ_ProcExec(h, desc, data, 0), 2) << c.Error();
  EXPECT_STREQ(desc, "C/003/0/F/008/0/*");
  EXPECT_EQ(std::string(data, 3), "ab!");
  double k = 0;
  memcpy(&k, data + 3, 8);
  EXPECT_EQ(k, 7.0);
  // Output parameters are not part of a PostgreSQL function's signature, so the input types alone
  // identify it. The function is not in the tables list, so it is dropped here.
  Psql("DROP FUNCTION " + p + "(varchar, numeric)");
}

TEST_F(SkorvSqlE2E, InformationAndIndexRequests) {
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  char text[256] = "";
  EXPECT_EQ(v40ZQ_GetInfo(c.h, 18, text, 0, sizeof text), 3);
  EXPECT_STREQ(text, "64");
  char* reply = nullptr;
  EXPECT_EQ(v40ZQ_GetInfo2(c.h, 18, const_cast<char*>(""), &reply), 3);
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply, "64");
  v40ZQ_FreeMem(reply);
  // The session id, and the same through the internal function.
  const int sid = v40ZQ_GetSID(c.h);
  EXPECT_GT(sid, 0);
  char internal[64] = "";
  EXPECT_GT(v40ZQ_InternalF(c.h, 6, internal, 0, sizeof internal), 1);
  EXPECT_EQ(std::string(internal), std::to_string(sid));
  // Starts at 99 so that the 0 checked below must have been written by the call; exists and type
  // further down begin with telling values for the same reason.
  unsigned ms = 99;
  EXPECT_EQ(v40ZQ_Ping(c.h, 0, &ms), 1);
  EXPECT_EQ(ms, 0u);
  int location = 0;
  EXPECT_EQ(ZQ_SkorvSetLocation(c.h, location), -41);
  location = 5;
  EXPECT_EQ(ZQ_SkorvSetLocation(c.h, location), 0);
  bool exists = true;
  char type[SKORV_SERVER_TEXT] = "-";
  EXPECT_EQ(v40ZQ_Object(c.h, "#NEVERMADE", &exists, type), 0);
  EXPECT_FALSE(exists);
  char check[512];
  EXPECT_GE(v40ZQ_Checkup(c.h, check, 500), 0);
  // Session options, the answer cut to the reply size.
  char answer[8] = "-";
  EXPECT_EQ(v40ZQ_Config(c.h, "SETMEMOINQUERY=OFF", answer, 7), 0);
  EXPECT_STREQ(answer, "OK");
  EXPECT_EQ(v40ZQ_Config(c.h, "GETMEMOINQUERY", answer, 7), 0);
  EXPECT_STREQ(answer, "OFF");
  // A bad option value still returns 0; the verdict is in the answer text, so a caller has to read
  // both.
  EXPECT_EQ(v40ZQ_Config(c.h, "SETMEMOINQUERY=maybe", answer, 7), 0);
  EXPECT_STREQ(answer, "INVALID") << "cut to 7 characters and terminated";

  // An index made on the open table shows in its key list, and goes again.
  const std::string t = Upper(Name("idx"));
  ASSERT_EQ(Create(c, t, {{"CODE", 'C', 6, 0, 0}, {"NAME", 'C', 10, 0, 0}}), 0) << c.Error();
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(w, 0) << c.Error();
  const std::string index = t + "_1";
  ASSERT_EQ(v40ZQ_CreateIndex(c.h, w, const_cast<char*>(index.c_str()), const_cast<char*>("NAME+CODE")), 0)
      << c.Error();
  char keys[SKORV_KEYS_TEXT] = "";
  EXPECT_GE(v40ZQ_GetKeyNames(c.h, w, keys), 1);
  EXPECT_NE(std::string(keys).find(index), std::string::npos) << keys;
  EXPECT_EQ(v40ZQ_SetKeyC(c.h, w, index.c_str()), 0) << "the new index is known by name";
  EXPECT_EQ(v40ZQ_CreateIndex(c.h, w, const_cast<char*>("X;DROP"), const_cast<char*>("CODE")), -19);
  EXPECT_NE(c.Error().find("Invalid index name"), std::string::npos);
  v40ZQ_Close(c.h, w);
  // The index is dropped by table and index name, with no work area, after the open table was
  // closed.
  EXPECT_EQ(v40ZQ_DeleteIndex(c.h, t.c_str(), index.c_str()), 0) << c.Error();
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_indexes WHERE indexname = lower('" + index + "')"), "0");
}

}  // namespace
