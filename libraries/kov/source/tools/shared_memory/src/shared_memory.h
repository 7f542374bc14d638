// tshm::SharedMemory: a fixed-size region that several processes can see,
// backed by a regular file, a named POSIX shared-memory object or anonymous
// shared memory. Mainly an append-only log area: records are copied at
// growing offsets; when one no longer fits, a file-backed region is trimmed
// to the data written, moved to a numbered backup
// (<backupDir>/<name>.NNNNN.log, slots 1..max reused cyclically) and made
// again empty, and the record goes to offset 0.
//
// Copies, reads and flushes are serialised across processes by the named
// semaphore tshm::CS__LockSem_t of the region's id; mapping, unmapping and
// backups belong to one thread. The backup numbering is shared by every
// object of the process, so backups of several objects must not run at the
// same time. Data files, shared-memory objects, backups and the semaphore
// are created owner-only. Diagnostics go to standard error.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <string>

namespace tshm {

class CS__LockSem_t {
 public:
  CS__LockSem_t(const char* semId, unsigned int initRelease);
  ~CS__LockSem_t();
  CS__LockSem_t(const CS__LockSem_t&) = delete;
  CS__LockSem_t& operator=(const CS__LockSem_t&) = delete;

  // Opens the named semaphore, creating it with initRelease when missing.
  // Returns the error number, 0 on success.
  int init(const char* semId, unsigned int initRelease);
  void close();  // the name stays in the system
  int lock();    // 0 or -1
  int unlock();  // 0 or -1
  bool tryLock();
  // 0 acquired, -1 at the deadline, else the error number. 0xFFFFFFFF
  // waits without a practical limit.
  int timedlock(unsigned int timeout);
  int getError() const { return _error; }

 private:
  sem_t* _psemaf;
  char* _csemafid;
  int _error;
};

class SharedMemory {
 public:
  // A region without a file (anonymous when shm_id is 65535).
  SharedMemory(unsigned short shm_id, unsigned long dwMaximumSizeLow);
  SharedMemory(unsigned short shm_id, const char* fileName, unsigned long dwMaximumSizeLow, bool write, bool flush,
               bool overlapped, bool truncate, bool lbackupFile, unsigned long long max_bkp_files,
               const char* backupDir, bool lTrimFile);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  bool Map(bool createFileMapping);
  void Unmap(bool lForceUnLink);

  // Writes a record at *offset; when it does not fit and backups are on,
  // the region is rotated and *offset becomes 0.
  bool copyMemory(unsigned long* offset, const void* source, unsigned long length, bool lUnSafeCopy);
  bool getMemory(unsigned long offset, char* dest, unsigned long length, bool lUnSafeCopy);
  // length 0: up to the end of the region.
  void* getBuffer(unsigned long offset, unsigned long length);
  bool flushMemory(unsigned long offset, unsigned long length, bool lUnSafeFlush);

  // 0 moved, -1 no file to move, -6 rename failed, -7 no file name or still
  // open, -8 copy failed, or the backup directory's error.
  int backupFile();
  int trimFile(unsigned long length);
  bool openFile();
  bool closeFile(bool lForceUnLink);

  bool lock();
  bool unlock();
  bool tryLock();
  int timedLock(unsigned int miliSeconds);  // -10 without a lock

  const char* getFileName() const { return _cFileNameFull.c_str(); }
  unsigned short getID() const { return _Shm_Id; }
  uint64_t getMaximumSizeHigh() const { return _DwMaximumSizeHigh; }
  uint64_t getMaximumSizeLow() const { return _DwMaximumSizeLow; }
  bool isWrite() const { return _lWrite; }
  bool isFlush() const { return _lFlush; }
  bool isOverlapped() const { return false; }
  bool isTruncate() const { return _lTruncate; }
  bool hasBackupFile() const { return _lBackupFile; }
  uint64_t getMaxBackupFiles() const { return _nMaxBackupFiles; }
  uint64_t getLastBackupFileNumber() const { return _nBackupFile; }
  uint64_t getNextBackupFileNumber() const {
    return _nMaxBackupFiles ? _nBackupFile % _nMaxBackupFiles + 1 : 0;
  }
  uint64_t getTotalBackupFiles() const { return _nTotalBackupFiles; }
  const char* getBackupDirectory() const { return _cDirBackupName.c_str(); }
  bool isTrimFile() const { return _lTrimFile; }
  bool isCreateFileMapping() const { return _lCreateFileMapping; }
  bool isMapped() const { return _lIsMapped; }

 private:
  void init(unsigned short shm_id, const char* fileName, unsigned long dwMaximumSizeLow, bool write, bool flush,
            bool truncate, bool lbackupFile, unsigned long long max_bkp_files, const char* backupDir,
            bool lTrimFile);
  std::string backupName(uint64_t slot) const;
  bool fits(unsigned long offset, unsigned long length) const;
  void reportNoRoom(unsigned long offset, unsigned long length, bool failMap);

  std::string _cFileNameFull;
  std::string _cFileNameName;
  std::string _cDirBackupName;
  int _hFile;
  std::string _cShmName;
  int _hMapFile;
  unsigned short _Shm_Id;
  uint64_t _DwMaximumSizeHigh;
  uint64_t _DwMaximumSizeLow;
  uint64_t _DwMaximumSizeLowAll;
  bool _lWrite;
  bool _lFlush;
  bool _lOverlapped;
  bool _lTruncate;
  bool _lCreateFileMapping;
  bool _lIsMapped;
  bool _lBackupFile;
  bool _lTrimFile;
  uint64_t _nMaxBackupFiles;
  uint64_t _nBackupFile;
  uint64_t _nTotalBackupFiles;
  char* _pBufferAll;
  char* _pBuffer;
  CS__LockSem_t* _lock;
  uint64_t _writeSize;
  uint64_t _lastOffset;
  uint64_t _fileSize;
};

}  // namespace tshm
