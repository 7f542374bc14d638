// HTTP requests and responses from a peer: the connection's message parser
// fed the bytes in the pieces the input gives (as reads split them), every
// message that completes read whole, and the self-contained message parser
// on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/kov_stack.h"
#include "libraries/kov/source/kov/http_message_parser.h"
#include "libraries/kov/source/kov/http_url.h"

namespace {
using P = LP_HTTP_PARSER;

void ReadMessage(P& p) {
  std::string sink;
  if (p.url()) sink.assign(p.url(), p.urlLen());
  if (p.urlFull()) sink.assign(p.urlFull(), p.urlFullLen());
  if (p.body().data) sink.assign(p.body().data, p.body().length);
  for (HTTP_Field_s* f = p.getHeaderFields().begin(); f; f = p.getHeaderFields().next()) sink = f->valuesStr();
  for (HTTP_Field_s* f = p.getMessageFields().begin(); f; f = p.getMessageFields().next()) sink = f->valuesStr();
  p.connectionKeepAlive();
  p.httpMajorVersion();
  p.httpMinorVersion();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::QuietKovLog();
  const std::vector<std::string> reads = vfuzz::Split(data, size, 16);
  P p;
  std::string pending;
  for (const std::string& r : reads) {
    pending += r;
    for (int guard = 0; guard < 64 && !pending.empty(); ++guard) {
      const size_t used = p.parse(pending.data(), pending.size());
      if (used > pending.size()) abort();
      const P::CONCLUSION_CODE c = p.conCode();
      if (c == P::EXECUTION_OK || c == P::LEFT_DATA) ReadMessage(p);
      if (c == P::PARSE_ERROR) {
        pending.clear();
        p.restart();
        break;
      }
      // What the parser did not take waits for the next message or read.
      pending.erase(0, used);
      if (c == P::MISSING_DATA || used == 0) break;
      p.restart();
    }
  }

  Http_Message_t m;
  m.parse_init();
  std::string all(reinterpret_cast<const char*>(data), size);
  const size_t used = m.parse(all.data(), all.size());
  if (used > all.size()) abort();
  return 0;
}
