// Locks of the kov library.
//
// Lock_t (CS__Lock_t) is one POSIX mutex; every lock the library makes is
// recursive. Locker_t / RLocker_t hold one for a scope, TryLocker_t only
// tries; all three accept a null pointer and then do nothing. SRW__Lock_t is
// a POSIX read/write lock with the scoped holders SRW__Locker_t (writer) and
// SWR__RLocker_t (reader). A lock the system refuses ends the process with
// its message: carrying on without the lock would corrupt what it guards.
#pragma once

#include <errno.h>
#include <pthread.h>

class CS__Lock_t {
 public:
  explicit CS__Lock_t(bool recursive = true);
  ~CS__Lock_t();
  CS__Lock_t(const CS__Lock_t&) = delete;
  CS__Lock_t& operator=(const CS__Lock_t&) = delete;

  void init(bool recursive);
  // Inline: taken many times a round trip; the failures are out of line.
  void lock() {
    if (int rc = pthread_mutex_lock(&mutex)) lockFailed(rc);
  }
  void unlock() {
    if (int rc = pthread_mutex_unlock(&mutex)) unlockFailed(rc);
  }
  // No shared mode: the names only state the caller's intent.
  void readLock() { lock(); }
  void readUnlock() { unlock(); }
  // True when taken without waiting, also when the caller already holds it.
  bool tryLock() {
    int rc = pthread_mutex_trylock(&mutex);
    if (rc == 0) return true;
    if (rc != EBUSY) tryLockFailed(rc);
    return false;
  }

  pthread_mutex_t mutex;

 private:
  [[noreturn]] void lockFailed(int rc);
  void unlockFailed(int rc);
  void tryLockFailed(int rc);
};

using Lock_t = CS__Lock_t;

// Holds a lock of kind L for a scope through the given pair of operations;
// a null pointer holds nothing.
template <class L, void (L::*Take)(), void (L::*Give)()>
class Scoped_Holder_t {
 public:
  explicit Scoped_Holder_t(L* l) : lock(l) {
    if (lock) (lock->*Take)();
  }
  ~Scoped_Holder_t() {
    if (lock) (lock->*Give)();
    lock = nullptr;
  }
  Scoped_Holder_t(const Scoped_Holder_t&) = delete;
  Scoped_Holder_t& operator=(const Scoped_Holder_t&) = delete;
  L* lock;
};

using Locker_t = Scoped_Holder_t<Lock_t, &Lock_t::lock, &Lock_t::unlock>;
using RLocker_t = Scoped_Holder_t<Lock_t, &Lock_t::readLock, &Lock_t::readUnlock>;

class TryLocker_t {
 public:
  explicit TryLocker_t(Lock_t* l) : m_locked(l ? l->tryLock() : false), m_lock(l) {}
  ~TryLocker_t() {
    if (m_locked) m_lock->unlock();
    m_locked = false;
  }
  TryLocker_t(const TryLocker_t&) = delete;
  TryLocker_t& operator=(const TryLocker_t&) = delete;
  bool isLocked() const { return m_locked; }

 private:
  bool m_locked;
  Lock_t* m_lock;
};

class SRW__Lock_t {
 public:
  SRW__Lock_t() { pthread_rwlock_init(&srwlock, nullptr); }
  ~SRW__Lock_t() { pthread_rwlock_destroy(&srwlock); }
  SRW__Lock_t(const SRW__Lock_t&) = delete;
  SRW__Lock_t& operator=(const SRW__Lock_t&) = delete;
  void lock() { pthread_rwlock_wrlock(&srwlock); }
  void readLock() { pthread_rwlock_rdlock(&srwlock); }
  void unlock() { pthread_rwlock_unlock(&srwlock); }
  void readUnlock() { pthread_rwlock_unlock(&srwlock); }

  pthread_rwlock_t srwlock;
};

using SRW__Locker_t = Scoped_Holder_t<SRW__Lock_t, &SRW__Lock_t::lock, &SRW__Lock_t::unlock>;
using SWR__RLocker_t = Scoped_Holder_t<SRW__Lock_t, &SRW__Lock_t::readLock, &SRW__Lock_t::readUnlock>;
