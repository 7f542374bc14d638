// Stored passwords: any ini value through the reader of both forms, and any
// record behind a valid checksum through the deciphering (so that the
// fuzzer gets past the checksum to the length fields and the cipher).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib_common/base64.h"
#include "lib_common/storedpwd.h"

namespace {
velmorix::tString Bytes(const char* p, size_t n) {
  velmorix::tString s;
  s.SetLen(int(n));
  if (n) memcpy(s.Str(), p, n);
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietConsole();
  if (size == 0) return 0;
  const char* body = reinterpret_cast<const char*>(data) + 1;
  const size_t n = size - 1;
  velmorix::tString clear;
  if (data[0] & 1) {
    DecipherStoredPassword(Bytes(body, n), clear);
    return 0;
  }
  std::string record(2, '\0');
  record.append(body, n);
  const unsigned sum = unsigned(BasicStringCheckSum(Bytes(record.data() + 2, n))) & 0xFFFF;
  record[0] = char(sum & 0xFF);
  record[1] = char(sum >> 8);
  velmorix::tString text;
  tBase64().Encode64(record.data(), int(record.size()), text);
  ReadEncryptedPassword(text, clear);
  return 0;
}
