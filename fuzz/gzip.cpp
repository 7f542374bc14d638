// The decompressors on any file: gzip members, single-entry zip files, pack,
// compress and LZH streams (the engine picks the format from the magic
// bytes, as "-dc" does), and the archive class reading an archive's
// directory.
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib_base/critsec.h"
#include "lib_gzip/gzengine.h"
#include "lib_gzip/mszip.h"

namespace gz = velmorix::gz;

namespace {
int FileOf(const uint8_t* data, size_t size) {
  int fd = memfd_create("vfuzz-in", 0);
  if (fd < 0) return -1;
  size_t at = 0;
  while (at < size) {
    ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) break;
    at += size_t(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

void Decode(int in) {
  static const int out = open("/dev/null", O_WRONLY);
  tWaiting hold(waitZip, __FILE__, __LINE__);
  snprintf(gz::ifname, sizeof gz::ifname, "fuzz");
  snprintf(gz::ofname, sizeof gz::ofname, "stdout");
  gz::clear_bufs();
  gz::decompress = gz::to_stdout = 1;
  gz::test = gz::list = gz::force = gz::quiet = gz::verbose = 0;
  gz::no_name = gz::no_time = 1;
  gz::part_nb = gz::exit_code = gz::remove_ofname = 0;
  gz::ifd = in;
  gz::ofd = out;
  try {
    if (gz::get_method(in) >= 0) gz::run_members(in, out);
  } catch (int) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  if (size < 1) return 0;
  const int fd = FileOf(data + 1, size - 1);
  if (fd < 0) return 0;
  if (data[0] & 1) {
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    tMSZip z(velmorix::tString(name.c_str()), "", false);
    if (z.IsValid()) {
      z.List();
      velmorix::tString member;
      for (int i = 0; i < z.CountFiles(); ++i) z.GetNameFile(i, member);
    }
  } else {
    Decode(fd);
  }
  close(fd);
  return 0;
}
