// tMonitorJob: one background thread per server process that rebuilds the
// user list text and count once a second, so that monitor requests answer
// from prepared texts instead of walking the connection registry.
// ZixDiagServer: the host part of the monitor's diagnostic report.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tMonitorJob {
 public:
  tMonitorJob();
  ~tMonitorJob();  // stops the thread
  tMonitorJob(const tMonitorJob&) = delete;
  tMonitorJob& operator=(const tMonitorJob&) = delete;

  // Append the last pass's text; answer its count.
  msint GetUserInfo(velmorix::tString& info);
  msint GetSlavesInfo(velmorix::tString& info);
  msint GetUserCount();

 private:
  void Execute();

  std::mutex lock_;  // the texts and counts
  std::string sUsersInfo, sSlavesInfo;
  msint iUserCnt = 0, iSlavesCnt = 0;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::thread thread_;
};

// The process's job (null before start-up or after shutdown).
tMonitorJob* GetMonitorJob();
void StartMonitorJob();
void StopMonitorJob();

// Appends the host report: processor, load, command line, environment,
// sockets, memory map and boot messages, each section with its title.
void ZixDiagServer(velmorix::tString& sSrvInfo);
