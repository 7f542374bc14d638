// Helpers of the local IPC tests: names of this process alone and the
// objects they leave in /dev/shm.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libraries/kov/source/kov/ipc_execution.h"

namespace ipctest {

inline std::string uniqueName(const std::string& tag) { return tag + std::to_string(getpid()); }

// Entries of /dev/shm whose name contains part.
inline std::vector<std::string> shmEntries(const std::string& part) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    std::string n = e.path().filename().string();
    if (n.find(part) != std::string::npos) out.push_back(n);
  }
  return out;
}

// Whether a message with that return code is held in the record (writes it out).
inline bool hasCode(ExecutionInfo& ei, long code) {
  ei.writeLog();
  return ei.retMsg() && std::string(ei.retMsg()).find("retCode: " + std::to_string(code) + ",") != std::string::npos;
}

inline unsigned shmMode(const std::string& entry) {
  struct stat st;
  if (stat(("/dev/shm/" + entry).c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace ipctest
