// Small text pieces the Oracle DDL writers share: numbers in decimal,
// runs of blanks (character defaults and empty-column tests) and upper-cased
// trimmed names (the catalogue keeps names in upper case), upper-cased
// statements.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

namespace oratext {

inline velmorix::tString Num(msint64 n) {
  velmorix::tString t;
  t.sprintf("%lld", static_cast<long long>(n));
  return t;
}

inline velmorix::tString Blanks(msint n) {
  velmorix::tString t;
  for (msint i = 0; i < n; ++i) t << " ";
  return t;
}

inline velmorix::tString Up(const char* s) {
  velmorix::tString t(s ? s : "");
  t.Trim();
  t.Upper();
  return t;
}

// A whole statement upper-cased, nothing trimmed.
inline velmorix::tString Upcased(velmorix::tString t) {
  t.Upper();
  return t;
}

}  // namespace oratext
