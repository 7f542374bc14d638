// Access to the real-database fixtures from a test (see tests/support/README.md).
//
//   auto& db = velmorix::testing::DbFixture::Get("pg");
//   if (!db.ok) GTEST_SKIP() << db.why;
//   connect with db.dsn / db.user / db.password, or db.ConnString();
//   check results outside the code under test with db.Query("SELECT ...").
//
// Get() also points unixODBC at the fixture's own odbc.ini / odbcinst.ini
// (ODBCSYSINI, ODBCINI), so a process should use one fixture kind only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace velmorix::testing {

struct DbFixture {
  bool ok = false;
  std::string kind;  // "pg", "mariadb", "sqlite", "pgcrash", "mariadbcrash"
  std::string why;   // why ok is false
  std::string dsn, host, port, database, user, password, client;
  std::map<std::string, std::string> values;  // every line of the .env file

  // Folder of the fixture .env files: $VELMORIX_FIXTURE_DIR, else the build's.
  static std::string Folder() {
    if (const char* e = std::getenv("VELMORIX_FIXTURE_DIR"); e && *e) return e;
#ifdef VELMORIX_FIXTURE_DIR
    return VELMORIX_FIXTURE_DIR;
#else
    return "fixtures";
#endif
  }

  static const DbFixture& Get(const std::string& kind) {
    static std::map<std::string, DbFixture> cache;
    auto it = cache.find(kind);
    if (it != cache.end()) return it->second;
    DbFixture& f = cache[kind];
    std::string path = Folder() + "/" + kind + ".env";
    if (!f.Read(kind, path)) {
      f.why = "fixture '" + kind + "' not running (no " + path + "); run through ctest";
      return f;
    }
    if (f.dsn.empty()) {
      f.why = path + " has no DSN";
      return f;
    }
    setenv("ODBCSYSINI", f.Value("ODBCSYSINI").c_str(), 1);
    setenv("ODBCINI", f.Value("ODBCINI").c_str(), 1);
    f.ok = true;
    return f;
  }

  // Fills the fields from a fixture's .env file (false when there is none);
  // leaves `ok` and the process environment alone.
  bool Read(const std::string& aKind, const std::string& path) {
    kind = aKind;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    dsn = Value("DSN");
    host = Value("HOST");
    port = Value("PORT");
    database = Value("DATABASE");
    user = Value("USER");
    password = Value("PASSWORD");
    client = Value("CLIENT");
    return true;
  }

  std::string Value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }

  // Connection string for SQLDriverConnect.
  std::string ConnString() const {
    std::string s = "DSN=" + dsn + ";";
    if (!user.empty()) s += "UID=" + user + ";";
    if (!password.empty()) s += "PWD=" + password + ";";
    return s;
  }

  // Runs SQL through the database's own command-line client (not through
  // ODBC), to check what the code under test did. Returns the output rows,
  // tab-separated columns, trailing newline removed; exit status in *status.
  std::string Query(const std::string& sql, int* status = nullptr) const {
    char tmpl[] = "/tmp/velmorix-sql.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return {};
    std::string text = sql + ";\n";
    ssize_t wr = write(fd, text.data(), text.size());
    (void)wr;
    close(fd);
    std::string cmd;
    // pgcrash and mariadbcrash are servers of the same kinds.
    if (kind.rfind("pg", 0) == 0) {
      setenv("PGPASSWORD", password.c_str(), 1);
      cmd = client + " -X -q -A -t -F '\t' -v ON_ERROR_STOP=1 -h " + host + " -p " + port +
            " -U " + user + " -d " + database + " -f " + tmpl;
    } else if (kind.rfind("mariadb", 0) == 0) {
      setenv("MYSQL_PWD", password.c_str(), 1);
      cmd = client + " --no-defaults -N -B -h " + host + " -P " + port + " -u " + user + " -D " +
            database + " < " + tmpl;
    } else {
      cmd = "sqlite3 -batch -cmd '.timeout 5000' -separator '\t' " + database + " < " + tmpl;
    }
    cmd += " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      int st = pclose(p);
      if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    } else if (status) {
      *status = -1;
    }
    unlink(tmpl);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
};

}  // namespace velmorix::testing

// Skips the current test when the fixture is not there (binary run by hand).
#define VELMORIX_NEED_DB(kind)                                     \
  const ::velmorix::testing::DbFixture& db_ =                      \
      ::velmorix::testing::DbFixture::Get(kind);                   \
  if (!db_.ok) GTEST_SKIP() << db_.why
