/*
 * Builds two name tables from the code lists in the header and answers lookups by index; slots
 * without a code stay null and yield the fallback text.
 */
#include "lib_common/opcodes.h"

#include <cstring>

namespace {

// Both code spaces are small and dense enough for direct lookup tables.
struct tOpNames {
  mscpchar names[256] = {};
  constexpr tOpNames() {
#define ZIX_OP_NAME(code, name) names[code] = #name;
    ZIX_OPERATION_CODES(ZIX_OP_NAME)
#undef ZIX_OP_NAME
  }
};

struct tRetNames {
  mscpchar names[101] = {};  // index is -code
  constexpr tRetNames() {
#define ZIX_RET_NAME(code, name) names[-(code)] = #name;
    ZIX_RETURN_CODES(ZIX_RET_NAME)
#undef ZIX_RET_NAME
  }
};

// Filled at compile time, so a listed code outside a table's range stops the build.
constexpr tOpNames kOpNames;
constexpr tRetNames kRetNames;

}  // namespace

mscpchar GetOperationStr(msint16 op) {
  if (op < 0 || op > 255 || kOpNames.names[op] == nullptr) return "OP_UNKNOWN";
  return kOpNames.names[op];
}

mscpchar GetZixErrorStr(msint iError) {
  // The range is checked before negating and indexing: -25 reads names[25], "NO_RECORD_FOUND".
  if (iError > 0 || iError < -100 || kRetNames.names[-iError] == nullptr)
    return "UNKNOW_STATUS";
  return kRetNames.names[-iError];
}

msboolean BytesInverted() {
  const msuint16 probe = 0x42F2;
  unsigned char bytes[2];
  std::memcpy(bytes, &probe, sizeof(bytes));
  return bytes[0] == 0xF2 && bytes[1] == 0x42;
}
