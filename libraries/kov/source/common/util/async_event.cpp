// Timed events of notifications of the second kind: one process-wide table
// ordered by expiry time (seconds), checked once a second by the thread that
// runs threadForAsyncEvents. Entries of earlier armings, cancelled, fired or
// removed notifications stay until their time and are then dropped. A fire
// that comes after the limit has passed is too late: the time-out delivers.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/common/util/notification.h"
#include "libraries/kov/source/common/util/util.h"

// Replaced by the context-manager unit's definition once it is linked.
__attribute__((weak)) bool kov::contextManagerIsRunning(Context_Manager_t* manager) { return manager != nullptr; }

namespace kov::util {

namespace {

constexpr const char* FILE_ID = "KUT";

struct AsyncEvent {
  uint64_t eventId;
  Notification* notification;  // null once its events were removed
};

typedef std::multimap<int64_t, AsyncEvent> AsyncEventMap;

// Never destroyed: the event and callback threads may outlive main.
AsyncEventMap& asyncEventMap = *new AsyncEventMap;
std::mutex mutexForAsyncEventMap;
std::atomic<bool> threadForAsyncEventsIsRunning{false};

void* callbackThread(void* p) {
  auto* n = static_cast<Notification*>(p);
  n->callback(n);
  return nullptr;
}

void deliverOnNewThread(Notification* n) {
  pthread_t t;
  if (pthread_create(&t, nullptr, callbackThread, n) == 0) {
    pthread_detach(t);
  } else {
    kov::log::_log('E', FILE_ID, __LINE__) << "could not start the thread of notification '" << n->name << "'";
  }
}

}  // namespace

void setAsyncEvent(Notification* n, int timeout) {
  int64_t expiry = static_cast<int64_t>(time(nullptr)) + timeout;
  bool overwriting;
  {
    std::lock_guard<std::mutex> g(mutexForAsyncEventMap);
    overwriting = n->expirationTime != 0;
    n->expirationTime = static_cast<time_t>(expiry);
    ++n->currentEventId;
    asyncEventMap.emplace(expiry, AsyncEvent{n->currentEventId, n});
  }
  if (overwriting) kov::log::_log('W', FILE_ID, __LINE__) << "overwriting notification '" << n->name << "'!";
}

void cancelAsyncEvent(Notification* n) {
  bool already;
  {
    std::lock_guard<std::mutex> g(mutexForAsyncEventMap);
    already = n->expirationTime == 0;
    n->expirationTime = 0;
  }
  if (already)
    kov::log::_log('N', FILE_ID, __LINE__) << "not cancelling notification '" << n->name
                                           << "' because it was already fired/cancelled/expired";
}

void fireAsyncEvent(Notification* n) {
  bool expired;
  {
    std::lock_guard<std::mutex> g(mutexForAsyncEventMap);
    expired = time(nullptr) >= n->expirationTime;
    // A limit that has passed stays armed: its time-out is delivered by the
    // event thread. Disarming it here would leave the notification to nobody.
    if (!expired) n->expirationTime = 0;
  }
  if (expired) {
    kov::log::_log('W', FILE_ID, __LINE__) << "not firing notification '" << n->name << "' because it's expired";
    return;
  }
  deliverOnNewThread(n);
}

void removeAsyncEvents(Notification* n) {
  std::lock_guard<std::mutex> g(mutexForAsyncEventMap);
  for (auto& e : asyncEventMap)
    if (e.second.notification == n) e.second.notification = nullptr;
}

void threadForAsyncEvents() {
  if (threadForAsyncEventsIsRunning.exchange(true)) return;
  for (;;) {
    sleep(1);
    for (;;) {
      AsyncEvent ev;
      std::unique_lock<std::mutex> g(mutexForAsyncEventMap);
      if (asyncEventMap.empty()) break;
      auto first = asyncEventMap.begin();
      if (first->first > static_cast<int64_t>(time(nullptr))) break;
      ev = first->second;
      asyncEventMap.erase(first);
      Notification* n = ev.notification;
      if (!n) {
        g.unlock();
        kov::log::_log('W', FILE_ID, __LINE__) << "not expiring notification removed event";
        continue;
      }
      // The notification cannot be removed while the table's lock is held,
      // so it is read and changed here, and delivered after the release.
      if (!n->contextManager || !kov::contextManagerIsRunning(n->contextManager)) {
        std::string name = n->name;
        g.unlock();
        kov::log::_log('W', FILE_ID, __LINE__) << "not expiring notification '" << name
                                               << "' context manager not running";
        continue;
      }
      if (ev.eventId != n->currentEventId || n->expirationTime == 0) continue;  // stale
      n->expirationTime = 0;
      n->timedOut = true;
      n->waiting = false;
      g.unlock();
      deliverOnNewThread(n);
    }
  }
}

}  // namespace kov::util
