/*
 * Checks the host helpers against values fixed in the tables or read back from the running
 * process: build and platform texts, server path, host and user names, text files, random numbers,
 * file names and switches. Several cases change state that belongs to the whole process, namely
 * environment variables and the working directory, and put it back before they end. The
 * application server version cannot be put back, because the first value set stays. Its cases
 * therefore run in processes of their own, one of them started through the shell with the expected
 * names in the environment.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "lib_base/hostinfo.h"
#include "lib_base/msdate.h"
#include "lib_base/stringlist.h"
#include "lib_base/zixassert.h"
#include "tests/support/fresh_process.h"

namespace {

// Sets a variable, or removes it when the value is null, until the scope ends. Whether it existed
// is kept apart from its text, so a variable that was set but empty comes back as empty instead of
// being removed.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    // The text is copied before the change below, since setenv and unsetenv may invalidate what
    // getenv returned.
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_;
};

// Ends in a slash so that a relative part can be appended directly, as in Cwd() + "bin/".
std::string Cwd() {
  char b[PATH_MAX];
  return std::string(getcwd(b, sizeof(b))) + "/";
}

}  // namespace

TEST(HostInfo, PlatformBuildAndVersion) {
  EXPECT_EQ(OsType(), 5);
  velmorix::tString name;
  OsName(name);
  EXPECT_STREQ(name.Str(), "Linux");
  EXPECT_STREQ(ZIXServerType().Str(), "Linux (x64)");
  EXPECT_STREQ(GetZIXVersion(), "24.1.1.0");

  struct Case {
    const char* date;
    // The dates have the layout of __DATE__, which pads a one-digit day with a space: "Feb  4
    // 2024" must give 20240204, with the space turned into a zero. The lower-case "dec" shows that
    // the month is matched whatever its case.
    const char* build;
  } cases[] = {{"Sep 29 2025", "20240224-20250929"},
               {"Feb  4 2024", "20240224-20240204"},
               {"dec 31 1999", "20240224-19991231"}};
  for (const auto& c : cases) {
    velmorix::tString b;
    FormatZIXBuild(c.date, b);
    EXPECT_STREQ(b.Str(), c.build);
  }

  const char* build = GetZIXBuild();
  // Two dates of eight digits and a dash make 17. The check stops the case on failure, because
  // build + 9 is read below.
  ASSERT_EQ(std::strlen(build), 17u);
  EXPECT_EQ(std::string(build, 9), "20240224-");
  // Compares the pointers, not the texts: both calls must return the same buffer.
  EXPECT_EQ(GetZIXBuild(), build);  // built once
  msuint y, m, d;
  splitDate(build + 9, y, m, d);
  EXPECT_NE(EncodeDate(y, m, d, 0), 0) << build;
}

TEST(HostInfo, ServerPath) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminator; the size passed above left one byte for it.
  exe[n] = 0;
  *std::strrchr(exe, '/') = 0;

  struct Case {
    const char* argv0;
    std::string expected;
  } cases[] = {{"/opt/srv/velmorix", "/opt/srv/"},
               {"./velmorix", Cwd()},
               {"././velmorix", Cwd()},
               {"bin/velmorix", Cwd() + "bin/"},
               {"./bin/velmorix", Cwd() + "bin/"},
               {"/opt/srv-24.1/velmorix", "/opt/srv-24.1/"},  // a dot keeps its own directory
               {"/velmorix", "/"},
               {"b/velmorix", Cwd() + "b/"},
               {".hidden/velmorix", Cwd() + ".hidden/"},
               {"velmorix", std::string(exe) + "/"}};  // found through the search path
  for (const auto& c : cases) {
    SetServerPath(c.argv0);
    EXPECT_STREQ(GetServerPath().Str(), c.expected.c_str()) << c.argv0;
  }
  // Started from the root directory: one slash between it and the part.
  const std::string cwd = Cwd();
  ASSERT_EQ(chdir("/"), 0);
  SetServerPath("bin/velmorix");
  // The path is read only after returning, which also shows that it was resolved when it was set,
  // not when it is asked for.
  EXPECT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_STREQ(GetServerPath().Str(), "/bin/");

  // Upper-case letters, spaces, colons and backslashes make a path invalid, while digits, dots,
  // dashes and underscores pass. The empty path passes too.
  struct Valid {
    const char* path;
    bool ok;
  } valid[] = {{"", true}, {"/opt/srv-1_2/", true}, {"c:\\srv\\", false}, {"/Opt/", false},
               {"/opt/my srv/", false}, {"/opt/x.y/", true}};
  for (const auto& v : valid) EXPECT_EQ(ValidServerPath(v.path), v.ok) << v.path;
}

TEST(HostInfo, ComputerAndUserNames) {
  {
    ScopedEnv host("HOSTNAME", "a-rather-long-host-name");
    char buf[8];
    // The size goes in as the capacity and comes back as the length without the NUL: 8 bytes hold
    // the 7 characters "a-rathe".
    msuint size = sizeof(buf);
    MSGetComputerName(buf, &size);
    EXPECT_STREQ(buf, "a-rathe");
    EXPECT_EQ(size, 7u);
    char big[256] = {};
    size = sizeof(big);
    MSGetComputerName(big, &size);
    EXPECT_STREQ(big, "a-rather-long-host-name");
    EXPECT_EQ(size, 23u);
  }
  {
    // With the variable missing, the size becomes 0 and the buffer keeps its old text.
    ScopedEnv user("USER", nullptr);
    char buf[8] = "keep";
    msuint size = sizeof(buf);
    MSGetUserName(buf, &size);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(buf, "keep");
  }
  ScopedEnv user("USER", "alice");
  char buf[256] = {};
  msuint size = sizeof(buf);
  MSGetUserName(buf, &size);
  EXPECT_STREQ(buf, "alice");
}

TEST(HostInfo, HostInformationFiles) {
  // The text starts non-empty to show that file contents are appended and that a failed read adds
  // nothing.
  velmorix::tString info("head:");
  EXPECT_FALSE(GetLinuxInfo("/nonexistent/file", info));
  EXPECT_STREQ(info.Str(), "head:");

  char path[] = "/tmp/velmorix_info_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The content has a line end in the middle but none at its end, so the last newline expected
  // below is the one GetLinuxInfo adds.
  std::string content(3000, 'm');
  content[1500] = '\n';
  std::ofstream(path) << content;
  EXPECT_TRUE(GetLinuxInfo(path, info));
  EXPECT_EQ(std::string(info.Str()), "head:" + content + "\n");
  unlink(path);

  // A zero-separated file gives only its first text (per piece) and the newline.
  velmorix::tString cmd;
  EXPECT_TRUE(GetLinuxInfo("/proc/self/cmdline", cmd));
  char exe[PATH_MAX] = {};
  std::ifstream("/proc/self/cmdline").getline(exe, sizeof(exe), '\0');
  EXPECT_EQ(std::string(cmd.Str()), std::string(exe) + "\n");
}

TEST(HostInfo, EnumerationNamesAndRandom) {
  EXPECT_STREQ(GetMasterModeStr(eModeMaster), "Master");
  EXPECT_STREQ(GetMasterModeStr(eModeRecovery), "Recovery");
  EXPECT_STREQ(GetLockConnTypeStr(eConnTypeSkorv), "SKORV");
  EXPECT_STREQ(GetLockConnTypeStr(eConnTypeSync), "SYNC");
  // An unknown type gives a null pointer, not an empty text, so callers must test for it before
  // printing.
  EXPECT_EQ(GetLockConnTypeStr(eConnTypeUnknow), nullptr);

  // The upper bound is exclusive: from 5 up to 6 only 5 can come out.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Random(5, 6, 0), 5);
  const msint first = Random(0, 1000000, 42);
  EXPECT_EQ(Random(0, 1000000, 42), first);  // same seed, same value
  for (int i = 0; i < 200; ++i) {
    const msint v = Random(-3, 3, 0);
    EXPECT_GE(v, -3);
    EXPECT_LT(v, 3);
  }
  // The width of this range, 4294967295, does not fit a signed 32-bit integer.
  EXPECT_GE(Random(INT_MIN, INT_MAX, 0), INT_MIN);
  try {
    Random(3, 3, 0);
    FAIL() << "empty range accepted";
  } catch (tAssertException* e) {
    // The assertion is thrown as a pointer, so the catcher owns it and must delete it after
    // reading its text.
    EXPECT_STREQ(e->extra, "invalid random range");
    delete e;
  }
}

TEST(HostInfo, FileNamesAndSwitches) {
  // Without the case flag only the separators change. With it, the Unix form is lowered and the
  // Windows form raised, beyond ASCII too: byte C9 becomes E9.
  struct Case {
    const char* in;
    bool changeCase;
    const char* unix;
    const char* win;
  } cases[] = {{"C:\\Data\\Tab\xC9L.DBF", true, "c:/data/tab\xE9l.dbf", "C:\\DATA\\TAB\xC9L.DBF"},
               {"C:\\Data\\File.Dbf", false, "C:/Data/File.Dbf", "C:\\Data\\File.Dbf"},
               {"/srv/Data/x", false, "/srv/Data/x", "\\srv\\Data\\x"}};
  for (const auto& c : cases) {
    velmorix::tString s(c.in), other(s);
    adjFileName(s, c.changeCase);
    EXPECT_STREQ(s.Str(), c.unix);
    EXPECT_STREQ(other.Str(), c.in);  // a shared body is not changed
    velmorix::tString w(c.in);
    adjFileName2Win(w, c.changeCase);
    EXPECT_STREQ(w.Str(), c.win);
    char buf[64];
    std::strcpy(buf, c.in);
    adjFileName(buf, c.changeCase);
    EXPECT_STREQ(buf, c.unix);
  }

  adjFileName(static_cast<char*>(nullptr), true);  // a null name is left alone
  adjFileName2Win(static_cast<char*>(nullptr), true);

  const char* args[] = {"prog", "-Debug", "file", "/INSTALL", "-"};
  tStringList list;
  // Only entries led by '-' or '/' count, stored in lower case without that character. The plain
  // "file" and the bare "-" are left out, so five arguments give two switches.
  GetMainArgumentList(5, const_cast<char**>(args), list);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_STREQ(list.GetString(0), "debug");
  EXPECT_STREQ(list.GetString(1), "install");
}

// The version is set once per process: the case runs in a process of its
// own, started afresh, so an earlier run in this one cannot have set it.
TEST(HostInfo, ApplicationServerVersion) {
  IN_A_FRESH_PROCESS();
  // Before anything is set the version reads as 0, yet the names are already those of version 7.
  EXPECT_EQ(getHVversion(), 0);
  EXPECT_STREQ(getHVIniName(), "hv7srv.ini");
  EXPECT_STREQ(getHVPrefix(), "HV7");
  setHVversion('7');
  // The second call must have no effect; had it been taken, the names below would begin with "nv".
  setHVversion('8');
  EXPECT_EQ(getHVversion(), '7');
  EXPECT_STREQ(getHVIniName(), "hv7srv.ini");
  EXPECT_STREQ(getHVPrefix(), "HV7");
  // The name is cut to 15 characters, and the prefix does not follow it.
  setHVIniName("a-very-long-ini-name.ini");
  EXPECT_STREQ(getHVIniName(), "a-very-long-ini");
  EXPECT_STREQ(getHVPrefix(), "HV7");
}

// Runs in a child process started by ApplicationServerVersionNames: the
// version is set once per process.
TEST(HostInfo, ApplicationServerVersionChild) {
  const char* version = getenv("VMX_HV_VERSION");
  if (!version) GTEST_SKIP() << "runs only as a child";
  setHVversion(version[0]);
  EXPECT_EQ(getHVversion(), version[0]);
  EXPECT_STREQ(getHVIniName(), getenv("VMX_HV_INI"));
  EXPECT_STREQ(getHVPrefix(), getenv("VMX_HV_PREFIX"));
}

// From version 8 on the ini name and the prefix begin with "nv".
TEST(HostInfo, ApplicationServerVersionNames) {
  char self[PATH_MAX] = "";
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  for (const char* c : {"6 hv6srv.ini HV6", "8 nv8srv.ini NV8", "9 nv9srv.ini NV9"}) {
    // The buffer sizes match the %15s and %3s widths below plus a NUL. The version is c[0], and
    // the scan starts after the space at c + 2.
    char version[2] = {c[0], 0}, ini[16] = "", prefix[4] = "";
    ASSERT_EQ(std::sscanf(c + 2, "%15s %3s", ini, prefix), 2);
    // Variables placed before a command reach only that command. VMX_HV_VERSION has to be among
    // them, since a child without it skips its checks and still exits with 0.
    const std::string cmd = std::string("VMX_HV_VERSION=") + version + " VMX_HV_INI=" + ini + " VMX_HV_PREFIX=" +
                            prefix + " " + self + " --gtest_filter=HostInfo.ApplicationServerVersionChild >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << c;
  }
}
