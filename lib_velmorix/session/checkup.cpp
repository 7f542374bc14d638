/*
 * Keeps one process-wide map from environment name to the database kind and report of its
 * check-up. A session asks CheckedUp first, runs the check-up on 0, then calls SetCheckedUp to
 * record it. Each of these functions holds the same lock for its whole run, but nothing holds it
 * between two calls, so SetCheckedUp has to compare the kind again.
 */
#include "lib_velmorix/session/checkup.h"

#include <strings.h>

#include <cctype>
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

// Environments are one whatever their case.
std::string Key(const char* environment) {
  std::string k(environment ? environment : "");
  // The cast keeps toupper within its defined range for bytes above 127.
  for (char& c : k) c = char(toupper(static_cast<unsigned char>(c)));
  return k;
}

}  // namespace

int CheckedUp(const char* environment, const char* kind, velmorix::tString& text) {
  std::lock_guard<std::mutex> g(CheckLock());
  auto it = Records().find(Key(environment));
  if (it == Records().end()) return 0;
  if (strcasecmp(it->second.kind.c_str(), kind ? kind : "") == 0) return 1;
  text.sprintf(msTr("[ERROR] Unable to connect to %s/%s (This connection name already used to %s database)."),
               kind ? kind : "", environment ? environment : "", it->second.kind.c_str());
  return 2;
}

bool SetCheckedUp(const char* environment, const char* kind, const char* report) {
  std::lock_guard<std::mutex> g(CheckLock());
  // emplace leaves an existing entry alone and returns it, so the comparison is with the first
  // kind recorded: after K1, a call with K2 gives false.
  auto it = Records().emplace(Key(environment), tCheckRecord{kind ? kind : "", report ? report : ""}).first;
  return strcasecmp(it->second.kind.c_str(), kind ? kind : "") == 0;
}

void ListCheckedUp(velmorix::tString& text) {
  std::lock_guard<std::mutex> g(CheckLock());
  for (auto& r : Records()) {
    text += r.second.report.c_str();
    text += "\n";
  }
}

void ClearCheckedUp() {
  std::lock_guard<std::mutex> g(CheckLock());
  Records().clear();
}
