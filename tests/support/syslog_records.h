// Reading what the syslog fixture's rsyslog wrote: shared by the log
// library's tests and the console log's.
#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// The whole lines of the record file that contain marker, once there are
// count of them or after `seconds`. Only whole lines: rsyslog may be halfway
// through writing a long one.
inline std::vector<std::string> WaitForRecordLines(const std::string& file, const std::string& marker, size_t count,
                                                   int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::string> found;
  while (std::chrono::steady_clock::now() < deadline) {
    found.clear();
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      if (line.find(marker) != std::string::npos) found.push_back(line);
    }
    if (found.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return found;
}
