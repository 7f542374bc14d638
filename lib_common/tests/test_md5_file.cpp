/*
 * Checks CalcFileMD5 against the md5sum command, first over files of chosen sizes, then over the
 * places a relative name is looked up. The second test changes the server path and the working
 * directory, which the whole process shares, and puts both back before it deletes its temporary
 * tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "lib_base/hostinfo.h"
#include "lib_common/md5.h"
#include "test_storedpwd_tools.h"

namespace {

// The first 32 characters of the command's output line are the hex digest. No output gives an
// empty string, which matches no digest.
std::string md5sum(const std::string& path) {
  FILE* p = popen(("md5sum " + path).c_str(), "r");
  char buf[64] = "";
  if (p) {
    if (!fgets(buf, sizeof buf, p)) buf[0] = '\0';
    pclose(p);
  }
  return std::string(buf).substr(0, 32);
}

}  // namespace

TEST(Md5File, MatchesMd5sum) {
  std::string dir = cipher_test::makeTempDir("md5");
  ASSERT_FALSE(dir.empty());
  std::mt19937 rng(7);
  // The sizes cover an empty file, a single byte, both sides of 1024, an exact multiple of it, and
  // 5000, which is 4 * 1024 + 904.
  for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
    std::string data(size, '\0');
    for (auto& c : data) c = char(rng());
    std::string path = dir + "/f" + std::to_string(size);
    cipher_test::writeFile(path, data);
    velmorix::tString hex;
    ASSERT_EQ(CalcFileMD5(path.c_str(), hex), 1) << size;
    EXPECT_EQ(std::string(hex.Str()), md5sum(path)) << size;
  }
  cipher_test::removeTree(dir);
}

TEST(Md5File, ServerDirectoryFirstThenNameAsGiven) {
  std::string dir = cipher_test::makeTempDir("md5dir");
  ASSERT_FALSE(dir.empty());
  velmorix::tString saved = GetServerPath();
  // Nothing named velmorix is created: the lookup uses the directory part, srv.
  SetServerPath(velmorix::tString((dir + "/srv/velmorix").c_str()));
  ASSERT_EQ(mkdir((dir + "/srv").c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  cipher_test::writeFile(dir + "/srv/both.txt", "in server dir");
  cipher_test::writeFile(dir + "/both.txt", "in working dir");
  cipher_test::writeFile(dir + "/cwdonly.txt", "in working dir");

  velmorix::tString hex;
  ASSERT_EQ(CalcFileMD5("both.txt", hex), 1);
  EXPECT_EQ(std::string(hex.Str()), md5sum(dir + "/srv/both.txt"));
  ASSERT_EQ(CalcFileMD5("cwdonly.txt", hex), 1);
  EXPECT_EQ(std::string(hex.Str()), md5sum(dir + "/cwdonly.txt"));
  {
    cipher_test::ConsoleCapture console;
    hex = "unchanged";
    EXPECT_EQ(CalcFileMD5("missing.txt", hex), 0);
    EXPECT_EQ(console.text, "Warning MD5 - Failed to open missing.txt\n");
    EXPECT_EQ(std::string(hex.Str()), "unchanged");
  }
  ASSERT_EQ(chdir(cwd), 0);
  SetServerPath(saved);
  cipher_test::removeTree(dir);
}
