// An echo service on the engine and blocking loopback clients, shared by the
// engine tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/handle.h"
#include "libraries/kov/source/kov/message.h"

namespace kov_test {

struct EchoStats {
  std::atomic<int> accepted{0};
  std::atomic<int> acceptErrors{0};
  std::atomic<int> timeouts{0};
  std::atomic<int> closedByPeer{0};
  std::atomic<int> lastAcceptError{0};
};

// Echoes every read back; with recvTimeout set, an idle connection ends
// after that many seconds.
class EchoContext : public Context_t {
 public:
  EchoContext(Context_Manager_t* cm, EchoStats* s, int timeout) : Context_t(cm), stats(s), recvTimeout(timeout) {}
  char type() override { return 'e'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    switch (m->type) {
      case M_SOCKET_ACCEPT:
        if (m->IoResult != 0) {
          stats->acceptErrors++;
          stats->lastAcceptError = m->IoResult;
          return Pelum::CONTEXT_QUIT_WITH_ERROR;
        }
        stats->accepted++;
        if (recvTimeout) HandleSetReceiveTimeout(contextHandleId, recvTimeout);
        return HandleRead(contextHandleId, DEFAULT_BUFFER_SIZE) == 0 ? Pelum::CONTEXT_CONTINUE
                                                                     : Pelum::CONTEXT_QUIT_WITH_ERROR;
      case M_READ:
        if (m->IoResult == KOV_RESULT_RECV_TIMEOUT) {
          stats->timeouts++;
          return Pelum::CONTEXT_QUIT_OK;
        }
        if (m->IoResult != 0 || m->NumberOfBytesTransferred == 0) {
          stats->closedByPeer++;
          return Pelum::CONTEXT_QUIT_OK;
        }
        if (HandleWrite(contextHandleId, m->data, m->NumberOfBytesTransferred) != 0 ||
            HandleRead(contextHandleId, DEFAULT_BUFFER_SIZE) != 0)
          return Pelum::CONTEXT_QUIT_WITH_ERROR;
        return Pelum::CONTEXT_CONTINUE;
      case M_WRITE: return m->IoResult == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
      default: return Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
  }
  EchoStats* stats;
  int recvTimeout;
};

class EchoManager : public Context_Manager_t {
 public:
  EchoManager(Message_Pool_t* mp, Handle_Pool_t* hp, int timeout = 0)
      : Context_Manager_t(mp, hp), recvTimeout(timeout) {}
  ~EchoManager() override {
    stop();
    delete m_Context_Pool;  // contexts close their handles while the pools exist
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new EchoContext(this, &stats, recvTimeout); }
  EchoStats stats;
  int recvTimeout;
};

// The pools outlive the manager.
struct EchoService {
  explicit EchoService(int timeout = 0) : manager(&messages, &handles, timeout) {}
  int start() { return manager.start("127.0.0.1", -1, 'e', nullptr, nullptr, false); }
  Message_Pool_t messages;
  Handle_Pool_t handles;
  EchoManager manager;
};

inline int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool sendAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Reads exactly n bytes within ms milliseconds; false on end, error or time-out.
inline bool recvAll(int fd, char* p, size_t n, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (n) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, left) <= 0) return false;
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// True once f() holds, polled every 5 ms for up to ms milliseconds.
template <class F>
bool waitFor(F f, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True when the peer closes the connection within ms milliseconds.
inline bool waitForClose(int fd, int ms) {
  char b[64];
  pollfd pf{fd, POLLIN, 0};
  if (poll(&pf, 1, ms) <= 0) return false;
  return recv(fd, b, sizeof b, 0) == 0;
}

// Ends the idle connections' contexts (and their handles) as a context of
// another connection would: claimed, closed, given back. Their reads stay
// posted until then. The number ended.
inline int endIdleConnections(Context_Manager_t& cm) {
  std::vector<uint64_t> ids;
  {
    Locker_t lk(&cm.m_Context_Pool->m_poolLock);
    for (Context_t* c : cm.m_Context_Pool->m_pool)
      if (c && c->status == CS_IDLE) ids.push_back(c->id());
  }
  int ended = 0;
  for (uint64_t id : ids) {
    Context_t* c = cm.findContextToRun(id, true);
    if (!c) continue;
    Handle_t* h = cm.findHandleId(c->contextHandleId);
    if (h && (h->state == H_IDLE || h->state == H_WORKING)) {
      c->Close();
      ended++;
    }
    c->status = c->status == CS_FREE ? CS_FREE : CS_IDLE;
    c->unlock();
  }
  return ended;
}

// endIdleConnections, again and again for ms milliseconds, pauseMs apart;
// the number ended.
inline int endIdleConnectionsFor(Context_Manager_t& cm, int ms, int pauseMs) {
  int ended = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    ended += endIdleConnections(cm);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return ended;
}

// Messages of the pool not free, the accepts waiting on a listener aside.
inline int messagesHeld(Message_Pool_t& pool) {
  Locker_t lk(&pool.m_poolLock);
  int n = 0;
  for (Message_t* m : pool.m_pool) {
    Locker_t ml(&m->m_statusLock);  // the type is written under it
    if (m->m_status != MST_FREE && m->type != M_SOCKET_ACCEPT) ++n;
  }
  return n;
}

}  // namespace kov_test
