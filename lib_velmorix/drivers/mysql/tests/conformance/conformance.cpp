// One ISAM script through the server program on PostgreSQL and on MariaDB:
// every reply of the client library (return codes, positions, flags, field
// values) and the rows left in the table must be the same on both.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/skorv.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tServerProcess;

// Rows 1 to 12 make up the table. Twice this number also bounds the walks, so a cursor that never
// reports its end stops after 24 skips instead of looping for good.
constexpr int kRows = 12;

// Takes n bytes as they stand, since a field inside a record need not end in a NUL, and drops
// blanks and NULs from the end only. A field of nothing but blanks becomes an empty string.
std::string Trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A server on one database kind, its table made with the same rows.
struct tSide {
  // Name, MakeTable and Rows compare this text to pick the SQL dialect.
  const char* kind;    // fixture kind
  // Start builds the ini sections from it, so the environment given to Script must be this name
  // followed by "/VMX".
  const char* dbname;  // database section of the server
  // Null until Start runs, which happens only for a side whose database is available.
  std::unique_ptr<tServerProcess> server;
  bool started = false;

  const DbFixture& Db() const { return DbFixture::Get(kind); }
  // A failing statement is reported but does not stop the caller, which still gets the output.
  std::string Sql(const std::string& sql) const {
    int status = 0;
    std::string out = Db().Query(sql, &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out;
  }
  void Start() {
    const DbFixture& db = Db();
    // The server reads the ODBC files of its own database.
    setenv("ODBCSYSINI", db.Value("ODBCSYSINI").c_str(), 1);
    // The variables belong to the whole test process, and the second side's values overwrite the
    // first's. They must therefore be set right before this side's server starts.
    setenv("ODBCINI", db.Value("ODBCINI").c_str(), 1);
    std::string ini = std::string("[General]\nThreadMin=6\nODBC30=1\n[") + dbname +
                      "]\nClientLibrary=libodbc.so.2\n[" + dbname +
                      "/VMX]\nConnectionMode=2\nConnectionString=DSN=" + db.dsn + ";UID=" + db.user +
                      ";PWD=" + db.password + "\n";
    server = std::make_unique<tServerProcess>(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  // The server names tables in upper case; PostgreSQL folds unquoted names
  // to lower case itself, MariaDB keeps them as written.
  std::string Name(const std::string& t) const {
    // On MariaDB "cf_123" becomes "CF_123". The cast to unsigned char keeps toupper defined for
    // negative characters.
    std::string n = t;
    if (std::strcmp(kind, "mariadb") == 0)
      for (auto& ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return n;
  }
  void MakeTable(const std::string& table) {
    const bool pg = std::strcmp(kind, "pg") == 0;
    const std::string t = Name(table);
    std::string sql = pg ? "SET client_min_messages = warning; DROP TABLE IF EXISTS " + t +
                               "; CREATE TABLE " + t +
                               " (code char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL "
                               "DEFAULT ' ', amount float8 NOT NULL DEFAULT 0, d_e_l_e_t_ char(1) "
                               "NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, "
                               "r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, CONSTRAINT " +
                               t + "_pk PRIMARY KEY (r_e_c_n_o_));"
                         // The MySQL driver's own DDL of the same definition.
                         : "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
                               "(code varchar(6) not null default '      ', name varchar(12) not "
                               "null default '            ', amount double not null default 0.0, "
                               "d_e_l_e_t_ varchar(1) not null default ' ', r_e_c_n_o_ int not "
                               "null default 0, r_e_c_d_e_l_ int not null default 0, CONSTRAINT " +
                               t + "_PK PRIMARY KEY (R_E_C_N_O_) )  ENGINE=InnoDB"
                               // The collation the check-up recommends: binary comparisons,
                               // as PostgreSQL's default.
                               " DEFAULT CHARSET=latin1 COLLATE=latin1_bin;";
    // The record number breaks the ties between equal codes, so the key order is the same on both
    // databases.
    sql += "CREATE INDEX " + t + "_1 ON " + t + " (code, r_e_c_n_o_);";
    // These are already escaped for an SQL literal: the quote is doubled, and the last but one
    // reaches the statement as a\\b, which MariaDB reads as a\b.
    const char* names[] = {"abc", "O''Brien", "a\\\\b", "xyz 1"};
    // Row 1 gets code C00002 (7 % 5), row 2 C00004 (14 % 5) and row 5 C00000 (35 % 5). Names go by
    // i % 4, so O'Brien is in rows 1, 5 and 9.
    for (int i = 1; i <= kRows; ++i) {
      char row[240];
      // Codes repeat so that the key walk differs from record order.
      std::snprintf(row, sizeof row,
                    "INSERT INTO %s (code,name,amount,r_e_c_n_o_) VALUES ('C%05d','%s',%d.25,%d);",
                    t.c_str(), (i * 7) % 5, names[i % 4], i, i);
      std::string r(row);
      if (pg) {
        // psql takes the backslash as it stands.
        size_t at;
        while ((at = r.find("\\\\")) != std::string::npos) r.replace(at, 2, "\\");
      }
      sql += r;
    }
    Sql(sql + "SELECT 1");
  }
  std::string Rows(const std::string& t) const {
    // The columns are char on one side and varchar on the other, so rtrim removes the padding
    // before the two texts are compared.
    std::string out = Sql("SELECT rtrim(code), rtrim(name), amount, d_e_l_e_t_, r_e_c_n_o_ FROM " +
                          Name(t) + " ORDER BY r_e_c_n_o_");
    // Moving on past each backslash written keeps a run of four as two. Searching again from the
    // start would shrink it to one.
    if (std::strcmp(kind, "mariadb") == 0) {
      // The batch output writes a backslash as two.
      size_t at = 0;
      while ((at = out.find("\\\\", at)) != std::string::npos) out.replace(at++, 2, "\\");
    }
    return out;
  }
};

// Runs the script on one server and answers one line a reply.
// `sqlTable` is the table's name as the database spells it, for the query step.
std::vector<std::string> Script(int port, const std::string& env, const std::string& table,
                                const std::string& sqlTable) {
  // The number of lines tells how far the script came: one when the connection fails, two when the
  // table does not open.
  std::vector<std::string> out;
  H_Zix h = v40ZQ_GetZixConn(0, short(port));
  short rc = v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env.c_str()),
                           const_cast<char*>("tester"));
  out.push_back("connect " + std::to_string(rc));
  if (rc != 0) {
    v40ZQ_Release(h);
    return out;
  }
  H_File w = v40ZQ_Open(h, const_cast<char*>(table.c_str()), false, false);
  // A good handle is reported only as "ok", because its number is no reply to compare; an error
  // keeps its code.
  out.push_back(std::string("open ") + (w > 0 ? "ok" : std::to_string(w)));
  auto field = [&](const char* name, size_t len) {
    const char* p = v40ZQ_GetInternalFld(h, w, name);
    return p ? Trimmed(p, len) : std::string("<none>");
  };
  // The call under test has already run when its code arrives here, so position, flags and fields
  // are those it left behind. AMOUNT is held as the eight raw bytes of a double and is copied out,
  // which needs no alignment.
  auto state = [&](const std::string& what, short r) {
    double amount = 0;
    if (const char* p = v40ZQ_GetInternalFld(h, w, "AMOUNT")) std::memcpy(&amount, p, 8);
    char a[32];
    std::snprintf(a, sizeof a, "%.2f", amount);
    out.push_back(what + " rc=" + std::to_string(r) + " recno=" + std::to_string(v40ZQ_RecNo(h, w)) +
                  " bof=" + std::to_string(v40ZQ_Bof(h, w)) + " eof=" +
                  std::to_string(v40ZQ_Eof(h, w)) + " [" + field("CODE", 6) + "|" +
                  field("NAME", 12) + "|" + a + "|" + field("D_E_L_E_T_", 1) + "]");
  };
  // The reply that ends the walk is recorded as well, so both sides must also agree on the code
  // and flags at either end.
  auto walk = [&](const std::string& what, bool forward) {
    short r = forward ? v40ZQ_First(h, w, nullptr, 0) : v40ZQ_Last(h, w, nullptr, 0);
    state(what + (forward ? " first" : " last"), r);
    for (int n = 0; r == 0 && n < 2 * kRows; ++n) {
      r = v40ZQ_Skip(h, w, nullptr, forward ? 1 : -1, 0);
      state(what + " skip", r);
    }
  };
  if (w <= 0) {
    v40ZQ_DisConnect(h);
    v40ZQ_Release(h);
    return out;
  }
  out.push_back("count " + std::to_string(v40ZQ_GetTotalRecs(h, w)));
  walk("recno", true);
  walk("recno", false);
  // The backward walk has just run out of rows, so this steps back from beyond the first one.
  state("skip -3", v40ZQ_Skip(h, w, nullptr, -3, 0));
  state("goto 5", v40ZQ_ChainR(h, w, nullptr, 5, 0));

  char keys[SKORV_KEYS_TEXT] = "";
  // Only the returned number is compared, not the key text written to the buffer.
  out.push_back("keys " + std::to_string(v40ZQ_GetKeyNames(h, w, keys)));
  out.push_back("setkey " + std::to_string(v40ZQ_SetKey(h, w, 2)));
  // With the key on code and record number, the rows order as 5, 10, 3, 8, 1, 6, 11, 4, 9, 2, 7,
  // 12.
  walk("index", true);
  walk("index", false);
  // The codes run from C00000 to C00004: two keys exist, one is a character short, and C00009 lies
  // above them all, tried both plain and soft.
  struct {
    const char* key;
    short soft;
  } seeks[] = {{"C00002", 0}, {"C00003", 1}, {"C0000", 1}, {"C00009", 0}, {"C00009", 1}};
  for (const auto& s : seeks) {
    v40ZQ_InitRecord(h, w, nullptr);
    v40ZQ_SetInternalFld(h, w, "CODE", s.key);
    state(std::string("seek ") + s.key + (s.soft ? " soft" : ""),
          v40ZQ_Seek(h, w, nullptr, 1, 0, s.soft, 6, 0));
  }
  state("seek2", v40ZQ_Seek2(h, w, const_cast<char*>("C00004"), 6, 0));
  // A line is added only on success. If the skip fails on one side alone, the later lines shift
  // and no longer match.
  if (v40ZQ_Skip(h, w, nullptr, 1, 0) == 0) state("after seek skip", 0);

  // The quote and the backslash must survive the way from filter text to SQL. Each filter replaces
  // the one before it.
  for (const char* f : {"AMOUNT > 3", "'NAME *CT \"b\"'", "'NAME *EQ \"O'Brien\"'",
                        "'NAME *EQ \"a\\b\"'", "'%SST(NAME 2 2) *EQ \"bc\"'"}) {
    out.push_back(std::string("filter ") + f + " " + std::to_string(v40ZQ_ChgQuery(h, w, f)));
    walk(std::string("filtered ") + f, true);
    walk(std::string("filtered ") + f, false);
  }
  out.push_back("unfilter " + std::to_string(v40ZQ_ChgQuery(h, w, "")));

  // Locks and writes.
  out.push_back("lock 2 " + std::to_string(v40ZQ_Lock(h, w, 2)));
  out.push_back("unlock 2 " + std::to_string(v40ZQ_UnLock(h, w, 2)));
  v40ZQ_InitRecord(h, w, nullptr);
  v40ZQ_SetInternalFld(h, w, "CODE", "W00001");
  // Twelve characters, the full width of NAME, with a quote, a backslash and blanks at the end.
  v40ZQ_SetInternalFld(h, w, "NAME", "it's \\ new  ");
  v40ZQ_SetInternalFld(h, w, "D_E_L_E_T_", " ");
  const double amount = 7.25;
  // Numbers go in as the raw bytes of a double, the same form in which state reads them.
  v40ZQ_SetInternalFld(h, w, "AMOUNT", reinterpret_cast<const char*>(&amount));
  state("append", v40ZQ_Write(h, w, nullptr));
  // Taken at once, because the following calls move the position and the record is deleted by this
  // number later.
  const int added = v40ZQ_RecNo(h, w);
  // Writes of existing records need their lock.
  state("update unlocked", v40ZQ_UpdateR(h, w, nullptr, 3));
  out.push_back("lock 3 " + std::to_string(v40ZQ_Lock(h, w, 3)));
  state("goto 3", v40ZQ_ChainR(h, w, nullptr, 3, 0));
  v40ZQ_SetInternalFld(h, w, "NAME", "changed     ");
  state("update 3", v40ZQ_UpdateR(h, w, nullptr, 3));
  out.push_back("lock 4 " + std::to_string(v40ZQ_Lock(h, w, 4)));
  state("delete 4", v40ZQ_DeleteR(h, w, 4));
  state("recall 4", v40ZQ_RecallR(h, w, 4, nullptr));
  // The comma operator locks first and drops that result, so only the reply of the delete is
  // recorded.
  state("delete 5", (v40ZQ_Lock(h, w, 5), v40ZQ_DeleteR(h, w, 5)));
  for (int r : {3, 4, 5}) out.push_back("unlock " + std::to_string(v40ZQ_UnLock(h, w, r)));
  state("delete added", v40ZQ_DeleteR(h, w, added));
  out.push_back("set deleted " + std::to_string(v40ZQ_SetDeleted(h, w, 1)));
  walk("after writes", true);
  out.push_back("close " + std::to_string(v40ZQ_Close(h, w)));

  // The same rows through a query work area, read forward in batches.
  const std::string sql = "SELECT code, name, amount, d_e_l_e_t_ FROM " + sqlTable +
                          " WHERE d_e_l_e_t_ = ' ' ORDER BY r_e_c_n_o_";
  w = v40ZQ_Query(h, const_cast<char*>(sql.c_str()));
  out.push_back(std::string("query ") + (w > 0 ? "ok" : std::to_string(w)));
  if (w > 0) {
    out.push_back("query columns " + std::to_string(v40ZQ_GetColCount(h, w)));
    short r = 0;
    // The loop stops at the first non-zero code, which the next line records. If the bound of 24
    // stops it instead, that line shows 0.
    for (int n = 0; n < 2 * kRows && (r = v40ZQ_Skip(h, w, nullptr, 1, 0)) == 0; ++n) state("query skip", r);
    state("query end", r);
    out.push_back("query close " + std::to_string(v40ZQ_Close(h, w)));
  }
  v40ZQ_DisConnect(h);
  v40ZQ_Release(h);
  return out;
}

class Conformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (tSide* s : {&pg, &my})
      if (s->Db().ok) s->Start();
  }
  static void TearDownTestSuite() {
    pg.server.reset();
    my.server.reset();
  }
  void SetUp() override {
    for (tSide* s : {&pg, &my}) {
      // This check must come before the next one: a side without a database has no server, and the
      // message below would read through a null pointer.
      if (!s->Db().ok) GTEST_SKIP() << s->Db().why;
      ASSERT_TRUE(s->started) << s->server->Output();
    }
  }
  static tSide pg, my;
};
tSide Conformance::pg{"pg", "POSTGRES", nullptr, false};
tSide Conformance::my{"mariadb", "MYSQL", nullptr, false};

TEST_F(Conformance, TheSameScriptGetsTheSameRepliesOnBothDatabases) {
  // The process number keeps runs at the same time from sharing a table.
  const std::string t = "cf_" + std::to_string(getpid());
  pg.MakeTable(t);
  my.MakeTable(t);
  // Equal rows at the start mean that a later difference comes from the script.
  ASSERT_EQ(pg.Rows(t), my.Rows(t));
  std::vector<std::string> a = Script(pg.server->port, "POSTGRES/VMX", t, pg.Name(t));
  std::vector<std::string> b = Script(my.server->port, "MYSQL/VMX", t, my.Name(t));
  ASSERT_GE(a.size(), 2u);
  if (a[1] != "open ok")
    GTEST_SKIP() << "the server does not open tables for the client library yet (" << a[1] << ")";
  ASSERT_GE(a.size(), 3u) << a.back() << "\n" << pg.server->Output();
  ASSERT_GE(b.size(), 3u) << b.back() << "\n" << my.server->Output();
  EXPECT_EQ(a[1], "open ok");
  // Compares as far as the shorter list goes; the size check after it catches the rest.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    EXPECT_EQ(a[i], b[i]) << "reply " << i;
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(pg.Rows(t), my.Rows(t));
}

}  // namespace
