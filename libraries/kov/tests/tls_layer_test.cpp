/*
 * Runs the TLS layer inside the engine's protocol stack, with real sockets and the engine's own
 * threads. A Service bundles a protocol list, the pools and a manager, and can listen or connect;
 * its TlsContextT contexts echo on the server side and send one "ping" on the client side. What
 * they observe goes into the manager's shared Seen object, which the tests poll until a result or
 * a time limit is reached. Peers are openssl children or a second Service, and the last test
 * counts open descriptors after failed connects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "libraries/kov/source/kov/linux/engine.h"
#include "libraries/kov/source/kov/lp_stack.h"
#include "libraries/kov/source/kov/tls_context.h"
#include "libraries/kov/source/kov/tls_session.h"
#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "libraries/kov/tests/layer_support.h"
#include "libraries/kov/tests/tls_support.h"

using tlstest::Certs;
using tlstest::Child;

namespace {

// Connecting there fails at once (the network is unreachable), before the engine waits.
constexpr const char* kUnreachable = "255.255.255.255";

// Engine threads write here while the test thread polls, hence the atomics and the lock around
// data. The dial fields are plain, so they must be set before the manager starts.
struct Seen {
  std::atomic<int> accepted{0};
  // The value -12345 means that no connect result has arrived. The tests wait for it to change,
  // and the read handler uses it to recognise the accepting side.
  std::atomic<int> connectResult{-12345};
  // When set, an accepted connection makes the context dial this many TLS
  // clients to an unreachable address while its own stack runs.
  Logical_Protocols_Parms* dialParms = nullptr;
  int dialPort = 0;
  int dials = 0;
  std::atomic<int> dialFailures{0};
  std::mutex lock;
  std::string data;
  // Returns a copy made under the lock, so the caller can compare it while an engine thread goes
  // on appending.
  std::string text() {
    std::lock_guard<std::mutex> g(lock);
    return data;
  }
};

// Server side: echoes what it reads. Client side: writes "ping\n" once connected and keeps what comes back.
class TlsContextT : public Context_t {
 public:
  TlsContextT(Context_Manager_t* cm, Seen* s) : Context_t(cm), seen(s) {}
  char type() override { return 't'; }
  // Drives a connection from message to message: an accept or a connect asks for the first read,
  // and each read that brought data asks for the next. A failed request ends the context with an
  // error.
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    switch (m->type) {
      case M_SOCKET_ACCEPT:
        // The dials come before the accepted counter is raised. A test that sees accepted reach 1
        // therefore knows that dialFailures has its final value.
        for (int i = 0; i < seen->dials; ++i) {
          unsigned long h = SocketHandleCreate(seen->dialParms, H_IS_SOCKET);
          if (h && SocketHandleConnect(h, kUnreachable, static_cast<unsigned long>(seen->dialPort), false) != 0)
            seen->dialFailures++;
        }
        seen->accepted++;
        return next();
      case M_SOCKET_CONNECT:
        // Stored before the test for failure, so that a refused handshake also becomes visible to
        // the waiting test.
        seen->connectResult = m->IoResult;
        if (m->IoResult) return Pelum::CONTEXT_QUIT_WITH_ERROR;
        if (HandleWrite(contextHandleId, "ping\n", 5) != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
        return next();
      case M_READ: {
        // An error and an end of stream are both treated as a normal end of the conversation.
        if (m->IoResult || m->NumberOfBytesTransferred == 0) return Pelum::CONTEXT_QUIT_OK;
        {
          // The inner block releases the lock before the write below, so it is not held during a
          // call into the engine.
          std::lock_guard<std::mutex> g(seen->lock);
          seen->data.append(m->data, m->NumberOfBytesTransferred);
        }
        // Just the accepting side echoes. On the client side connectResult was set before its
        // first read was asked for; without this test the two ends would send the same bytes back
        // and forth without end.
        if (seen->connectResult == -12345 &&
            HandleWrite(contextHandleId, m->data, m->NumberOfBytesTransferred) != 0)
          return Pelum::CONTEXT_QUIT_WITH_ERROR;
        return next();
      }
      default: return Pelum::CONTEXT_CONTINUE;
    }
  }
  Pelum::Context_Evaluate_e next() {
    // A nonzero result means that the read was not started, so no further message could be
    // expected from it and the context ends with an error.
    return HandleRead(contextHandleId, 100) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
  }
  Seen* seen;
};

using TlsManager = kovtest::SingleKindManager<TlsContextT, Seen>;

// The manager is declared last on purpose: members are destroyed in reverse order, so it goes away
// before the pools and the protocol list whose addresses it was given. A Service does not own the
// TLS context, which has to outlive it.
struct Service {
  explicit Service(KOV_SSL_Context* ctx, bool framed = false) : manager(&messages, &handles) {
    // TLS is added before the framing. Both ends of a framed connection use this constructor and
    // so build their stacks in the same order.
    parms.addSSL(ctx);
    if (framed) parms.addPelum();
  }
  int listen() { return manager.start("127.0.0.1", -1, 't', &parms, nullptr, false); }
  // The values -997, -999 and -998 tell which preparation step failed. A result of 0 means merely
  // that the connect was started; the outcome of the handshake arrives later in connectResult.
  int connect(int port) {
    if (manager.start() != 0) return -997;
    Context_t* c = manager.newContext(nullptr, 't');
    if (!c) return -999;
    unsigned long h = c->SocketHandleCreate(&parms, H_IS_SOCKET);
    if (!h) return -998;
    return c->SocketHandleConnect(h, "127.0.0.1", static_cast<unsigned long>(port), false);
  }
  Logical_Protocols_Parms parms;
  Message_Pool_t messages;
  Handle_Pool_t handles;
  TlsManager manager;
};

using kovtest::openDescriptors;

// Runs s_client against the service with "ping" on its input; what it printed.
std::string sClient(const Certs& c, int port, std::vector<std::string> extra) {
  static int run = 0;  // each run its own output file, so no run reads another's
  std::string in = c / "in.txt", out = c / ("sc" + std::to_string(++run) + ".txt");
  std::ofstream(in) << "ping\n";
  std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                   "-quiet", "-CAfile", c / "ca.pem"};
  args.insert(args.end(), extra.begin(), extra.end());
  Child client(args, out, in);
  kovtest::eventually(
      [&] { return tlstest::readAll(out).find("ping") != std::string::npos || waitpid(client.pid, nullptr, WNOHANG) != 0; },
      std::chrono::seconds(10));
  return tlstest::readAll(out);
}

}  // namespace

TEST(TlsLayer, ServerSideEchoesToOpensslClientsOfBothVersions) {
  Certs c;
  ASSERT_TRUE(c.ok);
  KOV_SSL_Context ctx((c / "server.pem").c_str(), (c / "server.key").c_str(), "TLSv1.2", nullptr, false, nullptr,
                      false);
  ASSERT_TRUE(ctx.isInitializedOK());
  Service svc(&ctx);
  ASSERT_EQ(svc.listen(), 0);
  int port = svc.manager.getPort();
  for (const char* v : {"-tls1_2", "-tls1_3"}) {
    std::string out = sClient(c, port, {v});
    EXPECT_NE(out.find("ping"), std::string::npos) << v << ": " << out;
  }
  // Each client that completes its handshake gets a context of its own, so two runs make two
  // accepts.
  EXPECT_EQ(svc.manager.shared.accepted.load(), 2);
}

TEST(TlsLayer, MinimumVersionRefusesOlderClientsQuietly) {
  Certs c;
  ASSERT_TRUE(c.ok);
  KOV_SSL_Context ctx((c / "server.pem").c_str(), (c / "server.key").c_str(), "TLSv1.3", nullptr, false, nullptr,
                      false);
  Service svc(&ctx);
  ASSERT_EQ(svc.listen(), 0);
  std::string out = sClient(c, svc.manager.getPort(), {"-tls1_2"});
  EXPECT_EQ(out.find("ping"), std::string::npos);
  EXPECT_EQ(svc.manager.shared.accepted.load(), 0);  // the context never hears of a failed handshake
  // The same listener must still serve a client of the right version after the refusal, so a
  // failed handshake may not disturb the service.
  out = sClient(c, svc.manager.getPort(), {"-tls1_3"});
  EXPECT_NE(out.find("ping"), std::string::npos);
}

TEST(TlsLayer, ServerRequiresClientCertificates) {
  Certs c;
  ASSERT_TRUE(c.ok);
  KOV_SSL_Context ctx((c / "chain.pem").c_str(), (c / "server.key").c_str(), "TLSv1.2", nullptr, false,
                      (c / "ca.pem").c_str(), true);
  ASSERT_TRUE(ctx.isInitializedOK());
  Service svc(&ctx);
  ASSERT_EQ(svc.listen(), 0);
  int port = svc.manager.getPort();
  std::string out = sClient(c, port, {"-cert", c / "client.pem", "-key", c / "client.key"});
  EXPECT_NE(out.find("ping"), std::string::npos) << out;
  out = sClient(c, port, {});
  EXPECT_EQ(out.find("ping"), std::string::npos) << out;
  out = sClient(c, port, {"-cert", c / "self.pem", "-key", c / "self.key"});
  EXPECT_EQ(out.find("ping"), std::string::npos) << out;
  // Of the three clients, the one with the signed certificate alone reached a context; the other
  // two were stopped inside the TLS layer.
  EXPECT_EQ(svc.manager.shared.accepted.load(), 1);
}

TEST(TlsLayer, ClientSideTalksToOpensslServerAndRefusesUntrustedOnes) {
  Certs c;
  ASSERT_TRUE(c.ok);
  // The two refused rows differ in kind: one certificate is not signed by the trusted CA, the
  // other is genuine but belongs to another name.
  struct Case {
    const char* cert;
    const char* key;
    const char* host;
    const char* version;
    bool expect;
  } cases[] = {
      {"server.pem", "server.key", "localhost", "-tls1_3", true},
      {"server.pem", "server.key", "localhost", "-tls1_2", true},
      {"self.pem", "self.key", "localhost", "-tls1_3", false},
      {"server.pem", "server.key", "other.example", "-tls1_3", false},
  };
  for (auto& k : cases) {
    int port = tlstest::freePort();
    Child server({"openssl", "s_server", "-accept", std::to_string(port), "-cert", c / k.cert, "-key", c / k.key,
                  "-rev", k.version});
    int probe = tlstest::connectLoopback(port);  // the server is up; the probe leaves at once
    ASSERT_GE(probe, 0);
    close(probe);
    KOV_SSL_Context ctx(KOV_SSL_Context::Client, 0, 2);
    ASSERT_TRUE(ctx.addTrustedLocations((c / "ca.pem").c_str(), nullptr));
    ctx.setServerHostName(k.host);
    // Built after the context and therefore destroyed before it, so no stack outlives the TLS
    // settings it uses. The trust and the host name are already set when the first session is
    // made.
    Service svc(&ctx);
    ASSERT_EQ(svc.connect(port), 0);
    // Waits for any result, good or bad. A refused server must be reported as a nonzero result
    // too; a connect that never answers fails here.
    ASSERT_TRUE(kovtest::eventually([&] { return svc.manager.shared.connectResult != -12345; }, std::chrono::seconds(10)))
        << k.cert << " " << k.host;
    EXPECT_EQ(svc.manager.shared.connectResult == 0, k.expect) << k.cert << " " << k.host;
    if (k.expect) {
      EXPECT_TRUE(kovtest::eventually([&] { return svc.manager.shared.text() == "gnip\n"; }, std::chrono::seconds(10)))
          << svc.manager.shared.text();
    }
  }
}

TEST(TlsLayer, FramesOverTlsBetweenTwoStacks) {
  Certs c;
  ASSERT_TRUE(c.ok);
  KOV_SSL_Context serverCtx((c / "server.pem").c_str(), (c / "server.key").c_str(), "TLSv1.2", nullptr, false,
                            nullptr, false);
  Service server(&serverCtx, true);
  ASSERT_EQ(server.listen(), 0);
  // The client accepts nothing below TLS 1.3 while the server allows 1.2 as well, so a successful
  // exchange has to run over 1.3.
  KOV_SSL_Context clientCtx(KOV_SSL_Context::Client, 0, 3);
  ASSERT_TRUE(clientCtx.addTrustedLocations((c / "ca.pem").c_str(), nullptr));
  clientCtx.setServerHostName("localhost");
  Service client(&clientCtx, true);
  ASSERT_EQ(client.connect(server.manager.getPort()), 0);
  // The client's one write is one frame; the server's context sees its payload alone and echoes it.
  EXPECT_TRUE(kovtest::eventually([&] { return client.manager.shared.text() == "ping\n"; }, std::chrono::seconds(10)))
      << client.manager.shared.text();
  // Needs no wait of its own: the client has already received the echo, so the server must have
  // stored the text before sending it.
  EXPECT_EQ(server.manager.shared.text(), "ping\n");
  EXPECT_EQ(client.manager.shared.connectResult.load(), 0);
}

TEST(TlsLayer, ReadSizesAndErrorNames) {
  KOV_SSL_Context ctx(KOV_SSL_Context::Client, 0, 2);
  LP_Interface lpi;
  KOV_SSL_Session s(&lpi, &ctx);
  // Sizes come out in steps of 17408. Even a request for 0 gets one step, 17408 still fits in one,
  // and 17409 takes two. At 34816 the result is already three steps, so an exact multiple is not
  // always returned unchanged.
  struct {
    uint64_t in, out;
  } sizes[] = {{0, 17408}, {100, 17408}, {17408, 17408}, {17409, 34816}, {20480, 34816}, {34816, 52224}};
  for (auto& k : sizes) EXPECT_EQ(s.estimatedReadSize(k.in), k.out) << k.in;
  EXPECT_EQ(sslErrorName(2), "2 [SSL_ERROR_WANT_READ]");
  EXPECT_EQ(sslErrorName(9), "9 [SSL error not listed]");
  // In OpenSSL's numbering these are no error, want read, want write and an orderly close by the
  // peer. Other values count as fatal, including -1, which is not an OpenSSL code.
  for (int e : {0, 2, 3, 6}) EXPECT_FALSE(KOV_SSL_Session::isFatalError(e)) << e;
  for (int e : {1, 4, 5, 7, -1}) EXPECT_TRUE(KOV_SSL_Session::isFatalError(e)) << e;
  EXPECT_FALSE(s.haveLeftOverData());
  s.close();  // without an error: nothing happens
  EXPECT_EQ(s.phase(), 0u);
}

// A refused connect of a client with a protocol stack gives its socket back,
// whether it is asked for from outside the engine or while a stack runs.
TEST(TlsLayer, FailedConnectsLeaveNoDescriptorOpen) {
  KOV_SSL_Context ctx(KOV_SSL_Context::Client, 0, 2);
  Service svc(&ctx);
  const int closed = tlstest::freePort();
  // The two connects also warm things up: whatever descriptors the engine opens once and keeps are
  // in place before the count is taken, and do not look like leaks.
  ASSERT_EQ(svc.connect(closed), svc.connect(closed));  // the pools and the engine are up
  int before = openDescriptors();
  int failed = 0;
  // Two hundred rounds make even one descriptor lost per failure stand out clearly from small
  // changes in the engine.
  for (int i = 0; i < 200; ++i) {
    Context_t* c = svc.manager.newContext(nullptr, 't');
    ASSERT_NE(c, nullptr);
    unsigned long h = c->SocketHandleCreate(&svc.parms, H_IS_SOCKET);
    ASSERT_NE(h, 0u);
    if (c->SocketHandleConnect(h, kUnreachable, static_cast<unsigned long>(closed), false) != 0) {
      ++failed;
      // When the connect fails at once, the test closes the context itself, so that the context
      // and its socket are given back.
      c->Close();
    }
  }
  EXPECT_EQ(failed, 200);
  // The count is polled, so closing may finish a little later, and a count lower than before is
  // accepted too.
  EXPECT_TRUE(kovtest::eventually([&] { return openDescriptors() <= before; }, std::chrono::seconds(10)))
      << openDescriptors() << " open, " << before << " before";

  // The listening side uses frames without TLS, so a plain loopback connection is enough to
  // trigger the accept. The sockets dialled from inside it use the TLS list of svc.
  Logical_Protocols_Parms framed;
  framed.addPelum();
  Message_Pool_t messages;
  Handle_Pool_t handles;
  TlsManager server(&messages, &handles);
  server.shared.dialParms = &svc.parms;
  server.shared.dialPort = closed;
  server.shared.dials = 200;
  ASSERT_EQ(server.start("127.0.0.1", -1, 't', &framed, nullptr, false), 0);
  ThreadPoolInt* pool = kovFindPool(static_cast<Context_Manager_t*>(&server));
  ASSERT_NE(pool, nullptr);
  // The number of lanes is noted before the dials, because the pool may grow while it runs them
  // and each new lane keeps descriptors of its own.
  const int lanes = pool->nLanes.load();
  // Taken anew after the second server has started, so that its listening socket is part of the
  // baseline.
  before = openDescriptors();
  int peer = tlstest::connectLoopback(server.getPort());
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(kovtest::eventually([&] { return server.shared.accepted.load() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(server.shared.dialFailures.load(), 200);
  // What stays open: the test's socket and the accepted one (and a new
  // acceptor), and the two instances of each lane the pool added for the
  // dials it held at once.
  auto added = [&] { return 2 * (pool->nLanes.load() - lanes); };
  // If the pool grew by two lanes, for example, added() is 4 and up to before + 7 descriptors are
  // allowed. The sum is worked out again at each poll, as lanes may still be added meanwhile.
  // Sockets left over from 200 dials would go far beyond it.
  EXPECT_TRUE(kovtest::eventually([&] { return openDescriptors() <= before + 3 + added(); }, std::chrono::seconds(10)))
      << openDescriptors() << " open, " << before << " before, " << added() << " for new lanes";
  close(peer);
}
