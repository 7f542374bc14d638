#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "libraries/kov/source/tools/shared_memory/src/shared_memory.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "tests/support/fresh_process.h"

namespace fs = std::filesystem;
using kovtest::openDescriptors;
using kovtest::readFile;
using tshm::SharedMemory;

namespace {

// A region id of this process alone, so parallel test processes never share
// a lock or an object. Its semaphore and shared-memory object are removed
// before (what a crashed run with the same id left) and after the test.
struct RegionId {
  RegionId() : RegionId(static_cast<unsigned short>(20000 + getpid() % 20000)) {}
  explicit RegionId(unsigned short other) : id(other) { clean(); }
  ~RegionId() { clean(); }
  void clean() const {
    const std::string name = "_Local_MyFileMappingObject-" + std::to_string(id);
    sem_unlink(name.c_str());
    shm_unlink(name.c_str());
  }
  unsigned short id;
};

struct Dir {
  explicit Dir(const char* base = "/tmp") {
    std::string tmpl = std::string(base) + "/kov-shm-XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~Dir() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

unsigned modeOf(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

std::string record(char c, size_t n) { return std::string(n, c); }

bool put(SharedMemory& m, unsigned long& offset, const std::string& data) {
  bool ok = m.copyMemory(&offset, data.data(), data.size(), false);
  if (ok) offset += data.size();
  return ok;
}

TEST(KovSharedMemory, RecordsRotateThroughNumberedBackups) {
  IN_A_FRESH_PROCESS();
  RegionId rid;
  Dir dir;
  std::string file = dir / "logs/app.log";
  SharedMemory m(rid.id, file.c_str(), 100, true, false, false, false, true, 3, (dir / "old").c_str(), true);
  ASSERT_TRUE(m.Map(true));
  EXPECT_EQ(fs::file_size(file), 100u);
  EXPECT_EQ(modeOf(file), 0600u);
  unsigned long off = 0;
  char c = 'a';
  for (int rotation = 0; rotation < 4; ++rotation) {
    std::string full = record(c, 40) + record(static_cast<char>(c + 1), 40);
    ASSERT_TRUE(put(m, off, record(c, 40)));
    ASSERT_TRUE(put(m, off, record(static_cast<char>(c + 1), 40)));
    unsigned long at = off;
    ASSERT_TRUE(m.copyMemory(&at, record('z', 40).data(), 40, false));  // 80 + 40 > 100: rotate
    EXPECT_EQ(at, 0u) << "the record goes to the start of the fresh file";
    uint64_t slot = rotation % 3 + 1;
    EXPECT_EQ(m.getLastBackupFileNumber(), slot);
    EXPECT_EQ(m.getNextBackupFileNumber(), slot % 3 + 1);
    std::string bak = dir / ("old/app.log.0000" + std::to_string(slot) + ".log");
    EXPECT_EQ(readFile(bak), full) << "trimmed to the data written";
    EXPECT_EQ(modeOf(bak), 0600u);
    std::string fresh = readFile(file);
    ASSERT_EQ(fresh.size(), 100u);
    EXPECT_EQ(fresh.substr(0, 40), record('z', 40));
    EXPECT_EQ(fresh.substr(40), std::string(60, '\0'));
    off = 0;  // the next round writes over the 'z' record
    c = static_cast<char>(c + 2);
  }
  EXPECT_EQ(m.getTotalBackupFiles(), 4u);
  EXPECT_FALSE(fs::exists(dir / "old/app.log.00004.log"));
  m.Unmap(false);  // the last file is trimmed and backed up as well: slot 2
  EXPECT_EQ(readFile(dir / "old/app.log.00002.log"), record('z', 40));
  EXPECT_FALSE(fs::exists(file));
}

TEST(KovSharedMemory, ExactFitStaysOneByteMoreRotatesAndOversizeFails) {
  IN_A_FRESH_PROCESS();
  RegionId rid;
  Dir dir;
  std::string file = dir / "r.log";
  SharedMemory m(rid.id, file.c_str(), 100, true, false, false, false, true, 5, dir.path.c_str(), true);
  ASSERT_TRUE(m.Map(true));
  unsigned long off = 60;
  ASSERT_TRUE(m.copyMemory(&off, record('x', 40).data(), 40, false));
  EXPECT_EQ(off, 60u);
  EXPECT_EQ(m.getTotalBackupFiles(), 0u);
  EXPECT_EQ(readFile(file).substr(60), record('x', 40));

  off = 60;
  ASSERT_TRUE(m.copyMemory(&off, record('y', 41).data(), 41, false));
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(readFile(file).substr(0, 41), record('y', 41));
  EXPECT_EQ(readFile(dir / "r.log.00001.log").substr(60), record('x', 40));

  testing::internal::CaptureStderr();
  off = 0;
  EXPECT_FALSE(m.copyMemory(&off, record('w', 101).data(), 101, false));
  off = 50;
  EXPECT_FALSE(m.copyMemory(&off, record('w', 101).data(), 101, false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(".000000000 Could not copy to file mapping object (shmid: " + std::to_string(rid.id) +
                     "). (Max size: 100 < 101 (offset: 0 + length: 101) (fail Map)\n"),
            std::string::npos)
      << err;
  // One rotation at most: the attempt from offset 50 backed up the file
  // once, and the one from offset 0 not at all.
  EXPECT_TRUE(fs::exists(dir / "r.log.00002.log"));
  EXPECT_FALSE(fs::exists(dir / "r.log.00003.log"));

  // Offsets that would wrap around never pass for small ones.
  unsigned long huge = ~0ul - 10;
  char buf[32];
  EXPECT_FALSE(m.getMemory(huge, buf, 20, false));
  EXPECT_EQ(m.getBuffer(huge, 20), nullptr);
  EXPECT_EQ(m.getBuffer(101, 0), nullptr);
  EXPECT_NE(m.getBuffer(0, 0), nullptr);
  EXPECT_FALSE(m.getMemory(0, buf, 0, false));
  ASSERT_TRUE(m.getMemory(0, buf, 5, false));
  EXPECT_EQ(std::string(buf, 5), std::string(5, '\0')) << "the region is the fresh file";
}

TEST(KovSharedMemory, WithoutBackupsAFullRegionRefusesTheRecord) {
  RegionId rid;
  Dir dir;
  std::string file = dir / "plain.dat";
  SharedMemory m(rid.id, file.c_str(), 64, true, true, false, false, false, 0, nullptr, false);
  unsigned long off = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.copyMemory(&off, "abc", 3, false));
  std::string notMapped = testing::internal::GetCapturedStderr();
  EXPECT_NE(notMapped.find("Buffer not intialized. Try to call Map function"), std::string::npos);
  ASSERT_TRUE(m.Map(true));
  ASSERT_TRUE(put(m, off, record('q', 60)));
  testing::internal::CaptureStderr();
  unsigned long at = off;
  EXPECT_FALSE(m.copyMemory(&at, "abcdef", 6, false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(Max size: 64 < 66 (offset: 60 + length: 6)\n"), std::string::npos) << err;
  EXPECT_EQ(at, 60u);
  m.Unmap(false);
  EXPECT_EQ(readFile(file).substr(0, 60), record('q', 60));
  EXPECT_EQ(fs::file_size(file), 64u) << "no backup, no trim";
}

// Without backups an existing file is mapped as it is: its records stay,
// a second Map is the same mapping, a reader sees them and cannot write
// (it cannot extend the file either: a shorter one is refused), the
// truncate flag empties it, and Unmap(true) removes it.
TEST(KovSharedMemory, ExistingFileIsKeptReadOrEmptiedAsAsked) {
  RegionId rid;
  Dir dir;
  std::string file = dir / "data.bin";
  std::ofstream(file) << "records of an earlier run";
  testing::internal::CaptureStderr();
  SharedMemory shortReader(rid.id, file.c_str(), 64, false, false, false, false, false, 0, nullptr, false);
  EXPECT_FALSE(shortReader.Map(true));
  testing::internal::GetCapturedStderr();

  SharedMemory keep(rid.id, file.c_str(), 64, true, false, false, false, false, 0, nullptr, false);
  EXPECT_FALSE(keep.isCreateFileMapping());
  ASSERT_TRUE(keep.Map(true));
  EXPECT_TRUE(keep.isCreateFileMapping());
  EXPECT_EQ(fs::file_size(file), 64u) << "extended to the region";
  char* at = static_cast<char*>(keep.getBuffer(0, 0));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(std::string(at, 7), "records");
  ASSERT_TRUE(keep.Map(true));
  EXPECT_EQ(keep.getBuffer(0, 0), at) << "mapped once";
  // Trimmed while mapped: the file is cut, not removed.
  EXPECT_EQ(keep.trimFile(7), 0);
  EXPECT_EQ(readFile(file), "records");
  keep.Unmap(false);
  fs::resize_file(file, 64);
  {
    SharedMemory reader(rid.id, file.c_str(), 64, false, false, false, false, false, 0, nullptr, false);
    ASSERT_TRUE(reader.Map(true));
    char buf[7] = {0};
    ASSERT_TRUE(reader.getMemory(0, buf, 7, false));
    EXPECT_EQ(std::string(buf, 7), "records");
    unsigned long off = 0;
    EXPECT_FALSE(reader.copyMemory(&off, "x", 1, false)) << "a read-only region takes no record";
  }

  SharedMemory emptied(rid.id, file.c_str(), 64, true, false, false, true, false, 0, nullptr, false);
  ASSERT_TRUE(emptied.Map(true));
  EXPECT_EQ(readFile(file), std::string(64, '\0'));
  emptied.Unmap(true);
  EXPECT_FALSE(fs::exists(file));
}

// Each copy, read and flush takes the region's lock once and gives it back:
// afterwards the lock is free for exactly one holder.
TEST(KovSharedMemory, CopiesReadsAndFlushesGiveTheLockBack) {
  RegionId rid;
  Dir dir;
  std::string file = dir / "l.log";
  SharedMemory m(rid.id, file.c_str(), 4096, true, true, false, false, false, 0, nullptr, false);
  ASSERT_TRUE(m.Map(true));
  char buf[4];
  for (bool unsafe : {false, true}) {
    SCOPED_TRACE(unsafe ? "unsafe" : "locked");
    unsigned long off = 10;
    ASSERT_TRUE(m.copyMemory(&off, "abcd", 4, unsafe));
    ASSERT_TRUE(m.getMemory(10, buf, 4, unsafe));
    EXPECT_EQ(std::string(buf, 4), "abcd");
    ASSERT_TRUE(m.flushMemory(904, 20, unsafe));  // from inside a page
    EXPECT_TRUE(m.tryLock());
    EXPECT_FALSE(m.tryLock()) << "the lock was given back once too often";
    EXPECT_EQ(m.timedLock(1), -1);
    EXPECT_TRUE(m.unlock());
  }
  // A record as large as the region fits at its start.
  unsigned long start = 0;
  EXPECT_TRUE(m.copyMemory(&start, std::string(4096, 'f').data(), 4096, false));
  m.Unmap(false);
  EXPECT_FALSE(m.flushMemory(0, 1, false));
  EXPECT_FALSE(m.getMemory(0, buf, 1, false));
}

TEST(KovSharedMemory, LeftoverFileOfAnEarlierRunIsBackedUpFirst) {
  IN_A_FRESH_PROCESS();
  RegionId rid;
  Dir dir;
  std::string file = dir / "run.log";
  std::ofstream(file) << "earlier run";
  SharedMemory m(rid.id, file.c_str(), 32, true, false, false, false, true, 3, nullptr, true);
  Dir cwd;  // without a backup directory the backup lands in the working directory
  fs::path old = fs::current_path();
  fs::current_path(cwd.path);
  const bool mapped = m.Map(true);
  fs::current_path(old);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(readFile(cwd / "run.log.00001.log"), "earlier run");
  EXPECT_EQ(readFile(file), std::string(32, '\0'));
  // Its end backs this run up too: there as well, not where the test started.
  // Nothing was written, so there is nothing to trim it to.
  fs::current_path(cwd.path);
  m.Unmap(false);
  fs::current_path(old);
  EXPECT_EQ(readFile(cwd / "run.log.00002.log"), std::string(32, '\0'));
}

// A region that was never mapped leaves its file alone at its end, and one
// whose file cannot be opened or whose size is nothing is refused at the map.
TEST(KovSharedMemory, UnmappedOrUnopenableRegionTouchesNoFile) {
  RegionId rid;
  Dir dir;
  std::string file = dir / "n.log";
  std::ofstream(file) << "left alone";
  { SharedMemory never(rid.id, file.c_str(), 16, true, false, false, false, true, 2, dir.path.c_str(), true); }
  EXPECT_EQ(readFile(file), "left alone");
  EXPECT_FALSE(fs::exists(dir / "n.log.00001.log"));

  std::ofstream(dir / "blocker") << "x";
  const int before = openDescriptors();
  testing::internal::CaptureStderr();
  SharedMemory unopenable(rid.id, (dir / "blocker/x.log").c_str(), 16, true, false, false, false, false, 0, nullptr,
                          false);
  EXPECT_FALSE(unopenable.Map(true));
  SharedMemory empty(rid.id, 0);
  EXPECT_FALSE(empty.Map(true));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error 20. Open file: " + dir / "blocker/x.log\nCould not create file (shmid: "), std::string::npos)
      << err;
  EXPECT_NE(err.find("Could not map view of file (shmid: " + std::to_string(rid.id) + ") (Error: 22)."),
            std::string::npos)
      << err;
  EXPECT_FALSE(unopenable.isMapped());
  EXPECT_FALSE(empty.isMapped());
  EXPECT_EQ(openDescriptors(), before) << "a refused map keeps no descriptor";
  EXPECT_TRUE(empty.closeFile(false)) << "nothing open, nothing to fail";
}

TEST(KovSharedMemory, FirstBackupTakesTheFirstFreeSlot) {
  IN_A_FRESH_PROCESS();
  RegionId rid;
  Dir dir;
  for (int slot : {1, 2}) std::ofstream(dir / ("a.log.0000" + std::to_string(slot) + ".log")) << "keep";
  std::string file = dir / "a.log";
  std::string fileB = dir / "b.log";
  SharedMemory a(rid.id, file.c_str(), 16, true, false, false, false, true, 3, dir.path.c_str(), false);
  ASSERT_TRUE(a.Map(true));
  unsigned long off = 10;
  ASSERT_TRUE(a.copyMemory(&off, "0123456789", 10, false));
  EXPECT_EQ(a.getLastBackupFileNumber(), 3u);
  EXPECT_EQ(readFile(dir / "a.log.00001.log"), "keep");
  // A second object of the process goes on with the same numbering.
  RegionId second(static_cast<unsigned short>(rid.id + 1));
  SharedMemory b(second.id, fileB.c_str(), 16, true, false, false, false, true, 3, dir.path.c_str(), false);
  ASSERT_TRUE(b.Map(true));
  off = 10;
  ASSERT_TRUE(b.copyMemory(&off, "0123456789", 10, false));
  EXPECT_EQ(b.getLastBackupFileNumber(), 1u);
  EXPECT_TRUE(fs::exists(dir / "b.log.00001.log"));
}

TEST(KovSharedMemory, WhenAllSlotsAreTakenTheOldestIsReused) {
  IN_A_FRESH_PROCESS();
  RegionId rid;
  Dir dir;
  const time_t base = 1700000000;
  for (int slot = 1; slot <= 3; ++slot) {
    std::string p = dir / ("o.log.0000" + std::to_string(slot) + ".log");
    std::ofstream(p) << "slot " << slot;
    timespec t[2] = {{base + (slot == 2 ? 0 : 100 * slot), 0}, {base + (slot == 2 ? 0 : 100 * slot), 0}};
    utimensat(AT_FDCWD, p.c_str(), t, 0);
  }
  std::string file = dir / "o.log";
  std::ofstream(file) << "current";
  SharedMemory m(rid.id, file.c_str(), 16, true, false, false, false, true, 3, dir.path.c_str(), false);
  ASSERT_TRUE(m.Map(true));
  EXPECT_EQ(readFile(dir / "o.log.00002.log"), "current");
  EXPECT_EQ(m.getLastBackupFileNumber(), 2u);
  EXPECT_EQ(readFile(dir / "o.log.00001.log"), "slot 1");
}

TEST(KovSharedMemory, BackupAcrossFileSystemsIsCopied) {
  IN_A_FRESH_PROCESS();
  if (!fs::exists("/dev/shm")) GTEST_SKIP() << "no second file system here";
  RegionId rid;
  Dir dir;
  Dir other("/dev/shm");
  std::string file = dir / "x.log";
  SharedMemory m(rid.id, file.c_str(), 16, true, false, false, false, true, 2, other.path.c_str(), true);
  ASSERT_TRUE(m.Map(true));
  unsigned long off = 0;
  ASSERT_TRUE(put(m, off, "hello"));
  testing::internal::CaptureStderr();
  const int mapped = openDescriptors();
  m.Unmap(false);
  EXPECT_EQ(openDescriptors(), mapped - 1) << "only the region's own descriptor is closed, the copy's too";
  std::string err = testing::internal::GetCapturedStderr();
  struct stat a, b;
  stat(dir.path.c_str(), &a);
  stat(other.path.c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "same file system";
  EXPECT_NE(err.find("use same partition. try copy."), std::string::npos) << err;
  EXPECT_NE(err.find("OK: copy: " + file), std::string::npos) << err;
  EXPECT_EQ(readFile(other / "x.log.00001.log"), "hello");
  EXPECT_EQ(modeOf(other / "x.log.00001.log"), 0600u);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(m.getTotalBackupFiles(), 1u) << "a copied backup counts as one";
}

TEST(KovSharedMemory, FileThatCannotBeBackedUpIsNotReopened) {
  RegionId rid;
  Dir dir;
  std::ofstream(dir / "blocker") << "x";
  std::string file = dir / "f.log";
  std::ofstream(file) << "precious";
  SharedMemory blocked(rid.id, file.c_str(), 16, true, false, false, false, true, 2, (dir / "blocker").c_str(), false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(blocked.Map(true));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[1382] Error -11. Create Backup directory: " + dir / "blocker"), std::string::npos) << err;

  // The only slot's name is taken by a directory: the rename fails.
  fs::create_directories(dir / "f.log.00001.log/inside");
  SharedMemory m(rid.id, file.c_str(), 16, true, false, false, false, true, 1, dir.path.c_str(), false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.Map(true));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cant rename: " + file), std::string::npos) << err;
  EXPECT_EQ(readFile(file), "precious");
}

// A backup that must be copied to another file system and cannot be (its
// slot's name is a directory there) leaves the file where it is, unopened.
TEST(KovSharedMemory, FileWhoseCopyFailsIsNotReopened) {
  if (!fs::exists("/dev/shm")) GTEST_SKIP() << "no second file system here";
  RegionId rid;
  Dir dir;
  Dir other("/dev/shm");
  struct stat a, b;
  ASSERT_EQ(stat(dir.path.c_str(), &a), 0);
  ASSERT_EQ(stat(other.path.c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "same file system";
  std::string file = dir / "c.log";
  std::ofstream(file) << "precious";
  fs::create_directories(other / "c.log.00001.log/inside");
  SharedMemory m(rid.id, file.c_str(), 16, true, false, false, false, true, 1, other.path.c_str(), false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.Map(true));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cant copy: " + file), std::string::npos) << err;
  EXPECT_FALSE(m.isMapped());
  EXPECT_EQ(readFile(file), "precious");
}

// A file region larger than the room left on its file system is refused at
// the map with the system's error, instead of a SIGBUS at the first record
// that reaches a page the disk cannot give.
TEST(KovSharedMemory, RegionThatDoesNotFitOnItsDiskIsRefusedAtTheMap) {
  RegionId rid;
  Dir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A private 64 KiB file system, gone with this process.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", dir.path.c_str(), "tmpfs", 0, "size=64k") != 0)
      _exit(77);
    SharedMemory m(rid.id, (dir / "app.log").c_str(), 256 * 1024, true, false, false, false, false, 0, nullptr, false);
    if (!m.Map(true)) _exit(2);
    unsigned long off = 0;
    _exit(put(m, off, record('r', 200 * 1024)) ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 77) GTEST_SKIP() << "no private mount here";
  ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
  EXPECT_EQ(WEXITSTATUS(st), 2);
}

TEST(KovSharedMemory, NamedObjectIsSharedAndOwnerOnly) {
  RegionId rid;
  std::string object = "/dev/shm/_Local_MyFileMappingObject-" + std::to_string(rid.id);
  SharedMemory writer(rid.id, 4096);
  ASSERT_TRUE(writer.Map(true));
  EXPECT_EQ(writer.getMaxBackupFiles(), 0u);
  EXPECT_EQ(modeOf(object), 0600u);
  EXPECT_EQ(modeOf("/dev/shm/sem._Local_MyFileMappingObject-" + std::to_string(rid.id)), 0600u);
  pid_t child = fork();
  if (child == 0) {
    SharedMemory reader(rid.id, 4096);
    char buf[6] = {0};
    bool ok = reader.Map(true);
    for (int i = 0; ok && i < 500 && memcmp(buf, "ready", 5) != 0; ++i) {
      reader.getMemory(100, buf, 5, false);
      usleep(10000);
    }
    unsigned long off = 200;
    ok = ok && memcmp(buf, "ready", 5) == 0 && reader.copyMemory(&off, "reply", 5, false);
    _exit(ok ? 0 : 1);
  }
  unsigned long off = 100;
  ASSERT_TRUE(writer.copyMemory(&off, "ready", 5, false));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buf[6] = {0};
  ASSERT_TRUE(writer.getMemory(200, buf, 5, false));
  EXPECT_STREQ(buf, "reply");

  // A full region without slots starts again at offset 0.
  unsigned long at = 4090;
  ASSERT_TRUE(writer.copyMemory(&at, "0123456789", 10, false));
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(writer.getTotalBackupFiles(), 2u) << "one pass at the map, one rewind";
  writer.Unmap(true);
  EXPECT_FALSE(fs::exists(object));
}

TEST(KovSharedMemory, AnonymousRegionIsSharedWithChildren) {
  SharedMemory m(65535, 4096);
  ASSERT_TRUE(m.Map(true));
  pid_t child = fork();
  if (child == 0) {
    unsigned long off = 0;
    _exit(m.copyMemory(&off, "from child", 10, true) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(static_cast<char*>(m.getBuffer(0, 10)), 10), "from child");
  m.Unmap(true);
  sem_unlink("_Local_MyFileMappingObject-65535");
}

TEST(KovSharedMemory, LockIsSharedByIdAndTimesOut) {
  RegionId rid;
  std::string name = "_Local_MyFileMappingObject-" + std::to_string(rid.id);
  tshm::CS__LockSem_t a(name.c_str(), 1), b(name.c_str(), 5);
  ASSERT_EQ(a.getError(), 0);
  ASSERT_EQ(b.getError(), 0);
  EXPECT_EQ(a.lock(), 0);
  EXPECT_FALSE(b.tryLock()) << "the second opener shares the first one's count";
  EXPECT_EQ(b.timedlock(50), -1);
  EXPECT_EQ(a.unlock(), 0);
  EXPECT_EQ(b.timedlock(0xFFFFFFFFu), 0);
  EXPECT_EQ(b.unlock(), 0);
  Dir dir;
  std::ofstream(dir / "blocker") << "x";
  testing::internal::CaptureStderr();
  SharedMemory none(rid.id, (dir / "blocker/x").c_str(), 16, true, false, false, false, false, 0, nullptr, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(none.timedLock(10), -10);
  EXPECT_FALSE(none.lock());
}

// A semaphore name the system refuses leaves a lock that refuses every
// operation instead of waiting on nothing; init with a good name mends it.
// A count above the system's largest is taken as the largest.
TEST(KovSharedMemory, LockThatCannotBeOpenedRefusesEveryOperation) {
  RegionId rid;
  testing::internal::CaptureStderr();
  tshm::CS__LockSem_t bad("kov/not-a-name", 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.getError(), EINVAL);
  EXPECT_NE(err.find("Error: semaphore kov/not-a-name create: 22 mode: 511 flags: 0\n"), std::string::npos) << err;
  EXPECT_EQ(bad.lock(), -1);
  EXPECT_EQ(bad.unlock(), -1);
  EXPECT_FALSE(bad.tryLock());
  EXPECT_EQ(bad.timedlock(10), -1);
  const std::string name = "_Local_MyFileMappingObject-" + std::to_string(rid.id);
  ASSERT_EQ(bad.init(name.c_str(), 0xFFFFFFFFu), 0);
  EXPECT_EQ(bad.getError(), 0);
  EXPECT_EQ(bad.lock(), 0);
  EXPECT_TRUE(bad.tryLock()) << "the count is far above one";
  EXPECT_EQ(bad.unlock(), 0);
  EXPECT_EQ(bad.unlock(), 0);
}

}  // namespace
