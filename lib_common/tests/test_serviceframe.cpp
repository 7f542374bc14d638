// The frame reader's wait for a frame's first bytes: on a plain blocking
// socket the read itself waits, a slice at most, and the wait callback is
// still asked after every empty slice; TLS-capable and non-blocking sockets
// keep waiting with a poll first.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "lib_base/dbsocket.h"
#include "lib_base/sockconn.h"
#include "lib_base/sslsocket.h"
#include "lib_base/tests/test_socket_helpers.h"
#include "lib_common/commbuffer.h"
#include "lib_common/serviceframe.h"

namespace {

class tConn : public h3test::Quiet<tSockConn> {
 public:
  eThreadType Type() override { return eRmtSockThread; }
  msuint Execute() override { return 0; }
};

// One end of a socket pair in a connection object (which owns it), the
// other end for the test.
struct tPair {
  explicit tPair(tDBSocket* s) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    s->SetHandle(fds[0]);
    conn.SetBaseSock(s, true);
    peer = fds[1];
  }
  ~tPair() { close(peer); }
  // The receive time-out the socket has now, in seconds.
  long ReceiveTimeOut() {
    timeval tv{};
    socklen_t n = sizeof tv;
    getsockopt(conn.Handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, &n);
    return tv.tv_sec;
  }
  tConn conn;
  int peer = -1;
};

struct tSlices {
  int asked = 0;
  static bool Count(void* self, bool inFrame) {
    auto* s = static_cast<tSlices*>(self);
    ++s->asked;
    return !inFrame;
  }
};

TEST(FrameWait, OnlyPlainBlockingSocketsWaitInTheRead) {
  struct Case {
    const char* name;
    tDBSocket* socket;
    bool nonBlocking, bounded;
  } cases[] = {{"plain", new tDBSocket(), false, true},
               {"non-blocking", new tDBSocket(), true, false},
               {"TLS-capable", new tSSLSocket(), false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tPair p(c.socket);
    if (c.nonBlocking) fcntl(p.conn.Handle(), F_SETFL, fcntl(p.conn.Handle(), F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(p.conn.BoundReads(kFrameSliceSeconds), c.bounded);
    EXPECT_EQ(p.ReceiveTimeOut(), c.bounded ? kFrameSliceSeconds : 0);
  }
}

// A frame that comes after two empty slices, and a peer that closes while
// the reader waits: on each kind of socket, the callback is asked after the
// slices and the close ends the wait at once.
TEST(FrameWait, EmptySlicesAskTheCallbackAndACloseEndsTheWait) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "poll first" : "wait in the read");
    tPair p(tls ? new tSSLSocket() : new tDBSocket());
    tCommBuffer buf;
    tSlices slices;
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      const char frame[] = {9, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'};
      EXPECT_EQ(send(p.peer, frame, sizeof frame, MSG_NOSIGNAL), ssize_t(sizeof frame));
    });
    const tFrameRead r = ReceiveFrame(p.conn, buf, 64, &tSlices::Count, &slices);
    late.join();
    EXPECT_EQ(r.status, eFrameStatus::Ok);
    EXPECT_EQ(r.received, 9);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(buf.GetBuffer()) + 4, "abcde", 5), 0);
    EXPECT_EQ(slices.asked, 2);

    std::thread closing([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      shutdown(p.peer, SHUT_WR);
    });
    const tFrameRead gone = ReceiveFrame(p.conn, buf, 64, &tSlices::Count, &slices);
    closing.join();
    EXPECT_EQ(gone.status, eFrameStatus::Closed);
    EXPECT_FALSE(gone.inFrame);
    // Ended by the close, before a slice was over.
    EXPECT_EQ(slices.asked, 2);
  }
}

}  // namespace
