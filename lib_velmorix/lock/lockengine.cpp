#include "lib_velmorix/lock/lockengine.h"

velmorix::tString tRecordLockEngine::GetAlterLockName(mscpchar file) {
  velmorix::tString name("#ALTERTABLE_");
  name << file;
  return name;
}

velmorix::tString tRecordLockEngine::GetOraCleanLockName(mscpchar pEnv) {
  velmorix::tString name("#ORACLEAN_");
  name << pEnv;
  return name;
}
