// Primitives of the local IPC classes: counting semaphores (named, shared by
// processes, or private), a process-private read/write lock, a named POSIX
// shared-memory area, and scoped holders for any of the locks. Every
// operation reports failures into the caller's ExecutionInfo; nothing throws.
//
// Named objects are created exclusively and owner-only (0600); a stale
// object of the same name is removed and created again once.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <ctime>

#include "libraries/kov/source/kov/ipc_execution.h"

// A try that finds the lock taken answers IPC_LOCK_TIMEOUT as well, so a caller can tell a busy
// lock from a broken one without a separate value.
enum IPCLOCK_RESULT { IPC_LOCK_OK = 0, IPC_LOCK_TIMEOUT = 1, IPC_LOCK_ABANDONED = 2, IPC_LOCK_ERROR = 3 };
// In milliseconds, as mileconds2Timespec divides it by 1000 to get seconds.
typedef uint32_t TIMEOUT;
typedef uint32_t RLSEM;
// Compared for equality, so the longest finite wait is one millisecond less, 4294967294 ms or
// about 49 days.
constexpr TIMEOUT IPC_INFINITE = 0xFFFFFFFFu;

// What the scoped holders need from a lock. The result must be IPC_LOCK_OK exactly when the lock
// was taken, because the holders release on that value alone.
class IpcLockerInterface {
 public:
  virtual ~IpcLockerInterface() = default;
  virtual IPCLOCK_RESULT lock(ExecutionInfo* ei, TIMEOUT timeOut) = 0;
  virtual IPCLOCK_RESULT tryLock(ExecutionInfo* ei) = 0;
  virtual bool unlock(ExecutionInfo* ei) = 0;
  // An absolute real-time deadline ms from now.
  static bool mileconds2Timespec(TIMEOUT ms, timespec& out);
};

// Adds shared holds to the exclusive ones. A hold taken with readLock or readTryLock is to be
// given back with readUnlock, as the read holders do.
class IpcReadLockerInterface : public IpcLockerInterface {
 public:
  virtual IPCLOCK_RESULT readLock(ExecutionInfo* ei, TIMEOUT timeOut) = 0;
  virtual IPCLOCK_RESULT readTryLock(ExecutionInfo* ei) = 0;
  virtual bool readUnlock(ExecutionInfo* ei) = 0;
};

// Made ready by its constructor, so it can be a plain member. The waiting calls take a timeout for
// the sake of the interface but do not use it.
class IpcLockRW : public IpcReadLockerInterface {
 public:
  IpcLockRW();
  ~IpcLockRW() override;
  IpcLockRW(const IpcLockRW&) = delete;
  IpcLockRW& operator=(const IpcLockRW&) = delete;

  bool create(ExecutionInfo* ei);
  bool close(ExecutionInfo* ei);
  IPCLOCK_RESULT lock(ExecutionInfo* ei, TIMEOUT timeOut) override;
  IPCLOCK_RESULT tryLock(ExecutionInfo* ei) override;
  bool unlock(ExecutionInfo* ei) override;
  IPCLOCK_RESULT readLock(ExecutionInfo* ei, TIMEOUT timeOut) override;
  IPCLOCK_RESULT readTryLock(ExecutionInfo* ei) override;
  bool readUnlock(ExecutionInfo* ei) override;

 private:
  pthread_rwlock_t srwlock;
  // True between a successful create and close; it keeps close from destroying a lock that was
  // never initialised.
  bool m_created = false;
};

// Owns one semaphore at a time: create and open are refused until the earlier one is closed. It is
// a counter and not a mutex, so lock and unlock may come from different threads or processes.
class IpcSemaphore : public IpcLockerInterface {
 public:
  static constexpr size_t MAX_NAME = 244;
  IpcSemaphore();
  explicit IpcSemaphore(RLSEM count);
  ~IpcSemaphore() override;
  IpcSemaphore(const IpcSemaphore&) = delete;
  IpcSemaphore& operator=(const IpcSemaphore&) = delete;

  // A start count of 1 lets one holder in at a time, so the semaphore can serve as a mutex.
  bool create(ExecutionInfo* ei) { return create(ei, 1); }
  // The null name makes it unnamed and private to the process.
  bool create(ExecutionInfo* ei, RLSEM count) { return create(ei, nullptr, count, false); }
  bool create(ExecutionInfo* ei, const char* name, RLSEM count, bool multiProcess);
  bool open(ExecutionInfo* ei, const char* name, bool multiProcess);
  IPCLOCK_RESULT lock(ExecutionInfo* ei, TIMEOUT timeOut) override;
  IPCLOCK_RESULT tryLock(ExecutionInfo* ei) override;
  bool unlock(ExecutionInfo* ei) override;
  bool close(ExecutionInfo* ei);
  bool isOpen() const { return m_semaph != nullptr; }
  const char* name() const { return m_name; }
  // The name as the caller gave it, without the prefix. Unlike name() it is not cleared by close.
  const char* baseName() const { return m_baseName; }
  sem_t* handle() const { return m_semaph; }
  bool isCreator() const { return m_creator; }
  // Removes the named semaphore "IPC_SEM_<baseName>" left by another process; a missing one is no failure.
  static bool unlinkName(ExecutionInfo* ei, const char* baseName);

 private:
  bool setName(ExecutionInfo* ei, const char* name, bool multiProcess);
  // Holds the 8 characters of "IPC_SEM_", up to 244 of the name and the terminator, 253 bytes in
  // all.
  char m_name[254 + 9];
  char m_baseName[254 + 1];
  bool m_creator;
  bool m_private;
  // Null means closed. For an unnamed semaphore it points to memory this object allocated and must
  // delete; for a named one it belongs to the system library.
  sem_t* m_semaph;
};

enum eSharedNamePrefix { eDefault = 0, eGlobal = 1, eLocal = 2, eBasic = 3 };

// One mapping of one named area. Offsets in read and write count from the start of the area, and
// both are checked against the size given to open.
class IpcSharedMemory {
 public:
  static constexpr size_t MAX_NAME = 247;
  explicit IpcSharedMemory(eSharedNamePrefix prefix = eDefault);
  virtual ~IpcSharedMemory();
  IpcSharedMemory(const IpcSharedMemory&) = delete;
  IpcSharedMemory& operator=(const IpcSharedMemory&) = delete;

  static size_t getMaxNameSize() { return MAX_NAME; }
  static const char* getBaseName() { return "SM_%s"; }
  const char* name() const { return m_name; }
  bool isMapped() const { return m_mappedArea != notMapped(); }
  // Keeps its last value after close, so ask isMapped to learn whether the area is there.
  uint64_t areaSize() const { return m_size; }
  int descriptor() const { return m_mapFile; }

  bool open(ExecutionInfo* ei, bool ownership, bool useFile, const char* name, uint64_t size);
  virtual bool write(ExecutionInfo* ei, const void* data, uint64_t offset, uint64_t length);
  virtual bool read(ExecutionInfo* ei, void* data, uint64_t offset, uint64_t length);
  bool flush(ExecutionInfo*, uint64_t, uint64_t) { return true; }
  bool close(ExecutionInfo* ei);
  bool openFile(ExecutionInfo* ei, const char* name);

  static bool exists(const char* name);
  static bool unlink(ExecutionInfo* ei, const char* name);

  // While the owner lives it holds a shared lock on the object; another
  // process that can take it exclusively knows the owner has ended.
  bool ownerAlive();

 private:
  bool openLocked(ExecutionInfo* ei, bool ownership, bool useFile, const char* name, uint64_t size, bool* ok);
  // All bits set, the same value as MAP_FAILED. Null is not used as the mark for "no area".
  static void* notMapped() { return reinterpret_cast<void*>(~uintptr_t{0}); }
  char m_name[254 + 4];
  void* m_mappedArea;
  bool m_ownership;
  char m_smName[254 + 9];
  bool m_useFile;
  uint64_t m_size;
  int m_mapFile;
  int m_file;
  // Set for the owner once the object exists, even if a later step of open failed, so that close
  // removes a half-made one too.
  bool m_needUnlink;
  // Orders the threads that use this object and protects the members above during open and close.
  IpcLockRW m_lockRW;
  eSharedNamePrefix prefix;
};

// Takes no lock itself: the derived constructors do and store the outcome in ilr, which the user
// must check before relying on the lock. The record and the lock have to outlive the holder, as
// the destructor uses both.
class IpcLockerBase {
 public:
  IpcLockerBase(ExecutionInfo* ei, IpcLockerInterface* ili) : m_ili(ili), m_exInfo(ei), ilr(IPC_LOCK_ERROR) {}
  virtual ~IpcLockerBase() {
    // Without this test a holder whose lock attempt failed would release a lock that someone else
    // has.
    if (m_ili && ilr == IPC_LOCK_OK) m_ili->unlock(m_exInfo);
    ilr = IPC_LOCK_ERROR;
  }
  IpcLockerBase(const IpcLockerBase&) = delete;
  IpcLockerBase& operator=(const IpcLockerBase&) = delete;
  IpcLockerInterface* m_ili;
  ExecutionInfo* m_exInfo;
  IPCLOCK_RESULT ilr;
};

class IpcLocker : public IpcLockerBase {
 public:
  IpcLocker(ExecutionInfo* ei, IpcLockerInterface* ili, TIMEOUT timeOut) : IpcLockerBase(ei, ili) {
    // With a null lock ilr stays IPC_LOCK_ERROR, so the holder looks like a failed one and
    // releases nothing.
    if (m_ili) ilr = m_ili->lock(ei, timeOut);
  }
};

class IpcTryLocker : public IpcLockerBase {
 public:
  IpcTryLocker(ExecutionInfo* ei, IpcLockerInterface* ili) : IpcLockerBase(ei, ili) {
    if (m_ili) ilr = m_ili->tryLock(ei);
  }
};

// The same scheme for shared holds. It is a separate class because the destructor has to call
// readUnlock.
class IpcReadLockerBase {
 public:
  IpcReadLockerBase(ExecutionInfo* ei, IpcReadLockerInterface* ili) : m_ili(ili), m_exInfo(ei), ilr(IPC_LOCK_ERROR) {}
  virtual ~IpcReadLockerBase() {
    if (m_ili && ilr == IPC_LOCK_OK) m_ili->readUnlock(m_exInfo);
    ilr = IPC_LOCK_ERROR;
  }
  IpcReadLockerBase(const IpcReadLockerBase&) = delete;
  IpcReadLockerBase& operator=(const IpcReadLockerBase&) = delete;
  IpcReadLockerInterface* m_ili;
  ExecutionInfo* m_exInfo;
  IPCLOCK_RESULT ilr;
};

class IpcReadLocker : public IpcReadLockerBase {
 public:
  IpcReadLocker(ExecutionInfo* ei, IpcReadLockerInterface* ili) : IpcReadLockerBase(ei, ili) {
    // Waits without a limit; use IpcReadTryLocker where the caller must not block.
    if (m_ili) ilr = m_ili->readLock(ei, IPC_INFINITE);
  }
};

class IpcReadTryLocker : public IpcReadLockerBase {
 public:
  IpcReadTryLocker(ExecutionInfo* ei, IpcReadLockerInterface* ili) : IpcReadLockerBase(ei, ili) {
    if (m_ili) ilr = m_ili->readTryLock(ei);
  }
};
