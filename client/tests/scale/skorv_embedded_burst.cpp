// ./run.sh's embedded default under a burst: the cluster of
// tools/embedded-pg.sh and the ini of tools/run-ini.sh, 1,000 clients of
// libskorv.so connecting at the same moment, each then opening a table and
// appending a record. Every one is served; the memory the server program and
// the database take with all of them connected is printed (the README's
// figure). Long: it runs only with VELMORIX_SCALE=1 (ctest -L scale).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/pg/skorvpg.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

// Sizes the latch, the thread count, the open file check and the expected row count together, so a
// change here carries through; the 1020 connections checked in tEmbedded must still exceed it.
constexpr int kBurstClients = 1000;

// Returns standard output without its trailing newlines; error output comes along only where the
// command redirects it. The status is pclose's raw wait status, so exit code 1 shows as 256 and
// only 0 is worth comparing. If popen fails the status stays untouched, hence callers start it at
// -1.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    const int rc = pclose(p);
    if (status) *status = rc;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Proportional set size of a process in kB (shared pages split among their users).
long PssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = 0;
  // Takes the first word of a line and drops the rest, so the address range heading the file is
  // passed over too. The exact match keeps Pss_Anon: and its like out. A process that is gone
  // gives 0.
  while (f >> key) {
    if (key == "Pss:") {
      f >> kb;
      return kb;
    }
    f.ignore(1 << 20, '\n');
  }
  return 0;
}

// The postmaster and every process it started.
std::vector<pid_t> ClusterProcesses(const std::string& dataDir) {
  // The first line of postmaster.pid is the process id; without the file it stays 0 and the list
  // is empty.
  std::ifstream pidFile(dataDir + "/postmaster.pid");
  pid_t postmaster = 0;
  pidFile >> postmaster;
  std::vector<pid_t> r;
  if (postmaster <= 0) return r;
  r.push_back(postmaster);
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      // Names such as "self" turn into 0 and are skipped.
      const pid_t pid = atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      std::getline(stat, line);
      // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
      // counted from the last one: "812 (postgres) S 790" gives state S and parent 790. A process
      // that ended meanwhile leaves an empty line and is skipped.
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == postmaster) r.push_back(pid);
    }
    closedir(d);
  }
  return r;
}

// The cluster and the run folder of the embedded default, in a folder of the test's own.
struct tEmbedded {
  std::string top, pgDir, runDir, port, psql;
  bool ok = false;
  tEmbedded() {
    char tmpl[] = "/tmp/vmxembed-XXXXXX";
    // On failure top stays empty, which tells the destructor there is nothing to stop or remove.
    if (!mkdtemp(tmpl)) return;
    top = tmpl;
    // mkdtemp makes the folder 0700; 0711 lets other users pass through without listing it.
    chmod(tmpl, 0711);  // the database's own user reaches its folder inside
    pgDir = top + "/pg";
    runDir = top + "/run";
    port = std::to_string(FreeLoopbackPort());
    // Version order puts 9.6 before 16, so tail picks the newest installation. With -X and -qAt
    // psql prints bare values, which the comparisons with "70" and "1020" need.
    psql = Shell("ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1") + "/psql -X -qAt -h '" + pgDir + "' -p " + port +
           " -d velmorix";
    // A cluster made and left running by an earlier run of other settings
    // takes the default's at the next start.
    if (!Start("VELMORIX_DB_SESSIONS=50") || Sql("SHOW max_connections") != "70") return;
    if (!Start("") || Sql("SHOW max_connections") != "1020") return;
    // Exactly one matching line after two starts: the second did not add the include again.
    ok = Shell("grep -c velmorix.conf '" + pgDir + "/data/postgresql.conf'") == "1";
  }
  // The env text goes in front of the command as shell assignments; an empty one leaves the script
  // its own default.
  bool Start(const std::string& env) {
    int status = -1;
    const std::string out = Shell(env + " VELMORIX_DB_PORT=" + port + " bash '" VELMORIX_SOURCE_DIR
                                  "/tools/embedded-pg.sh' start '" + pgDir + "' 2>&1",
                                  &status);
    if (status != 0) ADD_FAILURE() << out;
    return status == 0;
  }
  // Runs also when the constructor returned early, so a cluster that started but failed a check is
  // still stopped before its folder is removed.
  ~tEmbedded() {
    if (top.empty()) return;
    Shell("bash '" VELMORIX_SOURCE_DIR "/tools/embedded-pg.sh' stop '" + pgDir + "' 2>&1");
    Shell("rm -rf '" + top + "'");
  }
  // The statement sits inside double quotes of a shell command, so it must hold no double quote,
  // dollar sign or backtick. Errors come back as text and so fail the caller's comparison.
  std::string Sql(const std::string& sql) const { return Shell(psql + " -c \"" + sql + "\" 2>&1"); }
  long DatabasePssKb() const {
    long kb = 0;
    for (pid_t pid : ClusterProcesses(pgDir + "/data")) kb += PssKb(pid);
    return kb;
  }
};

TEST(SkorvScale, ThousandSessionsConnectingAtOnceOnTheEmbeddedDefault) {
  if (!std::getenv("VELMORIX_SCALE")) GTEST_SKIP() << "long; run with VELMORIX_SCALE=1 (ctest -L scale)";
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  // Raising the soft limit up to the hard one needs no privilege; all clients' sockets are open in
  // this one process.
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);
  ASSERT_GE(nofile.rlim_cur, rlim_t(kBurstClients + 100)) << "too few open files for the clients";

  tEmbedded pg;
  ASSERT_TRUE(pg.ok) << pg.Sql("SHOW max_connections");
  const std::string user = Shell("id -un");
  int status = -1;
  const std::string written = Shell("bash '" VELMORIX_SOURCE_DIR "/tools/run-ini.sh' '" + pg.runDir +
                                      "' 7890 POSTGRES/VELMORIX '" + user + "' '" VELMORIX_STOREDPW_BIN "' 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << written;
  std::string ini = SlurpFile(pg.runDir + "/velmorix.ini");
  ASSERT_NE(ini.find("Port=7890\n"), std::string::npos) << ini;
  // "Port=7890\n" is 10 characters long.
  ini.erase(ini.find("Port=7890\n"), 10);  // the test's server takes a free port

  const std::string t = "sk_burst_" + std::to_string(getpid());
  // A successful CREATE prints nothing under -q, so any text returned is an error.
  ASSERT_EQ(pg.Sql("CREATE TABLE " + t +
                   " (code char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', amount float8 NOT NULL "
                   "DEFAULT 0, d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, "
                   "r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, CONSTRAINT " + t + "_pk PRIMARY KEY (r_e_c_n_o_)); "
                   "CREATE INDEX " + t + "_1 ON " + t + " (code, r_e_c_n_o_)"),
            "");

  // The server reads the data source "velmorix" from the cluster's folder, as under ./run.sh.
  setenv("ODBCSYSINI", pg.pgDir.c_str(), 1);
  setenv("ODBCINI", (pg.pgDir + "/odbc.ini").c_str(), 1);
  // And under the allocator settings ./run.sh gives it.
  const std::string tunables = Shell("bash '" VELMORIX_SOURCE_DIR "/tools/server-tunables.sh'");
  ASSERT_NE(tunables.find("glibc.malloc.tcache_count="), std::string::npos) << tunables;
  // Like the ODBC variables, this has to be in the environment before the server is started.
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  tServerProcess server(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  // Baseline taken with the server up and no client connected; only growth beyond it counts per
  // session.
  const long serverBefore = PssKb(server.pid), dbBefore = pg.DatabasePssKb();

  // The starting values mean failure, so a thread that returns early leaves its later steps marked
  // as not done.
  struct tBurstClient {
    H_Zix h = nullptr;
    short connect = 1;
    H_File w = 0;
    short write = 1;
  };
  std::vector<tBurstClient> clients(kBurstClients);
  {
    // Holds each thread, its handle already made, until the last one arrives. The count must equal
    // the number of threads, or they wait forever.
    std::latch start(kBurstClients);
    std::vector<std::thread> threads;
    threads.reserve(kBurstClients);
    for (int i = 0; i < kBurstClients; ++i)
      threads.emplace_back([&, i] {
        // Each thread touches only its own element of a vector that no longer grows, so no lock is
        // needed.
        tBurstClient& c = clients[size_t(i)];
        c.h = v40ZQ_GetZixConn(0, short(server.port));
        start.arrive_and_wait();
        c.connect = v40ZQ_Connect(c.h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VELMORIX"),
                                  const_cast<char*>("burst"));
        if (c.connect != 0) return;
        c.w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
        if (c.w <= 0) return;
        // Client 7 gives 100007, then "00007", then "B00007": six characters, filling the column,
        // and distinct for each client.
        const std::string code = "B" + std::to_string(100000 + i).substr(1);
        const double amount = i;
        v40ZQ_InitRecord(c.h, c.w, nullptr);
        v40ZQ_SetInternalFld(c.h, c.w, "CODE", code.c_str());
        v40ZQ_SetInternalFld(c.h, c.w, "NAME", "burst       ");
        v40ZQ_SetInternalFld(c.h, c.w, "D_E_L_E_T_", " ");
        // A number is passed as the bytes of a double, not as text.
        v40ZQ_SetInternalFld(c.h, c.w, "AMOUNT", reinterpret_cast<const char*>(&amount));
        c.write = v40ZQ_Write(c.h, c.w, nullptr);
      });
    // The threads end but their connections stay open, since the handles live in the vector; the
    // measurements below rely on that.
    for (auto& th : threads) th.join();
  }
  int refused = 0, unopened = 0, unwritten = 0;
  short firstRefusal = 0;
  for (const tBurstClient& c : clients) {
    if (c.connect != 0) {
      // The old count is 0 only at the first refusal, so only that code is kept.
      if (!refused++) firstRefusal = c.connect;
    } else if (c.w <= 0) {
      ++unopened;
    } else if (c.write != 0) {
      ++unwritten;
    }
  }
  const std::string out = server.Output();
  EXPECT_EQ(refused, 0) << "first refusal " << firstRefusal << "\n" << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
  EXPECT_EQ(unopened, 0);
  EXPECT_EQ(unwritten, 0);
  // "1000|1000" shows that no record was lost and no code written twice.
  EXPECT_EQ(pg.Sql("SELECT count(*) || '|' || count(DISTINCT code) FROM " + t),
            std::to_string(kBurstClients) + "|" + std::to_string(kBurstClients));
  // Leaves out the backend of the psql call that asks.
  const int backends = atoi(pg.Sql("SELECT count(*) FROM pg_stat_activity WHERE datname = 'velmorix' AND "
                                   "backend_type = 'client backend' AND pid <> pg_backend_pid()")
                                .c_str());
  EXPECT_GE(backends, kBurstClients) << "every session holds a backend of its own";

  // Measured before the disconnects below, while the sessions still hold their memory.
  const long serverKb = PssKb(server.pid), dbKb = pg.DatabasePssKb();
  const long perSession = (serverKb - serverBefore + dbKb - dbBefore) / kBurstClients;
  printf("memory with %d sessions: server %ld MB (%ld before), database %ld MB (%ld before), %ld kB a session\n",
         kBurstClients, serverKb / 1024, serverBefore / 1024, dbKb / 1024, dbBefore / 1024, perSession);
  RecordProperty("server_kb", int(serverKb));
  RecordProperty("database_kb", int(dbKb));
  RecordProperty("kb_per_session", int(perSession));

  int connected = 0;
  for (tBurstClient& c : clients) connected += v40ZQ_IsConnected(c.h) == 1;
  EXPECT_EQ(connected, kBurstClients);
  EXPECT_TRUE(server.Alive());
  for (tBurstClient& c : clients) {
    v40ZQ_DisConnect(c.h);
    v40ZQ_Release(c.h);
  }
  server.Stop();
  // The folder these variables name is removed when pg goes out of scope.
  unsetenv("ODBCSYSINI");
  unsetenv("ODBCINI");
}

}  // namespace
}  // namespace velmorix::testing
