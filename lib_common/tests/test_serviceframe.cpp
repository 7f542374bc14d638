// The frame reader's wait for a frame's first bytes: on a plain blocking
// socket the read itself waits, a slice at most, and the wait callback is
// still asked after every empty slice; TLS-capable and non-blocking sockets
// keep waiting with a poll first. Also the connect challenge every service
// serves on such a connection.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib_base/dbsocket.h"
#include "lib_base/sockconn.h"
#include "lib_base/sslsocket.h"
#include "lib_base/tests/test_socket_helpers.h"
#include "lib_common/challenge.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/servechallenge.h"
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
    // Another bound is applied, not taken from the first answer.
    EXPECT_EQ(p.conn.BoundReads(3), c.bounded);
    EXPECT_EQ(p.ReceiveTimeOut(), c.bounded ? 3 : 0);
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

struct tPatient {
  int inFrame = 0;
  static bool Wait(void* self, bool inFrame) {
    if (inFrame) ++static_cast<tPatient*>(self)->inFrame;
    return true;
  }
};

// What the peer sends makes the read's end: a whole frame in pieces, bytes
// beyond it, a close or a bad length inside it, a pause inside it that the
// callback waits out or gives up on, and a silence inside it that outlasts
// the slices a frame may pause.
TEST(FrameRead, FramesInPiecesAndTheirEnds) {
  const std::string frame("\x0B\0\0\0" "abcdefg", 11);
  struct Case {
    const char* name;
    std::string first, later;  // later: sent after a pause of one slice
    unsigned piece;
    bool patient, close;
    eFrameStatus status;
    int received;
  } cases[] = {
      {"whole, in pieces", frame, "", 4, true, false, eFrameStatus::Ok, 11},
      {"bytes beyond it", frame + "xyz", "", 64, true, false, eFrameStatus::Ok, 14},
      {"close inside it", frame.substr(0, 6), "", 4, true, true, eFrameStatus::Closed, 6},
      {"bad length", std::string("\x02\0\0\0" "ab", 6), "", 64, true, false,
       eFrameStatus::BadLength, 6},
      {"pause waited out", frame.substr(0, 5), frame.substr(5), 64, true, false, eFrameStatus::Ok, 11},
      {"pause given up", frame.substr(0, 5), frame.substr(5), 64, false, false, eFrameStatus::Stopped, 5},
      {"silence inside it", frame.substr(0, 5), "", 64, true, false, eFrameStatus::TimedOut, 5},
  };
  std::vector<std::string> challenges;  // in the clear, one per connection
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tPair p(new tDBSocket());
    ASSERT_EQ(send(p.peer, c.first.data(), c.first.size(), MSG_NOSIGNAL), ssize_t(c.first.size()));
    if (c.close) shutdown(p.peer, SHUT_WR);
    std::thread later([&] {
      if (c.later.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
      send(p.peer, c.later.data(), c.later.size(), MSG_NOSIGNAL);
    });
    tCommBuffer buf;
    tPatient patient;
    tSlices slices;
    const tFrameRead r = c.patient ? ReceiveFrame(p.conn, buf, c.piece, &tPatient::Wait, &patient)
                                   : ReceiveFrame(p.conn, buf, c.piece, &tSlices::Count, &slices);
    later.join();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.received, c.received);
    EXPECT_TRUE(r.inFrame);
    if (c.status == eFrameStatus::Ok) {
      EXPECT_EQ(buf.Length(), 11);  // nothing beyond the announced length
      EXPECT_EQ(std::memcmp(static_cast<const char*>(buf.GetBuffer()) + 4, "abcdefg", 7), 0);
      EXPECT_EQ(patient.inFrame, c.later.empty() ? 0 : 1);
    }
    if (c.status == eFrameStatus::Closed) {
      EXPECT_EQ(r.last, 0);
      EXPECT_EQ(r.missing, 5);
    }
    if (c.status == eFrameStatus::Stopped) {
      EXPECT_EQ(slices.asked, 1);
    }
    if (c.status == eFrameStatus::TimedOut) {
      EXPECT_EQ(patient.inFrame, kFramePieceSlices);  // the callback let it wait each time
      EXPECT_EQ(r.missing, 6);
    }
  }
}

TEST(FrameRead, SendFrameSendsTheWholeFrameOrSaysSo) {
  tPair p(new tDBSocket());
  tCommBuffer buf;
  buf.WriteString("hello");
  int sent = -1;
  EXPECT_TRUE(SendFrame(p.conn, buf, &sent));
  EXPECT_EQ(sent, 10);
  char got[16] = {};
  EXPECT_EQ(recv(p.peer, got, sizeof got, 0), 10);
  EXPECT_STREQ(got + 4, "hello");
  close(p.peer);
  p.peer = -1;
  sent = -1;
  EXPECT_FALSE(SendFrame(p.conn, buf, &sent));
  EXPECT_EQ(sent, 0);
}

// A frame longer than the buffer's first size comes in whole, read in
// pieces larger than that size or in many small ones.
TEST(FrameRead, FramesLongerThanTheBufferStart) {
  const int size = int(tCommBuffer::kInitialSize) + 20000;
  std::string frame(size_t(size), '\0');
  for (int i = 4; i < size; ++i) frame[size_t(i)] = char('a' + i % 26);
  std::memcpy(frame.data(), &size, 4);
  for (unsigned piece : {2 * tCommBuffer::kInitialSize, 8192u}) {
    SCOPED_TRACE(piece);
    tPair p(new tDBSocket());
    std::thread sender([&] {
      EXPECT_EQ(send(p.peer, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    });
    tCommBuffer buf;
    tPatient patient;
    const tFrameRead r = ReceiveFrame(p.conn, buf, piece, &tPatient::Wait, &patient);
    sender.join();
    EXPECT_EQ(r.status, eFrameStatus::Ok);
    EXPECT_EQ(r.received, size);
    ASSERT_EQ(buf.Length(), size);
    EXPECT_EQ(std::string(static_cast<const char*>(buf.GetBuffer()) + 4, size_t(size) - 4), frame.substr(4));
  }
}

// Which ends of a read the logging reader writes down: a broken or stopped
// frame and a close as `failed`, a connection found gone before a frame as
// `gone`; a frame read, a bad length and a stop before a frame leave no line.
TEST(FrameRead, LoggedReadWritesOnlyTheEndsThatCount) {
  char dir[] = "/tmp/frame_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/frames.log";
  ASSERT_TRUE(SetLogFileName(log.c_str()));
  const std::string frame("\x09\0\0\0" "abcde", 9);
  enum class ePeer { kFrame, kClose, kGone, kBadLength, kHalfFrame, kSilent };
  struct Case {
    const char* name;
    ePeer peer;
    bool ok;
    const char* line;  // expected in the log, or null for none
  } cases[] = {{"frame", ePeer::kFrame, true, nullptr},
               {"close before a frame", ePeer::kClose, false, "failed 17"},
               {"gone before a frame", ePeer::kGone, false, "gone 17"},
               {"bad length", ePeer::kBadLength, false, nullptr},
               {"stopped inside a frame", ePeer::kHalfFrame, false, "failed 17"},
               {"stopped before a frame", ePeer::kSilent, false, nullptr}};
  long lines = 0;  // the log keeps what earlier reads wrote
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tPair p(new tDBSocket());
    if (c.peer == ePeer::kFrame) send(p.peer, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (c.peer == ePeer::kClose) shutdown(p.peer, SHUT_WR);
    if (c.peer == ePeer::kGone) p.conn.Close();
    if (c.peer == ePeer::kBadLength) send(p.peer, "\x02\0\0\0", 4, MSG_NOSIGNAL);
    if (c.peer == ePeer::kHalfFrame) send(p.peer, frame.data(), 5, MSG_NOSIGNAL);
    tCommBuffer buf;
    // A few slices before a frame, none inside one; none at all for the silent peer.
    int slices = c.peer == ePeer::kSilent ? 3 : 0;
    const tFrameWait wait = [](void* asked, bool inFrame) { return ++*static_cast<int*>(asked) <= 3 && !inFrame; };
    EXPECT_EQ(ReceiveFrameLogged(p.conn, buf, 17, "gone %ld", "failed %ld", wait, &slices), c.ok);
    std::ifstream in(log);
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    if (c.line) {
      ++lines;
      EXPECT_NE(text.rfind(std::string(" : ") + c.line + "\n"), std::string::npos) << text;
      EXPECT_EQ(text.compare(text.size() - std::strlen(c.line) - 1, std::string::npos, std::string(c.line) + "\n"), 0)
          << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lines) << text;
  }
  std::remove(log.c_str());
  rmdir(dir);
}

// The peer that holds the keys is admitted; a wrong digest, an answer of
// another size and a peer that leaves are each told apart.
TEST(ConnectChallenge, OnlyTheRightAnswerIsAdmitted) {
  enum class eReply { kRight, kOneBitOff, kOneByteMore, kOneByteOnly, kClose, kSilent };
  struct Case {
    const char* name;
    eReply reply;
    eChallengeResult expected;
  } cases[] = {{"right answer", eReply::kRight, eChallengeResult::eChallengeOk},
               {"one bit off", eReply::kOneBitOff, eChallengeResult::eChallengeWrongAnswer},
               {"one byte more", eReply::kOneByteMore, eChallengeResult::eChallengeBadFrame},
               {"a single byte", eReply::kOneByteOnly, eChallengeResult::eChallengeBadFrame},
               {"peer leaves", eReply::kClose, eChallengeResult::eChallengeLost},
               {"peer stays silent", eReply::kSilent, eChallengeResult::eChallengeLost}};
  std::vector<std::string> challenges;  // in the clear, one per connection
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tPair p(new tDBSocket());
    const timeval bound{10, 0};  // a server that sends nothing fails the case, never hangs it
    setsockopt(p.peer, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::thread peer([&] {
      std::string frame;
      char chunk[2048];
      while (frame.size() < 4 + kChallengeBytes) {
        const ssize_t n = recv(p.peer, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        frame.append(chunk, size_t(n));
      }
      ASSERT_EQ(frame.size(), size_t(4 + kChallengeBytes));
      char answer[kChallengeAnswerBytes];
      AnswerChallenge(frame.data() + 4, answer);
      challenges.emplace_back(frame.data() + 4, size_t(kChallengeBytes));
      if (c.reply == eReply::kClose) {
        shutdown(p.peer, SHUT_WR);
        return;
      }
      if (c.reply == eReply::kSilent) return;  // connected, never answers
      std::string reply(4, '\0');
      reply.append(answer, sizeof answer);
      if (c.reply == eReply::kOneBitOff) reply[4 + 7] ^= 1;
      if (c.reply == eReply::kOneByteMore) reply += 'x';
      const int len = int(reply.size());
      std::memcpy(reply.data(), &len, 4);
      if (c.reply == eReply::kOneByteOnly) reply.resize(1);
      EXPECT_EQ(send(p.peer, reply.data(), reply.size(), MSG_NOSIGNAL), ssize_t(reply.size()));
    });
    tCommBuffer buf;
    EXPECT_EQ(ServeChallenge(p.conn, buf, c.reply == eReply::kSilent ? 1 : 5), c.expected);
    peer.join();
    EXPECT_EQ(buf.Length(), 4);  // left reset
  }
  // Every connection is asked a fresh text of printable characters: an
  // answer seen once is no use on another connection.
  ASSERT_EQ(challenges.size(), std::size(cases));
  for (size_t i = 0; i < challenges.size(); ++i) {
    for (char ch : challenges[i]) EXPECT_TRUE(ch >= 32 && static_cast<unsigned char>(ch) < 128);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(challenges[i], challenges[j]) << i << " " << j;
  }
}

// RandomChallenge fills exactly the bytes asked for, also past its own
// 1,024-byte chunk, with characters 32 to 127.
TEST(ConnectChallenge, RandomTextFillsWhatIsAsked) {
  for (int n : {1, 1024, 1500}) {
    std::string text(size_t(n) + 1, '\0');
    ASSERT_TRUE(RandomChallenge(text.data(), n));
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(text[size_t(i)] >= 32 && static_cast<unsigned char>(text[size_t(i)]) < 128)
          << n << " at " << i;
    EXPECT_EQ(text[size_t(n)], '\0') << n;
    std::string again(size_t(n) + 1, '\0');
    ASSERT_TRUE(RandomChallenge(again.data(), n));
    if (n >= 1024) EXPECT_NE(again, text) << n;  // drawn anew, not left over
  }
}

}  // namespace
