/*
 * Calls a callback once when a notification is fired or its time runs out, in two kinds chosen by
 * newType. The first kind owns an eventfd and a timerfd: set() registers both with the shared
 * epoll_fd, fire() writes to the eventfd, and one endless watcher job turns whichever event comes
 * first into a callback job on the thread pool. The second kind has no descriptors and passes set,
 * fire, cancel and removal on to the timed table in kov::util. The watcher is started by the first
 * notification of the first kind and keeps one pool worker for good.
 */
#include "libraries/kov/source/common/util/notification.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/common/util/linux/lin_thread.h"
#include "libraries/kov/source/common/util/util.h"

namespace {

constexpr const char* FILE_ID = "LNO";

int epoll_fd = -1;
std::once_flag watcherOnce;

void createEpollInstance() {
  epoll_fd = epoll_create(1);
  if (epoll_fd < 0) abort();  // no notification could ever be delivered
}

// The result is not checked, so it may be called for a descriptor that is not registered. Removal
// matters because EPOLLONESHOT only disables an entry, and the EPOLL_CTL_ADD in set() fails while
// the entry exists.
void removeFd(int fd) {
  if (fd >= 0) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

void disarmTimer(int fd) {
  // An all-zero time stops the timer, and setting it also clears an expiry that was never read.
  itimerspec off{};
  timerfd_settime(fd, 0, &off, nullptr);
}

// Runs on a pool worker so that a slow callback does not hold up the watcher.
void deliver(Notification* n) { kov::thread::run(n->callback, n); }

void watchNotificationEvents(void*) {
  for (;;) {
    epoll_event ev;
    // One event per call: in a batch, a later entry could belong to a notification whose callback
    // has already deleted it.
    int r = epoll_wait(epoll_fd, &ev, 1, -1);
    if (r < 0) {
      KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro " << errno << " em Notification epoll_wait";
      sleep(1);
      continue;
    }
    if (r == 0) {
      KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro, epoll_wait com zero Notification eventos!";
      sleep(1);
      continue;
    }
    // set() stored the address of the control inside the notification, so the object must stay
    // where it is while it is registered.
    auto* control = static_cast<EventControl*>(ev.data.ptr);
    Notification* n = control->parent;
    if (control->tag == eventTag) {
      // Both descriptors leave the epoll set first, so the time-out cannot follow the fire.
      // deliver() must come last, because the callback may arm or delete the notification.
      removeFd(n->eventControl.fd);
      removeFd(n->timerControl.fd);
      n->timedOut = false;
      n->waiting = false;
      uint64_t count;
      // Reading sets the count back to 0, or the next arming would fire at once. Two fires before
      // this read give a count of 2 but one callback.
      if (read(n->eventControl.fd, &count, sizeof count) != sizeof count)
        KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro ao ler notificacao";
      deliver(n);
    } else if (control->tag == timerTag) {
      removeFd(n->timerControl.fd);
      removeFd(n->eventControl.fd);
      n->timedOut = true;
      n->waiting = false;
      deliver(n);
    } else {
      KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro, epoll_wait com Notification tag invalida!";
      sleep(1);
    }
  }
}

}  // namespace

void Notification::startWatchingEvents() {
  createEpollInstance();
  kov::thread::run(watchNotificationEvents, nullptr);
}

// The first kind shares the fields of the second and adds its descriptors.
Notification::Notification(NotificationCallback cb, int tok) : Notification(true, cb, tok, std::string()) {
  // The shared constructor set this to true. It must be false before set(), fire() or the
  // destructor choose their branch.
  newType = false;
  // call_once makes later constructors wait until epoll_fd exists, so every set() has an epoll
  // instance to register with.
  std::call_once(watcherOnce, &Notification::startWatchingEvents);
  // The monotonic clock keeps a change of the system time from moving the time-out. A failed
  // creation leaves -1, which set() rejects.
  timerControl.fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  eventControl.fd = eventfd(0, EFD_CLOEXEC);
}

// The unnamed bool only selects this overload. A descriptor of -1 means none, and the second kind
// keeps it so.
Notification::Notification(bool, NotificationCallback cb, int tok, std::string nm)
    : timedOut(false),
      waiting(false),
      parmPtr(nullptr),
      parmSize(0),
      token(tok),
      handleId(0),
      ctxId(0),
      contextManager(nullptr),
      eventControl{eventTag, this, -1},
      timerControl{timerTag, this, -1},
      message(nullptr),
      callback(cb),
      when(0),
      lkWaiting(true),
      newType(true),
      expirationTime(0),
      currentEventId(0),
      name(std::move(nm)) {}

Notification::~Notification() {
  if (newType) {
    // The table holds plain pointers to this object; its entries must lose them before the memory
    // goes, or the event thread would follow them.
    kov::util::removeAsyncEvents(this);
    return;
  }
  for (int fd : {eventControl.fd, timerControl.fd}) {
    if (fd < 0) continue;
    removeFd(fd);
    close(fd);
  }
}

void Notification::set(int timeout) {
  if (newType) {
    // Written before the event is in the table, since the event thread may deliver it and set
    // these fields from then on.
    timedOut = false;
    waiting = true;
    kov::util::setAsyncEvent(this, timeout);
    return;
  }
  if (eventControl.fd < 0 || timerControl.fd < 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro em setNotification: fd invalido" << " event_fd:" << eventControl.fd
                                       << " timer_fd:" << timerControl.fd;
    return;
  }
  // The event descriptor is registered first without EPOLLIN: a fire already
  // counted must not be delivered before the timer is registered, or the
  // timer would deliver this arming a second time.
  epoll_event ev{};
  ev.events = EPOLLONESHOT | EPOLLET;
  ev.data.ptr = &eventControl;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, eventControl.fd, &ev) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro " << errno << " em Notification EPOLL_CTL_ADD epoll_fd=" << epoll_fd
                                       << " eventControl.fd=" << eventControl.fd;
    return;
  }
  // A time-out of the last arming leaves the timer readable: registered so,
  // it would wake the watcher at once.
  disarmTimer(timerControl.fd);
  ev.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  ev.data.ptr = &timerControl;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, timerControl.fd, &ev) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro " << errno << " em Notification EPOLL_CTL_ADD fd=" << epoll_fd
                                       << " timerControl.fd=" << timerControl.fd;
    removeFd(eventControl.fd);
    return;
  }
  itimerspec when_{};
  // A timeout of 0 leaves the timer stopped, so this arming ends only by fire() or cancel().
  when_.it_value.tv_sec = timeout;
  // Written before the timer is armed: once it is, the callback may run and
  // its owner delete this notification.
  when = time(nullptr);
  if (timerfd_settime(timerControl.fd, 0, &when_, nullptr) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro " << errno << " em Notification EPOLL_CTL_ADD";
    removeFd(eventControl.fd);
    removeFd(timerControl.fd);
    return;
  }
  ev.data.ptr = &eventControl;
  // Adding EPOLLIN makes epoll check the descriptor again, so a fire counted before this point is
  // reported now and not lost.
  if (epoll_ctl(epoll_fd, EPOLL_CTL_MOD, eventControl.fd, &ev) != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro " << errno << " em Notification EPOLL_CTL_MOD epoll_fd=" << epoll_fd
                                       << " eventControl.fd=" << eventControl.fd;
    removeFd(timerControl.fd);
    disarmTimer(timerControl.fd);
    removeFd(eventControl.fd);
  }
}

void Notification::fire() {
  if (newType) {
    timedOut = false;
    waiting = false;
    kov::util::fireAsyncEvent(this);
    return;
  }
  if (timerControl.fd >= 0) {
    // The timer goes first so that no time-out is reported after the fire. The callback itself is
    // started by the watcher, not here.
    removeFd(timerControl.fd);
    disarmTimer(timerControl.fd);
  }
  if (eventControl.fd >= 0) {
    uint64_t one = 1;
    // Without an arming the count stays in the descriptor, and the next set() delivers it.
    if (write(eventControl.fd, &one, sizeof one) != sizeof one)
      KOV_LOG(LEVEL_ERROR, 'E', FILE_ID) << "erro ao disparar notificacao fd=" << eventControl.fd;
  }
}

void Notification::cancel() {
  waiting = false;
  timedOut = false;
  if (newType) {
    kov::util::cancelAsyncEvent(this);
    return;
  }
  if (timerControl.fd >= 0) {
    removeFd(timerControl.fd);
    disarmTimer(timerControl.fd);
  }
  // Both descriptors stay open for the next set(). A callback already handed to the pool is not
  // called back.
  removeFd(eventControl.fd);
}
