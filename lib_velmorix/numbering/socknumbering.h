// tSockNumbering: one numbering connection (kind '6') served on the worker
// thread that accepted it: handshake reply, then numbering commands until
// the peer leaves; every value the connection still holds is freed at the
// end. Values and name locks belong to (peer IP from the socket, origin
// port, origin thread from the first packet).
#pragma once

#include "lib_base/sockconn.h"

class tCommBuffer;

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
  static bool StopWaiting(void* self);
  tCommBuffer* commbuffer;
};
