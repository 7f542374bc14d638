// The TLS upgrade against the real server with [sslconfigure] on: the
// client completes the handshake, sends its first packet again inside TLS
// and works as usual; a server it cannot verify is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "client/skorv.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tServerProcess;

const DbFixture& Db() { return DbFixture::Get("pg"); }

// The tests share one certificate directory and one server process, built once for the suite. When
// the database is not available the setup returns early and the fields keep their empty values,
// which SetUp then turns into a skip.
class SkorvTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Db().ok) return;
    char tmpl[] = "/tmp/skorvtls-XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string gen = "cd " + dir +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                            "subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem >/dev/null 2>&1";
    // Without a certificate the server pointer stays null, and SetUp reports that case as "no
    // certificate".
    if (system(gen.c_str()) != 0) return;
    server = new tServerProcess("[General]\nThreadMin=4\nODBC30=1\n[sslconfigure]\nenable=1\nCertificateFile=" + dir +
                                    "/cert.pem\nKeyFile=" + dir +
                                    "/key.pem\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\n"
                                    "ConnectionMode=2\nConnectionString=DSN=" +
                                    Db().dsn + ";UID=" + Db().user + ";PWD=" + Db().password + "\n",
                                VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    if (!dir.empty()) (void)!system(("rm -rf " + dir).c_str());
  }
  void SetUp() override {
    // The skip has to come before the assertion, since started is also false when there is no
    // database.
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(started) << (server ? server->Output() : "no certificate");
  }
  // The client reads skorv.ini from its current directory, once per process.
  static void ClientIni(const std::string& text) {
    const std::string cwd = dir + "/client";
    // The result is ignored because the directory may already exist; the chdir that follows is
    // what must succeed.
    mkdir(cwd.c_str(), 0700);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // client call reads it.
    std::ofstream("skorv.ini") << text;
  }
  static short Connect(H_Zix h) {
    return v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                         const_cast<char*>("tls"));
  }

  static tServerProcess* server;
  static bool started;
  static std::string dir;
};
tServerProcess* SkorvTls::server = nullptr;
bool SkorvTls::started = false;
std::string SkorvTls::dir;

TEST_F(SkorvTls, VerifiedServerServesOverTls) {
  ClientIni("[sslconfigure]\nCAFile=" + dir + "/cert.pem\n");
  H_Zix h = v40ZQ_GetZixConn(0, short(server->port));
  ASSERT_EQ(Connect(h), 0) << server->Output();
  char build[SKORV_SHORT_TEXT];
  EXPECT_EQ(v40ZQ_GetBuild(h, build), 0);
  EXPECT_STREQ(build, "20240224");
  // A negative handle for a missing table shows that a request and its error answer both travel
  // over the upgraded connection.
  EXPECT_EQ(v40ZQ_Open(h, const_cast<char*>("sk_no_such_table_tls"), false, false) < 0, true);
  v40ZQ_DisConnect(h);
  v40ZQ_Release(h);
}

TEST_F(SkorvTls, UnverifiableServerIsRefused) {
  // No CAFile is given here, so nothing vouches for the self-signed certificate. ClientLog=1 is
  // set for the log text checked at the end.
  ClientIni("[GENERAL]\nClientLog=1\n");
  H_Zix h = v40ZQ_GetZixConn(0, short(server->port));
  EXPECT_EQ(Connect(h), -2);
  EXPECT_EQ(v40ZQ_IsConnected(h), 0);
  v40ZQ_Release(h);
  v40ZQ_Shutdown();
  // The relative path works because ClientIni has changed the current directory.
  std::ifstream f("skorv.log");
  const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("ssl: error, invalid SSL handshake ["), std::string::npos) << log;
  EXPECT_NE(log.find("ssl: error in UpgradeConnectionToSSL)"), std::string::npos) << log;
}

}  // namespace
