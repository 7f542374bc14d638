#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <openssl/err.h>

#include "lib_base/sslsocket.h"
#include "lib_base/tests/test_socket_helpers.h"

using h3test::Child;
using h3test::ConsoleCapture;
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

  // Both ends in this process over loopback, the handshake done.
  struct TlsPair {
    std::unique_ptr<tSSLSocket> server, client;
  };
  static bool MakePair(TlsPair& p) {
    auto serverCtx = ServerContext();
    tString cerr, serr;
    std::unique_ptr<tSSLContext> clientCtx(tSSLContext::NewClient(false, nullptr, cerr));
    if (!serverCtx || !clientCtx) return false;
    tSSLSocket listener(AF_INET, "127.0.0.1", 0, SOCK_STREAM);
    if (!listener.Bind() || !listener.Listen(5)) return false;
    p.client = std::make_unique<tSSLSocket>(AF_INET, "127.0.0.1", listener.GetPort(), SOCK_STREAM);
    if (!p.client->Connect()) return false;
    p.server.reset(static_cast<tSSLSocket*>(listener.AcceptWT(10)));
    if (!p.server) return false;
    bool clientOk = false;
    std::thread t([&] { clientOk = clientCtx->StartClient(*p.client, "127.0.0.1", 10, cerr); });
    const bool serverOk = serverCtx->StartServer(*p.server, 10, serr);
    t.join();
    return clientOk && serverOk;
  }

  static std::string dir;
};
std::string SslTest::dir;

TEST_F(SslTest, ReceiveWaitsAsLongAsAsked) {
  TlsPair p;
  ASSERT_TRUE(MakePair(p));
  char buf[16] = {};
  char x[] = "x", data[] = "data";
  // The handshake's time limit ends with it.
  for (int opt : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval tv{1, 1};
    socklen_t n = sizeof tv;
    ASSERT_EQ(0, getsockopt(p.server->Handle(), SOL_SOCKET, opt, &tv, &n));
    EXPECT_EQ(0, tv.tv_sec + tv.tv_usec) << opt;
  }
  // A time-out ends a wait that got nothing.
  auto timed = std::async(std::launch::async, [&] { return p.server->Receive(buf, sizeof buf, 0, 1); });
  const bool ended = timed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) p.client->Send(x, 1, 0);
  ASSERT_TRUE(ended);
  EXPECT_EQ(0, timed.get());
  // Without one the wait lasts until data comes.
  auto unlimited = std::async(std::launch::async, [&] { return p.server->Receive(buf, sizeof buf, 0, 0); });
  EXPECT_EQ(std::future_status::timeout, unlimited.wait_for(std::chrono::milliseconds(1500)));
  ASSERT_EQ(4, p.client->Send(data, 4, 0));
  EXPECT_EQ(4, unlimited.get());
  EXPECT_STREQ("data", buf);
  // A read that must not wait finds nothing and says so.
  EXPECT_EQ(-1, p.server->Receive(buf, sizeof buf, MSG_DONTWAIT, 0));
  EXPECT_EQ(EAGAIN, p.server->GetLastError());
}

// A failed server handshake says where it failed and leaves the socket
// plain, with no TLS object.
TEST_F(SslTest, FailedServerHandshakeSaysWhereAndStaysPlain) {
  auto ctx = ServerContext();
  ASSERT_NE(nullptr, ctx);
  using F = tSSLContext::eFailure;
  struct Case {
    const char* name;
    std::string peerSends;  // empty: the peer leaves at once
    F failure;
  } cases[] = {
      {"plain text instead of a hello", "GET / HTTP/1.0\r\n\r\n", F::Broken},
      {"peer leaves at once", "", F::Broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h3test::LoopbackPair plain;
    ASSERT_NE(nullptr, plain.server);
    tSSLSocket conn;
    conn.Move(plain.server);
    plain.server = nullptr;
    if (!c.peerSends.empty())
      plain.client->Send(const_cast<char*>(c.peerSends.data()), c.peerSends.size(), 0);
    else
      plain.client->Close();
    tString err;
    F failure = F::None;
    EXPECT_FALSE(ctx->StartServer(conn, 10, err, &failure));
    EXPECT_EQ(c.failure, failure);
    EXPECT_EQ(0u, std::string(err.Str()).find("handshake: ")) << err.Str();
    EXPECT_FALSE(conn.sslStarted);
    EXPECT_EQ(nullptr, conn.sslObject);
  }
  // A peer that says nothing is given up when the time limit ends.
  {
    h3test::LoopbackPair silent;
    ASSERT_NE(nullptr, silent.server);
    tSSLSocket conn;
    conn.Move(silent.server);
    silent.server = nullptr;
    tString err;
    F failure = F::None;
    auto started = std::async(std::launch::async, [&] { return ctx->StartServer(conn, 1, err, &failure); });
    const bool ended = started.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) silent.client->Close();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(started.get());
    EXPECT_EQ(F::Broken, failure);
    EXPECT_EQ(nullptr, conn.sslObject);
  }
  tSSLSocket unconnected;
  unconnected.Close();
  tString err;
  F failure = F::None;
  EXPECT_FALSE(ctx->StartServer(unconnected, 10, err, &failure));
  EXPECT_EQ(F::Bind, failure);
  EXPECT_STREQ("no connection", err.Str());
}

// A record that comes in pieces is no failure; a forged record and a peer
// that reset the connection end the session, with no close notification
// after them and no SIGPIPE (the read answers the peer).
TEST_F(SslTest, BrokenSessionsEndWithTheirReason) {
  char buf[64];
  {
    TlsPair p;
    ASSERT_TRUE(MakePair(p));
    ASSERT_EQ(0, p.server->SetBlockingMode(1));  // reads return what has come
    const int fd = p.client->Handle();
    const unsigned char head[] = {0x17, 0x03, 0x03, 0x00, 0x20};  // application data, 32 bytes
    ASSERT_EQ(5, write(fd, head, sizeof head));
    // An error some earlier call left in this thread's queue changes nothing.
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
    EXPECT_EQ(0, p.server->Receive(buf, sizeof buf, 0, 10));
    EXPECT_TRUE(p.server->shutdownPending);
    const std::string body(32, 'z');
    ASSERT_EQ(32, write(fd, body.data(), body.size()));
    ConsoleCapture console;
    EXPECT_EQ(-1, p.server->Receive(buf, sizeof buf, 0, 10));
    EXPECT_FALSE(p.server->shutdownPending);
    EXPECT_EQ(1, console.Count("ssl: SSL_ERROR_SSL error in OpenSSL connection [error:")) << console.Text();
  }
  {
    TlsPair p;
    ASSERT_TRUE(MakePair(p));
    p.client->shutdownPending = false;
    p.client->Reset();  // gone without a word: the peer sees a reset
    EXPECT_EQ(-1, p.server->Receive(buf, sizeof buf, 0, 10));
    EXPECT_FALSE(p.server->shutdownPending);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  }
}

// Close sends the close notification: the peer reads a clean end.
TEST_F(SslTest, CloseEndsTheSessionCleanly) {
  TlsPair p;
  ASSERT_TRUE(MakePair(p));
  p.server->Close();
  EXPECT_FALSE(p.server->shutdownPending);
  char buf[8];
  EXPECT_EQ(-1, p.client->Receive(buf, sizeof buf, 0, 10));
  ASSERT_NE(nullptr, p.client->sslObject);
  EXPECT_TRUE(SSL_get_shutdown(p.client->sslObject) & SSL_RECEIVED_SHUTDOWN);
  EXPECT_TRUE(p.client->shutdownPending);  // its own notification is still due
}

// Writes to a peer that has gone fail without SIGPIPE and leave the
// thread's signal mask as it was.
TEST_F(SslTest, WritesToAVanishedPeerFailQuietly) {
  TlsPair p;
  ASSERT_TRUE(MakePair(p));
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  ASSERT_FALSE(sigismember(&before, SIGPIPE));
  std::string big(4, 'a');
  EXPECT_EQ(0, p.server->Send(big.data(), 0, 0));
  EXPECT_TRUE(p.server->shutdownPending);  // an empty write is no failure
  ASSERT_EQ(4, p.server->Send(big.data(), big.size(), 0));
  p.client.reset();
  big.assign(64 * 1024, 'b');
  int r = 1;
  ConsoleCapture console;
  for (int i = 0; i < 100 && r > 0; ++i) r = p.server->Send(big.data(), big.size(), 0);
  EXPECT_LE(r, 0);
  // The failure is final at once, and no close notification follows it.
  EXPECT_EQ(1, console.Count("ssl: SSL_ERROR_SYSCALL system error ")) << console.Text();
  EXPECT_EQ(0, console.Count("timeout in transmission"));
  EXPECT_FALSE(p.server->shutdownPending);
  sigset_t now, pending;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGPIPE));
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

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
      EXPECT_EQ(0u, std::string(err.Str()).find("certificate verification failed: ")) << err.Str();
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
  // Far longer than the TLS library's pass-phrase buffer.
  const std::string tooLong(8000, 'p');
  struct Case {
    const char* name;
    std::string cert, key;
    const char* pass;
    const char* error;  // how the text begins; the TLS library's reason follows
  } cases[] = {
      {"wrong pass-phrase", Path("server-cert.pem"), Path("server-key.pem"), "wrong", "private key: error:"},
      {"no pass-phrase", Path("server-cert.pem"), Path("server-key.pem"), nullptr, "private key: error:"},
      {"pass-phrase too long", Path("server-cert.pem"), Path("server-key.pem"), tooLong.c_str(), "private key: error:"},
      {"key of another certificate", Path("server-cert.pem"), Path("other-key.pem"), kPass, "private key: error:"},
      {"missing certificate", Path("absent.pem"), Path("server-key.pem"), kPass, "certificate: error:"},
  };
  for (const Case& c : cases) {
    tString err;
    std::unique_ptr<tSSLContext> ctx(
        tSSLContext::NewServer(c.cert.c_str(), c.key.c_str(), c.pass, err));
    EXPECT_EQ(nullptr, ctx) << c.name;
    EXPECT_EQ(0u, std::string(err.Str()).find(c.error)) << c.name << ": " << err.Str();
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
