/*
 * Keeps one connection to a peer lock server up from a thread of its own and settles with the peer
 * which side is master before the link counts as usable. Execute loops: while disconnected it
 * picks an address, passes it on through SetMaster and calls ConnectLockServer, which connects,
 * compares roles, reads the context id, fetches or restores the location and sets eLockStatusOk.
 * Other threads get the wire through GetInternalHandle, which polls that status. LockClientLock()
 * guards the exchanges on the wire, while lock_ guards the peer address, the context id and the
 * reference count.
 */
#include "lib_velmorix/lock/lockclient.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "client/lockrequests.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {
constexpr const char* kModule = "tLockClientConnThread";
// Log puts one pair of brackets around the module, so the inner "][" makes this print as two tags,
// [tLockClientConnThread][WARN].
constexpr const char* kWarn = "tLockClientConnThread][WARN";
constexpr const char* kError = "tLockClientConnThread][ERROR";

// Whether the peer's state holds anything, from its answer to lock command 8
// ("pid,1" or "pid,0"): -1 when it does not say (a peer of an older build).
int PeerHoldsData(const std::string& pidAnswer) {
  const size_t comma = pidAnswer.find(',');
  // Covers both "4711" (no comma) and "4711," (nothing after it); "4711,1" goes on and gives 1.
  if (comma == std::string::npos || comma + 1 >= pidAnswer.size()) return -1;
  const char c = pidAnswer[comma + 1];
  return c == '1' ? 1 : c == '0' ? 0 : -1;
}
}  // namespace

// The names stand in the order of the enum values 0 to 5, so a new status needs its name here and
// a wider range check; other values give an empty string.
const char* GetLockClientStatusStr(eLockClientStatus s) {
  static const char* const names[] = {"OK", "INIT", "CONNECT", "RECOVER", "OFF", "INVALID_BUILD"};
  return s >= 0 && s <= 5 ? names[s] : "";
}

tCriticalSection& LockClientLock() {
  // Not being destroyed, it can still be taken by code that runs while static objects are torn
  // down.
  static tCriticalSection* cs = new tCriticalSection;  // lives to the end of the process
  return *cs;
}

// No thread runs yet: connecting begins with Start, or with a direct call of ConnectLockServer.
tLockClientConnThread::tLockClientConnThread(const std::string& host, int port, int originPort,
                                             tLockClientHooks hooks)
    : hooks_(std::move(hooks)),
      wire_(new tLockWire),
      connect_server(host),
      connect_port(msint16(port)),
      iOriginPort(originPort) {}

tLockClientConnThread::~tLockClientConnThread() {
  if (CountRef() > 1)
    Log("tLockClientConnThread][FATAL", "Object deleted with %d ACTIVE REFERENCES.\n", CountRef());
  // Every wait of the body is bounded: at most one exchange (30 s) and a
  // connect attempt (5 tries of 5 s) stand between a stop and its end. A
  // thread still running after that is waited for all the same: it runs on
  // this object, and a joinable std::thread that is destroyed ends the process.
  if (!Stop(destroyWaitMs_)) {
    Log(kModule, "*** THE THREAD DID NOT END IN %d MS -- WAITING FOR IT ***\n", destroyWaitMs_);
    // Stop has already set stop_, so this join lasts until Execute next looks at it.
    thread_.join();
  }
  // Comes after the thread has ended, so Execute cannot reconnect what is dropped here.
  ReleaseLockConn();
}

void tLockClientConnThread::Log(const char* module, const char* format, ...) {
  char msg[10240];
  va_list ap;
  va_start(ap, format);
  // The format is translated before it is filled in, so a translation must keep the same
  // conversions in the same order. Longer messages are cut to the buffer.
  vsnprintf(msg, sizeof msg, msTr(format), ap);
  va_end(ap);
  msprintf("[%s][%s|%s] %s", module, GetCurrentConnTypeStr(), GetCurrentStatusStr(), msg);
}

const char* tLockClientConnThread::GetCurrentConnTypeStr() const {
  const char* n = GetLockConnTypeStr(lck_conntype.load());
  // Log prints the result with %s, which must not be given a null pointer.
  return n ? n : "UNKNOW";
}

void tLockClientConnThread::SetStatus(eLockClientStatus s) {
  // Stored before logging, so the status tag of the logged line already shows the new value.
  LockStatus = s;
  Log(kModule, "Set Lock Client Status to %d (%s)\n", int(s), GetLockClientStatusStr(s));
}

void tLockClientConnThread::AddRef() {
  // The count frees nothing when it falls; the destructor merely logs a count above 1.
  ZIXWAIT(lock_);
  ++iRefCount;
}
void tLockClientConnThread::DelRef() {
  ZIXWAIT(lock_);
  --iRefCount;
}
int tLockClientConnThread::CountRef() {
  ZIXWAIT(lock_);
  return iRefCount;
}

void tLockClientConnThread::GetLockContextID(tString& id) {
  ZIXWAIT(lock_);
  id = sClientLockContextId;
}

void tLockClientConnThread::SetMaster(const std::string& server, int port) {
  // An existing connection stays as it is; the next try in ConnectLockServer reads the new
  // address.
  ZIXWAIT(lock_);
  connect_server = server;
  connect_port = port;
  bSetMaster = true;
}

bool tLockClientConnThread::IsConnected() {
  // Waits for an exchange or connect attempt in progress on another thread, then refreshes the
  // cached is_connected from the wire.
  ZIXWAIT(LockClientLock());
  is_connected = wire_ && wire_->IsConnected();
  return is_connected;
}

void tLockClientConnThread::ReleaseLockConn() {
  ZIXWAIT(LockClientLock());
  // The wire object itself stays, so pointers obtained from Handle remain valid; a running Execute
  // finds it disconnected and connects again.
  if (wire_) wire_->Disconnect();
  is_connected = false;
  LockStatus = eLockStatusOFF;
}

void tLockClientConnThread::SleepMs(int ms) {
  // Sleeps in slices of 50 ms so that a stop is noticed soon: 2000 ms are at most 40 slices.
  for (int waited = 0; waited < ms && !stop_.load(); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

tLockWire* tLockClientConnThread::GetInternalHandle(int maxWaitSecs) {
  // Without this, an OK left over from a link that has since dropped would end the wait below at
  // once.
  if (!IsConnected()) LockStatus = eLockStatusOFF;
  // Asked once more after the last sleep; with no wait, asked once.
  for (int left = maxWaitSecs;; --left) {
    // On the mirror link the wire is handed out whatever the status, so the caller may get one
    // that is not connected.
    if (GetStatus() == eLockStatusOk || lck_conntype == eConnTypeSync) return wire_.get();
    if (ShuttingDown() || left <= 0) break;
    Log(kModule, "Waiting for LockClient Thread - Retry %d\n", left);
    // Slept without LockClientLock(), which the thread needs in order to reconnect.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!ShuttingDown()) Log(kError, "Lock Client not available - Status %s\n", GetCurrentStatusStr());
  return nullptr;
}

msint16 tLockClientConnThread::Command(msint16 code, const char* args, std::string& answer) {
  // One hold spans request, exchange and reading, because they share the wire's buffer.
  ZIXWAIT(LockClientLock());
  WriteLockCommand(wire_->Begin(OP_LOCKCOMMAND), code, args);
  msint16 rc = wire_->Exchange();
  tString text;
  // On a good exchange rc is replaced by the code inside the answer, so a result of 0 means that
  // the peer also carried the command out.
  if (rc == 0 && !ReadLockCodeAndText(wire_->Buffer(), OP_LOCKCOMMAND, rc, text)) rc = COMM_PROGRAM_ERROR;
  answer = text.Str();
  return rc;
}

// Steps after the connect run only while result is 0; whatever leaves it non-zero drops the link
// at the end. The hooks are called with neither LockClientLock() nor lock_ held here.
bool tLockClientConnThread::ConnectLockServer() {
  // The role can change during this call when this server yields; the take-over at the end needs
  // the role it came in with.
  const int entryRole = ZixMode() == 1 ? MasterMode() : int(eModeStart);
  const bool sync = lck_conntype == eConnTypeSync;
  const int tries = sync ? 5 : 2;
  SetStatus(GetStatus() == eLockStatusInit ? eLockStatusConnect : eLockStatusRecovery);
  const auto start = std::chrono::steady_clock::now();
  bool connected = false;
  bool toMirror = false;
  std::string server;
  int port = 0;
  for (int i = 0; i < tries; ++i) {
    if (ShuttingDown()) {
      Log(kModule, "%s", "Service is Shutting Down...\n");
      break;
    }
    {
      // The address is copied afresh for each try, so SetMaster takes effect between tries and
      // lock_ is not held during the connect.
      ZIXWAIT(lock_);
      bSetMaster = false;
      server = connect_server;
      port = connect_port;
    }
    msint16 rc;
    {
      ZIXWAIT(LockClientLock());
      rc = wire_->Connect(server, port, iOriginPort, int(lck_conntype.load()));
    }
    if (rc == 0) {
      Log(kModule, "Connected to Velmorix [%s:%d]\n", server.c_str(), port);
      connected = true;
      break;
    }
    Log(kModule, "Connect to Velmorix [%s:%d] FAILED - ERROR %d\n", server.c_str(), port, int(rc));
    // The number of tries is also the limit in seconds: with 2 tries, a first attempt that fails
    // after 3 s ends the loop without a second.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(tries)) {
      Log(kModule, "RETRY TIMED OUT -- Connect to Velmorix [%s:%d]\n", server.c_str(), port);
      break;
    }
    SleepMs(1000);
  }
  if (connected) {
    std::string answer;
    msint16 result = Command(7, "", answer);
    if (result == 0) {
      const int peerRole = atoi(answer.c_str());
      const int ownRole = MasterMode();
      Log(kModule, "Get Master Mode = %i (%s)\n", peerRole, GetMasterModeStr(eMasterMode(peerRole)));
      Log(kModule, "My current Mode = %i (%s)\n", ownRole, GetMasterModeStr(eMasterMode(ownRole)));
      // A master expects a mirror; any other role, eModeStart included, expects a master.
      const int expected = ownRole == eModeMaster ? eModeMirror : eModeMaster;
      // Stays false when two masters meet, so mirrorLinkUp is not called after a conflict.
      toMirror = sync && ownRole == eModeMaster && peerRole == eModeMirror;
      if (peerRole != eModeMaster || ownRole != eModeMaster) {
        if (peerRole != expected) {
          Log(kWarn, "Invalid Master Mode %d (%s) -- Expected %d (%s)\n", peerRole,
              GetMasterModeStr(eMasterMode(peerRole)), expected, GetMasterModeStr(eMasterMode(expected)));
          result = COMMAND_FAILED;
          SleepMs(1000);
        } else if (copyPending_ && ownRole == eModeMirror) {
          result = CopyFromMaster();
        }
      } else {
        Log(kModule, "%s", "BEGIN MASTER CONFLICT SOLUTION\n");
        if (hooks_.hasLockData && hooks_.hasLockData()) {
          Log(kModule, "Current Lock Context:\n%s\n", hooks_.lockReport ? hooks_.lockReport().c_str() : "");
          // A peer that holds nothing yields to this one. When both hold data
          // (or the peer does not say), the lower process id yields and takes
          // the other's state, so the two always settle on one master.
          std::string pid;
          result = Command(8, "", pid);
          if (result == 0 && PeerHoldsData(pid) != 0 && hooks_.setMasterAsMirror)
            hooks_.setMasterAsMirror(atol(pid.c_str()), false);
          // The hook returns nothing, so the role is asked again to learn whether this server
          // yielded.
          if (result == 0 && MasterMode() == eModeMirror) result = CopyFromMaster();
        } else {
          std::string peerId;
          result = Command(6, "", peerId);
          tString seen;
          GetLockContextID(seen);
          // The peer still has the context id stored at an earlier connect, so this side yields by
          // force, without comparing process ids. At a first meeting the stored id is empty and
          // the process ids are used.
          if (result == 0 && !seen.IsEmptyString() && peerId == seen.Str()) {
            if (hooks_.setMasterAsMirror) hooks_.setMasterAsMirror(0, true);
          } else if (result == 0) {
            std::string pid;
            result = Command(8, "", pid);
            // Holding nothing, this one yields to a peer that holds data
            // whatever the process ids.
            const long peer = PeerHoldsData(pid) == 1 ? std::numeric_limits<long>::max() : atol(pid.c_str());
            // An answer of "4711,1" passes the largest long, "4711,0" passes 4711.
            if (result == 0 && hooks_.setMasterAsMirror) hooks_.setMasterAsMirror(peer, false);
          }
          if (result == 0 && MasterMode() == eModeMirror) result = CopyFromMaster();
        }
      }
    }
    std::string id;
    if (result == 0) result = Command(6, "", id);
    if (result == 0) {
      {
        ZIXWAIT(lock_);
        if (!sClientLockContextId.IsEmptyString())
          Log(kModule, "Previous Lock Context ID ... %s\n", sClientLockContextId.Str());
        // Stored only now: the conflict branch compares the peer's id with the earlier one, which
        // a store before it would have overwritten.
        sClientLockContextId = id.c_str();
      }
      Log(kModule, "Current Lock Context ID ... %s\n", id.c_str());
      if (!sync) {
        auto getLocation = [&]() {
          ZIXWAIT(LockClientLock());
          wire_->Begin(OP_GETLOCATION);
          msint16 rc = wire_->Exchange();
          msint l = 0;
          if (rc == 0 && !ReadLockLocation(wire_->Buffer(), rc, l)) rc = COMM_PROGRAM_ERROR;
          // A failed exchange stores 0, so the next connect asks for a new location instead of
          // restoring one.
          client_location = l;
          return rc;
        };
        if (client_location < 1) {
          result = getLocation();
          Log(kModule, "Current Location ...... %d\n", client_location.load());
        } else {
          const int old = client_location;
          Log(kModule, "Recover Context Location ..... %d\n", old);
          {
            ZIXWAIT(LockClientLock());
            WriteLockValue(wire_->Begin(OP_SETLOCATION), old);
            result = wire_->Call();
          }
          // A refused restore does not fail the connect by itself: result is replaced by that of
          // the renewal, and the location may then have another number.
          if (result != 0) {
            Log(kError, "*** ERROR %d - UNABLE TO RECOVER LOCK CONTEXT LOCATION %d***\n", int(result), old);
            client_location = 0;
            result = getLocation();
            Log(kWarn, "Renew Current Location ...... %d\n", client_location.load());
          }
        }
      }
      if (result == 0) {
        is_connected = true;
        SetStatus(eLockStatusOk);
        // Up first, so that every change after the copy is repeated there.
        if (toMirror && hooks_.mirrorLinkUp && !hooks_.mirrorLinkUp()) result = COMMAND_FAILED;
      }
    }
    // Also undoes the OK status set just above when mirrorLinkUp fails.
    if (result != 0) {
      {
        ZIXWAIT(LockClientLock());
        wire_->Disconnect();
      }
      is_connected = false;
      SetStatus(result == UNKNOW_OPERATION ? eLockStatusInvalidBuild : eLockStatusOFF);
    }
  } else {
    is_connected = false;
    SetStatus(eLockStatusOFF);
  }
  // A server that became mirror during this very call does not take over, since entryRole must
  // have been mirror too; nor does one that is shutting down.
  if (!is_connected && !ShuttingDown() && ZixMode() == 1 && MasterMode() == eModeMirror && entryRole == eModeMirror) {
    Log(kModule, "%s",
        "\n***************************************\n*** MIRROR LOST CONTACT WITH MASTER ***\n***  MIRROR NOW ARE "
        "THE NEW MASTER  ***\n***************************************\n");
    if (hooks_.setMirrorAsMaster) hooks_.setMirrorAsMaster();
    Log(kModule, "%s",
        "\n***************************************\n***   MIRROR AS MASTER COMPLETED    "
        "***\n***************************************\n");
  }
  return is_connected;
}

void tLockClientConnThread::Execute() {
  Log(kModule, "%s", "BEGIN tLockClientConnThread\n");
  bool toMaster = false;
  while (!stop_.load()) {
    while (!IsConnected()) {
      const auto start = std::chrono::steady_clock::now();
      if (ShuttingDown()) {
        Log(kModule, "%s", "Service is Shutting Down...\n");
        // Turns the hook's shutdown into stop_, which ends the outer loop as well.
        stop_ = true;
        break;
      }
      if (hooks_.setActiveMaster) hooks_.setActiveMaster("", 0);
      std::string server;
      int port = 0;
      bool have = false;
      if (lck_conntype == eConnTypeSync) {
        have = hooks_.mirrorConfig && hooks_.mirrorConfig(server, port);
      } else {
        // Flipped before use, so the first round tries the master, the second the mirror, and so
        // on.
        toMaster = !toMaster;
        have = toMaster ? (hooks_.masterConfig && hooks_.masterConfig(server, port))
                        : (hooks_.mirrorConfig && hooks_.mirrorConfig(server, port));
      }
      // With no usable configured address the previous one stays, at first the one given to the
      // constructor.
      if (have && !server.empty() && port >= 1) SetMaster(server, port);
      if (ConnectLockServer()) {
        if (hooks_.setActiveMaster && have) hooks_.setActiveMaster(server.c_str(), port);
      } else {
        while (!stop_.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) SleepMs(250);
      }
      if (stop_.load()) break;
    }
    SleepMs(2000);
    if (stop_.load()) break;
    if (hooks_.periodic) hooks_.periodic();
    // Only a mirror sends this pulse. The location in the answer is not stored and an error is
    // merely logged; the outer loop asks IsConnected() again right after.
    if (is_connected && lck_conntype == eConnTypeSync && ZixMode() == 1 && MasterMode() == eModeMirror) {
      ZIXWAIT(LockClientLock());
      wire_->Begin(OP_GETLOCATION);
      const msint16 rc = wire_->Call(5000);
      if (rc < 0) Log(kModule, "*** PULSE MASTER ERROR %d ***\n", int(rc));
    }
  }
  Log(kModule, "%s", "END tLockClientConnThread\n");
  // Must stay the last step on the object: Stop polls this flag and then joins.
  running_ = false;
}

// A mirror that yielded and could not copy its master's state (nor get its
// changes repeated) must not stay a mirror of nothing: the link is dropped
// and the copy made again at the next meeting.
msint16 tLockClientConnThread::CopyFromMaster() {
  if (!hooks_.mirrorSyncLocks) return 0;
  // Kept set after a failure, so that a later connect as mirror copies again even though no
  // conflict arises then.
  copyPending_ = !hooks_.mirrorSyncLocks();
  if (copyPending_) Log(kError, "%s", "*** COPY OF THE MASTER STATE FAILED -- COPYING AGAIN AT THE NEXT CONNECT ***\n");
  return copyPending_ ? COMMAND_FAILED : 0;
}

void tLockClientConnThread::Start() {
  // A second call while the thread runs does nothing. To start again, Stop must have returned true
  // first, since assigning to a joinable std::thread ends the process.
  if (running_.exchange(true)) return;
  stop_ = false;
  thread_ = std::thread([this] { Execute(); });
}

bool tLockClientConnThread::Stop(int waitMs) {
  stop_ = true;
  if (!thread_.joinable()) return true;
  for (int waited = 0; running_.load() && waited < waitMs; waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // stop_ stays set and the thread unjoined, so Stop can be called again or the thread joined, as
  // the destructor does. Not to be called from the thread itself, which cannot join itself.
  if (running_.load()) return false;
  thread_.join();
  return true;
}
