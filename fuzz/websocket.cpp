// WebSocket frames from a client: the server side of an HTTP stack takes
// the upgrade handshake, then the input's reads carry frames of any form
// (lengths, masks, fragments, control frames, the close). The site sets no
// message limit, so that any announced length meets the layer's own bound.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/kov_stack.h"
#include "libraries/kov/source/kov/lp_http.h"
#include "libraries/kov/tests/http_support.h"

namespace {
kovhttp::Config& Site() {
  static kovhttp::Config* c = [] {
    auto* k = new kovhttp::Config();
    k->parms.sites.erase("/up");  // nothing here writes files
    return k;
  }();
  return *c;
}

const std::string kUpgrade =
    "GET /api/ws HTTP/1.1\r\nHost: h\r\nOrigin: http://h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Logical_Protocols_Parms parms;
  parms.addWebSocket(&Site().parms);
  vfuzz::tKovStack stack(&parms);
  if (!stack.Feed(kUpgrade)) return 0;
  for (const std::string& bytes : vfuzz::Split(data, size, 32))
    if (!stack.Feed(bytes)) break;
  return 0;
}
