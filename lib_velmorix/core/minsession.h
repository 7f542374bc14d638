// The application session (kind '0') of this program until the request
// server takes its place: it reads the peer's frames, bounded in size, and
// answers each one (the connect data of the first packet included) with
// INVALID_OPERATION, until the peer leaves, a frame is refused, or the
// server shuts down.
#pragma once

#include "lib_base/sockconn.h"
#include "lib_common/commbuffer.h"

class tMinimalSession : public tSockConn {
 public:
  // Takes the frame that holds the first packet.
  explicit tMinimalSession(tCommBuffer* buffer) : buf(buffer) {}
  ~tMinimalSession() override;

  eThreadType Type() override { return eWThread; }
  const char* clName() override { return "tMinimalSession"; }
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override { Terminate(true); }
  void DoKill() override { Terminate(true); }
  const char* ComputerName() override { return ""; }
  const char* UserName() override { return ""; }
  msuint Execute() override;

  // Receives one whole frame into `buffer`; false when the peer left, the
  // session is ending, or the announced length was refused.
  bool ReceiveFrame();

 private:
  bool ReceiveExact(char* into, int count);
  bool SendReply(msint16 code);

  tCommBuffer* buf;
};
