// Base64 decoding of any text: every decoder form, and encode-then-decode
// gives the bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib_common/base64.h"

// The decoders see the input only up to its first NUL, while the round trip takes all size bytes:
// for A, NUL, B that is 1 character against 3 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tBase64 b64;
  std::string text(reinterpret_cast<const char*>(data), size);
  velmorix::tString in(text.c_str()), out;
  b64.Decode64(in, out);
  b64.Decode64SkipCRLF(in, out);
  std::vector<char> room(size_t(tBase64::DecodedRoom(int(strlen(text.c_str())))));
  int len = 0;
  b64.Decode64(text.c_str(), room.data(), len);
  // A length equal to the room aborts too: the decode must leave at least one byte unused.
  if (len < 0 || size_t(len) >= room.size()) abort();

  velmorix::tString enc, back;
  b64.Encode64(text.data(), int(size), enc);
  b64.Decode64(enc, back);
  // The length is compared first, so memcmp runs only when back holds exactly size bytes.
  if (size_t(back.Len()) != size || memcmp(back.Str(), data, size) != 0) abort();
  return 0;
}
