/*
 * Wraps pthread read/write locks, POSIX semaphores and POSIX shared memory in calls that return a
 * result and log the cause of a failure. A semaphore or an area has to be created or opened before
 * use; its close gives the resource back and, on the creating side, also removes the name. The
 * shared memory class guards its own members with a process-private lock taken through IpcLocker.
 * That lock does not hold back other processes, so those sharing an area need their own agreement
 * on who reads and writes when.
 */
#include "libraries/kov/source/kov/ipc_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

// Both macros append without flushing, so a message reaches the log when the caller's record is
// next written.
#define EXE(ei, ret, ...) IPC_LOG((ei), false, CON_COD_ERR_EXE, (ret), __VA_ARGS__)
#define COM(ei, ret, ...) IPC_LOG((ei), false, CON_COD_ERR_COM, (ret), __VA_ARGS__)

bool IpcLockerInterface::mileconds2Timespec(TIMEOUT ms, timespec& out) {
  // sem_timedwait measures its deadline against the real-time clock, so the deadline has to start
  // from the same one.
  if (clock_gettime(CLOCK_REALTIME, &out) != 0) return false;
  out.tv_sec += ms / 1000;
  out.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // tv_nsec must stay below one second or the wait is rejected. For 2500 ms at 700,000,000 ns, the
  // sum is 1,200,000,000 ns, which becomes one more second and 200,000,000 ns.
  while (out.tv_nsec >= 1000000000L) {
    out.tv_sec += 1;
    out.tv_nsec -= 1000000000L;
  }
  return true;
}

// ---------------------------------------------------------------- IpcLockRW

IpcLockRW::IpcLockRW() {
  // A constructor has no caller's record, so a failure goes to a local one, which writes itself to
  // the log when it ends.
  ExecutionInfo ei;
  create(&ei);
}

IpcLockRW::~IpcLockRW() {
  ExecutionInfo ei;
  close(&ei);
}

bool IpcLockRW::create(ExecutionInfo* ei) {
  // The pthread calls return their error code and do not set errno, which is why rc is what gets
  // logged here and in the methods below.
  int rc = pthread_rwlock_init(&srwlock, nullptr);
  if (rc != 0) {
    EXE(ei, rc, "error creating locker");
    return false;
  }
  m_created = true;
  return true;
}

bool IpcLockRW::close(ExecutionInfo* ei) {
  // Closing a lock that was not created, or was closed before, counts as success; destroying it
  // twice would be undefined.
  if (!m_created) return true;
  m_created = false;
  int rc = pthread_rwlock_destroy(&srwlock);
  if (rc != 0) {
    EXE(ei, rc, "error destroing locker");
    return false;
  }
  return true;
}

// The timeout is ignored: the call waits until the write lock is granted or pthread reports an
// error.
IPCLOCK_RESULT IpcLockRW::lock(ExecutionInfo* ei, TIMEOUT) {
  int rc = pthread_rwlock_wrlock(&srwlock);
  if (rc != 0) {
    EXE(ei, rc, "lock error");
    return IPC_LOCK_ERROR;
  }
  return IPC_LOCK_OK;
}

IPCLOCK_RESULT IpcLockRW::tryLock(ExecutionInfo* ei) {
  int rc = pthread_rwlock_trywrlock(&srwlock);
  if (rc == 0) return IPC_LOCK_OK;
  // A lock held elsewhere, or by this very thread, is an ordinary answer to a try. It is reported
  // as a timeout and leaves no message.
  if (rc == EBUSY || rc == EDEADLK) return IPC_LOCK_TIMEOUT;
  EXE(ei, rc, "trylocker error");
  return IPC_LOCK_ERROR;
}

bool IpcLockRW::unlock(ExecutionInfo* ei) {
  int rc = pthread_rwlock_unlock(&srwlock);
  if (rc != 0) {
    EXE(ei, rc, "unlock error");
    return false;
  }
  return true;
}

IPCLOCK_RESULT IpcLockRW::readLock(ExecutionInfo* ei, TIMEOUT) {
  int rc = pthread_rwlock_rdlock(&srwlock);
  if (rc != 0) {
    EXE(ei, rc, "error waiting read locker");
    return IPC_LOCK_ERROR;
  }
  return IPC_LOCK_OK;
}

IPCLOCK_RESULT IpcLockRW::readTryLock(ExecutionInfo* ei) {
  int rc = pthread_rwlock_tryrdlock(&srwlock);
  if (rc == 0) return IPC_LOCK_OK;
  if (rc == EBUSY || rc == EDEADLK) return IPC_LOCK_TIMEOUT;
  EXE(ei, rc, "trylocker error");
  return IPC_LOCK_ERROR;
}

// pthread has a single unlock call for both kinds of hold, so a read hold is released in the same
// way as a write hold.
bool IpcLockRW::readUnlock(ExecutionInfo* ei) { return unlock(ei); }

// ------------------------------------------------------------- IpcSemaphore

IpcSemaphore::IpcSemaphore() : m_name{}, m_baseName{}, m_creator(false), m_private(false), m_semaph(nullptr) {}

// Makes an unnamed semaphore for this process. The constructor can't return a failure, so the
// caller has to ask isOpen.
IpcSemaphore::IpcSemaphore(RLSEM count) : IpcSemaphore() {
  ExecutionInfo ei;
  create(&ei, count);
}

IpcSemaphore::~IpcSemaphore() {
  if (isOpen()) {
    ExecutionInfo ei;
    close(&ei);
  }
}

bool IpcSemaphore::setName(ExecutionInfo* ei, const char* name, bool multiProcess) {
  // A semaphore for several processes is found by its name alone, so it can't do without one.
  if (multiProcess && !name) {
    EXE(ei, 99900, "error, the global semaphores must have name");
    return false;
  }
  // strnlen looks at no more than MAX_NAME + 1 characters, enough to tell that a name is too long
  // without running through all of it.
  if (name && (name[0] == 0 || strnlen(name, MAX_NAME + 1) > MAX_NAME)) {
    EXE(ei, 99901, "error, the semaphore name must have at leas 1 character and no more than %d",
        static_cast<int>(MAX_NAME));
    return false;
  }
  // The base name "jobs" becomes "IPC_SEM_jobs". A null name leaves m_name empty, and that is how
  // create knows to make an unnamed semaphore.
  snprintf(m_baseName, sizeof m_baseName, "%s", name ? name : "");
  if (multiProcess || name)
    snprintf(m_name, sizeof m_name, "IPC_SEM_%s", m_baseName);
  else
    m_name[0] = 0;
  return true;
}

bool IpcSemaphore::create(ExecutionInfo* ei, const char* name, RLSEM count, bool multiProcess) {
  if (isOpen()) {
    EXE(ei, 99910, "error the semaphore  %s is already opened", m_name);
    return false;
  }
  if (!setName(ei, name, multiProcess)) return false;
  // 2147483647 is the largest value a semaphore can hold on Linux; a greater start count would
  // make the creation fail, so it is lowered.
  if (count > 2147483647u) count = 2147483647u;
  m_creator = true;
  if (m_name[0]) {
    std::string path = std::string("/") + m_name;
    // Exclusive and owner-only: a name another user prepared is never joined.
    sem_t* s = sem_open(path.c_str(), O_CREAT | O_EXCL, 0600, count);
    if (s == SEM_FAILED && errno == EEXIST) {
      // Unlinking takes away the name alone: a process that still has the old semaphore open keeps
      // using it and does not meet the new one.
      sem_unlink(path.c_str());
      s = sem_open(path.c_str(), O_CREAT | O_EXCL, 0600, count);
    }
    if (s == SEM_FAILED) {
      m_creator = false;
      EXE(ei, errno, "error creating semaphore %s", m_name);
      return false;
    }
    m_semaph = s;
    m_private = false;
    return true;
  }
  auto* s = new sem_t;
  if (sem_init(s, 0, count) != 0) {
    // errno is saved first, because delete may change it before the message is built.
    int e = errno;
    delete s;
    m_creator = false;
    EXE(ei, e, "error initializing semaphore");
    return false;
  }
  m_semaph = s;
  // Tells close how to free the semaphore: sem_destroy and delete for this one, sem_close for a
  // named one.
  m_private = true;
  return true;
}

bool IpcSemaphore::open(ExecutionInfo* ei, const char* name, bool multiProcess) {
  if (isOpen()) {
    EXE(ei, 99910, "error the semaphore  %s is already opened", m_name);
    return false;
  }
  if (!setName(ei, name, multiProcess)) return false;
  // A side that merely opened the semaphore must not remove its name on close, since others may
  // still want to open it.
  m_creator = false;
  std::string path = std::string("/") + m_name;
  // Without O_CREAT this finds an existing semaphore or fails; it does not make one.
  sem_t* s = sem_open(path.c_str(), 0);
  if (s == SEM_FAILED) {
    EXE(ei, errno, "error opening semaphore %s", m_name);
    return false;
  }
  m_semaph = s;
  m_private = false;
  return true;
}

IPCLOCK_RESULT IpcSemaphore::lock(ExecutionInfo* ei, TIMEOUT timeOut) {
  if (!m_semaph) {
    EXE(ei, 99950, "the semaphore is closed");
    return IPC_LOCK_ERROR;
  }
  int rc;
  // IPC_INFINITE is a marker and not a length of time, so it must be caught before a deadline is
  // worked out from it.
  if (timeOut == IPC_INFINITE) {
    rc = sem_wait(m_semaph);
  } else {
    timespec ts;
    if (!mileconds2Timespec(timeOut, ts)) {
      EXE(ei, errno, "error calculating time to lock semaphore %s", m_name);
      return IPC_LOCK_ERROR;
    }
    // A deadline that has already passed still takes the semaphore if its count is above zero, so
    // a timeout of 0 acts much like a try.
    rc = sem_timedwait(m_semaph, &ts);
  }
  if (rc == 0) return IPC_LOCK_OK;
  if (errno == ETIMEDOUT) return IPC_LOCK_TIMEOUT;
  EXE(ei, errno, "error locking semaphore %s", m_name);
  return IPC_LOCK_ERROR;
}

IPCLOCK_RESULT IpcSemaphore::tryLock(ExecutionInfo* ei) {
  if (!m_semaph) {
    EXE(ei, 99950, "the semaphore is closed");
    return IPC_LOCK_ERROR;
  }
  if (sem_trywait(m_semaph) == 0) return IPC_LOCK_OK;
  // A count of zero is the expected answer of a try, so nothing is logged.
  if (errno == EAGAIN) return IPC_LOCK_TIMEOUT;
  EXE(ei, errno, "trylock error on semaphore %s", m_name);
  return IPC_LOCK_ERROR;
}

// Raises the count by one. No earlier lock by the same thread is needed, so one side can post what
// the other side waits for.
bool IpcSemaphore::unlock(ExecutionInfo* ei) {
  if (!m_semaph) {
    EXE(ei, 99950, "the semaphore is closed");
    return false;
  }
  if (sem_post(m_semaph) != 0) {
    EXE(ei, errno, "error unlocking semaphore %s", m_name);
    return false;
  }
  return true;
}

bool IpcSemaphore::close(ExecutionInfo* ei) {
  if (!m_semaph) return true;
  bool ok = true;
  if (m_private) {
    if (sem_destroy(m_semaph) != 0) {
      EXE(ei, errno, "error destroyng semaphore %s", m_name);
      ok = false;
    }
    delete m_semaph;
  } else {
    // The creator removes the name while its own handle is still open. Peers that have the
    // semaphore open can go on using it; new ones no longer find it.
    if (m_creator && sem_unlink((std::string("/") + m_name).c_str()) != 0) {
      EXE(ei, errno, "error unlinking semaphore %s", m_name);
      ok = false;
    }
    if (sem_close(m_semaph) != 0) {
      EXE(ei, errno, "error closing semaphore %s", m_name);
      ok = false;
    }
  }
  // The state is reset even after a failure above, so the object counts as closed and a second
  // close does nothing.
  m_semaph = nullptr;
  m_name[0] = 0;
  m_creator = false;
  m_private = false;
  return ok;
}

bool IpcSemaphore::unlinkName(ExecutionInfo* ei, const char* baseName) {
  std::string path = std::string("/IPC_SEM_") + (baseName ? baseName : "");
  // The name may be gone already, which is the wanted outcome and so no error.
  if (sem_unlink(path.c_str()) != 0 && errno != ENOENT) {
    EXE(ei, errno, "error unlinking semaphore %s", path.c_str() + 1);
    return false;
  }
  return true;
}

// ---------------------------------------------------------- IpcSharedMemory

IpcSharedMemory::IpcSharedMemory(eSharedNamePrefix p)
    : m_name{},
      m_mappedArea(notMapped()),
      m_ownership(false),
      m_smName{},
      m_useFile(false),
      m_size(0),
      m_mapFile(-1),
      m_file(0),
      m_needUnlink(false),
      prefix(p) {}

IpcSharedMemory::~IpcSharedMemory() {
  // A descriptor can be open without a mapping, so both are tested.
  if (isMapped() || m_mapFile != -1) {
    ExecutionInfo ei;
    close(&ei);
  }
}

// Runs in two steps because openLocked holds m_lockRW until it returns. close takes the same lock,
// so cleaning up a half-made area from inside openLocked would wait on itself. Call it on a closed
// object: the members are overwritten without releasing an earlier area.
bool IpcSharedMemory::open(ExecutionInfo* ei, bool ownership, bool useFile, const char* name, uint64_t size) {
  bool ok = true;
  if (!openLocked(ei, ownership, useFile, name, size, &ok)) return false;
  if (!ok) {
    close(ei);
    return false;
  }
  return true;
}

// false: refused before anything was made; *ok false: made in part, to be closed.
bool IpcSharedMemory::openLocked(ExecutionInfo* ei, bool ownership, bool useFile, const char* name, uint64_t size,
                                 bool* okOut) {
  IpcLocker l(ei, &m_lockRW, IPC_INFINITE);
  if (l.ilr != IPC_LOCK_OK) {
    EXE(ei, 80402, "Error locking lockRW");
    return false;
  }
  if (!name || name[0] == 0 || strnlen(name, MAX_NAME + 1) > MAX_NAME) {
    EXE(ei, 78001, "the shared memory name must have at least 1 character and no more than %u",
        static_cast<unsigned>(MAX_NAME));
    return false;
  }
  snprintf(m_name, sizeof m_name, "SM_%s", name);
  m_useFile = useFile;
  m_ownership = ownership;
  m_size = size;
  std::string path = std::string("/") + m_name;
  bool& ok = *okOut;
  if (ownership) {
    m_mapFile = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (m_mapFile < 0 && errno == EEXIST) {
      // The second shm_open can succeed only once the old name is gone. Processes that mapped the
      // old object keep it and do not see the new one.
      if (shm_unlink(path.c_str()) != 0) {
        EXE(ei, errno, "error creating shared memory, command unlink map file '%s'", m_name);
        ok = false;
      } else {
        m_mapFile = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      }
    }
    if (ok && m_mapFile < 0) {
      EXE(ei, errno, "error creating shared memory '%s', size: %llu", m_name, static_cast<unsigned long long>(size));
      ok = false;
    }
    // Held for the owner's life: peers test it to learn the owner has ended.
    // Taken before the area gets its size, which is what tells peers it is there.
    if (ok) flock(m_mapFile, LOCK_SH | LOCK_NB);
    // A new object has length 0. This gives it its size, filled with zeros.
    if (ok && ftruncate(m_mapFile, static_cast<off_t>(size)) != 0) {
      EXE(ei, errno, "error on truncation of shared memory %s, size: %llu", m_name,
          static_cast<unsigned long long>(size));
      ok = false;
    }
  } else {
    // A peer doesn't create, so a missing area is an error here, and the mode argument has no
    // effect.
    m_mapFile = shm_open(path.c_str(), O_RDWR, 0600);
    if (m_mapFile < 0) {
      EXE(ei, errno, "error oppening shared memory '%s'", m_name);
      ok = false;
    } else {
      struct stat st;
      // An area smaller than this side maps would fault on the first access past its end.
      int rc = fstat(m_mapFile, &st);
      // A peer that asks for 8192 bytes of a 4096 byte area is refused. fstat succeeded in that
      // case and left no errno, so EINVAL is logged instead.
      if (rc != 0 || static_cast<uint64_t>(st.st_size) < size) {
        EXE(ei, rc != 0 ? errno : EINVAL, "error oppening shared memory '%s'", m_name);
        ok = false;
      }
    }
  }
  if (ok) {
    // MAP_SHARED makes writes visible to the other processes that map the object. A size of 0 is
    // refused by mmap itself.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_mapFile, 0);
    if (p == MAP_FAILED) {
      EXE(ei, errno, "Could not map view of file for shared memory '%s', size: %llu", m_name,
          static_cast<unsigned long long>(size));
      ok = false;
    } else {
      m_mappedArea = p;
    }
  }
  // A half-made owner's object is removed again by close.
  m_needUnlink = ownership && m_mapFile >= 0;
  // True even when a step failed; the caller reads that from *okOut and then closes what was made.
  return true;
}

bool IpcSharedMemory::write(ExecutionInfo* ei, const void* data, uint64_t offset, uint64_t length) {
  IpcLocker l(ei, &m_lockRW, IPC_INFINITE);
  if (!isMapped()) {
    COM(ei, 78003, "write error, the shared memory is closed");
    return false;
  }
  // Compares with the space that is left, because offset + length could wrap around. With m_size
  // 100 and offset 90, a length of 20 is above the remaining 10 and is refused.
  if (offset > m_size || length > m_size - offset) {
    COM(ei, 78004, "write error, the sum of the offset plus length is greater than the reserved area");
    return false;
  }
  if (length) memcpy(static_cast<char*>(m_mappedArea) + offset, data, length);
  return true;
}

bool IpcSharedMemory::read(ExecutionInfo* ei, void* data, uint64_t offset, uint64_t length) {
  IpcLocker l(ei, &m_lockRW, IPC_INFINITE);
  if (!isMapped()) {
    COM(ei, 78005, "read error, the shared memory is closed");
    return false;
  }
  if (offset > m_size || length > m_size - offset) {
    COM(ei, 78006, "read error, the sum of the offset plus length is greater than the reserved area");
    return false;
  }
  // A length of 0 skips the copy, so data is not touched and may then be null.
  if (length) memcpy(data, static_cast<const char*>(m_mappedArea) + offset, length);
  return true;
}

// Undoes open in reverse: mapping, name, descriptor. A failed step is logged and makes the result
// false, yet the later ones still run. With nothing open it returns true.
bool IpcSharedMemory::close(ExecutionInfo* ei) {
  IpcLocker l(ei, &m_lockRW, IPC_INFINITE);
  bool ok = true;
  bool unmapped = true;
  if (isMapped()) {
    if (munmap(m_mappedArea, m_size) != 0) {
      EXE(ei, errno, "Could not unmap view of file");
      ok = unmapped = false;
    }
    m_mappedArea = notMapped();
  }
  if (m_mapFile != -1) {
    // The name is removed only by the side that made the object, and only if the unmapping worked.
    if (unmapped && m_needUnlink) {
      m_needUnlink = false;
      if (shm_unlink((std::string("/") + m_name).c_str()) != 0) {
        EXE(ei, errno, "Error on unlink map file '%s'", m_name);
        ok = false;
      }
    }
    // For the owner this also drops the shared flock, so peers that test it now learn that the
    // owner is gone.
    if (::close(m_mapFile) != 0) {
      EXE(ei, errno, "Error on close map file '%s'", m_name);
      ok = false;
    }
    m_mapFile = -1;
  }
  return ok;
}

bool IpcSharedMemory::openFile(ExecutionInfo* ei, const char* name) {
  IpcLocker l(ei, &m_lockRW, IPC_INFINITE);
  snprintf(m_smName, sizeof m_smName, "SM_%s.file", name ? name : "");
  return true;
}

// Opens the object just to look at its size and closes it again. The answer holds for that moment;
// the owner may remove the area right after.
bool IpcSharedMemory::exists(const char* name) {
  if (!name || name[0] == 0 || strnlen(name, MAX_NAME + 1) > MAX_NAME) return false;
  std::string path = std::string("/SM_") + name;
  int fd = shm_open(path.c_str(), O_RDWR, 0600);
  if (fd < 0) return false;
  // An area without its size yet is still being made: not there for a peer.
  struct stat st;
  bool sized = fstat(fd, &st) == 0 && st.st_size > 0;
  ::close(fd);
  return sized;
}

bool IpcSharedMemory::unlink(ExecutionInfo* ei, const char* name) {
  if (!name || name[0] == 0 || strnlen(name, MAX_NAME + 1) > MAX_NAME) {
    EXE(ei, 78001, "the shared memory name must have at least 1 character and no more than %u",
        static_cast<unsigned>(MAX_NAME));
    return false;
  }
  std::string path = std::string("/SM_") + name;
  // A missing object is no failure. Processes that have it mapped keep their memory until they
  // unmap it.
  if (shm_unlink(path.c_str()) != 0 && errno != ENOENT) {
    EXE(ei, errno, "Error on unlink map file '%s'", name);
    return false;
  }
  return true;
}

bool IpcSharedMemory::ownerAlive() {
  // The owner itself, and an object with no area open, get true without a test.
  if (m_mapFile < 0 || m_ownership) return true;
  // An exclusive flock is refused while the owner's shared one stands, and the system drops that
  // one when the owner's process ends. If it is granted it is given back at once, or another
  // peer's test would take this one for a living owner.
  if (flock(m_mapFile, LOCK_EX | LOCK_NB) == 0) {
    flock(m_mapFile, LOCK_UN);
    return false;
  }
  return true;
}
