// Lock owners: the descriptive text of each (owner, location) and, while
// dead-lock checking is on, the lock it was last refused. Sorted by
// location (signed), then owner (unsigned); guarded by the server lock.
#pragma once

#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/locktimer.h"

class tOwnerNode {
 public:
  virtual ~tOwnerNode() = default;
  double TimerHeld() const { return timer_held.Elapsed(); }
  double TimerRequest() const { return last_request.Elapsed(); }
  // Owner 0 leaves the wait state and forgets the dead-lock text.
  void SetLockHeld(mshandleT o, msint l, const char* table, msrecno recno);

  mshandleT owner = 0;
  msint location = 0;
  velmorix::tString owner_info;
  // Wait state: the holder of the lock this owner was last refused.
  mshandleT lock_held = 0;
  msint location_held = 0;
  velmorix::tString table_held;
  msrecno recno_held = 0;
  tLockTimer timer_held;    // restarted when the awaited holder changes
  tLockTimer last_request;  // restarted at every refusal
  velmorix::tString sDeadLockInfo;

  ZIX_CLASS_ALLOC(ZIX_Mem_tOwnerNode)
};

// Sorted registry: a new node goes in where Find says.
class tOwnerList : public tAutoArray<tOwnerNode> {
 public:
  // True with the index of (owner, location), or false with its place.
  bool FindOwner(mshandleT owner, msint location, int& index) const;
  tOwnerNode* Find(mshandleT owner, msint location) const;
  // Creates the node or replaces its text.
  void SetOwnerInfo(mshandleT owner, const char* info, msint location);
  void ReleaseOwner(mshandleT owner, msint location);
  void ClearLocation(msint location);
  // The owner's text (its dead-lock text instead while checking is on), or
  // the "not found" text with owner and location.
  void GetOnwerInfo(mshandleT owner, msint location, bool checkDeadLock, velmorix::tString& info) const;
};
