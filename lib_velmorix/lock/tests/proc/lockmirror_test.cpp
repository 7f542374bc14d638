// A master and its mirror as two real server processes: the copy at the
// mirror's start, the repetition of changes, the take-over after the master
// is killed, with a slave keeping its locks, two masters that meet after
// one was frozen (SIGSTOP), settling on one master and one state, a slave
// that comes during the copy, and a master's link to its mirror, or the
// mirror's to its master, that is cut (through a relay) and comes back.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_velmorix/lock/lockproxy.h"
#include "lib_velmorix/lock/tests/proc/lockpeer.h"
#include "lib_velmorix/session/tests/serverproc.h"

using namespace velmorix::testing;

namespace {

std::string PairIni(int partnerPort) {
  return "[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.1\nMirrorServer=127.0.0.1\nMirrorPort=" +
         std::to_string(partnerPort) + "\n";
}

std::string Command(tLockPeer& p, msint16 cmd) {
  std::string answer;
  p.Command(cmd, "", answer);
  return answer;
}

// Two servers, each configured with the other as its mirror, not started.
struct tPair {
  tServerProcess a{"", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM};
  tServerProcess b{"", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM};
  tPair() {
    std::ofstream(a.dir + "velmorix.ini") << PairIni(b.port);
    std::ofstream(b.dir + "velmorix.ini") << PairIni(a.port);
  }
};

// a started, and a peer on it holding record 1 (owner 19, location 5).
void StartAWithRecordOne(tPair& pair, tLockPeer& onA) {
  ASSERT_TRUE(pair.a.Start()) << pair.a.Output();
  ASSERT_TRUE(onA.Open(pair.a.port));
  ASSERT_EQ(onA.Hello(), 0);
  ASSERT_EQ(onA.Lock(19, 5, "ENV|T", 1), 0);
}

// A slave's hooks: a as its master, b as its second address.
tLockClientHooks SlaveOf(tPair& p) {
  tLockClientHooks h;
  h.masterConfig = [&p](std::string& host, int& port) { host = "127.0.0.1"; port = p.a.port; return true; };
  h.mirrorConfig = [&p](std::string& host, int& port) { host = "127.0.0.1"; port = p.b.port; return true; };
  h.zixMode = [] { return 2; };
  return h;
}

// A request a relay breaks a link at: its code, for a lock command (150)
// which command (or any), after letting `skip` such requests through.
struct tBreak {
  tBreak(msint16 c, int cmd = -1, int pass = 0) : code(c), command(cmd), skip(pass) {}
  msint16 code;
  int command;
  int skip;
};

// A loopback relay to a server's port that the test can cut, as a network
// cut would: every link through it is closed and new ones are closed at once
// until it is mended. The server behind it stays up. It can also break a
// link just before a request goes through it, once per request given.
class tRelay {
 public:
  explicit tRelay(int target) : target_(target), listen_(LoopbackListener(port)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~tRelay() {
    stop_ = true;
    thread_.join();
    for (tLink& l : links_) Close(l);
    if (listen_ >= 0) close(listen_);
  }
  // Returns once every link through it is closed.
  void Cut() {
    cut_ = true;
    while (!closed_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void Mend() {
    cut_ = false;
    closed_ = false;
  }
  // Before Mend: the links break at these requests, in this order.
  void BreakAt(std::vector<tBreak> at) { breaks_ = std::move(at); }
  int port = 0;

 private:
  struct tLink {
    int in, out;
    std::string head;  // the start of a frame from the relay's client: length, code (and command)
    size_t left = 0;   // what remains of the frame after them
  };
  // A lock command's head holds its command too.
  static size_t HeadSize(const std::string& head) {
    msint16 code = 0;
    if (head.size() >= 6) memcpy(&code, head.data() + 4, 2);
    return code == 150 ? 8 : 6;
  }
  static void Close(tLink& l) {
    close(l.in);
    close(l.out);
    l.in = -1;
  }
  // How much of what came from the client may go on before a break.
  size_t Forwardable(tLink& l, const char* p, size_t n) {
    for (size_t i = 0; i < n;) {
      if (l.left > 0) {
        const size_t k = std::min(l.left, n - i);
        i += k;
        l.left -= k;
        continue;
      }
      const size_t at = i - l.head.size();
      while (i < n && l.head.size() < HeadSize(l.head)) l.head += p[i++];
      if (l.head.size() < HeadSize(l.head)) break;
      msint len = 0;
      msint16 code = 0, command = -1;
      memcpy(&len, l.head.data(), 4);
      memcpy(&code, l.head.data() + 4, 2);
      if (l.head.size() == 8) memcpy(&command, l.head.data() + 6, 2);
      l.left = len > msint(l.head.size()) ? size_t(len) - l.head.size() : 0;
      l.head.clear();
      if (!breaks_.empty() && code == breaks_.front().code &&
          (breaks_.front().command < 0 || command == breaks_.front().command) && breaks_.front().skip-- == 0) {
        breaks_.erase(breaks_.begin());
        return at > n ? 0 : at;
      }
    }
    return n;
  }
  void Run() {
    while (!stop_) {
      if (cut_) {
        for (tLink& l : links_) Close(l);
        links_.clear();
        closed_ = true;
      }
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (tLink& l : links_) {
        fds.push_back({l.in, POLLIN, 0});
        fds.push_back({l.out, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) Accept();
      for (size_t i = 1; i < fds.size(); ++i) {
        tLink& l = links_[(i - 1) / 2];
        if (!fds[i].revents || l.in < 0) continue;
        const bool fromClient = fds[i].fd == l.in;
        char buf[65536];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        const size_t go = n > 0 && fromClient ? Forwardable(l, buf, size_t(n)) : size_t(std::max<ssize_t>(n, 0));
        if (n <= 0 || write(fromClient ? l.out : l.in, buf, go) != ssize_t(go) || go < size_t(n)) Close(l);
      }
      std::erase_if(links_, [](const tLink& l) { return l.in < 0; });
    }
  }
  void Accept() {
    const int in = accept(listen_, nullptr, nullptr);
    if (in < 0) return;
    int out = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(target_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (cut_ || connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(in);
      close(out);
      return;
    }
    links_.push_back({in, out, {}, 0});
  }
  int target_;
  int listen_;
  std::atomic<bool> cut_{false}, closed_{false}, stop_{false};
  std::vector<tBreak> breaks_;  // set only while no link goes through it
  std::vector<tLink> links_;
  std::thread thread_;
};

template <class F>
bool Within(int ms, F f) {
  for (int i = 0; i < ms / 100; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return f();
}

}  // namespace

TEST(MirrorPair, CopiesRepeatsAndTakesOver) {
  tPair pair;
  tServerProcess &a = pair.a, &b = pair.b;
  tLockPeer onA;
  ASSERT_NO_FATAL_FAILURE(StartAWithRecordOne(pair, onA));

  ASSERT_TRUE(b.Start()) << b.Output();
  EXPECT_NE(b.Output().find("*** MASTER LOCKS LOADED ***"), std::string::npos) << b.Output();
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET 0:RELEASELOCKSYNC OK", 25000)) << b.Output() << a.Output();
  tLockPeer onB;
  ASSERT_TRUE(onB.Open(b.port));
  ASSERT_EQ(onB.Hello(), 0);
  EXPECT_EQ(Command(onB, 7), "1");
  EXPECT_EQ(Command(onA, 6), Command(onB, 6));
  // Copied at the start, and repeated since.
  EXPECT_EQ(onB.Lock(19, 6, "ENV|T", 1), -31);
  ASSERT_EQ(onA.Lock(19, 5, "ENV|T", 2), 0);
  EXPECT_EQ(onB.Lock(19, 6, "ENV|T", 2), -31);

  // A slave on the master, with the mirror as its second address.
  tLockClientConnThread slave("127.0.0.1", a.port, 6001, SlaveOf(pair));
  slave.Start();
  ASSERT_TRUE(Within(10000, [&] { return slave.GetStatus() == eLockStatusOk; }));
  tRecordLockClient proxy(&slave);
  ASSERT_TRUE(proxy.RLock(1, 7, "ENV|T", 3, 0));
  const std::string loc = std::to_string(slave.GetClientLocation());
  // The master told its mirror about the slave before it answered the handshake.

  kill(a.pid, SIGKILL);
  ASSERT_TRUE(b.WaitFor("MIRROR NOW ARE THE NEW MASTER", 30000)) << b.Output();
  EXPECT_EQ(Command(onB, 7), "0");
  // The slave's next call finds the master gone; its thread reaches the
  // new master and takes its location back.
  proxy.RLock(1, 7, "ENV|T", 4, 0);
  ASSERT_TRUE(b.WaitFor("Recovered Location " + loc, 30000)) << b.Output();
  ASSERT_TRUE(Within(10000, [&] { return slave.GetStatus() == eLockStatusOk; }));
  EXPECT_EQ(std::to_string(slave.GetClientLocation()), loc);
  EXPECT_EQ(onB.Lock(19, 6, "ENV|T", 3), -31);  // still the slave's
  EXPECT_TRUE(proxy.RUnLock(1, 7, "ENV|T", 3, 0));
  EXPECT_EQ(onB.Lock(19, 6, "ENV|T", 3), 0);
  EXPECT_TRUE(slave.Stop(10000));
}

// A master frozen while its partner starts: the partner finds no answer and
// starts as master too. When the first comes back it meets the second, yields
// and copies its state; a slave that was on it must move to the master that
// won, not keep taking locks on the one that is now its mirror.
TEST(MirrorPair, ASlaveOfAMasterThatYieldsMovesToTheOther) {
  tPair pair;
  tServerProcess &a = pair.a, &b = pair.b;
  ASSERT_TRUE(a.Start()) << a.Output();

  tLockClientConnThread slave("127.0.0.1", a.port, 6002, SlaveOf(pair));
  slave.Start();
  ASSERT_TRUE(Within(10000, [&] { return slave.GetStatus() == eLockStatusOk; }));
  tRecordLockClient proxy(&slave);
  ASSERT_TRUE(proxy.RLock(1, 7, "ENV|T", 1, 0));

  kill(a.pid, SIGSTOP);
  ASSERT_TRUE(b.Start()) << b.Output();
  // Both hold data: the lower pid yields.
  tLockPeer holder;
  ASSERT_TRUE(holder.Open(b.port));
  ASSERT_EQ(holder.Hello(), 0);
  ASSERT_EQ(holder.Lock(19, 8, "ENV|T", 9), 0);
  kill(a.pid, SIGCONT);
  if (a.pid > b.pid) GTEST_SKIP() << "process ids wrapped: the second server would yield";
  ASSERT_TRUE(a.WaitFor("CHANGING MODE TO MIRROR", 20000)) << a.Output() << b.Output();
  ASSERT_TRUE(a.WaitFor("RELEASELOCKSYNC RET", 30000)) << a.Output() << b.Output();

  tLockPeer onB;
  ASSERT_TRUE(onB.Open(b.port));
  ASSERT_EQ(onB.Hello(), 0);
  // Exactly one of the slave and b's other peer holds record 2.
  const bool slaveGot = proxy.RLock(1, 7, "ENV|T", 2, 0);
  EXPECT_NE(onB.Lock(19, 6, "ENV|T", 2) == 0, slaveGot) << "record 2 granted " << (slaveGot ? "twice" : "to none");
  ASSERT_EQ(onB.Lock(20, 6, "ENV|T", 2), 0);
  EXPECT_TRUE(proxy.RUnLock(1, 7, "ENV|T", 2, 0));
  // The slave's link moves to b: what it takes is b's.
  ASSERT_TRUE(Within(15000, [&] { return slave.GetStatus() == eLockStatusOk && slave.IsConnected(); }));
  EXPECT_TRUE(proxy.RLock(1, 7, "ENV|T", 3, 0));
  EXPECT_EQ(onB.Lock(19, 6, "ENV|T", 3), -31);
  EXPECT_TRUE(slave.Stop(10000));
}

// Two masters that meet where only one holds locks keep that one, whatever
// their process ids: the other yields and copies its state, and no lock is
// lost.
TEST(MirrorPair, TwoMastersKeepTheOneThatHoldsLocks) {
  tPair pair;
  tServerProcess &a = pair.a, &b = pair.b;
  tLockPeer onA;
  ASSERT_NO_FATAL_FAILURE(StartAWithRecordOne(pair, onA));
  kill(a.pid, SIGSTOP);
  ASSERT_TRUE(b.Start()) << b.Output();  // no answer from a: b starts as a master of its own
  kill(a.pid, SIGCONT);
  ASSERT_TRUE(b.WaitFor("CHANGING MODE TO MIRROR", 20000)) << a.Output() << b.Output();
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET", 30000)) << a.Output() << b.Output();
  EXPECT_EQ(a.Output().find("CHANGING MODE TO MIRROR"), std::string::npos) << a.Output();
  tLockPeer other, onMirror;
  ASSERT_TRUE(other.Open(a.port));
  ASSERT_EQ(other.Hello(), 0);
  EXPECT_EQ(Command(other, 7), "0");
  EXPECT_EQ(other.Lock(19, 6, "ENV|T", 1), -31) << "record 1 is still held";
  ASSERT_TRUE(Within(10000, [&] { return onMirror.Open(b.port) && onMirror.Hello() == 0; }));
  EXPECT_EQ(Command(onMirror, 7), "1");
  EXPECT_EQ(onMirror.Lock(19, 7, "ENV|T", 1), -31) << "the mirror copied it";
}

// A master that yields and whose copy of the other's state is cut must not
// stay a mirror of nothing: at its next meeting it copies again, and then
// holds the master's locks and gets its changes.
TEST(MirrorPair, AYieldedMasterWhoseCopyIsCutCopiesAgain) {
  tPair pair;
  tServerProcess &a = pair.a, &b = pair.b;
  tRelay relay(a.port);  // b reaches a through it
  relay.BreakAt({{149}});  // the locks' stream of b's first copy
  std::ofstream(b.dir + "velmorix.ini") << PairIni(relay.port);
  tLockPeer onA;
  ASSERT_NO_FATAL_FAILURE(StartAWithRecordOne(pair, onA));
  kill(a.pid, SIGSTOP);
  ASSERT_TRUE(b.Start()) << b.Output();
  kill(a.pid, SIGCONT);
  ASSERT_TRUE(b.WaitFor("CHANGING MODE TO MIRROR", 20000)) << a.Output() << b.Output();
  ASSERT_TRUE(b.WaitFor("COPYING AGAIN AT THE NEXT CONNECT", 20000)) << b.Output();
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET 0:RELEASELOCKSYNC OK", 30000)) << b.Output();
  tLockPeer onMirror;
  ASSERT_TRUE(Within(10000, [&] { return onMirror.Open(b.port) && onMirror.Hello() == 0; }));
  EXPECT_EQ(Command(onMirror, 7), "1");
  EXPECT_EQ(onMirror.Lock(19, 7, "ENV|T", 1), -31) << "the master's lock\n" << b.Output();
  ASSERT_EQ(onA.Lock(19, 5, "ENV|T", 2), 0);
  EXPECT_TRUE(Within(20000, [&] { return onMirror.Lock(19, 7, "ENV|T", 2) == -31; })) << "repeated there";
}

// A master frozen long enough for its mirror to take over, then thawed: its
// link to the mirror is still open. Its first change repeated there must
// bring the two to meet and settle on one master with one state, not leave
// two masters that grant the same record each to its own slaves.
TEST(MirrorPair, AThawedMasterMeetsTheMirrorThatTookOver) {
  tPair pair;
  tServerProcess &a = pair.a, &b = pair.b;
  tLockPeer onA;
  ASSERT_NO_FATAL_FAILURE(StartAWithRecordOne(pair, onA));  // in both states
  ASSERT_TRUE(b.Start()) << b.Output();
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET 0:RELEASELOCKSYNC OK", 25000)) << b.Output() << a.Output();

  kill(a.pid, SIGSTOP);
  ASSERT_TRUE(b.WaitFor("MIRROR NOW ARE THE NEW MASTER", 30000)) << b.Output();
  kill(a.pid, SIGCONT);
  onA.Lock(19, 5, "ENV|T", 2);  // a grants it alone; its repeat finds b a master
  // One of them yields: it copies the other's state and its link is up again.
  auto yielded = [](tServerProcess& p) {
    const std::string out = p.Output();
    const size_t at = out.find("CHANGING MODE TO MIRROR");
    return at != std::string::npos && out.find("RELEASELOCKSYNC RET", at) != std::string::npos &&
           out.find("Set Lock Client Status to 0 (OK)", at) != std::string::npos;
  };
  ASSERT_TRUE(Within(30000, [&] { return yielded(a) || yielded(b); })) << a.Output() << b.Output();
  const bool aYielded = yielded(a);
  tLockPeer onMaster, onMirror;
  auto open = [](tLockPeer& p, int port) {
    return Within(10000, [&] { return p.Open(port) && p.Hello() == 0; });
  };
  ASSERT_TRUE(open(onMaster, aYielded ? b.port : a.port));
  ASSERT_TRUE(open(onMirror, aYielded ? a.port : b.port));
  EXPECT_EQ(Command(onMaster, 7), "0");
  EXPECT_EQ(Command(onMirror, 7), "1");
  EXPECT_EQ(onMaster.Lock(19, 6, "ENV|T", 1), -31);  // the slave's, whoever won
  // One state: the master's changes reach the mirror.
  ASSERT_EQ(onMaster.Lock(19, 6, "ENV|T", 3), 0) << a.Output() << b.Output();
  EXPECT_TRUE(Within(20000, [&] { return onMirror.Lock(19, 7, "ENV|T", 3) == -31; }));
}

// A slave that registers on the master while its mirror copies the state
// (the master's link to the mirror is not up yet, so the list it sends then
// is lost) must still be on the mirror's slave list: after a take-over its
// location is kept for it, and it takes it back.
TEST(MirrorPair, ASlaveThatComesDuringTheCopyIsOnTheMirrorsList) {
  tPair pair;
  tServerProcess &a = pair.a, &b = pair.b;
  ASSERT_TRUE(a.Start()) << a.Output();
  ASSERT_TRUE(b.Start()) << b.Output();  // it listens once it copied, and asks a to repeat
  tLockPeer slave;
  ASSERT_TRUE(slave.Open(a.port));
  ASSERT_EQ(slave.Hello(), 0);
  const int loc = slave.Location();
  ASSERT_GT(loc, 0);
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET 0:RELEASELOCKSYNC OK", 25000)) << b.Output() << a.Output();
  ASSERT_EQ(slave.Lock(19, 5, "ENV|T", 1), 0);

  kill(a.pid, SIGKILL);
  ASSERT_TRUE(b.WaitFor("MIRROR NOW ARE THE NEW MASTER", 30000)) << b.Output();
  tLockPeer back;
  ASSERT_TRUE(back.Open(b.port));
  ASSERT_EQ(back.Hello(), 0);
  back.Begin(151).WriteInt(loc);
  EXPECT_EQ(back.Call(8000), 0) << "location " << loc << " not kept\n" << b.Output() << a.Output();
  EXPECT_EQ(back.Lock(19, 5, "ENV|T", 1), 0);  // its own again
}

// The master's link to its mirror is cut while both stay up: what the master
// changes meanwhile never reaches the mirror. When the link is back the
// mirror must hold the master's state again, so that a take-over grants no
// record and no number a second time.
TEST(MirrorPair, AMirrorWhoseLinkWasCutGetsTheStateAgain) {
  tPair pair;
  tServerProcess &a = pair.a, &b = pair.b;
  tRelay relay(b.port);  // a reaches b through it, b reaches a directly
  std::ofstream(a.dir + "velmorix.ini") << PairIni(relay.port);
  tLockPeer onA;
  ASSERT_NO_FATAL_FAILURE(StartAWithRecordOne(pair, onA));
  std::string answer;
  ASSERT_EQ(onA.Command(14, "DSN|K,001", answer), 0);
  ASSERT_TRUE(b.Start()) << b.Output();
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET 0:RELEASELOCKSYNC OK", 25000)) << b.Output() << a.Output();

  relay.Cut();
  ASSERT_EQ(onA.Lock(19, 5, "ENV|T", 2), 0);
  ASSERT_EQ(onA.Command(15, "9.9.9.9,1,1,DSN|K", answer), 0);
  ASSERT_EQ(answer, "0,001");
  ASSERT_EQ(onA.Command(16, "9.9.9.9,1,1,DSN|K,001", answer), 0);
  ASSERT_TRUE(a.WaitFor("Set Lock Client Status to 4 (OFF)", 10000)) << a.Output();
  const size_t cutAt = a.Output().size();
  // At the first meeting the mirror copied by itself, under its own hold.
  EXPECT_EQ(a.Output().find("MIRROR LINK BACK"), std::string::npos) << a.Output();
  // The link breaks again in the copy, once at the locks and once at the
  // numbering: each time the next return copies both again.
  relay.BreakAt({148, 104});
  relay.Mend();
  EXPECT_TRUE(Within(20000, [&] { return a.Output().find("MIRROR LOCKS COPIED", cutAt) != std::string::npos; }))
      << a.Output();
  const std::string since = a.Output().substr(cutAt);
  size_t failed = 0;
  for (size_t at = since.find("UNABLE TO COPY LOCKS TO MIRROR"); at != std::string::npos;
       at = since.find("UNABLE TO COPY LOCKS TO MIRROR", at + 1))
    ++failed;
  EXPECT_EQ(failed, 2u) << since;

  kill(a.pid, SIGKILL);
  ASSERT_TRUE(b.WaitFor("MIRROR NOW ARE THE NEW MASTER", 30000)) << b.Output();
  tLockPeer onB;
  ASSERT_TRUE(onB.Open(b.port));
  ASSERT_EQ(onB.Hello(), 0);
  EXPECT_EQ(onB.Lock(19, 6, "ENV|T", 1), -31);
  EXPECT_EQ(onB.Lock(19, 6, "ENV|T", 2), -31) << "granted again after the cut\n" << a.Output() << b.Output();
  ASSERT_EQ(onB.Command(15, "8.8.8.8,1,1,DSN|K", answer), 0);
  EXPECT_EQ(answer, "0,002") << "number given again after the cut";
}

// A mirror whose link to a master that still runs breaks and comes back
// within its tries stays the mirror: only a master it cannot reach again is
// taken over from.
TEST(MirrorPair, AMirrorWhoseLinkComesBackStaysTheMirror) {
  tPair pair;
  tServerProcess &a = pair.a, &b = pair.b;
  tRelay relay(a.port);  // b reaches a through it
  std::ofstream(b.dir + "velmorix.ini") << PairIni(relay.port);
  tLockPeer onA;
  ASSERT_NO_FATAL_FAILURE(StartAWithRecordOne(pair, onA));
  ASSERT_TRUE(b.Start()) << b.Output();
  ASSERT_TRUE(b.WaitFor("RELEASELOCKSYNC RET 0:RELEASELOCKSYNC OK", 25000)) << b.Output() << a.Output();
  const size_t before = b.Output().size();
  relay.Cut();
  ASSERT_TRUE(Within(15000, [&] { return b.Output().find("Set Lock Client Status to 3", before) != std::string::npos; }))
      << b.Output();
  relay.Mend();
  ASSERT_TRUE(Within(15000, [&] { return b.Output().find("Set Lock Client Status to 0", before) != std::string::npos; }))
      << b.Output();
  EXPECT_EQ(b.Output().find("MIRROR NOW ARE THE NEW MASTER"), std::string::npos) << b.Output();
  tLockPeer onB;
  ASSERT_TRUE(onB.Open(b.port));
  ASSERT_EQ(onB.Hello(), 0);
  EXPECT_EQ(Command(onB, 7), "1");
  EXPECT_EQ(Command(onA, 7), "0");
}

// A mirror whose link to its master breaks at any step of its start-up copy
// must not go on as a mirror the master never repeats to, nor as a second
// master: it stops. The master keeps its state and lets go of its hold.
TEST(MirrorPair, AStartUpCopyCutAtAnyStepStopsTheMirror) {
  const struct {
    const char* step;
    tBreak at;
    const char* line;
  } cases[] = {
      // The link thread's own question passes; the start-up's is cut.
      {"master mode", {150, 7, 1}, "*** UNABLE TO START --- NO ANSWER FROM THE MIRROR PARTNER ***"},
      {"hold", {150, 1}, "*** UNABLE TO LOAD MASTER LOCKS ***"},
      {"locks", {149}, "*** UNABLE TO LOAD MASTER LOCKS ***"},
      {"numbering", {105}, "*** UNABLE TO LOAD MASTER NUMBERING CONTROL ***"},
      {"slave list", {150, 3}, "*** UNABLE TO LOAD MASTER SLAVE LIST ***"},
      {"repeat", {150, 4}, "*** UNABLE TO START --- FAILED TO ENABLE MIRROR SYNC MODE ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    tPair pair;
    tServerProcess &a = pair.a, &b = pair.b;
    tRelay relay(a.port);  // b reaches a through it
    relay.BreakAt({c.at});
    std::ofstream(b.dir + "velmorix.ini") << PairIni(relay.port);
    tLockPeer onA;
    ASSERT_NO_FATAL_FAILURE(StartAWithRecordOne(pair, onA));
    std::string answer;
    ASSERT_EQ(onA.Command(14, "DSN|K,001", answer), 0);
    b.Start();
    EXPECT_TRUE(b.WaitFor(c.line, 30000)) << b.Output();
    EXPECT_TRUE(Within(10000, [&] { return !b.Alive(); })) << "went on after a cut copy\n" << b.Output();
    EXPECT_EQ(b.Output().find("MASTER MODE = Master"), std::string::npos) << b.Output();
    // The master's hold ended with the link: it serves, with its own state.
    EXPECT_EQ(onA.Lock(19, 5, "ENV|T", 2), 0) << a.Output();
    tLockPeer other;
    ASSERT_TRUE(other.Open(a.port));
    ASSERT_EQ(other.Hello(), 0);
    EXPECT_EQ(other.Lock(19, 6, "ENV|T", 1), -31);
    EXPECT_EQ(Command(other, 7), "0");
  }
}
