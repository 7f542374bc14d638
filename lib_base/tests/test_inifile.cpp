/*
 * Drives tIniFile against real files in scratch directories and compares both what it reads and
 * the exact bytes it leaves behind. A typical case writes a file by hand, opens an object on it,
 * changes a key, then looks at the file directly or through a second object, so that the first
 * one's image in memory cannot hide a loss. A write reads the file again before replacing it as a
 * whole, and a refused or failed write has to leave file and image as they were. Cases that depend
 * on permissions or process limits run their steps under another user or in a forked child.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib_base/inifile.h"
#include "test_diskman_support.h"

using filetest::ScratchDir;
using velmorix::tString;

namespace {

std::string Get(tIniFile& ini, const char* sec, const char* key, const char* def = "<none>") {
  tString v;
  ini.ReadString(sec, key, def, v);
  return std::string(v.Str());
}

TEST(IniFile, ReadsFilesWrittenByHand) {
  using namespace std::string_literals;
  // Names match whatever their case, but the blank before '=' belongs to the key: "Port = 7890" is
  // not found as "Port" and is found as "PORT ". The space after '=' is dropped from the value.
  struct Case {
    std::string content;
    // One matching pair of outer quotes is removed, while a lone or mismatched quote stays. A
    // bracket pair opens a section even inside a value or behind a ';', so "k=x[y]z" puts the next
    // line into section y. Sections differing only in case are one, and the later value wins.
    const char *sec, *key, *expected;
  } cases[] = {
      {"[General]\nPort = 7890\n", "General", "Port", "<none>"},
      {"[General]\nPort = 7890\n", "general", "PORT ", "7890"},
      {"[s]\nk=\" two spaces \"\n", "s", "k", " two spaces "},
      {"[s]\nk='x'\n", "s", "k", "x"},
      {"[s]\nk=\"x'\n", "s", "k", "\"x'"},
      {"[s]\nk=\"\n", "s", "k", "\""},
      {"[s]\nk=\"\"\n", "s", "k", ""},
      {"[s]\n;k=1\n", "s", "k", "<none>"},
      {"[a]\n;[s]\nk=2\n", "s", "k", "2"},
      {"[s]\nk=a;b\n", "s", "k", "a;b"},
      {"[s]\na;b=c\n", "s", "a;b", "<none>"},
      {"[s]\nk=x[y]z\nq=1\n", "y", "q", "1"},
      {"[S]\nk=1\n[s]\nk=2\n", "S", "k", "2"},
      {"k=1\n[s]\n", "s", "k", "<none>"},
      {"[s]\r\nk=crlf\r\n", "s", "k", "crlf"},
      {"[s]\rk=cr\r", "s", "k", "cr"},
      {"[s]\nk=\tv\t\n", "s", "k", "\tv\t"},
      {"[s]\n=v\n", "s", "", "<none>"},
      {"[]\nk=empty section\n", "", "k", "empty section"},
      // A NUL ends a line's text; the line itself still ends at its line end.
      {"[s]\nk=v\0junk=1\nn=2\n"s, "s", "k", "v"},
      {"[s]\nk=v\0junk=1\nn=2\n"s, "s", "junk", "<none>"},
      {"[s]\nk=v\0junk=1\nn=2\n"s, "s", "n", "2"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    // The same path is written anew for each row, and a new object is opened so that no image
    // carries over.
    filetest::WriteFile(dir / "t.ini", c.content);
    tIniFile ini((dir / "t.ini").c_str());
    EXPECT_EQ(c.expected, Get(ini, c.sec, c.key)) << c.content;
  }
}

TEST(IniFile, KeyListsNumbersAndFlags) {
  ScratchDir dir;
  filetest::WriteFile(dir / "t.ini", "[s]\nA=1\nB=true\nC=-1\nD=\nA=12\n[empty]\n");
  // The second argument is the section used when a call passes a null one, as the first
  // ReadInteger below does.
  tIniFile ini((dir / "t.ini").c_str(), "s");
  // The repeated A takes the later value, 12, but keeps its first place and is listed once.
  EXPECT_EQ("A,B,C,D", Get(ini, "s", nullptr));
  // A section that exists without keys gives an empty list; only a missing section gives the
  // default.
  EXPECT_EQ("", Get(ini, "empty", nullptr));
  EXPECT_EQ("<none>", Get(ini, "nosuch", nullptr));
  EXPECT_EQ(12, ini.ReadInteger(nullptr, "a", 5));
  // The default stands in for a missing key only. D exists with an empty value and reads as 0, not
  // 5.
  EXPECT_EQ(0, ini.ReadInteger("s", "D", 5));
  EXPECT_EQ(5, ini.ReadInteger("s", "Z", 5));
  // Flags are read as numbers: "true" counts as 0 and so as false despite the default, while -1 is
  // non-zero and so true.
  EXPECT_FALSE(ini.ReadBool("s", "B", true));
  EXPECT_TRUE(ini.ReadBool("s", "C", false));
  EXPECT_TRUE(ini.ReadBool("s", "Z", true));
  tAutoArray<tString> sections;
  ini.ReadSections(sections);
  ASSERT_EQ(2, sections.Count());
  EXPECT_STREQ("empty", sections.Get(1)->Str());

  // Files of no bytes and of one byte are the shortest inputs the parser can meet.
  for (const char* tiny : {"", "x"}) {
    filetest::WriteFile(dir / "tiny.ini", tiny);
    tIniFile t((dir / "tiny.ini").c_str());
    tAutoArray<tString> none;
    t.ReadSections(none);
    EXPECT_EQ(0, none.Count());
  }
}

TEST(IniFile, WritesRoundTripAndRewriteTheWholeFile) {
  ScratchDir dir;
  std::string path = dir / "new.ini";
  {
    tIniFile ini(path.c_str());
    EXPECT_TRUE(ini.WriteString("General", "Port", "7890"));
    EXPECT_TRUE(ini.WriteInteger("general", "ThreadMin", -10));
    EXPECT_TRUE(ini.WriteBool("DB/ENV", "Flag", true));
    // Replaces the value of the existing key, which keeps its first spelling and its place: the
    // file says Port=7891, not PORT.
    EXPECT_TRUE(ini.WriteString("General", "PORT", "7891"));
    // A long stored password survives the round trip.
    EXPECT_TRUE(ini.WriteString("DB", "Password", ("\\\\" + std::string(2045, 'Q')).c_str()));
  }
  // A file created by the write is readable and writable by its owner alone.
  EXPECT_EQ(0600u, filetest::ModeOf(path));
  EXPECT_EQ(
      "[General]\nPort=7891\nThreadMin=-10\n\n[DB/ENV]\nFlag=1\n\n[DB]\nPassword=\\\\" + std::string(2045, 'Q') +
          "\n\n",
      filetest::ReadFile(path));
  tIniFile again(path.c_str());
  EXPECT_EQ(-10, again.ReadInteger("GENERAL", "threadmin", 0));
  // Two backslashes and 2045 letters make 2047 characters.
  EXPECT_EQ(2047u, Get(again, "db", "password").size());

  // A mode other than that of a new file shows that rewriting an existing file keeps its
  // permissions.
  chmod(path.c_str(), 0640);
  EXPECT_TRUE(again.DeleteKey("General", "Port"));
  // Deleting what is not there counts as success, for keys and for sections.
  EXPECT_TRUE(again.DeleteKey("General", "NoSuchKey"));
  EXPECT_TRUE(again.EraseSection("DB/ENV"));
  EXPECT_TRUE(again.EraseSection("NoSuchSection"));
  EXPECT_EQ(0640u, filetest::ModeOf(path));
  EXPECT_EQ("[General]\nThreadMin=-10\n\n[DB]\nPassword=\\\\" + std::string(2045, 'Q') + "\n\n",
            filetest::ReadFile(path));
  EXPECT_EQ("<none>", Get(again, "General", "Port"));
}

TEST(IniFile, WritesThatWouldNotReadBackAreRefused) {
  ScratchDir dir;
  std::string path = dir / "safe.ini";
  filetest::WriteFile(path, "[General]\nKey=old\n\n");
  tIniFile ini(path.c_str());
  // Each row would read back as something else: a line break would start a new line, a bracket
  // pair a new section, and an '=' in the key would move the split between key and value. Empty
  // and null keys and null values are refused as well.
  struct Case {
    const char *sec, *key, *value;
  } cases[] = {
      {"General", "Key", "x\n[Evil]\nAdmin=1"},
      {"General", "Key", "x\rY=1"},
      {"General", "Key", "a[b]c"},
      {"General", "a=b", "v"},
      {"General", "k\n", "v"},
      {"General", ";k", "v"},
      {"General", "[k]", "v"},
      {"General", "", "v"},
      {"General", nullptr, "v"},
      {"General", "Key", nullptr},
      {"S]x", "k", "v"},
      {"a\nb", "k", "v"},
      {"a;=b", "k", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ini.WriteString(c.sec, c.key, c.value)) << (c.key ? c.key : "null") << " / " << (c.value ? c.value : "null");
    // The static check must give the same answer without touching a file, so callers can test a
    // text beforehand.
    EXPECT_FALSE(tIniFile::IsWritable(c.sec, c.key, c.value));
  }
  EXPECT_EQ("[General]\nKey=old\n\n", filetest::ReadFile(path));
  EXPECT_EQ("old", Get(ini, "General", "Key"));
  // Ordinary texts with the same characters in harmless places pass.
  EXPECT_TRUE(ini.WriteString("a[b", "k]", "x=y;z]"));
  // The trailing blank makes this a key of its own beside "Key". The blanks around the value are
  // not kept: it reads back as "spaced".
  EXPECT_TRUE(ini.WriteString("General", "Key ", " spaced "));
  tIniFile back(path.c_str());
  EXPECT_EQ("x=y;z]", Get(back, "a[b", "k]"));
  EXPECT_EQ("spaced", Get(back, "General", "Key "));
}

// Whatever a hand-written file says, a rewrite for another change keeps it
// reading the same.
TEST(IniFile, RewriteKeepsWhatEveryLineReadAs) {
  // Quotes are the delicate part. The text ""quoted"" reads as "quoted" with one pair left;
  // written out in that form, the next reading would strip that pair too. Likewise " two spaces "
  // would lose its blanks without quotes around it.
  struct Case {
    const char* content;
    const char *sec, *key, *expected;
  } cases[] = {
      {"[s]\nk=\" two spaces \"\n", "s", "k", " two spaces "},
      {"[s]\nk=\"\"quoted\"\"\n", "s", "k", "\"quoted\""},
      {"[s]\nk='x'y'\n", "s", "k", "x'y"},
      // A header behind text with an '=' may hold a ';' before its own '='.
      {"x=;[a;b=]\nk=1\n", "a;b=", "k", "1"},
      {"=[;=]\r\nk=2\r\n", ";=", "k", "2"},
  };
  ScratchDir dir;
  const std::string path = dir / "t.ini";
  for (const Case& c : cases) {
    filetest::WriteFile(path, c.content);
    {
      tIniFile ini(path.c_str());
      ASSERT_EQ(c.expected, Get(ini, c.sec, c.key)) << c.content;
      // The change goes to an unrelated section, so the row's own line passes through the rewrite
      // only as a bystander.
      ASSERT_TRUE(ini.WriteString("other", "k", "v")) << c.content;
    }
    tIniFile back(path.c_str());
    EXPECT_EQ(c.expected, Get(back, c.sec, c.key)) << c.content << " rewritten as " << filetest::ReadFile(path);
    EXPECT_EQ("v", Get(back, "other", "k"));
  }
}

TEST(IniFile, ReReadDropsWhatAnotherProgramRemoved) {
  ScratchDir dir;
  std::string path = dir / "shared.ini";
  filetest::WriteFile(path, "[s]\ngone=1\nstays=2\n");
  tIniFile ini(path.c_str());
  EXPECT_EQ("1", Get(ini, "s", "gone"));
  filetest::WriteFile(path, "[s]\nstays=2\nadded=3\n");
  // The write takes in the file's present contents first: "gone" leaves the image, "added" enters
  // it, and "mine" goes to the end of the section.
  EXPECT_TRUE(ini.WriteString("s", "mine", "4"));
  EXPECT_EQ("<none>", Get(ini, "s", "gone"));
  EXPECT_EQ("3", Get(ini, "s", "added"));
  EXPECT_EQ("[s]\nstays=2\nadded=3\nmine=4\n\n", filetest::ReadFile(path));
  // Two objects on one file lose neither's change.
  tIniFile other(path.c_str());
  EXPECT_TRUE(ini.WriteString("s", "one", "1"));
  // This object was opened before "one" was written, so its own image lacks that key; writing the
  // image without reading again would erase it.
  EXPECT_TRUE(other.WriteString("s", "two", "2"));
  tIniFile check(path.c_str());
  EXPECT_EQ("1", Get(check, "s", "one"));
  EXPECT_EQ("2", Get(check, "s", "two"));
}

TEST(IniFile, PathsKeepTheirCaseAndLinksStayLinks) {
  ScratchDir dir;
  mkdir((dir / "Cfg").c_str(), 0755);
  std::string path = dir / "Cfg/App.INI";
  filetest::WriteFile(path, "[s]\nk=v\n");
  tIniFile ini(path.c_str());
  EXPECT_STREQ(path.c_str(), ini.FileName());
  EXPECT_EQ("v", Get(ini, "s", "k"));
  // Paths beyond the 260 characters of a data source name are read whole.
  std::string deep = dir.path();
  // Three directories of 100 characters, each with its slash, add 303 to the path.
  for (int i = 0; i < 3; ++i) {
    deep += "/" + std::string(100, char('a' + i));
    mkdir(deep.c_str(), 0755);
  }
  deep += "/deep.ini";
  filetest::WriteFile(deep, "[s]\nk=deep\n");
  tIniFile far(deep.c_str());
  EXPECT_EQ("deep", Get(far, "s", "k"));
  EXPECT_TRUE(far.WriteString("s", "k", "deeper"));
  EXPECT_EQ("[s]\nk=deeper\n\n", filetest::ReadFile(deep));
  std::string link = dir / "link.ini";
  symlink(path.c_str(), link.c_str());
  tIniFile viaLink(link.c_str());
  EXPECT_TRUE(viaLink.WriteString("s", "k", "w"));
  struct stat st;
  // lstat looks at the link itself. A rewrite that replaced the name it was given would leave a
  // plain file here and the real one unchanged.
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("[s]\nk=w\n\n", filetest::ReadFile(path));
}

TEST(IniFile, LocksAgainstTheFlockTool) {
  ScratchDir dir;
  std::string path = dir / "locked.ini";
  filetest::WriteFile(path, "[s]\nk=v\n");
  {
    // A shared lock held elsewhere still allows reading but blocks writing. The write keeps trying
    // for at least 250 milliseconds before it gives up.
    filetest::FlockHolder holder(path, "-s", dir / "ready_s");
    ASSERT_TRUE(holder.ready());
    tIniFile reader(path.c_str());
    EXPECT_EQ("v", Get(reader, "s", "k"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.WriteString("s", "k", "w"));
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(250));
    EXPECT_EQ("[s]\nk=v\n", filetest::ReadFile(path));
    EXPECT_EQ("v", Get(reader, "s", "k"));
  }
  // Opened between the two holders, while the file can be read, so that it has an image to keep
  // under the exclusive lock. The object opened under that lock has none and gives the default.
  tIniFile ini(path.c_str());
  {
    filetest::FlockHolder holder(path, "-x", dir / "ready_x");
    ASSERT_TRUE(holder.ready());
    tIniFile blocked(path.c_str());
    EXPECT_EQ("<none>", Get(blocked, "s", "k"));
    EXPECT_FALSE(ini.WriteString("s", "k", "w"));
    // The image is kept while the file cannot be read.
    EXPECT_EQ("v", Get(ini, "s", "k"));
  }
  EXPECT_TRUE(ini.WriteString("s", "k", "w"));
  // The tool can take an exclusive lock, so the finished write has left none behind.
  EXPECT_EQ(0, filetest::TryFlockTool(path, "-x"));
}

TEST(IniFile, ReadOnlyFilesAreReadAndNeverReplaced) {
  ScratchDir dir;
  std::string path = dir / "ro.ini";
  filetest::WriteFile(path, "[s]\nk=v\n");
  chmod(path.c_str(), 0444);
  // Runs as an unprivileged user because permission bits do not stop root. The returned numbers
  // tell which step failed.
  EXPECT_EQ(0, filetest::RunAsNobody([&] {
              tIniFile ini(path.c_str());
              if (Get(ini, "s", "k") != "v") return 1;
              if (ini.WriteString("s", "k", "w")) return 2;
              if (Get(ini, "s", "k") != "v") return 3;
              return 0;
            }));
  EXPECT_EQ("[s]\nk=v\n", filetest::ReadFile(path));
  // A directory where no temporary file can be made fails the write and
  // leaves the file whole.
  std::string lockedDir = dir / "rodir";
  mkdir(lockedDir.c_str(), 0755);
  std::string inside = lockedDir + "/app.ini";
  filetest::WriteFile(inside, "[s]\nk=v\n");
  // The file itself is open to everyone, which leaves the directory's mode as the only obstacle to
  // the write.
  chmod(inside.c_str(), 0666);
  chmod(lockedDir.c_str(), 0555);
  EXPECT_EQ(0, filetest::RunAsNobody([&] {
              tIniFile ini(inside.c_str());
              if (ini.WriteString("s", "k", "w")) return 1;
              return Get(ini, "s", "k") == "v" ? 0 : 2;
            }));
  EXPECT_EQ("[s]\nk=v\n", filetest::ReadFile(inside));
  // Nor can a path that leads through a file.
  filetest::WriteFile(dir / "plain", "x");
  // One part of this path is a plain file, so nothing can be created below it.
  tIniFile through((dir / "plain/app.ini").c_str());
  EXPECT_FALSE(through.WriteString("s", "k", "v"));
  EXPECT_EQ("x", filetest::ReadFile(dir / "plain"));
}

// A write the file system refuses part way (here the file size limit) fails
// the change and leaves the file and the image as they were.
TEST(IniFile, AFailedWriteLeavesTheFileWhole) {
  ScratchDir dir;
  std::string path = dir / "full.ini";
  filetest::WriteFile(path, "[s]\nk=v\n");
  // The size limit and the signal setting apply to a whole process, so a child takes them on and
  // the other cases are not affected.
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);  // a write loop that never ends fails the case
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error that tIniFile has to handle.
    signal(SIGXFSZ, SIG_IGN);
    // The limit of 64 bytes leaves room for the 8 bytes of the original file but not for a value
    // of 1000.
    rlimit small{64, 64};
    setrlimit(RLIMIT_FSIZE, &small);
    tIniFile ini(path.c_str());
    int rc = 0;
    if (ini.WriteString("s", "k", std::string(1000, 'w').c_str())) rc = 1;
    else if (Get(ini, "s", "k") != "v") rc = 2;
    // A file that did not exist is not left behind empty.
    tIniFile fresh((dir / "new.ini").c_str());
    if (fresh.WriteString("s", "k", std::string(1000, 'w').c_str())) rc = 3;
    // Leaves without running destructors or exit handlers, so the child neither touches the
    // scratch directory nor goes on into the remaining tests.
    _exit(rc);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Not true when the alarm ended the child, which is how an endless write loop shows up.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ("[s]\nk=v\n", filetest::ReadFile(path));
  EXPECT_FALSE(filetest::Exists(dir / "new.ini"));
}

// Threads sharing one object wait for each other's changes instead of
// failing them or mixing up the image.
TEST(IniFile, ThreadsSharingAnObjectLoseNoChange) {
  ScratchDir dir;
  std::string path = dir / "threads.ini";
  // One object serves all the threads, so its own locking is under test as well as the file's.
  tIniFile ini(path.c_str());
  constexpr int kThreads = 8, kWrites = 8;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  // The thread number is captured by value, since the loop goes on changing t while the threads
  // run. Eight threads with eight keys each make 64 distinct keys.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        if (!ini.WriteString("s", key.c_str(), "v")) failed++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failed.load());
  // A new object reads the keys from the file, so a change lost on disk shows even if the shared
  // image still held it.
  tIniFile back(path.c_str());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kWrites; ++i) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ("v", Get(back, "s", key.c_str())) << key;
    }
}

}  // namespace
