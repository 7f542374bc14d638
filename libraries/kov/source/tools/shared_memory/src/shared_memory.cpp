/*
 * Maps a fixed-size region through mmap and writes records into it under a named semaphore. The
 * constructors only fill in fields and create the log directory; Map must run before data can
 * move, and it goes through backup, open, mmap and semaphore in that order. copyMemory is the main
 * path: it checks the bounds, copies, remembers how far data reaches and, when a record does not
 * fit, runs Unmap and Map to change files or starts over in place. Unmap closes before it trims
 * and backs up, because those two steps work on the file by its path. The backup counters at the
 * top belong to the process, not to one region.
 */
#include "libraries/kov/source/tools/shared_memory/src/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tshm {

namespace {

// Owner-only: other users must neither read the records nor take the lock.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0750;
constexpr const char* kObjectPrefix = "_Local_MyFileMappingObject-";

// Backup numbering shared by every region of the process.
bool firstBackup = true;
// Kept in the range of the region that backed up last, so another region with fewer slots reduces
// it again when it reads it: 5 becomes (5 - 1) % 3 + 1 = 2 for three slots.
uint64_t nextBackupNumber = 1;

// A null path becomes an empty string, so callers need to test only for emptiness.
std::string slashes(const char* path) {
  std::string s = path ? path : "";
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Creates dir and its missing parents: 0, an error number, -11 when a part
// is a regular file, -12 when it is something else that is no directory.
int makeDirectories(const std::string& dir) {
  if (dir.empty()) return 0;
  // Tests each prefix that ends before a slash, and the whole path at the end. Starting at 1 keeps
  // the root slash of an absolute path from giving an empty part: "/a/b" yields "/a" at 2 and
  // "/a/b" at 4.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as a directory.
    if (stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return S_ISREG(st.st_mode) ? -11 : -12;
    }
    // Another process may create the same directory between the stat and this call, so EEXIST is
    // no failure.
    if (mkdir(part.c_str(), kDirMode) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

long pageSize() {
  static long size = [] {
    long p = sysconf(_SC_PAGESIZE);
    if (p == 0) {
      // flushMemory takes a remainder by this value, so zero must not get through; 1 leaves
      // offsets unrounded.
      fprintf(stderr, "sysconf zero (errno: %d)\n", errno);
      p = 1;
    }
    return p;
  }();
  return size;
}

// Copies src to dst in one kernel-side transfer, then removes src.
int copyAcross(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  int out = in < 0 ? -1 : open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  struct stat st;
  if (in < 0 || out < 0 || fstat(in, &st) != 0) {
    fprintf(stderr, "Error: %d. Cant copy: %s to %s (fstat)\n", errno, src.c_str(), dst.c_str());
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return -8;
  }
  off_t done = 0;
  // sendfile may move fewer bytes than asked and advances done itself, so each round goes on where
  // the last one stopped.
  while (done < st.st_size) {
    ssize_t n = sendfile(out, in, &done, static_cast<size_t>(st.st_size - done));
    // Zero before the expected size means the source became shorter. It counts as a failure, which
    // also keeps the loop from spinning, and src is left in place.
    if (n <= 0) {
      fprintf(stderr, "Error: %d. Cant copy: %s to %s (sendfile)\n", errno, src.c_str(), dst.c_str());
      close(in);
      close(out);
      return -8;
    }
  }
  close(in);
  close(out);
  fprintf(stderr, "OK: copy: %s to %s\n", src.c_str(), dst.c_str());
  // The data is already complete in dst, so a failed removal is reported but does not change the
  // result.
  if (remove(src.c_str()) != 0) fprintf(stderr, "Error: %d Cant remove: %s (copy)\n", errno, src.c_str());
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// CS__LockSem_t

CS__LockSem_t::CS__LockSem_t(const char* semId, unsigned int initRelease)
    : _psemaf(nullptr), _csemafid(nullptr), _error(0) {
  // init starts with close(), which reads both pointers; they must be null before this call.
  init(semId, initRelease);
}

CS__LockSem_t::~CS__LockSem_t() { close(); }

int CS__LockSem_t::init(const char* semId, unsigned int initRelease) {
  close();
  int flags = 0;
  // An existing semaphore is opened with its present count; initRelease matters only when this
  // process creates it. If two processes both find it missing, the later O_CREAT call opens the
  // one the other made, because O_EXCL is not given.
  sem_t* s = sem_open(semId, 0);
  if (s == SEM_FAILED && errno == ENOENT) {
    flags = O_CREAT;
    // sem_open refuses a count above the system's limit, which on Linux is INT_MAX.
    unsigned int count = std::min(initRelease, static_cast<unsigned int>(INT_MAX));
    s = sem_open(semId, O_CREAT, kFileMode, count);
  }
  if (s == SEM_FAILED) {
    _error = errno;
    fprintf(stderr, "Error: semaphore %s create: %d mode: %d flags: %d\n", semId, _error, 511, flags);
    return _error;
  }
  _psemaf = s;
  _csemafid = strdup(semId);
  _error = 0;
  return 0;
}

// Leaves both pointers null, so calling it again, or after a failed init, does nothing.
void CS__LockSem_t::close() {
  if (_psemaf) {
    int ret = sem_close(_psemaf);
    if (ret != 0) fprintf(stderr, "@@@ Deletando SEM close: %10p ret: %d errno: %d\n", (void*)_psemaf, ret, errno);
    _psemaf = nullptr;
  }
  free(_csemafid);
  _csemafid = nullptr;
}

int CS__LockSem_t::lock() {
  if (!_psemaf) return -1;
  int r;
  // A signal can interrupt the wait without the semaphore being taken; only that case is tried
  // again.
  while ((r = sem_wait(_psemaf)) != 0 && errno == EINTR) {
  }
  return r == 0 ? 0 : -1;
}

int CS__LockSem_t::unlock() {
  if (!_psemaf) return -1;
  _error = sem_post(_psemaf);
  return _error == 0 ? 0 : -1;
}

bool CS__LockSem_t::tryLock() { return _psemaf && sem_trywait(_psemaf) == 0; }

// sem_timedwait takes an absolute CLOCK_REALTIME time, so the milliseconds are added to the
// present time once. Waits repeated after a signal use the same deadline and do not lengthen the
// total.
int CS__LockSem_t::timedlock(unsigned int timeout) {
  if (!_psemaf) return -1;
  timespec deadline;
  if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) return errno;
  if (timeout == 0xFFFFFFFFu) {
    deadline.tv_sec = static_cast<time_t>(4294967295LL);
    deadline.tv_nsec = 0;
  } else {
    deadline.tv_sec += timeout / 1000;
    deadline.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
    // The nanoseconds must stay below one second or the wait is refused as invalid. With 2500 ms
    // added at .7 s, 2 s and 500000000 ns give 1200000000 ns, which becomes one more second and
    // 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  int r;
  while ((r = sem_timedwait(_psemaf, &deadline)) != 0 && errno == EINTR) {
  }
  if (r == 0) return 0;
  return errno == ETIMEDOUT ? -1 : errno;
}

// ---------------------------------------------------------------------------
// SharedMemory

SharedMemory::SharedMemory(unsigned short shm_id, unsigned long size) {
  // Backups are switched on here although init sets their limit to 0 when there is no file name.
  // That pair makes copyMemory start again at offset 0 when the region is full, instead of
  // refusing the record.
  init(shm_id, nullptr, size, true, false, false, true, 10, nullptr, false);
}

// The unnamed parameter is accepted and ignored; _lOverlapped is set to false in init.
SharedMemory::SharedMemory(unsigned short shm_id, const char* fileName, unsigned long size, bool write, bool flush,
                           bool, bool truncate, bool lbackupFile, unsigned long long max_bkp_files,
                           const char* backupDir, bool lTrimFile) {
  init(shm_id, fileName, size, write, flush, truncate, lbackupFile, max_bkp_files, backupDir, lTrimFile);
}

// Keeps the name of a shared-memory object in the system, but with backups on a mapped region's
// file is still moved to its backup slot.
SharedMemory::~SharedMemory() { Unmap(false); }

void SharedMemory::init(unsigned short shm_id, const char* fileName, unsigned long size, bool write, bool flush,
                        bool truncate, bool lbackupFile, unsigned long long max_bkp_files, const char* backupDir,
                        bool lTrimFile) {
  bool withFile = fileName && *fileName;
  if (withFile) {
    _cFileNameFull = slashes(fileName);
    size_t slash = _cFileNameFull.rfind('/');
    // For "logs\app.txt" the full name becomes "logs/app.txt", the name "app.txt" and the
    // directory "logs". A file directly under the root keeps "/" as its directory, and a bare name
    // has none to create.
    _cFileNameName = slash == std::string::npos ? _cFileNameFull : _cFileNameFull.substr(slash + 1);
    std::string dir;
    if (slash == 0)
      dir = "/";
    else if (slash != std::string::npos)
      dir = _cFileNameFull.substr(0, slash);
    if (dir == ".") dir.clear();
    int rc = makeDirectories(dir);
    if (rc != 0) fprintf(stderr, "[%d] Error %d. Create Log directory: %s\n", 1266, rc, dir.c_str());
  }
  _hFile = -1;
  _hMapFile = -1;
  _Shm_Id = shm_id;
  _DwMaximumSizeHigh = 0;
  _DwMaximumSizeLow = size;
  _DwMaximumSizeLowAll = size;
  _lWrite = write;
  _lFlush = flush;
  _lOverlapped = false;
  _lTruncate = truncate;
  _lCreateFileMapping = false;
  _lIsMapped = false;
  _lBackupFile = lbackupFile;
  _lTrimFile = lTrimFile;
  _nMaxBackupFiles = max_bkp_files;
  _nBackupFile = 0;
  _nTotalBackupFiles = 0;
  _pBufferAll = _pBuffer = nullptr;
  _lock = nullptr;
  _writeSize = 0;
  _lastOffset = 0;
  _fileSize = 0;
  if (withFile) {
    // Without a backup directory, backupName returns a bare file name, so backups land in the
    // working directory and not beside the log.
    if (lbackupFile && backupDir && *backupDir) _cDirBackupName = slashes(backupDir);
  } else {
    _nMaxBackupFiles = 0;
    _cFileNameFull.clear();
    _cFileNameName.clear();
    _cDirBackupName.clear();
    // Id 65535 leaves the name empty, which later makes openFile open nothing and Map use
    // anonymous memory.
    if (shm_id != 65535) _cShmName = kObjectPrefix + std::to_string(shm_id);
  }
}

std::string SharedMemory::backupName(uint64_t slot) const {
  char num[32];
  // Slot 7 of "app.txt" in "bak" gives "bak/app.txt.00007.log". Five digits are a minimum width;
  // larger numbers are printed in full.
  snprintf(num, sizeof num, ".%05llu.log", static_cast<unsigned long long>(slot));
  std::string dir = _cDirBackupName.empty() ? std::string() : _cDirBackupName + "/";
  return dir + _cFileNameName + num;
}

bool SharedMemory::Map(bool) {
  if (_lIsMapped) return true;
  // A file left by an earlier run is moved away before openFile, which might truncate it. Results
  // -1 (no such file) and -7 (region without a file) let the mapping go on.
  if (_lBackupFile) {
    int rc = backupFile();
    if (rc > 0 || rc == -11 || rc == -12) {
      fprintf(stderr, "[%d] Error %d. Create Backup directory: %s\n", 1382, rc, _cDirBackupName.c_str());
      return false;
    }
    // The file could not be moved away: reopening it would let new records
    // overwrite the ones it holds.
    if (rc == -6 || rc == -8) return false;
  }
  _lCreateFileMapping = true;
  if (!openFile()) {
    fprintf(stderr, "Could not create file (shmid: %d) (Error: %d).\n", _Shm_Id, errno);
    return false;
  }
  int prot = PROT_READ | (_lWrite ? PROT_WRITE : 0);
  // After a successful openFile the descriptor is negative only when the region has neither a file
  // nor an object name.
  int flags = MAP_SHARED | (_hFile < 0 ? MAP_ANONYMOUS : 0);
  void* p = mmap(nullptr, _DwMaximumSizeLowAll, prot, flags, _hFile, 0);
  if (p == MAP_FAILED) {
    fprintf(stderr, "Could not map view of file (shmid: %d) (Error: %d).\n", _Shm_Id, errno);
    closeFile(false);
    return false;
  }
  if (!_lock) {
    std::string name = slashes((kObjectPrefix + std::to_string(_Shm_Id)).c_str());
    std::replace(name.begin(), name.end(), '/', '-');
    // A first count of 1 makes the semaphore work as a mutex between processes. Its name comes
    // from the id alone, so regions with the same id share one lock even when their files differ.
    _lock = new CS__LockSem_t(name.c_str(), 1);
    if (_lock->getError() != 0) {
      fprintf(stderr, "Fail do Open semaphore: %s error: %d\n", name.c_str(), _lock->getError());
      delete _lock;
      _lock = nullptr;
    }
  }
  _pBufferAll = _pBuffer = static_cast<char*>(p);
  // A region with a file was already emptied by O_TRUNC in openFile. The lock is held because
  // other processes may have the same object mapped.
  if (_cFileNameFull.empty() && _lTruncate) {
    lock();
    memset(_pBuffer, 0, _DwMaximumSizeLow);
    unlock();
  }
  _lIsMapped = true;
  return true;
}

void SharedMemory::Unmap(bool lForceUnLink) {
  if (!_lIsMapped) return;
  // The mapping goes first: touching mapped pages beyond the end of a file that was trimmed raises
  // SIGBUS.
  if (munmap(_pBufferAll, _DwMaximumSizeLowAll) != 0) fprintf(stderr, "Error munmap: %d\n", errno);
  _pBufferAll = _pBuffer = nullptr;
  _lIsMapped = false;
  closeFile(lForceUnLink);
  delete _lock;
  _lock = nullptr;
  if (_lBackupFile) {
    // _lastOffset is the end of the latest record. A 1000000-byte region whose last record ended
    // at 4200 is cut to 4200, so the backup does not carry the unused rest; 0 means that nothing
    // was written and skips the cut.
    if (_lTrimFile && _lastOffset > 0 && _lastOffset < _DwMaximumSizeLow) trimFile(_lastOffset);
    backupFile();
  }
}

// Leaves _hFile on the file, on the named object, or at -1 with a true result for anonymous
// memory. A descriptor still open is closed first.
bool SharedMemory::openFile() {
  closeFile(false);
  if (!_cFileNameFull.empty()) {
    int flags = O_CREAT | O_CLOEXEC | (_lWrite ? O_RDWR : O_RDONLY) | (_lFlush ? O_SYNC : O_NONBLOCK) |
                (_lTruncate ? O_TRUNC : 0);
    _hFile = open(_cFileNameFull.c_str(), flags, kFileMode);
    if (_hFile < 0) {
      fprintf(stderr, "Error %d. Open file: %s\n", errno, _cFileNameFull.c_str());
      return false;
    }
    struct stat st;
    if (fstat(_hFile, &st) != 0) {
      fprintf(stderr, "Error %d. Get file size: %s\n", errno, _cFileNameFull.c_str());
      closeFile(false);
      return false;
    }
    // A writable region gets its disk blocks now: a mapped page the disk
    // cannot give later (a full file system) ends the process with SIGBUS at
    // the first write into it.
    int rc = 0;
    // posix_fallocate also grows a short file to the full size and never shrinks a longer one. It
    // returns its error number instead of setting errno, which is why rc carries the failure for
    // both branches.
    if (_lWrite)
      rc = posix_fallocate(_hFile, 0, static_cast<off_t>(_DwMaximumSizeLowAll));
    else if (static_cast<uint64_t>(st.st_size) < _DwMaximumSizeLowAll &&
             ftruncate(_hFile, static_cast<off_t>(_DwMaximumSizeLowAll)) != 0)
      rc = errno;
    if (rc != 0) {
      fprintf(stderr, "Error: %d. Truncate file: %s\n", rc, _cFileNameFull.c_str());
      closeFile(false);
      return false;
    }
    return true;
  }
  if (!_cShmName.empty()) {
    _hFile = shm_open(_cShmName.c_str(), O_RDWR | (_lTruncate ? O_TRUNC : 0), kFileMode);
    if (_hFile < 0) _hFile = shm_open(_cShmName.c_str(), O_RDWR | O_CREAT | (_lTruncate ? O_TRUNC : 0), kFileMode);
    if (_hFile < 0) {
      fprintf(stderr, "Could not open file mapping object (shmid: %d) (Error: %d).\n", _Shm_Id, errno);
      return false;
    }
    struct stat st;
    if (fstat(_hFile, &st) != 0) {
      fprintf(stderr, "Error %d. Get shm size\n", errno);
      closeFile(false);
      return false;
    }
    // A new object has size 0 and must grow before it is mapped, since access beyond its end
    // raises SIGBUS. A larger one is not cut down to this region's size.
    if (static_cast<uint64_t>(st.st_size) < _DwMaximumSizeLowAll &&
        ftruncate(_hFile, static_cast<off_t>(_DwMaximumSizeLowAll)) != 0) {
      fprintf(stderr, "Error: %d. Truncate shm\n", errno);
      closeFile(false);
      return false;
    }
  }
  return true;
}

bool SharedMemory::closeFile(bool lForceUnLink) {
  // With no descriptor open nothing is unlinked either, even when lForceUnLink is set.
  if (_hFile < 0) return true;
  bool ok = true;
  int fd = _hFile;
  if (::close(fd) != 0) {
    fprintf(stderr, "Error: %d closeFile\n", errno);
    ok = false;
  } else {
    fprintf(stderr, "close ok: %d closeFile\n", fd);
  }
  // Cleared even after a failed close, because Linux releases the descriptor anyway and its number
  // may soon belong to another file.
  _hFile = -1;
  // Removes only the name. Processes that still have the object mapped keep their memory, while
  // the next one to open the name gets a new object.
  if (lForceUnLink) {
    int rc = 0;
    const std::string& name = _cFileNameFull.empty() ? _cShmName : _cFileNameFull;
    if (!_cFileNameFull.empty())
      rc = unlink(_cFileNameFull.c_str());
    else if (!_cShmName.empty())
      rc = shm_unlink(_cShmName.c_str());
    if (rc != 0) {
      fprintf(stderr, "Error shm_unlink: %d | %s\n", errno, name.c_str());
      ok = false;
    }
  }
  return ok;
}

// Works by path on an unmapped region; Unmap calls it between unmapping and the backup.
int SharedMemory::trimFile(unsigned long length) {
  closeFile(false);
  if (_hFile >= 0 || _cFileNameFull.empty()) return -7;
  if (!exists(_cFileNameFull)) return -1;
  int rc = truncate(_cFileNameFull.c_str(), static_cast<off_t>(length));
  if (rc != 0)
    fprintf(stderr, "Error: %d. Cant resize: %s to size: %ld (trim)\n", errno, _cFileNameFull.c_str(),
            static_cast<long>(length));
  return rc;
}

int SharedMemory::backupFile() {
  closeFile(false);
  int result;
  if (_cFileNameFull.empty() || _hFile >= 0) {
    result = -7;
  } else if (_nMaxBackupFiles == 0) {
    result = 0;
  } else {
    // Runs before the file is looked for, so an unusable backup directory is reported even when
    // there is nothing to move.
    int rc = makeDirectories(_cDirBackupName);
    if (rc != 0) {
      fprintf(stderr, "Fail to create directory: %s ret: %d errno: %d\n", _cDirBackupName.c_str(), rc, errno);
      return rc;
    }
    bool present = exists(_cFileNameFull);
    // Once the first scan is done, a missing file leaves the numbering untouched. This is the
    // usual result when Map follows an Unmap that has just moved the file.
    if (!present && !firstBackup) return -1;
    uint64_t slots = _nMaxBackupFiles;
    uint64_t chosen;
    if (firstBackup) {
      // Take the first free slot from the next number on; when all are
      // taken, the one written longest ago.
      uint64_t n = (nextBackupNumber - 1) % slots + 1;
      uint64_t oldest = 0;
      time_t oldestTime = 0;
      bool allPresent = true;
      chosen = 0;
      // Visits each slot once, wrapping after the last: with three slots and a next number of 3
      // the order is 3, 1, 2. It stops at the first name that stat cannot find.
      for (uint64_t i = 0; i < slots; ++i, n = n % slots + 1) {
        struct stat st;
        if (stat(backupName(n).c_str(), &st) != 0) {
          chosen = n;
          allPresent = false;
          break;
        }
        // Slot numbers begin at 1, so an oldest of 0 means that no slot has been compared yet.
        if (oldest == 0 || st.st_mtime < oldestTime) {
          oldest = n;
          oldestTime = st.st_mtime;
        }
      }
      if (allPresent) chosen = oldest ? oldest : 1;
      firstBackup = false;
      if (!present) {
        // There is nothing to move yet, but the slot found is kept, so the next backup uses it
        // without another scan.
        nextBackupNumber = chosen;
        if (allPresent) _nBackupFile = chosen;
        return -1;
      }
    } else {
      // Later backups go round the slots without looking at what they hold.
      chosen = (nextBackupNumber - 1) % slots + 1;
    }
    _nBackupFile = chosen;
    // With three slots, 2 is followed by 3 and 3 by 1.
    nextBackupNumber = chosen % slots + 1;
    std::string target = backupName(chosen);
    // rename replaces an older backup of that name in one step. It cannot cross file systems, and
    // EXDEV, the error for that, leads to the copy instead.
    if (rename(_cFileNameFull.c_str(), target.c_str()) == 0) {
      result = 0;
    } else if (errno == EXDEV) {
      fprintf(stderr, "Error: %d. Cant rename: %s to %s, use same partition. try copy.\n", errno,
              _cFileNameFull.c_str(), target.c_str());
      result = copyAcross(_cFileNameFull, target);
      if (result != 0) return result;
    } else {
      fprintf(stderr, "Error: %d. Cant rename: %s to %s\n", errno, _cFileNameFull.c_str(), target.c_str());
      return -6;
    }
  }
  if (result == 0 || result == -7) ++_nTotalBackupFiles;
  return result;
}

bool SharedMemory::fits(unsigned long offset, unsigned long length) const {
  // Without wrapping: a huge length or offset never passes for a small one.
  return length <= _DwMaximumSizeLow && offset <= _DwMaximumSizeLow - length;
}

void SharedMemory::reportNoRoom(unsigned long offset, unsigned long length, bool failMap) {
  time_t now = time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) {
    fprintf(stderr, "[%d] Error localtime_s: %d\n", 1759, errno);
    memset(&tm, 0, sizeof tm);
  }
  unsigned long long sum = static_cast<unsigned long long>(offset) + length;
  fprintf(stderr,
          "%04d/%02d/%02d %02d:%02d:%02d.%09d Could not copy to file mapping object (shmid: %d). (Max size: %lu < "
          "%llu (offset: %lu + length: %lu)%s\n",
          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0, _Shm_Id,
          static_cast<unsigned long>(_DwMaximumSizeLow), sum, offset, length, failMap ? " (fail Map)" : "");
}

// Takes at most two rounds: one that finds no room and rotates, and one that starts at offset 0
// and either copies or fails. *offset is never advanced past the record, so the caller adds the
// length. The semaphore is not recursive: a caller that already holds lock() must pass lUnSafeCopy
// as true or it waits for itself.
bool SharedMemory::copyMemory(unsigned long* offset, const void* source, unsigned long length, bool lUnSafeCopy) {
  if (!_lWrite || !offset) return false;
  for (;;) {
    if (fits(*offset, length)) {
      if (!_lIsMapped) {
        fprintf(stderr, "Buffer not intialized. Try to call Map function");
        return false;
      }
      if (!lUnSafeCopy) lock();
      memcpy(_pBuffer + *offset, source, length);
      if (!lUnSafeCopy) unlock();
      // Follows the latest record, while _writeSize keeps the furthest end reached and bounds the
      // flush made when room runs out.
      _lastOffset = *offset + length;
      _writeSize = std::max(_writeSize, _lastOffset);
      if (_lFlush) flushMemory(*offset, length, lUnSafeCopy);
      return true;
    }
    // What was written so far goes out before the record is refused or the region is replaced or
    // reused.
    if (_writeSize != 0 && _lIsMapped) flushMemory(0, _writeSize, lUnSafeCopy);
    if (!_lBackupFile) {
      reportNoRoom(*offset, length, false);
      return false;
    }
    // At offset 0 a fresh region cannot hold the record either: fail before
    // rotating, so that no empty backup takes a slot.
    if (*offset == 0) {
      reportNoRoom(*offset, length, true);
      return false;
    }
    // Unmap moves the full file away and Map opens an empty one in its place. The region may get
    // another address, so pointers from getBuffer end here. For a size of 100, a 20-byte record at
    // 90 ends up at 0 to 19 of the new file.
    if (_nMaxBackupFiles > 0) {
      Unmap(false);
      if (!Map(true)) {
        reportNoRoom(*offset, length, true);
        return false;
      }
    } else {
      // Without backup slots the same memory is used again from the start; the old bytes stay
      // behind the new records unless truncation was asked for.
      ++_nTotalBackupFiles;
      _lastOffset = 0;
      if (_lTruncate && _lIsMapped) {
        lock();
        memset(_pBuffer, 0, _DwMaximumSizeLow);
        unlock();
      }
    }
    *offset = 0;
  }
}

bool SharedMemory::getMemory(unsigned long offset, char* dest, unsigned long length, bool lUnSafeCopy) {
  // A zero length is refused here, whereas getBuffer accepts it.
  if (length == 0 || !dest || !_lIsMapped) return false;
  if (!fits(offset, length)) {
    fprintf(stderr, "Could not read from file mapping object (shmid: %d). (Max size: %lu < %llu (offset: %lu + length: %lu)\n",
            _Shm_Id, static_cast<unsigned long>(_DwMaximumSizeLow), static_cast<unsigned long long>(offset) + length,
            offset, length);
    return false;
  }
  if (!lUnSafeCopy) lock();
  memcpy(dest, _pBuffer + offset, length);
  if (!lUnSafeCopy) unlock();
  return true;
}

void* SharedMemory::getBuffer(unsigned long offset, unsigned long length) {
  // With length 0 only the offset is checked, so an offset equal to the size gives a pointer just
  // past the end that must not be read.
  if (offset > _DwMaximumSizeLow || (length != 0 && !fits(offset, length))) {
    fprintf(stderr,
            "Could not get buffer from file mapping object (shmid: %d). (Max size: %lu < %llu (offset: %lu + length: %lu)\n",
            _Shm_Id, static_cast<unsigned long>(_DwMaximumSizeLow), static_cast<unsigned long long>(offset) + length,
            offset, length);
    return nullptr;
  }
  if (!_lIsMapped) return nullptr;
  // Taken without the lock and valid only until the region is unmapped, which a rotation in
  // copyMemory also does.
  return _pBuffer + offset;
}

bool SharedMemory::flushMemory(unsigned long offset, unsigned long length, bool lUnSafeFlush) {
  if (!_lIsMapped) return false;
  unsigned long page = static_cast<unsigned long>(pageSize());
  // msync wants an address on a page boundary, so the start moves down and the length grows by the
  // same amount. With 4096-byte pages, offset 5000 and length 100 become start 4096 and length
  // 1004, ending at 5100 as before.
  unsigned long start = offset - offset % page;
  if (!lUnSafeFlush) lock();
  int rc = msync(_pBuffer + start, length + offset % page, MS_SYNC);
  if (!lUnSafeFlush) unlock();
  if (rc != 0) {
    fprintf(stderr, "msync error: %d\n", errno);
    return false;
  }
  return true;
}

// The semaphore exists only between Map and Unmap; outside that span this and the next two methods
// return false.
bool SharedMemory::lock() { return _lock && _lock->lock() == 0; }
bool SharedMemory::unlock() { return _lock && _lock->unlock() == 0; }
bool SharedMemory::tryLock() { return _lock && _lock->tryLock(); }
// -10 tells a missing semaphore apart from the -1 of a wait that ran out of time.
int SharedMemory::timedLock(unsigned int ms) { return _lock ? _lock->timedlock(ms) : -10; }

}  // namespace tshm
