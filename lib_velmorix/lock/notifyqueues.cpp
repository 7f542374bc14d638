/*
 * Passes texts from senders to fetching threads through one queue per cache location. Fetch
 * creates the queue and waits on its semaphore, Send appends and signals, and Clear takes the
 * queue out of the list. A reference count, guarded by the list lock, decides whether Clear or the
 * last departing fetch frees the node.
 */
#include "lib_velmorix/lock/notifyqueues.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

void tNotifyNode::AddOperation(const char* text) {
  ZIXWAIT(this);
  aOperations.AddString(text);
  semNotifyNode.Set();
}

bool tNotifyNode::TakeOperation(velmorix::tString& text) {
  ZIXWAIT(this);
  if (aOperations.GetCount() == 0) return false;
  text = aOperations.GetString(0);
  aOperations.DeleteString(0);
  return true;
}

int tNotifyNode::Queued() {
  ZIXWAIT(this);
  return aOperations.GetCount();
}

int tNotifyQueues::IndexOf(int iCacheLocation) {
  for (int i = 0; i < aNotifyNodes.Count(); ++i)
    if (aNotifyNodes[i].iLocation == iCacheLocation) return i;
  return -1;
}

bool tNotifyQueues::Send(int iCacheLocation, const char* text) {
  ZIXWAIT(crNotifyNodes);
  int at = IndexOf(iCacheLocation);
  if (at < 0) return false;
  // Still under the list lock, so Clear cannot free the node between the lookup and this call.
  aNotifyNodes[at].AddOperation(text);
  return true;
}

bool tNotifyQueues::Fetch(int iCacheLocation, velmorix::tString& text, int waitMs, const Log& log) {
  tNotifyNode* node;
  {
    ZIXWAIT(crNotifyNodes);
    int at = IndexOf(iCacheLocation);
    if (at >= 0) {
      node = aNotifyNodes.Get(at);
    } else {
      char msg[96];
      snprintf(msg, sizeof msg, "Thread %li Create Notify node for location %i\n",
               static_cast<long>(syscall(SYS_gettid)), iCacheLocation);
      log("tRecordLockServer", msg);
      node = new tNotifyNode;
      node->iLocation = iCacheLocation;
      aNotifyNodes.Add(node);
    }
    // Counted before the list lock is let go; otherwise Clear could free the node while this fetch
    // waits on it.
    ++node->iRefs;
  }
  // The semaphore may still count texts already taken, so a wake-up is only
  // a reason to look again, until the wait is used up.
  bool got = node->TakeOperation(text);
  using clock = std::chrono::steady_clock;
  // A wait of 0 or less gives a deadline of now, so the fetch looks once and returns.
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  while (!got) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    node->semNotifyNode.Wait(static_cast<unsigned>(left));
    // Reset comes before the look: in the other order, a text queued between the two would lose
    // its signal and could sit until the wait ran out.
    node->semNotifyNode.Reset();
    got = node->TakeOperation(text);
  }
  ZIXWAIT(crNotifyNodes);
  // Both tests are needed: a node still listed must survive with no fetches, and an unlinked one
  // must outlast any other fetch inside it.
  if (--node->iRefs < 1 && node->bUnlinked) delete node;
  return got;
}

void tNotifyQueues::Clear(int iCacheLocation, const Log& log) {
  ZIXWAIT(crNotifyNodes);
  int at = IndexOf(iCacheLocation);
  if (at < 0) return;
  tNotifyNode* node = aNotifyNodes.Get(at);
  // Only unlinks the node, which is still used below; a later fetch of this location creates a new
  // queue.
  aNotifyNodes.Delete(at);
  char msg[96];
  snprintf(msg, sizeof msg, "Deleteting Notify Node to Cache Location %i\n", iCacheLocation);
  log("tRecordLockServer", msg);
  if (node->iRefs < 1) {
    delete node;
    return;
  }
  char warn[192];
  snprintf(warn, sizeof warn, "NODE STILL IN USE | tNotifyNode %p Cache Location %i CountOperation %d RefCnt %d\n",
           static_cast<void*>(node), iCacheLocation, node->Queued(), node->iRefs);
  log("tRecordLockServer][WARN", warn);
  node->bUnlinked = true;
}

int tNotifyQueues::Count() {
  ZIXWAIT(crNotifyNodes);
  return aNotifyNodes.Count();
}
