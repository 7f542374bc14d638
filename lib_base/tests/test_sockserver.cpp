#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/sockconn.h"
#include "lib_base/sockserverpool.h"
#include "lib_base/tests/test_socket_helpers.h"

using h3test::ConsoleCapture;
using h3test::MsSince;
using h3test::RegistryScope;
using h3test::WaitUntil;
using velmorix::tString;

namespace {

// Echoes every line back until the peer leaves or the worker is stopped.
class tEchoConn : public h3test::Quiet<tSockConn> {
 public:
  eThreadType Type() override { return eRmtSockThread; }
  const char* ComputerName() override { return "echo-host"; }
  const char* UserName() override { return "echo-user"; }
  msuint Execute() override {
    char line[512];
    while (!Terminated()) {
      const int n = ReceiveLine(line, sizeof line, 1);
      if (n > 0) {
        Send(line, n, 0);
      } else if (!IsConnected()) {
        break;
      }
    }
    return 0;
  }
};

class tTestServer : public h3test::Quiet<tPoolSockServer> {
 public:
  explicit tTestServer(std::atomic<bool>* gone = nullptr) : gone(gone) {}
  ~tTestServer() override {
    if (gone) *gone = true;
  }
  eThreadType Type() override { return eSockServer; }
  const char* clName() override { return "tTestServer"; }
  tSockConn* CreateConnection(tSocketBase*) override {
    ++connections;
    return new tEchoConn;
  }
  void OnAcceptTimeOut() override { ++passes; }
  void Refresh() override {
    if (refreshes++ == 0) firstRefreshAfter = passes.load();
  }
  std::atomic<int> connections{0};
  std::atomic<int> passes{0};
  std::atomic<int> refreshes{0};
  std::atomic<int> firstRefreshAfter{0};
  std::atomic<bool>* gone;
};

tString Loopback() { return tString("127.0.0.1"); }

// Whether a socket of this machine listens on the TCP port (the kernel's table).
bool SomeoneListensOn(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "0A")
      return true;
  }
  return false;
}

// Sends a line on a connected client and reads it back.
bool Echo(tDBSocket& c, const std::string& text) {
  const std::string line = text + "\r\n";
  if (c.Send(const_cast<char*>(line.data()), line.size(), 0) != (int)line.size()) return false;
  char buf[512];
  return c.ReceiveLine(buf, sizeof buf, 30) == (int)line.size() && line == buf;
}

// One client: connect, send a line, read it back.
bool EchoOnce(int port, const std::string& text) {
  tDBSocket c(AF_INET, "127.0.0.1", port, SOCK_STREAM);
  return c.Connect() && Echo(c, text);
}

TEST(SockServerTest, ManyParallelClientsThenShutdownEndsEveryThread) {
  std::atomic<bool> gone{false};
  {
    RegistryScope scope;
    auto* server = new tTestServer(&gone);
    server->SetPoolLimits(8, 16, 0, 180);
    tString addr = Loopback();
    ASSERT_TRUE(server->ConnectToPort(0, addr));
    const int port = server->GetPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(server->Resume(eResumeWait));
    // Waits end as soon as their condition holds: the long limits only matter on a loaded machine.
    ASSERT_TRUE(WaitUntil([&] { return server->GetWTCount() >= 8; }, 30000));

    const int kClients = 40;
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&, i] { ok += EchoOnce(port, "client " + std::to_string(i)) ? 1 : 0; });
    for (auto& t : clients) t.join();
    EXPECT_EQ(kClients, ok.load());
    EXPECT_EQ(kClients, server->connections.load());

    // A client that stays connected keeps a worker busy through the stop.
    // The workers of the clients above may still be winding down after
    // their peers left: the echo proves the idle client's worker is serving,
    // and the counts are taken once those others have gone.
    tDBSocket idle(AF_INET, "127.0.0.1", port, SOCK_STREAM);
    ASSERT_TRUE(idle.Connect());
    const std::string hello = "idle\r\n";
    ASSERT_EQ((int)hello.size(), idle.Send(const_cast<char*>(hello.data()), hello.size(), 0));
    char echoed[64];
    ASSERT_EQ((int)hello.size(), idle.ReceiveLine(echoed, sizeof echoed, 30));
    ASSERT_TRUE(WaitUntil([&] { return server->GetWTUse() == 1 && scope.reg->ThreadCount(eRmtSockThread) == 1; },
                          30000))
        << server->GetWTUse() << " busy workers, " << scope.reg->ThreadCount(eRmtSockThread) << " connections";

    const auto t0 = std::chrono::steady_clock::now();
    scope.reg->clear();
    EXPECT_LT(MsSince(t0), 10000);
    EXPECT_TRUE(gone.load());
    EXPECT_EQ(0, GlobalThreadCount());
    EXPECT_EQ(0, scope.reg->ThreadCount());
  }
}

// Clients keep arriving while the process stops: every worker still ends.
TEST(SockServerTest, StopUnderLoad) {
  std::atomic<bool> gone{false}, stop{false};
  std::atomic<int> served{0};
  RegistryScope scope;
  auto* server = new tTestServer(&gone);
  server->SetPoolLimits(6, 12, 0, 180);
  tString addr = Loopback();
  ASSERT_TRUE(server->ConnectToPort(0, addr));
  const int port = server->GetPort();
  ASSERT_TRUE(server->Resume(eResumeWait));
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] {
      for (int k = 0; !stop; ++k)
        if (EchoOnce(port, "load " + std::to_string(i) + "/" + std::to_string(k))) ++served;
    });
  ASSERT_TRUE(WaitUntil([&] { return served.load() >= 20; }, 10000));
  const auto t0 = std::chrono::steady_clock::now();
  scope.reg->clear();
  EXPECT_LT(MsSince(t0), 15000);
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_TRUE(gone.load());
  EXPECT_EQ(0, GlobalThreadCount());
}

TEST(SockServerTest, BusyPortIsRetriedUntilFree) {
  RegistryScope scope;
  tDBSocket* holder = h3test::NewLoopbackListener();
  ASSERT_NE(nullptr, holder);
  const int port = holder->GetPort();
  ConsoleCapture console;
  auto* server = new tTestServer;
  std::atomic<int> result{-1};
  std::thread t([&] {
    tString addr = Loopback();
    result = server->ConnectToPort(port, addr) ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return console.Count("bind error") >= 2; }, 5000));
  delete holder;
  t.join();
  EXPECT_EQ(1, result.load());
  EXPECT_EQ(port, server->GetPort());
  const std::string line = "[ERROR] [tSockServer::ConnectToPort] Trying connect to port " +
                           std::to_string(port) + " - bind error #98\n";
  EXPECT_GE(console.Count(line), 2) << console.Text();
  delete server;  // never started
}

TEST(SockServerTest, BusyPortRetriesStopWhenTheProcessStops) {
  RegistryScope scope;
  tDBSocket* holder = h3test::NewLoopbackListener();
  ASSERT_NE(nullptr, holder);
  ConsoleCapture console;
  auto* server = new tTestServer;
  std::atomic<int> result{-1};
  std::thread t([&] {
    tString addr = Loopback();
    result = server->ConnectToPort(holder->GetPort(), addr) ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return console.Count("bind error") >= 1; }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  scope.reg->clear();
  t.join();
  EXPECT_LT(MsSince(t0), 3000);
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(nullptr, server->ListenSocket());
  delete server;
  delete holder;
}

TEST(SockServerTest, IdleWorkerEndsAfterItsLimit) {
  RegistryScope scope;
  auto* server = new tTestServer;
  server->SetPoolLimits(0, 0, 0, 0);  // no automatic workers
  tString addr = Loopback();
  ASSERT_TRUE(server->ConnectToPort(0, addr));
  ASSERT_TRUE(server->Resume(eResumeWait));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(1, server->StartWorkers(1, 4));
  ASSERT_TRUE(WaitUntil([&] { return server->GetWTCount() == 1; }, 2000));
  ASSERT_TRUE(WaitUntil([&] { return server->GetWTCount() == 0; }, 8000));
  EXPECT_GE(MsSince(t0), 3500);
  EXPECT_EQ(0, server->connections.load());
}

TEST(SockServerTest, PoolNeverExceedsItsMaximum) {
  RegistryScope scope;
  auto* server = new tTestServer;
  server->SetPoolLimits(2, 3, 4, 180);
  tString addr = Loopback();
  ASSERT_TRUE(server->ConnectToPort(0, addr));
  ASSERT_TRUE(server->Resume(eResumeWait));
  ASSERT_TRUE(WaitUntil([&] { return server->GetWTCount() == 4; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // two more pool checks
  EXPECT_EQ(4, server->GetWTCount());
  EXPECT_EQ(0, server->StartingWorkers());
}

// As many free workers as the batch size are enough: no batch is started.
TEST(SockServerTest, EnoughFreeWorkersStartNoBatch) {
  RegistryScope scope;
  auto* server = new tTestServer;
  server->SetPoolLimits(2, 2, 0, 180);
  tString addr = Loopback();
  ASSERT_TRUE(server->ConnectToPort(0, addr));
  ASSERT_TRUE(server->Resume(eResumeWait));
  ASSERT_TRUE(WaitUntil([&] { return server->GetWTCount() == 2 && server->StartingWorkers() == 0; }, 5000));
  const int passes = server->passes.load();
  ASSERT_TRUE(WaitUntil([&] { return server->passes.load() >= passes + 3; }, 10000));
  EXPECT_EQ(2, server->GetWTCount());
  EXPECT_EQ(0, server->StartingWorkers());
}

TEST(SockServerTest, ListenerWithoutSocketChecksNoPool) {
  RegistryScope scope;
  std::atomic<bool> gone{false};
  auto* server = new tTestServer(&gone);
  server->SetPoolLimits(3, 3, 0, 180);
  ASSERT_TRUE(server->Resume(eResumeWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(0, server->GetWTCount());
  EXPECT_EQ(1, scope.reg->ThreadCount());
  // Passes are 600 ms apart, not a spin.
  EXPECT_GE(server->passes.load(), 1);
  EXPECT_LE(server->passes.load(), 4);
  server->Terminate(false);
  EXPECT_TRUE(WaitUntil([&] { return gone.load(); }, 3000));
}

// A stopped listener closes its port at once, though a worker still serves
// its client: a newcomer is not left in a queue nobody accepts from.
// (Listening on every address, the form without one.)
TEST(SockServerTest, StoppedListenerClosesItsPortWhileItsLastClientIsServed) {
  RegistryScope scope;
  std::atomic<bool> gone{false};
  auto* server = new tTestServer(&gone);
  server->SetPoolLimits(2, 2, 0, 180);
  ASSERT_TRUE(server->ConnectToPort(0));
  const int port = server->GetPort();
  ASSERT_TRUE(server->Resume(eResumeWait));
  tDBSocket busy(AF_INET, "127.0.0.1", port, SOCK_STREAM);
  ASSERT_TRUE(busy.Connect());
  ASSERT_TRUE(Echo(busy, "still here"));

  server->Terminate(false);
  EXPECT_TRUE(WaitUntil([&] { return !SomeoneListensOn(port); }, 30000));
  // The client still served is answered to the end.
  ASSERT_TRUE(Echo(busy, "still here"));
  busy.Close();
  EXPECT_TRUE(WaitUntil([&] { return gone.load() && scope.reg->ThreadCount() == 0; }, 30000));
}

// Housekeeping comes after the 50th pass (about 30 s), then only every 51
// passes: never twice in a row.
TEST(SockServerTest, RefreshFollowsTheFiftiethPassOnly) {
  RegistryScope scope;
  auto* server = new tTestServer;
  ASSERT_TRUE(server->Resume(eResumeWait));
  ASSERT_TRUE(WaitUntil([&] { return server->refreshes.load() >= 1; }, 120000));
  EXPECT_EQ(50, server->firstRefreshAfter.load());
  const int passes = server->passes.load();
  ASSERT_TRUE(WaitUntil([&] { return server->passes.load() >= passes + 3; }, 30000));
  EXPECT_EQ(1, server->refreshes.load());
  server->Terminate(false);
}

// The server outlives every worker attached to it.
TEST(SockServerTest, ServerIsFreedOnlyOnceNoWorkerIsAttached) {
  RegistryScope scope;
  auto* server = new tTestServer;
  auto* attached = new tWTAutoCount(server);
  std::atomic<bool> freed{false};
  std::thread t([&] {
    delete server;
    freed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(freed.load());
  delete attached;
  t.join();
  EXPECT_TRUE(freed.load());
}

// A worker still waiting in accept when the listener stops is woken by the
// listener's own connection and handed nothing.
TEST(SockServerTest, AcceptWaitingAtTheStopGetsNoConnection) {
  RegistryScope scope;
  auto* server = new tTestServer;
  server->SetPoolLimits(0, 0, 0, 0);  // only the waiter below
  tString addr = Loopback();
  ASSERT_TRUE(server->ConnectToPort(0, addr));
  auto* attached = new tWTAutoCount(server);  // the server waits for it before it is freed
  std::atomic<bool> returned{false};
  tSocketBase* got = nullptr;
  std::thread waiter([&] {
    got = server->AcceptWT(0);
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return server->ListenSocket()->QtdAcceptWT() == 1; }, 5000));
  ASSERT_TRUE(server->Resume(eResumeWait));
  server->Terminate(false);
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(nullptr, got);
  delete got;
  delete attached;
}

// A listening socket whose listen fails, the way no real one can be made to.
class tNoListenSocket : public tDBSocket {
 public:
  using tDBSocket::tDBSocket;
  Bool Listen(unsigned) override {
    SetLastError(EADDRINUSE, __FILE__, __LINE__);
    return false;
  }
};

class tNoListenServer : public tTestServer {
 public:
  tSocketBase* NewSocket(int family, unsigned address, unsigned short port, int type) override {
    return new tNoListenSocket(family, address, port, type);
  }
};

int IntOption(int fd, int level, int name) {
  int v = -1;
  socklen_t n = sizeof v;
  return getsockopt(fd, level, name, &v, &n) == 0 ? v : -1;
}

// The listening socket drops its connections hard on close, keeps them
// alive and sends small packets at once; a failed listen says so and keeps
// the socket.
TEST(SockServerTest, ListeningSocketOptionsAndAFailedListen) {
  RegistryScope scope;
  {
    tTestServer server;
    ASSERT_TRUE(server.ConnectToPort(0));
    const int fd = server.ListenSocket()->Handle();
    linger l{0, 5};
    socklen_t n = sizeof l;
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &n));
    EXPECT_EQ(1, l.l_onoff);
    EXPECT_EQ(0, l.l_linger);
    EXPECT_EQ(1, IntOption(fd, SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(1, IntOption(fd, IPPROTO_TCP, TCP_NODELAY));
  }
  ConsoleCapture console;
  tNoListenServer refused;
  EXPECT_FALSE(refused.ConnectToPort(0));
  EXPECT_NE(nullptr, refused.ListenSocket());
  EXPECT_EQ(1, console.Count("[ERROR] [tSockServer::ConnectToPort] Trying connect to port 0 - listen error #98\n"))
      << console.Text();
}

// A port that stays taken is tried 30 times, a second apart, then given up.
TEST(SockServerTest, BusyPortIsGivenUpAfterThirtyAttempts) {
  RegistryScope scope;
  tDBSocket* holder = h3test::NewLoopbackListener();
  ASSERT_NE(nullptr, holder);
  ConsoleCapture console;
  tTestServer server;
  tString addr = Loopback();
  EXPECT_FALSE(server.ConnectToPort(holder->GetPort(), addr));
  EXPECT_EQ(30, console.Count("bind error"));
  EXPECT_EQ(nullptr, server.ListenSocket());
  delete holder;
}

TEST(SockServerTest, ListenerSwitchesAndLimits) {
  RegistryScope scope;
  tTestServer server;
  EXPECT_FALSE(server.DisableConn());
  EXPECT_FALSE(server.GetConnStatus());
  EXPECT_TRUE(server.EnableConn());
  EXPECT_TRUE(server.GetConnStatus());
  struct Case {
    int n;
    int result;
  } cases[] = {{0, -1}, {1, 1}, {32000, 32000}, {32001, -1}, {-5, -1}};
  for (const Case& c : cases) EXPECT_EQ(c.result, server.SetMaxConnections(c.n)) << c.n;
  EXPECT_EQ(32000, server.GetMaxConnections());
  // Without a listening socket the port is the one stored.
  EXPECT_EQ(-1, server.GetPort());
  server.SetPort(0);
  EXPECT_EQ(0, server.GetPort());
  // Only one pool check at a time; a check refused releases nothing.
  {
    tAutoCheck first(&server);
    EXPECT_TRUE(first.getCount());
    {
      tAutoCheck second(&server);
      EXPECT_FALSE(second.getCount());
    }
    tAutoCheck third(&server);
    EXPECT_FALSE(third.getCount());
  }
  tAutoCheck after(&server);
  EXPECT_TRUE(after.getCount());
  server.Terminate(false);
  server.Terminate(true);
  EXPECT_FALSE(server.ForceTerminate());
}

class tBareWorker : public tWThreadBase {
 public:
  using tWThreadBase::tWThreadBase;
};

TEST(SockServerTest, WorkerWithoutConnectionAnswersEmpty) {
  RegistryScope scope;
  tBareWorker w(nullptr, 0);
  EXPECT_STREQ("", w.UserName());
  EXPECT_STREQ("", w.ComputerName());
  EXPECT_STREQ("", w.clName());
  EXPECT_TRUE(w.Done());
  EXPECT_EQ(eWThread, w.Type());
  w.SetType(eHttpThread);
  EXPECT_EQ(eHttpThread, w.Type());
}

// A connection object that records what its worker passes on.
class tRecordingApp : public tThreadBase {
 public:
  eThreadType Type() override { return eRmtSockThread; }
  msuint Execute() override { return 0; }
  const char* clName() override { return "app-class"; }
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(tString& message) override { calls += "message " + std::string(message.Str()) + ";"; }
  void DoAppKill() override { calls += "app kill;"; }
  void DoKill() override { calls += "kill;"; }
  const char* ComputerName() override { return "app-host"; }
  const char* UserName() override { return "app-user"; }
  void Terminate(bool force) override {
    calls += force ? "forced end;" : "end;";
    tThreadBase::Terminate(force);
  }
  void DoShowException() override { calls += "exception;"; }
  bool Done() override {
    calls += "done;";
    return false;
  }
  std::string calls;
};

class tServingWorker : public tWThreadBase {
 public:
  using tWThreadBase::tWThreadBase;
  tThreadBase* GetSockApp() override { return app; }
  tThreadBase* app = nullptr;
};

TEST(SockServerTest, WorkerPassesRequestsToItsConnection) {
  RegistryScope scope;
  tRecordingApp app;
  tServingWorker w(nullptr, 0);
  w.app = &app;
  EXPECT_TRUE(w.FreeOnTerminate());
  EXPECT_STREQ("app-class", w.clName());
  EXPECT_STREQ("app-host", w.ComputerName());
  EXPECT_STREQ("app-user", w.UserName());
  tString message("hello");
  w.SendUserMsg(message);
  w.DoAppKill();
  w.DoKill();
  w.DoShowException();
  EXPECT_FALSE(w.Done());
  w.Terminate(true);
  w.Terminate(false);  // already terminated: nothing passed on
  EXPECT_EQ("message hello;app kill;kill;exception;done;forced end;", app.calls);
  EXPECT_TRUE(w.Terminated());
  EXPECT_TRUE(w.ForceTerminate());
}

TEST(SockServerTest, ConnectionSendForms) {
  h3test::LoopbackPair p;
  ASSERT_NE(nullptr, p.server);
  tEchoConn conn;
  conn.Init(p.server, nullptr);
  p.server = nullptr;  // owned by the connection now
  EXPECT_EQ(30000, conn.GetSendTimeOut());
  EXPECT_EQ(30000, conn.GetReceiveTimeOut());
  EXPECT_GT(conn.MaxSend(), 0u);
  EXPECT_EQ(3, conn.Send("abc", -1, 0));
  EXPECT_EQ(0, conn.Send("abc", 0, 0));
  EXPECT_EQ(16, conn.SendAsLine("0123456789", 10, 4));
  EXPECT_EQ(3, conn.SendAsLine("xyz", 1, 4));  // a length of 1 is one character
  EXPECT_EQ(0, conn.SendAsLine(nullptr, 3, 4));
  EXPECT_EQ(0, conn.SendAsLine("xyz", 3, 0));
  conn.OnConnect();
  char buf[128] = {0};
  std::string got;
  while (got.size() < 22 + 41) {
    const int n = p.client->Receive(buf, sizeof buf, 0, 2);
    if (n <= 0) break;
    got.append(buf, n);
  }
  EXPECT_EQ("abc0123\r\n4567\r\n89\r\nx\r\nConnect Successful ... Now Disconnecting.", got);

  char text[32];
  EXPECT_EQ(UTE_SUCCESS, conn.GetClientAddress(text, sizeof text));
  EXPECT_STREQ("127.0.0.1", text);
  EXPECT_EQ(UTE_BUFFER_TOO_SHORT, conn.GetClientAddress(text, 9));  // exactly the length
  char addr[] = "127.0.0.1";
  char name[64];
  if (conn.GetNameFromAddress(addr, name, sizeof name) == UTE_SUCCESS) {
    const int len = (int)strlen(name);
    EXPECT_EQ(UTE_SUCCESS, conn.GetClientName(text, sizeof text));
    EXPECT_STREQ(name, text);
    EXPECT_EQ(UTE_BUFFER_TOO_SHORT, conn.GetClientName(text, len));
    EXPECT_EQ(UTE_BUFFER_TOO_SHORT, conn.GetNameFromAddress(addr, text, len));
  }
  char bogus[] = "not an address";
  EXPECT_EQ(UTE_ERROR, conn.GetNameFromAddress(bogus, name, sizeof name));
  char user[] = "someone@127.0.0.1", at[] = "@127.0.0.1", none[] = "no-such-host.invalid";
  EXPECT_EQ(UTE_SUCCESS, conn.GetAddressFromName(user, text, sizeof text));
  EXPECT_STREQ("127.0.0.1", text);
  EXPECT_EQ(UTE_NAME_LOOKUP_FAILED, conn.GetAddressFromName(at, text, sizeof text));
  EXPECT_EQ(UTE_NAME_LOOKUP_FAILED, conn.GetAddressFromName(none, text, sizeof text));

  p.client->Send(const_cast<char*>("leftover"), 8, 0);
  ASSERT_TRUE(WaitUntil([&] { return conn.IsDataWaiting(); }, 2000));
  EXPECT_EQ(0, conn.ClearReceiveBuffer());
  EXPECT_FALSE(conn.IsDataWaiting());
}

std::atomic<bool> gStopRequested{false};
void OnStopSignal(int) { gStopRequested = true; }

// The process side of a stop: a SIGTERM handler only raises a flag, the main
// thread clears the registry, every worker (idle or serving) ends and the
// process exits with no thread left.
TEST(SockServerTest, TerminationSignalStopsTheProcessCleanly) {
  int portPipe[2];
  ASSERT_EQ(0, pipe(portPipe));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(portPipe[0]);
    signal(SIGTERM, OnStopSignal);
    int status = 1;
    {
      RegistryScope scope;
      auto* server = new tTestServer;
      server->SetPoolLimits(5, 5, 0, 180);
      tString addr = Loopback();
      if (server->ConnectToPort(0, addr) && server->Resume(eResumeWait)) {
        const int port = server->GetPort();
        if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(3);
        while (!gStopRequested) Sleep(20);
        scope.reg->clear();
        status = GlobalThreadCount() == 0 ? 0 : 2;
      }
    }
    _exit(status);
  }
  close(portPipe[1]);
  int port = 0;
  ASSERT_EQ((ssize_t)sizeof port, read(portPipe[0], &port, sizeof port));
  close(portPipe[0]);
  EXPECT_TRUE(EchoOnce(port, "before the stop"));
  tDBSocket idle(AF_INET, "127.0.0.1", port, SOCK_STREAM);
  ASSERT_TRUE(idle.Connect());
  Sleep(200);
  ASSERT_EQ(0, kill(child, SIGTERM));
  int st = -1;
  const bool ended = WaitUntil([&] { return waitpid(child, &st, WNOHANG) == child; }, 20000);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &st, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));
}

}  // namespace
