/*
 * Appends timestamped entries to the error log and hands each one to the system log as well.
 * LogError does all its work under one lock: it opens or creates the file, moves a full one aside,
 * seeks to the end, writes and closes. SetLogFileName takes the same lock, so the path cannot
 * change through it during an entry.
 */
#include "lib_common/errorlog.h"

#include <cstdio>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/critsec.h"
#include "lib_base/diskmanlocal.h"
#include "lib_base/msdate.h"
#include "lib_base/translate.h"

char fLogFileName[256] = "";

namespace {

constexpr msint kNewLogMode = 0640;

// Made on first use, so entries written by other start-up code are safe.
tCriticalSection& logLock() {
  static tCriticalSection cs;
  return cs;
}

velmorix::tString backupPath(const char* path) {
  char drive[3] = "", dir[256] = "", fname[260] = "";
  SplitPath(path, drive, dir, fname, nullptr, true, false);
  velmorix::tString backup(drive);
  backup << dir << fname << ".bak";
  return backup;
}

mshandleF createLog(tDiskManLocal& dm, const char* path) {
  bool existed = dm.FileExists(path);
  mshandleF h = dm.FileCreate(path, 2);
  // Only a newly created file gets the mode; an existing log keeps the permissions it has.
  if (h > 0 && !existed) dm.chmod(path, kNewLogMode);
  return h;
}

}  // namespace

bool SetLogFileName(const char* path) {
  // Up to 255 characters fit, leaving one byte for the terminator.
  if (!path || std::strlen(path) >= sizeof fLogFileName) return false;
  ZIXWAIT(logLock());
  std::strcpy(fLogFileName, path);
  return true;
}

msboolean LogError(const char* aMsg, msboolean bOverwrite, eSysMsgType aMsgType,
                   msboolean bShowMsg) {
  ZIXWAIT(logLock());
  if (!aMsg) {
    msprintf("[WARN] %s\n", msTr("LogError: Empty message received!"));
    return false;
  }
  tDiskManLocal dm;
  mshandleF h = (bOverwrite || !dm.FileExists(fLogFileName)) ? createLog(dm, fLogFileName)
                                                             : dm.FileOpen(fLogFileName, 2);
  if (h <= 0) {
    msprintf(msTr("\n**** Warning - Could not write %s. FileOpen or FileCreate error.\n"),
             fLogFileName);
    // The system log still receives the entry the file could not take.
    DBSysLog(aMsg, aMsgType);
    return false;
  }
  // The size is tested before writing, so an entry may cross the limit: a file of 999,990 bytes
  // still takes a 50-byte entry, and the next call moves it aside.
  if (dm.FileSize(h) >= kErrorLogMaxSize) {
    dm.FileClose(h);
    velmorix::tString backup = backupPath(fLogFileName);
    // Clears the older backup out of the way of the rename.
    dm.FileDelete(backup.Str());
    // A log that cannot be moved aside would be emptied by the create: it
    // keeps its entries and grows past the limit instead.
    h = dm.FileRename(fLogFileName, backup.Str()) == 0 ? createLog(dm, fLogFileName)
                                                       : dm.FileOpen(fLogFileName, 2);
    if (h <= 0) {
      msprintf(msTr("\n**** Warning - Could not write %s. FileCreate error. \n"), fLogFileName);
      DBSysLog(aMsg, aMsgType);
      return false;
    }
  }
  // Needed for a file opened again, whose earlier entries would otherwise be at risk of being
  // overwritten.
  dm.FileSeek(h, 0, MSSEEK_END);

  msuint year = 0, month = 0, day = 0;
  DecodeDate(MSGetDateAtu(1950, 0), year, month, day);
  char timeText[9] = "";
  MSGetTimeAtu(timeText, sizeof timeText, 0);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%02i/%02i/%04i %s : ", int(day), int(month), int(year),
                timeText);
  dm.FileWriteString(h, prefix);
  dm.FileWrite(h, aMsg, msint(std::strlen(aMsg)));
  dm.FileWriteString(h, "\n");

  DBSysLog(aMsg, aMsgType);
  if (bShowMsg) msprintf(msTr("[BEGINLOG]\n%s\n[ENDLOG]\n"), aMsg);
  dm.FileClose(h);
  return true;
}
