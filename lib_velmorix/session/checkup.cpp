#include "lib_velmorix/session/checkup.h"

#include <map>
#include <mutex>
#include <string>

#include "lib_base/translate.h"

namespace {

struct tCheckRecord {
  std::string kind;
  std::string report;
};

std::mutex& CheckLock() {
  static std::mutex m;
  return m;
}

std::map<std::string, tCheckRecord>& Records() {
  static std::map<std::string, tCheckRecord> records;
  return records;
}

}  // namespace

int CheckedUp(const char* environment, const char* kind, velmorix::tString& text) {
  std::lock_guard<std::mutex> g(CheckLock());
  auto it = Records().find(environment ? environment : "");
  if (it == Records().end()) return 0;
  if (it->second.kind == (kind ? kind : "")) return 1;
  text.sprintf(msTr("DSN entry [%s] already in use for DATABASE [%s].\n"), environment,
               it->second.kind.c_str());
  return 2;
}

void SetCheckedUp(const char* environment, const char* kind, const char* report) {
  std::lock_guard<std::mutex> g(CheckLock());
  Records()[environment ? environment : ""] = {kind ? kind : "", report ? report : ""};
}

void ClearCheckedUp() {
  std::lock_guard<std::mutex> g(CheckLock());
  Records().clear();
}
