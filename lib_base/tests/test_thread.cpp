/*
 * Runs real threads against tThread and its registry tThreadList, checking how threads start, end,
 * are found and are stopped. Each test puts a lambda into a tFnThread, starts it with Resume and
 * then watches atomics, flags and registry counts. A thread on the stack is made with freeIt false
 * and waited for before it leaves scope, whereas one made with new and freeIt true deletes itself
 * and must not be touched once it may have ended. Checks that depend on another thread's progress
 * rest on an end event, a bounded poll or a sleep inside the body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "lib_base/tests/test_socket_helpers.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/zixassert.h"

using h3test::ConsoleCapture;
using h3test::RegistryScope;
using h3test::WaitUntil;

namespace {

// A thread that runs a function; counts its destruction.
class tFnThread : public h3test::Quiet<tThread> {
 public:
  // With freeIt true the object has to come from new, because theThreadProc ends by deleting it.
  // The counter behind destroyed must outlive the thread.
  tFnThread(tThreadList* reg, bool freeIt, std::function<void(tFnThread&)> body,
            eThreadType kind = eThread, std::atomic<int>* destroyed = nullptr)
      : Quiet(reg, freeIt), body(std::move(body)), kind(kind), destroyed(destroyed) {}
  // For a self-deleting thread the counter moves after theThreadProc has called Unlink, so a test
  // that sees the count may also expect the registry to have let the thread go.
  ~tFnThread() override {
    if (destroyed) ++*destroyed;
  }
  eThreadType Type() override { return kind; }
  msuint Execute() override {
    body(*this);
    return 0;
  }
  const char* clName() override { return "tFnThread"; }
  // The hook runs on the thread that asks for the stop, and before the flag is raised, so whatever
  // it records comes before the body can react.
  void Terminate(bool force) override {
    if (onTerminate) onTerminate();
    tThread::Terminate(force);
  }

  std::function<void(tFnThread&)> body;
  std::function<void()> onTerminate;
  eThreadType kind;
  std::atomic<int>* destroyed;
};

// Matches the body signature, so tests pass it directly as a thread that lives until somebody
// calls Terminate.
void UntilTerminated(tFnThread& t) {
  while (!t.Terminated()) Sleep(5);
}

TEST(ThreadTest, ResumeModesReturnAtTheirPoint) {
  RegistryScope scope;
  struct Case {
    eResumeType how;
    bool startedAfter;
    bool executedAfter;
  } cases[] = {{eResumeWait, true, false}, {eResumeWaitTerminate, true, true}};
  for (const Case& c : cases) {
    std::atomic<bool> executed{false};
    tFnThread t(scope.reg, false, [&](tFnThread&) {
      // Keeps the body busy while the checks after Resume run. DoExecute posts the start event
      // before it calls Execute, so eResumeWait comes back with executed still false, while
      // eResumeWaitTerminate comes back after the flag is set.
      Sleep(150);
      executed = true;
    });
    ASSERT_TRUE(t.Resume(c.how));
    EXPECT_EQ(c.startedAfter, t.Started()) << c.how;
    EXPECT_EQ(c.executedAfter, executed.load()) << c.how;
    // In the second case this is a second wait on the same end event. It returns because each
    // waiter posts the event again.
    t.WaitTerminate();
    EXPECT_TRUE(executed.load());
  }
  // Not waiting: Resume returns before the body could have finished.
  std::atomic<bool> executed{false};
  tFnThread t(scope.reg, false, [&](tFnThread&) {
    Sleep(300);
    executed = true;
  });
  ASSERT_TRUE(t.Resume(eResumeNoWait));
  EXPECT_FALSE(executed.load());
  t.WaitTerminate();
  // With freeIt false the routine unlinks the object before it posts the end event, so the count
  // is already down when WaitTerminate returns.
  EXPECT_EQ(0, scope.reg->ThreadCount());
}

TEST(ThreadTest, ResumeOfARunningThreadCreatesNothing) {
  RegistryScope scope;
  std::atomic<int> runs{0};
  tFnThread t(scope.reg, false, [&](tFnThread& self) {
    ++runs;
    UntilTerminated(self);
  });
  // When this returns, the new thread has linked itself and given back its starting count, since
  // DoExecute does both before posting the start event. The registry checks below need no polling
  // for that reason.
  ASSERT_TRUE(t.Resume(eResumeWait));
  EXPECT_EQ(0, scope.reg->OnStartCount());  // no longer counted as starting
  // Resume sees fCreated set and returns true at once in either mode, without creating a thread or
  // waiting on an event.
  EXPECT_TRUE(t.Resume(eResumeWait));
  EXPECT_TRUE(t.Resume(eResumeNoWait));
  EXPECT_EQ(1, scope.reg->ThreadCount());
  EXPECT_EQ(&t, scope.reg->FindThread(t.ThreadID()));
  EXPECT_EQ(&t, scope.reg->FindThread(eThread));
  t.Terminate(false);
  t.WaitTerminate();
  EXPECT_EQ(1, runs.load());
}

TEST(ThreadTest, StackIsTheFixedSize) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer enlarges every stack";
#endif
  RegistryScope scope;
  size_t stack = 0;
  tFnThread t(scope.reg, false, [&](tFnThread&) {
    pthread_attr_t a;
    // Reads the attributes of the running thread itself, so the figure is what the system granted
    // and not just what was asked for.
    pthread_getattr_np(pthread_self(), &a);
    pthread_attr_getstacksize(&a, &stack);
    pthread_attr_destroy(&a);
  });
  ASSERT_TRUE(t.Resume(eResumeWaitTerminate));
  // 0x60000 is 6 * 65536 = 393216, the value of kThreadStack.
  EXPECT_EQ(393216u, stack);
}

TEST(ThreadTest, ExceptionPrintsBannerAndThreadStillEnds) {
  RegistryScope scope;
  ConsoleCapture console;
  std::atomic<int> destroyed{0};
  struct Case {
    // The int lands in the catch (...) branch of DoExecute. The assertion takes its own way in
    // through DoAssert, and both must end in the same banner.
    std::function<void()> thrower;
  } cases[] = {{[] { throw 42; }}, {[] { DoAssert(__FILE__, __LINE__, "boom", false); }}};
  for (auto& c : cases) {
    // The lambda refers to the element of cases, so the array has to stay alive until both threads
    // are done. The wait for destroyed to reach 2 ensures that.
    auto* t = new tFnThread(scope.reg, true, [&](tFnThread&) { c.thrower(); }, eThread, &destroyed);
    ASSERT_TRUE(t->Resume(eResumeNoWait));
  }
  ASSERT_TRUE(WaitUntil([&] { return destroyed.load() == 2; }, 5000));
  // A thread that ends without an exception prints nothing and is marked
  // terminated like the others.
  tFnThread plain(scope.reg, false, [](tFnThread&) {});
  ASSERT_TRUE(plain.Resume(eResumeWaitTerminate));
  // Nobody called Terminate here: DoExecute raises the flag itself once Execute has returned.
  EXPECT_TRUE(plain.Terminated());
  EXPECT_EQ(2, console.Count("*** Unexpected exception found ***\n"));
  EXPECT_EQ(2, console.Count("*** tThread::DoExecute()       ***\n"));
  EXPECT_EQ(2, console.Count("Please, contact Technology Department.\n"));
  EXPECT_EQ(4, console.Count("**********************************\n"));  // above and below each
  EXPECT_EQ(0, scope.reg->ThreadCount());
}

TEST(ThreadTest, TerminateFlags) {
  RegistryScope scope;
  {
    tFnThread t(scope.reg, false, [](tFnThread&) {});
    // Active needs the started flag set and the terminated flag clear, and this object was never
    // resumed.
    EXPECT_FALSE(t.Active());
    t.Terminate(true);
    // A later unforced call must not lower the force flag, because Terminate only ever sets it.
    t.Terminate(false);
    EXPECT_TRUE(t.ForceTerminate());
    EXPECT_TRUE(t.Terminated());
    // The constructor added this one. It would be given back in DoExecute, but as the thread never
    // runs, the destructor does it through countonexit.
    EXPECT_EQ(1, scope.reg->OnStartCount());
  }
  // Constructed but never run: the registry's starting count is given back.
  EXPECT_EQ(0, scope.reg->OnStartCount());
}

TEST(ThreadTest, EndedThreadLeavesItsNodeForTheNext) {
  RegistryScope scope;
  tFnThread a(scope.reg, false, UntilTerminated);
  ASSERT_TRUE(a.Resume(eResumeWait));
  tThreadNode* node = a.Node();
  ASSERT_NE(nullptr, node);
  a.Terminate(false);
  a.WaitTerminate();
  // Unlink has cleared the pointer by now, as it runs before the end event that WaitTerminate
  // waits for.
  EXPECT_EQ(nullptr, a.Node());

  tFnThread b(scope.reg, false, UntilTerminated);
  ASSERT_TRUE(b.Resume(eResumeWait));
  // The registry hands the node freed by a to b, so one node serves two threads in turn and
  // NodeCount stays at 1.
  EXPECT_EQ(node, b.Node());
  EXPECT_EQ(1, scope.reg->NodeCount());
  tFnThread c(scope.reg, false, UntilTerminated);
  // b still holds the only node, so c forces a second one.
  ASSERT_TRUE(c.Resume(eResumeWait));
  EXPECT_EQ(2, scope.reg->NodeCount());
  EXPECT_NE(node, c.Node());
  for (tFnThread* t : {&b, &c}) {
    t->Terminate(false);
    t->WaitTerminate();  // before the derived part of the object goes
  }
}

// Each visit is counted twice: in count, which comes back as the result of ForAll, and through
// data, which shows independently that the callback ran.
bool CountProc(tThread*, void* data, msint& count) {
  ++count;
  ++*static_cast<int*>(data);
  return true;
}

TEST(ThreadTest, ForAllVisitsActiveThreadsUntilClearing) {
  RegistryScope scope;
  tFnThread a(scope.reg, false, UntilTerminated), b(scope.reg, false, UntilTerminated);
  ASSERT_TRUE(a.Resume(eResumeWait));
  ASSERT_TRUE(b.Resume(eResumeWait));
  int calls = 0;
  EXPECT_EQ(2, scope.reg->ForAll(CountProc, &calls));
  EXPECT_EQ(2, calls);
  scope.reg->clear();
  EXPECT_TRUE(scope.reg->Clearing());
  // Reset so that the check below covers only the walk made after the clear.
  calls = 0;
  EXPECT_EQ(0, scope.reg->ForAll(CountProc, &calls));
  EXPECT_EQ(0, calls);
}

TEST(ThreadTest, ClearStopsClassesInOrderAndRunsOnce) {
  RegistryScope scope;
  scope.reg->SetShutdownEcho(true);
  ConsoleCapture console;
  using clock = std::chrono::steady_clock;
  std::atomic<long long> workerEnd{0}, serverAsked{0};
  const auto t0 = clock::now();
  auto* worker = new tFnThread(scope.reg, true, [&](tFnThread& self) {
    UntilTerminated(self);
    // Separates the two phases in time. If the server were asked together with the worker, its
    // stamp would lie about 200 ms before workerEnd.
    Sleep(200);
    // The 1 is added because 0 means "not yet happened" and the elapsed time could itself be 0 ms.
    workerEnd = h3test::MsSince(t0) + 1;
  }, eWThread);
  // Kind 39 lies beyond the 36 entries of tPriority, so ThreadClass gives it class 10. eWThread
  // has class 20 and is stopped first.
  auto* server = new tFnThread(scope.reg, true, UntilTerminated, eMonitorSockServer);
  server->onTerminate = [&] {
    // Keeps the time of the first request should Terminate be called again.
    if (!serverAsked) serverAsked = h3test::MsSince(t0) + 1;
  };
  ASSERT_TRUE(worker->Resume(eResumeWait));
  ASSERT_TRUE(server->Resume(eResumeWait));

  scope.reg->clear();
  EXPECT_TRUE(scope.reg->Clearing());
  // Without these two checks a stamp left at 0 could let the comparison of the times pass by
  // accident.
  ASSERT_GT(workerEnd.load(), 0);
  ASSERT_GT(serverAsked.load(), 0);
  EXPECT_GE(serverAsked.load(), workerEnd.load());  // kind 39 waits for the second phase
  EXPECT_EQ(0, GlobalThreadCount());
  EXPECT_EQ(1, console.Count("[SHUTDOWN] Notifying shutdown to 1 thread(s)...\n"));
  EXPECT_EQ(0, console.Count("TIME-OUT"));

  const auto before = console.Text();
  scope.reg->clear();  // the second call does nothing
  EXPECT_EQ(before, console.Text());
}

// A thread resumed just before the stop may not run yet: the stop still
// waits for it, since its routine will reach the registry and the globals
// the stop is about to delete.
TEST(ThreadTest, ClearWaitsForAThreadResumedButNotYetRunning) {
  // Whether the new thread is scheduled before the clear is up to the system, so several rounds
  // are tried, each with a fresh registry because a registry is cleared only once.
  for (int i = 0; i < 3; ++i) {
    RegistryScope scope;
    std::atomic<bool> ran{false};
    auto* t = new tFnThread(scope.reg, true, [&](tFnThread&) { ran = true; });
    ASSERT_TRUE(t->Resume(eResumeNoWait));
    scope.reg->clear();
    ASSERT_TRUE(ran.load()) << "round " << i;
    // The routine lowers this count as its last step, after deleting the object, so 0 means that
    // no routine is still on its way out.
    ASSERT_EQ(0, GlobalThreadCount()) << "round " << i;
  }
}

TEST(ThreadTest, ClearFromARegisteredThreadDoesNotWaitForItself) {
  RegistryScope scope;
  std::atomic<bool> cleared{false};
  tFnThread t(scope.reg, false, [&](tFnThread&) {
    // theThreadProc marks its own thread through tlsInThreadRoutine. Were this thread to wait for
    // every routine to end, it would wait for its own.
    scope.reg->clear();
    cleared = true;
  });
  ASSERT_TRUE(t.Resume(eResumeNoWait));
  EXPECT_TRUE(WaitUntil([&] { return cleared.load(); }, 10000));
  t.WaitTerminate();
}

// A thread started in the mode that waits for its end may itself start and
// wait for other threads, while unrelated threads end and delete themselves.
TEST(ThreadTest, WaitForEndNeverDeadlocks) {
  RegistryScope scope;
  std::atomic<int> destroyed{0};
  // Runs the nest on a helper so that the test thread can put a time limit on it.
  auto run = std::async(std::launch::async, [&] {
    auto* outer = new tFnThread(scope.reg, true, [&](tFnThread&) {
      for (int i = 0; i < 3; ++i) {
        auto* inner = new tFnThread(scope.reg, true, [&](tFnThread&) {
          auto* leaf = new tFnThread(scope.reg, true, [](tFnThread&) { Sleep(20); }, eThread,
                                     &destroyed);
          // The leaf may not delete itself until this Resume has left: resumeWaiters stays above 0
          // meanwhile, and the routine waits for it to reach 0 before the delete.
          leaf->Resume(eResumeWaitTerminate);
        }, eThread, &destroyed);
        inner->Resume(eResumeWaitTerminate);
        auto* side = new tFnThread(scope.reg, true, [](tFnThread&) {}, eThread, &destroyed);
        side->Resume(eResumeWait);
      }
    }, eThread, &destroyed);
    return outer->Resume(eResumeWaitTerminate);
  });
  ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(run.get());
  // One outer thread plus three rounds of inner, leaf and side make 1 + 3 * 3 = 10. The count is
  // polled because a self-deleting thread posts its end event before it is destroyed.
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 10; }, 5000));
}

// The queries see the running threads only, by kind and by id.
TEST(ThreadTest, QueriesFindRunningThreadsByKindAndId) {
  RegistryScope scope;
  tFnThread a(scope.reg, false, UntilTerminated), b(scope.reg, false, UntilTerminated),
      w(scope.reg, false, UntilTerminated, eWThread);
  // Starting them one after another, each waited for, fixes the order of linking, so a is the
  // first eThread that the lookup by kind meets.
  for (tFnThread* t : {&a, &b, &w}) ASSERT_TRUE(t->Resume(eResumeWait));
  // Taken while w runs, so that the lookup after its end uses the id it ran under.
  const msuint wid = w.ThreadID();
  struct Case {
    eThreadType kind;
    msint count;
    tThread* first;
  } cases[] = {{eThread, 2, &a}, {eWThread, 1, &w}, {eMonitorSockServer, 0, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.count, scope.reg->ThreadCount(c.kind)) << c.kind;
    EXPECT_EQ(c.first, scope.reg->FindThread(c.kind)) << c.kind;
  }
  EXPECT_EQ(3, scope.reg->ThreadCount());
  EXPECT_EQ(&b, scope.reg->FindThread(b.ThreadID()));
  EXPECT_EQ(&w, scope.reg->FindThread(wid));
  // 0 is the id an object carries before its routine starts, so it must match no running thread.
  EXPECT_EQ(nullptr, scope.reg->FindThread(msuint(0)));
  w.Terminate(false);
  w.WaitTerminate();
  EXPECT_EQ(eSemEvent, scope.reg->UnlinkEvent().Wait(5000)) << "an unlink is announced";
  EXPECT_EQ(0, scope.reg->ThreadCount(eWThread));
  EXPECT_EQ(nullptr, scope.reg->FindThread(wid));
  EXPECT_EQ(2, scope.reg->ThreadCount());
  for (tFnThread* t : {&a, &b}) {
    t->Terminate(false);
    t->WaitTerminate();
  }
}

// A second clear returns at once, even while a thread the first one left
// still runs.
TEST(ThreadTest, ASecondClearReturnsAtOnce) {
  RegistryScope scope;
  std::atomic<bool> cleared{false}, release{false};
  tFnThread t(scope.reg, false, [&](tFnThread&) {
    scope.reg->clear();  // from a registered thread: it does not wait for itself
    cleared = true;
    while (!release) Sleep(5);
  });
  ASSERT_TRUE(t.Resume(eResumeNoWait));
  ASSERT_TRUE(WaitUntil([&] { return cleared.load(); }, 10000));
  // The async thread is no tThread routine, so the rule about not waiting for itself does not
  // apply to it. It returns early only because the registry was cleared before.
  auto second = std::async(std::launch::async, [&] { scope.reg->clear(); });
  EXPECT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(5)));
  // The body watches release and not the terminated flag, so this has to come before the waits
  // below.
  release = true;
  second.wait();
  t.WaitTerminate();
}

// ForAll passes over a node that another walk holds instead of waiting for it.
TEST(ThreadTest, ForAllPassesOverANodeAnotherWalkHolds) {
  RegistryScope scope;
  tFnThread a(scope.reg, false, UntilTerminated), b(scope.reg, false, UntilTerminated);
  for (tFnThread* t : {&a, &b}) ASSERT_TRUE(t->Resume(eResumeWait));
  // The callbacks are lambdas without captures, so the state they share with the test travels
  // through the data pointer.
  struct Hold {
    std::atomic<bool> inside{false}, release{false};
  } hold;
  auto holder = std::async(std::launch::async, [&] {
    scope.reg->ForAll(
        [](tThread*, void* data, msint& count) {
          auto* h = static_cast<Hold*>(data);
          // count belongs to this walk, so only the first node visited, that of a, is held. The
          // walk goes on to b after the release.
          if (count++ == 0) {
            h->inside = true;
            while (!h->release) Sleep(5);
          }
          return true;
        },
        &hold);
  });
  ASSERT_TRUE(WaitUntil([&] { return hold.inside.load(); }, 5000));
  auto counted = std::async(std::launch::async, [&] {
    return scope.reg->ForAll([](tThread*, void*, msint& count) { return ++count > 0; }, nullptr);
  });
  // Taken while the node is still held but checked only after the release, so the holder is let go
  // whatever the outcome.
  const bool returned = counted.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A query does not pass over the node: it waits for it and counts it.
  auto all = std::async(std::launch::async, [&] { return scope.reg->ThreadCount(); });
  auto ofKind = std::async(std::launch::async, [&] { return scope.reg->ThreadCount(eThread); });
  auto found = std::async(std::launch::async, [&] { return scope.reg->FindThread(eThread); });
  // Gives the three queries time to reach the held node. The result is not checked, since a slow
  // start would only make the test less strict.
  all.wait_for(std::chrono::milliseconds(100));
  hold.release = true;
  holder.wait();
  EXPECT_TRUE(returned) << "waited for the held node";
  EXPECT_EQ(1, counted.get()) << "the held node is passed over";
  EXPECT_EQ(2, all.get());
  EXPECT_EQ(2, ofKind.get());
  // A lookup that skipped the held node would return b here.
  EXPECT_EQ(&a, found.get());
  for (tFnThread* t : {&a, &b}) {
    t->Terminate(false);
    t->WaitTerminate();
  }
}

// Destroying the registry ends its threads first: none outlives the nodes.
TEST(ThreadTest, DestroyingTheRegistryEndsItsThreads) {
  // Declared outside the inner scope because the thread still writes to it while it ends.
  std::atomic<int> destroyed{0};
  {
    RegistryScope scope;
    // The test never asks this thread to stop, and its body loops until asked, so the counter can
    // move only if the registry's end raises the flag.
    auto* t = new tFnThread(scope.reg, true, UntilTerminated, eThread, &destroyed);
    ASSERT_TRUE(t->Resume(eResumeWait));
  }
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 1; }, 5000));
}

// The poll of long loops: false without a process registry, then the
// registry's own state.
TEST(ThreadTest, RegistryClearingFollowsTheProcessRegistry) {
  // Put back at the end so that later tests find the process pointer as it was.
  tThreadList* const was = zixThreadList;
  zixThreadList = nullptr;
  EXPECT_FALSE(RegistryClearing());
  {
    RegistryScope scope;
    tFnThread t(scope.reg, false, UntilTerminated);
    ASSERT_TRUE(t.Resume(eResumeWait));
    EXPECT_FALSE(RegistryClearing());
    scope.reg->clear();
    EXPECT_TRUE(RegistryClearing());
    EXPECT_TRUE(t.ForceTerminate()) << "the stop is forced";
    EXPECT_EQ(eSemEvent, scope.reg->Wait(0)) << "the end of the clear is announced";
    t.WaitTerminate();
  }
  zixThreadList = was;
}

TEST(ThreadTest, KindNamesAndClasses) {
  // The rows sit on the table edges: 35 is the last kind with an entry in tPriority, 36 to 38 have
  // a name but fall back to class 10, and from 39 on the name is missing as well.
  struct Case {
    unsigned kind;
    const char* name;
    unsigned cls;
  } cases[] = {{0, "Thread", 10},        {1, "WThread", 20},          {7, "SockServer", 10},
               {8, "SecureSockServer", 10}, {35, "BrixoRmtSockThread", 20}, {36, "KVXServerThread", 10},
               {37, "KVXWTThread", 10},  {38, "tODBCServer", 10},     {39, "*** UNKNOWN ***", 10},
               {100, "*** UNKNOWN ***", 10}};
  for (const Case& c : cases) {
    EXPECT_STREQ(c.name, ThreadTypeStr((eThreadType)c.kind)) << c.kind;
    EXPECT_EQ(c.cls, ThreadClass((eThreadType)c.kind)) << c.kind;
  }
}

}  // namespace
