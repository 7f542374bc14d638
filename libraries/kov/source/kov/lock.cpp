/*
 * Sets up the POSIX mutex behind CS__Lock_t and handles the codes its pthread calls return on
 * failure. The inline methods of the header come here only with a nonzero code, and only a failed
 * lock ends the process.
 */
#include "libraries/kov/source/kov/lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

CS__Lock_t::CS__Lock_t(bool recursive) { init(recursive); }

CS__Lock_t::~CS__Lock_t() { pthread_mutex_destroy(&mutex); }

void CS__Lock_t::init(bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void CS__Lock_t::lockFailed(int rc) {
  printf("VLH0054 erro %d em mutex lock, count=%d\n", rc, mutex.__data.__count);
  // abort does not flush stdio, so the message could be lost without this.
  fflush(stdout);
  // Whatever the lock guards is no longer safe to touch.
  abort();
}

void CS__Lock_t::unlockFailed(int rc) {
  if (rc != EPERM) printf("VLH0073 erro %d em mutex unlock, count=%d\n", rc, mutex.__data.__count);
}

void CS__Lock_t::tryLockFailed(int rc) {
  printf("VLH0093 erro %d em mutex trylock, count=%d\n", rc, mutex.__data.__count);
}
