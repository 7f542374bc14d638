#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "libraries/kov/source/kov/ipc_simplex.h"
#include "libraries/kov/source/kov/ipc_socket.h"
#include "libraries/kov/source/kov/message.h"
#include "libraries/kov/tests/ipc_support.h"

using ipctest::shmEntries;
using ipctest::uniqueName;

namespace {

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// A receiving owner and a sending peer of one channel, in one process.
struct Pair {
  explicit Pair(size_sh size, const std::string& tag = "ch") : name(uniqueName(tag)) {
    ExecutionInfo ei;
    ok = owner.open(&ei, true, name.c_str(), size, false, IPC::DISPACH) &&
         peer.open(&ei, false, name.c_str(), size, false, IPC::DISPACH);
  }
  std::string name;
  IpcSimplex owner, peer;
  bool ok = false;
};

}  // namespace

TEST(IpcChannel, SplitMessagesArriveWholeAcrossBlocks) {
  Pair p(100);
  ASSERT_TRUE(p.ok);
  // 80 bytes fit after the header; 81 need a second block; 250 go as 80 + 100 + 70.
  for (size_t n : {250u, 80u, 81u, 1u, 100u, 1000u}) {
    std::string data = pattern(n);
    std::thread sender([&] {
      ExecutionInfo ei;
      Message_t m;
      m.allocData(n);
      memcpy(m.data, data.data(), n);
      EXPECT_TRUE(p.peer.send(&ei, &m, 5000)) << ei.retCode();
      EXPECT_EQ(m.NumberOfBytesTransferred, n);
    });
    ExecutionInfo ei;
    Message_t in;
    ASSERT_TRUE(p.owner.receive(&ei, &in, 5000)) << ei.retCode();
    sender.join();
    ASSERT_EQ(in.NumberOfBytesTransferred, n);
    EXPECT_EQ(std::string(in.data, n), data);
  }
  EXPECT_EQ(p.owner.sequence(), 6u);
  EXPECT_EQ(p.peer.sequence(), 6u);
}

TEST(IpcChannel, TwoProcessesShareAChannel) {
  std::string name = uniqueName("chp");
  std::string data = pattern(70000);
  pid_t child = fork();
  if (child == 0) {
    ExecutionInfo ei;
    IpcSimplex tx;
    bool ok = false;
    for (int i = 0; i < 200 && !IpcSharedMemory::exists((name + "ready").c_str()); ++i) usleep(10000);
    ok = tx.open(&ei, false, name.c_str(), 4096, false, IPC::DISPACH);
    Message_t m;
    m.allocData(data.size());
    memcpy(m.data, data.data(), data.size());
    ok = ok && tx.send(&ei, &m, 5000) && tx.send(&ei, "tail", 4, 5000, IPC::DATA_DISPATCH);
    _exit(ok ? 0 : 1);
  }
  ExecutionInfo ei;
  IpcSimplex rx;
  ASSERT_TRUE(rx.open(&ei, true, name.c_str(), 4096, false, IPC::DISPACH));
  IpcSharedMemory ready;  // tells the child the channel is complete
  ASSERT_TRUE(ready.open(&ei, true, false, (name + "ready").c_str(), 8));
  Message_t in;
  ASSERT_TRUE(rx.receive(&ei, &in, 10000)) << ei.retCode();
  EXPECT_EQ(std::string(in.data, in.NumberOfBytesTransferred), data);
  char buf[4096];
  size_sh len = sizeof buf;
  ASSERT_TRUE(rx.receive(&ei, buf, len, 10000));
  EXPECT_EQ(std::string(buf, len), "tail");
  EXPECT_EQ(rx.header().type, IPC::DATA_DISPATCH);
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  rx.close(&ei);
  ready.close(&ei);
  EXPECT_EQ(rx.status(), IPC::CLOSED);
  EXPECT_TRUE(shmEntries(name).empty());  // area and both semaphores removed
}

// A peer waits for the channel's name and opens it at once, as a client does
// while its server starts: the name must not show before the channel is whole.
TEST(IpcChannel, AChannelThatShowsCanBeOpened) {
  for (int round = 0; round < 200; ++round) {
    std::string name = uniqueName("chs") + "_" + std::to_string(round);
    std::atomic<bool> made{false};
    IpcSimplex owner;
    std::thread maker([&] {
      ExecutionInfo ei;
      made = owner.open(&ei, true, name.c_str(), 256, false, IPC::DISPACH);
    });
    while (!IpcSharedMemory::exists(name.c_str()) && !made) std::this_thread::yield();
    ExecutionInfo ei;
    IpcSimplex peer;
    bool opened = IpcSharedMemory::exists(name.c_str()) && peer.open(&ei, false, name.c_str(), 256, false, IPC::DISPACH);
    bool alive = opened && peer.ownerAlive();
    maker.join();
    ASSERT_TRUE(made);
    ASSERT_TRUE(opened) << "round " << round << ": " << ei.retCode();
    EXPECT_TRUE(alive) << "round " << round;
    peer.close(&ei);
    owner.close(&ei);
  }
}

TEST(IpcChannel, SingleBlockSizesAreBounded) {
  Pair p(100, "chs");
  ASSERT_TRUE(p.ok);
  std::string full = pattern(100);
  std::thread s1([&] {
    ExecutionInfo ei;
    EXPECT_TRUE(p.peer.send(&ei, full.data(), 100, 5000, IPC::DATA_DISPATCH));
    EXPECT_TRUE(p.peer.send(&ei, full.data(), 50, 5000, IPC::DATA_DISPATCH));
  });
  ExecutionInfo ei;
  char buf[100];
  size_sh len = sizeof buf;
  ASSERT_TRUE(p.owner.receive(&ei, buf, len, 5000));
  EXPECT_EQ(len, 100u);
  // A caller's buffer smaller than what the peer sent is never overrun.
  char small[10];
  len = sizeof small;
  EXPECT_FALSE(p.owner.receive(&ei, small, len, 5000));
  EXPECT_EQ(ei.retCode(), 78125);
  s1.join();
  ExecutionInfo e2;
  EXPECT_FALSE(p.peer.send(&e2, full.data(), 101, 100, IPC::DATA_DISPATCH));
}

TEST(IpcChannel, AnnouncedSizeBeyondTheCapIsRefusedBeforeReserving) {
  Pair p(100, "chc");
  ASSERT_TRUE(p.ok);
  // The cap is the process's: later tests send far more than 1000 bytes.
  struct CapRestored {
    size_sh was = IpcSimplex::maxMessageSize();
    ~CapRestored() { IpcSimplex::setMaxMessageSize(was); }
  } restored;
  IpcSimplex::setMaxMessageSize(1000);
  std::thread sender([&] {
    ExecutionInfo ei;
    Message_t m;
    m.allocData(1001);
    memset(m.data, 'x', 1001);
    p.peer.send(&ei, &m, 2000);  // stops when the receiver gives up
  });
  ExecutionInfo ei;
  Message_t in;
  EXPECT_FALSE(p.owner.receive(&ei, &in, 5000));
  EXPECT_EQ(ei.retCode(), 78149);
  EXPECT_EQ(in.data_size, 0u);
  sender.join();
}

TEST(IpcChannel, SequenceMismatchIsRefusedButRequestsAreNotCounted) {
  Pair p(300, "chq");
  ASSERT_TRUE(p.ok);
  std::thread s([&] {
    ExecutionInfo ei;
    EXPECT_TRUE(p.peer.send(&ei, "r1", 2, 5000, IPC::CONNECTION_REQUEST));
    EXPECT_TRUE(p.peer.send(&ei, "r2", 2, 5000, IPC::CONNECTION_REQUEST));
    EXPECT_TRUE(p.peer.send(&ei, "d", 1, 5000, IPC::DATA_DISPATCH));
  });
  ExecutionInfo ei;
  char buf[300];
  for (int i = 0; i < 3; ++i) {
    size_sh len = sizeof buf;
    ASSERT_TRUE(p.owner.receive(&ei, buf, len, 5000)) << i;
  }
  s.join();
  EXPECT_EQ(p.owner.sequence(), 1u);
  EXPECT_EQ(p.peer.sequence(), 1u);
  // A second sender whose counter starts again at 0 is out of step.
  IpcSimplex other;
  ASSERT_TRUE(other.open(&ei, false, p.name.c_str(), 300, false, IPC::DISPACH));
  std::thread s2([&] {
    ExecutionInfo e2;
    other.send(&e2, "x", 1, 5000, IPC::DATA_DISPATCH);
  });
  size_sh len = sizeof buf;
  EXPECT_FALSE(p.owner.receive(&ei, buf, len, 5000));
  EXPECT_EQ(ei.retCode(), 78126);
  s2.join();
}

TEST(IpcChannel, BlockedReceiveEndsWhenClosedAndSecondTransferFailsAtOnce) {
  Pair p(200, "chb");
  ASSERT_TRUE(p.ok);
  std::atomic<bool> done{false};
  bool result = false;
  Message_t in;
  std::thread rx([&] {
    ExecutionInfo ei;
    result = p.owner.receive(&ei, &in, IPC_INFINITE);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ExecutionInfo ei;
  Message_t other;
  EXPECT_FALSE(p.owner.receive(&ei, &other, 10));
  EXPECT_EQ(ei.retCode(), 78141);
  char buf[200];
  size_sh len = sizeof buf;
  EXPECT_FALSE(p.owner.receive(&ei, buf, len, 10));
  EXPECT_EQ(ei.retCode(), 78120);
  p.owner.close(&ei);
  rx.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(result);
  EXPECT_EQ(in.NumberOfBytesTransferred, 0u);
  EXPECT_EQ(p.owner.status(), IPC::CLOSED);
  EXPECT_TRUE(shmEntries(p.name).empty());
  Message_t m;
  m.allocData(5);
  EXPECT_FALSE(p.owner.send(&ei, &m, 10));
  EXPECT_EQ(ei.retCode(), 78130);
}

TEST(IpcChannel, SendTimesOutWithoutReceiver) {
  Pair p(200, "cht");
  ASSERT_TRUE(p.ok);
  ExecutionInfo ei;
  EXPECT_FALSE(p.peer.send(&ei, "x", 1, 50, IPC::DATA_DISPATCH));
  EXPECT_EQ(ei.retCode(), 78111);
  Message_t m;
  m.allocData(3);
  EXPECT_FALSE(p.peer.send(&ei, &m, 50));
  EXPECT_EQ(ei.retCode(), 78132);
}

TEST(IpcChannel, OpenRefusals) {
  std::string n = uniqueName("cho");
  // The longest name whose semaphore file ("sem.IPC_SEM_<name>_SIMPLEX_RCV") fits the system's 255.
  std::string pad231 = n + std::string(231 - n.size(), 'x');
  struct Case {
    std::string name;
    size_sh size;
    long codes[2];  // 0: opens
  } cases[] = {
      {pad231, 64, {0, 0}},
      {pad231 + "yy", 64, {99901, 78104}},  // the semaphore base name adds 12 characters
      {std::string(248, 'z'), 64, {78001, 78102}},
      {n + "s20", 20, {78103, 78103}},  // no room for data after the header
      {n + "sbig", IpcSimplex::MAX_CHANNEL_SIZE + 1, {78103, 78103}},
  };
  for (auto& c : cases) {
    ExecutionInfo ei;
    {
      IpcSimplex s;
      bool ok = s.open(&ei, true, c.name.c_str(), c.size, false, IPC::DISPACH);
      EXPECT_EQ(ok, c.codes[0] == 0) << c.name.size();
      if (ok) { EXPECT_EQ(s.status(), IPC::OPENNED); }
      s.shutDown(&ei, false);
      EXPECT_EQ(s.status(), IPC::CLOSED);
    }
    for (long code : c.codes)
      if (code) { EXPECT_TRUE(ipctest::hasCode(ei, code)) << c.name.size() << " " << code; }
    EXPECT_TRUE(shmEntries(c.name.substr(0, 40)).empty()) << c.name.size();
  }
  ExecutionInfo ei;
  IpcSimplex twice;
  ASSERT_TRUE(twice.open(&ei, true, (n + "t").c_str(), 64, false, IPC::DISPACH));
  EXPECT_FALSE(twice.open(&ei, true, (n + "t").c_str(), 64, false, IPC::DISPACH));
  EXPECT_EQ(ei.retCode(), 78101);
}

namespace {

// The other end of a channel driven by hand: its two semaphores and its area.
struct HandEnd {
  HandEnd(const std::string& name, size_sh size) {
    ExecutionInfo ei;
    ok = snd.open(&ei, (name + "_SIMPLEX_SND").c_str(), true) && rcv.open(&ei, (name + "_SIMPLEX_RCV").c_str(), true) &&
         area.open(&ei, false, false, name.c_str(), size + IpcSimplex::HEADER_SIZE);
  }
  IpcSemaphore snd, rcv;
  IpcSharedMemory area;
  bool ok = false;
};

}  // namespace

// A receive that a closing ends has received nothing: also in the middle of a
// message, and when the caller's message still counts an earlier one's bytes.
TEST(IpcChannel, AReceiveEndedByACloseReportsNothing) {
  enum Kind { SplitWaiting, SplitMidMessage, Single };
  for (Kind kind : {SplitWaiting, SplitMidMessage, Single}) {
    Pair p(100, "chm" + std::to_string(kind));
    ASSERT_TRUE(p.ok);
    Message_t in;
    const std::string first = pattern(250);
    std::thread sender([&] {
      ExecutionInfo ei;
      Message_t m;
      m.allocData(first.size());
      memcpy(m.data, first.data(), first.size());
      m.IoResult = 78132;  // left by an earlier failure
      EXPECT_TRUE(p.peer.send(&ei, &m, 5000)) << ei.retCode();
      EXPECT_EQ(m.IoResult, 0);
    });
    ExecutionInfo ei;
    ASSERT_TRUE(p.owner.receive(&ei, &in, 5000)) << ei.retCode();
    sender.join();
    ASSERT_EQ(in.NumberOfBytesTransferred, first.size());

    HandEnd hand(p.name, 100);
    ASSERT_TRUE(hand.ok);
    bool result = kind == Single;
    long code = 0;
    const uint64_t seq = p.owner.sequence();
    std::thread rx([&] {
      ExecutionInfo e2;
      char buf[100];
      size_sh len = sizeof buf;
      result = kind == Single ? p.owner.receive(&e2, buf, len, IPC_INFINITE) : p.owner.receive(&e2, &in, IPC_INFINITE);
      code = e2.retCode();
    });
    if (kind == SplitMidMessage) {
      EXPECT_EQ(hand.snd.lock(&ei, 10000), IPC_LOCK_OK);  // the leave for the first block
      IPC::MESSAGE_HEADER h{IPC::DATA_DISPATCH, 250, seq};
      EXPECT_TRUE(hand.area.write(&ei, &h, 0, sizeof h));
      EXPECT_TRUE(hand.area.write(&ei, first.data(), sizeof h, 80));
      EXPECT_TRUE(hand.rcv.unlock(&ei));
    }
    // The receiver's next leave: it waits for a block.
    EXPECT_EQ(hand.snd.lock(&ei, 10000), IPC_LOCK_OK);
    ExecutionInfo closing;
    p.owner.close(&closing);
    rx.join();
    EXPECT_EQ(closing.messageCount(), 0u) << kind;
    if (kind == Single) {
      EXPECT_FALSE(result);
      EXPECT_EQ(code, 78128);
    } else {
      EXPECT_TRUE(result) << kind;
      EXPECT_EQ(in.NumberOfBytesTransferred, 0u) << kind;
      in.NumberOfBytesTransferred = 7;
      EXPECT_TRUE(p.owner.receive(&ei, &in, 10));  // a closed channel: the end of the data
      EXPECT_EQ(in.NumberOfBytesTransferred, 0u);
    }
  }
}

// A split send that stops after handing over part of a message: the receiver
// takes whatever is written next as the rest of that message.
TEST(IpcChannel, ASendThatStopsMidMessageCarriesNothingMore) {
  for (bool byClose : {false, true}) {
    Pair p(100, byClose ? "chgc" : "chgt");
    ASSERT_TRUE(p.ok);
    HandEnd hand(p.name, 100);
    ASSERT_TRUE(hand.ok);
    ExecutionInfo ei;
    ASSERT_TRUE(hand.snd.unlock(&ei));  // the leave for the first block only
    bool sent = true;
    ExecutionInfo es;
    std::thread tx([&] {
      Message_t m;
      m.allocData(250);
      memset(m.data, 'a', 250);
      sent = p.peer.send(&es, &m, byClose ? IPC_INFINITE : 100);
    });
    EXPECT_EQ(hand.rcv.lock(&ei, 10000), IPC_LOCK_OK);  // the first block
    if (byClose) p.peer.close(&ei);  // wakes the send waiting for the next leave
    tx.join();
    EXPECT_FALSE(sent) << byClose;
    EXPECT_EQ(es.retCode(), byClose ? 78134 : 78132) << byClose;
    // The leave for the second block comes late: no later message may fill it.
    ASSERT_TRUE(hand.snd.unlock(&ei));
    Message_t next;
    next.allocData(5);
    memcpy(next.data, "hello", 5);
    EXPECT_FALSE(p.peer.send(&ei, &next, 100));
    EXPECT_FALSE(p.peer.send(&ei, "x", 1, 100, IPC::DATA_DISPATCH));
    EXPECT_EQ(hand.rcv.tryLock(&ei), IPC_LOCK_TIMEOUT) << byClose;
    EXPECT_EQ(p.peer.status(), IPC::CLOSED);
  }
}

// A split receive that gives up mid-message: the sender's next block, read
// as a new message's header and data, would be delivered as one.
TEST(IpcChannel, AReceiveThatGivesUpMidMessageTakesNothingMore) {
  Pair p(100, "chr");
  ASSERT_TRUE(p.ok);
  HandEnd hand(p.name, 100);
  ASSERT_TRUE(hand.ok);
  const uint64_t seq = p.owner.sequence();
  bool got = true;
  long code = 0;
  Message_t in;
  std::thread rx([&] {
    ExecutionInfo e2;
    got = p.owner.receive(&e2, &in, 2000);
    code = e2.retCode();
  });
  // The first block of a 250-byte message, and nothing more in time.
  ExecutionInfo ei;
  ASSERT_EQ(hand.snd.lock(&ei, 10000), IPC_LOCK_OK);
  IPC::MESSAGE_HEADER h{IPC::DATA_DISPATCH, 250, seq};
  const std::string first = pattern(250);
  EXPECT_TRUE(hand.area.write(&ei, &h, 0, sizeof h));
  EXPECT_TRUE(hand.area.write(&ei, first.data(), sizeof h, 80));
  EXPECT_TRUE(hand.rcv.unlock(&ei));
  rx.join();
  EXPECT_FALSE(got);
  EXPECT_EQ(code, 78143);
  // The second block comes late, and happens to look like a message of its own.
  ASSERT_EQ(hand.snd.lock(&ei, 10000), IPC_LOCK_OK);
  IPC::MESSAGE_HEADER lookalike{IPC::DATA_DISPATCH, 5, seq + 1};
  EXPECT_TRUE(hand.area.write(&ei, &lookalike, 0, sizeof lookalike));
  EXPECT_TRUE(hand.area.write(&ei, "bogus", sizeof lookalike, 5));
  EXPECT_TRUE(hand.rcv.unlock(&ei));
  EXPECT_TRUE(p.owner.receive(&ei, &in, 500));
  EXPECT_EQ(in.NumberOfBytesTransferred, 0u);
  EXPECT_NE(p.owner.status(), IPC::OPENNED);
}

TEST(IpcChannel, APeerThatFindsNoSemaphoresEndsClosedAndAPlainCloseLogsNothing) {
  std::string name = uniqueName("chn");
  ExecutionInfo ei;
  IpcSharedMemory area;  // an area whose semaphores are gone
  ASSERT_TRUE(area.open(&ei, true, false, name.c_str(), 64 + IpcSimplex::HEADER_SIZE));
  IpcSimplex peer;
  EXPECT_FALSE(peer.open(&ei, false, name.c_str(), 64, false, IPC::DISPACH));
  EXPECT_TRUE(ipctest::hasCode(ei, 78104));
  EXPECT_EQ(peer.status(), IPC::CLOSED);
  EXPECT_FALSE(peer.isMapped());
  EXPECT_TRUE(area.close(&ei));

  Pair p(64, "chnc");
  ASSERT_TRUE(p.ok);
  ExecutionInfo clean;
  p.peer.close(&clean);
  p.owner.close(&clean);
  EXPECT_EQ(clean.messageCount(), 0u);
  EXPECT_TRUE(shmEntries(p.name).empty());
}

// A listener's receive woken by its closing gets no request: the area still
// holds the last one, which must not be taken for a new one.
TEST(IpcChannel, AClosingWakesASingleBlockReceiveWithoutTheLastRequest) {
  Pair p(IpcSocket::LISTENER_SIZE, "chl");
  ASSERT_TRUE(p.ok);
  IPC::CONN_MESSAGE req{};
  snprintf(req.name, sizeof req.name, "%s", "the last request");
  IPC::CONN_MESSAGE got{};
  std::thread tx([&] {
    ExecutionInfo ei;
    EXPECT_TRUE(p.peer.send(&ei, &req, sizeof req, 5000, IPC::CONNECTION_REQUEST)) << ei.retCode();
  });
  ExecutionInfo ei;
  size_sh len = sizeof got;
  ASSERT_TRUE(p.owner.receive(&ei, &got, len, 5000)) << ei.retCode();
  tx.join();
  ASSERT_STREQ(got.name, "the last request");
  bool result = true;
  IPC::CONN_MESSAGE again{};
  std::thread rx([&] {
    ExecutionInfo e2;
    size_sh n = sizeof again;
    result = p.owner.receive(&e2, &again, n, IPC_INFINITE);
  });
  // The receive gives its leave and waits: the peer can take the leave.
  HandEnd hand(p.name, IpcSocket::LISTENER_SIZE);
  ASSERT_TRUE(hand.ok);
  EXPECT_EQ(hand.snd.lock(&ei, 10000), IPC_LOCK_OK);
  p.owner.close(&ei);
  rx.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(again.name[0], '\0');
}
