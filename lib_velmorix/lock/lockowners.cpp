#include "lib_velmorix/lock/lockowners.h"

#include "lib_base/translate.h"

#include <algorithm>
#include <string>

namespace {
// Position of (owner, location), or where it would go.
template <class Vec>
auto OwnerPlace(Vec& nodes, mshandleT owner, msint location) {
  return std::lower_bound(nodes.begin(), nodes.end(), owner, [&](const tOwnerNode& n, mshandleT o) {
    if (n.location != location) return n.location < location;
    return n.owner < o;
  });
}

template <class It>
bool IsAt(It it, It end, mshandleT owner, msint location) {
  return it != end && it->owner == owner && it->location == location;
}
}  // namespace

void tOwnerNode::SetLockHeld(mshandleT o, msint l, const std::string& table, msrecno recno) {
  if (o != lock_held) timer_held.Start();
  last_request.Start();
  lock_held = o;
  location_held = l;
  if (o != 0) {
    table_held = table;
    recno_held = recno;
  } else {
    table_held.clear();
    recno_held = 0;
    sDeadLockInfo.clear();
  }
}

tOwnerNode* tOwnerList::Find(mshandleT owner, msint location) {
  auto it = OwnerPlace(nodes, owner, location);
  if (IsAt(it, nodes.end(), owner, location)) return &*it;
  return nullptr;
}

void tOwnerList::SetOwnerInfo(mshandleT owner, const char* info, msint location) {
  auto it = OwnerPlace(nodes, owner, location);
  if (IsAt(it, nodes.end(), owner, location)) {
    it->owner_info = info ? info : "";
    return;
  }
  tOwnerNode n;
  n.owner = owner;
  n.location = location;
  n.owner_info = info ? info : "";
  nodes.insert(it, std::move(n));
}

void tOwnerList::ReleaseOwner(mshandleT owner, msint location) {
  if (tOwnerNode* n = Find(owner, location)) nodes.erase(nodes.begin() + (n - nodes.data()));
}

void tOwnerList::ClearLocation(msint location) {
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [&](const tOwnerNode& n) { return n.location == location; }),
              nodes.end());
}

void tOwnerList::GetOnwerInfo(mshandleT owner, msint location, bool checkDeadLock, std::string& info) const {
  info.clear();
  auto it = OwnerPlace(nodes, owner, location);
  if (IsAt(it, nodes.end(), owner, location)) {
    info = (checkDeadLock && !it->sDeadLockInfo.empty()) ? it->sDeadLockInfo : it->owner_info;
    return;
  }
  info = msTr("Internal|Lock owner not found.");
  info += "(";
  info += std::to_string(static_cast<msint>(owner));
  info += ",";
  info += std::to_string(location);
  info += ")";
}
