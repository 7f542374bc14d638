/*
 * Builds the prefixed names of the ALTER TABLE and Oracle clean-up virtual locks, and orders
 * numbering entries by name.
 */
#include "lib_velmorix/lock/lockengine.h"

#include "lib_velmorix/numbering/numbering.h"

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

int tRecordLockEngine::CompareLockNamesStr(const void* vItem1, const void* vItem2, void*) {
  const rLockReg* reg = static_cast<const rLockReg*>(vItem1);
  // A null entry compares as the empty name, ahead of every non-empty one.
  return velmorix::scmp(reg ? reg->name.c_str() : "", static_cast<const char*>(vItem2));
}
