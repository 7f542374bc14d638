// What the client library's PostgreSQL tests share: the fixture, psql, the
// trimming of fixed-width fields, a connected handle, test tables made by
// psql, the server's ini, and a private cluster for the tests that stop the
// database.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <functional>
#include <thread>

#include "client/skorv.h"
#include "client/tests/otherprocess.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace skorvpg {

using velmorix::testing::DbFixture;
using velmorix::testing::tServerProcess;

inline const DbFixture& Db() { return DbFixture::Get("pg"); }

inline std::string Psql(const std::string& sql, const DbFixture& db = Db()) {
  int status = 0;
  return db.Query(sql, &status);
}

inline std::string Trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The server's ini with one environment POSTGRES/VMX on `connection`.
inline std::string ServerIni(const std::string& connection, const std::string& extra = "",
                             const std::string& general = "ThreadMin=6\n") {
  return "[General]\n" + general + "ODBC30=1\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\nConnectionMode=2\n"
         "ConnectionString=" + connection + "\n" + extra;
}
inline std::string FixtureConnection(const DbFixture& db = Db()) {
  if (db.dsn.empty())
    return "DRIVER={PostgreSQL ANSI};Servername=" + db.host + ";Port=" + db.port + ";Database=" + db.database +
           ";UID=" + db.user + ";PWD=" + db.password;
  return "DSN=" + db.dsn + ";UID=" + db.user + ";PWD=" + db.password;
}

// A connected handle, released at the end of the scope.
struct tConn {
  H_Zix h = nullptr;
  short rc = 1;
  explicit tConn(int port, const char* env = "POSTGRES/VMX") {
    h = v40ZQ_GetZixConn(0, short(port));
    rc = v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env), const_cast<char*>("tester"));
  }
  ~tConn() {
    v40ZQ_DisConnect(h);
    v40ZQ_Release(h);
  }
  tConn(const tConn&) = delete;
  tConn& operator=(const tConn&) = delete;
  H_File Open(const std::string& table) { return v40ZQ_Open(h, const_cast<char*>(table.c_str()), false, false); }
  std::string Field(H_File w, const char* name, size_t len) {
    const char* p = v40ZQ_GetInternalFld(h, w, name);
    return p ? Trimmed(p, len) : "<none>";
  }
  double Amount(H_File w) {
    double d = 0;
    if (const char* p = v40ZQ_GetInternalFld(h, w, "AMOUNT")) memcpy(&d, p, 8);
    return d;
  }
  // Appends (code, name, amount) to an open table of MakeTable's shape.
  short Append(H_File w, const std::string& code, const std::string& name, double amount) {
    v40ZQ_InitRecord(h, w, nullptr);
    std::string c = code, n = name;
    c.resize(6, ' ');
    n.resize(12, ' ');
    v40ZQ_SetInternalFld(h, w, "CODE", c.c_str());
    v40ZQ_SetInternalFld(h, w, "NAME", n.c_str());
    v40ZQ_SetInternalFld(h, w, "D_E_L_E_T_", " ");
    v40ZQ_SetInternalFld(h, w, "AMOUNT", reinterpret_cast<const char*>(&amount));
    return v40ZQ_Write(h, w, nullptr);
  }
};

// Rows ("C%05d", "name %d", i + 0.5) with the control columns and an index on code.
inline std::string MakeTable(const std::string& tag, int rows, const DbFixture& db = Db()) {
  std::string t = "sk_" + tag + "_" + std::to_string(getpid());
  std::string sql = "SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
                    " (code char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', amount float8 "
                    "NOT NULL DEFAULT 0, d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL "
                    "DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, CONSTRAINT " +
                    t + "_pk PRIMARY KEY (r_e_c_n_o_)); CREATE INDEX " + t + "_1 ON " + t + " (code, r_e_c_n_o_);";
  if (rows > 0)
    sql += "INSERT INTO " + t + " (code,name,amount,r_e_c_n_o_) SELECT 'C' || lpad(i::text, 5, '0'), 'name ' || i, " +
           "i + 0.5, i FROM generate_series(1," + std::to_string(rows) + ") i;";
  Psql(sql + "SELECT 1", db);
  return t;
}

inline bool WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// A PostgreSQL cluster of the test's own, made by the fixture script, that the
// test may stop and start again (the shared fixture serves tests beside it).
class tPrivatePg {
 public:
  explicit tPrivatePg(const std::string& options = "") : opts(options) {
    char tmpl[] = "/tmp/vmxpg-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    envDir = tmpl;
    const std::string envFile = envDir + "/pg.env";
    if (system(("'" VELMORIX_SOURCE_DIR "/tests/support/pg.sh' start '" + envFile + "' >/dev/null").c_str()) != 0)
      return;
    if (!db.Read("pg", envFile)) return;
    db.dsn.clear();  // its DSN lives in an odbc.ini this process does not read
    dir = db.Value("VELMORIX_PG_DIR");
    db.ok = !db.port.empty();
    if (db.ok && !opts.empty()) db.ok = Stop() && Start();
  }
  ~tPrivatePg() {
    if (!envDir.empty()) {
      (void)!system(("'" VELMORIX_SOURCE_DIR "/tests/support/pg.sh' stop '" + envDir + "/pg.env' >/dev/null 2>&1").c_str());
      (void)!system(("rm -rf '" + envDir + "'").c_str());
    }
  }
  bool Stop() { return PgCtl("-m fast -w stop"); }
  bool Start() {
    return PgCtl("-w -t 30 -l '" + dir + "/server.log' -o \"-c listen_addresses=127.0.0.1 -p " + db.port +
                 " -c unix_socket_directories=" + dir + " -c fsync=off -c max_connections=60 " + opts + "\" start");
  }

  DbFixture db;

 private:
  bool PgCtl(const std::string& args) {
    const std::string bin = db.client.substr(0, db.client.rfind('/'));
    std::string cmd = bin + "/pg_ctl -D '" + dir + "/data' " + args;
    if (getuid() == 0) cmd = "runuser -u velmorixtest -- " + cmd;
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::string opts, envDir, dir;
};

using velmorix::testing::tOtherProcess;

}  // namespace skorvpg
