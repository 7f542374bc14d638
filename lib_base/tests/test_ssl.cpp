#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib_base/sslsocket.h"
#include "lib_base/tests/test_socket_helpers.h"

using h3test::Child;
using velmorix::tString;

namespace {

const char* kPass = "s3cret-phrase";

// A self-signed certificate for 127.0.0.1 / localhost with an encrypted key,
// and an unrelated one, made in a temporary folder for the whole suite.
class SslTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/velmorix-tls-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    for (const char* name : {"server", "other"}) {
      const std::string cmd = "openssl req -x509 -newkey rsa:2048 -days 2 -subj /CN=localhost"
                              " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                              " -passout pass:" + std::string(kPass) +
                              " -keyout " + dir + "/" + name + "-key.pem -out " + dir + "/" +
                              name + "-cert.pem >/dev/null 2>&1";
      ASSERT_EQ(0, system(cmd.c_str())) << cmd;
    }
  }
  static void TearDownTestSuite() { system(("rm -rf " + dir).c_str()); }
  static std::string Path(const char* name) { return dir + "/" + name; }

  static std::unique_ptr<tSSLContext> ServerContext() {
    tString err;
    std::unique_ptr<tSSLContext> ctx(tSSLContext::NewServer(
        Path("server-cert.pem").c_str(), Path("server-key.pem").c_str(), kPass, err));
    EXPECT_NE(nullptr, ctx) << err.Str();
    return ctx;
  }

  // Starts `openssl s_server` on a free loopback port; 0 when it did not come up.
  static int StartPeerServer(std::unique_ptr<Child>& peer) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int port = h3test::FreeLoopbackPort();
      peer = std::make_unique<Child>(std::vector<std::string>{
          "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
          Path("server-cert.pem"), "-key", Path("server-key.pem"), "-pass",
          std::string("pass:") + kPass, "-crlf"});
      if (peer->ReadUntil("ACCEPT", 5000)) return port;
    }
    return 0;
  }

  static std::string dir;
};
std::string SslTest::dir;

TEST_F(SslTest, ServerSideAgainstOpensslClient) {
  auto ctx = ServerContext();
  ASSERT_NE(nullptr, ctx);
  tSSLSocket listener(AF_INET, "127.0.0.1", 0, SOCK_STREAM);
  ASSERT_TRUE(listener.Bind());
  ASSERT_TRUE(listener.Listen(5));
  Child client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.GetPort()),
                "-quiet", "-crlf"});
  std::unique_ptr<tSSLSocket> conn(static_cast<tSSLSocket*>(listener.AcceptWT(10)));
  ASSERT_NE(nullptr, conn);
  EXPECT_TRUE(conn->isConnectionSecure());
  EXPECT_FALSE(conn->sslStarted);
  tString err;
  ASSERT_TRUE(ctx->StartServer(*conn, 10, err)) << err.Str();
  EXPECT_TRUE(conn->sslStarted);

  client.Write("hello over tls\n");
  char line[128];
  EXPECT_EQ(16, conn->ReceiveLine(line, sizeof line, 5));
  EXPECT_STREQ("hello over tls\r\n", line);
  std::string big(20000, 'x');
  big += "\r\nEND\r\n";
  ASSERT_EQ((int)big.size(), conn->Send(big.data(), big.size(), 0));
  EXPECT_TRUE(client.ReadUntil("END", 5000));
  EXPECT_NE(std::string::npos, client.output.find(std::string(20000, 'x')));

  // Closing forgets the TLS object; the socket then answers as a closed one.
  conn->Close();
  EXPECT_EQ(nullptr, conn->sslObject);
  char buf[8] = {};
  EXPECT_EQ(0, conn->Receive(buf, sizeof buf, 0, 1));
  EXPECT_LT(conn->Send(buf, sizeof buf, 0), 0);
  conn->Reset();
}

TEST_F(SslTest, ClientSideAgainstOpensslServerVerifiesWhenAsked) {
  std::unique_ptr<Child> peer;
  const int port = StartPeerServer(peer);
  ASSERT_NE(0, port) << peer->output;

  struct Case {
    const char* name;
    bool verify;
    std::string ca;
    const char* host;
    bool ok;
  } cases[] = {
      {"verified against its own certificate", true, Path("server-cert.pem"), "127.0.0.1", true},
      {"verified by its host name", true, Path("server-cert.pem"), "localhost", true},
      {"refused for another host name", true, Path("server-cert.pem"), "otherhost", false},
      {"refused without a host name", true, Path("server-cert.pem"), "", false},
      {"refused without a host name at all", true, Path("server-cert.pem"), nullptr, false},
      {"refused against an unrelated authority", true, Path("other-cert.pem"), "127.0.0.1", false},
      {"unverified when not asked", false, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tString err;
    std::unique_ptr<tSSLContext> ctx(
        tSSLContext::NewClient(c.verify, c.ca.empty() ? nullptr : c.ca.c_str(), err));
    ASSERT_NE(nullptr, ctx) << err.Str();
    tSSLSocket sock(AF_INET, "127.0.0.1", port, SOCK_STREAM);
    ASSERT_TRUE(sock.Connect());
    const bool started = ctx->StartClient(sock, c.host, 10, err);
    EXPECT_EQ(c.ok, started) << err.Str();
    if (!started) {
      EXPECT_FALSE(sock.sslStarted);
      EXPECT_EQ(nullptr, sock.sslObject);
      EXPECT_NE(std::string::npos, std::string(err.Str()).find("verif")) << err.Str();
      continue;
    }
    const std::string ping = std::string("ping from ") + c.name + "\r\n";
    ASSERT_EQ((int)ping.size(), sock.Send(const_cast<char*>(ping.data()), ping.size(), 0));
    EXPECT_TRUE(peer->ReadUntil("ping from " + std::string(c.name), 5000));
    peer->Write("pong\n");
    char line[64];
    EXPECT_EQ(6, sock.ReceiveLine(line, sizeof line, 5));
    EXPECT_STREQ("pong\r\n", line);
    sock.Reset();
    EXPECT_EQ(nullptr, sock.sslObject);
  }
}

TEST_F(SslTest, ServerContextNeedsTheRightPassPhraseAndFiles) {
  struct Case {
    const char* name;
    std::string cert, key;
    const char* pass;
  } cases[] = {
      {"wrong pass-phrase", Path("server-cert.pem"), Path("server-key.pem"), "wrong"},
      {"no pass-phrase", Path("server-cert.pem"), Path("server-key.pem"), nullptr},
      {"key of another certificate", Path("server-cert.pem"), Path("other-key.pem"), kPass},
      {"missing certificate", Path("absent.pem"), Path("server-key.pem"), kPass},
  };
  for (const Case& c : cases) {
    tString err;
    std::unique_ptr<tSSLContext> ctx(
        tSSLContext::NewServer(c.cert.c_str(), c.key.c_str(), c.pass, err));
    EXPECT_EQ(nullptr, ctx) << c.name;
    EXPECT_GT(err.Len(), 0) << c.name;
  }
}

TEST_F(SslTest, PlainUntilStarted) {
  tSSLSocket listener(AF_INET, "127.0.0.1", 0, SOCK_STREAM);
  ASSERT_TRUE(listener.Bind());
  ASSERT_TRUE(listener.Listen(5));
  tDBSocket client(AF_INET, "127.0.0.1", listener.GetPort(), SOCK_STREAM);
  ASSERT_TRUE(client.Connect());
  std::unique_ptr<tSSLSocket> conn(static_cast<tSSLSocket*>(listener.AcceptWT(5)));
  ASSERT_NE(nullptr, conn);
  char msg[] = "plain";
  ASSERT_EQ(5, client.Send(msg, 5, 0));
  char buf[8] = {0};
  EXPECT_EQ(5, conn->Receive(buf, sizeof buf, 0, 2));
  EXPECT_STREQ("plain", buf);
}

}  // namespace
