#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/tests/layer_support.h"

using kov_test::connectTo;
using kov_test::recvAll;

namespace {

struct WriteSeen {
  std::mutex lock;
  std::vector<int> results;  // of the requests made on accept, in order
  std::string local, remote;
  std::atomic<bool> accepted{false};
  std::atomic<int> emptyDone{-1};
  std::atomic<int> closedOwn{-1}, closedOther{-1};
  std::atomic<uint64_t> ownAfterClose{99};
};

// On accept: requests with bad arguments, an empty write, a write of a size
// without data, the connection's addresses, then "END".
class WritesOnAccept : public Context_t {
 public:
  WritesOnAccept(Context_Manager_t* cm, WriteSeen* s) : Context_t(cm), seen(s) {}
  char type() override { return 'w'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_ACCEPT) {
      const unsigned long id = contextHandleId;
      std::lock_guard<std::mutex> g(seen->lock);
      seen->results = {HandleExecuteRead(nullptr, 10),
                       HandleExecuteWrite(nullptr, "x", 1),
                       HandleSetReceiveTimeout(id, -1),
                       HandleSetReceiveTimeout(id + 7777, 5),
                       SocketHandleConnect(0, "127.0.0.1", 1, false),
                       HandleWrite(id, "", 0),
                       HandleWrite(id, nullptr, 16)};
      char host[64], port[8];
      if (getLocalHostAddress(id, host, sizeof host, port, sizeof port) == 0)
        seen->local = std::string(host) + ":" + port;
      if (getRemoteHostAddress(id, host, sizeof host, port, sizeof port) == 0)
        seen->remote = std::string(host) + ":" + port;
      seen->results.push_back(getRemoteHostAddress(id + 7777, host, sizeof host, port, sizeof port));
      seen->results.push_back(host[0] || port[0]);
      seen->accepted = true;
      if (HandleWrite(id, "END", 3) != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
      return HandleRead(id, 64) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
    if (m->type == M_WRITE && m->NumberOfBytesTransferred == 0 && m->IoResult == 0) seen->emptyDone = 0;
    if (m->type != M_READ) return Pelum::CONTEXT_CONTINUE;
    // Closing the context's own handle tells so and forgets it; another id does not.
    const unsigned long own = contextHandleId;
    seen->closedOther = HandleClose(own + 7777, false);
    seen->closedOwn = HandleClose(own, false);
    seen->ownAfterClose = contextHandleId.load();
    return Pelum::CONTEXT_QUIT_OK;
  }
  WriteSeen* seen;
};

using WriteManager = kovtest::SingleKindManager<WritesOnAccept, WriteSeen>;

std::string endpoint(int fd, bool local) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  if ((local ? getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) : getpeername(fd, reinterpret_cast<sockaddr*>(&a), &l)) != 0)
    return "";
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

// Messages come back to the pool holding their last bytes: a write sends
// what it was given and nothing a message held before.
TEST(ContextIo, RequestsOnAnAcceptedConnection) {
  Message_Pool_t messages;
  Handle_Pool_t handles;
  // Every message the service takes has held another connection's bytes.
  std::vector<Message_t*> used;
  for (int i = 0; i < 64; ++i) {
    Message_t* m = messages.getMessageLocked(DEFAULT_BUFFER_SIZE);
    ASSERT_NE(m, nullptr);
    memset(m->data, 'X', DEFAULT_BUFFER_SIZE);
    m->enviado = DEFAULT_BUFFER_SIZE;  // as a write cut short by the socket leaves it
    used.push_back(m);
  }
  for (Message_t* m : used) {
    m->m_statusLock.unlock();
    m->freeForUse();
  }
  WriteManager cm(&messages, &handles);
  ASSERT_EQ(cm.start("127.0.0.1", -1, 'w', nullptr, nullptr, false), 0);
  int fd = connectTo(cm.getPort());
  ASSERT_GE(fd, 0);
  char got[4] = {0};
  ASSERT_TRUE(recvAll(fd, got, 3, 5000));
  EXPECT_STREQ(got, "END");
  ASSERT_TRUE(cm.shared.accepted.load());
  {
    std::lock_guard<std::mutex> g(cm.shared.lock);
    // no handle, no handle, negative time-out, unknown handle, handle id 0,
    // empty write, size without data, addresses of an unknown handle, buffers cleared
    EXPECT_EQ(cm.shared.results, (std::vector<int>{-2, -2, Context_t::KOV_ERR_INV_TIMEOUT, Context_t::KOV_ERR_INV_HANDLE, -10, 0, -23, -1, 0}));
    EXPECT_EQ(cm.shared.local, endpoint(fd, false));
    EXPECT_EQ(cm.shared.remote, endpoint(fd, true));
  }
  EXPECT_TRUE(kov_test::waitFor([&] { return cm.shared.emptyDone.load() == 0; }, 2000));
  ASSERT_TRUE(kov_test::sendAll(fd, "x", 1));
  EXPECT_TRUE(kov_test::waitForClose(fd, 5000));
  // The close reaches this side before the context has noted what it saw.
  EXPECT_TRUE(kov_test::waitFor([&] { return cm.shared.ownAfterClose.load() != 99; }, 5000));
  EXPECT_EQ(cm.shared.closedOther.load(), 0);
  EXPECT_EQ(cm.shared.closedOwn.load(), 1);
  EXPECT_EQ(cm.shared.ownAfterClose.load(), 0u);
  close(fd);
}

// A context outside any manager and pool refuses every request.
TEST(ContextIo, RequestsOfAContextWithoutAManager) {
  WriteSeen seen;
  WritesOnAccept ctx(nullptr, &seen);
  Handle_t h;
  h.id = 5;
  char host[8] = "x", port[8] = "y";
  EXPECT_EQ((std::vector<int>{ctx.HandleExecuteRead(&h, 10), ctx.HandleExecuteWrite(&h, "x", 1),
                              ctx.getMessageLocked(10) != nullptr, static_cast<int>(ctx.SocketHandleCreate(nullptr, H_IS_SOCKET)),
                              ctx.SocketHandleConnect(5, "127.0.0.1", 1, false), ctx.HandleClose(5, false),
                              ctx.HandleSetReceiveTimeout(5, 1), ctx.getLocalHostAddress(5, host, sizeof host, port, sizeof port)}),
            (std::vector<int>{-1, -1, 0, 0, -20, 0, Context_t::KOV_ERR_INV_HANDLE, -1}));
  EXPECT_STREQ(host, "");
  EXPECT_STREQ(port, "");
}

TEST(ContextIo, HostAddressTexts) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(5432);
  inet_pton(AF_INET, "192.168.10.200", &v4.sin_addr);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(1);
  inet_pton(AF_INET6, "fe80::1:2", &v6.sin6_addr);
  sockaddr_in noPort = v4;
  noPort.sin_port = 0;
  sockaddr unknown{};
  unknown.sa_family = AF_UNIX;
  struct Case {
    const sockaddr* addr;
    unsigned long hostSize, portSize;
    int result;
    const char *host, *port;
  } cases[] = {
      {reinterpret_cast<sockaddr*>(&v4), 64, 8, 0, "192.168.10.200", "5432"},
      {reinterpret_cast<sockaddr*>(&v6), 64, 8, 0, "fe80::1:2", "1"},
      {reinterpret_cast<sockaddr*>(&v4), 8, 3, 0, "192.168", "54"},  // cut to fit, terminated
      {reinterpret_cast<sockaddr*>(&noPort), 64, 8, -1, "", ""},
      {&unknown, 64, 8, -1, "", ""},
      {nullptr, 64, 8, -1, "", ""},
  };
  for (auto& c : cases) {
    char host[64], port[8];
    memset(host, '#', sizeof host);
    memset(port, '#', sizeof port);
    EXPECT_EQ(Context_t::getHostAddress(c.addr, host, c.hostSize, port, c.portSize), c.result) << c.host;
    EXPECT_STREQ(host, c.host);
    EXPECT_STREQ(port, c.port);
  }
  // No buffers: only the result.
  EXPECT_EQ(Context_t::getHostAddress(reinterpret_cast<sockaddr*>(&v4), nullptr, 0, nullptr, 0), 0);
}
