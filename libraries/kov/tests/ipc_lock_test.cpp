/*
 * Exercises semaphores, the read/write lock with its scope holders, and shared memory areas,
 * mostly within one process. Named objects show up as entries under /dev/shm, so tests use unique
 * names and look there for permissions, sizes and leftovers. The creating side replaces a stale
 * object and removes the name on close, while the opening side only attaches. Failures are read as
 * codes from ExecutionInfo; a lock timeout is a normal result and records no message.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "libraries/kov/source/kov/ipc_lock.h"
#include "libraries/kov/tests/ipc_support.h"

using ipctest::shmEntries;
using ipctest::shmMode;
using ipctest::uniqueName;

TEST(IpcLock, SemaphoreNamesAreChecked) {
  struct Case {
    std::string name;
    bool multi;
    long code;  // 0: accepted
  } cases[] = {{"", true, 99901}, {std::string(245, 'n'), true, 99901}, {std::string(243, 'n'), true, 0}};
  // The prefix "IPC_SEM_" adds 8 characters: 243 gives 251, the longest semaphore name Linux
  // accepts, while 245 gives 253 and is refused.
  for (auto& c : cases) {
    ExecutionInfo ei;
    IpcSemaphore s;
    bool ok = s.create(&ei, c.name.c_str(), 1, c.multi);
    EXPECT_EQ(ok, c.code == 0) << c.name.size();
    EXPECT_EQ(ei.retCode(), c.code) << c.name.size();
    s.close(&ei);
  }
  ExecutionInfo ei;
  IpcSemaphore s;
  EXPECT_FALSE(s.create(&ei, nullptr, 1, true));
  EXPECT_EQ(ei.retCode(), 99900);
}

TEST(IpcLock, NamedSemaphoreReplacesStaleObjectOwnerOnlyAndCloseRemovesIt) {
  std::string base = uniqueName("ltsem");
  std::string path = "/IPC_SEM_" + base;
  // A stale semaphore left open to everyone, with units in it.
  sem_t* stale = sem_open(path.c_str(), O_CREAT, 0666, 5);
  ASSERT_NE(stale, SEM_FAILED);
  // Closes only this handle. The name and its count of 5 remain, so create meets an existing
  // object.
  sem_close(stale);
  ExecutionInfo ei;
  IpcSemaphore s;
  ASSERT_TRUE(s.create(&ei, base.c_str(), 0, true));
  EXPECT_STREQ(s.name(), ("IPC_SEM_" + base).c_str());
  EXPECT_EQ(shmMode("sem.IPC_SEM_" + base), 0600u);
  EXPECT_EQ(s.tryLock(&ei), IPC_LOCK_TIMEOUT);  // the fresh count, not the stale 5
  EXPECT_EQ(ei.messageCount(), 0u);

  IpcSemaphore other;
  ASSERT_TRUE(other.open(&ei, base.c_str(), true));
  EXPECT_FALSE(other.isCreator());
  // The unit posted through one handle is taken through the other, which shows that both refer to
  // the same semaphore.
  ASSERT_TRUE(other.unlock(&ei));
  EXPECT_EQ(s.lock(&ei, 0), IPC_LOCK_OK);
  ASSERT_TRUE(s.close(&ei));
  EXPECT_TRUE(shmEntries("IPC_SEM_" + base).empty());
  // The other side keeps using its handle after the name is gone.
  EXPECT_TRUE(other.unlock(&ei));
  EXPECT_EQ(other.tryLock(&ei), IPC_LOCK_OK);
  EXPECT_TRUE(other.close(&ei));
  EXPECT_TRUE(ei.conCodeOk());
}

TEST(IpcLock, SemaphoreWaitsAndClosedUse) {
  ExecutionInfo ei;
  IpcSemaphore s;
  ASSERT_TRUE(s.create(&ei, 1));
  EXPECT_EQ(s.lock(&ei, 0), IPC_LOCK_OK);
  EXPECT_EQ(s.lock(&ei, 0), IPC_LOCK_TIMEOUT);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.lock(&ei, 120), IPC_LOCK_TIMEOUT);
  // The bound lies 20 ms under the requested wait, so small timing differences do not fail the
  // test.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_EQ(ei.messageCount(), 0u);
  // The count is 0 here, so the infinite wait below can end only through this thread's unlock. The
  // thread uses its own ExecutionInfo instead of sharing the one the main thread passes to lock.
  std::thread poster([&] {
    ExecutionInfo e2;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.unlock(&e2);
  });
  EXPECT_EQ(s.lock(&ei, IPC_INFINITE), IPC_LOCK_OK);
  poster.join();
  // Creating over an open semaphore is refused and leaves the open one usable, as the successful
  // close afterwards shows.
  EXPECT_FALSE(s.create(&ei, 1));
  EXPECT_EQ(ei.retCode(), 99910);
  ASSERT_TRUE(s.close(&ei));
  EXPECT_FALSE(s.unlock(&ei));
  EXPECT_EQ(ei.retCode(), 99950);
}

TEST(IpcLock, ReadWriteLockAndHolders) {
  ExecutionInfo ei;
  IpcLockRW rw;
  {
    // Holders lock in their constructor, keep the outcome in ilr and release at the end of the
    // scope. Two readers coexist, and the writer that timed out must not release anything it never
    // got.
    IpcReadLocker r1(&ei, &rw);
    IpcReadTryLocker r2(&ei, &rw);
    EXPECT_EQ(r1.ilr, IPC_LOCK_OK);
    EXPECT_EQ(r2.ilr, IPC_LOCK_OK);
    IpcTryLocker w(&ei, &rw);
    EXPECT_EQ(w.ilr, IPC_LOCK_TIMEOUT);
  }
  {
    IpcLocker w(&ei, &rw, IPC_INFINITE);
    EXPECT_EQ(w.ilr, IPC_LOCK_OK);
    IpcReadTryLocker r(&ei, &rw);
    EXPECT_EQ(r.ilr, IPC_LOCK_TIMEOUT);
  }
  IpcTryLocker again(&ei, &rw);  // released by the holders above
  EXPECT_EQ(again.ilr, IPC_LOCK_OK);
  // A holder given no lock reports IPC_LOCK_ERROR in ilr and adds no message to the record.
  IpcLocker none(&ei, nullptr, 10);
  IpcReadLocker rnone(&ei, nullptr);
  EXPECT_EQ(none.ilr, IPC_LOCK_ERROR);
  EXPECT_EQ(rnone.ilr, IPC_LOCK_ERROR);
  EXPECT_EQ(ei.messageCount(), 0u);
}

TEST(IpcLock, MillisecondsToDeadlineCarriesNanoseconds) {
  timespec now, later;
  ASSERT_TRUE(IpcLockerInterface::mileconds2Timespec(0, now));
  // 2999 ms is 2 s plus 999,000,000 ns. If the clock stands at 500,000,000 ns, the sum of
  // 1,499,000,000 must become one more second and 499,000,000, because POSIX timed waits reject a
  // nanosecond field of 1,000,000,000 or more.
  ASSERT_TRUE(IpcLockerInterface::mileconds2Timespec(2999, later));
  EXPECT_LT(later.tv_nsec, 1000000000L);
  double d = (later.tv_sec - now.tv_sec) + (later.tv_nsec - now.tv_nsec) / 1e9;
  EXPECT_NEAR(d, 2.999, 0.05);
}

TEST(IpcLock, SharedMemoryOwnerOnlyBoundsAndRemoval) {
  std::string name = uniqueName("ltshm");
  // A stale object of the same name, open to everyone and of another size.
  int fd = shm_open(("/SM_" + name).c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4), 0);
  close(fd);

  ExecutionInfo ei;
  IpcSharedMemory owner;
  ASSERT_TRUE(owner.open(&ei, true, false, name.c_str(), 100)) << ei.retCode();
  EXPECT_EQ(shmMode("SM_" + name), 0600u);
  EXPECT_EQ(std::filesystem::file_size("/dev/shm/SM_" + name), 100u);
  EXPECT_TRUE(IpcSharedMemory::exists(name.c_str()));

  IpcSharedMemory peer;
  ASSERT_TRUE(peer.open(&ei, false, false, name.c_str(), 100));
  char ten[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 90 + 10 reaches exactly the size of 100 and fits; 91 + 10 is one byte too far.
  EXPECT_TRUE(owner.write(&ei, ten, 90, 10));
  EXPECT_FALSE(owner.write(&ei, "zzzzzzzzzz", 91, 10));
  EXPECT_EQ(ei.retCode(), 78004);
  // Added in 64 bits, this offset and length would wrap to 1 and pass a plain comparison with the
  // size.
  EXPECT_FALSE(owner.write(&ei, "z", ~0ull, 2));  // no wrap-around
  EXPECT_EQ(ei.retCode(), 78004);
  char back[10] = {};
  EXPECT_TRUE(peer.read(&ei, back, 90, 10));
  EXPECT_EQ(memcmp(back, ten, 10), 0);
  EXPECT_FALSE(peer.read(&ei, back, 95, 10));
  EXPECT_EQ(ei.retCode(), 78006);

  EXPECT_TRUE(peer.ownerAlive());
  EXPECT_TRUE(peer.close(&ei));
  EXPECT_TRUE(IpcSharedMemory::exists(name.c_str()));  // a peer's close removes nothing
  EXPECT_TRUE(owner.close(&ei));
  EXPECT_FALSE(IpcSharedMemory::exists(name.c_str()));
  // Use after close has its own codes, 78003 for write and 78005 for read, distinct from the range
  // errors 78004 and 78006.
  EXPECT_FALSE(owner.write(&ei, ten, 0, 1));
  EXPECT_EQ(ei.retCode(), 78003);
  EXPECT_FALSE(owner.read(&ei, back, 0, 1));
  EXPECT_EQ(ei.retCode(), 78005);
}

TEST(IpcLock, SharedMemoryRefusals) {
  ExecutionInfo ei;
  std::string name = uniqueName("ltshmr");
  struct Case {
    std::string name;
    bool owner;
    // For the missing object the code is the system's errno value: only the owner creates, so a
    // peer finds nothing to open.
    long code;
  } cases[] = {{"", true, 78001}, {std::string(248, 'a'), true, 78001}, {name + "missing", false, ENOENT}};
  for (auto& c : cases) {
    IpcSharedMemory m;
    EXPECT_FALSE(m.open(&ei, c.owner, false, c.name.c_str(), 64));
    EXPECT_EQ(ei.retCode(), c.code) << c.name.size();
    EXPECT_FALSE(m.isMapped());
  }
  EXPECT_FALSE(IpcSharedMemory::exists(std::string(248, 'a').c_str()));
  // A peer's area smaller than this side maps is refused: access past its end would fault.
  IpcSharedMemory small;
  ASSERT_TRUE(small.open(&ei, true, false, name.c_str(), 16));
  IpcSharedMemory big;
  EXPECT_FALSE(big.open(&ei, false, false, name.c_str(), 4096));
  EXPECT_FALSE(big.isMapped());
  EXPECT_TRUE(small.close(&ei));
  // The owner's close has already removed the name, so removal has to tolerate a missing object.
  EXPECT_TRUE(IpcSharedMemory::unlink(&ei, name.c_str()));  // already gone: still success
}

TEST(IpcLock, PrivateSemaphoreCountsItsUnitsAndReleasesReportSuccess) {
  ExecutionInfo ei;
  // This constructor takes no ExecutionInfo, so isOpen is how the caller learns whether it worked.
  // A private semaphore has an empty name.
  IpcSemaphore two(2);
  ASSERT_TRUE(two.isOpen());
  EXPECT_STREQ(two.name(), "");
  EXPECT_EQ(two.tryLock(&ei), IPC_LOCK_OK);
  EXPECT_EQ(two.tryLock(&ei), IPC_LOCK_OK);
  EXPECT_EQ(two.tryLock(&ei), IPC_LOCK_TIMEOUT);
  EXPECT_TRUE(two.unlock(&ei));
  EXPECT_EQ(two.lock(&ei, 0), IPC_LOCK_OK);
  IpcLockRW rw;
  ASSERT_EQ(rw.lock(&ei, IPC_INFINITE), IPC_LOCK_OK);
  EXPECT_TRUE(rw.unlock(&ei));
  // Getting the read lock also shows that the write lock was really released; each mode has its
  // own unlock call.
  ASSERT_EQ(rw.readLock(&ei, IPC_INFINITE), IPC_LOCK_OK);
  EXPECT_TRUE(rw.readUnlock(&ei));
  EXPECT_TRUE(rw.close(&ei));
  EXPECT_TRUE(rw.close(&ei));  // already closed
  EXPECT_EQ(ei.messageCount(), 0u);
}

TEST(IpcLock, SharedMemoryEdgesOfNamesAndLengths) {
  ExecutionInfo ei;
  EXPECT_TRUE(IpcSharedMemory::unlink(&ei, "a"));  // one character, not there: success
  EXPECT_FALSE(IpcSharedMemory::unlink(&ei, ""));
  EXPECT_EQ(ei.retCode(), 78001);
  EXPECT_FALSE(IpcSharedMemory::exists(nullptr));
  EXPECT_FALSE(IpcSharedMemory::exists(""));
  std::string name = uniqueName("ltshme");
  IpcSharedMemory m;
  ASSERT_TRUE(m.open(&ei, true, false, name.c_str(), 16));
  EXPECT_TRUE(m.openFile(&ei, name.c_str()));
  char c = 0;
  // Nothing to copy at the very end is no overrun.
  EXPECT_TRUE(m.write(&ei, &c, 16, 0));
  EXPECT_TRUE(m.read(&ei, &c, 16, 0));
  EXPECT_FALSE(m.read(&ei, &c, 17, 0));
  EXPECT_EQ(ei.retCode(), 78006);
  EXPECT_TRUE(m.close(&ei));
}
