// The gzip-format engine against the gzip program on the same corpus in the
// same run: compression and decompression speed (MB/s) and output size at
// levels 1, 6 and 9, each also given as a ratio ours / gzip's (above 1 for
// speed means faster; below 1 for size means smaller).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "lib_base/critsec.h"
#include "lib_gzip/gzengine.h"
#include "lib_gzip/mszip.h"

namespace {

namespace gz = velmorix::gz;
using Clock = std::chrono::steady_clock;

// About 8 MB: text records with repeats, some source-like lines and a share
// of random bytes.
const std::string& CorpusPath() {
  // Kept for the life of the process: the first caller builds the file, before its timed loop, and
  // later benchmarks at other levels get the same path and therefore the same input.
  static std::string path;
  if (!path.empty()) return path;
  char tmpl[] = "/tmp/vbenchgzXXXXXX";
  path = std::string(mkdtemp(tmpl)) + "/corpus";
  // The fixed seed gives the same sequence on every run, so sizes from different runs can be
  // compared.
  std::mt19937 rng(7);
  std::string data;
  static const char* words[] = {"select", "from", "where", "customer", "invoice", "amount", "total",
                                "order",  "date", "status", "open",     "closed",  "null",   "index"};
  while (data.size() < 8u * 1024 * 1024) {
    int kind = static_cast<int>(rng() % 10);
    // Of ten draws, 0 to 6 give a line of words, 7 and 8 a source line and 9 a block of 64 raw
    // bytes. These are shares of records, not of bytes.
    if (kind < 7) {
      for (int w = 0; w < 12; w++) {
        data += words[rng() % 14];
        data += ' ';
      }
      data += std::to_string(rng() % 100000) + "\n";
    } else if (kind < 9) {
      data += "    if (record->field_" + std::to_string(rng() % 50) + " != nullptr) return value;\n";
    } else {
      for (int i = 0; i < 64; i++) data += static_cast<char>(rng());
    }
  }
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  return path;
}

// Gives -1 when the file cannot be examined, which keeps a missing file apart from an empty one.
long FileSize(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void EngineCompress(const std::string& in, const std::string& out, int level) {
  // Taken before the first gz variable is set and held to the end, because the engine's options
  // are namespace variables shared by compression and restore.
  tWaiting hold(waitZip, __FILE__, __LINE__);
  int ifd = open(in.c_str(), O_RDONLY);
  int ofd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  snprintf(gz::ifname, sizeof gz::ifname, "%s", in.c_str());
  gz::clear_bufs();
  // Set on each call, since a restore leaves it at 1 and a later compression would inherit that.
  gz::decompress = 0;
  // No name and a zero time in the header match the -n given to the gzip program, so the two sizes
  // compare like with like.
  gz::save_orig_name = 0;
  gz::level = level;
  gz::time_stamp = 0;
  gz::read_buf = gz::file_read;
  try {
    gz::zip(ifd, ofd);
  } catch (int) {
  }
  close(ifd);
  close(ofd);
}

void EngineRestore(const std::string& in, const std::string& out) {
  tWaiting hold(waitZip, __FILE__, __LINE__);
  int ifd = open(in.c_str(), O_RDONLY);
  int ofd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  snprintf(gz::ifname, sizeof gz::ifname, "%s", in.c_str());
  gz::clear_bufs();
  gz::decompress = gz::to_stdout = 1;
  gz::test = gz::list = gz::force = 0;
  gz::no_name = gz::no_time = 1;
  gz::part_nb = 0;
  gz::ifd = ifd;
  gz::ofd = ofd;
  try {
    // The header is examined first, and a negative method means no member is unpacked. The caller
    // then sees the outcome through the size of the output file.
    if (gz::get_method(ifd) >= 0) gz::run_members(ifd, ofd);
  } catch (int) {
  }
  close(ifd);
  close(ofd);
}

void Shell(const std::string& cmd) {
  // A failing command is only reported; the caller goes on and its time still counts.
  if (system(cmd.c_str()) != 0) fprintf(stderr, "failed: %s\n", cmd.c_str());
}

void BM_GzipCompress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string in = CorpusPath();
  const std::string ours = in + ".ours.gz", theirs = in + ".gzip.gz";
  const double mb = static_cast<double>(FileSize(in)) / 1e6;
  double tOurs = 0, tGzip = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    EngineCompress(in, ours, level);
    auto b = Clock::now();
    Shell("gzip -n -" + std::to_string(level) + " -c '" + in + "' > '" + theirs + "'");
    auto c = Clock::now();
    // The first span covers the engine call with its opens and closes, the second the whole
    // command, including the start of the shell and of gzip.
    tOurs += Seconds(a, b);
    tGzip += Seconds(b, c);
  }
  const double n = static_cast<double>(state.iterations());
  // With 8.4 MB, 3 iterations and 0.6 s in total this gives 42 MB/s. In the ratio below, size and
  // count cancel, leaving tGzip / tOurs.
  const double oursMBs = mb * n / tOurs, gzipMBs = mb * n / tGzip;
  state.counters["ours_MBps"] = oursMBs;
  state.counters["gzip_MBps"] = gzipMBs;
  state.counters["speed_ratio"] = oursMBs / gzipMBs;
  state.counters["ours_bytes"] = static_cast<double>(FileSize(ours));
  state.counters["gzip_bytes"] = static_cast<double>(FileSize(theirs));
  state.counters["size_ratio"] = static_cast<double>(FileSize(ours)) / static_cast<double>(FileSize(theirs));
}

void BM_GzipDecompress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string in = CorpusPath();
  const std::string packed = in + ".l" + std::to_string(level) + ".gz";
  // Packed once, outside the timing, by the gzip program, so both sides unpack the very same
  // bytes.
  Shell("gzip -n -" + std::to_string(level) + " -c '" + in + "' > '" + packed + "'");
  const std::string ours = in + ".ours.out", theirs = in + ".gzip.out";
  const double mb = static_cast<double>(FileSize(in)) / 1e6;
  double tOurs = 0, tGzip = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    EngineRestore(packed, ours);
    auto b = Clock::now();
    Shell("gzip -dc '" + packed + "' > '" + theirs + "'");
    auto c = Clock::now();
    tOurs += Seconds(a, b);
    tGzip += Seconds(b, c);
  }
  // Looks at the output of the last iteration, as each one truncates and rewrites the file.
  if (FileSize(ours) != FileSize(in)) state.SkipWithError("restored size differs");
  const double n = static_cast<double>(state.iterations());
  const double oursMBs = mb * n / tOurs, gzipMBs = mb * n / tGzip;
  state.counters["ours_MBps"] = oursMBs;
  state.counters["gzip_MBps"] = gzipMBs;
  state.counters["speed_ratio"] = oursMBs / gzipMBs;
}

BENCHMARK(BM_GzipCompress)->Arg(1)->Arg(6)->Arg(9)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipDecompress)->Arg(1)->Arg(6)->Arg(9)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
