// The lock service: one connection of kind '2' is one tSockLockServer, the
// connection thread joined with the request decoder tLockServerConn. The
// worker that accepted the peer runs Execute until the peer leaves, then
// Done, then deletes the object.
#pragma once

#include <atomic>
#include <functional>
#include <string>

class TMemoryStream;

#include "lib_base/hostinfo.h"
#include "lib_base/sockconn.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

class tCommBuffer;
class tRecordLockServer;
class tRecordLockEngine;
struct tLockPeerPolicy;

// What the lock service uses of the server that runs it, handed in by the
// server's start-up (core/lockhost.cpp) so that lock/ never reaches up to
// the global object. Until it is set the service answers as a stand-alone
// process without a server would: mode "STANDALONE", no lock server of its
// own, no peer admitted, quiet, nothing counted.
struct tLockServiceHost {
  std::function<std::string()> modeText;
  // The lock server this process serves; null on a slave (it forwards).
  std::function<tRecordLockServer*()> lockServer;
  // The addresses allowed to connect, from the configuration.
  std::function<tLockPeerPolicy()> peerPolicy;
  // [GENERAL] LOCKVERBOSE.
  std::function<bool()> verbose;
  // One lock request served (the monitor's lock I/O figure).
  std::function<void()> countRequest;
};
void SetLockServiceHost(tLockServiceHost host);

class tLockServerConn {
 public:
  explicit tLockServerConn(tCommBuffer* buffer);
  virtual ~tLockServerConn();
  tLockServerConn(const tLockServerConn&) = delete;
  tLockServerConn& operator=(const tLockServerConn&) = delete;

  tCommBuffer* CommBuffer() { return commbuffer; }
  virtual msuint Execute() = 0;
  virtual bool Terminated() { return pTerminateFlag && *pTerminateFlag; }
  void SetTerminateFlag(bool* flag) { pTerminateFlag = flag; }

  // Serves one request from the request table, whose entries say what each
  // request needs (the process's lock state, a server peer's link); those
  // are checked here once, before the handler runs.
  void ExecuteOP(msint16 code);
  void InitGlbLockServer();
  void SetVerbose(bool on);
  bool IsVerbose() const { return bVerbose; }
  bool SetLocation(msint location);
  bool ClearLocation(msint location);
  bool Done();

  eLockEngineConnType GetLockConnType() const { return lck_conntype; }
  void SetLockConnType(eLockEngineConnType t) { lck_conntype = t; }
  msint GetUsersCnt() const { return usersCnt.load(std::memory_order_relaxed); }
  msint GetIOCount() const { return iocnt.load(std::memory_order_relaxed); }
  const velmorix::tString& GetClientIP() const { return sClientIP; }
  msint GetClientPort() const { return iClientPort; }
  void SetClientPort(msint p) { iClientPort = p; }
  msint GetLocation() const { return srv_location; }
  void AssignLocation(msint l) { srv_location = l; }
  tRecordLockServer* GetLockServer() { return glb_LockServer; }
  // Set once at the handshake from the socket address.
  bool IsServerPeer() const { return bServerPeer; }

  ZIX_CLASS_ALLOC(ZIX_Mem_tLockServerConn)

 protected:
  void Log(const char* module, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // The location a request acts on: kinds 0, 1 and 3 always act on their
  // own; the mirror link of a master passes the holder's location through.
  msint RequestLocation(msint requested) const;
  // Ends the mirror-sync hold when this connection's thread took it.
  void ReleaseSyncHold();

  // Set and counted by the connection's thread, read by the monitor job.
  std::atomic<msint> usersCnt{0};
  std::atomic<msint> iocnt{0};
  bool bVerbose = false;
  msint srv_location = 0;
  eLockEngineConnType lck_conntype = eConnTypeVelmorix;
  tCommBuffer* commbuffer;
  tRecordLockServer* glb_LockServer = nullptr;
  bool* pTerminateFlag = nullptr;
  velmorix::tString sClientIP;
  msint iClientPort = 0;
  velmorix::tString sVersion;
  bool bServerPeer = false;
  bool bRegistered = false;
  msint16 sync_cmd_ = 0;  // lock command of the request being served
  bool bUsedNumbering = false;  // a client library took numbers: released at the end
  bool bOpenedOnMirror = false;  // this server was a mirror when the peer came
  bool bEndLink = false;         // the request ends the connection unanswered

 private:
  // Handlers answer into commbuffer; each writes at least one field.
  // True, or false with -33 answered when the request needs a server peer's
  // link (`peerOnly`, or by its lock command) and this is not one.
  bool Privileged(msint16 code, bool peerOnly);
  // True (the connection marked to end) when the link outlived the role it
  // came under: a slave or client library that came while this server was
  // master, after it yielded; or a master's link that came while this server
  // was its mirror, with a change (`changes`) after this server took over.
  bool EndsStaleLink(bool changes);
  // True (the refusal written) when a request's bucket number is out of range.
  bool BadHash(msint hash);
  bool BadRecno(msdouble recno);
  void ReadOwnerTable(msint& owner, msint& hash, velmorix::tString& table);
  // True, with -86 COMM_PARAM_ERROR answered, when the request ended before
  // the fields read so far.
  bool RequestShort();
  // Reads the request's last field, the location, ends the request and sets
  // the location it acts on; false when the request was short (answered).
  bool EndLocation(msint& location);
  void LockRecord(bool lock);
  void LockFile(bool lock);
  void ROP_LOCK();
  void ROP_UNLOCK();
  void ROP_FUNLOCK();
  void ROP_BUILD();
  void ROP_BUILD2();
  void ROP_VERSION();
  void ROP_MULTLOCK();
  void ROP_FLOCK();
  void ROP_VLOCK();
  void ROP_ISVLOCK();
  void ROP_VUNLOCK();
  void ROP_GETSTRUCT();
  void ROP_SETSTRUCT();
  void ROP_FREESTRUCT();
  void ROP_NEXTRECNO();
  void ROP_SETRECCOUNT();
  void ROP_GETLASTREC();
  void ROP_SETOWNERINFO();
  void ROP_LOCKINFO();
  void ROP_INSPECTLOCKS();
  void ROP_SETOPEN();
  void ROP_GETOPEN();
  void ROP_SETCACHELOC();
  void ROP_GETNOTIFY();
  void ROP_SETCLOSE();
  void ROP_SETUSERCNT();
  void ROP_GETLOCATION();
  void ROP_SETLOCATION();
  void ROP_CLEARLOCATION();
  void ROP_SETPORTORIG();
  void ROP_LOCKSTATS();
  void ROP_LOADLOCKS();
  void ROP_SAVELOCKS();
  void ROP_LOADNUMBERING();
  // A state block of a request (int32 length, bytes), checked against the
  // frame; the buffer is reset. And the reply: 0, then the block.
  bool ReadStateBlock(TMemoryStream& m);
  void WriteStateBlock(TMemoryStream& m);
  void ROP_SAVENUMBERING();
  // A client library's numbering commands act as this connection's own
  // owner (peer address, origin port, location), whatever owner they name.
  std::string OwnNumberingText(msint16 cmd, const char* args) const;
  void ROP_LOCKCOMMAND();
};

// A lock peer's first packet after its tag, byte order and kind: its build
// stamp, origin port and connection kind (unknown when absent or out of range).
struct tLockHello {
  velmorix::tString version;
  msint16 origin = 0;
  eLockEngineConnType kind = eConnTypeUnknow;
};
void ReadLockHello(tCommBuffer& frame, tLockHello& out);

class tSockLockServer : public tSockConn, public tLockServerConn {
 public:
  explicit tSockLockServer(tCommBuffer* buffer) : tSockConn(), tLockServerConn(buffer) {}
  ~tSockLockServer() override = default;

  eThreadType Type() override { return eGenServer; }
  const char* clName() override { return "tSockLockServer"; }
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  const char* ComputerName() override { return "(unknown)"; }
  const char* UserName() override { return "(unknown)"; }
  bool Done() override { return tLockServerConn::Done(); }
  msuint Execute() override;
  bool Terminated() override { return tThreadBase::Terminated() || tLockServerConn::Terminated(); }

  ZIX_CLASS_ALLOC(ZIX_Mem_tLockServerConn)

 private:
  bool Handshake();
  bool SendFrame();
  // The frame layer's wait callback: waits while the connection and the
  // process go on.
  static bool WaitSlice(void* self, bool inFrame);
};
