// Faults around the client library, the server program and PostgreSQL: a
// server restarted or killed in the middle of work, a client process killed
// while it holds a lock, the database stopped under the server, and bad
// frames on one connection. Applications speak only through libskorv.so; the
// database is checked with psql.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/pg/skorvpg.h"
#include "lib_velmorix/session/tests/protoclient.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

class SkorvFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
  }
  // A server of the test's own: these tests stop and kill it.
  std::unique_ptr<tServerProcess> StartServer(const std::string& ini) {
    auto s = std::make_unique<tServerProcess>(ini, VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    EXPECT_TRUE(s->Start()) << s->Output();
    return s;
  }
};

// count | distinct record numbers | lowest | highest
std::string RecnoSummary(const std::string& t, const DbFixture& db = Db()) {
  return Psql("SELECT count(*) || '|' || count(DISTINCT r_e_c_n_o_) || '|' || min(r_e_c_n_o_) || '|' || "
              "max(r_e_c_n_o_) FROM " + t,
              db);
}

TEST_F(SkorvFaults, ServerRestartKeepsEveryCommittedRecord) {
  auto server = StartServer(ServerIni(FixtureConnection()));
  const std::string t = MakeTable("restart", 0);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  H_File w = c.Open(t);
  ASSERT_GT(w, 0) << server->Output();
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(c.Append(w, "R" + std::to_string(10000 + i), "before", i), 0) << i;
    ASSERT_EQ(v40ZQ_RecNo(c.h, w), i);
  }
  ASSERT_EQ(v40ZQ_DeleteR(c.h, w, 7), 0);

  server->Stop();
  ASSERT_TRUE(server->Start()) << server->Output();
  EXPECT_EQ(RecnoSummary(t), "30|30|1|30");
  EXPECT_EQ(Psql("SELECT string_agg(r_e_c_n_o_::text, ',') FROM " + t + " WHERE d_e_l_e_t_ = '*'"), "7");

  // The old connection is gone: one failure, then "not connected" until the next connect.
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -88);
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -2);
  ASSERT_EQ(v40ZQ_Connect(c.h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                          const_cast<char*>("tester")),
            0);
  w = c.Open(t);
  ASSERT_GT(w, 0);
  ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 30, 0), 0);
  EXPECT_EQ(c.Field(w, "CODE", 6), "R10030");
  ASSERT_EQ(c.Append(w, "R10031", "after", 31), 0);
  EXPECT_EQ(v40ZQ_RecNo(c.h, w), 31) << "numbering goes on after the restart";
  EXPECT_EQ(RecnoSummary(t), "31|31|1|31");
}

// Appends from one connection while the server is killed: every append the
// client saw acknowledged is in the database, each under its own number.
TEST_F(SkorvFaults, ServerKilledDuringAppendsLosesNoAcknowledgedRecord) {
  auto server = StartServer(ServerIni(FixtureConnection()));
  const std::string t = MakeTable("sigkill", 0);
  std::vector<int> acked;
  std::atomic<int> ackCount{0};
  short failure = 0;
  std::thread writer([&] {
    tConn c(server->port);
    if (c.rc != 0) return;
    const H_File w = c.Open(t);
    if (w <= 0) return;
    for (int i = 1; i < 100000; ++i) {
      const short rc = c.Append(w, "K" + std::to_string(10000 + i), "acked", i);
      if (rc != 0) {
        failure = rc;
        return;
      }
      acked.push_back(10000 + i);
      ++ackCount;
    }
  });
  const bool enough = WaitFor([&] { return ackCount.load() >= 150; }, 60000);
  kill(server->pid, SIGKILL);
  waitpid(server->pid, nullptr, 0);
  server->pid = -1;
  writer.join();
  ASSERT_TRUE(enough) << server->Output();
  EXPECT_LT(failure, 0) << "the append after the kill did not fail";

  std::string list;
  for (int code : acked) list += (list.empty() ? "'K" : ",'K") + std::to_string(code) + "'";
  EXPECT_EQ(Psql("SELECT count(DISTINCT code) FROM " + t + " WHERE code IN (" + list + ")"),
            std::to_string(acked.size()));
  // At most the one append in flight may have landed unacknowledged.
  const int rows = atoi(Psql("SELECT count(*) FROM " + t).c_str());
  EXPECT_GE(rows, int(acked.size()));
  EXPECT_LE(rows, int(acked.size()) + 1);
  EXPECT_EQ(Psql("SELECT count(*) - count(DISTINCT r_e_c_n_o_) FROM " + t), "0");

  ASSERT_TRUE(server->Start()) << server->Output();
  tConn again(server->port);
  ASSERT_EQ(again.rc, 0);
  const H_File w = again.Open(t);
  ASSERT_GT(w, 0);
  ASSERT_EQ(again.Append(w, "K00000", "later", 0), 0);
  EXPECT_EQ(Psql("SELECT count(*) - count(DISTINCT r_e_c_n_o_) FROM " + t), "0");
}

// The handle's last error, to say why a connect was refused.
std::string ErrorText(tConn& c) {
  char text[512] = "";
  v40ZQ_GetError(c.h, text, sizeof text);
  return text;
}

// A second client process holds record locks: the first sees them, sees them
// go when released, and sees them go when that process is killed.
TEST_F(SkorvFaults, LocksAcrossTwoClientProcesses) {
  auto server = StartServer(ServerIni(FixtureConnection()));
  const std::string t = MakeTable("xproc", 5);
  tOtherProcess other([&](tOtherProcess& self) {
    tConn c(server->port);
    const H_File w = c.rc == 0 ? c.Open(t) : H_File(-1);
    for (;;) {
      const bool locked = w > 0 && v40ZQ_Lock(c.h, w, 2) == 0 && v40ZQ_Lock(c.h, w, 4) == 0;
      if (!self.Say(locked ? 'L' : 'E')) return;
      const char word = self.Hear();
      if (word == 'u') {
        const bool unlocked = v40ZQ_UnLock(c.h, w, 2) == 0 && v40ZQ_UnLock(c.h, w, 4) == 0;
        if (!self.Say(unlocked ? 'U' : 'E') || self.Hear() != 'l') return;
      } else if (word != 'l') {
        return;
      }
    }
  });
  ASSERT_GT(other.pid, 0);

  tConn me(server->port);
  ASSERT_EQ(me.rc, 0) << ErrorText(me) << "\n" << server->Output();
  const H_File w = me.Open(t);
  ASSERT_GT(w, 0);
  ASSERT_EQ(other.Listen(), 'L') << server->Output();
  EXPECT_EQ(v40ZQ_Lock(me.h, w, 2), -31);
  EXPECT_EQ(v40ZQ_Lock(me.h, w, 4), -31);
  EXPECT_EQ(v40ZQ_Lock(me.h, w, 3), 0) << "only the other's records are taken";
  ASSERT_TRUE(other.Tell('u'));
  ASSERT_EQ(other.Listen(), 'U');
  EXPECT_EQ(v40ZQ_Lock(me.h, w, 2), 0);
  EXPECT_EQ(v40ZQ_UnLock(me.h, w, 2), 0);
  ASSERT_TRUE(other.Tell('l'));
  ASSERT_EQ(other.Listen(), 'L');
  EXPECT_EQ(v40ZQ_Lock(me.h, w, 4), -31);

  other.Kill();
  // The server notices the closed connection and frees what it held.
  EXPECT_TRUE(WaitFor([&] { return v40ZQ_Lock(me.h, w, 4) == 0; }, 15000)) << server->Output();
  EXPECT_EQ(v40ZQ_Lock(me.h, w, 2), 0);
  EXPECT_TRUE(server->Alive());
}

// A client process killed in the middle of its transaction loses that
// transaction and nothing else: what others committed meanwhile stays, and
// the records it had locked are free again.
TEST_F(SkorvFaults, ClientKilledInATransactionLosesOnlyThatTransaction) {
  auto server = StartServer(ServerIni(FixtureConnection()));
  const std::string t = MakeTable("killtx", 3);
  tOtherProcess other([&](tOtherProcess& self) {
    tConn c(server->port);
    const H_File w = c.rc == 0 ? c.Open(t) : H_File(-1);
    const bool ok = w > 0 && v40ZQ_StrCmtCtl(c.h) == 0 && c.Append(w, "TX0001", "uncommitted", 1) == 0 &&
                    v40ZQ_Lock(c.h, w, 2) == 0 && c.Append(w, "TX0002", "uncommitted", 2) == 0;
    self.Say(ok ? 'T' : 'E');
    self.Hear();  // killed while waiting
  });
  ASSERT_GT(other.pid, 0);
  tConn me(server->port);
  ASSERT_EQ(me.rc, 0) << ErrorText(me) << "\n" << server->Output();
  const H_File w = me.Open(t);
  ASSERT_GT(w, 0);
  ASSERT_EQ(other.Listen(), 'T') << server->Output();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE code LIKE 'TX%'"), "0") << "visible before a commit";
  ASSERT_EQ(v40ZQ_StrCmtCtl(me.h), 0);
  ASSERT_EQ(me.Append(w, "OK0001", "committed", 3), 0);
  ASSERT_EQ(v40ZQ_Commit(me.h, const_cast<char*>("mine")), 0);
  ASSERT_EQ(v40ZQ_EndCmtCtl(me.h), 0);
  ASSERT_EQ(me.Append(w, "OK0002", "auto", 4), 0);

  other.Kill();
  EXPECT_TRUE(WaitFor([&] { return v40ZQ_Lock(me.h, w, 2) == 0; }, 15000)) << "the dead client's lock stayed";
  EXPECT_EQ(Psql("SELECT string_agg(trim(code), ',' ORDER BY r_e_c_n_o_) FROM " + t),
            "C00001,C00002,C00003,OK0001,OK0002");
  EXPECT_EQ(Psql("SELECT count(*) - count(DISTINCT r_e_c_n_o_) FROM " + t), "0");
  EXPECT_TRUE(server->Alive());
}

// The database goes away under a running server and comes back.
TEST_F(SkorvFaults, DatabaseStoppedUnderTheServerGivesErrorsAndComesBack) {
  tPrivatePg pg;
  ASSERT_TRUE(pg.db.ok) << "no private cluster";
  const std::string t = MakeTable("dbdown", 3, pg.db);
  auto server = StartServer(ServerIni(FixtureConnection(pg.db)));
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0) << server->Output();
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0) << server->Output();
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0);

  ASSERT_TRUE(pg.Stop());
  const auto t0 = std::chrono::steady_clock::now();
  const short append = c.Append(w, "D00001", "while down", 1);
  EXPECT_LT(append, 0) << "an append without a database was acknowledged";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "the failure took too long";
  {
    tConn late(server->port);
    EXPECT_LT(late.rc, 0) << "a connect without a database succeeded";
    EXPECT_NE(late.rc, -2) << "the server itself must answer";
    char text[512] = "";
    v40ZQ_GetError(late.h, text, sizeof text);
    EXPECT_NE(text[0], '\0') << "no error text for the refused connect";
  }
  EXPECT_TRUE(server->Alive());

  ASSERT_TRUE(pg.Start());
  tConn back(server->port);
  ASSERT_EQ(back.rc, 0) << server->Output();
  const H_File w2 = back.Open(t);
  ASSERT_GT(w2, 0);
  ASSERT_EQ(back.Append(w2, "D00002", "after", 2), 0);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code), ',' ORDER BY r_e_c_n_o_) FROM " + t, pg.db),
            "C00001,C00002,C00003,D00002");
  // The failed append may have used up a number; none is given twice.
  EXPECT_EQ(Psql("SELECT count(DISTINCT r_e_c_n_o_) || '|' || min(r_e_c_n_o_) FROM " + t, pg.db), "4|1");
}

// Bad frames on one connection close that connection only: a client in the
// middle of its work on another keeps its records and its locks.
TEST_F(SkorvFaults, MalformedFrameClosesOnlyThatConnection) {
  auto server = StartServer(ServerIni(FixtureConnection()));
  const std::string t = MakeTable("badframe", 6);
  tConn a(server->port), b(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  const H_File wa = a.Open(t), wb = b.Open(t);
  ASSERT_GT(wa, 0);
  ASSERT_GT(wb, 0);
  ASSERT_EQ(v40ZQ_Lock(a.h, wa, 3), 0);
  ASSERT_EQ(v40ZQ_First(a.h, wa, nullptr, 0), 0);

  auto frame = [](int32_t length, const std::string& body) {
    std::string f(4, '\0');
    memcpy(&f[0], &length, 4);
    return f + body;
  };
  struct tCase {
    const char* what;
    bool login;  // sent after a good connect
    std::string bytes;
  } cases[] = {
      {"not a first packet", false, frame(16, std::string("GARBAGE!\0\0\0\0", 12))},
      {"first packet with a length below its header", false, frame(2, "\xAEZ")},
      {"request with a length below its header", true, frame(3, "\x1e")},
      {"request with a negative length", true, frame(-40, std::string("\x1e\0", 2))},
      {"request longer than any frame", true, frame(0x7ffffff0, std::string("\x1e\0\1\0", 4))},
  };
  for (const tCase& k : cases) {
    SCOPED_TRACE(k.what);
    tProtoClient raw;
    ASSERT_TRUE(raw.Open(server->port));
    if (k.login) {
      tProtoClient::tLogin l;
      l.environment = "POSTGRES/VMX";
      ASSERT_EQ(raw.Login(l), 0);
    }
    ASSERT_TRUE(raw.SendRaw(k.bytes));
    EXPECT_TRUE(raw.ClosedWithin(15000)) << "the connection stayed open";
    EXPECT_TRUE(server->Alive());
    ASSERT_EQ(v40ZQ_Skip(a.h, wa, nullptr, 1, 0), 0) << "the other connection stopped working";
    EXPECT_EQ(v40ZQ_Lock(b.h, wb, 3), -31) << "the other connection lost its lock";
  }
  EXPECT_EQ(a.Field(wa, "CODE", 6), "C00006");
  EXPECT_EQ(RecnoSummary(t), "6|6|1|6");
}

// A session that has written hands its database connection back when idle
// and takes a new one for its next request.
TEST_F(SkorvFaults, IdleReleaseAlsoAfterWrites) {
  auto server = StartServer(ServerIni(FixtureConnection(), "ReleaseInactiveConn=4\n"));
  const std::string t = MakeTable("idlewr", 2);
  // The session's backend is the one whose last statement names the table.
  const std::string backends = "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query ILIKE '%" +
                               t + "%'";
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0);
  struct tStep {
    const char* what;
    std::function<short()> run;
  } steps[] = {
      {"append", [&] { return c.Append(w, "I00001", "idle", 1); }},
      {"locked update",
       [&] {
         short rc = v40ZQ_Lock(c.h, w, 1);
         v40ZQ_SetInternalFld(c.h, w, "NAME", "updated     ");
         if (rc == 0) rc = v40ZQ_UpdateR(c.h, w, nullptr, 1);
         return rc ? rc : v40ZQ_UnLock(c.h, w, 1);
       }},
      {"append again", [&] { return c.Append(w, "I00002", "idle", 2); }},
  };
  for (const tStep& k : steps) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(k.run(), 0) << server->Output();
    EXPECT_EQ(Psql(backends), "1");
    EXPECT_TRUE(WaitFor([&] { return Psql(backends) == "0"; }, 20000)) << "the idle session kept its connection";
  }
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || ':' || trim(name), ',' ORDER BY r_e_c_n_o_) FROM " + t),
            "C00001:updated,C00002:name 2,I00001:idle,I00002:idle");
}

std::string Upper(std::string t) {
  for (char& ch : t) ch = char(toupper(static_cast<unsigned char>(ch)));
  return t;
}

// Requests that look a table's definition up in the cache (information code
// 24, the direct unlock of internal function 84) on a table the session has
// open: each answers what it should, and the session and the server go on.
TEST_F(SkorvFaults, CachedDefinitionLookupsKeepTheServer) {
  auto server = StartServer(ServerIni(FixtureConnection(), "", "ThreadMin=6\nAllowRemoteUnlock=1\n"));
  const std::string t = MakeTable("cachedef", 3);
  const std::string upper = Upper(t);
  tConn c(server->port), other(server->port);
  ASSERT_EQ(c.rc, 0);
  ASSERT_EQ(other.rc, 0);
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0);
  ASSERT_EQ(v40ZQ_Lock(c.h, w, 2), 0);
  // Code 24: "owner,location,opens,owner text;" of each session that has the table open.
  auto openers = [&](H_Zix h) {
    char text[512] = "";
    snprintf(text, sizeof text, "%s", upper.c_str());
    const short rc = v40ZQ_GetInfo(h, 24, text, short(strlen(text)), short(sizeof text - 1));
    return rc < 0 ? "rc " + std::to_string(rc) : std::string(text);
  };
  const std::string open = openers(c.h);
  ASSERT_NE(open.find(",0,1,"), std::string::npos) << open << server->Output();
  const std::string owner = open.substr(0, open.find(','));
  // The same session goes on: a read, and the same request again.
  ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 3, 0), 0) << server->Output();
  EXPECT_EQ(c.Field(w, "CODE", 6), "C00003");
  EXPECT_EQ(openers(c.h), open);

  // The direct unlock, from a session that has the table open too, frees
  // the other session's record lock.
  const H_File wo = other.Open(t);
  ASSERT_GT(wo, 0) << server->Output();
  EXPECT_EQ(v40ZQ_Lock(other.h, wo, 2), -31);
  auto unlock = [&](const std::string& args) {
    char text[512] = "";
    snprintf(text, sizeof text, "%s", args.c_str());
    const short rc = v40ZQ_InternalF(other.h, 84, text, short(strlen(text)), short(sizeof text - 1));
    return rc < 0 ? "rc " + std::to_string(rc) : std::string(text);
  };
  EXPECT_EQ(unlock("VMX|" + upper + "|2|" + owner), "1") << server->Output();
  EXPECT_EQ(v40ZQ_Lock(other.h, wo, 2), 0);
  EXPECT_EQ(unlock("VMX|" + upper + "|3|" + owner), "1");
  EXPECT_EQ(unlock("VMX|NO_SUCH_TABLE|3|" + owner), "*");
  EXPECT_EQ(v40ZQ_ChainR(other.h, wo, nullptr, 1, 0), 0) << server->Output();
  EXPECT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << server->Output();
  // And a new session on the same server.
  tConn late(server->port);
  ASSERT_EQ(late.rc, 0) << server->Output();
  EXPECT_GT(late.Open(t), 0);
  EXPECT_TRUE(server->Alive());
}

// A table whose only column is R_E_C_N_O_ (possible where the database
// numbers the rows and there is no deletion mark) is refused at the open
// and at its creation, with its reason: a record of no bytes cannot be read
// or written.
TEST_F(SkorvFaults, TableWithoutAClientColumnIsRefusedAtTheOpen) {
  auto server = StartServer(ServerIni(FixtureConnection(), "DBUnified=1\n"));
  const std::string bare = "sk_bare_" + std::to_string(getpid());
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + bare + "; CREATE TABLE " + bare +
       " (r_e_c_n_o_ serial, CONSTRAINT " + bare + "_pk PRIMARY KEY (r_e_c_n_o_)); SELECT 1");
  const std::string t = MakeTable("besidebare", 2);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = c.Open(bare);
  EXPECT_LT(w, 0);
  char error[2048] = "";
  v40ZQ_GetError(c.h, error, short(sizeof error - 1));
  EXPECT_NE(std::string(error).find("Failed to obtain Table Definition"), std::string::npos) << error;
  EXPECT_TRUE(server->WaitFor("Table [" + Upper(bare) + "] DOES NOT HAVE ANY SUPPORTED COLUMN", 5000))
      << server->Output();
  if (w > 0) {
    v40ZQ_InitRecord(c.h, w, nullptr);
    v40ZQ_Write(c.h, w, nullptr);
  }
  // Nor is such a table made through the client, permanent or temporary.
  for (const std::string& made : {"sk_none_" + std::to_string(getpid()), std::string("#TNONE")}) {
    SCOPED_TRACE(made);
    H_CrtStr d = v40ZQ_GetCreateStruct(0, true, false);
    EXPECT_EQ(v40ZQ_CreateFile(c.h, const_cast<char*>(made.c_str()), d), -19);
    v40ZQ_GetError(c.h, error, short(sizeof error - 1));
    EXPECT_NE(std::string(error).find("DOES NOT HAVE ANY SUPPORTED COLUMN"), std::string::npos) << error;
    const H_File none = c.Open(made);
    if (none > 0) {
      v40ZQ_InitRecord(c.h, none, nullptr);
      v40ZQ_Write(c.h, none, nullptr);
    }
  }
  EXPECT_EQ(Psql("SELECT to_regclass('sk_none_" + std::to_string(getpid()) + "') IS NULL"), "t");
  // The session goes on.
  const H_File wt = c.Open(t);
  ASSERT_GT(wt, 0) << server->Output();
  EXPECT_EQ(v40ZQ_ChainR(c.h, wt, nullptr, 2, 0), 0);
  EXPECT_TRUE(server->Alive());
  Psql("DROP TABLE IF EXISTS " + bare);
}

}  // namespace
}  // namespace velmorix::testing

namespace velmorix::testing {
namespace {

std::string RunProgram(const std::string& cmd, int* status) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
  }
  return out;
}

// The example application, as its README runs it, twice: the first run
// creates its table, the second opens it and appends to what is there.
TEST(SkorvExample, RunsAgainstTheServerTwice) {
  if (!skorvpg::Db().ok) GTEST_SKIP() << skorvpg::Db().why;
  skorvpg::Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS example_items; SELECT 1");
  tServerProcess server(skorvpg::ServerIni(skorvpg::FixtureConnection()), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  const std::string cmd =
      std::string("'") + VELMORIX_EXAMPLE_BIN + "' 127.0.0.1 POSTGRES/VMX " + std::to_string(server.port);
  struct {
    const char* count;
    const char* skip;
    const char* query;
  } runs[] = {{"3 records", "skip     #3    C300", "query: 3 live records worth 125.40"},
              {"6 records", "skip     #5    B200", "query: 6 live records worth 250.80"}};
  for (const auto& k : runs) {
    int status = -1;
    const std::string out = RunProgram(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    for (const char* want : {k.count, "seek     #2    B200   saw", k.skip, k.query})
      EXPECT_NE(out.find(want), std::string::npos) << want << " in\n" << out;
  }
  EXPECT_EQ(skorvpg::Psql("SELECT count(*) FROM example_items"), "6");
}

}  // namespace
}  // namespace velmorix::testing
