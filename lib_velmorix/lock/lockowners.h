// Lock owners: the descriptive text of each (owner, location) and, while
// dead-lock checking is on, the lock it was last refused. Sorted by
// location (signed), then owner (unsigned); guarded by the server lock.
#pragma once

#include <string>
#include <vector>

#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/locktimer.h"

struct tOwnerNode {
  mshandleT owner = 0;
  msint location = 0;
  std::string owner_info;
  // Wait state: the holder of the lock this owner was last refused.
  mshandleT lock_held = 0;
  msint location_held = 0;
  std::string table_held;
  msrecno recno_held = 0;
  tLockTimer timer_held;    // restarted when the awaited holder changes
  tLockTimer last_request;  // restarted at every refusal
  std::string sDeadLockInfo;

  double TimerHeld() const { return timer_held.Elapsed(); }
  double TimerRequest() const { return last_request.Elapsed(); }
  // Owner 0 leaves the wait state and forgets the dead-lock text.
  void SetLockHeld(mshandleT o, msint l, const std::string& table, msrecno recno);
};

class tOwnerList {
 public:
  tOwnerNode* Find(mshandleT owner, msint location);
  // Creates the node or replaces its text.
  void SetOwnerInfo(mshandleT owner, const char* info, msint location);
  void ReleaseOwner(mshandleT owner, msint location);
  void ClearLocation(msint location);
  // The owner's text (its dead-lock text instead while checking is on), or
  // the "not found" text with owner and location.
  void GetOnwerInfo(mshandleT owner, msint location, bool checkDeadLock, std::string& info) const;

  std::vector<tOwnerNode> nodes;
};
