/*
 * Serves the lock engine to other processes over a socket, one connection object per link. The
 * handshake checks build, configured peer and key proof, then fetches the lock server from the
 * host callbacks and registers the link. After that a loop receives a frame, looks its code up in
 * a table and runs a handler, which reads its fields from the shared buffer, calls the engine and
 * leaves the reply in that same buffer for the loop to send. Handlers must therefore finish
 * reading before they reset the buffer. Cleanup releases the mirror-sync hold, the registration
 * and the locks of the link's location.
 */
#include "lib_velmorix/lock/lockservice.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/memstream.h"
#include "lib_base/msformat.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_common/serviceframe.h"
#include "lib_velmorix/lock/lockpeers.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_common/servechallenge.h"

using velmorix::tString;

namespace {

constexpr msint kReceiveSlice = 8192;
constexpr const char* kModule = "tLockServerConn";
// The odd bracket is closed by Log's own "[%s][%s] %s": with mode STANDALONE a line starts
// "[tLockServerConn][WARN][STANDALONE]".
constexpr const char* kModuleWarn = "tLockServerConn][WARN";

// Takes the plain number rather than the enum. A value outside 0 to 3 gives an empty text, not
// null, so the result can go straight to a %s.
const char* KindDisplay(int kind) {
  switch (kind) {
    case 0: return "SKORV";
    case 1: return "Velmorix Slave";
    case 2: return "Velmorix Master";
    case 3: return "Unknow";
    default: return "";
  }
}

// Replaces a null name, because the result is passed to %s in the log lines of Handshake and
// Execute.
const char* KindName(eLockEngineConnType t) {
  const char* n = GetLockConnTypeStr(t);
  return n ? n : "UNKNOW";
}

// A function-local static is built on first use, so the host can be installed even while other
// static objects are still being constructed. Reads here take no lock: install the callbacks
// before connection threads use them.
tLockServiceHost& Host() {
  static tLockServiceHost host;
  return host;
}

// The callback is asked again for each log line, so a line shows the mode at the time it is
// written.
std::string ModeText() { return Host().modeText ? Host().modeText() : std::string("STANDALONE"); }

// Prints a record number held as a double without fraction or exponent: 1e10 becomes 10000000000.
// The result is a temporary, so its Str() may be used only within the same full expression, as
// LockRecord does.
tString RecnoText(msdouble v) {
  tString t;
  t.sprintf("%.0f", v);
  return t;
}

// Asked at each handshake and not kept here, so what the callback returns then decides about that
// one connection.
tLockPeerPolicy ConfiguredPolicy() { return Host().peerPolicy ? Host().peerPolicy() : tLockPeerPolicy(); }

}  // namespace

// Replaces the whole set of callbacks. An empty one is allowed: the code here tests each before it
// calls it and falls back to a default or does nothing.
void SetLockServiceHost(tLockServiceHost host) { Host() = std::move(host); }

// ---- tLockServerConn -------------------------------------------------------------

tLockServerConn::tLockServerConn(tCommBuffer* buffer) : commbuffer(buffer) {}

// The connection owns the buffer handed to its constructor; the caller must not delete it as well.
tLockServerConn::~tLockServerConn() { delete commbuffer; }

// The format is translated before it is filled in, so a translation must keep the same conversions
// in the same order as the arguments. Text beyond 10239 characters is cut. The finished message
// goes out through a "%s", so percent signs that came from a peer are not read as conversions
// again.
void tLockServerConn::Log(const char* module, const char* format, ...) const {
  char msg[10240];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, msTr(format), ap);
  va_end(ap);
  msprintf("[%s][%s] %s", module, ModeText().c_str(), msg);
}

// The pointer is borrowed: the destructor leaves it alone. When it stays null, ExecuteOP turns
// away the requests marked kLockState, which lets their handlers use it without a test.
void tLockServerConn::InitGlbLockServer() {
  // A slave forwards to its master: it serves no lock state of its own.
  glb_LockServer = Host().lockServer ? Host().lockServer() : nullptr;
}

// The engine's own switch is set too, so it has to follow InitGlbLockServer, and each completed
// handshake sets the engine's verbosity again, not only that of its own link.
void tLockServerConn::SetVerbose(bool on) {
  bVerbose = on;
  if (glb_LockServer) glb_LockServer->SetVerbose(on);
}

// Picks the location a request acts under. Only a sync link from a configured server may name
// another one: with own location 3, a request for 7 gives 7 on such a link but 3 on a client
// library's or a slave's. A requested 0 means the connection's own.
msint tLockServerConn::RequestLocation(msint requested) const {
  if (lck_conntype == eConnTypeSync && bServerPeer && requested != 0) return requested;
  return srv_location;
}

bool tLockServerConn::SetLocation(msint location) {
  // A connection without a location takes the given one unchecked. Once it has one, it can move
  // only to a location the lock server confirms through HitLocation, otherwise it keeps the old
  // one and the caller answers a failure.
  if (srv_location == 0) {
    srv_location = location;
  } else if (glb_LockServer && glb_LockServer->HitLocation(location)) {
    srv_location = location;
  } else {
    Log(kModuleWarn, "SETLOCATION FAILED - UNKNOW LOCATION %d\n", int(location));
    return false;
  }
  // Told after srv_location has changed, so the registry sees the new value; a refused change does
  // not get here.
  LockPeers().Hit(this, glb_LockServer);
  return true;
}

bool tLockServerConn::ClearLocation(msint location) {
  if (!glb_LockServer) DoAssert(__FILE__, __LINE__, msTr("no lock server"), false);
  // Location 0 releases nothing and still counts as success.
  if (location != 0) glb_LockServer->ClearLocation(location);
  return true;
}

// Ends a mirror-sync hold that this link began and did not end itself. Execute calls it on its
// ways out after the handshake, and Done calls it again, so it has to do nothing when no sync is
// running or the hold is not the caller's.
void tLockServerConn::ReleaseSyncHold() {
  if (!glb_LockServer || !glb_LockServer->OnMirrorSync() || !glb_LockServer->HoldsMirrorSync()) return;
  msprintf("%s", msTr("[WARN] *** LOCK SERVER ABORT WHILE MIRROR SYNC -- RELEASE MASTER LOCK ***\n"));
  tString answer;
  // Command 2 is the normal end of the hold, the same one a peer sends through ROP_LOCKCOMMAND.
  glb_LockServer->LockCommand(2, "", answer, 0);
}

bool tLockServerConn::Done() {
  // Also after a request that ended in an assertion: the worker runs Done on
  // the connection's own thread, which is the one holding the hold.
  ReleaseSyncHold();
  // A link refused in the handshake was not registered and has nothing further to undo. Clearing
  // the flag right after this test makes a second call stop here too.
  if (!bRegistered) return true;
  bRegistered = false;
  const bool clearing = RegistryClearing();
  LockPeers().Delete(this, glb_LockServer, clearing);
  // While the registry is being cleared, locks and numbering values are not released link by link.
  if (clearing) return true;
  // A mirror's state is its master's: a slave that looked in here before the
  // take-over holds its locks on the master, under the same location, and
  // they must still be here when it comes back.
  if (glb_LockServer && glb_LockServer->IsMirrorRole()) return true;
  if (bVerbose) Log(kModule, "DONE : Release Locks - Location %u\n", unsigned(srv_location));
  // Location 0 is left out: it means that this connection has no location of its own to release.
  if (glb_LockServer && srv_location != 0) glb_LockServer->ClearLocation(srv_location);
  if (glb_LockServer && bUsedNumbering) {
    // Values it still holds go free, as at the end of a numbering connection.
    tString released;
    // With empty arguments the text is just the owner, as "ip,port,location,". It must be built
    // from the same address, port and location as the earlier commands, or it would name another
    // owner.
    glb_LockServer->LockCommand(22, OwnNumberingText(22, "").c_str(), released, srv_location);
  }
  return true;
}

// Requests that replace state, release locations or hold the lock server are
// served only on links from the servers of this lock state: the table marks
// the first three kinds, the lock commands decide by their command number.
bool tLockServerConn::Privileged(msint16 code, bool peerOnly) {
  bool needs = peerOnly;
  // Of the lock commands: the sync hold, mirror enabling and the slave list.
  if (code == OP_LOCKCOMMAND) needs = sync_cmd_ == 1 || sync_cmd_ == 2 || sync_cmd_ == 4 || sync_cmd_ == 5;
  // On a refusal the reply is already in the buffer, so a caller that gets false must return
  // without writing anything more.
  if (!needs || bServerPeer) return true;
  // The code is a signed 16-bit number: without the mask a negative one would be widened, and
  // 0x8001 would print as FFFF8001.
  Log(kModuleWarn, "Operation 0x(%X) REFUSED - %s is not a configured lock server peer\n", unsigned(code) & 0xFFFF,
      sClientIP.Str());
  commbuffer->Reset();
  commbuffer->WriteRet(NO_AUTORIZATION);
  return false;
}

// Compares the role this server had when the link opened with its role now. A sync link that
// opened on a mirror is ended by its first changing request once this server is master, while a
// query on it is still served. Another kind of link that opened on a master is ended by a query as
// well once this server is a mirror. A link whose role did not change is not touched.
bool tLockServerConn::EndsStaleLink(bool changes) {
  if (!glb_LockServer) return false;
  const bool mirrorNow = glb_LockServer->IsMirrorRole();
  // A slave's requests on a yielded master would reach a copy its master
  // does not see. A master's repeats here after the take-over come from one
  // thawed or cut off meanwhile: ended, it finds this server a master and
  // the two settle who yields. A mirror-to-be's hold, copy and enable are
  // no changes, so a master restarted before the take-over still copies.
  const bool stale = lck_conntype == eConnTypeSync ? bOpenedOnMirror && !mirrorNow && changes
                                                   : !bOpenedOnMirror && mirrorNow;
  if (!stale) return false;
  // Ended unanswered, the link fails as with a lost server: the peer's
  // thread reconnects, and a release that broke is sent again there.
  Log(kModuleWarn, "Connection from %s ENDED - this server is %s since it came\n", sClientIP.Str(),
      mirrorNow ? "a mirror" : "the master");
  // Only marks the link. The buffer still holds the request, so Execute has to test this flag
  // before it looks at the length or sends.
  bEndLink = true;
  return true;
}

namespace {

// What a request needs before its handler runs.
enum : unsigned {
  kLockState = 1,  // this process's own lock state (a slave has none): else -44
  kPeerOnly = 2,   // a link from a server of this lock state: else -33
  kChanges = 4,    // it changes the lock state (a master repeats these)
};

// One row of the request table: the code, the handler as a member function pointer, and the tests
// that must pass before it is called.
struct tLockEntry {
  msint16 code;
  void (tLockServerConn::*handler)();
  unsigned needs;
};

}  // namespace

// Runs the tests in a fixed order: lock state first, because the later tests and the handlers rely
// on it, then the peer right, then the stale link. Afterwards the buffer holds a reply, unless
// bEndLink was set.
void tLockServerConn::ExecuteOP(msint16 code) {
  using C = tLockServerConn;
  // A new handler that uses glb_LockServer must carry kLockState, since the handlers do not test
  // the pointer themselves. One that alters locks, numbering or table data needs kChanges too, or
  // a master's repeat on a stale sync link would still be carried out.
  static constexpr tLockEntry kRequests[] = {
      {OP_LOCK, &C::ROP_LOCK, kLockState | kChanges},
      {OP_MULTLOCK, &C::ROP_MULTLOCK, kLockState | kChanges},
      {OP_UNLOCK, &C::ROP_UNLOCK, kLockState | kChanges},
      {OP_FLOCK, &C::ROP_FLOCK, kLockState | kChanges},
      {OP_FUNLOCK, &C::ROP_FUNLOCK, kLockState | kChanges},
      {OP_VLOCK, &C::ROP_VLOCK, kLockState | kChanges},
      {OP_ISVLOCK, &C::ROP_ISVLOCK, kLockState},
      {OP_VUNLOCK, &C::ROP_VUNLOCK, kLockState | kChanges},
      {OP_LCKGETSTRUCT, &C::ROP_GETSTRUCT, kLockState},
      {OP_LCKSETSTRUCT, &C::ROP_SETSTRUCT, kLockState | kChanges},
      {OP_LCKFREETABLESTRUCT, &C::ROP_FREESTRUCT, kLockState | kChanges},
      {OP_NEXTRECNO, &C::ROP_NEXTRECNO, kLockState | kChanges},
      {OP_SETRECCOUNT, &C::ROP_SETRECCOUNT, kLockState | kChanges},
      {OP_GETLASTREC, &C::ROP_GETLASTREC, kLockState},
      {OP_SETOWNERINFO, &C::ROP_SETOWNERINFO, kLockState | kChanges},
      {OP_LOCKINFO, &C::ROP_LOCKINFO, kLockState},
      {OP_INSPECTLOCKS, &C::ROP_INSPECTLOCKS, kLockState},
      {OP_SETOPEN, &C::ROP_SETOPEN, kLockState | kChanges},
      {OP_GETOPEN, &C::ROP_GETOPEN, kLockState},
      {OP_SETCACHELOC, &C::ROP_SETCACHELOC, kLockState | kChanges},
      {OP_GETNOTIFY, &C::ROP_GETNOTIFY, kLockState},
      {OP_SETCLOSE, &C::ROP_SETCLOSE, kLockState | kChanges},
      {OP_SETUSERCNT, &C::ROP_SETUSERCNT, 0},
      {OP_GETLOCATION, &C::ROP_GETLOCATION, 0},
      {OP_SETLOCATION, &C::ROP_SETLOCATION, kLockState | kPeerOnly | kChanges},
      {OP_CLEARLOCATION, &C::ROP_CLEARLOCATION, kLockState | kPeerOnly | kChanges},
      {OP_SETPORTORIG, &C::ROP_SETPORTORIG, 0},
      {OP_LOCKSTATS, &C::ROP_LOCKSTATS, kLockState},
      {OP_LOADLOCKS, &C::ROP_LOADLOCKS, kLockState | kPeerOnly | kChanges},
      {OP_SAVELOCKS, &C::ROP_SAVELOCKS, kLockState},
      {OP_LOADNUMBERING, &C::ROP_LOADNUMBERING, kLockState | kPeerOnly | kChanges},
      {OP_SAVENUMBERING, &C::ROP_SAVENUMBERING, kLockState},
      {OP_LOCKCOMMAND, &C::ROP_LOCKCOMMAND, kLockState},
      {OP_BUILD, &C::ROP_BUILD, 0},
      {OP_BUILD2, &C::ROP_BUILD2, 0},
      {OP_VERSION, &C::ROP_VERSION, 0},
  };
  // Load and store are two separate steps, so no count is lost only as long as a single thread
  // writes it. Relaxed order is enough for a counter that guards no other data.
  iocnt.store(iocnt.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  const tLockEntry* entry = nullptr;
  for (const tLockEntry& e : kRequests)
    if (e.code == code) entry = &e;
  // An unknown code is answered as an engine request would be.
  const unsigned needs = entry ? entry->needs : kLockState;
  if ((needs & kLockState) && !glb_LockServer) {
    // Without a lock state of its own this process serves no engine request.
    commbuffer->Reset();
    commbuffer->WriteRet(LOCKCLIENT_FAILED);
    return;
  }
  if ((needs & kPeerOnly) && !Privileged(code, true)) return;
  // Lock commands decide by their number (ROP_LOCKCOMMAND).
  if ((needs & kLockState) && code != OP_LOCKCOMMAND && EndsStaleLink(needs & kChanges)) return;
  if (entry) {
    (this->*entry->handler)();
    return;
  }
  tString t;
  t.sprintf(msTr("[tLockServerConn::ExecuteOP] Unknow Operation 0x(%X) - Location (%ld)\n"), unsigned(code) & 0xFFFF,
            long(srv_location));
  LogError(t.Str(), false, eSysMsgWarning, true);
  commbuffer->Reset();
  // Reached only with a lock state: in a process without one the same unknown code was already
  // answered with LOCKCLIENT_FAILED above.
  commbuffer->WriteRet(UNKNOW_OPERATION);
}

// The three version replies are a bare string with no return code in front. They need no lock
// state, so a slave answers them too.
void tLockServerConn::ROP_BUILD() {
  commbuffer->Reset();
  commbuffer->WriteString(ZIX_BUILD_STAMP);
}

void tLockServerConn::ROP_BUILD2() {
  commbuffer->Reset();
  commbuffer->WriteString(GetZIXBuild());
}

void tLockServerConn::ROP_VERSION() {
  commbuffer->Reset();
  commbuffer->WriteString(ZIX_VERSION);
}

void tLockServerConn::ROP_LOCK() { LockRecord(true); }
void tLockServerConn::ROP_UNLOCK() { LockRecord(false); }
void tLockServerConn::ROP_FLOCK() { LockFile(true); }
void tLockServerConn::ROP_FUNLOCK() { LockFile(false); }

// A bucket number outside the lock table is refused here: the engine takes
// one as a broken internal state.
bool tLockServerConn::BadHash(msint hash) {
  // Valid buckets run from 0 to kLockBuckets - 1. When this returns true the refusal is already
  // written and the handler must return at once; fields not yet read are dropped by the Reset.
  if (hash >= 0 && hash < kLockBuckets) return false;
  commbuffer->Reset();
  commbuffer->WriteRet(COMM_PARAM_ERROR);
  return true;
}

// A record number that no 64-bit number holds (or not a number) is refused.
bool tLockServerConn::BadRecno(msdouble recno) {
  // Written as the range that is accepted, because a NaN fails both comparisons and so falls
  // through to the refusal. The limit lies just below 2 to the 63rd, about 9.223e18, so the later
  // cast to msrecno cannot overflow 64 bits.
  if (recno >= -9.2e18 && recno <= 9.2e18) return false;
  commbuffer->Reset();
  commbuffer->WriteRet(COMM_PARAM_ERROR);
  return true;
}

// Reads the three fields in the order they are sent. A failed read is not reported here: it shows
// later, when RequestShort or EndLocation asks for the whole frame.
void tLockServerConn::ReadOwnerTable(msint& owner, msint& hash, tString& table) {
  commbuffer->ReadInt(owner);
  commbuffer->ReadInt(hash);
  commbuffer->ReadString(table);
}

// A frame that ends before its last field would act on zeros: an unlock of
// record 0 frees all the holder's locks there, a count of 0 resets numbering.
bool tLockServerConn::RequestShort() {
  // The handlers ask once, after the last required field, and rely on ReadFailed still telling of
  // an earlier read that failed. It must come before the handler's own Reset and before the engine
  // is called.
  if (!commbuffer->ReadFailed()) return false;
  commbuffer->Reset();
  commbuffer->WriteRet(COMM_PARAM_ERROR);
  return true;
}

// Closes a request whose last field is the location: reads it, refuses a cut frame, empties the
// buffer for the reply and settles which location counts. After true nothing more can be read;
// after false the refusal is already written.
bool tLockServerConn::EndLocation(msint& location) {
  msint requested = 0;
  commbuffer->ReadInt(requested);
  if (RequestShort()) return false;
  commbuffer->Reset();
  location = RequestLocation(requested);
  return true;
}

// A refused unlock answers NO_RECORD_FOUND, a refused lock RECORD_LOCKED.
void tLockServerConn::LockRecord(bool lock) {
  msint owner = 0, hash = 0, location = 0;
  msdouble recno = 0;
  tString table;
  ReadOwnerTable(owner, hash, table);
  if (BadHash(hash)) return;
  commbuffer->ReadDouble(recno);
  if (BadRecno(recno)) return;
  if (!EndLocation(location)) return;
  const msint16 ret =
      lock ? (glb_LockServer->RLock(mshandleT(owner), hash, table.Str(), msrecno(recno), location) ? 0 : RECORD_LOCKED)
           : (glb_LockServer->RUnLock(mshandleT(owner), hash, table.Str(), msrecno(recno), location) ? 0
                                                                                                   : NO_RECORD_FOUND);
  if (bVerbose)
    Log(kModule, lock ? "RLock Location %u Owner %u Recno %s Ret %d (%s)\n"
                      : "ROP_UNLOCK Location %u owner %u Recno %s ret %d (%s)\n",
        unsigned(location), unsigned(owner), RecnoText(recno).Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_MULTLOCK() {
  msint owner = 0, hash = 0, location = 0;
  tString table, recnos, holder;
  ReadOwnerTable(owner, hash, table);
  if (BadHash(hash)) return;
  commbuffer->ReadString(recnos);
  if (!EndLocation(location)) return;
  const msint16 ret =
      glb_LockServer->RMultLock(mshandleT(owner), hash, table.Str(), recnos.Str(), holder, location) ? 0
                                                                                                      : RECORD_LOCKED;
  if (bVerbose)
    Log(kModule, "RMultLock Location %u Owner %u Recnos %s Ret %d (%s)\n", unsigned(location), unsigned(owner),
        recnos.Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
  // The holder text is appended only when the engine filled it in, so the reply may end right
  // after the return code.
  if (!holder.IsEmptyString()) commbuffer->WriteString(holder);
}

void tLockServerConn::LockFile(bool lock) {
  msint owner = 0, hash = 0, location = 0;
  tString table;
  ReadOwnerTable(owner, hash, table);
  if (BadHash(hash)) return;
  if (!EndLocation(location)) return;
  const bool ok = lock ? glb_LockServer->FLock(mshandleT(owner), hash, table.Str(), location)
                       : glb_LockServer->FUnLock(mshandleT(owner), hash, table.Str(), location);
  // Unlike LockRecord, a refused unlock of a file gives RECORD_LOCKED too, not NO_RECORD_FOUND.
  const msint16 ret = ok ? 0 : RECORD_LOCKED;
  if (bVerbose)
    Log(kModule, lock ? "ROP_FLOCK Location %u Owner %u Table %s Ret %d (%s)\n"
                      : "ROP_FUNLOCK Location %u Owner %u Table %s Ret %d (%s)\n",
        unsigned(location), unsigned(owner), table.Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_VLOCK() {
  msint owner = 0, location = 0;
  tString name, env, info;
  commbuffer->ReadInt(owner);
  commbuffer->ReadString(name);
  commbuffer->ReadString(env);
  if (!EndLocation(location)) return;
  // The engine may fill info, but the reply carries the return code alone.
  const msint16 ret =
      glb_LockServer->VirtualLock(mshandleT(owner), name.Str(), location, env.Str(), info) ? 0 : RECORD_LOCKED;
  if (bVerbose)
    Log(kModule, "ROP_VLOCK Location %u Owner %u Env %s Name %s Ret %d (%s)\n", unsigned(location), unsigned(owner),
        env.Str(), name.Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_ISVLOCK() {
  msint location = 0;
  tString name, env, info;
  commbuffer->ReadString(name);
  commbuffer->ReadString(env);
  if (!EndLocation(location)) return;
  // The return code 0 stands for IsVirtualLock returning true and RECORD_LOCKED for false.
  const msint16 ret = glb_LockServer->IsVirtualLock(name.Str(), location, env.Str(), info) ? 0 : RECORD_LOCKED;
  if (bVerbose)
    Log(kModule, "ROP_ISVLOCK Location %u Env %s Name %s Ret %d (%s)\n", unsigned(location), env.Str(), name.Str(),
        int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_VUNLOCK() {
  msint owner = 0, location = 0;
  tString name, env;
  commbuffer->ReadInt(owner);
  commbuffer->ReadString(name);
  commbuffer->ReadString(env);
  if (!EndLocation(location)) return;
  const msint16 ret = glb_LockServer->VirtualUnLock(mshandleT(owner), name.Str(), location, env.Str()) ? 0
                                                                                                       : RECORD_LOCKED;
  if (bVerbose)
    Log(kModule, "ROP_VUNLOCK Location %u Owner %u Env %s Name %s Ret %d (%s)\n", unsigned(location),
        unsigned(owner), env.Str(), name.Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_GETSTRUCT() {
  msint hash = 0;
  tString table;
  commbuffer->ReadInt(hash);
  if (BadHash(hash)) return;
  commbuffer->ReadString(table);
  if (RequestShort()) return;
  commbuffer->Reset();
  // The engine writes into this buffer without being told its size, so kTableStructBufferSize has
  // to match what GetTableStruct may write.
  std::vector<char> def(kTableStructBufferSize, 0);
  const msint16 ret = glb_LockServer->GetTableStruct(hash, table.Str(), def.data()) ? 0 : UNKNOWN_FILE;
  // Guarantees an end within the buffer for WriteString, even if the text fills it to the last
  // byte.
  def.back() = 0;
  if (bVerbose)
    Log(kModule, "ROP_LCKGETSTRUCT - Table %s Ret %d (%s)\n", table.Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
  // The string is written on failure as well, only empty, so the layout of the reply is the same
  // in both cases.
  commbuffer->WriteString(ret == 0 ? def.data() : "");
}

void tLockServerConn::ROP_SETSTRUCT() {
  msint hash = 0;
  tString table, def;
  commbuffer->ReadInt(hash);
  if (BadHash(hash)) return;
  commbuffer->ReadString(table);
  commbuffer->ReadString(def);
  if (RequestShort()) return;
  commbuffer->Reset();
  // SetTableStruct is given a writable copy, not the request's own string. The + 1 takes the
  // closing zero along: "abc" makes four characters.
  std::vector<char> text(def.Str(), def.Str() + strlen(def.Str()) + 1);
  const msint16 ret = glb_LockServer->SetTableStruct(hash, table.Str(), text.data()) ? 0 : UNKNOWN_FILE;
  if (bVerbose)
    Log(kModule, "ROP_LCKSETSTRUCT - Table %s Ret %d (%s)\n", table.Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_FREESTRUCT() {
  // This request has no fields, so the buffer can be emptied at once and there is no short frame
  // to test for.
  commbuffer->Reset();
  const msint16 ret = glb_LockServer->FreeTableStruct() ? 0 : COMMAND_FAILED;
  if (bVerbose) Log(kModule, "ROP_LCKFREETABLESTRUCT Return %d (%s)\n", int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_NEXTRECNO() {
  msint owner = 0, hash = 0, chunk = 0, location = 0;
  tString table;
  ReadOwnerTable(owner, hash, table);
  if (BadHash(hash)) return;
  commbuffer->ReadInt(chunk);
  if (!EndLocation(location)) return;
  if (chunk < 0) {
    // It would move the table's count back, and numbers already handed out
    // would be handed out again.
    commbuffer->WriteRet(COMM_PARAM_ERROR);
    return;
  }
  const msdouble r = msdouble(glb_LockServer->GetNextRecno(mshandleT(owner), hash, table.Str(), chunk, location));
  if (bVerbose) Log(kModule, "ROP_NEXTRECNO on Table %s Ret %.0f\n", table.Str(), r);
  // A served request answers with a bare number and no return code before it, while the refusals
  // above write a return code alone.
  commbuffer->WriteDouble(r);
}

void tLockServerConn::ROP_SETRECCOUNT() {
  msint hash = 0;
  msdouble count = 0;
  tString table;
  commbuffer->ReadInt(hash);
  if (BadHash(hash)) return;
  commbuffer->ReadString(table);
  commbuffer->ReadDouble(count);
  // The || stops at the first refusal, so only one refusal is written. The test for a short frame
  // has to come before SetRecCount, or a missing count would be set as 0.
  if (BadRecno(count) || RequestShort()) return;
  commbuffer->Reset();
  glb_LockServer->SetRecCount(hash, table.Str(), msrecno(count));
  if (bVerbose) Log(kModule, "ROP_SETRECCOUNT - Table %s Set %.0f\n", table.Str(), count);
  commbuffer->WriteRet(0);
}

void tLockServerConn::ROP_GETLASTREC() {
  msint hash = 0;
  tString table;
  commbuffer->ReadInt(hash);
  if (BadHash(hash)) return;
  commbuffer->ReadString(table);
  if (RequestShort()) return;
  commbuffer->Reset();
  const msdouble r = msdouble(glb_LockServer->RecCount(hash, table.Str()));
  if (bVerbose) Log(kModule, "ROP_GETLASTREC - Table %s Ret %.0f\n", table.Str(), r);
  commbuffer->WriteDouble(r);
}

void tLockServerConn::ROP_SETOWNERINFO() {
  msint owner = 0, location = 0;
  tString text;
  commbuffer->ReadInt(owner);
  commbuffer->ReadString(text);
  if (!EndLocation(location)) return;
  tString suffix;
  // The handshake carries the port in 16 bits: one above 32767 arrives negative.
  suffix.sprintf("\tSlave: %s:%u,%u", sClientIP.Str(), unsigned(msuint16(iClientPort)), unsigned(owner));
  text += suffix;
  glb_LockServer->SetOwnerInfo(mshandleT(owner), text.Str(), location);
  if (bVerbose)
    Log(kModule, "ROP_SETOWNERINFO - Location %u Owner %u :%s\n", unsigned(location), unsigned(owner), text.Str());
  commbuffer->WriteRet(0);
}

void tLockServerConn::ROP_LOCKINFO() {
  msint hash = 0;
  msdouble recno = 0;
  tString table, info;
  commbuffer->ReadInt(hash);
  if (BadHash(hash)) return;
  commbuffer->ReadString(table);
  commbuffer->ReadDouble(recno);
  if (BadRecno(recno) || RequestShort()) return;
  commbuffer->Reset();
  const mshandleT holder = glb_LockServer->LockOwnerInfo(hash, table.Str(), msrecno(recno), info);
  const msint16 ret = holder ? 0 : NO_RECORD_FOUND;
  if (bVerbose)
    Log(kModule, "ROP_LOCKINFO from Table %s Recno %.0f Info [%s] Ret %d (%s)\n", table.Str(), recno, info.Str(),
        int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
  // The info text follows only a return code of 0, unlike ROP_INSPECTLOCKS, which writes its
  // string in both cases.
  if (ret == 0) commbuffer->WriteString(info);
}

void tLockServerConn::ROP_INSPECTLOCKS() {
  msdouble hold = 0;
  msuint thread = 0;
  tString info;
  commbuffer->ReadDouble(hold);
  commbuffer->ReadUInt(thread);
  if (RequestShort()) return;
  commbuffer->Reset();
  glb_LockServer->InspectLocks(info, hold, mshandleT(thread));
  // Trimmed before the test, so a result of nothing but blanks counts as no locks found.
  info.Trim();
  const msint16 ret = info.IsEmptyString() ? NO_RECORD_FOUND : 0;
  if (bVerbose)
    Log(kModule, "ROP_INSPECTLOCKS Hold time %f Thread Id %lu Info [%s] Ret %d (%s)\n", hold,
        static_cast<unsigned long>(thread), info.Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
  commbuffer->WriteString(info);
}

void tLockServerConn::ROP_SETOPEN() {
  msint owner = 0, hash = 0, location = 0;
  msbyte exclusive = 0;
  tString table;
  ReadOwnerTable(owner, hash, table);
  if (BadHash(hash)) return;
  commbuffer->ReadByte(exclusive);
  if (!EndLocation(location)) return;
  // Any byte other than 0 asks for exclusive use.
  const msint16 ret =
      glb_LockServer->SetOpen(mshandleT(owner), hash, table.Str(), exclusive != 0, location) ? 0 : FILE_IN_USE;
  if (bVerbose)
    Log(kModule, "ROP_SETOPEN Location %u Owner %u Ret %d (%s)\n", unsigned(location), unsigned(owner), int(ret),
        GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_GETOPEN() {
  msint hash = 0, location = 0;
  tString table, text;
  commbuffer->ReadInt(hash);
  if (BadHash(hash)) return;
  commbuffer->ReadString(table);
  // Asked before the location is read: a frame that stops after the table name is complete here,
  // and a later test would refuse it.
  if (RequestShort()) return;
  // The location only reaches the verbose line; callers leave it out.
  commbuffer->ReadInt(location);
  commbuffer->Reset();
  const msint16 ret = glb_LockServer->GetOpen(hash, table.Str(), text) ? 0 : COMMAND_FAILED;
  if (bVerbose)
    Log(kModule, "ROP_GETOPEN Location %u Ret %d (%s)\n", unsigned(RequestLocation(location)), int(ret),
        GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
  if (!text.IsEmptyString()) commbuffer->WriteString(text);
}

void tLockServerConn::ROP_SETCACHELOC() {
  msint owner = 0, hash = 0, cacheLoc = 0, location = 0;
  tString table;
  ReadOwnerTable(owner, hash, table);
  if (BadHash(hash)) return;
  commbuffer->ReadInt(cacheLoc);
  if (!EndLocation(location)) return;
  // A client library registers its own cache location only; a slave's
  // sessions name their clients' notice connections, which are links here.
  if (lck_conntype == eConnTypeSkorv || !bServerPeer) cacheLoc = srv_location;
  const msint16 ret =
      glb_LockServer->SetCacheNotify(mshandleT(owner), hash, table.Str(), cacheLoc, location) ? 0 : FILE_IN_USE;
  if (bVerbose)
    Log(kModule, "ROP_SETCACHELOC %u Owner %u Table %s CacheLoc %i Ret %d (%s)\n", unsigned(location),
        unsigned(owner), table.Str(), int(cacheLoc), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_GETNOTIFY() {
  commbuffer->Reset();
  if (bVerbose) Log(kModule, "ROP_GETNOTIFY - Location %u - Waiting for notification ... \n", unsigned(srv_location));
  tString text;
  // The call can wait inside the engine until there is a notice. Requests on a link are served one
  // after another, so this connection answers nothing else meanwhile.
  const msint16 ret = glb_LockServer->GetCacheNotifyCmd(text, srv_location);
  if (bVerbose)
    Log(kModule, "ROP_GETNOTIFY - Location %u - CacheOp %s Ret %d (%s)\n", unsigned(srv_location), text.Str(),
        int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
  commbuffer->WriteString(text);
}

void tLockServerConn::ROP_SETCLOSE() {
  msint owner = 0, hash = 0, location = 0;
  tString table;
  ReadOwnerTable(owner, hash, table);
  if (BadHash(hash)) return;
  if (!EndLocation(location)) return;
  const msint16 ret = glb_LockServer->SetClose(mshandleT(owner), hash, table.Str(), location) ? 0 : INVALID_FILE;
  if (bVerbose)
    Log(kModule, "ROP_SETCLOSE Location %u Owner %u Table %s Ret %d (%s)\n", unsigned(location), unsigned(owner),
        table.Str(), int(ret), GetZixErrorStr(ret));
  commbuffer->WriteRet(ret);
}

void tLockServerConn::ROP_SETUSERCNT() {
  msint n = 0;
  commbuffer->ReadInt(n);
  if (RequestShort()) return;
  commbuffer->Reset();
  // A plain figure that other data does not depend on, so relaxed order is enough. It is kept per
  // connection and needs no lock state, so a slave accepts it too.
  usersCnt.store(n, std::memory_order_relaxed);
  if (bVerbose) Log(kModule, "ROP_SETUSERCNT - Uses %i\n", int(n));
  commbuffer->WriteRet(0);
}

void tLockServerConn::ROP_GETLOCATION() {
  commbuffer->Reset();
  if (bVerbose) Log(kModule, "ROP_GETLOCATION %u \n", unsigned(srv_location));
  commbuffer->WriteRet(0);
  commbuffer->WriteInt(srv_location);
}

void tLockServerConn::ROP_SETLOCATION() {
  msint location = 0;
  commbuffer->ReadInt(location);
  if (RequestShort()) return;
  commbuffer->Reset();
  if (bVerbose) Log(kModule, "ROP_SETLOCATION to %d\n", int(location));
  // The number is used as sent, not passed through RequestLocation, because the purpose is to
  // change the connection's own location.
  commbuffer->WriteRet(SetLocation(location) ? 0 : COMMAND_FAILED);
}

void tLockServerConn::ROP_CLEARLOCATION() {
  msint location = 0;
  commbuffer->ReadInt(location);
  if (RequestShort()) return;
  commbuffer->Reset();
  if (bVerbose) Log(kModule, "ROP_CLEARLOCATION to %d\n", int(location));
  // A slave or client library releases only what it holds itself.
  if (location != 0) location = RequestLocation(location);
  ClearLocation(location);
  commbuffer->WriteRet(0);
}

void tLockServerConn::ROP_SETPORTORIG() {
  msint port = 0;
  commbuffer->ReadInt(port);
  if (RequestShort()) return;
  commbuffer->Reset();
  // The port is part of the owner that OwnNumberingText builds, so a port sent between two
  // numbering commands makes them name different owners.
  iClientPort = port;
  tString line;
  line.sprintf(msTr("LockClient Connection from Velmorix [%s:%i]"), sClientIP.Str(), int(port));
  if (!sVersion.IsEmptyString()) {
    tString v;
    v.sprintf(" [Version %s]", sVersion.Str());
    line += v;
  }
  Log(kModule, "%s\n", line.Str());
  commbuffer->WriteRet(0);
}

void tLockServerConn::ROP_LOCKSTATS() {
  msbyte reset = 0;
  commbuffer->ReadByte(reset);
  if (RequestShort()) return;
  commbuffer->Reset();
  tString text;
  glb_LockServer->LockStats(text, reset != 0);
  // The engine gives no result of its own here: an empty text is what counts as failure.
  if (text.IsEmptyString()) {
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  commbuffer->WriteRet(0);
  commbuffer->WriteString(text);
}

// Reads a length followed by that many bytes into the stream. The buffer is emptied on success and
// on failure alike, so the caller can write its reply in either case but must not read further.
bool tLockServerConn::ReadStateBlock(TMemoryStream& m) {
  msint size = 0;
  commbuffer->ReadInt(size);
  // The length is held against what is left in the frame before any memory is taken: a block that
  // claims 100 bytes with 60 left is refused without allocating. ReadFailed catches a frame cut
  // inside the length itself, which could otherwise pass as an empty block.
  const bool sane = size >= 0 && size <= commbuffer->Remaining() && !commbuffer->ReadFailed();
  if (sane) {
    m.DataSize(msuint(size));
    commbuffer->ReadBuffer(static_cast<char*>(m.DataBuffer()), size);
    // The bytes were copied straight into the stream's memory, so the loader is made to start at
    // the first one.
    m.Position(0);
  }
  commbuffer->Reset();
  return sane;
}

// The reply is a return code, the length and the bytes. The last two have the layout that
// ReadStateBlock expects, so a saved state can be sent on as a load request. The caller must have
// emptied the buffer before.
void tLockServerConn::WriteStateBlock(TMemoryStream& m) {
  commbuffer->WriteRet(0);
  commbuffer->WriteInt(msint(m.DataSize()));
  commbuffer->WriteBuffer(static_cast<const char*>(m.DataBuffer()), msint(m.DataSize()));
}

void tLockServerConn::ROP_LOADLOCKS() {
  TMemoryStream m;
  const bool sane = ReadStateBlock(m);
  std::string why;
  // A cut or malformed stream changes nothing and is answered as such.
  const bool loaded = sane && glb_LockServer->TryLoadLocks(m, why);
  // The reason is filled in only by the engine; a block that was already refused as invalid did
  // not get that far and needs its own text.
  if (!loaded) Log(kModuleWarn, "LOADLOCKS FAILED - %s\n", sane ? why.c_str() : "invalid block");
  commbuffer->WriteRet(loaded ? 0 : COMMAND_FAILED);
}

void tLockServerConn::ROP_SAVELOCKS() {
  commbuffer->Reset();
  TMemoryStream m;
  glb_LockServer->SaveLocks(m);
  WriteStateBlock(m);
}

void tLockServerConn::ROP_LOADNUMBERING() {
  TMemoryStream m;
  const bool sane = ReadStateBlock(m);
  // Like a lock state: a cut or malformed stream changes nothing.
  const bool loaded = sane && glb_LockServer->LoadNumberStream(m);
  if (!loaded) Log(kModuleWarn, "LOADNUMBERING FAILED - %s\n", sane ? "malformed stream" : "invalid block");
  commbuffer->WriteRet(loaded ? 0 : COMMAND_FAILED);
}

void tLockServerConn::ROP_SAVENUMBERING() {
  commbuffer->Reset();
  TMemoryStream m;
  glb_LockServer->SaveNumberStream(m);
  WriteStateBlock(m);
}

// Makes a numbering command act for this connection, whatever owner its peer wrote. With the
// arguments "a,b,c,x,y" the first three fields go and "ip,port,location,x,y" is returned. Commands
// without an owner, such as 14 or 18, come back unchanged.
std::string tLockServerConn::OwnNumberingText(msint16 cmd, const char* args) const {
  const bool takesOwner = cmd == 15 || cmd == 16 || cmd == 17 || cmd == 22 || cmd == 23 || cmd == 24 || cmd == 26;
  std::string rest(args ? args : "");
  if (!takesOwner) return rest;
  // Drop the three owner fields the peer wrote, keep what follows.
  for (int i = 0; i < 3; ++i) {
    const size_t c = rest.find(',');
    // With fewer than three commas nothing is left: "a,b" becomes "b" and then empty, and the
    // result is the owner alone.
    rest = c == std::string::npos ? std::string() : rest.substr(c + 1);
  }
  std::string ip(sClientIP.Str() ? sClientIP.Str() : "");
  // The longest dotted IPv4 text has 15 characters; anything longer is cut to that.
  if (ip.size() > 15) ip.resize(15);
  // The casts keep the fields free of a minus sign: a port held as -1 is written as 65535.
  return ip + "," + std::to_string(msuint16(iClientPort)) + "," + std::to_string(msuint(srv_location)) + "," + rest;
}

void tLockServerConn::ROP_LOCKCOMMAND() {
  msint16 cmd = 0;
  tString args, answer;
  commbuffer->ReadInt16(cmd);
  commbuffer->ReadString(args);
  if (RequestShort()) return;
  // Must be set before Privileged is called, which decides lock commands by this number.
  sync_cmd_ = cmd;
  // A mirror still answers what a peer asks to find the master: the slave
  // list, context id, role, process id and server mode.
  const bool question = cmd == 3 || (cmd >= 6 && cmd <= 9);
  // Command 5 and those from 10 up count as changes, so on a stale sync link they end it. Commands
  // 1, 2 and 4 count as none there, yet on other kinds of link they end a stale one as well.
  if (!question && EndsStaleLink(cmd == 5 || cmd >= 10)) return;
  if (!Privileged(OP_LOCKCOMMAND, false)) return;
  commbuffer->Reset();
  msint16 ret = LOCKCLIENT_FAILED;
  // Servers of this lock state pass their sessions' owners through; a
  // client library only ever acts as itself.
  if (!bServerPeer && cmd >= 14 && cmd <= 26) {
    // The new text is complete as a separate string before args is overwritten, so reading args
    // while building it is no problem.
    args = OwnNumberingText(cmd, args.Str()).c_str();
    // Tells Done to give back numbering values at the end. It is set for the whole range,
    // including commands that carry no owner.
    bUsedNumbering = true;
  }
  if (glb_LockServer) ret = glb_LockServer->LockCommand(cmd, args.Str(), answer, srv_location);
  // A peer that registered while a mirror copied the state was sent to no
  // mirror (its link was not up yet): the list goes again once the hold ends.
  if (cmd == 2 && ret == 0) LockPeers().Hit(this, glb_LockServer);
  if (bVerbose)
    Log(kModule, "ROP_LOCKCOMMAND %d (%s) Ret %d (%s) %s\n", int(cmd), args.Str(), int(ret), GetZixErrorStr(ret),
        answer.Str());
  commbuffer->WriteRet(ret);
  // The answer string follows whatever the return code was, so the reply has one layout.
  commbuffer->WriteString(answer);
}

// ---- tSockLockServer ---------------------------------------------------------------

bool tSockLockServer::SendFrame() { return ::SendFrame(*this, *commbuffer); }

// The connection kind is an optional last field. Testing Available first keeps its absence from
// counting as a failed read, and a missing or out-of-range kind, such as 7, leaves
// eConnTypeUnknow.
void ReadLockHello(tCommBuffer& frame, tLockHello& out) {
  frame.ReadString(out.version);
  frame.ReadInt16(out.origin);
  out.kind = eConnTypeUnknow;
  if (frame.Available()) {
    msint kind = eConnTypeUnknow;
    frame.ReadInt(kind);
    if (kind >= 0 && kind <= 3) out.kind = eLockEngineConnType(kind);
  }
}

// Decides whether the link may be used, from the hello frame already in the buffer. Each refusal
// sends its own answer, because Execute returns right after a false. The lock server is fetched
// and the link registered only once the tests have passed.
bool tSockLockServer::Handshake() {
  GetPeerIPStr(sClientIP);
  tLockHello hello;
  ReadLockHello(*commbuffer, hello);
  sVersion = hello.version;
  const msint16 origin = hello.origin;
  SetClientPort(origin);
  lck_conntype = hello.kind;
  const int kind = int(lck_conntype);
  if (origin >= 0 && strcmp(sVersion.Str(), ZIX_BUILD_STAMP) != 0) {
    Log(kModuleWarn,
        "VERSION MISMATCH - %s Build (%s) connected from IP %s port %d MUST BE THE SAME of current Velmorix Build "
        "(%s)\n",
        KindDisplay(kind), sVersion.Str(), sClientIP.Str(), int(origin), ZIX_BUILD_STAMP);
    commbuffer->Reset();
    commbuffer->WriteRet(NO_CONN_ALLOWED);
    SendFrame();
    return false;
  }
  // Only the configured peers reach the lock state, and they prove that
  // they hold the client library's keys, as applications do.
  const tLockPeerPolicy policy = ConfiguredPolicy();
  const std::string ip(sClientIP.Str());
  // Settled once per connection from its address. It later decides on peer-only requests, foreign
  // locations, foreign cache locations and foreign numbering owners, so a changed policy takes
  // effect only on the next connection.
  bServerPeer = policy.IsServer(ip);
  // An application needs only to be allowed. A peer that gives any other kind must also be a
  // configured server: from an address that is allowed but is no server, a slave link is refused
  // while an application is let in.
  if (!policy.IsAllowed(ip) || (kind != eConnTypeSkorv && !bServerPeer)) {
    Log(kModuleWarn, "Connection REFUSED - %s from IP %s is not a configured lock peer\n", KindDisplay(kind),
        sClientIP.Str());
    commbuffer->Reset();
    commbuffer->WriteRet(NO_CONN_ALLOWED);
    SendFrame();
    return false;
  }
  const eChallengeResult proof = ServeChallenge(*this, *commbuffer);
  if (proof != eChallengeResult::eChallengeOk) {
    Log(kModuleWarn, "Connection REFUSED - Handshake Security Check failed from IP %s\n", sClientIP.Str());
    // After eChallengeLost no answer is attempted; the other failures are told to the peer.
    if (proof != eChallengeResult::eChallengeLost) {
      commbuffer->Reset();
      commbuffer->WriteRet(NO_USER_SECURITY);
      SendFrame();
    }
    return false;
  }
  InitGlbLockServer();
  // Keeps the role at the time of opening, which EndsStaleLink compares with the role at each
  // request.
  bOpenedOnMirror = glb_LockServer && glb_LockServer->IsMirrorRole();
  LockPeers().Add(this, glb_LockServer);
  // Set straight after Add and before the answer is sent, so that Done removes the entry even if
  // that send fails.
  bRegistered = true;
  commbuffer->Reset();
  commbuffer->WriteRet(0);
  if (!SendFrame()) return false;
  commbuffer->Reset();
  const bool verbose = Host().verbose && Host().verbose();
  SetVerbose(verbose);
  Log(kModule, "Begin LockConn Thread (%ld,%s) Location %u Type %s\n", long(CurrentThreadID()), sClientIP.Str(),
      unsigned(srv_location), KindName(lck_conntype));
  return true;
}

// Called by the frame layer while it waits, with the connection passed as a plain pointer.
// Returning false ends the wait, so a shutdown is noticed without the peer sending anything.
bool tSockLockServer::WaitSlice(void* self, bool) {
  auto* me = static_cast<tSockLockServer*>(self);
  return !me->Terminated() && !RegistryClearing();
}

// Runs the link from handshake to end, one request at a time through the single buffer. It returns
// 0 on each way out, so the result tells nothing about why the link ended. Exits after the
// handshake release the sync hold first.
msuint tSockLockServer::Execute() {
  if (!Handshake()) return 0;
  unsigned ios = 0;
  // A format given here must take the thread as %ld, the location as %u and then three strings:
  // request count, bytes received and bytes sent.
  auto endLine = [&](const char* format) {
    char rcv[32], snd[32];
    Bytes2Str(commbuffer->BytesRecv(), rcv);
    Bytes2Str(commbuffer->BytesSend(), snd);
    Log(kModule, format, long(CurrentThreadID()), unsigned(srv_location), itostrz(int(ios)).Str(), rcv, snd);
  };
  for (;;) {
    if (Terminated() || RegistryClearing()) break;
    if (bVerbose)
      Log(kModule, "Waiting for request from [%s:%d] (%s)\n", sClientIP.Str(), int(iClientPort),
          KindName(lck_conntype));
    // The frame layer's slices, so that a shutdown ends an idle connection.
    const tFrameRead r = ReceiveFrame(*this, *commbuffer, kReceiveSlice, &tSockLockServer::WaitSlice, this);
    if (r.status == eFrameStatus::Gone && !r.inFrame) {
      tString t;
      t.sprintf(msTr("[tLockServerConn] Thread (%ld) communication failure."), long(CurrentThreadID()));
      LogError(t.Str(), false, eSysMsgError, true);
      ReleaseSyncHold();
      return 0;
    }
    if (r.status != eFrameStatus::Ok) {
      // Sorts the endings worth an error line. Inside a frame that is any status except BadLength;
      // between frames only a Closed with a negative last result. A peer that simply closes
      // between two requests ends quietly.
      if (r.inFrame ? r.status != eFrameStatus::BadLength : (r.status == eFrameStatus::Closed && r.last < 0)) {
        tString t;
        t.sprintf(msTr("[tSockLockServer] Thread (%ld) disconnected prematurely."), long(CurrentThreadID()));
        LogError(t.Str(), false, eSysMsgError, true);
      }
      break;
    }
    tMSTimer sw;
    sw.Start();
    msint16 code = 0;
    commbuffer->ReadInt16(code);
    ++ios;
    if (Host().countRequest) Host().countRequest();
    // Handled here and not in the table, because it ends the loop. The peer gets no reply to it.
    if (code == OP_DISCONNECT) {
      endLine("End LockConn Thread (%ld) Location %u (IOs %s / RCV %s / SND %s )\n");
      ReleaseSyncHold();
      return 0;
    }
    ExecuteOP(code);
    // Must come before the length test and the send: no reply was written, and the buffer still
    // holds the request.
    if (bEndLink) {
      endLine("End LockConn Thread (%ld) Location %u [STALE LINK] (IOs %s / RCV %s / SND %s )\n");
      ReleaseSyncHold();
      return 0;
    }
    // Each handler has to leave more than 4 bytes in the buffer; a new one that returns without
    // writing is caught here.
    if (commbuffer->Length() <= 4) DoAssert(__FILE__, __LINE__, msTr("empty lock-service reply"), false);
    // Taken before the reply is sent, and the timer started after the frame had arrived, so the
    // figure covers the handling without the network.
    const double took = sw.Elapsed(false);
    // OP_GETNOTIFY is left out because its time is mostly waiting for a notice, not work.
    if (took >= 0.5 && code != OP_GETNOTIFY)
      Log(kModule, "Thread: %ld Location: %d\tOp: %X \tElapsed time: %6.4f s.\n", long(CurrentThreadID()),
          int(srv_location), unsigned(code) & 0xFFFF, took);
    const int len = commbuffer->Length();
    int sent = 0;
    if (!::SendFrame(*this, *commbuffer, &sent)) {
      tString t;
      t.sprintf(msTr("Thread (%ld) communication failure. ( snd : %i, buffer size : %i )"), long(CurrentThreadID()),
                sent, len);
      LogError(t.Str(), false, eSysMsgError, true);
      ReleaseSyncHold();
      return 0;
    }
  }
  // A shutdown and a receive that ended without a usable frame both arrive here, so [TERMINATED]
  // also stands for a peer that closed the link without OP_DISCONNECT.
  endLine("End LockConn Thread (%ld) Location %u [TERMINATED] (IOs %s / RCV %s / SND %s )\n");
  ReleaseSyncHold();
  return 0;
}
