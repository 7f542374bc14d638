// The cache notification thread of one environment: holds a lock-service
// connection, obtains a location for the environment, and empties a table's
// cache on its "FREETABLE" notice, or every table cache of the environment
// when the connection is lost (notices may have been missed), then connects
// again, alternating with the mirror when one is configured, and registers
// the same location again.
//
// The thread and its environment share a tCacheNotifyLink; the environment
// unlinks itself under the link's lock before it goes, so the thread never
// touches an environment that is gone. The thread ends on its own after that.
// Every thread started stays joinable in a process-wide registry until
// StopCacheNotifyThreads (the library's shutdown) stops and joins it.
//
// The lock service answers -36 both to a build it does not serve and to an
// address it does not admit. The thread takes -36 as final only when the
// data server's build is known to differ from the library's; otherwise it is
// a refused admission, which the service's configuration can change at any
// time, so the thread tries again every kAdmissionRetryMs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tLockClient;
class tZixClientEnvCache;

enum eCacheClientStatus : unsigned {
  eCacheStatusOk = 0,
  eCacheStatusInit = 1,
  eCacheStatusConnect = 2,
  eCacheStatusRecovery = 3,
  eCacheStatusOFF = 4,
  eCacheStatusInvalidBuild = 5,
};

constexpr int kAdmissionRetryMs = 5000;

class tCacheNotifyLink {
 public:
  // buildDiffers: the data server's build is known and is not the library's.
  tCacheNotifyLink(tZixClientEnvCache* env, const char* envname, const char* lockSrv, msint16 lockPort,
                   const char* mirrorSrv, msint16 mirrorPort, msboolean buildDiffers);
  // Starts the thread; false when it cannot be started.
  msboolean Start(std::shared_ptr<tCacheNotifyLink> self);
  void UnlinkEnvCache();
  // Tells the thread to stop and wakes it from its wait for a notice; it
  // ends at once.
  void Stop();
  // The thread has left its body (it is then only waiting to be joined).
  msboolean Finished() const { return finished.load(); }
  eCacheClientStatus GetCacheStatus() const { return iCacheStatus.load(); }
  msint GetCacheLocation() const { return iNotifyLocation.load(); }

 private:
  static void Execute(std::shared_ptr<tCacheNotifyLink> self);
  // Closes the connection and clears both sides of the link.
  void Finish(std::unique_ptr<tLockClient> lc);
  msboolean Stopped() const { return stop.load(); }
  void SleepMs(int ms) const;

  // A duplicate of the connected socket's descriptor: shutting it down ends
  // the thread's wait without touching the lock client, which only the
  // thread uses; the duplicate is closed only under wakeLock.
  void Arm(int fd);
  std::mutex wakeLock;
  int wakeFd = -1;

  std::mutex envLock;  // held around every use of pClientEnvCache
  tZixClientEnvCache* pClientEnvCache;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  msboolean bBuildDiffers;
  std::atomic<msint> iNotifyLocation{0};
  std::atomic<eCacheClientStatus> iCacheStatus{eCacheStatusInit};
  velmorix::tString sEnvName, sLockSrv, sMirrorSrv;
  msint16 iLockPort, iMirrorPort;
};

// Stops every notification thread of the process and waits for each.
void StopCacheNotifyThreads();
