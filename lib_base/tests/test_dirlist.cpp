#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "lib_base/diskmanlocal.h"
#include "lib_base/zixassert.h"
#include "test_diskman_support.h"

using filetest::ScratchDir;
using velmorix::tString;

namespace {

std::set<std::string> Names(tFileList& list) {
  std::set<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.insert(list.Get(i)->fName.Str());
  return out;
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A directory with two files, a hidden one, a subdirectory and two links.
struct Tree {
  Tree() {
    filetest::WriteFile(dir / "a.dbf", "12345");
    filetest::WriteFile(dir / "b.txt", "x");
    filetest::WriteFile(dir / ".x.dbf", "h");
    mkdir((dir / "sub").c_str(), 0755);
    symlink("a.dbf", (dir / "link").c_str());
    symlink("sub", (dir / "dirlink").c_str());
  }
  std::string mask(const char* m) const { return dir / m; }
  ScratchDir dir;
};

TEST(DirList, SearchNeedsADirectoryAndMatchesLikeTheShell) {
  Tree t;
  tDiskManLocalAbs dm("", "");
  tFileInfo info;
  EXPECT_EQ(nullptr, dm.FindFirst("*.dbf", &info, true));

  tFileList all, dbf;
  EXPECT_EQ(8, dm.GetDirList(t.mask("*.*").c_str(), "", all));
  EXPECT_EQ((std::set<std::string>{".", "..", ".x.dbf", "a.dbf", "b.txt", "sub", "link", "dirlink"}), Names(all));
  EXPECT_EQ(1, dm.GetDirList(t.mask("*.dbf").c_str(), nullptr, dbf));
  EXPECT_EQ("a.dbf", std::string(dbf.Get(0)->fName.Str()));
  EXPECT_EQ(5, dbf.Get(0)->fSize);
  EXPECT_EQ(FA_ARCHIVE, dbf.Get(0)->fAttrib);
  // Listings append to what the list holds.
  EXPECT_EQ(1, dm.GetDirList(t.mask("?.TXT").c_str(), nullptr, dbf));
  EXPECT_EQ(2, dbf.Count());
}

TEST(DirList, MasksTakeTheNamesTheySpell) {
  ScratchDir dir;
  for (const char* f : {".profile", "a.dbf", "abc", "b.txt"}) filetest::WriteFile(dir / f, "x");
  mkdir((dir / "sub").c_str(), 0755);
  tDiskManLocalAbs dm("", "");
  struct Case {
    const char* mask;
    std::set<std::string> names;
  } cases[] = {
      {".profile", {".profile"}},
      {".*", {".", "..", ".profile"}},
      {"a*.*", {"a.dbf", "abc"}},
      {"*.*", {".", "..", ".profile", "a.dbf", "abc", "b.txt", "sub"}},
      {"?.TXT", {"b.txt"}},
  };
  for (const Case& c : cases) {
    tFileList list;
    EXPECT_EQ((int)c.names.size(), dm.GetDirList((dir / c.mask).c_str(), "", list)) << c.mask;
    EXPECT_EQ(c.names, Names(list)) << c.mask;
  }
  // The top directory, and a path relative to the working directory.
  tFileList top, relative;
  EXPECT_EQ(1, dm.GetDirList("/tm?", "", top));
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  std::string up;
  for (const char* c = cwd; *c; ++c)
    if (*c == '/' && c[1]) up += "../";
  EXPECT_EQ(2, dm.GetDirList((up + dir.path().substr(1) + "/a*.*").c_str(), "", relative)) << up;
  // An entry of a list carries the size and time of its file.
  utimbuf when{1000000000, 1000000000};
  ASSERT_EQ(0, utime((dir / "b.txt").c_str(), &when));
  tFileList one;
  ASSERT_EQ(1, dm.GetDirList((dir / "b.txt").c_str(), "", one));
  EXPECT_EQ(MSFILETIME(1000000000), one.Get(0)->Time());
  EXPECT_EQ(1, one.Get(0)->Size());
}

// Paths longer than a 260-byte buffer are searched whole, never cut to the
// name of another directory (the decoy sits where a cut path would lead).
TEST(DirList, LongPathsAreSearchedWhole) {
  ScratchDir dir;
  const std::string base = dir.path() + "/";
  const std::string deep = base + std::string(200, 'p') + "/" + std::string(100, 'q');
  const std::string wide = base + std::string(256 - base.size(), 'x');
  struct Case {
    std::string real, decoyDir, decoy;
  } cases[] = {
      // The whole text cut at 259 bytes ends inside the last directory name.
      {deep, base + std::string(200, 'p'), (deep + "/*").substr(0, 259)},
      // A directory part of 256 bytes cut to 254.
      {wide, wide.substr(0, 254), wide.substr(0, 254) + "/decoy"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, system(("mkdir -p '" + c.real + "' '" + c.decoyDir + "'").c_str()));
    filetest::WriteFile(c.real + "/inside", "x");
    filetest::WriteFile(c.decoy, "x");
    tDiskManLocalAbs dm("", "");
    tFileList list;
    EXPECT_EQ(1, dm.GetDirList((c.real + "/*").c_str(), "", list)) << c.real.size();
    EXPECT_EQ((std::set<std::string>{"inside"}), Names(list)) << c.real.size();
  }
}

// Relative to the working directory: a one-letter directory is searched,
// "." alone is no directory part.
TEST(DirList, RelativeSearchesNeedADirectoryPart) {
  ScratchDir dir;
  mkdir((dir / "d").c_str(), 0755);
  filetest::WriteFile(dir / "d/f", "x");
  filetest::WriteFile(dir / "g", "x");
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  tDiskManLocalAbs dm("", "");
  struct Case {
    const char* mask;
    int found;
  } cases[] = {{"d/f", 1}, {"./d/f", 1}, {"d\\?", 1}, {"./g", 0}, {"g", 0}};
  for (const Case& c : cases) {
    tFileList list;
    EXPECT_EQ(c.found, dm.GetDirList(c.mask, "", list)) << c.mask;
  }
  ASSERT_EQ(0, chdir(old));
}

TEST(DirList, AttributeFilters) {
  Tree t;
  tDiskManLocalAbs dm("", "");
  struct Case {
    bool ex;  // GetDirListEx instead of GetDirList
    const char* attrib;
    std::set<std::string> names;
  } cases[] = {
      {false, "D", {".", "..", "sub", "link", "dirlink"}},
      {false, "a", {"a.dbf", "b.txt", ".x.dbf", "link", "dirlink"}},
      {false, "AD", {".", "..", "sub", "a.dbf", "b.txt", ".x.dbf", "link", "dirlink"}},
      {true, "", {"a.dbf", "b.txt", ".x.dbf", "link", "dirlink"}},
      {true, "d", {".", "..", "sub", "a.dbf", "b.txt", ".x.dbf", "link", "dirlink"}},
      {true, "hD", {".", "..", "sub", "a.dbf", "b.txt", ".x.dbf", "link", "dirlink"}},
  };
  for (const Case& c : cases) {
    tFileList list;
    if (c.ex)
      dm.GetDirListEx(t.mask("*.*").c_str(), c.attrib, list);
    else
      dm.GetDirList(t.mask("*.*").c_str(), c.attrib, list);
    EXPECT_EQ(c.names, Names(list)) << c.ex << " " << c.attrib;
  }
  tFileList devices;
  EXPECT_EQ(1, dm.GetDeviceList("/dev/null*", devices));
  EXPECT_EQ(FA_CHARDEVICE, devices.Get(0)->fAttrib);
}

// Devices and the entries without attribute bits (links, pipes), never
// directories or regular files.
TEST(DirList, DeviceListTakesDevicesAndUntypedEntries) {
  ScratchDir dir;
  filetest::WriteFile(dir / "n.reg", "x");
  mkdir((dir / "n.dir").c_str(), 0755);
  symlink("n.reg", (dir / "n.lnk").c_str());
  ASSERT_EQ(0, mkfifo((dir / "n.fifo").c_str(), 0600));
  tDiskManLocalAbs dm("", "");
  tFileList list;
  EXPECT_EQ(2, dm.GetDeviceList((dir / "n*").c_str(), list));
  EXPECT_EQ((std::set<std::string>{"n.fifo", "n.lnk"}), Names(list));
  EXPECT_EQ(0, dm.GetDeviceList((dir / "x*").c_str(), list));
}

// Every search a listing or DelTree starts is closed again, and a search
// used wrongly is reported, not followed.
TEST(DirList, SearchesAreClosedAndMisuseIsCaught) {
  ScratchDir dir;
  const std::string tree = dir / "t";
  mkdir(tree.c_str(), 0755);
  mkdir((tree + "/sub").c_str(), 0755);
  filetest::WriteFile(tree + "/sub/f", "x");
  filetest::WriteFile(dir / "f", "x");
  tDiskManLocalAbs dm("", "");
  const int before = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    tFileList list;
    dm.GetDirList((dir / "*.*").c_str(), "", list);
    dm.GetDirListEx((dir / "*.*").c_str(), "", list);
    dm.GetDeviceList((dir / "*").c_str(), list);
    dm.GetDirList((dir / "none*").c_str(), "", list);  // finds nothing
  }
  tFileInfo first;
  tmsDataFind* open = dm.FindFirst((dir / "*.*").c_str(), &first, true);
  ASSERT_NE(nullptr, open);
  EXPECT_TRUE(dm.FindClose(open));
  EXPECT_TRUE(dm.DelTree(tree.c_str()));
  EXPECT_EQ(before, OpenDescriptors());

  EXPECT_TRUE(dm.FindClose(nullptr));
  tFileInfo info;
  tAssertException* caught = nullptr;
  try {
    dm.FindNext(nullptr, &info);
  } catch (tAssertException* e) {
    caught = e;
  }
  ASSERT_NE(nullptr, caught);
  EXPECT_STREQ("FindNext on a closed search", caught->extra);
  delete caught;
}

// An entry whose status cannot be read ends the search with the reason.
TEST(DirList, UnreadableEntryEndsTheSearchWithItsError) {
  ScratchDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string locked = dir / "locked";
  mkdir(locked.c_str(), 0755);
  filetest::WriteFile(locked + "/f", "x");
  chmod(locked.c_str(), 0444);  // names readable, entries not
  EXPECT_EQ(0, filetest::RunAsNobody([&] {
    tDiskManLocalAbs user("", "");
    tFileList list;
    if (user.GetDirList((locked + "/*.*").c_str(), "", list) != 0) return 1;
    return user.FileError() == FE_ERROR_ACCESS_DENIED ? 0 : 2;
  }));
}

TEST(DirList, AttributeLettersAndModeConversion) {
  struct Case {
    MSFileAttribute bits;
    const char* letters;
  } cases[] = {{0, ""}, {FA_ARCHIVE, "A"}, {FA_DIRECTORY, "D"}, {FA_OFFLINE, "OV"},
               {FA_NORMAL | FA_READONLY | FA_SPARSE, "NRZ"}};
  for (const Case& c : cases) {
    tFileInfo info("n", 0, 0, c.bits);
    tString text;
    info.GetAttribFile(text);
    EXPECT_STREQ(c.letters, text.Str()) << c.bits;
  }
  EXPECT_EQ(FA_DIRECTORY, tFileInfo::hostToFA(S_IFDIR | 0755));
  EXPECT_EQ(FA_ARCHIVE, tFileInfo::hostToFA(S_IFREG | 0644));
  EXPECT_EQ(FA_BLOCKDEVICE, tFileInfo::hostToFA(S_IFBLK));
  EXPECT_EQ(0u, tFileInfo::hostToFA(S_IFLNK | 0777));
  EXPECT_EQ(unsigned(S_IFDIR), tFileInfo::FAToHost(FA_DIRECTORY));
  EXPECT_EQ(unsigned(S_IFCHR), tFileInfo::FAToHost(FA_CHARDEVICE));
  EXPECT_EQ(unsigned(S_IFLNK), tFileInfo::FAToHost(FA_SYMLINK));
  EXPECT_EQ(unsigned(S_IFBLK), tFileInfo::FAToHost(FA_BLOCKDEVICE | FA_CHARDEVICE));
}

TEST(DirList, ListingSurvivesEntriesThatVanish) {
  ScratchDir dir;
  for (int i = 0; i < 60; ++i) filetest::WriteFile(dir / ("f" + std::to_string(i)), "x");
  tDiskManLocalAbs dm("", "");
  tFileInfo info;
  tmsDataFind* find = dm.FindFirst((dir / "f*").c_str(), &info, true);
  ASSERT_NE(nullptr, find);
  std::set<std::string> seen{info.fName.Str()};
  // Remove every other file the search has not reported yet.
  std::set<std::string> kept;
  for (int i = 0; i < 60; ++i) {
    std::string n = "f" + std::to_string(i);
    if (seen.count(n) || i % 2 == 0)
      kept.insert(n);
    else
      unlink((dir / n).c_str());
  }
  while (dm.FindNext(find, &info)) seen.insert(info.fName.Str());
  dm.FindClose(find);
  for (const std::string& n : kept) EXPECT_TRUE(seen.count(n)) << n;
}

TEST(DirList, DelTreeRemovesEverythingDotNamesIncluded) {
  ScratchDir dir;
  std::string root = dir / "tree";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/one").c_str(), 0755);
  mkdir((root + "/one/two").c_str(), 0755);
  filetest::WriteFile(root + "/f", "x");
  filetest::WriteFile(root + "/.hidden", "x");
  filetest::WriteFile(root + "/one/two/.profile", "x");
  mkdir((root + "/.git").c_str(), 0755);
  filetest::WriteFile(root + "/.git/config", "x");
  // A link to a directory outside goes, what it points to stays.
  std::string outside = dir / "outside";
  mkdir(outside.c_str(), 0755);
  filetest::WriteFile(outside + "/keep", "x");
  symlink(outside.c_str(), (root + "/one/out").c_str());

  tDiskManLocalAbs dm("", "");
  EXPECT_TRUE(dm.DelTree(root.c_str()));
  EXPECT_FALSE(filetest::Exists(root));
  EXPECT_TRUE(filetest::Exists(outside + "/keep"));
  EXPECT_FALSE(dm.DelTree(root.c_str()));
  filetest::WriteFile(dir / "plain", "x");
  EXPECT_FALSE(dm.DelTree((dir / "plain").c_str()));
  EXPECT_TRUE(filetest::Exists(dir / "plain"));
  // A path written with backslashes names the same tree.
  mkdir((dir / "bs").c_str(), 0755);
  mkdir((dir / "bs/in").c_str(), 0755);
  filetest::WriteFile(dir / "bs/in/f", "x");
  std::string back = dir / "bs";
  std::replace(back.begin(), back.end(), '/', '\\');
  EXPECT_TRUE(dm.DelTree(back.c_str()));
  EXPECT_FALSE(filetest::Exists(dir / "bs"));
}

// The walk deletes from the directory it reads: another spelling of the
// caller's path must not lead it through a link out of the tree.
TEST(DirList, DelTreeDeletesOnlyWhatItRead) {
  ScratchDir dir;
  const std::string tree = dir / "Tree", twin = dir / "tree", outside = dir / "outside";
  for (const std::string& d : {tree, twin, twin + "/x", outside}) mkdir(d.c_str(), 0755);
  filetest::WriteFile(twin + "/x/keep", "x");
  filetest::WriteFile(outside + "/keep", "x");
  symlink(outside.c_str(), (tree + "/x").c_str());
  filetest::WriteFile(tree + "/F", "x");

  tDiskManLocalAbs dm("", "");
  EXPECT_TRUE(dm.DelTree(tree.c_str()));
  EXPECT_FALSE(filetest::Exists(tree));
  EXPECT_TRUE(filetest::Exists(outside + "/keep"));
  EXPECT_TRUE(filetest::Exists(twin + "/x/keep"));
  // A link to a directory is no directory to empty.
  symlink(outside.c_str(), tree.c_str());
  EXPECT_FALSE(dm.DelTree(tree.c_str()));
  EXPECT_TRUE(filetest::Exists(outside + "/keep"));
}

}  // namespace
