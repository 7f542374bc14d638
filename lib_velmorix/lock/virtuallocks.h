// Virtual locks: locks on free names "ENV|NAME", one holder each, kept
// sorted by full name in byte order. Guarded by the server lock.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/locktimer.h"

struct tVirtualLockNode {
  mshandleT owner = 0;
  msint location = 0;
  std::string lock_name;  // environment, "|", name
  std::string lock_info;  // the holder's own words
  tLockTimer lock_timer;
};

class tVirtualLockList {
 public:
  // Index of the entry, or of the first entry not less than full_name.
  size_t Find(const std::string& full_name, bool& found) const {
    auto it = std::lower_bound(nodes.begin(), nodes.end(), full_name,
                               [](const tVirtualLockNode& n, const std::string& s) { return n.lock_name < s; });
    found = it != nodes.end() && it->lock_name == full_name;
    return static_cast<size_t>(it - nodes.begin());
  }
  const tVirtualLockNode* Get(const std::string& full_name) const {
    bool found;
    size_t at = Find(full_name, found);
    return found ? &nodes[at] : nullptr;
  }

  std::vector<tVirtualLockNode> nodes;
};

inline std::string VirtualLockFullName(const char* env, const char* name) {
  std::string s = env ? env : "";
  s += "|";
  if (name) s += name;
  return s;
}
