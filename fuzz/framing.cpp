// The length-prefixed framing layer on any stream, split into reads where
// the input says: every frame reaches the context whole, an invalid or
// oversized length ends the connection.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/kov_stack.h"
#include "libraries/kov/source/kov/lp_pelum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    LP_PELUM::setMaxFrameSize(1 << 20);
    return true;
  }();
  (void)once;
  Logical_Protocols_Parms parms;
  parms.addPelum();
  vfuzz::tKovStack stack(&parms);
  for (const std::string& bytes : vfuzz::Split(data, size, 32))
    if (!stack.Feed(bytes)) break;
  return 0;
}
