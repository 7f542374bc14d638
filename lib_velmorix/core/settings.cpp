/*
 * Reads declared settings through the installed global object, which must therefore exist before
 * the first call.
 */
#include "lib_velmorix/core/settings.h"

#include "lib_common/configcache.h"
#include "lib_velmorix/core/zixglobals.h"

int Read(const tSetting<int>& s) { return Read(s, *theZIXGlobals->GetConfigCache()); }

bool Read(const tSetting<bool>& s) { return Read(s, *theZIXGlobals->GetConfigCache()); }

velmorix::tString Read(const tSetting<const char*>& s) { return Read(s, *theZIXGlobals->GetConfigCache()); }

void RaiseThreadStringLimit() {
  const long long want = StringLimitBytes(Read(kMaxStringSize));
  // 50 MB gives 52,429,824 bytes; 2048 MB fails the upper test and changes nothing.
  if (want > glbMaxStringSize && want < 0x7FFFFFFF) glbMaxStringSize = int(want);
}
