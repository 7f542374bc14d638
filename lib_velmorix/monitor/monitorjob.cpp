/*
 * Keeps prepared texts about the connected users ready for monitor requests and builds the host
 * part of the diagnostic report. The job's thread gathers into local variables without holding
 * lock_, then publishes texts and counts together under it, so a getter waits only for a short
 * copy and may see a result that is a pass and a second old. StartMonitorJob and StopMonitorJob
 * manage the single instance; the pointer from GetMonitorJob is valid until the stop.
 * ZixDiagServer uses none of this state and reads its sources anew at each call.
 */
#include "lib_velmorix/monitor/monitorjob.h"

#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/lock/lockpeers.h"
#include "lib_velmorix/monitor/monitorrelay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/session/dbproperties.h"
#include "lib_velmorix/session/dbserver.h"

// The thread starts inside the constructor, so thread_ has to stay the last member: lock_, stopCv_
// and stop_ must exist before Execute() uses them.
tMonitorJob::tMonitorJob() : thread_([this] { Execute(); }) {}

tMonitorJob::~tMonitorJob() {
  {
    // stop_ is set under lock_ so that the thread cannot miss the wake-up between testing it and
    // going to sleep.
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void tMonitorJob::Execute() {
  msvelmorixlog("tMonitorJob", "%s", msTr("Start Tarnwicke Active Thread.\n"));
  // The user list of a busy server can be long.
  RaiseThreadStringLimit();
  std::unique_lock<std::mutex> lk(lock_);
  while (!stop_) {
    // Gathering may wait for network requests to slaves; with lock_ held it would block the
    // getters for that time.
    lk.unlock();
    velmorix::tString users, slaves;
    msint count = 0, slaveUsers = 0;
    if (theZIXGlobals->GetZixMode() == eZixMaster) {
      // A master serves no sessions: its users are its slaves'.
      count = GatherSlaveUsers(users);
      slaveUsers = LockPeers().MonitorInfo(slaves, [](const std::string& s) { return RelayHasLink(s); });
    } else {
      if (tDbServerInstanceList* list = GetDBServerThreads()) list->GetUserInfo(users);
      count = theZIXGlobals->ConnectedUsers();
    }
    lk.lock();
    sUsersInfo = users.Str();
    iUserCnt = count;
    sSlavesInfo = slaves.Str();
    iSlavesCnt = slaveUsers;
    // The second counts from the end of a pass, and lock_ is free meanwhile; a stop ends the wait
    // at once.
    stopCv_.wait_for(lk, std::chrono::milliseconds(1000), [this] { return stop_; });
  }
  lk.unlock();
  msvelmorixlog("tMonitorJob", "%s", msTr("End Tarnwicke Active Thread.\n"));
}

msint tMonitorJob::GetUserInfo(velmorix::tString& info) {
  std::lock_guard<std::mutex> g(lock_);
  info += sUsersInfo.c_str();
  return iUserCnt;
}

msint tMonitorJob::GetSlavesInfo(velmorix::tString& info) {
  std::lock_guard<std::mutex> g(lock_);
  info += sSlavesInfo.c_str();
  return iSlavesCnt;
}

msint tMonitorJob::GetUserCount() {
  std::lock_guard<std::mutex> g(lock_);
  return iUserCnt;
}

namespace {
std::unique_ptr<tMonitorJob> gJob;

void FileSection(std::string& out, const char* title, const char* file, const char* error) {
  out += msTr(title);
  FILE* f = fopen(file, "rb");
  if (!f) {
    out += msTr(error);
    return;
  }
  // Each block is cut at its first NUL. /proc/self/cmdline separates arguments by NULs, so of
  // "srv" and "-d" in one block just "srv" is added.
  char block[1024];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) out.append(block, strnlen(block, n));
  fclose(f);
  out += "\n";
}
}  // namespace

tMonitorJob* GetMonitorJob() { return gJob.get(); }
void StartMonitorJob() {
  if (!gJob) gJob = std::make_unique<tMonitorJob>();
}
// Destroying the job joins its thread, so this returns only after a running pass has ended.
void StopMonitorJob() { gJob.reset(); }

void ZixDiagServer(velmorix::tString& sSrvInfo) {
  std::string out;
  FileSection(out, "\n---------------- CPU Information -----------------------------------------\n", "/proc/cpuinfo",
              "*** ERROR : Unable to obtain CPU Information ***\n");
  FileSection(out, "\n---------------- Load Average --------------------------------------------\n", "/proc/loadavg",
              "*** ERROR : Unable to obtain Load Average ***\n");
  FileSection(out, "\n---------------- Process Command Line -----------------------------------\n",
              "/proc/self/cmdline", "*** ERROR : Unable to obtain Process CMD Line ***\n");
  out += msTr("\n---------------- Process Details ----------------------------------------\n");
  const struct {
    const char* label;
    const char* var;
  } vars[] = {
      {"Host Name .........: ", "HOSTNAME"}, {"Machine Type ......: ", "MACHTYPE"}, {"Process User ......: ", "USER"}};
  for (const auto& v : vars)
    if (const char* value = getenv(v.var)) out += std::string(msTr(v.label)) + value + "\n";
  FileSection(out, "\n---------------- Socket Server Status -----------------------------------\n",
              "/proc/net/sockstat", "*** ERROR : Unable to obtain Socket Server Status ***\n");
  FileSection(out, "\n---------------- Process Mapping ----------------------------------------\n", "/proc/self/maps",
              "*** ERROR : Unable to obtain Process Mapping ***\n");
  FileSection(out, "\n---------------- OS Boot Messages ---------------------------------------\n", "/var/log/boot.msg",
              "*** ERROR : Unable to obtain OS Boot Messages ***\n");
  sSrvInfo += out.c_str();
}
