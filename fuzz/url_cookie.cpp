// URL coding and "Cookie" fields from a peer: decoding into buffers of
// exactly the size given (so that a write past them is caught), encoding,
// the one-unit decoder, and the cookie reader on several field values.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/kov_stack.h"
#include "libraries/kov/source/kov/http_cookie.h"
#include "libraries/kov/source/kov/http_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietKovLog();
  if (size < 2) return 0;
  const uint8_t room = data[0];
  const bool slash = data[1] & 1;
  std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);

  // Room from none at all up to the documented inSize + 1.
  const size_t outSize = room % (in.size() + 2);
  std::unique_ptr<char[]> out(new char[outSize]);
  const size_t n = UrlDecode(in.data(), in.size(), out.get(), outSize, slash);
  if (outSize > 0 ? n >= outSize : n != 0) abort();

  const size_t encRoom = 3 * in.size() + 1;
  std::unique_ptr<char[]> enc(new char[encRoom]);
  UrlEncode(in.data(), in.size(), enc.get(), encRoom);
  char c;
  for (size_t i = 0; i < in.size(); i += UrlDecodeChars(in.c_str() + i, &c)) {
  }

  HTTP_Cookies_s cookies;
  cookies.parse(vfuzz::Split(data + 2, size - 2, 8));
  for (HTTP_Cookie_s* k : cookies) k->valueStr();
  return 0;
}
