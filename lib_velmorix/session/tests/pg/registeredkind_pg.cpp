// A kind the server was not built with: a driver registered at run time under
// a name of its own serves a client through the whole connect path (first
// packet, challenge, the name check and the factory), here over the real
// PostgreSQL fixture with the PostgreSQL driver's maker and dialect.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "lib_base/dbsocket.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/dialect.h"
#include "lib_velmorix/drivers/dialects/dialects.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/drivers/postgres/pgdriver.h"
#include "lib_velmorix/session/checkup.h"
#include "lib_velmorix/session/sockdbserver.h"
#include "lib_velmorix/session/tests/pg/inprocess.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace {

using velmorix::testing::tProtoClient;

// A loopback listener whose one connection is served on a thread of this
// process, as the listener's worker hands it to the session: the frame holds
// the first packet, read up to the connection kind.
class tOneSession {
 public:
  int port = 0;  // before fd: the listener sets it

  tOneSession() : fd(velmorix::testing::LoopbackListener(port)) {
    if (fd >= 0) worker = std::thread([this] { Serve(); });
  }
  ~tOneSession() {
    if (fd < 0) return;
    shutdown(fd, SHUT_RDWR);
    worker.join();
    close(fd);
  }

 private:
  void Serve() {
    const int peer = accept(fd, nullptr, nullptr);
    if (peer < 0) return;
    auto* sock = new tDBSocket();
    sock->SetHandle(peer);
    auto* buffer = new tCommBuffer;
    const int got = sock->Receive(buffer->InternalBuffer(0), 4096, 0, 5);
    if (got < 12) {
      delete buffer;
      delete sock;
      return;
    }
    buffer->SetBufferSize(got);
    buffer->SetIndexPos(12);
    auto* session = new tSockDBServer(buffer);
    session->SetBaseSock(sock, true);
    session->Execute();
    session->Done();
    delete session;
  }

  int fd = -1;
  std::thread worker;
};

TEST(RegisteredKind, ConnectsThroughTheSessionOnlyWhileRegistered) {
  const auto& db = velmorix::testing::InProcessDb();
  if (!db.ok) GTEST_SKIP() << db.why;
  velmorix::testing::InProcessGlobals();
  const std::string table = "rk_items_" + std::to_string(getpid());
  int status = 0;
  db.Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
               " (code char(6) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer "
               "NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, CONSTRAINT " +
               table + "_pk PRIMARY KEY (r_e_c_n_o_)); SELECT 1",
           &status);

  static tDialect dialect = PostgresDialect();
  dialect.name = "PGTEST";
  struct Step {
    const char* what;
    bool registered;
    int code;
  } const steps[] = {
      {"before registration", false, NO_DB_CONNECTION},
      {"registered", true, 0},
      {"after removal", false, NO_DB_CONNECTION},
  };
  for (const Step& s : steps) {
    if (s.registered) {
      velmorix::tString why;
      ASSERT_TRUE(RegisterDriver({"PGTEST", NewPostgresConnection, &dialect}, &why)) << why.Str();
    } else {
      RegisterDBConnectionMaker("PGTEST", nullptr);
    }
    EXPECT_EQ(IsDatabaseKindName("pgtest"), s.registered) << s.what;
    tOneSession server;
    ASSERT_GT(server.port, 0);
    tProtoClient c;
    ASSERT_TRUE(c.Open(server.port)) << s.what;
    std::string text;
    tProtoClient::tLogin l;
    l.environment = "PGTEST/VMXKIND";
    ASSERT_EQ(c.Login(l, &text), s.code) << s.what << ": " << text;
    if (!s.registered) continue;
    // The session works on the database the registered driver reached.
    auto& o = c.Begin(OP_OPEN);
    o.WriteString(table.c_str());
    o.WriteByte(0);
    o.WriteByte(0);
    ASSERT_TRUE(c.SendFrame());
    ASSERT_TRUE(c.ReceiveFrame());
    msint16 rc = 1, id = 0;
    msint reclen = 0;
    c.buf.ReadInt16(rc);
    c.buf.ReadInt16(id);
    c.buf.ReadInt(reclen);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(reclen, 7) << "code and the deletion flag";
    c.Close();
  }
  db.Query("DROP TABLE IF EXISTS " + table, &status);
}

// Another kind's first session records the environment while this one is
// between its own look and its own record: during its connect, or during its
// check-up (each kind's check-up has a named lock of its own).
enum class tOtherKindAt { kConnect, kCheckUp };
tOtherKindAt gOtherKindAt = tOtherKindAt::kConnect;

class tRacedPostgres : public tPostgresConnection {
 public:
  using tPostgresConnection::tPostgresConnection;
  msboolean Connect() override {
    const msboolean ok = tPostgresConnection::Connect();
    if (gOtherKindAt == tOtherKindAt::kConnect) SetCheckedUp("VMXKIND", "PGOTHER", "other kind");
    return ok;
  }
  msboolean InitialCheckUp(velmorix::tString& report) override {
    const msboolean ok = tPostgresConnection::InitialCheckUp(report);
    if (gOtherKindAt == tOtherKindAt::kCheckUp) SetCheckedUp("VMXKIND", "PGOTHER", "other kind");
    return ok;
  }
};

tDBConnection* NewRacedPostgres(const char* database, const char* env, const char* user, const char* psw) {
  return new tRacedPostgres(database, env, user, psw);
}

TEST(RegisteredKind, EnvironmentTakenByAnotherKindMidConnectIsRefused) {
  const auto& db = velmorix::testing::InProcessDb();
  if (!db.ok) GTEST_SKIP() << db.why;
  velmorix::testing::InProcessGlobals();
  static tDialect dialect = PostgresDialect();
  dialect.name = "PGTEST";
  velmorix::tString why;
  ASSERT_TRUE(RegisterDriver({"PGTEST", NewRacedPostgres, &dialect}, &why)) << why.Str();
  for (tOtherKindAt at : {tOtherKindAt::kConnect, tOtherKindAt::kCheckUp}) {
    const char* what = at == tOtherKindAt::kConnect ? "during the connect" : "during the check-up";
    ClearCheckedUp();
    gOtherKindAt = at;
    tOneSession server;
    ASSERT_GT(server.port, 0);
    tProtoClient c;
    ASSERT_TRUE(c.Open(server.port)) << what;
    std::string text;
    tProtoClient::tLogin l;
    l.environment = "PGTEST/VMXKIND";
    EXPECT_EQ(c.Login(l, &text), NO_DB_CONNECTION) << what << ": " << text;
    c.Close();
    velmorix::tString other;
    EXPECT_EQ(CheckedUp("VMXKIND", "PGOTHER", other), 1) << what << ": the first record stays";
  }
  RegisterDBConnectionMaker("PGTEST", nullptr);
  ClearCheckedUp();
}

}  // namespace
