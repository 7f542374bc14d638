// Notice queues of the client caches, one per cache location, created by
// the first fetch of that location. Reached with and without the server
// lock: the list lock is taken after the server lock, a queue's lock after
// the list lock, and a fetch waits holding neither.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct tNotifyNode {
  int iLocation = 0;
  int iRefs = 0;  // fetches inside this queue, under the list lock
  std::mutex mtx;
  std::condition_variable sem;
  std::deque<std::string> aOperations;  // oldest first
};

class tNotifyQueues {
 public:
  using Log = std::function<void(const char* tag, const std::string& msg)>;

  // Queues text for the location; false when it has never fetched.
  bool Send(int iCacheLocation, const std::string& text);
  // Oldest text of the location's queue, waiting up to waitMs; false when
  // nothing came.
  bool Fetch(int iCacheLocation, std::string& text, int waitMs, const Log& log);
  // Unlinks the location's queue; a fetch still inside keeps it alive and
  // frees it when it leaves.
  void Clear(int iCacheLocation, const Log& log);
  size_t Count();

 private:
  std::shared_ptr<tNotifyNode> FindLocked(int iCacheLocation);

  std::mutex crNotifyNodes;
  std::vector<std::shared_ptr<tNotifyNode>> aNotifyNodes;
};
