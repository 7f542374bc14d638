// Shared set-up of the lock engine tests: a server whose console and error
// log are captured, and short names for tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/lock/zixhash.h"

// Collects what a lock server writes to its console and error log, so that tests can search it.
// CapturingSettings installs two hooks that append under the mutex, since lines may come from
// several threads, and the fixture builds its server from these settings. Direct access to the
// vectors needs the same mutex.
struct tCapturedLog {
  std::mutex mtx;
  std::vector<std::string> console, errors;

  bool ConsoleHas(const std::string& part) {
    std::lock_guard<std::mutex> g(mtx);
    for (const auto& l : console)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

inline tLockServerSettings CapturingSettings(const std::shared_ptr<tCapturedLog>& log) {
  tLockServerSettings s;
  s.iNotifyWaitMs = 300;
  // The hook holds the shared_ptr by value, so the log stays valid for any server still using
  // these settings.
  s.console = [log](const std::string& line) {
    std::lock_guard<std::mutex> g(log->mtx);
    log->console.push_back(line);
  };
  s.errorLog = [log](const std::string& text) {
    std::lock_guard<std::mutex> g(log->mtx);
    log->errors.push_back(text);
  };
  return s;
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { srv = std::make_unique<tRecordLockServer>(CapturingSettings(log)); }
  // The new server is constructed before the old one is destroyed, so both exist for a moment. No
  // lock state is carried over.
  void Rebuild(const tLockServerSettings& s) { srv = std::make_unique<tRecordLockServer>(s); }

  static int H(const char* table) { return ZIX_hashfunc(table); }
  std::string Report() {
    velmorix::tString r;
    srv->GetLockInfoStr(r);
    return r.Str();
  }

  std::shared_ptr<tCapturedLog> log = std::make_shared<tCapturedLog>();
  std::unique_ptr<tRecordLockServer> srv;
};

constexpr const char* kT1 = "P01|CUSTOMERS";
constexpr const char* kT2 = "P01|ORDERS";
