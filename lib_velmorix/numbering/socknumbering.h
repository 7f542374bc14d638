// tSockNumbering: one numbering connection (kind '6') served on the worker
// thread that accepted it: handshake reply, then numbering commands until
// the peer leaves; every value the connection still holds is freed at the
// end. Values and name locks belong to (peer IP from the socket, origin
// port, origin thread from the first packet).
#pragma once

#include <string>

#include "lib_base/sockconn.h"
#include "lib_velmorix/numbering/numbering.h"

class tCommBuffer;

// A numbering client's first packet after its tag, byte order and kind: its
// build, version and data source, and the owner its values belong to (the
// address is the peer's, from the socket).
struct tNumberingHello {
  velmorix::tString build, version, dsn;
  tNumberOwner owner;
};
void ReadNumberingHello(tCommBuffer& frame, const char* peerIp, tNumberingHello& out);

// The argument text a command runs on: "ip,port,thread," of the owner first
// where the command takes one.
std::string NumberingArguments(msint16 cmd, const tNumberOwner& owner, const std::string& args);

class tSockNumbering : public tSockConn {
 public:
  // Takes the frame that holds the first packet, read up to the kind.
  explicit tSockNumbering(tCommBuffer* buffer);
  ~tSockNumbering() override;

  eThreadType Type() override { return eGenServer; }
  const char* clName() override { return "tSockNumbering"; }
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  const char* ComputerName() override { return ""; }
  const char* UserName() override { return ""; }
  msuint Execute() override;

 private:
  // The frame layer's wait callback: waits while the connection and the
  // process go on.
  static bool KeepWaiting(void* self, bool inFrame);
  tCommBuffer* commbuffer;
};
