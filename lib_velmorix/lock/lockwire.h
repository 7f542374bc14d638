// tLockWire: this server's end of one lock-service connection to another
// server (a slave to its master, a master to its mirror): the kind '2'
// first packet and handshake, the connect challenge, then one request and
// one reply at a time. Every wait is bounded; a failed exchange closes the
// connection. Not thread-safe: callers serialise through LockClientLock().
#pragma once

#include <string>

#include "lib_base/mstypes.h"
#include "lib_common/commbuffer.h"

class tLockWire {
 public:
  tLockWire();
  ~tLockWire();
  tLockWire(const tLockWire&) = delete;
  tLockWire& operator=(const tLockWire&) = delete;

  // 0 when connected; the server's refusal code; -2 when the peer could not
  // be reached or did not answer.
  msint16 Connect(const std::string& host, int port, int originPort, int kind);
  // Sends the disconnect request (no reply) and closes.
  void Disconnect();
  bool IsConnected() const { return fd_ >= 0; }

  // A new request that starts with its code.
  tCommBuffer& Begin(msint16 op);
  // Sends the request and reads the whole reply into Buffer(): 0, or -2 when
  // not connected, -88 when the exchange failed (the connection is closed).
  msint16 Exchange(int waitMs = 30000);
  // Exchange and the reply's first int16.
  msint16 Call(int waitMs = 30000);
  tCommBuffer& Buffer() { return buf_; }

 private:
  bool SendFrame();
  bool ReceiveFrame(int waitMs);
  // waitFirst: poll before the first read (else read first, poll only when
  // nothing is there).
  bool RecvExact(char* into, size_t n, int waitMs, bool waitFirst);
  void Close();
  int fd_ = -1;
  tCommBuffer buf_;
};
