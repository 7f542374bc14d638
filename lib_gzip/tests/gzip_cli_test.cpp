// Command line of the engine: messages, exit codes, names and suffixes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "gztest_util.h"
#include "lib_gzip/gzengine.h"
#include "old_formats.h"

namespace {

using gztest::Exists;
using gztest::Lzw9;
using gztest::Quote;
using gztest::ReadFile;
using gztest::Sh;
using gztest::TempDir;
using gztest::Vzip;
using gztest::WriteFile;

const std::string kText = "the quick brown fox jumps over the lazy dog\n";

// A gzip member of kText written by the real gzip, without a name.
std::string GzipOf(const TempDir& dir, const std::string& data) {
  WriteFile(dir / ".plain", data);
  return Sh(dir, "gzip -n -c .plain").out;
}

struct Case {
  const char* what;
  std::string file;     // written as "in" + suffix below
  const char* suffix;
  const char* args;     // before the file name
  int rc;
  const char* message;  // expected in standard error
  bool outputKept;      // "in" exists afterwards (restoring to a file)
};

TEST(GzipCommandLine, ErrorTextsAndExitCodes) {
  TempDir dir;
  std::string good = GzipOf(dir, kText);
  std::string badCrc = good;
  badCrc[badCrc.size() - 8] ^= 0x55;
  std::string badLen = good;
  badLen[badLen.size() - 4] ^= 0x01;
  std::string encrypted = good;
  encrypted[3] = 0x20;
  std::string multipart = good;
  multipart[3] = 0x02;
  multipart.insert(10, std::string("\x01\x00", 2));
  std::string reserved = good;
  reserved[3] = static_cast<char>(0x80);
  std::string method = good;
  method[2] = 7;
  std::string bits17 = Lzw9({'a', 'b'}, 0x91);
  std::string lzwBadCode = Lzw9({'a', 'b', 'c', 300});
  std::string lzwBadFirst = Lzw9({300});
  std::string oddFlags = Lzw9({'o', 'k'}, 0xB0);
  // A zip local header whose name runs past the end of the input.
  std::string zipCut = std::string("PK\x03\x04", 4) + std::string(22, '\0') + std::string("\xff\0\0\0", 4) + "abc";

  const std::vector<Case> cases = {
      {"crc error", badCrc, ".gz", "-d", 1, "invalid compressed data--crc error", false},
      {"length error", badLen, ".gz", "-d", 1, "invalid compressed data--length error", false},
      {"trailing garbage", good + std::string(5, '\0'), ".gz", "-d", 2,
       "decompression OK, trailing garbage ignored", true},
      {"one byte of trailing garbage", good + "x", ".gz", "-d", 2, "decompression OK, trailing garbage ignored",
       true},
      {"encrypted flag", encrypted, ".gz", "-d", 1, "is encrypted -- get newer version of gzip", false},
      {"continuation flag", multipart, ".gz", "-d", 1, "is a a multi-part gzip file -- get newer version", false},
      {"reserved flag", reserved, ".gz", "-d", 1, "has flags 0x80 -- get newer version of gzip", false},
      {"unknown method", method, ".gz", "-d", 1, "unknown method 7 -- get newer version of gzip", false},
      {"not gzip", "plain text", ".gz", "-d", 1, ": not in gzip format", false},
      {"zip header cut", zipCut, ".gz", "-d", 1, "not a valid zip file", false},
      {"empty input", "", ".gz", "-d", 1, "unexpected end of file", false},
      {"too many bits", bits17, ".Z", "-d", 1, "compressed with 17 bits, can only handle 16 bits", false},
      {"lzw code too large", lzwBadCode, ".Z", "-d", 1, "corrupt input. Use zcat to recover some data.", false},
      {"lzw first code", lzwBadFirst, ".Z", "-d", 1, "corrupt input.", false},
      {"lzw unknown flags", oddFlags, ".Z", "-d", 2, "warning, unknown flags 0x20", true},
      {"empty suffix", kText, "", "-S ''", 1, "incorrect suffix ''", false},
      {"long suffix", kText, "", "-S .abcdefghijklmnopqrstuvwxyz1234", 1, "incorrect suffix '.abcdefghij", false},
      {"already compressed", good, ".gz", "", 2, "already has .gz suffix -- unchanged", false},
      {"unknown suffix", kText, ".txt", "-d", 2, "unknown suffix -- ignored", false},
      {"unknown suffix, quiet", kText, ".txt", "-d -q", 0, "", false},
      {"-Z", kText, "", "-Z", 1, "-Z not supported in this version", false},
      {"-r", kText, "", "-r", 1, "-r not supported on this system", false},
      {"--no-time", kText, "", "--no-time", 1, "usage: vzip [-cdfhlLnNtvV19] [-S suffix] [file ...]", false},
  };
  for (const auto& c : cases) {
    Sh(dir, "rm -f in in.*");
    std::string name = std::string("in") + c.suffix;
    WriteFile(dir / name, c.file);
    auto r = Sh(dir, Vzip() + " " + c.args + " " + name);
    EXPECT_EQ(r.rc, c.rc) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    if (*c.message == '\0') {
      EXPECT_EQ(r.err, "") << c.what;
    }
    if (std::string(c.args) == "-d" && std::string(c.suffix) != ".txt") {
      EXPECT_EQ(Exists(dir / "in"), c.outputKept) << c.what;
    }
  }
}

// An output that cannot be written whole (a file-size limit, a full disk)
// ends with the system's text and exit code 1; the half-written output goes
// and the input stays, in both directions.
TEST(GzipCommandLine, OutputThatCannotBeWrittenIsRemovedAndTheInputKept) {
  TempDir dir;
  Sh(dir, "head -c 60000 /dev/urandom > in && cp in keep && gzip -c in > packed.gz && cp packed.gz keep.gz");
  for (const char* run : {"in", "-d packed.gz"}) {
    SCOPED_TRACE(run);
    auto r = Sh(dir, "prlimit --fsize=4096 " + Vzip() + " " + run);
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(Exists(dir / "in.gz"));
  EXPECT_EQ(ReadFile(dir / "in"), ReadFile(dir / "keep"));
  EXPECT_EQ(ReadFile(dir / "packed.gz"), ReadFile(dir / "keep.gz"));
  EXPECT_FALSE(Exists(dir / "packed"));
}

TEST(GzipCommandLine, CorruptLzwToStandardOutputKeepsWhatWasDecoded) {
  TempDir dir;
  WriteFile(dir / "x.Z", Lzw9({'a', 'b', 'c', 300}));
  auto r = Sh(dir, Vzip() + " -dc x.Z");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "abc");
  EXPECT_NE(r.err.find("corrupt input."), std::string::npos);
  EXPECT_EQ(r.err.find("Use zcat"), std::string::npos);
}

// Testing restores every format to check it and writes nothing, also when
// the data turns out corrupt.
TEST(GzipCommandLine, TestingWritesNothing) {
  TempDir dir;
  WriteFile(dir / "p", kText);
  const std::string lzh = gztest::LzhStream({gztest::LzhParse(kText)});
  struct Case {
    const char* name;
    std::string bytes;
    int rc;
  };
  const Case cases[] = {
      {"gzip", GzipOf(dir, kText), 0},
      {"compress", Sh(dir, "compress -c p").out, 0},
      {"pack", gztest::PackOf(kText), 0},
      {"lzh", lzh, 0},
      {"corrupt compress", Lzw9({'a', 'b', 'c', 300}), 1},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "s.z", c.bytes);
    auto r = Sh(dir, Vzip() + " -t s.z");
    EXPECT_EQ(r.rc, c.rc) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(Exists(dir / "s.z") && !Exists(dir / "s")) << c.name;
  }
}

TEST(GzipCommandLine, RatioTexts) {
  struct Case {
    long num, den;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "  0.0%"},       {1, 2, " 50.0%"},          {-3, 2, "-150.0%"},
      {1, 3, " 33.3%"},       {1234, 1000, " 123.4%"},   {-1, 3, "-33.3%"},
      {1500000000L, 3000000000L, " 50.0%"},
  };
  for (const auto& c : cases) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    velmorix::gz::display_ratio(c.num, c.den, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, len), c.text) << c.num << "/" << c.den;
    free(buf);
  }
}

TEST(GzipCommandLine, ContinuationAcceptedWithForceTwice) {
  TempDir dir;
  std::string m = GzipOf(dir, kText);
  m[3] = 0x02;
  m.insert(10, std::string("\x01\x00", 2));
  WriteFile(dir / "p.gz", m);
  auto r = Sh(dir, Vzip() + " -dc -ff p.gz");
  EXPECT_EQ(r.out, kText);
  EXPECT_NE(r.err.find("multi-part"), std::string::npos);
}

// With -f and -c, data in no known format passes through unchanged.
TEST(GzipCommandLine, ForcePassesUnknownDataThrough) {
  TempDir dir;
  const std::string several = gztest::Corpus()[3].data + gztest::Corpus()[3].data;  // more than one buffer
  for (const std::string& data : {std::string(), std::string("x"), std::string("xy"),
                                  std::string("plain text that is not compressed\n"), several}) {
    WriteFile(dir / "p", data);
    auto r = Sh(dir, Vzip() + " -dcf < p");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(r.out == data) << data.size();
  }
  // After a member, the rest passes through as well.
  WriteFile(dir / "m", GzipOf(dir, kText) + "tail");
  auto r = Sh(dir, Vzip() + " -dcf m");
  EXPECT_EQ(r.out, kText + "tail");
}

TEST(GzipCommandLine, OptionsHelpAndEnvironment) {
  TempDir dir;
  WriteFile(dir / "f", kText + kText + kText);
  std::string deepName;  // short components, so only the whole length matters
  while (deepName.size() < 1022) deepName += std::string(100, 'n') + "/";
  deepName.resize(1022);
  struct Opt {
    std::string cmd;
    int rc;
    std::string text;
  };
  const std::vector<Opt> opts = {
      {Vzip() + " -h", 0, " -c --stdout      write on standard output, keep original files unchanged"},
      {Vzip() + " -V", 0, "vzip 1.2.4 (18 Aug 93)\nCompilation options:\nNO_DIR UTIME HAVE_UNISTD_H \n"},
      {Vzip() + " -L", 0, "vzip 1.2.4 (18 Aug 93)"},
      {Vzip() + " --bogus", 0, "usage: vzip"},
      {Vzip() + " -a -c f >/dev/null", 0, "vzip: option --ascii ignored on this system"},
      {Vzip() + " " + std::string(1100, 'n'), 1, "File name too long"},
      {Vzip() + " -d " + deepName, 1, "No such file or directory"},
  };
  for (const auto& o : opts) {
    auto r = Sh(dir, o.cmd);
    EXPECT_EQ(r.rc, o.rc) << o.cmd;
    EXPECT_NE(r.err.find(o.text), std::string::npos) << o.cmd << ": " << r.err;
  }
  // GZIP's words come before the command line's options.
  auto r = Sh(dir, "GZIP='-9  -v' " + Vzip() + " -c f > f9");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.err.find('%'), std::string::npos) << r.err;  // verbose ratio
  EXPECT_EQ(ReadFile(dir / "f9")[8], 2);                     // level 9
  r = Sh(dir, "GZIP= " + Vzip() + " -c f > f6");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "f6")[8], 0);
  // -n keeps neither the name nor the time in the header.
  ASSERT_EQ(Sh(dir, Vzip() + " -n -c f > fn").rc, 0);
  EXPECT_EQ(ReadFile(dir / "fn").substr(3, 5), std::string(5, '\0'));
  // Compressing a file in place says nothing; an output name that would be
  // too long is refused with the system's text and the input kept.
  ASSERT_EQ(Sh(dir, "cp f g").rc, 0);
  r = Sh(dir, Vzip() + " g");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
  std::string longName = deepName.substr(0, 1021);
  ASSERT_EQ(Sh(dir, "mkdir -p " + Quote(longName.substr(0, longName.rfind('/'))) + " && cp f " + Quote(longName)).rc, 0);
  r = Sh(dir, Vzip() + " " + Quote(longName));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
  EXPECT_TRUE(Exists(dir / longName));
}

TEST(GzipCommandLine, NamesAndSuffixes) {
  TempDir dir;
  const std::string gz = GzipOf(dir, kText);
  // The suffix list finds "a.gz" for "a"; ".tgz" restores to ".tar".
  WriteFile(dir / "a.gz", gz);
  WriteFile(dir / "b.tgz", gz);
  WriteFile(dir / "c-z", gz);
  auto r = Sh(dir, Vzip() + " -d a b.tgz c-z");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "a"), kText);
  EXPECT_EQ(ReadFile(dir / "b.tar"), kText);
  EXPECT_EQ(ReadFile(dir / "c"), kText);
  EXPECT_FALSE(Exists(dir / "a.gz"));
  // Each operand is an input of its own: a second one that is not gzip data
  // is refused as such.
  WriteFile(dir / "n1.gz", gz);
  WriteFile(dir / "n2.gz", "plain");
  r = Sh(dir, Vzip() + " -d n1.gz n2.gz");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("n2.gz: not in gzip format"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "n1"), kText);
  // "-" is standard input.
  WriteFile(dir / "s.gz", gz);
  r = Sh(dir, Vzip() + " -dc - < s.gz");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, kText);
  // Named as a restoring program, the engine restores.
  r = Sh(dir, "ln -s " + Vzip() + " zcat && ln -s " + Vzip() + " gunzip && ./zcat s.gz && ./gunzip s.gz");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, kText);
  EXPECT_EQ(ReadFile(dir / "s"), kText);
  // A name that is nothing but a suffix names no output.
  Sh(dir, "mkdir hid");
  WriteFile(dir / "hid/.gz", gz);
  r = Sh(dir, Vzip() + " -d hid/.gz");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("unknown suffix -- ignored"), std::string::npos) << r.err;
  EXPECT_TRUE(Exists(dir / "hid/.gz"));

  // An existing output without -f and without a terminal is kept.
  WriteFile(dir / "d", "old");
  WriteFile(dir / "d.gz", gz);
  r = Sh(dir, Vzip() + " -d d.gz");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("d already exists;\tnot overwritten"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "d"), "old");
  r = Sh(dir, Vzip() + " -df d.gz");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(ReadFile(dir / "d"), kText);

  // Own suffix; listing with totals.
  WriteFile(dir / "e", kText);
  WriteFile(dir / "g", kText + kText);
  WriteFile(dir / "z", "");
  ASSERT_EQ(Sh(dir, Vzip() + " -S .vz e g z").rc, 0);
  EXPECT_TRUE(Exists(dir / "e.vz"));
  r = Sh(dir, Vzip() + " -l -S .vz e.vz g.vz z.vz");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("compressed  uncompr. ratio uncompressed_name\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::to_string(kText.size()) + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("        0   0.0% z\n"), std::string::npos) << r.out;  // nothing to divide by
  EXPECT_NE(r.out.find(" (totals)\n"), std::string::npos) << r.out;
  r = Sh(dir, Vzip() + " -l -S .vz e.vz");
  EXPECT_EQ(r.out.find("(totals)"), std::string::npos) << r.out;  // one file, no totals
  // Restoring verbosely reports the ratio the listing gives (after "%9ld %9ld ").
  const std::string line = r.out.substr(r.out.find('\n') + 1);
  const std::string ratio = line.substr(20, line.find('%') - 19);
  r = Sh(dir, "cp e.vz e2.vz && " + Vzip() + " -dv -S .vz e2.vz");
  EXPECT_NE(r.err.find("e2.vz:\t\t\t" + ratio + " -- replaced with e2\n"), std::string::npos) << ratio << " " << r.err;
  r = Sh(dir, Vzip() + " -v -S .vz e2");  // and so does compressing
  EXPECT_NE(r.err.find("e2:\t\t\t" + ratio + " -- replaced with e2.vz\n"), std::string::npos) << ratio << " " << r.err;

  // A directory and a second link are skipped with a warning.
  Sh(dir, "mkdir sub && ln e.vz link1");
  r = Sh(dir, Vzip() + " sub");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("sub is a directory -- ignored"), std::string::npos) << r.err;
  r = Sh(dir, "mkfifo pipe && " + Vzip() + " pipe");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("pipe is not a directory or a regular file - ignored"), std::string::npos) << r.err;
  WriteFile(dir / "h", kText);
  Sh(dir, "ln h h2");
  r = Sh(dir, Vzip() + " h");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("h has 1 other link  -- unchanged"), std::string::npos) << r.err;
}

// The name kept in a member header names a file beside the input only.
TEST(GzipCommandLine, StoredNameIsUsedOnlyAsABaseName) {
  TempDir dir;
  Sh(dir, "mkdir work");
  struct NameCase {
    std::string stored;
    std::string expected;  // file created in work/
  };
  const std::vector<NameCase> cases = {
      {"plain.txt", "plain.txt"},
      {"../escape.txt", "escape.txt"},
      {"/etc/abs.txt", "abs.txt"},
      {"..", "m"},
      {".", "m"},
      {"", "m"},
      {"dir/", "m"},
  };
  std::string body = GzipOf(dir, kText).substr(10);
  for (const auto& c : cases) {
    Sh(dir, "rm -rf work/* escape.txt");
    std::string member = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + c.stored + std::string(1, '\0') + body;
    WriteFile(dir / "work/m.gz", member);
    auto r = Sh(dir, Vzip() + " -dN work/m.gz");
    EXPECT_EQ(r.rc, 0) << c.stored << ": " << r.err;
    EXPECT_EQ(ReadFile(dir / ("work/" + c.expected)), kText) << c.stored;
    EXPECT_FALSE(Exists(dir / "escape.txt"));
  }
  // A stored name longer than any path is refused, not copied.
  std::string member = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + std::string(5000, 'n') +
                       std::string(1, '\0') + body;
  WriteFile(dir / "work/m.gz", member);
  auto r = Sh(dir, Vzip() + " -dN work/m.gz");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("corrupted input -- file name too large"), std::string::npos) << r.err;
}

// vzip started on a pipe that stays open: it waits for its input. `ignore`
// is a signal the program inherits as ignored. Returns once the program has
// set up its signals (the file-size signal is ignored last).
struct tWaitingVzip {
  pid_t pid = -1;
  int input = -1;
  explicit tWaitingVzip(const std::string& out, int ignore = 0) {
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(p[0], 0);
      close(p[0]);
      close(p[1]);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      close(fd);
      if (ignore) signal(ignore, SIG_IGN);
      execl(VZIP_PATH, "vzip", "-c", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[0]);
    input = p[1];
    const unsigned long long xfsz = 1ull << (SIGXFSZ - 1);
    for (int i = 0; i < 60000 && !(SigMask("SigIgn:") & xfsz); ++i) usleep(1000);
  }
  unsigned long long SigMask(const char* field) const {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(strlen(field)), nullptr, 16);
    return 0;
  }
  // The exit code, or 128 + the signal that ended it.
  int Wait() {
    if (input >= 0) close(input);
    input = -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  ~tWaitingVzip() {
    if (input >= 0) close(input);
  }
};

// An interrupt ends the command through its clean-up (exit code 1, not the
// signal's death); a signal the caller had ignored stays ignored.
TEST(GzipCommandLine, InterruptsEndThroughTheCleanupUnlessIgnored) {
  TempDir dir;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    tWaitingVzip vz(dir / "out");
    ASSERT_GT(vz.pid, 0);
    ASSERT_EQ(kill(vz.pid, sig), 0);
    EXPECT_EQ(vz.Wait(), 1);
  }
  // A program that ended anyway must fail the check below, not this process.
  auto* pipeWas = signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    tWaitingVzip vz(dir / "out", sig);
    ASSERT_GT(vz.pid, 0);
    ASSERT_EQ(kill(vz.pid, sig), 0);
    EXPECT_EQ(write(vz.input, kText.data(), kText.size()), ssize_t(kText.size()));
    EXPECT_EQ(vz.Wait(), 0);
    EXPECT_EQ(Sh(dir, "gzip -dc out").out, kText);
  }
  signal(SIGPIPE, pipeWas);
}

// Messages to a standard error that is closed or gone are dropped: the
// command still ends with its exit code.
TEST(GzipCommandLine, ClosedStandardErrorDoesNotHoldTheCommand) {
  TempDir dir;
  WriteFile(dir / "cut.gz", GzipOf(dir, kText).substr(0, 15));
  auto r = Sh(dir, "timeout 60 " + Vzip() + " -dc cut.gz >/dev/null 2>&-; echo $?");
  EXPECT_EQ(r.out, "1\n");
}

}  // namespace
