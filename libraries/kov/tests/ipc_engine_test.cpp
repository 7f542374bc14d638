#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libraries/kov/source/kov/ipc_async_socket.h"
#include "libraries/kov/source/kov/lp_stack.h"
#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/tests/ipc_support.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "libraries/kov/tests/layer_support.h"

using ipctest::shmEntries;
using ipctest::uniqueName;

namespace {

// The client's worker appends while the test's thread looks.
struct ClientSeen {
  void add(const char* p, size_t n) {
    std::lock_guard<std::mutex> g(lock);
    got.append(p, n);
    got.append("|");
  }
  std::string text() {
    std::lock_guard<std::mutex> g(lock);
    return got;
  }
  std::mutex lock;
  std::string got;
  std::atomic<int> connected{0};
};

// Connects to a local server, writes each text and keeps what comes back.
class LocalClient : public Context_t {
 public:
  LocalClient(Context_Manager_t* cm, ClientSeen* s) : Context_t(cm), seen(s), connected(&s->connected) {}
  char type() override { return 'l'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_CONNECT) {
      *connected = m->IoResult == 0 ? 1 : -1;
      if (m->IoResult) return Pelum::CONTEXT_QUIT_WITH_ERROR;
      return send();
    }
    if (m->type == M_READ) {
      if (m->IoResult || m->NumberOfBytesTransferred == 0) return Pelum::CONTEXT_QUIT_OK;
      seen->add(m->data, m->NumberOfBytesTransferred);
      return next < texts.size() ? send() : Pelum::CONTEXT_QUIT_OK;
    }
    return Pelum::CONTEXT_CONTINUE;
  }
  Pelum::Context_Evaluate_e send() {
    const std::string& t = texts[next++];
    if (HandleWrite(contextHandleId, t.data(), t.size()) != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
    return HandleRead(contextHandleId, 100) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
  }
  std::vector<std::string> texts = {"hello", std::string(50000, 'L'), "bye"};
  size_t next = 0;
  ClientSeen* seen;
  std::atomic<int>* connected;
};

using ClientManager = kovtest::SingleKindManager<LocalClient, ClientSeen>;

// A client of this process connects to `server` and writes its texts: true
// when every one came back in order.
bool echoesThrough(const std::string& server) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  Logical_Protocols_Parms parms;
  ClientManager cm(&messages, &handles);
  if (cm.start() != 0) return false;
  Context_t* ctx = cm.newContext(nullptr, 'l');
  if (!ctx) return false;
  unsigned long h = ctx->SocketHandleCreate(&parms, H_IS_IPC);
  if (!h || ctx->SocketHandleConnect(h, server.c_str(), 20480, false) != 0) return false;
  const std::string expect = "hello|" + std::string(50000, 'L') + "|bye|";
  return kovtest::eventually([&] { return cm.shared.text() == expect; }, std::chrono::seconds(20));
}

// The client process: 0 when every text came back in order.
int runClient(const std::string& server, bool framed) {
  for (int i = 0; i < 500 && !IpcSharedMemory::exists(server.c_str()); ++i) usleep(10000);
  Logical_Protocols_Parms parms;
  if (framed) parms.addPelum();
  Message_Pool_t messages;
  Handle_Pool_t handles;
  ClientManager cm(&messages, &handles);
  if (cm.start() != 0) return 2;
  Context_t* ctx = cm.newContext(nullptr, 'l');
  if (!ctx) return 3;
  unsigned long h = ctx->SocketHandleCreate(&parms, H_IS_IPC);
  if (!h || ctx->SocketHandleConnect(h, server.c_str(), 20480, false) != 0) return 4;
  std::string expect = "hello|" + std::string(50000, 'L') + "|bye|";
  bool ok = kovtest::eventually([&] { return cm.shared.text().size() >= expect.size() || cm.shared.connected < 0; },
                                std::chrono::seconds(20));
  // The context closes its connection after the last answer; the process then ends
  // without tearing the service down under its workers.
  usleep(300000);
  const std::string got = cm.shared.text();
  if (!ok || got != expect)
    fprintf(stderr, "client: connected %d, %zu of %zu bytes back\n", cm.shared.connected.load(), got.size(), expect.size());
  _exit(ok && got == expect ? 0 : 5);
}

// The client runs in a fresh copy of this program, started with the
// server's name: a forked copy would carry this process's engine pool
// without its workers once an earlier test has started them.
pid_t startClient(const std::string& server) {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
  const std::string client = "KOV_TEST_IPC_CLIENT=" + server;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(client.c_str()));
  env.push_back(nullptr);
  char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    execve(self, argv, env.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

void echoBetweenTwoProcesses(bool framed) {
  if (const char* server = getenv("KOV_TEST_IPC_CLIENT")) _exit(runClient(server, framed));
  std::string server = uniqueName(framed ? "ipf" : "ipe");
  pid_t child = startClient(server);
  ASSERT_GT(child, 0);
  Logical_Protocols_Parms parms;
  if (framed) parms.addPelum();
  Message_Pool_t messages;
  Handle_Pool_t handles;
  {
    kov_test::EchoManager manager(&messages, &handles);
    ASSERT_EQ(manager.start(nullptr, 0, 'e', &parms, server.c_str(), false), 0);
    int st = -1;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(manager.stats.accepted.load(), 1);
    EXPECT_TRUE(kovtest::eventually([&] { return manager.stats.closedByPeer.load() == 1; }, std::chrono::seconds(5)));
    // A second server of the same name is refused while this one listens.
    Message_Pool_t m2;
    Handle_Pool_t h2;
    kov_test::EchoManager other(&m2, &h2);
    EXPECT_EQ(other.start(nullptr, 0, 'e', nullptr, server.c_str(), false), -2);
  }
  // Stopping the manager ends the listener and removes its channel.
  EXPECT_TRUE(kovtest::eventually([&] { return shmEntries(server).empty(); }, std::chrono::seconds(10)));
}

TEST(IpcEngine, TwoProcessesEchoThroughServedLocalConnections) { echoBetweenTwoProcesses(false); }

TEST(IpcEngine, FramesTravelOverServedLocalConnections) { echoBetweenTwoProcesses(true); }

TEST(IpcEngine, AnAreaLeftByAnEndedServerIsRefusedUntilUnlinked) {
  std::string server = uniqueName("ipu");
  // What a killed server leaves: its listener's area, sized.
  int fd = shm_open(("/SM_" + server).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  Message_Pool_t messages;
  Handle_Pool_t handles;
  {
    kov_test::EchoManager manager(&messages, &handles);
    EXPECT_EQ(manager.start(nullptr, 0, 'e', nullptr, server.c_str(), false), -2);
  }
  EXPECT_FALSE(IpcAsyncSocket::unlink(nullptr));
  EXPECT_FALSE(IpcAsyncSocket::unlink(""));
  EXPECT_TRUE(IpcAsyncSocket::unlink(server.c_str()));
  EXPECT_FALSE(IpcSharedMemory::exists(server.c_str()));
  EXPECT_TRUE(IpcAsyncSocket::unlink(server.c_str()));  // nothing left to remove
  kov_test::EchoManager manager(&messages, &handles);
  EXPECT_EQ(manager.start(nullptr, 0, 'e', nullptr, server.c_str(), false), 0);
  EXPECT_TRUE(IpcSharedMemory::exists(server.c_str()));
  Message_Pool_t m2;
  Handle_Pool_t h2;
  kov_test::EchoManager unnamed(&m2, &h2);
  EXPECT_EQ(unnamed.start(nullptr, 0, 'e', nullptr, "", false), -2);
}

TEST(IpcEngine, PostsThatCannotBeCarriedAreRefusedAtOnce) {
  std::string server = uniqueName("ipr");
  ExecutionInfo ei;
  IpcSocket listener, accepted;
  ASSERT_TRUE(listener.bind(&ei, server.c_str(), false));
  auto* open = new IpcAsyncSocket();
  std::thread t([&] {
    ExecutionInfo e2;
    open->connect(&e2, server.c_str(), 20480, false);
  });
  IPC::CONN_MESSAGE req{};
  size_sh len = sizeof req;
  ASSERT_TRUE(listener.listener()->receive(&ei, &req, len, 10000));
  accepted.localName(server.c_str());
  ASSERT_TRUE(accepted.connectionHandShaking(&ei, req));
  t.join();
  ASSERT_EQ(open->status(), IPC::OPENNED);
  auto* closed = new IpcAsyncSocket();
  Handle_t none, withOpen, withClosed;  // closed handles: their sockets are given back below
  none.type = withOpen.type = withClosed.type = H_IS_IPC;
  none.state = H_IDLE;  // in use without a socket: its close has none to end
  withOpen.ipcAsyncSocket = open;
  withClosed.ipcAsyncSocket = closed;
  struct Case {
    Handle_t* h;
    Message_Type_e type;
    bool message;
    int result;
  } cases[] = {
      {nullptr, M_WRITE, true, -1},
      {&withOpen, M_WRITE, false, -2},
      {&none, M_WRITE, true, -3},
      {&withOpen, M_SOCKET_CONNECT, true, -5},  // already open
      {&withClosed, M_WRITE, true, -6},         // nothing to send on
  };
  for (auto& c : cases) {
    Message_t m;
    m.type = c.type;
    EXPECT_EQ(IpcAsyncSocket::process(c.h, c.message ? &m : nullptr), c.result) << c.result;
  }
  // Nothing was started: the handles are as they were.
  EXPECT_EQ(withOpen.state, H_CLOSED);
  EXPECT_FALSE(withOpen.sending);
  ExecutionInfo e3;
  accepted.close(&e3, false);
  delete withOpen.getAndResetIpcAsyncSocket();
  delete withClosed.getAndResetIpcAsyncSocket();
  listener.closeListener(&e3);
}

TEST(IpcEngine, TwoServersOfOneProcessStopApart) {
  std::string first = uniqueName("ipa"), second = uniqueName("ipz");
  Message_Pool_t m1, m2;
  Handle_Pool_t h1, h2;
  auto* other = new kov_test::EchoManager(&m2, &h2);
  {
    kov_test::EchoManager one(&m1, &h1);
    ASSERT_EQ(one.start(nullptr, 0, 'e', nullptr, first.c_str(), false), 0);
    ASSERT_EQ(other->start(nullptr, 0, 'e', nullptr, second.c_str(), false), 0);
  }
  EXPECT_TRUE(kovtest::eventually([&] { return shmEntries(first).empty(); }, std::chrono::seconds(10)));
  // The other still serves.
  EXPECT_TRUE(echoesThrough(second));
  delete other;
  EXPECT_TRUE(kovtest::eventually([&] { return shmEntries(second).empty(); }, std::chrono::seconds(10)));
}

namespace {

std::atomic<int> g_heldReads{0};
std::atomic<Handle_t*> g_heldHandle{nullptr};

// Holds the first read of the watched handle where its worker has found the
// handle's socket, until that handle is closed or for 3 s: a close that
// waits for the worker does not end meanwhile.
void holdFirstRead(Message_t* m) {
  Handle_t* h = g_heldHandle.load();
  if (!h || m->type != M_READ || m->Handle_id != h->id || g_heldReads.fetch_add(1) != 0) return;
  kovtest::eventually([h] { return h->state == H_CLOSED; }, std::chrono::seconds(3));
}

// Posts a read, then a write once that read's worker is under way, and
// closes its connection when the write is done: the read is still pending.
class CloseAfterWrite : public Context_t {
 public:
  CloseAfterWrite(Context_Manager_t* cm, ClientSeen*) : Context_t(cm) {}
  char type() override { return 'l'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_CONNECT) {
      if (m->IoResult || HandleRead(contextHandleId, 100) != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
      kovtest::eventually([] { return g_heldReads.load() > 0; }, std::chrono::seconds(20));
      return HandleWrite(contextHandleId, "last", 4) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
    if (m->type == M_WRITE) {
      HandleClose(contextHandleId, false);
      return Pelum::CONTEXT_QUIT_OK;
    }
    return Pelum::CONTEXT_CONTINUE;
  }
};

}  // namespace

// A context that closes its connection deletes the connection's socket; a
// read's worker that has just found that socket must not use it afterwards.
TEST(IpcEngine, AConnectionClosedUnderAReadAboutToTakeItsSocket) {
  std::string server = uniqueName("iph");
  Message_Pool_t ms, mc;
  Handle_Pool_t hs, hc;
  kov_test::EchoManager manager(&ms, &hs);
  ASSERT_EQ(manager.start(nullptr, 0, 'e', nullptr, server.c_str(), false), 0);
  g_heldReads = 0;
  IpcAsyncSocket::s_transferHeld = holdFirstRead;
  {
    Logical_Protocols_Parms parms;
    kovtest::SingleKindManager<CloseAfterWrite, ClientSeen> cm(&mc, &hc);
    // Taken off before the managers end, also when a step fails.
    struct Unhook {
      ~Unhook() {
        IpcAsyncSocket::s_transferHeld = nullptr;
        g_heldHandle = nullptr;
      }
    } unhook;
    ASSERT_EQ(cm.start(), 0);
    Context_t* ctx = cm.newContext(nullptr, 'l');
    ASSERT_NE(ctx, nullptr);
    unsigned long id = ctx->SocketHandleCreate(&parms, H_IS_IPC);
    Handle_t* h = cm.findHandleId(id);
    ASSERT_NE(h, nullptr);
    g_heldHandle = h;
    ASSERT_EQ(ctx->SocketHandleConnect(id, server.c_str(), 20480, false), 0);
    EXPECT_TRUE(kovtest::eventually([h] { return h->state == H_CLOSED; }, std::chrono::seconds(20)));
    EXPECT_GE(g_heldReads.load(), 1);
  }
}

namespace {

std::atomic<Context_Manager_t*> g_openedFor{nullptr};
std::atomic<bool> g_listenerHeld{false}, g_otherStopped{false};

void holdListener(Context_Manager_t* cm) {
  if (cm != g_openedFor.load()) return;
  g_listenerHeld = true;
  kovtest::eventually([] { return g_otherStopped.load(); }, std::chrono::seconds(20));
}

}  // namespace

// The last listener of the process to stop takes the listeners' list with
// it; a listener that opened its channel meanwhile still registers.
TEST(IpcEngine, AListenerStartedWhileTheLastOtherStopsIsServed) {
  std::string first = uniqueName("ipb"), second = uniqueName("ipc");
  Message_Pool_t m1, m2;
  Handle_Pool_t h1, h2;
  auto* other = new kov_test::EchoManager(&m1, &h1);
  ASSERT_EQ(other->start(nullptr, 0, 'e', nullptr, first.c_str(), false), 0);
  kov_test::EchoManager late(&m2, &h2);
  g_openedFor = &late;
  IpcAsyncSocket::s_listenerOpened = holdListener;
  int started = -1;
  std::thread starter([&] { started = late.start(nullptr, 0, 'e', nullptr, second.c_str(), false); });
  bool held = kovtest::eventually([] { return g_listenerHeld.load(); }, std::chrono::seconds(20));
  delete other;  // the only registered listener: the list goes with it
  g_otherStopped = true;
  starter.join();
  IpcAsyncSocket::s_listenerOpened = nullptr;
  ASSERT_TRUE(held);
  ASSERT_EQ(started, 0);
  EXPECT_TRUE(echoesThrough(second));
}
