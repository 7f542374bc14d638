/*
 * Keeps one node per (owner, location) in sorted order, holding the owner's text and what it is
 * waiting for. Every lookup goes through FindOwner, whose index is either the match or the
 * insertion place, so the order holds only while nodes are inserted at that index. SetLockHeld
 * maintains the wait state, and GetOnwerInfo chooses which text a caller sees.
 */
#include "lib_velmorix/lock/lockowners.h"

#include "lib_base/translate.h"
#include "lib_velmorix/lock/lockarrays.h"
#include "lib_velmorix/lock/lockfailure.h"

namespace {
struct tOwnerKey {
  mshandleT owner;
  msint location;
};

// Location first (signed), then owner (unsigned).
int CompareOwner(void* elem, void* key, void*) {
  const tOwnerNode* n = static_cast<tOwnerNode*>(elem);
  const tOwnerKey* k = static_cast<tOwnerKey*>(key);
  if (n->location != k->location) return n->location < k->location ? -1 : 1;
  if (n->owner != k->owner) return n->owner < k->owner ? -1 : 1;
  return 0;
}
}  // namespace

void tOwnerNode::SetLockHeld(mshandleT o, msint l, const char* table, msrecno recno) {
  // Must run before lock_held is overwritten: repeated refusals by the same holder keep the timer
  // running, so it measures the whole wait.
  if (o != lock_held) timer_held.Start();
  last_request.Start();
  lock_held = o;
  location_held = l;
  if (o != 0) {
    table_held = table ? table : "";
    recno_held = recno;
  } else {
    table_held = "";
    recno_held = 0;
    // With this text gone, GetOnwerInfo falls back to owner_info.
    sDeadLockInfo = "";
  }
}

bool tOwnerList::FindOwner(mshandleT owner, msint location, int& index) const {
  tOwnerKey key{owner, location};
  return SortedFind(*this, &key, index, CompareOwner);
}

tOwnerNode* tOwnerList::Find(mshandleT owner, msint location) const {
  int at;
  return FindOwner(owner, location, at) ? Get(at) : nullptr;
}

void tOwnerList::SetOwnerInfo(mshandleT owner, const char* info, msint location) {
  int at;
  if (FindOwner(owner, location, at)) {
    (*this)[at].owner_info = info ? info : "";
    return;
  }
  tOwnerNode* n = new tOwnerNode;
  n->owner = owner;
  n->location = location;
  n->owner_info = info ? info : "";
  // The failed search left the sorted place in at, and nothing has changed the list since.
  Insert(at, n);
}

void tOwnerList::ReleaseOwner(mshandleT owner, msint location) {
  int at;
  // The wait state goes with the node; an unknown owner is ignored.
  if (FindOwner(owner, location, at)) DeleteAt(*this, at);
}

void tOwnerList::ClearLocation(msint location) {
  DeleteWhere(*this, [&](const tOwnerNode& n) { return n.location == location; });
}

void tOwnerList::GetOnwerInfo(mshandleT owner, msint location, bool checkDeadLock,
                              velmorix::tString& info) const {
  info = "";
  if (const tOwnerNode* n = Find(owner, location)) {
    // A copy of the text, not a share of the node's body.
    info = (checkDeadLock && n->sDeadLockInfo.Len() > 0) ? n->sDeadLockInfo.Str() : n->owner_info.Str();
    return;
  }
  info = msTr("Internal|Lock owner not found.");
  // The handle is printed as a signed msint, although the list sorts it as unsigned.
  info << "(" << LockDecimal(static_cast<msint>(owner)) << "," << LockDecimal(location) << ")";
}
