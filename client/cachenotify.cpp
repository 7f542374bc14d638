// Cache notification thread.
#include "client/cachenotify.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <thread>

#include "client/cacheenv.h"
#include "client/clientlog.h"
#include "client/lockclient.h"
#include "lib_base/hostinfo.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {
const char* const kTag = "tCacheClientConnThread";
const char* const kErr = "tCacheClientConnThread][ERROR";
const char* const kWarn = "tCacheClientConnThread][WARN";

// Arguments are evaluated only while tracing is on, so a call must not depend on their side
// effects.
#define CTRACE(...)                                   \
  do {                                            \
    if (CacheTraceEnable()) skorvlog(kTag, __VA_ARGS__); \
  } while (0)

// Swaps a null name for "" because the result is printed with %s.
const char* RoleName(int role) {
  const char* n = GetMasterModeStr(eMasterMode(role));
  return n ? n : "";
}

// Keeps the link beside its thread so that Finished and Stop can be called while it runs. An
// entry's thread must be joined or moved out before the entry is destroyed, since destroying a
// joinable std::thread ends the process.
struct tRunning {
  std::shared_ptr<tCacheNotifyLink> link;
  std::thread thread;
};
// Never destroyed: a host may end the process without a shutdown.
std::mutex& RegistryLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Touched only under RegistryLock.
std::vector<tRunning>& Registry() {
  static auto* r = new std::vector<tRunning>;
  return *r;
}
}  // namespace

tCacheNotifyLink::tCacheNotifyLink(tZixClientEnvCache* env, const char* envname, const char* lockSrv,
                                   msint16 lockPort, const char* mirrorSrv, msint16 mirrorPort,
                                   msboolean buildDiffers)
    : pClientEnvCache(env),
      bBuildDiffers(buildDiffers),
      sEnvName(envname ? envname : ""),
      sLockSrv(lockSrv ? lockSrv : ""),
      sMirrorSrv(mirrorSrv ? mirrorSrv : ""),
      iLockPort(lockPort),
      iMirrorPort(mirrorPort) {
  CTRACE("New - ADDR %p - LinkEnvCache ADDR %p\n", static_cast<void*>(this), static_cast<void*>(env));
}

// self must own this link. Entries whose threads have finished are taken out first, so repeated
// starts do not pile up dead threads.
msboolean tCacheNotifyLink::Start(std::shared_ptr<tCacheNotifyLink> self) {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> g(RegistryLock());
    std::vector<tRunning>& r = Registry();
    // Walks backwards so that erasing shifts only entries already visited: with three entries,
    // erasing index 1 moves the last one to 1 and the walk goes on at 0.
    for (size_t i = r.size(); i-- > 0;) {
      if (!r[i].link->Finished()) continue;
      ended.push_back(std::move(r[i].thread));
      r.erase(r.begin() + long(i));
    }
    try {
      // The thread gets its own copy of self before the registry takes the original, so the link
      // lives until both have let go.
      std::thread t(&tCacheNotifyLink::Execute, self);
      r.push_back({std::move(self), std::move(t)});
    } catch (...) {
      return false;
    }
  }
  for (std::thread& t : ended) t.join();
  return true;
}

// Takes the whole list under the lock but joins outside it. Every link in it is told to stop
// before the first join, so the threads wind down side by side. Must not run on a notification
// thread, which would then join itself.
void StopCacheNotifyThreads() {
  std::vector<tRunning> all;
  {
    std::lock_guard<std::mutex> g(RegistryLock());
    all.swap(Registry());
  }
  for (tRunning& r : all) r.link->Stop();
  for (tRunning& r : all) r.thread.join();
}

// Waiting for envLock lets a cache clear in progress finish; after that the thread finds null and
// leaves the environment alone.
void tCacheNotifyLink::UnlinkEnvCache() {
  {
    std::lock_guard<std::mutex> g(envLock);
    CTRACE("tCacheClientConnThread ADDR %p UnlinkEnvCache ADDR %p\n", static_cast<void*>(this),
           static_cast<void*>(pClientEnvCache));
    pClientEnvCache = nullptr;
  }
  Stop();
}

// The flag is set before wakeLock is taken. Either this call finds the descriptor Arm stored, or
// Arm runs later and sees the flag, so a stop cannot slip between the two.
void tCacheNotifyLink::Stop() {
  stop = true;
  std::lock_guard<std::mutex> g(wakeLock);
  if (wakeFd >= 0) shutdown(wakeFd, SHUT_RDWR);
}

// Shutdown acts on the socket itself, so using it on the duplicate also ends a read on the
// original. The duplicate's number cannot be reused for another file when the lock client closes
// its own. A negative fd only releases the old duplicate.
void tCacheNotifyLink::Arm(int fd) {
  std::lock_guard<std::mutex> g(wakeLock);
  if (wakeFd >= 0) close(wakeFd);
  wakeFd = fd >= 0 ? dup(fd) : -1;
  if (wakeFd >= 0 && stop) shutdown(wakeFd, SHUT_RDWR);
}

// Sleeps in 50 ms slices to notice a stop early, rounding up: 120 ms takes three slices, about 150
// ms.
void tCacheNotifyLink::SleepMs(int ms) const {
  for (int i = 0; i < ms && !Stopped(); i += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Each outer pass connects, checks the server's role, settles the location and reads notices until
// the connection fails; both exits go through Finish. The by-value self keeps the link alive
// throughout.
void tCacheNotifyLink::Execute(std::shared_ptr<tCacheNotifyLink> self) {
  tCacheNotifyLink& t = *self;
  CTRACE("Begin Cache Notification Thread\n");
  msint16 err = NO_CONNECTION;
  bool useMaster = false;
  const bool hasMirror = t.sMirrorSrv.Len() > 0 && t.iMirrorPort >= 1;
  std::unique_ptr<tLockClient> lc = std::make_unique<tLockClient>(t.iLockPort);
  t.iCacheStatus = eCacheStatusConnect;
  bool refusedBefore = false;  // one log line per run of refused admissions
  while (!t.Stopped()) {
    while (!lc->IsConnected()) {
      // With a mirror the choice flips on every attempt, beginning with the lock server because
      // useMaster starts false. After a lost connection the other server is therefore tried first.
      useMaster = hasMirror ? !useMaster : true;
      const tString host = useMaster ? t.sLockSrv : t.sMirrorSrv;
      const msint16 port = useMaster ? t.iLockPort : t.iMirrorPort;
      lc = std::make_unique<tLockClient>(port);
      CTRACE("Connecting to %s:%d\n", host.Str(), int(port));
      err = lc->Connect(host.Str(), nullptr, nullptr, 0, 0);
      const bool refused = err == NO_CONN_ALLOWED && !t.bBuildDiffers;
      // Only the first refusal of a run is logged here, other errors each time. The run spans both
      // servers and ends only with a successful connection.
      if (err != 0 && !(refused && refusedBefore))
        skorvlog(kErr, "Failed to Connect to Lock Server (%s:%d) -- Error %d (%s)\n", host.Str(), int(port), int(err),
                 GetZixErrorStr(err));
      if (refused) {
        if (!refusedBefore)
          skorvlog(kWarn, "Lock Server (%s:%d) does not admit this address -- retrying every %d seconds\n",
                   host.Str(), int(port), kAdmissionRetryMs / 1000);
        refusedBefore = true;
        t.SleepMs(kAdmissionRetryMs);
      } else if (err == NO_CONN_ALLOWED) {
        // Final for this link: it idles with this status readable through GetCacheStatus until it
        // is stopped.
        t.iCacheStatus = eCacheStatusInvalidBuild;
        while (!t.Stopped()) t.SleepMs(1000);
      } else if (err != 0) {
        t.SleepMs(1000);
      }
      if (t.Stopped()) {
        t.Finish(std::move(lc));
        return;
      }
    }
    if (refusedBefore) {
      skorvlog(kTag, "Lock Server (%s:%d) admits this address now\n", (useMaster ? t.sLockSrv : t.sMirrorSrv).Str(),
               int(useMaster ? t.iLockPort : t.iMirrorPort));
      refusedBefore = false;
    }
    t.Arm(lc->SocketHandle());
    tString answer;
    // The return code is not used: an empty answer gives mode 0, which skips the role check.
    lc->LockCommand(9, "", answer);
    const int mode = atoi(answer.Str() ? answer.Str() : "");
    CTRACE("Velmorix Mode = %d\n", mode);
    if (mode == 1) {
      const msint16 st = lc->LockCommand(7, "", answer);
      if (st != 0) {
        skorvlog(kErr, "Failed to Get Master Mode -- Error %i", int(st));
        lc->Disconnect();
        t.SleepMs(1000);
        continue;
      }
      const int role = atoi(answer.Str() ? answer.Str() : "");
      if (CacheTraceEnable())
        skorvlog("tZixClientEnvCache", "GetMasterMode = %i (%s)\n", role, RoleName(role));
      // Disconnecting leads back to the connect loop, which turns to the other server if a mirror
      // is configured.
      if (role != eModeMaster) {
        skorvlog(kWarn, "Invalid Master Mode %d (%s) -- Expected %d (%s)\n", role, RoleName(role), int(eModeMaster),
                 RoleName(eModeMaster));
        lc->Disconnect();
        t.SleepMs(1000);
        continue;
      }
    }
    // Zero means no location has been obtained yet.
    if (t.iNotifyLocation != 0) {
      CTRACE("Recovering Location %d\n", int(t.iNotifyLocation));
      err = lc->SetLocation(t.iNotifyLocation);
      if (err != 0) {
        skorvlog(kErr, "*** ERROR (%d) ON RECOVER CLIENT CACHE LOCATION %d***\n", int(err), int(t.iNotifyLocation));
        msint loc = 0;
        lc->GetLocation(loc);
        t.iNotifyLocation = loc;
        skorvlog(kWarn, "Location Reset to %d\n", int(loc));
      }
    } else {
      msint loc = 0;
      err = lc->GetLocation(loc);
      if (err != 0) {
        skorvlog(kErr, "Failed to Get Current Location -- Error %i", int(err));
        lc->Disconnect();
        continue;
      }
      t.iNotifyLocation = loc;
    }
    t.iCacheStatus = eCacheStatusOk;
    while (!t.Stopped() && lc->IsConnected()) {
      tString notice;
      err = lc->GetCacheNotify(notice);
      if (err != 0) {
        // A stop shuts the socket down and so surfaces here as an error, which is not worth
        // logging.
        if (!t.Stopped()) skorvlog(kErr, "ZQ_LockClientGetCache Error %d (%s)\n", int(err), GetZixErrorStr(err));
        lc->Disconnect();
        break;
      }
      if (notice.Len() == 0) continue;
      CTRACE("Cache Notification Received - Location (%d) Message [%s]\n", int(t.iNotifyLocation), notice.Str());
      std::vector<tString> pieces;
      tString piece;
      // Runs one step past the end to feed a closing '|' that flushes the last piece.
      // "FREETABLE|7|orders" gives three pieces, with the table in pieces[2]; empty fields are
      // dropped and do not count.
      for (int i = 0; i <= notice.Len(); ++i) {
        const char c = i < notice.Len() ? notice[i] : '|';
        if (c == '|') {
          if (piece.Len() > 0) pieces.push_back(piece);
          piece = "";
        } else {
          piece << c;
        }
      }
      if (!pieces.empty() && strcmp(pieces[0].Str(), "FREETABLE") == 0) {
        if (pieces.size() >= 3) {
          CTRACE("Cleaning Cache table %s\n", pieces[2].Str());
          // Held through the call so that the environment cannot unlink itself and go away during
          // the clear.
          std::lock_guard<std::mutex> g(t.envLock);
          if (t.pClientEnvCache) t.pClientEnvCache->ClearTableCache(pieces[2].Str(), "NOTIFY_FREETABLE");
        }
      } else if (!pieces.empty()) {
        skorvlog(kWarn, "UNKNOWN Notify Operation [%s]\n", pieces[0].Str());
      }
    }
    if (!t.Stopped()) {
      {
        std::lock_guard<std::mutex> g(t.envLock);
        if (t.pClientEnvCache) t.pClientEnvCache->ClearAllTablesCache("NOTIFY_LOST_CONNECTION");
      }
      t.iCacheStatus = eCacheStatusRecovery;
    }
  }
  t.Finish(std::move(lc));
  CTRACE("End Cache Notification Thread\n");
}

// Sets finished last, because Start joins any thread that reports it and should hardly have to
// wait.
void tCacheNotifyLink::Finish(std::unique_ptr<tLockClient> lc) {
  iCacheStatus = eCacheStatusOFF;
  Arm(-1);
  lc.reset();
  std::lock_guard<std::mutex> g(envLock);
  // Runs with envLock held, so the environment must not call UnlinkEnvCache from inside it: the
  // mutex is not recursive.
  if (pClientEnvCache) pClientEnvCache->UnlinkCacheClientConnThread(this);
  pClientEnvCache = nullptr;
  finished = true;
}
