#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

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

}  // namespace

// Each run forks before this process starts any worker: the child needs a pool of its own.
void echoBetweenTwoProcesses(bool framed) {
  std::string server = uniqueName(framed ? "ipf" : "ipe");
  pid_t child = fork();
  if (child == 0) _exit(runClient(server, framed));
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
