// The length-prefixed framing layer on any stream, split into reads where
// the input says: every frame reaches the context whole, an invalid or
// oversized length ends the connection. No frame limit of its own: only
// what the process could hold bounds a length, and memory is taken as the
// bytes arrive.
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/kov_stack.h"
#include "libraries/kov/source/kov/lp_pelum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    LP_PELUM::setMaxFrameSize(std::numeric_limits<uint64_t>::max());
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
