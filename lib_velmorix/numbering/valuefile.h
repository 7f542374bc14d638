// Numbering across restarts: one compressed value file per data source
// ("<dir><dsn>_dbnumber.val", name part in lower case), the previous one kept
// as "...dbnumber.bak", all read at start-up and rewritten within a second
// of any change by the auto-save thread.
//
// File image: int32 packed length P, int32 plain length L, int32 P again,
// then P bytes of zlib data. The plain text is "OK   \n" and one record per
// key, each ended by a NUL: key ('#' written as 0x0B), '#', the length n of
// the next value, '#', the next value, then the free values back to back,
// n characters each. Reserved values are not written.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "lib_velmorix/numbering/numbering.h"

class tConfigCache;

struct tNumberingSettings {
  // Each from its setting (numberingsettings.h).
  bool bEnableNumber = true;     // kEnableNumber
  bool bSaveNumberVal = true;    // kNumberVal
  bool bAutoSaveNumber = true;   // kAutoSaveNumber
  bool bUpperNumberKeys = true;  // kUpperCaseNumberKeys
  bool bShowStatus = false;      // kShowStatus
  std::string sDBNumberPath;     // kDBNumberPath, ends in '/' when not empty
  // Log line sink ("[tag][mode] text"); the default prints on the console.
  std::function<void(const std::string&)> log;

  static tNumberingSettings Read(tConfigCache& config, const std::string& serverPath);
};

// Encodes one data source's keys as a file image, and back. Decode answers
// false, with the reason, for anything but a whole, well-formed file.
std::string EncodeNumberingFile(const std::vector<tNumberKey>& keys);
struct tLoadedKey {
  std::string key, next;
  std::vector<std::string> freeValues;
};
bool DecodeNumberingFile(const std::string& image, std::vector<tLoadedKey>& keys, std::string& why);

class tNumberingService {
 public:
  explicit tNumberingService(tNumberingSettings settings);
  // Stops the auto-save thread and saves once more.
  virtual ~tNumberingService();
  tNumberingService(const tNumberingService&) = delete;
  tNumberingService& operator=(const tNumberingService&) = delete;

  // Reads the value files and starts the auto-save thread; false refuses
  // the start-up.
  bool Init();
  bool Save();
  tNumbering& Numbering() { return numbering_; }
  const tNumberingSettings& Settings() const { return settings_; }

 protected:
  // Starts the auto-save thread; throws std::system_error when no thread
  // can be made, which refuses the start-up.
  virtual std::thread StartSaver(std::function<void()> body);

 private:
  bool ReadAll();
  bool ReadOne(const std::string& stem, const std::string& dsn);
  bool WriteFile(const std::string& stem, const std::string& image);
  void Log(const char* tag, const std::string& text) const;
  void AutoSave();

  tNumberingSettings settings_;
  tNumbering numbering_;
  std::mutex saveLock_;                       // one save at a time
  std::map<std::string, bool> knownSources_;  // lower-case stems written or read
  bool saveDue_ = false;                      // keys read from a backup are not in a .val yet
  std::thread saver_;
  std::mutex stopLock_;
  std::condition_variable stopCv_;
  bool stop_ = false;
};

// The process's numbering (null on a slave or before start-up).
tNumberingService* GlobalNumbering();
bool StartGlobalNumbering(tConfigCache& config, const std::string& serverPath);
void EndGlobalNumbering();
