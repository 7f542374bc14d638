#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "lib_base/dbsocket.h"
#include "lib_base/socketapi.h"
#include "lib_base/tests/test_socket_helpers.h"

std::string AssertText(const std::function<void()>& fn);

using h3test::ConsoleCapture;
using h3test::LoopbackPair;
using h3test::MsSince;
using velmorix::tString;

namespace {

void SendAll(tSocketBase* s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int n = s->Send(const_cast<char*>(bytes.data() + done), bytes.size() - done, 0);
    ASSERT_GT(n, 0);
    done += n;
  }
}

std::string ReadAvailable(tSocketBase* s, int timeoutSecs = 1) {
  std::string out;
  char buf[256];
  for (;;) {
    const int n = s->Receive(buf, sizeof buf, 0, timeoutSecs);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(SocketTest, ReceiveLineThroughSocketAndFacade) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;
    int maxLen;
    int result;
    std::string line;
    std::string left;
  } cases[] = {
      {"crlf ends the line", "AB\r\nCD", false, 64, 4, "AB\r\n", "CD"},
      {"lone lf does not", "AB\nCD", true, 64, 5, "AB\nCD", ""},
      {"cr then other byte", std::string("A\rB\r\n", 5), false, 64, 5, "A\rB\r\n", ""},
      {"no room", "AB\r\n", false, 1, 0, "", "AB\r\n"},
      {"cr in the last place", "ABC\r\nX", false, 5, 4, "ABC\r", "\nX"},
  };
  for (bool facade : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (facade ? " (facade)" : ""));
      LoopbackPair p;
      ASSERT_NE(nullptr, p.server);
      SendAll(p.client, c.bytes);
      if (c.closeAfter) p.client->ShutDown(SHUT_WR);
      tSocketAPI api;
      api.SetBaseSock(p.server, false);
      tSocketBase* reader = facade ? static_cast<tSocketBase*>(&api) : p.server;
      char buf[64];
      memset(buf, 'z', sizeof buf);
      EXPECT_EQ(c.result, reader->ReceiveLine(buf, c.maxLen, 1));
      EXPECT_EQ(c.line, std::string(buf, strlen(buf)));
      if (!c.closeAfter) {
        p.client->ShutDown(SHUT_WR);
        EXPECT_EQ(c.left, ReadAvailable(p.server));
      }
    }
  }
}

TEST(SocketTest, ReceiveTimesOutThenSeesPeerClose) {
  LoopbackPair p;
  ASSERT_NE(nullptr, p.server);
  char buf[16];
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, p.server->Receive(buf, sizeof buf, 0, 1));
  EXPECT_GE(MsSince(t0), 900);
  EXPECT_TRUE(p.server->IsConnected());
  p.client->Close();
  EXPECT_EQ(0, p.server->Receive(buf, sizeof buf, 0, 1));
  EXPECT_FALSE(p.server->IsConnected());
}

// What a read without a probe before it answers, through the socket and the
// facade: nothing yet (MSG_DONTWAIT), data, then the end, orderly or by a
// reset, as 0.
TEST(SocketTest, ReceiveTellsDataNothingYetAndTheEndApart) {
  for (bool reset : {false, true}) {
    for (bool facade : {false, true}) {
      SCOPED_TRACE(std::string(reset ? "reset" : "close") + (facade ? " (facade)" : ""));
      LoopbackPair p;
      ASSERT_NE(nullptr, p.server);
      tSocketAPI api;
      api.SetBaseSock(p.server, false);
      tSocketBase* reader = facade ? static_cast<tSocketBase*>(&api) : p.server;
      char buf[16];
      EXPECT_EQ(-1, reader->Receive(buf, sizeof buf, MSG_DONTWAIT, 0));
      EXPECT_EQ(EAGAIN, reader->GetLastError());
      SendAll(p.client, "abc");
      ASSERT_TRUE(reader->WaitForReceive(2, 0, nullptr));
      EXPECT_EQ(3, reader->Receive(buf, sizeof buf, MSG_DONTWAIT, 0));
      if (reset) {
        // A bare reset, without the end of stream a shutdown would send first.
        linger l{1, 0};
        ASSERT_TRUE(p.client->SetSockOpt(SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l));
      }
      p.client->Close();
      ASSERT_TRUE(reader->WaitForReceive(2, 0, nullptr));
      EXPECT_EQ(0, reader->Receive(buf, sizeof buf, MSG_DONTWAIT, 0));
      if (reset) {
        EXPECT_EQ(ECONNRESET, reader->GetLastError());
      }
      EXPECT_EQ(0, reader->Receive(buf, sizeof buf, 0, 1));
      EXPECT_FALSE(reader->IsConnected());
    }
  }
}

// Urgent data from the peer ends the connection: the probe says so, and a
// read after a wait that saw it reads nothing, even with data queued.
TEST(SocketTest, UrgentDataEndsTheConnection) {
  LoopbackPair p;
  ASSERT_NE(nullptr, p.server);
  SendAll(p.client, "ab");
  char u = '!';
  ASSERT_EQ(1, send(p.client->Handle(), &u, 1, MSG_OOB));
  ASSERT_TRUE(h3test::WaitUntil([&] { return !p.server->IsConnected(); }, 2000));
  ASSERT_TRUE(p.server->WaitForReceive(2, 0, nullptr));
  char buf[8];
  EXPECT_EQ(0, p.server->Receive(buf, sizeof buf, 0, 1));
}

TEST(SocketTest, SendToAVanishedPeerFailsWithoutSignal) {
  LoopbackPair p;
  ASSERT_NE(nullptr, p.server);
  p.client->Reset();  // abortive: the peer sees a reset
  char buf[4096] = {0};
  int last = 1;
  for (int i = 0; i < 50 && last > 0; ++i) {
    last = p.server->Send(buf, sizeof buf, 0);
    usleep(2000);
  }
  EXPECT_LT(last, 0);
  EXPECT_TRUE(p.server->GetLastError() == EPIPE || p.server->GetLastError() == ECONNRESET)
      << p.server->GetLastError();
}

TEST(SocketTest, TimedAcceptReturnsNullAndListenerStaysNonBlocking) {
  tDBSocket* l = h3test::NewLoopbackListener();
  ASSERT_NE(nullptr, l);
  EXPECT_NE(0, l->GetPort());
  EXPECT_TRUE(IsNonBlocking(l->Handle()));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, l->AcceptWT(1));
  EXPECT_GE(MsSince(t0), 900);
  EXPECT_LT(MsSince(t0), 3000);
  EXPECT_TRUE(IsNonBlocking(l->Handle()));
  EXPECT_EQ(0, l->QtdAcceptWT());
  delete l;
}

// Many workers wait on one listener; each connection goes to exactly one of
// them, the losers of a race see nothing, and nobody blocks for good.
TEST(SocketTest, ManyAcceptorsShareOneListener) {
  tDBSocket* l = h3test::NewLoopbackListener();
  ASSERT_NE(nullptr, l);
  const int kWorkers = 6, kClients = 4;
  std::atomic<int> got{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&, i] {
      // Half wait without limit, half in timed slices.
      if (i % 2 == 0) {
        if (tSocketBase* s = l->AcceptWT(0)) {
          ++got;
          delete s;
        }
      } else {
        for (int k = 0; k < 3; ++k)
          if (tSocketBase* s = l->AcceptWT(1)) {
            ++got;
            delete s;
            break;
          }
      }
    });
  ASSERT_TRUE(h3test::WaitUntil([&] { return l->QtdAcceptWT() == kWorkers; }, 2000));
  std::vector<tDBSocket*> clients;
  bool connected = true;
  for (int i = 0; i < kClients && connected; ++i) {
    auto* c = new tDBSocket(AF_INET, "127.0.0.1", l->GetPort(), SOCK_STREAM);
    connected = c->Connect();
    // A failed connect still ends the workers below: a thread left running
    // would end the whole test program without the reason.
    EXPECT_TRUE(connected) << "client " << i << ": " << std::strerror(c->GetLastError());
    clients.push_back(c);
  }
  if (connected) {
    EXPECT_TRUE(h3test::WaitUntil([&] { return got.load() == kClients; }, 3000));
  }
  EXPECT_TRUE(IsNonBlocking(l->Handle()));
  // The end mark releases the workers still waiting without limit.
  l->SetSocketEnd(1);
  for (auto& w : workers) w.join();
  if (connected) {
    EXPECT_EQ(kClients, got.load());
  }
  EXPECT_EQ(0, l->QtdAcceptWT());
  for (auto* c : clients) delete c;
  delete l;
}

// With no descriptor left for the connection, a waiting accept reports the
// failure instead of retrying a connection it cannot take.
TEST(SocketTest, AcceptWithoutAFreeDescriptorFailsAtOnce) {
  tDBSocket* l = h3test::NewLoopbackListener();
  ASSERT_NE(nullptr, l);
  // One accept first and the worker started before descriptors run out: the
  // sanitizers check a type once, and need a descriptor for it.
  {
    tDBSocket first(AF_INET, "127.0.0.1", l->GetPort(), SOCK_STREAM);
    ASSERT_TRUE(first.Connect());
    delete l->AcceptWT(5);
  }
  tDBSocket c(AF_INET, "127.0.0.1", l->GetPort(), SOCK_STREAM);
  ASSERT_TRUE(c.Connect());
  std::atomic<bool> started{false}, go{false}, done{false};
  tSocketBase* got = reinterpret_cast<tSocketBase*>(1);
  std::thread w([&] {
    started = true;
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    got = l->AcceptWT(0);
    done = true;
  });
  while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  const int next = dup(0);
  if (next >= 0) close(next);
  rlimit low = old;
  low.rlim_cur = next;  // every descriptor from `next` on is refused
  const bool lowered = next >= 0 && setrlimit(RLIMIT_NOFILE, &low) == 0;
  go = true;
  const bool ended = lowered && h3test::WaitUntil([&] { return done.load(); }, 2000);
  setrlimit(RLIMIT_NOFILE, &old);
  // A worker still inside takes the connection now that a descriptor is free.
  EXPECT_TRUE(h3test::WaitUntil([&] { return done.load(); }, 2000));
  w.join();
  EXPECT_TRUE(lowered);
  EXPECT_TRUE(ended);
  if (ended) {
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(EMFILE, l->GetLastError());
  }
  if (got != reinterpret_cast<tSocketBase*>(1)) delete got;
  delete l;
}

TEST(SocketTest, AcceptAfterEndMarkDropsTheConnection) {
  tDBSocket* l = h3test::NewLoopbackListener();
  ASSERT_NE(nullptr, l);
  std::atomic<bool> done{false};
  tSocketBase* result = reinterpret_cast<tSocketBase*>(1);
  std::thread w([&] {
    result = l->AcceptWT(0);
    done = true;
  });
  ASSERT_TRUE(h3test::WaitUntil([&] { return l->QtdAcceptWT() == 1; }, 2000));
  l->SetSocketEnd(1);
  tDBSocket c(AF_INET, "127.0.0.1", l->GetPort(), SOCK_STREAM);
  c.Connect();
  EXPECT_TRUE(h3test::WaitUntil([&] { return done.load(); }, 2000));
  w.join();
  EXPECT_EQ(nullptr, result);
  // The mark is for the shared waits only: a plain accept still takes one.
  tDBSocket c2(AF_INET, "127.0.0.1", l->GetPort(), SOCK_STREAM);
  ASSERT_TRUE(c2.Connect());
  tSocketBase* plain = l->Accept();
  EXPECT_NE(nullptr, plain);
  delete plain;
  delete l;
}

// A descriptor closed behind the object's back: the wait reports it ready,
// the object lets go of the number (which the system may hand to someone
// else) and the read reports the end.
TEST(SocketTest, WaitOnAVanishedDescriptorEndsTheObject) {
  LoopbackPair p;
  ASSERT_NE(nullptr, p.server);
  bool fatal = true;
  EXPECT_FALSE(p.server->WaitForReceive(0, 100000, &fatal));
  EXPECT_FALSE(fatal);
  ASSERT_EQ(0, close(p.server->Handle()));
  EXPECT_TRUE(p.server->WaitForReceive(1, 0, &fatal));
  EXPECT_FALSE(fatal);
  EXPECT_EQ(-1, p.server->Handle());
  char buf[4];
  EXPECT_EQ(0, p.server->Receive(buf, sizeof buf, 0, 0));
  EXPECT_FALSE(p.server->WaitForReceive(1, 0, &fatal));
  EXPECT_TRUE(fatal);
}

// A signal in the middle of a wait does not cut the wait short.
TEST(SocketTest, WaitGoesOnAfterASignal) {
  struct sigaction sa {}, old{};
  sa.sa_handler = [](int) {};
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));  // no SA_RESTART: poll sees EINTR
  LoopbackPair p;
  ASSERT_NE(nullptr, p.server);
  const pthread_t waiter = pthread_self();
  std::thread poke([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(waiter, SIGUSR1);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.server->WaitForReceive(1, 0, nullptr));
  EXPECT_GE(MsSince(t0), 900);
  poke.join();
  sigaction(SIGUSR1, &old, nullptr);
}

// Datagrams between two bound sockets; a socket moved into an empty object
// goes on working there, the source left without a descriptor.
TEST(SocketTest, DatagramsAndMove) {
  auto* a = new tDBSocket(AF_INET, "127.0.0.1", 0, SOCK_DGRAM);
  tDBSocket b(AF_INET, "127.0.0.1", 0, SOCK_DGRAM);
  ASSERT_TRUE(a->Bind());
  ASSERT_TRUE(b.Bind());
  EXPECT_TRUE(a->Listen(4));  // nothing to listen on for datagrams
  const int fd = a->Handle();
  const PT_PORT port = a->GetPort();
  a->SetLastError(EAGAIN, __FILE__, __LINE__);
  tDBSocket moved;
  moved.Move(a);  // deletes a
  EXPECT_EQ(fd, moved.Handle());
  EXPECT_EQ(SOCK_DGRAM, moved.GetType());
  EXPECT_EQ(port, moved.GetPort());
  EXPECT_EQ(EAGAIN, moved.GetLastError());
  tDBSocket copy;
  copy.Copy(&moved);
  EXPECT_EQ(-1, moved.Handle());
  EXPECT_EQ(fd, copy.Handle());
  moved.Move(new tDBSocket);  // an empty source takes the descriptor away
  EXPECT_EQ(-1, moved.Handle());
  moved.Copy(&copy);
  // True selects blocking mode, as 0 does for the mode call.
  moved.SetBlocking(false);
  EXPECT_TRUE(IsNonBlocking(fd));
  moved.SetBlocking(true);
  EXPECT_FALSE(IsNonBlocking(fd));
  EXPECT_EQ(0, moved.SetBlockingMode(1));
  EXPECT_TRUE(IsNonBlocking(fd));
  EXPECT_EQ(0, moved.SetBlockingMode(0));
  EXPECT_FALSE(IsNonBlocking(fd));

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(b.GetPort());
  char out[] = "dgram";
  EXPECT_EQ(5, moved.SendTo(&to, out, 5));
  ASSERT_TRUE(b.WaitForReceive(2, 0, nullptr));
  sockaddr_in from{};
  char in[16] = {0};
  EXPECT_EQ(5, b.ReceiveFrom(&from, in, sizeof in));
  EXPECT_STREQ("dgram", in);
  EXPECT_EQ(port, ntohs(from.sin_port));

  EXPECT_TRUE(moved.Close());
  EXPECT_EQ(-1, moved.Handle());
  EXPECT_FALSE(moved.Close());
  EXPECT_LT(moved.SendTo(&to, out, 5), 0);
  EXPECT_EQ(EBADF, moved.GetLastError());
}

TEST(SocketTest, AddressTexts) {
  tString s;
  in_addr lo{htonl(INADDR_LOOPBACK)};
  msinet_ntoa(lo, s);
  EXPECT_STREQ("127.0.0.1", s.Str());

  tDBSocket d;
  EXPECT_EQ(-1, d.Handle());
  EXPECT_FALSE(d.GetAddressFromName("no-such-host.invalid", s));
  EXPECT_STREQ("0.0.0.0", s.Str());
  EXPECT_TRUE(d.GetAddressFromName("127.0.0.1", s));
  EXPECT_STREQ("127.0.0.1", s.Str());
  tString ip;
  EXPECT_TRUE(msgethostipv4byname("localhost", ip));
  EXPECT_STREQ("127.0.0.1", ip.Str());
  // The host's own address is that of its name.
  char host[1024];
  ASSERT_EQ(0, gethostname(host, sizeof host));
  tString own, byName;
  EXPECT_EQ(d.GetAddressFromName(host, byName), d.GetHostAddress(own));
  EXPECT_STREQ(byName.Str(), own.Str());

  // An unresolvable host leaves the address at 255.255.255.255; Connect fails.
  tDBSocket bad(AF_INET, "no-such-host.invalid", 9, SOCK_STREAM);
  bad.GetIPStr(s);
  EXPECT_STREQ("255.255.255.255", s.Str());
  EXPECT_FALSE(bad.Connect());
  EXPECT_NE(0, bad.GetLastError());
  bad.GetLastErrorStr(s);
  EXPECT_EQ(0, strncmp(s.Str(), "Error : ", 8));
}

TEST(SocketTest, DumpBufferLayout) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", "\n"},
      {std::string("\x41\x0A\xFF", 3), "41 0A FF " + std::string(39, ' ') + "[A_\xFF]\n\n"},
      {"0123456789abcdefg",
       "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 [0123456789abcdef]\n67 " +
           std::string(45, ' ') + "[g]\n\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    DumpBuffer(reinterpret_cast<const unsigned char*>(c.bytes.data()), (int)c.bytes.size());
    EXPECT_EQ(c.text, console.Text());
  }
}

// Moves a connected socket's descriptor to `target` (closing what was there).
bool MoveDescriptor(tDBSocket* s, int target) {
  if (dup2(s->Handle(), target) != target) return false;
  close(s->Handle());
  s->SetHandle(target);
  return true;
}

void ExpectRoundTrip(tDBSocket* a, tDBSocket* b) {
  SendAll(a, "ping");
  EXPECT_TRUE(b->WaitForReceive(2, 0, nullptr));
  EXPECT_TRUE(b->IsConnected());
  char buf[8] = {0};
  EXPECT_EQ(4, b->Receive(buf, sizeof buf, 0, 2));
  EXPECT_STREQ("ping", buf);
  EXPECT_TRUE(b->WaitForSend(1, 0));
}

// Daemons close standard input, so a socket may well get descriptor 0.
TEST(SocketTest, DescriptorZeroIsAValidSocket) {
  const int savedIn = dup(0);
  ASSERT_GE(savedIn, 0);
  {
    LoopbackPair p;
    ASSERT_NE(nullptr, p.server);
    ASSERT_TRUE(MoveDescriptor(p.server, 0));
    EXPECT_EQ(0, p.server->Handle());
    ExpectRoundTrip(p.client, p.server);
    ExpectRoundTrip(p.server, p.client);
    p.server->Close();
    EXPECT_EQ(-1, p.server->Handle());
  }
  dup2(savedIn, 0);
  close(savedIn);
}

TEST(SocketTest, DescriptorAbove1024WaitsAndReceives) {
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  rlimit raised = old;
  if (raised.rlim_cur < 2048) raised.rlim_cur = 2048;
  if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < raised.rlim_cur)
    GTEST_SKIP() << "open-file limit cannot be raised to 2048";
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
  {
    LoopbackPair p;
    ASSERT_NE(nullptr, p.server);
    ASSERT_TRUE(MoveDescriptor(p.server, 1500));
    ExpectRoundTrip(p.client, p.server);
    ExpectRoundTrip(p.server, p.client);
    char line[16];
    SendAll(p.client, "ok\r\n");
    EXPECT_EQ(4, p.server->ReceiveLine(line, sizeof line, 2));
  }
  setrlimit(RLIMIT_NOFILE, &old);
}

TEST(SocketTest, FacadeForwardsAndOwnsOnlyWhenTold) {
  auto* pair = new LoopbackPair;
  ASSERT_NE(nullptr, pair->server);
  tSocketAPI none;
  EXPECT_FALSE(none.isConnectionSecure());
  EXPECT_FALSE(none.DelSock());
  {
    tSocketAPI api;
    const int fd = pair->server->Handle();
    api.SetBaseSock(pair->server, true);
    pair->server = nullptr;  // owned by the facade now
    EXPECT_TRUE(api.DelSock());
    EXPECT_EQ(fd, api.Handle());
    EXPECT_EQ(SOCK_STREAM, api.GetType());
    EXPECT_FALSE(api.isConnectionSecure());
    SendAll(&api, "hello");
    char buf[8] = {0};
    EXPECT_EQ(5, pair->client->Receive(buf, sizeof buf, 0, 2));
    EXPECT_STREQ("hello", buf);
  }
  // The facade closed its socket abortively: the peer sees the end.
  const bool ended = pair->client->WaitForReceive(2, 0, nullptr);
  EXPECT_TRUE(ended);
  char buf[8];
  if (ended) {
    EXPECT_LE(pair->client->Receive(buf, sizeof buf, 0, 0), 0);
  }
  // A facade without a socket refuses to forward.
  EXPECT_EQ("socket facade used without a socket", AssertText([&] { none.Handle(); }));
  delete pair;
}

}  // namespace
