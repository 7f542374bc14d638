// Notice queues of the client caches, one per cache location, created by
// the first fetch of that location. Reached with and without the server
// lock: the list lock is taken after the server lock, a queue's lock after
// the list lock, and a fetch waits holding neither.
#pragma once

#include <functional>
#include <string>

#include "lib_base/critsec.h"
#include "lib_base/stringlist.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

// One queue; its own section guards the texts.
class tNotifyNode : public tCriticalSection {
 public:
  // Queues the text and wakes a waiting fetch.
  void AddOperation(const char* text);
  // Takes the oldest text; false when none is queued.
  bool TakeOperation(velmorix::tString& text);
  int Queued();

  int iLocation = 0;
  int iRefs = 0;           // fetches inside this queue, under the list lock
  bool bUnlinked = false;  // out of the list; the last fetch frees it
  tStringList aOperations; // oldest first
  tSemaphore semNotifyNode;  // set whenever a text is queued

  ZIX_CLASS_ALLOC(ZIX_Mem_tNotifyNode)
};

class tNotifyQueues {
 public:
  using Log = std::function<void(const char* tag, const std::string& msg)>;

  // Queues text for the location; false when it has never fetched.
  bool Send(int iCacheLocation, const char* text);
  // Oldest text of the location's queue, waiting up to waitMs; false when
  // nothing came.
  bool Fetch(int iCacheLocation, velmorix::tString& text, int waitMs, const Log& log);
  // Unlinks the location's queue; a fetch still inside keeps it alive and
  // frees it when it leaves.
  void Clear(int iCacheLocation, const Log& log);
  int Count();

 private:
  // Under crNotifyNodes.
  int IndexOf(int iCacheLocation);

  tCriticalSection crNotifyNodes;
  tAutoArray<tNotifyNode> aNotifyNodes;  // in creation order
};
