// Lock commands (LockCommand) and the master/mirror pairing state of the
// lock server: the mirror-sync hold, the locations awaiting return after a
// take-over and the shared-temporary clean-up permission.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_velmorix/lock/oraclecleanup.h"
#include "lib_velmorix/numbering/valuefile.h"
#include "lib_velmorix/lock/lockfailure.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

namespace {

constexpr msint16 kCommandFailed = -19;

double NowSecs() {
  using namespace std::chrono;
  // A steady clock, so setting the system time does not shorten or stretch the periods; only
  // differences between two values mean anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The text up to the first comma, and the rest.
bool SplitFirst(const char* parm, std::string& head, std::string& rest) {
  const std::string all(parm ? parm : "");
  const size_t c = all.find(',');
  // Without a comma c is npos and substr takes the whole text. "PROD,300" gives "PROD" and "300";
  // "a,b,c" gives "a" and "b,c". Null counts as empty text.
  head = all.substr(0, c);
  rest = c == std::string::npos ? "" : all.substr(c + 1);
  return c != std::string::npos;
}

}  // namespace

// The answer has two parts, the return code and the text in ret. Commands 6 to 9 replace ret while
// others append to it, so text already in it would stay in front.
msint16 tRecordLockServer::LockCommand(msint16 iCmd, mscpchar cParm, tString& ret, msint) {
  switch (iCmd) {
    case 1:
    case 2:
    case 4:
      return SyncCommand(iCmd, ret);
    case 3:
      if (settings_.slaveList) settings_.slaveList(ret);
      return 0;
    case 5:
      if (settings_.setMirrorSlaveList) settings_.setMirrorSlaveList(cParm ? cParm : "");
      return 0;
    case 6: {
      tString id;
      GetLockContextID(id);
      ret = id;
      return 0;
    }
    case 7:
      ret = LockDecimal(settings_.masterMode ? settings_.masterMode() : int(eModeStart));
      return 0;
    case 8:
      // The process id, then whether this state holds anything: two masters
      // that meet keep the one that does (a peer reading the id alone stops
      // at the comma).
      ret = LockDecimal(long(getpid()));
      ret += HasLockContextData() ? ",1" : ",0";
      return 0;
    case 9:
      ret = LockDecimal(settings_.zixMode ? settings_.zixMode() : 0);
      return 0;
    case 10:
    case 11:
    case 12:
      return OracleCommand(iCmd, cParm, ret);
    case 13: {
      std::string env, rest;
      SplitFirst(cParm, env, rest);
      const int secs = atoi(rest.c_str());
      // Asking is not free of effect: a grant starts a new period for that environment. A refusal
      // leaves ret as it was, with a code of 0 all the same.
      if (secs > 0 && CanCleanSharedTemp(env.c_str(), secs)) ret += "OK";
      return 0;
    }
    default:
      // Numbering commands; the text already starts with the caller's owner.
      if (iCmd >= 14 && iCmd <= 26 && GlobalNumbering()) return NumberingCommand(iCmd, cParm, ret);
      // Commands 14 to 26 also end here when this process has no numbering service.
      ret << "UNKNOW LOCKCOMMAND " << LockDecimal(iCmd);
      return LOCK_UNKNOW_OPERATION;
  }
}

namespace {
// Numbering commands that change state and so are repeated on the mirror
// after a result of 0 (22, the release, whatever its result).
bool RepeatsOnMirror(msint16 cmd, const std::string& reply) {
  if (cmd == 22) return true;
  const bool changes = cmd == 14 || cmd == 15 || cmd == 16 || cmd == 17 || cmd == 20 || cmd == 21 || cmd == 23 ||
                       cmd == 24 || cmd == 25;
  // atoi alone would take "abc" for 0, so the first character must be '0' as well: "0,17" is
  // repeated, "5" and an empty reply are not.
  return changes && atoi(reply.c_str()) == 0 && !reply.empty() && reply[0] == '0';
}
}  // namespace

msint16 tRecordLockServer::NumberingCommand(msint16 iCmd, mscpchar cParm, tString& ret) {
  // Not checked for null here: LockCommand calls this only when the service exists.
  tNumberingService* svc = GlobalNumbering();
  // Under the whole-state lock: the mirror sees the values in the order they
  // were handed out here (a GetNum repeated out of order would reserve other
  // values there), and a command waits out a mirror-sync hold, so none falls
  // between the copy of the numbering and the start of the repetition.
  tAllLock all_(*this);
  std::string reply;
  const msint16 rc = svc->Numbering().Command(iCmd, cParm ? cParm : "", reply);
  ret << reply.c_str();
  // Two results have to agree: rc from the call and the number that opens the reply. Command 22 is
  // let through whatever its reply says, but still needs rc 0.
  if (rc == 0 && RepeatsOnMirror(iCmd, reply) && HasMirror() && IsMirrorOk()) {
    tString mirrored;
    // The mirror's text and code are not passed on; the caller gets this server's own answer.
    pMirrorLockClient_->LockCommand(iCmd, cParm, mirrored, 0);
  }
  return rc;
}

void tRecordLockServer::SaveNumberStream(TMemoryStream& m) {
  // No numbering command can run in between, so the stream holds one consistent state. Without a
  // service the stream is left untouched.
  tAllLock all_(*this);
  tNumberingService* svc = GlobalNumbering();
  if (!svc) return;
  if (IsVerbose()) svc->Numbering().PrintNumberingStatus("SaveNumbering to MemStream");
  svc->Numbering().SaveStream(m);
}

bool tRecordLockServer::LoadNumberStream(TMemoryStream& m) {
  tAllLock all_(*this);
  tNumberingService* svc = GlobalNumbering();
  // False covers both a missing service and a stream that could not be loaded.
  if (!svc || !svc->Numbering().LoadStream(m)) return false;
  if (IsVerbose()) svc->Numbering().PrintNumberingStatus("LoadNumbering from MemStream");
  return true;
}

void tRecordLockServer::InfoLicenseServer(tString& sInfo) {
  tNumberingService* svc = GlobalNumbering();
  if (!svc) return;
  char line[128];
  // The label is right-aligned to 30 places: its 25 characters get five blanks in front.
  snprintf(line, sizeof line, "%30s ... %u\n", "Global Numbering Elements", unsigned(svc->Numbering().KeyCount()));
  sInfo += line;
}

// Command 1 returns with the whole-state lock still held, so work of other threads that needs it
// waits until the same thread sends command 2.
msint16 tRecordLockServer::SyncCommand(msint16 iCmd, tString& ret) {
  if (iCmd == 1) {
    // A second hold by the same thread would need a second release.
    if (!HoldsMirrorSync()) {
      EnterAll();
      // Set only once the lock is held, and cleared before it is given up, so the flag changes
      // under the lock alone.
      bOnMirrorSync_ = true;
    }
    ret += "GETLOCKSYNC OK";
    return 0;
  }
  if (iCmd == 2) {
    // Only the thread that took the hold can give it back.
    if (!HoldsMirrorSync()) {
      ret += "MIRROR CONNECTION FAILED";
      return kCommandFailed;
    }
    // Without a mirror engine there is nothing to wait for: the hold goes
    // first, then the failure is answered.
    for (int left = settings_.iMirrorWaitSecs; pMirrorLockClient_ && left > 0 && !pMirrorLockClient_->IsConnected();
         --left) {
      // The hold is still on during this wait, so the state cannot change before the mirror link
      // is up; iMirrorWaitSecs bounds how long others are kept waiting.
      LogF("tRecordLockServer", msTr("Waiting for Mirror Connection Complete ... Retry %d\n"), left);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Cleared before ExitAll: afterwards another thread could already have taken its own hold, and
    // this would wipe out its flag.
    bOnMirrorSync_ = false;
    ExitAll();
    if (pMirrorLockClient_ && IsMirrorOk()) {
      ret += "RELEASELOCKSYNC OK";
      return 0;
    }
    LogF("tRecordLockServer", "%s", msTr("*** MIRROR CONNECTION SYNC ERROR *** Unable to Sync with Mirror.\n"));
    ret += "MIRROR CONNECTION FAILED";
    // With a mirror engine whose link is not up the code is 0 and only the text tells of the
    // failure, so a caller has to read the text.
    return pMirrorLockClient_ ? 0 : kCommandFailed;
  }
  // 4: the master starts repeating its changes to the mirror.
  const int mode = settings_.zixMode ? settings_.zixMode() : 0;
  // Mode 1 is MASTER; a missing hook counts as 0 and is refused.
  if (mode != 1) {
    ret += "ENABLEMIRRORSYNC FAILED - IM NOT A MASTER";
    return kCommandFailed;
  }
  const int role = settings_.masterMode ? settings_.masterMode() : int(eModeStart);
  if (role != eModeMaster) {
    ret << "ENABLEMIRRORSYNC FAILED - INVALID MODE " << LockDecimal(role);
    return kCommandFailed;
  }
  if (!settings_.enableMirrorSync) {
    ret += "ENABLEMIRRORSYNC FAILED - MIRROR SYNC CONNECTION NOT FOUND";
    return kCommandFailed;
  }
  return settings_.enableMirrorSync(ret);
}

msint16 tRecordLockServer::OracleCommand(msint16 iCmd, const char* cParm, tString& ret) {
  tOracleCleanupList* list = settings_.oracleCleanupList ? settings_.oracleCleanupList() : nullptr;
  std::string env, rest;
  // Only command 10 uses the split, "environment,interval"; 11 and 12 take the whole parameter as
  // the environment's name.
  const bool hasComma = SplitFirst(cParm, env, rest);
  if (iCmd == 10) {
    if (!hasComma || !list) {
      ret += "0";
      return kCommandFailed;
    }
    const int interval = atoi(rest.c_str());
    if (interval <= 0) {
      // An interval of zero or less, or one that is no number, is answered "0" (not due) without
      // an error code and registers nothing.
      ret += "0";
      return 0;
    }
    // Held from the search to the end, so two callers cannot both find the environment missing and
    // add it twice.
    ZIXWAIT(list);
    tOracleCleanupEnv* e = list->FindEnv(env.c_str());
    if (!e) {
      // An environment not seen before is registered and reported as due at once.
      list->AddEnv(env.c_str(), unsigned(interval));
      ret += "1";
      return 0;
    }
    // The status is tested too, so a cleaning that runs past its interval is not joined by a
    // second one.
    ret += (e->TimerReached() && strcmp(e->GetStatus().Str(), "CLEANING") != 0) ? "1" : "0";
    return 0;
  }
  if (!list) return kCommandFailed;
  ZIXWAIT(list);
  tOracleCleanupEnv* e = list->FindEnv(cParm ? cParm : "");
  // Start and stop work only on an environment that command 10 has already registered.
  if (!e) return kCommandFailed;
  if (iCmd == 11)
    e->StartCleaning();
  else
    e->StopCleaning();
  return 0;
}

msboolean tRecordLockServer::CanCleanSharedTemp(const char* environment, int seconds) {
  if (seconds <= 0) return false;
  tAllLock all_(*this);
  const std::string env(environment ? environment : "");
  const double now = NowSecs();
  for (auto& e : aSharedTempCleanupEnvs_) {
    if (e.sEnv != env) continue;
    // The period must be exceeded: with 600 seconds and a grant at 1000, a request at 1600 is
    // still refused and one just after it is granted. A refusal does not move the start.
    if (now - e.started <= seconds) return false;
    e.started = now;
    return true;
  }
  // The first request for an environment is granted at once and starts its period.
  aSharedTempCleanupEnvs_.push_back({env, now});
  return true;
}

// ---- locations awaiting return ------------------------------------------------------

void tRecordLockServer::SetLocationTimeOut(const char* slaveList) {
  ZIXWAIT(locLock_);
  // Entries are "address,port,location" separated by ';'. From "hostA,7000,12;hostB,7001" location
  // 12 is added, while the second entry has no location, reads as 0 and is skipped.
  const std::string all(slaveList ? slaveList : "");
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(pos, end - pos);
    pos = end + 1;
    const size_t c1 = entry.find(',');
    const size_t c2 = c1 == std::string::npos ? std::string::npos : entry.find(',', c1 + 1);
    const std::string addr = entry.substr(0, c1);
    const std::string port = c1 == std::string::npos ? "" : entry.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    const std::string loc = c2 == std::string::npos ? "" : entry.substr(c2 + 1);
    const int l = atoi(loc.c_str());
    if (l <= 0) continue;
    location_timeout_.AddLocation(l);
    LogF("tRecordLockServer", msTr("Set Location %d time-Out ( From %s:%s )\n"), l, addr.c_str(), port.c_str());
  }
  // One start time serves the whole list, so a further call also restarts the wait of locations
  // already on it.
  locationTimeOutStart_ = NowSecs();
}

msboolean tRecordLockServer::HitLocation(msint location) {
  ZIXWAIT(locLock_);
  // Tested first because RemLocation logs an error for an unknown location, and a location that is
  // not awaited is no error here.
  if (!location_timeout_.ExistLocation(location)) return false;
  LogF("tRecordLockServer", msTr("Recovered Location %d\n"), int(location));
  // Off the list, the location is no longer cleared when the wait runs out.
  return location_timeout_.RemLocation(location);
}

msboolean tRecordLockServer::HasTimeOutLocation(msint location) {
  ZIXWAIT(locLock_);
  return location_timeout_.ExistLocation(location);
}

int tRecordLockServer::TimeOutLocationCount() {
  ZIXWAIT(locLock_);
  return location_timeout_.Count();
}

void tRecordLockServer::CheckLocationTimeOut() {
  ZIXWAIT(locLock_);
  if (location_timeout_.Count() == 0 || NowSecs() - locationTimeOutStart_ <= settings_.dLocationWaitSecs) return;
  // Frees all that still wait, together; locLock_ stays held while the list calls back into this
  // server.
  location_timeout_.FreeLocations(this);
}

// ---- the location list ----------------------------------------------------------------

void tLocationList::LogF(const char* module, const char* fmt, int a, int b) const {
  if (!log_) return;
  char line[256];
  // Both numbers are always passed; a format with a single %d ignores the second, which printf
  // allows.
  snprintf(line, sizeof line, msTr(fmt), a, b);
  log_(module, line);
}

void tLocationList::AddLocation(msint location) {
  LogF("tLocationList", "Add Location %d\n", int(location));
  // Keeps the list ascending and free of duplicates, which the binary searches rely on: adding 5
  // to {3, 7} gives {3, 5, 7}, adding 7 changes nothing.
  auto it = std::lower_bound(locations_.begin(), locations_.end(), location);
  if (it == locations_.end() || *it != location) locations_.insert(it, location);
}

msboolean tLocationList::RemLocation(msint location) {
  auto it = std::lower_bound(locations_.begin(), locations_.end(), location);
  // lower_bound gives the first entry not below the location, so equality has to be tested before
  // erasing.
  if (it == locations_.end() || *it != location) {
    LogF("tLocationList][ERROR", "FAILED to remove unknow location %d\n", int(location));
    return false;
  }
  locations_.erase(it);
  return true;
}

msboolean tLocationList::ChangeLocation(msint oldLocation, msint newLocation) {
  if (!RemLocation(oldLocation)) {
    LogF("tRecordLockServer][ERROR", "ChangeLocation from %d to %d FAILED - Location not found.\n", int(oldLocation),
         int(newLocation));
    return false;
  }
  // Removing and adding again keeps the order, which overwriting the entry in place could break.
  // If the new location is already listed, a single entry remains.
  AddLocation(newLocation);
  LogF("tLocationList", "Changed Location from %d to %d\n", int(oldLocation), int(newLocation));
  return true;
}

msboolean tLocationList::ExistLocation(msint location) const {
  return std::binary_search(locations_.begin(), locations_.end(), location);
}

void tLocationList::FreeLocations(tRecordLockServer* server) {
  // Walks locations_ itself, so ClearLocation must not add to or remove from this list meanwhile.
  // With a null server the list is just emptied.
  for (msint l : locations_) {
    LogF("tLocationList", "Cleaning location %d due Time-Out.\n", int(l));
    if (server) server->ClearLocation(l);
  }
  locations_.clear();
}
