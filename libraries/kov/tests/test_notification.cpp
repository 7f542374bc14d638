#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <map>
#include <memory>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/common/util/notification.h"
#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/source/common/util/util.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "tests/support/fresh_process.h"

using kovtest::CapturedLog;
using kovtest::eventually;
using namespace std::chrono_literals;

namespace {

// Bounds only a hang: a loaded machine may stall a process for many seconds,
// and a delivery that comes late is still delivered.
constexpr auto kHang = 60s;

// Deliveries seen by the callback, by token: how many, and timedOut of the last.
struct Deliveries {
  std::mutex m;
  std::map<int, int> count;
  std::map<int, bool> timedOut;
  std::map<int, bool> stillWaiting;  // waiting as the callback saw it
  int of(int token) {
    std::lock_guard<std::mutex> g(m);
    return count[token];
  }
  bool lastTimedOut(int token) {
    std::lock_guard<std::mutex> g(m);
    return timedOut[token];
  }
  bool sawWaiting(int token) {
    std::lock_guard<std::mutex> g(m);
    return stillWaiting[token];
  }
  // A test counts from nothing, also when it runs again in this process.
  void forget() {
    std::lock_guard<std::mutex> g(m);
    count.clear();
    timedOut.clear();
    stillWaiting.clear();
  }
};
Deliveries& seen = *new Deliveries;  // callbacks may run while the process exits

void record(void* p) {
  auto* n = static_cast<Notification*>(p);
  std::lock_guard<std::mutex> g(seen.m);
  seen.count[n->token]++;
  seen.timedOut[n->token] = n->timedOut;
  seen.stillWaiting[n->token] = n->waiting;
}

void captureLog() { log_kov::init(15, false, &CapturedLog::writer, 0, 0); }

TEST(KovNotification, FireTimeOutAndCancelDeliverAtMostOnce) {
  captureLog();
  seen.forget();
  Notification expires(record, 1), fired(record, 2), firedFirst(record, 3), noLimit(record, 4),
      cancelled(record, 5), twice(record, 6);
  expires.set(1);
  fired.set(2);
  fired.fire();
  firedFirst.fire();  // remembered by the event counter until the next set
  noLimit.set(0);
  cancelled.set(1);
  cancelled.cancel();
  twice.set(1);
  twice.set(1);  // already armed: refused and logged

  ASSERT_TRUE(eventually([] { return seen.of(2) == 1; }, kHang));
  EXPECT_FALSE(seen.lastTimedOut(2));
  EXPECT_EQ(seen.of(3), 0);
  firedFirst.set(10);
  ASSERT_TRUE(eventually([] { return seen.of(3) == 1; }, kHang));
  EXPECT_FALSE(seen.lastTimedOut(3));

  ASSERT_TRUE(eventually([] { return seen.of(1) == 1 && seen.of(6) == 1; }, kHang));
  EXPECT_TRUE(seen.lastTimedOut(1));
  EXPECT_TRUE(CapturedLog::contains(" em Notification EPOLL_CTL_ADD epoll_fd="));
  std::this_thread::sleep_for(2500ms);  // past the time limit of fired (2 s)
  EXPECT_EQ(seen.of(2), 1) << "the timer delivered a fired notification again";
  EXPECT_EQ(seen.of(6), 1);
  EXPECT_EQ(seen.of(5), 0) << "a cancelled notification was delivered";
  EXPECT_EQ(seen.of(4), 0) << "set(0) has no time limit";

  noLimit.fire();
  ASSERT_TRUE(eventually([] { return seen.of(4) == 1; }, kHang));
  cancelled.set(1);  // a cancelled notification can be armed again
  ASSERT_TRUE(eventually([] { return seen.of(5) == 1; }, kHang));
  EXPECT_TRUE(seen.lastTimedOut(5));
}

TEST(KovNotification, DestroyingAnArmedNotificationClosesItsDescriptors) {
  captureLog();
  int ev, tm;
  {
    Notification n(record, 9);
    n.set(30);
    ev = n.eventControl.fd;
    tm = n.timerControl.fd;
    ASSERT_GE(ev, 0);
    ASSERT_GE(tm, 0);
  }
  EXPECT_EQ(fcntl(ev, F_GETFD), -1);
  EXPECT_EQ(fcntl(tm, F_GETFD), -1);
}

// One arming, one delivery, at its own time. A time-out leaves the timer
// readable, which registered again woke the watcher at once; a fire counted
// while idle was delivered by set before the timer was registered, and the
// timer then delivered it again. Armings are spaced out so that the watcher
// is asleep when each one comes.
TEST(KovNotification, EachArmingDeliversOnceAtItsOwnTime) {
  IN_A_FRESH_PROCESS();
  captureLog();
  constexpr int kCount = 300, kTimedOut = 1000, kFired = 2000;
  std::vector<std::unique_ptr<Notification>> timedOut, fired;
  for (int i = 0; i < kCount; ++i) {
    timedOut.push_back(std::make_unique<Notification>(record, kTimedOut + i));
    fired.push_back(std::make_unique<Notification>(record, kFired + i));
  }
  // Owners raise waiting themselves; a delivery lowers it.
  for (auto& n : timedOut) {
    n->waiting = true;
    n->set(1);
  }
  ASSERT_TRUE(eventually(
      [] {
        for (int i = 0; i < kCount; ++i)
          if (seen.of(kTimedOut + i) != 1) return false;
        return true;
      },
      kHang));
  for (auto& n : fired) n->fire();
  for (int i = 0; i < kCount; ++i) {
    EXPECT_FALSE(seen.sawWaiting(kTimedOut + i));
    timedOut[i]->set(60);
    fired[i]->waiting = true;
    fired[i]->set(1);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(eventually(
      [] {
        for (int i = 0; i < kCount; ++i)
          if (seen.of(kFired + i) == 0) return false;
        return true;
      },
      kHang));
  std::this_thread::sleep_for(2500ms);  // past the fired ones' limit of 1 s
  int early = 0, twice = 0;
  for (int i = 0; i < kCount; ++i) {
    early += seen.of(kTimedOut + i) - 1;
    twice += seen.of(kFired + i) - 1;
    EXPECT_FALSE(seen.lastTimedOut(kFired + i)) << "the time-out won over a fire made before the set";
    EXPECT_FALSE(seen.sawWaiting(kFired + i));
  }
  EXPECT_FALSE(CapturedLog::contains(" E ")) << "a delivery logged an error";
  EXPECT_EQ(early, 0) << "time-outs delivered long before the new limit";
  EXPECT_EQ(twice, 0) << "fires delivered again by the time-out";
  for (auto& n : timedOut) n->cancel();
}

// A running context manager: timed events of a stopped one are dropped.
Context_Manager_t* manager() {
  static kov_test::EchoService* svc = [] {
    auto* s = new kov_test::EchoService();
    s->manager.start();
    return s;
  }();
  return &svc->manager;
}

Notification* timed(int token, const char* name) {
  auto* n = new Notification(true, record, token, name);
  n->contextManager = manager();
  return n;
}

TEST(KovTimedEvents, ExpireFireCancelAndStaleEntries) {
  IN_A_FRESH_PROCESS();
  captureLog();
  std::thread(kov::util::threadForAsyncEvents).detach();
  Notification* zero = timed(11, "zero");
  Notification* rearmed = timed(12, "rearmed");
  Notification* cancelFire = timed(13, "cancelFire");
  Notification* early = timed(14, "early");
  Notification* removed = timed(15, "removed");
  Notification* orphan = timed(16, "orphan");
  orphan->contextManager = nullptr;

  zero->set(0);
  rearmed->set(1);
  rearmed->set(2);
  cancelFire->set(1);
  cancelFire->cancel();
  cancelFire->fire();
  early->set(2);
  early->fire();
  removed->set(1);
  delete removed;
  orphan->set(0);

  EXPECT_TRUE(CapturedLog::contains(" W overwriting notification 'rearmed'!"));
  EXPECT_TRUE(CapturedLog::contains(" W not firing notification 'cancelFire' because it's expired"));
  ASSERT_TRUE(eventually([] { return seen.of(14) == 1 && seen.of(11) == 1; }, kHang));
  EXPECT_FALSE(seen.lastTimedOut(14));
  EXPECT_TRUE(seen.lastTimedOut(11));
  ASSERT_TRUE(eventually([] { return seen.of(12) == 1; }, kHang));
  EXPECT_TRUE(seen.lastTimedOut(12));
  std::this_thread::sleep_for(2s);  // every entry's time has come and gone

  EXPECT_EQ(seen.of(11), 1);
  EXPECT_EQ(seen.of(12), 1) << "the first arming delivered too";
  EXPECT_EQ(seen.of(13), 0);
  EXPECT_EQ(seen.of(14), 1) << "the expiry delivered a fired notification again";
  EXPECT_EQ(seen.of(16), 0);
  EXPECT_EQ(CapturedLog::count("not expiring notification removed event"), 1u);
  EXPECT_TRUE(CapturedLog::contains(" W not expiring notification 'orphan' context manager not running"));
  EXPECT_EQ(CapturedLog::count(" W "), 4u) << "stale entries are dropped without a line";

  zero->cancel();
  EXPECT_TRUE(CapturedLog::contains(" N not cancelling notification 'zero' because it was already"));
  // A callback may arm its notification again.
  zero->set(0);
  ASSERT_TRUE(eventually([] { return seen.of(11) == 2; }, kHang));
  for (auto* n : {zero, rearmed, cancelFire, early, orphan}) delete n;
}

// A fire that comes once the limit has passed (here in the very second of a
// zero limit) is refused; the time-out must still be delivered, or the
// notification is lost to both.
TEST(KovTimedEvents, AFireAfterTheLimitLeavesTheTimeOutToDeliver) {
  captureLog();
  seen.forget();
  Notification* late = timed(31, "late");
  late->set(0);
  late->fire();
  EXPECT_TRUE(CapturedLog::contains(" W not firing notification 'late' because it's expired"));
  std::thread(kov::util::threadForAsyncEvents).detach();
  ASSERT_TRUE(eventually([] { return seen.of(31) == 1; }, kHang)) << "neither the fire nor the time-out delivered";
  EXPECT_TRUE(seen.lastTimedOut(31));
  delete late;
}

TEST(KovTimedEvents, WithoutTheEventThreadNothingExpires) {
  IN_A_FRESH_PROCESS();
  captureLog();
  Notification* n = timed(21, "idle");
  Notification* f = timed(22, "fired");
  n->set(0);
  f->set(30);
  f->fire();
  ASSERT_TRUE(eventually([] { return seen.of(22) == 1; }, kHang));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(seen.of(21), 0);
  delete n;
  delete f;
}

}  // namespace
