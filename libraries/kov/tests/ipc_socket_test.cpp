#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "libraries/kov/source/kov/ipc_socket.h"
#include "libraries/kov/source/kov/message.h"
#include "libraries/kov/tests/ipc_support.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "tests/support/fresh_process.h"

using ipctest::hasCode;
using ipctest::shmEntries;
using ipctest::uniqueName;

namespace {

std::string pattern(size_t n, char seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

bool sendText(IpcSocket& s, const std::string& text) {
  ExecutionInfo ei;
  Message_t m;
  m.allocData(text.size());
  memcpy(m.data, text.data(), text.size());
  return s.send(&ei, &m, 10000);
}

// Receives one message; "" with ok set is the end of the connection.
std::string receiveText(IpcSocket& s, bool* ok, TIMEOUT t = 10000) {
  ExecutionInfo ei;
  Message_t m;
  *ok = s.receive(&ei, &m, t);
  return std::string(m.data ? m.data : "", m.NumberOfBytesTransferred);
}

// Accepts one connection on a bound listener.
bool acceptOne(IpcSocket& listener, IpcSocket& conn, const std::string& server, std::string* base = nullptr) {
  ExecutionInfo ei;
  IPC::CONN_MESSAGE req{};
  size_sh len = sizeof req;
  if (!listener.listener()->receive(&ei, &req, len, 10000)) return false;
  if (base) *base = req.name;
  conn.localName(server.c_str());
  return conn.connectionHandShaking(&ei, req);
}

// The forked client starts once the server's bind has returned: the shared
// memory is there before the rest of the listener, so seeing it is not enough.
class tListening {
 public:
  tListening() {
    if (pipe(fd) != 0) fd[0] = fd[1] = -1;
  }
  ~tListening() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void Tell() { (void)!write(fd[1], "L", 1); }
  void Wait() {
    pollfd p{fd[0], POLLIN, 0};
    char c;
    if (poll(&p, 1, 10000) == 1) (void)!read(fd[0], &c, 1);
  }

 private:
  int fd[2];
};

}  // namespace

// The child's first connection is numbered 0 only when its parent made none
// before the fork.
TEST(IpcSocket, TwoProcessesEchoAndTheClientsCloseEndsTheServersReceive) {
  IN_A_FRESH_PROCESS();
  std::string server = uniqueName("sk");
  tListening listening;
  pid_t child = fork();
  if (child == 0) {
    listening.Wait();
    IpcSocket c;
    ExecutionInfo ei;
    if (!c.connect(&ei, server.c_str(), 20480, false)) _exit(2);
    for (size_t n : {5u, 20460u, 100000u}) {
      std::string out = pattern(n, 'A');
      bool ok = false;
      if (!sendText(c, out) || receiveText(c, &ok) != out || !ok) _exit(3);
    }
    c.close(&ei, false);
    _exit(c.status() == IPC::CLOSED ? 0 : 4);
  }
  ExecutionInfo ei;
  IpcSocket listener;
  ASSERT_TRUE(listener.bind(&ei, server.c_str(), false));
  listening.Tell();
  EXPECT_EQ(listener.status(), IPC::OPENNED);
  IpcSocket conn;
  std::string base;
  ASSERT_TRUE(acceptOne(listener, conn, server, &base));
  EXPECT_TRUE(IpcSocket::validBaseName(base.c_str(), server.c_str()));
  EXPECT_EQ(base.rfind(std::to_string(child) + "_0_", 0), 0u);
  EXPECT_EQ(std::string(conn.localName()), base + "_1");
  EXPECT_EQ(std::string(conn.peerName()), base + "_0");
  EXPECT_EQ(conn.size(), 20480u);
  int echoed = 0;
  for (;;) {
    bool ok = false;
    std::string in = receiveText(conn, &ok, IPC_INFINITE);
    ASSERT_TRUE(ok);
    if (in.empty()) break;  // the client closed
    ASSERT_TRUE(sendText(conn, in));
    ++echoed;
  }
  EXPECT_EQ(echoed, 3);
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_TRUE(kovtest::eventually([&] { return conn.status() == IPC::CLOSED; }, std::chrono::seconds(5)));
  EXPECT_TRUE(shmEntries(base).empty());
  listener.closeListener(&ei);
  EXPECT_TRUE(shmEntries(server).empty());
}

// A client and a server in one process, the client connecting on a thread of its own.
struct LocalPair {
  explicit LocalPair(const std::string& tag) : server(uniqueName(tag)) {
    ExecutionInfo ei;
    if (!listener.bind(&ei, server.c_str(), false)) return;
    std::thread t([&] {
      ExecutionInfo e2;
      connected = client.connect(&e2, server.c_str(), 20480, false);
    });
    accepted = acceptOne(listener, conn, server, &base);
    t.join();
  }
  std::string server, base;
  IpcSocket listener, conn, client;
  bool accepted = false, connected = false;
};

TEST(IpcSocket, ConcurrentTransfersOnOneSideFailAtOnce) {
  LocalPair p("skc");
  ASSERT_TRUE(p.accepted && p.connected);
  EXPECT_EQ(std::string(p.client.localName()), std::string(p.conn.peerName()));
  bool ok = false;
  std::thread rx([&] { receiveText(p.conn, &ok, IPC_INFINITE); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ExecutionInfo ei;
  Message_t m;
  EXPECT_FALSE(p.conn.receive(&ei, &m, 10));
  EXPECT_EQ(ei.retCode(), 78951);
  EXPECT_EQ(m.IoResult, 78951);
  ASSERT_TRUE(sendText(p.client, "one"));
  rx.join();
  EXPECT_TRUE(ok);
  // Closing the server side ends the client's blocked receive with nothing.
  std::thread crx([&] {
    bool cok = false;
    EXPECT_EQ(receiveText(p.client, &cok, IPC_INFINITE), "");
    EXPECT_TRUE(cok);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.conn.close(&ei, false);
  crx.join();
  EXPECT_TRUE(kovtest::eventually([&] { return p.client.status() == IPC::CLOSED; }, std::chrono::seconds(5)));
  // A closed connection reads as ended and refuses to send.
  Message_t r;
  EXPECT_TRUE(p.client.receive(&ei, &r, 10));
  EXPECT_EQ(r.NumberOfBytesTransferred, 0u);
  EXPECT_EQ(r.IoResult, 0);
  EXPECT_FALSE(sendText(p.client, "late"));
  EXPECT_TRUE(shmEntries(p.base).empty());
}

TEST(IpcSocket, ConnectionsOfOneProcessGetTheirOwnNames) {
  LocalPair a("skn"), b("skm");
  ASSERT_TRUE(a.accepted && a.connected && b.accepted && b.connected);
  EXPECT_NE(a.base, b.base);
  // The counter part of the base name differs between the two.
  EXPECT_NE(a.base.substr(0, a.base.find('_', a.base.find('_') + 1)),
            b.base.substr(0, b.base.find('_', b.base.find('_') + 1)));
}

TEST(IpcSocket, ConnectWithoutServerFailsAndLeavesNothing) {
  std::string server = uniqueName("sknone");
  ExecutionInfo ei;
  IpcSocket c;
  EXPECT_FALSE(c.connect(&ei, server.c_str(), 20480, false));
  EXPECT_EQ(c.status(), IPC::CLOSED);
  EXPECT_TRUE(hasCode(ei, 78910));
  EXPECT_NE(std::string(ei.retMsg()).find("error, there isn't server " + server + " listening"), std::string::npos);
  EXPECT_TRUE(hasCode(ei, 78908));
  EXPECT_TRUE(shmEntries(server).empty());
}

// The server takes the request but never answers it.
TEST(IpcSocket, ConnectWithoutAnAcceptanceFailsAfterItsWaitAndLeavesNothing) {
  std::string server = uniqueName("sks");
  ExecutionInfo ei;
  IpcSocket listener;
  ASSERT_TRUE(listener.bind(&ei, server.c_str(), false));
  std::string base;
  std::thread taker([&] {
    ExecutionInfo lei;
    IPC::CONN_MESSAGE req{};
    size_sh len = sizeof req;
    if (listener.listener()->receive(&lei, &req, len, 10000)) base = req.name;
  });
  IpcSocket c;
  ExecutionInfo cei;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.connect(&cei, server.c_str(), 20480, false));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6500));
  taker.join();
  EXPECT_TRUE(hasCode(cei, 78916));
  EXPECT_FALSE(hasCode(cei, 78910));  // it went no further than the wait
  EXPECT_EQ(c.status(), IPC::CLOSED);
  ASSERT_FALSE(base.empty());
  EXPECT_TRUE(shmEntries(base).empty());
  listener.closeListener(&ei);
}

TEST(IpcSocket, RequestsFromPeersAreCheckedBeforeAnythingIsCreated) {
  std::string server = uniqueName("skr");
  std::string good = std::to_string(getpid()) + "_7_00000000DEADBEEF_" + server;
  ASSERT_TRUE(IpcSocket::validBaseName(good.c_str(), server.c_str()));
  struct Case {
    std::string name;
    uint64_t size;
    char useFile;
  } cases[] = {
      {"../../tmp/x_" + server, 20480, '0'},
      {std::to_string(getpid()) + "_7_00000000deadbeef_" + server, 20480, '0'},  // lower-case hex
      {std::to_string(getpid()) + "_7_00000000DEADBEEF_other", 20480, '0'},      // another server
      {std::to_string(getpid()) + "__00000000DEADBEEF_" + server, 20480, '0'},
      {std::to_string(getpid()) + "_7_DEADBEEF_" + server, 20480, '0'},
      {std::to_string(getpid()) + "x7_00000000DEADBEEF_" + server, 20480, '0'},  // a field not ended by "_"
      {std::string(21, '1') + "_7_00000000DEADBEEF_" + server, 20480, '0'},      // past 64 bits
      {std::to_string(getpid()) + "_7_00000000DEADBEEF0_" + server, 20480, '0'},  // 17 hex digits
      {good, 20, '0'},                                       // no room for data
      {good, IpcSimplex::MAX_CHANNEL_SIZE + 1, '0'},        // beyond the cap
      {good, 20480, 'x'},
  };
  for (auto& c : cases) {
    IpcSocket s;
    s.localName(server.c_str());
    IPC::CONN_MESSAGE req{};
    req.size = c.size;
    req.useFile = c.useFile;
    snprintf(req.name, sizeof req.name, "%s", c.name.c_str());
    ExecutionInfo ei;
    EXPECT_FALSE(s.connectionHandShaking(&ei, req)) << c.name;
    EXPECT_EQ(ei.retCode(), 78906) << c.name;
    EXPECT_EQ(s.status(), IPC::CLOSED);
    EXPECT_TRUE(shmEntries(server).empty()) << c.name;
  }
  // A name without its terminating zero inside the record.
  IpcSocket s;
  s.localName(server.c_str());
  IPC::CONN_MESSAGE req{};
  req.size = 20480;
  req.useFile = '0';
  memset(req.name, '1', sizeof req.name);
  ExecutionInfo ei;
  EXPECT_FALSE(s.connectionHandShaking(&ei, req));
  EXPECT_TRUE(shmEntries(server).empty());
}

TEST(IpcSocket, KilledPeerIsDetectedAndItsObjectsRemoved) {
  std::string server = uniqueName("skk");
  tListening listening;
  pid_t child = fork();
  if (child == 0) {
    listening.Wait();
    IpcSocket c;
    ExecutionInfo ei;
    if (!c.connect(&ei, server.c_str(), 20480, false)) _exit(2);
    pause();  // until killed, without closing
    _exit(0);
  }
  ExecutionInfo ei;
  IpcSocket listener;
  ASSERT_TRUE(listener.bind(&ei, server.c_str(), false));
  listening.Tell();
  IpcSocket conn;
  std::string base;
  ASSERT_TRUE(acceptOne(listener, conn, server, &base));
  ASSERT_FALSE(shmEntries(base + "_0").empty());  // the client's channel, semaphores and control semaphore
  auto rx = std::async(std::launch::async, [&] {
    bool ok = false;
    std::string in = receiveText(conn, &ok, IPC_INFINITE);
    return ok && in.empty();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The control thread looks once a second; the bound only stops a hang.
  ASSERT_EQ(rx.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_TRUE(rx.get());
  EXPECT_TRUE(kovtest::eventually([&] { return conn.status() == IPC::CLOSED; }, std::chrono::seconds(5)));
  EXPECT_TRUE(shmEntries(base).empty());
  listener.closeListener(&ei);
}

// A receive lets the sender write one block; one that gives up must take that
// back, or the blocks of the messages after it overwrite each other.
TEST(IpcSocket, AReceiveThatTimesOutFailsAndTheNextMessagesArriveWhole) {
  LocalPair p("skt");
  ASSERT_TRUE(p.accepted && p.connected);
  ExecutionInfo ei;
  Message_t m;
  EXPECT_FALSE(p.conn.receive(&ei, &m, 20));
  EXPECT_EQ(m.IoResult, 78143);
  EXPECT_EQ(m.NumberOfBytesTransferred, 0u);
  for (int i = 0; i < 3; ++i) {
    const std::string big = pattern(50000 + i, static_cast<char>('a' + i));
    auto rx = std::async(std::launch::async, [&] {
      bool ok = false;
      return receiveText(p.conn, &ok, 10000);
    });
    ASSERT_TRUE(sendText(p.client, big));
    EXPECT_TRUE(rx.get() == big) << "message " << i;
  }
}

// What the peer sent whole before closing arrives, then the end: the close's
// wake-up of the waiting receive must not be taken for the end while the
// peer's last block is there too.
TEST(IpcSocket, AMessageSentRightBeforeTheCloseIsReceived) {
  for (int i = 0; i < 1000; ++i) {
    LocalPair p("skl" + std::to_string(i) + "_");
    ASSERT_TRUE(p.accepted && p.connected);
    // One block, or three of a 20,480-byte channel.
    const std::string last = i % 2 ? "last words" : pattern(50000, 'l');
    // Then nothing more: a receive meeting the close half-way may also fail.
    auto rx = std::async(std::launch::async, [&] {
      bool ok1 = false, ok2 = false;
      std::string first = receiveText(p.conn, &ok1, 10000);
      std::string second = first.empty() ? "" : receiveText(p.conn, &ok2, 10000);
      return first + "|" + second + (ok1 ? "|ok" : "|failed");
    });
    ASSERT_TRUE(sendText(p.client, last));
    ExecutionInfo ei;
    p.client.close(&ei, false);
    ASSERT_EQ(rx.get(), last + "||ok") << "round " << i;
  }
}
