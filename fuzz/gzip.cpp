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
#include "lib_gzip/tests/gz_decode.h"
#include "lib_gzip/mszip.h"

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
    static const int out = open("/dev/null", O_WRONLY);
    gztest::DecodeInProcess(fd, out);
  }
  close(fd);
  return 0;
}
