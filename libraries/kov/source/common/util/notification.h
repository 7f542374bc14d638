// Notification: a one-shot wake-up with a time limit. The owner arms it with
// set(seconds) (0 = no limit); fire() from any thread, or the time running
// out, delivers it once: the callback runs on a worker of the generic pool
// (kov::thread) with the notification as its argument and timedOut telling
// which side won. A notification must be delivered or cancelled before it
// is set again, and must outlive a delivery in progress.
//
// First kind: an eventfd and a timerfd per notification, watched by one
// process-wide epoll instance and one watcher that runs forever on a pool
// worker (started by the first notification of this kind). Second kind
// (newType): no descriptors; its time limits are kept by the timed events of
// kov::util (util.h), whose thread the owner must run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "libraries/kov/source/kov/lock.h"

class Context_Manager_t;
class Message_t;
class Notification;

namespace kov {
// Whether a context manager is running. The context-manager unit supplies
// the real test; without it no manager exists and a named one counts as
// running.
bool contextManagerIsRunning(Context_Manager_t* manager);
}  // namespace kov

typedef void (*NotificationCallback)(void*);

enum NotificationTag { eventTag = 0, timerTag = 1 };

struct EventControl {
  NotificationTag tag;
  Notification* parent;
  int32_t fd;  // -1 when it could not be made
};
typedef EventControl TimerControl;

class Notification {
 public:
  Notification(NotificationCallback cb, int token);
  Notification(bool newTypeFlag, NotificationCallback cb, int token, std::string name);
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void set(int timeout);
  void fire();
  void cancel();

  static void startWatchingEvents();

  bool timedOut;
  bool waiting;
  void* parmPtr;
  size_t parmSize;
  int32_t token;
  size_t handleId;
  size_t ctxId;
  Context_Manager_t* contextManager;
  EventControl eventControl;
  TimerControl timerControl;
  Message_t* message;
  NotificationCallback callback;
  time_t when;
  Lock_t lkWaiting;
  bool newType;
  time_t expirationTime;   // second kind: 0 = not armed
  size_t currentEventId;   // second kind
  std::string name;        // second kind
};
