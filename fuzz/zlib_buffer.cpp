// The zlib buffer reader (the numbering value file's form) on any bytes and
// any output capacity: it writes within the capacity and reports what it did.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "lib_gzip/hvzlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned cap = (unsigned(data[0]) | unsigned(data[1]) << 8) % 65536;
  std::unique_ptr<char[]> out(new char[cap ? cap : 1]);
  unsigned len = cap;
  hv_uncompress(out.get(), &len, reinterpret_cast<const char*>(data) + 2, unsigned(size - 2));
  if (len > cap) abort();
  return 0;
}
