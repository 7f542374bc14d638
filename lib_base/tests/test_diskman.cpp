/*
 * Tests for the local disk manager, run on real files in scratch directories and on a few system
 * paths. They go through the proxy that makes its manager on demand, the manager's file, directory
 * and path calls, and then the two tables beneath it: the handle list and the registry of open
 * files. Many checks pair a return value with FileError, because the last error is state that
 * later calls overwrite, so the order of calls within a test matters. The registry glbFileExcl,
 * the factory pointer getNewDM, the working directory and descriptor 0 belong to the whole
 * process; tests that change them must put them back.
 */
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib_base/diskman.h"
#include "lib_base/stringlist.h"
#include "lib_base/diskmanlocal.h"
#include "lib_base/filehandles.h"
#include "lib_base/zixassert.h"
#include "lib_base/zixmem.h"
#include "counted_heap.h"
#include "test_diskman_support.h"

using filetest::ScratchDir;
using velmorix::tString;

namespace {

// Restores the process's working directory.
struct CwdGuard {
  // When getcwd fails, saved stays false and the destructor leaves the working directory alone
  // instead of changing to an unset buffer.
  CwdGuard() { saved = getcwd(buf, sizeof buf) != nullptr; }
  ~CwdGuard() {
    // A destructor cannot use the ASSERT macros, which return from the function, so a failed
    // return is recorded as a non-fatal failure.
    if (saved && chdir(buf) != 0) ADD_FAILURE() << "cannot restore working directory";
  }
  char buf[4096];
  bool saved;
};

// Runs f and returns the text of the assertion it raises. The exception is thrown as a pointer, so
// the catcher must delete it, and the text is copied out first. A null text gives "", while a call
// that raises nothing gives "<no assertion>", which keeps the two cases apart in a failed
// comparison.
template <class F>
std::string AssertText(F f) {
  try {
    f();
  } catch (tAssertException* e) {
    std::string text = e->extra ? e->extra : "";
    delete e;
    return text;
  }
  return "<no assertion>";
}

TEST(DiskManProxy, MakesItsManagerOnFirstUseOnly) {
  ScratchDir dir;
  filetest::WriteFile(dir / "a", "x");
  {
    tDiskManLocal idle("", "");
    EXPECT_FALSE(idle.HasHandler());
  }
  tDiskManLocal one("", ""), two("", "");
  // Asking for the last error already counts as a use: this first call makes the manager, so
  // HasHandler is true right after it.
  EXPECT_EQ(FE_SUCESS, one.FileError());
  EXPECT_TRUE(one.HasHandler());
  // Mode 0 is a shared open, so the same file can be opened twice and each open takes its own
  // handle number.
  EXPECT_EQ(1, one.FileOpen((dir / "a").c_str(), 0));
  EXPECT_EQ(2, one.FileOpen((dir / "a").c_str(), 0));
  // Each proxy has its own manager, so its own handle numbers.
  EXPECT_EQ(1, two.FileOpen((dir / "a").c_str(), 0));
}

// The factory is a plain function without captures, so what it observes has to be kept at
// namespace scope.
std::string gFactoryArgs;
int gFactoryCalls = 0;
// Records the directories it was given, then returns a real manager built with empty ones. The
// names "cur" and "root" therefore need not exist for the calls that follow.
tDiskManAbs* CountingFactory(mscpchar aCurDir, mscpchar aRootDir) {
  ++gFactoryCalls;
  gFactoryArgs = std::string(aCurDir) + "|" + aRootDir;
  return __getNewDMLocal("", "");
}

TEST(DiskManProxy, FactoryGetsTheConstructionDirectoriesOnce) {
  // The hook is global. It is put back at the end of the test, and the checks in between are
  // EXPECTs, which do not leave the function early; an ASSERT here could skip the restore and
  // leave later tests on the counting factory.
  getNewDMFunc saved = getNewDM;
  getNewDM = CountingFactory;
  gFactoryCalls = 0;
  {
    tDiskManLocal idle("cur", "root");
  }
  EXPECT_EQ(0, gFactoryCalls);
  {
    tDiskManLocal used("cur", "root");
    // Two different calls on the same proxy must lead to one factory call, with the directories
    // passed at construction.
    used.FileExists("/");
    used.GetCurDir();
    EXPECT_EQ(1, gFactoryCalls);
    EXPECT_EQ("cur|root", gFactoryArgs);
  }
  getNewDM = saved;
}

TEST(DiskManProxy, DestroyingAProxyClosesItsFilesAndRegistrations) {
  ScratchDir dir;
  std::string f = dir / "held";
  filetest::WriteFile(f, "x");
  tDiskManLocal other;
  {
    tDiskManLocal owner;
    // The file is deliberately left open, so the end of this scope has to release both the file
    // lock and the registry entry. If either stayed behind, the exclusive open after the scope
    // would be refused.
    ASSERT_GT(owner.FileOpen(f.c_str(), MSOM_EXCLUSIVE), 0);
    EXPECT_EQ(-1, other.FileOpen(f.c_str(), 0));
    // The count is 1 and not 2 because the refused open by the other proxy must not be registered.
    EXPECT_EQ(1, glbFileExcl.OpenCount(f.c_str()));
  }
  EXPECT_EQ(0, glbFileExcl.OpenCount(f.c_str()));
  EXPECT_GT(other.FileOpen(f.c_str(), MSOM_EXCLUSIVE), 0);
}

TEST(DiskManFiles, HandleNumbersReuseTheLowestFreeSlot) {
  ScratchDir dir;
  tDiskManLocalAbs dm("", "");
  std::string a = dir / "a", b = dir / "b", c = dir / "c", d = dir / "d";
  for (auto& n : {a, b, c, d}) filetest::WriteFile(n, "x");
  EXPECT_EQ(1, dm.FileOpen(a.c_str(), 0));
  EXPECT_EQ(2, dm.FileOpen(b.c_str(), 0));
  EXPECT_EQ(3, dm.FileOpen(c.c_str(), 0));
  // Freeing 2 leaves a gap between 1 and 3, and the next open fills it instead of taking 4.
  EXPECT_TRUE(dm.FileClose(2));
  EXPECT_EQ(2, dm.FileOpen(d.c_str(), 0));
  EXPECT_STREQ(d.c_str(), dm.GetFileName(2).Str());
  EXPECT_TRUE(dm.FileClose(3));
  // The list does not shrink when its last handle is closed. Number 3 stays in range but empty, so
  // it answers with -1 and an empty name, whereas a number outside 1 to Count raises an assertion.
  EXPECT_EQ(3, dm.HandleList()->Count());
  EXPECT_EQ(mshandle(-1), dm.SystemHandle(3));
  EXPECT_STREQ("", dm.GetFileName(3).Str());
  EXPECT_EQ(3, dm.FileOpen(c.c_str(), 0));
  EXPECT_NE(mshandle(-1), dm.SystemHandle(3));
  EXPECT_EQ(dm.SystemHandle(3), dm.HandleList()->GetAnyHandle(3));  // the last slot is in range
  // GetAnyHandle is the lenient lookup: for the out-of-range numbers 0 and 4 it returns -1, where
  // SystemHandle and FileRead below assert.
  EXPECT_EQ(mshandle(-1), dm.HandleList()->GetAnyHandle(0));
  EXPECT_EQ(mshandle(-1), dm.HandleList()->GetAnyHandle(4));
  EXPECT_EQ("invalid handle used", AssertText([&] { dm.SystemHandle(0); }));
  EXPECT_EQ("invalid handle used", AssertText([&] { dm.FileRead(4, nullptr, 0); }));
}

TEST(DiskManFiles, SharedOpensCoexistAndExclusiveWaitsForTheirClose) {
  ScratchDir dir;
  std::string f = dir / "shared";
  filetest::WriteFile(f, "x");
  tDiskManLocalAbs dm("", "");
  mshandleF h1 = dm.FileOpen(f.c_str(), 0), h2 = dm.FileOpen(f.c_str(), 0);
  EXPECT_GT(h1, 0);
  EXPECT_GT(h2, 0);
  EXPECT_NE(h1, h2);
  // Exclusive access is refused even to the manager that holds the two shared opens itself; both
  // must be closed first.
  EXPECT_EQ(-1, dm.FileOpen(f.c_str(), MSOM_EXCLUSIVE));
  EXPECT_EQ(FE_FAILED, dm.FileError());
  // Another manager conflicts exactly as another process would.
  tDiskManLocalAbs other("", "");
  EXPECT_EQ(-1, other.FileOpen(f.c_str(), MSOM_EXCLUSIVE));
  dm.FileClose(h1);
  dm.FileClose(h2);
  mshandleF ex = other.FileOpen(f.c_str(), MSOM_EXCLUSIVE);
  EXPECT_GT(ex, 0);
  EXPECT_EQ(-1, dm.FileOpen(f.c_str(), 0));
  // A name written another way is another registry name, but the file lock
  // still refuses it.
  std::string other_spelling = dir.path() + "/./shared";
  EXPECT_EQ(-1, dm.FileOpen(other_spelling.c_str(), 0));
  // The refused open must leave no entry under the second spelling, or that name would still look
  // open after the file is free again.
  EXPECT_EQ(0, glbFileExcl.OpenCount(other_spelling.c_str()));
}

TEST(DiskManFiles, LocksMeetTheFlockToolBothWays) {
  ScratchDir dir;
  std::string f = dir / "locked";
  filetest::WriteFile(f, "x");
  tDiskManLocalAbs dm("", "");
  // A result of 0 means the tool got its lock and 1 that it was refused. This first call shows
  // that the file starts out unlocked.
  EXPECT_EQ(0, filetest::TryFlockTool(f, "-x"));
  mshandleF shared = dm.FileOpen(f.c_str(), 0);
  ASSERT_GT(shared, 0);
  EXPECT_EQ(1, filetest::TryFlockTool(f, "-x"));
  EXPECT_EQ(0, filetest::TryFlockTool(f, "-s"));
  dm.FileClose(shared);
  mshandleF excl = dm.FileOpen(f.c_str(), MSOM_EXCLUSIVE);
  ASSERT_GT(excl, 0);
  EXPECT_EQ(1, filetest::TryFlockTool(f, "-s"));
  dm.FileClose(excl);
  {
    filetest::FlockHolder holder(f, "-s", dir / "ready_s");
    // Without waiting for the holder to have its lock, the opens below would race with it and
    // could succeed by chance.
    ASSERT_TRUE(holder.ready());
    mshandleF h = dm.FileOpen(f.c_str(), 0);
    EXPECT_GT(h, 0);
    dm.FileClose(h);
    EXPECT_EQ(-1, dm.FileOpen(f.c_str(), MSOM_EXCLUSIVE));
    EXPECT_EQ(FE_FAILED, dm.FileError());
  }
  {
    filetest::FlockHolder holder(f, "-x", dir / "ready_x");
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(-1, dm.FileOpen(f.c_str(), 0));
    // A refused create leaves the contents alone.
    EXPECT_EQ(-1, dm.FileCreate(f.c_str(), 0));
    // Emptying the file has to wait until the lock is granted; truncating as part of the open
    // would already have lost the "x" here.
    EXPECT_EQ("x", filetest::ReadFile(f));
  }
  EXPECT_GT(dm.FileOpen(f.c_str(), MSOM_EXCLUSIVE), 0);
}

TEST(DiskManFiles, OpenErrorsCarryTheMappedCode) {
  ScratchDir dir;
  tDiskManLocalAbs dm("", "");
  std::string missing = dir / "missing";
  EXPECT_EQ(-1, dm.FileOpen(missing.c_str(), 0));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());
  // MSOM_CREATE makes the file but not the directories above it, so a missing parent is still
  // reported as not found.
  EXPECT_EQ(-1, dm.FileOpen((dir / "nodir/x").c_str(), MSOM_CREATE));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());
  EXPECT_EQ(-1, dm.FileOpen(dir.path().c_str(), 0));
  EXPECT_EQ(FE_ERROR_BAD_PATHNAME, dm.FileError());
  EXPECT_EQ(-1, dm.FileOpen((dir / "missing/x").c_str(), 0));
  // Backslashes become slashes before the call.
  std::string dos = dir.path() + "\\made";
  mshandleF h = dm.FileOpen(dos.c_str(), MSOM_CREATE);
  EXPECT_GT(h, 0);
  EXPECT_TRUE(filetest::Exists(dir / "made"));
  // The handle keeps the name as the caller wrote it, backslashes included, although the file on
  // disk was made under the converted path.
  EXPECT_STREQ(dos.c_str(), dm.GetFileName(h).Str());

  std::string ro = dir / "readonly";
  filetest::WriteFile(ro, "data");
  chmod(ro.c_str(), 0444);
  // Root ignores permission bits, so the check needs an unprivileged user. Each nonzero result
  // names the step that failed.
  int rc = filetest::RunAsNobody([&] {
    tDiskManLocalAbs user("", "");
    // Mode 0 asks for write access too, which the 0444 file denies to this user; MSOM_READONLY
    // then opens the same file.
    if (user.FileOpen(ro.c_str(), 0) != -1) return 1;
    if (user.FileError() != FE_ERROR_ACCESS_DENIED) return 2;
    mshandleF r = user.FileOpen(ro.c_str(), MSOM_READONLY);
    if (r <= 0) return 3;
    char buf[8] = {};
    if (user.FileRead(r, buf, 8) != 4 || strcmp(buf, "data") != 0) return 4;
    user.FileClose(r);
    MSFILETIME t = 0;
    // With handle 0 the time is looked up through the file name.
    if (!user.FileGetTime(0, &t, ro.c_str()) || t == 0) return 5;
    return 0;
  });
  EXPECT_EQ(0, rc);
}

TEST(DiskManFiles, CloseOfNoFileIsHarmless) {
  ScratchDir dir;
  tDiskManLocalAbs dm("", "");
  filetest::WriteFile(dir / "a", "x");
  mshandleF h = dm.FileOpen((dir / "a").c_str(), 0);
  dm.FileOpen((dir / "nope").c_str(), 0);
  // h comes twice on purpose: the first close releases it and the second meets a released handle.
  // The failed open just before leaves an error behind, so the success code also shows that
  // closing resets it.
  for (mshandleF n : {0, -1, h, h, 99}) {
    EXPECT_TRUE(dm.FileClose(n)) << n;
    EXPECT_EQ(FE_SUCESS, dm.FileError());
  }
  // Operations on a released handle fail without touching the last error.
  dm.FileOpen((dir / "nope").c_str(), 0);
  char buf[4];
  EXPECT_EQ(-1, dm.FileRead(h, buf, 4));
  EXPECT_EQ(-1, dm.FileWrite(h, buf, 4));
  EXPECT_EQ(-1, dm.FileSeek(h, 0, MSSEEK_BEGIN));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());
}

TEST(DiskManFiles, ReadLineWriteSeekAndSize) {
  ScratchDir dir;
  std::string f = dir / "lines";
  tDiskManLocalAbs dm("", "");
  mshandleF h = dm.FileCreate(f.c_str(), 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(6, dm.FileWriteString(h, "ab\r\ncd"));
  EXPECT_EQ(0, dm.FileSeek(h, 0, MSSEEK_BEGIN));
  char buf[80];
  // The result counts the bytes taken from the file, line end included, while the buffer gets the
  // text alone: "ab\r\n" is 4 bytes and yields "ab". That makes 0 mean end of data, since even an
  // empty line takes its line feed.
  EXPECT_EQ(4, dm.FileReadLine(h, buf, 80));
  EXPECT_STREQ("ab", buf);
  EXPECT_EQ(4, dm.FilePos(h));
  EXPECT_EQ(2, dm.FileReadLine(h, buf, 80));
  EXPECT_STREQ("cd", buf);
  EXPECT_EQ(0, dm.FileReadLine(h, buf, 80));

  EXPECT_EQ(2, dm.FileSeek(h, 2, MSSEEK_BEGIN));
  // Finding the size must not move the position, which stays at 2 and not at the end, 6.
  EXPECT_EQ(6, dm.FileSize(h));
  EXPECT_EQ(2, dm.FilePos(h));
  tString s;
  EXPECT_EQ(3, dm.FileReadString(h, s, 3));
  EXPECT_EQ(3, s.Len());
  // Unlike FileReadLine, this read keeps line ends: the three bytes from offset 2 are carriage
  // return, line feed and c.
  EXPECT_EQ(0, memcmp("\r\nc", s.Str(), 3));
  // The position is 5 after the read above, so going back 100 would land before the start of the
  // file. The seek is refused.
  EXPECT_EQ(-1, dm.FileSeek(h, -100, MSSEEK_CURRENT));
  EXPECT_EQ(FE_ERROR_FILE_INVALID, dm.FileError());
  // A read of nothing takes nothing and clears the older error.
  buf[0] = 'z';
  EXPECT_EQ(0, dm.FileSeek(h, 0, MSSEEK_BEGIN));
  // This seek is meant to fail: it leaves an error for the empty read to clear, and the position
  // stays at 0.
  dm.FileSeek(h, -100, MSSEEK_CURRENT);
  EXPECT_EQ(0, dm.FileRead(h, buf, 0));
  EXPECT_EQ(FE_SUCESS, dm.FileError());
  EXPECT_EQ('z', buf[0]);
  EXPECT_EQ(0, dm.FilePos(h));
  // A last line without its line feed ends where the data ends.
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(4, dm.FileSeek(h, 4, MSSEEK_BEGIN));
  EXPECT_EQ(2, dm.FileReadLine(h, buf, 80));
  EXPECT_STREQ("cd", buf);
  // Create empties the file once its lock is held.
  dm.FileClose(h);
  // The file still holds its 6 bytes from before, so a size of 0 shows that FileCreate empties an
  // existing file.
  h = dm.FileCreate(f.c_str(), 0);
  EXPECT_EQ(0, dm.FileSize(h));
}

TEST(DiskManFiles, ExistsDeleteRenameCopyAndTimes) {
  ScratchDir dir;
  tDiskManLocalAbs dm("", "");
  std::string a = dir / "a", b = dir / "b", c = dir / "c";
  filetest::WriteFile(a, std::string(3000, 'q'));
  chmod(a.c_str(), 0640);
  MSFILETIME t = 1000000000;
  EXPECT_TRUE(dm.FileSetTime(a.c_str(), &t));
  EXPECT_TRUE(dm.FileExists(("  " + a + " ").c_str()));
  symlink("/nonexistent/target", c.c_str());
  // The link's target does not exist, so the check has to look at the link itself and not follow
  // it.
  EXPECT_TRUE(dm.FileExists(c.c_str()));
  EXPECT_FALSE(dm.FileExists(b.c_str()));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());

  EXPECT_TRUE(dm.FileCopy(a.c_str(), b.c_str()));
  EXPECT_EQ(filetest::ReadFile(a), filetest::ReadFile(b));
  filetest::WriteFile(b, "older");
  EXPECT_TRUE(dm.FileCopy(a.c_str(), b.c_str()));  // an existing other file is replaced
  EXPECT_EQ(filetest::ReadFile(a), filetest::ReadFile(b));
  EXPECT_EQ(0640u, filetest::ModeOf(b));
  MSFILETIME got = 0;
  // Writing "older" gave b a fresh modification time, so finding t here shows that the second copy
  // carried the time over along with the contents.
  EXPECT_TRUE(dm.FileGetTime(0, &got, b.c_str()));
  EXPECT_EQ(t, got);
  // Copying a file onto itself must not empty it.
  EXPECT_FALSE(dm.FileCopy(a.c_str(), (dir.path() + "/./a").c_str()));
  EXPECT_EQ(3000u, filetest::ReadFile(a).size());
  EXPECT_FALSE(dm.FileCopy((dir / "none").c_str(), b.c_str()));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());
  // A target that takes no bytes: the copy fails, whether the write or the
  // final flush finds out.
  for (size_t size : {size_t(100), size_t(10000)}) {
    filetest::WriteFile(c + "src", std::string(size, 'w'));
    // On Linux every write to /dev/full fails with ENOSPC, however much room the disk has.
    EXPECT_FALSE(dm.FileCopy((c + "src").c_str(), "/dev/full")) << size;
    EXPECT_EQ(FE_ENOSPC, dm.FileError()) << size;
  }

  EXPECT_FALSE(dm.FileSetTime((dir / "none").c_str(), &t));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());
  EXPECT_TRUE(dm.FileSetTime(a.c_str(), &t));
  EXPECT_EQ(FE_SUCESS, dm.FileError());
  // A source the caller may see but not read is no copy.
  chmod(dir.path().c_str(), 0777);
  std::string secret = dir / "secret";
  filetest::WriteFile(secret, "s");
  chmod(secret.c_str(), 0600);
  EXPECT_EQ(0, filetest::RunAsNobody([&] {
    tDiskManLocalAbs user("", "");
    if (user.FileCopy(secret.c_str(), (dir / "stolen").c_str())) return 1;
    return user.FileError() == FE_ERROR_ACCESS_DENIED ? 0 : 2;
  }));
  // A copy that cannot read its source must not leave an empty target behind.
  EXPECT_FALSE(filetest::Exists(dir / "stolen"));

  // FileRename and FileDelete return 0 for success and -1 for failure, the opposite sense of
  // FileCopy and FileSetTime, which return true on success.
  EXPECT_EQ(0, dm.FileRename(b.c_str(), (dir / "b2").c_str()));
  EXPECT_EQ(-1, dm.FileRename(b.c_str(), (dir / "b3").c_str()));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());
  EXPECT_EQ(0, dm.FileDelete((dir / "b2").c_str()));
  EXPECT_EQ(-1, dm.FileDelete((dir / "b2").c_str()));
  EXPECT_TRUE(dm.chmod(a.c_str(), 0600));
  EXPECT_EQ(0600u, filetest::ModeOf(a));
}

// Reads that fail: the process's own memory file fails with EIO at offset 0
// (nothing is mapped there), in every read operation and in a copy from it.
TEST(DiskManFiles, ReadErrorsAreReported) {
  ScratchDir dir;
  tDiskManLocalAbs dm("", "");
  mshandleF h = dm.FileOpen("/proc/self/mem", MSOM_READONLY);
  ASSERT_GT(h, 0);
  char buf[16];
  EXPECT_EQ(-1, dm.FileRead(h, buf, sizeof buf));
  EXPECT_EQ(FE_EIO, dm.FileError());
  tString s("old");
  dm.FileSeek(h, 0, MSSEEK_BEGIN);
  // FileRead reports the failure as -1, but the string and line reads return 0, the same as at the
  // end of the data. Only FileError tells the two apart. The old text is cleared as well.
  EXPECT_EQ(0, dm.FileReadString(h, s, 8));
  EXPECT_EQ(0, s.Len());
  EXPECT_EQ(FE_EIO, dm.FileError());
  EXPECT_EQ(0, dm.FileReadLine(h, buf, sizeof buf));
  EXPECT_EQ(FE_EIO, dm.FileError());
  dm.FileClose(h);
  // A released handle reads no line either.
  EXPECT_EQ(0, dm.FileReadLine(h, buf, sizeof buf));
  // FileReadLine sets an error for a released handle, whereas FileRead, FileWrite and FileSeek
  // leave the last error as it was.
  EXPECT_EQ(FE_FAILED, dm.FileError());
  EXPECT_FALSE(dm.FileCopy("/proc/self/mem", (dir / "copy").c_str()));
  EXPECT_EQ(FE_EIO, dm.FileError());
}

// Daemons close standard input, so a file may well get descriptor 0.
TEST(DiskManFiles, DescriptorZeroIsAValidFile) {
  ScratchDir dir;
  std::string f = dir / "zero";
  filetest::WriteFile(f, "one\ntwo\n");
  const int savedIn = dup(0);
  ASSERT_GE(savedIn, 0);
  // A new descriptor gets the lowest free number, so after this close the next open receives 0.
  // From here to the dup2 no check may leave the function, or the process would stay without its
  // standard input; results are collected first and compared afterwards.
  close(0);
  tDiskManLocalAbs dm("", "");
  mshandleF h = dm.FileOpen(f.c_str(), 0);
  const mshandle fd = h > 0 ? dm.SystemHandle(h) : mshandle(-1);
  char buf[16] = {0};
  const msint taken = h > 0 ? dm.FileReadLine(h, buf, sizeof buf) : -2;
  if (h > 0) dm.FileClose(h);
  CwdGuard guard;
  tString temp;
  const bool changed = chdir(dir.path().c_str()) == 0;
  // The file above is closed by now, so descriptor 0 is free again and the temporary file is made
  // on it.
  const msint made = changed ? dm.getTempFileName("", "z", true, temp) : -1;
  dup2(savedIn, 0);
  close(savedIn);
  EXPECT_GT(h, 0);
  EXPECT_EQ(mshandle(0), fd);
  EXPECT_EQ(4, taken);
  EXPECT_STREQ("one", buf);
  EXPECT_EQ(1, made);
  EXPECT_TRUE(filetest::Exists(dir / temp.Str())) << temp.Str();
}

TEST(DiskManDirs, MakeRemoveExistAndWorkingDirectory) {
  ScratchDir dir;
  tDiskManLocalAbs dm("", "");
  // MakeDir has its own results: 0 for made, 3 for a missing parent and 5 for a name that exists.
  // The FE_ code is read separately from FileError.
  EXPECT_EQ(3, dm.MakeDir((dir / "a/b").c_str()));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());
  EXPECT_EQ(0, dm.MakeDir((dir / "a").c_str()));
  EXPECT_EQ(0, dm.MakeDir((" " + dir / "a/b" + " ").c_str()));
  EXPECT_EQ(5, dm.MakeDir((dir / "a/b").c_str()));
  EXPECT_EQ(FE_ERROR_FILE_EXISTS, dm.FileError());
  filetest::WriteFile(dir / "file", "x");
  struct Case {
    std::string name;
    bool isDir;
  } cases[] = {{dir / "a", true}, {dir / "a/", true}, {"/", true}, {dir / "file", false}, {dir / "zzz", false}};
  for (const Case& c : cases) EXPECT_EQ(c.isDir, dm.ExistDir(c.name.c_str())) << c.name;
  EXPECT_TRUE(dm.ExistDir((dir / "a").c_str()));
  EXPECT_FALSE(dm.ExistDir((dir / "file").c_str()));
  // A plain file is a normal "no" for ExistDir, not an error.
  EXPECT_EQ(FE_SUCESS, dm.FileError());

  // The directory still holds a/b, so the inner one has to be removed first.
  EXPECT_EQ(-1, dm.RemoveDir((dir / "a").c_str()));
  EXPECT_EQ(FE_ERROR_DIR_NOT_EMPTY, dm.FileError());
  EXPECT_EQ(0, dm.RemoveDir((dir / "a/b").c_str()));

  // Declared after dir and therefore destroyed before it, so the process leaves the scratch
  // directory before that object goes.
  CwdGuard guard;
  tString old, now;
  EXPECT_TRUE(dm.ChangeDir(tString(dir.path().c_str()), old));
  EXPECT_TRUE(dm.GetDir(now));
  EXPECT_STREQ(dir.path().c_str(), now.Str());
  EXPECT_FALSE(dm.ChangeDir(tString("zzz")));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());

  // Temporary names are made in the working directory, 0600.
  tString name;
  EXPECT_EQ(1, dm.getTempFileName("", "HV_", true, name));
  // Three characters of prefix and six generated ones make 9.
  EXPECT_EQ(9, name.Len());
  EXPECT_EQ(0, strncmp("HV_", name.Str(), 3));
  EXPECT_EQ(0600u, filetest::ModeOf(dir / name.Str()));
  EXPECT_EQ(1, dm.getTempFileName("", "LONG", true, name));
  // A prefix of more than three characters is dropped, not cut: "LON" and six characters would
  // give 9, but the name has just the 6.
  EXPECT_EQ(6, name.Len());
  // The temporary path is empty, which fits names made relative to the working directory.
  EXPECT_EQ(0, dm.getTempPath(name));
  EXPECT_STREQ("", name.Str());
}

TEST(DiskManDirs, FreeDiskSpace) {
  tDiskManLocalAbs dm("", "");
  struct statvfs vfs;
  ASSERT_EQ(0, statvfs("/tmp", &vfs));
  // Free blocks include those reserved for root, unlike f_bavail. The factors are converted before
  // multiplying so that the product cannot overflow an integer.
  double expected = double(vfs.f_bfree) * double(vfs.f_frsize);
  double got = dm.GetFreeDiskSpace("/tmp");
  // Other processes may write to the disk between the two measurements, hence the tolerance of one
  // percent plus 64 MiB.
  EXPECT_NEAR(expected, got, expected * 0.01 + 64 * 1024 * 1024);
  // A number as argument always differs from a failed path lookup here: -100 against -1, and the
  // latter comes with an error code.
  EXPECT_EQ(-100.0, dm.GetFreeDiskSpace(3));
  EXPECT_EQ(-1.0, dm.GetFreeDiskSpace("/no/such/dir"));
  EXPECT_EQ(FE_ERROR_FILE_NOT_FOUND, dm.FileError());
}

TEST(DiskManPaths, SplitPath) {
  struct Case {
    // The extension starts at the last dot, so c.tar.gz splits into c.tar and .gz. A leading "./"
    // yields an empty directory, and a name whose sole dot comes first, such as .hidden, is
    // returned whole both as name and as extension.
    const char *path, *drive, *dir, *fname, *ext;
  } cases[] = {
      {"c:/data/file.dbf", "c:", "/data/", "file", ".dbf"},
      {"name", "", "", "name", ""},
      {"./x.txt", "", "", "x", ".txt"},
      {"/x", "", "/", "x", ""},
      {"a\\b\\c.tar.gz", "", "a/b/", "c.tar", ".gz"},
      {"dir/.hidden", "", "dir/", ".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    char drive[3], dir[256], fname[260], ext[256];
    SplitPath(c.path, drive, dir, fname, ext, true, false);
    EXPECT_STREQ(c.drive, drive) << c.path;
    EXPECT_STREQ(c.dir, dir) << c.path;
    EXPECT_STREQ(c.fname, fname) << c.path;
    EXPECT_STREQ(c.ext, ext) << c.path;
  }
  // Over-long parts are cut to their buffers, never past them.
  std::string longName(400, 'n');
  char fname[260], ext[256];
  SplitPath(longName.c_str(), nullptr, nullptr, fname, ext, true, false);
  // The 400 characters are cut to 259, which leaves the last of the 260 bytes for the terminator.
  // Null outputs are skipped.
  EXPECT_EQ(259u, strlen(fname));
  char path[260];
  // The directory already ends in a slash, so no second one is put before the name.
  MakePath(path, "c:", "dir\\sub/", "f", ".x");
  EXPECT_STREQ("c:/dir/sub/f.x", path);
  MakePath(path, nullptr, longName.c_str(), nullptr, nullptr);
  EXPECT_EQ(259u, strlen(path));
}

TEST(DiskManPaths, FullPathsAndExpansion) {
  tDiskManLocalAbs dm("", "");
  // A drive letter or a device name at the start makes a path full, whatever follows it, as lpt4x
  // shows. COM without a digit, COM5 and a device name further into the text do not count.
  for (const char* p : {"c:x", "COM1", "lpt4x"}) EXPECT_TRUE(dm.IsFullPath(p)) << p;
  for (const char* p : {"/usr", "COM5", "SERVERLPT1", "COM", ""}) EXPECT_FALSE(dm.IsFullPath(p)) << p;
  EXPECT_FALSE(dm.IsFullPath(nullptr));

  ScratchDir dir;
  std::string root = dir / "r";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0755);
  // The current directory is kept relative to the root: "/sub" stands for root + "/sub" on disk.
  tDiskManLocalAbs rooted("/sub", root.c_str());
  EXPECT_STREQ(root.c_str(), rooted.GetRootDir());
  EXPECT_STREQ("/sub", rooted.GetCurDir());
  // A bare name goes under the current directory, but one with a directory part starts at the
  // root: x becomes root/sub/x and d/x becomes root/d/x. A path already below the root, a //host
  // path and the server port names come back unchanged; servercom5 and servercom are no port names
  // and are treated as files.
  struct Case {
    std::string in, out;
  } cases[] = {{"x", root + "/sub/x"},   {"d/x", root + "/d/x"},     {root + "/x", root + "/x"},
               {"//host/x", "//host/x"}, {"servercom2", "servercom2"}, {" D\\X ", root + "/d/x"},
               {"serverlpt4", "serverlpt4"}, {"serverlpt1", "serverlpt1"}, {"servercom5", root + "/sub/servercom5"},
               {"servercom", root + "/sub/servercom"}};
  for (const Case& c : cases) {
    tString out;
    EXPECT_EQ(MSDIR_SERVER, rooted.ExpandPath(c.in.c_str(), out, MSDIR_DEFAULT, true));
    EXPECT_STREQ(c.out.c_str(), out.Str()) << c.in;
  }
  EXPECT_EQ(-1, rooted.SetCurDir("missing"));
  // A refused change leaves the old directory in place.
  EXPECT_STREQ("/sub", rooted.GetCurDir());
  EXPECT_EQ(0, rooted.SetCurDir(".."));
  EXPECT_STREQ("/", rooted.GetCurDir());
  // Without a root, ".." climbs one level, and from the top level to "/".
  tDiskManLocalAbs unrooted((dir.path() + "/r").c_str(), "");
  EXPECT_STREQ(root.c_str(), unrooted.GetCurDir());
  EXPECT_EQ(0, unrooted.SetCurDir("sub"));
  EXPECT_EQ(root + "/sub", unrooted.GetCurDir());
  // Each pass climbs one level from root/sub. The expected list relies on the scratch directory
  // lying directly in /tmp.
  for (std::string up : {root, dir.path(), std::string("/tmp"), std::string("/")}) {
    EXPECT_EQ(0, unrooted.SetCurDir(".."));
    EXPECT_EQ(up, unrooted.GetCurDir());
  }
  EXPECT_FALSE(rooted.SetRootDir((dir / "nope").c_str()));
  EXPECT_STREQ(root.c_str(), rooted.GetRootDir());
  // With no root and no current directory names come back as given.
  tString plain;
  dm.ExpandPath(" a\\B ", plain, MSDIR_DEFAULT, false);
  EXPECT_STREQ("a/B", plain.Str());
  tString odd("a/\\/b/\\/c");
  EXPECT_TRUE(rooted.CorrectPath(odd));
  EXPECT_STREQ("abc", odd.Str());
  tString made;
  rooted.MakePath(made, "/f");
  EXPECT_STREQ("/f", made.Str());
  EXPECT_EQ(0, velmorix::snicmp("ABC", "abc", 3));
  // The fourth characters differ, yet the result is 0: what follows the space does not count.
  EXPECT_EQ(0, velmorix::snicmp("ab x", "AB y", 4));
  EXPECT_EQ(-1, velmorix::snicmp("abc", "abd", 3));
}

TEST(DiskManArchive, ArchivesAreRefused) {
  tDiskManLocalAbs dm("", "");
  tStringList none;
  // Archive calls raise an assertion naming the method instead of returning an error code.
  EXPECT_EQ("ZipServerFiles not supported on tDiskManLocalAbs",
            AssertText([&] { dm.ZipServerFiles("a", "b", none); }));
  EXPECT_EQ("UnzipServerFile not supported on tDiskManLocalAbs",
            AssertText([&] { dm.UnzipServerFile("a", "b", "c"); }));
}

// A released handle and the entries left at the list's end go back to the
// allocator, their names included.
TEST(HandleList, EntriesGoBackToTheAllocator) {
  tCountedHeap heap;
  {
    tHandleList list;
    velmorix::tString a("/data/first-file-name"), b("/data/second-file-name");
    // Measured after the two strings exist, so the later differences come from the list alone.
    const int before = heap.Blocks();
    EXPECT_EQ(1, list.AddHandle(7, a));
    EXPECT_EQ(2, list.AddHandle(8, b));
    const int both = heap.Blocks();
    EXPECT_GT(both, before);
    list.ReleaseHandle(1);
    // The memory is returned at once although slot 2 is still in use, and handle 2 keeps its
    // number and name.
    EXPECT_LT(heap.Blocks(), both);
    EXPECT_EQ(nullptr, list.GetFilename(1));
    EXPECT_STREQ("/data/second-file-name", list.GetFilename(2));
  }
  // The list was destroyed with entry 2 unreleased, so its destructor has to free that one.
  EXPECT_EQ(0, heap.Blocks());
}

TEST(ExclusiveRegistry, CountsSharedOpensAndStaysSorted) {
  tGlbFileExclusive reg;
  EXPECT_TRUE(reg.AddFile("m", FILE_OPEN_SHARED));
  EXPECT_TRUE(reg.AddFile("m", FILE_OPEN_SHARED));
  EXPECT_FALSE(reg.AddFile("m", FILE_OPEN_EXCLUSIVE));
  EXPECT_EQ(2, reg.OpenCount("m"));
  // Each removal takes back one open; the entry goes with the last of them, and only then is an
  // exclusive open granted.
  reg.RemoveFile("m");
  EXPECT_EQ(1, reg.OpenCount("m"));
  reg.RemoveFile("m");
  EXPECT_EQ(0, reg.OpenCount("m"));
  EXPECT_TRUE(reg.AddFile("m", FILE_OPEN_EXCLUSIVE));
  EXPECT_FALSE(reg.AddFile("m", FILE_OPEN_SHARED));
  // Names are case-sensitive: M is free although m is held exclusively.
  EXPECT_TRUE(reg.AddFile("M", FILE_OPEN_EXCLUSIVE));
  for (const char* n : {"z", "a", "q", "\xE9", "b"}) EXPECT_TRUE(reg.AddFile(n, FILE_OPEN_SHARED));
  reg.RemoveFile("q");
  reg.RemoveFile("unknown");
  // The order is by unsigned byte value: capitals come before small letters, and \xE9 comes last,
  // where a signed comparison would put it first. Removing q and an unknown name leaves 6 of the 7
  // entries.
  const char* expected[] = {"M", "a", "b", "m", "z", "\xE9"};
  ASSERT_EQ(6, reg.Count());
  for (int i = 0; i < reg.Count(); ++i) EXPECT_STREQ(expected[i], reg.Get(i)->file);
}

}  // namespace
