// Every decoder on truncated and bit-flipped input: a bounded number of
// cases per format, each of which must end either with the original data or
// with an error text, never with a crash or a read outside the engine's
// tables (the asan build runs these too).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gztest_util.h"
#include "old_formats.h"
#include "lib_base/console.h"
#include "lib_gzip/gzcommand.h"
#include "lib_gzip/gzengine.h"
#include "lib_gzip/mszip.h"
#include "tests/support/fresh_process.h"

namespace {

using gztest::Decode;
using gztest::LzhOf;
using gztest::Outcome;
using gztest::PackOf;
using gztest::ReadFile;
using gztest::Sh;
using gztest::TempDir;
using gztest::WriteFile;
namespace gz = velmorix::gz;

void Marker(int) {}

// Inside a server the process's own handlers must stay in force, and a run
// hands back its exit code instead of ending the process.
TEST(GzipEngine, RunsInProcessWithoutTouchingSignalHandlers) {
  struct sigaction mine = {}, old[3];
  mine.sa_handler = Marker;
  const int sigs[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; i++) sigaction(sigs[i], &mine, &old[i]);
  char a0[] = "vzip", a1[] = "-V";
  char* argv[] = {a0, a1, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(gzipCommandLine(2, argv), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vzip 1.2.4"), std::string::npos);
  for (int i = 0; i < 3; i++) {
    struct sigaction now;
    sigaction(sigs[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, Marker) << sigs[i];
    sigaction(sigs[i], &old[i], nullptr);
  }
}

// A read that fails is an error with its system text, never the end of the
// input: compress data has no end of its own, and data passed through with
// -f none either, so either would otherwise end as restored.
TEST(GzipEngine, ReadErrorsEndTheRunWithTheirText) {
  TempDir dir;
  const std::string plain = gztest::Corpus()[3].data;
  WriteFile(dir / "p", plain);
  const std::string lzw = Sh(dir, "compress -c p").out;
  ASSERT_GT(lzw.size(), 40000u);
  struct Case {
    const char* name;
    std::string bytes;  // in a non-blocking pipe, which then has nothing more: EAGAIN; none: a directory
    bool force;
    std::string plain;
    int err;
  };
  const Case cases[] = {
      {"a directory", "", false, "", EISDIR},
      {"compress data, after a full buffer", lzw.substr(0, 40000), false, plain, EAGAIN},
      {"passed through, after a full buffer", plain.substr(0, 40000), true, plain.substr(0, 40000), EAGAIN},
  };
  for (const auto& c : cases) {
    int fds[2] = {-1, -1};
    int in;
    if (c.bytes.empty()) {
      in = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    } else {
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
      fcntl(fds[0], F_SETFL, O_NONBLOCK);
      in = fds[0];
    }
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string text;
    tConsoleSink prev;
    void* prevCtx;
    SetConsoleSink(gztest::CollectText, &text, &prev, &prevCtx);
    testing::internal::CaptureStderr();
    const int code = gztest::DecodeInProcess(in, out, c.force);
    text += testing::internal::GetCapturedStderr();
    SetConsoleSink(prev, prevCtx);
    close(in);
    close(out);
    if (fds[1] >= 0) close(fds[1]);
    EXPECT_EQ(code, 1) << c.name;
    EXPECT_NE(text.find("\n" + std::string(gz::progname) + ": fuzz: " + strerror(c.err) + "\n"), std::string::npos)
        << c.name << ": " << text;
    const std::string got = ReadFile(dir / "out");
    EXPECT_TRUE(c.plain.compare(0, got.size(), got) == 0 && got.size() <= c.plain.size()) << c.name << ": " << got.size();
  }
}

// The handler a stand-alone program installs ends the process with the
// error code and removes the output only when this run created it.
TEST(GzipEngine, SignalCleanupRemovesOnlyTheOutputItCreated) {
  TempDir dir;
  for (int own : {1, 0}) {
    WriteFile(dir / "out.gz", "partial");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      snprintf(gz::ofname, sizeof gz::ofname, "%s", (dir / "out.gz").c_str());
      gz::ofd = open(gz::ofname, O_WRONLY);
      gz::remove_ofname = own;
      signal(SIGTERM, gz::gz_signal_cleanup);
      raise(SIGTERM);
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << own << ": " << st;
    EXPECT_EQ(gztest::Exists(dir / "out.gz"), own == 0) << own;
  }
}

// A command line runs under the engine's lock, which it leaves at the end,
// and what it printed on standard output is there when it returns.
// The listing's heading comes once per process, like the options' values:
// the case runs in a process of its own, started afresh.
TEST(GzipEngine, CommandLineRunsUnderTheLockAndLeavesItsOutputWritten) {
  IN_A_FRESH_PROCESS();
  TempDir dir;
  WriteFile(dir / "p", gztest::Corpus()[2].data);
  ASSERT_EQ(Sh(dir, "gzip -n -c p > good.gz && head -c 30 good.gz > cut.gz").rc, 0);
  struct Seen {
    std::string text;
    bool allHeld = true;
  } seen;
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
  SetConsoleSink(
      [](void* ctx, const char* t, size_t len) {
        auto* s = static_cast<Seen*>(ctx);
        s->text.append(t, len);
        s->allHeld = s->allHeld && waitZip.IsOwnedByMe();
      },
      &seen, &prev, &prevCtx);
  std::string cut = dir / "cut.gz", good = dir / "good.gz";
  char a0[] = "vzip", t[] = "-t", l[] = "-l";
  char* test[] = {a0, t, cut.data(), nullptr};
  EXPECT_EQ(gzipCommandLine(3, test), 1);
  EXPECT_NE(seen.text.find("unexpected end of file"), std::string::npos) << seen.text;
  EXPECT_TRUE(seen.allHeld) << "the engine said something without holding its lock";
  EXPECT_FALSE(waitZip.IsOwnedByMe());

  // The listing through a standard output that only a flush writes out.
  fflush(stdout);
  const int saved = dup(1);
  const int listing = open((dir / "listing").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(listing, 0);
  dup2(listing, 1);
  close(listing);
  char* list[] = {a0, l, good.data(), nullptr};
  const int rc = gzipCommandLine(3, list);
  const std::string written = ReadFile(dir / "listing");
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  SetConsoleSink(prev, prevCtx);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(written.find("compressed  uncompr. ratio uncompressed_name"), std::string::npos) << written;
}

// Writing compress data is not offered; the refusal is said once.
// Said once per process: the case runs in a process of its own, started
// afresh, where nothing has asked for it before.
TEST(GzipEngine, CompressOutputIsRefusedAndSaidOnce) {
  IN_A_FRESH_PROCESS();
  testing::internal::CaptureStderr();
  EXPECT_EQ(gz::lzw(0, 1), gz::ERROR);
  EXPECT_EQ(gz::lzw(0, 1), gz::ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "output in compress .Z format not supported\n");
}

TEST(GzipDecoders, PackAndLzhFixturesRestore) {
  TempDir dir;
  const std::string text = "abracadabra, pack me a huffman tree\n";
  Outcome o = Decode(dir, PackOf(text));
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.out, text);

  o = Decode(dir, LzhOf({{false, 'x'}, {true, 5}, {false, 'y'}}));
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.out, "xxxxxxy");

  // The stored length must match what was decoded.
  std::string bad = PackOf(text);
  bad[5] ^= 0x01;
  o = Decode(dir, bad);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("invalid compressed data--length error"), std::string::npos) << o.text;
  bad = PackOf(text);
  bad[6] = 26;
  o = Decode(dir, bad);
  EXPECT_NE(o.text.find("invalid compressed data -- Huffman code > 32 bits"), std::string::npos) << o.text;
  // A copy reaching before the first byte restored is refused.
  o = Decode(dir, LzhOf({{true, 5}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_FALSE(o.text.empty());
}

// LSB-first bit writer for raw deflate data; Huffman codes go most
// significant bit first, as RFC 1951 sends them.
struct LsbBits {
  std::string bytes;
  unsigned acc = 0;
  int n = 0;
  void put(unsigned v, int bits) {
    for (int i = 0; i < bits; i++) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        bytes += static_cast<char>(acc);
        acc = 0;
        n = 0;
      }
    }
  }
  void code(unsigned c, int bits) {
    for (int i = bits - 1; i >= 0; i--) put((c >> i) & 1u, 1);
  }
  std::string finish() {
    if (n) put(0, 8 - n);
    return bytes;
  }
};

// A gzip member of fixed codes: `literals` (bytes below 144), then a copy of
// 6 bytes from 6 back, with a trailer that claims `restored`.
std::string FixedMember(const std::string& literals, const std::string& restored) {
  LsbBits b;
  b.put(1, 1);  // last block
  b.put(1, 2);  // fixed codes
  for (unsigned char c : literals) b.code(0x30 + c, 8);
  b.code(260 - 256, 7);  // length 6
  b.code(4, 5);          // distance 5 or 6 ...
  b.put(1, 1);           // ... 6
  b.code(0, 7);          // end of block
  std::string m("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  m += b.finish();
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(restored.data()), static_cast<uInt>(restored.size()));
  for (int i = 0; i < 4; i++) m += static_cast<char>((crc >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; i++) m += static_cast<char>((restored.size() >> (8 * i)) & 0xff);
  return m;
}

// What an earlier member or an earlier run left in the window never comes
// out of a member that reaches back before its own first byte.
TEST(GzipDecoders, ACopyNeverReachesBeforeTheMembersFirstByte) {
  TempDir dir;
  const std::string secret = "secret";
  Outcome o = Decode(dir, FixedMember(secret, secret + secret));
  ASSERT_EQ(o.code, 0) << o.text;  // the copy itself is well made
  ASSERT_EQ(o.out, secret + secret);

  const std::string first = std::string(32768 - secret.size(), 'f') + secret;  // fills the window
  WriteFile(dir / "first", first);
  const std::string m1 = Sh(dir, "gzip -c first").out;
  const std::string copyOnly = FixedMember("", secret);
  o = Decode(dir, m1 + copyOnly);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("invalid compressed data--format violated"), std::string::npos) << o.text;
  EXPECT_TRUE(o.out == first);
  // Nor does a later run in the same process see the earlier one's data.
  ASSERT_EQ(Decode(dir, m1).code, 0);
  o = Decode(dir, copyOnly);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("invalid compressed data--format violated"), std::string::npos) << o.text;
  EXPECT_EQ(o.out, "");
}

struct Format {
  const char* name;
  std::string bytes;
  std::string plain;
  bool cutChecked;   // any cut must fail (a trailer ends the data)
  bool flipChecked;  // a CRC guards the data: success means the same data
};

std::vector<Format> Formats(const TempDir& dir) {
  std::string text = gztest::Corpus()[2].data.substr(0, 6000);
  std::string mixed = gztest::Corpus()[5].data.substr(0, 12000);
  std::string rnd = gztest::Corpus()[3].data.substr(0, 3000);
  WriteFile(dir / "t", text);
  WriteFile(dir / "m", mixed);
  WriteFile(dir / "r", rnd);
  std::vector<Format> f;
  f.push_back({"gzip dynamic", Sh(dir, "gzip -9 -c m").out, mixed, true, true});
  f.push_back({"gzip fixed+dynamic", Sh(dir, "gzip -1 -c t").out, text, true, true});
  f.push_back({"gzip stored", Sh(dir, "gzip -c r").out, rnd, true, true});
  Sh(dir, "rm -f t.zip && zip -q t.zip t");
  f.push_back({"zip", ReadFile(dir / "t.zip"), text, false, true});
  f.push_back({"compress", Sh(dir, "compress -c t").out, text, false, false});
  f.push_back({"pack", PackOf(text.substr(0, 2000)), text.substr(0, 2000), true, false});
  f.push_back({"lzh", LzhOf({{false, 'a'}, {true, 40}, {false, 'b'}, {true, 200}}),
               std::string(41, 'a') + std::string(201, 'b'), false, false});
  return f;
}

TEST(GzipDecoders, TruncatedInputEndsWithAnErrorText) {
  TempDir dir;
  for (const auto& f : Formats(dir)) {
    ASSERT_GT(f.bytes.size(), 20u) << f.name;
    Outcome whole = Decode(dir, f.bytes);
    ASSERT_EQ(whole.code, 0) << f.name << ": " << whole.text;
    ASSERT_TRUE(whole.out == f.plain) << f.name;
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 48 && n < f.bytes.size(); n++) cuts.push_back(n);
    for (size_t k = 1; k <= 40; k++) cuts.push_back(f.bytes.size() * k / 41);
    for (size_t n = f.bytes.size() - 12; n < f.bytes.size(); n++) cuts.push_back(n);
    for (size_t n : cuts) {
      Outcome o = Decode(dir, f.bytes.substr(0, n));
      if (o.code != 0) {
        EXPECT_FALSE(o.text.empty()) << f.name << " cut at " << n;
      } else {
        EXPECT_FALSE(f.cutChecked) << f.name << " cut at " << n << " passed";
      }
    }
  }
}

TEST(GzipDecoders, FlippedBitsEndWithTheDataOrAnErrorText) {
  TempDir dir;
  std::mt19937 rng(20261216);
  for (const auto& f : Formats(dir)) {
    for (int i = 0; i < 300; i++) {
      std::string b = f.bytes;
      size_t at = rng() % b.size();
      b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
      if (i % 3 == 0) {  // now and then a second, nearby flip
        size_t at2 = std::min(b.size() - 1, at + rng() % 16);
        b[at2] = static_cast<char>(b[at2] ^ (1 << (rng() % 8)));
      }
      Outcome o = Decode(dir, b);
      if (o.code == 1) {
        EXPECT_FALSE(o.text.empty()) << f.name << " flip at " << at;
      } else if (f.flipChecked && o.code == 0) {
        EXPECT_TRUE(o.out == f.plain) << f.name << " flip at " << at << " restored other data without error";
      }
    }
  }
}

}  // namespace
