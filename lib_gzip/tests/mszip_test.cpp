/*
 * Writes MSZip archives with tMSZip and checks the bytes on disk, the files extracted and what is
 * left after a failure. ZipAdd queues a source, or writes its member at once if Init came first;
 * DoCompress writes what is queued and then the trailer, without which the archive does not open
 * as valid. The file is an 8-byte head, a gzip member per source, the trailer listing them and the
 * trailer's size in the last four bytes. Tests that need a write to fail run it in a forked child
 * under a file size limit.
 */
#include "lib_gzip/mszip.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gztest_util.h"
#include "lib_base/console.h"

namespace {

using gztest::Exists;
using gztest::ReadFile;
using gztest::Sh;
using gztest::TempDir;
using gztest::WriteFile;
using velmorix::tString;

// Collects console messages for one scope.
class ConsoleCapture {
 public:
  // The sink gets this object's address, so the object must stay where it is until the destructor
  // puts the earlier sink back. Declared before an archive, it also outlives it and catches what
  // the archive's destructor may print.
  ConsoleCapture() { SetConsoleSink(&ConsoleCapture::Sink, this, &prev_, &prevCtx_); }
  ~ConsoleCapture() { SetConsoleSink(prev_, prevCtx_); }
  const std::string& text() const { return text_; }

 private:
  static void Sink(void* ctx, const char* t, size_t n) { static_cast<ConsoleCapture*>(ctx)->text_.append(t, n); }
  std::string text_;
  tConsoleSink prev_ = nullptr;
  void* prevCtx_ = nullptr;
};

// The cast to unsigned lets negative values through as their two's complement bytes: -20 becomes
// ec ff ff ff, which the damaged-trailer cases use.
std::string Le32(int v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xff);
  return s;
}

// Reads from the highest byte down. Without the cast to unsigned char, bytes from 0x80 up could be
// sign-extended and spoil the sum. The caller makes sure that four bytes exist at `at`.
int GetLe32(const std::string& s, size_t at) {
  unsigned v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return static_cast<int>(v);
}

// The three sources cover the extremes: alpha.txt is 5004 bytes that compress well, beta.bin is
// 70000 random bytes in a subdirectory, and gamma is empty. SetUp writes no archive, so each test
// decides how the file at `archive` comes to be.
class MSZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sh(dir, "mkdir -p src/deep out");
    WriteFile(dir / "src/alpha.txt", std::string(5000, 'a') + "end\n");
    WriteFile(dir / "src/deep/beta.bin", gztest::Corpus()[3].data);
    WriteFile(dir / "src/gamma", "");
    archive = dir / "test.msz";
  }
  // An archive object closes only descriptors it opened itself.
  void TearDown() override {
    for (int fd = 0; fd < 3; fd++) EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
  }

  // Builds an archive of the three sources, queued or written at once.
  void Build(const char* password, bool immediate) {
    // No file may exist at `archive` yet: the two checks below expect the state of a new archive,
    // not valid but without error. Tests that build a second time remove the first archive
    // beforehand.
    tMSZip z(tString(archive.c_str()), password, false);
    EXPECT_FALSE(z.IsValid());
    EXPECT_FALSE(z.GetError());
    if (immediate) {
      ASSERT_TRUE(z.Init());
    }
    tString cDir((dir.path() + "/src/").c_str());
    for (const char* n : {"alpha.txt", "deep/beta.bin", "gamma"}) {
      tString name(n);
      const size_t before = ReadFile(archive).size();
      ASSERT_TRUE(z.ZipAdd(cDir, name, false, false)) << n;
      // After Init a member is written at once.
      if (immediate) {
        EXPECT_GT(ReadFile(archive).size(), before) << n;
      }
    }
    // Needed in both modes, because even members already written are listed only by the trailer
    // that this call adds.
    ASSERT_TRUE(z.DoCompress());
  }

  // A version-1 archive of one member, v1.txt: no physical names in the trailer.
  void WriteVersionOne() {
    WriteFile(dir / "v1.txt", "version one\n");
    std::string member = Sh(dir, "gzip -c v1.txt").out;
    // In order: password length 0, one member, name length 7 with its NUL, the name, start offset
    // 8 right after the head, end offset, and the plain size 12 of "version one\n". That makes 31
    // bytes, and the size word that follows the trailer does not count itself. The first signature
    // byte is 0x43 here and 0x44 in version 2.
    std::string trailer = Le32(0) + Le32(1) + Le32(7) + std::string("v1.txt\0", 7) + Le32(8) +
                          Le32(8 + static_cast<int>(member.size())) + Le32(12);
    WriteFile(archive, std::string("\x43\x42\x41\x40\0\0\0\0", 8) + member + trailer +
                           Le32(static_cast<int>(trailer.size())));
  }

  TempDir dir;
  std::string archive;
};

TEST_F(MSZipTest, CreatesListsAndExtractsInBothOrders) {
  for (bool immediate : {false, true}) {
    // Clearing out/ makes the extraction below create deep/ itself, and Build needs the old
    // archive gone.
    Sh(dir, "rm -rf out/* test.msz");
    Build("", immediate);
    tMSZip z(tString(archive.c_str()), "", false);
    ASSERT_TRUE(z.IsValid());
    ASSERT_EQ(z.CountFiles(), 3);
    {
      ConsoleCapture cap;
      EXPECT_TRUE(z.List());
      EXPECT_NE(cap.text().find("\nNumber of files inside MSZip file 3\n"), std::string::npos) << cap.text();
      EXPECT_NE(cap.text().find("File name beta.bin - original size 70000 - compressed "), std::string::npos);
    }
    tString name;
    // Indexes start at 0 in the order of adding, so 1 is beta.bin and 3 is one past the end. The
    // name given back has no directory, although the member was added as deep/beta.bin; extraction
    // below still puts it under deep/.
    EXPECT_TRUE(z.GetNameFile(1, name));
    EXPECT_STREQ(name.Str(), "beta.bin");
    EXPECT_FALSE(z.GetNameFile(3, name));
    EXPECT_FALSE(z.GetNameFile(-1, name));

    ASSERT_TRUE(z.Extract(tString((dir.path() + "/out").c_str())));
    EXPECT_EQ(ReadFile(dir / "out/alpha.txt"), ReadFile(dir / "src/alpha.txt"));
    EXPECT_EQ(ReadFile(dir / "out/deep/beta.bin"), ReadFile(dir / "src/deep/beta.bin"));
    // ReadFile gives an empty string for a missing file too, so only this check proves that the
    // empty member was created.
    EXPECT_TRUE(Exists(dir / "out/gamma"));
    EXPECT_EQ(ReadFile(dir / "out/gamma"), "");
  }
}

TEST_F(MSZipTest, FileLayoutAndMembersReadableByGzip) {
  Build("", false);
  const std::string a = ReadFile(archive);
  EXPECT_EQ(a.substr(0, 8), std::string("\x44\x42\x41\x40\0\0\0\0", 8));
  int tsize = GetLe32(a, a.size() - 4);
  // The trailer is found from the end: the last four bytes hold its size, and it starts that many
  // bytes before them.
  size_t t = a.size() - 4 - static_cast<size_t>(tsize);
  EXPECT_EQ(GetLe32(a, t), 0);  // no password
  EXPECT_EQ(GetLe32(a, t + 4), 3);
  size_t p = t + 8;
  std::vector<std::string> names;
  // The first member starts right after the 8-byte head. The end offset is exclusive, so each
  // later member starts at the end of the one before.
  int prevEnd = 8;
  for (int i = 0; i < 3; i++) {
    int nl = GetLe32(a, p);
    // The stored length counts the closing NUL: alpha.txt has length 10 and 9 characters.
    names.push_back(a.substr(p + 4, nl - 1));
    EXPECT_EQ(a[p + 4 + nl - 1], '\0');
    p += 4 + nl;
    // The second, physical name is stepped over by its own length; a version 1 entry has no such
    // field.
    int pl = GetLe32(a, p);
    p += 4 + pl;
    int ini = GetLe32(a, p), fim = GetLe32(a, p + 4), size = GetLe32(a, p + 8);
    p += 12;
    EXPECT_EQ(ini, prevEnd);
    prevEnd = fim;
    // Each member is a gzip member the real tool restores.
    WriteFile(dir / "m.gz", a.substr(ini, fim - ini));
    auto r = Sh(dir, "gzip -dc m.gz | wc -c");
    EXPECT_EQ(std::stoi(r.out), size) << names.back();
    // A gzip header takes 10 bytes before the name field, and the name there is the one without
    // directory.
    EXPECT_EQ(a.substr(ini + 10, names.back().size()), names.back());  // name field
  }
  // The entries fill the trailer exactly, up to its size word.
  EXPECT_EQ(p, a.size() - 4);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.txt", "beta.bin", "gamma"}));
}

TEST_F(MSZipTest, AppendsToAnExistingArchive) {
  Build("", true);
  WriteFile(dir / "src/delta.txt", "delta\n");
  int lastEnd;
  {
    tMSZip z(tString(archive.c_str()), "", false);
    ASSERT_TRUE(z.IsValid());
    // Taken before the append, for the offset check on the new member below.
    lastEnd = z.Member(2).offset_fim;
    tString cDir((dir.path() + "/src/").c_str()), name("delta.txt");
    ASSERT_TRUE(z.ZipAdd(cDir, name, false, true));
    ASSERT_TRUE(z.DoCompress());
  }
  tMSZip z(tString(archive.c_str()), "", false);
  ASSERT_TRUE(z.IsValid());
  ASSERT_EQ(z.CountFiles(), 4);
  // The appended member starts one byte after the old last end, unlike the members of a single run
  // in FileLayoutAndMembersReadableByGzip, which touch. Code that walks an archive must therefore
  // go by the stored offsets.
  EXPECT_EQ(z.Member(3).offset_ini, lastEnd + 1);
  ASSERT_TRUE(z.Extract(tString((dir.path() + "/out/").c_str())));
  EXPECT_EQ(ReadFile(dir / "out/delta.txt"), "delta\n");
  EXPECT_EQ(ReadFile(dir / "out/deep/beta.bin"), ReadFile(dir / "src/deep/beta.bin"));
}

TEST_F(MSZipTest, PasswordGatesReading) {
  Build("s3cret", false);
  const std::string a = ReadFile(archive);
  size_t t = a.size() - 4 - static_cast<size_t>(GetLe32(a, a.size() - 4));
  // With a password the trailer starts with its length, 6 here, then six scrambled bytes and a NUL
  // at t + 10. With none, the length is 0 and the member count follows directly at t + 4.
  EXPECT_EQ(GetLe32(a, t), 6);
  EXPECT_EQ(a.find("s3cret"), std::string::npos);  // scrambled
  EXPECT_EQ(a[t + 4 + 6], '\0');

  // The wrong ones differ in case, are empty, stop one letter short or run one letter over, so
  // comparing only a prefix or ignoring case would fail here.
  for (const char* given : {"s3cret", "S3cret", "", "s3cre", "s3crett"}) {
    ConsoleCapture cap;
    tMSZip z(tString(archive.c_str()), given, false);
    bool ok = std::string(given) == "s3cret";
    EXPECT_EQ(z.IsValid(), ok) << given;
    EXPECT_EQ(z.GetError(), !ok) << given;
    if (!ok) {
      std::string msg = "Invalid password on file " + archive + ".";
      EXPECT_STREQ(z.GetErrorMsg().Str(), msg.c_str());
      EXPECT_NE(cap.text().find("\n" + msg + "\n"), std::string::npos) << cap.text();
      EXPECT_EQ(z.CountFiles(), 0);
      EXPECT_FALSE(z.Extract(tString((dir.path() + "/out").c_str())));
      EXPECT_FALSE(z.Init());  // and never written over
    }
  }
  // No password stored, one given.
  Sh(dir, "rm test.msz");
  Build("", false);
  ConsoleCapture cap;
  tMSZip z(tString(archive.c_str()), "x", false);
  EXPECT_TRUE(z.GetError());
}

TEST_F(MSZipTest, DamagedHeadsAndTrailersAreInvalid) {
  Build("", false);
  const std::string good = ReadFile(archive);
  std::string bigName = good, hugePassword = good;
  {
    size_t t = good.size() - 4 - static_cast<size_t>(GetLe32(good, good.size() - 4));
    // With no password, t + 8 is past the password length and the member count: it is the name
    // length of the first entry.
    bigName.replace(t + 8, 4, Le32(5000));
    // 0x7fffffff is the largest int, so adding even 1 for the closing NUL before the range check
    // would overflow.
    hugePassword.replace(t, 4, Le32(0x7fffffff));
  }
  struct Case {
    const char* what;
    std::string bytes;
    bool error;
    const char* msg;
  };
  // A file too short to hold a trailer counts as not valid but gives no error; the others must
  // give an error and block writing. The cut trailer loses its last 30 bytes and claims a size of
  // 40, so reading starts in the middle of the old entries.
  const std::vector<Case> cases = {
      {"short file", "DBA", false, ""},
      {"head only", good.substr(0, 8), false, ""},
      {"wrong signature", "XXXX" + good.substr(4), true, "Signature invalid(1) on file "},
      {"reserved word", good.substr(0, 4) + Le32(1) + good.substr(8), true, "Signature invalid(2) on file "},
      {"trailer size past the start", good.substr(0, good.size() - 4) + Le32(1 << 30), true, "Trailer invalid"},
      {"negative trailer size", good.substr(0, good.size() - 4) + Le32(-20), true, "Trailer invalid"},
      {"name over 1024 bytes", bigName, true, "Trailer invalid"},
      {"password length at the integer's top", hugePassword, true, "Trailer invalid"},
      {"cut trailer", good.substr(0, good.size() - 30) + Le32(40), true, "Trailer invalid"},
  };
  for (const auto& c : cases) {
    WriteFile(archive, c.bytes);
    ConsoleCapture cap;
    tMSZip z(tString(archive.c_str()), "", false);
    EXPECT_FALSE(z.IsValid()) << c.what;
    EXPECT_EQ(z.GetError(), c.error) << c.what;
    // An empty msg is found in any string, so the two quiet cases check no text.
    EXPECT_NE(std::string(z.GetErrorMsg().Str()).find(c.msg), std::string::npos) << c.what;
    EXPECT_FALSE(z.Extract(tString((dir.path() + "/out").c_str()))) << c.what;
    if (c.error) {
      EXPECT_EQ(ReadFile(archive), c.bytes) << c.what;  // never written over
    }
  }
  // A path with no file: not valid, no error, and writing works.
  tMSZip none(tString((dir.path() + "/none.msz").c_str()), "", false);
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.GetError());
  // No members: only the head is written.
  EXPECT_FALSE(none.DoCompress());
  // This is the "head only" case above: not valid, but no error either.
  EXPECT_EQ(ReadFile(dir / "none.msz").size(), 8u);
}

TEST_F(MSZipTest, RefusesDuplicatesDirectoriesAndMissingFiles) {
  tMSZip z(tString(archive.c_str()), "", false);
  tString cDir((dir.path() + "/src/").c_str());
  tString alpha("alpha.txt"), deep("deep"), missing("missing");
  EXPECT_TRUE(z.ZipAdd(cDir, alpha, false, false));
  EXPECT_FALSE(z.ZipAdd(cDir, alpha, false, false));
  EXPECT_FALSE(z.ZipAdd(cDir, deep, false, false));
  EXPECT_FALSE(z.ZipAdd(cDir, missing, false, false));
  // Counts the queued alpha.txt before anything is written, and shows that the three refused names
  // left no entry.
  EXPECT_EQ(z.CountFiles(), 1);
}

TEST_F(MSZipTest, MoveDeletesExactlyTheCompressedFile) {
  Sh(dir, "cp src/alpha.txt alpha.txt");  // same name in the working directory of nobody
  tMSZip z(tString(archive.c_str()), "", false);
  tString cDir((dir.path() + "/src/").c_str()), name("alpha.txt");
  // The third argument asks for the source to be deleted once it is archived. The copy in the
  // scratch directory shares only the name and must survive.
  ASSERT_TRUE(z.ZipAdd(cDir, name, true, false));
  ASSERT_TRUE(z.DoCompress());
  EXPECT_FALSE(Exists(dir / "src/alpha.txt"));
  EXPECT_TRUE(Exists(dir / "alpha.txt"));
}

// Members named with "..", or with an absolute path, never land outside.
TEST_F(MSZipTest, ExtractionStaysInsideTheTargetDirectory) {
  // The components of x./..a are "x." and "..a". Neither is a parent reference, although the text
  // contains "/..", so names have to be judged component by component.
  Sh(dir, "mkdir -p src/in/x. && cp src/alpha.txt abs.txt && cp src/alpha.txt src/in/x./..a");
  {
    tMSZip z(tString(archive.c_str()), "", false);
    tString inDir((dir.path() + "/src/in/").c_str()), up("../alpha.txt");
    tString noDir(""), abs((dir.path() + "/abs.txt").c_str());
    // Adding such names is allowed; the refusal comes from ExtractFile.
    ASSERT_TRUE(z.ZipAdd(inDir, up, false, false));
    ASSERT_TRUE(z.ZipAdd(noDir, abs, false, false));
    tString dots("x./..a");  // dots that climb nowhere
    ASSERT_TRUE(z.ZipAdd(inDir, dots, false, false));
    ASSERT_TRUE(z.DoCompress());
  }
  // The target lies one level down, so that a climbing ../alpha.txt would land at x/alpha.txt,
  // still in the scratch directory, where the test can look for it.
  Sh(dir, "mkdir -p x/out");
  tMSZip z(tString(archive.c_str()), "", false);
  ASSERT_TRUE(z.IsValid());
  tString target((dir.path() + "/x/out").c_str());
  EXPECT_FALSE(z.ExtractFile(target, 0));
  EXPECT_FALSE(z.ExtractFile(target, 1));
  EXPECT_FALSE(Exists(dir / "x/alpha.txt"));
  // A refused member must not leave an empty or partial file either; -A shows hidden names too.
  EXPECT_EQ(Sh(dir, "ls -A x/out").out, "");
  EXPECT_TRUE(z.ExtractFile(target, 2));
  EXPECT_EQ(ReadFile(dir / "x/out/x./..a"), ReadFile(dir / "src/alpha.txt"));
}

TEST_F(MSZipTest, PlantedLinkCannotRedirectExtraction) {
  Build("", false);
  WriteFile(dir / "victim", "keep me");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "out/alpha.txt").c_str()), 0);
  tMSZip z(tString(archive.c_str()), "", false);
  tString target((dir.path() + "/out").c_str());
  ASSERT_TRUE(z.ExtractFile(target, 0));
  EXPECT_EQ(ReadFile(dir / "victim"), "keep me");
  struct stat st;
  // lstat looks at the entry itself. stat would follow a surviving link and report the victim, a
  // regular file as well.
  ASSERT_EQ(lstat((dir / "out/alpha.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir / "out/alpha.txt"), ReadFile(dir / "src/alpha.txt"));
}

TEST_F(MSZipTest, VersionOneArchivesReadAndUpgradeOnAppend) {
  WriteVersionOne();
  {
    tMSZip z(tString(archive.c_str()), "", false);
    ASSERT_TRUE(z.IsValid());
    // Version 1 stores no physical name, so extraction has to fall back on the member name.
    EXPECT_STREQ(z.Member(0).NomeFisico.Str(), "");
    ASSERT_TRUE(z.Extract(tString((dir.path() + "/out").c_str())));
    EXPECT_EQ(ReadFile(dir / "out/v1.txt"), "version one\n");
    tString cDir((dir.path() + "/src/").c_str()), name("gamma");
    ASSERT_TRUE(z.ZipAdd(cDir, name, false, false));
    ASSERT_TRUE(z.DoCompress());
  }
  // The append rewrites the head too, because the new trailer carries physical names that a
  // version 1 reader would not expect.
  EXPECT_EQ(ReadFile(archive).substr(0, 4), "\x44\x42\x41\x40");
  Sh(dir, "rm -rf out/*");
  tMSZip z(tString(archive.c_str()), "", false);
  ASSERT_EQ(z.CountFiles(), 2);
  ASSERT_TRUE(z.Extract(tString((dir.path() + "/out").c_str())));
  EXPECT_EQ(ReadFile(dir / "out/v1.txt"), "version one\n");
}

// A trailer that cannot be written fails DoCompress instead of passing an
// unreadable archive for a finished one.
TEST_F(MSZipTest, FailedTrailerWriteIsReported) {
  // The size limit holds for a whole process, so it is set in a child and the parent can go on
  // writing.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ would kill the child at the limit; ignored, it lets the write fail with
    // an error the engine can report.
    signal(SIGXFSZ, SIG_IGN);
    // The head takes 8 bytes and gamma's member at least 24 for gzip header, name and checksum,
    // leaving at most 28. The trailer needs at least 38 with its size word, so it cannot fit.
    struct rlimit lim = {60, 60};  // room for the head and one small member only
    setrlimit(RLIMIT_FSIZE, &lim);
    int rc = 4;
    try {
      tMSZip z(tString(archive.c_str()), "", false);
      tString cDir((dir.path() + "/src/").c_str()), name("gamma");
      if (z.ZipAdd(cDir, name, false, false)) rc = z.DoCompress() ? 0 : 3;
    } catch (int) {
      rc = 5;
    }
    // Returning from the test body instead would run the fixture's destructor in the child and
    // remove the directory the parent still uses.
    _exit(rc);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
  tMSZip z(tString(archive.c_str()), "", false);
  EXPECT_FALSE(z.IsValid());
}

// Runs one archive change in a child whose files may not grow past `limit`
// bytes: 0 when it succeeded, 3 when it failed, 5 when the engine threw.
int UnderSizeLimit(rlim_t limit, const std::function<bool()>& change) {
  // `change` runs on the child's copy of memory: what it does to captured variables is lost, and
  // only its files and the exit code reach the parent. A failed fork or wait, or a child ended by
  // a signal, gives -1.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    int rc = 4;
    try {
      rc = change() ? 0 : 3;
    } catch (int) {
      rc = 5;
    }
    _exit(rc);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// A write that fails half-way loses nothing: a moved source stays until the
// trailer that lists it is written, and an append that cannot finish puts
// the archive back as it was, readable with its old members.
TEST_F(MSZipTest, FailedWriteKeepsMovedSourcesAndTheArchiveAppendedTo) {
  struct Case {
    const char* what;
    bool append, immediate, versionOne;
  } cases[] = {{"new archive, trailer fails", false, false, false},
               {"append, queued member fails", true, false, false},
               {"append, immediate member fails", true, true, false},
               {"append to version 1, member fails", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sh(dir, "rm -rf out/* test.msz");
    // Written again for each case, since a move that wrongly succeeded would have deleted it.
    WriteFile(dir / "src/gamma", "");
    std::string before;
    rlim_t limit = 60;  // the head and a small member, no trailer
    std::string source = "gamma";
    if (c.append) {
      if (c.versionOne)
        WriteVersionOne();  // its head is rewritten as version 2 by the append
      else
        Build("", false);
      before = ReadFile(archive);
      // Random bytes do not compress, so 100000 of them cannot fit in the 2000 bytes that the
      // limit leaves beyond the old archive.
      Sh(dir, "head -c 100000 /dev/urandom > src/big.bin");
      source = "big.bin";
      limit = before.size() + 2000;  // not room for the new member
    }
    const int rc = UnderSizeLimit(limit, [&] {
      tMSZip z(tString(archive.c_str()), "", false);
      if (c.immediate && !z.Init()) return false;
      tString cDir((dir.path() + "/src/").c_str()), name(source.c_str());
      if (!c.append) return z.ZipAdd(cDir, name, true, false) && z.DoCompress();
      // The exit code is caught here, not in UnderSizeLimit, so that the same object can be asked
      // to write again. If its Init then succeeded, the child would report 0 and the check on rc
      // would fail.
      try {
        if (z.ZipAdd(cDir, name, true, false) && z.DoCompress()) return true;
      } catch (int) {
      }
      // The object whose append was undone writes no more.
      return z.Init();
    });
    EXPECT_TRUE(rc == 3 || rc == 5) << rc;
    EXPECT_TRUE(Exists(dir / ("src/" + source)));
    // A new archive has no earlier contents to come back to.
    if (!c.append) continue;
    EXPECT_TRUE(ReadFile(archive) == before) << "archive changed";
    tMSZip z(tString(archive.c_str()), "", false);
    ASSERT_TRUE(z.IsValid());
    EXPECT_EQ(z.CountFiles(), c.versionOne ? 1 : 3);
    ASSERT_TRUE(z.Extract(tString((dir.path() + "/out").c_str())));
    if (c.versionOne)
      EXPECT_EQ(ReadFile(dir / "out/v1.txt"), "version one\n");
    else
      EXPECT_EQ(ReadFile(dir / "out/deep/beta.bin"), ReadFile(dir / "src/deep/beta.bin"));
  }
  // Nor is a head that could not be written taken for an archive begun.
  Sh(dir, "rm -f test.msz");
  // The limit of 4 cuts the 8-byte head in half, so Init has to return false.
  EXPECT_EQ(UnderSizeLimit(4, [&] { return tMSZip(tString(archive.c_str()), "", false).Init(); }), 3);
}

// An append given up before DoCompress (members written, no trailer yet)
// leaves the archive as it was, not without a trailer.
TEST_F(MSZipTest, AbandonedAppendLeavesTheArchiveAsItWas) {
  Build("", false);
  const std::string before = ReadFile(archive);
  WriteFile(dir / "src/delta.txt", std::string(3000, 'd'));
  {
    tMSZip z(tString(archive.c_str()), "", false);
    // Init makes ZipAdd write at once, so the archive file has already been changed when the
    // object goes away. The inner scope matters: the old contents are back only after the
    // destructor has run.
    ASSERT_TRUE(z.Init());
    tString cDir((dir.path() + "/src/").c_str()), name("delta.txt");
    ASSERT_TRUE(z.ZipAdd(cDir, name, true, false));
  }
  EXPECT_TRUE(ReadFile(archive) == before) << "archive changed";
  // The move was asked for, but without DoCompress no trailer lists the file, so the source must
  // stay.
  EXPECT_TRUE(Exists(dir / "src/delta.txt"));
  tMSZip z(tString(archive.c_str()), "", false);
  EXPECT_TRUE(z.IsValid());
  EXPECT_EQ(z.CountFiles(), 3);
}

TEST_F(MSZipTest, DamagedMemberThrowsTheEngineExitCode) {
  Build("", false);
  std::string a = ReadFile(archive);
  // Opened before the damage, so its offsets stay usable after the file is changed, here and for
  // member 0 below.
  tMSZip probe(tString(archive.c_str()), "", false);
  int ini = probe.Member(1).offset_ini;
  // The gzip header takes 10 bytes and "beta.bin" with its NUL 9, so the deflate data starts at
  // ini + 19 and offset 40 is well inside it.
  a[ini + 40] ^= 0x5a;  // inside beta.bin's deflate data
  WriteFile(archive, a);
  ConsoleCapture cap;
  tMSZip z(tString(archive.c_str()), "", false);
  tString target((dir.path() + "/out").c_str());
  // Each member is compressed on its own, so damage to one does not touch its neighbour.
  EXPECT_TRUE(z.ExtractFile(target, 0));
  try {
    // Damage found while decoding comes out as a thrown int, not as false, so callers need both a
    // check and a catch.
    z.ExtractFile(target, 1);
    ADD_FAILURE() << "no exit code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
  EXPECT_NE(cap.text().find("invalid compressed data"), std::string::npos) << cap.text();
  // The lock was released on the way out.
  EXPECT_FALSE(waitZip.IsOwnedByMe());
  // A member that does not even start as gzip data is refused.
  a[probe.Member(0).offset_ini] ^= 0x01;
  WriteFile(archive, a);
  tMSZip head(tString(archive.c_str()), "", false);
  // This refusal goes to standard error and not to the console sink, so it is captured separately.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(head.ExtractFile(target, 0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not in gzip format"), std::string::npos);
}

}  // namespace
