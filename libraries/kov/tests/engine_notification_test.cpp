// Close notifications through the engine: a context asks for its
// connection's end to be reported after the linger time and sees it as an
// empty successful read; a handle closed meanwhile waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/os.h"
#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/tests/kov_test_support.h"

using namespace kov_test;
using kovtest::CapturedLog;

namespace {

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct LingerStats {
  std::atomic<int> emptyReads{0};
};

// "close": asks twice for the close notification, answers "ok" and reads no
// more; "close+quit": asks once and ends at once.
class LingerContext : public Context_t {
 public:
  LingerContext(Context_Manager_t* cm, LingerStats* s) : Context_t(cm), stats(s) {}
  char type() override { return 'l'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    switch (m->type) {
      case M_SOCKET_ACCEPT:
        if (m->IoResult != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
        return HandleRead(contextHandleId, DEFAULT_BUFFER_SIZE) == 0 ? Pelum::CONTEXT_CONTINUE
                                                                     : Pelum::CONTEXT_QUIT_WITH_ERROR;
      case M_READ: {
        if (m->IoResult != 0) return Pelum::CONTEXT_QUIT_OK;
        if (m->NumberOfBytesTransferred == 0) {
          stats->emptyReads++;
          return Pelum::CONTEXT_QUIT_OK;
        }
        const std::string text(m->data, m->NumberOfBytesTransferred);
        fireCloseNotification(contextHandleId);
        if (text == "close+quit") return Pelum::CONTEXT_QUIT_OK;
        fireCloseNotification(contextHandleId);
        return HandleWrite(contextHandleId, "ok", 2) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
      }
      default: return Pelum::CONTEXT_CONTINUE;
    }
  }
  LingerStats* stats;
};

class LingerManager : public Context_Manager_t {
 public:
  LingerManager(Message_Pool_t* mp, Handle_Pool_t* hp) : Context_Manager_t(mp, hp) {}
  ~LingerManager() override {
    stop();
    delete m_Context_Pool;
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new LingerContext(this, &stats); }
  LingerStats stats;
};

struct LingerService {
  explicit LingerService(int linger) : manager(&messages, &handles) { manager.setLingerTimeout(uint16_t(linger)); }
  int start() { return manager.start("127.0.0.1", -1, 'l', nullptr, nullptr, false); }
  Message_Pool_t messages;
  Handle_Pool_t handles;
  LingerManager manager;
};

// The trace goes to a file of its own in a fresh directory.
std::string openTrace() {
  char dir[] = "/tmp/kov_notify_XXXXXX";
  if (!mkdtemp(dir)) return std::string();
  Super_Context::setLogFilePath(std::string(dir) + "/");
  Super_Context::setLogContextMessage(true);
  Super_Context::logStr(__FILE__, __LINE__, 5, "start");
  return Super_Context::currentLogFileName();
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct LingerCase {
  const char* name;
  int linger;
  const char* request;
  bool answered;       // "ok" comes back
  bool closedAfterLinger;  // the connection ends, not before the linger time
  int emptyReads;      // close notifications the context saw
  const char* traced;  // a trace line it leaves, counted once
};

TEST(HandleNotifications, CloseNotificationAfterTheLingerTime) {
  const std::string trace = openTrace();
  ASSERT_FALSE(trace.empty());
  const LingerCase cases[] = {
      {"delivered once", 1, "close", true, true, 1, "request ignored there is already one in progress"},
      {"no linger time", 0, "close", true, false, 0, nullptr},
      // The handle's close waits for the notification; by then the context is gone.
      {"context gone", 1, "close+quit", false, true, 0, "CloseNotificationCallBack, notification context not found"},
  };
  for (const LingerCase& c : cases) {
    SCOPED_TRACE(c.name);
    LingerService svc(c.linger);
    ASSERT_EQ(svc.start(), 0);
    const int fd = connectTo(svc.manager.getPort());
    ASSERT_GE(fd, 0);
    const long long asked = nowMs();
    ASSERT_TRUE(sendAll(fd, c.request, strlen(c.request)));
    if (c.answered) {
      char ok[2];
      ASSERT_TRUE(recvAll(fd, ok, 2, 5000));
      EXPECT_EQ(std::string(ok, 2), "ok");
    }
    if (c.closedAfterLinger) {
      EXPECT_TRUE(waitForClose(fd, 8000));
      EXPECT_GE(nowMs() - asked, c.linger * 1000 - 100);
    } else {
      EXPECT_FALSE(waitForClose(fd, 2000));
    }
    close(fd);
    EXPECT_EQ(svc.manager.stats.emptyReads.load(), c.emptyReads);
    // The message that carried the close is given back with the rest
    // (the listener's accept stays posted).
    EXPECT_TRUE(waitFor(
        [&] {
          Locker_t lk(&svc.messages.m_poolLock);
          for (Message_t* m : svc.messages.m_pool)
            if (m->status() != MST_FREE && m->type != M_SOCKET_ACCEPT) return false;
          return true;
        },
        5000));
    if (c.traced) {
      // The callback's trace may follow the close by a moment.
      int seen = 0;
      for (int i = 0; i < 50 && seen == 0; ++i, OS_Sleep(100)) {
        std::ifstream in(trace);
        std::stringstream all;
        all << in.rdbuf();
        seen = count(all.str(), c.traced);
      }
      EXPECT_EQ(seen, 1);
    }
  }
  Super_Context::setLogContextMessage(false);
  Super_Context::closeLog();
  std::filesystem::remove_all(std::filesystem::path(trace).parent_path());
}

// A manager that ends while a close notification is pending: its callback
// finds no running manager and delivers nothing, and the handle's close
// (from the manager's end) goes on without waiting for it any longer.
TEST(HandleNotifications, AManagersEndDoesNotWaitForANotificationThatFoundNoHandle) {
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  CapturedLog::clear();
  int fd = -1;
  {
    LingerService svc(1);
    ASSERT_EQ(svc.start(), 0);
    fd = connectTo(svc.manager.getPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "close", 5));
    char ok[2];
    ASSERT_TRUE(recvAll(fd, ok, 2, 5000));
    EXPECT_EQ(svc.manager.stats.emptyReads.load(), 0);
  }
  EXPECT_TRUE(waitForClose(fd, 5000));
  close(fd);
  EXPECT_FALSE(CapturedLog::contains("closing handle but there are notifications still active"));
}

// A context whose first read asks for a read or a close notification; the
// callback's delivery holds until the test releases it, or stops the manager
// from inside.
struct NotifyCase {
  const char* name;
  bool closeNotification;  // else a read notification
  bool stopInCallback;     // the callback stops its own manager
  bool stopInDispatch;     // the dispatch that asked for it stops the manager
};

struct NotifyStats {
  std::atomic<bool> entered{false}, released{false}, finished{false}, stopReturned{false};
};

class NotifyContext : public Context_t {
 public:
  NotifyContext(Context_Manager_t* cm, NotifyStats* s, const NotifyCase* c) : Context_t(cm), stats(s), c(c) {}
  char type() override { return 'n'; }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    if (m->type == M_SOCKET_ACCEPT)
      return m->IoResult == 0 && HandleRead(contextHandleId, 64) == 0 ? Pelum::CONTEXT_CONTINUE
                                                                       : Pelum::CONTEXT_QUIT_WITH_ERROR;
    if (m->type != M_READ || m->IoResult != 0) return Pelum::CONTEXT_QUIT_OK;
    const std::string text(m->data ? m->data : "", m->NumberOfBytesTransferred);
    if (c->closeNotification ? text.empty() : text == "notified") return delivered();
    if (text.empty()) return Pelum::CONTEXT_QUIT_OK;
    if (c->closeNotification) {
      fireCloseNotification(contextHandleId);
    } else if (Handle_t* h = getContext_Manager()->findHandle(contextHandleId)) {
      // As the protocol stack hands over a read nobody asked for yet.
      auto* kept = new Message_t();
      kept->type = M_READ;
      kept->Handle_id = h->id;
      kept->Context_Manager = getContext_Manager();
      kept->allocData(8);
      memcpy(kept->data, "notified", 8);
      kept->NumberOfBytesTransferred = 8;
      h->fireReadNotification(this, &kept);
      delete kept;  // null once the notification took it
    }
    if (c->stopInDispatch) {
      // Long enough for the callback to be waiting for this context.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      getContext_Manager()->stop();
      stats->stopReturned = true;
    }
    return Pelum::CONTEXT_CONTINUE;
  }
  Pelum::Context_Evaluate_e delivered() {
    stats->entered = true;
    if (c->stopInCallback) {
      getContext_Manager()->stop();
      stats->stopReturned = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      for (int i = 0; i < 1000 && !stats->released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reads the manager, which its end must leave until this callback is
    // done (the sanitizer build reports a read of one already gone).
    if (getContext_Manager()->isStopped() || !c->stopInCallback) stats->finished = true;
    return Pelum::CONTEXT_CONTINUE;
  }
  NotifyStats* stats;
  const NotifyCase* c;
};

class NotifyManager : public Context_Manager_t {
 public:
  NotifyManager(Message_Pool_t* mp, Handle_Pool_t* hp, NotifyStats* s, const NotifyCase* c)
      : Context_Manager_t(mp, hp), stats(s), c(c) {}
  ~NotifyManager() override {
    stop();
    delete m_Context_Pool;
    m_Context_Pool = nullptr;
  }
  Context_t* allocNewContext(char) override { return new NotifyContext(this, stats, c); }
  NotifyStats* stats;
  const NotifyCase* c;
};

// A read or close notification's callback is one of its manager's jobs: a
// stop from another thread waits for one that is running (the manager and
// its contexts go right after), a stop from inside it does not wait for
// itself, and a stop from the dispatch that holds its context does not wait
// for a callback that waits for that context.
TEST(HandleNotifications, AManagersStopWaitsForARunningCallback) {
  const NotifyCase cases[] = {
      {"read, stopped from another thread", false, false, false},
      {"close, stopped from another thread", true, false, false},
      {"read, stopped from inside", false, true, false},
      {"close, stopped from inside", true, true, false},
      {"read, stopped by the dispatch holding its context", false, false, true},
  };
  for (const NotifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Message_Pool_t messages;
    Handle_Pool_t handles;
    NotifyStats stats;
    stats.released = c.stopInDispatch;
    auto* manager = new NotifyManager(&messages, &handles, &stats, &c);
    if (c.closeNotification) manager->setLingerTimeout(1);
    ASSERT_EQ(manager->start("127.0.0.1", -1, 'n', nullptr, nullptr, false), 0);
    const int fd = connectTo(manager->getPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "x", 1));
    if (c.stopInDispatch || c.stopInCallback) {
      ASSERT_TRUE(waitFor([&] { return stats.stopReturned.load(); }, 5000)) << "the stop never returned";
      delete manager;
      if (c.stopInCallback) {
        EXPECT_TRUE(stats.finished.load()) << "the manager ended under its callback";
      }
    } else {
      ASSERT_TRUE(waitFor([&] { return stats.entered.load(); }, 5000));
      std::atomic<bool> stopped{false}, finishedAtStop{false};
      std::thread ender([&] {
        manager->stop();
        finishedAtStop = stats.finished.load();
        stopped = true;
        delete manager;
      });
      OS_Sleep(200);
      EXPECT_FALSE(stopped.load()) << "the stop did not wait for the callback";
      stats.released = true;
      ender.join();
      EXPECT_TRUE(finishedAtStop.load());
    }
    close(fd);
  }
}

// A close notification that outlasts the close of its handle (the close
// waits up to 5 s): the close gives up, says so, and releases it, so it
// never runs against the handle, which other connections take next.
TEST(HandleNotifications, ANotificationTheHandlesCloseGaveUpOnIsReleased) {
  log_kov::init(15, false, &CapturedLog::writer, 0, 0);
  LingerService svc(30);  // far beyond the close's wait, however slow the machine
  ASSERT_EQ(svc.start(), 0);
  const int fd = connectTo(svc.manager.getPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "close+quit", 10));
  EXPECT_TRUE(waitForClose(fd, 25000));
  close(fd);
  EXPECT_TRUE(waitFor([] { return CapturedLog::contains("closing handle but there are notifications still active 5"); },
                      5000));
  Locker_t lk(&svc.handles.m_poolLock);
  for (Handle_t* h : svc.handles.m_pool) EXPECT_EQ(h->notificationsSize(), 0u) << "handle " << h->id;
  EXPECT_EQ(svc.manager.stats.emptyReads.load(), 0);
}

}  // namespace
