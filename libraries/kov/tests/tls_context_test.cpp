/*
 * Tests KOV_SSL_Context against the openssl command line tool, so that the peer is an independent
 * TLS implementation. For the server role, runClient starts serveOnce on another thread, runs
 * s_client as a child and returns what it printed. For the client role, talkTo connects to an
 * s_server child that reverses lines. Certificates and keys come from a Certs object made for each
 * test that needs them, and its ok flag is checked before they are used. The remaining tests need
 * no peer: they look at error codes, name tables and pass phrase callbacks.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fstream>
#include <future>
#include <string>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/tls_context.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "libraries/kov/tests/tls_support.h"

using tlstest::Certs;
using tlstest::Child;

namespace {

// The defaults describe a refused connection, so serveOnce can return early at any point and the
// result is still right.
struct Served {
  bool handshake = false;
  int version = 0;
  std::string line;
};

// Accepts one connection and answers one line with "pong:" + line.
Served serveOnce(KOV_SSL_Context& ctx, int listenFd) {
  Served r;
  int fd = accept(listenFd, nullptr, nullptr);
  if (fd < 0) return r;
  // Set before the handshake, so that it covers SSL_accept as well as the later read from a client
  // that stays silent.
  tlstest::receiveTimeout(fd, 10);
  SSL* s = ctx.newSession();
  SSL_set_fd(s, fd);
  if (SSL_accept(s) == 1) {
    r.handshake = true;
    r.version = SSL_version(s);
    char buf[256];
    int n = SSL_read(s, buf, sizeof buf);
    if (n > 0) {
      r.line.assign(buf, static_cast<size_t>(n));
      std::string reply = "pong:" + r.line;
      SSL_write(s, reply.data(), static_cast<int>(reply.size()));
    }
    SSL_shutdown(s);
  }
  // OpenSSL keeps its error queue per thread. What a failed handshake left there could be mistaken
  // for the result of a later TLS call on this thread.
  ERR_clear_error();
  SSL_free(s);
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and this line
  // must.
  close(fd);
  return r;
}

// One s_client run against our server; what it printed.
std::string runClient(const Certs& c, int port, std::vector<std::string> extra, Served* served, KOV_SSL_Context& ctx,
                      int listenFd) {
  static int run = 0;
  // Each run writes an output file of its own, so a check never sees text from an earlier client.
  std::string in = c / "in.txt", out = c / ("out" + std::to_string(++run) + ".txt");
  std::ofstream(in) << "ping\n";
  auto server = std::async(std::launch::async, [&] { return serveOnce(ctx, listenFd); });
  {
    std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                     "-quiet",  "-CAfile",  c / "ca.pem"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The child lives in an inner block, so its object is gone before the output file is read.
    Child client(args, out, in);
    EXPECT_EQ(server.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    *served = server.get();
    // Gives the client up to 100 times 50 ms, about 5 seconds, to exit by itself and write out its
    // output. waitpid returns 0 while the child is still running.
    for (int i = 0; i < 100 && waitpid(client.pid, nullptr, WNOHANG) == 0; ++i) usleep(50000);
  }
  return tlstest::readAll(out);
}

struct ClientResult {
  bool handshake = false;
  std::string reply;
};

// Our client against an s_server that reverses each line (-rev).
ClientResult talkTo(KOV_SSL_Context& ctx, int port) {
  ClientResult r;
  int fd = tlstest::connectLoopback(port);
  if (fd < 0) return r;
  tlstest::receiveTimeout(fd, 10);
  SSL* s = ctx.newSession();
  SSL_set_fd(s, fd);
  if (SSL_connect(s) == 1) {
    r.handshake = true;
    SSL_write(s, "ping\n", 5);
    char buf[64];
    int n = SSL_read(s, buf, sizeof buf);
    if (n > 0) r.reply.assign(buf, static_cast<size_t>(n));
  }
  ERR_clear_error();
  SSL_free(s);
  close(fd);
  return r;
}

}  // namespace

TEST(TlsContext, ServerRequiresClientCertificatesSignedByItsCA) {
  Certs c;
  ASSERT_TRUE(c.ok) << tlstest::readAll(c / "log.txt");
  // With client certificates checked, the certificate file carries the chain that is built from it.
  KOV_SSL_Context general((c / "chain.pem").c_str(), (c / "server.key").c_str(), "TLSv1.2", nullptr, false,
                          (c / "ca.pem").c_str(), true);
  // The server form checks them as soon as it has a CA file.
  KOV_SSL_Context server(KOV_SSL_Context::Server, c / "server.key", c / "server.pem", "", c / "ca.pem", 0, 2);
  int port = 0;
  int lfd = tlstest::listenLoopback(&port);
  ASSERT_GE(lfd, 0);
  // Both constructors must lead to the same behaviour, so they go through the same three clients:
  // one signed by the CA, one without a certificate and one self-signed. The value of isGeneral in
  // the messages tells which form failed.
  for (KOV_SSL_Context* ctx : {&general, &server}) {
    const bool isGeneral = ctx == &general;
    ASSERT_TRUE(ctx->isInitializedOK()) << ctx->getErrorCode() << " " << isGeneral;
    EXPECT_TRUE(ctx->getCheckClientCert()) << isGeneral;
    Served served;
    std::string out = runClient(c, port, {"-cert", c / "client.pem", "-key", c / "client.key"}, &served, *ctx, lfd);
    EXPECT_TRUE(served.handshake) << isGeneral;
    EXPECT_EQ(served.line, "ping\n") << isGeneral;
    EXPECT_NE(out.find("pong:ping"), std::string::npos) << out;

    runClient(c, port, {}, &served, *ctx, lfd);  // no certificate
    EXPECT_FALSE(served.handshake) << isGeneral;
    // A certificate its CA did not sign.
    runClient(c, port, {"-cert", c / "self.pem", "-key", c / "self.key"}, &served, *ctx, lfd);
    EXPECT_FALSE(served.handshake) << isGeneral;
  }
  close(lfd);
}

TEST(TlsContext, MinimumVersionsHold) {
  Certs c;
  ASSERT_TRUE(c.ok);
  // The second row spells the minimum in lower case and must still be understood. The client
  // offers a single version in each row, so the outcome depends on the minimum alone.
  struct Case {
    const char* minimum;   // general form
    const char* offered;   // s_client option
    int expect;            // 0: refused
  } cases[] = {{"TLSv1.3", "-tls1_2", 0}, {"tlsv1.3", "-tls1_3", TLS1_3_VERSION}, {"TLSv1.2", "-tls1_2", TLS1_2_VERSION}};
  int port = 0;
  int lfd = tlstest::listenLoopback(&port);
  for (auto& k : cases) {
    KOV_SSL_Context ctx((c / "server.pem").c_str(), (c / "server.key").c_str(), k.minimum, nullptr, false, nullptr,
                        false);
    ASSERT_TRUE(ctx.isInitializedOK());
    Served served;
    runClient(c, port, {k.offered}, &served, ctx, lfd);
    EXPECT_EQ(served.handshake, k.expect != 0) << k.minimum << " " << k.offered;
    if (k.expect) { EXPECT_EQ(served.version, k.expect); }
  }
  // The server form: vMin 3 is TLS 1.3, anything else TLS 1.2.
  for (int vMin : {2, 3}) {
    KOV_SSL_Context ctx(KOV_SSL_Context::Server, c / "server.key", c / "server.pem", "", "", 0, vMin);
    ASSERT_TRUE(ctx.isInitializedOK()) << ctx.getErrorStringFromKov();
    Served served;
    // The client offers TLS 1.2 and nothing newer, so it gets in with vMin 2 and is turned away
    // with vMin 3.
    runClient(c, port, {"-tls1_2"}, &served, ctx, lfd);
    EXPECT_EQ(served.handshake, vMin == 2);
  }
  close(lfd);
}

TEST(TlsContext, ClientChecksTheServersChainAndName) {
  Certs c;
  ASSERT_TRUE(c.ok);
  // Each refused row departs from the good ones in one respect: the version, the expected name,
  // the trusted CA or the certificate. A wrong acceptance therefore points to the check that did
  // not work.
  struct Case {
    const char* cert;
    const char* key;
    const char* host;
    bool trustCA;
    int vMin;
    const char* serverOpt;
    bool expect;
  } cases[] = {
      {"server.pem", "server.key", "localhost", true, 2, "-tls1_3", true},
      {"server.pem", "server.key", "localhost", true, 2, "-tls1_2", true},
      {"server.pem", "server.key", "localhost", true, 3, "-tls1_2", false},    // below the minimum
      {"server.pem", "server.key", "other.example", true, 2, "-tls1_3", false},  // another name
      {"server.pem", "server.key", "localhost", false, 2, "-tls1_3", false},     // CA not trusted
      {"self.pem", "self.key", "localhost", true, 2, "-tls1_3", false},          // self-signed
  };
  for (auto& k : cases) {
    int port = tlstest::freePort();
    Child server({"openssl", "s_server", "-accept", std::to_string(port), "-cert", c / k.cert, "-key", c / k.key,
                  "-rev", "-servername_fatal", k.serverOpt});
    KOV_SSL_Context ctx(KOV_SSL_Context::Client, 0, k.vMin);
    ASSERT_TRUE(ctx.isInitializedOK());
    ctx.setVerifyDepth(5);  // must not let a chain without its issuer pass
    if (k.trustCA) { ASSERT_TRUE(ctx.addTrustedLocations((c / "ca.pem").c_str(), nullptr)); }
    // Depth, trust and name are all set before talkTo, because a session takes its settings from
    // the context at the moment it is created.
    ctx.setServerHostName(k.host);
    ClientResult r = talkTo(ctx, port);
    EXPECT_EQ(r.handshake, k.expect) << k.cert << " " << k.host << " " << k.trustCA << " " << k.serverOpt;
    if (k.expect) { EXPECT_EQ(r.reply, "gnip\n"); }
  }
}

TEST(TlsContext, ClientSendsItsCertificateForMutualTls) {
  Certs c;
  ASSERT_TRUE(c.ok);
  for (bool withCert : {true, false}) {
    int port = tlstest::freePort();
    // -Verify makes s_server ask for a certificate and insist on one, and -verify_return_error
    // turns a failed check into the end of the connection instead of a printed warning.
    Child server({"openssl", "s_server", "-accept", std::to_string(port), "-cert", c / "server.pem", "-key",
                  c / "server.key", "-rev", "-Verify", "1", "-CAfile", c / "ca.pem", "-verify_return_error"});
    std::unique_ptr<KOV_SSL_Context> ctx;
    if (withCert)
      ctx.reset(new KOV_SSL_Context((c / "client.pem").c_str(), (c / "client.key").c_str(), "TLSv1.2", nullptr,
                                    false, nullptr, false));
    else
      ctx.reset(new KOV_SSL_Context(KOV_SSL_Context::Client, 0, 2));
    ASSERT_TRUE(ctx->isInitializedOK());
    ClientResult r = talkTo(*ctx, port);
    // Under TLS 1.3 a refused client certificate shows at the first read.
    EXPECT_EQ(r.reply == "gnip\n", withCert);
  }
}

TEST(TlsContext, ConfigurationFailuresLeaveTheContextUnusable) {
  // The capturing writer has to be installed before the contexts are built, since the search near
  // the end looks through what their failures logged.
  log_kov::init(15, false, &kovtest::CapturedLog::writer, 0, 0);
  Certs c;
  ASSERT_TRUE(c.ok);
  // The paths are kept in named strings because the table below stores bare pointers into them;
  // temporaries would be gone before the loop runs.
  std::string crt = c / "server.pem", key = c / "server.key", other = c / "client.key", ca = c / "ca.pem";
  std::string missing = c / "missing.pem";
  // Each row spoils one input and names the code it must give. The first asks for client checks
  // without a CA file, and the last names a CA file that does not exist; these give different
  // codes.
  struct Case {
    const char* what;
    const char *cert, *key, *ca;
    bool check;
    int code;
  } cases[] = {
      {"mTLS without CA", crt.c_str(), key.c_str(), nullptr, true, ERR_KOV_SSL_018},
      {"no certificate file", missing.c_str(), key.c_str(), nullptr, false, ERR_KOV_SSL_013},
      {"empty certificate name", "", key.c_str(), nullptr, false, ERR_KOV_SSL_012},
      {"key of another certificate", crt.c_str(), other.c_str(), nullptr, false, ERR_KOV_SSL_017},
      {"no key file", crt.c_str(), missing.c_str(), nullptr, false, ERR_KOV_SSL_023},
      {"CA file missing", crt.c_str(), key.c_str(), missing.c_str(), true, ERR_KOV_SSL_002},
  };
  for (auto& k : cases) {
    KOV_SSL_Context ctx(k.cert, k.key, "", nullptr, false, k.ca, k.check);
    EXPECT_FALSE(ctx.isInitializedOK()) << k.what;
    EXPECT_EQ(ctx.getErrorCode(), k.code) << k.what;
  }
  // The server form is unusable after any failure, the key's included.
  struct ServerCase {
    std::string key, cert, ca;
  } scases[] = {{missing, crt, ""}, {other, crt, ""}, {key, missing, ""}, {key, crt, missing}};
  for (auto& k : scases) {
    KOV_SSL_Context ctx(KOV_SSL_Context::Server, k.key, k.cert, "", k.ca, 0, 2);
    // All four failures give the same code here, unlike the general form, where the code tells the
    // cause.
    EXPECT_EQ(ctx.getErrorCode(), ERR_KOV_SSL_001) << k.key << " " << k.cert << " " << k.ca;
    EXPECT_FALSE(ctx.isInitializedOK());
  }
  EXPECT_TRUE(kovtest::CapturedLog::contains("error (1, "));
  KOV_SSL_Context good((c / "server.pem").c_str(), (c / "server.key").c_str(), "", nullptr, true, nullptr, false);
  EXPECT_TRUE(good.isInitializedOK());  // the certificate doubles as the client CA file
}

TEST(TlsContext, NamesSuitesAndPassPhrases) {
  struct V {
    // Names are matched without regard to case, and a name that is empty or not supported gives 0.
    const char* name;
    int v;
  } versions[] = {{"TLSv1", TLS1_VERSION}, {"tlsv1.2", TLS1_2_VERSION}, {"TLSv1.3", TLS1_3_VERSION}, {"", 0}, {"SSLv3", 0}};
  for (auto& v : versions) EXPECT_EQ(KOV_SSL_Context::getMinVersion(v.name), v.v) << v.name;
  // The result lists the TLS 1.3 suites that the given list lacks, in a fixed order and joined by
  // colons. With none present all five come back; in the next call the last one is already there,
  // so four remain.
  EXPECT_EQ(KOV_SSL_Context::GetTLS1_3CiphersMissingInList("ECDHE-RSA-AES256-GCM-SHA384"),
            "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256:"
            "TLS_AES_128_CCM_8_SHA256");
  EXPECT_EQ(KOV_SSL_Context::GetTLS1_3CiphersMissingInList("X:TLS_AES_128_CCM_8_SHA256"),
            "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256");
  char buf[10];
  // The phrase has 20 characters and the buffer 10, so the first ten are copied and 10 is
  // returned. No terminator is added, which is why the check builds its string with an explicit
  // length.
  pw_cb_data pw{"01234567890123456789", "key"};
  EXPECT_EQ(password_callback(buf, sizeof buf, 0, &pw), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  // A missing phrase gives length 0 rather than an error. The second callback takes a std::string
  // as its user data and treats a null pointer the same way.
  pw_cb_data none{nullptr, nullptr};
  EXPECT_EQ(password_callback(buf, sizeof buf, 0, &none), 0);
  std::string s = "abc";
  EXPECT_EQ(passwordCallback(buf, sizeof buf, 0, &s), 3);
  EXPECT_EQ(passwordCallback(buf, sizeof buf, 0, nullptr), 0);
}

TEST(TlsContext, EncryptedKeyNeedsItsPassPhrase) {
  Certs c;
  ASSERT_TRUE(c.ok);
  std::string enc = c / "enc.key";
  // The / operator binds tighter than +, so the path of the key is complete before it is joined
  // into the command.
  ASSERT_EQ(std::system(("openssl pkey -in " + c / "server.key" + " -aes256 -passout pass:s3cret -out " + enc).c_str()),
            0);
  KOV_SSL_Context right((c / "server.pem").c_str(), enc.c_str(), "", "s3cret", false, nullptr, false);
  EXPECT_TRUE(right.isInitializedOK());
  KOV_SSL_Context wrong((c / "server.pem").c_str(), enc.c_str(), "", "nope", false, nullptr, false);
  EXPECT_FALSE(wrong.isInitializedOK());
  // A wrong pass phrase gives the same code as a key that belongs to another certificate, so the
  // code alone does not tell the two apart.
  EXPECT_EQ(wrong.getErrorCode(), ERR_KOV_SSL_017);
  KOV_SSL_Context server(KOV_SSL_Context::Server, enc, c / "server.pem", "s3cret", "", 0, 2);
  EXPECT_TRUE(server.isInitializedOK());
}
