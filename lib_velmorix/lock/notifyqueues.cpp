#include "lib_velmorix/lock/notifyqueues.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

std::shared_ptr<tNotifyNode> tNotifyQueues::FindLocked(int iCacheLocation) {
  for (auto& n : aNotifyNodes)
    if (n->iLocation == iCacheLocation) return n;
  return nullptr;
}

bool tNotifyQueues::Send(int iCacheLocation, const std::string& text) {
  std::lock_guard<std::mutex> g(crNotifyNodes);
  std::shared_ptr<tNotifyNode> node = FindLocked(iCacheLocation);
  if (!node) return false;
  {
    std::lock_guard<std::mutex> q(node->mtx);
    node->aOperations.push_back(text);
  }
  node->sem.notify_all();
  return true;
}

bool tNotifyQueues::Fetch(int iCacheLocation, std::string& text, int waitMs, const Log& log) {
  std::shared_ptr<tNotifyNode> node;
  {
    std::lock_guard<std::mutex> g(crNotifyNodes);
    node = FindLocked(iCacheLocation);
    if (!node) {
      char msg[96];
      snprintf(msg, sizeof msg, "Thread %li Create Notify node for location %i\n",
               static_cast<long>(syscall(SYS_gettid)), iCacheLocation);
      log("tRecordLockServer", msg);
      node = std::make_shared<tNotifyNode>();
      node->iLocation = iCacheLocation;
      aNotifyNodes.push_back(node);
    }
    ++node->iRefs;
  }
  bool got = false;
  {
    std::unique_lock<std::mutex> q(node->mtx);
    if (node->aOperations.empty())
      node->sem.wait_for(q, std::chrono::milliseconds(waitMs), [&] { return !node->aOperations.empty(); });
    if (!node->aOperations.empty()) {
      text = node->aOperations.front();
      node->aOperations.pop_front();
      got = true;
    }
  }
  std::lock_guard<std::mutex> g(crNotifyNodes);
  --node->iRefs;
  return got;
}

void tNotifyQueues::Clear(int iCacheLocation, const Log& log) {
  std::lock_guard<std::mutex> g(crNotifyNodes);
  for (auto it = aNotifyNodes.begin(); it != aNotifyNodes.end(); ++it) {
    if ((*it)->iLocation != iCacheLocation) continue;
    std::shared_ptr<tNotifyNode> node = *it;
    aNotifyNodes.erase(it);
    char msg[96];
    snprintf(msg, sizeof msg, "Deleteting Notify Node to Cache Location %i\n", iCacheLocation);
    log("tRecordLockServer", msg);
    if (node->iRefs >= 1) {
      size_t queued;
      {
        std::lock_guard<std::mutex> q(node->mtx);
        queued = node->aOperations.size();
      }
      char warn[192];
      snprintf(warn, sizeof warn,
               "NODE STILL IN USE | tNotifyNode %p Cache Location %i CountOperation %d RefCnt %d\n",
               static_cast<void*>(node.get()), iCacheLocation, static_cast<int>(queued), node->iRefs);
      log("tRecordLockServer][WARN", warn);
    }
    return;
  }
}

size_t tNotifyQueues::Count() {
  std::lock_guard<std::mutex> g(crNotifyNodes);
  return aNotifyNodes.size();
}
