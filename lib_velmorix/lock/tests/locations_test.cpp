// Locations awaiting their peers after a take-over: given back once, never
// handed out meanwhile, and released with everything they hold when their
// wait is over.
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "lib_base/console.h"
#include "lib_velmorix/lock/lockpeers.h"
#include "lib_velmorix/lock/lockproxy.h"
#include "lib_velmorix/lock/lockservice.h"
#include "lib_velmorix/lock/tests/lockfixture.h"
#include "tests/support/children.h"

TEST_F(LockTest, LocationsAwaitTheirPeersThenGo) {
  tLockServerSettings s = CapturingSettings(log);
  s.dLocationWaitSecs = 0.3;
  Rebuild(s);
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 5, 77));
  ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, 6, 88));
  srv->SetLocationTimeOut("10.0.0.5,7890,77;10.0.0.6,7890,88;10.0.0.7,7890,;bad;");
  EXPECT_EQ(srv->TimeOutLocationCount(), 2);
  EXPECT_TRUE(srv->HasTimeOutLocation(77));
  EXPECT_FALSE(srv->HasTimeOutLocation(99));
  EXPECT_TRUE(log->ConsoleHas("Set Location 88 time-Out ( From 10.0.0.6:7890 )"));
  // 88 comes back: given once, then no longer awaited.
  EXPECT_TRUE(srv->HitLocation(88));
  EXPECT_FALSE(srv->HitLocation(88));
  EXPECT_FALSE(srv->HitLocation(99));
  srv->CheckLocationTimeOut();  // too early: nothing goes
  EXPECT_FALSE(srv->RLock(2, H(kT1), kT1, 5, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  srv->CheckLocationTimeOut();
  EXPECT_EQ(srv->TimeOutLocationCount(), 0);
  EXPECT_TRUE(srv->RLock(2, H(kT1), kT1, 5, 0));   // 77 was released
  EXPECT_FALSE(srv->RLock(2, H(kT1), kT1, 6, 0));  // 88 came back and keeps its lock
}

TEST_F(LockTest, SyncHoldBelongsToItsThread) {
  velmorix::tString answer;
  ASSERT_EQ(srv->LockCommand(1, "", answer, 0), 0);
  EXPECT_TRUE(srv->OnMirrorSync());
  // Another thread can neither release it nor lock meanwhile.
  std::atomic<bool> locked{false};
  std::thread other([&] {
    velmorix::tString a;
    EXPECT_EQ(srv->LockCommand(2, "", a, 0), -19);
    locked = srv->RLock(3, H(kT1), kT1, 1, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(locked.load());
  // A second hold by the holder needs no second release.
  EXPECT_EQ(srv->LockCommand(1, "", answer, 0), 0);
  answer = "";
  EXPECT_EQ(srv->LockCommand(2, "", answer, 0), -19);  // no mirror: released, then the failure
  EXPECT_STREQ(answer.Str(), "MIRROR CONNECTION FAILED");
  other.join();
  EXPECT_TRUE(locked.load());
  EXPECT_FALSE(srv->OnMirrorSync());
}

// While a sync hold is taken, the mirror's connection is waited for (the
// synchronisation brings it up); without a hold nobody waits.
TEST_F(LockTest, SyncHoldWaitsForTheMirrorsConnection) {
  struct tLateMirror : tRecordLockServer {
    using tRecordLockServer::tRecordLockServer;
    std::atomic<bool> up{false};
    msboolean IsConnected() override { return up.load(); }
  };
  auto mirror = std::make_unique<tLateMirror>(CapturingSettings(log));
  tLateMirror* m = mirror.get();
  srv->SetMirrorClient(std::move(mirror));
  EXPECT_FALSE(srv->IsMirrorOk());
  EXPECT_FALSE(log->ConsoleHas("Waiting for Mirror Sync"));
  velmorix::tString answer;
  ASSERT_EQ(srv->LockCommand(1, "", answer, 0), 0);
  std::thread link([m] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    m->up = true;
  });
  EXPECT_TRUE(srv->IsMirrorOk());
  link.join();
  EXPECT_TRUE(log->ConsoleHas("Waiting for Mirror Sync (1)...")) << Report();
  EXPECT_TRUE(log->ConsoleHas("Waiting for Mirror Sync (2)..."));
  answer = "";
  srv->LockCommand(2, "", answer, 0);
  EXPECT_FALSE(srv->OnMirrorSync());
}

// The list itself: an unknown location is refused and logged, a change
// moves a listed one.
TEST(LocationList, RemoveAndChangeRefuseUnknownLocations) {
  std::vector<std::string> lines;
  tLocationList l([&](const char* module, const std::string& text) { lines.push_back(std::string(module) + ": " + text); });
  l.AddLocation(77);
  l.AddLocation(77);
  l.AddLocation(12);
  EXPECT_EQ(l.Count(), 2);
  lines.clear();
  struct Case {
    std::function<msboolean()> run;
    bool ok;
    std::vector<std::string> log;
  } cases[] = {
      {[&] { return l.RemLocation(5); }, false, {"tLocationList][ERROR: FAILED to remove unknow location 5\n"}},
      {[&] { return l.ChangeLocation(5, 6); }, false,
       {"tLocationList][ERROR: FAILED to remove unknow location 5\n",
        "tRecordLockServer][ERROR: ChangeLocation from 5 to 6 FAILED - Location not found.\n"}},
      {[&] { return l.ChangeLocation(77, 78); }, true,
       {"tLocationList: Add Location 78\n", "tLocationList: Changed Location from 77 to 78\n"}},
      {[&] { return l.RemLocation(12); }, true, {}},
  };
  for (Case& c : cases) {
    lines.clear();
    EXPECT_EQ(bool(c.run()), c.ok);
    EXPECT_EQ(lines, c.log);
  }
  EXPECT_FALSE(l.ExistLocation(77));
  EXPECT_FALSE(l.ExistLocation(6));
  EXPECT_TRUE(l.ExistLocation(78));
  EXPECT_EQ(l.Count(), 1);
}

// A master and its mirror started in the same second must not hand out the
// same locations: a slave moving to the other would share its location with
// a link there, and that link's end would release the slave's locks.
namespace {
struct tIdlePeer : tLockServerConn {
  tIdlePeer() : tLockServerConn(nullptr) {}
  tIdlePeer(eLockEngineConnType kind, const char* ip, msint port, msint location) : tLockServerConn(nullptr) {
    SetLockConnType(kind);
    sClientIP = ip;
    SetClientPort(port);
    AssignLocation(location);
  }
  void Counts(msint users, msint requests) {
    usersCnt = users;
    iocnt = requests;
  }
  msuint Execute() override { return 0; }
};

struct tConsoleLines {
  tConsoleLines() { SetConsoleSink(&Sink, this, &prev, &prevCtx); }
  ~tConsoleLines() { SetConsoleSink(prev, prevCtx); }
  static void Sink(void* self, const char* text, size_t) { static_cast<tConsoleLines*>(self)->all += text; }
  std::string all;
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
};

// Four peers' locations, as one process draws them.
std::string DrawFourLocations() {
  std::vector<tLockServerConn*> conns;
  std::string text;
  for (int i = 0; i < 4; ++i) {
    conns.push_back(new tIdlePeer);
    LockPeers().Add(conns.back(), nullptr);
    text += std::to_string(conns.back()->GetLocation()) + ",";
  }
  for (tLockServerConn* c : conns) {
    LockPeers().Delete(c, nullptr, true);
    delete c;
  }
  return text;
}
}  // namespace

// Each child runs this program afresh: a forked copy would go on with the
// generator an earlier test of this process may have seeded already.
TEST(LockPeerLocations, TwoProcessesStartedTogetherDrawDifferentLocations) {
  if (std::getenv("VELMORIX_TEST_DRAW_LOCATIONS")) {
    std::printf("drawn[%s]\n", DrawFourLocations().c_str());
    return;
  }
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = std::string("VELMORIX_TEST_DRAW_LOCATIONS=1 '") + self +
                              "' --gtest_filter=LockPeerLocations.TwoProcessesStartedTogetherDrawDifferentLocations";
  const std::vector<std::string> seen = TextsOfChildren(2, [&command] {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
      char buf[256];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      if (pclose(f) != 0) return std::string();
    }
    const size_t from = out.find("drawn[");
    const size_t to = out.find(']', from);
    return from == std::string::npos || to == std::string::npos ? std::string() : out.substr(from + 6, to - from - 6);
  });
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_FALSE(seen[0].empty());
  EXPECT_NE(seen[0], seen[1]) << "both drew " << seen[0];
  for (const std::string& s : seen)
    for (size_t at = 0; at < s.size(); at = s.find(',', at) + 1) EXPECT_GT(std::stoi(s.substr(at)), 0) << s;
}

// The peer list asks whether a slave's monitor link is up with the registry
// let go: the monitor relay takes its own lock, then reads the registry, and
// a check made under the registry's lock could wait for the relay forever.
TEST(LockPeerList, AsksForTheMonitorLinkOutsideTheRegistrysLock) {
  tIdlePeer slave;
  slave.SetLockConnType(eConnTypeVelmorix);
  LockPeers().Add(&slave, nullptr);
  bool asked = false, registryFree = false;
  std::promise<int> counted;
  std::thread other;
  velmorix::tString text;
  LockPeers().MonitorInfo(text, [&](const std::string&) {
    asked = true;
    // Another thread reads the registry meanwhile, as the relay does.
    other = std::thread([&] { counted.set_value(LockPeers().Count()); });
    // Ready at once when the lock is free; the bound only ends a wait that
    // would last for good, so a stalled machine does not fail it.
    registryFree = counted.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    return true;
  });
  if (other.joinable()) other.join();
  LockPeers().Delete(&slave, nullptr, true);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(registryFree) << "the monitor link was asked for under the registry's lock";
  EXPECT_NE(std::string(text.Str()).find("Velmorix Slave (Monitor Ok)"), std::string::npos) << text.Str();
}

// The mirror gets the list of client libraries and slaves (never the mirror
// link itself) at every change of the registry but the ones of a shutdown,
// each peer with the port it serves on, as the handshake's 16 bits give it.
TEST(LockPeerList, TheMirrorGetsTheSlaveListAtEveryChange) {
  std::vector<std::string> sent;
  tLockServerSettings ms = CapturingSettings(std::make_shared<tCapturedLog>());
  ms.setMirrorSlaveList = [&sent](const char* list) { sent.push_back(list); };
  tRecordLockServer master(CapturingSettings(std::make_shared<tCapturedLog>()));
  master.SetMirrorClient(std::make_unique<tRecordLockServer>(ms));
  tIdlePeer slave(eConnTypeVelmorix, "10.0.0.5", 7890, 4711), client(eConnTypeSkorv, "10.0.0.6", -22559, 12),
      mirror(eConnTypeSync, "10.0.0.7", 7891, 300);
  const std::string both = "10.0.0.5,7890,4711;10.0.0.6,42977,12;";
  const struct {
    const char* step;
    std::function<void()> change;
    std::vector<std::string> sent;
  } steps[] = {
      {"slave comes", [&] { LockPeers().Add(&slave, &master); }, {"10.0.0.5,7890,4711;"}},
      {"client comes", [&] { LockPeers().Add(&client, &master); }, {both}},
      {"mirror link comes", [&] { LockPeers().Add(&mirror, &master); }, {both}},
      {"a location changes", [&] { LockPeers().Hit(&client, &master); }, {both}},
      {"slave goes", [&] { LockPeers().Delete(&slave, &master, false); }, {"10.0.0.6,42977,12;"}},
      {"shutdown", [&] { LockPeers().Delete(&client, &master, true); }, {}},
      {"mirror link goes", [&] { LockPeers().Delete(&mirror, &master, false); }, {""}},
  };
  for (const auto& s : steps) {
    sent.clear();
    s.change();
    EXPECT_EQ(sent, s.sent) << s.step;
  }
  velmorix::tString none;
  LockPeers().GetSlaves(none);
  EXPECT_STREQ(none.Str(), "");
}

// A mirror that cannot take the list is logged, with the code's name when a
// peer came; the registry changes all the same.
TEST(LockPeerList, AMirrorThatRefusesTheListIsLogged) {
  tRecordLockServer master(CapturingSettings(std::make_shared<tCapturedLog>()));
  master.SetMirrorClient(std::make_unique<tRecordLockClient>(nullptr));
  tIdlePeer slave(eConnTypeVelmorix, "10.0.0.5", 7890, 4711);
  tConsoleLines console;
  LockPeers().Add(&slave, &master);
  EXPECT_EQ(LockPeers().Count(), 1);
  EXPECT_NE(console.all.find("[ERROR] LOCKOP_SETSLAVELIST Error -44 (LOCKCLIENT_FAILED) -- Failed to Notify Client "
                             "list to Mirror.\n"),
            std::string::npos)
      << console.all;
  console.all.clear();
  LockPeers().Delete(&slave, &master, false);
  EXPECT_EQ(LockPeers().Count(), 0);
  EXPECT_NE(console.all.find("[WARN] LOCKOP_SETSLAVELIST Error (-44) -- Failed to Notify Client list to Mirror.\n"),
            std::string::npos)
      << console.all;
}

// Only the listed addresses may open a lock-service link, and only the
// servers' list may act on the whole lock state. A v4 peer on a dual-stack
// socket shows as ::ffff:a.b.c.d; a near miss of a listed address is no match.
TEST(LockPeerPolicy, OnlyListedAddressesAndServersOnlyFromTheirList) {
  tLockPeerPolicy p;
  AddResolvedPeers("127.0.0.2, 10.0.0.5;;10.0.0.5\t::1", p.servers);
  AddResolvedPeers("192.168.1.9", p.clients);
  AddResolvedPeers(nullptr, p.clients);
  EXPECT_EQ(p.servers, (std::vector<std::string>{"127.0.0.2", "10.0.0.5", "::1"}));
  EXPECT_EQ(p.clients, (std::vector<std::string>{"192.168.1.9"}));
  const struct {
    const char* ip;
    bool server, allowed;
  } cases[] = {
      {"127.0.0.2", true, true},      {"::ffff:127.0.0.2", true, true}, {"::1", true, true},
      {"192.168.1.9", false, true},   {"::ffff:192.168.1.9", false, true}, {"127.0.0.1", false, false},
      {"10.0.0.50", false, false},    {"::ffff:10.0.0.50", false, false},  {"x::ffff:10.0.0.5", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.IsServer(c.ip), c.server) << c.ip;
    EXPECT_EQ(p.IsAllowed(c.ip), c.allowed) << c.ip;
  }
}

// The monitor's view: one record per peer in order of arrival with its
// kind, request count and address; monitor requests are relayed to the
// slave servers alone, on the port they serve.
TEST(LockPeerList, TheMonitorSeesEveryPeerAndRelaysToSlavesOnly) {
  tIdlePeer slave(eConnTypeVelmorix, "10.0.0.5", -22559, 4711), client(eConnTypeSkorv, "10.0.0.6", 7890, 12),
      mirror(eConnTypeSync, "10.0.0.7", 7891, 300), odd(eConnTypeUnknow, "10.0.0.8", 7892, 5);
  slave.Counts(3, 9);
  client.Counts(2, 1);
  for (tIdlePeer* p : {&slave, &client, &mirror, &odd}) LockPeers().Add(p, nullptr);
  velmorix::tString text;
  EXPECT_EQ(LockPeers().MonitorInfo(text, [](const std::string& s) { return s == "10.0.0.5:42977"; }), 5);
  auto record = [](const std::string& loc, const std::string& requests, const std::string& kind,
                   const std::string& addr) {
    std::string r;
    for (const std::string& f : {loc, std::string("Velmorix"), requests, std::string("0"), kind, std::string(" "),
                                 std::string(" "), std::string(" "), std::string(" "), addr, std::string(" "),
                                 std::string(" "), std::string(" ")})
      r += f + '\x02';
    return r + '\x01';
  };
  EXPECT_EQ(std::string(text.Str()), record("4711", "9", "Velmorix Slave (Monitor Ok)", "10.0.0.5:42977") +
                                         record("12", "1", "Velmorix LockClient", "10.0.0.6:7890") +
                                         record("300", "0", "Velmorix Mirror", "10.0.0.7:7891") +
                                         record("5", "0", "", "10.0.0.8:7892"));
  text = "";
  LockPeers().MonitorInfo(text, nullptr);
  EXPECT_NE(std::string(text.Str()).find("Velmorix Slave (Monitor NOT AVAILABLE)"), std::string::npos);
  std::vector<std::string> relayed;
  LockPeers().ForEachSlave([&](const std::string& ip, int port) { relayed.push_back(ip + ":" + std::to_string(port)); });
  EXPECT_EQ(relayed, std::vector<std::string>{"10.0.0.5:42977"});
  EXPECT_EQ(LockPeers().Count(), 4);
  EXPECT_EQ(LockPeers().UsersCount(), 5);
  for (tIdlePeer* p : {&slave, &client, &mirror, &odd}) LockPeers().Delete(p, nullptr, true);
  EXPECT_EQ(LockPeers().Count(), 0);
}

// A new peer never gets a location another registered peer holds or one
// that awaits its peer after a take-over: two links sharing a location
// would share their locks, and either one's end would release both.
TEST(LockPeerLocations, ANewPeerGetsOnlyAFreeLocation) {
  tRecordLockServer server(CapturingSettings(std::make_shared<tCapturedLog>()));
  constexpr msint kHeld = 31337, kFree = 4242;
  std::string awaiting;
  for (msint l = 1; l <= 65535; ++l)
    if (l != kHeld && l != kFree) awaiting += "10.0.0.9,7890," + std::to_string(l) + ";";
  server.SetLocationTimeOut(awaiting.c_str());
  tIdlePeer back(eConnTypeVelmorix, "10.0.0.5", 7890, kHeld);  // came back with its location
  LockPeers().Add(&back, &server);
  EXPECT_EQ(back.GetLocation(), kHeld);
  // Each draw that lands on the held location must be drawn again.
  for (int round = 0; round < 20; ++round) {
    tIdlePeer next;
    LockPeers().Add(&next, &server);
    EXPECT_EQ(next.GetLocation(), kFree) << round;
    LockPeers().Delete(&next, &server, true);
  }
  LockPeers().Delete(&back, &server, true);
}
