#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "lib_base/diskmanlocal.h"
#include "test_diskman_support.h"

using filetest::ScratchDir;
using velmorix::tString;

namespace {

std::set<std::string> Names(tFileList& list) {
  std::set<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.insert(list.Get(i)->fName.Str());
  return out;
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
}

}  // namespace
