// Virtual locks: locks on free names "ENV|NAME", one holder each, kept
// sorted by full name in byte order. The list is guarded by the server lock;
// each node's own section guards its fields for the report line.
#pragma once

#include <cstring>

#include "lib_base/critsec.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/lock/lockarrays.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/locktimer.h"

class tVirtualLockNode : public tCriticalSection {
 public:
  mshandleT owner = 0;
  msint location = 0;
  velmorix::tString lock_name;  // environment, "|", name
  velmorix::tString lock_info;  // the holder's own words
  tLockTimer lock_timer;

  ZIX_CLASS_ALLOC(ZIX_Mem_tVirtualLockNode)
};

// Byte order of the full names, as strcmp compares them.
inline int CompareVLockNode(void* elem, void* key, void*) {
  return std::strcmp(static_cast<tVirtualLockNode*>(elem)->lock_name.Str(), static_cast<const char*>(key));
}

// Sorted registry: a new lock goes in where Find says.
class tVirtualLockList : public tAutoArray<tVirtualLockNode> {
 public:
  // True with the index of the entry, or false with the index of the first
  // entry not less than full_name.
  bool FindName(const char* full_name, int& index) const {
    return SortedFind(*this, const_cast<char*>(full_name), index, CompareVLockNode);
  }
  tVirtualLockNode* GetName(const char* full_name) const {
    int at;
    return FindName(full_name, at) ? Get(at) : nullptr;
  }
};

inline velmorix::tString VirtualLockFullName(const char* env, const char* name) {
  velmorix::tString s(env ? env : "");
  s << "|";
  if (name) s << name;
  return s;
}
